/*
 * Encodes requests and replies into socket messages and decodes message bodies back into results,
 * comparing whole byte strings. A message is a 10-digit zero-padded length that counts itself, a
 * flags block, the NUL-terminated request id, method, session id and an empty field, then units,
 * each written as qos, key, decimal content length and raw content. Decoding takes only the body
 * after the length field. Wire strings write each NUL byte as '|'.
 */
#include "xmlblaster/xbSocket.h"

#include <gtest/gtest.h>

#include <string>

#include "support/XbWire.h"

namespace velquon::xb {
namespace {

using testsupport::Wire;

// A minimal qos marking the OK state; its 27 bytes are counted in the ping example below.
const std::string kOkQos = "<qos><state id='OK'/></qos>";

TEST(xbSocketTest, PingReplyMatchesTheWorkedExampleByteForByte) {
  TRpcFunction reply("ping");
  reply.SetQos(kOkQos);

  const std::string message = EncodeMessage(reply, "17", kReturnFlags);

  // 57 = 10 for the length field + 47 body bytes: 6 flags, "17" and "ping" with their NULs (8),
  // two empty fields (2), the qos and its NUL (28), an empty key (1), and "0" plus NUL for the
  // empty content (2).
  ASSERT_EQ(57u, message.size());
  EXPECT_EQ(Wire("0000000057||R||1"
                 "17|"
                 "ping|"
                 "|"
                 "|" +
                 kOkQos +
                 "|"
                 "|"
                 "0|"),
            message);
  EXPECT_EQ("0000000057", message.substr(0, 10));
  EXPECT_EQ(47u, message.size() - kLengthFieldSize);
}

TEST(xbSocketTest, RequestWithoutPayloadStillCarriesOneEmptyUnit) {
  TRpcFunction request("connect");

  // With no unit list, the request's own empty qos, key and content are still written as one unit.
  const std::string message = EncodeMessage(request, "5", kInvokeFlags);

  const std::string body = Wire(
      "||I||1"
      "5|connect|||"
      "||0|");
  // The body is 22 bytes here, so the total is 32 and needs eight padding zeros; this shortcut
  // holds only while the total has two digits.
  EXPECT_EQ("00000000" + std::to_string(body.size() + 10) + body, message);
}

TEST(xbSocketTest, UnitListReplacesTheRequestsOwnUnitInListOrder) {
  TRpcFunction request("publish");
  request.SetSessionId("sess");
  request.SetKey("ignored-key");
  request.SetContent("ignored-content");
  request.SetQos("ignored-qos");
  // A non-empty unit list is written instead of the request's own key, content and qos, so the
  // "ignored-" values never appear.
  request.GetMsgUnits().emplace_back("<key oid='a'/>", "first", "<qos/>");
  request.GetMsgUnits().emplace_back("<key oid='b'/>", Wire("2nd|x"), "<qos><p/></qos>");

  const std::string message = EncodeMessage(request, "99", kInvokeFlags);

  // No separator follows the content; the length 5 of "2nd|x" counts the NUL byte, so content may
  // hold NULs.
  const std::string body = Wire(
      "||I||1"
      "99|publish|sess||"
      "<qos/>|<key oid='a'/>|5|first"
      "<qos><p/></qos>|<key oid='b'/>|5|2nd|x");
  EXPECT_EQ(body, message.substr(10));
  // The expected length field is the total size left-padded with zeros to 10 digits.
  EXPECT_EQ(std::string(10 - std::to_string(body.size() + 10).size(), '0') +
                std::to_string(body.size() + 10),
            message.substr(0, 10));
}

TEST(xbSocketTest, EncodeUnitWritesLengthWithoutLeadingZeros) {
  EXPECT_EQ(Wire("q|k|12|hello world!"), EncodeMsgUnit("q", "k", "hello world!"));
  EXPECT_EQ(Wire("||0|"), EncodeMsgUnit("", "", ""));
}

// One decode scenario: a Wire-form body and the request id, method, units, error code and error
// text the result must report.
struct DecodeCase {
  const char* name;
  std::string body;  // '|' stands for NUL
  std::string requestId;
  std::string methodName;
  TMsgUnitList units;
  int errorCode;
  std::string errorText;
};

// Lets gtest name the failing case instead of dumping its bytes.
void PrintTo(const DecodeCase& c, std::ostream* os) {
  *os << c.name;
}

class xbSocketDecodeTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(xbSocketDecodeTest, DecodesFieldsUnitsAndErrors) {
  const DecodeCase& c = GetParam();
  const std::shared_ptr<IRpcResult> result = DecodeMessage(Wire(c.body));
  EXPECT_EQ(c.requestId, result->GetRequestId());
  EXPECT_EQ(c.methodName, result->GetMethodName());
  EXPECT_EQ(c.units, result->GetMsgUnits());
  EXPECT_EQ(c.errorCode, result->GetErrorCode());
  EXPECT_EQ(c.errorText, result->GetErrorText());
  // The table sets a non-zero code only for complete "E" bodies: 1 for one unit or none, 2 for two
  // units, with the text taken from the last unit's key or a fixed message when there is none.
  EXPECT_EQ(c.errorCode != 0, result->IsError());
}

// The session id field ("sess") is read past but never stored.
INSTANTIATE_TEST_SUITE_P(
    Cases, xbSocketDecodeTest,
    ::testing::Values(DecodeCase{"EndsAfterReservedField",
                                 "||R||1"
                                 "17|get|sess||",
                                 "17",
                                 "get",
                                 {},
                                 0,
                                 ""},
                      DecodeCase{"OneUnit",
                                 "||R||1"
                                 "3|get|sess||q|k|3|abc",
                                 "3",
                                 "get",
                                 {TMsgUnit("k", "abc", "q")},
                                 0,
                                 ""},
                      DecodeCase{"ContentWithNulBytes",
                                 "||R||1"
                                 "3|get|||q|k|5|a|b|c",
                                 "3",
                                 "get",
                                 {TMsgUnit("k", Wire("a|b|c"), "q")},
                                 0,
                                 ""},
                      DecodeCase{"TwoUnitsInWireOrder",
                                 "||R||1"
                                 "4|get|||q1|k1|1|xq2|k2|0|",
                                 "4",
                                 "get",
                                 {TMsgUnit("k1", "x", "q1"), TMsgUnit("k2", "", "q2")},
                                 0,
                                 ""},
                      DecodeCase{"ExceptionWithOneUnit",
                                 "||E||1"
                                 "8|get|||<qos/>|No such topic|0|",
                                 "8",
                                 "get",
                                 {TMsgUnit("No such topic", "", "<qos/>")},
                                 1,
                                 "No such topic"},
                      DecodeCase{"ExceptionWithTwoUnitsTakesTheSecondKey",
                                 "||E||1"
                                 "8|get||||first|0||second|0|",
                                 "8",
                                 "get",
                                 {TMsgUnit("first", "", ""), TMsgUnit("second", "", "")},
                                 2,
                                 "second"},
                      // Code 0 would report the server's failure as success.
                      DecodeCase{"ExceptionWithoutUnitsIsStillAnError",
                                 "||E||1"
                                 "8|get|||",
                                 "8",
                                 "get",
                                 {},
                                 1,
                                 "Server exception without message"},
                      DecodeCase{"ContentLengthBeyondTheRestTakesTheRest",
                                 "||R||1"
                                 "1|m|||q|k|50|short",
                                 "1",
                                 "m",
                                 {TMsgUnit("k", "short", "q")},
                                 0,
                                 ""},
                      DecodeCase{"NegativeContentLengthConsumesNothing",
                                 "||R||1"
                                 "1|m|||q|k|-4|",
                                 "1",
                                 "m",
                                 {TMsgUnit("k", "", "q")},
                                 0,
                                 ""},
                      DecodeCase{"ShorterThanFlagsHasNoTypeAndNoUnits", "||E", "", "", {}, 0, ""},
                      DecodeCase{"FieldWithoutNulReadsEmpty",
                                 "||R||1"
                                 "17|",
                                 "17",
                                 "",
                                 {},
                                 0,
                                 ""}),
    [](const ::testing::TestParamInfo<DecodeCase>& tested) { return tested.param.name; });

TEST(xbSocketTest, NonNumericContentLengthRaisesAConversionError) {
  // A content length of "x1" cannot be parsed and raises EConvertError instead of being read as
  // zero.
  EXPECT_THROW(DecodeMessage(Wire("||R||1"
                                  "1|m|||q|k|x1|abc")),
               EConvertError);
  // A unit cut off after an unterminated qos field also raises EConvertError, while an
  // unterminated header field reads as empty.
  EXPECT_THROW(DecodeMessage(Wire("||R||1"
                                  "1|m|||trailing-without-nul")),
               EConvertError);
}

TEST(xbSocketTest, EncodedMessageDecodesBackWithoutItsLengthField) {
  TRpcFunction request("publish");
  request.SetSessionId("sess-1");
  request.GetMsgUnits().emplace_back("<key oid='t'/>", Wire("binary|\xff"), "<qos/>");

  const std::string message = EncodeMessage(request, "1234", kInvokeFlags);
  // DecodeMessage expects the body only, so the length field is cut off first.
  const std::shared_ptr<IRpcResult> result = DecodeMessage(message.substr(kLengthFieldSize));

  EXPECT_EQ(std::string(kInvokeFlags), result->GetFlags());
  EXPECT_EQ(kTypeInvoke, MessageType(result->GetFlags()));
  EXPECT_EQ("1234", result->GetRequestId());
  EXPECT_EQ("publish", result->GetMethodName());
  // Content holding a NUL and a 0xFF byte comes back byte for byte, since its length is carried
  // explicitly.
  EXPECT_EQ(request.GetMsgUnits(), result->GetMsgUnits());
}

}  // namespace
}  // namespace velquon::xb
