#pragma once

// TMemTableModel: the browse table's model for the grid.

#include <QAbstractTableModel>

namespace velquon::platform {
class TMemTable;
}

class QTableView;

namespace velquon::app {

// Read-only view of an in-memory browse table: one column per field, titled with its name.
// The table is changed by adapters behind the model's back, so every change is bracketed by
// BeginChange/EndChange (a model reset). Main thread only.
class TMemTableModel : public QAbstractTableModel {
 public:
  explicit TMemTableModel(platform::TMemTable& table, QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation,
                      int role = Qt::DisplayRole) const override;

  void BeginChange();
  void EndChange();
  // Column widths of `view` from the fields' display widths (in characters).
  void ApplyDisplayWidths(QTableView& view) const;

 private:
  platform::TMemTable& m_table;
};

}  // namespace velquon::app
