// The activity calendar store: month arithmetic, the records of a day and how
// a second recording replaces the first, the file's layout, ranges of recent
// days and day states, and the file kept safe: the backup read when the main
// file is damaged, a failed write kept and retried, odd keys written back as
// read, files of one leaf name kept apart, and saved documents recorded.
#include <sys/stat.h>

#include <iterator>
#include <string>
#include <vector>

#include "calfixture.h"
#include "kiv/class.h"
#include "kiv/dictionary.h"
#include "kiv/filetypes.h"
#include "kiv/json.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "snapfixture.h"

namespace kiv::test::cal {
namespace {

using snapshots::calendar_record;
using snap::read_text;
using snap::write_text;

long g_modified = 0;
struct Hearer {
    object_header header;
};
void *hearer_notify(Hearer *, symbol *, symbol *msg, void *, void *) {
    if (msg == gensym("modified")) ++g_modified;
    return nullptr;
}

// Listens to the store's notifications while it lives.
struct Listener {
    Listener() {
        static class_record *c = nullptr;
        if (!c) {
            c = class_new("k99hearer", nullptr, nullptr, long(sizeof(Hearer)), nullptr, 0);
            class_addmethod(c, reinterpret_cast<method>(&hearer_notify), "notify", atomtype_cant, 0);
            class_register(gensym("nobox"), c);
        }
        self = object_alloc(class_findbyname(gensym("nobox"), gensym("k99hearer")));
        store = snapshots::calendar_store();
        object_attach_byptr_register(self, store, gensym("nobox"));
        g_modified = 0;
    }
    ~Listener() {
        object_detach_byptr(self, store);
        object_free(self);
    }
    void *self, *store;
};

std::vector<calendar_record *> range(const char *name) {
    std::vector<calendar_record *> out;
    void *store = snapshots::calendar_store();
    const long n = snapshots::calendar_numitemsinrange(store, gensym(name));
    for (long i = 0; i < n; ++i) {
        calendar_record *r = nullptr;
        snapshots::calendar_getnthiteminrange(store, gensym(name), i, &r);
        out.push_back(r);
    }
    return out;
}

long state(int y, int m, int d) {
    long s = -1;
    snapshots::calendar_getdaystate(y, m, d, &s);
    return s;
}

TEST(CalendarStoreTest, MonthLayoutAndNames) {
    const struct {
        long year, month, first, prev, length;
    } cases[] = {{2024, 2, 4, 31, 29}, {2025, 3, 6, 28, 31}, {2015, 2, 0, 31, 28},
                 {2009, 1, 4, 31, 31}, {2100, 2, 1, 31, 28}, {2000, 3, 3, 29, 31}};
    for (const auto &c : cases) {
        long first = -1, prev = -1, length = -1;
        snapshots::calendar_monthlayout(c.year, c.month, &first, &prev, &length);
        EXPECT_EQ(first, c.first) << c.year << "-" << c.month;
        EXPECT_EQ(prev, c.prev) << c.year << "-" << c.month;
        EXPECT_EQ(length, c.length) << c.year << "-" << c.month;
    }
    EXPECT_EQ(snapshots::calendar_monthname(3), "March");
    EXPECT_EQ(snapshots::calendar_monthname(12), "December");
    EXPECT_EQ(snapshots::calendar_monthname(13), "");
}

TEST(CalendarStoreTest, RecordingWritesTheDayAndReplacesTheSameFile) {
    CalendarEnv env;
    Listener heard;
    const std::string lesson = env.file("lessons", "intro.kivlesson");
    now_ms() = at(2019, 3, 5, 9);
    record(lesson, "Intro", "lesson");
    EXPECT_EQ(g_modified, 1);
    const std::string text = read_text(env.prefsfile("kivcalendar.json"));
    // One record: a dictionary under the day key, its keys in the file's order.
    const size_t day = text.find("\"2019-03-05\"");
    ASSERT_NE(day, std::string::npos) << text;
    std::vector<size_t> where;
    for (const char *k : {"\"timestring\"", "\"pathname\"", "\"name\"", "\"kind\"", "\"type\""})
        where.push_back(text.find(k, day));
    for (size_t i = 0; i + 1 < where.size(); ++i) EXPECT_LT(where[i], where[i + 1]) << text;
    EXPECT_EQ(text.find("\"time\""), std::string::npos);
    dictionary *d = snap::read_json(env.prefsfile("kivcalendar.json"));
    ASSERT_NE(d, nullptr);
    void *rec = nullptr;
    ASSERT_EQ(dictionary_getdictionary(d, gensym("2019-03-05"), &rec), KIV_ERR_NONE);
    const char *s = nullptr;
    dictionary_getstring(static_cast<dictionary *>(rec), gensym("pathname"), &s);
    EXPECT_EQ(std::string(s ? s : ""), lesson);
    symbol *kind = nullptr;
    dictionary_getsym(static_cast<dictionary *>(rec), gensym("kind"), &kind);
    EXPECT_EQ(kind, gensym("lesson"));
    object_free(d);

    // The same file and type again, later that day: one record, at the end, with the later time;
    // a record of another type of the same file stays beside it.
    const std::string other = env.file("docs", "a.kivpat");
    record(other, "A", "document", "JSON");
    record(lesson, "Intro", "document", "JSON");
    now_ms() = at(2019, 3, 5, 15);
    record(lesson, "Intro", "completed_lesson");
    EXPECT_EQ(g_modified, 4);
    const auto *list = snapshots::calendar_dayrecords(2019, 3, 5);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->size(), 3u);
    EXPECT_EQ((*list)[0]->pathname, other);
    EXPECT_EQ((*list)[1]->type, gensym("JSON"));
    EXPECT_EQ((*list)[2]->kind, gensym("completed_lesson"));
    EXPECT_EQ((*list)[2]->time - (*list)[1]->time, 6 * 3600);
    // What was written loads back the same.
    env.reload();
    list = snapshots::calendar_dayrecords(2019, 3, 5);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->size(), 3u);
    EXPECT_EQ((*list)[2]->pathname, lesson);
    EXPECT_EQ((*list)[2]->kind, gensym("completed_lesson"));
    EXPECT_EQ((*list)[0]->name, "A");
}

TEST(CalendarStoreTest, RangesAndDayStates) {
    CalendarEnv env;
    const std::string f = env.file("docs", "a.kivpat");
    const std::string g = env.file("docs", "b.kivpat");
    const int64_t today = at(2019, 3, 20);
    const struct {
        int daysago;
        const char *kind;
        const std::string *file;
    } made[] = {{7, "lesson", &f}, {35, "document", &f}, {10, "document", &f},
                {0, "completed_lesson", &f}, {0, "document", &g}, {1, "lesson", &f}};
    for (const auto &m : made) {
        now_ms() = today - int64_t(m.daysago) * 86400000;
        record(*m.file, "F", m.kind, m.kind == std::string("document") ? "JSON" : "lesson");
    }
    now_ms() = today;
    const struct {
        const char *range;
        size_t count;
    } ranges[] = {{"today", 2}, {"yesterday", 1}, {"7daysago", 1}, {"last2weeks", 2}, {"last30days", 0},
                  {"2daysago", 0}, {"morethan30days", 0}, {"nonsense", 0}};
    for (const auto &r : ranges) EXPECT_EQ(range(r.range).size(), r.count) << r.range;
    // The week-old record counts in both; "last2weeks" begins with it.
    EXPECT_EQ(range("last2weeks")[0], range("7daysago")[0]);
    // Within a day, the order of recording.
    EXPECT_EQ(range("today")[0]->kind, gensym("completed_lesson"));
    // An index past the end leaves the out value alone.
    calendar_record *untouched = range("today")[0];
    snapshots::calendar_getnthiteminrange(snapshots::calendar_store(), gensym("today"), 2, &untouched);
    EXPECT_EQ(untouched, range("today")[0]);
    // Day states: completed 2, other records 1, none 0; the old record still marks its day.
    EXPECT_EQ(state(2019, 3, 20), 2);
    EXPECT_EQ(state(2019, 3, 19), 1);
    EXPECT_EQ(state(2019, 3, 18), 0);
    EXPECT_EQ(state(2019, 2, 13), 1);
    EXPECT_EQ(snapshots::calendar_todaystate(), 2);
}

TEST(CalendarStoreTest, FindingTheActivityOfAFile) {
    CalendarEnv env;
    // A file is asked for by its leaf name: its records made through one
    // folder are found for the same file name in any folder.
    const std::string a = env.file("one", "intro.kivlesson");
    const std::string b = env.file("two", "intro.kivlesson");
    const std::string other = env.file("two", "other.kivlesson");
    now_ms() = at(2019, 3, 1);
    record(a, "Intro", "lesson");
    record(other, "Other", "lesson");
    now_ms() = at(2019, 3, 2);
    record(a, "Intro", "completed_lesson");
    now_ms() = at(2019, 3, 3);
    record(b, "Intro", "lesson");
    struct Case {
        const char *name;
        const char *wanted;  // null: any kind
        const char *kind;    // null: nothing found
        long day;
    } cases[] = {
        {"intro.kivlesson", "completed_lesson", "completed_lesson", 2},  // the newest completion, in either folder
        {"intro.kivlesson", nullptr, "lesson", 3},                       // no kind wanted: the newest record
        {"other.kivlesson", "completed_lesson", "lesson", 1},            // no completion: its oldest record
        {"Intro.kivlesson", "completed_lesson", nullptr, 0},             // the name is matched exactly
        {"intro", "completed_lesson", nullptr, 0},
        {"three.kivlesson", "completed_lesson", nullptr, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + (c.wanted ? c.wanted : "any"));
        symbol *kind = c.wanted ? gensym(c.wanted) : nullptr;
        systime_daterecord d{};
        d.year = 1;
        snapshots::calendar_findactivity(c.name, gensym("lesson"), &d, &kind);
        EXPECT_EQ(kind, c.kind ? gensym(c.kind) : nullptr);
        EXPECT_EQ(d.day, c.day);
        if (!c.kind) EXPECT_EQ(d.year, 0);  // zeroed when nothing is found
    }
    // Records of another type are not the lesson's.
    symbol *kind = nullptr;
    snapshots::calendar_findactivity("intro.kivlesson", gensym("document"), nullptr, &kind);
    EXPECT_EQ(kind, nullptr);
}

// A saved document is recorded under its absolute name and shown by its leaf
// name: a project's types as a "project", every other type as a "document",
// its type the file type's four characters; saving it again the same day
// keeps one record for it.
TEST(CalendarStoreTest, SavedDocumentsAreRecordedByKind) {
    CalendarEnv env;
    struct Case {
        const char *leaf, *type, *kind;
    };
    const Case cases[] = {{"song.kivpat", "JSON", "document"},
                          {"band.kivproj", "kPrj", "project"},
                          {"band.kivzip", "kZip", "project"},
                          {"device.kivdev", "akvd", "document"}};
    for (const Case &c : cases) {
        const std::string full = env.file("work", c.leaf);
        char leaf[PATH_NAME_MAX] = "";
        short folder = 0;
        ASSERT_EQ(path_frompathname(full.c_str(), &folder, leaf), 0) << full;
        snapshots::calendar_documentsaved(leaf, folder, symbol_tofourcc(gensym(c.type)));
        snapshots::calendar_documentsaved(leaf, folder, symbol_tofourcc(gensym(c.type)));
    }
    const auto *day = snapshots::calendar_dayrecords(2019, 3, 5);
    ASSERT_NE(day, nullptr);
    ASSERT_EQ(day->size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const calendar_record *r = (*day)[i];
        EXPECT_EQ(r->name, cases[i].leaf);
        EXPECT_EQ(r->pathname, env.file("work", cases[i].leaf));
        EXPECT_EQ(r->kind, gensym(cases[i].kind)) << cases[i].leaf;
        EXPECT_EQ(r->type, gensym(cases[i].type)) << cases[i].leaf;
    }
    EXPECT_EQ(state(2019, 3, 5), 1);
}

TEST(CalendarStoreTest, ADamagedFileFallsBackToTheBackup) {
    CalendarEnv env;
    const std::string f = env.file("docs", "a.kivpat");
    now_ms() = at(2019, 3, 4);
    record(f, "First", "document", "JSON");
    now_ms() = at(2019, 3, 5);
    record(f, "Second", "document", "JSON");
    // The backup holds the write before the last one.
    EXPECT_NE(read_text(env.prefsfile("kivcalendar.json.bak")).find("First"), std::string::npos);
    EXPECT_EQ(read_text(env.prefsfile("kivcalendar.json.bak")).find("Second"), std::string::npos);
    write_text(env.prefsfile("kivcalendar.json"), "{\"2019-03-05\": {\"timestr");
    env.reload();
    ASSERT_NE(snapshots::calendar_dayrecords(2019, 3, 4), nullptr);
    EXPECT_EQ((*snapshots::calendar_dayrecords(2019, 3, 4))[0]->name, "First");
    // The next recording rewrites the main file from what was loaded, nothing lost.
    now_ms() = at(2019, 3, 6);
    record(f, "Third", "document", "JSON");
    const std::string text = read_text(env.prefsfile("kivcalendar.json"));
    EXPECT_NE(text.find("First"), std::string::npos);
    EXPECT_NE(text.find("Third"), std::string::npos);
}

TEST(CalendarStoreTest, AFailedWriteIsKeptAndWrittenAgain) {
    CalendarEnv env;
    Listener heard;
    const std::string f = env.file("docs", "a.kivpat");
    now_ms() = at(2019, 3, 4);
    record(f, "First", "document", "JSON");
    ASSERT_EQ(g_modified, 1);
    // A folder in the temporary file's place makes the next write fail.
    const std::string blocker = env.prefsfile("kivcalendar.json.tmp");
    ASSERT_EQ(::mkdir(blocker.c_str(), 0755), 0);
    now_ms() = at(2019, 3, 5);
    record(f, "Second", "document", "JSON");
    EXPECT_TRUE(snapshots::calendar_isdirty());
    EXPECT_EQ(g_modified, 1);  // no write, no "modified"
    EXPECT_EQ(read_text(env.prefsfile("kivcalendar.json")).find("Second"), std::string::npos);
    EXPECT_NE(read_text(env.prefsfile("kivcalendar.json")).find("First"), std::string::npos);
    ::rmdir(blocker.c_str());
    now_ms() = at(2019, 3, 6);
    record(f, "Third", "document", "JSON");
    EXPECT_FALSE(snapshots::calendar_isdirty());
    EXPECT_EQ(g_modified, 2);
    const std::string text = read_text(env.prefsfile("kivcalendar.json"));
    for (const char *n : {"First", "Second", "Third"}) EXPECT_NE(text.find(n), std::string::npos) << n;
}

TEST(CalendarStoreTest, KeysThatAreNotDatesAreWrittenBackAsRead) {
    CalendarEnv env;
    const std::string f = env.file("docs", "a.kivpat");
    write_text(env.prefsfile("kivcalendar.json"),
               "{\"2019-3-5\": {\"pathname\": \"" + f +
                   "\", \"name\": \"Odd\", \"kind\": \"document\", \"type\": \"JSON\", \"extra\": 7},"
                   " \"x\": [1, \"two\"], \"nested\": [[1, 2]], \"t\": \"text\","
                   " \"2019-03-01\": {\"pathname\": \"" + f +
                   "\", \"name\": \"Noon\", \"kind\": \"document\", \"type\": \"JSON\"}}");
    env.reload();
    // A date key without a time gets the noon of its day.
    const auto *noon = snapshots::calendar_dayrecords(2019, 3, 1);
    ASSERT_NE(noon, nullptr);
    systime_daterecord d{};
    systime_secondstodate(uint64_t((*noon)[0]->time), &d);
    EXPECT_EQ(d.hour, 12);
    EXPECT_EQ(d.day, 1);
    EXPECT_EQ(state(2019, 3, 5), 0);  // "2019-3-5" is no date
    now_ms() = at(2019, 3, 6);
    record(f, "New", "document", "JSON");
    dictionary *back = snap::read_json(env.prefsfile("kivcalendar.json"));
    ASSERT_NE(back, nullptr);
    void *odd = nullptr;
    ASSERT_EQ(dictionary_getdictionary(back, gensym("2019-3-5"), &odd), KIV_ERR_NONE);
    int64_t extra = 0;
    dictionary_getlong(static_cast<dictionary *>(odd), gensym("extra"), &extra);
    EXPECT_EQ(extra, 7);
    EXPECT_FALSE(dictionary_hasentry(static_cast<dictionary *>(odd), gensym("timestring")));
    long argc = 0;
    atom *argv = nullptr;
    ASSERT_EQ(dictionary_getatoms(back, gensym("x"), &argc, &argv), KIV_ERR_NONE);
    ASSERT_EQ(argc, 2);
    EXPECT_EQ(atom_getlong(&argv[0]), 1);
    EXPECT_STREQ(atom_getsym(&argv[1])->name, "two");
    // Values of other shapes are written back too.
    for (const char *k : {"nested", "t"}) EXPECT_TRUE(dictionary_hasentry(back, gensym(k))) << k;
    object_free(back);
}

TEST(CalendarStoreTest, TextsWithQuotesAndControlsRoundTrip) {
    CalendarEnv env;
    const std::string f = env.file("odd \"dir\"", "a\\b.kivpat");
    const std::string name = "Say \"hi\"\tand\nbye \xC3\xA9";
    record(f, name.c_str(), "document", "JSON");
    env.reload();
    const auto *list = snapshots::calendar_dayrecords(2019, 3, 5);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ((*list)[0]->name, name);
    EXPECT_EQ((*list)[0]->pathname, f);
}

TEST(CalendarStoreTest, AFileNameThatIsNotUtf8KeepsEveryRecordAcrossRestarts) {
    // A folder named in Latin-1, as old archives hold: a lone 0xA0 byte.
    CalendarEnv env;
    const std::string plain = env.file("docs", "a.kivpat");
    const std::string odd = env.file("Chansons\xA0" "archives", "caf\xE9.kivpat");
    now_ms() = at(2019, 3, 4);
    record(plain, "Plain", "document", "JSON");
    now_ms() = at(2019, 3, 5);
    record(odd, "caf\xE9", "document", "JSON");
    now_ms() = at(2019, 3, 6);
    record(plain, "Later", "document", "JSON");
    // Both the file and its backup are valid JSON.
    for (const char *f : {"kivcalendar.json", "kivcalendar.json.bak"}) {
        dictionary *d = snap::read_json(env.prefsfile(f));
        EXPECT_NE(d, nullptr) << f;
        if (d) object_free(d);
    }
    for (int restart = 0; restart < 2; ++restart) {
        SCOPED_TRACE(restart);
        env.reload();
        for (int day : {4, 5, 6}) {
            const auto *list = snapshots::calendar_dayrecords(2019, 3, day);
            ASSERT_NE(list, nullptr) << day;
            EXPECT_EQ(list->size(), 1u) << day;
        }
        // The record keeps the file's exact name: it still finds its file.
        const auto *list = snapshots::calendar_dayrecords(2019, 3, 5);
        EXPECT_EQ((*list)[0]->pathname, odd);
        EXPECT_EQ((*list)[0]->name, "caf\xEF\xBF\xBD");  // shown with a replacement character
        systime_daterecord d{};
        symbol *kind = nullptr;
        snapshots::calendar_findactivity(odd.substr(odd.rfind('/') + 1).c_str(), gensym("JSON"), &d, &kind);
        EXPECT_EQ(d.day, 5);
        now_ms() = at(2019, 3, 7 + restart);
        record(plain, "Again", "document", "JSON");
    }
}

TEST(CalendarStoreTest, AFileWithRawBytesFromAnEarlierVersionIsReadRepaired) {
    CalendarEnv env;
    const std::string f = env.file("docs", "a.kivpat");
    const std::string text = "{\"2019-03-01\": {\"timestring\": \"0\", \"pathname\": \"" + f +
                             "\", \"name\": \"x\xA0y\", \"kind\": \"document\", \"type\": \"JSON\"}}";
    write_text(env.prefsfile("kivcalendar.json"), text);
    write_text(env.prefsfile("kivcalendar.json.bak"), text);
    env.reload();
    const auto *list = snapshots::calendar_dayrecords(2019, 3, 1);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ((*list)[0]->name, "x\xEF\xBF\xBDy");
    now_ms() = at(2019, 3, 6);
    record(f, "New", "document", "JSON");
    env.reload();
    EXPECT_NE(snapshots::calendar_dayrecords(2019, 3, 1), nullptr);
    EXPECT_NE(snapshots::calendar_dayrecords(2019, 3, 6), nullptr);
}

TEST(CalendarStoreTest, FilesThatCannotBeReadAreNeverReplacedButSetAside) {
    struct Case {
        const char *what;
        std::string main, backup;  // empty: no such file
        bool backup_kept;          // the backup is left as it was
    } cases[] = {
        {"damaged main, good backup", "{\"2019-03-05\": {\"timestr",
         "{\"2019-03-01\": {\"timestring\": \"0\", \"name\": \"Old\", \"kind\": \"document\", \"type\": \"JSON\"}}",
         true},
        {"both damaged", "{\"2019-03-05\": [", "not json at all", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        CalendarEnv env;
        const std::string f = env.file("docs", "a.kivpat");
        write_text(env.prefsfile("kivcalendar.json"), c.main);
        write_text(env.prefsfile("kivcalendar.json.bak"), c.backup);
        env.reload();
        now_ms() = at(2019, 3, 6);
        record(f, "New", "document", "JSON");
        // The damaged main file is kept under a name of its own.
        EXPECT_EQ(read_text(env.prefsfile("kivcalendar.json.unreadable")), c.main);
        if (c.backup_kept) {
            EXPECT_EQ(read_text(env.prefsfile("kivcalendar.json.bak")), c.backup);
            EXPECT_NE(read_text(env.prefsfile("kivcalendar.json")).find("Old"), std::string::npos);
        }
        // A second recording rotates the good main file into the backup; a
        // damaged backup is set aside first.
        now_ms() = at(2019, 3, 7);
        record(f, "Newer", "document", "JSON");
        EXPECT_NE(read_text(env.prefsfile("kivcalendar.json.bak")).find("New"), std::string::npos);
        if (!c.backup_kept) EXPECT_EQ(read_text(env.prefsfile("kivcalendar.json.unreadable.1")), c.backup);
        env.reload();
        EXPECT_NE(snapshots::calendar_dayrecords(2019, 3, 6), nullptr);
        EXPECT_NE(snapshots::calendar_dayrecords(2019, 3, 7), nullptr);
        if (c.backup_kept) EXPECT_NE(snapshots::calendar_dayrecords(2019, 3, 1), nullptr);
    }
}

TEST(CalendarStoreTest, ActivityBeforeTheRecentListIsReadyIsQueued) {
    CalendarEnv env;
    const std::string f = env.file("docs", "a.kivpat");
    snapshots::calendar_setready(false);
    now_ms() = at(2019, 3, 5);
    record(f, "Early", "document", "JSON");
    EXPECT_EQ(snapshots::calendar_dayrecords(2019, 3, 5), nullptr);
    now_ms() = at(2019, 3, 6);
    snapshots::calendar_setready(true);
    // Recorded under the day it happened.
    ASSERT_NE(snapshots::calendar_dayrecords(2019, 3, 5), nullptr);
    EXPECT_NE(read_text(env.prefsfile("kivcalendar.json")).find("Early"), std::string::npos);
    // A file whose folder does not exist is not recorded.
    record(env.files.folder(env.files.default_path()) + "/gone/x.kivpat", "Gone", "document", "JSON");
    EXPECT_EQ(snapshots::calendar_dayrecords(2019, 3, 6), nullptr);
}

// Opening a record: lessons by their own type, by the type the store gives a
// lesson record, or by a lesson file's name whatever the type; type 0 opens
// nothing; everything else goes to the document opener.
TEST(CalendarStoreTest, OpeningARecordGoesToTheLessonOrTheDocumentOpener) {
    CalendarEnv env;
    static std::vector<std::string> seen;
    seen.clear();
    snapshots::recent_setlessonopener([](const char *name, short, uint32_t) -> long {
        seen.push_back(std::string("lesson ") + name);
        return 0;
    });
    snapshots::recent_setdocumentopener([](const char *name, short, uint32_t) -> long {
        seen.push_back(std::string("document ") + name);
        return 0;
    });
    auto fourcc = [](const char *c) {
        return (uint32_t(uint8_t(c[0])) << 24) | (uint32_t(uint8_t(c[1])) << 16) | (uint32_t(uint8_t(c[2])) << 8) |
               uint32_t(uint8_t(c[3]));
    };
    const short path = env.files.default_path();
    struct Case {
        const char *name;
        uint32_t type;
        const char *opened;  // nullptr: nothing opened
    } cases[] = {
        {"intro.json", fourcc("kLsn"), "lesson intro.json"},
        {"intro.kivlesson", fourcc("less"), "lesson intro.kivlesson"},
        {"intro.kivlesson", fourcc("JSON"), "lesson intro.kivlesson"},
        {"a.kivpat", fourcc("JSON"), "document a.kivpat"},
        {"a.kivpat", 0, nullptr},
    };
    for (const Case &c : cases) {
        seen.clear();
        EXPECT_EQ(snapshots::recent_openfile(c.name, path, c.type), 0) << c.name;
        if (c.opened) {
            ASSERT_EQ(seen.size(), 1u) << c.name;
            EXPECT_EQ(seen[0], c.opened);
        } else {
            EXPECT_TRUE(seen.empty()) << c.name;
        }
    }
    // No name or no folder: refused.
    EXPECT_EQ(snapshots::recent_openfile("", path, fourcc("JSON")), -1);
    EXPECT_EQ(snapshots::recent_openfile("a.kivpat", 0, fourcc("JSON")), -1);
    snapshots::recent_setlessonopener(nullptr);
    snapshots::recent_setdocumentopener(nullptr);
}

}  // namespace
}  // namespace kiv::test::cal
