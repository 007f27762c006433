// The STOMP client against the local ActiveMQ (scripts/activemq-sandbox start). Where it is
// found: VELQUON_TEST_BROKER_HOST, _PORT, _USER, _PASSWORD (127.0.0.1, 61613, joe, plover).
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "stomp/QXStompCustomClient.h"
#include "support/Broker.h"
#include "support/ThreadRecorder.h"
#include "transport/QXAdapterRegistry.h"

namespace velquon::stomp {
namespace {

using testsupport::UniqueName;

// Each test gets a real client aimed at the broker from TestBroker. m_messages records every
// MESSAGE frame together with the thread that handled it.
class BrokerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_client.SetOwnedCommAdapter(transport::CreateDefaultAdapter(&m_client));
    const testsupport::TBrokerSettings broker = testsupport::TestBroker();
    m_client.SetHost(broker.host);
    m_client.SetPort(broker.port);
    m_client.SetLogin(broker.user);
    m_client.SetPasscode(broker.password);
    // With dispatch in the thread, a frame read by ReceiveFrame runs its handler right there, on
    // the test thread.
    Transport().SetDispatchInThread(true);
    m_client.SetOnMessage(
        [this](TQXStompCustomClient*, const IStompFramePtr& frame) { m_messages.Add(frame); });
  }

  void TearDown() override {
    // The client is disconnected only when connected, because Disconnect on a closed client
    // throws.
    if (m_client.Connected()) m_client.Disconnect();
  }

  transport::IStompCommAdapter& Transport() { return *m_client.GetCommAdapter(); }

  TQXStompCustomClient m_client;
  testsupport::TThreadRecorder<IStompFramePtr> m_messages;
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
  // Prefixing the real password guarantees a mismatch. The expected text below is the broker's
  // exact wording, including the login.
  m_client.SetPasscode("not-" + m_client.GetPasscode());
  try {
    m_client.Connect();
    FAIL() << "no exception";
  } catch (const EQXStompServerErrorMessage& e) {
    EXPECT_EQ("User name [" + m_client.GetLogin() + "] or password is invalid.", e.Message());
  }
  EXPECT_FALSE(m_client.Connected());
  // A refused CONNECT leaves the socket open, so the transport is closed directly.
  Transport().Disconnect();
}

TEST_F(BrokerTest, SentMessageReachesMainThreadThroughReceiveThread) {
  const auto queue = UniqueName("/queue/velquon.test.");
  m_client.Connect();
  ASSERT_TRUE(m_client.Connected());
  // The message is sent before any subscription exists, and the queue holds it until one does.
  m_client.Send(queue, "hello broker", {}, true);
  // Frames are now read on a receive thread. WaitPumping pumps the main thread until one value
  // arrives, and the last check shows the handler ran on the test thread.
  Transport().SetDispatchInThread(false);
  m_client.Subscribe(queue, false, "sub-1");
  Transport().StartListening();
  ASSERT_TRUE(m_messages.WaitPumping(1));
  const auto messages = m_messages.Values();
  ASSERT_EQ(1u, messages.size());
  EXPECT_EQ("hello broker", messages[0]->GetBody());
  EXPECT_EQ(queue, messages[0]->GetHeader("destination"));
  EXPECT_EQ(std::this_thread::get_id(), m_messages.Threads()[0]);
}

TEST_F(BrokerTest, TransactionsAreAcceptedCommittedAndAborted) {
  const auto queue = UniqueName("/queue/velquon.tx.");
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
  // Only "tx-abort" began without a receipt, so three RECEIPT frames are expected, read in order.
  for (int i = 0; i < 3; ++i) Transport().ReceiveFrame(5000);  // an ERROR frame would raise
  EXPECT_EQ((std::vector<std::string>{"r-begin", "r-commit", "r-abort"}), receipts);

  m_client.Subscribe(queue, false);
  Transport().ReceiveFrame(5000);
  // The first read should yield the committed message. The shorter second read gives an aborted
  // message the chance to appear, so a count of 1 shows the abort discarded it.
  Transport().ReceiveFrame(1000);
  const auto messages = m_messages.Values();
  ASSERT_EQ(1u, messages.size());
  EXPECT_EQ("committed", messages[0]->GetBody());
}

TEST_F(BrokerTest, CommandAgentAnswersVersion) {
  const auto replyQueue = UniqueName("/queue/velquon.reply.");
  m_client.Connect();
  ASSERT_TRUE(m_client.Connected());
  m_client.Subscribe(replyQueue, false);
  // The reply-to header points the agent's answer at the queue subscribed just above.
  m_client.Send("/topic/ActiveMQ.Agent", "list --version", {{"reply-to", replyQueue}}, true);
  Transport().ReceiveFrame(10000);
  const auto messages = m_messages.Values();
  ASSERT_EQ(1u, messages.size());
  // rfind with position 0 returns 0 only when the body starts with that text, so this is a prefix
  // check.
  EXPECT_EQ(0u, messages[0]->GetBody().rfind("ActiveMQ 5.17", 0)) << messages[0]->GetBody();
}

}  // namespace
}  // namespace velquon::stomp
