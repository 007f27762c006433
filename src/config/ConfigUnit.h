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

 private:
  TConnectionList m_connections;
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
// Raises EConfigFileError when a stored password cannot be unprotected.
std::shared_ptr<TConfig> LoadConfig(const pugi::xml_document& doc);

// Rebuilds the document from the list: `appconfig` / `connections` / one `connection` per
// registration with id empty, the registration's name and the password protected.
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
};

// Shipped defaults; the user name and password of ActiveMQ and xmlBlaster registrations can be
// replaced through VELQUON_DEFAULT_USER and VELQUON_DEFAULT_PASSWORD.
inline constexpr const char* kShippedDefaultUser = "joe";
inline constexpr const char* kShippedDefaultPassword = "plover";
inline constexpr const char* kDefaultSQSEndpoint = "https://queue.amazonaws.com/";
inline constexpr const char* kSQSUserPlaceholder = "(Your AWSAccessKeyId)";
inline constexpr const char* kSQSPasswordPlaceholder = "(Your SecretAccessKey)";

std::string DefaultUsername();
std::string DefaultPassword();

// Index 0 "Apache ActiveMQ", 1 "Amazon Simple Queue Service", 2 "xmlBlaster"; the URLs of
// 0 and 2 are this computer's IPv4 address. Any other index: "Unknown connection type".
TConnectionDefaults ConnectionDefaults(int index);
void ApplyConnectionDefaults(adapters::IConnection& connection, int index);

}  // namespace velquon::config
