/*
 * Drives the TCP client against a loopback listener whose accepted socket the test reads and
 * writes directly. The fixture sets an OnConnected counter, connects the client and accepts the
 * server side, so each fixture test starts with one live connection. The tests cover line reads
 * split at a terminator under a length limit, exact byte reads, read and write time-outs, buffered
 * data versus newly arrived bytes, peer close and Disconnect, and connection errors.
 */
#include "platform/TcpClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/Exception.h"
#include "support/net/LoopbackListener.h"

namespace velquon::platform {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using Clock = std::chrono::steady_clock;

// Listens on 127.0.0.1, ephemeral port; the test drives the accepted socket directly.
class LoopbackServer {
 public:
  ~LoopbackServer() { ClosePeer(); }
  std::uint16_t Port() const { return m_listener.Port(); }

  void Accept() { m_peer = m_listener.Accept(); }
  // Loops because send may take only part of the bytes. A failed send fails the test instead of
  // looping forever.
  void Send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(m_peer, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      ASSERT_GT(n, 0);
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  // Reads exactly n bytes, or fewer when the client closes.
  std::string Receive(std::size_t n) {
    std::string out;
    char chunk[4096];
    while (out.size() < n) {
      // Never asks for more than is still missing, so bytes meant for a later Receive stay in the
      // socket.
      const ssize_t got = ::recv(m_peer, chunk, std::min(sizeof chunk, n - out.size()), 0);
      if (got <= 0) break;
      out.append(chunk, static_cast<std::size_t>(got));
    }
    return out;
  }
  // Resetting to -1 keeps a second call, including the destructor's, from closing the descriptor
  // again.
  void ClosePeer() {
    if (m_peer >= 0) ::close(m_peer);
    m_peer = -1;
  }

 private:
  test::TLoopbackListener m_listener;
  int m_peer = -1;
};

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

class TcpClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    client.SetHost("127.0.0.1");
    client.SetPort(server.Port());
    // Set before Connect so the first connection is counted; tests expect exactly 1 after SetUp.
    client.SetOnConnected([this] { ++connectedCalls; });
    client.Connect();
    server.Accept();
  }

  // Buffers whatever the peer has sent so far (loopback delivers at once, but not
  // necessarily within a single poll).
  void AwaitData() { ASSERT_TRUE(client.CheckForDataOnSource(3000)); }

  LoopbackServer server;
  TcpClient client;
  int connectedCalls = 0;
};

TEST_F(TcpClientTest, ConnectCallsOnConnectedAndReportsConnected) {
  EXPECT_EQ(1, connectedCalls);
  EXPECT_TRUE(client.Connected());
  EXPECT_EQ("127.0.0.1", client.GetHost());
  EXPECT_EQ(server.Port(), client.GetPort());
}

TEST_F(TcpClientTest, ReadLnSplitsAtTheTerminatorAndKeepsTheRest) {
  // One send carries three frames with different terminators, a NUL among them, plus a tail with
  // no terminator. The s suffix keeps the embedded NUL in the string.
  server.Send("CONNECTED\nversion:1.0\n\nbody\0\nMESSAGE\n\nrest"s);
  EXPECT_EQ("CONNECTED\nversion:1.0", client.ReadLn("\n\n", 2000));
  // The length of 1 makes the terminator the NUL byte itself, not an empty string.
  EXPECT_EQ(std::string("body", 4), client.ReadLn(std::string_view("\0", 1), 2000));
  EXPECT_EQ("\nMESSAGE", client.ReadLn("\n\n", 2000));
  EXPECT_FALSE(client.ReadLnTimedOut());
  // A timed-out ReadLn returns an empty string and sets ReadLnTimedOut. The unterminated 'rest'
  // stays buffered and joins the next send.
  EXPECT_EQ("", client.ReadLn("\n\n", 100));
  EXPECT_TRUE(client.ReadLnTimedOut());
  EXPECT_EQ(4u, client.InputBufferSize());  // "rest" waits for its terminator
  server.Send("ful\n\n");
  EXPECT_EQ("restful", client.ReadLn("\n\n", 2000));
  EXPECT_FALSE(client.ReadLnTimedOut());
  EXPECT_TRUE(client.InputBufferIsEmpty());
}

// A terminator split over two segments must still be found where it starts.
TEST_F(TcpClientTest, ReadLnFindsATerminatorSplitAcrossSegments) {
  server.Send("abc\n");
  // The first newline is already buffered with no match. The next search must start at or before
  // it, or the terminator spanning both sends would be missed.
  EXPECT_EQ("", client.ReadLn("\n\n", 100));
  server.Send("\nrest\n\n");
  EXPECT_EQ("abc", client.ReadLn("\n\n", 2000));
  EXPECT_EQ("rest", client.ReadLn("\n\n", 2000));
}

TEST_F(TcpClientTest, ReadLnRefusesLinesLongerThanTheLimit) {
  struct Case {
    std::size_t length;
    bool refused;
  };
  // A line of exactly kMaxLineLength is accepted and one byte more is refused, so the limit is
  // inclusive. Each case uses its own client and peer, so the refused line leaves no state behind.
  for (const Case c :
       {Case{TcpClient::kMaxLineLength, false}, Case{TcpClient::kMaxLineLength + 1, true}}) {
    SCOPED_TRACE(c.length);
    TcpClient fresh;
    LoopbackServer peer;
    fresh.SetHost("127.0.0.1");
    fresh.SetPort(peer.Port());
    fresh.Connect();
    peer.Accept();
    peer.Send(std::string(c.length, 'x') + "\n\n");
    if (c.refused) {
      EXPECT_THROW(fresh.ReadLn("\n\n", 3000), EReadLnMaxLineLengthExceeded);
    } else {
      EXPECT_EQ(c.length, fresh.ReadLn("\n\n", 3000).size());
    }
  }
}

TEST_F(TcpClientTest, ReadLnRefusesAnEndlessLineWithoutWaitingForMore) {
  // No terminator ever comes, so the read must throw once the buffered bytes pass the limit
  // instead of waiting for more.
  server.Send(std::string(20000, 'y'));
  EXPECT_THROW(client.ReadLn("\n\n"), EReadLnMaxLineLengthExceeded);
}

TEST_F(TcpClientTest, ReadBytesReadsExactlyNIncludingNul) {
  const std::string payload("ab\0cd\0\n", 7);
  server.Send(payload + "next");
  EXPECT_EQ(payload, client.ReadBytes(7));
  EXPECT_EQ("next", client.ReadBytes(4));
  EXPECT_EQ("", client.ReadBytes(0));
}

// Only 3 of the 5 bytes arrive. The throw must come close to 300 ms, and the 3 bytes stay buffered
// so the next ReadBytes completes with them.
TEST_F(TcpClientTest, ReadBytesTimesOutAndKeepsWhatArrived) {
  client.SetReadTimeout(300);
  server.Send("abc");
  const auto start = Clock::now();
  EXPECT_THROW(client.ReadBytes(5), EReadTimeout);
  const double elapsed = SecondsSince(start);
  EXPECT_GE(elapsed, 0.25);
  EXPECT_LT(elapsed, 3.0);
  EXPECT_EQ(3u, client.InputBufferSize());
  server.Send("de");
  EXPECT_EQ("abcde", client.ReadBytes(5));
}

TEST_F(TcpClientTest, PerCallReadLnTimeOutOverridesTheDefault) {
  // With no default limit, only the per-call time-out ends the wait. The elapsed time must be at
  // least 80% of that time-out and at most 2 s over it.
  client.SetReadTimeout(0);  // no limit by default
  for (int timeoutMs : {200, 1000}) {
    SCOPED_TRACE(timeoutMs);
    const auto start = Clock::now();
    EXPECT_EQ("", client.ReadLn("\n", timeoutMs));
    EXPECT_TRUE(client.ReadLnTimedOut());
    const double elapsed = SecondsSince(start);
    EXPECT_GE(elapsed, timeoutMs / 1000.0 * 0.8);
    EXPECT_LT(elapsed, timeoutMs / 1000.0 + 2.0);
  }
}

// CheckForDataOnSource is true only for bytes newly read from the socket; data already buffered
// does not make it true again.
TEST_F(TcpClientTest, CheckForDataOnSourceCountsOnlyNewBytes) {
  EXPECT_FALSE(client.CheckForDataOnSource(50));
  server.Send("abc");
  AwaitData();
  EXPECT_FALSE(client.InputBufferIsEmpty());
  EXPECT_FALSE(client.CheckForDataOnSource(50)) << "buffered bytes counted as new";
  EXPECT_EQ(3u, client.InputBufferSize());
  server.Send("d");
  AwaitData();
  EXPECT_EQ("abcd", client.ReadBytes(4));
}

// After the peer closes, buffered input is still readable and CheckForDisconnect stays quiet. Only
// once 'tail' is drained does it raise EConnClosedGracefully, and later reads raise the same.
TEST_F(TcpClientTest, PeerCloseIsDetectedOnlyAfterTheInputIsRead) {
  server.Send("tail");
  server.ClosePeer();
  AwaitData();
  client.CheckForDataOnSource(100);  // sees the end of the stream
  EXPECT_NO_THROW(client.CheckForDisconnect());
  EXPECT_EQ("tail", client.ReadBytes(4));
  EXPECT_THROW(client.CheckForDisconnect(), EConnClosedGracefully);
  EXPECT_FALSE(client.Connected());
  EXPECT_THROW(client.ReadLn("\n", 1000), EConnClosedGracefully);
  EXPECT_THROW(client.ReadBytes(1), EConnClosedGracefully);
}

TEST_F(TcpClientTest, ConnectedTurnsFalseWhenThePeerClosesEvenWithoutARead) {
  server.ClosePeer();
  const auto deadline = Clock::now() + 3s;
  while (client.Connected() && Clock::now() < deadline) std::this_thread::sleep_for(5ms);
  EXPECT_FALSE(client.Connected());
}

TEST_F(TcpClientTest, PeerCloseEndsABlockedRead) {
  std::thread closer([this] {
    std::this_thread::sleep_for(100ms);
    server.ClosePeer();
  });
  // A per-call time-out of 0 sets no deadline, so only the peer's close can end this read.
  EXPECT_THROW(client.ReadLn("\n", 0), EConnClosedGracefully);
  closer.join();
}

// Disconnect from another thread must wake the blocked reader and empty its buffer. It must also
// close the socket, which the peer sees as end of stream, so Receive returns empty.
TEST_F(TcpClientTest, DisconnectFromAnotherThreadWakesABlockedReader) {
  std::atomic<bool> disconnecting{false};
  std::thread other([&] {
    std::this_thread::sleep_for(100ms);
    disconnecting = true;
    client.Disconnect();
  });
  const auto start = Clock::now();
  EXPECT_THROW(client.ReadLn("\n", 0), EConnClosedGracefully);
  EXPECT_TRUE(disconnecting.load());
  EXPECT_LT(SecondsSince(start), 3.0);
  other.join();
  EXPECT_FALSE(client.Connected());
  EXPECT_TRUE(client.InputBufferIsEmpty());
  EXPECT_EQ("", server.Receive(1)) << "the peer did not see the close";
}

TEST_F(TcpClientTest, WritesAreEightBitCleanIncludingNul) {
  std::string all;
  // All 256 byte values, NUL included, are sent in both directions; an empty Write must be
  // accepted.
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  client.Write(all);
  EXPECT_EQ(all, server.Receive(all.size()));
  client.Write("");
  server.Send(all);
  EXPECT_EQ(all, client.ReadBytes(all.size()));
}

// The loop keeps writing because the first writes can still succeed before the closed peer's reset
// arrives. The failure must come as ESocketError and not as a signal that ends the process.
TEST_F(TcpClientTest, WritingToAClosedPeerRaisesInsteadOfKillingTheProcess) {
  server.ClosePeer();
  const std::string chunk(65536, 'z');
  EXPECT_THROW(
      {
        for (int i = 0; i < 1000; ++i) {
          client.Write(chunk);
          std::this_thread::sleep_for(1ms);
        }
      },
      ESocketError);
}

// A second Disconnect does no harm. Connect on the same object then opens a new connection and
// calls OnConnected again.
TEST_F(TcpClientTest, DisconnectIsIdempotentAndAllowsReconnecting) {
  client.Disconnect();
  client.Disconnect();
  EXPECT_FALSE(client.Connected());
  EXPECT_THROW(client.Write("x"), ESocketError);
  EXPECT_THROW(client.CheckForDisconnect(), EConnClosedGracefully);
  client.Connect();
  server.Accept();
  EXPECT_TRUE(client.Connected());
  EXPECT_EQ(2, connectedCalls);
  server.Send("again\n");
  EXPECT_EQ("again", client.ReadLn("\n", 2000));
}

// "localhost" may resolve to ::1 first, where nobody listens: the next address must be tried.
TEST(TcpClientConnectTest, ResolvesTheHostNameAndTriesEachAddress) {
  LoopbackServer server;
  TcpClient client;
  client.SetHost("localhost");
  client.SetPort(server.Port());
  client.Connect();
  server.Accept();
  server.Send("hello\n");
  EXPECT_EQ("hello", client.ReadLn("\n", 2000));
}

// A peer that stops reading: the write gives up after the limit instead of blocking forever,
// and closes the connection, since part of the data may already have gone out.
TEST(TcpClientWriteTest, PeerTakingNoDataFailsTheWriteAfterTheWriteTimeOut) {
  LoopbackServer server;
  TcpClient client;
  client.SetHost("127.0.0.1");
  client.SetPort(server.Port());
  EXPECT_EQ(0, client.GetWriteTimeout());
  client.SetWriteTimeout(300);
  client.Connect();
  server.Accept();
  client.Write("small writes pass");
  EXPECT_EQ("small writes pass", server.Receive(17));
  try {
    // Once the peer stops reading, 64 MiB is far more than the socket buffers hold, so the write
    // stalls until the 300 ms limit.
    client.Write(std::string(64 << 20, 'x'));  // far more than the socket buffers hold
    ADD_FAILURE() << "the write did not time out";
  } catch (const ESocketError& error) {
    EXPECT_STREQ("Write timed out: the peer took no data for 300 ms", error.what());
  }
  EXPECT_FALSE(client.Connected());
  EXPECT_THROW(client.Write("more"), ESocketError);
}

TEST(TcpClientConnectTest, MissingHostOrPortAndRefusedConnections) {
  TcpClient client;
  try {
    client.Connect();
    ADD_FAILURE() << "connected without a host";
  } catch (const Exception& error) {
    EXPECT_STREQ("Host is missing", error.what());
  }
  client.SetHost("127.0.0.1");
  try {
    client.Connect();
    ADD_FAILURE() << "connected without a port";
  } catch (const Exception& error) {
    EXPECT_STREQ("Port is missing", error.what());
  }
  // The port comes from a listener that has just closed, so connecting there is most likely
  // refused.
  std::uint16_t unused;
  {
    LoopbackServer closed;
    unused = closed.Port();
  }
  client.SetPort(unused);
  client.SetConnectTimeout(2000);
  EXPECT_THROW(client.Connect(), ESocketError);
  EXPECT_FALSE(client.Connected());
  // After a failed Connect, reads raise ESocketError rather than EConnClosedGracefully.
  EXPECT_THROW(client.ReadBytes(1), ESocketError);
}

}  // namespace
}  // namespace velquon::platform
