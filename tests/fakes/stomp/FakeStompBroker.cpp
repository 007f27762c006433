/*
 * Runs a loopback STOMP broker for tests on one service thread. Serve polls a wake pipe, the
 * listening socket and the single client socket. Accept swaps in a new client, and ReadClient
 * appends bytes, cuts them into frames with CutFrames and runs each new frame's scripted actions
 * after releasing the lock. Test threads change flags under m_mutex and then write to the wake
 * pipe so the blocked poll returns and rereads them. Every close or shutdown of the client socket
 * takes m_writeMutex together with m_mutex, so it never lands in the middle of a WriteAll.
 */
#include "fakes/stomp/FakeStompBroker.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <stdexcept>

namespace velquon::fakes {

namespace {

// Turns a failed system call into an exception carrying errno's text, so a broken setup fails the
// test at construction.
void Check(bool ok, const char* what) {
  if (!ok)
    throw std::runtime_error(std::string("FakeStompBroker: ") + what + ": " + std::strerror(errno));
}

// Builds one wire frame with headers written as-is, without escaping; for example Frame("RECEIPT",
// {{"receipt-id","7"}}, {}) gives "RECEIPT\nreceipt-id:7\n\n" followed by NUL and LF.
std::string Frame(std::string_view command, const FakeStompBroker::Headers& headers,
                  std::string_view body) {
  std::string out(command);
  out += '\n';
  for (const auto& [name, value] : headers) out.append(name).append(1, ':').append(value) += '\n';
  out += '\n';
  out.append(body);
  // The explicit length of 2 keeps the NUL; a bare "\0\n" literal would be read as an empty C
  // string.
  out.append(std::string_view("\0\n", 2));
  return out;
}

}  // namespace

// Linear, case-sensitive search that returns the first match, so a repeated header yields its
// earliest value.
std::string FakeStompBroker::ReceivedFrame::Header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (key == name) return value;
  }
  return {};
}

FakeStompBroker::FakeStompBroker() {
  m_listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  Check(m_listenFd >= 0, "socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port, which getsockname then reads back into m_port.
  address.sin_port = 0;
  Check(::bind(m_listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0, "bind");
  Check(::listen(m_listenFd, 8) == 0, "listen");
  socklen_t length = sizeof address;
  Check(::getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&address), &length) == 0,
        "getsockname");
  m_port = ntohs(address.sin_port);
  Check(::pipe2(m_wakeFds, O_CLOEXEC) == 0, "pipe");
  // The default script is set before the thread starts, so Serve sees it without any race.
  m_script["CONNECT"] = {Send(Connected("fake-session"))};
  // ActiveMQ confirms a DISCONNECT that asks for a receipt before it closes.
  m_script["DISCONNECT"] = {ReceiptIfAsked()};
  // Started last, so the sockets, pipe and script are all ready before Serve first reads them.
  m_thread = std::thread([this] { Serve(); });
}

// Stops and joins the service thread first, so no action or read can touch the client socket while
// it and the other descriptors are closed.
FakeStompBroker::~FakeStompBroker() {
  {
    std::lock_guard lock(m_mutex);
    m_stopping = true;
  }
  Wake();
  m_thread.join();
  {
    std::scoped_lock lock(m_writeMutex, m_mutex);
    CloseClientLocked();
  }
  ::close(m_listenFd);
  ::close(m_wakeFds[0]);
  ::close(m_wakeFds[1]);
}

// Replaces the whole list for that exact command string; ReadClient looks commands up with the
// same case.
void FakeStompBroker::On(std::string command, std::vector<Action> actions) {
  std::lock_guard lock(m_mutex);
  m_script[std::move(command)] = std::move(actions);
}

void FakeStompBroker::OnAccept(std::vector<Action> actions) {
  std::lock_guard lock(m_mutex);
  m_onAccept = std::move(actions);
}

// The bytes are captured by value and written at run time to whichever connection is current then.
FakeStompBroker::Action FakeStompBroker::Send(std::string bytes) {
  return {[bytes = std::move(bytes)](FakeStompBroker& broker) { broker.WriteAll(bytes); }};
}

FakeStompBroker::Action FakeStompBroker::ReceiptIfAsked() {
  return {[](FakeStompBroker& broker) {
    // Reads the receipt header of the latest recorded frame; with no frame recorded it sends
    // nothing.
    const auto frames = broker.Frames();
    if (frames.empty()) return;
    const std::string id = frames.back().Header("receipt");
    if (!id.empty()) broker.WriteAll(Receipt(id));
  }};
}

// For example pieces {"MESS", "AGE..."} with the default gap give two sends 30 ms apart. The sleep
// blocks the service thread, so nothing is read or accepted in between.
FakeStompBroker::Action FakeStompBroker::SendPieces(std::vector<std::string> pieces,
                                                    std::chrono::milliseconds gap) {
  return {[pieces = std::move(pieces), gap](FakeStompBroker& broker) {
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      if (i > 0) std::this_thread::sleep_for(gap);
      broker.WriteAll(pieces[i]);
    }
  }};
}

// Sleeps on the service thread, delaying every later action and all reading.
FakeStompBroker::Action FakeStompBroker::Pause(std::chrono::milliseconds duration) {
  return {[duration](FakeStompBroker&) { std::this_thread::sleep_for(duration); }};
}

FakeStompBroker::Action FakeStompBroker::Close() {
  return {[](FakeStompBroker& broker) { broker.ShutdownClient(); }};
}

FakeStompBroker::Action FakeStompBroker::CloseFully() {
  // Actions run on the service thread, so the socket can be closed at once.
  return {[](FakeStompBroker& broker) { broker.CloseClientFully(); }};
}

// An empty session leaves the session header out entirely.
std::string FakeStompBroker::Connected(std::string_view session) {
  Headers headers;
  if (!session.empty()) headers.emplace_back("session", session);
  return Frame("CONNECTED", headers, {});
}

std::string FakeStompBroker::Error(std::string_view message, std::string_view body) {
  return Frame("ERROR", {{"message", std::string(message)}}, body);
}

std::string FakeStompBroker::Message(std::string_view destination, std::string_view body,
                                     bool contentLength, const Headers& extra) {
  // The message-id is the same for every message. content-length counts body bytes, and extra
  // headers come after it without any check for duplicates.
  Headers headers{{"destination", std::string(destination)}, {"message-id", "ID:fake-1"}};
  if (contentLength) headers.emplace_back("content-length", std::to_string(body.size()));
  headers.insert(headers.end(), extra.begin(), extra.end());
  return Frame("MESSAGE", headers, body);
}

std::string FakeStompBroker::Receipt(std::string_view receiptId) {
  return Frame("RECEIPT", {{"receipt-id", std::string(receiptId)}}, {});
}

void FakeStompBroker::SendRaw(std::string_view bytes) {
  WriteAll(bytes);
}

void FakeStompBroker::CloseConnection() {
  ShutdownClient();
}

// Serve does the close on the service thread; CloseClientFully clears the flag and notifies, which
// ends this wait. A stopping broker also ends it.
void FakeStompBroker::CloseConnectionFully() {
  {
    std::lock_guard lock(m_mutex);
    m_closeFullyRequested = true;
  }
  Wake();
  std::unique_lock lock(m_mutex);
  m_changed.wait(lock, [&] { return !m_closeFullyRequested || m_stopping; });
}

// Serve then leaves the client socket out of its poll set, so unread data piles up in the kernel
// buffers.
void FakeStompBroker::StopReading() {
  {
    std::lock_guard lock(m_mutex);
    m_readingStopped = true;
  }
  Wake();
}

void FakeStompBroker::ResumeReading() {
  {
    std::lock_guard lock(m_mutex);
    m_readingStopped = false;
  }
  Wake();
}

// One byte makes the pipe readable; Serve drains one byte per wake-up, and the write's result is
// ignored.
void FakeStompBroker::Wake() {
  const char wake = 'x';
  [[maybe_unused]] auto written = ::write(m_wakeFds[1], &wake, 1);
}

bool FakeStompBroker::WaitForFrames(std::size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(m_mutex);
  return m_changed.wait_for(lock, timeout, [&] { return m_frames.size() >= count; });
}

bool FakeStompBroker::WaitForConnections(int count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(m_mutex);
  return m_changed.wait_for(lock, timeout, [&] { return m_connections >= count; });
}

// Accept clears m_peerClosedAt, so this waits for a close of the current connection only.
bool FakeStompBroker::WaitForPeerClose(std::chrono::milliseconds timeout) {
  std::unique_lock lock(m_mutex);
  return m_changed.wait_for(lock, timeout, [&] { return m_peerClosedAt.has_value(); });
}

std::vector<FakeStompBroker::ReceivedFrame> FakeStompBroker::Frames() const {
  std::lock_guard lock(m_mutex);
  return m_frames;
}

std::string FakeStompBroker::ReceivedBytes() const {
  std::lock_guard lock(m_mutex);
  return m_received;
}

int FakeStompBroker::ConnectionCount() const {
  std::lock_guard lock(m_mutex);
  return m_connections;
}

std::optional<FakeStompBroker::Clock::time_point> FakeStompBroker::PeerClosedAt() const {
  std::lock_guard lock(m_mutex);
  return m_peerClosedAt;
}

// Each round snapshots the shared flags under the lock and then polls without it, so test threads
// never block on a sleeping poll.
void FakeStompBroker::Serve() {
  for (;;) {
    int clientFd;
    bool closeFully;
    bool reading;
    {
      std::lock_guard lock(m_mutex);
      if (m_stopping) return;
      clientFd = m_clientFd;
      closeFully = m_closeFullyRequested;
      reading = !m_readingStopped;
    }
    // Closing here rather than on the calling thread keeps the fd from being closed while this
    // thread polls it.
    if (closeFully) {
      CloseClientFully();
      continue;
    }
    pollfd fds[3] = {{m_wakeFds[0], POLLIN, 0}, {m_listenFd, POLLIN, 0}, {clientFd, POLLIN, 0}};
    // The client fd is left out when there is no client or reading is stopped.
    const nfds_t count = clientFd >= 0 && reading ? 3 : 2;
    // Any poll error other than EINTR ends the service thread.
    if (::poll(fds, count, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // After a wake-up the loop restarts so new flags are read first. Readiness on the other
    // descriptors is level-triggered and shows again on the next poll.
    if (fds[0].revents != 0) {  // requests are checked at the top
      char drained;
      [[maybe_unused]] auto got = ::read(m_wakeFds[0], &drained, 1);
      continue;
    }
    if (fds[1].revents & POLLIN) Accept();
    if (count == 3 && fds[2].revents != 0) ReadClient();
  }
}

// Accepts one connection and makes it current, closing any earlier one. Then it runs the OnAccept
// actions.
void FakeStompBroker::Accept() {
  const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return;
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  std::vector<Action> actions;
  {
    std::scoped_lock lock(m_writeMutex, m_mutex);
    CloseClientLocked();
    m_clientFd = fd;
    ++m_connections;
    // Unfinished bytes of the old connection are dropped so they cannot join the new stream;
    // recorded frames and ReceivedBytes persist across connections.
    m_pending.clear();
    m_peerClosedAt.reset();
    actions = m_onAccept;
  }
  m_changed.notify_all();
  // Actions run after the locks are released because WriteAll and the close actions take them
  // again, and std::mutex is not recursive.
  RunActions(actions);
}

void FakeStompBroker::ReadClient() {
  char buffer[65536];
  int fd;
  {
    std::lock_guard lock(m_mutex);
    fd = m_clientFd;
  }
  if (fd < 0) return;
  // A return of 0 (orderly close) or an error other than EINTR/EAGAIN counts as the peer closing;
  // the time is recorded and the socket closed.
  const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
  if (n <= 0) {
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
    {
      std::scoped_lock lock(m_writeMutex, m_mutex);
      m_peerClosedAt = Clock::now();
      CloseClientLocked();
    }
    m_changed.notify_all();
    return;
  }
  std::size_t first;
  std::vector<std::vector<Action>> replies;
  {
    std::lock_guard lock(m_mutex);
    m_received.append(buffer, static_cast<std::size_t>(n));
    m_pending.append(buffer, static_cast<std::size_t>(n));
    // Marks where this read's new frames begin, so each frame's script is looked up once. The
    // action lists are copied so they run after the lock is released.
    first = m_frames.size();
    CutFrames();
    for (std::size_t i = first; i < m_frames.size(); ++i) {
      const auto entry = m_script.find(m_frames[i].command);
      replies.push_back(entry == m_script.end() ? std::vector<Action>{} : entry->second);
    }
  }
  m_changed.notify_all();
  for (const auto& actions : replies) RunActions(actions);
}

// Cuts complete frames off m_pending and leaves a trailing partial frame for the next read. Must
// be called with m_mutex held.
void FakeStompBroker::CutFrames() {
  for (;;) {
    // Leading CR and LF bytes (heart-beats, or the LF after the previous NUL) are skipped; a
    // buffer of nothing else is cleared.
    const auto start = m_pending.find_first_not_of("\r\n");
    if (start == std::string::npos) {
      m_pending.clear();
      return;
    }
    // The header block ends at the first empty line; until it has arrived nothing is cut.
    const auto headerEnd = m_pending.find("\n\n", start);
    if (headerEnd == std::string::npos) return;
    ReceivedFrame frame;
    std::string_view block(m_pending.data() + start, headerEnd - start);
    // With no newline in the block the whole block is the command and there are no headers.
    const auto commandEnd = std::min(block.find('\n'), block.size());
    frame.command = block.substr(0, commandEnd);
    std::optional<std::size_t> length;
    for (auto pos = commandEnd + 1; pos < block.size();) {
      const auto end = std::min(block.find('\n', pos), block.size());
      const auto line = block.substr(pos, end - pos);
      const auto colon = line.find(':');
      std::string name(line.substr(0, colon));
      // A header line without a colon is kept with an empty value.
      std::string value(colon == std::string_view::npos ? "" : line.substr(colon + 1));
      std::size_t parsed = 0;
      const auto [parsedEnd, error] =
          std::from_chars(value.data(), value.data() + value.size(), parsed);
      // Only the first content-length that is entirely digits counts; later ones are still
      // recorded as headers.
      if (name == "content-length" && !length && error == std::errc() &&
          parsedEnd == value.data() + value.size()) {
        length = parsed;
      }
      frame.headers.emplace_back(std::move(name), std::move(value));
      pos = end + 1;
    }
    const auto bodyStart = headerEnd + 2;
    std::size_t nul;
    if (length) {
      // Waits for the body plus one byte for the terminator. For example content-length:3 with
      // body "a\0b" puts nul at bodyStart + 3, so embedded NULs stay in the body.
      if (m_pending.size() < bodyStart + *length + 1) return;
      nul = bodyStart + *length;
    } else {
      // Without a usable length the body ends at its first NUL.
      nul = m_pending.find('\0', bodyStart);
      if (nul == std::string::npos) return;
    }
    frame.body = m_pending.substr(bodyStart, nul - bodyStart);
    // raw runs from the command through the NUL; any LF after it stays in m_pending and is skipped
    // as filler next round.
    frame.raw = m_pending.substr(start, nul + 1 - start);
    frame.at = Clock::now();
    m_frames.push_back(std::move(frame));
    m_pending.erase(0, nul + 1);
  }
}

void FakeStompBroker::RunActions(const std::vector<Action>& actions) {
  for (const auto& action : actions) action.run(*this);
}

// Holds m_writeMutex for the whole write so concurrent actions and SendRaw calls never interleave
// their bytes. MSG_NOSIGNAL turns a closed peer into an error rather than SIGPIPE, and partial
// sends are resumed.
void FakeStompBroker::WriteAll(std::string_view bytes) {
  std::lock_guard writeLock(m_writeMutex);
  int fd;
  {
    std::lock_guard lock(m_mutex);
    fd = m_clientFd;
  }
  while (fd >= 0 && !bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the client is gone; the reader notices
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Half-close: the client reads what was sent and then end-of-stream, while its own writes are
// still read here.
void FakeStompBroker::ShutdownClient() {
  std::scoped_lock lock(m_writeMutex, m_mutex);
  // Only the sending side: the client reads what was sent, then the end of the stream.
  if (m_clientFd >= 0) ::shutdown(m_clientFd, SHUT_WR);
}

// Clears the request flag under the same lock as the close, so CloseConnectionFully returns only
// once the fd is gone.
void FakeStompBroker::CloseClientFully() {
  {
    std::scoped_lock lock(m_writeMutex, m_mutex);
    CloseClientLocked();
    m_closeFullyRequested = false;
  }
  m_changed.notify_all();
}

// Callers hold both mutexes. Setting -1 marks no client, which makes a second call a no-op and
// sends later WriteAll calls nowhere.
void FakeStompBroker::CloseClientLocked() {
  if (m_clientFd < 0) return;
  ::close(m_clientFd);
  m_clientFd = -1;
}

}  // namespace velquon::fakes
