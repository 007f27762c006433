/*
 * Makes a random UUID with libuuid and returns its upper-case text wrapped in braces.
 */
#include "platform/Guid.h"

#include <uuid/uuid.h>

namespace velquon::platform {

std::string NewGuidString() {
  uuid_t id;
  uuid_generate_random(id);
  char text[37];
  uuid_unparse_upper(id, text);
  std::string out;
  out.reserve(38);
  out += '{';
  out += text;
  out += '}';
  return out;
}

}  // namespace velquon::platform
