// The window's message actions with fake adapters: the Send dialog's fields and refusals, a
// long send stopped by Esc, purge, import of a file with broken lines, export, and deleting a
// message from the grid.

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <tuple>

#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QTableView>
#include <QTreeWidget>

#include "FakeAdapter.h"
#include "WindowTestSupport.h"
#include "adapters/MessageFile.h"
#include "app/MainFrm.h"
#include "app/MessageView.h"
#include "app/SendMsgFrm.h"
#include "platform/MainThread.h"

namespace velquon::app {
namespace {

using testing::TFakeBroker;

// The constant exists so the Qt environment for this suite is registered during static
// initialization, before any test runs.
const auto* const kQtEnvironment =
    ::testing::AddGlobalTestEnvironment(new testing::TQtEnvironment("app_send_window_tests"));

using testsupport::ReadAll;

// The adapters are fakes handed to the window through SetAdapterMaker, so no test here touches a
// network.
class SendWindowTest : public testing::TWindowTest {
 protected:
  void SetUp() override {
    TWindowTest::SetUp();
    // Each kind gets its own fake broker with queues "q1" and "q2" and topic "t1". Any test can
    // therefore open any kind and find the same tree paths.
    for (const char* type : {"AMQ", "SQS", "XB", "SQSJSON"}) {
      auto broker = std::make_shared<TFakeBroker>();
      broker->Queues = {"q1", "q2"};
      broker->Topics = {"t1"};
      // The brokers are stored by type. The adapter maker hands out the matching broker, and the
      // tests read its Calls and SentMessages.
      m_brokers[type] = broker;
    }
  }

  void Open(const std::string& type) {
    // The config is written before the form is made, because the form reads the registration when
    // built.
    WriteConfig({{type, "broker-host", "joe", "pw"}});
    m_form = std::make_unique<TMainForm>();
    // The fake adapter maker is installed before Connect, so connecting builds adapters over
    // m_brokers instead of real clients.
    Probe().SetAdapterMaker(testing::FakeAdapterMaker(m_brokers));
    ShowForm();
    Connect();
  }

  // A path such as "Queues/q1" splits on '/' into the node texts that Descend walks from the
  // connection node.
  QTreeWidgetItem* Find(const QString& path) { return Descend(ConnNode(), path.split('/')); }
  std::string Status() { return Probe().StatusBar1->text().toStdString(); }
  std::string Calls(const std::string& type) {
    std::string text;
    // Each recorded call is followed by ';', giving text such as
    // "PurgeQueue(q2);ReadQueueInfo(q2);". An empty string means no call was made.
    for (const auto& call : m_brokers[type]->Calls) text += call + ";";
    return text;
  }
  // Test files are placed under m_home.Root, the home directory the test support sets up.
  std::string TempFile(const std::string& name) { return (m_home.Root / name).string(); }

  testing::TFakeBrokers m_brokers;
};

// For each kind, the row lists whether it carries headers and whether it carries properties.
// Time-to-live is checked against the headers flag, so the two go together. Only "AMQ" carries
// headers, and "SQS" carries neither.
TEST_F(SendWindowTest, TheDialogShowsOnlyTheFieldsTheKindCarries) {
  for (const auto& [type, headers, properties] :
       {std::tuple{"AMQ", true, true}, std::tuple{"SQSJSON", false, true},
        std::tuple{"SQS", false, false}, std::tuple{"XB", false, true}}) {
    SCOPED_TRACE(type);
    const TSendFields fields = SendFieldsFor(type);
    EXPECT_EQ(headers, fields.Headers);
    EXPECT_EQ(headers, fields.TimeToLive);
    EXPECT_EQ(properties, fields.Properties);
    // The form is built directly from the fields. isVisibleTo checks visibility relative to the
    // form, so the form never has to be shown.
    TSendMsgForm form(nullptr, fields);
    EXPECT_EQ(headers, form.GroupHeaders->isVisibleTo(&form));
    EXPECT_EQ(properties, form.MemoProperties->isVisibleTo(&form));
    // The copy count tops out at 1000000 for every kind.
    EXPECT_EQ(1000000, form.EditNumber->maximum());
  }
}

TEST_F(SendWindowTest, ActiveMqHeadersPropertiesAndTimeToLiveGoToTheAdapter) {
  Open("AMQ");
  Click(Find("Queues/q1"));
  // The calls made while connecting are dropped so that only the send's calls remain.
  m_brokers["AMQ"]->Calls.clear();
  Expect([](QDialog& dialog) {
    auto& send = dynamic_cast<TSendMsgForm&>(dialog);
    send.EditNumber->setValue(2);
    send.MemoBody->setPlainText("{\"a\":1}");
    send.CheckPersistent->setChecked(true);
    send.EditPriority->setValue(7);
    send.EditCorrelationId->setText("corr-1");
    send.EditReplyTo->setText("answers");
    send.EditType->setText("order");
    send.EditTimeToLive->setValue(60);
    // The blank line is skipped. The name " count " is trimmed to "count", and the value is
    // everything after the first '=', kept as " 3=x ".
    send.MemoProperties->setPlainText("region=eu\n\n count = 3=x \n");
    return QDialog::Accepted;
  });
  Trigger(Probe().ActionSendToQueue);
  EXPECT_EQ("2 messages sent to q1", Status());
  const auto& sent = m_brokers["AMQ"]->SentMessages;
  ASSERT_EQ(2u, sent.size());
  EXPECT_EQ("{\"a\":1}", sent[0].Body);
  // The header list is compared in this order. The reply-to "answers" is sent as "/queue/answers",
  // since the send targets a queue.
  EXPECT_EQ(adapters::TNameValueList({{"persistent", "true"},
                                      {"priority", "7"},
                                      {"correlation-id", "corr-1"},
                                      {"reply-to", "/queue/answers"},
                                      {"type", "order"}}),
            sent[0].Headers);
  // The name without its blanks; the value as typed, '=' and all.
  EXPECT_EQ(adapters::TNameValueList({{"region", "eu"}, {"count", " 3=x "}}), sent[0].Properties);
}

TEST_F(SendWindowTest, ABodyFromAFileGoesByteForByte) {
  Open("AMQ");
  Click(Find("Topics/t1"));
  const std::string path = TempFile("body.bin");
  // The explicit length 9 keeps the embedded zero bytes, where a constructor from a plain C string
  // would stop at the first one.
  const std::string bytes("\x00\x01\r\n\xff end", 9);
  std::ofstream(path, std::ios::binary) << bytes;
  Expect([&](QDialog& dialog) {
    auto& send = dynamic_cast<TSendMsgForm&>(dialog);
    // LoadBodyFile on a file that does not exist throws platform::Exception.
    EXPECT_THROW(send.LoadBodyFile(QString::fromStdString(TempFile("missing"))),
                 platform::Exception);
    // The typed text is replaced by the loaded file as the body. The label then names the byte
    // count and the file, and the memo is disabled.
    send.MemoBody->setPlainText("not this");
    send.LoadBodyFile(QString::fromStdString(path));
    EXPECT_EQ(QString("9 bytes from body.bin"), send.LabelBodyFile->text());
    EXPECT_FALSE(send.MemoBody->isEnabled());
    return QDialog::Accepted;
  });
  Trigger(Probe().ActionSendToTopic);
  ASSERT_EQ(1u, m_brokers["AMQ"]->SentMessages.size());
  // The file reaches the adapter byte for byte. Contrast this with typed text, where SqsWindowTest
  // sees "\n" turn into "\r\n".
  EXPECT_EQ(bytes, m_brokers["AMQ"]->SentMessages[0].Body);
}

TEST_F(SendWindowTest, InputStompCannotCarryIsRefusedAndNothingIsSent) {
  Open("AMQ");
  Click(Find("Queues/q1"));
  m_brokers["AMQ"]->Calls.clear();
  const std::pair<const char*, const char*> cases[] = {
      {"no-equals", "Property line 2 (\"no-equals\") is not name=value."},
      {"a:b=c", "The property name \"a:b\" holds a ':'"},
      {"=v", "Property line 2 (\"=v\") is not name=value."},
  };
  for (const auto& [line, refusal] : cases) {
    SCOPED_TRACE(line);
    // The boxes are cleared for each case, so index 0 is always this case's refusal.
    m_boxes.clear();
    Expect([line = QString(line)](QDialog& dialog) {
      auto& send = dynamic_cast<TSendMsgForm&>(dialog);
      send.MemoProperties->setPlainText("ok=1\n" + line);
      return QDialog::Accepted;
    });
    // The Ok answers the refusal box. The dialog then opens again, and the second handler answers
    // it.
    ExpectBox(QMessageBox::Ok);
    // The dialog comes back with the fields kept; the user gives up.
    Expect([line = QString(line)](QDialog& dialog) {
      EXPECT_EQ("ok=1\n" + line, dynamic_cast<TSendMsgForm&>(dialog).MemoProperties->toPlainText());
      return QDialog::Rejected;
    });
    // One Trigger runs through the dialog, the refusal box and the reopened dialog in turn.
    Trigger(Probe().ActionSendToQueue);
    ASSERT_EQ(1u, m_boxes.size());
    EXPECT_TRUE(m_boxes[0].Text.startsWith(refusal)) << m_boxes[0].Text.toStdString();
    // Every refusal also states that nothing was sent.
    EXPECT_TRUE(m_boxes[0].Text.contains("Nothing was sent"));
  }
  // A header value with a line break, as a paste may bring.
  m_boxes.clear();
  Expect([](QDialog& dialog) {
    // A header value holding a line break is refused the same way as a bad property line.
    dynamic_cast<TSendMsgForm&>(dialog).EditCorrelationId->setText("a\nb");
    return QDialog::Accepted;
  });
  ExpectBox(QMessageBox::Ok);
  Expect([](QDialog&) { return QDialog::Rejected; });
  Trigger(Probe().ActionSendToQueue);
  ASSERT_EQ(1u, m_boxes.size());
  EXPECT_TRUE(m_boxes[0].Text.contains("line break")) << m_boxes[0].Text.toStdString();
  // None of the four refusals reached the adapter at all.
  EXPECT_EQ("", Calls("AMQ"));
}

TEST_F(SendWindowTest, EscStopsALongSendAndTheCountSaysWhatWent) {
  Open("SQSJSON");
  Click(Find("Queues/q1"));
  m_brokers["SQSJSON"]->Calls.clear();
  // Esc while the third message goes.
  m_brokers["SQSJSON"]->During = [this](const std::string&) {
    // During runs on each adapter call. When the third call is under way, it requests the cancel
    // that Esc would, and that message still completes. The result is 3 of 1000 sent.
    if (m_brokers["SQSJSON"]->Calls.size() == 3) platform::CancelMainThreadWait();
  };
  Expect([](QDialog& dialog) {
    dynamic_cast<TSendMsgForm&>(dialog).EditNumber->setValue(1000);
    return QDialog::Accepted;
  });
  Trigger(Probe().ActionSendToQueue);
  EXPECT_EQ(3u, m_brokers["SQSJSON"]->SentMessages.size());
  EXPECT_EQ("3 messages sent to q1; stopped after 3 of 1000", Status());
  EXPECT_TRUE(Probe().MemoConnLog->toPlainText().contains("3 messages sent to q1"));
  // The cancel request is cleared after the stop, so the next wait does not end at once.
  EXPECT_FALSE(platform::MainThreadWaitCancelRequested());
}

TEST_F(SendWindowTest, EscDuringAWaitInsideAMessageKeepsTheCountOfTheOnesBefore) {
  Open("SQS");
  Click(Find("Queues/q1"));
  m_brokers["SQS"]->Calls.clear();
  // The adapter gives up waiting for the third message's answer.
  m_brokers["SQS"]->During = [this](const std::string&) {
    // Throwing from inside the third call leaves that message unconfirmed. The count stays at 2,
    // and the status adds that it may have arrived.
    if (m_brokers["SQS"]->Calls.size() == 3) throw platform::EWaitCancelled();
  };
  Expect([](QDialog& dialog) {
    dynamic_cast<TSendMsgForm&>(dialog).EditNumber->setValue(10);
    return QDialog::Accepted;
  });
  Trigger(Probe().ActionSendToQueue);  // no error box: a stop, not a failure
  EXPECT_EQ(
      "2 messages sent to q1; stopped after 2 of 10 (the one under way may have arrived "
      "too)",
      Status());
}

TEST_F(SendWindowTest, PurgeAsksNamingTheQueueAndDefaultsToCancel) {
  Open("SQSJSON");
  Click(Find("Queues/q2"));
  m_brokers["SQSJSON"]->Calls.clear();
  // The first answer is Cancel, so no call reaches the adapter.
  ExpectBox(QMessageBox::Cancel);
  Trigger(Probe().ActionPurgeQueue);
  EXPECT_EQ("", Calls("SQSJSON"));
  ExpectBox(QMessageBox::Ok);
  Trigger(Probe().ActionPurgeQueue);
  // There is one box for each of the two Triggers, and both carry the same text, so only the first
  // is checked.
  ASSERT_EQ(2u, m_boxes.size());
  EXPECT_EQ(QString("This will remove every message of Queue \"q2\""), m_boxes[0].Text);
  // Cancel is the default button, so pressing Enter on the box does not purge.
  EXPECT_EQ(QMessageBox::Cancel, m_defaultButtons[0]);
  // Purged, then the queue's info read again.
  EXPECT_EQ("PurgeQueue(q2);ReadQueueInfo(q2);", Calls("SQSJSON"));
  EXPECT_EQ("Queue \"q2\" purged", Status());
}

TEST_F(SendWindowTest, KindsThatCannotPurgeOrDeleteSayWhy) {
  Open("SQS");
  Click(Find("Queues/q1"));
  m_form->ApplicationEvents1Idle();
  EXPECT_FALSE(Probe().ActionPurgeQueue->isEnabled());
  // The 2008 SQS kind cannot purge, and says why in the tooltip. Deleting the queue and importing
  // stay enabled.
  EXPECT_TRUE(Probe().ActionPurgeQueue->toolTip().contains("2008 SQS interface has no purge"))
      << Probe().ActionPurgeQueue->toolTip().toStdString();
  EXPECT_TRUE(Probe().ActionDeleteQueue->isEnabled());
  EXPECT_TRUE(Probe().ActionImportMessages->isEnabled());

  // The old form is destroyed before Open makes the next one, so the two never exist at once.
  m_form.reset();
  Open("AMQ");  // a fake: no command agent answered
  Click(Find("Queues/q1"));
  m_form->ApplicationEvents1Idle();
  // Without an answer from the command agent, the AMQ kind refuses both purge and delete-queue
  // with a reason. Creating and sending stay enabled.
  for (QAction* action : {Probe().ActionPurgeQueue, Probe().ActionDeleteQueue}) {
    SCOPED_TRACE(action->objectName().toStdString());
    EXPECT_FALSE(action->isEnabled());
    EXPECT_TRUE(action->toolTip().contains("command agent")) << action->toolTip().toStdString();
  }
  EXPECT_TRUE(Probe().ActionCreateQueue->isEnabled());
  EXPECT_TRUE(Probe().ActionSendToQueue->isEnabled());
}

TEST_F(SendWindowTest, ImportListsBrokenLinesAndSendsOnlyWhenTheUserSkipsThem) {
  Open("XB");
  Click(Find("Topics/t1"));
  adapters::TBrokerMessage one;
  one.Body = "one";
  adapters::TBrokerMessage two;
  // The second message carries a property, so the check below shows that properties survive the
  // file.
  two.Properties = {{"p", "v"}};
  two.Body = "two";
  const std::string path = TempFile("broken.jsonl");
  {
    std::ofstream out(path, std::ios::binary);
    out << adapters::FormatMessageLine(one) << "\n"
        << "{not json\n"
        << "\n"
        << adapters::FormatMessageLine(two) << "\n"
        << "[1,2]\n";
  }
  m_brokers["XB"]->Calls.clear();
  // Cancel, which is the box's default, makes the import send nothing.
  ExpectBox(QMessageBox::Cancel);
  Probe().ImportFile(QString::fromStdString(path));
  ASSERT_EQ(1u, m_boxes.size());
  EXPECT_EQ(QMessageBox::Cancel, m_defaultButtons[0]);
  EXPECT_TRUE(
      m_boxes[0].Text.startsWith("2 line(s) of broken.jsonl are not messages; nothing has "
                                 "been sent."))
      << m_boxes[0].Text.toStdString();
  EXPECT_TRUE(m_boxes[0].Text.contains("\nline 2: ")) << m_boxes[0].Text.toStdString();
  EXPECT_TRUE(m_boxes[0].Text.contains("\nline 5: ")) << m_boxes[0].Text.toStdString();
  EXPECT_EQ("", Calls("XB"));

  ExpectBox(QMessageBox::Ignore);  // "Skip bad lines"
  Probe().ImportFile(QString::fromStdString(path));
  // Only the good lines are sent, in file order, to the selected topic.
  EXPECT_EQ("SendMessage(t1,one);SendMessage(t1,two);", Calls("XB"));
  ASSERT_EQ(2u, m_brokers["XB"]->SentMessages.size());
  EXPECT_EQ(adapters::TNameValueList({{"p", "v"}}), m_brokers["XB"]->SentMessages[1].Properties);
  EXPECT_EQ("2 messages sent to t1 from broken.jsonl", Status());
}

TEST_F(SendWindowTest, ExportWritesTheSelectedOrAllBrowsedMessages) {
  // The fake's browse returns three messages. The checks below read the body "body 1" in the first
  // and the id "q1-3" in the third.
  m_brokers["SQSJSON"]->BrowseCount = 3;
  Open("SQSJSON");
  Click(Find("Queues/q1"));
  m_form->ApplicationEvents1Idle();
  EXPECT_FALSE(Probe().ActionExportMessages->isEnabled());  // nothing browsed yet
  Trigger(Probe().ActionBrowseQueue);
  m_form->ApplicationEvents1Idle();
  EXPECT_TRUE(Probe().ActionExportMessages->isEnabled());
  const std::string all = TempFile("all.jsonl");
  // No row is selected yet, so all three browsed messages go to the file.
  Probe().ExportFile(QString::fromStdString(all));
  EXPECT_EQ("3 messages exported to all.jsonl", Status());
  std::ifstream in(all, std::ios::binary);
  // The file is read back with the same reader the import uses, and it has no errors.
  const adapters::TMessageFileContent content = adapters::ReadMessageFile(in);
  EXPECT_TRUE(content.Errors.empty());
  ASSERT_EQ(3u, content.Messages.size());
  EXPECT_EQ("body 1", content.Messages[0].Body);
  EXPECT_EQ("q1-3", content.Messages[2].Id);

  QTableView* grid = Probe().QueueMessages->Grid();
  // Selecting row 1 limits the export to that message. The file then holds exactly its formatted
  // line and a newline.
  grid->selectRow(1);
  const std::string one = TempFile("one.jsonl");
  Probe().ExportFile(QString::fromStdString(one));
  EXPECT_EQ("1 message exported to one.jsonl", Status());
  EXPECT_EQ(adapters::FormatMessageLine(content.Messages[1]) + "\n", ReadAll(one));
}

TEST_F(SendWindowTest, DeleteMessageRemovesTheCurrentRowAfterAsking) {
  Open("SQSJSON");
  Click(Find("Queues/q1"));
  Trigger(Probe().ActionBrowseQueue);
  QTableView* grid = Probe().QueueMessages->Grid();
  // Row 1 is made current, because the delete acts on the current message.
  grid->setCurrentIndex(grid->model()->index(1, 0));
  ASSERT_NE(nullptr, Probe().QueueMessages->CurrentMessage());
  const std::string id = Probe().QueueMessages->CurrentMessage()->Id;
  m_brokers["SQSJSON"]->Calls.clear();
  // Cancel makes no DeleteMessage call.
  ExpectBox(QMessageBox::Cancel);
  Trigger(Probe().ActionDeleteMessage);
  EXPECT_EQ("", Calls("SQSJSON"));
  ExpectBox(QMessageBox::Ok);
  Trigger(Probe().ActionDeleteMessage);
  // Box 0 is from the cancelled attempt. Both boxes name the message id and the queue.
  EXPECT_EQ(QString::fromStdString("This will delete the message \"" + id + "\" from Queue \"q1\""),
            m_boxes[0].Text);
  EXPECT_EQ(QMessageBox::Cancel, m_defaultButtons[0]);
  // The only call is the delete. The view drops the row itself without browsing again.
  EXPECT_EQ("DeleteMessage(q1," + id + ");", Calls("SQSJSON"));
  EXPECT_EQ(1u, Probe().QueueMessages->Count());
  EXPECT_EQ("Message \"" + id + "\" deleted from q1", Status());
}

}  // namespace
}  // namespace velquon::app
