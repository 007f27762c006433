// The window end to end with the real ActiveMQ adapter: against the local ActiveMQ with its
// command agent (VELQUON_TEST_BROKER_*), and against broken peers for the error paths.

#include <chrono>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include "WindowTestSupport.h"
#include "adapters/LumbraAMQAdapter.h"
#include "app/AppSupport.h"
#include "app/EditConnFrm.h"
#include "app/MainFrm.h"
#include "app/MessageView.h"
#include "fakes/stomp/FakeStompBroker.h"
#include "messaging/QXJMSClient.h"
#include "messaging/QXJMSConnection.h"
#include "platform/Guid.h"
#include "platform/MainThread.h"
#include "support/Broker.h"

namespace velquon::app {
namespace {

using namespace std::chrono_literals;
using testsupport::EnvOr;
using testsupport::ProduceToFreshQueue;
using testsupport::TestBroker;
using testsupport::UniqueName;

const auto* const kQtEnvironment =
    ::testing::AddGlobalTestEnvironment(new testing::TQtEnvironment("app_amq_window_tests"));

// VmRSS of this process in KiB, 0 when unknown.
long ResidentKiB() {
  std::ifstream status("/proc/self/status");
  std::string key;
  long value = 0;
  while (status >> key) {
    if (key == "VmRSS:") {
      status >> value;
      return value;
    }
    status.ignore(1 << 12, '\n');
  }
  return 0;
}

class AmqWindowTest : public testing::TWindowTest {
 protected:
  void SetUp() override {
    TWindowTest::SetUp();
    m_port = TestBroker().port;
    m_form = std::make_unique<TMainForm>();
    // The real adapter; only its STOMP port follows the test settings.
    Probe().SetAdapterMaker(
        [this](const std::string& type,
               const adapters::TAdapterServices& s) -> std::shared_ptr<adapters::TAdapterSupport> {
          if (type == adapters::kConnTypeAMQ)
            return std::make_shared<adapters::TLumbraAMQAdapter>(m_port);
          return adapters::MakeAdapter(type, s);
        });
    ShowForm();
  }

  // Registers an ActiveMQ connection through the two dialogs.
  void Register(const std::string& url, const std::string& user, const std::string& password) {
    Expect([](QDialog&) { return QDialog::Accepted; });  // chooser: ActiveMQ
    Expect([=](QDialog& dialog) {
      auto& props = dynamic_cast<TEditConnForm&>(dialog);
      props.EditUrl->setText(QString::fromStdString(url));
      props.EditUsername->setText(QString::fromStdString(user));
      props.EditPassword->setText(QString::fromStdString(password));
      return QDialog::Accepted;
    });
    Trigger(Probe().ActionRegister);
  }

  // With `failing` the error box of the connect sequence is answered.
  void RegisterAndConnect(const std::string& user, const std::string& password,
                          bool failing = false) {
    Register("127.0.0.1", user, password);
    if (failing) ExpectBox();
    Connect();
  }

  int m_port = 0;
};

TEST_F(AmqWindowTest, ConnectShowsTheBrokerAndItsQueues) {
  const std::string queue = ProduceToFreshQueue("velquon.test.window.", u"hi");
  const auto broker = TestBroker();
  RegisterAndConnect(broker.user, broker.password);
  ASSERT_TRUE(m_boxes.empty()) << m_boxes.front().Text.toStdString();
  QString log = Probe().MemoConnLog->toPlainText();
  log.remove(QRegularExpression("(?m)^\\d\\d:\\d\\d:\\d\\d  "));
  EXPECT_TRUE(
      log.startsWith("Connecting to 127.0.0.1 \u2026\nConnected with 127.0.0.1\n"
                     "Reading server information ...\nActiveMQ 5.17"))
      << log.toStdString();
  EXPECT_EQ(QString("Apache ActiveMQ, %1@127.0.0.1:61613").arg(QString::fromStdString(broker.user)),
            ConnNode()->text(0));
  m_form->ApplicationEvents1Idle();
  EXPECT_FALSE(Probe().ActionConnect->isEnabled());
  EXPECT_TRUE(Probe().ActionDisconnect->isEnabled());
  QTreeWidgetItem* queues = Descend(ConnNode(), {"Queues"});
  ASSERT_NE(nullptr, queues);
  EXPECT_NE(nullptr, Descend(ConnNode(), {"Topics"}));
  EXPECT_NE(nullptr, Descend(ConnNode(), {"Topics", "ActiveMQ.Agent"}));
  QTreeWidgetItem* node = Descend(queues, {QString::fromStdString(queue)});
  ASSERT_NE(nullptr, node) << queue;

  Click(node);
  EXPECT_EQ(Probe().TbsQueue, Probe().PgcMain->currentWidget());
  const std::string info = Probe().VleQueueInfo->Text();
  EXPECT_NE(std::string::npos, info.find("Name = " + queue)) << info;
  EXPECT_NE(std::string::npos, info.find("QueueSize = 1")) << info;

  Probe().PgcBack->setCurrentWidget(Probe().TbsCommands);
  Probe().MemoCmd->setPlainText("list");
  Trigger(Probe().ActionRun);
  EXPECT_EQ(Probe().TbsResult, Probe().PgcCommands->currentWidget());
  EXPECT_TRUE(Probe().MemoResult->toPlainText().startsWith("brokerName = "))
      << Probe().MemoResult->toPlainText().toStdString();
}

// Browse over STOMP leaves the queue as it was, shows ActiveMQ's own columns and says when the
// cap cut it short.
TEST_F(AmqWindowTest, BrowseShowsTheQueueAndLeavesItsDepth) {
  const std::string queue = ProduceToFreshQueue("velquon.test.window.", u"first");
  const auto broker = TestBroker();
  RegisterAndConnect(broker.user, broker.password);
  ASSERT_TRUE(m_boxes.empty()) << m_boxes.front().Text.toStdString();
  adapters::TBrokerMessageList more;
  for (int n = 2; n <= 5; ++n) {
    adapters::TBrokerMessage message;
    message.Headers = {{"priority", "7"}, {"correlation-id", "c" + std::to_string(n)}};
    message.Properties = {{"k", "v" + std::to_string(n)}};
    message.Body = R"({"n":)" + std::to_string(n) + "}";
    more.push_back(std::move(message));
  }
  ASSERT_EQ(4u, Probe().CurrentConnection()->GetAdapter()->SendMessages(queue, more, {}, nullptr));
  QTreeWidgetItem* node = Descend(ConnNode(), {"Queues", QString::fromStdString(queue)});
  ASSERT_NE(nullptr, node) << queue;
  Click(node);
  m_form->ApplicationEvents1Idle();
  ASSERT_TRUE(Probe().ActionBrowseQueue->isEnabled())
      << Probe().ActionBrowseQueue->toolTip().toStdString();
  EXPECT_TRUE(Probe().ActionSendToQueue->isEnabled());  // sent over STOMP too

  Trigger(Probe().ActionBrowseQueue);
  ASSERT_TRUE(m_boxes.empty()) << m_boxes.front().Text.toStdString();
  TMessageView& view = *Probe().QueueMessages;
  ASSERT_EQ(5u, view.Count());
  EXPECT_EQ(QString("5 shown"), view.StatusText());
  EXPECT_EQ(QString("5 messages browsed in ") + QString::fromStdString(queue),
            Probe().StatusBar1->text());
  EXPECT_EQ(Probe().TbsQueueData, Probe().PgcQueue->currentWidget());
  const QAbstractItemModel& model = *view.Proxy();
  auto cell = [&](int row, int column) { return model.data(model.index(row, column)).toString(); };
  EXPECT_EQ(QVariant("Priority"), model.headerData(2, Qt::Horizontal));
  EXPECT_TRUE(cell(0, 0).startsWith("ID:")) << cell(0, 0).toStdString();
  EXPECT_FALSE(cell(0, 1).isEmpty());  // the broker's timestamp
  EXPECT_EQ(QString("first"), cell(0, 7));
  EXPECT_EQ(QString("7"), cell(1, 2));
  EXPECT_EQ(QString("c2"), cell(1, 4));
  view.Grid()->setCurrentIndex(model.index(1, 0));
  EXPECT_EQ(QString("{\n    \"n\": 2\n}\n"), view.BodyEdit()->toPlainText());
  EXPECT_EQ("v2", view.CurrentMessage()->Property("k"));

  Probe().SetBrowseMax(3);
  Trigger(Probe().ActionBrowseQueue);
  ASSERT_TRUE(m_boxes.empty()) << m_boxes.front().Text.toStdString();
  EXPECT_EQ(3u, view.Count());
  EXPECT_EQ(QString("3 shown, more remain"), view.StatusText());
  EXPECT_EQ(
      QString("3 messages browsed in ") + QString::fromStdString(queue) + QString(", more remain"),
      Probe().StatusBar1->text());
  EXPECT_TRUE(Probe().MemoConnLog->toPlainText().contains(Probe().StatusBar1->text()));

  Click(node);  // reads the queue's information again
  const std::string info = Probe().VleQueueInfo->Text();
  EXPECT_NE(std::string::npos, info.find("QueueSize = 5")) << info;
}

// A stock broker (no command agent, VELQUON_TEST_STOCK_BROKER_PORT): messages are browsed and
// sent over STOMP as with the agent, and purge says why it is not offered.
TEST_F(AmqWindowTest, StockBrokerBrowsesAndSendsOverStomp) {
  const std::string stockPort = EnvOr("VELQUON_TEST_STOCK_BROKER_PORT", "");
  if (stockPort.empty()) GTEST_SKIP() << "VELQUON_TEST_STOCK_BROKER_PORT not set";
  m_port = std::stoi(stockPort);
  const auto broker = TestBroker();
  RegisterAndConnect(broker.user, broker.password);
  ASSERT_TRUE(m_boxes.empty()) << m_boxes.front().Text.toStdString();
  const std::string queue = UniqueName("velquon.test.window.stock.");
  adapters::TBrokerMessage message;
  message.Body = "on a stock broker";
  adapters::TSendOptions three;
  three.Count = 3;
  ASSERT_EQ(3u, Probe().CurrentConnection()->GetAdapter()->SendMessages(queue, {message}, three,
                                                                        nullptr));
  // The tree learns of the new queue from the advisories a refresh replays.
  QTreeWidgetItem* node = nullptr;
  for (int attempt = 0; attempt < 50 && node == nullptr; ++attempt) {
    Click(ConnNode());
    Trigger(Probe().ActionRefresh);
    node = Descend(ConnNode(), {"Queues", QString::fromStdString(queue)});
  }
  ASSERT_NE(nullptr, node) << queue;
  Click(node);
  m_form->ApplicationEvents1Idle();
  EXPECT_TRUE(Probe().ActionSendToQueue->isEnabled());
  EXPECT_FALSE(Probe().ActionPurgeQueue->isEnabled());
  EXPECT_TRUE(Probe().ActionPurgeQueue->toolTip().contains("command agent"))
      << Probe().ActionPurgeQueue->toolTip().toStdString();

  TMessageView& view = *Probe().QueueMessages;
  for (int pass = 0; pass < 2; ++pass) {  // a browse takes nothing away
    SCOPED_TRACE(pass);
    Trigger(Probe().ActionBrowseQueue);
    ASSERT_TRUE(m_boxes.empty()) << m_boxes.front().Text.toStdString();
    EXPECT_EQ(3u, view.Count());
  }
  EXPECT_EQ("on a stock broker", view.SelectedOrAll().front().Body);
}

// A live watch of a topic on the broker: what is published while it runs shows on its page,
// and the window stays free meanwhile.
TEST_F(AmqWindowTest, WatchShowsWhatIsPublishedToTheTopic) {
  const auto broker = TestBroker();
  RegisterAndConnect(broker.user, broker.password);
  ASSERT_TRUE(m_boxes.empty()) << m_boxes.front().Text.toStdString();
  // A topic of its own, made by a first publish and shown after a refresh.
  const std::string topic = testsupport::UniqueName("velquon.test.watch.");
  adapters::TSendOptions options;
  options.Topic = true;
  const auto adapter = Probe().CurrentConnection()->GetAdapter();
  adapters::TBrokerMessage message;
  message.Body = "tick";
  ASSERT_EQ(1u, adapter->SendMessages(topic, {message}, options, nullptr));
  Click(ConnNode());
  Trigger(Probe().ActionRefresh);
  QTreeWidgetItem* node = Descend(ConnNode(), {"Topics", QString::fromStdString(topic)});
  ASSERT_NE(nullptr, node) << topic;
  Click(node);
  m_form->ApplicationEvents1Idle();
  ASSERT_TRUE(Probe().ActionWatchTopic->isEnabled())
      << Probe().ActionWatchTopic->toolTip().toStdString();
  Trigger(Probe().ActionWatchTopic);
  QWidget* page = Probe().PgcBack->currentWidget();
  ASSERT_EQ(QString("WatchPage"), page->objectName());
  auto* view = dynamic_cast<TMessageView*>(page->findChild<QWidget*>("WatchMessages"));
  ASSERT_NE(nullptr, view);
  const std::string mark = platform::NewGuidString();
  auto marked = [&] {
    std::size_t count = 0;
    for (const auto& shown : view->SelectedOrAll()) count += shown.Property("mark") == mark;
    return count;
  };
  // The subscription starts on the watch's thread: publish until the first one shows.
  message.Properties = {{"mark", mark}};
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        adapter->SendMessages(topic, {message}, options, nullptr);
        return QTest::qWaitFor([&] { return marked() > 0; }, 300);
      },
      20000));
  const std::size_t before = marked();
  options.Count = 3;
  ASSERT_EQ(3u, adapter->SendMessages(topic, {message}, options, nullptr));
  EXPECT_TRUE(QTest::qWaitFor([&] { return marked() >= before + 3; }, 10000))
      << view->StatusText().toStdString();

  page->findChild<QPushButton*>("WatchStop")->click();
  auto* state = page->findChild<QLabel*>("WatchState");
  EXPECT_TRUE(QTest::qWaitFor([&] { return state->text().contains("stopped"); }, 10000))
      << state->text().toStdString();
  EXPECT_TRUE(Probe().MemoConnLog->toPlainText().contains("Watch of topic"));
}

struct BadPeerCase {
  const char* label;
  // Sets up the peer; returns the STOMP port to use, or 0 for the local ActiveMQ.
  std::function<int(std::unique_ptr<fakes::FakeStompBroker>&)> peer;
  const char* password;
  const char* message;  // the start of the error box's text
  const char* log;      // the connection log's text (its start)
  std::chrono::seconds limit;
};

class AmqWindowBadPeerTest : public AmqWindowTest,
                             public ::testing::WithParamInterface<BadPeerCase> {};

// The error box tells what went wrong, the window stays usable and nothing waits longer
// than the component's time-outs.
TEST_P(AmqWindowBadPeerTest, ConnectShowsAClearMessage) {
  std::unique_ptr<fakes::FakeStompBroker> fake;
  if (const int port = GetParam().peer(fake)) m_port = port;
  const auto started = std::chrono::steady_clock::now();
  RegisterAndConnect(TestBroker().user, GetParam().password, true);
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_LT(took, GetParam().limit);
  ASSERT_EQ(1u, m_boxes.size());
  EXPECT_TRUE(m_boxes[0].Text.startsWith(GetParam().message)) << m_boxes[0].Text.toStdString();
  EXPECT_EQ(0, ConnNode()->childCount());
  // The log's start without the time stamps; no "Connected" line for a connect that failed.
  QString log = Probe().MemoConnLog->toPlainText();
  log.remove(QRegularExpression("(?m)^\\d\\d:\\d\\d:\\d\\d  "));
  EXPECT_TRUE(log.startsWith(GetParam().log)) << log.toStdString();
  m_form->ApplicationEvents1Idle();
  EXPECT_TRUE(Probe().ActionConnect->isEnabled());
}

INSTANTIATE_TEST_SUITE_P(
    , AmqWindowBadPeerTest,
    ::testing::Values(
        BadPeerCase{
            "BrokerDown",
            [](std::unique_ptr<fakes::FakeStompBroker>&) {
              fakes::FakeStompBroker gone;  // its port is closed again at once
              return static_cast<int>(gone.Port());
            },
            "plover", "Cannot connect to 127.0.0.1:",
            "Connecting to 127.0.0.1 \u2026\nConnect failed: Cannot connect to 127.0.0.1:", 4s},
        BadPeerCase{"LoginRefused", [](std::unique_ptr<fakes::FakeStompBroker>&) { return 0; },
                    "not-the-password", "User name [",
                    "Connecting to 127.0.0.1 \u2026\nConnect failed: User name [", 4s},
        // No agent answers the probe, so the adapter turns to the advisories, and the broker
        // sends none of them either (as one without XStream on its class path).
        BadPeerCase{"NoAgentNoAdvisories",
                    [](std::unique_ptr<fakes::FakeStompBroker>& fake) {
                      fake = std::make_unique<fakes::FakeStompBroker>();
                      return static_cast<int>(fake->Port());
                    },
                    "plover", "The broker sent no advisories",
                    "Connecting to 127.0.0.1 \u2026\nConnect failed: The broker sent no advisories",
                    15s}),
    [](const auto& param) { return std::string(param.param.label); });

// The window as the program sets it up: hand-overs through Qt, socket waits in slices.
class AmqWindowWaitTest : public AmqWindowTest {
 protected:
  void SetUp() override {
    platform::InstallMainThreadDispatcher(std::make_shared<TQtMainThreadDispatcher>());
    platform::SetMainThreadWaitSlice(kMainThreadWaitSliceMs);
    AmqWindowTest::SetUp();
  }
  void TearDown() override {
    AmqWindowTest::TearDown();
    platform::SetMainThreadWaitSlice(0);
    platform::InstallMainThreadDispatcher(nullptr);
    platform::ResetMainThreadWaitCancel();
  }
  bool Busy() {
    auto* label = m_form->findChild<QLabel*>(QStringLiteral("BusyLabel"));
    return label != nullptr && label->isVisible();
  }
};

// An ActiveMQ wait (here a command agent that never answers, 2 s) used to freeze the window:
// no timer ran and nothing was painted until the adapter gave up.
TEST_F(AmqWindowWaitTest, ABrokerWaitKeepsTheWindowRunning) {
  fakes::FakeStompBroker fake;  // logs in, never answers the agent
  m_port = fake.Port();
  int ticksWhileBusy = 0;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] { ticksWhileBusy += Busy() ? 1 : 0; });
  timer.start(50);
  RegisterAndConnect(TestBroker().user, "plover", true);
  EXPECT_GT(ticksWhileBusy, 0);
  ASSERT_EQ(1u, m_boxes.size());
  // In Auto mode a silent agent means STOMP-only management, whose advisories never come here.
  EXPECT_TRUE(m_boxes[0].Text.startsWith("The broker sent no advisories"))
      << m_boxes[0].Text.toStdString();
  EXPECT_FALSE(Busy());
}

// Esc gives up on the wait at once instead of after the agent's time-out.
TEST_F(AmqWindowWaitTest, EscEndsTheWait) {
  fakes::FakeStompBroker fake;
  m_port = fake.Port();
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] {
    if (!Busy()) return;
    QCoreApplication::postEvent(m_form.get(),
                                new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier));
    timer.stop();
  });
  timer.start(20);
  RegisterAndConnect(TestBroker().user, "plover", true);
  ASSERT_EQ(1u, m_boxes.size());
  EXPECT_EQ(QString("The wait was cancelled."), m_boxes[0].Text);
  EXPECT_EQ(0, ConnNode()->childCount());
  m_form->ApplicationEvents1Idle();
  EXPECT_TRUE(Probe().ActionConnect->isEnabled());
}

// The connection dialog's Test waits as a connect does: Esc gives up on it, the dialog stays.
TEST_F(AmqWindowWaitTest, EscEndsTheTestButtonsWait) {
  fakes::FakeStompBroker fake;  // logs in, never answers the agent
  m_port = fake.Port();
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] {
    if (!Busy()) return;
    QWidget* target = QApplication::activeModalWidget();
    QCoreApplication::postEvent(target != nullptr ? target : m_form.get(),
                                new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier));
    timer.stop();
  });
  QString outcome;
  Expect([](QDialog&) { return QDialog::Accepted; });  // chooser: ActiveMQ
  Expect([&](QDialog& dialog) {
    auto& props = dynamic_cast<TEditConnForm&>(dialog);
    props.EditUrl->setText("127.0.0.1");
    props.EditUsername->setText(QString::fromStdString(TestBroker().user));
    props.EditPassword->setText("plover");
    timer.start(20);
    props.ButtonTest->click();
    outcome = props.LabelTest->text();
    return QDialog::Rejected;
  });
  Trigger(Probe().ActionRegister);
  EXPECT_EQ(QString("Failed: The wait was cancelled."), outcome);
  EXPECT_FALSE(Busy());
  EXPECT_TRUE(m_boxes.empty());
  EXPECT_EQ(0, Probe().RootNode()->childCount());
}

// Not a check: with VELQUON_SCREENSHOT_DIR set (scripts/screenshot-amq) it saves a picture of
// the window connected to the local ActiveMQ and prints the process's resident memory.
TEST_F(AmqWindowTest, SaveScreenshot) {
  const QString dir = qEnvironmentVariable("VELQUON_SCREENSHOT_DIR");
  if (dir.isEmpty()) GTEST_SKIP() << "VELQUON_SCREENSHOT_DIR not set";
  const std::string queue = ProduceToFreshQueue("velquon.test.window.", u"hi");
  const auto broker = TestBroker();
  const long before = ResidentKiB();
  RegisterAndConnect(broker.user, broker.password);
  ASSERT_TRUE(m_boxes.empty()) << m_boxes.front().Text.toStdString();
  QTest::qWait(200);
  std::cout << "VmRSS before connecting: " << before
            << " KiB, idle after connecting: " << ResidentKiB() << " KiB\n";
  Click(ConnNode());
  Probe().PgcMain->setCurrentWidget(Probe().TbsConn);
  m_form->ApplicationEvents1Idle();
  QTest::qWait(50);
  EXPECT_TRUE(m_form->grab().save(dir + "/velquon-amq-connected.png"));
  Click(Descend(ConnNode(), {"Queues", QString::fromStdString(queue)}));
  m_form->ApplicationEvents1Idle();
  QTest::qWait(50);
  EXPECT_TRUE(m_form->grab().save(dir + "/velquon-amq-queue.png"));

  // The browsed messages with the detail of a JSON one.
  adapters::TBrokerMessage order;
  order.Headers = {{"priority", "7"}, {"correlation-id", "order-42"}, {"type", "order"}};
  order.Properties = {{"region", "north"}, {"attempt", "1"}};
  order.Body = R"({"order":42,"items":[{"sku":"A-1","qty":2},{"sku":"B-7","qty":1}]})";
  ASSERT_EQ(1u,
            Probe().CurrentConnection()->GetAdapter()->SendMessages(queue, {order}, {}, nullptr));
  Trigger(Probe().ActionBrowseQueue);
  Probe().GridQueue->setCurrentIndex(Probe().GridQueue->model()->index(1, 0));
  QTest::qWait(50);
  EXPECT_TRUE(m_form->grab().save(dir + "/velquon-amq-messages.png"));
}

}  // namespace
}  // namespace velquon::app
