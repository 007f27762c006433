// Round trip of one "get" request through the session component, transport and fake server
// on 127.0.0.1. Reports the median and 90th percentile of 200 single requests.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "FakeXmlBlasterServer.h"
#include "platform/MainThread.h"
#include "xmlblaster/qxLumbraXBCore.h"
#include "xmlblaster/xbQosTypes.h"

namespace {

using namespace velquon;

void RunGetRoundTrips(benchmark::State& state, bool dispatchOnMainThread) {
  // Sets the dispatch mode before the session is created. It is set back to true below, so a later
  // benchmark starts in console mode.
  platform::SetConsoleApplication(!dispatchOnMainThread);
  fakes::FakeXmlBlasterServer server;
  // The fake server answers a get on this key with "12345".
  server.SetGetContent("__cmd:?uptime", "12345");
  auto session = std::make_unique<xb::TLumbraXBExpressBase>();
  session->SetHost("127.0.0.1");
  session->SetPort(server.Port());
  xb::TConnectQos connectQos("bench", "secret");
  connectQos.SetSessionName("velquon");
  session->Connect(connectQos);

  const xb::TGetKey key("__cmd:?uptime", false);
  const xb::TGetQos qos;
  std::vector<double> micros;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(session->GetMessages(key, qos));
    // Each iteration is one request, and its duration is stored for the percentiles computed
    // later.
    micros.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }

  session->Disconnect(xb::TDisconnectQos());
  // The session is destroyed while the benchmark's mode is still in effect, before the mode is
  // reset.
  session.reset();
  platform::SetConsoleApplication(true);

  std::sort(micros.begin(), micros.end());
  // After sorting 200 samples, the median is index 100 and the 90th percentile is index 180.
  state.counters["median_us"] = micros[micros.size() / 2];
  state.counters["p90_us"] = micros[micros.size() * 9 / 10];
}

void BM_GetRoundTrip_ReceiveThreadDispatch(benchmark::State& state) {
  RunGetRoundTrips(state, false);
}
void BM_GetRoundTrip_MainThreadDispatch(benchmark::State& state) { RunGetRoundTrips(state, true); }

BENCHMARK(BM_GetRoundTrip_ReceiveThreadDispatch)->Iterations(200)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GetRoundTrip_MainThreadDispatch)->Iterations(200)->Unit(benchmark::kMicrosecond);

}  // namespace
