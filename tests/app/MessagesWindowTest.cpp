// The window's message actions: every outcome in the status bar and the connection log, and
// actions a broker kind cannot do disabled with the reason; the real SQS adapter against the
// fake queue service over HTTPS on 127.0.0.1.

#include <cstdlib>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include <QAction>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QTableView>
#include <QTreeWidget>

#include "SqsFakeWindowTest.h"
#include "WindowTestSupport.h"
#include "app/MainFrm.h"
#include "app/MessageView.h"
#include "app/SendMsgFrm.h"
#include "fakes/sqs/FakeSqsJsonServer.h"
#include "fakes/sqs/FakeSqsServer.h"
#include "sqs/QueueService.h"

namespace velquon::app {
namespace {

// The constant exists so that gtest registers the Qt environment during static initialization,
// before any test runs. The name given is this suite's own.
const auto* const kQtEnvironment =
    ::testing::AddGlobalTestEnvironment(new testing::TQtEnvironment("app_messages_window_tests"));

// Each test starts with one registration of the 2008 SQS kind, aimed at the fake. It is already
// connected, and the queue "orders" is selected in the tree.
class MessagesWindowTest : public testing::TSqsFakeWindowTest {
 protected:
  void SetUp() override {
    TSqsFakeWindowTest::SetUp();
    // The queue is added before Connect so that the listing read on connecting puts its node in
    // the tree for the Click below.
    m_fake.AddQueue("orders");
    // The config is written before TMainForm is made, because the window reads its registrations
    // when it is built.
    WriteConfig(
        {{"SQS", m_fake.Endpoint(), m_fake.Settings().AccessKeyId, m_fake.Settings().SecretKey}});
    m_form = std::make_unique<TMainForm>();
    ShowForm();
    Connect();
    // Selecting the queue node makes "orders" the target of every queue action these tests
    // trigger.
    Click(QueueNode("orders"));
  }

  // Sends `count` copies; `failing` answers the error box that follows.
  void Send(int count, bool failing = false) {
    // The answer is queued before Trigger, because the Send dialog opens within Trigger's call.
    // The handler sets the copy count and the body, then accepts.
    Expect([count](QDialog& dialog) {
      auto& send = dynamic_cast<TSendMsgForm&>(dialog);
      send.EditNumber->setValue(count);
      send.MemoBody->setPlainText("body");
      return QDialog::Accepted;
    });
    // A failed send shows an error box after the dialog. With failing set, the Ok that answers
    // that box is queued too.
    if (failing) ExpectBox(QMessageBox::Ok);
    Trigger(Probe().ActionSendToQueue);
  }

  std::string Status() { return Probe().StatusBar1->text().toStdString(); }
  std::string LastLogLine() {
    // The connection log is split into lines so the caller can look only at the line the latest
    // action wrote.
    const QStringList lines = Probe().MemoConnLog->toPlainText().split('\n');
    return lines.isEmpty() ? std::string() : lines.last().toStdString();
  }
};

// The test sends 3 copies and then 1, so both the plural and the singular wording are checked. The
// fake ends with 3 + 1 = 4 messages.
TEST_F(MessagesWindowTest, SendReportsHowManyMessagesReachedWhichQueue) {
  const std::string url = m_fake.QueueUrl("orders");
  for (const auto& [count, text] :
       {std::pair{3, "3 messages sent to " + url}, std::pair{1, "1 message sent to " + url}}) {
    // Failures are tagged with the count of the round they came from.
    SCOPED_TRACE(count);
    Send(count);
    EXPECT_EQ(text, Status());
    // The log check uses find rather than equality, because the log line may hold the status text
    // inside a longer line.
    EXPECT_NE(std::string::npos, LastLogLine().find(text)) << LastLogLine();
  }
  EXPECT_EQ(4u, m_fake.Messages("orders").size());
}

TEST_F(MessagesWindowTest, CancelledSendReportsNothing) {
  const std::string before = Status();
  // A rejected dialog leaves the status text as it was, and no message reaches the fake.
  Expect([](QDialog&) { return QDialog::Rejected; });
  Trigger(Probe().ActionSendToQueue);
  EXPECT_EQ(before, Status());
  EXPECT_TRUE(m_fake.Messages("orders").empty());
}

TEST_F(MessagesWindowTest, DeleteIsReportedAndTheTreeFollows) {
  const std::string url = m_fake.QueueUrl("orders");
  // A second queue means the account still lists one queue after "orders" is gone. With no queue
  // left, the window would count the connection as not connected, as
  // AccountWithoutQueuesCountsAsNotConnected shows.
  m_fake.AddQueue("kept");
  ExpectBox(QMessageBox::Ok);  // delete: yes
  Trigger(Probe().ActionDeleteQueue);
  EXPECT_EQ("Queue \"" + url + "\" deleted", Status());
  const QString log = Probe().MemoConnLog->toPlainText();
  EXPECT_TRUE(log.contains("Queue \"" + QString::fromStdString(url) + "\" deleted"))
      << log.toStdString();
  // The node is gone without a reconnect, which shows that the tree is read again right after the
  // delete.
  EXPECT_EQ(nullptr, QueueNode("orders"));  // read again at once
}

TEST_F(MessagesWindowTest, FailedSendIsReported) {
  const std::string url = m_fake.QueueUrl("orders");
  // The fake fails only the next request, with this error code and text.
  m_fake.FaultNext("InternalError", "The service is down.");
  Send(2, true);
  const std::string failed = "Sending to queue \"" + url + "\" failed: ";
  // rfind(failed, 0) returns 0 only when the status text starts with the prefix. The reason after
  // the colon is not checked.
  EXPECT_EQ(0u, Status().rfind(failed, 0)) << Status();
  EXPECT_NE(std::string::npos, LastLogLine().find(failed)) << LastLogLine();
}

TEST_F(MessagesWindowTest, DeleteMessageTakesTheBrowsedMessageOffTheQueue) {
  Send(2);
  Trigger(Probe().ActionBrowseQueue);
  TMessageView& view = *Probe().QueueMessages;
  ASSERT_EQ(2u, view.Count());
  // The first row is made current, because the delete acts on the view's current message.
  view.Grid()->setCurrentIndex(view.Grid()->model()->index(0, 0));
  // The message is copied before the delete, because the row that the returned pointer refers to
  // is removed by the delete.
  const adapters::TBrokerMessage chosen = *view.CurrentMessage();
  // An SQS delete uses the receipt handle received when browsing. A non-empty header shows that
  // the browse kept it.
  ASSERT_NE("", chosen.Header("receipt-handle"));
  ExpectBox(QMessageBox::Ok);
  Trigger(Probe().ActionDeleteMessage);
  const auto left = m_fake.Messages("orders");
  ASSERT_EQ(1u, left.size());
  // The message left over is the other one. This proves the delete hit the chosen row and not just
  // any message.
  EXPECT_NE(chosen.Id, left[0].MessageId);
  // The view drops the deleted row too, so it shows 1 of the 2 messages.
  EXPECT_EQ(1u, view.Count());
  EXPECT_EQ("Message \"" + chosen.Id + "\" deleted from " + m_fake.QueueUrl("orders"), Status());
}

TEST_F(MessagesWindowTest, ActionsTheKindCannotDoSayWhy) {
  // The idle update is run directly so that each action's enabled state and tooltip match the
  // selected SQS queue.
  m_form->ApplicationEvents1Idle();
  EXPECT_FALSE(Probe().ActionSendToTopic->isEnabled());
  EXPECT_NE(-1, Probe().ActionSendToTopic->toolTip().indexOf("Amazon SQS has no topics"))
      << Probe().ActionSendToTopic->toolTip().toStdString();
  // Browse topic carries the same reason as send to topic.
  EXPECT_NE(-1, Probe().ActionBrowseTopic->toolTip().indexOf("Amazon SQS has no topics"));
  // What the kind can do keeps its plain tooltip.
  EXPECT_TRUE(Probe().ActionSendToQueue->isEnabled());
  // The full text is compared, so an action the kind can do gets no reason appended to its
  // tooltip.
  EXPECT_EQ(QString("Send a message to the selected Queue (Ctrl+Return)"),
            Probe().ActionSendToQueue->toolTip());
}

// The "Amazon SQS" kind (JSON protocol) against its fake: properties as message attributes,
// purge and delete-message.
class MessagesJsonWindowTest : public testing::TWindowTest {
 protected:
  void SetUp() override {
    TWindowTest::SetUp();
    m_fake.Start();
    // The CA file lets the client trust the fake's certificate. It is set before the form is
    // built.
    setenv("VELQUON_SQS_CA_FILE", m_fake.CaFile().c_str(), 1);
    m_fake.AddQueue("orders");
    config::TConfig config;
    auto conn = adapters::NewConnection();
    // The registration is built by hand rather than through WriteConfig because this kind also
    // takes a region.
    conn->SetConnectionType("SQSJSON");
    conn->SetUrl(m_fake.Endpoint());
    conn->SetRegion(m_fake.Settings().Region);
    conn->SetUsername(m_fake.Settings().AccessKeyId);
    conn->SetPassword(m_fake.Settings().SecretKey);
    config.GetConnections().push_back(conn);
    pugi::xml_document doc;
    // The config is saved to an XML document and written to the file the form reads when it is
    // made.
    config::SaveConfig(config, doc);
    config::WriteConfigFile(doc, config::ConfigFileName());
    m_form = std::make_unique<TMainForm>();
    ShowForm();
    Connect();
    // Connecting must not raise any box. The message is only evaluated on failure, so it prints
    // the first box's text.
    ASSERT_TRUE(m_boxes.empty()) << m_boxes.front().Text.toStdString();
    // The queue is found under "Queues" by its URL, the same way as for the 2008 kind.
    QTreeWidgetItem* node = Descend(ConnNode(), {"Queues", Url()});
    ASSERT_NE(nullptr, node);
    Click(node);
  }
  void TearDown() override {
    // The fake stops after the base TearDown. The CA variable is then removed, so later tests in
    // this process do not inherit it.
    TWindowTest::TearDown();
    m_fake.Stop();
    unsetenv("VELQUON_SQS_CA_FILE");
  }
  QString Url() { return QString::fromStdString(m_fake.QueueUrl("orders")); }
  std::string Status() { return Probe().StatusBar1->text().toStdString(); }

  test::FakeSqsJsonServer m_fake;
};

TEST_F(MessagesJsonWindowTest, SendWithAttributesThenDeleteOneThenPurge) {
  Expect([](QDialog& dialog) {
    auto& send = dynamic_cast<TSendMsgForm&>(dialog);
    // This kind carries no headers, so the group is hidden even though the dialog's properties
    // field is used.
    EXPECT_FALSE(send.GroupHeaders->isVisibleTo(&send));
    send.EditNumber->setValue(3);
    send.MemoBody->setPlainText("order");
    // The single line "region=eu" becomes a message attribute on each of the 3 copies.
    send.MemoProperties->setPlainText("region=eu");
    return QDialog::Accepted;
  });
  Trigger(Probe().ActionSendToQueue);
  ASSERT_TRUE(m_boxes.empty()) << m_boxes.front().Text.toStdString();
  ASSERT_EQ(3u, m_fake.Messages("orders").size());
  EXPECT_NE(std::string::npos, m_fake.Messages("orders")[0].AttributesJson.find("region"));

  Trigger(Probe().ActionBrowseQueue);
  TMessageView& view = *Probe().QueueMessages;
  ASSERT_EQ(3u, view.Count());
  // Browsing reads the attribute back as the property "region" of row 0.
  EXPECT_EQ("eu", view.Model()->At(0).Property("region"));
  // Row 2 is the last of the three, so the delete removes it from both the fake and the view,
  // leaving 2.
  view.Grid()->setCurrentIndex(view.Grid()->model()->index(2, 0));
  ExpectBox(QMessageBox::Ok);
  Trigger(Probe().ActionDeleteMessage);
  EXPECT_EQ(2u, m_fake.Messages("orders").size());
  EXPECT_EQ(2u, view.Count());

  ExpectBox(QMessageBox::Ok);
  // Purge asks first, and the Ok confirms it. Afterwards the status names the queue URL and the
  // fake holds no message.
  Trigger(Probe().ActionPurgeQueue);
  EXPECT_EQ("Queue \"" + Url().toStdString() + "\" purged", Status());
  EXPECT_TRUE(m_fake.Messages("orders").empty());
}

class MessagesAmqRegistrationTest : public testing::TWindowTest {};

TEST_F(MessagesAmqRegistrationTest, QueueActionsWaitForTheConnection) {
  // Not connected: the reason shows as soon as the registration is selected, no broker needed.
  WriteConfig({{"AMQ", "127.0.0.1:1", "joe", "secret"}});
  m_form = std::make_unique<TMainForm>();
  ShowForm();
  Click(ConnNode());
  // The idle update runs with the registration selected but not connected.
  m_form->ApplicationEvents1Idle();
  // ActiveMQ sends, creates and imports; whether it deletes and purges is known once
  // connected (its command agent). Until then they wait for the connection, without a reason.
  for (QAction* action :
       {Probe().ActionCreateQueue, Probe().ActionDeleteQueue, Probe().ActionPurgeQueue,
        Probe().ActionSendToQueue, Probe().ActionSendToTopic, Probe().ActionImportMessages}) {
    SCOPED_TRACE(action->objectName().toStdString());
    EXPECT_FALSE(action->isEnabled());
    // The absence of a U+2014 dash in the tooltip is how this test tells that no reason was joined
    // on.
    EXPECT_EQ(-1, action->toolTip().indexOf(QStringLiteral("\u2014")))
        << action->toolTip().toStdString();
  }
  // A topic keeps no messages at ActiveMQ; a queue is browsed once connected and selected.
  EXPECT_FALSE(Probe().ActionBrowseTopic->isEnabled());
  // Browsing a topic is refused with a reason even before connecting.
  EXPECT_NE(-1, Probe().ActionBrowseTopic->toolTip().indexOf("keeps no messages on a topic"))
      << Probe().ActionBrowseTopic->toolTip().toStdString();
  EXPECT_FALSE(Probe().ActionBrowseQueue->isEnabled());
  // Browsing a queue is disabled too, but only until connecting, so it carries no reason.
  EXPECT_EQ(-1, Probe().ActionBrowseQueue->toolTip().indexOf("\u2014"))
      << Probe().ActionBrowseQueue->toolTip().toStdString();
}

}  // namespace
}  // namespace velquon::app
