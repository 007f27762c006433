#pragma once

// TSimpleLogger: the logger with threshold, handler and console echo.

#include <atomic>
#include <mutex>

#include "log/QXLog.h"

namespace velquon::log {

// ILogging with threshold, handler and console echo. Thread-safe: settings may change while
// other threads log; the handler runs on the logging thread.
class TSimpleLogger : public ILogging {
 public:
  TSimpleLogger();
  void SetConsoleOutput(bool value) override;
  bool GetConsoleOutput() const override;
  void SetLevel(TLogLevel level) override;
  TLogLevel GetLevel() const override;
  void SetOnLog(TLogHandler handler) override;
  TLogHandler GetOnLog() const override;
  void Trace(const std::u16string& message) override;
  void Debug(const std::u16string& message) override;
  void Info(const std::u16string& message) override;
  void Warn(const std::u16string& message) override;
  void Error(const std::u16string& message) override;
  void Fatal(const std::u16string& message) override;
  void Log(const std::u16string& message, TLogLevel level) override;
  std::u16string FormatMessage(const std::u16string& message, TLogLevel level) const override;

 private:
  std::atomic<TLogLevel> m_level{TLogLevel::Info};
  mutable std::mutex m_handlerMutex;  // guards m_onLog only; never held while it runs
  TLogHandler m_onLog;
  std::atomic<bool> m_consoleOutput{false};
};

}  // namespace velquon::log
