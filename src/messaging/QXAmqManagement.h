// TQXAmqManagement, TAmqAdvisorySnapshot and its records: ActiveMQ management over one STOMP
// connection, through the command agent where there is one and through advisories otherwise.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "messaging/QXAmqManagementSession.h"

namespace velquon::messaging {

struct TAmqDestinationRecord {
  std::string Name;
  bool Topic = false;
};

struct TAmqConnectionRecord {
  std::string ConnectionId;
  std::string ClientId;
  std::string UserName;
  std::string ClientIp;
};

struct TAmqConsumerRecord {
  std::string ConnectionId;
  std::string ConsumerId;
  std::string Destination;
  bool Topic = false;
};

// What the advisory replay told; plain values.
struct TAmqAdvisorySnapshot {
  std::vector<TAmqDestinationRecord> Destinations;
  std::vector<TAmqConnectionRecord> Connections;
  std::vector<TAmqConsumerRecord> Consumers;
  std::string BrokerName;
  std::string BrokerId;
  std::string BrokerUrl;
  // The broker statistics request sent along with the replay (AwaitStatistics); "" if none.
  std::string StatisticsRequest;
  // Advisories that could not be read (malformed JSON, unknown type), for the log.
  std::vector<std::string> Skipped;
};

// One management connection to ActiveMQ. Not thread-safe: the caller's thread only; every
// call blocks until its answer or time-out.
class TQXAmqManagement {
 public:
  static constexpr const char* kAgentTopic = "/topic/ActiveMQ.Agent";
  static constexpr const char* kNamedReplyQueue = "/queue/LumbraExpressAdmin";
  static constexpr int kAgentTimeoutMs = 2000;
  static constexpr int kProbeTimeoutMs = 1000;
  // The replay may pause this long between two advisories (a freshly started broker's first
  // JSON conversion took over 3 s on a loaded machine); a broker that drops advisories sends
  // none at all.
  static constexpr int kReplayStallMs = 8000;
  static constexpr int kReplayTimeoutMs = 60000;
  static constexpr int kStatisticsTimeoutMs = 1000;

  void Open(const std::string& host, std::uint16_t port, const std::string& login,
            const std::string& passcode);
  void Close() noexcept { m_session.Close(); }
  bool IsOpen() const { return m_session.IsOpen(); }
  const std::string& Server() const { return m_session.Server(); }
  // True until the first temporary queue of this connection is made.
  bool Fresh() const { return m_replyDestination.empty() && !m_statsSubscribed; }

  // Sends "list --version" with a temporary reply queue; with `namedFallback` it tries the
  // named reply queue next. The answer, or "" when the agent stays silent.
  std::string ProbeAgent(int timeoutMs, bool namedFallback);
  // One console command through the agent. EAdminCmdTimedOutException without an answer.
  std::string AgentCommand(const std::string& command, int timeoutMs = kAgentTimeoutMs);
  // Several console commands sent at once (the agent answers them in turn, without a round
  // trip between); their answers in order. EAdminCmdTimedOutException names the first one
  // left unanswered.
  std::vector<std::string> AgentCommands(const std::vector<std::string>& commands,
                                         int timeoutMs = kAgentTimeoutMs);

  // Replays the queue, topic, connection and consumer advisories. The end is the advisory of
  // a temporary queue made afterwards on this connection (deliveries of one connection keep
  // their order). EAmqManagementError when that marker does not come (the broker drops
  // advisories it cannot turn into JSON: nothing arrives for kReplayStallMs) or the
  // connection is lost.
  // With `brokerStatistics` the broker's statistics are asked for during the replay, so a
  // broker without the plugin costs no extra wait once the replay is longer than the probe.
  TAmqAdvisorySnapshot ReadAdvisories(int timeoutMs = kReplayTimeoutMs,
                                      bool brokerStatistics = false);

  // Asks the statistics plugin: "" = the broker, else "queue:<name>" or "topic:<name>".
  // The map's entries, or an empty map without an answer in time.
  std::map<std::string, std::string> Statistics(bool broker, bool topic, const std::string& name,
                                                int timeoutMs = kStatisticsTimeoutMs);
  // Sends such a request and returns its correlation id at once.
  std::string RequestStatistics(bool broker, bool topic, const std::string& name);
  // The answer to a request, waiting until `timeoutMs` after it was sent; empty without one.
  std::map<std::string, std::string> AwaitStatistics(const std::string& correlationId,
                                                     int timeoutMs);

 private:
  void EnsureReplyQueue();
  std::string SendCorrelated(const std::string& destination, const std::string& body,
                             const std::string& replyTo);
  // The answer to a request sent here, or nullptr at the deadline (the request is then
  // abandoned: its late answer is dropped).
  stomp::IStompFramePtr WaitForCorrelation(const std::string& correlationId,
                                           std::uint64_t deadline);
  // Keeps an answer to another outstanding request for its own wait; true when it was one.
  bool KeepIfAwaited(const stomp::IStompFramePtr& frame);

  TQXAmqManagementSession m_session;
  // Requests sent and not yet collected (correlation id → when sent), answers that came
  // while another was awaited.
  std::map<std::string, std::uint64_t> m_outstanding;
  std::map<std::string, stomp::IStompFramePtr> m_pending;
  std::string m_replyDestination;  // where agent and plugin answers arrive
  bool m_statsSubscribed = false;
  int m_nextId = 0;
};

// Parses one advisory body (JSON) into `snapshot`; false when it is not a known advisory.
bool AddAdvisory(const std::string& json, TAmqAdvisorySnapshot& snapshot);
// A map message sent with the jms-map-json transformation → its entries.
std::map<std::string, std::string> ParseMapJson(const std::string& json);

}  // namespace velquon::messaging
