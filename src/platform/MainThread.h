#pragma once

// IMainThreadDispatcher, InvokeOnMainThreadAndWait, ProcessPendingEvents: hand-over of work to the
// main thread.

#include <functional>
#include <memory>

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
};

// Runs fn on the main thread and waits. An exception thrown by fn is raised again in the
// caller. On the main thread fn runs inline.
void InvokeOnMainThreadAndWait(const std::function<void()>& fn);

// Runs the work queued for the main thread (no effect on other threads).
void ProcessPendingEvents();

// The main thread is the one that ran static initialisation, unless MarkMainThread() says
// otherwise.
bool IsMainThread();
void MarkMainThread();

// Replaces the dispatcher (nullptr restores the default queue).
void InstallMainThreadDispatcher(std::shared_ptr<IMainThreadDispatcher> dispatcher);

// Whether the process is a console program. True unless the window's main() says false.
bool IsConsoleApplication();
void SetConsoleApplication(bool console);

}  // namespace velquon::platform
