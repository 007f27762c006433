#pragma once

// TSendFields, TSendMsgForm, TSendRequest, EBadSendInput: the "Send Message" dialog.

#include <optional>
#include <string>

#include <QDialog>

#include "adapters/BrokerMessage.h"
#include "platform/Exception.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;

namespace velquon::app {

// Which of the dialog's message fields a broker kind can carry; the others are hidden.
struct TSendFields {
  bool Headers = false;     // persistent, priority, correlation id, reply-to, type (ActiveMQ)
  bool TimeToLive = false;  // the message expires
  bool Properties = false;  // name=value application properties (SQS: message attributes)
};

// The fields of a registration's connection type ("AMQ", "SQS", "SQSJSON", "XB").
TSendFields SendFieldsFor(const std::string& connectionType);

// Input the dialog cannot send as it stands (a property line without '=', …); the message
// says which line and why. Nothing has been sent.
class EBadSendInput : public platform::Exception {
 public:
  using Exception::Exception;
};

// What to send: one message, Options.Count times.
struct TSendRequest {
  adapters::TBrokerMessage Message;
  adapters::TSendOptions Options;
};

// "Send Message": destination (shown only), number of messages 1..1,000,000, body (typed or
// from a file), and the header, time-to-live and property fields the broker kind can carry.
// Cancel or closing by the title bar cancels. Main thread only; no callbacks.
class TSendMsgForm : public QDialog {
 public:
  static constexpr int kMaxCount = 1000000;

  explicit TSendMsgForm(QWidget* parent = nullptr, TSendFields fields = {});

  // Takes the body byte for byte from a file instead of the text field (binary bodies);
  // platform::Exception when the file cannot be read. An empty path goes back to the text.
  void LoadBodyFile(const QString& path);

  // The request the fields say; EBadSendInput (or adapters::EUnsendableHeader for ActiveMQ)
  // when they cannot be sent as typed.
  TSendRequest Request(bool topic) const;

  QLineEdit* EditDestName;
  QSpinBox* EditNumber;  // with its up-down arrows (range 1..kMaxCount)
  QPlainTextEdit* MemoBody;
  QPushButton* ButtonBodyFile;  // "Body from file…"
  QLabel* LabelBodyFile;        // which file the body comes from, when one does
  QGroupBox* GroupHeaders;      // shown for kinds with headers
  QCheckBox* CheckPersistent;
  QSpinBox* EditPriority;  // -1 ("default": no header) or 0..9
  QLineEdit* EditCorrelationId;
  QLineEdit* EditReplyTo;  // a queue name, or "/topic/…" and the like as typed
  QLineEdit* EditType;
  QSpinBox* EditTimeToLive;        // seconds; 0: never expires
  QPlainTextEdit* MemoProperties;  // one name=value a line
  QPushButton* ButtonOk;

 private:
  TSendFields m_fields;
  std::optional<std::string> m_fileBody;  // the loaded file's bytes
};

// Shows the dialog for `destination` until its input can be sent or the user cancels; bad
// input is explained in a message box and the dialog comes back with the fields kept.
// Nothing when cancelled.
std::optional<TSendRequest> AskForMessage(QWidget* parent, const std::string& connectionType,
                                          const std::string& destination, bool topic);

}  // namespace velquon::app
