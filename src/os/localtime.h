// Wall-clock time and the local calendar: local fields of a time, local
// fields back to a time, the zone offset of one fixed date, and the locale's
// date and time formats.
#pragma once

#include <cstdint>
#include <string>

namespace kiv::os {

struct local_fields {
    int year;    // full year
    int month;   // 1-12
    int day;     // 1-31
    int hour, minute, second;
};

// Milliseconds since 1970-01-01 UTC now.
int64_t wallclock_ms();
// The local fields of a time in seconds since 1970; false when the system cannot convert it.
bool local_from_seconds(int64_t seconds, local_fields *out);
// The time of local fields (daylight saving decided by the system); -1 on failure.
int64_t seconds_from_local(const local_fields &f);
// The time of fields read as UTC.
int64_t seconds_from_utc(const local_fields &f);
// The UTC time of local midnight at the start of 31 December 2011 minus the
// UTC midnight of that day, in seconds (one hour east of UTC: -3600).
int64_t zone_offset_2011();
// The locale's short date and its time without seconds for local fields;
// empty when the locale gives no format.
std::string format_short_date(const local_fields &f);
std::string format_time_noseconds(const local_fields &f);
// The first day of the locale's week, 1 = Sunday ... 7 = Saturday; 1 when unknown.
int first_weekday();

}  // namespace kiv::os
