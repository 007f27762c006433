/*
 * Hands work from worker threads to the main thread through a replaceable dispatcher, and keeps
 * the process-wide flags that the main thread's waits read. A worker's InvokeOnMainThreadAndWait
 * queues a pointer to a task on its own stack and blocks; the main thread runs the batch in
 * ProcessPendingEvents and marks each task done under the lock. The dispatcher slot is a
 * mutex-guarded function-local static, and callers take a shared_ptr copy, so a dispatcher
 * replaced meanwhile stays alive for calls already under way. Sliced waits use the wait-slice and
 * cancel atomics through ServeMainThreadDuringWait.
 */
#include "platform/MainThread.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

namespace velquon::platform {

namespace {

// Work queued by workers until the main thread pumps. Each entry lives on the stack of the
// worker that waits for it; the worker leaves only after `done` is set under the lock.
class QueueDispatcher final : public IMainThreadDispatcher {
 public:
  // The task lives in this frame, so the worker must not leave until `done` is read under the same
  // mutex the main thread writes it under; only then has the main thread stopped touching it.
  void InvokeAndWait(const std::function<void()>& fn) override {
    Task task{&fn, nullptr, false};
    std::unique_lock lock(m_mutex);
    m_queue.push_back(&task);
    m_work.notify_all();
    m_done.wait(lock, [&] { return task.done; });
    if (task.error) std::rethrow_exception(task.error);
  }

  // The queue is swapped out whole and the tasks run unlocked, so a task may queue more work or
  // re-enter; work queued meanwhile waits for the next call.
  void ProcessPendingEvents() override {
    std::deque<Task*> batch;
    {
      std::lock_guard lock(m_mutex);
      batch.swap(m_queue);
    }
    for (Task* task : batch) {
      std::exception_ptr error;
      try {
        (*task->fn)();
      } catch (...) {
        error = std::current_exception();
      }
      {
        std::lock_guard lock(m_mutex);
        task->error = std::move(error);  // the worker alone owns it from here
        task->done = true;
      }
      m_done.notify_all();
    }
  }

  void WaitForWork(int timeoutMs) override {
    std::unique_lock lock(m_mutex);
    // A negative timeout becomes 0, which only checks the predicate and returns.
    m_work.wait_for(lock, std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0),
                    [&] { return !m_queue.empty() || m_woken; });
    // Clearing after the wait consumes the wake-up, so one WakeUp ends at most one wait.
    m_woken = false;
  }

  void WakeUp() override {
    {
      std::lock_guard lock(m_mutex);
      m_woken = true;  // kept until the next wait, so a wake-up just before it is not lost
    }
    m_work.notify_all();
  }

 private:
  struct Task {
    const std::function<void()>* fn;
    std::exception_ptr error;
    bool done = false;
  };

  std::mutex m_mutex;
  std::condition_variable m_done;
  std::condition_variable m_work;  // queued work or a wake-up, for the waiting main thread
  std::deque<Task*> m_queue;
  bool m_woken = false;
};

// Set during static initialisation, so the thread that ran it counts as main until MarkMainThread.
std::atomic<std::thread::id> g_mainThreadId{std::this_thread::get_id()};
std::atomic<bool> g_console{true};
std::atomic<int> g_waitSliceMs{0};
std::atomic<bool> g_waitCancel{false};

struct DispatcherSlot {
  std::mutex mutex;
  std::shared_ptr<IMainThreadDispatcher> defaultDispatcher = std::make_shared<QueueDispatcher>();
  // Declared after defaultDispatcher, so that member is already built when this one copies it.
  std::shared_ptr<IMainThreadDispatcher> current = defaultDispatcher;
};

DispatcherSlot& Slot() {
  static DispatcherSlot slot;
  return slot;
}

std::shared_ptr<IMainThreadDispatcher> CurrentDispatcher() {
  DispatcherSlot& slot = Slot();
  std::lock_guard lock(slot.mutex);
  return slot.current;
}

}  // namespace

void InvokeOnMainThreadAndWait(const std::function<void()>& fn) {
  if (IsMainThread()) {
    fn();
    return;
  }
  CurrentDispatcher()->InvokeAndWait(fn);
}

void ProcessPendingEvents() {
  if (IsMainThread()) CurrentDispatcher()->ProcessPendingEvents();
}

void IMainThreadDispatcher::WaitForWork(int /*timeoutMs*/) {
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void WaitForMainThreadWork(int timeoutMs) {
  if (IsMainThread()) {
    CurrentDispatcher()->WaitForWork(timeoutMs);
  } else {
    // Other threads have nothing to serve: e.g. timeoutMs 50 sleeps only 1 ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs > 1 ? 1 : timeoutMs));
  }
}

void WakeMainThread() {
  CurrentDispatcher()->WakeUp();
}

bool IsMainThread() {
  return g_mainThreadId.load() == std::this_thread::get_id();
}

void MarkMainThread() {
  g_mainThreadId.store(std::this_thread::get_id());
}

void InstallMainThreadDispatcher(std::shared_ptr<IMainThreadDispatcher> dispatcher) {
  DispatcherSlot& slot = Slot();
  std::lock_guard lock(slot.mutex);
  slot.current = dispatcher ? std::move(dispatcher) : slot.defaultDispatcher;
}

bool IsConsoleApplication() {
  return g_console.load();
}

void SetConsoleApplication(bool console) {
  g_console.store(console);
}

void SetMainThreadWaitSlice(int milliseconds) {
  g_waitSliceMs.store(milliseconds > 0 ? milliseconds : 0);
}

int MainThreadWaitSlice() {
  return g_waitSliceMs.load();
}

void ServeMainThreadDuringWait() {
  ProcessPendingEvents();
  // Queued work runs before the cancel is checked; the flag stays set, so every later call throws
  // until ResetMainThreadWaitCancel.
  if (IsMainThread() && g_waitCancel.load()) throw EWaitCancelled();
}

void CancelMainThreadWait() {
  g_waitCancel.store(true);
}

bool MainThreadWaitCancelRequested() {
  return g_waitCancel.load();
}

void ResetMainThreadWaitCancel() {
  g_waitCancel.store(false);
}

}  // namespace velquon::platform
