// Helpers of the window: text rules, the property list, the Qt main-thread hand-over.
// The QApplication comes from the suite's environment (MainFormTest.cpp).

#include "app/AppSupport.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include <QEventLoop>
#include <QMessageBox>
#include <QThread>
#include <QTimer>

#include "app/PropertyTable.h"
#include "platform/Exception.h"
#include "platform/MainThread.h"

namespace velquon::app {
namespace {

TEST(AppSupport, TrimBlanksRemovesBlanksAndControlCharacters) {
  // Each pair is an input and its expected result. Only the ends are trimmed, so "a\r\nb\n" keeps
  // its inner CR LF.
  const std::pair<const char*, const char*> cases[] = {
      {"", ""}, {" \t\r\n", ""}, {"\x01x\x1f", "x"}, {"  a b  ", "a b"}, {"a\r\nb\n", "a\r\nb"}};
  for (const auto& [in, want] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(QString(want), TrimBlanks(QString(in)));
  }
}

TEST(AppSupport, SplitLinesLikeAMemo) {
  EXPECT_EQ(QStringList(), SplitLines(""));
  EXPECT_EQ(QStringList({"a"}), SplitLines("a\r\n"));
  // A trailing break adds no empty line, but the bare "\n" after "\r\n" gives an empty middle
  // line.
  EXPECT_EQ(QStringList({"a", "", "b"}), SplitLines("a\r\n\nb"));
  EXPECT_EQ(QStringList({"a", "b"}), SplitLines("a\rb"));
}

TEST(AppSupport, PropertyListShowsOneRowPerLine) {
  TPropertyTable view;
  // "flag" has no "=" and becomes a row with an empty value.
  view.SetText("Name=orders\r\nSize=3\r\nurl=a=b\r\nflag");
  ASSERT_EQ(4, view.rowCount());
  // Searches column 0 for the name and returns column 1. "(absent)" tells a missing row apart from
  // an empty value.
  auto value = [&view](const QString& name) {
    for (int row = 0; row < view.rowCount(); ++row)
      if (view.item(row, 0)->text() == name) return view.item(row, 1)->text();
    return QStringLiteral("(absent)");
  };
  EXPECT_EQ(QString("a=b"), value("url"));  // split at the first "="
  EXPECT_EQ(QString(""), value("flag"));
  view.SetLines({"x=1"});
  EXPECT_EQ("x=1", view.Text());
  view.Clear();
  EXPECT_EQ(0, view.rowCount());
}

TEST(AppSupport, GuardedShowsTheMessageInTheApplicationBox) {
  QString shown;
  // The runner answers Ok without showing the dialog and records the box's text. The previous
  // runner is kept for restoring.
  auto previous = SetModalRunner([&shown](QDialog& dialog) {
    shown = static_cast<QMessageBox&>(dialog).text();
    return static_cast<int>(QMessageBox::Ok);
  });
  Guarded([] { throw platform::Exception("Disk full"); });
  // Restored before the check, so a failing expectation does not leave the fake runner installed.
  SetModalRunner(previous);
  EXPECT_EQ(QString("Disk full"), shown);
}

// Work from a worker runs on the GUI thread while the event loop spins, and its exception
// comes back to the worker.
TEST(AppSupport, QtDispatcherRunsWorkOnTheGuiThread) {
  platform::MarkMainThread();
  // Marked and installed before the worker starts, since the worker's hand-overs go through this
  // dispatcher.
  platform::InstallMainThreadDispatcher(std::make_shared<TQtMainThreadDispatcher>());
  std::atomic<bool> onGuiThread{false};
  std::string caught;
  std::atomic<bool> finished{false};
  QEventLoop loop;
  std::thread worker([&] {
    platform::InvokeOnMainThreadAndWait(
        [&] { onGuiThread = QThread::currentThread() == qApp->thread(); });
    try {
      platform::InvokeOnMainThreadAndWait([] { throw platform::Exception("from GUI"); });
    } catch (const platform::Exception& e) {
      caught = e.Message();
    }
    finished = true;
    // Queued, so the quit runs on the loop's own thread.
    QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
  });
  // If the worker never quits the loop, this ends it and `finished` stays false.
  QTimer::singleShot(5000, &loop, &QEventLoop::quit);  // generous bound
  loop.exec();
  worker.join();
  // Uninstalled so later tests do not hand work to this dispatcher.
  platform::InstallMainThreadDispatcher(nullptr);
  EXPECT_TRUE(finished);
  EXPECT_TRUE(onGuiThread);
  EXPECT_EQ("from GUI", caught);
}

}  // namespace
}  // namespace velquon::app
