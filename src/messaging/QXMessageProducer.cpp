/*
 * Create makes a producer and registers it with its session. Every Send overload fills in what the
 * caller left out, either the producer's own destination or its defaults read through the
 * closed-checking getters. Each ends in the five-argument Send, which runs the session's
 * transformer, checks the destination and hands the message to the session's ProducerSend.
 */
#include "messaging/QXMessageProducer.h"

#include "messaging/QXJMSConnection.h"

namespace velquon::messaging {

std::shared_ptr<TQXJMSSession> TQXMessageProducerSupport::Session() const {
  auto session = m_session.lock();
  if (!session) throw IllegalStateException("The session is closed");
  return session;
}

std::shared_ptr<TQXMessageProducer> TQXMessageProducer::Create(
    const std::shared_ptr<TQXJMSSession>& session, TDestinationRef destination) {
  auto producer = std::make_shared<TQXMessageProducer>(session, std::move(destination));
  session->RegisterProducer(producer);
  return producer;
}

TQXMessageProducer::TQXMessageProducer(std::weak_ptr<TQXJMSSession> session,
                                       TDestinationRef destination)
    : TQXMessageProducerSupport(std::move(session)), m_destination(std::move(destination)) {
  if (const auto owner = m_session.lock()) m_transformer = owner->GetMessageTransformer();
}

void TQXMessageProducer::CheckClosed() const {
  if (m_closed) throw IllegalStateException("The producer is closed");
}

void TQXMessageProducer::SetDeliveryMode(TJMSDeliveryMode value) {
  CheckClosed();
  m_deliveryMode = value;
}

void TQXMessageProducer::SetPriority(std::int32_t value) {
  // The range check comes before CheckClosed, so an out-of-range value raises this error even on a
  // closed producer.
  if (value < 0 || value > 9) {
    throw platform::Exception(
        "IllegalStateException(\"default priority must be a value between 0 and 9\")");
  }
  CheckClosed();
  m_priority = value;
}

void TQXMessageProducer::SetTimeToLive(std::uint32_t value) {
  CheckClosed();
  m_timeToLive = value;
}

TJMSDeliveryMode TQXMessageProducer::GetDeliveryMode() const {
  // The getters also check for closing, so the shorter Send overloads raise on a closed producer
  // before they reach the full Send.
  CheckClosed();
  return m_deliveryMode;
}

std::int32_t TQXMessageProducer::GetPriority() const {
  CheckClosed();
  return m_priority;
}

std::uint32_t TQXMessageProducer::GetTimeToLive() const {
  CheckClosed();
  return m_timeToLive;
}

void TQXMessageProducer::Send(const TMessageRef& message) {
  Send(m_destination, message);
}

void TQXMessageProducer::Send(const TDestinationRef& destination, const TMessageRef& message) {
  // SetPriority keeps the value within 0 to 9, so the narrowing to uint8_t loses nothing.
  Send(destination, message, GetDeliveryMode(), static_cast<std::uint8_t>(GetPriority()),
       GetTimeToLive());
}

void TQXMessageProducer::Send(const TMessageRef& message, TJMSDeliveryMode deliveryMode,
                              std::uint8_t priority, std::uint32_t timeToLive) {
  Send(m_destination, message, deliveryMode, priority, timeToLive);
}

void TQXMessageProducer::Send(const TDestinationRef& destination, const TMessageRef& message,
                              TJMSDeliveryMode deliveryMode, std::uint8_t priority,
                              std::uint32_t timeToLive) {
  CheckClosed();
  const auto session = Session();
  TMessageRef outgoing = message;
  // The transformer runs before the destination test, so it sees the message even when the send
  // then fails; a null result keeps the original message.
  if (m_transformer) {
    if (auto transformed = m_transformer->ProducerTransform(session.get(), this, outgoing)) {
      outgoing = std::move(transformed);
    }
  }
  if (!destination) {
    // The text depends on the producer's own destination: with one, Send(nullptr, m) gets the
    // first text; without one, Send(m) passes the null member and gets the second.
    throw UnsupportedOperationException(m_destination ? "Don't understand null destinations."
                                                      : "A destination must be specified.");
  }
  // The session receives this producer along with the message and the send settings.
  session->ProducerSend(this, destination, outgoing, deliveryMode, priority, timeToLive);
}

}  // namespace velquon::messaging
