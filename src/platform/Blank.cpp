/*
 * Trims the tail before the head, so the leading scan stops at the new end and an all-blank string
 * becomes empty.
 */
#include "platform/Blank.h"

#include <algorithm>

namespace velquon::platform {

bool IsBlankText(std::string_view text) {
  return std::all_of(text.begin(), text.end(), IsBlank);
}

void TrimBlanks(std::string& text) {
  std::size_t end = text.size();
  while (end > 0 && IsBlank(text[end - 1])) --end;
  text.resize(end);
  std::size_t start = 0;
  while (start < end && IsBlank(text[start])) ++start;
  text.erase(0, start);
}

}  // namespace velquon::platform
