/*
 * Adapts the SOAP queue-service clients to the broker adapter interface. Listing and creating
 * queues go through the queue-service client. Every per-queue call first points the shared
 * message-queue client at the queue's URL through SetQueueEndpoint. Each request sets
 * sqs::CurrentOperation and calls PrepareHeaders right before the call itself, so the signature
 * built from m_auth and the password covers that operation. Both clients are held by shared
 * pointer and reached only through QueueService and MessageQueue, which throw ESqsClientMissing
 * when a client is absent.
 */
#include "adapters/LumbraSQSAdapter.h"

#include <algorithm>
#include <utility>

#include "platform/Blank.h"
#include "platform/MemTable.h"
#include "sqs/QXSqsBody.h"

namespace velquon::adapters {

namespace {

constexpr char kHttp[] = "http:";
constexpr char kHttps[] = "https:";

}  // namespace

// Takes shared ownership of both clients. Either may be null; then only the requests that need
// that client fail, with ESqsClientMissing.
TLumbraSQSAdapter::TLumbraSQSAdapter(std::shared_ptr<sqs::QueueServicePortType> queueService,
                                     std::shared_ptr<sqs::MessageQueuePortType> messageQueue)
    : m_queueService(std::move(queueService)), m_messageQueue(std::move(messageQueue)) {}

// The base call keeps m_username, which Connect checks; the copy in m_auth is the key id
// PrepareHeaders signs with.
void TLumbraSQSAdapter::SetUsername(const std::string& value) {
  TAdapterSupport::SetUsername(value);
  m_auth.AWSAccessKeyId = value;
}

// Validates locally only: a key id that IsBlankText counts as blank is refused the same as an
// empty one.
void TLumbraSQSAdapter::Connect() {
  if (platform::IsBlankText(m_username)) {
    throw platform::Exception("AWS Registration Key is missing.");
  }
}

std::string TLumbraSQSAdapter::GetDisplayName() {
  return "Amazon Simple Queue Service";
}

sqs::QueueServicePortType& TLumbraSQSAdapter::QueueService() {
  // Every SOAP request reaches its client through here, so a missing client surfaces as an
  // exception at the first request instead of a null dereference.
  if (!m_queueService) throw ESqsClientMissing();
  return *m_queueService;
}

sqs::MessageQueuePortType& TLumbraSQSAdapter::MessageQueue() {
  if (!m_messageQueue) throw ESqsClientMissing();
  return *m_messageQueue;
}

void TLumbraSQSAdapter::SetQueueEndpoint(const std::string& url) {
  std::string endpoint = url;
  // Queue URLs the service lists may name plain http; signed requests never go that way.
  if (endpoint.rfind(kHttps, 0) != 0) {
    if (const auto at = endpoint.find(kHttp); at != std::string::npos) {
      // Example: "http:x" becomes "https:x"; sizeof kHttp - 1 is 5, the length of "http:" without
      // its terminator. A URL already starting with https: is left alone, and one with no http:
      // anywhere passes through unchanged.
      endpoint.replace(at, sizeof kHttp - 1, kHttps);
    }
  }
  MessageQueue().SetEndpoint(std::move(endpoint));
}

void TLumbraSQSAdapter::PrepareHeaders(sqs::TSoapClient& client) {
  sqs::PrepareHeaders(client, m_auth, m_password);
}

void TLumbraSQSAdapter::Refresh() {
  TAdapterSupport::Refresh();
  m_queues.clear();
  sqs::QueueServicePortType& service = QueueService();
  // The operation name must be set before PrepareHeaders, because the signature covers whatever
  // name is set at that moment.
  sqs::CurrentOperation = "ListQueues";
  PrepareHeaders(service);
  // An empty prefix argument is passed; each returned URL becomes a TQueue named by that URL,
  // which later per-queue calls hand to SetQueueEndpoint.
  const sqs::ListQueuesResponse response = service.ListQueues("");
  for (const std::string& url : response.ListQueuesResult) {
    m_queues.push_back(std::make_shared<TQueue>(url));
  }
}

void TLumbraSQSAdapter::CreateQueue(const std::string& name) {
  sqs::QueueServicePortType& service = QueueService();
  sqs::CurrentOperation = "CreateQueue";
  PrepareHeaders(service);
  service.CreateQueue(name, 0);
}

void TLumbraSQSAdapter::DeleteQueue(const std::shared_ptr<IQueue>& queue) {
  SetQueueEndpoint(queue->GetName());
  sqs::CurrentOperation = "DeleteQueue";
  PrepareHeaders(MessageQueue());
  MessageQueue().DeleteQueue({});
}

void TLumbraSQSAdapter::SendMessage(const std::shared_ptr<IDestination>& destination,
                                    const std::string& body) {
  sqs::CurrentOperation = "SendMessage";
  SetQueueEndpoint(destination->GetName());
  const sqs::SendMessage request{body};
  PrepareHeaders(MessageQueue());
  MessageQueue().SendMessage(request);
}

void TLumbraSQSAdapter::BrowseQueue(const std::shared_ptr<IQueue>& queue,
                                    platform::TMemTable& table) {
  sqs::CurrentOperation = "ReceiveMessage";
  const sqs::ReceiveMessage request{10, 0};
  SetQueueEndpoint(queue->GetName());
  PrepareHeaders(MessageQueue());
  const sqs::ReceiveMessageResponse response = MessageQueue().ReceiveMessage(request);

  // Only a received answer touches the table, so a failed receive keeps the rows shown.
  table.Redefine();
  table.AddField("ID", 25, 10);
  table.AddField("Body", 200, 50);
  table.AddField("Handle", 25, 15);
  table.AddField("MD5", 50, 15);
  table.Open();
  for (const sqs::Message_& message : response.ReceiveMessageResult) {
    table.Append();
    table.SetFieldValue("ID", message.MessageId);
    table.SetFieldValue("Body", message.Body);
    table.SetFieldValue("Handle", message.ReceiptHandle);
    table.SetFieldValue("MD5", message.MD5OfBody);
    table.Post();
  }
}

TBrowseResult TLumbraSQSAdapter::BrowseMessages(const std::string& queue, std::size_t max,
                                                const TMessageOperationProgress& progress) {
  // One receive gives at most ten; the 2008 service has no way to page further.
  constexpr int kMaxReceive = 10;
  TBrowseResult result;
  if (max == 0) return result;
  sqs::CurrentOperation = "ReceiveMessage";
  // Example: max 25 asks for 10 and max 3 asks for 3; the second value is the visibility time-out
  // 0, so the messages stay visible.
  const sqs::ReceiveMessage request{static_cast<int>(std::min<std::size_t>(max, kMaxReceive)), 0};
  SetQueueEndpoint(queue);
  PrepareHeaders(MessageQueue());
  const sqs::ReceiveMessageResponse response = MessageQueue().ReceiveMessage(request);
  for (const sqs::Message_& received : response.ReceiveMessageResult) {
    TBrokerMessage message;
    message.Id = received.MessageId;
    message.Destination = queue;
    message.Headers = {{"md5", received.MD5OfBody}, {"receipt-handle", received.ReceiptHandle}};
    message.Body = received.Body;
    result.Messages.push_back(std::move(message));
    // Progress gets the count after each message; returning false stops the copy, keeps the
    // messages already collected and sets Cancelled.
    if (progress && !progress(result.Messages.size())) {
      result.Cancelled = true;
      break;
    }
  }
  return result;
}

std::size_t TLumbraSQSAdapter::SendMessages(const std::string& destination,
                                            const TBrokerMessageList& messages,
                                            const TSendOptions& options,
                                            const TMessageOperationProgress& progress) {
  if (options.Topic) throw EOperationNotOffered(GetDisplayName(), "sending to a topic");
  // A body the service cannot carry refuses the whole list before the first message goes.
  for (const TBrokerMessage& message : messages) sqs::CheckMessageCharacters(message.Body);
  std::size_t sent = 0;
  // Each round resends the whole list, so 3 messages with Count 2 make 6 requests and Count 0
  // sends nothing. Progress is asked before each request with the number sent so far, and false
  // returns that number at once.
  for (std::size_t round = 0; round < options.Count; ++round) {
    for (const TBrokerMessage& message : messages) {
      if (progress && !progress(sent)) return sent;
      sqs::CurrentOperation = "SendMessage";
      SetQueueEndpoint(destination);
      const sqs::SendMessage request{message.Body};
      PrepareHeaders(MessageQueue());
      MessageQueue().SendMessage(request);
      ++sent;
    }
  }
  // A closing report with the full count; its answer is ignored because nothing is left to stop.
  if (progress) progress(sent);
  return sent;
}

void TLumbraSQSAdapter::DeleteMessage(const std::string& queue, const TBrokerMessage& message) {
  const sqs::DeleteMessage request{RequireReceiptHandle(message)};
  sqs::CurrentOperation = "DeleteMessage";
  SetQueueEndpoint(queue);
  PrepareHeaders(MessageQueue());
  MessageQueue().DeleteMessage(request);
}

}  // namespace velquon::adapters
