#include "platform/SystemInfo.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <memory>
#include <vector>

namespace velquon::platform {

namespace {

constexpr std::size_t kComputerNameLength = 15;

// An absolute path from the environment, or empty (relative values are ignored, as the
// base-directory convention demands).
std::string AbsoluteEnv(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] != '/') return {};
  std::string path(value);
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

std::string FullHostName() {
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

}  // namespace

std::string HomeFolder() {
  std::string home = AbsoluteEnv("HOME");
  if (!home.empty()) return home;
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
      found->pw_dir != nullptr) {
    return found->pw_dir;
  }
  return "/";
}

std::string AppDataFolder() {
  std::string folder = AbsoluteEnv("XDG_CONFIG_HOME");
  if (!folder.empty()) return folder;
  folder = HomeFolder();
  if (folder != "/") folder += '/';
  return folder + ".config";
}

std::string ComputerName() {
  return FullHostName().substr(0, kComputerNameLength);
}

std::string ResolveIPv4(const std::string& host) {
  if (host.empty()) return {};
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return {};
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> guard(found, &::freeaddrinfo);
  char text[INET_ADDRSTRLEN] = {};
  const auto* address = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
  if (::inet_ntop(AF_INET, &address->sin_addr, text, sizeof text) == nullptr) return {};
  return text;
}

// The 15-character name can be a cut-off host name that no name service knows; the full
// host name is then the better question to ask.
std::string LocalIPv4Address() {
  std::string address = ResolveIPv4(ComputerName());
  if (address.empty()) {
    const std::string full = FullHostName();
    if (full.size() > kComputerNameLength) address = ResolveIPv4(full);
  }
  return address;
}

}  // namespace velquon::platform
