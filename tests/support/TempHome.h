#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace velquon::testsupport {

// A temporary home for one test: the configuration folder and the password key file point
// into it and the default-credential overrides are cleared, so the user's files are never
// touched. Removed again on destruction.
class TTempHome {
 public:
  TTempHome() {
    std::string pattern = (std::filesystem::temp_directory_path() / "velquon-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    Root = pattern;
    ::setenv("XDG_CONFIG_HOME", (Root / "config").c_str(), 1);
    ::setenv("VELQUON_KEY_FILE", (Root / "keys" / "user.key").c_str(), 1);
    ::unsetenv("VELQUON_DEFAULT_USER");
    ::unsetenv("VELQUON_DEFAULT_PASSWORD");
  }
  ~TTempHome() {
    std::error_code ignored;
    std::filesystem::remove_all(Root, ignored);
  }
  TTempHome(const TTempHome&) = delete;
  TTempHome& operator=(const TTempHome&) = delete;

  std::filesystem::path Root;
};

inline std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace velquon::testsupport
