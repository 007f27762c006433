#include "xmlblaster/QXxbCommAdapter.h"

#include "log/QXLogFactory.h"
#include "platform/MainThread.h"

namespace velquon::xb {

TQXCommAdapter::TQXCommAdapter()
    : m_logger(log::TLogFactory::GetLogger("TQXCommAdapter")),
      m_dispatchInThread(platform::IsConsoleApplication()) {}

void TQXCommAdapter::Log(std::string_view text) {
  if (!m_logger->Enabled(log::TLogLevel::Trace)) return;
  m_logger->Log8(Name() + ": " + std::string(text), log::TLogLevel::Trace);
}

}  // namespace velquon::xb
