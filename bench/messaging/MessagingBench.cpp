#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "messaging/QXJMSConnection.h"
#include "messaging/qxLumbraExpressAdmin.h"
#include "stomp/QXStompCustomClient.h"
#include "transport/QXAdapterRegistry.h"

namespace velquon::messaging {
namespace {

std::string EnvOr(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : fallback;
}

struct Broker {
  std::string host = EnvOr("VELQUON_TEST_BROKER_HOST", "127.0.0.1");
  int port = std::stoi(EnvOr("VELQUON_TEST_BROKER_PORT", "61613"));
  std::string user = EnvOr("VELQUON_TEST_BROKER_USER", "joe");
  std::string password = EnvOr("VELQUON_TEST_BROKER_PASSWORD", "plover");
};

// Producer Send of text messages through a started session; a topic nobody listens to,
// so the broker discards them. One iteration = one message.
void BM_ProducerSendText(benchmark::State& state) {
  const Broker broker;
  const auto connection =
      TQXJMSConnection::MakeConnection(broker.user, broker.password, broker.host, broker.port);
  connection->Start();
  const auto session = connection->CreateSession(false, amAutoAcknowledge);
  const auto producer = session->CreateProducer(session->CreateTopic("velquon.bench.send"));
  const auto message = session->CreateTextMessage(u"benchmark message of about fifty bytes.....");
  for (auto _ : state) producer->Send(message);
  state.SetItemsProcessed(state.iterations());
  connection->Close();
}
BENCHMARK(BM_ProducerSendText)->Iterations(20000)->Unit(benchmark::kMicrosecond);

// The same sends through the bare STOMP client, so the two figures of one run show what the
// messaging layer costs on top of it.
void BM_RawStompSendText(benchmark::State& state) {
  const Broker broker;
  stomp::TQXStompCustomClient client;
  client.SetOwnedCommAdapter(transport::CreateDefaultAdapter(&client));
  client.SetHost(broker.host);
  client.SetPort(broker.port);
  client.SetLogin(broker.user);
  client.SetPasscode(broker.password);
  client.Connect();
  if (!client.Connected()) {
    state.SkipWithError("no CONNECTED answer");
    return;
  }
  const std::string body = "benchmark message of about fifty bytes.....";
  for (auto _ : state) client.Send("/topic/velquon.bench.send", body, {}, true);
  state.SetItemsProcessed(state.iterations());
  client.Disconnect();
}
BENCHMARK(BM_RawStompSendText)->Iterations(20000)->Unit(benchmark::kMicrosecond);

// One administration command's full cycle: open, "list --version", reply, close.
void BM_AdminCommandCycle(benchmark::State& state) {
  const Broker broker;
  for (auto _ : state) {
    TLumbraExpressAdmin admin;
    admin.SetHost(broker.host);
    admin.SetPort(broker.port);
    admin.SetUsername(broker.user);
    admin.SetPassword(broker.password);
    admin.SetActive(true);
    benchmark::DoNotOptimize(admin.SendAdminCommand("list --version"));
    admin.SetActive(false);
  }
}
BENCHMARK(BM_AdminCommandCycle)
    ->Iterations(1)
    ->Repetitions(50)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velquon::messaging
