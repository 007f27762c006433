#include "platform/TcpClient.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>

#include "platform/Exception.h"
#include "platform/MainThread.h"

namespace velquon::platform {

namespace {

std::string ErrnoText(int error) {
  return std::strerror(error);
}

using Clock = std::chrono::steady_clock;

// Milliseconds left until `deadline` for poll(): -1 without a deadline, never below 0.
int RemainingMs(bool limited, Clock::time_point deadline) {
  if (!limited) return -1;
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) return 0;
  return left > 1'000'000'000 ? 1'000'000'000 : static_cast<int>(left);
}

// One established connection. Its descriptors are closed only when the last user lets go
// of it, so Disconnect() on another thread can never make a blocked reader poll a number
// that has meanwhile been handed to a new socket. Buffer and peer state belong to the
// reading thread.
struct Connection {
  int fd = -1;
  int wakeFd = -1;  // eventfd that Disconnect() signals to wake a poll()
  std::atomic<bool> localClosed{false};
  std::atomic<bool> peerClosed{false};
  std::string in;  // input buffer; unread bytes start at inPos
  std::size_t inPos = 0;

  ~Connection() {
    if (fd >= 0) ::close(fd);
    if (wakeFd >= 0) ::close(wakeFd);
  }
  std::size_t Buffered() const { return in.size() - inPos; }
  std::string Take(std::size_t n) {
    std::string out = in.substr(inPos, n);
    inPos += n;
    if (inPos == in.size()) {
      in.clear();
      inPos = 0;
    } else if (inPos > 65536 && inPos * 2 > in.size()) {
      in.erase(0, inPos);
      inPos = 0;
    }
    return out;
  }
};

// poll() that, on the main thread of the window, blocks in slices and serves main-thread work
// between them (painting, hand-overs; EWaitCancelled when the user gives up). Elsewhere one
// plain poll(). Returns as poll() does; EINTR is left to the caller.
int PollServingMainThread(pollfd* fds, nfds_t count, int timeoutMs) {
  const int slice = IsMainThread() ? MainThreadWaitSlice() : 0;
  if (slice <= 0) return ::poll(fds, count, timeoutMs);
  const bool limited = timeoutMs >= 0;
  const auto deadline = Clock::now() + std::chrono::milliseconds(limited ? timeoutMs : 0);
  for (;;) {
    const int left = RemainingMs(limited, deadline);
    const int rc = ::poll(fds, count, left < 0 || left > slice ? slice : left);
    if (rc != 0 || (limited && left <= slice)) return rc;
    ServeMainThreadDuringWait();
  }
}

enum class WaitResult { Readable, TimedOut, Woken };

WaitResult WaitReadable(Connection& conn, int timeoutMs) {
  pollfd fds[2] = {{conn.fd, POLLIN, 0}, {conn.wakeFd, POLLIN, 0}};
  for (;;) {
    if (conn.localClosed.load()) return WaitResult::Woken;
    const int rc = PollServingMainThread(fds, 2, timeoutMs);
    if (rc < 0) {
      if (errno == EINTR) continue;
      throw ESocketError(ErrnoText(errno));
    }
    if (rc == 0) return WaitResult::TimedOut;
    if (fds[1].revents != 0 || conn.localClosed.load()) return WaitResult::Woken;
    return WaitResult::Readable;  // data, end of stream or an error: recv() tells which
  }
}

// Moves what the socket holds into the buffer. Returns the number of new bytes; 0 with
// peerClosed set when the stream has ended.
std::size_t FillFromSocket(Connection& conn) {
  char chunk[65536];
  for (;;) {
    const ssize_t n = ::recv(conn.fd, chunk, sizeof chunk, MSG_DONTWAIT);
    if (n > 0) {
      conn.in.append(chunk, static_cast<std::size_t>(n));
      return static_cast<std::size_t>(n);
    }
    if (n == 0) {
      conn.peerClosed = true;
      return 0;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    const int error = errno;
    conn.peerClosed = true;
    if (conn.localClosed.load()) return 0;  // our own shutdown, not a peer failure
    throw ESocketError(ErrnoText(error));
  }
}

}  // namespace

struct TcpClient::Impl {
  mutable std::mutex mutex;  // guards `connection` (the pointer, not its contents)
  std::shared_ptr<Connection> connection;

  std::string host;
  std::uint16_t port = 0;
  int connectTimeoutMs = 0;
  int writeTimeoutMs = 0;
  int readTimeoutMs = 0;
  bool readLnTimedOut = false;
  std::function<void()> onConnected;

  std::shared_ptr<Connection> Current() const {
    std::lock_guard lock(mutex);
    return connection;
  }

  // The connection a read works on; ESocketError when there is none.
  std::shared_ptr<Connection> ForReading() const {
    auto conn = Current();
    if (!conn) throw ESocketError("Not connected.");
    return conn;
  }

  // Waits for and buffers more input. False on time-out; raises when the stream ended.
  static bool ReadMore(Connection& conn, bool limited, Clock::time_point deadline) {
    for (;;) {
      if (conn.peerClosed.load() || conn.localClosed.load()) throw EConnClosedGracefully();
      switch (WaitReadable(conn, RemainingMs(limited, deadline))) {
        case WaitResult::Woken:
          throw EConnClosedGracefully();
        case WaitResult::TimedOut:
          return false;
        case WaitResult::Readable:
          if (FillFromSocket(conn) > 0) return true;
          break;  // end of stream (raised above) or a spurious wake-up
      }
    }
  }
};

TcpClient::TcpClient() : m_impl(std::make_unique<Impl>()) {}

TcpClient::~TcpClient() {
  Disconnect();
}

void TcpClient::SetHost(std::string host) {
  m_impl->host = std::move(host);
}
std::string TcpClient::GetHost() const {
  return m_impl->host;
}
void TcpClient::SetPort(std::uint16_t port) {
  m_impl->port = port;
}
std::uint16_t TcpClient::GetPort() const {
  return m_impl->port;
}
void TcpClient::SetOnConnected(std::function<void()> handler) {
  m_impl->onConnected = std::move(handler);
}
void TcpClient::SetConnectTimeout(int milliseconds) {
  m_impl->connectTimeoutMs = milliseconds;
}
int TcpClient::GetConnectTimeout() const {
  return m_impl->connectTimeoutMs;
}
void TcpClient::SetWriteTimeout(int milliseconds) {
  m_impl->writeTimeoutMs = milliseconds;
}
int TcpClient::GetWriteTimeout() const {
  return m_impl->writeTimeoutMs;
}
void TcpClient::SetReadTimeout(int milliseconds) {
  m_impl->readTimeoutMs = milliseconds;
}
int TcpClient::GetReadTimeout() const {
  return m_impl->readTimeoutMs;
}

namespace {

// ConnectOne's result when the connect time-out struck (no errno has this value).
constexpr int kConnectTimedOut = -1;

// Connects one socket to one resolved address; returns the error number on failure.
int ConnectOne(int fd, const addrinfo& address, int timeoutMs) {
  // On the window's main thread even a connect without a limit waits in slices.
  const bool sliced = IsMainThread() && MainThreadWaitSlice() > 0;
  if (timeoutMs <= 0 && !sliced) {
    while (::connect(fd, address.ai_addr, address.ai_addrlen) != 0) {
      if (errno != EINTR) return errno;
    }
    return 0;
  }
  const int flags = ::fcntl(fd, F_GETFL);
  ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  int error = 0;
  if (::connect(fd, address.ai_addr, address.ai_addrlen) != 0) {
    error = errno;
    if (error == EINPROGRESS || error == EINTR) {
      pollfd p{fd, POLLOUT, 0};
      int rc;
      try {
        while ((rc = PollServingMainThread(&p, 1, timeoutMs > 0 ? timeoutMs : -1)) < 0 &&
               errno == EINTR) {
        }
      } catch (...) {
        ::fcntl(fd, F_SETFL, flags);
        throw;
      }
      if (rc == 0) {
        error = kConnectTimedOut;
      } else {
        socklen_t length = sizeof error;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
      }
    }
  }
  ::fcntl(fd, F_SETFL, flags);
  return error;
}

}  // namespace

void TcpClient::Connect() {
  if (m_impl->host.empty()) throw Exception("Host is missing");
  if (m_impl->port == 0) throw Exception("Port is missing");
  Disconnect();

  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* addresses = nullptr;
  const std::string service = std::to_string(m_impl->port);
  const int rc = ::getaddrinfo(m_impl->host.c_str(), service.c_str(), &hints, &addresses);
  if (rc != 0) {
    throw ESocketError(Format("Cannot resolve %s: %s", {m_impl->host, ::gai_strerror(rc)}));
  }
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> guard(addresses, &::freeaddrinfo);

  int fd = -1;
  int error = 0;
  bool timedOut = false;
  for (addrinfo* a = addresses; a != nullptr; a = a->ai_next) {
    fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      error = errno;
      continue;
    }
    try {
      error = ConnectOne(fd, *a, m_impl->connectTimeoutMs);
    } catch (...) {
      ::close(fd);  // the user cancelled the wait
      throw;
    }
    if (error == 0) break;
    timedOut = timedOut || error == kConnectTimedOut;
    ::close(fd);
    fd = -1;
  }
  if (fd < 0) {
    // A host that drops the handshake (or a listener whose accept queue is full) says
    // nothing; the limit is what the user needs to know.
    const std::string reason =
        timedOut ? Format("no answer within %s ms", {std::to_string(m_impl->connectTimeoutMs)})
                 : ErrnoText(error);
    throw ESocketError(Format("Cannot connect to %s:%s: %s", {m_impl->host, service, reason}));
  }
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

  auto conn = std::make_shared<Connection>();
  conn->fd = fd;
  conn->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (conn->wakeFd < 0) throw ESocketError(ErrnoText(errno));
  {
    std::lock_guard lock(m_impl->mutex);
    m_impl->connection = std::move(conn);
  }
  if (m_impl->onConnected) m_impl->onConnected();
}

void TcpClient::Disconnect() {
  std::shared_ptr<Connection> conn;
  {
    std::lock_guard lock(m_impl->mutex);
    conn.swap(m_impl->connection);
  }
  if (!conn) return;
  conn->localClosed = true;
  ::shutdown(conn->fd, SHUT_RDWR);  // FIN to the peer; a blocked send() returns
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t ignored = ::write(conn->wakeFd, &one, sizeof one);
}

bool TcpClient::Connected() const {
  auto conn = m_impl->Current();
  if (!conn || conn->localClosed.load() || conn->peerClosed.load()) return false;
  pollfd p{conn->fd, POLLRDHUP, 0};
  if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) return false;
  return true;
}

void TcpClient::Write(std::string_view bytes) {
  auto conn = m_impl->Current();
  if (!conn || conn->localClosed.load()) throw ESocketError("Not connected.");
  const int timeoutMs = m_impl->writeTimeoutMs;
  while (!bytes.empty()) {
    // Non-blocking, so that a peer that stops reading cannot hold the caller past the limit.
    const ssize_t n = ::send(conn->fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) throw ESocketError(ErrnoText(errno));
    pollfd fds[2] = {{conn->fd, POLLOUT, 0}, {conn->wakeFd, POLLIN, 0}};
    const int rc = ::poll(fds, 2, timeoutMs > 0 ? timeoutMs : -1);
    if (rc < 0 && errno != EINTR) throw ESocketError(ErrnoText(errno));
    if (conn->localClosed.load()) throw ESocketError("Not connected.");
    if (rc == 0) {
      Disconnect();
      throw ESocketError(
          Format("Write timed out: the peer took no data for %s ms", {std::to_string(timeoutMs)}));
    }
  }
}

std::string TcpClient::ReadLn(std::string_view terminator, int timeoutMs, std::size_t maxLength) {
  if (terminator.empty()) terminator = "\n";
  if (timeoutMs == kUseReadTimeout) timeoutMs = m_impl->readTimeoutMs;
  m_impl->readLnTimedOut = false;
  auto conn = m_impl->ForReading();
  const bool limited = timeoutMs > 0;
  const auto deadline = Clock::now() + std::chrono::milliseconds(limited ? timeoutMs : 0);
  std::size_t scanned = 0;  // bytes of the unread input already searched
  for (;;) {
    const std::string_view unread(conn->in.data() + conn->inPos, conn->Buffered());
    const std::size_t from = scanned >= terminator.size() ? scanned - terminator.size() + 1 : 0;
    const std::size_t at = unread.find(terminator, from);
    if (at != std::string_view::npos) {
      if (maxLength > 0 && at > maxLength) throw EReadLnMaxLineLengthExceeded();
      std::string line = conn->Take(at);
      conn->Take(terminator.size());
      return line;
    }
    scanned = unread.size();
    if (maxLength > 0 && unread.size() >= maxLength + terminator.size()) {
      throw EReadLnMaxLineLengthExceeded();
    }
    if (!Impl::ReadMore(*conn, limited, deadline)) {
      m_impl->readLnTimedOut = true;
      return {};
    }
  }
}

bool TcpClient::ReadLnTimedOut() const {
  return m_impl->readLnTimedOut;
}

std::string TcpClient::ReadBytes(std::size_t n) {
  auto conn = m_impl->ForReading();
  const int timeoutMs = m_impl->readTimeoutMs;
  const bool limited = timeoutMs > 0;
  const auto deadline = Clock::now() + std::chrono::milliseconds(limited ? timeoutMs : 0);
  while (conn->Buffered() < n) {
    if (!Impl::ReadMore(*conn, limited, deadline)) throw EReadTimeout();
  }
  return conn->Take(n);
}

bool TcpClient::CheckForDataOnSource(int timeoutMs) {
  auto conn = m_impl->Current();
  if (!conn || conn->peerClosed.load()) return false;
  if (WaitReadable(*conn, timeoutMs > 0 ? timeoutMs : 0) != WaitResult::Readable) return false;
  return FillFromSocket(*conn) > 0;
}

void TcpClient::Unread(std::string_view bytes) {
  auto conn = m_impl->Current();
  if (!conn || bytes.empty()) return;
  std::string rest(bytes);
  rest.append(conn->in, conn->inPos, std::string::npos);
  conn->in = std::move(rest);
  conn->inPos = 0;
}

bool TcpClient::InputBufferIsEmpty() const {
  return InputBufferSize() == 0;
}

std::size_t TcpClient::InputBufferSize() const {
  auto conn = m_impl->Current();
  return conn ? conn->Buffered() : 0;
}

void TcpClient::CheckForDisconnect() {
  auto conn = m_impl->Current();
  if (!conn || conn->localClosed.load()) throw EConnClosedGracefully();
  if (conn->Buffered() > 0) return;
  if (!conn->peerClosed.load()) {
    // Looks for the end of the stream without consuming data.
    char probe;
    const ssize_t n = ::recv(conn->fd, &probe, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
      conn->peerClosed = true;
    }
  }
  if (conn->peerClosed.load()) throw EConnClosedGracefully();
}

void CheckTransportNotConnected(bool connected) {
  if (connected) throw Exception(std::string(kTransportAlreadyConnected));
}

}  // namespace velquon::platform
