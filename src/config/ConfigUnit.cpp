/*
 * Converts the configuration file to and from a TConfig through a pugixml document. LoadConfig
 * walks each `connection` element into a connection from adapters::NewConnection and records
 * secrets it cannot unprotect as marks on the TConfig. SaveConfig rebuilds the `appconfig` tree
 * from the list, writing a marked registration's stored text back unchanged. ReadConfigFile parses
 * the file and turns a failure into EConfigFileError. WriteConfigFile keeps a ".bad" copy when
 * needed, then replaces the file through a synced temporary file and a rename. ConnectionDefaults
 * gives the starting values for each chooser index.
 */
#include "config/ConfigUnit.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "platform/DataProtection.h"
#include "platform/SystemInfo.h"

namespace velquon::config {

namespace fs = std::filesystem;

namespace {

// Builds the EConfigFileError text from the action, the quoted path and the system's description
// of the error number.
std::string SystemError(const std::string& what, const std::string& path, int error) {
  return what + " \"" + path + "\": " + std::strerror(error);
}

void AddTextElement(pugi::xml_node parent, const char* name, const std::string& text) {
  pugi::xml_node node = parent.append_child(name);
  // An empty value stays an empty element.
  if (!text.empty()) node.text().set(text.c_str());
}

// Decides whether an existing file must be kept as ".bad" before it is replaced; a file that
// cannot be opened or parsed gives false.
bool ParsesAsXml(const std::string& path) {
  pugi::xml_document doc;
  return static_cast<bool>(doc.load_file(path.c_str()));
}

// Writes all of `data` to `fd`, retrying short writes.
bool WriteAll(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      // An interrupted write is retried; main installs its signal handlers without SA_RESTART. Any
      // other failure leaves errno set for the caller to report.
      if (errno == EINTR) continue;
      return false;
    }
    // A short write moves the offset on: for 100 bytes, a call that writes 60 is followed by one
    // that writes the last 40 from offset 60.
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

std::string ConfigFileName() {
  return (fs::path(platform::AppDataFolder()) / "tarnvale" / "Velquon" / "Velquon.cfg").string();
}

// An empty document makes SaveConfig add the declaration and root. If WriteConfigFile throws, no
// list is returned.
std::shared_ptr<TConfig> CreateConfigFile(const std::string& path) {
  auto config = std::make_shared<TConfig>();
  pugi::xml_document doc;
  SaveConfig(*config, doc);
  WriteConfigFile(doc, path);
  return config;
}

std::shared_ptr<TConfig> LoadConfig(const pugi::xml_document& doc) {
  auto config = std::make_shared<TConfig>();
  // A missing root or `connections` element gives an empty child range, so the list stays empty.
  pugi::xml_node connections = doc.document_element().child("connections");
  for (pugi::xml_node item : connections.children()) {
    if (item.type() != pugi::node_element) continue;  // comments, stray text
    auto conn = adapters::NewConnection();
    conn->SetConnectionType(item.child("type").text().get());
    // Kept as read, so the protected text can be stored with the mark if unprotecting fails.
    const std::string stored = item.child("password").text().get();
    try {
      conn->SetPassword(platform::UnprotectString(stored));
    } catch (const platform::EDataProtection&) {
      // One unreadable password must not hide the others: keep it, ask for it later.
      config->MarkPasswordUnreadable(*conn, stored);
    }
    conn->SetUrl(item.child("url").text().get());
    conn->SetUsername(item.child("username").text().get());
    config->SetName(*conn, item.child("name").text().get());
    // Optional elements of "SQSJSON" registrations; files without them read as before.
    conn->SetRegion(item.child("region").text().get());
    // An absent element reads as an empty string, so only registrations that actually store a
    // token try to unprotect it.
    if (const char* token = item.child("sessiontoken").text().get(); *token != '\0') {
      try {
        conn->SetSessionToken(platform::UnprotectString(token));
      } catch (const platform::Exception&) {
        // As with a password: keep the registration, mark it, write the stored text back.
        config->MarkSessionTokenUnreadable(*conn, token);
      }
    }
    // Optional: files written before it existed read as automatic management.
    conn->SetManagementMode(item.child("management").text().get());
    // The marks and name are keyed by the object's address. Moving the shared_ptr keeps the object
    // where it is, so they stay valid.
    config->GetConnections().push_back(std::move(conn));
  }
  return config;
}

void SaveConfig(const TConfig& config, pugi::xml_document& doc) {
  pugi::xml_node root = doc.document_element();
  // An empty document, or one with another root, is reset and gets a declaration and a new
  // `appconfig` root. An existing `appconfig` root keeps whatever lies outside it.
  if (std::strcmp(root.name(), "appconfig") != 0) {
    doc.reset();
    pugi::xml_node decl = doc.append_child(pugi::node_declaration);
    decl.append_attribute("version") = "1.0";
    decl.append_attribute("encoding") = "UTF-8";
    root = doc.append_child("appconfig");
  }
  while (pugi::xml_node child = root.first_child()) root.remove_child(child);
  // The loop above emptied the root, so repeated saves into one document still give a single
  // `connections` element.
  pugi::xml_node connections = root.append_child("connections");
  for (const auto& conn : config.GetConnections()) {
    pugi::xml_node item = connections.append_child("connection");
    AddTextElement(item, "id", "");
    AddTextElement(item, "name", config.GetName(*conn));
    AddTextElement(item, "type", conn->GetConnectionType());
    AddTextElement(item, "url", conn->GetUrl());
    AddTextElement(item, "username", conn->GetUsername());
    const std::string& password = conn->GetPassword();
    // The stored text is written only while the password is empty. Once a new password is set it
    // is protected and written, even if the mark remains.
    if (password.empty() && config.PasswordUnreadable(*conn)) {
      AddTextElement(item, "password", config.StoredPassword(*conn));
    } else {
      AddTextElement(item, "password", password.empty() ? "" : platform::ProtectString(password));
    }
    // Written only when set, so registrations of the older types keep their exact form.
    if (!conn->GetRegion().empty()) AddTextElement(item, "region", conn->GetRegion());
    // A token that has been set takes precedence over a marked stored token, just as with the
    // password.
    if (!conn->GetSessionToken().empty()) {
      AddTextElement(item, "sessiontoken", platform::ProtectString(conn->GetSessionToken()));
    } else if (config.SessionTokenUnreadable(*conn)) {
      AddTextElement(item, "sessiontoken", config.StoredSessionToken(*conn));
    }
    // Written only when chosen, so files of automatic registrations keep their old form; older
    // readers skip elements they do not know.
    if (!conn->GetManagementMode().empty())
      AddTextElement(item, "management", conn->GetManagementMode());
  }
}

void ReadConfigFile(const std::string& path, pugi::xml_document& doc) {
  pugi::xml_parse_result result = doc.load_file(path.c_str());
  if (!result) {
    std::ostringstream text;
    text << "The configuration file \"" << path << "\" cannot be read: " << result.description();
    // The offset is meaningful only for parse errors, not for a missing file or a read failure.
    if (result.status != pugi::status_file_not_found && result.status != pugi::status_io_error)
      text << " (at offset " << result.offset << ")";
    text << ".";
    throw EConfigFileError(text.str());
  }
}

void WriteConfigFile(const pugi::xml_document& doc, const std::string& path, bool keepOldAsBad) {
  const fs::path target(path);
  std::error_code ec;
  // A bare file name such as "Velquon.cfg" has no parent, so no folder is created.
  if (target.has_parent_path()) {
    fs::create_directories(target.parent_path(), ec);
    if (ec)
      throw EConfigFileError(
          SystemError("Cannot create the folder", target.parent_path().string(), ec.value()));
  }
  // A file the program could not read is never replaced unseen: it stays beside as ".bad".
  if (fs::exists(target, ec) && (keepOldAsBad || !ParsesAsXml(path))) {
    // An older ".bad" copy is overwritten, so only the latest unreadable file is kept.
    fs::copy_file(target, path + ".bad", fs::copy_options::overwrite_existing, ec);
    if (ec) throw EConfigFileError(SystemError("Cannot keep a copy of", path, ec.value()));
  }

  std::ostringstream out;
  // The whole text is built in memory first, so a write failure cannot leave a half-written file
  // in place.
  doc.save(out, "  ", pugi::format_default, pugi::encoding_utf8);
  const std::string data = out.str();

  // The temporary file sits in the target's folder so the rename stays within one file system.
  // mkstemp replaces the six X's.
  std::string temp = path + ".XXXXXX";
  int fd = ::mkstemp(temp.data());  // mode 0600: the file holds protected passwords
  if (fd < 0) throw EConfigFileError(SystemError("Cannot write", temp, errno));
  bool ok = WriteAll(fd, data) && ::fsync(fd) == 0;
  // Saved before close can change errno. It is used only when a step has failed.
  int error = errno;
  // A close failure is reported only when writing succeeded, so the first error's cause is the one
  // shown.
  if (::close(fd) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (ok && ::rename(temp.c_str(), path.c_str()) != 0) {
    ok = false;
    error = errno;
  }
  // Removing the temporary file leaves the existing configuration file as it was.
  if (!ok) {
    ::unlink(temp.c_str());
    throw EConfigFileError(SystemError("Cannot write", path, error));
  }
  // Make the rename itself durable.
  int dir =
      ::open(target.has_parent_path() ? target.parent_path().c_str() : ".", O_RDONLY | O_DIRECTORY);
  // If the folder cannot be opened, the step is skipped: the new file is already in place.
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

std::string DefaultUsername() {
  return platform::EnvironmentVariable("VELQUON_DEFAULT_USER", kShippedDefaultUser);
}
std::string DefaultPassword() {
  return platform::EnvironmentVariable("VELQUON_DEFAULT_PASSWORD", kShippedDefaultPassword);
}

// The index follows the chooser's item order. Index 3, for example, returns an empty URL and
// kDefaultSQSRegion.
TConnectionDefaults ConnectionDefaults(int index) {
  switch (index) {
    case 0:
      return {std::string(adapters::kConnTypeAMQ), platform::LocalIPv4Address(), DefaultUsername(),
              DefaultPassword(), ""};
    case 1:
      return {std::string(adapters::kConnTypeSQS), kDefaultSQSEndpoint, kSQSUserPlaceholder,
              kSQSPasswordPlaceholder, ""};
    case 2:
      return {std::string(adapters::kConnTypeXB), platform::LocalIPv4Address(), DefaultUsername(),
              DefaultPassword(), ""};
    case 3:
      // An empty URL means the region's public endpoint.
      return {std::string(adapters::kConnTypeSQSJSON), "", kSQSUserPlaceholder,
              kSQSPasswordPlaceholder, kDefaultSQSRegion};
    default:
      throw platform::Exception("Unknown connection type");
  }
}

// ConnectionDefaults throws for an unknown index before anything is changed. Otherwise all five
// fields are overwritten, and the region becomes empty for indices 0 to 2.
void ApplyConnectionDefaults(adapters::IConnection& connection, int index) {
  TConnectionDefaults defaults = ConnectionDefaults(index);
  connection.SetConnectionType(defaults.ConnectionType);
  connection.SetUrl(defaults.Url);
  connection.SetUsername(defaults.Username);
  connection.SetPassword(defaults.Password);
  connection.SetRegion(defaults.Region);
}

}  // namespace velquon::config
