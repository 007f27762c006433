/*
 * Drives TLumbraXBExpressBase against a FakeXmlBlasterServer on the loopback address and checks
 * what it sends, returns, logs and raises. The fixture points the session at the fake server's
 * port and names the connect QoS before each test. Tests that switch replies to main-thread
 * hand-over restore console mode through a local guard object, whose destructor runs even when an
 * assertion returns early. CallbackOf reads back the callback the session wrote into the connect
 * request, so tests can compare it with what the QoS object holds afterwards. Log expectations go
 * through TLogCapture, including checks that the session id is never written in clear.
 */
#include "xmlblaster/qxLumbraXBCore.h"

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "FakeXmlBlasterServer.h"
#include "platform/Exception.h"
#include "platform/MainThread.h"
#include "support/Exceptions.h"
#include "support/LogCapture.h"
#include "xmlblaster/QXXmlConverter.h"
#include "xmlblaster/xbQosTypes.h"

namespace velquon::xb {
namespace {

using namespace std::chrono_literals;
using fakes::FakeMessage;
using fakes::FakeReply;
using fakes::FakeXmlBlasterServer;
using log::TLogLevel;
using testsupport::MessageOf;

// The callback element of a connect QoS as sent.
struct SentCallback {
  std::string address;
  std::string sessionId;
};

// Parses the QoS of the first unit of a connect request and keeps the callback child of the last
// queue element that has one. If no queue has one, the empty pugixml node yields empty strings for
// both address and sessionId.
SentCallback CallbackOf(const FakeMessage& connect) {
  pugi::xml_document document;
  document.load_string(connect.units.at(0).qos.c_str());
  pugi::xml_node callback;
  for (const pugi::xml_node queue : document.document_element().children("queue")) {
    if (queue.child("callback")) callback = queue.child("callback");
  }
  return {callback.text().get(), callback.attribute("sessionId").value()};
}

// Members are built in declaration order and destroyed in reverse, so the log capture outlives the
// server and the session and still records what they log while shutting down.
class TLumbraXBExpressBaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_session.SetHost("127.0.0.1");
    m_session.SetPort(m_server.Port());
    m_qos.SetSessionName("velquon");
  }

  testsupport::TLogCapture m_log;
  FakeXmlBlasterServer m_server;
  TLumbraXBExpressBase m_session;
  // Fixed credentials; SetUp adds the session name, which Connect requires before doing anything
  // else.
  TConnectQos m_qos{"joe", "secret"};
};

// A plain session, not the fixture, so neither host nor port has been set: 7607 is the port it
// starts with.
TEST(TLumbraXBExpressBaseDefaultsTest, StartsNotConnectedOnTheStandardPort) {
  TLumbraXBExpressBase session;
  EXPECT_EQ(7607, session.GetPort());
  EXPECT_EQ("", session.GetHost());
  EXPECT_FALSE(session.GetConnected());
  EXPECT_EQ("", session.GetSessionId());
  EXPECT_EQ(nullptr, session.GetAccess());
}

// Every operation but connect refuses before a connect and sends nothing.
TEST_F(TLumbraXBExpressBaseTest, RefusesEverythingButConnectWhileNotConnected) {
  const std::string refused = "Not connected!";
  EXPECT_EQ(refused, MessageOf<platform::Exception>(
                         [&] { m_session.GetMessages(TGetKey("t", false), TGetQos()); }));
  EXPECT_EQ(refused, MessageOf<platform::Exception>(
                         [&] { m_session.CreateMsgUnit(TPublishKey("t"), "x", TPublishQos()); }));
  EXPECT_EQ(refused, MessageOf<platform::Exception>(
                         [&] { m_session.Publish(TMsgUnit("<key oid='t'/>", "x", "<qos/>")); }));
  EXPECT_EQ(refused,
            MessageOf<platform::Exception>([&] { m_session.Disconnect(TDisconnectQos()); }));
  // No refused call opened a socket, so the server has never accepted a client.
  EXPECT_EQ(0, m_server.AcceptedClients());
  EXPECT_EQ(nullptr, m_session.GetAccess());
}

TEST_F(TLumbraXBExpressBaseTest, EmptySessionNameIsRefusedBeforeAnythingHappens) {
  // A fresh QoS without SetSessionName. The refusal comes before a callback address is added or a
  // socket is opened, which the three checks after the throw confirm.
  TConnectQos qos("joe", "secret");
  EXPECT_EQ("SessionName is empty",
            MessageOf<platform::Exception>([&] { m_session.Connect(qos); }));
  EXPECT_EQ(nullptr, m_session.GetAccess());
  EXPECT_EQ(0, qos.GetCallbackAddressCount());
  EXPECT_EQ(0, m_server.AcceptedClients());
}

TEST_F(TLumbraXBExpressBaseTest, ConnectRegistersTheCallbackAndLogsIn) {
  m_session.SetHost("localhost");
  m_session.Connect(m_qos);

  EXPECT_TRUE(m_session.GetConnected());
  EXPECT_EQ(FakeXmlBlasterServer::kDefaultSessionId, m_session.GetSessionId());
  ASSERT_EQ(1, m_qos.GetCallbackAddressCount());
  const std::string expected = "socket://localhost:" + std::to_string(m_server.Port());
  EXPECT_EQ(expected, m_qos.GetCallbackAddress(0)->GetAddress());
  // The address and callback session id in the request as sent must match what Connect wrote into
  // the QoS.
  const SentCallback sent = CallbackOf(m_server.Messages("connect").at(0));
  EXPECT_EQ(expected, sent.address);
  EXPECT_EQ(m_qos.GetCallbackAddress(0)->GetSessionId(), sent.sessionId);

  const std::string prefix = "TLumbraXBExpressBase: ";
  EXPECT_TRUE(m_log.Has(TLogLevel::Debug,
                        prefix + "Connect with host localhost:" + std::to_string(m_server.Port())));
  EXPECT_TRUE(m_log.Has(TLogLevel::Debug, prefix + "SessionName: velquon"));
  EXPECT_TRUE(m_log.Has(TLogLevel::Debug, prefix + "Callback " + expected));
  // The session id is logged only masked with its length, so 26 must be the length of
  // kDefaultSessionId.
  EXPECT_TRUE(m_log.Has(TLogLevel::Debug, prefix + "Session ID: <hidden, 26 characters>"));
}

TEST_F(TLumbraXBExpressBaseTest, TheSessionIdNeverReachesTheLog) {
  // A recognisable token lets Mentions search the whole log for a leak across connect, get and
  // disconnect.
  m_server.SetSessionId("sessionId:secret-token-XYZ");
  m_session.Connect(m_qos);
  m_session.GetMessages(TGetKey("t", false), TGetQos());
  m_session.Disconnect(TDisconnectQos());

  EXPECT_EQ("sessionId:secret-token-XYZ", m_session.GetSessionId());
  EXPECT_FALSE(m_log.Mentions("secret-token-XYZ")) << m_log.Dump();
  // An empty id still gets the masked form, reporting a length of 0.
  EXPECT_EQ("<hidden, 0 characters>", TLumbraXBExpressBase::MaskSessionId(""));
}

TEST_F(TLumbraXBExpressBaseTest, RefusesConnectAndHostWhileConnected) {
  m_session.Connect(m_qos);
  EXPECT_EQ("Already connected!",
            MessageOf<platform::Exception>([&] { m_session.Connect(m_qos); }));
  // Host and port changes are refused like a second connect, so a live session cannot be pointed
  // elsewhere.
  EXPECT_EQ("Already connected!",
            MessageOf<platform::Exception>([&] { m_session.SetHost("other"); }));
  EXPECT_EQ("Already connected!", MessageOf<platform::Exception>([&] { m_session.SetPort(1); }));
  // Only the first connect reached the server.
  EXPECT_EQ(1, m_server.AcceptedClients());
}

TEST_F(TLumbraXBExpressBaseTest, FailedConnectIsLoggedAndRaisedAndARetryGetsANewCallback) {
  // Every connect gets an exception reply until the handler is reset to nullptr below.
  m_server.SetHandler("connect",
                      [](const FakeMessage&) { return FakeReply::Exception("Access denied"); });

  EXPECT_EQ("Error: (1) Access denied",
            MessageOf<XmlBlasterException>([&] { m_session.Connect(m_qos); }));
  EXPECT_FALSE(m_session.GetConnected());
  EXPECT_TRUE(
      m_log.Has(TLogLevel::Error, "TLumbraXBExpressBase.Connect: Error: (1) Access denied"));
  // The failed attempt leaves its access object in place. Keeping the pointer lets the retry show
  // that the object is replaced rather than reused.
  const std::shared_ptr<IXmlBlasterAccess> failed = m_session.GetAccess();
  ASSERT_NE(nullptr, failed);
  // The callback id of the failed attempt, kept to show the retry registers a new callback.
  const std::string firstCallbackId = m_qos.GetCallbackAddress(0)->GetSessionId();

  m_server.SetHandler("connect", nullptr);
  m_session.Connect(m_qos);

  EXPECT_TRUE(m_session.GetConnected());
  EXPECT_NE(failed, m_session.GetAccess());
  // Still one callback address: the retry replaces the entry instead of appending a second.
  EXPECT_EQ(1, m_qos.GetCallbackAddressCount());
  EXPECT_NE(firstCallbackId, m_qos.GetCallbackAddress(0)->GetSessionId());
  const auto connects = m_server.Messages("connect");
  ASSERT_EQ(2u, connects.size());
  // The second connect request carries the new callback id, not the first one.
  EXPECT_EQ(m_qos.GetCallbackAddress(0)->GetSessionId(), CallbackOf(connects[1]).sessionId);
}

TEST_F(TLumbraXBExpressBaseTest, GetMessagesReturnsTheReplyUnits) {
  // The fake answers a get on this oid with one unit carrying this content.
  m_server.SetGetContent("__cmd:?uptime", "1234");
  m_session.Connect(m_qos);

  const TMsgUnitList units = m_session.GetMessages(TGetKey("__cmd:?uptime", false), TGetQos());

  ASSERT_EQ(1u, units.size());
  EXPECT_EQ("1234", units.front().GetContent());
  EXPECT_TRUE(m_log.Has(TLogLevel::Debug,
                        "TLumbraXBExpressBase: Get messages for topic \"__cmd:?uptime\""));
  const FakeMessage request = m_server.Messages("get").at(0);
  // A TGetKey without XPath is sent as an oid attribute in single quotes, with a space before the
  // closing slash; the default TGetQos is sent as an empty qos element.
  EXPECT_EQ("<key oid='__cmd:?uptime' />", request.units.at(0).key);
  EXPECT_EQ("<qos/>", request.units.at(0).qos);
}

TEST_F(TLumbraXBExpressBaseTest, CreatesAndPublishesAMessageUnit) {
  m_session.Connect(m_qos);
  TPublishQos qos;
  qos.SetPersistent(true);

  // CreateMsgUnit builds the unit, adding a text/xml content type and the persistent flag, as
  // checked below. Publish then sends it under the session id.
  const TMsgUnit unit = m_session.CreateMsgUnit(TPublishKey("news"), "hello", qos);
  const std::shared_ptr<IPublishReturnQos> answer = m_session.Publish(unit);

  EXPECT_EQ("<key oid='news' contentMime='text/xml'/>", unit.GetKey());
  EXPECT_EQ("hello", unit.GetContent());
  EXPECT_EQ("<qos><persistent/></qos>", unit.GetQos());
  // A non-zero receive time shows the publish reply was parsed.
  EXPECT_NE(0.0, answer->GetRcvTimestamp());
  const FakeMessage request = m_server.Messages("publish").at(0);
  EXPECT_EQ(FakeXmlBlasterServer::kDefaultSessionId, request.sessionId);
  // The unit reaches the server exactly as built.
  EXPECT_EQ((fakes::FakeUnit{unit.GetKey(), "hello", unit.GetQos()}), request.units.at(0));
  EXPECT_TRUE(m_log.Has(TLogLevel::Debug, "TLumbraXBExpressBase: Publishing MsgUnit"));
}

TEST_F(TLumbraXBExpressBaseTest, DisconnectLogsOutAndClosesTheConnection) {
  m_session.Connect(m_qos);
  m_session.Disconnect(TDisconnectQos());

  EXPECT_FALSE(m_session.GetConnected());
  EXPECT_EQ(1u, m_server.Messages("disconnect").size());
  // Disconnect closes the socket, which the server sees asynchronously, hence the wait.
  EXPECT_TRUE(m_server.WaitForNoOpenClients());
  EXPECT_TRUE(m_log.Has(TLogLevel::Debug, "TLumbraXBExpressBase: Disconnect"));
  // After logging out the session is back to not connected and refuses a second disconnect.
  EXPECT_EQ("Not connected!",
            MessageOf<platform::Exception>([&] { m_session.Disconnect(TDisconnectQos()); }));
}

TEST_F(TLumbraXBExpressBaseTest, DisconnectWithoutAnswerStillDisconnects) {
  // The fake never answers disconnect. The handler only logs a warning instead of raising, and the
  // session still ends and closes its socket.
  m_server.SetHandler("disconnect", [](const FakeMessage&) { return FakeReply::Silence(); });
  m_session.Connect(m_qos);

  EXPECT_NO_THROW(m_session.Disconnect(TDisconnectQos()));

  EXPECT_FALSE(m_session.GetConnected());
  EXPECT_TRUE(m_log.Has(TLogLevel::Warn, "TxbProtocolHandlerIndy: no response for disconnect"));
  EXPECT_TRUE(m_server.WaitForNoOpenClients());
}

// The window's way: replies are handed to the main thread, which keeps processing events
// while a request waits.
TEST_F(TLumbraXBExpressBaseTest, WorksWithDispatchOnTheMainThread) {
  platform::SetConsoleApplication(false);
  // Local guard whose destructor restores console mode even if an ASSERT returns early, so later
  // tests run in the default mode.
  struct Restore {
    ~Restore() { platform::SetConsoleApplication(true); }
  } restore;
  m_server.SetGetContent("t", "content");

  m_session.Connect(m_qos);
  const TMsgUnitList units = m_session.GetMessages(TGetKey("t", false), TGetQos());
  m_session.Disconnect(TDisconnectQos());

  ASSERT_EQ(1u, units.size());
  EXPECT_EQ("content", units.front().GetContent());
  EXPECT_FALSE(m_session.GetConnected());
}

// A call made from inside a waiting request (a window event handled during the wait) that
// logs out and in again used to free the protocol handler whose Execute was still on the
// stack (heap-use-after-free under ASan). Now the nested logout is refused and the waiting
// request completes.
TEST_F(TLumbraXBExpressBaseTest, ALogoutFromInsideAWaitIsRefusedAndTheWaitCompletes) {
  platform::SetConsoleApplication(false);  // replies handed to the main thread, as in the window
  struct Restore {
    ~Restore() { platform::SetConsoleApplication(true); }
  } restore;
  // Shared by the fake's get handler and the worker thread; nestedDone releases the held reply.
  std::mutex mutex;
  std::condition_variable changed;
  bool nestedDone = false;
  // The reply waits until the nested calls have run inside the request's wait.
  m_server.SetHandler("get", [&](const FakeMessage&) {
    std::unique_lock lock(mutex);
    // Holds the reply until the nested calls have run, so they happen while GetMessages is still
    // waiting. If the predicate never turns true, the handler still replies after 10 s.
    changed.wait_for(lock, 10s, [&] { return nestedDone; });
    return FakeReply::Return({fakes::FakeUnit{"<key oid='t'/>", "content", "<qos/>"}});
  });
  m_session.Connect(m_qos);

  std::string nestedDisconnect;
  std::string nestedConnect;
  std::thread worker([&] {
    // Runs only when the main thread processes events: inside GetMessages' wait.
    platform::InvokeOnMainThreadAndWait([&] {
      nestedDisconnect =
          MessageOf<platform::Exception>([&] { m_session.Disconnect(TDisconnectQos()); });
      // Both nested calls are caught, so their messages can be compared once the wait is over.
      nestedConnect = MessageOf<platform::Exception>([&] { m_session.Connect(m_qos); });
    });
    // Only after the main-thread call returns does the worker let the held reply go out.
    std::lock_guard lock(mutex);
    nestedDone = true;
    changed.notify_all();
  });
  const TMsgUnitList units = m_session.GetMessages(TGetKey("t", false), TGetQos());
  // GetMessages returns only after the reply, which follows nestedDone, so the worker is about to
  // finish.
  worker.join();

  // Both nested calls get the same refusal, and no disconnect reached the server.
  EXPECT_EQ("A request of this session is still waiting.", nestedDisconnect);
  EXPECT_EQ("A request of this session is still waiting.", nestedConnect);
  ASSERT_EQ(1u, units.size());
  EXPECT_EQ("content", units.front().GetContent());
  EXPECT_TRUE(m_session.GetConnected());
  EXPECT_TRUE(m_server.Messages("disconnect").empty());
  // Outside the wait both work again.
  EXPECT_NO_THROW(m_session.Disconnect(TDisconnectQos()));
}

// Esc in the window during a request that gets no answer: the wait gives up at once (a late
// reply finds no listener) instead of after its time-out.
TEST_F(TLumbraXBExpressBaseTest, ACancelledWaitRaisesAndTheSessionGoesOn) {
  platform::SetConsoleApplication(false);
  struct Restore {
    ~Restore() {
      platform::SetConsoleApplication(true);
      // Also clears the cancel flag, so a failed assertion before the explicit reset cannot leave
      // later waits cancelled.
      platform::ResetMainThreadWaitCancel();
    }
  } restore;
  m_server.SetHandler("get", [](const FakeMessage& request) {
    // Keys containing "silent" get no reply at all, so only the cancel can end that wait before
    // its time-out. Any other key is answered with one unit.
    if (request.units.at(0).key.find("silent") != std::string::npos) return FakeReply::Silence();
    return FakeReply::Return({fakes::FakeUnit{"<key oid='t'/>", "content", "<qos/>"}});
  });
  m_session.Connect(m_qos);
  std::thread worker(
      [] { platform::InvokeOnMainThreadAndWait([] { platform::CancelMainThreadWait(); }); });
  EXPECT_THROW(m_session.GetMessages(TGetKey("silent", false), TGetQos()),
               platform::EWaitCancelled);
  worker.join();
  // Cleared before the follow-up request, which must be answered normally.
  platform::ResetMainThreadWaitCancel();
  EXPECT_TRUE(m_session.GetConnected());
  // The session survives the cancel, and a get on the same connection still works.
  EXPECT_EQ(1u, m_session.GetMessages(TGetKey("t", false), TGetQos()).size());
}

}  // namespace
}  // namespace velquon::xb
