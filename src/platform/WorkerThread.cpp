#include "platform/WorkerThread.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/MainThread.h"

namespace velquon::platform {

struct WorkerThread::Impl {
  mutable std::mutex mutex;  // guards the fields below except where atomic
  std::condition_variable resumed;
  std::condition_variable ended;
  bool stoppedFlag = false;
  bool suspended = true;  // no OS thread yet, or the loop paused itself
  StopMode stopMode = StopMode::Suspend;
  std::atomic<bool> terminateRequested{false};
  std::atomic<bool> finished{false};
  bool freeWhenEnded = false;  // the loop deletes the object as its last step
  std::thread thread;
  std::thread::id threadId;

  bool StoppedLocked() const { return terminateRequested.load() || stoppedFlag || suspended; }
};

WorkerThread::WorkerThread(bool createSuspended) : m_impl(std::make_unique<Impl>()) {
  m_impl->stoppedFlag = createSuspended;
}

WorkerThread::~WorkerThread() {
  // Fallback only: by now the derived part is gone, so Run() must no longer be running.
  TerminateAndWaitFor();
  // Destroyed by its own worker: nobody can join it any more.
  if (m_impl->thread.joinable()) m_impl->thread.detach();
}

void WorkerThread::Start() {
  std::lock_guard lock(m_impl->mutex);
  if (!m_impl->StoppedLocked()) return;
  const bool terminating = m_impl->terminateRequested.load();
  m_impl->stoppedFlag = terminating;
  if (!m_impl->thread.joinable()) {
    if (terminating) {
      m_impl->finished = true;  // never ran; nothing to start
      m_impl->ended.notify_all();
      return;
    }
    m_impl->suspended = false;
    m_impl->thread = std::thread([this] { Loop(); });
    m_impl->threadId = m_impl->thread.get_id();
    return;
  }
  m_impl->suspended = false;
  m_impl->resumed.notify_all();
}

void WorkerThread::Stop() {
  std::lock_guard lock(m_impl->mutex);
  if (m_impl->StoppedLocked()) return;
  if (m_impl->stopMode == StopMode::Terminate) m_impl->terminateRequested = true;
  m_impl->stoppedFlag = true;
}

bool WorkerThread::Stopped() const {
  std::lock_guard lock(m_impl->mutex);
  return m_impl->StoppedLocked();
}

void WorkerThread::TerminateAndWaitFor() {
  Terminate();
  Start();
  {
    std::lock_guard lock(m_impl->mutex);
    // The worker cannot join itself; it ends after its current pass.
    if (m_impl->threadId == std::this_thread::get_id()) return;
  }
  if (IsMainThread()) {
    // Keep serving the main-thread queue: the worker may be waiting in
    // InvokeOnMainThreadAndWait and would never reach the end of its pass otherwise.
    std::unique_lock lock(m_impl->mutex);
    while (!m_impl->finished.load()) {
      lock.unlock();
      ProcessPendingEvents();
      lock.lock();
      m_impl->ended.wait_for(lock, std::chrono::milliseconds(1),
                             [this] { return m_impl->finished.load(); });
    }
  } else {
    std::unique_lock lock(m_impl->mutex);
    m_impl->ended.wait(lock, [this] { return m_impl->finished.load(); });
  }
  std::thread ended;
  {
    std::lock_guard lock(m_impl->mutex);
    ended = std::move(m_impl->thread);
  }
  if (ended.joinable()) ended.join();
}

void WorkerThread::TerminateAndFreeWhenEnded() {
  Terminate();
  Start();  // wakes a paused loop, or marks a never-started one finished
  {
    std::lock_guard lock(m_impl->mutex);
    if (!m_impl->finished.load() && m_impl->thread.joinable()) {
      m_impl->freeWhenEnded = true;
      return;
    }
  }
  delete this;
}

void WorkerThread::SetStopMode(StopMode mode) {
  std::lock_guard lock(m_impl->mutex);
  m_impl->stopMode = mode;
}

WorkerThread::StopMode WorkerThread::GetStopMode() const {
  std::lock_guard lock(m_impl->mutex);
  return m_impl->stopMode;
}

bool WorkerThread::TerminateRequested() const {
  return m_impl->terminateRequested.load();
}

bool WorkerThread::Finished() const {
  return m_impl->finished.load();
}

bool WorkerThread::HandleRunException(const std::exception& /*error*/) {
  return false;
}

void WorkerThread::Terminate() {
  m_impl->terminateRequested = true;
}

void WorkerThread::Loop() {
  try {
    while (!m_impl->terminateRequested.load()) {
      if (Stopped() && Stopped()) {
        if (m_impl->terminateRequested.load()) break;
        std::unique_lock lock(m_impl->mutex);
        // Re-checked under the lock so a Start() racing with this pause is not lost.
        if (m_impl->StoppedLocked()) {
          m_impl->suspended = true;
          m_impl->resumed.wait(lock, [this] { return !m_impl->suspended; });
        }
        if (m_impl->terminateRequested.load()) break;
      }
      try {
        while (!Stopped()) {
          try {
            Run();
          } catch (const std::exception& error) {
            if (!HandleRunException(error)) throw;
          }
        }
      } catch (...) {
        Terminate();
        throw;
      }
    }
  } catch (...) {
    // An error ends the thread quietly; the owner learns of it through Finished().
  }
  bool freeSelf;
  {
    std::lock_guard lock(m_impl->mutex);
    m_impl->finished = true;
    freeSelf = m_impl->freeWhenEnded;
  }
  m_impl->ended.notify_all();
  if (freeSelf) delete this;  // its owner has let go; the destructor detaches this thread
}

}  // namespace velquon::platform
