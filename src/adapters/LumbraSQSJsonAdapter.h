// LumbraSQSJsonAdapter: TLumbraSQSJsonAdapter — the adapter of "Amazon SQS" registrations (the
// JSON protocol with Signature Version 4).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "adapters/AdapterSupport.h"
#include "sqs/QXSqsJsonClient.h"

namespace velquon::adapters {

// Lists, inspects, creates and deletes queues, sends, browses (receives with visibility time-out
// 0, so the messages stay and their receive counts rise), purges and deletes messages, through
// one JSON client built at Connect. The user name is the access key id, the password the secret
// key; the URL is the endpoint (empty: the region's public endpoint). A queue's Name is its URL.
// Not thread-safe: main thread only (its connection stays on the thread that connected). No
// callbacks.
class TLumbraSQSJsonAdapter : public TAdapterSupport {
 public:
  // Messages a browse reads at most (10 per request).
  static constexpr int kBrowseCap = 100;

  TLumbraSQSJsonAdapter();

  void SetRegion(const std::string& value) { m_region = value; }
  void SetSessionToken(const std::string& value) { m_sessionToken = value; }
  // Time-outs and extra trusted CA (default: as the SOAP clients, from the environment).
  void SetHttpsOptions(const platform::HttpsOptions& options) { m_https = options; }

  // Refuses an empty access key id and settings that cannot work (region, endpoint); sends
  // nothing.
  void Connect() override;
  void Disconnect() override;
  std::string GetDisplayName() override;  // "Amazon SQS"
  void Refresh() override;                // every queue URL, all pages
  // The queue's attributes as "Name=Value" lines.
  void ReadQueueInfo(const std::shared_ptr<IQueue>& queue) override;
  // Receives up to kBrowseCap messages with visibility time-out 0; each receive raises the
  // messages' receive counts. The table keeps its rows when the first receive fails.
  void BrowseQueue(const std::shared_ptr<IQueue>& queue, platform::TMemTable& table) override;
  // A name ending in ".fifo" makes a FIFO queue.
  void CreateQueue(const std::string& name) override;
  void DeleteQueue(const std::shared_ptr<IQueue>& queue) override;
  // To a FIFO queue the message goes with group "default" and a fresh deduplication id.
  void SendMessage(const std::shared_ptr<IDestination>& destination,
                   const std::string& body) override;

  // For the window's further SQS actions.
  sqs::TSqsSendResult SendMessageEx(const std::string& queueUrl,
                                    const sqs::TSqsSendRequest& request);
  // In batches of 10; raises the first failure's message when any message was refused.
  void SendBatch(const std::string& queueUrl, const std::vector<sqs::TSqsSendRequest>& requests);
  void DeleteMessage(const std::string& queueUrl, const std::string& receiptHandle);

  // ---- Message operations. A message record carries the message id, the queue URL, the
  // sent time, and as headers "md5" (of the body), "receipt-handle" (whole, as the service
  // gave it: it deletes the message) and the service's system attributes under their own
  // names (ApproximateReceiveCount, MessageGroupId, SequenceNumber, …). Message attributes are
  // properties: String and Number ones with their text, Binary ones in Base64; a type other
  // than "String" is kept in the header "DataType.<name>".
  // Receives (visibility time-out 0, up to 10 per request) until `max` messages, an empty
  // answer or an answer with nothing new: every receive raises the receive counts. Peeks do
  // not page, so a queue may hold messages no browse reaches; MoreRemain says when the cap
  // was reached and the queue counts more.
  TBrowseResult BrowseMessages(const std::string& queue, std::size_t max,
                               const TMessageOperationProgress& progress) override;
  // SendMessageBatch, 10 per request; properties go as message attributes. On a FIFO queue
  // the group is the header "MessageGroupId" (else "default") and every message sent gets a
  // fresh deduplication id unless the record names one and it is sent once (a copy with the
  // same id would be dropped by the service while reported as sent). "DelaySeconds" is
  // honoured. A time to live and topics are not offered. A refused entry raises after its
  // batch, saying how many were sent.
  std::size_t SendMessages(const std::string& destination, const TBrokerMessageList& messages,
                           const TSendOptions& options,
                           const TMessageOperationProgress& progress) override;
  void PurgeQueue(const std::string& queueUrl) override;
  // By the record's "receipt-handle" header, which a browse fills.
  void DeleteMessage(const std::string& queueUrl, const TBrokerMessage& message) override;

  // The client of the current connection (connecting first when needed). Callers that wait on
  // the service keep the returned reference for the call: a nested event may disconnect.
  std::shared_ptr<sqs::TSqsJsonClient> Client();

 private:
  std::string m_region;
  std::string m_sessionToken;
  platform::HttpsOptions m_https;
  std::shared_ptr<sqs::TSqsJsonClient> m_client;
};

}  // namespace velquon::adapters
