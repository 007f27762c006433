/*
 * Tests the configuration unit from start to end. A TConfig of connection registrations becomes
 * XML through SaveConfig and goes to disk through WriteConfigFile. ReadConfigFile parses it back
 * and LoadConfig rebuilds the TConfig. The fixture's Save and ReadBack wrap these two pairs, so
 * most tests go through a real file under a temporary home. The tests check that passwords and
 * session tokens are stored protected, and that a value that cannot be unprotected is kept, marked
 * and written back unchanged. They also cover file location and layout, atomic replacement with
 * mode 0600 and the .bad copy, and ApplyConnectionDefaults per chooser index.
 */
#include "config/ConfigUnit.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/DataProtection.h"
#include "platform/SystemInfo.h"
#include "support/TempHome.h"

namespace velquon::config {
namespace {

namespace fs = std::filesystem;
using testsupport::ReadAll;

// Creates the parent folders first, so tests can plant hand-written or broken files, or a plain
// file where a folder is expected. Binary mode writes the text byte for byte.
void WriteText(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Every test gets its own config and key folders; the user's files are never touched.
class ConfigTest : public ::testing::Test {
 protected:
  // Runs after m_home is built, so ConfigFileName already resolves under the temporary root rather
  // than the user's real folder.
  void SetUp() override { m_path = ConfigFileName(); }

  // Does the same two steps the application takes on load. ReadConfigFile throws EConfigFileError
  // when the file does not parse.
  std::shared_ptr<TConfig> ReadBack() {
    pugi::xml_document doc;
    ReadConfigFile(m_path, doc);
    return LoadConfig(doc);
  }
  // Each call builds a fresh document and writes the whole file over m_path, so nothing from an
  // earlier save is merged in.
  void Save(const TConfig& config) {
    pugi::xml_document doc;
    SaveConfig(config, doc);
    WriteConfigFile(doc, m_path);
  }

  testsupport::TTempHome m_home;
  // Binds to m_home.Root, which is valid only because m_home is declared above it and members are
  // initialised in declaration order.
  const fs::path& m_root = m_home.Root;
  std::string m_path;
};

// Region, session token and management mode stay at whatever NewConnection starts them with.
std::shared_ptr<adapters::IConnection> Conn(const std::string& type, const std::string& url,
                                            const std::string& user, const std::string& pass) {
  auto conn = adapters::NewConnection();
  conn->SetConnectionType(type);
  conn->SetUrl(url);
  conn->SetUsername(user);
  conn->SetPassword(pass);
  return conn;
}

TEST_F(ConfigTest, FileLivesInTheUsersApplicationDataFolder) {
  // The expected path starts at the temporary root, so this also proves the lookup follows the
  // redirected home.
  EXPECT_EQ((m_root / "config" / "tarnvale" / "Velquon" / "Velquon.cfg").string(), m_path);
}

TEST_F(ConfigTest, CreateWritesAnEmptyConnectionsElement) {
  auto config = CreateConfigFile(m_path);  // creates the missing folders
  EXPECT_TRUE(config->GetConnections().empty());
  // Exact text pins the declaration, the two-space indent, the self-closing empty element and the
  // trailing newline.
  EXPECT_EQ(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<appconfig>\n"
      "  <connections />\n"
      "</appconfig>\n",
      ReadAll(m_path));
  EXPECT_TRUE(ReadBack()->GetConnections().empty());
}

TEST_F(ConfigTest, LayoutOfOneRegistration) {
  TConfig config;
  config.GetConnections().push_back(Conn("AMQ", "10.1.2.3", "joe", "plover"));
  pugi::xml_document doc;
  SaveConfig(config, doc);
  // Only the first connection element is inspected; with one registration that is the whole list.
  pugi::xml_node item = doc.child("appconfig").child("connections").child("connection");
  std::string order;
  for (pugi::xml_node child : item.children()) order += std::string(child.name()) + " ";
  // The loop appends a space after each name, hence the trailing space in the expected order.
  EXPECT_EQ("id name type url username password ", order);
  // A registration that was never saved gets an empty id element.
  EXPECT_EQ(std::string(""), item.child("id").text().get());
  EXPECT_EQ(std::string("AMQ"), item.child("type").text().get());
  const std::string stored = item.child("password").text().get();
  // The stored value carries the protection prefix and unprotects to the original, so it is
  // neither clear text nor lost.
  EXPECT_TRUE(platform::IsProtectedString(stored)) << stored;
  EXPECT_EQ("plover", platform::UnprotectString(stored));
  // All data is in child elements; the connection element itself has no attributes.
  EXPECT_EQ(nullptr, item.first_attribute());
}

// The management mode is an optional element: written only when chosen, read back as given,
// and a file without it reads as automatic.
TEST_F(ConfigTest, ManagementModeIsAnOptionalElement) {
  TConfig config;
  config.GetConnections().push_back(Conn("AMQ", "127.0.0.1:61623", "joe", "plover"));
  config.GetConnections().push_back(Conn("AMQ", "broker", "joe", "plover"));
  config.GetConnections()[0]->SetManagementMode("stomp");
  pugi::xml_document doc;
  SaveConfig(config, doc);
  std::vector<std::string> orders;
  // Both registrations are walked, so the second one shows the management element left out rather
  // than written empty.
  for (pugi::xml_node item : doc.child("appconfig").child("connections").children()) {
    std::string order;
    for (pugi::xml_node child : item.children()) order += std::string(child.name()) + " ";
    orders.push_back(order);
  }
  EXPECT_EQ(std::vector<std::string>({"id name type url username password management ",
                                      "id name type url username password "}),
            orders);
  Save(config);
  const auto back = ReadBack();
  ASSERT_EQ(2u, back->GetConnections().size());
  EXPECT_EQ("stomp", back->GetConnections()[0]->GetManagementMode());
  EXPECT_EQ("127.0.0.1:61623", back->GetConnections()[0]->GetUrl());
  // A registration saved without a mode comes back as the empty string.
  EXPECT_EQ("", back->GetConnections()[1]->GetManagementMode());
}

// One parameter set: the label becomes the test-name suffix, and each array is passed to Conn in
// the noted order.
struct RoundTripCase {
  const char* label;
  std::vector<std::array<const char*, 4>> conns;  // type, url, user, password
};

// gtest builds a new fixture for each parameter, so every case gets its own temporary home.
class ConfigRoundTrip : public ConfigTest, public ::testing::WithParamInterface<RoundTripCase> {};

TEST_P(ConfigRoundTrip, ReadsBackWhatWasWritten) {
  TConfig config;
  for (const auto& c : GetParam().conns)
    config.GetConnections().push_back(Conn(c[0], c[1], c[2], c[3]));
  Save(config);
  // The raw text is captured before reading back, so the clear-text search below sees exactly what
  // reached the disk.
  const std::string text = ReadAll(m_path);
  auto back = ReadBack();
  ASSERT_EQ(config.GetConnections().size(), back->GetConnections().size());
  for (std::size_t i = 0; i < config.GetConnections().size(); ++i) {
    SCOPED_TRACE(i);
    const auto& want = config.GetConnections()[i];
    const auto& got = back->GetConnections()[i];
    EXPECT_EQ(want->GetConnectionType(), got->GetConnectionType());
    EXPECT_EQ(want->GetUrl(), got->GetUrl());
    EXPECT_EQ(want->GetUsername(), got->GetUsername());
    EXPECT_EQ(want->GetPassword(), got->GetPassword());
    // Loading never attaches an adapter; every registration comes back unconnected.
    EXPECT_EQ(nullptr, got->GetAdapter());
    if (!want->GetPassword().empty()) {  // never stored in clear
      // Searches for the password as the whole text of an element. Empty passwords are skipped
      // because there is nothing to find.
      EXPECT_EQ(std::string::npos, text.find(">" + want->GetPassword() + "<")) << text;
    }
  }
}

// Covers an empty list, all-empty fields, identical registrations that must both survive, and
// markup characters plus multi-byte UTF-8 that must be escaped on write and restored on read.
INSTANTIATE_TEST_SUITE_P(
    Lists, ConfigRoundTrip,
    ::testing::Values(
        RoundTripCase{"none", {}}, RoundTripCase{"one", {{"AMQ", "192.168.0.7", "joe", "plover"}}},
        RoundTripCase{"empty_strings", {{"", "", "", ""}}},
        RoundTripCase{"same_url_twice",
                      {{"XB", "host", "a", "1"}, {"XB", "host", "a", "1"}, {"SQS", "u", "k", "s"}}},
        RoundTripCase{"markup_and_utf8",
                      {{"AMQ", "h<&>\"'", "J\xC3\xBCrgen", "p<w>&d \xE2\x82\xAC"}}}),
    [](const auto& param) { return std::string(param.param.label); });

// An empty string is written as a self-closing element, not left out, for all six fields including
// id and name.
TEST_F(ConfigTest, EmptyStringsAreEmptyElements) {
  TConfig config;
  config.GetConnections().push_back(Conn("", "", "", ""));
  Save(config);
  const std::string text = ReadAll(m_path);
  for (const char* name : {"id", "name", "type", "url", "username", "password"}) {
    SCOPED_TRACE(name);
    EXPECT_NE(std::string::npos, text.find(std::string("<") + name + " />")) << text;
  }
}

TEST_F(ConfigTest, HandWrittenFileWithClearPasswordsIsReadAndReProtected) {
  // The second registration has its elements out of order and lacks id and name, which checks that
  // the reader finds elements by name. The XML comment is there to show it does not survive a
  // save.
  WriteText(m_path,
            "<?xml version=\"1.0\"?>\n<appconfig><connections>\n"
            "<!-- mine -->\n"
            "<connection><id>7</id><name>old</name><type>AMQ</type><url>h1</url>"
            "<username>joe</username><password>clear1</password></connection>\n"
            "<connection><type>XB</type><password>clear2</password><url>h2</url>"
            "<username>bob</username></connection>\n"
            "</connections></appconfig>\n");
  auto config = ReadBack();
  ASSERT_EQ(2u, config->GetConnections().size());
  EXPECT_EQ("clear1", config->GetConnections()[0]->GetPassword());
  EXPECT_EQ("clear2", config->GetConnections()[1]->GetPassword());
  EXPECT_EQ("h2", config->GetConnections()[1]->GetUrl());
  Save(*config);
  const std::string text = ReadAll(m_path);
  // Reading keeps the clear passwords in memory, and the next save protects them, so neither clear
  // value remains in the file.
  EXPECT_EQ(std::string::npos, text.find("clear1")) << text;
  EXPECT_EQ(std::string::npos, text.find("clear2")) << text;
  EXPECT_EQ(std::string::npos, text.find("<id>7</id>")) << text;
  // The name the user gave a registration is kept; the id is not.
  EXPECT_NE(std::string::npos, text.find("<name>old</name>")) << text;
  // The file is rebuilt from the TConfig, so the hand-written XML comment is gone.
  EXPECT_EQ(std::string::npos, text.find("mine")) << text;
  auto back = ReadBack();
  EXPECT_EQ("clear1", back->GetConnections()[0]->GetPassword());
  // Names are asked of the TConfig for a given registration. The second registration had no name
  // element and reads as empty.
  EXPECT_EQ("old", back->GetName(*back->GetConnections()[0]));
  EXPECT_EQ("", back->GetName(*back->GetConnections()[1]));
}

// xml is parsed from memory; count is how many registrations LoadConfig must return.
struct SparseCase {
  const char* label;
  const char* xml;
  std::size_t count;
};

class ConfigSparse : public ConfigTest, public ::testing::WithParamInterface<SparseCase> {};

// A parsed file that lacks parts reads as empty values instead of failing.
TEST_P(ConfigSparse, MissingPartsReadAsEmpty) {
  pugi::xml_document doc;
  // The parse is asserted first, so a failure points at the case text rather than at LoadConfig.
  ASSERT_TRUE(doc.load_string(GetParam().xml));
  auto config = LoadConfig(doc);
  ASSERT_EQ(GetParam().count, config->GetConnections().size());
  for (const auto& conn : config->GetConnections()) {
    EXPECT_EQ("", conn->GetUrl());
    EXPECT_EQ("", conn->GetUsername());
    EXPECT_EQ("", conn->GetPassword());
  }
}

// A different root element gives no registrations rather than an error. A bare connection, or one
// with only a type, still counts as one.
INSTANTIATE_TEST_SUITE_P(Files, ConfigSparse,
                         ::testing::Values(SparseCase{"no_connections", "<appconfig/>", 0},
                                           SparseCase{"other_root", "<settings><x/></settings>", 0},
                                           SparseCase{"bare_connection",
                                                      "<appconfig><connections><connection/>"
                                                      "</connections></appconfig>",
                                                      1},
                                           SparseCase{
                                               "type_only",
                                               "<appconfig><connections><connection><type>SQS"
                                               "</type></connection></connections></appconfig>",
                                               1}),
                         [](const auto& param) { return std::string(param.param.label); });

// One password that could not be unprotected used to make the whole file unreadable: the
// window started empty and the next save kept only the new registration.
TEST_F(ConfigTest, UnreadablePasswordKeepsEveryRegistrationAndMarksIt) {
  // Protected under the current key; it serves both as the readable first password and as the base
  // for the damaged one.
  const std::string good = platform::ProtectString("secret");
  std::string bad = good;
  // A character in the middle: near the end the Base64 padding bits could absorb the change.
  const std::size_t at =
      platform::kProtectedPrefix.size() + (bad.size() - platform::kProtectedPrefix.size()) / 2;
  // Swapping one Base64 letter for another keeps the text well-formed but changes the protected
  // bytes, so it no longer unprotects under the key.
  bad[at] = bad[at] == 'A' ? 'B' : 'A';
  pugi::xml_document doc;
  ASSERT_TRUE(
      doc.load_string(("<appconfig><connections>"
                       "<connection><type>AMQ</type><url>a</url><username>u1</username><password>" +
                       good +
                       "</password></connection>"
                       "<connection><type>XB</type><url>b</url><username>u2</username><password>" +
                       bad + "</password></connection></connections></appconfig>")
                          .c_str()));
  std::shared_ptr<TConfig> config;
  // A bad password must not abort loading; it is reported per registration instead.
  ASSERT_NO_THROW(config = LoadConfig(doc));
  ASSERT_EQ(2u, config->GetConnections().size());
  const auto& first = *config->GetConnections()[0];
  const auto& second = *config->GetConnections()[1];
  EXPECT_EQ("secret", first.GetPassword());
  EXPECT_FALSE(config->PasswordUnreadable(first));
  EXPECT_EQ("b", second.GetUrl());
  EXPECT_EQ("u2", second.GetUsername());
  EXPECT_EQ("", second.GetPassword());
  EXPECT_TRUE(config->PasswordUnreadable(second));
  // Only the damaged registration is counted; the good one next to it is unaffected.
  EXPECT_EQ(1u, config->UnreadablePasswordCount());

  // Saved again, the stored text stays as it was, so the password comes back with its key.
  Save(*config);
  // The damaged text is found verbatim, so Save wrote the stored text of the marked registration
  // instead of protecting its empty in-memory password.
  EXPECT_NE(std::string::npos, testsupport::ReadAll(m_path).find(bad));
  auto again = ReadBack();
  ASSERT_EQ(2u, again->GetConnections().size());
  EXPECT_TRUE(again->PasswordUnreadable(*again->GetConnections()[1]));

  // A password given again replaces the stored text.
  again->GetConnections()[1]->SetPassword("typed");
  // The new password is set and the mark cleared before saving; after that the typed value is
  // protected and the old text leaves the file.
  again->ClearPasswordUnreadable(*again->GetConnections()[1]);
  Save(*again);
  EXPECT_EQ(std::string::npos, testsupport::ReadAll(m_path).find(bad));
  EXPECT_EQ("typed", ReadBack()->GetConnections()[1]->GetPassword());
}

TEST_F(ConfigTest, PasswordsOfAnotherKeyAreKeptMarked) {
  // The file was written under one key; the key file is then lost (or the file copied to
  // another account, which has a key of its own).
  Save([] {
    TConfig config;
    config.GetConnections().push_back(Conn("AMQ", "a", "u", "p1"));
    config.GetConnections().push_back(Conn("SQS", "s", "k", "p2"));
    return config;
  }());
  // With the key file removed, the next load cannot unprotect either password written by the save
  // above.
  fs::remove(platform::KeyFilePath());
  std::shared_ptr<TConfig> config;
  ASSERT_NO_THROW(config = ReadBack());
  ASSERT_EQ(2u, config->GetConnections().size());
  // Both passwords are counted, yet both registrations survive with their other fields intact.
  EXPECT_EQ(2u, config->UnreadablePasswordCount());
  EXPECT_EQ("s", config->GetConnections()[1]->GetUrl());

  // A copy keeps the marks of the registrations it shares.
  TConfig copy = *config;
  EXPECT_TRUE(copy.PasswordUnreadable(*copy.GetConnections()[0]));
}

TEST_F(ConfigTest, UnreadableFileIsReportedAndKeptAsBadBeforeReplacing) {
  // The connection element is never closed, so the parse fails.
  const std::string broken = "<appconfig><connections><connection></appconfig>";
  WriteText(m_path, broken);
  pugi::xml_document doc;
  try {
    ReadConfigFile(m_path, doc);
    FAIL() << "no error";
  } catch (const EConfigFileError& e) {
    EXPECT_NE(std::string::npos, e.Message().find("Velquon.cfg")) << e.Message();
    EXPECT_NE(std::string::npos, e.Message().find("mismatch")) << e.Message();
  }
  TConfig config;
  config.GetConnections().push_back(Conn("XB", "h", "u", "p"));
  // Saving over a file that failed to parse first copies its bytes to .bad, so the broken content
  // is still there.
  Save(config);
  EXPECT_EQ(broken, ReadAll(m_path + ".bad"));
  EXPECT_EQ(1u, ReadBack()->GetConnections().size());
  // A readable file is replaced without a copy.
  fs::remove(m_path + ".bad");
  Save(config);
  // The file written just before parsed correctly, so this save leaves no .bad copy.
  EXPECT_FALSE(fs::exists(m_path + ".bad"));
}

TEST_F(ConfigTest, FileThatFailedOtherwiseCanBeKeptOnRequest) {
  auto config = CreateConfigFile(m_path);
  const std::string before = ReadAll(m_path);
  pugi::xml_document doc;
  SaveConfig(*config, doc);
  // keepOldAsBad forces the .bad copy even though the current file parses.
  WriteConfigFile(doc, m_path, /*keepOldAsBad=*/true);
  EXPECT_EQ(before, ReadAll(m_path + ".bad"));
}

TEST_F(ConfigTest, ReplaceIsAtomic) {
  CreateConfigFile(m_path);
  // A second name for the old file still shows the old content after the save: the file was
  // replaced by a rename, not rewritten in place.
  const std::string oldLink = (m_root / "old-link").string();
  // A hard link is a second name for the same inode: a rewrite in place would change what it
  // shows, a rename does not.
  ASSERT_EQ(0, ::link(m_path.c_str(), oldLink.c_str()));
  const std::string before = ReadAll(m_path);
  TConfig config;
  config.GetConnections().push_back(Conn("AMQ", "h", "u", "p"));
  Save(config);
  EXPECT_EQ(before, ReadAll(oldLink));
  EXPECT_NE(before, ReadAll(m_path));
  std::size_t files = 0;
  // old-link sits in the root, not in the config folder, so the config file should be the only
  // entry counted here.
  for (const auto& entry : fs::directory_iterator(fs::path(m_path).parent_path())) {
    (void)entry;
    ++files;
  }
  EXPECT_EQ(1u, files);  // no temporary file left behind
  struct stat st {};
  ASSERT_EQ(0, ::stat(m_path.c_str(), &st));
  // Only the owner may read or write the replaced file.
  EXPECT_EQ(0600u, st.st_mode & 0777u);
}

TEST_F(ConfigTest, WriteFailureLeavesTheFileAndReportsIt) {
  // A plain file where the config folder should be makes the folder creation or the write fail.
  WriteText(m_root / "blocker", "a file where a folder should be");
  pugi::xml_document doc;
  SaveConfig(TConfig{}, doc);
  // The failure is reported as EConfigFileError rather than as a raw filesystem exception.
  EXPECT_THROW(WriteConfigFile(doc, (m_root / "blocker" / "Velquon.cfg").string()),
               EConfigFileError);
}

// When localUrl is true, the expected URL is this machine's IPv4 address, looked up at test time,
// and url is ignored.
struct DefaultsCase {
  int index;
  const char* type;
  bool localUrl;
  const char* url;
  const char* user;
  const char* password;
};

class ConfigDefaults : public ConfigTest, public ::testing::WithParamInterface<DefaultsCase> {};

TEST_P(ConfigDefaults, ByChooserIndex) {
  const DefaultsCase& c = GetParam();
  auto conn = adapters::NewConnection();
  ApplyConnectionDefaults(*conn, c.index);
  EXPECT_EQ(c.type, conn->GetConnectionType());
  EXPECT_EQ(c.localUrl ? platform::LocalIPv4Address() : std::string(c.url), conn->GetUrl());
  EXPECT_EQ(c.user, conn->GetUsername());
  EXPECT_EQ(c.password, conn->GetPassword());
}

// Indexes 0 to 3 make up the whole chooser list. AMQ and XB start at the local address; SQS starts
// at a fixed endpoint and SQSJSON with no URL; both SQS kinds get placeholder credentials.
INSTANTIATE_TEST_SUITE_P(
    Items, ConfigDefaults,
    ::testing::Values(DefaultsCase{0, "AMQ", true, "", "joe", "plover"},
                      DefaultsCase{1, "SQS", false, "https://queue.amazonaws.com/",
                                   "(Your AWSAccessKeyId)", "(Your SecretAccessKey)"},
                      DefaultsCase{2, "XB", true, "", "joe", "plover"},
                      DefaultsCase{3, "SQSJSON", false, "", "(Your AWSAccessKeyId)",
                                   "(Your SecretAccessKey)"}));

TEST_F(ConfigTest, NewSqsJsonRegistrationStartsInUsEast1) {
  auto conn = adapters::NewConnection();
  ApplyConnectionDefaults(*conn, 3);
  EXPECT_EQ("us-east-1", conn->GetRegion());
  // Applying index 0 afterwards empties the region, so defaults overwrite fields rather than merge
  // with them.
  ApplyConnectionDefaults(*conn, 0);
  EXPECT_EQ("", conn->GetRegion());
}

// Region and session token are optional elements after the older ones: registrations without
// them keep their exact layout, and an older reader that skips unknown elements reads the rest.
TEST_F(ConfigTest, SqsJsonRegistrationKeepsRegionAndProtectedToken) {
  TConfig config;
  config.GetConnections().push_back(Conn("AMQ", "10.1.2.3", "joe", "plover"));
  auto json = Conn("SQSJSON", "http://127.0.0.1:9324/", "AKIDEXAMPLE", "secret");
  json->SetRegion("eu-west-1");
  json->SetSessionToken("token-value");
  config.GetConnections().push_back(json);
  Save(config);

  pugi::xml_document doc;
  ReadConfigFile(m_path, doc);
  std::vector<std::string> orders;
  // children("connection") filters by element name, unlike the unfiltered walks earlier.
  for (pugi::xml_node item : doc.child("appconfig").child("connections").children("connection")) {
    std::string order;
    for (pugi::xml_node child : item.children()) order += std::string(child.name()) + " ";
    orders.push_back(order);
  }
  ASSERT_EQ(2u, orders.size());
  EXPECT_EQ("id name type url username password ", orders[0]);
  // Region and session token follow password and appear only on the registration that has them.
  EXPECT_EQ("id name type url username password region sessiontoken ", orders[1]);
  // The session token is stored protected, like the password.
  EXPECT_EQ(std::string::npos, ReadAll(m_path).find("token-value"));

  const auto loaded = ReadBack();
  ASSERT_EQ(2u, loaded->GetConnections().size());
  const auto& back = loaded->GetConnections()[1];
  EXPECT_EQ("SQSJSON", back->GetConnectionType());
  EXPECT_EQ("http://127.0.0.1:9324/", back->GetUrl());
  EXPECT_EQ("eu-west-1", back->GetRegion());
  EXPECT_EQ("token-value", back->GetSessionToken());
  EXPECT_EQ("secret", back->GetPassword());
  EXPECT_EQ("", loaded->GetConnections()[0]->GetRegion());
}

// An unreadable session token used to make the whole file unreadable (the window started
// empty). Now the registration is kept with an empty token, marked and named, and the stored
// text is written back until a token is given again.
TEST_F(ConfigTest, UnreadableSessionTokenKeepsTheRegistrationAndMarksIt) {
  // Damaged the same way as the password above: same letter swap in the middle of the protected
  // text.
  std::string bad = platform::ProtectString("token-value");
  const std::size_t at =
      platform::kProtectedPrefix.size() + (bad.size() - platform::kProtectedPrefix.size()) / 2;
  bad[at] = bad[at] == 'A' ? 'B' : 'A';
  const std::string password = platform::ProtectString("secret");
  // The second value has the protection prefix but a body that is not Base64, so unprotecting
  // fails while decoding rather than under the key.
  for (const std::string& stored :
       {bad, std::string(platform::kProtectedPrefix) + "!not base64!"}) {
    SCOPED_TRACE(stored);
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(
        ("<appconfig><connections>"
         "<connection><type>AMQ</type><url>a</url><username>u1</username><password>" +
         password +
         "</password></connection>"
         "<connection><type>SQSJSON</type><url>http://127.0.0.1:9324/</url><username>AKID"
         "</username><password>" +
         password + "</password><region>eu-west-1</region><sessiontoken>" + stored +
         "</sessiontoken></connection></connections></appconfig>")
            .c_str()));
    std::shared_ptr<TConfig> config;
    ASSERT_NO_THROW(config = LoadConfig(doc));
    ASSERT_EQ(2u, config->GetConnections().size());
    const auto& json = config->GetConnections()[1];
    EXPECT_EQ("", json->GetSessionToken());
    EXPECT_EQ("secret", json->GetPassword());
    EXPECT_EQ("eu-west-1", json->GetRegion());
    // Only the token is marked; the readable password of the same registration is not.
    EXPECT_FALSE(config->PasswordUnreadable(*json));
    EXPECT_TRUE(config->SessionTokenUnreadable(*json));
    EXPECT_FALSE(config->SessionTokenUnreadable(*config->GetConnections()[0]));
    // Returns the marked registrations themselves, compared here by shared pointer.
    ASSERT_EQ(1u, config->UnreadableSessionTokens().size());
    EXPECT_EQ(json, config->UnreadableSessionTokens()[0]);

    // Saved again, the stored text stays, so the token comes back with its key.
    Save(*config);
    EXPECT_NE(std::string::npos, ReadAll(m_path).find(stored));
    auto again = ReadBack();
    EXPECT_TRUE(again->SessionTokenUnreadable(*again->GetConnections()[1]));

    // A token given again replaces the stored text.
    again->GetConnections()[1]->SetSessionToken("fresh");
    again->ClearSessionTokenUnreadable(*again->GetConnections()[1]);
    Save(*again);
    EXPECT_EQ(std::string::npos, ReadAll(m_path).find(stored));
    EXPECT_EQ("fresh", ReadBack()->GetConnections()[1]->GetSessionToken());
  }
}

TEST_F(ConfigTest, DefaultsOutsideTheListAreAnError) {
  // These are the values just below and just above the four known indexes.
  for (int index : {-1, 4}) {
    SCOPED_TRACE(index);
    auto conn = adapters::NewConnection();
    try {
      ApplyConnectionDefaults(*conn, index);
      FAIL();
    } catch (const platform::Exception& e) {
      EXPECT_EQ("Unknown connection type", e.Message());
    }
    // A rejected index leaves the connection untouched.
    EXPECT_EQ("", conn->GetConnectionType());
  }
}

TEST_F(ConfigTest, DefaultCredentialsComeFromTheEnvironment) {
  // The final argument 1 overwrites any value already in the environment.
  setenv("VELQUON_DEFAULT_USER", "admin", 1);
  setenv("VELQUON_DEFAULT_PASSWORD", "s3cret", 1);
  auto conn = adapters::NewConnection();
  // Index 2 is XB, which takes its user and password from the two variables instead of its
  // built-in pair.
  ApplyConnectionDefaults(*conn, 2);
  EXPECT_EQ("admin", conn->GetUsername());
  EXPECT_EQ("s3cret", conn->GetPassword());
  ApplyConnectionDefaults(*conn, 1);  // SQS keeps its placeholders
  EXPECT_EQ("(Your AWSAccessKeyId)", conn->GetUsername());
}

}  // namespace
}  // namespace velquon::config
