/*
 * Turns broker messages into one compact JSON object per line and back. FormatMessageLine builds
 * an insertion-ordered object and falls back to Base64 for bodies that are not valid UTF-8.
 * ParseMessageLine checks each member's type and undoes the Base64. ReadMessageFile passes each
 * non-blank line to the parser and records failures with their line numbers instead of stopping.
 * WriteMessage adds the LF after each line.
 */
#include "adapters/MessageFile.h"

#include <array>
#include <cstdint>

#include <nlohmann/json.hpp>

namespace velquon::adapters {

namespace {

using TJson = nlohmann::ordered_json;

// A character's index in this alphabet is its 6-bit value, for both encoding and decoding.
constexpr std::string_view kBase64Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

TJson NameValueObject(const TNameValueList& list) {
  TJson object = TJson::object();
  // Duplicate names collapse: a later value overwrites the earlier one, which keeps its first
  // position.
  for (const auto& [name, value] : list) object[name] = value;
  return object;
}

TNameValueList ReadNameValueObject(const TJson& object, const char* member) {
  TNameValueList list;
  const auto it = object.find(member);
  if (it == object.end() || it->is_null()) return list;
  // A missing or null member gives an empty list. Any other type that is not an object is an error
  // naming the member.
  if (!it->is_object()) throw EMessageFileError(std::string("\"") + member + "\" is not an object");
  for (const auto& [name, value] : it->items()) {
    if (value.is_string()) {
      list.emplace_back(name, value.get<std::string>());
    } else if (value.is_number() || value.is_boolean()) {
      // Hand-written files may give numbers and flags bare.
      list.emplace_back(name, value.dump());
    } else {
      throw EMessageFileError("the value of \"" + name + "\" in \"" + member +
                              "\" is not a string");
    }
  }
  return list;
}

std::string ReadString(const TJson& object, const char* member) {
  const auto it = object.find(member);
  // A missing or null member reads as empty text, the same as an empty string.
  if (it == object.end() || it->is_null()) return {};
  if (!it->is_string()) throw EMessageFileError(std::string("\"") + member + "\" is not a string");
  return it->get<std::string>();
}

}  // namespace

bool IsValidUtf8(std::string_view text) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t length = 0;
    std::uint32_t code = 0;
    // The lead byte sets the sequence length and its payload bits. A continuation byte (10xxxxxx)
    // or a byte of 0xF8 and above as a lead fails.
    if ((c & 0xE0) == 0xC0) {
      length = 2;
      code = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      length = 3;
      code = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      length = 4;
      code = c & 0x07;
    } else {
      return false;
    }
    // A sequence cut off by the end of the text fails.
    if (i + length > n) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto d = static_cast<unsigned char>(text[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      code = (code << 6) | (d & 0x3F);
    }
    // Overlong forms, surrogates and code points past U+10FFFF are not UTF-8.
    static constexpr std::array<std::uint32_t, 5> kMinimum{0, 0, 0x80, 0x800, 0x10000};
    // kMinimum is indexed by length, with entries 0 and 1 unused. So C0 80 decodes to 0, below
    // 0x80, and is rejected as overlong; ED A0 80 gives 0xD800, a surrogate, and is rejected too.
    if (code < kMinimum[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
      return false;
    i += length;
  }
  return true;
}

std::string Base64Encode(std::string_view bytes) {
  std::string out;
  // This is the exact output size: every started group of three bytes takes four characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  // Written as i + 2 < size so that short input cannot underflow. This loop handles only full
  // three-byte groups.
  for (; i + 2 < bytes.size(); i += 3) {
    const std::uint32_t v = (static_cast<unsigned char>(bytes[i]) << 16) |
                            (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                            static_cast<unsigned char>(bytes[i + 2]);
    out += kBase64Alphabet[(v >> 18) & 63];
    out += kBase64Alphabet[(v >> 12) & 63];
    out += kBase64Alphabet[(v >> 6) & 63];
    out += kBase64Alphabet[v & 63];
  }
  // One leftover byte gives two characters plus "==", two leftover bytes give three plus "=". For
  // example "M" (0x4D) gives the indices 19 and 16, so the output is "TQ==".
  if (i < bytes.size()) {
    std::uint32_t v = static_cast<unsigned char>(bytes[i]) << 16;
    const bool two = i + 1 < bytes.size();
    if (two) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kBase64Alphabet[(v >> 18) & 63];
    out += kBase64Alphabet[(v >> 12) & 63];
    out += two ? kBase64Alphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string Base64Decode(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3);
  std::uint32_t buffer = 0;
  int bits = 0;
  std::size_t padding = 0;
  std::size_t symbols = 0;
  // Bits are gathered six per symbol, and a byte is emitted whenever eight are ready. Only the low
  // bits of buffer are read, so bits shifted out of the 32 do not matter, and fewer than eight
  // left over at the end are dropped.
  for (char c : text) {
    if (c == '=') {
      ++padding;
      ++symbols;
      continue;
    }
    const std::size_t value = kBase64Alphabet.find(c);
    // Any character outside the alphabet fails, including whitespace and line breaks, and so does
    // data after a "=".
    if (value == std::string_view::npos || padding > 0)
      throw EMessageFileError("the body is not valid Base64");
    ++symbols;
    buffer = (buffer << 6) | static_cast<std::uint32_t>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((buffer >> bits) & 0xFF);
    }
  }
  // Symbols, padding included, must come in whole groups of four with at most two "=". So "TQ=="
  // decodes to "M", while "TQQ==" and "T===" fail; empty text decodes to empty.
  if (symbols % 4 != 0 || padding > 2) throw EMessageFileError("the body is not valid Base64");
  return out;
}

std::string FormatMessageLine(const TBrokerMessage& message) {
  TJson line = TJson::object();
  if (!message.Id.empty()) line["id"] = message.Id;
  if (!message.Destination.empty()) line["destination"] = message.Destination;
  // A timestamp of 0 counts as unknown and is left out.
  if (message.Timestamp != 0) line["timestamp"] = message.Timestamp;
  // Headers and properties are always written, as {} when empty.
  line["headers"] = NameValueObject(message.Headers);
  line["properties"] = NameValueObject(message.Properties);
  if (IsValidUtf8(message.Body)) {
    line["body"] = message.Body;
  } else {
    line["body"] = Base64Encode(message.Body);
    line["base64"] = true;
  }
  // The output is compact on one line, with non-ASCII kept as UTF-8. Invalid UTF-8 in header or
  // property texts is replaced instead of throwing.
  return line.dump(-1, ' ', false, TJson::error_handler_t::replace);
}

TBrokerMessage ParseMessageLine(std::string_view line) {
  // Parsing without exceptions turns bad JSON into a discarded value. That value becomes an
  // EMessageFileError, which ReadMessageFile can report.
  TJson object = TJson::parse(line.begin(), line.end(), nullptr, false);
  if (object.is_discarded()) throw EMessageFileError("not valid JSON");
  if (!object.is_object()) throw EMessageFileError("not a JSON object");
  TBrokerMessage message;
  message.Id = ReadString(object, "id");
  message.Destination = ReadString(object, "destination");
  if (const auto it = object.find("timestamp"); it != object.end() && !it->is_null()) {
    // Only integers are accepted, so 1.5 or "123" is an error.
    if (!it->is_number_integer()) throw EMessageFileError("\"timestamp\" is not an integer");
    message.Timestamp = it->get<std::int64_t>();
  }
  message.Headers = ReadNameValueObject(object, "headers");
  message.Properties = ReadNameValueObject(object, "properties");
  message.Body = ReadString(object, "body");
  bool base64 = false;
  if (const auto it = object.find("base64"); it != object.end() && !it->is_null()) {
    if (!it->is_boolean()) throw EMessageFileError("\"base64\" is not true or false");
    base64 = it->get<bool>();
  }
  // Decoding happens after all members are read, so "base64":true decodes whatever "body" held. A
  // bad Base64 body is also an EMessageFileError.
  if (base64) message.Body = Base64Decode(message.Body);
  return message;
}

void WriteMessage(std::ostream& out, const TBrokerMessage& message) {
  out << FormatMessageLine(message) << '\n';
}

TMessageFileContent ReadMessageFile(std::istream& in) {
  TMessageFileContent content;
  std::string line;
  std::size_t number = 0;
  while (std::getline(in, line)) {
    // Lines are counted before the blank check, so the reported numbers match the file's lines
    // even with blank lines between.
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Lines holding only spaces and tabs are skipped without an error.
    if (line.find_first_not_of(" \t") == std::string::npos) continue;
    try {
      content.Messages.push_back(ParseMessageLine(line));
    } catch (const EMessageFileError& e) {
      content.Errors.push_back({number, e.Message()});
    }
  }
  return content;
}

}  // namespace velquon::adapters
