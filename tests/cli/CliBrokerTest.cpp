// velquon-cli against the local ActiveMQ (scripts/activemq-sandbox start):
// VELQUON_TEST_BROKER_HOST, _PORT, _USER, _PASSWORD (127.0.0.1, 61613, joe, plover).
#include <chrono>
#include <future>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CliProcess.h"
#include "support/TempHome.h"

namespace velquon::clitest {
namespace {

using namespace std::string_literals;

// Returns the variable's value only when it is set and non-empty; an empty variable falls back
// too, so `VELQUON_TEST_BROKER_PORT=` still yields 61613.
std::string Env(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value && *value ? value : fallback;
}

// Builds a name from the process id and the steady clock's tick count, so each test works on its
// own destination on the real broker rather than on messages left by earlier runs.
std::string UniqueName(const char* prefix) {
  return std::string(prefix) + std::to_string(::getpid()) + "." +
         std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
}

// Tests run against a live broker: each makes uniquely named destinations and purges or deletes
// the queues it filled.
class CliBrokerTest : public ::testing::Test {
 protected:
  // Appends the broker options after the command's own arguments. The password travels only as the
  // name of a variable, CLI_BROKER_PASSWORD, which the child gets from
  // VELQUON_TEST_BROKER_PASSWORD or "plover". XDG_CONFIG_HOME points into the temporary home, so
  // no configuration file of the user running the tests is seen.
  TCliResult Run(std::vector<std::string> args, std::string in = {}) {
    const std::vector<std::string> broker{"--type",
                                          "activemq",
                                          "--url",
                                          Env("VELQUON_TEST_BROKER_HOST", "127.0.0.1") + ":" +
                                              Env("VELQUON_TEST_BROKER_PORT", "61613"),
                                          "--user",
                                          Env("VELQUON_TEST_BROKER_USER", "joe"),
                                          "--password-env",
                                          "CLI_BROKER_PASSWORD"};
    args.insert(args.end(), broker.begin(), broker.end());
    // Standard output stays open and no Started callback is given, so the call simply blocks until
    // the CLI exits.
    return RunCliProcess({std::move(args),
                          std::move(in),
                          {{"XDG_CONFIG_HOME", (m_home.Root / "config").string()},
                           {"CLI_BROKER_PASSWORD", Env("VELQUON_TEST_BROKER_PASSWORD", "plover")}},
                          false,
                          {}});
  }
  // Splits output into its newline-terminated lines, which are whole JSON lines and not only
  // bodies. For example, "x\ny\n" gives {"x", "y"}, and empty text gives an empty vector.
  std::vector<std::string> Bodies(const std::string& jsonLines) {
    std::vector<std::string> bodies;
    std::size_t start = 0;
    while (start < jsonLines.size()) {
      const auto end = jsonLines.find('\n', start);
      bodies.push_back(jsonLines.substr(start, end - start));
      start = end + 1;
    }
    return bodies;
  }

  testsupport::TTempHome m_home;
};

// Export → import → export keeps every body byte for byte, and browsing takes nothing away.
TEST_F(CliBrokerTest, ExportImportRoundTripKeepsBodiesAndBrowseIsNonDestructive) {
  const std::string source = UniqueName("velquon.test.cli.src.");
  const std::string copy = UniqueName("velquon.test.cli.copy.");
  std::string binary;
  // All 256 byte values, NUL included, in one body: export has to mark it base64, which the check
  // for "base64":true below relies on.
  for (int i = 0; i < 256; ++i) binary += static_cast<char>(i);
  ASSERT_EQ(0, Run({"send", source, "--body", "plain text", "--property", "k=v"}).Code);
  // No --body is given, so the body is read from standard input byte for byte.
  ASSERT_EQ(0, Run({"send", source}, binary).Code);
  ASSERT_EQ(0, Run({"send", source, "--header", "persistent=true"}, "gr\xC3\xBC\xC3\x9F").Code);

  const TCliResult first = Run({"export", source});
  ASSERT_EQ(0, first.Code) << first.Err;
  ASSERT_EQ(3u, Bodies(first.Out).size()) << first.Out;
  EXPECT_NE(std::string::npos, first.Out.find("\"base64\":true"));
  EXPECT_NE(std::string::npos, first.Out.find("\"k\":\"v\""));
  // Browse --json prints the same line format as export, so equal output shows the export left all
  // three messages in place.
  const TCliResult again = Run({"browse", source, "--json"});
  EXPECT_EQ(first.Out, again.Out) << "a browse must leave the queue as it was";

  // The export is fed back as standard input, and import sends each line as a message to the
  // second queue.
  const TCliResult imported = Run({"import", copy}, first.Out);
  ASSERT_EQ(0, imported.Code) << imported.Err;
  EXPECT_EQ("3 messages sent to " + copy + "\n", imported.Out);
  const TCliResult second = Run({"export", copy});
  ASSERT_EQ(0, second.Code) << second.Err;
  // Only the part of each line from the "body" key to its end is compared. Fields before it, such
  // as the message id, may differ between the queues, but the order of lines must match.
  const auto a = Bodies(first.Out), b = Bodies(second.Out);
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    SCOPED_TRACE(i);
    const std::string bodyA = a[i].substr(a[i].find("\"body\""));
    const std::string bodyB = b[i].substr(b[i].find("\"body\""));
    EXPECT_EQ(bodyA, bodyB);
  }

  // Three messages under a cap of 2: the overflow is reported on standard error, leaving standard
  // output for the messages.
  const TCliResult capped = Run({"browse", source, "--max", "2"});
  EXPECT_EQ(0, capped.Code);
  EXPECT_NE(std::string::npos, capped.Err.find("2 shown, more remain")) << capped.Err;
  EXPECT_EQ(0, Run({"purge", source}).Code);
  EXPECT_EQ(0, Run({"purge", copy}).Code);
}

// Copies spread over several connections all arrive, each exactly once.
TEST_F(CliBrokerTest, SendOverSeveralConnectionsDeliversEveryCopy) {
  const std::string queue = UniqueName("velquon.test.cli.conn.");
  // 1001 copies over 4 connections does not divide evenly (4 × 250 + 1), so the split has to place
  // a remainder without losing or repeating a copy.
  const TCliResult sent =
      Run({"send", queue, "--count", "1001", "--connections", "4", "--body", "copy"});
  ASSERT_EQ(0, sent.Code) << sent.Err;
  EXPECT_EQ("1001 messages sent to " + queue + "\n", sent.Out);
  // The cap of 2000 is above 1001, so the browse never stops short and the exact count shows
  // nothing was lost.
  const TCliResult browsed = Run({"browse", queue, "--max", "2000", "--json"});
  ASSERT_EQ(0, browsed.Code) << browsed.Err;
  const auto lines = Bodies(browsed.Out);
  EXPECT_EQ(1001u, lines.size());
  std::set<std::string> ids;
  // The text up to the first comma of each JSON line identifies the message. The set collapses
  // repeats, so 1001 entries means no copy arrived twice.
  for (const auto& line : lines) ids.insert(line.substr(0, line.find(',')));
  EXPECT_EQ(1001u, ids.size()) << "every copy once";
  EXPECT_EQ(0, Run({"purge", queue}).Code);
}

TEST_F(CliBrokerTest, ListsInfoAndUnknownQueues) {
  const std::string queue = UniqueName("velquon.test.cli.q.");
  ASSERT_EQ(0, Run({"send", queue, "--body", "x"}).Code);
  const TCliResult queues = Run({"queues"});
  EXPECT_EQ(0, queues.Code) << queues.Err;
  // The trailing newline keeps this from matching the start of a longer listed name.
  EXPECT_NE(std::string::npos, queues.Out.find(queue + "\n"));
  const TCliResult info = Run({"queue-info", queue, "--json"});
  EXPECT_EQ(0, info.Code) << info.Err;
  // One message was sent, so the broker's QueueSize attribute must read "1".
  EXPECT_NE(std::string::npos, info.Out.find("\"QueueSize\":\"1\"")) << info.Out;
  const TCliResult version = Run({"info"});
  EXPECT_EQ(0, version.Code) << version.Err;
  EXPECT_NE(std::string::npos, version.Out.find("Version: ActiveMQ")) << version.Out;
  // Status 3 marks a destination that does not exist, for reading, info and purge alike.
  for (const char* command : {"browse", "queue-info", "purge"}) {
    SCOPED_TRACE(command);
    const TCliResult missing = Run({command, UniqueName("velquon.test.cli.none.")});
    EXPECT_EQ(3, missing.Code) << missing.Err;
  }
  EXPECT_EQ(0, Run({"purge", queue}).Code);
}

// ActiveMQ makes a queue when it is first used, and deletes one through the command agent;
// without the agent, delete says it is not offered.
TEST_F(CliBrokerTest, CreatesAndDeletesQueues) {
  const std::string queue = UniqueName("velquon.test.cli.made.");
  const TCliResult create = Run({"create-queue", queue});
  ASSERT_EQ(0, create.Code) << create.Err;
  EXPECT_EQ(0, Run({"queue-info", queue}).Code);
  // With --mode stomp the command agent is not used, so the delete is refused with status 5 and
  // the queue stays for the default-mode delete below.
  const TCliResult stompOnly = Run({"delete-queue", queue, "--mode", "stomp"});
  EXPECT_EQ(5, stompOnly.Code);
  EXPECT_NE(std::string::npos, stompOnly.Err.find("does not offer")) << stompOnly.Err;
  const TCliResult remove = Run({"delete-queue", queue});
  ASSERT_EQ(0, remove.Code) << remove.Err;
  EXPECT_EQ(3, Run({"queue-info", queue}).Code);
}

// --mode picks how ActiveMQ is managed: STOMP only lists queues from the advisories without
// asking the command agent; agent uses the agent.
TEST_F(CliBrokerTest, ModeChoosesTheManagement) {
  const std::string queue = UniqueName("velquon.test.cli.mode.");
  // Sending first makes the queue exist, so the STOMP-only listing has something to find.
  ASSERT_EQ(0, Run({"send", queue, "--body", "x"}).Code);
  const TCliResult stomp = Run({"info", "--mode", "stomp"});
  EXPECT_EQ(0, stomp.Code) << stomp.Err;
  EXPECT_NE(std::string::npos, stomp.Out.find("Management: STOMP only")) << stomp.Out;
  const TCliResult queues = Run({"queues", "--mode", "stomp"});
  EXPECT_EQ(0, queues.Code) << queues.Err;
  EXPECT_NE(std::string::npos, queues.Out.find(queue + "\n"));
  const TCliResult agent = Run({"info", "--mode", "agent"});
  EXPECT_EQ(0, agent.Code) << agent.Err;
  EXPECT_NE(std::string::npos, agent.Out.find("Management: command agent")) << agent.Out;
  EXPECT_EQ(0, Run({"purge", queue, "--mode", "agent"}).Code);
}

TEST_F(CliBrokerTest, WatchSeesWhatIsPublishedToTheTopic) {
  const std::string topic = UniqueName("velquon.test.cli.topic.");
  // The watch runs on another thread; each Run forks its own child with its own output files, so
  // the two threads never share results. If an ASSERT in the loop fails, the test returns and the
  // future's destructor waits for the watch to end by its 60-second timeout.
  auto watch = std::async(std::launch::async, [&] {
    return Run({"watch", topic, "--count", "1", "--timeout", "60", "--json"});
  });
  // The watch subscribes at some point; publish until it has seen one.
  while (watch.wait_for(std::chrono::milliseconds(200)) != std::future_status::ready)
    ASSERT_EQ(0, Run({"send", topic, "--topic", "--body", "tick"}).Code);
  const TCliResult result = watch.get();
  EXPECT_EQ(0, result.Code) << result.Err;
  EXPECT_NE(std::string::npos, result.Out.find("\"body\":\"tick\"")) << result.Out;
}

}  // namespace
}  // namespace velquon::clitest
