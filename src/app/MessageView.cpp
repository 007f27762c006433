// The message grid, its sorting and filter, and the detail view of the current message.
#include "app/MessageView.h"

#include <algorithm>
#include <array>
#include <utility>

#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QTableView>
#include <QTableWidget>
#include <QVBoxLayout>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include "adapters/ConnectionAdapter.h"
#include "adapters/MessageFile.h"
#include "app/AppSupport.h"

namespace velquon::app {

using adapters::TBrokerMessage;
using adapters::TBrokerMessageList;

// Both SQS kinds share the SQS columns, XB has its own, and every other type gets the ActiveMQ
// columns.
TMessageColumns ColumnsFor(const std::string& connectionType) {
  if (connectionType == adapters::kConnTypeSQS || connectionType == adapters::kConnTypeSQSJSON)
    return TMessageColumns::SQS;
  if (connectionType == adapters::kConnTypeXB) return TMessageColumns::XmlBlaster;
  return TMessageColumns::ActiveMQ;
}

namespace {

// Control characters other than tab and line breaks mark a body as binary even when its bytes
// happen to be valid UTF-8.
bool HasBinaryControls(std::string_view bytes) {
  return std::any_of(bytes.begin(), bytes.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    // Tab, LF and CR count as text; NUL, ESC, any other byte below 0x20 and DEL (0x7f) count as
    // binary.
    return (u < 0x20 && u != '\t' && u != '\n' && u != '\r') || u == 0x7f;
  });
}

bool LooksBinary(std::string_view bytes) {
  // A body is binary when it is not valid UTF-8, or when it is valid but holds control bytes.
  return !adapters::IsValidUtf8(bytes) || HasBinaryControls(bytes);
}

// A classic dump: offset, 16 bytes in hex, the printable ones as characters.
QString HexDump(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  // About 78 characters per 16-byte line, reserved up front.
  out.reserve((bytes.size() / 16 + 1) * 78);
  for (std::size_t line = 0; line < bytes.size(); line += 16) {
    // The offset is 8 hex digits, shifted from bit 28 down to 0: offset 32 gives "00000020".
    for (int shift = 28; shift >= 0; shift -= 4) out += kDigits[(line >> shift) & 0xf];
    out += "  ";
    const std::size_t end = std::min(bytes.size(), line + 16);
    // The loop always runs 16 slots, padding past the end with three spaces, so the character
    // column of a short last line lines up with the others.
    for (std::size_t i = line; i < line + 16; ++i) {
      if (i < end) {
        const auto u = static_cast<unsigned char>(bytes[i]);
        out += kDigits[u >> 4];
        out += kDigits[u & 0xf];
        out += ' ';
      } else {
        out += "   ";
      }
      // One extra space after the eighth byte splits the hex into two groups of eight.
      if (i == line + 7) out += ' ';
    }
    out += " |";
    for (std::size_t i = line; i < end; ++i) {
      const auto u = static_cast<unsigned char>(bytes[i]);
      // Bytes outside printable ASCII (0x20–0x7e) show as '.'.
      out += u >= 0x20 && u < 0x7f ? static_cast<char>(u) : '.';
    }
    out += "|\n";
  }
  // The output is ASCII only, so reading it as Latin-1 is exact.
  return QString::fromLatin1(out.data(), static_cast<qsizetype>(out.size()));
}

bool PrettyJson(const QByteArray& bytes, QString* out) {
  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
  // On a parse error, or when the result is null, `out` is left untouched and the caller falls
  // back to another form.
  if (error.error != QJsonParseError::NoError || document.isNull()) return false;
  *out = QString::fromUtf8(document.toJson(QJsonDocument::Indented));
  return true;
}

// Rewrites the XML token by token through an auto-formatting writer with a two-space indent.
// Returns false on a parse error or when there is no element.
bool PrettyXml(const QByteArray& bytes, QString* out) {
  QXmlStreamReader reader(bytes);
  QString text;
  QXmlStreamWriter writer(&text);
  writer.setAutoFormatting(true);
  writer.setAutoFormattingIndent(2);
  bool element = false;
  while (!reader.atEnd()) {
    reader.readNext();
    if (reader.hasError()) return false;
    // Whitespace between elements is dropped because the writer inserts its own indentation.
    if (reader.isWhitespace()) continue;  // the writer indents anew
    // A start-document token without a version is not copied, so no XML declaration is added to a
    // body that had none.
    if (reader.isStartDocument() && reader.documentVersion().isEmpty()) continue;
    if (reader.isEndDocument()) continue;
    if (reader.isStartElement()) element = true;
    writer.writeCurrentToken(reader);
  }
  // Text that begins with '<' but holds no element, such as a lone comment, is not treated as XML.
  if (reader.hasError() || !element) return false;
  *out = text.trimmed();
  out->append('\n');
  return true;
}

QString TimeText(std::int64_t ms) {
  // A zero timestamp means none and gives an empty cell; other values are shown in local time.
  if (ms == 0) return {};
  return QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
}

// A number from a header; -1 sorts an absent or unreadable value first.
qlonglong NumberOf(const std::string& text) {
  bool ok = false;
  const qlonglong value = QString::fromStdString(text).trimmed().toLongLong(&ok);
  // " 7 " gives 7; "high" or an empty value gives -1.
  return ok ? value : -1;
}

// The receipt handle is a credential for deleting the message: shown cut.
QString ShownValue(const std::string& name, const std::string& value) {
  // A 300-character handle shows its first 16 characters, then "… (300 characters)". Values of up
  // to 24 characters are shown whole.
  if (name == "receipt-handle" && value.size() > 24)
    return ToQ(value.substr(0, 16)) + QStringLiteral("\u2026 (") + CountText(value.size()) +
           QStringLiteral(" characters)");
  return ToQ(value);
}

struct TColumnDef {
  const char* Title;
  bool Count;  // a number, right-aligned (times stay left like the text columns)
};

// Column positions must match the case numbers in TMessageModel::Cell; the last entry is always
// the body preview.
constexpr std::array<TColumnDef, 8> kAmqColumns = {{{"Message ID", false},
                                                    {"Timestamp", false},
                                                    {"Priority", true},
                                                    {"Persistent", false},
                                                    {"Correlation ID", false},
                                                    {"Type", false},
                                                    {"Size", true},
                                                    {"Body", false}}};
constexpr std::array<TColumnDef, 5> kSqsColumns = {{{"Message ID", false},
                                                    {"MD5", false},
                                                    {"Sent", false},
                                                    {"Receive Count", true},
                                                    {"Body", false}}};
constexpr std::array<TColumnDef, 5> kXbColumns = {{{"Key Oid", false},
                                                   {"Received", false},
                                                   {"Content Type", false},
                                                   {"Size", true},
                                                   {"Body", false}}};

// Returns the kind's column table and writes its length to *count.
const TColumnDef* ColumnDefs(TMessageColumns columns, int* count) {
  switch (columns) {
    case TMessageColumns::SQS:
      *count = static_cast<int>(kSqsColumns.size());
      return kSqsColumns.data();
    case TMessageColumns::XmlBlaster:
      *count = static_cast<int>(kXbColumns.size());
      return kXbColumns.data();
    // ActiveMQ leaves the switch, and so does any value not listed, so both get the ActiveMQ
    // columns.
    case TMessageColumns::ActiveMQ:
      break;
  }
  *count = static_cast<int>(kAmqColumns.size());
  return kAmqColumns.data();
}

}  // namespace

QString CountText(std::size_t count) {
  // A fixed English locale gives the same grouping whatever the system locale: 1234567 gives
  // "1,234,567". Being static, it is built once.
  static const QLocale english(QLocale::English, QLocale::UnitedStates);
  return english.toString(static_cast<qulonglong>(count));
}

// Decides in order: a binary body gives a hex dump; otherwise text trimmed to start with '{' or
// '[' that parses as JSON is pretty-printed, then text starting with '<' that parses as XML, and
// anything else is shown as UTF-8 text.
QString BodyText(const std::string& body, TBodyForm* form) {
  TBodyForm shown = TBodyForm::Text;
  QString text;
  if (LooksBinary(body)) {
    shown = TBodyForm::Hex;
    text = HexDump(body);
  } else {
    const QByteArray bytes =
        QByteArray::fromRawData(body.data(), static_cast<qsizetype>(body.size()));
    const QByteArray trimmed = bytes.trimmed();
    // A body starting with '{' that fails to parse is not shown as JSON; it goes on to the XML
    // test and then to plain text.
    if ((trimmed.startsWith('{') || trimmed.startsWith('[')) && PrettyJson(bytes, &text)) {
      shown = TBodyForm::Json;
    } else if (trimmed.startsWith('<') && PrettyXml(bytes, &text)) {
      shown = TBodyForm::Xml;
    } else {
      text = QString::fromUtf8(bytes);
    }
  }
  // `form` may be null when the caller needs only the text.
  if (form != nullptr) *form = shown;
  return text;
}

QString BodyPreview(const std::string& body, int chars) {
  // Only the start is looked at: a body may be megabytes long and the grid asks often.
  std::size_t cut = std::min(body.size(), static_cast<std::size_t>(chars) * 4);
  // Backs up over continuation bytes so the cut does not split a character. A split sequence would
  // make valid UTF-8 look invalid and the body look binary.
  while (cut > 0 && cut < body.size() && (static_cast<unsigned char>(body[cut]) & 0xc0) == 0x80)
    --cut;  // not inside a UTF-8 sequence
  const std::string_view head(body.data(), cut);
  if (LooksBinary(head)) {
    const std::string_view first = head.substr(0, 16);
    QString hex;
    for (char c : first) hex += QString::asprintf("%02x ", static_cast<unsigned char>(c));
    // Example: "[1,024 bytes] 00 01 ff …" shows at most the first 16 bytes, with the ellipsis only
    // when more follow.
    return QStringLiteral("[") + CountText(body.size()) + QStringLiteral(" bytes] ") +
           hex.trimmed() + (body.size() > first.size() ? QStringLiteral(" \u2026") : QString());
  }
  QString text = QString::fromUtf8(head.data(), static_cast<qsizetype>(head.size()));
  // CRLF is replaced first, so it becomes a single line-break marker rather than two.
  text.replace(QStringLiteral("\r\n"), QStringLiteral(" \u21B5 "));
  text.replace('\n', QStringLiteral(" \u21B5 "));
  text.replace('\r', ' ');
  text.replace('\t', ' ');
  // The ellipsis is added when the text is over `chars` characters or the body was cut, even if
  // the cut part falls within `chars`.
  if (text.size() > chars || cut < body.size()) text = text.left(chars) + QStringLiteral("\u2026");
  return text;
}

// ---------------------------------------------------------------- TMessageModel

TMessageModel::TMessageModel(QObject* parent) : QAbstractTableModel(parent) {}

int TMessageModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(m_messages.size());
}

// The column count comes from the current kind's column definitions.
int TMessageModel::columnCount(const QModelIndex& parent) const {
  if (parent.isValid()) return 0;
  int count = 0;
  ColumnDefs(m_columns, &count);
  return count;
}

QVariant TMessageModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  int count = 0;
  const TColumnDef* defs = ColumnDefs(m_columns, &count);
  if (section < 0 || section >= count) return {};
  return QString::fromLatin1(defs[section].Title);
}

QVariant TMessageModel::data(const QModelIndex& index, int role) const {
  // Indexes past the rows or columns give an empty value.
  if (!index.isValid() || index.row() >= rowCount() || index.column() >= columnCount()) return {};
  if (role == Qt::TextAlignmentRole) {
    int count = 0;
    const TColumnDef* defs = ColumnDefs(m_columns, &count);
    return defs[index.column()].Count ? QVariant(int(Qt::AlignRight | Qt::AlignVCenter))
                                      : QVariant();
  }
  // SortRole gives raw numbers for the time, size and number columns, so sorting is numeric (9
  // before 10) while the display shows formatted text.
  if (role == Qt::DisplayRole || role == SortRole) return Cell(index.row(), index.column(), role);
  // FilterRole is the whole body plus every displayed cell joined by newlines, so the filter also
  // matches body text beyond the preview.
  if (role == FilterRole) {
    QString text = ToQ(m_messages[std::size_t(index.row())].Body);
    for (int column = 0; column < columnCount(); ++column)
      text += '\n' + Cell(index.row(), column, Qt::DisplayRole).toString();
    return text;
  }
  return {};
}

QVariant TMessageModel::Cell(int row, int column, int role) const {
  const TBrokerMessage& m = m_messages[std::size_t(row)];
  const bool sort = role == SortRole;
  // One value serves two roles: the number under SortRole, the shown text otherwise.
  auto number = [&](qlonglong value, const QString& shown) -> QVariant {
    return sort ? QVariant(value) : QVariant(shown);
  };
  auto time = [&](std::int64_t ms) { return number(qlonglong(ms), TimeText(ms)); };
  auto size = [&] { return number(qlonglong(m.Body.size()), CountText(m.Body.size())); };
  auto header = [&](std::string_view name) { return ToQ(m.Header(name)); };
  // An absent or unreadable header sorts as -1, ahead of every readable value.
  auto headerNumber = [&](std::string_view name) {
    const std::string value = m.Header(name);
    return number(NumberOf(value), ToQ(value));
  };
  switch (m_columns) {
    case TMessageColumns::ActiveMQ:
      switch (column) {
        case 0:
          return ToQ(m.Id);
        case 1:
          return time(m.Timestamp);
        case 2:
          return headerNumber("priority");
        case 3:
          return header("persistent");
        case 4:
          return header("correlation-id");
        case 5:
          return header("type");
        case 6:
          return size();
        default:
          // The last column; any higher column number is stopped by the range check in data().
          return BodyPreview(m.Body);
      }
    case TMessageColumns::SQS:
      switch (column) {
        case 0:
          return ToQ(m.Id);
        case 1:
          return header("md5");
        case 2:
          return time(m.Timestamp);
        case 3:
          return headerNumber("ApproximateReceiveCount");
        default:
          return BodyPreview(m.Body);
      }
    case TMessageColumns::XmlBlaster: {
      // The XB fields parsed when the row was added, kept at the same row as the message.
      const TXbFields& xb = m_xb[std::size_t(row)];
      switch (column) {
        case 0:
          return xb.Oid;
        case 1:
          return time(xb.Received);
        case 2:
          return xb.ContentType;
        case 3:
          return size();
        default:
          return BodyPreview(m.Body);
      }
    }
  }
  return {};
}

// The oid defaults to the destination. The "key" header is read as XML and only its first element
// is looked at; the "qos" header is searched for the first rcvTimestamp.
TMessageModel::TXbFields TMessageModel::ParseXb(const TBrokerMessage& message) {
  TXbFields fields;
  fields.Oid = ToQ(message.Destination);
  QXmlStreamReader key(QByteArray::fromStdString(message.Header("key")));
  // The loop ends after the first start element whatever its name, so a first element other than
  // "key" leaves the defaults.
  while (key.readNextStartElement()) {
    if (key.name() == QLatin1String("key")) {
      const auto attributes = key.attributes();
      if (attributes.hasAttribute(QStringLiteral("oid")))
        fields.Oid = attributes.value(QStringLiteral("oid")).toString();
      // A missing contentMime attribute gives an empty content type.
      fields.ContentType = attributes.value(QStringLiteral("contentMime")).toString();
    }
    break;
  }
  QXmlStreamReader qos(QByteArray::fromStdString(message.Header("qos")));
  while (!qos.atEnd()) {
    qos.readNext();
    if (qos.isStartElement() && qos.name() == QLatin1String("rcvTimestamp")) {
      bool ok = false;
      const qlonglong nanos = qos.attributes().value(QStringLiteral("nanos")).toLongLong(&ok);
      // Nanoseconds to milliseconds: 5,000,000 nanos give 5 ms. An unreadable value leaves
      // Received at 0.
      if (ok) fields.Received = nanos / 1'000'000;
      break;
    }
  }
  // Falls back to the message's own timestamp when no usable rcvTimestamp was found.
  if (fields.Received == 0) fields.Received = message.Timestamp;
  return fields;
}

// Replaces all rows in one model reset, switching the column set at the same time.
void TMessageModel::Reset(TMessageColumns columns, TBrokerMessageList messages) {
  beginResetModel();
  m_columns = columns;
  m_messages.clear();
  m_xb.clear();
  for (TBrokerMessage& message : messages) {
    // m_xb is filled only for XB columns, so it is either empty or exactly as long as m_messages.
    if (columns == TMessageColumns::XmlBlaster) m_xb.push_back(ParseXb(message));
    m_messages.push_back(std::move(message));
  }
  endResetModel();
}

// A limit of 0 means no limit. Example with limit 100 and 80 rows: a batch of 150 skips its oldest
// 50 and drops all 80 old rows, returning 130; a batch of 30 drops the 10 oldest, returning 10.
std::size_t TMessageModel::Append(TBrokerMessageList messages, std::size_t limit) {
  if (messages.empty()) return 0;
  // Of a batch larger than the limit only its newest get in.
  std::size_t skipped = 0;
  if (limit > 0 && messages.size() > limit) skipped = messages.size() - limit;
  const std::size_t adding = messages.size() - skipped;
  std::size_t dropped = 0;
  if (limit > 0 && m_messages.size() + adding > limit)
    dropped = std::min(m_messages.size(), m_messages.size() + adding - limit);
  if (dropped > 0) {
    // The oldest rows, at the front, are removed in one notified range before the new rows are
    // inserted.
    beginRemoveRows(QModelIndex(), 0, static_cast<int>(dropped) - 1);
    m_messages.erase(m_messages.begin(), m_messages.begin() + std::ptrdiff_t(dropped));
    if (!m_xb.empty()) m_xb.erase(m_xb.begin(), m_xb.begin() + std::ptrdiff_t(dropped));
    endRemoveRows();
  }
  // New rows always go at the end, after the kept ones.
  const int first = static_cast<int>(m_messages.size());
  beginInsertRows(QModelIndex(), first, first + static_cast<int>(adding) - 1);
  for (std::size_t i = skipped; i < messages.size(); ++i) {
    if (m_columns == TMessageColumns::XmlBlaster) m_xb.push_back(ParseXb(messages[i]));
    m_messages.push_back(std::move(messages[i]));
  }
  endInsertRows();
  return dropped + skipped;
}

// Removes the first row with this Id. Returns false, changing nothing, when no row has it.
bool TMessageModel::Remove(const std::string& id) {
  const auto it = std::find_if(m_messages.begin(), m_messages.end(),
                               [&](const TBrokerMessage& m) { return m.Id == id; });
  if (it == m_messages.end()) return false;
  const auto row = it - m_messages.begin();
  beginRemoveRows(QModelIndex(), static_cast<int>(row), static_cast<int>(row));
  m_messages.erase(it);
  // m_xb is cut at the same row when it is filled, keeping the two lists in step.
  if (!m_xb.empty()) m_xb.erase(m_xb.begin() + row);
  endRemoveRows();
  return true;
}

// ---------------------------------------------------------------- TMessageFilterModel

TMessageFilterModel::TMessageFilterModel(QObject* parent) : QSortFilterProxyModel(parent) {
  // Sorting uses the model's numeric SortRole, not the displayed text.
  setSortRole(TMessageModel::SortRole);
}

void TMessageFilterModel::SetFilterText(const QString& text) {
  // Unchanged text causes no re-filtering.
  if (text == m_filter) return;
  m_filter = text;
  invalidateRowsFilter();
}

// A case-insensitive substring test against the row's FilterRole text. Column 0 suffices because
// that text already covers the whole row.
bool TMessageFilterModel::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const {
  if (m_filter.isEmpty()) return true;
  const QModelIndex index = sourceModel()->index(sourceRow, 0, sourceParent);
  return sourceModel()
      ->data(index, TMessageModel::FilterRole)
      .toString()
      .contains(m_filter, Qt::CaseInsensitive);
}

// ---------------------------------------------------------------- TMessageView

TMessageView::TMessageView(QWidget* parent) : QWidget(parent) {
  m_model = new TMessageModel(this);
  m_proxy = new TMessageFilterModel(this);
  m_proxy->setSourceModel(m_model);

  m_filter = new QLineEdit(this);
  m_filter->setPlaceholderText(QStringLiteral("Filter"));
  m_filter->setToolTip(
      QStringLiteral("Shows only the messages with this text in a column or the body"));
  // The tool row starts empty; TMainForm::AddMessageTools adds its buttons.
  m_toolRow = new QWidget(this);
  auto* toolLayout = new QHBoxLayout(m_toolRow);
  toolLayout->setContentsMargins(0, 0, 0, 0);
  m_status = new QLabel(this);
  m_status->setTextInteractionFlags(Qt::TextSelectableByMouse);
  auto* top = new QHBoxLayout;
  top->setContentsMargins(0, 0, 0, 0);
  top->addWidget(m_filter, 1);
  top->addWidget(m_toolRow);
  top->addWidget(m_status);

  m_grid = new QTableView(this);
  m_grid->setModel(m_proxy);
  m_grid->setSelectionBehavior(QAbstractItemView::SelectRows);
  m_grid->setSelectionMode(QAbstractItemView::ExtendedSelection);
  m_grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
  m_grid->setWordWrap(false);
  m_grid->verticalHeader()->setVisible(false);
  m_grid->verticalHeader()->setDefaultSectionSize(m_grid->fontMetrics().height() + 6);
  m_grid->horizontalHeader()->setStretchLastSection(true);
  // Arrival order until the user picks a column.
  m_grid->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
  m_grid->setSortingEnabled(true);

  auto* detail = new QWidget(this);
  m_bodyForm = new QLabel(detail);
  m_copyHeaders = new QPushButton(QStringLiteral("Copy Headers"), detail);
  m_copyBody = new QPushButton(QStringLiteral("Copy Body"), detail);
  m_copyHeaders->setToolTip(
      QStringLiteral("Copies the headers and properties as name: value lines"));
  m_copyBody->setToolTip(QStringLiteral("Copies the body as shown"));
  auto* buttons = new QHBoxLayout;
  buttons->setContentsMargins(0, 0, 0, 0);
  buttons->addWidget(m_bodyForm, 1);
  buttons->addWidget(m_copyHeaders);
  buttons->addWidget(m_copyBody);
  m_headers = new QTableWidget(0, 3, detail);
  m_headers->setHorizontalHeaderLabels(
      {QStringLiteral("Name"), QStringLiteral("Value"), QStringLiteral("Kind")});
  m_headers->setEditTriggers(QAbstractItemView::NoEditTriggers);
  m_headers->setWordWrap(false);
  m_headers->verticalHeader()->setVisible(false);
  m_headers->horizontalHeader()->setStretchLastSection(true);
  m_headers->verticalHeader()->setDefaultSectionSize(m_headers->fontMetrics().height() + 6);
  m_body = new QPlainTextEdit(detail);
  m_body->setReadOnly(true);
  // A fixed-width font keeps the columns of a hex dump aligned.
  m_body->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  auto* sides = new QSplitter(Qt::Horizontal, detail);
  sides->addWidget(m_headers);
  sides->addWidget(m_body);
  sides->setStretchFactor(0, 2);
  sides->setStretchFactor(1, 3);
  auto* detailLayout = new QVBoxLayout(detail);
  detailLayout->setContentsMargins(0, 0, 0, 0);
  detailLayout->addLayout(buttons);
  detailLayout->addWidget(sides, 1);

  m_splitter = new QSplitter(Qt::Vertical, this);
  m_splitter->addWidget(m_grid);
  m_splitter->addWidget(detail);
  m_splitter->setStretchFactor(0, 3);
  m_splitter->setStretchFactor(1, 2);
  m_splitter->setChildrenCollapsible(false);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addLayout(top);
  layout->addWidget(m_splitter, 1);

  connect(m_filter, &QLineEdit::textChanged, this, [this](const QString& text) {
    m_proxy->SetFilterText(text);
    UpdateStatus();
  });
  // A new current row refreshes the detail, skipped when it is the message already shown.
  connect(m_grid->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [this] { ShowCurrent(); });
  // Forced on reset because a new message may sit at the shown message's old address.
  connect(m_proxy, &QAbstractItemModel::modelReset, this, [this] { ShowCurrent(true); });
  // A removal in the middle moves the later records, and a removed record's place may hold a
  // new one later: either way the address no longer names the message shown.
  connect(m_model, &QAbstractItemModel::rowsAboutToBeRemoved, this,
          [this](const QModelIndex&, int first, int last) {
            // Removal starting at a later row clears m_shown outright. Removal from the front, as
            // Append does with its oldest rows, clears it only if the shown message is among the
            // removed ones.
            if (first > 0) m_shown = nullptr;
            for (int row = first; row <= last && m_shown != nullptr; ++row)
              if (&m_model->At(row) == m_shown) m_shown = nullptr;
          });
  // When m_shown was cleared above, ShowCurrent redraws the detail even if the current row stays
  // on the same place.
  connect(m_proxy, &QAbstractItemModel::rowsRemoved, this, [this] { ShowCurrent(); });
  // Copies "name: value" lines for every detail row; the Kind column is left out.
  connect(m_copyHeaders, &QPushButton::clicked, this, [this] {
    QStringList lines;
    for (int row = 0; row < m_headers->rowCount(); ++row)
      lines << m_headers->item(row, 0)->text() + QStringLiteral(": ") +
                   m_headers->item(row, 1)->text();
    QApplication::clipboard()->setText(lines.join('\n'));
  });
  // Copies the text as displayed, meaning the pretty-printed form or the hex dump, not the raw
  // bytes.
  connect(m_copyBody, &QPushButton::clicked, this,
          [this] { QApplication::clipboard()->setText(m_body->toPlainText()); });
  ShowCurrent(true);
  UpdateStatus();
}

// Leaves watch mode, clearing the row limit and the dropped count, then loads the rows and fits
// the columns.
void TMessageView::SetMessages(TMessageColumns columns, TBrokerMessageList messages,
                               bool moreRemain) {
  m_watching = false;
  m_limit = 0;
  m_dropped = 0;
  m_moreRemain = moreRemain;
  m_model->Reset(columns, std::move(messages));
  FitColumns();
  UpdateStatus();
}

void TMessageView::Clear() {
  // Keeps the current column set and empties the grid.
  SetMessages(m_model->Columns(), {}, false);
}

std::size_t TMessageView::Count() const {
  return m_model->Count();
}

// Returns copies of the selected rows in grid order. With no selection it returns every row that
// passes the filter, so rows hidden by the filter are not included.
TBrokerMessageList TMessageView::SelectedOrAll() const {
  std::vector<int> rows;
  for (const QModelIndex& index : m_grid->selectionModel()->selectedRows())
    rows.push_back(index.row());
  if (rows.empty()) {
    for (int row = 0; row < m_proxy->rowCount(); ++row) rows.push_back(row);
  } else {
    // Sorted by view row, so an export follows the grid's order rather than the order the rows
    // were clicked.
    std::sort(rows.begin(), rows.end());
  }
  TBrokerMessageList messages;
  messages.reserve(rows.size());
  for (int row : rows)
    messages.push_back(m_model->At(m_proxy->mapToSource(m_proxy->index(row, 0)).row()));
  return messages;
}

bool TMessageView::RemoveMessage(const std::string& id) {
  const bool removed = m_model->Remove(id);
  if (removed) UpdateStatus();
  return removed;
}

// The pointer points into the model and is only meaningful until the model's rows change.
const TBrokerMessage* TMessageView::CurrentMessage() const {
  const QModelIndex current = m_grid->currentIndex();
  if (!current.isValid()) return nullptr;
  const QModelIndex source = m_proxy->mapToSource(current);
  if (!source.isValid()) return nullptr;
  return &m_model->At(source.row());
}

// Runs after SetMessages because that call turns watch mode off and clears the limit.
void TMessageView::BeginWatch(TMessageColumns columns, std::size_t limit) {
  SetMessages(columns, {}, false);
  m_watching = true;
  m_limit = limit;
  UpdateStatus();
}

void TMessageView::Append(TBrokerMessage message) {
  TBrokerMessageList one;
  one.push_back(std::move(message));
  Append(std::move(one));
}

void TMessageView::Append(TBrokerMessageList messages) {
  if (messages.empty()) return;
  // Columns are fitted only when the first rows arrive into an empty grid, so the widths come from
  // real data and do not jump on every batch.
  const bool first = m_model->Count() == 0;
  m_dropped += m_model->Append(std::move(messages), m_limit);
  if (first) FitColumns();
  UpdateStatus();
}

// Adds drops reported by the caller to the count shown in watch mode.
void TMessageView::AddDropped(std::size_t count) {
  if (count == 0) return;
  m_dropped += count;
  UpdateStatus();
}

QString TMessageView::StatusText() const {
  const std::size_t total = m_model->Count();
  const auto shown = static_cast<std::size_t>(m_proxy->rowCount());
  // Examples: "1,234 shown" unfiltered; "12 of 1,234 shown" with a filter, followed by ", 0
  // dropped" while watching.
  QString text = shown == total ? CountText(total) + QStringLiteral(" shown")
                                : CountText(shown) + QStringLiteral(" of ") + CountText(total) +
                                      QStringLiteral(" shown");
  if (m_moreRemain) text += QStringLiteral(", more remain");
  if (m_watching) text += QStringLiteral(", ") + CountText(m_dropped) + QStringLiteral(" dropped");
  return text;
}

void TMessageView::UpdateStatus() {
  m_status->setText(StatusText());
}

void TMessageView::FitColumns() {
  // Widths from the header and the first rows only: fitting every row of a large browse
  // would cost more than the browse.
  const QFontMetrics metrics = m_grid->fontMetrics();
  const int columns = m_model->columnCount();
  // The first 50 model rows, in arrival order rather than the sorted view.
  const int rows = std::min(m_model->rowCount(), 50);
  // The last column is skipped because it stretches to fill the grid.
  for (int column = 0; column + 1 < columns; ++column) {
    int width = metrics.horizontalAdvance(m_model->headerData(column, Qt::Horizontal).toString());
    for (int row = 0; row < rows; ++row)
      width = std::max(
          width, metrics.horizontalAdvance(m_model->data(m_model->index(row, column)).toString()));
    // The width adds 16 pixels of padding and is capped at 40 average characters, so one long
    // value cannot widen a column past that.
    m_grid->setColumnWidth(column, std::min(width + 16, 40 * metrics.averageCharWidth()));
  }
}

// Refills the header table and the body pane for the current row. Unless forced, a non-null
// message that is already shown is not redrawn.
void TMessageView::ShowCurrent(bool force) {
  const TBrokerMessage* message = CurrentMessage();
  if (!force && message != nullptr && message == m_shown) return;
  m_shown = message;
  m_copyHeaders->setEnabled(message != nullptr);
  m_copyBody->setEnabled(message != nullptr);
  m_headers->setRowCount(0);
  if (message == nullptr) {
    m_bodyForm->setText(QStringLiteral("No message selected"));
    m_body->clear();
    return;
  }
  std::vector<std::array<QString, 3>> rows;
  rows.reserve(3 + message->Headers.size() + message->Properties.size());
  const QString field = QStringLiteral("message");
  // Fields of the message itself come first, marked "message"; empty ones and a zero timestamp are
  // left out.
  if (!message->Id.empty()) rows.push_back({QStringLiteral("id"), ToQ(message->Id), field});
  if (!message->Destination.empty())
    rows.push_back({QStringLiteral("destination"), ToQ(message->Destination), field});
  if (message->Timestamp != 0)
    rows.push_back({QStringLiteral("timestamp"),
                    TimeText(message->Timestamp) + QStringLiteral(" (") +
                        QString::number(message->Timestamp) + ')',
                    field});
  for (const auto& [name, value] : message->Headers)
    rows.push_back({ToQ(name), ShownValue(name, value), QStringLiteral("header")});
  for (const auto& [name, value] : message->Properties)
    rows.push_back({ToQ(name), ToQ(value), QStringLiteral("property")});
  // Painting is switched off while the rows are filled and switched back on once they are all in.
  m_headers->setUpdatesEnabled(false);
  m_headers->setRowCount(static_cast<int>(rows.size()));
  for (int row = 0; row < static_cast<int>(rows.size()); ++row)
    for (int column = 0; column < 3; ++column) {
      auto* item = new QTableWidgetItem(rows[std::size_t(row)][std::size_t(column)]);
      m_headers->setItem(row, column, item);
    }
  m_headers->resizeColumnToContents(0);
  m_headers->setUpdatesEnabled(true);

  TBodyForm form = TBodyForm::Text;
  const QString text = BodyText(message->Body, &form);
  // Tells the two hex cases apart: valid UTF-8 that holds control bytes, or bytes that are not
  // UTF-8 at all.
  const bool utf8 = adapters::IsValidUtf8(message->Body);
  QString what;
  switch (form) {
    case TBodyForm::Json:
      what = QStringLiteral("JSON, pretty-printed");
      break;
    case TBodyForm::Xml:
      what = QStringLiteral("XML, pretty-printed");
      break;
    case TBodyForm::Text:
      what = QStringLiteral("text");
      break;
    case TBodyForm::Hex:
      what = utf8 ? QStringLiteral("binary, shown as hex")
                  : QStringLiteral("not valid UTF-8, shown as hex");
      break;
  }
  m_bodyForm->setText(QStringLiteral("Body: ") + CountText(message->Body.size()) +
                      QStringLiteral(" bytes, ") + what);
  // Only plain text wraps; pretty-printed bodies and hex dumps keep their lines whole.
  m_body->setLineWrapMode(form == TBodyForm::Text ? QPlainTextEdit::WidgetWidth
                                                  : QPlainTextEdit::NoWrap);
  m_body->setPlainText(text);
}

}  // namespace velquon::app
