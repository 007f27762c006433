/*
 * Runs a small HTTPS server on the loopback interface for tests. Start loads the certificate and
 * key into a TLS context, listens on a kernel-chosen port and starts an accept thread. Each
 * accepted socket gets its own thread, which completes the TLS handshake and then repeats a cycle:
 * read a request head and fixed-length body, call the handler, write the reply. All connection
 * records live in m_connections under m_mutex; finished ones are reaped on the next accept. Stop
 * wakes and joins every thread before closing sockets and freeing the context.
 */
#include "support/https/HttpsTestServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <strings.h>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <stdexcept>

namespace velquon::test {

namespace {

// Limits that end a connection: a head longer than 64 KiB without its blank line, or a
// Content-Length over 64 MiB.
constexpr size_t kMaxHeaderBytes = 64 * 1024;
constexpr size_t kMaxBodyBytes = 64 * 1024 * 1024;

// m_sslCtx is kept as an untyped pointer; this casts it back for the OpenSSL calls.
SSL_CTX* Ctx(void* p) {
  return static_cast<SSL_CTX*>(p);
}

// Takes the oldest error from this thread's OpenSSL error queue and appends its text to `what`.
std::string OpenSslError(const std::string& what) {
  char text[256] = {};
  ERR_error_string_n(ERR_get_error(), text, sizeof text);
  return what + ": " + text;
}

// Status codes not listed here get the placeholder reason "Status".
std::string Reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 503:
      return "Service Unavailable";
    default:
      return "Status";
  }
}

// Strips spaces and tabs at both ends, e.g. "  a b\t" becomes "a b"; a blank string becomes "".
std::string Trim(const std::string& text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Reads from the TLS stream into `buffer` until it holds at least `size` bytes.
bool ReadAtLeast(SSL* ssl, std::string& buffer, size_t size) {
  char chunk[16 * 1024];
  while (buffer.size() < size) {
    // SSL_read returns 0 or less on close or error; bytes already appended stay in the buffer.
    const int n = SSL_read(ssl, chunk, sizeof chunk);
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<size_t>(n));
  }
  return true;
}

bool WriteAll(SSL* ssl, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    // SSL_write may accept only part of the data, so the loop resumes from `done` until everything
    // is written.
    const int n = SSL_write(ssl, data.data() + done, static_cast<int>(data.size() - done));
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Parses the head of a request; false if it is not a well-formed HTTP/1.x request head.
bool ParseHead(const std::string& head, HttpRequest& request) {
  // The request line is split at its first and last space, so in "GET /a b HTTP/1.1" the path is
  // "/a b"; the version text is not checked.
  size_t lineEnd = head.find("\r\n");
  const std::string requestLine = head.substr(0, lineEnd);
  const auto sp1 = requestLine.find(' ');
  const auto sp2 = requestLine.rfind(' ');
  if (sp1 == std::string::npos || sp2 == sp1) return false;
  request.Method = requestLine.substr(0, sp1);
  request.Path = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
  size_t pos = lineEnd + 2;
  while (pos < head.size()) {
    lineEnd = head.find("\r\n", pos);
    if (lineEnd == std::string::npos) lineEnd = head.size();
    const std::string line = head.substr(pos, lineEnd - pos);
    const auto colon = line.find(':');
    // A single header line without a colon makes the whole head invalid.
    if (colon == std::string::npos) return false;
    request.Headers.emplace_back(Trim(line.substr(0, colon)), Trim(line.substr(colon + 1)));
    pos = lineEnd + 2;
  }
  return true;
}

// Content-Length is always computed from the body and written after the handler's own headers.
std::string Serialize(const HttpReply& reply, bool keepAlive) {
  std::string out =
      "HTTP/1.1 " + std::to_string(reply.Status) + " " + Reason(reply.Status) + "\r\n";
  for (const auto& [name, value] : reply.Headers) out += name + ": " + value + "\r\n";
  out += "Content-Length: " + std::to_string(reply.Body.size()) + "\r\n";
  out += keepAlive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
  return out + reply.Body;
}

}  // namespace

// Returns the first header whose name matches case-insensitively, or "" when none does.
std::string HttpRequest::Header(const std::string& name) const {
  for (const auto& [key, value] : Headers) {
    if (strcasecmp(key.c_str(), name.c_str()) == 0) return value;
  }
  return {};
}

// Done is set by the serving thread after Serve returns and read by ReapFinished on the accept
// thread, hence atomic.
struct HttpsTestServer::Connection {
  int Fd = -1;
  std::thread Thread;
  std::atomic<bool> Done{false};
};

HttpsTestServer::HttpsTestServer(std::string certFile, std::string keyFile, Handler handler)
    : m_certFile(std::move(certFile)),
      m_keyFile(std::move(keyFile)),
      m_handler(std::move(handler)) {}

HttpsTestServer::~HttpsTestServer() {
  Stop();
}

// The port is known only after Start has bound the socket.
std::string HttpsTestServer::BaseUrl() const {
  return "https://127.0.0.1:" + std::to_string(m_port);
}

void HttpsTestServer::Start() {
  // A client that hangs up while we write must not kill the test process.
  std::signal(SIGPIPE, SIG_IGN);
  // The context is stored before the certificate is loaded, so if loading throws, Stop (also run
  // by the destructor) still frees it.
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (!ctx) throw std::runtime_error(OpenSslError("SSL_CTX_new"));
  m_sslCtx = ctx;
  if (SSL_CTX_use_certificate_chain_file(ctx, m_certFile.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx, m_keyFile.c_str(), SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_check_private_key(ctx) != 1) {
    throw std::runtime_error(OpenSslError("loading the server certificate"));
  }

  m_listenFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (m_listenFd < 0) throw std::runtime_error("socket() failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port; getsockname then reads back the one chosen.
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (bind(m_listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(m_listenFd, 64) != 0 ||
      getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    throw std::runtime_error("cannot listen on 127.0.0.1");
  }
  m_port = ntohs(addr.sin_port);
  m_stopping = false;
  // Listening already: connections queue in the backlog until the thread accepts them.
  m_acceptThread = std::thread([this] { AcceptLoop(); });
}

// Stop sets the flag under the mutex, unblocks and joins the accept thread, then closes the
// listening socket. After that it takes over the connection list, unblocks and joins each serving
// thread, and closes its socket last.
void HttpsTestServer::Stop() {
  {
    std::lock_guard lock(m_mutex);
    m_stopping = true;
  }
  // shutdown makes the blocked accept4 fail, and AcceptLoop returns on that error.
  if (m_listenFd >= 0) shutdown(m_listenFd, SHUT_RDWR);  // wakes accept()
  if (m_acceptThread.joinable()) m_acceptThread.join();
  if (m_listenFd >= 0) {
    close(m_listenFd);
    m_listenFd = -1;
  }
  std::vector<std::shared_ptr<Connection>> connections;
  {
    std::lock_guard lock(m_mutex);
    // The list is swapped out under the lock, and the joins below run without it.
    connections.swap(m_connections);
  }
  // Every connection is shut down before any join, so no join waits on a thread still blocked in a
  // read.
  for (auto& c : connections) shutdown(c->Fd, SHUT_RDWR);  // wakes a blocked read
  for (auto& c : connections) {
    c->Thread.join();
    close(c->Fd);
  }
  if (m_sslCtx) {
    SSL_CTX_free(Ctx(m_sslCtx));
    m_sslCtx = nullptr;
  }
}

// Removes connections whose thread has finished from the shared list under the lock, then joins
// and closes them outside it.
void HttpsTestServer::ReapFinished() {
  std::vector<std::shared_ptr<Connection>> finished;
  {
    std::lock_guard lock(m_mutex);
    std::erase_if(m_connections, [&finished](const std::shared_ptr<Connection>& c) {
      if (!c->Done) return false;
      finished.push_back(c);
      return true;
    });
  }
  for (auto& c : finished) {
    c->Thread.join();
    close(c->Fd);
  }
}

void HttpsTestServer::AcceptLoop() {
  for (;;) {
    // accept4 with SOCK_CLOEXEC keeps accepted sockets from leaking into any child process the
    // tests start.
    const int fd = accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;  // shut down by Stop()
    }
    // Small TLS records written back to back would otherwise wait for delayed ACKs (~40 ms).
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // Reaping on each accept limits the list to live connections plus those finished since the
    // last accept.
    ReapFinished();
    auto connection = std::make_shared<Connection>();
    connection->Fd = fd;
    // m_stopping is checked under the same mutex Stop uses to set it, so once Stop has set it no
    // new serving thread is started.
    std::lock_guard lock(m_mutex);
    if (m_stopping) {
      close(fd);
      return;
    }
    // The thread holds a plain pointer; the shared_ptr in m_connections keeps the Connection alive
    // until the thread is joined.
    connection->Thread = std::thread([this, c = connection.get()] {
      Serve(*c);
      c->Done = true;
    });
    m_connections.push_back(std::move(connection));
  }
}

// A failed TLS handshake skips the request loop, but the SSL object is still freed and the socket
// shut down.
void HttpsTestServer::Serve(Connection& connection) {
  SSL* ssl = SSL_new(Ctx(m_sslCtx));
  if (!ssl) return;
  SSL_set_fd(ssl, connection.Fd);
  if (SSL_accept(ssl) == 1) {
    std::string buffer;
    for (;;) {
      size_t headEnd;
      // Reads at least one more byte until the blank line ending the head arrives; a head over
      // kMaxHeaderBytes or a failed read ends the connection.
      while ((headEnd = buffer.find("\r\n\r\n")) == std::string::npos) {
        if (buffer.size() > kMaxHeaderBytes || !ReadAtLeast(ssl, buffer, buffer.size() + 1)) {
          headEnd = std::string::npos;
          break;
        }
      }
      if (headEnd == std::string::npos) break;
      HttpRequest request;
      HttpReply reply;
      bool keepAlive = true;
      // A malformed head gets 400 and a chunked request gets 501; both are answered without
      // reading a body and then closed.
      if (!ParseHead(buffer.substr(0, headEnd), request)) {
        reply = {400, {}, "bad request head"};
        keepAlive = false;
      } else if (!request.Header("Transfer-Encoding").empty()) {
        reply = {501, {}, "chunked bodies are not supported"};
        keepAlive = false;
      }
      // Drops the head and its four-byte terminator; what remains is the start of the body or of
      // the next request.
      buffer.erase(0, headEnd + 4);
      if (keepAlive) {
        const std::string length = request.Header("Content-Length");
        size_t bodySize = 0;
        // An absent Content-Length means an empty body; for "10", bodySize becomes 10.
        const auto parsed = std::from_chars(length.data(), length.data() + length.size(), bodySize);
        if (!length.empty() && (parsed.ec != std::errc() || bodySize > kMaxBodyBytes)) {
          WriteAll(ssl, Serialize({400, {}, "bad Content-Length"}, false));
          break;
        }
        // Bytes beyond bodySize stay in the buffer for the next request on this connection.
        if (!ReadAtLeast(ssl, buffer, bodySize)) break;
        request.Body = buffer.substr(0, bodySize);
        buffer.erase(0, bodySize);
        // The connection stays open unless the client sent "Connection: close" in any letter case.
        keepAlive = strcasecmp(request.Header("Connection").c_str(), "close") != 0;
        try {
          // An exception from the handler becomes a 500 reply carrying its text instead of ending
          // the thread.
          reply = m_handler(request);
        } catch (const std::exception& e) {
          reply = {
              500, {{"Content-Type", "text/plain"}}, std::string("handler failed: ") + e.what()};
        }
      }
      // The loop ends after a failed write or a reply marked to close.
      if (!WriteAll(ssl, Serialize(reply, keepAlive)) || !keepAlive) break;
    }
    SSL_shutdown(ssl);
  }
  SSL_free(ssl);
  ERR_clear_error();
  // Shutting down the socket lets the client see end of stream now; the descriptor is closed only
  // after the thread is joined.
  shutdown(connection.Fd, SHUT_RDWR);  // the client sees the end now; the fd closes after join
}

}  // namespace velquon::test
