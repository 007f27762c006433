// TLumbraAMQAdapter, TAmqManagementMode: the adapter for Apache ActiveMQ registrations.
#pragma once

// TLumbraAMQAdapter: the ActiveMQ adapter.

#include <cstdint>
#include <memory>
#include <string>

#include "adapters/AdapterSupport.h"
#include "adapters/AmqMessages.h"

namespace velquon::messaging {
class TQXAmqManagement;
struct TAmqAdvisorySnapshot;
}  // namespace velquon::messaging

namespace velquon::adapters {

// How the adapter learns about the broker: Auto asks the command agent first and uses STOMP
// only when it stays silent.
enum class TAmqManagementMode : std::uint8_t { Auto, CommandAgent, StompOnly };

// The registration's stored form: "" (auto), "agent", "stomp"; anything else reads as Auto.
TAmqManagementMode ManagementModeFromText(const std::string& text);
std::string ManagementModeText(TAmqManagementMode mode);

// Adapter for Apache ActiveMQ over one STOMP connection, kept from Connect to Disconnect (and
// opened again on the next request after a failure). With a command agent every request is a
// console command; without one the broker's advisories and, where present, its statistics
// plugin tell the destinations, clients and counts.
// Not thread-safe: main thread only; each call blocks until its answer or time-out.
class TLumbraAMQAdapter : public TAdapterSupport {
 public:
  static constexpr std::uint16_t kDefaultPort = 61613;

  TLumbraAMQAdapter();
  ~TLumbraAMQAdapter() override;
  // Tests and tools reach a broker on another STOMP port when the URL names none.
  explicit TLumbraAMQAdapter(std::int32_t port);

  void SetManagementMode(TAmqManagementMode mode) { m_mode = mode; }
  TAmqManagementMode GetManagementMode() const { return m_mode; }
  // How long the first statistics request may take before the broker counts as one without
  // the plugin (default 300 ms: where the plugin runs it answers within milliseconds).
  void SetStatisticsProbeMs(int value) { m_statisticsProbeMs = value; }
  // The mode the last connect settled on (CommandAgent or StompOnly).
  TAmqManagementMode ActiveMode() const { return m_activeMode; }

  std::string GetDisplayName() override { return "Apache ActiveMQ"; }
  std::string GetHelp() override { return "*help"; }
  // Opens the connection and decides the mode. A bad address fails before any connect.
  void Connect() override;
  void Disconnect() override;
  // The broker's version line, then the management mode.
  std::string GetVersion() override;
  std::string ExecuteCommand(const std::string& command) override;
  // Server information, then clients, queues and topics; an error ends it at that step and
  // the lists of later steps keep what they held.
  void Refresh() override;
  void ReadClientInfo(const std::shared_ptr<IClient>& client) override;
  void ReadQueueInfo(const std::shared_ptr<IQueue>& queue) override;
  void ReadTopicInfo(const std::shared_ptr<ITopic>& topic) override;

  // A queue comes into being when first used: a browse subscription (which takes no message)
  // makes it, in either mode.
  void CreateQueue(const std::string& name) override;
  // Through the command agent (the broker's removeQueue); without one EOperationNotOffered.
  void DeleteQueue(const std::shared_ptr<IQueue>& queue) override;

  // Messages over STOMP (AmqMessages): browse with browser:true, send, watch by subscription;
  // purge through the command agent (without one EOperationNotOffered).
  TBrowseResult BrowseMessages(const std::string& queue, std::size_t max,
                               const TMessageOperationProgress& progress) override;
  std::size_t SendMessages(const std::string& destination, const TBrokerMessageList& messages,
                           const TSendOptions& options,
                           const TMessageOperationProgress& progress) override;
  TWatchEnd WatchTopic(const std::string& topic, const TMessageCallback& onMessage,
                       const TWatchOptions& options) override;
  void PurgeQueue(const std::string& queue) override;

  // One console command through the agent, the reply unchanged; every error passes through.
  // Where the message operations connect: the registration's address and credentials.
  TAmqEndpoint MessageEndpoint() const;
  std::string RunAdminCommand(const std::string& command, int timeoutMs = kAdminCommandTimeoutMs);
  // Removing a destination or purging a deep queue keeps the agent busy for seconds.
  static constexpr int kAdminCommandTimeoutMs = 2000;
  static constexpr int kAdminChangeTimeoutMs = 60000;
  // The reply's non-empty lines, each followed by CR LF.
  std::string RunAdminQuery(const std::string& command);

 private:
  messaging::TQXAmqManagement& Session();
  bool NewQueries() const;
  void RefreshAgent();
  void RefreshStomp();
  std::string StatisticsInfo(bool topic, const std::string& name);
  // The agent's session; EOperationNotOffered naming `operation` when there is none.
  void RequireAgent(const std::string& operation);

  std::uint16_t m_defaultPort = kDefaultPort;
  TAmqManagementMode m_mode = TAmqManagementMode::Auto;
  TAmqManagementMode m_activeMode = TAmqManagementMode::Auto;
  std::unique_ptr<messaging::TQXAmqManagement> m_management;
  std::unique_ptr<messaging::TAmqAdvisorySnapshot> m_snapshot;
  std::string m_versionLine;
  int m_statistics = -1;             // -1 unknown, 0 absent, 1 present
  std::string m_statisticsBrokerId;  // the broker run m_statistics was learnt from
  int m_statisticsProbeMs = 300;
  bool m_decided = false;
};

}  // namespace velquon::adapters
