// The main window driven offscreen against fake adapters; dialogs are answered by the test.

#include "app/MainFrm.h"

#include <unistd.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QAction>
#include <QDialog>
#include <QEventLoop>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QTreeWidget>

#include "FakeAdapter.h"
#include "support/TempHome.h"
#include "WindowTestSupport.h"
#include "app/AppSupport.h"
#include "app/ConnTypeFrm.h"
#include "app/EditConnFrm.h"
#include "app/SendMsgFrm.h"
#include "platform/MemTable.h"
#include "platform/SystemInfo.h"

namespace velquon::app {
namespace {

namespace fs = std::filesystem;
using testing::FakeAdapterMaker;
using testsupport::ReadAll;
using testing::TFakeBroker;
using testing::TFakeBrokers;

const auto* const kQtEnvironment =
    ::testing::AddGlobalTestEnvironment(new testing::TQtEnvironment("app_window_tests"));

class MainFormTest : public testing::TWindowTest {
 protected:
  void SetUp() override {
    TWindowTest::SetUp();
    m_path = config::ConfigFileName();
    for (const char* type : {"AMQ", "SQS", "XB"}) {
      auto broker = std::make_shared<TFakeBroker>();
      broker->Clients = {"client-1", "client-2"};
      broker->Queues = {"q1", "q2"};
      broker->Topics = {"t1"};
      m_brokers[type] = broker;
    }
    m_brokers["AMQ"]->DisplayName = "Apache ActiveMQ";
    m_brokers["SQS"]->DisplayName = "Amazon Simple Queue Service";
    m_brokers["XB"]->DisplayName = "xmlBlaster";
  }

  TMainForm& Open() {
    m_form = std::make_unique<TMainForm>();
    m_form->SetAdapterMaker(FakeAdapterMaker(m_brokers));
    ShowForm();
    return *m_form;
  }

  TMainForm& OpenWith(const std::string& type, const std::string& url = "broker-host") {
    WriteConfig({{type, url, "joe", "pw"}});
    return Open();
  }

  QTreeWidgetItem* Find(const QString& path) {  // "0/Queues/q1"
    const QStringList parts = path.split('/');
    return Descend(ConnNode(parts[0].toInt()), parts.mid(1));
  }

  void DoubleClick(QTreeWidgetItem* node) {
    Click(node);
    m_form->ApplicationEvents1Idle();
    m_form->TrvMainDblClick();
  }

  // Names of the enabled actions after an idle pass, in a fixed order.
  std::string Enabled() {
    m_form->ApplicationEvents1Idle();
    std::string names;
    for (QAction* action :
         {m_form->ActionQuit, m_form->ActionConnect, m_form->ActionReconnect,
          m_form->ActionDisconnect, m_form->ActionRegister, m_form->ActionUnregister,
          m_form->ActionEditRegistration, m_form->ActionCreateQueue, m_form->ActionDeleteQueue,
          m_form->ActionBrowseQueue, m_form->ActionSendToQueue, m_form->ActionBrowseTopic,
          m_form->ActionSendToTopic, m_form->ActionRun, m_form->ActionHelpCmd}) {
      if (!action->isEnabled()) continue;
      if (!names.empty()) names += ' ';
      names += action->objectName().mid(6).toStdString();
    }
    return names;
  }

  std::string Calls(const std::string& type) {
    std::string text;
    for (const auto& call : m_brokers[type]->Calls) text += call + ";";
    return text;
  }

  std::string m_path;
  TFakeBrokers m_brokers;
};

// ---------------------------------------------------------------- layout and start-up

TEST_F(MainFormTest, WindowLayoutAndActions) {
  TMainForm& form = Open();
  EXPECT_EQ(QString("Velquon"), form.windowTitle());
  EXPECT_EQ(QSize(879, 572), form.size());
  EXPECT_EQ(QSize(640, 480), form.minimumSize());
  EXPECT_EQ(QString("Connections"), form.RootNode()->text(0));
  EXPECT_EQ(QString("not connected"), form.LabelConnectionTitle->text());
  EXPECT_EQ(QString(""), form.LabelConnectionType->text());
  EXPECT_TRUE(form.LabelConnectionTitle->font().bold());
  EXPECT_EQ(QSet<QString>({"Object View", "MQ Commands"}),
            QSet<QString>({form.PgcBack->tabText(0), form.PgcBack->tabText(1)}));
  QStringList pages;
  for (int i = 0; i < form.PgcMain->count(); ++i) pages << form.PgcMain->tabText(i);
  EXPECT_EQ(QStringList({"Connection", "Server Info", "Client", "Queue", "Topic"}), pages);
  EXPECT_EQ(form.TbsObject, form.PgcBack->currentWidget());
  EXPECT_EQ(form.TbsConn, form.PgcMain->currentWidget());
  EXPECT_EQ(form.TbsQueueInfo, form.PgcQueue->currentWidget());
  EXPECT_EQ(form.TbsTopicInfo, form.PgcTopic->currentWidget());
  EXPECT_EQ(form.TbsLog, form.PgcCommands->currentWidget());
  EXPECT_EQ(QTabWidget::South, form.PgcCommands->tabPosition());
  EXPECT_EQ(QLineEdit::Password, form.Edit3->echoMode());
  EXPECT_EQ(QString("Property"), form.VleServerInfo->horizontalHeaderItem(0)->text());
  EXPECT_EQ(QString("Value"), form.VleServerInfo->horizontalHeaderItem(1)->text());

  struct ActionRow {
    QAction* action;
    const char* category;
    const char* caption;
    const char* hint;
  };
  const ActionRow rows[] = {
      {form.ActionQuit, "File", "Quit", "Close Application"},
      {form.ActionConnect, "Connection", "Connect", "Connect to the Message Broker"},
      {form.ActionReconnect, "Connection", "Reconnect", "Disconnect and connect again"},
      {form.ActionDisconnect, "Connection", "Disconnect", ""},
      {form.ActionRegister, "Connection", "Register", "Register a new Message Broker Connection"},
      {form.ActionUnregister, "Connection", "Unregister", ""},
      {form.ActionEditRegistration, "Connection", "Edit", ""},
      {form.ActionCreateQueue, "Queue", "Create", "Create a new Message Queue"},
      {form.ActionDeleteQueue, "Queue", "Delete", ""},
      {form.ActionBrowseQueue, "Queue", "Browse", ""},
      {form.ActionSendToQueue, "Queue", "Send", "Send a message to the selected Queue"},
      {form.ActionBrowseTopic, "Topic", "Browse", ""},
      {form.ActionSendToTopic, "Topic", "Send", "Send a message to the selected Topic"},
      {form.ActionRun, "Command", "Run", "Run Command"},
      {form.ActionHelpCmd, "Command", "Help", "Show Help"},
  };
  for (const ActionRow& row : rows) {
    SCOPED_TRACE(row.action->objectName().toStdString());
    EXPECT_EQ(QString(row.category), row.action->property("category").toString());
    EXPECT_EQ(QString(row.caption), QString(row.action->text()).remove('&'));
    if (*row.hint != '\0') {
      EXPECT_EQ(QString(row.hint), row.action->toolTip());
    }
  }
  EXPECT_EQ(QKeySequence(Qt::Key_F9), form.ActionRun->shortcut());

  auto captions = [](const QList<QAction*>& actions) {
    QStringList list;
    for (QAction* a : actions)
      if (!a->isSeparator()) list << (a->menu() ? a->menu()->title() : a->text());
    return list;
  };
  EXPECT_EQ(QStringList({"&File", "&Connection", "&Queue", "&Topic"}),
            captions(form.menuBar()->actions()));
  EXPECT_EQ(
      QStringList({"&Connect", "&Reconnect", "&Disconnect", "R&egister", "&Unregister", "Ed&it"}),
      captions(form.menuBar()->actions()[1]->menu()->actions()));
  EXPECT_EQ(QStringList({"&Create", "&Delete", "&Browse", "&Send"}),
            captions(form.PabQueue->actions()));
  EXPECT_EQ(QStringList({"&Connect", "&Reconnect", "&Disconnect"}),
            captions(form.PabConnection->actions()));
  EXPECT_EQ(QStringList({"&Browse", "&Send"}), captions(form.PabTopic->actions()));
  EXPECT_EQ(6, captions(form.ActionToolBar1->actions()).size());
  EXPECT_EQ(QStringList({"&Run", "Help"}), captions(form.ActionToolBar2->actions()));
  EXPECT_EQ(form.PabConnection, form.TreePopupMenu());
}

TEST_F(MainFormTest, ActionsStartDisabledUntilTheFirstIdlePass) {
  TMainForm form;  // not shown, no idle pass yet
  for (QAction* action : {form.ActionConnect, form.ActionDisconnect, form.ActionUnregister,
                          form.ActionCreateQueue, form.ActionDeleteQueue, form.ActionBrowseQueue})
    EXPECT_FALSE(action->isEnabled()) << action->objectName().toStdString();
  EXPECT_TRUE(form.ActionQuit->isEnabled());
  EXPECT_TRUE(form.ActionRegister->isEnabled());
  // An idle event loop recomputes the enabling by itself.
  form.ActionReconnect->setEnabled(true);
  QEventLoop loop;
  QTimer::singleShot(30, &loop, &QEventLoop::quit);
  loop.exec();
  EXPECT_FALSE(form.ActionReconnect->isEnabled());
}

TEST_F(MainFormTest, MissingFileIsCreatedAndRegistrationsFillTheTree) {
  Open();
  EXPECT_TRUE(fs::exists(m_path));
  EXPECT_EQ(0, m_form->RootNode()->childCount());
  m_form.reset();
  WriteConfig({{"AMQ", "h1", "a", "1"}, {"XB", "h2", "b", "2"}, {"AMQ", "h1", "a", "1"}});
  Open();
  EXPECT_EQ(QStringList({"h1", "h2", "h1"}), Children(m_form->RootNode()));
  EXPECT_TRUE(m_form->RootNode()->isExpanded());
  EXPECT_EQ(2, m_brokers["AMQ"]->Built);
  EXPECT_EQ(1, m_brokers["XB"]->Built);
  EXPECT_EQ(Calls("AMQ"), "");  // nothing connects at start
}

TEST_F(MainFormTest, UnknownTypeStopsFillingButKeepsTheRegistrations) {
  WriteConfig({{"AMQ", "h1", "a", "1"}, {"amq", "h2", "b", "2"}, {"XB", "h3", "c", "3"}});
  ExpectBox(QMessageBox::Ok);
  Open();
  ASSERT_EQ(1u, m_boxes.size());
  EXPECT_EQ(QString("Unknown Connection Type"), m_boxes[0].Text);
  EXPECT_EQ(QMessageBox::Critical, m_boxes[0].Icon);
  EXPECT_EQ(QStringList({"h1"}), Children(m_form->RootNode()));
  EXPECT_EQ(3u, m_form->Config()->GetConnections().size());
  // They are written back at the next save.
  Click(ConnNode(0));
  ExpectBox(QMessageBox::Ok);
  Trigger(m_form->ActionUnregister);
  const std::string text = ReadAll(m_path);
  EXPECT_NE(std::string::npos, text.find("<url>h2</url>")) << text;
  EXPECT_NE(std::string::npos, text.find("<url>h3</url>")) << text;
  EXPECT_EQ(std::string::npos, text.find("<url>h1</url>")) << text;
}

TEST_F(MainFormTest, UnreadableFileIsShownAndKeptAsBadAtTheNextSave) {
  fs::create_directories(fs::path(m_path).parent_path());
  std::ofstream(m_path) << "<appconfig><connections>";
  ExpectBox(QMessageBox::Ok);
  Open();
  ASSERT_EQ(1u, m_boxes.size());
  EXPECT_TRUE(m_boxes[0].Text.contains("Velquon.cfg")) << m_boxes[0].Text.toStdString();
  EXPECT_EQ(0, m_form->RootNode()->childCount());
  EXPECT_EQ("<appconfig><connections>", ReadAll(m_path));  // untouched so far
  Expect([](QDialog&) { return QDialog::Accepted; });      // chooser: ActiveMQ
  Expect([](QDialog&) { return QDialog::Accepted; });      // properties as proposed
  Trigger(m_form->ActionRegister);
  EXPECT_EQ("<appconfig><connections>", ReadAll(m_path + ".bad"));
  EXPECT_NE(std::string::npos, ReadAll(m_path).find("<type>AMQ</type>"));
}

// ---------------------------------------------------------------- selection and views

TEST_F(MainFormTest, ClickOnRegistrationShowsIt) {
  OpenWith("AMQ", "10.0.0.5");
  Click(ConnNode());
  EXPECT_EQ(ConnNode(), m_form->ConnectionNode());
  EXPECT_EQ(QString("10.0.0.5 (joe) - Apache ActiveMQ"), m_form->StatusBar1->text());
  EXPECT_EQ(QString("10.0.0.5 (Apache ActiveMQ)"), ConnNode()->text(0));
  EXPECT_EQ(QString("10.0.0.5 (joe)"), m_form->LabelConnectionTitle->text());
  EXPECT_EQ(QString("Apache ActiveMQ"), m_form->LabelConnectionType->text());
  EXPECT_EQ(QString("10.0.0.5"), m_form->EditUrl->text());
  EXPECT_EQ(QString("joe"), m_form->Edit2->text());
  EXPECT_EQ(QString("pw"), m_form->Edit3->text());
  EXPECT_EQ(m_form->TbsConn, m_form->PgcMain->currentWidget());
  EXPECT_EQ(m_form->PabConnection, m_form->TreePopupMenu());
}

TEST_F(MainFormTest, ConnectFillsTreeLogAndServerInfo) {
  OpenWith("AMQ", "h");
  m_form->MemoCmd->setPlainText("old");
  m_form->MemoResult->setPlainText("old");
  Connect();
  EXPECT_EQ("Connect;GetVersion;Refresh;", Calls("AMQ"));
  EXPECT_EQ(QString("Connected with h\nReading server information ...\nFake 1.0"),
            m_form->MemoConnLog->toPlainText());
  EXPECT_EQ("Name=fake\r\nUptime=1 day", m_form->VleServerInfo->Text());
  EXPECT_EQ(2, m_form->VleServerInfo->rowCount());
  EXPECT_EQ(QStringList({"Clients", "Queues", "Topics"}), Children(ConnNode()));
  EXPECT_EQ(QStringList({"client-1", "client-2"}), Children(Find("0/Clients")));
  EXPECT_EQ(QStringList({"q1", "q2"}), Children(Find("0/Queues")));
  EXPECT_EQ(QStringList({"t1"}), Children(Find("0/Topics")));
  EXPECT_TRUE(ConnNode()->isExpanded());
  EXPECT_EQ(m_form->TbsServerInfo, m_form->PgcMain->currentWidget());
  EXPECT_EQ(QString(), m_form->MemoCmd->toPlainText());
  EXPECT_EQ(QString(), m_form->MemoResult->toPlainText());
  // Reconnect: disconnect, then connect again.
  m_brokers["AMQ"]->Calls.clear();
  Trigger(m_form->ActionReconnect);
  EXPECT_EQ("Disconnect;Connect;GetVersion;Refresh;", Calls("AMQ"));
  EXPECT_EQ(3, ConnNode()->childCount());
}

TEST_F(MainFormTest, EmptyListsAddNoGroupAndAnEmptyVersionAnEmptyLine) {
  m_brokers["XB"]->Clients.clear();
  m_brokers["XB"]->Queues.clear();
  m_brokers["XB"]->Version.clear();
  OpenWith("XB", "h");
  Connect();
  EXPECT_EQ(QStringList({"Topics"}), Children(ConnNode()));
  EXPECT_EQ(QString("Connected with h\nReading server information ...\n"),
            m_form->MemoConnLog->toPlainText());
}

TEST_F(MainFormTest, BrokerWithNothingCountsAsNotConnected) {
  auto& broker = *m_brokers["SQS"];
  broker.Clients.clear();
  broker.Queues.clear();
  broker.Topics.clear();
  OpenWith("SQS", "h");
  Connect();
  EXPECT_EQ(0, ConnNode()->childCount());
  EXPECT_EQ("Quit Connect Register Unregister EditRegistration", Enabled());
}

struct ConnectErrorCase {
  const char* label;
  std::string TFakeBroker::*error;
  const char* calls;
  int children;
};

class ConnectErrorTest : public MainFormTest,
                         public ::testing::WithParamInterface<ConnectErrorCase> {};

// Errors of the connect sequence go to the error box; what was done before stays.
TEST_P(ConnectErrorTest, ShownInTheErrorBox) {
  (*m_brokers["AMQ"]).*(GetParam().error) = "Connection refused";
  OpenWith("AMQ", "h");
  ExpectBox(QMessageBox::Ok);
  Connect();
  ASSERT_EQ(1u, m_boxes.size());
  EXPECT_EQ(QString("Connection refused"), m_boxes[0].Text);
  EXPECT_EQ(QString(""), m_boxes[0].Title);
  EXPECT_EQ(QMessageBox::Critical, m_boxes[0].Icon);
  EXPECT_EQ(GetParam().calls, Calls("AMQ"));
  EXPECT_EQ(GetParam().children, ConnNode()->childCount());
  EXPECT_TRUE(m_form->isVisible());
  EXPECT_EQ("Quit Connect Register Unregister EditRegistration", Enabled());
}

INSTANTIATE_TEST_SUITE_P(Steps, ConnectErrorTest,
                         ::testing::Values(ConnectErrorCase{"connect", &TFakeBroker::ConnectError,
                                                            "Connect;", 0},
                                           ConnectErrorCase{"refresh", &TFakeBroker::RefreshError,
                                                            "Connect;GetVersion;Refresh;", 0}),
                         [](const auto& param) { return std::string(param.param.label); });

TEST_F(MainFormTest, DisconnectRemovesChildrenAndServerInfo) {
  OpenWith("AMQ");
  Connect();
  Trigger(m_form->ActionDisconnect);
  EXPECT_EQ(0, ConnNode()->childCount());
  EXPECT_EQ(0, m_form->VleServerInfo->rowCount());
  EXPECT_EQ("Connect;GetVersion;Refresh;Disconnect;", Calls("AMQ"));
}

TEST_F(MainFormTest, FailingDisconnectKeepsTheNodes) {
  m_brokers["XB"]->DisconnectError = "logout failed";
  OpenWith("XB");
  Connect();
  ExpectBox(QMessageBox::Ok);
  Trigger(m_form->ActionDisconnect);
  ASSERT_EQ(1u, m_boxes.size());
  EXPECT_EQ(QString("logout failed"), m_boxes[0].Text);
  EXPECT_EQ(QString("Velquon"), m_boxes[0].Title);  // the application's error display
  EXPECT_EQ(3, ConnNode()->childCount());
}

struct SelectionCase {
  const char* label;
  const char* type;
  const char* node;  // path below the connection node; "" the connection, "/" the root
  bool connect;
  const char* enabled;
  const char* page;
};

class EnablingTest : public MainFormTest, public ::testing::WithParamInterface<SelectionCase> {};

TEST_P(EnablingTest, FollowsSelectionAndKind) {
  const SelectionCase& c = GetParam();
  OpenWith(c.type);
  if (c.connect) Connect();
  const QString path = c.node;
  Click(path == "/" ? m_form->RootNode() : Find(path.isEmpty() ? "0" : "0/" + path));
  EXPECT_EQ(c.enabled, Enabled());
  QTabWidget* pages = m_form->PgcMain;
  EXPECT_EQ(QString(c.page), pages->tabText(pages->currentIndex()));
}

INSTANTIATE_TEST_SUITE_P(
    Table, EnablingTest,
    ::testing::Values(
        SelectionCase{"registered", "AMQ", "", false,
                      "Quit Connect Register Unregister EditRegistration", "Connection"},
        SelectionCase{"amq_connection", "AMQ", "", true,
                      "Quit Reconnect Disconnect Register CreateQueue HelpCmd", "Connection"},
        SelectionCase{"amq_queue", "AMQ", "Queues/q2", true,
                      "Quit Reconnect Disconnect Register CreateQueue DeleteQueue BrowseQueue "
                      "SendToQueue HelpCmd",
                      "Queue"},
        SelectionCase{"amq_topic", "AMQ", "Topics/t1", true,
                      "Quit Reconnect Disconnect Register CreateQueue BrowseTopic SendToTopic "
                      "HelpCmd",
                      "Topic"},
        SelectionCase{"amq_client", "AMQ", "Clients/client-2", true,
                      "Quit Reconnect Disconnect Register CreateQueue HelpCmd", "Client"},
        SelectionCase{"group_selects_connection", "AMQ", "Queues", true,
                      "Quit Reconnect Disconnect Register CreateQueue HelpCmd", "Connection"},
        SelectionCase{"xb_queue", "XB", "Queues/q1", true,
                      "Quit Reconnect Disconnect Register HelpCmd", "Queue"},
        SelectionCase{"xb_topic", "XB", "Topics/t1", true,
                      "Quit Reconnect Disconnect Register BrowseTopic SendToTopic HelpCmd",
                      "Topic"},
        SelectionCase{"sqs_queue", "SQS", "Queues/q1", true,
                      "Quit Reconnect Disconnect Register CreateQueue DeleteQueue BrowseQueue "
                      "SendToQueue HelpCmd",
                      "Queue"},
        SelectionCase{"sqs_topic", "SQS", "Topics/t1", true,
                      "Quit Reconnect Disconnect Register CreateQueue HelpCmd", "Topic"},
        SelectionCase{"root", "AMQ", "/", true, "Quit Register", "Server Info"}),
    [](const auto& param) { return std::string(param.param.label); });

TEST_F(MainFormTest, ClickingTheRootClearsSelectionButKeepsTheStatusBar) {
  OpenWith("AMQ", "h");
  Connect();
  Click(Find("0/Queues/q1"));
  EXPECT_TRUE(m_form->QueueMark());
  Click(m_form->RootNode());
  EXPECT_FALSE(m_form->QueueMark());
  EXPECT_EQ(nullptr, m_form->ConnectionNode());
  EXPECT_EQ(QString("h (joe) - Apache ActiveMQ"), m_form->StatusBar1->text());
  EXPECT_EQ(nullptr, m_form->TreePopupMenu());
}

TEST_F(MainFormTest, ObjectNodesShowTheirInfo) {
  OpenWith("AMQ");
  Connect();
  Click(Find("0/Clients/client-2"));
  EXPECT_EQ("Depth=client-2\r\nName=client-2", m_form->VleClientInfo->Text());
  Click(Find("0/Queues/q2"));
  EXPECT_EQ("Depth=q2\r\nName=q2", m_form->VleQueueInfo->Text());
  EXPECT_EQ(m_form->PabQueue, m_form->TreePopupMenu());
  EXPECT_EQ(ConnNode(), m_form->ConnectionNode());
  Click(Find("0/Topics/t1"));
  EXPECT_EQ("Depth=t1\r\nName=t1", m_form->VleTopicInfo->Text());
  EXPECT_EQ(m_form->PabTopic, m_form->TreePopupMenu());
  EXPECT_EQ(QString("Depth"), m_form->VleTopicInfo->item(0, 0)->text());
  EXPECT_EQ(QString("t1"), m_form->VleTopicInfo->item(0, 1)->text());
}

TEST_F(MainFormTest, ErrorOfAClickGoesToTheApplicationHandler) {
  m_brokers["AMQ"]->ReadInfoError = "Queue not found";
  OpenWith("AMQ");
  Connect();
  ExpectBox(QMessageBox::Ok);
  Click(Find("0/Queues/q1"));
  ASSERT_EQ(1u, m_boxes.size());
  EXPECT_EQ(QString("Queue not found"), m_boxes[0].Text);
  EXPECT_EQ(m_form->TbsQueue, m_form->PgcMain->currentWidget());  // as the failing step left it
}

TEST_F(MainFormTest, DoubleClicks) {
  OpenWith("AMQ");
  DoubleClick(ConnNode());  // not connected: connects
  EXPECT_EQ("Connect;GetVersion;Refresh;", Calls("AMQ"));
  DoubleClick(ConnNode());  // connected: Connect is disabled, nothing happens
  EXPECT_EQ("Connect;GetVersion;Refresh;", Calls("AMQ"));
  m_brokers["AMQ"]->Calls.clear();
  DoubleClick(Find("0/Queues/q1"));
  EXPECT_EQ("ReadQueueInfo(q1);BrowseQueue(q1);", Calls("AMQ"));
  EXPECT_EQ(m_form->TbsQueueData, m_form->PgcQueue->currentWidget());
}

// ---------------------------------------------------------------- registrations

TEST_F(MainFormTest, RegisterWithProposedDefaults) {
  setenv("VELQUON_DEFAULT_PASSWORD", "from-env", 1);
  Open();
  Expect([](QDialog& dialog) {
    auto& chooser = dynamic_cast<TConnTypeForm&>(dialog);
    EXPECT_EQ(QString("Connection Type"), chooser.windowTitle());
    EXPECT_EQ(0, chooser.ListBox1->currentRow());
    EXPECT_EQ(3, chooser.ListBox1->count());
    EXPECT_EQ(QString("Ok"), chooser.Button1->text());
    return QDialog::Accepted;
  });
  Expect([](QDialog& dialog) {
    auto& props = dynamic_cast<TEditConnForm&>(dialog);
    EXPECT_EQ(QString("Connection"), props.windowTitle());
    EXPECT_EQ(QString::fromStdString(platform::LocalIPv4Address()), props.EditUrl->text());
    EXPECT_EQ(QString("joe"), props.EditUsername->text());
    EXPECT_EQ(QString("from-env"), props.EditPassword->text());
    EXPECT_EQ(QLineEdit::Password, props.EditPassword->echoMode());
    props.EditUrl->setText(" 127.0.0.1 ");  // kept exactly as typed
    return QDialog::Accepted;
  });
  Trigger(m_form->ActionRegister);
  ASSERT_EQ(1u, m_form->Config()->GetConnections().size());
  auto conn = m_form->Config()->GetConnections()[0];
  EXPECT_EQ(conn, m_form->CurrentConnection());
  EXPECT_EQ(ConnNode(), m_form->ConnectionNode());
  EXPECT_EQ(ConnNode(), m_form->TrvMain->currentItem());
  EXPECT_EQ(" 127.0.0.1 ", conn->GetUrl());
  EXPECT_EQ(" 127.0.0.1 ", m_brokers["AMQ"]->Url);
  EXPECT_EQ("from-env", m_brokers["AMQ"]->Password);
  EXPECT_EQ(QString(" 127.0.0.1  (Apache ActiveMQ)"), ConnNode()->text(0));
  pugi::xml_document doc;
  config::ReadConfigFile(m_path, doc);
  auto saved = config::LoadConfig(doc);
  ASSERT_EQ(1u, saved->GetConnections().size());
  EXPECT_EQ("AMQ", saved->GetConnections()[0]->GetConnectionType());
  EXPECT_EQ("from-env", saved->GetConnections()[0]->GetPassword());
  EXPECT_EQ("Quit Connect Register Unregister EditRegistration", Enabled());
}

TEST_F(MainFormTest, RegisterSqsProposesEndpointAndPlaceholders) {
  Open();
  Expect([](QDialog& dialog) {
    dynamic_cast<TConnTypeForm&>(dialog).ListBox1->setCurrentRow(1);
    return QDialog::Accepted;
  });
  Expect([](QDialog& dialog) {
    auto& props = dynamic_cast<TEditConnForm&>(dialog);
    EXPECT_EQ(QString("https://queue.amazonaws.com/"), props.EditUrl->text());
    EXPECT_EQ(QString("(Your AWSAccessKeyId)"), props.EditUsername->text());
    EXPECT_EQ(QString("(Your SecretAccessKey)"), props.EditPassword->text());
    return QDialog::Accepted;
  });
  Trigger(m_form->ActionRegister);
  EXPECT_EQ("SQS", m_form->CurrentConnection()->GetConnectionType());
  EXPECT_EQ("", m_brokers["SQS"]->Url);  // the URL is not handed to an SQS adapter
}

TEST_F(MainFormTest, CancellingEitherDialogChangesNothing) {
  Open();
  const std::string before = ReadAll(m_path);
  ExpectBox(QDialog::Rejected);  // chooser closed by its title bar: no properties dialog
  Trigger(m_form->ActionRegister);
  ExpectBox(QDialog::Accepted);
  ExpectBox(QDialog::Rejected);
  Trigger(m_form->ActionRegister);
  EXPECT_TRUE(m_form->Config()->GetConnections().empty());
  EXPECT_EQ(0, m_form->RootNode()->childCount());
  EXPECT_EQ(nullptr, m_form->CurrentConnection());
  EXPECT_EQ(before, ReadAll(m_path));
}

TEST_F(MainFormTest, EditRebuildsTheAdapterAndConnectUsesTheNewUrl) {
  OpenWith("AMQ", "old-host");
  Click(ConnNode());
  Expect([](QDialog& dialog) {
    auto& props = dynamic_cast<TEditConnForm&>(dialog);
    EXPECT_EQ(QString("old-host"), props.EditUrl->text());
    props.EditUrl->setText("new-host");
    props.EditUsername->setText("");
    return QDialog::Accepted;
  });
  Trigger(m_form->ActionEditRegistration);
  EXPECT_EQ(2, m_brokers["AMQ"]->Built);
  EXPECT_EQ("new-host", m_brokers["AMQ"]->Url);
  EXPECT_NE(std::string::npos, ReadAll(m_path).find("<url>new-host</url>"));
  EXPECT_EQ(QString("new-host ()"), m_form->LabelConnectionTitle->text());
  Trigger(m_form->ActionConnect);
  EXPECT_TRUE(m_form->MemoConnLog->toPlainText().startsWith("Connected with new-host"));
}

TEST_F(MainFormTest, UnregisterAsksAndForgetsTheRegistration) {
  WriteConfig({{"AMQ", "h1", "a", "1"}, {"XB", "h2", "b", "2"}});
  Open();
  Click(ConnNode(0));
  ExpectBox(QMessageBox::Cancel);
  Trigger(m_form->ActionUnregister);
  EXPECT_EQ(2u, m_form->Config()->GetConnections().size());
  ExpectBox(QMessageBox::Ok);
  Trigger(m_form->ActionUnregister);
  ASSERT_EQ(2u, m_boxes.size());
  EXPECT_EQ(QString("This will delete \"h1\""), m_boxes[1].Text);
  EXPECT_EQ(QMessageBox::Warning, m_boxes[1].Icon);
  EXPECT_EQ(1u, m_form->Config()->GetConnections().size());
  EXPECT_EQ(QStringList({"h2"}), Children(m_form->RootNode()));
  EXPECT_EQ(nullptr, m_form->CurrentConnection());
  EXPECT_EQ(nullptr, m_form->ConnectionNode());
  EXPECT_EQ("Quit Register", Enabled());
  EXPECT_EQ(std::string::npos, ReadAll(m_path).find("<url>h1</url>"));
}

// ---------------------------------------------------------------- command console

TEST_F(MainFormTest, RunSendsTheTrimmedTextOrTheSelection) {
  OpenWith("AMQ");
  Connect();
  m_form->MemoCmd->setPlainText("  \n\t \n");
  Enabled();
  EXPECT_FALSE(m_form->ActionRun->isEnabled());
  m_form->MemoCmd->setPlainText("  query -QQueue=*\n  list ");
  Trigger(m_form->ActionRun);
  EXPECT_EQ("Connect;GetVersion;Refresh;ExecuteCommand(query -QQueue=*\r\n  list);", Calls("AMQ"));
  EXPECT_EQ(QString("result of query -QQueue=*\n  list"), m_form->MemoResult->toPlainText());
  EXPECT_EQ(m_form->TbsResult, m_form->PgcCommands->currentWidget());
  // A selection of blanks runs the empty command.
  QTextCursor cursor = m_form->MemoCmd->textCursor();
  cursor.setPosition(0);
  cursor.setPosition(2, QTextCursor::KeepAnchor);
  m_form->MemoCmd->setTextCursor(cursor);
  m_brokers["AMQ"]->Calls.clear();
  Trigger(m_form->ActionRun);
  EXPECT_EQ("ExecuteCommand();", Calls("AMQ"));
}

TEST_F(MainFormTest, F9RunsFromAnywhereInTheWindow) {
  OpenWith("AMQ");
  Connect();
  m_form->MemoCmd->setPlainText("list");
  m_form->ApplicationEvents1Idle();
  m_form->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(m_form.get()));
  m_form->TrvMain->setFocus();
  QTest::keyClick(m_form->TrvMain, Qt::Key_F9);
  EXPECT_EQ(QString("result of list"), m_form->MemoResult->toPlainText());
}

TEST_F(MainFormTest, HelpWithStarRunsTheCommandEachTime) {
  m_brokers["AMQ"]->Help = "*help";
  OpenWith("AMQ");
  Connect();
  Trigger(m_form->ActionHelpCmd);
  Trigger(m_form->ActionHelpCmd);
  EXPECT_EQ(QString("help\nhelp"), m_form->MemoCmd->toPlainText());
  EXPECT_EQ("Connect;GetVersion;Refresh;ExecuteCommand(help);ExecuteCommand(help);", Calls("AMQ"));
  EXPECT_EQ(QString("result of help"), m_form->MemoResult->toPlainText());
}

TEST_F(MainFormTest, HelpTextReplacesTheEditor) {
  m_brokers["SQS"]->Help = "No help available for Amazon Simple Queue Service";
  OpenWith("SQS");
  Connect();
  m_form->MemoCmd->setPlainText("something");
  Trigger(m_form->ActionHelpCmd);
  EXPECT_EQ(QString("No help available for Amazon Simple Queue Service"),
            m_form->MemoCmd->toPlainText());
  EXPECT_EQ("Connect;GetVersion;Refresh;", Calls("SQS"));
}

TEST_F(MainFormTest, FailingCommandKeepsThePreviousResult) {
  OpenWith("AMQ");
  Connect();
  m_form->MemoCmd->setPlainText("one");
  Trigger(m_form->ActionRun);
  m_brokers["AMQ"]->CommandError = "Timed out";
  ExpectBox(QMessageBox::Ok);
  Trigger(m_form->ActionRun);
  EXPECT_EQ(QString("Timed out"), m_boxes.at(0).Text);
  EXPECT_EQ(QString("result of one"), m_form->MemoResult->toPlainText());
}

// ---------------------------------------------------------------- queues and topics

TEST_F(MainFormTest, CreateQueueTakesTheNameAsEntered) {
  OpenWith("SQS");
  Connect();
  Expect([](QDialog& dialog) {
    auto& input = dynamic_cast<QInputDialog&>(dialog);
    EXPECT_EQ(QString("New Queue"), input.windowTitle());
    EXPECT_EQ(QString("Name"), input.labelText());
    EXPECT_EQ(QString(""), input.textValue());
    input.setTextValue(" orders ");
    return QDialog::Accepted;
  });
  Trigger(m_form->ActionCreateQueue);
  ExpectBox(QDialog::Rejected);
  Trigger(m_form->ActionCreateQueue);
  EXPECT_EQ("Connect;GetVersion;Refresh;CreateQueue( orders );", Calls("SQS"));
  EXPECT_EQ(QStringList({"q1", "q2"}), Children(Find("0/Queues")));  // tree not updated
}

TEST_F(MainFormTest, DeleteQueueAsksFirst) {
  OpenWith("AMQ");
  Connect();
  Click(Find("0/Queues/q2"));
  m_brokers["AMQ"]->Calls.clear();
  ExpectBox(QMessageBox::Cancel);
  Trigger(m_form->ActionDeleteQueue);
  ExpectBox(QMessageBox::Ok);
  Trigger(m_form->ActionDeleteQueue);
  EXPECT_EQ(QString("This will delete Queue \"q2\""), m_boxes.at(1).Text);
  EXPECT_EQ("DeleteQueue(q2);", Calls("AMQ"));
  EXPECT_NE(nullptr, Find("0/Queues/q2"));
}

TEST_F(MainFormTest, BrowseReplacesTheGridRows) {
  OpenWith("SQS");
  Connect();
  QAbstractItemModelTester tester(m_form->GridQueue->model(),
                                  QAbstractItemModelTester::FailureReportingMode::Fatal);
  Click(Find("0/Queues/q1"));
  Trigger(m_form->ActionBrowseQueue);
  Trigger(m_form->ActionBrowseQueue);
  QAbstractItemModel* model = m_form->GridQueue->model();
  ASSERT_EQ(2, model->rowCount());
  ASSERT_EQ(2, model->columnCount());
  EXPECT_EQ(QVariant("ID"), model->headerData(0, Qt::Horizontal));
  EXPECT_EQ(QVariant("q1-2"), model->data(model->index(1, 0)));
  EXPECT_EQ(m_form->TbsQueue, m_form->PgcMain->currentWidget());
  EXPECT_EQ(m_form->TbsQueueData, m_form->PgcQueue->currentWidget());
  EXPECT_GT(m_form->GridQueue->columnWidth(1), m_form->GridQueue->columnWidth(0));
}

TEST_F(MainFormTest, BrowseTopicFillsTheTopicGrid) {
  OpenWith("XB");
  Connect();
  QAbstractItemModelTester tester(m_form->GridTopicData->model(),
                                  QAbstractItemModelTester::FailureReportingMode::Fatal);
  Click(Find("0/Topics/t1"));
  Trigger(m_form->ActionBrowseTopic);
  EXPECT_EQ(2, m_form->GridTopicData->model()->rowCount());
  EXPECT_EQ(m_form->TbsTopicData, m_form->PgcTopic->currentWidget());
}

TEST_F(MainFormTest, SendCopiesToTheRememberedDestination) {
  OpenWith("AMQ");
  Connect();
  Click(Find("0/Topics/t1"));
  m_brokers["AMQ"]->Calls.clear();
  Expect([](QDialog& dialog) {
    auto& send = dynamic_cast<TSendMsgForm&>(dialog);
    EXPECT_EQ(QString("Send Message"), send.windowTitle());
    EXPECT_EQ(QString("t1"), send.EditDestName->text());
    EXPECT_EQ(1, send.EditNumber->value());
    EXPECT_EQ(1, send.EditNumber->minimum());
    EXPECT_EQ(100, send.EditNumber->maximum());
    send.EditDestName->setText("elsewhere");  // not used
    send.EditNumber->setValue(3);
    send.MemoBody->setPlainText("a\nb");
    return QDialog::Accepted;
  });
  Trigger(m_form->ActionSendToTopic);
  EXPECT_EQ("SendMessage(t1,a\r\nb);SendMessage(t1,a\r\nb);SendMessage(t1,a\r\nb);", Calls("AMQ"));
}

TEST_F(MainFormTest, FailingSendEndsTheLoop) {
  m_brokers["SQS"]->SendFailAt = 1;
  OpenWith("SQS");
  Connect();
  Click(Find("0/Queues/q1"));
  m_brokers["SQS"]->Calls.clear();
  Expect([](QDialog& dialog) {
    dynamic_cast<TSendMsgForm&>(dialog).EditNumber->setValue(5);
    return QDialog::Accepted;
  });
  ExpectBox(QMessageBox::Ok);
  Trigger(m_form->ActionSendToQueue);
  EXPECT_EQ(2u, m_brokers["SQS"]->Calls.size());
  EXPECT_EQ(QString("send failed"), m_boxes.at(0).Text);
  EXPECT_EQ(nullptr, QApplication::overrideCursor());
}

}  // namespace
}  // namespace velquon::app

namespace velquon::app {
namespace {

// Not a check: with VELQUON_SCREENSHOT_DIR set (scripts/screenshot) it saves pictures of a
// connected window for a look at the layout.
TEST_F(MainFormTest, SaveScreenshots) {
  const QString dir = qEnvironmentVariable("VELQUON_SCREENSHOT_DIR");
  if (dir.isEmpty()) GTEST_SKIP() << "VELQUON_SCREENSHOT_DIR not set";
  auto& amq = *m_brokers["AMQ"];
  amq.Version = "ActiveMQ 5.17.2";
  amq.ServerInfo = {"BrokerName=localhost",      "BrokerVersion=5.17.2",
                    "Uptime=2 hours 14 minutes", "TotalConsumerCount=3",
                    "TotalEnqueueCount=1284",    "MemoryPercentUsage=1",
                    "StorePercentUsage=0",       "DataDirectory=/var/lib/activemq/data"};
  amq.Clients = {"ID:workstation-41837-1", "ID:billing-service-2"};
  amq.Queues = {"orders.incoming", "orders.retry", "invoices", "ActiveMQ.DLQ"};
  amq.Topics = {"prices.updates", "ActiveMQ.Advisory.Connection"};
  amq.InfoOf = "Name=%s\r\nQueueSize=12\r\nEnqueueCount=340\r\nDequeueCount=328\r\nConsumerCount=2";
  WriteConfig({{"AMQ", "127.0.0.1", "admin", "pw"},
               {"XB", "xb.example.test", "joe", "pw"},
               {"SQS", "https://queue.amazonaws.com/", "AKIDEXAMPLE", "pw"}});
  Open();
  Connect();
  Click(Find("0/Queues/orders.incoming"));
  Trigger(m_form->ActionBrowseQueue);
  Click(ConnNode(0));
  m_form->ApplicationEvents1Idle();
  QTest::qWait(50);
  EXPECT_TRUE(m_form->grab().save(dir + "/velquon-connected.png"));
  Click(Find("0/Queues/orders.incoming"));
  m_form->PgcQueue->setCurrentWidget(m_form->TbsQueueData);
  m_form->ApplicationEvents1Idle();
  QTest::qWait(50);
  EXPECT_TRUE(m_form->grab().save(dir + "/velquon-queue.png"));
  m_form->PgcBack->setCurrentWidget(m_form->TbsCommands);
  m_form->MemoCmd->setPlainText("query -QQueue=orders.*");
  Trigger(m_form->ActionRun);
  QTest::qWait(50);
  EXPECT_TRUE(m_form->grab().save(dir + "/velquon-commands.png"));
  TConnTypeForm chooser(m_form.get());
  TEditConnForm props(m_form.get());
  props.EditUrl->setText("127.0.0.1");
  props.EditUsername->setText("admin");
  props.EditPassword->setText("secret");
  TSendMsgForm send(m_form.get());
  send.EditDestName->setText("orders.incoming");
  const std::pair<QDialog*, const char*> dialogs[] = {{&chooser, "/velquon-conntype.png"},
                                                      {&props, "/velquon-editconn.png"},
                                                      {&send, "/velquon-sendmsg.png"}};
  for (const auto& [dialog, file] : dialogs) {
    dialog->show();
    QTest::qWait(30);
    EXPECT_TRUE(dialog->grab().save(dir + file));
    dialog->hide();
  }
}

}  // namespace
}  // namespace velquon::app
