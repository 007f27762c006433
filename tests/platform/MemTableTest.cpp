/*
 * Tests an in-memory table whose columns are declared with AddField and whose rows go in through
 * Open, Append, SetFieldValue and Post. Cancel, Close, EmptyTable, ClearFields and Redefine manage
 * rows and state. Field names match without regard to case, and stored values are cut to the field
 * size. Calls made in the wrong state raise EDataSetError.
 */
#include "platform/MemTable.h"

#include <gtest/gtest.h>

#include <functional>

namespace velquon::platform {
namespace {

TMemTable MessageTable() {
  TMemTable table;
  // The second argument is the size a value is cut to, and the third is the display width. Body's
  // size of 0 leaves values uncut, since 'text of b' later comes back whole.
  table.AddField("MessageId", 10, 20);
  table.AddField("Body", 0, 40);
  return table;
}

TEST(MemTableTest, RowsAreAppendedAndPostedInOrder) {
  TMemTable table = MessageTable();
  table.Open();
  for (const char* id : {"a", "b"}) {
    table.Append();
    table.SetFieldValue("MessageId", id);
    table.SetFieldValue("body", std::string("text of ") + id);  // names ignore case
    table.Post();
  }
  ASSERT_EQ(2u, table.RecordCount());
  EXPECT_EQ("a", table.Value(0, 0));
  EXPECT_EQ("text of b", table.Value(1, 1));
  EXPECT_EQ(1, table.FieldIndex("BODY"));
  EXPECT_EQ(-1, table.FieldIndex("Missing"));
  EXPECT_EQ(20, table.Fields()[0].DisplayWidth);
}

// A size of 3 counts characters, as the test name says, so the multi-byte inputs keep more than
// three bytes.
TEST(MemTableTest, ValuesAreCutToTheFieldSizeInCharacters) {
  TMemTable table;
  table.AddField("F", 3, 3);
  table.Open();
  const std::pair<std::string, std::string> cases[] = {
      {"ab", "ab"},
      {"abcdef", "abc"},
      {"\xC3\xA4\xC3\xB6\xC3\xBC\xC3\x9F", "\xC3\xA4\xC3\xB6\xC3\xBC"},
      {"a\xE2\x82\xAC"
       "bc",
       "a\xE2\x82\xAC"
       "b"},
  };
  for (const auto& [in, kept] : cases) {
    table.Append();
    table.SetFieldValue("F", in);
    table.Post();
    EXPECT_EQ(kept, table.Value(table.RecordCount() - 1, 0));
  }
}

// Append with a row still pending posts that row first. The second Append therefore leaves 'kept'
// in row 0, and the Post that follows adds a new empty row as row 1.
TEST(MemTableTest, CancelDropsTheRowAndAppendPostsAPendingOne) {
  TMemTable table = MessageTable();
  table.Open();
  table.Append();
  table.SetFieldValue("Body", "dropped");
  table.Cancel();
  EXPECT_EQ(0u, table.RecordCount());
  table.Append();
  table.SetFieldValue("Body", "kept");
  table.Append();
  table.Post();
  ASSERT_EQ(2u, table.RecordCount());
  EXPECT_EQ("kept", table.Value(0, 1));
  // A field that was never set reads back as an empty string.
  EXPECT_EQ("", table.Value(1, 1));
}

TEST(MemTableTest, CloseDropsRowsButKeepsFields) {
  TMemTable table = MessageTable();
  table.Open();
  table.Append();
  table.Post();
  table.Close();
  EXPECT_FALSE(table.Active());
  EXPECT_EQ(0u, table.RecordCount());
  EXPECT_EQ(2u, table.Fields().size());
  table.Open();
  table.Append();
  table.Post();
  // Unlike Close, EmptyTable drops the rows but leaves the table active.
  table.EmptyTable();
  EXPECT_TRUE(table.Active());
  EXPECT_EQ(0u, table.RecordCount());
  table.Close();
  // ClearFields comes after Close because changing fields on an open table raises, as
  // StateErrorsRaise checks.
  table.ClearFields();
  EXPECT_TRUE(table.Fields().empty());
}

// A browse redefines the table whether or not an earlier one left it open.
TEST(MemTableTest, RedefineLeavesAClosedTableWithoutRowsOrFields) {
  for (const bool open : {true, false}) {
    SCOPED_TRACE(open ? "open" : "closed");
    TMemTable table = MessageTable();
    if (open) {
      table.Open();
      table.Append();
      table.Post();
    }
    table.Redefine();
    EXPECT_FALSE(table.Active());
    EXPECT_EQ(0u, table.RecordCount());
    EXPECT_TRUE(table.Fields().empty());
    table.AddField("ID", 25, 10);
    table.Open();
    EXPECT_TRUE(table.Active());
  }
}

// Each action starts from a fresh, closed two-field table, and every one must raise EDataSetError.
// The duplicate case shows that case-insensitive matching also applies to names given to AddField.
TEST(MemTableTest, StateErrorsRaise) {
  const std::pair<const char*, std::function<void(TMemTable&)>> cases[] = {
      {"open without fields", [](TMemTable& t) { t.ClearFields(), t.Open(); }},
      {"append while closed", [](TMemTable& t) { t.Append(); }},
      {"set without append", [](TMemTable& t) { t.Open(), t.SetFieldValue("Body", "x"); }},
      {"post without append", [](TMemTable& t) { t.Open(), t.Post(); }},
      {"unknown field", [](TMemTable& t) { t.Open(), t.Append(), t.SetFieldValue("Nope", "x"); }},
      {"add field while open", [](TMemTable& t) { t.Open(), t.AddField("X", 1, 1); }},
      {"duplicate field", [](TMemTable& t) { t.AddField("body", 1, 1); }},
      {"row out of range", [](TMemTable& t) { t.Open(), t.Value(0, 0); }},
  };
  for (const auto& [name, action] : cases) {
    SCOPED_TRACE(name);
    TMemTable table = MessageTable();
    EXPECT_THROW(action(table), TMemTable::EDataSetError);
  }
}

}  // namespace
}  // namespace velquon::platform
