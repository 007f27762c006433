/*
 * Turns a typed Server URL into a host and a port. It trims the text, drops one known scheme and
 * one trailing slash, then reads it as a bracketed, bare IPv6, host-only or host:port form. Every
 * failure goes through Fail, which throws EBadServerAddress quoting the text as typed.
 */
#include "adapters/ServerAddress.h"

#include <algorithm>
#include <cctype>
#include <string_view>

namespace velquon::adapters {

namespace {

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    // Only the text is lowercased, so prefixes must be given in lowercase.
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  }
  return true;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
    text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
    text.remove_suffix(1);
  return text;
}

[[noreturn]] void Fail(const std::string& url, const std::string& why) {
  throw EBadServerAddress("Invalid server address \"" + url + "\": " + why);
}

std::uint16_t ParsePort(const std::string& url, std::string_view text) {
  if (text.empty()) Fail(url, "the port is missing after \":\"");
  unsigned long value = 0;
  for (const char c : text) {
    // Digits only: a sign or a space fails.
    if (c < '0' || c > '9') Fail(url, "the port \"" + std::string(text) + "\" is not a number");
    value = value * 10 + static_cast<unsigned long>(c - '0');
    // Summing stops once the value passes 65535, to avoid overflow. Characters after that point
    // are not checked, so "70000x" is reported as out of range.
    if (value > 65535) break;
  }
  // 0 is rejected, and leading zeros are allowed, so "00080" gives 80.
  if (value < 1 || value > 65535)
    Fail(url, "the port \"" + std::string(text) + "\" is not between 1 and 65535");
  return static_cast<std::uint16_t>(value);
}

}  // namespace

TServerAddress ParseServerAddress(const std::string& url, std::uint16_t defaultPort) {
  std::string_view rest = Trim(url);
  for (const std::string_view scheme : {std::string_view("stomp://"), std::string_view("tcp://")}) {
    if (StartsWithNoCase(rest, scheme)) {
      rest.remove_prefix(scheme.size());
      break;
    }
  }
  if (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  if (rest.empty()) Fail(url, "the host name is empty");

  // For example "[::1]:61613" gives host "::1" and port 61613, while "[::1]" uses the default
  // port.
  if (rest.front() == '[') {
    const std::size_t close = rest.find(']');
    if (close == std::string_view::npos) Fail(url, "\"[\" without \"]\"");
    const std::string_view host = rest.substr(1, close - 1);
    if (host.empty()) Fail(url, "the host name is empty");
    const std::string_view after = rest.substr(close + 1);
    if (after.empty()) return {std::string(host), defaultPort};
    if (after.front() != ':') Fail(url, "unexpected text after \"]\"");
    return {std::string(host), ParsePort(url, after.substr(1))};
  }

  const std::size_t colons = static_cast<std::size_t>(std::count(rest.begin(), rest.end(), ':'));
  // Two or more colons without brackets can only be a bare IPv6 address.
  if (colons >= 2) return {std::string(rest), defaultPort};
  if (colons == 0) return {std::string(rest), defaultPort};
  const std::size_t colon = rest.find(':');
  const std::string_view host = rest.substr(0, colon);
  if (host.empty()) Fail(url, "the host name is empty");
  // For example "host:" fails on the missing port and ":80" on the empty host.
  return {std::string(host), ParsePort(url, rest.substr(colon + 1))};
}

}  // namespace velquon::adapters
