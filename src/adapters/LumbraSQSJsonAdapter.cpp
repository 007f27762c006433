/*
 * Drives Amazon SQS through one JSON client that Connect builds from the region, endpoint,
 * credentials and HTTPS options. Client creates that client on demand, so every operation may
 * connect first, and Disconnect simply drops it. Browsing repeats receives with visibility
 * time-out 0 and keeps one entry per message id, holding its latest receive. The result either
 * fills the memory table or becomes broker records through RecordOf. Sending turns each record
 * into a request through RequestOf, checks them all, then sends them ten per batch. RecordOf and
 * RequestOf mirror each other, so a browsed record can be sent back with its attribute types.
 */
#include "adapters/LumbraSQSJsonAdapter.h"

#include <algorithm>
#include <map>

#include "adapters/MessageFile.h"
#include "platform/Guid.h"
#include "platform/MemTable.h"
#include "sqs/QXSqsBody.h"
#include "sqs/QueueService.h"

namespace velquon::adapters {

namespace {

// Any byte up to the space, control characters included, counts as blank. Connect applies this to
// every character, and all_of is also true on an empty key id, so that is refused as well.
bool IsBlank(char c) {
  return static_cast<unsigned char>(c) <= ' ';
}

// Case-sensitive: a URL ending in ".FIFO" is treated as a standard queue.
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
  // Example: "a", CR, LF, "b" becomes "a  b" with two spaces, one per replaced character, so the
  // length never changes.
  std::replace_if(
      value.begin(), value.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
  return value;
}

// Header of a message record that keeps a message attribute's type when it is not "String".
constexpr std::string_view kDataTypePrefix = "DataType.";

// Moves the id, MD5, handle and body out of `received`, so the caller must not use it afterwards.
// Headers come in the order md5, receipt-handle, then each system attribute; SentTimestamp stays
// among those headers even when it also becomes the timestamp.
TBrokerMessage RecordOf(const std::string& queueUrl, sqs::TSqsMessage&& received) {
  TBrokerMessage message;
  message.Id = std::move(received.MessageId);
  message.Destination = queueUrl;
  if (const auto it = received.Attributes.find("SentTimestamp"); it != received.Attributes.end()) {
    try {
      // std::stoll reads a leading number and ignores what follows, so "12x" gives 12. Text with
      // no leading digits, or a number outside the long long range, throws and is caught.
      message.Timestamp = std::stoll(it->second);
    } catch (const std::exception&) {
      // Not a number: the time stays unknown, the attribute is still shown below.
    }
  }
  message.Headers.emplace_back("md5", std::move(received.MD5OfBody));
  message.Headers.emplace_back("receipt-handle", std::move(received.ReceiptHandle));
  for (auto& [name, value] : received.Attributes) message.Headers.emplace_back(name, value);
  for (sqs::TSqsMessageAttribute& a : received.MessageAttributes) {
    // Any type beginning with Binary, a custom one such as Binary.x included, goes out in Base64
    // as the property value.
    const bool binary = a.DataType.starts_with("Binary");
    // Only non-String types are recorded: a Number attribute named price adds the header
    // DataType.price = Number. A String attribute adds nothing, and RequestOf restores String from
    // the missing header.
    if (a.DataType != "String")
      message.Headers.emplace_back(std::string(kDataTypePrefix) + a.Name, a.DataType);
    message.Properties.emplace_back(a.Name, binary ? Base64Encode(a.BinaryValue) : a.StringValue);
  }
  message.Body = std::move(received.Body);
  return message;
}

// The request for one record; `uniqueDedup` asks for a fresh deduplication id on FIFO queues.
sqs::TSqsSendRequest RequestOf(const TBrokerMessage& message, bool fifo, bool uniqueDedup) {
  sqs::TSqsSendRequest request;
  request.Body = message.Body;
  for (const auto& [name, value] : message.Properties) {
    sqs::TSqsMessageAttribute attribute;
    attribute.Name = name;
    // Reads back the header RecordOf writes; an empty result falls back to String, so plain
    // properties of hand-made records go as String attributes.
    attribute.DataType = message.Header(std::string(kDataTypePrefix) + name);
    if (attribute.DataType.empty()) attribute.DataType = "String";
    if (attribute.DataType.starts_with("Binary")) {
      try {
        // A value that fails to decode becomes EMessageBodyRefused naming the attribute, so
        // SendMessages stops before any request is sent.
        attribute.BinaryValue = Base64Decode(value);
      } catch (const EMessageFileError&) {
        throw sqs::EMessageBodyRefused("Message attribute \"" + name +
                                       "\": a Binary value is written in Base64.");
      }
    } else {
      attribute.StringValue = value;
    }
    request.Attributes.push_back(std::move(attribute));
  }
  // Parsed strictly: used must cover the whole text, so "5s" is refused, "900" passes, and "901"
  // or "-1" fail the range test. An overflowing number makes stoi throw, which leaves -1 for the
  // same refusal.
  if (const std::string delay = message.Header("DelaySeconds"); !delay.empty()) {
    int seconds = -1;
    try {
      size_t used = 0;
      seconds = std::stoi(delay, &used);
      if (used != delay.size()) seconds = -1;
    } catch (const std::exception&) {
    }
    if (seconds < 0 || seconds > 900)
      throw sqs::EMessageBodyRefused("DelaySeconds must be a whole number from 0 to 900, not \"" +
                                     delay + "\".");
    request.DelaySeconds = seconds;
  }
  // Only FIFO requests carry a group and a deduplication id; when uniqueDedup is set, the fresh
  // GUID replaces even the record's own id.
  if (fifo) {
    request.MessageGroupId = message.Header("MessageGroupId");
    if (request.MessageGroupId.empty()) request.MessageGroupId = "default";
    request.MessageDeduplicationId = message.Header("MessageDeduplicationId");
    if (uniqueDedup || request.MessageDeduplicationId.empty())
      request.MessageDeduplicationId = platform::NewGuidString();
  }
  return request;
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
  // The settings are copied from the members here, so SetRegion, SetSessionToken, SetHttpsOptions
  // or new credentials take effect only at the next Connect. A constructor that throws leaves the
  // previous m_client in place.
  m_client = std::make_shared<sqs::TSqsJsonClient>(settings);  // checks region and endpoint
}

void TLumbraSQSJsonAdapter::Disconnect() {
  m_client.reset();
}

std::string TLumbraSQSJsonAdapter::GetDisplayName() {
  return "Amazon SQS";
}

std::shared_ptr<sqs::TSqsJsonClient> TLumbraSQSJsonAdapter::Client() {
  // Connects lazily. If Connect throws, m_client stays null and the exception reaches the caller,
  // so the next call tries again.
  if (!m_client) Connect();
  return m_client;
}

void TLumbraSQSJsonAdapter::Refresh() {
  TAdapterSupport::Refresh();
  m_queues.clear();
  for (const std::string& url : Client()->ListQueues()) {
    m_queues.push_back(std::make_shared<TQueue>(url));
  }
}

void TLumbraSQSJsonAdapter::ReadQueueInfo(const std::shared_ptr<IQueue>& queue) {
  std::map<std::string, std::string> attributes = Client()->GetQueueAttributes(queue->GetName());
  std::string info = "QueueUrl=" + OneLine(queue->GetName());
  for (const char* name : kInfoOrder) {
    const auto it = attributes.find(name);
    if (it == attributes.end()) continue;
    info += "\r\n" + std::string(name) + "=" + OneLine(it->second);
    // Erasing the listed attributes leaves only the rest for the second loop, which walks them in
    // std::map key order, so no attribute appears twice. Example: ApproximateNumberOfMessages,
    // Policy and QueueArn give QueueUrl, ApproximateNumberOfMessages, QueueArn, then Policy.
    attributes.erase(it);
  }
  for (const auto& [name, value] : attributes) info += "\r\n" + name + "=" + OneLine(value);
  queue->SetInfo(info);
}

void TLumbraSQSJsonAdapter::BrowseQueue(const std::shared_ptr<IQueue>& queue,
                                        platform::TMemTable& table) {
  const std::shared_ptr<sqs::TSqsJsonClient> client = Client();
  std::vector<sqs::TSqsMessage> messages;
  std::map<std::string, size_t> seen;  // message id → index
  // A peek does not hide messages, so later receives may hand out the same ones again: stop at
  // an empty answer, at an answer with nothing new, or at the cap.
  while (static_cast<int>(messages.size()) < kBrowseCap) {
    // Asks for what is left of the cap, at most ten: with 95 collected, want is 5.
    const int want = std::min(10, kBrowseCap - static_cast<int>(messages.size()));
    std::vector<sqs::TSqsMessage> got;
    try {
      got = client->ReceiveMessage(queue->GetName(), want, 0);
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
        // The stored index lets a later repeat of this id overwrite the entry in place, so the
        // table keeps each message where it first appeared.
        seen.emplace(m.MessageId, messages.size());
        messages.push_back(std::move(m));
        fresh = true;
      }
    }
    // An empty answer also leaves fresh false, so it ends the loop the same way as an answer made
    // only of repeats.
    if (!fresh) break;
  }

  // The table is rebuilt only after the receives finish, from the deduplicated list; a failure
  // after some reads arrives here with the partial list.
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
  // The name decides the queue kind: only a .fifo suffix adds FifoQueue=true, and any other name
  // is created with no attributes.
  if (name.ends_with(".fifo")) attributes["FifoQueue"] = "true";
  Client()->CreateQueue(name, attributes);
}

void TLumbraSQSJsonAdapter::DeleteQueue(const std::shared_ptr<IQueue>& queue) {
  Client()->DeleteQueue(queue->GetName());
}

void TLumbraSQSJsonAdapter::SendMessage(const std::shared_ptr<IDestination>& destination,
                                        const std::string& body) {
  sqs::TSqsSendRequest request;
  request.Body = body;
  // A standard queue gets no group or deduplication id. A FIFO queue gets a new GUID on each call,
  // so sending the same body twice gives two messages.
  if (IsFifoUrl(destination->GetName())) {
    request.MessageGroupId = "default";
    request.MessageDeduplicationId = platform::NewGuidString();
  }
  SendMessageEx(destination->GetName(), request);
}

sqs::TSqsSendResult TLumbraSQSJsonAdapter::SendMessageEx(const std::string& queueUrl,
                                                         const sqs::TSqsSendRequest& request) {
  return Client()->SendMessage(queueUrl, request);
}

void TLumbraSQSJsonAdapter::SendBatch(const std::string& queueUrl,
                                      const std::vector<sqs::TSqsSendRequest>& requests) {
  // All requests go in one call, and success means every result is Ok. Example: 2 refusals among
  // 10 results raise "2 of 10 messages were not sent:" followed by the first refusal's message and
  // code.
  const std::vector<sqs::TSqsBatchResult> results = Client()->SendMessageBatch(queueUrl, requests);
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
  Client()->DeleteMessage(queueUrl, receiptHandle);
}

void TLumbraSQSJsonAdapter::DeleteMessage(const std::string& queueUrl,
                                          const TBrokerMessage& message) {
  DeleteMessage(queueUrl, RequireReceiptHandle(message));
}

void TLumbraSQSJsonAdapter::PurgeQueue(const std::string& queueUrl) {
  Client()->PurgeQueue(queueUrl);
}

}  // namespace velquon::adapters

namespace velquon::adapters {

TBrowseResult TLumbraSQSJsonAdapter::BrowseMessages(const std::string& queue, std::size_t max,
                                                    const TMessageOperationProgress& progress) {
  TBrowseResult result;
  // A zero max returns an empty result without connecting or receiving.
  if (max == 0) return result;
  const std::shared_ptr<sqs::TSqsJsonClient> client = Client();
  std::map<std::string, size_t> seen;  // message id → index
  // fresh starts true so the first receive always runs. After that, the loop stops once an answer
  // brings no new id, and an empty answer counts as such.
  bool fresh = true;
  while (result.Messages.size() < max && fresh) {
    // Example: max 25 with 20 held asks for 5; max 3 asks for 3.
    const int want = static_cast<int>(std::min<std::size_t>(10, max - result.Messages.size()));
    std::vector<sqs::TSqsMessage> got = client->ReceiveMessage(queue, want, 0);
    fresh = false;
    for (sqs::TSqsMessage& m : got) {
      if (const auto it = seen.find(m.MessageId); it != seen.end()) {
        // Only the latest receipt handle of a message is sure to delete it.
        result.Messages[it->second] = RecordOf(queue, std::move(m));
        continue;
      }
      // Reaching max stops reading this answer and drops its later entries, repeats included; the
      // while condition then ends the loop.
      if (result.Messages.size() >= max) break;
      seen.emplace(m.MessageId, result.Messages.size());
      result.Messages.push_back(RecordOf(queue, std::move(m)));
      fresh = true;
    }
    // Progress is asked once per receive with the count held; false returns at once with Cancelled
    // set, before the queue's count is read.
    if (progress && !progress(result.Messages.size())) {
      result.Cancelled = true;
      return result;
    }
  }
  // Only a browse that hit max reads the queue's count. Example: with max 10, a count of 12 sets
  // MoreRemain and a count of 10 does not; a missing count also sets it.
  if (result.Messages.size() >= max) {
    // The queue's own count tells whether the cap left messages unread (approximate, as every
    // count of the service).
    try {
      const auto attributes = client->GetQueueAttributes(queue);
      const auto it = attributes.find("ApproximateNumberOfMessages");
      result.MoreRemain = it == attributes.end() || std::stoull(it->second) > max;
    } catch (const std::exception&) {
      result.MoreRemain = true;  // unknown: say the cap may have cut the list
    }
  }
  return result;
}

std::size_t TLumbraSQSJsonAdapter::SendMessages(const std::string& destination,
                                                const TBrokerMessageList& messages,
                                                const TSendOptions& options,
                                                const TMessageOperationProgress& progress) {
  if (options.Topic) throw EOperationNotOffered(GetDisplayName(), "sending to a topic");
  if (options.TimeToLive.count() != 0)
    throw EOperationNotOffered(GetDisplayName(),
                               "a time to live per message (a queue's retention period is set "
                               "on the queue)");
  const bool fifo = IsFifoUrl(destination);
  // Count 1 lets a FIFO record keep its own deduplication id; any other count forces a fresh id
  // for every copy.
  const bool once = options.Count == 1;
  // Every record is checked before the first request goes out.
  std::vector<sqs::TSqsSendRequest> requests;
  requests.reserve(messages.size());
  for (const TBrokerMessage& message : messages) {
    // RequestOf and CheckSendRequest may throw for any record, and this runs before Client, so a
    // bad record stops the send before connecting or sending anything.
    requests.push_back(RequestOf(message, fifo, !once));
    sqs::CheckSendRequest(requests.back());
  }
  const std::shared_ptr<sqs::TSqsJsonClient> client = Client();
  // Example: 3 records with Count 4 give 12 entries, sent as batches of 10 and 2 and cycling
  // records 0, 1, 2, 0, … through next % size. With no records total is 0, so the modulo never
  // runs.
  const std::size_t total = messages.size() * options.Count;
  std::size_t sent = 0;
  std::vector<sqs::TSqsSendRequest> batch;
  for (std::size_t next = 0; next < total;) {
    // Progress is asked before each batch with the number confirmed so far; false returns that
    // count without sending the batch.
    if (progress && !progress(sent)) return sent;
    batch.clear();
    for (; next < total && batch.size() < 10; ++next) {
      batch.push_back(requests[next % requests.size()]);
      // Each copy is a fresh object taken from requests, so a new id here gives every repeated
      // copy its own id, not just the first one.
      if (fifo && !once) batch.back().MessageDeduplicationId = platform::NewGuidString();
    }
    // sent grows only by entries reported Ok, and the throw comes after the whole batch is
    // counted, so its message states how many went out before the failure.
    const std::vector<sqs::TSqsBatchResult> results = client->SendMessageBatch(destination, batch);
    const sqs::TSqsBatchResult* failed = nullptr;
    std::size_t failures = 0;
    for (const sqs::TSqsBatchResult& r : results) {
      if (r.Ok) {
        ++sent;
      } else {
        ++failures;
        if (!failed) failed = &r;
      }
    }
    if (failed) {
      throw sqs::ESqsJsonError(std::to_string(failures) + " of " + std::to_string(batch.size()) +
                                   " messages of a batch were not sent: " + failed->Message + " (" +
                                   failed->Code + "); " + std::to_string(sent) + " of " +
                                   std::to_string(total) + " sent.",
                               failed->Code);
    }
  }
  // The closing report carries the final count; its answer is ignored.
  if (progress) progress(sent);
  return sent;
}

}  // namespace velquon::adapters
