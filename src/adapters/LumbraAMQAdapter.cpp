/*
 * Implements the ActiveMQ adapter over one management session that Session opens lazily and that
 * decides, once per open connection, whether a command agent answers. Refresh, the Read*Info calls
 * and the queue operations branch on that settled mode. With an agent they send console commands
 * and cut the replies into lines and names. Without one they rebuild the lists from an advisory
 * snapshot and optional statistics-plugin answers. Disconnect clears the decision, and a
 * management error closes the session so the next call reopens and probes again. Browse, send and
 * watch open their own STOMP client per call.
 */
#include "adapters/LumbraAMQAdapter.h"

#include <algorithm>
#include <memory>
#include <tuple>
#include <vector>

#include "adapters/AmqMessages.h"
#include "adapters/ServerAddress.h"
#include "messaging/QXAmqManagement.h"
#include "messaging/qxLumbraExpressAdmin.h"

namespace velquon::adapters {

namespace {

// The lines of a reply split at CR LF, CR or LF; a final line break ends the last line
// rather than starting an empty one.
std::vector<std::string> SplitLines(const std::string& text) {
  // Example: "a\r\nb\n" gives {"a","b"}, because CR LF counts as one break and the final LF ends
  // "b". "a\n\nb" gives {"a","","b"}, so blank lines between breaks are kept. Empty text gives no
  // lines.
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
    if (text[end] == '\r' && start < text.size() && text[start] == '\n') ++start;
  }
  return lines;
}

// Name lines of a "--view" query read "Name = <name>" (or "ClientId = <id>").
constexpr std::size_t kNamePrefixLength = 7;

std::string NameOfLine(const std::string& line) {
  // Takes everything after the first " = ", so "Name = orders" gives "orders". Without " = " it
  // drops the first seven characters, and a line of seven or fewer characters yields an empty
  // name.
  const std::size_t equals = line.find(" = ");
  if (equals != std::string::npos) return line.substr(equals + 3);
  return line.size() > kNamePrefixLength ? line.substr(kNamePrefixLength) : std::string();
}

template <class TObject, class TList>
void FillNames(TList& list, const std::string& reply) {
  for (const std::string& line : SplitLines(reply)) {
    // Only blank lines are skipped; a line whose name comes out empty still adds an object.
    if (line.empty()) continue;
    list.push_back(std::make_shared<TObject>(NameOfLine(line)));
  }
}

// A JMX object-name value as the broker writes it.
std::string ObjectNamePart(std::string text) {
  // Example: "a:b,c*" becomes "a_b_c_".
  for (char& c : text) {
    if (c == ':' || c == ',' || c == '=' || c == '*' || c == '?' || c == '"') c = '_';
  }
  return text;
}

// RunAdminCommand returns this in place of a reply in STOMP-only mode, so ExecuteCommand shows it
// instead of failing.
const char* const kNoAgentText =
    "This broker has no command agent (brokers since ActiveMQ 5.9 ship none), so console "
    "commands cannot run.\r\n"
    "The STOMP-only view shows the queues, topics and clients from the broker's advisories, and "
    "message counts when the broker has the statistics plugin (<statisticsBrokerPlugin/>).\r\n"
    "Brokers up to 5.8 enable the agent with <commandAgent> in activemq.xml; choose \"Command "
    "agent\" in the registration to use it.";

}  // namespace

TAmqManagementMode ManagementModeFromText(const std::string& text) {
  if (text == "agent") return TAmqManagementMode::CommandAgent;
  if (text == "stomp") return TAmqManagementMode::StompOnly;
  return TAmqManagementMode::Auto;
}

std::string ManagementModeText(TAmqManagementMode mode) {
  switch (mode) {
    case TAmqManagementMode::CommandAgent:
      return "agent";
    case TAmqManagementMode::StompOnly:
      return "stomp";
    case TAmqManagementMode::Auto:
      break;
  }
  // Auto maps to the empty string, so ManagementModeFromText(ManagementModeText(m)) gives m back
  // for each of the three modes.
  return {};
}

TLumbraAMQAdapter::TLumbraAMQAdapter() = default;

TLumbraAMQAdapter::TLumbraAMQAdapter(std::int32_t port)
    : m_defaultPort(static_cast<std::uint16_t>(port)) {}

TLumbraAMQAdapter::~TLumbraAMQAdapter() = default;

messaging::TQXAmqManagement& TLumbraAMQAdapter::Session() {
  // The session object is made once and reused across reconnects; only its open state changes.
  if (!m_management) m_management = std::make_unique<messaging::TQXAmqManagement>();
  // Opens only when closed, so every method that calls Session reconnects after Disconnect or a
  // failure. A URL holding only spaces and tabs fails here, before ParseServerAddress.
  if (!m_management->IsOpen()) {
    if (m_url.find_first_not_of(" \t") == std::string::npos)
      throw platform::Exception("Host name may not be empty");
    const TServerAddress address = ParseServerAddress(m_url, m_defaultPort);
    m_management->Open(address.Host, address.Port, m_username, m_password);
  }
  // m_decided stays true until Disconnect, so later calls skip the probe. In Auto, an empty
  // version line from the short probe means no agent answered, and the adapter falls back to
  // StompOnly.
  if (!m_decided) {
    m_decided = true;
    m_versionLine.clear();
    switch (m_mode) {
      case TAmqManagementMode::StompOnly:
        m_activeMode = TAmqManagementMode::StompOnly;
        break;
      case TAmqManagementMode::CommandAgent:
        m_activeMode = TAmqManagementMode::CommandAgent;
        m_versionLine =
            m_management->ProbeAgent(messaging::TQXAmqManagement::kAgentTimeoutMs, true);
        break;
      case TAmqManagementMode::Auto:
        m_versionLine =
            m_management->ProbeAgent(messaging::TQXAmqManagement::kProbeTimeoutMs, false);
        m_activeMode = m_versionLine.empty() ? TAmqManagementMode::StompOnly
                                             : TAmqManagementMode::CommandAgent;
        break;
    }
  }
  return *m_management;
}

void TLumbraAMQAdapter::Connect() {
  // Disconnecting first makes a repeated Connect probe the mode again. On any failure the
  // half-opened session is closed before the exception passes on.
  Disconnect();
  try {
    Session();
  } catch (...) {
    Disconnect();
    throw;
  }
}

void TLumbraAMQAdapter::Disconnect() {
  // The management object and the last snapshot are kept; only the session closes and the mode
  // decision is cleared.
  if (m_management) m_management->Close();
  m_decided = false;
}

bool TLumbraAMQAdapter::NewQueries() const {
  // The console's MBean names changed in 5.8; the agent's own version line tells which.
  auto [major, minor] = messaging::ParseActiveMqVersion(m_versionLine);
  if (major == 0) std::tie(major, minor) = messaging::ParseActiveMqVersion(m_management->Server());
  return major > 5 || (major == 5 && minor >= 8) || major == 0;
}

std::string TLumbraAMQAdapter::RunAdminCommand(const std::string& command, int timeoutMs) {
  auto& session = Session();
  // No command reaches the broker here; the explanation text stands in as the reply for
  // ExecuteCommand and RunAdminQuery too.
  if (m_activeMode == TAmqManagementMode::StompOnly) return kNoAgentText;
  try {
    return session.AgentCommand(command, timeoutMs);
  } catch (const messaging::EAmqManagementError&) {
    Disconnect();  // the next request opens a new connection
    throw;
  }
}

std::string TLumbraAMQAdapter::RunAdminQuery(const std::string& command) {
  std::string info;
  // Example: a reply "a\n\nb\n" becomes "a\r\nb\r\n".
  for (const std::string& line : SplitLines(RunAdminCommand(command))) {
    if (!line.empty()) info += line + "\r\n";
  }
  return info;
}

std::string TLumbraAMQAdapter::GetVersion() {
  auto& session = Session();
  if (m_activeMode == TAmqManagementMode::CommandAgent) {
    // The probe's line from connect is reused; the agent is asked again only when that line is
    // empty.
    const std::string line =
        m_versionLine.empty() ? RunAdminCommand("list --version") : m_versionLine;
    // CR LF is added only when the line is non-empty and doesn't already end in LF.
    return line + (line.empty() || line.back() == '\n' ? "" : "\r\n") + "Management: command agent";
  }
  std::string server = session.Server();
  // Only the first '/' becomes a space, so "name/1.2" reads "name 1.2".
  if (const auto slash = server.find('/'); slash != std::string::npos) server[slash] = ' ';
  return (server.empty() ? std::string("ActiveMQ (version not told)") : server) +
         "\r\nManagement: STOMP only (no command agent answered)";
}

std::string TLumbraAMQAdapter::ExecuteCommand(const std::string& command) {
  return RunAdminCommand(command);
}

void TLumbraAMQAdapter::Refresh() {
  TAdapterSupport::Refresh();
  // Session ensures the session is open and the mode decided before the branch below reads
  // m_activeMode.
  Session();
  if (m_activeMode == TAmqManagementMode::StompOnly) {
    RefreshStomp();
  } else {
    RefreshAgent();
  }
}

void TLumbraAMQAdapter::RefreshAgent() {
  // Refresh has already called Session, so m_management exists and m_versionLine is current.
  const bool current = NewQueries();
  auto& session = Session();
  std::vector<std::string> answers;
  try {
    // Sent together: the agent's own run time is what remains.
    answers = session.AgentCommands(
        {current ? "query --objname type=Broker,brokerName=*" : "query --objname Type=Connection",
         current ? "query --objname type=Broker,brokerName=*,connector=clientConnectors,"
                   "connectorName=*,connectionViewType=clientId,connectionName=* --view ClientId"
                 : "query --objname Type=Connection --view Name",
         "query -QQueue=* --view Name", "query -QTopic=* --view Name"});
  } catch (const messaging::EAmqManagementError&) {
    Disconnect();  // the next request opens a new connection
    throw;
  }
  // The answers come back in request order: broker information, client names, queue names, topic
  // names. The broker reply becomes the server information as is, blank inner lines included.
  m_serverInfo = SplitLines(answers[0]);
  m_clients.clear();
  FillNames<TClient>(m_clients, answers[1]);
  m_queues.clear();
  FillNames<TQueue>(m_queues, answers[2]);
  m_topics.clear();
  FillNames<TTopic>(m_topics, answers[3]);
}

void TLumbraAMQAdapter::RefreshStomp() {
  // The advisory replay's end marker must be the first temporary queue of its connection.
  if (!m_management->Fresh()) m_management->Close();
  Session();
  // Asked along with the replay, unless this broker is known to have no plugin.
  const bool ask = m_statistics != 0;
  try {
    m_snapshot = std::make_unique<messaging::TAmqAdvisorySnapshot>(
        m_management->ReadAdvisories(messaging::TQXAmqManagement::kReplayTimeoutMs, ask));
  } catch (const messaging::EAmqManagementError&) {
    Disconnect();
    throw;
  }
  const auto& snap = *m_snapshot;
  m_serverInfo.clear();
  std::string server = m_management->Server();
  m_serverInfo.push_back("Server = " + server);
  m_serverInfo.push_back("BrokerName = " + snap.BrokerName);
  m_serverInfo.push_back("BrokerId = " + snap.BrokerId);
  m_serverInfo.push_back("BrokerURL = " + snap.BrokerUrl);
  m_serverInfo.push_back("Management = STOMP only");
  // What is known of the plugin holds for one run of one broker (its id changes on restart).
  if (snap.BrokerId != m_statisticsBrokerId) {
    m_statisticsBrokerId = snap.BrokerId;
    m_statistics = -1;
  }
  if (m_statistics != 0) {
    const std::string request =
        ask ? snap.StatisticsRequest : m_management->RequestStatistics(true, false, "");
    const auto stats = m_management->AwaitStatistics(
        request,
        m_statistics < 0 ? m_statisticsProbeMs : messaging::TQXAmqManagement::kStatisticsTimeoutMs);
    m_statistics = stats.empty() ? 0 : 1;
    for (const auto& [name, value] : stats) m_serverInfo.push_back(name + " = " + value);
  }
  if (m_statistics == 0)
    m_serverInfo.push_back("Statistics = not available (the broker has no statistics plugin)");

  m_clients.clear();
  for (const auto& c : snap.Connections)
    m_clients.push_back(
        std::make_shared<TClient>(c.ClientId.empty() ? c.ConnectionId : c.ClientId));
  m_queues.clear();
  m_topics.clear();
  for (const auto& d : snap.Destinations) {
    // Advisory topics are the broker's own plumbing.
    if (d.Name.rfind("ActiveMQ.Advisory.", 0) == 0) continue;
    if (d.Topic) {
      m_topics.push_back(std::make_shared<TTopic>(d.Name));
    } else {
      m_queues.push_back(std::make_shared<TQueue>(d.Name));
    }
  }
}

std::string TLumbraAMQAdapter::StatisticsInfo(bool topic, const std::string& name) {
  std::string info;
  std::size_t consumers = 0;
  // Consumers are counted from the last snapshot by name and kind, so a queue and a topic with the
  // same name count apart. Without a snapshot the count is 0.
  if (m_snapshot) {
    for (const auto& c : m_snapshot->Consumers)
      if (c.Destination == name && c.Topic == topic) ++consumers;
  }
  info += "Name=" + name + "\r\n";
  info += "ConsumerCount=" + std::to_string(consumers) + "\r\n";
  if (m_statistics == 1 && name.find_first_of(",*>") != std::string::npos) {
    // The broker reads "," as a list of destinations and "*" ">" as wildcards: asking would
    // create or count other destinations.
    info += "Statistics=not available for a name holding \",\", \"*\" or \">\"\r\n";
  } else if (m_statistics == 1) {
    // The larger of the two time-outs is used, so raising the probe setting also lengthens this
    // request.
    const auto stats = m_management->Statistics(
        false, topic, name,
        std::max(messaging::TQXAmqManagement::kStatisticsTimeoutMs, m_statisticsProbeMs));
    // The plugin does not answer for a destination the broker does not hold (any more).
    if (stats.empty()) info += "Statistics=no answer (the destination may be gone)\r\n";
    for (const auto& [key, value] : stats) info += key + "=" + value + "\r\n";
  } else {
    info += "Statistics=not available (the broker has no statistics plugin)\r\n";
  }
  return info;
}

void TLumbraAMQAdapter::ReadClientInfo(const std::shared_ptr<IClient>& client) {
  Session();
  // Client info comes from the snapshot alone, with no broker request. A name that matches no
  // connection leaves Info empty, and every matching connection is listed.
  if (m_activeMode == TAmqManagementMode::StompOnly) {
    std::string info;
    if (m_snapshot) {
      for (const auto& c : m_snapshot->Connections) {
        if (c.ClientId != client->GetName() && c.ConnectionId != client->GetName()) continue;
        info += "ConnectionId=" + c.ConnectionId + "\r\nClientId=" + c.ClientId +
                "\r\nUserName=" + c.UserName + "\r\nClientAddress=" + c.ClientIp + "\r\n";
        for (const auto& k : m_snapshot->Consumers) {
          if (k.ConnectionId == c.ConnectionId)
            info += "Consumer=" + k.ConsumerId + " on " + (k.Topic ? "topic " : "queue ") +
                    k.Destination + "\r\n";
        }
      }
    }
    client->SetInfo(info);
    return;
  }
  // ObjectNamePart is applied only in the 5.8+ object name; the older Name= form takes the name
  // unchanged.
  client->SetInfo(RunAdminQuery(
      NewQueries() ? "query --objname type=Broker,brokerName=*,connector=clientConnectors,"
                     "connectorName=*,connectionViewType=clientId,connectionName=" +
                         ObjectNamePart(client->GetName())
                   : "query --objname Type=Connection,Name=" + client->GetName()));
}

void TLumbraAMQAdapter::ReadQueueInfo(const std::shared_ptr<IQueue>& queue) {
  Session();
  if (m_activeMode == TAmqManagementMode::StompOnly) {
    queue->SetInfo(StatisticsInfo(false, queue->GetName()));
    return;
  }
  queue->SetInfo(RunAdminQuery("query -QQueue=" + queue->GetName()));
}

void TLumbraAMQAdapter::ReadTopicInfo(const std::shared_ptr<ITopic>& topic) {
  Session();
  if (m_activeMode == TAmqManagementMode::StompOnly) {
    topic->SetInfo(StatisticsInfo(true, topic->GetName()));
    return;
  }
  topic->SetInfo(RunAdminQuery("query -QTopic=" + topic->GetName()));
}

namespace {

// One opened message connection on the registration's broker.
std::unique_ptr<TAmqMessageClient> OpenMessages(TAmqEndpoint endpoint, bool stomp11 = false) {
  // Each message operation gets its own connection, apart from the management session. The
  // returned client lives until the end of the caller's full expression.
  auto client = std::make_unique<TAmqMessageClient>(std::move(endpoint));
  client->Open(stomp11);
  return client;
}

}  // namespace

TAmqEndpoint TLumbraAMQAdapter::MessageEndpoint() const {
  // The URL is parsed on each call, using m_defaultPort when it names no port; unlike Session,
  // there is no empty-host check.
  const TServerAddress address = ParseServerAddress(m_url, m_defaultPort);
  return {address.Host, address.Port, m_username, m_password};
}

TBrowseResult TLumbraAMQAdapter::BrowseMessages(const std::string& queue, std::size_t max,
                                                const TMessageOperationProgress& progress) {
  // Browsing (and CreateQueue) opens with stomp11 set; Send and Watch use the default.
  return OpenMessages(MessageEndpoint(), true)->Browse(queue, max, progress);
}

std::size_t TLumbraAMQAdapter::SendMessages(const std::string& destination,
                                            const TBrokerMessageList& messages,
                                            const TSendOptions& options,
                                            const TMessageOperationProgress& progress) {
  // Only a single message sent several times over more than one connection goes to
  // SendOverConnections. For example, Connections 4, one message and Count 1000 does, but two
  // messages always use one connection.
  if (options.Connections > 1 && messages.size() == 1 && options.Count > 1)
    return SendOverConnections(MessageEndpoint(), destination, messages.front(), options, progress);
  return OpenMessages(MessageEndpoint())->Send(destination, messages, options, progress);
}

TWatchEnd TLumbraAMQAdapter::WatchTopic(const std::string& topic, const TMessageCallback& onMessage,
                                        const TWatchOptions& options) {
  return OpenMessages(MessageEndpoint())->Watch(topic, onMessage, options);
}

void TLumbraAMQAdapter::RequireAgent(const std::string& operation) {
  // Session settles the mode first, so in Auto this check sees the probe's outcome.
  Session();
  if (m_activeMode != TAmqManagementMode::CommandAgent)
    throw EOperationNotOffered("ActiveMQ without a command agent", operation);
}

void TLumbraAMQAdapter::CreateQueue(const std::string& name) {
  // Subscribing as a browser makes the queue and leaves any message it already holds there.
  OpenMessages(MessageEndpoint(), true)->Browse(name, 0, {});
}

void TLumbraAMQAdapter::DeleteQueue(const std::shared_ptr<IQueue>& queue) {
  const std::string& name = queue->GetName();
  // The console splits the operation's arguments at ','.
  if (name.find(',') != std::string::npos)
    throw platform::Exception("The queue \"" + name +
                              "\" cannot be deleted through the command agent: its name holds a "
                              "','.");
  RequireAgent("deleting a queue");
  const std::string reply =
      RunAdminCommand(std::string(NewQueries() ? "query --objname type=Broker,brokerName=*"
                                               : "query --objname Type=Broker") +
                          " --invoke removeQueue," + name,
                      kAdminChangeTimeoutMs);
  // "[<broker object name>].removeQueue = null" when the broker did it.
  if (reply.find(".removeQueue = ") == std::string::npos)
    throw platform::Exception("The command agent did not delete the queue \"" + name +
                              "\": " + reply);
}

void TLumbraAMQAdapter::PurgeQueue(const std::string& queue) {
  RequireAgent("purging a queue");
  // The name goes to the purge command as given; unlike DeleteQueue, the reply is not checked.
  RunAdminCommand("purge " + queue, kAdminChangeTimeoutMs);
}

}  // namespace velquon::adapters
