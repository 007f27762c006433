/*
 * Captures log output for tests. The constructor saves the logger's level and console setting,
 * turns console output off, lowers the level to Trace and installs a callback. The callback
 * converts each message to UTF-8 and appends it under the mutex, then wakes any WaitFor. The
 * destructor removes the callback before restoring the saved level and console setting. Every
 * query takes the same mutex, so it sees a consistent copy of the lines.
 */
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "log/QXLogFactory.h"
#include "platform/Unicode.h"

namespace velquon::xb::testing {

// Records every log line at TRACE and above while it lives; restores the logger after.
// Thread-safe: lines may come from receive threads.
class LogCapture {
 public:
  struct Line {
    log::TLogLevel level;
    std::string text;
  };

  // The callback captures this, so the object must stay at one address while it lives, which is
  // why copying is deleted.
  LogCapture() : m_logger(log::TLogFactory::GetLogger("LogCapture")) {
    m_level = m_logger->GetLevel();
    m_console = m_logger->GetConsoleOutput();
    m_logger->SetConsoleOutput(false);
    m_logger->SetLevel(log::TLogLevel::Trace);
    m_logger->SetOnLog([this](const std::u16string& message, log::TLogLevel level) {
      std::lock_guard lock(m_mutex);
      m_lines.push_back({level, platform::Utf16ToUtf8(message)});
      m_changed.notify_all();
    });
  }

  ~LogCapture() {
    // The callback goes first so no message logged during the restore reaches a member that is
    // being destroyed.
    m_logger->SetOnLog(nullptr);
    m_logger->SetLevel(m_level);
    m_logger->SetConsoleOutput(m_console);
  }

  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<Line> Lines() const {
    std::lock_guard lock(m_mutex);
    return m_lines;
  }

  // Only exact matches of both level and whole text count; a line that merely contains the text is
  // not counted.
  int Count(log::TLogLevel level, const std::string& text) const {
    std::lock_guard lock(m_mutex);
    int count = 0;
    for (const Line& line : m_lines) count += line.level == level && line.text == text ? 1 : 0;
    return count;
  }

  bool Has(log::TLogLevel level, const std::string& text) const { return Count(level, text) > 0; }

  // True when any line contains `part`.
  bool Mentions(const std::string& part) const {
    std::lock_guard lock(m_mutex);
    for (const Line& line : m_lines) {
      if (line.text.find(part) != std::string::npos) return true;
    }
    return false;
  }

  // The predicate runs once before any wait, so a line logged before the call makes this return
  // true at once; it returns false only when the timeout passes with no match.
  bool WaitFor(log::TLogLevel level, const std::string& text,
               std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] {
      for (const Line& line : m_lines) {
        if (line.level == level && line.text == text) return true;
      }
      return false;
    });
  }

  // One line per entry, as the level label, a space, the text and a newline; no entries give an
  // empty string.
  std::string Dump() const {
    std::lock_guard lock(m_mutex);
    std::string out;
    for (const Line& line : m_lines) out += std::string(log::LogLevelLabel(line.level)) + " " + line.text + "\n";
    return out;
  }

 private:
  std::shared_ptr<log::ILogging> m_logger;
  // The level and console setting found at construction, put back by the destructor.
  log::TLogLevel m_level;
  bool m_console;
  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<Line> m_lines;
};

}  // namespace velquon::xb::testing
