#include "app/ConnTypeFrm.h"

#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/AppSupport.h"
#include "config/ConfigUnit.h"

namespace velquon::app {

TConnTypeForm::TConnTypeForm(QWidget* parent) : QDialog(parent, FixedDialogFlags()) {
  setWindowTitle(QStringLiteral("Connection Type"));
  ListBox1 = new QListWidget(this);
  // The item index selects the defaults (config::ConnectionDefaults): new types go last.
  ListBox1->addItems({QStringLiteral("Apache ActiveMQ"), QStringLiteral("Amazon SQS (2008 SOAP)"),
                      QStringLiteral("xmlBlaster"), QStringLiteral("Amazon SQS")});
  ListBox1->setCurrentRow(0);
  Button1 = new QPushButton(QStringLiteral("Ok"), this);
  Button1->setDefault(true);
  connect(Button1, &QPushButton::clicked, this, &QDialog::accept);
  connect(ListBox1, &QListWidget::itemDoubleClicked, this, &QDialog::accept);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(ListBox1);
  layout->addWidget(Button1, 0, Qt::AlignHCenter);
  layout->setSizeConstraint(QLayout::SetFixedSize);
  ListBox1->setFixedSize(
      260, ListBox1->sizeHintForRow(0) * ListBox1->count() + 2 * ListBox1->frameWidth() + 6);
}

bool ChooseConnectionType(QWidget* parent, adapters::IConnection& connection) {
  TConnTypeForm form(parent);
  const bool accepted = RunModal(form) == QDialog::Accepted;
  if (accepted) config::ApplyConnectionDefaults(connection, form.ListBox1->currentRow());
  return accepted;
}

}  // namespace velquon::app
