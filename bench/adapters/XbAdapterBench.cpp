// The xmlBlaster adapter against the fake server on 127.0.0.1: one administration query's
// round trip (median and 90th percentile of 200) and the wall time of Refresh (15 queries).
// Both with received messages dispatched on the receive thread (console programs) and handed
// to the waiting main thread (as in the window).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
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

// A connected adapter and a scripted server for one benchmark run.
struct Setup {
  explicit Setup(bool dispatchOnMainThread) {
    platform::SetConsoleApplication(!dispatchOnMainThread);
    for (const char* query : kServerInfoQueries)
      server.SetGetContent(std::string("__cmd:") + query, "12345");
    server.SetGetContent("__cmd:?getClients", "joe, ann, \"the admin\"");
    server.SetGetContent("__cmd:?getTopics", "news, alerts, orders, audit");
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

BENCHMARK(BM_AdminQuery_ReceiveThreadDispatch)->Iterations(200)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AdminQuery_MainThreadDispatch)->Iterations(200)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Refresh_ReceiveThreadDispatch)->Iterations(50)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Refresh_MainThreadDispatch)->Iterations(50)->Unit(benchmark::kMicrosecond);

}  // namespace
