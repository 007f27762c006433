#pragma once

// IMainThreadDispatcher, InvokeOnMainThreadAndWait, ProcessPendingEvents, EWaitCancelled,
// ServeMainThreadDuringWait: hand-over of work to the main thread and the main thread's waits.

#include <functional>
#include <memory>

#include "platform/Exception.h"

namespace velquon::platform {

// Hands work from worker threads to the main thread.
// The default dispatcher queues the work until the main thread calls ProcessPendingEvents();
// the window installs one that posts to its event loop. Either way an exception of the work is
// handed to the waiting worker alone, which raises it again; the main thread keeps no copy.
class IMainThreadDispatcher {
 public:
  virtual ~IMainThreadDispatcher() = default;
  // Runs fn on the main thread and blocks until it has run. Called on a worker thread only.
  virtual void InvokeAndWait(const std::function<void()>& fn) = 0;
  // Runs what is queued for the main thread. Called on the main thread only.
  virtual void ProcessPendingEvents() = 0;
  // Main thread only: sleeps until work is queued for the main thread, WakeUp() is called or
  // timeoutMs have passed, whichever comes first; may return early and may run the queued
  // work itself. Lets a waiting caller sleep instead of polling. The default sleeps 1 ms.
  virtual void WaitForWork(int timeoutMs);
  // Any thread: ends a WaitForWork now, or makes the next one return at once.
  virtual void WakeUp() {}
};

// Runs fn on the main thread and waits. An exception thrown by fn is raised again in the
// caller. On the main thread fn runs inline.
void InvokeOnMainThreadAndWait(const std::function<void()>& fn);

// Runs the work queued for the main thread (no effect on other threads). Re-entrant: whatever
// is queued runs inside the caller's frame (in the window: hand-overs, timers and painting,
// never user input).
void ProcessPendingEvents();

// Main thread: sleeps up to timeoutMs until main-thread work is queued or WakeMainThread() is
// called (see IMainThreadDispatcher::WaitForWork). A caller waiting for some condition loops:
// ProcessPendingEvents(), test the condition, WaitForMainThreadWork(). On other threads it
// just sleeps up to 1 ms.
void WaitForMainThreadWork(int timeoutMs);
// Any thread: wakes the main thread from WaitForMainThreadWork, e.g. after making the
// condition it waits for true.
void WakeMainThread();

// The main thread is the one that ran static initialisation, unless MarkMainThread() says
// otherwise.
bool IsMainThread();
void MarkMainThread();

// Replaces the dispatcher (nullptr restores the default queue).
void InstallMainThreadDispatcher(std::shared_ptr<IMainThreadDispatcher> dispatcher);

// Whether the process is a console program. True unless the window's main() says false.
bool IsConsoleApplication();
void SetConsoleApplication(bool console);

// ---- Waits on the main thread ----
// A blocking wait of the main thread (a socket read, a connect) blocks at most this many
// milliseconds at a time and serves queued main-thread work between the slices, so the
// window keeps painting and hand-overs keep running. 0 (the default, console programs)
// blocks for the whole wait. Set once at start-up.
void SetMainThreadWaitSlice(int milliseconds);
int MainThreadWaitSlice();

// The user gave up on a main-thread wait (Esc in the window).
class EWaitCancelled : public Exception {
 public:
  EWaitCancelled() : Exception("The wait was cancelled.") {}
};

// Between the slices of a main-thread wait: ProcessPendingEvents(), then EWaitCancelled if
// CancelMainThreadWait() was called since the last ResetMainThreadWaitCancel().
// Re-entrant: runs queued main-thread work.
void ServeMainThreadDuringWait();
// Any thread: asks the main thread's current wait to give up where its protocol allows.
void CancelMainThreadWait();
bool MainThreadWaitCancelRequested();
// Main thread: forgets a cancel request (done when a new wait, or a busy period, begins).
void ResetMainThreadWaitCancel();

}  // namespace velquon::platform
