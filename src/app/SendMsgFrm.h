#pragma once

// TSendMsgForm: the "Send Message" dialog.

#include <functional>
#include <memory>

#include <QDialog>

#include "adapters/ConnectionAdapter.h"

class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;

namespace velquon::app {

// "Send Message": destination (shown only), number of copies 1..100, body. Closing by the
// title bar cancels. Main thread only.
class TSendMsgForm : public QDialog {
 public:
  explicit TSendMsgForm(QWidget* parent = nullptr);
  QLineEdit* EditDestName;
  QSpinBox* EditNumber;  // with its up-down arrows (range 1..100)
  QPlainTextEdit* MemoBody;
  QPushButton* ButtonOk;
};

// Asks for the message and sends the chosen number of copies of it to `destination`, with
// the wait cursor shown; a failing send ends the loop and its error propagates.
// `sending`, when given, runs the send loop (the window wraps it in its busy state).
// Returns how many messages were sent, 0 when the dialog was cancelled.
using TSendLoopRunner = std::function<void(const std::function<void()>& sendLoop)>;
int ShowSendMessageDialog(QWidget* parent, adapters::IMQAdapter& adapter,
                          const std::shared_ptr<adapters::IDestination>& destination,
                          const TSendLoopRunner& sending = nullptr);

}  // namespace velquon::app
