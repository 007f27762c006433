// The window's message actions against the local ActiveMQ with its command agent
// (VELQUON_TEST_BROKER_*): send with headers and properties, refusals that send nothing,
// create, purge and delete through the agent, and export -> import round trips that keep
// bodies byte for byte: into ActiveMQ and the fake xmlBlaster server, and from ActiveMQ through
// the fake SQS service to xmlBlaster.

#include <algorithm>
#include <array>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDialog>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QTreeWidget>

#include "WindowTestSupport.h"
#include "adapters/LumbraAMQAdapter.h"
#include "adapters/LumbraXBAdapter.h"
#include "app/MainFrm.h"
#include "app/MessageView.h"
#include "app/SendMsgFrm.h"
#include "fakes/sqs/FakeSqsJsonServer.h"
#include "fakes/xmlblaster/FakeXmlBlasterServer.h"
#include "support/Broker.h"

namespace velquon::app {
namespace {

using fakes::FakeMessage;
using fakes::FakeXmlBlasterServer;
using testsupport::ProduceToFreshQueue;
using testsupport::TestBroker;
using testsupport::UniqueName;

// xmlBlaster's received units go to the main thread as in the window.
const auto* const kQtEnvironment = ::testing::AddGlobalTestEnvironment(
    new testing::TQtEnvironment("app_amq_send_window_tests", /*mainThreadEvents=*/true));

// Each test starts with fresh broker settings, a fake xmlBlaster answering the topic query with
// "news", and a fake SQS server with a queue "relay". Open registers the connections in the order
// ActiveMQ, xmlBlaster, SQS, so indices 0, 1 and 2 in Connect and ConnNode refer to them.
class AmqSendWindowTest : public testing::TWindowTest {
 protected:
  void SetUp() override {
    TWindowTest::SetUp();
    m_broker = TestBroker();
    m_xb.SetGetContent("__cmd:?getTopics", "news");
    m_sqs.Start();
    m_sqs.AddQueue("relay");
    // Points the SQS adapter at the fake's certificate authority file; it has to be set before
    // Open connects.
    setenv("VELQUON_SQS_CA_FILE", m_sqs.CaFile().c_str(), 1);
  }

  void TearDown() override {
    // The base teardown runs first, then the checking adapter disconnects and the fake SQS stops.
    // The variable is then removed so that no later test inherits it.
    TWindowTest::TearDown();
    if (m_check) m_check->Disconnect();
    m_sqs.Stop();
    unsetenv("VELQUON_SQS_CA_FILE");
  }

  // The ActiveMQ registration first, then the fakes: xmlBlaster, and "Amazon SQS".
  void Open() {
    config::TConfig config;
    // Each entry is type, URL, user name and password.
    for (const std::array<std::string, 4>& c :
         {std::array<std::string, 4>{"AMQ", m_broker.host, m_broker.user, m_broker.password},
          {"XB", "127.0.0.1", "joe", "secret"},
          {"SQSJSON", m_sqs.Endpoint(), m_sqs.Settings().AccessKeyId,
           m_sqs.Settings().SecretKey}}) {
      auto conn = adapters::NewConnection();
      conn->SetConnectionType(c[0]);
      conn->SetUrl(c[1]);
      conn->SetUsername(c[2]);
      conn->SetPassword(c[3]);
      if (c[0] == "SQSJSON") conn->SetRegion(m_sqs.Settings().Region);
      config.GetConnections().push_back(conn);
    }
    // The configuration file is written before TMainForm is constructed, so the form starts with
    // these three registrations.
    pugi::xml_document doc;
    config::SaveConfig(config, doc);
    config::WriteConfigFile(doc, config::ConfigFileName());
    m_form = std::make_unique<TMainForm>();
    // The ports are copied into locals so the adapter maker captures plain values.
    const int amqPort = m_broker.port;
    const int xbPort = m_xb.Port();
    // ActiveMQ gets the real adapter on the test broker's STOMP port, and the xmlBlaster adapter
    // is sent to the fake's port. Anything else is built as usual, SQS reaching the fake through
    // the endpoint in its URL.
    Probe().SetAdapterMaker(
        [=](const std::string& type,
            const adapters::TAdapterServices& s) -> std::shared_ptr<adapters::TAdapterSupport> {
          if (type == adapters::kConnTypeAMQ)
            return std::make_shared<adapters::TLumbraAMQAdapter>(amqPort);
          auto adapter = adapters::MakeAdapter(type, s);
          if (auto xb = std::dynamic_pointer_cast<adapters::TLumbraXBAdapter>(adapter))
            xb->SetPort(xbPort);
          return adapter;
        });
    ShowForm();
    // The agent for sure: on a loaded machine the automatic probe may give up on it.
    const auto amq = std::dynamic_pointer_cast<adapters::TLumbraAMQAdapter>(
        Probe().Config()->GetConnections().at(0)->GetAdapter());
    ASSERT_NE(nullptr, amq);
    amq->SetManagementMode(adapters::TAmqManagementMode::CommandAgent);
    Connect(0);
    // m_boxes collects the message boxes the window showed; when the check fails, the first box's
    // text is printed.
    ASSERT_TRUE(m_boxes.empty()) << m_boxes.front().Text.toStdString();
  }

  // An adapter of its own that reads what the window did.
  adapters::TLumbraAMQAdapter& Check() {
    if (!m_check) {
      m_check = std::make_unique<adapters::TLumbraAMQAdapter>(m_broker.port);
      m_check->SetUrl(m_broker.host);
      m_check->SetUsername(m_broker.user);
      m_check->SetPassword(m_broker.password);
      m_check->SetManagementMode(adapters::TAmqManagementMode::CommandAgent);
      m_check->Connect();
    }
    return *m_check;
  }
  adapters::TBrokerMessageList Browse(const std::string& queue) {
    // Reads up to 1000 messages, far more than any test puts in a queue.
    return Check().BrowseMessages(queue, 1000, {}).Messages;
  }

  // Selects as a click does, without aiming the mouse into a tree of many queues.
  void Select(QTreeWidgetItem* node) {
    ASSERT_NE(nullptr, node);
    Probe().TrvMain->setCurrentItem(node);
    ASSERT_EQ(node, Probe().TrvMain->currentItem());
  }
  QTreeWidgetItem* QueueNode(const std::string& name) {
    return Descend(ConnNode(0), {"Queues", QString::fromStdString(name)});
  }
  std::string Status() { return Probe().StatusBar1->text().toStdString(); }

  testsupport::TBrokerSettings m_broker;
  FakeXmlBlasterServer m_xb;
  test::FakeSqsJsonServer m_sqs;
  std::unique_ptr<adapters::TLumbraAMQAdapter> m_check;
};

TEST_F(AmqSendWindowTest, SendCarriesHeadersPropertiesAndBody) {
  const std::string queue = ProduceToFreshQueue("velquon.test.send.");
  Open();
  Select(QueueNode(queue));
  m_form->ApplicationEvents1Idle();
  // The send dialog asks for two copies with a multi-line UTF-8 body, every optional header, a
  // time to live and two properties.
  Expect([](QDialog& dialog) {
    auto& send = dynamic_cast<TSendMsgForm&>(dialog);
    send.EditNumber->setValue(2);
    send.MemoBody->setPlainText(QString::fromUtf8("h\u00e9llo\n\u2713"));
    send.CheckPersistent->setChecked(true);
    send.EditPriority->setValue(7);
    send.EditCorrelationId->setText("corr-1");
    send.EditReplyTo->setText("answers");
    send.EditType->setText("order");
    send.EditTimeToLive->setValue(3600);
    send.MemoProperties->setPlainText("region=eu\ncount=3");
    return QDialog::Accepted;
  });
  Trigger(Probe().ActionSendToQueue);
  ASSERT_TRUE(m_boxes.empty()) << m_boxes.front().Text.toStdString();
  EXPECT_EQ("2 messages sent to " + queue, Status());

  // The one the queue was made with, and ours (a higher priority may come first).
  adapters::TBrokerMessageList messages = Browse(queue);
  // The queue's first message plus the two sent; the first is removed by its body "hello" whatever
  // the priority order.
  ASSERT_EQ(3u, messages.size());
  std::erase_if(messages, [](const auto& m) { return m.Body == "hello"; });
  ASSERT_EQ(2u, messages.size());
  for (const adapters::TBrokerMessage& m : messages) {
    // The line break typed into the body arrives as CR LF.
    EXPECT_EQ("h\u00e9llo\r\n\u2713", m.Body);
    EXPECT_EQ("true", m.Header("persistent"));
    EXPECT_EQ("7", m.Header("priority"));
    EXPECT_EQ("corr-1", m.Header("correlation-id"));
    // The reply-to name "answers" is sent as the queue destination "/queue/answers".
    EXPECT_EQ("/queue/answers", m.Header("reply-to"));
    EXPECT_EQ("order", m.Header("type"));
    // A time to live of 3600 must produce a real expiry, neither missing nor zero.
    EXPECT_NE("", m.Header("expires"));
    EXPECT_NE("0", m.Header("expires"));
    EXPECT_EQ("eu", m.Property("region"));
    EXPECT_EQ("3", m.Property("count"));
  }
}

TEST_F(AmqSendWindowTest, ARefusedHeaderSendsNothing) {
  const std::string queue = ProduceToFreshQueue("velquon.test.refused.");
  Open();
  Select(QueueNode(queue));
  // Five copies are asked for, but the type holds a line break, so the whole send is refused.
  Expect([](QDialog& dialog) {
    auto& send = dynamic_cast<TSendMsgForm&>(dialog);
    send.EditNumber->setValue(5);
    send.MemoProperties->setPlainText("good=1\nbad=x");
    send.EditType->setText("two\nlines");
    return QDialog::Accepted;
  });
  // The handlers are consumed in order: the refusal box is answered with Ok, then the send dialog
  // shown again is cancelled.
  ExpectBox(QMessageBox::Ok);
  Expect([](QDialog&) { return QDialog::Rejected; });
  Trigger(Probe().ActionSendToQueue);
  ASSERT_EQ(1u, m_boxes.size());
  EXPECT_TRUE(m_boxes[0].Text.contains("\"type\" holds a line break"))
      << m_boxes[0].Text.toStdString();
  // Only the queue's first message is there, so not one of the five copies went out.
  EXPECT_EQ(1u, Browse(queue).size());
}

TEST_F(AmqSendWindowTest, CreatePurgeAndDeleteThroughTheAgent) {
  const std::string queue = UniqueName("velquon.test.create.");
  Open();
  Expect([&](QDialog& dialog) {
    dynamic_cast<QInputDialog&>(dialog).setTextValue(QString::fromStdString(queue));
    return QDialog::Accepted;
  });
  Trigger(Probe().ActionCreateQueue);
  EXPECT_EQ("Queue \"" + queue + "\" created", Status());
  // The new node shows that the tree was read again after the create.
  ASSERT_NE(nullptr, QueueNode(queue));  // the tree was read again

  Select(QueueNode(queue));
  Expect([](QDialog& dialog) {
    dynamic_cast<TSendMsgForm&>(dialog).EditNumber->setValue(3);
    return QDialog::Accepted;
  });
  Trigger(Probe().ActionSendToQueue);
  EXPECT_EQ(3u, Browse(queue).size());
  // The queue's count beside its node follows the send.
  EXPECT_EQ(QString("3"), QueueNode(queue)->text(1));

  // The first box is the purge confirmation, and the delete confirmation becomes the second,
  // checked at index 1.
  ExpectBox(QMessageBox::Ok);
  Trigger(Probe().ActionPurgeQueue);
  EXPECT_EQ("Queue \"" + queue + "\" purged", Status());
  EXPECT_EQ(0u, Browse(queue).size());
  EXPECT_EQ(QString("0"), QueueNode(queue)->text(1));

  ExpectBox(QMessageBox::Ok);
  Trigger(Probe().ActionDeleteQueue);
  ASSERT_EQ(2u, m_boxes.size());
  EXPECT_EQ(QString::fromStdString("This will delete Queue \"" + queue + "\""), m_boxes[1].Text);
  EXPECT_EQ("Queue \"" + queue + "\" deleted", Status());
  EXPECT_EQ(nullptr, QueueNode(queue));
  // Refresh makes the checking adapter read the broker's queue list itself instead of trusting the
  // window's tree.
  Check().Refresh();
  for (const auto& q : Check().GetQueues()) EXPECT_NE(queue, q->GetName());
}

TEST_F(AmqSendWindowTest, ExportThenImportKeepsEveryBodyByteForByte) {
  const std::string source = ProduceToFreshQueue("velquon.test.export.");
  const std::string target = ProduceToFreshQueue("velquon.test.import.");
  adapters::TBrokerMessage binary;
  // The explicit length of 13 is needed because the body starts with a NUL, which would end a
  // C-string constructor at once.
  binary.Body = std::string("\x00\x01\xff\xfe binary \x80", 13);
  adapters::TBrokerMessage text;
  text.Body = "{\"price\": \"12 \u20ac\"}";
  text.Properties = {{"origin", "test"}};
  ASSERT_EQ(2u, Check().SendMessages(source, {binary, text}, {}, {}));
  const adapters::TBrokerMessageList original = Browse(source);
  // The source's first message plus the binary and text ones.
  ASSERT_EQ(3u, original.size());

  Open();
  Select(QueueNode(source));
  Trigger(Probe().ActionBrowseQueue);
  ASSERT_EQ(3u, Probe().QueueMessages->Count());
  const std::string file = (m_home.Root / "round.jsonl").string();
  Probe().ExportFile(QString::fromStdString(file));
  EXPECT_EQ("3 messages exported to round.jsonl", Status());

  // Into another ActiveMQ queue.
  Select(QueueNode(target));
  Probe().ImportFile(QString::fromStdString(file));
  EXPECT_EQ("3 messages sent to " + target + " from round.jsonl", Status());
  const adapters::TBrokerMessageList copied = Browse(target);
  // The target already held one message, so the three imported ones are at indices 1 to 3, in the
  // order exported. copied[3] is the text message, whose property came through the file.
  ASSERT_EQ(4u, copied.size());
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(original[i].Body, copied[i + 1].Body) << i;
  EXPECT_EQ("test", copied[3].Property("origin"));

  // Into an xmlBlaster topic.
  Connect(1);
  // Connection 1 is the fake xmlBlaster, and "news" is the topic its configured answer lists.
  Select(Descend(ConnNode(1), {"Topics", "news"}));
  Probe().ImportFile(QString::fromStdString(file));
  EXPECT_EQ("3 messages sent to news from round.jsonl", Status());
  const std::vector<FakeMessage> publishes = m_xb.Messages("publish");
  ASSERT_EQ(3u, publishes.size());
  // Each publish carries the body as the content of its first unit.
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(original[i].Body, publishes[i].units.at(0).content);
}

// The source holds its first message and a text one with CR LF. They are exported from ActiveMQ
// and imported into the SQS queue, then browsed and exported again, then imported into the
// xmlBlaster topic.
TEST_F(AmqSendWindowTest, TextMessagesTravelFromActiveMqThroughSqsToXmlBlaster) {
  const std::string source = ProduceToFreshQueue("velquon.test.relay.");
  adapters::TBrokerMessage text;
  text.Body = "{\"price\": \"12 \u20ac\"}\r\nsecond line";
  text.Properties = {{"origin", "test"}};
  ASSERT_EQ(1u, Check().SendMessages(source, {text}, {}, {}));
  const adapters::TBrokerMessageList original = Browse(source);
  ASSERT_EQ(2u, original.size());
  Open();
  const std::string first = (m_home.Root / "from-amq.jsonl").string();
  const std::string second = (m_home.Root / "from-sqs.jsonl").string();

  Select(QueueNode(source));
  Trigger(Probe().ActionBrowseQueue);
  Probe().ExportFile(QString::fromStdString(first));

  Connect(2);
  ASSERT_TRUE(m_boxes.empty()) << m_boxes.front().Text.toStdString();
  // SQS queue nodes are named by their queue URL.
  Select(Descend(ConnNode(2), {"Queues", QString::fromStdString(m_sqs.QueueUrl("relay"))}));
  Probe().ImportFile(QString::fromStdString(first));
  // Both messages reached the fake SQS queue before it is browsed.
  ASSERT_EQ(2u, m_sqs.Messages("relay").size());
  Trigger(Probe().ActionBrowseQueue);
  ASSERT_EQ(2u, Probe().QueueMessages->Count());
  Probe().ExportFile(QString::fromStdString(second));

  Connect(1);
  Select(Descend(ConnNode(1), {"Topics", "news"}));
  Probe().ImportFile(QString::fromStdString(second));
  const std::vector<FakeMessage> publishes = m_xb.Messages("publish");
  ASSERT_EQ(2u, publishes.size());
  std::vector<std::string> sent, arrived;
  for (const auto& m : original) sent.push_back(m.Body);
  for (const auto& p : publishes) arrived.push_back(p.units.at(0).content);
  // SQS does not promise an order.
  std::sort(sent.begin(), sent.end());
  std::sort(arrived.begin(), arrived.end());
  EXPECT_EQ(sent, arrived);
}

}  // namespace
}  // namespace velquon::app
