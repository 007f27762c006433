// QXSqsBody: EMessageBodyRefused — the checks a message body passes before it is sent to SQS.
#pragma once

#include <cstddef>
#include <string_view>

#include "platform/Exception.h"

namespace velquon::sqs {

// Largest message the service accepts today (body and message attributes together).
inline constexpr std::size_t kMaxMessageBytes = 1024 * 1024;

// A message body that would not arrive as typed; nothing was sent. The message says why.
class EMessageBodyRefused : public platform::Exception {
 public:
  using Exception::Exception;
};

// Refuses a body that is not valid UTF-8 or holds a character outside #x9 #xA #xD #x20–#xD7FF
// #xE000–#xFFFD #x10000–#x10FFFF (NUL included): the service rejects those, and in XML they
// would cut or corrupt the request. Thread-safe.
void CheckMessageCharacters(std::string_view body);

// CheckMessageCharacters, plus: not empty, and `totalBytes` (body and attributes) within
// kMaxMessageBytes. Thread-safe.
void CheckMessageBody(std::string_view body, std::size_t totalBytes);

}  // namespace velquon::sqs
