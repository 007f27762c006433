#include "adapters/LumbraAMQAdapter.h"

#include <memory>
#include <vector>

#include "adapters/AmqMessages.h"
#include "messaging/qxLumbraExpressAdmin.h"

namespace velquon::adapters {

namespace {

// The lines of a reply split at CR LF, CR or LF; a final line break ends the last line
// rather than starting an empty one.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
    if (text[end] == '\r' && start < text.size() && text[start] == '\n') ++start;
  }
  return lines;
}

// Name lines of a "--view Name" query read "Name = <name>".
constexpr std::size_t kNamePrefixLength = 7;

template <class TObject, class TList>
void FillNames(TList& list, const std::string& reply) {
  for (const std::string& line : SplitLines(reply)) {
    if (line.empty()) continue;
    list.push_back(std::make_shared<TObject>(
        line.size() > kNamePrefixLength ? line.substr(kNamePrefixLength) : std::string()));
  }
}

}  // namespace

std::string TLumbraAMQAdapter::RunAdminCommand(const std::string& command) {
  // Destroying the component closes it, so an error anywhere leaves nothing open.
  auto admin = std::make_unique<messaging::TLumbraExpressAdmin>();
  admin->SetHost(m_url);
  admin->SetUsername(m_username);
  admin->SetPassword(m_password);
  admin->SetPort(m_port);
  admin->SetActive(true);
  std::string reply = admin->SendAdminCommand(command);
  admin->SetActive(false);
  return reply;
}

std::string TLumbraAMQAdapter::RunAdminQuery(const std::string& command) {
  std::string info;
  for (const std::string& line : SplitLines(RunAdminCommand(command))) {
    if (!line.empty()) info += line + "\r\n";
  }
  return info;
}

std::string TLumbraAMQAdapter::GetVersion() {
  return RunAdminCommand("list --version");
}

std::string TLumbraAMQAdapter::ExecuteCommand(const std::string& command) {
  return RunAdminCommand(command);
}

void TLumbraAMQAdapter::Refresh() {
  TAdapterSupport::Refresh();
  m_serverInfo.clear();
  m_serverInfo = SplitLines(RunAdminCommand("query --objname Type=Connection"));
  m_clients.clear();
  FillNames<TClient>(m_clients, RunAdminCommand("query --objname Type=Connection --view Name"));
  m_queues.clear();
  FillNames<TQueue>(m_queues, RunAdminCommand("query -QQueue=* --view Name"));
  m_topics.clear();
  FillNames<TTopic>(m_topics, RunAdminCommand("query -QTopic=* --view Name"));
}

void TLumbraAMQAdapter::ReadClientInfo(const std::shared_ptr<IClient>& client) {
  client->SetInfo(RunAdminQuery("query --objname Type=Connection,Name=" + client->GetName()));
}

void TLumbraAMQAdapter::ReadQueueInfo(const std::shared_ptr<IQueue>& queue) {
  queue->SetInfo(RunAdminQuery("query -QQueue=" + queue->GetName()));
}

void TLumbraAMQAdapter::ReadTopicInfo(const std::shared_ptr<ITopic>& topic) {
  topic->SetInfo(RunAdminQuery("query -QTopic=" + topic->GetName()));
}

namespace {

// One opened message connection on the registration's broker.
std::unique_ptr<TAmqMessageClient> OpenMessages(TAmqEndpoint endpoint, bool stomp11 = false) {
  auto client = std::make_unique<TAmqMessageClient>(std::move(endpoint));
  client->Open(stomp11);
  return client;
}

}  // namespace

TBrowseResult TLumbraAMQAdapter::BrowseMessages(const std::string& queue, std::size_t max,
                                                const TMessageOperationProgress& progress) {
  return OpenMessages({m_url, m_port, m_username, m_password}, true)->Browse(queue, max, progress);
}

std::size_t TLumbraAMQAdapter::SendMessages(const std::string& destination,
                                            const TBrokerMessageList& messages,
                                            const TSendOptions& options,
                                            const TMessageOperationProgress& progress) {
  return OpenMessages({m_url, m_port, m_username, m_password})
      ->Send(destination, messages, options, progress);
}

TWatchEnd TLumbraAMQAdapter::WatchTopic(const std::string& topic, const TMessageCallback& onMessage,
                                        const TWatchOptions& options) {
  return OpenMessages({m_url, m_port, m_username, m_password})->Watch(topic, onMessage, options);
}

void TLumbraAMQAdapter::PurgeQueue(const std::string& queue) {
  RunAdminCommand("purge " + queue);
}

}  // namespace velquon::adapters
