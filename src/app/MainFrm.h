// TMainForm: the main window.
#pragma once

#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include <QIcon>
#include <QMainWindow>
#include <pugixml.hpp>

#include "adapters/AdapterSupport.h"
#include "config/ConfigUnit.h"
#include "platform/MemTable.h"

class QAction;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QSplitter;
class QTabWidget;
class QTableView;
class QToolBar;
class QTreeWidget;
class QTreeWidgetItem;

namespace velquon::app {

class TMemTableModel;
class TValueListEditor;

// The main window: registered connections in a tree, property views of the selected
// object, queue/topic actions and the command console. Every broker call goes through the
// current registration's adapter and blocks the window until it returns.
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
  // Queue and topic operations.
  void ActionCreateQueueExecute();
  void ActionDeleteQueueExecute();
  void ActionBrowseQueueExecute();
  void ActionSendToQueueExecute();
  void ActionBrowseTopicExecute();
  void ActionSendToTopicExecute();
  // Command console.
  void ActionRunExecute();
  void ActionHelpCmdExecute();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  friend struct TMainFormProbe;  // the tests' one way in (tests/app/MainFormProbe.h)

  // Layout (MainFrmLayout.cpp).
  void CreateActions();
  void CreateMenus();
  void CreateTree();
  QWidget* CreateObjectView();
  QWidget* CreateCommandsPage();
  void ShowFirstPages();

  // Behaviour helpers (MainFrm.cpp).
  std::shared_ptr<adapters::IMQAdapter> Adapter() const;
  void SaveConfigFile();
  void DeleteChildren(QTreeWidgetItem* node);
  QTreeWidgetItem* AddNode(QTreeWidgetItem* parent, const QString& text, const QIcon& icon,
                           std::shared_ptr<adapters::IInterface> object);
  template <class TList>
  void AddGroupNodes(QTreeWidgetItem* node, const QString& caption, const TList& list,
                     const QIcon& groupIcon, const QIcon& itemIcon);
  void ShowTreePopup(const QPoint& pos);
  void BrowseInto(TMemTableModel& model, QTableView& grid, const std::function<void()>& browse);
  QString CommandText() const;
  // The object a tree node holds (nullptr for the root and group nodes).
  static std::shared_ptr<adapters::IInterface> NodeObject(QTreeWidgetItem* node);

  // ---- Components ----
  // Named by the window's component names (other code and the docs use them); where a name
  // does not say the role, the comment does.
  QTreeWidget* TrvMain;             // registrations and their clients, queues, topics
  QTabWidget* PgcBack;              // right side: "Object View" and "MQ Commands"
  QWidget* TbsObject;               // page "Object View"
  QWidget* TbsCommands;             // page "MQ Commands"
  QWidget* Panel3;                  // header band above the object pages
  QLabel* LabelConnectionTitle;     // header: URL (user)
  QLabel* LabelConnectionType;      // header: the adapter's display name
  QTabWidget* PgcMain;              // the object pages below
  QWidget* TbsConn;                 // page "Connection"
  QWidget* TbsServerInfo;           // page "Server Info"
  QWidget* TbsClient;               // page "Client"
  QWidget* TbsQueue;                // page "Queue"
  QWidget* TbsTopic;                // page "Topic"
  QLineEdit* EditUrl;               // "Server URL" field
  QLineEdit* Edit2;                 // "Username" field
  QLineEdit* Edit3;                 // "Password" field
  QPushButton* Button1;             // Connect button, bound to ActionConnect
  QPushButton* Button2;             // Disconnect button, bound to ActionDisconnect
  QPlainTextEdit* MemoConnLog;      // connection log
  TValueListEditor* VleServerInfo;  // server information, one property per row
  TValueListEditor* VleClientInfo;  // the selected client's information
  QTabWidget* PgcQueue;             // queue pages "Info" and "Data"
  QWidget* TbsQueueInfo;            // page "Info" of the queue
  QWidget* TbsQueueData;            // page "Data" of the queue
  TValueListEditor* VleQueueInfo;   // the selected queue's information
  QTableView* GridQueue;            // browsed queue messages, over CdsQueue
  QTabWidget* PgcTopic;             // topic pages "Info" and "Data"
  QWidget* TbsTopicInfo;            // page "Info" of the topic
  QWidget* TbsTopicData;            // page "Data" of the topic
  TValueListEditor* VleTopicInfo;   // the selected topic's information
  QTableView* GridTopicData;        // browsed topic messages, over CdsTopicData
  QLabel* StatusBar1;               // the status bar's one simple text
  QMenu* PabConnection;             // context menu of a connection node
  QMenu* PabQueue;                  // context menu of a queue node
  QMenu* PabTopic;                  // context menu of a topic node
  QToolBar* ActionToolBar1;         // main tool bar (connection actions)
  // Command console ("MQ Commands")
  QToolBar* ActionToolBar2;    // Run and Help
  QPlainTextEdit* MemoCmd;     // command editor
  QSplitter* Splitter2;        // command editor above, its log and result below
  QTabWidget* PgcCommands;     // pages "Log" and "Result"
  QWidget* TbsLog;             // page "Log"
  QWidget* TbsResult;          // page "Result"
  QPlainTextEdit* MemoLog;     // command log
  QPlainTextEdit* MemoResult;  // the last command's result

  platform::TMemTable CdsQueue;      // browse table of the queue's "Data" page
  platform::TMemTable CdsTopicData;  // browse table of the topic's "Data" page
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
  QMenu* m_treePopup = nullptr;  // the tree's context menu now, or none
  TMemTableModel* m_queueModel = nullptr;
  TMemTableModel* m_topicModel = nullptr;
  adapters::TAdapterMaker m_adapterMaker = adapters::MakeAdapter;  // tests put fakes here
};

}  // namespace velquon::app
