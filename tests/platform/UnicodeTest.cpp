/*
 * Checks UTF-8 and UTF-16 conversion in both directions with named table rows. SCOPED_TRACE puts
 * each row's name on any failure. Bad input is never an error: the decoder turns bad bytes or a
 * cut-short sequence into U+FFFD, and the encoder does the same for surrogates that have no
 * partner. A round trip over boundary code points closes the file.
 */
#include "platform/Unicode.h"

#include <gtest/gtest.h>

namespace velquon::platform {
namespace {

// One row serves both directions. Rows holding a NUL give their lengths explicitly, because a bare
// literal would stop at the NUL.
struct Utf8Case {
  const char* name;
  std::string utf8;
  std::u16string utf16;
};

TEST(UnicodeTest, Utf8ToUtf16DecodesValidAndReplacesInvalid) {
  // The counts of U+FFFD show how much a bad sequence uses up. An overlong, surrogate or
  // out-of-range sequence gives one U+FFFD per byte: 2, 3, 3 and 4 here. A cut-short prefix
  // collapses into a single U+FFFD, and the byte after it, here z, is still decoded.
  const Utf8Case cases[] = {
      {"empty", "", u""},
      {"ascii with NUL", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
      {"two-byte", "\xC3\xA4", u"\u00E4"},
      {"three-byte", "\xE2\x82\xAC", u"\u20AC"},
      {"four-byte becomes a pair", "\xF0\x9F\x98\x80", u"\U0001F600"},
      {"lone continuation", "a\x80z", u"a\uFFFDz"},
      {"overlong slash", "\xC0\xAF", u"\uFFFD\uFFFD"},
      {"overlong three-byte", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},
      {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"truncated sequence keeps next char", "\xE2\x82z", u"\uFFFDz"},
      {"truncated at end", "x\xF0\x9F\x98", u"x\uFFFD"},
      {"invalid lead byte", "\xFF", u"\uFFFD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.utf16, Utf8ToUtf16(c.utf8));
  }
}

TEST(UnicodeTest, Utf16ToUtf8EncodesAndReplacesUnpairedSurrogates) {
  const Utf8Case cases[] = {
      {"empty", "", u""},
      {"ascii with NUL", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
      {"two-byte", "\xC3\xA4", u"\u00E4"},
      {"three-byte", "\xE2\x82\xAC", u"\u20AC"},
      {"surrogate pair", "\xF0\x9F\x98\x80", u"\U0001F600"},
      {"lone high surrogate",
       "a\xEF\xBF\xBD"
       "b",
       std::u16string{u'a', char16_t(0xD83D), u'b'}},
      {"lone low surrogate at end", "\xEF\xBF\xBD", std::u16string{char16_t(0xDE00)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.utf8, Utf16ToUtf8(c.utf16));
  }
}

// The code points sit on both sides of each UTF-8 length boundary and of the surrogate gap, up to
// the highest code point. An off-by-one in any length decision therefore breaks the round trip.
TEST(UnicodeTest, RoundTripsEveryScalarValueClass) {
  const std::u16string text =
      u"A\u00FF\u0100\u07FF\u0800\uD7FF\uE000\uFFFD\uFFFF\U00010000\U0010FFFF";
  EXPECT_EQ(text, Utf8ToUtf16(Utf16ToUtf8(text)));
}

}  // namespace
}  // namespace velquon::platform
