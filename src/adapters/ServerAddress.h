// TServerAddress, EBadServerAddress: the host and port a registration's Server URL names.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Exception.h"

namespace velquon::adapters {

// A Server URL that names no usable host or port; raised before any connect.
class EBadServerAddress : public platform::Exception {
 public:
  using Exception::Exception;
};

// Plain value; thread-safe as any value.
struct TServerAddress {
  std::string Host;
  std::uint16_t Port;
};

// Reads what the user typed as a Server URL: "host", "host:port", "[IPv6]:port", "[IPv6]",
// a bare IPv6 address, each optionally after "stomp://" or "tcp://" (any case) and with a
// trailing "/". No port given → `defaultPort`. EBadServerAddress for an empty host, a port
// that is not a number in 1..65535, or an unclosed "[".
TServerAddress ParseServerAddress(const std::string& url, std::uint16_t defaultPort);

}  // namespace velquon::adapters
