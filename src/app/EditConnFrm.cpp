#include "app/EditConnFrm.h"

#include <QComboBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/AppSupport.h"

namespace velquon::app {

TEditConnForm::TEditConnForm(QWidget* parent, bool activeMq) : QDialog(parent, FixedDialogFlags()) {
  setWindowTitle(QStringLiteral("Connection"));
  EditUrl = new QLineEdit(this);
  EditUsername = new QLineEdit(this);
  EditPassword = new QLineEdit(this);
  EditPassword->setEchoMode(QLineEdit::Password);
  EditUrl->setMinimumWidth(280);
  ComboManagement = new QComboBox(this);
  ComboManagement->addItem(QStringLiteral("Auto"), QString());
  ComboManagement->addItem(QStringLiteral("Command agent"), QStringLiteral("agent"));
  ComboManagement->addItem(QStringLiteral("STOMP only"), QStringLiteral("stomp"));
  Button1 = new QPushButton(QStringLiteral("Ok"), this);
  Button1->setDefault(true);
  connect(Button1, &QPushButton::clicked, this, &QDialog::accept);

  auto* form = new QFormLayout;
  form->addRow(QStringLiteral("Server URL:"), EditUrl);
  form->addRow(QStringLiteral("User Name:"), EditUsername);
  form->addRow(QStringLiteral("Password:"), EditPassword);
  if (activeMq) {
    form->addRow(QStringLiteral("Management:"), ComboManagement);
  } else {
    ComboManagement->hide();
  }
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(Button1, 0, Qt::AlignRight);
  layout->setSizeConstraint(QLayout::SetFixedSize);
}

void TEditConnForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  EditUrl->setFocus();
}

bool EditConnection(QWidget* parent, adapters::IConnection& connection) {
  const bool activeMq = connection.GetConnectionType() == adapters::kConnTypeAMQ;
  TEditConnForm form(parent, activeMq);
  const int mode = form.ComboManagement->findData(ToQ(connection.GetManagementMode()));
  form.ComboManagement->setCurrentIndex(mode < 0 ? 0 : mode);
  form.EditUrl->setText(ToQ(connection.GetUrl()));
  form.EditUsername->setText(ToQ(connection.GetUsername()));
  form.EditPassword->setText(ToQ(connection.GetPassword()));
  if (RunModal(form) != QDialog::Accepted) return false;
  connection.SetUrl(FromQ(form.EditUrl->text()));
  connection.SetPassword(FromQ(form.EditPassword->text()));
  connection.SetUsername(FromQ(form.EditUsername->text()));
  if (activeMq) connection.SetManagementMode(FromQ(form.ComboManagement->currentData().toString()));
  return true;
}

}  // namespace velquon::app
