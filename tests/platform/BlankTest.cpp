/*
 * These tests check the blank-character helpers. A byte counts as blank exactly when its value is
 * at most that of the space character. IsBlankText is true for text made only of such bytes, and
 * TrimBlanks strips them from both ends in place.
 */
#include "platform/Blank.h"

#include <gtest/gtest.h>

#include <string>

namespace velquon::platform {
namespace {

TEST(BlankTest, EveryByteUpToTheSpaceIsBlank) {
  // For values from 128 upwards the expected result is false. IsBlank must therefore compare the
  // byte as unsigned, even where char is signed.
  for (int c = 0; c < 256; ++c) {
    SCOPED_TRACE(c);
    EXPECT_EQ(c <= ' ', IsBlank(static_cast<char>(c)));
  }
}

TEST(BlankTest, BlankTextAndTrimming) {
  struct Case {
    const char* name;
    std::string text;
    bool blank;
    std::string trimmed;
  };
  const Case cases[] = {
      {"empty", "", true, ""},
      {"spaces and controls", std::string(" \t\r\n\0\x1F", 6), true, ""},
      {"inner blanks stay", std::string("\n\0 a b \r\n", 9), false, "a b"},
      {"byte above 0x7F is not blank", "\xC3\xA4", false, "\xC3\xA4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.blank, IsBlankText(c.text));
    std::string text = c.text;
    // TrimBlanks changes its argument in place, so each case trims a copy.
    TrimBlanks(text);
    EXPECT_EQ(c.trimmed, text);
  }
}

}  // namespace
}  // namespace velquon::platform
