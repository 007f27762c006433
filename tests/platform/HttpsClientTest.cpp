/*
 * Exercises the POST client against a local TLS test server whose handler echoes the method, path,
 * two request headers and body back in its reply. The fixture starts one server per test with a
 * freshly made certificate set and counts handler calls, so tests that must fail before sending
 * can check the count stayed at zero. HttpsPost is used one request at a time. THttpClient keeps
 * its connection between posts and reports how many connections it opened. The free-standing tests
 * build their own servers or listeners to check host names, time-outs and plain HTTP to loopback.
 */
#include "platform/HttpsClient.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "support/https/HttpsTestServer.h"
#include "support/https/TestCertificates.h"
#include "support/net/LoopbackListener.h"

namespace velquon::platform {
namespace {

using test::HttpReply;
using test::HttpRequest;
using test::HttpsTestServer;
using test::TestCertificates;
using ::testing::HasSubstr;

// Matches the name exactly, case included. The '<missing>' marker tells an absent header apart
// from one sent with an empty value.
std::string FindHeader(const HttpResponse& response, const std::string& name) {
  for (const auto& [key, value] : response.Headers) {
    if (key == name) return value;
  }
  return "<missing>";
}

// Echoes what it received so the client side can check every part of the request.
class HttpsClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each handled request bumps m_calls. A request to '/fail' gets 500 and any other path gets
    // 201, and the body always comes back unchanged.
    m_server = std::make_unique<HttpsTestServer>(
        m_certs.CertFile(), m_certs.KeyFile(), [this](const HttpRequest& request) {
          ++m_calls;
          HttpReply reply;
          reply.Status = request.Path == "/fail" ? 500 : 201;
          reply.Headers = {{"X-Method", request.Method},
                           {"X-Path", request.Path},
                           {"X-Content-Type", request.Header("Content-Type")},
                           {"X-Custom", request.Header("X-Custom")}};
          reply.Body = request.Body;
          return reply;
        });
    m_server->Start();
  }
  // Stopping here, before members are destroyed, matters because m_calls is declared after
  // m_server and so is destroyed first, while the server's handler still refers to it.
  void TearDown() override { m_server->Stop(); }

  // Trusts only the test CA. The time-outs are generous for a loaded machine but finite, so a hang
  // fails the test instead of stalling it.
  HttpsOptions Trusting() const {
    HttpsOptions options;
    options.CaFile = m_certs.CaFile();
    options.ConnectTimeoutMs = 5000;
    options.TotalTimeoutMs = 10000;
    return options;
  }

  TestCertificates m_certs;
  std::unique_ptr<HttpsTestServer> m_server;
  // Tests that expect a refusal before anything is sent check that this is still zero.
  std::atomic<int> m_calls{0};
};

TEST_F(HttpsClientTest, PostRoundTripWithTrustedCa) {
  // The query string, a header value containing a space and the non-ASCII body bytes must all
  // reach the server unchanged.
  const HttpResponse response =
      HttpsPost(m_server->BaseUrl() + "/queue/a?x=1",
                {{"Content-Type", "text/xml; charset=utf-8"}, {"X-Custom", "v 1"}},
                "<hello>\xc3\xa4</hello>", Trusting());
  EXPECT_EQ(201, response.Status);
  EXPECT_EQ("<hello>\xc3\xa4</hello>", response.Body);
  EXPECT_EQ("POST", FindHeader(response, "X-Method"));
  EXPECT_EQ("/queue/a?x=1", FindHeader(response, "X-Path"));
  EXPECT_EQ("text/xml; charset=utf-8", FindHeader(response, "X-Content-Type"));
  EXPECT_EQ("v 1", FindHeader(response, "X-Custom"));
}

// A 500 reply is a normal result, not an EHttpError: the caller reads Status and Body itself.
TEST_F(HttpsClientTest, ErrorStatusReturnsNormallyWithItsBody) {
  const HttpResponse response = HttpsPost(m_server->BaseUrl() + "/fail", {}, "fault", Trusting());
  EXPECT_EQ(500, response.Status);
  EXPECT_EQ("fault", response.Body);
}

// A body above libcurl's "Expect: 100-continue" threshold must go out at once and come back whole.
TEST_F(HttpsClientTest, LargeBodyRoundTrip) {
  // 3 MiB with a letter at every seventh byte, so a dropped or reordered chunk changes the
  // content. Comparing with == inside EXPECT_TRUE keeps a failure from printing both strings.
  std::string body(3 * 1024 * 1024, 'x');
  for (size_t i = 0; i < body.size(); i += 7) body[i] = static_cast<char>('a' + i % 26);
  const HttpResponse response = HttpsPost(m_server->BaseUrl() + "/", {}, body, Trusting());
  EXPECT_EQ(201, response.Status);
  EXPECT_TRUE(response.Body == body);
}

// Each of the four threads posts its own distinct body and counts only an exact echo, so replies
// crossed between threads lower the total below 4.
TEST_F(HttpsClientTest, ConcurrentPostsFromSeveralThreads) {
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      const std::string body = "thread " + std::to_string(t);
      if (HttpsPost(m_server->BaseUrl() + "/", {}, body, Trusting()).Body == body) ++ok;
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(4, ok.load());
}

// An empty CaFile leaves only the system store, and another test CA does not vouch for this server
// either. Both must be refused with a message naming the certificate, and no request may reach the
// handler.
TEST_F(HttpsClientTest, UntrustedCertificateFailsWithClearError) {
  TestCertificates other;
  struct Case {
    const char* name;
    std::string caFile;
  };
  const Case cases[] = {{"system store only", ""}, {"another CA", other.CaFile()}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpsOptions options = Trusting();
    options.CaFile = c.caFile;
    try {
      HttpsPost(m_server->BaseUrl() + "/", {}, "x", options);
      ADD_FAILURE() << "an untrusted certificate was accepted";
    } catch (const EHttpError& e) {
      EXPECT_THAT(e.what(), HasSubstr("certificate")) << e.what();
    }
  }
  EXPECT_EQ(0, m_calls.load());
}

// Every non-https URL, the empty one and the unknown scheme included, must be refused without
// contacting the server. The last check shows that the refusals do not come from the port being
// unreachable.
TEST_F(HttpsClientTest, NonHttpsUrlsAreRefusedBeforeSending) {
  const std::string hostPort = "127.0.0.1:" + std::to_string(m_server->Port());
  const std::string urls[] = {"http://" + hostPort + "/", "ftp://" + hostPort + "/", hostPort + "/",
                              "", "httpx://" + hostPort + "/"};
  for (const std::string& url : urls) {
    SCOPED_TRACE(url);
    EXPECT_THROW(HttpsPost(url, {}, "x", Trusting()), EHttpError);
  }
  EXPECT_EQ(0, m_calls.load());
  // The scheme is case-insensitive.
  EXPECT_EQ(201, HttpsPost("HTTPS://" + hostPort + "/", {}, "x", Trusting()).Status);
}

// A CR LF inside a value would add a header of the caller's making, and a colon in a name would
// change where the name ends. Both must throw before anything is sent.
TEST_F(HttpsClientTest, HeaderWithLineBreakIsRefused) {
  EXPECT_THROW(
      HttpsPost(m_server->BaseUrl() + "/", {{"X-A", "1\r\nX-Injected: 2"}}, "x", Trusting()),
      EHttpError);
  EXPECT_THROW(HttpsPost(m_server->BaseUrl() + "/", {{"X-A:B", "1"}}, "x", Trusting()), EHttpError);
  EXPECT_EQ(0, m_calls.load());
}

// The message must name the CA file so that a wrong path is easy to find.
TEST_F(HttpsClientTest, UnreadableCaFileIsReported) {
  HttpsOptions options = Trusting();
  options.CaFile = m_certs.Directory() + "/missing.pem";
  try {
    HttpsPost(m_server->BaseUrl() + "/", {}, "x", options);
    ADD_FAILURE() << "no error";
  } catch (const EHttpError& e) {
    EXPECT_THAT(e.what(), HasSubstr("missing.pem"));
  }
}

TEST(HttpsClientHostTest, CertificateForAnotherHostIsRejected) {
  TestCertificates certs(TestCertificates::Names{{"other.invalid"}, {}});
  HttpsTestServer server(certs.CertFile(), certs.KeyFile(),
                         [](const HttpRequest&) { return HttpReply{}; });
  server.Start();
  HttpsOptions options;
  options.CaFile = certs.CaFile();
  try {
    HttpsPost(server.BaseUrl() + "/", {}, "x", options);
    ADD_FAILURE() << "a certificate for another host was accepted";
  } catch (const EHttpError& e) {
    EXPECT_THAT(e.what(), HasSubstr("127.0.0.1")) << e.what();
  }
}

// A peer that accepts the TCP connection but never speaks TLS: the connect time-out ends it.
TEST(HttpsClientTimeoutTest, SilentPeerTimesOutWithinBound) {
  const test::TLoopbackListener silent;  // never accepted: the kernel completes the handshake
  HttpsOptions options;
  // The connect limit is 500 ms and the total limit is 60 s. An end between 0.3 and 3 s shows that
  // the connect limit, not the total one, ended the attempt.
  options.ConnectTimeoutMs = 500;
  options.TotalTimeoutMs = 60000;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(
      HttpsPost("https://127.0.0.1:" + std::to_string(silent.Port()) + "/", {}, "x", options),
      EHttpError);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GT(seconds, 0.3);
  EXPECT_LT(seconds, 3.0);
}

// A server that takes the request and never answers: the total time-out ends it.
TEST(HttpsClientTimeoutTest, UnansweredRequestTimesOutWithinBound) {
  std::mutex mutex;
  std::condition_variable released;
  bool release = false;
  TestCertificates certs;
  // The handler holds the request until release is set or 30 s pass, so the client's 700 ms total
  // time-out must fire first.
  HttpsTestServer server(certs.CertFile(), certs.KeyFile(), [&](const HttpRequest&) {
    std::unique_lock lock(mutex);
    released.wait_for(lock, std::chrono::seconds(30), [&] { return release; });
    return HttpReply{};
  });
  server.Start();
  HttpsOptions options;
  options.CaFile = certs.CaFile();
  options.TotalTimeoutMs = 700;
  const auto start = std::chrono::steady_clock::now();
  try {
    HttpsPost(server.BaseUrl() + "/", {}, "x", options);
    ADD_FAILURE() << "no time-out";
  } catch (const EHttpError& e) {
    EXPECT_THAT(e.what(), HasSubstr("timed out")) << e.what();
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // At least 0.5 s shows the client really waited close to its 700 ms limit instead of failing
  // early.
  EXPECT_GT(seconds, 0.5);
  EXPECT_LT(seconds, 3.0);
  {
    std::lock_guard lock(mutex);
    release = true;
  }
  released.notify_all();
}

}  // namespace
}  // namespace velquon::platform

namespace velquon::platform {
namespace {

// Reuses the echo-server fixture for the client that keeps its connection.
class HttpClientReuseTest : public HttpsClientTest {};

// Five posts on one client must all travel over a single connection, as ConnectionsOpened reports.
TEST_F(HttpClientReuseTest, OneConnectionServesConsecutiveRequests) {
  THttpClient client;
  for (int i = 0; i < 5; ++i) {
    const std::string body = "request " + std::to_string(i);
    EXPECT_EQ(client.Post(m_server->BaseUrl() + "/", {{"X-Custom", "c"}}, body, Trusting()).Body,
              body);
  }
  EXPECT_EQ(client.ConnectionsOpened(), 1);
}

// A 500 reply must not make the client drop its connection.
TEST_F(HttpClientReuseTest, ErrorStatusKeepsTheConnection) {
  THttpClient client;
  EXPECT_EQ(client.Post(m_server->BaseUrl() + "/fail", {}, "x", Trusting()).Status, 500);
  EXPECT_EQ(client.Post(m_server->BaseUrl() + "/", {}, "y", Trusting()).Status, 201);
  EXPECT_EQ(client.ConnectionsOpened(), 1);
}

// A client is used here from a thread other than the one that created it and first posted with it,
// and that call must throw. The error string is written only inside the thread and read after
// join, so it needs no lock.
TEST_F(HttpClientReuseTest, AnotherThreadIsRefused) {
  THttpClient client;
  client.Post(m_server->BaseUrl() + "/", {}, "x", Trusting());
  std::string error;
  std::thread other([&] {
    try {
      client.Post(m_server->BaseUrl() + "/", {}, "x", Trusting());
    } catch (const EHttpError& e) {
      error = e.Message();
    }
  });
  other.join();
  EXPECT_THAT(error, HasSubstr("thread other than its own"));
}

// Loopback means localhost in any letter case, any 127.x address, and ::1 with or without
// brackets. Names that only begin with a loopback form, and neighbouring addresses, do not count.
// UrlHost drops user info, the port and IPv6 brackets.
TEST(HttpClientLoopbackTest, LoopbackHostsAreRecognised) {
  for (const char* host : {"localhost", "LOCALHOST", "127.0.0.1", "127.1.2.3", "::1", "[::1]"}) {
    EXPECT_TRUE(IsLoopbackHost(host)) << host;
  }
  for (const char* host : {"", "example.com", "127.0.0.1.example.com", "10.0.0.1", "128.0.0.1",
                           "localhost.example.com", "::2"}) {
    EXPECT_FALSE(IsLoopbackHost(host)) << host;
  }
  EXPECT_EQ(UrlHost("http://user@127.0.0.1:9324/queue"), "127.0.0.1");
  EXPECT_EQ(UrlHost("http://[::1]:80/"), "::1");
  EXPECT_EQ(UrlHost("https://sqs.eu-west-1.amazonaws.com/"), "sqs.eu-west-1.amazonaws.com");
}

// Plain http is for local emulators only: refused before any name lookup for other hosts, and
// refused for loopback too unless the caller allows it.
TEST(HttpClientLoopbackTest, PlainHttpOnlyForLoopbackWhenAllowed) {
  HttpsOptions allow;
  allow.AllowLoopbackHttp = true;
  THttpClient client;
  for (const char* url : {"http://example.invalid/", "http://10.0.0.1/", "http://127.0.0.1.nip.io/",
                          "ftp://127.0.0.1/"}) {
    try {
      client.Post(url, {}, "x", allow);
      ADD_FAILURE() << url;
    } catch (const EHttpError& e) {
      EXPECT_THAT(e.Message(), HasSubstr("this computer")) << url;
    }
  }
  // With default options, plain http to loopback throws as well.
  EXPECT_THROW(client.Post("http://127.0.0.1:1/", {}, "x", {}), EHttpError);
}

// A one-shot plain HTTP peer on loopback: reads one request, answers 200 with its body.
TEST(HttpClientLoopbackTest, PlainHttpToLoopbackRoundTrip) {
  test::TLoopbackListener listener;
  std::thread peer([&listener] {
    const int fd = listener.Accept();
    if (fd < 0) return;
    std::string request;
    char buffer[4096];
    // Reads until the header break followed by the body appears, or until the client closes, so
    // the reply goes out only after the whole request has arrived.
    while (request.find("\r\n\r\nhello") == std::string::npos) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n <= 0) break;
      request.append(buffer, static_cast<size_t>(n));
    }
    // The exact Content-Length and Connection: close let the client finish reading without waiting
    // for more data.
    const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
    [[maybe_unused]] const ssize_t written = ::write(fd, reply.data(), reply.size());
    ::close(fd);
  });
  HttpsOptions allow;
  allow.AllowLoopbackHttp = true;
  allow.TotalTimeoutMs = 10000;
  THttpClient client;
  const HttpResponse response =
      client.Post("http://127.0.0.1:" + std::to_string(listener.Port()) + "/", {}, "hello", allow);
  // Joined before the checks so the peer thread has finished whichever way the post ended.
  peer.join();
  EXPECT_EQ(response.Status, 200);
  EXPECT_EQ(response.Body, "ok");
}

}  // namespace
}  // namespace velquon::platform
