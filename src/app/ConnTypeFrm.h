#pragma once

// TConnTypeForm: the connection type chooser.

#include <QDialog>

#include "adapters/ConnectionAdapter.h"

class QListWidget;
class QPushButton;

namespace velquon::app {

// Connection type chooser: "Apache ActiveMQ", "Amazon SQS (2008 SOAP)", "xmlBlaster",
// "Amazon SQS".
// Closing by the title bar cancels. Main thread only.
class TConnTypeForm : public QDialog {
 public:
  explicit TConnTypeForm(QWidget* parent = nullptr);
  QListWidget* ListBox1;
  QPushButton* Button1;
};

// Shows the chooser; when it closes with OK the registration gets the type code and defaults
// of the selected item ("Unknown connection type" without a selection). True only for OK.
bool ChooseConnectionType(QWidget* parent, adapters::IConnection& connection);

}  // namespace velquon::app
