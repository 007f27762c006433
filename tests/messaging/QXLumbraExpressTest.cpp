/*
 * These tests drive the TLumbraExpress messaging component and its TLumbraExpressAdmin sibling,
 * first on their own and then against a FakeStompBroker. The broker records every STOMP frame it
 * receives and can push raw frames back. The fixtures point the component at the broker's local
 * port with fixed credentials. Each test then opens the component, waits until the expected number
 * of frames has arrived, and compares the frames or the raised exception texts. The admin tests
 * start helper threads that reply to the n-th SEND. Each such thread is joined before the fixture
 * is torn down.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "MessagingTestSupport.h"
#include "messaging/QXJMSClient.h"
#include "messaging/QXJMSConnection.h"
#include "messaging/QXJMSMessage.h"
#include "messaging/QXJMSObjectMessage.h"
#include "messaging/qxLumbraExpress.h"
#include "messaging/qxLumbraExpressAdmin.h"
#include "platform/MainThread.h"
#include "support/Exceptions.h"
#include "transport/QXCommAdapterIndy.h"

namespace velquon::messaging {
namespace {

using namespace std::string_literals;
using fakes::FakeStompBroker;
using test::Commands;
using test::FramesAfter;
using testsupport::MessageOf;

// A fresh component points at a local broker on port 61613 and is inactive. Its option groups
// report their own names.
TEST(TLumbraExpressTest, NewComponentHasItsDefaults) {
  TLumbraExpress component;
  EXPECT_EQ("localhost", component.GetHost());
  EXPECT_EQ(61613, component.GetPort());
  EXPECT_EQ("TQXCommAdapterIndy", component.GetCommunicationAdapter());
  EXPECT_EQ(dtQueue, component.OptionsDestination().GetDestinationType());
  EXPECT_EQ(amClientAcknowledge, component.OptionsSession().GetAcknowledgementMode());
  EXPECT_EQ(dmNonPersistent, component.OptionsProducer().GetDeliveryMode());
  EXPECT_EQ(mtNone, component.OptionsMessageTransformer().GetTransformer());
  EXPECT_EQ("OptionsConsumer", component.OptionsConsumer().GetName());
  EXPECT_EQ("OptionsMessageTransformer", component.OptionsMessageTransformer().GetName());
  EXPECT_EQ("1.1", component.GetVersion());
  // SetVersion is accepted without error but has no effect, so the version stays at 1.1.
  component.SetVersion("2.0");
  EXPECT_EQ("1.1", component.GetVersion());
  EXPECT_FALSE(component.GetActive());
}

// The host, adapter and destination names are refused only when they are blank. A refused value
// leaves the old one in place. Setting acknowledgement mode amDupsOkAcknowledge raises "Not
// supported".
TEST(TLumbraExpressTest, SettersRefuseBlankNamesAndUnsupportedModes) {
  TLumbraExpress component;
  EXPECT_EQ("Host name may not be empty",
            MessageOf<platform::Exception>([&] { component.SetHost(" \t "); }));
  EXPECT_EQ("localhost", component.GetHost());
  EXPECT_EQ("Adapter name may not be empty",
            MessageOf<platform::Exception>([&] { component.SetCommunicationAdapter(""); }));
  EXPECT_EQ("Destination name may not be empty", MessageOf<platform::Exception>([&] {
              component.OptionsDestination().SetDestinationName("  ");
            }));
  EXPECT_EQ("Not supported", MessageOf<platform::Exception>([&] {
              component.OptionsSession().SetAcknowledgementMode(amDupsOkAcknowledge);
            }));
  // A name that is not blank is stored as given, without trimming its padding.
  component.SetHost(" padded ");
  EXPECT_EQ(" padded ", component.GetHost());
}

// While inactive, every runtime accessor raises "Connection is closed". Activation checks the
// destination name first, and that name is empty by default.
TEST(TLumbraExpressTest, InactiveComponentRefusesItsAccessorsAndEmptyDestination) {
  TLumbraExpress component;
  EXPECT_EQ("Connection is closed", MessageOf<platform::Exception>([&] { component.Start(); }));
  EXPECT_EQ("Connection is closed", MessageOf<platform::Exception>([&] { component.Stop(); }));
  EXPECT_EQ("Connection is closed", MessageOf<platform::Exception>([&] { component.Session(); }));
  EXPECT_EQ("Connection is closed",
            MessageOf<platform::Exception>([&] { component.Connection(); }));
  EXPECT_EQ("Connection is closed",
            MessageOf<platform::Exception>([&] { component.Destination(); }));
  EXPECT_EQ("DestinationName is empty",
            MessageOf<platform::Exception>([&] { component.SetActive(true); }));
  // In design mode, activation raises a different message. Deactivating still succeeds, because
  // the component is already inactive.
  component.SetDesignMode(true);
  EXPECT_EQ("Runtime only", MessageOf<platform::Exception>([&] { component.SetActive(true); }));
  EXPECT_NO_THROW(component.SetActive(false));
}

// The subscription name is the destination name followed by a query of consumer options.
TEST(TLumbraExpressTest, SubscriptionSuffixListsTheOptionsInOrder) {
  TLumbraExpress component;
  component.OptionsDestination().SetDestinationName("orders");
  EXPECT_EQ("orders", component.SubscriptionName());
  component.OptionsConsumer().SetPrefetchSize(10);
  component.OptionsConsumer().SetExclusive(true);
  // The keys come out sorted alphabetically, not in the order they were set. Here exclusive
  // precedes prefetchSize, even though prefetchSize was set first.
  EXPECT_EQ("orders?activemq.exclusive=true&activemq.prefetchSize=10",
            component.SubscriptionName());
  component.OptionsConsumer().SetDispatchAsync(true);
  component.OptionsConsumer().SetMaximumPendingMessageLimit(5);
  component.OptionsConsumer().SetPriority(3);
  component.OptionsConsumer().SetRetroactive(true);
  component.OptionsConsumer().SetNoLocal(true);
  component.OptionsConsumer().SetMessageSelector("a = 1");
  // NoLocal and MessageSelector were set above, yet neither appears in the suffix. Only the six
  // activemq.* options are listed.
  EXPECT_EQ(
      "orders?activemq.dispatchAsync=true&activemq.exclusive=true"
      "&activemq.maximumPendingMessageLimit=5&activemq.prefetchSize=10&activemq.priority=3"
      "&activemq.retroactive=true",
      component.SubscriptionName());
}

// Each test gets a fresh broker and component. The broker is declared first, so it is destroyed
// after the component and is still listening while the component closes.
class TLumbraExpressFakeTest : public ::testing::Test {
 protected:
  // Points the component at the fake broker with login data and the queue "orders". These are the
  // minimum settings SetActive(true) needs.
  void SetUp() override {
    component.SetHost("127.0.0.1");
    component.SetPort(broker.Port());
    component.SetUsername("joe");
    component.SetPassword("secret");
    component.OptionsDestination().SetDestinationName("orders");
  }
  FakeStompBroker broker;
  TLumbraExpress component;
};

TEST_F(TLumbraExpressFakeTest, OpeningSubscribesWithTheSuffixedName) {
  component.OptionsConsumer().SetPrefetchSize(10);
  component.OptionsConsumer().SetExclusive(true);
  component.SetActive(true);
  // Two frames are expected here: frame 0 is CONNECT and frame 1 is SUBSCRIBE.
  ASSERT_TRUE(broker.WaitForFrames(2));
  const auto subscribe = broker.Frames().at(1);
  // The subscription id on the wire is the consumer's own ID, so the test reads it back through
  // IConsumerIdentity to build the expected frame.
  const std::string id = std::dynamic_pointer_cast<IConsumerIdentity>(component.Consumer())
                             ->GetConsumerID()
                             .GetValue();
  // The default client acknowledgement appears as ack:client. Each consumer option becomes its own
  // header in the form name:value, in the same sorted order as the suffix.
  EXPECT_EQ("SUBSCRIBE\ndestination:/queue/orders\nack:client\nid:" + id +
                "\nactivemq.exclusive:true\nactivemq.prefetchSize:10\n\n\0"s,
            subscribe.raw);
  // The producer sends to the same name, suffix included.
  component.Producer()->Send(component.Session()->CreateTextMessage(u"x"));
  // The SEND is the third frame. Its destination keeps the query-form suffix rather than splitting
  // it into headers.
  ASSERT_TRUE(broker.WaitForFrames(3));
  EXPECT_EQ(
      "SEND\ndestination:/queue/orders?activemq.exclusive=true&activemq.prefetchSize=10\n\nx\0"s,
      broker.Frames().at(2).raw);

  // While open, connection and consumer settings raise "Connection is open". The message
  // transformer can still be changed.
  EXPECT_EQ("Connection is open", MessageOf<platform::Exception>([&] { component.SetHost("h"); }));
  EXPECT_EQ("Connection is open", MessageOf<platform::Exception>(
                                      [&] { component.OptionsConsumer().SetPrefetchSize(1); }));
  EXPECT_NO_THROW(component.OptionsMessageTransformer().SetTransformer(mtJSON));
  component.SetActive(false);
  EXPECT_FALSE(component.GetActive());
  EXPECT_TRUE(broker.WaitForPeerClose());
  // Closing ends with a DISCONNECT frame before the broker sees the peer close.
  EXPECT_EQ("DISCONNECT", broker.Frames().back().command);
}

// In transactional mode, a BEGIN frame is sent between CONNECT and SUBSCRIBE, and the subscription
// uses ack:auto. A topic destination maps to /topic/, and the producer takes the configured
// persistent delivery mode.
TEST_F(TLumbraExpressFakeTest, TransactedModeBeginsAndPersistentProducer) {
  component.OptionsSession().SetAcknowledgementMode(amTransactional);
  component.OptionsDestination().SetDestinationType(dtTopic);
  component.OptionsProducer().SetDeliveryMode(dmPersistent);
  component.SetActive(true);
  ASSERT_TRUE(broker.WaitForFrames(3));
  const std::vector<std::string> expected = {"CONNECT", "BEGIN", "SUBSCRIBE"};
  EXPECT_EQ(expected, Commands(broker.Frames()));
  EXPECT_EQ("auto", broker.Frames().at(2).Header("ack"));
  EXPECT_EQ("/topic/orders", broker.Frames().at(2).Header("destination"));
  EXPECT_EQ(dmPersistent, component.Producer()->GetDeliveryMode());
}

// Both temporary destination types are refused. Each still opens a connection first and then
// closes it, so the broker's connection count grows by one per attempt.
TEST_F(TLumbraExpressFakeTest, TemporaryDestinationsAreRefusedAndNothingStaysOpen) {
  // Each temporary type raises its own exact message text, and the expected strings differ in
  // letter case.
  const std::pair<TDestinationType, const char*> cases[] = {
      {dtTemporaryQueue, "Unsupported DestinationType"},
      {dtTemporaryTopic, "Unsupported Destinationtype"}};
  int connections = 0;
  for (const auto& [type, text] : cases) {
    SCOPED_TRACE(text);
    component.OptionsDestination().SetDestinationType(type);
    EXPECT_EQ(text, MessageOf<platform::Exception>([&] { component.SetActive(true); }));
    EXPECT_FALSE(component.GetActive());
    ++connections;
    // The count is cumulative: 1 after the first case and 2 after the second.
    EXPECT_TRUE(broker.WaitForConnections(connections));
    EXPECT_TRUE(broker.WaitForPeerClose());
  }
  EXPECT_NO_THROW(component.SetActive(false));
}

TEST_F(TLumbraExpressFakeTest, BrokerRefusingLoginLeavesNothingOpen) {
  // The broker answers CONNECT with an ERROR frame. Its text becomes the exception message, and
  // the socket is closed again.
  broker.On("CONNECT", {FakeStompBroker::Send(FakeStompBroker::Error("bad credentials"))});
  EXPECT_EQ("bad credentials", MessageOf<platform::Exception>([&] { component.SetActive(true); }));
  EXPECT_FALSE(component.GetActive());
  EXPECT_TRUE(broker.WaitForPeerClose());
  EXPECT_NO_THROW(component.SetActive(false));
}

// A message carrying transformation:jms-json is delivered as an object message, and a plain text
// body as a text message. The bytes message has no handler, so only two events are expected, in
// the order sent.
TEST_F(TLumbraExpressFakeTest, EventsGoByMessageKindObjectFirst) {
  std::vector<std::string> seen;
  std::mutex mutex;
  component.SetOnTextMessage([&](TLumbraExpress&, const std::shared_ptr<ITextMessage>&) {
    const std::lock_guard<std::mutex> lock(mutex);
    seen.push_back("text");
  });
  component.SetOnObjectMessage([&](TLumbraExpress&, const std::shared_ptr<IObjectMessage>&) {
    const std::lock_guard<std::mutex> lock(mutex);
    seen.push_back("object");
  });
  component.SetActive(true);
  const std::string id = std::dynamic_pointer_cast<IConsumerIdentity>(component.Consumer())
                             ->GetConsumerID()
                             .GetValue();
  broker.SendRaw(FakeStompBroker::Message("/queue/orders", "{}", false,
                                          {{"subscription", id}, {"transformation", "jms-json"}}));
  broker.SendRaw(FakeStompBroker::Message("/queue/orders", "b", true, {{"subscription", id}}));
  broker.SendRaw(FakeStompBroker::Message("/queue/orders", "t", false, {{"subscription", id}}));
  // The test waits for two events and then closes. Closing joins the receive thread, so "seen"
  // cannot change while it is compared.
  ASSERT_TRUE(test::WaitUntil([&] {
    const std::lock_guard<std::mutex> lock(mutex);
    return seen.size() >= 2;
  }));
  component.SetActive(false);                                    // joins the receive thread
  const std::vector<std::string> expected = {"object", "text"};  // bytes: no event set
  EXPECT_EQ(expected, seen);

  // A plain TQXJMSMessage is none of the text, bytes or object kinds, so HandleMessage refuses it.
  EXPECT_EQ(
      "Unsupported message type", MessageOf<platform::Exception>([&] {
        component.HandleMessage(std::make_shared<TQXJMSMessage>(std::weak_ptr<TQXJMSConnection>()));
      }));
}

// Closing the component from its own message event: on the receive thread this freed the
// thread under its own pass; with the main thread handling frames it deadlocked.
class TLumbraExpressCloseInEventTest : public TLumbraExpressFakeTest,
                                       public ::testing::WithParamInterface<bool> {};

// The parameter selects whether frames are dispatched on the adapter's own thread or handed to the
// main thread.
TEST_P(TLumbraExpressCloseInEventTest, EventMayCloseItsOwnComponent) {
  std::atomic<int> events = 0;
  std::atomic<bool> closed = false;
  component.SetOnTextMessage([&](TLumbraExpress& sender, const std::shared_ptr<ITextMessage>&) {
    ++events;
    sender.SetActive(false);
    closed = true;
  });
  component.SetActive(true);
  // The dispatch mode is switched after opening, before any message arrives.
  component.Connection()->GetClient().GetCommAdapter()->SetDispatchInThread(GetParam());
  const std::string id = std::dynamic_pointer_cast<IConsumerIdentity>(component.Consumer())
                             ->GetConsumerID()
                             .GetValue();
  // Both messages go out in one write. After the first event closes the component, the second must
  // not raise another event, so events stays at 1.
  broker.SendRaw(FakeStompBroker::Message("/queue/orders", "close", false, {{"subscription", id}}) +
                 FakeStompBroker::Message("/queue/orders", "late", false, {{"subscription", id}}));
  ASSERT_TRUE(test::WaitUntil([&] {
    platform::ProcessPendingEvents();  // the main thread's share of the hand-over
    return closed.load();
  }));
  EXPECT_FALSE(component.GetActive());
  ASSERT_TRUE(broker.WaitForPeerClose());
  EXPECT_EQ("DISCONNECT", broker.Frames().back().command);
  EXPECT_EQ(1, events.load());

  // The component opens again as usual.
  component.SetActive(true);
  EXPECT_TRUE(component.GetActive());
  component.SetActive(false);
}

// The instantiation runs the close-in-event test once per dispatch mode and names each run after
// its mode.
INSTANTIATE_TEST_SUITE_P(Dispatch, TLumbraExpressCloseInEventTest, ::testing::Values(true, false),
                         [](const auto& param) { return param.param ? "InThread" : "OnMainThread"; });

// ---- administration component -------------------------------------------------------

class TLumbraExpressAdminFakeTest : public ::testing::Test {
 protected:
  // No destination is set here. The admin component always subscribes to /queue/LumbraExpressAdmin
  // and sends to /topic/ActiveMQ.Agent.
  void SetUp() override {
    admin.SetHost("127.0.0.1");
    admin.SetPort(broker.Port());
    admin.SetUsername("joe");
    admin.SetPassword("secret");
  }
  // Answers the `n`-th SEND (counting from 1) with `text`, after it has arrived; with
  // `correlationFrom` set, the reply carries the correlation id of that SEND instead.
  std::thread Reply(std::size_t n, std::string text, std::size_t correlationFrom = 0,
                    std::chrono::milliseconds delay = std::chrono::milliseconds(0)) {
    // The thread captures "this", so every caller must join it before the fixture is destroyed. If
    // the SEND does not arrive within ten seconds, the thread returns without replying.
    return std::thread([this, n, text, correlationFrom, delay] {
      const std::size_t setupFrames = 2;  // CONNECT, SUBSCRIBE
      if (!broker.WaitForFrames(setupFrames + n, std::chrono::seconds(10))) return;
      std::this_thread::sleep_for(delay);
      FakeStompBroker::Headers headers;
      if (correlationFrom != kNoCorrelation) {
        const auto frames = broker.Frames();
        // The index counts past the two setup frames. For example, Reply(2, text, 1) waits for
        // four frames and then copies the correlation id from frames[2], which is the first SEND.
        const auto& request = frames.at(setupFrames + (correlationFrom ? correlationFrom : n) - 1);
        headers.emplace_back("correlation-id", request.Header("correlation-id"));
      }
      broker.SendRaw(FakeStompBroker::Message("/queue/LumbraExpressAdmin", text, false, headers));
    });
  }

  // This is the largest size_t value, so it can never match a real SEND number. It tells Reply to
  // send no correlation-id header at all.
  static constexpr std::size_t kNoCorrelation = static_cast<std::size_t>(-1);
  FakeStompBroker broker;
  TLumbraExpressAdmin admin;
};

TEST_F(TLumbraExpressAdminFakeTest, CommandGoesToTheAgentTopicWithReplyQueue) {
  admin.SetActive(true);
  // The responder is started after activation. It only counts SENDs after the two setup frames,
  // which are already in place.
  auto responder = Reply(1, "ActiveMQ 5.17.0");
  EXPECT_EQ("ActiveMQ 5.17.0", admin.SendAdminCommand("list --version"));
  responder.join();
  const auto frames = broker.Frames();
  // The sequence is exactly CONNECT, SUBSCRIBE and one SEND, with nothing sent while waiting for
  // the reply.
  ASSERT_EQ(3u, frames.size());
  EXPECT_EQ("SUBSCRIBE\ndestination:/queue/LumbraExpressAdmin\nack:auto\nid:" +
                frames.at(1).Header("id") + "\n\n\0"s,
            frames.at(1).raw);
  const std::string correlation = frames.at(2).Header("correlation-id");
  // The correlation id has 38 characters, the same length as the braced GUIDs checked for consumer
  // IDs.
  EXPECT_EQ(38u, correlation.size());
  EXPECT_EQ("SEND\ndestination:/topic/ActiveMQ.Agent\ncorrelation-id:" + correlation +
                "\nreply-to:/queue/LumbraExpressAdmin\n\nlist --version\0"s,
            frames.at(2).raw);
  admin.SetActive(false);
  EXPECT_EQ("DISCONNECT", broker.Frames().back().command);
}

// With no responder, SendAdminCommand gives up after about two seconds. It raises
// EAdminCmdTimedOutException, whose text quotes the command.
TEST_F(TLumbraExpressAdminFakeTest, NoAnswerTimesOutAfterAboutTwoSeconds) {
  admin.SetActive(true);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(
      "The admin command request timed out.\r\nCommand: \"list --version\"",
      MessageOf<EAdminCmdTimedOutException>([&] { admin.SendAdminCommand("list --version"); }));
  const auto waited = std::chrono::steady_clock::now() - started;
  // The bounds allow scheduling slack on both sides of the two-second wait.
  EXPECT_GE(waited, std::chrono::milliseconds(1800));
  EXPECT_LT(waited, std::chrono::milliseconds(4000));
}

// The answer to a command that timed out must not be taken for the next command's answer.
TEST_F(TLumbraExpressAdminFakeTest, StaleLateReplyIsNotTakenForTheNextCommand) {
  admin.SetActive(true);
  // The first command times out without a reply, which takes about two seconds.
  EXPECT_THROW(admin.SendAdminCommand("first"), EAdminCmdTimedOutException);
  // Both threads wait for the second SEND. The stale thread replies at once with the first
  // command's correlation id. The fresh thread waits 200 ms and then uses the second command's id,
  // so the stale reply arrives first and must be skipped.
  auto stale = Reply(2, "answer to first", 1);
  auto fresh = Reply(2, "answer to second", 2, std::chrono::milliseconds(200));
  EXPECT_EQ("answer to second", admin.SendAdminCommand("second"));
  stale.join();
  fresh.join();
}

// A reply without a correlation-id is accepted as the answer. A bytes reply is returned as its raw
// bytes.
TEST_F(TLumbraExpressAdminFakeTest, ReplyWithoutCorrelationIdAndBytesReplyAreTaken) {
  admin.SetActive(true);
  auto plain = Reply(1, "plain", kNoCorrelation);
  EXPECT_EQ("plain", admin.SendAdminCommand("one"));
  plain.join();
  auto bytes = std::thread([this] {
    // Four frames means CONNECT, SUBSCRIBE and two SENDs. frames.at(3) is therefore the second
    // command, whose id the reply must carry.
    if (!broker.WaitForFrames(4)) return;
    broker.SendRaw(FakeStompBroker::Message(
        "/queue/LumbraExpressAdmin", "gr\xC3\xBC\xC3\x9F", true,
        {{"correlation-id", broker.Frames().at(3).Header("correlation-id")}}));
  });
  EXPECT_EQ("gr\xC3\xBC\xC3\x9F", admin.SendAdminCommand("two"));
  bytes.join();
}

// ActiveMQ sends text replies without content-length; 5,000 queue names pass the 16 KiB line
// limit of a header block. They are read whole, up to a bound that is named when passed.
TEST_F(TLumbraExpressAdminFakeTest, LargeReplyWithoutContentLengthIsReadWholeUpToTheBound) {
  admin.SetActive(true);
  std::string names;
  // Each entry is followed by a blank line, as in the agent's list output. 5000 entries push the
  // body past one header block.
  for (int i = 0; i < 5000; ++i) names += "Name = queue." + std::to_string(i) + "\n\n";
  ASSERT_GT(names.size(), 16384u);
  auto large = Reply(1, names);
  EXPECT_EQ(names, admin.SendAdminCommand("query -QQueue=* --view Name"));
  large.join();

  // One byte over the limit must raise an error. The expected text names 16777216 bytes, which is
  // the value kMaxTextBodyLength must hold for this to pass.
  auto tooLarge = Reply(2, std::string(transport::TQXCommAdapterIndy::kMaxTextBodyLength + 1, 'x'));
  EXPECT_EQ("A message without content-length passed the limit of 16777216 bytes.",
            MessageOf<platform::Exception>([&] { admin.SendAdminCommand("two"); }));
  tooLarge.join();
}

// Commands need an open connection, and connection settings are locked while it is open. After
// closing, commands are refused again.
TEST_F(TLumbraExpressAdminFakeTest, ClosedComponentRefusesCommandsAndSettingsWhileOpen) {
  EXPECT_EQ("Connection is closed",
            MessageOf<platform::Exception>([&] { admin.SendAdminCommand("list --version"); }));
  admin.SetActive(true);
  EXPECT_EQ("Connection is open", MessageOf<platform::Exception>([&] { admin.SetPassword("x"); }));
  EXPECT_EQ("Connection is open", MessageOf<platform::Exception>([&] { admin.SetPort(1); }));
  admin.SetActive(false);
  EXPECT_EQ("Connection is closed",
            MessageOf<platform::Exception>([&] { admin.SendAdminCommand("list --version"); }));
}

TEST_F(TLumbraExpressAdminFakeTest, OpeningFailuresLeaveNothingOpen) {
  // No CONNECTED answer: the STOMP client stays unconnected and SUBSCRIBE is refused.
  broker.On("CONNECT", {});
  // With no CONNECTED answer, the failure surfaces at SUBSCRIBE. The half-open connection is still
  // closed.
  EXPECT_EQ("Not connected! Command: SUBSCRIBE",
            MessageOf<platform::Exception>([&] { admin.SetActive(true); }));
  EXPECT_FALSE(admin.GetActive());
  EXPECT_TRUE(broker.WaitForPeerClose());
  EXPECT_NO_THROW(admin.SetActive(false));

  // Changing the port is allowed now because the failed opening left the component inactive.
  admin.SetPort(1);  // nothing listens there
  EXPECT_THROW(admin.SetActive(true), platform::Exception);
  EXPECT_FALSE(admin.GetActive());
  // The adapter is looked up by class name when the component opens. An unknown name fails there,
  // not in the setter.
  admin.SetCommunicationAdapter("NoSuchAdapter");
  EXPECT_EQ("Adapter class NoSuchAdapter not found",
            MessageOf<platform::Exception>([&] { admin.SetActive(true); }));
}

}  // namespace
}  // namespace velquon::messaging
