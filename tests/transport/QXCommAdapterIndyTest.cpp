#include "transport/QXCommAdapterIndy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "fakes/stomp/FakeStompBroker.h"
#include "platform/Exception.h"
#include "platform/MainThread.h"
#include "support/ThreadRecorder.h"

namespace velquon::transport {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using fakes::FakeStompBroker;
using Clock = std::chrono::steady_clock;

const std::string kConnectFrame = "CONNECT\n\n\0\n"s;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Frame texts handed to OnFrame, with the thread each arrived on.
using FrameLog = testsupport::TThreadRecorder<std::string>;

class TransportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_transport.SetHost("127.0.0.1");
    m_transport.SetPort(m_broker.Port());
    m_transport.SetDispatchInThread(true);
    m_transport.SetOnConnected([this](void* sender) {
      m_connectedSender = sender;
      m_transport.Send(kConnectFrame);
    });
    m_transport.SetOnFrame([this](IStompCommAdapter* sender, const std::string& text) {
      EXPECT_EQ(&m_transport, sender);
      m_frames.Add(text);
    });
  }

  // Connects and takes the CONNECTED answer out of the log.
  void ConnectAndAnswer() {
    m_transport.Connect();
    ASSERT_EQ(1u, m_frames.Values().size());
    EXPECT_EQ("CONNECTED\nsession:fake-session\n\n", m_frames.Values()[0]);
  }

  static std::string Handed(const std::string& wire) {
    // What the transport hands over for a frame sent without content-length: no end marker.
    return wire.substr(0, wire.size() - 2);
  }

  FakeStompBroker m_broker;
  FrameLog m_frames;
  TQXCommAdapterIndy m_transport;
  void* m_connectedSender = nullptr;
};

TEST_F(TransportTest, ConnectRunsOnConnectedThenReadsAnswerOnCallingThread) {
  ConnectAndAnswer();
  EXPECT_NE(nullptr, m_connectedSender);
  EXPECT_TRUE(m_transport.Connected());
  EXPECT_EQ(std::this_thread::get_id(), m_frames.Threads()[0]);
  ASSERT_TRUE(m_broker.WaitForFrames(1));
  EXPECT_EQ(kConnectFrame, m_broker.ReceivedBytes());
  EXPECT_EQ("TQXCommAdapterIndy", m_transport.GetName());
}

TEST_F(TransportTest, ReceiveThreadWaitsForStartListening) {
  ConnectAndAnswer();
  m_broker.SendRaw(FakeStompBroker::Message("/queue/a", "x"));
  EXPECT_FALSE(m_frames.WaitPumping(2, 300ms));
  m_transport.StartListening();
  ASSERT_TRUE(m_frames.WaitPumping(2));
  EXPECT_NE(std::this_thread::get_id(), m_frames.Threads()[1]);
}

// The LF after the first frame's NUL must not lead the second frame.
TEST_F(TransportTest, TwoFramesInOneSegmentArriveAsTwoTextsInOrder) {
  ConnectAndAnswer();
  m_transport.StartListening();
  const auto one = FakeStompBroker::Message("/queue/a", "one");
  const auto two = FakeStompBroker::Message("/queue/a", "two");
  m_broker.SendRaw(one + two);
  ASSERT_TRUE(m_frames.WaitPumping(3));
  EXPECT_EQ(Handed(one), m_frames.Values()[1]);
  EXPECT_EQ(Handed(two), m_frames.Values()[2]);
}

// A burst read from the socket at once must not be handed over one frame per idle wait.
TEST_F(TransportTest, BufferedBurstIsHandedOverWithoutWaitingPerFrame) {
  ConnectAndAnswer();
  m_transport.StartListening();
  std::string burst;
  for (int i = 0; i < 200; ++i) burst += FakeStompBroker::Message("/queue/a", std::to_string(i));
  const auto start = Clock::now();
  m_broker.SendRaw(burst);
  ASSERT_TRUE(m_frames.WaitPumping(201));
  EXPECT_LE(SecondsSince(start), 3.0);  // 200 frames at 50 ms each would take 10 s
  EXPECT_EQ(Handed(FakeStompBroker::Message("/queue/a", "199")), m_frames.Values()[200]);
}

TEST_F(TransportTest, ContentLengthBodyWithNulArrivesWholeWithNulAndLf) {
  ConnectAndAnswer();
  m_transport.StartListening();
  const auto wire = FakeStompBroker::Message("/queue/a", "a\0b\0c"s, true);
  m_broker.SendRaw(wire + FakeStompBroker::Message("/queue/a", "next"));
  ASSERT_TRUE(m_frames.WaitPumping(3));
  EXPECT_EQ(wire, m_frames.Values()[1]);
  EXPECT_EQ("MESSAGE\ndestination:/queue/a\nmessage-id:ID:fake-1\ncontent-length:5\n\na\0b\0c\0\n"s,
            m_frames.Values()[1]);
  EXPECT_EQ(Handed(FakeStompBroker::Message("/queue/a", "next")), m_frames.Values()[2]);
}

TEST_F(TransportTest, FrameSplitOverSeveralWritesArrivesOnce) {
  ConnectAndAnswer();
  m_transport.StartListening();
  const auto text = FakeStompBroker::Message("/queue/a", "split text");
  const auto binary = FakeStompBroker::Message("/queue/a", "split\0bin"s, true);
  m_broker.On("SEND", {FakeStompBroker::SendPieces({text.substr(0, 5), text.substr(5, 20),
                                                    text.substr(25) + binary.substr(0, 40),
                                                    binary.substr(40, 3), binary.substr(43)})});
  m_transport.Send("SEND\ndestination:/queue/a\n\n\0\n"s);
  ASSERT_TRUE(m_frames.WaitPumping(3));
  EXPECT_EQ(Handed(text), m_frames.Values()[1]);
  EXPECT_EQ(binary, m_frames.Values()[2]);
}

TEST_F(TransportTest, ReceiveFrameWithoutDataWaitsAboutItsTimeOut) {
  ConnectAndAnswer();
  const auto start = Clock::now();
  m_transport.ReceiveFrame(1000);
  const double seconds = SecondsSince(start);
  EXPECT_GE(seconds, 0.8);
  EXPECT_LE(seconds, 3.0);
  EXPECT_EQ(1u, m_frames.Values().size());
}

// ActiveMQ's text replies carry no content-length: a body past the 16 KiB line limit of a
// header block is read whole, up to kMaxTextBodyLength, whose passing is named.
TEST_F(TransportTest, BodyWithoutLengthIsReadWholeUpToItsBoundWithLengthReadWhole) {
  ConnectAndAnswer();
  const std::string body(20000, 'b');
  const auto withLength = FakeStompBroker::Message("/queue/a", body, true);
  m_broker.SendRaw(withLength);
  m_transport.ReceiveFrame(2000);
  ASSERT_EQ(2u, m_frames.Values().size());
  EXPECT_EQ(withLength, m_frames.Values()[1]);

  m_broker.SendRaw(FakeStompBroker::Message("/queue/a", body));
  m_transport.ReceiveFrame(2000);
  ASSERT_EQ(3u, m_frames.Values().size());
  EXPECT_NE(std::string::npos, m_frames.Values()[2].find("\n\n" + body));

  // From another thread: 16 MiB fill the socket buffers long before this one reads.
  std::thread sender([this] {
    m_broker.SendRaw(FakeStompBroker::Message(
        "/queue/a", std::string(TQXCommAdapterIndy::kMaxTextBodyLength + 1, 'c')));
  });
  EXPECT_THROW(m_transport.ReceiveFrame(5000), EQXFrameTooLarge);
  m_broker.CloseConnection();  // what the rest of the body would still fill
  sender.join();
}

TEST_F(TransportTest, StopAndStartListeningLosesNoBytes) {
  ConnectAndAnswer();
  m_transport.StartListening();
  const auto first = FakeStompBroker::Message("/queue/a", "1");
  m_broker.SendRaw(first);
  ASSERT_TRUE(m_frames.WaitPumping(2));

  m_transport.StopListening();
  const auto second = FakeStompBroker::Message("/queue/a", "2", true);
  const auto third = FakeStompBroker::Message("/queue/a", "3");
  m_broker.SendRaw(second + third.substr(0, 10));
  std::this_thread::sleep_for(150ms);
  m_broker.SendRaw(third.substr(10));
  EXPECT_FALSE(m_frames.WaitPumping(3, 300ms));

  m_transport.StartListening();
  ASSERT_TRUE(m_frames.WaitPumping(4));
  EXPECT_EQ(second, m_frames.Values()[2]);
  EXPECT_EQ(Handed(third), m_frames.Values()[3]);
}

// After StopListening the caller may read itself: the paused thread must not take the
// next frame (it used to sit in a header read after a text frame).
TEST_F(TransportTest, AfterStopListeningSynchronousReadGetsNextFrame) {
  ConnectAndAnswer();
  m_transport.StartListening();
  m_broker.SendRaw(FakeStompBroker::Message("/queue/a", "by thread"));
  ASSERT_TRUE(m_frames.WaitPumping(2));
  m_transport.StopListening();

  const auto next = FakeStompBroker::Message("/queue/a", "by caller");
  m_broker.SendRaw(next);
  m_transport.ReceiveFrame(2000);
  ASSERT_EQ(3u, m_frames.Values().size());
  EXPECT_EQ(Handed(next), m_frames.Values()[2]);
  EXPECT_EQ(std::this_thread::get_id(), m_frames.Threads()[2]);
}

TEST_F(TransportTest, ReceiveReadsFrameAlreadyBufferedAndIgnoresQuietConnection) {
  ConnectAndAnswer();
  m_broker.SendRaw(FakeStompBroker::Message("/queue/a", "1") +
                   FakeStompBroker::Message("/queue/a", "2"));
  std::this_thread::sleep_for(100ms);
  m_transport.Receive();
  m_transport.Receive();
  ASSERT_EQ(3u, m_frames.Values().size());
  EXPECT_EQ(Handed(FakeStompBroker::Message("/queue/a", "2")), m_frames.Values()[2]);

  const auto start = Clock::now();
  m_transport.Receive();
  EXPECT_LE(SecondsSince(start), 0.9);  // no frame: only the 50 ms look for data
  EXPECT_EQ(3u, m_frames.Values().size());
}

TEST_F(TransportTest, FillerBetweenFramesIsSkipped) {
  ConnectAndAnswer();
  m_transport.StartListening();
  m_broker.SendRaw("\n\n\r\n");
  std::this_thread::sleep_for(200ms);
  const auto wire = FakeStompBroker::Message("/queue/a", "after filler");
  m_broker.SendRaw(wire);
  ASSERT_TRUE(m_frames.WaitPumping(2));
  EXPECT_EQ(Handed(wire), m_frames.Values()[1]);
}

TEST_F(TransportTest, FramesReachMainThreadWhenNotDispatchingInThread) {
  ConnectAndAnswer();
  m_transport.SetDispatchInThread(false);
  m_transport.StartListening();
  m_broker.SendRaw(FakeStompBroker::Message("/queue/a", "1") +
                   FakeStompBroker::Message("/queue/a", "2"));
  ASSERT_TRUE(m_frames.WaitPumping(3));  // pumps ProcessPendingEvents meanwhile
  EXPECT_EQ(std::this_thread::get_id(), m_frames.Threads()[1]);
  EXPECT_EQ(std::this_thread::get_id(), m_frames.Threads()[2]);
  m_transport.Disconnect();
}

// Disconnect must wait for a running hand-over to end before the 200 ms and the close.
TEST_F(TransportTest, DisconnectEndsThreadFirstThenClosesAfter200Ms) {
  ConnectAndAnswer();
  std::atomic<bool> handling = false;
  Clock::time_point handlerEnd;
  m_transport.SetOnFrame([&](IStompCommAdapter*, const std::string& text) {
    handling = true;
    std::this_thread::sleep_for(300ms);
    handlerEnd = Clock::now();
    m_frames.Add(text);
  });
  m_transport.StartListening();
  m_broker.SendRaw(FakeStompBroker::Message("/queue/a", "slow"));
  while (!handling) std::this_thread::sleep_for(1ms);

  const auto start = Clock::now();
  m_transport.Disconnect();
  EXPECT_GE(SecondsSince(start), 0.2);
  EXPECT_FALSE(m_transport.Connected());
  ASSERT_TRUE(m_broker.WaitForPeerClose());
  EXPECT_EQ(2u, m_frames.Values().size());
  EXPECT_GE(*m_broker.PeerClosedAt() - handlerEnd, 200ms);
}

TEST_F(TransportTest, HostPortAndConnectRefusedWhileConnected) {
  ConnectAndAnswer();
  const auto port = m_transport.GetPort();
  const std::function<void()> changes[] = {[&] { m_transport.SetHost("localhost"); },
                                           [&] { m_transport.SetPort(1); },
                                           [&] { m_transport.Connect(); }};
  for (const auto& change : changes) {
    try {
      change();
      ADD_FAILURE() << "no exception";
    } catch (const platform::Exception& e) {
      EXPECT_EQ("Transport layer is already connected", e.Message());
    }
  }
  EXPECT_EQ("127.0.0.1", m_transport.GetHost());
  EXPECT_EQ(port, m_transport.GetPort());
  EXPECT_EQ(1, m_broker.ConnectionCount());
}

TEST_F(TransportTest, PortKeepsLow16Bits) {
  m_transport.SetPort(65536 + 61613);
  EXPECT_EQ(61613, m_transport.GetPort());
}

TEST_F(TransportTest, SilentBrokerLeavesConnectWithoutFrame) {
  m_broker.On("CONNECT", {});
  const auto start = Clock::now();
  m_transport.Connect();
  EXPECT_GE(SecondsSince(start), 0.8);
  EXPECT_TRUE(m_frames.Values().empty());
  EXPECT_TRUE(m_transport.Connected());
}

TEST_F(TransportTest, HandlerErrorDuringConnectPropagatesAndKeepsConnectionOpen) {
  m_transport.SetOnFrame([](IStompCommAdapter*, const std::string&) {
    throw std::runtime_error("refused by handler");
  });
  EXPECT_THROW(m_transport.Connect(), std::runtime_error);
  EXPECT_TRUE(m_transport.Connected());
  m_transport.StartListening();  // no receive thread: nothing happens
}

TEST_F(TransportTest, RefusedConnectionRaisesPlatformError) {
  std::uint16_t freedPort;
  {
    FakeStompBroker gone;
    freedPort = gone.Port();
  }
  m_transport.SetPort(freedPort);
  EXPECT_THROW(m_transport.Connect(), platform::ESocketError);
  EXPECT_FALSE(m_transport.Connected());
  m_transport.StartListening();  // no receive thread: nothing happens
}

// The thread ends for good on a handler error; later frames wait for a new connection.
TEST_F(TransportTest, HandlerErrorOnReceiveThreadEndsIt) {
  ConnectAndAnswer();
  int calls = 0;
  m_transport.SetOnFrame([&](IStompCommAdapter*, const std::string& text) {
    ++calls;
    m_frames.Add(text);
    throw std::runtime_error("bad frame");
  });
  m_transport.SetDispatchInThread(false);  // the error travels back from the main thread
  m_transport.StartListening();
  m_broker.SendRaw(FakeStompBroker::Message("/queue/a", "1"));
  ASSERT_TRUE(m_frames.WaitPumping(2));
  m_broker.SendRaw(FakeStompBroker::Message("/queue/a", "2"));
  EXPECT_FALSE(m_frames.WaitPumping(3, 400ms));
  EXPECT_EQ(1, calls);
}

TEST_F(TransportTest, PeerClosingMidFrameEndsThreadAndReconnectWorks) {
  ConnectAndAnswer();
  m_transport.StartListening();
  m_broker.SendRaw(FakeStompBroker::Message("/queue/a", "cut off").substr(0, 20));
  m_broker.CloseConnection();
  const auto deadline = Clock::now() + 5s;
  while (m_transport.Connected() && Clock::now() < deadline) std::this_thread::sleep_for(5ms);
  EXPECT_FALSE(m_transport.Connected());

  m_transport.Connect();
  ASSERT_EQ(2, m_broker.ConnectionCount());
  ASSERT_EQ(2u, m_frames.Values().size());
  m_transport.StartListening();
  m_broker.SendRaw(FakeStompBroker::Message("/queue/a", "again"));
  ASSERT_TRUE(m_frames.WaitPumping(3));
  EXPECT_EQ(Handed(FakeStompBroker::Message("/queue/a", "again")), m_frames.Values()[2]);
}

// ---- limits and broken peers -------------------------------------------------------------

// A listener on 127.0.0.1 whose accept queue is full: the kernel drops further handshakes,
// as a host that drops SYNs does, so a connect gets no answer at all.
class FullListener {
 public:
  FullListener() {
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_fd, 0) != 0 ||
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("FullListener: cannot listen");
    }
    m_port = ntohs(address.sin_port);
    // Fill the queue: connect until a handshake stays unanswered.
    for (int i = 0; i < 16; ++i) {
      const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      m_fillers.push_back(filler);
      ::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address);
      pollfd p{filler, POLLOUT, 0};
      if (::poll(&p, 1, 500) == 0) return;
    }
    throw std::runtime_error("FullListener: the accept queue never filled");
  }
  ~FullListener() {
    for (const int fd : m_fillers) ::close(fd);
    ::close(m_fd);
  }
  std::uint16_t Port() const { return m_port; }

 private:
  int m_fd = -1;
  std::uint16_t m_port = 0;
  std::vector<int> m_fillers;
};

template <class Fn>
std::string ErrorOf(Fn&& fn) {
  try {
    fn();
  } catch (const platform::Exception& e) {
    return e.Message();
  }
  return "no exception";
}

// Connect used to block for the system's ~2 minutes of SYN retries.
TEST_F(TransportTest, ConnectToSilentListenerFailsAfterTheConnectTimeOut) {
  auto listener = std::make_unique<FullListener>();
  m_transport.SetPort(listener->Port());
  auto attempt =
      std::async(std::launch::async, [&] { return ErrorOf([&] { m_transport.Connect(); }); });
  if (attempt.wait_for(60s) != std::future_status::ready) {
    ADD_FAILURE() << "Connect still blocked after 60 s";
    listener.reset();  // the retried handshake is refused now, which ends the wait
  }
  EXPECT_EQ("Cannot connect to 127.0.0.1:" + std::to_string(m_transport.GetPort()) +
                ": no answer within 10000 ms",
            attempt.get());
  EXPECT_FALSE(m_transport.Connected());
}

// The first write after the broker's full close used to succeed locally: the frame was lost
// while the caller heard of success.
TEST_F(TransportTest, SendAfterBrokerClosedTheConnectionFailsAndWritesNothing) {
  ConnectAndAnswer();
  m_broker.CloseConnectionFully();
  const auto deadline = Clock::now() + 5s;
  while (m_transport.Connected() && Clock::now() < deadline) std::this_thread::sleep_for(5ms);
  EXPECT_EQ("The connection to the broker is closed.",
            ErrorOf([&] { m_transport.Send("SEND\ndestination:/queue/a\n\nlost\0\n"s); }));
}

// A broker that stops reading used to hold Send (and so the window) forever.
TEST_F(TransportTest, SendToBrokerThatStopsReadingFailsAfterTheWriteTimeOut) {
  ConnectAndAnswer();
  m_broker.StopReading();
  // Far more than the loopback socket buffers hold.
  const std::string frame = "SEND\ndestination:/queue/a\n\n" + std::string(64 << 20, 'x') + "\0\n"s;
  auto attempt =
      std::async(std::launch::async, [&] { return ErrorOf([&] { m_transport.Send(frame); }); });
  if (attempt.wait_for(60s) != std::future_status::ready) {
    ADD_FAILURE() << "Send still blocked after 60 s";
    m_broker.ResumeReading();
  }
  EXPECT_EQ("Write timed out: the peer took no data for 10000 ms", attempt.get());
  // Part of the frame went out: the stream cannot go on, so the connection is closed.
  EXPECT_FALSE(m_transport.Connected());
  m_broker.ResumeReading();
  EXPECT_TRUE(m_broker.WaitForPeerClose(20s));
}

// StopListening used to wait for a frame whose body never ends; the frame must not be lost
// either: the next read gets all of it.
TEST_F(TransportTest, StopListeningReturnsWhileABodyIsInFlightAndKeepsTheFrame) {
  const std::string frames[] = {FakeStompBroker::Message("/queue/a", "text body in flight"),
                                FakeStompBroker::Message("/queue/a", "binary\0in flight"s, true)};
  ConnectAndAnswer();
  for (const auto& wire : frames) {
    SCOPED_TRACE(wire);
    const std::size_t before = m_frames.Values().size();
    m_transport.StartListening();
    m_broker.SendRaw(wire.substr(0, wire.size() - 8));  // headers and part of the body
    std::this_thread::sleep_for(150ms);                 // let the thread start on the body
    auto stop = std::async(std::launch::async, [&] { m_transport.StopListening(); });
    if (stop.wait_for(10s) != std::future_status::ready) {
      ADD_FAILURE() << "StopListening still blocked after 10 s";
      m_broker.SendRaw(wire.substr(wire.size() - 8));
      stop.get();
      return;
    }
    m_broker.SendRaw(wire.substr(wire.size() - 8));
    m_transport.ReceiveFrame(2000);
    ASSERT_EQ(before + 1, m_frames.Values().size());
    const bool binary = wire.find("content-length") != std::string::npos;
    EXPECT_EQ(binary ? wire : Handed(wire), m_frames.Values().back());
    EXPECT_EQ(std::this_thread::get_id(), m_frames.Threads().back());
  }
}

// A broker that stops in the middle of a frame: the receive thread gives up after the
// read-stall limit and closes the connection, so the next operation fails at once.
TEST_F(TransportTest, BodyStalledMidFrameEndsListeningAndClosesTheConnection) {
  EXPECT_EQ(30000, m_transport.GetReadStallTimeout());
  m_transport.SetReadStallTimeout(300);
  ConnectAndAnswer();
  m_transport.StartListening();
  const auto wire = FakeStompBroker::Message("/queue/a", "stalls here");
  m_broker.SendRaw(wire.substr(0, wire.size() - 6));
  const auto deadline = Clock::now() + 10s;
  while (m_transport.Connected() && Clock::now() < deadline) std::this_thread::sleep_for(5ms);
  EXPECT_FALSE(m_transport.Connected());
  EXPECT_TRUE(m_broker.WaitForPeerClose());
  EXPECT_EQ(1u, m_frames.Values().size());
  EXPECT_EQ("The connection to the broker is closed.",
            ErrorOf([&] { m_transport.Send("SEND\ndestination:/queue/a\n\nx\0\n"s); }));
  m_transport.Disconnect();
}

// A frame handler that closes and frees the transport whose thread read the frame (what
// closing a messaging component from its own message event does). On the receive thread
// this freed the thread under its own pass; on the main thread it deadlocked.
class CloseFromHandlerTest : public ::testing::TestWithParam<bool> {};

TEST_P(CloseFromHandlerTest, HandlerMayDisconnectAndDestroyItsTransport) {
  FakeStompBroker broker;
  FrameLog frames;
  auto transport = std::make_unique<TQXCommAdapterIndy>();
  transport->SetHost("127.0.0.1");
  transport->SetPort(broker.Port());
  transport->SetDispatchInThread(true);
  transport->SetOnConnected([&](void*) { transport->Send(kConnectFrame); });
  std::atomic<bool> closed = false;
  transport->SetOnFrame([&](IStompCommAdapter*, const std::string& text) {
    frames.Add(text);
    if (frames.Values().size() < 2) return;
    transport->Disconnect();
    transport.reset();
    closed = true;
  });
  transport->Connect();
  transport->SetDispatchInThread(GetParam());
  transport->StartListening();
  broker.SendRaw(FakeStompBroker::Message("/queue/a", "close now") +
                 FakeStompBroker::Message("/queue/a", "never handed over"));
  ASSERT_TRUE(frames.WaitPumping(2));  // main-thread dispatch needs the pump
  EXPECT_TRUE(broker.WaitForPeerClose());
  const auto deadline = Clock::now() + 5s;
  while (!closed && Clock::now() < deadline) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(closed);
  EXPECT_FALSE(frames.WaitPumping(3, 200ms));
}

INSTANTIATE_TEST_SUITE_P(Dispatch, CloseFromHandlerTest, ::testing::Values(true, false),
                         [](const auto& param) { return param.param ? "InThread" : "OnMainThread"; });

}  // namespace
}  // namespace velquon::transport
