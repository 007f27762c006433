// The main window on a real X server (Xvfb): right clicks go through the window system, so the
// context menu comes from the same events a user's mouse makes. Run by ctest under xvfb-run.

#include <gtest/gtest.h>

#include <QApplication>
#include <QMenu>
#include <QTest>
#include <QTreeWidget>
#include <QWindow>

#include "FakeAdapter.h"
#include "WindowTestSupport.h"
#include "app/MainFrm.h"

namespace velquon::app {
namespace {

using testing::FakeAdapterMaker;
using testing::TFakeBroker;
using testing::TFakeBrokers;

const auto* const kQtEnvironment = ::testing::AddGlobalTestEnvironment(
    new testing::TQtEnvironment("app_xvfb_tests", false, "xcb"));

class XvfbContextMenuTest : public testing::TWindowTest {
 protected:
  void SetUp() override {
    TWindowTest::SetUp();
    if (qgetenv("DISPLAY").isEmpty()) GTEST_SKIP() << "no X server (run under xvfb-run)";
    for (const char* type : {"AMQ", "SQS", "XB"}) {
      auto broker = std::make_shared<TFakeBroker>();
      broker->Clients = {"client-1"};
      broker->Queues = {"q1", "q2"};
      broker->Topics = {"t1", "t2"};
      m_brokers[type] = broker;
    }
    m_brokers["SQS"]->Topics.clear();
    m_brokers["XB"]->Queues.clear();
    WriteConfig({{"SQS", "https://sqs.local/", "key", "secret"}, {"XB", "xb-host", "joe", "pw"}});
    m_form = std::make_unique<TMainForm>();
    Probe().SetAdapterMaker(FakeAdapterMaker(m_brokers));
    ShowForm();
    m_form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(m_form.get()));
  }

  void TearDown() override {
    if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
    TWindowTest::TearDown();
  }

  QTreeWidgetItem* Find(const QString& path) {  // "0/Queues/q1"
    const QStringList parts = path.split('/');
    return Descend(ConnNode(parts[0].toInt()), parts.mid(1));
  }

  // Presses the right button at a point of the tree's viewport through the window system, as
  // a mouse would, and returns the menu that popped up (none if none did). The menu stays open.
  QMenu* RightPress(const QPoint& viewportPos) {
    QTreeWidget* tree = Probe().TrvMain;
    QWindow* window = m_form->windowHandle();
    const QPoint at = tree->viewport()->mapTo(m_form.get(), viewportPos);
    QTest::mousePress(window, Qt::RightButton, {}, at);
    QMenu* menu = nullptr;
    // The popup shows within the event processing of the press; give the server time to map it.
    (void)QTest::qWaitFor(
        [&] {
          menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
          return menu != nullptr && menu->isVisible();
        },
        2000);
    return menu;
  }
  QMenu* RightClick(QTreeWidgetItem* node) {
    QTreeWidget* tree = Probe().TrvMain;
    tree->scrollToItem(node);
    return RightPress(tree->visualItemRect(node).center());
  }
  void CloseMenu(QMenu* menu) {
    menu->close();
    QTest::mouseRelease(m_form->windowHandle(), Qt::RightButton, {}, QPoint(1, 1));
  }

  TFakeBrokers m_brokers;
};

TEST_F(XvfbContextMenuTest, RightClickSelectsTheNodeUnderTheMouseAndShowsItsKindsMenu) {
  Click(ConnNode(0));
  Trigger(Probe().ActionConnect);
  ASSERT_EQ(2, ConnNode(0)->childCount());
  Click(ConnNode(1));
  Trigger(Probe().ActionConnect);
  Click(ConnNode(0));  // the connection is selected; the right clicks go elsewhere

  struct Case {
    const char* path;
    QMenu* menu;
  };
  const Case cases[] = {
      {"0/Queues/q2", Probe().PabQueue},    {"1/Topics/t1", Probe().PabTopic},
      {"0/Queues", Probe().QueueGroupMenu}, {"1/Topics", Probe().GroupMenu},
      {"1", Probe().PabConnection},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    QTreeWidgetItem* node = Find(c.path);
    ASSERT_NE(nullptr, node);
    QMenu* menu = RightClick(node);
    ASSERT_NE(nullptr, menu);
    EXPECT_EQ(c.menu, menu);
    EXPECT_EQ(node, Probe().TrvMain->currentItem());
    // The panel shows the node under the mouse, not the one selected before.
    if (QString(c.path) == "0/Queues/q2") {
      EXPECT_EQ("Depth=q2\r\nName=q2", Probe().VleQueueInfo->Text());
    }
    CloseMenu(menu);
  }
  QMenu* root = RightClick(Probe().RootNode());
  ASSERT_NE(nullptr, root);
  EXPECT_EQ(Probe().RootMenu, root);
  CloseMenu(root);
}

TEST_F(XvfbContextMenuTest, MenuItemActsOnTheNodeRightClicked) {
  Click(ConnNode(0));
  Trigger(Probe().ActionConnect);
  Click(ConnNode(0));
  m_brokers["SQS"]->Calls.clear();
  QMenu* menu = RightClick(Find("0/Queues/q2"));
  ASSERT_EQ(Probe().PabQueue, menu);
  ASSERT_TRUE(Probe().ActionBrowseQueue->isEnabled());
  QTest::mouseClick(menu, Qt::LeftButton, {},
                    menu->actionGeometry(Probe().ActionBrowseQueue).center());
  QTest::mouseRelease(m_form->windowHandle(), Qt::RightButton, {}, QPoint(1, 1));
  EXPECT_EQ(std::vector<std::string>({"ReadQueueInfo(q2)", "BrowseMessages(q2)"}),
            m_brokers["SQS"]->Calls);
  EXPECT_EQ(2, ConnNode(0)->childCount());  // nothing reconnected or collapsed
  EXPECT_TRUE(ConnNode(0)->isExpanded());
}

TEST_F(XvfbContextMenuTest, EmptySpaceHasNoMenuAndKeepsTheSelection) {
  Click(ConnNode(1));
  QTreeWidget* tree = Probe().TrvMain;
  const QPoint below(10, tree->viewport()->height() - 5);
  ASSERT_EQ(nullptr, tree->itemAt(below));
  QMenu* menu = RightPress(below);
  EXPECT_EQ(nullptr, menu);
  QTest::mouseRelease(m_form->windowHandle(), Qt::RightButton, {},
                      tree->viewport()->mapTo(m_form.get(), below));
  EXPECT_EQ(ConnNode(1), tree->currentItem());
}

}  // namespace
}  // namespace velquon::app
