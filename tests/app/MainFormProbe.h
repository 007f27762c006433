// TMainFormProbe: the tests' view of TMainForm's widgets, actions and state.
#pragma once

#include <memory>
#include <string>

#include <QSpinBox>
#include <QStringList>
#include <QTabWidget>

#include "app/MainFrm.h"
#include "app/MessageView.h"
#include "app/PropertyTable.h"

namespace velquon::app {

// What the window keeps private, reachable from the window suites. The members refer to
// the form's own, so a probe always shows the form's current state; it must not outlive it.
// Not thread-safe: main thread only, like the form.
struct TMainFormProbe {
  // Binds every reference member below to the form at construction. The form must therefore exist
  // first and outlive the probe. A probe can be made for a form that was never shown, as the
  // enabling test does.
  explicit TMainFormProbe(TMainForm& form) : Form(form) {}

  TMainForm& Form;

  // Components.
  QTreeWidget* const& TrvMain = Form.TrvMain;
  // Each member is a reference to the form's own pointer member, not a copy of the pointer. It
  // follows the form if the form reseats that pointer, and the const keeps tests from reseating it
  // through the probe.
  QTabWidget* const& PgcBack = Form.PgcBack;
  QWidget* const& TbsObject = Form.TbsObject;
  QWidget* const& TbsCommands = Form.TbsCommands;
  QWidget* const& Panel3 = Form.Panel3;
  QLabel* const& LabelConnectionTitle = Form.LabelConnectionTitle;
  QLabel* const& LabelConnectionType = Form.LabelConnectionType;
  QTabWidget* const& PgcMain = Form.PgcMain;
  QWidget* const& TbsConn = Form.TbsConn;
  QWidget* const& TbsServerInfo = Form.TbsServerInfo;
  QWidget* const& TbsClient = Form.TbsClient;
  QWidget* const& TbsQueue = Form.TbsQueue;
  QWidget* const& TbsTopic = Form.TbsTopic;
  QLineEdit* const& EditUrl = Form.EditUrl;
  QLineEdit* const& Edit2 = Form.Edit2;
  QLineEdit* const& Edit3 = Form.Edit3;
  QPushButton* const& Button1 = Form.Button1;
  QPushButton* const& Button2 = Form.Button2;
  QPlainTextEdit* const& MemoConnLog = Form.MemoConnLog;
  TPropertyTable* const& VleServerInfo = Form.VleServerInfo;
  TPropertyTable* const& VleClientInfo = Form.VleClientInfo;
  QTabWidget* const& PgcQueue = Form.PgcQueue;
  QWidget* const& TbsQueueInfo = Form.TbsQueueInfo;
  QWidget* const& TbsQueueData = Form.TbsQueueData;
  TPropertyTable* const& VleQueueInfo = Form.VleQueueInfo;
  QTableView* const& GridQueue = Form.GridQueue;
  QTabWidget* const& PgcTopic = Form.PgcTopic;
  QWidget* const& TbsTopicInfo = Form.TbsTopicInfo;
  QWidget* const& TbsTopicData = Form.TbsTopicData;
  TPropertyTable* const& VleTopicInfo = Form.VleTopicInfo;
  QTableView* const& GridTopicData = Form.GridTopicData;
  QLabel* const& StatusBar1 = Form.StatusBar1;
  QMenu* const& PabConnection = Form.PabConnection;
  QMenu* const& PabQueue = Form.PabQueue;
  QMenu* const& PabTopic = Form.PabTopic;
  // Members the form keeps under m_-prefixed names are exposed here under plain names, as with the
  // actions below.
  QMenu* const& RootMenu = Form.m_rootMenu;
  QMenu* const& QueueGroupMenu = Form.m_queueGroupMenu;
  QMenu* const& GroupMenu = Form.m_groupMenu;
  QLabel* const& PaneState = Form.m_paneState;
  QLabel* const& Hint = Form.m_hint;
  QToolBar* const& ActionToolBar1 = Form.ActionToolBar1;
  QToolBar* const& ActionToolBar2 = Form.ActionToolBar2;
  QPlainTextEdit* const& MemoCmd = Form.MemoCmd;
  QSplitter* const& Splitter2 = Form.Splitter2;
  QTabWidget* const& PgcCommands = Form.PgcCommands;
  QWidget* const& TbsLog = Form.TbsLog;
  QWidget* const& TbsResult = Form.TbsResult;
  QPlainTextEdit* const& MemoLog = Form.MemoLog;
  QPlainTextEdit* const& MemoResult = Form.MemoResult;
  TMessageView* const& QueueMessages = Form.m_queueMessages;
  TMessageView* const& TopicMessages = Form.m_topicMessages;
  // The browse cap, as its spin boxes show it.
  int BrowseMax() const { return Form.m_browseMax; }
  // Goes through the first cap spin box's setValue, so the form reacts as it would to a user edit;
  // the browse-cap test then reads the new value back from m_browseMax. m_browseCaps must not be
  // empty, since front() on an empty container is undefined.
  void SetBrowseMax(int max) { Form.m_browseCaps.front()->setValue(max); }
  // A reference to the form's services object, valid only as long as the form.
  const adapters::TAdapterServices& Services = Form.m_services;

  // Actions.
  QAction* const& ActionQuit = Form.ActionQuit;
  QAction* const& ActionConnect = Form.ActionConnect;
  QAction* const& ActionReconnect = Form.ActionReconnect;
  QAction* const& ActionDisconnect = Form.ActionDisconnect;
  QAction* const& ActionRegister = Form.ActionRegister;
  QAction* const& ActionUnregister = Form.ActionUnregister;
  QAction* const& ActionEditRegistration = Form.ActionEditRegistration;
  QAction* const& ActionCreateQueue = Form.ActionCreateQueue;
  QAction* const& ActionDeleteQueue = Form.ActionDeleteQueue;
  QAction* const& ActionBrowseQueue = Form.ActionBrowseQueue;
  QAction* const& ActionSendToQueue = Form.ActionSendToQueue;
  QAction* const& ActionBrowseTopic = Form.ActionBrowseTopic;
  QAction* const& ActionSendToTopic = Form.ActionSendToTopic;
  QAction* const& ActionRun = Form.ActionRun;
  QAction* const& ActionHelpCmd = Form.ActionHelpCmd;
  QAction* const& ActionRefresh = Form.m_actionRefresh;
  QAction* const& ActionAbout = Form.m_actionAbout;
  QAction* const& ActionWatchTopic = Form.m_actionWatchTopic;
  QAction* const& ActionPurgeQueue = Form.m_actionPurgeQueue;
  QAction* const& ActionImportMessages = Form.m_actionImportMessages;
  QAction* const& ActionExportMessages = Form.m_actionExportMessages;
  QAction* const& ActionDeleteMessage = Form.m_actionDeleteMessage;

  // State.
  std::shared_ptr<config::TConfig> Config() const { return Form.m_config; }
  std::shared_ptr<adapters::IConnection> CurrentConnection() const { return Form.m_current; }
  QTreeWidgetItem* ConnectionNode() const { return Form.m_connectionNode; }
  QTreeWidgetItem* RootNode() const { return Form.m_rootNode; }
  QMenu* TreePopupMenu() const { return Form.m_treePopup; }
  // The form's selection flags; the root-click test expects QueueMark to turn false when the root
  // is selected.
  bool ClientMark() const { return Form.m_clientMark; }
  bool QueueMark() const { return Form.m_queueMark; }
  bool TopicMark() const { return Form.m_topicMark; }
  // Dereferences m_config, so it needs a form whose configuration is loaded.
  std::string Name(const adapters::IConnection& connection) const {
    return Form.m_config->GetName(connection);
  }
  // The tabs of PgcMain that are shown, in order.
  QStringList VisiblePages() const;
  // The object a tree node holds (nullptr for the root and group nodes).
  static std::shared_ptr<adapters::IInterface> NodeObject(QTreeWidgetItem* node) {
    // Forwards to the form's static helper, so it needs no probe instance.
    return TMainForm::NodeObject(node);
  }

  // The import handler without its file dialog.
  void ImportFile(const QString& path) { Form.ImportFile(path); }
  // Calls the form's handler directly with the path, skipping the file dialog, like ImportFile.
  void ExportFile(const QString& path) { Form.ExportFile(path); }

  // Fake adapters are built through this; the default makes the real ones.
  void SetAdapterMaker(adapters::TAdapterMaker maker) { Form.m_adapterMaker = std::move(maker); }
};

// The form-relative check makes the answer independent of whether the window is on screen:
// isVisibleTo asks whether PgcMain would show once the form is shown.
inline QStringList TMainFormProbe::VisiblePages() const {
  QStringList pages;
  // When PgcMain itself is hidden, no page counts as shown, even if its tabs are flagged visible.
  // The root and first-run tests expect an empty list here.
  if (!Form.PgcMain->isVisibleTo(&Form)) return pages;
  // Tab order is kept, so the first entry is the page the enabling test expects in front.
  for (int i = 0; i < Form.PgcMain->count(); ++i)
    if (Form.PgcMain->isTabVisible(i)) pages << Form.PgcMain->tabText(i);
  return pages;
}

}  // namespace velquon::app
