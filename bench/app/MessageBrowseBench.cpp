// Browsing 10,000 messages of 1 KiB from the local ActiveMQ (scripts/activemq-sandbox start)
// into the window's message model, as the queue's Data page does (the adapter's browse, then
// the records moved into the model), side by side with Debian's python3-stomp browsing the
// same queue and keeping the frames (bench/stomp/python_stomp_bench.py, mode browse), in
// alternating order, three rounds after a warm-up. Memory: the heap the model holds afterwards
// and the process's peak growth during the browse, against the bytes of the bodies browsed.
// Broker: VELQUON_TEST_BROKER_HOST, _PORT, _USER, _PASSWORD (127.0.0.1, 61613, joe, plover).
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "adapters/LumbraAMQAdapter.h"
#include "app/MessageView.h"
#include "support/Broker.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace velquon;

constexpr std::size_t kCount = 10000;
constexpr std::size_t kSize = 1024;
constexpr int kRounds = 3;

// A /proc/self/status figure in bytes ("VmRSS", "VmHWM").
double StatusBytes(const std::string& field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind(field + ":", 0) == 0) return std::stod(line.substr(field.size() + 1)) * 1024;
  return 0;
}

// Starts a new peak: VmHWM falls back to the present resident size.
void ResetPeak() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

struct TRound {
  double Seconds = 0;
  double HeldBytes = 0;  // heap in use by the model's rows afterwards
  double PeakBytes = 0;  // peak resident growth during the browse
};

TRound BrowseIntoModel(adapters::TLumbraAMQAdapter& adapter, const std::string& queue) {
  app::TMessageModel model;
  malloc_trim(0);
  const double heapBefore = static_cast<double>(mallinfo2().uordblks);
  ResetPeak();
  const double rssBefore = StatusBytes("VmRSS");
  const auto start = Clock::now();
  adapters::TBrowseResult result = adapter.BrowseMessages(queue, kCount, nullptr);
  if (result.Messages.size() != kCount) throw std::runtime_error("the browse came back short");
  model.Reset(app::TMessageColumns::ActiveMQ, std::move(result.Messages));
  TRound round;
  round.Seconds = std::chrono::duration<double>(Clock::now() - start).count();
  round.HeldBytes = static_cast<double>(mallinfo2().uordblks) - heapBefore;
  round.PeakBytes = StatusBytes("VmHWM") - rssBefore;
  if (model.rowCount() != static_cast<int>(kCount)) throw std::runtime_error("rows missing");
  return round;
}

TRound PythonBrowse(const testsupport::TBrokerSettings& broker, const std::string& queue) {
  const std::string command = "/usr/bin/python3 '" VELQUON_PYTHON_STOMP_BENCH "' '" + broker.host +
                              "' " + std::to_string(broker.port) + " '" + broker.user + "' '" +
                              broker.password + "' " + std::to_string(kCount) + " " +
                              std::to_string(kSize) + " browse " + queue;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), &::pclose);
  if (!pipe) throw std::runtime_error("cannot start python3");
  unsigned long browsed = 0;
  double seconds = 0;
  double kept = 0;
  if (std::fscanf(pipe.get(), "browsed=%lu seconds=%lf kept_bytes=%lf", &browsed, &seconds,
                  &kept) != 3 ||
      browsed != kCount)
    throw std::runtime_error("python3-stomp browse failed");
  return {seconds, 0, kept};
}

double MiB(double bytes) {
  return bytes / (1024.0 * 1024.0);
}

}  // namespace

int main() {
  const auto broker = testsupport::TestBroker();
  adapters::TLumbraAMQAdapter adapter;
  adapter.SetUrl(broker.host + ":" + std::to_string(broker.port));
  adapter.SetUsername(broker.user);
  adapter.SetPassword(broker.password);
  const std::string queue = testsupport::UniqueName("velquon.bench.browse.");
  try {
    adapters::TBrokerMessage message;
    message.Body.assign(kSize, 'b');
    adapters::TSendOptions send;
    send.Count = kCount;
    if (adapter.SendMessages(queue, {message}, send, nullptr) != kCount)
      throw std::runtime_error("filling the queue failed");
    const double bodies = static_cast<double>(kCount * kSize);

    BrowseIntoModel(adapter, queue);  // warm-up of both, untimed
    PythonBrowse(broker, queue);

    std::printf("%zu messages of %zu bytes (%.1f MiB of bodies) browsed from %s:%d\n", kCount,
                kSize, MiB(bodies), broker.host.c_str(), broker.port);
    std::printf("%-6s %-26s %9s %16s %16s\n", "round", "browser", "seconds", "held MiB (x)",
                "peak MiB (x)");
    std::vector<double> ours;
    std::vector<double> theirs;
    for (int round = 1; round <= kRounds; ++round) {
      for (int turn = 0; turn < 2; ++turn) {
        const bool model = (turn == 0) == (round % 2 == 1);
        const TRound r = model ? BrowseIntoModel(adapter, queue) : PythonBrowse(broker, queue);
        (model ? ours : theirs).push_back(r.Seconds);
        char held[32] = "-";
        if (model)
          std::snprintf(held, sizeof held, "%.1f (%.2f)", MiB(r.HeldBytes), r.HeldBytes / bodies);
        std::printf("%-6d %-26s %9.3f %16s %9.1f (%.2f)\n", round,
                    model ? "adapter + message model" : "python3-stomp", r.Seconds, held,
                    MiB(r.PeakBytes), r.PeakBytes / bodies);
      }
    }
    std::sort(ours.begin(), ours.end());
    std::sort(theirs.begin(), theirs.end());
    std::printf("median seconds: adapter + message model %.3f, python3-stomp %.3f\n",
                ours[ours.size() / 2], theirs[theirs.size() / 2]);
    adapter.PurgeQueue(queue);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "message_browse_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
