/*
 * Captures everything the shared logger emits while one capture object lives. The constructor
 * saves the logger's level and console flag, silences console output, lowers the level to Trace
 * and installs a handler. The handler appends each message as a UTF-8 line under the mutex and
 * wakes waiters. Every reader takes the same mutex and works on the collected lines; the
 * destructor removes the handler first and then restores the saved level and console flag.
 */
#include "support/LogCapture.h"

#include "log/QXLogFactory.h"
#include "platform/Unicode.h"

namespace velquon::testsupport {

TLogCapture::TLogCapture() : m_logger(log::TLogFactory::GetLogger("TLogCapture")) {
  m_level = m_logger->GetLevel();
  m_console = m_logger->GetConsoleOutput();
  m_logger->SetConsoleOutput(false);
  m_logger->SetLevel(log::TLogLevel::Trace);
  // The handler may run on any logging thread; the lock covers only the append, and waiters are
  // notified after it is released.
  m_logger->SetOnLog([this](const std::u16string& message, log::TLogLevel level) {
    {
      std::lock_guard lock(m_mutex);
      m_lines.push_back({level, platform::Utf16ToUtf8(message)});
    }
    m_changed.notify_all();
  });
}

TLogCapture::~TLogCapture() {
  // The handler is cleared before anything else, so no later log call reaches a capture that is
  // being destroyed.
  m_logger->SetOnLog(nullptr);
  m_logger->SetLevel(m_level);
  m_logger->SetConsoleOutput(m_console);
}

std::vector<TLogCapture::TLine> TLogCapture::Lines() const {
  std::lock_guard lock(m_mutex);
  return m_lines;
}

int TLogCapture::Count(log::TLogLevel level, const std::string& text) const {
  std::lock_guard lock(m_mutex);
  int count = 0;
  for (const TLine& line : m_lines) count += line.level == level && line.text == text ? 1 : 0;
  return count;
}

bool TLogCapture::Mentions(const std::string& part) const {
  std::lock_guard lock(m_mutex);
  for (const TLine& line : m_lines) {
    if (line.text.find(part) != std::string::npos) return true;
  }
  return false;
}

bool TLogCapture::WaitFor(log::TLogLevel level, const std::string& text,
                          std::chrono::milliseconds timeout) {
  std::unique_lock lock(m_mutex);
  // The predicate runs before the first wait and after every wakeup, so a line logged before the
  // call makes WaitFor return true at once.
  return m_changed.wait_for(lock, timeout, [&] {
    for (const TLine& line : m_lines) {
      if (line.level == level && line.text == text) return true;
    }
    return false;
  });
}

std::string TLogCapture::Dump() const {
  std::lock_guard lock(m_mutex);
  std::string out;
  for (const TLine& line : m_lines)
    out.append(log::LogLevelLabel(line.level)).append(" ").append(line.text).append("\n");
  return out;
}

}  // namespace velquon::testsupport
