#pragma once

// TJSONObject, TQXMessageTransformerJSON: object messages carried as JSON text.

#include <memory>

#include <nlohmann/json.hpp>

#include "messaging/QXAMQInterfaces.h"

namespace velquon::messaging {

// The object that the JSON transformer puts into received object messages and reads from
// outgoing ones. Only a JSON object (not an array or scalar) counts as one.
class TJSONObject : public TObject {
 public:
  explicit TJSONObject(nlohmann::json value) : Value(std::move(value)) {}
  nlohmann::json Value;
};

// Carries object messages as JSON text: outgoing, the JSON object becomes the body text;
// incoming, the body text is parsed back. Stateless and thread-safe.
class TQXMessageTransformerJSON : public IMessageTransformer {
 public:
  TMessageRef ConsumerTransform(ISession* session, IMessageConsumer* consumer,
                                const TMessageRef& message) override;
  TMessageRef ProducerTransform(ISession* session, IMessageProducer* producer,
                                const TMessageRef& message) override;
};

}  // namespace velquon::messaging
