// The main window's behaviour: start-up, the tree, the actions and their enabling.
#include "app/MainFrm.h"

#include <algorithm>
#include <filesystem>

#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTableView>
#include <QTextCursor>
#include <QTreeWidget>

#include "app/AppSupport.h"
#include "app/ConnTypeFrm.h"
#include "app/EditConnFrm.h"
#include "app/MainFrmIcons.h"
#include "app/MemTableModel.h"
#include "app/SendMsgFrm.h"

namespace velquon::app {

using adapters::IClient;
using adapters::IConnection;
using adapters::IInterface;
using adapters::IQueue;
using adapters::ITopic;

void TMainForm::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  if (m_shown) return;
  m_shown = true;
  Guarded([this] { FormShow(); });
}

// ---------------------------------------------------------------- start-up and tree

void TMainForm::FormShow() {
  ShowFirstPages();
  if (!std::filesystem::exists(m_configFileName)) config::CreateConfigFile(m_configFileName);
  try {
    config::ReadConfigFile(m_configFileName, XMLDocConfig);
    m_config = config::LoadConfig(XMLDocConfig);
  } catch (...) {
    // Start empty; the unreadable file is kept as ".bad" before anything replaces it.
    m_config = std::make_shared<config::TConfig>();
    m_configUnreadable = true;
    throw;
  }
  for (const auto& connection : m_config->GetConnections()) {
    CreateAdapter(*connection);
    AddConnectionNode(connection);
  }
  m_rootNode->setExpanded(true);
}

QTreeWidgetItem* TMainForm::AddNode(QTreeWidgetItem* parent, const QString& text, const QIcon& icon,
                                    std::shared_ptr<IInterface> object) {
  auto* node = new TNode(parent, std::move(object));
  node->setText(0, text);
  node->setIcon(0, icon);
  return node;
}

std::shared_ptr<IInterface> TMainForm::NodeObject(QTreeWidgetItem* node) {
  if (node == nullptr || node->type() != QTreeWidgetItem::UserType) return nullptr;
  return static_cast<TNode*>(node)->Object;
}

QTreeWidgetItem* TMainForm::AddConnectionNode(const std::shared_ptr<IConnection>& connection) {
  return AddNode(m_rootNode, ToQ(connection->GetUrl()), NodeIcon(TNodeKind::Connection),
                 connection);
}

void TMainForm::CreateAdapter(IConnection& connection) {
  adapters::CreateAdapter(connection, m_services, m_adapterMaker);
}

void TMainForm::DeleteChildren(QTreeWidgetItem* node) {
  qDeleteAll(node->takeChildren());
}

std::shared_ptr<adapters::IMQAdapter> TMainForm::Adapter() const {
  std::shared_ptr<adapters::IMQAdapter> adapter = m_current ? m_current->GetAdapter() : nullptr;
  // A registration whose type has no adapter cannot do anything.
  if (!adapter) throw adapters::EUnknownConnectionType();
  return adapter;
}

void TMainForm::ShowConnection() {
  if (!m_current) {
    LabelConnectionTitle->setText(QStringLiteral("not connected"));
    LabelConnectionType->clear();
    return;
  }
  const QString title = ToQ(m_current->GetUrl() + " (" + m_current->GetUsername() + ")");
  const auto adapter = m_current->GetAdapter();
  const QString name = adapter ? ToQ(adapter->GetDisplayName()) : QString();
  StatusBar1->setText(title + " - " + name);
  EditUrl->setText(ToQ(m_current->GetUrl()));
  Edit2->setText(ToQ(m_current->GetUsername()));
  Edit3->setText(ToQ(m_current->GetPassword()));
  if (m_connectionNode != nullptr) {
    m_connectionNode->setText(0, ToQ(m_current->GetUrl()) + " (" + name + ")");
    LabelConnectionTitle->setText(title);
    LabelConnectionType->setText(name);
  }
}

void TMainForm::TrackSelection(QTreeWidgetItem* node) {
  while (node != nullptr && node->parent() != nullptr) {
    while (!NodeObject(node)) {
      node = node->parent();
      if (node->parent() == nullptr) return;
    }
    const auto object = NodeObject(node);
    if (auto connection = std::dynamic_pointer_cast<IConnection>(object)) {
      m_current = connection;
      m_connectionNode = node;
    } else if (auto client = std::dynamic_pointer_cast<IClient>(object)) {
      m_clientMark = true;
      m_client = client;
    } else if (auto queue = std::dynamic_pointer_cast<IQueue>(object)) {
      m_queueMark = true;
      m_queue = queue;
    } else if (auto topic = std::dynamic_pointer_cast<ITopic>(object)) {
      m_topicMark = true;
      m_topic = topic;
    }
    node = node->parent();
  }
}

void TMainForm::TrvMainClick() {
  QTreeWidgetItem* selected = TrvMain->currentItem();
  if (selected == nullptr) return;
  m_connectionNode = nullptr;
  m_clientMark = m_queueMark = m_topicMark = false;
  TrackSelection(selected);
  ShowConnection();
  m_treePopup = nullptr;
  if (m_clientMark) {
    PgcMain->setCurrentWidget(TbsClient);
    Adapter()->ReadClientInfo(m_client);
    VleClientInfo->SetText(m_client->GetInfo());
  } else if (m_queueMark) {
    PgcMain->setCurrentWidget(TbsQueue);
    m_treePopup = PabQueue;
    Adapter()->ReadQueueInfo(m_queue);
    VleQueueInfo->SetText(m_queue->GetInfo());
  } else if (m_topicMark) {
    PgcMain->setCurrentWidget(TbsTopic);
    m_treePopup = PabTopic;
    Adapter()->ReadTopicInfo(m_topic);
    VleTopicInfo->SetText(m_topic->GetInfo());
  } else if (m_connectionNode != nullptr) {
    PgcMain->setCurrentWidget(TbsConn);
    m_treePopup = PabConnection;
  }
}

void TMainForm::TrvMainDblClick() {
  if (m_queueMark) {
    ActionBrowseQueueExecute();
  } else if (m_topicMark) {
    ActionBrowseTopicExecute();
  } else if (m_connectionNode != nullptr && ActionConnect->isEnabled()) {
    ActionConnectExecute();
  }
}

void TMainForm::ShowTreePopup(const QPoint& pos) {
  // A right click acts on the node under the mouse, like a click would.
  if (QTreeWidgetItem* item = TrvMain->itemAt(pos);
      item != nullptr && item != TrvMain->currentItem()) {
    TrvMain->setCurrentItem(item);
    TrvMainClick();
  }
  ApplicationEvents1Idle();
  if (m_treePopup != nullptr) m_treePopup->popup(TrvMain->viewport()->mapToGlobal(pos));
}

template <class TList>
void TMainForm::AddGroupNodes(QTreeWidgetItem* node, const QString& caption, const TList& list,
                              const QIcon& groupIcon, const QIcon& itemIcon) {
  if (list.empty()) return;
  QTreeWidgetItem* group = AddNode(node, caption, groupIcon, nullptr);
  for (const auto& item : list) AddNode(group, ToQ(item->GetName()), itemIcon, item);
}

void TMainForm::AddClientNodes(QTreeWidgetItem* node) {
  AddGroupNodes(node, QStringLiteral("Clients"), Adapter()->GetClients(),
                NodeIcon(TNodeKind::ClientGroup), NodeIcon(TNodeKind::Client));
}

void TMainForm::AddQueueNodes(QTreeWidgetItem* node) {
  AddGroupNodes(node, QStringLiteral("Queues"), Adapter()->GetQueues(),
                NodeIcon(TNodeKind::DestinationGroup), NodeIcon(TNodeKind::Destination));
}

void TMainForm::AddTopicNodes(QTreeWidgetItem* node) {
  AddGroupNodes(node, QStringLiteral("Topics"), Adapter()->GetTopics(),
                NodeIcon(TNodeKind::DestinationGroup), NodeIcon(TNodeKind::Destination));
}

// ---------------------------------------------------------------- connect and disconnect

void TMainForm::ConnectNode(QTreeWidgetItem* node) {
  DeleteChildren(node);
  try {
    const auto adapter = Adapter();
    adapter->Connect();
    MemoConnLog->clear();
    MemoConnLog->appendPlainText(QStringLiteral("Connected with ") + ToQ(m_current->GetUrl()));
    MemoConnLog->appendPlainText(QStringLiteral("Reading server information ..."));
    MemoConnLog->appendPlainText(ToQ(adapter->GetVersion()));
    adapter->Refresh();
    VleServerInfo->SetLines(adapter->GetServerInfo());
    AddClientNodes(node);
    AddQueueNodes(node);
    AddTopicNodes(node);
    node->setExpanded(true);
    PgcMain->setCurrentWidget(TbsServerInfo);
    MemoCmd->clear();
    MemoLog->clear();
    MemoResult->clear();
  } catch (const std::exception& e) {
    ShowError(QString::fromStdString(e.what()));
  }
}

void TMainForm::ActionConnectExecute() {
  if (m_connectionNode != nullptr) ConnectNode(m_connectionNode);
}

void TMainForm::ActionDisconnectExecute() {
  if (m_connectionNode == nullptr) return;
  Adapter()->Disconnect();
  DeleteChildren(m_connectionNode);
  VleServerInfo->Clear();
}

void TMainForm::ActionReconnectExecute() {
  ActionDisconnectExecute();
  ActionConnectExecute();
}

void TMainForm::ActionQuitExecute() {
  close();
}

void TMainForm::ShowError(const QString& text) {
  QMessageBox box(QMessageBox::Critical, QString(), text, QMessageBox::Ok, this);
  RunModal(box);
}

bool TMainForm::ConfirmWarning(const std::string& format,
                               std::initializer_list<std::string_view> args) {
  QMessageBox box(QMessageBox::Warning, QStringLiteral("Warning"),
                  ToQ(platform::Format(format, args)), QMessageBox::Ok | QMessageBox::Cancel, this);
  return RunModal(box) == QMessageBox::Ok;
}

// ---------------------------------------------------------------- enabling

void TMainForm::ApplicationEvents1Idle() {
  const bool hasNode = m_connectionNode != nullptr;
  const bool connected = hasNode && m_connectionNode->childCount() > 0;
  const bool registered = hasNode && m_connectionNode->childCount() == 0;
  const std::string type = m_current ? m_current->GetConnectionType() : std::string();
  const bool queueKind =
      hasNode && m_current && (type == adapters::kConnTypeSQS || type == adapters::kConnTypeAMQ);
  const bool topicKind =
      hasNode && m_current && (type == adapters::kConnTypeXB || type == adapters::kConnTypeAMQ);
  const bool commandGiven = !TrimBlanks(MemoCmd->toPlainText()).isEmpty();

  ActionConnect->setEnabled(registered);
  ActionUnregister->setEnabled(registered);
  ActionEditRegistration->setEnabled(registered);
  ActionDisconnect->setEnabled(connected);
  ActionReconnect->setEnabled(connected);
  ActionCreateQueue->setEnabled(connected && queueKind);
  const bool queueSelected = connected && queueKind && m_queueMark;
  ActionDeleteQueue->setEnabled(queueSelected);
  ActionBrowseQueue->setEnabled(queueSelected);
  ActionSendToQueue->setEnabled(queueSelected);
  const bool topicSelected = connected && topicKind && m_topicMark;
  ActionBrowseTopic->setEnabled(topicSelected);
  ActionSendToTopic->setEnabled(topicSelected);
  ActionRun->setEnabled(connected && commandGiven);
  ActionHelpCmd->setEnabled(connected);
}

// ---------------------------------------------------------------- registrations

void TMainForm::SaveConfigFile() {
  config::SaveConfig(*m_config, XMLDocConfig);
  config::WriteConfigFile(XMLDocConfig, m_configFileName, m_configUnreadable);
  m_configUnreadable = false;
}

void TMainForm::ActionRegisterExecute() {
  auto connection = adapters::NewConnection();
  if (!ChooseConnectionType(this, *connection)) return;
  if (!EditConnection(this, *connection)) return;
  m_current = connection;
  m_config->GetConnections().push_back(connection);
  SaveConfigFile();
  m_rootNode->setExpanded(true);
  m_connectionNode = AddConnectionNode(connection);
  TrvMain->setCurrentItem(m_connectionNode);
  CreateAdapter(*connection);
  ShowConnection();
}

void TMainForm::ActionEditRegistrationExecute() {
  if (!m_current) return;
  if (!EditConnection(this, *m_current)) return;
  SaveConfigFile();
  CreateAdapter(*m_current);
  ShowConnection();
}

void TMainForm::ActionUnregisterExecute() {
  if (!m_current) return;
  if (!ConfirmWarning("This will delete \"%s\"", {m_current->GetUrl()})) return;
  auto& list = m_config->GetConnections();
  list.erase(std::remove(list.begin(), list.end(), m_current), list.end());
  m_current.reset();
  delete m_connectionNode;
  m_connectionNode = nullptr;
  SaveConfigFile();
}

// ---------------------------------------------------------------- queues and topics

void TMainForm::ActionCreateQueueExecute() {
  QInputDialog input(this);
  input.setWindowTitle(QStringLiteral("New Queue"));
  input.setLabelText(QStringLiteral("Name"));
  input.setTextValue(QString());
  if (RunModal(input) != QDialog::Accepted) return;
  Adapter()->CreateQueue(FromQ(input.textValue()));
}

void TMainForm::ActionDeleteQueueExecute() {
  if (!m_queue) return;
  if (!ConfirmWarning("This will delete Queue \"%s\"", {m_queue->GetName()})) return;
  Adapter()->DeleteQueue(m_queue);
}

void TMainForm::BrowseInto(TMemTableModel& model, QTableView& grid,
                           const std::function<void()>& browse) {
  model.BeginChange();
  try {
    browse();
  } catch (...) {
    model.EndChange();
    throw;
  }
  model.EndChange();
  model.ApplyDisplayWidths(grid);
}

void TMainForm::ActionBrowseQueueExecute() {
  if (!m_queue) return;
  const auto adapter = Adapter();
  BrowseInto(*m_queueModel, *GridQueue, [&] { adapter->BrowseQueue(m_queue, CdsQueue); });
  PgcMain->setCurrentWidget(TbsQueue);
  PgcQueue->setCurrentWidget(TbsQueueData);
}

void TMainForm::ActionBrowseTopicExecute() {
  if (!m_topic) return;
  const auto adapter = Adapter();
  BrowseInto(*m_topicModel, *GridTopicData, [&] { adapter->BrowseTopic(m_topic, CdsTopicData); });
  PgcMain->setCurrentWidget(TbsTopic);
  PgcTopic->setCurrentWidget(TbsTopicData);
}

void TMainForm::ActionSendToQueueExecute() {
  if (m_queue) ShowSendMessageDialog(this, *Adapter(), m_queue);
}

void TMainForm::ActionSendToTopicExecute() {
  if (m_topic) ShowSendMessageDialog(this, *Adapter(), m_topic);
}

// ---------------------------------------------------------------- command console

QString TMainForm::CommandText() const {
  const QTextCursor cursor = MemoCmd->textCursor();
  const QString text = cursor.hasSelection() ? cursor.selectedText() : MemoCmd->toPlainText();
  // One command per run, line breaks included (as CR LF, like every text of the program).
  QString command = text;
  command.replace(QChar::ParagraphSeparator, QChar('\n'));
  command.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
  return TrimBlanks(command);
}

void TMainForm::RunCommand(const std::string& command) {
  const std::string result = Adapter()->ExecuteCommand(command);
  MemoResult->setPlainText(ToQ(result));
  PgcCommands->setCurrentWidget(TbsResult);
}

void TMainForm::ActionRunExecute() {
  RunCommand(FromQ(CommandText()));
}

void TMainForm::ActionHelpCmdExecute() {
  const QString help = ToQ(Adapter()->GetHelp());
  if (help.startsWith('*')) {
    QStringList lines = SplitLines(MemoCmd->toPlainText());
    lines.append(SplitLines(help.mid(1)));
    if (help.size() == 1) lines.append(QString());
    MemoCmd->setPlainText(lines.join('\n'));
    RunCommand(FromQ(lines.last()));
  } else {
    MemoCmd->setPlainText(help);
  }
}

}  // namespace velquon::app
