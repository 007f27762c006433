#pragma once

// TEditConnForm: the connection properties dialog.

#include <string>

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
  QLineEdit* EditName;  // optional; tells registrations apart in the tree
  QLineEdit* EditUrl;
  QLineEdit* EditUsername;
  QLineEdit* EditPassword;
  QPushButton* Button1;
  QPushButton* m_cancel;

 protected:
  void showEvent(QShowEvent* event) override;  // FormShow: focus into the URL
};

// Shows the registration's values; on OK stores them back exactly as typed. True only for OK.
// `name`, when given, is the registration's optional name, shown and stored back the same way.
bool EditConnection(QWidget* parent, adapters::IConnection& connection,
                    std::string* name = nullptr);

}  // namespace velquon::app
