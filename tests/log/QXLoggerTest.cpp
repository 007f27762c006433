/*
 * Tests TSimpleLogger and the shared logger handed out by TLogFactory: the six level labels,
 * threshold filtering, the shape of a formatted line, the order of handler and console echo, and
 * how failures reach the caller. Recorder routes a logger's handler into a vector so a test
 * compares what passed the threshold with an expected list. ConsoleProcess switches the process
 * between console and window mode, because console echo and SetConsoleOutput depend on that flag.
 * The echo tests read stdout through gtest's internal capture calls.
 */
#include "log/QXLogger.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>

#include <utility>
#include <vector>

#include "log/QXLogFactory.h"
#include "platform/Exception.h"
#include "platform/MainThread.h"
#include "platform/Unicode.h"

namespace velquon::log {
namespace {

// True when `text` has the shape of FormatDateTimeForLog's output: "YYYY-MM-DD hh:mm:ss.zzz".
bool IsLogDateTime(std::string_view text) {
  // Each 'D' accepts one ASCII digit and every other character must match exactly; the length
  // check comes first, so a shorter or longer text is refused before any indexing.
  constexpr std::string_view kShape = "DDDD-DD-DD DD:DD:DD.DDD";
  if (text.size() != kShape.size()) return false;
  for (std::size_t i = 0; i < kShape.size(); ++i) {
    const bool ok = kShape[i] == 'D' ? (text[i] >= '0' && text[i] <= '9') : text[i] == kShape[i];
    if (!ok) return false;
  }
  return true;
}

using Entries = std::vector<std::pair<std::u16string, TLogLevel>>;

// A logger whose handler records what passes the threshold; no console echo.
struct Recorder {
  TSimpleLogger logger;
  Entries entries;
  // Echo is off so tests that do not capture stdout print nothing; the handler captures this, so
  // it fills the entries of the Recorder that set it.
  Recorder() {
    logger.SetConsoleOutput(false);
    logger.SetOnLog([this](const std::u16string& message, TLogLevel level) {
      entries.emplace_back(message, level);
    });
  }
};

// Restores the console flag a test changes.
struct ConsoleProcess {
  explicit ConsoleProcess(bool console) { platform::SetConsoleApplication(console); }
  // Always puts console mode back to true rather than to the earlier value, so every test runs as
  // a console program unless it says otherwise.
  ~ConsoleProcess() { platform::SetConsoleApplication(true); }
};

TEST(QXLoggerTest, LabelsOfTheSixLevels) {
  const std::pair<TLogLevel, std::string_view> labels[] = {
      {TLogLevel::Trace, "TRACE"}, {TLogLevel::Debug, "DEBUG"}, {TLogLevel::Info, "INFO"},
      {TLogLevel::Warn, "WARN"},   {TLogLevel::Error, "ERROR"}, {TLogLevel::Fatal, "FATAL"}};
  for (const auto& [level, label] : labels) EXPECT_EQ(label, LogLevelLabel(level));
  static_assert(sizeof(TLogLevel) == 1);
}

TEST(QXLoggerTest, DefaultThresholdInfoDropsTraceAndDebug) {
  Recorder r;
  EXPECT_EQ(TLogLevel::Info, r.logger.GetLevel());
  r.logger.Trace(u"t");
  r.logger.Debug(u"d");
  r.logger.Info(u"i");
  r.logger.Warn(u"w");
  r.logger.Error(u"e");
  r.logger.Fatal(u"f");
  const Entries expected = {{u"i", TLogLevel::Info},
                            {u"w", TLogLevel::Warn},
                            {u"e", TLogLevel::Error},
                            {u"f", TLogLevel::Fatal}};
  EXPECT_EQ(expected, r.entries);
}

TEST(QXLoggerTest, MessageAtTheThresholdPassesOneBelowDoesNot) {
  // The casts assume consecutive level values in label order; threshold 1 sends "below" at value
  // 0, and threshold 3 sends it at value 2, one step under the threshold.
  for (int threshold = 1; threshold <= 5; ++threshold) {
    SCOPED_TRACE(threshold);
    Recorder r;
    const auto level = static_cast<TLogLevel>(threshold);
    r.logger.SetLevel(level);
    r.logger.Log(u"below", static_cast<TLogLevel>(threshold - 1));
    r.logger.Log(u"at", level);
    const Entries expected = {{u"at", level}};
    EXPECT_EQ(expected, r.entries);
  }
}

TEST(QXLoggerTest, FormatMessageIsDateTimeBlankBracketedLabelBlankMessage) {
  TSimpleLogger logger;
  const std::string line = platform::Utf16ToUtf8(logger.FormatMessage(u"abc", TLogLevel::Error));
  // The line reads "<date time> [ERROR] abc"; the first " [" splits the date-time from the rest,
  // and substr(blank) keeps that leading blank.
  const std::size_t blank = line.find(" [");
  ASSERT_NE(std::string::npos, blank) << line;
  EXPECT_TRUE(IsLogDateTime(line.substr(0, blank))) << line;
  EXPECT_EQ(" [ERROR] abc", line.substr(blank));
}

TEST(QXLoggerTest, ConsoleEchoFollowsTheHandler) {
  ConsoleProcess console(true);
  TSimpleLogger logger;
  EXPECT_TRUE(logger.GetConsoleOutput());
  bool handlerRan = false;
  logger.SetOnLog([&](const std::u16string&, TLogLevel) {
    handlerRan = true;
    // An empty capture here shows nothing was echoed before the handler; restarting the capture
    // makes the read after Warn collect only what is printed after the handler returns.
    EXPECT_EQ("", ::testing::internal::GetCapturedStdout()) << "echo came before the handler";
    ::testing::internal::CaptureStdout();
  });
  ::testing::internal::CaptureStdout();
  logger.Warn(u"h\u00E9llo");
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(handlerRan);
  const std::size_t blank = out.find(" [");
  ASSERT_NE(std::string::npos, blank) << out;
  EXPECT_TRUE(IsLogDateTime(out.substr(0, blank))) << out;
  // The UTF-16 é is echoed as the UTF-8 bytes C3 A9, and the echo ends with a newline.
  EXPECT_EQ(" [WARN] h\xC3\xA9llo\n", out.substr(blank));
}

TEST(QXLoggerTest, HandlerErrorSkipsTheEchoAndReachesTheCaller) {
  ConsoleProcess console(true);
  TSimpleLogger logger;
  logger.SetOnLog([](const std::u16string&, TLogLevel) { throw platform::Exception("handler"); });
  ::testing::internal::CaptureStdout();
  EXPECT_THROW(logger.Error(u"x"), platform::Exception);
  // The handler's exception leaves Error before the echo step, so nothing reaches stdout.
  EXPECT_EQ("", ::testing::internal::GetCapturedStdout());
}

TEST(QXLoggerTest, FailedConsoleWriteIsAnInOutError) {
  ConsoleProcess console(true);
  TSimpleLogger logger;
  // Flushing first keeps earlier buffered output going to the real stdout before descriptor 1 is
  // pointed at /dev/full, where every write fails.
  std::fflush(stdout);
  const int saved = ::dup(STDOUT_FILENO);
  const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  ::dup2(full, STDOUT_FILENO);
  ::close(full);
  EXPECT_THROW(logger.Info(u"lost"), platform::EInOutError);
  // Clears the stdio error flag left by the failed write, so later output works once the
  // descriptor is restored.
  std::clearerr(stdout);
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
}

TEST(QXLoggerTest, NoConsoleEchoInAWindowProgram) {
  ConsoleProcess window(false);
  TSimpleLogger logger;
  EXPECT_FALSE(logger.GetConsoleOutput());
  // Both values are refused in window mode, and the flag stays false after each refusal.
  for (bool value : {false, true}) {
    SCOPED_TRACE(value);
    try {
      logger.SetConsoleOutput(value);
      ADD_FAILURE() << "no error";
    } catch (const platform::Exception& error) {
      EXPECT_STREQ("No console application", error.what());
    }
    EXPECT_FALSE(logger.GetConsoleOutput());
  }
}

TEST(QXLoggerTest, Log8ConvertsUtf8) {
  Recorder r;
  r.logger.Log8("gr\xC3\xBC\xC3\x9F", TLogLevel::Info);
  // Debug is below the default Info threshold, so only the converted text of the first call is
  // recorded.
  r.logger.Log8("dropped", TLogLevel::Debug);
  const Entries expected = {{u"gr\u00FC\u00DF", TLogLevel::Info}};
  EXPECT_EQ(expected, r.entries);
}

TEST(QXLoggerTest, LogClassPrefixesTheClassNameAndHonoursTheThreshold) {
  Recorder r;
  // Without a level LogClass logs at Trace, so this call is dropped; the text is "<class>:
  // <message>".
  LogClass(r.logger, "TQXCommAdapterIndy", "Connect");  // TRACE by default: below INFO
  r.logger.SetLevel(TLogLevel::Trace);
  LogClass(r.logger, "TQXCommAdapterIndy", "Connect");
  LogClass(r.logger, "TxbProtocolHandlerIndy", "gr\xC3\xBC\xC3\x9F", TLogLevel::Error);
  const Entries expected = {{u"TQXCommAdapterIndy: Connect", TLogLevel::Trace},
                            {u"TxbProtocolHandlerIndy: gr\u00FC\u00DF", TLogLevel::Error}};
  EXPECT_EQ(expected, r.entries);
}

TEST(QXLogFactoryTest, OneLoggerForEveryComponent) {
  auto a = TLogFactory::GetLogger("TQXCommAdapterIndy");
  auto b = TLogFactory::GetLogger("TQXStompClient");
  ASSERT_TRUE(a);
  EXPECT_EQ(a.get(), b.get());
  EXPECT_EQ(TLogLevel::Info, a->GetLevel());
  a->SetLevel(TLogLevel::Trace);
  EXPECT_EQ(TLogLevel::Trace, b->GetLevel());
  // The logger is shared by every component name, so its level is put back to Info for the other
  // tests in the process.
  a->SetLevel(TLogLevel::Info);
}

}  // namespace
}  // namespace velquon::log
