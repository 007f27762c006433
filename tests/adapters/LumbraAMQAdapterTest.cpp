// The ActiveMQ adapter against the fake STOMP broker, which plays the command agent: it
// answers each command by its text, so the commands, their order and the parsing of the
// replies are exact.

#include "adapters/LumbraAMQAdapter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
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
 protected:
  void SetUp() override {
    // Runs on the fake's service thread after each SEND: the command text picks the answer.
    m_broker.On("SEND", {FakeStompBroker::Action{[this](FakeStompBroker& broker) {
                  const auto frames = broker.Frames();
                  const auto& request = frames.back();
                  std::optional<std::string> answer;
                  {
                    std::lock_guard lock(m_mutex);
                    const auto found = m_answers.find(request.body);
                    if (found != m_answers.end()) answer = found->second;
                  }
                  if (!answer) return;  // the agent stays silent
                  broker.SendRaw(FakeStompBroker::Message(
                      "/queue/LumbraExpressAdmin", *answer, false,
                      {{"correlation-id", request.Header("correlation-id")}}));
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
};

TEST_F(LumbraAMQAdapterTest, FixedTextsAndNoStandingConnection) {
  EXPECT_EQ("Apache ActiveMQ", m_adapter.GetDisplayName());
  EXPECT_EQ("*help", m_adapter.GetHelp());
  m_adapter.Connect();
  m_adapter.Disconnect();
  // None of these talks to the broker.
  platform::TMemTable table;
  auto queue = std::make_shared<TQueue>("q");
  m_adapter.CreateQueue("q");
  m_adapter.DeleteQueue(queue);
  m_adapter.BrowseQueue(queue, table);
  m_adapter.BrowseTopic(std::make_shared<TTopic>("t"), table);
  m_adapter.SendMessage(queue, "body");
  m_adapter.Reserved("a", "b");
  EXPECT_EQ(0, m_broker.ConnectionCount());
}

TEST_F(LumbraAMQAdapterTest, MakeAdapterBuildsItForAmq) {
  const auto adapter = MakeAdapter("AMQ", {});
  ASSERT_NE(nullptr, std::dynamic_pointer_cast<TLumbraAMQAdapter>(adapter));
  EXPECT_EQ("Apache ActiveMQ", adapter->GetDisplayName());
}

TEST_F(LumbraAMQAdapterTest, VersionAndCommandsReturnTheReplyUnchanged) {
  Answer("list --version", "ActiveMQ 5.17.2\nFor help see the site\n\n");
  Answer("help", "Usage: Main [task]\r\n");
  EXPECT_EQ("ActiveMQ 5.17.2\nFor help see the site\n\n", m_adapter.GetVersion());
  EXPECT_EQ("Usage: Main [task]\r\n", m_adapter.ExecuteCommand("help"));
  EXPECT_EQ(std::vector<std::string>({"list --version", "help"}), Commands());
  // Every command has a connection of its own, logged in and closed again.
  EXPECT_EQ(2, m_broker.ConnectionCount());
  const auto frames = m_broker.Frames();
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ("CONNECT", frames.front().command);
  EXPECT_EQ("joe", frames.front().Header("login"));
  EXPECT_EQ("secret", frames.front().Header("passcode"));
  EXPECT_EQ("DISCONNECT", frames.back().command);
}

TEST_F(LumbraAMQAdapterTest, RefreshRunsFourCommandsAndParsesTheReplies) {
  Answer(kServerInfoCommand, "BrokerName = localhost\r\n\r\nUptime = 1 hour\rLast = x\n");
  // Seven characters give an empty name, fewer as well; blank lines are skipped.
  Answer(kClientsCommand, "Name = ID:client-1\n\n\r\nName = \nName\nName = c2");
  Answer(kQueuesCommand, "Name = orders\r\nName = invoices\r\n\r\n");
  Answer(kTopicsCommand, "\nName = ActiveMQ.Agent\n");
  m_adapter.Refresh();
  EXPECT_EQ(std::vector<std::string>(
                {kServerInfoCommand, kClientsCommand, kQueuesCommand, kTopicsCommand}),
            Commands());
  EXPECT_EQ(4, m_broker.ConnectionCount());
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
  Answer(c.command, "A = 1\n\nB = 2\r\n\r\nC = \rD = 4");
  EXPECT_EQ("A = 1\r\nB = 2\r\nC = \r\nD = 4\r\n", c.read(m_adapter));
  EXPECT_EQ(std::vector<std::string>({c.command}), Commands());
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
TEST_F(LumbraAMQAdapterTest, ErrorInAStepEndsRefreshThere) {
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
  EXPECT_EQ(std::vector<std::string>({"c = 3"}), m_adapter.GetServerInfo());
  EXPECT_EQ(std::vector<std::string>({"ID:client-3"}), Names(m_adapter.GetClients()));
  EXPECT_TRUE(m_adapter.GetQueues().empty());
  EXPECT_EQ(std::vector<std::string>({"prices"}), Names(m_adapter.GetTopics()));
  EXPECT_EQ(7u, Commands().size());
}

TEST_F(LumbraAMQAdapterTest, EmptyUrlIsRefusedByTheComponent) {
  m_adapter.SetUrl("");
  EXPECT_EQ("Host name may not be empty",
            MessageOf<platform::Exception>([&] { m_adapter.GetVersion(); }));
  EXPECT_EQ(0, m_broker.ConnectionCount());
}

// Connect does nothing, so it succeeds without a broker; the first command then fails soon.
TEST(LumbraAMQAdapterDownTest, ConnectSucceedsAndTheFirstCommandFailsWhenNobodyListens) {
  std::uint16_t port;
  {
    FakeStompBroker gone;
    port = gone.Port();
  }
  TLumbraAMQAdapter adapter(port);
  adapter.SetUrl("127.0.0.1");
  EXPECT_NO_THROW(adapter.Connect());
  const auto started = std::chrono::steady_clock::now();
  const std::string error = MessageOf<platform::Exception>([&] { adapter.GetVersion(); });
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
                      BadBrokerCase{"NoConnected", {}, "Not connected!"}),
    [](const auto& param) { return std::string(param.param.label); });

}  // namespace
}  // namespace velquon::adapters
