// The window during broker waits (busy state, no user input in nested event processing,
// Esc), the plain text of its message boxes, and its registrations when a save fails or a
// stored password cannot be read. Offscreen, against fake adapters that wait as real ones do.

#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QDialog>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>

#include "FakeAdapter.h"
#include "WindowTestSupport.h"
#include "app/AppSupport.h"
#include "app/EditConnFrm.h"
#include "app/MainFrm.h"
#include "platform/DataProtection.h"
#include "platform/MainThread.h"
#include "support/TempHome.h"

namespace velquon::app {
namespace {

namespace fs = std::filesystem;
using testing::FakeAdapterMaker;
using testing::TFakeBroker;
using testing::TFakeBrokers;
using testsupport::ReadAll;

const auto* const kQtEnvironment =
    ::testing::AddGlobalTestEnvironment(new testing::TQtEnvironment("app_busy_window_tests"));

// What a real wait does in the window: process pending events through the dispatcher the
// program installs (hand-overs, timers, painting), a number of times.
void WaitAsTheAdaptersDo(int rounds = 5) {
  TQtMainThreadDispatcher dispatcher;
  for (int i = 0; i < rounds; ++i) dispatcher.ProcessPendingEvents();
}

// A left click on `node` as the window system would deliver it: queued, not sent.
void PostClick(QTreeWidget* tree, QTreeWidgetItem* node) {
  QWidget* viewport = tree->viewport();
  const QPoint pos = tree->visualItemRect(node).center();
  const QPoint global = viewport->mapToGlobal(pos);
  QCoreApplication::postEvent(viewport, new QMouseEvent(QEvent::MouseButtonPress, pos, global,
                                                        Qt::LeftButton, Qt::LeftButton, {}));
  QCoreApplication::postEvent(viewport, new QMouseEvent(QEvent::MouseButtonRelease, pos, global,
                                                        Qt::LeftButton, Qt::NoButton, {}));
}

void PostButtonClick(QPushButton* button) {
  const QPoint pos = button->rect().center();
  const QPoint global = button->mapToGlobal(pos);
  QCoreApplication::postEvent(button, new QMouseEvent(QEvent::MouseButtonPress, pos, global,
                                                      Qt::LeftButton, Qt::LeftButton, {}));
  QCoreApplication::postEvent(button, new QMouseEvent(QEvent::MouseButtonRelease, pos, global,
                                                      Qt::LeftButton, Qt::NoButton, {}));
}

class BusyWindowTest : public testing::TWindowTest {
 protected:
  void SetUp() override {
    TWindowTest::SetUp();
    m_path = config::ConfigFileName();
    for (const char* type : {"AMQ", "XB"}) m_brokers[type] = std::make_shared<TFakeBroker>();
    m_brokers["AMQ"]->Queues = {"amq-queue"};
    m_brokers["XB"]->Topics = {"xb-topic"};
  }
  void TearDown() override {
    platform::ResetMainThreadWaitCancel();
    TWindowTest::TearDown();
  }

  void Open() {
    m_form = std::make_unique<TMainForm>();
    Probe().SetAdapterMaker(FakeAdapterMaker(m_brokers));
    ShowForm();
  }
  void OpenTwo() {
    WriteConfig({{"AMQ", "h1", "joe", "pw1"}, {"XB", "h2", "joe", "pw2"}});
    Open();
  }
  // Runs `during` once, inside the first call named `call` of that broker.
  void During(const std::string& type, const std::string& call, std::function<void()> during) {
    m_brokers[type]->During = [call, during = std::move(during),
                               done = false](const std::string& what) mutable {
      if (done || what != call) return;
      done = true;
      during();
    };
  }
  std::string Calls(const std::string& type) {
    std::string text;
    for (const auto& call : m_brokers[type]->Calls) text += call + ";";
    return text;
  }
  QLabel* BusyLabel() { return m_form->findChild<QLabel*>(QStringLiteral("BusyLabel")); }
  // Makes every later save fail: the configuration file's place is taken by a folder.
  void BreakTheConfigFile() {
    fs::remove(m_path);
    fs::create_directories(m_path);
  }

  std::string m_path;
  TFakeBrokers m_brokers;
};

// ---------------------------------------------------------------- no user input in waits

// A click on another registration during a connect wait used to be handled inside the wait:
// the second broker's lists ended up under the first registration's node.
TEST_F(BusyWindowTest, AClickOnAnotherRegistrationDuringAWaitIsDropped) {
  OpenTwo();
  During("AMQ", "Connect", [&] {
    PostClick(Probe().TrvMain, ConnNode(1));
    WaitAsTheAdaptersDo();
  });
  Connect(0);
  EXPECT_EQ("Connect;GetVersion;Refresh;", Calls("AMQ"));
  EXPECT_EQ("", Calls("XB"));
  EXPECT_EQ(QStringList({"Queues"}), Children(ConnNode(0)));
  EXPECT_EQ(QStringList({"amq-queue"}), Children(Descend(ConnNode(0), {"Queues"})));
  EXPECT_EQ(0, ConnNode(1)->childCount());
  EXPECT_EQ(ConnNode(0), Probe().ConnectionNode());
  EXPECT_EQ("h1", Probe().CurrentConnection()->GetUrl());
  // The dropped click does not land once the wait is over either.
  WaitAsTheAdaptersDo();
  EXPECT_EQ(ConnNode(0), Probe().ConnectionNode());
}

// The other tests' posted clicks do reach the window outside a wait.
TEST_F(BusyWindowTest, APostedClickSelectsOutsideAWait) {
  OpenTwo();
  PostClick(Probe().TrvMain, ConnNode(1));
  QCoreApplication::processEvents();
  EXPECT_EQ(ConnNode(1), Probe().ConnectionNode());
  EXPECT_EQ("h2", Probe().CurrentConnection()->GetUrl());
}

// Connect clicked again during the connect wait used to start a second connect inside the
// first (with the xmlBlaster adapter: a use-after-free of the handler still waiting).
TEST_F(BusyWindowTest, ConnectClickedAgainDuringTheWaitIsDropped) {
  OpenTwo();
  During("AMQ", "Connect", [&] {
    PostButtonClick(Probe().Button1);
    WaitAsTheAdaptersDo();
    Probe().ActionConnect->trigger();  // a short cut or menu reaching the action
    Probe().ActionReconnect->trigger();
  });
  Connect(0);
  EXPECT_EQ("Connect;GetVersion;Refresh;", Calls("AMQ"));
}

// Unregister during the login wait used to leave the connect sequence with no current
// registration when the login returned (a null dereference).
TEST_F(BusyWindowTest, UnregisterDuringTheLoginWaitDoesNothing) {
  OpenTwo();
  During("AMQ", "Connect", [&] {
    Probe().ActionUnregister->trigger();
    Probe().ActionEditRegistration->trigger();
    Probe().ActionRegister->trigger();
    WaitAsTheAdaptersDo();
  });
  Connect(0);
  ASSERT_EQ(2u, Probe().Config()->GetConnections().size());
  EXPECT_EQ(QStringList({"Queues"}), Children(ConnNode(0)));
  EXPECT_TRUE(m_boxes.empty());
}

TEST_F(BusyWindowTest, TheWindowShowsThatItIsBusyAndWhatItWaitsFor) {
  OpenTwo();
  QString status;
  bool labelShown = false;
  bool waitCursor = false;
  QStringList enabled;
  During("AMQ", "Refresh", [&] {
    WaitAsTheAdaptersDo();
    labelShown = BusyLabel() != nullptr && BusyLabel()->isVisible();
    status = BusyLabel() != nullptr ? BusyLabel()->text() : QString();
    waitCursor = QApplication::overrideCursor() != nullptr &&
                 QApplication::overrideCursor()->shape() == Qt::WaitCursor;
    m_form->ApplicationEvents1Idle();  // a nested loop going idle changes nothing
    for (QAction* action : m_form->findChildren<QAction*>())
      if (action->isEnabled() && !action->objectName().isEmpty())
        enabled.append(action->objectName());
  });
  Connect(0);
  EXPECT_TRUE(labelShown);
  EXPECT_TRUE(status.startsWith("Connecting to h1 - waiting since ")) << status.toStdString();
  EXPECT_TRUE(status.endsWith("Esc cancels")) << status.toStdString();
  EXPECT_TRUE(waitCursor);
  EXPECT_EQ(QStringList(), enabled);
  // Afterwards: idle again, the actions by the enabling rules.
  ASSERT_NE(nullptr, BusyLabel());
  EXPECT_FALSE(BusyLabel()->isVisible());
  EXPECT_EQ(nullptr, QApplication::overrideCursor());
  EXPECT_TRUE(Probe().ActionDisconnect->isEnabled());
  EXPECT_TRUE(Probe().ActionRegister->isEnabled());
  EXPECT_TRUE(Probe().ActionQuit->isEnabled());
  EXPECT_FALSE(Probe().ActionConnect->isEnabled());
}

// Painting and timers go on during a wait (item of a frozen window).
TEST_F(BusyWindowTest, TimersAndPaintingRunDuringAWait) {
  OpenTwo();
  int ticks = 0;
  int paints = 0;
  struct TPaintCounter : QObject {
    int* Count;
    explicit TPaintCounter(int* count) : Count(count) {}
    bool eventFilter(QObject*, QEvent* event) override {
      if (event->type() == QEvent::Paint) ++*Count;
      return false;
    }
  } counter(&paints);
  During("AMQ", "Connect", [&] {
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(0);
    qApp->installEventFilter(&counter);
    Probe().MemoConnLog->viewport()->update();
    WaitAsTheAdaptersDo(20);
    qApp->removeEventFilter(&counter);
  });
  Connect(0);
  EXPECT_GT(ticks, 0);
  EXPECT_GT(paints, 0);
}

// Esc during a wait asks it to give up; a cancellable wait then fails with its message.
TEST_F(BusyWindowTest, EscCancelsTheWait) {
  OpenTwo();
  During("AMQ", "Connect", [&] {
    QCoreApplication::postEvent(m_form.get(),
                                new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier));
    WaitAsTheAdaptersDo();
    platform::ServeMainThreadDuringWait();  // raises once the cancel was asked for
  });
  ExpectBox();
  Connect(0);
  ASSERT_EQ(1u, m_boxes.size());
  EXPECT_EQ(QString("The wait was cancelled."), m_boxes[0].Text);
  EXPECT_EQ("Connect;", Calls("AMQ"));
  EXPECT_FALSE(platform::MainThreadWaitCancelRequested());  // forgotten with the busy period
  m_form->ApplicationEvents1Idle();
  EXPECT_TRUE(Probe().ActionConnect->isEnabled());
}

// A modal dialog opened inside a wait still gets its input (it is not the window's).
TEST_F(BusyWindowTest, InputGuardLetsANewModalDialogThrough) {
  OpenTwo();
  QString typed;
  bool windowClicked = false;
  During("AMQ", "Connect", [&] {
    const TUserInputGuard guard;
    QDialog dialog(m_form.get());
    auto* edit = new QLineEdit(&dialog);
    dialog.setModal(true);
    dialog.show();
    QCoreApplication::postEvent(edit,
                                new QKeyEvent(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a"));
    WaitAsTheAdaptersDo();
    typed = edit->text();
    dialog.hide();
    // Once it is gone, input to the window is dropped again.
    PostClick(Probe().TrvMain, ConnNode(1));
    WaitAsTheAdaptersDo();
    windowClicked = Probe().TrvMain->currentItem() == ConnNode(1);
  });
  Connect(0);
  EXPECT_EQ(QString("a"), typed);
  EXPECT_FALSE(windowClicked);
}

// ---------------------------------------------------------------- plain text

// Broker text holding a tag used to render as markup in the message boxes.
TEST_F(BusyWindowTest, MessageBoxesShowBrokerTextAsPlainText) {
  OpenTwo();
  m_brokers["AMQ"]->ConnectError = "<b>refused</b> by <i>broker</i>";
  ExpectBox();
  Connect(0);
  ASSERT_EQ(1u, m_boxes.size());
  EXPECT_EQ(QString("<b>refused</b> by <i>broker</i>"), m_boxes[0].Text);
  EXPECT_EQ(Qt::PlainText, m_boxes[0].Format);

  // The application's default error display and the confirmation alike.
  ExpectBox();
  ShowApplicationError("<b>server</b> error");
  ASSERT_EQ(2u, m_boxes.size());
  EXPECT_EQ(Qt::PlainText, m_boxes[1].Format);
  ExpectBox(QMessageBox::Cancel);
  EXPECT_FALSE(m_form->ConfirmWarning("This will delete \"%s\"", {"<h1>q</h1>"}));
  ASSERT_EQ(3u, m_boxes.size());
  EXPECT_EQ(Qt::PlainText, m_boxes[2].Format);
  EXPECT_EQ(Qt::PlainText, Probe().StatusBar1->textFormat());
  EXPECT_EQ(Qt::PlainText, Probe().LabelConnectionTitle->textFormat());
}

// ---------------------------------------------------------------- saves that fail

// A failed save during Register used to keep the new registration in memory (and make it
// current) without a node; the next save wrote it anyway.
TEST_F(BusyWindowTest, RegisterWhoseSaveFailsChangesNothing) {
  OpenTwo();
  Click(ConnNode(0));
  BreakTheConfigFile();
  Expect([](QDialog&) { return QDialog::Accepted; });  // chooser: ActiveMQ
  Expect([](QDialog& dialog) {
    dynamic_cast<TEditConnForm&>(dialog).EditUrl->setText("new-host");
    return QDialog::Accepted;
  });
  ExpectBox();  // the save's error
  Trigger(Probe().ActionRegister);
  ASSERT_EQ(1u, m_boxes.size());
  EXPECT_TRUE(m_boxes[0].Text.contains("Velquon.cfg")) << m_boxes[0].Text.toStdString();
  EXPECT_EQ(2u, Probe().Config()->GetConnections().size());
  EXPECT_EQ(2, Probe().RootNode()->childCount());
  EXPECT_EQ("h1", Probe().CurrentConnection()->GetUrl());
  EXPECT_EQ(ConnNode(0), Probe().ConnectionNode());
  EXPECT_EQ(1, m_brokers["AMQ"]->Built);
}

// A failed save during Edit used to keep the new values in memory while the adapter kept
// the old ones (the log then named a URL the adapter did not use).
TEST_F(BusyWindowTest, EditWhoseSaveFailsKeepsTheOldValuesEverywhere) {
  OpenTwo();
  Click(ConnNode(0));
  BreakTheConfigFile();
  Expect([](QDialog& dialog) {
    auto& props = dynamic_cast<TEditConnForm&>(dialog);
    props.EditUrl->setText("new-host");
    props.EditPassword->setText("new-pw");
    return QDialog::Accepted;
  });
  ExpectBox();
  Trigger(Probe().ActionEditRegistration);
  const auto current = Probe().CurrentConnection();
  EXPECT_EQ("h1", current->GetUrl());
  EXPECT_EQ("pw1", current->GetPassword());
  EXPECT_EQ(1, m_brokers["AMQ"]->Built);
  EXPECT_EQ("h1", m_brokers["AMQ"]->Url);
  Connect(0);
  EXPECT_TRUE(Probe().MemoConnLog->toPlainText().contains("Connected with h1"))
      << Probe().MemoConnLog->toPlainText().toStdString();
}

TEST_F(BusyWindowTest, UnregisterWhoseSaveFailsKeepsTheRegistration) {
  OpenTwo();
  Click(ConnNode(0));
  BreakTheConfigFile();
  ExpectBox(QMessageBox::Ok);  // "This will delete"
  ExpectBox();                 // the save's error
  Trigger(Probe().ActionUnregister);
  ASSERT_EQ(2u, m_boxes.size());
  EXPECT_TRUE(m_boxes[1].Text.contains("Velquon.cfg")) << m_boxes[1].Text.toStdString();
  EXPECT_EQ(2u, Probe().Config()->GetConnections().size());
  EXPECT_EQ(2, Probe().RootNode()->childCount());
  EXPECT_EQ(ConnNode(0), Probe().ConnectionNode());
  EXPECT_EQ("h1", Probe().CurrentConnection()->GetUrl());
}

// ---------------------------------------------------------------- unreadable passwords

// One unreadable password used to hide every registration: the window started empty and the
// next Register wrote a file holding only the new one.
TEST_F(BusyWindowTest, RegistrationsWithUnreadablePasswordsAreKeptAndAskAtConnect) {
  WriteConfig({{"AMQ", "h1", "joe", "pw1"}, {"XB", "h2", "joe", "pw2"}});
  fs::remove(platform::KeyFilePath());  // the key is lost
  ExpectBox();                          // the warning at start-up
  Open();
  ASSERT_EQ(1u, m_boxes.size());
  EXPECT_EQ(QMessageBox::Warning, m_boxes[0].Icon);
  EXPECT_TRUE(m_boxes[0].Text.contains("2 registration")) << m_boxes[0].Text.toStdString();
  ASSERT_EQ(2, Probe().RootNode()->childCount());
  EXPECT_TRUE(ConnNode(0)->toolTip(0).contains("password cannot be read"));

  Expect([](QDialog& dialog) {
    auto& input = dynamic_cast<QInputDialog&>(dialog);
    EXPECT_TRUE(input.labelText().contains("h1")) << input.labelText().toStdString();
    EXPECT_EQ(QLineEdit::Password, input.textEchoMode());
    input.setTextValue("typed");
    return QDialog::Accepted;
  });
  Connect(0);
  EXPECT_EQ("typed", m_brokers["AMQ"]->Password);
  EXPECT_EQ("Connect;GetVersion;Refresh;", Calls("AMQ"));
  EXPECT_FALSE(ConnNode(0)->toolTip(0).contains("password cannot be read"));

  // The file now holds the typed password under the new key, and the other one as it was.
  pugi::xml_document doc;
  config::ReadConfigFile(m_path, doc);
  const auto saved = config::LoadConfig(doc);
  ASSERT_EQ(2u, saved->GetConnections().size());
  EXPECT_EQ("typed", saved->GetConnections()[0]->GetPassword());
  EXPECT_TRUE(saved->PasswordUnreadable(*saved->GetConnections()[1]));
}

TEST_F(BusyWindowTest, CancellingThePasswordQuestionDoesNotConnect) {
  WriteConfig({{"AMQ", "h1", "joe", "pw1"}});
  fs::remove(platform::KeyFilePath());
  ExpectBox();
  Open();
  ExpectBox(QDialog::Rejected);
  Connect(0);
  EXPECT_EQ("", Calls("AMQ"));
  EXPECT_EQ(0, ConnNode(0)->childCount());
  EXPECT_TRUE(Probe().Config()->PasswordUnreadable(*Probe().Config()->GetConnections()[0]));
}

}  // namespace
}  // namespace velquon::app
