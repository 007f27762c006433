// The main window's message actions: send, create, delete and purge queues, import and export
// message files; what each broker kind offers of them.
#include <fstream>

#include <QAction>
#include <QBoxLayout>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTreeWidget>

#include "adapters/LumbraAMQAdapter.h"
#include "adapters/MessageFile.h"
#include "app/AppSupport.h"
#include "app/MainFrm.h"
#include "app/MainFrmIcons.h"
#include "app/MessageView.h"
#include "app/SendMsgFrm.h"
#include "platform/MainThread.h"

namespace velquon::app {

namespace {

// What a broker kind offers of the message actions, and why not where it does not.
struct TMessageSupport {
  // Every flag starts false and every reason starts empty, so a kind that sets nothing offers no
  // message action and gives no reason.
  bool SendQueue = false;  // send and import to a queue
  bool SendTopic = false;  // send and import to a topic
  bool CreateQueue = false;
  bool DeleteQueue = false;
  bool PurgeQueue = false;
  const char* NoQueue = "";  // why the queue actions the kind lacks are disabled
  const char* NoTopic = "";
  const char* NoDelete = "";
  const char* NoPurge = "";
  bool DeleteMessage = false;  // one browsed message, from the grid
  const char* NoDeleteMessage = "";
};

// Used by the AMQ kind as the reason for both delete and purge, which depend on the command agent.
const char* const kNoAgent =
    "needs the broker's command agent, which this connection does not have (see Server Info)";

// The one place that says which kind offers which message action.
TMessageSupport MessageSupport(const std::string& type, bool commandAgent) {
  // Only the AMQ kind uses this text; the SQS kinds set DeleteMessage, and the XB kind gives its
  // own reason.
  const char* const noMessageDelete = "only Amazon SQS deletes single messages here";
  // AMQ offers sending to queues and topics and creating queues. Deleting and purging a queue
  // follow commandAgent, so a connection without the agent has them switched off with kNoAgent as
  // the reason.
  if (type == adapters::kConnTypeAMQ)
    return {.SendQueue = true,
            .SendTopic = true,
            .CreateQueue = true,
            .DeleteQueue = commandAgent,
            .PurgeQueue = commandAgent,
            .NoDelete = kNoAgent,
            .NoPurge = kNoAgent,
            .NoDeleteMessage = noMessageDelete};
  // Both SQS kinds are queue-only, so NoQueue stays empty and NoTopic explains the missing topic
  // side. Of the two, only the JSON kind purges.
  if (type == adapters::kConnTypeSQSJSON || type == adapters::kConnTypeSQS) {
    const bool json = type == adapters::kConnTypeSQSJSON;
    return {.SendQueue = true,
            .CreateQueue = true,
            .DeleteQueue = true,
            .PurgeQueue = json,
            .NoTopic = "Amazon SQS has no topics",
            .NoPurge = json ? ""
                            : "The 2008 SQS interface has no purge; register the queue as "
                              "\"Amazon SQS\" to purge it",
            .DeleteMessage = true};
  }
  // The XB kind offers only sending to topics. The same reason covers every queue action and
  // single-message delete.
  if (type == adapters::kConnTypeXB) {
    const char* why = "xmlBlaster has no queues to manage or browse here";
    return {
        .SendTopic = true, .NoQueue = why, .NoDelete = why, .NoPurge = why, .NoDeleteMessage = why};
  }
  // A type matching none of the kinds above gets the defaults: nothing offered and no reason
  // given.
  return {};
}

// Plain digits with no locale grouping: 1234 gives "1234". CountText in MessageView.cpp gives
// "1,234" instead.
QString Count(std::size_t n) {
  return QString::number(static_cast<qulonglong>(n));
}

// A queue name the kind accepts, else why not.
QString QueueNameProblem(const std::string& type, const QString& name) {
  // Checked first, for every kind, so the patterns below never see an empty name.
  if (name.isEmpty()) return QStringLiteral("Please enter a name for the new queue.");
  if (type == adapters::kConnTypeAMQ) {
    // ',' lists destinations, '*' '>' are wildcards, ':' and '/' mean something in STOMP.
    static const QRegularExpression amq(QStringLiteral("^[A-Za-z0-9._-]{1,200}$"));
    // The static pattern is compiled once, and its anchors make the whole name match: "orders.in"
    // passes and "orders/in" fails.
    if (amq.match(name).hasMatch()) return {};
    return QStringLiteral(
               "\"%1\" is not a valid queue name: use 1 to 200 letters, digits, dots "
               "(.), hyphens (-) and underscores (_).")
        .arg(name);
  }
  // A queue name is 1 to 80 letters, digits, hyphens and underscores ("Amazon SQS": a FIFO
  // queue's name ends in ".fifo").
  static const QRegularExpression sqs(QStringLiteral("^[A-Za-z0-9_-]{1,80}$"));
  // Up to 75 characters plus ".fifo" gives 80 in all, the same cap as a plain name.
  static const QRegularExpression fifo(QStringLiteral("^[A-Za-z0-9_-]{1,75}\\.fifo$"));
  // Every kind other than AMQ, including an empty type when there is no connection, gets the SQS
  // rule. Only the JSON SQS kind also accepts the ".fifo" form, so "jobs.fifo" is refused for the
  // other SQS kind because '.' is not in the plain pattern.
  if (sqs.match(name).hasMatch() ||
      (type == adapters::kConnTypeSQSJSON && fifo.match(name).hasMatch()))
    return {};
  return QStringLiteral(
             "\"%1\" is not a valid queue name: use 1 to 80 letters, digits, hyphens "
             "(-) and underscores (_).")
      .arg(name);
}

}  // namespace

// False when there is no current connection, when the adapter is not a TLumbraAMQAdapter (the cast
// then gives null), or when its active management mode is something else.
bool TMainForm::HasCommandAgent() const {
  const auto adapter = m_current ? m_current->GetAdapter() : nullptr;
  const auto amq = std::dynamic_pointer_cast<adapters::TLumbraAMQAdapter>(adapter);
  return amq && amq->ActiveMode() == adapters::TAmqManagementMode::CommandAgent;
}

void TMainForm::CreateMessageActions() {
  m_actionPurgeQueue =
      MakeAction(this, "ActionPurgeQueue", "Queue", "&Purge",
                 "Remove every message of the selected Queue", QStyle::SP_TrashIcon);
  m_actionImportMessages =
      MakeAction(this, "ActionImportMessages", "Queue", "&Import…",
                 "Send the messages of a message file to the selected Queue or Topic",
                 QStyle::SP_DialogOpenButton);
  m_actionExportMessages =
      MakeAction(this, "ActionExportMessages", "Queue", "&Export…",
                 "Save the browsed messages (the selected ones, if any) to a message file",
                 QStyle::SP_DialogSaveButton);
  m_actionDeleteMessage = MakeAction(this, "ActionDeleteMessage", "Queue", "Delete &Message",
                                     "Delete the message under the cursor from the queue",
                                     QStyle::SP_DialogDiscardButton);
  // A table of each action and its member handler, so the loop below wires all four in the same
  // way.
  const std::pair<QAction*, void (TMainForm::*)()> handlers[] = {
      {m_actionPurgeQueue, &TMainForm::ActionPurgeQueueExecute},
      {m_actionImportMessages, &TMainForm::ActionImportMessagesExecute},
      {m_actionExportMessages, &TMainForm::ActionExportMessagesExecute},
      {m_actionDeleteMessage, &TMainForm::ActionDeleteMessageExecute},
  };
  for (const auto& [action, handler] : handlers) {
    // Each action starts disabled; OfferMessageActions decides later when it is offered.
    action->setEnabled(false);
    // The handler is copied into the lambda because `handlers` is a local array that is gone once
    // this function returns. Each trigger runs the handler through Guarded.
    connect(action, &QAction::triggered, this,
            [this, handler = handler] { Guarded([this, handler] { (this->*handler)(); }); });
    // Adding the action to the window makes it one of the window's actions, so its shortcut works
    // while the window is active, not only through a button.
    addAction(action);
  }
}

// Called with the connection state to recompute every message action from the current
// registration's kind, the marked tree node and the grid.
void TMainForm::OfferMessageActions(bool connected) {
  // A registration is known only with both a connection node and a current connection. Without
  // one, every action is passed as offered with an empty reason.
  const bool known = m_connectionNode != nullptr && m_current;
  // Whether ActiveMQ has its agent is known once connected; before, nothing is offered anyway.
  const TMessageSupport kind =
      known ? MessageSupport(m_current->GetConnectionType(), !connected || HasCommandAgent())
            : TMessageSupport{};
  // Without a registration there is nothing to explain; with one, the kind decides.
  Offer(ActionCreateQueue, !known || kind.CreateQueue, connected, kind.NoQueue);
  // The reason depends on whether the kind has queues at all. AMQ without its agent (SendQueue
  // true) gives kNoAgent; XB (SendQueue false) gives its no-queues reason instead.
  Offer(ActionDeleteQueue, !known || kind.DeleteQueue, connected && m_queueMark,
        kind.SendQueue ? kind.NoDelete : kind.NoQueue);
  Offer(m_actionPurgeQueue, !known || kind.PurgeQueue, connected && m_queueMark,
        kind.SendQueue ? kind.NoPurge : kind.NoQueue);
  Offer(ActionSendToQueue, !known || kind.SendQueue, connected && m_queueMark, kind.NoQueue);
  Offer(ActionSendToTopic, !known || kind.SendTopic, connected && m_topicMark, kind.NoTopic);
  // Import needs the marked node's side to be one the kind can send to.
  const bool importable = (m_queueMark && kind.SendQueue) || (m_topicMark && kind.SendTopic);
  // With nothing marked, import counts as offered so that no reason is shown. Trace: an SQS kind
  // with a topic marked gives importable false with a mark set, so import is not offered and the
  // reason is NoTopic.
  Offer(m_actionImportMessages, !known || importable || !(m_queueMark || m_topicMark),
        connected && (m_queueMark || m_topicMark), m_queueMark ? kind.NoQueue : kind.NoTopic);
  // The pane of the marked node, the queue pane first. It is null when neither is marked.
  const TMessageView* view = SelectedMessages();
  // Export goes around Offer and needs no connection, only a grid with messages, so browsed
  // messages can still be saved after disconnecting.
  m_actionExportMessages->setEnabled(view != nullptr && view->Count() > 0);
  // Deleting a single message also needs a current row in the queue grid, not just a selected
  // queue.
  Offer(m_actionDeleteMessage, !known || kind.DeleteMessage,
        connected && m_queueMark && view != nullptr && view->CurrentMessage() != nullptr,
        kind.NoDeleteMessage);
}

// Puts buttons in each grid's tool row: the queue pane gets export and delete-message, the topic
// pane only export.
void TMainForm::AddMessageTools() {
  const std::pair<TMessageView*, std::vector<QAction*>> tools[] = {
      {m_queueMessages, {m_actionExportMessages, m_actionDeleteMessage}},
      {m_topicMessages, {m_actionExportMessages}}};
  for (const auto& [view, actions] : tools) {
    auto* layout = qobject_cast<QBoxLayout*>(view->ToolRow()->layout());
    // A tool row whose layout is not a box layout is left without buttons.
    if (layout == nullptr) continue;
    for (QAction* action : actions)
      layout->addWidget(ButtonFor(action, view->ToolRow(), action->text().remove('&')));
  }
}

// When both marks are set the queue pane wins; ImportFile makes the same choice.
TMessageView* TMainForm::SelectedMessages() const {
  if (m_queueMark) return m_queueMessages;
  if (m_topicMark) return m_topicMessages;
  return nullptr;
}

// Singular only for exactly one: 1 gives "1 message sent to X", while 0 and 3 give "messages".
QString TMainForm::SentText(std::size_t count, const QString& destination) {
  return Count(count) +
         (count == 1 ? QStringLiteral(" message sent to ") : QStringLiteral(" messages sent to ")) +
         destination;
}

// Sends through the adapter, updates the status bar from the progress callback, and lets Esc stop
// between messages. Returns how many were sent and whether and how the send stopped.
TMainForm::TSendOutcome TMainForm::SendWithProgress(const std::string& destination,
                                                    const adapters::TBrokerMessageList& messages,
                                                    const adapters::TSendOptions& options,
                                                    const QString& what) {
  // Progress counts up to each message times options.Count: 4 messages with a count of 5 give a
  // total of 20.
  const std::size_t total = messages.size() * options.Count;
  TSendOutcome outcome;
  // Keeps the last reported count, because when the cancel exception is thrown the adapter returns
  // no count.
  std::size_t lastDone = 0;
  QElapsedTimer shown;
  bool first = true;
  // Esc is a cancel request; taken here, it stops the send between two messages, so the
  // count of what went stays known.
  const auto stopRequested = [&] {
    // The cancel request is reset once taken, so it is not seen again by a later wait.
    if (!platform::MainThreadWaitCancelRequested()) return false;
    platform::ResetMainThreadWaitCancel();
    outcome.Stopped = true;
    return true;
  };
  // Returning false asks the adapter to stop before the next message.
  const adapters::TMessageOperationProgress progress = [&](std::size_t done) {
    lastDone = done;
    if (stopRequested()) return false;
    // The first call and then at most one call per 100 ms repaint the status and pump events, so a
    // large send is not slowed by a repaint per message.
    if (first || shown.elapsed() >= 100) {
      first = false;
      shown.restart();
      StatusBar1->setText(what + QStringLiteral(": ") + Count(done) + QStringLiteral(" of ") +
                          Count(total) + QStringLiteral(" sent; Esc stops"));
      platform::ProcessPendingEvents();  // paints; Esc arrives as a cancel request
      // Checked again because the Esc key is only delivered while pending events are processed,
      // just above.
      if (stopRequested()) return false;
    }
    return true;
  };
  const auto adapter = Adapter();
  // Kept until this function returns, so it covers the whole send.
  const auto busy = Busy(what);
  try {
    outcome.Sent = adapter->SendMessages(destination, messages, options, progress);
  } catch (const platform::EWaitCancelled&) {
    // Esc came while the adapter waited inside a message: what was done before it stands.
    outcome.Sent = lastDone;
    outcome.Stopped = true;
    outcome.Interrupted = true;
    return outcome;
  }
  // A stop request that came after the last message does not count: with Sent equal to total,
  // Stopped becomes false.
  outcome.Stopped = outcome.Stopped && outcome.Sent < total;
  return outcome;
}

// Example: 7 sent of 20 after Esc gives "7 messages sent to q; stopped after 7 of 20", plus the
// in-flight note when Interrupted is set.
QString TMainForm::SendOutcomeText(const TSendOutcome& outcome, std::size_t total,
                                   const QString& destination) {
  QString text = SentText(outcome.Sent, destination);
  if (outcome.Stopped)
    text += QStringLiteral("; stopped after ") + Count(outcome.Sent) + QStringLiteral(" of ") +
            Count(total);
  if (outcome.Interrupted) text += QStringLiteral(" (the one under way may have arrived too)");
  return text;
}

// Asks for a message with the kind's send dialog, sends it with progress, and reports the outcome.
void TMainForm::SendTo(const std::shared_ptr<adapters::IDestination>& destination, bool topic) {
  // A copy of the shared pointer keeps this connection alive through the modal dialog and the
  // send, even if m_current changes meanwhile.
  const std::shared_ptr<adapters::IConnection> connection = m_current;
  if (!destination || !connection) return;
  const QString name = ToQ(destination->GetName());
  const QString kind = topic ? QStringLiteral("topic") : QStringLiteral("queue");
  ReportOutcome(QStringLiteral("Sending to ") + kind + QStringLiteral(" \"") + name + '"', [&] {
    const auto request =
        AskForMessage(this, connection->GetConnectionType(), destination->GetName(), topic);
    // A null request means the dialog was cancelled; an empty outcome text is returned and nothing
    // is sent.
    if (!request) return QString();
    const TSendOutcome outcome =
        SendWithProgress(destination->GetName(), {request->Message}, request->Options,
                         QStringLiteral("Sending to ") + kind + ' ' + name);
    // The queue's count changed: read its info again (the pane shows it afresh).
    if (!topic && m_queue == destination && m_queueMark) TrvMainClick();
    return SendOutcomeText(outcome, request->Options.Count, name);
  });
}

void TMainForm::ActionSendToQueueExecute() {
  if (m_queue) SendTo(m_queue, false);
}

void TMainForm::ActionSendToTopicExecute() {
  if (m_topic) SendTo(m_topic, true);
}

// ---------------------------------------------------------------- queues

void TMainForm::ActionCreateQueueExecute() {
  // Empty when there is no current connection, and QueueNameProblem then applies the SQS rules.
  const std::string type = m_current ? m_current->GetConnectionType() : std::string();
  QInputDialog input(this);
  input.setWindowTitle(QStringLiteral("New Queue"));
  input.setLabelText(QStringLiteral("Name"));
  input.setTextValue(QString());
  input.setOkButtonText(QStringLiteral("OK"));
  // A name the broker would refuse (or read as something else) is refused here with the
  // reason, and the user can correct it.
  for (;;) {
    // The same dialog object is run again after a refusal, so it still holds the name typed before
    // and the user can correct it.
    if (RunModal(input) != QDialog::Accepted) return;
    const QString problem = QueueNameProblem(type, input.textValue());
    if (problem.isEmpty()) break;
    QMessageBox box(QMessageBox::Warning, QStringLiteral("New Queue"), problem, QMessageBox::Ok,
                    this);
    // Plain text, so a name containing markup is shown literally in the warning.
    box.setTextFormat(Qt::PlainText);
    RunModal(box);
  }
  const QString name = input.textValue();
  ReportOutcome(QStringLiteral("Creating queue \"") + name + '"', [&] {
    const auto busy = Busy(QStringLiteral("Creating queue ") + name);
    Adapter()->CreateQueue(FromQ(name));
    return QStringLiteral("Queue \"") + name + QStringLiteral("\" created");
  });
  // The tree is refreshed after the outcome is reported.
  RefreshTreeKeepingStatus();  // the tree shows the new queue
}

void TMainForm::ActionDeleteQueueExecute() {
  if (!m_queue) return;
  if (!ConfirmWarning("This will delete Queue \"%s\"", {m_queue->GetName()})) return;
  // A local copy keeps the queue object alive and fixed even if m_queue changes while the queue is
  // deleted and the tree refreshed.
  const auto queue = m_queue;
  const QString name = ToQ(queue->GetName());
  ReportOutcome(QStringLiteral("Deleting queue \"") + name + '"', [&] {
    const auto busy = Busy(QStringLiteral("Deleting queue ") + name);
    Adapter()->DeleteQueue(queue);
    return QStringLiteral("Queue \"") + name + QStringLiteral("\" deleted");
  });
  RefreshTreeKeepingStatus();
}

void TMainForm::RefreshTreeKeepingStatus() {
  // Does nothing with no connection node or a node that has no children yet, so a collapsed or
  // empty tree is not loaded by this.
  if (m_connectionNode == nullptr || m_connectionNode->childCount() == 0) return;
  // The refresh may overwrite the status bar. The text saved here is put back afterwards, so the
  // outcome just reported stays visible.
  const QString status = StatusBar1->text();
  ActionRefreshExecute();
  StatusBar1->setText(status);
}

void TMainForm::ActionPurgeQueueExecute() {
  if (!m_queue) return;
  if (!ConfirmWarning("This will remove every message of Queue \"%s\"", {m_queue->GetName()}))
    return;
  const auto queue = m_queue;
  const QString name = ToQ(queue->GetName());
  ReportOutcome(QStringLiteral("Purging queue \"") + name + '"', [&] {
    {
      // The inner block ends `busy` before TrvMainClick reloads the pane.
      const auto busy = Busy(QStringLiteral("Purging queue ") + name);
      Adapter()->PurgeQueue(queue->GetName());
    }
    // Only when the purged queue is still the marked one, so its count and grid show the empty
    // state.
    if (m_queue == queue && m_queueMark) TrvMainClick();  // the count and the grid
    return QStringLiteral("Queue \"") + name + QStringLiteral("\" purged");
  });
}

// ---------------------------------------------------------------- message files

void TMainForm::ActionImportMessagesExecute() {
  const QString path =
      QFileDialog::getOpenFileName(this, QStringLiteral("Import Messages"), QString(),
                                   QStringLiteral("Message files (*.jsonl *.json);;All files (*)"));
  // A cancelled dialog gives an empty path and imports nothing.
  if (!path.isEmpty()) ImportFile(path);
}

void TMainForm::ImportFile(const QString& path) {
  // Queue first when both are marked, matching SelectedMessages.
  const bool topic = !m_queueMark && m_topicMark;
  // Each branch is converted to the shared IDestination pointer, so both sides of the condition
  // have the same type.
  const std::shared_ptr<adapters::IDestination> destination =
      topic ? std::shared_ptr<adapters::IDestination>(m_topic)
            : std::shared_ptr<adapters::IDestination>(m_queue);
  if (!destination) return;
  const QString name = ToQ(destination->GetName());
  const QString file = QFileInfo(path).fileName();
  ReportOutcome(QStringLiteral("Importing ") + file + QStringLiteral(" into \"") + name + '"', [&] {
    // Binary mode keeps the file's bytes and line endings as written.
    std::ifstream in(path.toStdString(), std::ios::binary);
    if (!in) throw platform::Exception("Cannot read the file \"" + FromQ(path) + "\".");
    adapters::TMessageFileContent content = adapters::ReadMessageFile(in);
    // bad() flags a read error. Hitting the end of the file, which also sets eof and fail, is
    // normal here.
    if (in.bad()) throw platform::Exception("Cannot read the file \"" + FromQ(path) + "\".");
    // Lines that failed to parse: nothing has been sent yet, and the user chooses between sending
    // the good messages and cancelling.
    if (!content.Errors.empty()) {
      QString list;
      // At most 20 errors are listed: 23 errors show 20 lines and then "… and 3 more".
      constexpr std::size_t kListed = 20;
      for (std::size_t i = 0; i < content.Errors.size() && i < kListed; ++i)
        list += QStringLiteral("line ") + Count(content.Errors[i].Line) + QStringLiteral(": ") +
                ToQ(content.Errors[i].Message) + '\n';
      if (content.Errors.size() > kListed)
        list += QStringLiteral("… and ") + Count(content.Errors.size() - kListed) +
                QStringLiteral(" more\n");
      QMessageBox box(QMessageBox::Warning, QStringLiteral("Import Messages"),
                      Count(content.Errors.size()) + QStringLiteral(" line(s) of ") + file +
                          QStringLiteral(" are not messages; nothing has been sent.\n\n") + list +
                          QStringLiteral("\nSkip them and send the ") +
                          Count(content.Messages.size()) + QStringLiteral(" good message(s)?"),
                      QMessageBox::Ignore | QMessageBox::Cancel, this);
      box.button(QMessageBox::Ignore)->setText(QStringLiteral("Skip bad lines"));
      // Cancel is the default, so pressing Enter does not send a file with bad lines.
      box.setDefaultButton(QMessageBox::Cancel);
      box.setTextFormat(Qt::PlainText);
      // Any answer other than "Skip bad lines" ends the import with an empty outcome text.
      if (RunModal(box) != QMessageBox::Ignore) return QString();
    }
    // Reached both for an empty file and for one whose lines were all bad and skipped.
    if (content.Messages.empty())
      return QStringLiteral("Nothing imported: ") + file + QStringLiteral(" holds no messages");
    adapters::TSendOptions options;
    // Only the topic flag is set; the other send options keep their defaults.
    options.Topic = topic;
    const TSendOutcome outcome = SendWithProgress(destination->GetName(), content.Messages, options,
                                                  QStringLiteral("Importing into ") + name);
    // As in SendTo, the queue pane is re-read only if it still shows this queue.
    if (!topic && m_queue == destination && m_queueMark) TrvMainClick();
    return SendOutcomeText(outcome, content.Messages.size(),
                           name + QStringLiteral(" from ") + file);
  });
}

void TMainForm::ActionExportMessagesExecute() {
  const QString path = QFileDialog::getSaveFileName(
      this, QStringLiteral("Export Messages"), QStringLiteral("messages.jsonl"),
      QStringLiteral("Message files (*.jsonl);;All files (*)"));
  if (!path.isEmpty()) ExportFile(path);
}

void TMainForm::ExportFile(const QString& path) {
  TMessageView* view = SelectedMessages();
  if (view == nullptr) return;
  // Copied from the grid before writing, either the selected rows or all visible rows.
  const adapters::TBrokerMessageList messages = view->SelectedOrAll();
  const QString file = QFileInfo(path).fileName();
  ReportOutcome(QStringLiteral("Exporting to ") + file, [&] {
    // trunc replaces any file already at the path.
    std::ofstream out(path.toStdString(), std::ios::binary | std::ios::trunc);
    if (!out) throw platform::Exception("Cannot write the file \"" + FromQ(path) + "\".");
    for (const auto& message : messages) adapters::WriteMessage(out, message);
    // Closing flushes the buffer; checking after the close catches a write that failed only at the
    // flush.
    out.close();
    if (!out) throw platform::Exception("Cannot write the file \"" + FromQ(path) + "\".");
    return Count(messages.size()) +
           (messages.size() == 1 ? QStringLiteral(" message") : QStringLiteral(" messages")) +
           QStringLiteral(" exported to ") + file;
  });
}

void TMainForm::ActionDeleteMessageExecute() {
  const auto queue = m_queue;
  // A message is taken only from the queue grid, and only while a queue node is marked.
  const adapters::TBrokerMessage* current =
      m_queueMark && m_queueMessages ? m_queueMessages->CurrentMessage() : nullptr;
  if (!queue || current == nullptr) return;
  const adapters::TBrokerMessage message = *current;  // the grid may change while asking
  if (!ConfirmWarning("This will delete the message \"%s\" from Queue \"%s\"",
                      {message.Id, queue->GetName()}))
    return;
  const QString name = ToQ(queue->GetName());
  ReportOutcome(QStringLiteral("Deleting a message from \"") + name + '"', [&] {
    {
      const auto busy = Busy(QStringLiteral("Deleting a message from ") + name);
      Adapter()->DeleteMessage(queue->GetName(), message);
    }
    // The row is removed only if the grid still shows the same queue, and it is found again by Id
    // because its address may have changed.
    if (m_queue == queue) m_queueMessages->RemoveMessage(message.Id);
    return QStringLiteral("Message \"") + ToQ(message.Id) + QStringLiteral("\" deleted from ") +
           name;
  });
}

}  // namespace velquon::app
