#pragma once

// IInterface, IConnection/TConn, IClient/TClient, IDestination/TDestination, IQueue/TQueue,
// ITopic/TTopic, IMQAdapter: the adapter contract and its info objects.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/BrokerMessage.h"

namespace velquon::platform {
class TMemTable;
}

namespace velquon::adapters {

// Connection type codes of the registrations; compared exactly (case-sensitive).
inline constexpr std::string_view kConnTypeAMQ = "AMQ";  // Apache ActiveMQ
inline constexpr std::string_view kConnTypeSQS = "SQS";  // Amazon Simple Queue Service
inline constexpr std::string_view kConnTypeXB = "XB";    // xmlBlaster
// Amazon SQS as served today (JSON protocol, Signature Version 4); older files never hold it.
inline constexpr std::string_view kConnTypeSQSJSON = "SQSJSON";

class IMQAdapter;

// Common root of the shell's reference-counted objects, so that a holder (a tree node) can ask
// which interface an object supports with std::dynamic_pointer_cast.
class IInterface {
 public:
  virtual ~IInterface() = default;
};

// One registered broker connection. Not thread-safe; used on the main thread.
class IConnection : public IInterface {
 public:
  virtual const std::string& GetConnectionType() const = 0;
  virtual void SetConnectionType(const std::string& value) = 0;
  virtual const std::string& GetPassword() const = 0;
  virtual void SetPassword(const std::string& value) = 0;
  virtual const std::string& GetUrl() const = 0;
  virtual void SetUrl(const std::string& value) = 0;
  virtual const std::string& GetUsername() const = 0;
  virtual void SetUsername(const std::string& value) = 0;
  virtual std::shared_ptr<IMQAdapter> GetAdapter() const = 0;
  virtual void SetAdapter(std::shared_ptr<IMQAdapter> value) = 0;
  // Settings only "SQSJSON" registrations use; empty for every other type.
  virtual const std::string& GetRegion() const = 0;
  virtual void SetRegion(const std::string& value) = 0;
  virtual const std::string& GetSessionToken() const = 0;  // a secret, stored protected
  virtual void SetSessionToken(const std::string& value) = 0;
  // How an ActiveMQ registration is managed: "" (auto), "agent" or "stomp".
  virtual const std::string& GetManagementMode() const = 0;
  virtual void SetManagementMode(const std::string& value) = 0;
};

// Registration record; stores what it is given without checking it. Not thread-safe.
class TConn : public IConnection {
 public:
  const std::string& GetConnectionType() const override { return m_connectionType; }
  void SetConnectionType(const std::string& value) override { m_connectionType = value; }
  const std::string& GetPassword() const override { return m_password; }
  void SetPassword(const std::string& value) override { m_password = value; }
  const std::string& GetUrl() const override { return m_url; }
  void SetUrl(const std::string& value) override { m_url = value; }
  const std::string& GetUsername() const override { return m_username; }
  void SetUsername(const std::string& value) override { m_username = value; }
  std::shared_ptr<IMQAdapter> GetAdapter() const override { return m_adapter; }
  void SetAdapter(std::shared_ptr<IMQAdapter> value) override { m_adapter = std::move(value); }
  const std::string& GetRegion() const override { return m_region; }
  void SetRegion(const std::string& value) override { m_region = value; }
  const std::string& GetSessionToken() const override { return m_sessionToken; }
  void SetSessionToken(const std::string& value) override { m_sessionToken = value; }
  const std::string& GetManagementMode() const override { return m_managementMode; }
  void SetManagementMode(const std::string& value) override { m_managementMode = value; }

 private:
  std::string m_managementMode;
  std::string m_url;
  std::shared_ptr<IMQAdapter> m_adapter;
  std::string m_username;
  std::string m_password;
  std::string m_connectionType;
  std::string m_region;
  std::string m_sessionToken;
};

// An empty registration: all strings empty, no adapter.
std::shared_ptr<IConnection> NewConnection();

// A client connected to the broker. Not thread-safe.
class IClient : public IInterface {
 public:
  virtual const std::string& GetInfo() const = 0;
  virtual void SetInfo(const std::string& value) = 0;
  virtual const std::string& GetName() const = 0;
  virtual void SetName(const std::string& value) = 0;
  // True for the broker's own clients (e.g. xmlBlaster's names beginning with "__"), which
  // the window shows apart from the users' clients. False unless an adapter says otherwise.
  virtual bool GetInternal() const = 0;
  virtual void SetInternal(bool value) = 0;
};

class TClient : public IClient {
 public:
  TClient() = default;
  explicit TClient(std::string name) : m_name(std::move(name)) {}
  const std::string& GetInfo() const override { return m_info; }
  void SetInfo(const std::string& value) override { m_info = value; }
  const std::string& GetName() const override { return m_name; }
  void SetName(const std::string& value) override { m_name = value; }
  bool GetInternal() const override { return m_internal; }
  void SetInternal(bool value) override { m_internal = value; }

 private:
  std::string m_name;
  std::string m_info;  // "Name=Value" lines separated by CR LF
  bool m_internal = false;
};

// A queue or topic of the broker. Info holds "Name=Value" lines separated by CR LF.
// Not thread-safe.
class IDestination : public IInterface {
 public:
  virtual const std::string& GetData() const = 0;
  virtual void SetData(const std::string& value) = 0;
  virtual const std::string& GetInfo() const = 0;
  virtual void SetInfo(const std::string& value) = 0;
  virtual const std::string& GetName() const = 0;
  virtual void SetName(const std::string& value) = 0;
};

// Tell a queue from a topic; neither adds anything to IDestination.
class IQueue : public virtual IDestination {};
class ITopic : public virtual IDestination {};

class TDestination : public virtual IDestination {
 public:
  TDestination() = default;
  explicit TDestination(std::string name) : m_name(std::move(name)) {}
  const std::string& GetData() const override { return m_data; }
  void SetData(const std::string& value) override { m_data = value; }
  const std::string& GetInfo() const override { return m_info; }
  void SetInfo(const std::string& value) override { m_info = value; }
  const std::string& GetName() const override { return m_name; }
  void SetName(const std::string& value) override { m_name = value; }

 private:
  std::string m_data;
  std::string m_name;
  std::string m_info;
};

class TQueue : public TDestination, public IQueue {
 public:
  using TDestination::TDestination;
};

class TTopic : public TDestination, public ITopic {
 public:
  using TDestination::TDestination;
};

using TClientList = std::vector<std::shared_ptr<IClient>>;
using TQueueList = std::vector<std::shared_ptr<IQueue>>;
using TTopicList = std::vector<std::shared_ptr<ITopic>>;
using TStringList = std::vector<std::string>;  // ordered text lines

// The broker adapter contract: every broker action of the window goes through it.
// Not thread-safe: called on the main thread only, each call blocks until done. Failures are
// exceptions derived from platform::Exception carrying the message to show.
// Re-entrant: every call that talks to a broker runs queued main-thread work while it waits
// (hand-overs; in the window also timers and painting) and may raise platform::EWaitCancelled
// when the user gives up; callers hold their own references across a call.
class IMQAdapter : public IInterface {
 public:
  // The adapter's own lists, not copies; valid while the adapter lives, changed by Refresh.
  virtual const TClientList& GetClients() const = 0;
  virtual const TQueueList& GetQueues() const = 0;
  virtual const TTopicList& GetTopics() const = 0;
  // Name of the broker kind (status bar, node text, header).
  virtual std::string GetDisplayName() = 0;
  virtual void Connect() = 0;
  virtual void Disconnect() = 0;
  // Re-reads the server information and the lists; called once per connect, after Connect.
  virtual void Refresh() = 0;
  virtual const TStringList& GetServerInfo() const = 0;
  // One line for the connection log.
  virtual std::string GetVersion() = 0;
  // Text beginning with "*": the rest is a console command to run; else shown to the user.
  virtual std::string GetHelp() = 0;
  virtual std::string ExecuteCommand(const std::string& command) = 0;
  // Store the object's properties ("Name=Value" lines) into its Info.
  virtual void ReadClientInfo(const std::shared_ptr<IClient>& client) = 0;
  virtual void ReadQueueInfo(const std::shared_ptr<IQueue>& queue) = 0;
  // Redefine the table's fields and append one posted row per message.
  virtual void BrowseQueue(const std::shared_ptr<IQueue>& queue, platform::TMemTable& table) = 0;
  virtual void ReadTopicInfo(const std::shared_ptr<ITopic>& topic) = 0;
  virtual void BrowseTopic(const std::shared_ptr<ITopic>& topic, platform::TMemTable& table) = 0;
  virtual void CreateQueue(const std::string& name) = 0;
  virtual void DeleteQueue(const std::shared_ptr<IQueue>& queue) = 0;
  // No caller; kept so every adapter offers the same operations.
  virtual void Reserved(const std::string& first, const std::string& second) = 0;
  // Sends one text message to a queue or topic.
  virtual void SendMessage(const std::shared_ptr<IDestination>& destination,
                           const std::string& body) = 0;

  // ---- Message operations, shared by the window and velquon-cli. A broker kind that cannot
  // do one raises EOperationNotOffered naming the kind and the operation. Destinations are
  // named as the broker names them (an SQS queue by its URL).
  // Reads up to `max` messages of a queue, leaving them there where the broker allows.
  virtual TBrowseResult BrowseMessages(const std::string& queue, std::size_t max,
                                       const TMessageOperationProgress& progress) = 0;
  // Sends every message of the list, the whole list options.Count times; returns how many
  // were sent (fewer when the progress callback stopped it).
  virtual std::size_t SendMessages(const std::string& destination,
                                   const TBrokerMessageList& messages, const TSendOptions& options,
                                   const TMessageOperationProgress& progress) = 0;
  // Hands every message published to the topic to `onMessage` until it returns false, the
  // stop flag is set or the time-out passes.
  virtual TWatchEnd WatchTopic(const std::string& topic, const TMessageCallback& onMessage,
                               const TWatchOptions& options) = 0;
  // Removes every message of the queue.
  virtual void PurgeQueue(const std::string& queue) = 0;
  // Removes one message a browse of the queue gave (SQS: by its "receipt-handle" header).
  virtual void DeleteMessage(const std::string& queue, const TBrokerMessage& message) = 0;
};

}  // namespace velquon::adapters
