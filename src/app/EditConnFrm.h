#pragma once

// TEditConnForm: the connection properties dialog.

#include <functional>
#include <string>

#include <QDialog>

#include "adapters/ConnectionAdapter.h"

class QComboBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QPushButton;

namespace velquon::app {

struct TBrokerKind;

// Connects with the given fields, disconnects again and says how it went (one line).
using TConnectionTester = std::function<QString(const adapters::IConnection& fields)>;

// Connection properties of one broker kind, with that kind's fields only: an optional name;
// host and port (the default port shown) for ActiveMQ and xmlBlaster, plus ActiveMQ's
// management mode; endpoint URL, access key id and secret key for the SQS kinds, plus region
// and session token for "Amazon SQS". Closing by the title bar cancels. Main thread only.
class TEditConnForm : public QDialog {
 public:
  // `type` is the registration's type code; an unknown one gets URL, user name and password.
  explicit TEditConnForm(QWidget* parent = nullptr, const std::string& type = "AMQ");
  QLineEdit* EditName;  // optional; tells registrations apart in the tree
  QLineEdit* EditUrl;   // the host for host-and-port kinds, else the endpoint URL
  QLineEdit* EditPort;  // host-and-port kinds; empty means the default port
  QLineEdit* EditUsername;
  QLineEdit* EditPassword;
  QLineEdit* EditRegion;
  QLineEdit* EditSessionToken;
  // ActiveMQ only: Auto / Command agent / STOMP only.
  QComboBox* ComboManagement;
  QPushButton* Button1;
  QPushButton* m_cancel;
  QPushButton* ButtonTest;  // shown when a tester is set
  QLabel* LabelTest;        // the last test's outcome

  // Offers the Test button, which hands the fields as typed to `tester`.
  void SetTester(TConnectionTester tester);
  // Stores the fields into `connection` (type code aside), exactly as typed.
  void StoreInto(adapters::IConnection& connection) const;

  // Fills the address fields from a stored Server URL.
  void SetUrl(const std::string& url);
  // The Server URL the fields give: the stored one while host and port are unchanged, the host
  // exactly as typed when no port is given, else host:port.
  std::string Url() const;

 protected:
  void showEvent(QShowEvent* event) override;  // FormShow: focus into the URL

 private:
  void RunTest();

  const TBrokerKind* m_kind;
  std::string m_type;
  TConnectionTester m_tester;
  QFormLayout* m_form;
  std::string m_loadedUrl;
  QString m_loadedHost;
  QString m_loadedPort;
  bool m_loaded = false;
};

// Shows the registration's values; on OK stores them back exactly as typed (and, for ActiveMQ,
// the management mode chosen). True only for OK. `name`, when given, is the registration's
// optional name, shown and stored back the same way. With `tester` the dialog offers Test.
bool EditConnection(QWidget* parent, adapters::IConnection& connection, std::string* name = nullptr,
                    const TConnectionTester& tester = {});

}  // namespace velquon::app
