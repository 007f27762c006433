#pragma once

// TcpClient, CheckTransportNotConnected: the blocking TCP client and the transports' connected
// check.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace velquon::platform {

// Blocking TCP client with an input buffer, 8-bit clean both ways.
// Thread-safety: one thread may read while another writes; Disconnect() may be called
// from any thread and wakes a reader blocked in this client. Everything else is
// single-threaded.
// Re-entrant on the main thread: when a main-thread wait slice is set (the window,
// platform::SetMainThreadWaitSlice), Connect and the reads (ReadLn, ReadBytes,
// CheckForDataOnSource) run queued main-thread work between slices of their wait and raise
// platform::EWaitCancelled when the user cancels it. Elsewhere they block in one piece.
class TcpClient {
 public:
  static constexpr int kUseReadTimeout = -2;            // "use the client's ReadTimeout"
  static constexpr std::size_t kMaxLineLength = 16384;  // default limit of ReadLn

  TcpClient();
  ~TcpClient();
  TcpClient(const TcpClient&) = delete;
  TcpClient& operator=(const TcpClient&) = delete;

  void SetHost(std::string host);
  std::string GetHost() const;
  void SetPort(std::uint16_t port);
  std::uint16_t GetPort() const;

  // Called on the connecting thread right after the TCP connection is established.
  void SetOnConnected(std::function<void()> handler);

  // Connect time-out in milliseconds; 0 or less uses the system's. When it strikes,
  // Connect raises ESocketError naming the limit.
  void SetConnectTimeout(int milliseconds);
  int GetConnectTimeout() const;
  // Longest wait for the peer to take any data during a Write, in milliseconds; 0 or less
  // waits without limit.
  void SetWriteTimeout(int milliseconds);
  int GetWriteTimeout() const;

  // Resolves the host and connects. ESocketError with the system's text on failure,
  // Exception "Host is missing" / "Port is missing" when unset.
  void Connect();
  // Shuts the connection down (the peer sees the close) and discards buffered input.
  // Safe to call from another thread while a reader is blocked; idempotent.
  void Disconnect();
  // True while a socket exists and has not been closed by either side.
  bool Connected() const;

  // Writes all bytes; ESocketError when the socket is gone. When the peer takes no data for
  // the write time-out, the connection is closed (part of the bytes may have gone out, so the
  // stream cannot be continued) and ESocketError names the limit.
  void Write(std::string_view bytes);

  // Default time-out of the blocking reads in milliseconds; 0 or less waits without limit.
  void SetReadTimeout(int milliseconds);
  int GetReadTimeout() const;

  // Reads up to and including `terminator`; returns the text before it.
  // On time-out returns "" and ReadLnTimedOut() is true (the bytes read so far stay buffered).
  // EReadLnMaxLineLengthExceeded when maxLength bytes arrive without the terminator;
  // EConnClosedGracefully when the peer closes before the terminator.
  std::string ReadLn(std::string_view terminator, int timeoutMs = kUseReadTimeout,
                     std::size_t maxLength = kMaxLineLength);
  bool ReadLnTimedOut() const;

  // Reads exactly n bytes. EReadTimeout when the read time-out strikes (the bytes stay
  // buffered); EConnClosedGracefully when the peer closes first.
  std::string ReadBytes(std::size_t n);

  // Waits up to `timeoutMs` for new bytes from the socket and buffers them.
  // True only when new bytes arrived during this call.
  bool CheckForDataOnSource(int timeoutMs);
  bool InputBufferIsEmpty() const;
  // Puts `bytes` back in front of the unread input, so the next read starts with them.
  // Reading thread only; no effect without a connection.
  void Unread(std::string_view bytes);
  std::size_t InputBufferSize() const;

  // Raises EConnClosedGracefully when the peer has closed (or the socket is broken)
  // and no unread input remains; otherwise returns.
  void CheckForDisconnect();

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

// Refusal of a host, port or connect change on a transport whose connection is open; both
// TCP transports (STOMP and xmlBlaster) raise it.
inline constexpr std::string_view kTransportAlreadyConnected =
    "Transport layer is already connected";

// Raises Exception(kTransportAlreadyConnected) when `connected` is true.
void CheckTransportNotConnected(bool connected);

}  // namespace velquon::platform
