#pragma once

// TDateTime, its conversions and log format, TickCountMs, SleepMs (no classes).

#include <cstdint>
#include <string>

namespace velquon::platform {

// Days since 1899-12-30 00:00, fraction = time of day. Local clock unless a name says UTC.
using TDateTime = double;

TDateTime Now();
TDateTime NowUtc();
TDateTime LocalToUtc(TDateTime local);
TDateTime UtcToLocal(TDateTime utc);

// Milliseconds since 1970-01-01 00:00 UTC <-> a UTC TDateTime.
std::int64_t UtcDateTimeToUnixMs(TDateTime utc);
TDateTime UnixMsToUtcDateTime(std::int64_t ms);

// Local date and time for log lines: short date, a blank, long time.
std::string FormatDateTimeForLog(TDateTime local);

// Monotonic millisecond tick counter and a sleep.
std::uint64_t TickCountMs();
void SleepMs(int milliseconds);

}  // namespace velquon::platform
