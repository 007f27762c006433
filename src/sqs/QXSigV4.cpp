/*
 * Builds AWS Signature Version 4 headers for one HTTP request. SignV4 hashes the body and chooses
 * the extra headers to add. It merges them with the request's headers into sorted canonical form
 * and assembles the canonical request from method, encoded path, sorted query, headers and payload
 * hash. That request is hashed into the string to sign under a date scope, which is signed with a
 * key that SigningKey derives through a chain of HMACs. No helper keeps state, so the output
 * depends only on the arguments and the given time.
 */
#include "sqs/QXSigV4.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <stdexcept>

namespace velquon::sqs {

namespace {

constexpr char kAlgorithm[] = "AWS4-HMAC-SHA256";

// Lower-case hex, two characters per byte, high nibble first: byte 0xAB gives "ab", so a 32-byte
// digest gives 64 characters.
std::string Hex(const unsigned char* bytes, size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 0x0f];
  }
  return out;
}

std::string Lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) {
    // Folds only ASCII A–Z (adding 32 moves 'A' to 'a'), so UTF-8 bytes pass unchanged and the
    // locale plays no part.
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  });
  return out;
}

// Trimmed, with every run of blanks inside reduced to one space.
std::string CanonicalValue(std::string_view value) {
  std::string out;
  bool blank = false;
  // A blank only sets a flag. The single space is written when the next non-blank arrives, and
  // only if text already precedes it, so "  a \t b  " gives "a b".
  for (char c : value) {
    if (c == ' ' || c == '\t') {
      blank = true;
      continue;
    }
    if (blank && !out.empty()) out += ' ';
    blank = false;
    out += c;
  }
  return out;
}

// Resolves "." and ".." without touching any file system. "/a/./b/../c/" splits into a, ., b, ..,
// c and an empty segment, keeps a and c, and gives "/a/c/". A ".." with nothing above it is
// dropped, so "/../x" gives "/x".
std::string NormalizedPath(std::string_view path) {
  std::vector<std::string_view> segments;
  size_t start = 0;
  // The <= lets the segment after the last slash be read; an empty path runs once with an empty
  // segment and yields "/".
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view segment = path.substr(start, end - start);
    if (segment == "..") {
      if (!segments.empty()) segments.pop_back();
    } else if (!segment.empty() && segment != ".") {
      segments.push_back(segment);
    }
    start = end + 1;
  }
  std::string out = "/";
  for (size_t i = 0; i < segments.size(); ++i) {
    if (i > 0) out += '/';
    out += segments[i];
  }
  // A trailing slash (or a trailing "." / ".." segment) keeps the path a folder.
  const bool folder = path.ends_with('/') || path.ends_with("/.") || path.ends_with("/..");
  if (!segments.empty() && folder) out += '/';
  return out;
}

// Name and value are encoded separately, so '/' becomes %2F here. An item without '=' gets an
// empty value, and empty items are dropped. Pairs sort by encoded name, then value: "b=2&a=1&c"
// gives "a=1&b=2&c=".
std::string CanonicalQuery(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> params;
  size_t start = 0;
  while (start < query.size()) {
    size_t end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    const std::string_view item = query.substr(start, end - start);
    if (!item.empty()) {
      const size_t eq = item.find('=');
      params.emplace_back(
          UriEncode(item.substr(0, eq), false),
          eq == std::string_view::npos ? "" : UriEncode(item.substr(eq + 1), false));
    }
    start = end + 1;
  }
  std::sort(params.begin(), params.end());
  std::string out;
  for (const auto& [key, value] : params) {
    if (!out.empty()) out += '&';
    out += key + "=" + value;
  }
  return out;
}

}  // namespace

// Floors to whole seconds and formats in UTC, so the local time zone never enters the signature;
// the first 8 characters are the scope date.
std::string AmzDate(std::chrono::system_clock::time_point time) {
  const std::time_t seconds =
      std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(time));
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[80];
  std::snprintf(text, sizeof text, "%04d%02d%02dT%02d%02d%02dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
  return text;
}

std::string Sha256Hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 failed");
  }
  return Hex(digest, size);
}

// Returns raw digest bytes rather than hex, because each step of SigningKey uses the previous
// digest as its key.
std::string HmacSha256(std::string_view key, std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
            reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest, &size)) {
    throw std::runtime_error("HMAC-SHA256 failed");
  }
  return std::string(reinterpret_cast<const char*>(digest), size);
}

// Each byte is judged alone, so a multi-byte character becomes one %XX per byte: "é" (C3 A9) gives
// "%C3%A9", and a space gives "%20".
std::string UriEncode(std::string_view text, bool keepSlash) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                            (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' || c == '~';
    if (unreserved || (keepSlash && c == '/')) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kDigits[c >> 4];
      out += kDigits[c & 0x0f];
    }
  }
  return out;
}

// Each HMAC narrows the key further: to one date, then region, then service, then the fixed
// "aws4_request". The result serves every request with that date, region and service.
std::string SigningKey(std::string_view secret, std::string_view date8, std::string_view region,
                       std::string_view service) {
  const std::string kDate = HmacSha256("AWS4" + std::string(secret), date8);
  const std::string kRegion = HmacSha256(kDate, region);
  const std::string kService = HmacSha256(kRegion, service);
  return HmacSha256(kService, "aws4_request");
}

TSigV4Result SignV4(const TSigV4Request& request, const TSigV4Credentials& credentials,
                    const std::string& region, const std::string& service,
                    std::chrono::system_clock::time_point time, const TSigV4Options& options) {
  TSigV4Result result;
  const std::string amzDate = AmzDate(time);
  const std::string date8 = amzDate.substr(0, 8);
  const std::string payloadHash = Sha256Hex(request.Body);

  // These go into the canonical headers below, so date, token and body hash are signed;
  // Authorization is appended only after signing.
  result.AddedHeaders.emplace_back("X-Amz-Date", amzDate);
  if (!credentials.SessionToken.empty()) {
    result.AddedHeaders.emplace_back("X-Amz-Security-Token", credentials.SessionToken);
  }
  if (options.SignBodyHeader) result.AddedHeaders.emplace_back("X-Amz-Content-Sha256", payloadHash);

  // name → values in arrival order; names sorted.
  std::vector<std::pair<std::string, std::string>> headers;
  // Lower-casing merges "Host" and "host" into one entry whose values are joined with commas in
  // arrival order. Any Authorization already present stays out of the signed set.
  const auto add = [&headers](const std::string& name, const std::string& value) {
    const std::string key = Lower(name);
    if (key == "authorization") return;
    const std::string canonical = CanonicalValue(value);
    for (auto& [n, v] : headers) {
      if (n == key) {
        v += "," + canonical;
        return;
      }
    }
    headers.emplace_back(key, canonical);
  };
  for (const auto& [name, value] : request.Headers) add(name, value);
  for (const auto& [name, value] : result.AddedHeaders) add(name, value);
  std::stable_sort(headers.begin(), headers.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });

  std::string canonicalHeaders;
  std::string signedHeaders;
  for (const auto& [name, value] : headers) {
    canonicalHeaders += name + ":" + value + "\n";
    if (!signedHeaders.empty()) signedHeaders += ';';
    signedHeaders += name;
  }

  const std::string path = options.NormalizePath ? NormalizedPath(request.Path) : request.Path;
  // An empty path is signed as "/". The header block ends in a newline, which is why a blank line
  // follows it.
  result.CanonicalRequest = request.Method + "\n" + UriEncode(path.empty() ? "/" : path, true) +
                            "\n" + CanonicalQuery(request.Query) + "\n" + canonicalHeaders + "\n" +
                            signedHeaders + "\n" + payloadHash;

  // E.g. "20150830/eu-west-1/sqs/aws4_request"; the same scope must appear in the string to sign
  // and in the Credential field.
  const std::string scope = date8 + "/" + region + "/" + service + "/aws4_request";
  result.StringToSign = std::string(kAlgorithm) + "\n" + amzDate + "\n" + scope + "\n" +
                        Sha256Hex(result.CanonicalRequest);

  const std::string key = SigningKey(credentials.SecretAccessKey, date8, region, service);
  const std::string mac = HmacSha256(key, result.StringToSign);
  result.Signature = Hex(reinterpret_cast<const unsigned char*>(mac.data()), mac.size());
  result.AddedHeaders.emplace_back(
      "Authorization", std::string(kAlgorithm) + " Credential=" + credentials.AccessKeyId + "/" +
                           scope + ", SignedHeaders=" + signedHeaders +
                           ", Signature=" + result.Signature);
  return result;
}

}  // namespace velquon::sqs
