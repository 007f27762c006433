#include "messaging/QXMessageTransformerJSON.h"

namespace velquon::messaging {

TMessageRef TQXMessageTransformerJSON::ConsumerTransform(ISession*, IMessageConsumer*,
                                                         const TMessageRef& message) {
  const auto objectMessage = Supports<IObjectMessage>(message);
  if (!objectMessage) return nullptr;
  // Bad data never raises: text that is not a JSON object leaves the message without object.
  auto parsed = nlohmann::json::parse(objectMessage->GetContent(), nullptr, false);
  if (parsed.is_object()) {
    objectMessage->SetObject(std::make_shared<TJSONObject>(std::move(parsed)));
  } else {
    objectMessage->SetObject(nullptr);
  }
  return message;
}

TMessageRef TQXMessageTransformerJSON::ProducerTransform(ISession*, IMessageProducer*,
                                                         const TMessageRef& message) {
  const auto objectMessage = Supports<IObjectMessage>(message);
  if (!objectMessage) return nullptr;
  const auto json = std::dynamic_pointer_cast<TJSONObject>(objectMessage->GetObject());
  // Invalid UTF-8 in a member becomes U+FFFD rather than an exception.
  objectMessage->SetContent(
      json && json->Value.is_object()
          ? json->Value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
          : std::string());
  return message;
}

}  // namespace velquon::messaging
