/*
 * Tests for the JSON-lines message file and for the conversion between broker messages and STOMP
 * headers. WriteMessage and FormatMessageLine turn a TBrokerMessage into one line, and
 * ReadMessageFile reads a stream back into messages plus numbered line errors. Bodies travel
 * either as text or as Base64, and Base64Encode and Base64Decode are checked on their own.
 * SendHeaders builds the outgoing STOMP headers and refuses what a STOMP 1.0 frame cannot carry,
 * while MessageFromFrame splits an incoming frame into fields, headers and properties.
 */
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "adapters/AmqMessages.h"
#include "adapters/MessageFile.h"
#include "stompframe/QXStompFrame.h"

namespace velquon::adapters {
namespace {

// Fills every field, with properties out of alphabetical order and one non-ASCII value, so that
// sorting or re-encoding would show up in the tests.
TBrokerMessage Sample(std::string body) {
  TBrokerMessage message;
  message.Id = "ID:host-1:1:1:1";
  message.Destination = "/queue/orders";
  message.Timestamp = 1734000000123;
  message.Headers = {{"priority", "4"}, {"persistent", "true"}, {"correlation-id", "c-1"}};
  message.Properties = {{"zeta", "1"}, {"alpha", "two words"}, {"unicode", "\xC3\xA4"}};
  message.Body = std::move(body);
  return message;
}

struct TBodyCase {
  const char* Name;
  std::string Body;
  // Whether the written line is expected to carry the "base64":true marker.
  bool Base64;
};

class MessageFileRoundTrip : public ::testing::TestWithParam<TBodyCase> {};

// Bodies must come back byte for byte, whether they travel as text or as Base64.
TEST_P(MessageFileRoundTrip, KeepsEveryByte) {
  const TBrokerMessage message = Sample(GetParam().Body);
  std::stringstream file;
  // Writing the message twice checks that lines are separated and that the reader returns both,
  // not only the last.
  WriteMessage(file, message);
  WriteMessage(file, message);
  // The cases expect text for well-formed UTF-8, NUL included, and Base64 for a truncated
  // sequence, an overlong form, a surrogate or a stray 0xFF.
  EXPECT_EQ(GetParam().Base64, file.str().find("\"base64\":true") != std::string::npos);
  const TMessageFileContent content = ReadMessageFile(file);
  ASSERT_TRUE(content.Errors.empty());
  ASSERT_EQ(2u, content.Messages.size());
  EXPECT_EQ(message, content.Messages[0]);
  EXPECT_EQ(message, content.Messages[1]);
}

// Bytes 0 to 255 in order; the high half is not valid UTF-8 on its own, so this body must go as
// Base64.
std::string AllBytes() {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  return bytes;
}

// The last argument names each instance after its Name, and OneMiB is 1 << 20 = 1048576 bytes of
// 0xFF.
INSTANTIATE_TEST_SUITE_P(
    Bodies, MessageFileRoundTrip,
    ::testing::Values(TBodyCase{"Empty", "", false}, TBodyCase{"Text", "hello {\"x\":1}\n", false},
                      TBodyCase{"Utf8", "gr\xC3\xBC\xC3\x9F \xE2\x82\xAC \xF0\x9F\x98\x80", false},
                      TBodyCase{"InvalidUtf8", "ab\xC3(", true},
                      TBodyCase{"Overlong", "\xC0\xAF", true},
                      TBodyCase{"Surrogate", "\xED\xA0\x80", true},
                      TBodyCase{"Nul", std::string("a\0b", 3), false},
                      TBodyCase{"AllBytes", AllBytes(), true},
                      TBodyCase{"OneMiB", std::string(1 << 20, '\xFF'), true}),
    [](const auto& param) { return std::string(param.param.Name); });

TEST(MessageFile, KeepsTheOrderOfHeadersAndProperties) {
  const std::string line = FormatMessageLine(Sample("x"));
  // zeta was inserted before alpha, so the writer must keep insertion order rather than sort.
  EXPECT_LT(line.find("\"zeta\""), line.find("\"alpha\""));
  EXPECT_LT(line.find("\"priority\""), line.find("\"correlation-id\""));
}

TEST(MessageFile, ReportsBrokenLinesByNumber) {
  std::stringstream file;
  file << FormatMessageLine(Sample("one")) << "\n"
       << "{\"body\": \"unterminated\n"
       << "\n"
       << "[1,2]\r\n"
       << "{\"body\":\"eA==\",\"base64\":true}\n"
       << "{\"body\":\"***\",\"base64\":true}\n"
       << "{\"headers\":[1]}\n"
       << "{\"timestamp\":\"soon\"}\n";
  const TMessageFileContent content = ReadMessageFile(file);
  ASSERT_EQ(2u, content.Messages.size());
  EXPECT_EQ("x", content.Messages[1].Body);
  ASSERT_EQ(5u, content.Errors.size());
  EXPECT_EQ(2u, content.Errors[0].Line);
  EXPECT_EQ("not valid JSON", content.Errors[0].Message);
  EXPECT_EQ(4u, content.Errors[1].Line);
  EXPECT_EQ("not a JSON object", content.Errors[1].Message);
  EXPECT_EQ(6u, content.Errors[2].Line);
  EXPECT_EQ(7u, content.Errors[3].Line);
  EXPECT_EQ(8u, content.Errors[4].Line);
}

TEST(MessageFile, ReadsAMinimalHandWrittenLine) {
  // Numbers and booleans in properties are read as their text ("5", "true") in file order, and
  // absent fields stay empty.
  const TBrokerMessage message = ParseMessageLine(R"({"body":"hi","properties":{"n":5,"b":true}})");
  EXPECT_EQ("hi", message.Body);
  EXPECT_EQ((TNameValueList{{"n", "5"}, {"b", "true"}}), message.Properties);
  EXPECT_TRUE(message.Id.empty());
}

TEST(MessageFile, Base64MatchesKnownVectors) {
  EXPECT_EQ("", Base64Encode(""));
  EXPECT_EQ("Zg==", Base64Encode("f"));
  EXPECT_EQ("Zm8=", Base64Encode("fo"));
  EXPECT_EQ("Zm9vYmFy", Base64Encode("foobar"));
  EXPECT_EQ("foobar", Base64Decode("Zm9vYmFy"));
  // "Zm9" is not a multiple of four characters, and "Zg==Zg==" has padding before the end.
  EXPECT_THROW(Base64Decode("Zm9"), EMessageFileError);
  EXPECT_THROW(Base64Decode("Zg==Zg=="), EMessageFileError);
}

struct THeaderCase {
  const char* Name;
  TNameValueList Headers;
  TNameValueList Properties;
};

class UnsendableHeaders : public ::testing::TestWithParam<THeaderCase> {};

// STOMP 1.0 has no escapes: what would corrupt the frame is refused before anything is sent.
TEST_P(UnsendableHeaders, AreRefused) {
  TBrokerMessage message;
  message.Headers = GetParam().Headers;
  message.Properties = GetParam().Properties;
  // Every case must throw before any frame exists. A property named "Destination" counts as
  // reserved, and so does an empty name.
  EXPECT_THROW(SendHeaders(message, {}), EUnsendableHeader);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnsendableHeaders,
    ::testing::Values(THeaderCase{"ColonInName", {}, {{"a:b", "1"}}},
                      THeaderCase{"LineFeedInValue", {}, {{"a", "1\n2"}}},
                      THeaderCase{"CarriageReturnInValue", {{"type", "x\ry"}}, {}},
                      THeaderCase{"NulInValue", {}, {{"a", std::string("1\0", 2)}}},
                      THeaderCase{"EmptyName", {}, {{"", "1"}}},
                      THeaderCase{"ReservedProperty", {}, {{"Destination", "/queue/x"}}}),
    [](const auto& param) { return std::string(param.param.Name); });

// The message-id and timestamp added here are dropped, while x-custom keeps its place after the
// other headers. Properties follow all headers.
TEST(AmqMessages, SendHeadersDropWhatTheBrokerAssigns) {
  TBrokerMessage message = Sample("x");
  message.Headers.emplace_back("message-id", "ID:old");
  message.Headers.emplace_back("timestamp", "1");
  message.Headers.emplace_back("x-custom", "kept");
  const stomp::TStompHeaders headers = SendHeaders(message, {});
  const stomp::TStompHeaders expected{
      {"priority", "4"}, {"persistent", "true"}, {"correlation-id", "c-1"}, {"x-custom", "kept"},
      {"zeta", "1"},     {"alpha", "two words"}, {"unicode", "\xC3\xA4"}};
  EXPECT_EQ(expected, headers);
}

// message-id, destination and timestamp become fields (the timestamp as integer milliseconds),
// priority stays a header, and the unknown "color" becomes a property.
TEST(AmqMessages, MessageFromFrameSplitsHeadersAndProperties) {
  stomp::TQXStompFrame frame;
  frame.SetCommand("MESSAGE");
  frame.SetHeader("message-id", "ID:1");
  frame.SetHeader("destination", "/queue/a");
  frame.SetHeader("timestamp", "1734000000000");
  frame.SetHeader("priority", "9");
  frame.SetHeader("color", "red");
  frame.SetBody("body");
  const TBrokerMessage message = MessageFromFrame(frame);
  EXPECT_EQ("ID:1", message.Id);
  EXPECT_EQ("/queue/a", message.Destination);
  EXPECT_EQ(1734000000000, message.Timestamp);
  EXPECT_EQ("9", message.Header("priority"));
  EXPECT_EQ((TNameValueList{{"color", "red"}}), message.Properties);
  EXPECT_EQ("body", message.Body);
}

}  // namespace
}  // namespace velquon::adapters
