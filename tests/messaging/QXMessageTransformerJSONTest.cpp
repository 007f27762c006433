/*
 * These tests cover the JSON message transformer on its own, with no session or producer, which is
 * why they pass null for both. On receive it parses an object message's body into a TJSONObject.
 * On send it writes the message's TJSONObject back as body text. Both directions return the same
 * message they were given. For any kind other than an object message, both directions return null
 * and change nothing.
 */
#include <gtest/gtest.h>

#include <memory>

#include "messaging/QXJMSMessage.h"
#include "messaging/QXJMSObjectMessage.h"
#include "messaging/QXMessageTransformerJSON.h"

namespace velquon::messaging {
namespace {

std::shared_ptr<TQXJMSObjectMessage> NewObjectMessage() {
  return std::make_shared<TQXJMSObjectMessage>(std::weak_ptr<TQXJMSConnection>());
}

// The parsed object is attached to the message, and the original body text is kept.
TEST(QXMessageTransformerJSONTest, ReceivedJsonObjectBecomesTheMessagesObject) {
  TQXMessageTransformerJSON transformer;
  const auto message = NewObjectMessage();
  message->SetContent("{\"a\":1}");
  const auto result = transformer.ConsumerTransform(nullptr, nullptr, message);
  EXPECT_EQ(message, result);
  const auto json = std::dynamic_pointer_cast<TJSONObject>(message->GetObject());
  ASSERT_NE(nullptr, json);
  EXPECT_EQ(1, json->Value.at("a").get<int>());
  EXPECT_EQ("{\"a\":1}", message->GetContent());
}

// Bodies that are empty, malformed, an array or a scalar all clear any previously set object to
// null, and the message itself is still returned.
TEST(QXMessageTransformerJSONTest, BodyThatIsNoJsonObjectGivesNoObject) {
  TQXMessageTransformerJSON transformer;
  for (const char* body : {"", "not json", "{\"a\":", "[1,2]", "5"}) {
    SCOPED_TRACE(body);
    const auto message = NewObjectMessage();
    message->SetObject(std::make_shared<TObject>());
    message->SetContent(body);
    EXPECT_EQ(message, transformer.ConsumerTransform(nullptr, nullptr, message));
    EXPECT_EQ(nullptr, message->GetObject());
  }
}

TEST(QXMessageTransformerJSONTest, OutgoingObjectBecomesItsJsonText) {
  TQXMessageTransformerJSON transformer;
  const auto message = NewObjectMessage();
  message->SetObject(std::make_shared<TJSONObject>(nlohmann::json{{"a", 1}, {"b", "x"}}));
  EXPECT_EQ(message, transformer.ProducerTransform(nullptr, nullptr, message));
  // The body is compared after parsing, so key order and spacing in the serialized text do not
  // matter.
  EXPECT_EQ(nlohmann::json::parse(message->GetContent()), (nlohmann::json{{"a", 1}, {"b", "x"}}));
}

// A null object, a plain TObject, or a JSON value that is not an object all replace the old body
// with an empty one.
TEST(QXMessageTransformerJSONTest, MissingOrForeignObjectGivesAnEmptyBody) {
  TQXMessageTransformerJSON transformer;
  const TObjectRef objects[] = {nullptr, std::make_shared<TObject>(),
                                std::make_shared<TJSONObject>(nlohmann::json::array({1}))};
  for (const auto& object : objects) {
    const auto message = NewObjectMessage();
    message->SetContent("old");
    message->SetObject(object);
    transformer.ProducerTransform(nullptr, nullptr, message);
    EXPECT_EQ("", message->GetContent());
  }
}

// Text and bytes messages get null from both directions, and their bodies stay unchanged even
// though they hold valid JSON.
TEST(QXMessageTransformerJSONTest, OtherKindsPassUntouched) {
  TQXMessageTransformerJSON transformer;
  const auto text = std::make_shared<TQXJMSTextMessage>(std::weak_ptr<TQXJMSConnection>());
  text->SetText(u"{\"a\":1}");
  const auto bytes = std::make_shared<TQXJMSBytesMessage>(std::weak_ptr<TQXJMSConnection>());
  bytes->SetContent("{\"a\":1}");
  for (const TMessageRef& message : {TMessageRef(text), TMessageRef(bytes)}) {
    EXPECT_EQ(nullptr, transformer.ConsumerTransform(nullptr, nullptr, message));
    EXPECT_EQ(nullptr, transformer.ProducerTransform(nullptr, nullptr, message));
  }
  EXPECT_EQ(u"{\"a\":1}", text->GetText());
  EXPECT_EQ("{\"a\":1}", bytes->GetContent());
}

}  // namespace
}  // namespace velquon::messaging
