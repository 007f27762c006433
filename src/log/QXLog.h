#pragma once

// ILogging, TLogLevel, TLogHandler, LogClass: the logger interface and its level and handler types.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace velquon::log {

enum class TLogLevel : std::uint8_t {
  Trace = 0,
  Debug = 1,
  Info = 2,
  Warn = 3,
  Error = 4,
  Fatal = 5
};

// "TRACE", "DEBUG", "INFO", "WARN", "ERROR", "FATAL".
std::string_view LogLevelLabel(TLogLevel level);

// Log handler of the host program: called once per message that passes the threshold, with the
// bare message (no time stamp or label), on whichever thread logged, before the console echo.
// The logger holds no lock while it runs, so it may log again. Unset: only the console echo.
using TLogHandler = std::function<void(const std::u16string& message, TLogLevel level)>;

// The process-wide logger. No lock: settings are made on the main thread before
// receive threads exist; logging itself may come from any thread.
class ILogging {
 public:
  virtual ~ILogging() = default;
  virtual void SetConsoleOutput(bool value) = 0;
  virtual bool GetConsoleOutput() const = 0;
  virtual void SetLevel(TLogLevel level) = 0;
  virtual TLogLevel GetLevel() const = 0;
  virtual void SetOnLog(TLogHandler handler) = 0;
  virtual TLogHandler GetOnLog() const = 0;
  virtual void Trace(const std::u16string& message) = 0;
  virtual void Debug(const std::u16string& message) = 0;
  virtual void Info(const std::u16string& message) = 0;
  virtual void Warn(const std::u16string& message) = 0;
  virtual void Error(const std::u16string& message) = 0;
  virtual void Fatal(const std::u16string& message) = 0;
  virtual void Log(const std::u16string& message, TLogLevel level) = 0;
  virtual std::u16string FormatMessage(const std::u16string& message, TLogLevel level) const = 0;

  // 8-bit convenience for callers whose text is UTF-8; same as converting first.
  void Log8(std::string_view message, TLogLevel level);
  // Whether a message at `level` would pass the threshold (lets callers skip building text).
  bool Enabled(TLogLevel level) const { return level >= GetLevel(); }
};

// Logs "<className>: <text>" at `level` (TRACE unless given). Checks the threshold first and
// builds no text when the line would be dropped. Thread-safe as far as `logger` is.
void LogClass(ILogging& logger, std::string_view className, std::string_view text,
              TLogLevel level = TLogLevel::Trace);

}  // namespace velquon::log
