#pragma once

// TQXCommAdapterIndy, TQXReadThread, TxbTCPClient: the xmlBlaster transport over TCP and its
// receive thread.

#include <memory>
#include <mutex>
#include <string>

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

 private:
  TQXCommAdapterIndy& m_transport;
  std::string m_body;  // the last message body read
};

// The xmlBlaster transport over one TCP connection with one receive thread.
// Thread-safety: see TQXCommAdapter; Send may also be called from the message handler on
// the receive thread (writes are serialised).
class TQXCommAdapterIndy : public TQXCommAdapter {
 public:
  // A mid-message stall longer than this ends the receive thread (the stream cannot be
  // resynchronised), so disconnecting never waits on a half-sent message for long.
  static constexpr int kReadTimeoutMs = 5000;
  static constexpr int kConnectTimeoutMs = 10000;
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

 private:
  friend class TQXReadThread;

  void CheckNotConnected() const;
  void ReleaseThread();

  std::string m_host;
  int m_port = 0;
  std::mutex m_sendMutex;
  TxbTCPClient m_client;
  // Declared after the client: it reads from the client and dies first.
  std::unique_ptr<TQXReadThread> m_thread;
};

}  // namespace velquon::xb
