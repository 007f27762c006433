#include "app/SendMsgFrm.h"

#include <QApplication>
#include <QFormLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "app/AppSupport.h"

namespace velquon::app {

namespace {

// Restores the normal cursor however the send loop ends.
class TWaitCursor {
 public:
  TWaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~TWaitCursor() { QApplication::restoreOverrideCursor(); }
  TWaitCursor(const TWaitCursor&) = delete;
  TWaitCursor& operator=(const TWaitCursor&) = delete;
};

}  // namespace

TSendMsgForm::TSendMsgForm(QWidget* parent) : QDialog(parent, FixedDialogFlags()) {
  setWindowTitle(QStringLiteral("Send Message"));
  EditDestName = new QLineEdit(this);
  EditNumber = new QSpinBox(this);
  EditNumber->setRange(1, 100);
  EditNumber->setValue(1);
  MemoBody = new QPlainTextEdit(this);
  // A hint, not text: typing starts with an empty body.
  MemoBody->setPlaceholderText(QStringLiteral("Enter some text here for the message body..."));
  MemoBody->setMinimumSize(360, 140);
  ButtonOk = new QPushButton(QStringLiteral("Ok"), this);
  ButtonOk->setDefault(true);
  connect(ButtonOk, &QPushButton::clicked, this, &QDialog::accept);

  auto* form = new QFormLayout;
  form->addRow(QStringLiteral("Destination:"), EditDestName);
  form->addRow(QStringLiteral("Number of messages:"), EditNumber);
  form->addRow(QStringLiteral("Message:"), MemoBody);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(ButtonOk, 0, Qt::AlignRight);
  layout->setSizeConstraint(QLayout::SetFixedSize);
}

void ShowSendMessageDialog(QWidget* parent, adapters::IMQAdapter& adapter,
                           const std::shared_ptr<adapters::IDestination>& destination,
                           const TSendLoopRunner& sending) {
  TSendMsgForm form(parent);
  form.EditDestName->setText(ToQ(destination->GetName()));
  if (RunModal(form) != QDialog::Accepted) return;
  const auto sendLoop = [&] {
    TWaitCursor wait;
    const int count = form.EditNumber->value();
    for (int i = 0; i < count; ++i) {
      // The lines of the body joined by CR LF; every copy carries the same text.
      const std::string body = FromQ(SplitLines(form.MemoBody->toPlainText()).join("\r\n"));
      adapter.SendMessage(destination, body);
    }
  };
  if (sending) {
    sending(sendLoop);
  } else {
    sendLoop();
  }
}

}  // namespace velquon::app
