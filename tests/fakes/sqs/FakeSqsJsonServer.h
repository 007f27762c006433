// FakeSqsJsonServer: an in-memory SQS speaking the JSON 1.0 protocol over HTTPS on 127.0.0.1,
// checking every Signature Version 4 signature exactly.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/https/HttpsTestServer.h"
#include "support/https/TestCertificates.h"

namespace velquon::test {

// Endpoint "https://127.0.0.1:<port>/"; queue URLs "https://127.0.0.1:<port>/<account>/<name>".
// Every request must carry an Authorization header for the known key, region and service "sqs"
// whose signature the fake recomputes from the request as it arrived (method, path, query,
// every signed header, body hash); X-Amz-Date within 5 minutes of the fake's clock; the session
// token when one is configured. Refusals and service errors come back the way the service sends
// them: HTTP 400 with {"__type": "com.amazonaws.sqs#<Code>", "message": …} and an
// x-amzn-query-error header.
// Thread-safe: requests are served on the server's connection threads; the other methods may be
// called from any thread.
class FakeSqsJsonServer {
 public:
  struct Options {
    std::string AccessKeyId = "AKIDEXAMPLE";
    std::string SecretKey = "fake-json-secret";
    std::string SessionToken;  // required on every request when not empty
    std::string Region = "eu-west-1";
    std::string Account = "123456789012";
    int PageSize = 1000;  // ListQueues page size cap
  };

  struct Message {
    std::string MessageId;
    std::string Body;
    std::string GroupId;
    std::string DeduplicationId;
    std::string AttributesJson;  // MessageAttributes as received
    int ReceiveCount = 0;
    std::chrono::steady_clock::time_point VisibleFrom;
  };

  struct Request {
    std::string Target;  // X-Amz-Target
    std::string Body;
    HeaderList Headers;
  };

  FakeSqsJsonServer() : FakeSqsJsonServer(Options{}) {}
  explicit FakeSqsJsonServer(Options options);
  ~FakeSqsJsonServer();

  void Start();
  void Stop();

  std::string Endpoint() const;
  std::string QueueUrl(const std::string& name) const;
  const std::string& CaFile() const { return m_certs.CaFile(); }
  const Options& Settings() const { return m_options; }

  void SetClockOffset(std::chrono::seconds offset);
  // The next `count` requests are answered with a ThrottlingException.
  void ThrottleNext(int count);
  // The next request is answered with this raw reply.
  void ReplyNext(HttpReply reply);
  void AddQueue(const std::string& name, std::map<std::string, std::string> attributes = {});
  std::vector<std::string> QueueNames() const;
  std::vector<Message> Messages(const std::string& queue) const;
  std::vector<Request> Requests() const;

 private:
  struct Queue {
    std::string Name;
    std::map<std::string, std::string> Attributes;
    std::vector<Message> Messages;
    std::chrono::system_clock::time_point Created;
    std::optional<std::chrono::steady_clock::time_point> PurgedAt;
    // FIFO: deduplication id → the message id it was first accepted under. The service keeps
    // them five minutes, longer than any test runs.
    std::map<std::string, std::string> Deduplicated;
  };

  HttpReply Handle(const HttpRequest& request);
  HttpReply Dispatch(const std::string& action, const std::string& body);
  Queue* FindByUrl(const std::string& url);

  Options m_options;
  TestCertificates m_certs;
  std::unique_ptr<HttpsTestServer> m_server;
  mutable std::mutex m_mutex;  // guards everything below
  std::chrono::seconds m_clockOffset{0};
  int m_throttle = 0;
  std::vector<HttpReply> m_replies;
  std::vector<Queue> m_queues;
  std::vector<Request> m_requests;
  uint64_t m_nextId = 1;
};

}  // namespace velquon::test
