#include "adapters/LumbraXBAdapter.h"

#include <array>
#include <exception>
#include <utility>

#include "adapters/XbMessages.h"
#include "platform/Blank.h"
#include "platform/MemTable.h"
#include "xmlblaster/qxLumbraXBCore.h"
#include "xmlblaster/xbQosTypes.h"

namespace velquon::adapters {

namespace {

constexpr char kQuote = '"';
constexpr char kComma = ',';

struct TInfoQuery {
  const char* Label;
  const char* Query;
};

constexpr std::array<TInfoQuery, 13> kServerInfoQueries{{
    {"Nodes", "?nodeList"},
    {"Startup Date", "?startupDate"},
    {"Uptime", "?uptime"},
    {"Run Level", "?runlevel"},
    {"Free Memory", "?freeMem"},
    {"Instance ID", "?instanceId"},
    {"Node ID", "?nodeId"},
    {"Version", "?version"},
    {"Revision Number", "?revisionNumber"},
    {"Host Name", "?hostname"},
    {"Port", "?port"},
    {"Clients", "?numClients"},
    {"Max. Clients", "?maxClients"},
}};

constexpr std::array<const char*, 9> kClientProperties{
    "CreationDate", "MaxSessions",         "NumSessions",         "NumUpdate", "SessionList",
    "Sessions",     "SubjectQueueMaxMsgs", "SubjectQueueNumMsgs", "Uptime"};

constexpr std::array<TInfoQuery, 11> kTopicInfoQueries{{
    {"ContentMime", "/?getContentMime"},
    {"ContentMimeExtended", "/?getContentMimeExtended"},
    {"Destroy Delay", "/?getDestroyDelay"},
    {"ExactSubscribersExist", "/?getExactSubscribersExist"},
    {"Id", "/?getId"},
    {"NumOfCacheEntries", "/?getNumOfCacheEntries"},
    {"NumOfHistoryEntries", "/?getNumOfHistoryEntries"},
    {"NumSubscribers", "/?getNumSubscribers"},
    {"StateStr", "/?getStateStr"},
    {"Subscribers", "/?getSubscribers"},
    {"UniqueKey", "/?getUniqueKey"},
}};

constexpr std::array<const char*, 3> kBrowseFields{"Content", "Key", "QoS"};
constexpr std::size_t kBrowseFieldSize = 2048;
constexpr int kBrowseDisplayWidth = 50;

}  // namespace

std::vector<std::string> SplitCommaList(std::string_view text) {
  std::vector<std::string> items;
  std::size_t pos = 0;
  const std::size_t end = text.size();
  auto skipBlanks = [&] {
    while (pos < end && platform::IsBlank(text[pos])) ++pos;
  };

  skipBlanks();
  while (pos < end) {
    std::string item;
    if (text[pos] == kQuote) {
      // Runs to the matching quote, or to the end when there is none.
      ++pos;
      while (pos < end) {
        if (text[pos] == kQuote) {
          if (pos + 1 < end && text[pos + 1] == kQuote) {
            item += kQuote;
            pos += 2;
            continue;
          }
          ++pos;
          break;
        }
        item += text[pos++];
      }
    } else {
      const std::size_t start = pos;
      while (pos < end && !platform::IsBlank(text[pos]) && text[pos] != kComma) ++pos;
      item.assign(text.substr(start, pos - start));
    }
    items.push_back(std::move(item));

    skipBlanks();
    if (pos < end && text[pos] == kComma) {
      ++pos;
      if (pos == end) items.emplace_back();
      skipBlanks();
    }
  }
  return items;
}

TLumbraXBAdapter::TLumbraXBAdapter() : m_session(std::make_unique<xb::TLumbraXBExpressBase>()) {}

TLumbraXBAdapter::~TLumbraXBAdapter() = default;

void TLumbraXBAdapter::SetPort(int port) {
  m_session->SetPort(port);
}

int TLumbraXBAdapter::GetPort() const {
  return m_session->GetPort();
}

bool TLumbraXBAdapter::GetConnected() const {
  return m_session->GetConnected();
}

void TLumbraXBAdapter::Connect() {
  if (platform::IsBlankText(m_username)) throw platform::Exception("Username is missing.");
  if (platform::IsBlankText(m_password)) throw platform::Exception("Password is missing.");
  // The window counts a registration as connected only while its node has children, so it
  // connects again after a connect sequence that failed past the login, or after a server
  // that listed nothing. Log the stale session out instead of refusing for good.
  if (m_session->GetConnected()) {
    try {
      Disconnect();
    } catch (const std::exception&) {
      // The session is closed either way; the new login reports what is wrong.
    }
  }
  xb::TConnectQos qos(m_username, m_password);
  qos.SetSessionName(kSessionName);
  m_session->SetHost(m_url);
  m_session->Connect(qos);
}

void TLumbraXBAdapter::Disconnect() {
  m_session->Disconnect(xb::TDisconnectQos());
}

std::string TLumbraXBAdapter::GetDisplayName() {
  return "xmlBlaster (" + std::string(kXmlBlasterSiteUrl) + ")";
}

std::string TLumbraXBAdapter::GetHelp() {
  return "See " + std::string(kXmlBlasterAdminCommandsUrl);
}

std::string TLumbraXBAdapter::AdminQuery(const std::string& query) {
  const xb::TGetKey key(kCommandPrefix + query, false);
  const xb::TGetQos qos;
  const xb::TMsgUnitList units = m_session->GetMessages(key, qos);
  if (units.empty()) throw EXbQueryNoResult(query);
  return units.front().GetContent();
}

std::string TLumbraXBAdapter::ExecuteCommand(const std::string& command) {
  return AdminQuery(command);
}

void TLumbraXBAdapter::Refresh() {
  TAdapterSupport::Refresh();

  m_serverInfo.clear();
  for (const TInfoQuery& row : kServerInfoQueries)
    m_serverInfo.push_back(std::string(row.Label) + "=" + AdminQuery(row.Query));

  m_clients.clear();
  for (std::string& name : SplitCommaList(AdminQuery("?getClients")))
    m_clients.push_back(std::make_shared<TClient>(std::move(name)));

  m_topics.clear();
  for (std::string& name : SplitCommaList(AdminQuery("?getTopics")))
    m_topics.push_back(std::make_shared<TTopic>(std::move(name)));
}

void TLumbraXBAdapter::ReadClientInfo(const std::shared_ptr<IClient>& client) {
  client->SetInfo({});
  for (const char* property : kClientProperties) {
    const std::string result = AdminQuery("client/" + client->GetName() + "/?get" + property);
    client->SetInfo(client->GetInfo() + property + "=" + result + "\r\n");
  }
}

void TLumbraXBAdapter::ReadTopicInfo(const std::shared_ptr<ITopic>& topic) {
  topic->SetInfo({});
  for (const TInfoQuery& row : kTopicInfoQueries) {
    const std::string result = AdminQuery("topic/" + topic->GetName() + row.Query);
    topic->SetInfo(topic->GetInfo() + row.Label + "=" + result + "\r\n");
  }
}

void TLumbraXBAdapter::BrowseTopic(const std::shared_ptr<ITopic>& topic,
                                   platform::TMemTable& table) {
  topic->SetData({});

  table.Redefine();
  for (const char* field : kBrowseFields)
    table.AddField(field, kBrowseFieldSize, kBrowseDisplayWidth);
  table.Open();

  const xb::TGetKey key(topic->GetName(), false);
  xb::TGetQos qos;
  qos.SetHistoryEntries(-1);
  qos.SetNewestFirst(true);
  for (const xb::TMsgUnit& unit : m_session->GetMessages(key, qos)) {
    table.Append();
    table.SetFieldValue(kBrowseFields[0], unit.GetContent());
    table.SetFieldValue(kBrowseFields[1], unit.GetKey());
    table.SetFieldValue(kBrowseFields[2], unit.GetQos());
    table.Post();
  }
}

void TLumbraXBAdapter::SendMessage(const std::shared_ptr<IDestination>& destination,
                                   const std::string& body) {
  const xb::TPublishKey key(destination->GetName());
  xb::TPublishQos qos;
  qos.SetPersistent(true);
  m_session->Publish(m_session->CreateMsgUnit(key, body, qos));
}

TBrowseResult TLumbraXBAdapter::BrowseMessages(const std::string& queue, std::size_t max,
                                               const TMessageOperationProgress& progress) {
  return XbBrowseMessages(*m_session, queue, max, progress);
}

std::size_t TLumbraXBAdapter::SendMessages(const std::string& destination,
                                           const TBrokerMessageList& messages,
                                           const TSendOptions& options,
                                           const TMessageOperationProgress& progress) {
  return XbSendMessages(*m_session, destination, messages, options, progress);
}

TWatchEnd TLumbraXBAdapter::WatchTopic(const std::string& topic, const TMessageCallback& onMessage,
                                       const TWatchOptions& options) {
  return XbWatchTopic(*m_session, topic, onMessage, options);
}

}  // namespace velquon::adapters
