/*
 * Counts nested busy periods and lets only the outermost Enter and Leave change the window: Enter
 * disables the registered actions after saving their state, sets the wait cursor and shows a label
 * refreshed each second; Leave undoes this and calls the idle callback. TScope ties one
 * Enter/Leave pair to its lifetime.
 */
#include "app/BusyState.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QStatusBar>

#include "platform/MainThread.h"

namespace velquon::app {

TBusyState::TBusyState(QStatusBar* statusBar) {
  m_label = new QLabel;
  m_label->setObjectName(QStringLiteral("BusyLabel"));
  m_label->setTextFormat(Qt::PlainText);
  m_label->hide();
  if (statusBar != nullptr) statusBar->addPermanentWidget(m_label);
  m_tick.setInterval(1000);
  QObject::connect(&m_tick, &QTimer::timeout, [this] { UpdateLabel(); });
}

TBusyState::~TBusyState() = default;

void TBusyState::SetActions(std::vector<QAction*> actions) {
  m_actions.assign(actions.begin(), actions.end());
}

// Example: waiting for "Browse" since 10:00:00, checked at 10:00:07, gives "Browse - waiting since
// 10:00:00 (7 s); Esc cancels".
QString TBusyState::StatusText() const {
  if (!Active()) return {};
  const qint64 seconds = m_since.secsTo(QDateTime::currentDateTime());
  return QStringLiteral("%1 - waiting since %2 (%3 s); Esc cancels")
      .arg(m_what, m_since.toString(QStringLiteral("HH:mm:ss")))
      .arg(seconds);
}

void TBusyState::UpdateLabel() {
  if (m_label) m_label->setText(StatusText());
}

void TBusyState::Enter(const QString& what) {
  // The check uses the old depth, so only the first Enter continues; nested ones only count.
  if (m_depth++ > 0) return;
  platform::ResetMainThreadWaitCancel();
  m_what = what;
  m_since = QDateTime::currentDateTime();
  m_wasEnabled.clear();
  for (const QPointer<QAction>& action : m_actions) {
    // m_wasEnabled matches m_actions by index; an action already deleted is recorded as disabled.
    m_wasEnabled.push_back(action && action->isEnabled());
    if (action) action->setEnabled(false);
  }
  QApplication::setOverrideCursor(Qt::WaitCursor);
  UpdateLabel();
  if (m_label) m_label->show();
  m_tick.start();
}

void TBusyState::Leave() {
  // Only the Leave that brings the depth back to 0 restores the window.
  if (--m_depth > 0) return;
  m_tick.stop();
  if (m_label) {
    m_label->hide();
    m_label->clear();
  }
  QApplication::restoreOverrideCursor();
  // Bounded by both sizes since SetActions changes m_actions but not m_wasEnabled.
  for (std::size_t i = 0; i < m_actions.size() && i < m_wasEnabled.size(); ++i)
    if (m_actions[i]) m_actions[i]->setEnabled(m_wasEnabled[i]);
  m_what.clear();
  // Forgetting the cancel keeps an Esc pressed during this wait from cancelling the next one.
  platform::ResetMainThreadWaitCancel();
  // Runs last, so the callback sees the restored enabling and can change it.
  if (m_onIdle) m_onIdle();
}

TBusyState::TScope::TScope(TBusyState& state, const QString& what) : m_state(state) {
  m_state.Enter(what);
}

TBusyState::TScope::~TScope() {
  m_state.Leave();
}

}  // namespace velquon::app
