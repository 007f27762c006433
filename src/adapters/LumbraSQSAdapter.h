#pragma once

// TLumbraSQSAdapter, ESqsClientMissing: the Amazon SQS adapter.

#include <memory>
#include <string>

#include "adapters/AdapterSupport.h"
#include "sqs/QXAWSFunc.h"
#include "sqs/QueueService.h"

namespace velquon::adapters {

// Adapter of Amazon Simple Queue Service registrations: lists, creates and deletes queues,
// sends text messages and receives up to ten messages into the browse table, each through one
// signed SOAP request. The user name is the access key id, the password the signing key.
// A queue's Name is its URL as the service returned it.
// Not thread-safe: main thread only, and the two SOAP clients it is given are shared with every
// other SQS adapter of the window on that thread. No callbacks.
class TLumbraSQSAdapter : public TAdapterSupport {
 public:
  // The clients belong to the window; every SQS adapter uses the same two.
  TLumbraSQSAdapter(std::shared_ptr<sqs::QueueServicePortType> queueService,
                    std::shared_ptr<sqs::MessageQueuePortType> messageQueue);

  // Also the access key id of every signed request.
  void SetUsername(const std::string& value) override;
  // Refuses an empty key id ("AWS Registration Key is missing."); sends nothing.
  void Connect() override;
  std::string GetDisplayName() override;
  // Queue URLs of the account. A failed listing leaves the queue list empty.
  void Refresh() override;
  // The new queue is listed by the next Refresh only.
  void CreateQueue(const std::string& name) override;
  void DeleteQueue(const std::shared_ptr<IQueue>& queue) override;
  void SendMessage(const std::shared_ptr<IDestination>& destination,
                   const std::string& body) override;
  // Up to 10 messages, left on the queue and visible at once; the table keeps its rows when the
  // receive fails.
  void BrowseQueue(const std::shared_ptr<IQueue>& queue, platform::TMemTable& table) override;

  // ReceiveMessage (at most 10, visibility time-out 0: left visible) and SendMessage; the
  // message id becomes the record's id, the MD5 of the body its header "md5" and the whole
  // receipt handle its header "receipt-handle" (DeleteMessage takes it).
  TBrowseResult BrowseMessages(const std::string& queue, std::size_t max,
                               const TMessageOperationProgress& progress) override;
  std::size_t SendMessages(const std::string& destination, const TBrokerMessageList& messages,
                           const TSendOptions& options,
                           const TMessageOperationProgress& progress) override;
  void DeleteMessage(const std::string& queue, const TBrokerMessage& message) override;

  // Makes a queue URL the message-queue client's endpoint; a URL not beginning with "https:"
  // has its first "http:" replaced by "https:" (case-sensitive).
  void SetQueueEndpoint(const std::string& url);
  // Signs sqs::CurrentOperation and attaches the headers to the client's next request.
  void PrepareHeaders(sqs::TSoapClient& client);

  // The values of the last signed request.
  const sqs::TAuth& Auth() const { return m_auth; }

 private:
  sqs::QueueServicePortType& QueueService();
  sqs::MessageQueuePortType& MessageQueue();

  sqs::TAuth m_auth;
  std::shared_ptr<sqs::QueueServicePortType> m_queueService;
  std::shared_ptr<sqs::MessageQueuePortType> m_messageQueue;
};

// Raised for an SQS request when the window has given the adapter no SOAP client.
class ESqsClientMissing : public platform::Exception {
 public:
  ESqsClientMissing() : Exception("The Amazon SQS service client is not available.") {}
};

}  // namespace velquon::adapters
