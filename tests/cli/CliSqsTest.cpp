// velquon-cli with the "Amazon SQS" type (JSON protocol, Signature Version 4) through its
// executable, against the signature-checking fake.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "CliProcess.h"
#include "fakes/sqs/FakeSqsJsonServer.h"
#include "support/TempHome.h"

namespace velquon::clitest {
namespace {

// Each test gets its own signature-checking fake, started in SetUp and stopped in TearDown, and a
// temporary home for configuration and key files.
class CliSqsTest : public ::testing::Test {
 protected:
  // The fake is built with the same session token that Run hands the CLI through CLI_SQS_TOKEN.
  CliSqsTest() : m_fake(Options()) {}
  static test::FakeSqsJsonServer::Options Options() {
    test::FakeSqsJsonServer::Options options;
    options.SessionToken = "session-tok";
    return options;
  }
  void SetUp() override { m_fake.Start(); }
  void TearDown() override { m_fake.Stop(); }

  // Only sets the environment; callers append Sqs() themselves, which lets the configuration and
  // failure tests run without it. The default secret is the one the fake accepts, and passing
  // another makes the signature check fail.
  TCliResult Run(std::vector<std::string> args, std::string in = {},
                 const std::string& secret = "fake-json-secret") {
    // VELQUON_SQS_CA_FILE points at the fake's CA file for its TLS endpoint. The key file lives in
    // the temporary home.
    return RunCliProcess({std::move(args),
                          std::move(in),
                          {{"XDG_CONFIG_HOME", (m_home.Root / "config").string()},
                           {"VELQUON_KEY_FILE", (m_home.Root / "keys" / "user.key").string()},
                           {"VELQUON_SQS_CA_FILE", m_fake.CaFile()},
                           {"CLI_SQS_SECRET", secret},
                           {"CLI_SQS_TOKEN", "session-tok"}},
                          false,
                          {}});
  }
  // Secret and token are named by their variables and never given as values on the command line.
  std::vector<std::string> Sqs() const {
    return {"--type",
            "sqs",
            "--url",
            m_fake.Endpoint(),
            "--region",
            "eu-west-1",
            "--user",
            m_fake.Settings().AccessKeyId,
            "--password-env",
            "CLI_SQS_SECRET",
            "--session-token-env",
            "CLI_SQS_TOKEN"};
  }

  test::FakeSqsJsonServer m_fake;
  testsupport::TTempHome m_home;
};

TEST_F(CliSqsTest, CreateSendBrowseExportImportPurgeDelete) {
  TCliResult r = Run(Join({"create-queue", "orders"}, Sqs()));
  ASSERT_EQ(0, r.Code) << r.Err;
  EXPECT_EQ("Created orders\n", r.Out);
  r = Run(Join({"queues"}, Sqs()));
  EXPECT_EQ(0, r.Code) << r.Err;
  // `queues` prints each queue's URL as the fake builds it, not the bare name.
  EXPECT_EQ(m_fake.QueueUrl("orders") + "\n", r.Out);

  r = Run(Join({"send", "orders", "--count", "12", "--body", "hello", "--property", "kind=demo"},
               Sqs()));
  EXPECT_EQ(0, r.Code) << r.Err;
  EXPECT_EQ("12 messages sent to orders\n", r.Out);
  ASSERT_EQ(12u, m_fake.Messages("orders").size());
  // The --property is stored as an SQS message attribute whose JSON holds StringValue "demo".
  EXPECT_TRUE(Has(m_fake.Messages("orders")[0].AttributesJson, "\"StringValue\":\"demo\""));

  r = Run(Join({"browse", "orders", "--max", "3", "--json"}, Sqs()));
  EXPECT_EQ(0, r.Code) << r.Err;
  EXPECT_EQ(3u, Lines(r.Out)) << r.Out;
  // Browsing on SQS shows each receipt handle; the fake's handles begin with "handle-".
  EXPECT_TRUE(Has(r.Out, "\"receipt-handle\":\"handle-")) << r.Out;
  EXPECT_TRUE(Has(r.Out, "\"properties\":{\"kind\":\"demo\"}")) << r.Out;
  EXPECT_TRUE(Has(r.Err, "3 shown, more remain")) << r.Err;

  r = Run(Join({"queue-info", "orders"}, Sqs()));
  EXPECT_EQ(0, r.Code) << r.Err;
  EXPECT_TRUE(Has(r.Out, "ApproximateNumberOfMessages=12\n")) << r.Out;

  // What export writes, import sends again.
  const TCliResult exported = Run(Join({"export", "orders", "--max", "2"}, Sqs()));
  EXPECT_EQ(0, exported.Code) << exported.Err;
  ASSERT_EQ(0, Run(Join({"create-queue", "copy"}, Sqs())).Code);
  // The two exported lines become import's standard input, so "2 messages" and the first body
  // "hello" confirm the round trip.
  r = Run(Join({"import", "copy"}, Sqs()), exported.Out);
  EXPECT_EQ(0, r.Code) << r.Err;
  EXPECT_EQ("2 messages sent to copy\n", r.Out);
  ASSERT_EQ(2u, m_fake.Messages("copy").size());
  EXPECT_EQ("hello", m_fake.Messages("copy")[0].Body);

  r = Run(Join({"purge", "orders"}, Sqs()));
  EXPECT_EQ(0, r.Code) << r.Err;
  EXPECT_TRUE(m_fake.Messages("orders").empty());
  r = Run(Join({"delete-queue", "copy"}, Sqs()));
  EXPECT_EQ(0, r.Code) << r.Err;
  // orders was purged but still exists, so only the deleted copy drops out of the list.
  EXPECT_EQ(std::vector<std::string>{"orders"}, m_fake.QueueNames());

  // Every request carried the session token from the environment, none on the command line.
  for (const auto& request : m_fake.Requests()) {
    // A request object is built only to reuse its Header lookup on the recorded headers.
    test::HttpRequest seen;
    seen.Headers = request.Headers;
    EXPECT_EQ("session-tok", seen.Header("X-Amz-Security-Token"));
  }
}

// A registration of the configuration file: type "sqs" in the list, region and token from it.
TEST_F(CliSqsTest, ARegistrationCarriesRegionAndToken) {
  m_fake.AddQueue("jobs");
  const auto config = m_home.Root / "sqs.cfg";
  // A configuration file in the application's XML format: type SQSJSON with URL, user, password,
  // region and session token, and an empty id and name.
  std::ofstream(config) << "<?xml version=\"1.0\"?>\n<appconfig><connections><connection><id/>"
                           "<name/><type>SQSJSON</type><url>"
                        << m_fake.Endpoint() << "</url><username>" << m_fake.Settings().AccessKeyId
                        << "</username><password>fake-json-secret</password><region>eu-west-1"
                           "</region><sessiontoken>session-tok</sessiontoken></connection>"
                           "</connections></appconfig>\n";
  TCliResult r = Run({"--config", config.string(), "list"});
  EXPECT_EQ(0, r.Code) << r.Err;
  // `list` shows the SQSJSON entry as "sqs" at index 1, with tab-separated fields.
  EXPECT_EQ("1\tsqs\t" + m_fake.Endpoint() + "\t" + m_fake.Settings().AccessKeyId + "\n", r.Out);
  // -r 1 picks that registration; region and token come from the file, so no --region or token
  // option is given.
  r = Run({"--config", config.string(), "queues", "-r", "1"});
  EXPECT_EQ(0, r.Code) << r.Err;
  EXPECT_EQ(m_fake.QueueUrl("jobs") + "\n", r.Out);
}

// A stored token that cannot be read leaves the registration usable: the CLI names what is
// missing, and the token can come from the environment.
TEST_F(CliSqsTest, AnUnreadableStoredTokenIsNamedAndCanBeGivenAgain) {
  m_fake.AddQueue("jobs");
  const auto config = m_home.Root / "sqs.cfg";
  // The session token has the protected prefix but a payload that cannot be opened.
  std::ofstream(config) << "<?xml version=\"1.0\"?>\n<appconfig><connections><connection><id/>"
                           "<name/><type>SQSJSON</type><url>"
                        << m_fake.Endpoint() << "</url><username>" << m_fake.Settings().AccessKeyId
                        << "</username><password>fake-json-secret</password><region>eu-west-1"
                           "</region><sessiontoken>velquon-protected:AAAAdamaged</sessiontoken>"
                           "</connection></connections></appconfig>\n";
  TCliResult r = Run({"--config", config.string(), "queues", "-r", "1"});
  EXPECT_NE(0, r.Code);
  EXPECT_TRUE(Has(r.Err, "the stored session token of registration 1 cannot be read")) << r.Err;
  // The same registration, with the token taken from CLI_SQS_TOKEN, which Run always sets to the
  // fake's token, now works.
  r = Run(
      {"--config", config.string(), "queues", "-r", "1", "--session-token-env", "CLI_SQS_TOKEN"});
  EXPECT_EQ(0, r.Code) << r.Err;
  EXPECT_EQ(m_fake.QueueUrl("jobs") + "\n", r.Out);
}

// One refusal case. Name becomes the test name, an "@sqs" entry in Args asks for the fake's
// options, and Secret fills CLI_SQS_SECRET. Code and Message are the expected exit status and a
// part of standard error.
struct TSqsFailure {
  const char* Name;
  std::vector<std::string> Args;
  std::string Secret;
  int Code;
  const char* Message;
};

class CliSqsFailure : public CliSqsTest, public ::testing::WithParamInterface<TSqsFailure> {};

TEST_P(CliSqsFailure, ExitsWithItsStatusAndTheReason) {
  // orders exists, so the unknown-queue case is about "gone" alone.
  m_fake.AddQueue("orders");
  const TSqsFailure& c = GetParam();
  std::vector<std::string> args = c.Args;
  // Each "@sqs" is blanked, blanks are erased, and the fake's options are appended. For example,
  // {"browse","gone","@sqs"} becomes {"browse","gone"} followed by Sqs(). Cases without the marker
  // run exactly as written, with no endpoint of the fake.
  for (auto& a : args)
    if (a == "@sqs") a.clear();
  args.erase(std::remove(args.begin(), args.end(), std::string()), args.end());
  if (std::find(c.Args.begin(), c.Args.end(), "@sqs") != c.Args.end()) args = Join(args, Sqs());
  const TCliResult r = Run(args, {}, c.Secret);
  EXPECT_EQ(c.Code, r.Code) << r.Err;
  EXPECT_TRUE(Has(r.Err, c.Message)) << r.Err;
}

// Statuses as these cases use them: 1 for a command line the CLI rejects, 2 for a refused request
// or a plain http URL to a remote host, 3 for an unknown queue, and 5 for an operation Amazon SQS
// does not offer.
INSTANTIATE_TEST_SUITE_P(
    Cases, CliSqsFailure,
    ::testing::Values(
        TSqsFailure{"WrongSecret", {"queues", "@sqs"}, "wrong", 2, "SignatureDoesNotMatch"},
        TSqsFailure{
            "UnknownQueue", {"browse", "gone", "@sqs"}, "fake-json-secret", 3, "No queue \"gone\""},
        TSqsFailure{"Watch",
                    {"watch", "t", "@sqs"},
                    "fake-json-secret",
                    5,
                    "Amazon SQS does not offer watching a topic."},
        TSqsFailure{"Exec",
                    {"exec", "x", "@sqs"},
                    "fake-json-secret",
                    5,
                    "Amazon SQS does not offer console commands."},
        TSqsFailure{"NoRegion",
                    {"queues", "--type", "sqs", "--user", "k", "--password-env", "CLI_SQS_SECRET"},
                    "fake-json-secret",
                    1,
                    "--type sqs needs --region"},
        TSqsFailure{"RegionForActiveMq",
                    {"queues", "--type", "activemq", "--url", "127.0.0.1:1", "--region", "x"},
                    "fake-json-secret",
                    1,
                    "--region goes with Amazon SQS"},
        TSqsFailure{"PlainHttpElsewhere",
                    {"queues", "--type", "sqs", "--region", "eu-west-1", "--user", "k", "--url",
                     "http://sqs.eu-west-1.amazonaws.com/"},
                    "fake-json-secret",
                    2,
                    "allowed only for this computer"}),
    [](const auto& param) { return std::string(param.param.Name); });

}  // namespace
}  // namespace velquon::clitest
