#pragma once

// The messaging interfaces: TJMSDeliveryMode, TDestinationType, TAcknowledgementMode,
// IllegalStateException, UnsupportedOperationException, IDestination, IJMSQueue, IJMSTopic,
// IPrimitiveMap, TObject, IMessage, ITextMessage, IBytesMessage, IObjectMessage, IMessageListener,
// IStartable, IStoppable, IMessageProducer, IMessageConsumer, IConsumerIdentity, ISession,
// IJMSConnection.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/DateTime.h"
#include "platform/Exception.h"

// The JMS-style programming interface of the messaging layer: enumerations, destinations,
// messages, property maps, sessions, producers and consumers. Objects are held as
// std::shared_ptr of these interfaces; back references (message to connection, consumer and
// producer to session) never keep their target alive.
namespace velquon::messaging {

using platform::TDateTime;

enum TJMSDeliveryMode : std::uint8_t { dmNonPersistent = 0, dmPersistent = 1 };

enum TDestinationType : std::uint8_t {
  dtTopic = 0,
  dtTemporaryQueue = 1,
  dtQueue = 2,
  dtTemporaryTopic = 3,
};

enum TAcknowledgementMode : std::uint8_t {
  amClientAcknowledge = 0,
  amTransactional = 1,
  amDupsOkAcknowledge = 2,
  amAutoAcknowledge = 3,
};

class IllegalStateException : public platform::Exception {
 public:
  using Exception::Exception;
};

class UnsupportedOperationException : public platform::Exception {
 public:
  using Exception::Exception;
};

// Not thread-safe; immutable after creation apart from the unused stored type.
class IDestination {
 public:
  virtual ~IDestination() = default;
  virtual TDestinationType GetDestinationType() const = 0;
  virtual void SetDestinationType(TDestinationType type) = 0;
};

class IJMSQueue : public virtual IDestination {
 public:
  virtual std::string GetQueueName() const = 0;
};

class IJMSTopic : public virtual IDestination {
 public:
  virtual std::string GetTopicName() const = 0;
};

using TDestinationRef = std::shared_ptr<IDestination>;

// Typed user properties kept as one ordered list of name=value texts; names compare without
// regard to ASCII letter case and an empty value is never stored. Not thread-safe.
class IPrimitiveMap {
 public:
  virtual ~IPrimitiveMap() = default;
  virtual int Count() const = 0;
  virtual std::string GetString(std::string_view name) const = 0;
  virtual void SetString(std::string_view name, std::string_view value) = 0;
  virtual void Clear() = 0;
  virtual bool ItemExists(std::string_view name) const = 0;
  virtual void Remove(std::string_view name) = 0;
  virtual std::string GetName(int index) const = 0;
  virtual bool GetBoolean(std::string_view name) const = 0;
  virtual void SetBoolean(std::string_view name, bool value) = 0;
  virtual std::uint8_t GetByte(std::string_view name) const = 0;
  virtual void SetByte(std::string_view name, std::uint8_t value) = 0;
  // '\0' for an absent entry.
  virtual char GetChar(std::string_view name) const = 0;
  virtual void SetChar(std::string_view name, char value) = 0;
  virtual std::int32_t GetInt(std::string_view name) const = 0;
  virtual void SetInt(std::string_view name, std::int32_t value) = 0;
  virtual std::u16string GetWideString(std::string_view name) const = 0;
  virtual void SetWideString(std::string_view name, std::u16string_view value) = 0;
};

// Base of whatever an object message carries; the JSON transformer puts a TJSONObject there.
class TObject {
 public:
  virtual ~TObject() = default;
};
using TObjectRef = std::shared_ptr<TObject>;

// A message is used by one thread at a time (the one building and sending it, or the one
// it is delivered on); no locks.
class IMessage {
 public:
  virtual ~IMessage() = default;
  virtual void SetJMSMessageID(const std::string& value) = 0;
  virtual std::string GetJMSMessageID() const = 0;
  virtual TDestinationRef GetJMSDestination() const = 0;
  virtual void SetJMSReplyTo(TDestinationRef value) = 0;
  virtual TDestinationRef GetJMSReplyTo() const = 0;
  // Above 9 raises "JMS_MAX_PRIORITY" and keeps the old value.
  virtual void SetJMSPriority(std::int32_t value) = 0;
  virtual std::int32_t GetJMSPriority() const = 0;
  virtual void SetJMSDeliveryMode(TJMSDeliveryMode value) = 0;
  virtual TJMSDeliveryMode GetJMSDeliveryMode() const = 0;
  virtual void SetJMSRedelivered(bool value) = 0;
  virtual bool GetJMSRedelivered() const = 0;
  // Local date-time; 0 means the message never expires.
  virtual void SetJMSExpiration(TDateTime value) = 0;
  virtual TDateTime GetJMSExpiration() const = 0;
  virtual void SetJMSCorrelationID(const std::string& value) = 0;
  virtual std::string GetJMSCorrelationID() const = 0;
  virtual std::string GetJMSType() const = 0;
  virtual void SetJMSType(const std::string& value) = 0;
  // The message's own map, not a copy.
  virtual std::shared_ptr<IPrimitiveMap> GetProperties() const = 0;
  virtual void SetJMSTimestamp(TDateTime value) = 0;
  virtual TDateTime GetJMSTimestamp() const = 0;
  // ACK of this message's id through its connection's client (no transaction).
  virtual void Acknowledge() = 0;
};

class ITextMessage : public virtual IMessage {
 public:
  virtual void SetText(const std::u16string& value) = 0;
  virtual std::u16string GetText() const = 0;
};

class IBytesMessage : public virtual IMessage {
 public:
  virtual void SetContent(const std::string& value) = 0;
  virtual std::string GetContent() const = 0;
};

class IObjectMessage : public virtual IBytesMessage {
 public:
  virtual void SetObject(TObjectRef value) = 0;
  virtual TObjectRef GetObject() const = 0;
};

using TMessageRef = std::shared_ptr<IMessage>;

// Asks a message for one of its kinds. Each message answers only for the kind it declares:
// an object message does not answer to IBytesMessage although IObjectMessage derives from it.
template <class I>
std::shared_ptr<I> Supports(const TMessageRef& message) {
  return std::dynamic_pointer_cast<I>(message);
}
template <>
inline std::shared_ptr<IBytesMessage> Supports<IBytesMessage>(const TMessageRef& message) {
  if (std::dynamic_pointer_cast<IObjectMessage>(message)) return nullptr;
  return std::dynamic_pointer_cast<IBytesMessage>(message);
}

// Asynchronous delivery. HandleMessage is called once per received message whose subscription
// is the consumer's, after the consumer's transformer, on the thread the transport hands
// received frames to (main thread in the window, receive thread in console programs), or on
// the caller of a synchronous Receive that read the frame. The reader goes on only after it
// returns; an exception raised in it ends the receive thread, or is logged by that Receive.
// No default: a consumer without a listener is read with Receive instead.
class IMessageListener {
 public:
  virtual ~IMessageListener() = default;
  virtual void HandleMessage(const TMessageRef& message) = 0;
};

class IStartable {
 public:
  virtual ~IStartable() = default;
  virtual void Start() = 0;
};

class IStoppable {
 public:
  virtual ~IStoppable() = default;
  virtual void Stop() = 0;
};

// Used on the application's thread.
class IMessageProducer {
 public:
  virtual ~IMessageProducer() = default;
  virtual void SetDeliveryMode(TJMSDeliveryMode value) = 0;
  virtual void SetPriority(std::int32_t value) = 0;
  // Milliseconds; 0 means messages never expire.
  virtual void SetTimeToLive(std::uint32_t value) = 0;
  virtual TJMSDeliveryMode GetDeliveryMode() const = 0;
  virtual std::int32_t GetPriority() const = 0;
  virtual std::uint32_t GetTimeToLive() const = 0;
  virtual void Send(const TMessageRef& message) = 0;
  virtual void Send(const TDestinationRef& destination, const TMessageRef& message) = 0;
  virtual void Send(const TMessageRef& message, TJMSDeliveryMode deliveryMode,
                    std::uint8_t priority, std::uint32_t timeToLive) = 0;
  virtual void Send(const TDestinationRef& destination, const TMessageRef& message,
                    TJMSDeliveryMode deliveryMode, std::uint8_t priority,
                    std::uint32_t timeToLive) = 0;
  virtual void Close() = 0;
};

// Listener calls arrive on the thread the transport hands frames to: the main thread in the
// window, the transport's receive thread in console programs. Receive reads on the caller's
// thread. Not thread-safe otherwise.
class IMessageConsumer {
 public:
  virtual ~IMessageConsumer() = default;
  virtual std::shared_ptr<IMessageListener> GetMessageListener() const = 0;
  virtual void SetMessageListener(std::shared_ptr<IMessageListener> listener) = 0;
  virtual std::string GetMessageSelector() const = 0;
  virtual TMessageRef Receive() = 0;
  // Milliseconds; 0 waits about 50 ms for data, then reads with a 1000 ms read time-out.
  virtual TMessageRef Receive(std::int32_t timeout) = 0;
  virtual void Close() = 0;
  virtual void DispatchMessage(const TMessageRef& message) = 0;
  virtual void Dispose() = 0;
  virtual void Start() = 0;
  virtual void Stop() = 0;
};

class TQXConsumerID;

class IConsumerIdentity {
 public:
  virtual ~IConsumerIdentity() = default;
  virtual const TQXConsumerID& GetConsumerID() const = 0;
};

// Used on the application's thread, except DispatchMessage (the thread that read the frame).
class ISession {
 public:
  virtual ~ISession() = default;
  virtual void Acknowledge() = 0;
  virtual void Close() = 0;
  virtual void Commit() = 0;
  virtual std::shared_ptr<IBytesMessage> CreateBytesMessage() = 0;
  virtual std::shared_ptr<IMessageConsumer> CreateConsumer(const TDestinationRef& destination) = 0;
  virtual std::shared_ptr<IMessageConsumer> CreateConsumer(const TDestinationRef& destination,
                                                           const std::string& selector) = 0;
  virtual std::shared_ptr<IMessageConsumer> CreateConsumer(const TDestinationRef& destination,
                                                           const std::string& selector,
                                                           bool noLocal) = 0;
  virtual std::shared_ptr<IMessageConsumer> CreateConsumer(
      const TDestinationRef& destination, const std::string& selector, bool noLocal,
      std::shared_ptr<IMessageListener> listener) = 0;
  virtual TMessageRef CreateMessage() = 0;
  virtual std::shared_ptr<IMessageProducer> CreateProducer(const TDestinationRef& destination) = 0;
  virtual std::shared_ptr<IJMSQueue> CreateQueue(const std::string& name) = 0;
  virtual std::shared_ptr<IObjectMessage> CreateObjectMessage() = 0;
  virtual std::shared_ptr<IObjectMessage> CreateObjectMessage(TObjectRef object) = 0;
  virtual std::shared_ptr<ITextMessage> CreateTextMessage() = 0;
  virtual std::shared_ptr<ITextMessage> CreateTextMessage(const std::u16string& text) = 0;
  virtual std::shared_ptr<IJMSTopic> CreateTopic(const std::string& name) = 0;
  virtual void DispatchMessage(const TMessageRef& message) = 0;
  virtual bool GetTransacted() const = 0;
  virtual void Rollback() = 0;
  virtual void Start() = 0;
  virtual void Stop() = 0;
};

// Used on the application's thread.
class IJMSConnection {
 public:
  virtual ~IJMSConnection() = default;
  virtual std::string GetClientID() const = 0;
  virtual void SetClientID(const std::string& id) = 0;
  virtual void Start() = 0;
  virtual void Stop() = 0;
  virtual void Close() = 0;
  virtual std::shared_ptr<ISession> CreateSession(bool transacted, TAcknowledgementMode mode) = 0;
};

}  // namespace velquon::messaging
