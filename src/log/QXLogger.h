#pragma once

#include "log/QXLog.h"

namespace velquon::log {

// ILogging with threshold, handler and console echo (see ILogging for threading).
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
  TLogLevel m_level = TLogLevel::Info;
  TLogHandler m_onLog;
  bool m_consoleOutput = false;
};

}  // namespace velquon::log
