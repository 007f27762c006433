// The xmlBlaster adapter against the fake server on 127.0.0.1: one administration query's
// round trip (median and 90th percentile of 200) and the wall time of Refresh (15 queries),
// both with received messages dispatched on the receive thread (console programs) and handed
// to the waiting main thread (as in the window). Beside them, in the same run and against the
// same kind of server, a bare blocking socket client sends the same "get" and reads its reply:
// the floor the adapter is measured against.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "FakeXmlBlasterServer.h"
#include "adapters/LumbraXBAdapter.h"
#include "platform/MainThread.h"

namespace {

using namespace velquon;

constexpr const char* kServerInfoQueries[] = {
    "?nodeList",   "?startupDate", "?uptime",    "?runlevel",       "?freeMem",
    "?instanceId", "?nodeId",      "?version",   "?revisionNumber", "?hostname",
    "?port",       "?numClients",  "?maxClients"};

void Script(fakes::FakeXmlBlasterServer& server) {
  for (const char* query : kServerInfoQueries)
    server.SetGetContent(std::string("__cmd:") + query, "12345");
  server.SetGetContent("__cmd:?getClients", "joe\nann\n__RequestBroker_internal[fake]");
  server.SetGetContent("__cmd:?getTopics", "news\nalerts\norders\naudit");
}

// A connected adapter and a scripted server for one benchmark run.
struct Setup {
  explicit Setup(bool dispatchOnMainThread) {
    platform::SetConsoleApplication(!dispatchOnMainThread);
    Script(server);
    adapter = std::make_unique<adapters::TLumbraXBAdapter>();
    adapter->SetUrl("127.0.0.1");
    adapter->SetPort(server.Port());
    adapter->SetUsername("bench");
    adapter->SetPassword("secret");
    adapter->Connect();
  }
  ~Setup() {
    adapter->Disconnect();
    adapter.reset();
    platform::SetConsoleApplication(true);
  }
  fakes::FakeXmlBlasterServer server;
  std::unique_ptr<adapters::TLumbraXBAdapter> adapter;
};

template <typename Action>
void Measure(benchmark::State& state, Action&& action) {
  std::vector<double> micros;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    action();
    micros.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
            .count());
  }
  std::sort(micros.begin(), micros.end());
  state.counters["median_us"] = micros[micros.size() / 2];
  state.counters["p90_us"] = micros[micros.size() * 9 / 10];
}

// The bare client: one blocking TCP socket, the request bytes built once, the reply read by
// its length field. No threads, no decoding beyond the length.
class RawClient {
 public:
  explicit RawClient(std::uint16_t port) {
    m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (m_fd < 0 || ::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
      throw std::runtime_error("raw client: connect failed");
    const int one = 1;
    ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  ~RawClient() { ::close(m_fd); }

  // Sends `request` (a whole message) and reads one whole reply.
  std::string RoundTrip(const std::string& request) {
    for (std::size_t sent = 0; sent < request.size();) {
      const ssize_t n = ::send(m_fd, request.data() + sent, request.size() - sent, 0);
      if (n <= 0) throw std::runtime_error("raw client: send failed");
      sent += static_cast<std::size_t>(n);
    }
    std::string reply = Read(10);
    reply += Read(std::stoul(reply) - 10);
    return reply;
  }

 private:
  std::string Read(std::size_t n) {
    std::string bytes(n, '\0');
    for (std::size_t got = 0; got < n;) {
      const ssize_t r = ::recv(m_fd, bytes.data() + got, n - got, 0);
      if (r <= 0) throw std::runtime_error("raw client: recv failed");
      got += static_cast<std::size_t>(r);
    }
    return bytes;
  }

  int m_fd = -1;
};

void BM_AdminQuery_RawSocketClient(benchmark::State& state) {
  fakes::FakeXmlBlasterServer server;
  Script(server);
  RawClient client(server.Port());
  client.RoundTrip(fakes::FakeXmlBlasterServer::Encode('I', "1", "connect",
                                                       {fakes::FakeUnit{"", "", "<qos/>"}}));
  const std::string get = fakes::FakeXmlBlasterServer::Encode(
      'I', "2", "get", {fakes::FakeUnit{"<key oid='__cmd:?uptime' />", "", "<qos/>"}},
      server.SessionId());
  Measure(state, [&] { benchmark::DoNotOptimize(client.RoundTrip(get)); });
}

void RunQuery(benchmark::State& state, bool dispatchOnMainThread) {
  Setup setup(dispatchOnMainThread);
  Measure(state, [&] { benchmark::DoNotOptimize(setup.adapter->ExecuteCommand("?uptime")); });
}

void RunRefresh(benchmark::State& state, bool dispatchOnMainThread) {
  Setup setup(dispatchOnMainThread);
  Measure(state, [&] { setup.adapter->Refresh(); });
}

void BM_AdminQuery_ReceiveThreadDispatch(benchmark::State& state) {
  RunQuery(state, false);
}
void BM_AdminQuery_MainThreadDispatch(benchmark::State& state) {
  RunQuery(state, true);
}
void BM_Refresh_ReceiveThreadDispatch(benchmark::State& state) {
  RunRefresh(state, false);
}
void BM_Refresh_MainThreadDispatch(benchmark::State& state) {
  RunRefresh(state, true);
}

BENCHMARK(BM_AdminQuery_RawSocketClient)->Iterations(200)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AdminQuery_ReceiveThreadDispatch)->Iterations(200)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AdminQuery_MainThreadDispatch)->Iterations(200)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Refresh_ReceiveThreadDispatch)->Iterations(50)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Refresh_MainThreadDispatch)->Iterations(50)->Unit(benchmark::kMicrosecond);

}  // namespace
