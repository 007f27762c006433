/*
 * Converts between TDateTime day counts, Unix milliseconds and local wall-clock time, formats
 * local times for logs, and wraps a monotonic tick and a sleep. Every conversion goes through
 * milliseconds since 1970: DateTimeToMs and MsToDateTime scale by the day length around the
 * epoch's day number, and the local offset comes from the C library's time-zone rules for the
 * instant at hand. CivilFromDays turns a day number into a calendar date for LocalToUtc and the
 * log format.
 */
#include "platform/DateTime.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <thread>

namespace velquon::platform {

namespace {

constexpr double kUnixEpochDays = 25569.0;  // 1970-01-01 as a TDateTime
constexpr std::int64_t kMsPerDay = 86'400'000;

// Rounds toward minus infinity: FloorDiv(-1, 1000) is -1 where -1 / 1000 is 0, so instants before
// 1970 fall into the right second and day.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

struct Civil {
  int year, month, day;
};

// Proleptic Gregorian calendar, days counted from 1970-01-01.
Civil CivilFromDays(std::int64_t z) {
  // Trace for day 0: z = 719468, era 4, doe 135080, yoe 369, doy 306, mp 10, which gives day 1,
  // month 1 and year 369 + 1600 + 1 = 1970.
  z += 719468;
  const std::int64_t era = FloorDiv(z, 146097);
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  return {static_cast<int>(yoe + era * 400 + (m <= 2 ? 1 : 0)), m, d};
}

// "Wall-clock" milliseconds since 1970-01-01 of a TDateTime (local or UTC alike).
std::int64_t DateTimeToMs(TDateTime value) {
  // Rounded to the nearest millisecond: 25569.5, noon of 1970-01-01, gives 43200000.
  return std::llround((value - kUnixEpochDays) * static_cast<double>(kMsPerDay));
}

TDateTime MsToDateTime(std::int64_t ms) {
  return static_cast<double>(ms) / static_cast<double>(kMsPerDay) + kUnixEpochDays;
}

std::int64_t UnixMsNow() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// Offset of local time from UTC at the UTC instant `utcMs`, in milliseconds.
std::int64_t LocalOffsetMs(std::int64_t utcMs) {
  const std::time_t seconds = static_cast<std::time_t>(FloorDiv(utcMs, 1000));
  std::tm local{};
  // If the C library cannot convert the instant, the offset is taken as zero.
  if (localtime_r(&seconds, &local) == nullptr) return 0;
  return static_cast<std::int64_t>(local.tm_gmtoff) * 1000;
}

}  // namespace

TDateTime NowUtc() {
  return MsToDateTime(UnixMsNow());
}

TDateTime Now() {
  const std::int64_t utc = UnixMsNow();
  return MsToDateTime(utc + LocalOffsetMs(utc));
}

TDateTime UtcToLocal(TDateTime utc) {
  const std::int64_t ms = DateTimeToMs(utc);
  return MsToDateTime(ms + LocalOffsetMs(ms));
}

// The C library resolves the offset from the local wall-clock fields, so daylight-saving
// transitions follow the time-zone rules rather than today's offset.
TDateTime LocalToUtc(TDateTime local) {
  const std::int64_t ms = DateTimeToMs(local);
  // Splits into whole days and time of day; ms = -1 gives day -1 and 86399999 ms, which is
  // 23:59:59.999 of the day before.
  const std::int64_t days = FloorDiv(ms, kMsPerDay);
  const std::int64_t msOfDay = ms - days * kMsPerDay;
  const Civil date = CivilFromDays(days);
  std::tm fields{};
  fields.tm_year = date.year - 1900;
  fields.tm_mon = date.month - 1;
  fields.tm_mday = date.day;
  fields.tm_hour = static_cast<int>(msOfDay / 3'600'000);
  fields.tm_min = static_cast<int>(msOfDay / 60'000 % 60);
  fields.tm_sec = static_cast<int>(msOfDay / 1000 % 60);
  // A value of -1 lets mktime decide whether daylight saving applies to these fields.
  fields.tm_isdst = -1;
  const std::time_t seconds = std::mktime(&fields);
  if (seconds == static_cast<std::time_t>(-1)) {
    return MsToDateTime(ms - LocalOffsetMs(ms));  // out of the C library's range
  }
  // mktime works in whole seconds, so the milliseconds are added back.
  return MsToDateTime(static_cast<std::int64_t>(seconds) * 1000 + msOfDay % 1000);
}

std::int64_t UtcDateTimeToUnixMs(TDateTime utc) {
  return DateTimeToMs(utc);
}

TDateTime UnixMsToUtcDateTime(std::int64_t ms) {
  return MsToDateTime(ms);
}

std::string FormatDateTimeForLog(TDateTime local) {
  const std::int64_t ms = DateTimeToMs(local);
  const std::int64_t days = FloorDiv(ms, kMsPerDay);
  const std::int64_t msOfDay = ms - days * kMsPerDay;
  const Civil date = CivilFromDays(days);
  char text[48];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", date.year, date.month,
                date.day, static_cast<int>(msOfDay / 3'600'000),
                static_cast<int>(msOfDay / 60'000 % 60), static_cast<int>(msOfDay / 1000 % 60),
                static_cast<int>(msOfDay % 1000));
  return text;
}

// Uses steady_clock, so changes of the wall clock never move deadlines built on it.
std::uint64_t TickCountMs() {
  using namespace std::chrono;
  return static_cast<std::uint64_t>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void SleepMs(int milliseconds) {
  if (milliseconds > 0) std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

}  // namespace velquon::platform
