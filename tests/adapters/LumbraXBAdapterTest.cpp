// The xmlBlaster adapter against the fake xmlBlaster server on 127.0.0.1.

#include "adapters/LumbraXBAdapter.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "FakeXmlBlasterServer.h"
#include "adapters/AdapterSupport.h"
#include "adapters/ServerAddress.h"
#include "platform/MemTable.h"
#include "support/Exceptions.h"
#include "support/XbBadServers.h"
#include "xmlblaster/xbAccessTypes.h"

namespace velquon::adapters {
namespace {

using fakes::FakeMessage;
using fakes::FakeReply;
using fakes::FakeUnit;
using fakes::FakeXmlBlasterServer;
using testsupport::MessageOf;

// The admin queries that Refresh is expected to send, in this order; each entry pairs by index
// with kServerInfoLabels, so the two lists must keep the same length and order.
const std::vector<std::string> kServerInfoQueries = {
    "?nodeList",   "?startupDate", "?uptime",    "?runlevel",       "?freeMem",
    "?instanceId", "?nodeId",      "?version",   "?revisionNumber", "?hostname",
    "?port",       "?numClients",  "?maxClients"};
// Labels for the server information rows, index by index with kServerInfoQueries: index 6 is "Node
// ID" and index 7 is "Version", which the refusal and lost-connection tests read directly.
const std::vector<std::string> kServerInfoLabels = {
    "Nodes",   "Startup Date",    "Uptime",    "Run Level", "Free Memory", "Instance ID", "Node ID",
    "Version", "Revision Number", "Host Name", "Port",      "Clients",     "Max. Clients"};

// The oids of the recorded "get" requests, in order.
std::vector<std::string> GetQueries(const FakeXmlBlasterServer& server) {
  // Collects the query of each recorded "get" message in arrival order, so tests can compare both
  // the order and the count of requests the adapter sent.
  std::vector<std::string> oids;
  for (const FakeMessage& message : server.Messages("get")) oids.push_back(message.query);
  return oids;
}

// Works on any list whose items are pointer-like and have GetName, such as the adapter's client
// and topic lists, and returns the names in list order.
std::vector<std::string> Names(const auto& list) {
  std::vector<std::string> names;
  for (const auto& item : list) names.push_back(item->GetName());
  return names;
}

// Each test gets a fresh fake server and an adapter that points at it with valid credentials; the
// adapter only logs in when a test calls Connect.
class TLumbraXBAdapterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_adapter.SetUrl("127.0.0.1");
    m_adapter.SetUsername("joe");
    m_adapter.SetPassword("secret");
    // The fake server listens on its own port, so the adapter's default port 7607 would not reach
    // it.
    m_adapter.SetPort(m_server.Port());
  }

  // Logs in and then clears the recorded messages, so later checks such as GetQueries or
  // Messages().empty() see only the traffic that follows the login.
  void Connect() {
    m_adapter.Connect();
    m_server.ClearMessages();
  }

  // Content for every query of Refresh: the server information row's query as its result.
  void ScriptRefresh(const std::string& clients, const std::string& topics) {
    // Each server information query answers with its own query text behind an "r"; for example
    // "__cmd:?uptime" returns "r?uptime", and the expected row becomes "Uptime=r?uptime".
    for (const std::string& query : kServerInfoQueries)
      m_server.SetGetContent("__cmd:" + query, "r" + query);
    m_server.SetGetContent("__cmd:?getClients", clients);
    m_server.SetGetContent("__cmd:?getTopics", topics);
  }

  FakeXmlBlasterServer m_server;
  TLumbraXBAdapter m_adapter;
};

// ---------------------------------------------------------------- connect

struct LoginCase {
  // Suffix for the generated test name; PrintTo and the name generator both use it.
  const char* name;
  const char* username;
  const char* password;
  // The exact exception message expected from Connect.
  const char* refusal;
};
// Makes gtest print the case by its name instead of dumping the struct's bytes.
void PrintTo(const LoginCase& c, std::ostream* os) {
  *os << c.name;
}

class TLumbraXBAdapterLoginTest : public TLumbraXBAdapterTest,
                                  public ::testing::WithParamInterface<LoginCase> {};

// Blank credentials must be rejected locally: the server records no accepted client and the
// adapter stays disconnected.
TEST_P(TLumbraXBAdapterLoginTest, BlankCredentialsAreRefusedBeforeAnythingIsSent) {
  m_adapter.SetUsername(GetParam().username);
  m_adapter.SetPassword(GetParam().password);
  EXPECT_EQ(GetParam().refusal, MessageOf<platform::Exception>([&] { m_adapter.Connect(); }));
  EXPECT_EQ(0, m_server.AcceptedClients());
  EXPECT_FALSE(m_adapter.GetConnected());
}

// BlankUserBeforeBlankPassword shows that the user name is checked first. Tab, CR and LF count as
// blanks, so a user name made only of them is treated as missing.
INSTANTIATE_TEST_SUITE_P(
    Credentials, TLumbraXBAdapterLoginTest,
    ::testing::Values(
        LoginCase{"EmptyUser", "", "secret", "Username is missing."},
        LoginCase{"BlankUserBeforeBlankPassword", "   ", "   ", "Username is missing."},
        LoginCase{"ControlCharactersAreBlanks", "\t\r\n", "secret", "Username is missing."},
        LoginCase{"EmptyPassword", "joe", "", "Password is missing."},
        LoginCase{"BlankPassword", "joe", " \t ", "Password is missing."}),
    [](const ::testing::TestParamInfo<LoginCase>& tested) { return tested.param.name; });

// The credentials go out untrimmed: " joe " and "pw " appear verbatim in the connect QoS, so
// trimming is used only by the blank check. The callback address combines the URL with the port.
TEST_F(TLumbraXBAdapterTest, ConnectLogsInWithTheStoredCredentialsAndSessionName) {
  m_adapter.SetUsername(" joe ");
  m_adapter.SetPassword("pw ");
  m_adapter.Connect();
  EXPECT_TRUE(m_adapter.GetConnected());
  const std::vector<FakeMessage> connects = m_server.Messages("connect");
  ASSERT_EQ(1u, connects.size());
  const std::string& qos = connects[0].units.at(0).qos;
  EXPECT_NE(std::string::npos, qos.find("<user> joe </user><passwd>pw </passwd>")) << qos;
  // The server authorizes by the session name as login name: it is the user name.
  EXPECT_NE(std::string::npos, qos.find("<session name=' joe '")) << qos;
  EXPECT_NE(std::string::npos,
            qos.find(">socket://127.0.0.1:" + std::to_string(m_server.Port()) + "</callback>"))
      << qos;

  // Logging out sends exactly one disconnect, and its QoS asks the server to keep both the subject
  // queue and the sessions.
  m_adapter.Disconnect();
  EXPECT_FALSE(m_adapter.GetConnected());
  const std::vector<FakeMessage> disconnects = m_server.Messages("disconnect");
  ASSERT_EQ(1u, disconnects.size());
  EXPECT_EQ(
      "<qos><deleteSubjectQueue>false</deleteSubjectQueue>"
      "<clearSessions>false</clearSessions></qos>",
      disconnects[0].units.at(0).qos);
}

// The window connects again whenever a registration's node has no children (a failed
// refresh, a server listing nothing); a still logged-in session must not block that forever.
TEST_F(TLumbraXBAdapterTest, ConnectingAgainLogsTheOldSessionOutFirst) {
  // A second Connect while still connected first sends a disconnect, so the recorded methods are
  // connect, disconnect, connect.
  m_adapter.Connect();
  m_adapter.Connect();
  EXPECT_TRUE(m_adapter.GetConnected());
  std::vector<std::string> methods;
  for (const FakeMessage& message : m_server.Messages()) methods.push_back(message.methodName);
  EXPECT_EQ((std::vector<std::string>{"connect", "disconnect", "connect"}), methods);

  // Also when the old connection is gone and its logout fails.
  m_server.SetHandler("disconnect",
                      [](const FakeMessage&) { return FakeReply::Exception("Session gone"); });
  // Even though this logout now fails with an exception, the new login still goes through; the
  // connect count is 3: two from above and this one.
  m_adapter.Connect();
  EXPECT_TRUE(m_adapter.GetConnected());
  EXPECT_EQ(3u, m_server.Messages("connect").size());
}

// The server's exception text reaches the caller with the "Error: (1) " prefix, and the adapter
// does not count itself as connected.
TEST_F(TLumbraXBAdapterTest, ServerRefusalReachesTheCaller) {
  m_server.SetHandler("connect",
                      [](const FakeMessage&) { return FakeReply::Exception("Access denied"); });
  EXPECT_EQ("Error: (1) Access denied",
            MessageOf<xb::XmlBlasterException>([&] { m_adapter.Connect(); }));
  EXPECT_FALSE(m_adapter.GetConnected());
}

// Each operation except Connect must raise "Not connected!" before opening any socket;
// SCOPED_TRACE(i) shows which entry in the list failed.
TEST_F(TLumbraXBAdapterTest, NothingButConnectRunsBeforeALogin) {
  auto topic = std::make_shared<TTopic>("t1");
  auto client = std::make_shared<TClient>("c1");
  platform::TMemTable table;
  const std::vector<std::function<void()>> actions = {
      [&] { m_adapter.Disconnect(); },
      [&] { m_adapter.Refresh(); },
      [&] { m_adapter.ExecuteCommand("?uptime"); },
      [&] { m_adapter.ReadClientInfo(client); },
      [&] { m_adapter.ReadTopicInfo(topic); },
      [&] { m_adapter.BrowseTopic(topic, table); },
      [&] { m_adapter.SendMessage(topic, "x"); },
  };
  for (std::size_t i = 0; i < actions.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ("Not connected!", MessageOf<platform::Exception>(actions[i]));
  }
  EXPECT_EQ(0, m_server.AcceptedClients());
}

TEST_F(TLumbraXBAdapterTest, NamesHelpAndTheOperationsItLeavesToTheBase) {
  // A freshly built adapter still has its default port; the fixture's adapter cannot show it
  // because SetUp overrides the port.
  EXPECT_EQ(7607, TLumbraXBAdapter().GetPort());
  EXPECT_EQ("xmlBlaster (" + std::string(kXmlBlasterSiteUrl) + ")", m_adapter.GetDisplayName());
  EXPECT_EQ("See " + std::string(kXmlBlasterAdminCommandsUrl), m_adapter.GetHelp());
  EXPECT_NE('*', m_adapter.GetHelp().front());  // shown as text, never run

  // Uses the fixture helper so that the final Messages().empty() check covers only the queue
  // operations below.
  Connect();
  auto queue = std::make_shared<TQueue>("q");
  platform::TMemTable table;
  // For this adapter, the version and every queue operation are no-ops: nothing is sent, the
  // queue's info stays empty and the table gets no fields.
  EXPECT_EQ("", m_adapter.GetVersion());
  m_adapter.ReadQueueInfo(queue);
  m_adapter.BrowseQueue(queue, table);
  m_adapter.CreateQueue("q");
  m_adapter.DeleteQueue(queue);
  EXPECT_EQ("", queue->GetInfo());
  EXPECT_TRUE(table.Fields().empty());
  EXPECT_TRUE(m_server.Messages().empty());
}

// CreateAdapter picks the xmlBlaster adapter from connection type "XB"; it never connects, so the
// host name "xb-host" does not have to resolve.
TEST(MakeAdapterXb, BuildsTheXmlBlasterAdapterForXB) {
  auto conn = NewConnection();
  conn->SetConnectionType("XB");
  conn->SetUrl("xb-host");
  CreateAdapter(*conn, {});
  EXPECT_NE(nullptr, std::dynamic_pointer_cast<TLumbraXBAdapter>(conn->GetAdapter()));
}

// ---------------------------------------------------------------- queries

TEST_F(TLumbraXBAdapterTest, ExecuteCommandSendsTheQueryAsCommandOid) {
  // ExecuteCommand puts "__cmd:" before the query and returns only the first unit's content; the
  // second unit "second" is ignored. The key it sends has a blank before "/>", unlike the key in
  // the reply.
  Connect();
  m_server.SetGetReply("__cmd:?uptime", {FakeUnit{"<key oid='__cmd:?uptime'/>", "4711", "<qos/>"},
                                         FakeUnit{"", "second", ""}});
  EXPECT_EQ("4711", m_adapter.ExecuteCommand("?uptime"));
  const std::vector<FakeMessage> gets = m_server.Messages("get");
  ASSERT_EQ(1u, gets.size());
  ASSERT_EQ(1u, gets[0].units.size());
  EXPECT_EQ("<key oid='__cmd:?uptime' />", gets[0].units[0].key);
  EXPECT_EQ("<qos/>", gets[0].units[0].qos);
  // The get carries the session id that the server issued at login.
  EXPECT_EQ(m_server.SessionId(), gets[0].sessionId);
}

// A reply with no units raises EXbQueryNoResult, and its message names the query as the caller
// gave it, without the "__cmd:" prefix.
TEST_F(TLumbraXBAdapterTest, AReplyWithoutUnitsNamesTheQuery) {
  Connect();
  m_server.SetGetReply("__cmd:client/joe/?getUptime", {});
  EXPECT_EQ(
      "The server returned no result for the query \"client/joe/?getUptime\"",
      MessageOf<EXbQueryNoResult>([&] { m_adapter.ExecuteCommand("client/joe/?getUptime"); }));
}

// Refresh sends the 13 server information queries first, then ?getClients, then ?getTopics: 15
// gets in all.
TEST_F(TLumbraXBAdapterTest, RefreshRunsItsQueriesInOrderAndFillsTheLists) {
  Connect();
  // Client list " joe, \"ann, the admin\"," splits into joe, the quoted item with its comma kept,
  // and a final empty item from the trailing comma.
  ScriptRefresh(" joe, \"ann, the admin\",", "t1, t2 ,t3");
  m_adapter.Refresh();

  std::vector<std::string> expected;
  for (const std::string& query : kServerInfoQueries) expected.push_back("__cmd:" + query);
  expected.push_back("__cmd:?getClients");
  expected.push_back("__cmd:?getTopics");
  EXPECT_EQ(expected, GetQueries(m_server));

  // There are 14 expected rows: the 13 labelled results plus the extra "Socket Port" row inserted
  // right after "Port".
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < kServerInfoLabels.size(); ++i) {
    lines.push_back(kServerInfoLabels[i] + "=r" + kServerInfoQueries[i]);
    // "?port" is the server's HTTP port; the socket port the session uses follows it.
    if (kServerInfoLabels[i] == "Port")
      lines.push_back("Socket Port=" + std::to_string(m_server.Port()));
  }
  EXPECT_EQ(lines, m_adapter.GetServerInfo());
  EXPECT_EQ((std::vector<std::string>{"joe", "ann, the admin", ""}), Names(m_adapter.GetClients()));
  EXPECT_EQ((std::vector<std::string>{"t1", "t2", "t3"}), Names(m_adapter.GetTopics()));
  // Refresh fills no queue list for this adapter.
  EXPECT_TRUE(m_adapter.GetQueues().empty());

  // A second refresh replaces, never appends.
  m_server.SetGetContent("__cmd:?getTopics", "");
  m_adapter.Refresh();
  EXPECT_EQ(lines, m_adapter.GetServerInfo());
  EXPECT_EQ(3u, m_adapter.GetClients().size());
  EXPECT_TRUE(m_adapter.GetTopics().empty());
}

// One SplitCommaList case: the input text and the items expected from it.
struct SplitCase {
  const char* name;
  const char* text;
  std::vector<std::string> items;
};
// Prints the case name so failures and generated test names read as words.
void PrintTo(const SplitCase& c, std::ostream* os) {
  *os << c.name;
}

// Parameterised over the SplitCase values listed below.
class SplitCommaListTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitCommaListTest, Splits) {
  EXPECT_EQ(GetParam().items, SplitCommaList(GetParam().text));
}

// Blanks separate items just as commas do ("a b"), a trailing comma yields a final empty item, but
// a comma followed only by blanks at the end yields none ("a, "). Quotes keep commas and blanks, a
// doubled quote is one quote, and bytes with the high bit set are not blanks.
INSTANTIATE_TEST_SUITE_P(
    Lists, SplitCommaListTest,
    ::testing::Values(SplitCase{"Empty", "", {}}, SplitCase{"OnlyBlanks", " \t\r\n ", {}},
                      SplitCase{"One", "alpha", {"alpha"}},
                      SplitCase{"BlanksBeforeTheFirstItemAreSkipped", "  a,b", {"a", "b"}},
                      SplitCase{"BlanksAfterCommas", "a, b,   c", {"a", "b", "c"}},
                      SplitCase{"BlanksBeforeCommas", "a ,b  ,c", {"a", "b", "c"}},
                      SplitCase{"BlankSeparatesItems", "a b", {"a", "b"}},
                      SplitCase{"ControlCharacterSeparatesItems", "a\tb\nc", {"a", "b", "c"}},
                      SplitCase{"TwoCommasGiveAnEmptyItem", "a,,b", {"a", "", "b"}},
                      SplitCase{"LeadingComma", ",a", {"", "a"}},
                      SplitCase{"TrailingCommaGivesAFinalEmptyItem", "a,b,", {"a", "b", ""}},
                      SplitCase{"CommaAndBlanksAtTheEndGiveNoItem", "a, ", {"a"}},
                      SplitCase{"OnlyAComma", ",", {"", ""}},
                      SplitCase{"QuotedItemKeepsCommasAndBlanks", "\"a, b\",c", {"a, b", "c"}},
                      SplitCase{"DoubledQuoteIsOneQuote", "\"say \"\"hi\"\"\"", {"say \"hi\""}},
                      SplitCase{"EmptyQuotedItem", "\"\",x", {"", "x"}},
                      SplitCase{"UnclosedQuoteRunsToTheEnd", "a,\"b, c", {"a", "b, c"}},
                      SplitCase{"TextAfterAClosingQuoteIsTheNextItem", "\"a\"b", {"a", "b"}},
                      SplitCase{"QuoteInsideAnItemIsKept", "a\"b,c", {"a\"b", "c"}},
                      SplitCase{"EightBitTextIsNoBlank", "caf\xc3\xa9,x", {"caf\xc3\xa9", "x"}}),
    [](const ::testing::TestParamInfo<SplitCase>& tested) { return tested.param.name; });

// Kept out of the table because a NUL byte in a const char* case would end the string; the
// string_view with an explicit length of 3 keeps it.
TEST(SplitCommaListNul, NulInsideTheTextSeparatesItems) {
  EXPECT_EQ((std::vector<std::string>{"a", "b"}), SplitCommaList(std::string_view("a\0b", 3)));
}

// ReadClientInfo sends "__cmd:client/<name>/?get<Property>" for nine properties in this order and
// builds "Property=value\r\n" per row.
TEST_F(TLumbraXBAdapterTest, ReadClientInfoAsksNinePropertiesInOrder) {
  Connect();
  const std::vector<std::string> properties = {
      "CreationDate", "MaxSessions",         "NumSessions",         "NumUpdate", "SessionList",
      "Sessions",     "SubjectQueueMaxMsgs", "SubjectQueueNumMsgs", "Uptime"};
  std::vector<std::string> expected;
  std::string info;
  for (const std::string& property : properties) {
    const std::string oid = "__cmd:client/joe/?get" + property;
    m_server.SetGetContent(oid, property + "-value");
    expected.push_back(oid);
    info += property + "=" + property + "-value\r\n";
  }
  auto client = std::make_shared<TClient>("joe");
  // The old info must be replaced, not appended to, so the final info equals only the nine new
  // rows.
  client->SetInfo("old");
  m_adapter.ReadClientInfo(client);
  EXPECT_EQ(expected, GetQueries(m_server));
  EXPECT_EQ(info, client->GetInfo());
}

// ReadTopicInfo sends "__cmd:topic/<name>/?<query>" for eleven properties; the row label equals
// the query without "get" except "Destroy Delay", which has a blank.
TEST_F(TLumbraXBAdapterTest, ReadTopicInfoAsksElevenPropertiesInOrder) {
  Connect();
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"ContentMime", "getContentMime"},
      {"ContentMimeExtended", "getContentMimeExtended"},
      {"Destroy Delay", "getDestroyDelay"},
      {"ExactSubscribersExist", "getExactSubscribersExist"},
      {"Id", "getId"},
      {"NumOfCacheEntries", "getNumOfCacheEntries"},
      {"NumOfHistoryEntries", "getNumOfHistoryEntries"},
      {"NumSubscribers", "getNumSubscribers"},
      {"StateStr", "getStateStr"},
      {"Subscribers", "getSubscribers"},
      {"UniqueKey", "getUniqueKey"}};
  std::vector<std::string> expected;
  std::string info;
  for (const auto& [label, query] : rows) {
    const std::string oid = "__cmd:topic/news/?" + query;
    m_server.SetGetContent(oid, query);
    expected.push_back(oid);
    info += label + "=" + query + "\r\n";
  }
  auto topic = std::make_shared<TTopic>("news");
  m_adapter.ReadTopicInfo(topic);
  EXPECT_EQ(expected, GetQueries(m_server));
  EXPECT_EQ(info, topic->GetInfo());
}

// A server that refuses some queries only: each refused value shows the server's message where
// it belongs and the other values are still read.
TEST_F(TLumbraXBAdapterTest, RefusedQueriesShowTheServersMessageWhereTheyBelong) {
  // The handler refuses the ?version, ?getClients and one topic-property query and answers every
  // other get with "v".
  Connect();
  ScriptRefresh("c1", "t1\nt2");
  const std::string refusal = "user.security.authorization.notAuthorized";
  m_server.SetHandler("get", [&](const FakeMessage& request) {
    if (request.query == "__cmd:?version" || request.query == "__cmd:?getClients" ||
        request.query == "__cmd:topic/t1/?getDestroyDelay")
      return FakeReply::Exception(refusal);
    return FakeReply::Return({FakeUnit{"", "v", ""}});
  });
  // Refresh still fills all 14 rows and the topic list, yet the caller receives the refusal as an
  // exception.
  EXPECT_EQ("Error: (1) " + refusal,
            MessageOf<xb::XmlBlasterException>([&] { m_adapter.Refresh(); }));
  EXPECT_EQ(14u, m_adapter.GetServerInfo().size());
  // The refused row keeps its label and shows the server's message as its value; the row before it
  // holds the normal answer.
  EXPECT_EQ("Version=Error: (1) " + refusal, m_adapter.GetServerInfo()[7]);
  EXPECT_EQ("Node ID=v", m_adapter.GetServerInfo()[6]);
  // The client list is empty because its query was refused, while the topic list parses the "v"
  // answer into a single topic.
  EXPECT_TRUE(m_adapter.GetClients().empty());
  EXPECT_EQ((std::vector<std::string>{"v"}), Names(m_adapter.GetTopics()));

  auto topic = std::make_shared<TTopic>("t1");
  m_adapter.ReadTopicInfo(topic);
  // Checked as a prefix via find == 0: the refused "Destroy Delay" row sits between normally read
  // rows, so the reading went on after the refusal.
  EXPECT_EQ(0u, topic->GetInfo().find("ContentMime=v\r\nContentMimeExtended=v\r\nDestroy "
                                      "Delay=Error: (1) " +
                                      refusal + "\r\nExactSubscribersExist=v\r\n"))
      << topic->GetInfo();
}

// A lost connection stops the operation at once and keeps what was stored before it.
TEST_F(TLumbraXBAdapterTest, ALostConnectionKeepsWhatWasStoredBeforeIt) {
  // A first complete refresh stores 14 rows and makes 15 gets; then the server closes the
  // connection on the ?version query.
  Connect();
  ScriptRefresh("c1", "t1");
  m_adapter.Refresh();
  m_server.SetHandler("get", [](const FakeMessage& request) {
    return request.query == "__cmd:?version" ? FakeReply::Close()
                                             : FakeReply::Return({FakeUnit{"", "v", ""}});
  });
  const std::string lost =
      "Error: (1) The connection to the xmlBlaster server was lost: the server closed the "
      "connection";
  EXPECT_EQ(lost, MessageOf<xb::XmlBlasterException>([&] { m_adapter.Refresh(); }));
  // Only the seven rows from "Nodes" through "Node ID" remain, so the earlier 14 rows were
  // replaced up to the point of the loss.
  EXPECT_EQ(7u, m_adapter.GetServerInfo().size());
  EXPECT_EQ("Node ID=v", m_adapter.GetServerInfo().back());
  // 8 = the seven answered queries plus the ?version query that the connection was lost on.
  EXPECT_EQ(8u, GetQueries(m_server).size() - 15u);  // the first refresh made 15

  auto topic = std::make_shared<TTopic>("t1");
  topic->SetInfo("old");
  // After the loss, ReadTopicInfo raises the same lost-connection message, clears the old info and
  // sends no further get.
  EXPECT_EQ(lost, MessageOf<xb::XmlBlasterException>([&] { m_adapter.ReadTopicInfo(topic); }));
  EXPECT_EQ("", topic->GetInfo());
  EXPECT_EQ(8u, GetQueries(m_server).size() - 15u);  // nothing more was sent
}

// ---------------------------------------------------------------- browse and send

TEST_F(TLumbraXBAdapterTest, BrowseTopicGetsTheWholeHistoryIntoTheTable) {
  // BrowseTopic asks for the topic's whole history, newest first, and rebuilds the table with
  // three fields: Content, Key and QoS, each 2048 wide with display width 50.
  Connect();
  m_server.SetGetReply("news", {FakeUnit{"<key oid='news'/>", "second", "<qos>2</qos>"},
                                FakeUnit{"<key oid='news'/>", std::string(3000, 'x'), "<qos/>"}});
  auto topic = std::make_shared<TTopic>("news");
  topic->SetData("old");
  platform::TMemTable table;
  // The table starts with a different field and one record, so the checks below show that browsing
  // rebuilds both fields and rows.
  table.AddField("ID", 10, 5);
  table.Open();
  table.Append();
  table.Post();

  m_adapter.BrowseTopic(topic, table);
  // After two browses the table holds 2 records, not 4.
  m_adapter.BrowseTopic(topic, table);  // replaces the rows

  const std::vector<FakeMessage> gets = m_server.Messages("get");
  ASSERT_EQ(2u, gets.size());
  EXPECT_EQ("<key oid='news' />", gets[0].units.at(0).key);
  EXPECT_EQ("<qos><history numEntries='-1' newestFirst='true'/></qos>", gets[0].units.at(0).qos);
  // Browsing clears the topic's stored data ("old" becomes "").
  EXPECT_EQ("", topic->GetData());
  ASSERT_EQ(3u, table.Fields().size());
  const char* names[] = {"Content", "Key", "QoS"};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(names[i], table.Fields()[i].Name);
    EXPECT_EQ(2048u, table.Fields()[i].Size);
    EXPECT_EQ(50, table.Fields()[i].DisplayWidth);
  }
  EXPECT_TRUE(table.Active());
  ASSERT_EQ(2u, table.RecordCount());
  EXPECT_EQ("second", table.Value(0, 0));
  EXPECT_EQ("<key oid='news'/>", table.Value(0, 1));
  EXPECT_EQ("<qos>2</qos>", table.Value(0, 2));
  EXPECT_EQ(std::string(2048, 'x'), table.Value(1, 0));  // cut to the field size
}

// The history for "quiet" is never scripted; the table is still opened with the three fields and
// holds no records.
TEST_F(TLumbraXBAdapterTest, BrowsingATopicWithoutMessagesLeavesThePreparedEmptyTable) {
  Connect();
  auto topic = std::make_shared<TTopic>("quiet");
  platform::TMemTable table;
  m_adapter.BrowseTopic(topic, table);
  EXPECT_TRUE(table.Active());
  EXPECT_EQ(3u, table.Fields().size());
  EXPECT_EQ(0u, table.RecordCount());
}

// SendMessage publishes one unit with the topic or queue oid, contentMime text/plain and
// persistent QoS; the content is sent unchanged, CRLF included.
TEST_F(TLumbraXBAdapterTest, SendMessagePublishesPersistentlyWithExactKeyAndQos) {
  Connect();
  auto topic = std::make_shared<TTopic>("news");
  m_adapter.SendMessage(topic, "line 1\r\nline 2");
  auto queue = std::make_shared<TQueue>("it's");
  // An empty body is accepted for a queue too; the apostrophe in the queue name is escaped as
  // &apos; inside the key's quoted attribute.
  m_adapter.SendMessage(queue, "");

  const std::vector<FakeMessage> publishes = m_server.Messages("publish");
  ASSERT_EQ(2u, publishes.size());
  ASSERT_EQ(1u, publishes[0].units.size());
  EXPECT_EQ("<key oid='news' contentMime='text/plain'/>", publishes[0].units[0].key);
  EXPECT_EQ("line 1\r\nline 2", publishes[0].units[0].content);
  EXPECT_EQ("<qos><persistent/></qos>", publishes[0].units[0].qos);
  EXPECT_EQ("<key oid='it&apos;s' contentMime='text/plain'/>", publishes[1].units.at(0).key);
}

// ContentMimeOf reports text/xml or application/json only for text that looks complete; an
// unclosed tag, a half object, empty text or plain text with < and & all give text/plain.
TEST(ContentMimeOfTest, TellsXmlAndJsonFromPlainText) {
  // Blanks around a JSON array still count as JSON, and an XML declaration followed by a newline
  // still counts as XML.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"<order id='1'><item/></order>", "text/xml"},
      {"<?xml version='1.0'?>\n<a>x</a>", "text/xml"},
      {"{\"a\": [1, 2]}", "application/json"},
      {" [1, \"x\"] ", "application/json"},
      {"plain words", "text/plain"},
      {"<unclosed>", "text/plain"},
      {"{not json", "text/plain"},
      {"", "text/plain"},
      {"a < b & c", "text/plain"}};
  for (const auto& [body, mime] : cases) EXPECT_EQ(mime, ContentMimeOf(body)) << body;
}

TEST_F(TLumbraXBAdapterTest, TheSendDialogMayChooseTheContentType) {
  Connect();
  // The third argument is taken as the contentMime as given, whatever the body looks like.
  m_adapter.SendMessage(std::make_shared<TTopic>("news"), "{}", "text/plain");
  EXPECT_EQ("<key oid='news' contentMime='text/plain'/>",
            m_server.Messages("publish").at(0).units.at(0).key);
}

// The Server URL may name the port; without one the standard (here: the test's) port is used.
TEST_F(TLumbraXBAdapterTest, TheServerUrlMayNameThePort) {
  TLumbraXBAdapter adapter;  // default port 7607: only the URL leads to the test server
  // The port written after the colon in the URL wins over the adapter's own port.
  adapter.SetUrl("127.0.0.1:" + std::to_string(m_server.Port()));
  adapter.SetUsername("joe");
  adapter.SetPassword("secret");
  adapter.Connect();
  EXPECT_TRUE(adapter.GetConnected());
  EXPECT_EQ(1, m_server.AcceptedClients());
  const std::string qos = m_server.Messages("connect").at(0).units.at(0).qos;
  EXPECT_NE(std::string::npos,
            qos.find(">socket://127.0.0.1:" + std::to_string(m_server.Port()) + "</callback>"))
      << qos;
  adapter.Disconnect();

  // Port out of range, a non-numeric port and a missing host each raise EBadServerAddress before
  // any connection is made, so the accepted-client count stays at 1.
  for (const char* url : {"127.0.0.1:99999", "127.0.0.1:x", ":7607"}) {
    adapter.SetUrl(url);
    const std::string raised = MessageOf<EBadServerAddress>([&] { adapter.Connect(); });
    EXPECT_NE('<', raised.at(0)) << url << ": " << raised;  // "<...>": not raised as such
  }
  EXPECT_EQ(1, m_server.AcceptedClients());
}

// ---------------------------------------------------------------- the real server's ways

// A user that exists only in the server's password file: the server authorizes every request
// by the session's login name, parses the credentials' text as XML, lists clients and topics
// one per line with its own clients among them, and resets the socket after logging out.
TEST_F(TLumbraXBAdapterTest, AUserOfThePasswordFileGetsTheServersAnswers) {
  // The password contains XML-special text, so the adapter must escape it in the connect QoS,
  // since the server reads the credentials as XML.
  m_server.AddUser("joe", "p&ss<wd]]>");
  m_server.SetNodeId("heron");
  m_adapter.SetPassword("p&ss<wd]]>");
  // Topic names with blanks, commas, quotes, "]]>", an apostrophe and a 70000-character name must
  // all come back unchanged through the one-per-line listing.
  const std::vector<std::string> topics = {"with blank", "a,b",  "say \"hi\"",
                                           "x]]>y",      "it's", std::string(70000, 't')};
  for (const std::string& topic : topics) m_server.AddTopic(topic);
  m_adapter.Connect();

  m_adapter.Refresh();
  // The server lists its own internal clients before joe; GetInternal marks those two and not joe.
  EXPECT_EQ((std::vector<std::string>{"__RequestBroker_internal[heron]", "__sys__jdbc", "joe"}),
            Names(m_adapter.GetClients()));
  std::vector<bool> internal;
  for (const auto& client : m_adapter.GetClients()) internal.push_back(client->GetInternal());
  EXPECT_EQ((std::vector<bool>{true, true, false}), internal);
  EXPECT_EQ(topics, Names(m_adapter.GetTopics()));
  EXPECT_EQ("heron", m_adapter.ExecuteCommand("?nodeId"));
  // ExecuteCommand returns the raw comma-joined answer without splitting it.
  EXPECT_EQ("__RequestBroker_internal[heron],__sys__jdbc,joe",
            m_adapter.ExecuteCommand("?clientList"));

  // Topic info of any name: each property the server refuses shows its message.
  auto topic = std::make_shared<TTopic>("it's");
  // The server refuses the property queries for this topic, so even the first row shows an error
  // message instead of a value.
  m_adapter.ReadTopicInfo(topic);
  EXPECT_EQ(0u, topic->GetInfo().find("ContentMime=Error: (1) XmlBlasterException"))
      << topic->GetInfo().substr(0, 200);

  // Publishing to a new oid creates the topic, which the next refresh lists last.
  m_adapter.SendMessage(std::make_shared<TTopic>("fresh"), "<a/>");
  m_adapter.Refresh();
  EXPECT_EQ("fresh", m_adapter.GetTopics().back()->GetName());

  m_adapter.Disconnect();
  EXPECT_FALSE(m_adapter.GetConnected());
  // After the logout the server closes the socket, which WaitForNoOpenClients waits for.
  EXPECT_TRUE(m_server.WaitForNoOpenClients());
}

// The session name "velquon" was taken for the login name: refused at the first query.
TEST_F(TLumbraXBAdapterTest, TheServerAuthorizesByTheSessionsLoginName) {
  // Only joe is known to the server, so logging in as ann fails with accessDenied.
  m_server.AddUser("joe", "secret");
  m_adapter.SetUsername("ann");
  EXPECT_NE(std::string::npos,
            MessageOf<xb::XmlBlasterException>([&] { m_adapter.Connect(); }).find("accessDenied"));
  m_adapter.SetUsername("joe");
  m_adapter.Connect();
  // With no topics, ?getTopics answers with empty content instead of raising EXbQueryNoResult, and
  // that empty text splits into no items.
  EXPECT_EQ("", m_adapter.ExecuteCommand("?getTopics"));  // an empty list is no content
  EXPECT_TRUE(SplitAdminList("").empty());
}

TEST_F(TLumbraXBAdapterTest, AnUnknownAdminCommandShowsTheServersMessage) {
  Connect();
  // The server's own message names the full oid, including the "__cmd:" prefix that the adapter
  // added.
  EXPECT_NE(std::string::npos, MessageOf<xb::XmlBlasterServerException>([&] {
                                 m_adapter.ExecuteCommand("?nix");
                               }).find("Sorry, can't process your command '__cmd:?nix'"));
}

// The server pings about a second after the last traffic; the session answers and stays.
TEST_F(TLumbraXBAdapterTest, TheServersPingsAreAnsweredBetweenRequests) {
  // The ping interval is shortened to 100 ms so the wait is short; the test waits until a reply
  // ('R') to the server's ping has been recorded.
  m_server.SetPingIntervalMs(100);
  m_server.SetNodeId("heron");
  Connect();
  ASSERT_TRUE(m_server.WaitFor([](const std::vector<FakeMessage>& messages) {
    for (const FakeMessage& m : messages)
      if (m.type == 'R' && m.methodName == "ping") return true;
    return false;
  }));
  // A query that still succeeds after the ping shows that the session survived it.
  EXPECT_EQ("heron", m_adapter.ExecuteCommand("?nodeId"));
}

// An edited or unregistered registration drops its adapter: the session is logged out.
TEST_F(TLumbraXBAdapterTest, DestroyingAConnectedAdapterLogsOut) {
  // Built on the heap so that reset() can destroy it while it is still logged in.
  auto adapter = std::make_unique<TLumbraXBAdapter>();
  adapter->SetUrl("127.0.0.1");
  adapter->SetUsername("joe");
  adapter->SetPassword("secret");
  adapter->SetPort(m_server.Port());
  adapter->Connect();
  // The destructor sends one disconnect, and the server then sees the socket close.
  adapter.reset();
  EXPECT_EQ(1u, m_server.Messages("disconnect").size());
  EXPECT_TRUE(m_server.WaitForNoOpenClients());

  // A temporary that never connected is destroyed here; the disconnect count stays at 1.
  TLumbraXBAdapter().GetDisplayName();  // never connected: nothing to log out
  EXPECT_EQ(1u, m_server.Messages("disconnect").size());
}

// One SplitAdminList case: the server's list text and the expected items.
struct AdminListCase {
  const char* name;
  const char* text;
  std::vector<std::string> items;
};
// Prints the case name for readable failure output and test names.
void PrintTo(const AdminListCase& c, std::ostream* os) {
  *os << c.name;
}

// Parameterised over the AdminListCase values below.
class SplitAdminListTest : public ::testing::TestWithParam<AdminListCase> {};

TEST_P(SplitAdminListTest, Splits) {
  EXPECT_EQ(GetParam().items, SplitAdminList(GetParam().text));
}

// Text without any line break is split as a comma list; once it has breaks, each line is one item
// kept verbatim. LF, CRLF and a lone CR all end a line, and empty lines produce no item.
INSTANTIATE_TEST_SUITE_P(
    Lists, SplitAdminListTest,
    ::testing::Values(AdminListCase{"EmptyIsNoItem", "", {}},
                      AdminListCase{"OneLineWithoutBreakIsACommaList", "a, b", {"a", "b"}},
                      AdminListCase{"LinesKeepBlanksCommasAndQuotes",
                                    "with blank\na,b\nsay \"hi\"\n",
                                    {"with blank", "a,b", "say \"hi\""}},
                      AdminListCase{"CrLfAndCrEndLines", "a\r\nb\rc", {"a", "b", "c"}},
                      AdminListCase{"EmptyLinesAreSkipped", "\n\na\n\n\nb\n\n", {"a", "b"}},
                      AdminListCase{"OnlyLineBreaks", "\n\r\n", {}}),
    [](const ::testing::TestParamInfo<AdminListCase>& tested) { return tested.param.name; });

// ---------------------------------------------------------------- a misbehaving server

class TLumbraXBAdapterBadServerTest : public TLumbraXBAdapterTest {
 protected:
  // The query fails with `error`, nothing crashes, and the adapter can still log out and in
  // again once the server behaves.
  void ExpectQueryFailsAndAdapterRecovers(const FakeReply& reply, const std::string& error) {
    // Every get now answers with the given bad reply, and the query must fail with exactly the
    // expected message.
    Connect();
    m_server.SetHandler("get", [reply](const FakeMessage&) { return reply; });
    EXPECT_EQ(error,
              MessageOf<xb::XmlBlasterException>([&] { m_adapter.ExecuteCommand("?uptime"); }));

    // The empty handler stops the bad replies, so the scripted "up" content is served again.
    m_server.SetHandler("get", {});
    m_server.SetGetContent("__cmd:?uptime", "up");
    try {
      m_adapter.Disconnect();
    } catch (const platform::Exception&) {
      // The old connection may be gone; logging out still ends the session.
    }
    // The adapter must count itself as disconnected whether or not the logout threw.
    EXPECT_FALSE(m_adapter.GetConnected());
    // A new login on the same adapter and a successful query show that the bad reply left nothing
    // broken behind.
    m_adapter.Connect();
    EXPECT_EQ("up", m_adapter.ExecuteCommand("?uptime"));
  }
};

// Runs the recovery check once for each bad-server case; each case supplies a reply and its
// expected error text.
class TLumbraXBAdapterBadServerTableTest
    : public TLumbraXBAdapterBadServerTest,
      public ::testing::WithParamInterface<testsupport::TBadServerCase> {};

// Whatever the server does wrong, the query ends with its error: the time-out of the wait for
// silence, at once a lost connection for the others.
TEST_P(TLumbraXBAdapterBadServerTableTest, QueryFailsWithItsError) {
  ExpectQueryFailsAndAdapterRecovers(GetParam().reply, GetParam().error);
}

// Each generated test is named after its case's name field.
INSTANTIATE_TEST_SUITE_P(Replies, TLumbraXBAdapterBadServerTableTest,
                         ::testing::ValuesIn(testsupport::BadXmlBlasterServers()),
                         [](const ::testing::TestParamInfo<testsupport::TBadServerCase>& tested) {
                           return tested.param.name;
                         });

// An exception reply is passed on with the "Error: (1) " prefix in front of the server's text.
TEST_F(TLumbraXBAdapterBadServerTest, QueryAnsweredWithAnExceptionFailsWithItsText) {
  ExpectQueryFailsAndAdapterRecovers(FakeReply::Exception("Unknown command"),
                                     "Error: (1) Unknown command");
}

}  // namespace
}  // namespace velquon::adapters
