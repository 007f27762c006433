/*
 * Exercises TxbProtocolHandlerIndy, the request and reply layer the session uses, against a
 * FakeXmlBlasterServer. Each test drives an operation, then inspects the requests the fake
 * recorded and the replies the client sent back to server invocations. A request waits for the
 * reply with its request id, up to 5000 msec. Server invocations such as update and ping go to
 * handlers set on the handler, and replies go back in invocation order. The fixture handles
 * received messages on the receive thread unless a test switches to main-thread hand-over. A
 * parameterised suite breaks the connection in several ways under both dispatch modes, and the
 * static ChooseResult is tested directly.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "FakeXmlBlasterServer.h"
#include "platform/Exception.h"
#include "platform/MainThread.h"
#include "support/Exceptions.h"
#include "support/LogCapture.h"
#include "support/XbBadServers.h"
#include "support/XbWire.h"
#include "xmlblaster/QXXmlConverter.h"
#include "xmlblaster/QXxbCommAdapterIndy.h"
#include "xmlblaster/qxLumbraXBCore.h"
#include "xmlblaster/xbQosTypes.h"

namespace velquon::xb {
namespace {

using namespace std::chrono_literals;
using fakes::FakeMessage;
using fakes::FakeReply;
using fakes::FakeUnit;
using fakes::FakeXmlBlasterServer;
using log::TLogLevel;
using testsupport::MessageOf;

// The QoS the client puts in each reply to an update.
const std::string kOkQos = "<qos><state id='OK'/></qos>";

class TxbProtocolHandlerIndyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_handler.SetHost("127.0.0.1");
    m_handler.SetPort(m_server.Port());
    // Received messages are handled on the transport's receive thread, so tests need not process
    // main-thread events. Tests that want main-thread hand-over switch this off.
    m_handler.GetTransport().SetDispatchInThread(true);
  }

  // Credentials only; the handler sends the connect without a session name.
  void Connect() {
    TConnectQos qos("joe", "secret");
    m_handler.Connect(qos);
  }

  // Waits for the client's replies to server invocations.
  bool WaitForReplies(const std::string& method, std::size_t count) {
    // Counts recorded messages of type 'R' (the client's replies) for this method; WaitFor reports
    // whether the count was reached.
    return m_server.WaitFor([&](const std::vector<FakeMessage>& messages) {
      std::size_t found = 0;
      for (const FakeMessage& m : messages) found += m.type == 'R' && m.methodName == method;
      return found >= count;
    });
  }

  // Drops the server's own invocations of the method and keeps only the client's replies.
  std::vector<FakeMessage> Replies(const std::string& method) const {
    std::vector<FakeMessage> replies;
    for (const FakeMessage& m : m_server.Messages(method)) {
      if (m.type == 'R') replies.push_back(m);
    }
    return replies;
  }

  testsupport::TLogCapture m_log;
  FakeXmlBlasterServer m_server;
  // Declared after the server, so it is destroyed first and closes its socket while the fake still
  // runs.
  TxbProtocolHandlerIndy m_handler;
};

TEST_F(TxbProtocolHandlerIndyTest, ConnectSendsTheConnectQosAndKeepsTheSessionId) {
  TConnectQos qos("joe", "secret");
  qos.SetSessionName("velquon");

  const std::shared_ptr<IConnectReturnQos> answer = m_handler.Connect(qos);

  EXPECT_EQ(FakeXmlBlasterServer::kDefaultSessionId, answer->GetSessionId());
  EXPECT_TRUE(m_handler.GetConnected());
  EXPECT_EQ(answer, m_handler.GetConnectReturnQos());
  const std::vector<FakeMessage> requests = m_server.Messages("connect");
  ASSERT_EQ(1u, requests.size());
  const FakeMessage& request = requests.front();
  EXPECT_EQ('I', request.type);
  // A connect carries no session id yet, and its request id must contain only digits.
  EXPECT_EQ("", request.sessionId);
  EXPECT_EQ(std::string::npos, request.requestId.find_first_not_of("0123456789"));
  ASSERT_EQ(1u, request.units.size());
  // The QoS is exactly what TXmlConverter renders for this object, and the key is empty.
  EXPECT_EQ(TXmlConverter().ConnectQosToXml(qos), request.units.front().qos);
  EXPECT_EQ("", request.units.front().key);
  EXPECT_TRUE(m_log.Has(TLogLevel::Trace, "TxbProtocolHandlerIndy: EXECUTE: Invoke \"connect\" "));
}

TEST_F(TxbProtocolHandlerIndyTest, GetSendsKeyQosAndSessionAndReturnsTheUnitsInOrder) {
  // Two units with different keys and QoS let the test check their order and that each field
  // passes through unchanged.
  m_server.SetGetReply("__cmd:?topics", {FakeUnit{"<key oid='a'/>", "one", "<qos/>"},
                                         FakeUnit{"<key oid='b'/>", "two", "<qos><x/></qos>"}});
  Connect();

  const TMsgUnitList units = m_handler.Get(TGetKey("__cmd:?topics", false), TGetQos());

  EXPECT_EQ((TMsgUnitList{TMsgUnit("<key oid='a'/>", "one", "<qos/>"),
                          TMsgUnit("<key oid='b'/>", "two", "<qos><x/></qos>")}),
            units);
  const FakeMessage request = m_server.Messages("get").front();
  EXPECT_EQ(FakeXmlBlasterServer::kDefaultSessionId, request.sessionId);
  ASSERT_EQ(1u, request.units.size());
  EXPECT_EQ("<key oid='__cmd:?topics' />", request.units.front().key);
  EXPECT_EQ("<qos/>", request.units.front().qos);
  // A get sends one unit with empty content.
  EXPECT_EQ("", request.units.front().content);
}

TEST_F(TxbProtocolHandlerIndyTest, ExceptionRepliesRaiseWithUnitCountAndLastMessage) {
  Connect();
  // The query selects the reply: oid "one" gets a single exception unit, and any other oid gets
  // two.
  m_server.SetHandler("get", [](const FakeMessage& request) {
    return request.query == "one"
               ? FakeReply::Exception("No such topic")
               : FakeReply::Exception(std::vector<std::string>{"first", "second"});
  });

  // The number in parentheses is the count of exception units, and the text is that of the last
  // unit. So "first" and "second" give "(2) second".
  EXPECT_EQ("Error: (1) No such topic", MessageOf<XmlBlasterException>([&] {
              m_handler.Get(TGetKey("one", false), TGetQos());
            }));
  EXPECT_EQ("Error: (2) second", MessageOf<XmlBlasterException>(
                                     [&] { m_handler.Get(TGetKey("two", false), TGetQos()); }));
}

// The reply that comes too late finds no listener any more; it is logged and dropped.
TEST_F(TxbProtocolHandlerIndyTest, SilentServerTimesOutAfter5000PollsAndTheLateReplyIsDropped) {
  Connect();
  // The reply comes after 6000 ms, past the 5000 msec time-out, so it arrives after its waiter has
  // gone.
  m_server.SetHandler("get", [](const FakeMessage&) {
    return FakeReply::Return({FakeUnit{"", "late", ""}}).After(6000ms);
  });

  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ("Error: (1) The get request timed out after 5000 msec",
            MessageOf<XmlBlasterException>([&] { m_handler.Get(TGetKey("t", false), TGetQos()); }));
  const auto elapsed = std::chrono::steady_clock::now() - start;
  // Loose bounds: at least 4 s, because the wait runs to about 5 s, and under 15 s to catch a
  // hang.
  EXPECT_GE(elapsed, 4s);
  EXPECT_LT(elapsed, 15s);
  // The time-out warning names the request id the fake recorded.
  const std::string id = m_server.Messages("get").front().requestId;
  EXPECT_TRUE(m_log.Has(TLogLevel::Warn,
                        "TxbProtocolHandlerIndy: EXECUTE: WAIT LOOP TIMED OUT "
                        "AFTER 5000 msec, ReqId: " +
                            id + " "));

  // The late reply comes about a second after the time-out; WaitFor blocks until its error is
  // logged.
  EXPECT_TRUE(
      m_log.WaitFor(TLogLevel::Error, "TxbProtocolHandlerIndy: ONMESSAGE: NO LISTENER FOUND"));
  EXPECT_TRUE(
      m_log.Has(TLogLevel::Debug, "TxbProtocolHandlerIndy: ONMESSAGE: Handle \"get\" RETURN"));
}

TEST_F(TxbProtocolHandlerIndyTest, ReplyForAnUnknownRequestIdIsLoggedAndDropped) {
  Connect();
  m_server.SetHandler("get", [](const FakeMessage& request) {
    // A stray reply first, in the same segment as the real one.
    return FakeReply::Raw(FakeXmlBlasterServer::Encode('R', "1", "get", {{"", "stray", ""}}))
        .FollowedBy(FakeXmlBlasterServer::Encode('R', request.requestId, "get", {{"", "ok", ""}}));
  });

  const TMsgUnitList units = m_handler.Get(TGetKey("t", false), TGetQos());

  ASSERT_EQ(1u, units.size());
  EXPECT_EQ("ok", units.front().GetContent());
  // Exactly one error for the stray id. The real reply, decoded from the same segment, still
  // reaches its waiter.
  EXPECT_EQ(1,
            m_log.Count(TLogLevel::Error, "TxbProtocolHandlerIndy: ONMESSAGE: NO LISTENER FOUND"));
}

// Two requests made within one millisecond share an id; each reply still reaches its own
// waiter, in order. The second request runs while the first waits, as a user action would.
TEST_F(TxbProtocolHandlerIndyTest, RequestsSharingAnIdGetTheirRepliesInOrder) {
  // Replies are handed to the main thread, so the inner Get can run inside the outer Get's wait
  // while that wait processes events.
  m_handler.GetTransport().SetDispatchInThread(false);
  Connect();
  // Every request gets id 42, forcing the two gets to share an id.
  m_handler.SetRequestIdSource([] { return std::string("42"); });
  m_server.SetHandler("get", [](const FakeMessage& request) {
    // Each reply echoes the query and comes 300 ms late, so the second request goes out while the
    // first still waits.
    return FakeReply::Return({FakeUnit{"", request.query, ""}}).After(300ms);
  });

  TMsgUnitList inner;
  std::thread user([&] {
    // Starts the inner get only once the outer request has reached the server.
    ASSERT_TRUE(m_server.WaitForMessages("get", 1));
    platform::InvokeOnMainThreadAndWait(
        [&] { inner = m_handler.Get(TGetKey("second", false), TGetQos()); });
  });
  const TMsgUnitList outer = m_handler.Get(TGetKey("first", false), TGetQos());
  user.join();

  ASSERT_EQ(1u, outer.size());
  EXPECT_EQ("first", outer.front().GetContent());
  ASSERT_EQ(1u, inner.size());
  EXPECT_EQ("second", inner.front().GetContent());
  // The second listener under 42 is warned about once, yet both replies reach the right waiter:
  // "first" to the outer get and "second" to the inner one.
  EXPECT_EQ(1, m_log.Count(TLogLevel::Warn,
                           "TxbProtocolHandlerIndy: Added ResponseListener "
                           "requestId=42 but there was already one"));
}

TEST_F(TxbProtocolHandlerIndyTest, UpdateWithTwoUnitsCallsTheHandlerTwiceAndRepliesTwice) {
  struct Call {
    std::string sessionId, key, content, qos;
  };
  std::mutex mutex;
  std::vector<Call> calls;
  // The handler runs on the receive thread, so calls are guarded by a mutex that the test also
  // takes before reading them.
  m_handler.SetUpdateHandler([&](const std::string& sessionId, const std::string& key,
                                 const std::string& content, const std::string& qos) {
    std::lock_guard lock(mutex);
    calls.push_back({sessionId, key, content, qos});
  });
  Connect();

  // One update invocation with two units: the handler is called once per unit, and each call gets
  // its own reply carrying the invocation's id.
  const std::string id =
      m_server.InvokeUpdate({FakeUnit{"<key oid='a'/>", "c1", "<qos><sender>x</sender></qos>"},
                             FakeUnit{"<key oid='b'/>", "c2", "<qos/>"}});
  ASSERT_TRUE(WaitForReplies("update", 2));

  std::lock_guard lock(mutex);
  ASSERT_EQ(2u, calls.size());
  EXPECT_EQ(FakeXmlBlasterServer::kDefaultSessionId, calls[0].sessionId);
  EXPECT_EQ("<key oid='a'/>", calls[0].key);
  EXPECT_EQ("c1", calls[0].content);
  EXPECT_EQ("<qos><sender>x</sender></qos>", calls[0].qos);
  EXPECT_EQ("c2", calls[1].content);
  for (const FakeMessage& reply : Replies("update")) {
    EXPECT_EQ(id, reply.requestId);
    // Replies carry no session id and a single unit holding kOkQos.
    EXPECT_EQ("", reply.sessionId);
    ASSERT_EQ(1u, reply.units.size());
    EXPECT_EQ(kOkQos, reply.units.front().qos);
  }
  EXPECT_EQ(2, m_log.Count(TLogLevel::Trace, "TxbProtocolHandlerIndy: ONMESSAGE: confirm update"));
}

// Replies keep the order of the invocations, so a ping answered after an invocation shows
// that the invocation got no answer.
TEST_F(TxbProtocolHandlerIndyTest, OnlyPingIsAnsweredWithoutHandlers) {
  Connect();
  // With no update or ping handler set, update and an unknown method get no reply, while ping is
  // still answered.
  m_server.InvokeUpdate({FakeUnit{"<key oid='a'/>", "c1", "<qos/>"}});
  m_server.Invoke("somethingElse", {FakeUnit{"", "x", "<qos/>"}});
  const std::string pingId = m_server.InvokePing("hello");
  ASSERT_TRUE(WaitForReplies("ping", 1));

  const std::vector<FakeMessage> replies = Replies("ping");
  ASSERT_EQ(1u, replies.size());
  EXPECT_EQ(pingId, replies.front().requestId);
  // The ping reply carries the return flags.
  EXPECT_EQ(std::string(kReturnFlags), replies.front().flags);
  EXPECT_TRUE(Replies("update").empty());
  EXPECT_TRUE(Replies("somethingElse").empty());
  EXPECT_TRUE(m_log.Has(TLogLevel::Trace, "TxbProtocolHandlerIndy: ONMESSAGE: CONFIRM PING"));
  EXPECT_TRUE(m_log.Has(TLogLevel::Trace,
                        "TxbProtocolHandlerIndy: EXECUTE: Reply to ping \"" + pingId + "\" "));
}

TEST_F(TxbProtocolHandlerIndyTest, PingHandlerSeesEachUnitAndOneReplyGoesOut) {
  std::mutex mutex;
  std::vector<std::string> contents;
  // Each unit of a ping invocation reaches the handler, but the invocation gets a single reply.
  // One ping with two units and one with a single unit give three calls and two replies.
  m_handler.SetPingHandler([&](const std::string& content) {
    std::lock_guard lock(mutex);
    contents.push_back(content);
  });
  Connect();
  m_server.Invoke("ping", {FakeUnit{"", "one", ""}, FakeUnit{"", "two", ""}});
  ASSERT_TRUE(WaitForReplies("ping", 1));
  // The second ping goes out only after the first reply, so the reply count rises in a known
  // order.
  m_server.InvokePing("three");
  ASSERT_TRUE(WaitForReplies("ping", 2));

  EXPECT_EQ(2u, Replies("ping").size());
  std::lock_guard lock(mutex);
  EXPECT_EQ((std::vector<std::string>{"one", "two", "three"}), contents);
}

TEST_F(TxbProtocolHandlerIndyTest, DisconnectSendsTheQosAndClosesTheTransport) {
  Connect();
  TDisconnectQos qos;
  qos.SetClearSessions(true);
  m_handler.Disconnect(qos);

  EXPECT_FALSE(m_handler.GetConnected());
  // Both the handler's flag and the transport's own state turn false.
  EXPECT_FALSE(m_handler.GetTransport().IsConnected());
  EXPECT_TRUE(m_server.WaitForNoOpenClients());
  const FakeMessage request = m_server.Messages("disconnect").front();
  EXPECT_EQ(FakeXmlBlasterServer::kDefaultSessionId, request.sessionId);
  // The QoS sent must equal the converter's rendering of this object, clear-sessions option
  // included.
  EXPECT_EQ(TXmlConverter().DisconnectQosToXml(qos), request.units.front().qos);
  EXPECT_TRUE(
      m_log.Has(TLogLevel::Trace, "TxbProtocolHandlerIndy: StopReading / SocketDisconnect"));
  // The answer of the last connect stays.
  EXPECT_NE(nullptr, m_handler.GetConnectReturnQos());
}

TEST_F(TxbProtocolHandlerIndyTest, DisconnectErrorReplyIsNotRaised) {
  Connect();
  // An exception reply to disconnect is not raised, and the socket still closes.
  m_server.SetHandler("disconnect", [](const FakeMessage&) { return FakeReply::Exception("bye"); });
  EXPECT_NO_THROW(m_handler.Disconnect(TDisconnectQos()));
  EXPECT_TRUE(m_server.WaitForNoOpenClients());
}

TEST_F(TxbProtocolHandlerIndyTest, PublishSendsTheUnitAndParsesTheTimestamp) {
  Connect();
  const TMsgUnit unit("<key oid='news'/>", "hello", "<qos><persistent/></qos>");

  const std::shared_ptr<IPublishReturnQos> answer = m_handler.Publish(unit);

  // The expected value uses only whole seconds of kPublishNanos: seconds divided by 86400, plus
  // 25569. For example, 172800000000000 ns is 172800 s, which gives 25571.0.
  const std::int64_t seconds = FakeXmlBlasterServer::kPublishNanos / 1000000000;
  EXPECT_DOUBLE_EQ(25569.0 + static_cast<double>(seconds) / 86400.0, answer->GetRcvTimestamp());
  const FakeMessage request = m_server.Messages("publish").front();
  ASSERT_EQ(1u, request.units.size());
  EXPECT_EQ((FakeUnit{"<key oid='news'/>", "hello", "<qos><persistent/></qos>"}),
            request.units.front());
  EXPECT_TRUE(m_log.Has(TLogLevel::Trace, "TxbProtocolHandlerIndy: PUBLISH: hello"));
}

TEST_F(TxbProtocolHandlerIndyTest, PublishReplyWithoutTimestampGivesAnEmptyTime) {
  Connect();
  m_server.SetHandler("publish", [](const FakeMessage&) {
    // The reply QoS has no receive time, and the answer reports 0.0 instead of failing.
    return FakeReply::ReturnQos("<qos><key oid='news'/></qos>");
  });
  EXPECT_EQ(0.0,
            m_handler.Publish(TMsgUnit("<key oid='news'/>", "x", "<qos/>"))->GetRcvTimestamp());
}

TEST_F(TxbProtocolHandlerIndyTest, PublishOnewaySendsAllUnitsWithoutWaiting) {
  Connect();
  // The fake never answers publish. A call that waited for a reply would run into the time-out, so
  // the 2 s bound shows PublishOneway returns without waiting.
  m_server.SetHandler("publish", [](const FakeMessage&) { return FakeReply::Silence(); });
  const TMsgUnitList units{TMsgUnit("<key oid='a'/>", "1", "<qos/>"),
                           TMsgUnit("<key oid='b'/>", "2", "<qos/>")};

  const auto start = std::chrono::steady_clock::now();
  m_handler.PublishOneway(units);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);

  // The oneway request still arrives, as one message holding both units in order.
  ASSERT_TRUE(m_server.WaitForMessages("publish", 1));
  const FakeMessage request = m_server.Messages("publish").front();
  EXPECT_EQ(
      (std::vector<FakeUnit>{{"<key oid='a'/>", "1", "<qos/>"}, {"<key oid='b'/>", "2", "<qos/>"}}),
      request.units);
  EXPECT_TRUE(m_log.Has(TLogLevel::Trace, "TxbProtocolHandlerIndy: PublishOneway: 2 messages"));
}

TEST_F(TxbProtocolHandlerIndyTest, SubscribeUnSubscribeAndEraseUseTheirKeysAndQos) {
  Connect();
  // unSubscribe is answered with two units, and each becomes its own return QoS with its own id.
  m_server.SetHandler("unSubscribe", [](const FakeMessage&) {
    return FakeReply::Return(
        {{"", "", "<qos><subscribe id='s1'/></qos>"}, {"", "", "<qos><subscribe id='s2'/></qos>"}});
  });
  TSubscribeQos subscribeQos;
  // The only QoS option set; it is sent as a local element with the text false.
  subscribeQos.SetLocal(false);

  EXPECT_EQ("__subId:news",
            m_handler.Subscribe(TSubscribeKey("news", false), subscribeQos)->GetSubscriptionId());
  // true marks the key text as an XPath query, sent with queryType='XPATH' and the text as element
  // content.
  const auto answers = m_handler.UnSubscribe(TGetKey("//key", true));
  // Erase with a default QoS sends forceDestroy='false'.
  const TMsgUnitList erased = m_handler.Erase(TEraseKey("news", false), TEraseQos());

  ASSERT_EQ(2u, answers.size());
  EXPECT_EQ("s1", answers[0]->GetSubscriptionId());
  EXPECT_EQ("s2", answers[1]->GetSubscriptionId());
  EXPECT_EQ(1u, erased.size());

  const FakeMessage subscribe = m_server.Messages("subscribe").front();
  EXPECT_EQ("<key oid='news' />", subscribe.units.front().key);
  EXPECT_EQ("<qos><local>false</local></qos>", subscribe.units.front().qos);
  const FakeMessage unSubscribe = m_server.Messages("unSubscribe").front();
  EXPECT_EQ("<key queryType='XPATH'>//key</key>", unSubscribe.units.front().key);
  EXPECT_EQ("<qos/>", unSubscribe.units.front().qos);
  const FakeMessage erase = m_server.Messages("erase").front();
  EXPECT_EQ("<key oid='news'/>", erase.units.front().key);
  EXPECT_EQ("<qos><erase forceDestroy='false'/></qos>", erase.units.front().qos);
}

TEST_F(TxbProtocolHandlerIndyTest, FailedConnectLeavesTheHandlerNotConnected) {
  m_server.SetHandler("connect",
                      [](const FakeMessage&) { return FakeReply::Exception("Access denied"); });
  EXPECT_EQ("Error: (1) Access denied", MessageOf<XmlBlasterException>([&] { Connect(); }));
  EXPECT_FALSE(m_handler.GetConnected());

  // A truncated connect QoS makes parsing fail with EXmlParseError itself, not an
  // XmlBlasterException, and a fresh handler stays not connected.
  m_server.SetHandler("connect", [](const FakeMessage&) { return FakeReply::ReturnQos("<qos"); });
  TxbProtocolHandlerIndy second;
  second.SetHost("127.0.0.1");
  second.SetPort(m_server.Port());
  TConnectQos qos("joe", "secret");
  EXPECT_THROW(second.Connect(qos), EXmlParseError);
  EXPECT_FALSE(second.GetConnected());

  // A connect reply with no units is rejected with its own message.
  m_server.SetHandler("connect", [](const FakeMessage&) { return FakeReply::Return({}); });
  TxbProtocolHandlerIndy third;
  third.SetHost("127.0.0.1");
  third.SetPort(m_server.Port());
  EXPECT_EQ("Error: (1) The connect reply carries no message unit",
            MessageOf<XmlBlasterException>([&] { third.Connect(qos); }));
}

TEST_F(TxbProtocolHandlerIndyTest, ConnectionRefusedReachesTheCaller) {
  TxbProtocolHandlerIndy handler;
  handler.SetHost("127.0.0.1");
  {
    FakeXmlBlasterServer gone;
    handler.SetPort(gone.Port());
  }
  TConnectQos qos("joe", "secret");
  EXPECT_THROW(handler.Connect(qos), platform::ESocketError);
  EXPECT_FALSE(handler.GetConnected());
}

// A hand-over still pending when the handler dies must not reach the dying transport.
TEST_F(TxbProtocolHandlerIndyTest, DestroyingTheHandlerWithAPendingHandOverIsSafe) {
  auto handler = std::make_unique<TxbProtocolHandlerIndy>();
  handler->SetHost("127.0.0.1");
  handler->SetPort(m_server.Port());
  // Main-thread hand-over, while the test never processes events, so the ping's hand-over stays
  // pending.
  handler->GetTransport().SetDispatchInThread(false);
  TConnectQos qos("joe", "secret");
  handler->Connect(qos);

  m_server.InvokePing("late");
  // The receive thread now waits for the main thread, which is not processing events.
  std::this_thread::sleep_for(300ms);
  // Destroying the handler with the hand-over pending still closes the socket and sends no ping
  // reply.
  handler.reset();

  EXPECT_TRUE(m_server.WaitForNoOpenClients());
  EXPECT_TRUE(Replies("ping").empty());
}

// One way of ending the connection: the reply the fake sends to the get, and a fragment the error
// text must contain. An empty reason matches any text, because find of an empty string returns 0.
struct LostCase {
  const char* name;
  FakeReply reply;
  const char* reason;  // what the error says after "was lost: "
};

// Lets gtest print a case by its name instead of its bytes.
void PrintTo(const LostCase& c, std::ostream* os) {
  *os << c.name;
}

// Every lost-connection error starts with this prefix, followed by the reason.
const std::string kLost = "Error: (1) The connection to the xmlBlaster server was lost: ";

// (case, dispatch on the receive thread)
class TxbProtocolHandlerIndyLostTest
    : public TxbProtocolHandlerIndyTest,
      public ::testing::WithParamInterface<std::tuple<LostCase, bool>> {};

// Whatever ends the connection, the waiting request fails at once with a message saying the
// connection was lost and why (not the time-out after 5 s), and so does every later request,
// without sending anything. Logging out still completes and closes the transport.
TEST_P(TxbProtocolHandlerIndyLostTest, WaitingAndLaterRequestsFailAtOnce) {
  // Each case runs once with dispatch on the receive thread and once with hand-over to the main
  // thread.
  const auto& [lost, inThread] = GetParam();
  m_handler.GetTransport().SetDispatchInThread(inThread);
  // A 300 ms read time-out lets the stall case end quickly. dynamic_cast to a reference throws
  // std::bad_cast if the transport is another type.
  dynamic_cast<TQXCommAdapterIndy&>(m_handler.GetTransport()).SetReadTimeoutMs(300);
  Connect();
  const FakeReply reply = lost.reply;
  m_server.SetHandler("get", [reply](const FakeMessage&) { return reply; });

  const auto get = [&] { m_handler.Get(TGetKey("t", false), TGetQos()); };
  const std::string first = MessageOf<XmlBlasterException>(get);
  // find returning 0 means the message starts with kLost.
  EXPECT_EQ(0u, first.find(kLost)) << first;
  EXPECT_NE(std::string::npos, first.find(lost.reason)) << first;

  // The second get fails with the same text without sending anything, so the fake still has only
  // one get recorded.
  EXPECT_EQ(first, MessageOf<XmlBlasterException>(get));
  EXPECT_EQ(1u, m_server.Messages("get").size());
  // No "TIMED OUT" in the log shows the failure did not come from the 5000 msec time-out.
  EXPECT_FALSE(m_log.Mentions("TIMED OUT"));

  // A oneway publish after the loss is dropped by the transport rather than raising.
  m_handler.PublishOneway({TMsgUnit("<key oid='t'/>", "x", "<qos/>")});
  EXPECT_TRUE(
      m_log.Has(TLogLevel::Trace, "TQXCommAdapterIndy: Connection is stopped. Do not transmit."));
  // Logging out still works on the broken connection.
  m_handler.Disconnect(TDisconnectQos());
  EXPECT_FALSE(m_handler.GetConnected());
  EXPECT_TRUE(m_server.WaitForNoOpenClients());
}

// Five cases times two dispatch modes give ten instances. The too-large case shows the
// 104857600-byte limit on an announced message length.
INSTANTIATE_TEST_SUITE_P(
    Replies, TxbProtocolHandlerIndyLostTest,
    ::testing::Combine(
        ::testing::Values(
            LostCase{"ClosesTheSocket", FakeReply::Close(), "the server closed the connection"},
            // Seen as a reset or as a close, depending on which read meets it first.
            LostCase{"ResetsTheSocket", FakeReply::Reset(), ""},
            LostCase{"NonNumericContentLength",
                     FakeReply::Raw(testsupport::Wire("0000000030||R||1"
                                                      "1|get|||q|k|x|")),
                     ""},
            LostCase{"TooLargeALengthField", FakeReply::Raw("9999999999"),
                     "the server announced a message of 9999999999 bytes, more than the limit "
                     "of 104857600 bytes"},
            LostCase{"StallsInTheMiddleOfAMessage", FakeReply::Raw("0000000100||R|"),
                     "no data from the server for 300 ms in the middle of a message"}),
        ::testing::Bool()),
    [](const ::testing::TestParamInfo<std::tuple<LostCase, bool>>& tested) {
      // Names each instance after its case and dispatch mode, e.g. ClosesTheSocket_MainThread when
      // the flag is false.
      return std::string(std::get<0>(tested.param).name) +
             (std::get<1>(tested.param) ? "_ReceiveThread" : "_MainThread");
    });

// A reply that arrives steadily but takes longer than the stall time-out is read whole.
TEST_F(TxbProtocolHandlerIndyTest, ASlowSteadyReplyIsReadWhole) {
  // The read time-out bounds each gap between bytes, not the whole reply, which takes longer here.
  dynamic_cast<TQXCommAdapterIndy&>(m_handler.GetTransport()).SetReadTimeoutMs(300);
  Connect();
  // 200000 bytes, so the reply spans many reads; the whole content must come back unchanged.
  const std::string content(200000, 'c');
  m_server.SetHandler("get", [&](const FakeMessage&) {
    return FakeReply::Return({FakeUnit{"<key oid='t'/>", content, "<qos/>"}})
        .Dripped(10, 100ms);  // about 1 s in all, never 300 ms without a byte
  });
  const TMsgUnitList units = m_handler.Get(TGetKey("t", false), TGetQos());
  ASSERT_EQ(1u, units.size());
  EXPECT_EQ(content, units[0].GetContent());
}

TEST(TxbProtocolHandlerIndyResultTest, ChoosesTheResultOfAFinishedWait) {
  // ChooseResult takes the method, the expected request id, whether the wait timed out, the msec
  // waited and the delivered result. A delivered result with the same id is returned as is. A
  // time-out with nothing delivered gives error 1 naming the method and the msec, except for
  // disconnect, which gets a non-error result. No time-out and nothing delivered gives error 1 "no
  // Result". A differing id gives a mismatch error listing the expected id, then the delivered
  // one.
  auto delivered = std::make_shared<TRpcResult>();
  delivered->SetRequestId("7");

  EXPECT_EQ(delivered, TxbProtocolHandlerIndy::ChooseResult("get", "7", false, 3, delivered));

  auto timedOut = TxbProtocolHandlerIndy::ChooseResult("get", "7", true, 5000, nullptr);
  EXPECT_EQ(1, timedOut->GetErrorCode());
  EXPECT_EQ("The get request timed out after 5000 msec", timedOut->GetErrorText());

  auto disconnect = TxbProtocolHandlerIndy::ChooseResult("disconnect", "7", true, 5000, nullptr);
  EXPECT_FALSE(disconnect->IsError());

  auto empty = TxbProtocolHandlerIndy::ChooseResult("get", "7", false, 3, nullptr);
  EXPECT_EQ(1, empty->GetErrorCode());
  EXPECT_EQ("Request complete but no Result received", empty->GetErrorText());

  auto mismatch = TxbProtocolHandlerIndy::ChooseResult("get", "8", false, 3, delivered);
  EXPECT_EQ(1, mismatch->GetErrorCode());
  EXPECT_EQ("Request ID mismatch 8 7", mismatch->GetErrorText());
}

}  // namespace
}  // namespace velquon::xb
