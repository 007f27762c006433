// The ActiveMQ adapter's connect sequence against the local ActiveMQ with its command agent
// (VELQUON_TEST_BROKER_HOST/PORT/USER/PASSWORD): GetVersion, then Refresh, as the window runs
// them; five commands, each with a connection of its own.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "adapters/LumbraAMQAdapter.h"

namespace velquon::adapters {
namespace {

std::string EnvOr(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : fallback;
}

std::unique_ptr<TLumbraAMQAdapter> TestAdapter() {
  auto adapter =
      std::make_unique<TLumbraAMQAdapter>(std::stoi(EnvOr("VELQUON_TEST_BROKER_PORT", "61613")));
  adapter->SetUrl(EnvOr("VELQUON_TEST_BROKER_HOST", "127.0.0.1"));
  adapter->SetUsername(EnvOr("VELQUON_TEST_BROKER_USER", "joe"));
  adapter->SetPassword(EnvOr("VELQUON_TEST_BROKER_PASSWORD", "plover"));
  return adapter;
}

// Wall time of one connect sequence; the median of 10 is the figure to read.
void BM_ConnectSequence(benchmark::State& state) {
  const auto adapter = TestAdapter();
  for (auto _ : state) {
    benchmark::DoNotOptimize(adapter->GetVersion());
    adapter->Refresh();
  }
  state.counters["queues"] = static_cast<double>(adapter->GetQueues().size());
  state.counters["topics"] = static_cast<double>(adapter->GetTopics().size());
}
BENCHMARK(BM_ConnectSequence)
    ->Iterations(1)
    ->Repetitions(10)
    ->ReportAggregatesOnly(true)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// One command alone ("list --version"): what each of the five costs.
void BM_OneCommand(benchmark::State& state) {
  const auto adapter = TestAdapter();
  for (auto _ : state) benchmark::DoNotOptimize(adapter->GetVersion());
}
BENCHMARK(BM_OneCommand)
    ->Iterations(1)
    ->Repetitions(10)
    ->ReportAggregatesOnly(true)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velquon::adapters
