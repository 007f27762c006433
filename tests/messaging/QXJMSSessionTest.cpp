/*
 * Runs the JMS client against a fake STOMP broker that records every frame it receives. The tests
 * check the exact frames that connections, sessions, producers and consumers send, and how
 * received frames become messages. FakeBrokerTest opens one connection per test. Tests locate
 * frames by index, counting CONNECT as frame 0 and each BEGIN of a transacted session.
 * ListenerTest adds a listener whose callbacks run on the receive thread, so it collects texts
 * under a mutex and lets tests wait on a condition variable.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "MessagingTestSupport.h"
#include "messaging/QXJMSClient.h"
#include "messaging/QXJMSConnection.h"
#include "messaging/QXMessageConsumer.h"
#include "messaging/QXMessageProducer.h"
#include "messaging/QXMessageTransformerJSON.h"
#include "platform/DateTime.h"
#include "support/Exceptions.h"

namespace velquon::messaging {
namespace {

using namespace std::string_literals;
using fakes::FakeStompBroker;
using test::Commands;
using test::FramesAfter;
using testsupport::MessageOf;

// A connection to the fake broker; the broker records every frame (CONNECT is frame 0).
class FakeBrokerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Only builds the connection; nothing is sent until Start, whose CONNECT becomes frame 0.
    connection = TQXJMSConnection::MakeConnection("joe", "secret", "127.0.0.1", broker.Port());
  }
  void TearDown() override {
    if (connection && !connection->GetClosed()) {
      try {
        connection->Close();
      } catch (const std::exception&) {
        // Tests that break the connection leave nothing to close.
      }
    }
    connection.reset();
  }
  // Starts first because many session operations throw on an unstarted connection; the transacted
  // flag follows from the mode, and a transacted session adds its own BEGIN frame.
  std::shared_ptr<ISession> StartedSession(TAcknowledgementMode mode = amAutoAcknowledge) {
    connection->Start();
    return connection->CreateSession(mode == amTransactional, mode);
  }
  // Waits for `count` frames after the first `skip` and returns them.
  test::Frames NextFrames(std::size_t skip, std::size_t count) {
    // EXPECT rather than ASSERT, so a timeout records the failure and still returns what arrived;
    // a missing frame then fails the caller's at().
    EXPECT_TRUE(broker.WaitForFrames(skip + count)) << "frames: " << broker.Frames().size();
    return FramesAfter(broker, skip);
  }
  static std::string SubscriptionId(const std::shared_ptr<IMessageConsumer>& consumer) {
    // This id is what SUBSCRIBE and UNSUBSCRIBE carry as id and what incoming MESSAGE frames must
    // name in subscription.
    return std::dynamic_pointer_cast<IConsumerIdentity>(consumer)->GetConsumerID().GetValue();
  }

  FakeStompBroker broker;
  std::shared_ptr<TQXJMSConnection> connection;
};

TEST_F(FakeBrokerTest, StartConnectsWithLoginAndPasscode) {
  connection->Start();
  const auto frames = NextFrames(0, 1);
  // The s suffix keeps the NUL that ends every STOMP frame; a plain literal would stop at \0.
  EXPECT_EQ("CONNECT\nlogin:joe\npasscode:secret\n\n\0"s, frames.at(0).raw);
  EXPECT_TRUE(connection->GetStarted());
}

// One row per message kind: make builds the message and raw is the exact frame its send must
// produce.
struct SendCase {
  const char* name;
  std::function<TMessageRef(ISession&)> make;
  std::string raw;
};

// Bytes frames add content-length, 5 for hello, right after destination; object frames add
// transformation after the properties.
TEST_F(FakeBrokerTest, ProducerSendMapsEachMessageKind) {
  const SendCase cases[] = {
      {"text", [](ISession& s) { return s.CreateTextMessage(u"hello"); },
       "SEND\ndestination:/queue/a\npersistent:true\ncolor:red\n\nhello\0"s},
      {"bytes",
       [](ISession& s) {
         auto m = s.CreateBytesMessage();
         m->SetContent("hello");
         return m;
       },
       "SEND\ndestination:/queue/a\ncontent-length:5\npersistent:true\ncolor:red\n\nhello\0"s},
      {"object",
       [](ISession& s) {
         auto m = s.CreateObjectMessage();
         m->SetContent("{\"a\":1}");
         return m;
       },
       "SEND\ndestination:/queue/a\npersistent:true\ncolor:red\ntransformation:jms-json\n\n"
       "{\"a\":1}\0"s},
  };
  const auto session = StartedSession();
  const auto producer = session->CreateProducer(session->CreateQueue("a"));
  producer->SetDeliveryMode(dmPersistent);
  // Frame 0 is CONNECT, so the first SEND is frame 1 and each case adds exactly one frame.
  std::size_t sent = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto message = c.make(*session);
    message->GetProperties()->SetString("color", "red");
    producer->Send(message);
    EXPECT_EQ(c.raw, NextFrames(sent, 1).at(0).raw);
    ++sent;
  }
}

// Send arguments beat the producer defaults: persistent with priority 7 is written, the
// destination overload keeps defaults that add neither header, and non-persistent with priority 0
// writes only priority:0. A time to live of 0 adds no expires.
TEST_F(FakeBrokerTest, SendArgumentsOverrideProducerDefaults) {
  const auto session = StartedSession();
  const auto queue = session->CreateQueue("a");
  const auto other = session->CreateTopic("b");
  const auto producer = session->CreateProducer(queue);
  const auto message = session->CreateTextMessage(u"x");
  producer->Send(message, dmPersistent, 7, 0);
  producer->Send(other, message);
  producer->Send(message, dmNonPersistent, 0, 0);
  const auto frames = NextFrames(1, 3);
  EXPECT_EQ("SEND\ndestination:/queue/a\npersistent:true\npriority:7\n\nx\0"s, frames.at(0).raw);
  EXPECT_EQ("SEND\ndestination:/topic/b\n\nx\0"s, frames.at(1).raw);
  EXPECT_EQ("SEND\ndestination:/queue/a\npriority:0\n\nx\0"s, frames.at(2).raw);
  // Sending works on a copy: the caller's message is not stamped.
  EXPECT_EQ(0.0, message->GetJMSTimestamp());
  EXPECT_EQ(nullptr, message->GetJMSDestination());
}

TEST_F(FakeBrokerTest, TimeToLiveBecomesAnExpiresHeaderAboutThatFarAhead) {
  const auto session = StartedSession();
  const auto producer = session->CreateProducer(session->CreateQueue("a"));
  // The window allows 2000 ms below for lost sub-second parts and 5000 ms above for a slow run.
  producer->SetTimeToLive(60000);
  const std::int64_t before = DateTimeToEpochMillis(platform::Now());
  producer->Send(session->CreateTextMessage(u"x"));
  const auto expires = std::stoll(NextFrames(1, 1).at(0).Header("expires"));
  EXPECT_GE(expires, before + 60000 - 2000);
  EXPECT_LE(expires, before + 60000 + 5000);
}

TEST_F(FakeBrokerTest, TransactedSessionBracketsItsWorkWithOneId) {
  // BEGIN opens the session; Commit sends COMMIT then BEGIN, Rollback sends ABORT then BEGIN, and
  // all six frames share one 38-character id.
  const auto session = StartedSession(amTransactional);
  const auto producer = session->CreateProducer(session->CreateQueue("a"));
  producer->Send(session->CreateTextMessage(u"x"));
  session->Commit();
  session->Rollback();
  const auto frames = NextFrames(1, 6);
  const std::vector<std::string> expected = {"BEGIN", "SEND", "COMMIT", "BEGIN", "ABORT", "BEGIN"};
  ASSERT_EQ(expected, Commands(frames));
  const std::string id = frames.at(0).Header("transaction");
  EXPECT_EQ(38u, id.size());
  for (const auto& frame : frames) EXPECT_EQ(id, frame.Header("transaction")) << frame.command;
  EXPECT_EQ("BEGIN\ntransaction:" + id + "\n\n\0"s, frames.at(0).raw);

  // CONNECT plus the six frames above fill indexes 0 to 6, so frame 7 is this session's BEGIN,
  // which needs its own id.
  const auto second = connection->CreateSession(true, amTransactional);
  const auto begin = NextFrames(7, 1).at(0);
  EXPECT_EQ("BEGIN", begin.command);
  EXPECT_NE(id, begin.Header("transaction"));
}

TEST_F(FakeBrokerTest, ClosingATransactedSessionRollsBackAndSendsNoUnsubscribe) {
  // Closing sends ABORT and BEGIN but no UNSUBSCRIBE for the open consumer, and closes the
  // session's producer too.
  const auto session = StartedSession(amTransactional);
  const auto consumer = session->CreateConsumer(session->CreateQueue("a"));
  const auto producer = session->CreateProducer(session->CreateQueue("a"));
  session->Close();
  const std::vector<std::string> expected = {"BEGIN", "SUBSCRIBE", "ABORT", "BEGIN"};
  EXPECT_EQ(expected, Commands(NextFrames(1, 4)));
  EXPECT_EQ("The producer is closed",
            MessageOf<IllegalStateException>([&] { producer->GetPriority(); }));
  // Gives a late frame time to arrive; CONNECT plus the four frames makes exactly 5.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(5u, broker.Frames().size());
}

TEST_F(FakeBrokerTest, StoppedSessionIsNotClosed) {
  // Close while the connection is stopped leaves the session usable once it starts again.
  const auto session = StartedSession();
  connection->Stop();
  session->Close();
  connection->Start();
  EXPECT_NO_THROW(session->CreateTextMessage());
}

TEST_F(FakeBrokerTest, GuardedOperationsWaitForTheConnectionToStart) {
  // Before Start, each listed operation throws EIllegalStateException, named as its message,
  // before its arguments matter, so the null destinations never reach a check.
  const auto session = connection->CreateSession(false, amAutoAcknowledge);
  const std::function<void()> guarded[] = {
      [&] { session->CreateTextMessage(); },
      [&] { session->CreateBytesMessage(); },
      [&] { session->CreateObjectMessage(); },
      [&] { session->CreateMessage(); },
      [&] { session->CreateQueue("a"); },
      [&] { session->CreateTopic("a"); },
      [&] { session->CreateProducer(nullptr); },
      [&] { session->CreateConsumer(nullptr); },
      [&] { session->Commit(); },
      [&] { session->Rollback(); },
  };
  for (const auto& operation : guarded) {
    EXPECT_EQ("EIllegalStateException", MessageOf<EIllegalStateException>(operation));
  }
  // Acknowledge has its own refusal, independent of the start guard.
  EXPECT_EQ("Use Connection.Transport.Ack() with MessageID",
            MessageOf<platform::Exception>([&] { session->Acknowledge(); }));
  connection->Start();
  EXPECT_NE(nullptr, session->CreateTextMessage(u"now"));
}

TEST_F(FakeBrokerTest, SubscribeCarriesAckModeSelectorAndNoLocal) {
  struct Case {
    TAcknowledgementMode mode;
    const char* ack;
  };
  const Case cases[] = {
      {amClientAcknowledge, "client"}, {amAutoAcknowledge, "auto"}, {amTransactional, "auto"}};
  connection->Start();
  // Starts past CONNECT; each consumer then adds one SUBSCRIBE.
  std::size_t seen = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ack);
    // Transacted is false here, yet the amTransactional mode alone makes the session send a BEGIN
    // and subscribe with ack:auto.
    const auto session = connection->CreateSession(false, c.mode);
    if (c.mode == amTransactional) ++seen;  // its BEGIN
    const auto consumer = session->CreateConsumer(session->CreateQueue("a"), "color = 'red'", true);
    const auto frame = NextFrames(seen, 1).at(0);
    ++seen;
    // Fixed order: destination, ack, id, selector, then activemq.noLocal for the noLocal flag.
    EXPECT_EQ("SUBSCRIBE\ndestination:/queue/a\nack:"s + c.ack +
                  "\nid:" + SubscriptionId(consumer) +
                  "\nselector:color = 'red'\nactivemq.noLocal:true\n\n\0"s,
              frame.raw);
    EXPECT_EQ("color = 'red'", consumer->GetMessageSelector());
  }
}

TEST_F(FakeBrokerTest, ClosedConsumerUnsubscribesAndRefusesReceive) {
  const auto session = StartedSession();
  const auto consumer = session->CreateConsumer(session->CreateTopic("t"));
  consumer->Close();
  const auto frames = NextFrames(1, 2);
  // Frame 1 is the SUBSCRIBE, frame 2 the UNSUBSCRIBE with the same id.
  EXPECT_EQ("UNSUBSCRIBE\nid:" + SubscriptionId(consumer) + "\n\n\0"s, frames.at(1).raw);
  EXPECT_EQ("The consumer is closed",
            MessageOf<IllegalStateException>([&] { consumer->Receive(100); }));
  EXPECT_EQ("The consumer is closed",
            MessageOf<IllegalStateException>([&] { consumer->SetMessageListener(nullptr); }));
}

// Headers decide the kind: the bytes flag of FakeStompBroker::Message makes a bytes message, any
// transformation value an object message, and bytes wins when both appear. Text is decoded from
// UTF-8 into UTF-16, bytes stay raw, and every header becomes a property.
TEST_F(FakeBrokerTest, SynchronousReceiveTellsKindsByHeaders) {
  struct Case {
    const char* name;
    std::string frame;
    bool text, bytes, object;
  };
  const Case cases[] = {
      {"text", FakeStompBroker::Message("/queue/a", "h\xC3\xBC"), true, false, false},
      {"bytes", FakeStompBroker::Message("/queue/a", "h\xC3\xBC", true), false, true, false},
      {"object",
       FakeStompBroker::Message("/queue/a", "h\xC3\xBC", false, {{"transformation", "x"}}), false,
       false, true},
      {"bytes wins",
       FakeStompBroker::Message("/queue/a", "h\xC3\xBC", true, {{"transformation", "jms-json"}}),
       false, true, false},
  };
  const auto session = StartedSession();
  const auto consumer = session->CreateConsumer(session->CreateQueue("a"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    broker.SendRaw(c.frame);
    const auto message = consumer->Receive(2000);
    ASSERT_NE(nullptr, message);
    EXPECT_EQ(c.text, Supports<ITextMessage>(message) != nullptr);
    EXPECT_EQ(c.bytes, Supports<IBytesMessage>(message) != nullptr);
    EXPECT_EQ(c.object, Supports<IObjectMessage>(message) != nullptr);
    if (const auto text = Supports<ITextMessage>(message)) {
      EXPECT_EQ(u"h\u00FC", text->GetText());
    }
    if (const auto bytes = std::dynamic_pointer_cast<IBytesMessage>(message)) {
      EXPECT_EQ("h\xC3\xBC", bytes->GetContent());
    }
    EXPECT_EQ("/queue/a", message->GetProperties()->GetString("destination"));
  }
}

TEST_F(FakeBrokerTest, ReceiveWithoutDataReturnsEmptyAfterItsWait) {
  const auto session = StartedSession();
  const auto consumer = session->CreateConsumer(session->CreateQueue("a"));
  auto started = std::chrono::steady_clock::now();
  // Receive without a timeout returns soon when nothing is queued; Receive(1000) waits about its
  // full timeout, with loose bounds for slow machines.
  EXPECT_EQ(nullptr, consumer->Receive());
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1500));
  started = std::chrono::steady_clock::now();
  EXPECT_EQ(nullptr, consumer->Receive(1000));
  const auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_GE(waited, std::chrono::milliseconds(800));
  EXPECT_LT(waited, std::chrono::milliseconds(3000));
}

TEST_F(FakeBrokerTest, JsonTransformerTurnsReceivedObjectMessagesIntoJson) {
  // Must happen before Start; afterwards the setter throws.
  connection->SetMessageTransformer(std::make_shared<TQXMessageTransformerJSON>());
  const auto session = StartedSession();
  const auto consumer = session->CreateConsumer(session->CreateQueue("a"));
  broker.SendRaw(
      FakeStompBroker::Message("/queue/a", "{\"a\":1}", false, {{"transformation", "jms-json"}}));
  const auto message = Supports<IObjectMessage>(consumer->Receive(2000));
  ASSERT_NE(nullptr, message);
  // The transformer parses a received jms-json body into a TJSONObject, and on send writes the
  // object back as compact JSON with the transformation header.
  const auto json = std::dynamic_pointer_cast<TJSONObject>(message->GetObject());
  ASSERT_NE(nullptr, json);
  EXPECT_EQ(1, json->Value.at("a").get<int>());

  const auto producer = session->CreateProducer(session->CreateQueue("a"));
  producer->Send(
      session->CreateObjectMessage(std::make_shared<TJSONObject>(nlohmann::json{{"b", 2}})));
  // Frame 1 is the SUBSCRIBE, so this SEND is frame 2.
  EXPECT_EQ("SEND\ndestination:/queue/a\ntransformation:jms-json\n\n{\"b\":2}\0"s,
            NextFrames(2, 1).at(0).raw);
  EXPECT_EQ("Connection started already!",
            MessageOf<platform::Exception>([&] { connection->SetMessageTransformer(nullptr); }));
}

// Every refused call throws before a frame leaves, which the end proves: the only frame after
// CONNECT is the valid SEND.
TEST_F(FakeBrokerTest, BadInputIsRefusedAndNothingIsSent) {
  const auto session = StartedSession();
  const auto queue = session->CreateQueue("a");
  const auto producer = session->CreateProducer(queue);
  const auto orphan = session->CreateProducer(nullptr);
  const auto closed = session->CreateProducer(queue);
  closed->Close();
  const auto reserved = session->CreateTextMessage(u"x");
  reserved->GetProperties()->SetString("activemq.x", "1");
  const auto text = session->CreateTextMessage(u"x");

  EXPECT_EQ("activemq.x is a reserved property name",
            MessageOf<stomp::EQXReservedProperty>([&] { producer->Send(reserved); }));
  // The producer rejects a plain message itself, while the client's SendMessage reaches the
  // mapping and gets its message instead.
  EXPECT_EQ("Unknown Message type",
            MessageOf<platform::Exception>([&] { producer->Send(session->CreateMessage()); }));
  EXPECT_EQ("Unsupported JMS Message Type", MessageOf<platform::Exception>([&] {
              connection->GetClient().SendMessage(session->CreateMessage(), "/queue/a");
            }));
  EXPECT_EQ("JMS_MAX_PRIORITY",
            MessageOf<platform::Exception>([&] { producer->Send(text, dmNonPersistent, 12, 0); }));
  EXPECT_EQ("IllegalStateException(\"default priority must be a value between 0 and 9\")",
            MessageOf<platform::Exception>([&] { producer->SetPriority(10); }));
  EXPECT_EQ("Don't understand null destinations.",
            MessageOf<UnsupportedOperationException>([&] { producer->Send(nullptr, text); }));
  EXPECT_EQ("A destination must be specified.",
            MessageOf<UnsupportedOperationException>([&] { orphan->Send(text); }));
  EXPECT_EQ("The producer is closed",
            MessageOf<IllegalStateException>([&] { closed->Send(text); }));
  // Range is checked before closed state: 12 reports the range, 5 the closed producer.
  EXPECT_EQ("IllegalStateException(\"default priority must be a value between 0 and 9\")",
            MessageOf<platform::Exception>([&] { closed->SetPriority(12); }));
  EXPECT_EQ("The producer is closed",
            MessageOf<IllegalStateException>([&] { closed->SetPriority(5); }));
  EXPECT_EQ("GetDestinationName", MessageOf<platform::Exception>([&] {
              // A destination of no kind has no name, so the consumer is refused and no SUBSCRIBE
              // goes out.
              session->CreateConsumer(std::make_shared<TQXDestination>());
            }));

  const auto injected = session->CreateTextMessage(u"x");
  // A line feed inside a value would end the header line early, so the whole frame is refused.
  injected->GetProperties()->SetString("color", "red\npersistent:true");
  EXPECT_EQ(
      "The value of the STOMP header \"color\" holds a line feed or NUL character; the frame is "
      "not sent.",
      MessageOf<stomp::EQXStompError>([&] { producer->Send(injected); }));

  producer->Send(text);  // the first frame after CONNECT must be this one
  const auto frames = NextFrames(1, 1);
  ASSERT_EQ(1u, frames.size());
  EXPECT_EQ("SEND\ndestination:/queue/a\n\nx\0"s, frames.at(0).raw);
}

TEST_F(FakeBrokerTest, BrokerDroppingTheConnectionMidReceiveGivesEmptyInTime) {
  // The broker answers SUBSCRIBE with a cut-off MESSAGE frame, pauses and drops the connection;
  // both receives must return empty, each within 2000 ms, so 4500 ms bounds the pair.
  broker.On("SUBSCRIBE",
            {FakeStompBroker::Send("MESSAGE\ndestination:/queue/a\nmess"),
             FakeStompBroker::Pause(std::chrono::milliseconds(100)), FakeStompBroker::Close()});
  const auto session = StartedSession();
  const auto consumer = session->CreateConsumer(session->CreateQueue("a"));
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(nullptr, consumer->Receive(2000));
  EXPECT_EQ(nullptr, consumer->Receive(2000));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(4500));
}

TEST_F(FakeBrokerTest, ConnectionLifecycleErrors) {
  // Close before Start throws and leaves the connection unclosed; after a real Close, a second
  // Close is silent while SetClientID and Start are refused.
  EXPECT_EQ("Already disconnected", MessageOf<platform::Exception>([&] { connection->Close(); }));
  EXPECT_FALSE(connection->GetClosed());
  connection->Start();
  connection->SetClientID("me");
  EXPECT_EQ("me", connection->GetClientID());
  connection->Close();
  EXPECT_TRUE(connection->GetClosed());
  EXPECT_NO_THROW(connection->Close());
  EXPECT_EQ("Connection is closed",
            MessageOf<platform::Exception>([&] { connection->SetClientID("x"); }));
  EXPECT_EQ("Connection is closed", MessageOf<platform::Exception>([&] { connection->Start(); }));
}

// Listener delivery runs on the transport's receive thread in this console process.
class ListenerTest : public FakeBrokerTest, public IMessageListener {
 protected:
  // Runs on the receive thread, so the list is guarded by the mutex and waiters are woken after
  // each message.
  void HandleMessage(const TMessageRef& message) override {
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_received.push_back(Supports<ITextMessage>(message)->GetText());
    m_changed.notify_all();
  }
  std::vector<std::u16string> WaitForMessages(std::size_t count) {
    std::unique_lock<std::mutex> lock(m_mutex);
    // Gives up after 5 seconds and returns what arrived, so a missing message fails the comparison
    // instead of hanging.
    m_changed.wait_for(lock, std::chrono::seconds(5), [&] { return m_received.size() >= count; });
    return m_received;
  }
  std::shared_ptr<IMessageListener> Self() {
    // Aliasing constructor with an empty owner: the pointer shares no ownership, so the consumer
    // holding it never deletes the fixture.
    return std::shared_ptr<IMessageListener>(std::shared_ptr<IMessageListener>(), this);
  }

  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<std::u16string> m_received;
};

TEST_F(ListenerTest, ListenerGetsOnlyMessagesOfItsSubscription) {
  const auto session = StartedSession();
  // The listener is given at creation, so delivery starts with the SUBSCRIBE.
  const auto consumer = session->CreateConsumer(session->CreateQueue("a"), "", false, Self());
  const std::string id = SubscriptionId(consumer);
  std::string lower = id;
  // Lowercasing yields an id differing only in case; its message must be skipped, so subscription
  // ids match case-sensitively.
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  broker.SendRaw(FakeStompBroker::Message("/queue/a", "one", false, {{"subscription", id}}));
  broker.SendRaw(FakeStompBroker::Message("/queue/a", "lower", false, {{"subscription", lower}}));
  broker.SendRaw(FakeStompBroker::Message("/queue/a", "three", false, {{"subscription", id}}));
  const std::vector<std::u16string> expected = {u"one", u"three"};
  EXPECT_EQ(expected, WaitForMessages(2));

  // With a listener set in this session, another consumer without one still cannot Receive.
  const auto other = session->CreateConsumer(session->CreateQueue("b"));
  EXPECT_EQ("Cannot synchronously receive a message when a MessageListener is set",
            MessageOf<IllegalStateException>([&] { other->Receive(100); }));
}

TEST_F(ListenerTest, ListenerSetLaterStartsDeliveryAndStopPausesIt) {
  const auto session = StartedSession();
  const auto consumer = session->CreateConsumer(session->CreateQueue("a"));
  const std::string id = SubscriptionId(consumer);
  consumer->SetMessageListener(Self());
  broker.SendRaw(FakeStompBroker::Message("/queue/a", "one", false, {{"subscription", id}}));
  ASSERT_EQ(1u, WaitForMessages(1).size());

  const auto started = std::chrono::steady_clock::now();
  // Stop blocks at least 20 ms; a message arriving while stopped is held and delivered after
  // Start, in order.
  connection->Stop();
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(20));
  broker.SendRaw(FakeStompBroker::Message("/queue/a", "two", false, {{"subscription", id}}));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(1u, WaitForMessages(1).size());
  connection->Start();
  const std::vector<std::u16string> expected = {u"one", u"two"};
  EXPECT_EQ(expected, WaitForMessages(2));
}

}  // namespace
}  // namespace velquon::messaging
