/*
 * Seals strings with AES-256-GCM under a per-user key file and opens them again. ProtectString and
 * UnprotectString both find the key through KeyFilePath and ReadKey; only ProtectString falls back
 * to CreateKey, which writes a random key under a temporary name and links it into place. A sealed
 * value is the prefix followed by Base64 of nonce, ciphertext and tag, and the prefix text is fed
 * to GCM as additional authenticated data on both sides. The key sits in a Key object that wipes
 * itself on every exit path.
 */
#include "platform/DataProtection.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/Guid.h"
#include "platform/SystemInfo.h"

namespace velquon::platform {

namespace {

// Sizes in bytes of the AES-256 key, the GCM nonce and the GCM tag; a sealed value is laid out as
// nonce, ciphertext, tag.
constexpr std::size_t kKeySize = 32;
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;

// The key wiped from memory when it goes out of scope.
struct Key {
  std::array<unsigned char, kKeySize> bytes{};
  ~Key() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// Reads errno when called, so callers build the message before any other system call can change
// it, as the write and link failures do.
std::string SystemError(std::string_view what, const std::string& path) {
  return Format("%s %s: %s", {what, path, std::strerror(errno)});
}

// Creates the missing folders of `folder` with mode 0700.
void MakeFolders(const std::string& folder) {
  if (folder.empty()) return;
  struct stat info {};
  if (::stat(folder.c_str(), &info) == 0) return;
  const auto slash = folder.find_last_of('/');
  if (slash != std::string::npos && slash > 0) MakeFolders(folder.substr(0, slash));
  // EEXIST is accepted for a folder that appeared between the stat and the mkdir.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    throw EDataProtection(SystemError("Cannot create the key folder", folder));
  }
}

// False when the file does not exist; raises when it exists but is not a usable key.
bool ReadKey(const std::string& path, Key& key) {
  // O_NOFOLLOW makes a symbolic link at the key path fail to open, which raises instead of reading
  // the link's target.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    if (errno == ENOENT) return false;
    throw EDataProtection(SystemError("Cannot open the key file", path));
  }
  // One byte larger than a key, so an over-long file is caught: a 33-byte file fills the buffer,
  // total is 33 and the file counts as damaged.
  std::array<unsigned char, kKeySize + 1> buffer{};
  std::size_t total = 0;
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data() + total, buffer.size() - total);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    total += static_cast<std::size_t>(n);
    if (total == buffer.size()) break;
  }
  ::close(fd);
  const bool ok = total == kKeySize;
  if (ok) std::memcpy(key.bytes.data(), buffer.data(), kKeySize);
  OPENSSL_cleanse(buffer.data(), buffer.size());
  if (!ok) throw EDataProtection(Format("The key file %s is damaged", {path}));
  return true;
}

// Writes a new key under a temporary name and links it into place, so a concurrent
// creator never sees a half-written file and never overwrites an existing key.
void CreateKey(const std::string& path, Key& key) {
  const auto slash = path.find_last_of('/');
  if (slash != std::string::npos && slash > 0) MakeFolders(path.substr(0, slash));
  if (RAND_bytes(key.bytes.data(), static_cast<int>(kKeySize)) != 1) {
    throw EDataProtection("No random bytes for a new key");
  }
  const std::string temporary = path + "." + NewGuidString() + ".tmp";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) throw EDataProtection(SystemError("Cannot create the key file", temporary));
  // fsync runs before the link so the key's bytes are on disk before the file becomes visible
  // under its real name.
  const bool written =
      ::write(fd, key.bytes.data(), kKeySize) == static_cast<ssize_t>(kKeySize) && ::fsync(fd) == 0;
  ::close(fd);
  if (!written) {
    const std::string message = SystemError("Cannot write the key file", temporary);
    ::unlink(temporary.c_str());
    throw EDataProtection(message);
  }
  // link fails with EEXIST when the key file already exists, where rename would replace it.
  const int linked = ::link(temporary.c_str(), path.c_str());
  const int linkError = errno;
  ::unlink(temporary.c_str());
  if (linked != 0) {
    // If the existing file vanished again, ReadKey returns false and the link error is raised.
    if (linkError == EEXIST && ReadKey(path, key)) return;  // another process was first
    errno = linkError;
    throw EDataProtection(SystemError("Cannot create the key file", path));
  }
}

std::string Base64Encode(const unsigned char* data, std::size_t size) {
  // Four characters per started group of three bytes: 33 sealed bytes give 4 * 11 = 44 characters.
  std::string out(4 * ((size + 2) / 3), '\0');
  const int n =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(size));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// Strict: only the standard alphabet, padded to a multiple of four.
bool Base64Decode(std::string_view text, std::string& out) {
  if (text.empty() || text.size() % 4 != 0) return false;
  std::size_t padding = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool alphabet = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                          (c >= '0' && c <= '9') || c == '+' || c == '/';
    // An '=' counts as padding only in the last two places, and any character after the first
    // padding is refused, so "QQ=Q" fails.
    if (c == '=' && i + 2 >= text.size()) {
      ++padding;
    } else if (!alphabet || padding > 0) {
      return false;
    }
  }
  // EVP_DecodeBlock yields three bytes per four characters, counting padding as zero bytes, so the
  // padding count is subtracted: "QQ==" decodes to 3 bytes, of which 1 is kept.
  out.assign(3 * text.size() / 4, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  if (n < 0 || static_cast<std::size_t>(n) < padding) return false;
  out.resize(static_cast<std::size_t>(n) - padding);
  return true;
}

const unsigned char* Bytes(std::string_view text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

}  // namespace

std::string KeyFilePath() {
  // A non-empty VELQUON_KEY_FILE wins; XDG_DATA_HOME is used only when it is an absolute path.
  if (const char* explicitPath = std::getenv("VELQUON_KEY_FILE");
      explicitPath != nullptr && explicitPath[0] != '\0') {
    return explicitPath;
  }
  std::string data;
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/') {
    data = xdg;
  } else {
    data = HomeFolder() + "/.local/share";
  }
  while (data.size() > 1 && data.back() == '/') data.pop_back();
  return data + "/velquon/user.key";
}

bool IsProtectedString(std::string_view stored) {
  return stored.starts_with(kProtectedPrefix);
}

std::string ProtectString(std::string_view clear) {
  Key key;
  const std::string path = KeyFilePath();
  if (!ReadKey(path, key)) CreateKey(path, key);

  std::string sealed(kNonceSize + clear.size() + kTagSize, '\0');
  auto* nonce = reinterpret_cast<unsigned char*>(sealed.data());
  if (RAND_bytes(nonce, static_cast<int>(kNonceSize)) != 1) {
    throw EDataProtection("No random bytes for a nonce");
  }
  CipherContext context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  int length = 0;
  bool ok = context && EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr,
                                          key.bytes.data(), nonce) == 1;
  // A null output buffer makes this the additional authenticated data: the prefix is bound into
  // the tag, and UnprotectString must feed the same text.
  ok = ok && EVP_EncryptUpdate(context.get(), nullptr, &length, Bytes(kProtectedPrefix),
                               static_cast<int>(kProtectedPrefix.size())) == 1;
  ok = ok && EVP_EncryptUpdate(context.get(), nonce + kNonceSize, &length, Bytes(clear),
                               static_cast<int>(clear.size())) == 1;
  // GCM adds no bytes at the end, so the ciphertext length equals clear.size() and the tag lands
  // right after it.
  ok = ok && EVP_EncryptFinal_ex(context.get(), nonce + kNonceSize + length, &length) == 1;
  ok = ok && EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize),
                                 nonce + kNonceSize + clear.size()) == 1;
  if (!ok) throw EDataProtection("The value cannot be protected");
  return std::string(kProtectedPrefix) + Base64Encode(nonce, sealed.size());
}

std::string UnprotectString(std::string_view stored) {
  if (!IsProtectedString(stored)) return std::string(stored);
  std::string sealed;
  // A value must hold at least a nonce and a tag; an empty clear text seals to exactly 28 bytes.
  if (!Base64Decode(stored.substr(kProtectedPrefix.size()), sealed) ||
      sealed.size() < kNonceSize + kTagSize) {
    throw EDataProtection("The protected value is damaged");
  }
  Key key;
  const std::string path = KeyFilePath();
  // A missing key is not created here, because a new key could never open an existing value.
  if (!ReadKey(path, key)) {
    throw EDataProtection(Format("The key file %s is missing; the value cannot be read", {path}));
  }
  const auto* nonce = Bytes(sealed);
  const std::size_t cipherSize = sealed.size() - kNonceSize - kTagSize;
  std::string clear(cipherSize, '\0');
  auto* out = reinterpret_cast<unsigned char*>(clear.data());
  std::array<unsigned char, kTagSize> tag{};
  std::memcpy(tag.data(), nonce + kNonceSize + cipherSize, kTagSize);
  CipherContext context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  int length = 0;
  bool ok = context && EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr,
                                          key.bytes.data(), nonce) == 1;
  ok = ok && EVP_DecryptUpdate(context.get(), nullptr, &length, Bytes(kProtectedPrefix),
                               static_cast<int>(kProtectedPrefix.size())) == 1;
  ok = ok && EVP_DecryptUpdate(context.get(), out, &length, nonce + kNonceSize,
                               static_cast<int>(cipherSize)) == 1;
  // The expected tag has to be set before EVP_DecryptFinal_ex checks it.
  ok = ok && EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize),
                                 tag.data()) == 1;
  // The tag check happens here: nothing decrypted is handed out unless it passes.
  ok = ok && EVP_DecryptFinal_ex(context.get(), out + length, &length) == 1;
  if (!ok) {
    // Wipes the decrypted bytes so no unauthenticated text stays in memory.
    OPENSSL_cleanse(clear.data(), clear.size());
    throw EDataProtection("The protected value is damaged or was protected with another key");
  }
  return clear;
}

}  // namespace velquon::platform
