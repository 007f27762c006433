/*
 * Tests the STOMP frame codec against the exact text it must accept, produce or refuse. A table of
 * parse cases runs through one parameterized test: each case either yields a frame whose command,
 * headers and body are compared, or raises an exception whose message must match word for word.
 * Further tests cover the Output wire form and its round trip through Parse, and header editing by
 * name and by index. They also cover GetContentLength's scan of a header block and the one-based
 * position that ReadLine advances.
 */
#include "stompframe/QXStompFrame.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <typeinfo>

namespace velquon::stomp {
namespace {

using namespace std::string_literals;

// Chooses which catch branch a case expects to end in, or that Parse returns a frame.
enum class Raises { Nothing, StompError, Incomplete };

struct ParseCase {
  const char* name;
  std::string text;
  Raises raises = Raises::Nothing;
  // Compared with Message() of the caught exception; for Raises::Nothing it stays empty and
  // unused.
  std::string message = {};  // exception text when raising
  std::string command = {};
  TStompHeaders headers = {};
  std::string body = {};
};

// Lets gtest name a failing case by its name alone instead of dumping the struct's bytes.
void PrintTo(const ParseCase& c, std::ostream* os) {
  *os << c.name;
}

class ParseTable : public ::testing::TestWithParam<ParseCase> {};

// A case that raises is checked for both the exception type and its exact text, so a changed
// message wording fails here too.
TEST_P(ParseTable, GivesFrameOrRaisesFixedMessage) {
  const auto& c = GetParam();
  if (c.raises == Raises::Nothing) {
    const auto frame = TQXStompFrame::Parse(c.text);
    EXPECT_EQ(c.command, frame->GetCommand());
    EXPECT_EQ(c.headers, frame->GetHeaders());
    EXPECT_EQ(c.body, frame->GetBody());
    return;
  }
  // The incomplete-frame handler comes first, so if that type is derived from EQXStompError it is
  // not taken by the general handler; an exception of any other type leaves the test and gtest
  // reports it.
  try {
    TQXStompFrame::Parse(c.text);
    FAIL() << "no exception";
  } catch (const EIncompleteStompFrame& e) {
    EXPECT_EQ(Raises::Incomplete, c.raises);
    EXPECT_EQ(c.message, e.Message());
  } catch (const EQXStompError& e) {
    EXPECT_EQ(Raises::StompError, c.raises);
    EXPECT_EQ(c.message, e.Message());
  }
}

// Texts holding NUL bytes use the s suffix so the literal keeps its full length; a plain literal
// would end at the first \0 and lose the NUL-LF end marker. In TooShortCountsAppendedMarker the
// body "abc" plus an appended "\0\n" gives 5 bytes, fewer than the declared 10. BadEnding has 'X'
// where the NUL should follow 3 bytes.
const ParseCase kParseCases[] = {
    {"SendWithReceipt",
     "SEND\ndestination:/queue/a\nreceipt:r1\n\nhello\0\n"s,
     Raises::Nothing,
     "",
     "SEND",
     {{"destination", "/queue/a"}, {"receipt", "r1"}},
     "hello"},
    {"NoEndMarkerGetsOne",
     "MESSAGE\ndestination:/queue/a\n\nhi",
     Raises::Nothing,
     "",
     "MESSAGE",
     {{"destination", "/queue/a"}},
     "hi"},
    {"EmptyBodyNoHeaders", "CONNECTED\n\n\0\n"s, Raises::Nothing, "", "CONNECTED", {}, ""},
    {"ColonsBelongToValueBlankKept",
     "MESSAGE\nselector:a:b\nkey: v\n\n\0\n"s,
     Raises::Nothing,
     "",
     "MESSAGE",
     {{"selector", "a:b"}, {"key", " v"}},
     ""},
    {"EmptyValueAddsNoHeader",
     "MESSAGE\nempty:\nx:1\n\n\0\n"s,
     Raises::Nothing,
     "",
     "MESSAGE",
     {{"x", "1"}},
     ""},
    {"RepeatedNameOverwritesInPlace",
     "MESSAGE\na:1\nb:2\nA:3\n\n\0\n"s,
     Raises::Nothing,
     "",
     "MESSAGE",
     {{"A", "3"}, {"b", "2"}},
     ""},
    {"CrStaysInCommand", "CONNECTED\r\n\n\0\n"s, Raises::Nothing, "", "CONNECTED\r", {}, ""},
    {"ContentLengthBodyHoldsNulLf",
     "MESSAGE\ncontent-length:5\n\na\0\nb\0\0\n"s,
     Raises::Nothing,
     "",
     "MESSAGE",
     {{"content-length", "5"}},
     "a\0\nb\0"s},
    {"CapitalisedContentLengthUsed",
     "MESSAGE\nContent-Length:5\n\na\0\nbc\0\n"s,
     Raises::Nothing,
     "",
     "MESSAGE",
     {{"Content-Length", "5"}},
     "a\0\nbc"s},
    {"ContentLengthWithoutMarker",
     "MESSAGE\ncontent-length:3\n\nabc",
     Raises::Nothing,
     "",
     "MESSAGE",
     {{"content-length", "3"}},
     "abc"},
    {"TextAfterMarkerIgnored",
     "RECEIPT\nreceipt-id:7\n\n\0\nMESSAGE\n\n\0\n"s,
     Raises::Nothing,
     "",
     "RECEIPT",
     {{"receipt-id", "7"}},
     ""},
    {"BodyEndsAtFirstNulLf", "MESSAGE\n\nab\0\ncd\0\n"s, Raises::Nothing, "", "MESSAGE", {}, "ab"},
    {"HighBytesKept",
     "MESSAGE\nk:\xc3\xa9\n\n\xff\xfe\0\n"s,
     Raises::Nothing,
     "",
     "MESSAGE",
     {{"k", "\xc3\xa9"}},
     "\xff\xfe"},
    {"EmptyCommand", "\nx:1\n\n\0\n"s, Raises::Incomplete, "Empty Command"},
    {"HeaderWithoutColon", "SEND\nbroken\n\n\0\n"s, Raises::StompError, "header line error broken"},
    {"TooShortCountsAppendedMarker", "MESSAGE\ncontent-length:10\n\nabc", Raises::Incomplete,
     "frame too short"},
    {"BadEnding", "MESSAGE\ncontent-length:3\n\nabcX", Raises::StompError, "frame ending error"},
    {"MarkerOnlyInHeaders", "MESSAGE\nx:\0\n\nbody"s, Raises::Incomplete, "frame no ending"},
    {"HeaderBlockNeverEnds", "MESSAGE\nx:1\n", Raises::StompError, "header line error \0"s},
    {"CommandOnlyRunsOutOfText", "MESSAGE", Raises::Incomplete, "From out of bound."},
    {"HeaderRunsIntoMarkerOfOwnText", "SEND\0\nx:1"s, Raises::Incomplete, "End of Line not found."},
    {"NonNumericContentLength", "MESSAGE\ncontent-length:5x\n\nabcde\0\n"s, Raises::StompError,
     "'5x' is not a valid content-length"},
    {"NegativeContentLength", "MESSAGE\ncontent-length:-1\n\n\0\n"s, Raises::StompError,
     "'-1' is not a valid content-length"},
    {"HugeContentLength", "MESSAGE\ncontent-length:99999999999\n\n\0\n"s, Raises::StompError,
     "'99999999999' is not a valid content-length"},
};

// Each case's name becomes the test name's suffix, so names must be unique and hold only letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Codec, ParseTable, ::testing::ValuesIn(kParseCases),
                         [](const auto& param) { return std::string(param.param.name); });

// The expected wire form is the command, each header as name:value in the order set, a blank line,
// the body, then NUL and LF.
TEST(StompFrame, OutputIsExactWireFormAndParsesBack) {
  TQXStompFrame frame;
  frame.SetCommand("SEND");
  frame.SetHeader("destination", "/queue/a");
  frame.SetHeader("receipt", "r1");
  frame.SetBody("hello");
  const auto wire = frame.Output();
  EXPECT_EQ("SEND\ndestination:/queue/a\nreceipt:r1\n\nhello\0\n"s, wire);

  const auto back = TQXStompFrame::Parse(wire);
  EXPECT_EQ("SEND", back->GetCommand());
  EXPECT_EQ(frame.GetHeaders(), back->GetHeaders());
  EXPECT_EQ("hello", back->GetBody());
}

// SetHeader matches names regardless of case: "Destination" replaces "destination" at its first
// position and takes the new spelling. An empty value removes the header, and an empty value for
// an absent name adds nothing.
TEST(StompFrame, SetHeaderReplacesInPlaceAndEmptyValueRemoves) {
  TQXStompFrame frame;
  frame.SetHeader("destination", "a");
  frame.SetHeader("id", "1");
  frame.SetHeader("Destination", "b");
  EXPECT_EQ((TStompHeaders{{"Destination", "b"}, {"id", "1"}}), frame.GetHeaders());
  EXPECT_EQ("b", frame.GetHeader("DESTINATION"));

  frame.SetHeader("destination", "");
  EXPECT_EQ((TStompHeaders{{"id", "1"}}), frame.GetHeaders());
  frame.SetHeader("absent", "");
  EXPECT_EQ(1, frame.HeaderCount());
  EXPECT_EQ("", frame.GetHeader("absent"));

  frame.RemoveHeader("ID");
  EXPECT_EQ(0, frame.HeaderCount());
  frame.SetHeader("x", "1");
  frame.ClearHeaders();
  EXPECT_EQ(0, frame.HeaderCount());
}

// Indexes are zero-based over the headers in order, so with two headers both -1 and 2 are refused
// with the same message.
TEST(StompFrame, GetHeaderItemRefusesIndexOutsideList) {
  TQXStompFrame frame;
  frame.SetHeader("a", "1");
  frame.SetHeader("b", "2");
  EXPECT_EQ((TStompHeaderItem{"b", "2"}), frame.GetHeaderItem(1));
  for (int index : {-1, 2}) {
    SCOPED_TRACE(index);
    try {
      frame.GetHeaderItem(index);
      FAIL() << "no exception";
    } catch (const EQXStompError& e) {
      EXPECT_EQ("index out of bound", std::string(e.what()));
    }
  }
}

// GetContentLength reads only up to the first blank line, starting at the very first line. It
// takes the first line whose name is exactly "content-length". A value that is not a non-negative
// number gives 0 rather than an error.
TEST(StompFrame, GetContentLengthReadsFirstExactCaseLine) {
  const struct {
    std::string block;
    int expected;
  } cases[] = {
      {"MESSAGE\ncontent-length:5\n\n", 5},
      {"MESSAGE\nContent-Length:5\n\n", 0},  // exact case here, unlike Parse
      {"MESSAGE\ncontent-length:7\ncontent-length:9\n\n", 7},
      {"MESSAGE\ncontent-length:x\ncontent-length:9\n\n", 0},
      {"MESSAGE\ncontent-length:-4\n\n", 0},
      {"MESSAGE\nnocolon\ncontent-length:12\n\n", 12},
      {"MESSAGE\n\ncontent-length:12\n\n", 0},  // only the header block counts
      {"content-length:3\n\n", 3},              // the command line is examined too
      {"", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.block);
    EXPECT_EQ(c.expected, TQXStompFrame::GetContentLength(c.block));
  }
  // A block with no blank line to end it raises the incomplete-frame exception instead of
  // returning 0.
  EXPECT_THROW(TQXStompFrame::GetContentLength("MESSAGE\nx:1"), EIncompleteStompFrame);
}

// In "ab\r\ncd\n" the first LF is at position 4 (one-based), so reading from 1 gives "ab\r" with
// the CR kept and moves to 5. The second LF is at 7, so position becomes 8, one past the
// 7-character text. Empty text leaves both the line and the position untouched.
TEST(StompFrame, ReadLineAdvancesOneBasedPosition) {
  std::string line = "untouched";
  std::size_t position = 1;
  ReadLine("", position, line);
  EXPECT_EQ("untouched", line);
  EXPECT_EQ(1u, position);

  const std::string text = "ab\r\ncd\n";
  ReadLine(text, position, line);
  EXPECT_EQ("ab\r", line);
  EXPECT_EQ(5u, position);
  ReadLine(text, position, line);
  EXPECT_EQ("cd", line);
  EXPECT_EQ(8u, position);

  const struct {
    std::size_t position;
    const char* message;
  } failures[] = {{8, "From out of bound."}, {9, "From out of bound."}};
  // Positions 8 and 9 both lie past the end of the text, so both fail as out of bound.
  for (const auto& f : failures) {
    std::size_t at = f.position;
    try {
      ReadLine(text, at, line);
      FAIL() << "no exception at " << f.position;
    } catch (const EIncompleteStompFrame& e) {
      EXPECT_EQ(f.message, std::string(e.what()));
    }
  }
  // Text with no LF at all fails with a different message from a start past the end.
  std::size_t at = 1;
  try {
    ReadLine("no line end", at, line);
    FAIL() << "no exception";
  } catch (const EIncompleteStompFrame& e) {
    EXPECT_EQ("End of Line not found.", std::string(e.what()));
  }
}

}  // namespace
}  // namespace velquon::stomp
