#pragma once

// TConfig, EConfigFileError, TConnectionDefaults, TConnectionList: the configuration file and its
// registrations.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "adapters/ConnectionAdapter.h"
#include "platform/Exception.h"

namespace velquon::config {

using TConnectionList = std::vector<std::shared_ptr<adapters::IConnection>>;

// The registered connections, in file and tree order. Not thread-safe; main thread only.
// A registration whose stored password could not be unprotected (a lost key file, a file
// copied from another account) is kept with an empty password and marked; the stored text
// is written back unchanged while the mark stays, so the password returns with its key.
// A session token ("SQSJSON") that cannot be unprotected is treated the same way, with marks of
// its own. Copies share the registrations and copy the marks.
class TConfig {
 public:
  TConnectionList& GetConnections() { return m_connections; }
  const TConnectionList& GetConnections() const { return m_connections; }

  // The optional name the user gave a registration (the file's `name` element); empty when
  // none. Kept beside the list so the registration record stays as it is.
  std::string GetName(const adapters::IConnection& connection) const {
    auto it = m_names.find(&connection);
    return it == m_names.end() ? std::string() : it->second;
  }
  void SetName(const adapters::IConnection& connection, const std::string& name) {
    if (name.empty())
      m_names.erase(&connection);
    else
      m_names[&connection] = name;
  }

  bool PasswordUnreadable(const adapters::IConnection& connection) const {
    return m_unreadable.count(&connection) != 0;
  }
  // The stored (protected) text of a marked registration; empty when not marked.
  std::string StoredPassword(const adapters::IConnection& connection) const {
    const auto found = m_unreadable.find(&connection);
    return found == m_unreadable.end() ? std::string() : found->second;
  }
  void MarkPasswordUnreadable(const adapters::IConnection& connection, std::string stored) {
    m_unreadable[&connection] = std::move(stored);
  }
  // Once the user has given the password again.
  void ClearPasswordUnreadable(const adapters::IConnection& connection) {
    m_unreadable.erase(&connection);
  }
  std::size_t UnreadablePasswordCount() const { return m_unreadable.size(); }

  bool SessionTokenUnreadable(const adapters::IConnection& connection) const {
    return m_unreadableTokens.count(&connection) != 0;
  }
  // The stored (protected) token text of a marked registration; empty when not marked.
  std::string StoredSessionToken(const adapters::IConnection& connection) const {
    const auto found = m_unreadableTokens.find(&connection);
    return found == m_unreadableTokens.end() ? std::string() : found->second;
  }
  void MarkSessionTokenUnreadable(const adapters::IConnection& connection, std::string stored) {
    m_unreadableTokens[&connection] = std::move(stored);
  }
  // Once the user has given the token again (or removed it).
  void ClearSessionTokenUnreadable(const adapters::IConnection& connection) {
    m_unreadableTokens.erase(&connection);
  }
  // The registrations whose session token could not be read, in list order, so that a front
  // end can name them.
  TConnectionList UnreadableSessionTokens() const {
    TConnectionList marked;
    for (const auto& connection : m_connections)
      if (SessionTokenUnreadable(*connection)) marked.push_back(connection);
    return marked;
  }

 private:
  TConnectionList m_connections;
  // Marked registrations (which the list holds) and their stored password text.
  std::map<const adapters::IConnection*, std::string> m_unreadable;
  // The same for session tokens.
  std::map<const adapters::IConnection*, std::string> m_unreadableTokens;
  std::map<const adapters::IConnection*, std::string> m_names;
};

// The configuration file could not be read or written; the message says why.
class EConfigFileError : public platform::Exception {
 public:
  using Exception::Exception;
};

// <AppDataFolder>/tarnvale/Velquon/Velquon.cfg
std::string ConfigFileName();

// Writes a file holding no registrations (creating missing folders) and returns the new,
// empty list.
std::shared_ptr<TConfig> CreateConfigFile(const std::string& path);

// Reads every registration of the document; builds no adapter. A document without
// `connections`, or a `connection` without some element, reads as empty values.
// A stored password or session token that cannot be unprotected leaves that registration
// marked (TConfig) with the secret empty; every registration is kept.
std::shared_ptr<TConfig> LoadConfig(const pugi::xml_document& doc);

// Rebuilds the document from the list: `appconfig` / `connections` / one `connection` per
// registration with an empty id, the registration's name, and the password protected (a marked
// registration without a new password, or session token, keeps its stored text).
void SaveConfig(const TConfig& config, pugi::xml_document& doc);

// Parses the file; EConfigFileError carries the reader's message (and offset) on failure.
void ReadConfigFile(const std::string& path, pugi::xml_document& doc);

// Replaces the file atomically (temporary file in the same folder, flushed and synced, then
// renamed over it), creating missing folders. A present file that does not parse, or any
// present file when `keepOldAsBad` is set, is first kept beside it as "<path>.bad".
void WriteConfigFile(const pugi::xml_document& doc, const std::string& path,
                     bool keepOldAsBad = false);

// Defaults a new registration gets from the chooser, by its item index.
struct TConnectionDefaults {
  std::string ConnectionType;
  std::string Url;
  std::string Username;
  std::string Password;
  std::string Region;  // "SQSJSON" only
};

// Shipped defaults; the user name and password of ActiveMQ and xmlBlaster registrations can be
// replaced through VELQUON_DEFAULT_USER and VELQUON_DEFAULT_PASSWORD.
inline constexpr const char* kShippedDefaultUser = "joe";
inline constexpr const char* kShippedDefaultPassword = "plover";
inline constexpr const char* kDefaultSQSEndpoint = "https://queue.amazonaws.com/";
inline constexpr const char* kSQSUserPlaceholder = "(Your AWSAccessKeyId)";
inline constexpr const char* kSQSPasswordPlaceholder = "(Your SecretAccessKey)";
inline constexpr const char* kDefaultSQSRegion = "us-east-1";

std::string DefaultUsername();
std::string DefaultPassword();

// Index 0 "Apache ActiveMQ", 1 "Amazon SQS (2008 SOAP)", 2 "xmlBlaster", 3 "Amazon SQS" (JSON
// protocol; empty URL, region us-east-1); the URLs of 0 and 2 are this computer's IPv4 address. Any
// other index: "Unknown connection type".
TConnectionDefaults ConnectionDefaults(int index);
void ApplyConnectionDefaults(adapters::IConnection& connection, int index);

}  // namespace velquon::config
