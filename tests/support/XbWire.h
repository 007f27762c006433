#pragma once

// Wire: xmlBlaster wire bytes written readably. Stateless; thread-safe.

#include <algorithm>
#include <string>

namespace velquon::testsupport {

// `text` with every '|' turned into a NUL byte.
inline std::string Wire(std::string text) {
  std::replace(text.begin(), text.end(), '|', '\0');
  return text;
}

}  // namespace velquon::testsupport
