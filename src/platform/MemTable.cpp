/*
 * Keeps an in-memory table of string rows under named fields. Fields are defined only while
 * closed; Open activates the table, Append, SetFieldValue and Post build one row at a time in a
 * separate edit buffer, and Value reads stored rows. Names match without regard to ASCII case, and
 * values are cut to the field size in UTF-8 characters.
 */
#include "platform/MemTable.h"

#include <algorithm>

namespace velquon::platform {

namespace {

// The four-iterator equal is false for different lengths; only A-Z are folded, other bytes must
// match exactly.
bool SameName(const std::string& a, const std::string& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

// Keeps at most `size` UTF-8 characters (0: no limit), never splitting a character.
void CutToSize(std::string& value, std::size_t size) {
  if (size == 0) return;
  std::size_t characters = 0;
  for (std::size_t i = 0; i < value.size(); ++i) {
    // Continuation bytes are not counted, so the cut lands on a lead byte: size 2 with "aéb"
    // counts a, then é's 0xC3, skips 0xA9, and at b resizes to 3 bytes, "aé".
    if ((static_cast<unsigned char>(value[i]) & 0xC0) == 0x80) continue;  // continuation
    if (characters == size) {
      value.resize(i);
      return;
    }
    ++characters;
  }
}

}  // namespace

void TMemTable::AddField(std::string name, std::size_t size, int displayWidth) {
  if (m_active) throw EDataSetError("Cannot change the fields of an open table");
  // Looked up through FieldIndex, so "ID" after "id" counts as a duplicate.
  if (FieldIndex(name) >= 0) throw EDataSetError(Format("Duplicate field name '%s'", {name}));
  m_fields.push_back({std::move(name), size, displayWidth});
}

void TMemTable::ClearFields() {
  if (m_active) throw EDataSetError("Cannot change the fields of an open table");
  m_fields.clear();
}

void TMemTable::Redefine() {
  if (m_active) {
    EmptyTable();
    Close();
  }
  ClearFields();
}

const std::vector<TMemTable::Field>& TMemTable::Fields() const {
  return m_fields;
}

int TMemTable::FieldIndex(const std::string& name) const {
  for (std::size_t i = 0; i < m_fields.size(); ++i) {
    if (SameName(m_fields[i].Name, name)) return static_cast<int>(i);
  }
  return -1;
}

void TMemTable::Open() {
  if (m_active) return;
  if (m_fields.empty()) throw EDataSetError("The table has no fields");
  m_active = true;
}

void TMemTable::Close() {
  m_active = false;
  m_editing = false;
  m_editRow.clear();
  m_rows.clear();
}

bool TMemTable::Active() const {
  return m_active;
}

void TMemTable::EmptyTable() {
  m_editing = false;
  m_editRow.clear();
  m_rows.clear();
}

// A row still being edited is stored first, as a data grid does when the user moves on.
void TMemTable::Append() {
  if (!m_active) throw EDataSetError("The table is not open");
  // A pending row is stored, not dropped, so entered values survive a new Append.
  if (m_editing) Post();
  m_editRow.assign(m_fields.size(), std::string());
  m_editing = true;
}

void TMemTable::SetFieldValue(const std::string& fieldName, std::string value) {
  if (!m_editing) throw EDataSetError("The table is not in edit mode");
  const int index = FieldIndex(fieldName);
  if (index < 0) throw EDataSetError(Format("Field '%s' not found", {fieldName}));
  CutToSize(value, m_fields[static_cast<std::size_t>(index)].Size);
  m_editRow[static_cast<std::size_t>(index)] = std::move(value);
}

void TMemTable::Post() {
  if (!m_editing) throw EDataSetError("The table is not in edit mode");
  // Fields cannot change while open, so every stored row has one entry per field, which Value
  // relies on.
  m_rows.push_back(std::move(m_editRow));
  m_editRow.clear();
  m_editing = false;
}

void TMemTable::Cancel() {
  m_editing = false;
  m_editRow.clear();
}

std::size_t TMemTable::RecordCount() const {
  return m_rows.size();
}

const std::string& TMemTable::Value(std::size_t row, std::size_t field) const {
  if (row >= m_rows.size() || field >= m_fields.size()) {
    throw EDataSetError("Row or field index out of range");
  }
  return m_rows[row][field];
}

}  // namespace velquon::platform
