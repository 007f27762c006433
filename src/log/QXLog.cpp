#include "log/QXLog.h"

#include "platform/Unicode.h"

namespace velquon::log {

std::string_view LogLevelLabel(TLogLevel level) {
  static constexpr std::string_view kLabels[] = {"TRACE", "DEBUG", "INFO", "WARN", "ERROR", "FATAL"};
  const auto index = static_cast<std::size_t>(level);
  return index < std::size(kLabels) ? kLabels[index] : std::string_view("?");
}

void ILogging::Log8(std::string_view message, TLogLevel level) {
  if (Enabled(level)) Log(platform::Utf8ToUtf16(message), level);
}

}  // namespace velquon::log
