#pragma once

// IsBlank, IsBlankText, TrimBlanks: the one rule for blank bytes (no classes). Stateless;
// thread-safe.

#include <string>
#include <string_view>

namespace velquon::platform {

// A blank is any byte up to and including the space: control characters, CR, LF, TAB, NUL.
constexpr bool IsBlank(char c) {
  return static_cast<unsigned char>(c) <= ' ';
}

// True when every byte of `text` is blank; true for "".
bool IsBlankText(std::string_view text);

// Removes leading and trailing blanks in place.
void TrimBlanks(std::string& text);

}  // namespace velquon::platform
