#pragma once

// TMemTable: the in-memory browse table.

#include <cstddef>
#include <string>
#include <vector>

#include "platform/Exception.h"

namespace velquon::platform {

// In-memory table that browse results are written into: named string fields with a size
// (maximum characters kept) and a display width (characters), rows appended one by one.
// Not thread-safe; used on the main thread.
class TMemTable {
 public:
  struct Field {
    std::string Name;
    std::size_t Size = 0;
    int DisplayWidth = 0;
  };

  // Field names are unique, compared without regard to ASCII case; size 0 keeps any length.
  // Fields change only while the table is closed.
  void AddField(std::string name, std::size_t size, int displayWidth);
  void ClearFields();
  // Drops the rows, closes the table and clears its fields, ready for a new definition.
  void Redefine();
  const std::vector<Field>& Fields() const;
  int FieldIndex(const std::string& name) const;  // -1 when unknown

  // Opening requires fields; Close keeps the field definitions but drops the rows.
  void Open();
  void Close();
  bool Active() const;
  void EmptyTable();

  // Append starts a new row in edit state (posting a row still being edited); SetFieldValue
  // fills it (cut to the field size in UTF-8 characters); Post stores it. Exception when the
  // table is not open or no row is being edited.
  void Append();
  void SetFieldValue(const std::string& fieldName, std::string value);
  void Post();
  void Cancel();

  std::size_t RecordCount() const;
  const std::string& Value(std::size_t row, std::size_t field) const;

  // Raised for state errors and unknown field names.
  class EDataSetError : public Exception {
   public:
    using Exception::Exception;
  };

 private:
  std::vector<Field> m_fields;
  std::vector<std::vector<std::string>> m_rows;
  std::vector<std::string> m_editRow;
  bool m_active = false;
  bool m_editing = false;
};

}  // namespace velquon::platform
