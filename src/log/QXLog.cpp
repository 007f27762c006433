/*
 * Maps levels to labels and gives the logger UTF-8 entry points, each checking the threshold
 * before converting text to UTF-16 and handing it to the virtual Log.
 */
#include "log/QXLog.h"

#include "platform/Unicode.h"

namespace velquon::log {

std::string_view LogLevelLabel(TLogLevel level) {
  static constexpr std::string_view kLabels[] = {"TRACE", "DEBUG", "INFO",
                                                 "WARN",  "ERROR", "FATAL"};
  const auto index = static_cast<std::size_t>(level);
  // A value outside 0..5, such as a cast of 9, yields "?" instead of reading past the table.
  return index < std::size(kLabels) ? kLabels[index] : std::string_view("?");
}

void ILogging::Log8(std::string_view message, TLogLevel level) {
  if (Enabled(level)) Log(platform::Utf8ToUtf16(message), level);
}

void LogClass(ILogging& logger, std::string_view className, std::string_view text,
              TLogLevel level) {
  if (!logger.Enabled(level)) return;
  std::string line;
  line.reserve(className.size() + 2 + text.size());
  line.append(className).append(": ").append(text);
  logger.Log(platform::Utf8ToUtf16(line), level);
}

}  // namespace velquon::log
