// Translations of the interface texts: a translation is a folder (named by a
// language code) of text tables mapping English texts to translated ones. The
// chosen translation is read at start-up and stays for the run; choosing
// another one is written to "translation2.kivpref" and takes effect at the
// next start. While a translation is active, interface texts pass through
// symbol_tr, str_tr, gensym_tr and sprintf_tr.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/alerts.h"
#include "app/appmessages.h"
#include "app/preferences.h"
#include "files/packages.h"
#include "files/path_internal.h"
#include "files/search_internal.h"
#include "kiv/searchpath.h"
#include "kernel/class_internal.h"
#include "kernel/trace.h"
#include "kiv/atom.h"
#include "kiv/attribute.h"
#include "kiv/attrstate.h"
#include "kiv/charset.h"
#include "kiv/dictionary.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/qelem.h"
#include "kiv/sysmem.h"
#include "kiv/systhread.h"
#include "os/fs.h"

namespace kiv {

namespace {

// Loads one translation at start-up and answers text lookups from it. translation_init lists the
// translation folders as records, reads the preference and, for a language other than English that
// has a folder, fills two tables with the same entries, one keyed by symbol and one by text.
// translation_applyfolders and translation_declare_preference need those records and so come after
// it. g_active points into g_records, which must not change size once the pointer is set. Choosing
// a language changes g_current and the preference file but not g_active, so the running texts
// stay.
struct Overlay {
    symbol *name;
    short path;
    bool removed;
};

// One translation folder: its name, its path id, and the folders that translation_applyfolders has
// put on the search path from it.
struct Record {
    symbol *name;
    short path;
    std::vector<Overlay> overlays;
};

std::vector<Record> g_records;
const Record *g_active = nullptr;
// Filled before other threads use it (first start-up stage), read only afterwards.
std::unordered_map<symbol *, symbol *> g_table;
// The same entries by English text, so that str_tr needs no interning: an
// open-addressing table (linear probing) filled at start-up
// and only read afterwards.
struct TextTable {
    // A null key marks a free slot. Hash and length are kept so that a probe compares bytes only
    // when both agree.
    struct Slot {
        uint64_t hash = 0;
        const char *key = nullptr;  // a symbol's name: lives for the whole run
        size_t length = 0;
        symbol *value = nullptr;
    };
    // The size is 0 or a power of two (64, then doubled). put and get rely on this when they mask
    // a hash with the size less one.
    std::vector<Slot> slots;
    size_t used = 0;

    // Eight bytes at a time: the lookup should cost no more than interning the text.
    static uint64_t hash_of(const char *text, size_t *length) {
        size_t n = std::strlen(text);
        *length = n;
        // The length goes into the starting value. Full words follow, and up to seven bytes left
        // over are packed into one last word: an 11-byte text gives one full word and a tail of
        // three bytes.
        uint64_t h = 0x9E3779B97F4A7C15ULL ^ n;
        size_t i = 0;
        for (; i + 8 <= n; i += 8) {
            uint64_t w;
            // Copied with memcpy because a text need not start at an address that is a multiple of
            // eight.
            std::memcpy(&w, text + i, 8);
            h = (h ^ w) * 0xFF51AFD7ED558CCDULL;
            h ^= h >> 32;
        }
        uint64_t tail = 0;
        for (size_t k = 0; i + k < n; k++) tail |= uint64_t(uint8_t(text[i + k])) << (8 * k);
        h = (h ^ tail) * 0xC4CEB9FE1A85EC53ULL;
        return h ^ (h >> 29);
    }
    // Both texts must have at least n bytes; put and get make sure of it by comparing the lengths
    // first.
    static bool same(const char *a, const char *b, size_t n) {
        size_t i = 0;
        for (; i + 8 <= n; i += 8) {
            uint64_t x, y;
            std::memcpy(&x, a + i, 8);
            std::memcpy(&y, b + i, 8);
            if (x != y) return false;
        }
        for (; i < n; i++)
            if (a[i] != b[i]) return false;
        return true;
    }
    void clear() {
        slots.clear();
        used = 0;
    }
    // The table keeps the key pointer and does not copy the text, so the key must outlive the
    // table. A key that is already there keeps its slot and gets the new value.
    void put(const char *key, symbol *value) {
        // Keeps the table at most half full, so that a probe always meets a free slot and ends.
        // With 64 slots the 33rd entry finds used at 32; (32 + 1) * 2 = 66 is more than 64, and
        // the table first grows to 128.
        if ((used + 1) * 2 > slots.size()) grow();
        size_t length = 0;
        uint64_t h = hash_of(key, &length);
        size_t mask = slots.size() - 1;
        for (size_t i = h & mask;; i = (i + 1) & mask) {
            Slot &s = slots[i];
            if (!s.key) {
                s = {h, key, length, value};
                ++used;
                return;
            }
            if (s.hash == h && s.length == length && same(s.key, key, length)) {
                s.value = value;
                return;
            }
        }
    }
    symbol *get(const char *key) const {
        // An empty table has no slot to probe: its mask would wrap to all ones and the first
        // access would lie outside the vector.
        if (slots.empty()) return nullptr;
        size_t length = 0;
        uint64_t h = hash_of(key, &length);
        size_t mask = slots.size() - 1;
        for (size_t i = h & mask;; i = (i + 1) & mask) {
            const Slot &s = slots[i];
            if (!s.key) return nullptr;
            if (s.hash == h && s.length == length && same(s.key, key, length)) return s.value;
        }
    }
    // Every entry is placed anew, because its slot depends on the mask. The calls to put do not
    // grow the table again, as the old entries fill at most a quarter of the doubled one.
    void grow() {
        std::vector<Slot> old;
        old.swap(slots);
        slots.resize(old.empty() ? 64 : old.size() * 2);
        used = 0;
        for (const Slot &s : old)
            if (s.key) put(s.key, s.value);
    }
};
TextTable g_bytext;
// The language chosen for the preference. After translation_select it can differ from the one
// whose tables are loaded.
symbol *g_current = nullptr;
// Owned here: freed before it is read again and in the reset. translation_select changes one entry
// and writes the whole dictionary back.
dictionary *g_prefdict = nullptr;
// True from translation_init until suppression_listener gets event 1. Meanwhile translation_set
// ignores its values, so setting the preference during start-up neither writes the file nor asks
// for a restart.
bool g_suppress = false;
bool g_listener_added = false;
bool g_initialised = false;
short g_interfaces = 0;   // the active translation's "interfaces" folder
short g_extras = 0;       // its "extras" folder, listed by the Extras menu
std::vector<std::string> g_interface_files;  // every file name below g_interfaces

constexpr const char *kPrefFile = "translation2.kivpref";
constexpr size_t kPlainTextMax = 4000;

symbol *S(const char *s) { return gensym(s); }

// The code of a name: the text after its first "(" (up to ")"), else the whole name.
std::string code_of(const char *name, bool *paren) {
    // "Français (fr)" gives "fr" with *paren true, and "fr" gives "fr" with *paren false. When the
    // closing parenthesis is missing, everything after the opening one is the code.
    const char *p = std::strchr(name, '(');
    *paren = p != nullptr;
    std::string code = p ? p + 1 : name;
    size_t close = code.find(')');
    if (p && close != std::string::npos) code.resize(close);
    return code;
}

// Compares the first two letters of the codes, case included, so "Français (fr)", "fr" and "fr-CA"
// all count as one language.
bool same_language(symbol *a, symbol *b) {
    if (a == b) return true;
    if (!a || !b) return false;
    bool pa = false, pb = false;
    std::string ca = code_of(a->name, &pa), cb = code_of(b->name, &pb);
    // Two names without parentheses, neither of them two letters long, match only as the same
    // symbol. Otherwise "French" and "Frisian" would be equal by their first two letters.
    if (!pa && !pb && ca.size() != 2 && cb.size() != 2) return false;
    return ca.size() >= 2 && cb.size() >= 2 && ca.compare(0, 2, cb, 0, 2) == 0;
}

const char *native_name(const std::string &code) {
    struct Row {
        const char *code, *name;
    } static const rows[] = {
        {"en", "English"}, {"fr", "Français"}, {"de", "Deutsch"}, {"es", "Español"}, {"it", "Italiano"},
        {"ja", "日本語"},  {"ko", "한국어"},   {"zh", "中文"},    {"pt", "Português"}, {"nl", "Nederlands"},
    };
    for (const Row &r : rows)
        if (code.size() == 2 && strncasecmp(code.c_str(), r.code, 2) == 0) return r.name;
    return nullptr;
}

// The entry joins a list of choices separated by blanks and has a blank itself, hence the quotes:
// "fr" gives "Français (fr)" inside quotes. A code without a native name, such as "fr-CA", stands
// bare.
std::string choice_entry(const std::string &code) {
    const char *native = native_name(code);
    if (!native) return code;
    return std::string("\"") + native + " (" + code + ")\"";
}

// An empty result means failure, and callers test for it. Slashes at the end are cut so that a
// caller can add "/" and a name; a lone "/" is kept.
std::string folder_name(short path) {
    char name[PATH_NAME_MAX];
    if (path_toabsolutesystempath(path, "", name) != 0) return {};
    std::string s = name;
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

bool read_text(const std::string &name, std::string &out) {
    std::ifstream in(name, std::ios::binary);
    if (!in) return false;
    std::stringstream ss;
    ss << in.rdbuf();
    out = ss.str();
    return true;
}

// Both tables are filled together, and a repeated English text takes the latest translation. The
// text table gets key->name rather than english.c_str(), because it keeps the pointer and the
// string does not outlive the reading of the file.
void store(const std::string &english, const std::string &translated) {
    symbol *key = S(english.c_str());
    symbol *value = S(translated.c_str());
    g_table[key] = value;
    g_bytext.put(key->name, value);
}

// Each line is one entry: the first field is the English text and the last one the translation.
// Fields between them are ignored, so a middle column can hold a note.
void read_csv(const std::string &text) {
    size_t pos = 0;
    while (pos <= text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        // Only the line feed ends a line: a carriage return before it is text
        // of the line's last field.
        if (line.empty()) {
            if (end == text.size()) break;
            continue;
        }
        std::vector<std::string> fields;
        std::string field;
        bool quoted = false;
        for (size_t i = 0; i < line.size(); i++) {
            char c = line[i];
            if (c == '"') {
                // A doubled quote inside quotes stands for one quote. The test for quoted matters:
                // without it the empty field "" would be read as a quote character instead of an
                // opening and a closing one.
                if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
                    field += '"';
                    ++i;
                    continue;
                }
                // A quote with no comma on either side is kept as text but still flips the state.
                // In the field "Say "hi" now" the quote before hi closes and the one after it
                // reopens, and the result is Say "hi" now. A comma between those two would split
                // the field.
                bool midline = i >= 3 && i + 1 < line.size() && line[i - 1] != ',' && line[i + 1] != ',';
                if (midline) field += '"';
                quoted = !quoted;
                continue;
            }
            if (quoted && c == '\\' && i + 1 < line.size() && (line[i + 1] == '"' || line[i + 1] == '\\')) {
                field += line[++i];
                continue;
            }
            // Inside quotes a backslash before any other character is dropped; outside quotes it
            // is kept as text.
            if (quoted && c == '\\') continue;
            if (!quoted && c == ',') {
                fields.push_back(field);
                field.clear();
                continue;
            }
            field += c;
        }
        if (!quoted) fields.push_back(field);  // a field still inside quotes is dropped
        // A line that is nothing but one unclosed field leaves no fields, and fields[0] would not
        // exist.
        if (fields.empty()) continue;
        if (fields.size() == 1)
            store(fields[0], "");
        else
            store(fields[0], fields.back());
        if (end == text.size()) break;
    }
}

// False when the table ends early: a text without its closing quote, or a
// last text without its translation.
bool read_plain(const std::string &text) {
    // Quoted texts are taken in turn as key and translation, and whatever stands between them is
    // skipped, so separators and line ends do not matter. Pairs stored before an early end stay in
    // the tables.
    size_t i = 0;
    bool have_key = false;
    std::string key;
    for (;;) {
        size_t open = text.find('"', i);
        if (open == std::string::npos) break;
        std::string value;
        size_t j = open + 1;
        bool closed = false;
        for (; j < text.size(); j++) {
            char c = text[j];
            // A backslash takes the next character as it stands, so an escaped quote does not end
            // the text and \n gives the letter n. Beyond the length limit the character must still
            // be stepped over, or an escaped quote would be taken for the closing one.
            if (c == '\\' && j + 1 < text.size()) {
                if (value.size() < kPlainTextMax) value += text[++j];
                else ++j;
                continue;
            }
            if (c == '"') {
                closed = true;
                break;
            }
            // Evens out the blanks around a percent sign, in keys and translations alike: "Load%s"
            // becomes "Load %s", and "% d" becomes "%d". No blank is added before a percent sign
            // that is the last character.
            if (c == '%') {
                if (!value.empty() && value.back() != ' ' && j + 1 < text.size() && text[j + 1] != '"') value += ' ';
                value += '%';
                while (j + 1 < text.size() && text[j + 1] == ' ') ++j;
                continue;
            }
            // Texts longer than the limit are cut at it.
            if (value.size() < kPlainTextMax) value += c;
        }
        if (!closed) return false;
        i = j + 1;
        if (!have_key) {
            key = value;
            have_key = true;
        } else {
            store(key, value);
            have_key = false;
        }
    }
    return !have_key;
}

void load_tables(short path) {
    std::string folder = folder_name(path);
    std::vector<os::fs_entry> entries;
    if (folder.empty() || os::fs_list(folder.c_str(), &entries) != 0) return;
    // With a fixed order, the file whose name sorts last decides when two tables translate the
    // same English text.
    std::sort(entries.begin(), entries.end(), [](const os::fs_entry &a, const os::fs_entry &b) { return a.name < b.name; });
    for (const os::fs_entry &e : entries) {
        if (e.info.is_folder) continue;
        bool csv = e.name.find(".csv") != std::string::npos;
        uint32_t type = 0;
        // Without ".csv" in its name a file is read only when its type is TEXT, and then as a
        // plain table of quoted pairs.
        if (!csv && (path_getfiletype(e.name.c_str(), path, &type) != 0 || type != 0x54455854 /* TEXT */)) continue;
        std::string text;
        if (!read_text(folder + "/" + e.name, text)) continue;  // unreadable tables are skipped
        // A table is text: anything else (bytes that are not UTF-8, a zero byte) is refused whole.
        if (text.find('\0') != std::string::npos || !charset_isvalidutf8(text.data(), long(text.size()), nullptr)) {
            error("%s: not a well-formed translation table, not read", e.name.c_str());
            continue;
        }
        if (csv)
            read_csv(text);
        else if (!read_plain(text))
            post_warning("%s: a text without its closing quote or its translation ends the table", e.name.c_str());
    }
}

// Declared ahead because translations_folder uses it before its definition.
short subfolder(short path, const char *name);

// "translations" in the resources folder, else "Translations" in the shared folder.
short translations_folder() {
    // The resources_folder hook may be unset, which counts as having no such folder.
    if (short res = path_seams().resources_folder ? path_seams().resources_folder() : 0)
        if (short found = subfolder(res, "translations")) return found;
    return subfolder(path_sharedfolder(), "Translations");
}

// Leaves g_prefdict null when no file can be read. The file written by translation_select is tried
// first, then "translation.kivpref" in the resources folder and in the preferences folder.
// Whatever is read stays in g_prefdict, so the next translation_select writes those entries to
// "translation2.kivpref".
void read_preference_dictionary() {
    if (g_prefdict) object_free(g_prefdict);
    g_prefdict = nullptr;
    short prefs = 0;
    if (preferences_path(nullptr, 1, &prefs) == 0 && path_exists(prefs, kPrefFile) &&
        dictionary_read(kPrefFile, prefs, &g_prefdict) == KIV_ERR_NONE && g_prefdict)
        return;
    g_prefdict = nullptr;
    short res = path_seams().resources_folder ? path_seams().resources_folder() : 0;
    for (short folder : {res, prefs}) {
        if (folder && path_exists(folder, "translation.kivpref") &&
            dictionary_read("translation.kivpref", folder, &g_prefdict) == KIV_ERR_NONE && g_prefdict)
            return;
        g_prefdict = nullptr;
    }
}

// The first match in the order of the folder names wins. As the comparison is by language,
// "Français (fr)" finds a folder named "fr".
const Record *record_for(symbol *name) {
    for (const Record &r : g_records)
        if (same_language(r.name, name)) return &r;
    return nullptr;
}

// Takes the quotes off the entry that the list of choices uses for English, so that the stored
// name is the same text as that choice.
symbol *en_entry() {
    std::string e = choice_entry("en");
    if (e.size() >= 2 && e.front() == '"') e = e.substr(1, e.size() - 2);
    return S(e.c_str());
}

void suppression_listener(long event, short) {
    if (event == 1) g_suppress = false;
}

// ---- formats: only a translated format whose conversions match the English one is used ----
// One entry per argument the format consumes: its kind and length modifier.
bool conversions(const char *format, std::string &out) {
    // "%-5.2f of %ld" gives "f-il", where "-" stands for no length modifier. Flags, width and
    // precision digits are left out, as they take no argument: "%5d" and "%-8d" count as equal.
    out.clear();
    for (const char *p = format; *p; ++p) {
        if (*p != '%') continue;
        ++p;
        if (*p == '%') continue;
        while (*p && std::strchr("-+ #0'", *p)) ++p;
        if (*p == '*') {
            // A star takes an int of its own from the arguments, so it gets its own entry and a
            // format with it cannot match one without.
            out += "i-";
            ++p;
        } else {
            while (*p >= '0' && *p <= '9') ++p;
        }
        if (*p == '.') {
            ++p;
            if (*p == '*') {
                out += "i-";
                ++p;
            } else {
                while (*p >= '0' && *p <= '9') ++p;
            }
        }
        std::string len;
        while (*p && std::strchr("hlLqjzt", *p)) len += *p++;
        char kind;
        switch (*p) {
            // %c shares the kind of %d because a char is passed as an int.
            case 'd': case 'i': case 'c': kind = 'i'; break;
            case 'u': case 'o': case 'x': case 'X': kind = 'u'; break;
            case 'f': case 'F': case 'e': case 'E': case 'g': case 'G': case 'a': case 'A': kind = 'f'; break;
            case 's': kind = 's'; break;
            case 'p': kind = 'p'; break;
            default: return false;  // %n and anything unknown
        }
        out += kind;
        out += len.empty() ? "-" : len;
        if (!*p) break;
    }
    return true;
}

// The kinds must agree in order as well: for "%s %d" a translation "%d %s" would make vsnprintf
// read the arguments as the wrong types, so the English format is used instead.
const char *format_to_use(const char *format) {
    if (!g_active || !format) return format;
    const char *translated = str_tr(format);
    if (translated == format || std::strcmp(translated, format) == 0) return format;
    std::string a, b;
    if (!conversions(format, a) || !conversions(translated, b) || a != b) return format;
    return translated;
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
long vformat(char *buffer, size_t size, const char *format, va_list args) {
    if (!buffer || !format || size == 0) return -1;
    int n = std::vsnprintf(buffer, size, format_to_use(format), args);
    if (n < 0) return -1;
    // vsnprintf answers the length of the whole text, while this answers what is in the buffer:
    // with a size of 10 and a text of 25 characters it is 9.
    return long(size_t(n) < size ? n : int(size - 1));
}
#pragma GCC diagnostic pop

// ---- folders of the active translation ----------------------------------------------------
std::vector<std::pair<std::string, short>> subfolders(short path) {
    // Pairs of name and path id, sorted by name. Files, and folders for which no path id is found,
    // are left out; a folder that cannot be listed gives an empty result.
    std::vector<std::pair<std::string, short>> out;
    std::string name = folder_name(path);
    std::vector<os::fs_entry> entries;
    if (name.empty() || os::fs_list(name.c_str(), &entries) != 0) return out;
    std::sort(entries.begin(), entries.end(), [](const os::fs_entry &a, const os::fs_entry &b) { return a.name < b.name; });
    for (const os::fs_entry &e : entries) {
        short id = 0;
        if (e.info.is_folder && path_getpath(path, e.name.c_str(), &id) == 0 && id) out.emplace_back(e.name, id);
    }
    return out;
}

// Path 0 gives 0, so the result of a failed lookup can be passed straight in, as app_folder and
// overlay do.
short subfolder(short path, const char *name) {
    short id = 0;
    if (!path || path_getpath(path, name, &id) != 0 || !path_isfolder(path, name, 0)) return 0;
    return id;
}

// The application's folder of that name: in the resources folder, the
// application folder, the resources' "support" folder, else on the search path.
short app_folder(const char *name) {
    PathSeams &seams = path_seams();
    short res = seams.resources_folder ? seams.resources_folder() : 0;
    short app = seams.app_folder ? seams.app_folder() : 0;
    if (short id = subfolder(res, name)) return id;
    if (short id = subfolder(app, name)) return id;
    if (short id = subfolder(subfolder(res, "support"), name)) return id;
    short found = 0;
    // The search answers the folder that holds the name, so subfolder takes the last step and
    // checks that the name is a folder.
    if (pathlist_finditem(*pathlist_search(), name, &found) == 0)
        if (short id = subfolder(found, name)) return id;
    return 0;
}

// Folder 0 is ignored, so callers can pass a lookup that may have found nothing.
void default_remove(short folder, bool recursive) {
    if (!folder) return;
    pathlist_entry **list = pathlist_default();
    if (recursive) path_removefromlist(list, folder);
    pathlist_removeentry(list, folder);
}

// Puts translated subfolders in the place of the application's folders of the same name: the
// matching one is taken off the default list, then the translated one is added. Where nothing
// matches, matching is 0, the removals do nothing and the translated folder is only added.
void overlay(Record &r, short translated, const char *name) {
    short app = app_folder(name);
    for (const auto &[leaf, sub] : subfolders(translated)) {
        r.overlays.push_back({S(leaf.c_str()), sub, false});
        short matching = subfolder(app, leaf.c_str());
        default_remove(matching, true);
        path_build(pathlist_default(), sub, 1);
        // One level deeper, against the application's matching folder.
        for (const auto &[leaf2, sub2] : subfolders(sub)) {
            default_remove(subfolder(matching, leaf2.c_str()), true);
            path_addpath(sub2, 1, 0);
            r.overlays.push_back({S(leaf2.c_str()), sub2, false});
        }
    }
}

// Appends the bare file names of a whole folder tree to out, without their folders, so the caller
// empties out first. The depth limit ends the descent if links make the tree loop.
void collect_files(short folder, std::vector<std::string> &out, int depth) {
    std::string name = folder_name(folder);
    std::vector<os::fs_entry> entries;
    if (depth > 32 || name.empty() || os::fs_list(name.c_str(), &entries) != 0) return;
    for (const os::fs_entry &e : entries) {
        if (!e.info.is_folder) {
            out.push_back(e.name);
            continue;
        }
        short id = subfolder(folder, e.name.c_str());
        if (id) collect_files(id, out, depth + 1);
    }
}

symbol *trace_symbol_tr(symbol *s) { return symbol_tr(s); }

// ---- the language preference ------------------------------------------------------------------
// A new language shows at the next start: asks whether to restart now, and
// on "OK" starts the program again (this run quits).
void ask_restart(void *, symbol *, long, atom *) {
    const long answer =
        advise_explain("Restart Kiv?", "Restart Kiv to change Kiv Translation", "OK", "Cancel", nullptr);
    post_warning("Restart Kiv to change Kiv Translation.");
    if (answer == 1) kiv_relaunch();
}

// Uses the caller's atom when there is one and otherwise allocates it with sysmem_newptr. The
// answer is the chosen language, which may not be the one on screen yet.
kiv_err translation_get(void *, void *, long *count, atom **atoms) {
    if (!*atoms || *count < 1) {
        *atoms = static_cast<atom *>(sysmem_newptr(sizeof(atom)));
        if (!*atoms) return KIV_ERR_OUT_OF_MEMORY;
    }
    *count = 1;
    atom_setsym(*atoms, translation_current());
    return KIV_ERR_NONE;
}

kiv_err translation_set(void *, void *, long count, atom *atoms) {
    if (g_suppress || count < 1 || !atoms) return KIV_ERR_NONE;
    symbol *s = atom_getsym(atoms);
    if (!s) return KIV_ERR_NONE;
    std::string name = s->name;
    // The list of choices has quotes around names with blanks, so a value that still carries them
    // is reduced to the bare name.
    if (name.size() >= 2 && name.front() == '"' && name.back() == '"') name = name.substr(1, name.size() - 2);
    symbol *n = S(name.c_str());
    // Must be worked out before translation_select, which changes the current language; afterwards
    // an accepted name would look unchanged and no restart would be offered.
    bool same = same_language(n, translation_current());
    // A name of no translation folder is refused (with its error) and asks nothing.
    const bool known = name.empty() || same_language(n, S("en")) || record_for(n) != nullptr;
    translation_select(n);
    if (same || !known) return KIV_ERR_NONE;
    // The question is asked and the program restarted on the main thread.
    if (systhread_ismainthread())
        ask_restart(nullptr, nullptr, 0, nullptr);
    else
        defer(nullptr, as_method(&ask_restart), nullptr, 0, nullptr);
    return KIV_ERR_NONE;
}

}  // namespace

// Does its work once; later calls return at once. With folder 0 it looks for the translations
// folder itself. Each early return after the listing leaves English as the current language and
// g_active null, so texts come back untranslated.
void translation_init(short folder) {
    if (g_initialised) return;
    g_initialised = true;
    trace_seams().symbol_tr = &trace_symbol_tr;
    g_suppress = true;
    if (!g_listener_added) {
        preferences_addlistener(&suppression_listener);
        g_listener_added = true;
    }
    g_table.clear();
    g_bytext.clear();
    g_records.clear();
    g_active = nullptr;
    g_current = S("English (en)");
    if (!folder) folder = translations_folder();
    if (folder) {
        std::string name = folder_name(folder);
        std::vector<os::fs_entry> entries;
        if (!name.empty() && os::fs_list(name.c_str(), &entries) == 0) {
            std::sort(entries.begin(), entries.end(),
                      [](const os::fs_entry &a, const os::fs_entry &b) { return a.name < b.name; });
            for (const os::fs_entry &e : entries) {
                short id = 0;
                if (e.info.is_folder && path_getpath(folder, e.name.c_str(), &id) == 0 && id)
                    g_records.push_back({S(e.name.c_str()), id, {}});
            }
        }
    }
    read_preference_dictionary();
    if (!g_prefdict) return;
    symbol *chosen = nullptr;
    if (dictionary_getsym(g_prefdict, S("current_translation"), &chosen) != KIV_ERR_NONE || !chosen) return;
    if (same_language(chosen, S("en"))) return;
    const Record *r = record_for(chosen);
    if (!r) return;
    load_tables(r->path);
    g_current = chosen;
    // The translation's own packages take the place of the program's of the same name.
    packages_scanfolder(r->path);
    // Set last, once the tables are filled, since str_tr, gensym_tr and the translated formats
    // look at this pointer first.
    g_active = r;
}

bool translation_active() { return g_active != nullptr; }

symbol *translation_current() { return g_current ? g_current : S("English (en)"); }

void translation_applyfolders() {
    if (!g_active) return;
    // Only the overlays inside the record grow. The record keeps its place in g_records, so
    // g_active stays valid.
    Record &r = *const_cast<Record *>(g_active);
    short base = r.path;
    if (short help = subfolder(base, "help")) overlay(r, help, "help");
    // The docs folder is exchanged as a whole, not subfolder by subfolder as overlay does.
    if (short docs = subfolder(base, "docs")) {
        short found = 0;
        if (pathlist_finditem(*pathlist_search(), "docs", &found) == 0) default_remove(subfolder(found, "docs"), true);
        path_build(pathlist_default(), docs, 1);
    }
    if (short content = subfolder(base, "content")) overlay(r, content, "content");
    for (const char *name : {"tours", "extras"}) {
        short folder = subfolder(base, name);
        if (!folder) continue;
        overlay(r, folder, name);
        // overlay has already exchanged the subfolders, so only the entry of the top folder itself
        // is taken off here.
        default_remove(app_folder(name), false);
        path_build(pathlist_default(), folder, 1);
        if (std::strcmp(name, "extras") == 0) g_extras = folder;
    }
    // This folder is not put on the search path here. Its file names are collected once, and
    // translation_getinterfacepath answers from them without listing the disk again.
    if (short interfaces = subfolder(base, "interfaces")) {
        g_interfaces = interfaces;
        g_interface_files.clear();
        collect_files(interfaces, g_interface_files, 0);
    }
}

short translation_extrasfolder() { return g_extras; }

// The choices are English and one entry for each record: with a single folder "fr" the list is
// "English (en)" "Français (fr)", quotes included.
void translation_declare_preference() {
    class_record *c = kivobject_class();
    if (!c) return;
    preferences_define("translation", "symbol", "Language", "enum", "Language", 0, as_method(&translation_get),
                       as_method(&translation_set), 0);
    class_attr_addattr_parse(c, S("translation"), "basic", S("long"), 0, "1");
    std::string choices = choice_entry("en");
    for (const Record &r : g_records) choices += " " + choice_entry(r.name->name);
    class_attr_addattr_parse(c, S("translation"), "enumvals", S("atom"), 0, choices.c_str());
}

// Clears g_initialised along with the rest, so that translation_init can run again. g_active is
// dropped with the records it points into.
void translation_reset_for_tests() {
    g_interfaces = g_extras = 0;
    g_interface_files.clear();
    g_table.clear();
    g_bytext.clear();
    g_records.clear();
    g_active = nullptr;
    g_current = nullptr;
    if (g_prefdict) object_free(g_prefdict);
    g_prefdict = nullptr;
    g_suppress = false;
    g_initialised = false;
    g_listener_added = false;  // the preferences' reset forgets the listeners
}

}  // namespace kiv

using namespace kiv;

extern "C" {

// Looks the symbol up by its pointer, which works because gensym gives one symbol for one text. A
// symbol without an entry comes back unchanged.
KIV_API symbol *symbol_tr(symbol *s) {
    if (!s || g_table.empty()) return s;
    auto it = g_table.find(s);
    return it == g_table.end() ? s : it->second;
}

// The result is either a symbol's name or the pointer passed in. The caller must not free it as
// something new, and in the second case it lasts only as long as the caller's own text.
KIV_API const char *str_tr(const char *text) {
    if (!g_active || !text) return text;
    symbol *found = g_bytext.get(text);
    return found ? found->name : text;
}

KIV_API symbol *gensym_tr(const char *text) {
    symbol *s = gensym(text ? text : "");
    return g_active ? symbol_tr(s) : s;
}

// No size is passed, so the buffer must have room for KIV_SPRINTF_TR_MAX bytes.
KIV_API long sprintf_tr(char *buffer, const char *format, ...) {
    va_list args;
    va_start(args, format);
    long n = vformat(buffer, KIV_SPRINTF_TR_MAX, format, args);
    va_end(args);
    return n;
}

KIV_API long snprintf_tr(char *buffer, size_t size, const char *format, ...) {
    va_list args;
    va_start(args, format);
    long n = vformat(buffer, size, format, args);
    va_end(args);
    return n;
}

// Text that has no blank or is already in quotes comes back as the same pointer; My Patch comes
// back in quotes from the buffer. The length test keeps a lone quote character from counting as
// both the opening and the closing one.
KIV_API const char *mayquote(const char *text) {
    if (!text) return text;
    size_t n = std::strlen(text);
    if ((n >= 2 && text[0] == '"' && text[n - 1] == '"') || !std::strchr(text, ' ')) return text;
    // One buffer per thread; the next call on the same thread replaces it.
    thread_local std::string buffer;
    buffer.assign(1, '"');
    buffer += text;
    buffer += '"';
    return buffer.c_str();
}

// Answers 0 with the folder in *path, or -1 with *path set to 0. A file name found in the active
// translation gives that translation's folder. Otherwise the application's interfaces folder is
// given, without a check that it holds the file.
KIV_API short translation_getinterfacepath(const char *name, short *path) {
    if (path) *path = 0;
    if (g_interfaces && name)
        for (const std::string &f : g_interface_files)
            if (f == name) {
                if (path) *path = g_interfaces;
                return 0;
            }
    short found = 0;
    if (pathlist_finditem(*pathlist_search(), "interfaces", &found) != 0) return -1;
    short id = subfolder(found, "interfaces");
    if (!id) return -1;
    if (path) *path = id;
    return 0;
}

// An empty name or any form of English becomes the standard English entry. A name without a record
// is refused before anything changes, so the current language and the preference file stay as they
// were.
KIV_API void translation_select(symbol *name) {
    if (!name || !name->name[0] || same_language(name, S("en"))) {
        name = en_entry();
    } else if (!record_for(name)) {
        error("%s: no such translation", name->name);
        return;
    }
    g_current = name;
    if (!g_prefdict) g_prefdict = dictionary_new();
    if (!g_prefdict) return;
    dictionary_appendsym(g_prefdict, S("current_translation"), name);
    short prefs = 0;
    if (preferences_path(nullptr, 1, &prefs) == 0) dictionary_write(g_prefdict, kPrefFile, prefs);
}

}  // extern "C"
