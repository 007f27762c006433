#pragma once

// TQXCommAdapterIndy, TQXStompReadThread, TIdStompClient: the STOMP transport over TCP and its
// receive thread.

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/TcpClient.h"
#include "transport/QXCommAdapter.h"
#include "transport/QXThread.h"

namespace velquon::transport {

class TQXAdapterRegistry;
class TQXCommAdapterIndy;

// The transport's TCP client; nothing added to the platform's.
class TIdStompClient : public platform::TcpClient {};

// Receive thread of a TQXCommAdapterIndy: each pass waits up to 50 ms for bytes and reads
// and hands over at most one frame. Owned and joined by its transport.
// Thread-safety: control calls (Start, Stop, StopAndWaitForPass, TerminateAndWaitFor) from
// the transport's thread; Run on the worker.
class TQXStompReadThread final : public TQXThread {
 public:
  explicit TQXStompReadThread(TQXCommAdapterIndy& transport);
  ~TQXStompReadThread() override;

  // Stop(), then wait until a pass in progress has ended, so that the caller may read the
  // connection itself afterwards. Does not wait when called from a frame handler of this
  // transport (that pass cannot end before the handler returns).
  void StopAndWaitForPass();

 protected:
  void Run() override;
  bool HandleRunException(const std::exception& error) override;

 private:
  bool BeginPass();
  void EndPass();

  TQXCommAdapterIndy& m_transport;
  std::string FrameBuffer;  // text of the frame being read; worker thread only

  std::mutex m_passMutex;
  std::condition_variable m_passEnded;
  bool m_inPass = false;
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

  explicit TQXCommAdapterIndy(void* owner = nullptr);
  // Ends the receive thread and closes the connection if the owner has not disconnected.
  ~TQXCommAdapterIndy() override;

  // Host and port: Exception "Transport layer is already connected" while connected.
  // The port keeps its low 16 bits.
  void SetPort(int port) override;
  int GetPort() const override;
  void SetHost(std::string host) override;
  std::string GetHost() const override;

  // Connects (OnConnected runs on this thread once TCP is up), then reads the answer with a
  // 1000 ms read time-out and hands it to OnFrame here; the receive thread is created paused.
  // Platform errors and errors of OnFrame propagate; the connection then stays open.
  void Connect() override;
  void StartListening() override;
  void StopListening() override;
  // Ends the receive thread, waits 200 ms, then closes the connection (the peer sees it).
  void Disconnect() override;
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
  // thread: it may leave a partial header block buffered for its next pass, and gives up a
  // partial body only when terminate is requested. False when no frame was read.
  bool ReadFrame(std::string& frame, int waitMs, const TQXThread* reader);
  bool ReadExactly(std::string& frame, std::size_t count, int waitMs, const TQXThread* reader);
  bool ReadUpToNul(std::string& frame, int waitMs, const TQXThread* reader);
  bool HasUnreadInput() const;
  void DispatchFrame(const std::string& frameText);
  void EndReadThread();

  std::unique_ptr<TIdStompClient> m_tcpClient;
  std::unique_ptr<TQXStompReadThread> m_readThread;
  // A byte taken while discarding the LF after a NUL that turned out to start the next frame.
  std::string m_pushback;
};

// Adds TQXCommAdapterIndy to `registry`. The process-wide registry calls it on first use, so
// the TCP transport is registered (and the default) whatever the linker keeps.
void RegisterCommAdapterIndy(TQXAdapterRegistry& registry);

}  // namespace velquon::transport
