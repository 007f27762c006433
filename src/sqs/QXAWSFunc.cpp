/*
 * Signs SOAP requests. SignRequest writes the time as a UTC timestamp, takes the HMAC-SHA1 of the
 * operation name followed by that timestamp, keyed with the secret, and stores the timestamp and
 * the Base64 digest in TAuth. PrepareHeaders signs whatever CurrentOperation holds and attaches
 * the three headers. CurrentOperation must therefore be set before PrepareHeaders is called.
 */
#include "sqs/QXAWSFunc.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdio>
#include <ctime>

namespace velquon::sqs {

std::string CurrentOperation;
std::chrono::system_clock::time_point LastSignatureTime;

namespace {

std::string Base64(std::string_view bytes) {
  // Four characters for every three input bytes, rounded up: a 20-byte digest gives 4 * 7 = 28.
  // The string is then cut to the count that EVP_EncodeBlock reports.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                      reinterpret_cast<const unsigned char*>(bytes.data()),
                                      static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(written));
  return out;
}

}  // namespace

std::string AwsTimestamp(std::chrono::system_clock::time_point time) {
  // Drops the fractional second, so the text shows only whole seconds.
  const std::time_t seconds =
      std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(time));
  std::tm utc{};
  // Uses gmtime_r so that the local time zone plays no part.
  gmtime_r(&seconds, &utc);
  char text[80];  // room for any int fields, to keep the compiler's truncation check quiet
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
  return text;
}

std::string HmacSha1Digest(std::string_view text, std::string_view key) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  // data() of an empty view may be null; HMAC wants a real (empty) key then.
  static const char kEmpty = '\0';
  const void* keyBytes = key.empty() ? &kEmpty : key.data();
  const auto* textBytes =
      reinterpret_cast<const unsigned char*>(text.empty() ? &kEmpty : text.data());
  // HMAC returns null on failure, which is turned into an exception here.
  if (!HMAC(EVP_sha1(), keyBytes, static_cast<int>(key.size()), textBytes, text.size(), digest,
            &size)) {
    throw platform::Exception("HMAC-SHA1 failed.");
  }
  return std::string(reinterpret_cast<const char*>(digest), size);
}

void SignRequest(const std::string& operation, TAuth& auth, const std::string& key) {
  SignRequest(operation, auth, key, std::chrono::system_clock::now());
}

void SignRequest(const std::string& operation, TAuth& auth, const std::string& key,
                 std::chrono::system_clock::time_point time) {
  LastSignatureTime = time;
  auth.Timestamp = AwsTimestamp(time);
  // Operation and timestamp are joined with no separator before hashing.
  auth.Signature = Base64(HmacSha1Digest(operation + auth.Timestamp, key));
}

void PrepareHeaders(TSoapClient& client, TAuth& auth, const std::string& key) {
  // Any operation left over from an earlier request in the shared variable would be signed
  // instead.
  SignRequest(CurrentOperation, auth, key);
  client.AddOutHeader(AWSAccessKeyId(auth.AWSAccessKeyId));
  client.AddOutHeader(Timestamp(auth.Timestamp));
  client.AddOutHeader(Signature(auth.Signature));
}

}  // namespace velquon::sqs
