#include "xmlblaster/xbSocket.h"

#include <gtest/gtest.h>

#include <string>

namespace velquon::xb {
namespace {

using namespace std::string_literals;

const std::string kOkQos = "<qos><state id='OK'/></qos>";

TEST(xbSocketTest, PingReplyMatchesTheWorkedExampleByteForByte) {
  TRpcFunction reply("ping");
  reply.SetQos(kOkQos);

  const std::string message = EncodeMessage(reply, "17", kReturnFlags);

  const std::string expected = "0000000057"s + "\0\0R\0\0" "1"s + "17\0"s + "ping\0"s + "\0"s +
                               "\0"s + kOkQos + "\0"s + "\0"s + "0\0"s;
  ASSERT_EQ(57u, message.size());
  EXPECT_EQ(expected, message);
  EXPECT_EQ("0000000057", message.substr(0, 10));
  EXPECT_EQ(47u, message.size() - kLengthFieldSize);
}

TEST(xbSocketTest, RequestWithoutPayloadStillCarriesOneEmptyUnit) {
  TRpcFunction request("connect");

  const std::string message = EncodeMessage(request, "5", kInvokeFlags);

  const std::string body = "\0\0I\0\0" "1"s + "5\0"s + "connect\0"s + "\0"s + "\0"s + "\0\0" "0\0"s;
  EXPECT_EQ("00000000" + std::to_string(body.size() + 10) + body, message);
}

TEST(xbSocketTest, UnitListReplacesTheRequestsOwnUnitInListOrder) {
  TRpcFunction request("publish");
  request.SetSessionId("sess");
  request.SetKey("ignored-key");
  request.SetContent("ignored-content");
  request.SetQos("ignored-qos");
  request.GetMsgUnits().emplace_back("<key oid='a'/>", "first", "<qos/>");
  request.GetMsgUnits().emplace_back("<key oid='b'/>", "2nd\0x"s, "<qos><p/></qos>");

  const std::string message = EncodeMessage(request, "99", kInvokeFlags);

  const std::string units = "<qos/>\0<key oid='a'/>\0" "5\0first"s +
                            "<qos><p/></qos>\0<key oid='b'/>\0" "5\0" "2nd\0x"s;
  const std::string body = "\0\0I\0\0" "1"s + "99\0publish\0sess\0\0"s + units;
  EXPECT_EQ(body, message.substr(10));
  EXPECT_EQ(std::to_string(body.size() + 10), message.substr(10 - 3, 3));
  EXPECT_EQ(std::string::npos, message.find("ignored"));
}

TEST(xbSocketTest, EncodeUnitWritesLengthWithoutLeadingZeros) {
  EXPECT_EQ("q\0k\0" "12\0" "hello world!"s, EncodeMsgUnit("q", "k", "hello world!"));
  EXPECT_EQ("\0\0" "0\0"s, EncodeMsgUnit("", "", ""));
}

struct DecodeCase {
  const char* name;
  std::string body;
  std::string requestId;
  std::string methodName;
  TMsgUnitList units;
  int errorCode;
  std::string errorText;
};

void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

const std::string kReturn = "\0\0R\0\0" "1"s;
const std::string kException = "\0\0E\0\0" "1"s;

class xbSocketDecodeTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(xbSocketDecodeTest, DecodesFieldsUnitsAndErrors) {
  const DecodeCase& c = GetParam();
  const std::shared_ptr<IRpcResult> result = DecodeMessage(c.body);
  EXPECT_EQ(c.requestId, result->GetRequestId());
  EXPECT_EQ(c.methodName, result->GetMethodName());
  EXPECT_EQ(c.units, result->GetMsgUnits());
  EXPECT_EQ(c.errorCode, result->GetErrorCode());
  EXPECT_EQ(c.errorText, result->GetErrorText());
  EXPECT_EQ(c.errorCode != 0, result->IsError());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, xbSocketDecodeTest,
    ::testing::Values(
        DecodeCase{"EndsAfterReservedField", kReturn + "17\0get\0sess\0\0"s, "17", "get", {}, 0,
                   ""},
        DecodeCase{"OneUnit", kReturn + "3\0get\0sess\0\0q\0k\0" "3\0abc"s, "3", "get",
                   {TMsgUnit("k", "abc", "q")}, 0, ""},
        DecodeCase{"ContentWithNulBytes", kReturn + "3\0get\0\0\0q\0k\0" "5\0a\0b\0c"s, "3",
                   "get", {TMsgUnit("k", "a\0b\0c"s, "q")}, 0, ""},
        DecodeCase{"TwoUnitsInWireOrder",
                   kReturn + "4\0get\0\0\0q1\0k1\0" "1\0xq2\0k2\0" "0\0"s, "4", "get",
                   {TMsgUnit("k1", "x", "q1"), TMsgUnit("k2", "", "q2")}, 0, ""},
        DecodeCase{"ExceptionWithOneUnit",
                   kException + "8\0get\0\0\0<qos/>\0No such topic\0" "0\0"s, "8", "get",
                   {TMsgUnit("No such topic", "", "<qos/>")}, 1, "No such topic"},
        DecodeCase{"ExceptionWithTwoUnitsTakesTheSecondKey",
                   kException + "8\0get\0\0\0\0first\0" "0\0\0second\0" "0\0"s, "8", "get",
                   {TMsgUnit("first", "", ""), TMsgUnit("second", "", "")}, 2, "second"},
        // Code 0 would report the server's failure as success.
        DecodeCase{"ExceptionWithoutUnitsIsStillAnError", kException + "8\0get\0\0\0"s, "8",
                   "get", {}, 1, "Server exception without message"},
        DecodeCase{"ContentLengthBeyondTheRestTakesTheRest",
                   kReturn + "1\0m\0\0\0q\0k\0" "50\0short"s, "1", "m",
                   {TMsgUnit("k", "short", "q")}, 0, ""},
        DecodeCase{"NegativeContentLengthConsumesNothing",
                   kReturn + "1\0m\0\0\0q\0k\0-4\0"s, "1", "m", {TMsgUnit("k", "", "q")}, 0, ""},
        DecodeCase{"ShorterThanFlagsHasNoTypeAndNoUnits", "\0\0E"s, "", "", {}, 0, ""},
        DecodeCase{"FieldWithoutNulReadsEmpty", kReturn + "17\0"s, "17", "", {}, 0, ""}),
    [](const ::testing::TestParamInfo<DecodeCase>& tested) { return tested.param.name; });

TEST(xbSocketTest, NonNumericContentLengthRaisesAConversionError) {
  EXPECT_THROW(DecodeMessage(kReturn + "1\0m\0\0\0q\0k\0x1\0abc"s), EConvertError);
  EXPECT_THROW(DecodeMessage(kReturn + "1\0m\0\0\0trailing-without-nul"s), EConvertError);
}

TEST(xbSocketTest, EncodedMessageDecodesBackWithoutItsLengthField) {
  TRpcFunction request("publish");
  request.SetSessionId("sess-1");
  request.GetMsgUnits().emplace_back("<key oid='t'/>", "binary\0\xff"s, "<qos/>");

  const std::string message = EncodeMessage(request, "1234", kInvokeFlags);
  const std::shared_ptr<IRpcResult> result = DecodeMessage(message.substr(kLengthFieldSize));

  EXPECT_EQ(std::string(kInvokeFlags), result->GetFlags());
  EXPECT_EQ(kTypeInvoke, MessageType(result->GetFlags()));
  EXPECT_EQ("1234", result->GetRequestId());
  EXPECT_EQ("publish", result->GetMethodName());
  EXPECT_EQ(request.GetMsgUnits(), result->GetMsgUnits());
}

}  // namespace
}  // namespace velquon::xb
