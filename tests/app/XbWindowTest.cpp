// The main window end to end with the real xmlBlaster adapter against the fake xmlBlaster
// server: offscreen, received messages handed to the main thread as in the program.

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QAction>
#include <QDialog>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include "../xmlblaster/xbTestSupport.h"
#include "FakeXmlBlasterServer.h"
#include "TempHome.h"
#include "adapters/LumbraXBAdapter.h"
#include "app/AppSupport.h"
#include "app/ConfigUnit.h"
#include "app/MainFrm.h"
#include "app/SendMsgFrm.h"
#include "platform/MainThread.h"

QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& text, std::ostream* os) {
  *os << '"' << text.toStdString() << '"';
}
QT_END_NAMESPACE

namespace velquon::app {
namespace {

using fakes::FakeMessage;
using fakes::FakeReply;
using fakes::FakeUnit;
using fakes::FakeXmlBlasterServer;

// One QApplication for the suite; received units go to the main thread as in the window.
class QtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "app_xb_window_tests";
    static char* argv[] = {name, nullptr};
    m_app = std::make_unique<TVelquonApplication>(argc, argv);
    InitApplication(*m_app);
    platform::SetConsoleApplication(false);
    platform::InstallMainThreadDispatcher(std::make_shared<TQtMainThreadDispatcher>());
  }
  void TearDown() override {
    platform::InstallMainThreadDispatcher(nullptr);
    platform::SetConsoleApplication(true);
    m_app.reset();
  }

 private:
  std::unique_ptr<TVelquonApplication> m_app;
};
const auto* const kQtEnvironment = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

const char* const kServerInfoQueries[] = {
    "?nodeList",   "?startupDate", "?uptime",    "?runlevel",       "?freeMem",
    "?instanceId", "?nodeId",      "?version",   "?revisionNumber", "?hostname",
    "?port",       "?numClients",  "?maxClients"};

class XbWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetModalRunner([this](QDialog& dialog) { return Answer(dialog); });

    for (const char* query : kServerInfoQueries)
      m_server.SetGetContent(std::string("__cmd:") + query, std::string("r") + query);
    m_server.SetGetContent("__cmd:?getClients", "joe,ann");
    m_server.SetGetContent("__cmd:?getTopics", "news, alerts");
  }

  void TearDown() override {
    m_form.reset();
    SetModalRunner(nullptr);
    EXPECT_TRUE(m_answers.empty()) << m_answers.size() << " prepared answers were not used";
  }

  int Answer(QDialog& dialog) {
    if (auto* box = qobject_cast<QMessageBox*>(&dialog)) m_boxes.push_back(box->text());
    if (m_answers.empty()) {
      ADD_FAILURE() << "unexpected dialog \"" << dialog.windowTitle().toStdString() << "\" "
                    << (m_boxes.empty() ? "" : m_boxes.back().toStdString());
      return QDialog::Rejected;
    }
    auto answer = std::move(m_answers.front());
    m_answers.pop_front();
    return answer(dialog);
  }
  void Expect(std::function<int(QDialog&)> answer) { m_answers.push_back(std::move(answer)); }
  void ExpectBox() {
    Expect([](QDialog&) { return QMessageBox::Ok; });
  }

  // One "XB" registration to 127.0.0.1; its adapter talks to the fake server's port.
  void Open() {
    TConfig config;
    auto conn = adapters::NewConnection();
    conn->SetConnectionType("XB");
    conn->SetUrl("127.0.0.1");
    conn->SetUsername("joe");
    conn->SetPassword("secret");
    config.GetConnections().push_back(conn);
    pugi::xml_document doc;
    SaveConfig(config, doc);
    WriteConfigFile(doc, ConfigFileName());

    m_form = std::make_unique<TMainForm>();
    const int port = m_server.Port();
    m_form->SetAdapterMaker(
        [port](const std::string& type, const adapters::TAdapterServices& services) {
          auto adapter = adapters::MakeAdapter(type, services);
          if (auto xb = std::dynamic_pointer_cast<adapters::TLumbraXBAdapter>(adapter))
            xb->SetPort(port);
          return adapter;
        });
    m_form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_form.get()));
  }

  QTreeWidgetItem* ConnNode() { return m_form->RootNode()->child(0); }
  QTreeWidgetItem* Find(const QStringList& path) {
    QTreeWidgetItem* node = ConnNode();
    for (const QString& part : path) {
      QTreeWidgetItem* next = nullptr;
      for (int c = 0; node != nullptr && c < node->childCount(); ++c)
        if (node->child(c)->text(0) == part) next = node->child(c);
      node = next;
    }
    return node;
  }
  static QStringList Children(QTreeWidgetItem* node) {
    QStringList texts;
    for (int i = 0; node != nullptr && i < node->childCount(); ++i)
      texts.append(node->child(i)->text(0));
    return texts;
  }

  void Click(QTreeWidgetItem* node) {
    ASSERT_NE(nullptr, node);
    QTreeWidget* tree = m_form->TrvMain;
    tree->scrollToItem(node);
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(node).center());
    ASSERT_EQ(node, tree->currentItem());
  }
  void Trigger(QAction* action) {
    m_form->ApplicationEvents1Idle();
    ASSERT_TRUE(action->isEnabled()) << action->objectName().toStdString();
    action->trigger();
  }
  void Connect() {
    Click(ConnNode());
    Trigger(m_form->ActionConnect);
  }

  // Runs `action` while a 20 ms timer ticks; returns the number of ticks seen meanwhile.
  int TicksDuring(const std::function<void()>& action) {
    int ticks = 0;
    QTimer timer;
    timer.setInterval(20);
    QObject::connect(&timer, &QTimer::timeout, [&ticks] { ++ticks; });
    timer.start();
    action();
    return ticks;
  }

  testing::TTempHome m_home;
  FakeXmlBlasterServer m_server;
  std::deque<std::function<int(QDialog&)>> m_answers;
  std::vector<QString> m_boxes;
  std::unique_ptr<TMainForm> m_form;
};

TEST_F(XbWindowTest, ConnectShowsServerInfoClientsAndTopics) {
  Open();
  const QString name =
      "127.0.0.1 (xmlBlaster (" + QString::fromUtf8(adapters::kXmlBlasterSiteUrl.data()) + "))";
  Click(ConnNode());
  EXPECT_EQ(name, ConnNode()->text(0));
  Trigger(m_form->ActionConnect);

  EXPECT_EQ(QString("Connected with 127.0.0.1\nReading server information ...\n"),
            m_form->MemoConnLog->toPlainText());
  EXPECT_EQ(13, m_form->VleServerInfo->rowCount());
  EXPECT_EQ(QString("Nodes"), m_form->VleServerInfo->item(0, 0)->text());
  EXPECT_EQ(QString("r?nodeList"), m_form->VleServerInfo->item(0, 1)->text());
  EXPECT_EQ(QString("Max. Clients"), m_form->VleServerInfo->item(12, 0)->text());
  EXPECT_EQ(m_form->TbsServerInfo, m_form->PgcMain->currentWidget());
  EXPECT_EQ(QStringList({"Clients", "Topics"}), Children(ConnNode()));
  EXPECT_EQ(QStringList({"joe", "ann"}), Children(Find({"Clients"})));
  EXPECT_EQ(QStringList({"news", "alerts"}), Children(Find({"Topics"})));
  EXPECT_EQ(15u, m_server.Messages("get").size());

  m_form->ApplicationEvents1Idle();
  EXPECT_TRUE(m_form->ActionDisconnect->isEnabled());
  Trigger(m_form->ActionDisconnect);
  EXPECT_EQ(1u, m_server.Messages("disconnect").size());
  EXPECT_TRUE(Children(ConnNode()).isEmpty());
}

TEST_F(XbWindowTest, ClientAndTopicInfoBrowseSendAndConsole) {
  m_server.SetGetContent("__cmd:client/ann/?getUptime", "42");
  m_server.SetGetContent("__cmd:topic/news/?getNumSubscribers", "3");
  m_server.SetGetReply("news", {FakeUnit{"<key oid='news'/>", "hello", "<qos/>"},
                                FakeUnit{"<key oid='news'/>", "older", "<qos/>"}});
  Open();
  Connect();
  for (const char* property :
       {"CreationDate", "MaxSessions", "NumSessions", "NumUpdate", "SessionList", "Sessions",
        "SubjectQueueMaxMsgs", "SubjectQueueNumMsgs"})
    m_server.SetGetContent(std::string("__cmd:client/ann/?get") + property, "v");
  for (const char* query :
       {"getContentMime", "getContentMimeExtended", "getDestroyDelay", "getExactSubscribersExist",
        "getId", "getNumOfCacheEntries", "getNumOfHistoryEntries", "getStateStr", "getSubscribers",
        "getUniqueKey"})
    m_server.SetGetContent(std::string("__cmd:topic/news/?") + query, "v");

  Click(Find({"Clients", "ann"}));
  EXPECT_EQ(9, m_form->VleClientInfo->rowCount());
  EXPECT_EQ(QString("Uptime"), m_form->VleClientInfo->item(8, 0)->text());
  EXPECT_EQ(QString("42"), m_form->VleClientInfo->item(8, 1)->text());

  Click(Find({"Topics", "news"}));
  EXPECT_EQ(11, m_form->VleTopicInfo->rowCount());
  EXPECT_EQ(QString("NumSubscribers"), m_form->VleTopicInfo->item(7, 0)->text());
  EXPECT_EQ(QString("3"), m_form->VleTopicInfo->item(7, 1)->text());

  QAbstractItemModelTester tester(m_form->GridTopicData->model(),
                                  QAbstractItemModelTester::FailureReportingMode::Fatal);
  Trigger(m_form->ActionBrowseTopic);
  QAbstractItemModel* model = m_form->GridTopicData->model();
  ASSERT_EQ(2, model->rowCount());
  ASSERT_EQ(3, model->columnCount());
  EXPECT_EQ(QVariant("Content"), model->headerData(0, Qt::Horizontal));
  EXPECT_EQ(QVariant("QoS"), model->headerData(2, Qt::Horizontal));
  EXPECT_EQ(QVariant("hello"), model->data(model->index(0, 0)));
  EXPECT_EQ(QVariant("<key oid='news'/>"), model->data(model->index(1, 1)));
  EXPECT_EQ(m_form->TbsTopicData, m_form->PgcTopic->currentWidget());

  Expect([](QDialog& dialog) {
    auto& send = dynamic_cast<TSendMsgForm&>(dialog);
    send.EditNumber->setValue(2);
    send.MemoBody->setPlainText("a\nb");
    return QDialog::Accepted;
  });
  Trigger(m_form->ActionSendToTopic);
  const std::vector<FakeMessage> publishes = m_server.Messages("publish");
  ASSERT_EQ(2u, publishes.size());
  for (const FakeMessage& publish : publishes) {
    EXPECT_EQ("<key oid='news' contentMime='text/xml'/>", publish.units.at(0).key);
    EXPECT_EQ("a\r\nb", publish.units.at(0).content);
    EXPECT_EQ("<qos><persistent/></qos>", publish.units.at(0).qos);
  }

  m_form->MemoCmd->setPlainText("?uptime");
  Trigger(m_form->ActionRun);
  EXPECT_EQ(QString("r?uptime"), m_form->MemoResult->toPlainText());
  EXPECT_EQ("__cmd:?uptime", m_server.Messages("get").back().query);

  Trigger(m_form->ActionHelpCmd);
  EXPECT_EQ("See " + QString::fromUtf8(adapters::kXmlBlasterAdminCommandsUrl.data()),
            m_form->MemoCmd->toPlainText());
}

// A server listing nothing leaves the node childless, so the window offers Connect again;
// that must log in afresh rather than fail with "Already connected!".
TEST_F(XbWindowTest, ConnectingAgainAfterAnEmptyServerWorks) {
  m_server.SetGetContent("__cmd:?getClients", "");
  m_server.SetGetContent("__cmd:?getTopics", "");
  Open();
  Connect();
  EXPECT_TRUE(Children(ConnNode()).isEmpty());
  Trigger(m_form->ActionConnect);
  EXPECT_TRUE(m_boxes.empty()) << m_boxes.front().toStdString();
  EXPECT_EQ(2u, m_server.Messages("connect").size());
  EXPECT_EQ(1u, m_server.Messages("disconnect").size());
}

TEST_F(XbWindowTest, ServerErrorsAreShownAndTheWindowStaysUsable) {
  Open();
  // Login refused: the connect sequence's error box.
  m_server.SetHandler("connect",
                      [](const FakeMessage&) { return FakeReply::Exception("Access denied"); });
  ExpectBox();
  Connect();
  ASSERT_EQ(1u, m_boxes.size());
  EXPECT_EQ(QString("Error: (1) Access denied"), m_boxes[0]);
  EXPECT_TRUE(Children(ConnNode()).isEmpty());

  m_server.SetHandler("connect", {});
  Trigger(m_form->ActionConnect);
  ASSERT_EQ(1u, m_boxes.size());
  EXPECT_EQ(QStringList({"Clients", "Topics"}), Children(ConnNode()));

  // A query the server answers with an exception, and one without a result.
  m_server.SetHandler("get",
                      [](const FakeMessage&) { return FakeReply::Exception("Unknown command"); });
  ExpectBox();
  Click(Find({"Topics", "news"}));
  EXPECT_EQ(QString("Error: (1) Unknown command"), m_boxes.at(1));
  m_server.SetHandler("get", {});
  m_form->MemoCmd->setPlainText("?nothing");
  ExpectBox();
  Trigger(m_form->ActionRun);
  EXPECT_EQ(QString("The server returned no result for the query \"?nothing\""), m_boxes.at(2));
}

struct BadServerCase {
  const char* name;
  FakeReply reply;
};
void PrintTo(const BadServerCase& c, std::ostream* os) {
  *os << c.name;
}

class XbWindowBadServerTest : public XbWindowTest,
                              public ::testing::WithParamInterface<BadServerCase> {};

// A server that stalls, closes the socket or sends garbage during the connect sequence: the
// wait ends after 5000 polls with the time-out error in the error box, the window repaints
// meanwhile, and connecting again works once the server behaves.
TEST_P(XbWindowBadServerTest, ConnectFailsWithinTheWaitAndTheWindowStaysResponsive) {
  Open();
  const FakeReply reply = GetParam().reply;
  m_server.SetHandler("get", [reply](const FakeMessage& request) {
    return request.query == "__cmd:?uptime" ? reply : FakeReply::Return({FakeUnit{"", "v", ""}});
  });
  ExpectBox();
  const int ticks = TicksDuring([&] { Connect(); });
  ASSERT_EQ(1u, m_boxes.size());
  EXPECT_EQ(QString("Error: (1) The get request timed out after 5000 msec"), m_boxes[0]);
  EXPECT_GE(ticks, 25) << "the event loop did not run during the wait";
  EXPECT_TRUE(Children(ConnNode()).isEmpty());

  m_server.SetHandler("get", {});
  Trigger(m_form->ActionConnect);
  EXPECT_EQ(1u, m_boxes.size());
  EXPECT_EQ(QStringList({"Clients", "Topics"}), Children(ConnNode()));
}

INSTANTIATE_TEST_SUITE_P(
    Replies, XbWindowBadServerTest,
    ::testing::Values(BadServerCase{"Stalls", FakeReply::Silence()},
                      BadServerCase{"ClosesTheSocket", FakeReply::Close()},
                      BadServerCase{
                          "SendsAMalformedMessage",
                          // The content length field of its unit is not a number.
                          FakeReply::Raw(xb::testing::Wire("0000000030||R||11|get|||q|k|x|"))}),
    [](const ::testing::TestParamInfo<BadServerCase>& tested) { return tested.param.name; });

}  // namespace
}  // namespace velquon::app
