/*
 * Integration tests that run the messaging classes against a real ActiveMQ reached through
 * TestBroker. They cover the admin component's command round trips, delivery of the component's
 * text messages on the main thread, transacted sends, redelivery of unacknowledged messages, and
 * JSON object messages. Most tests use a queue name from UniqueName, so leftovers from earlier
 * runs cannot be received. Connect builds and starts a TQXJMSConnection, and Configure copies the
 * same host, port and credentials into a component. Each test closes what it opened, because the
 * broker outlives the test process.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "MessagingTestSupport.h"
#include "messaging/QXJMSClient.h"
#include "messaging/QXJMSConnection.h"
#include "messaging/QXMessageTransformerJSON.h"
#include "messaging/qxLumbraExpress.h"
#include "messaging/qxLumbraExpressAdmin.h"
#include "platform/DateTime.h"
#include "platform/Guid.h"
#include "platform/MainThread.h"
#include "platform/Unicode.h"
#include "support/Broker.h"

// Against the local ActiveMQ with its command agent (VELQUON_TEST_BROKER_*).
namespace velquon::messaging {
namespace {

using testsupport::TestBroker;

// A queue name no earlier run has used.
std::string FreshQueueName(const std::string& purpose) {
  return testsupport::UniqueName("velquon.test." + purpose + ".");
}

// MakeConnection only builds the connection; Start opens it. The caller must Close it.
std::shared_ptr<TQXJMSConnection> Connect() {
  const auto broker = TestBroker();
  auto connection =
      TQXJMSConnection::MakeConnection(broker.user, broker.password, broker.host, broker.port);
  connection->Start();
  return connection;
}

void Configure(TLumbraConnectionSettings& component) {
  const auto broker = TestBroker();
  component.SetHost(broker.host);
  component.SetPort(broker.port);
  component.SetUsername(broker.user);
  component.SetPassword(broker.password);
}

std::u16string TextOf(const TMessageRef& message) {
  // Any message that is not a text message yields a placeholder, so an EXPECT_EQ on the text fails
  // with a readable value instead of a null dereference.
  const auto text = Supports<ITextMessage>(message);
  return text ? text->GetText() : u"<no text message>";
}

TEST(BrokerAdminTest, ListVersionNamesTheBroker) {
  TLumbraExpressAdmin admin;
  Configure(admin);
  admin.SetActive(true);
  const std::string reply = admin.SendAdminCommand("list --version");
  // rfind with position 0 returns 0 only when the reply starts with the prefix, and npos
  // otherwise.
  EXPECT_EQ(0u, reply.rfind("ActiveMQ 5.17", 0)) << reply;
  admin.SetActive(false);
}

TEST(BrokerAdminTest, QueryListsAQueueAProducerHasJustUsed) {
  const std::string queue = testsupport::ProduceToFreshQueue("velquon.test.query.", u"x");

  TLumbraExpressAdmin admin;
  Configure(admin);
  admin.SetActive(true);
  std::string reply;
  // The query is repeated up to ten times until the queue name shows up, since a freshly used
  // queue may not be listed at once.
  for (int attempt = 0; attempt < 10 && reply.find(queue) == std::string::npos; ++attempt) {
    reply = admin.SendAdminCommand("query -QQueue=* --view Name");
  }
  EXPECT_NE(std::string::npos, reply.find(queue)) << reply;
  admin.SetActive(false);
}

// A late answer to an earlier command (here: a message with another correlation id waiting
// on the reply queue) must not be taken for the next command's answer.
TEST(BrokerAdminTest, StaleReplyIsNotTakenForTheNextCommand) {
  TLumbraExpressAdmin admin;
  Configure(admin);
  admin.SetActive(true);
  const auto connection = Connect();
  const auto session = connection->CreateSession(false, amAutoAcknowledge);
  const auto stale = session->CreateTextMessage(u"stale answer");
  // A fresh GUID as correlation id cannot match the id of any command the admin sends.
  stale->SetJMSCorrelationID(platform::NewGuidString());
  // The stale message is already waiting on the admin's reply queue when the command is sent, so
  // it is the first thing the admin can read there.
  session->CreateProducer(session->CreateQueue(TLumbraExpressAdmin::kReplyQueueName))->Send(stale);
  connection->Close();

  const std::string reply = admin.SendAdminCommand("list --version");
  EXPECT_EQ(0u, reply.rfind("ActiveMQ 5.17", 0)) << reply;
  admin.SetActive(false);
}

TEST(BrokerMessagingTest, ComponentDeliversItsOwnTextMessagesOnTheMainThread) {
  // As in the window: the receive thread hands frames to the main thread and waits.
  platform::SetConsoleApplication(false);
  const auto mainThread = std::this_thread::get_id();
  std::vector<std::u16string> received;
  bool allOnMainThread = true;
  {
    TLumbraExpress component;
    Configure(component);
    component.OptionsDestination().SetDestinationName(FreshQueueName("events"));
    component.OptionsSession().SetAcknowledgementMode(amAutoAcknowledge);
    component.SetOnTextMessage([&](TLumbraExpress&, const std::shared_ptr<ITextMessage>& message) {
      allOnMainThread = allOnMainThread && std::this_thread::get_id() == mainThread;
      received.push_back(message->GetText());
    });
    component.SetActive(true);
    // The non-ASCII text checks the UTF-16 round trip through the broker as well as the order of
    // delivery.
    const std::vector<std::u16string> sent = {u"one", u"two", u"dr\u00EAi"};
    for (const auto& text : sent) {
      component.Producer()->Send(component.Session()->CreateTextMessage(text));
    }
    // Waits up to ten seconds, pumping events every 5 ms, until all three texts have arrived.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (received.size() < sent.size() && std::chrono::steady_clock::now() < until) {
      platform::ProcessPendingEvents();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    component.SetActive(false);
    EXPECT_EQ(sent, received);
  }
  platform::SetConsoleApplication(true);
  EXPECT_TRUE(allOnMainThread);
}

TEST(BrokerMessagingTest, RolledBackSendIsNeverDeliveredAndCommittedSendIs) {
  const std::string queue = FreshQueueName("tx");
  const auto sender = Connect();
  const auto transacted = sender->CreateSession(true, amTransactional);
  const auto producer = transacted->CreateProducer(transacted->CreateQueue(queue));
  producer->Send(transacted->CreateTextMessage(u"rolled back"));
  // Rollback discards the first send; only the send followed by Commit reaches the queue.
  transacted->Rollback();
  producer->Send(transacted->CreateTextMessage(u"committed"));
  transacted->Commit();

  const auto receiver = Connect();
  const auto session = receiver->CreateSession(false, amAutoAcknowledge);
  const auto consumer = session->CreateConsumer(session->CreateQueue(queue));
  EXPECT_EQ(u"committed", TextOf(consumer->Receive(3000)));
  // A second receive times out after 1000 ms and returns null, proving the rolled-back text never
  // arrived.
  EXPECT_EQ(nullptr, consumer->Receive(1000));
  receiver->Close();
  sender->Close();
}

TEST(BrokerMessagingTest, UnacknowledgedMessageComesAgainAfterReconnect) {
  const std::string queue = FreshQueueName("ack");
  {
    const auto connection = Connect();
    const auto session = connection->CreateSession(false, amClientAcknowledge);
    session->CreateProducer(session->CreateQueue(queue))->Send(session->CreateTextMessage(u"once"));
    const auto consumer = session->CreateConsumer(session->CreateQueue(queue));
    EXPECT_EQ(u"once", TextOf(consumer->Receive(3000)));
    // Closing the connection without acknowledging in client-acknowledge mode returns the message
    // to the queue for the next consumer.
    connection->Close();  // without acknowledging
  }
  const auto connection = Connect();
  const auto session = connection->CreateSession(false, amClientAcknowledge);
  const auto consumer = session->CreateConsumer(session->CreateQueue(queue));
  const auto again = consumer->Receive(3000);
  EXPECT_EQ(u"once", TextOf(again));
  // Acknowledging the redelivered message removes it, so it does not stay on the queue.
  if (again) again->Acknowledge();
  connection->Close();
}

TEST(BrokerMessagingTest, ObjectMessageTravelsAsJsonText) {
  const std::string queue = FreshQueueName("json");
  const auto broker = TestBroker();
  const auto connection =
      TQXJMSConnection::MakeConnection(broker.user, broker.password, broker.host, broker.port);
  // The JSON transformer is set before Start so that both the send and the receive use it.
  connection->SetMessageTransformer(std::make_shared<TQXMessageTransformerJSON>());
  connection->Start();
  const auto session = connection->CreateSession(false, amAutoAcknowledge);
  const auto consumer = session->CreateConsumer(session->CreateQueue(queue));
  const nlohmann::json sent = {{"a", 1}, {"b", "x"}};
  session->CreateProducer(session->CreateQueue(queue))
      ->Send(session->CreateObjectMessage(std::make_shared<TJSONObject>(sent)));
  const auto received = consumer->Receive(3000);
  // Without a message there is nothing to inspect; the connection is closed quietly and FAIL ends
  // the test.
  if (!received) {
    try {
      connection->Close();
    } catch (const std::exception&) {
    }
    // ActiveMQ drops the connection when it cannot load its JSON frame translator
    // (XStream/Jettison missing from its class path): nothing can come back then.
    FAIL() << "the broker did not deliver the jms-json message (see its log)";
  }
  const auto properties = received->GetProperties();
  // Records each received property in the test report, to show the headers the broker attached.
  for (int i = 0; i < properties->Count(); ++i) {
    RecordProperty(properties->GetName(i), properties->GetString(properties->GetName(i)));
  }
  std::string body;
  if (const auto object = Supports<IObjectMessage>(received)) {
    body = object->GetContent();
    const auto json = std::dynamic_pointer_cast<TJSONObject>(object->GetObject());
    ASSERT_NE(nullptr, json) << body;
    EXPECT_EQ(sent, json->Value);
  } else {
    body = platform::Utf16ToUtf8(TextOf(received));
    ADD_FAILURE() << "not an object message; body " << body;
  }
  // With exceptions off, parse returns a discarded value for text that is not JSON, so this check
  // fails instead of throwing, whichever branch filled body.
  EXPECT_EQ(sent, nlohmann::json::parse(body, nullptr, false));
  connection->Close();
}

}  // namespace
}  // namespace velquon::messaging
