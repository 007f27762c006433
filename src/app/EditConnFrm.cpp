#include "app/EditConnFrm.h"

#include <QFormLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/AppSupport.h"

namespace velquon::app {

TEditConnForm::TEditConnForm(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint) {
  setWindowTitle(QStringLiteral("Connection"));
  EditUrl = new QLineEdit(this);
  EditUsername = new QLineEdit(this);
  EditPassword = new QLineEdit(this);
  EditPassword->setEchoMode(QLineEdit::Password);
  EditUrl->setMinimumWidth(280);
  Button1 = new QPushButton(QStringLiteral("Ok"), this);
  Button1->setDefault(true);
  connect(Button1, &QPushButton::clicked, this, &QDialog::accept);

  auto* form = new QFormLayout;
  form->addRow(QStringLiteral("Server URL:"), EditUrl);
  form->addRow(QStringLiteral("User Name:"), EditUsername);
  form->addRow(QStringLiteral("Password:"), EditPassword);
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
  TEditConnForm form(parent);
  form.EditUrl->setText(ToQ(connection.GetUrl()));
  form.EditUsername->setText(ToQ(connection.GetUsername()));
  form.EditPassword->setText(ToQ(connection.GetPassword()));
  if (RunModal(form) != QDialog::Accepted) return false;
  connection.SetUrl(FromQ(form.EditUrl->text()));
  connection.SetPassword(FromQ(form.EditPassword->text()));
  connection.SetUsername(FromQ(form.EditUsername->text()));
  return true;
}

}  // namespace velquon::app
