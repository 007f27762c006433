/*
 * Builds the xmlBlaster transport base with its named logger, dispatching in the receive thread
 * only in console programs, and logs lines tagged with Name().
 */
#include "xmlblaster/QXxbCommAdapter.h"

#include "log/QXLogFactory.h"
#include "platform/MainThread.h"

namespace velquon::xb {

TQXCommAdapter::TQXCommAdapter()
    : m_logger(log::TLogFactory::GetLogger("TQXCommAdapter")),
      m_dispatchInThread(platform::IsConsoleApplication()) {}

void TQXCommAdapter::Log(std::string_view text) {
  log::LogClass(*m_logger, Name(), text);
}

}  // namespace velquon::xb
