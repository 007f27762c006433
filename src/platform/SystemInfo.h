#pragma once

// EnvironmentVariable, HomeFolder, AppDataFolder, ComputerName, ResolveIPv4, LocalIPv4Address:
// facts about the user and the machine (no classes).

#include <string>

namespace velquon::platform {

// Thread-safe (reads the environment, which nobody changes while threads run).

// The value of an environment variable; `fallback` when it is unset.
std::string EnvironmentVariable(const char* name, const std::string& fallback = {});
// $HOME, else the password database's home folder (no trailing slash).
std::string HomeFolder();
// $XDG_CONFIG_HOME, else $HOME/.config (no trailing slash; relative values are ignored).
std::string AppDataFolder();
// The computer's network name (at most 15 characters; the host name if that fails).
std::string ComputerName();
// First IPv4 address of `host` in dotted decimal form; empty when it cannot be resolved.
std::string ResolveIPv4(const std::string& host);
// ResolveIPv4(ComputerName()); when a cut-off name does not resolve, the full host name.
std::string LocalIPv4Address();

}  // namespace velquon::platform
