// Codec throughput: a frame with 5 headers and a 1 KiB body written and parsed back.
#include <benchmark/benchmark.h>

#include <string>

#include "stompframe/QXStompFrame.h"

namespace {

using velquon::stomp::TQXStompFrame;

// Every benchmark below uses the same frame, so their figures can be compared.
TQXStompFrame SampleFrame() {
  TQXStompFrame frame;
  frame.SetCommand("MESSAGE");
  frame.SetHeader("destination", "/queue/velquon.bench");
  frame.SetHeader("message-id", "ID:host-12345-1700000000000-1:1:1:1:1");
  frame.SetHeader("timestamp", "1700000000000");
  frame.SetHeader("priority", "4");
  frame.SetHeader("content-length", "1024");
  std::string body(1024, 'x');
  // Positions 0, 97, …, 1018 give 11 NUL bytes. Only the content-length header lets the parser
  // read the body past them.
  for (std::size_t i = 0; i < body.size(); i += 97) body[i] = '\0';  // binary body
  frame.SetBody(std::move(body));
  return frame;
}

void BM_OutputThenParse(benchmark::State& state) {
  const auto frame = SampleFrame();
  for (auto _ : state) {
    // Output runs inside the loop, so this figure covers both directions that BM_Output and
    // BM_Parse measure separately.
    const auto wire = frame.Output();
    auto parsed = TQXStompFrame::Parse(wire);
    benchmark::DoNotOptimize(parsed);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OutputThenParse);

void BM_Output(benchmark::State& state) {
  const auto frame = SampleFrame();
  for (auto _ : state) {
    auto wire = frame.Output();
    benchmark::DoNotOptimize(wire);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Output);

void BM_Parse(benchmark::State& state) {
  // The wire text is built once, outside the loop, so only parsing is timed.
  const auto wire = SampleFrame().Output();
  for (auto _ : state) {
    auto parsed = TQXStompFrame::Parse(wire);
    benchmark::DoNotOptimize(parsed);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Parse);

}  // namespace
