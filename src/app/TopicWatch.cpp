// The worker of a live topic watch.
#include "app/TopicWatch.h"

#include <exception>
#include <utility>

#include "platform/MainThread.h"

namespace velquon::app {

TTopicWatch::TTopicWatch(std::shared_ptr<adapters::IMQAdapter> adapter, std::string topic,
                         bool connect, std::size_t limit)
    : m_adapter(std::move(adapter)),
      m_topic(std::move(topic)),
      m_limit(limit),
      m_thread([this, connect] { Run(connect); }) {}

TTopicWatch::~TTopicWatch() {
  Join();
}

void TTopicWatch::Stop() {
  m_stop = true;
}

void TTopicWatch::Join() {
  Stop();
  if (!m_thread.joinable()) return;
  // The adapter may hand work to the main thread (a logout, an update); serve it until the
  // worker is done, so neither waits for the other.
  while (!m_finished.load()) {
    platform::ProcessPendingEvents();
    platform::WaitForMainThreadWork(20);
  }
  m_thread.join();
}

adapters::TBrokerMessageList TTopicWatch::Take(std::size_t& dropped) {
  std::lock_guard lock(m_mutex);
  adapters::TBrokerMessageList messages(std::make_move_iterator(m_pending.begin()),
                                        std::make_move_iterator(m_pending.end()));
  m_pending.clear();
  dropped += m_dropped;
  m_dropped = 0;
  return messages;
}

std::string TTopicWatch::Error() const {
  std::lock_guard lock(m_mutex);
  return m_error;
}

void TTopicWatch::Run(bool connect) {
  // Every exception ends here: the window reads it through Error().
  try {
    if (connect) m_adapter->Connect();
    adapters::TWatchOptions options;
    options.Stop = &m_stop;
    m_adapter->WatchTopic(
        m_topic,
        [this](const adapters::TBrokerMessage& message) {
          std::lock_guard lock(m_mutex);
          if (m_limit > 0 && m_pending.size() >= m_limit) {
            m_pending.pop_front();
            ++m_dropped;
          }
          m_pending.push_back(message);
          return !m_stop.load();
        },
        options);
  } catch (const std::exception& e) {
    std::lock_guard lock(m_mutex);
    if (!m_stop.load()) m_error = e.what();
  }
  if (connect) {
    try {
      m_adapter->Disconnect();
    } catch (const std::exception&) {
      // The session is going away either way.
    }
  }
  m_adapter.reset();  // a last release may log out: still on this thread
  m_finished = true;
  platform::WakeMainThread();
}

}  // namespace velquon::app
