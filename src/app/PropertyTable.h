#pragma once

// TPropertyTable, ReadableValue, KeyPropertyRank: the window's property tables.

#include <string>
#include <vector>

#include <QString>
#include <QTableWidget>

namespace velquon::app {

// A value as a person reads it, by the property's name: durations ("19 min 20 s"), sizes
// ("360.0 MiB"), epoch times as local times, the largest integers as "unlimited". Anything
// else (and anything not a plain number) is returned as given.
QString ReadableValue(const QString& name, const QString& value);

// The place of a property that matters most (counts such as QueueSize, ConsumerCount) among
// the key rows; -1 for every other property.
int KeyPropertyRank(const QString& name);

// Two columns, Property and Value, one row per "Name=Value" line: the key rows first (unless
// turned off), then the rest in the order given; values readable (the value as given in the
// tooltip); sortable by a click on a header; columns resizable. Not thread-safe: main thread only;
// no callbacks.
class TPropertyTable : public QTableWidget {
 public:
  explicit TPropertyTable(QWidget* parent = nullptr);
  void SetText(const std::string& text);
  void SetLines(const std::vector<std::string>& lines);
  void Clear();
  // The lines as given, in their order, joined by CR LF (for tests and copying).
  std::string Text() const;
  // Off: rows in the order given (lists a peer already orders, such as server information).
  void SetKeyRowsFirst(bool on) { m_keyRowsFirst = on; }

 private:
  std::vector<std::string> m_lines;
  bool m_keyRowsFirst = true;
};

}  // namespace velquon::app
