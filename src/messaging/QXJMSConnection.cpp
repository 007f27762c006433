/*
 * Implements the connection and session layer over one TQXJMSClient. The connection owns the
 * client and a list of shared sessions. The client's message handler calls DispatchToSessions,
 * which offers each message to every session, and each session hands it to the first listening
 * consumer whose ID equals the message's subscription property. Sessions hold the connection only
 * weakly and fetch its client on every start, commit, subscribe and send. A session's factories
 * throw EIllegalStateException until the session is started, and ProducerSend always sends a
 * stamped copy made by CopyMessage, never the caller's own message.
 */
#include "messaging/QXJMSConnection.h"

#include <algorithm>

#include "messaging/QXJMSClient.h"
#include "messaging/QXJMSMessage.h"
#include "messaging/QXJMSObjectMessage.h"
#include "messaging/QXMessageConsumer.h"
#include "messaging/QXMessageProducer.h"
#include "platform/Unicode.h"

namespace velquon::messaging {

namespace {

// Converts a time-to-live in milliseconds into the day fraction that TDateTime arithmetic uses.
constexpr double kMillisecondsPerDay = 86400000.0;

// Runs `fn` when the scope ends, also by an exception.
template <class Fn>
class TFinally {
 public:
  explicit TFinally(Fn fn) : m_fn(std::move(fn)) {}
  // There is no way to cancel the call: it runs whenever the object goes, whether normally or
  // during unwinding.
  ~TFinally() { m_fn(); }
  TFinally(const TFinally&) = delete;
  TFinally& operator=(const TFinally&) = delete;

 private:
  Fn m_fn;
};

}  // namespace

// ---- connection ------------------------------------------------------------------------

std::shared_ptr<TQXJMSConnection> TQXJMSConnection::MakeConnection(const std::string& userName,
                                                                   const std::string& password,
                                                                   const std::string& host,
                                                                   int port) {
  auto client = std::make_unique<TQXJMSClient>();
  client->SetLogin(userName);
  client->SetPasscode(password);
  client->SetHost(host);
  client->SetPort(port);
  // make_shared is needed because CreateSession uses weak_from_this, which is empty for a
  // connection that no shared_ptr owns. SetConnection can only follow once that owner exists.
  auto connection = std::make_shared<TQXJMSConnection>(std::move(client));
  connection->GetClient().SetConnection(connection);
  return connection;
}

TQXJMSConnection::TQXJMSConnection(std::unique_ptr<TQXJMSClient> client)
    : m_client(std::move(client)) {
  // The handler captures the raw this. The client lives in m_client, so it cannot outlive the
  // connection the handler points to.
  m_client->SetOnJMSMessage([this](TQXJMSClient& sender, const TMessageRef& message) {
    DispatchToSessions(sender, message);
  });
}

// The client goes after the sessions; it ends its transport (receive thread, socket) itself.
TQXJMSConnection::~TQXJMSConnection() {
  m_sessions.clear();
}

void TQXJMSConnection::SetClientID(const std::string& id) {
  if (m_closed) throw platform::Exception("Connection is closed");
  m_clientId = id;
}

void TQXJMSConnection::Start() {
  // The client connects when the adapter is not yet connected; m_started is set only after every
  // session started, so a throw from one session leaves the connection marked stopped.
  if (!m_client->GetCommAdapter()->Connected()) m_client->Connect();
  if (m_closed) throw platform::Exception("Connection is closed");
  const auto sessions = m_sessions;  // a session may close itself meanwhile
  for (const auto& session : sessions) session->Start();
  m_started = true;
}

void TQXJMSConnection::Stop() {
  if (!m_started) return;
  const auto sessions = m_sessions;
  for (const auto& session : sessions) session->Stop();
  m_started = false;
}

void TQXJMSConnection::Close() {
  // Calling Close twice does nothing the second time. Sessions are stopped but neither closed nor
  // unregistered, and later SetClientID or Start calls throw.
  if (m_closed) return;
  Stop();
  m_client->Disconnect();
  m_closed = true;
}

std::shared_ptr<ISession> TQXJMSConnection::CreateSession(bool /*transacted*/,
                                                          TAcknowledgementMode mode) {
  // Whether the session is transacted follows from the mode alone.
  auto session = std::make_shared<TQXJMSSession>(weak_from_this(), mode);
  RegisterSession(session);
  return session;
}

void TQXJMSConnection::SetMessageTransformer(TMessageTransformerRef transformer) {
  // Sessions copy the transformer when they are built, so it may only change before Start.
  if (m_started) throw platform::Exception("Connection started already!");
  m_transformer = std::move(transformer);
}

void TQXJMSConnection::RegisterSession(std::shared_ptr<ISession> session) {
  m_sessions.push_back(std::move(session));
}

void TQXJMSConnection::UnregisterSession(const ISession* session) {
  // Matches by raw pointer identity; a session that is not in the list leaves it unchanged.
  std::erase_if(m_sessions, [session](const auto& entry) { return entry.get() == session; });
}

void TQXJMSConnection::DispatchToSessions(TQXJMSClient& /*client*/, const TMessageRef& message) {
  const auto sessions = m_sessions;  // a listener may close its session meanwhile
  for (const auto& session : sessions) session->DispatchMessage(message);
}

// ---- session ---------------------------------------------------------------------------

TQXJMSSession::TQXJMSSession(std::weak_ptr<TQXJMSConnection> connection, TAcknowledgementMode mode)
    : m_acknowledgementMode(mode), m_connection(std::move(connection)) {
  // When the connection is already gone, the session gets no transformer and stays stopped.
  if (const auto owner = m_connection.lock()) {
    m_transformer = owner->GetMessageTransformer();
    if (owner->GetStarted()) Start();
  }
}

std::shared_ptr<TQXJMSConnection> TQXJMSSession::GetConnection() const {
  auto connection = m_connection.lock();
  // Throws only when the weak pointer has expired, not after Close was called on a connection that
  // still exists.
  if (!connection) throw platform::Exception("Connection is closed");
  return connection;
}

void TQXJMSSession::CheckStarted() const {
  if (!m_started) throw EIllegalStateException("EIllegalStateException");
}

void TQXJMSSession::Acknowledge() {
  throw platform::Exception("Use Connection.Transport.Ack() with MessageID");
}

void TQXJMSSession::Start() {
  // The flag is set before the consumers start and before BeginTrans, so a throw here leaves the
  // session marked started.
  m_started = true;
  const auto consumers = m_consumers;
  for (const auto& consumer : consumers) consumer->Start();
  // Together with Commit and Rollback, which begin the next transaction straight away, this keeps
  // a transaction open the whole time a transacted session is started.
  if (GetTransacted()) GetConnection()->GetClient().BeginTrans(GetTransactionID(), "");
}

void TQXJMSSession::Stop() {
  const auto consumers = m_consumers;
  for (const auto& consumer : consumers) consumer->Stop();
  m_started = false;
}

void TQXJMSSession::Commit() {
  CheckStarted();
  auto& client = GetConnection()->GetClient();
  // The commit is sent whatever the mode; only a transacted session reopens a transaction
  // afterwards.
  client.CommitTrans(GetTransactionID(), "");
  if (GetTransacted()) client.BeginTrans(GetTransactionID(), "");
}

void TQXJMSSession::Rollback() {
  CheckStarted();
  auto& client = GetConnection()->GetClient();
  client.AbortTrans(GetTransactionID(), "");
  if (GetTransacted()) client.BeginTrans(GetTransactionID(), "");
}

void TQXJMSSession::Close() {
  // A stopped session cannot be closed.
  if (!m_started || m_closed) return;
  const auto self = weak_from_this().lock();  // unregistering may drop the last reference
  // The session is marked closed and unregistered even when Rollback or StopListening throws.
  TFinally finish([this] {
    m_closed = true;
    if (const auto connection = m_connection.lock()) connection->UnregisterSession(this);
  });
  if (GetTransacted()) Rollback();
  // The adapter belongs to the connection's client, which every session of the connection shares.
  GetConnection()->GetClient().GetCommAdapter()->StopListening();
  // Consumers are not closed: their subscriptions end when the connection disconnects.
  m_consumers.clear();
  // Iterates over a copy, so the list may change while the producers close.
  const auto producers = m_producers;
  for (const auto& producer : producers) producer->Close();
  m_producers.clear();
}

TMessageRef TQXJMSSession::CreateMessage() {
  CheckStarted();
  // Messages refer to the connection weakly and never keep it alive.
  return std::make_shared<TQXJMSMessage>(m_connection);
}

std::shared_ptr<IBytesMessage> TQXJMSSession::CreateBytesMessage() {
  CheckStarted();
  return std::make_shared<TQXJMSBytesMessage>(m_connection);
}

std::shared_ptr<IObjectMessage> TQXJMSSession::CreateObjectMessage() {
  CheckStarted();
  return std::make_shared<TQXJMSObjectMessage>(m_connection);
}

std::shared_ptr<IObjectMessage> TQXJMSSession::CreateObjectMessage(TObjectRef object) {
  // Relies on CreateObjectMessage for the started check; CreateTextMessage(text) does the same.
  auto message = CreateObjectMessage();
  message->SetObject(std::move(object));
  return message;
}

std::shared_ptr<ITextMessage> TQXJMSSession::CreateTextMessage() {
  CheckStarted();
  return std::make_shared<TQXJMSTextMessage>(m_connection);
}

std::shared_ptr<ITextMessage> TQXJMSSession::CreateTextMessage(const std::u16string& text) {
  auto message = CreateTextMessage();
  message->SetText(text);
  return message;
}

std::shared_ptr<IJMSQueue> TQXJMSSession::CreateQueue(const std::string& name) {
  CheckStarted();
  return std::make_shared<TQXQueue>(name);
}

std::shared_ptr<IJMSTopic> TQXJMSSession::CreateTopic(const std::string& name) {
  CheckStarted();
  return std::make_shared<TQXTopic>(name);
}

std::shared_ptr<IMessageProducer> TQXJMSSession::CreateProducer(
    const TDestinationRef& destination) {
  CheckStarted();
  // shared_from_this requires the session to be owned by a shared_ptr, which CreateSession
  // ensures.
  return TQXMessageProducer::Create(shared_from_this(), destination);
}

std::shared_ptr<IMessageConsumer> TQXJMSSession::CreateConsumer(
    const TDestinationRef& destination) {
  return CreateConsumer(destination, std::string(), false, nullptr);
}

std::shared_ptr<IMessageConsumer> TQXJMSSession::CreateConsumer(const TDestinationRef& destination,
                                                                const std::string& selector) {
  return CreateConsumer(destination, selector, false, nullptr);
}

std::shared_ptr<IMessageConsumer> TQXJMSSession::CreateConsumer(const TDestinationRef& destination,
                                                                const std::string& selector,
                                                                bool noLocal) {
  return CreateConsumer(destination, selector, noLocal, nullptr);
}

std::shared_ptr<IMessageConsumer> TQXJMSSession::CreateConsumer(
    const TDestinationRef& destination, const std::string& selector, bool noLocal,
    std::shared_ptr<IMessageListener> listener) {
  CheckStarted();
  // Named first so that a destination without a STOMP name leaves no consumer behind.
  const std::string destinationName = GetDestinationName(destination);
  auto consumerId = std::make_unique<TQXConsumerID>();
  // This value doubles as the STOMP subscription id, which DispatchMessage later compares with
  // each message's subscription property.
  const std::string subscriptionId = consumerId->GetValue();
  auto consumer = TQXMessageConsumer::Create(shared_from_this(), std::move(consumerId), destination,
                                             selector, noLocal, std::move(listener));
  // A session in client-acknowledge mode passes true here, so the subscription expects explicit
  // acknowledgement.
  GetConnection()->GetClient().Subscribe(destinationName,
                                         m_acknowledgementMode == amClientAcknowledge,
                                         subscriptionId, selector, noLocal, "");
  return consumer;
}

void TQXJMSSession::DispatchMessage(const TMessageRef& message) {
  // A message whose subscription matches no listening consumer of this session is dropped by this
  // session.
  if (m_consumers.empty()) return;
  const std::string subscription =
      platform::Utf16ToUtf8(message->GetProperties()->GetWideString("subscription"));
  const auto consumers = m_consumers;  // a listener may change the list
  for (const auto& consumer : consumers) {
    if (consumer->GetMessageListener() && consumer->GetConsumerID().GetValue() == subscription) {
      consumer->DispatchMessage(message);
      return;
    }
  }
}

void TQXJMSSession::RegisterConsumer(std::shared_ptr<TQXMessageConsumer> consumer) {
  m_consumers.push_back(std::move(consumer));
}

void TQXJMSSession::RegisterProducer(std::shared_ptr<TQXMessageProducer> producer) {
  m_producers.push_back(std::move(producer));
}

// Refuses a synchronous receive when any consumer of the session has a listener, not only the one
// that asks.
void TQXJMSSession::CheckSynchronousReceive() const {
  for (const auto& consumer : m_consumers) {
    if (consumer->GetMessageListener()) {
      throw IllegalStateException(
          "Cannot synchronously receive a message when a MessageListener is set");
    }
  }
}

void TQXJMSSession::ProducerSend(IMessageProducer* /*producer*/, const TDestinationRef& destination,
                                 const TMessageRef& message, TJMSDeliveryMode deliveryMode,
                                 std::int32_t priority, std::uint32_t timeToLive) {
  CheckStarted();
  // The recursive mutex serialises sends by the several producers of this session.
  const std::lock_guard<std::recursive_mutex> lock(m_sendLock);
  const std::string name = GetDestinationName(destination);
  const auto copy = CopyMessage(message);
  // CopyMessage always builds one of the TQXJMS message classes, so this reference cast succeeds.
  auto& stamped = dynamic_cast<TQXMessage&>(*copy);
  stamped.SetJMSDestination(destination);
  stamped.SetJMSDeliveryMode(deliveryMode);
  const TDateTime now = platform::Now();
  stamped.SetJMSTimestamp(now);
  // A non-zero time-to-live becomes a day fraction: 60000 ms gives 60000 / 86400000, about
  // 0.000694, one minute after now. Zero means no expiry, so no expires header is sent.
  stamped.SetJMSExpiration(timeToLive != 0 ? now + timeToLive / kMillisecondsPerDay : 0);
  stamped.SetJMSPriority(priority);
  stamped.SetJMSRedelivered(false);
  // Only a transacted session tags the copy with its transaction, which MapMessageToFrame then
  // writes as the transaction header.
  if (GetTransacted()) stamped.SetTransactionID(GetTransactionID());
  stamped.SetConnection(m_connection);
  GetConnection()->GetClient().SendMessage(copy, name);
}

// ---- copying ---------------------------------------------------------------------------

TMessageRef CopyMessage(const TMessageRef& message) {
  // A message from another implementation gives a null source, and the copy then refers to no
  // connection.
  const auto* source = dynamic_cast<const TQXMessage*>(message.get());
  std::weak_ptr<TQXJMSConnection> connection;
  if (source != nullptr) connection = source->GetConnection();

  std::shared_ptr<TQXMessage> copy;
  // The first interface that matches, tested in the order text, bytes, object, decides the copy's
  // class.
  if (const auto text = Supports<ITextMessage>(message)) {
    auto target = std::make_shared<TQXJMSTextMessage>(connection);
    target->SetText(text->GetText());
    copy = target;
  } else if (const auto bytes = Supports<IBytesMessage>(message)) {
    auto target = std::make_shared<TQXJMSBytesMessage>(connection);
    target->SetContent(bytes->GetContent());
    copy = target;
  } else if (const auto object = Supports<IObjectMessage>(message)) {
    auto target = std::make_shared<TQXJMSObjectMessage>(connection);
    target->SetContent(object->GetContent());
    copy = target;
  } else {
    throw platform::Exception("Unknown Message type");
  }

  // The transaction ID is not among the copied fields; ProducerSend sets it afterwards.
  copy->SetJMSMessageID(message->GetJMSMessageID());
  copy->SetJMSCorrelationID(message->GetJMSCorrelationID());
  copy->SetJMSReplyTo(message->GetJMSReplyTo());
  copy->SetJMSDestination(message->GetJMSDestination());
  copy->SetJMSDeliveryMode(message->GetJMSDeliveryMode());
  copy->SetJMSRedelivered(message->GetJMSRedelivered());
  copy->SetJMSType(message->GetJMSType());
  copy->SetJMSExpiration(message->GetJMSExpiration());
  copy->SetJMSPriority(message->GetJMSPriority());
  copy->SetJMSTimestamp(message->GetJMSTimestamp());
  const auto from = message->GetProperties();
  const auto to = copy->GetProperties();
  // Properties pass through GetString and SetString one by one by name.
  for (int i = 0; i < from->Count(); ++i) {
    const std::string name = from->GetName(i);
    to->SetString(name, from->GetString(name));
  }
  return copy;
}

}  // namespace velquon::messaging
