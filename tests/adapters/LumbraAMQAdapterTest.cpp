// The ActiveMQ adapter against the fake STOMP broker, which plays the command agent: it
// answers each command by its text, so the commands, their order and the parsing of the
// replies are exact.

#include "adapters/LumbraAMQAdapter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "fakes/stomp/FakeStompBroker.h"
#include "messaging/qxLumbraExpressAdmin.h"
#include "platform/MemTable.h"
#include "support/Exceptions.h"

namespace velquon::adapters {
namespace {

using namespace std::chrono_literals;
using fakes::FakeStompBroker;
using testsupport::MessageOf;

constexpr const char* kServerInfoCommand = "query --objname Type=Connection";
constexpr const char* kClientsCommand = "query --objname Type=Connection --view Name";
constexpr const char* kQueuesCommand = "query -QQueue=* --view Name";
constexpr const char* kTopicsCommand = "query -QTopic=* --view Name";

class LumbraAMQAdapterTest : public ::testing::Test {
 public:
  void SetUp() override {
    // Runs on the fake's service thread after SENDs: the command text picks the answer. Commands
    // sent together may all have arrived before it runs; each is answered once, in order.
    m_broker.On("SEND", {FakeStompBroker::Action{[this](FakeStompBroker& broker) {
                  std::size_t index = 0;
                  for (const auto& request : broker.Frames()) {
                    if (request.command != "SEND" || index++ < m_handled) continue;
                    ++m_handled;
                    std::optional<std::string> answer;
                    {
                      std::lock_guard lock(m_mutex);
                      const auto found = m_answers.find(request.body);
                      if (found != m_answers.end()) answer = found->second;
                    }
                    if (!answer) continue;  // the agent stays silent
                    broker.SendRaw(FakeStompBroker::Message(
                        "/queue/LumbraExpressAdmin", *answer, false,
                        {{"correlation-id", request.Header("correlation-id")}}));
                  }
                }}});
    m_adapter.SetUrl("127.0.0.1");
    m_adapter.SetUsername("joe");
    m_adapter.SetPassword("secret");
  }

  void Answer(const std::string& command, const std::string& reply) {
    std::lock_guard lock(m_mutex);
    m_answers[command] = reply;
  }
  void Silence(const std::string& command) {
    std::lock_guard lock(m_mutex);
    m_answers.erase(command);
  }
  void AnswerRefresh() {
    Answer(kServerInfoCommand, "a = 1\n\nb = 2\n");
    Answer(kClientsCommand, "Name = ID:client-1\n\nName = ID:client-2\n\n");
    Answer(kQueuesCommand, "Name = orders\n");
    Answer(kTopicsCommand, "Name = prices\n");
  }

  // The command texts the agent has received, in order.
  std::vector<std::string> Commands() const {
    std::vector<std::string> commands;
    for (const auto& frame : m_broker.Frames())
      if (frame.command == "SEND") commands.push_back(frame.body);
    return commands;
  }

  template <class TList>
  static std::vector<std::string> Names(const TList& list) {
    std::vector<std::string> names;
    for (const auto& item : list) names.push_back(item->GetName());
    return names;
  }

  FakeStompBroker m_broker;
  TLumbraAMQAdapter m_adapter{m_broker.Port()};
  std::mutex m_mutex;
  std::map<std::string, std::string> m_answers;
  std::size_t m_handled = 0;  // SENDs answered so far; the fake's service thread only
};

TEST_F(LumbraAMQAdapterTest, FixedTextsAndNothingSentForUnsupportedActions) {
  EXPECT_EQ("Apache ActiveMQ", m_adapter.GetDisplayName());
  EXPECT_EQ("*help", m_adapter.GetHelp());
  // None of these talks to the broker (creating and deleting queues do: see the broker suite).
  platform::TMemTable table;
  auto queue = std::make_shared<TQueue>("q");
  m_adapter.BrowseQueue(queue, table);
  m_adapter.BrowseTopic(std::make_shared<TTopic>("t"), table);
  m_adapter.SendMessage(queue, "body");
  m_adapter.Reserved("a", "b");
  EXPECT_EQ(0, m_broker.ConnectionCount());
}

TEST(LumbraAMQAdapterModeText, RegistrationTextsPickTheMode) {
  const std::pair<const char*, TAmqManagementMode> cases[] = {
      {"", TAmqManagementMode::Auto},
      {"agent", TAmqManagementMode::CommandAgent},
      {"stomp", TAmqManagementMode::StompOnly},
      {"STOMP", TAmqManagementMode::Auto},
      {"whatever", TAmqManagementMode::Auto}};
  for (const auto& [text, mode] : cases) {
    EXPECT_EQ(mode, ManagementModeFromText(text)) << text;
    if (mode != TAmqManagementMode::Auto || *text == '\0') {
      EXPECT_EQ(text, ManagementModeText(mode));
    }
  }
  auto connection = NewConnection();
  connection->SetConnectionType("AMQ");
  connection->SetManagementMode("stomp");
  CreateAdapter(*connection, {});
  const auto adapter = std::dynamic_pointer_cast<TLumbraAMQAdapter>(connection->GetAdapter());
  ASSERT_NE(nullptr, adapter);
  EXPECT_EQ(TAmqManagementMode::StompOnly, adapter->GetManagementMode());
}

TEST_F(LumbraAMQAdapterTest, MakeAdapterBuildsItForAmq) {
  const auto adapter = MakeAdapter("AMQ", {});
  ASSERT_NE(nullptr, std::dynamic_pointer_cast<TLumbraAMQAdapter>(adapter));
  EXPECT_EQ("Apache ActiveMQ", adapter->GetDisplayName());
}

TEST_F(LumbraAMQAdapterTest, OneConnectionForConnectVersionAndCommands) {
  Answer("list --version", "ActiveMQ 5.17.2\nFor help see the site\n\n");
  Answer("help", "Usage: Main [task]\r\n");
  m_adapter.Connect();
  EXPECT_EQ(TAmqManagementMode::CommandAgent, m_adapter.ActiveMode());
  EXPECT_EQ("ActiveMQ 5.17.2\nFor help see the site\n\nManagement: command agent",
            m_adapter.GetVersion());
  EXPECT_EQ("Usage: Main [task]\r\n", m_adapter.ExecuteCommand("help"));
  EXPECT_EQ(std::vector<std::string>({"list --version", "help"}), Commands());
  EXPECT_EQ(1, m_broker.ConnectionCount());
  const auto frames = m_broker.Frames();
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ("CONNECT", frames.front().command);
  EXPECT_EQ("joe", frames.front().Header("login"));
  EXPECT_EQ("secret", frames.front().Header("passcode"));
  EXPECT_EQ("1.0", frames.front().Header("accept-version"));
  // The agent answers to a temporary queue: nothing stays behind on the broker.
  for (const auto& frame : frames) {
    if (frame.command == "SEND") {
      EXPECT_EQ("/temp-queue/velquon-reply", frame.Header("reply-to"));
      EXPECT_EQ("/topic/ActiveMQ.Agent", frame.Header("destination"));
    }
  }
  m_adapter.Disconnect();
  ASSERT_TRUE(m_broker.WaitForPeerClose());
  EXPECT_EQ("DISCONNECT", m_broker.Frames().back().command);
}

// Brokers from 5.8 on name their MBeans differently; the version picks the queries.
TEST_F(LumbraAMQAdapterTest, CurrentBrokersGetTheirOwnQueries) {
  Answer("list --version", "ActiveMQ 5.17.2\n");
  Answer("query --objname type=Broker,brokerName=*", "BrokerName = localhost\n");
  Answer(
      "query --objname type=Broker,brokerName=*,connector=clientConnectors,connectorName=*,"
      "connectionViewType=clientId,connectionName=* --view ClientId",
      "ClientId = ID:host-1:2\n\n");
  Answer(kQueuesCommand, "Name = orders\n");
  Answer(kTopicsCommand, "Name = prices\n");
  Answer(
      "query --objname type=Broker,brokerName=*,connector=clientConnectors,connectorName=*,"
      "connectionViewType=clientId,connectionName=ID_host-1_2",
      "ClientId = ID:host-1:2\nRemoteAddress = tcp://127.0.0.1:5\n");
  m_adapter.Refresh();
  EXPECT_EQ(std::vector<std::string>({"BrokerName = localhost"}), m_adapter.GetServerInfo());
  ASSERT_EQ(std::vector<std::string>({"ID:host-1:2"}), Names(m_adapter.GetClients()));
  m_adapter.ReadClientInfo(m_adapter.GetClients()[0]);
  EXPECT_EQ("ClientId = ID:host-1:2\r\nRemoteAddress = tcp://127.0.0.1:5\r\n",
            m_adapter.GetClients()[0]->GetInfo());
  EXPECT_EQ(1, m_broker.ConnectionCount());
}

// A Server URL may name the port; a bad one fails before any connect.
TEST_F(LumbraAMQAdapterTest, ServerUrlNamesThePort) {
  Answer("list --version", "ActiveMQ 5.17.2\n");
  TLumbraAMQAdapter adapter;
  adapter.SetUrl("stomp://127.0.0.1:" + std::to_string(m_broker.Port()));
  EXPECT_EQ(0u, adapter.GetVersion().rfind("ActiveMQ 5.17.2", 0));
  adapter.SetUrl("127.0.0.1:0");
  adapter.Disconnect();
  const std::string error = MessageOf<platform::Exception>([&] { adapter.Connect(); });
  EXPECT_NE(std::string::npos, error.find("not between 1 and 65535")) << error;
  EXPECT_EQ(1, m_broker.ConnectionCount());
}

TEST_F(LumbraAMQAdapterTest, RefreshRunsFourCommandsAndParsesTheReplies) {
  Answer("list --version", "ActiveMQ 5.4.3\n");
  Answer(kServerInfoCommand, "BrokerName = localhost\r\n\r\nUptime = 1 hour\rLast = x\n");
  // Seven characters give an empty name, fewer as well; blank lines are skipped.
  Answer(kClientsCommand, "Name = ID:client-1\n\n\r\nName = \nName\nName = c2");
  Answer(kQueuesCommand, "Name = orders\r\nName = invoices\r\n\r\n");
  Answer(kTopicsCommand, "\nName = ActiveMQ.Agent\n");
  m_adapter.Refresh();
  EXPECT_EQ(std::vector<std::string>({"list --version", kServerInfoCommand, kClientsCommand,
                                      kQueuesCommand, kTopicsCommand}),
            Commands());
  EXPECT_EQ(1, m_broker.ConnectionCount());
  // Blank lines are kept in the server information.
  EXPECT_EQ(std::vector<std::string>({"BrokerName = localhost", "", "Uptime = 1 hour", "Last = x"}),
            m_adapter.GetServerInfo());
  EXPECT_EQ(std::vector<std::string>({"ID:client-1", "", "", "c2"}), Names(m_adapter.GetClients()));
  EXPECT_EQ(std::vector<std::string>({"orders", "invoices"}), Names(m_adapter.GetQueues()));
  EXPECT_EQ(std::vector<std::string>({"ActiveMQ.Agent"}), Names(m_adapter.GetTopics()));
  EXPECT_EQ("", m_adapter.GetClients()[0]->GetInfo());

  // A second Refresh replaces everything with new objects.
  const auto oldQueue = m_adapter.GetQueues()[0];
  Answer(kQueuesCommand, "");
  m_adapter.Refresh();
  EXPECT_TRUE(m_adapter.GetQueues().empty());
  EXPECT_EQ(4u, m_adapter.GetClients().size());
  EXPECT_EQ("orders", oldQueue->GetName());  // still alive with its holder
}

struct InfoCase {
  const char* label;
  std::function<std::string(TLumbraAMQAdapter&)> read;  // reads the info of an object "x 1"
  const char* command;
};

class LumbraAMQAdapterInfoTest : public LumbraAMQAdapterTest,
                                 public ::testing::WithParamInterface<InfoCase> {};

// The info text keeps the non-empty lines, each ending with CR LF, whatever the reply's breaks.
TEST_P(LumbraAMQAdapterInfoTest, KeepsNonEmptyLinesEachEndingWithCrLf) {
  const InfoCase& c = GetParam();
  Answer("list --version", "ActiveMQ 5.4.3\n");
  Answer(c.command, "A = 1\n\nB = 2\r\n\r\nC = \rD = 4");
  EXPECT_EQ("A = 1\r\nB = 2\r\nC = \r\nD = 4\r\n", c.read(m_adapter));
  EXPECT_EQ(std::vector<std::string>({"list --version", c.command}), Commands());
  Answer(c.command, "\r\n\n");
  EXPECT_EQ("", c.read(m_adapter));
}

INSTANTIATE_TEST_SUITE_P(, LumbraAMQAdapterInfoTest,
                         ::testing::Values(InfoCase{"Client",
                                                    [](TLumbraAMQAdapter& adapter) {
                                                      auto client =
                                                          std::make_shared<TClient>("x 1");
                                                      adapter.ReadClientInfo(client);
                                                      return client->GetInfo();
                                                    },
                                                    "query --objname Type=Connection,Name=x 1"},
                                           InfoCase{"Queue",
                                                    [](TLumbraAMQAdapter& adapter) {
                                                      std::shared_ptr<IQueue> queue =
                                                          std::make_shared<TQueue>("x 1");
                                                      adapter.ReadQueueInfo(queue);
                                                      return queue->GetInfo();
                                                    },
                                                    "query -QQueue=x 1"},
                                           InfoCase{"Topic",
                                                    [](TLumbraAMQAdapter& adapter) {
                                                      std::shared_ptr<ITopic> topic =
                                                          std::make_shared<TTopic>("x 1");
                                                      adapter.ReadTopicInfo(topic);
                                                      return topic->GetInfo();
                                                    },
                                                    "query -QTopic=x 1"}),
                         [](const auto& param) { return std::string(param.param.label); });

// The queue step finds a silent agent: the error ends Refresh there. The steps before it have
// new contents, its own list was emptied, the topics keep the previous ones.
TEST_F(LumbraAMQAdapterTest, ErrorInAStepKeepsTheLastLists) {
  Answer("list --version", "ActiveMQ 5.4.3\n");
  AnswerRefresh();
  m_adapter.Refresh();
  Answer(kServerInfoCommand, "c = 3");
  Answer(kClientsCommand, "Name = ID:client-3");
  Silence(kQueuesCommand);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ("The admin command request timed out.\r\nCommand: \"query -QQueue=* --view Name\"",
            MessageOf<platform::Exception>([&] { m_adapter.Refresh(); }));
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_GT(took, 1500ms);
  EXPECT_LT(took, 5000ms);
  // Nothing half-replaced: what the last good refresh listed stays, but for the queues, which
  // every refresh starts by dropping.
  EXPECT_EQ(std::vector<std::string>({"a = 1", "", "b = 2"}), m_adapter.GetServerInfo());
  EXPECT_EQ(std::vector<std::string>({"ID:client-1", "ID:client-2"}),
            Names(m_adapter.GetClients()));
  EXPECT_TRUE(m_adapter.GetQueues().empty());
  EXPECT_EQ(std::vector<std::string>({"prices"}), Names(m_adapter.GetTopics()));
  // The four queries go out together.
  EXPECT_EQ(9u, Commands().size());
}

// The four queries go out together; answers that come in another order still reach their own
// command, and a late answer to an abandoned command is no answer to a later one.
TEST_F(LumbraAMQAdapterTest, AnswersFindTheirCommandInAnyOrder) {
  Answer("list --version", "ActiveMQ 5.4.3\n");
  m_adapter.Connect();
  // Captured by value: the fake's thread outlives this body.
  const std::map<std::string, std::string> replies = {{kServerInfoCommand, "a = 1"},
                                                      {kClientsCommand, "Name = ID:c-1"},
                                                      {kQueuesCommand, "Name = orders"},
                                                      {kTopicsCommand, "Name = prices"}};
  m_broker.On("SEND", {FakeStompBroker::Action{[replies](FakeStompBroker& broker) {
                std::vector<FakeStompBroker::ReceivedFrame> queries;
                for (const auto& frame : broker.Frames())
                  if (frame.command == "SEND" && replies.contains(frame.body))
                    queries.push_back(frame);
                if (queries.size() != 4) return;
                std::string all = FakeStompBroker::Message("/queue/LumbraExpressAdmin", "stale",
                                                           false, {{"correlation-id", "{old}"}});
                for (auto q = queries.rbegin(); q != queries.rend(); ++q)
                  all += FakeStompBroker::Message(
                      "/queue/LumbraExpressAdmin", replies.at(q->body), false,
                      {{"correlation-id", q->Header("correlation-id")}});
                broker.SendRaw(all);
              }}});
  m_adapter.Refresh();
  EXPECT_EQ(std::vector<std::string>({"a = 1"}), m_adapter.GetServerInfo());
  EXPECT_EQ(std::vector<std::string>({"ID:c-1"}), Names(m_adapter.GetClients()));
  EXPECT_EQ(std::vector<std::string>({"orders"}), Names(m_adapter.GetQueues()));
  EXPECT_EQ(std::vector<std::string>({"prices"}), Names(m_adapter.GetTopics()));
}

TEST_F(LumbraAMQAdapterTest, EmptyUrlIsRefusedByTheComponent) {
  m_adapter.SetUrl("");
  EXPECT_EQ("Host name may not be empty",
            MessageOf<platform::Exception>([&] { m_adapter.GetVersion(); }));
  EXPECT_EQ(0, m_broker.ConnectionCount());
}

// Nobody listens: Connect fails at once with the system's refusal.
TEST(LumbraAMQAdapterDownTest, ConnectFailsAtOnceWhenNobodyListens) {
  std::uint16_t port;
  {
    FakeStompBroker gone;
    port = gone.Port();
  }
  TLumbraAMQAdapter adapter(port);
  adapter.SetUrl("127.0.0.1");
  const auto started = std::chrono::steady_clock::now();
  const std::string error = MessageOf<platform::Exception>([&] { adapter.Connect(); });
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3000ms);
  EXPECT_NE(std::string::npos, error.find("refused")) << error;
}

struct BadBrokerCase {
  const char* label;
  std::vector<FakeStompBroker::Action> onConnect;
  const char* error;  // part of the message shown
};

class LumbraAMQAdapterBadBrokerTest : public ::testing::TestWithParam<BadBrokerCase> {};

// A broker that refuses the login or never answers CONNECT: a clear message within the
// CONNECTED time-out.
TEST_P(LumbraAMQAdapterBadBrokerTest, FailsWithAMessageWithinTheTimeOut) {
  FakeStompBroker broker;
  broker.On("CONNECT", GetParam().onConnect);
  TLumbraAMQAdapter adapter(broker.Port());
  adapter.SetUrl("127.0.0.1");
  adapter.SetUsername("joe");
  adapter.SetPassword("wrong");
  const auto started = std::chrono::steady_clock::now();
  const std::string error = MessageOf<platform::Exception>([&] { adapter.Refresh(); });
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3000ms);
  EXPECT_NE(std::string::npos, error.find(GetParam().error)) << error;
  EXPECT_TRUE(adapter.GetServerInfo().empty());
}

INSTANTIATE_TEST_SUITE_P(
    , LumbraAMQAdapterBadBrokerTest,
    ::testing::Values(BadBrokerCase{"LoginRefused",
                                    {FakeStompBroker::Send(FakeStompBroker::Error(
                                         "User name [joe] or password is invalid.")),
                                     FakeStompBroker::Close()},
                                    "User name [joe] or password is invalid."},
                      BadBrokerCase{"NoConnected", {}, "did not answer the STOMP CONNECT"}),
    [](const auto& param) { return std::string(param.param.label); });

// ---- STOMP only: the fake plays a broker without command agent --------------------------

std::string Advisory(const std::string& topic, const std::string& body) {
  return FakeStompBroker::Message(topic, body, false,
                                  {{"transformation", "jms-advisory-json"},
                                   {"originBrokerURL", "stomp://localhost:61613"},
                                   {"originBrokerName", "fakebroker"}});
}

std::string QueueAdvisory(const std::string& name, bool topic = false) {
  return Advisory(
      topic ? "/topic/ActiveMQ.Advisory.Topic" : "/topic/ActiveMQ.Advisory.Queue",
      R"({"DestinationInfo":{"connectionId":{"value":"ID:x:1"},"destination":{"@class":")" +
          std::string(topic ? "ActiveMQTopic" : "ActiveMQQueue") + R"(","string":")" + name +
          R"("},"operationType":0}})");
}

// The advisory of the temporary queue the adapter makes after subscribing: the replay's end.
std::string Marker() {
  return Advisory(
      "/topic/ActiveMQ.Advisory.TempQueue",
      R"({"DestinationInfo":{"connectionId":{"value":"fake-session"},"destination":{"@class":"ActiveMQTempQueue","string":"fake-session:1"},"operationType":0}})");
}

// Runs `actions` once the adapter subscribes its reply queue, the last step of the replay.
FakeStompBroker::Action OnReplyQueue(std::vector<std::string> texts, bool close = false) {
  return FakeStompBroker::Action{[texts, close](FakeStompBroker& broker) {
    if (broker.Frames().back().Header("destination") != "/temp-queue/velquon-reply") return;
    std::string all;
    for (const auto& t : texts) all += t;
    broker.SendRaw(all);
    if (close) broker.CloseConnection();
  }};
}

class LumbraAMQAdapterStompTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_adapter.SetUrl("127.0.0.1");
    m_adapter.SetUsername("joe");
    m_adapter.SetPassword("secret");
    m_adapter.SetManagementMode(TAmqManagementMode::StompOnly);
  }
  FakeStompBroker m_broker;
  TLumbraAMQAdapter m_adapter{m_broker.Port()};
};

// Names with , / : and non-ASCII letters come through; malformed JSON, unknown advisory types
// and the broker's advisory topics are left out; clients and consumers come from their
// advisories; without the statistics plugin the info says so.
TEST_F(LumbraAMQAdapterStompTest, ListsWhatTheAdvisoriesTell) {
  m_broker.On(
      "SUBSCRIBE",
      {OnReplyQueue(
          {QueueAdvisory("orders,eu/x:1"), QueueAdvisory("z\xc3\xbcrich"),
           QueueAdvisory("prices", true), QueueAdvisory("ActiveMQ.Advisory.Queue", true),
           Advisory("/topic/ActiveMQ.Advisory.Queue", "{not json"),
           Advisory("/topic/ActiveMQ.Advisory.Queue", R"({"BrokerInfo":{}})"),
           Advisory(
               "/topic/ActiveMQ.Advisory.Connection",
               R"({"ConnectionInfo":{"connectionId":{"value":"ID:c:1"},"clientId":"app-1","userName":"joe","clientIp":"tcp://127.0.0.1:4000"}})"),
           Advisory(
               "/topic/ActiveMQ.Advisory.Consumer.Queue.orders,eu/x:1",
               R"({"ConsumerInfo":{"consumerId":{"connectionId":"ID:c:1","sessionId":1,"value":7},"destination":{"@class":"ActiveMQQueue","string":"orders,eu/x:1"}}})"),
           Marker()})});
  m_adapter.Connect();
  EXPECT_EQ(TAmqManagementMode::StompOnly, m_adapter.ActiveMode());
  m_adapter.Refresh();
  EXPECT_EQ(std::vector<std::string>({"orders,eu/x:1", "z\xc3\xbcrich"}),
            LumbraAMQAdapterTest::Names(m_adapter.GetQueues()));
  EXPECT_EQ(std::vector<std::string>({"prices"}),
            LumbraAMQAdapterTest::Names(m_adapter.GetTopics()));
  ASSERT_EQ(std::vector<std::string>({"app-1"}),
            LumbraAMQAdapterTest::Names(m_adapter.GetClients()));
  const auto& info = m_adapter.GetServerInfo();
  EXPECT_NE(info.end(), std::find(info.begin(), info.end(), "BrokerURL = stomp://localhost:61613"));
  EXPECT_NE(info.end(), std::find(info.begin(), info.end(),
                                  "Statistics = not available (the broker has no statistics "
                                  "plugin)"));
  m_adapter.ReadClientInfo(m_adapter.GetClients()[0]);
  EXPECT_EQ(
      "ConnectionId=ID:c:1\r\nClientId=app-1\r\nUserName=joe\r\nClientAddress=tcp://"
      "127.0.0.1:4000\r\nConsumer=ID:c:1:1:7 on queue orders,eu/x:1\r\n",
      m_adapter.GetClients()[0]->GetInfo());
  m_adapter.ReadQueueInfo(m_adapter.GetQueues()[0]);
  EXPECT_EQ(
      "Name=orders,eu/x:1\r\nConsumerCount=1\r\nStatistics=not available (the broker has no "
      "statistics plugin)\r\n",
      m_adapter.GetQueues()[0]->GetInfo());
  // The console answers at once, without asking the broker.
  const auto sent = m_broker.Frames().size();
  EXPECT_NE(std::string::npos, m_adapter.ExecuteCommand("help").find("no command agent"));
  EXPECT_EQ(sent, m_broker.Frames().size());
  // Advisories subscribed with the JSON transformation, never a queue made by name.
  int transformed = 0;
  for (const auto& frame : m_broker.Frames()) {
    if (frame.command == "SUBSCRIBE" && frame.Header("transformation") == "jms-advisory-json")
      ++transformed;
    if (frame.command == "SUBSCRIBE" || frame.command == "SEND") {
      EXPECT_EQ(std::string::npos, frame.Header("destination").find("/queue/"))
          << frame.Header("destination");
    }
  }
  EXPECT_EQ(5, transformed);
  EXPECT_EQ(1, m_broker.ConnectionCount());
}

// The broker statistics are asked for with the replay and their answer may come in the middle
// of it; a broker found without the plugin is not asked again until it is another broker run.
TEST_F(LumbraAMQAdapterStompTest, StatisticsTravelWithTheReplayAndAbsenceIsRemembered) {
  // Shared with the fake's thread, which outlives this body.
  const auto plugin = std::make_shared<std::atomic<bool>>(true);
  const auto answered = std::make_shared<std::set<std::string>>();  // the fake's thread only
  const auto statisticsRequests = [this] {
    int count = 0;
    for (const auto& frame : m_broker.Frames())
      if (frame.command == "SEND" &&
          frame.Header("destination") == "/topic/ActiveMQ.Statistics.Broker")
        ++count;
    return count;
  };
  m_broker.On("SEND", {FakeStompBroker::Action{[plugin, answered](FakeStompBroker& broker) {
                for (const auto& request : broker.Frames()) {
                  if (!*plugin ||
                      request.Header("destination") != "/topic/ActiveMQ.Statistics.Broker" ||
                      !answered->insert(request.Header("correlation-id")).second)
                    continue;
                  broker.SendRaw(FakeStompBroker::Message(
                      "/temp-queue/velquon-stats",
                      R"({"map":{"entry":[{"string":["brokerName","fakebroker"]}]}})", false,
                      {{"correlation-id", request.Header("correlation-id")}}));
                }
              }}});
  // The answer to the statistics request is sent before the replay.
  m_broker.On("SUBSCRIBE", {OnReplyQueue({QueueAdvisory("orders"), Marker()})});
  m_adapter.Connect();
  m_adapter.Refresh();
  const auto& info = m_adapter.GetServerInfo();
  EXPECT_NE(info.end(), std::find(info.begin(), info.end(), "brokerName = fakebroker"));
  EXPECT_EQ(std::vector<std::string>({"orders"}),
            LumbraAMQAdapterTest::Names(m_adapter.GetQueues()));

  *plugin = false;
  m_adapter.SetStatisticsProbeMs(50);
  m_adapter.Connect();
  m_adapter.Refresh();  // asked: the plugin was there last time
  EXPECT_EQ(2, statisticsRequests());
  m_adapter.Connect();
  m_adapter.Refresh();  // the same broker run: not asked again
  EXPECT_EQ(2, statisticsRequests());
  const auto& later = m_adapter.GetServerInfo();
  EXPECT_NE(later.end(),
            std::find(later.begin(), later.end(),
                      "Statistics = not available (the broker has no statistics plugin)"));
}

struct TBadReplayCase {
  const char* label;
  std::vector<std::string> texts;
  bool close;
  const char* error;
};

class LumbraAMQAdapterBadReplayTest : public LumbraAMQAdapterStompTest,
                                      public ::testing::WithParamInterface<TBadReplayCase> {};

// A replay that never ends (the broker drops advisories it cannot turn into JSON) or a
// connection lost mid-replay: a clear message, no hang past the replay time-out.
TEST_P(LumbraAMQAdapterBadReplayTest, FailsWithAClearMessage) {
  m_broker.On("SUBSCRIBE", {OnReplyQueue(GetParam().texts, GetParam().close)});
  const auto started = std::chrono::steady_clock::now();
  const std::string error = MessageOf<platform::Exception>([&] { m_adapter.Refresh(); });
  EXPECT_LT(std::chrono::steady_clock::now() - started, 15000ms);
  EXPECT_NE(std::string::npos, error.find(GetParam().error)) << error;
}

INSTANTIATE_TEST_SUITE_P(
    , LumbraAMQAdapterBadReplayTest,
    ::testing::Values(TBadReplayCase{"Silent", {}, false, "xstream.jar, jettison.jar"},
                      TBadReplayCase{"DroppedMidReplay",
                                     {QueueAdvisory("a"), QueueAdvisory("b").substr(0, 40)},
                                     true,
                                     "closed the connection"},
                      TBadReplayCase{"ErrorFrame",
                                     {FakeStompBroker::Error("Unsupported transformation")},
                                     false,
                                     "Unsupported transformation"}),
    [](const auto& param) { return std::string(param.param.label); });

}  // namespace
}  // namespace velquon::adapters
