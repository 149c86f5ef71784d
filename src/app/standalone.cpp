// Standalone start-up: the collective named after the program, looked for in
// the program's folder, decides at start-up whether the program is the
// editing environment or a standalone application, and is loaded by a
// deferred call when it is. Also the small helpers of this area: the one-copy
// loader and class, a box's scripting name, the shortcut list and stubs kept
// for old plug-ins.
#include "app/standalone.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "files/filetypes_internal.h"
#include "kernel/legacy.h"
#include "kernel/qelem.h"
#include "kiv/atom.h"
#include "kiv/class.h"
#include "kiv/jpatcher.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/searchpath.h"
#include "kiv/symbol.h"
#include "kiv/xpcoll.h"
#include "os/fs.h"
#include "os/os.h"
#include "patcher/loading.h"
#include "projects/collective.h"

namespace kiv {

namespace {

// Keeps the standalone state and loads the program's collective. Stage 1 works out the
// collective's name from the executable and sets the standalone flag; stage 2 then calls
// standalone_stage2, which records whether the file is there and queues standalone_loadcollective,
// so the load runs after the stage has been left. The flags are atomic, and the shortcut list has
// its own lock. The exported functions at the end stand apart from this path.
std::atomic<bool> g_standalone{false};
std::atomic<bool> g_found{false};
std::atomic<bool> g_noclose{false};
class_record *g_onecopy = nullptr;

std::mutex g_shortcuts_lock;
// Made on the first shortcut and read only under g_shortcuts_lock. Each entry holds the first atom
// as given and the joined text of the rest.
std::vector<std::pair<atom, symbol *>> *g_shortcuts = nullptr;

// With no slash rfind gives npos, and npos + 1 wraps to 0, so the whole string is kept:
// "/opt/app/kiv" and "kiv" both give "kiv".
std::string leaf_of(const std::string &path) { return path.substr(path.rfind('/') + 1); }

void *onecopy_new() { return object_alloc(g_onecopy); }

}  // namespace

bool standalone_isstandalone() { return g_standalone.load(); }
void standalone_setstandalone(bool on) {
    g_standalone.store(on);
    // The legacy layer holds its own copy of the flag, so changes must go through this setter to
    // keep the two equal.
    legacy_set_standalone(on);
}
bool standalone_collectivefound() { return g_found.load(); }
bool standalone_cantclosetoplevelpatchers() { return g_noclose.load(); }
void standalone_setcantclosetoplevelpatchers(bool on) { g_noclose.store(on); }

void standalone_reset_for_tests() {
    standalone_setstandalone(false);
    g_found.store(false);
    g_noclose.store(false);
}

std::string standalone_collectivename(const std::string &exe) {
    // A given path is used by its last part; an empty one means the running program, by its base
    // name or, failing that, its executable's name. step_paths passes the path because it calls
    // this before path_startup.
    std::string leaf = exe.empty() ? std::string(path_appbasename() ? path_appbasename() : "") : leaf_of(exe);
    if (exe.empty() && leaf.empty()) leaf = leaf_of(os::dirs_executable());
    char name[PATH_NAME_MAX];
    std::snprintf(name, sizeof name, "%s", leaf.c_str());
    fileformat_init();
    uint32_t appl = fourcc("APPL");
    // Only a suffix belonging to the application type is removed, so another dot in the program's
    // name stays part of the collective's name.
    fileformat_removesuffix(name, &appl, 1, 1);
    symbol *suffix = nullptr;
    fileformat_typetosuffixsym(fourcc("kv@c"), &suffix);
    std::string out = name;
    if (suffix && suffix->name[0]) out += suffix->name;
    return out;
}

long standalone_collectiveexists() {
    std::string name = standalone_collectivename();
    short app = path_getapppath();
    // Without an application folder the bare name is tested, which the system resolves against the
    // current directory.
    if (!app) return os::file_exists(name.c_str()) ? 1 : 0;
    char folder[PATH_NAME_MAX] = "";
    if (path_topotentialname(app, "", folder, 0) != 0) return 0;
    std::string abs = folder;
    // Trailing slashes go first, so "/opt/app/" and a name join with a single slash. An empty name
    // leaves the folder itself, which the is_folder test below turns into 0.
    if (!name.empty()) {
        while (abs.size() > 1 && abs.back() == '/') abs.pop_back();
        abs += "/" + name;
    }
    os::fs_info info;
    if (os::fs_stat(abs.c_str(), &info) != 0 || info.is_folder) return 0;
    return 1;
}

bool standalone_stage2() {
    if (!standalone_isstandalone()) return false;
    if (standalone_collectiveexists()) g_found.store(true);
    if (!standalone_isstandalone()) return false;
    // The load is queued even when no collective was found; it then returns at its first test. The
    // true answer makes step_standalone end stage 2 in either case.
    defer_low_plain(&standalone_loadcollective);
    return true;
}

void standalone_loadcollective() {
    // The file is tested again because this runs later than stage 2 and it may have gone in
    // between.
    if (!g_found.load() || !standalone_collectiveexists()) return;
    std::string name = standalone_collectivename();
    xpcoll *c = xpcoll_openbyname(gensym(name.c_str()), path_getapppath());
    if (!c) {
        error("%s: error opening file", name.c_str());
        return;
    }
    if (long e = xpcoll_readdirectory(c)) {
        error("%s: error %ld making directory", name.c_str(), e);
        // After a failed directory read the collective is freed here, since no reference has been
        // taken yet.
        object_free(c);
        return;
    }
    // The standalone's own collective stays open for the whole run.
    xpcoll_reference(c);
    xpcoll_load(c, 0, nullptr);
}

void onecopy_initclass() {
    // Skips the work when this function already made the class or a box class of that name is
    // registered by other means; in the second case g_onecopy stays null.
    if (g_onecopy || class_getifloaded(gensym("box"), gensym("onecopy"))) return;
    g_onecopy = class_new("onecopy", reinterpret_cast<method>(&onecopy_new), nullptr, long(sizeof(object_header)),
                          nullptr, 0);
    if (g_onecopy) class_register(gensym("box"), g_onecopy);
}

// Stores a shortcut: the first atom is kept unread as its key, the others become one text. The
// atoms 5, open, 3 and 1.5 store 5 with "open 3 1.5". Fewer than two atoms store nothing, and a
// repeated key adds another entry.
void *standalone_shortcut(void *, symbol *, long argc, atom *argv) {
    if (argc <= 1 || !argv) return nullptr;
    std::string text;
    for (long i = 1; i < argc; ++i) {
        char buf[256] = "";
        if (argv[i].tag == atomtype_sym && argv[i].value.s)
            std::snprintf(buf, sizeof buf, "%s", argv[i].value.s->name);
        else if (argv[i].tag == atomtype_long)
            std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(argv[i].value.l));
        else if (argv[i].tag == atomtype_float)
            std::snprintf(buf, sizeof buf, "%g", argv[i].value.f);
        // An atom of another type adds no text but still its space, so it leaves a double space in
        // the middle.
        text += buf;
        text += ' ';
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    // The cut to 1023 characters comes after the join; each single piece was already limited to
    // 255 by its buffer.
    if (text.size() > 1023) text.resize(1023);
    std::lock_guard<std::mutex> lock(g_shortcuts_lock);
    if (!g_shortcuts) g_shortcuts = new std::vector<std::pair<atom, symbol *>>();
    g_shortcuts->push_back({argv[0], gensym(text.c_str())});
    return nullptr;
}

long standalone_shortcutcount() {
    std::lock_guard<std::mutex> lock(g_shortcuts_lock);
    return g_shortcuts ? long(g_shortcuts->size()) : 0;
}

symbol *standalone_shortcuttext(long index) {
    std::lock_guard<std::mutex> lock(g_shortcuts_lock);
    // Valid indexes run from 0 to the count less one, in the order the shortcuts were added;
    // others give null.
    if (!g_shortcuts || index < 0 || index >= long(g_shortcuts->size())) return nullptr;
    return (*g_shortcuts)[size_t(index)].second;
}

}  // namespace kiv

using namespace kiv;

extern "C" {

KIV_API void *onecopy_fileload(const char *name, short path) {
    void *x = fileload_internal(name, path, 0, 1);
    // The method is looked up before the call, so a loaded object without "vis" is returned as it
    // is. A failed load returns null.
    if (x && zgetfn(x, gensym("vis"))) object_method(x, gensym("vis"));
    return x;
}

// Answers 0 with the box's scripting name in out, or -1 with out untouched when either pointer is
// null. The first parameter is ignored.
KIV_API long patcher_boxname(void *, void *box, symbol **out) {
    if (!box || !out) return -1;
    *out = jbox_get_varname(box);
    return 0;
}

KIV_API void inspector_open(void *, void *, void *) {}
KIV_API void notify_free(void *) {}
// Ignores its arguments and answers -1 on every call.
KIV_API short rescopy(uint32_t, short, short) { return -1; }

}  // extern "C"
