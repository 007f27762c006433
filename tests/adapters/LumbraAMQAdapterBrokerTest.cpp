// The ActiveMQ adapter against the local ActiveMQ with its command agent.

#include "adapters/LumbraAMQAdapter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "messaging/QXJMSClient.h"
#include "messaging/QXJMSConnection.h"
#include "support/Broker.h"
#include "support/Exceptions.h"

namespace velquon::adapters {
namespace {

using testsupport::MessageOf;
using testsupport::TestBroker;

class LumbraAMQAdapterBrokerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto broker = TestBroker();
    m_adapter = std::make_unique<TLumbraAMQAdapter>(broker.port);
    m_adapter->SetUrl(broker.host);
    m_adapter->SetUsername(broker.user);
    m_adapter->SetPassword(broker.password);
  }

  std::shared_ptr<IQueue> FindQueue(const std::string& name) const {
    for (const auto& queue : m_adapter->GetQueues())
      if (queue->GetName() == name) return queue;
    return nullptr;
  }

  std::unique_ptr<TLumbraAMQAdapter> m_adapter;
};

TEST_F(LumbraAMQAdapterBrokerTest, VersionNamesTheBroker) {
  const std::string version = m_adapter->GetVersion();
  EXPECT_EQ(0u, version.rfind("ActiveMQ 5.17", 0)) << version;
}

TEST_F(LumbraAMQAdapterBrokerTest, RefreshListsAProducedQueueAndItsInfoIsRead) {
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
  EXPECT_EQ("\r\n", info.substr(info.size() - 2));
}

TEST_F(LumbraAMQAdapterBrokerTest, WrongPasswordIsRefused) {
  m_adapter->SetPassword("not-the-password");
  EXPECT_EQ("User name [" + TestBroker().user + "] or password is invalid.",
            MessageOf<platform::Exception>([&] { m_adapter->GetVersion(); }));
}

}  // namespace
}  // namespace velquon::adapters
