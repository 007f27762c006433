/*
 * Checks the SQS query-protocol signing helpers. SignRequest writes a whole-second UTC timestamp
 * and a Base64 HMAC-SHA1 signature into a TAuth, and records the time it used in the global
 * LastSignatureTime. The timestamp format, the raw digest and PrepareHeaders, which copies key id,
 * timestamp and signature into a client's outgoing headers, are each tested on their own. Times
 * are passed in explicitly so results are fixed. The one test that lets the clock choose brackets
 * it between two readings.
 */
#include "sqs/QXAWSFunc.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <optional>

namespace velquon::sqs {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::system_clock;

constexpr char kKey[] = "fake-secret-key";

// Builds a time point from whole epoch seconds plus milliseconds, so tests can show that fractions
// are dropped.
system_clock::time_point At(long long epochSeconds, int millis = 0) {
  return system_clock::time_point(seconds(epochSeconds) + milliseconds(millis));
}

// 2008-02-10T23:59:59Z
const system_clock::time_point kVectorTime = At(1202687999);

// Lower-case hex of raw bytes, high nibble first: a byte 0xb6 becomes "b6".
std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

TEST(SignRequestTest, MatchesPublishedVector) {
  TAuth auth;
  auth.AWSAccessKeyId = "AKIDEXAMPLE";
  SignRequest("SendMessage", auth, kKey, kVectorTime);
  // Signing fills in Timestamp and leaves AWSAccessKeyId as the caller set it.
  EXPECT_EQ("2008-02-10T23:59:59Z", auth.Timestamp);
  EXPECT_EQ("zCr/axMGp+uA7waTEVPpwm0VUqI=", auth.Signature);
  EXPECT_EQ("AKIDEXAMPLE", auth.AWSAccessKeyId);
  // LastSignatureTime is shared global state that each SignRequest call overwrites.
  // PrepareHeadersTest reads it back.
  EXPECT_EQ(kVectorTime, LastSignatureTime);
}

TEST(SignRequestTest, SignsOperationNameFollowedByTimestamp) {
  // Values from an independent HMAC-SHA1/Base64 implementation over "<op><timestamp>".
  struct Case {
    const char* operation;
    const char* key;
    const char* signature;
  };
  const Case cases[] = {
      {"SendMessage", kKey, "zCr/axMGp+uA7waTEVPpwm0VUqI="},
      {"ListQueues", "", "u97NMDdtGpYY3Iss+JD/vZI9MAQ="},  // an empty key still signs
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.operation);
    TAuth auth;
    SignRequest(c.operation, auth, c.key, kVectorTime);
    EXPECT_EQ(c.signature, auth.Signature);
    // 28 is the Base64 length of a 20-byte SHA-1 digest: 20 bytes need seven groups of three, and
    // each group becomes four characters.
    EXPECT_EQ(28u, auth.Signature.size());
  }
}

// All three times fall in the same second, so the timestamps match. The signatures then differ
// only by operation, which shows milliseconds never enter them.
TEST(SignRequestTest, SameSecondGivesSameTimestampAndSignaturePerOperation) {
  TAuth list, send, sendAgain;
  SignRequest("ListQueues", list, kKey, At(1202687999, 10));
  SignRequest("SendMessage", send, kKey, At(1202687999, 500));
  SignRequest("SendMessage", sendAgain, kKey, At(1202687999, 990));
  EXPECT_EQ(list.Timestamp, send.Timestamp);
  EXPECT_NE(list.Signature, send.Signature);
  EXPECT_EQ(send.Signature, sendAgain.Signature);
}

TEST(SignRequestTest, UsesCurrentTimeWithoutOne) {
  TAuth auth;
  const auto before = system_clock::now();
  SignRequest("ListQueues", auth, kKey);
  const auto after = system_clock::now();
  EXPECT_GE(LastSignatureTime, before);
  EXPECT_LE(LastSignatureTime, after);
  // The exact time cannot be predicted. So the test checks that the timestamp was written from the
  // same time recorded in LastSignatureTime.
  EXPECT_EQ(AwsTimestamp(LastSignatureTime), auth.Timestamp);
}

TEST(AwsTimestampTest, WritesUtcInTwentyCharacters) {
  struct Case {
    system_clock::time_point time;
    const char* text;
  };
  const Case cases[] = {
      {At(0), "1970-01-01T00:00:00Z"},
      {At(1202687999, 999), "2008-02-10T23:59:59Z"},  // fractions are cut, not rounded
      {At(951782400), "2000-02-29T00:00:00Z"},
      {At(1230767999), "2008-12-31T23:59:59Z"},
      {At(4102444799), "2099-12-31T23:59:59Z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.text, AwsTimestamp(c.time));
  }
}

// The process-wide TZ is changed here and restored below, so later tests see the original zone.
// tzset makes the C library read TZ again. The offsets include a half-hour zone and one with
// daylight saving, and none may change the UTC text.
TEST(AwsTimestampTest, IsUtcWhateverTheTimeZone) {
  const char* old = std::getenv("TZ");
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  // POSIX zone strings, so no zone database is needed: UTC-3:30, UTC+14, UTC-5 with DST.
  for (const char* zone : {"NST3:30", "LINT-14", "EST5EDT,M3.2.0,M11.1.0", "UTC0"}) {
    SCOPED_TRACE(zone);
    setenv("TZ", zone, 1);
    tzset();
    EXPECT_EQ("2008-02-10T23:59:59Z", AwsTimestamp(kVectorTime));
    // This time is half an hour past midnight UTC. Zones west of UTC put it on the previous local
    // day, so a conversion through local time would show the wrong date.
    EXPECT_EQ("2008-07-01T00:30:00Z", AwsTimestamp(At(1214872200)));
  }
  if (saved) {
    setenv("TZ", saved->c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

TEST(HmacSha1DigestTest, MatchesRfc2202) {
  struct Case {
    std::string text;
    std::string key;
    const char* hex;
  };
  // The keys cover a short key, a 20-byte key, an 80-byte key longer than the 64-byte SHA-1 block
  // (which must be hashed first), and an empty key with empty text.
  const Case cases[] = {
      {"Hi There", std::string(20, '\x0b'), "b617318655057264e28bc0b6fb378c8ef146be00"},
      {"what do ya want for nothing?", "Jefe", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
      {"Test Using Larger Than Block-Size Key - Hash Key First", std::string(80, '\xaa'),
       "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
      {"", "", "fbdb1d1b18aa6c08324b7d64b71fb76370690e1d"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string digest = HmacSha1Digest(c.text, c.key);
    // The digest is 20 raw bytes, not text. Hex makes the comparison readable.
    EXPECT_EQ(20u, digest.size());
    EXPECT_EQ(c.hex, Hex(digest));
  }
}

TEST(PrepareHeadersTest, AttachesKeyIdTimestampAndSignatureInThisOrder) {
  // Port 1 is never contacted; the test only inspects the headers the client would send.
  QueueServicePortType client("https://127.0.0.1:1/");
  TAuth auth;
  auth.AWSAccessKeyId = "AKIDEXAMPLE";
  // PrepareHeaders takes the operation from the global CurrentOperation, so it is set first.
  CurrentOperation = "ListQueues";
  PrepareHeaders(client, auth, kKey);

  TAuth expected = auth;
  // The expected values are recomputed with the exact time PrepareHeaders used, read back from
  // LastSignatureTime.
  SignRequest("ListQueues", expected, kKey, LastSignatureTime);
  ASSERT_EQ(3u, client.OutHeaders().size());
  const std::pair<std::string, std::string> wanted[] = {{"AWSAccessKeyId", "AKIDEXAMPLE"},
                                                        {"Timestamp", expected.Timestamp},
                                                        {"Signature", expected.Signature}};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(wanted[i].first);
    EXPECT_EQ(kSecurityNamespace, client.OutHeaders()[i].Namespace);
    EXPECT_EQ(wanted[i].first, client.OutHeaders()[i].Name);
    EXPECT_EQ(wanted[i].second, client.OutHeaders()[i].Value);
  }
  // PrepareHeaders also writes the signature back into the caller's TAuth.
  EXPECT_EQ(expected.Signature, auth.Signature);
}

}  // namespace
}  // namespace velquon::sqs
