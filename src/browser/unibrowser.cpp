// The unified browser's panes: their state, preferences and home addresses
// (see unibrowser.h).
#include "browser/unibrowser.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>

#include "app/preferences.h"
#include "kernel/class_internal.h"
#include "kiv/dictionary.h"
#include "kiv/jpatcher.h"
#include "kiv/path.h"
#include "kiv/searchpath.h"
#include "kiv/semver.h"
#include "kiv/sysmem.h"

namespace kiv {

namespace {

namespace fs = std::filesystem;

// Keeps a window rectangle, an open flag and a home address for each of three browser panes.
// unibrowser_classinit sets everything up: the classes, one unistyle record per pane, the
// preferences and a first search for homes. Preference setters write into the g_panes table and
// copy rectangles on to the style records, and freeing a pane object writes its window's last
// rectangle back there. Homes come from looking through an updates folder and then the
// documentation folder for pages no older than the installed ones. The pane object's methods
// mostly pass commands to its web box or view.
symbol *S(const char *s) { return gensym(s); }

// One row of the pane table. The style records hold the address of rect, so rows must stay where
// they are in memory.
struct Pane {
    const char *kind;    // "docs", "file", "pman"
    // Not always the same as the kind: "pman" has its pages in "package".
    const char *folder;  // its folder inside "unibrowser"
    const char *viewname;
    double rect[4] = {100, 100, 800, 600};
    char open = 0;
    void *current = nullptr;  // none is ever made here
    std::string home{};
    std::string installed{};  // the installed pages' version ("" when unread)
};

// The order matters: the preference functions take the index as a template argument, with 0 for
// docs, 1 for file and 2 for pman.
Pane g_panes[3] = {{"docs", "docs", "##synophrys_docs##"},
                   {"file", "file", "##synophrys_file##"},
                   {"pman", "package", "##synophrys_pman##"}};
// Cleared by unibrowser_set_docsfolder, so that the versions are read again from the new folder.
bool g_versions_read = false;
std::string g_docsfolder;  // set by tests
class_record *g_class = nullptr, *g_styleclass = nullptr;
std::map<symbol *, void *> g_styles;

// Compares by text and gives null for a null or unknown kind, which callers must test for.
Pane *pane_of(symbol *kind) {
    for (Pane &p : g_panes)
        if (kind && std::strcmp(p.kind, kind->name) == 0) return &p;
    return nullptr;
}

// ---- unistyle records ----

struct t_unistyle {
    // Carries a pane's rectangle twice: rect is a copy that refresh_style must renew, while source
    // points at the pane's own values.
    object_header ob;
    symbol *kind;
    double rect[4];
    long zero;
    double *source;
    double unused[4];
};

void unistyle_free(t_unistyle *x) {
    // The map entry goes only if it is this very record, so freeing one that has been replaced
    // does not remove its successor.
    auto it = g_styles.find(x->kind);
    if (it != g_styles.end() && it->second == x) g_styles.erase(it);
}

void refresh_style(Pane &p) {
    auto it = g_styles.find(S(p.kind));
    // Rectangles can change before unibrowser_classinit has made the records; there is then
    // nothing to refresh.
    if (it == g_styles.end()) return;
    auto *st = static_cast<t_unistyle *>(it->second);
    std::memcpy(st->rect, p.rect, sizeof st->rect);
}

// ---- folders and versions ----

std::string docs_folder() {
    // An explicitly set folder comes first, then "docs" at the application's path, then the search
    // path. The result is empty when none of them gives a folder.
    if (!g_docsfolder.empty()) return g_docsfolder;
    char full[PATH_NAME_MAX] = {0};
    if (short app = path_getapppath(); app && path_toabsolutesystempath(app, "docs", full) == 0) {
        std::error_code ec;
        if (fs::is_directory(full, ec)) return full;
    }
    char name[PATH_NAME_MAX] = "docs";
    short found = 0;
    uint32_t type = 0;
    if (locatefile_extended(name, &found, &type, nullptr, 0) == 0 && path_toabsolutesystempath(found, name, full) == 0)
        return full;
    return {};
}

// The folder holding the pane folders under a base folder, "" when missing.
std::string panes_under(const std::string &base) {
    if (base.empty()) return {};
    std::error_code ec;
    fs::path root = fs::path(base);
    // A subfolder of this name is entered when it exists, so the result is either
    // base/8.1.3/unibrowser or base/unibrowser.
    if (fs::is_directory(root / "8.1.3", ec)) root /= "8.1.3";
    root /= "unibrowser";
    return fs::is_directory(root, ec) ? root.string() : std::string();
}

// The version text of a pane folder's info.json, "" when it has none.
std::string folder_version(const fs::path &folder) {
    short path = 0;
    char leaf[PATH_NAME_MAX];
    const std::string info = (folder / "info.json").string();
    std::error_code ec;
    // dictionary_read wants a path number and a leaf, so the full name is split first. A missing
    // file ends here with an empty version.
    if (!fs::exists(info, ec) || path_frompathname(info.c_str(), &path, leaf) != 0) return {};
    dictionary *d = nullptr;
    if (dictionary_read(leaf, path, &d) != KIV_ERR_NONE || !d) return {};
    std::string out;
    const char *text = nullptr;
    symbol *sym = nullptr;
    // The version may be stored as a string or as a symbol. Either way it is copied into out
    // before the dictionary that holds it is freed.
    if (dictionary_getstring(d, S("version"), &text) == KIV_ERR_NONE && text) out = text;
    else if (dictionary_getsym(d, S("version"), &sym) == KIV_ERR_NONE && sym) out = sym->name;
    object_free(d);
    if (out.size() > 64) out.resize(64);
    return out;
}

void read_versions() {
    if (g_versions_read) return;
    // Set before the search, so a missing folder is not looked for again on each call.
    g_versions_read = true;
    const std::string root = panes_under(docs_folder());
    if (root.empty()) return;
    for (Pane &p : g_panes) p.installed = folder_version(fs::path(root) / p.folder);
}

// x older than y (semantic versions); an unreadable installed version is no constraint.
bool older(const std::string &x, const std::string &y) {
    semver a{}, b{};
    // The bound is parsed first: if y can't be read nothing is older than it, but an unreadable x
    // counts as older than a readable y. Versions compare by number, so "8.1.2" is older than
    // "8.1.10" although it sorts after it as text.
    if (semver_parse(y.c_str(), &b) != KIV_ERR_NONE) return false;
    if (semver_parse(x.c_str(), &a) != KIV_ERR_NONE) {
        semver_clear(&b);
        return true;
    }
    const bool result = semver_compare(&a, &b) < 0;
    semver_clear(&a);
    semver_clear(&b);
    return result;
}

std::string file_url(const std::string &name) {
    char conformed[PATH_NAME_MAX] = {0};
    if (path_nameconform(name.c_str(), conformed, 3, 1) != 0) return {};
    std::string url = "file://";
    if (conformed[0] != '/') url += '/';
    static const char *hex = "0123456789ABCDEF";
    // Bytes are taken as unsigned so that both hex digits stay within 0 to 15; a byte of 0xC3
    // becomes "%C3".
    for (const unsigned char c : std::string(conformed)) {
        if (std::isalnum(c) || std::strchr("/-_.~:'", c)) {
            url += char(c);
        } else {
            url += '%';
            url += hex[c >> 4];
            url += hex[c & 15];
        }
    }
    // Addresses of 2048 characters or more are given up. The caller then leaves the home empty, so
    // a later folder can still supply one.
    return url.size() < 2048 ? url : std::string();
}

void look_under(const std::string &base) {
    const std::string root = panes_under(base);
    if (root.empty()) return;
    std::error_code ec;
    for (Pane &p : g_panes) {
        // The first folder to supply a home wins; later calls fill only the gaps.
        if (!p.home.empty()) continue;
        const fs::path folder = fs::path(root) / p.folder;
        if (!fs::is_directory(folder, ec) || !fs::exists(folder / "index.html", ec)) continue;
        const std::string version = folder_version(folder);
        // Pages without a version are passed over. An equal version is accepted, which lets the
        // installed pages themselves serve as home.
        if (version.empty() || (!p.installed.empty() && older(version, p.installed))) continue;
        p.home = file_url((folder / "index.html").string());
    }
}

// ---- preferences ----

template <int N>
kiv_err rect_get(void *, void *, long *ac, atom **av) {
    if (!ac || !av) return KIV_ERR_GENERIC;
    // The caller's array is used when it has room for four atoms; otherwise a new one is allocated
    // and handed back through av.
    if (*ac < 4 || !*av) *av = static_cast<atom *>(sysmem_newptr(4 * long(sizeof(atom))));
    if (!*av) return KIV_ERR_GENERIC;
    *ac = 4;
    for (int i = 0; i < 4; i++) atom_setfloat(&(*av)[i], g_panes[N].rect[i]);
    return KIV_ERR_NONE;
}

template <int N>
kiv_err rect_set(void *, void *, long ac, atom *av) {
    // Values that are not given become 0: setting 10 20 300 leaves the fourth number 0, not its
    // former value.
    for (int i = 0; i < 4; i++) g_panes[N].rect[i] = i < ac && av ? atom_getfloat(&av[i]) : 0;
    refresh_style(g_panes[N]);
    return KIV_ERR_NONE;
}

// Runs later from the queue and asks for a "unibrowser" object with three arguments: an empty
// symbol, the pane's kind and 0. Before the class is registered it does nothing.
void *deferred_open(void *, symbol *, short argc, atom *argv) {
    if (argc < 1 || !g_class) return nullptr;
    atom args[3];
    atom_setsym(args, S(""));
    args[1] = argv[0];
    atom_setlong(args + 2, 0);
    object_new_typed(S("nobox"), S("unibrowser"), 3, args);
    return nullptr;
}

template <int N>
kiv_err open_get(void *, void *, long *ac, atom **av) {
    if (!ac || !av) return KIV_ERR_GENERIC;
    if (*ac < 1 || !*av) *av = static_cast<atom *>(sysmem_newptr(long(sizeof(atom))));
    if (!*av) return KIV_ERR_GENERIC;
    *ac = 1;
    atom_setlong(*av, g_panes[N].open);
    return KIV_ERR_NONE;
}

template <int N>
kiv_err open_set(void *, void *, long ac, atom *av) {
    // This setter acts instead of storing: a value other than 0 queues an open request, and 0 or
    // no value is accepted without effect.
    if (ac < 1 || !av || atom_getlong(av) == 0) return KIV_ERR_NONE;
    // Reopened on the main thread (the preferences are read during start-up).
    atom kind;
    atom_setsym(&kind, S(g_panes[N].kind));
    // The receiver is simply the first style record, or null when there is none; deferred_open
    // ignores it and goes by the kind in its argument.
    defer_low(g_styles.empty() ? nullptr : g_styles.begin()->second, reinterpret_cast<method>(&deferred_open), nullptr,
              1, &kind);
    return KIV_ERR_NONE;
}

// ---- the pane object ----

struct t_unibrowser {
    object_header ob;
    void *patcher;
    void *view;
    void *web;
    void *portsource;
    symbol *url;
    symbol *kind;
    double rect[4];
};

// The open entry: no window is made here.
void *unibrowser_new(symbol *s, long argc, atom *argv) {
    // The request goes to the observer, if one is set, with its arguments unchanged. The null
    // result means that no object comes of it.
    if (unibrowser_observer observer = unibrowser_open_observer()) observer(s, argc, argv);
    return nullptr;
}

// Called both when a page has loaded and when the port changes, so the page learns the current
// port whichever happens last.
void tell_port(t_unibrowser *x) {
    if (!x->portsource || !x->web) return;
    atom a;
    atom_setlong(&a, object_attr_getlong(x->portsource, S("port")));
    object_method_typed(x->web, S("port"), 1, &a, nullptr);
}

void go_home(t_unibrowser *x) {
    // Searched anew each time, so pages that have arrived in the updates folder since the last
    // search are used.
    unibrowser_resolvehomes();
    Pane *p = pane_of(x->kind);
    const std::string home = p ? p->home : std::string();
    void *named = S(p ? p->viewname : "##synophrys_docs##")->thing;
    const char *current = x->url ? x->url->name : "";
    // Only the beginning is compared, so an address with something after the home, such as a "#"
    // part, still counts as being there. An empty home matches any address. The named object is
    // then sent an empty url; otherwise the web box reads the home.
    if (std::strncmp(current, home.c_str(), home.size()) == 0 && named) {
        dictionary *d = dictionary_new();
        dictionary_appendstring(d, S("url"), "");
        object_method(named, S("goto_url"), d);
        object_free(d);
    } else if (x->web) {
        object_method(x->web, S("read"), S(home.c_str()));
    }
    x->url = S(home.c_str());
}

// Handles three events: the patcher being freed, which ends this object too, a finished page load,
// and changed attributes of the view or the port source.
void *m_notify(t_unibrowser *x, symbol *, symbol *msg, void *sender, void *data) {
    if (msg == S("free") && sender == x->patcher) {
        object_detach_byptr(x, x->patcher);
        if (x->view) object_detach_byptr(x, x->view);
        // Cleared before the object frees itself, because unibrowser_free would otherwise free the
        // patcher a second time.
        x->patcher = nullptr;
        object_free(x);
        return nullptr;
    }
    if (msg == S("onloadend")) {
        tell_port(x);
        return nullptr;
    }
    if (msg != S("attr_modified") || !data) return nullptr;
    symbol *name = static_cast<symbol *>(object_method(data, S("getname")));
    if (name == S("rect") && sender == x->view && x->view) {
        object_attr_getdouble_array(x->view, S("rect"), 4, x->rect);
        if (x->web) {
            atom r[4];
            // The web box fills the window from its own origin: a window rectangle of 100 100 800
            // 600 gives the box 0 0 800 600.
            atom_setfloat(r, 0), atom_setfloat(r + 1, 0), atom_setfloat(r + 2, x->rect[2]), atom_setfloat(r + 3, x->rect[3]);
            const bool presentation = patcherview_get_presentation(x->view) != 0;
            // The box has a separate rectangle for each mode, so the one the view is showing now
            // is set.
            object_attr_setvalueof(x->web, S(presentation ? "presentation_rect" : "patching_rect"), 4, r);
        }
    } else if (name == S("port") && sender != x->view) {
        tell_port(x);
    }
    return nullptr;
}

// The web box writes its answer through the pointer; without a web box the answer is 0.
char web_answers(t_unibrowser *x, const char *query) {
    char v = 0;
    if (x->web) object_method(x->web, S(query), &v);
    return v;
}

char find_active(t_unibrowser *x) {
    long v = 0;
    // The view is asked only if it has this method, and the number comes back in the pointer
    // result.
    if (x->view && zgetfn(x->view, S("find_active"))) v = long(intptr_t(object_method(x->view, S("find_active"))));
    return v != 0;
}

void *m_updatecommand(t_unibrowser *x, symbol *command, int *handled) {
    static const char *const kEdit[] = {"cut", "copy", "paste", "selectall", "undo", "clr", "redo"};
    bool edit = false;
    for (const char *n : kEdit) edit = edit || command == S(n);
    // Editing commands are reported as not handled and get 0 as their result; other names, known
    // or not, are reported as handled. The enabled state travels back as a number in the returned
    // pointer.
    if (handled) *handled = edit ? 0 : 1;
    long enabled = 0;
    if (command == S("browser_fwd")) enabled = x->web && web_answers(x, "canforward");
    else if (command == S("browser_back")) enabled = x->web && web_answers(x, "canback");
    else if (command == S("find")) enabled = 1;
    else if (command == S("findnext") || command == S("findprev")) enabled = x->web && find_active(x);
    else if (command == S("browser_home")) enabled = x->web != nullptr;
    return reinterpret_cast<void *>(intptr_t(enabled));
}

void *m_fwd(t_unibrowser *x) {
    if (x->web) object_method(x->web, S("forward"));
    return nullptr;
}
void *m_back(t_unibrowser *x) {
    if (x->web) object_method(x->web, S("back"));
    return nullptr;
}
void *m_find(t_unibrowser *x, symbol *, long argc, atom *argv) {
    // The search text goes to the view, whereas the next and previous steps below go to the web
    // box.
    if (x->web && x->view) object_method_typed(x->view, S("rawfind"), argc, argv, nullptr);
    return nullptr;
}
void *m_findnext(t_unibrowser *x) {
    if (x->web) object_method(x->web, S("findnextclicked"));
    return nullptr;
}
void *m_findprev(t_unibrowser *x) {
    if (x->web) object_method(x->web, S("findprevclicked"));
    return nullptr;
}
void *m_home(t_unibrowser *x) {
    if (x->web) go_home(x);
    return nullptr;
}

void unibrowser_free(t_unibrowser *x) {
    void *app = S("kiv")->thing;
    const bool quitting = app && object_attr_getlong(app, S("quitting")) != 0;
    if (x->portsource) object_detach_byptr(x, x->portsource);
    if (x->web) object_detach_byptr(x, x->web);
    Pane *p = pane_of(x->kind);
    if (p && x->view) {
        // The rectangle must be read before the patcher is freed further down, while the view can
        // still be asked.
        object_attr_getdouble_array(x->view, S("rect"), 4, p->rect);
        refresh_style(*p);
    }
    if (void *patcher = x->patcher) {
        // The field is cleared and the patcher detached before it is freed, so its "free" notice
        // does not reach m_notify and free this object again.
        x->patcher = nullptr;
        object_detach_byptr(x, patcher);
        object_free(patcher);
    }
    if (p && p->current == x) {
        p->current = nullptr;
        // When the program is quitting the flag is left alone, so open_get goes on reporting the
        // pane as open.
        if (!quitting) p->open = 0;
    }
}

}  // namespace

// Returns a reference, so a caller sets the observer by assigning to the result.
unibrowser_observer &unibrowser_open_observer() {
    static unibrowser_observer observer = nullptr;
    return observer;
}

void unibrowser_resolvehomes() {
    // Old homes must go first, because look_under skips panes that already have one.
    for (Pane &p : g_panes) p.home.clear();
    read_versions();
    char prefs[PATH_NAME_MAX] = {0};
    if (preferences_folder_name(prefs, sizeof prefs, true)) {
        std::error_code ec;
        const fs::path updates = fs::path(prefs) / "Updates";
        // Searched before the documentation folder, so an update that is not older than the
        // installed pages takes precedence over them.
        if (fs::is_directory(updates, ec)) look_under(updates.string());
    }
    look_under(docs_folder());
}

std::string unibrowser_home(const char *kind) {
    Pane *p = pane_of(S(kind));
    return p ? p->home : std::string();
}

// Makes the stored versions stale but leaves the homes as they are; unibrowser_resolvehomes must
// be called for the new folder to take effect.
void unibrowser_set_docsfolder(const std::string &folder) {
    g_docsfolder = folder;
    g_versions_read = false;
    for (Pane &p : g_panes) p.installed.clear();
}

// Gives the pane's own four numbers, not a copy, so later changes show through the pointer. Null
// for an unknown kind.
const double *unibrowser_rect(const char *kind) {
    Pane *p = pane_of(S(kind));
    return p ? p->rect : nullptr;
}

void *unistyle_for(symbol *kind) {
    auto it = g_styles.find(kind);
    return it == g_styles.end() ? nullptr : it->second;
}

void unibrowser_classinit() {
    if (g_class) return;
    for (const char *s : {"docs", "file", "pman", "clr", "redo", "selectall", "port", "onloadend"}) S(s);
    class_record *c = class_new("unibrowser", as_method(&unibrowser_new), as_method(&unibrowser_free),
                                long(sizeof(t_unibrowser)), nullptr, atomtype_gimme, 0);
    class_addmethod(c, as_method(&m_notify), "notify", atomtype_cant, 0);
    class_addmethod(c, as_method(&m_updatecommand), "updatecommand", atomtype_cant, 0);
    class_addmethod(c, as_method(&m_fwd), "browser_fwd", 0);
    class_addmethod(c, as_method(&m_back), "browser_back", 0);
    class_addmethod(c, as_method(&m_find), "find", atomtype_gimme, 0);
    class_addmethod(c, as_method(&m_findnext), "findnext", 0);
    class_addmethod(c, as_method(&m_findprev), "findprev", 0);
    class_addmethod(c, as_method(&m_home), "browser_home", 0);
    class_addattr(c, attr_offset_new("view", S("object"), 0, nullptr, nullptr, long(offsetof(t_unibrowser, view))));
    class_register(S("nobox"), c);
    // Marks the class as ready: deferred_open refuses to work without it, and a second call of
    // this function returns at once.
    g_class = c;

    // The unistyle records: made, never registered (they can't be made by name).
    g_styleclass = class_new("unistyle", nullptr, as_method(&unistyle_free), long(sizeof(t_unistyle)), nullptr, 0);
    // The records are made before the preferences are defined, so a setter called from then on
    // finds a record to refresh. A pane whose record can't be allocated goes without one.
    for (Pane &p : g_panes) {
        auto *st = static_cast<t_unistyle *>(object_alloc(g_styleclass));
        if (!st) continue;
        st->kind = S(p.kind);
        std::memcpy(st->rect, p.rect, sizeof st->rect);
        st->zero = 0;
        // Points into g_panes, so the style sees changes to the pane's rectangle here even before
        // its own copy is refreshed.
        st->source = p.rect;
        for (double &u : st->unused) u = 1;
        g_styles[st->kind] = st;
    }

    // The template index must match the pane's row in g_panes, or one pane's window would be
    // stored under another's name.
    preferences_define("unibrowser_docsrect", "atom", "Documents Browser Window Location", "rect", "", 0,
                       as_method(&rect_get<0>), as_method(&rect_set<0>), 1);
    preferences_define("unibrowser_docsopen", "long", "Documents Browser Open State", nullptr, "", 0,
                       as_method(&open_get<0>), as_method(&open_set<0>), 1);
    preferences_define("unibrowser_filerect", "atom", "File Browser Window Location", "rect", "", 0,
                       as_method(&rect_get<1>), as_method(&rect_set<1>), 1);
    preferences_define("unibrowser_fileopen", "long", "File Browser Open State", nullptr, "", 0,
                       as_method(&open_get<1>), as_method(&open_set<1>), 1);
    preferences_define("unibrowser_pmanrect", "atom", "Package Manager Window Location", "rect", "", 0,
                       as_method(&rect_get<2>), as_method(&rect_set<2>), 1);
    preferences_define("unibrowser_pmanopen", "long", "Package Manager Open State", nullptr, "", 0,
                       as_method(&open_get<2>), as_method(&open_set<2>), 1);
    unibrowser_resolvehomes();
}

}  // namespace kiv
