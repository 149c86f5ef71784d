// The activity calendar's test setting: TZ=UTC, a private preferences folder
// (XDG_CONFIG_HOME inside a temporary folder), an injected clock, and a store
// started again from the file for each test.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "kiv/kiv.h"
#include "snapshots/calendar.h"
#include "support/tempfolder.h"

namespace kiv::test::cal {

// The injected clock, in milliseconds since 1970 (UTC).
int64_t &now_ms();
// Noon (or the given hour) of a date as the clock's value.
int64_t at(int year, int month, int day, int hour = 12);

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

}  // namespace kiv::test::cal
