/*
 * Runs administration queries and message operations through one session that the adapter owns for
 * its whole life. Each read is a get whose key is the command prefix plus a query, and its answer
 * is the content of the first message unit. Connect checks the credentials and the Server URL,
 * logs out any earlier session, then sets the host and port and logs in. After that, Refresh, the
 * info readers and BrowseTopic all query that session. The message operations lend it to the
 * XbMessages functions. The split helpers turn list answers into names, and ContentMimeOf picks
 * the content type a publish carries.
 */
#include "adapters/LumbraXBAdapter.h"

#include <algorithm>
#include <array>
#include <exception>
#include <utility>

#include "adapters/XbMessages.h"
#include <nlohmann/json.hpp>

#include "adapters/ServerAddress.h"
#include "platform/Blank.h"
#include "platform/MemTable.h"
#include "xmlblaster/QXXmlConverter.h"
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

// Label and query for each server information row, in display order. The element count in the type
// must be kept equal to the rows listed. Each query is passed unchanged to AdminQueryOrRefusal.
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

// Each name is appended to "client/<name>/?get", so "Uptime" runs "client/<name>/?getUptime" and
// is shown under the same name.
constexpr std::array<const char*, 9> kClientProperties{
    "CreationDate", "MaxSessions",         "NumSessions",         "NumUpdate", "SessionList",
    "Sessions",     "SubjectQueueMaxMsgs", "SubjectQueueNumMsgs", "Uptime"};

// The queries start with "/" because they are appended straight to "topic/<name>"; for example
// "Id" runs "topic/<name>/?getId".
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

// BrowseTopic fills these columns by index, so content, key and QoS must stay in this order.
constexpr std::array<const char*, 3> kBrowseFields{"Content", "Key", "QoS"};
constexpr std::size_t kBrowseFieldSize = 2048;
constexpr int kBrowseDisplayWidth = 50;

}  // namespace

std::vector<std::string> SplitAdminList(std::string_view text) {
  // Text without any CR or LF is read as a comma list, so a one-line answer "a, b" gives two
  // names. Any line break switches to one name per line.
  if (text.find_first_of("\r\n") == std::string_view::npos) return SplitCommaList(text);
  std::vector<std::string> items;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t end = std::min(text.find_first_of("\r\n", pos), text.size());
    if (end > pos) items.emplace_back(text.substr(pos, end - pos));
    pos = end + 1;  // CR LF gives an empty line between, which is skipped
  }
  return items;
}

std::string ContentMimeOf(std::string_view body) {
  // XML is tested before JSON. nlohmann::json::accept also takes bare JSON values, so a body of
  // "42" or "true" is typed application/json.
  if (xb::IsXmlDocument(body)) return "text/xml";
  if (nlohmann::json::accept(body)) return "application/json";
  return "text/plain";
}

std::vector<std::string> SplitCommaList(std::string_view text) {
  std::vector<std::string> items;
  std::size_t pos = 0;
  const std::size_t end = text.size();
  // Skipping blanks here and after each item drops the blanks around items.
  auto skipBlanks = [&] {
    while (pos < end && platform::IsBlank(text[pos])) ++pos;
  };

  skipBlanks();
  while (pos < end) {
    std::string item;
    // A quote opens a quoted item only at the item's start; an unquoted item keeps any quotes
    // inside it.
    if (text[pos] == kQuote) {
      // Runs to the matching quote, or to the end when there is none.
      ++pos;
      while (pos < end) {
        if (text[pos] == kQuote) {
          // A doubled quote inside a quoted item adds one quote and reading goes on, so
          // "\"x\"\"y\"" yields x"y.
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
    // Only one comma is consumed per item. A second comma right after it is read on the next pass
    // as an empty unquoted item, so "a,,b" gives "a", "", "b".
    if (pos < end && text[pos] == kComma) {
      ++pos;
      // Without this, a comma as the last character would end the loop with no item after it; so
      // "a," gives "a" and "".
      if (pos == end) items.emplace_back();
      skipBlanks();
    }
  }
  return items;
}

TLumbraXBAdapter::TLumbraXBAdapter()
    : m_session(std::make_unique<xb::TLumbraXBExpressBase>()),
      m_defaultPort(xb::TLumbraXBExpressBase::kDefaultPort) {}

TLumbraXBAdapter::~TLumbraXBAdapter() {
  // The window drops the adapter when its registration is edited or unregistered; the server
  // would otherwise keep the session until it times out.
  if (!m_session->GetConnected()) return;
  // Exceptions are swallowed because an exception leaving a destructor ends the program.
  try {
    Disconnect();
  } catch (const std::exception&) {
    // The session goes either way.
  }
}

void TLumbraXBAdapter::SetPort(int port) {
  m_session->SetPort(port);
  // m_defaultPort changes only after the session's SetPort returns; if that call throws, the old
  // default stays.
  m_defaultPort = port;
}

int TLumbraXBAdapter::GetPort() const {
  // Returns the default, not the port in use. With the Server URL "host:9000" the session logs in
  // on 9000 while this still answers the default.
  return m_defaultPort;
}

bool TLumbraXBAdapter::GetConnected() const {
  return m_session->GetConnected();
}

void TLumbraXBAdapter::Connect() {
  // The credentials are checked and the URL is parsed before the old session is touched. A blank
  // field or a bad address therefore leaves an existing login in place.
  if (platform::IsBlankText(m_username)) throw platform::Exception("Username is missing.");
  if (platform::IsBlankText(m_password)) throw platform::Exception("Password is missing.");
  const TServerAddress address =
      ParseServerAddress(m_url, static_cast<std::uint16_t>(m_defaultPort));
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
  // The server authorizes every request by the session name as login name.
  qos.SetSessionName(m_username);
  // Host and port come from the parsed URL on every connect, so a changed Server URL takes effect
  // on the next login.
  m_session->SetHost(address.Host);
  m_session->SetPort(address.Port);
  m_session->Connect(qos);
}

void TLumbraXBAdapter::Disconnect() {
  // Any exception from the session reaches the caller; the destructor and Connect catch it there.
  m_session->Disconnect(xb::TDisconnectQos());
}

std::string TLumbraXBAdapter::GetDisplayName() {
  return "xmlBlaster (" + std::string(kXmlBlasterSiteUrl) + ")";
}

std::string TLumbraXBAdapter::GetHelp() {
  return "See " + std::string(kXmlBlasterAdminCommandsUrl);
}

std::string TLumbraXBAdapter::AdminQuery(const std::string& query) {
  // The key oid is the prefix plus the query as given; for example "?uptime" becomes
  // "__cmd:?uptime".
  const xb::TGetKey key(kCommandPrefix + query, false);
  const xb::TGetQos qos;
  const xb::TMsgUnitList units = m_session->GetMessages(key, qos);
  // An empty reply raises EXbQueryNoResult instead of returning empty text. Units after the first
  // are ignored.
  if (units.empty()) throw EXbQueryNoResult(query);
  return units.front().GetContent();
}

std::string TLumbraXBAdapter::AdminQueryOrRefusal(const std::string& query) {
  try {
    return AdminQuery(query);
  } catch (const xb::XmlBlasterServerException& refusal) {
    return refusal.what();
  }
}

std::string TLumbraXBAdapter::ExecuteCommand(const std::string& command) {
  // A typed "?uptime" is sent as the same query Refresh uses, but a refusal reaches the caller as
  // an exception.
  return AdminQuery(command);
}

void TLumbraXBAdapter::Refresh() {
  // After the base refresh, each list is rebuilt from empty. An exception part-way leaves only the
  // rows added before it.
  TAdapterSupport::Refresh();

  m_serverInfo.clear();
  for (const TInfoQuery& row : kServerInfoQueries) {
    m_serverInfo.push_back(std::string(row.Label) + "=" + AdminQueryOrRefusal(row.Query));
    // The socket port row shows the session's current port, the one Connect took from the Server
    // URL. It is placed right after the "Port" row.
    if (std::string_view(row.Query) == "?port") {
      m_serverInfo.push_back(std::string(kSocketPortLabel) + "=" +
                             std::to_string(m_session->GetPort()));
    }
  }

  // The first refusal from either list is held, so a refused client list still lets the topic list
  // load. It is rethrown after both lists are done.
  std::exception_ptr refusal;
  m_clients.clear();
  try {
    for (std::string& name : SplitAdminList(AdminQuery("?getClients"))) {
      auto client = std::make_shared<TClient>(std::move(name));
      // rfind at position 0 is a starts-with test, so a name beginning with the internal prefix is
      // marked internal.
      client->SetInternal(client->GetName().rfind(kInternalClientPrefix, 0) == 0);
      m_clients.push_back(std::move(client));
    }
  } catch (const xb::XmlBlasterServerException&) {
    refusal = std::current_exception();
  }

  m_topics.clear();
  try {
    for (std::string& name : SplitAdminList(AdminQuery("?getTopics")))
      m_topics.push_back(std::make_shared<TTopic>(std::move(name)));
  } catch (const xb::XmlBlasterServerException&) {
    // A topic refusal is kept only when the client list was not refused, so the client error wins
    // when both fail.
    if (!refusal) refusal = std::current_exception();
  }
  if (refusal) std::rethrow_exception(refusal);
}

void TLumbraXBAdapter::ReadClientInfo(const std::shared_ptr<IClient>& client) {
  // The info is cleared, then rebuilt by appending one "Name=value" line ending in CR LF per
  // property. A lost connection mid-way leaves the lines read so far.
  client->SetInfo({});
  for (const char* property : kClientProperties) {
    const std::string result =
        AdminQueryOrRefusal("client/" + client->GetName() + "/?get" + property);
    client->SetInfo(client->GetInfo() + property + "=" + result + "\r\n");
  }
}

void TLumbraXBAdapter::ReadTopicInfo(const std::shared_ptr<ITopic>& topic) {
  topic->SetInfo({});
  for (const TInfoQuery& row : kTopicInfoQueries) {
    // The query is "topic/" plus the name plus the row's query. The row's label, not the query,
    // names the line.
    const std::string result = AdminQueryOrRefusal("topic/" + topic->GetName() + row.Query);
    topic->SetInfo(topic->GetInfo() + row.Label + "=" + result + "\r\n");
  }
}

void TLumbraXBAdapter::BrowseTopic(const std::shared_ptr<ITopic>& topic,
                                   platform::TMemTable& table) {
  // The topic's data is cleared and the table redefined, so each browse starts with no rows.
  topic->SetData({});

  table.Redefine();
  for (const char* field : kBrowseFields)
    table.AddField(field, kBrowseFieldSize, kBrowseDisplayWidth);
  table.Open();

  const xb::TGetKey key(topic->GetName(), false);
  xb::TGetQos qos;
  qos.SetHistoryEntries(-1);
  qos.SetNewestFirst(true);
  // All units come from one get. Each unit is appended and posted as one row, in the order the
  // session returns them.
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
  // The content type comes from the body, so a JSON body puts "application/json" on the key.
  SendMessage(destination, body, ContentMimeOf(body));
}

void TLumbraXBAdapter::SendMessage(const std::shared_ptr<IDestination>& destination,
                                   const std::string& body, const std::string& contentMime) {
  // The destination's name is the topic oid. Every publish is persistent, whatever content type is
  // given.
  xb::TPublishKey key(destination->GetName());
  key.SetContentMime(contentMime);
  xb::TPublishQos qos;
  qos.SetPersistent(true);
  m_session->Publish(m_session->CreateMsgUnit(key, body, qos));
}

TBrowseResult TLumbraXBAdapter::BrowseMessages(const std::string& queue, std::size_t max,
                                               const TMessageOperationProgress& progress) {
  // The adapter keeps ownership of the session; the function gets only a reference to it.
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
