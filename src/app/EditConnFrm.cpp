/*
 * Edits one connection registration with the fields its kind has: host and port for host-and-port
 * kinds, a URL otherwise, region and session token only for SQS JSON, and the management mode only
 * for ActiveMQ. SetUrl splits a stored address into the host and port fields, and Url joins them
 * again, returning the stored string as is while both fields are unchanged. StoreInto writes the
 * fields into a connection; it is used on OK by EditConnection and by the Test button on a scratch
 * registration, so testing never changes the edited one.
 */
#include "app/EditConnFrm.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "adapters/ServerAddress.h"
#include "app/AppSupport.h"
#include "app/BrokerKinds.h"
#include "config/ConfigUnit.h"

namespace velquon::app {

namespace {

// A stored placeholder ("(Your AWSAccessKeyId)") is shown as the field's placeholder, so
// typing replaces it instead of appending to it.
void SetTextOrPlaceholder(QLineEdit* edit, const std::string& value, const char* placeholder) {
  // A stored value equal to the placeholder leaves the field empty so the grey hint shows.
  edit->setPlaceholderText(ToQ(placeholder));
  edit->setText(value == placeholder ? QString() : ToQ(value));
}

}  // namespace

TEditConnForm::TEditConnForm(QWidget* parent, const std::string& type)
    : QDialog(parent, FixedDialogFlags()), m_kind(FindBrokerKind(type)), m_type(type) {
  setWindowTitle(QStringLiteral("Connection"));
  const bool hostPort = m_kind != nullptr && m_kind->HostPort;
  const bool sqs = type == adapters::kConnTypeSQS || type == adapters::kConnTypeSQSJSON;
  const bool sqsJson = type == adapters::kConnTypeSQSJSON;
  const bool activeMq = type == adapters::kConnTypeAMQ;

  auto* kindLabel = new QLabel(m_kind != nullptr ? m_kind->Label : ToQ(type), this);
  kindLabel->setObjectName(QStringLiteral("KindLabel"));
  QFont bold = kindLabel->font();
  bold.setBold(true);
  kindLabel->setFont(bold);

  EditName = new QLineEdit(this);
  EditName->setPlaceholderText(QStringLiteral("optional, e.g. Test broker"));
  EditUrl = new QLineEdit(this);
  EditUrl->setMinimumWidth(280);
  EditPort = new QLineEdit(this);
  // The validator keeps typed ports within 1 to 65535; an empty field makes Url() return the host
  // alone.
  EditPort->setValidator(new QIntValidator(1, 65535, EditPort));
  EditPort->setMaximumWidth(80);
  EditUsername = new QLineEdit(this);
  EditPassword = new QLineEdit(this);
  EditPassword->setEchoMode(QLineEdit::Password);
  EditRegion = new QLineEdit(this);
  EditSessionToken = new QLineEdit(this);
  EditSessionToken->setEchoMode(QLineEdit::Password);
  ComboManagement = new QComboBox(this);
  // Each item's data is the stored management mode, with an empty string for Auto; StoreInto
  // writes the current item's data.
  ComboManagement->addItem(QStringLiteral("Auto"), QString());
  ComboManagement->addItem(QStringLiteral("Command agent"), QStringLiteral("agent"));
  ComboManagement->addItem(QStringLiteral("STOMP only"), QStringLiteral("stomp"));
  Button1 = new QPushButton(QStringLiteral("Ok"), this);
  Button1->setDefault(true);
  connect(Button1, &QPushButton::clicked, this, &QDialog::accept);
  m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
  connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
  ButtonTest = new QPushButton(QStringLiteral("&Test"), this);
  ButtonTest->setAutoDefault(false);
  ButtonTest->setToolTip(QStringLiteral("Connect with these values, then disconnect"));
  // Stays hidden until SetTester installs a tester.
  ButtonTest->hide();
  connect(ButtonTest, &QPushButton::clicked, this, [this] { RunTest(); });
  LabelTest = new QLabel(this);
  LabelTest->setObjectName(QStringLiteral("TestResult"));
  LabelTest->setTextFormat(Qt::PlainText);  // broker text is no markup
  LabelTest->setWordWrap(true);
  LabelTest->setMaximumWidth(420);
  LabelTest->hide();

  if (hostPort) {
    const QString port = QString::number(m_kind->DefaultPort);
    EditPort->setPlaceholderText(port);
    // A read-only port shows the default; Url() ignores the field for such kinds.
    if (!m_kind->PortEditable) {
      // The adapter always uses its standard port: shown, not offered.
      EditPort->setText(port);
      EditPort->setReadOnly(true);
      EditPort->setToolTip(QStringLiteral("The standard port of this broker kind"));
    }
    EditUrl->setPlaceholderText(QStringLiteral("host name or address"));
  } else if (sqsJson) {
    EditUrl->setPlaceholderText(QStringLiteral("optional: https://sqs.<region>.amazonaws.com/"));
    EditRegion->setPlaceholderText(ToQ(config::kDefaultSQSRegion));
    EditSessionToken->setPlaceholderText(QStringLiteral("optional"));
  }

  m_form = new QFormLayout;
  m_form->addRow(QStringLiteral("Name:"), EditName);
  if (sqsJson) m_form->addRow(QStringLiteral("Region:"), EditRegion);
  if (hostPort) {
    m_form->addRow(QStringLiteral("Host:"), EditUrl);
    m_form->addRow(QStringLiteral("Port:"), EditPort);
  } else {
    m_form->addRow(sqs ? QStringLiteral("Endpoint URL:") : QStringLiteral("Server URL:"), EditUrl);
  }
  m_form->addRow(sqs ? QStringLiteral("Access Key ID:") : QStringLiteral("User Name:"),
                 EditUsername);
  m_form->addRow(sqs ? QStringLiteral("Secret Access Key:") : QStringLiteral("Password:"),
                 EditPassword);
  if (sqsJson) m_form->addRow(QStringLiteral("Session Token:"), EditSessionToken);
  if (activeMq) m_form->addRow(QStringLiteral("Management:"), ComboManagement);
  // Fields the kind does not have are not shown at all.
  for (QWidget* w :
       {static_cast<QWidget*>(EditPort), static_cast<QWidget*>(EditRegion),
        static_cast<QWidget*>(EditSessionToken), static_cast<QWidget*>(ComboManagement)})
    if (m_form->indexOf(w) < 0) w->hide();

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(kindLabel);
  layout->addLayout(m_form);
  layout->addWidget(LabelTest);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(ButtonTest);
  buttons->addStretch(1);
  buttons->addWidget(Button1);
  buttons->addWidget(m_cancel);
  layout->addLayout(buttons);
  layout->setSizeConstraint(QLayout::SetFixedSize);
}

// The stored string is kept so Url() can return it unchanged. For host-and-port kinds a parsed
// address fills the host field and, where the port is editable, a nonzero parsed port; on a parse
// error the whole string stays in the host field.
void TEditConnForm::SetUrl(const std::string& url) {
  m_loadedUrl = url;
  m_loaded = true;
  if (m_kind == nullptr || !m_kind->HostPort) {
    EditUrl->setText(ToQ(url));
    return;
  }
  QString host = ToQ(url);
  QString port;
  if (!url.empty()) {
    try {
      const auto address = adapters::ParseServerAddress(url, 0);
      host = ToQ(address.Host);
      if (address.Port != 0) port = QString::number(address.Port);
    } catch (const std::exception&) {
      // Shown as stored; the user can correct it.
    }
  }
  EditUrl->setText(host);
  if (m_kind->PortEditable) EditPort->setText(port);
  // Saved after both fields are set, so Url() compares with exactly what was shown.
  m_loadedHost = EditUrl->text();
  m_loadedPort = EditPort->text();
}

// Example: host "::1" with port "61613" gives "[::1]:61613"; host "mq" with an empty port gives
// "mq"; unchanged fields give the stored string, so an address the fields cannot reproduce
// survives a plain OK.
std::string TEditConnForm::Url() const {
  if (m_kind == nullptr || !m_kind->HostPort) return FromQ(EditUrl->text());
  if (m_loaded && EditUrl->text() == m_loadedHost && EditPort->text() == m_loadedPort)
    return m_loadedUrl;
  const QString port = m_kind->PortEditable ? EditPort->text().trimmed() : QString();
  if (port.isEmpty()) return FromQ(EditUrl->text());
  QString host = EditUrl->text().trimmed();
  // An IPv6 literal is bracketed so the colon before the port is unambiguous; a host already in
  // brackets is kept.
  if (host.contains(':') && !host.startsWith('[')) host = '[' + host + ']';
  return FromQ(host + ':' + port);
}

void TEditConnForm::SetTester(TConnectionTester tester) {
  m_tester = std::move(tester);
  // An empty tester hides the Test button.
  ButtonTest->setVisible(static_cast<bool>(m_tester));
}

void TEditConnForm::StoreInto(adapters::IConnection& connection) const {
  if (m_type == adapters::kConnTypeSQSJSON) {
    // Region and session token are written only for SQS JSON; the region is trimmed, the token
    // kept as typed.
    connection.SetRegion(FromQ(EditRegion->text().trimmed()));
    connection.SetSessionToken(FromQ(EditSessionToken->text()));
  }
  connection.SetUrl(Url());
  connection.SetPassword(FromQ(EditPassword->text()));
  connection.SetUsername(FromQ(EditUsername->text()));
  if (m_type == adapters::kConnTypeAMQ)
    connection.SetManagementMode(FromQ(ComboManagement->currentData().toString()));
}

void TEditConnForm::RunTest() {
  if (!m_tester) return;
  // A throw-away registration of the same kind: the edited one changes only on OK.
  const auto fields = adapters::NewConnection();
  fields->SetConnectionType(m_type);
  StoreInto(*fields);
  LabelTest->setText(QStringLiteral("Testing\u2026"));
  LabelTest->show();
  ButtonTest->setEnabled(false);
  // The tester may process events during its wait, in which the dialog can be destroyed; the
  // QPointer is then null and no member is touched afterwards.
  const QPointer<TEditConnForm> alive(this);
  const QString outcome = m_tester(*fields);
  if (!alive) return;
  ButtonTest->setEnabled(true);
  LabelTest->setText(outcome);
}

void TEditConnForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Focus goes to the URL or host field each time the dialog appears, not to Name.
  EditUrl->setFocus();
}

// A null name hides the Name field and leaves it unwritten; an unknown management mode selects
// Auto; on Cancel the connection is left untouched.
bool EditConnection(QWidget* parent, adapters::IConnection& connection, std::string* name,
                    const TConnectionTester& tester) {
  const std::string& type = connection.GetConnectionType();
  const bool sqs = type == adapters::kConnTypeSQS || type == adapters::kConnTypeSQSJSON;
  TEditConnForm form(parent, type);
  if (name != nullptr) form.EditName->setText(ToQ(*name));
  form.EditName->setVisible(name != nullptr);
  const int mode = form.ComboManagement->findData(ToQ(connection.GetManagementMode()));
  form.ComboManagement->setCurrentIndex(mode < 0 ? 0 : mode);
  form.SetUrl(connection.GetUrl());
  if (sqs) {
    SetTextOrPlaceholder(form.EditUsername, connection.GetUsername(), config::kSQSUserPlaceholder);
    SetTextOrPlaceholder(form.EditPassword, connection.GetPassword(),
                         config::kSQSPasswordPlaceholder);
  } else {
    form.EditUsername->setText(ToQ(connection.GetUsername()));
    form.EditPassword->setText(ToQ(connection.GetPassword()));
  }
  // Region and token are loaded for every kind, but their fields are shown and stored only for SQS
  // JSON.
  form.EditRegion->setText(ToQ(connection.GetRegion()));
  form.EditSessionToken->setText(ToQ(connection.GetSessionToken()));
  form.SetTester(tester);
  if (RunModal(form) != QDialog::Accepted) return false;
  form.StoreInto(connection);
  if (name != nullptr) *name = FromQ(form.EditName->text().trimmed());
  return true;
}

}  // namespace velquon::app
