#pragma once

// TQXCommAdapterIndy, TQXReadThread, TxbTCPClient: the xmlBlaster transport over TCP and its
// receive thread.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/TcpClient.h"
#include "platform/WorkerThread.h"
#include "xmlblaster/QXxbCommAdapter.h"

namespace velquon::xb {

// The TCP client of the transport; host and port, no behaviour of its own. Thread-safety:
// that of TcpClient (one reader, one writer).
class TxbTCPClient : public platform::TcpClient {};

class TQXCommAdapterIndy;

// Cuts messages out of the stream by their length field and hands each body to the
// transport's message handler. Created suspended; once stopped or ended it cannot run again.
// Thread-safety: Start/Stop/TerminateAndWaitFor from the transport's thread only.
class TQXReadThread : public platform::WorkerThread {
 public:
  explicit TQXReadThread(TQXCommAdapterIndy& transport);
  ~TQXReadThread() override;

 protected:
  // One pass: wait up to 50 ms for data, read one message, dispatch its body, then raise
  // when the peer has closed.
  void Run() override;
  // The error that ends the thread loses the connection; tells the transport why.
  bool HandleRunException(const std::exception& error) override;

 private:
  // Reads `size` bytes; gives up only when no byte arrives for the stall time-out.
  std::string ReadBody(std::size_t size);

  TQXCommAdapterIndy& m_transport;
  std::string m_body;  // the last message body read
};

// The xmlBlaster transport over one TCP connection with one receive thread and, while
// connected, a watchdog thread that ends writes the server does not take.
// Thread-safety: see TQXCommAdapter; Send may also be called from the message handler on
// the receive thread (writes are serialised).
class TQXCommAdapterIndy : public TQXCommAdapter {
 public:
  // No byte for this long in the middle of a message loses the connection (the stream cannot
  // be resynchronised). A slow but steady transfer may take as long as it needs.
  static constexpr int kReadTimeoutMs = 5000;
  // A write the server takes no byte of for this long loses the connection.
  static constexpr int kWriteTimeoutMs = 10000;
  static constexpr int kConnectTimeoutMs = 10000;
  // Largest message accepted, length field included: 100 MiB. A larger length field loses
  // the connection instead of buffering whatever arrives.
  static constexpr std::int64_t kMaxMessageBytes = 100 * 1024 * 1024;
  static constexpr int kPollMs = 50;
  static constexpr int kDisconnectPauseMs = 200;

  TQXCommAdapterIndy();
  ~TQXCommAdapterIndy() override;

  void SetPort(int port) override;
  int GetPort() const override { return m_port; }
  void SetHost(const std::string& host) override;
  std::string GetHost() const override { return m_host; }
  void Connect() override;
  void Disconnect() override;
  bool IsConnected() const override { return m_client.Connected(); }
  void StartReading() override;
  void StopReading() override;
  void Send(const std::string& message) override;
  std::string Name() const override { return "TQXCommAdapterIndy"; }
  std::shared_ptr<TQXCommAdapter> Create() const override;

  // True while the receive thread runs: started, not stopped and not ended on an error.
  bool Reading() const;
  // Why the connection was lost; empty while it is not (or was closed locally).
  std::string LostReason() const;

  // The time-outs, for tests; set before Connect.
  void SetReadTimeoutMs(int milliseconds);
  void SetWriteTimeoutMs(int milliseconds) { m_writeTimeoutMs = milliseconds; }

 private:
  friend class TQXReadThread;

  void CheckNotConnected() const;
  void ReleaseThread();
  // Records the first reason, then tells the closed handler (once per connection).
  void ConnectionLost(const std::string& reason);
  void StartWatchdog();
  void StopWatchdog();
  void Watch();

  std::string m_host;
  int m_port = 0;
  int m_writeTimeoutMs = kWriteTimeoutMs;
  std::mutex m_sendMutex;
  TxbTCPClient m_client;

  mutable std::mutex m_lostMutex;
  std::string m_lostReason;
  bool m_lost = false;

  // Write watchdog: m_writeSinceMs is the tick at which the running write began, 0 when none.
  std::atomic<std::int64_t> m_writeSinceMs{0};
  std::atomic<bool> m_writeTimedOut{false};
  std::mutex m_watchMutex;
  std::condition_variable m_watchWake;
  bool m_watchStop = false;
  std::thread m_watchdog;

  // Declared after the client: it reads from the client and dies first.
  std::unique_ptr<TQXReadThread> m_thread;
};

}  // namespace velquon::xb
