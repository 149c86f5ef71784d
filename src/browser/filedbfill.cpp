// The filler of the file database: what the program has, as rows of "_things".
// The main thread gathers the folders (the search path's, the snippets and
// clippings folders, the plug-in formats' folders) and the box classes; a
// worker lists the folders and stores the rows, and a queue element tells the
// main thread when the rows are in, so that open browsers ask again.
#include "browser/filedbfill.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>

#include "browser/filedb.h"
#include "browser/objectdatabase.h"
#include "browser/patcherbrowser.h"
#include "data/sqldb.h"
#include "files/packages.h"
#include "files/search_internal.h"
#include "kiv/db.h"
#include "kiv/dictionary.h"
#include "kiv/hashtab.h"
#include "kiv/linklist.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/qelem.h"
#include "kiv/searchpath.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/systhread.h"
#include "media/pluginformats.h"
#include "os/fs.h"

namespace kiv {
namespace {

// ---- what a file is ----

struct SuffixKind {
    const char *suffix, *kind;
};
// The kinds the browsers ask for, by suffix (lower case).
const SuffixKind kKinds[] = {
    {".wav", "audiofile"},  {".wave", "audiofile"},   {".aif", "audiofile"},    {".aiff", "audiofile"},
    {".aifc", "audiofile"}, {".flac", "audiofile"},   {".mp3", "audiofile"},    {".ogg", "audiofile"},
    {".m4a", "audiofile"},  {".caf", "audiofile"},    {".png", "imagefile"},    {".jpg", "imagefile"},
    {".jpeg", "imagefile"}, {".gif", "imagefile"},    {".bmp", "imagefile"},    {".tif", "imagefile"},
    {".tiff", "imagefile"}, {".svg", "vectorimagefile"}, {".mov", "moviefile"}, {".mp4", "moviefile"},
    {".m4v", "moviefile"},  {".avi", "moviefile"},    {".mkv", "moviefile"},    {".webm", "moviefile"},
    {".kivsnip", "snippetfile"}, {".kivpat", "patcher"}, {".kivhelp", "helpfile"}, {".pat", "patcher"},
};

std::string lower_suffix(const std::string &name) {
    size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return "";
    std::string s = name.substr(dot);
    for (char &c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string base_name(const std::string &name) {
    size_t dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

const char *kind_of(const std::string &suffix) {
    for (const SuffixKind &k : kKinds)
        if (suffix == k.suffix) return k.kind;
    return nullptr;
}

// ---- reading a little of a file ----

std::string read_head(const std::string &file, size_t limit) {
    std::string out;
    if (FILE *f = std::fopen(file.c_str(), "rb")) {
        // Only as much room as the file has: most files are far below the limit.
        long size = std::fseek(f, 0, SEEK_END) == 0 ? std::ftell(f) : -1;
        std::rewind(f);
        if (size > 0) {
            out.resize(std::min(size_t(size), limit));
            out.resize(std::fread(out.data(), 1, out.size(), f));
        }
        std::fclose(f);
    }
    return out;
}

uint32_t le32(const unsigned char *p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint32_t be32(const unsigned char *p) { return uint32_t(p[3]) | uint32_t(p[2]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[0]) << 24; }
uint16_t le16(const unsigned char *p) { return uint16_t(p[0] | p[1] << 8); }
uint16_t be16(const unsigned char *p) { return uint16_t(p[1] | p[0] << 8); }

// The 80-bit extended number of an AIFF sample rate.
double extended(const unsigned char *p) {
    int exponent = ((p[0] & 0x7f) << 8 | p[1]) - 16383 - 63;
    uint64_t mantissa = 0;
    for (int i = 0; i < 8; i++) mantissa = mantissa << 8 | p[2 + i];
    double v = std::ldexp(double(mantissa), exponent);
    return (p[0] & 0x80) ? -v : v;
}

// An audio file's facts as the audio browser reads them: a JSON object with
// its duration in milliseconds, sample rate and channel count, read from the
// header of a WAVE or AIFF file (other formats: duration 0).
std::string audio_meta(const std::string &file) {
    const std::string head = read_head(file, 4096);
    const auto *b = reinterpret_cast<const unsigned char *>(head.data());
    const size_t n = head.size();
    double rate = 0, frames = 0;
    long channels = 0;
    if (n >= 12 && std::memcmp(b, "RIFF", 4) == 0 && std::memcmp(b + 8, "WAVE", 4) == 0) {
        uint32_t blockalign = 0, datasize = 0;
        for (size_t at = 12; at + 8 <= n;) {
            uint32_t size = le32(b + at + 4);
            if (std::memcmp(b + at, "fmt ", 4) == 0 && at + 8 + 16 <= n) {
                channels = le16(b + at + 10);
                rate = le32(b + at + 12);
                blockalign = le16(b + at + 20);
            } else if (std::memcmp(b + at, "data", 4) == 0) {
                datasize = size;
                break;
            }
            if (size > n) break;
            at += 8 + size + (size & 1);
        }
        if (blockalign) frames = double(datasize / blockalign);
    } else if (n >= 12 && std::memcmp(b, "FORM", 4) == 0 &&
               (std::memcmp(b + 8, "AIFF", 4) == 0 || std::memcmp(b + 8, "AIFC", 4) == 0)) {
        for (size_t at = 12; at + 8 <= n;) {
            uint32_t size = be32(b + at + 4);
            if (std::memcmp(b + at, "COMM", 4) == 0 && at + 8 + 18 <= n) {
                channels = be16(b + at + 8);
                frames = be32(b + at + 10);
                rate = extended(b + at + 16);
                break;
            }
            if (size > n) break;
            at += 8 + size + (size & 1);
        }
    }
    const double duration = rate > 0 ? frames * 1000.0 / rate : 0;
    char text[160];
    std::snprintf(text, sizeof text, "{\"duration\":%.2f,\"samplerate\":%.0f,\"channels\":%ld}", duration, rate,
                  channels);
    return text;
}

// A snippet's description and type, read from its "snippetinfo" without a
// JSON reader of the kernel's (the worker makes no kernel objects): the texts
// after the keys "description" and "type".
std::string json_text_after(const std::string &text, const char *key) {
    const std::string quoted = std::string("\"") + key + "\"";
    size_t at = text.find("\"snippetinfo\"");
    if (at == std::string::npos) return "";
    at = text.find(quoted, at);
    if (at == std::string::npos) return "";
    at = text.find(':', at + quoted.size());
    if (at == std::string::npos) return "";
    at = text.find_first_not_of(" \t\r\n", at + 1);
    if (at == std::string::npos || text[at] != '"') return "";
    std::string out;
    for (size_t i = at + 1; i < text.size() && text[i] != '"'; i++) {
        if (text[i] == '\\' && i + 1 < text.size()) i++;
        out += text[i];
    }
    return out;
}

std::string json_quoted(const std::string &s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        if (static_cast<unsigned char>(c) >= 0x20) out += c;
    }
    return out + "\"";
}

void file_row(const FiledbFolder &folder, const std::string &leaf, std::vector<FiledbRow> &out) {
    const std::string suffix = lower_suffix(leaf);
    const char *kind = kind_of(suffix);
    if (!kind) return;
    FiledbRow row;
    row.filename = leaf;
    row.path = folder.dbpath;
    row.name = base_name(leaf);
    row.kind = kind;
    const std::string full = folder.absolute + "/" + leaf;
    if (row.kind == "patcher" && folder.role == FiledbFolder::clippings) row.kind = "clipping";
    if (row.kind == "audiofile") {
        row.meta = audio_meta(full);
    } else if (row.kind == "snippetfile" || row.kind == "clipping") {
        row.text = read_head(full, 1 << 20);
        if (row.kind == "snippetfile") {
            row.desc = json_text_after(row.text, "description");
            const std::string type = json_text_after(row.text, "type");
            if (!type.empty()) row.meta = "{\"type\":" + json_quoted(type) + "}";
        }
    }
    out.push_back(std::move(row));
}

// Plug-ins: VST3 bundles (a folder or a file named *.vst3) and VST shared
// libraries (*.so), found down to a few levels below the format's folder.
void plugin_rows(const FiledbFolder &folder, const std::string &absolute, const std::string &dbpath, int depth,
                 std::vector<FiledbRow> &out) {
    std::vector<os::fs_entry> entries;
    if (os::fs_list_kinds(absolute.c_str(), &entries) != 0) return;
    std::vector<std::string> subfolders;
    for (const os::fs_entry &e : entries) {
        const std::string &name = e.name;
        const bool isfolder = e.info.is_folder;
        if (name.empty() || name[0] == '.') continue;
        const std::string suffix = lower_suffix(name);
        const char *format = suffix == ".vst3" ? "VST3" : (suffix == ".so" && !isfolder ? "VST" : nullptr);
        if (format) {
            FiledbRow row;
            row.filename = name;
            row.path = dbpath;
            row.name = base_name(name);
            row.kind = "audioplugin";
            row.type = format;
            row.typedesc = format;
            out.push_back(std::move(row));
        } else if (isfolder && depth < 4) {
            subfolders.push_back(name);
        }
    }
    for (const std::string &sub : subfolders)
        plugin_rows(folder, absolute + "/" + sub, dbpath + "/" + sub, depth + 1, out);
}

}  // namespace

void filedb_scanfolder(const FiledbFolder &folder, std::vector<FiledbRow> &out) {
    if (folder.role == FiledbFolder::plugins) {
        plugin_rows(folder, folder.absolute, folder.dbpath, 0, out);
        return;
    }
    std::vector<os::fs_entry> entries;
    if (os::fs_list_kinds(folder.absolute.c_str(), &entries) != 0) return;
    for (const os::fs_entry &e : entries) {
        if (e.info.is_folder || e.name.empty() || e.name[0] == '.') continue;
        file_row(folder, e.name, out);
    }
}

long filedb_store(void *db, const std::vector<FiledbFolder> &folders, const std::vector<FiledbRow> &rows,
                  const std::vector<FiledbClass> *classes, const std::atomic<bool> *cancel) {
    if (!db) return -1;
    auto cancelled = [cancel] { return cancel && cancel->load(); };
    static const char insert[] =
        "INSERT INTO _things (_filename, _path, _name, _kind, _type, _typedesc, _status, _desc, _text, _meta, "
        "_package, _tags) VALUES (?, ?, ?, ?, ?, ?, '', ?, ?, ?, ?, ?)";
    auto opt = [](const std::string &s) { return s.empty() ? nullptr : s.c_str(); };
    // Tags are never NULL: the objects browser's conditions on them
    // (NOT LIKE) would leave out every row without tags.
    auto put = [&](const FiledbRow &r) {
        const char *values[11] = {r.filename.c_str(), r.path.c_str(), r.name.c_str(), r.kind.c_str(),
                                  opt(r.type),        opt(r.typedesc), opt(r.desc),   opt(r.text),
                                  opt(r.meta),        opt(r.package), r.tags.c_str()};
        return db_query_texts(db, nullptr, insert, 11, values);
    };
    if (db_transaction_start(db) != 0) return -1;
    long err = 0;
    for (const FiledbFolder &f : folders) {
        const char *values[1] = {f.dbpath.c_str()};
        err = db_query_texts(db, nullptr, "DELETE FROM _things WHERE _path = ? AND _kind IS NOT 'object'", 1, values);
        if (err) break;
    }
    for (size_t i = 0; !err && i < rows.size(); i++) err = cancelled() ? -1 : put(rows[i]);
    if (!err && classes) {
        // A class is listed when the object database describes it or a help
        // patcher of its name is among the rows; the row's folder is the help
        // patcher's.
        std::unordered_map<std::string, const FiledbRow *> help;
        for (const FiledbRow &r : rows)
            if (r.kind == "helpfile") help.emplace(r.name, &r);
        err = db_query_direct(db, nullptr, "DELETE FROM _things WHERE _kind = 'object'");
        for (size_t i = 0; !err && i < classes->size(); i++) {
            if (cancelled()) {
                err = -1;
                break;
            }
            const FiledbClass &c = (*classes)[i];
            auto h = help.find(c.name);
            if (!c.described && h == help.end()) continue;
            FiledbRow row;
            row.filename = c.name;
            row.path = h == help.end() ? "" : h->second->path;
            row.name = c.name;
            row.kind = "object";
            row.desc = c.digest;
            row.package = "Kiv";
            row.tags = c.tags;
            err = put(row);
        }
    }
    if (err) {
        db_query_direct(db, nullptr, "ROLLBACK");
        return err;
    }
    return db_transaction_end(db);
}

namespace {

// ---- the jobs ----

struct Job {
    std::vector<FiledbFolder> folders;
    std::vector<FiledbClass> classes;
    bool withclasses = false;
};

critical_region g_storing = nullptr;  // one store at a time
void *g_notice = nullptr;             // main-thread queue element: a fill is in
long g_generation = 0;                // fills noticed on the main thread
long g_started = 0;                   // fills started (main thread)
std::atomic<long> g_done{0};          // fills stored (any thread)
std::atomic<bool> g_stopping{false};
std::vector<systhread> *g_threads = nullptr;  // workers not joined yet (main thread)
// The folders listed so far and what was looked for in each (main thread).
std::map<std::string, FiledbFolder::Role> *g_listed = nullptr;

void *job_run(void *arg) {
    auto *job = static_cast<Job *>(arg);
    std::vector<FiledbRow> rows;
    for (const FiledbFolder &f : job->folders)
        if (!g_stopping) filedb_scanfolder(f, rows);
    critical_enter(g_storing);
    if (!g_stopping) {
        std::lock_guard<std::recursive_mutex> hold(filedb_lock());
        filedb_store(filedb_database(), job->folders, rows, job->withclasses ? &job->classes : nullptr, &g_stopping);
    }
    critical_exit(g_storing);
    delete job;
    g_done++;
    qelem_set(g_notice);
    return nullptr;
}

void fill_arrived(void *) {
    g_generation = g_done.load();
    if (g_threads && g_generation == g_started) {
        // Every worker has ended (or is ending): their threads are let go.
        for (systhread t : *g_threads) systhread_join(t, nullptr);
        g_threads->clear();
    }
    patcherbrowser_databasechanged();
}

void start_job(Job *job) {
    if (!filedb_database()) {
        delete job;
        return;
    }
    if (!g_storing) critical_new(&g_storing);
    if (!g_notice) g_notice = qelem_new(nullptr, reinterpret_cast<method>(&fill_arrived));
    if (!g_listed) g_listed = new std::map<std::string, FiledbFolder::Role>();
    for (const FiledbFolder &f : job->folders) g_listed->emplace(f.absolute, f.role);
    systhread thread = 0;
    g_started++;
    if (g_stopping || systhread_create(&job_run, job, 0, 0, 0, &thread) != 0) {
        job_run(job);  // no thread to be had: the fill is made here
        return;
    }
    if (!g_threads) g_threads = new std::vector<systhread>();
    g_threads->push_back(thread);
}

std::string dbpath_of(const std::string &absolute) {
    char conformed[PATH_NAME_MAX];
    if (path_nameconform(absolute.c_str(), conformed, 3, 10) == 0 && conformed[0]) return conformed;
    return absolute;
}

// The path form of a folder whose parent was converted already: a parent in
// the application's folders ("T31:/...") or under the default path ("./...")
// passes its form on to its subfolders, so the hundreds of folders of the
// program's resources cost one conversion each root, not one each.
std::string dbpath_of(const std::string &absolute, std::map<std::string, std::string> &known) {
    const size_t slash = absolute.rfind('/');
    if (slash != std::string::npos && slash > 0) {
        auto parent = known.find(absolute.substr(0, slash));
        if (parent != known.end() && parent->second != parent->first) {
            std::string form = parent->second + (parent->second.back() == '/' ? "" : "/") + absolute.substr(slash + 1);
            known.emplace(absolute, form);
            return form;
        }
    }
    std::string form = dbpath_of(absolute);
    known.emplace(absolute, form);
    return form;
}

std::string folder_name(short path) {
    char name[PATH_NAME_MAX] = "";
    if (!path || path_topathname(path, "", name) != 0) return "";
    std::string s = name;
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

void add_folder(std::vector<FiledbFolder> &out, std::set<std::string> &seen, const std::string &absolute,
                FiledbFolder::Role role, std::map<std::string, std::string> *known = nullptr) {
    if (absolute.empty() || absolute[0] != '/' || !seen.insert(absolute).second) return;
    FiledbFolder f;
    f.absolute = absolute;
    f.dbpath = known ? dbpath_of(absolute, *known) : dbpath_of(absolute);
    f.role = role;
    out.push_back(std::move(f));
}

std::vector<std::string> search_folders() {
    std::vector<std::string> out;
    sysmem_handle *h = path_listsearchpath();
    if (!h) return out;
    const char *p = h->data;
    while (p && *p) {
        const char *end = std::strchr(p, '\n');
        std::string line = end ? std::string(p, size_t(end - p)) : std::string(p);
        while (line.size() > 1 && line.back() == '/') line.pop_back();
        if (!line.empty()) out.push_back(line);
        p = end ? end + 1 : nullptr;
    }
    sysmem_freehandle(h);
    return out;
}

void package_folders(const char *sub, std::vector<std::string> &out) {
    if (linklist *l = packages_createsubpathlist(sub, 0)) {
        for (long i = 0; i < linklist_getsize(l); ++i)
            out.push_back(folder_name(short(reinterpret_cast<intptr_t>(linklist_getindex(l, i)))));
        linklist_chuck(l);
    }
}

// Every folder the browsers list: the search path's, the clippings folders
// (the program's and the packages'), the snippets folders (the user's and
// the packages') and the plug-in formats' folders.
std::vector<FiledbFolder> gather_folders() {
    std::vector<FiledbFolder> out;
    std::set<std::string> seen;
    std::vector<std::string> clippings, snippets;
    short found = 0;
    if (nameinpath("clippings", &found) == 0 && found) clippings.push_back(folder_name(found));
    package_folders("clippings", clippings);
    short userapp = 0, usersnippets = 0;
    if (short docs = path_userdocfolder())
        if (path_getpath(docs, path_appbasename(), &userapp) == 0 && path_getpath(userapp, "snippets", &usersnippets) == 0)
            snippets.push_back(folder_name(usersnippets));
    package_folders("snippets", snippets);
    for (const std::string &f : clippings) add_folder(out, seen, f, FiledbFolder::clippings);
    for (const std::string &f : snippets) add_folder(out, seen, f, FiledbFolder::search);
    std::map<std::string, std::string> known;  // the search path lists parents before their subfolders
    for (const std::string &f : search_folders()) add_folder(out, seen, f, FiledbFolder::search, &known);
    media::pluginformats_setup();
    if (auto *manager = media::pluginformats_manager())
        for (juce::AudioPluginFormat *format : manager->getFormats()) {
            const juce::FileSearchPath where = format->getDefaultLocationsToSearch();
            for (int i = 0; i < where.getNumPaths(); i++)
                add_folder(out, seen, where[i].getFullPathName().toStdString(), FiledbFolder::plugins);
        }
    return out;
}

// The classes a user can make: every box class registered, with the object
// database's description and categories, and the database's classes that
// are not loaded yet.
std::vector<FiledbClass> gather_classes() {
    std::vector<FiledbClass> out;
    std::unordered_map<std::string, std::string> tags;
    if (ObjectCategoryTable *table = objdata_categories())
        for (const ObjectCategory &c : table->categories)
            for (dictionary *entry : c.entries) {
                symbol *name = nullptr;
                if (dictionary_getsym(entry, gensym("name"), &name) != KIV_ERR_NONE || !name || !c.name) continue;
                std::string &t = tags[name->name];
                if (!t.empty()) t += ",";
                t += c.name->name;
            }
    std::set<std::string> names;
    if (hashtab *classes = class_namespace_fromsym(gensym("box"))) {
        long n = 0;
        symbol **keys = nullptr;
        hashtab_getkeys(classes, &n, &keys);
        for (long k = 0; k < n; k++)
            if (keys[k] && keys[k]->name[0] && keys[k]->name[0] != '#') names.insert(keys[k]->name);
        if (keys) sysmem_freeptr(keys);
    }
    dictionary *db = objdata_database();
    if (db) {
        long n = 0;
        symbol **keys = nullptr;
        dictionary_getkeys(db, &n, &keys);
        for (long k = 0; k < n; k++) names.insert(keys[k]->name);
        if (keys) dictionary_freekeys(db, n, keys);
    }
    symbol *(*digest)(symbol *) = reinterpret_cast<symbol *(*)(symbol *)>(gensym("objdata_getdigest")->thing);
    for (const std::string &name : names) {
        FiledbClass c;
        c.name = name;
        c.described = db && dictionary_hasentry(db, gensym(name.c_str()));
        if (digest)
            if (symbol *d = digest(gensym(name.c_str()))) c.digest = d->name;
        auto t = tags.find(name);
        if (t != tags.end()) c.tags = t->second;
        out.push_back(std::move(c));
    }
    return out;
}

void folder_changed_hook(const char *absolute) { filedb_fill_folderchanged(absolute); }

}  // namespace

void filedb_fill_start() {
    if (!filedb_database()) return;
    searchpath_setchangehook(&folder_changed_hook);
    auto *job = new Job;
    job->folders = gather_folders();
    job->classes = gather_classes();
    job->withclasses = true;
    start_job(job);
}

void filedb_fill_folderchanged(const char *absolute) {
    if (!filedb_database() || !absolute || !*absolute) return;
    std::string changed = absolute;
    while (changed.size() > 1 && changed.back() == '/') changed.pop_back();
    auto *job = new Job;
    std::set<std::string> seen;
    FiledbFolder::Role role = FiledbFolder::search;
    if (g_listed) {
        auto known = g_listed->find(changed);
        if (known != g_listed->end()) role = known->second;
    }
    add_folder(job->folders, seen, changed, role);
    // A folder made inside a watched one joins the search path with the
    // change: its files are listed now too.
    for (const std::string &f : search_folders())
        if (!g_listed || !g_listed->count(f)) add_folder(job->folders, seen, f, FiledbFolder::search);
    start_job(job);
}

long filedb_fill_generation() { return g_generation; }

bool filedb_fill_busy() { return g_started != g_done.load(); }

void filedb_fill_stop() {
    g_stopping = true;
    if (g_threads) {
        for (systhread t : *g_threads) systhread_join(t, nullptr);
        g_threads->clear();
    }
    searchpath_setchangehook(nullptr);
    if (g_notice) qelem_unset(g_notice);  // nothing to tell the browsers after this
    g_stopping = false;                   // a later start fills again
}

}  // namespace kiv
