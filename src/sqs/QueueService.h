#pragma once

// ESoapError, ESoapFault, the request and response types of each operation, TSoapHeader,
// TSoapClient, QueueServicePortType, MessageQueuePortType: the SQS SOAP client.

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/Exception.h"
#include "platform/HttpsClient.h"

namespace pugi {
class xml_node;
class xml_document;
}  // namespace pugi

namespace velquon::sqs {

inline constexpr char kServiceNamespace[] = "http://queue.amazonaws.com/doc/2008-01-01/";
inline constexpr char kSecurityNamespace[] = "http://security.amazonaws.com/doc/2007-01-01/";
inline constexpr char kSoapEnvelopeNamespace[] = "http://schemas.xmlsoap.org/soap/envelope/";
inline constexpr char kDefaultQueueServiceEndpoint[] = "https://queue.amazonaws.com/";

// The queue-service endpoint: $VELQUON_SQS_ENDPOINT when set, else the public endpoint.
std::string QueueServiceEndpoint();
// Certificate always verified; $VELQUON_SQS_CA_FILE, when set, is trusted besides the system
// store. Connect within 15 s, whole request within 60 s.
platform::HttpsOptions SqsHttpsOptions();

// The service's answer cannot be used: an HTTP error status without a SOAP fault, or a body that
// is not the expected SOAP response.
class ESoapError : public platform::Exception {
 public:
  using Exception::Exception;
};

// A SOAP fault from the service; the message is its faultstring.
class ESoapFault : public ESoapError {
 public:
  ESoapFault(std::string faultCode, std::string faultString, std::string requestId);
  const std::string& FaultCode() const { return m_faultCode; }  // e.g. "aws:Client.RequestExpired"
  const std::string& FaultString() const { return m_faultString; }
  const std::string& RequestId() const { return m_requestId; }  // from detail, may be empty

 private:
  std::string m_faultCode;
  std::string m_faultString;
  std::string m_requestId;
};

// --- Request and response types of the 2008-01-01 interface: plain values, thread-safe to read
// from several threads. Optional request fields that are empty (strings) or unset (integers) are
// left out of the request.

struct ResponseMetadata {
  std::string RequestId;
};

struct CreateQueueResult {
  std::string QueueUrl;
};

struct CreateQueueResponse {
  sqs::CreateQueueResult CreateQueueResult;
  sqs::ResponseMetadata ResponseMetadata;
};

using ListQueuesResult = std::vector<std::string>;  // queue URLs

struct ListQueuesResponse {
  sqs::ListQueuesResult ListQueuesResult;
  sqs::ResponseMetadata ResponseMetadata;
};

struct DeleteQueue {};

struct DeleteQueueResponse {
  sqs::ResponseMetadata ResponseMetadata;
};

struct SendMessage {
  std::string MessageBody;
};

struct SendMessageResult {
  std::string MessageId;
  std::string MD5OfMessageBody;
};

struct SendMessageResponse {
  sqs::SendMessageResult SendMessageResult;
  sqs::ResponseMetadata ResponseMetadata;
};

struct ReceiveMessage {
  std::optional<int> MaxNumberOfMessages;
  std::optional<int> VisibilityTimeout;  // seconds
};

struct Message_ {  // element "Message"
  std::string MessageId;
  std::string ReceiptHandle;
  std::string MD5OfBody;
  std::string Body;
};

using ReceiveMessageResult = std::vector<Message_>;

struct ReceiveMessageResponse {
  sqs::ReceiveMessageResult ReceiveMessageResult;
  sqs::ResponseMetadata ResponseMetadata;
};

struct DeleteMessage {
  std::string ReceiptHandle;
};

struct DeleteMessageResponse {
  sqs::ResponseMetadata ResponseMetadata;
};

struct GetQueueAttributes {
  std::string AttributeName;
  std::string Unused;
};

struct Attribute {
  std::string Name_;  // element "Name"
  std::string Value;
};

using GetQueueAttributesResult = std::vector<Attribute>;

struct GetQueueAttributesResponse {
  sqs::GetQueueAttributesResult GetQueueAttributesResult;
  sqs::ResponseMetadata ResponseMetadata;
};

struct SetQueueAttributes {
  std::vector<sqs::Attribute> Attribute;
};

struct SetQueueAttributesResponse {
  sqs::ResponseMetadata ResponseMetadata;
};

// --- SOAP 1.1 client

// One SOAP header element: a simple element whose text is Value. A plain value.
struct TSoapHeader {
  std::string Namespace;
  std::string Name;
  std::string Value;
};

using THttpsTransport = std::function<platform::HttpResponse(
    const std::string& url, const std::vector<std::pair<std::string, std::string>>& headers,
    const std::string& body, const platform::HttpsOptions& options)>;

// Sends document/literal SOAP 1.1 requests to one endpoint over HTTPS. A failing call raises
// ESoapFault (service fault), ESoapError (unusable answer) or platform::EHttpError (transport).
// Not thread-safe: one thread (the UI thread) uses an instance, and its connection stays on the
// thread of its first request; no callbacks.
class TSoapClient {
 public:
  TSoapClient(std::string endpoint, platform::HttpsOptions options);
  virtual ~TSoapClient() = default;
  TSoapClient(const TSoapClient&) = delete;
  TSoapClient& operator=(const TSoapClient&) = delete;

  const std::string& Endpoint() const { return m_endpoint; }
  void SetEndpoint(std::string url) { m_endpoint = std::move(url); }
  const platform::HttpsOptions& Options() const { return m_options; }
  void SetOptions(platform::HttpsOptions options) { m_options = std::move(options); }

  // The header goes with the next request only, whether that request succeeds or not.
  void AddOutHeader(TSoapHeader header) { m_outHeaders.push_back(std::move(header)); }
  const std::vector<TSoapHeader>& OutHeaders() const { return m_outHeaders; }

  // Connections opened so far; consecutive requests to one host share one.
  long ConnectionsOpened() const { return m_http.ConnectionsOpened(); }

  // Replaces platform::HttpsPost, for measuring the SOAP work without the network.
  void SetTransport(THttpsTransport transport) { m_transport = std::move(transport); }

 protected:
  // Sends <operation> (children added by `fillRequest`) and returns <operation>Response,
  // which lives in `answer`.
  pugi::xml_node Invoke(const std::string& operation,
                        const std::function<void(pugi::xml_node&)>& fillRequest,
                        pugi::xml_document& answer);

 private:
  std::string m_endpoint;
  platform::HttpsOptions m_options;
  std::vector<TSoapHeader> m_outHeaders;
  THttpsTransport m_transport;
  platform::THttpClient m_http;  // one keep-alive connection for every request of this client
};

// The queue-service port: creates and lists queues. Not thread-safe (UI thread).
class QueueServicePortType : public TSoapClient {
 public:
  explicit QueueServicePortType(std::string endpoint = QueueServiceEndpoint(),
                                platform::HttpsOptions options = SqsHttpsOptions());

  CreateQueueResponse CreateQueue(const std::string& QueueName,
                                  std::optional<int> DefaultVisibilityTimeout);
  ListQueuesResponse ListQueues(const std::string& QueueNamePrefix);
};

// The port of one queue; its endpoint is the queue's URL. Not thread-safe (UI thread).
class MessageQueuePortType : public TSoapClient {
 public:
  explicit MessageQueuePortType(std::string endpoint = {},
                                platform::HttpsOptions options = SqsHttpsOptions());

  DeleteMessageResponse DeleteMessage(const sqs::DeleteMessage& request);
  DeleteQueueResponse DeleteQueue(const sqs::DeleteQueue& request);
  GetQueueAttributesResponse GetQueueAttributes(const sqs::GetQueueAttributes& request);
  ReceiveMessageResponse ReceiveMessage(const sqs::ReceiveMessage& request);
  // Raises EMessageBodyRefused, sending nothing, for a body XML 1.0 cannot carry as typed.
  SendMessageResponse SendMessage(const sqs::SendMessage& request);
  SetQueueAttributesResponse SetQueueAttributes(const sqs::SetQueueAttributes& request);
};

}  // namespace velquon::sqs
