#pragma once

// TConnTypeForm: the connection type chooser.

#include <QDialog>

#include "adapters/ConnectionAdapter.h"

class QListWidget;
class QPushButton;

namespace velquon::app {

// Connection type chooser: a label, then one item per broker kind ("Apache ActiveMQ",
// "Amazon SQS (2008 SOAP)", "xmlBlaster", "Amazon SQS"), each with a line that describes it;
// Ok and Cancel. Closing by the title bar cancels. Main thread only.
class TConnTypeForm : public QDialog {
 public:
  explicit TConnTypeForm(QWidget* parent = nullptr);
  QListWidget* ListBox1;
  QPushButton* Button1;
  QPushButton* m_cancel;
};

// Shows the chooser; when it closes with OK the registration gets the type code and defaults
// of the selected item ("Unknown connection type" without a selection). True only for OK.
bool ChooseConnectionType(QWidget* parent, adapters::IConnection& connection);

}  // namespace velquon::app
