// TMessageModel, TMessageFilterModel and TMessageView offscreen: the columns of each broker
// kind from records as the adapters build them, sorting by value, the filter, the status line
// and the detail view's body forms.
#include <gtest/gtest.h>

#include <string>

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>
#include <QTableWidget>

#include "WindowTestSupport.h"
#include "app/MessageView.h"

namespace velquon::app {
namespace {

using adapters::TBrokerMessage;
using adapters::TBrokerMessageList;

// Offscreen tests for the message grid and its detail pane. Helper builders make broker records in
// the shape each adapter kind produces. A fixture holds one TMessageView and attaches fatal
// QAbstractItemModelTester checks to both its proxy and its source model. The tests load records
// through SetMessages, or through BeginWatch and Append. They then read cells, header titles and
// status text back through the proxy, or select a row and inspect the detail widgets. A
// parameterised suite checks that BodyText picks the right body form for text, JSON, XML, broken
// markup, binary data and invalid UTF-8.
const auto* const kQtEnvironment =
    ::testing::AddGlobalTestEnvironment(new testing::TQtEnvironment("app_message_view_tests"));

// As the ActiveMQ adapter builds a record from a MESSAGE frame.
TBrokerMessage AmqMessage(int n, std::int64_t timestamp, int priority, std::string body) {
  // Odd n gives persistent "true" and even n gives "false", so tests can tell alternate records
  // apart.
  TBrokerMessage m;
  m.Id = "ID:host-1234-1:1:1:1:" + std::to_string(n);
  m.Destination = "/queue/orders.in";
  m.Timestamp = timestamp;
  // content-length is taken from body.size() here, before the body is moved into the record, so it
  // always matches the byte count. For "hi\nthere" it is 8.
  m.Headers = {{"expires", "0"},
               {"priority", std::to_string(priority)},
               {"persistent", n % 2 ? "true" : "false"},
               {"correlation-id", "corr-" + std::to_string(n)},
               {"type", "order"},
               {"content-length", std::to_string(body.size())}};
  m.Properties = {{"region", "north"}, {"attempt", std::to_string(n)}};
  // Moved last because the headers above still read from body.
  m.Body = std::move(body);
  return m;
}

// As the SQS JSON adapter builds a record from a received message.
TBrokerMessage SqsMessage(const std::string& id, std::int64_t sent, int receives) {
  TBrokerMessage m;
  m.Id = id;
  m.Destination = "http://127.0.0.1:4566/000000000000/orders";
  m.Timestamp = sent;
  // The receipt handle is 34 characters plus 200 'x', so 234 in all. This makes it long enough to
  // prove the detail pane shortens it.
  m.Headers = {{"md5", "5d41402abc4b2a76b9719d911017c592"},
               {"receipt-handle", "AQEBwJnKyrHigUMZj6rYigCgxlaS3SLy0a" + std::string(200, 'x')},
               {"SentTimestamp", std::to_string(sent)},
               {"ApproximateReceiveCount", std::to_string(receives)}};
  m.Body = "hello";
  return m;
}

// As the xmlBlaster adapter builds a record from a message unit.
TBrokerMessage XbMessage(const std::string& oid, long long nanos, const std::string& mime) {
  // No Id or Timestamp is set. The xmlBlaster columns must come from parsing the key and qos XML
  // strings, and the Received time comes from the nanos attribute.
  TBrokerMessage m;
  m.Destination = oid;
  m.Headers = {{"key", "<key oid='" + oid + "' contentMime='" + mime + "'/>"},
               {"qos", "<qos><key oid='" + oid + "'/><rcvTimestamp nanos='" +
                           std::to_string(nanos) + "'/></qos>"}};
  m.Body = "<a><b>1</b></a>";
  return m;
}

// Reads the horizontal header title at display role, from either the proxy or the source model.
QString Header(const QAbstractItemModel& model, int column) {
  return model.headerData(column, Qt::Horizontal).toString();
}

QStringList Headers(const QAbstractItemModel& model) {
  QStringList titles;
  for (int c = 0; c < model.columnCount(); ++c) titles << Header(model, c);
  return titles;
}

// Reads a cell's display text, which is what the grid renders, not the underlying sort value.
QString Cell(const QAbstractItemModel& model, int row, int column) {
  return model.data(model.index(row, column)).toString();
}

class MessageViewTest : public ::testing::Test {
 protected:
  // Declared before the testers because members are built in declaration order, and the testers
  // take View.Proxy() and View.Model() in their initialisers.
  TMessageView View;
  // In Fatal mode, any inconsistent signal or index during inserts, removals, resets or sorts
  // aborts the test at once.
  QAbstractItemModelTester Tester{View.Proxy(),
                                  QAbstractItemModelTester::FailureReportingMode::Fatal};
  QAbstractItemModelTester SourceTester{View.Model(),
                                        QAbstractItemModelTester::FailureReportingMode::Fatal};

  // Sets the current index on proxy column 0 of the row, which is the row the detail pane shows.
  void Select(int row) { View.Grid()->setCurrentIndex(View.Proxy()->index(row, 0)); }
};

TEST(MessageColumnsTest, FollowTheConnectionType) {
  EXPECT_EQ(TMessageColumns::ActiveMQ, ColumnsFor("AMQ"));
  EXPECT_EQ(TMessageColumns::SQS, ColumnsFor("SQS"));
  // Both SQS connection types map to the same column set.
  EXPECT_EQ(TMessageColumns::SQS, ColumnsFor("SQSJSON"));
  EXPECT_EQ(TMessageColumns::XmlBlaster, ColumnsFor("XB"));
}

TEST_F(MessageViewTest, ActiveMqColumnsComeFromTheRecord) {
  View.SetMessages(TMessageColumns::ActiveMQ, {AmqMessage(7, 1'700'000'000'123, 4, "hi\nthere")},
                   false);
  const QAbstractItemModel& m = *View.Proxy();
  EXPECT_EQ((QStringList{"Message ID", "Timestamp", "Priority", "Persistent", "Correlation ID",
                         "Type", "Size", "Body"}),
            Headers(m));
  EXPECT_EQ("ID:host-1234-1:1:1:1:7", Cell(m, 0, 0));
  // The expected value is formatted through QDateTime, so it uses the same local zone as the view
  // and holds in any time zone.
  EXPECT_EQ(QDateTime::fromMSecsSinceEpoch(1'700'000'000'123)
                .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")),
            Cell(m, 0, 1));
  EXPECT_EQ("4", Cell(m, 0, 2));
  EXPECT_EQ("true", Cell(m, 0, 3));
  EXPECT_EQ("corr-7", Cell(m, 0, 4));
  EXPECT_EQ("order", Cell(m, 0, 5));
  EXPECT_EQ("8", Cell(m, 0, 6));
  // The newline in the body is drawn as " ↵ " so the cell stays on one line.
  EXPECT_EQ(QStringLiteral("hi \u21B5 there"), Cell(m, 0, 7));
}

TEST_F(MessageViewTest, SqsColumnsShowNoReceiptHandle) {
  View.SetMessages(TMessageColumns::SQS, {SqsMessage("m-1", 1'700'000'000'000, 3)}, false);
  const QAbstractItemModel& m = *View.Proxy();
  EXPECT_EQ((QStringList{"Message ID", "MD5", "Sent", "Receive Count", "Body"}), Headers(m));
  EXPECT_EQ("m-1", Cell(m, 0, 0));
  EXPECT_EQ("5d41402abc4b2a76b9719d911017c592", Cell(m, 0, 1));
  // Only non-empty is checked, since the rendered Sent time depends on the local zone.
  EXPECT_FALSE(Cell(m, 0, 2).isEmpty());
  EXPECT_EQ("3", Cell(m, 0, 3));
  EXPECT_EQ("hello", Cell(m, 0, 4));
  // The detail shows the handle cut; the record keeps it whole.
  Select(0);
  const std::string handle = View.CurrentMessage()->Header("receipt-handle");
  EXPECT_EQ(234u, handle.size());
  // Scans the header table for the receipt-handle row. The shown value must be under 60 characters
  // and must not hold the 200-'x' tail.
  for (int row = 0; row < View.HeaderTable()->rowCount(); ++row) {
    if (View.HeaderTable()->item(row, 0)->text() != "receipt-handle") continue;
    const QString shown = View.HeaderTable()->item(row, 1)->text();
    EXPECT_LT(shown.size(), 60);
    EXPECT_FALSE(shown.contains(QString(100, 'x')));
  }
}

TEST_F(MessageViewTest, XmlBlasterColumnsComeFromKeyAndQos) {
  View.SetMessages(TMessageColumns::XmlBlaster,
                   {XbMessage("HelloWorld", 1'700'000'000'123'456'789LL, "text/xml")}, false);
  const QAbstractItemModel& m = *View.Proxy();
  EXPECT_EQ((QStringList{"Key Oid", "Received", "Content Type", "Size", "Body"}), Headers(m));
  EXPECT_EQ("HelloWorld", Cell(m, 0, 0));
  // 1,700,000,000,123,456,789 ns divided by 1,000,000 gives 1,700,000,000,123 ms. The remaining
  // 456,789 ns do not appear in the .zzz field.
  EXPECT_EQ(QDateTime::fromMSecsSinceEpoch(1'700'000'000'123)
                .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")),
            Cell(m, 0, 1));
  EXPECT_EQ("text/xml", Cell(m, 0, 2));
  // "<a><b>1</b></a>" is 3+3+1+4+4 = 15 bytes.
  EXPECT_EQ("15", Cell(m, 0, 3));
}

// Text sorting would put "10" before "9" and 1,000 bytes before 200.
TEST_F(MessageViewTest, SortsNumbersAndTimesByValue) {
  View.SetMessages(TMessageColumns::ActiveMQ,
                   {AmqMessage(1, 9'000, 9, std::string(200, 'a')),
                    AmqMessage(2, 10'000, 10, std::string(1000, 'b')),
                    AmqMessage(3, 100'000, 0, std::string(30, 'c'))},
                   false);
  const QAbstractItemModel& m = *View.Proxy();
  // Priorities are 9, 10 and 0. Sorting by value gives 0, 9, 10, whereas text order would give
  // "0", "10", "9".
  View.Grid()->sortByColumn(2, Qt::AscendingOrder);  // priority
  EXPECT_EQ("0", Cell(m, 0, 2));
  EXPECT_EQ("9", Cell(m, 1, 2));
  EXPECT_EQ("10", Cell(m, 2, 2));
  // Sizes are 200, 1000 and 30. The cell shows "1,000" with a group separator, yet it still sorts
  // as the largest.
  View.Grid()->sortByColumn(6, Qt::DescendingOrder);  // size
  EXPECT_EQ("1,000", Cell(m, 0, 6));
  EXPECT_EQ("200", Cell(m, 1, 6));
  EXPECT_EQ("30", Cell(m, 2, 6));
  // Timestamps 9,000, 10,000 and 100,000 put records 1, 2 and 3 in that order.
  View.Grid()->sortByColumn(1, Qt::AscendingOrder);  // timestamp
  EXPECT_TRUE(Cell(m, 0, 0).endsWith(":1"));
  EXPECT_TRUE(Cell(m, 1, 0).endsWith(":2"));
  EXPECT_TRUE(Cell(m, 2, 0).endsWith(":3"));
  // SelectedOrAll follows the grid's order.
  const TBrokerMessageList all = View.SelectedOrAll();
  ASSERT_EQ(3u, all.size());
  // With no selection, SelectedOrAll returns every row in the proxy's current sorted order.
  EXPECT_EQ(9'000, all[0].Timestamp);
  View.Grid()->sortByColumn(1, Qt::DescendingOrder);
  EXPECT_EQ(100'000, View.SelectedOrAll()[0].Timestamp);
}

TEST_F(MessageViewTest, FilterMatchesAnyColumnAndTheBody) {
  TBrokerMessageList list;
  for (int n = 0; n < 10; ++n)
    list.push_back(AmqMessage(n, 1000 + n, 4, "body " + std::to_string(n)));
  list[3].Body = "the Needle is here";
  // Index 4 is the "type" header, so this value reaches the Type column, not the body.
  list[6].Headers[4].second = "needle-corr";
  View.SetMessages(TMessageColumns::ActiveMQ, std::move(list), false);
  EXPECT_EQ("10 shown", View.StatusText());
  // "NEEDLE" matches "Needle" in a body and "needle-corr" in a cell, so the match ignores case.
  View.FilterEdit()->setText("NEEDLE");
  ASSERT_EQ(2, View.Proxy()->rowCount());
  EXPECT_EQ("2 of 10 shown", View.StatusText());
  EXPECT_EQ("2 of 10 shown", View.StatusLabel()->text());
  // SelectedOrAll only returns rows that pass the filter.
  EXPECT_EQ(2u, View.SelectedOrAll().size());
  View.FilterEdit()->clear();
  EXPECT_EQ(10, View.Proxy()->rowCount());
}

TEST_F(MessageViewTest, StatusSaysWhenABrowseWasCapped) {
  TBrokerMessageList list;
  for (int n = 0; n < 1000; ++n) list.push_back(AmqMessage(n, 1000 + n, 4, "x"));
  // The third argument marks the list as capped, which adds ", more remain" to the status.
  View.SetMessages(TMessageColumns::ActiveMQ, std::move(list), true);
  EXPECT_EQ("1,000 shown, more remain", View.StatusText());
  EXPECT_EQ(1000u, View.Count());
  // A fresh SetMessages replaces both the rows and the capped flag.
  View.SetMessages(TMessageColumns::ActiveMQ, {AmqMessage(1, 1, 4, "x")}, false);
  EXPECT_EQ("1 shown", View.StatusText());
  View.Clear();
  EXPECT_EQ("0 shown", View.StatusText());
  EXPECT_EQ(0u, View.Count());
}

TEST_F(MessageViewTest, RemoveAndSelectionAndCurrent) {
  TBrokerMessageList list;
  for (int n = 0; n < 5; ++n) list.push_back(SqsMessage("m-" + std::to_string(n), 1000 + n, 1));
  View.SetMessages(TMessageColumns::SQS, std::move(list), false);
  // Right after a load nothing is current, so CurrentMessage is null.
  EXPECT_EQ(nullptr, View.CurrentMessage());
  Select(2);
  ASSERT_NE(nullptr, View.CurrentMessage());
  EXPECT_EQ("m-2", View.CurrentMessage()->Id);
  EXPECT_TRUE(View.RemoveMessage("m-2"));
  // The second removal of the same id finds nothing and returns false.
  EXPECT_FALSE(View.RemoveMessage("m-2"));
  EXPECT_EQ(4u, View.Count());
  EXPECT_EQ("4 shown", View.StatusText());
  View.Grid()->selectionModel()->clearSelection();
  // After m-2 is removed the rows are m-0, m-1, m-3, m-4, so proxy row 3 is m-4. It is selected
  // first, but the result still follows grid order: m-0, then m-4.
  View.Grid()->selectionModel()->select(View.Proxy()->index(3, 0),
                                        QItemSelectionModel::Select | QItemSelectionModel::Rows);
  View.Grid()->selectionModel()->select(View.Proxy()->index(0, 0),
                                        QItemSelectionModel::Select | QItemSelectionModel::Rows);
  const TBrokerMessageList selected = View.SelectedOrAll();
  ASSERT_EQ(2u, selected.size());
  EXPECT_EQ("m-0", selected[0].Id);
  EXPECT_EQ("m-4", selected[1].Id);
}

TEST_F(MessageViewTest, WatchKeepsABoundedBufferAndCountsTheDropped) {
  // In watch mode the status always reports a dropped count, even when it is 0.
  View.BeginWatch(TMessageColumns::ActiveMQ, 3);
  EXPECT_EQ("0 shown, 0 dropped", View.StatusText());
  // With limit 3, records 0 and 1 are evicted, leaving 2, 3, 4 and 2 dropped.
  for (int n = 0; n < 5; ++n) View.Append(AmqMessage(n, 1000 + n, 4, "x"));
  EXPECT_EQ(3u, View.Count());
  EXPECT_EQ(2u, View.Dropped());
  EXPECT_EQ("3 shown, 2 dropped", View.StatusText());
  EXPECT_TRUE(Cell(*View.Proxy(), 0, 0).endsWith(":2"));
  // A batch: two fit after dropping two; of a batch beyond the limit only the newest get in.
  View.Append(TBrokerMessageList{AmqMessage(5, 1, 4, "x"), AmqMessage(6, 1, 4, "x")});
  EXPECT_EQ("3 shown, 4 dropped", View.StatusText());
  EXPECT_TRUE(Cell(*View.Proxy(), 0, 0).endsWith(":4"));
  TBrokerMessageList many;
  for (int n = 7; n < 12; ++n) many.push_back(AmqMessage(n, 1, 4, "x"));
  // The batch of five exceeds the limit. All three held rows and records 7 and 8 are dropped, 4 +
  // 5 = 9 in total, and 9, 10, 11 remain.
  View.Append(std::move(many));
  EXPECT_EQ("3 shown, 9 dropped", View.StatusText());
  EXPECT_TRUE(Cell(*View.Proxy(), 0, 0).endsWith(":9"));
  EXPECT_TRUE(Cell(*View.Proxy(), 2, 0).endsWith(":11"));
}

// The detail always shows the current message, also while a full watch drops the oldest.
TEST_F(MessageViewTest, DetailFollowsTheCurrentMessageWhileTheOldestAreDropped) {
  // With limit 2, each append from the third on evicts the oldest row. The selected row's index
  // therefore shifts, or its row disappears.
  View.BeginWatch(TMessageColumns::ActiveMQ, 2);
  View.Append(AmqMessage(1, 1, 4, "one"));
  View.Append(AmqMessage(2, 2, 4, "two"));
  Select(1);
  EXPECT_EQ("two", View.BodyEdit()->toPlainText());
  for (int n = 3; n <= 6; ++n) {
    SCOPED_TRACE(n);
    View.Append(AmqMessage(n, n, 4, "body " + std::to_string(n)));
    const TBrokerMessage* current = View.CurrentMessage();
    // Once the selected record itself has been evicted, nothing is current, so the first remaining
    // row is selected before comparing.
    if (current == nullptr) {
      Select(0);
      current = View.CurrentMessage();
    }
    ASSERT_NE(nullptr, current);
    EXPECT_EQ(QString::fromStdString(current->Body), View.BodyEdit()->toPlainText());
  }
  View.Append(AmqMessage(7, 7, 4, "seven"));
  Select(1);
  EXPECT_EQ("seven", View.BodyEdit()->toPlainText());
  // Seven appends into a limit of 2 drop records 1 to 5.
  EXPECT_EQ(5u, View.Dropped());
}

struct TBodyCase {
  const char* Name;
  std::string Body;
  TBodyForm Form;
  const char* Contains;  // in the shown text
  const char* Label;     // in the body's caption
};

// Inherits the fixture, so each parameter gets a fresh view with its own model testers.
class BodyFormTest : public MessageViewTest, public ::testing::WithParamInterface<TBodyCase> {};

TEST_P(BodyFormTest, ShowsTheBodyReadably) {
  const TBodyCase& c = GetParam();
  TBodyForm form = TBodyForm::Text;
  // BodyText reports the chosen form through the pointer. The detail pane must then show exactly
  // this text for the same body.
  const QString text = BodyText(c.Body, &form);
  // Compared as int so a mismatch prints a plain number.
  EXPECT_EQ(static_cast<int>(c.Form), static_cast<int>(form));
  EXPECT_TRUE(text.contains(QString::fromUtf8(c.Contains))) << text.toStdString();
  TBrokerMessage m = AmqMessage(1, 1, 4, c.Body);
  View.SetMessages(TMessageColumns::ActiveMQ, {m}, false);
  Select(0);
  EXPECT_EQ(text, View.BodyEdit()->toPlainText());
  // The caption names the form, or gives the reason for falling back to hex.
  EXPECT_TRUE(View.BodyFormLabel()->text().contains(QString::fromUtf8(c.Label)))
      << View.BodyFormLabel()->text().toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Bodies, BodyFormTest,
    ::testing::Values(
        TBodyCase{"PlainText", "just words", TBodyForm::Text, "just words", "text"},
        TBodyCase{"Json", R"({"a":1,"b":[true,null]})", TBodyForm::Json, "    \"a\": 1", "JSON"},
        TBodyCase{"Xml", "<order><id>5</id><item sku='x'/></order>", TBodyForm::Xml,
                  "\n  <id>5</id>", "XML"},
        TBodyCase{"BrokenJsonIsText", "{\"a\":", TBodyForm::Text, "{\"a\":", "text"},
        TBodyCase{"BrokenXmlIsText", "<a><b></a>", TBodyForm::Text, "<a><b></a>", "text"},
        TBodyCase{"Binary", std::string("\x00\x01\x02zip\x03", 7), TBodyForm::Hex,
                  "00000000  00 01 02 7a 69 70 03", "binary"},
        TBodyCase{"InvalidUtf8", "caf\xe9 au lait", TBodyForm::Hex, "63 61 66 e9",
                  "not valid UTF-8"},
        TBodyCase{"Utf8Text", "gr\xc3\xbc\xc3\x9f dich", TBodyForm::Text, "gr\xc3\xbc\xc3\x9f dich",
                  "text"}),
    [](const auto& param) { return std::string(param.param.Name); });

TEST_F(MessageViewTest, PreviewOfBinaryIsHex) {
  // Non-UTF-8 bytes preview as a byte count followed by hex.
  EXPECT_EQ(QStringLiteral("[3 bytes] 00 01 ff"), BodyPreview(std::string("\x00\x01\xff", 3)));
  // The second argument limits the preview to 3 characters, and an ellipsis marks the cut.
  EXPECT_EQ(QStringLiteral("abc\u2026"), BodyPreview("abcdef", 3));
}

// A large body and many properties must not stall or truncate the detail view.
TEST_F(MessageViewTest, DetailCopesWithAMebibyteBodyAndManyProperties) {
  TBrokerMessage text = AmqMessage(1, 1, 4, std::string(1 << 20, 'a'));
  for (int n = 0; n < 100; ++n)
    text.Properties.emplace_back("p" + std::to_string(n), "value " + std::to_string(n));
  TBrokerMessage binary = AmqMessage(2, 2, 4, std::string(1 << 20, '\0'));
  View.SetMessages(TMessageColumns::ActiveMQ, {text, binary}, false);
  Select(0);
  // All 1,048,576 characters reach the editor, with none cut off.
  EXPECT_EQ(1 << 20, View.BodyEdit()->toPlainText().size());
  // id, destination, timestamp, 6 headers, 2 + 100 properties
  EXPECT_EQ(3 + 6 + 102, View.HeaderTable()->rowCount());
  // Properties follow the headers in insertion order, so p99 comes last.
  EXPECT_EQ("p99", View.HeaderTable()->item(View.HeaderTable()->rowCount() - 1, 0)->text());
  Select(1);
  // The hex dump writes 1,048,576 / 16 = 65,536 lines. A trailing newline adds one more empty
  // block.
  EXPECT_EQ(65536, View.BodyEdit()->blockCount() - 1);  // 16 bytes a line, then an empty line
  EXPECT_TRUE(View.BodyFormLabel()->text().contains("1,048,576 bytes"));
  // The grid preview of a binary body shows only the first 16 bytes, then an ellipsis.
  EXPECT_EQ(
      QStringLiteral("[1,048,576 bytes] 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 \u2026"),
      Cell(*View.Proxy(), 1, 7));
}

TEST_F(MessageViewTest, CopyButtonsFillTheClipboard) {
  View.SetMessages(TMessageColumns::ActiveMQ, {AmqMessage(1, 1, 4, R"({"k":"v"})")}, false);
  // The copy button stays disabled until a message is current.
  EXPECT_FALSE(View.CopyBodyButton()->isEnabled());
  Select(0);
  ASSERT_TRUE(View.CopyBodyButton()->isEnabled());
  View.CopyBodyButton()->click();
  EXPECT_EQ(View.BodyEdit()->toPlainText(), QApplication::clipboard()->text());
  View.CopyHeadersButton()->click();
  // The copied headers are written as "name: value" lines and include the properties.
  EXPECT_TRUE(QApplication::clipboard()->text().contains("correlation-id: corr-1"));
  EXPECT_TRUE(QApplication::clipboard()->text().contains("region: north"));
}

}  // namespace
}  // namespace velquon::app
