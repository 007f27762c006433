#pragma once

// TEditConnForm: the connection properties dialog.

#include <string>

#include <QDialog>

#include "adapters/ConnectionAdapter.h"

class QLabel;
class QComboBox;
class QLineEdit;
class QPushButton;

namespace velquon::app {

// Connection properties: server URL, user name, password; for "Amazon SQS" registrations also
// the region and the session token (the URL is then the optional endpoint). Closing by the title
// bar cancels. Main thread only.
class TEditConnForm : public QDialog {
 public:
  explicit TEditConnForm(QWidget* parent = nullptr, bool activeMq = false);
  QLineEdit* EditName;  // optional; tells registrations apart in the tree
  QLineEdit* EditUrl;
  QLineEdit* EditUsername;
  QLineEdit* EditPassword;
  QLineEdit* EditRegion;
  QLineEdit* EditSessionToken;
  // ActiveMQ only: Auto / Command agent / STOMP only; hidden for other broker kinds.
  QComboBox* ComboManagement;
  QPushButton* Button1;
  QPushButton* m_cancel;

  // Shows the region and session-token rows, and names the URL the endpoint.
  void ShowSqsJsonFields(bool show);

 protected:
  void showEvent(QShowEvent* event) override;  // FormShow: focus into the URL

 private:
  QLabel* m_urlLabel;
  QLabel* m_regionLabel;
  QLabel* m_sessionTokenLabel;
};

// Shows the registration's values; on OK stores them back exactly as typed (and, for ActiveMQ,
// the management mode chosen). True only for OK. `name`, when given, is the registration's
// optional name, shown and stored back the same way.
bool EditConnection(QWidget* parent, adapters::IConnection& connection,
                    std::string* name = nullptr);

}  // namespace velquon::app
