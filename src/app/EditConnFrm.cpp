#include "app/EditConnFrm.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/AppSupport.h"

namespace velquon::app {

TEditConnForm::TEditConnForm(QWidget* parent) : QDialog(parent, FixedDialogFlags()) {
  setWindowTitle(QStringLiteral("Connection"));
  EditName = new QLineEdit(this);
  EditName->setPlaceholderText(QStringLiteral("optional, e.g. Test broker"));
  EditUrl = new QLineEdit(this);
  EditUsername = new QLineEdit(this);
  EditPassword = new QLineEdit(this);
  EditPassword->setEchoMode(QLineEdit::Password);
  EditUrl->setMinimumWidth(280);
  Button1 = new QPushButton(QStringLiteral("Ok"), this);
  Button1->setDefault(true);
  connect(Button1, &QPushButton::clicked, this, &QDialog::accept);
  m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
  connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);

  auto* form = new QFormLayout;
  form->addRow(QStringLiteral("Name:"), EditName);
  form->addRow(QStringLiteral("Server URL:"), EditUrl);
  form->addRow(QStringLiteral("User Name:"), EditUsername);
  form->addRow(QStringLiteral("Password:"), EditPassword);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(Button1);
  buttons->addWidget(m_cancel);
  layout->addLayout(buttons);
  layout->setSizeConstraint(QLayout::SetFixedSize);
}

void TEditConnForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  EditUrl->setFocus();
}

bool EditConnection(QWidget* parent, adapters::IConnection& connection, std::string* name) {
  TEditConnForm form(parent);
  if (name != nullptr) form.EditName->setText(ToQ(*name));
  form.EditName->setVisible(name != nullptr);
  form.EditUrl->setText(ToQ(connection.GetUrl()));
  form.EditUsername->setText(ToQ(connection.GetUsername()));
  form.EditPassword->setText(ToQ(connection.GetPassword()));
  if (RunModal(form) != QDialog::Accepted) return false;
  connection.SetUrl(FromQ(form.EditUrl->text()));
  connection.SetPassword(FromQ(form.EditPassword->text()));
  connection.SetUsername(FromQ(form.EditUsername->text()));
  if (name != nullptr) *name = FromQ(form.EditName->text().trimmed());
  return true;
}

}  // namespace velquon::app
