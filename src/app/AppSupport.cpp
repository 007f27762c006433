/*
 * Supplies the Qt side of the window's shared services: a replaceable runner for modal dialogs,
 * the error message box, exception-catching event delivery, a dispatcher that runs worker work on
 * the main thread and waits inside the event loop, and an application-wide filter that drops user
 * input during broker waits. The modal runner and the single input filter, with its guard depth,
 * are process-wide state behind function-local statics. ProcessPendingEvents and WaitForWork each
 * hold a TUserInputGuard while they process events, so a nested event loop runs hand-overs, timers
 * and painting but never a click or key.
 */
#include "app/AppSupport.h"

#include <QAbstractEventDispatcher>
#include <QDialog>
#include <QKeyEvent>
#include <QMessageBox>
#include <QMetaObject>
#include <QPointer>
#include <QProxyStyle>
#include <QThread>
#include <QTimer>

#include "platform/Exception.h"

namespace velquon::app {

namespace {

// Built on first use and empty until SetModalRunner installs a runner, so RunModal falls back to
// dialog.exec().
TModalRunner& ModalRunner() {
  static TModalRunner runner;
  return runner;
}

// Password fields show each character as "*".
class TVelquonStyle : public QProxyStyle {
 public:
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* returnData) const override {
    // The character's code is returned as the hint value.
    if (hint == SH_LineEdit_PasswordCharacter) return '*';
    return QProxyStyle::styleHint(hint, option, widget, returnData);
  }
};

QString MessageOf(const std::exception& e) {
  return QString::fromStdString(e.what());
}

// Drops user input while a TUserInputGuard exists (one filter for the whole application).
class TUserInputFilter : public QObject {
 public:
  // Number of live TUserInputGuard objects; the filter is installed when this rises from 0 to 1
  // and removed when it drops back to 0.
  int Depth = 0;
  // The modal widget active when the outermost guard began; input to a newer one passes.
  QPointer<QWidget> ModalAtStart;

  // Returning true swallows the event. Events pass when no guard exists, when they are not input,
  // or when they go to a modal widget that became active after the outermost guard began; Esc
  // still cancels the wait and is then swallowed like other input.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (Depth == 0 || !TUserInputGuard::IsUserInput(*event)) return false;
    QWidget* modal = QApplication::activeModalWidget();
    // With no modal widget active, or the same one as at the start, the input is dropped below.
    if (modal != nullptr && modal != ModalAtStart.data()) return false;
    if (event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
      platform::CancelMainThreadWait();
    }
    if (event->type() == QEvent::Close) {
      if (!event->spontaneous()) return false;  // the program's own close() calls
      // Closing the window would free what the waiting call still uses.
      if (watched->isWidgetType() && static_cast<QWidget*>(watched)->isWindow()) event->ignore();
      return true;
    }
    return true;
  }
};

TUserInputFilter& UserInputFilter() {
  // Only a pointer is static, so no destructor runs at exit and the filter outlives the
  // application object.
  static auto* filter = new TUserInputFilter;  // lives as long as the process
  return *filter;
}

}  // namespace

// Example: "  ab\t\n" gives first 2 and last 4, so "ab"; a text of blanks only moves first up to
// last and yields an empty string.
QString TrimBlanks(const QString& text) {
  qsizetype first = 0;
  qsizetype last = text.size();
  while (first < last && text[first].unicode() <= 0x20) ++first;
  while (last > first && text[last - 1].unicode() <= 0x20) --last;
  return text.mid(first, last - first);
}

// Example: "a\r\nb\n" gives "a" and "b"; "a\n\nb" gives "a", "" and "b"; an empty text gives an
// empty list.
QStringList SplitLines(const QString& text) {
  QStringList lines;
  QString line;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    if (c == '\r' || c == '\n' || c == QChar::ParagraphSeparator) {
      lines.append(line);
      line.clear();
      // A CR directly followed by LF is one break: the LF is skipped.
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      line.append(c);
    }
  }
  // After a final break the pending line is empty and is not added.
  if (!line.isEmpty()) lines.append(line);
  return lines;
}

int RunModal(QDialog& dialog) {
  // An empty std::function converts to false.
  if (ModalRunner()) return ModalRunner()(dialog);
  return dialog.exec();
}

TModalRunner SetModalRunner(TModalRunner runner) {
  // The previous runner is handed back so a caller can reinstall it later.
  TModalRunner previous = std::move(ModalRunner());
  ModalRunner() = std::move(runner);
  return previous;
}

void ShowApplicationError(const QString& message) {
  // The parent may be null when no window is active; the box then has no parent window.
  QMessageBox box(QMessageBox::Critical, QGuiApplication::applicationDisplayName(), message,
                  QMessageBox::Ok, QApplication::activeWindow());
  box.setTextFormat(Qt::PlainText);
  RunModal(box);
}

void Guarded(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    ShowApplicationError(MessageOf(e));
  } catch (...) {
    ShowApplicationError(QStringLiteral("Unknown error"));
  }
}

TVelquonApplication::TVelquonApplication(int& argc, char** argv) : QApplication(argc, argv) {}

// An exception from a handler ends this delivery: the error is shown and the event counts as not
// handled.
bool TVelquonApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (const std::exception& e) {
    ShowApplicationError(MessageOf(e));
  } catch (...) {
    ShowApplicationError(QStringLiteral("Unknown error"));
  }
  return false;
}

void InitApplication(QApplication& app) {
  app.setApplicationName(QStringLiteral("Velquon"));
  app.setApplicationDisplayName(QStringLiteral("Velquon"));
  app.setOrganizationName(QStringLiteral("tarnvale"));
  app.setStyle(new TVelquonStyle);  // the application takes ownership
}

void TQtMainThreadDispatcher::InvokeAndWait(const std::function<void()>& fn) {
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr) throw platform::Exception("The main thread no longer runs.");
  // On the main thread the work runs directly, because a blocking queued call to the caller's own
  // thread would deadlock.
  if (QThread::currentThread() == app->thread()) {
    fn();
    return;
  }
  // Exceptions cannot cross the queued call, so the lambda keeps one as an exception_ptr and the
  // worker rethrows it after the main thread is done. The captured references stay valid because
  // the worker blocks until the lambda has run.
  std::exception_ptr error;
  QMetaObject::invokeMethod(
      app,
      [&fn, &error] {
        try {
          fn();
        } catch (...) {
          error = std::current_exception();
        }
      },
      Qt::BlockingQueuedConnection);
  if (error) std::rethrow_exception(error);
}

TUserInputGuard::TUserInputGuard() {
  TUserInputFilter& filter = UserInputFilter();
  // Only the outermost guard records the active modal widget and installs the filter; inner guards
  // just count.
  if (filter.Depth++ == 0) {
    filter.ModalAtStart = QApplication::activeModalWidget();
    if (QCoreApplication* app = QCoreApplication::instance()) app->installEventFilter(&filter);
  }
}

TUserInputGuard::~TUserInputGuard() {
  TUserInputFilter& filter = UserInputFilter();
  // The last guard to end removes the filter and forgets the modal widget.
  if (--filter.Depth == 0) {
    if (QCoreApplication* app = QCoreApplication::instance()) app->removeEventFilter(&filter);
    filter.ModalAtStart = nullptr;
  }
}

bool TUserInputGuard::IsUserInput(const QEvent& event) {
  switch (event.type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::NonClientAreaMouseButtonPress:
    case QEvent::NonClientAreaMouseButtonRelease:
    case QEvent::NonClientAreaMouseButtonDblClick:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::Wheel:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
    case QEvent::DragEnter:
    case QEvent::Drop:
    // Close counts as input; eventFilter treats it separately from the others.
    case QEvent::Close:
      return true;
    default:
      return false;
  }
}

void TQtMainThreadDispatcher::ProcessPendingEvents() {
  const TUserInputGuard guard;
  QCoreApplication::processEvents();
}

void TQtMainThreadDispatcher::WaitForWork(int timeoutMs) {
  QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
  // Without an event dispatcher on this thread, a short sleep takes the place of the wait.
  if (dispatcher == nullptr) {
    QThread::msleep(1);
    return;
  }
  // The timer bounds the sleep; a hand-over posted by a worker or WakeUp() ends it sooner
  // (the dispatcher keeps a wake-up that comes before it blocks).
  const TUserInputGuard guard;  // a nested wait never takes user input
  QTimer bound;
  bound.setSingleShot(true);
  // A zero or negative timeout starts the timer at 0, so the wait ends almost at once; otherwise
  // the timer's event ends the wait at the latest after timeoutMs.
  bound.start(timeoutMs > 0 ? timeoutMs : 0);
  dispatcher->processEvents(QEventLoop::WaitForMoreEvents);
}

void TQtMainThreadDispatcher::WakeUp() {
  QCoreApplication* app = QCoreApplication::instance();
  // Callable from any thread: it wakes the main thread's dispatcher, not the caller's, and does
  // nothing once the application is gone.
  if (app == nullptr) return;
  if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance(app->thread()))
    dispatcher->wakeUp();  // thread-safe
}

}  // namespace velquon::app
