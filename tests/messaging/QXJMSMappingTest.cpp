/*
 * Checks the conversion between JMS messages and STOMP frames. MapMessageToFrame turns a message's
 * header fields and properties into ordered frame headers and a body. MapFrameToMessage fills a
 * message's fields and properties from a received frame. GetDestinationName and the
 * epoch-millisecond helpers supply the paths and times both directions use.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "messaging/QXJMSClient.h"
#include "messaging/QXJMSMessage.h"
#include "messaging/QXJMSObjectMessage.h"
#include "messaging/QXJMSTypes.h"
#include "platform/DateTime.h"
#include "stompframe/QXStompFrame.h"

namespace velquon::messaging {
namespace {

using stomp::TStompHeaders;

// Date-time values count days, so one second is 1.0 / 86400.0; DateTimeToEpochMillis reads its
// argument as local time, so the tests pass this UTC value through UtcToLocal first.
constexpr TDateTime kYear2000Utc = 36526.0;  // 2000-01-01 00:00 as a date-time
// Epoch milliseconds of the same instant; EpochMillisConversions ties the two constants together.
constexpr std::int64_t kYear2000Millis = 946684800000;

// Builds a message tied to no connection; mapping never sends, so the empty weak pointer is
// enough.
template <class T>
std::shared_ptr<T> New() {
  return std::make_shared<T>(std::weak_ptr<TQXJMSConnection>());
}

// Maps into a fresh frame so no header from earlier work leaks in; the header list keeps the order
// the mapping wrote it in, and the body is copied only when asked for.
TStompHeaders MappedHeaders(const IMessage& message, std::string* body = nullptr) {
  stomp::TQXStompFrame frame;
  MapMessageToFrame(message, frame);
  if (body != nullptr) *body = frame.GetBody();
  return frame.GetHeaders();
}

// Persistent delivery becomes persistent:true ahead of the user properties; a priority never set
// adds no header.
TEST(QXJMSMappingTest, TextMessageMapsHeadersInOrder) {
  const auto message = New<TQXJMSTextMessage>();
  message->SetText(u"hello");
  message->SetJMSDeliveryMode(dmPersistent);
  message->GetProperties()->SetString("color", "red");
  std::string body;
  const TStompHeaders expected = {{"persistent", "true"}, {"color", "red"}};
  EXPECT_EQ(expected, MappedHeaders(*message, &body));
  EXPECT_EQ("hello", body);
}

// Fixes the full order: correlation-id, expires, persistent, priority, reply-to, type,
// transaction, then properties. Message ID, timestamp and redelivered are set yet yield no header,
// an explicit priority 0 is still written, and the expiration becomes 946684800000.
TEST(QXJMSMappingTest, EveryHeaderFieldInItsPlace) {
  const auto message = New<TQXJMSTextMessage>();
  message->SetJMSCorrelationID("c1");
  message->SetJMSExpiration(platform::UtcToLocal(kYear2000Utc));
  message->SetJMSDeliveryMode(dmPersistent);
  message->SetJMSPriority(0);
  message->SetJMSReplyTo(std::make_shared<TQXQueue>("replies"));
  message->SetJMSType("kind");
  message->SetTransactionID("{TX}");
  message->SetJMSMessageID("ID:never-sent");
  message->SetJMSTimestamp(12345.0);
  message->SetJMSRedelivered(true);
  message->GetProperties()->SetString("p", "v");
  const TStompHeaders expected = {
      {"correlation-id", "c1"},       {"expires", std::to_string(kYear2000Millis)},
      {"persistent", "true"},         {"priority", "0"},
      {"reply-to", "/queue/replies"}, {"type", "kind"},
      {"transaction", "{TX}"},        {"p", "v"}};
  EXPECT_EQ(expected, MappedHeaders(*message));
}

// With nothing set the header list is empty, and the UTF-16 text reaches the body as UTF-8, two
// bytes per accented letter.
TEST(QXJMSMappingTest, DefaultPriorityAndUtf8Body) {
  const auto message = New<TQXJMSTextMessage>();
  message->SetText(u"gr\u00FC\u00DF");
  std::string body;
  EXPECT_EQ(TStompHeaders{}, MappedHeaders(*message, &body));
  EXPECT_EQ("gr\xC3\xBC\xC3\x9F", body);
}

// The transformation:jms-json marker is written after the properties.
TEST(QXJMSMappingTest, ObjectMessageIsMarkedForJsonAfterItsProperties) {
  const auto message = New<TQXJMSObjectMessage>();
  message->SetContent("{\"a\":1}");
  message->GetProperties()->SetString("p", "v");
  std::string body;
  const TStompHeaders expected = {{"p", "v"}, {"transformation", "jms-json"}};
  EXPECT_EQ(expected, MappedHeaders(*message, &body));
  EXPECT_EQ("{\"a\":1}", body);
}

// The content holds a NUL and a 0xFF byte, so any copy that stopped at NUL or decoded the bytes as
// text would differ.
TEST(QXJMSMappingTest, BytesBodyIsTakenByteForByte) {
  const auto message = New<TQXJMSBytesMessage>();
  const std::string content("a\0\xFF", 3);
  message->SetContent(content);
  std::string body;
  MappedHeaders(*message, &body);
  EXPECT_EQ(content, body);
}

// A base message of no concrete kind has no body mapping and is refused.
TEST(QXJMSMappingTest, PlainMessageIsRefused) {
  const auto message = New<TQXJMSMessage>();
  try {
    MappedHeaders(*message);
    FAIL() << "no exception";
  } catch (const platform::Exception& error) {
    EXPECT_EQ("Unsupported JMS Message Type", error.Message());
  }
}

// Any name starting with activemq., and the exact names destination, transformation and reply-to,
// make the mapping throw EQXReservedProperty naming the property.
TEST(QXJMSMappingTest, ReservedPropertyNamesAreRefused) {
  for (const char* name : {"activemq.test", "destination", "transformation", "reply-to"}) {
    SCOPED_TRACE(name);
    const auto message = New<TQXJMSTextMessage>();
    message->GetProperties()->SetString(name, "x");
    try {
      MappedHeaders(*message);
      FAIL() << "no exception";
    } catch (const stomp::EQXReservedProperty& error) {
      EXPECT_EQ(std::string(name) + " is a reserved property name", error.Message());
    }
  }
}

// The reserved check is case-sensitive, so Priority and ActiveMQ.x pass; the expected list shows
// priority:7 gone and Priority=2 in its first slot.
TEST(QXJMSMappingTest, ReservedTestMindsLetterCaseSoPriorityReplacesTheHeader) {
  const auto message = New<TQXJMSTextMessage>();
  message->SetJMSPriority(7);
  message->GetProperties()->SetString("Priority", "2");
  message->GetProperties()->SetString("ActiveMQ.x", "y");
  const TStompHeaders expected = {{"Priority", "2"}, {"ActiveMQ.x", "y"}};
  EXPECT_EQ(expected, MappedHeaders(*message));
}

// Queues and topics get /queue/ or /topic/ before the name, which is taken as is, even with ? and
// =; a temporary queue and a null reference both throw.
TEST(QXJMSMappingTest, DestinationNames) {
  EXPECT_EQ("/queue/a", GetDestinationName(std::make_shared<TQXQueue>("a")));
  EXPECT_EQ("/topic/ActiveMQ.Agent",
            GetDestinationName(std::make_shared<TQXTopic>("ActiveMQ.Agent")));
  EXPECT_EQ("/queue/o?x=1", GetDestinationName(std::make_shared<TQXQueue>("o?x=1")));
  auto temporary = std::make_shared<TQXDestination>();
  temporary->SetDestinationType(dtTemporaryQueue);
  for (const TDestinationRef& bad : {TDestinationRef(temporary), TDestinationRef()}) {
    try {
      GetDestinationName(bad);
      FAIL() << "no exception";
    } catch (const platform::Exception& error) {
      EXPECT_EQ("GetDestinationName", error.Message());
    }
  }
}

// Only whole seconds survive: 1999 ms maps to the epoch date-time plus one second, and
// kYear2000Millis + 999 comes back as kYear2000Millis. 25569.0 is what 0 ms maps to.
TEST(QXJMSMappingTest, EpochMillisConversions) {
  EXPECT_EQ(kYear2000Millis, DateTimeToEpochMillis(platform::UtcToLocal(kYear2000Utc)));
  EXPECT_NEAR(platform::UtcToLocal(25569.0), EpochMillisToDateTime(0), 1e-9);
  EXPECT_NEAR(platform::UtcToLocal(25569.0 + 1.0 / 86400.0), EpochMillisToDateTime(1999), 1e-9);
  EXPECT_EQ(kYear2000Millis, DateTimeToEpochMillis(EpochMillisToDateTime(kYear2000Millis + 999)));
}

// Known headers fill the JMS fields, and every header is also copied into the properties in frame
// order, so destination is property 1. expires 1999 drops its fraction to 1000 ms; reply-to stays
// only a property, leaving JMSReplyTo null.
TEST(QXJMSMappingTest, FrameHeadersBecomeFieldsAndProperties) {
  stomp::TQXStompFrame frame;
  frame.SetCommand("MESSAGE");
  frame.SetHeader("message-id", "ID:7");
  frame.SetHeader("destination", "/queue/a");
  frame.SetHeader("subscription", "{S}");
  frame.SetHeader("correlation-id", "c9");
  frame.SetHeader("expires", "1999");
  frame.SetHeader("persistent", "true");
  frame.SetHeader("priority", "6");
  frame.SetHeader("timestamp", std::to_string(kYear2000Millis));
  frame.SetHeader("type", "t");
  frame.SetHeader("reply-to", "/queue/r");
  const auto message = New<TQXJMSTextMessage>();
  MapFrameToMessage(*message, frame);
  EXPECT_EQ("ID:7", message->GetJMSMessageID());
  EXPECT_EQ("c9", message->GetJMSCorrelationID());
  EXPECT_NEAR(EpochMillisToDateTime(1000), message->GetJMSExpiration(), 1e-9);
  EXPECT_EQ(dmPersistent, message->GetJMSDeliveryMode());
  EXPECT_EQ(6, message->GetJMSPriority());
  EXPECT_EQ(kYear2000Millis, DateTimeToEpochMillis(message->GetJMSTimestamp()));
  EXPECT_EQ("t", message->GetJMSType());
  EXPECT_EQ(nullptr, message->GetJMSReplyTo());
  const auto properties = message->GetProperties();
  ASSERT_EQ(frame.HeaderCount(), properties->Count());
  for (const auto& header : frame.GetHeaders()) {
    EXPECT_EQ(header.Value, properties->GetString(header.Name));
  }
  EXPECT_EQ("destination", properties->GetName(1));
}

// Parsing is strict: TRUE is not true, so delivery stays non-persistent, and a non-numeric
// priority falls back to 4. Missing expires and timestamp yield the date-time of 0 ms.
TEST(QXJMSMappingTest, MissingHeadersGiveDefaultsAndEpochInstants) {
  stomp::TQXStompFrame frame;
  frame.SetHeader("persistent", "TRUE");
  frame.SetHeader("priority", "high");
  const auto message = New<TQXJMSTextMessage>();
  MapFrameToMessage(*message, frame);
  EXPECT_EQ(dmNonPersistent, message->GetJMSDeliveryMode());
  EXPECT_EQ(4, message->GetJMSPriority());
  EXPECT_NEAR(platform::UtcToLocal(25569.0), message->GetJMSExpiration(), 1e-9);
  EXPECT_NEAR(platform::UtcToLocal(25569.0), message->GetJMSTimestamp(), 1e-9);
}

// A received priority above 9 throws JMS_MAX_PRIORITY.
TEST(QXJMSMappingTest, ReceivedPriorityAboveNineIsRefused) {
  stomp::TQXStompFrame frame;
  frame.SetHeader("priority", "12");
  const auto message = New<TQXJMSTextMessage>();
  try {
    MapFrameToMessage(*message, frame);
    FAIL() << "no exception";
  } catch (const platform::Exception& error) {
    EXPECT_EQ("JMS_MAX_PRIORITY", error.Message());
  }
}

}  // namespace
}  // namespace velquon::messaging
