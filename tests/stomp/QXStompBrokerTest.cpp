// The STOMP client against the local ActiveMQ (scripts/activemq-sandbox start). Where it is
// found: VELQUON_TEST_BROKER_HOST, _PORT, _USER, _PASSWORD (127.0.0.1, 61613, joe, plover).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/Guid.h"
#include "platform/MainThread.h"
#include "stomp/QXStompCustomClient.h"
#include "transport/QXAdapterRegistry.h"

namespace velquon::stomp {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string Env(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value && *value ? value : fallback;
}

// A destination name no other run uses.
std::string Unique(const std::string& prefix) {
  std::string guid = platform::NewGuidString();
  return prefix + guid.substr(1, guid.size() - 2);
}

class BrokerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_client.SetOwnedCommAdapter(transport::CreateDefaultAdapter(&m_client));
    m_client.SetHost(Env("VELQUON_TEST_BROKER_HOST", "127.0.0.1"));
    m_client.SetPort(std::stoi(Env("VELQUON_TEST_BROKER_PORT", "61613")));
    m_client.SetLogin(Env("VELQUON_TEST_BROKER_USER", "joe"));
    m_client.SetPasscode(Env("VELQUON_TEST_BROKER_PASSWORD", "plover"));
    Transport().SetDispatchInThread(true);
    m_client.SetOnMessage([this](TQXStompCustomClient*, const IStompFramePtr& frame) {
      m_messages.push_back(frame);
      m_threads.push_back(std::this_thread::get_id());
    });
  }

  void TearDown() override {
    if (m_client.Connected()) m_client.Disconnect();
  }

  transport::IStompCommAdapter& Transport() { return *m_client.GetCommAdapter(); }

  TQXStompCustomClient m_client;
  std::vector<IStompFramePtr> m_messages;  // filled on the thread that dispatches
  std::vector<std::thread::id> m_threads;
};

TEST_F(BrokerTest, ConnectsWithSessionAndDisconnects) {
  m_client.Connect();
  ASSERT_TRUE(m_client.Connected());
  EXPECT_FALSE(m_client.GetSessionId().empty());
  m_client.Disconnect();
  EXPECT_FALSE(m_client.Connected());
  EXPECT_FALSE(Transport().Connected());
}

TEST_F(BrokerTest, WrongPasswordRaisesBrokersMessage) {
  m_client.SetPasscode("not-" + m_client.GetPasscode());
  try {
    m_client.Connect();
    FAIL() << "no exception";
  } catch (const EQXStompServerErrorMessage& e) {
    EXPECT_EQ("User name [" + m_client.GetLogin() + "] or password is invalid.", e.Message());
  }
  EXPECT_FALSE(m_client.Connected());
  Transport().Disconnect();
}

TEST_F(BrokerTest, SentMessageReachesMainThreadThroughReceiveThread) {
  const auto queue = Unique("/queue/velquon.test.");
  m_client.Connect();
  ASSERT_TRUE(m_client.Connected());
  m_client.Send(queue, "hello broker", {}, true);
  Transport().SetDispatchInThread(false);
  m_client.Subscribe(queue, false, "sub-1");
  Transport().StartListening();
  const auto deadline = Clock::now() + 10s;
  while (m_messages.empty() && Clock::now() < deadline) {
    platform::ProcessPendingEvents();
    std::this_thread::sleep_for(2ms);
  }
  ASSERT_EQ(1u, m_messages.size());
  EXPECT_EQ("hello broker", m_messages[0]->GetBody());
  EXPECT_EQ(queue, m_messages[0]->GetHeader("destination"));
  EXPECT_EQ(std::this_thread::get_id(), m_threads[0]);
}

TEST_F(BrokerTest, TransactionsAreAcceptedCommittedAndAborted) {
  const auto queue = Unique("/queue/velquon.tx.");
  std::vector<std::string> receipts;
  m_client.SetOnReceipt([&](TQXStompCustomClient*, const IStompFramePtr& frame) {
    receipts.push_back(frame->GetHeader("receipt-id"));
  });
  m_client.Connect();
  ASSERT_TRUE(m_client.Connected());

  m_client.BeginTrans("tx-commit", "r-begin");
  m_client.Send(queue, "committed", {{"transaction", "tx-commit"}}, true);
  m_client.CommitTrans("tx-commit", "r-commit");
  m_client.BeginTrans("tx-abort");
  m_client.Send(queue, "aborted", {{"transaction", "tx-abort"}}, true);
  m_client.AbortTrans("tx-abort", "r-abort");
  for (int i = 0; i < 3; ++i) Transport().ReceiveFrame(5000);  // an ERROR frame would raise
  EXPECT_EQ((std::vector<std::string>{"r-begin", "r-commit", "r-abort"}), receipts);

  m_client.Subscribe(queue, false);
  Transport().ReceiveFrame(5000);
  Transport().ReceiveFrame(1000);
  ASSERT_EQ(1u, m_messages.size());
  EXPECT_EQ("committed", m_messages[0]->GetBody());
}

TEST_F(BrokerTest, CommandAgentAnswersVersion) {
  const auto replyQueue = Unique("/queue/velquon.reply.");
  m_client.Connect();
  ASSERT_TRUE(m_client.Connected());
  m_client.Subscribe(replyQueue, false);
  m_client.Send("/topic/ActiveMQ.Agent", "list --version", {{"reply-to", replyQueue}}, true);
  Transport().ReceiveFrame(10000);
  ASSERT_EQ(1u, m_messages.size());
  EXPECT_EQ(0u, m_messages[0]->GetBody().rfind("ActiveMQ 5.17", 0)) << m_messages[0]->GetBody();
}

}  // namespace
}  // namespace velquon::stomp
