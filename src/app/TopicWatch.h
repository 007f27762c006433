#pragma once

// TTopicWatch: a live watch of one topic on a thread of its own, collecting what arrives for
// the window to take.

#include <atomic>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "adapters/BrokerMessage.h"
#include "adapters/ConnectionAdapter.h"

namespace velquon::app {

// Watches `topic` through an adapter of its own (WatchTopic blocks for as long as the watch
// runs, so it cannot share the window's thread or the window's adapter session): the worker
// connects it when `connect` says so, watches until Stop(), then disconnects it. Arriving
// messages wait in a buffer of at most `limit` (the oldest dropped and counted) until the
// window takes them.
// Thread-safe: Take, Stop and the state queries may be called from the main thread while the
// worker runs; the adapter is used on the worker only. The destructor stops and joins the
// worker, serving main-thread work meanwhile (the adapter may hand work to the main thread).
class TTopicWatch {
 public:
  TTopicWatch(std::shared_ptr<adapters::IMQAdapter> adapter, std::string topic, bool connect,
              std::size_t limit);
  ~TTopicWatch();
  TTopicWatch(const TTopicWatch&) = delete;
  TTopicWatch& operator=(const TTopicWatch&) = delete;

  // Asks the worker to end within a fraction of a second; returns at once.
  void Stop();
  // Stop(), then waits for the worker while serving main-thread work. Main thread.
  void Join();
  // Moves the buffered messages out (oldest first) and adds how many were dropped since the
  // last call to `dropped`.
  adapters::TBrokerMessageList Take(std::size_t& dropped);
  bool Running() const { return !m_finished.load(); }
  // Why the watch ended on its own; empty while running or after Stop().
  std::string Error() const;
  const std::string& Topic() const { return m_topic; }

 private:
  void Run(bool connect);

  std::shared_ptr<adapters::IMQAdapter> m_adapter;
  const std::string m_topic;
  const std::size_t m_limit;
  std::atomic<bool> m_stop{false};
  std::atomic<bool> m_finished{false};
  mutable std::mutex m_mutex;  // guards the three below
  std::deque<adapters::TBrokerMessage> m_pending;
  std::size_t m_dropped = 0;
  std::string m_error;
  std::thread m_thread;  // last: starts after every member above exists
};

}  // namespace velquon::app
