#pragma once

// Utf8ToUtf16, Utf16ToUtf8: conversions between UTF-8 and UTF-16 (no classes).

#include <string>
#include <string_view>

namespace velquon::platform {

// Invalid input sequences become U+FFFD; nothing is dropped silently.
std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);

}  // namespace velquon::platform
