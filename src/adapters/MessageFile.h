// EMessageFileError, TMessageFileLineError, TMessageFileContent: the JSON Lines message file
// shared by the window's export/import and velquon-cli — one JSON object per line and message.
#pragma once

#include <cstddef>
#include <istream>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/BrokerMessage.h"
#include "platform/Exception.h"

namespace velquon::adapters {

// One line of a message file, as a message:
//   {"id":"...","destination":"...","timestamp":1734000000000,
//    "headers":{"name":"value",...},"properties":{"name":"value",...},
//    "body":"...","base64":true}
// "body" is the body itself when it is valid UTF-8, else its Base64 form with "base64":true.
// Members "id", "destination", "timestamp" are written only when known; every member may be
// left out when reading. Unknown members are ignored. Header and property values are strings.

// A line that is not a message object; the message says what is wrong.
class EMessageFileError : public platform::Exception {
 public:
  using Exception::Exception;
};

// The line's JSON text, without line break. Header and property texts that are not valid
// UTF-8 have their bad bytes replaced by U+FFFD (bodies never change: they go as Base64).
std::string FormatMessageLine(const TBrokerMessage& message);
// One line back into a message; EMessageFileError when it is not a message object.
TBrokerMessage ParseMessageLine(std::string_view line);

// Writes the line and a LF.
void WriteMessage(std::ostream& out, const TBrokerMessage& message);

struct TMessageFileLineError {
  std::size_t Line = 0;  // 1-based
  std::string Message;
};

struct TMessageFileContent {
  TBrokerMessageList Messages;                // the good lines, in file order
  std::vector<TMessageFileLineError> Errors;  // the broken ones, in file order
};

// Reads every line; blank lines are skipped, broken ones reported by number. A CR before the
// LF is dropped.
TMessageFileContent ReadMessageFile(std::istream& in);

bool IsValidUtf8(std::string_view text);
std::string Base64Encode(std::string_view bytes);
// EMessageFileError for text that is not Base64.
std::string Base64Decode(std::string_view text);

}  // namespace velquon::adapters
