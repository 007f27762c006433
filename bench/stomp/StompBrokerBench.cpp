// End to end against the local ActiveMQ (scripts/activemq-sandbox start): sends 20,000 text
// messages of 100 bytes to a new queue (the last with a receipt, awaited), then receives them
// through a subscription on the receive thread; then the same work by Debian's python3-stomp
// (python_stomp_bench.py) against the same broker. Prints messages per second each way for both and
// their ratio. Broker: VELQUON_TEST_BROKER_HOST, _PORT, _USER, _PASSWORD (127.0.0.1, 61613, joe,
// plover).
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/Guid.h"
#include "stomp/QXStompCustomClient.h"
#include "support/Broker.h"
#include "transport/QXAdapterRegistry.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using velquon::stomp::IStompFramePtr;
using velquon::stomp::TQXStompCustomClient;

constexpr int kCount = 20000;
constexpr int kSize = 100;

struct Rates {
  double send = 0;
  double receive = 0;
};

// For example, 20000 messages in 2.5 s gives 8000 per second.
double PerSecond(int count, Clock::duration elapsed) {
  return count / std::chrono::duration<double>(elapsed).count();
}

Rates RunVelquon(const std::string& host, int port, const std::string& user,
                 const std::string& password) {
  TQXStompCustomClient client;
  client.SetOwnedCommAdapter(velquon::transport::CreateDefaultAdapter(&client));
  client.SetHost(host);
  client.SetPort(port);
  client.SetLogin(user);
  client.SetPasscode(password);
  auto& transport = *client.GetCommAdapter();
  // Subscription callbacks run on the receive thread, which is why received is atomic while main
  // polls it.
  transport.SetDispatchInThread(true);
  std::atomic<int> received = 0;
  // Only set from ReceiveFrame, which the send loop below calls on this thread.
  bool receipt = false;
  client.SetOnMessage([&](TQXStompCustomClient*, const IStompFramePtr&) { ++received; });
  client.SetOnReceipt([&](TQXStompCustomClient*, const IStompFramePtr&) { receipt = true; });
  client.Connect();
  if (!client.Connected()) throw std::runtime_error("no CONNECTED answer");

  const std::string guid = velquon::platform::NewGuidString();
  // A new queue per run, named by the GUID without its first and last characters. Leftovers from
  // earlier runs therefore never count.
  const std::string queue = "/queue/velquon.bench.cpp." + guid.substr(1, guid.size() - 2);
  const std::string body(kSize, 'm');
  Rates rates;
  auto start = Clock::now();
  // Starts at 1, so with the receipted send after it exactly kCount messages go out.
  for (int i = 1; i < kCount; ++i) client.Send(queue, body, {}, true);
  // The last one asks for a receipt: the figure counts until the broker has taken them all.
  client.Send(queue, body, {}, true, "bench-last");
  while (!receipt && Clock::now() - start < 300s) transport.ReceiveFrame(1000);
  // The send rate includes the wait for the receipt, up to the 300 s limit.
  rates.send = PerSecond(kCount, Clock::now() - start);
  if (!receipt) throw std::runtime_error("no receipt for the last message");

  start = Clock::now();
  // The clock starts before Subscribe, so the receive rate includes setting up the subscription.
  // StartListening then lets the receive thread deliver.
  client.Subscribe(queue, false);
  transport.StartListening();
  const auto deadline = start + 300s;
  while (received < kCount && Clock::now() < deadline) std::this_thread::sleep_for(1ms);
  const auto elapsed = Clock::now() - start;
  // Reports how many messages had arrived when the deadline passed.
  if (received < kCount) throw std::runtime_error("received " + std::to_string(received.load()));
  rates.receive = PerSecond(kCount, elapsed);
  client.Disconnect();
  return rates;
}

Rates RunPython(const std::string& host, int port, const std::string& user,
                const std::string& password) {
  const std::string command = "/usr/bin/python3 '" VELQUON_PYTHON_STOMP_BENCH "' '" + host + "' " +
                              std::to_string(port) + " '" + user + "' '" + password + "' " +
                              std::to_string(kCount) + " " + std::to_string(kSize);
  // The pclose deleter closes the pipe on every path, including the throw below.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), &::pclose);
  if (!pipe) throw std::runtime_error("cannot start python3");
  Rates rates;
  // The script must print exactly "send_per_s=<n> receive_per_s=<n>". Anything else counts as a
  // failed run.
  if (std::fscanf(pipe.get(), "send_per_s=%lf receive_per_s=%lf", &rates.send, &rates.receive) !=
      2) {
    throw std::runtime_error("python3-stomp run failed");
  }
  return rates;
}

}  // namespace

int main() {
  const auto [host, port, user, password] = velquon::testsupport::TestBroker();
  try {
    // The two clients run one after the other against the same broker, so their figures do not
    // disturb each other.
    const Rates velquon = RunVelquon(host, port, user, password);
    const Rates python = RunPython(host, port, user, password);
    std::printf("%d text messages of %d bytes, %s:%d\n", kCount, kSize, host.c_str(), port);
    std::printf("%-16s %14s %14s\n", "client", "send msg/s", "receive msg/s");
    std::printf("%-16s %14.0f %14.0f\n", "velquon", velquon.send, velquon.receive);
    std::printf("%-16s %14.0f %14.0f\n", "python3-stomp", python.send, python.receive);
    // A ratio above 1 means this client was faster.
    std::printf("%-16s %14.2f %14.2f\n", "ratio", velquon.send / python.send,
                velquon.receive / python.receive);
  } catch (const std::exception& e) {
    // Any failure in either run prints only this line, with no table, and the process exits with
    // status 1.
    std::fprintf(stderr, "stomp_broker_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
