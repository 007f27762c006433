/*
 * Checks the queries for the settings folder, the computer name and IPv4 lookup against the
 * process environment and the local host.
 */
#include "platform/SystemInfo.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>

#include "TestEnvironment.h"

namespace velquon::platform {
namespace {

using testing::ScopedEnv;

TEST(SystemInfoTest, AppDataFolderFollowsXdgConfigHome) {
  ScopedEnv home("HOME", "/home/tester");
  struct Case {
    const char* xdg;
    const char* expected;
  };
  // XDG_CONFIG_HOME is used only when it is an absolute path, with a trailing slash removed. An
  // unset, empty or relative value falls back to HOME plus .config.
  const Case cases[] = {
      {"/tmp/cfg", "/tmp/cfg"},
      {"/tmp/cfg/", "/tmp/cfg"},
      {nullptr, "/home/tester/.config"},
      {"", "/home/tester/.config"},
      {"relative/cfg", "/home/tester/.config"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.xdg ? c.xdg : "(unset)");
    ScopedEnv xdg("XDG_CONFIG_HOME", c.xdg);
    EXPECT_EQ(c.expected, AppDataFolder());
  }
}

TEST(SystemInfoTest, ComputerNameIsTheHostNameCutTo15Characters) {
  char host[HOST_NAME_MAX + 1] = {};
  // Passing sizeof host - 1 keeps the last byte zero, so the buffer stays terminated even if the
  // name fills it.
  ASSERT_EQ(0, ::gethostname(host, sizeof host - 1));
  const std::string name = ComputerName();
  EXPECT_FALSE(name.empty());
  EXPECT_LE(name.size(), 15u);
  EXPECT_EQ(std::string(host).substr(0, 15), name);
}

// Only names the local hosts file or the number itself answers: no name server is asked.
TEST(SystemInfoTest, ResolveIPv4GivesDottedDecimalOrEmpty) {
  EXPECT_EQ("127.0.0.1", ResolveIPv4("127.0.0.1"));
  EXPECT_EQ("127.0.0.1", ResolveIPv4("localhost"));
  EXPECT_EQ("", ResolveIPv4(""));
}

}  // namespace
}  // namespace velquon::platform
