// The main window end to end with the real xmlBlaster adapter against the fake xmlBlaster
// server: offscreen, received messages handed to the main thread as in the program.

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QAction>
#include <QDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include "FakeXmlBlasterServer.h"
#include "WindowTestSupport.h"
#include "adapters/LumbraXBAdapter.h"
#include "app/AppSupport.h"
#include "app/MainFrm.h"
#include "app/MessageView.h"
#include "app/SendMsgFrm.h"
#include "config/ConfigUnit.h"
#include "platform/MainThread.h"
#include "support/XbBadServers.h"

namespace velquon::app {
namespace {

using fakes::FakeMessage;
using fakes::FakeReply;
using fakes::FakeUnit;
using fakes::FakeXmlBlasterServer;

// Received units go to the main thread as in the window.
const auto* const kQtEnvironment = ::testing::AddGlobalTestEnvironment(
    new testing::TQtEnvironment("app_xb_window_tests", /*mainThreadEvents=*/true));

const char* const kServerInfoQueries[] = {
    "?nodeList",   "?startupDate", "?uptime",    "?runlevel",       "?freeMem",
    "?instanceId", "?nodeId",      "?version",   "?revisionNumber", "?hostname",
    "?port",       "?numClients",  "?maxClients"};

class XbWindowTest : public testing::TWindowTest {
 protected:
  void SetUp() override {
    TWindowTest::SetUp();

    for (const char* query : kServerInfoQueries)
      m_server.SetGetContent(std::string("__cmd:") + query, std::string("r") + query);
    m_server.SetGetContent("__cmd:?getClients", "joe,ann");
    m_server.SetGetContent("__cmd:?getTopics", "news, alerts");
  }

  // One "XB" registration to 127.0.0.1; its adapter talks to the fake server's port.
  void Open() {
    WriteConfig({{"XB", "127.0.0.1", "joe", "secret"}});

    m_form = std::make_unique<TMainForm>();
    const int port = m_server.Port();
    Probe().SetAdapterMaker(
        [port](const std::string& type, const adapters::TAdapterServices& services) {
          auto adapter = adapters::MakeAdapter(type, services);
          if (auto xb = std::dynamic_pointer_cast<adapters::TLumbraXBAdapter>(adapter))
            xb->SetPort(port);
          return adapter;
        });
    ShowForm();
  }

  QTreeWidgetItem* Find(const QStringList& path) { return Descend(ConnNode(), path); }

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

  FakeXmlBlasterServer m_server;
};

TEST_F(XbWindowTest, ConnectShowsServerInfoClientsAndTopics) {
  Open();
  Click(ConnNode());
  EXPECT_EQ(QString("xmlBlaster, joe@127.0.0.1:7607"), ConnNode()->text(0));
  Trigger(Probe().ActionConnect);

  QString log = Probe().MemoConnLog->toPlainText();
  log.remove(QRegularExpression("(?m)^\\d\\d:\\d\\d:\\d\\d  "));
  EXPECT_EQ(QString("Connecting to 127.0.0.1 \u2026\nConnected with 127.0.0.1\nReading server "
                    "information ...\n"),
            log);
  EXPECT_EQ(14, Probe().VleServerInfo->rowCount());  // with the socket port beside "Port"
  EXPECT_EQ(QString("Nodes"), Probe().VleServerInfo->item(0, 0)->text());
  EXPECT_EQ(QString("r?nodeList"), Probe().VleServerInfo->item(0, 1)->text());
  EXPECT_EQ(QString("Socket Port"), Probe().VleServerInfo->item(11, 0)->text());
  EXPECT_EQ(QString("Max. Clients"), Probe().VleServerInfo->item(13, 0)->text());
  EXPECT_EQ(Probe().TbsServerInfo, Probe().PgcMain->currentWidget());
  EXPECT_EQ(QStringList({"Clients", "Topics"}), Children(ConnNode()));
  // Sorted by name.
  EXPECT_EQ(QStringList({"ann", "joe"}), Children(Find({"Clients"})));
  EXPECT_EQ(QStringList({"alerts", "news"}), Children(Find({"Topics"})));
  EXPECT_EQ(15u, m_server.Messages("get").size());

  m_form->ApplicationEvents1Idle();
  EXPECT_TRUE(Probe().ActionDisconnect->isEnabled());
  Trigger(Probe().ActionDisconnect);
  EXPECT_EQ(1u, m_server.Messages("disconnect").size());
  EXPECT_TRUE(Children(ConnNode()).isEmpty());
}

// A live watch logs in a session of its own on its thread, subscribes, shows every update
// and, when stopped, unsubscribes and logs out; the window's session is left alone.
TEST_F(XbWindowTest, WatchShowsUpdatesInASessionOfItsOwn) {
  Open();
  Connect();
  Click(Find({"Topics", "news"}));
  m_form->ApplicationEvents1Idle();
  ASSERT_TRUE(Probe().ActionWatchTopic->isEnabled());
  Trigger(Probe().ActionWatchTopic);
  QWidget* page = Probe().PgcBack->currentWidget();
  ASSERT_EQ(QString("WatchPage"), page->objectName());
  auto* view = dynamic_cast<TMessageView*>(page->findChild<QWidget*>("WatchMessages"));
  ASSERT_NE(nullptr, view);
  // The main thread keeps serving while the watch's thread logs in and subscribes.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !m_server.Messages("subscribe").empty(); }, 10000));
  EXPECT_EQ(2, m_server.AcceptedClients());
  m_server.InvokeUpdate({FakeUnit{"<key oid='news' contentMime='text/plain'/>", "breaking",
                                  "<qos><rcvTimestamp nanos='1700000000000000000'/></qos>"}});
  ASSERT_TRUE(QTest::qWaitFor([&] { return view->Count() == 1; }, 10000));
  const QAbstractItemModel& model = *view->Proxy();
  EXPECT_EQ(QVariant("news"), model.data(model.index(0, 0)));
  EXPECT_EQ(QVariant("text/plain"), model.data(model.index(0, 2)));
  EXPECT_EQ(QVariant("breaking"), model.data(model.index(0, 4)));

  page->findChild<QPushButton*>("WatchStop")->click();
  auto* state = page->findChild<QLabel*>("WatchState");
  EXPECT_TRUE(QTest::qWaitFor([&] { return state->text().contains("stopped"); }, 10000))
      << state->text().toStdString();
  EXPECT_EQ(1u, m_server.Messages("unSubscribe").size());
  EXPECT_EQ(1u, m_server.Messages("disconnect").size());
  m_form->ApplicationEvents1Idle();
  EXPECT_TRUE(Probe().ActionDisconnect->isEnabled());  // the window's own session is still there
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
  EXPECT_EQ(9, Probe().VleClientInfo->rowCount());
  EXPECT_EQ(QString("Uptime"), Probe().VleClientInfo->item(8, 0)->text());
  EXPECT_EQ(QString("42 s"), Probe().VleClientInfo->item(8, 1)->text());  // readable

  Click(Find({"Topics", "news"}));
  EXPECT_EQ(11, Probe().VleTopicInfo->rowCount());
  EXPECT_EQ(QString("NumSubscribers"), Probe().VleTopicInfo->item(7, 0)->text());
  EXPECT_EQ(QString("3"), Probe().VleTopicInfo->item(7, 1)->text());

  QAbstractItemModelTester tester(Probe().GridTopicData->model(),
                                  QAbstractItemModelTester::FailureReportingMode::Fatal);
  Trigger(Probe().ActionBrowseTopic);
  QAbstractItemModel* model = Probe().GridTopicData->model();
  ASSERT_EQ(2, model->rowCount());
  ASSERT_EQ(5, model->columnCount());
  EXPECT_EQ(QVariant("Key Oid"), model->headerData(0, Qt::Horizontal));
  EXPECT_EQ(QVariant("Body"), model->headerData(4, Qt::Horizontal));
  EXPECT_EQ(QVariant("hello"), model->data(model->index(0, 4)));
  EXPECT_EQ(QVariant("news"), model->data(model->index(1, 0)));
  EXPECT_EQ(Probe().TbsTopicData, Probe().PgcTopic->currentWidget());

  Expect([](QDialog& dialog) {
    auto& send = dynamic_cast<TSendMsgForm&>(dialog);
    send.EditNumber->setValue(2);
    send.MemoBody->setPlainText("a\nb");
    return QDialog::Accepted;
  });
  Trigger(Probe().ActionSendToTopic);
  const std::vector<FakeMessage> publishes = m_server.Messages("publish");
  ASSERT_EQ(2u, publishes.size());
  for (const FakeMessage& publish : publishes) {
    EXPECT_EQ("<key oid='news' contentMime='text/plain'/>", publish.units.at(0).key);
    EXPECT_EQ("a\r\nb", publish.units.at(0).content);
    EXPECT_EQ("<qos><persistent/></qos>", publish.units.at(0).qos);
  }

  Probe().MemoCmd->setPlainText("?uptime");
  Trigger(Probe().ActionRun);
  EXPECT_EQ(QString("r?uptime"), Probe().MemoResult->toPlainText());
  EXPECT_EQ("__cmd:?uptime", m_server.Messages("get").back().query);

  Trigger(Probe().ActionHelpCmd);
  EXPECT_EQ("See " + QString::fromUtf8(adapters::kXmlBlasterAdminCommandsUrl.data()),
            Probe().MemoCmd->toPlainText());
}

// Closing the window drops a connected registration, whose adapter logs out and waits for the
// reply in a nested event loop. The reply comes only after that loop ran, so the window's event
// hooks run during its own destruction: they must find it whole or be gone.
TEST_F(XbWindowTest, ClosingTheWindowWhileConnectedLogsOutSafely) {
  Open();
  Connect();
  auto loopRan = std::make_shared<std::atomic<bool>>(false);
  m_server.SetHandler("disconnect", [loopRan](const FakeMessage&) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!loopRan->load() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return FakeReply::ReturnQos("<qos><state id='OK'/></qos>");
  });
  // Fires only inside an event loop run by the window's destruction.
  QTimer::singleShot(0, [loopRan] { loopRan->store(true); });
  m_form.reset();
  EXPECT_TRUE(loopRan->load());
  EXPECT_EQ(1u, m_server.Messages("disconnect").size());
}

// A server listing nothing leaves the node childless, so the window offers Connect again;
// that must log in afresh rather than fail with "Already connected!".
TEST_F(XbWindowTest, ConnectingAgainAfterAnEmptyServerWorks) {
  m_server.SetGetContent("__cmd:?getClients", "");
  m_server.SetGetContent("__cmd:?getTopics", "");
  Open();
  Connect();
  EXPECT_TRUE(Children(ConnNode()).isEmpty());
  Trigger(Probe().ActionConnect);
  EXPECT_TRUE(m_boxes.empty()) << m_boxes.front().Text.toStdString();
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
  EXPECT_EQ(QString("Error: (1) Access denied"), m_boxes[0].Text);
  EXPECT_TRUE(Children(ConnNode()).isEmpty());

  m_server.SetHandler("connect", {});
  Trigger(Probe().ActionConnect);
  ASSERT_EQ(1u, m_boxes.size());
  EXPECT_EQ(QStringList({"Clients", "Topics"}), Children(ConnNode()));

  // Topic info the server refuses: each refusal stands in its row, no box.
  m_server.SetHandler("get",
                      [](const FakeMessage&) { return FakeReply::Exception("Unknown command"); });
  Click(Find({"Topics", "news"}));
  ASSERT_GT(Probe().VleTopicInfo->rowCount(), 0);
  EXPECT_EQ(QString("Error: (1) Unknown command"), Probe().VleTopicInfo->item(0, 1)->text());
  EXPECT_TRUE(Probe().PaneState->text().isEmpty()) << Probe().PaneState->text().toStdString();
  // An admin command the server does not know: its refusal in the result pane.
  m_server.SetHandler("get", {});
  Probe().MemoCmd->setPlainText("?nothing");
  Trigger(Probe().ActionRun);
  EXPECT_TRUE(
      Probe().MemoResult->toPlainText().contains("can't process your command '__cmd:?nothing'"))
      << Probe().MemoResult->toPlainText().toStdString();
  EXPECT_EQ(1u, m_boxes.size());
}

class XbWindowBadServerTest : public XbWindowTest,
                              public ::testing::WithParamInterface<testsupport::TBadServerCase> {};

// A server that stalls, closes the socket or sends garbage during the connect sequence: the
// wait ends (after 5000 ms for a stall, at once for a lost connection) with the error in the
// error box, the window repaints meanwhile, and connecting again works once the server
// behaves.
TEST_P(XbWindowBadServerTest, ConnectFailsWithinTheWaitAndTheWindowStaysResponsive) {
  Open();
  const FakeReply reply = GetParam().reply;
  m_server.SetHandler("get", [reply](const FakeMessage& request) {
    return request.query == "__cmd:?uptime" ? reply : FakeReply::Return({FakeUnit{"", "v", ""}});
  });
  ExpectBox();
  const int ticks = TicksDuring([&] { Connect(); });
  ASSERT_EQ(1u, m_boxes.size());
  EXPECT_EQ(QString::fromStdString(std::string(GetParam().error)), m_boxes[0].Text);
  if (GetParam().reply.kind == FakeReply::Kind::Silence) {
    EXPECT_GE(ticks, 25) << "the event loop did not run during the wait";
  }
  EXPECT_TRUE(Children(ConnNode()).isEmpty());

  m_server.SetHandler("get", {});
  Trigger(Probe().ActionConnect);
  EXPECT_EQ(1u, m_boxes.size());
  EXPECT_EQ(QStringList({"Clients", "Topics"}), Children(ConnNode()));
}

INSTANTIATE_TEST_SUITE_P(Replies, XbWindowBadServerTest,
                         ::testing::ValuesIn(testsupport::BadXmlBlasterServers()),
                         [](const ::testing::TestParamInfo<testsupport::TBadServerCase>& tested) {
                           return tested.param.name;
                         });

}  // namespace
}  // namespace velquon::app
