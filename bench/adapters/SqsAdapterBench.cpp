#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "adapters/LumbraSQSAdapter.h"
#include "fakes/sqs/FakeSqsServer.h"
#include "platform/MemTable.h"

namespace velquon::adapters {
namespace {

const std::string kBody(200, 'm');

// One fake service and one adapter over the two shared clients, for every benchmark; the fake
// stops at exit.
struct TBench {
  test::FakeSqsServer Fake;
  std::shared_ptr<TLumbraSQSAdapter> Adapter;
  std::shared_ptr<IQueue> Queue;

  TBench() {
    Fake.Start();
    Fake.AddQueue("bench");
    platform::HttpsOptions options = sqs::SqsHttpsOptions();
    options.CaFile = Fake.CaFile();
    Adapter = std::make_shared<TLumbraSQSAdapter>(
        std::make_shared<sqs::QueueServicePortType>(Fake.Endpoint(), options),
        std::make_shared<sqs::MessageQueuePortType>("", options));
    Adapter->SetUsername(Fake.Settings().AccessKeyId);
    Adapter->SetPassword(Fake.Settings().SecretKey);
    Queue = std::make_shared<TQueue>(Fake.QueueUrl("bench"));
    // Ten messages to browse.
    for (int i = 0; i < 10; ++i) Adapter->SendMessage(Queue, kBody);
  }
  static TBench& Get() {
    static TBench bench;
    return bench;
  }
};

// Each repetition is one signed request over a fresh HTTPS connection to the local fake, so
// the median over 100 repetitions is the figure to read.
void OneRequestEach(benchmark::internal::Benchmark* b) {
  b->Iterations(1)->Repetitions(100)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
}

void BM_SendMessageRoundTrip(benchmark::State& state) {
  TBench& b = TBench::Get();
  for (auto _ : state) b.Adapter->SendMessage(b.Queue, kBody);
}
BENCHMARK(BM_SendMessageRoundTrip)->Apply(OneRequestEach);

// Receive ten 200-character messages and fill the browse table.
void BM_BrowseQueueRoundTrip(benchmark::State& state) {
  TBench& b = TBench::Get();
  platform::TMemTable table;
  for (auto _ : state) b.Adapter->BrowseQueue(b.Queue, table);
  if (table.RecordCount() != 10) state.SkipWithError("browse did not show ten rows");
}
BENCHMARK(BM_BrowseQueueRoundTrip)->Apply(OneRequestEach);

void BM_RefreshRoundTrip(benchmark::State& state) {
  TBench& b = TBench::Get();
  for (auto _ : state) b.Adapter->Refresh();
}
BENCHMARK(BM_RefreshRoundTrip)->Apply(OneRequestEach);

}  // namespace
}  // namespace velquon::adapters
