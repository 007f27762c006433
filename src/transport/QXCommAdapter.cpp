#include "transport/QXCommAdapter.h"

#include "log/QXLogFactory.h"
#include "platform/MainThread.h"
#include "stompframe/QXStompTypes.h"
#include "transport/QXResourceStrings.h"

namespace velquon::transport {

TQXCommAdapter::TQXCommAdapter(void* owner, std::string_view className)
    : m_owner(owner),
      m_className(className),
      m_dispatchInThread(platform::IsConsoleApplication()),
      m_logger(log::TLogFactory::GetLogger(className)) {}

TQXCommAdapter::~TQXCommAdapter() = default;

void TQXCommAdapter::Log(std::string_view text) {
  if (!m_logger->Enabled(log::TLogLevel::Trace)) return;
  std::string line;
  line.reserve(m_className.size() + 2 + text.size());
  line.append(m_className).append(": ").append(text);
  m_logger->Log8(line, log::TLogLevel::Trace);
}

void TQXCommAdapter::Receive() {
  throw stomp::EQXFeatureNotImplemented(std::string(kFeatureNotImplemented));
}

void TQXCommAdapter::CheckNotConnected() const {
  if (Connected()) throw platform::Exception("Transport layer is already connected");
}

void TQXCommAdapter::DoFrame(const std::string& frameText) {
  // A copy: the handler may close the component that owns this transport and so destroy the
  // stored handler while it runs.
  const TQXFrameEvent handler = m_onFrame;
  if (handler) handler(this, frameText);
}

}  // namespace velquon::transport
