/*
 * These tests cover the messaging value types without any connection. They check the header
 * defaults shared by the plain, text, bytes and object messages, and which interface each message
 * kind answers through Supports<>. They also check the object message's paired content and object,
 * destination kinds and enumeration wire values, the case-insensitive ordered TPrimitiveMap with
 * its lenient typed reads, and the format of consumer IDs. The factories pass an empty weak
 * connection, so any call that needs a connection must raise an error.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "messaging/QXJMSMessage.h"
#include "messaging/QXJMSObjectMessage.h"
#include "messaging/QXJMSTypes.h"

namespace velquon::messaging {
namespace {

using TMessageFactory = std::function<TMessageRef()>;

// Each factory builds one message kind with an expired connection reference and returns it as the
// common TMessageRef.
TMessageRef NewPlain() {
  return std::make_shared<TQXJMSMessage>(std::weak_ptr<TQXJMSConnection>());
}
TMessageRef NewText() {
  return std::make_shared<TQXJMSTextMessage>(std::weak_ptr<TQXJMSConnection>());
}
TMessageRef NewBytes() {
  return std::make_shared<TQXJMSBytesMessage>(std::weak_ptr<TQXJMSConnection>());
}
TMessageRef NewObject() {
  return std::make_shared<TQXJMSObjectMessage>(std::weak_ptr<TQXJMSConnection>());
}

// All four kinds share the same defaults: priority 4, non-persistent delivery, zero times, no
// destinations, empty IDs and type, and no properties.
TEST(QXMessageTest, EveryKindStartsWithTheSameHeaderDefaults) {
  const std::pair<const char*, TMessageFactory> kinds[] = {
      {"plain", NewPlain}, {"text", NewText}, {"bytes", NewBytes}, {"object", NewObject}};
  for (const auto& [name, make] : kinds) {
    SCOPED_TRACE(name);
    const auto message = make();
    EXPECT_EQ(4, message->GetJMSPriority());
    EXPECT_EQ(dmNonPersistent, message->GetJMSDeliveryMode());
    EXPECT_EQ(0.0, message->GetJMSExpiration());
    EXPECT_EQ(0.0, message->GetJMSTimestamp());
    EXPECT_EQ(nullptr, message->GetJMSDestination());
    EXPECT_EQ(nullptr, message->GetJMSReplyTo());
    EXPECT_FALSE(message->GetJMSRedelivered());
    EXPECT_EQ("", message->GetJMSMessageID());
    EXPECT_EQ("", message->GetJMSCorrelationID());
    EXPECT_EQ("", message->GetJMSType());
    EXPECT_EQ(0, message->GetProperties()->Count());
  }
}

// Only values above 9 are refused, and a refused value leaves the priority unchanged. There is no
// lower bound, so -1 is stored.
TEST(QXMessageTest, PriorityAboveNineIsRefusedAndNegativeAccepted) {
  const auto message = NewText();
  try {
    message->SetJMSPriority(10);
    FAIL() << "no exception";
  } catch (const platform::Exception& error) {
    EXPECT_EQ("JMS_MAX_PRIORITY", error.Message());
  }
  EXPECT_EQ(4, message->GetJMSPriority());
  message->SetJMSPriority(-1);
  EXPECT_EQ(-1, message->GetJMSPriority());
  message->SetJMSPriority(9);
  EXPECT_EQ(9, message->GetJMSPriority());
}

// Supports<> returns non-null only for the interface a kind declares. A plain message answers none
// of the three.
TEST(QXMessageTest, EachKindAnswersOnlyForTheInterfaceItDeclares) {
  struct Case {
    const char* name;
    TMessageFactory make;
    bool text, bytes, object;
  };
  const Case cases[] = {{"plain", NewPlain, false, false, false},
                        {"text", NewText, true, false, false},
                        {"bytes", NewBytes, false, true, false},
                        {"object", NewObject, false, false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto message = c.make();
    EXPECT_EQ(c.text, Supports<ITextMessage>(message) != nullptr);
    EXPECT_EQ(c.bytes, Supports<IBytesMessage>(message) != nullptr);
    EXPECT_EQ(c.object, Supports<IObjectMessage>(message) != nullptr);
  }
}

// The object message keeps the body text and the object side by side, and setting one does not
// change the other.
TEST(QXMessageTest, ObjectMessageKeepsContentAndObject) {
  const auto message = Supports<IObjectMessage>(NewObject());
  ASSERT_NE(nullptr, message);
  message->SetContent("{\"a\":1}");
  auto object = std::make_shared<TObject>();
  message->SetObject(object);
  EXPECT_EQ("{\"a\":1}", message->GetContent());
  EXPECT_EQ(object, message->GetObject());
}

// With no live connection, Acknowledge raises "Connection is closed" even though the message has
// an ID.
TEST(QXMessageTest, AcknowledgeWithoutConnectionRaisesInsteadOfCrashing) {
  const auto message = NewText();
  message->SetJMSMessageID("ID:1");
  try {
    message->Acknowledge();
    FAIL() << "no exception";
  } catch (const platform::Exception& error) {
    EXPECT_EQ("Connection is closed", error.Message());
  }
}

// TQXQueue and TQXTopic report their fixed kind, whatever SetDestinationType stored.
TEST(QXDestinationTest, QueueAndTopicAnswerTheirKindWhateverIsStored) {
  TQXQueue queue("orders");
  TQXTopic topic("news");
  queue.SetDestinationType(dtTopic);
  topic.SetDestinationType(dtQueue);
  EXPECT_EQ(dtQueue, queue.GetDestinationType());
  EXPECT_EQ(dtTopic, topic.GetDestinationType());
  EXPECT_EQ("orders", queue.GetQueueName());
  EXPECT_EQ("news", topic.GetTopicName());
}

// These numbers are compared as wire values, and the acknowledgement mode must fit in one byte.
TEST(QXDestinationTest, EnumerationValuesAreTheWireValues) {
  EXPECT_EQ(2, static_cast<int>(dtQueue));
  EXPECT_EQ(0, static_cast<int>(dtTopic));
  EXPECT_EQ(3, static_cast<int>(amAutoAcknowledge));
  EXPECT_EQ(1, static_cast<int>(amTransactional));
  EXPECT_EQ(1u, sizeof(TAcknowledgementMode));
}

// Names match regardless of letter case. Storing an empty string deletes the entry, and reading a
// missing name gives an empty string.
TEST(TPrimitiveMapTest, NamesIgnoreLetterCaseAndEmptyValueRemoves) {
  TPrimitiveMap map;
  map.SetString("Color", "red");
  map.SetString("size", "9");
  EXPECT_EQ("red", map.GetString("COLOR"));
  EXPECT_TRUE(map.ItemExists("color"));
  map.SetString("color", "");
  EXPECT_EQ(1, map.Count());
  EXPECT_FALSE(map.ItemExists("Color"));
  EXPECT_EQ("", map.GetString("absent"));
}

// Replacing a value keeps its slot, and removing one moves later entries forward. After Clear,
// index 0 is out of range and raises an error.
TEST(TPrimitiveMapTest, ReplacingKeepsThePosition) {
  TPrimitiveMap map;
  map.SetString("b", "1");
  map.SetString("a", "2");
  EXPECT_EQ("b", map.GetName(0));
  map.SetString("b", "3");
  EXPECT_EQ("b", map.GetName(0));
  EXPECT_EQ("3", map.GetString("b"));
  EXPECT_EQ("a", map.GetName(1));
  map.Remove("b");
  EXPECT_EQ("a", map.GetName(0));
  map.Clear();
  EXPECT_EQ(0, map.Count());
  EXPECT_THROW(map.GetName(0), platform::Exception);
}

// Only the first "=" separates name from value, so later ones stay in the value.
TEST(TPrimitiveMapTest, ValuesMayHoldEqualsSigns) {
  TPrimitiveMap map;
  map.SetString("selector", "a=b");
  EXPECT_EQ("a=b", map.GetString("selector"));
}

// Typed reads return a default instead of raising. Booleans are stored as text.
TEST(TPrimitiveMapTest, TypedReadsNeverFail) {
  TPrimitiveMap map;
  map.SetBoolean("flag", false);
  EXPECT_EQ("false", map.GetString("flag"));
  map.SetString("upper", "TRUE");
  // The upper-case "TRUE" reads as false, so the comparison with the stored text is
  // case-sensitive.
  EXPECT_FALSE(map.GetBoolean("upper"));
  map.SetBoolean("on", true);
  EXPECT_TRUE(map.GetBoolean("on"));
  EXPECT_FALSE(map.GetBoolean("absent"));

  map.SetInt("n", 300);
  // GetByte keeps only the low byte, so 300 - 256 gives 44.
  EXPECT_EQ(44, map.GetByte("n"));
  EXPECT_EQ(300, map.GetInt("n"));
  map.SetInt("neg", -7);
  EXPECT_EQ(-7, map.GetInt("neg"));
  map.SetString("word", "abc");
  EXPECT_EQ(0, map.GetInt("word"));
  map.SetString("huge", "99999999999");
  // A number outside the int range reads as 0 rather than being cut down.
  EXPECT_EQ(0, map.GetInt("huge"));
  EXPECT_EQ(0, map.GetInt("absent"));
  map.SetByte("b", 255);
  EXPECT_EQ("255", map.GetString("b"));

  map.SetChar("c", 'x');
  EXPECT_EQ('x', map.GetChar("c"));
  EXPECT_EQ("x", map.GetString("c"));
  EXPECT_EQ('\0', map.GetChar("absent"));
}

// Wide strings are converted to UTF-8 on write and back on read. The raw string read shows the
// encoded bytes, and an empty wide value removes the entry like an empty string.
TEST(TPrimitiveMapTest, WideStringsAreStoredAsUtf8) {
  TPrimitiveMap map;
  const std::u16string value = u"gr\u00FC\u00DF \u20AC";
  map.SetWideString("w", value);
  EXPECT_EQ(value, map.GetWideString("w"));
  EXPECT_EQ("gr\xC3\xBC\xC3\x9F \xE2\x82\xAC", map.GetString("w"));
  map.SetWideString("w", u"");
  EXPECT_FALSE(map.ItemExists("w"));
}

// Each new ID is a fresh GUID in braces with upper-case hex digits, 38 characters in total.
TEST(TQXConsumerIDTest, IdsAreBracedUpperCaseGuidsAndDiffer) {
  const TQXConsumerID first;
  const TQXConsumerID second;
  ASSERT_EQ(38u, first.GetValue().size());
  EXPECT_EQ('{', first.GetValue().front());
  EXPECT_EQ('}', first.GetValue().back());
  EXPECT_EQ(std::string::npos, first.GetValue().find_first_of("abcdef"));
  EXPECT_NE(first.GetValue(), second.GetValue());
}

}  // namespace
}  // namespace velquon::messaging
