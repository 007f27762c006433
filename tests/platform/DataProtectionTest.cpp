/*
 * These tests check string protection that uses a per-user key file. The fixture points
 * VELQUON_KEY_FILE at a path inside a fresh temporary folder whose parent folders do not exist
 * yet. ProtectString creates the key on first use and returns a prefixed value that
 * IsProtectedString recognises, and UnprotectString reverses it. Text without the prefix passes
 * through unchanged, while a damaged value or a wrong or broken key raises EDataProtection.
 * KeyFilePath resolves the location from the environment.
 */
#include "platform/DataProtection.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "TestEnvironment.h"

namespace velquon::platform {
namespace {

using testing::ScopedEnv;
using testing::TempFolder;
using namespace std::string_literals;

class DataProtectionTest : public ::testing::Test {
 protected:
  std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  }
  // Returns only the permission bits. If stat fails, the zeroed struct yields mode 0.
  static mode_t Mode(const std::filesystem::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 0777;
  }

  TempFolder temp;
  // Members are initialised in declaration order: temp first, then keyFile, then keyEnv. The
  // environment variable therefore always names a path inside this test's own folder.
  std::filesystem::path keyFile = temp.Path() / "keys" / "nested" / "user.key";
  ScopedEnv keyEnv{"VELQUON_KEY_FILE", keyFile.c_str()};
};

TEST_F(DataProtectionTest, RoundTripsAnyValue) {
  const std::string values[] = {"", "plover", "p\xC3\xA4ss w\xC3\xB6rd", "nul\0inside"s,
                                std::string(5000, 'k')};
  for (const auto& clear : values) {
    SCOPED_TRACE(clear.substr(0, 20));
    const std::string stored = ProtectString(clear);
    EXPECT_TRUE(IsProtectedString(stored));
    // An empty search string would always be found at position 0. The empty case therefore
    // searches for a 0x01 byte instead.
    EXPECT_EQ(std::string::npos, stored.find(clear.empty() ? "\x01" : clear));
    EXPECT_EQ(clear, UnprotectString(stored));
  }
}

TEST_F(DataProtectionTest, EachProtectionUsesAFreshNonce) {
  // Protecting the same text twice gives different results, because each call uses a new nonce.
  EXPECT_NE(ProtectString("plover"), ProtectString("plover"));
}

// The first protection creates a 32-byte key with mode 0600 and both missing parent folders with
// mode 0700. A later call reuses that key instead of replacing it.
TEST_F(DataProtectionTest, KeyFileIsCreatedOnlyReadableByTheUser) {
  EXPECT_EQ(keyFile.string(), KeyFilePath());
  ProtectString("x");
  EXPECT_EQ(32u, ReadFile(keyFile).size());
  EXPECT_EQ(0600u, Mode(keyFile));
  EXPECT_EQ(0700u, Mode(keyFile.parent_path()));
  EXPECT_EQ(0700u, Mode(keyFile.parent_path().parent_path()));
  const std::string key = ReadFile(keyFile);
  ProtectString("y");
  EXPECT_EQ(key, ReadFile(keyFile)) << "an existing key was replaced";
  // Nothing but the key is left behind in its folder.
  EXPECT_EQ(1, std::distance(std::filesystem::directory_iterator(keyFile.parent_path()), {}));
}

// Text without the protection prefix is returned as is, and no key file is created for it.
TEST_F(DataProtectionTest, ClearTextPassesThroughWithoutAKey) {
  EXPECT_FALSE(IsProtectedString("plover"));
  EXPECT_EQ("plover", UnprotectString("plover"));
  EXPECT_EQ("", UnprotectString(""));
  EXPECT_FALSE(std::filesystem::exists(keyFile));
}

TEST_F(DataProtectionTest, DamagedValuesRaiseInsteadOfReturningGarbage) {
  const std::string good = ProtectString("secret value");
  const std::string body = good.substr(kProtectedPrefix.size());
  std::string flipped = body;
  // The middle character is always changed: an 'A' becomes 'B' and anything else becomes 'A'.
  flipped[body.size() / 2] = flipped[body.size() / 2] == 'A' ? 'B' : 'A';
  const std::string prefix(kProtectedPrefix);
  // Each case damages the stored form in a different way: cut off, altered, badly encoded or too
  // short. Each must raise rather than return bytes. The unchanged value still decrypts
  // afterwards.
  const std::pair<const char*, std::string> cases[] = {
      {"prefix only", prefix},
      {"one flipped character", prefix + flipped},
      {"cut short", prefix + body.substr(0, 16)},
      {"truncated tag", prefix + body.substr(0, body.size() - 4)},
      {"not Base64", prefix + "!!!!" + body.substr(4)},
      {"Base64 of too few bytes", prefix + "AAAA"},
      {"inner padding", prefix + "AA==" + body},
  };
  for (const auto& [name, stored] : cases) {
    SCOPED_TRACE(name);
    try {
      const std::string clear = UnprotectString(stored);
      ADD_FAILURE() << "returned " << clear.size() << " bytes";
    } catch (const EDataProtection& error) {
      EXPECT_NE(std::string(error.what()), "");
    }
  }
  EXPECT_EQ("secret value", UnprotectString(good));
}

TEST_F(DataProtectionTest, AnotherKeyCannotReadTheValue) {
  const std::string stored = ProtectString("secret");
  // This replaces the key with a different key of the correct length, so authentication fails.
  WriteFile(keyFile, std::string(32, '\x5A'));
  EXPECT_THROW(UnprotectString(stored), EDataProtection);
}

TEST_F(DataProtectionTest, MissingOrDamagedKeyFileRaises) {
  const std::string stored = ProtectString("secret");
  // A key of the wrong length is refused by both directions. ProtectString raises instead of
  // overwriting the file.
  WriteFile(keyFile, "short");
  EXPECT_THROW(UnprotectString(stored), EDataProtection);
  EXPECT_THROW(ProtectString("again"), EDataProtection) << "a damaged key was replaced";
  std::filesystem::remove(keyFile);
  // Once the key file is removed, decryption fails rather than creating a new key.
  EXPECT_THROW(UnprotectString(stored), EDataProtection);
}

// An explicit VELQUON_KEY_FILE is cleared, so the path comes from XDG_DATA_HOME if set (without
// doubling its trailing slash), and otherwise from HOME/.local/share.
TEST(DataProtectionPathTest, KeyFileLivesInTheUsersDataFolder) {
  ScopedEnv home("HOME", "/home/tester");
  ScopedEnv explicitKey("VELQUON_KEY_FILE", nullptr);
  {
    ScopedEnv data("XDG_DATA_HOME", "/tmp/data/");
    EXPECT_EQ("/tmp/data/velquon/user.key", KeyFilePath());
  }
  {
    ScopedEnv data("XDG_DATA_HOME", nullptr);
    EXPECT_EQ("/home/tester/.local/share/velquon/user.key", KeyFilePath());
  }
}

}  // namespace
}  // namespace velquon::platform
