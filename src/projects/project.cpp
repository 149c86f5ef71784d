// The project object: a nobox kernel object grouping the files of one work in
// a project folder named like the project. Construction checks that the
// folder is a place where a project may live, reads the project file and
// builds the cache of the project's folders; notifications keep the project
// alive while its window or a patcher it opened is open.
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <climits>
#include <cstdlib>

#include <sys/stat.h>
#include <string>

#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kiv/atom.h"
#include "kiv/charset.h"
#include "kiv/class.h"
#include "kiv/dictionary.h"
#include "kiv/jgraphics.h"
#include "kiv/jpatcher.h"
#include "kiv/eventcontext.h"
#include "kiv/linklist.h"
#include "kiv/obex.h"
#include "kiv/attribute.h"
#include "kernel/services.h"
#include "files/filetypes_internal.h"
#include "files/nativeconsent.h"
#include "patcher/loading.h"
#include "data/data_internal.h"
#include "data/xmltree.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/qelem.h"
#include "kiv/registration.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "projects/deplist.h"
#include "projects/project.h"
#include "projects/projectsave.h"
#include "projects/projectwindow.h"

namespace kiv {

namespace {

// Null until project_init has made the class. project_new calls project_init when it finds null
// here, and project_init returns early once it is set, so the hooks below are installed a single
// time.
class_record *g_class = nullptr;

symbol *S(const char *s) { return gensym(s); }

using kiv::as_method;  // notes the kinds of a method's parameters in checked builds

bool valid_name(project *p) { return p && p->name && p->name->name[0]; }

// The open actions run from the low-priority queue after the file is read
// (the queue skips a project freed meanwhile).
void queue_openactions(project *p) {
    defer_low(p, as_method(+[](project *x, symbol *, short, atom *) { project_runopenactions(x); }), nullptr, 0,
              nullptr);
}

// Callback of p->updateqelem, which project_new creates. Code that changes the project sets that
// qelem instead of saving or redrawing itself.
void update_task(project *p) {
    // The task runs after each change of the project: the file follows.
    project_savefile(p);
    // The view is null while no window is open: m_unvis, m_notify and project_free clear it
    // together with the window.
    if (p->view) object_method(p->view, S("refresh"));
}

// m_notify runs as a method of the very project to be freed, so the free is put off until that
// call has returned.
void free_later(project *p) { defer_low(p, as_method(+[](project *x, symbol *, short, atom *) { object_free(x); }), nullptr, 0, nullptr); }

// The absolute slash-style name of the home folder, without a trailing "/".
std::string home_folder() {
    char buf[PATH_NAME_MAX];
    if (path_nameconform("~", buf, 3, 1) != 0) return {};
    std::string h(buf);
    // Without the slash the name can be compared with "==" to a folder name that had its own slash
    // cut: "/home/me/" becomes "/home/me". A home of "/" becomes empty, and project_checklocation
    // skips an empty home when it compares resolved names.
    if (!h.empty() && h.back() == '/') h.pop_back();
    return h;
}

// A project may not live in the home folder, at a volume root, or in a folder
// named "Desktop".
bool location_allowed(const std::string &f) {
    if (f == home_folder()) return false;
    size_t slash = f.rfind('/');
    if (slash == std::string::npos) return true;
    // A slash in last place means nothing follows the root: for "/" the slash is at 0 and the size
    // is 1, so 0 + 1 == 1 and the folder is refused.
    if (slash + 1 == f.size()) return false;
    // The whole last component has to match: "/home/me/Desktop" is refused, while
    // "/home/me/Desktop/Piece" ends in "Piece" and passes.
    if (f.compare(slash + 1, std::string::npos, "Desktop") == 0) return false;
    return true;
}

// Sorts notices by message and sender. For "free" the window is tested first, then its view, and
// any other sender is looked up among the patchers the project opened; a sender that matches none
// of them changes nothing further.
void m_notify(project *p, symbol *, symbol *msg, void *sender, void *data) {
    if (msg == S("wclose") && sender && sender == p->searchpathwindow) {
        // Edits to the search paths only raise the dirty flag, so the cache is rebuilt once, when
        // their window closes, and not at all if nothing was changed.
        if (p->searchpathsdirty) {
            project_buildpathcache(p);
            p->searchpathsdirty = 0;
        }
        return;
    }
    if (msg == S("attr_modified") && sender && sender == p->windowview && p->window) {
        symbol *name = data ? static_cast<symbol *>(object_method(data, S("getname"))) : nullptr;
        if (name == S("rect")) project_windowlayout(p);
        return;
    }
    if (msg == S("free")) {
        object_detach_byptr(p, sender);
        if (sender == p->window) {
            void *view = p->window ? object_method(p->window, S("getnthview"), nullptr) : nullptr;
            if (view) {
                // The window's place is kept for the next opening and the project file.
                rect r{};
                if (object_attr_get_rect(view, S("rect"), &r) == KIV_ERR_NONE) {
                    // The casts cut the fraction toward zero, so an x of 100.7 is kept as 100.
                    p->viewrect[0] = double(long(r.x));
                    p->viewrect[1] = double(long(r.y));
                    p->viewrect[2] = double(long(r.width));
                    p->viewrect[3] = double(long(r.height));
                }
                object_detach_byptr(p, view);
            }
            p->window = p->view = p->detailsbox = p->detailsdivider = nullptr;
            // Window and opened patchers together hold the project alive. With two patchers open,
            // closing the window frees nothing; the project goes when the second patcher's "free"
            // notice brings openitems to 0 in the loop below.
            if (p->openitems == 0) free_later(p);
            return;
        }
        if (sender && sender == p->windowview) {
            p->windowview = nullptr;
            return;
        }
        void *cat = project_categorybyname("patchers");
        dictionary *d = project_getcategorydict(p, cat);
        long n = 0;
        symbol **keys = nullptr;
        if (d && dictionary_getkeys_ordered(d, &n, &keys) == 0) {
            for (long i = 0; i < n; ++i) {
                void *obj = nullptr;
                dictionary_getobject(d, keys[i], &obj);
                auto *e = static_cast<projectentry *>(obj);
                // Matching goes by pointer, because the sender is being freed and its name is of
                // no use here. An entry whose lookup failed leaves obj null and is passed over.
                if (e && e->object == sender) {
                    // The pointer and the count change together: a stale pointer would later be
                    // handed out by the project_openitem hook, and a stale count would keep the
                    // project from being freed.
                    e->object = nullptr;
                    --p->openitems;
                    if (!p->window && p->openitems <= 0) free_later(p);
                    break;
                }
            }
            // Reached after the break as well as after a full loop, so the key array is released
            // whether or not a patcher matched.
            dictionary_freekeys(d, n, keys);
        }
    }
}

void m_unvis(project *p) {
    if (!p->window) return;
    // Detached before closing, so that the window's "free" notice does not reach m_notify, whose
    // window branch would queue the project itself for freeing when no item is open.
    object_detach_byptr(p, p->window);
    object_method(p->window, S("wclose"));
    p->window = p->view = p->detailsbox = p->detailsdivider = nullptr;
}

// From the file watchers: the file name (empty for the watched folder itself) and its folder.
void m_filechanged(project *p, symbol *, long argc, atom *argv) {
    // A missing or non-symbol argument is treated like an empty name, which project_filechanged
    // takes as a change of the watched folder and answers by rebuilding the cache and watchers.
    symbol *name = argc > 0 && argv[0].tag == atomtype_sym ? argv[0].value.s : nullptr;
    project_filechanged(p, name ? name->name : "");
}

void m_getfoldername(project *p, char *out) {
    if (out) project_getfoldername(p, out);
}

long m_getprojectpath(project *p) { return project_getprojectfolder(p); }

void m_getplugdevice(project *p, void **out) {
    if (!out) return;
    *out = nullptr;
    if (p->devicepatcher) object_obex_lookup(p->devicepatcher, S("##plugdevice##"), out);
}

void m_nothing(project *) {}

void reload_task(project *p) {
    char file[PATH_NAME_MAX];
    std::snprintf(file, sizeof file, "%s.kivproj", valid_name(p) ? p->name->name : "");
    short folder = project_getprojectfolder(p);
    // File name and folder were copied out above because p is gone after this line. project_free
    // calls project_savefile first, so the file is written before it is opened again.
    object_free(p);
    if (folder) project_openfile(file, folder);
}

void m_reloadproject(project *p) {
    if (!project_has_path(p)) return;
    // The reload frees the project that is handling this message, so it has to wait until the
    // message has returned.
    defer_low(p, as_method(+[](project *x, symbol *, short, atom *) { reload_task(x); }), nullptr, 0, nullptr);
}

void project_free(project *p) {
    // Closing keeps what was changed since the last write.
    project_savefile(p);
    // From here on project_filechanged returns at once, so a late file notice cannot rebuild
    // caches or watchers on a project being taken apart. It is set after the save above, which
    // still works on a whole project.
    p->freeing = 1;
    project_freewatchers(p);
    project_removefromopenlist(p);
    if (p->windowview) object_detach_byptr(p, p->windowview);
    p->windowview = nullptr;
    if (p->window && object_is_valid(p->window)) {
        // Detached first: a "free" notice from the window would run m_notify in the middle of this
        // teardown and could queue a second free of the project.
        object_detach_byptr(p, p->window);
        object_free(p->window);
    }
    p->window = p->view = p->detailsbox = p->detailsdivider = nullptr;
    if (p->searchpathwindow) {
        object_detach_byptr(p, p->searchpathwindow);
        object_free(p->searchpathwindow);
        p->searchpathwindow = nullptr;
    }
    project_freeallitems(p);
    if (p->contents) {
        object_free(p->contents);
        p->contents = nullptr;
    }
    project_freepathcache(p);
    project_freesearchpaths(p);
    if (p->cachedselection) {
        sysmem_freeptr(p->cachedselection);
        p->cachedselection = nullptr;
    }
    if (p->updateqelem) {
        qelem_free(p->updateqelem);
        p->updateqelem = nullptr;
    }
}

// The project file, zipped projects, and the common suffixes of the kinds the
// categories sort by (rows already registered are kept).
void register_suffixes() {
    struct Row {
        const char *suffix, *type, *description, *kind;
    };
    static const Row rows[] = {
        {".kivproj", "kPrj", "Kiv project", "project"},  {".kivzip", "kZip", "Zipped Kiv project", "project"},
        {".json", "JSON", "JSON file", "json"},          {".xml", "TEXT", "XML file", "xmlfile"},
        {".wav", "WAVE", "WAVE audio", "audiofile"},     {".aif", "AIFF", "AIFF audio", "audiofile"},
        {".aiff", "AIFF", "AIFF audio", "audiofile"},    {".mp3", "Mp3 ", "MP3 audio", "audiofile"},
        {".flac", "FLAC", "FLAC audio", "audiofile"},    {".mov", "MooV", "Movie", "moviefile"},
        {".mp4", "mpg4", "MPEG-4 movie", "moviefile"},   {".png", "PNG ", "PNG image", "imagefile"},
        {".jpg", "JPEG", "JPEG image", "imagefile"},     {".gif", "GIFf", "GIF image", "imagefile"},
        {".svg", "svg ", "SVG image", "vectorimagefile"}, {".js", "TEXT", "JavaScript", "javascript"},
        {".lua", "TEXT", "Lua script", "lua"},           {".java", "TEXT", "Java source", "java"},
    };
    fileformat_init();
    for (const Row &r : rows)
        if (fileformat_suffixtotype(S(r.suffix)) == 0)
            fileformat_registersuffix(S(r.suffix), S(r.type), 0, S(r.description), S(r.kind));
}

// The file object, XML documents and plug-in libraries look in the project of
// the context after the collective of the context (installed before).
short (*g_prev_locate_in_context)(const char *, const uint32_t *, short, short *, uint32_t *) = nullptr;
long (*g_prev_locatelibrary)(const char *, char *, long) = nullptr;

// Looks a file up in the project of the current context; -1 when there is no such project or no
// such file. project_locatefile may rewrite the name it is given, so it works on a copy. The
// corrected name is dropped here, and a caller that needs it has to call project_locatefile with
// its own buffer, as the library lookup below does.
short locate_in_project(const char *name, const uint32_t *types, short count, short *path, uint32_t *type) {
    project *p = project_fromcontext();
    if (!p || !name) return -1;
    char buf[PATH_NAME_MAX];
    std::snprintf(buf, sizeof buf, "%s", name);
    return project_locatefile(p, buf, path, type, types, count, nullptr, 0) == 0 ? 0 : -1;
}

// Puts the project lookups behind whatever was installed before. This must run once: a second run
// would save the lambda itself as the previous lookup, and it would then call itself without end.
// The early return in project_init keeps to that.
void install_lookups() {
    g_prev_locate_in_context = obfile_seams().locate_in_context;
    obfile_seams().locate_in_context = [](const char *name, const uint32_t *types, short n, short *path,
                                          uint32_t *type) -> short {
        // The earlier lookup has the first word; the project is searched when that one is absent
        // or reports failure with a non-zero result.
        if (g_prev_locate_in_context && g_prev_locate_in_context(name, types, n, path, type) == 0) return 0;
        return locate_in_project(name, types, n, path, type);
    };
    xmltree_hooks().project_fromcontext = []() -> void * { return project_fromcontext(); };
    xmltree_hooks().project_locatefile = [](void *p, const char *name, short *path, uint32_t *type,
                                            const uint32_t *types, short n) -> short {
        // A null name is searched as an empty one. Note the results of this hook: 0 for found and
        // 1 for not found, where the neighbouring hooks give -1.
        char buf[PATH_NAME_MAX];
        std::snprintf(buf, sizeof buf, "%s", name ? name : "");
        return project_locatefile(static_cast<project *>(p), buf, path, type, types, n, nullptr, 0) == 0 ? 0 : 1;
    };
    g_prev_locatelibrary = services().collectives.locatelibrary;
    services().collectives.locatelibrary = [](const char *name, char *out, long size) -> long {
        if (g_prev_locatelibrary && g_prev_locatelibrary(name, out, size) == 0) return 0;
        static const uint32_t kv64[] = {fourcc("kv64")};
        short where = 0;
        uint32_t type = 0;
        // A result of zero or above is turned down along with a failed search. This agrees with
        // native_of, which has no native name for a positive folder id, and a library has to be
        // loaded by its native name.
        if (!name || !out || size <= 0 || locate_in_project(name, kv64, 1, &where, &type) != 0 || where >= 0) return -1;
        char abs[PATH_NAME_MAX];
        char found[PATH_NAME_MAX];
        std::snprintf(found, sizeof found, "%s", name);
        // The name as found (a suffix may have been added).
        project *p = project_fromcontext();
        if (p) project_locatefile(p, found, &where, &type, kv64, 1, nullptr, 0);
        if (path_topotentialname(where, found, abs, 1) != 0) return -1;
        // A project may be one unpacked from a download: its code runs only
        // once the user has said yes to it.
        std::string document = p && p->name ? std::string(p->name->name) + " (project)" : std::string("a project");
        // Consent is asked before anything is written to out, so after a refusal the caller sees
        // the same as for a library that was not found: -1 and its buffer untouched.
        if (!native_consent(abs, document.c_str())) return -1;
        std::snprintf(out, size_t(size), "%s", abs);
        return 0;
    };
}

}  // namespace

void *project_class() { return g_class; }

// Turns a folder name into a path id. 0 stands for "no folder" and is returned for a null or empty
// name and for one that no path record can be made from.
short project_folderid(const char *name) {
    if (!name || !name[0]) return 0;
    path_record r{};
    if (path_record_fromfolder(&r, name) != 0) return 0;
    return path_record_getid(&r);
}

void project_init() {
    project_initcategories();
    // The categories above are set up on each call; what follows, with the class and the chained
    // lookups, must not be repeated.
    if (g_class) return;
    g_class = class_new("project", nullptr, as_method(&project_free), long(sizeof(project)), nullptr, 0);
    if (!g_class) return;
    auto add = [](method m, const char *name) { class_addmethod(g_class, m, name, atomtype_cant, 0); };
    add(as_method(&m_getprojectpath), "getprojectpath");
    add(as_method(&m_getplugdevice), "getplugdevice");
    add(as_method(&m_notify), "notify");
    add(as_method(&m_nothing), "vis");
    add(as_method(&m_unvis), "unvis");
    // Registered apart from the others because m_filechanged takes a symbol, a count and an atom
    // array, which is the gimme calling form.
    class_addmethod(g_class, as_method(&m_filechanged), "filechanged", atomtype_gimme, 0);
    add(as_method(&m_getfoldername), "getfoldername");
    add(as_method(&m_reloadproject), "reloadproject_internal");
    add(as_method(&m_nothing), "parentpatcher_changed");
    add(as_method(+[](project *p) { return project_serialize(p); }), "serialize");
    add(as_method(+[](project *p, dictionary *d) {
            if (d) project_deserialize(p, d);
        }),
        "deserialize");
    add(as_method(+[](project *p) { project_freewatchers(p); }), "releaseresources");
    project_additemmessages(g_class);
    project_addorganizemessages(g_class);
    dependencies_init();
    add(as_method(+[](project *p) { return long(project_getdefaultpath(p)); }), "getdefaultpath");
    add(as_method(+[](project *p) {
            if (p->updateqelem) qelem_set(p->updateqelem);
        }),
        "update");
    struct AttrRow {
        const char *name, *type;
        long flags, offset;
    };
    // Each row ties an attribute to a field by its byte offset, so the type given here must fit
    // the field's C type. Changing a field's type in the project struct means changing its row
    // too.
    const AttrRow attrs[] = {
        {"name", "symbol", ATTR_FLAG_SET_OPAQUE_USER, long(offsetof(project, name))},
        {"autoorganize", "char", 0, long(offsetof(project, autoorganize))},
        {"showdependencies", "char", 0, long(offsetof(project, showdependencies))},
        {"readonly", "char", 0, long(offsetof(project, readonly))},
        {"sortmode", "long", 0, long(offsetof(project, sortmode))},
        {"viewmode", "char", 0, long(offsetof(project, viewmode))},
    };
    // "Keep Project Folder Organized": storing the value also organizes (or
    // frees the watchers).
    method organize_setter = as_method(+[](project *p, void *, long argc, atom *argv) -> kiv_err {
        // The comparison comes before the narrowing to char: 256 is stored as 1, where a plain
        // cast would keep the low byte and store 0. Without an argument the value stays as it was,
        // but the watchers are still brought up to date.
        if (argc > 0 && argv) p->autoorganize = char(atom_getlong(argv) != 0);
        project_updatewatchers(p, false);
        return KIV_ERR_NONE;
    });
    for (const AttrRow &a : attrs)
        if (void *attr = attr_offset_new(a.name, S(a.type), a.flags, nullptr,
                                         !std::strcmp(a.name, "autoorganize") ? organize_setter
                                                                               : project_windowattrsetter(a.name),
                                         a.offset))
            class_addattr(g_class, attr);
    project_addattributes(g_class);
    project_addcommands(g_class);
    project_addslotmessages(g_class);
    project_addwindowmessages(g_class);
    project_addsavecommands(g_class);
    // Registered after the methods and attributes are in place, so nobody finds the class by name
    // half built.
    class_register(S("nobox"), g_class);
    loading_seams().open_project = [](const char *name, short path, uint32_t type) -> long {
        if (type == 0x6b5a6970) return project_openzip(name, path) ? 1 : 0;  // 'kZip'
        return project_openfile(name, path) ? 1 : 0;
    };
    loading_seams().project_open = [](const char *name, short path) -> void * { return project_openfile(name, path); };
    loading_seams().project_openitem = [](void *x, const char *name) -> void * {
        auto *p = static_cast<project *>(x);
        projectentry *e = nullptr;
        // x arrives as an untyped pointer that may outlive its project, hence the validity test
        // before it is used. The result is the entry's object, which m_notify sets to null once
        // that patcher is freed.
        if (!p || !object_is_valid(p) || !name || project_finditem(p, name, &e) != 0 || !e) return nullptr;
        if (!project_openitem(p, e, true)) return nullptr;
        return e->object;
    };
    register_suffixes();
    install_lookups();
    Services::Collectives &cs = services().collectives;
    cs.project_fromcontext = []() -> void * { return project_fromcontext(); };
    cs.project_locatefile = [](void *p, char *name, short *path, uint32_t *type, const uint32_t *types, short count,
                               long flags) -> short {
        return project_locatefile(static_cast<project *>(p), name, path, type, types, count, nullptr, flags) == 0 ? 0
                                                                                                                 : -1;
    };
}

namespace {

// The native absolute name of a folder's entry (or of the folder, name empty).
bool native_of(short folder, const char *name, std::string *out) {
    char buf[PATH_NAME_MAX];
    // On failure out is left as it was. A positive folder id has no native name here, so links and
    // real locations cannot be determined for it.
    if (folder > 0 || path_toabsolutesystempath(folder, name ? name : "", buf) != 0 || !buf[0]) return false;
    *out = buf;
    while (out->size() > 1 && out->back() == '/') out->pop_back();
    // The trailing slashes had to go for project_islink: lstat on "dir/link/" follows the link,
    // while "dir/link" describes the link itself. The name "/" keeps its slash.
    return true;
}

}  // namespace

bool project_islink(short folder, const char *name) {
    std::string native;
    if (!name || !name[0] || !native_of(folder, name, &native)) return false;
    struct stat st;
    // lstat, not stat, which would report on what the link leads to. A name that does not exist
    // counts as no link.
    return ::lstat(native.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Tells whether folder is outer or lies below it once links on both sides are resolved, so a
// folder reached through a link out of the project is outside. When either cannot be resolved the
// answer is false.
bool project_reallyinside(short folder, short outer) {
    std::string a, b;
    if (!native_of(folder, "", &a) || !native_of(outer, "", &b)) return false;
    char ra[PATH_MAX], rb[PATH_MAX];
    if (!::realpath(a.c_str(), ra) || !::realpath(b.c_str(), rb)) return false;
    size_t n = std::strlen(rb);
    // The root needs its own answer: for "/usr" the character after the prefix "/" is "u", which
    // the test below would reject.
    if (n == 1 && rb[0] == '/') return true;
    // The character after the prefix has to end a component. For outer "/a/proj" n is 7:
    // "/a/proj/x" has "/" there and is inside, "/a/project" has "e" and is not, and the same
    // folder has the closing 0 and counts as inside.
    return !std::strncmp(ra, rb, n) && (ra[n] == 0 || ra[n] == '/');
}

// Gives 1 for a place where a project may live, 0 for one where it may not, and -1 when the folder
// cannot be named. The conformed name is handed out before the verdict, because project_new prints
// it when the answer is 0.
int project_checklocation(short folder, std::string *name) {
    if (name) name->clear();
    char f[PATH_NAME_MAX];
    if (!path_indexlookup(folder)) return -1;
    if (path_topathname(folder, "", f) != 0 || !f[0]) return -1;
    char conformed[PATH_NAME_MAX];
    if (path_nameconform(f, conformed, 3, 1) != 0) return -1;
    std::string fs(conformed);
    // A lone "/" is kept whole, since location_allowed knows the root by its closing slash.
    if (fs.size() > 1 && fs.back() == '/') fs.pop_back();
    if (name) *name = fs;
    if (!location_allowed(fs)) return 0;
    // The folder as it really is: "//", "/proc/self/cwd" or a link to the
    // home folder name the same places under other names.
    std::string native;
    char real[PATH_MAX];
    if (native_of(folder, "", &native) && ::realpath(native.c_str(), real)) {
        std::string r(real);
        if (!location_allowed(r)) return 0;
        const char *env = std::getenv("HOME");
        // Home is taken both from the path system and from the environment, as the two may differ,
        // and each is resolved because r is a resolved name too.
        for (const std::string &home : {home_folder(), std::string(env ? env : "")}) {
            char realhome[PATH_MAX];
            if (!home.empty() && ::realpath(home.c_str(), realhome) && r == realhome) return 0;
        }
        // A volume root: a folder on another device than its parent.
        struct stat here {}, up {};
        // The second test catches the top root, whose ".." is itself and so has the same inode. A
        // disk mounted at "/mnt/disk" is caught by the first, as "/mnt" is on another device.
        if (::stat(r.c_str(), &here) == 0 && ::stat((r + "/..").c_str(), &up) == 0 &&
            (here.st_dev != up.st_dev || here.st_ino == up.st_ino))
            return 0;
    }
    return 1;
}

bool project_has_path(project *p) {
    if (!valid_name(p)) {
        post_warning("project has invalid name (project_has_path()): what went wrong?");
        return false;
    }
    // Two values mean "no folder": 0 and kProjNoFolder, the one the device constructors at the end
    // pass in.
    return p->folder != 0 && p->folder != kProjNoFolder;
}

bool project_isdeviceproject(project *p) {
    if (!p || !p->devicepatcher) return false;
    void *plug = nullptr;
    if (object_obex_lookup(p->devicepatcher, S("##plugdevice##"), &plug) == 0 && plug &&
        object_classname(plug) == S("liveowner"))
        return true;
    void *akvd = nullptr;
    // Being able to look the entry up is enough; its value is not examined.
    return object_obex_lookup(p->devicepatcher, S("##akvd##"), &akvd) == 0;
}

void project_getfoldername(project *p, char *out) {
    out[0] = 0;
    if (!valid_name(p)) return;
    bool device = project_isdeviceproject(p);
    // An empty name with a usable device path means that the path folder itself is the project
    // folder; project_getprojectfolder then adds no subfolder.
    if (device && p->devpathtype > 0 && project_getdevpathfolder(p)) return;
    std::string n = p->name->name;
    if (device) {
        size_t dot = n.rfind('.');
        // Only the ending ".akvd" is cut: "Echo.akvd" gives "Echo Project", while "Echo.2" keeps
        // its dot and gives "Echo.2 Project". A project that is no device project uses its name
        // unchanged.
        if (dot != std::string::npos && n.compare(dot, std::string::npos, ".akvd") == 0) n.resize(dot);
        n += " Project";
    }
    std::snprintf(out, PATH_NAME_MAX, "%s", n.c_str());
}

short project_getprojectfolder(project *p) {
    if (!valid_name(p)) {
        post_warning("project has invalid name (project_getprojectfolder()): what went wrong?");
        return 0;
    }
    // A folder set on the project wins. Otherwise one is worked out from the device path, or
    // failing that the default path, plus the name from project_getfoldername.
    if (p->folder != 0 && p->folder != kProjNoFolder) return p->folder;
    bool device = project_isdeviceproject(p);
    short base = device && p->devpathtype > 0 ? project_getdevpathfolder(p) : 0;
    if (!base) base = project_getdefaultpath(p);
    if (!base) return 0;
    char fname[PATH_NAME_MAX];
    project_getfoldername(p, fname);
    short result = base;
    if (fname[0]) {
        short sub = 0;
        // Nothing is created here: a project folder that does not exist yet gives 0.
        if (!path_isfolder(base, fname, 1) || path_getpath(base, fname, &sub) != 0) return 0;
        result = sub;
    }
    // The shared default folder is not handed out as a project's own, or the files of other
    // projects in it would be taken for this one's.
    if (result == project_getdefaultpath(nullptr) || (device && result == project_getdefaultpath(p) && !fname[0]))
        return 0;
    return result;
}

void project_readfile(project *p) {
    if (!project_has_path(p)) return;
    short folder = project_getprojectfolder(p);
    if (!folder) return;
    char file[PATH_NAME_MAX];
    std::snprintf(file, 2048, "%s.kivproj", p->name->name);
    dictionary *d = nullptr;
    // Read before anything is released, so a missing or unreadable file leaves the project's
    // present contents alone.
    if (dictionary_read(file, folder, &d) != 0 || !d) return;
    project_freeallitems(p);
    if (p->contents) object_free(p->contents);
    p->contents = nullptr;
    project_initcontents(p);
    project_deserialize(p, d);
    object_free(d);
    if (p->updateqelem) qelem_set(p->updateqelem);
    project_notesaved(p);
    // When project_new made this call it has not finished yet; the queue lets it build the path
    // cache before the actions run.
    queue_openactions(p);
}

project *project_new(symbol *name, short folder, long flags) {
    if (!g_class) project_init();
    if (!g_class) return nullptr;
    if (folder != 0 && folder != kProjNoFolder) {
        std::string fs;
        // The place is checked before the object is allocated, so a refusal leaves nothing to
        // clean up. A folder that cannot be named is refused without a message, a forbidden one
        // with two.
        int where = project_checklocation(folder, &fs);
        if (where < 0) return nullptr;
        if (where == 0) {
            const char *n = name ? name->name : "";
            error("The project '%s' appears to have been moved to an inappropriate location (%s).", n, fs.c_str());
            error("Please put the %s.kivproj file back in its original enclosing folder and try again.", n);
            return nullptr;
        }
    }
    if (!name || !name->name[0]) {
        post_warning("a project without a name is like a day without sunshine. fatal.");
        return nullptr;
    }
    auto *p = static_cast<project *>(object_alloc(g_class));
    if (!p) return nullptr;
    // Closed by eventcontext_end below; a return added between the two would leave this context
    // open.
    eventcontext_begin(eventkind_unknown, eventvariant_none, 0, p);
    p->folder = folder;
    project_initcontents(p);
    char *nfc = nullptr;
    long nfcsize = 0;
    // The name as given stands in case the conversion fails. In composed form an accented letter
    // typed as one character and one typed as letter plus accent give the same symbol.
    p->name = name;
    if (charset_utf8_nfc(name->name, long(std::strlen(name->name)), &nfc, &nfcsize) == 0 && nfc) {
        p->name = gensym(nfc);
        sysmem_freeptr(nfc);
    }
    p->autoorganize = p->autoorganizesaved = 1;
    p->showdependencies = 1;
    // Bit 0 alone is read here: project_clone passes 3, and 3 & 1 gives 1.
    p->noautoopen = char(flags & 1);
    p->viewrect[2] = 300;
    p->viewrect[3] = 500;
    p->akvdtype = kAkvdDefault;
    p->browsertext = S("");
    p->devpath = S(".");
    p->updateqelem = qelem_new(p, as_method(&update_task));
    p->creationdate = p->modificationdate = project_now();
    object_register(S("nobox"), symbol_unique(), p);
    p->searchpaths = linklist_new();
    // A folder of 0 also comes in here, but project_readfile then returns at once, since
    // project_has_path is false.
    if (folder != kProjNoFolder) {
        project_addprojectfolderslot(p);
        project_readfile(p);
    }
    if (!p->pathcache) project_buildpathcache(p);
    p->searchpathsdirty = 0;
    project_notesaved(p);
    eventcontext_end();
    return p;
}

void project_filechanged(project *p, const char *name) {
    if (!p || p->freeing) return;
    if (name && name[0]) {
        projectentry *e = nullptr;
        if (project_finditem(p, name, &e) == 0 && e) {
            project_itemnotice notice;
            // The notice is filled in before the references are dropped. It lives on the stack, so
            // a receiver must not keep its address after object_notify returns.
            project_iteminfo(p, e, &notice);
            project_dropreferences(p, e);
            object_notify(p, S("modified"), &notice);
            if (p->updateqelem) qelem_set(p->updateqelem);
        }
        return;
    }
    // The set of folders may have changed: the old watchers go first, the cache is rebuilt, and
    // new watchers are made after that.
    project_freewatchers(p);
    project_buildpathcache(p);
    project_updatewatchers(p, false);
}

}  // namespace kiv

namespace kiv {

project *project_newfromdevicepatcher(symbol *name, void *patcher) {
    // kProjNoFolder skips both the location check and the reading of a project file, and flag 1
    // sets noautoopen.
    project *p = project_new(name, kProjNoFolder, 1);
    if (!p) return nullptr;
    p->hideprojectwindow = 1;
    project_setdevicepatcher(p, patcher);
    project_embedinpatcher(p, patcher);
    return p;
}

project *project_newfromdevicedict(void *patcher, dictionary *d) {
    symbol *name = nullptr;
    if (!patcher || object_obex_lookupsym(patcher, gensym("##devicename##"), &name) != 0 || !name) {
        post_warning("device project: device patcher has no name!");
        return nullptr;
    }
    project *p = project_new(name, kProjNoFolder, 1);
    if (!p) return nullptr;
    // The patcher is set before the dictionary is read, because project_isdeviceproject, and with
    // it the folder name and folder lookup, depends on devicepatcher.
    project_setdevicepatcher(p, patcher);
    project_embedinpatcher(p, patcher);
    if (d) project_deserialize(p, d);
    if (p->updateqelem) qelem_set(p->updateqelem);
    // project_readfile did not queue the open actions, as it returns early for a project without a
    // folder, so they are queued here once the dictionary has been read.
    queue_openactions(p);
    return p;
}

}  // namespace kiv
