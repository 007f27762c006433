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
// Not thread-safe: main thread only; its handlers run on the main thread.
class TMainForm : public QMainWindow {
 public:
  explicit TMainForm(QWidget* parent = nullptr);
  ~TMainForm() override;

  // ---- Components (named after their roles) ----
  QTreeWidget* TrvMain;
  QTabWidget* PgcBack;
  QWidget* TbsObject;
  QWidget* TbsCommands;
  QWidget* Panel3;
  QLabel* LabelConnectionTitle;
  QLabel* LabelConnectionType;
  QTabWidget* PgcMain;
  QWidget* TbsConn;
  QWidget* TbsServerInfo;
  QWidget* TbsClient;
  QWidget* TbsQueue;
  QWidget* TbsTopic;
  QLineEdit* EditUrl;
  QLineEdit* Edit2;      // Username
  QLineEdit* Edit3;      // Password
  QPushButton* Button1;  // Connect
  QPushButton* Button2;  // Disconnect
  QPlainTextEdit* MemoConnLog;
  TValueListEditor* VleServerInfo;
  TValueListEditor* VleClientInfo;
  QTabWidget* PgcQueue;
  QWidget* TbsQueueInfo;
  QWidget* TbsQueueData;
  TValueListEditor* VleQueueInfo;
  QTableView* GridQueue;
  QTabWidget* PgcTopic;
  QWidget* TbsTopicInfo;
  QWidget* TbsTopicData;
  TValueListEditor* VleTopicInfo;
  QTableView* GridTopicData;
  QLabel* StatusBar1;  // the status bar's one simple text
  QMenu* PabConnection;
  QMenu* PabQueue;
  QMenu* PabTopic;
  QToolBar* ActionToolBar1;
  // Command console ("MQ Commands")
  QToolBar* ActionToolBar2;
  QPlainTextEdit* MemoCmd;
  QSplitter* Splitter2;
  QTabWidget* PgcCommands;
  QWidget* TbsLog;
  QWidget* TbsResult;
  QPlainTextEdit* MemoLog;
  QPlainTextEdit* MemoResult;

  platform::TMemTable CdsQueue;
  platform::TMemTable CdsTopicData;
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

  // ---- State (read by tests) ----
  std::shared_ptr<config::TConfig> Config() const { return m_config; }
  std::shared_ptr<adapters::IConnection> CurrentConnection() const { return m_current; }
  QTreeWidgetItem* ConnectionNode() const { return m_connectionNode; }
  QTreeWidgetItem* RootNode() const { return m_rootNode; }
  QMenu* TreePopupMenu() const { return m_treePopup; }
  bool ClientMark() const { return m_clientMark; }
  bool QueueMark() const { return m_queueMark; }
  bool TopicMark() const { return m_topicMark; }
  // The object a tree node holds (nullptr for the root and group nodes).
  static std::shared_ptr<adapters::IInterface> NodeObject(QTreeWidgetItem* node);

  // Tests build fake adapters through this; the default makes the real ones.
  void SetAdapterMaker(adapters::TAdapterMaker maker) { m_adapterMaker = std::move(maker); }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void CreateActions();
  void CreateMenus();
  void CreateTree();
  QWidget* CreateObjectView();
  QWidget* CreateCommandsPage();
  void ShowFirstPages();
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

  std::shared_ptr<config::TConfig> m_config;
  std::string m_configFileName;
  bool m_configUnreadable = false;  // keep the file as ".bad" before the next save
  bool m_shown = false;
  std::shared_ptr<adapters::IConnection> m_current;
  QTreeWidgetItem* m_rootNode = nullptr;
  QTreeWidgetItem* m_connectionNode = nullptr;
  bool m_clientMark = false;
  bool m_queueMark = false;
  bool m_topicMark = false;
  std::shared_ptr<adapters::IClient> m_client;
  std::shared_ptr<adapters::IQueue> m_queue;
  std::shared_ptr<adapters::ITopic> m_topic;
  QMenu* m_treePopup = nullptr;
  TMemTableModel* m_queueModel = nullptr;
  TMemTableModel* m_topicModel = nullptr;
  adapters::TAdapterMaker m_adapterMaker = adapters::MakeAdapter;
};

}  // namespace velquon::app
