// The activity calendar's test setting: TZ=UTC, a private preferences folder
// (XDG_CONFIG_HOME inside a temporary folder), an injected clock, and a store
// started again from the file for each test.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "app/preferences.h"
#include "kiv/kiv.h"
#include "snapshots/calendar.h"
#include "support/tempfolder.h"

namespace kiv::test::cal {

// The injected clock, in milliseconds since 1970 (UTC).
int64_t &now_ms();
// Noon (or the given hour) of a date as the clock's value.
int64_t at(int year, int month, int day, int hour = 12);
int64_t clock_now();

struct CalendarEnv {
    CalendarEnv();
    ~CalendarEnv();
    // The absolute name of the preferences folder and of a file in it.
    std::string settings() const;
    std::string prefsfile(const char *name) const { return settings() + "/" + name; }
    // A file name inside a new (or existing) subfolder of the temporary folder.
    std::string file(const std::string &folder, const std::string &leaf);
    // Starts the store again from the file.
    void reload();
    TempFolder files;
    std::string saved_xdg, saved_tz;
    bool had_xdg = false, had_tz = false;
};

void record(const std::string &pathname, const char *name, const char *kind, const char *type = "lesson");



inline int64_t &now_ms() {
    static int64_t t = 0;
    return t;
}

inline int64_t at(int year, int month, int day, int hour) {
    struct tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    return int64_t(timegm(&t)) * 1000;
}

inline int64_t clock_now() { return now_ms(); }

inline CalendarEnv::CalendarEnv() {
    if (const char *x = std::getenv("XDG_CONFIG_HOME")) had_xdg = true, saved_xdg = x;
    if (const char *z = std::getenv("TZ")) had_tz = true, saved_tz = z;
    setenv("TZ", "UTC", 1);
    tzset();
    const std::string config = files.folder(files.default_path()) + "/config";
    ::mkdir(config.c_str(), 0755);
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    now_ms() = at(2019, 3, 5);
    snapshots::calendar_setclock(&clock_now);
    snapshots::calendar_setready(true);
    reload();
}

inline CalendarEnv::~CalendarEnv() {
    snapshots::calendar_reset();
    snapshots::calendar_setclock(nullptr);
    if (had_xdg)
        setenv("XDG_CONFIG_HOME", saved_xdg.c_str(), 1);
    else
        unsetenv("XDG_CONFIG_HOME");
    if (had_tz)
        setenv("TZ", saved_tz.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

inline std::string CalendarEnv::settings() const {
    char buf[4096];
    return preferences_folder_name(buf, sizeof buf, true) ? buf : "";
}

inline std::string CalendarEnv::file(const std::string &folder, const std::string &leaf) {
    const std::string dir = files.folder(files.default_path()) + "/" + folder;
    ::mkdir(dir.c_str(), 0755);
    // The file itself, empty: records are opened by their existing files.
    if (FILE *f = std::fopen((dir + "/" + leaf).c_str(), "ab")) std::fclose(f);
    return dir + "/" + leaf;
}

inline void CalendarEnv::reload() {
    snapshots::calendar_reset();
    snapshots::calendar_init();
}

inline void record(const std::string &pathname, const char *name, const char *kind, const char *type) {
    snapshots::calendar_addactivity(pathname.c_str(), name, gensym(type), gensym(kind));
}

}  // namespace kiv::test::cal
