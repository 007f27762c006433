// Fault injection against a real ActiveMQ of its own: the broker is killed (SIGKILL) during a
// connect sequence and while a receive waits. The caller must hear of it within its time-out,
// and the next connect must work once the broker is back.
//
// The suite starts and stops a private broker with scripts/activemq-sandbox, in the build
// folder and on port 61673 (VELQUON_FAULT_BROKER_PORT), never the shared one on 61613.
#include <signal.h>
#include <sys/types.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "MessagingTestSupport.h"
#include "messaging/QXJMSClient.h"
#include "messaging/QXJMSConnection.h"
#include "platform/Exception.h"
#include "platform/Guid.h"
#include "support/Broker.h"
#include "transport/QXCommInterfaces.h"

namespace velquon::messaging {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kSharedBrokerPort = 61613;

class PrivateBroker {
 public:
  PrivateBroker()
      : m_port(std::stoi(testsupport::EnvOr("VELQUON_FAULT_BROKER_PORT", "61673"))),
        m_dir(testsupport::EnvOr("VELQUON_FAULT_BROKER_DIR", VELQUON_FAULT_SANDBOX_DIR)) {}

  int Port() const { return m_port; }

  bool Run(const std::string& command) const {
    if (m_port == kSharedBrokerPort) return false;    // the other suites' broker is not ours
    const auto settings = testsupport::TestBroker();  // the broker is made for these credentials
    const std::string line =
        "VELQUON_SANDBOX_DIR='" + m_dir + "' VELQUON_SANDBOX_PORT=" + std::to_string(m_port) +
        " VELQUON_SANDBOX_USER='" + settings.user + "' VELQUON_SANDBOX_PASSWORD='" +
        settings.password + "' '" + VELQUON_SOURCE_DIR "/scripts/activemq-sandbox' " + command +
        " >/dev/null";
    return std::system(line.c_str()) == 0;
  }
  bool Start() const { return Run("start"); }
  bool Stop() const { return Run("stop"); }

  // The broker's process, from the script's PID file.
  pid_t Pid() const {
    std::ifstream file(m_dir + "/activemq.pid");
    long pid = 0;
    file >> pid;
    return static_cast<pid_t>(pid);
  }
  // SIGKILL, then wait until the process is gone (its sockets are closed by then).
  bool Kill() const {
    const pid_t pid = Pid();
    if (pid <= 0 || ::kill(pid, SIGKILL) != 0) return false;
    return test::WaitUntil([pid] { return Gone(pid); }, 20s);
  }
  void Freeze() const { ::kill(Pid(), SIGSTOP); }

 private:
  // Ended: no process, or a zombie nobody has reaped yet (its sockets are closed already).
  static bool Gone(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string pidText, name, state;
    if (!(stat >> pidText >> name >> state)) return true;
    return state == "Z";
  }

  int m_port;
  std::string m_dir;
};

class BrokerFaultTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_broker = std::make_unique<PrivateBroker>();
    s_started = s_broker->Start();
  }
  static void TearDownTestSuite() {
    if (s_broker) s_broker->Stop();
    s_broker.reset();
  }
  void SetUp() override {
    ASSERT_NE(kSharedBrokerPort, s_broker->Port());
    ASSERT_TRUE(s_started) << "the private broker did not start";
  }
  void TearDown() override {
    // Every test leaves a running broker for the next one.
    s_started = s_broker->Start();
  }

  static std::shared_ptr<TQXJMSConnection> Connection() {
    const auto settings = testsupport::TestBroker();
    return TQXJMSConnection::MakeConnection(settings.user, settings.password, "127.0.0.1",
                                            s_broker->Port());
  }
  static std::string FreshQueue(const std::string& purpose) {
    return "velquon.fault." + purpose + "." + platform::NewGuidString().substr(1, 8);
  }
  // A full round trip: connect, send one text to a fresh queue, receive it, close.
  static void RoundTrip() {
    const auto connection = Connection();
    connection->Start();
    ASSERT_TRUE(connection->GetClient().Connected());
    const auto session = connection->CreateSession(false, amAutoAcknowledge);
    const auto queue = session->CreateQueue(FreshQueue("roundtrip"));
    const auto consumer = session->CreateConsumer(queue);
    session->CreateProducer(queue)->Send(session->CreateTextMessage(u"back again"));
    TMessageRef received;
    for (int i = 0; i < 10 && !received; ++i) received = consumer->Receive(1000);
    ASSERT_NE(nullptr, received);
    EXPECT_EQ(u"back again", Supports<ITextMessage>(received)->GetText());
    connection->Close();
  }
  static void CloseQuietly(const std::shared_ptr<TQXJMSConnection>& connection) {
    try {
      connection->Close();
    } catch (const std::exception&) {
      // The broker is gone; closing may report it.
    }
  }

  static inline std::unique_ptr<PrivateBroker> s_broker;
  static inline bool s_started = false;
};

// The broker dies while the client waits for the answer to CONNECT: Start must end within
// the answer's time-out, the client must not pass for connected, and nothing sent later may
// be reported as sent.
TEST_F(BrokerFaultTest, KilledDuringConnectFailsAtOnceAndReconnectWorks) {
  RoundTrip();
  s_broker->Freeze();  // the kernel still accepts; nobody answers CONNECT
  const auto connection = Connection();
  auto killer = std::async(std::launch::async, [] {
    std::this_thread::sleep_for(300ms);  // inside the 1000 ms answer wait, most likely
    return s_broker->Kill();
  });
  const auto start = Clock::now();
  try {
    connection->Start();
  } catch (const platform::Exception&) {
    // Either a closed-connection error or no answer: both are clear failures.
  }
  EXPECT_LT(Clock::now() - start, 5s);
  ASSERT_TRUE(killer.get());
  EXPECT_FALSE(connection->GetClient().Connected());
  std::string error = "no error";
  try {
    connection->GetClient().Send("/queue/a", "lost?", {}, true);
  } catch (const platform::Exception& e) {
    error = e.Message();
  }
  EXPECT_NE("no error", error);
  CloseQuietly(connection);

  ASSERT_TRUE(s_broker->Start());
  RoundTrip();
}

// The broker dies while a synchronous receive waits: the receive returns empty within its
// time-out, and the next send fails at once with a clear message instead of being lost.
TEST_F(BrokerFaultTest, KilledDuringReceiveFailsTheNextSendAndReconnectWorks) {
  const auto connection = Connection();
  connection->Start();
  const auto session = connection->CreateSession(false, amAutoAcknowledge);
  const auto queue = session->CreateQueue(FreshQueue("receive"));
  const auto consumer = session->CreateConsumer(queue);
  const auto producer = session->CreateProducer(queue);
  auto killer = std::async(std::launch::async, [] {
    std::this_thread::sleep_for(500ms);
    return s_broker->Kill();
  });
  const auto start = Clock::now();
  EXPECT_EQ(nullptr, consumer->Receive(5000));
  EXPECT_LT(Clock::now() - start, 8s);
  ASSERT_TRUE(killer.get());

  const auto sendStart = Clock::now();
  std::string error = "no error";
  try {
    producer->Send(session->CreateTextMessage(u"lost?"));
  } catch (const platform::Exception& e) {
    error = e.Message();
  }
  EXPECT_EQ("The connection to the broker is closed.", error);
  EXPECT_LT(Clock::now() - sendStart, 1s);
  CloseQuietly(connection);

  ASSERT_TRUE(s_broker->Start());
  RoundTrip();
}

}  // namespace
}  // namespace velquon::messaging
