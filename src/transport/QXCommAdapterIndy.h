#pragma once

// TQXCommAdapterIndy, TQXStompReadThread, TIdStompClient: the STOMP transport over TCP and its
// receive thread.

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/Exception.h"
#include "platform/TcpClient.h"
#include "transport/QXCommAdapter.h"
#include "transport/QXThread.h"

namespace velquon::transport {

class TQXAdapterRegistry;
class TQXCommAdapterIndy;

// The transport's TCP client; nothing added to the platform's.
class TIdStompClient : public platform::TcpClient {};

// Receive thread of a TQXCommAdapterIndy: each pass waits up to 50 ms for bytes and reads
// and hands over at most one frame. Owned and joined by its transport; when the transport is
// closed from one of its own frame handlers, it lets go of the thread instead (Abandon), and
// the thread frees itself once that hand-over has unwound.
// Thread-safety: control calls (Start, Stop, StopAndWaitForPass, TerminateAndWaitFor, Abandon)
// from the transport's thread or from a frame handler; Run on the worker.
class TQXStompReadThread final : public TQXThread {
 public:
  explicit TQXStompReadThread(TQXCommAdapterIndy& transport);
  ~TQXStompReadThread() override;

  // Stop(), then wait until a pass in progress has ended, so that the caller may read the
  // connection itself afterwards. Does not wait when called from a frame handler of this
  // transport (that pass cannot end before the handler returns).
  void StopAndWaitForPass();
  // True while a frame read by this thread is being handed over (on either thread).
  bool Dispatching() const { return m_dispatching.load(); }
  // The transport lets go: the thread touches it no more, ends and frees itself.
  void Abandon();

 protected:
  void Run() override;
  bool HandleRunException(const std::exception& error) override;

 private:
  bool BeginPass();
  void EndPass();

  std::atomic<TQXCommAdapterIndy*> m_transport;  // null once abandoned
  std::atomic<bool> m_dispatching{false};
  std::string FrameBuffer;  // text of the frame being read; worker thread only

  std::mutex m_passMutex;
  std::condition_variable m_passEnded;
  bool m_inPass = false;
};

// A frame body without content-length passed kMaxTextBodyLength. The stream can no longer be
// cut into frames, so the caller should close the connection.
class EQXFrameTooLarge : public platform::Exception {
 public:
  using Exception::Exception;
};

// STOMP transport over TCP with a receive thread. Registered as "TQXCommAdapterIndy".
// Frame texts handed to OnFrame: the trimmed header block, LF, LF, then either the body
// without end marker (no content-length) or the content-length body followed by NUL, LF.
// Threading: see TQXCommAdapter. Send may run while the receive thread reads. The receive
// thread and the synchronous reads (ReceiveFrame, Receive, DataAvailable) never read at the
// same time: call those only while not listening (StopListening waits for the pass to end).
class TQXCommAdapterIndy : public TQXCommAdapter {
 public:
  static constexpr std::string_view kClassName = "TQXCommAdapterIndy";
  // ActiveMQ sends text replies without content-length, so their bodies are read up to the NUL:
  // 5,000 queue names make about 150 KiB, far above the line limit of a header block.
  static constexpr std::size_t kMaxTextBodyLength = 16u * 1024u * 1024u;

  // Limits of the blocking socket operations, so that no peer can hold the caller forever.
  static constexpr int kConnectTimeoutMs = 10000;  // TCP handshake
  static constexpr int kWriteTimeoutMs = 10000;    // peer taking no data during a Send
  static constexpr int kReadStallMs = 30000;  // receive thread: no byte inside a frame body

  explicit TQXCommAdapterIndy(void* owner = nullptr);
  // Ends the receive thread and closes the connection if the owner has not disconnected.
  // May run inside one of this transport's own frame handlers.
  ~TQXCommAdapterIndy() override;

  // The limits above, in milliseconds; 0 or less waits without limit.
  void SetConnectTimeout(int milliseconds);
  int GetConnectTimeout() const;
  void SetWriteTimeout(int milliseconds);
  int GetWriteTimeout() const;
  // When it strikes, the receive thread ends with ESocketError and the connection is closed.
  // Set before StartListening.
  void SetReadStallTimeout(int milliseconds);
  int GetReadStallTimeout() const;

  // Host and port: Exception "Transport layer is already connected" while connected.
  // The port keeps its low 16 bits.
  void SetPort(int port) override;
  int GetPort() const override;
  void SetHost(std::string host) override;
  std::string GetHost() const override;

  // Connects (OnConnected runs on this thread once TCP is up), then reads the answer with a
  // 1000 ms read time-out and hands it to OnFrame here; the receive thread is created paused.
  // Platform errors and errors of OnFrame propagate; the connection then stays open. A peer
  // that does not complete the handshake fails after the connect time-out.
  void Connect() override;
  void StartListening() override;
  // Pauses the receive thread. A frame that is only partly here is left buffered for the next
  // read, so this returns within one pass even while a peer stalls mid-frame. On the main
  // thread it runs queued main-thread work while it waits.
  void StopListening() override;
  // Ends the receive thread, waits 200 ms, then closes the connection (the peer sees it).
  // Called from one of this transport's frame handlers, it does not wait for the thread (whose
  // hand-over is still running): the thread ends and frees itself afterwards.
  void Disconnect() override;
  // Exception-free only while the connection is open: ESocketError "The connection to the
  // broker is closed." once the peer has closed it (nothing is written), and the write
  // time-out's ESocketError (the connection is then closed) when the peer takes no data.
  void Send(std::string_view frameText) override;
  bool Connected() const override;
  // True only when new bytes arrive within 50 ms.
  bool DataAvailable() override;
  std::string GetName() const override { return std::string(kClassName); }
  void ReceiveFrame(int timeoutMs) override;
  // Reads one frame (1000 ms read time-out) when unread input is buffered or arrives within
  // 50 ms; otherwise returns.
  void Receive() override;

 private:
  friend class TQXStompReadThread;

  // Reads one frame into `frame`. `waitMs` bounds each wait for input (<= 0: no limit; the
  // header read then uses the client's read time-out). `reader`, when given, is the receive
  // thread: it leaves a partial header block buffered for its next pass, and gives up a
  // partial body when stopped or terminated (the frame stays buffered, GiveUpFrame). False
  // when no frame was read.
  bool ReadFrame(std::string& frame, int waitMs, const TQXThread* reader);
  bool ReadExactly(std::string& frame, std::size_t count, int waitMs, const TQXThread* reader);
  bool ReadUpToNul(std::string& frame, int waitMs, const TQXThread* reader);
  bool GiveUpFrame(std::string& frame);
  [[noreturn]] void FailStalledRead();
  bool HasUnreadInput() const;
  void DispatchFrame(const std::string& frameText);
  void EndReadThread();

  std::unique_ptr<TIdStompClient> m_tcpClient;
  int m_readStallMs = kReadStallMs;
  std::unique_ptr<TQXStompReadThread> m_readThread;
  // A byte taken while discarding the LF after a NUL that turned out to start the next frame.
  std::string m_pushback;
};

// Adds TQXCommAdapterIndy to `registry`. The process-wide registry calls it on first use, so
// the TCP transport is registered (and the default) whatever the linker keeps.
void RegisterCommAdapterIndy(TQXAdapterRegistry& registry);

}  // namespace velquon::transport
