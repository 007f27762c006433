/*
 * Two layers work together: the settings base keeps the connection parameters and the active flag
 * and runs opening and closing, while the component adds option groups and builds connection,
 * session, destination, consumer and producer in Open. The setters of the settings and of most
 * option groups raise while active, because their values are read only during Open. Closing drops
 * the subclass's objects through ReleaseObjects before the connection itself. Received messages
 * come back through the component's own HandleMessage, which routes each one to the event for its
 * kind.
 */
#include "messaging/qxLumbraExpress.h"

#include <vector>

#include "messaging/QXJMSClient.h"
#include "messaging/QXJMSConnection.h"
#include "messaging/QXMessageTransformerJSON.h"
#include "transport/QXAdapterRegistry.h"

namespace velquon::messaging {

namespace {

// Empty after trimming blanks and control characters.
bool BlankText(const std::string& value) {
  for (const char c : value) {
    // Any byte up to space, tabs and newlines included, counts as blank; bytes of 0x80 and above
    // are not blank because of the unsigned cast, so non-ASCII text passes.
    if (static_cast<unsigned char>(c) > ' ') return false;
  }
  return true;
}

}  // namespace

// ---- shared settings -------------------------------------------------------------------

void TLumbraConnectionSettings::CheckNotActive() const {
  if (m_active) throw platform::Exception("Connection is open");
}

void TLumbraConnectionSettings::SetCommunicationAdapter(const std::string& value) {
  CheckNotActive();
  if (BlankText(value)) throw platform::Exception("Adapter name may not be empty");
  m_communicationAdapter = value;
}

void TLumbraConnectionSettings::SetHost(const std::string& value) {
  CheckNotActive();
  if (BlankText(value)) throw platform::Exception("Host name may not be empty");
  m_host = value;
}

void TLumbraConnectionSettings::SetPassword(const std::string& value) {
  CheckNotActive();
  m_password = value;
}

void TLumbraConnectionSettings::SetPort(std::int32_t value) {
  CheckNotActive();
  m_port = value;
}

void TLumbraConnectionSettings::SetUsername(const std::string& value) {
  CheckNotActive();
  m_username = value;
}

void TLumbraConnectionSettings::SetActive(bool value) {
  if (!value) {
    CloseConnection();
    return;
  }
  if (m_designMode) throw platform::Exception("Runtime only");
  // A second opening while active returns without touching anything.
  if (m_active) return;
  try {
    Open();
  } catch (...) {
    // Any failure, not only std::exception, tears down what Open built before the error is passed
    // on.
    AbandonConnection();
    throw;
  }
}

void TLumbraConnectionSettings::MakeConnection() {
  transport::SetDefaultAdapterClass(m_communicationAdapter);
  m_connection = TQXJMSConnection::MakeConnection(m_username, m_password, m_host, m_port);
}

void TLumbraConnectionSettings::Shutdown() noexcept {
  try {
    CloseConnection();
  } catch (const std::exception&) {
  }
  // AbandonConnection runs even after CloseConnection; with the connection already gone it only
  // clears the flag and the objects again.
  AbandonConnection();
}

void TLumbraConnectionSettings::AbandonConnection() noexcept {
  m_active = false;
  // Objects go before the connection, the same order as in CloseConnection.
  ReleaseObjects();
  if (!m_connection) return;
  try {
    m_connection->Close();
  } catch (const std::exception&) {
    // Not connected at STOMP level (no CONNECTED answer) or the socket broke: the transport
    // below may still be open, and is closed next.
  }
  try {
    auto* transport = m_connection->GetClient().GetCommAdapter();
    // The transport is disconnected only when it reports itself still connected; a null adapter is
    // skipped.
    if (transport != nullptr && transport->Connected()) transport->Disconnect();
  } catch (const std::exception&) {
  }
  m_connection.reset();
}

void TLumbraConnectionSettings::CloseConnection() {
  if (!m_active) return;
  m_active = false;
  ReleaseObjects();
  // Flag and member are cleared before Close, so a raising Close leaves the component inactive and
  // a second CloseConnection returns at once.
  const auto connection = std::move(m_connection);
  m_connection.reset();
  if (connection) connection->Close();
}

// ---- option groups ---------------------------------------------------------------------

void TLumbraOptions::CheckNotActive() const {
  // Each option group is built with the component as owner, so this asks the component itself.
  m_owner.CheckNotActive();
}

void TOptionsConsumer::SetDispatchAsync(bool value) {
  CheckNotActive();
  m_dispatchAsync = value;
}

void TOptionsConsumer::SetExclusive(bool value) {
  CheckNotActive();
  m_exclusive = value;
}

void TOptionsConsumer::SetMaximumPendingMessageLimit(std::int32_t value) {
  CheckNotActive();
  m_maximumPendingMessageLimit = value;
}

void TOptionsConsumer::SetMessageSelector(const std::string& value) {
  CheckNotActive();
  m_messageSelector = value;
}

void TOptionsConsumer::SetNoLocal(bool value) {
  CheckNotActive();
  m_noLocal = value;
}

void TOptionsConsumer::SetPrefetchSize(std::int32_t value) {
  CheckNotActive();
  m_prefetchSize = value;
}

void TOptionsConsumer::SetPriority(std::uint8_t value) {
  CheckNotActive();
  m_priority = value;
}

void TOptionsConsumer::SetRetroactive(bool value) {
  CheckNotActive();
  m_retroactive = value;
}

void TOptionsDestination::SetDestinationName(const std::string& value) {
  CheckNotActive();
  if (BlankText(value)) throw platform::Exception("Destination name may not be empty");
  m_destinationName = value;
}

void TOptionsDestination::SetDestinationType(TDestinationType value) {
  CheckNotActive();
  m_destinationType = value;
}

void TOptionsSession::SetAcknowledgementMode(TAcknowledgementMode value) {
  CheckNotActive();
  // Duplicates-ok mode is the only refused value.
  if (value == amDupsOkAcknowledge) throw platform::Exception("Not supported");
  m_acknowledgementMode = value;
}

void TOptionsProducer::SetDeliveryMode(TJMSDeliveryMode value) {
  CheckNotActive();
  m_deliveryMode = value;
}

// ---- component -------------------------------------------------------------------------

TLumbraExpress::TLumbraExpress() = default;

TLumbraExpress::~TLumbraExpress() {
  // Shutdown runs here, where the virtual ReleaseObjects still resolves to this class; from the
  // base destructor it would not.
  Shutdown();
}

std::string TLumbraExpress::SubscriptionName() const {
  const auto& options = m_optionsConsumer;
  std::vector<std::string> entries;
  if (options.GetDispatchAsync()) entries.emplace_back("activemq.dispatchAsync=true");
  if (options.GetExclusive()) entries.emplace_back("activemq.exclusive=true");
  if (options.GetMaximumPendingMessageLimit() != 0) {
    entries.push_back("activemq.maximumPendingMessageLimit=" +
                      std::to_string(options.GetMaximumPendingMessageLimit()));
  }
  if (options.GetPrefetchSize() != 0) {
    entries.push_back("activemq.prefetchSize=" + std::to_string(options.GetPrefetchSize()));
  }
  if (options.GetPriority() != 0) {
    // The uint8_t priority is promoted for to_string, so 5 gives "5" rather than a character.
    entries.push_back("activemq.priority=" + std::to_string(options.GetPriority()));
  }
  if (options.GetRetroactive()) entries.emplace_back("activemq.retroactive=true");

  std::string name = m_optionsDestination.GetDestinationName();
  // Example: name "orders" with exclusive set and a prefetch size of 10 gives
  // "orders?activemq.exclusive=true&activemq.prefetchSize=10"; options left at false or 0 add
  // nothing.
  for (std::size_t i = 0; i < entries.size(); ++i) name += (i == 0 ? "?" : "&") + entries[i];
  return name;
}

void TLumbraExpress::Open() {
  // The name is tested before any connection exists, so this failure leaves nothing to abandon.
  if (BlankText(m_optionsDestination.GetDestinationName())) {
    throw platform::Exception("DestinationName is empty");
  }
  MakeConnection();
  // Only mtJSON installs a transformer; mtNone and mtXML open without one.
  if (m_optionsMessageTransformer.GetTransformer() == mtJSON) {
    m_connection->SetMessageTransformer(std::make_shared<TQXMessageTransformerJSON>());
  }
  // The connection is started before the session and consumer are made, so they are created
  // against a running connection.
  m_connection->Start();
  const TAcknowledgementMode mode = m_optionsSession.GetAcknowledgementMode();
  // The transacted argument is true exactly when the mode is amTransactional.
  m_session = m_connection->CreateSession(mode == amTransactional, mode);
  switch (m_optionsDestination.GetDestinationType()) {
    case dtTopic:
      m_destination = m_session->CreateTopic(SubscriptionName());
      break;
    case dtQueue:
      m_destination = m_session->CreateQueue(SubscriptionName());
      break;
    case dtTemporaryQueue:
      // Temporary types raise here; SetActive then abandons the connection and session already
      // made.
      throw platform::Exception("Unsupported DestinationType");
    case dtTemporaryTopic:
      throw platform::Exception("Unsupported Destinationtype");
  }
  std::shared_ptr<IMessageListener> listener;
  // A listener exists only when an event handler was set before opening; handlers set later get no
  // messages until the next opening.
  if (m_onTextMessage || m_onBytesMessage || m_onObjectMessage) {
    // Non-owning: the component outlives its connection and everything the connection holds.
    listener = std::shared_ptr<IMessageListener>(std::shared_ptr<IMessageListener>(), this);
  }
  m_consumer = m_session->CreateConsumer(m_destination, m_optionsConsumer.GetMessageSelector(),
                                         m_optionsConsumer.GetNoLocal(), listener);
  m_producer = m_session->CreateProducer(m_destination);
  m_producer->SetDeliveryMode(m_optionsProducer.GetDeliveryMode());
  // Active is set last, so every earlier failure leaves the component inactive.
  m_active = true;
}

void TLumbraExpress::ReleaseObjects() noexcept {
  // Released from the producer back to the session, the reverse of the order in which Open made
  // them.
  m_producer.reset();
  m_consumer.reset();
  m_destination.reset();
  m_session.reset();
}

void TLumbraExpress::CheckActive() const {
  if (!m_active) throw platform::Exception("Connection is closed");
}

void TLumbraExpress::Start() {
  CheckActive();
  m_connection->Start();
}

void TLumbraExpress::Stop() {
  CheckActive();
  m_connection->Stop();
}

std::shared_ptr<TQXJMSConnection> TLumbraExpress::Connection() const {
  CheckActive();
  return m_connection;
}

std::shared_ptr<ISession> TLumbraExpress::Session() const {
  CheckActive();
  return m_session;
}

TDestinationRef TLumbraExpress::Destination() const {
  CheckActive();
  return m_destination;
}

std::shared_ptr<IMessageProducer> TLumbraExpress::Producer() const {
  CheckActive();
  return m_producer;
}

std::shared_ptr<IMessageConsumer> TLumbraExpress::Consumer() const {
  CheckActive();
  return m_consumer;
}

void TLumbraExpress::HandleMessage(const TMessageRef& message) {
  // The object kind is tested first, so a message that is both an object and a text message goes
  // only to the object event; a known kind without a handler is dropped silently.
  if (const auto object = Supports<IObjectMessage>(message)) {
    if (m_onObjectMessage) m_onObjectMessage(*this, object);
  } else if (const auto text = Supports<ITextMessage>(message)) {
    if (m_onTextMessage) m_onTextMessage(*this, text);
  } else if (const auto bytes = Supports<IBytesMessage>(message)) {
    if (m_onBytesMessage) m_onBytesMessage(*this, bytes);
  } else {
    throw platform::Exception("Unsupported message type");
  }
}

}  // namespace velquon::messaging
