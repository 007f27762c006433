#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "support/https/HttpsTestServer.h"
#include "support/https/TestCertificates.h"

namespace velquon::test {

// An in-memory queue service speaking the 2008-01-01 SOAP interface over HTTPS on 127.0.0.1.
// The queue-service endpoint is "https://127.0.0.1:<port>/"; each queue's URL is
// "https://127.0.0.1:<port>/<account>/<name>" and serves the per-queue operations.
// Every request must be signed with the known key id and secret, its timestamp no more than
// 15 minutes off the fake's clock; refusals come back as SOAP faults with HTTP 500.
// Thread-safe: requests are served on the server's connection threads, the inspection methods
// may be called from any thread.
class FakeSqsServer {
 public:
  struct Options {
    std::string AccessKeyId = "AKIDEXAMPLE";
    std::string SecretKey = "fake-secret-key";
    std::string Account = "123456789012";
    // Report queue URLs with "http:" (as the public service once did) while still serving
    // HTTPS only, so a client must switch them to "https:" itself.
    bool HttpQueueUrls = false;
  };

  struct Message {
    std::string MessageId;
    std::string Body;
    std::string Md5;
    std::string ReceiptHandle;  // of the last receive; empty before
    std::chrono::system_clock::time_point VisibleFrom;
  };

  // One request as it arrived.
  struct Request {
    std::string Path;
    std::string SoapAction;
    std::string ContentType;
    std::string Body;
  };

  FakeSqsServer() : FakeSqsServer(Options{}) {}
  explicit FakeSqsServer(Options options);
  ~FakeSqsServer();

  void Start();  // listening when it returns
  void Stop();   // joins every server thread; also run by the destructor

  // Endpoint and QueueUrl are known from Start() on.
  std::string Endpoint() const;  // "https://127.0.0.1:<port>/"
  // The URL the fake reports for a queue ("http:" with HttpQueueUrls).
  std::string QueueUrl(const std::string& name) const;
  // The CA that signed the fake's certificate: trust it with HttpsOptions::CaFile
  // (or VELQUON_SQS_CA_FILE).
  const std::string& CaFile() const { return m_certs.CaFile(); }
  const Options& Settings() const { return m_options; }

  // Shifts the fake's clock against the system clock (to make requests look expired).
  void SetClockOffset(std::chrono::seconds offset);
  // The next request, whatever it is, is answered with this fault (code without "aws:").
  void FaultNext(std::string code, std::string text);
  void AddQueue(const std::string& name);
  std::vector<std::string> QueueNames() const;                    // in creation order
  std::vector<Message> Messages(const std::string& queue) const;  // empty for an unknown queue
  std::vector<Request> Requests() const;                          // every request, in order

 private:
  struct Queue {
    std::string Name;
    int VisibilityTimeout = 30;
    std::vector<Message> Messages;
  };
  class Call;

  HttpReply Handle(const HttpRequest& request);
  std::chrono::system_clock::time_point Now() const;
  Queue* FindQueue(const std::string& name);

  Options m_options;
  TestCertificates m_certs;
  std::unique_ptr<HttpsTestServer> m_server;
  mutable std::mutex m_mutex;  // guards everything below
  std::chrono::seconds m_clockOffset{0};
  std::string m_nextFaultCode;  // empty: none pending
  std::string m_nextFaultText;
  std::vector<Queue> m_queues;
  std::vector<Request> m_requests;
  uint64_t m_nextId = 1;
};

}  // namespace velquon::test
