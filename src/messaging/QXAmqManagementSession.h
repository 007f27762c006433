// TQXAmqManagementSession, EAmqManagementError: one synchronous STOMP connection through
// which the ActiveMQ adapter reads everything it shows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/Exception.h"
#include "platform/TcpClient.h"
#include "stompframe/QXStompInterfaces.h"
#include "stompframe/QXStompTypes.h"

namespace velquon::messaging {

// The management connection failed: lost, refused, a frame past the size limit, a header
// that cannot be sent.
class EAmqManagementError : public platform::Exception {
 public:
  using Exception::Exception;
};

// The broker answered with an ERROR frame; the message is the broker's own.
class EAmqBrokerError : public EAmqManagementError {
 public:
  using EAmqManagementError::EAmqManagementError;
};

// A STOMP 1.0 connection read on the caller's thread only: no receive thread, no pause on
// close. CONNECT carries accept-version 1.0 so that ActiveMQ names itself in the server
// header while the frames keep 1.0's unescaped headers.
// Not thread-safe: one thread (the main thread in the window) uses it.
class TQXAmqManagementSession {
 public:
  static constexpr int kConnectTimeoutMs = 10000;
  static constexpr int kConnectedTimeoutMs = 1000;
  // A frame past this size is refused: 5,000 queues answer in well under 1 MiB.
  static constexpr std::size_t kMaxFrameBytes = 32u * 1024u * 1024u;
  static constexpr std::size_t kMaxHeaderBytes = 64u * 1024u;

  TQXAmqManagementSession();
  ~TQXAmqManagementSession();
  TQXAmqManagementSession(const TQXAmqManagementSession&) = delete;
  TQXAmqManagementSession& operator=(const TQXAmqManagementSession&) = delete;

  // Connects, sends CONNECT and reads CONNECTED. EAmqBrokerError for an ERROR answer,
  // EAmqManagementError when no answer comes within kConnectedTimeoutMs, platform errors
  // of the connect pass through.
  void Open(const std::string& host, std::uint16_t port, const std::string& login,
            const std::string& passcode);
  bool IsOpen() const;
  // Sends DISCONNECT and closes at once; never raises.
  void Close() noexcept;

  // CONNECTED's server header ("ActiveMQ/5.17.2"), session header.
  const std::string& Server() const { return m_server; }
  const std::string& SessionId() const { return m_sessionId; }

  // A text SEND (no content-length). Header values holding CR, LF or NUL are refused.
  void Send(const std::string& destination, const std::string& body,
            const stomp::TStompHeaders& headers = {});
  void Subscribe(const std::string& destination, const std::string& id,
                 const stomp::TStompHeaders& headers = {});
  void Unsubscribe(const std::string& id);

  // The next frame within `timeoutMs`, or nullptr. ERROR frames raise EAmqBrokerError; a
  // closed connection or a frame past kMaxFrameBytes raises EAmqManagementError (the
  // session is closed then).
  stomp::IStompFramePtr Read(int timeoutMs);

 private:
  void Write(const std::string& command, const stomp::TStompHeaders& headers,
             const std::string& body);
  [[noreturn]] void Lost(const std::string& why);

  std::unique_ptr<platform::TcpClient> m_tcp;
  std::string m_server;
  std::string m_sessionId;
};

// "ActiveMQ/5.17.2" → {5, 17}; {0, 0} when the text names no version.
std::pair<int, int> ParseActiveMqVersion(const std::string& text);

}  // namespace velquon::messaging
