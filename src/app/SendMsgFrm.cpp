/*
 * Builds and runs the message-sending dialog. SendFieldsFor maps a connection type to the header,
 * time-to-live and property fields it can carry, and the constructor lays out the dialog and hides
 * the rest. LoadBodyFile can replace the typed body with a file's bytes. Request turns the fields
 * into a TSendRequest and throws when they cannot be sent. AskForMessage reopens the same dialog
 * until Request succeeds or the user cancels.
 */
#include "app/SendMsgFrm.h"

#include <fstream>
#include <iterator>

#include <QCheckBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "adapters/AmqMessages.h"
#include "adapters/ConnectionAdapter.h"
#include "app/AppSupport.h"

namespace velquon::app {

TSendFields SendFieldsFor(const std::string& connectionType) {
  // AMQ gets every field. An unknown type gets none, because a default TSendFields is all false.
  if (connectionType == adapters::kConnTypeAMQ) return {true, true, true};
  // Message attributes; the service has no time to live per message.
  if (connectionType == adapters::kConnTypeSQSJSON) return {false, false, true};
  // Client properties of the published message.
  if (connectionType == adapters::kConnTypeXB) return {false, false, true};
  return {};  // the 2008 SQS interface carries the body only
}

TSendMsgForm::TSendMsgForm(QWidget* parent, TSendFields fields)
    : QDialog(parent, FixedDialogFlags()), m_fields(fields) {
  setWindowTitle(QStringLiteral("Send Message"));
  EditDestName = new QLineEdit(this);
  EditDestName->setReadOnly(true);
  EditNumber = new QSpinBox(this);
  // The spin box keeps the count within 1..kMaxCount, so Request never reads 0.
  EditNumber->setRange(1, kMaxCount);
  EditNumber->setGroupSeparatorShown(true);
  EditNumber->setValue(1);
  MemoBody = new QPlainTextEdit(this);
  // A hint, not text: typing starts with an empty body.
  MemoBody->setPlaceholderText(QStringLiteral("Enter some text here for the message body..."));
  MemoBody->setMinimumSize(360, 140);

  ButtonBodyFile = new QPushButton(QStringLiteral("Body from file\u2026"), this);
  LabelBodyFile = new QLabel(this);
  LabelBodyFile->setTextFormat(Qt::PlainText);
  connect(ButtonBodyFile, &QPushButton::clicked, this, [this] {
    const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("Message Body"));
    // An empty path means the file dialog was cancelled, so a body loaded before stays in place.
    if (path.isEmpty()) return;
    try {
      LoadBodyFile(path);
    } catch (const platform::Exception& e) {
      QMessageBox box(QMessageBox::Warning, QStringLiteral("Send Message"),
                      QString::fromStdString(e.what()), QMessageBox::Ok, this);
      box.setTextFormat(Qt::PlainText);
      RunModal(box);
    }
  });

  GroupHeaders = new QGroupBox(QStringLiteral("Headers"), this);
  CheckPersistent = new QCheckBox(QStringLiteral("Persistent"), GroupHeaders);
  EditPriority = new QSpinBox(GroupHeaders);
  // The minimum, -1, shows as "default" through the special value text, and Request then sends no
  // priority header.
  EditPriority->setRange(-1, 9);
  EditPriority->setSpecialValueText(QStringLiteral("default"));
  EditPriority->setValue(-1);
  EditCorrelationId = new QLineEdit(GroupHeaders);
  EditReplyTo = new QLineEdit(GroupHeaders);
  EditReplyTo->setPlaceholderText(QStringLiteral("queue name, or /topic/name"));
  EditType = new QLineEdit(GroupHeaders);
  auto* headers = new QFormLayout(GroupHeaders);
  headers->addRow(QString(), CheckPersistent);
  headers->addRow(QStringLiteral("Priority (0-9):"), EditPriority);
  headers->addRow(QStringLiteral("Correlation id:"), EditCorrelationId);
  headers->addRow(QStringLiteral("Reply to:"), EditReplyTo);
  headers->addRow(QStringLiteral("Type:"), EditType);
  GroupHeaders->setVisible(fields.Headers);

  EditTimeToLive = new QSpinBox(this);
  EditTimeToLive->setRange(0, 365 * 24 * 3600);
  EditTimeToLive->setSuffix(QStringLiteral(" s"));
  // The minimum, 0, shows as "never expires".
  EditTimeToLive->setSpecialValueText(QStringLiteral("never expires"));
  MemoProperties = new QPlainTextEdit(this);
  MemoProperties->setPlaceholderText(QStringLiteral("name=value, one a line"));
  MemoProperties->setMinimumSize(360, 70);
  MemoProperties->setMaximumHeight(110);

  ButtonOk = new QPushButton(QStringLiteral("Ok"), this);
  ButtonOk->setDefault(true);
  connect(ButtonOk, &QPushButton::clicked, this, &QDialog::accept);
  auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

  auto* form = new QFormLayout;
  form->addRow(QStringLiteral("Destination:"), EditDestName);
  form->addRow(QStringLiteral("Number of messages:"), EditNumber);
  form->addRow(QStringLiteral("Message:"), MemoBody);
  auto* bodyFile = new QHBoxLayout;
  bodyFile->addWidget(ButtonBodyFile);
  bodyFile->addWidget(LabelBodyFile, 1);
  form->addRow(QString(), bodyFile);
  if (fields.TimeToLive) {
    form->addRow(QStringLiteral("Time to live:"), EditTimeToLive);
  } else {
    // These widgets are children of the dialog. Left outside the layout but visible, they would
    // sit at its corner, so unused ones are hidden.
    EditTimeToLive->hide();
  }
  if (fields.Properties) {
    form->addRow(QStringLiteral("Properties:"), MemoProperties);
  } else {
    MemoProperties->hide();
  }
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(GroupHeaders);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(ButtonOk);
  buttons->addWidget(cancel);
  layout->addLayout(buttons);
  // The dialog takes the layout's size and cannot be resized, so hidden fields leave no gap.
  layout->setSizeConstraint(QLayout::SetFixedSize);
}

void TSendMsgForm::LoadBodyFile(const QString& path) {
  // An empty path undoes a loaded file, and the typed text becomes the body again.
  if (path.isEmpty()) {
    m_fileBody.reset();
    LabelBodyFile->clear();
    MemoBody->setEnabled(true);
    return;
  }
  std::ifstream file(path.toStdString(), std::ios::binary);
  std::string bytes(std::istreambuf_iterator<char>(file), {});
  // The checks come after the whole file has been read, and the throw happens before anything in
  // the dialog changes. An empty file is a valid body of 0 bytes.
  if (!file.is_open() || file.bad())
    throw platform::Exception("Cannot read the file \"" + FromQ(path) + "\".");
  LabelBodyFile->setText(QString::number(static_cast<qulonglong>(bytes.size())) +
                         QStringLiteral(" bytes from ") + QFileInfo(path).fileName());
  m_fileBody = std::move(bytes);
  MemoBody->setEnabled(false);  // the file's bytes go, not the text
}

TSendRequest TSendMsgForm::Request(bool topic) const {
  TSendRequest request;
  adapters::TBrokerMessage& message = request.Message;
  // The lines of the body joined by CR LF, like every text the window sends.
  message.Body = m_fileBody
                     ? *m_fileBody
                     : FromQ(SplitLines(MemoBody->toPlainText()).join(QStringLiteral("\r\n")));
  if (m_fields.Headers) {
    // An unchecked box sends no persistent header at all, rather than "false".
    if (CheckPersistent->isChecked()) message.Headers.emplace_back("persistent", "true");
    if (EditPriority->value() >= 0)
      message.Headers.emplace_back("priority", std::to_string(EditPriority->value()));
    message.Headers.emplace_back("correlation-id", FromQ(EditCorrelationId->text()));
    // A bare name such as "orders" goes out as "/queue/orders". Anything typed with a leading '/'
    // is sent as typed.
    QString replyTo = EditReplyTo->text().trimmed();
    // ActiveMQ refuses a reply-to without its kind ("/queue/", "/topic/", "/temp-queue/", …).
    if (!replyTo.isEmpty() && !replyTo.startsWith('/')) replyTo.prepend(QStringLiteral("/queue/"));
    message.Headers.emplace_back("reply-to", FromQ(replyTo));
    message.Headers.emplace_back("type", FromQ(EditType->text()));
    // Empty fields send no header.
    std::erase_if(message.Headers, [](const auto& header) { return header.second.empty(); });
  }
  if (m_fields.Properties) {
    const QStringList lines = SplitLines(MemoProperties->toPlainText());
    for (int i = 0; i < lines.size(); ++i) {
      if (TrimBlanks(lines[i]).isEmpty()) continue;
      auto pair = adapters::ParseNameValue(FromQ(lines[i]));
      // Only the name is trimmed here. This code leaves the value as ParseNameValue returned it.
      if (pair) pair->first = FromQ(TrimBlanks(ToQ(pair->first)));
      // A line without the name=value form, or with a blank name such as "=x", throws
      // EBadSendInput, and the whole request fails.
      if (!pair || pair->first.empty())
        throw EBadSendInput("Property line " + std::to_string(i + 1) + " (\"" + FromQ(lines[i]) +
                            "\") is not name=value.");
      message.Properties.push_back(std::move(*pair));
    }
  }
  request.Options.Topic = topic;
  request.Options.Count = static_cast<std::size_t>(EditNumber->value());
  // When the field is not shown, Options.TimeToLive keeps TSendOptions' own default.
  if (m_fields.TimeToLive)
    request.Options.TimeToLive = std::chrono::seconds(EditTimeToLive->value());
  // ActiveMQ's frames are checked here, so the user can correct them before anything goes.
  if (m_fields.Headers) adapters::SendHeaders(message, request.Options);
  return request;
}

std::optional<TSendRequest> AskForMessage(QWidget* parent, const std::string& connectionType,
                                          const std::string& destination, bool topic) {
  // The form lives across the loop, so after an error the fields the user typed are still there.
  TSendMsgForm form(parent, SendFieldsFor(connectionType));
  form.EditDestName->setText(ToQ(destination));
  for (;;) {
    // Cancel or closing by the title bar returns nothing.
    if (RunModal(form) != QDialog::Accepted) return std::nullopt;
    try {
      return form.Request(topic);
    } catch (const platform::Exception& e) {
      QMessageBox box(
          QMessageBox::Warning, QStringLiteral("Send Message"),
          QString::fromStdString(e.what()) +
              QStringLiteral("\n\nNothing was sent; correct the message and try again."),
          QMessageBox::Ok, parent);
      box.setTextFormat(Qt::PlainText);
      RunModal(box);
    }
  }
}

}  // namespace velquon::app
