/*
 * Adapts an in-memory browse table to Qt's table model so a QTableView can show it read-only. Row
 * and column counts, cell text and header titles are read from the table on every call, and
 * nothing is cached here, so the model holds only a reference. Anything that changes the table
 * must call BeginChange before and EndChange after. ApplyDisplayWidths sets a view's column widths
 * from the table's fields.
 */
#include "app/MemTableModel.h"

#include <QHeaderView>
#include <QTableView>

#include "platform/MemTable.h"

namespace velquon::app {

TMemTableModel::TMemTableModel(platform::TMemTable& table, QObject* parent)
    : QAbstractTableModel(parent), m_table(table) {}

int TMemTableModel::rowCount(const QModelIndex& parent) const {
  // An inactive table shows no rows, though its columns still come from its fields.
  if (parent.isValid() || !m_table.Active()) return 0;
  return static_cast<int>(m_table.RecordCount());
}

int TMemTableModel::columnCount(const QModelIndex& parent) const {
  if (parent.isValid()) return 0;
  return static_cast<int>(m_table.Fields().size());
}

QVariant TMemTableModel::data(const QModelIndex& index, int role) const {
  if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
    return {};
  // The tooltip carries the same full value, so a cell cut by its column width can be read by
  // hovering.
  if (role != Qt::DisplayRole && role != Qt::ToolTipRole) return {};
  return QString::fromStdString(m_table.Value(static_cast<std::size_t>(index.row()),
                                              static_cast<std::size_t>(index.column())));
}

QVariant TMemTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (role != Qt::DisplayRole) return {};
  // Row headers count from 1.
  if (orientation == Qt::Vertical) return section + 1;
  const auto& fields = m_table.Fields();
  if (section < 0 || static_cast<std::size_t>(section) >= fields.size()) return {};
  return QString::fromStdString(fields[static_cast<std::size_t>(section)].Name);
}

void TMemTableModel::BeginChange() {
  beginResetModel();
}
void TMemTableModel::EndChange() {
  endResetModel();
}

// Each width is the field's DisplayWidth in characters times the font's average character width
// plus 8 pixels: 10 characters at 7 pixels give 78.
void TMemTableModel::ApplyDisplayWidths(QTableView& view) const {
  const int charWidth = view.fontMetrics().averageCharWidth();
  const auto& fields = m_table.Fields();
  for (std::size_t i = 0; i < fields.size(); ++i)
    view.horizontalHeader()->resizeSection(static_cast<int>(i),
                                           fields[i].DisplayWidth * charWidth + 8);
}

}  // namespace velquon::app
