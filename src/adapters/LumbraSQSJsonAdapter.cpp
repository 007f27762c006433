#include "adapters/LumbraSQSJsonAdapter.h"

#include <algorithm>
#include <map>

#include "platform/Guid.h"
#include "platform/MemTable.h"
#include "sqs/QueueService.h"

namespace velquon::adapters {

namespace {

bool IsBlank(char c) {
  return static_cast<unsigned char>(c) <= ' ';
}

bool IsFifoUrl(const std::string& url) {
  return url.ends_with(".fifo");
}

// Queue-info lines in a fixed order: the counts first, then the settings, then the rest.
constexpr const char* kInfoOrder[] = {"ApproximateNumberOfMessages",
                                      "ApproximateNumberOfMessagesNotVisible",
                                      "ApproximateNumberOfMessagesDelayed",
                                      "CreatedTimestamp",
                                      "LastModifiedTimestamp",
                                      "VisibilityTimeout",
                                      "MessageRetentionPeriod",
                                      "DelaySeconds",
                                      "MaximumMessageSize",
                                      "ReceiveMessageWaitTimeSeconds",
                                      "RedrivePolicy",
                                      "FifoQueue",
                                      "ContentBasedDeduplication",
                                      "DeduplicationScope",
                                      "FifoThroughputLimit",
                                      "QueueArn"};

// Info lines are "Name=Value" split at CR LF: a value's own line breaks would start new rows.
std::string OneLine(std::string value) {
  std::replace_if(
      value.begin(), value.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
  return value;
}

}  // namespace

TLumbraSQSJsonAdapter::TLumbraSQSJsonAdapter() : m_https(sqs::SqsHttpsOptions()) {}

void TLumbraSQSJsonAdapter::Connect() {
  if (std::all_of(m_username.begin(), m_username.end(), IsBlank)) {
    throw platform::Exception("AWS Access Key Id is missing.");
  }
  sqs::TSqsJsonSettings settings;
  settings.Region = m_region;
  settings.Endpoint = m_url;
  settings.Credentials = {m_username, m_password, m_sessionToken};
  settings.Http = m_https;
  m_client = std::make_unique<sqs::TSqsJsonClient>(settings);  // checks region and endpoint
}

void TLumbraSQSJsonAdapter::Disconnect() {
  m_client.reset();
}

std::string TLumbraSQSJsonAdapter::GetDisplayName() {
  return "Amazon SQS";
}

sqs::TSqsJsonClient& TLumbraSQSJsonAdapter::Client() {
  if (!m_client) Connect();
  return *m_client;
}

void TLumbraSQSJsonAdapter::Refresh() {
  TAdapterSupport::Refresh();
  m_queues.clear();
  for (const std::string& url : Client().ListQueues()) {
    m_queues.push_back(std::make_shared<TQueue>(url));
  }
}

void TLumbraSQSJsonAdapter::ReadQueueInfo(const std::shared_ptr<IQueue>& queue) {
  std::map<std::string, std::string> attributes = Client().GetQueueAttributes(queue->GetName());
  std::string info = "QueueUrl=" + OneLine(queue->GetName());
  for (const char* name : kInfoOrder) {
    const auto it = attributes.find(name);
    if (it == attributes.end()) continue;
    info += "\r\n" + std::string(name) + "=" + OneLine(it->second);
    attributes.erase(it);
  }
  for (const auto& [name, value] : attributes) info += "\r\n" + name + "=" + OneLine(value);
  queue->SetInfo(info);
}

void TLumbraSQSJsonAdapter::BrowseQueue(const std::shared_ptr<IQueue>& queue,
                                        platform::TMemTable& table) {
  sqs::TSqsJsonClient& client = Client();
  std::vector<sqs::TSqsMessage> messages;
  std::map<std::string, size_t> seen;  // message id → index
  // A peek does not hide messages, so later receives may hand out the same ones again: stop at
  // an empty answer, at an answer with nothing new, or at the cap.
  while (static_cast<int>(messages.size()) < kBrowseCap) {
    const int want = std::min(10, kBrowseCap - static_cast<int>(messages.size()));
    std::vector<sqs::TSqsMessage> got;
    try {
      got = client.ReceiveMessage(queue->GetName(), want, 0);
    } catch (const std::exception&) {
      if (messages.empty()) throw;  // nothing read: the table keeps its rows
      break;                        // show what was read
    }
    bool fresh = false;
    for (sqs::TSqsMessage& m : got) {
      if (const auto it = seen.find(m.MessageId); it != seen.end()) {
        // Only the latest receipt handle of a message is sure to delete it.
        messages[it->second] = std::move(m);
      } else {
        seen.emplace(m.MessageId, messages.size());
        messages.push_back(std::move(m));
        fresh = true;
      }
    }
    if (!fresh) break;
  }

  table.Redefine();
  table.AddField("ID", 40, 10);
  table.AddField("Body", 0, 50);
  table.AddField("Sent", 25, 12);
  table.AddField("Receives", 10, 6);
  table.AddField("Group", 128, 10);
  table.AddField("Handle", 0, 15);
  table.AddField("MD5", 50, 15);
  table.Open();
  for (const sqs::TSqsMessage& m : messages) {
    const auto attribute = [&m](const char* name) {
      const auto it = m.Attributes.find(name);
      return it == m.Attributes.end() ? std::string() : it->second;
    };
    table.Append();
    table.SetFieldValue("ID", m.MessageId);
    table.SetFieldValue("Body", m.Body);
    table.SetFieldValue("Sent", attribute("SentTimestamp"));
    table.SetFieldValue("Receives", attribute("ApproximateReceiveCount"));
    table.SetFieldValue("Group", attribute("MessageGroupId"));
    table.SetFieldValue("Handle", m.ReceiptHandle);
    table.SetFieldValue("MD5", m.MD5OfBody);
    table.Post();
  }
}

void TLumbraSQSJsonAdapter::CreateQueue(const std::string& name) {
  std::map<std::string, std::string> attributes;
  if (name.ends_with(".fifo")) attributes["FifoQueue"] = "true";
  Client().CreateQueue(name, attributes);
}

void TLumbraSQSJsonAdapter::DeleteQueue(const std::shared_ptr<IQueue>& queue) {
  Client().DeleteQueue(queue->GetName());
}

void TLumbraSQSJsonAdapter::SendMessage(const std::shared_ptr<IDestination>& destination,
                                        const std::string& body) {
  sqs::TSqsSendRequest request;
  request.Body = body;
  if (IsFifoUrl(destination->GetName())) {
    request.MessageGroupId = "default";
    request.MessageDeduplicationId = platform::NewGuidString();
  }
  SendMessageEx(destination->GetName(), request);
}

sqs::TSqsSendResult TLumbraSQSJsonAdapter::SendMessageEx(const std::string& queueUrl,
                                                         const sqs::TSqsSendRequest& request) {
  return Client().SendMessage(queueUrl, request);
}

void TLumbraSQSJsonAdapter::SendBatch(const std::string& queueUrl,
                                         const std::vector<sqs::TSqsSendRequest>& requests) {
  const std::vector<sqs::TSqsBatchResult> results = Client().SendMessageBatch(queueUrl, requests);
  size_t failed = 0;
  const sqs::TSqsBatchResult* first = nullptr;
  for (const sqs::TSqsBatchResult& r : results) {
    if (r.Ok) continue;
    ++failed;
    if (!first) first = &r;
  }
  if (first) {
    throw sqs::ESqsJsonError(std::to_string(failed) + " of " + std::to_string(results.size()) +
                                 " messages were not sent: " + first->Message + " (" + first->Code +
                                 ")",
                             first->Code);
  }
}

void TLumbraSQSJsonAdapter::DeleteMessage(const std::string& queueUrl,
                                          const std::string& receiptHandle) {
  Client().DeleteMessage(queueUrl, receiptHandle);
}

void TLumbraSQSJsonAdapter::PurgeQueue(const std::string& queueUrl) {
  Client().PurgeQueue(queueUrl);
}

}  // namespace velquon::adapters
