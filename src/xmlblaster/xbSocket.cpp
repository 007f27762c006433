/*
 * Encodes outgoing xmlBlaster socket messages and decodes incoming message bodies. EncodeMessage
 * turns each unit into NUL-separated text with EncodeMsgUnit, writes the header fields after the
 * flags, and puts a ten-digit length in front that counts itself. DecodeMessage goes the other
 * way: ReadField takes one NUL-terminated field at a time off the body and fills a TRpcResult. A
 * message whose type byte, read by MessageType, is an exception becomes an error result.
 */
#include "xmlblaster/xbSocket.h"

#include <cstdio>

namespace velquon::xb {

namespace {

// Cuts the field before the first NUL off `rest`. Without a NUL the field reads as empty
// and nothing is consumed.
std::string_view ReadField(std::string_view& rest) {
  const std::size_t nul = rest.find('\0');
  if (nul == std::string_view::npos) return {};
  const std::string_view field = rest.substr(0, nul);
  rest.remove_prefix(nul + 1);
  return field;
}

}  // namespace

std::string EncodeMsgUnit(std::string_view qos, std::string_view key, std::string_view content) {
  std::string unit;
  // The extra 24 bytes hold the three NUL terminators and the decimal length, which is at most 20
  // digits for a 64-bit size.
  unit.reserve(qos.size() + key.size() + content.size() + 24);
  unit.append(qos).push_back('\0');
  unit.append(key).push_back('\0');
  // The content length goes out as decimal text, so content may itself hold NULs: DecodeMessage
  // reads exactly that many bytes instead of scanning for a terminator. For example, content "abc"
  // encodes as "3\0abc".
  unit.append(std::to_string(content.size())).push_back('\0');
  unit.append(content);
  return unit;
}

std::string EncodeMessage(const TRpcFunction& request, std::string_view requestId,
                          std::string_view flags) {
  std::string units;
  // A request with no unit list sends its own qos, key and content as the single unit. Once the
  // list has entries, those three fields of the request are not sent.
  if (request.GetMsgUnits().empty()) {
    units = EncodeMsgUnit(request.GetQos(), request.GetKey(), request.GetContent());
  } else {
    for (const TMsgUnit& unit : request.GetMsgUnits()) {
      units += EncodeMsgUnit(unit.GetQos(), unit.GetKey(), unit.GetContent());
    }
  }

  std::string body;
  body.reserve(flags.size() + requestId.size() + request.GetMethodName().size() +
               request.GetSessionId().size() + units.size() + 4);
  // Flags get no terminator because DecodeMessage reads them as exactly six bytes. kInvokeFlags
  // and kReturnFlags are that size.
  body.append(flags);
  body.append(requestId).push_back('\0');
  body.append(request.GetMethodName()).push_back('\0');
  body.append(request.GetSessionId()).push_back('\0');
  // The reserved field is empty, so only its NUL terminator is written.
  body.push_back('\0');  // the reserved field, always empty
  body.append(units);

  char length[32];
  // The length counts the body plus the ten length bytes. For example, a 40-byte body gives
  // "0000000050".
  std::snprintf(length, sizeof length, "%10.10llu",
                static_cast<unsigned long long>(body.size() + kLengthFieldSize));
  return std::string(length) + body;
}

std::shared_ptr<IRpcResult> DecodeMessage(std::string_view body) {
  auto result = std::make_shared<TRpcResult>();
  constexpr std::size_t kFlagsSize = 6;
  // A body shorter than six bytes keeps only its flags. MessageType then returns 0 if it is under
  // three bytes.
  if (body.size() < kFlagsSize) {
    // Too short to carry a type: a message without type and units, not an error.
    result->SetFlags(std::string(body));
    return result;
  }
  result->SetFlags(std::string(body.substr(0, kFlagsSize)));
  std::string_view rest = body.substr(kFlagsSize);

  result->SetRequestId(std::string(ReadField(rest)));
  result->SetMethodName(std::string(ReadField(rest)));
  // The field is still read and dropped so the read position moves past the session id and the
  // reserved field.
  ReadField(rest);  // session id: never stored
  ReadField(rest);  // reserved

  TMsgUnitList& units = result->GetMsgUnits();
  while (!rest.empty()) {
    const std::string_view qos = ReadField(rest);
    const std::string_view key = ReadField(rest);
    const std::int64_t length = StrToInt64(ReadField(rest));
    std::string_view content;
    if (length > 0) {
      // substr stops at the end of the body, so a declared length larger than what remains takes
      // only the bytes that are there.
      content = rest.substr(0, static_cast<std::size_t>(length));
      rest.remove_prefix(content.size());
    }
    // TMsgUnit takes key, content, qos in that order, not the wire order qos, key, length.
    units.emplace_back(std::string(key), std::string(content), std::string(qos));
  }

  if (MessageType(result->GetFlags()) == kTypeException) {
    if (units.empty()) {
      // Code 0 would report the server's failure as success.
      result->SetError(1, "Server exception without message");
    } else {
      // The error code is the number of units and the text is the key of the last unit. For
      // example, two units give code 2.
      result->SetError(static_cast<int>(units.size()), units.back().GetKey());
    }
  }
  return result;
}

// Index 2 is the third byte, the type slot in the six-byte flag field.
char MessageType(std::string_view flags) { return flags.size() >= 3 ? flags[2] : '\0'; }

}  // namespace velquon::xb
