#include "app/EditConnFrm.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/AppSupport.h"

namespace velquon::app {

TEditConnForm::TEditConnForm(QWidget* parent, bool activeMq) : QDialog(parent, FixedDialogFlags()) {
  setWindowTitle(QStringLiteral("Connection"));
  EditName = new QLineEdit(this);
  EditName->setPlaceholderText(QStringLiteral("optional, e.g. Test broker"));
  EditUrl = new QLineEdit(this);
  EditUsername = new QLineEdit(this);
  EditPassword = new QLineEdit(this);
  EditPassword->setEchoMode(QLineEdit::Password);
  EditRegion = new QLineEdit(this);
  EditSessionToken = new QLineEdit(this);
  EditSessionToken->setEchoMode(QLineEdit::Password);
  EditUrl->setMinimumWidth(280);
  ComboManagement = new QComboBox(this);
  ComboManagement->addItem(QStringLiteral("Auto"), QString());
  ComboManagement->addItem(QStringLiteral("Command agent"), QStringLiteral("agent"));
  ComboManagement->addItem(QStringLiteral("STOMP only"), QStringLiteral("stomp"));
  Button1 = new QPushButton(QStringLiteral("Ok"), this);
  Button1->setDefault(true);
  connect(Button1, &QPushButton::clicked, this, &QDialog::accept);
  m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
  connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);

  auto* form = new QFormLayout;
  form->addRow(QStringLiteral("Name:"), EditName);
  m_urlLabel = new QLabel(QStringLiteral("Server URL:"), this);
  m_regionLabel = new QLabel(QStringLiteral("Region:"), this);
  m_sessionTokenLabel = new QLabel(QStringLiteral("Session Token:"), this);
  form->addRow(m_urlLabel, EditUrl);
  form->addRow(m_regionLabel, EditRegion);
  form->addRow(QStringLiteral("User Name:"), EditUsername);
  form->addRow(QStringLiteral("Password:"), EditPassword);
  form->addRow(m_sessionTokenLabel, EditSessionToken);
  ShowSqsJsonFields(false);
  if (activeMq) {
    form->addRow(QStringLiteral("Management:"), ComboManagement);
  } else {
    ComboManagement->hide();
  }
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(Button1);
  buttons->addWidget(m_cancel);
  layout->addLayout(buttons);
  layout->setSizeConstraint(QLayout::SetFixedSize);
}

void TEditConnForm::ShowSqsJsonFields(bool show) {
  m_urlLabel->setText(show ? QStringLiteral("Endpoint URL:") : QStringLiteral("Server URL:"));
  EditUrl->setPlaceholderText(show ? QStringLiteral("https://sqs.<region>.amazonaws.com/")
                                   : QString());
  EditSessionToken->setPlaceholderText(show ? QStringLiteral("(optional)") : QString());
  for (QWidget* w :
       {static_cast<QWidget*>(m_regionLabel), static_cast<QWidget*>(EditRegion),
        static_cast<QWidget*>(m_sessionTokenLabel), static_cast<QWidget*>(EditSessionToken)}) {
    w->setVisible(show);
  }
}

void TEditConnForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  EditUrl->setFocus();
}

bool EditConnection(QWidget* parent, adapters::IConnection& connection, std::string* name) {
  const bool activeMq = connection.GetConnectionType() == adapters::kConnTypeAMQ;
  TEditConnForm form(parent, activeMq);
  if (name != nullptr) form.EditName->setText(ToQ(*name));
  form.EditName->setVisible(name != nullptr);
  const int mode = form.ComboManagement->findData(ToQ(connection.GetManagementMode()));
  form.ComboManagement->setCurrentIndex(mode < 0 ? 0 : mode);
  form.EditUrl->setText(ToQ(connection.GetUrl()));
  form.EditUsername->setText(ToQ(connection.GetUsername()));
  form.EditPassword->setText(ToQ(connection.GetPassword()));
  const bool sqsJson = connection.GetConnectionType() == adapters::kConnTypeSQSJSON;
  form.ShowSqsJsonFields(sqsJson);
  form.EditRegion->setText(ToQ(connection.GetRegion()));
  form.EditSessionToken->setText(ToQ(connection.GetSessionToken()));
  if (RunModal(form) != QDialog::Accepted) return false;
  if (sqsJson) {
    connection.SetRegion(FromQ(form.EditRegion->text().trimmed()));
    connection.SetSessionToken(FromQ(form.EditSessionToken->text()));
  }
  connection.SetUrl(FromQ(form.EditUrl->text()));
  connection.SetPassword(FromQ(form.EditPassword->text()));
  connection.SetUsername(FromQ(form.EditUsername->text()));
  if (name != nullptr) *name = FromQ(form.EditName->text().trimmed());
  if (activeMq) connection.SetManagementMode(FromQ(form.ComboManagement->currentData().toString()));
  return true;
}

}  // namespace velquon::app
