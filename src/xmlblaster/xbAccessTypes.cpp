/*
 * Parses strict decimal integers into 64 bits: TryStrToInt64 reports failure by returning false,
 * and StrToInt64 turns that failure into an EConvertError.
 */
#include "xmlblaster/xbAccessTypes.h"

#include <charconv>

namespace velquon::xb {

bool TryStrToInt64(std::string_view text, std::int64_t& value) {
  std::string_view digits = text;
  // std::from_chars accepts a leading '-' but not '+', so a '+' is dropped here; the digit check
  // then rejects a lone "+" and "+-5".
  if (!digits.empty() && digits.front() == '+') {
    digits.remove_prefix(1);
    if (digits.empty() || digits.front() < '0' || digits.front() > '9') return false;
  }
  std::int64_t parsed = 0;
  const char* end = digits.data() + digits.size();
  const auto [ptr, error] = std::from_chars(digits.data(), end, parsed);
  // Overflow and any trailing character both fail here, and value stays untouched.
  if (error != std::errc() || ptr != end) return false;
  value = parsed;
  return true;
}

std::int64_t StrToInt64(std::string_view text) {
  std::int64_t value = 0;
  if (!TryStrToInt64(text, value)) {
    throw EConvertError("'" + std::string(text) + "' is not a valid integer value");
  }
  return value;
}

}  // namespace velquon::xb
