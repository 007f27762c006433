#pragma once

// TThreadRecorder: values handed to a callback, each with the thread it arrived on.
// Thread-safe: Add may run on any thread while the test thread waits and reads.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/MainThread.h"

namespace velquon::testsupport {

template <typename T>
class TThreadRecorder {
 public:
  // Records `value` and the calling thread; wakes every waiter.
  void Add(T value) {
    {
      std::lock_guard lock(m_mutex);
      m_values.push_back(std::move(value));
      m_threads.push_back(std::this_thread::get_id());
    }
    m_changed.notify_all();
  }

  // Waits until `count` values are in; false after `timeout`. Runs no main-thread work.
  bool WaitFor(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] { return m_values.size() >= count; });
  }

  // Like WaitFor, but runs queued main-thread work meanwhile, so hand-overs to the main thread
  // can happen while it waits. Re-entrant: call it on the main thread.
  bool WaitPumping(std::size_t count,
                   std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::unique_lock lock(m_mutex);
    while (m_values.size() < count) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      lock.unlock();
      platform::ProcessPendingEvents();
      lock.lock();
      m_changed.wait_for(lock, std::chrono::milliseconds(5));
    }
    return true;
  }

  std::vector<T> Values() const {
    std::lock_guard lock(m_mutex);
    return m_values;
  }
  std::vector<std::thread::id> Threads() const {
    std::lock_guard lock(m_mutex);
    return m_threads;
  }
  std::size_t Size() const {
    std::lock_guard lock(m_mutex);
    return m_values.size();
  }

 private:
  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<T> m_values;
  std::vector<std::thread::id> m_threads;
};

}  // namespace velquon::testsupport
