// velquon-cli end to end through the executable, without a real broker: the command line,
// the configuration file, exit statuses, and message operations against the fake peers.
#include <sys/stat.h>

#include <csignal>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CliProcess.h"
#include "FakeXmlBlasterServer.h"
#include "fakes/stomp/FakeStompBroker.h"
#include "support/TempHome.h"

namespace velquon::clitest {
namespace {

using fakes::FakeStompBroker;
using fakes::FakeXmlBlasterServer;
using namespace std::string_literals;

// Runs the executable with a temporary home for configuration and key file, and with CLI_PASSWORD
// set to "secret". Tests add fake STOMP or xmlBlaster peers on local ports as they need them.
class CliTest : public ::testing::Test {
 protected:
  TCliResult Run(std::vector<std::string> args, std::string in = {}) {
    return RunCliProcess({std::move(args), std::move(in), Env(), false, {}});
  }
  // The password exists only in the environment; Amq passes just its variable name with
  // --password-env.
  std::map<std::string, std::string> Env() const {
    return {{"XDG_CONFIG_HOME", (m_home.Root / "config").string()},
            {"VELQUON_KEY_FILE", (m_home.Root / "keys" / "user.key").string()},
            {"CLI_PASSWORD", "secret"}};
  }
  // Writes in binary so the bytes land as given, always to the same path, replacing what an
  // earlier call wrote.
  std::string WriteConfig(const std::string& text) {
    const auto path = m_home.Root / "my.cfg";
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
  }
  // The port is the fake broker's local port, so no real broker is contacted.
  std::vector<std::string> Amq(std::uint16_t port) const {
    return {"--type", "activemq", "--url",          "127.0.0.1:" + std::to_string(port),
            "--user", "joe",      "--password-env", "CLI_PASSWORD"};
  }
  // Copies a and appends b, like the namespace's Join.
  static std::vector<std::string> Join(std::vector<std::string> a,
                                       const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  }

  testsupport::TTempHome m_home;
};

// Two registrations in file order: AMQ lists as activemq at index 1 and XB as xmlblaster at index
// 2.
const char* const kTwoRegistrations =
    "<?xml version=\"1.0\"?>\n<appconfig><connections>"
    "<connection><id/><name/><type>AMQ</type><url>127.0.0.1:61613</url><username>joe</username>"
    "<password>plover</password></connection>"
    "<connection><id/><name/><type>XB</type><url>xb.example</url><username>ann</username>"
    "<password>pw</password></connection>"
    "</connections></appconfig>\n";

// Name becomes the test name, Args is the whole command line, and Message is a part the error line
// must contain.
struct TUsageCase {
  const char* Name;
  std::vector<std::string> Args;
  const char* Message;
};

class CliUsage : public CliTest, public ::testing::WithParamInterface<TUsageCase> {};

// Every malformed command line ends with status 1, one error line and the usage line.
TEST_P(CliUsage, ExitsOneWithTheReason) {
  const TCliResult result = Run(GetParam().Args);
  EXPECT_EQ(1, result.Code) << result.Err;
  EXPECT_NE(std::string::npos, result.Err.find(GetParam().Message)) << result.Err;
  EXPECT_NE(std::string::npos, result.Err.find("Usage: velquon-cli")) << result.Err;
  EXPECT_EQ("", result.Out);
}

// Several cases give -r 1 with no configuration file at all and still expect status 1, not the 3
// of an unknown registration, so the command line is checked before any registration is looked up.
// In PasswordAndBodyOnStdin, send has no --body, so the body would also come from standard input.
INSTANTIATE_TEST_SUITE_P(
    Cases, CliUsage,
    ::testing::Values(
        TUsageCase{"NoCommand", {}, "no command given"},
        TUsageCase{"UnknownCommand", {"frobnicate"}, "unknown command \"frobnicate\""},
        TUsageCase{"UnknownOption", {"list", "--colour"}, "unknown option --colour"},
        TUsageCase{"PasswordOnCommandLine",
                   {"queues", "--type", "activemq", "--url", "h", "--password", "x"},
                   "never taken from the command line"},
        TUsageCase{"OptionOfAnotherCommand", {"list", "--max", "3"}, "does not go with list"},
        TUsageCase{"MissingArgument", {"browse", "-r", "1"}, "browse needs QUEUE"},
        TUsageCase{"ExtraArgument", {"queues", "extra", "-r", "1"}, "unexpected argument"},
        TUsageCase{"NoBroker", {"queues"}, "needs a broker"},
        TUsageCase{"BadCount", {"send", "q", "-r", "1", "--count", "0"}, "--count"},
        TUsageCase{"BadConnections", {"send", "q", "-r", "1", "--connections", "0"},
                   "--connections"},
        TUsageCase{"BadTimeout", {"watch", "t", "-r", "1", "--timeout", "soon"}, "--timeout"},
        TUsageCase{"BadMode", {"queues", "-r", "1", "--mode", "magic"}, "--mode"},
        TUsageCase{"BadType", {"queues", "--type", "kafka", "--url", "h"}, "--type"},
        TUsageCase{"ModeForXmlBlaster",
                   {"queues", "--type", "xmlblaster", "--url", "h", "--mode", "stomp"},
                   "--mode goes with ActiveMQ only"},
        TUsageCase{"BadHeader", {"send", "q", "-r", "1", "--header", "novalue"}, "NAME=VALUE"},
        TUsageCase{"UnsetPasswordVariable",
                   {"queues", "--type", "activemq", "--url", "127.0.0.1:1", "--password-env",
                    "VELQUON_NO_SUCH_VARIABLE"},
                   "is not set"},
        TUsageCase{"PasswordAndBodyOnStdin",
                   {"send", "q", "--type", "activemq", "--url", "h", "--password-stdin"},
                   "standard input cannot carry both"}),
    [](const auto& param) { return std::string(param.param.Name); });

// Each command's help must show an example line that starts with that command's own invocation.
TEST_F(CliTest, HelpOfTheToolAndOfEachCommandHasAnExample) {
  const TCliResult tool = Run({"--help"});
  EXPECT_EQ(0, tool.Code);
  EXPECT_NE(std::string::npos, tool.Out.find("Exit status:"));
  for (const char* command : {"list", "info", "queues", "browse", "send", "exec", "export",
                              "import", "watch", "create-queue", "delete-queue", "purge"}) {
    SCOPED_TRACE(command);
    const TCliResult help = Run({command, "--help"});
    EXPECT_EQ(0, help.Code);
    EXPECT_NE(std::string::npos, help.Out.find("Example:\n  velquon-cli " + std::string(command)));
  }
}

TEST_F(CliTest, ListPrintsRegistrationsAsLinesOrJson) {
  const std::string config = WriteConfig(kTwoRegistrations);
  const TCliResult plain = Run({"--config", config, "list"});
  EXPECT_EQ(0, plain.Code) << plain.Err;
  // The plain form gives index, type, URL and user separated by tabs; the password never appears.
  EXPECT_EQ("1\tactivemq\t127.0.0.1:61613\tjoe\n2\txmlblaster\txb.example\tann\n", plain.Out);
  // Options may follow the command, here --json before --config.
  const TCliResult json = Run({"list", "--json", "--config", config});
  EXPECT_EQ(0, json.Code);
  EXPECT_EQ(
      "[{\"index\":1,\"type\":\"activemq\",\"url\":\"127.0.0.1:61613\",\"user\":\"joe\"},"
      "{\"index\":2,\"type\":\"xmlblaster\",\"url\":\"xb.example\",\"user\":\"ann\"}]\n",
      json.Out);
}

// With no --config and an empty XDG_CONFIG_HOME, listing finds nothing and creates no config
// directory.
TEST_F(CliTest, ListWithoutAConfigurationFileIsEmpty) {
  const TCliResult result = Run({"list"});
  EXPECT_EQ(0, result.Code) << result.Err;
  EXPECT_EQ("", result.Out);
  EXPECT_FALSE(std::filesystem::exists(m_home.Root / "config")) << "the CLI never writes";
}

TEST_F(CliTest, AnUnknownRegistrationExitsThree) {
  const std::string config = WriteConfig(kTwoRegistrations);
  // "3" is past the last of two, "0" is below the first index 1, and "nowhere.example" matches no
  // registration; each is named in the message.
  for (const char* name : {"3", "0", "nowhere.example"}) {
    SCOPED_TRACE(name);
    const TCliResult result = Run({"--config", config, "queues", "-r", name});
    EXPECT_EQ(3, result.Code);
    EXPECT_NE(std::string::npos, result.Err.find("No registration \"" + std::string(name)));
  }
}

// A file the reader refuses: its message, status 5, and the file exactly as it was.
TEST_F(CliTest, AnUnreadableConfigurationFileIsReportedAndLeftAlone) {
  // A connection element that is opened and never closed, so the XML reader refuses the file.
  const std::string broken = "<appconfig><connections><connection>";
  const std::string config = WriteConfig(broken);
  struct stat before {};
  ASSERT_EQ(0, ::stat(config.c_str(), &before));
  // Both a command that only lists and one that needs a registration from the file must fail with
  // 5.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--config", config, "list"},
        std::vector<std::string>{"--config", config, "queues", "-r", "1"}}) {
    const TCliResult result = Run(args);
    EXPECT_EQ(5, result.Code);
    EXPECT_NE(std::string::npos, result.Err.find("cannot be read")) << result.Err;
  }
  struct stat after {};
  ASSERT_EQ(0, ::stat(config.c_str(), &after));
  EXPECT_EQ(broken, testsupport::ReadAll(config));
  // Unchanged contents, an unchanged modification time and no .bad sibling show the file was
  // neither rewritten nor moved aside.
  EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
  EXPECT_FALSE(std::filesystem::exists(config + ".bad"));
  // A --config path that does not exist is status 5 too.
  const TCliResult missing = Run({"--config", (m_home.Root / "none.cfg").string(), "list"});
  EXPECT_EQ(5, missing.Code);
}

TEST_F(CliTest, AClosedStandardOutputEndsQuietly) {
  const std::string config = WriteConfig(kTwoRegistrations);
  // CloseStdout starts the child with descriptor 1 closed, so the listing cannot be written; the
  // CLI still exits 0 and writes nothing to standard error.
  const TCliResult result = RunCliProcess({{"--config", config, "list"}, "", Env(), true, {}});
  EXPECT_EQ(0, result.Code);
  EXPECT_EQ("", result.Err);
}

TEST_F(CliTest, AnUnreachableBrokerExitsTwo) {
  std::uint16_t port = 0;
  {
    FakeStompBroker gone;  // a port that refuses once the fake has closed it
    port = gone.Port();
  }
  // The failed TCP connect is reported as status 2 with "Cannot connect" on standard error.
  const TCliResult result = Run(Join({"send", "q", "--body", "x"}, Amq(port)));
  EXPECT_EQ(2, result.Code) << result.Err;
  EXPECT_NE(std::string::npos, result.Err.find("Cannot connect")) << result.Err;
}

TEST_F(CliTest, ARefusedLoginExitsTwo) {
  FakeStompBroker broker;
  // ActiveMQ answers a bad password with an ERROR frame and closes.
  broker.On(
      "CONNECT",
      {FakeStompBroker::Send(FakeStompBroker::Error("User name [joe] or password is invalid.")),
       FakeStompBroker::Close()});
  // Both a send and a listing must stop at the refused login with status 2 and pass on the
  // broker's own reason.
  for (const char* command : {"send", "queues"}) {
    SCOPED_TRACE(command);
    std::vector<std::string> args{command};
    if (std::string(command) == "send") args = {"send", "q", "--body", "x"};
    const TCliResult result = Run(Join(args, Amq(broker.Port())));
    EXPECT_EQ(2, result.Code) << result.Err;
    EXPECT_NE(std::string::npos, result.Err.find("password is invalid")) << result.Err;
  }
}

TEST_F(CliTest, SendWritesEveryMessageWithItsHeadersAndAwaitsTheLastReceipt) {
  FakeStompBroker broker;
  // The fake answers each SEND with a RECEIPT for velquon-send-1. Only the last SEND asks for one,
  // so a single wait covers all three.
  broker.On("SEND", {FakeStompBroker::Send(FakeStompBroker::Receipt("velquon-send-1"))});
  // "body\0bytes"s keeps the NUL: 4 + 1 + 5 = 10 bytes, which is the content-length checked below.
  const TCliResult result = Run(Join({"send", "orders", "--count", "3", "--header", "priority=7",
                                      "--property", "region=eu", "--json"},
                                     Amq(broker.Port())),
                                "body\0bytes"s);
  EXPECT_EQ(0, result.Code) << result.Err;
  EXPECT_EQ("{\"sent\":3,\"destination\":\"orders\"}\n", result.Out);
  std::vector<FakeStompBroker::ReceivedFrame> sends;
  for (const auto& frame : broker.Frames())
    if (frame.command == "SEND") sends.push_back(frame);
  ASSERT_EQ(3u, sends.size());
  for (std::size_t i = 0; i < sends.size(); ++i) {
    EXPECT_EQ("/queue/orders", sends[i].Header("destination"));
    EXPECT_EQ("body\0bytes"s, sends[i].body);
    EXPECT_EQ("10", sends[i].Header("content-length"));  // a NUL makes it a bytes message
    EXPECT_EQ("7", sends[i].Header("priority"));
    // --header priority=7 and --property region=eu both become plain STOMP headers of each frame.
    EXPECT_EQ("eu", sends[i].Header("region"));
    // Only the third frame (i == 2) carries the receipt request, with the id the fake answers.
    EXPECT_EQ(i == 2 ? "velquon-send-1" : "", sends[i].Header("receipt"));
  }
}

// STOMP 1.0 has no escapes: a header with a line break would split the frame.
TEST_F(CliTest, SendRefusesHeadersStompCannotCarryAndSendsNothing) {
  FakeStompBroker broker;
  // A colon in a property name, and a line break in a header value; both options use the
  // --name=value form.
  for (const std::string& option : {"--property=a:b=1"s, "--header=type=x\ny"s}) {
    SCOPED_TRACE(option);
    const TCliResult result = Run(Join({"send", "q", "--body", "x", option}, Amq(broker.Port())));
    // Refused with status 5 before anything reaches the broker, which the loop over the frames
    // below checks.
    EXPECT_EQ(5, result.Code);
    EXPECT_NE(std::string::npos, result.Err.find("STOMP 1.0 cannot carry")) << result.Err;
  }
  for (const auto& frame : broker.Frames()) EXPECT_NE("SEND", frame.command);
}

TEST_F(CliTest, ImportReportsBrokenLinesAndSendsNothingUnlessSkipped) {
  FakeStompBroker broker;
  broker.On("SEND", {FakeStompBroker::Send(FakeStompBroker::Receipt("velquon-send-1"))});
  const std::string file =
      "{\"body\":\"one\"}\n{\"body\":\n{\"body\":\"AAE=\",\"base64\":true}\n[]\n";
  const TCliResult refused = Run(Join({"import", "copy"}, Amq(broker.Port())), file);
  // Every line is checked before sending: both bad lines are reported by number, and no connection
  // is even made.
  EXPECT_EQ(5, refused.Code);
  EXPECT_NE(std::string::npos, refused.Err.find("line 2: not valid JSON")) << refused.Err;
  EXPECT_NE(std::string::npos, refused.Err.find("line 4: not a JSON object")) << refused.Err;
  EXPECT_EQ(0, broker.ConnectionCount());

  const TCliResult skipped = Run(Join({"import", "copy", "--skip-bad"}, Amq(broker.Port())), file);
  EXPECT_EQ(0, skipped.Code) << skipped.Err;
  EXPECT_EQ("2 messages sent to copy\n", skipped.Out);
  std::vector<std::string> bodies;
  for (const auto& frame : broker.Frames())
    if (frame.command == "SEND") bodies.push_back(frame.body);
  EXPECT_EQ((std::vector<std::string>{"one", "\0\1"s}), bodies);
}

TEST_F(CliTest, WatchPrintsArrivingMessagesAndTimesOutShortOfItsCount) {
  FakeStompBroker broker;
  // On SUBSCRIBE the fake pushes two MESSAGE frames for /topic/prices at once, so a watch on topic
  // "prices" receives two.
  broker.On("SUBSCRIBE",
            {FakeStompBroker::Send(FakeStompBroker::Message("/topic/prices", "first") +
                                   FakeStompBroker::Message("/topic/prices", "second"))});
  const TCliResult done =
      Run(Join({"watch", "prices", "--count", "2", "--json"}, Amq(broker.Port())));
  EXPECT_EQ(0, done.Code) << done.Err;
  EXPECT_NE(std::string::npos, done.Out.find("\"body\":\"first\"")) << done.Out;
  EXPECT_NE(std::string::npos, done.Out.find("\"body\":\"second\"")) << done.Out;

  // Asking for 3 when only 2 come: after 0.5 s the watch gives up with status 4 and reports how
  // many it saw.
  const TCliResult short_ =
      Run(Join({"watch", "prices", "--count", "3", "--timeout", "0.5"}, Amq(broker.Port())));
  EXPECT_EQ(4, short_.Code) << short_.Err;
  EXPECT_NE(std::string::npos, short_.Err.find("2 of 3")) << short_.Err;
}

// Ctrl-C ends a watch cleanly: status 0, no error, and a DISCONNECT before the socket closes.
TEST_F(CliTest, InterruptEndsAWatchCleanly) {
  FakeStompBroker broker;
  broker.On("SUBSCRIBE",
            {FakeStompBroker::Send(FakeStompBroker::Message("/topic/prices", "only"))});
  TCliRun run{Join({"watch", "prices"}, Amq(broker.Port())), "", Env(), false, {}};
  // Started runs on this thread between fork and waitpid. The watch has no --count or --timeout,
  // so this SIGINT is what ends it.
  run.Started = [&](pid_t pid) {
    // CONNECT, then SUBSCRIBE: the watch is running.
    ASSERT_TRUE(broker.WaitForFrames(2, std::chrono::seconds(30)));
    ::kill(pid, SIGINT);
  };
  const TCliResult result = RunCliProcess(run);
  EXPECT_EQ(0, result.Code) << result.Err;
  EXPECT_EQ("", result.Err);
  // The fake must see the socket close, after the DISCONNECT frame that the checks below expect
  // last.
  EXPECT_TRUE(broker.WaitForPeerClose());
  const auto frames = broker.Frames();
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ("DISCONNECT", frames.back().command);
  // ActiveMQ confirms a DISCONNECT with a receipt, after which the socket may close at once.
  EXPECT_FALSE(frames.back().Header("receipt").empty());
}

// Same temporary home as CliTest, plus a fake xmlBlaster server whose port Xb passes with the same
// user and password variable.
class CliXmlBlaster : public CliTest {
 protected:
  std::vector<std::string> Xb() const {
    return {
        "--type", "xmlblaster", "--url",          "127.0.0.1:" + std::to_string(m_server.Port()),
        "--user", "joe",        "--password-env", "CLI_PASSWORD"};
  }
  FakeXmlBlasterServer m_server;
};

TEST_F(CliXmlBlaster, SendPublishesEachCopy) {
  const TCliResult result = Run(Join({"send", "news", "--count", "2", "--body", "hi"}, Xb()));
  EXPECT_EQ(0, result.Code) << result.Err;
  EXPECT_EQ("2 messages sent to news\n", result.Out);
  // Each copy is its own publish request to the fake.
  EXPECT_EQ(2u, m_server.Messages("publish").size());
}

TEST_F(CliXmlBlaster, OperationsTheKindLacksExitFiveAndSaySo) {
  // Neither purge nor create-queue is offered for xmlBlaster: each exits 5 with a message saying
  // so.
  for (const char* command : {"purge", "create-queue"}) {
    SCOPED_TRACE(command);
    const TCliResult result = Run(Join({command, "q"}, Xb()));
    EXPECT_EQ(5, result.Code);
    EXPECT_NE(std::string::npos, result.Err.find("xmlBlaster does not offer")) << result.Err;
  }
}

}  // namespace
}  // namespace velquon::clitest
