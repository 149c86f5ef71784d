// The embedded patcher box `bpatcher`: shows a whole patcher inside a
// rectangle of its parent, either loaded from a file with up to nine
// arguments or embedded (saved inside the parent's file under `patcher`).
// The patcher's inlet and outlet boxes give the box its inlets and outlets;
// the patcher is drawn by a contained view (boxview.cpp).
#include "boxes/bpatcher.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "boxes/box.h"
#include "boxes/boxview.h"
#include "boxes/undo.h"
#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kernel/services.h"
#include "kiv/atom.h"
#include "kiv/attribute.h"
#include "kiv/attrstate.h"
#include "kiv/class.h"
#include "kiv/dictionary.h"
#include "kiv/jdrag.h"
#include "kiv/jpatcher.h"
#include "kiv/jrgba.h"
#include "kiv/linklist.h"
#include "kiv/atomarray.h"
#include "kiv/obex.h"
#include "kiv/object.h"
#include "kiv/post.h"
#include "kiv/searchpath.h"
#include "kiv/path.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/transforms.h"
#include "kiv/typedvalue.h"
#include "patcher/loadbang.h"
#include "patcher/loading.h"
#include "patcher/model.h"
#include "patcher/patcher.h"
#include "patcher/patcherqueries.h"
#include "data/dictionary.h"

extern "C" KIV_API symbol *symbol_tr(symbol *s);

namespace kiv {

namespace {

// Capacity of `argv`, also handed to the `args` attribute as its limit, so the two stay in step.
constexpr long k_max_args = 256;

// The state of one box. `box` has to stay the first member, because the code passes the same
// pointer as a `jbox`, as an object and as a `t_bpatcher`. An empty box has `box.object` pointing
// at the box itself, `viewpatcher` null and `haspatcher` 0; a filled one has both pointers on the
// shown patcher and `haspatcher` 1. setpatcher is the place where these three change together.
struct t_bpatcher {
    jbox box;
    symbol *name;
    void *viewpatcher;
    int32_t argc;
    atom argv[k_max_args];
    // What `#BP` was bound to before this embedded box took it over; bpatcher_free puts it back.
    void *chainlink;
    // 0 while bpatcher_new reads the saved attributes. embed_set and m_notify then only let values
    // be stored, and nothing is loaded before the whole set is known.
    int32_t ready;
    double bgcolor[4];
    // 1 when the shown patcher was set with `embed` off. Together with `embed` it decides between
    // "open original" and "copy contents" in the menu, and whether m_updatepath has a file to
    // follow.
    int16_t fromfile;
    // Folder of the patcher file. It starts as the parent's folder and is replaced by the one load
    // finds.
    int16_t path;
    char embed;
    char haspatcher;
    // File type found by load, kept so that m_pupdate and the context menu can open the file again
    // without a new search.
    uint32_t filetype;
    // Set only when `extract` found an inner box: the loaded outer patcher, which owns the shown
    // one. Freeing it frees the shown patcher too, so drop_current must free one or the other, not
    // both.
    void *keptpatcher;
    char extract;
    char namegiven;  // a name symbol was set at least once (pname)
};

class_record *g_class = nullptr;

symbol *S(const char *s) { return gensym(s); }

struct Syms {
    symbol *none, *hash_p, *hash_b, *hash_bp, *boxtext, *patcher, *name, *args, *embed, *bgcolor, *bgmode, *extract,
        *viewvisibility, *attr_modified, *dirty, *patcherview, *editedabstraction, *freecontainedview,
        *rebuildcontainedview, *imbed, *setclass, *clearclass, *jpatcher, *nobox, *arguments, *patching_rect,
        *presentation, *presentation_rect, *bpatcher, *vis, *offset, *clickthrough, *useimagebuffer;
};

// The symbols are interned on the first call and kept. gensym gives one pointer per spelling,
// which is why names are compared with `==` throughout.
const Syms &syms() {
    static const Syms s = [] {
        Syms k{};
        k.none = S("<none>");
        k.hash_p = S("#P");
        k.hash_b = S("#B");
        k.hash_bp = S("#BP");
        k.boxtext = S("boxtext");
        k.patcher = S("patcher");
        k.name = S("name");
        k.args = S("args");
        k.embed = S("embed");
        k.bgcolor = S("bgcolor");
        k.bgmode = S("bgmode");
        k.extract = S("extract");
        k.viewvisibility = S("viewvisibility");
        k.attr_modified = S("attr_modified");
        k.dirty = S("dirty");
        k.patcherview = S("patcherview");
        k.editedabstraction = S("editedabstraction");
        k.freecontainedview = S("freecontainedview");
        k.rebuildcontainedview = S("rebuildcontainedview");
        k.imbed = S("imbed");
        k.setclass = S("setclass");
        k.clearclass = S("clearclass");
        k.jpatcher = S("jpatcher");
        k.nobox = S("nobox");
        k.arguments = S("arguments");
        k.patching_rect = S("patching_rect");
        k.presentation = S("presentation");
        k.presentation_rect = S("presentation_rect");
        k.bpatcher = S("bpatcher");
        k.vis = S("vis");
        k.offset = S("offset");
        k.clickthrough = S("clickthrough");
        k.useimagebuffer = S("useimagebuffer");
        return k;
    }();
    return s;
}

// Where a patcher file is looked for, in this order.
const uint32_t k_types[] = {type_code("JSON"), type_code("kivb"), type_code("TEXT"), type_code("ZomX"),
                            type_code("kPrj"), type_code("kZip"), type_code("kLsn"), type_code("kPak")};

bool valid(void *x) { return x && object_is_valid(x); }

// The one binding of a symbol, put back when the scope ends.
struct Binding {
    symbol *s;
    void *saved;
    // `saved` is read from `sym->thing` before the body overwrites it. Nested bindings of one
    // symbol unwind in reverse order, so the outer value comes back.
    Binding(symbol *sym, void *value) : s(sym), saved(sym->thing) { s->thing = value; }
    ~Binding() { s->thing = saved; }
    Binding(const Binding &) = delete;
    Binding &operator=(const Binding &) = delete;
};

void *parent_patcher(t_bpatcher *x) { return x->box.patcher; }

bool is_unset_name(symbol *s) { return !s || !s->name[0] || s == syms().none; }

// True when the shown patcher reports `editedabstraction`. m_notify uses it to treat such contents
// like embedded ones: reading the file again would lose them.
bool edited_abstraction(t_bpatcher *x) {
    return x->haspatcher && valid(x->box.object) && object_attr_getlong(x->box.object, syms().editedabstraction);
}

void tell(t_bpatcher *x, symbol *msg) { object_notify(x, msg, nullptr); }

// The collective of the current context, then the current project, else the search path.
bool locate(char *name, short *path, uint32_t *type) {
    // The locate functions here return 0 for success and get `name` as a writable buffer, so
    // callers pass a copy and not the text of a symbol.
    Services &sv = services();
    const short count = short(std::size(k_types));
    if (sv.collectives.xpcoll_locatefromcontext &&
        sv.collectives.xpcoll_locatefromcontext(name, path, type, k_types, count) == 0)
        return true;
    // A current project has the last word: if the file is not found there, the result is false and
    // the search path is not tried.
    if (sv.collectives.project_fromcontext)
        if (void *project = sv.collectives.project_fromcontext())
            return sv.collectives.project_locatefile &&
                   sv.collectives.project_locatefile(project, name, path, type, k_types, count, 0) == 0;
    return locatefile_search(name, path, type, k_types, count, 0) == 0;
}

// Does nothing when the service is not installed, so the name is then used as it stands.
void normalise(char *name, long size) {
    if (services().files.path_normalize_nfc) services().files.path_normalize_nfc(name, size);
}

// The ten argument atoms a loaded patcher gets: an instance number, the first
// nine arguments, long 0 for the missing ones.
void ten_arguments(t_bpatcher *x, atom *out) {
    // A single empty atom counts as no arguments. With 3 arguments the result is the instance
    // number, the 3 values and 6 zeros; with 12, the last 3 are left out. `out` must have room for
    // ten atoms.
    long n = x->argc;
    if (n == 1 && x->argv[0].tag == atomtype_nothing) n = 0;
    short outc = 0;
    argpad(short(std::min<long>(n, 9)), x->argv, &outc, out);
}

// ---- cords across a change of patcher -------------------------------------------------------------

struct Cord {
    jbox *from;
    long outlet;
    jbox *to;
    long inlet;
};

// Notes both ends of the cords touching the box and then deletes the cords, so that none refers to
// the inlets and outlets of a patcher about to be freed. put_cords makes them again from the notes
// once the new patcher is in place.
std::vector<Cord> take_cords(t_bpatcher *x) {
    std::vector<Cord> cords;
    void *p = parent_patcher(x);
    if (!p) return cords;
    atom me;
    atom_setobj(&me, x);
    long n = 0;
    atom *lines = nullptr;
    if (jpatcher_linestouching(p, 1, &me, &n, &lines) != KIV_ERR_NONE) return cords;
    for (long i = 0; i < n; i++) {
        void *l = atom_getobj(&lines[i]);
        if (!valid(l)) continue;
        cords.push_back({as_box(jpatchline_get_box1(l)), long(jpatchline_get_outletnum(l)),
                         as_box(jpatchline_get_box2(l)), long(jpatchline_get_inletnum(l))});
        // The ends were copied just above; after this the line can no longer be asked for them.
        object_free(l);
    }
    // The array was allocated by the query and is released here, apart from the lines it listed.
    if (lines) sysmem_freeptr(lines);
    return cords;
}

// A box at the other end may have gone in the meantime, so both ends are tested again before a
// cord is made.
void put_cords(t_bpatcher *x, const std::vector<Cord> &cords) {
    void *p = parent_patcher(x);
    for (const Cord &c : cords)
        if (p && valid(c.from) && valid(c.to)) jpatcher_connectboxes(p, c.from, c.outlet, c.to, c.inlet);
}

// ---- showing a patcher ----------------------------------------------------------------------------------

void drop_current(t_bpatcher *x, void *incoming) {
    // The view must let go of the patcher before it is freed, so this message comes first.
    tell(x, syms().freecontainedview);
    // `incoming` is the patcher about to be shown; the tests here and below keep it from being
    // freed as the old one.
    if (x->keptpatcher && x->keptpatcher != incoming) {
        // The shown patcher lives inside the kept one.
        x->box.object = x;
        object_free(x->keptpatcher);
    } else if (x->box.object && x->box.object != x && x->box.object != incoming) {
        // `box.object` still holds the old pointer after this, so setpatcher has to store a new
        // value before it is used again.
        object_free(x->box.object);
    }
    x->keptpatcher = nullptr;
}

// Goes through the attribute and not the field, so setting the rectangle takes the same path as a
// change from outside. The order is x, y, width, height.
void set_rect(t_bpatcher *x, symbol *kind, const rect &r) {
    atom av[4];
    atom_setfloat(&av[0], r.x);
    atom_setfloat(&av[1], r.y);
    atom_setfloat(&av[2], r.width);
    atom_setfloat(&av[3], r.height);
    object_attr_setvalueof(x, kind, 4, av);
}

// The first embedded patcher box inside a loaded patcher shows its patcher instead.
void *extract_from(t_bpatcher *x, void *loaded) {
    // Returns the patcher to show: the inner box's when one qualifies, otherwise `loaded` itself.
    // In the first case this box also takes over the inner box's rectangle, and its presentation
    // rectangle if it is in the presentation.
    jpatcher *p = as_patcher(loaded);
    if (!p) return loaded;
    for (void *bx : list_items(p->boxes)) {
        // The class test must come before the cast, since the list holds boxes of other classes
        // too.
        if (object_classname(bx) != syms().bpatcher) continue;
        auto *inner = static_cast<t_bpatcher *>(bx);
        // Only an embedded box that already has its contents will do; others are passed over and
        // the search goes on.
        if (!inner->embed || !inner->haspatcher || !valid(inner->viewpatcher)) continue;
        set_rect(x, syms().patching_rect, inner->box.patching_rect);
        if (inner->box.presentation) set_rect(x, syms().presentation_rect, inner->box.presentation_rect);
        // The inner box still owns the patcher (it goes with the kept one);
        // only the patcher's containing box changes.
        void *shown = inner->viewpatcher;
        // Cuts the link to the inner box; setpatcher then sends `imbed` with this box.
        if (jpatcher *sp = as_patcher(shown)) sp->box = nullptr;
        // From here on the outer patcher is what drop_current frees.
        x->keptpatcher = loaded;
        return shown;
    }
    return loaded;
}

// The single way to change what the box shows. The patcher already shown is left alone, another
// patcher replaces it, and null or an object that is no patcher leaves the box empty. `embed`,
// `extract`, `name` and `path` are read here, so callers must have set them before.
void setpatcher(t_bpatcher *x, void *p) {
    const Syms &s = syms();
    if (p && p == x->box.object) return;
    if (p && jpatcher_is_patcher(p)) {
        std::vector<Cord> cords;
        if (x->haspatcher) {
            // Cords first, then the old patcher: the cords can be read only while its inlets and
            // outlets exist.
            cords = take_cords(x);
            drop_current(x, p);
        }
        // May swap `p` for the patcher of an inner box; the lines below work on that one.
        if (x->extract) p = extract_from(x, p);
        x->box.object = p;
        x->viewpatcher = p;
        x->haspatcher = 1;
        if (zgetfn(p, s.imbed)) object_method(p, s.imbed, x);
        if (x->embed) object_attr_setsym(p, s.name, s.bpatcher);
        // Sent after `viewpatcher` is stored, so that a view rebuilt on this message finds the new
        // patcher.
        tell(x, s.rebuildcontainedview);
        if (!x->embed) {
            x->fromfile = 1;
            if (zgetfn(p, s.setclass)) object_method(p, s.setclass);
        } else {
            x->fromfile = 0;
        }
        // An embedded patcher gets folder 0, as it belongs to no file of its own.
        if (!is_unset_name(x->name)) jpatcher_setfilename(p, x->name->name, x->embed ? 0 : x->path);
        // Comes after `imbed` and the new `box.object`, because the cords need the new patcher's
        // inlets and outlets to attach to.
        put_cords(x, cords);
        jbox_redraw(&x->box);
        return;
    }
    // The box becomes empty. No cords are noted on this path, as there is nothing to connect them
    // to again.
    if (x->haspatcher) drop_current(x, nullptr);
    x->box.object = x;
    x->viewpatcher = nullptr;
    x->haspatcher = 0;
    // Null is the ordinary way to clear the box and stays silent; only a wrong object is reported.
    if (p) object_error(x, "%s", symbol_tr(S("what was loaded is not a patcher!"))->name);
    jbox_redraw(&x->box);
}

void post_load_error(t_bpatcher *x, const char *name) {
    object_error(x, symbol_tr(S("bpatcher: error loading patcher %s"))->name, name);
}

// Loads a patcher file into the box with the box's arguments.
void *dispatch_load(t_bpatcher *x, const char *name, short path, uint32_t type) {
    atom args[10];
    ten_arguments(x, args);
    Binding p(syms().hash_p, parent_patcher(x));
    Binding b(syms().hash_b, x);
    return fileload_dispatch(name, path, type, 10, args, 0);
}

// Names the `patcherdictionary` attribute to the parent's controller; its getter writes out the
// present contents. It must therefore run before the contents are replaced. Without a parent or
// controller nothing is recorded.
void record_contents_for_undo(t_bpatcher *x) {
    void *c = parent_patcher(x) ? jpatcher_get_controller(parent_patcher(x)) : nullptr;
    if (!c) return;
    atom me;
    atom_setobj(&me, x);
    jpatchercontroller_recordattr(c, 0, 1, &me, S("patcherdictionary"));
}

// Finds the file for `name`, loads it and shows it. An unset name or a file that is not found
// empties the box. `record_undo` is for callers that are about to discard contents which no file
// holds.
void load(t_bpatcher *x, symbol *name, bool record_undo) {
    if (x->haspatcher) {
        tell(x, syms().freecontainedview);
        // The old contents are still in place here; setpatcher further down frees them.
        if (record_undo) record_contents_for_undo(x);
    }
    if (is_unset_name(name)) {
        if (!name || !name->name[0]) x->name = syms().none;
        setpatcher(x, nullptr);
        return;
    }
    char located[2048];
    // A copy, since normalising and locating may write into the buffer.
    std::snprintf(located, sizeof located, "%s", name->name);
    normalise(located, sizeof located);
    short path = 0;
    uint32_t type = 0;
    if (!locate(located, &path, &type)) {
        // A patcher name given with its suffix is found without it too.
        std::snprintf(located, sizeof located, "%s", name->name);
        // Second try, from the original name. For "drums.kivpat" whose suffix gives type JSON,
        // "drums" is looked up; if the suffix gives none of the three types, the name is left
        // whole and the load fails without another search.
        char *dot = std::strrchr(located, '.');
        uint32_t suffix_type = 0;
        bool strip = dot && path_getfiletype(located, 0, &suffix_type) == 0 &&
                     (suffix_type == type_code("JSON") || suffix_type == type_code("kivb") ||
                      suffix_type == type_code("TEXT"));
        if (strip) *dot = 0;
        normalise(located, sizeof located);
        if (!strip || !locate(located, &path, &type)) {
            post_load_error(x, name->name);
            setpatcher(x, nullptr);
            return;
        }
    }
    // An old-format patcher with a current-format twin beside it: the twin.
    if (type != type_code("JSON") && type != type_code("akvd")) {
        // For "drums.pat" this builds "drums.kivpat", and for "drums" with no suffix the same. It
        // must lie in the folder where the first file was found.
        std::string twin = located;
        if (size_t dot = twin.rfind('.'); dot != std::string::npos) twin.erase(dot);
        twin += ".kivpat";
        uint32_t twintype = 0;
        // Without the name comparison a file already called `.kivpat` would count as its own twin.
        if (twin != located && path_getfiletype(twin.c_str(), path, &twintype) == 0) {
            std::snprintf(located, sizeof located, "%s", twin.c_str());
            type = type_code("JSON");
        }
    }
    // Loadbangs are held back until the patcher is in the box and its cords are made again. The
    // call must be matched by the resume at the end, so no return may be added in between.
    loadbang_suspend();
    void *loaded = dispatch_load(x, located, path, type);
    // The load goes on with null: setpatcher then empties the box, while name, folder and type
    // still record what was tried.
    if (!loaded) post_load_error(x, name->name);
    // Written straight to the field. Setting the attribute would send `attr_modified`, and
    // m_notify would load again. Name, folder and embed state must be right before setpatcher,
    // which passes them to the patcher.
    x->name = gensym(located);
    x->namegiven = 1;
    x->path = path;
    x->filetype = type;
    setpatcher(x, loaded);
    jpatcher *parent = as_patcher(parent_patcher(x));
    // A file beside its parent needs no warning. The parent's folder must be non-zero, or a parent
    // without a folder would match a zero path. Otherwise the final name is looked up once more,
    // with its own variables so that `path` and `type` stay as they were.
    if (!(parent && parent->path && parent->path == path)) {
        char again[2048];
        short p2 = 0;
        uint32_t t2 = 0;
        std::snprintf(again, sizeof again, "%s", located);
        if (!locate(again, &p2, &t2))
            object_warn(x, symbol_tr(S("%s: patcher is not in the search path"))->name, located);
    }
    loadbang_resume();
}

// Builds the patcher from a dictionary and shows it. `d` may hold the patcher under `patcher` or
// be the patcher itself; with null an empty patcher is made. The dictionary is changed on the way:
// its `arguments` entry is replaced.
void fromdictionary(t_bpatcher *x, dictionary *d) {
    const Syms &s = syms();
    Binding bp(s.hash_p, parent_patcher(x));
    void *inner = nullptr;
    if (d && dictionary_getdictionary(d, s.patcher, &inner) == KIV_ERR_NONE && inner) d = static_cast<dictionary *>(inner);
    void *made = nullptr;
    if (d) {
        atom args[10];
        ten_arguments(x, args);
        // The saved arguments go first, so that the entry holds the ten present ones and not a mix
        // of old and new.
        dictionary_deleteentry(d, s.arguments);
        dictionary_appendatoms(d, s.arguments, 10, args);
        atom a;
        atom_setobj(&a, d);
        made = object_new_typed(s.nobox, s.jpatcher, 1, &a);
    } else {
        made = object_new_typed(s.nobox, s.jpatcher, 0, nullptr);
    }
    setpatcher(x, made);
}

// ---- attributes ------------------------------------------------------------------------------------------

kiv_err embed_set(t_bpatcher *x, void *, long ac, atom *av) {
    if (ac < 1 || !av) return KIV_ERR_NONE;
    const char v = atom_getlong(av) ? 1 : 0;
    // Setting the same value again must not reload the file or drop edits.
    if (v == x->embed) return KIV_ERR_NONE;
    x->embed = v;
    // The name has no effect on embedded contents, so it cannot be edited while `embed` is on.
    object_attr_setdisabled(x, syms().name, v);
    // During creation only the flag is wanted; bpatcher_new loads the contents afterwards.
    if (!x->ready) return KIV_ERR_NONE;
    const Syms &s = syms();
    if (v) {
        if (!x->haspatcher) {
            Binding bp(s.hash_p, parent_patcher(x));
            // An embedded box needs something to edit and save, so an empty box gets a blank
            // patcher. `embed` is already 1, so setpatcher treats it as embedded.
            setpatcher(x, object_new_typed(s.nobox, s.jpatcher, 0, nullptr));
        }
        x->fromfile = 0;
        if (valid(x->box.object) && x->box.object != x) {
            if (zgetfn(x->box.object, s.clearclass)) object_method(x->box.object, s.clearclass);
            if (jpatcher *p = as_patcher(x->box.object)) p->path = 0;
        }
    } else {
        load(x, x->name, true);
    }
    return KIV_ERR_NONE;
}

// Gives a new dictionary with the contents, or an empty one when the box shows nothing. The box
// keeps no reference to it, so it is the caller's.
kiv_err patcherdictionary_get(t_bpatcher *x, void *, long *ac, atom **av) {
    char alloc = 0;
    if (!ac || !av || atom_alloc_array(1, ac, av, &alloc) != KIV_ERR_NONE) return KIV_ERR_GENERIC;
    dictionary *d = dictionary_new();
    if (d && x->haspatcher && valid(x->box.object)) jpatcher_appendtodictionary(x->box.object, d);
    *ac = 1;
    atom_setobj(&(*av)[0], d);
    return KIV_ERR_NONE;
}

// Takes exactly one valid dictionary and fails on anything else, leaving the contents untouched.
// This is the counterpart of the getter, through which recorded contents can be set again.
kiv_err patcherdictionary_set(t_bpatcher *x, void *, long ac, atom *av) {
    if (ac != 1 || !av || av[0].tag != atomtype_obj || !valid(atom_getobj(av)) ||
        object_classname(atom_getobj(av)) != S("dictionary"))
        return KIV_ERR_GENERIC;
    fromdictionary(x, kiv::atom_dictionary(av));
    return KIV_ERR_NONE;
}

kiv_err name_set(t_bpatcher *x, void *, long ac, atom *av) {
    if (ac < 1 || !av) return KIV_ERR_NONE;
    symbol *s = atom_getsym(av);
    x->name = s && s->name[0] ? s : syms().none;
    x->namegiven = 1;
    return KIV_ERR_NONE;
}

// ---- messages ----------------------------------------------------------------------------------------------

void *m_notify(t_bpatcher *x, symbol *s, symbol *msg, void *sender, void *data) {
    if (!x->ready) return nullptr;
    const Syms &k = syms();
    if (msg == k.attr_modified && sender == x) {
        symbol *name = data ? static_cast<attribute_common *>(data)->name : nullptr;
        if (name == k.name) {
            // Undo needs the contents only when they are embedded or edited; otherwise the file
            // still has them.
            load(x, x->name, x->embed || edited_abstraction(x));
        } else if (name == k.args) {
            // Loading now would discard embedded or edited contents just to pass arguments, so the
            // user is told to wait for a reload.
            if (x->embed || edited_abstraction(x))
                object_error_obtrusive(x, "%s", symbol_tr(S("args will be updated when patcher is reloaded"))->name);
            else
                load(x, x->name, false);
        } else if (name == k.viewvisibility) {
            // Returns before jbox_notify, so this change goes no further.
            return nullptr;
        } else if (name == k.bgcolor) {
            object_attr_touch(x, k.bgmode);
        }
    } else if (msg == k.attr_modified && valid(sender) && object_classname(sender) == k.patcherview &&
               data && static_cast<attribute_common *>(data)->name == k.dirty) {
        // The message comes from a view, but the patcher is asked for the present state. While it
        // has unsaved changes, `name` and `args` are disabled, as changing either could load over
        // them.
        const long dirty = x->haspatcher && valid(x->box.object) ? object_attr_getlong(x->box.object, k.dirty) : 0;
        object_attr_setdisabled(x, k.args, dirty ? 1 : 0);
        object_attr_setdisabled(x, k.name, dirty ? 1 : 0);
    }
    jbox_notify(&x->box, s, msg, sender, data);
    return nullptr;
}

void *m_replace(t_bpatcher *x, symbol *name) {
    load(x, name, false);
    return nullptr;
}

void *m_setpatcher(t_bpatcher *x, void *p) {
    setpatcher(x, p);
    return nullptr;
}

// Loads the file again after it changed. It uses the stored name, folder and type, so nothing is
// searched for, and the bindings come from the caller's `box` and `parent`. An embedded or unnamed
// box has no file to read.
void *m_pupdate(t_bpatcher *x, void *box, void *parent) {
    if (x->embed || is_unset_name(x->name)) return nullptr;
    // The queue is cleared only when no one else holds loadbangs back; otherwise their waiting
    // ones would be lost.
    if (loadbang_suspendcount() == 0) loadbang_clearqueue();
    loadbang_suspend();
    void *loaded = nullptr;
    {
        Binding b(syms().hash_b, box);
        Binding p(syms().hash_p, parent);
        // With `extract` the outer patcher is the one to be freed, so it is the one told to
        // prepare.
        void *current = x->keptpatcher ? x->keptpatcher : x->haspatcher ? x->box.object : nullptr;
        if (valid(current) && zgetfn(current, S("preparetofree"))) object_method(current, S("preparetofree"));
        atom args[10];
        ten_arguments(x, args);
        loaded = fileload_dispatch(x->name->name, x->path, x->filetype, 10, args, 0);
    }
    if (!loaded) post_load_error(x, x->name->name);
    // The bindings have ended by now; only the loadbangs are still held until the new patcher is
    // in place.
    if (x->haspatcher) tell(x, syms().freecontainedview);
    setpatcher(x, loaded);
    loadbang_resume();
    return nullptr;
}

// A box that shows a file adds nothing here: its saved `name` and `args` are enough to load it
// again.
void *m_jsave(t_bpatcher *x, dictionary *d) {
    // The patcher writes itself under `patcher`.
    if (d && x->embed && x->haspatcher && valid(x->box.object)) jpatcher_appendtodictionary(x->box.object, d);
    return nullptr;
}

symbol *m_pname(t_bpatcher *x) {
    if (!x->namegiven) return syms().bpatcher;
    return x->name ? x->name : syms().none;
}

const char *shown_name(t_bpatcher *x) {
    return x->embed ? symbol_tr(S("Embedded Patcher"))->name : x->name->name;
}

// Opens a further view on the same patcher, not a copy, so edits show in the box as well.
void open_new_view(t_bpatcher *x) {
    if (!x->haspatcher || !valid(x->viewpatcher)) return;
    atom a;
    atom_setobj(&a, x->viewpatcher);
    void *v = object_new_typed(syms().nobox, syms().patcherview, 1, &a);
    if (valid(v)) object_method(v, syms().vis);
}

// Called in two ways. With `*count` 0 it reports two items and fills `items`, if given, which
// needs room for two symbols. With 1 or 2 it carries out that item.
void *m_contextmenu(t_bpatcher *x, long *count, symbol **items) {
    if (!count) return nullptr;
    if (*count == 0) {
        if (!x->haspatcher) return nullptr;
        char first[1024], second[1024];
        // Must be the same test as the one that carries out item 1, or the text would not match
        // the action.
        const bool original = x->fromfile && !x->embed;
        std::snprintf(first, sizeof first,
                      symbol_tr(S(original ? "Open Original %s" : "New Patcher With Contents of %s"))->name,
                      shown_name(x));
        std::snprintf(second, sizeof second, symbol_tr(S("New View of %s"))->name, shown_name(x));
        if (items) {
            items[0] = gensym(first);
            items[1] = gensym(second);
        }
        *count = 2;
    } else if (*count == 1 && x->haspatcher) {
        if (x->fromfile && !x->embed) {
            // Loads the file on its own, without this box's arguments, and shows it in a window.
            void *p = fileload_typed(x->name->name, x->path, x->filetype);
            if (valid(p)) object_method(p, syms().vis);
        } else if (void *np = jpatcher_newuntitled()) {
            // Copies the contents through a dictionary into an untitled patcher; the box keeps its
            // own. The dictionary is only a carrier and is freed after pasting.
            dictionary *d = dictionary_new();
            if (d) {
                jpatcher_appendtodictionary(x->box.object, d);
                if (void *c = jpatcher_get_controller(np)) jpatchercontroller_pastefromdictionary(c, d, 0);
                object_free(d);
            }
        }
    } else if (*count == 2) {
        open_new_view(x);
    }
    return nullptr;
}

// Dragged patcher or help files offer to replace the box's patcher.
long m_acceptsdrag_unlocked(t_bpatcher *x, t_jdrag *d, void *) {
    if (!d || !(jdrag_matchdragrole(d, syms().patcher, 0) || jdrag_matchdragrole(d, S("helpfile"), 0))) return 0;
    jdrag_add(d, x, S("drag_replace"), symbol_tr(S("Set Patcher"))->name, nullptr);
    return 1;
}

// The dropped file becomes the box's `name`, one undo step; the change loads it.
void *m_drag_replace(t_bpatcher *x, t_jdrag *d, long index, void *) {
    // Stays null if the item has no `getname`, and the drop is then ignored.
    symbol *name = nullptr;
    void *item = d ? jdrag_getobject(d, index) : nullptr;
    if (valid(item) && zgetfn(item, S("getname"))) object_method(item, S("getname"), &name);
    if (!name || !name->name[0]) return nullptr;
    void *c = parent_patcher(x) ? jpatcher_get_controller(parent_patcher(x)) : nullptr;
    atom value, target;
    atom_setsym(&value, name);
    atom_setobj(&target, x);
    // Without a controller the attribute is set directly: the file loads the same way, but there
    // is no undo step.
    if (!c) {
        object_attr_setvalueof(x, syms().name, 1, &value);
        return nullptr;
    }
    jpatchercontroller_begintransaction_key(c, S("dragpatcher"));
    jpatchercontroller_do_setattr(c, 1, &target, syms().name, 0, 1, &value);
    jpatchercontroller_endtransaction(c);
    return nullptr;
}

// The file moved to another folder of the search: keep its new folder.
void *m_updatepath(t_bpatcher *x) {
    if (!x->fromfile || x->embed || is_unset_name(x->name)) return nullptr;
    // The call returns 0 when the file has not moved, and `path` is then left alone.
    if (short moved = updatepath_pathhaschanged(x->name->name, x->path)) x->path = moved;
    return nullptr;
}

// What the file browser offers for the box: patcher files, sent as `replace`.
void *m_getfilesquery(t_bpatcher *, linklist **out) {
    if (!out) return nullptr;
    *out = linklist_new();
    atom pair[2];
    atom_setsym(&pair[0], S("bpatchers"));
    atom_setsym(&pair[1], S("replace"));
    if (*out) linklist_append(*out, atomarray_new(2, pair));
    return nullptr;
}

// With the flag set, a drag goes to the shown patcher; without it, or with an empty box, to the
// box.
void *m_dragtarget(t_bpatcher *x, long flag) {
    return flag && x->haspatcher ? x->box.object : static_cast<void *>(x);
}

void *m_editobject(t_bpatcher *x) {
    open_new_view(x);
    return nullptr;
}

// A plain "yes" shared by several registered queries below that need no state from the box.
void *m_one(t_bpatcher *) { return reinterpret_cast<void *>(intptr_t(1)); }

// Makes a view and hands it over without showing it, unlike open_new_view. An empty box returns
// null.
void *m_getboxview(t_bpatcher *x) {
    if (!x->haspatcher || !valid(x->viewpatcher)) return nullptr;
    atom a[2];
    atom_setobj(&a[0], x->viewpatcher);
    atom_setsym(&a[1], S(""));
    return object_new_typed(syms().nobox, syms().patcherview, 2, a);
}

void *m_getmenuclassname(t_bpatcher *x, symbol **out) {
    if (out) *out = object_classname(x);
    return nullptr;
}

// A box with a patcher takes the hit. An empty one follows `clickthrough`: when it is on, 0 lets
// the click pass.
long m_hittest(t_bpatcher *x, void *, void *) {
    if (x->haspatcher) return 1;
    return object_attr_getlong(x, syms().clickthrough) ? 0 : 1;
}

void *m_mousedoubleclick(t_bpatcher *x, void *view, double *pt) {
    if (!x->haspatcher || !pt) return nullptr;
    long code = 0, index = 0;
    void *hit = nullptr;
    const double rx = pt[0], ry = pt[1];
    // Something inside the patcher lies under the pointer, so the double click is not for the box.
    // Only an empty spot opens a new view.
    if (jboxview_hittest(&x->box, view, rx, ry, &code, &hit, &index) >= 0 && hit) return nullptr;
    open_new_view(x);
    return nullptr;
}

// A `patcher` object box holding the contents, or an abstraction box of the file.
void transform_topatcher(t_bpatcher *x, symbol *, dictionary **out) {
    if (!out) return;
    dictionary *d = dictionary_new();
    if (!d) return;
    *out = d;
    // An empty box becomes a plain `patcher` class box; otherwise an object box is made whose text
    // names the patcher.
    dictionary_appendsym(d, S("kivclass"), x->haspatcher ? S("newobj") : syms().patcher);
    if (!x->haspatcher) return;
    // Built with typed atoms, quoted where needed, so every argument stays one.
    std::vector<atom> words;
    atom w;
    // For arguments 1 and 2 the text becomes "patcher 1 2" when embedded, or the file name
    // followed by "1 2".
    atom_setsym(&w, x->embed ? syms().patcher : x->name);
    words.push_back(w);
    for (long i = 0; i < x->argc; i++)
        if (x->argv[i].tag != atomtype_nothing) words.push_back(x->argv[i]);
    long size = 0;
    char *text = nullptr;
    if (atom_gettext(long(words.size()), words.data(), &size, &text, 0) == KIV_ERR_NONE && text) {
        dictionary_appendstring(d, S("text"), text);
        sysmem_freeptr(text);
    }
    // The contents go into the same dictionary as the text; an abstraction has them in its file.
    if (x->embed) jpatcher_appendtodictionary(x->box.object, d);
}

// Old-format arguments: rectangle, offset, file name, flags, then the arguments.
void *m_stdargs(t_bpatcher *, dictionary *d, long argc, atom *argv) {
    // Four atoms for the rectangle and two for the offset must be there; the rest is optional.
    if (!d || argc < 6 || !argv) return nullptr;
    dictionary_appendatoms(d, syms().patching_rect, 4, argv);
    dictionary_appendatoms(d, syms().offset, 2, argv + 4);
    long i = 6;
    // Name and flags are recognised by type, and `i` moves on only when one is taken. The first
    // long after the name is therefore read as flags, not as an argument.
    if (i < argc && argv[i].tag == atomtype_sym) dictionary_appendsym(d, syms().name, atom_getsym(&argv[i++]));
    if (i < argc && argv[i].tag == atomtype_long) {
        // Bit 0 is the border, bit 1 embed, bit 2 no scrolling. Flags of 6 give border 0, embed 1
        // and noscroll 1.
        const long flags = long(atom_getlong(&argv[i++]));
        dictionary_appendlong(d, S("border"), flags & 1);
        dictionary_appendlong(d, syms().embed, (flags >> 1) & 1);
        dictionary_appendlong(d, S("noscroll"), (flags >> 2) & 1);
    }
    if (i < argc) dictionary_appendatoms(d, syms().args, argc - i, argv + i);
    return nullptr;
}

// Makes the box in a fixed order: empty state, jbox_new, attributes, contents, then jbox_ready.
// The contents depend on attributes such as `args`, `embed` and `name`, so they come after them.
void *bpatcher_new(symbol *, long argc, atom *argv) {
    const Syms &s = syms();
    dictionary *d = nullptr;
    if (argc > 0 && argv && argv[argc - 1].tag == atomtype_obj && valid(argv[argc - 1].value.o) &&
        object_classname(argv[argc - 1].value.o) == S("dictionary"))
        d = kiv::atom_dictionary(&argv[argc - 1]);
    // The dictionary must be the last argument and name the parent under `#P`; otherwise no box is
    // made.
    if (!d || !dictionary_hasentry(d, s.hash_p)) return nullptr;
    auto *x = static_cast<t_bpatcher *>(object_alloc(g_class));
    if (!x) return nullptr;
    x->argc = 0;
    x->name = s.none;
    x->chainlink = nullptr;
    x->fromfile = 0;
    void *parent = nullptr;
    dictionary_getobject(d, s.hash_p, &parent);
    if (jpatcher *pp = as_patcher(parent)) x->path = int16_t(pp->path);
    symbol *candidate = nullptr;
    const char *boxtext = nullptr;
    // Takes the word after the class name: "bpatcher drums 1" gives "drums". It is only a fallback
    // for when the attributes bring no name.
    if (dictionary_getstring(d, s.boxtext, &boxtext) == KIV_ERR_NONE && boxtext) {
        const char *p = std::strchr(boxtext, ' ');
        while (p && *p == ' ') p++;
        if (p && *p) {
            const char *end = std::strchr(p, ' ');
            candidate = gensym(std::string(p, end ? size_t(end - p) : std::strlen(p)).c_str());
        }
    }
    // Marks the box as empty before jbox_new and the attributes can look at it.
    x->box.object = x;
    x->haspatcher = 0;
    x->keptpatcher = nullptr;
    for (double &c : x->bgcolor) c = 1;
    if (jbox_new(&x->box, 0x20042, argc, argv) != KIV_ERR_NONE) return x;
    x->box.useimagebuffer = 0;
    long extract = 0;
    if (dictionary_getlong(d, s.extract, &extract) == KIV_ERR_NONE) x->extract = extract ? 1 : 0;
    x->ready = 0;
    x->namegiven = 0;
    attr_dictionary_process(x, d);
    if (is_unset_name(x->name) && candidate) {
        x->name = candidate;
        x->namegiven = 1;
    }
    // From here on changes act at once. It is set before the contents load, so notifications
    // during loading are handled.
    x->ready = 1;
    {
        Binding b(s.hash_b, x);
        void *contents = nullptr;
        // Contents saved in the parent come before the file name; with neither, the box stays
        // empty.
        if (dictionary_getdictionary(d, s.patcher, &contents) == KIV_ERR_NONE && contents)
            fromdictionary(x, static_cast<dictionary *>(contents));
        else if (!is_unset_name(x->name))
            load(x, x->name, false);
    }
    jbox_ready(&x->box);
    if (x->embed) {
        // Puts this box at the head of the chain of embedded boxes bound to `#BP`, keeping the
        // former head in `chainlink`.
        x->chainlink = s.hash_bp->thing;
        s.hash_bp->thing = x;
        x->fromfile = 0;
    }
    return x;
}

void bpatcher_free(t_bpatcher *x) {
    // Takes the box off `#BP` only if it is the head; a binding made by another box is not
    // overwritten.
    if (syms().hash_bp->thing == x) syms().hash_bp->thing = x->chainlink;
    // Frees the shown or kept patcher while the box still works, since views are notified through
    // it. jbox_free has to come after.
    setpatcher(x, nullptr);
    jbox_free(&x->box);
}

}  // namespace

// Registers the class once; a second call returns at the first test. The symbols and the view
// class are set up before the class that relies on them.
void bpatcher_install() {
    if (g_class) return;
    box_symbols_init();
    boxview_install();
    class_record *c = class_new("bpatcher", as_method(&bpatcher_new), as_method(&bpatcher_free),
                                long(sizeof(t_bpatcher)), nullptr, atomtype_gimme, 0);
    if (!c) return;
    c->flags |= CLASS_FLAG_NEWDICTIONARY;
    c->noinlet = 1;
    jbox_initclass(c, JBOX_INIT_BOXVIEW);
    const Syms &s = syms();
    // Adds one property to an attribute, with the value given as text to be parsed. Labels of
    // several words carry inner quotes so that they stay one symbol.
    auto attr = [c](const char *name, const char *what, const char *type, const char *value) {
        class_attr_addattr_parse(c, S(name), what, S(type), 0, value);
    };
    class_addattr(c, attr_offset_new("name", S("symbol"), 0, nullptr, as_method(&name_set),
                                     long(offsetof(t_bpatcher, name))));
    attr("name", "category", "symbol", "Patcher");
    attr("name", "label", "symbol", "\"Patcher File\"");
    attr("name", "basic", "long", "1");
    attr("name", "style", "symbol", "patcher");
    attr("name", "save", "long", "1");
    attr("name", "order", "long", "1");
    attr("name", "default", "symbol", "<none>");
    // The count goes to `argc` and the values to `argv`. There is no setter of its own: m_notify
    // reacts to the change.
    class_addattr(c, attr_offset_array_new("args", S("atom"), k_max_args, 0, nullptr, nullptr,
                                           long(offsetof(t_bpatcher, argc)), long(offsetof(t_bpatcher, argv))));
    attr("args", "category", "symbol", "Patcher");
    attr("args", "label", "symbol", "Argument(s)");
    attr("args", "style", "symbol", "text_large");
    attr("args", "save", "long", "1");
    attr("args", "order", "long", "2");
    class_addattr(c, attr_offset_new("embed", S("char"), 0, nullptr, as_method(&embed_set),
                                     long(offsetof(t_bpatcher, embed))));
    attr("embed", "category", "symbol", "Patcher");
    attr("embed", "label", "symbol", "\"Embed Patcher in Parent\"");
    attr("embed", "basic", "long", "1");
    attr("embed", "style", "symbol", "onoff");
    attr("embed", "save", "long", "1");
    attr("embed", "order", "long", "3");
    attr("embed", "default", "long", "0");
    // Always four values, so there is no count field and 0 is passed for its offset.
    class_addattr(c, attr_offset_array_new("bgcolor", S("float64"), 4, 0, nullptr, as_method(&jgraphics_attr_setrgba),
                                           0, long(offsetof(t_bpatcher, bgcolor))));
    attr("bgcolor", "category", "symbol", "Color");
    attr("bgcolor", "label", "symbol", "\"Background Color\"");
    attr("bgcolor", "style", "symbol", "rgba");
    attr("bgcolor", "paint", "long", "1");
    attr("bgcolor", "save", "long", "1");
    attr("bgcolor", "default", "float64", "1. 1. 1. 1.");
    class_attr_addattr_parse(c, s.patching_rect, "default", S("float64"), 0, "0. 0. 128. 128.");
    // Has no field behind it: the getter and setter write out and rebuild the contents. It is not
    // marked to be saved, as m_jsave stores an embedded patcher.
    class_addattr(c, attribute_new("patcherdictionary", S("object"), 0, as_method(&patcherdictionary_get),
                                   as_method(&patcherdictionary_set)));
    attr("patcherdictionary", "invisible", "long", "1");
    // No setter and no case in m_notify, so a change takes effect the next time setpatcher gets a
    // patcher.
    class_addattr(c, attr_offset_new("extract", S("char"), 0, nullptr, nullptr, long(offsetof(t_bpatcher, extract))));
    attr("extract", "invisible", "long", "1");
    attr("extract", "save", "long", "1");

    auto cant = [c](method m, const char *name) { class_addmethod(c, m, name, atomtype_cant, 0); };
    // The message that m_getfilesquery names for a chosen file, so the two spellings must agree.
    class_addmethod(c, as_method(&m_replace), "replace", atomtype_sym, 0);
    cant(as_method(&m_setpatcher), "setpatcher");
    cant(as_method(&m_pupdate), "pupdate");
    cant(as_method(&m_stdargs), "stdargs");
    cant(as_method(&m_jsave), "jsave");
    cant(as_method(&m_notify), "notify");
    cant(as_method(&m_pname), "pname");
    cant(as_method(&m_contextmenu), "contextmenu");
    cant(as_method(&m_dragtarget), "dragtarget");
    cant(as_method(&m_updatepath), "updatepath");
    cant(as_method(&m_getfilesquery), "getfilesquery");
    cant(as_method(&m_acceptsdrag_unlocked), "acceptsdrag_unlocked");
    cant(as_method(&m_drag_replace), "drag_replace");
    cant(as_method(&m_editobject), "editobject");
    cant(as_method(&m_one), "candisplayview");
    cant(as_method(&m_one), "defaultvisibility");
    cant(as_method(&m_one), "hideobjecttransforms");
    cant(as_method(&m_getboxview), "getboxview");
    cant(as_method(&m_getmenuclassname), "getmenuclassname");
    cant(as_method(&m_hittest), "hittest");
    cant(as_method(&m_mousedoubleclick), "mousedoubleclick");
    class_addtransform(c, as_method(&transform_topatcher), "transform_topatcher", nullptr, "Bpatcher to Patcher",
                       nullptr);
    class_register(S("box"), c);
    // Set last: bpatcher_new allocates from it, and it also marks the installation as done.
    g_class = c;
}

}  // namespace kiv
