#include <benchmark/benchmark.h>

#include "fakes/sqs/FakeSqsServer.h"
#include "sqs/QXAWSFunc.h"
#include "sqs/QueueService.h"

namespace velquon::sqs {
namespace {

const std::string kBody(200, 'm');

// One signed SendMessage over HTTPS to the local fake: TLS set-up, request, fault-free answer.
// One request per repetition, so the median over 100 repetitions is the figure to read.
void BM_SignedSendMessageRoundTrip(benchmark::State& state) {
  // Started once for all repetitions; stopped by its destructor at exit.
  static test::FakeSqsServer fake;
  static const bool started = (fake.Start(), fake.AddQueue("bench"), true);
  (void)started;
  platform::HttpsOptions options = SqsHttpsOptions();
  options.CaFile = fake.CaFile();
  MessageQueuePortType queue(fake.QueueUrl("bench"), options);
  TAuth auth;
  auth.AWSAccessKeyId = fake.Settings().AccessKeyId;
  for (auto _ : state) {
    CurrentOperation = "SendMessage";
    PrepareHeaders(queue, auth, fake.Settings().SecretKey);
    benchmark::DoNotOptimize(queue.SendMessage({kBody}));
  }
}
BENCHMARK(BM_SignedSendMessageRoundTrip)
    ->Iterations(1)
    ->Repetitions(100)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

std::string CannedReceive(int messages) {
  std::string result;
  for (int i = 0; i < messages; ++i) {
    result += "<Message><MessageId>0000000" + std::to_string(i) +
              "-0000-4000-8000-000000000001</MessageId><ReceiptHandle>rh-" + std::to_string(i) +
              "-abcdefghijklmnopqrstuvwxyz</ReceiptHandle><MD5OfBody>"
              "0123456789abcdef0123456789abcdef</MD5OfBody><Body>" +
              kBody + "</Body></Message>";
  }
  return R"(<?xml version="1.0"?><soapenv:Envelope xmlns:soapenv="http://schemas.xmlsoap.org/soap/envelope/"><soapenv:Body>)"
         R"(<ReceiveMessageResponse xmlns="http://queue.amazonaws.com/doc/2008-01-01/"><ReceiveMessageResult>)" +
         result +
         "</ReceiveMessageResult><ResponseMetadata><RequestId>r</RequestId></ResponseMetadata>"
         "</ReceiveMessageResponse></soapenv:Body></soapenv:Envelope>";
}

// Signing, envelope building and answer parsing without the network (canned answer).
void BM_BuildSignParseReceive(benchmark::State& state) {
  const platform::HttpResponse canned{200, CannedReceive(static_cast<int>(state.range(0))), {}};
  MessageQueuePortType queue("https://127.0.0.1:1/123/bench", {});
  queue.SetTransport([&canned](const std::string&, const auto&, const std::string&,
                               const platform::HttpsOptions&) { return canned; });
  TAuth auth;
  auth.AWSAccessKeyId = "AKIDEXAMPLE";
  for (auto _ : state) {
    CurrentOperation = "ReceiveMessage";
    PrepareHeaders(queue, auth, "fake-secret-key");
    benchmark::DoNotOptimize(queue.ReceiveMessage({10, 0}));
  }
}
BENCHMARK(BM_BuildSignParseReceive)->Arg(0)->Arg(10)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace velquon::sqs
