#pragma once

// TQXThread: the receive threads' worker base.

#include <exception>

#include "platform/WorkerThread.h"

namespace velquon::transport {

// Worker thread that calls Run() in a loop; Stop() pauses it after the current pass
// (StopMode::Suspend), Start() resumes it, TerminateAndWaitFor() ends and joins it.
// An exception leaving Run() ends the thread quietly. Never frees itself.
// Thread-safety: as platform::WorkerThread (control calls from any thread but the worker).
class TQXThread : public platform::WorkerThread {
 public:
  explicit TQXThread(bool createSuspended);

 protected:
  // false: any exception of a pass ends the thread.
  bool HandleRunException(const std::exception& error) override;
};

}  // namespace velquon::transport
