/*
 * Create builds a consumer, registers it with the session and starts it when the connection
 * already runs. Messages reach the application in two ways: DispatchMessage hands them to the
 * listener, or the application pulls them with Receive from the connection's client. Both paths
 * pass through Transform, which uses the session's transformer taken once at construction. Start
 * and Stop switch listening on the client's communication adapter, and Close unsubscribes by
 * consumer ID.
 */
#include "messaging/QXMessageConsumer.h"

#include "messaging/QXJMSClient.h"
#include "messaging/QXJMSConnection.h"
#include "platform/DateTime.h"

namespace velquon::messaging {

namespace {
// Gives the receive thread time to finish its current pass after a stop request.
constexpr int kStopSettleMs = 20;
}  // namespace

std::shared_ptr<TQXMessageConsumer> TQXMessageConsumer::Create(
    const std::shared_ptr<TQXJMSSession>& session, std::unique_ptr<TQXConsumerID> consumerId,
    TDestinationRef destination, std::string selector, bool noLocal,
    std::shared_ptr<IMessageListener> listener) {
  auto consumer =
      std::make_shared<TQXMessageConsumer>(session, std::move(consumerId), std::move(destination),
                                           std::move(selector), noLocal, std::move(listener));
  // Registration comes before Start, so the session already holds the consumer once listening
  // begins.
  session->RegisterConsumer(consumer);
  if (session->GetConnection()->GetStarted()) consumer->Start();
  return consumer;
}

TQXMessageConsumer::TQXMessageConsumer(std::weak_ptr<TQXJMSSession> session,
                                       std::unique_ptr<TQXConsumerID> consumerId,
                                       TDestinationRef destination, std::string selector,
                                       bool noLocal, std::shared_ptr<IMessageListener> listener)
    : m_listener(std::move(listener)),
      m_destination(std::move(destination)),
      m_consumerId(std::move(consumerId)),
      m_session(std::move(session)),
      m_messageSelector(std::move(selector)),
      m_noLocal(noLocal) {
  // A null ID is replaced by a default one, so GetConsumerID and Close can always dereference it.
  if (!m_consumerId) m_consumerId = std::make_unique<TQXConsumerID>();
  // The transformer is copied once; a transformer the session takes later does not reach this
  // consumer.
  if (const auto owner = m_session.lock()) m_transformer = owner->GetMessageTransformer();
}

std::shared_ptr<TQXJMSSession> TQXMessageConsumer::Session() const {
  auto session = m_session.lock();
  if (!session) throw IllegalStateException("The session is closed");
  return session;
}

void TQXMessageConsumer::CheckClosed() const {
  if (m_closed) throw IllegalStateException("The consumer is closed");
}

void TQXMessageConsumer::SetMessageListener(std::shared_ptr<IMessageListener> listener) {
  CheckClosed();
  m_listener = std::move(listener);
  // Setting a null listener neither stops listening nor clears m_started.
  if (m_listener && Session()->GetStarted()) Start();
}

void TQXMessageConsumer::Start() {
  m_started = true;
  // m_started becomes true even without a listener; only the listener path needs the adapter to
  // listen.
  if (m_listener) Session()->GetConnection()->GetClient().GetCommAdapter()->StartListening();
}

void TQXMessageConsumer::Stop() {
  m_started = false;
  Session()->GetConnection()->GetClient().GetCommAdapter()->StopListening();
  platform::SleepMs(kStopSettleMs);
}

void TQXMessageConsumer::Close() {
  Dispose();
  // m_closed is set only after Unsubscribe returns, so a raising Unsubscribe or a gone session
  // leaves the consumer open.
  Session()->GetConnection()->GetClient().Unsubscribe(m_consumerId->GetValue(), "");
  m_closed = true;
}

TMessageRef TQXMessageConsumer::Receive() {
  return Receive(0);
}

TMessageRef TQXMessageConsumer::Receive(std::int32_t timeout) {
  CheckClosed();
  const auto session = Session();
  session->CheckSynchronousReceive();
  return Transform(session->GetConnection()->GetClient().ReceiveMessage(timeout));
}

TMessageRef TQXMessageConsumer::Transform(const TMessageRef& message) {
  if (!m_transformer) return message;
  const auto session = m_session.lock();
  auto transformed = m_transformer->ConsumerTransform(session.get(), this, message);
  // A null result means the transformer left the message alone, as the JSON transformer does for
  // non-object messages; with the session gone the transformer gets a null session pointer.
  return transformed ? transformed : message;
}

void TQXMessageConsumer::DispatchMessage(const TMessageRef& message) {
  const auto delivered = Transform(message);
  // Without a listener the transformed message is dropped.
  if (m_listener) m_listener->HandleMessage(delivered);
}

}  // namespace velquon::messaging
