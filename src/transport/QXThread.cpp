/*
 * Sets up the receive workers' base so that Stop pauses it and any exception in a pass ends it.
 */
#include "transport/QXThread.h"

namespace velquon::transport {

TQXThread::TQXThread(bool createSuspended) : platform::WorkerThread(createSuspended) {
  SetStopMode(StopMode::Suspend);
}

bool TQXThread::HandleRunException(const std::exception&) {
  return false;
}

}  // namespace velquon::transport
