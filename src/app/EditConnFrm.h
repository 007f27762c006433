#pragma once

// TEditConnForm: the connection properties dialog.

#include <QDialog>

#include "adapters/ConnectionAdapter.h"

class QLineEdit;
class QPushButton;

namespace velquon::app {

// Connection properties: server URL, user name, password. Closing by the title bar cancels.
// Main thread only.
class TEditConnForm : public QDialog {
 public:
  explicit TEditConnForm(QWidget* parent = nullptr);
  QLineEdit* EditUrl;
  QLineEdit* EditUsername;
  QLineEdit* EditPassword;
  QPushButton* Button1;

 protected:
  void showEvent(QShowEvent* event) override;  // FormShow: focus into the URL
};

// Shows the registration's values; on OK stores them back exactly as typed. True only for OK.
bool EditConnection(QWidget* parent, adapters::IConnection& connection);

}  // namespace velquon::app
