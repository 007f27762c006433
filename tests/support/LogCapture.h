#pragma once

// TLogCapture: records the process-wide log for one test. Thread-safe: lines may come from
// receive threads while the test reads or waits.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "log/QXLog.h"

namespace velquon::testsupport {

// While it lives, the one logger passes TRACE and above into this capture and echoes nothing
// to the console; the destructor restores level, handler and console echo.
class TLogCapture {
 public:
  struct TLine {
    log::TLogLevel level;
    std::string text;  // UTF-8, without time stamp or level label
  };

  TLogCapture();
  ~TLogCapture();
  TLogCapture(const TLogCapture&) = delete;
  TLogCapture& operator=(const TLogCapture&) = delete;

  std::vector<TLine> Lines() const;
  // How many lines are exactly `text` at `level`.
  int Count(log::TLogLevel level, const std::string& text) const;
  bool Has(log::TLogLevel level, const std::string& text) const { return Count(level, text) > 0; }
  // True when any line contains `part` (for texts that must never be logged, too).
  bool Mentions(const std::string& part) const;
  // Waits until a line `text` at `level` is in; false after `timeout`.
  bool WaitFor(log::TLogLevel level, const std::string& text,
               std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Every line as "LEVEL text\n", for failure messages.
  std::string Dump() const;

 private:
  std::shared_ptr<log::ILogging> m_logger;
  log::TLogLevel m_level;
  bool m_console;
  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<TLine> m_lines;
};

}  // namespace velquon::testsupport
