// The main window's behaviour: start-up, the tree, the actions and their enabling.
#include "app/MainFrm.h"

#include <algorithm>
#include <filesystem>

#include <QAction>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QTextCursor>
#include <QTime>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

#include "adapters/ServerAddress.h"
#include "app/AppSupport.h"
#include "app/BrokerKinds.h"
#include "app/ConnTypeFrm.h"
#include "app/EditConnFrm.h"
#include "app/MainFrmIcons.h"
#include "app/MessageView.h"
#include "app/PropertyTable.h"
#include "app/SendMsgFrm.h"
#include "app/TopicWatch.h"
#include "platform/MainThread.h"

namespace velquon::app {

using adapters::IClient;
using adapters::IConnection;
using adapters::IInterface;
using adapters::IQueue;
using adapters::ITopic;

// m_shown is set before FormShow runs, so start-up happens on the first show only; a FormShow that
// throws is not tried again on a later show, and every later show event only reaches QMainWindow.
void TMainForm::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  if (m_shown) return;
  m_shown = true;
  Guarded([this] { FormShow(); });
}

// ---------------------------------------------------------------- start-up and tree

void TMainForm::FormShow() {
  ShowFirstPages();
  // A missing configuration file is created first, so ReadConfigFile below always has a file to
  // read.
  if (!std::filesystem::exists(m_configFileName)) config::CreateConfigFile(m_configFileName);
  try {
    config::ReadConfigFile(m_configFileName, XMLDocConfig);
    m_config = config::LoadConfig(XMLDocConfig);
  } catch (...) {
    // Start empty; the unreadable file is kept as ".bad" before anything replaces it.
    m_config = std::make_shared<config::TConfig>();
    // The flag is passed to WriteConfigFile by the next SaveConfigFile, which clears it again only
    // after a write that did not throw.
    m_configUnreadable = true;
    // Rethrowing skips the loop below, so the tree keeps no registrations and the empty
    // configuration is what any later save writes.
    throw;
  }
  // Each stored registration gets its adapter and then its tree node under the root; a new node
  // has no children, which every method here reads as "not connected".
  for (const auto& connection : m_config->GetConnections()) {
    CreateAdapter(*connection);
    AddConnectionNode(connection);  // its tooltip tells when the password is unreadable
  }
  m_rootNode->setExpanded(true);
  // One warning for all registrations whose stored password could not be read, with their count,
  // instead of one box per registration.
  if (const std::size_t unreadable = m_config->UnreadablePasswordCount(); unreadable > 0) {
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Warning"),
                    QStringLiteral("The stored password of %1 registration(s) cannot be read "
                                   "(the key file is missing or belongs to another account). "
                                   "The registrations are kept; each asks for its password at "
                                   "its next connect.")
                        .arg(unreadable),
                    QMessageBox::Ok, this);
    // Plain text, so nothing in the message is read as markup.
    box.setTextFormat(Qt::PlainText);
    RunModal(box);
  }
  // Shows the root's hint or the selected node's page, as if the user had clicked it.
  TrvMainClick();  // the right side says how to begin
}

QTreeWidgetItem* TMainForm::AddNode(QTreeWidgetItem* parent, const QString& text, const QIcon& icon,
                                    std::shared_ptr<IInterface> object) {
  // The node holds the shared object, which keeps the queue, topic, client or registration alive
  // for as long as the node exists; group nodes hold nullptr.
  auto* node = new TNode(parent, std::move(object));
  node->setText(0, text);
  node->setIcon(0, icon);
  return node;
}

std::shared_ptr<IInterface> TMainForm::NodeObject(QTreeWidgetItem* node) {
  // Only items whose type() is QTreeWidgetItem::UserType are read as TNode; any other item, and
  // nullptr, holds nothing.
  if (node == nullptr || node->type() != QTreeWidgetItem::UserType) return nullptr;
  return static_cast<TNode*>(node)->Object;
}

QTreeWidgetItem* TMainForm::AddConnectionNode(const std::shared_ptr<IConnection>& connection) {
  // The URL is only a first text: UpdateConnectionNode replaces it at once with the full label,
  // tooltip and icon.
  QTreeWidgetItem* node = AddNode(m_rootNode, ToQ(connection->GetUrl()),
                                  NodeIcon(TNodeKind::ConnectionOff), connection);
  UpdateConnectionNode(node);
  return node;
}

void TMainForm::CreateAdapter(IConnection& connection) {
  // Uses the window's services and maker; the adapter is then read back from the connection
  // through GetAdapter, as ConnectNode and TestConnection do.
  adapters::CreateAdapter(connection, m_services, m_adapterMaker);
}

TBusyState::TScope TMainForm::Busy(const QString& what) {
  // Callers keep the returned scope in a const local, so the busy period lasts exactly as long as
  // their block does.
  return TBusyState::TScope(*m_busy, what);
}

std::shared_ptr<adapters::IMQAdapter> TMainForm::Adapter() const {
  // A null m_current and a registration without an adapter both end in EUnknownConnectionType, so
  // callers never receive a null adapter and need no check of their own.
  std::shared_ptr<adapters::IMQAdapter> adapter = m_current ? m_current->GetAdapter() : nullptr;
  // A registration whose type has no adapter cannot do anything.
  if (!adapter) throw adapters::EUnknownConnectionType();
  return adapter;
}

namespace {

// What each broker kind's adapter actually does; actions and pages that would do nothing
// for a kind are not offered.
struct TKindSupport {
  bool BrowseQueue = false;  // browse a queue
  bool BrowseTopic = false;  // browse a topic's kept messages
  bool WatchTopic = false;   // watch a topic live
  // Why a browse or watch the kind cannot do is disabled, shown in its tooltip.
  const char* NoQueueBrowse = "";
  const char* NoTopicBrowse = "";
};

// Which kind browses and watches what; sending and managing queues are decided by
// MessageSupport (MainFrmMessages.cpp).
TKindSupport KindSupport(const std::string& type) {
  // Both SQS kinds browse queues only: topic browsing and topic watching stay false.
  if (type == adapters::kConnTypeSQS || type == adapters::kConnTypeSQSJSON)
    return {.BrowseQueue = true, .NoTopicBrowse = "Amazon SQS has no topics"};
  // xmlBlaster browses and watches topics but has no queue browsing.
  if (type == adapters::kConnTypeXB)
    return {.BrowseTopic = true,
            .WatchTopic = true,
            .NoQueueBrowse = "xmlBlaster has no queues to manage or browse here"};
  // ActiveMQ: queues are browsed over STOMP in both management modes.
  return {.BrowseQueue = true,
          .WatchTopic = true,
          .NoTopicBrowse = "ActiveMQ keeps no messages on a topic to browse"};
}

}  // namespace

// An action is enabled only when the kind can do it and the selection is ready for it; the tooltip
// changes only with `can`, so an action that is merely not ready keeps its plain tooltip.
void Offer(QAction* action, bool can, bool ready, const char* why) {
  action->setEnabled(can && ready);
  // The tooltip the layout gave (hint and key) is kept and restored once the kind can.
  static const char* const kPlain = "velquonPlainToolTip";
  // The first call stores the original tooltip in a dynamic property; later calls always build
  // from that stored text, so reasons never pile up. With a plain tooltip "Browse" and why "Amazon
  // SQS has no topics" the tooltip reads "Browse — Amazon SQS has no topics".
  if (!action->property(kPlain).isValid()) action->setProperty(kPlain, action->toolTip());
  const QString plain = action->property(kPlain).toString();
  action->setToolTip(can ? plain : plain + QStringLiteral(" \u2014 ") + QString::fromUtf8(why));
}

namespace {

QString KindName(const std::string& type) {
  const TBrokerKind* kind = FindBrokerKind(type);
  // An unknown type code is shown as the code itself.
  return kind != nullptr ? kind->Label : ToQ(type);
}

std::uint16_t DefaultPort(const std::string& type) {
  const TBrokerKind* kind = FindBrokerKind(type);
  // The kind's own default port applies only to host-and-port kinds; an unknown kind or any other
  // kind gets 61613.
  return kind != nullptr && kind->HostPort ? kind->DefaultPort : 61613;
}

// The message count a queue's or topic's info gives, beside its node in the tree; nothing
// when the broker gives none.
void ShowMessageCount(QTreeWidgetItem* node, const std::string& info) {
  // The info is read as "name=value" lines, and the first line named QueueSize or
  // ApproximateNumberOfMessages with a whole-number value wins. "QueueSize = 42" sets column 1 to
  // "42" and both tooltips to end in "42 message(s)".
  for (const QString& line : SplitLines(ToQ(info))) {
    const qsizetype eq = line.indexOf('=');
    if (eq < 0) continue;
    const QString name = line.left(eq).trimmed();
    if (name != QStringLiteral("QueueSize") &&
        name != QStringLiteral("ApproximateNumberOfMessages"))
      continue;
    bool ok = false;
    const qlonglong count = line.mid(eq + 1).trimmed().toLongLong(&ok);
    // A value that is not a whole number is skipped and the search goes on with the next line.
    if (!ok) continue;
    const QString messages = QString::number(count) + QStringLiteral(" message(s)");
    node->setText(1, QString::number(count));
    node->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
    node->setToolTip(1, messages);
    node->setToolTip(0, node->text(0) + QStringLiteral(" \u2014 ") + messages);
    return;
  }
}

// The queue, topic or client a node holds, or none.
template <class T>
std::shared_ptr<T> Held(QTreeWidgetItem* node) {
  if (node == nullptr || node->type() != QTreeWidgetItem::UserType) return nullptr;
  // dynamic_pointer_cast gives nullptr when the held object is not a T, so Held<IQueue> on a topic
  // node is empty.
  return std::dynamic_pointer_cast<T>(static_cast<TNode*>(node)->Object);
}

}  // namespace

// The label is "[name — ]Kind, [user@]where", where "where" depends on the kind: region, host:port
// of the endpoint URL, or the parsed server address.
QString TMainForm::ConnectionLabel(const IConnection& connection) const {
  const std::string& type = connection.GetConnectionType();
  QString where;
  // An SQS JSON registration with no endpoint URL is labelled with its region.
  if (type == adapters::kConnTypeSQSJSON && connection.GetUrl().empty()) {
    where = ToQ(connection.GetRegion());  // the region's public endpoint
  } else if (type == adapters::kConnTypeSQS || type == adapters::kConnTypeSQSJSON) {
    // With a URL whose host is h and port 4566, the label shows "h:4566"; text with no host is
    // shown as typed, and no port is added when the URL gives none.
    const QUrl url(ToQ(connection.GetUrl()));
    where = url.host().isEmpty() ? ToQ(connection.GetUrl()) : url.host();
    if (url.port() > 0) where += ':' + QString::number(url.port());
  } else {
    try {
      // The parse fills in the kind's default port when none is given. An IPv6 host such as "::1"
      // is bracketed, giving "[::1]:61613"; an address that cannot be parsed is shown as stored.
      const auto address = adapters::ParseServerAddress(connection.GetUrl(), DefaultPort(type));
      const QString host = ToQ(address.Host);
      where = (host.contains(':') ? '[' + host + ']' : host) + ':' + QString::number(address.Port);
    } catch (const std::exception&) {
      where = ToQ(connection.GetUrl());
    }
  }
  if (!connection.GetUsername().empty()) where = ToQ(connection.GetUsername()) + '@' + where;
  QString label = KindName(type) + ", " + where;
  // m_config may still be null while FormShow is loading, and then no name is added.
  const std::string name = m_config ? m_config->GetName(connection) : std::string();
  if (!name.empty()) label = ToQ(name) + QStringLiteral(" \u2014 ") + label;
  return label;
}

std::shared_ptr<IConnection> TMainForm::ConnectionOf(QTreeWidgetItem* node) {
  // Walks from the node up to the first ancestor that holds a registration, so a queue, topic,
  // client or group node gives its registration.
  for (; node != nullptr; node = node->parent())
    if (auto connection = Held<IConnection>(node)) return connection;
  return nullptr;
}

// Nodes that hold no registration are left as they are, so this can be called on any node.
void TMainForm::UpdateConnectionNode(QTreeWidgetItem* node) {
  const auto connection = Held<IConnection>(node);
  if (!connection) return;
  const QString label = ConnectionLabel(*connection);
  // Here "connected" means only that the node has children: ConnectNode adds the groups and
  // disconnecting removes them.
  const bool connected = node->childCount() > 0;
  node->setText(0, label);
  QString tip =
      label + (connected ? QStringLiteral("\nconnected") : QStringLiteral("\nnot connected"));
  if (m_config && m_config->PasswordUnreadable(*connection))
    tip += QStringLiteral(
        "\nThe stored password cannot be read; it is asked for at the next "
        "connect.");
  node->setToolTip(0, tip);
  node->setIcon(0, NodeIcon(connected ? TNodeKind::Connection : TNodeKind::ConnectionOff));
}

void TMainForm::ShowConnection() {
  // With no current registration only the title changes; the address fields and log keep what they
  // showed before.
  if (!m_current) {
    LabelConnectionTitle->setText(QStringLiteral("not connected"));
    LabelConnectionType->clear();
    return;
  }
  EditUrl->setText(ToQ(m_current->GetUrl()));
  Edit2->setText(ToQ(m_current->GetUsername()));
  Edit3->setText(ToQ(m_current->GetPassword()));
  // operator[] creates an empty log the first time a registration is shown; logs are keyed by the
  // registration's address, so they follow the object and not its node.
  MemoConnLog->setPlainText(m_connLogs[m_current.get()].join('\n'));
  MemoConnLog->moveCursor(QTextCursor::End);
  // Title, type line and status bar are set only while the registration's node is known;
  // UpdateConnectionNode runs first, so the icon and tooltip match what is shown.
  if (m_connectionNode != nullptr) {
    UpdateConnectionNode(m_connectionNode);
    const bool connected = m_connectionNode->childCount() > 0;
    LabelConnectionTitle->setText(ConnectionLabel(*m_current));
    LabelConnectionType->setText(ToQ(m_current->GetUrl()) +
                                 (connected ? QStringLiteral(" \u2014 connected")
                                            : QStringLiteral(" \u2014 not connected")));
    StatusBar1->setText(ConnectionLabel(*m_current) + (connected
                                                           ? QStringLiteral(": connected")
                                                           : QStringLiteral(": not connected")));
  }
}

void TMainForm::Log(const IConnection& connection, const QString& line) {
  // Each line is stamped with the local time "HH:mm:ss" and two blanks, e.g. "14:03:07
  // Disconnected".
  const QString stamped = QTime::currentTime().toString(QStringLiteral("HH:mm:ss")) + "  " + line;
  m_connLogs[&connection].append(stamped);
  // The memo gets the line only while that registration is the one shown; otherwise it waits in
  // m_connLogs until ShowConnection fills the memo again.
  if (m_current.get() == &connection) MemoConnLog->appendPlainText(stamped);
}

void TMainForm::TrackSelection(QTreeWidgetItem* node) {
  // Walks from the selected node up to, but never onto, the top-level root, recording each object
  // it meets; TrvMainClick resets the marks before calling this.
  while (node != nullptr && node->parent() != nullptr) {
    // Group nodes hold no object and are skipped; reaching the top-level root this way ends the
    // walk with nothing more to record.
    while (!NodeObject(node)) {
      node = node->parent();
      if (node->parent() == nullptr) return;
    }
    const auto object = NodeObject(node);
    // A path from a node up to the root holds at most one registration and at most one object of
    // each other kind, so no assignment here overwrites another.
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

void TMainForm::ClearObjectView() {
  LabelConnectionTitle->setText(QStringLiteral("not connected"));
  LabelConnectionType->clear();
  StatusBar1->clear();
  SetPaneState(QString());
  // The address fields are emptied along with the log, so no value of the previous registration
  // stays visible.
  for (QLineEdit* edit : {EditUrl, Edit2, Edit3}) edit->clear();
  MemoConnLog->clear();
  for (TPropertyTable* list : {VleServerInfo, VleClientInfo, VleQueueInfo, VleTopicInfo})
    list->Clear();
  // The grids showed the messages of the object selected before.
  m_queueMessages->Clear();
  m_topicMessages->Clear();
  // Each page goes back to its info tab, so a new selection never opens on the message grid of the
  // old one.
  PgcQueue->setCurrentWidget(TbsQueueInfo);
  PgcTopic->setCurrentWidget(TbsTopicInfo);
}

void TMainForm::ShowPages(std::initializer_list<QWidget*> pages, const QString& hint) {
  for (int i = 0; i < PgcMain->count(); ++i) {
    QWidget* page = PgcMain->widget(i);
    // Only the listed pages keep their tab; the order of the list does not change the tab order.
    PgcMain->setTabVisible(i, std::find(pages.begin(), pages.end(), page) != pages.end());
  }
  // An empty list hides the tab widget and shows the hint text in its place.
  PgcMain->setVisible(pages.size() > 0);
  m_hint->setVisible(pages.size() == 0);
  m_hint->setText(hint);
  // The first listed page becomes current.
  if (pages.size() > 0) PgcMain->setCurrentWidget(*pages.begin());
}

void TMainForm::SetPaneState(const QString& text) {
  m_paneState->setText(text);
  // An empty text hides the state line.
  m_paneState->setVisible(!text.isEmpty());
}

bool TMainForm::LoadForSelection(const QString& what, const std::function<void()>& read,
                                 const std::function<void()>& show) {
  // TrvMainClick increments m_selectionSerial on every selection; events handled during the wait
  // can select another node, and a changed serial then marks the answer as stale.
  const std::uint64_t serial = m_selectionSerial;
  SetPaneState(QStringLiteral("loading\u2026"));
  StatusBar1->setText(QStringLiteral("Loading ") + what + QStringLiteral("\u2026"));
  try {
    const auto busy = Busy(QStringLiteral("Reading ") + what);
    // The busy scope ends when the try block closes, before the outcome is shown.
    read();
  } catch (const std::exception& e) {
    // A failure that arrives after the selection moved on is dropped as well, so the new
    // selection's pane never shows it.
    if (serial != m_selectionSerial) return false;
    const QString reason = QString::fromStdString(e.what());
    SetPaneState(QStringLiteral("failed: ") + reason);
    StatusBar1->setText(what + QStringLiteral(": failed: ") + reason);
    return false;
  }
  // The user may have selected something else while the adapter waited: the answer is not
  // that object's and is dropped.
  if (serial != m_selectionSerial) return false;
  SetPaneState(QString());
  StatusBar1->setText(what);
  // show() runs only for a read that succeeded and is still current; the return value says whether
  // it ran.
  show();
  return true;
}

void TMainForm::TrvMainClick() {
  // The serial is bumped before anything else, so any read still waiting from the previous
  // selection is dropped when it returns.
  ++m_selectionSerial;
  ClearObjectView();
  m_connectionNode = nullptr;
  // The marks, the connection node and the menu are reset here; TrackSelection and PopupFor set
  // them again from the new selection.
  m_clientMark = m_queueMark = m_topicMark = false;
  m_treePopup = nullptr;
  QTreeWidgetItem* selected = TrvMain->currentItem();
  if (selected == nullptr || selected == m_rootNode) {
    // The root offers its own menu; when nothing is selected there is no menu at all.
    m_treePopup = selected == nullptr ? nullptr : m_rootMenu;
    const bool none = m_rootNode->childCount() == 0;
    StatusBar1->setText(none ? QStringLiteral("No connections registered")
                             : QString::number(m_rootNode->childCount()) +
                                   QStringLiteral(" registered connection(s)"));
    ShowPages({}, none ? QStringLiteral(
                             "No broker connection is registered yet.\n\n"
                             "Choose Connection \u25B8 Register\u2026 (Ctrl+N) to add one: pick "
                             "the broker kind, then enter its host, port and login.")
                       : QStringLiteral("Select a connection in the tree to see it.\n\n"
                                        "Double-click it (or press Connect) to connect; "
                                        "Connection \u25B8 Register\u2026 (Ctrl+N) adds another."));
    return;
  }
  TrackSelection(selected);
  m_treePopup = PopupFor(selected);
  ShowConnection();
  // Local copies of the shared pointers keep the objects alive while the reads wait, even if a
  // nested selection changes m_current, m_queue or m_topic.
  const auto current = m_current;
  const auto adapter = current ? current->GetAdapter() : nullptr;
  const QString owner = current ? ConnectionLabel(*current) : QString();
  if (m_clientMark) {
    const auto client = m_client;
    // A client mark takes precedence over queue and topic marks in this chain.
    LabelConnectionTitle->setText(QStringLiteral("Client ") + ToQ(client->GetName()));
    LabelConnectionType->setText(owner);
    ShowPages({TbsClient});
    LoadForSelection(
        QStringLiteral("client \"") + ToQ(client->GetName()) + '"',
        [&] { Adapter()->ReadClientInfo(client); },
        [&] { VleClientInfo->SetText(client->GetInfo()); });
  } else if (m_queueMark) {
    const auto queue = m_queue;
    LabelConnectionTitle->setText(QStringLiteral("Queue ") + ToQ(queue->GetName()));
    LabelConnectionType->setText(owner);
    ShowPages({TbsQueue});
    // The queue's message tab is offered only for kinds that browse queues; without a registration
    // the empty type falls to the ActiveMQ branch of KindSupport.
    PgcQueue->setTabVisible(PgcQueue->indexOf(TbsQueueData),
                            KindSupport(current ? current->GetConnectionType() : "").BrowseQueue);
    LoadForSelection(
        QStringLiteral("queue \"") + ToQ(queue->GetName()) + '"',
        [&] { Adapter()->ReadQueueInfo(queue); },
        [&] {
          VleQueueInfo->SetText(queue->GetInfo());
          // The count from the info is also put beside the queue's node in the tree.
          ShowMessageCount(selected, queue->GetInfo());
        });
  } else if (m_topicMark) {
    const auto topic = m_topic;
    LabelConnectionTitle->setText(QStringLiteral("Topic ") + ToQ(topic->GetName()));
    LabelConnectionType->setText(owner);
    ShowPages({TbsTopic});
    // The topic's message tab is offered only for kinds that keep topic messages to browse.
    PgcTopic->setTabVisible(PgcTopic->indexOf(TbsTopicData),
                            KindSupport(current ? current->GetConnectionType() : "").BrowseTopic);
    LoadForSelection(
        QStringLiteral("topic \"") + ToQ(topic->GetName()) + '"',
        [&] { Adapter()->ReadTopicInfo(topic); },
        [&] {
          VleTopicInfo->SetText(topic->GetInfo());
          ShowMessageCount(selected, topic->GetInfo());
        });
  } else if (m_connectionNode != nullptr) {
    // A connection counts as connected while its node has children.
    const bool connected = m_connectionNode->childCount() > 0;
    // A node below the registration that holds no object of its own is a group node such as
    // "Queues"; its text and child count make the title and status line.
    if (selected != m_connectionNode) {  // a group node
      LabelConnectionTitle->setText(selected->text(0));
      LabelConnectionType->setText(owner);
      StatusBar1->setText(QString::number(selected->childCount()) + ' ' +
                          selected->text(0).toLower() + QStringLiteral(" on ") + owner);
      ShowPages({}, QStringLiteral("Select one of the ") + selected->text(0).toLower() +
                        QStringLiteral(" to see its properties."));
    } else if (connected) {
      // The server information comes from the adapter's memory; no read is made, so nothing here
      // waits.
      if (adapter) VleServerInfo->SetLines(adapter->GetServerInfo());
      ShowPages({TbsConn, TbsServerInfo});
    } else {
      ShowPages({TbsConn});
    }
  }
}

// Relies on the marks the last TrvMainClick left; each branch checks the action's enabled state,
// so a double-click never runs what the toolbar would refuse.
void TMainForm::TrvMainDblClick() {
  if (m_queueMark) {
    if (ActionBrowseQueue->isEnabled()) ActionBrowseQueueExecute();
  } else if (m_topicMark) {
    if (ActionBrowseTopic->isEnabled()) ActionBrowseTopicExecute();
  } else if (m_connectionNode != nullptr && ActionConnect->isEnabled()) {
    ActionConnectExecute();
  }
}

// Checks run from the most specific node outward; a client node has no menu.
QMenu* TMainForm::PopupFor(QTreeWidgetItem* node) const {
  if (node == nullptr) return nullptr;
  if (node == m_rootNode) return m_rootMenu;
  if (Held<IConnection>(node)) return PabConnection;
  if (Held<IQueue>(node)) return PabQueue;
  if (Held<ITopic>(node)) return PabTopic;
  if (Held<IClient>(node)) return nullptr;
  // A group node: "Queues" offers what acts on the list of queues.
  if (node->childCount() > 0 && Held<IQueue>(node->child(0))) return m_queueGroupMenu;
  return m_groupMenu;
}

void TMainForm::ShowTreePopup(const QPoint& pos) {
  // A right click acts on the node under the mouse: it is selected first. Empty space has
  // no menu.
  QTreeWidgetItem* item = TrvMain->itemAt(pos);
  if (item == nullptr) return;
  // Selecting runs the usual selection handling first, so the marks and m_current belong to the
  // clicked node when the menu is chosen.
  if (item != TrvMain->currentItem()) TrvMain->setCurrentItem(item);  // shows it
  // The enabling is brought up to date at once, so the menu's actions match the node just selected
  // and not the previous one.
  ApplicationEvents1Idle();
  if (QMenu* menu = PopupFor(item)) menu->popup(TrvMain->viewport()->mapToGlobal(pos));
}

template <class TList>
void TMainForm::AddGroupNodes(QTreeWidgetItem* node, const QString& caption, const TList& list,
                              const QIcon& groupIcon, const QIcon& itemIcon) {
  // An empty list adds no group node at all.
  if (list.empty()) return;
  QTreeWidgetItem* group = AddNode(node, caption, groupIcon, nullptr);
  // The group's count is shown in column 1 and in both tooltips, e.g. "Queues (3)".
  group->setToolTip(0, caption + " (" + QString::number(list.size()) + ")");
  group->setText(1, QString::number(list.size()));
  group->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
  group->setToolTip(1, group->toolTip(0));
  for (const auto& item : list) {
    // Each child holds its queue, topic or client, which Held and TrackSelection read back later.
    QTreeWidgetItem* child = AddNode(group, ToQ(item->GetName()), itemIcon, item);
    child->setToolTip(0, ToQ(item->GetName()));
  }
  // Children are sorted by name, whatever order the adapter returned them in.
  group->sortChildren(0, Qt::AscendingOrder);
}

// These one-argument forms use the current registration's adapter and throw without one;
// ConnectNode and ActionRefreshExecute pass their own adapter to the overloads below.
void TMainForm::AddClientNodes(QTreeWidgetItem* node) {
  AddClientNodes(node, *Adapter());
}

void TMainForm::AddQueueNodes(QTreeWidgetItem* node) {
  AddQueueNodes(node, *Adapter());
}

void TMainForm::AddTopicNodes(QTreeWidgetItem* node) {
  AddTopicNodes(node, *Adapter());
}

void TMainForm::AddClientNodes(QTreeWidgetItem* node, adapters::IMQAdapter& adapter) {
  AddGroupNodes(node, QStringLiteral("Clients"), adapter.GetClients(),
                NodeIcon(TNodeKind::ClientGroup), NodeIcon(TNodeKind::Client));
}

void TMainForm::AddQueueNodes(QTreeWidgetItem* node, adapters::IMQAdapter& adapter) {
  AddGroupNodes(node, QStringLiteral("Queues"), adapter.GetQueues(),
                NodeIcon(TNodeKind::DestinationGroup), NodeIcon(TNodeKind::Queue));
}

void TMainForm::AddTopicNodes(QTreeWidgetItem* node, adapters::IMQAdapter& adapter) {
  AddGroupNodes(node, QStringLiteral("Topics"), adapter.GetTopics(),
                NodeIcon(TNodeKind::DestinationGroup), NodeIcon(TNodeKind::Topic));
}

// ---------------------------------------------------------------- connect and disconnect

void TMainForm::DeleteChildren(QTreeWidgetItem* node) {
  // Keep the selection on the node rather than letting the tree move it elsewhere.
  for (QTreeWidgetItem* item = TrvMain->currentItem(); item != nullptr; item = item->parent())
    if (item->parent() == node) {
      // A current item anywhere below the node moves up to the node, so the tree never keeps a
      // deleted item as current.
      TrvMain->setCurrentItem(node);
      break;
    }
  // takeChildren detaches every child at once, and qDeleteAll frees them together with their own
  // subtrees.
  qDeleteAll(node->takeChildren());
}

// Connects one registration's node: clears its subtree, connects, reads the version, refreshes,
// then builds the Clients, Queues and Topics groups; any failure is logged and shown after the
// busy period.
void TMainForm::ConnectNode(QTreeWidgetItem* node) {
  // The node's own registration, held for the whole sequence: the selection may move and
  // nothing a wait runs may free it under it.
  const auto connection = Held<IConnection>(node);
  // A node without a registration does nothing.
  if (!connection) return;
  QString error;
  bool failed = false;
  {
    const auto busy = Busy(QStringLiteral("Connecting to ") + ToQ(connection->GetUrl()));
    // The old children go first, so a connect that fails leaves the node childless, which reads as
    // not connected.
    DeleteChildren(node);
    Log(*connection,
        QStringLiteral("Connecting to ") + ToQ(connection->GetUrl()) + QStringLiteral(" \u2026"));
    try {
      const auto adapter = connection->GetAdapter();
      if (!adapter) throw adapters::EUnknownConnectionType();
      // Connect, GetVersion and Refresh run in this order; the first that throws skips everything
      // after it, including the "Connected" log lines.
      adapter->Connect();
      const std::string version = adapter->GetVersion();
      adapter->Refresh();
      // Only a connect that got through every step is logged as connected.
      Log(*connection, QStringLiteral("Connected with ") + ToQ(connection->GetUrl()));
      Log(*connection, QStringLiteral("Reading server information ..."));
      Log(*connection, ToQ(version));
      // The server info list is filled even when another node is selected, so it is ready when the
      // registration is shown.
      VleServerInfo->SetLines(adapter->GetServerInfo());
      AddClientNodes(node, *adapter);
      AddQueueNodes(node, *adapter);
      AddTopicNodes(node, *adapter);
      node->setExpanded(true);
      // The command panes are cleared only on success, so no answer from an earlier session stays
      // under a new one.
      MemoCmd->clear();
      MemoLog->clear();
      MemoResult->clear();
    } catch (const std::exception& e) {
      error = QString::fromStdString(e.what());
      failed = true;
      Log(*connection, QStringLiteral("Connect failed: ") + error);
    }
  }
  // Icon and tooltip change only after the busy period has ended.
  UpdateConnectionNode(node);
  // The panel is redrawn only while this node is selected; after a successful connect the server
  // info tab is brought forward.
  if (TrvMain->currentItem() == node) {
    TrvMainClick();
    if (!failed) PgcMain->setCurrentWidget(TbsServerInfo);
  }
  // Shown once the wait is over, with the window usable again behind the box.
  if (failed) ShowError(error);
}

void TMainForm::ActionConnectExecute() {
  if (m_connectionNode == nullptr) return;
  // Cancelling the password prompt cancels the connect as well.
  if (!AskForUnreadablePassword()) return;
  ConnectNode(m_connectionNode);
}

void TMainForm::ActionDisconnectExecute() {
  if (m_connectionNode == nullptr) return;
  // The node and registration are kept locally because TrvMainClick below resets m_connectionNode.
  QTreeWidgetItem* node = m_connectionNode;
  const auto connection = m_current;
  const auto busy = Busy(QStringLiteral("Disconnecting from ") +
                         (connection ? ToQ(connection->GetUrl()) : QString()));
  // Adapter() or Disconnect throwing ends here, leaving the node's children, so the registration
  // still counts as connected.
  Adapter()->Disconnect();
  DeleteChildren(node);
  VleServerInfo->Clear();
  if (connection) Log(*connection, QStringLiteral("Disconnected"));
  UpdateConnectionNode(node);
  if (TrvMain->currentItem() == node) TrvMainClick();
}

namespace {

// A node's place as the texts from the root down, to find it again after a rebuild.
QStringList PathOf(QTreeWidgetItem* node) {
  // The path runs from the top-level root down to the node, one text per level, e.g. root text,
  // connection label, "Queues", queue name.
  QStringList path;
  for (; node != nullptr; node = node->parent()) path.prepend(node->text(0));
  return path;
}

QTreeWidgetItem* FindPath(QTreeWidgetItem* root, const QStringList& path) {
  // At each level the first child with a matching text is taken; the result is nullptr when the
  // root text differs or any step has no match.
  if (path.isEmpty() || root->text(0) != path.front()) return nullptr;
  QTreeWidgetItem* node = root;
  for (int i = 1; i < path.size() && node != nullptr; ++i) {
    QTreeWidgetItem* next = nullptr;
    for (int c = 0; c < node->childCount() && next == nullptr; ++c)
      if (node->child(c)->text(0) == path[i]) next = node->child(c);
    node = next;
  }
  return node;
}

// Collects the paths of every expanded descendant at any depth, but not of the node passed in.
void CollectExpanded(QTreeWidgetItem* node, QList<QStringList>& out) {
  for (int i = 0; i < node->childCount(); ++i) {
    QTreeWidgetItem* child = node->child(i);
    if (child->isExpanded()) out.append(PathOf(child));
    CollectExpanded(child, out);
  }
}

}  // namespace

void TMainForm::ActionRefreshExecute() {
  QTreeWidgetItem* selected = TrvMain->currentItem();
  // With no connected registration selected there is no subtree to rebuild, and the selected
  // object is simply read again.
  if (m_connectionNode == nullptr || m_connectionNode->childCount() == 0) {
    TrvMainClick();  // nothing below to rebuild: read the selected object again
    return;
  }
  // Rebuild the registration's subtree from a fresh read, keeping what was open and selected.
  QTreeWidgetItem* node = m_connectionNode;
  const auto connection = Held<IConnection>(node);
  // Adapter() may throw here, before anything in the tree has changed.
  const auto adapter = Adapter();
  const QStringList selectedPath = PathOf(selected);
  QList<QStringList> expanded;
  // Expanded nodes and the selection are recorded by text path before the refresh, because the
  // items themselves are deleted below.
  CollectExpanded(node, expanded);
  {
    const auto busy =
        Busy(QStringLiteral("Refreshing ") + (connection ? ToQ(connection->GetUrl()) : QString()));
    // Only the broker read is a busy period; the tree is rebuilt afterwards from the adapter's
    // fresh lists.
    adapter->Refresh();
  }
  TrvMain->setUpdatesEnabled(false);
  // The blocker stays until this method returns, so the tree sends no selection signals while
  // items are replaced; TrvMainClick is called explicitly at the end instead.
  const QSignalBlocker quiet(TrvMain);  // no selection events while the nodes are replaced
  // The node becomes current before its children are deleted, so the current item is never a freed
  // item.
  TrvMain->setCurrentItem(node);
  qDeleteAll(node->takeChildren());
  AddClientNodes(node, *adapter);
  AddQueueNodes(node, *adapter);
  AddTopicNodes(node, *adapter);
  for (const QStringList& path : expanded)
    if (QTreeWidgetItem* item = FindPath(m_rootNode, path)) item->setExpanded(true);
  QTreeWidgetItem* again = FindPath(m_rootNode, selectedPath);
  // When the selected object is gone, the selection falls back to the registration's node.
  TrvMain->setCurrentItem(again != nullptr ? again : node);
  TrvMain->setUpdatesEnabled(true);
  // The node's label and tooltip are recomputed; its text is unchanged, which is what keeps the
  // recorded paths valid.
  UpdateConnectionNode(node);
  if (connection) Log(*connection, QStringLiteral("Refreshed"));
  TrvMainClick();
}

void TMainForm::ActionReconnectExecute() {
  // Each half is a busy period of its own; nothing runs between them.
  ActionDisconnectExecute();
  // The connect uses m_connectionNode as set again by the disconnect's reselection.
  ActionConnectExecute();
}

void TMainForm::ActionQuitExecute() {
  close();
}

void TMainForm::ShowError(const QString& text) {
  QMessageBox box(QMessageBox::Critical, QString(), text, QMessageBox::Ok, this);
  // Broker text is shown exactly as received.
  box.setTextFormat(Qt::PlainText);  // broker text holding a tag is no markup
  RunModal(box);
}

// The format is filled with platform::Format from the given arguments, e.g. "This will delete
// \"%s\"" with one URL; true only when OK is pressed.
bool TMainForm::ConfirmWarning(const std::string& format,
                               std::initializer_list<std::string_view> args) {
  QMessageBox box(QMessageBox::Warning, QStringLiteral("Warning"),
                  ToQ(platform::Format(format, args)), QMessageBox::Ok | QMessageBox::Cancel, this);
  box.setDefaultButton(QMessageBox::Cancel);  // Enter never deletes by accident
  box.setTextFormat(Qt::PlainText);
  return RunModal(box) == QMessageBox::Ok;
}

// ---------------------------------------------------------------- enabling

void TMainForm::ApplicationEvents1Idle() {
  // Nested event loops of a wait go idle too; the busy period keeps every action disabled.
  if (!m_busy || m_busy->Active()) return;
  // "Connected" and "registered" are opposites for a selected registration: a node with children
  // or one without. Connecting, editing and unregistering are offered only while not connected.
  const bool hasNode = m_connectionNode != nullptr;
  const bool connected = hasNode && m_connectionNode->childCount() > 0;
  const bool registered = hasNode && m_connectionNode->childCount() == 0;
  const std::string type = m_current ? m_current->GetConnectionType() : std::string();
  // What the kind's adapter really does decides, so no action is offered that does nothing.
  const TKindSupport kind = hasNode && m_current ? KindSupport(type) : TKindSupport{};
  // Run needs a command that is not blank after trimming.
  const bool commandGiven = !TrimBlanks(MemoCmd->toPlainText()).isEmpty();

  ActionConnect->setEnabled(registered);
  ActionUnregister->setEnabled(registered);
  ActionEditRegistration->setEnabled(registered);
  ActionDisconnect->setEnabled(connected);
  ActionReconnect->setEnabled(connected);
  m_actionRefresh->setEnabled(connected);
  // Without a registration there is nothing to explain; with one, the kind decides.
  const bool known = hasNode && m_current;
  // Browsing a queue needs a connected registration, a selected queue and a kind that browses
  // queues.
  Offer(ActionBrowseQueue, !known || kind.BrowseQueue, connected && m_queueMark,
        kind.NoQueueBrowse);
  Offer(ActionBrowseTopic, !known || kind.BrowseTopic, connected && m_topicMark,
        kind.NoTopicBrowse);
  OfferMessageActions(connected);  // send, create, delete, purge, import (MainFrmMessages.cpp)
  // Watching shares the topic-browse reason, which is the only reason text for topics.
  Offer(m_actionWatchTopic, !known || kind.WatchTopic, connected && m_topicMark,
        kind.NoTopicBrowse);
  // The console actions need a live connection only; the command text is checked separately for
  // Run.
  ActionRun->setEnabled(connected && commandGiven);
  ActionHelpCmd->setEnabled(connected);
}

// ---------------------------------------------------------------- registrations

void TMainForm::SaveConfigFile(const config::TConfig& config) {
  // The configuration is written into the XML document first, then the document into the file.
  config::SaveConfig(config, XMLDocConfig);
  // m_configUnreadable tells WriteConfigFile that the file on disk could not be read; it is
  // cleared only when this write did not throw.
  config::WriteConfigFile(XMLDocConfig, m_configFileName, m_configUnreadable);
  m_configUnreadable = false;
}

void TMainForm::SaveConfigFile() {
  SaveConfigFile(*m_config);
}

bool TMainForm::AskForUnreadablePassword() {
  // Nothing is asked, and true returned, when no registration is current or its password is
  // readable; false only when the prompt is cancelled.
  if (!m_current || !m_config->PasswordUnreadable(*m_current)) return true;
  QInputDialog input(this);
  input.setWindowTitle(QStringLiteral("Password"));
  input.setLabelText(QStringLiteral("The stored password of %1 cannot be read. Password:")
                         .arg(ToQ(m_current->GetUrl())));
  input.setTextEchoMode(QLineEdit::Password);
  if (RunModal(input) != QDialog::Accepted) return false;
  // The stored value is kept so the unreadable mark can be restored exactly if the save fails.
  const std::string stored = m_config->StoredPassword(*m_current);
  // Password and mark change in memory first, because SaveConfigFile writes from m_config.
  m_current->SetPassword(FromQ(input.textValue()));
  m_config->ClearPasswordUnreadable(*m_current);
  try {
    SaveConfigFile();
  } catch (...) {
    // Memory stays as the file is: the password is asked for again next time.
    m_current->SetPassword("");
    m_config->MarkPasswordUnreadable(*m_current, stored);
    throw;
  }
  // The adapter is recreated so it uses the new password.
  CreateAdapter(*m_current);
  if (m_connectionNode != nullptr) UpdateConnectionNode(m_connectionNode);
  ShowConnection();
  return true;
}

void TMainForm::ActionRegisterExecute() {
  auto connection = adapters::NewConnection();
  // Cancelling the kind or the properties dialog leaves everything unchanged.
  if (!ChooseConnectionType(this, *connection)) return;
  std::string name;
  if (!EditConnection(this, *connection, &name,
                      [this](const IConnection& fields) { return TestConnection(fields); }))
    return;
  // Saved first: a failed save leaves the list, the tree and the current registration as
  // they were.
  config::TConfig next = *m_config;
  next.GetConnections().push_back(connection);
  next.SetName(*connection, name);
  SaveConfigFile(next);
  // The name and the registration go into the same m_config that was saved from the copy.
  m_config->SetName(*connection, name);
  m_current = connection;
  m_config->GetConnections().push_back(connection);
  m_rootNode->setExpanded(true);
  m_connectionNode = AddConnectionNode(connection);
  // Selecting the new node triggers the usual selection handling, with the node in place but no
  // adapter yet.
  TrvMain->setCurrentItem(m_connectionNode);
  // The adapter is created last; TrvMainClick then shows the registration with it.
  CreateAdapter(*connection);
  ShowConnection();
  TrvMainClick();  // the panel shows the new registration, now with its adapter
}

namespace {

// Every stored field of a registration, so an edit on a copy loses none of them.
void CopyRegistration(const IConnection& from, IConnection& to) {
  // Every stored field is copied, but not the adapter: a copy gets its own through CreateAdapter.
  to.SetConnectionType(from.GetConnectionType());
  to.SetUrl(from.GetUrl());
  to.SetUsername(from.GetUsername());
  to.SetPassword(from.GetPassword());
  to.SetRegion(from.GetRegion());
  to.SetSessionToken(from.GetSessionToken());
  to.SetManagementMode(from.GetManagementMode());
}

}  // namespace

QString TMainForm::TestConnection(const IConnection& fields) {
  // A separate probe is used, so the registration's own adapter, session and fields stay untouched
  // by a test.
  const auto probe = adapters::NewConnection();
  CopyRegistration(fields, *probe);
  const auto busy = Busy(QStringLiteral("Testing the connection to ") + ToQ(fields.GetUrl()));
  QString outcome;
  try {
    adapters::CreateAdapter(*probe, m_services, m_adapterMaker);
    const auto adapter = probe->GetAdapter();
    if (!adapter) throw adapters::EUnknownConnectionType();
    adapter->Connect();
    const std::string version = adapter->GetVersion();
    outcome = QStringLiteral("Connected: ") + ToQ(version);
    adapter->Disconnect();
  } catch (const std::exception& e) {
    // A non-empty outcome means the connect worked and only Disconnect threw, e.g. "Connected: X;
    // disconnect failed: Y"; otherwise "Failed: " and the error.
    outcome = (outcome.isEmpty() ? QStringLiteral("Failed: ")
                                 : outcome + QStringLiteral("; disconnect failed: ")) +
              QString::fromStdString(e.what());
  }
  // Released inside the busy period: closing a session may wait.
  probe->SetAdapter(nullptr);
  // One line for the dialog; nothing is thrown to it.
  return outcome;
}

void TMainForm::ActionEditRegistrationExecute() {
  if (!m_current) return;
  // The registration is held locally, so the edit works on the same object even if the selection
  // moves while a dialog is open.
  const std::shared_ptr<IConnection> current = m_current;
  // Edited on a copy and saved first: a failed save leaves the registration, its adapter and
  // the file as they were.
  const auto edited = adapters::NewConnection();
  CopyRegistration(*current, *edited);
  std::string name = m_config->GetName(*current);
  if (!EditConnection(this, *edited, &name,
                      [this](const IConnection& fields) { return TestConnection(fields); }))
    return;
  config::TConfig next = *m_config;
  // The copy of the configuration holds the edited object in the old one's place, at the same
  // position in the list.
  std::replace(next.GetConnections().begin(), next.GetConnections().end(), current, edited);
  next.ClearPasswordUnreadable(*current);
  // The name and unreadable mark are keyed by the object, so they move from the old object to the
  // edited one in the copy.
  next.SetName(*current, "");
  next.SetName(*edited, name);
  // The password stays marked unreadable only when it was unreadable and the field was left empty;
  // typing any password clears the mark.
  const bool stillUnreadable =
      m_config->PasswordUnreadable(*current) && edited->GetPassword().empty();
  if (stillUnreadable) next.MarkPasswordUnreadable(*edited, m_config->StoredPassword(*current));
  // A failed save throws here, with m_config, the registration and its adapter unchanged.
  SaveConfigFile(next);
  // The edited fields are copied back into the old object, so the tree node, m_current and the log
  // keyed by its address all remain valid.
  CopyRegistration(*edited, *current);
  m_config->SetName(*current, name);
  if (!stillUnreadable) m_config->ClearPasswordUnreadable(*current);
  // Releasing the old adapter may close its session, which waits.
  const auto busy = Busy(QStringLiteral("Applying the registration of ") + ToQ(edited->GetUrl()));
  // The adapter is rebuilt from the new fields; the old one is released inside the busy period.
  CreateAdapter(*current);
  ShowConnection();
  if (m_connectionNode != nullptr) UpdateConnectionNode(m_connectionNode);
  // The panel is redrawn with the new label and fields.
  TrvMainClick();
}

void TMainForm::ActionUnregisterExecute() {
  if (!m_current) return;
  const std::shared_ptr<IConnection> current = m_current;
  // Declining the warning leaves everything as it was.
  if (!ConfirmWarning("This will delete \"%s\"", {current->GetUrl()})) return;
  config::TConfig next = *m_config;
  auto& nextList = next.GetConnections();
  // Erase-remove drops every entry that points to this registration from the copy.
  nextList.erase(std::remove(nextList.begin(), nextList.end(), current), nextList.end());
  next.ClearPasswordUnreadable(*current);
  next.SetName(*current, "");
  // The file is written first; a failed save throws with memory and tree unchanged.
  SaveConfigFile(next);
  // The registration's log is dropped together with it.
  m_connLogs.erase(current.get());
  m_current.reset();
  // The selection goes to the root first, so nothing on the right shows the removed node.
  QTreeWidgetItem* node = m_connectionNode;
  TrvMain->setCurrentItem(m_rootNode);
  // Deleting the node frees its subtree too; m_connectionNode is cleared at once so nothing uses
  // the freed pointer.
  delete node;
  m_connectionNode = nullptr;
  {
    // Releasing the registration releases its adapter, which may close its session and wait.
    const auto busy = Busy(QStringLiteral("Removing ") + ToQ(current->GetUrl()));
    *m_config = std::move(next);
    current->SetAdapter(nullptr);
  }
  // The panel shows the root again, with the new registration count.
  TrvMainClick();
}

// ---------------------------------------------------------------- queues and topics

void TMainForm::ReportOutcome(const QString& what, const std::function<QString()>& action) {
  // The registration is taken when the action starts, so the log entry goes to it even if the
  // selection changes while the action waits.
  const std::shared_ptr<IConnection> connection = m_current;
  QString done;
  try {
    done = action();
  } catch (const platform::EWaitCancelled&) {
    const QString cancelled = what + QStringLiteral(" cancelled");
    StatusBar1->setText(cancelled);
    if (connection) Log(*connection, cancelled);
    throw;
  } catch (const std::exception& e) {
    // The error goes to the log as well, then on to the usual error handling.
    const QString failed = what + QStringLiteral(" failed: ") + QString::fromStdString(e.what());
    StatusBar1->setText(failed);
    if (connection) Log(*connection, failed);
    throw;
  }
  // An empty text from the action means nothing happened, so the status bar and log stay as they
  // are.
  if (done.isEmpty()) return;  // cancelled: nothing happened, nothing to report
  StatusBar1->setText(done);
  if (connection) Log(*connection, done);
}

namespace {

// "1,000 messages browsed in orders.in, more remain".
QString BrowsedText(const adapters::TBrowseResult& result, const QString& name) {
  // The count is the number of messages actually received, e.g. "1 message browsed in orders.in"
  // or "250 messages browsed in orders.in".
  const std::size_t count = result.Messages.size();
  QString text = CountText(count) +
                 (count == 1 ? QStringLiteral(" message browsed in ")
                             : QStringLiteral(" messages browsed in ")) +
                 name;
  // A cancelled browse says so even when more messages remained.
  if (result.Cancelled)
    text += QStringLiteral(", cancelled");
  else if (result.MoreRemain)
    text += QStringLiteral(", more remain");
  return text;
}

}  // namespace

void TMainForm::BrowseInto(TMessageView& view, const QString& what, const std::string& name) {
  const QString shown = ToQ(name);
  // The selection serial is taken before the browse, so messages that arrive for an object the
  // user has left are dropped.
  const std::uint64_t serial = m_selectionSerial;
  // A configured maximum below 1 is raised to 1.
  const std::size_t max = static_cast<std::size_t>(std::max(1, m_browseMax));
  // Columns are chosen before the browse, from the registration current when it starts.
  const TMessageColumns columns = ColumnsFor(m_current ? m_current->GetConnectionType() : "");
  adapters::TBrowseResult result;
  ReportOutcome(QStringLiteral("Browsing ") + what + QStringLiteral(" \"") + shown + '"', [&] {
    const auto busy = Busy(QStringLiteral("Browsing ") + what + ' ' + shown);
    const auto adapter = Adapter();
    result = adapter->BrowseMessages(name, max, [&](std::size_t done) {
      // Between messages the window repaints, and Esc ends the browse keeping what came.
      if (done % 100 == 0 || done == 1) {
        StatusBar1->setText(QStringLiteral("Browsing ") + what + QStringLiteral(" \"") + shown +
                            QStringLiteral("\": ") + CountText(done) + QStringLiteral(" messages"));
        platform::ProcessPendingEvents();
      }
      // Returning false asks the adapter to stop; what was read so far stays in result.
      return !platform::MainThreadWaitCancelRequested();
    });
    return BrowsedText(result, shown);
  });
  // The user moved on meanwhile: not this object's messages.
  if (serial != m_selectionSerial) return;
  // The messages are moved into the view along with the flag saying more remain.
  view.SetMessages(columns, std::move(result.Messages), result.MoreRemain);
}

void TMainForm::ActionBrowseQueueExecute() {
  // Without a selected queue there is nothing to browse.
  if (!m_queue) return;
  // A local copy keeps the queue alive while the browse waits, even if m_queue changes.
  const auto queue = m_queue;
  BrowseInto(*m_queueMessages, QStringLiteral("queue"), queue->GetName());
  // The queue page and its message tab are brought forward after the browse, whatever its outcome.
  PgcMain->setCurrentWidget(TbsQueue);
  PgcQueue->setCurrentWidget(TbsQueueData);
}

void TMainForm::ActionBrowseTopicExecute() {
  if (!m_topic) return;
  const auto topic = m_topic;
  BrowseInto(*m_topicMessages, QStringLiteral("topic"), topic->GetName());
  PgcMain->setCurrentWidget(TbsTopic);
  PgcTopic->setCurrentWidget(TbsTopicData);
}

// ---------------------------------------------------------------- live topic watches

// One watch page: the worker, its message view and its controls.
struct TWatchPage {
  // The worker that reads the topic on its own thread; Stop asks it to end and Join waits for it.
  std::unique_ptr<TTopicWatch> Watch;
  std::shared_ptr<IConnection> Connection;  // whose log hears how it went
  QString Topic;
  // View, State, Pause, Stop and Timer belong to the page's widget and are freed with it.
  TMessageView* View = nullptr;
  QLabel* State = nullptr;
  QPushButton* Pause = nullptr;
  QPushButton* Stop = nullptr;
  QTimer* Timer = nullptr;
  // Set once the end has been reported, so later updates add nothing to the log.
  bool Ended = false;  // the end was reported
};

namespace {

// The same limit goes to the view and to the worker.
constexpr std::size_t kWatchLimit = 10'000;  // messages a watch page keeps

}  // namespace

void TMainForm::ActionWatchTopicExecute() {
  // Both a selected topic and a current registration are needed.
  if (!m_topic || !m_current) return;
  const std::shared_ptr<IConnection> current = m_current;
  const std::string type = current->GetConnectionType();
  const QString name = ToQ(m_topic->GetName());
  // The watch blocks its thread for as long as it runs, so it gets an adapter of its own; the
  // window's stays free for everything else. ActiveMQ's watch logs in by itself.
  const auto copy = adapters::NewConnection();
  CopyRegistration(*current, *copy);
  adapters::CreateAdapter(*copy, m_services, m_adapterMaker);
  std::shared_ptr<adapters::IMQAdapter> adapter = copy->GetAdapter();
  // Thrown before any widget is built, so a kind without an adapter leaves nothing to undo.
  if (!adapter) throw adapters::EUnknownConnectionType();

  auto page = std::make_shared<TWatchPage>();
  page->Connection = current;
  page->Topic = name;
  auto* widget = new QWidget;
  widget->setObjectName(QStringLiteral("WatchPage"));
  page->Pause = new QPushButton(QStringLiteral("Pause"));
  page->Pause->setObjectName(QStringLiteral("WatchPause"));
  // A checkable button: while it is checked, arrivals stay in the worker until it is released.
  page->Pause->setCheckable(true);
  page->Pause->setToolTip(
      QStringLiteral("Stop showing new messages for a while; they wait (the oldest dropped "
                     "beyond 10,000)"));
  page->Stop = new QPushButton(QStringLiteral("Stop"));
  page->Stop->setObjectName(QStringLiteral("WatchStop"));
  page->Stop->setToolTip(QStringLiteral("End the watch; the messages stay shown"));
  page->State = new QLabel;
  page->State->setObjectName(QStringLiteral("WatchState"));
  page->State->setTextFormat(Qt::PlainText);
  page->View = new TMessageView;
  page->View->setObjectName(QStringLiteral("WatchMessages"));
  // The view is set up for the kind's columns and the watch limit before any message arrives.
  page->View->BeginWatch(ColumnsFor(type), kWatchLimit);
  auto* controls = new QHBoxLayout;
  controls->addWidget(page->Pause);
  controls->addWidget(page->Stop);
  controls->addWidget(page->State, 1);
  auto* layout = new QVBoxLayout(widget);
  layout->setContentsMargins(6, 6, 6, 6);
  layout->addLayout(controls);
  layout->addWidget(page->View, 1);

  // The worker takes the dedicated adapter, the topic name and the limit; the third argument is
  // true for every kind but ActiveMQ.
  page->Watch = std::make_unique<TTopicWatch>(std::move(adapter), FromQ(name),
                                              type != adapters::kConnTypeAMQ, kWatchLimit);
  // The timer is a child of the page's widget and is freed with it.
  page->Timer = new QTimer(widget);
  // Every 100 ms the page takes what arrived and checks whether the worker is still running.
  page->Timer->setInterval(100);
  // The handlers use a raw pointer; the page is owned by m_watches under its widget, and each
  // connection has the widget as context, so it ends with the widget.
  TWatchPage* raw = page.get();
  connect(page->Timer, &QTimer::timeout, widget, [this, raw] { UpdateWatch(*raw); });
  connect(page->Pause, &QPushButton::toggled, widget, [this, raw] { UpdateWatch(*raw); });
  connect(page->Stop, &QPushButton::clicked, widget, [this, raw] {
    // Stop only asks the worker to end; UpdateWatch then reports the end once Running() turns
    // false.
    raw->Watch->Stop();
    UpdateWatch(*raw);
  });
  m_watches[widget] = page;

  // The tab's index is needed to place the close button on that tab.
  const int index = PgcBack->addTab(widget, QStringLiteral("Watch ") + name);
  auto* close = new QToolButton;
  close->setObjectName(QStringLiteral("WatchClose"));
  close->setAutoRaise(true);
  close->setIcon(style()->standardIcon(QStyle::SP_TitleBarCloseButton));
  close->setToolTip(QStringLiteral("End the watch and close its page"));
  PgcBack->tabBar()->setTabButton(index, QTabBar::RightSide, close);
  connect(close, &QToolButton::clicked, this,
          [this, widget] { Guarded([this, widget] { CloseWatch(widget); }); });
  PgcBack->setCurrentWidget(widget);
  // Said first: a watch that fails at once reports its end right below.
  const QString started = QStringLiteral("Watching topic \"") + name + '"';
  StatusBar1->setText(started);
  Log(*current, started);
  // The timer is started first, then one update runs at once instead of waiting 100 ms.
  page->Timer->start();
  UpdateWatch(*page);
}

void TMainForm::UpdateWatch(TWatchPage& page) {
  // Running is read once, so a worker that ends during this call is still drained and reported on
  // the next call.
  const bool running = page.Watch->Running();
  // Messages are taken unless the page is paused and the worker still runs; once it has stopped,
  // what is left is taken even while paused.
  if (!page.Pause->isChecked() || !running) {
    std::size_t dropped = 0;
    adapters::TBrokerMessageList arrived = page.Watch->Take(dropped);
    // The view is told how many messages the worker dropped beyond the limit since the last take.
    page.View->AddDropped(dropped);
    page.View->Append(std::move(arrived));
  }
  if (running) {
    // While running only the state line changes; the end handling below is skipped.
    page.State->setText(page.Pause->isChecked()
                            ? QStringLiteral("Paused: new messages wait")
                            : QStringLiteral("Watching topic \"") + page.Topic + '"');
    return;
  }
  // Once the worker has stopped, the timer ends and both buttons are disabled.
  page.Timer->stop();
  page.Pause->setEnabled(false);
  page.Stop->setEnabled(false);
  // The end is reported only once, even when a timer tick and a Stop click both see it.
  if (page.Ended) return;
  page.Ended = true;
  const std::string error = page.Watch->Error();
  // With no error the end text uses the view's own status text; otherwise it gives the worker's
  // error.
  const QString ended = error.empty() ? QStringLiteral("Watch of topic \"") + page.Topic +
                                            QStringLiteral("\" stopped: ") + page.View->StatusText()
                                      : QStringLiteral("Watch of topic \"") + page.Topic +
                                            QStringLiteral("\" failed: ") + ToQ(error);
  page.State->setText(ended);
  StatusBar1->setText(ended);
  // The end goes to the log of the registration the watch was started from, even if another one is
  // selected now.
  Log(*page.Connection, ended);
}

void TMainForm::CloseWatch(QWidget* widget) {
  const auto found = m_watches.find(widget);
  // A widget that is no longer in m_watches does nothing.
  if (found == m_watches.end()) return;
  // The page is held locally so it outlives the erase below until this method returns.
  const std::shared_ptr<TWatchPage> page = found->second;
  {
    const auto busy = Busy(QStringLiteral("Ending the watch of topic ") + page->Topic);
    // Join waits for the worker inside a busy period, so the window stays disabled while the
    // thread ends.
    page->Watch->Join();
  }
  // One last update drains what arrived and reports the end before the page goes away.
  UpdateWatch(*page);
  m_watches.erase(found);
  PgcBack->removeTab(PgcBack->indexOf(widget));
  // deleteLater frees the widget from the event loop, after this handler returns.
  widget->deleteLater();
}

void TMainForm::StopWatches() {
  // Every watch is asked to stop before any is waited for, so they end side by side instead of one
  // after another.
  for (auto& [widget, page] : m_watches) page->Watch->Stop();
  for (auto& [widget, page] : m_watches) page->Watch->Join();
  // Clearing frees the pages; their widgets stay in PgcBack.
  m_watches.clear();
}

// ---------------------------------------------------------------- command console

QString TMainForm::CommandText() const {
  const QTextCursor cursor = MemoCmd->textCursor();
  // A selection runs only the selected text; with none, the whole console text is the command.
  const QString text = cursor.hasSelection() ? cursor.selectedText() : MemoCmd->toPlainText();
  // One command per run, line breaks included (as CR LF, like every text of the program).
  QString command = text;
  // QTextCursor::selectedText marks line breaks with U+2029, which is turned into "\n" before
  // every "\n" becomes "\r\n".
  command.replace(QChar::ParagraphSeparator, QChar('\n'));
  command.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
  // The command is trimmed, so a blank selection gives an empty command.
  return TrimBlanks(command);
}

void TMainForm::RunCommand(const std::string& command) {
  // The log line carries the time the command started.
  const QString stamp = QTime::currentTime().toString(QStringLiteral("HH:mm:ss"));
  QString shown = ToQ(command);
  // Line breaks are shown as " ↵ ", so each command keeps one line in the log.
  shown.replace(QStringLiteral("\r\n"), QStringLiteral(" \u21B5 "));
  std::string result;
  try {
    const auto busy = Busy(QStringLiteral("Running a command"));
    // The command runs on the current registration's adapter inside a busy period.
    result = Adapter()->ExecuteCommand(command);
  } catch (const std::exception& e) {
    // The result pane never keeps an earlier command's answer under a failed one.
    const QString reason = QString::fromStdString(e.what());
    // On failure the result pane shows the error and its tab is brought forward.
    MemoResult->setPlainText(QStringLiteral("failed: ") + reason);
    PgcCommands->setCurrentWidget(TbsResult);
    MemoLog->appendPlainText(stamp + "  " + shown + QStringLiteral("  \u2192 failed: ") + reason);
    StatusBar1->setText(QStringLiteral("Command failed: ") + reason);
    return;
  }
  MemoResult->setPlainText(ToQ(result));
  PgcCommands->setCurrentWidget(TbsResult);
  // The line count of the answer is logged and shown in the status bar, e.g. "Command done: 3
  // line(s)".
  const qsizetype lines = SplitLines(ToQ(result)).size();
  MemoLog->appendPlainText(stamp + "  " + shown + QStringLiteral("  \u2192 ok, ") +
                           QString::number(lines) + QStringLiteral(" line(s)"));
  StatusBar1->setText(QStringLiteral("Command done: ") + QString::number(lines) +
                      QStringLiteral(" line(s)"));
}

void TMainForm::ActionRunExecute() {
  RunCommand(FromQ(CommandText()));
}

void TMainForm::ActionHelpCmdExecute() {
  // The help is read inside a busy period.
  const auto busy = Busy(QStringLiteral("Reading the help"));
  const QString help = ToQ(Adapter()->GetHelp());
  // A help text starting with '*' is not shown as it is: the text after the '*' is added to the
  // console's lines, and the last line is run as a command.
  if (help.startsWith('*')) {
    QStringList lines = SplitLines(MemoCmd->toPlainText());
    lines.append(SplitLines(help.mid(1)));
    // A help that is only "*" adds an empty line, so the line run is the empty one.
    if (help.size() == 1) lines.append(QString());
    MemoCmd->setPlainText(lines.join('\n'));
    RunCommand(FromQ(lines.last()));
  } else {
    // Any other help text replaces the whole console text.
    MemoCmd->setPlainText(help);
  }
}

}  // namespace velquon::app
