// Projects: the menu commands of the project class with their enabling rules,
// the attributes that need accessors or setters with their inspector labels
// and categories, the dependency pairs of the project tree, and the open
// actions file that a project folder may carry.
//
// Open actions send messages to named receivers when a project opens. A
// project folder may come from anywhere (a download, an archive, a shared
// drive), so its actions run only when the user has agreed to this exact
// content: the user is asked once per content, and the agreed text is kept in
// the user's preferences folder; any change to the file asks again.
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/alerts.h"
#include "app/preferences.h"
#include "files/filetypes_internal.h"
#include "patcher/loading.h"
#include "kernel/kernel.h"
#include "kiv/atom.h"
#include "kiv/attribute.h"
#include "kiv/attrstate.h"
#include "kiv/binbuf.h"
#include "kiv/class.h"
#include "kiv/dictionary.h"
#include "kiv/hashtab.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/qelem.h"
#include "kiv/symbol.h"
#include "kiv/sysfile.h"
#include "kiv/sysmem.h"
#include "projects/project.h"

namespace kiv {

namespace {

// Interned symbols are compared by pointer here: onoff_set and m_getimplicititems test names with
// == against S("..."), which holds because gensym gives the same symbol for the same text.
symbol *S(const char *s) { return gensym(s); }

// Casts any function pointer to the generic method type for registration. The cast drops the
// signature, so the compiler no longer checks it: a function registered this way must keep the
// parameters its caller will pass.
template <typename F>
method as_method(F f) {
    return reinterpret_cast<method>(f);
}

// One constant for the command that opens the file and the code that runs it, so both work on the
// same name in the project folder.
constexpr const char *kOpenActions = "openactions.txt";
constexpr const char *kTrustFile = "projectopenactions.json";
// Open actions longer than this are never remembered as trusted (the user is asked each time).
constexpr int64_t kTrustMax = 65536;

// Where agreed texts are kept. A folder of 0 means the preferences folder, looked up on each use
// by trust_folder; project_settruststore replaces both values.
std::string g_truststore = kTrustFile;
short g_trustfolder = 0;

// Tells whether the project has a name and a real folder. Both 0 and kProjNoFolder count as no
// folder, and a null project is accepted, so the enabling rules can call this without checks of
// their own.
bool has_folder(project *p) { return p && p->name && p->name->name[0] && p->folder != 0 && p->folder != kProjNoFolder; }

// ---- commands ----

long en_hasfolder(project *p, symbol *) { return has_folder(p) ? 1 : 0; }
long en_always(project *, symbol *) { return 1; }
long en_never(project *, symbol *) { return 0; }
long en_notdevice(project *p, symbol *) { return project_isdeviceproject(p) ? 0 : 1; }

// Reveals the project folder inside its parent, so the path must first be split. With
// "/work/demo/" the trailing slash is cut to give "/work/demo", then the parent is "/work" and the
// leaf "demo"; the parent's folder id and the leaf go to the workspace object. Any failed step
// ends the command silently.
void *cmd_showprojectfolder(project *p, symbol *, void *, void *, void *) {
    short folder = project_getprojectfolder(p);
    char abs[PATH_NAME_MAX], parent[PATH_NAME_MAX], leaf[PATH_NAME_MAX];
    if (!folder || path_topathname(folder, "", abs) != 0) return nullptr;
    size_t n = std::strlen(abs);
    // The test n > 1 keeps a bare "/" intact instead of turning it into an empty path.
    if (n > 1 && abs[n - 1] == '/') abs[n - 1] = 0;
    if (path_splitnames(abs, parent, leaf) != 0 || !leaf[0]) return nullptr;
    short up = project_folderid(parent);
    if (!up) return nullptr;
    void *ws = object_new_typed(S("nobox"), S("workspace"), 0, nullptr);
    if (!ws) return nullptr;
    object_method(ws, S("revealinfinder"), reinterpret_cast<void *>(intptr_t(up)), S(leaf));
    object_free(ws);
    return nullptr;
}

// Opens the actions file for editing and creates an empty one first when there is none. The link
// test has to come before path_exists, since a dangling link could look like a missing file and be
// created through.
void *cmd_showopenactions(project *p, symbol *, void *, void *, void *) {
    if (!project_has_path(p)) return nullptr;
    short folder = project_getprojectfolder(p);
    if (!folder) return nullptr;
    // A link at the name (dangling ones too) is neither made into a file nor opened.
    if (project_islink(folder, kOpenActions)) {
        object_error(p, "%s in the project folder is a link; it is not opened", kOpenActions);
        return nullptr;
    }
    if (!path_exists(folder, kOpenActions)) {
        sysfile *f = nullptr;
        if (path_createsysfile(kOpenActions, folder, fourcc("TEXT"), &f) != 0) return nullptr;
        // The new file is closed before the editor opens it, so no handle from here is left on it.
        sysfile_close(f);
    }
    loading_seams().jed_openfile(kOpenActions, folder);
    return nullptr;
}

void *cmd_consolidate(project *p, symbol *, void *, void *, void *) {
    project_consolidate(p, true);
    return nullptr;
}

void *cmd_deconsolidate(project *p, symbol *, void *, void *, void *) {
    project_consolidate(p, false);
    return nullptr;
}

void *cmd_snapshot(project *p, symbol *, void *, void *, void *) {
    project_snapshot(p);
    return nullptr;
}

void *cmd_reloadproject(project *p, symbol *, void *, void *, void *) {
    object_method(p, S("reloadproject_internal"));
    return nullptr;
}

// Opens an inspector on this project: the project itself is passed as the single argument atom,
// and the object created is not kept here.
void *cmd_showprojectinspector(project *p, symbol *, void *, void *, void *) {
    atom a;
    atom_setobj(&a, p);
    object_new_typed(S("nobox"), S("singleinspector"), 1, &a);
    return nullptr;
}

void *cmd_projectsearchpaths(project *p, symbol *, void *, void *, void *) {
    project_opensearchpathwindow(p);
    return nullptr;
}

void *cmd_addexistingfile(project *p, symbol *, void *, void *, void *) {
    project_addexistingfile(p);
    return nullptr;
}

void *cmd_addnewfile(project *p, symbol *, void *, void *, void *) {
    project_addnewfile(p, nullptr);
    return nullptr;
}

// Handler for table rows that have no work of their own but still need registering, so that their
// enabling rule can be asked: en_never keeps "savecoll" disabled, while en_always answers yes for
// "sidebarsearchbarenabler".
void *cmd_nothing(project *, symbol *, void *, void *, void *) { return nullptr; }

// The message every command arrives through: runs the command and answers
// that it was handled.
long command_message(project *p, symbol *s, long, atom *, atom *rv) {
    object_handlecommand(p, s, nullptr, nullptr, nullptr);
    if (rv) atom_setlong(rv, 1);
    return 0;
}

// Reports the command as handled even when cmd is null, and in that case answers disabled.
// Otherwise the answer comes from the enabling rule registered for it in project_addcommands.
long m_updatecommand(project *p, symbol *cmd, long *handled) {
    if (handled) *handled = 1;
    return cmd ? object_commandenabled(p, cmd) : 0;
}

// ---- attributes ----

kiv_err give_one(long *count, atom **atoms, const atom &a) {
    char alloc = 0;
    if (atom_alloc(count, atoms, &alloc) != KIV_ERR_NONE) return KIV_ERR_OUT_OF_MEMORY;
    **atoms = a;
    *count = 1;
    return KIV_ERR_NONE;
}

// Works the path out on each read instead of storing it. The answer is the empty symbol, still
// with success, unless the project has a name, a negative folder id and a .kivproj file of that
// name on disk: a project "demo" needs "demo.kivproj" in its folder.
kiv_err filepath_get(project *p, void *, long *count, atom **atoms) {
    atom a;
    atom_setsym(&a, S(""));
    if (p->name && p->name->name[0] && p->folder < 0) {
        char file[PATH_NAME_MAX], abs[PATH_NAME_MAX];
        std::snprintf(file, sizeof file, "%s.kivproj", p->name->name);
        if (path_exists(p->folder, file) && path_topathname(p->folder, file, abs) == 0) atom_setsym(&a, S(abs));
    }
    return give_one(count, atoms, a);
}

// The position in this table is the attribute's value and the entry is the code kept in the
// project. The order must match the "enumvals" list in project_addattributes, otherwise the
// inspector shows one type and stores another.
const uint32_t kDeviceTypes[4] = {0, 0x61616161, 0x6d6d6d6d, 0x69696969};  // none, 'aaaa', 'mmmm', 'iiii'

// Turns the stored code into its table index: 0x6d6d6d6d gives 2. The search starts at 1 because
// index 0 is already the answer for "none" and for a code that is not in the table.
kiv_err akvdtype_get(project *p, void *, long *count, atom **atoms) {
    long index = 0;
    for (long i = 1; i < 4; ++i)
        if (p->akvdtype == kDeviceTypes[i]) index = i;
    atom a;
    atom_setlong(&a, index);
    return give_one(count, atoms, a);
}

// The reverse of akvdtype_get: index 3 stores 0x69696969. An index outside 0 to 3, such as 7 or
// -1, or a call without arguments, stores 0.
kiv_err akvdtype_set(project *p, void *, long argc, atom *argv) {
    long index = argc > 0 && argv ? long(atom_getlong(argv)) : 0;
    p->akvdtype = index >= 0 && index < 4 ? kDeviceTypes[index] : 0;
    return KIV_ERR_NONE;
}

// One setter for two attributes, which asks the attribute for its name to find the field to write.
// Another attribute given this setter needs its own line here, or its value is dropped without an
// error. Nonzero numbers are stored as 1, and missing arguments as 0.
kiv_err onoff_set(project *p, void *attr, long argc, atom *argv) {
    char v = char(argc > 0 && argv && atom_getlong(argv) != 0);
    symbol *name = static_cast<symbol *>(object_method(attr, S("getname")));
    if (name == S("hideprojectwindow")) p->hideprojectwindow = v;
    if (name == S("autolocalize")) p->autolocalize = v;
    return KIV_ERR_NONE;
}

// A missing or non-symbol argument stores the empty symbol, so the field is never null after a
// set.
kiv_err browsertext_set(project *p, void *, long argc, atom *argv) {
    p->browsertext = argc > 0 && argv && atom_gettype(argv) == atomtype_sym ? atom_getsym(argv) : S("");
    return KIV_ERR_NONE;
}

// Clears devpathfromfile and then calls project_devpath_setbyuser, so a value set through the
// attribute is recorded as the user's choice and not as one read from the file. devpath_set keeps
// to the same steps.
kiv_err devpathtype_set(project *p, void *, long argc, atom *argv) {
    p->devpathfromfile = 0;
    project_setdevpathtype(p, argc > 0 && argv ? long(atom_getlong(argv)) : 0);
    project_devpath_setbyuser(p);
    return KIV_ERR_NONE;
}

// Anything but a symbol is passed on as null, which leaves it to project_setdevpath to deal with a
// missing path.
kiv_err devpath_set(project *p, void *, long argc, atom *argv) {
    symbol *v = argc > 0 && argv && atom_gettype(argv) == atomtype_sym ? atom_getsym(argv) : nullptr;
    p->devpathfromfile = 0;
    project_setdevpath(p, v, true);
    project_devpath_setbyuser(p);
    return KIV_ERR_NONE;
}

// The text is parsed into atoms, so a value with spaces that is meant as one item must carry its
// own double quotes.
void decorate(class_record *c, const char *attr, const char *what, const char *type, const char *text) {
    class_attr_addattr_parse(c, S(attr), what, S(type), 0, text);
}

// ---- the tree's dependency pairs ----

long m_getimplicititems(project *p, void *category, symbol *item, long *count, atom **atoms) {
    if (!count || !atoms) return -1;
    if (project_categoryname(category) != S("patchers") || !item) {
        *count = 0;
        return -1;
    }
    // Carries the search through project_foreachitem's single void pointer, since a lambda that
    // captured these variables could not be converted to a plain function pointer.
    struct Walk {
        symbol *item;
        std::vector<project_itempair> found;
        long total = 0;
    } w{item, {}, 0};
    project_foreachitem(
        p,
        [](project *, projectentry *e, void *cat, void *arg) -> long {
            auto *walk = static_cast<Walk *>(arg);
            // Counted before the filter, so total is the number of entries visited and not the
            // number of matches.
            ++walk->total;
            void *parent = nullptr;
            if (!e->explicit_ && e->parents && hashtab_lookup(e->parents, walk->item, &parent) == KIV_ERR_NONE)
                walk->found.push_back({cat, e->name});
            return 0;
        },
        &w);
    // A caller's own array must have room for the whole project, not just the matches: with 10
    // entries, 3 of them matching, an array of 5 is refused. A count of 0 or a null array asks for
    // allocation instead.
    if (*count > 0 && *atoms && *count < w.total) return -4;
    if (w.found.empty()) {
        *count = 0;
        return -1;
    }
    // The array made here is sized by the matches alone, unlike the check on a caller's array, and
    // belongs to the caller afterwards.
    if (*count == 0 || !*atoms) {
        *atoms = static_cast<atom *>(sysmem_newptrclear(uint64_t(w.found.size()) * sizeof(atom)));
        if (!*atoms) return -4;
    }
    long n = 0;
    for (const project_itempair &pair : w.found) {
        // Each pair is copied to its own block because w.found is destroyed on return, and atoms
        // pointing into it would dangle.
        auto *copy = static_cast<project_itempair *>(sysmem_newptr(sizeof(project_itempair)));
        if (!copy) return -4;
        *copy = pair;
        atom_setobj(&(*atoms)[n++], copy);
    }
    *count = n;
    return 0;
}

// ---- open actions ----

bool read_text(const char *name, short folder, std::string *out) {
    sysmem_handle *h = nullptr;
    long size = 0;
    if (readtohandle(name, folder, &h, &size) != 0 || !h) return false;
    out->assign(h->data ? h->data : "", size_t(size > 0 ? size : 0));
    sysmem_freehandle(h);
    return true;
}

// Answers 0 when there is no folder to use. trusted then says no and remember_trust does nothing,
// so the user is simply asked each time.
short trust_folder() {
    if (g_trustfolder) return g_trustfolder;
    short folder = 0;
    if (preferences_path("", 1, &folder) != 0) return 0;
    return folder;
}

// True only when the text kept under this key equals the current text exactly. A missing folder,
// an unreadable store or an absent key all answer false, so failure leads to the question and
// never to running the actions.
bool trusted(const std::string &key, const std::string &text) {
    short folder = trust_folder();
    dictionary *d = nullptr;
    if (!folder || dictionary_read(g_truststore.c_str(), folder, &d) != KIV_ERR_NONE || !d) return false;
    const char *kept = nullptr;
    bool same = dictionary_getstring(d, S(key.c_str()), &kept) == KIV_ERR_NONE && kept && text == kept;
    object_free(d);
    return same;
}

void remember_trust(const std::string &key, const std::string &text) {
    // The text is stored as a C string, which would be cut at a zero byte. The kept part would
    // then stand for content the user did not see as a whole, so such a text is not stored.
    if (int64_t(text.size()) > kTrustMax || text.find('\0') != std::string::npos) return;
    short folder = trust_folder();
    if (!folder) return;
    dictionary *d = nullptr;
    // The existing store is read first and extended, so that agreements for other projects survive
    // the write; a new dictionary is begun only when none can be read.
    if (dictionary_read(g_truststore.c_str(), folder, &d) != KIV_ERR_NONE || !d) d = dictionary_new();
    if (!d) return;
    dictionary_appendstring(d, S(key.c_str()), text.c_str());
    dictionary_write(d, g_truststore.c_str(), folder);
    object_free(d);
}

}  // namespace

// Runs the actions in stages: find and read the file, get consent, then parse and evaluate.
// Answers 0 when there is nothing to run, the user declines or the binbuf cannot be made. An
// answer of 1 means the consent stage was passed, not that the text parsed.
long project_runopenactions(project *p) {
    if (!project_has_path(p)) return 0;
    short folder = project_getprojectfolder(p);
    if (!folder || !path_exists(folder, kOpenActions)) return 0;
    std::string text;
    char abs[PATH_NAME_MAX];
    if (!read_text(kOpenActions, folder, &text) || path_topathname(folder, "", abs) != 0) return 0;
    // A file of nothing but white space, such as the empty one cmd_showopenactions creates, has no
    // actions, so the user is not bothered with a question.
    if (text.find_first_not_of(" \t\r\n") == std::string::npos) return 0;
    // The key is the folder's absolute path, so the same text in a moved or copied project is
    // asked about again, as is changed text in the same place.
    if (!trusted(abs, text)) {
        char message[512];
        std::snprintf(message, sizeof message, "The project \"%s\" has open actions.", p->name->name);
        long answer = advise_explain(message,
                                     "Its openactions.txt sends messages to the program each time the project "
                                     "opens. Run them only when you trust where this project came from.",
                                     "Don't Run", "Run", nullptr);
        // Only 2, the "Run" button, counts as consent; any other answer leaves the actions unrun
        // and stores nothing, so the next opening asks again.
        if (answer != 2) {
            object_post(p, "open actions of project %s were not run", p->name->name);
            return 0;
        }
        remember_trust(abs, text);
    }
    binbuf *b = binbuf_new();
    if (!b) return 0;
    // The binbuf is filled from the string that was compared and agreed to, not from a second read
    // of the file, so an edit made while the question is open cannot slip in. Each step depends on
    // the one before: evaluation happens only if the copy and the parse both succeed.
    sysmem_handle *h = sysmem_newhandle(0);
    if (h && sysmem_ptrandhand(text.data(), h, text.size()) == KIV_ERR_NONE && binbuf_text(b, h, long(text.size())) == 0)
        binbuf_eval(b, 0, nullptr, nullptr);
    if (h) sysmem_freehandle(h);
    object_free(b);
    return 1;
}

namespace {
// Set from outside, so this code needs no knowledge of the window. While it is null,
// project_windowlayout does nothing.
project_layoutfn g_layout = nullptr;
}

void project_setwindowlayout(project_layoutfn fn) { g_layout = fn; }
void project_windowlayout(project *p) {
    if (g_layout && p) g_layout(p);
}

// Redirects the store of agreed texts. A null or empty name goes back to the default file name,
// and a folder of 0 back to the preferences folder.
void project_settruststore(const char *name, short folder) {
    g_truststore = name && name[0] ? name : kTrustFile;
    g_trustfolder = folder;
}

namespace {
// The project inspector's shape: its title, the width of its name column and its size.
void *inspector_title(project *) { return symbol_tr(S("Project Inspector")); }
// The name column takes 260 of the 400 units of width that inspector_rect asks for, leaving 140
// for the values.
void *inspector_customize(project *, void *inspector) {
    if (inspector && object_is_valid(inspector)) object_attr_setlong(inspector, S("name_width"), 260);
    return nullptr;
}
// Sets the size only; the two position outputs are left as the caller had them.
void *inspector_rect(project *, double *, double *, double *width, double *height) {
    if (width) *width = 400;
    if (height) *height = 280;
    return nullptr;
}
}  // namespace

// Registers the commands from one table, so a new command needs a row with its handler and
// enabling rule and no other change here. The other messages of the class are added after it.
void project_addcommands(void *cls) {
    auto *c = static_cast<class_record *>(cls);
    struct Row {
        const char *name;
        void *(*fn)(project *, symbol *, void *, void *, void *);
        long (*enabler)(project *, symbol *);
    };
    // Commands whose work belongs to the project window or the device export
    // stay disabled until those exist, and "savecoll" builds nothing yet.
    const Row rows[] = {
        {"showprojectfolder", &cmd_showprojectfolder, &en_hasfolder},
        {"showopenactions", &cmd_showopenactions, &en_hasfolder},
        {"consolidate", &cmd_consolidate, &en_hasfolder},
        {"snapshot", &cmd_snapshot, &en_hasfolder},
        {"deconsolidate", &cmd_deconsolidate, &en_hasfolder},
        {"reloadproject", &cmd_reloadproject, &en_hasfolder},
        {"showprojectinspector", &cmd_showprojectinspector, &en_always},
        {"projectsearchpaths", &cmd_projectsearchpaths, &en_always},
        {"savecoll", &cmd_nothing, &en_never},
        {"dupeproject", &cmd_nothing, &en_notdevice},
        {"exportakvd", &cmd_nothing, &en_never},
        {"addnewfile", &cmd_addnewfile, &en_always},
        {"addexistingfile", &cmd_addexistingfile, &en_always},
        {"projectviewmode", &cmd_nothing, &en_never},
        {"showitemdetails", &cmd_nothing, &en_never},
        {"sidebarsearchbarenabler", &cmd_nothing, &en_always},
    };
    // The row's function is the handler, while command_message is what the command's name invokes;
    // it leads back to the handler through object_handlecommand.
    for (const Row &r : rows) class_addcommand(c, as_method(r.fn), as_method(r.enabler), as_method(&command_message), S(r.name));
    class_addmethod(c, as_method(&m_updatecommand), "updatecommand", atomtype_cant, 0);
    class_addmethod(c, as_method(&inspector_title), "inspector_title", atomtype_cant, 0);
    class_addmethod(c, as_method(&inspector_customize), "inspector_customize", atomtype_cant, 0);
    class_addmethod(c, as_method(&inspector_rect), "inspector_rect", atomtype_cant, 0);
    class_addmethod(c, as_method(&m_getimplicititems), "getimplicititemsforcategoryitem", atomtype_cant, 0);
    // The leading plus turns the lambda into a plain function pointer, which as_method's
    // reinterpret_cast requires. This pair passes the raw four-byte code, whereas the attribute of
    // the same name passes a table index.
    class_addmethod(c, as_method(+[](project *p) -> long { return long(p->akvdtype); }), "getakvdtype", atomtype_cant,
                    0);
    // Stores the code without checking it against kDeviceTypes; one that is not in the table reads
    // as index 0 through the attribute.
    class_addmethod(c, as_method(+[](project *p, long code) { p->akvdtype = uint32_t(code); }), "setakvdtype",
                    atomtype_cant, 0);
}

// Adds the attributes first and decorates them afterwards, since a decoration is attached by
// attribute name. Some decorated names, such as "readonly" and "sortmode", are not added here and
// must already be on the class when this runs.
void project_addattributes(void *cls) {
    auto *c = static_cast<class_record *>(cls);
    const long ro = ATTR_FLAG_SET_OPAQUE | ATTR_FLAG_SET_OPAQUE_USER;
    // Read-only and computed: both opaque flags refuse setting, there is no setter, and the offset
    // of 0 refers to no field because filepath_get supplies the value.
    class_addattr(c, attr_offset_new("filepath", S("symbol"), ro, as_method(&filepath_get), nullptr, 0));
    class_addattr(c, attr_offset_new("akvdtype", S("long"), 0, as_method(&akvdtype_get), as_method(&akvdtype_set),
                                     long(offsetof(project, akvdtype))));
    class_addattr(c, attr_offset_new("pluginvol", S("filepath"), 0, nullptr, nullptr, long(offsetof(project, pluginvol))));
    class_addattr(c, attr_offset_new("hideprojectwindow", S("char"), 0, nullptr, as_method(&onoff_set),
                                     long(offsetof(project, hideprojectwindow))));
    class_addattr(c, attr_offset_new("autolocalize", S("char"), 0, nullptr, as_method(&onoff_set),
                                     long(offsetof(project, autolocalize))));
    class_addattr(c, attr_offset_new("browsertext", S("symbol"), 0, nullptr, as_method(&browsertext_set),
                                     long(offsetof(project, browsertext))));
    class_addattr(c, attr_offset_new("devpathtype", S("long"), 0, nullptr, as_method(&devpathtype_set),
                                     long(offsetof(project, devpathtype))));
    class_addattr(c, attr_offset_new("devpath", S("symbol"), 0, nullptr, as_method(&devpath_set),
                                     long(offsetof(project, devpath))));

    struct Decor {
        const char *attr, *style, *label;
    };
    const Decor decor[] = {
        {"autoorganize", "onoff", "Keep Project Folder Organized"},
        {"hideprojectwindow", "onoff", "Hide Project Window After Opening"},
        {"showdependencies", "onoff", "Show Patcher Dependencies"},
        {"autolocalize", "onoff", "Always Localize Project Items"},
        {"browsertext", "text_onesymbol", "Annotation"},
        {"akvdtype", "enumindex", "Kiv for Vuro Device Type"},
        {"pluginvol", nullptr, nullptr},
        {"readonly", "onoff", "Kiv for Vuro Device is read only"},
        {"devpathtype", "enumindex", "Development Path Type"},
        {"devpath", "filefolder", "Development Path"},
        {"sortmode", "enumindex", "Project Items Sort Order"},
        {"viewmode", nullptr, nullptr},
    };
    // A null style or label is skipped, so "pluginvol" and "viewmode" get only the category; both
    // are made invisible below.
    for (const Decor &d : decor) {
        decorate(c, d.attr, "category", "symbol", "Project");
        if (d.style) decorate(c, d.attr, "style", "symbol", d.style);
        // The label is wrapped in double quotes so that "Development Path" parses as one symbol
        // and not two. The temporary string lives until the call has returned.
        if (d.label) decorate(c, d.attr, "label", "symbol", (std::string("\"") + d.label + "\"").c_str());
    }
    for (const char *a : {"name", "filepath", "pluginvol", "viewmode"}) decorate(c, a, "invisible", "long", "1");
    // Being saved and being shown are separate choices: "viewmode" is invisible in the inspector
    // and yet marked to be saved.
    for (const char *a : {"browsertext", "akvdtype", "readonly", "devpathtype", "devpath", "sortmode", "viewmode"})
        decorate(c, a, "save", "long", "1");
    // These names are matched by position with kDeviceTypes: "MIDI" is index 2, stored as
    // 0x6d6d6d6d.
    decorate(c, "akvdtype", "enumvals", "symbol", "None Audio MIDI Instrument");
    // The inner quotes keep "relative to device" as a single choice, so the list has three
    // entries, numbered 0 to 2.
    decorate(c, "devpathtype", "enumvals", "symbol", "disabled \"relative to device\" absolute");
    decorate(c, "sortmode", "enumvals", "symbol", "Manual Ascending Descending");
    decorate(c, "devpathtype", "order", "long", "-1");
    decorate(c, "devpath", "order", "long", "-2");
    decorate(c, "sortmode", "basic", "long", "1");
}

}  // namespace kiv
