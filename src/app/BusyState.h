#pragma once

// TBusyState: what the main window shows and refuses while a broker call waits.

#include <functional>
#include <vector>

#include <QDateTime>
#include <QPointer>
#include <QString>
#include <QTimer>

class QAction;
class QLabel;
class QStatusBar;

namespace velquon::app {

// The window's busy state during a broker wait. While a period is open: every registered
// action is disabled, the cursor shows busy, and a status bar label names what the window
// waits for and since when (updated each second). User input never reaches the window meanwhile
// (the waits process events through TUserInputGuard); Esc asks the wait to give up where its
// protocol allows (platform::CancelMainThreadWait), and a cancel request is forgotten when a
// period begins and ends. Periods nest: an inner one joins the outer one.
// Not thread-safe: main thread only; its timer runs on the main thread.
class TBusyState {
 public:
  // The label is added to `statusBar` as a permanent widget, hidden while idle.
  explicit TBusyState(QStatusBar* statusBar);
  ~TBusyState();
  TBusyState(const TBusyState&) = delete;
  TBusyState& operator=(const TBusyState&) = delete;

  // Actions disabled during a period; they get their enabled state back at its end.
  void SetActions(std::vector<QAction*> actions);
  // Runs after the outermost period ended (the window recomputes its enabling there).
  void SetOnIdle(std::function<void()> onIdle) { m_onIdle = std::move(onIdle); }

  bool Active() const { return m_depth > 0; }
  // What the outermost open period waits for; empty while idle.
  QString Waiting() const { return m_what; }
  // The status bar label's text while busy.
  QString StatusText() const;

  // One busy period for its lifetime.
  class TScope {
   public:
    TScope(TBusyState& state, const QString& what);
    ~TScope();
    TScope(const TScope&) = delete;
    TScope& operator=(const TScope&) = delete;

   private:
    TBusyState& m_state;
  };

 private:
  void Enter(const QString& what);
  void Leave();
  void UpdateLabel();

  int m_depth = 0;
  QString m_what;
  QDateTime m_since;
  QPointer<QLabel> m_label;
  QTimer m_tick;
  std::vector<QPointer<QAction>> m_actions;
  std::vector<bool> m_wasEnabled;
  std::function<void()> m_onIdle;
};

}  // namespace velquon::app
