// TQtEnvironment, TShownBox, TWindowTest: what the window suites share.
#pragma once

#include <array>
#include <deque>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QAction>
#include <QDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QString>
#include <QStringList>
#include <QTest>
#include <QTreeWidget>

#include "MainFormProbe.h"
#include "app/AppSupport.h"
#include "app/MainFrm.h"
#include "config/ConfigUnit.h"
#include "platform/MainThread.h"
#include "support/TempHome.h"

// Readable QString values in failure messages.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& text, std::ostream* os) {
  *os << '"' << text.toStdString() << '"';
}
QT_END_NAMESPACE

namespace velquon::app::testing {

// One offscreen QApplication for a whole test program. With `mainThreadEvents` received
// units are handed to the main thread as in the program. Not thread-safe; gtest calls it on
// the main thread.
class TQtEnvironment : public ::testing::Environment {
 public:
  // `platform` "offscreen" draws nowhere; "xcb" uses the X server in DISPLAY.
  explicit TQtEnvironment(std::string programName, bool mainThreadEvents = false,
                          const char* platform = "offscreen")
      : m_name(std::move(programName)),
        m_mainThreadEvents(mainThreadEvents),
        m_platform(platform) {}

  void SetUp() override {
    qputenv("QT_QPA_PLATFORM", m_platform);
    m_argv[0] = m_name.data();
    m_app = std::make_unique<TVelquonApplication>(m_argc, m_argv.data());
    InitApplication(*m_app);
    if (m_mainThreadEvents) {
      platform::SetConsoleApplication(false);
      platform::InstallMainThreadDispatcher(std::make_shared<TQtMainThreadDispatcher>());
      platform::SetMainThreadWaitSlice(kMainThreadWaitSliceMs);
    }
  }
  void TearDown() override {
    if (m_mainThreadEvents) {
      platform::SetMainThreadWaitSlice(0);
      platform::InstallMainThreadDispatcher(nullptr);
      platform::SetConsoleApplication(true);
    }
    m_app.reset();
  }

 private:
  // QApplication keeps references to argc and argv: they live as long as the environment.
  std::string m_name;
  bool m_mainThreadEvents;
  const char* m_platform;
  int m_argc = 1;
  std::array<char*, 2> m_argv{};
  std::unique_ptr<TVelquonApplication> m_app;
};

// A message box the window showed, recorded before it was answered.
struct TShownBox {
  QString Title;
  QString Text;
  QMessageBox::Icon Icon;
  Qt::TextFormat Format = Qt::PlainText;
};

// Base of the window suites: a temporary home, dialogs answered in order by prepared answers
// (message boxes also recorded), and the usual ways of driving the tree and the actions.
// Runs on the main thread only. Derived SetUp/TearDown call these first.
class TWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetModalRunner([this](QDialog& dialog) { return Answer(dialog); });
  }

  void TearDown() override {
    m_form.reset();
    SetModalRunner(nullptr);
    EXPECT_TRUE(m_answers.empty()) << m_answers.size() << " prepared answers were not used";
  }

  int Answer(QDialog& dialog) {
    if (auto* box = qobject_cast<QMessageBox*>(&dialog)) {
      m_boxes.push_back({box->windowTitle(), box->text(), box->icon(), box->textFormat()});
      m_defaultButtons.push_back(box->defaultButton() ? box->standardButton(box->defaultButton())
                                                      : QMessageBox::NoButton);
    }
    if (m_answers.empty()) {
      ADD_FAILURE() << "unexpected dialog \"" << dialog.windowTitle().toStdString() << "\" "
                    << (m_boxes.empty() ? "" : m_boxes.back().Text.toStdString());
      return QDialog::Rejected;
    }
    auto answer = std::move(m_answers.front());
    m_answers.pop_front();
    return answer(dialog);
  }
  void Expect(std::function<int(QDialog&)> answer) { m_answers.push_back(std::move(answer)); }
  void ExpectBox(int button = QMessageBox::Ok) {
    Expect([button](QDialog&) { return button; });
  }

  // Registrations {type, url, user, password} as the window reads them at start-up.
  static void WriteConfig(const std::vector<std::array<std::string, 4>>& conns) {
    config::TConfig config;
    for (const auto& c : conns) {
      auto conn = adapters::NewConnection();
      conn->SetConnectionType(c[0]);
      conn->SetUrl(c[1]);
      conn->SetUsername(c[2]);
      conn->SetPassword(c[3]);
      config.GetConnections().push_back(conn);
    }
    pugi::xml_document doc;
    config::SaveConfig(config, doc);
    config::WriteConfigFile(doc, config::ConfigFileName());
  }

  void ShowForm() {
    m_form->show();  // FormShow
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_form.get()));
  }

  // The open form's widgets, actions and state.
  TMainFormProbe Probe() { return TMainFormProbe(*m_form); }

  QTreeWidgetItem* ConnNode(int i = 0) { return Probe().RootNode()->child(i); }

  // The node reached from `node` through children with these texts; null when one is missing.
  static QTreeWidgetItem* Descend(QTreeWidgetItem* node, const QStringList& path) {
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
    QTreeWidget* tree = Probe().TrvMain;
    tree->scrollToItem(node);
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(node).center());
    ASSERT_EQ(node, tree->currentItem());
  }
  void Trigger(QAction* action) {
    m_form->ApplicationEvents1Idle();
    ASSERT_TRUE(action->isEnabled()) << action->objectName().toStdString();
    action->trigger();
  }
  void Connect(int i = 0) {
    Click(ConnNode(i));
    Trigger(Probe().ActionConnect);
  }

  testsupport::TTempHome
      m_home;  // first: the configuration paths point into it before anything reads them
  std::deque<std::function<int(QDialog&)>> m_answers;
  std::vector<TShownBox> m_boxes;
  std::vector<QMessageBox::StandardButton> m_defaultButtons;  // one per box in m_boxes
  std::unique_ptr<TMainForm> m_form;
};

}  // namespace velquon::app::testing
