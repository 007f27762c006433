#pragma once

// EDataProtection, ProtectString, UnprotectString: per-user protection of stored passwords.

#include <string>
#include <string_view>

#include "platform/Exception.h"

namespace velquon::platform {

// A stored secret could not be protected or unprotected (tampered value, wrong key, no key).
class EDataProtection : public Exception {
 public:
  using Exception::Exception;
};

// Per-user protection of stored passwords: AES-256-GCM under a random key kept in a file
// only the user can read ($VELQUON_KEY_FILE, else $XDG_DATA_HOME/velquon/user.key,
// else ~/.local/share/velquon/user.key; created with mode 0600 on first use).
// Protected values are kProtectedPrefix followed by Base64(nonce | ciphertext | tag), a new
// random 96-bit nonce per value. Thread-safe; a value that fails authentication raises
// EDataProtection and never yields partial clear text.
inline constexpr std::string_view kProtectedPrefix = "velquon-protected:";

std::string ProtectString(std::string_view clear);
// A value without the prefix is returned unchanged (clear-text files keep working).
std::string UnprotectString(std::string_view stored);
bool IsProtectedString(std::string_view stored);
std::string KeyFilePath();

}  // namespace velquon::platform
