/*
 * Turns Name=Value lines into a read-only two-column table. SetText splits a text into lines for
 * SetLines, which stores them for Text and splits each line at its first '='. It moves the names
 * KeyNames lists to the top, in that list's order, and fills the rows, with values rewritten by
 * ReadableValue into durations, sizes, local times or "unlimited". A header click sorts by that
 * column, and SetLines clears that sort state so the key-first order shows again.
 */
#include "app/PropertyTable.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include <QDateTime>
#include <QHeaderView>
#include <QStringList>

#include "app/AppSupport.h"

namespace velquon::app {

namespace {

// The counts a user looks for first, in this order, for every broker kind.
const QStringList& KeyNames() {
  static const QStringList names = {
      QStringLiteral("Name"),
      QStringLiteral("QueueSize"),
      QStringLiteral("ConsumerCount"),
      QStringLiteral("ProducerCount"),
      QStringLiteral("EnqueueCount"),
      QStringLiteral("DequeueCount"),
      QStringLiteral("InFlightCount"),
      QStringLiteral("ExpiredCount"),
      QStringLiteral("ApproximateNumberOfMessages"),
      QStringLiteral("ApproximateNumberOfMessagesNotVisible"),
      QStringLiteral("ApproximateNumberOfMessagesDelayed"),
      QStringLiteral("Clients"),
      QStringLiteral("NumSessions"),
      QStringLiteral("SubjectQueueNumMsgs"),
      QStringLiteral("Uptime"),
  };
  return names;
}

// Breaks seconds into days, hours, minutes and seconds and drops the zero parts: 1160 gives "19
// min 20 s" and 3600 gives "1 h". For 0 the seconds part is kept, so it reads "0 s".
QString Duration(std::int64_t seconds) {
  const std::int64_t days = seconds / 86400;
  const std::int64_t hours = seconds / 3600 % 24;
  const std::int64_t minutes = seconds / 60 % 60;
  const std::int64_t secs = seconds % 60;
  QStringList parts;
  if (days > 0) parts << QString::number(days) + QStringLiteral(" d");
  if (hours > 0) parts << QString::number(hours) + QStringLiteral(" h");
  if (minutes > 0) parts << QString::number(minutes) + QStringLiteral(" min");
  if (secs > 0 || parts.isEmpty()) parts << QString::number(secs) + QStringLiteral(" s");
  return parts.join(' ');
}

// Uses binary units with one decimal: 377487360 gives "360.0 MiB", 1536 gives "1.5 KiB", and 1023
// stays "1023 bytes".
QString Size(std::int64_t bytes) {
  if (bytes >= 1024 * 1024)
    return QString::number(static_cast<double>(bytes) / (1024.0 * 1024.0), 'f', 1) +
           QStringLiteral(" MiB");
  if (bytes >= 1024)
    return QString::number(static_cast<double>(bytes) / 1024.0, 'f', 1) + QStringLiteral(" KiB");
  return QString::number(bytes) + QStringLiteral(" bytes");
}

}  // namespace

int KeyPropertyRank(const QString& name) {
  // Returns the index in KeyNames, or -1 when the name is absent. Only surrounding blanks are
  // ignored, so the match is case-sensitive and "queuesize" ranks -1.
  return static_cast<int>(KeyNames().indexOf(name.trimmed()));
}

QString ReadableValue(const QString& name, const QString& value) {
  bool ok = false;
  const std::int64_t number = value.trimmed().toLongLong(&ok);
  // Non-numbers, negatives and digits with other text around them come back untouched, whatever
  // the name.
  if (!ok || number < 0) return value;
  const QString key = name.trimmed().toLower();
  // This runs before any name rule, so 2147483647 reads "unlimited" even for a timestamp or bytes
  // property.
  if (number == std::numeric_limits<std::int32_t>::max() ||
      number == std::numeric_limits<std::int64_t>::max())
    return QStringLiteral("unlimited");
  // Epoch times: milliseconds (from 2001 on) or seconds.
  if (key.endsWith(QStringLiteral("timestamp")) || key.endsWith(QStringLiteral("date"))) {
    QDateTime when;
    // 1700000000000 counts as milliseconds and 1700000000 as seconds. A smaller number such as
    // 5000 leaves `when` invalid, and the value is returned as given.
    if (number >= 1'000'000'000'000LL)
      when = QDateTime::fromMSecsSinceEpoch(number);
    else if (number >= 1'000'000'000LL)
      when = QDateTime::fromSecsSinceEpoch(number);
    if (when.isValid()) return when.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    return value;
  }
  if (key == QStringLiteral("uptime") || key.endsWith(QStringLiteral("seconds")) ||
      key == QStringLiteral("visibilitytimeout") || key == QStringLiteral("messageretentionperiod"))
    return Duration(number);
  // Names holding "percent" are left out, so a memory percentage stays a plain number.
  if (key.contains(QStringLiteral("memory")) && !key.contains(QStringLiteral("percent")))
    return Size(number);
  if (key.contains(QStringLiteral("bytes")) || key.endsWith(QStringLiteral("bytecount")) ||
      key == QStringLiteral("maximummessagesize"))
    return Size(number);
  return value;
}

TPropertyTable::TPropertyTable(QWidget* parent) : QTableWidget(0, 2, parent) {
  setHorizontalHeaderLabels({QStringLiteral("Property"), QStringLiteral("Value")});
  QHeaderView* header = horizontalHeader();
  header->setSectionResizeMode(QHeaderView::Interactive);
  header->setStretchLastSection(true);
  header->setDefaultSectionSize(180);
  header->setSortIndicatorShown(true);
  header->setSectionsClickable(true);
  verticalHeader()->setVisible(false);
  verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setAlternatingRowColors(true);
  setWordWrap(false);
  // A click on a header sorts; until then the key rows come first.
  connect(header, &QHeaderView::sectionClicked, this, [this](int section) {
    // The first click on a column sorts ascending, and a repeat click on the same ascending column
    // turns it descending.
    const Qt::SortOrder order =
        horizontalHeader()->sortIndicatorSection() == section &&
                horizontalHeader()->sortIndicatorOrder() == Qt::AscendingOrder
            ? Qt::DescendingOrder
            : Qt::AscendingOrder;
    horizontalHeader()->setSortIndicator(section, order);
    sortItems(section, order);
  });
  // No section is marked at first, so the first click on either header sorts ascending.
  header->setSortIndicator(-1, Qt::AscendingOrder);
}

void TPropertyTable::SetText(const std::string& text) {
  std::vector<std::string> lines;
  for (const QString& line : SplitLines(ToQ(text))) lines.push_back(FromQ(line));
  SetLines(lines);
}

void TPropertyTable::SetLines(const std::vector<std::string>& lines) {
  Clear();
  m_lines = lines;
  struct TRow {
    QString Name;
    QString Value;
    int Rank;
  };
  std::vector<TRow> rows;
  for (const std::string& line : lines) {
    const QString text = ToQ(line);
    // Only the first '=' splits, so "Url=a=b" gives the value "a=b". A line without '=' becomes a
    // name with an empty value.
    const qsizetype eq = text.indexOf('=');
    // "Name = value" (ActiveMQ's agent) and "Name=value" read alike.
    TRow row{(eq < 0 ? text : text.left(eq)).trimmed(),
             eq < 0 ? QString() : text.mid(eq + 1).trimmed(), -1};
    // The flag is read only here, so a SetKeyRowsFirst call takes effect on the next SetLines.
    row.Rank = m_keyRowsFirst ? KeyPropertyRank(row.Name) : -1;
    rows.push_back(row);
  }
  // Unranked rows map to the largest int. The stable sort keeps rows of equal rank, the unranked
  // ones included, in the order given.
  std::stable_sort(rows.begin(), rows.end(), [](const TRow& a, const TRow& b) {
    const int ra = a.Rank < 0 ? std::numeric_limits<int>::max() : a.Rank;
    const int rb = b.Rank < 0 ? std::numeric_limits<int>::max() : b.Rank;
    return ra < rb;
  });
  horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
  setRowCount(static_cast<int>(rows.size()));
  QFont bold = font();
  bold.setBold(true);
  for (int i = 0; i < static_cast<int>(rows.size()); ++i) {
    // setItem hands each item to the table, and setRowCount(0) in Clear deletes them.
    auto* name = new QTableWidgetItem(rows[i].Name);
    const QString readable = ReadableValue(rows[i].Name, rows[i].Value);
    auto* value = new QTableWidgetItem(readable);
    name->setToolTip(rows[i].Name);
    // When the shown value differs from the raw one, the tooltip adds the raw value: "19 min 20
    // s\n(1160)".
    value->setToolTip(readable == rows[i].Value
                          ? rows[i].Value
                          : readable + QStringLiteral("\n(") + rows[i].Value + QStringLiteral(")"));
    if (rows[i].Rank >= 0) name->setFont(bold);
    setItem(i, 0, name);
    setItem(i, 1, value);
  }
  // Names are never cut: the first column fits the longest, within reason.
  resizeColumnToContents(0);
  // Contents width plus 12 pixels, kept within 120..360: a 50-pixel column becomes 120 and a
  // 400-pixel one becomes 360.
  setColumnWidth(0, std::min(std::max(columnWidth(0) + 12, 120), 360));
}

void TPropertyTable::Clear() {
  m_lines.clear();
  setRowCount(0);
}

std::string TPropertyTable::Text() const {
  // The stored lines are joined by CR LF, with none after the last line, and no lines give an
  // empty string. After SetText this is SplitLines' lines rejoined, not the text that was passed
  // in.
  std::string text;
  for (std::size_t i = 0; i < m_lines.size(); ++i) {
    if (i > 0) text += "\r\n";
    text += m_lines[i];
  }
  return text;
}

}  // namespace velquon::app
