// Wall-clock time and the local calendar over the C library.
#include "os/localtime.h"

#include <clocale>
#include <cstring>
#include <ctime>
#include <langinfo.h>

namespace kiv::os {

namespace {

// Converts between local_fields and the C library's struct tm, whose years count from 1900 and
// months from 0. The conversions back to seconds and the formatters share this one mapping, and
// the formatters take their patterns from the current locale.
struct tm to_tm(const local_fields &f) {
    struct tm t {};
    t.tm_year = f.year - 1900;
    t.tm_mon = f.month - 1;
    t.tm_mday = f.day;
    t.tm_hour = f.hour;
    t.tm_min = f.minute;
    t.tm_sec = f.second;
    t.tm_isdst = -1;
    return t;
}

std::string format(const char *fmt, const local_fields &f) {
    if (!fmt || !*fmt) return "";
    struct tm t = to_tm(f);
    char buf[128];
    // strftime gives 0 when the text does not fit in the buffer, so the result is then empty.
    size_t n = std::strftime(buf, sizeof buf, fmt, &t);
    return std::string(buf, n);
}

}  // namespace

int64_t wallclock_ms() {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

bool local_from_seconds(int64_t seconds, local_fields *out) {
    time_t s = time_t(seconds);
    struct tm t {};
    if (!localtime_r(&s, &t)) return false;
    *out = local_fields{t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec};
    return true;
}

int64_t seconds_from_local(const local_fields &f) {
    struct tm t = to_tm(f);
    return int64_t(mktime(&t));
}

int64_t seconds_from_utc(const local_fields &f) {
    struct tm t = to_tm(f);
    // UTC has no daylight saving, so the undecided -1 is replaced before timegm.
    t.tm_isdst = 0;
    return int64_t(timegm(&t));
}

// Five hours west of UTC, local midnight is 05:00 UTC, which gives 18000.
int64_t zone_offset_2011() {
    local_fields midnight{2011, 12, 31, 0, 0, 0};
    return seconds_from_local(midnight) - seconds_from_utc(midnight);
}

std::string format_short_date(const local_fields &f) { return format(nl_langinfo(D_FMT), f); }

std::string format_time_noseconds(const local_fields &f) {
    // The locale's time format with its seconds taken out.
    std::string fmt = nl_langinfo(T_FMT);
    // The forms with a separator come first, so "%H:%M:%S" becomes "%H:%M" and keeps no trailing
    // colon.
    for (const char *sec : {":%S", ".%S", "%S"}) {
        size_t at = fmt.find(sec);
        if (at != std::string::npos) {
            fmt.erase(at, std::strlen(sec));
            break;
        }
    }
    // "%T" and "%r" include seconds without spelling out "%S", so the loop misses them and they
    // are expanded by hand.
    if (fmt == "%T") fmt = "%H:%M";
    size_t r = fmt.find("%r");
    if (r != std::string::npos) fmt.replace(r, 2, "%I:%M %p");
    return format(fmt.c_str(), f);
}

int first_weekday() {
#ifdef _NL_TIME_FIRST_WEEKDAY
    // glibc: the index (1 = Sunday for the usual week-1stday) of the week's first day.
    int day = *nl_langinfo(_NL_TIME_FIRST_WEEKDAY);
    if (day >= 1 && day <= 7) return day;
#endif
    return 1;
}

}  // namespace kiv::os
