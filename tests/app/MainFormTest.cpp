// The main window driven offscreen against fake adapters; dialogs are answered by the test.

#include "app/MainFrm.h"

#include <unistd.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractItemModelTester>
#include <QAction>
#include <QComboBox>
#include <QDateTime>
#include <QDialog>
#include <QEventLoop>
#include <QFormLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QSettings>
#include <QSpinBox>
#include <QSplitter>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QTreeWidget>

#include "FakeAdapter.h"
#include "WindowTestSupport.h"
#include "app/AppSupport.h"
#include "app/ConnTypeFrm.h"
#include "app/EditConnFrm.h"
#include "app/SendMsgFrm.h"
#include "platform/MemTable.h"
#include "platform/SystemInfo.h"
#include "support/TempHome.h"

namespace velquon::app {
namespace {

namespace fs = std::filesystem;
using testing::FakeAdapterMaker;
using testing::TFakeBroker;
using testing::TFakeBrokers;
using testsupport::ReadAll;

// Registered during static initialization, before the tests run. gtest takes ownership of the
// environment object.
const auto* const kQtEnvironment =
    ::testing::AddGlobalTestEnvironment(new testing::TQtEnvironment("app_window_tests"));

// Each test gets fresh TFakeBroker records for four type codes and builds its own form through
// Open, so nothing scripted in one test reaches the next.
class MainFormTest : public testing::TWindowTest {
 protected:
  // The base setup runs first and m_path is read after it. The four records start with the same
  // two clients, two queues and one topic and differ only in display name.
  void SetUp() override {
    TWindowTest::SetUp();
    m_path = config::ConfigFileName();
    for (const char* type : {"AMQ", "SQS", "XB", "SQSJSON"}) {
      auto broker = std::make_shared<TFakeBroker>();
      broker->Clients = {"client-1", "client-2"};
      broker->Queues = {"q1", "q2"};
      broker->Topics = {"t1"};
      m_brokers[type] = broker;
    }
    // These display names begin the tree labels, ahead of the user@host:port part.
    m_brokers["AMQ"]->DisplayName = "Apache ActiveMQ";
    m_brokers["SQS"]->DisplayName = "Amazon Simple Queue Service";
    m_brokers["XB"]->DisplayName = "xmlBlaster";
    m_brokers["SQSJSON"]->DisplayName = "Amazon SQS";
  }

  // The fake maker is installed between construction and ShowForm, so every adapter the form
  // builds from then on comes from m_brokers. Tests that reopen call m_form.reset() first, so the
  // old form is destroyed before the new one is constructed.
  TMainForm& Open() {
    m_form = std::make_unique<TMainForm>();
    Probe().SetAdapterMaker(FakeAdapterMaker(m_brokers));
    ShowForm();
    return *m_form;
  }

  // Writes a single registration (user joe, password pw) before the form exists, so the form reads
  // it at start. The URL defaults to broker-host.
  TMainForm& OpenWith(const std::string& type, const std::string& url = "broker-host") {
    WriteConfig({{type, url, "joe", "pw"}});
    return Open();
  }

  // The first path segment is the connection's index among the root's children, and the rest are
  // node texts below it: "0/Queues/q1" starts at ConnNode(0), then descends into Queues, then q1.
  QTreeWidgetItem* Find(const QString& path) {  // "0/Queues/q1"
    const QStringList parts = path.split('/');
    return Descend(ConnNode(parts[0].toInt()), parts.mid(1));
  }

  // The idle pass between click and double click recomputes action enabling, which the
  // double-click handler follows. On a connected registration Connect is off, so the second double
  // click in DoubleClicks does nothing.
  void DoubleClick(QTreeWidgetItem* node) {
    Click(node);
    m_form->ApplicationEvents1Idle();
    m_form->TrvMainDblClick();
  }

  // Names of the enabled actions after an idle pass, in a fixed order.
  std::string Enabled() {
    // The idle pass comes first because enabling is recomputed only there.
    m_form->ApplicationEvents1Idle();
    std::string names;
    // The fixed list gives a stable order for string comparison. Actions outside it, such as
    // Refresh, Watch or Purge, are never reported.
    for (QAction* action :
         {Probe().ActionQuit, Probe().ActionConnect, Probe().ActionReconnect,
          Probe().ActionDisconnect, Probe().ActionRegister, Probe().ActionUnregister,
          Probe().ActionEditRegistration, Probe().ActionCreateQueue, Probe().ActionDeleteQueue,
          Probe().ActionBrowseQueue, Probe().ActionSendToQueue, Probe().ActionBrowseTopic,
          Probe().ActionSendToTopic, Probe().ActionRun, Probe().ActionHelpCmd}) {
      if (!action->isEnabled()) continue;
      if (!names.empty()) names += ' ';
      // The object name minus its first six characters, the "Action" prefix:
      // "ActionEditRegistration" is reported as "EditRegistration".
      names += action->objectName().mid(6).toStdString();
    }
    return names;
  }

  // Each call is followed by a semicolon: no calls give "", and Connect then GetVersion give
  // "Connect;GetVersion;".
  std::string Calls(const std::string& type) {
    std::string text;
    for (const auto& call : m_brokers[type]->Calls) text += call + ";";
    return text;
  }

  // The connection log shown, without the time stamps ("HH:mm:ss  ") of its lines.
  QString LogText() {
    // An empty log still splits into one empty line, which fails the stamp check below, so this
    // helper is only meaningful once the log has lines.
    QStringList lines = Probe().MemoConnLog->toPlainText().split('\n');
    for (QString& line : lines) {
      EXPECT_TRUE(QRegularExpression("^\\d\\d:\\d\\d:\\d\\d  ").match(line).hasMatch())
          << line.toStdString();
      // Ten characters: the eight of HH:mm:ss plus the two spaces matched above.
      line = line.mid(10);
    }
    return lines.join('\n');
  }

  // The configuration file the form reads and writes, taken from config::ConfigFileName after the
  // base setup.
  std::string m_path;
  // Keyed by type code; the fake maker gets a copy of this map. The records are shared, so a
  // change made here reaches adapters already built.
  TFakeBrokers m_brokers;
};

// ---------------------------------------------------------------- layout and start-up

TEST_F(MainFormTest, WindowLayoutAndActions) {
  TMainForm& form = Open();
  // Built after Open, the probe reads the form's current widgets.
  const TMainFormProbe probe(form);
  EXPECT_EQ(QString("Velquon"), form.windowTitle());
  // 879 x 572, unless the screen leaves less room.
  const QRect room = form.screen()->availableGeometry();
  // Worked example: with 1000 x 600 available the bound is 900 x 540, so the expected size is 879
  // x 540. That already exceeds the 640 x 480 minimum, so expandedTo leaves it unchanged.
  EXPECT_EQ(QSize(879, 572)
                .boundedTo(QSize(room.width() * 9 / 10, room.height() * 9 / 10))
                .expandedTo(QSize(640, 480)),
            form.size());
  EXPECT_EQ(QSize(640, 480), form.minimumSize());
  EXPECT_EQ(QString("Connections"), probe.RootNode()->text(0));
  EXPECT_EQ(QString("not connected"), probe.LabelConnectionTitle->text());
  EXPECT_EQ(QString(""), probe.LabelConnectionType->text());
  EXPECT_TRUE(probe.LabelConnectionTitle->font().bold());
  // Compared as sets, so only the two back tabs' captions are checked, not their order.
  EXPECT_EQ(QSet<QString>({"Object View", "MQ Commands"}),
            QSet<QString>({probe.PgcBack->tabText(0), probe.PgcBack->tabText(1)}));
  QStringList pages;
  for (int i = 0; i < probe.PgcMain->count(); ++i) pages << probe.PgcMain->tabText(i);
  EXPECT_EQ(QStringList({"Connection", "Server Info", "Client", "Queue", "Topic"}), pages);
  EXPECT_EQ(probe.TbsObject, probe.PgcBack->currentWidget());
  EXPECT_EQ(probe.TbsConn, probe.PgcMain->currentWidget());
  EXPECT_EQ(probe.TbsQueueInfo, probe.PgcQueue->currentWidget());
  EXPECT_EQ(probe.TbsTopicInfo, probe.PgcTopic->currentWidget());
  EXPECT_EQ(probe.TbsLog, probe.PgcCommands->currentWidget());
  EXPECT_EQ(QTabWidget::South, probe.PgcCommands->tabPosition());
  EXPECT_EQ(QLineEdit::Password, probe.Edit3->echoMode());
  EXPECT_EQ(QString("Property"), probe.VleServerInfo->horizontalHeaderItem(0)->text());
  EXPECT_EQ(QString("Value"), probe.VleServerInfo->horizontalHeaderItem(1)->text());

  struct ActionRow {
    QAction* action;
    const char* category;
    const char* caption;
    const char* hint;
  };
  // An empty hint means the action's status tip and tool tip are not checked.
  const ActionRow rows[] = {
      {probe.ActionQuit, "File", "Quit", "Close Application"},
      {probe.ActionConnect, "Connection", "Connect", "Connect to the Message Broker"},
      {probe.ActionReconnect, "Connection", "Reconnect", "Disconnect and connect again"},
      {probe.ActionDisconnect, "Connection", "Disconnect", ""},
      {probe.ActionRegister, "Connection", "Register", "Register a new Message Broker Connection"},
      {probe.ActionUnregister, "Connection", "Unregister", ""},
      {probe.ActionEditRegistration, "Connection", "Edit", ""},
      {probe.ActionCreateQueue, "Queue", "Create", "Create a new Message Queue"},
      {probe.ActionDeleteQueue, "Queue", "Delete", ""},
      {probe.ActionBrowseQueue, "Queue", "Browse", ""},
      {probe.ActionSendToQueue, "Queue", "Send", "Send a message to the selected Queue"},
      {probe.ActionBrowseTopic, "Topic", "Browse", ""},
      {probe.ActionSendToTopic, "Topic", "Send", "Send a message to the selected Topic"},
      {probe.ActionRun, "Command", "Run", "Run Command"},
      {probe.ActionHelpCmd, "Command", "Help", "Show Help"},
  };
  for (const ActionRow& row : rows) {
    SCOPED_TRACE(row.action->objectName().toStdString());
    EXPECT_EQ(QString(row.category), row.action->property("category").toString());
    // remove('&') drops the mnemonic markers, so "&Connect" compares as "Connect".
    EXPECT_EQ(QString(row.caption), QString(row.action->text()).remove('&'));
    if (*row.hint != '\0') {
      EXPECT_EQ(QString(row.hint), row.action->statusTip());
      EXPECT_TRUE(row.action->toolTip().startsWith(row.hint));  // and the key, if any
    }
  }
  EXPECT_EQ(QKeySequence(Qt::Key_F9), probe.ActionRun->shortcut());
  EXPECT_EQ(QKeySequence("Ctrl+Q"), probe.ActionQuit->shortcut());
  EXPECT_EQ(QKeySequence("Ctrl+N"), probe.ActionRegister->shortcut());
  EXPECT_EQ(QKeySequence(Qt::Key_F5), probe.ActionRefresh->shortcut());
  EXPECT_EQ(QKeySequence(QKeySequence::Delete), probe.ActionDeleteQueue->shortcut());
  EXPECT_EQ(QKeySequence("Ctrl+Return"), probe.ActionSendToQueue->shortcut());
  EXPECT_EQ(QKeySequence("Ctrl+Return"), probe.ActionSendToTopic->shortcut());
  // Register's tool tip must both start with its hint and end with its key in parentheses.
  EXPECT_TRUE(probe.ActionRegister->toolTip().endsWith("(Ctrl+N)"))
      << probe.ActionRegister->toolTip().toStdString();

  // Separators are skipped, and an action that opens a submenu contributes the submenu's title, so
  // the menu bar lists "&File" rather than an empty action text.
  auto captions = [](const QList<QAction*>& actions) {
    QStringList list;
    for (QAction* a : actions)
      if (!a->isSeparator()) list << (a->menu() ? a->menu()->title() : a->text());
    return list;
  };
  EXPECT_EQ(QStringList({"&File", "&Connection", "&Queue", "&Topic", "&Help"}),
            captions(form.menuBar()->actions()));
  EXPECT_EQ(QStringList({"&Connect", "&Reconnect", "&Disconnect", "R&egister", "&Unregister",
                         "Ed&it", "Re&fresh"}),
            captions(form.menuBar()->actions()[1]->menu()->actions()));
  EXPECT_EQ(QStringList({"&About Velquon"}),
            captions(form.menuBar()->actions()[4]->menu()->actions()));
  // Every menu's mnemonics are unique.
  for (QAction* menu : form.menuBar()->actions()) {
    QSet<QChar> keys;
    for (const QString& caption : captions(menu->menu()->actions())) {
      // The key is the character after the first '&', in lower case. A caption without '&' stops
      // the test through ASSERT_GE, so every menu-bar entry needs a mnemonic.
      const int amp = caption.indexOf('&');
      ASSERT_GE(amp, 0) << caption.toStdString();
      const QChar key = caption.at(amp + 1).toLower();
      EXPECT_FALSE(keys.contains(key)) << caption.toStdString();
      keys.insert(key);
    }
  }
  // Captions compare with their ellipsis character and ampersand positions exactly as written.
  EXPECT_EQ(QStringList({"&Create", "&Delete", "&Browse", "&Send", "&Purge", "&Import…", "&Export…",
                         "Re&fresh"}),
            captions(probe.PabQueue->actions()));
  EXPECT_EQ(
      QStringList({"&Connect", "&Reconnect", "&Disconnect", "Ed&it", "&Unregister", "Re&fresh"}),
      captions(probe.PabConnection->actions()));
  EXPECT_EQ(QStringList({"&Browse", "&Send", "&Watch", "&Import…", "&Export…", "Re&fresh"}),
            captions(probe.PabTopic->actions()));
  EXPECT_EQ(QStringList({"R&egister"}), captions(probe.RootMenu->actions()));
  EXPECT_EQ(QStringList({"&Create", "Re&fresh"}), captions(probe.QueueGroupMenu->actions()));
  // Only the count is checked for the first toolbar, separators excluded.
  EXPECT_EQ(6, captions(probe.ActionToolBar1->actions()).size());
  EXPECT_EQ(QStringList({"&Run", "Help"}), captions(probe.ActionToolBar2->actions()));
  EXPECT_NE(probe.PabConnection, probe.TreePopupMenu());  // no connection selected yet
}

TEST_F(MainFormTest, SizeAndSplittersAreRememberedAcrossRuns) {
  Open();
  m_form->resize(700, 500);
  // Found by object name, so the splitter must keep the name MainSplitter.
  auto* splitter = m_form->findChild<QSplitter*>("MainSplitter");
  ASSERT_NE(nullptr, splitter);
  splitter->setSizes({333, 367});
  // The sizes are read back rather than taken from the request, since a splitter may adjust what
  // it is given. The reopened form must restore exactly these.
  const QList<int> sizes = splitter->sizes();
  m_form->close();  // closing saves
  m_form.reset();
  Open();
  // The new form is built through Open, so it reads what the closed one saved.
  EXPECT_EQ(QSize(700, 500), m_form->size());
  EXPECT_EQ(sizes, m_form->findChild<QSplitter*>("MainSplitter")->sizes());
  // The registrations file holds registrations only.
  EXPECT_EQ(std::string::npos, ReadAll(m_path).find("geometry"));
  // Clears the saved window settings so the next test starts from the default size.
  QSettings(QStringLiteral("tarnvale"), QStringLiteral("Velquon-window")).clear();
}

TEST_F(MainFormTest, ActionsStartDisabledUntilTheFirstIdlePass) {
  TMainForm form;  // not shown, no idle pass yet
  const TMainFormProbe probe(form);
  for (QAction* action :
       {probe.ActionConnect, probe.ActionDisconnect, probe.ActionUnregister,
        probe.ActionCreateQueue, probe.ActionDeleteQueue, probe.ActionBrowseQueue})
    EXPECT_FALSE(action->isEnabled()) << action->objectName().toStdString();
  EXPECT_TRUE(probe.ActionQuit->isEnabled());
  EXPECT_TRUE(probe.ActionRegister->isEnabled());
  // An idle event loop recomputes the enabling by itself.
  probe.ActionReconnect->setEnabled(true);
  QEventLoop loop;
  QTimer::singleShot(30, &loop, &QEventLoop::quit);
  loop.exec();
  EXPECT_FALSE(probe.ActionReconnect->isEnabled());
}

TEST_F(MainFormTest, MissingFileIsCreatedAndRegistrationsFillTheTree) {
  Open();
  // The file exists right after Open, so it is written at start and not only at the first change.
  EXPECT_TRUE(fs::exists(m_path));
  EXPECT_EQ(0, Probe().RootNode()->childCount());
  m_form.reset();
  // Two identical AMQ registrations stay two nodes, each with its own adapter: Built is 2 for AMQ
  // and 1 for XB.
  WriteConfig({{"AMQ", "h1", "a", "1"}, {"XB", "h2", "b", "2"}, {"AMQ", "h1", "a", "1"}});
  Open();
  // Labels tell registrations apart from the start, before anything connects.
  EXPECT_EQ(QStringList({"Apache ActiveMQ, a@h1:61613", "xmlBlaster, b@h2:7607",
                         "Apache ActiveMQ, a@h1:61613"}),
            Children(Probe().RootNode()));
  EXPECT_TRUE(Probe().RootNode()->isExpanded());
  EXPECT_EQ(2, m_brokers["AMQ"]->Built);
  EXPECT_EQ(1, m_brokers["XB"]->Built);
  EXPECT_EQ(Calls("AMQ"), "");  // nothing connects at start
}

TEST_F(MainFormTest, UnknownTypeStopsFillingButKeepsTheRegistrations) {
  // The type "amq" differs only in case, and the maker's lookup is exact, so it gets no adapter.
  // Filling stops there: the XB registration after it is left out of the tree too, while the
  // configuration still holds all three.
  WriteConfig({{"AMQ", "h1", "a", "1"}, {"amq", "h2", "b", "2"}, {"XB", "h3", "c", "3"}});
  ExpectBox(QMessageBox::Ok);
  Open();
  ASSERT_EQ(1u, m_boxes.size());
  EXPECT_EQ(QString("Unknown Connection Type"), m_boxes[0].Text);
  EXPECT_EQ(QMessageBox::Critical, m_boxes[0].Icon);
  EXPECT_EQ(QStringList({"Apache ActiveMQ, a@h1:61613"}), Children(Probe().RootNode()));
  EXPECT_EQ(3u, Probe().Config()->GetConnections().size());
  // They are written back at the next save.
  Click(ConnNode(0));
  // This OK answers the unregister confirmation for h1.
  ExpectBox(QMessageBox::Ok);
  Trigger(Probe().ActionUnregister);
  const std::string text = ReadAll(m_path);
  EXPECT_NE(std::string::npos, text.find("<url>h2</url>")) << text;
  EXPECT_NE(std::string::npos, text.find("<url>h3</url>")) << text;
  EXPECT_EQ(std::string::npos, text.find("<url>h1</url>")) << text;
}

TEST_F(MainFormTest, UnreadableFileIsShownAndKeptAsBadAtTheNextSave) {
  fs::create_directories(fs::path(m_path).parent_path());
  // An unfinished XML document that cannot be parsed.
  std::ofstream(m_path) << "<appconfig><connections>";
  ExpectBox(QMessageBox::Ok);
  Open();
  ASSERT_EQ(1u, m_boxes.size());
  EXPECT_TRUE(m_boxes[0].Text.contains("Velquon.cfg")) << m_boxes[0].Text.toStdString();
  EXPECT_EQ(0, Probe().RootNode()->childCount());
  EXPECT_EQ("<appconfig><connections>", ReadAll(m_path));  // untouched so far
  Expect([](QDialog&) { return QDialog::Accepted; });      // chooser: ActiveMQ
  Expect([](QDialog&) { return QDialog::Accepted; });      // properties as proposed
  Trigger(Probe().ActionRegister);
  // The first save keeps the unreadable content in a file with .bad appended to its name, and the
  // configuration file now holds the new registration.
  EXPECT_EQ("<appconfig><connections>", ReadAll(m_path + ".bad"));
  EXPECT_NE(std::string::npos, ReadAll(m_path).find("<type>AMQ</type>"));
}

// ---------------------------------------------------------------- selection and views

TEST_F(MainFormTest, ClickOnRegistrationShowsIt) {
  // No port is stored in the URL, so the labels show 61613, the port the AMQ dialog proposes.
  OpenWith("AMQ", "10.0.0.5");
  Click(ConnNode());
  EXPECT_EQ(ConnNode(), Probe().ConnectionNode());
  EXPECT_EQ(QString("Apache ActiveMQ, joe@10.0.0.5:61613: not connected"),
            Probe().StatusBar1->text());
  EXPECT_EQ(QString("Apache ActiveMQ, joe@10.0.0.5:61613"), ConnNode()->text(0));
  EXPECT_EQ(QString("Apache ActiveMQ, joe@10.0.0.5:61613"), Probe().LabelConnectionTitle->text());
  // The type label joins the URL and the state with an em dash, U+2014.
  EXPECT_EQ(QString("10.0.0.5 \u2014 not connected"), Probe().LabelConnectionType->text());
  EXPECT_EQ(QStringList({"Connection"}), Probe().VisiblePages());
  EXPECT_EQ(QString("10.0.0.5"), Probe().EditUrl->text());
  EXPECT_EQ(QString("joe"), Probe().Edit2->text());
  EXPECT_EQ(QString("pw"), Probe().Edit3->text());
  EXPECT_EQ(Probe().TbsConn, Probe().PgcMain->currentWidget());
  // Right-clicking in the tree now offers the connection menu.
  EXPECT_EQ(Probe().PabConnection, Probe().TreePopupMenu());
}

TEST_F(MainFormTest, ConnectFillsTreeLogAndServerInfo) {
  OpenWith("AMQ", "h");
  // Both editors get text before connecting so the test can show that connecting empties them.
  Probe().MemoCmd->setPlainText("old");
  Probe().MemoResult->setPlainText("old");
  Connect();
  // Connect, version, then refresh: the order the fake records for a successful connect.
  EXPECT_EQ("Connect;GetVersion;Refresh;", Calls("AMQ"));
  EXPECT_EQ(QString("Connecting to h \u2026\nConnected with h\nReading server information "
                    "...\nFake 1.0"),
            LogText());
  EXPECT_EQ(QStringList({"Connection", "Server Info"}), Probe().VisiblePages());
  // The property table keeps the lines as given, joined with \r\n, alongside its two rows.
  EXPECT_EQ("Name=fake\r\nUptime=1 day", Probe().VleServerInfo->Text());
  EXPECT_EQ(2, Probe().VleServerInfo->rowCount());
  EXPECT_EQ(QStringList({"Clients", "Queues", "Topics"}), Children(ConnNode()));
  EXPECT_EQ(QStringList({"client-1", "client-2"}), Children(Find("0/Clients")));
  EXPECT_EQ(QStringList({"q1", "q2"}), Children(Find("0/Queues")));
  EXPECT_EQ(QStringList({"t1"}), Children(Find("0/Topics")));
  EXPECT_TRUE(ConnNode()->isExpanded());
  EXPECT_EQ(Probe().TbsServerInfo, Probe().PgcMain->currentWidget());
  EXPECT_EQ(QString(), Probe().MemoCmd->toPlainText());
  EXPECT_EQ(QString(), Probe().MemoResult->toPlainText());
  // Reconnect: disconnect, then connect again.
  m_brokers["AMQ"]->Calls.clear();
  Trigger(Probe().ActionReconnect);
  EXPECT_EQ("Disconnect;Connect;GetVersion;Refresh;", Calls("AMQ"));
  EXPECT_EQ(3, ConnNode()->childCount());
  // Reconnect appends to the log rather than clearing it, so only the ending is checked.
  EXPECT_TRUE(
      LogText().endsWith("Fake 1.0\nDisconnected\nConnecting to h \u2026\nConnected "
                         "with h\nReading server information ...\nFake 1.0"))
      << LogText().toStdString();
}

TEST_F(MainFormTest, EmptyListsAddNoGroupAndAnEmptyVersionAnEmptyLine) {
  // XB keeps only its topic, so a single group appears. With Version empty, the log's last line is
  // empty, hence the trailing \n in the expected text.
  m_brokers["XB"]->Clients.clear();
  m_brokers["XB"]->Queues.clear();
  m_brokers["XB"]->Version.clear();
  OpenWith("XB", "h");
  Connect();
  EXPECT_EQ(QStringList({"Topics"}), Children(ConnNode()));
  EXPECT_EQ(QString("Connecting to h \u2026\nConnected with h\nReading server information "
                    "...\n"),
            LogText());
}

TEST_F(MainFormTest, BrokerWithNothingCountsAsNotConnected) {
  auto& broker = *m_brokers["SQS"];
  broker.Clients.clear();
  broker.Queues.clear();
  broker.Topics.clear();
  OpenWith("SQS", "h");
  Connect();
  EXPECT_EQ(0, ConnNode()->childCount());
  // With no objects at all, the action set equals that of a registration that was never connected:
  // Connect is on, while Disconnect and Reconnect are off.
  EXPECT_EQ("Quit Connect Register Unregister EditRegistration", Enabled());
}

// One row per step that can fail: error points at the TFakeBroker field to set, calls is the
// expected Calls text, and children is the expected node count.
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
  // The connect error box has an empty title, unlike the disconnect error box below, which is
  // titled Velquon.
  EXPECT_EQ(QString(""), m_boxes[0].Title);
  EXPECT_EQ(QMessageBox::Critical, m_boxes[0].Icon);
  EXPECT_EQ(GetParam().calls, Calls("AMQ"));
  // Even when Refresh fails after a successful Connect, no child nodes are added, and the Enabled
  // check shows the connection counts as not connected.
  EXPECT_EQ(GetParam().children, ConnNode()->childCount());
  EXPECT_TRUE(m_form->isVisible());
  EXPECT_EQ("Quit Connect Register Unregister EditRegistration", Enabled());
  // The log has no "Connected" line for a connect that failed.
  EXPECT_EQ(QString("Connecting to h \u2026\nConnect failed: Connection refused"), LogText());
}

// The label becomes the test name's suffix, giving
// Steps/ConnectErrorTest.ShownInTheErrorBox/connect and /refresh.
INSTANTIATE_TEST_SUITE_P(Steps, ConnectErrorTest,
                         ::testing::Values(ConnectErrorCase{"connect", &TFakeBroker::ConnectError,
                                                            "Connect;", 0},
                                           ConnectErrorCase{"refresh", &TFakeBroker::RefreshError,
                                                            "Connect;GetVersion;Refresh;", 0}),
                         [](const auto& param) { return std::string(param.param.label); });

TEST_F(MainFormTest, DisconnectRemovesChildrenAndServerInfo) {
  OpenWith("AMQ");
  Connect();
  Trigger(Probe().ActionDisconnect);
  EXPECT_EQ(0, ConnNode()->childCount());
  // The server info table is emptied as well as the tree.
  EXPECT_EQ(0, Probe().VleServerInfo->rowCount());
  EXPECT_EQ("Connect;GetVersion;Refresh;Disconnect;", Calls("AMQ"));
}

TEST_F(MainFormTest, FailingDisconnectKeepsTheNodes) {
  m_brokers["XB"]->DisconnectError = "logout failed";
  OpenWith("XB");
  Connect();
  ExpectBox(QMessageBox::Ok);
  Trigger(Probe().ActionDisconnect);
  ASSERT_EQ(1u, m_boxes.size());
  EXPECT_EQ(QString("logout failed"), m_boxes[0].Text);
  EXPECT_EQ(QString("Velquon"), m_boxes[0].Title);  // the application's error display
  // A failed disconnect leaves the three groups in place.
  EXPECT_EQ(3, ConnNode()->childCount());
}

// The tree counts what the broker gives: objects in each group, and a queue's messages once
// its information has been read.
TEST_F(MainFormTest, TreeShowsCountsWhereTheBrokerGivesThem) {
  // Each read gives "ApproximateNumberOfMessages=3\r\nQueue=q1\r\nName=q1", from which the tree
  // takes 3 as the queue's message count.
  m_brokers["SQS"]->InfoOf = "ApproximateNumberOfMessages=3\r\nQueue=%s";
  OpenWith("SQS");
  Connect();
  // A group's second column counts its children: two queues.
  EXPECT_EQ(QString("2"), Find("0/Queues")->text(1));
  EXPECT_EQ(QString(), Find("0/Queues/q1")->text(1));  // not read yet: no count
  Click(Find("0/Queues/q1"));
  EXPECT_EQ(QString("3"), Find("0/Queues/q1")->text(1));
  EXPECT_TRUE(Find("0/Queues/q1")->toolTip(0).contains("3 message(s)"))
      << Find("0/Queues/q1")->toolTip(0).toStdString();
  // Information without a count shows none.
  m_brokers["SQS"]->InfoOf = "Depth=%s";
  Click(Find("0/Topics/t1"));
  EXPECT_EQ(QString(), Find("0/Topics/t1")->text(1));
}

struct ReadableCase {
  const char* name;
  const char* value;
  const char* shown;
};

// Calls the free function ReadableValue directly, without a window.
class ReadableValueTest : public ::testing::TestWithParam<ReadableCase> {};

TEST_P(ReadableValueTest, ShowsTheValueAsAPersonReadsIt) {
  EXPECT_EQ(QString(GetParam().shown), ReadableValue(GetParam().name, GetParam().value));
}

// Worked numbers: 1160 s is 19 min 20 s; 90061 is 86400 + 3600 + 60 + 1; 377457088 / 1048576 is
// about 359.97, shown as 360.0 MiB; 262144 / 1024 is 256.0 KiB; 345600 / 86400 is 4 d; 2147483647,
// the largest 32-bit signed value, reads as unlimited.
INSTANTIATE_TEST_SUITE_P(
    Table, ReadableValueTest,
    ::testing::Values(ReadableCase{"Uptime", "1160", "19 min 20 s"},
                      ReadableCase{"Uptime", "90061", "1 d 1 h 1 min 1 s"},
                      ReadableCase{"Uptime", "1 day", "1 day"},  // not a number: as given
                      ReadableCase{"Free Memory", "377457088", "360.0 MiB"},
                      ReadableCase{"MaximumMessageSize", "262144", "256.0 KiB"},
                      ReadableCase{"MemoryPercentUsage", "3", "3"},
                      ReadableCase{"Max. Clients", "2147483647", "unlimited"},
                      ReadableCase{"VisibilityTimeout", "30", "30 s"},
                      ReadableCase{"MessageRetentionPeriod", "345600", "4 d"},
                      ReadableCase{"ReceiveMessageWaitTimeSeconds", "0", "0 s"},
                      ReadableCase{"QueueSize", "1048576", "1048576"},  // a count stays a count
                      ReadableCase{"Name", "orders", "orders"}));

TEST(PropertyTable, KeyRowsFirstReadableValuesSortableAndResizable) {
  const qint64 created = 1700000000;  // seconds since the epoch
  TPropertyTable table;
  // The input order differs from the expected row order. Name, QueueSize, ConsumerCount,
  // MemoryLimit and CreatedTimestamp come first in that order, and Alpha, which is not among them,
  // comes last.
  table.SetText("MemoryLimit = 1048576\r\nName = orders\r\nCreatedTimestamp = " +
                std::to_string(created) + "\r\nConsumerCount = 2\r\nQueueSize = 7\r\nAlpha = x");
  ASSERT_EQ(6, table.rowCount());
  QStringList names;
  for (int row = 0; row < table.rowCount(); ++row) names << table.item(row, 0)->text();
  EXPECT_EQ(QStringList(
                {"Name", "QueueSize", "ConsumerCount", "MemoryLimit", "CreatedTimestamp", "Alpha"}),
            names);
  // Row 3 is MemoryLimit after reordering; 1048576 shows as 1.0 MiB, with the raw value in the
  // tool tip.
  EXPECT_EQ(QString("1.0 MiB"), table.item(3, 1)->text());
  EXPECT_TRUE(table.item(3, 1)->toolTip().contains("1048576"));  // the value as given
  // The expected text is built with the same local-time conversion, so the check holds in any time
  // zone.
  EXPECT_EQ(QDateTime::fromSecsSinceEpoch(created).toLocalTime().toString("yyyy-MM-dd HH:mm:ss"),
            table.item(4, 1)->text());
  // The lines as given stay available for copying.
  EXPECT_TRUE(table.Text().starts_with("MemoryLimit = 1048576\r\nName = orders"));
  // A click on the Property header sorts by name; another reverses.
  table.horizontalHeader()->sectionClicked(0);
  EXPECT_EQ(QString("Alpha"), table.item(0, 0)->text());
  table.horizontalHeader()->sectionClicked(0);
  // Descending by name puts QueueSize first, the alphabetically last of the six names.
  EXPECT_EQ(QString("QueueSize"), table.item(0, 0)->text());
  EXPECT_EQ(QHeaderView::Interactive, table.horizontalHeader()->sectionResizeMode(0));
  // New content comes in the key order again.
  table.SetLines({"b=1", "Name=n"});
  EXPECT_EQ(QString("Name"), table.item(0, 0)->text());
}

// One row of the enabling table: type code, node to click, whether to connect first, the expected
// Enabled() text, and the expected visible pages joined by commas.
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
  // The root is clicked directly. An empty path means the connection node itself; any other path
  // is below connection 0.
  Click(path == "/" ? Probe().RootNode() : Find(path.isEmpty() ? "0" : "0/" + path));
  EXPECT_EQ(c.enabled, Enabled());
  // Only the pages that fit the node are shown; the first of them is in front.
  EXPECT_EQ(QString(c.page), Probe().VisiblePages().join(','));
  if (!Probe().VisiblePages().isEmpty()) {
    EXPECT_EQ(Probe().VisiblePages().front(),
              Probe().PgcMain->tabText(Probe().PgcMain->currentIndex()));
  }
  // The hint is visible exactly when no page is.
  EXPECT_EQ(Probe().VisiblePages().isEmpty(), Probe().Hint->isVisibleTo(m_form.get()));
}

// What each kind offers follows what its adapter does: ActiveMQ sends and creates (delete and
// purge need its command agent), SQS has queues, xmlBlaster topics.
INSTANTIATE_TEST_SUITE_P(
    Table, EnablingTest,
    ::testing::Values(
        SelectionCase{"registered", "AMQ", "", false,
                      "Quit Connect Register Unregister EditRegistration", "Connection"},
        SelectionCase{"amq_connection", "AMQ", "", true,
                      "Quit Reconnect Disconnect Register CreateQueue HelpCmd",
                      "Connection,Server Info"},
        // A fake has no command agent: no delete or purge.
        SelectionCase{"amq_queue", "AMQ", "Queues/q2", true,
                      "Quit Reconnect Disconnect Register CreateQueue BrowseQueue SendToQueue "
                      "HelpCmd",
                      "Queue"},
        SelectionCase{"amq_topic", "AMQ", "Topics/t1", true,
                      "Quit Reconnect Disconnect Register CreateQueue SendToTopic HelpCmd",
                      "Topic"},
        SelectionCase{"amq_client", "AMQ", "Clients/client-2", true,
                      "Quit Reconnect Disconnect Register CreateQueue HelpCmd", "Client"},
        SelectionCase{"group_selects_connection", "SQS", "Queues", true,
                      "Quit Reconnect Disconnect Register CreateQueue HelpCmd", ""},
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
        SelectionCase{"sqsjson_queue", "SQSJSON", "Queues/q1", true,
                      "Quit Reconnect Disconnect Register CreateQueue DeleteQueue BrowseQueue "
                      "SendToQueue HelpCmd",
                      "Queue"},
        SelectionCase{"root", "AMQ", "/", true, "Quit Register", ""}),
    [](const auto& param) { return std::string(param.param.label); });

TEST_F(MainFormTest, ClickingTheRootClearsTheSelectionAndEverythingShownOfIt) {
  OpenWith("AMQ", "h");
  Connect();
  Click(Find("0/Queues/q1"));
  // QueueMark is on after selecting a queue, so its clearing below can be observed.
  EXPECT_TRUE(Probe().QueueMark());
  Click(Probe().RootNode());
  EXPECT_FALSE(Probe().QueueMark());
  EXPECT_EQ(nullptr, Probe().ConnectionNode());
  // With nothing selected, the status bar counts the registrations.
  EXPECT_EQ(QString("1 registered connection(s)"), Probe().StatusBar1->text());
  EXPECT_EQ(QString("not connected"), Probe().LabelConnectionTitle->text());
  EXPECT_EQ("", Probe().VleQueueInfo->Text());
  // The previous selection's connection log is not kept on screen.
  EXPECT_EQ(QString(), Probe().MemoConnLog->toPlainText());
  EXPECT_TRUE(Probe().VisiblePages().isEmpty());
  EXPECT_TRUE(Probe().Hint->text().startsWith("Select a connection"));
  EXPECT_EQ(Probe().RootMenu, Probe().TreePopupMenu());
}

TEST_F(MainFormTest, FirstRunSaysHowToBegin) {
  Open();
  EXPECT_TRUE(Probe().VisiblePages().isEmpty());
  EXPECT_TRUE(Probe().Hint->isVisibleTo(m_form.get()));
  EXPECT_TRUE(Probe().Hint->text().contains("Register")) << Probe().Hint->text().toStdString();
  EXPECT_EQ(QString("No connections registered"), Probe().StatusBar1->text());
}

// Everything on the right belongs to the node selected now: moving between objects of
// different registrations and kinds never leaves the previous one's data behind.
TEST_F(MainFormTest, SelectionChangesClearWhatTheLastObjectShowed) {
  // QueueSize=%s puts each queue's own name into its info, so a stale text would be recognisable.
  m_brokers["SQS"]->InfoOf = "QueueSize=%s";
  // Two registrations of different kinds; only the first is connected.
  WriteConfig({{"SQS", "https://sqs.local/", "k", "s"}, {"XB", "xb-host", "joe", "pw"}});
  Open();
  Connect(0);
  Click(Find("0/Queues/q1"));
  EXPECT_EQ("QueueSize=q1\r\nName=q1", Probe().VleQueueInfo->Text());
  // SQS queues browse through BrowseMessages, which gives two rows at the default BrowseCount.
  Trigger(Probe().ActionBrowseQueue);
  EXPECT_EQ(2, Probe().GridQueue->model()->rowCount());
  Click(Find("0/Queues/q2"));  // another queue: the rows of q1 are gone
  EXPECT_EQ(0, Probe().GridQueue->model()->rowCount());
  EXPECT_EQ("QueueSize=q2\r\nName=q2", Probe().VleQueueInfo->Text());
  // The title names the selected object, not the connection.
  EXPECT_EQ(QString("Queue q2"), Probe().LabelConnectionTitle->text());
  Click(ConnNode(1));  // another registration, not connected
  EXPECT_EQ("", Probe().VleQueueInfo->Text());
  EXPECT_EQ("", Probe().VleServerInfo->Text());
  EXPECT_EQ(QStringList({"Connection"}), Probe().VisiblePages());
  EXPECT_EQ(QString("xmlBlaster, joe@xb-host:7607"), Probe().LabelConnectionTitle->text());
  EXPECT_EQ(QString(), Probe().MemoConnLog->toPlainText());
  Click(ConnNode(0));  // back: its own server information and log
  EXPECT_EQ("Name=fake\r\nUptime=1 day", Probe().VleServerInfo->Text());
  EXPECT_TRUE(LogText().contains("Connected with https://sqs.local/"));
  // The queue's Data page is there only for kinds that browse queues.
  Click(Find("0/Queues/q1"));
  EXPECT_TRUE(Probe().PgcQueue->isTabVisible(Probe().PgcQueue->indexOf(Probe().TbsQueueData)));
}

// A broker answer that arrives after the user selected something else is dropped.
TEST_F(MainFormTest, LateAnswerForAnObjectNoLongerSelectedIsDropped) {
  OpenWith("SQS");
  Connect();
  Click(Find("0/Queues/q1"));
  // While the adapter reads q2 (the event loop runs meanwhile for some adapters), the user
  // selects q1 again.
  m_brokers["SQS"]->DuringReadInfo = [this] {
    m_brokers["SQS"]->DuringReadInfo = nullptr;
    Probe().TrvMain->setCurrentItem(Find("0/Queues/q1"));
  };
  // Selecting q2 starts its read, and the hook switches the selection back to q1 during that read.
  Probe().TrvMain->setCurrentItem(Find("0/Queues/q2"));
  EXPECT_EQ(Find("0/Queues/q1"), Probe().TrvMain->currentItem());
  // What is shown is q1's info, read by the nested selection; q2's answer, which arrives later,
  // does not overwrite it.
  EXPECT_EQ("Depth=q1\r\nName=q1", Probe().VleQueueInfo->Text());
  EXPECT_EQ(QString("Queue q1"), Probe().LabelConnectionTitle->text());
  // The dropped answer leaves no error state visible.
  EXPECT_FALSE(Probe().PaneState->isVisibleTo(m_form.get()));
}

TEST_F(MainFormTest, ObjectNodesShowTheirInfo) {
  OpenWith("AMQ");
  Connect();
  Click(Find("0/Clients/client-2"));
  EXPECT_EQ("Depth=client-2\r\nName=client-2", Probe().VleClientInfo->Text());
  Click(Find("0/Queues/q2"));
  EXPECT_EQ("Depth=q2\r\nName=q2", Probe().VleQueueInfo->Text());
  EXPECT_EQ(Probe().PabQueue, Probe().TreePopupMenu());
  // Selecting an object keeps its registration as the connection node.
  EXPECT_EQ(ConnNode(), Probe().ConnectionNode());
  Click(Find("0/Topics/t1"));
  EXPECT_EQ("Depth=t1\r\nName=t1", Probe().VleTopicInfo->Text());
  EXPECT_EQ(Probe().PabTopic, Probe().TreePopupMenu());
  // The key row (Name) first, then the rest as given.
  EXPECT_EQ(QString("Name"), Probe().VleTopicInfo->item(0, 0)->text());
  EXPECT_EQ(QString("Depth"), Probe().VleTopicInfo->item(1, 0)->text());
  // The value cell shows the raw value, t1 for Depth=t1.
  EXPECT_EQ(QString("t1"), Probe().VleTopicInfo->item(1, 1)->text());
}

TEST_F(MainFormTest, FailingReadShowsFailedInThePanel) {
  m_brokers["AMQ"]->ReadInfoError = "Queue not found";
  OpenWith("AMQ");
  Connect();
  Click(Find("0/Queues/q1"));
  // A failed read is reported in the panel and the status bar, not in a message box.
  EXPECT_TRUE(m_boxes.empty());
  EXPECT_EQ(QString("failed: Queue not found"), Probe().PaneState->text());
  EXPECT_TRUE(Probe().PaneState->isVisibleTo(m_form.get()));
  EXPECT_TRUE(Probe().StatusBar1->text().endsWith("failed: Queue not found"));
  EXPECT_EQ("", Probe().VleQueueInfo->Text());
  // The queue page stays in front even though its info is empty.
  EXPECT_EQ(Probe().TbsQueue, Probe().PgcMain->currentWidget());
  // Cleared so the next read succeeds and the failure state can be seen to go away.
  m_brokers["AMQ"]->ReadInfoError.clear();
  Click(Find("0/Topics/t1"));  // the next object starts clean
  EXPECT_FALSE(Probe().PaneState->isVisibleTo(m_form.get()));
}

TEST_F(MainFormTest, DoubleClicks) {
  OpenWith("SQS");
  DoubleClick(ConnNode());  // not connected: connects
  EXPECT_EQ("Connect;GetVersion;Refresh;", Calls("SQS"));
  DoubleClick(ConnNode());  // connected: Connect is disabled, nothing happens
  EXPECT_EQ("Connect;GetVersion;Refresh;", Calls("SQS"));
  m_brokers["SQS"]->Calls.clear();
  DoubleClick(Find("0/Queues/q1"));
  // On a queue of a kind that browses, a double click reads the info and then browses messages,
  // with the Data page in front.
  EXPECT_EQ("ReadQueueInfo(q1);BrowseMessages(q1);", Calls("SQS"));
  EXPECT_EQ(Probe().TbsQueueData, Probe().PgcQueue->currentWidget());
}

// ---------------------------------------------------------------- registrations

TEST_F(MainFormTest, RegisterWithProposedDefaults) {
  // The proposed password comes from this environment variable, as the properties dialog check
  // below shows.
  setenv("VELQUON_DEFAULT_PASSWORD", "from-env", 1);
  Open();
  Expect([](QDialog& dialog) {
    auto& chooser = dynamic_cast<TConnTypeForm&>(dialog);
    EXPECT_EQ(QString("Connection Type"), chooser.windowTitle());
    // Row 0 of the chooser is AMQ, in the order the chooser test checks.
    EXPECT_EQ(0, chooser.ListBox1->currentRow());
    EXPECT_EQ(4, chooser.ListBox1->count());
    EXPECT_EQ(QString("Ok"), chooser.Button1->text());
    return QDialog::Accepted;
  });
  Expect([](QDialog& dialog) {
    auto& props = dynamic_cast<TEditConnForm&>(dialog);
    EXPECT_EQ(QString("Connection"), props.windowTitle());
    // The proposed URL is the machine's local IPv4 address, computed the same way here.
    EXPECT_EQ(QString::fromStdString(platform::LocalIPv4Address()), props.EditUrl->text());
    EXPECT_EQ(QString("joe"), props.EditUsername->text());
    EXPECT_EQ(QString("from-env"), props.EditPassword->text());
    EXPECT_EQ(QLineEdit::Password, props.EditPassword->echoMode());
    props.EditUrl->setText(" 127.0.0.1 ");  // kept exactly as typed
    return QDialog::Accepted;
  });
  Trigger(Probe().ActionRegister);
  ASSERT_EQ(1u, Probe().Config()->GetConnections().size());
  auto conn = Probe().Config()->GetConnections()[0];
  // The new registration becomes current and selected.
  EXPECT_EQ(conn, Probe().CurrentConnection());
  EXPECT_EQ(ConnNode(), Probe().ConnectionNode());
  EXPECT_EQ(ConnNode(), Probe().TrvMain->currentItem());
  EXPECT_EQ(" 127.0.0.1 ", conn->GetUrl());
  // The fake records the URL when SetUsername is called, so this shows the adapter got the URL
  // exactly as typed, spaces included.
  EXPECT_EQ(" 127.0.0.1 ", m_brokers["AMQ"]->Url);
  EXPECT_EQ("from-env", m_brokers["AMQ"]->Password);
  EXPECT_EQ(QString("Apache ActiveMQ, joe@127.0.0.1:61613"), ConnNode()->text(0));
  // The file is read back through the configuration loader to check what was saved.
  pugi::xml_document doc;
  config::ReadConfigFile(m_path, doc);
  auto saved = config::LoadConfig(doc);
  ASSERT_EQ(1u, saved->GetConnections().size());
  EXPECT_EQ("AMQ", saved->GetConnections()[0]->GetConnectionType());
  EXPECT_EQ("from-env", saved->GetConnections()[0]->GetPassword());
  // Registering does not connect.
  EXPECT_EQ("Quit Connect Register Unregister EditRegistration", Enabled());
}

TEST_F(MainFormTest, RegisterSqsProposesEndpointAndPlaceholders) {
  Open();
  Expect([](QDialog& dialog) {
    // Row 1 is the SQS type.
    dynamic_cast<TConnTypeForm&>(dialog).ListBox1->setCurrentRow(1);
    return QDialog::Accepted;
  });
  Expect([](QDialog& dialog) {
    auto& props = dynamic_cast<TEditConnForm&>(dialog);
    EXPECT_EQ(QString("https://queue.amazonaws.com/"), props.EditUrl->text());
    // Placeholders, not text: typing replaces them.
    EXPECT_EQ(QString(), props.EditUsername->text());
    EXPECT_EQ(QString("(Your AWSAccessKeyId)"), props.EditUsername->placeholderText());
    EXPECT_EQ(QString(), props.EditPassword->text());
    EXPECT_EQ(QString("(Your SecretAccessKey)"), props.EditPassword->placeholderText());
    props.EditUsername->setText("AKIDEXAMPLE");
    return QDialog::Accepted;
  });
  Trigger(Probe().ActionRegister);
  EXPECT_EQ("SQS", Probe().CurrentConnection()->GetConnectionType());
  EXPECT_EQ("AKIDEXAMPLE", Probe().CurrentConnection()->GetUsername());
  // The untouched password field stays empty; its placeholder is not stored.
  EXPECT_EQ("", Probe().CurrentConnection()->GetPassword());
  EXPECT_EQ("", m_brokers["SQS"]->Url);  // the URL is not handed to an SQS adapter
}

TEST_F(MainFormTest, TheTypeChooserExplainsEachKind) {
  TConnTypeForm chooser;
  // The first label child holds the chooser's explanation; only its presence is checked.
  auto* label = chooser.findChild<QLabel*>();
  ASSERT_NE(nullptr, label);
  EXPECT_FALSE(label->text().isEmpty());
  const QStringList labels = {"Apache ActiveMQ", "Amazon SQS (2008 SOAP)", "xmlBlaster",
                              "Amazon SQS"};
  const QStringList types = {"AMQ", "SQS", "XB", "SQSJSON"};
  ASSERT_EQ(4, chooser.ListBox1->count());
  for (int i = 0; i < 4; ++i) {
    // Each item's text is a caption line and a description line; the type code is carried
    // separately as UserRole data.
    const QStringList lines = chooser.ListBox1->item(i)->text().split('\n');
    ASSERT_EQ(2, lines.size()) << i;
    EXPECT_EQ(labels[i], lines[0]);
    EXPECT_GT(lines[1].size(), 20) << lines[1].toStdString();  // a line of description
    EXPECT_EQ(types[i], chooser.ListBox1->item(i)->data(Qt::UserRole).toString());
  }
  EXPECT_EQ(QString("Cancel"), chooser.m_cancel->text());
  chooser.show();
  // The title is not cut: the dialog is wider than its caption needs.
  EXPECT_GT(chooser.width(), chooser.fontMetrics().horizontalAdvance(chooser.windowTitle()) * 2);
}

struct KindDialogCase {
  int row;           // in the chooser
  const char* rows;  // the form's row labels, in order
  const char* port;  // the port field's placeholder ("" for kinds without a port)
  bool portEditable;
};

class ConnectionDialogTest : public MainFormTest,
                             public ::testing::WithParamInterface<KindDialogCase> {};

// Each kind's dialog has that kind's fields only.
TEST_P(ConnectionDialogTest, ShowsOnlyTheKindsFields) {
  const KindDialogCase& c = GetParam();
  Open();
  // c is captured by reference; the lambda runs during Trigger below, while the parameter is still
  // alive.
  Expect([&](QDialog& dialog) {
    dynamic_cast<TConnTypeForm&>(dialog).ListBox1->setCurrentRow(c.row);
    return QDialog::Accepted;
  });
  Expect([&](QDialog& dialog) {
    auto& props = dynamic_cast<TEditConnForm&>(dialog);
    auto* form = props.findChild<QFormLayout*>();
    EXPECT_NE(nullptr, form);
    // Returning Rejected when the layout is missing registers nothing, while the failure is still
    // recorded.
    if (form == nullptr) return QDialog::Rejected;
    QStringList rows;
    // Collects the row captions in layout order; rows whose label is not a QLabel are skipped.
    for (int i = 0; i < form->rowCount(); ++i)
      if (auto* text = qobject_cast<QLabel*>(form->itemAt(i, QFormLayout::LabelRole)->widget()))
        rows << text->text();
    EXPECT_EQ(QString(c.rows), rows.join(','));
    const bool hasPort = *c.port != '\0';
    EXPECT_EQ(hasPort, props.EditPort->isVisibleTo(&props));
    EXPECT_EQ(hasPort, form->indexOf(props.EditPort) >= 0);
    if (hasPort) {
      EXPECT_EQ(QString(c.port), props.EditPort->placeholderText());
      EXPECT_EQ(c.portEditable, !props.EditPort->isReadOnly());
    }
    // Optional fields must be in the layout exactly when they are visible, so a hidden widget
    // never leaves an empty row.
    for (QWidget* w :
         {static_cast<QWidget*>(props.EditRegion), static_cast<QWidget*>(props.EditSessionToken),
          static_cast<QWidget*>(props.ComboManagement)})
      EXPECT_EQ(form->indexOf(w) >= 0, w->isVisibleTo(&props)) << w->metaObject()->className();
    // Rejecting the properties dialog leaves no registration, as checked after Trigger.
    return QDialog::Rejected;
  });
  Trigger(Probe().ActionRegister);
  EXPECT_TRUE(Probe().Config()->GetConnections().empty());
}

// Row 0 (AMQ) has an editable port with 61613 proposed, row 2 (XB) shows 7607 read-only, and rows
// 1 and 3 have no port row.
INSTANTIATE_TEST_SUITE_P(
    Kinds, ConnectionDialogTest,
    ::testing::Values(
        KindDialogCase{0, "Name:,Host:,Port:,User Name:,Password:,Management:", "61613", true},
        KindDialogCase{1, "Name:,Endpoint URL:,Access Key ID:,Secret Access Key:", "", false},
        KindDialogCase{2, "Name:,Host:,Port:,User Name:,Password:", "7607", false},
        KindDialogCase{
            3, "Name:,Region:,Endpoint URL:,Access Key ID:,Secret Access Key:,Session Token:", "",
            false}),
    [](const auto& param) { return "Row" + std::to_string(param.param.row); });

// Host and port make the Server URL; a stored URL the user does not touch stays as stored.
TEST_F(MainFormTest, HostAndPortMakeTheServerUrl) {
  WriteConfig({{"AMQ", "stomp://h1:61616/", "joe", "pw"}});
  Open();
  Click(ConnNode());
  // Queues one dialog answer that applies change and accepts, triggers Edit, and returns the
  // stored URL. Expect captures change by reference, which stays valid because the dialog runs
  // inside Trigger.
  const auto edit = [&](const std::function<void(TEditConnForm&)>& change) {
    Expect([&](QDialog& dialog) {
      change(dynamic_cast<TEditConnForm&>(dialog));
      return QDialog::Accepted;
    });
    Trigger(Probe().ActionEditRegistration);
    return Probe().CurrentConnection()->GetUrl();
  };
  EXPECT_EQ("stomp://h1:61616/", edit([](TEditConnForm& props) {
              EXPECT_EQ(QString("h1"), props.EditUrl->text());
              EXPECT_EQ(QString("61616"), props.EditPort->text());
            }));
  // Once host or port is edited, the URL is rebuilt as host:port: h2 and 61617 give h2:61617.
  EXPECT_EQ("h2:61617", edit([](TEditConnForm& props) {
              props.EditUrl->setText("h2");
              props.EditPort->setText("61617");
            }));
  // An empty port leaves the host alone; the label then shows 61613, the kind's proposed port.
  EXPECT_EQ("h2", edit([](TEditConnForm& props) { props.EditPort->clear(); }));
  EXPECT_EQ(QString("Apache ActiveMQ, joe@h2:61613"), ConnNode()->text(0));
  // An IPv6 host is bracketed before the port: ::1 with port 5 gives [::1]:5.
  EXPECT_EQ("[::1]:5", edit([](TEditConnForm& props) {
              props.EditUrl->setText("::1");
              props.EditPort->setText("5");
            }));
  EXPECT_NE(std::string::npos, ReadAll(m_path).find("<url>[::1]:5</url>"));
}

// Test connects with the values as typed, reports, disconnects, and changes nothing stored.
TEST_F(MainFormTest, TestButtonConnectsWithTheTypedValuesAndReports) {
  OpenWith("AMQ", "h");
  Click(ConnNode());
  QStringList outcomes;
  Expect([&](QDialog& dialog) {
    auto& props = dynamic_cast<TEditConnForm&>(dialog);
    EXPECT_TRUE(props.ButtonTest->isVisibleTo(&props));
    props.EditUrl->setText("typed-host");
    props.EditPassword->setText("typed-pw");
    props.ButtonTest->click();
    outcomes << props.LabelTest->text();
    // Set between the two clicks so the first test succeeds and the second fails at Connect.
    m_brokers["AMQ"]->ConnectError = "Connection refused";
    props.ButtonTest->click();
    outcomes << props.LabelTest->text();
    return QDialog::Rejected;
  });
  Trigger(Probe().ActionEditRegistration);
  ASSERT_EQ(2, outcomes.size());
  EXPECT_EQ(QString("Connected: Fake 1.0"), outcomes[0]);
  EXPECT_EQ(QString("Failed: Connection refused"), outcomes[1]);
  // The first test connects, reads the version and disconnects. The second stops at the failing
  // Connect, so no Disconnect follows it.
  EXPECT_EQ("Connect;GetVersion;Disconnect;Connect;", Calls("AMQ"));
  // The typed password reached an adapter of this type, since all AMQ adapters write into the same
  // record.
  EXPECT_EQ("typed-pw", m_brokers["AMQ"]->Password);
  // The registration and its adapter are as they were.
  EXPECT_EQ("h", Probe().CurrentConnection()->GetUrl());
  EXPECT_EQ("pw", Probe().CurrentConnection()->GetPassword());
  EXPECT_EQ(0, ConnNode()->childCount());
}

// The test's wait is a busy period like every broker wait: the window says what it waits for
// and the actions are off until it ends.
TEST_F(MainFormTest, TestButtonWaitsInTheBusyState) {
  OpenWith("XB", "h");
  Click(ConnNode());
  QString busyText;
  bool registerEnabled = true;
  // Samples the window while the fake is inside Connect, the moment the busy state must be
  // showing.
  m_brokers["XB"]->During = [&](const std::string& call) {
    if (call != "Connect") return;
    auto* label = m_form->findChild<QLabel*>(QStringLiteral("BusyLabel"));
    // A missing or hidden label counts as no busy text.
    busyText = label != nullptr && label->isVisible() ? label->text() : QString();
    registerEnabled = Probe().ActionRegister->isEnabled();
  };
  Expect([&](QDialog& dialog) {
    auto& props = dynamic_cast<TEditConnForm&>(dialog);
    props.ButtonTest->click();
    return QDialog::Rejected;
  });
  Trigger(Probe().ActionEditRegistration);
  EXPECT_TRUE(busyText.startsWith("Testing the connection to h - waiting since "))
      << busyText.toStdString();
  EXPECT_FALSE(registerEnabled);
  // Register is enabled again once the wait is over.
  EXPECT_TRUE(Probe().ActionRegister->isEnabled());
}

// Editing keeps what the dialog of the kind does not show (management mode, region, token).
TEST_F(MainFormTest, EditKeepsEveryStoredField) {
  // An SQSJSON registration with an empty URL; its label below shows the region in the URL's
  // place.
  WriteConfig({{"SQSJSON", "", "AKID", "secret"}});
  Open();
  // Set on the stored connection before the dialog opens, so the dialog must show a value it did
  // not write itself.
  Probe().Config()->GetConnections()[0]->SetRegion("eu-west-1");
  Click(ConnNode());
  Expect([](QDialog& dialog) {
    auto& props = dynamic_cast<TEditConnForm&>(dialog);
    EXPECT_EQ(QString("eu-west-1"), props.EditRegion->text());
    props.EditSessionToken->setText("token");
    return QDialog::Accepted;
  });
  Trigger(Probe().ActionEditRegistration);
  const auto current = Probe().CurrentConnection();
  EXPECT_EQ("eu-west-1", current->GetRegion());
  EXPECT_EQ("token", current->GetSessionToken());
  EXPECT_EQ(QString("Amazon SQS, AKID@eu-west-1"), ConnNode()->text(0));

  // The second half reopens with an AMQ registration to check that the management mode survives a
  // later edit that does not touch it.
  m_form.reset();
  WriteConfig({{"AMQ", "h", "joe", "pw"}});
  Open();
  Click(ConnNode());
  Expect([](QDialog& dialog) {
    auto& props = dynamic_cast<TEditConnForm&>(dialog);
    // Selected by item data, the value that is stored.
    props.ComboManagement->setCurrentIndex(props.ComboManagement->findData("stomp"));
    return QDialog::Accepted;
  });
  Trigger(Probe().ActionEditRegistration);
  EXPECT_EQ("stomp", Probe().CurrentConnection()->GetManagementMode());
  Expect([](QDialog& dialog) {
    auto& props = dynamic_cast<TEditConnForm&>(dialog);
    EXPECT_EQ(QString("stomp"), props.ComboManagement->currentData().toString());
    return QDialog::Accepted;
  });
  Trigger(Probe().ActionEditRegistration);
  EXPECT_EQ("stomp", Probe().CurrentConnection()->GetManagementMode());
}

TEST_F(MainFormTest, CancellingEitherDialogChangesNothing) {
  Open();
  // The file's content before, compared at the end to show nothing was saved.
  const std::string before = ReadAll(m_path);
  ExpectBox(QDialog::Rejected);  // chooser closed by its title bar: no properties dialog
  Trigger(Probe().ActionRegister);
  // Chooser accepted, properties dialog rejected.
  ExpectBox(QDialog::Accepted);
  ExpectBox(QDialog::Rejected);
  Trigger(Probe().ActionRegister);
  EXPECT_TRUE(Probe().Config()->GetConnections().empty());
  EXPECT_EQ(0, Probe().RootNode()->childCount());
  EXPECT_EQ(nullptr, Probe().CurrentConnection());
  EXPECT_EQ(before, ReadAll(m_path));
}

TEST_F(MainFormTest, EditRebuildsTheAdapterAndConnectUsesTheNewUrl) {
  OpenWith("AMQ", "old-host");
  Click(ConnNode());
  Expect([](QDialog& dialog) {
    auto& props = dynamic_cast<TEditConnForm&>(dialog);
    EXPECT_EQ(QString("old-host"), props.EditUrl->text());
    props.EditUrl->setText("new-host");
    // An empty user name drops the user@ part from the label.
    props.EditUsername->setText("");
    EXPECT_TRUE(props.EditName->isVisibleTo(&props));
    // The name is stored trimmed, as "Staging", while URLs are kept exactly as typed.
    props.EditName->setText(" Staging ");
    return QDialog::Accepted;
  });
  Trigger(Probe().ActionEditRegistration);
  // Built rises to 2: the edit replaced the registration's adapter, and the new one got the new
  // URL.
  EXPECT_EQ(2, m_brokers["AMQ"]->Built);
  EXPECT_EQ("new-host", m_brokers["AMQ"]->Url);
  EXPECT_NE(std::string::npos, ReadAll(m_path).find("<url>new-host</url>"));
  EXPECT_EQ(QString("Staging \u2014 Apache ActiveMQ, new-host:61613"),
            Probe().LabelConnectionTitle->text());
  EXPECT_NE(std::string::npos, ReadAll(m_path).find("<name>Staging</name>"));
  // The name survives a restart.
  m_form.reset();
  Open();
  EXPECT_EQ(QString("Staging \u2014 Apache ActiveMQ, new-host:61613"), ConnNode()->text(0));
  Click(ConnNode());
  // The reopened form connects with the edited URL.
  Trigger(Probe().ActionConnect);
  EXPECT_TRUE(LogText().contains("\nConnected with new-host")) << LogText().toStdString();
}

TEST_F(MainFormTest, UnregisterAsksAndForgetsTheRegistration) {
  WriteConfig({{"AMQ", "h1", "a", "1"}, {"XB", "h2", "b", "2"}});
  Open();
  Click(ConnNode(0));
  // Cancel on the confirmation keeps both registrations.
  ExpectBox(QMessageBox::Cancel);
  Trigger(Probe().ActionUnregister);
  EXPECT_EQ(2u, Probe().Config()->GetConnections().size());
  ExpectBox(QMessageBox::Ok);
  Trigger(Probe().ActionUnregister);
  ASSERT_EQ(2u, m_boxes.size());
  // m_boxes keeps every box shown, so the second confirmation is at index 1; it names the
  // registration by its URL.
  EXPECT_EQ(QString("This will delete \"h1\""), m_boxes[1].Text);
  EXPECT_EQ(QMessageBox::Warning, m_boxes[1].Icon);
  EXPECT_EQ(1u, Probe().Config()->GetConnections().size());
  EXPECT_EQ(QStringList({"xmlBlaster, b@h2:7607"}), Children(Probe().RootNode()));
  EXPECT_EQ(nullptr, Probe().CurrentConnection());
  EXPECT_EQ(nullptr, Probe().ConnectionNode());
  EXPECT_EQ("Quit Register", Enabled());
  // Nothing on the right still shows the removed registration.
  EXPECT_EQ(Probe().RootNode(), Probe().TrvMain->currentItem());
  EXPECT_EQ(QString("not connected"), Probe().LabelConnectionTitle->text());
  EXPECT_EQ(QString("1 registered connection(s)"), Probe().StatusBar1->text());
  EXPECT_EQ(QString(), Probe().EditUrl->text());
  EXPECT_EQ(std::string::npos, ReadAll(m_path).find("<url>h1</url>"));
}

// ---------------------------------------------------------------- command console

TEST_F(MainFormTest, RunSendsTheTrimmedTextOrTheSelection) {
  OpenWith("AMQ");
  Connect();
  // Only blanks and line breaks, so Run must be disabled.
  Probe().MemoCmd->setPlainText("  \n\t \n");
  // Called for its idle pass, which updates Run's enabling.
  Enabled();
  EXPECT_FALSE(Probe().ActionRun->isEnabled());
  Probe().MemoCmd->setPlainText("  query -QQueue=*\n  list ");
  Trigger(Probe().ActionRun);
  // Leading and trailing blanks are trimmed, inner ones are kept, and the line break is sent as
  // \r\n: "  query -QQueue=*\n  list " becomes "query -QQueue=*\r\n  list". The result pane shows
  // the reply with \n.
  EXPECT_EQ("Connect;GetVersion;Refresh;ExecuteCommand(query -QQueue=*\r\n  list);", Calls("AMQ"));
  EXPECT_EQ(QString("result of query -QQueue=*\n  list"), Probe().MemoResult->toPlainText());
  EXPECT_EQ(Probe().TbsResult, Probe().PgcCommands->currentWidget());
  // A selection of blanks runs the empty command.
  QTextCursor cursor = Probe().MemoCmd->textCursor();
  cursor.setPosition(0);
  cursor.setPosition(2, QTextCursor::KeepAnchor);
  Probe().MemoCmd->setTextCursor(cursor);
  m_brokers["AMQ"]->Calls.clear();
  Trigger(Probe().ActionRun);
  EXPECT_EQ("ExecuteCommand();", Calls("AMQ"));
}

TEST_F(MainFormTest, F9RunsFromAnywhereInTheWindow) {
  OpenWith("AMQ");
  Connect();
  Probe().MemoCmd->setPlainText("list");
  // An idle pass enables Run before the key is sent.
  m_form->ApplicationEvents1Idle();
  m_form->activateWindow();
  // The key click needs an active window, so the test stops here if activation fails.
  ASSERT_TRUE(QTest::qWaitForWindowActive(m_form.get()));
  Probe().TrvMain->setFocus();
  QTest::keyClick(Probe().TrvMain, Qt::Key_F9);
  EXPECT_EQ(QString("result of list"), Probe().MemoResult->toPlainText());
}

TEST_F(MainFormTest, HelpWithStarRunsTheCommandEachTime) {
  // A help text starting with * is run as a command. Each Help press appends help to the editor
  // and runs it, so two presses give help\nhelp and two ExecuteCommand calls.
  m_brokers["AMQ"]->Help = "*help";
  OpenWith("AMQ");
  Connect();
  Trigger(Probe().ActionHelpCmd);
  Trigger(Probe().ActionHelpCmd);
  EXPECT_EQ(QString("help\nhelp"), Probe().MemoCmd->toPlainText());
  EXPECT_EQ("Connect;GetVersion;Refresh;ExecuteCommand(help);ExecuteCommand(help);", Calls("AMQ"));
  EXPECT_EQ(QString("result of help"), Probe().MemoResult->toPlainText());
}

TEST_F(MainFormTest, HelpTextReplacesTheEditor) {
  m_brokers["SQS"]->Help = "No help available for Amazon Simple Queue Service";
  OpenWith("SQS");
  Connect();
  Probe().MemoCmd->setPlainText("something");
  Trigger(Probe().ActionHelpCmd);
  EXPECT_EQ(QString("No help available for Amazon Simple Queue Service"),
            Probe().MemoCmd->toPlainText());
  // A plain help text only replaces the editor; nothing is executed.
  EXPECT_EQ("Connect;GetVersion;Refresh;", Calls("SQS"));
}

TEST_F(MainFormTest, FailingCommandReplacesTheResultWithTheErrorAndTheLogKeepsBoth) {
  OpenWith("AMQ");
  Connect();
  Probe().MemoCmd->setPlainText("one");
  Trigger(Probe().ActionRun);
  m_brokers["AMQ"]->CommandError = "Timed out";
  // The log page is put in front so the test can see the failure bring the result page back.
  Probe().PgcCommands->setCurrentWidget(Probe().TbsLog);
  Trigger(Probe().ActionRun);
  EXPECT_TRUE(m_boxes.empty());
  EXPECT_EQ(QString("failed: Timed out"), Probe().MemoResult->toPlainText());
  EXPECT_EQ(Probe().TbsResult, Probe().PgcCommands->currentWidget());
  const QStringList log = Probe().MemoLog->toPlainText().split('\n');
  // One log line per run.
  ASSERT_EQ(2, log.size());
  // The first run's line: a time stamp, two spaces, the command, two spaces, an arrow, then the
  // outcome with its line count.
  EXPECT_TRUE(QRegularExpression("^\\d\\d:\\d\\d:\\d\\d  one  \u2192 ok, 1 line\\(s\\)$")
                  .match(log[0])
                  .hasMatch())
      << log[0].toStdString();
  EXPECT_TRUE(log[1].endsWith("one  \u2192 failed: Timed out")) << log[1].toStdString();
}

// ---------------------------------------------------------------- queues and topics

TEST_F(MainFormTest, CreateQueueTakesTheNameAsEntered) {
  OpenWith("SQS");
  Connect();
  // All three dialog answers and both boxes are queued before a single Trigger, which asks again
  // after each refused name.
  Expect([](QDialog& dialog) {
    auto& input = dynamic_cast<QInputDialog&>(dialog);
    EXPECT_EQ(QString("New Queue"), input.windowTitle());
    EXPECT_EQ(QString("Name"), input.labelText());
    EXPECT_EQ(QString(""), input.textValue());
    input.setTextValue("");  // empty: refused with a message, and asked again
    return QDialog::Accepted;
  });
  ExpectBox(QMessageBox::Ok);
  Expect([](QDialog& dialog) {
    dynamic_cast<QInputDialog&>(dialog).setTextValue(" orders ");  // blanks: refused too
    return QDialog::Accepted;
  });
  ExpectBox(QMessageBox::Ok);
  Expect([](QDialog& dialog) {
    dynamic_cast<QInputDialog&>(dialog).setTextValue("orders_2-b");
    return QDialog::Accepted;
  });
  // One trigger goes through the two refusals and ends with the valid name.
  Trigger(Probe().ActionCreateQueue);
  ASSERT_EQ(2u, m_boxes.size());
  EXPECT_EQ(QString("Please enter a name for the new queue."), m_boxes[0].Text);
  EXPECT_TRUE(m_boxes[1].Text.startsWith("\" orders \" is not a valid queue name"));
  // A rejected second prompt creates nothing, so only one CreateQueue appears below.
  ExpectBox(QDialog::Rejected);
  Trigger(Probe().ActionCreateQueue);
  // The tree is read again at once (the fake's list stays as it was).
  EXPECT_EQ("Connect;GetVersion;Refresh;CreateQueue(orders_2-b);Refresh;", Calls("SQS"));
  // The refresh reads the fake's unchanged list, so orders_2-b does not appear.
  EXPECT_EQ(QStringList({"q1", "q2"}), Children(Find("0/Queues")));
}

TEST_F(MainFormTest, DeleteQueueAsksFirst) {
  OpenWith("SQS");
  Connect();
  Click(Find("0/Queues/q2"));
  // Cleared so the expectation below starts from the delete.
  m_brokers["SQS"]->Calls.clear();
  ExpectBox(QMessageBox::Cancel);
  Trigger(Probe().ActionDeleteQueue);
  ExpectBox(QMessageBox::Ok);
  Trigger(Probe().ActionDeleteQueue);
  EXPECT_EQ(QString("This will delete Queue \"q2\""), m_boxes.at(1).Text);
  // Cancel is the confirmation's default button.
  EXPECT_EQ(QMessageBox::Cancel, m_defaultButtons.at(1));
  // The tree is read again, and the selection with it.
  EXPECT_EQ("DeleteQueue(q2);Refresh;ReadQueueInfo(q2);", Calls("SQS"));
  // q2 is still listed because the fake's queue list did not change.
  EXPECT_NE(nullptr, Find("0/Queues/q2"));
}

TEST_F(MainFormTest, BrowseReplacesTheGridRows) {
  OpenWith("SQS");
  Connect();
  // The model tester checks every change the model reports and stops the test at the first
  // inconsistency.
  QAbstractItemModelTester tester(Probe().GridQueue->model(),
                                  QAbstractItemModelTester::FailureReportingMode::Fatal);
  Click(Find("0/Queues/q1"));
  Trigger(Probe().ActionBrowseQueue);
  // Browsing twice still gives two rows: the second browse replaces the first one's rows.
  Trigger(Probe().ActionBrowseQueue);
  QAbstractItemModel* model = Probe().GridQueue->model();
  ASSERT_EQ(2, model->rowCount());
  // An SQS queue's grid has five columns, with the message ID in column 0 and the body in column
  // 4.
  ASSERT_EQ(5, model->columnCount());  // the SQS columns
  EXPECT_EQ(QVariant("Message ID"), model->headerData(0, Qt::Horizontal));
  EXPECT_EQ(QVariant("q1-2"), model->data(model->index(1, 0)));
  EXPECT_EQ(QVariant("body 2"), model->data(model->index(1, 4)));
  EXPECT_EQ(Probe().TbsQueue, Probe().PgcMain->currentWidget());
  EXPECT_EQ(Probe().TbsQueueData, Probe().PgcQueue->currentWidget());
  EXPECT_EQ(QString("2 shown"), Probe().QueueMessages->StatusText());
  EXPECT_EQ(QString("2 messages browsed in q1"), Probe().StatusBar1->text());
}

// The cap is the window's, kept for the session; Esc (a cancel request) ends a browse after the
// message in hand, keeping what came, and both outcomes are reported.
TEST_F(MainFormTest, BrowseIsCappedAndCancellable) {
  m_brokers["SQS"]->BrowseCount = 5;
  OpenWith("SQS");
  Connect();
  Click(Find("0/Queues/q1"));
  // The cap starts at 1000.
  EXPECT_EQ(1000, Probe().BrowseMax());
  // With 5 messages held and a cap of 3, the fake stops at the fourth and sets MoreRemain.
  Probe().SetBrowseMax(3);
  Trigger(Probe().ActionBrowseQueue);
  EXPECT_EQ(QString("3 shown, more remain"), Probe().QueueMessages->StatusText());
  EXPECT_EQ(QString("3 messages browsed in q1, more remain"), Probe().StatusBar1->text());
  EXPECT_TRUE(Probe().MemoConnLog->toPlainText().endsWith("3 messages browsed in q1, more remain"));
  Click(Find("0/Queues/q2"));
  // The cap set while q1 was selected is still 3 after selecting q2.
  EXPECT_EQ(3, Probe().BrowseMax());
  Probe().SetBrowseMax(10);
  // Requests a cancel from inside the fake's BrowseMessages, before its first message is built.
  // The fake asks progress only after adding a message, and the test expects exactly one message
  // kept.
  m_brokers["SQS"]->During = [](const std::string& call) {
    if (call.starts_with("BrowseMessages")) platform::CancelMainThreadWait();
  };
  Trigger(Probe().ActionBrowseQueue);
  // Resets the cancel request so later waits in this process are not cancelled.
  platform::ResetMainThreadWaitCancel();
  EXPECT_EQ(1u, Probe().QueueMessages->Count());
  EXPECT_EQ(QString("1 message browsed in q2, cancelled"), Probe().StatusBar1->text());
}

// A watch runs beside the window on its own adapter: its page fills as messages arrive, and
// Stop and the page's close button end it and report how it went.
TEST_F(MainFormTest, WatchShowsArrivingMessagesUntilStopped) {
  // The fake hands over three messages and then waits for the stop flag.
  m_brokers["AMQ"]->WatchCount = 3;
  OpenWith("AMQ");
  Connect();
  Click(Find("0/Topics/t1"));
  // An idle pass enables the Watch action for the selected topic.
  m_form->ApplicationEvents1Idle();
  ASSERT_TRUE(Probe().ActionWatchTopic->isEnabled());
  Trigger(Probe().ActionWatchTopic);
  // The watch opens its page in PgcBack and brings it to the front.
  QWidget* page = Probe().PgcBack->currentWidget();
  ASSERT_EQ(QString("WatchPage"), page->objectName());
  EXPECT_EQ(QString("Watch t1"), Probe().PgcBack->tabText(Probe().PgcBack->indexOf(page)));
  // TMessageView has no meta-object of its own: found by name.
  auto* view = dynamic_cast<TMessageView*>(page->findChild<QWidget*>("WatchMessages"));
  ASSERT_NE(nullptr, view);
  // Messages arrive from the watch's thread, so the test polls for up to 10 seconds instead of
  // checking once.
  EXPECT_TRUE(QTest::qWaitFor([&] { return view->Count() == 3; }, 10000));
  EXPECT_EQ(QString("3 shown, 0 dropped"), view->StatusText());
  // t1-1, the first message the fake handed over, comes first in the list.
  EXPECT_EQ("t1-1", view->SelectedOrAll().front().Id);
  page->findChild<QPushButton*>("WatchStop")->click();
  auto* state = page->findChild<QLabel*>("WatchState");
  EXPECT_TRUE(QTest::qWaitFor([&] { return state->text().contains("stopped"); }, 10000));
  EXPECT_EQ(QString("Watch of topic \"t1\" stopped: 3 shown, 0 dropped"),
            Probe().StatusBar1->text());
  // Watched reaches 1 when the fake's WatchTopic returns after the stop.
  EXPECT_EQ(1, m_brokers["AMQ"]->Watched);
  const int tabs = Probe().PgcBack->count();
  // The close button on the page's tab removes the page.
  static_cast<QAbstractButton*>(
      Probe().PgcBack->tabBar()->tabButton(Probe().PgcBack->indexOf(page), QTabBar::RightSide))
      ->click();
  EXPECT_EQ(tabs - 1, Probe().PgcBack->count());
}

// While paused, arriving messages wait in the watch's buffer of 10,000, the oldest dropped and
// counted; resuming shows what waited.
TEST_F(MainFormTest, PausedWatchKeepsTheNewestAndCountsTheDropped) {
  // Three more than the buffer holds, so exactly three are dropped.
  m_brokers["AMQ"]->WatchCount = 10'003;
  // Holds the fake back before its first message, so Pause is pressed before anything arrives.
  m_brokers["AMQ"]->WatchGo = false;
  OpenWith("AMQ");
  Connect();
  Click(Find("0/Topics/t1"));
  Trigger(Probe().ActionWatchTopic);
  QWidget* page = Probe().PgcBack->currentWidget();
  auto* view = dynamic_cast<TMessageView*>(page->findChild<QWidget*>("WatchMessages"));
  ASSERT_NE(nullptr, view);
  auto* pause = page->findChild<QPushButton*>("WatchPause");
  pause->click();
  EXPECT_EQ(QString("Paused: new messages wait"), page->findChild<QLabel*>("WatchState")->text());
  m_brokers["AMQ"]->WatchGo = true;
  // Waits up to 20 seconds for the fake to hand over every message.
  ASSERT_TRUE(QTest::qWaitFor([&] { return m_brokers["AMQ"]->WatchHanded == 10'003; }, 20000));
  // Delivers anything still queued for the window before checking that nothing was shown while
  // paused.
  QCoreApplication::processEvents();
  EXPECT_EQ(0u, view->Count());
  pause->click();
  EXPECT_EQ(10'000u, view->Count());
  EXPECT_EQ(QString("10,000 shown, 3 dropped"), view->StatusText());
  // The three oldest, t1-1 to t1-3, were dropped, so t1-4 is first.
  EXPECT_EQ("t1-4", view->SelectedOrAll().front().Id);
}

TEST_F(MainFormTest, FailedWatchSaysWhyOnItsPageAndInTheLog) {
  // The fake throws this before waiting or handing over any message.
  m_brokers["AMQ"]->WatchError = "Cannot connect to 127.0.0.1:1";
  OpenWith("AMQ");
  Connect();
  Click(Find("0/Topics/t1"));
  Trigger(Probe().ActionWatchTopic);
  QWidget* page = Probe().PgcBack->currentWidget();
  auto* state = page->findChild<QLabel*>("WatchState");
  ASSERT_TRUE(QTest::qWaitFor([&] { return state->text().contains("failed"); }, 10000));
  const QString failed("Watch of topic \"t1\" failed: Cannot connect to 127.0.0.1:1");
  EXPECT_EQ(failed, state->text());
  EXPECT_EQ(failed, Probe().StatusBar1->text());
  EXPECT_TRUE(Probe().MemoConnLog->toPlainText().endsWith(failed));
  // Pause is disabled once the watch has failed.
  EXPECT_FALSE(page->findChild<QPushButton*>("WatchPause")->isEnabled());
  EXPECT_TRUE(m_boxes.empty());
}

TEST_F(MainFormTest, BrowseTopicFillsTheTopicGrid) {
  OpenWith("XB");
  Connect();
  QAbstractItemModelTester tester(Probe().GridTopicData->model(),
                                  QAbstractItemModelTester::FailureReportingMode::Fatal);
  Click(Find("0/Topics/t1"));
  Trigger(Probe().ActionBrowseTopic);
  // The fake fills the table with two rows for t1.
  EXPECT_EQ(2, Probe().GridTopicData->model()->rowCount());
  EXPECT_EQ(Probe().TbsTopicData, Probe().PgcTopic->currentWidget());
}

TEST_F(MainFormTest, SendCopiesToTheRememberedDestination) {
  OpenWith("XB");
  Connect();
  Click(Find("0/Topics/t1"));
  m_brokers["XB"]->Calls.clear();
  Expect([](QDialog& dialog) {
    auto& send = dynamic_cast<TSendMsgForm&>(dialog);
    EXPECT_EQ(QString("Send Message"), send.windowTitle());
    EXPECT_EQ(QString("t1"), send.EditDestName->text());
    // The count starts at 1 and ranges from 1 to kMaxCount.
    EXPECT_EQ(1, send.EditNumber->value());
    EXPECT_EQ(1, send.EditNumber->minimum());
    EXPECT_EQ(TSendMsgForm::kMaxCount, send.EditNumber->maximum());
    send.EditDestName->setText("elsewhere");  // not used
    send.EditNumber->setValue(3);
    send.MemoBody->setPlainText("a\nb");
    return QDialog::Accepted;
  });
  Trigger(Probe().ActionSendToTopic);
  // The body's \n is sent as \r\n, three times, to t1 taken from the selection.
  EXPECT_EQ("SendMessage(t1,a\r\nb);SendMessage(t1,a\r\nb);SendMessage(t1,a\r\nb);", Calls("XB"));
}

TEST_F(MainFormTest, FailingSendEndsTheLoop) {
  // SendFailAt 1 fails the second attempt.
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
  Trigger(Probe().ActionSendToQueue);
  // Two calls are recorded, the second of them failing, so the loop stops there instead of making
  // all five sends.
  EXPECT_EQ(2u, m_brokers["SQS"]->Calls.size());
  EXPECT_EQ(QString("send failed"), m_boxes.at(0).Text);
  // No override cursor is left set after the error.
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
  // Skipped unless the variable names an output directory.
  if (dir.isEmpty()) GTEST_SKIP() << "VELQUON_SCREENSHOT_DIR not set";
  // The AMQ record is given fuller content for the pictures before any form is built.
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
  Open();  // first run: no registrations yet
  // A short wait lets pending layout and paint events run before the grab.
  QTest::qWait(50);
  EXPECT_TRUE(m_form->grab().save(dir + "/velquon-first-run.png"));
  m_form.reset();
  WriteConfig({{"AMQ", "127.0.0.1", "admin", "pw"},
               {"XB", "xb.example.test", "joe", "pw"},
               {"SQS", "https://queue.amazonaws.com/", "AKIDEXAMPLE", "pw"}});
  Open();
  Click(ConnNode(1));
  QTest::qWait(50);
  EXPECT_TRUE(m_form->grab().save(dir + "/velquon-not-connected.png"));
  Connect();
  // Set after connecting, so only the info read of the next selection fails.
  amq.ReadInfoError = "Timed out waiting for the command agent";
  Click(Find("0/Queues/invoices"));
  QTest::qWait(50);
  EXPECT_TRUE(m_form->grab().save(dir + "/velquon-failed.png"));
  amq.ReadInfoError.clear();
  // Back to the connection node for the connected picture.
  Click(ConnNode(0));
  m_form->ApplicationEvents1Idle();
  QTest::qWait(50);
  EXPECT_TRUE(m_form->grab().save(dir + "/velquon-connected.png"));
  Click(Find("0/Queues/orders.incoming"));
  m_form->ApplicationEvents1Idle();
  QTest::qWait(50);
  EXPECT_TRUE(m_form->grab().save(dir + "/velquon-queue.png"));
  Probe().PgcBack->setCurrentWidget(Probe().TbsCommands);
  Probe().MemoCmd->setPlainText("query -QQueue=orders.*");
  Trigger(Probe().ActionRun);
  QTest::qWait(50);
  EXPECT_TRUE(m_form->grab().save(dir + "/velquon-commands.png"));
  // The dialogs are built directly with the form as parent and shown one at a time for their
  // pictures.
  TConnTypeForm chooser(m_form.get());
  TEditConnForm props(m_form.get());
  props.EditName->setText("Test broker");
  props.EditUrl->setText("127.0.0.1");
  props.EditUsername->setText("admin");
  props.EditPassword->setText("secret");
  TSendMsgForm send(m_form.get(), SendFieldsFor("AMQ"));  // every field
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
