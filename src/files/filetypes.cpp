// The file-type table: rows mapping file-name suffixes to four-character
// types, the content sniffers that recognise a type from a file's first bytes,
// and the decisions built on them (the type of a named file, the suffix of a
// type, stripping a type's suffix from a name).
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "files/filetypes_internal.h"
#include "files/path_internal.h"
#include "kiv/atom.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysfile.h"

namespace kiv {
namespace {

struct filetype_entry {
    symbol *suffix;
    uint32_t type;
    uint32_t flags;
    symbol *description;
    // Set on all rows sharing a suffix once it has two types, such as ".pat" with kivb and TEXT.
    // fileformat_gettype then lets the file's bytes choose.
    short ambiguous;
};

struct filetype_sniffer {
    uint32_t type;
    // How many bytes from the start the test wants to see, at most the window size.
    uint64_t bytes;
    fileformat_sniffer test;
    // Handed to the test as it is. The table never frees it, so it must live as long as the
    // program.
    void *data;
};

// Rows stay for the whole run; registrations happen on the main thread and
// look-ups from any thread, so both go through one lock and look-ups copy out.
struct Table {
    // Guards every member below. It is not recursive, so code holding it must not call a function
    // that takes it again.
    std::mutex lock;
    bool built = false;
    std::vector<filetype_entry> rows;                         // registration order
    // Holds indexes, not pointers, because rows moves its elements when it grows. The indexes stay
    // right since rows are only appended, never removed or reordered.
    std::unordered_map<uint32_t, std::vector<size_t>> bytype;  // type -> row indexes in order
    std::vector<filetype_sniffer> sniffers;                   // installation order
};

Table &table() {
    static Table *t = new Table;  // never destroyed: look-ups may come during exit
    return *t;
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; }

// Both strings must end together: ".kv" against ".kve" leaves the loop with a terminator on one
// side and 'e' on the other, which is not equal.
bool same_ignoring_case(const char *a, const char *b) {
    for (; *a && *b; ++a, ++b)
        if (lower(*a) != lower(*b)) return false;
    return *a == *b;
}

std::string lowered(const char *s) {
    std::string out(s);
    for (char &c : out) c = lower(c);
    return out;
}

// The text from the last ".", at most 63 characters; empty without a dot.
std::string suffix_of(const char *name) {
    // The search covers the whole name, folders included: "a.b/c" gives ".b/c", which no built-in
    // row matches.
    const char *dot = name ? std::strrchr(name, '.') : nullptr;
    if (!dot) return {};
    return std::string(dot, std::min<size_t>(std::strlen(dot), FILEFORMAT_SUFFIX_MAX - 1));
}

// The part between the last two dots: "base.kind.xml" gives ".kind", while "base.xml" gives an
// empty string. The name must not be null.
std::string inner_suffix(const char *name) {
    const char *last = std::strrchr(name, '.');
    if (!last) return {};
    const char *inner = nullptr;
    for (const char *p = last - 1; p >= name; --p)
        if (*p == '.') {
            inner = p;
            break;
        }
    if (!inner) return {};
    return std::string(inner, std::min<size_t>(size_t(last - inner), FILEFORMAT_SUFFIX_MAX - 1));
}

// The index of the first row with the suffix (case ignored); -1 when none.
long first_row(Table &t, const char *suffix) {
    // Registration order decides between rows with the same suffix: ".pat" finds its kivb row, as
    // that was entered before the TEXT one.
    for (size_t i = 0; i < t.rows.size(); ++i)
        if (same_ignoring_case(t.rows[i].suffix->name, suffix)) return long(i);
    return -1;
}

// Compares exactly, unlike first_row, so callers pass a lowercased suffix.
bool registered_for(Table &t, const std::string &suffix, const uint32_t *types, long count) {
    for (long i = 0; i < count; ++i) {
        auto it = t.bytype.find(types[i]);
        if (it == t.bytype.end()) continue;
        long seen = 0;
        for (size_t row : it->second) {
            // Looks at no more than the first 64 rows of each type.
            if (seen++ >= 64) break;
            if (suffix == t.rows[row].suffix->name) return true;
        }
    }
    return false;
}

// ---- sniffers ---------------------------------------------------------------------------------

long text_test(sysfile *, const unsigned char *w, long, int64_t valid, int64_t, void *) {
    // Passes printable ASCII and the control characters from tab to carriage return. One byte of
    // 0x80 or more among those seen, as in accented UTF-8 text, fails it. With no bytes at all the
    // loop does not run, so an empty file counts as text.
    for (int64_t i = 0; i < valid; ++i) {
        unsigned char c = w[i];
        if (!((c >= 0x20 && c <= 0x7e) || (c >= 0x09 && c <= 0x0d))) return 0;
    }
    return 1;
}

// An old binary patcher begins 02 00 or 03 00; fewer than two bytes are none.
long binary_patcher_test(sysfile *, const unsigned char *w, long, int64_t valid, int64_t, void *) {
    return valid >= 2 && (w[0] == 2 || w[0] == 3) && w[1] == 0;
}

// A pattern of signed 16-bit values, -1 for any byte; the window's valid
// bytes must agree with the pattern's start, and an empty window never does.
struct Pattern {
    std::vector<int16_t> values;
};

long pattern_test(sysfile *, const unsigned char *w, long, int64_t valid, int64_t, void *data) {
    auto *p = static_cast<const Pattern *>(data);
    if (!p || valid <= 0) return 0;
    int64_t n = std::min<int64_t>(valid, int64_t(p->values.size()));
    for (int64_t i = 0; i < n; ++i)
        if (p->values[size_t(i)] != -1 && p->values[size_t(i)] != w[i]) return 0;
    return 1;
}

// The values in before come ahead of the text, for bytes awkward to write as characters. The
// pattern is allocated for the whole run, as the sniffer it is installed with is never removed.
Pattern *pattern_of(const char *text, std::initializer_list<int16_t> before = {}) {
    auto *p = new Pattern;
    for (int16_t v : before) p->values.push_back(v);
    // Going through uint8_t keeps a byte such as 0xff at 255; sign-extended it would become -1 and
    // match any byte.
    for (const char *c = text; *c; ++c) p->values.push_back(*c == '?' ? int16_t(-1) : int16_t(uint8_t(*c)));
    return p;
}

// One state serves all walks of a sniff call, so the file is opened at most once and its bytes are
// kept between types.
struct SniffState {
    const char *name = nullptr;
    short path = 0;
    // True once the window holds its first bytes. fileformat_sniffdata sets it beforehand, which
    // keeps walk from opening a file.
    bool filled = false;
    unsigned char window[FILEFORMAT_SNIFF_WINDOW] = {};
    // Valid bytes at the start of the window, and also the file position where read_more goes on.
    int64_t count = 0;
    // Opened by walk and closed by sniff; null when sniffing from memory.
    sysfile *file = nullptr;
    int64_t length = 0;
    uint32_t found = 0;
    uint32_t wanted = 0;
    bool failed = false;
};

// Extends the window to upto bytes, reading only the part not yet there. The caller must keep upto
// within FILEFORMAT_SNIFF_WINDOW; nothing here checks it.
void read_more(SniffState &s, int64_t upto) {
    if (!s.file || upto <= s.count) return;
    int64_t n = upto - s.count;
    if (sysfile_setpos_abs(s.file, s.count) != 0) return;
    // n goes in as the count wanted and comes back as the count read, so bytes that arrived before
    // an error are still counted.
    if (sysfile_read(s.file, &n, s.window + s.count) == 0 || n > 0) s.count += std::max<int64_t>(n, 0);
}

// One walk of the sniffer list for one wanted type (0: any); true when it ended early.
bool walk(SniffState &s, const std::vector<filetype_sniffer> &sniffers) {
    for (const filetype_sniffer &f : sniffers) {
        if (s.wanted && f.type != s.wanted) continue;
        int64_t want = int64_t(std::min<uint64_t>(f.bytes, FILEFORMAT_SNIFF_WINDOW));
        if (!s.filled) {
            // Opened only when a sniffer for the wanted type exists, so asking for a type without
            // one costs no file access.
            if (path_opensysfile(s.name, s.path, &s.file, 1) != 0 || !s.file) {
                s.file = nullptr;
                s.failed = true;
                // True without a found type also stops the loop in sniff: a file that cannot be
                // opened is not tried again for each further type.
                return true;
            }
            sysfile_geteof(s.file, &s.length);
            read_more(s, std::min(want, s.length));
            s.filled = true;
        } else if (want > s.count && s.length >= want) {
            // For kv@c and then AIFF, the first test reads 4 bytes and this adds the other 7 of
            // the 11 when the file is long enough.
            read_more(s, want);
        }
        // A test sees no more bytes than it asked for, even when an earlier one filled more of the
        // window, so its verdict does not depend on which tests ran before.
        if (f.test(s.file, s.window, 0, std::min(s.count, want), s.length, f.data)) {
            s.found = f.type;
            return true;
        }
    }
    return false;
}

long sniff(SniffState &s, uint32_t *type, const uint32_t *types, long count) {
    std::vector<filetype_sniffer> sniffers;
    {
        Table &t = table();
        std::lock_guard<std::mutex> g(t.lock);
        // Copied so that opening files and running tests happen without the lock; other look-ups
        // need not wait for the disk.
        sniffers = t.sniffers;
    }
    if (count <= 0 || !types) {
        s.wanted = 0;
        walk(s, sniffers);
    } else {
        // The caller's order of types comes first: with kivb before TEXT, the kivb sniffer is
        // asked before the text one whatever their order of installation. Without a list,
        // installation order decides.
        for (long i = 0; i < count; ++i) {
            s.wanted = types[i];
            if (walk(s, sniffers)) break;
        }
    }
    // Written only on a find, so the caller's value survives a failed sniff.
    if (s.found && type) *type = s.found;
    if (s.file) sysfile_close(s.file);
    s.file = nullptr;
    return s.found ? 1 : 0;
}

// One sniffer per type, and the first stays. taken tells the caller whether the table now uses
// data or the caller still has to free it. The caller holds the lock.
void install_locked(Table &t, uint32_t type, fileformat_sniffer test, uint64_t bytes, void *data, bool *taken) {
    *taken = false;
    for (const filetype_sniffer &f : t.sniffers)
        if (f.type == type) return;
    // The window holds 256 bytes; a sniffer never asks for more than it can see.
    t.sniffers.push_back({type, std::min<uint64_t>(bytes, FILEFORMAT_SNIFF_WINDOW), test, data});
    *taken = true;
}

// The caller holds the lock. Registering a known pair of suffix and type again replaces only its
// description; the flags of the old row stay, and no second row is made.
void register_locked(Table &t, symbol *suffix, symbol *type, uint32_t flags, symbol *description) {
    uint32_t code = symbol_tofourcc(type);
    if (!description) description = gensym("");
    for (filetype_entry &row : t.rows)
        if (row.type == code && same_ignoring_case(row.suffix->name, suffix->name)) {
            row.description = description;
            return;
        }
    // Has to precede the next line, which takes the new row's index from the size: after the first
    // row that is 0.
    t.rows.push_back({suffix, code, flags, description, 0});
    t.bytype[code].push_back(t.rows.size() - 1);
    // These pointers into rows are good only because nothing is appended before they are used.
    std::vector<filetype_entry *> same;
    for (filetype_entry &row : t.rows)
        if (same_ignoring_case(row.suffix->name, suffix->name)) same.push_back(&row);
    if (same.size() >= 2)
        for (filetype_entry *row : same) row->ambiguous = 1;
}

void build_locked(Table &t, std::vector<std::pair<symbol *, std::pair<symbol *, symbol *>>> *kinds) {
    if (t.built) return;
    // Set before the rows exist, which no other thread can see because the lock is held until the
    // table is complete.
    t.built = true;
    struct Row {
        const char *suffix, *type;
        uint32_t flags;
        const char *description, *kind;
    };
    // The order of rows is part of the behaviour. The first row of a suffix gives its default
    // type, kivb for ".pat"; the first row of a type gives its default suffix, ".pat" for kivb and
    // ".kivpat" for JSON.
    static const Row rows[] = {
        {".txt", "TEXT", 0, "Text file", "textfile"},
        {".kve", "iLaF", 0, "Windows 32-bit external object", "object"},
        {".kve64", "kv64", 0, "External object", "object"},
        {".exe", "APPL", 0, "Application", "application"},
        {".kvo", "iLaX", 0, "MacOS external object", "object"},
        {".pat", "kivb", 0, nullptr, "patcher"},
        {".kvb", "kivb", 0, nullptr, "patcher"},
        {".pat", "TEXT", 0, nullptr, "patcher"},
        {".kvf", "kv@c", 0, "Collective", "collective"},
        {".help", "kivb", 1, nullptr, "helpfile"},
        {".help", "TEXT", 1, nullptr, "helpfile"},
        {".kivpat", "JSON", 0, "Kiv 5 patcher", "patcher"},
        {".kivhelp", "JSON", 1, "Kiv 5 help file", "helpfile"},
        {".strings", "TEXT", 0, nullptr, "stringsfile"},
        {".akvd", "akvd", 0, "Kiv for Vuro device", "kivforlive"},
        {".kivsnap", "kv@s", 0, "Kiv Snapshot", "kivsnapshot"},
        // Package archives: opening or dropping one installs the package.
        {".kivpack", "kPak", 0, "Kiv package archive", "package"},
        {".zip", "zip ", 0, "Zip archive", "package"},
    };
    for (const Row &r : rows) {
        symbol *suffix = gensym(r.suffix), *type = gensym(r.type);
        register_locked(t, suffix, type, r.flags, r.description ? gensym(r.description) : nullptr);
        kinds->push_back({gensym(r.kind), {suffix, type}});
    }
    bool taken;
    // Without wanted types the sniffers are asked in this order, so data whose first 16 bytes are
    // all plain text is TEXT even when a later pattern would match.
    install_locked(t, fourcc("TEXT"), text_test, 16, nullptr, &taken);
    install_locked(t, fourcc("kivb"), binary_patcher_test, 16, nullptr, &taken);
    install_locked(t, fourcc("kv@c"), pattern_test, 4, pattern_of("kv@c"), &taken);
    // Eleven bytes leave out the last letter of the form type, so both AIFF and AIFC files match.
    install_locked(t, fourcc("AIFF"), pattern_test, 11, pattern_of("FORM????AIF"), &taken);
    install_locked(t, fourcc("NxTS"), pattern_test, 4, pattern_of(".snd"), &taken);
    install_locked(t, fourcc("WAVE"), pattern_test, 12, pattern_of("RIFF????WAVE"), &taken);
    install_locked(t, fourcc("Midi"), pattern_test, 4, pattern_of("MThd"), &taken);
    install_locked(t, fourcc("GIFf"), pattern_test, 3, pattern_of("GIF"), &taken);
    // A JPEG file begins with the start-of-image marker and a second marker.
    install_locked(t, fourcc("JPEG"), pattern_test, 10, pattern_of("???????", {0xff, 0xd8, 0xff}), &taken);
    // Skips the four size bytes of the first atom and wants "moov" after them; a movie that begins
    // with another atom does not match.
    install_locked(t, fourcc("MooV"), pattern_test, 8, pattern_of("????moov"), &taken);
}

// Builds the table when missing; the kinds of the built-in rows are registered
// outside the lock (the kinds call back into the table).
void ensure_built() {
    // Only the thread that builds the table gets the list of kinds. Another thread may find the
    // table built while those kinds are still being registered below.
    Table &t = table();
    std::vector<std::pair<symbol *, std::pair<symbol *, symbol *>>> kinds;
    {
        std::lock_guard<std::mutex> g(t.lock);
        if (t.built) return;
        build_locked(t, &kinds);
    }
    for (auto &[kind, pair] : kinds) filekind_addsuffixtype(kind, pair.first, pair.second);
}

std::string fourcc_text(uint32_t type) {
    // Built with an explicit length, so zero bytes in the type stay in the string; gensym_fourcc
    // relies on this to cut at the first one.
    char c[5] = {char(type >> 24), char(type >> 16), char(type >> 8), char(type), 0};
    return std::string(c, 4);
}

}  // namespace

void fileformat_init() { ensure_built(); }

// The kind is registered after the lock is released, as it calls back into the table. An empty
// kind name means no kind.
void fileformat_registersuffix(symbol *suffix, symbol *type, uint32_t flags, symbol *description, symbol *kind) {
    if (!suffix || !type) return;
    ensure_built();
    {
        Table &t = table();
        std::lock_guard<std::mutex> g(t.lock);
        register_locked(t, suffix, type, flags, description);
    }
    if (kind && kind->name[0]) filekind_addsuffixtype(kind, suffix, type);
}

// The suffix decides first, and the bytes only where it cannot. The result is 1 for a name with a
// suffix when sniffing is off, even an unknown suffix, which sets the type to 0; callers must look
// at the type as well.
long fileformat_gettype(const char *name, short path, uint32_t *type, const uint32_t *types, long count,
                        long sniffflag) {
    Table &t = table();
    if (!name) return 0;
    {
        std::lock_guard<std::mutex> g(t.lock);
        // Does not build the table itself: until fileformat_init or a registration has run, every
        // name gives 0.
        if (!t.built) return 0;
    }
    std::string suffix = suffix_of(name);
    SniffState s;
    s.name = name;
    s.path = path;
    // Nothing to look up, so only the bytes can tell; with sniffing off the caller's type is left
    // unwritten.
    if (suffix.empty() || suffix == ".") return sniffflag ? sniff(s, type, types, count) : 0;
    // "a.kivpat.xml" is looked up as ".kivpat"; plain "a.xml" keeps ".xml".
    if (same_ignoring_case(suffix.c_str(), ".xml")) {
        std::string inner = inner_suffix(name);
        if (!inner.empty()) suffix = inner;
    }
    suffix = lowered(suffix.c_str());
    uint32_t first = 0;
    bool has_row = false, ambiguous = false;
    std::vector<uint32_t> candidates;
    {
        std::lock_guard<std::mutex> g(t.lock);
        long row = first_row(t, suffix.c_str());
        if (row >= 0) {
            has_row = true;
            first = t.rows[size_t(row)].type;
            ambiguous = t.rows[size_t(row)].ambiguous != 0;
            // Collects the types of all rows with this suffix, at most 16, in registration order;
            // for ".pat" that is kivb, then TEXT.
            for (const filetype_entry &r : t.rows)
                if (candidates.size() < 16 && same_ignoring_case(r.suffix->name, suffix.c_str()))
                    candidates.push_back(r.type);
        }
    }
    if (!has_row) {
        // For an unknown suffix the result is that of the sniffers alone, limited to the caller's
        // types when given.
        if (sniffflag) return sniff(s, type, types, count);
        if (type) *type = 0;
        return 1;
    }
    if (ambiguous && sniffflag) {
        uint32_t found = 0;
        // Chooses among the suffix's own types, not the caller's. An empty ".pat" file fails the
        // kivb test and passes the text test, so it is TEXT; when neither test passes, the first
        // row's kivb is used below.
        if (sniff(s, &found, candidates.data(), long(candidates.size()))) {
            if (type) *type = found;
            return 1;
        }
    }
    if (type) *type = first;
    return 1;
}

// The result only says that the name has a suffix; an unknown one still gives 1, with the type set
// to 0.
long fileformat_typeofsuffix(const char *name, uint32_t *type) {
    std::string suffix = suffix_of(name);
    if (suffix.empty()) return 0;
    Table &t = table();
    std::lock_guard<std::mutex> g(t.lock);
    long row = first_row(t, suffix.c_str());
    if (type) *type = row >= 0 ? t.rows[size_t(row)].type : 0;
    return 1;
}

uint32_t fileformat_suffixflags(const char *name) {
    std::string suffix = suffix_of(name);
    if (suffix.empty()) return 0;
    Table &t = table();
    std::lock_guard<std::mutex> g(t.lock);
    long row = first_row(t, suffix.c_str());
    return row >= 0 ? t.rows[size_t(row)].flags : 0;
}

// Gives the suffix registered first for the type, or the empty symbol when there is none, so
// callers need no null check.
void fileformat_typetosuffixsym(uint32_t type, symbol **suffix) {
    if (!suffix) return;
    Table &t = table();
    std::lock_guard<std::mutex> g(t.lock);
    auto it = t.bytype.find(type);
    *suffix = (it != t.bytype.end() && !it->second.empty()) ? t.rows[it->second.front()].suffix : gensym("");
}

// One TEXT row is enough: ".pat" counts as text although its first type is kivb. A name without a
// suffix counts as text too, but before the table is built the answer is 0.
long fileformat_suffixistext(const char *name) {
    Table &t = table();
    {
        std::lock_guard<std::mutex> g(t.lock);
        if (!t.built) return 0;
    }
    std::string suffix = suffix_of(name);
    if (suffix.empty()) return 1;
    uint32_t text = fourcc("TEXT");
    std::lock_guard<std::mutex> g(t.lock);
    return registered_for(t, lowered(suffix.c_str()), &text, 1) ? 1 : 0;
}

// out must have room for FILEFORMAT_SUFFIX_MAX bytes.
void fileformat_innersuffix(const char *name, char *out) {
    if (!out) return;
    std::string inner = name ? inner_suffix(name) : std::string();
    path_copy(out, inner.c_str(), FILEFORMAT_SUFFIX_MAX);
}

// Shortens name in place and returns 1 when something was cut. Without types, only a name ending
// in ".xml" with another suffix before it is changed: "a.foo.xml" becomes "a.foo".
long fileformat_removesuffix(char *name, const uint32_t *types, long count, long force) {
    if (!name) return 0;
    char suffix[FILEFORMAT_SUFFIX_MAX];
    fileformat_typesuffix(name, suffix, types, count);
    if (!suffix[0]) return 0;
    Table &t = table();
    {
        std::lock_guard<std::mutex> g(t.lock);
        long row = first_row(t, suffix);
        // The suffix of a help file stays on unless force is set, even when its type is among
        // those given.
        if (row >= 0 && (t.rows[size_t(row)].flags & FILEFORMAT_HELPFILE) && !force) return 0;
        // Also stops the ".xml" that fileformat_typesuffix gives when the inner suffix matches no
        // type, unless ".xml" itself is registered for one.
        if (count > 0 && !registered_for(t, suffix, types, count)) return 0;
    }
    size_t len = std::strlen(name), n = std::strlen(suffix);
    std::string inner = inner_suffix(name);
    std::string last = suffix_of(name);
    // "song.kivpat.xml" with JSON wanted: the inner suffix has 7 characters and the last 4, so 11
    // of 15 go and "song" remains.
    if (!inner.empty() && same_ignoring_case(last.c_str(), ".xml") && lowered(inner.c_str()) == suffix) {
        // base.kind.xml: the inner suffix goes with the ".xml" ending.
        size_t cut = inner.size() + last.size();
        if (cut <= len) name[len - cut] = '\0';
        return 1;
    }
    // Cuts by length, so the lowercased suffix need not match the name's case: "A.TXT" loses 4 of
    // its 5 characters and becomes "A".
    if (n <= len) name[len - n] = '\0';
    return 1;
}

// Only the first row of the suffix counts: when it lacks the bundle flag the result is 0, whatever
// later rows say.
uint32_t fileformat_bundletype(const char *suffix) {
    if (!suffix || !*suffix) return 0;
    Table &t = table();
    std::lock_guard<std::mutex> g(t.lock);
    long row = first_row(t, suffix);
    if (row < 0 || !(t.rows[size_t(row)].flags & FILEFORMAT_BUNDLE)) return 0;
    return t.rows[size_t(row)].type;
}

// Returned as a copy, so the caller can go through it without the lock while new rows are
// registered.
std::vector<fileformat_suffixrow> fileformat_suffixesoftype(uint32_t type) {
    std::vector<fileformat_suffixrow> out;
    Table &t = table();
    std::lock_guard<std::mutex> g(t.lock);
    auto it = t.bytype.find(type);
    if (it == t.bytype.end()) return out;
    for (size_t row : it->second) out.push_back({t.rows[row].suffix, t.rows[row].flags});
    return out;
}

symbol *fileformat_typedescription(uint32_t type) {
    Table &t = table();
    std::lock_guard<std::mutex> g(t.lock);
    auto it = t.bytype.find(type);
    if (it == t.bytype.end()) return nullptr;
    // Rows without a description are passed over: with the built-in rows TEXT gives "Text file",
    // while kivb has none and gives null.
    for (size_t row : it->second)
        if (t.rows[row].description && t.rows[row].description->name[0]) return t.rows[row].description;
    return nullptr;
}

// ---- messages of the global object ----------------------------------------------------------------

void fileformat_message(long argc, atom *argv) {
    // The arguments are suffix, type, flags, description and kind, then further kinds. The first
    // two are required; others left out or of the wrong sort count as 0 or empty.
    if (argc < 2 || !argv || argv[0].tag != atomtype_sym || argv[1].tag != atomtype_sym) return;
    uint32_t flags = (argc > 2 && argv[2].tag == atomtype_long) ? uint32_t(argv[2].value.l) : 0;
    symbol *description = (argc > 3 && argv[3].tag == atomtype_sym) ? argv[3].value.s : gensym("");
    symbol *kind = (argc > 4 && argv[4].tag == atomtype_sym) ? argv[4].value.s : gensym("");
    fileformat_registersuffix(argv[0].value.s, argv[1].value.s, flags, description, kind);
    // Further kinds begin at index 5 and end at index 19, so at most 15 are taken.
    for (long i = 5; i < argc && i < 4 + 16; ++i)
        if (argv[i].tag == atomtype_sym) filekind_addsuffixtype(argv[i].value.s, argv[0].value.s, argv[1].value.s);
}

// The first argument is the type, and each one after it stands for one byte. A number gives the
// byte's value, a symbol its first character; "*", an empty symbol or another sort of atom matches
// any byte.
void fileformat_definesniffer(long argc, atom *argv) {
    if (argc < 1 || !argv || argv[0].tag != atomtype_sym) return;
    auto *p = new Pattern;
    for (long i = 1; i < argc; ++i) {
        const atom &a = argv[i];
        // Keeps the low 16 bits, so -1 also means any byte, while a value such as 256 can match
        // none.
        if (a.tag == atomtype_long)
            p->values.push_back(int16_t(uint16_t(a.value.l & 0xffff)));
        else if (a.tag == atomtype_sym && a.value.s->name[0] && a.value.s->name[0] != '*')
            p->values.push_back(int16_t(uint8_t(a.value.s->name[0])));
        else
            p->values.push_back(-1);
    }
    // On success the table uses the pattern from now on. It is freed only when refused, because
    // the type already had a sniffer. An empty pattern asks for 0 bytes and so never matches.
    if (fileformat_installsniffer(symbol_tofourcc(argv[0].value.s), pattern_test, uint64_t(p->values.size()), p) !=
        0)
        delete p;
}

void fileformat_formats() {
    ensure_built();
    std::vector<filetype_entry> rows;
    {
        Table &t = table();
        std::lock_guard<std::mutex> g(t.lock);
        // Copied so that post runs without the lock.
        rows = t.rows;
    }
    for (const filetype_entry &r : rows)
        post("%s -> %s, flags %ld, ambiguous %d", r.suffix->name, fourcc_text(r.type).c_str(), long(r.flags),
             int(r.ambiguous));
}

}  // namespace kiv

using namespace kiv;

// ---- exported -------------------------------------------------------------------------------------

uint32_t symbol_tofourcc(symbol *s) {
    // Starts as spaces so that short names are padded: "GIF" gives 0x47494620, and a null symbol
    // four spaces. Characters after the fourth are ignored.
    char c[4] = {' ', ' ', ' ', ' '};
    if (s && s->name)
        for (int i = 0; i < 4 && s->name[i]; ++i) c[i] = s->name[i];
    return (uint32_t(uint8_t(c[0])) << 24) | (uint32_t(uint8_t(c[1])) << 16) | (uint32_t(uint8_t(c[2])) << 8) |
           uint32_t(uint8_t(c[3]));
}

// Undoes the padding of symbol_tofourcc: "zip " becomes "zip". A type of 0 gives the empty symbol.
symbol *gensym_fourcc(uint32_t type) {
    std::string text = fourcc_text(type);
    while (!text.empty() && text.back() == ' ') text.pop_back();
    size_t zero = text.find('\0');
    if (zero != std::string::npos) text.resize(zero);
    return gensym(text.c_str());
}

long fileformat_suffix(const char *name, char *suffix) {
    if (!suffix) return 0;
    std::string s = suffix_of(name);
    path_copy(suffix, s.c_str(), FILEFORMAT_SUFFIX_MAX);
    return s.empty() ? 0 : 1;
}

// suffix and base must be separate from name, as both are emptied before it is read, and base
// needs room for the whole name. "a.b.txt" divides into "a.b" and ".txt".
void fileformat_divide(const char *name, char *suffix, char *base) {
    if (suffix) suffix[0] = '\0';
    if (base) base[0] = '\0';
    if (!name) return;
    size_t len = std::strlen(name);
    size_t cut = len;
    // Stops before index 0, so a name such as ".profile" is all base and has no suffix, unlike in
    // suffix_of.
    for (size_t i = len; i-- > 1;)
        if (name[i] == '.') {
            cut = i;
            break;
        }
    if (base) {
        std::memcpy(base, name, cut);
        base[cut] = '\0';
    }
    if (suffix && cut < len) path_copy(suffix, name + cut, FILEFORMAT_SUFFIX_MAX);
}

// The symbol includes the dot. Unlike fileformat_gettype, this builds the table when needed.
uint32_t fileformat_suffixtotype(symbol *suffix) {
    if (!suffix) return 0;
    ensure_built();
    Table &t = table();
    std::lock_guard<std::mutex> g(t.lock);
    long row = first_row(t, suffix->name);
    return row >= 0 ? t.rows[size_t(row)].type : 0;
}

// The answer is in suffix, not in the result, which is 0 on every path. "Song.KIVPAT.xml" with
// JSON wanted gives ".kivpat"; when an inner suffix matches no type the answer is ".xml", and a
// single suffix without a match gives an empty string.
long fileformat_typesuffix(const char *name, char *suffix, const uint32_t *types, long count) {
    if (!suffix) return 0;
    suffix[0] = '\0';
    if (!name) return 0;
    std::string s = suffix_of(name);
    bool xml_inner = false;
    if (same_ignoring_case(s.c_str(), ".xml")) {
        std::string inner = inner_suffix(name);
        if (!inner.empty()) {
            s = inner;
            xml_inner = true;
        }
    }
    std::string low = lowered(s.c_str());
    bool match = false;
    if (!low.empty() && count > 0 && types) {
        Table &t = table();
        std::lock_guard<std::mutex> g(t.lock);
        match = registered_for(t, low, types, count);
    }
    if (match)
        path_copy(suffix, low.c_str(), FILEFORMAT_SUFFIX_MAX);
    else if (xml_inner)
        path_copy(suffix, ".xml", FILEFORMAT_SUFFIX_MAX);
    return 0;
}

long fileformat_stripsuffix(char *name, const uint32_t *types, long count) {
    return fileformat_removesuffix(name, types, count, 0);
}

// On -1 the data still belongs to the caller. On 0 it is used by sniffs for the rest of the run
// and must not be freed.
long fileformat_installsniffer(uint32_t type, fileformat_sniffer test, uint64_t bytes, void *data) {
    if (!test) return -1;
    ensure_built();
    Table &t = table();
    std::lock_guard<std::mutex> g(t.lock);
    bool taken = false;
    install_locked(t, type, test, bytes, data, &taken);
    return taken ? 0 : -1;
}

long fileformat_sniff(const char *name, short path, uint32_t *type, const uint32_t *types, long count) {
    if (!name) return 0;
    SniffState s;
    s.name = name;
    s.path = path;
    return sniff(s, type, types, count);
}

long fileformat_sniffdata(const void *bytes, int64_t length, uint32_t *type, const uint32_t *types, long count) {
    SniffState s;
    s.filled = true;
    // Keeps the copy within the window and treats null bytes or a negative length as empty, which
    // the text sniffer accepts and the other built-in ones refuse.
    s.count = bytes ? std::min<int64_t>(std::max<int64_t>(length, 0), FILEFORMAT_SNIFF_WINDOW) : 0;
    if (s.count) std::memcpy(s.window, bytes, size_t(s.count));
    s.length = length;
    return sniff(s, type, types, count);
}
