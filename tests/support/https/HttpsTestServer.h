#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace velquon::test {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string Method;
  std::string Path;  // as sent, query included
  HeaderList Headers;
  std::string Body;
  // The first header of that name (case-insensitive), or empty.
  std::string Header(const std::string& name) const;
};

struct HttpReply {
  int Status = 200;
  HeaderList Headers;  // Content-Length is added by the server
  std::string Body;
};

// Serves HTTPS/1.1 on 127.0.0.1, ephemeral port, with the given certificate and key (PEM files).
// Each connection gets its own thread, so the handler runs on those threads, possibly several at
// once: it must be thread-safe. Start() returns once the port accepts connections; Stop() (also
// run by the destructor) closes every connection and joins every thread.
// Start/Stop/Port are for one controlling thread.
class HttpsTestServer {
 public:
  using Handler = std::function<HttpReply(const HttpRequest&)>;

  HttpsTestServer(std::string certFile, std::string keyFile, Handler handler);
  ~HttpsTestServer();
  HttpsTestServer(const HttpsTestServer&) = delete;
  HttpsTestServer& operator=(const HttpsTestServer&) = delete;

  void Start();
  void Stop();
  uint16_t Port() const { return m_port; }
  std::string BaseUrl() const;  // "https://127.0.0.1:<port>"

 private:
  struct Connection;
  void AcceptLoop();
  void Serve(Connection& connection);
  void ReapFinished();

  std::string m_certFile;
  std::string m_keyFile;
  Handler m_handler;
  void* m_sslCtx = nullptr;  // SSL_CTX, kept out of this header
  int m_listenFd = -1;
  uint16_t m_port = 0;
  std::thread m_acceptThread;
  std::mutex m_mutex;  // guards m_connections and m_stopping
  std::vector<std::shared_ptr<Connection>> m_connections;
  bool m_stopping = false;
};

}  // namespace velquon::test
