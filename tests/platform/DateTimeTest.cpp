#include "platform/DateTime.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "TestEnvironment.h"

namespace velquon::platform {
namespace {

constexpr std::int64_t kMsPerHour = 3'600'000;

// Sets TZ for the lifetime of the object and restores the previous value.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) : m_env(std::in_place, "TZ", zone) { ::tzset(); }
  ~ScopedTimeZone() {
    m_env.reset();
    ::tzset();
  }

 private:
  std::optional<testing::ScopedEnv> m_env;
};

TEST(DateTimeTest, UnixEpochIsDay25569) {
  EXPECT_DOUBLE_EQ(25569.0, UnixMsToUtcDateTime(0));
  EXPECT_EQ(0, UtcDateTimeToUnixMs(25569.0));
  EXPECT_EQ(43'200'000, UtcDateTimeToUnixMs(25569.5));
  EXPECT_EQ(-86'400'000, UtcDateTimeToUnixMs(25568.0));
}

TEST(DateTimeTest, UnixMillisecondsRoundTripExactly) {
  for (std::int64_t ms : {std::int64_t{0}, std::int64_t{1}, std::int64_t{946'684'800'123},
                          std::int64_t{1'797'000'000'999}, std::int64_t{-1}}) {
    SCOPED_TRACE(ms);
    EXPECT_EQ(ms, UtcDateTimeToUnixMs(UnixMsToUtcDateTime(ms)));
  }
}

struct ZoneCase {
  std::string zone;
  std::int64_t januaryOffsetMs;  // local minus UTC in the middle of January
  std::int64_t julyOffsetMs;
};

std::vector<ZoneCase> ZoneCases() {
  std::vector<ZoneCase> cases = {
      {"UTC0", 0, 0},
      {"EST5EDT,M3.2.0,M11.1.0", -5 * kMsPerHour, -4 * kMsPerHour},
      {"IST-5:30", 5 * kMsPerHour + kMsPerHour / 2, 5 * kMsPerHour + kMsPerHour / 2},
  };
  // Named zones need the time-zone database; without it the C library falls back to UTC.
  if (std::filesystem::exists("/usr/share/zoneinfo/America/New_York")) {
    cases.push_back({"America/New_York", -5 * kMsPerHour, -4 * kMsPerHour});
  }
  if (std::filesystem::exists("/usr/share/zoneinfo/Asia/Kolkata")) {
    cases.push_back(
        {"Asia/Kolkata", 5 * kMsPerHour + kMsPerHour / 2, 5 * kMsPerHour + kMsPerHour / 2});
  }
  return cases;
}

// A fixed UTC instant must give the same epoch milliseconds whatever the local zone is:
// a wrong sign or a missing daylight-saving hour shows up here.
TEST(DateTimeTest, LocalConversionsFollowTheZoneRules) {
  const std::int64_t january = 1'768'478'400'123;  // 2026-01-15 12:00:00.123 UTC
  const std::int64_t july = 1'784'116'800'456;     // 2026-07-15 12:00:00.456 UTC
  for (const auto& c : ZoneCases()) {
    SCOPED_TRACE(c.zone);
    ScopedTimeZone zone(c.zone.c_str());
    for (auto [utcMs, offset] : {std::pair{january, c.januaryOffsetMs}, {july, c.julyOffsetMs}}) {
      const TDateTime local = UtcToLocal(UnixMsToUtcDateTime(utcMs));
      EXPECT_EQ(utcMs + offset, UtcDateTimeToUnixMs(local));
      EXPECT_EQ(utcMs, UtcDateTimeToUnixMs(LocalToUtc(local)));
    }
  }
}

TEST(DateTimeTest, NowDiffersFromNowUtcByTheZoneOffset) {
  ScopedTimeZone zone("IST-5:30");
  const std::int64_t utc = UtcDateTimeToUnixMs(NowUtc());
  const std::int64_t local = UtcDateTimeToUnixMs(Now());
  EXPECT_NEAR(static_cast<double>(5 * kMsPerHour + kMsPerHour / 2),
              static_cast<double>(local - utc), 2000.0);
}

TEST(DateTimeTest, LogFormatIsShortDateBlankLongTime) {
  EXPECT_EQ("2000-01-01 00:00:00.123", FormatDateTimeForLog(UnixMsToUtcDateTime(946'684'800'123)));
  EXPECT_EQ("2026-12-15 23:59:59.999",
            FormatDateTimeForLog(UnixMsToUtcDateTime(1'797'379'199'999)));
  EXPECT_EQ("1899-12-30 06:00:00.000", FormatDateTimeForLog(0.25));
}

TEST(DateTimeTest, TickCountIsMonotonicAndSleepWaits) {
  const std::uint64_t before = TickCountMs();
  SleepMs(50);
  const std::uint64_t after = TickCountMs();
  EXPECT_GE(after - before, 45u);
  EXPECT_LT(after - before, 3000u);
  SleepMs(-5);  // no wait, no error
}

}  // namespace
}  // namespace velquon::platform
