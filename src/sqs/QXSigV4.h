// QXSigV4: TSigV4Credentials, TSigV4Request, TSigV4Result — AWS Signature Version 4 (HMAC-SHA256)
// for requests signed with the Authorization header.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velquon::sqs {

// Plain values.
struct TSigV4Credentials {
  std::string AccessKeyId;
  std::string SecretAccessKey;
  std::string SessionToken;  // empty: long-term keys, no x-amz-security-token
};

// The request as it goes out. Path and query are given unencoded (as typed); the signer encodes
// them. Header names are matched case-insensitively. A plain value.
struct TSigV4Request {
  std::string Method = "POST";
  std::string Path = "/";
  std::string Query;                                         // "a=1&b=2", without "?"
  std::vector<std::pair<std::string, std::string>> Headers;  // must hold Host
  std::string Body;
};

// What signing produced: the intermediates (for tests and for diagnosing a refusal) and the
// headers to add to the request, in this order: X-Amz-Date, X-Amz-Security-Token (with a
// token), X-Amz-Content-Sha256 (when the body is signed in a header), Authorization.
struct TSigV4Result {
  std::string CanonicalRequest;
  std::string StringToSign;
  std::string Signature;  // lower-case hex, 64 characters
  std::vector<std::pair<std::string, std::string>> AddedHeaders;
};

struct TSigV4Options {
  bool NormalizePath = true;    // remove "." and ".." segments and repeated slashes
  bool SignBodyHeader = false;  // add and sign X-Amz-Content-Sha256
};

// "20150830T123600Z" in UTC.
std::string AmzDate(std::chrono::system_clock::time_point time);
// Lower-case hex SHA-256 of the bytes.
std::string Sha256Hex(std::string_view bytes);
// Raw HMAC-SHA256 digest (32 bytes).
std::string HmacSha256(std::string_view key, std::string_view data);
// RFC 3986 encoding: unreserved characters stay, every other byte becomes %XX (upper case);
// with keepSlash, "/" stays too.
std::string UriEncode(std::string_view text, bool keepSlash);
// The key derived from the secret for one day, region and service.
std::string SigningKey(std::string_view secret, std::string_view date8, std::string_view region,
                       std::string_view service);

// Signs the request. Thread-safe (no shared state).
TSigV4Result SignV4(const TSigV4Request& request, const TSigV4Credentials& credentials,
                    const std::string& region, const std::string& service,
                    std::chrono::system_clock::time_point time, const TSigV4Options& options = {});

}  // namespace velquon::sqs
