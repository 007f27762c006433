// The main window's layout: its actions, menus, tool bars, tree and pages.
#include "app/MainFrm.h"

#include <QAbstractEventDispatcher>
#include <QAction>
#include <QFormLayout>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QSplitter>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableView>
#include <QToolBar>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "app/AppSupport.h"
#include "app/MainFrmIcons.h"
#include "app/MessageView.h"
#include "app/PropertyTable.h"

namespace velquon::app {

// The build order matters. The actions must exist before the menus, the tree and the pages that
// add or mirror them (ButtonFor reads ActionConnect, for example). The splitters must exist before
// RestoreGeometry restores their state.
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
  AddMessageTools();
  PgcBack->addTab(TbsObject, QStringLiteral("Object View"));
  PgcBack->addTab(TbsCommands, QStringLiteral("MQ Commands"));

  m_mainSplitter = new QSplitter(Qt::Horizontal);
  m_mainSplitter->setObjectName(QStringLiteral("MainSplitter"));
  m_mainSplitter->addWidget(TrvMain);
  m_mainSplitter->addWidget(PgcBack);
  // When the window is resized, only the pages grow and the tree keeps its width. The starting
  // sizes 300 + 579 add up to the default client width of 879 that RestoreGeometry uses.
  m_mainSplitter->setStretchFactor(0, 0);
  m_mainSplitter->setStretchFactor(1, 1);
  m_mainSplitter->setSizes({300, 579});
  m_mainSplitter->setChildrenCollapsible(false);
  setCentralWidget(m_mainSplitter);

  StatusBar1 = new QLabel;
  // With stretch 1, the label takes the whole width of the status bar left by any permanent
  // widgets.
  statusBar()->addWidget(StatusBar1, 1);
  // Broker and user text is never markup.
  for (QLabel* label : {StatusBar1, LabelConnectionTitle, LabelConnectionType})
    label->setTextFormat(Qt::PlainText);
  m_busy = std::make_unique<TBusyState>(statusBar());
  // The message actions in this list are created by CreateMessageActions, which CreateActions
  // calls at its end, so all of these pointers are set by now.
  m_busy->SetActions({ActionQuit,
                      ActionConnect,
                      ActionReconnect,
                      ActionDisconnect,
                      ActionRegister,
                      ActionUnregister,
                      ActionEditRegistration,
                      ActionCreateQueue,
                      ActionDeleteQueue,
                      ActionBrowseQueue,
                      ActionSendToQueue,
                      ActionBrowseTopic,
                      ActionSendToTopic,
                      m_actionWatchTopic,
                      ActionRun,
                      ActionHelpCmd,
                      m_actionRefresh,
                      m_actionAbout,
                      m_actionPurgeQueue,
                      m_actionImportMessages,
                      m_actionExportMessages,
                      m_actionDeleteMessage});
  m_busy->SetOnIdle([this] { ApplicationEvents1Idle(); });

  // The first pages are chosen before TrvMainClick runs, so the hint it shows appears on the
  // Object View's Connection tab.
  ShowFirstPages();
  TrvMainClick();  // nothing selected yet: the hint

  // This runs last because it restores the state of m_mainSplitter and Splitter2, which are
  // created above.
  RestoreGeometry();

  // Enabling is recomputed each time the event loop is about to wait for events.
  if (auto* dispatcher = QAbstractEventDispatcher::instance())
    connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this,
            [this] { ApplicationEvents1Idle(); });
}

TMainForm::~TMainForm() {
  // Dropping a broker object may log out and wait in a nested event loop. The idle hook stays
  // connected until QObject's destructor, long after this form's members are gone: cut it
  // first, and let the broker objects go while the form is still whole.
  if (auto* dispatcher = QAbstractEventDispatcher::instance())
    disconnect(dispatcher, nullptr, this, nullptr);
  m_busy->SetOnIdle({});
  // Live watches end first: their workers may hand work to this thread until they are done.
  StopWatches();
  // The tree nodes hold their own shared_ptr to the same objects. An object is freed only when its
  // last holder lets go, which may be the TrvMain->clear() below.
  m_client.reset();
  m_queue.reset();
  m_topic.reset();
  m_current.reset();
  // These raw pointers point into the tree. They are cleared before clear() deletes the items so
  // that nothing is left pointing at freed nodes.
  m_connectionNode = nullptr;
  m_rootNode = nullptr;
  {
    const QSignalBlocker quiet(TrvMain);  // no selection handling for nodes on their way out
    TrvMain->clear();
  }
}

void TMainForm::CreateActions() {
  using S = QStyle;
  // Each action gets a category from its menu. An empty hint leaves its tips unset, which the tool
  // tip pass below handles.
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
  m_actionWatchTopic = MakeAction(
      this, "ActionWatchTopic", "Topic", "&Watch",
      "Show the messages published to the selected Topic as they arrive", S::SP_MediaPlay);
  ActionRun = MakeAction(this, "ActionRun", "Command", "&Run", "Run Command", S::SP_MediaPlay);
  // With WindowShortcut, F9 works anywhere in the window, including inside MemoCmd, whose
  // placeholder text announces the key.
  ActionRun->setShortcut(Qt::Key_F9);
  ActionRun->setShortcutContext(Qt::WindowShortcut);
  ActionHelpCmd =
      MakeAction(this, "ActionHelpCmd", "Command", "Help", "Show Help", S::SP_DialogHelpButton);
  m_actionRefresh = MakeAction(this, "ActionRefresh", "Connection", "Re&fresh",
                               "Read the selected connection's lists again", S::SP_BrowserReload);
  m_actionAbout = MakeAction(this, "ActionAbout", "Help", "&About Velquon", "Version and libraries",
                             S::SP_MessageBoxInformation);

  // Standard keys, shown beside the menu items.
  ActionQuit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
  ActionRegister->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_N));
  m_actionRefresh->setShortcut(Qt::Key_F5);
  ActionDeleteQueue->setShortcut(QKeySequence::Delete);
  // CreateTree moves this action from the window onto the tree, so Delete removes a queue only
  // while the tree has focus. In the editors, Delete still deletes text.
  ActionDeleteQueue->setShortcutContext(Qt::WidgetShortcut);  // only in the tree (CreateTree)
  for (QAction* send : {ActionSendToQueue, ActionSendToTopic})
    send->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Return));
  // Each listed action that has a shortcut gets the key in its tool tip. ActionRun's "Run Command"
  // becomes "Run Command (F9)". An empty tool tip is replaced by the caption without its '&' plus
  // the key. NativeText writes the key the way the platform shows it.
  for (QAction* action :
       {ActionQuit, ActionConnect, ActionReconnect, ActionDisconnect, ActionRegister,
        ActionUnregister, ActionEditRegistration, ActionCreateQueue, ActionDeleteQueue,
        ActionBrowseQueue, ActionSendToQueue, ActionBrowseTopic, ActionSendToTopic, ActionRun,
        ActionHelpCmd, m_actionRefresh})
    if (!action->shortcut().isEmpty())
      action->setToolTip(action->toolTip().isEmpty()
                             ? action->text().remove('&') + " (" +
                                   action->shortcut().toString(QKeySequence::NativeText) + ")"
                             : action->toolTip() + " (" +
                                   action->shortcut().toString(QKeySequence::NativeText) + ")");

  // The drawn icons replace the stock ones from MakeAction, whose meaning does not fit these
  // actions.
  ActionConnect->setIcon(ActionIcon(TActionIcon::Connect));
  ActionDisconnect->setIcon(ActionIcon(TActionIcon::Disconnect));
  ActionEditRegistration->setIcon(ActionIcon(TActionIcon::Edit));
  ActionRun->setIcon(ActionIcon(TActionIcon::Run));
  ActionHelpCmd->setIcon(ActionIcon(TActionIcon::Help));

  // Until the first idle pass decides.
  for (QAction* action : {ActionConnect, ActionDisconnect, ActionUnregister, ActionCreateQueue,
                          ActionDeleteQueue, ActionBrowseQueue})
    action->setEnabled(false);

  // The table pairs each action with its handler as a pointer to member function.
  // CreateMessageActions, called below, sets up the message actions and is not part of this table.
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
      {m_actionWatchTopic, &TMainForm::ActionWatchTopicExecute},
      {ActionRun, &TMainForm::ActionRunExecute},
      {ActionHelpCmd, &TMainForm::ActionHelpCmdExecute},
      {m_actionRefresh, &TMainForm::ActionRefreshExecute},
      {m_actionAbout, &TMainForm::ActionAboutExecute},
  };
  for (const auto& [action, handler] : handlers) {
    // The init-capture handler = handler is needed because a structured binding cannot be captured
    // by a lambda before C++20. Guarded wraps every handler call.
    connect(action, &QAction::triggered, this,
            [this, handler = handler] { Guarded([this, handler] { (this->*handler)(); }); });
    addAction(action);  // short cuts work wherever the focus is in the window
  }
  CreateMessageActions();
}

// The same QAction can appear in several menus, tool bars and context menus. Its enabled state and
// text therefore change everywhere at once. Import and export appear under both Queue and Topic.
void TMainForm::CreateMenus() {
  QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
  file->addAction(ActionQuit);
  QMenu* connection = menuBar()->addMenu(QStringLiteral("&Connection"));
  connection->addActions({ActionConnect, ActionReconnect, ActionDisconnect});
  connection->addSeparator();
  connection->addActions({ActionRegister, ActionUnregister, ActionEditRegistration});
  connection->addSeparator();
  connection->addAction(m_actionRefresh);
  QMenu* queue = menuBar()->addMenu(QStringLiteral("&Queue"));
  queue->addActions({ActionCreateQueue, ActionDeleteQueue, ActionBrowseQueue, ActionSendToQueue});
  queue->addSeparator();
  queue->addActions(
      {m_actionPurgeQueue, m_actionImportMessages, m_actionExportMessages, m_actionDeleteMessage});
  QMenu* topic = menuBar()->addMenu(QStringLiteral("&Topic"));
  topic->addActions({ActionBrowseTopic, ActionSendToTopic, m_actionWatchTopic});
  topic->addSeparator();
  topic->addActions({m_actionImportMessages, m_actionExportMessages});
  QMenu* help = menuBar()->addMenu(QStringLiteral("&Help"));
  help->addAction(m_actionAbout);

  // ActionToolBar1 is fixed in place and shows text under 24-pixel icons. The command page has its
  // own tool bar built in CreateCommandsPage.
  ActionToolBar1 = addToolBar(QStringLiteral("Connection"));
  ActionToolBar1->setObjectName(QStringLiteral("ActionToolBar1"));
  ActionToolBar1->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  ActionToolBar1->setMovable(false);
  ActionToolBar1->setIconSize(QSize(24, 24));
  ActionToolBar1->addActions({ActionConnect, ActionReconnect, ActionDisconnect});
  ActionToolBar1->addSeparator();
  ActionToolBar1->addActions({ActionRegister, ActionUnregister, ActionEditRegistration});

  // One context menu per node kind.
  PabConnection = new QMenu(this);
  PabConnection->setObjectName(QStringLiteral("PabConnection"));
  PabConnection->addActions({ActionConnect, ActionReconnect, ActionDisconnect});
  PabConnection->addSeparator();
  PabConnection->addActions({ActionEditRegistration, ActionUnregister});
  PabConnection->addSeparator();
  PabConnection->addAction(m_actionRefresh);
  PabQueue = new QMenu(this);
  PabQueue->setObjectName(QStringLiteral("PabQueue"));
  PabQueue->addActions(
      {ActionCreateQueue, ActionDeleteQueue, ActionBrowseQueue, ActionSendToQueue});
  PabQueue->addSeparator();
  PabQueue->addActions({m_actionPurgeQueue, m_actionImportMessages, m_actionExportMessages});
  PabQueue->addSeparator();
  PabQueue->addAction(m_actionRefresh);
  PabTopic = new QMenu(this);
  PabTopic->setObjectName(QStringLiteral("PabTopic"));
  PabTopic->addActions({ActionBrowseTopic, ActionSendToTopic, m_actionWatchTopic});
  PabTopic->addSeparator();
  PabTopic->addActions({m_actionImportMessages, m_actionExportMessages});
  PabTopic->addSeparator();
  PabTopic->addAction(m_actionRefresh);
  m_rootMenu = new QMenu(this);
  m_rootMenu->setObjectName(QStringLiteral("RootMenu"));
  m_rootMenu->addAction(ActionRegister);
  m_queueGroupMenu = new QMenu(this);
  m_queueGroupMenu->setObjectName(QStringLiteral("QueueGroupMenu"));
  m_queueGroupMenu->addActions({ActionCreateQueue, m_actionRefresh});
  m_groupMenu = new QMenu(this);
  m_groupMenu->setObjectName(QStringLiteral("GroupMenu"));
  m_groupMenu->addAction(m_actionRefresh);
}

void TMainForm::CreateTree() {
  TrvMain = new QTreeWidget;
  TrvMain->setHeaderHidden(true);
  // The name, and a count where the broker gives one (objects in a group, messages).
  TrvMain->setColumnCount(2);
  // Column 0 stretches and column 1 fits its contents, so the count stays at the right edge and
  // the name takes the rest of the width.
  TrvMain->header()->setStretchLastSection(false);
  TrvMain->header()->setSectionResizeMode(0, QHeaderView::Stretch);
  TrvMain->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
  // With no decoration on the root, top-level items show no expand arrow.
  TrvMain->setRootIsDecorated(false);
  TrvMain->setEditTriggers(QAbstractItemView::NoEditTriggers);
  TrvMain->setMinimumWidth(150);
  // The root node is the only item created here. It holds no object, which marks it as the root
  // rather than a broker node.
  m_rootNode = new TNode(TrvMain, nullptr);
  m_rootNode->setText(0, QStringLiteral("Connections"));
  m_rootNode->setIcon(0, NodeIcon(TNodeKind::Root));
  TrvMain->setContextMenuPolicy(Qt::CustomContextMenu);
  TrvMain->setSortingEnabled(false);  // group children are sorted as they are added
  TrvMain->setUniformRowHeights(true);
  connect(TrvMain, &QTreeWidget::customContextMenuRequested, this,
          [this](const QPoint& pos) { Guarded([this, pos] { ShowTreePopup(pos); }); });
  // Every change of the selection (mouse, keyboard, a removed node) shows the new node; a
  // click on the node already selected reads it again.
  connect(TrvMain, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
    // When a click changes the selection, currentItemChanged comes before itemClicked. The item is
    // remembered so that the following itemClicked for the same item skips a second TrvMainClick.
    // A click on the node already selected fires only itemClicked, so that node is read again.
    m_selectedByChange = item;
    Guarded([this] { TrvMainClick(); });
    // This call is outside Guarded. The enabling pass runs even if TrvMainClick fails.
    ApplicationEvents1Idle();  // the tool bar follows the selection at once
  });
  connect(TrvMain, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item) {
    if (item == m_selectedByChange) {
      m_selectedByChange = nullptr;
      return;
    }
    Guarded([this] { TrvMainClick(); });
  });
  // CreateActions added every action to the window. With WidgetShortcut the action must sit on the
  // tree instead, or Delete would never reach it.
  removeAction(ActionDeleteQueue);  // Delete acts on the tree's queue, not on edited text
  TrvMain->addAction(ActionDeleteQueue);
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
  // The header band fills with the palette's Base colour instead of Window, which sets it off from
  // the page around it.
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
  // The title is drawn bold at 1.35 times the label's default point size.
  titleFont.setPointSizeF(titleFont.pointSizeF() * 1.35);
  LabelConnectionTitle->setFont(titleFont);
  LabelConnectionType = new QLabel;
  QPalette typePalette = LabelConnectionType->palette();
  typePalette.setColor(QPalette::WindowText, QColor(90, 96, 110));
  LabelConnectionType->setPalette(typePalette);
  header->addWidget(LabelConnectionTitle);
  header->addWidget(LabelConnectionType);
  layout->addWidget(Panel3);

  m_paneState = new QLabel;
  m_paneState->setObjectName(QStringLiteral("PaneState"));
  m_paneState->setWordWrap(true);
  m_paneState->setTextInteractionFlags(Qt::TextSelectableByMouse);
  m_paneState->setContentsMargins(4, 2, 4, 2);
  // The pane state label starts hidden and takes no room until it is shown.
  m_paneState->hide();
  layout->addWidget(m_paneState);

  m_hint = new QLabel;
  m_hint->setObjectName(QStringLiteral("Hint"));
  m_hint->setWordWrap(true);
  m_hint->setAlignment(Qt::AlignCenter);
  m_hint->setMargin(24);
  QPalette hintPalette = m_hint->palette();
  hintPalette.setColor(QPalette::WindowText, QColor(90, 96, 110));
  m_hint->setPalette(hintPalette);
  // m_hint and PgcMain both have stretch 1. When both are visible they share the spare height
  // equally.
  layout->addWidget(m_hint, 1);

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
  // The registration fields are for display only, and the password is masked.
  for (QLineEdit* edit : {EditUrl, Edit2, Edit3}) edit->setReadOnly(true);
  fields->addRow(QStringLiteral("Server URL"), EditUrl);
  fields->addRow(QStringLiteral("Username"), Edit2);
  fields->addRow(QStringLiteral("Password"), Edit3);
  auto* buttons = new QHBoxLayout;
  // Both buttons follow the enabled state of their actions through ButtonFor. They need no
  // enabling code of their own.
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

  VleServerInfo = new TPropertyTable;
  VleServerInfo->SetKeyRowsFirst(false);  // each adapter lists its server information in order
  TbsServerInfo = MakePage(VleServerInfo);
  PgcMain->addTab(TbsServerInfo, QStringLiteral("Server Info"));
  VleClientInfo = new TPropertyTable;
  VleClientInfo->SetKeyRowsFirst(false);
  TbsClient = MakePage(VleClientInfo);
  PgcMain->addTab(TbsClient, QStringLiteral("Client"));

  // "Queue": "Info" and "Data"
  PgcQueue = new QTabWidget;
  // The queue and topic info tables keep the default key-row order, unlike the two tables above.
  VleQueueInfo = new TPropertyTable;
  TbsQueueInfo = MakePage(VleQueueInfo);
  m_queueMessages = new TMessageView;
  m_queueMessages->setObjectName(QStringLiteral("QueueMessages"));
  GridQueue = m_queueMessages->Grid();
  // Each message view gets its own spin box, but MakeBrowseCap keeps every box on the same value
  // through m_browseMax.
  MakeBrowseCap(*m_queueMessages);
  TbsQueueData = MakePage(m_queueMessages);
  PgcQueue->addTab(TbsQueueInfo, QStringLiteral("Info"));
  PgcQueue->addTab(TbsQueueData, QStringLiteral("Data"));
  TbsQueue = MakePage(PgcQueue);
  PgcMain->addTab(TbsQueue, QStringLiteral("Queue"));

  PgcTopic = new QTabWidget;
  VleTopicInfo = new TPropertyTable;
  TbsTopicInfo = MakePage(VleTopicInfo);
  m_topicMessages = new TMessageView;
  m_topicMessages->setObjectName(QStringLiteral("TopicMessages"));
  GridTopicData = m_topicMessages->Grid();
  MakeBrowseCap(*m_topicMessages);
  TbsTopicData = MakePage(m_topicMessages);
  PgcTopic->addTab(TbsTopicInfo, QStringLiteral("Info"));
  PgcTopic->addTab(TbsTopicData, QStringLiteral("Data"));
  TbsTopic = MakePage(PgcTopic);
  PgcMain->addTab(TbsTopic, QStringLiteral("Topic"));

  for (QTableView* grid : {GridQueue, GridTopicData}) grid->setAlternatingRowColors(true);
  return page;
}

// The static_cast does not check the layout's type. ToolRow's layout must really be a QHBoxLayout.
QSpinBox* TMainForm::MakeBrowseCap(TMessageView& view) {
  auto* layout = static_cast<QHBoxLayout*>(view.ToolRow()->layout());
  auto* label = new QLabel(QStringLiteral("Browse at most"));
  auto* cap = new QSpinBox;
  cap->setObjectName(QStringLiteral("BrowseCap"));
  // The range is 1 to 1,000,000, and the box starts at the current m_browseMax, so a second box
  // matches the first.
  cap->setRange(1, 1'000'000);
  cap->setGroupSeparatorShown(true);
  cap->setValue(m_browseMax);
  cap->setToolTip(QStringLiteral("How many messages a browse reads at most"));
  label->setBuddy(cap);
  layout->addWidget(label);
  layout->addWidget(cap);
  // Setting a box to the value it already has emits nothing, so the loop stops after one round.
  // Suppose the queue box is changed to 500. m_browseMax becomes 500, the queue box gets 500 again
  // silently, and the topic box emits 500. Its handler repeats the same steps, where every
  // setValue is equal and stays silent.
  connect(cap, &QSpinBox::valueChanged, this, [this](int value) {
    m_browseMax = value;
    for (QSpinBox* other : m_browseCaps) other->setValue(value);  // no signal when equal
  });
  // A box is added to the list after its connection, so every box's handler also updates itself.
  // That is harmless, since the value is equal.
  m_browseCaps.push_back(cap);
  return cap;
}

QWidget* TMainForm::CreateCommandsPage() {
  auto* page = new QWidget;
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(6, 6, 6, 6);
  // This tool bar belongs to the command page, not to the main window, so it moves with the tab.
  ActionToolBar2 = new QToolBar(page);
  ActionToolBar2->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  ActionToolBar2->setIconSize(QSize(24, 24));
  ActionToolBar2->addActions({ActionRun, ActionHelpCmd});
  layout->addWidget(ActionToolBar2);

  Splitter2 = new QSplitter(Qt::Vertical);
  // The command editor wraps its lines, while the log and result editors scroll sideways.
  MemoCmd = MakeMemo(page, false);
  MemoCmd->setPlaceholderText(QStringLiteral("Type a broker command; F9 runs it"));
  PgcCommands = new QTabWidget;
  PgcCommands->setTabPosition(QTabWidget::South);
  MemoLog = MakeMemo(page, true);
  MemoLog->setReadOnly(true);
  MemoResult = MakeMemo(page, true);
  MemoResult->setReadOnly(true);
  // Margin 0 lets the log and result editors fill their tabs edge to edge.
  TbsLog = MakePage(MemoLog, 0);
  TbsResult = MakePage(MemoResult, 0);
  PgcCommands->addTab(TbsLog, QStringLiteral("Log"));
  PgcCommands->addTab(TbsResult, QStringLiteral("Result"));
  Splitter2->addWidget(MemoCmd);
  Splitter2->addWidget(PgcCommands);
  // These sizes hold only until RestoreGeometry applies a saved state.
  Splitter2->setSizes({120, 300});
  layout->addWidget(Splitter2, 1);
  return page;
}

void TMainForm::ActionAboutExecute() {
  // The main text is rich text with the version taken from the VELQUON_VERSION macro. The
  // informative text adds the Qt version from qVersion() at run time.
  QMessageBox box(QMessageBox::Information, QStringLiteral("About Velquon"),
                  QStringLiteral("<b>Velquon %1</b><br>Administration and test tool for message "
                                 "brokers: Apache ActiveMQ, Amazon SQS and xmlBlaster.")
                      .arg(QStringLiteral(VELQUON_VERSION)),
                  QMessageBox::Ok, this);
  box.setInformativeText(QStringLiteral("Built with:<br>"
                                        "Qt %1 — GNU LGPL v3<br>"
                                        "pugixml — MIT licence<br>"
                                        "nlohmann/json — MIT licence<br>"
                                        "OpenSSL — Apache License 2.0<br>"
                                        "libcurl — curl licence (MIT/X style)<br>"
                                        "libuuid (util-linux) — BSD 3-clause")
                             .arg(QString::fromLatin1(qVersion())));
  box.setTextFormat(Qt::RichText);
  RunModal(box);
}

namespace {
// These keys live in the window settings store opened by the macro below.
const char* const kGeometryKey = "window/geometry";
const char* const kSplitterKey = "window/splitter";
const char* const kCommandSplitterKey = "window/commandSplitter";
// Kept apart from the registrations file, which holds only registrations.
#define VELQUON_WINDOW_SETTINGS(name) \
  QSettings name(QStringLiteral("tarnvale"), QStringLiteral("Velquon-window"))
}  // namespace

// restoreGeometry fails when nothing is saved, which is the case on first run. The window then
// gets a default size that fits the primary screen.
void TMainForm::RestoreGeometry() {
  const VELQUON_WINDOW_SETTINGS(settings);
  if (!restoreGeometry(settings.value(kGeometryKey).toByteArray())) {
    // The client area starts at 879 x 572, centred, but never larger than the screen leaves
    // room for (a high scale factor makes small screens out of large ones).
    QSize size(879, 572);
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
      const QRect room = screen->availableGeometry();
      // The default size is capped at 90% of the free screen area and never goes below the minimum
      // size. With 800 x 600 free, the cap is 720 x 540, so the size becomes 720 x 540. With 600 x
      // 450 free, the cap is 540 x 405, and the size is then raised to the 640 x 480 minimum.
      size = size.boundedTo(QSize(room.width() * 9 / 10, room.height() * 9 / 10))
                 .expandedTo(minimumSize());
      resize(size);
      // rect() starts at (0, 0), so its centre is half the window size. Subtracting it from the
      // centre of the free area gives the top-left position that centres the window.
      move(room.center() - rect().center());
    } else {
      resize(size);
    }
  }
  // Empty saved data fails to restore and leaves the splitters at the sizes the constructor set.
  m_mainSplitter->restoreState(settings.value(kSplitterKey).toByteArray());
  Splitter2->restoreState(settings.value(kCommandSplitterKey).toByteArray());
}

void TMainForm::SaveGeometry() const {
  VELQUON_WINDOW_SETTINGS(settings);
  settings.setValue(kGeometryKey, saveGeometry());
  settings.setValue(kSplitterKey, m_mainSplitter->saveState());
  settings.setValue(kCommandSplitterKey, Splitter2->saveState());
}

void TMainForm::closeEvent(QCloseEvent* event) {
  // The geometry is saved before the base class handles the event, while the window and both
  // splitters still have their current sizes.
  SaveGeometry();
  QMainWindow::closeEvent(event);
}

// Each tab widget is reset to its first page: the Object View, the Connection tab, the Info tabs
// and the Log.
void TMainForm::ShowFirstPages() {
  PgcBack->setCurrentWidget(TbsObject);
  PgcMain->setCurrentWidget(TbsConn);
  PgcQueue->setCurrentWidget(TbsQueueInfo);
  PgcTopic->setCurrentWidget(TbsTopicInfo);
  PgcCommands->setCurrentWidget(TbsLog);
}

}  // namespace velquon::app
