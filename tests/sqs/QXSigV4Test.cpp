/*
 * Checks Signature Version 4 signing against folders of test vectors and a few values worked out
 * by hand. For each folder, request.txt is parsed into a TSigV4Request and context.json gives
 * credentials, region, service, time and options. SignV4's canonical request, string to sign,
 * signature and Authorization header are then compared with the stored files. The folders are
 * listed when the test binary starts. If the data folder is missing, the parameterized test has no
 * instances and VectorsArePresent fails instead. Other tests fix the signing-key derivation, URI
 * encoding, the X-Amz-Date format and one SQS JSON request.
 */
#include "sqs/QXSigV4.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <sstream>

namespace velquon::sqs {
namespace {

namespace fs = std::filesystem;

// The published vectors are read in place, from the shared data folder beside the repository.
const fs::path kSuiteDir = VELQUON_SIGV4_SUITE_DIR;

// Reads the file as raw bytes so line endings and final newlines in the expected files are
// compared exactly. A missing file throws, which fails only that test.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::chrono::system_clock::time_point ParseIsoUtc(const std::string& text) {
  std::tm tm{};
  std::istringstream in(text);
  in >> std::get_time(&tm, "%Y-%m-%dT%H:%M:%SZ");
  // timegm treats the parsed fields as UTC; mktime would apply the local zone.
  return std::chrono::system_clock::from_time_t(timegm(&tm));
}

// request.txt: "METHOD URI HTTP/1.1", "Name:value" lines, an empty line, the body.
TSigV4Request ParseRequest(const std::string& text) {
  TSigV4Request request;
  std::istringstream in(text);
  std::string line;
  std::getline(in, line);
  // For "GET /a b?x=1 HTTP/1.1", the method is "GET". The URI runs from after the first space up
  // to the last " HTTP/", so a space inside it is kept: path "/a b", query "x=1".
  const size_t firstSpace = line.find(' ');
  const size_t version = line.rfind(" HTTP/");
  request.Method = line.substr(0, firstSpace);
  const std::string uri = line.substr(firstSpace + 1, version - firstSpace - 1);
  const size_t question = uri.find('?');
  request.Path = uri.substr(0, question);
  // Without a '?', Query stays at its default and substr(0, npos) gives the whole URI as the path.
  if (question != std::string::npos) request.Query = uri.substr(question + 1);
  while (std::getline(in, line) && !line.empty()) {
    const size_t colon = line.find(':');
    // Only the first colon splits, so a value holding colons stays whole, and the value is kept
    // exactly as written after the colon.
    request.Headers.emplace_back(line.substr(0, colon), line.substr(colon + 1));
  }
  std::ostringstream body;
  body << in.rdbuf();
  // Everything after the empty line, unchanged, is the body.
  request.Body = body.str();
  return request;
}

// Only subfolders that hold a request.txt count as cases. Sorting fixes the order in which the
// tests run.
std::vector<std::string> CaseNames() {
  std::vector<std::string> names;
  if (!fs::is_directory(kSuiteDir)) return names;
  for (const auto& entry : fs::directory_iterator(kSuiteDir)) {
    if (entry.is_directory() && fs::exists(entry.path() / "request.txt")) {
      names.push_back(entry.path().filename().string());
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST(SigV4Suite, VectorsArePresent) {
  ASSERT_TRUE(fs::is_directory(kSuiteDir))
      << "The Signature Version 4 vectors are missing: " << kSuiteDir
      << " (set VELQUON_SHARED_DIR when configuring)";
  // At least ten, so a nearly empty data folder cannot pass unnoticed.
  EXPECT_GE(CaseNames().size(), 10u);
}

class SigV4Vector : public ::testing::TestWithParam<std::string> {};

TEST_P(SigV4Vector, ReproducesEveryIntermediate) {
  const fs::path dir = kSuiteDir / GetParam();
  const nlohmann::json context = nlohmann::json::parse(ReadFile(dir / "context.json"));
  // The token is optional in context.json and becomes empty when absent.
  TSigV4Credentials credentials{context["credentials"]["access_key_id"],
                                context["credentials"]["secret_access_key"],
                                context["credentials"].value("token", "")};
  TSigV4Options options;
  // Unless context.json says otherwise, paths are normalized and no body-hash header is signed.
  options.NormalizePath = context.value("normalize", true);
  options.SignBodyHeader = context.value("sign_body", false);
  const TSigV4Result result =
      SignV4(ParseRequest(ReadFile(dir / "request.txt")), credentials, context["region"],
             context["service"], ParseIsoUtc(context["timestamp"]), options);
  EXPECT_EQ(result.CanonicalRequest, ReadFile(dir / "header-canonical-request.txt"));
  EXPECT_EQ(result.StringToSign, ReadFile(dir / "header-string-to-sign.txt"));
  EXPECT_EQ(result.Signature, ReadFile(dir / "header-signature.txt"));
  // The Authorization header as the signed request carries it.
  const std::string signedRequest = ReadFile(dir / "header-signed-request.txt");
  ASSERT_FALSE(result.AddedHeaders.empty());
  // The last added header is Authorization. Its value must appear after "Authorization:" in the
  // signed request file.
  EXPECT_NE(signedRequest.find("Authorization:" + result.AddedHeaders.back().second),
            std::string::npos);
}

std::string CaseTestName(const ::testing::TestParamInfo<std::string>& param) {
  std::string name = param.param;
  // Test names may hold only letters, digits and underscores, so hyphens in folder names become
  // underscores.
  std::replace(name.begin(), name.end(), '-', '_');
  return name;
}

INSTANTIATE_TEST_SUITE_P(Published, SigV4Vector, ::testing::ValuesIn(CaseNames()), CaseTestName);
// Lets the build pass with no instances when the data folder is missing; VectorsArePresent reports
// that case.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(SigV4Vector);

TEST(SigV4, SigningKeyOfTheDocumentedExample) {
  // The derivation example AWS documents for 20120215 / us-east-1 / iam.
  const std::string key =
      SigningKey("wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", "20120215", "us-east-1", "iam");
  std::string hex;
  for (unsigned char c : key) {
    static constexpr char kDigits[] = "0123456789abcdef";
    hex += kDigits[c >> 4];
    hex += kDigits[c & 15];
  }
  // The derived key is 32 bytes of HMAC-SHA256 output, so its hex takes 64 digits.
  EXPECT_EQ(hex, "f4780e2d9f65fa895f9c67b32ce1baf0b0d8a43505a000a1a9e090d414db404d");
}

TEST(SigV4, UriEncodeKeepsOnlyUnreserved) {
  // Only letters, digits and - _ . ~ pass through. A space becomes %20, not +. With false even '/'
  // is encoded; with true, as for paths, it is kept. Each byte of a multi-byte character is
  // escaped on its own, in upper-case hex.
  EXPECT_EQ(UriEncode("a-b_c.d~e/f g+h=", false), "a-b_c.d~e%2Ff%20g%2Bh%3D");
  EXPECT_EQ(UriEncode("a/b c", true), "a/b%20c");
  EXPECT_EQ(UriEncode("\xE1\x88\xB4", false), "%E1%88%B4");
}

TEST(SigV4, AmzDateIsUtcWholeSeconds) {
  // The 999 ms are cut off, not rounded into the next second.
  EXPECT_EQ(
      AmzDate(std::chrono::system_clock::from_time_t(1440938160) + std::chrono::milliseconds(999)),
      "20150830T123600Z");
}

// One SendMessage of the JSON protocol, worked out step by step apart from the signer.
TEST(SigV4, SqsJsonSendMessageWorkedByHand) {
  TSigV4Request request;
  request.Headers = {{"Host", "sqs.us-east-1.amazonaws.com"},
                     {"Content-Type", "application/x-amz-json-1.0"},
                     {"X-Amz-Target", "AmazonSQS.SendMessage"}};
  request.Body = R"({"QueueUrl":"https://sqs.us-east-1.amazonaws.com/123456789012/orders",)"
                 R"("MessageBody":"hello"})";
  // The request sets neither method nor path, so the POST and / in the canonical request come from
  // TSigV4Request's defaults. No session token and default options are used.
  const TSigV4Result result =
      SignV4(request, {"AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", ""}, "us-east-1",
             "sqs", std::chrono::system_clock::from_time_t(1704164645));  // 2024-01-02T03:04:05Z
  // Body hash, then headers sorted by lower-case name, X-Amz-Date among them.
  EXPECT_EQ(result.CanonicalRequest,
            "POST\n/\n\n"
            "content-type:application/x-amz-json-1.0\n"
            "host:sqs.us-east-1.amazonaws.com\n"
            "x-amz-date:20240102T030405Z\n"
            "x-amz-target:AmazonSQS.SendMessage\n\n"
            "content-type;host;x-amz-date;x-amz-target\n"
            "3af9b0f7a11f2e22e433ddc4f79ce026957ff2e743bf484bb4b9d29e6adc9b87");
  EXPECT_EQ(result.StringToSign,
            "AWS4-HMAC-SHA256\n20240102T030405Z\n20240102/us-east-1/sqs/aws4_request\n"
            "72737c778014291e438496a6f8a9f680429aa846e36bddb3f54155cc4fb2dbf2");
  EXPECT_EQ(result.Signature, "d7f40c053ed275fed8cb9b5df4100e6dda9d1a2f29afd85e724dea907b7e8b9e");
  // Without a token exactly two headers are added, X-Amz-Date first and Authorization last,
  // matching what ReproducesEveryIntermediate relies on.
  ASSERT_EQ(result.AddedHeaders.size(), 2u);
  EXPECT_EQ(result.AddedHeaders[0],
            std::make_pair(std::string("X-Amz-Date"), std::string("20240102T030405Z")));
  EXPECT_EQ(result.AddedHeaders[1].second,
            "AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20240102/us-east-1/sqs/aws4_request, "
            "SignedHeaders=content-type;host;x-amz-date;x-amz-target, "
            "Signature=d7f40c053ed275fed8cb9b5df4100e6dda9d1a2f29afd85e724dea907b7e8b9e");
}

}  // namespace
}  // namespace velquon::sqs
