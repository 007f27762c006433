// libFuzzer target: the configuration reader on arbitrary files. Besides crashes it checks that
// whatever was read is written and read back to the same registrations.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "config/ConfigUnit.h"

namespace {

using velquon::config::TConfig;

struct TRow {
  std::string Type, Url, User, Password, Region, Token, Mode;
  bool operator==(const TRow&) const = default;
};

std::vector<TRow> Rows(const TConfig& config) {
  std::vector<TRow> rows;
  for (const auto& c : config.GetConnections()) {
    // A marked registration keeps its stored text, not a password.
    const std::string password =
        config.PasswordUnreadable(*c) ? config.StoredPassword(*c) : c->GetPassword();
    rows.push_back({c->GetConnectionType(), c->GetUrl(), c->GetUsername(), password, c->GetRegion(),
                    c->GetSessionToken(), c->GetManagementMode()});
  }
  return rows;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The data-protection key lives under the user's data folder: keep it out of the real one.
  const auto home = std::filesystem::temp_directory_path() / "velquon-config-fuzzer";
  std::filesystem::create_directories(home / "data");
  std::filesystem::create_directories(home / "config");
  ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  pugi::xml_document doc;
  if (!doc.load_buffer(data, size)) return 0;  // the reader reports a parse error; fine
  std::shared_ptr<TConfig> first;
  try {
    first = velquon::config::LoadConfig(doc);
  } catch (const velquon::config::EConfigFileError&) {
    return 0;
  }
  pugi::xml_document written;
  velquon::config::SaveConfig(*first, written);
  std::string text;
  struct TSink : pugi::xml_writer {
    std::string* out;
    void write(const void* bytes, std::size_t n) override {
      out->append(static_cast<const char*>(bytes), n);
    }
  } sink;
  sink.out = &text;
  written.save(sink);
  pugi::xml_document reread;
  if (!reread.load_string(text.c_str())) std::abort();  // we wrote a file we cannot read
  const auto second = velquon::config::LoadConfig(reread);
  if (Rows(*second) != Rows(*first)) std::abort();
  return 0;
}
