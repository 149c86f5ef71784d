// The clock vocabulary: milliseconds since start, ticks, wall-clock
// milliseconds, seconds since 1904 and local date records, and localised
// date texts.
#include <cstdio>
#include <cstring>
#include <string>

#include "os/localtime.h"
#include "os/os.h"
#include "platform/systemservices.h"

namespace kiv {

namespace {
// Converts between milliseconds since 1970, seconds since 1904 and local date records, and writes
// dates as text. Most conversions pass through systime_mstodatetime or systime_datetimetoms, which
// leave the time zone rules to the os layer. The constant is the distance between the two starting
// years: 66 years with 17 leap days are 24107 days of 86400 seconds. The 1904 counts also have the
// zone offset subtracted, and systime_secondstodate adds it back.
constexpr int64_t kSeconds1904 = 2082844800;
int64_t (*g_wallclock)() = nullptr;
// The replacement clock affects only the relative day words; the other functions read the real
// clock directly.
int64_t wallclock() { return g_wallclock ? g_wallclock() : os::wallclock_ms(); }

int last_day(int month, int year) {
    switch (month) {
        case 4: case 6: case 9: case 11: return 30;
        // Dividing by four alone finds the leap years from 1901 to 2099.
        case 2: return (year % 4 == 0) ? 29 : 28;
        default: return 31;
    }
}

// 1 today, -1 yesterday, 0 otherwise (the rule of the relative day words).
int relative_day(const systime_daterecord &r) {
    systime_daterecord t;
    systime_mstodatetime(wallclock(), &t);
    if (r.year == t.year && r.month == t.month && r.day == t.day) return 1;
    if (r.year == t.year && r.month == t.month && r.day + 1 == t.day) return -1;
    // On the first of a month yesterday lies in the month before: for 1 March 2024, last_day gives
    // 29, so 29 February matches. The next line does the same across New Year.
    if (t.day == 1 && r.year == t.year && r.month + 1 == t.month && r.day == last_day(r.month, r.year)) return -1;
    if (t.day == 1 && t.month == 1 && r.year == t.year - 1 && r.month == 12 && r.day == 31) return -1;
    return 0;
}
}  // namespace

void systime_set_wallclock(int64_t (*ms_now)()) { g_wallclock = ms_now; }

}  // namespace kiv

using namespace kiv;

uint32_t systime_ms(void) { return os::time_ms32(); }
// 60 ticks to the second, with fractions dropped: 1010 ms are 60 ticks.
int64_t systime_ticks(void) { return int64_t(double(systime_ms()) * 0.06); }
int64_t systime_datetime_milliseconds(void) { return os::wallclock_ms(); }

uint64_t systime_seconds(void) {
    return uint64_t(os::wallclock_ms() / 1000 - systime_timezone_seconds() + kSeconds1904);
}

void systime_datetime(systime_daterecord *d) {
    if (d) systime_mstodatetime(os::wallclock_ms(), d);
}

void systime_mstodatetime(int64_t ms, systime_daterecord *d) {
    if (!d) return;
    os::local_fields f;
    // Rounds down for times before 1970 too, where plain division would round towards zero: -1500
    // ms gives -2 seconds, not -1.
    int64_t secs = ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
    if (os::local_from_seconds(secs, &f)) {
        d->year = f.year;
        d->month = f.month;
        d->day = f.day;
        d->hour = f.hour;
        d->minute = f.minute;
    } else {
        // A time the os layer cannot convert becomes midnight on 1 January 1900.
        d->year = 1900;
        d->month = 1;
        d->day = d->hour = d->minute = 0;
    }
    // Taken from ms in both cases above: 90500 gives 30 seconds and 500 milliseconds.
    d->second = int32_t((ms / 1000) % 60);
    d->millisecond = int32_t(ms % 1000);
}

int64_t systime_datetimetoms(const systime_daterecord *d) {
    if (!d) return 0;
    os::local_fields f{d->year, d->month, d->day, d->hour, d->minute, d->second};
    return os::seconds_from_local(f) * 1000 + d->millisecond;
}

uint64_t systime_datetoseconds(const systime_daterecord *d) {
    return uint64_t(systime_datetimetoms(d) / 1000 - systime_timezone_seconds() + kSeconds1904);
}

void systime_secondstodate(uint64_t seconds, systime_daterecord *d) {
    systime_mstodatetime((int64_t(seconds) + systime_timezone_seconds() - kSeconds1904) * 1000, d);
}

int64_t systime_timezone_seconds(void) { return os::zone_offset_2011(); }

long sysdateformat_firstweekday(void) { return os::first_weekday(); }

void sysdateformat_strftimetodatetime(const char *text, systime_daterecord *d) {
    if (!d) return;
    // Fields that sscanf does not reach stay 0, so "2024-05" gives month 5 and day 0.
    int f[6] = {0, 0, 0, 0, 0, 0};
    if (text) std::sscanf(text, "%d-%d-%d %d:%d:%d", &f[0], &f[1], &f[2], &f[3], &f[4], &f[5]);
    *d = systime_daterecord{f[0], f[1], f[2], f[3], f[4], f[5], 0};
}

void sysdateformat_formatdatetime(systime_daterecord *d, long flags, void *, char *buf, long size) {
    if (!d) return;
    // The record is taken as UTC and converted in place to local time.
    if (d->millisecond > 999) d->millisecond = 0;
    os::local_fields utc{d->year, d->month, d->day, d->hour, d->minute, d->second};
    os::local_fields local;
    // When the conversion fails, the record keeps its UTC fields and the text is made from those.
    if (os::local_from_seconds(os::seconds_from_utc(utc), &local)) {
        d->year = local.year;
        d->month = local.month;
        d->day = local.day;
        d->hour = local.hour;
        d->minute = local.minute;
        d->second = local.second;
    }
    os::local_fields f{d->year, d->month, d->day, d->hour, d->minute, d->second};
    std::string date;
    if (flags & 0x10) {
        // Has to follow the conversion, because relative_day compares against today's local date.
        int rel = relative_day(*d);
        if (rel == 1) date = "Today";
        if (rel == -1) date = "Yesterday";
    }
    if (date.empty()) date = os::format_short_date(f);
    // The escaped question marks keep the compiler from reading two of them and a dash as a
    // trigraph.
    if (date.empty()) date = "\?\?\?\?-\?\?-\?\?";
    std::string time = os::format_time_noseconds(f);
    if (time.empty()) time = "??:??";
    std::string text = date + " " + time;
    // The caller's record has already been converted at this point, even when no text is wanted.
    if (!buf || size <= 0) return;
    // Keeps one byte for the terminator: "Today 12:30" with a size of 6 becomes "Today".
    size_t n = std::min(text.size(), size_t(size - 1));
    std::memcpy(buf, text.data(), n);
    buf[n] = 0;
}
