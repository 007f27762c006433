#pragma once

// TAdapterSupport, EUnknownConnectionType, TAdapterServices, TAdapterMaker: the adapters' base
// class and how a registration gets its adapter.

#include <functional>
#include <memory>
#include <string>

#include "adapters/ConnectionAdapter.h"
#include "platform/Exception.h"

// The SOAP clients shared by every SQS adapter belong to the SQS client library.
namespace velquon::sqs {
class QueueServicePortType;
class MessageQueuePortType;
}  // namespace velquon::sqs

namespace velquon::adapters {

// Base of every broker adapter: keeps the lists, the server information and the credentials,
// and does nothing (or returns empty text) for every operation a broker kind does not offer.
// Not thread-safe: main thread only.
class TAdapterSupport : public IMQAdapter {
 public:
  TAdapterSupport() = default;
  TAdapterSupport(const TAdapterSupport&) = delete;
  TAdapterSupport& operator=(const TAdapterSupport&) = delete;

  void SetUrl(const std::string& value) { m_url = value; }
  virtual void SetPassword(const std::string& value) { m_password = value; }
  virtual void SetUsername(const std::string& value) { m_username = value; }

  const TClientList& GetClients() const final { return m_clients; }
  const TQueueList& GetQueues() const final { return m_queues; }
  const TTopicList& GetTopics() const final { return m_topics; }
  const TStringList& GetServerInfo() const final { return m_serverInfo; }

  void Connect() override {}
  void Disconnect() override {}
  std::string GetDisplayName() override { return {}; }
  // "No help available for " followed by the display name.
  std::string GetHelp() override;
  std::string ExecuteCommand(const std::string& command) override;
  void ReadClientInfo(const std::shared_ptr<IClient>& client) override;
  void ReadQueueInfo(const std::shared_ptr<IQueue>& queue) override;
  void BrowseQueue(const std::shared_ptr<IQueue>& queue, platform::TMemTable& table) override;
  void ReadTopicInfo(const std::shared_ptr<ITopic>& topic) override;
  void BrowseTopic(const std::shared_ptr<ITopic>& topic, platform::TMemTable& table) override;
  void CreateQueue(const std::string& name) override;
  void DeleteQueue(const std::shared_ptr<IQueue>& queue) override;
  void Reserved(const std::string& first, const std::string& second) override;
  void SendMessage(const std::shared_ptr<IDestination>& destination,
                   const std::string& body) override;
  std::string GetVersion() override { return {}; }
  // The message operations: EOperationNotOffered unless an implementation overrides them.
  TBrowseResult BrowseMessages(const std::string& queue, std::size_t max,
                               const TMessageOperationProgress& progress) override;
  std::size_t SendMessages(const std::string& destination, const TBrokerMessageList& messages,
                           const TSendOptions& options,
                           const TMessageOperationProgress& progress) override;
  TWatchEnd WatchTopic(const std::string& topic, const TMessageCallback& onMessage,
                       const TWatchOptions& options) override;
  void PurgeQueue(const std::string& queue) override;
  void DeleteMessage(const std::string& queue, const TBrokerMessage& message) override;
  // Empties the queue list only; implementations call this first, then refill their lists.
  void Refresh() override { m_queues.clear(); }

 protected:
  // Filled by the implementations' Refresh.
  TClientList m_clients;
  TQueueList m_queues;
  TTopicList m_topics;
  std::string m_url;
  std::string m_password;
  std::string m_username;
  TStringList m_serverInfo;
};

// Raised for a connection type code other than "AMQ", "SQS", "XB" and "SQSJSON".
class EUnknownConnectionType : public platform::Exception {
 public:
  EUnknownConnectionType() : Exception("Unknown Connection Type") {}
};

// An operation this broker kind does not offer, e.g. "xmlBlaster does not offer purging a
// queue."; the front ends tell the user so rather than doing nothing.
class EOperationNotOffered : public platform::Exception {
 public:
  EOperationNotOffered(const std::string& brokerKind, const std::string& operation)
      : Exception(brokerKind + " does not offer " + operation + ".") {}
};

// The broker could not be reached or refused the login; the message says which.
class EBrokerConnectError : public platform::Exception {
 public:
  using Exception::Exception;
};

// The broker stopped answering within an operation's time limit.
class EBrokerTimedOut : public platform::Exception {
 public:
  using Exception::Exception;
};

// The record's "receipt-handle" header (SQS deletes a message by it); an error naming the
// message when the record has none.
std::string RequireReceiptHandle(const TBrokerMessage& message);

// What the window shares with the adapters it builds: the two SQS SOAP clients.
struct TAdapterServices {
  std::shared_ptr<sqs::QueueServicePortType> QueueService;
  std::shared_ptr<sqs::MessageQueuePortType> MessageQueue;
};

// The services a window or a command-line tool shares among its adapters: the two SOAP
// clients on their configured endpoint. Making them sends nothing.
TAdapterServices MakeAdapterServices();

// Makes the bare adapter object for a type code (exact match); nullptr for a code without an
// adapter. The window's tests replace it with one that makes fakes.
using TAdapterMaker = std::function<std::shared_ptr<TAdapterSupport>(
    const std::string& type, const TAdapterServices& services)>;
std::shared_ptr<TAdapterSupport> MakeAdapter(const std::string& type,
                                             const TAdapterServices& services);

// Builds the adapter for a registration and stores it into it: URL (except for "SQS"),
// user name and password are handed over, and for "SQSJSON" the region and session token. Raises
// EUnknownConnectionType when `maker` knows no adapter for the type; the registration then keeps
// its previous adapter.
void CreateAdapter(IConnection& connection, const TAdapterServices& services,
                   const TAdapterMaker& maker = MakeAdapter);

}  // namespace velquon::adapters
