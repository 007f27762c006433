/*
 * Checks a message body before sending. CheckMessageBody refuses an empty body or an oversized
 * total, then CheckMessageCharacters decodes the UTF-8 by hand and refuses malformed sequences and
 * characters outside the allowed set. Each refusal throws EMessageBodyRefused naming the byte
 * offset where the offending sequence starts.
 */
#include "sqs/QXSqsBody.h"

#include <cstdio>
#include <string>

namespace velquon::sqs {

namespace {

[[noreturn]] void Refuse(const std::string& what, std::size_t offset) {
  throw EMessageBodyRefused("The message body " + what + " (at byte " + std::to_string(offset) +
                            "); it was not sent.");
}

bool Allowed(char32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
         (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

}  // namespace

void CheckMessageCharacters(std::string_view body) {
  std::size_t i = 0;
  while (i < body.size()) {
    const std::size_t start = i;
    const auto lead = static_cast<unsigned char>(body[i++]);
    char32_t c = 0;
    int more = 0;
    char32_t minimum = 0;
    // The lead byte gives the sequence length and its payload bits. A stray continuation byte or a
    // lead of 0xF8 or above is refused. Example: C3 A9 gives (0x03 << 6) | 0x29 = U+00E9.
    if (lead < 0x80) {
      c = lead;
    } else if ((lead & 0xE0) == 0xC0) {
      c = lead & 0x1F;
      more = 1;
      minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      c = lead & 0x0F;
      more = 2;
      minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      c = lead & 0x07;
      more = 3;
      minimum = 0x10000;
    } else {
      Refuse("is not valid UTF-8", start);
    }
    for (int k = 0; k < more; ++k) {
      if (i >= body.size() || (static_cast<unsigned char>(body[i]) & 0xC0) != 0x80) {
        Refuse("is not valid UTF-8", start);
      }
      c = (c << 6) | (static_cast<unsigned char>(body[i++]) & 0x3F);
    }
    // Overlong forms and UTF-16 surrogates are not characters.
    if (c < minimum || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) {
      Refuse("is not valid UTF-8", start);
    }
    // A zero byte decodes as U+0000 with minimum 0, so it passes the UTF-8 test and gets its own
    // message here.
    if (c == 0) Refuse("contains a NUL character", start);
    if (!Allowed(c)) {
      char code[16];
      std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(c));
      Refuse(std::string("contains the character ") + code + ", which SQS does not accept", start);
    }
  }
}

void CheckMessageBody(std::string_view body, std::size_t totalBytes) {
  if (body.empty()) {
    throw EMessageBodyRefused("The message body is empty; SQS needs at least one character.");
  }
  if (totalBytes > kMaxMessageBytes) {
    throw EMessageBodyRefused("The message is " + std::to_string(totalBytes) +
                              " bytes; SQS accepts at most " + std::to_string(kMaxMessageBytes) +
                              " bytes (body and attributes). It was not sent.");
  }
  CheckMessageCharacters(body);
}

}  // namespace velquon::sqs
