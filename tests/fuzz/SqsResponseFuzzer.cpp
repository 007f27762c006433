// libFuzzer target: the SQS clients' reading of service answers, SOAP (2008) and JSON, on
// arbitrary bodies. The first byte picks the client and the call, the second the HTTP status;
// the rest is the answer's body. A refusal with one of the clients' errors is fine; anything
// else escaping (or a crash) is a finding.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/Exception.h"
#include "sqs/QXSqsJsonClient.h"
#include "sqs/QueueService.h"

using namespace velquon;

namespace {

constexpr long kStatuses[] = {200, 400, 403, 500, 503};

// Answers the first request with the input and every later one (paging) with an empty answer.
struct Answer {
  long Status;
  std::string Body;
  int Calls = 0;
  platform::HttpResponse operator()() {
    platform::HttpResponse response;
    response.Status = Calls++ == 0 ? Status : 200;
    response.Body = Calls == 1 ? Body : std::string();
    response.Headers = {{"x-amzn-query-error", "AWS.SimpleQueueService.NonExistentQueue;Sender"}};
    return response;
  }
};

void JsonCall(int call, Answer& answer) {
  sqs::TSqsJsonSettings settings;
  settings.Region = "eu-west-1";
  settings.Endpoint = "https://127.0.0.1/";
  settings.Credentials = {"AKIDEXAMPLE", "secret", ""};
  settings.MaxRetries = 0;  // a throttled answer fails at once, no back-off
  sqs::TSqsJsonClient client(settings);
  client.SetTransport([&answer](const std::string&, const auto&, const std::string&,
                                const platform::HttpsOptions&) { return answer(); });
  const std::string queue = "https://127.0.0.1/123456789012/q";
  switch (call) {
    case 0:
      client.ListQueues("p");
      break;
    case 1:
      client.CreateQueue("q", {{"FifoQueue", "true"}});
      break;
    case 2:
      client.GetQueueUrl("q");
      break;
    case 3:
      client.GetQueueAttributes(queue);
      break;
    case 4:
      client.SendMessage(queue, {"hello", {}, "", "", {}});
      break;
    case 5:
      client.SendMessageBatch(queue, {{"a", {}, "", "", {}}, {"b", {}, "", "", {}}});
      break;
    case 6:
      client.ReceiveMessage(queue, 10, 0);
      break;
    default:
      client.DeleteMessage(queue, "handle");
      break;
  }
}

void SoapCall(int call, Answer& answer) {
  const auto transport = [&answer](const std::string&, const auto&, const std::string&,
                                   const platform::HttpsOptions&) { return answer(); };
  if (call < 2) {
    sqs::QueueServicePortType service("https://127.0.0.1/");
    service.SetTransport(transport);
    if (call == 0) {
      service.ListQueues("p");
    } else {
      service.CreateQueue("q", 30);
    }
    return;
  }
  sqs::MessageQueuePortType queue("https://127.0.0.1/q");
  queue.SetTransport(transport);
  switch (call) {
    case 2:
      queue.ReceiveMessage({10, 0});
      break;
    case 3:
      queue.SendMessage({"hello"});
      break;
    case 4:
      queue.GetQueueAttributes({"All", ""});
      break;
    case 5:
      queue.DeleteMessage({"handle"});
      break;
    default:
      queue.DeleteQueue({});
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  Answer answer{kStatuses[data[1] % std::size(kStatuses)],
                std::string(reinterpret_cast<const char*>(data) + 2, size - 2)};
  try {
    if (data[0] & 0x80) {
      SoapCall(data[0] % 7, answer);
    } else {
      JsonCall(data[0] % 8, answer);
    }
  } catch (const platform::Exception&) {
    // Refused with one of the clients' own errors: the user sees its message.
  }
  return 0;
}
