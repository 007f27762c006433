#pragma once

// TQXMessageProducerSupport, TQXMessageProducer: producer defaults and the producer.

#include <memory>

#include "messaging/QXAMQInterfaces.h"
#include "messaging/QXJMSInterfaces.h"

namespace velquon::messaging {

class TQXJMSSession;

// Defaults shared by producers. The session reference does not keep the session alive.
// Not thread-safe.
class TQXMessageProducerSupport : public IMessageProducer {
 public:
  explicit TQXMessageProducerSupport(std::weak_ptr<TQXJMSSession> session)
      : m_session(std::move(session)) {}

 protected:
  virtual void CheckClosed() const = 0;
  // The session, or IllegalStateException "The session is closed" when it is gone.
  std::shared_ptr<TQXJMSSession> Session() const;

  std::weak_ptr<TQXJMSSession> m_session;
  std::uint32_t m_timeToLive = 0;
  std::int32_t m_priority = 4;
  TJMSDeliveryMode m_deliveryMode = dmNonPersistent;
};

// Sends messages through its session's send path, with default delivery mode, priority and
// time to live. Not thread-safe (each producer on one thread; the session serialises sends).
class TQXMessageProducer : public TQXMessageProducerSupport {
 public:
  // Creates the producer and registers it with the session.
  static std::shared_ptr<TQXMessageProducer> Create(const std::shared_ptr<TQXJMSSession>& session,
                                                    TDestinationRef destination);
  TQXMessageProducer(std::weak_ptr<TQXJMSSession> session, TDestinationRef destination);

  void SetDeliveryMode(TJMSDeliveryMode value) override;
  void SetPriority(std::int32_t value) override;
  void SetTimeToLive(std::uint32_t value) override;
  TJMSDeliveryMode GetDeliveryMode() const override;
  std::int32_t GetPriority() const override;
  std::uint32_t GetTimeToLive() const override;
  void Send(const TMessageRef& message) override;
  void Send(const TDestinationRef& destination, const TMessageRef& message) override;
  void Send(const TMessageRef& message, TJMSDeliveryMode deliveryMode, std::uint8_t priority,
            std::uint32_t timeToLive) override;
  void Send(const TDestinationRef& destination, const TMessageRef& message,
            TJMSDeliveryMode deliveryMode, std::uint8_t priority,
            std::uint32_t timeToLive) override;
  void Close() override { m_closed = true; }

  bool GetClosed() const { return m_closed; }
  const TDestinationRef& GetDestination() const { return m_destination; }

 protected:
  void CheckClosed() const override;

 private:
  TDestinationRef m_destination;
  bool m_closed = false;
  TMessageTransformerRef m_transformer;
};

}  // namespace velquon::messaging
