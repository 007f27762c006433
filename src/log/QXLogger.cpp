/*
 * Implements the logger: threshold and console flag are atomics, and the handler sits behind a
 * mutex. Log drops messages below the threshold, then calls a copy of the handler, then writes the
 * line to stdout in UTF-8 when console output is on. In that line FormatMessage puts the time and
 * level label before the message.
 */
#include "log/QXLogger.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/DateTime.h"
#include "platform/Exception.h"
#include "platform/MainThread.h"
#include "platform/Unicode.h"

namespace velquon::log {

// Console echo starts switched on only in a console application.
TSimpleLogger::TSimpleLogger() : m_consoleOutput(platform::IsConsoleApplication()) {}

void TSimpleLogger::SetConsoleOutput(bool value) {
  // Outside a console application the call throws and the flag keeps its value.
  if (!platform::IsConsoleApplication()) throw platform::Exception("No console application");
  m_consoleOutput = value;
}

bool TSimpleLogger::GetConsoleOutput() const {
  return m_consoleOutput;
}
void TSimpleLogger::SetLevel(TLogLevel level) {
  m_level = level;
}
TLogLevel TSimpleLogger::GetLevel() const {
  return m_level;
}

void TSimpleLogger::SetOnLog(TLogHandler handler) {
  std::lock_guard lock(m_handlerMutex);
  m_onLog = std::move(handler);
}

TLogHandler TSimpleLogger::GetOnLog() const {
  std::lock_guard lock(m_handlerMutex);
  return m_onLog;
}

void TSimpleLogger::Trace(const std::u16string& message) {
  Log(message, TLogLevel::Trace);
}
void TSimpleLogger::Debug(const std::u16string& message) {
  Log(message, TLogLevel::Debug);
}
void TSimpleLogger::Info(const std::u16string& message) {
  Log(message, TLogLevel::Info);
}
void TSimpleLogger::Warn(const std::u16string& message) {
  Log(message, TLogLevel::Warn);
}
void TSimpleLogger::Error(const std::u16string& message) {
  Log(message, TLogLevel::Error);
}
void TSimpleLogger::Fatal(const std::u16string& message) {
  Log(message, TLogLevel::Fatal);
}

// The handler runs first; if it raises, the console line is skipped and the error reaches
// the caller.
void TSimpleLogger::Log(const std::u16string& message, TLogLevel level) {
  if (level < m_level) return;
  // The local copy keeps the handler alive for this call even if SetOnLog replaces it meanwhile.
  if (const TLogHandler handler = GetOnLog()) handler(message, level);
  if (m_consoleOutput && platform::IsConsoleApplication()) {
    std::string line = platform::Utf16ToUtf8(FormatMessage(message, level));
    line += '\n';
    // One fwrite per line: stdio's own lock keeps lines of different threads whole.
    if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size() ||
        std::fflush(stdout) != 0) {
      // errno is read before further library calls can overwrite it; clearerr resets stdout's
      // error flag so the next line is attempted afresh.
      const int error = errno;
      std::clearerr(stdout);
      throw platform::EInOutError(
          platform::Format("Cannot write to standard output: %s", {std::strerror(error)}));
    }
  }
}

std::u16string TSimpleLogger::FormatMessage(const std::u16string& message, TLogLevel level) const {
  // The result is "<time> [LEVEL] message", for example "<time> [WARN] disk low".
  std::u16string line = platform::Utf8ToUtf16(platform::FormatDateTimeForLog(platform::Now()));
  line += u" [";
  line += platform::Utf8ToUtf16(LogLevelLabel(level));
  line += u"] ";
  line += message;
  return line;
}

}  // namespace velquon::log
