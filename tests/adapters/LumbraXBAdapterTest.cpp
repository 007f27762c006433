// The xmlBlaster adapter against the fake xmlBlaster server on 127.0.0.1.

#include "adapters/LumbraXBAdapter.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "FakeXmlBlasterServer.h"
#include "adapters/AdapterSupport.h"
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

const std::vector<std::string> kServerInfoQueries = {
    "?nodeList",   "?startupDate", "?uptime",    "?runlevel",       "?freeMem",
    "?instanceId", "?nodeId",      "?version",   "?revisionNumber", "?hostname",
    "?port",       "?numClients",  "?maxClients"};
const std::vector<std::string> kServerInfoLabels = {
    "Nodes",   "Startup Date",    "Uptime",    "Run Level", "Free Memory", "Instance ID", "Node ID",
    "Version", "Revision Number", "Host Name", "Port",      "Clients",     "Max. Clients"};

// The oids of the recorded "get" requests, in order.
std::vector<std::string> GetQueries(const FakeXmlBlasterServer& server) {
  std::vector<std::string> oids;
  for (const FakeMessage& message : server.Messages("get")) oids.push_back(message.query);
  return oids;
}

std::vector<std::string> Names(const auto& list) {
  std::vector<std::string> names;
  for (const auto& item : list) names.push_back(item->GetName());
  return names;
}

class TLumbraXBAdapterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_adapter.SetUrl("127.0.0.1");
    m_adapter.SetUsername("joe");
    m_adapter.SetPassword("secret");
    m_adapter.SetPort(m_server.Port());
  }

  void Connect() {
    m_adapter.Connect();
    m_server.ClearMessages();
  }

  // Content for every query of Refresh: the server information row's query as its result.
  void ScriptRefresh(const std::string& clients, const std::string& topics) {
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
  const char* name;
  const char* username;
  const char* password;
  const char* refusal;
};
void PrintTo(const LoginCase& c, std::ostream* os) {
  *os << c.name;
}

class TLumbraXBAdapterLoginTest : public TLumbraXBAdapterTest,
                                  public ::testing::WithParamInterface<LoginCase> {};

TEST_P(TLumbraXBAdapterLoginTest, BlankCredentialsAreRefusedBeforeAnythingIsSent) {
  m_adapter.SetUsername(GetParam().username);
  m_adapter.SetPassword(GetParam().password);
  EXPECT_EQ(GetParam().refusal, MessageOf<platform::Exception>([&] { m_adapter.Connect(); }));
  EXPECT_EQ(0, m_server.AcceptedClients());
  EXPECT_FALSE(m_adapter.GetConnected());
}

INSTANTIATE_TEST_SUITE_P(
    Credentials, TLumbraXBAdapterLoginTest,
    ::testing::Values(
        LoginCase{"EmptyUser", "", "secret", "Username is missing."},
        LoginCase{"BlankUserBeforeBlankPassword", "   ", "   ", "Username is missing."},
        LoginCase{"ControlCharactersAreBlanks", "\t\r\n", "secret", "Username is missing."},
        LoginCase{"EmptyPassword", "joe", "", "Password is missing."},
        LoginCase{"BlankPassword", "joe", " \t ", "Password is missing."}),
    [](const ::testing::TestParamInfo<LoginCase>& tested) { return tested.param.name; });

TEST_F(TLumbraXBAdapterTest, ConnectLogsInWithTheStoredCredentialsAndSessionName) {
  m_adapter.SetUsername(" joe ");
  m_adapter.SetPassword("pw ");
  m_adapter.Connect();
  EXPECT_TRUE(m_adapter.GetConnected());
  const std::vector<FakeMessage> connects = m_server.Messages("connect");
  ASSERT_EQ(1u, connects.size());
  const std::string& qos = connects[0].units.at(0).qos;
  EXPECT_NE(std::string::npos, qos.find("<user> joe </user><passwd>pw </passwd>")) << qos;
  EXPECT_NE(std::string::npos, qos.find("<session name='velquon'")) << qos;
  EXPECT_NE(std::string::npos,
            qos.find(">socket://127.0.0.1:" + std::to_string(m_server.Port()) + "</callback>"))
      << qos;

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
  m_adapter.Connect();
  m_adapter.Connect();
  EXPECT_TRUE(m_adapter.GetConnected());
  std::vector<std::string> methods;
  for (const FakeMessage& message : m_server.Messages()) methods.push_back(message.methodName);
  EXPECT_EQ((std::vector<std::string>{"connect", "disconnect", "connect"}), methods);

  // Also when the old connection is gone and its logout fails.
  m_server.SetHandler("disconnect",
                      [](const FakeMessage&) { return FakeReply::Exception("Session gone"); });
  m_adapter.Connect();
  EXPECT_TRUE(m_adapter.GetConnected());
  EXPECT_EQ(3u, m_server.Messages("connect").size());
}

TEST_F(TLumbraXBAdapterTest, ServerRefusalReachesTheCaller) {
  m_server.SetHandler("connect",
                      [](const FakeMessage&) { return FakeReply::Exception("Access denied"); });
  EXPECT_EQ("Error: (1) Access denied",
            MessageOf<xb::XmlBlasterException>([&] { m_adapter.Connect(); }));
  EXPECT_FALSE(m_adapter.GetConnected());
}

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
  EXPECT_EQ(7607, TLumbraXBAdapter().GetPort());
  EXPECT_EQ("xmlBlaster (" + std::string(kXmlBlasterSiteUrl) + ")", m_adapter.GetDisplayName());
  EXPECT_EQ("See " + std::string(kXmlBlasterAdminCommandsUrl), m_adapter.GetHelp());
  EXPECT_NE('*', m_adapter.GetHelp().front());  // shown as text, never run

  Connect();
  auto queue = std::make_shared<TQueue>("q");
  platform::TMemTable table;
  EXPECT_EQ("", m_adapter.GetVersion());
  m_adapter.ReadQueueInfo(queue);
  m_adapter.BrowseQueue(queue, table);
  m_adapter.CreateQueue("q");
  m_adapter.DeleteQueue(queue);
  EXPECT_EQ("", queue->GetInfo());
  EXPECT_TRUE(table.Fields().empty());
  EXPECT_TRUE(m_server.Messages().empty());
}

TEST(MakeAdapterXb, BuildsTheXmlBlasterAdapterForXB) {
  auto conn = NewConnection();
  conn->SetConnectionType("XB");
  conn->SetUrl("xb-host");
  CreateAdapter(*conn, {});
  EXPECT_NE(nullptr, std::dynamic_pointer_cast<TLumbraXBAdapter>(conn->GetAdapter()));
}

// ---------------------------------------------------------------- queries

TEST_F(TLumbraXBAdapterTest, ExecuteCommandSendsTheQueryAsCommandOid) {
  Connect();
  m_server.SetGetReply("__cmd:?uptime", {FakeUnit{"<key oid='__cmd:?uptime'/>", "4711", "<qos/>"},
                                         FakeUnit{"", "second", ""}});
  EXPECT_EQ("4711", m_adapter.ExecuteCommand("?uptime"));
  const std::vector<FakeMessage> gets = m_server.Messages("get");
  ASSERT_EQ(1u, gets.size());
  ASSERT_EQ(1u, gets[0].units.size());
  EXPECT_EQ("<key oid='__cmd:?uptime' />", gets[0].units[0].key);
  EXPECT_EQ("<qos/>", gets[0].units[0].qos);
  EXPECT_EQ(m_server.SessionId(), gets[0].sessionId);
}

TEST_F(TLumbraXBAdapterTest, AReplyWithoutUnitsNamesTheQuery) {
  Connect();
  EXPECT_EQ(
      "The server returned no result for the query \"client/joe/?getUptime\"",
      MessageOf<EXbQueryNoResult>([&] { m_adapter.ExecuteCommand("client/joe/?getUptime"); }));
}

TEST_F(TLumbraXBAdapterTest, RefreshRunsItsQueriesInOrderAndFillsTheLists) {
  Connect();
  ScriptRefresh(" joe, \"ann, the admin\",", "t1, t2 ,t3");
  m_adapter.Refresh();

  std::vector<std::string> expected;
  for (const std::string& query : kServerInfoQueries) expected.push_back("__cmd:" + query);
  expected.push_back("__cmd:?getClients");
  expected.push_back("__cmd:?getTopics");
  EXPECT_EQ(expected, GetQueries(m_server));

  std::vector<std::string> lines;
  for (std::size_t i = 0; i < kServerInfoLabels.size(); ++i)
    lines.push_back(kServerInfoLabels[i] + "=r" + kServerInfoQueries[i]);
  EXPECT_EQ(lines, m_adapter.GetServerInfo());
  EXPECT_EQ((std::vector<std::string>{"joe", "ann, the admin", ""}), Names(m_adapter.GetClients()));
  EXPECT_EQ((std::vector<std::string>{"t1", "t2", "t3"}), Names(m_adapter.GetTopics()));
  EXPECT_TRUE(m_adapter.GetQueues().empty());

  // A second refresh replaces, never appends.
  m_server.SetGetContent("__cmd:?getTopics", "");
  m_adapter.Refresh();
  EXPECT_EQ(lines, m_adapter.GetServerInfo());
  EXPECT_EQ(3u, m_adapter.GetClients().size());
  EXPECT_TRUE(m_adapter.GetTopics().empty());
}

struct SplitCase {
  const char* name;
  const char* text;
  std::vector<std::string> items;
};
void PrintTo(const SplitCase& c, std::ostream* os) {
  *os << c.name;
}

class SplitCommaListTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitCommaListTest, Splits) {
  EXPECT_EQ(GetParam().items, SplitCommaList(GetParam().text));
}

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

TEST(SplitCommaListNul, NulInsideTheTextSeparatesItems) {
  EXPECT_EQ((std::vector<std::string>{"a", "b"}), SplitCommaList(std::string_view("a\0b", 3)));
}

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
  client->SetInfo("old");
  m_adapter.ReadClientInfo(client);
  EXPECT_EQ(expected, GetQueries(m_server));
  EXPECT_EQ(info, client->GetInfo());
}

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

// A failing query stops the operation and keeps what was stored before it.
TEST_F(TLumbraXBAdapterTest, FailingQueryKeepsWhatWasStoredBeforeIt) {
  Connect();
  ScriptRefresh("c1", "t1");
  m_adapter.Refresh();
  m_server.SetHandler("get", [](const FakeMessage& request) {
    return request.query == "__cmd:?version" || request.query == "__cmd:topic/t1/?getDestroyDelay"
               ? FakeReply::Exception("No such property")
               : FakeReply::Return({FakeUnit{"", "v", ""}});
  });
  EXPECT_EQ("Error: (1) No such property",
            MessageOf<xb::XmlBlasterException>([&] { m_adapter.Refresh(); }));
  EXPECT_EQ(7u, m_adapter.GetServerInfo().size());
  EXPECT_EQ("Node ID=v", m_adapter.GetServerInfo().back());
  EXPECT_EQ(8u, GetQueries(m_server).size() - 15u);  // the first refresh made 15

  auto topic = std::make_shared<TTopic>("t1");
  EXPECT_EQ("Error: (1) No such property",
            MessageOf<xb::XmlBlasterException>([&] { m_adapter.ReadTopicInfo(topic); }));
  EXPECT_EQ("ContentMime=v\r\nContentMimeExtended=v\r\n", topic->GetInfo());
}

// ---------------------------------------------------------------- browse and send

TEST_F(TLumbraXBAdapterTest, BrowseTopicGetsTheWholeHistoryIntoTheTable) {
  Connect();
  m_server.SetGetReply("news", {FakeUnit{"<key oid='news'/>", "second", "<qos>2</qos>"},
                                FakeUnit{"<key oid='news'/>", std::string(3000, 'x'), "<qos/>"}});
  auto topic = std::make_shared<TTopic>("news");
  topic->SetData("old");
  platform::TMemTable table;
  table.AddField("ID", 10, 5);
  table.Open();
  table.Append();
  table.Post();

  m_adapter.BrowseTopic(topic, table);
  m_adapter.BrowseTopic(topic, table);  // replaces the rows

  const std::vector<FakeMessage> gets = m_server.Messages("get");
  ASSERT_EQ(2u, gets.size());
  EXPECT_EQ("<key oid='news' />", gets[0].units.at(0).key);
  EXPECT_EQ("<qos><history numEntries='-1' newestFirst='true'/></qos>", gets[0].units.at(0).qos);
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

TEST_F(TLumbraXBAdapterTest, BrowsingATopicWithoutMessagesLeavesThePreparedEmptyTable) {
  Connect();
  auto topic = std::make_shared<TTopic>("quiet");
  platform::TMemTable table;
  m_adapter.BrowseTopic(topic, table);
  EXPECT_TRUE(table.Active());
  EXPECT_EQ(3u, table.Fields().size());
  EXPECT_EQ(0u, table.RecordCount());
}

TEST_F(TLumbraXBAdapterTest, SendMessagePublishesPersistentlyWithExactKeyAndQos) {
  Connect();
  auto topic = std::make_shared<TTopic>("news");
  m_adapter.SendMessage(topic, "line 1\r\nline 2");
  auto queue = std::make_shared<TQueue>("it's");
  m_adapter.SendMessage(queue, "");

  const std::vector<FakeMessage> publishes = m_server.Messages("publish");
  ASSERT_EQ(2u, publishes.size());
  ASSERT_EQ(1u, publishes[0].units.size());
  EXPECT_EQ("<key oid='news' contentMime='text/xml'/>", publishes[0].units[0].key);
  EXPECT_EQ("line 1\r\nline 2", publishes[0].units[0].content);
  EXPECT_EQ("<qos><persistent/></qos>", publishes[0].units[0].qos);
  EXPECT_EQ("<key oid='it&apos;s' contentMime='text/xml'/>", publishes[1].units.at(0).key);
}

// ---------------------------------------------------------------- a misbehaving server

class TLumbraXBAdapterBadServerTest : public TLumbraXBAdapterTest {
 protected:
  // The query fails with `error`, nothing crashes, and the adapter can still log out and in
  // again once the server behaves.
  void ExpectQueryFailsAndAdapterRecovers(const FakeReply& reply, const std::string& error) {
    Connect();
    m_server.SetHandler("get", [reply](const FakeMessage&) { return reply; });
    EXPECT_EQ(error,
              MessageOf<xb::XmlBlasterException>([&] { m_adapter.ExecuteCommand("?uptime"); }));

    m_server.SetHandler("get", {});
    m_server.SetGetContent("__cmd:?uptime", "up");
    try {
      m_adapter.Disconnect();
    } catch (const platform::Exception&) {
      // The old connection may be gone; logging out still ends the session.
    }
    EXPECT_FALSE(m_adapter.GetConnected());
    m_adapter.Connect();
    EXPECT_EQ("up", m_adapter.ExecuteCommand("?uptime"));
  }
};

class TLumbraXBAdapterBadServerTableTest
    : public TLumbraXBAdapterBadServerTest,
      public ::testing::WithParamInterface<testsupport::TBadServerCase> {};

// Whatever the server does wrong, the query ends with the time-out error of the 5000-poll wait.
TEST_P(TLumbraXBAdapterBadServerTableTest, QueryFailsWithTheTimeOutError) {
  ExpectQueryFailsAndAdapterRecovers(GetParam().reply,
                                     "Error: (1) The get request timed out after 5000 msec");
}

INSTANTIATE_TEST_SUITE_P(Replies, TLumbraXBAdapterBadServerTableTest,
                         ::testing::ValuesIn(testsupport::BadXmlBlasterServers()),
                         [](const ::testing::TestParamInfo<testsupport::TBadServerCase>& tested) {
                           return tested.param.name;
                         });

TEST_F(TLumbraXBAdapterBadServerTest, QueryAnsweredWithAnExceptionFailsWithItsText) {
  ExpectQueryFailsAndAdapterRecovers(FakeReply::Exception("Unknown command"),
                                     "Error: (1) Unknown command");
}

}  // namespace
}  // namespace velquon::adapters
