// TMainForm: the main window.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <QIcon>
#include <QMainWindow>
#include <pugixml.hpp>

#include "adapters/AdapterSupport.h"
#include "app/BusyState.h"
#include "config/ConfigUnit.h"

class QAction;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QSplitter;
class QTabWidget;
class QTableView;
class QToolBar;
class QTreeWidget;
class QTreeWidgetItem;

namespace velquon::app {

class TMessageView;
struct TWatchPage;
class TPropertyTable;

// The main window: registered connections in a tree, property views of the selected
// object, queue/topic actions and the command console. Every broker call goes through the
// current registration's adapter inside a busy period (TBusyState): the window keeps painting
// while the call waits, but takes no user input and starts no other action until it returns.
// Its public surface is the window's operations and event handlers; tests reach the widgets,
// actions and state through TMainFormProbe (tests/app).
// Not thread-safe: main thread only; its handlers run on the main thread.
class TMainForm : public QMainWindow {
 public:
  explicit TMainForm(QWidget* parent = nullptr);
  ~TMainForm() override;

  // ---- Operations ----
  void FormShow();
  QTreeWidgetItem* AddConnectionNode(const std::shared_ptr<adapters::IConnection>& connection);
  void CreateAdapter(adapters::IConnection& connection);
  void ShowConnection();
  void TrackSelection(QTreeWidgetItem* node);
  void ConnectNode(QTreeWidgetItem* node);
  // The connection dialog's Test: connects a throw-away registration with `fields`, reads the
  // version, disconnects; one busy period (Esc cancels). Says how it went.
  QString TestConnection(const adapters::IConnection& fields);
  void AddClientNodes(QTreeWidgetItem* node);
  void AddQueueNodes(QTreeWidgetItem* node);
  void AddTopicNodes(QTreeWidgetItem* node);
  void RunCommand(const std::string& command);
  void ShowError(const QString& text);
  // "%s" in `format` replaced by the arguments; true only for OK.
  bool ConfirmWarning(const std::string& format, std::initializer_list<std::string_view> args);

  // ---- Event handlers ----
  void TrvMainClick();
  void TrvMainDblClick();
  void ApplicationEvents1Idle();
  void ActionQuitExecute();
  void ActionConnectExecute();
  void ActionReconnectExecute();
  void ActionDisconnectExecute();
  void ActionRegisterExecute();
  void ActionUnregisterExecute();
  void ActionEditRegistrationExecute();
  // Reads the selected registration's lists again, keeping expansion and selection (F5).
  void ActionRefreshExecute();
  void ActionAboutExecute();
  // Queue and topic operations.
  void ActionCreateQueueExecute();
  void ActionDeleteQueueExecute();
  void ActionBrowseQueueExecute();
  void ActionSendToQueueExecute();
  void ActionBrowseTopicExecute();
  void ActionSendToTopicExecute();
  // Opens a page beside "Object View" that shows the topic's messages as they arrive.
  void ActionWatchTopicExecute();
  // Message actions (MainFrmMessages.cpp).
  void ActionPurgeQueueExecute();
  // Asks for a message file, then ImportFile.
  void ActionImportMessagesExecute();
  // Sends the messages of a JSON Lines file to the selected queue or topic; broken lines are
  // listed first and sent around only when the user chooses to skip them.
  void ImportFile(const QString& path);
  // Asks for a file name, then ExportFile.
  void ActionExportMessagesExecute();
  // Writes the selected messages of the shown queue's or topic's grid (all when none is
  // selected) to a JSON Lines message file.
  void ExportFile(const QString& path);
  // Deletes the grid's current message at the broker (SQS), after asking.
  void ActionDeleteMessageExecute();
  // Command console.
  void ActionRunExecute();
  void ActionHelpCmdExecute();

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  friend struct TMainFormProbe;  // the tests' one way in (tests/app/MainFormProbe.h)

  // Layout (MainFrmLayout.cpp).
  void CreateActions();
  void CreateMenus();
  void CreateTree();
  QWidget* CreateObjectView();
  QWidget* CreateCommandsPage();
  void ShowFirstPages();
  // Size, place and splitters: the last ones the user left (QSettings, apart from the
  // registrations file), or a default that fits the screen.
  void RestoreGeometry();
  void SaveGeometry() const;

  // Behaviour helpers (MainFrm.cpp).
  std::shared_ptr<adapters::IMQAdapter> Adapter() const;
  // One busy period while the returned scope lives; `what` names the wait in the status bar.
  TBusyState::TScope Busy(const QString& what);
  // Saves `config` (the list as it is to become); only a successful save may change the list
  // in memory, so memory and file stay in step.
  void SaveConfigFile(const config::TConfig& config);
  void SaveConfigFile();
  // A registration whose stored password could not be read asks for it; false when the user
  // cancels.
  bool AskForUnreadablePassword();
  void DeleteChildren(QTreeWidgetItem* node);
  QTreeWidgetItem* AddNode(QTreeWidgetItem* parent, const QString& text, const QIcon& icon,
                           std::shared_ptr<adapters::IInterface> object);
  void AddClientNodes(QTreeWidgetItem* node, adapters::IMQAdapter& adapter);
  void AddQueueNodes(QTreeWidgetItem* node, adapters::IMQAdapter& adapter);
  void AddTopicNodes(QTreeWidgetItem* node, adapters::IMQAdapter& adapter);
  template <class TList>
  void AddGroupNodes(QTreeWidgetItem* node, const QString& caption, const TList& list,
                     const QIcon& groupIcon, const QIcon& itemIcon);
  void ShowTreePopup(const QPoint& pos);
  // The context menu of a node's kind; none for empty space and nodes without actions.
  QMenu* PopupFor(QTreeWidgetItem* node) const;
  // Empties everything the right side shows of an object: header, pages, status, grids.
  void ClearObjectView();
  // Shows only the pages in `pages` (of PgcMain) and brings the first to the front; none
  // shows the hint instead.
  void ShowPages(std::initializer_list<QWidget*> pages, const QString& hint = QString());
  // Runs a broker read for the selected object, showing "loading…" meanwhile and
  // "failed: <reason>" if it raises. The result is shown only if the selection has not
  // changed in between; returns whether it was.
  bool LoadForSelection(const QString& what, const std::function<void()>& read,
                        const std::function<void()>& show);
  void SetPaneState(const QString& text);
  // Writes a line with the time into a registration's own log.
  void Log(const adapters::IConnection& connection, const QString& line);
  // "Name — kind, user@host:port" (without "Name — " when the registration has none).
  QString ConnectionLabel(const adapters::IConnection& connection) const;
  // The registration a node belongs to (the node's own or an ancestor's), or none.
  static std::shared_ptr<adapters::IConnection> ConnectionOf(QTreeWidgetItem* node);
  void UpdateConnectionNode(QTreeWidgetItem* node);
  // Browses `name` (a queue, or an xmlBlaster topic) with the window's cap into `view`,
  // reporting progress and the outcome; Esc cancels.
  void BrowseInto(TMessageView& view, const QString& what, const std::string& name);
  // The cap spin box beside a message view's filter; both views' boxes share the value.
  QSpinBox* MakeBrowseCap(TMessageView& view);
  // Takes what a watch received into its page and tells how the watch is.
  void UpdateWatch(TWatchPage& page);
  // Ends a watch (waiting for its thread) and closes its page.
  void CloseWatch(QWidget* page);
  // Ends every watch, before the window goes.
  void StopWatches();
  // Runs `action` and reports what it returns ("" for cancelled) or its error in the status bar
  // and the current connection's log; the error is rethrown.
  void ReportOutcome(const QString& what, const std::function<QString()>& action);
  static QString SentText(std::size_t count, const QString& destination);
  // Message operations (MainFrmMessages.cpp).
  void CreateMessageActions();
  // The export and delete-message buttons on the queue's and topic's "Data" pages.
  void AddMessageTools();
  // The message view of the selected queue or topic, or none.
  TMessageView* SelectedMessages() const;
  void OfferMessageActions(bool connected);
  void SendTo(const std::shared_ptr<adapters::IDestination>& destination, bool topic);
  struct TSendOutcome {
    std::size_t Sent = 0;      // messages the adapter counted as sent
    bool Stopped = false;      // Esc stopped the send between two messages
    bool Interrupted = false;  // Esc ended a wait within one, which may have arrived too
  };
  // Sends `messages` (each options.Count times) to the destination inside one busy period,
  // the status bar counting; Esc stops after the message under way (or cancels the wait for
  // it). Other failures propagate.
  TSendOutcome SendWithProgress(const std::string& destination,
                                const adapters::TBrokerMessageList& messages,
                                const adapters::TSendOptions& options, const QString& what);
  // "3 messages sent to q", with how a stop ended it.
  static QString SendOutcomeText(const TSendOutcome& outcome, std::size_t total,
                                 const QString& destination);
  // Whether the current registration's broker has a command agent (ActiveMQ only).
  bool HasCommandAgent() const;
  // After a queue was created or deleted: the tree read again while connected, the action's
  // own outcome kept in the status bar (a failing read reports an error of its own).
  void RefreshTreeKeepingStatus();
  QString CommandText() const;
  // The object a tree node holds (nullptr for the root and group nodes).
  static std::shared_ptr<adapters::IInterface> NodeObject(QTreeWidgetItem* node);

  // ---- Components ----
  // Named by the window's component names (other code and the docs use them); where a name
  // does not say the role, the comment does.
  QTreeWidget* TrvMain;           // registrations and their clients, queues, topics
  QTabWidget* PgcBack;            // right side: "Object View" and "MQ Commands"
  QWidget* TbsObject;             // page "Object View"
  QWidget* TbsCommands;           // page "MQ Commands"
  QWidget* Panel3;                // header band above the object pages
  QLabel* LabelConnectionTitle;   // header: URL (user)
  QLabel* LabelConnectionType;    // header: the adapter's display name
  QTabWidget* PgcMain;            // the object pages below
  QWidget* TbsConn;               // page "Connection"
  QWidget* TbsServerInfo;         // page "Server Info"
  QWidget* TbsClient;             // page "Client"
  QWidget* TbsQueue;              // page "Queue"
  QWidget* TbsTopic;              // page "Topic"
  QLineEdit* EditUrl;             // "Server URL" field
  QLineEdit* Edit2;               // "Username" field
  QLineEdit* Edit3;               // "Password" field
  QPushButton* Button1;           // Connect button, bound to ActionConnect
  QPushButton* Button2;           // Disconnect button, bound to ActionDisconnect
  QPlainTextEdit* MemoConnLog;    // connection log
  TPropertyTable* VleServerInfo;  // server information, one property per row
  TPropertyTable* VleClientInfo;  // the selected client's information
  QTabWidget* PgcQueue;           // queue pages "Info" and "Data"
  QWidget* TbsQueueInfo;          // page "Info" of the queue
  QWidget* TbsQueueData;          // page "Data" of the queue
  TPropertyTable* VleQueueInfo;   // the selected queue's information
  QTableView* GridQueue;          // browsed queue messages: the grid of m_queueMessages
  QTabWidget* PgcTopic;           // topic pages "Info" and "Data"
  QWidget* TbsTopicInfo;          // page "Info" of the topic
  QWidget* TbsTopicData;          // page "Data" of the topic
  TPropertyTable* VleTopicInfo;   // the selected topic's information
  QTableView* GridTopicData;      // browsed topic messages: the grid of m_topicMessages
  QLabel* StatusBar1;             // the status bar's one simple text
  QMenu* PabConnection;           // context menu of a connection node
  QMenu* PabQueue;                // context menu of a queue node
  QMenu* PabTopic;                // context menu of a topic node
  QToolBar* ActionToolBar1;       // main tool bar (connection actions)
  // Command console ("MQ Commands")
  QToolBar* ActionToolBar2;    // Run and Help
  QPlainTextEdit* MemoCmd;     // command editor
  QSplitter* Splitter2;        // command editor above, its log and result below
  QTabWidget* PgcCommands;     // pages "Log" and "Result"
  QWidget* TbsLog;             // page "Log"
  QWidget* TbsResult;          // page "Result"
  QPlainTextEdit* MemoLog;     // command log
  QPlainTextEdit* MemoResult;  // the last command's result

  // The SQS SOAP clients (queue service, message queue) shared by every SQS adapter.
  adapters::TAdapterServices m_services;
  // The configuration file's document.
  pugi::xml_document XMLDocConfig;

  // ---- Actions (one each, shared by menu bar, tool bars and context menus) ----
  QAction* ActionQuit;
  QAction* ActionConnect;
  QAction* ActionReconnect;
  QAction* ActionDisconnect;
  QAction* ActionRegister;
  QAction* ActionUnregister;
  QAction* ActionEditRegistration;
  QAction* ActionCreateQueue;
  QAction* ActionDeleteQueue;
  QAction* ActionBrowseQueue;
  QAction* ActionSendToQueue;
  QAction* ActionBrowseTopic;
  QAction* ActionSendToTopic;
  QAction* ActionRun;
  QAction* ActionHelpCmd;
  QAction* m_actionRefresh;         // F5
  QAction* m_actionAbout;           // Help ▸ About
  QAction* m_actionWatchTopic;      // Topic ▸ Watch
  QAction* m_actionPurgeQueue;      // Queue ▸ Purge
  QAction* m_actionImportMessages;  // Queue/Topic ▸ Import…
  QAction* m_actionExportMessages;  // Queue/Topic ▸ Export…
  QAction* m_actionDeleteMessage;   // Queue ▸ Delete Message

  // ---- State ----
  std::shared_ptr<config::TConfig> m_config;  // the registration list
  std::string m_configFileName;
  bool m_configUnreadable = false;  // keep the file as ".bad" before the next save
  bool m_shown = false;
  std::shared_ptr<adapters::IConnection> m_current;  // current registration, may be none
  QTreeWidgetItem* m_rootNode = nullptr;
  QTreeWidgetItem* m_connectionNode = nullptr;  // node of the current registration, or none
  bool m_clientMark = false;
  bool m_queueMark = false;
  bool m_topicMark = false;
  std::shared_ptr<adapters::IClient> m_client;
  std::shared_ptr<adapters::IQueue> m_queue;
  std::shared_ptr<adapters::ITopic> m_topic;
  QMenu* m_treePopup = nullptr;         // the tree's context menu now, or none
  QSplitter* m_mainSplitter = nullptr;  // tree | right side
  QMenu* m_rootMenu = nullptr;          // context menu of the root
  QMenu* m_queueGroupMenu = nullptr;    // context menu of "Queues"
  QMenu* m_groupMenu = nullptr;         // context menu of "Clients" and "Topics"
  QLabel* m_paneState = nullptr;        // "loading…" / "failed: …" of the selected object
  QLabel* m_hint = nullptr;             // what to do when nothing with pages is selected
  // Counts selection changes, so that a broker answer that arrives after the user moved on
  // (the event loop runs while some adapters wait) is recognised and dropped.
  std::uint64_t m_selectionSerial = 0;
  QTreeWidgetItem* m_selectedByChange = nullptr;  // compared only, never dereferenced
  // Each registration's own connection log, shown while one of its nodes is selected.
  std::map<const adapters::IConnection*, QStringList> m_connLogs;
  TMessageView* m_queueMessages = nullptr;  // the queue's "Data" page
  TMessageView* m_topicMessages = nullptr;  // the topic's "Data" page
  std::vector<QSpinBox*> m_browseCaps;      // one per message view, kept equal
  int m_browseMax = 1000;                   // the browse cap, for the session
  adapters::TAdapterMaker m_adapterMaker = adapters::MakeAdapter;  // tests put fakes here
  std::unique_ptr<TBusyState> m_busy;  // the window's state during broker waits
  // Live topic watches, by their page in PgcBack (TWatchPage in MainFrm.cpp).
  std::map<QWidget*, std::shared_ptr<TWatchPage>> m_watches;
};

// Enables `action` when the broker kind can do it and the selection allows it; a disabled
// action the kind cannot do says why in its tooltip rather than doing nothing silently.
void Offer(QAction* action, bool can, bool ready, const char* why);

}  // namespace velquon::app
