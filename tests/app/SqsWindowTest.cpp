// The main window with the real SQS adapter against the fake queue service over HTTPS on
// 127.0.0.1; dialogs and message boxes are answered by the test.

#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QAction>
#include <QDialog>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QTreeWidget>
#include <QUrl>

#include "SqsFakeWindowTest.h"
#include "WindowTestSupport.h"
#include "app/AppSupport.h"
#include "app/ConnTypeFrm.h"
#include "app/EditConnFrm.h"
#include "app/MainFrm.h"
#include "app/SendMsgFrm.h"
#include "config/ConfigUnit.h"
#include "sqs/QueueService.h"

namespace velquon::app {
namespace {

// The constant exists so the Qt environment for this suite is registered during static
// initialization, before any test runs.
const auto* const kQtEnvironment =
    ::testing::AddGlobalTestEnvironment(new testing::TQtEnvironment("app_sqs_window_tests"));

class SqsWindowTest : public testing::TSqsFakeWindowTest {
 protected:
  // The registration as the window reads it at start-up.
  void WriteConfig(const std::string& keyId, const std::string& key) {
    // The base WriteConfig is called by its qualified name because this two-argument overload
    // hides it. The result is an "SQS" registration at the fake's endpoint.
    TWindowTest::WriteConfig({{"SQS", m_fake.Endpoint(), keyId, key}});
  }

  TMainForm& Open() {
    m_form = std::make_unique<TMainForm>();  // builds the shared SOAP clients from the settings
    // The endpoint check shows the clients picked up the variable set in SetUp.
    EXPECT_EQ(m_fake.Endpoint(), Probe().Services.QueueService->Endpoint());
    ShowForm();
    return *m_form;
  }

  QStringList QueueNodes() {
    QStringList texts;
    QTreeWidgetItem* conn = ConnNode();
    // The loop collects the text of every node under each group of the connection node. It returns
    // an empty list when there is no connection node.
    for (int g = 0; conn != nullptr && g < conn->childCount(); ++g)
      for (int i = 0; i < conn->child(g)->childCount(); ++i)
        texts << conn->child(g)->child(i)->text(0);
    return texts;
  }

  // Grid text of one cell.
  std::string Cell(int row, int column) {
    QAbstractItemModel* model = Probe().GridQueue->model();
    return model->data(model->index(row, column)).toString().toStdString();
  }
};

TEST_F(SqsWindowTest, RegisterConnectCreateSendBrowseDelete) {
  m_fake.AddQueue("existing");
  Open();
  Expect([](QDialog& dialog) {
    dynamic_cast<TConnTypeForm&>(dialog).ListBox1->setCurrentRow(1);  // Amazon SQS (2008 SOAP)
    return QDialog::Accepted;
  });
  Expect([this](QDialog& dialog) {
    auto& props = dynamic_cast<TEditConnForm&>(dialog);
    props.EditUrl->setText(QString::fromStdString(m_fake.Endpoint()));
    props.EditUsername->setText(QString::fromStdString(m_fake.Settings().AccessKeyId));
    props.EditPassword->setText(QString::fromStdString(m_fake.Settings().SecretKey));
    return QDialog::Accepted;
  });
  Trigger(Probe().ActionRegister);
  // The registration made through the two dialogs has the type "SQS".
  ASSERT_EQ("SQS", Probe().CurrentConnection()->GetConnectionType());

  Connect();
  EXPECT_EQ(QStringList({Url("existing")}), QueueNodes());
  // The node text is the kind's name, the key id, '@', and the authority (host and port) of the
  // endpoint.
  EXPECT_EQ("Amazon SQS (2008 SOAP), " + QString::fromStdString(m_fake.Settings().AccessKeyId) +
                "@" + QUrl(QString::fromStdString(m_fake.Endpoint())).authority(),
            ConnNode()->text(0));

  Expect([](QDialog& dialog) {
    dynamic_cast<QInputDialog&>(dialog).setTextValue("orders");
    return QDialog::Accepted;
  });
  // Creating the queue through the window adds it to the fake, listed after "existing".
  Trigger(Probe().ActionCreateQueue);
  EXPECT_EQ(std::vector<std::string>({"existing", "orders"}), m_fake.QueueNames());
  // Reconnecting reads the listing again, so the new queue gets its node.
  Trigger(Probe().ActionReconnect);
  EXPECT_EQ(QStringList({Url("existing"), Url("orders")}), QueueNodes());

  Click(QueueNode("orders"));
  Expect([this](QDialog& dialog) {
    auto& send = dynamic_cast<TSendMsgForm&>(dialog);
    EXPECT_EQ(Url("orders"), send.EditDestName->text());
    send.EditNumber->setValue(3);
    send.MemoBody->setPlainText("hello\nqueue");
    return QDialog::Accepted;
  });
  Trigger(Probe().ActionSendToQueue);
  // The body typed with "\n" reaches the fake as "\r\n".
  const std::string body = "hello\r\nqueue";
  const std::string bodyMd5 = "c297cbc9bf4be72414cc3c714421518d";  // md5sum of the body
  ASSERT_EQ(3u, m_fake.Messages("orders").size());
  for (const auto& message : m_fake.Messages("orders")) EXPECT_EQ(body, message.Body);

  // The model tester is Fatal, so any inconsistency the model shows during the browse ends the
  // test.
  QAbstractItemModelTester tester(Probe().GridQueue->model(),
                                  QAbstractItemModelTester::FailureReportingMode::Fatal);
  Trigger(Probe().ActionBrowseQueue);
  QAbstractItemModel* model = Probe().GridQueue->model();
  ASSERT_EQ(3, model->rowCount());
  ASSERT_EQ(5, model->columnCount());
  QStringList titles;
  for (int c = 0; c < 5; ++c) titles << model->headerData(c, Qt::Horizontal).toString();
  EXPECT_EQ(QStringList({"Message ID", "MD5", "Sent", "Receive Count", "Body"}), titles);
  for (int r = 0; r < 3; ++r) {
    SCOPED_TRACE(r);
    // The grid shows the line break as a U+21B5 between spaces, while SelectedOrAll keeps the raw
    // body.
    EXPECT_EQ("hello \u21B5 queue", Cell(r, 4));
    EXPECT_EQ(bodyMd5, Cell(r, 1));
    // The rows come in the same order as the fake's messages.
    EXPECT_EQ(m_fake.Messages("orders")[r].MessageId, Cell(r, 0));
    EXPECT_EQ(body, Probe().QueueMessages->SelectedOrAll()[std::size_t(r)].Body);
  }
  // Browsing switches the page to the data tab.
  EXPECT_EQ(Probe().TbsQueueData, Probe().PgcQueue->currentWidget());
  EXPECT_EQ(QString("3 messages browsed in ") + Url("orders"), Probe().StatusBar1->text());

  // Cancel leaves both queues on the fake.
  ExpectBox(QMessageBox::Cancel);
  Trigger(Probe().ActionDeleteQueue);
  EXPECT_EQ(2u, m_fake.QueueNames().size());
  ExpectBox(QMessageBox::Ok);
  Trigger(Probe().ActionDeleteQueue);
  EXPECT_EQ(std::vector<std::string>({"existing"}), m_fake.QueueNames());
  ASSERT_EQ(2u, m_boxes.size());
  // Box 1 is the confirmed second attempt, and its text names the queue by URL.
  EXPECT_EQ("This will delete Queue \"" + Url("orders") + "\"", m_boxes[1].Text);
  EXPECT_EQ(nullptr, QueueNode("orders"));  // the tree is read again at once
}

TEST_F(SqsWindowTest, FailedBrowseShowsTheServiceTextAndKeepsTheGrid) {
  m_fake.AddQueue("q");
  WriteConfig(m_fake.Settings().AccessKeyId, m_fake.Settings().SecretKey);
  Open();
  Connect();
  Click(QueueNode("q"));
  Expect([](QDialog& dialog) {
    dynamic_cast<TSendMsgForm&>(dialog).MemoBody->setPlainText("kept");
    return QDialog::Accepted;
  });
  Trigger(Probe().ActionSendToQueue);
  Trigger(Probe().ActionBrowseQueue);
  ASSERT_EQ(1, Probe().GridQueue->model()->rowCount());

  // The queue goes away behind the window's back.
  m_fake.FaultNext("AWS.SimpleQueueService.NonExistentQueue",
                   "The specified queue does not exist for this wsdl version.");
  ExpectBox(QMessageBox::Ok);  // the error
  Trigger(Probe().ActionBrowseQueue);
  ASSERT_EQ(1u, m_boxes.size());
  // The box shows the service's text alone, with nothing added.
  EXPECT_EQ(QString("The specified queue does not exist for this wsdl version."), m_boxes[0].Text);
  // The failed browse leaves the earlier row in the grid.
  ASSERT_EQ(1, Probe().GridQueue->model()->rowCount());
  EXPECT_EQ("kept", Cell(0, 4));
}

// With no queue the connection node gets no child, which the window reads as not connected.
TEST_F(SqsWindowTest, AccountWithoutQueuesCountsAsNotConnected) {
  WriteConfig(m_fake.Settings().AccessKeyId, m_fake.Settings().SecretKey);
  Open();
  Connect();
  EXPECT_TRUE(m_boxes.empty());
  EXPECT_EQ(0, ConnNode()->childCount());
  m_form->ApplicationEvents1Idle();
  EXPECT_TRUE(Probe().ActionConnect->isEnabled());
  EXPECT_FALSE(Probe().ActionCreateQueue->isEnabled());
  // Only one request reaches the fake, which is the listing.
  EXPECT_EQ(1u, m_fake.Requests().size());  // the listing
}

// In keyId and key, "*" stands for the fake's own value, so a case can vary just one credential.
// With trustFake false, the CA file variable is removed.
struct RefusedCase {
  const char* name;
  std::string keyId;
  std::string key;
  bool trustFake;
  std::string message;  // shown text, or its start
};

class SqsWindowRefusalTest : public SqsWindowTest,
                             public ::testing::WithParamInterface<RefusedCase> {};

// The connect sequence stops with the service's (or TLS's) own text in an error box.
TEST_P(SqsWindowRefusalTest, ConnectShowsTheReason) {
  const RefusedCase& c = GetParam();
  m_fake.AddQueue("q");
  // The "*" placeholders are swapped for the fake's real credentials.
  std::string keyId = c.keyId == "*" ? m_fake.Settings().AccessKeyId : c.keyId;
  std::string key = c.key == "*" ? m_fake.Settings().SecretKey : c.key;
  WriteConfig(keyId, key);
  // The variable is removed before Open, because the clients read it when the form builds them.
  // Without the CA file, the fake's certificate is not trusted, and the TLS text is shown.
  if (!c.trustFake) unsetenv("VELQUON_SQS_CA_FILE");
  Open();
  ExpectBox(QMessageBox::Ok);
  Connect();
  ASSERT_EQ(1u, m_boxes.size());
  EXPECT_TRUE(m_boxes[0].Text.startsWith(QString::fromStdString(c.message)))
      << m_boxes[0].Text.toStdString();
  EXPECT_EQ(0, ConnNode()->childCount());  // still counts as not connected
  m_form->ApplicationEvents1Idle();
  EXPECT_TRUE(Probe().ActionConnect->isEnabled());
  EXPECT_FALSE(Probe().ActionCreateQueue->isEnabled());
}

// gtest prints a case by its name rather than by its raw bytes.
void PrintTo(const RefusedCase& c, std::ostream* os) {
  *os << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Reasons, SqsWindowRefusalTest,
    ::testing::Values(
        RefusedCase{"EmptyKeyId", " ", "*", true, "AWS Registration Key is missing."},
        RefusedCase{"PlaceholderKeyId", "(Your AWSAccessKeyId)", "(Your SecretAccessKey)", true,
                    "The AWS Access Key Id you provided does not exist in our records."},
        RefusedCase{"WrongKey", "*", "wrong", true,
                    "The request signature we calculated does not match"},
        RefusedCase{"UntrustedCertificate", "*", "*", false, "SSL certificate problem"}),
    [](const ::testing::TestParamInfo<RefusedCase>& param) {
      // Each instance is named after its case, for example
      // "Reasons/SqsWindowRefusalTest.ConnectShowsTheReason/WrongKey".
      return std::string(param.param.name);
    });

}  // namespace
}  // namespace velquon::app
