/*
 * Implements the property map as an ordered vector of name/value text pairs, searched linearly
 * with ASCII case-insensitive name matching. Every typed getter and setter goes through GetString
 * or SetString, converting the value to or from text. The file also holds the decimal parsers used
 * for header and property values, and gives each consumer id and transaction context a new GUID
 * string when it is built.
 */
#include "messaging/QXJMSTypes.h"

#include <algorithm>
#include <charconv>
#include <limits>

#include "platform/Exception.h"
#include "platform/Guid.h"
#include "platform/Unicode.h"

namespace velquon::messaging {

namespace {

// Only A to Z are folded; bytes above 0x7F, such as UTF-8 sequences, must match exactly.
char LowerAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

template <class Int>
Int ParseDecimal(std::string_view text, Int fallback) {
  // from_chars rejects a leading '+', so one is stripped first: "+42" gives 42, but "++5" still
  // gives the fallback.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return fallback;
  Int value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Trailing text ("12x"), a leading space or an out-of-range value ("99999999999" for int32) all
  // yield the fallback.
  if (error != std::errc() || end != text.data() + text.size()) return fallback;
  return value;
}

}  // namespace

bool SameText(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return LowerAscii(x) == LowerAscii(y);
         });
}

std::int32_t StrToIntDef(std::string_view text, std::int32_t fallback) {
  return ParseDecimal<std::int32_t>(text, fallback);
}

std::int64_t StrToInt64Def(std::string_view text, std::int64_t fallback) {
  return ParseDecimal<std::int64_t>(text, fallback);
}

std::vector<TPrimitiveMap::Entry>::const_iterator TPrimitiveMap::Find(std::string_view name) const {
  return std::find_if(m_entries.begin(), m_entries.end(),
                      [name](const Entry& entry) { return SameText(entry.first, name); });
}

int TPrimitiveMap::Count() const {
  return static_cast<int>(m_entries.size());
}

std::string TPrimitiveMap::GetString(std::string_view name) const {
  const auto it = Find(name);
  return it == m_entries.end() ? std::string() : it->second;
}

void TPrimitiveMap::SetString(std::string_view name, std::string_view value) {
  const auto found = Find(name);
  // An empty value deletes the entry, so Count and GetName never see an empty value.
  if (value.empty()) {
    if (found != m_entries.end()) m_entries.erase(found);
    return;
  }
  if (found == m_entries.end()) {
    m_entries.emplace_back(std::string(name), std::string(value));
    return;
  }
  // Turns the const iterator into an index to get a writable entry, so the entry keeps its
  // position in the list.
  auto& entry = m_entries[static_cast<std::size_t>(found - m_entries.begin())];
  entry.first = std::string(name);  // the spelling given last is kept, as in a string list
  entry.second = std::string(value);
}

void TPrimitiveMap::Clear() {
  m_entries.clear();
}

bool TPrimitiveMap::ItemExists(std::string_view name) const {
  return Find(name) != m_entries.end();
}

void TPrimitiveMap::Remove(std::string_view name) {
  const auto found = Find(name);
  if (found != m_entries.end()) m_entries.erase(found);
}

std::string TPrimitiveMap::GetName(int index) const {
  if (index < 0 || index >= Count()) {
    throw platform::Exception(
        platform::Format("List index out of bounds (%s)", {std::to_string(index)}));
  }
  return m_entries[static_cast<std::size_t>(index)].first;
}

bool TPrimitiveMap::GetBoolean(std::string_view name) const {
  // Only the exact lowercase text "true" reads as true; "TRUE" or "1" read as false.
  return GetString(name) == "true";
}

void TPrimitiveMap::SetBoolean(std::string_view name, bool value) {
  SetString(name, value ? "true" : "false");
}

std::uint8_t TPrimitiveMap::GetByte(std::string_view name) const {
  // Keeps the low 8 bits of the integer: "300" gives 44 and "-1" gives 255.
  return static_cast<std::uint8_t>(static_cast<std::uint32_t>(GetInt(name)) & 0xFFu);
}

void TPrimitiveMap::SetByte(std::string_view name, std::uint8_t value) {
  SetString(name, std::to_string(value));
}

char TPrimitiveMap::GetChar(std::string_view name) const {
  const std::string text = GetString(name);
  // Only the first byte is returned, so a multi-byte UTF-8 value yields just its lead byte.
  return text.empty() ? '\0' : text.front();
}

void TPrimitiveMap::SetChar(std::string_view name, char value) {
  SetString(name, std::string(1, value));
}

std::int32_t TPrimitiveMap::GetInt(std::string_view name) const {
  // An absent or non-numeric value reads as 0.
  return StrToIntDef(GetString(name), 0);
}

void TPrimitiveMap::SetInt(std::string_view name, std::int32_t value) {
  SetString(name, std::to_string(value));
}

std::u16string TPrimitiveMap::GetWideString(std::string_view name) const {
  return platform::Utf8ToUtf16(GetString(name));
}

void TPrimitiveMap::SetWideString(std::string_view name, std::u16string_view value) {
  SetString(name, platform::Utf16ToUtf8(value));
}

TQXConsumerID::TQXConsumerID() : m_value(platform::NewGuidString()) {}

TQXTransactionContext::TQXTransactionContext() : m_transactionId(platform::NewGuidString()) {}

}  // namespace velquon::messaging
