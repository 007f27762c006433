#pragma once

#include <string>

namespace velquon::platform {

// $XDG_CONFIG_HOME, else $HOME/.config (no trailing slash).
std::string AppDataFolder();
// The computer's network name (at most 15 characters; the host name if that fails).
std::string ComputerName();
// First IPv4 address of `host` in dotted decimal form; empty when it cannot be resolved.
std::string ResolveIPv4(const std::string& host);
// ResolveIPv4(ComputerName()).
std::string LocalIPv4Address();

}  // namespace velquon::platform
