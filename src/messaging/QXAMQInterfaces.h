#pragma once

// IMessageTransformer, TMessageTransformerRef: the message transformer hook.

#include <memory>

#include "messaging/QXJMSInterfaces.h"

namespace velquon::messaging {

// Rewrites messages on their way out of a producer and into the application from a consumer.
// Called on the thread that sends or delivers the message. A null result leaves the message
// unchanged; a message result replaces it for the rest of the send or delivery.
class IMessageTransformer {
 public:
  virtual ~IMessageTransformer() = default;
  virtual TMessageRef ConsumerTransform(ISession* session, IMessageConsumer* consumer,
                                        const TMessageRef& message) = 0;
  virtual TMessageRef ProducerTransform(ISession* session, IMessageProducer* producer,
                                        const TMessageRef& message) = 0;
};

using TMessageTransformerRef = std::shared_ptr<IMessageTransformer>;

}  // namespace velquon::messaging
