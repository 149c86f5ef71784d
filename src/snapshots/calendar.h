// The activity calendar: per local day, the files the user opened and
// completed (lessons, documents, projects, help files), kept in
// "kivcalendar.json" in the preferences folder, and the month arithmetic the
// month grid and the toolbar's calendar button share.
//
// The file is written whole at every recording, through a temporary file,
// with the previous file kept as "kivcalendar.json.bak" (read when the main
// file is missing or does not parse). A failed write leaves the store dirty,
// so the next recording (or calendar_flush at quit) writes everything again.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kiv/types.h"
#include "platform/systemservices.h"

namespace kiv::snapshots {

struct calendar_record {
    int64_t time = 0;           // 1904-based local seconds
    symbol *kind = nullptr;     // "lesson", "completed_lesson", "document", "project", "helpfile", ...
    std::string pathname;       // absolute name of the file
    std::string name;           // the name shown to the user
    symbol *type = nullptr;     // "lesson", or a file type whose first four characters are its code
    symbol *filekind = nullptr; // names the record's icon ("file", "folder" or a file kind)
};

// Start-up: registers the classes and makes the store (reading the file).
// Safe to call again; answers whether a store exists afterwards.
bool calendar_init();
// The process-wide store object (class `calendar`, nobox), or null.
void *calendar_store();
// Records an activity now. Before calendar_setready(true) it is queued.
void calendar_addactivity(const char *pathname, const char *name, symbol *type, symbol *kind);
// A document saved to a file (leaf name, folder, file type): recorded under
// its absolute name and leaf name, as a "project" for a project's types and
// a "document" otherwise, its type the file type's four characters.
void calendar_documentsaved(const char *name, short path, uint32_t type);
// The newest record of the wanted kind of the file, else its oldest record;
// *kind null when the file has none. The file is named by its leaf name,
// which is matched against the leaf of each record's pathname.
void calendar_findactivity(const char *filename, symbol *type, systime_daterecord *date, symbol **kind);
void calendar_getdaystate(long year, long month, long day, long *state);
long calendar_todaystate();
long calendar_numitemsinrange(void *store, symbol *range);
void calendar_getnthiteminrange(void *store, symbol *range, long index, calendar_record **out);
// The records of one day (null when the day has none); owned by the store.
const std::vector<calendar_record *> *calendar_dayrecords(long year, long month, long day);
// Writes the file when the store changed since the last good write.
// Answers 0, or the error of the failed write.
long calendar_flush();
bool calendar_isdirty();
void calendar_monthlayout(long year, long month, long *firstweekday, long *prevlength, long *length);
// The English name of the month ("" outside 1..12), translated when a translation is loaded.
std::string calendar_monthname(long month);
// "%d-%02d-%02d".
std::string calendar_daykey(long year, long month, long day);

// The local date of the current time (the clock below, split in local fields).
void calendar_today(systime_daterecord *d);
// The wall clock in milliseconds since 1970 (tests inject one; null restores the system's).
void calendar_setclock(int64_t (*ms_now)());
int64_t calendar_now_ms();
// Whether recordings are written at once; activity recorded before is queued.
void calendar_setready(bool ready);
// Drops the store (tests: start again from the file with calendar_init).
void calendar_reset();

// Opening a file of the recent list by name, folder and type: lessons go to
// the opener the lessons code installs, projects and everything else are
// opened as documents. Answers 0 when the file was handed on.
using recent_opener = long (*)(const char *name, short path, uint32_t type);
long recent_openfile(const char *name, short path, uint32_t type);
void recent_setlessonopener(recent_opener fn);
void recent_setdocumentopener(recent_opener fn);

}  // namespace kiv::snapshots
