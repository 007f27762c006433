/*
 * Shows one list item per broker kind in BrokerKinds order, each holding its type code as item
 * data, and sizes the list so that every line and item is visible without scrolling.
 * ChooseConnectionType runs the dialog through RunModal and, on OK, passes the selected row to
 * config::ApplyConnectionDefaults.
 */
#include "app/ConnTypeFrm.h"

#include <algorithm>

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/AppSupport.h"
#include "app/BrokerKinds.h"
#include "config/ConfigUnit.h"

namespace velquon::app {

TConnTypeForm::TConnTypeForm(QWidget* parent) : QDialog(parent, FixedDialogFlags()) {
  setWindowTitle(QStringLiteral("Connection Type"));
  auto* label = new QLabel(QStringLiteral("Which kind of broker do you want to register?"), this);
  ListBox1 = new QListWidget(this);
  ListBox1->setSpacing(2);
  // The item index selects the defaults (config::ConnectionDefaults): the kinds' order.
  for (const TBrokerKind& kind : BrokerKinds()) {
    // Two-line text: the label, then the description.
    auto* item = new QListWidgetItem(kind.Label + '\n' + kind.Description, ListBox1);
    item->setData(Qt::UserRole, ToQ(kind.Type));
    item->setToolTip(kind.Description);
  }
  // The first kind is preselected, so OK without a click picks it.
  ListBox1->setCurrentRow(0);
  label->setBuddy(ListBox1);
  Button1 = new QPushButton(QStringLiteral("Ok"), this);
  Button1->setDefault(true);
  connect(Button1, &QPushButton::clicked, this, &QDialog::accept);
  m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
  connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(ListBox1, &QListWidget::itemDoubleClicked, this, &QDialog::accept);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(label);
  layout->addWidget(ListBox1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(Button1);
  buttons->addWidget(m_cancel);
  layout->addLayout(buttons);
  layout->setSizeConstraint(QLayout::SetFixedSize);
  // Wide enough for every description line and the whole title; tall enough for every item.
  int width = fontMetrics().horizontalAdvance(windowTitle()) * 3;
  for (int i = 0; i < ListBox1->count(); ++i)
    for (const QString& line : ListBox1->item(i)->text().split('\n'))
      width = std::max(width, ListBox1->fontMetrics().horizontalAdvance(line));
  // Frame, spacing and a margin are added to the text width.
  ListBox1->setFixedWidth(width + 2 * ListBox1->frameWidth() + 4 * ListBox1->spacing() + 24);
  int height = 2 * ListBox1->frameWidth() + 4;
  for (int i = 0; i < ListBox1->count(); ++i)
    height += ListBox1->sizeHintForRow(i) + 2 * ListBox1->spacing();
  ListBox1->setFixedHeight(height);
}

bool ChooseConnectionType(QWidget* parent, adapters::IConnection& connection) {
  TConnTypeForm form(parent);
  const bool accepted = RunModal(form) == QDialog::Accepted;
  // The row index, not the stored type code, selects the defaults, so the list order must match
  // config::ConnectionDefaults.
  if (accepted) config::ApplyConnectionDefaults(connection, form.ListBox1->currentRow());
  return accepted;
}

}  // namespace velquon::app
