// The ActiveMQ adapter against the local ActiveMQ with its command agent.

#include "adapters/LumbraAMQAdapter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "messaging/QXJMSClient.h"
#include "messaging/QXJMSConnection.h"
#include "platform/Guid.h"
#include "support/Broker.h"
#include "support/Exceptions.h"

namespace velquon::adapters {
namespace {

using testsupport::MessageOf;
using testsupport::TestBroker;

// Each test gets a fresh adapter aimed at the test broker, built with the broker's port and then
// given host, user and password.
class LumbraAMQAdapterBrokerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto broker = TestBroker();
    m_adapter = std::make_unique<TLumbraAMQAdapter>(broker.port);
    m_adapter->SetUrl(broker.host);
    m_adapter->SetUsername(broker.user);
    m_adapter->SetPassword(broker.password);
  }

  // Returns nullptr when the name is not in the adapter's current queue list. The list is only as
  // fresh as the last Refresh.
  std::shared_ptr<IQueue> FindQueue(const std::string& name) const {
    for (const auto& queue : m_adapter->GetQueues())
      if (queue->GetName() == name) return queue;
    return nullptr;
  }

  std::unique_ptr<TLumbraAMQAdapter> m_adapter;
};

TEST_F(LumbraAMQAdapterBrokerTest, VersionNamesTheBroker) {
  const std::string version = m_adapter->GetVersion();
  // rfind with start position 0 returns 0 only when the version begins with the given prefix.
  EXPECT_EQ(0u, version.rfind("ActiveMQ 5.17", 0)) << version;
}

TEST_F(LumbraAMQAdapterBrokerTest, RefreshListsAProducedQueueAndItsInfoIsRead) {
  // The helper creates a new queue holding one message, which is why the info checked below shows
  // QueueSize = 1.
  const std::string name = testsupport::ProduceToFreshQueue("velquon.test.amq.");
  m_adapter->Refresh();
  const auto queue = FindQueue(name);
  ASSERT_NE(nullptr, queue) << m_adapter->GetQueues().size() << " queues";
  // The agent's own topic is always there.
  const auto& topics = m_adapter->GetTopics();
  EXPECT_TRUE(std::any_of(topics.begin(), topics.end(),
                          [](const auto& t) { return t->GetName() == "ActiveMQ.Agent"; }));
  m_adapter->ReadQueueInfo(queue);
  const std::string& info = queue->GetInfo();
  EXPECT_NE(std::string::npos, info.find("Name = " + name + "\r\n")) << info;
  EXPECT_NE(std::string::npos, info.find("QueueSize = 1\r\n")) << info;
  // Every info line ends in CRLF, including the last one.
  EXPECT_EQ("\r\n", info.substr(info.size() - 2));
}

TEST_F(LumbraAMQAdapterBrokerTest, WrongPasswordIsRefused) {
  m_adapter->SetPassword("not-the-password");
  EXPECT_EQ("User name [" + TestBroker().user + "] or password is invalid.",
            MessageOf<platform::Exception>([&] { m_adapter->GetVersion(); }));
}

// Runs in command-agent mode: create, send, purge and delete all go through the agent.
TEST_F(LumbraAMQAdapterBrokerTest, CreateByBrowsingThenPurgeAndDeleteThroughTheAgent) {
  const std::string name = testsupport::UniqueName("velquon.test.amq.create.");
  m_adapter->SetManagementMode(TAmqManagementMode::CommandAgent);
  m_adapter->CreateQueue(name);
  m_adapter->Refresh();
  const auto queue = FindQueue(name);
  ASSERT_NE(nullptr, queue);
  TBrokerMessage message;
  message.Body = "x";
  TSendOptions options;
  // Count makes SendMessages send three copies of the one message, and it returns how many it
  // sent.
  options.Count = 3;
  ASSERT_EQ(3u, m_adapter->SendMessages(name, {message}, options, {}));
  // Creating what exists takes nothing from it.
  m_adapter->CreateQueue(name);
  EXPECT_EQ(3u, m_adapter->BrowseMessages(name, 10, {}).Messages.size());
  m_adapter->PurgeQueue(name);
  EXPECT_EQ(0u, m_adapter->BrowseMessages(name, 10, {}).Messages.size());
  m_adapter->DeleteQueue(queue);
  m_adapter->Refresh();
  EXPECT_EQ(nullptr, FindQueue(name));
}

// In STOMP-only mode, purge and delete throw EOperationNotOffered instead of returning quietly.
TEST_F(LumbraAMQAdapterBrokerTest, WithoutTheAgentPurgeAndDeleteAreRefusedNotSkipped) {
  m_adapter->SetManagementMode(TAmqManagementMode::StompOnly);
  const auto queue = std::make_shared<TQueue>("velquon.test.amq.never");
  EXPECT_EQ("ActiveMQ without a command agent does not offer purging a queue.",
            MessageOf<EOperationNotOffered>([&] { m_adapter->PurgeQueue(queue->GetName()); }));
  EXPECT_EQ("ActiveMQ without a command agent does not offer deleting a queue.",
            MessageOf<EOperationNotOffered>([&] { m_adapter->DeleteQueue(queue); }));
}

// ---- both management modes -----------------------------------------------------------
// Against the agent broker each mode is forced; against the stock broker (no agent, when
// VELQUON_TEST_STOCK_BROKER_PORT names one, VELQUON_TEST_STOCK_STATS_BROKER_PORT one with the
// statistics plugin) Auto must settle on STOMP only by itself.

struct TModeCase {
  const char* label;
  TAmqManagementMode mode;
  // The environment variable named here supplies the port. The case is skipped when it is unset or
  // empty.
  const char* portVariable;  // the broker's port comes from here; nullptr: the agent broker
  TAmqManagementMode expected;
  // Adds statistics checks on the queue info and a longer probe wait.
  bool statistics;  // the broker runs the statistics plugin
};

class LumbraAMQAdapterModeTest : public ::testing::TestWithParam<TModeCase> {
 protected:
  void SetUp() override {
    const auto broker = TestBroker();
    int port = broker.port;
    if (GetParam().portVariable != nullptr) {
      const char* stock = std::getenv(GetParam().portVariable);
      if (stock == nullptr || *stock == '\0')
        GTEST_SKIP() << "no such broker (" << GetParam().portVariable << ")";
      port = std::stoi(stock);
    }
    m_port = port;
    // The port travels in the URL as host:port, so the adapter can reach a different broker than
    // the fixture's default one.
    m_adapter.SetUrl(broker.host + ":" + std::to_string(port));
    m_adapter.SetUsername(broker.user);
    m_adapter.SetPassword(broker.password);
    m_adapter.SetManagementMode(GetParam().mode);
    // A loaded machine must not pass for a broker without the plugin.
    if (GetParam().statistics) m_adapter.SetStatisticsProbeMs(10000);
  }

  std::string ProduceToFreshQueue() const {
    const auto broker = TestBroker();
    // The queue name is eight characters of a new GUID string, starting at its second character,
    // so each run uses a fresh queue.
    const std::string name = "velquon.test.amq." + platform::NewGuidString().substr(1, 8);
    auto connection = messaging::TQXJMSConnection::MakeConnection(broker.user, broker.password,
                                                                  broker.host, m_port);
    connection->Start();
    const auto session = connection->CreateSession(false, messaging::amAutoAcknowledge);
    // One text message makes the queue exist with size 1, which the statistics check expects.
    session->CreateProducer(session->CreateQueue(name))->Send(session->CreateTextMessage(u"hello"));
    connection->Close();
    return name;
  }

  int m_port = 0;
  TLumbraAMQAdapter m_adapter;
};

TEST_P(LumbraAMQAdapterModeTest, ConnectRefreshListsQueuesClientsAndVersion) {
  const std::string name = ProduceToFreshQueue();
  m_adapter.Connect();
  // ActiveMode after Connect shows which mode Auto settled on, or confirms the mode that was
  // forced.
  EXPECT_EQ(GetParam().expected, m_adapter.ActiveMode());
  const std::string version = m_adapter.GetVersion();
  EXPECT_NE(std::string::npos, version.find("ActiveMQ 5.")) << version;
  m_adapter.Refresh();
  const auto& queues = m_adapter.GetQueues();
  const auto queue = std::find_if(queues.begin(), queues.end(),
                                  [&](const auto& q) { return q->GetName() == name; });
  ASSERT_NE(queues.end(), queue) << queues.size() << " queues";
  // Our own management connection is the least a broker has; current brokers show it.
  EXPECT_FALSE(m_adapter.GetServerInfo().empty());
  // Client lists are required only in command-agent mode.
  if (GetParam().expected == TAmqManagementMode::CommandAgent) {
    EXPECT_FALSE(m_adapter.GetClients().empty());
  }
  m_adapter.ReadQueueInfo(*queue);
  const std::string info = (*queue)->GetInfo();
  EXPECT_NE(std::string::npos, info.find(name)) << info;
  // With the plugin, info shows the queue size. In STOMP-only mode without it, info says the
  // plugin is missing.
  if (GetParam().statistics) {
    EXPECT_NE(std::string::npos, info.find("size=1\r\n")) << info;
  } else if (GetParam().expected == TAmqManagementMode::StompOnly) {
    EXPECT_NE(std::string::npos, info.find("no statistics plugin")) << info;
  }
  m_adapter.Disconnect();
}

// The empty prefix and the label-based name generator give test names such as AgentAuto.
INSTANTIATE_TEST_SUITE_P(
    , LumbraAMQAdapterModeTest,
    ::testing::Values(TModeCase{"AgentAuto", TAmqManagementMode::Auto, nullptr,
                                TAmqManagementMode::CommandAgent, false},
                      TModeCase{"AgentStompOnly", TAmqManagementMode::StompOnly, nullptr,
                                TAmqManagementMode::StompOnly, false},
                      TModeCase{"StockAuto", TAmqManagementMode::Auto,
                                "VELQUON_TEST_STOCK_BROKER_PORT", TAmqManagementMode::StompOnly,
                                false},
                      TModeCase{"StockStatisticsAuto", TAmqManagementMode::Auto,
                                "VELQUON_TEST_STOCK_STATS_BROKER_PORT",
                                TAmqManagementMode::StompOnly, true}),
    [](const auto& param) { return std::string(param.param.label); });

}  // namespace
}  // namespace velquon::adapters
