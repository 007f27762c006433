#include "app/MainFrm.h"

#include <algorithm>
#include <filesystem>

#include <QAbstractEventDispatcher>
#include <QAction>
#include <QApplication>
#include <QFontDatabase>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSplitter>
#include <QStatusBar>
#include <QStyle>
#include <QTabWidget>
#include <QTableView>
#include <QToolBar>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "app/AppSupport.h"
#include "app/ConnTypeFrm.h"
#include "app/EditConnFrm.h"
#include "app/MemTableModel.h"
#include "app/SendMsgFrm.h"

namespace velquon::app {

using adapters::IClient;
using adapters::IConnection;
using adapters::IInterface;
using adapters::IQueue;
using adapters::ITopic;

namespace {

// A tree node and the object it holds (none for the root and the group nodes).
class TNode : public QTreeWidgetItem {
 public:
  TNode(QTreeWidgetItem* parent, std::shared_ptr<IInterface> object)
      : QTreeWidgetItem(parent, UserType), Object(std::move(object)) {}
  TNode(QTreeWidget* tree, std::shared_ptr<IInterface> object)
      : QTreeWidgetItem(tree, UserType), Object(std::move(object)) {}
  std::shared_ptr<IInterface> Object;
};

enum class TNodeKind { Root, Connection, ClientGroup, Client, DestinationGroup, Destination };

// Small drawn icons, one per node kind (selected icon = normal icon).
QIcon NodeIcon(TNodeKind kind) {
  QPixmap pixmap(16, 16);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  switch (kind) {
    case TNodeKind::Root:  // a small network of three hosts
      p.setPen(QPen(QColor(70, 90, 120), 1.2));
      p.drawLine(QPointF(8, 4), QPointF(3.5, 12));
      p.drawLine(QPointF(8, 4), QPointF(12.5, 12));
      p.drawLine(QPointF(3.5, 12), QPointF(12.5, 12));
      p.setBrush(QColor(58, 120, 200));
      for (QPointF c : {QPointF(8, 4), QPointF(3.5, 12), QPointF(12.5, 12)})
        p.drawEllipse(c, 2.8, 2.8);
      break;
    case TNodeKind::Connection:  // a server box with a status light
      p.setPen(QColor(60, 66, 76));
      p.setBrush(QColor(120, 130, 146));
      p.drawRoundedRect(QRectF(2.5, 1.5, 11, 13), 1.5, 1.5);
      p.setPen(QColor(220, 224, 230));
      for (double y : {4.5, 7.5, 10.5}) p.drawLine(QPointF(4.5, y), QPointF(9.5, y));
      p.setPen(Qt::NoPen);
      p.setBrush(QColor(80, 200, 90));
      p.drawEllipse(QPointF(11.5, 12.5), 1.3, 1.3);
      break;
    case TNodeKind::ClientGroup:
    case TNodeKind::DestinationGroup: {  // a folder, tinted by content
      QColor fill = kind == TNodeKind::ClientGroup ? QColor(236, 196, 92) : QColor(230, 176, 70);
      p.setPen(fill.darker(150));
      p.setBrush(fill);
      QPainterPath path;
      path.moveTo(1.5, 3.5);
      path.lineTo(6, 3.5);
      path.lineTo(7.5, 5);
      path.lineTo(14.5, 5);
      path.lineTo(14.5, 13.5);
      path.lineTo(1.5, 13.5);
      path.closeSubpath();
      p.drawPath(path);
      break;
    }
    case TNodeKind::Client:  // a person
      p.setPen(QColor(40, 96, 60));
      p.setBrush(QColor(86, 170, 110));
      p.drawEllipse(QPointF(8, 5), 3, 3);
      p.drawRoundedRect(QRectF(3, 9, 10, 6), 3, 3);
      break;
    case TNodeKind::Destination:  // a message
      p.setPen(QColor(70, 80, 140));
      p.setBrush(QColor(236, 240, 252));
      p.drawRect(QRectF(1.5, 3.5, 13, 9));
      p.drawLine(QPointF(1.5, 3.5), QPointF(8, 8.5));
      p.drawLine(QPointF(14.5, 3.5), QPointF(8, 8.5));
      break;
  }
  return QIcon(pixmap);
}

enum class TActionIcon { Connect, Disconnect, Run, Help, Edit };

// Drawn tool bar icons where the style's stock icons say the wrong thing.
QIcon ActionIcon(TActionIcon kind) {
  QPixmap pixmap(32, 32);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  auto plug = [&p](QColor color, double gap) {  // two plug halves, joined or apart
    p.setPen(QPen(color.darker(140), 1.5));
    p.setBrush(color);
    p.drawRoundedRect(QRectF(3, 10, 11 - gap, 12), 3, 3);
    p.drawRoundedRect(QRectF(18 + gap, 10, 11 - gap, 12), 3, 3);
    p.setPen(QPen(color.darker(160), 2.5, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(14 - gap, 13.5), QPointF(18 + gap, 13.5));
    p.drawLine(QPointF(14 - gap, 18.5), QPointF(18 + gap, 18.5));
  };
  switch (kind) {
    case TActionIcon::Connect:
      plug(QColor(76, 175, 80), 0);
      break;
    case TActionIcon::Disconnect:
      plug(QColor(214, 80, 70), 2.5);
      break;
    case TActionIcon::Run: {
      p.setPen(QPen(QColor(46, 125, 50), 1.5));
      p.setBrush(QColor(76, 175, 80));
      QPainterPath path;
      path.moveTo(9, 5);
      path.lineTo(26, 16);
      path.lineTo(9, 27);
      path.closeSubpath();
      p.drawPath(path);
      break;
    }
    case TActionIcon::Help: {
      p.setPen(QPen(QColor(30, 90, 170), 1.5));
      p.setBrush(QColor(66, 133, 224));
      p.drawEllipse(QRectF(3, 3, 26, 26));
      QFont font = p.font();
      font.setBold(true);
      font.setPixelSize(19);
      p.setFont(font);
      p.setPen(Qt::white);
      p.drawText(QRectF(3, 3, 26, 26), Qt::AlignCenter, QStringLiteral("?"));
      break;
    }
    case TActionIcon::Edit:
      p.setPen(QPen(QColor(90, 90, 90), 1.2));
      p.setBrush(QColor(250, 250, 250));
      p.drawRect(QRectF(5, 4, 17, 23));
      p.setPen(QPen(QColor(150, 150, 150), 1.2));
      for (double y : {10.0, 14.0, 18.0}) p.drawLine(QPointF(8, y), QPointF(19, y));
      p.setPen(QPen(QColor(200, 120, 30), 4, Qt::SolidLine, Qt::FlatCap));
      p.drawLine(QPointF(14, 25), QPointF(27, 10));
      break;
  }
  return QIcon(pixmap);
}

QAction* MakeAction(QObject* owner, const char* name, const char* category, const QString& caption,
                    const QString& hint, QStyle::StandardPixmap icon) {
  auto* action = new QAction(QApplication::style()->standardIcon(icon), caption, owner);
  action->setObjectName(QString::fromLatin1(name));
  action->setProperty("category", QString::fromLatin1(category));
  if (!hint.isEmpty()) {
    action->setToolTip(hint);
    action->setStatusTip(hint);
  }
  return action;
}

QPlainTextEdit* MakeMemo(QWidget* parent, bool scrollBoth) {
  auto* memo = new QPlainTextEdit(parent);
  QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  memo->setFont(fixed);
  if (scrollBoth) memo->setLineWrapMode(QPlainTextEdit::NoWrap);
  return memo;
}

// A page with one widget filling it.
QWidget* Page(QWidget* content, int margin = 6) {
  auto* page = new QWidget;
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(margin, margin, margin, margin);
  layout->addWidget(content);
  return page;
}

QPushButton* ButtonFor(QAction* action, QWidget* parent, const QString& caption) {
  auto* button = new QPushButton(action->icon(), caption, parent);
  button->setEnabled(action->isEnabled());
  QObject::connect(button, &QPushButton::clicked, action, &QAction::trigger);
  QObject::connect(action, &QAction::changed, button,
                   [button, action] { button->setEnabled(action->isEnabled()); });
  return button;
}

}  // namespace

TMainForm::TMainForm(QWidget* parent) : QMainWindow(parent) {
  m_config = std::make_shared<config::TConfig>();
  m_configFileName = config::ConfigFileName();
  m_services = adapters::MakeAdapterServices();
  setWindowTitle(QStringLiteral("Velquon"));
  setWindowIcon(NodeIcon(TNodeKind::Root));
  setMinimumSize(640, 480);

  CreateActions();
  CreateMenus();
  CreateTree();

  PgcBack = new QTabWidget;
  TbsObject = CreateObjectView();
  TbsCommands = CreateCommandsPage();
  PgcBack->addTab(TbsObject, QStringLiteral("Object View"));
  PgcBack->addTab(TbsCommands, QStringLiteral("MQ Commands"));

  auto* splitter = new QSplitter(Qt::Horizontal);
  splitter->addWidget(TrvMain);
  splitter->addWidget(PgcBack);
  splitter->setStretchFactor(0, 0);
  splitter->setStretchFactor(1, 1);
  splitter->setSizes({230, 649});
  splitter->setChildrenCollapsible(false);
  setCentralWidget(splitter);

  StatusBar1 = new QLabel;
  statusBar()->addWidget(StatusBar1, 1);

  ShowFirstPages();

  // The window's client area starts at 879 x 572, centred on its screen.
  resize(879, 572);
  if (QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - rect().center());

  // Enabling is recomputed each time the event loop is about to wait for events.
  if (auto* dispatcher = QAbstractEventDispatcher::instance())
    connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this,
            [this] { ApplicationEvents1Idle(); });
}

TMainForm::~TMainForm() {
  // The browse tables are members and die before the child widgets: detach the grids first.
  GridQueue->setModel(nullptr);
  GridTopicData->setModel(nullptr);
}

void TMainForm::CreateActions() {
  using S = QStyle;
  ActionQuit =
      MakeAction(this, "ActionQuit", "File", "&Quit", "Close Application", S::SP_DialogCloseButton);
  ActionConnect = MakeAction(this, "ActionConnect", "Connection", "&Connect",
                             "Connect to the Message Broker", S::SP_DialogYesButton);
  ActionReconnect = MakeAction(this, "ActionReconnect", "Connection", "&Reconnect",
                               "Disconnect and connect again", S::SP_BrowserReload);
  ActionReconnect->setIconText(QStringLiteral("Reconnect"));
  ActionDisconnect =
      MakeAction(this, "ActionDisconnect", "Connection", "&Disconnect", "", S::SP_DialogNoButton);
  ActionRegister =
      MakeAction(this, "ActionRegister", "Connection", "R&egister",
                 "Register a new Message Broker Connection", S::SP_FileDialogNewFolder);
  ActionUnregister =
      MakeAction(this, "ActionUnregister", "Connection", "&Unregister", "", S::SP_TrashIcon);
  ActionEditRegistration = MakeAction(this, "ActionEditRegistration", "Connection", "Ed&it", "",
                                      S::SP_FileDialogDetailedView);
  ActionCreateQueue = MakeAction(this, "ActionCreateQueue", "Queue", "&Create",
                                 "Create a new Message Queue", S::SP_FileIcon);
  ActionDeleteQueue =
      MakeAction(this, "ActionDeleteQueue", "Queue", "&Delete", "", S::SP_TrashIcon);
  ActionBrowseQueue =
      MakeAction(this, "ActionBrowseQueue", "Queue", "&Browse", "", S::SP_FileDialogContentsView);
  ActionSendToQueue = MakeAction(this, "ActionSendToQueue", "Queue", "&Send",
                                 "Send a message to the selected Queue", S::SP_ArrowForward);
  ActionBrowseTopic =
      MakeAction(this, "ActionBrowseTopic", "Topic", "&Browse", "", S::SP_FileDialogContentsView);
  ActionSendToTopic = MakeAction(this, "ActionSendToTopic", "Topic", "&Send",
                                 "Send a message to the selected Topic", S::SP_ArrowForward);
  ActionRun = MakeAction(this, "ActionRun", "Command", "&Run", "Run Command", S::SP_MediaPlay);
  ActionRun->setShortcut(Qt::Key_F9);
  ActionRun->setShortcutContext(Qt::WindowShortcut);
  ActionHelpCmd =
      MakeAction(this, "ActionHelpCmd", "Command", "Help", "Show Help", S::SP_DialogHelpButton);

  ActionConnect->setIcon(ActionIcon(TActionIcon::Connect));
  ActionDisconnect->setIcon(ActionIcon(TActionIcon::Disconnect));
  ActionEditRegistration->setIcon(ActionIcon(TActionIcon::Edit));
  ActionRun->setIcon(ActionIcon(TActionIcon::Run));
  ActionHelpCmd->setIcon(ActionIcon(TActionIcon::Help));

  // Until the first idle pass decides.
  for (QAction* action : {ActionConnect, ActionDisconnect, ActionUnregister, ActionCreateQueue,
                          ActionDeleteQueue, ActionBrowseQueue})
    action->setEnabled(false);

  const std::pair<QAction*, void (TMainForm::*)()> handlers[] = {
      {ActionQuit, &TMainForm::ActionQuitExecute},
      {ActionConnect, &TMainForm::ActionConnectExecute},
      {ActionReconnect, &TMainForm::ActionReconnectExecute},
      {ActionDisconnect, &TMainForm::ActionDisconnectExecute},
      {ActionRegister, &TMainForm::ActionRegisterExecute},
      {ActionUnregister, &TMainForm::ActionUnregisterExecute},
      {ActionEditRegistration, &TMainForm::ActionEditRegistrationExecute},
      {ActionCreateQueue, &TMainForm::ActionCreateQueueExecute},
      {ActionDeleteQueue, &TMainForm::ActionDeleteQueueExecute},
      {ActionBrowseQueue, &TMainForm::ActionBrowseQueueExecute},
      {ActionSendToQueue, &TMainForm::ActionSendToQueueExecute},
      {ActionBrowseTopic, &TMainForm::ActionBrowseTopicExecute},
      {ActionSendToTopic, &TMainForm::ActionSendToTopicExecute},
      {ActionRun, &TMainForm::ActionRunExecute},
      {ActionHelpCmd, &TMainForm::ActionHelpCmdExecute},
  };
  for (const auto& [action, handler] : handlers) {
    connect(action, &QAction::triggered, this,
            [this, handler = handler] { Guarded([this, handler] { (this->*handler)(); }); });
    addAction(action);  // short cuts work wherever the focus is in the window
  }
}

void TMainForm::CreateMenus() {
  QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
  file->addAction(ActionQuit);
  QMenu* connection = menuBar()->addMenu(QStringLiteral("&Connection"));
  connection->addActions({ActionConnect, ActionReconnect, ActionDisconnect});
  connection->addSeparator();
  connection->addActions({ActionRegister, ActionUnregister, ActionEditRegistration});
  QMenu* queue = menuBar()->addMenu(QStringLiteral("&Queue"));
  queue->addActions({ActionCreateQueue, ActionDeleteQueue, ActionBrowseQueue, ActionSendToQueue});
  QMenu* topic = menuBar()->addMenu(QStringLiteral("&Topic"));
  topic->addActions({ActionBrowseTopic, ActionSendToTopic});

  ActionToolBar1 = addToolBar(QStringLiteral("Connection"));
  ActionToolBar1->setObjectName(QStringLiteral("ActionToolBar1"));
  ActionToolBar1->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  ActionToolBar1->setMovable(false);
  ActionToolBar1->setIconSize(QSize(24, 24));
  ActionToolBar1->addActions({ActionConnect, ActionReconnect, ActionDisconnect});
  ActionToolBar1->addSeparator();
  ActionToolBar1->addActions({ActionRegister, ActionUnregister, ActionEditRegistration});

  PabConnection = new QMenu(this);
  PabConnection->addActions({ActionConnect, ActionReconnect, ActionDisconnect});
  PabQueue = new QMenu(this);
  PabQueue->addActions(
      {ActionCreateQueue, ActionDeleteQueue, ActionBrowseQueue, ActionSendToQueue});
  PabTopic = new QMenu(this);
  PabTopic->addActions({ActionBrowseTopic, ActionSendToTopic});
}

void TMainForm::CreateTree() {
  TrvMain = new QTreeWidget;
  TrvMain->setHeaderHidden(true);
  TrvMain->setRootIsDecorated(false);
  TrvMain->setEditTriggers(QAbstractItemView::NoEditTriggers);
  TrvMain->setMinimumWidth(150);
  m_rootNode = new TNode(TrvMain, nullptr);
  m_rootNode->setText(0, QStringLiteral("Connections"));
  m_rootNode->setIcon(0, NodeIcon(TNodeKind::Root));
  m_treePopup = PabConnection;
  TrvMain->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(TrvMain, &QTreeWidget::customContextMenuRequested, this,
          [this](const QPoint& pos) { Guarded([this, pos] { ShowTreePopup(pos); }); });
  connect(TrvMain, &QTreeWidget::itemClicked, this,
          [this] { Guarded([this] { TrvMainClick(); }); });
  connect(TrvMain, &QTreeWidget::itemDoubleClicked, this,
          [this] { Guarded([this] { TrvMainDblClick(); }); });
}

QWidget* TMainForm::CreateObjectView() {
  auto* page = new QWidget;
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(6, 6, 6, 6);

  Panel3 = new QFrame;
  Panel3->setObjectName(QStringLiteral("Panel3"));
  Panel3->setAutoFillBackground(true);
  QPalette band = Panel3->palette();
  band.setColor(QPalette::Window, band.color(QPalette::Base));
  Panel3->setPalette(band);
  static_cast<QFrame*>(Panel3)->setFrameShape(QFrame::StyledPanel);
  auto* header = new QVBoxLayout(Panel3);
  header->setContentsMargins(10, 6, 10, 6);
  header->setSpacing(2);
  LabelConnectionTitle = new QLabel(QStringLiteral("not connected"));
  QFont titleFont = LabelConnectionTitle->font();
  titleFont.setBold(true);
  titleFont.setPointSizeF(titleFont.pointSizeF() * 1.35);
  LabelConnectionTitle->setFont(titleFont);
  LabelConnectionType = new QLabel;
  QPalette typePalette = LabelConnectionType->palette();
  typePalette.setColor(QPalette::WindowText, QColor(90, 96, 110));
  LabelConnectionType->setPalette(typePalette);
  header->addWidget(LabelConnectionTitle);
  header->addWidget(LabelConnectionType);
  layout->addWidget(Panel3);

  PgcMain = new QTabWidget;
  layout->addWidget(PgcMain, 1);

  // "Connection"
  TbsConn = new QWidget;
  auto* connLayout = new QVBoxLayout(TbsConn);
  auto* fields = new QFormLayout;
  EditUrl = new QLineEdit;
  Edit2 = new QLineEdit;
  Edit3 = new QLineEdit;
  Edit3->setEchoMode(QLineEdit::Password);
  for (QLineEdit* edit : {EditUrl, Edit2, Edit3}) edit->setReadOnly(true);
  fields->addRow(QStringLiteral("Server URL"), EditUrl);
  fields->addRow(QStringLiteral("Username"), Edit2);
  fields->addRow(QStringLiteral("Password"), Edit3);
  auto* buttons = new QHBoxLayout;
  Button1 = ButtonFor(ActionConnect, TbsConn, QStringLiteral("Connect"));
  Button2 = ButtonFor(ActionDisconnect, TbsConn, QStringLiteral("Disconnect"));
  buttons->addWidget(Button1);
  buttons->addWidget(Button2);
  buttons->addStretch(1);
  MemoConnLog = MakeMemo(TbsConn, true);
  MemoConnLog->setReadOnly(true);
  connLayout->addLayout(fields);
  connLayout->addLayout(buttons);
  connLayout->addWidget(new QLabel(QStringLiteral("Connection log")));
  connLayout->addWidget(MemoConnLog, 1);
  PgcMain->addTab(TbsConn, QStringLiteral("Connection"));

  VleServerInfo = new TValueListEditor;
  TbsServerInfo = Page(VleServerInfo);
  PgcMain->addTab(TbsServerInfo, QStringLiteral("Server Info"));
  VleClientInfo = new TValueListEditor;
  TbsClient = Page(VleClientInfo);
  PgcMain->addTab(TbsClient, QStringLiteral("Client"));

  // "Queue": "Info" and "Data"
  PgcQueue = new QTabWidget;
  VleQueueInfo = new TValueListEditor;
  TbsQueueInfo = Page(VleQueueInfo);
  GridQueue = new QTableView;
  m_queueModel = new TMemTableModel(CdsQueue, this);
  GridQueue->setModel(m_queueModel);
  TbsQueueData = Page(GridQueue);
  PgcQueue->addTab(TbsQueueInfo, QStringLiteral("Info"));
  PgcQueue->addTab(TbsQueueData, QStringLiteral("Data"));
  TbsQueue = Page(PgcQueue);
  PgcMain->addTab(TbsQueue, QStringLiteral("Queue"));

  PgcTopic = new QTabWidget;
  VleTopicInfo = new TValueListEditor;
  TbsTopicInfo = Page(VleTopicInfo);
  GridTopicData = new QTableView;
  m_topicModel = new TMemTableModel(CdsTopicData, this);
  GridTopicData->setModel(m_topicModel);
  TbsTopicData = Page(GridTopicData);
  PgcTopic->addTab(TbsTopicInfo, QStringLiteral("Info"));
  PgcTopic->addTab(TbsTopicData, QStringLiteral("Data"));
  TbsTopic = Page(PgcTopic);
  PgcMain->addTab(TbsTopic, QStringLiteral("Topic"));

  for (QTableView* grid : {GridQueue, GridTopicData}) {
    grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid->setAlternatingRowColors(true);
    grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    grid->verticalHeader()->setDefaultSectionSize(grid->fontMetrics().height() + 6);
  }
  return page;
}

QWidget* TMainForm::CreateCommandsPage() {
  auto* page = new QWidget;
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(6, 6, 6, 6);
  ActionToolBar2 = new QToolBar(page);
  ActionToolBar2->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  ActionToolBar2->setIconSize(QSize(24, 24));
  ActionToolBar2->addActions({ActionRun, ActionHelpCmd});
  layout->addWidget(ActionToolBar2);

  Splitter2 = new QSplitter(Qt::Vertical);
  MemoCmd = MakeMemo(page, false);
  MemoCmd->setPlaceholderText(QStringLiteral("Type a broker command; F9 runs it"));
  PgcCommands = new QTabWidget;
  PgcCommands->setTabPosition(QTabWidget::South);
  MemoLog = MakeMemo(page, true);
  MemoLog->setReadOnly(true);
  MemoResult = MakeMemo(page, true);
  MemoResult->setReadOnly(true);
  TbsLog = Page(MemoLog, 0);
  TbsResult = Page(MemoResult, 0);
  PgcCommands->addTab(TbsLog, QStringLiteral("Log"));
  PgcCommands->addTab(TbsResult, QStringLiteral("Result"));
  Splitter2->addWidget(MemoCmd);
  Splitter2->addWidget(PgcCommands);
  Splitter2->setSizes({120, 300});
  layout->addWidget(Splitter2, 1);
  return page;
}

void TMainForm::ShowFirstPages() {
  PgcBack->setCurrentWidget(TbsObject);
  PgcMain->setCurrentWidget(TbsConn);
  PgcQueue->setCurrentWidget(TbsQueueInfo);
  PgcTopic->setCurrentWidget(TbsTopicInfo);
  PgcCommands->setCurrentWidget(TbsLog);
}

void TMainForm::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  if (m_shown) return;
  m_shown = true;
  Guarded([this] { FormShow(); });
}

// ---------------------------------------------------------------- start-up and tree

void TMainForm::FormShow() {
  ShowFirstPages();
  if (!std::filesystem::exists(m_configFileName)) m_config = config::CreateConfigFile(m_configFileName);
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
