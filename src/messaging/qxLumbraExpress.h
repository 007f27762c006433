#pragma once

// TLumbraConnectionSettings, TLumbraOptions, TOptionsConsumer, TOptionsDestination,
// TOptionsSession, TOptionsProducer, TOptionsMessageTransformer, TMessageTransformer,
// TLumbraExpress: the messaging component and its settings.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "messaging/QXJMSInterfaces.h"

namespace velquon::messaging {

class TQXJMSConnection;

enum TMessageTransformer : std::uint8_t { mtNone = 0, mtJSON = 1, mtXML = 2 };

// Connection settings and the open/closed state shared by the two components. Settings are
// refused while the component is active. Not thread-safe: the application's thread only.
class TLumbraConnectionSettings {
 public:
  TLumbraConnectionSettings() = default;
  virtual ~TLumbraConnectionSettings() = default;
  TLumbraConnectionSettings(const TLumbraConnectionSettings&) = delete;
  TLumbraConnectionSettings& operator=(const TLumbraConnectionSettings&) = delete;

  // Class name of the transport in the registry.
  const std::string& GetCommunicationAdapter() const { return m_communicationAdapter; }
  void SetCommunicationAdapter(const std::string& value);
  const std::string& GetHost() const { return m_host; }
  void SetHost(const std::string& value);
  const std::string& GetPassword() const { return m_password; }
  void SetPassword(const std::string& value);
  std::int32_t GetPort() const { return m_port; }
  void SetPort(std::int32_t value);
  const std::string& GetUsername() const { return m_username; }
  void SetUsername(const std::string& value);

  bool GetActive() const { return m_active; }
  // true opens, false closes. A failed opening leaves the component inactive with nothing
  // open behind it.
  void SetActive(bool value);
  // Design mode stands for a component placed in a form designer: it refuses to open.
  void SetDesignMode(bool value) { m_designMode = value; }
  bool GetDesignMode() const { return m_designMode; }

  // "Connection is open" while active.
  void CheckNotActive() const;

 protected:
  // The component's own opening steps, after the design-mode and active tests.
  virtual void Open() = 0;
  // Selects the transport class and makes the (not yet started) connection.
  void MakeConnection();
  // For destructors: closes if active and releases everything; never raises.
  void Shutdown() noexcept;
  // Closes and releases what a failed opening has made; never raises.
  void AbandonConnection() noexcept;
  // Closing: Active := false, the connection's Close, then the connection is released
  // (also when Close raises; the error then travels on).
  void CloseConnection();
  // What a subclass holds besides the connection; dropped whenever the connection goes.
  virtual void ReleaseObjects() noexcept = 0;

  bool m_active = false;
  std::shared_ptr<TQXJMSConnection> m_connection;

 private:
  std::string m_communicationAdapter = "TQXCommAdapterIndy";
  std::string m_host = "localhost";
  std::string m_password;
  std::int32_t m_port = 61613;
  std::string m_username;
  bool m_designMode = false;
};

class TLumbraExpress;

// Base of the option groups: each carries a fixed component name and refuses changes while
// its owning component is active.
class TLumbraOptions {
 public:
  TLumbraOptions(const TLumbraExpress& owner, std::string name)
      : m_owner(owner), m_name(std::move(name)) {}
  const std::string& GetName() const { return m_name; }

 protected:
  void CheckNotActive() const;

 private:
  const TLumbraExpress& m_owner;
  std::string m_name;
};

class TOptionsConsumer : public TLumbraOptions {
 public:
  explicit TOptionsConsumer(const TLumbraExpress& owner)
      : TLumbraOptions(owner, "OptionsConsumer") {}
  bool GetDispatchAsync() const { return m_dispatchAsync; }
  void SetDispatchAsync(bool value);
  bool GetExclusive() const { return m_exclusive; }
  void SetExclusive(bool value);
  std::int32_t GetMaximumPendingMessageLimit() const { return m_maximumPendingMessageLimit; }
  void SetMaximumPendingMessageLimit(std::int32_t value);
  const std::string& GetMessageSelector() const { return m_messageSelector; }
  void SetMessageSelector(const std::string& value);
  bool GetNoLocal() const { return m_noLocal; }
  void SetNoLocal(bool value);
  std::int32_t GetPrefetchSize() const { return m_prefetchSize; }
  void SetPrefetchSize(std::int32_t value);
  std::uint8_t GetPriority() const { return m_priority; }
  void SetPriority(std::uint8_t value);
  bool GetRetroactive() const { return m_retroactive; }
  void SetRetroactive(bool value);

 private:
  bool m_dispatchAsync = false;
  bool m_exclusive = false;
  std::int32_t m_maximumPendingMessageLimit = 0;
  std::string m_messageSelector;
  bool m_noLocal = false;
  std::int32_t m_prefetchSize = 0;
  std::uint8_t m_priority = 0;
  bool m_retroactive = false;
};

class TOptionsDestination : public TLumbraOptions {
 public:
  explicit TOptionsDestination(const TLumbraExpress& owner)
      : TLumbraOptions(owner, "OptionsDestination") {}
  const std::string& GetDestinationName() const { return m_destinationName; }
  void SetDestinationName(const std::string& value);
  TDestinationType GetDestinationType() const { return m_destinationType; }
  void SetDestinationType(TDestinationType value);

 private:
  std::string m_destinationName;
  TDestinationType m_destinationType = dtQueue;
};

class TOptionsSession : public TLumbraOptions {
 public:
  explicit TOptionsSession(const TLumbraExpress& owner) : TLumbraOptions(owner, "OptionsSession") {}
  TAcknowledgementMode GetAcknowledgementMode() const { return m_acknowledgementMode; }
  void SetAcknowledgementMode(TAcknowledgementMode value);

 private:
  TAcknowledgementMode m_acknowledgementMode = amClientAcknowledge;
};

class TOptionsProducer : public TLumbraOptions {
 public:
  explicit TOptionsProducer(const TLumbraExpress& owner)
      : TLumbraOptions(owner, "OptionsProducer") {}
  TJMSDeliveryMode GetDeliveryMode() const { return m_deliveryMode; }
  void SetDeliveryMode(TJMSDeliveryMode value);

 private:
  TJMSDeliveryMode m_deliveryMode = dmNonPersistent;
};

// Its one setting takes effect at the next opening and may change at any time.
class TOptionsMessageTransformer : public TLumbraOptions {
 public:
  explicit TOptionsMessageTransformer(const TLumbraExpress& owner)
      : TLumbraOptions(owner, "OptionsMessageTransformer") {}
  TMessageTransformer GetTransformer() const { return m_transformer; }
  void SetTransformer(TMessageTransformer value) { m_transformer = value; }

 private:
  TMessageTransformer m_transformer = mtNone;
};

// One connection, session, destination, consumer and producer opened and closed as a whole;
// received messages arrive through one event per message kind.
// Not thread-safe: settings, opening and closing on the application's thread. The events run
// on the thread the transport hands frames to: the main thread in the window (transport
// DispatchInThread false), the transport's receive thread in console programs.
class TLumbraExpress : public TLumbraConnectionSettings,
                       public IMessageListener,
                       public IStartable,
                       public IStoppable {
 public:
  using TOnTextMessageEvent =
      std::function<void(TLumbraExpress& sender, const std::shared_ptr<ITextMessage>& message)>;
  using TOnBytesMessageEvent =
      std::function<void(TLumbraExpress& sender, const std::shared_ptr<IBytesMessage>& message)>;
  using TOnObjectMessageEvent =
      std::function<void(TLumbraExpress& sender, const std::shared_ptr<IObjectMessage>& message)>;

  TLumbraExpress();
  ~TLumbraExpress() override;

  TOptionsConsumer& OptionsConsumer() { return m_optionsConsumer; }
  TOptionsDestination& OptionsDestination() { return m_optionsDestination; }
  TOptionsProducer& OptionsProducer() { return m_optionsProducer; }
  TOptionsSession& OptionsSession() { return m_optionsSession; }
  TOptionsMessageTransformer& OptionsMessageTransformer() { return m_optionsMessageTransformer; }

  std::string GetVersion() const { return "1.1"; }
  void SetVersion(const std::string&) {}

  void SetOnTextMessage(TOnTextMessageEvent handler) { m_onTextMessage = std::move(handler); }
  void SetOnBytesMessage(TOnBytesMessageEvent handler) { m_onBytesMessage = std::move(handler); }
  void SetOnObjectMessage(TOnObjectMessageEvent handler) { m_onObjectMessage = std::move(handler); }

  void Start() override;
  void Stop() override;
  // "Connection is closed" while not active.
  std::shared_ptr<TQXJMSConnection> Connection() const;
  std::shared_ptr<ISession> Session() const;
  TDestinationRef Destination() const;
  std::shared_ptr<IMessageProducer> Producer() const;
  std::shared_ptr<IMessageConsumer> Consumer() const;

  // The destination name with its subscription-option suffix.
  std::string SubscriptionName() const;

  void HandleMessage(const TMessageRef& message) override;

 private:
  void Open() override;
  void CheckActive() const;
  void ReleaseObjects() noexcept override;

  TOptionsConsumer m_optionsConsumer{*this};
  TOptionsDestination m_optionsDestination{*this};
  TOptionsProducer m_optionsProducer{*this};
  TOptionsSession m_optionsSession{*this};
  TOptionsMessageTransformer m_optionsMessageTransformer{*this};
  TOnTextMessageEvent m_onTextMessage;
  TOnBytesMessageEvent m_onBytesMessage;
  TOnObjectMessageEvent m_onObjectMessage;
  std::shared_ptr<ISession> m_session;
  TDestinationRef m_destination;
  std::shared_ptr<IMessageConsumer> m_consumer;
  std::shared_ptr<IMessageProducer> m_producer;
};

}  // namespace velquon::messaging
