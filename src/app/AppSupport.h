#pragma once

// TVelquonApplication, TQtMainThreadDispatcher, TUserInputGuard, TModalRunner
// and text helpers: what the window's units share.

#include <exception>
#include <functional>
#include <string>
#include <vector>

#include <QApplication>
#include <QString>

#include "platform/MainThread.h"

class QDialog;
class QEvent;
class QWidget;

namespace velquon::app {

// Text helpers between the core's UTF-8 strings and Qt.
inline QString ToQ(const std::string& text) {
  return QString::fromStdString(text);
}
inline std::string FromQ(const QString& text) {
  return text.toStdString();
}

// Removes blanks and control characters (everything up to U+0020) from both ends.
QString TrimBlanks(const QString& text);

// Lines of a text: CR LF, LF or CR end a line; a final line break adds no empty line.
QStringList SplitLines(const QString& text);

// Window flags of the program's fixed-size dialogs (title bar with a close button only).
inline Qt::WindowFlags FixedDialogFlags() {
  return Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
         Qt::WindowCloseButtonHint;
}

// Every modal dialog and message box of the window runs through this, so tests can answer
// them without showing anything. Returns what QDialog::exec() would (for a QMessageBox the
// chosen standard button). Main thread only.
using TModalRunner = std::function<int(QDialog& dialog)>;
int RunModal(QDialog& dialog);
// nullptr restores the default (dialog.exec()). Returns the previous runner.
TModalRunner SetModalRunner(TModalRunner runner);

// The application's default error display: a message box with the error's message and the
// application title; the window stays usable. Every message box shows its text as plain
// text: broker text holding a tag must not render as markup.
void ShowApplicationError(const QString& message);
// Runs fn and sends any exception it raises to ShowApplicationError.
void Guarded(const std::function<void()>& fn);

// QApplication whose event delivery catches what a handler lets escape and shows it.
class TVelquonApplication : public QApplication {
 public:
  TVelquonApplication(int& argc, char** argv);
  bool notify(QObject* receiver, QEvent* event) override;
};

// Sets up what every window of the program expects of the application object: its name and
// title "Velquon", the password character "*".
void InitApplication(QApplication& app);

// While one exists, user input (mouse, keys, wheel, touch, context menus, shortcuts, closing
// a window) is dropped before it reaches a widget: events processed inside a broker wait
// must never start another action. Timers, painting and hand-overs run as usual. Esc is
// not delivered either; it asks the current wait to give up (platform::CancelMainThreadWait).
// A modal dialog opened inside the guard gets its input. Nests; main thread only.
class TUserInputGuard {
 public:
  TUserInputGuard();
  ~TUserInputGuard();
  TUserInputGuard(const TUserInputGuard&) = delete;
  TUserInputGuard& operator=(const TUserInputGuard&) = delete;
  // Whether an event of this type is user input in the sense above.
  static bool IsUserInput(const QEvent& event);
};

// Hands worker-thread work to the Qt event loop and blocks until it has run; exceptions of
// the work are raised again in the worker. Thread-safe.
// ProcessPendingEvents is re-entrant (runs queued main-thread work, timers and painting) and
// never delivers user input (TUserInputGuard).
class TQtMainThreadDispatcher : public platform::IMainThreadDispatcher {
 public:
  void InvokeAndWait(const std::function<void()>& fn) override;
  void ProcessPendingEvents() override;
  // Blocks in the event loop until an event arrives (a worker's hand-over, WakeUp, input,
  // a timer) or timeoutMs have passed, and handles what arrived.
  void WaitForWork(int timeoutMs) override;
  void WakeUp() override;
};

// How long the window's main thread blocks at a time in a socket wait before it paints and
// runs hand-overs again (platform::SetMainThreadWaitSlice).
inline constexpr int kMainThreadWaitSliceMs = 20;

}  // namespace velquon::app
