/*
 * Tests TQXCommAdapterIndy, a TCP transport, against a FakeXmlBlasterServer on the loopback
 * address. Each incoming message starts with a ten-byte ASCII length field that counts itself plus
 * the body. The transport cuts the stream by that field and hands each body to the OnMessage
 * handler. The fixture sets the handler, host and port, and turns on dispatch in the receive
 * thread so bodies arrive without pumping events. ConnectAndRead must run before anything that
 * needs the server to have accepted the client. Other tests cover sends while stopped, the receive
 * thread's lifecycle, connect and disconnect errors and timing, loss reasons, the write time-out
 * and main-thread dispatch.
 */
#include "xmlblaster/QXxbCommAdapterIndy.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "FakeXmlBlasterServer.h"
#include "platform/Exception.h"
#include "platform/MainThread.h"
#include "support/LogCapture.h"
#include "support/ThreadRecorder.h"

namespace velquon::xb {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using fakes::FakeXmlBlasterServer;
using log::TLogLevel;

// The exact trace line Send logs when it drops a message because nothing is reading.
const std::string kStopped = "TQXCommAdapterIndy: Connection is stopped. Do not transmit.";

// The bodies the transport hands over, with the thread each arrived on.
using BodySink = testsupport::TThreadRecorder<std::string>;

class QXxbCommAdapterIndyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_transport.SetOnMessage(
        [this](ISocketCommAdapter&, const std::string& body) { m_sink.Add(body); });
    // Dispatch in the receive thread lets tests wait on the sink without pumping main-thread
    // events.
    m_transport.SetDispatchInThread(true);
    m_transport.SetHost("127.0.0.1");
    m_transport.SetPort(m_server.Port());
  }

  void ConnectAndRead() {
    // Connect alone does not start the receive thread; StartReading does, and the server must have
    // accepted exactly one client.
    m_transport.Connect();
    m_transport.StartReading();
    ASSERT_TRUE(WaitUntil([&] { return m_server.AcceptedClients() == 1; }));
  }

  // The predicate is checked before each 5 ms sleep, so an already true state returns at once;
  // false comes only after the deadline has passed.
  template <typename Predicate>
  static bool WaitUntil(Predicate predicate, std::chrono::milliseconds timeout = 10s) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!predicate()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }

  // Members are destroyed in reverse order, so the transport goes first, while server, sink and
  // log still exist, and the log capture lasts longest.
  testsupport::TLogCapture m_log;
  FakeXmlBlasterServer m_server;
  BodySink m_sink;
  TQXCommAdapterIndy m_transport;
};

struct FramingCase {
  const char* name;
  std::string stream;
  std::vector<std::string> bodies;
};

void PrintTo(const FramingCase& c, std::ostream* os) {
  *os << c.name;
}

class QXxbCommAdapterIndyFramingTest : public QXxbCommAdapterIndyTest,
                                       public ::testing::WithParamInterface<FramingCase> {};

TEST_P(QXxbCommAdapterIndyFramingTest, CutsBodiesByTheLengthField) {
  ConnectAndRead();
  m_server.SendRaw(GetParam().stream);
  ASSERT_TRUE(m_sink.WaitFor(GetParam().bodies.size()));
  // Anything wrongly dispatched from the stream would arrive before this marker.
  m_server.SendRaw("0000000016marker");
  ASSERT_TRUE(m_sink.WaitFor(GetParam().bodies.size() + 1));

  std::vector<std::string> expected = GetParam().bodies;
  expected.push_back("marker");
  EXPECT_EQ(expected, m_sink.Values());
}

INSTANTIATE_TEST_SUITE_P(
    Streams, QXxbCommAdapterIndyFramingTest,
    ::testing::Values(
        FramingCase{"ZeroPadded", "0000000015hello", {"hello"}},
        FramingCase{"LeadingBlanks", "        15hello", {"hello"}},
        FramingCase{"TrailingBlanks", "15        hello", {"hello"}},
        FramingCase{"BodyWithNulBytes", "0000000015a\0b\0c"s, {"a\0b\0c"s}},
        FramingCase{"TwoMessagesInOneSegment", "0000000013abc0000000014defg", {"abc", "defg"}},
        // A length of 10 (no body) or a length that is no number dispatches nothing; the next
        // ten bytes are the next length field.
        FramingCase{"LengthTenCarriesNoBody", "00000000100000000013abc", {"abc"}},
        FramingCase{"LengthNotANumber", "notanumber0000000013abc", {"abc"}},
        FramingCase{"LengthBelowTen", "00000000030000000013abc", {"abc"}}),
    [](const ::testing::TestParamInfo<FramingCase>& tested) { return tested.param.name; });

TEST_F(QXxbCommAdapterIndyTest, SendWritesTheWholeMessage) {
  ConnectAndRead();
  // The server records the raw bytes it got, which must equal every byte handed to Send.
  const std::string message = FakeXmlBlasterServer::Encode('R', "17", "ping", {{"", "", "<qos/>"}});
  m_transport.Send(message);
  ASSERT_TRUE(m_server.WaitForMessages("ping", 1));
  EXPECT_EQ(message, m_server.Messages().front().raw);
  EXPECT_TRUE(m_log.Has(TLogLevel::Trace, "TQXCommAdapterIndy: Connect"));
}

TEST_F(QXxbCommAdapterIndyTest, SendBeforeReadingIsDroppedWithATraceLine) {
  m_transport.Connect();
  EXPECT_FALSE(m_transport.Reading());
  // Connected but not reading: Send neither throws nor queues, and logs the stopped line once.
  EXPECT_NO_THROW(m_transport.Send(FakeXmlBlasterServer::Encode('R', "1", "ping", {})));
  EXPECT_EQ(1, m_log.Count(TLogLevel::Trace, kStopped));

  m_transport.StartReading();
  m_transport.Send(FakeXmlBlasterServer::Encode('R', "2", "ping", {}));
  ASSERT_TRUE(m_server.WaitForMessages("ping", 1));
  // Only request 2 reaches the server, so the first message was dropped rather than held back
  // until reading began.
  EXPECT_EQ("2", m_server.Messages().front().requestId);
}

TEST_F(QXxbCommAdapterIndyTest, SendAfterThePeerClosedIsDroppedWithATraceLine) {
  ConnectAndRead();
  m_server.CloseClient();
  ASSERT_TRUE(WaitUntil([&] { return !m_transport.Reading(); }));

  EXPECT_NO_THROW(m_transport.Send(FakeXmlBlasterServer::Encode('R', "1", "ping", {})));
  EXPECT_EQ(1, m_log.Count(TLogLevel::Trace, kStopped));
}

TEST_F(QXxbCommAdapterIndyTest, StopReadingEndsTheThreadForGood) {
  ConnectAndRead();
  m_transport.StopReading();
  ASSERT_TRUE(WaitUntil([&] { return !m_transport.Reading(); }));
  // After a stop, StartReading does not start a new thread.
  m_transport.StartReading();
  EXPECT_FALSE(m_transport.Reading());
}

TEST_F(QXxbCommAdapterIndyTest, HandlerErrorEndsTheReceiveThread) {
  m_transport.SetOnMessage(
      [](ISocketCommAdapter&, const std::string&) { throw platform::Exception("handler failed"); });
  ConnectAndRead();
  m_server.SendRaw("0000000013abc");
  ASSERT_TRUE(WaitUntil([&] { return !m_transport.Reading(); }));
  // A handler that throws ends the receive thread but leaves the socket connected.
  EXPECT_TRUE(m_transport.IsConnected());
}

// While connected, Connect, SetHost and SetPort all throw the same message, and host and port keep
// their values.
TEST_F(QXxbCommAdapterIndyTest, RefusesConnectHostAndPortWhileConnected) {
  ConnectAndRead();
  const std::string expected = "Transport layer is already connected";
  try {
    m_transport.Connect();
    FAIL() << "connect while connected";
  } catch (const platform::Exception& error) {
    EXPECT_EQ(expected, error.what());
  }
  try {
    m_transport.SetHost("localhost");
    FAIL() << "set host while connected";
  } catch (const platform::Exception& error) {
    EXPECT_EQ(expected, error.what());
  }
  try {
    m_transport.SetPort(1);
    FAIL() << "set port while connected";
  } catch (const platform::Exception& error) {
    EXPECT_EQ(expected, error.what());
  }
  EXPECT_EQ(m_server.Port(), m_transport.GetPort());
  EXPECT_EQ("127.0.0.1", m_transport.GetHost());
}

TEST_F(QXxbCommAdapterIndyTest, ConnectionErrorsReachTheCaller) {
  TQXCommAdapterIndy other;
  other.SetHost("127.0.0.1");
  {
    // A port that was just free: nothing listens there any more.
    FakeXmlBlasterServer gone;
    // The fake server lives only inside this block, so its port is closed again before Connect
    // tries it.
    other.SetPort(gone.Port());
  }
  EXPECT_THROW(other.Connect(), platform::ESocketError);
  EXPECT_FALSE(other.IsConnected());
}

TEST_F(QXxbCommAdapterIndyTest, DisconnectPausesThenClosesTheSocket) {
  ConnectAndRead();
  const auto start = std::chrono::steady_clock::now();
  m_transport.Disconnect();
  const auto elapsed = std::chrono::steady_clock::now() - start;

  // Disconnect waits at least 150 ms before closing, and well under 3 s.
  EXPECT_GE(elapsed, 150ms);
  EXPECT_LT(elapsed, 3s);
  EXPECT_FALSE(m_transport.IsConnected());
  EXPECT_TRUE(m_server.WaitForNoOpenClients());
  EXPECT_TRUE(m_log.Has(TLogLevel::Trace, "TQXCommAdapterIndy: SocketDisconnect"));
}

TEST_F(QXxbCommAdapterIndyTest, DisconnectAfterTheThreadEndedStillClosesTheSocket) {
  m_transport.SetOnMessage(
      [](ISocketCommAdapter&, const std::string&) { throw platform::Exception("handler failed"); });
  ConnectAndRead();
  m_server.SendRaw("0000000013abc");
  ASSERT_TRUE(WaitUntil([&] { return !m_transport.Reading(); }));

  const auto start = std::chrono::steady_clock::now();
  m_transport.Disconnect();
  // The same pause happens when the receive thread has already ended.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 150ms);
  EXPECT_TRUE(m_server.WaitForNoOpenClients());
}

// A peer that stops in the middle of a message must not keep the receive thread, and so
// the disconnect that joins it, waiting for ever.
TEST_F(QXxbCommAdapterIndyTest, StallInsideAMessageEndsTheThreadAfterTheReadTimeOut) {
  ConnectAndRead();
  // The field announces 100 bytes, but only 21 arrive. The thread must give up after its read
  // time-out and not dispatch the partial body.
  m_server.SendRaw("0000000100only a part");
  ASSERT_TRUE(WaitUntil([&] { return !m_transport.Reading(); }, 10s));
  EXPECT_TRUE(m_sink.Values().empty());

  const auto start = std::chrono::steady_clock::now();
  m_transport.Disconnect();
  // The thread has already ended, so the join inside Disconnect returns quickly.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
}

TEST_F(QXxbCommAdapterIndyTest, LosingTheConnectionTellsTheClosedHandlerOnceWithTheReason) {
  std::mutex mutex;
  std::vector<std::string> reasons;
  m_transport.SetOnClosed([&](const std::string& reason) {
    std::lock_guard lock(mutex);
    reasons.push_back(reason);
  });
  ConnectAndRead();
  m_server.CloseClient();
  ASSERT_TRUE(WaitUntil([&] { return !m_transport.LostReason().empty(); }));
  EXPECT_FALSE(m_transport.Reading());
  // After the loss, Send is dropped with the stopped line instead of throwing.
  m_transport.Send("0000000013abc");
  EXPECT_TRUE(m_log.Has(TLogLevel::Trace, kStopped));
  m_transport.Disconnect();
  std::lock_guard lock(mutex);
  // The Disconnect after a loss must not call the handler a second time.
  EXPECT_EQ(std::vector<std::string>{"the server closed the connection"}, reasons);
}

TEST_F(QXxbCommAdapterIndyTest, ALocalDisconnectIsNoLoss) {
  std::atomic<bool> told{false};
  m_transport.SetOnClosed([&](const std::string&) { told = true; });
  ConnectAndRead();
  m_transport.Disconnect();
  // Closing from this side is no loss: the handler is not called and LostReason stays empty.
  EXPECT_FALSE(told);
  EXPECT_EQ("", m_transport.LostReason());
}

// A server that takes no data: a listening socket nobody accepts from, so once the socket
// buffers are full the write blocks. The watchdog ends it after the write time-out.
TEST(QXxbCommAdapterIndyWriteTest, AWriteTheServerDoesNotTakeTimesOut) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The zeroed port lets the system choose a free one, which getsockname then reads back.
  ASSERT_EQ(0, ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address));
  ASSERT_EQ(0, ::listen(listener, 1));
  socklen_t length = sizeof address;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);

  TQXCommAdapterIndy transport;
  std::mutex mutex;
  std::string told;
  transport.SetOnClosed([&](const std::string& reason) {
    std::lock_guard lock(mutex);
    told = reason;
  });
  transport.SetHost("127.0.0.1");
  transport.SetPort(ntohs(address.sin_port));
  transport.SetWriteTimeoutMs(300);
  transport.Connect();
  transport.StartReading();
  const std::string reason = "the server took no data for 300 ms while a message was being written";
  try {
    // 64 MiB is far more than the socket buffers hold, so the write blocks until the 300 ms
    // time-out.
    transport.Send(std::string(64 * 1024 * 1024, 'x'));
    ADD_FAILURE() << "the write did not time out";
  } catch (const platform::ESocketError& error) {
    EXPECT_EQ(reason, error.what());
  }
  // The same reason text goes to the thrown error, LostReason and the closed handler, and reading
  // stops.
  EXPECT_EQ(reason, transport.LostReason());
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(reason, told);
  }
  EXPECT_FALSE(transport.Reading());
  transport.Disconnect();
  ::close(listener);
}

TEST_F(QXxbCommAdapterIndyTest, DispatchesOnTheMainThreadUnlessToldOtherwise) {
  m_transport.SetDispatchInThread(false);
  ConnectAndRead();
  m_server.SendRaw("0000000013abc");
  const auto end = std::chrono::steady_clock::now() + 10s;
  // With dispatch off the receive thread, the body arrives only while this loop pumps pending
  // events.
  while (m_sink.Values().empty() && std::chrono::steady_clock::now() < end) {
    platform::ProcessPendingEvents();
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_EQ(std::vector<std::string>{"abc"}, m_sink.Values());
  // The handler ran on the test's own thread, which the next check confirms is the main thread.
  EXPECT_EQ(std::this_thread::get_id(), m_sink.Threads().front());
  EXPECT_TRUE(platform::IsMainThread());
}

TEST(QXxbCommAdapterIndyNameTest, NamesItsClassAndCreatesItsLike) {
  TQXCommAdapterIndy transport;
  EXPECT_EQ("TQXCommAdapterIndy", transport.Name());
  // By default dispatch happens in the receive thread exactly when the program is a console
  // application.
  EXPECT_EQ(platform::IsConsoleApplication(), transport.GetDispatchInThread());
  // Create gives a new instance of the same class that is not connected.
  const auto created = transport.Create();
  ASSERT_NE(nullptr, created);
  EXPECT_EQ("TQXCommAdapterIndy", created->Name());
  EXPECT_FALSE(created->IsConnected());
}

}  // namespace
}  // namespace velquon::xb
