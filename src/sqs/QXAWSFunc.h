#pragma once

// TAuth, AWSAccessKeyId, Timestamp, Signature and the signing functions: the SOAP requests'
// authentication headers.

#include <chrono>
#include <string>
#include <string_view>

#include "sqs/QueueService.h"

namespace velquon::sqs {

// The three signing values of the last signed request; not sent itself.
// Not thread-safe: owned and used by one adapter on the UI thread.
class TAuth {
 public:
  std::string AWSAccessKeyId;
  std::string Timestamp;  // as AwsTimestamp writes it
  std::string Signature;  // Base64 of the HMAC-SHA1, 28 characters
};

// The authentication header elements, in the security namespace, each holding its own value.
// Plain values.
class AWSAccessKeyId : public TSoapHeader {
 public:
  explicit AWSAccessKeyId(std::string value)
      : TSoapHeader{kSecurityNamespace, "AWSAccessKeyId", std::move(value)} {}
};

class Timestamp : public TSoapHeader {
 public:
  explicit Timestamp(std::string value)
      : TSoapHeader{kSecurityNamespace, "Timestamp", std::move(value)} {}
};

class Signature : public TSoapHeader {
 public:
  explicit Signature(std::string value)
      : TSoapHeader{kSecurityNamespace, "Signature", std::move(value)} {}
};

// The operation about to be sent; the adapter sets it before each request. Shared by all
// adapters: UI thread only.
extern std::string CurrentOperation;
// When SignRequest last took the time. UI thread only.
extern std::chrono::system_clock::time_point LastSignatureTime;

// UTC as "YYYY-MM-DDThh:mm:ssZ" (20 characters, whole seconds), whatever the local time zone.
std::string AwsTimestamp(std::chrono::system_clock::time_point time);

// HMAC-SHA1 of the text's bytes keyed with the key's bytes: the raw 20-byte digest.
std::string HmacSha1Digest(std::string_view text, std::string_view key);

// Fills auth.Timestamp with the current time and auth.Signature with
// Base64(HmacSha1Digest(operation + timestamp, key)); remembers the time.
void SignRequest(const std::string& operation, TAuth& auth, const std::string& key);
// The same at a given time (the remembered time is that time).
void SignRequest(const std::string& operation, TAuth& auth, const std::string& key,
                 std::chrono::system_clock::time_point time);

// Signs CurrentOperation and attaches AWSAccessKeyId, Timestamp and Signature, in this order, to
// the client's next request.
void PrepareHeaders(TSoapClient& client, TAuth& auth, const std::string& key);

}  // namespace velquon::sqs
