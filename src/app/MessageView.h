#pragma once

// TMessageColumns, TMessageModel, TMessageFilterModel, TMessageView: browsed or watched broker
// messages in a sortable, filterable grid with a detail view of the current one.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

#include <QAbstractTableModel>
#include <QSortFilterProxyModel>
#include <QString>
#include <QWidget>

#include "adapters/BrokerMessage.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSplitter;
class QTableView;
class QTableWidget;

namespace velquon::app {

// Which columns a broker kind's messages have.
enum class TMessageColumns { ActiveMQ, SQS, XmlBlaster };

// The columns of a registration's connection type (SQS for both SQS protocols).
TMessageColumns ColumnsFor(const std::string& connectionType);

// How a body is shown in the detail view.
enum class TBodyForm { Text, Json, Xml, Hex };

// The body as the detail view shows it: pretty-printed JSON or XML, plain text, or a hex dump
// when the bytes are not valid UTF-8 or hold control characters other than line breaks and tabs.
QString BodyText(const std::string& body, TBodyForm* form = nullptr);
// One line of at most `chars` characters for the grid; binary bodies as the first bytes in hex.
QString BodyPreview(const std::string& body, int chars = 120);
// "1,000": counts as the status line writes them.
QString CountText(std::size_t count);

// The messages themselves, one row each, in arrival order; the columns depend on the broker
// kind. The records are moved in and kept as they are (no per-row copies); a few fields that
// only exist inside xmlBlaster's key and QoS texts are parsed once per row. Display role gives
// text; SortRole gives numbers for numeric and time columns so that sorting is by value.
// Not thread-safe: main thread only.
class TMessageModel : public QAbstractTableModel {
 public:
  static constexpr int SortRole = Qt::UserRole + 1;
  // Text the filter matches: every column and the whole body.
  static constexpr int FilterRole = Qt::UserRole + 2;

  explicit TMessageModel(QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation,
                      int role = Qt::DisplayRole) const override;

  TMessageColumns Columns() const { return m_columns; }
  // Replaces every row (and the columns).
  void Reset(TMessageColumns columns, adapters::TBrokerMessageList messages);
  // Appends the rows in one insertion; when more than `limit` rows would then be held (0: no
  // limit), the oldest are dropped first. Returns how many were dropped (or never got in).
  std::size_t Append(adapters::TBrokerMessageList messages, std::size_t limit);
  // Drops the first row with this id; false when there is none.
  bool Remove(const std::string& id);
  const adapters::TBrokerMessage& At(int row) const { return m_messages[std::size_t(row)]; }
  std::size_t Count() const { return m_messages.size(); }

 private:
  // What xmlBlaster keeps in its key and QoS XML texts.
  struct TXbFields {
    QString Oid;
    QString ContentType;
    std::int64_t Received = 0;  // ms since 1970-01-01 UTC; 0 when unknown
  };
  static TXbFields ParseXb(const adapters::TBrokerMessage& message);
  QVariant Cell(int row, int column, int role) const;

  TMessageColumns m_columns = TMessageColumns::ActiveMQ;
  std::deque<adapters::TBrokerMessage> m_messages;
  std::deque<TXbFields> m_xb;  // one per row for xmlBlaster, else empty
};

// Sorts by TMessageModel::SortRole and keeps the rows whose text (any column, or the body)
// contains the filter text, ignoring case. Not thread-safe: main thread only.
class TMessageFilterModel : public QSortFilterProxyModel {
 public:
  explicit TMessageFilterModel(QObject* parent = nullptr);
  void SetFilterText(const QString& text);
  QString FilterText() const { return m_filter; }

 protected:
  bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

 private:
  QString m_filter;
};

// A message list: a filter box and a status line over the grid, and under it (a splitter) the
// current message's headers and properties as a name/value table and its body as readable
// text, with copy buttons. Also the page of a live watch: Append() adds arriving messages to a
// bounded buffer, dropping (and counting) the oldest.
// Not thread-safe: main thread only; its handlers run on the main thread.
class TMessageView : public QWidget {
 public:
  explicit TMessageView(QWidget* parent = nullptr);

  // Shows these messages (moved in) with the kind's columns; `moreRemain` says a browse was
  // capped with messages left unread.
  void SetMessages(TMessageColumns columns, adapters::TBrokerMessageList messages, bool moreRemain);
  void Clear();
  std::size_t Count() const;
  // The selected messages in grid order, or every shown message when none is selected.
  adapters::TBrokerMessageList SelectedOrAll() const;
  // Drops the message with this id (after it was deleted at the broker); false if absent.
  bool RemoveMessage(const std::string& id);
  // The message under the grid's current row, or nullptr.
  const adapters::TBrokerMessage* CurrentMessage() const;

  // ---- Live watch ----
  // Empties the view for a watch with these columns, keeping at most `limit` messages.
  void BeginWatch(TMessageColumns columns, std::size_t limit);
  void Append(adapters::TBrokerMessage message);
  // What arrived since the last call, in one insertion into the grid.
  void Append(adapters::TBrokerMessageList messages);
  std::size_t Dropped() const { return m_dropped; }
  // Counts messages dropped before they reached the view (a paused watch's full buffer).
  void AddDropped(std::size_t count);

  // "1,000 shown, more remain", "3 of 12 shown", "N shown, M dropped".
  QString StatusText() const;

  // Parts, for the window's layout and the tests.
  QTableView* Grid() const { return m_grid; }
  QLineEdit* FilterEdit() const { return m_filter; }
  // Where the window adds its own controls (left of the status line).
  QWidget* ToolRow() const { return m_toolRow; }
  TMessageModel* Model() const { return m_model; }
  TMessageFilterModel* Proxy() const { return m_proxy; }
  QTableWidget* HeaderTable() const { return m_headers; }
  QPlainTextEdit* BodyEdit() const { return m_body; }
  QLabel* BodyFormLabel() const { return m_bodyForm; }
  QLabel* StatusLabel() const { return m_status; }
  QSplitter* Splitter() const { return m_splitter; }
  QPushButton* CopyHeadersButton() const { return m_copyHeaders; }
  QPushButton* CopyBodyButton() const { return m_copyBody; }

 private:
  // Shows the current message in the detail view; `force` even when it is the one shown.
  void ShowCurrent(bool force = false);
  void UpdateStatus();
  void FitColumns();

  TMessageModel* m_model;
  TMessageFilterModel* m_proxy;
  QWidget* m_toolRow;
  QLineEdit* m_filter;
  QLabel* m_status;
  QSplitter* m_splitter;
  QTableView* m_grid;
  QTableWidget* m_headers;
  QLabel* m_bodyForm;
  QPlainTextEdit* m_body;
  QPushButton* m_copyHeaders;
  QPushButton* m_copyBody;
  // The message the detail view shows (compared only): a watch dropping the oldest rows keeps
  // the others in place, and their detail need not be built again.
  const adapters::TBrokerMessage* m_shown = nullptr;
  bool m_moreRemain = false;
  bool m_watching = false;
  std::size_t m_limit = 0;
  std::size_t m_dropped = 0;
};

}  // namespace velquon::app
