// Everything that opens a patcher by file name ends in fileload_dispatch,
// which picks the reader by the file's four-character type (JSON patchers,
// device files, old-format text), guards against a patcher that loads itself
// and brackets the load for loadbang. Around it stand the entry points that
// differ in how the file is found, what arguments the patcher receives and
// whether an open patcher is reused.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kernel/services.h"
#include "kiv/binbuf.h"
#include "kiv/binfile.h"
#include "kiv/filetypes.h"
#include "kiv/kiv.h"
#include "kiv/path.h"
#include "kiv/searchpath.h"
#include "patcher/loadbang.h"
#include "files/nativeconsent.h"
#include "files/packages.h"
#include "patcher/loading.h"
#include "patcher/model.h"

namespace kiv {

// Defined with the device files and the object maker's entries.
void *devicefile_dispatch(const char *name, short path);
void **newobj_vpatcher_capture(void **slot);

namespace {

void *jed_openfile_none(const char *, short) { return nullptr; }
void *jed_showtext_none(const char *, long) { return nullptr; }

LoadingSeams default_seams() {
    LoadingSeams s{};
    s.jed_openfile = &jed_openfile_none;
    s.jed_showtext = &jed_showtext_none;
    s.open_collective = [](const char *, short, uint32_t) -> long { return 0; };
    s.open_project = [](const char *, short, uint32_t) -> long { return 0; };
    s.project_open = [](const char *, short) -> void * { return nullptr; };
    s.project_openitem = [](void *, const char *) -> void * { return nullptr; };
    s.frozen_open = [](const char *device, const char *, long, short *, char **, long *) -> void * {
        error("%s: error opening file", device);
        return nullptr;
    };
    s.unfreeze_device = [](void *, void *, void *) -> long { return -1; };
    s.opened_notify = [](const char *, short, uint32_t) -> long { return 0; };
    s.open_lesson = [](const char *, short) -> long { return 0; };
    return s;
}
LoadingSeams g_seams = default_seams();

std::vector<symbol *> *g_pending = nullptr;  // names being loaded; none until first use

symbol *S(const char *name) { return gensym(name); }

const uint32_t k_eight[] = {type_code("JSON"), type_code("kivb"), type_code("TEXT"), type_code("ZomX"),
                            type_code("kPrj"), type_code("kZip"), type_code("kLsn"), type_code("kPak")};
const uint32_t k_eleven[] = {type_code("JSON"), type_code("kivb"), type_code("TEXT"), type_code("ZomX"),
                             type_code("kPrj"), type_code("kZip"), type_code("kLsn"), type_code("kPak"),
                             type_code("kv@c"), type_code("akvd"), type_code("kSnp")};

bool self_loading(symbol *name) {
    if (!g_pending) return false;
    for (symbol *s : *g_pending)
        if (s == name) return true;
    return false;
}

// The inner suffix: the text from the second-last "." on, or "".
std::string inner_suffix(const char *name) {
    const char *last = std::strrchr(name, '.');
    if (!last || last == name) return "";
    for (const char *p = last - 1; p >= name; --p)
        if (*p == '.') return std::string(p);
    return "";
}

bool equals_nocase(const char *a, const char *b) {
    for (; *a && *b; ++a, ++b)
        if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b))) return false;
    return *a == *b;
}

// A documentation page: a ".xml" file whose inner suffix holds ".kivref.",
// ".kivtut." or ".kivvig.". Sends `showdoc` with its full name to the global object.
bool show_documentation(const char *name, short path, const char *suffix) {
    if (!equals_nocase(suffix, ".xml")) return false;
    std::string inner = inner_suffix(name);
    if (inner.find(".kivref.") == std::string::npos && inner.find(".kivtut.") == std::string::npos &&
        inner.find(".kivvig.") == std::string::npos)
        return false;
    char full[PATH_NAME_MAX];
    full[0] = 0;
    path_topotentialname(path, name, full, 0);
    void *kiv = S("kiv")->thing;
    if (!kiv || !object_is_valid(kiv)) {
        post_warning("method %s called on invalid object", "showdoc");
        return true;
    }
    atom a;
    atom_setsym(&a, gensym(full));
    object_method_typed(kiv, S("showdoc"), 1, &a, nullptr);
    return true;
}

// The first atom of a binbuf, when it is a symbol.
symbol *first_symbol(binbuf *b) {
    long typeoff = 0, stuffoff = 0;
    atom a;
    if (binbuf_getatom(b, &typeoff, &stuffoff, &a) != 0) return nullptr;
    return a.tag == atomtype_sym ? a.value.s : nullptr;
}

// Old-format text: the messages addressed to the loading symbols, evaluated
// with the arguments. *handled is set when the file was shown as a document.
void *old_format_load(const char *name, short path, uint32_t type, long argc, const atom *argv, long edit,
                      bool doc_handled) {
    binbuf *b = binbuf_new();
    if (!b) return nullptr;
    void *patcher = nullptr;
    // A binary message file is read into the buffer and filtered like text,
    // so it reaches no receiver the text could not.
    short binary = 0;
    if (type == type_code("kivb") && binbuf_peekformat(name, path, &binary) != 0) {
        object_free(b);
        return nullptr;
    }
    if (binbuf_read(b, name, path, binary) == 0) {
        symbol *first = first_symbol(b);
        // The format's own header line ("kiv v2;") is refused by the line
        // filter like any other line to the global object.
        if (first && (first == S("kiv") || first == S("#N") || first == S("new") || first == S("table"))) {
            oldtext_filter(b);
            atom args[10];
            long n = argc < 10 ? argc : 10;
            for (long i = 0; i < n; i++) args[i] = argv[i];
            for (long i = n; i < 10; i++) atom_setlong(&args[i], 0);
            void *made = nullptr;
            void **prev = newobj_vpatcher_capture(&made);
            void *result = binbuf_make(b, 9, args, nullptr);
            newobj_vpatcher_capture(prev);
            patcher = made ? made : (result && object_is_valid(result) ? result : nullptr);
        } else if (edit) {
            if (type == type_code("kivb")) {
                sysmem_handle *h = sysmem_newhandle(0);
                long size = 0;
                if (h && binbuf_totext(b, h, &size) == 0) {
                    g_seams.jed_showtext(h->data, size);
                } else {
                    error("Out of memory");
                }
                if (h) sysmem_freehandle(h);
            } else if (!doc_handled) {
                g_seams.jed_openfile(name, path);
            }
        }
    }
    object_free(b);
    return patcher;
}

// A file of a text or binary type that holds a JSON patcher: it begins with
// "{" (after white space) and names its patcher near the start.
bool holds_json_patcher(const char *name, short path) {
    sysfile *f = nullptr;
    if (services().files.path_opensysfile(name, path, &f, 1) != 0 || !f) return false;
    char buf[64] = {};
    int64_t count = sizeof buf;
    kiv_err e = sysfile_read(f, &count, buf);
    sysfile_close(f);
    if (e != KIV_ERR_NONE && count <= 0) return false;
    for (int64_t i = 0; i < count && i < int64_t(sizeof buf); i++) {
        char c = buf[i];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
        return c == '{' && loader_sniffjsonpatcher(name, path) != 0;
    }
    return false;
}

void *dispatch_placeholders(const char *name, short path, uint32_t type, long edit) {
    atom args[10];
    crosshatch(args);
    return fileload_dispatch(name, path, type, 10, args, edit);
}

// A file the user opened joins the recent items; answers `opened`.
long note_recent(const char *name, short path, uint32_t type, long opened = 1) {
    if (opened && g_seams.recent_note) g_seams.recent_note(name, path, type);
    return opened;
}

void send_if(void *x, const char *msg) {
    if (x && object_is_valid(x) && zgetfn(x, S(msg))) object_method(x, S(msg));
}

bool locate_among(char *name, short *path, uint32_t *type, const uint32_t *types, short count) {
    Services &sv = services();
    if (sv.collectives.xpcoll_locatefromcontext &&
        sv.collectives.xpcoll_locatefromcontext(name, path, type, types, count) == 0)
        return true;
    if (sv.collectives.project_fromcontext)
        if (void *project = sv.collectives.project_fromcontext())
            return sv.collectives.project_locatefile &&
                   sv.collectives.project_locatefile(project, name, path, type, types, count, 0) == 0;
    return locatefile_search(name, path, type, types, count, 0) == 0;
}

}  // namespace

LoadingSeams &loading_seams() { return g_seams; }
void loading_seams_reset() { g_seams = default_seams(); }

void fileload_pending_reset() {
    if (g_pending)
        g_pending->clear();
    else
        g_pending = new std::vector<symbol *>();
}

long fileload_pending_count() { return g_pending ? long(g_pending->size()) : 0; }

void *fileload_dispatch(const char *name, short path, uint32_t type, long argc, const atom *argv, long edit) {
    if (!name) return nullptr;
    char suffix[64] = {};
    fileformat_suffix(name, suffix);
    bool json = false, doc = false;
    if (type == type_code("akvd")) return devicefile_dispatch(name, path);
    if (type == type_code("JSON") || type == type_code("kSnp")) {
        json = loader_sniffjsonpatcher(name, path) != 0;
    } else if (type == type_code("TEXT")) {
        if (suffix[0] && fileformat_suffixtotype(gensym(suffix)) == type_code("JSON")) {
            json = loader_sniffjsonpatcher(name, path) != 0;
        } else {
            // A patcher saved over an old text file keeps the file's name and
            // holds JSON: the contents decide, so that every saved file opens again.
            json = holds_json_patcher(name, path);
            if (!json) doc = show_documentation(name, path, suffix);
        }
    } else if (type == type_code("ZomX") || type == type_code("kivb")) {
        json = holds_json_patcher(name, path);
    } else {
        return nullptr;
    }
    symbol *key = gensym(name);
    if (self_loading(key)) {
        error("patcher attempting to load itself: %s", name);
        error("perhaps you have mistakenly named a patcher file the same name as an object it contains. this is "
              "not permitted.");
        return nullptr;
    }
    if (!g_pending) g_pending = new std::vector<symbol *>();
    g_pending->push_back(key);
    long nested = loader_loadbegin(path);
    void *patcher = nullptr;
    if (json) {
        patcher = jpatcher_load_namespace(name, path, short(argc), const_cast<atom *>(argv), S("box"));
    } else {
        patcher = old_format_load(name, path, type, argc, argv, edit, doc);
    }
    if (patcher && jpatcher_is_patcher(patcher)) jpatcher_setfilename(patcher, name, path);
    if (!g_pending->empty()) g_pending->pop_back();
    loader_loadend(patcher, nested);
    return patcher;
}

}  // namespace kiv

using namespace kiv;

extern "C" {

KIV_API void *fileload(const char *name, short path) { return fileload_internal(name, path, 0, 0); }

KIV_API void *fileload_type(const char *name, short path, uint32_t type) {
    return fileload_internal(name, path, type, 0);
}

KIV_API void *fileload_internal(const char *name, short path, uint32_t type, long reuse) {
    if (!name) return nullptr;
    if (reuse)
        if (void *open = fileload_findopenpatcher(name, path)) return open;
    char copy[512];
    std::snprintf(copy, sizeof copy, "%s", name);
    path_setdefault(path, 0);
    loader_setprotected(path > 0);
    if (type == 0 && path_getfiletype(copy, path, &type) != 0) type = 0;
    fileload_pending_reset();
    void *p = dispatch_placeholders(copy, path, type, 1);
    loader_setprotected(0);
    return p;
}

KIV_API void *fileload_typed(const char *name, short path, uint32_t type) {
    if (!name) return nullptr;
    path_setdefault(path, 0);
    loader_setprotected(path > 0);
    void *p = dispatch_placeholders(name, path, type, 0);
    loader_setprotected(0);
    return p;
}

KIV_API void *fileload_extended(const char *name, short path, uint32_t type, short argc, atom *argv, short *out) {
    if (out) *out = 0;
    if (!name) return nullptr;
    char copy[512];
    std::snprintf(copy, sizeof copy, "%s", name);
    path_setdefault(path, 0);
    loader_setprotected(path > 0);
    if (type == 0 && path_getfiletype(copy, path, &type) != 0) type = 0;
    fileload_pending_reset();
    void *p = fileload_dispatch(copy, path, type, argc, argv, 1);
    loader_setprotected(0);
    return p;
}

KIV_API void *fileload_withargs(const char *name, short path, uint32_t type, short argc, atom *argv) {
    atom args[10];
    short n = 0;
    argpad(argc, argv, &n, args);
    return fileload_dispatch(name, path, type, n, args, 0);
}

KIV_API void *intload(const char *name, short path, long, short argc, atom *argv, long edit) {
    if (!name) return nullptr;
    path_iteminfo info{};
    if (path_extendedfileinfo(name, path, &info, k_eight, short(std::size(k_eight)), 1) != 0) return nullptr;
    atom args[10];
    short n = 0;
    argpad(argc, argv, &n, args);
    return fileload_dispatch(name, path, info.type, n, args, edit);
}

KIV_API void *nameload(const char *name, short argc, atom *argv, long front) {
    return nameload_unique(name, argc, argv, front != 0, 0);
}

KIV_API void *nameload_unique(const char *name, short argc, atom *argv, long front, long reuse) {
    if (!name) return nullptr;
    char copy[2048];
    std::snprintf(copy, sizeof copy, "%s", name);
    services().files.path_normalize_nfc(copy, sizeof copy);
    short path = 0;
    uint32_t type = 0;
    if (!locate_among(copy, &path, &type, k_eleven, short(std::size(k_eleven)))) return nullptr;
    if (reuse)
        if (void *open = fileload_findopenpatcher(copy, path)) {
            if (front) send_if(open, "front");
            return open;
        }
    if (type == type_code("JSON") || type == type_code("TEXT") || type == type_code("kSnp") ||
        type == type_code("kivb")) {
        fileload_pending_reset();
        void *p = fileload_withargs(copy, path, type, argc, argv);
        if (p && front) {
            char suffix[64] = {};
            fileformat_suffix(copy, suffix);
            if (equals_nocase(suffix, ".kivhelp")) object_attr_setlong(p, S("ishelpfile"), 1);
        }
        if (p) send_if(p, "vis");
        return p;
    }
    // Collectives, projects, lessons, packages and devices open nothing here.
    return nullptr;
}

KIV_API void *stringload(const char *name) { return fileload_incontext(name, 0); }

KIV_API void *fileload_incontext(const char *name, long reuse) {
    if (!name) return nullptr;
    char copy[2048];
    std::snprintf(copy, sizeof copy, "%s", name);
    services().files.path_normalize_nfc(copy, sizeof copy);
    short path = 0;
    uint32_t type = 0;
    if (!locate_among(copy, &path, &type, k_eight, short(std::size(k_eight)))) return nullptr;
    void *p = reuse ? fileload_findopenpatcher(copy, path) : nullptr;
    if (!p) p = fileload_internal(copy, path, type, 0);
    if (p) send_if(p, "vis");
    return p;
}

}  // extern "C"

namespace kiv {

namespace {
// The file's type when it is one of the twelve kinds opened by type here.
bool own_type_info(const char *name, short path, path_iteminfo *info) {
    // The application's own kinds, and zip archives (package archives install when opened).
    static const uint32_t own[] = {type_code("kv64"), type_code("JSON"), type_code("kivb"), type_code("TEXT"),
                                   type_code("ZomX"), type_code("kPrj"), type_code("kZip"), type_code("kLsn"),
                                   type_code("kPak"), type_code("kv@c"), type_code("akvd"), type_code("kSnp"),
                                   type_code("zip ")};
    return name && path_extendedfileinfo(name, path, info, own, short(std::size(own)), 1) == 0;
}
}  // namespace

bool fileload_isowntype(const char *name, short path) {
    path_iteminfo info{};
    if (!own_type_info(name, path, &info)) return false;
    static const uint32_t opened[] = {type_code("kv64"), type_code("JSON"), type_code("kivb"), type_code("TEXT"),
                                      type_code("kPrj"), type_code("kZip"), type_code("kLsn"), type_code("kPak"),
                                      type_code("kv@c"), type_code("kivc"), type_code("akvd"), type_code("kSnp")};
    return std::find(std::begin(opened), std::end(opened), info.type) != std::end(opened);
}

}  // namespace kiv

extern "C" {

KIV_API long stringload_toplevel(const char *name, short path, uint32_t type) {
    symbol *slash = S("//");
    void *saved = slash->thing;
    slash->thing = S("kiv")->thing;
    void *p = fileload_typed(name, path, type);
    slash->thing = saved;
    if (!p) return 0;
    send_if(p, "front");
    return 1;
}

// The top-level patcher shown in an open window with this file: each window's
// associated view (else its owner) gives its patcher; the first patcher of
// class "jpatcher" without a holding box, in the folder (any folder for path
// id 0) and with that file name. Windows are walked through the window
// class's "iterate" (function, argument), which calls function(owner,
// argument, window) last window first; without a window class (no window
// layer) no file is open.
KIV_API void *jpatcher_findopenwindowbyfile(const char *name, short path) {
    if (!name || !*name) return nullptr;
    class_record *wind = class_findbyname(S("nobox"), S("jwind"));
    if (!wind) return nullptr;
    method iterate = class_method(wind, S("iterate"));
    if (!iterate) return nullptr;
    struct Find {
        symbol *name;
        short path;
        void *found;
    } find{gensym(name), path, nullptr};
    auto step = [](void *owner, void *arg, void *window) -> long {
        auto *f = static_cast<Find *>(arg);
        void *view = window && object_is_valid(window) ? object_attr_getobj(window, S("assoc")) : nullptr;
        if (!view) view = owner;
        if (!view || !object_is_valid(view)) return 0;
        void *p = patcherview_get_patcher(view);
        if (!p || !object_is_valid(p) || object_classname(p) != S("jpatcher")) return 0;
        if (jpatcher_get_box(p)) return 0;
        auto *rec = static_cast<jpatcher *>(p);
        if (f->path != 0 && rec->path != f->path) return 0;
        if (jpatcher_get_filename(p) != f->name) return 0;
        f->found = p;
        return 1;
    };
    using iterate_fn = long (*)(void *, long (*)(void *, void *, void *), void *);
    method_as<iterate_fn>(iterate)(nullptr, +step, &find);
    return find.found;
}

KIV_API void *fileload_findopenpatcher(const char *name, short path) {
    return jpatcher_findopenwindowbyfile(name, path);
}

KIV_API long fileload_openbytype(const char *name, short path) {
    if (!name) return 0;
    path_iteminfo info{};
    if (!kiv::own_type_info(name, path, &info)) {
        // Not one of the application's own files: the `opened` objects may take it.
        uint32_t other = 0;
        if (path_getfiletype(name, path, &other) != 0) return 0;
        return g_seams.opened_notify(name, path, other);
    }
    uint32_t t = info.type;
    if (t == type_code("JSON") || t == type_code("TEXT") || t == type_code("akvd") || t == type_code("kSnp") ||
        t == type_code("kivb")) {
        void *p = fileload_internal(name, path, t, 1);
        if (p) send_if(p, "vis");
        if (p) note_recent(name, path, t);
        return 1;
    }
    if (t == type_code("kv64")) {
        char full[PATH_NAME_MAX];
        full[0] = 0;
        path_topotentialname(path, name, full, 0);
        // A library file the user opens may be a download: it runs only
        // after a yes to the question.
        if (native_consent(full, full)) services().app.loader_loadexternal(full);
        return 1;
    }
    if (t == type_code("kv@c") || t == type_code("kivc")) return note_recent(name, path, t, g_seams.open_collective(name, path, t));
    // A package archive opened by the user installs (or is scheduled for the
    // next start); the user is told either way.
    if (t == type_code("kPak") || t == type_code("zip ")) {
        const long installed = packages_installarchive(name, path, 0, 0);
        if (installed == 0)
            post("package installer: installed the package from %s", name);
        else if (installed < 0)
            error("package installer: %s could not be installed as a package", name);
        return installed >= 0 ? 1 : 0;
    }
    if (t == type_code("kPrj") || t == type_code("kZip")) return note_recent(name, path, t, g_seams.open_project(name, path, t));
    if (t == type_code("kLsn")) return g_seams.open_lesson(name, path);
    // Other files go to the registered openers.
    return g_seams.opened_notify(name, path, t);
}

}  // extern "C"
