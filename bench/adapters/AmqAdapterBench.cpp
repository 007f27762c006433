// The ActiveMQ adapter's connect sequence (Connect, GetVersion, Refresh, Disconnect, as the
// window runs it) against real brokers, side by side in one run:
//   - the command agent with one connection per command (what each command cost before) and
//     with one connection for the whole sequence;
//   - STOMP only, on a broker without agent;
// each with 50 and with 5,000 queues, and the process's memory growth over one 5,000-queue
// refresh. Brokers: VELQUON_BENCH_AGENT_PORT (a broker with the command agent, default 61643:
// `VELQUON_SANDBOX_PORT=61643 VELQUON_SANDBOX_DIR=.sandbox-agent scripts/activemq-sandbox
// start`, so the shared broker keeps its queues) and VELQUON_BENCH_STOCK_PORT (default 61623,
// `scripts/activemq-sandbox --stock start`), both started with empty data folders. The queues
// velquon.bench.<n> are made once per run and stay.

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "adapters/LumbraAMQAdapter.h"
#include "messaging/QXAmqManagementSession.h"
#include "messaging/qxLumbraExpressAdmin.h"
#include "support/Broker.h"

namespace velquon::adapters {
namespace {

using testsupport::EnvOr;

const testsupport::TBrokerSettings kBroker = testsupport::TestBroker();
const std::string& kHost = kBroker.host;
const std::string& kUser = kBroker.user;
const std::string& kPassword = kBroker.password;

int AgentPort() {
  return std::stoi(EnvOr("VELQUON_BENCH_AGENT_PORT", "61643"));
}
int StockPort() {
  return std::stoi(EnvOr("VELQUON_BENCH_STOCK_PORT", "61623"));
}

std::unique_ptr<TLumbraAMQAdapter> Adapter(int port, TAmqManagementMode mode);

// Makes the queues velquon.bench.0 to count-1 on the broker (a message each, not persistent)
// and waits until the broker lists them all: it creates them well after taking the SENDs.
void EnsureQueues(int port, int count) {
  static std::set<std::pair<int, int>> done;
  if (!done.insert({port, count}).second) return;
  messaging::TQXAmqManagementSession session;
  session.Open(kHost, static_cast<std::uint16_t>(port), kUser, kPassword);
  for (int i = 0; i < count; ++i)
    session.Send("/queue/velquon.bench." + std::to_string(i), "x", {{"persistent", "false"}});
  session.Close();
  const auto lister = Adapter(port, TAmqManagementMode::StompOnly);
  for (int attempt = 0; attempt < 600; ++attempt) {
    lister->Connect();
    lister->Refresh();
    lister->Disconnect();
    int listed = 0;
    for (const auto& queue : lister->GetQueues())
      if (queue->GetName().rfind("velquon.bench.", 0) == 0) ++listed;
    if (listed >= count) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  std::fprintf(stderr, "the broker on %d did not list %d queues in time\n", port, count);
}

std::unique_ptr<TLumbraAMQAdapter> Adapter(int port, TAmqManagementMode mode) {
  auto adapter = std::make_unique<TLumbraAMQAdapter>();
  adapter->SetUrl(kHost + ":" + std::to_string(port));
  adapter->SetUsername(kUser);
  adapter->SetPassword(kPassword);
  adapter->SetManagementMode(mode);
  return adapter;
}

void Sequence(TLumbraAMQAdapter& adapter) {
  adapter.Connect();
  benchmark::DoNotOptimize(adapter.GetVersion());
  adapter.Refresh();
  adapter.Disconnect();
}

// Bytes the heap hands out at the moment.
double HeapInUse() {
  return static_cast<double>(mallinfo2().uordblks);
}

void Report(benchmark::State& state, TLumbraAMQAdapter& adapter) {
  state.counters["queues"] = static_cast<double>(adapter.GetQueues().size());
  state.counters["topics"] = static_cast<double>(adapter.GetTopics().size());
  state.counters["clients"] = static_cast<double>(adapter.GetClients().size());
}

// Before: five console commands, each through a component opened and closed for it.
void BM_AgentConnectionPerCommand(benchmark::State& state) {
  EnsureQueues(AgentPort(), static_cast<int>(state.range(0)));
  const char* commands[] = {"list --version", "query --objname type=Broker,brokerName=*",
                            "query --objname type=Broker,brokerName=*,connector=clientConnectors,"
                            "connectorName=*,connectionViewType=clientId,connectionName=* "
                            "--view ClientId",
                            "query -QQueue=* --view Name", "query -QTopic=* --view Name"};
  for (auto _ : state) {
    for (const char* command : commands) {
      messaging::TLumbraExpressAdmin admin;
      admin.SetHost(kHost);
      admin.SetPort(AgentPort());
      admin.SetUsername(kUser);
      admin.SetPassword(kPassword);
      admin.SetActive(true);
      benchmark::DoNotOptimize(admin.SendAdminCommand(command));
      admin.SetActive(false);
    }
  }
}

void BM_AgentOneConnection(benchmark::State& state) {
  EnsureQueues(AgentPort(), static_cast<int>(state.range(0)));
  const auto adapter = Adapter(AgentPort(), TAmqManagementMode::CommandAgent);
  for (auto _ : state) Sequence(*adapter);
  Report(state, *adapter);
}

void BM_StompOnly(benchmark::State& state) {
  EnsureQueues(StockPort(), static_cast<int>(state.range(0)));
  const auto adapter = Adapter(StockPort(), TAmqManagementMode::StompOnly);
  for (auto _ : state) Sequence(*adapter);
  Report(state, *adapter);
}

// The heap a new adapter holds after one 5,000-queue refresh (its lists and the advisory
// snapshot).
void BM_StompOnlyMemoryAfterRefresh(benchmark::State& state) {
  EnsureQueues(StockPort(), 5000);
  for (auto _ : state) {
    const double before = HeapInUse();
    const auto adapter = Adapter(StockPort(), TAmqManagementMode::StompOnly);
    Sequence(*adapter);
    state.counters["adapter_heap_KiB"] = (HeapInUse() - before) / 1024.0;
    Report(state, *adapter);
  }
}

#define VELQUON_AMQ_BENCH(name, ...) \
  BENCHMARK(name)                    \
      ->__VA_ARGS__->Iterations(1)   \
      ->Repetitions(5)               \
      ->ReportAggregatesOnly(true)   \
      ->UseRealTime()                \
      ->Unit(benchmark::kMillisecond)

// All 50-queue figures first: the queues made for 5,000 stay on the brokers.
VELQUON_AMQ_BENCH(BM_AgentConnectionPerCommand, Arg(50));
VELQUON_AMQ_BENCH(BM_AgentOneConnection, Arg(50));
VELQUON_AMQ_BENCH(BM_StompOnly, Arg(50));
VELQUON_AMQ_BENCH(BM_AgentConnectionPerCommand, Arg(5000));
VELQUON_AMQ_BENCH(BM_AgentOneConnection, Arg(5000));
VELQUON_AMQ_BENCH(BM_StompOnly, Arg(5000));
BENCHMARK(BM_StompOnlyMemoryAfterRefresh)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velquon::adapters
