#pragma once

// A scriptable STOMP broker for tests, on 127.0.0.1 with an ephemeral port.
//
//   velquon::fakes::FakeStompBroker broker;           // listening once constructed
//   broker.On("SUBSCRIBE", {FakeStompBroker::Send(FakeStompBroker::Message("/queue/a", "hi"))});
//   client.SetPort(broker.Port());
//   ...
//   ASSERT_TRUE(broker.WaitForFrames(3));            // CONNECT, SUBSCRIBE, SEND, ...
//   EXPECT_EQ("SEND\ndestination:/queue/a\n\nhello\0"s, broker.Frames()[2].raw);
//
// It records every byte it receives and cuts the stream into frames with its own reader
// (content-length aware, filler LFs between frames skipped), independent of the code under
// test. After each received frame it runs the actions scripted for that frame's command
// (exact case); by default CONNECT is answered with CONNECTED carrying session "fake-session",
// a DISCONNECT that asks for a receipt with that RECEIPT (as ActiveMQ does), and every other
// command with silence. Actions can send bytes in one write, send them in
// several writes with pauses (one frame split over segments), pause, or close the connection
// (also mid-frame: send the first half, then close). Several frames in one write model two
// frames in one TCP segment.
//
// One client connection at a time: a new connection replaces the previous one. The broker's
// own service thread accepts, reads and runs the script; every public operation may be
// called from any thread. The destructor closes everything and joins the thread.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace velquon::fakes {

class FakeStompBroker {
 public:
  using Clock = std::chrono::steady_clock;
  using Headers = std::vector<std::pair<std::string, std::string>>;

  // One frame as received from the client.
  struct ReceivedFrame {
    std::string command;
    Headers headers;  // in wire order, as written
    std::string body;
    std::string raw;  // exact bytes from the command to the NUL, inclusive
    Clock::time_point at;
    // Value of the first header with exactly this name; empty when absent.
    std::string Header(std::string_view name) const;
  };

  // One scripted step; build with the static functions below.
  struct Action {
    std::function<void(FakeStompBroker&)> run;
  };

  FakeStompBroker();
  ~FakeStompBroker();
  FakeStompBroker(const FakeStompBroker&) = delete;
  FakeStompBroker& operator=(const FakeStompBroker&) = delete;

  std::uint16_t Port() const { return m_port; }

  // Script. Replaces what was scripted for that command; an empty list means silence.
  void On(std::string command, std::vector<Action> actions);
  // Actions run when a client connection is accepted (none by default).
  void OnAccept(std::vector<Action> actions);

  static Action Send(std::string bytes);  // one write
  // RECEIPT for the frame just received when it carries a "receipt" header, else nothing.
  static Action ReceiptIfAsked();
  // One write per piece with a pause between them; TCP_NODELAY keeps pieces apart.
  static Action SendPieces(std::vector<std::string> pieces,
                           std::chrono::milliseconds gap = std::chrono::milliseconds(30));
  static Action Pause(std::chrono::milliseconds duration);
  // Half-close: the broker stops sending but still reads.
  static Action Close();
  // Full close, as ActiveMQ does when it drops a client or stops: the socket is closed both
  // ways, so the client reads what was sent, then the end, and its later writes are reset.
  static Action CloseFully();

  // Wire texts of broker frames, each ending with NUL and LF.
  static std::string Connected(std::string_view session = {});
  static std::string Error(std::string_view message, std::string_view body = {});
  // With `contentLength` the body may hold NULs; without it, it ends at its first NUL.
  static std::string Message(std::string_view destination, std::string_view body,
                             bool contentLength = false, const Headers& extra = {});
  static std::string Receipt(std::string_view receiptId);

  // Control from the test.
  void SendRaw(std::string_view bytes);  // written to the current connection at once
  void CloseConnection();                // the client sees the close (half-close, see Close)
  void CloseConnectionFully();           // see CloseFully; returns once the socket is closed
  // A broker that stops reading: the client's writes fill the socket buffers and then block.
  void StopReading();
  void ResumeReading();
  bool WaitForFrames(std::size_t count,
                     std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));
  bool WaitForConnections(int count,
                          std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));
  // Waits until the client has closed the current connection.
  bool WaitForPeerClose(std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));

  std::vector<ReceivedFrame> Frames() const;
  std::string ReceivedBytes() const;  // all connections, in order
  int ConnectionCount() const;
  std::optional<Clock::time_point> PeerClosedAt() const;

 private:
  void Serve();
  void Accept();
  void ReadClient();
  void CutFrames();
  void RunActions(const std::vector<Action>& actions);
  void WriteAll(std::string_view bytes);
  void ShutdownClient();
  void CloseClientFully();
  void CloseClientLocked();
  void Wake();

  int m_listenFd = -1;
  int m_wakeFds[2] = {-1, -1};
  std::uint16_t m_port = 0;
  std::thread m_thread;

  mutable std::mutex m_mutex;  // guards everything below
  std::condition_variable m_changed;
  bool m_stopping = false;
  bool m_closeFullyRequested = false;  // served on the service thread, which polls the socket
  bool m_readingStopped = false;
  int m_clientFd = -1;
  int m_connections = 0;
  std::string m_pending;  // received bytes not yet cut into frames
  std::string m_received;
  std::vector<ReceivedFrame> m_frames;
  std::optional<Clock::time_point> m_peerClosedAt;
  std::map<std::string, std::vector<Action>> m_script;
  std::vector<Action> m_onAccept;
  std::mutex m_writeMutex;  // one writer at a time on the client socket
};

}  // namespace velquon::fakes
