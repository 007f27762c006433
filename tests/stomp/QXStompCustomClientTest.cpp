/*
 * Runs the STOMP client against an in-process fake broker and checks three things: the exact bytes
 * each call writes, how incoming frames reach handlers and the overridable hook, and which inputs
 * are refused before anything reaches the socket. Each ClientTest gets a fresh FakeStompBroker and
 * a RecordingClient joined to it by the default adapter, with dispatch on the calling thread so
 * ReceiveFrame runs handlers at once. Most tests call Connect first, so the broker's frame list
 * starts with CONNECT and Last(n) counts from there. MessageOf pulls out the exception text for
 * exact comparison.
 */
#include "stomp/QXStompCustomClient.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "fakes/stomp/FakeStompBroker.h"
#include "platform/MainThread.h"
#include "support/Exceptions.h"
#include "support/LogCapture.h"
#include "transport/QXAdapterRegistry.h"
#include "transport/QXCommAdapterIndy.h"

namespace velquon::stomp {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using fakes::FakeStompBroker;
using log::TLogLevel;
using testsupport::MessageOf;
using Clock = std::chrono::steady_clock;

// Records the MESSAGE hook alongside the handlers, to check their order.
class RecordingClient : public TQXStompCustomClient {
 public:
  std::vector<std::string> calls;  // guarded by the dispatch rules: one thread at a time

 protected:
  // Appending the body lets tests see where this hook runs relative to the OnMessage handler.
  // DispatchFollowsCommandExactly expects the handler first.
  void StompFrameAvailable(const IStompFramePtr& frame) override {
    calls.push_back("hook " + frame->GetBody());
  }
};

class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_client.SetOwnedCommAdapter(transport::CreateDefaultAdapter(&m_client));
    m_client.SetHost("127.0.0.1");
    m_client.SetPort(m_broker.Port());
    m_client.SetLogin("joe");
    m_client.SetPasscode("s3cret");
    Transport().SetDispatchInThread(true);
  }

  transport::IStompCommAdapter& Transport() { return *m_client.GetCommAdapter(); }

  // The raw bytes of the last frame the broker received, after waiting for `count` frames.
  std::string Last(std::size_t count) {
    EXPECT_TRUE(m_broker.WaitForFrames(count));
    const auto frames = m_broker.Frames();
    // When fewer than count frames arrived, the function returns empty instead of indexing out of
    // range. The failed wait is already recorded by the EXPECT_TRUE above.
    return frames.size() < count ? std::string() : frames[count - 1].raw;
  }

  FakeStompBroker m_broker;
  RecordingClient m_client;
};

TEST_F(ClientTest, SetCommAdapterDefaultsToLocalhost61613) {
  testsupport::TLogCapture log;
  RecordingClient client;
  transport::TQXCommAdapterIndy transport;
  // Attaching an adapter the client does not own still gives that adapter the default host and
  // port, and logs a trace line.
  client.SetCommAdapter(&transport);
  EXPECT_EQ("localhost", transport.GetHost());
  EXPECT_EQ(61613, transport.GetPort());
  EXPECT_TRUE(log.Has(TLogLevel::Trace,
                      "TQXStompCustomClient: Set communication adapter to TQXCommAdapterIndy"));
}

TEST_F(ClientTest, ConnectSendsCredentialsAndTakesSession) {
  m_client.Connect();
  EXPECT_TRUE(m_client.Connected());
  EXPECT_EQ("fake-session", m_client.GetSessionId());
  // The s suffix keeps the embedded NUL, so the comparison covers the NUL terminator and the
  // newline that follows it.
  EXPECT_EQ("CONNECT\nlogin:joe\npasscode:s3cret\n\n\0\n"s, m_broker.ReceivedBytes());
}

TEST_F(ClientTest, ConnectedWithoutSessionLeavesSessionEmpty) {
  m_broker.On("CONNECT", {FakeStompBroker::Send(FakeStompBroker::Connected())});
  m_client.Connect();
  EXPECT_TRUE(m_client.Connected());
  EXPECT_EQ("", m_client.GetSessionId());
}

TEST_F(ClientTest, NoAnswerLeavesClientNotConnectedAndRefusingFrames) {
  // An empty action list makes the broker stay silent. Connect then returns without throwing, and
  // the client is not connected although the socket is open.
  m_broker.On("CONNECT", {});
  m_client.Connect();
  EXPECT_FALSE(m_client.Connected());
  EXPECT_TRUE(Transport().Connected());
  EXPECT_EQ("Not connected! Command: SEND",
            MessageOf<platform::Exception>([&] { m_client.Send("/queue/a", "x", {}, true); }));
  EXPECT_THROW(m_client.Subscribe("/queue/a", false), EQXStompClientNotConnectedError);
  EXPECT_EQ("Already disconnected", MessageOf<platform::Exception>([&] { m_client.Disconnect(); }));
  // The pause gives any frame sent wrongly time to reach the broker before the frames are counted.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(1u, m_broker.Frames().size());  // CONNECT only
}

TEST_F(ClientTest, ErrorAnswerRaisesServerMessageAfterOnError) {
  m_broker.On("CONNECT", {FakeStompBroker::Send(FakeStompBroker::Error("bad credentials"))});
  std::string seen;
  // The OnError handler runs before the exception leaves Connect, so seen is set even though the
  // call throws.
  m_client.SetOnError([&](TQXStompCustomClient* sender, const IStompFramePtr& frame) {
    EXPECT_EQ(&m_client, sender);
    seen = frame->GetHeader("message");
  });
  try {
    m_client.Connect();
    FAIL() << "no exception";
  } catch (const EQXStompServerErrorMessage& e) {
    EXPECT_EQ("bad credentials", e.Message());
  }
  EXPECT_EQ("bad credentials", seen);
  EXPECT_FALSE(m_client.Connected());
  EXPECT_TRUE(Transport().Connected());
}

TEST_F(ClientTest, FramesAreWrittenByteForByte) {
  m_client.Connect();
  const struct {
    const char* name;
    std::function<void(TQXStompCustomClient&)> operation;
    std::string wire;
  } cases[] = {
      {"text send", [](auto& c) { c.Send("/queue/a", "hello", {}, true); },
       "SEND\ndestination:/queue/a\n\nhello\0"s},
      {"binary send", [](auto& c) { c.Send("/queue/a", "hello", {}, false); },
       "SEND\ndestination:/queue/a\ncontent-length:5\n\nhello\0"s},
      {"receipt and extra headers",
       [](auto& c) {
         // The extra header "Destination" replaces the destination header and keeps the caller's
         // spelling. The three-byte body with a NUL gets content-length 3.
         c.Send("/queue/a", "a\0b"s, {{"transaction", "tx1"}, {"Destination", "/queue/b"}}, false,
                "r1");
       },
       "SEND\nDestination:/queue/b\nreceipt:r1\ncontent-length:3\ntransaction:tx1\n\na\0b\0"s},
      {"extra header removes destination",
       [](auto& c) {
         // An extra header with an empty value removes the destination header entirely.
         c.Send("/queue/a", "x", {{"destination", ""}}, true);
       },
       "SEND\n\nx\0"s},
      {"subscribe with query",
       [](auto& c) {
         // The query items become headers after destination, ack and id, and the destination is
         // written without its query.
         c.Subscribe("/queue/a?consumer.prefetchSize=1&activemq.retroactive=true", false, "ID1");
       },
       "SUBSCRIBE\ndestination:/queue/a\nack:auto\nid:ID1\nconsumer.prefetchSize:1\n"
       "activemq.retroactive:true\n\n\0"s},
      {"subscribe with every option",
       [](auto& c) { c.Subscribe("/topic/t", true, "s1", "a = 1", true, "r2"); },
       "SUBSCRIBE\ndestination:/topic/t\nack:client\nid:s1\nselector:a = 1\nreceipt:r2\n"
       "activemq.noLocal:true\n\n\0"s},
      {"query item replaces ack, item without = adds nothing",
       [](auto& c) { c.Subscribe("/queue/a?flag&ACK=client&x=1=2", false); },
       "SUBSCRIBE\ndestination:/queue/a\nACK:client\nx:1=2\n\n\0"s},
      {"unsubscribe", [](auto& c) { c.Unsubscribe("ID1", "r3"); },
       "UNSUBSCRIBE\nid:ID1\nreceipt:r3\n\n\0"s},
      {"begin", [](auto& c) { c.BeginTrans(" tx1 "); }, "BEGIN\ntransaction: tx1 \n\n\0"s},
      {"commit", [](auto& c) { c.CommitTrans("tx1", "r4"); },
       "COMMIT\ntransaction:tx1\nreceipt:r4\n\n\0"s},
      {"abort", [](auto& c) { c.AbortTrans("tx1"); }, "ABORT\ntransaction:tx1\n\n\0"s},
      {"ack in transaction", [](auto& c) { c.Ack("ID:m-1", "tx1"); },
       "ACK\nmessage-id:ID:m-1\ntransaction:tx1\n\n\0"s},
      {"ack", [](auto& c) { c.Ack("ID:m-1"); }, "ACK\nmessage-id:ID:m-1\n\n\0"s},
      {"disconnect", [](auto& c) { c.Disconnect(); }, "DISCONNECT\n\n\0"s},
  };
  // Frame 1 is CONNECT. The pre-increment makes the first case check frame 2, and each later case
  // the frame after it.
  std::size_t count = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.operation(m_client);
    EXPECT_EQ(c.wire, Last(++count));
  }
  EXPECT_FALSE(m_client.Connected());
  EXPECT_EQ("", m_client.GetSessionId());
  EXPECT_EQ("Already disconnected", MessageOf<platform::Exception>([&] { m_client.Disconnect(); }));
}

TEST_F(ClientTest, BlankTransactionIdIsRefusedBeforeAnythingIsSent) {
  m_client.Connect();
  // Empty and whitespace-only ids are each refused with the same message.
  const std::function<void()> operations[] = {[&] { m_client.BeginTrans(""); },
                                              [&] { m_client.CommitTrans("   "); },
                                              [&] { m_client.AbortTrans("\t\r\n"); }};
  for (const auto& operation : operations) {
    EXPECT_THROW(operation(), EQXStompInvalidTranscationIdError);
    EXPECT_EQ("Invalid transaction id", MessageOf<platform::Exception>(operation));
  }
  // The ACK arriving as frame 2 shows that none of the refused operations wrote a frame.
  m_client.Ack("m");  // the next frame the broker sees
  EXPECT_EQ("ACK\nmessage-id:m\n\n\0"s, Last(2));
}

TEST_F(ClientTest, DispatchFollowsCommandExactly) {
  testsupport::TLogCapture log;
  m_client.Connect();
  m_client.SetOnMessage([&](TQXStompCustomClient*, const IStompFramePtr& frame) {
    m_client.calls.push_back("message " + frame->GetBody());
  });
  m_client.SetOnReceipt([&](TQXStompCustomClient*, const IStompFramePtr& frame) {
    m_client.calls.push_back("receipt " + frame->GetHeader("receipt-id"));
  });
  m_client.SetOnConnected([&](TQXStompCustomClient*, const IStompFramePtr& frame) {
    m_client.calls.push_back("connected " + frame->GetHeader("session"));
  });
  // All four frames go out in one write. The lowercase "message" matches no command, because
  // command matching is case-sensitive, and it is only logged as an error.
  m_broker.SendRaw(FakeStompBroker::Message("/queue/a", "m1") + FakeStompBroker::Receipt("r1") +
                   "message\n\nlower\0\n"s + FakeStompBroker::Connected("second"));
  // Each read dispatches one frame on this thread, so the order of calls follows the order on the
  // wire.
  for (int i = 0; i < 4; ++i) Transport().ReceiveFrame(2000);

  EXPECT_EQ((std::vector<std::string>{"message m1", "hook m1", "receipt r1", "connected second"}),
            m_client.calls);
  EXPECT_EQ("second", m_client.GetSessionId());
  EXPECT_TRUE(log.Has(TLogLevel::Error, "Unknown command message in stomp frame"));
}

TEST_F(ClientTest, MalformedFrameRaisesOutOfTheRead) {
  m_client.Connect();
  // A header line without a colon makes ReceiveFrame throw, with the bad line in the message.
  m_broker.SendRaw("MESSAGE\nno colon here\n\nbody\0\n"s);
  EXPECT_EQ("header line error no colon here",
            MessageOf<platform::Exception>([&] { Transport().ReceiveFrame(2000); }));
}

TEST_F(ClientTest, ReceiveThreadHandsFramesToPumpingMainThread) {
  m_client.Connect();
  // With dispatch off the thread, the receive thread reads frames but hands them to the main
  // thread, which runs them only while it pumps.
  Transport().SetDispatchInThread(false);
  std::vector<std::thread::id> threads;
  m_client.SetOnMessage([&](TQXStompCustomClient*, const IStompFramePtr&) {
    threads.push_back(std::this_thread::get_id());
  });
  Transport().StartListening();
  m_broker.SendRaw(FakeStompBroker::Message("/queue/a", "1") +
                   FakeStompBroker::Message("/queue/a", "2", true));
  const auto deadline = Clock::now() + 5s;
  // Pumps for up to 5 s until the hook has seen both messages.
  while (m_client.calls.size() < 2 && Clock::now() < deadline) {
    platform::ProcessPendingEvents();  // frames are handled only while the main thread pumps
    std::this_thread::sleep_for(2ms);
  }
  EXPECT_EQ((std::vector<std::string>{"hook 1", "hook 2"}), m_client.calls);
  EXPECT_EQ((std::vector<std::thread::id>(2, std::this_thread::get_id())), threads);
  m_client.Disconnect();
}

// An ERROR frame on the receive thread ends it; later frames are not read.
TEST_F(ClientTest, ErrorFrameOnReceiveThreadEndsListening) {
  // The late MESSAGE below is sent after the ERROR, and the 300 ms pause gives it time to be read
  // if listening had continued.
  m_client.Connect();
  std::atomic<int> errors = 0;
  m_client.SetOnError([&](TQXStompCustomClient*, const IStompFramePtr&) { ++errors; });
  Transport().StartListening();
  m_broker.SendRaw(FakeStompBroker::Error("queue full"));
  const auto deadline = Clock::now() + 5s;
  while (errors == 0 && Clock::now() < deadline) std::this_thread::sleep_for(2ms);
  m_broker.SendRaw(FakeStompBroker::Message("/queue/a", "late"));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(1, errors);
  Transport().StopListening();
  // An empty calls list shows the hook never saw the late message.
  EXPECT_TRUE(m_client.calls.empty());
}

TEST_F(ClientTest, TraceLogShowsFramesButNeverThePasscode) {
  testsupport::TLogCapture log;
  m_client.Connect();
  m_client.Send("/queue/a", "hello", {}, false);
  // The CONNECT trace ends at "passcode=", and Mentions checks that the passcode appears nowhere
  // in the log.
  EXPECT_TRUE(log.Has(TLogLevel::Trace, "TQXStompCustomClient: CONNECT login=joe, passcode="));
  EXPECT_TRUE(log.Has(TLogLevel::Trace,
                      "TQXStompCustomClient: SEND destination=/queue/a, content-length=5"));
  EXPECT_TRUE(log.Has(TLogLevel::Trace, "TQXStompCustomClient: CONNECTED session=fake-session"));
  EXPECT_TRUE(log.Has(TLogLevel::Trace, "TQXStompCustomClient: Connected"));
  EXPECT_TRUE(log.Has(TLogLevel::Trace, "TQXCommAdapterIndy: Connect"));
  EXPECT_FALSE(log.Mentions("s3cret"));
}

TEST_F(ClientTest, BrokenConnectionFailsNextTransmitWithTransportError) {
  m_client.Connect();
  // Waits until the transport notices the close, then closes the local side. The client's own
  // connected flag is not updated by either step.
  m_broker.CloseConnection();
  const auto deadline = Clock::now() + 5s;
  while (Transport().Connected() && Clock::now() < deadline) std::this_thread::sleep_for(5ms);
  Transport().Disconnect();  // closes our side; the client still believes it is connected
  EXPECT_TRUE(m_client.Connected());
  // The send fails with a socket error, and the client still reports itself connected afterwards.
  EXPECT_THROW(m_client.Send("/queue/a", "x", {}, true), platform::ESocketError);
  EXPECT_TRUE(m_client.Connected());
}

// The broker closes the socket fully (as ActiveMQ does); the next frame used to go out as if
// delivered and was lost.
TEST_F(ClientTest, SendAfterBrokerClosedTheConnectionIsRefused) {
  m_client.Connect();
  // After a full close by the broker, the send is refused with a message instead of being written
  // to a dead socket.
  m_broker.CloseConnectionFully();
  const auto deadline = Clock::now() + 5s;
  while (Transport().Connected() && Clock::now() < deadline) std::this_thread::sleep_for(5ms);
  EXPECT_EQ("The connection to the broker is closed.",
            MessageOf([&] { m_client.Send("/queue/a", "lost", {}, true); }));
}

// STOMP 1.0 has no escaping: a line feed or NUL in a header would start further headers or
// the body. Each outside text that becomes a header is refused before anything is written.
TEST_F(ClientTest, HeaderTextThatWouldBreakTheFrameIsRefused) {
  m_client.Connect();
  // Builds the expected refusal text for a header value; the cases below cover the destination, an
  // extra header, the selector, a query item and the message id.
  const auto value = [](std::string_view name) {
    return "The value of the STOMP header \"" + std::string(name) +
           "\" holds a line feed or NUL character; the frame is not sent.";
  };
  const std::string badName =
      "A STOMP header name is empty or holds a line feed, NUL or colon; the frame is not sent.";
  const struct {
    std::function<void()> action;
    std::string message;
  } cases[] = {
      {[&] { m_client.Send("/queue/a\npersistent:true", "x", {}, true); }, value("destination")},
      {[&] {
         m_client.Send("/queue/a", "x", {{"color", "red\0blue"s}}, true);
       },
       value("color")},
      {[&] {
         m_client.Send("/queue/a", "x", {{"col\nor", "red"}}, true);
       },
       badName},
      {[&] {
         m_client.Send("/queue/a", "x", {{"a:b", "red"}}, true);
       },
       badName},
      {[&] { m_client.Subscribe("/queue/a", false, "ID1", "a = 1\nack:client"); },
       value("selector")},
      {[&] { m_client.Subscribe("/queue/a?x=1\n2", false); }, value("x")},
      {[&] { m_client.Ack("ID:1\n"); }, value("message-id")},
  };
  for (const auto& c : cases) EXPECT_EQ(c.message, MessageOf(c.action));
  // Waiting 200 ms for a second frame fails, which shows only CONNECT reached the broker.
  EXPECT_FALSE(m_broker.WaitForFrames(2, std::chrono::milliseconds(200)));
  // A valid send still works afterwards and arrives as frame 2.
  m_client.Send("/queue/a", "fine", {}, true);
  EXPECT_EQ("SEND\ndestination:/queue/a\n\nfine\0"s, Last(2));
}

TEST_F(ClientTest, CredentialsThatWouldBreakConnectAreRefusedBeforeConnecting) {
  // A line feed in the passcode is refused before any socket is opened. The login check below does
  // the same for a NUL.
  m_client.SetPasscode("s3cret\nlogin:admin");
  EXPECT_EQ(
      "The value of the STOMP header \"passcode\" holds a line feed or NUL character; the frame "
      "is not sent.",
      MessageOf([&] { m_client.Connect(); }));
  m_client.SetPasscode("s3cret");
  m_client.SetLogin("joe\0"s);
  EXPECT_EQ(
      "The value of the STOMP header \"login\" holds a line feed or NUL character; the frame is "
      "not sent.",
      MessageOf([&] { m_client.Connect(); }));
  EXPECT_FALSE(Transport().Connected());
  // No connection reached the broker, so both refusals happened before the socket was opened.
  EXPECT_EQ(0, m_broker.ConnectionCount());
}

}  // namespace
}  // namespace velquon::stomp
