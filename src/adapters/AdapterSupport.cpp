/*
 * Provides the adapters' base-class defaults and builds adapters from type codes. Optional listing
 * and command operations do nothing or return empty text. The message operations throw
 * EOperationNotOffered, naming the broker kind taken from the display name. CreateAdapter asks a
 * maker (MakeAdapter unless a test passes its own) for a bare adapter. It then hands over the
 * registration's URL, credentials and kind-specific settings, and stores the adapter into the
 * registration. MakeAdapterServices builds the two SQS SOAP clients, which only the "SQS" adapter
 * receives.
 */
#include "adapters/AdapterSupport.h"

#include "adapters/LumbraAMQAdapter.h"
#include "adapters/LumbraSQSAdapter.h"
#include "adapters/LumbraSQSJsonAdapter.h"
#include "adapters/LumbraXBAdapter.h"

namespace velquon::adapters {

std::string TAdapterSupport::GetHelp() {
  // The display name is virtual. Left empty in the base class, it gives "No help available for "
  // with nothing after it.
  return "No help available for " + GetDisplayName();
}

std::string TAdapterSupport::ExecuteCommand(const std::string&) {
  return {};
}
void TAdapterSupport::ReadClientInfo(const std::shared_ptr<IClient>&) {}
void TAdapterSupport::ReadQueueInfo(const std::shared_ptr<IQueue>&) {}
void TAdapterSupport::BrowseQueue(const std::shared_ptr<IQueue>&, platform::TMemTable&) {}
void TAdapterSupport::ReadTopicInfo(const std::shared_ptr<ITopic>&) {}
void TAdapterSupport::BrowseTopic(const std::shared_ptr<ITopic>&, platform::TMemTable&) {}
void TAdapterSupport::CreateQueue(const std::string&) {}
void TAdapterSupport::DeleteQueue(const std::shared_ptr<IQueue>&) {}
void TAdapterSupport::Reserved(const std::string&, const std::string&) {}
void TAdapterSupport::SendMessage(const std::shared_ptr<IDestination>&, const std::string&) {}

// The broker kind as the user knows it; an adapter without a display name is still named.
static std::string KindName(TAdapterSupport& adapter) {
  std::string name = adapter.GetDisplayName();
  // "xmlBlaster (http://...)": the kind without its web address.
  if (const auto paren = name.find(" ("); paren != std::string::npos) name.resize(paren);
  // With the base class's empty display name, the message reads "This broker does not offer
  // purging a queue."
  return name.empty() ? "This broker" : name;
}

TBrowseResult TAdapterSupport::BrowseMessages(const std::string&, std::size_t,
                                              const TMessageOperationProgress&) {
  // Throws rather than returning an empty result, so the caller can tell the user the operation is
  // not offered.
  throw EOperationNotOffered(KindName(*this), "browsing a queue's messages");
}

std::size_t TAdapterSupport::SendMessages(const std::string&, const TBrokerMessageList&,
                                          const TSendOptions&, const TMessageOperationProgress&) {
  throw EOperationNotOffered(KindName(*this), "sending messages");
}

TWatchEnd TAdapterSupport::WatchTopic(const std::string&, const TMessageCallback&,
                                      const TWatchOptions&) {
  throw EOperationNotOffered(KindName(*this), "watching a topic");
}

void TAdapterSupport::PurgeQueue(const std::string&) {
  throw EOperationNotOffered(KindName(*this), "purging a queue");
}

void TAdapterSupport::DeleteMessage(const std::string&, const TBrokerMessage&) {
  throw EOperationNotOffered(KindName(*this), "deleting a single message");
}

std::string RequireReceiptHandle(const TBrokerMessage& message) {
  std::string handle = message.Header("receipt-handle");
  // Only an empty header value counts as missing.
  if (handle.empty())
    throw platform::Exception("The message " + message.Id +
                              " has no receipt handle: browse the queue again to delete it.");
  return handle;
}

TAdapterServices MakeAdapterServices() {
  // Each call makes new clients. The caller keeps them and passes the same pair to every adapter
  // it builds.
  return {std::make_shared<sqs::QueueServicePortType>(),
          std::make_shared<sqs::MessageQueuePortType>()};
}

std::shared_ptr<TAdapterSupport> MakeAdapter(const std::string& type,
                                             const TAdapterServices& services) {
  // Type codes compare exactly: "amq" is no ActiveMQ registration.
  if (type == kConnTypeAMQ) {
    return std::make_shared<TLumbraAMQAdapter>();
  } else if (type == kConnTypeSQS) {
    // Only the "SQS" adapter is given the shared clients.
    return std::make_shared<TLumbraSQSAdapter>(services.QueueService, services.MessageQueue);
  } else if (type == kConnTypeXB) {
    return std::make_shared<TLumbraXBAdapter>();
  } else if (type == kConnTypeSQSJSON) {
    return std::make_shared<TLumbraSQSJsonAdapter>();
  }
  // CreateAdapter turns this nullptr into EUnknownConnectionType.
  return nullptr;
}

void CreateAdapter(IConnection& connection, const TAdapterServices& services,
                   const TAdapterMaker& maker) {
  const std::string& type = connection.GetConnectionType();
  std::shared_ptr<TAdapterSupport> adapter = maker(type, services);
  // Throws before SetAdapter, so the registration keeps the adapter it had.
  if (!adapter) throw EUnknownConnectionType();
  // The SQS adapter talks to the shared service endpoint; the URL is for display only.
  if (type != kConnTypeSQS) adapter->SetUrl(connection.GetUrl());
  adapter->SetUsername(connection.GetUsername());
  adapter->SetPassword(connection.GetPassword());
  // Tested by class, so a maker returning another class gets no region or session token.
  if (auto* json = dynamic_cast<TLumbraSQSJsonAdapter*>(adapter.get())) {
    json->SetRegion(connection.GetRegion());
    json->SetSessionToken(connection.GetSessionToken());
  }
  if (const auto amq = std::dynamic_pointer_cast<TLumbraAMQAdapter>(adapter))
    amq->SetManagementMode(ManagementModeFromText(connection.GetManagementMode()));
  // Stored last, after every setting has been applied.
  connection.SetAdapter(std::move(adapter));
}

}  // namespace velquon::adapters
