#pragma once

// WorkerThread: a pausable thread that runs a pass in a loop.

#include <exception>
#include <memory>

namespace velquon::platform {

// A thread that calls Run() in a loop and can be paused, resumed and terminated.
// Stop() pauses the loop after the current pass (StopMode::Suspend) or ends it
// (StopMode::Terminate). An exception leaving Run() ends the thread quietly unless
// HandleRunException() returns true.
// Thread-safety: Start/Stop/Stopped/TerminateAndWaitFor may be called from any thread
// other than the worker itself. A derived class must call TerminateAndWaitFor() in its
// own destructor, before its members die; the base destructor does it again as a fallback.
// Waiting on the main thread processes pending main-thread events meanwhile, so a worker
// blocked in InvokeOnMainThreadAndWait cannot deadlock the join.
class WorkerThread {
 public:
  enum class StopMode { Terminate, Suspend };

  // createSuspended: the loop waits for Start(); otherwise call Start() once the derived
  // object is fully constructed (the OS thread is created on the first Start()).
  explicit WorkerThread(bool createSuspended = true);
  virtual ~WorkerThread();
  WorkerThread(const WorkerThread&) = delete;
  WorkerThread& operator=(const WorkerThread&) = delete;

  void Start();
  void Stop();
  bool Stopped() const;
  void TerminateAndWaitFor();
  // For an owner that must let go of the thread while the worker cannot end yet: the worker
  // is inside a call that has led back to the owner (a frame handler closing the component
  // that owns the thread), so waiting for it would free the stack it runs on or deadlock.
  // Requests termination and hands the object to its own thread, which deletes it once the
  // loop has ended (at once here when it already has). The caller must not touch it again.
  void TerminateAndFreeWhenEnded();

  void SetStopMode(StopMode mode);
  StopMode GetStopMode() const;

  bool TerminateRequested() const;
  // True once the loop has ended (or never ran and was terminated).
  bool Finished() const;

 protected:
  // One pass, called in a loop on the worker thread while it is started and not terminated;
  // a Stop() takes effect between passes.
  virtual void Run() = 0;
  // Called on the worker thread when `error` leaves Run(). Return true to go on with the next
  // pass; the default returns false, which ends the thread (it cannot be started again).
  virtual bool HandleRunException(const std::exception& error);
  void Terminate();

 private:
  void Loop();  // the thread's body

  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace velquon::platform
