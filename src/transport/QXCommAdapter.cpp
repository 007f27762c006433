#include "transport/QXCommAdapter.h"

#include "log/QXLogFactory.h"
#include "platform/MainThread.h"
#include "platform/TcpClient.h"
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
  log::LogClass(*m_logger, m_className, text);
}

void TQXCommAdapter::Receive() {
  throw stomp::EQXFeatureNotImplemented(std::string(kFeatureNotImplemented));
}

void TQXCommAdapter::CheckNotConnected() const {
  platform::CheckTransportNotConnected(Connected());
}

void TQXCommAdapter::DoFrame(const std::string& frameText) {
  // A copy: the handler may close the component that owns this transport and so destroy the
  // stored handler while it runs.
  const TQXFrameEvent handler = m_onFrame;
  if (handler) handler(this, frameText);
}

}  // namespace velquon::transport
