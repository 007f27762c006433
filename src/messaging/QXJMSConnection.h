#pragma once

// TQXJMSConnection, TQXJMSSession, EIllegalStateException: a broker connection and its sessions.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "messaging/QXAMQInterfaces.h"
#include "messaging/QXJMSInterfaces.h"
#include "messaging/QXJMSTypes.h"

namespace velquon::messaging {

class TQXJMSClient;
class TQXMessageProducer;
class TQXMessageConsumer;

// Raised by guarded session operations while the session is not started.
class EIllegalStateException : public platform::Exception {
 public:
  using Exception::Exception;
};

// One broker connection: owns its JMS client and its sessions. Always held by a shared_ptr
// (MakeConnection), because sessions and messages refer back to it weakly.
// Not thread-safe: used on the application's thread; DispatchToSessions runs on the thread
// that read the frame (the receive thread in console programs, else the main thread).
class TQXJMSConnection : public IJMSConnection,
                         public IStartable,
                         public IStoppable,
                         public std::enable_shared_from_this<TQXJMSConnection> {
 public:
  // A new connection with a new client (default transport of the registry); nothing is
  // sent until Start.
  static std::shared_ptr<TQXJMSConnection> MakeConnection(const std::string& userName,
                                                          const std::string& password,
                                                          const std::string& host, int port);

  explicit TQXJMSConnection(std::unique_ptr<TQXJMSClient> client);
  ~TQXJMSConnection() override;
  TQXJMSConnection(const TQXJMSConnection&) = delete;
  TQXJMSConnection& operator=(const TQXJMSConnection&) = delete;

  std::string GetClientID() const override { return m_clientId; }
  void SetClientID(const std::string& id) override;
  void Start() override;
  void Stop() override;
  void Close() override;
  std::shared_ptr<ISession> CreateSession(bool transacted, TAcknowledgementMode mode) override;

  void SetMessageTransformer(TMessageTransformerRef transformer);
  TMessageTransformerRef GetMessageTransformer() const { return m_transformer; }
  void RegisterSession(std::shared_ptr<ISession> session);
  void UnregisterSession(const ISession* session);
  void DispatchToSessions(TQXJMSClient& client, const TMessageRef& message);

  TQXJMSClient& GetClient() const { return *m_client; }
  bool GetStarted() const { return m_started; }
  bool GetClosed() const { return m_closed; }

 private:
  std::string m_clientId;
  std::vector<std::shared_ptr<ISession>> m_sessions;
  std::unique_ptr<TQXJMSClient> m_client;
  std::atomic<bool> m_started{false};
  bool m_closed = false;
  TMessageTransformerRef m_transformer;
};

// Factory of messages, destinations, producers and consumers; performs every producer's send.
// Held by its connection's session list; producers, consumers and messages refer back weakly.
// Thread-safety: ProducerSend may be called from several threads (send lock); everything
// else on the application's thread, except DispatchMessage (the thread that read the frame).
class TQXJMSSession : public ISession, public std::enable_shared_from_this<TQXJMSSession> {
 public:
  TQXJMSSession(std::weak_ptr<TQXJMSConnection> connection, TAcknowledgementMode mode);

  void Acknowledge() override;
  void Close() override;
  void Commit() override;
  std::shared_ptr<IBytesMessage> CreateBytesMessage() override;
  std::shared_ptr<IMessageConsumer> CreateConsumer(const TDestinationRef& destination) override;
  std::shared_ptr<IMessageConsumer> CreateConsumer(const TDestinationRef& destination,
                                                   const std::string& selector) override;
  std::shared_ptr<IMessageConsumer> CreateConsumer(const TDestinationRef& destination,
                                                   const std::string& selector,
                                                   bool noLocal) override;
  std::shared_ptr<IMessageConsumer> CreateConsumer(
      const TDestinationRef& destination, const std::string& selector, bool noLocal,
      std::shared_ptr<IMessageListener> listener) override;
  TMessageRef CreateMessage() override;
  std::shared_ptr<IMessageProducer> CreateProducer(const TDestinationRef& destination) override;
  std::shared_ptr<IJMSQueue> CreateQueue(const std::string& name) override;
  std::shared_ptr<IObjectMessage> CreateObjectMessage() override;
  std::shared_ptr<IObjectMessage> CreateObjectMessage(TObjectRef object) override;
  std::shared_ptr<ITextMessage> CreateTextMessage() override;
  std::shared_ptr<ITextMessage> CreateTextMessage(const std::u16string& text) override;
  std::shared_ptr<IJMSTopic> CreateTopic(const std::string& name) override;
  void DispatchMessage(const TMessageRef& message) override;
  bool GetTransacted() const override { return m_acknowledgementMode == amTransactional; }
  void Rollback() override;
  void Start() override;
  void Stop() override;

  // Copies, stamps and sends one message of `producer` (the caller's message is unchanged).
  void ProducerSend(IMessageProducer* producer, const TDestinationRef& destination,
                    const TMessageRef& message, TJMSDeliveryMode deliveryMode,
                    std::int32_t priority, std::uint32_t timeToLive);
  void RegisterConsumer(std::shared_ptr<TQXMessageConsumer> consumer);
  void RegisterProducer(std::shared_ptr<TQXMessageProducer> producer);
  void CheckSynchronousReceive() const;
  TAcknowledgementMode GetAcknowledgementMode() const { return m_acknowledgementMode; }
  TMessageTransformerRef GetMessageTransformer() const { return m_transformer; }
  // The connection, or "Connection is closed" when it is gone.
  std::shared_ptr<TQXJMSConnection> GetConnection() const;
  bool GetStarted() const { return m_started; }
  bool GetClosed() const { return m_closed; }
  const std::string& GetTransactionID() const { return m_transactionContext.GetTransactionID(); }

 private:
  void CheckStarted() const;

  bool m_closed = false;
  std::recursive_mutex m_sendLock;
  TAcknowledgementMode m_acknowledgementMode;
  std::vector<std::shared_ptr<TQXMessageConsumer>> m_consumers;
  std::vector<std::shared_ptr<TQXMessageProducer>> m_producers;
  std::weak_ptr<TQXJMSConnection> m_connection;
  TQXTransactionContext m_transactionContext;
  TMessageTransformerRef m_transformer;
  std::atomic<bool> m_started{false};
};

// A copy of a text, bytes or object message (the object itself is not copied) with its
// header fields and properties; "Unknown Message type" for any other message.
TMessageRef CopyMessage(const TMessageRef& message);

}  // namespace velquon::messaging
