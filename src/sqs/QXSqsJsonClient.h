// QXSqsJsonClient: ESqsJsonError, TSqsJsonSettings, TSqsMessageAttribute, TSqsSendRequest,
// TSqsSendResult, TSqsBatchResult, TSqsMessage, TSqsJsonClient — the SQS client of today's
// service: the AWS JSON 1.0 protocol signed with Signature Version 4.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/Exception.h"
#include "platform/HttpsClient.h"
#include "sqs/QXSigV4.h"

namespace velquon::sqs {

// The service refused a request or its answer cannot be used. Message() is what the user sees:
// the service's own message and code, with a hint where the cause is known (clock, throttling).
class ESqsJsonError : public platform::Exception {
 public:
  ESqsJsonError(std::string message, std::string type = {}, std::string queryError = {},
                long httpStatus = 0)
      : Exception(std::move(message)),
        m_type(std::move(type)),
        m_queryError(std::move(queryError)),
        m_httpStatus(httpStatus) {}
  // The error's short name from "__type" ("QueueDoesNotExist"); empty when there was none.
  const std::string& Type() const { return m_type; }
  // The x-amzn-query-error code ("AWS.SimpleQueueService.NonExistentQueue"); may be empty.
  const std::string& QueryError() const { return m_queryError; }
  long HttpStatus() const { return m_httpStatus; }

 private:
  std::string m_type;
  std::string m_queryError;
  long m_httpStatus;
};

// Where and as whom the client talks. A plain value.
struct TSqsJsonSettings {
  std::string Region;    // e.g. "eu-west-1"; required
  std::string Endpoint;  // empty: https://sqs.<Region>.amazonaws.com/
  TSigV4Credentials Credentials;
  platform::HttpsOptions Http;  // time-outs and extra CA; http: is allowed for loopback only
  int MaxRetries = 3;           // throttled requests are tried again up to this many times
  std::chrono::milliseconds RetryBaseDelay{200};  // doubled per retry
  std::chrono::milliseconds RetryMaxDelay{2000};  // per wait
};

// The endpoint the settings lead to; raises ESqsJsonError for an invalid region or an endpoint
// that is neither https: nor http: of this computer.
std::string ResolveEndpoint(const TSqsJsonSettings& settings);

// One message attribute. DataType "String…" and "Number…" use StringValue, "Binary…" the raw
// bytes in BinaryValue (Base64 on the wire).
struct TSqsMessageAttribute {
  std::string Name;
  std::string DataType;
  std::string StringValue;
  std::string BinaryValue;
};

struct TSqsSendRequest {
  std::string Body;
  std::optional<int> DelaySeconds;
  std::string MessageGroupId;          // FIFO queues; empty: none
  std::string MessageDeduplicationId;  // FIFO queues without content-based deduplication
  std::vector<TSqsMessageAttribute> Attributes;
};

// The checks every message passes before a send request goes out: the body (characters and the
// size of body and attributes together) and the attributes; EMessageBodyRefused says what is
// wrong. Thread-safe.
void CheckSendRequest(const TSqsSendRequest& request);

struct TSqsSendResult {
  std::string MessageId;
  std::string MD5OfMessageBody;
  std::string SequenceNumber;  // FIFO queues only
};

// The outcome of one batch entry: a result, or the service's code and message.
struct TSqsBatchResult {
  bool Ok = false;
  TSqsSendResult Result;
  std::string Code;
  std::string Message;
};

struct TSqsMessage {
  std::string MessageId;
  std::string ReceiptHandle;
  std::string MD5OfBody;
  std::string Body;
  std::map<std::string, std::string> Attributes;  // system attributes (SentTimestamp, …)
  std::vector<TSqsMessageAttribute> MessageAttributes;
};

// Speaks the JSON 1.0 protocol (POST to the endpoint, X-Amz-Target AmazonSQS.<Action>), each
// request signed for service "sqs" and the region. All requests go over one kept-alive
// connection. Throttling (ThrottlingException, RequestThrottled, HTTP 503) is retried with
// bounded exponential back-off; a request that stays throttled fails saying so. Failures raise
// ESqsJsonError, platform::EHttpError (transport) or EMessageBodyRefused (nothing sent).
// Not thread-safe: one thread uses an instance (its connection is confined to that thread).
// The retry observer runs on the calling thread. On the window's main thread every wait (a
// request, a back-off) runs queued main-thread work (re-entrant) and raises
// platform::EWaitCancelled when the user gives up.
class TSqsJsonClient {
 public:
  explicit TSqsJsonClient(TSqsJsonSettings settings);

  const TSqsJsonSettings& Settings() const { return m_settings; }
  const std::string& Endpoint() const { return m_endpoint; }

  // Every queue URL, following NextToken across pages.
  std::vector<std::string> ListQueues(const std::string& prefix = {});
  std::string CreateQueue(const std::string& name,
                          const std::map<std::string, std::string>& attributes = {});
  std::string GetQueueUrl(const std::string& name);
  // All attributes of the queue.
  std::map<std::string, std::string> GetQueueAttributes(const std::string& queueUrl);
  TSqsSendResult SendMessage(const std::string& queueUrl, const TSqsSendRequest& request);
  // Sends in batches of up to 10; one result per request, in order.
  std::vector<TSqsBatchResult> SendMessageBatch(const std::string& queueUrl,
                                                const std::vector<TSqsSendRequest>& requests);
  // One ReceiveMessage call (max 1…10) with every attribute and message attribute.
  std::vector<TSqsMessage> ReceiveMessage(const std::string& queueUrl, int maxMessages,
                                          std::optional<int> visibilityTimeout,
                                          int waitTimeSeconds = 0);
  void DeleteMessage(const std::string& queueUrl, const std::string& receiptHandle);
  void PurgeQueue(const std::string& queueUrl);
  void DeleteQueue(const std::string& queueUrl);

  // Called before each wait on a throttled request: attempt (1…), the delay, the service's text.
  using TRetryObserver =
      std::function<void(int attempt, std::chrono::milliseconds delay, const std::string& why)>;
  void SetRetryObserver(TRetryObserver observer) { m_retryObserver = std::move(observer); }
  // Replaces the clock used for signing (tests).
  void SetClock(std::function<std::chrono::system_clock::time_point()> clock) {
    m_clock = std::move(clock);
  }
  long ConnectionsOpened() const { return m_http.ConnectionsOpened(); }
  // Replaces the HTTP connection (fuzzing and measuring the protocol work without a network).
  using TTransport = std::function<platform::HttpResponse(
      const std::string& url, const std::vector<std::pair<std::string, std::string>>& headers,
      const std::string& body, const platform::HttpsOptions& options)>;
  void SetTransport(TTransport transport) { m_transport = std::move(transport); }

  // Sends one action with a JSON request text and returns the answer's JSON text ("{}" when the
  // service sent none). Raises as the typed calls do.
  std::string Call(const std::string& action, const std::string& requestJson);

 private:
  TSqsJsonSettings m_settings;
  std::string m_endpoint;
  std::string m_hostHeader;
  std::string m_path;
  platform::THttpClient m_http;
  TTransport m_transport;
  TRetryObserver m_retryObserver;
  std::function<std::chrono::system_clock::time_point()> m_clock;
};

}  // namespace velquon::sqs
