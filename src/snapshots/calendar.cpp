// The activity calendar store: records kept per local day in memory and in
// "kivcalendar.json", day states, ranges of recent days, the activity of one
// file, and the month arithmetic of the calendar views.
#include "snapshots/calendar.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>

#include "app/preferences.h"
#include "data/charset_internal.h"
#include "data/jsonquote.h"
#include "kernel/class_internal.h"
#include "kiv/atom.h"
#include "kiv/class.h"
#include "kiv/dictionary.h"
#include "kiv/filetypes.h"
#include "kiv/legacy.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/registration.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/dicthelpers.h"
#include "os/localtime.h"
#include "patcher/loading.h"
#include "snapshots/calendarwindow.h"

namespace kiv::snapshots {

namespace {

symbol *S(const char *s) { return gensym(s); }

constexpr const char *kFile = "kivcalendar.json";
constexpr const char *kTemp = "kivcalendar.json.tmp";
constexpr const char *kBackup = "kivcalendar.json.bak";
// A main file or backup that could not be read is set aside under this name
// (a number added when the name is taken) before a write would replace it.
constexpr const char *kUnreadable = "kivcalendar.json.unreadable";

// A day of the store: its records in the order of recording. A key that is
// not a date keeps the values it was read with, written back unchanged.
struct Day {
    std::vector<calendar_record *> records;
    dictionary *raw = nullptr;  // {"v": values} for a key that is not a date
    // The day's entry as JSON text ("key": value), made again only after the day changed.
    std::string text;
    bool stale = true;
    ~Day() {
        for (calendar_record *r : records) delete r;
        if (raw) object_free(raw);
    }
};

struct t_calendar {
    object_header header;
    std::map<std::string, std::unique_ptr<Day>> *days;
    char dirty;
};

struct Pending {
    std::string pathname, name;
    symbol *type, *kind;
    int64_t ms;
};

class_record *g_class = nullptr;
t_calendar *g_store = nullptr;
int64_t (*g_clock)() = nullptr;
bool g_loading = false;
bool g_ready = true;
// The main file and the backup existed at start-up but could not be read:
// neither is replaced by a write, each is set aside first.
bool g_main_unreadable = false;
bool g_backup_unreadable = false;
std::vector<Pending> g_pending;
recent_opener g_lessonopener = nullptr;
recent_opener g_documentopener = nullptr;

bool is_datekey(const std::string &k) {
    if (k.size() != 10 || k[4] != '-' || k[7] != '-') return false;
    for (int i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (k[size_t(i)] < '0' || k[size_t(i)] > '9') return false;
    return true;
}

bool folder_exists(const std::string &pathname) {
    const size_t slash = pathname.rfind('/');
    if (slash == std::string::npos) return false;
    const std::string folder = slash == 0 ? "/" : pathname.substr(0, slash);
    struct stat st{};
    return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

symbol *filekind_of(const std::string &pathname) {
    struct stat st{};
    if (::stat(pathname.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return S("folder");
    return S("file");
}

calendar_record *make_record(const std::string &pathname, const std::string &name, symbol *type, symbol *kind,
                             int64_t time) {
    auto *r = new calendar_record;
    r->time = time;
    r->kind = kind;
    r->type = type;
    r->pathname = pathname;
    r->name = name;
    r->filekind = filekind_of(pathname);
    return r;
}

void date_of_ms(int64_t ms, systime_daterecord *d) { systime_mstodatetime(ms, d); }

int64_t seconds_now() {
    systime_daterecord d{};
    date_of_ms(calendar_now_ms(), &d);
    return int64_t(systime_datetoseconds(&d));
}

std::string key_of(const systime_daterecord &d) { return calendar_daykey(d.year, d.month, d.day); }

// The dates of a range, newest first.
std::vector<std::string> range_keys(symbol *range) {
    static const struct {
        const char *name;
        int from, to;
    } table[] = {{"today", 0, 0},     {"yesterday", 1, 1}, {"2daysago", 2, 2},  {"3daysago", 3, 3},
                 {"4daysago", 4, 4},  {"5daysago", 5, 5},  {"6daysago", 6, 6},  {"7daysago", 7, 7},
                 {"last2weeks", 7, 13}, {"last30days", 14, 29}};
    std::vector<std::string> out;
    if (!range) return out;
    for (const auto &t : table) {
        if (std::strcmp(range->name, t.name) != 0) continue;
        const int64_t now = seconds_now();
        for (int n = t.from; n <= t.to; ++n) {
            systime_daterecord d{};
            systime_secondstodate(uint64_t(now - int64_t(n) * 86400), &d);
            out.push_back(key_of(d));
        }
    }
    return out;
}

// Texts are written as well-formed UTF-8 only: a file name in another
// encoding (a Latin-1 folder on an old disk) would make the whole file
// unreadable JSON. Each invalid sequence becomes U+FFFD.
std::string valid_utf8(const std::string &text) {
    std::string repaired;
    return utf8_repair(text.data(), text.size(), &repaired) ? text : repaired;
}

// A file name's exact bytes, kept beside the readable name when the bytes are
// not UTF-8, so that the record still opens and finds its file.
std::string to_hex(const std::string &bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

bool from_hex(const char *text, std::string *out) {
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    const size_t n = std::strlen(text);
    if (n == 0 || n % 2) return false;
    std::string bytes;
    for (size_t i = 0; i < n; i += 2) {
        const int hi = digit(text[i]), lo = digit(text[i + 1]);
        if (hi < 0 || lo < 0 || (hi == 0 && lo == 0)) return false;
        bytes += char(hi * 16 + lo);
    }
    *out = std::move(bytes);
    return true;
}

calendar_record *record_from_dictionary(dictionary *d, const std::string &key) {
    int64_t time = 0;
    dictionary_getlong(d, S("time"), &time);
    const char *ts = nullptr;
    if (dictionary_getstring(d, S("timestring"), &ts) == KIV_ERR_NONE && ts) {
        time = std::strtoll(ts, nullptr, 10);
    } else {
        symbol *tsym = nullptr;
        if (dictionary_getsym(d, S("timestring"), &tsym) == KIV_ERR_NONE && tsym && tsym->name[0])
            time = std::strtoll(tsym->name, nullptr, 10);
    }
    if (time <= 0 && is_datekey(key)) {
        systime_daterecord day{std::atoi(key.substr(0, 4).c_str()), std::atoi(key.substr(5, 2).c_str()),
                               std::atoi(key.substr(8, 2).c_str()), 12, 0, 0, 0};
        time = int64_t(systime_datetoseconds(&day));
    }
    const char *pathname = nullptr, *name = nullptr;
    symbol *kind = nullptr, *type = nullptr;
    dictionary_getstring(d, S("pathname"), &pathname);
    dictionary_getstring(d, S("name"), &name);
    dictionary_getsym(d, S("kind"), &kind);
    dictionary_getsym(d, S("type"), &type);
    std::string path = pathname ? pathname : "";
    const char *bytes = nullptr;
    if (dictionary_getstring(d, S("pathname_bytes"), &bytes) == KIV_ERR_NONE && bytes) {
        std::string raw;
        if (from_hex(bytes, &raw)) path = raw;
    }
    return make_record(path, name ? name : "", type, kind, time);
}

void fill_from(t_calendar *x, dictionary *d) {
    g_loading = true;
    long count = 0;
    symbol **keys = nullptr;
    dictionary_getkeys_ordered(d, &count, &keys);
    for (long i = 0; i < count; ++i) {
        long argc = 0;
        atom *argv = nullptr;
        if (dictionary_getatoms_ext(d, keys[i], 0, &argc, &argv) != KIV_ERR_NONE || argc <= 0) continue;
        const std::string key = keys[i]->name;
        auto day = std::make_unique<Day>();
        if (!is_datekey(key)) {
            // Kept as read: only the date keys are ever changed by recording.
            day->raw = dictionary_new();
            dictionary_appendatoms_flags(day->raw, S("v"), argc, argv, DICTIONARY_OWNFLAG_CLONE);
        }
        for (long k = 0; k < argc; ++k) {
            if (atom_gettype(&argv[k]) != atomtype_obj) continue;
            void *o = atom_getobj(&argv[k]);
            if (!o || object_classname(o) != S("dictionary")) continue;
            day->records.push_back(record_from_dictionary(static_cast<dictionary *>(o), key));
        }
        (*x->days)[key] = std::move(day);
    }
    if (keys) dictionary_freekeys(d, count, keys);
    g_loading = false;
}

void json_string(std::string &out, const std::string &s) { json_append_quoted(out, valid_utf8(s)); }

void record_text(std::string &out, const calendar_record *r) {
    char ts[32];
    std::snprintf(ts, sizeof ts, "%lld", static_cast<long long>(r->time));
    out += "{\"timestring\": \"";
    out += ts;
    out += "\", \"pathname\": ";
    json_string(out, r->pathname);
    if (valid_utf8(r->pathname) != r->pathname) {
        out += ", \"pathname_bytes\": ";
        json_string(out, to_hex(r->pathname));
    }
    out += ", \"name\": ";
    json_string(out, r->name);
    out += ", \"kind\": ";
    json_string(out, r->kind ? r->kind->name : "");
    out += ", \"type\": ";
    json_string(out, r->type ? r->type->name : "");
    out += "}";
}

// The JSON text of a day's entry: one record as a dictionary, several as an
// array; a key that is not a date as it was read.
void day_text(const std::string &key, Day &day) {
    if (!day.stale) return;
    day.stale = false;
    day.text.clear();
    if (day.raw) {
        dictionary *one = dictionary_new();
        long argc = 0;
        atom *argv = nullptr;
        if (dictionary_getatoms(day.raw, S("v"), &argc, &argv) == KIV_ERR_NONE && argc > 0) {
            if (argc > 1) {
                dictionary_appendatoms_flags(one, S(key.c_str()), argc, argv, DICTIONARY_OWNFLAG_CLONE);
            } else if (atom_gettype(argv) == atomtype_obj && atom_getobj(argv) &&
                       object_classname(atom_getobj(argv)) == S("dictionary")) {
                dictionary_appenddictionary(one, S(key.c_str()),
                                            dictionary_clone(static_cast<dictionary *>(atom_getobj(argv))));
            } else if (atom_gettype(argv) != atomtype_obj) {
                dictionary_appendatom(one, S(key.c_str()), argv);
            } else {
                // Any other value (a text object, a nested list) is written back too.
                dictionary_appendatoms_flags(one, S(key.c_str()), argc, argv, DICTIONARY_OWNFLAG_CLONE);
            }
        }
        sysmem_handle *h = nullptr;
        if (dictionary_getentrycount(one) > 0 && dictionary_writejsonstring(one, &h) == KIV_ERR_NONE && h) {
            std::string whole(h->data ? h->data : "", size_t(h->data ? h->length : 0));
            const size_t open = whole.find('{'), close = whole.rfind('}');
            if (open != std::string::npos && close != std::string::npos && close > open)
                day.text = whole.substr(open + 1, close - open - 1);
            sysmem_freehandle(h);
        }
        object_free(one);
        return;
    }
    if (day.records.empty()) return;
    json_string(day.text, key);
    day.text += ": ";
    if (day.records.size() > 1) day.text += "[";
    for (size_t i = 0; i < day.records.size(); ++i) {
        if (i) day.text += ", ";
        record_text(day.text, day.records[i]);
    }
    if (day.records.size() > 1) day.text += "]";
}

std::string to_text(t_calendar *x) {
    std::string out = "{\n";
    bool first = true;
    for (auto &[key, day] : *x->days) {
        day_text(key, *day);
        // Trim the writer's own indentation and line ends around the entry.
        size_t a = day->text.find_first_not_of(" \t\r\n"), b = day->text.find_last_not_of(" \t\r\n");
        if (a == std::string::npos) continue;
        if (!first) out += ",\n";
        first = false;
        out += "\t";
        out.append(day->text, a, b - a + 1);
    }
    out += "\n}\n";
    return out;
}

bool write_text(const std::string &name, const std::string &text) {
    FILE *f = std::fopen(name.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    ok = std::fflush(f) == 0 && ok;
    ok = std::fclose(f) == 0 && ok;
    if (!ok) std::remove(name.c_str());
    return ok;
}

std::string folder_name() {
    char buf[4096];
    if (!preferences_folder_name(buf, sizeof buf, true)) return {};
    return buf;
}

bool file_exists(const std::string &name) {
    struct stat st{};
    return ::stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The store's file as a dictionary, or null. A file whose only fault is text
// that is not UTF-8 (written by an earlier version, which copied file names'
// bytes as they were) is read with those texts repaired rather than lost.
dictionary *read_file(short path, const char *name, const std::string &pathname) {
    dictionary *d = nullptr;
    if (dictionary_read(name, path, &d) == KIV_ERR_NONE) return d;
    if (d) object_free(d);
    FILE *f = std::fopen(pathname.c_str(), "rb");
    if (!f) return nullptr;
    std::string text;
    char buf[65536];
    size_t got;
    while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, got);
    std::fclose(f);
    std::string repaired;
    if (utf8_repair(text.data(), text.size(), &repaired)) return nullptr;  // damaged otherwise
    if (repaired.find('\0') != std::string::npos) return nullptr;
    return dictionary_fromjsonstring(repaired.c_str());
}

// Moves a file that could not be read out of the way under a free name, so
// that its bytes are kept; false when it could not be moved.
bool set_aside(const std::string &folder, const std::string &file) {
    for (int n = 0; n < 1000; ++n) {
        const std::string aside = folder + "/" + kUnreadable + (n ? "." + std::to_string(n) : std::string());
        struct stat st{};
        if (::lstat(aside.c_str(), &st) == 0) continue;
        if (std::rename(file.c_str(), aside.c_str()) != 0) return false;
        error("kivcalendar.json: %s could not be read; it is kept as %s", file.c_str(), aside.c_str());
        return true;
    }
    return false;
}

void *calendar_new() {
    auto *x = static_cast<t_calendar *>(object_alloc(g_class));
    if (!x) return nullptr;
    x->days = new std::map<std::string, std::unique_ptr<Day>>;
    x->dirty = 0;
    object_register(S("nobox"), symbol_unique(), x);
    return x;
}

void calendar_free(t_calendar *x) {
    delete x->days;
    x->days = nullptr;
}

void *m_numitems(t_calendar *x, symbol *range) {
    return reinterpret_cast<void *>(intptr_t(calendar_numitemsinrange(x, range)));
}

void *m_getnth(t_calendar *x, symbol *range, long index, calendar_record **out) {
    calendar_getnthiteminrange(x, range, index, out);
    return nullptr;
}

void add_now(const std::string &pathname, const std::string &name, symbol *type, symbol *kind, int64_t ms) {
    systime_daterecord d{};
    date_of_ms(ms, &d);
    const int64_t time = int64_t(systime_datetoseconds(&d));
    if (!folder_exists(pathname)) return;
    auto &slot = (*g_store->days)[key_of(d)];
    if (!slot) slot = std::make_unique<Day>();
    auto &list = slot->records;
    for (auto it = list.begin(); it != list.end(); ++it) {
        if ((*it)->pathname == pathname && (*it)->type == type) {
            delete *it;
            list.erase(it);
            break;
        }
    }
    list.push_back(make_record(pathname, name, type, kind, time));
    slot->stale = true;
    if (!g_loading) g_store->dirty = 1;
}

void *quit_flush(void *) {
    calendar_flush();
    return nullptr;
}

}  // namespace

std::string calendar_daykey(long year, long month, long day) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%d-%02d-%02d", int(year), int(month), int(day));
    return buf;
}

void calendar_setclock(int64_t (*ms_now)()) { g_clock = ms_now; }
int64_t calendar_now_ms() { return g_clock ? g_clock() : os::wallclock_ms(); }
void calendar_today(systime_daterecord *d) { date_of_ms(calendar_now_ms(), d); }

bool calendar_init() {
    if (!g_class) {
        calendarwindow_initclass();
        class_record *c = class_new("calendar", as_method(&calendar_new), as_method(&calendar_free),
                                    long(sizeof(t_calendar)), nullptr, 0);
        class_addmethod(c, as_method(&m_numitems), "numitemsinrange", atomtype_cant, 0);
        class_addmethod(c, as_method(&m_getnth), "getnthiteminrange", atomtype_cant, 0);
        class_register(S("nobox"), c);
        g_class = c;
        saveastemplatewindow_initclass();
        // A write that failed during the session gets its last chance at quit.
        quittask_install(as_method(&quit_flush), nullptr);
    }
    if (g_store) return true;
    short path = 0;
    if (preferences_path(nullptr, 1, &path) != 0) return false;
    g_store = static_cast<t_calendar *>(calendar_new());
    if (!g_store) return false;
    dictionary *d = nullptr;
    const std::string folder = folder_name();
    g_main_unreadable = g_backup_unreadable = false;
    if (file_exists(folder + "/" + kFile)) {
        d = read_file(path, kFile, folder + "/" + kFile);
        g_main_unreadable = !d;
    }
    // A damaged or missing main file: the copy kept at the last good write.
    if (!d && file_exists(folder + "/" + kBackup)) {
        d = read_file(path, kBackup, folder + "/" + kBackup);
        g_backup_unreadable = !d;
    }
    if (d) {
        fill_from(g_store, d);
        object_free(d);
    }
    return true;
}

void *calendar_store() { return g_store; }

void calendar_reset() {
    if (g_store) {
        object_unregister(g_store);
        object_free(g_store);
    }
    g_store = nullptr;
    g_pending.clear();
}

void calendar_setready(bool ready) {
    g_ready = ready;
    if (!ready || g_pending.empty()) return;
    std::vector<Pending> queued;
    queued.swap(g_pending);
    if (!g_store && !calendar_init()) return;
    for (const Pending &p : queued) add_now(p.pathname, p.name, p.type, p.kind, p.ms);
    calendar_flush();
}

void calendar_addactivity(const char *pathname, const char *name, symbol *type, symbol *kind) {
    if (!pathname) return;
    if (!g_ready) {
        g_pending.push_back({pathname, name ? name : "", type, kind, calendar_now_ms()});
        return;
    }
    if (!g_store && !calendar_init()) return;
    add_now(pathname, name ? name : "", type, kind, calendar_now_ms());
    calendar_flush();
}

void calendar_documentsaved(const char *name, short path, uint32_t type) {
    if (!name || !name[0] || !path || !type) return;
    char full[PATH_NAME_MAX] = "";
    if (path_topotentialname(path, name, full, 0) != 0 || !full[0]) return;
    const bool project = type == symbol_tofourcc(S("kPrj")) || type == symbol_tofourcc(S("kZip"));
    calendar_addactivity(full, name, gensym_fourcc(type), S(project ? "project" : "document"));
}

bool calendar_isdirty() { return g_store && g_store->dirty; }

long calendar_flush() {
    if (!g_store || !g_store->dirty) return 0;
    short path = 0;
    if (preferences_path(nullptr, 1, &path) != 0) return -1;
    const std::string folder = folder_name();
    if (folder.empty()) return -1;
    long err = write_text(folder + "/" + kTemp, to_text(g_store)) ? 0 : -1;
    if (err == 0) {
        const std::string main = folder + "/" + kFile, temp = folder + "/" + kTemp, backup = folder + "/" + kBackup;
        // A main file that could not be read never becomes the backup (the
        // backup may hold what was read): it is set aside, and the backup
        // stays as it is.
        if (g_main_unreadable && file_exists(main)) {
            if (!set_aside(folder, main)) err = -1;
        } else if (file_exists(main)) {
            // The previous file becomes the backup, then the new one takes
            // its name; a backup that could not be read is set aside first.
            if (g_backup_unreadable && file_exists(backup) && !set_aside(folder, backup)) err = -1;
            if (err == 0) g_backup_unreadable = false;
            if (err == 0 && std::rename(main.c_str(), backup.c_str()) != 0) err = -1;
        }
        if (err == 0) g_main_unreadable = false;
        if (err == 0 && std::rename(temp.c_str(), main.c_str()) != 0) err = -1;
    }
    if (err != 0) {
        error("kivcalendar.json: could not write the activity calendar (error %ld); it is kept and written again later",
              err);
        return err;  // still dirty: the next recording or the quit writes again
    }
    g_store->dirty = 0;
    object_notify(g_store, S("modified"), nullptr);
    return 0;
}

void calendar_getdaystate(long year, long month, long day, long *state) {
    if (!state) return;
    *state = 0;
    if (!g_store) return;
    auto it = g_store->days->find(calendar_daykey(year, month, day));
    if (it == g_store->days->end()) return;
    *state = 1;
    for (calendar_record *r : it->second->records)
        if (r->kind == S("completed_lesson")) *state = 2;
}

long calendar_todaystate() {
    systime_daterecord d{};
    calendar_today(&d);
    long s = 0;
    calendar_getdaystate(d.year, d.month, d.day, &s);
    return s;
}

const std::vector<calendar_record *> *calendar_dayrecords(long year, long month, long day) {
    if (!g_store) return nullptr;
    auto it = g_store->days->find(calendar_daykey(year, month, day));
    return it == g_store->days->end() ? nullptr : &it->second->records;
}

long calendar_numitemsinrange(void *store, symbol *range) {
    auto *x = static_cast<t_calendar *>(store);
    if (!x || !x->days) return 0;
    long n = 0;
    for (const std::string &k : range_keys(range)) {
        auto it = x->days->find(k);
        if (it != x->days->end()) n += long(it->second->records.size());
    }
    return n;
}

void calendar_getnthiteminrange(void *store, symbol *range, long index, calendar_record **out) {
    auto *x = static_cast<t_calendar *>(store);
    if (!x || !x->days || !out || index < 0) return;
    for (const std::string &k : range_keys(range)) {
        auto it = x->days->find(k);
        if (it == x->days->end()) continue;
        const long s = long(it->second->records.size());
        if (index < s) {
            *out = it->second->records[size_t(index)];
            return;
        }
        index -= s;
    }
}

void calendar_findactivity(const char *filename, symbol *type, systime_daterecord *date, symbol **kind) {
    symbol *wanted = kind ? *kind : nullptr;
    if (kind) *kind = nullptr;
    if (date) *date = systime_daterecord{0, 0, 0, 0, 0, 0, 0};
    if (!g_store || !filename) return;
    // A file is known by its leaf name, so that the same lesson reached through
    // another copy of its folder finds the records made through the first.
    auto leaf_of = [](const std::string &pathname) {
        const size_t slash = pathname.rfind('/');
        return slash == std::string::npos ? pathname : pathname.substr(slash + 1);
    };
    // The map is in key order, which is chronological for four-digit years.
    for (auto it = g_store->days->rbegin(); it != g_store->days->rend(); ++it) {
        for (calendar_record *r : it->second->records) {
            if (r->type != type || leaf_of(r->pathname) != filename) continue;
            if (date) systime_secondstodate(uint64_t(r->time), date);
            if (kind) *kind = r->kind;
            if (!wanted || r->kind == wanted) return;
            break;
        }
    }
}

void calendar_monthlayout(long year, long month, long *firstweekday, long *prevlength, long *length) {
    auto days_in = [](long y, long m) -> long {
        static const int table[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        if (m == 2) return (y % 4 == 0 && (y % 100 != 0 || y % 400 == 0)) ? 29 : 28;
        return table[(m - 1 + 12) % 12];
    };
    if (month < 1 || month > 12) month = 1;
    // Sakamoto's weekday of the first: 0 = Sunday.
    static const int t[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
    long y = month < 3 ? year - 1 : year;
    long wd = (y + y / 4 - y / 100 + y / 400 + t[month - 1] + 1) % 7;
    if (wd < 0) wd += 7;
    if (firstweekday) *firstweekday = wd;
    if (length) *length = days_in(year, month);
    if (prevlength) *prevlength = month == 1 ? 31 : days_in(year, month - 1);
}

std::string calendar_monthname(long month) {
    static const char *names[] = {"January", "February", "March",     "April",   "May",      "June",
                                  "July",    "August",   "September", "October", "November", "December"};
    if (month < 1 || month > 12) return "";
    symbol *s = symbol_tr(S(names[month - 1]));
    return s ? s->name : names[month - 1];
}

void recent_setlessonopener(recent_opener fn) { g_lessonopener = fn; }
void recent_setdocumentopener(recent_opener fn) { g_documentopener = fn; }

long recent_openfile(const char *name, short path, uint32_t type) {
    if (!name || !name[0] || path == 0) return -1;
    // Type 0: nothing to open.
    if (type == 0) return 0;
    auto code = [](const char (&c)[5]) {
        return (uint32_t(uint8_t(c[0])) << 24) | (uint32_t(uint8_t(c[1])) << 16) | (uint32_t(uint8_t(c[2])) << 8) |
               uint32_t(uint8_t(c[3]));
    };
    // A lesson file's own type, the type the activity store gives a lesson
    // record (the first four letters of "lesson"), or any file named as a
    // lesson, whatever type it was given.
    const bool lesson = type == code("kLsn") || type == code("less") || std::strstr(name, ".kivlesson");
    if (lesson && g_lessonopener) return g_lessonopener(name, path, type);
    if (g_documentopener) return g_documentopener(name, path, type);
    // Projects and collectives by the type given; every other type is
    // loaded as a document and shown.
    if (type == code("kPrj") || type == code("kZip")) {
        loading_seams().open_project(name, path, type);
        return 0;
    }
    if (type == code("kivc") || type == code("kv@c")) {
        loading_seams().open_collective(name, path, type);
        return 0;
    }
    if (void *p = fileload_internal(name, path, type, 1); p && object_is_valid(p) && zgetfn(p, gensym("vis"))) {
        object_method(p, gensym("vis"));
        if (loading_seams().recent_note) loading_seams().recent_note(name, path, type);
    }
    return 0;
}

}  // namespace kiv::snapshots
