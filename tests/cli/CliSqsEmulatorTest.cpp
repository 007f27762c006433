// velquon-cli with the "Amazon SQS" type through its executable, against the SQS emulator that
// scripts/sqs-emulator runs on 127.0.0.1 (VELQUON_SQS_EMULATOR_URL, else its endpoint file).
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "CliProcess.h"
#include "support/SqsEmulator.h"
#include "support/TempHome.h"

namespace velquon::clitest {
namespace {

// Asks the shared helper for the emulator address, giving it the endpoint file path compiled into
// the test; an empty result means no emulator is running.
std::string EmulatorEndpoint() {
  return testsupport::SqsEmulatorEndpoint(VELQUON_SQS_EMULATOR_ENDPOINT_FILE);
}

class CliSqsEmulatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_endpoint = EmulatorEndpoint();
    // A fatal failure in SetUp skips the test body, so no command runs against an empty endpoint.
    ASSERT_FALSE(m_endpoint.empty())
        << "No SQS emulator: start it with scripts/sqs-emulator start (or set "
           "VELQUON_SQS_EMULATOR_URL)";
    // The tick count is cut to its last nine digits to keep the name short. With a five-digit pid
    // the name is at most 12 + 5 + 1 + 9 = 27 characters.
    m_queue =
        "velquon-cli-" + std::to_string(::getpid()) + "-" +
        std::to_string(std::chrono::steady_clock::now().time_since_epoch().count() % 1000000000);
  }
  // Runs whether the test passed or not, and its status is ignored, so a queue that was never
  // created does no harm.
  void TearDown() override { Run({"delete-queue", m_queue}); }
  TCliResult Run(std::vector<std::string> args, std::string in = {}) {
    // Fixed region, access key and secret are used; the secret reaches the CLI only through
    // CLI_SQS_SECRET.
    args = Join(std::move(args), {"--type", "sqs", "--url", m_endpoint, "--region", "us-east-1",
                                  "--user", "AKIDLOCAL", "--password-env", "CLI_SQS_SECRET"});
    return RunCliProcess({std::move(args),
                          std::move(in),
                          {{"XDG_CONFIG_HOME", (m_home.Root / "config").string()},
                           {"CLI_SQS_SECRET", "local-secret"}},
                          false,
                          {}});
  }
  // Counts are approximate, as on the service: a message just sent may show a moment later.
  std::string SettledInfo(const std::string& expected) {
    // Polls up to 50 times, 20 ms apart, and returns the last output even without a match, leaving
    // the verdict to the caller's own check.
    std::string out;
    for (int attempt = 0; attempt < 50; ++attempt) {
      out = Run({"queue-info", m_queue}).Out;
      if (Has(out, expected)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return out;
  }

  std::string m_endpoint;
  std::string m_queue;
  testsupport::TTempHome m_home;
};

TEST_F(CliSqsEmulatorTest, SendBrowseAndPurge) {
  TCliResult r = Run({"create-queue", m_queue});
  ASSERT_EQ(0, r.Code) << r.Err;
  // No --body is given, so all 25 copies carry "from stdin", read from standard input.
  r = Run({"send", m_queue, "--count", "25", "--property", "kind=demo"}, "from stdin");
  EXPECT_EQ(0, r.Code) << r.Err;
  EXPECT_EQ("25 messages sent to " + m_queue + "\n", r.Out);
  EXPECT_TRUE(
      Has(SettledInfo("ApproximateNumberOfMessages=25\n"), "ApproximateNumberOfMessages=25\n"));

  r = Run({"browse", m_queue, "--max", "4", "--json"});
  EXPECT_EQ(0, r.Code) << r.Err;
  EXPECT_EQ(4u, Lines(r.Out)) << r.Out;
  EXPECT_TRUE(Has(r.Out, "\"body\":\"from stdin\"")) << r.Out;
  EXPECT_TRUE(Has(r.Out, "\"kind\":\"demo\"")) << r.Out;
  EXPECT_TRUE(Has(r.Err, "more remain")) << r.Err;

  r = Run({"purge", m_queue});
  EXPECT_EQ(0, r.Code) << r.Err;
  r = Run({"browse", "velquon-cli-no-such-queue"});
  EXPECT_EQ(3, r.Code) << r.Err;
}

}  // namespace
}  // namespace velquon::clitest
