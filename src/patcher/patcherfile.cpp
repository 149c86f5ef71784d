// The patcher dictionary of a patcher file, both ways: the reader sets the
// patcher-level settings and then makes the boxes and cords of the contents;
// the writer stores the settings, the boxes front to back and the cords.
// Runs on the main thread: `#PD` and the root-of-save slot are its globals.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kernel/class_internal.h"
#include "kiv/eventcontext.h"
#include "kernel/kernel.h"
#include "kernel/obex.h"
#include "kernel/services.h"
#include "graphics/styles.h"
#include "kiv/dicthelpers.h"
#include "kiv/jfont.h"
#include "kiv/eventcontext.h"
#include "kiv/jpatcher.h"
#include "kiv/kiv.h"
#include "patcher/snapshots.h"
#include "kiv/linklist.h"
#include "boxes/undo.h"
#include "patcher/boxqueries.h"
#include "patcher/loading.h"
#include "patcher/patcher.h"
#include "patcher/patchline.h"
#include "patcher/snippethooks.h"
#include "patcher/symbols.h"
#include "data/dictionary.h"
#include "parameters/hub.h"
#include "parameters/mapping.h"
#include "graphics/screenrect.h"
#include "app/extprops.h"
#include "kiv/fileusage.h"
#include "patcher/patcherqueries.h"
#include "projects/deplist.h"
#include "projects/project.h"

namespace kiv {
namespace {

// The running application's version word: major, minor and revision in bits
// 8 to 11, 4 to 7 and 0 to 3 (major 8, as the loading dictionary helpers assume).
constexpr long k_version_word = 0x800;

// The patcher a save started from; null while no save runs.
jpatcher *g_save_root = nullptr;
// Counts the saves started from a root patcher (see patcher_save_session).
uint64_t g_save_serial = 0;

symbol *S(const char *name) { return gensym(name); }

// Sets attribute attr from D's entry key, when present.
void read_into(jpatcher *p, dictionary *d, symbol *key, symbol *attr = nullptr) {
    if (!dictionary_hasentry(d, key)) return;
    long ac = 0;
    atom *av = nullptr;
    if (dictionary_getatoms(d, key, &ac, &av) != KIV_ERR_NONE || ac < 1 || !av) return;
    // A value of another shape than the attribute's (an object, a dictionary) is ignored.
    for (long i = 0; i < ac; i++)
        if (av[i].tag == atomtype_obj) return;
    object_attr_setvalueof(p, attr ? attr : key, ac, av);
}

// The toolbar item names the user added to or removed from this patcher's
// toolbars (`toolbaradditions`, `toolbarexclusions`). Read through the
// patcher's own messages, which keep each name once and in one list only, so a
// repeated or doubly listed name in a file cannot outlive a later change.
void read_toolbar_items(jpatcher *p, dictionary *d) {
    // The lists hold symbols: they are let go of, not freed.
    for (linklist **l : {&p->excludetoolbaritems, &p->includetoolbaritems}) {
        if (*l) linklist_chuck(*l);
        *l = nullptr;
    }
    const std::pair<const char *, const char *> lists[] = {{"toolbaradditions", "includetoolbaritem"},
                                                           {"toolbarexclusions", "excludetoolbaritem"}};
    for (const auto &[key, message] : lists) {
        long ac = 0;
        atom *av = nullptr;
        if (dictionary_getatoms(d, S(key), &ac, &av) != KIV_ERR_NONE || !av) continue;
        for (long i = 0; i < ac; i++)
            if (av[i].tag == atomtype_sym && av[i].value.s && av[i].value.s->name[0])
                object_method(p, S(message), av[i].value.s);
    }
}

// Writes the names of l under key; nothing for an empty list.
void write_toolbar_items(dictionary *w, const char *key, linklist *l) {
    std::vector<atom> names;
    for (void *item : list_items(l)) {
        atom a;
        atom_setsym(&a, static_cast<symbol *>(item));
        names.push_back(a);
    }
    if (!names.empty()) dictionary_appendatoms(w, S(key), long(names.size()), names.data());
}

// A grid byte is stored as 1 (off) or 2 (on).
void read_onoff12(dictionary *d, symbol *key, char *field) {
    int64_t v = 0;
    if (dictionary_getlong(d, key, &v) == KIV_ERR_NONE)
        *field = v == 2 ? 1 : 0;
    else
        *field = 0;
}

double version0_fontsize(jpatcher *p, double s) {
    jfont *f = jfont_create(p->fontname ? p->fontname->name : "Arial", 0, 0, s);
    if (!f) return s;
    double ratio = jfont_get_heighttocharheightratio(f);
    jfont_destroy(f);
    if (!(ratio > 0)) return s;
    return s * 1.333333333333 / ratio;
}

void add_appversion(dictionary *d) {
    dictionary *v = dictionary_new();
    if (!v) return;
    const long version = k_version_word;
    dictionary_appendlong(v, S("major"), (version >> 8) & 0xF);
    dictionary_appendlong(v, S("minor"), (version >> 4) & 0xF);
    dictionary_appendlong(v, S("revision"), version & 0xF);
    dictionary_appendsym(v, S("architecture"), S("x64"));
    dictionary_appendlong(v, S("modernui"), 1);
    dictionary_appenddictionary(d, S("appversion"), v);
}

void write_long(dictionary *w, const char *key, int64_t v) { dictionary_appendlong(w, S(key), v); }
void write_sym(dictionary *w, const char *key, symbol *v) {
    dictionary_appendsym(w, S(key), v ? v : gensym(""));
}
void write_rect(dictionary *w, const char *key, const rect &r) {
    atom a[4];
    atom_setfloat(&a[0], r.x);
    atom_setfloat(&a[1], r.y);
    atom_setfloat(&a[2], r.width);
    atom_setfloat(&a[3], r.height);
    dictionary_appendatoms(w, S(key), 4, a);
}

// The first view of p that is its own root view; null without one.
void *save_view(jpatcher *p) {
    long n = p->views ? linklist_getsize(p->views) : 0;
    for (long i = 0; i < n; i++) {
        void *v = linklist_getindex(p->views, i);
        if (!v || !object_is_valid(v)) continue;
        if (!zgetfn(v, S("rootpatcherview"))) return v;
        if (object_method(v, S("rootpatcherview")) == v) return v;
    }
    return nullptr;
}

// An entry {key: {...}} made from what obj writes of itself.
dictionary *entry_of(void *obj, symbol *key) {
    dictionary *entry = dictionary_new();
    dictionary *inner = dictionary_new();
    if (!entry || !inner) {
        if (entry) object_free(entry);
        if (inner) object_free(inner);
        return nullptr;
    }
    object_method(obj, posym().appendtodictionary, inner);
    dictionary_appenddictionary(entry, key, inner);
    return entry;
}

long store_entries(dictionary *w, symbol *key, atom *av, long n) {
    void *arr = atomarray_new(n, av);
    if (!arr) {
        for (long i = 0; i < n; i++) object_free(atom_getobj(&av[i]));
        return KIV_ERR_GENERIC;
    }
    return dictionary_appendatomarray(w, key, arr);
}

constexpr uint32_t kDependencyLibraryType = 0x6b763634;  // 'kv64': a plug-in object library

std::string fourcc_text(uint32_t type) {
    std::string t;
    for (int shift = 24; shift >= 0; shift -= 8) t.push_back(char((type >> shift) & 0xFF));
    return t;
}

bool library_said_yes(symbol *file, short path, const char *property) {
    symbol *v = externalproperties_get(file, path, S(property));
    return v && std::strcmp(v->name, "yes") == 0;
}

// The plug-in library files of the classes of p's boxes and of its
// subpatchers' boxes, each once, in the order first met; libraries that ship
// with the program or ask to stay out of collectives are left out.
void collect_libraries(jpatcher *p, std::vector<symbol *> *out, int depth) {
    if (!p || !p->boxes || depth > 256) return;
    for (void *x : list_items(p->boxes)) {
        jbox *b = as_box(x);
        void *obj = b && b->object ? b->object : x;
        if (!obj || !object_is_valid(obj)) continue;
        class_record *cls = object_class(obj);
        symbol *cname = cls ? object_classname(obj) : nullptr;
        short at = cls ? class_getpath(cls) : 0;
        if (cls && cname && at != 0 && class_findbyname(S("box"), cname) == cls && services().console.nametab_filename)
            if (symbol *file = services().console.nametab_filename(cname); file && file->name[0])
                if (std::find(out->begin(), out->end(), file) == out->end() &&
                    !library_said_yes(file, at, "t31factoryexternal") &&
                    !library_said_yes(file, at, "t31excludefromcollectives"))
                    out->push_back(file);
        for (long i = 0;;) {
            jpatcher *sub = as_patcher(object_subpatcher(obj, &i, nullptr));
            if (!sub || i > 64) break;
            collect_libraries(sub, out, depth + 1);
        }
    }
}

thread_local dictionary *t_disposable = nullptr;

// The array of a file's entries when its entries may be freed as they are read:
// the array owns them and d is the disposable dictionary.
atomarray *disposable_array(dictionary *d, void *array) {
    auto *arr = static_cast<atomarray *>(array);
    return d && d == t_disposable && arr && (arr->flags & ATOMARRAY_FLAG_FREECHILDREN) ? arr : nullptr;
}

// Frees an entry of a disposable array; the atom no longer names it.
void dispose_entry(atom *a) {
    void *o = a->value.o;
    atom_setlong(a, 0);
    object_free(o);
}

// The cords of a file whose entries go as they are read are made as soon as
// the boxes at both their ends are, in the file's order (a cord waits for
// those before it), so that the file's cord entries are not all held beside
// the finished boxes. A cord is made early only when the patcher had no boxes
// before and the box ids of the file are all present and distinct: then a box
// found under a cord's end id is the one made from the file's entry of that
// id, the box it would find after the last box, as no later box can take or
// remap its id. The ids are checked once, before the first box is made, and
// not kept: a cord's ends are looked up in the patcher's own table of boxes by
// id, so the load holds no index of the file's ids beside its boxes.
class EarlyCords {
public:
    // boxes and lines: the arrays' atoms (ac of them), nboxes and nlines the
    // entries of the file (more when entries were left as text: deferred).
    EarlyCords(jpatcher *p, atom *boxes, long box_ac, long nboxes, atom *lines, long line_ac, long nlines,
               DeferredEntries *deferred)
        : p_(p), lines_(lines), line_ac_(line_ac), nlines_(nlines), deferred_(deferred) {
        enabled_ = p->boxes && linklist_getsize(p->boxes) == 0 && ids_distinct(boxes, box_ac, nboxes);
    }

    // Makes the waiting cords whose ends are among the made boxes.
    template <class Make>
    void boxes_made(Make &&make) {
        if (!enabled_) return;
        for (; next_ < nlines_; next_++, waiting_ = false) {
            // The waiting cord is read again only once the boxes it needs are made.
            if (waiting_ && !(made(wait_ends_[0]) && made(wait_ends_[1]))) return;
            atom *a = deferred_ ? deferred_->entry(true, next_, lines_, line_ac_) : &lines_[next_];
            int ready = a ? cord_ready(a) : -1;
            if (ready == 0) return;
            if (ready > 0) make(a);
        }
    }

private:
    // True when every box entry has an id and no two share one.
    bool ids_distinct(atom *boxes, long box_ac, long nboxes) const {
        const PatcherObjectSymbols &s = posym();
        std::vector<symbol *> ids;
        ids.reserve(size_t(nboxes));
        for (long i = 0; i < nboxes; i++) {
            if (deferred_ && deferred_->deferred(false, i)) {
                // An entry still as text: its id was noted as the file was read.
                symbol *id = deferred_->box_id(i);
                if (!id || !id->name[0]) return false;
                ids.push_back(id);
                continue;
            }
            const atom *a = deferred_ ? deferred_->peek(false, i, boxes, box_ac) : &boxes[i];
            void *o = a && a->tag == atomtype_obj ? a->value.o : nullptr;
            if (!o || object_classname(o) != s.dictionary) continue;
            void *box = nullptr;
            symbol *id = nullptr;
            if (dictionary_getdictionary(kiv::as_dictionary(o), s.box, &box) != KIV_ERR_NONE || !box ||
                dictionary_getsym(static_cast<dictionary *>(box), psym().id, &id) != KIV_ERR_NONE || !id ||
                !id->name[0])
                return false;
            ids.push_back(id);
        }
        std::sort(ids.begin(), ids.end());
        return std::adjacent_find(ids.begin(), ids.end()) == ids.end();
    }

    // True when the box of the file's id is made (the id as the load mapped it).
    bool made(symbol *id) const {
        if (p_->loadidmap) {
            symbol *mapped = nullptr;
            if (dictionary_getsym(p_->loadidmap, id, &mapped) == KIV_ERR_NONE && mapped) id = mapped;
        }
        return jpatcher_getboxbyid(p_, id) != nullptr;
    }

    // 1: the cord may be made now; 0: it waits (for the boxes of the ids in
    // wait_ends_); -1: the entry makes no cord.
    int cord_ready(const atom *a) {
        void *o = a->tag == atomtype_obj ? a->value.o : nullptr;
        if (!o || object_classname(o) != posym().dictionary) return -1;
        void *pl = nullptr;
        if (dictionary_getdictionary(kiv::as_dictionary(o), posym().patchline, &pl) != KIV_ERR_NONE || !pl)
            return -1;
        auto *d = static_cast<dictionary *>(pl);
        symbol *ends[2];
        int k = 0;
        for (symbol *key : {source_, destination_}) {
            long ac = 0;
            atom *av = nullptr;
            // An end that names no box by id: the cord waits for the last box.
            if (dictionary_getatoms(d, key, &ac, &av) != KIV_ERR_NONE || ac < 1 || !av || av[0].tag != atomtype_sym ||
                !av[0].value.s)
                return wait_for_all();
            ends[k++] = av[0].value.s;
        }
        if (!made(ends[0]) || !made(ends[1])) {
            waiting_ = true;
            wait_ends_[0] = ends[0];
            wait_ends_[1] = ends[1];
            return 0;
        }
        return patchline_dict_ends_found(p_, d) ? 1 : wait_for_all();
    }

    // A cord whose ends are not boxes of the file already made, found by
    // their ids, waits for the last box, and so do the cords after it.
    int wait_for_all() {
        enabled_ = false;
        return 0;
    }

    symbol *source_ = gensym("source");
    symbol *destination_ = gensym("destination");
    jpatcher *p_;
    atom *lines_;
    long line_ac_;
    long nlines_;
    DeferredEntries *deferred_;  // the entries left as text, or null
    bool enabled_ = false;
    long next_ = 0;
    bool waiting_ = false;      // the cord at next_ waits for the boxes of
    symbol *wait_ends_[2] = {};  // these ids
};

// True when a box entry of a file ({"box": {...}}) holds a patcher of its own.
bool holds_subpatcher(dictionary *entry) {
    void *box = nullptr;
    if (dictionary_getdictionary(entry, posym().box, &box) != KIV_ERR_NONE || !box) return false;
    return dictionary_hasentry(static_cast<dictionary *>(box), posym().patcher) != 0;
}

}  // namespace

dictionary *patcher_set_disposable_contents(dictionary *d) {
    dictionary *before = t_disposable;
    t_disposable = d;
    return before;
}

uint64_t patcher_save_session() { return g_save_root ? g_save_serial : 0; }

}  // namespace kiv

using namespace kiv;

extern "C" {

KIV_API long jpatcher_readattributes(void *x, dictionary *d) {
    jpatcher *p = as_patcher(x);
    if (!p || !d) return -1;
    const PatcherObjectSymbols &s = posym();
    patcher_initfields(p);
    void *boxobj = nullptr;
    bool stored_box = false;
    if (dictionary_getobject(d, S("###box###"), &boxobj) == KIV_ERR_NONE && boxobj) {
        object_obex_storeflags(p, S("###box###"), boxobj, 1);
        stored_box = true;
    }
    long argc = 0;
    atom *argv = nullptr;
    if (dictionary_hasentry(d, s.arguments) && dictionary_getatoms(d, s.arguments, &argc, &argv) == KIV_ERR_NONE &&
        argc > 0) {
        if (object_attr_get(p, s.arguments)) object_deleteattr(p, s.arguments);
        void *attr = attribute_new_atoms("arguments", S("atom"), 0, argc, argv);
        if (attr) {
            object_addattr(p, attr);
            atom one;
            atom_setlong(&one, 1);
            object_attr_addattr_atoms(p, s.arguments, "invisible", S("long"), 0, 1, &one);
        }
    }
    int64_t fv = 0;
    dictionary_getlong(d, s.fileversion, &fv);
    p->fileversion = int32_t(fv);
    symbol *ns = nullptr;
    if (dictionary_getsym(d, s.classnamespace, &ns) != KIV_ERR_NONE || !ns || !ns->name[0]) ns = s.box;
    p->classnamespace = ns;

    read_into(p, d, psym().rect);
    read_into(p, d, S("defrect"));
    read_into(p, d, S("openrect"));
    if (dictionary_hasentry(d, psym().bgcolor)) read_into(p, d, psym().bgcolor, psym().locked_bgcolor);
    if (dictionary_hasentry(d, psym().editing_bgcolor)) read_into(p, d, psym().editing_bgcolor);
    style_readpatcherdefaults(p, d);
    read_into(p, d, S("default_fontname"), psym().fontname);
    read_into(p, d, S("default_fontface"), psym().fontface);
    if (p->fileversion >= 1) {
        read_into(p, d, S("default_fontsize"), psym().fontsize);
    } else {
        double fs = 0;
        if (dictionary_getfloat(d, S("default_fontsize"), &fs) == KIV_ERR_NONE) p->fontsize = version0_fontsize(p, fs);
    }
    for (const char *k : {"subpatcher_template", "bglocked", "boxanimatetime", "openinpresentation",
                          "globalpatchername", "toolbarid", "tallnewobj"})
        read_into(p, d, S(k));
    read_onoff12(d, S("gridonopen"), &p->gridonopen);
    read_onoff12(d, S("gridsnaponopen"), &p->gridsnaponopen);
    for (const char *k : {"objectsnaponopen", "statusbarvisible", "toolbarvisible", "lefttoolbarpinned",
                          "toptoolbarpinned", "righttoolbarpinned", "bottomtoolbarpinned",
                          "toolbars_unpinned_last_save", "enablehscroll", "enablevscroll", "defaultfocusbox"})
        read_into(p, d, S(k));
    int64_t imprint = 0;
    dictionary_getlong(d, s.imprint, &imprint);
    read_toolbar_items(p, d);
    for (const char *k : {"devicewidth", "showrootpatcherontab", "workspacedisabled", "helpsidebarclosed",
                          "description", "digest", "tags", "isolateaudio"})
        read_into(p, d, S(k));
    // `gridsize` only as exactly two numbers.
    long gc = 0;
    atom *gv = nullptr;
    if (dictionary_getatoms(d, psym().gridsize, &gc, &gv) == KIV_ERR_NONE && gc == 2 &&
        gv[0].tag != atomtype_obj && gv[1].tag != atomtype_obj && gv[0].tag != atomtype_sym &&
        gv[1].tag != atomtype_sym)
        object_attr_setvalueof(p, psym().gridsize, 2, gv);
    symbol *name = nullptr;
    if (dictionary_getsym(d, psym().name, &name) == KIV_ERR_NONE && name) p->name = name;
    read_into(p, d, psym().title);
    read_into(p, d, psym().noedit);
    if (p->openrect.x != 0 && p->openrect.y != 0) {
        p->defrect.x = p->openrect.x;
        p->defrect.y = p->openrect.y;
    }
    if (p->openrect.width != 0 && p->openrect.height != 0) {
        p->defrect.width = p->openrect.width;
        p->defrect.height = p->openrect.height;
    }
    // The device sizes of the file reach the window through openrect.
    p->openrect = screenrect_bounded(p->openrect, rect{0, 0, 0, 0});
    p->defrect = screenrect_bounded(p->defrect, rect{0, 0, 640, 480});
    if (p->views && linklist_getsize(p->views) > 0) {
        void *v = linklist_getindex(p->views, 0);
        if (v && object_is_valid(v)) object_attr_set_rect(v, psym().rect, &p->defrect);
    }
    // File identity from the loader's entries, else from the patcher's store.
    symbol *fname = nullptr;
    int64_t vol = 0;
    bool has_name = dictionary_getsym(d, s.filename, &fname) == KIV_ERR_NONE ||
                    object_obex_lookupsym(p, s.filename, &fname) == KIV_ERR_NONE;
    bool has_vol = dictionary_getlong(d, s.vol, &vol) == KIV_ERR_NONE ||
                   object_obex_lookuplong(p, s.vol, &vol) == KIV_ERR_NONE;
    if (has_name && has_vol && fname)
        jpatcher_setfilename(p, fname->name, short(vol));
    else
        p->path = int32_t(vol);
    void *snippet = nullptr;
    if (dictionary_getdictionary(d, S("snippetinfo"), &snippet) == KIV_ERR_NONE && snippet)
        p->snippetinfo = dictionary_clone(static_cast<dictionary *>(snippet));
    dependencies_read(p, d);
    style_readpatcherstylelist(p, d);
    // The boxes of a patcher from a collective volume are made inside a
    // collective context, where file look-ups search that collective first.
    eventcontext *coll = p->path > 0 ? eventcontext_begin(eventkind_collective, 0, 0, p) : nullptr;
    long result = jpatcher_readcontents(p, d);
    if (coll) eventcontext_end();
    // A stored history (its steps name the boxes just made).
    void *undo = nullptr;
    if (p->controller && dictionary_getdictionary(d, S("undo"), &undo) == KIV_ERR_NONE && undo)
        undomanager_fromdictionary(static_cast<jpatchercontroller *>(p->controller)->undo, d);
    style_applypendinglist(p);
    if (stored_box) object_obex_chuck(p, S("###box###"));
    p->fileversion = 1;
    return result;
}

KIV_API long jpatcher_readcontents(void *x, dictionary *d) {
    jpatcher *p = as_patcher(x);
    if (!p || !d) return 0;
    const PatcherObjectSymbols &s = posym();
    symbol *pd = psym().hash_pd;
    void *saved_pd = pd->thing;
    bool made_map = false;
    if (!p->loadidmap) {
        p->loadidmap = dictionary_new();
        made_map = p->loadidmap != nullptr;
    }
    void *sub = nullptr;
    if (dictionary_getdictionary(d, s.patcher, &sub) == KIV_ERR_NONE && sub) d = static_cast<dictionary *>(sub);
    pd->thing = d;
    if (!dictionary_entryisdictionary(d, psym().appversion)) {
        if (dictionary *legacy = jpatcher_default_appversion()) {
            dictionary_deleteentry(d, psym().appversion);
            dictionary_appenddictionary(d, psym().appversion, legacy);
        }
    }
    // Parameters: the names, orders, overrides and banks the hub holder saved
    // for its parameters go to its hub before the boxes are made, so that
    // each parameter takes back what it had (also one inside an abstraction).
    void *params = nullptr;
    if (dictionary_entryisdictionary(d, S("parameters")) &&
        dictionary_getdictionary(d, S("parameters"), &params) == KIV_ERR_NONE && params &&
        jpatcher_get_hubholder(p) == p) {
        // Argument placeholders ("#1"...) in the entries take the patcher's arguments.
        dictionary *copy = dictionary_clone(static_cast<dictionary *>(params));
        long argc = 0;
        atom *argv = nullptr;
        if (copy && object_attr_getvalueof(p, S("arguments"), &argc, &argv) == KIV_ERR_NONE && argc > 0 && argv) {
            long n = 0;
            symbol **keys = nullptr;
            dictionary_getkeys(copy, &n, &keys);
            // "#1" names the first argument: the replacement counts from 0.
            std::vector<atom> numbered(size_t(argc) + 1);
            atom_setlong(&numbered[0], 0);
            for (long i = 0; i < argc; i++) numbered[size_t(i) + 1] = argv[i];
            for (long i = 0; i < n; i++) {
                long outc = 0;
                atom *outv = nullptr;
                if (dictionary_getatoms_withargs(copy, keys[i], argc + 1, numbered.data(), 0, &outc, &outv) && outv)
                    sysmem_freeptr(outv);
            }
            if (keys) dictionary_freekeys(copy, n, keys);
        }
        if (argv) sysmem_freeptr(argv);
        if (copy) {
            if (kiv::params::param_hub *hub = kiv::params::param_hub_getforpatcher(p, true))
                object_method(hub, S("restorefromdictionary"), copy);  // the hub keeps a copy of its own
            object_free(copy);
        }
    }
    // Cords: each {patchline: {...}} becomes a cord made with the patcher and that dictionary.
    auto make_cord = [&](atom *a, bool disposable) {
        void *o = a->tag == atomtype_obj ? a->value.o : nullptr;
        if (!o || object_classname(o) != s.dictionary) return;
        void *pl = nullptr;
        if (dictionary_getdictionary(kiv::as_dictionary(o), s.patchline, &pl) != KIV_ERR_NONE || !pl) return;
        atom args[2];
        atom_setobj(&args[0], p);
        atom_setobj(&args[1], pl);
        object_new_typed(s.nobox, psym().jpatchline, 2, args);
        if (disposable) dispose_entry(a);
    };
    // Boxes: each element that is a dictionary goes to the `newobject` handler.
    void *boxes = nullptr;
    if (dictionary_entryisatomarray(d, s.boxes) && dictionary_getatomarray(d, s.boxes, &boxes) == KIV_ERR_NONE &&
        boxes && zgetfn(p, s.newobject)) {
        long ac = 0;
        atom *av = nullptr;
        atomarray_getatoms(static_cast<atomarray *>(boxes), &ac, &av);
        atomarray *disposable = disposable_array(d, boxes);
        DeferredEntries *deferred = disposable ? patcher_deferred_entries() : nullptr;
        const long n = deferred ? deferred->count(false, ac) : ac;
        // The objects of the boxes keep their patcher and box in a kernel map:
        // it takes room for all of them at once rather than doubling (and
        // holding its old and new tables together) as they are made.
        obex_aside_reserve(n);
        std::optional<EarlyCords> early;
        void *lines = nullptr;
        if (disposable && dictionary_entryisatomarray(d, s.lines) &&
            dictionary_getatomarray(d, s.lines, &lines) == KIV_ERR_NONE && disposable_array(d, lines) &&
            class_findbyname(s.nobox, psym().jpatchline)) {
            long lac = 0;
            atom *lv = nullptr;
            atomarray_getatoms(static_cast<atomarray *>(lines), &lac, &lv);
            early.emplace(p, av, ac, n, lv, lac, deferred ? deferred->count(true, lac) : lac, deferred);
        }
        for (long i = 0; i < n; i++) {
            atom *a = deferred ? deferred->entry(false, i, av, ac) : &av[i];
            void *o = a && a->tag == atomtype_obj ? a->value.o : nullptr;
            if (!o || object_classname(o) != s.dictionary) continue;
            // Making a box completes the dictionary it is given with its class's
            // defaults and keeps the values read through it. An entry of a file
            // that goes once its patcher is made goes once its box is made; any
            // other file's dictionary lives for the whole load (and in the load
            // cache), so each box is made from a copy that goes once the box
            // exists. A subpatcher's box is made from the file's own entry:
            // copying would copy its whole contents.
            auto *entry = kiv::as_dictionary(o);
            dictionary *copy = disposable || holds_subpatcher(entry) ? nullptr : dictionary_clone(entry);
            atom arg, rv;
            atom_setobj(&arg, copy ? copy : o);
            atom_setobj(&rv, nullptr);
            object_method_typed(p, s.newobject, 1, &arg, &rv);
            if (copy) object_free(copy);
            if (disposable) dispose_entry(a);
            if (early) early->boxes_made([&](atom *a) { make_cord(a, true); });
        }
    }
    // The cords not made yet (entries made early are gone from the array).
    void *lines = nullptr;
    if (dictionary_entryisatomarray(d, s.lines) && dictionary_getatomarray(d, s.lines, &lines) == KIV_ERR_NONE &&
        lines && class_findbyname(s.nobox, psym().jpatchline)) {
        long ac = 0;
        atom *av = nullptr;
        atomarray_getatoms(static_cast<atomarray *>(lines), &ac, &av);
        bool disposable = disposable_array(d, lines) != nullptr;
        DeferredEntries *deferred = disposable ? patcher_deferred_entries() : nullptr;
        const long n = deferred ? deferred->count(true, ac) : ac;
        for (long i = 0; i < n; i++) {
            atom *a = deferred ? deferred->entry(true, i, av, ac) : &av[i];
            if (a) make_cord(a, disposable);
        }
    }
    // Groups name their boxes by id, remapped like the cords' ends.
    jboxgroup_readgroups(p, d);
    // A top-level patcher's parameter mappings, once its boxes (and parameters) exist.
    kiv::params::parameter_map_readpatcher(p, d);
    if (made_map) {
        object_free(p->loadidmap);
        p->loadidmap = nullptr;
    }
    pd->thing = saved_pd;
    return 0;
}

KIV_API void jpatcher_appendobjtoatomarray(void *obj, jpatcher_atomarray_context *context) {
    if (!obj || !context || !context->key) return;
    dictionary *e = entry_of(obj, context->key);
    if (!e) return;
    if (context->count >= context->capacity || !context->atoms) {
        post("jpatcher_appendobjtoatomarray: overflow");
        object_free(e);
        return;
    }
    atom_setobj(&context->atoms[context->count++], e);
}

KIV_API long jpatcher_writeboxes(void *x, dictionary *w, long onlymarked) {
    jpatcher *p = as_patcher(x);
    if (!p || !w) return KIV_ERR_GENERIC;
    std::vector<void *> list = list_items(p->boxes);
    auto marked = [&](jbox *b) { return !onlymarked || (p->tempmark && (b->tempmark & p->tempmark)); };
    long capacity = 0;
    for (void *item : list)
        if (jbox *b = as_box(item); b && marked(b)) capacity++;
    std::vector<atom> av(size_t(capacity > 0 ? capacity : 1));
    jpatcher_atomarray_context context{p, posym().box, 0, av.data(), capacity};
    // Front to back: the last box of the list first.
    for (auto it = list.rbegin(); it != list.rend(); ++it)
        if (jbox *b = as_box(*it); b && marked(b)) jpatcher_appendobjtoatomarray(b, &context);
    return store_entries(w, posym().boxes, av.data(), context.count);
}

KIV_API long jpatcher_writelines(void *x, dictionary *w, long onlymarked) {
    jpatcher *p = as_patcher(x);
    if (!p || !w) return KIV_ERR_GENERIC;
    std::vector<void *> list = list_items(p->lines);
    auto wanted = [&](void *line) {
        return line && object_is_valid(line) && (!onlymarked || static_cast<jpatchline *>(line)->mark);
    };
    long capacity = long(std::count_if(list.begin(), list.end(), wanted));
    std::vector<atom> av(size_t(capacity > 0 ? capacity : 1));
    jpatcher_atomarray_context context{p, posym().patchline, 0, av.data(), capacity};
    for (void *line : list)
        if (wanted(line)) jpatcher_appendobjtoatomarray(line, &context);
    return store_entries(w, posym().lines, av.data(), context.count);
}

KIV_API void jpatcher_boxestodictionary(void *x, dictionary *w, long count, atom *boxes) {
    jpatcher *p = as_patcher(x);
    if (!p || !w) return;
    jpatcher_box_pushtemp(p);
    jpatcher_box_marktemp(p, count, boxes);
    jpatcher_writeboxes(p, w, 1);
    jpatcher_box_poptemp(p);
}

KIV_API long jpatcher_linestodictionary(void *x, dictionary *w, long count, atom *refs) {
    jpatcher *p = as_patcher(x);
    if (!p || !w) return KIV_ERR_GENERIC;
    for (void *line : list_items(p->lines)) jpatcher_line_clearmark(line);
    jpatcher_markobjectrefs(p, count, refs);
    return jpatcher_writelines(p, w, 1);
}

KIV_API long jpatcher_writedependencycache(void *x, dictionary *w) {
    jpatcher *p = as_patcher(x);
    if (!p || !w || jpatcher_get_toppatcher(p) != p) return 0;
    std::vector<atom> entries;
    auto add = [&](dictionary *e) {
        atom a;
        atom_setobj(&a, e);
        entries.push_back(a);
    };
    // The list as the patcher is now: one made at an earlier save or query
    // may predate boxes added since.
    const bool existed = p->dependencylist != nullptr;
    auto *list = static_cast<dependencylist *>(jpatcher_getdependencylist(p));
    if (list && existed) dependencylist_refresh(list);
    for (dependency *d : list && list->deps ? *list->deps : std::vector<dependency *>{}) {
        if (!d || !d->name) continue;
        if (!(d->flags & 1) && (d->type == 0 || d->type == kDependencyLibraryType)) continue;
        if (d->path == 0) continue;
        dictionary *e = dictionary_new();
        if (!e) continue;
        dictionary_appendstring(e, S("name"), d->name->name);
        if (d->path < 0) {
            char folder[PATH_NAME_MAX] = "";
            if (path_topathname(d->path, "", folder) != 0 || !folder[0])
                std::snprintf(folder, sizeof folder, "%s", d->name->name);
            char portable[PATH_NAME_MAX] = "";
            path_nameconform_portable(folder, portable);
            if (portable[0]) {
                dictionary_appendstring(e, S("bootpath"), portable);
                const bool virtualvolume = std::strncmp(portable, "T31:/", 5) == 0 || std::strncmp(portable, "t31:/", 5) == 0;
                char relative[PATH_NAME_MAX] = "";
                if (p->savepath != 0 && !virtualvolume && path_torelativename(p->savepath, folder, relative) == 0 &&
                    relative[0])
                    dictionary_appendstring(e, S("patcherrelativepath"), relative);
            }
        }
        dictionary_appendstring(e, S("type"), fourcc_text(d->type).c_str());
        if (!(d->flags & 3)) dictionary_appendlong(e, S("implicit"), 1);
        add(e);
    }
    // The plug-in libraries the boxes' classes came from, each once.
    if (p->classnamespace == posym().box) {
        std::vector<symbol *> libraries;
        collect_libraries(p, &libraries, 0);
        for (symbol *library : libraries) {
            dictionary *e = dictionary_new();
            if (!e) continue;
            std::string name = library->name;
            if (name.size() < 6 || name.compare(name.size() - 6, 6, ".kve64") != 0) name += ".kve64";
            dictionary_appendstring(e, S("name"), name.c_str());
            dictionary_appendstring(e, S("type"), "kv64");
            add(e);
        }
    }
    store_entries(w, S("dependency_cache"), entries.data(), long(entries.size()));
    return 0;
}

KIV_API long jpatcher_dictionary_appendversion(dictionary *d) {
    if (!d) return -1;
    add_appversion(d);
    return 0;
}

KIV_API long jpatcher_appendtodictionary(void *x, dictionary *dest) {
    jpatcher *p = as_patcher(x);
    if (!p || !dest) return -1;
    bool root = false;
    if (!g_save_root) {
        g_save_root = p;
        ++g_save_serial;
        root = true;
    }
    void *view = p->saveview && object_is_valid(p->saveview) ? p->saveview : save_view(p);
    p->saveview = nullptr;
    long visible = view ? object_attr_getlong(view, psym().visible) : 0;
    dictionary *w = dictionary_new();
    if (!w) {
        if (root) g_save_root = nullptr;
        return -1;
    }
    dictionary_appenddictionary(dest, posym().patcher, w);
    write_long(w, "fileversion", p->fileversion);
    add_appversion(w);
    write_sym(w, "classnamespace", p->classnamespace);
    dependencies_write(p, w);
    bool pos0 = p->openrect.x == 0 && p->openrect.y == 0;
    bool size0 = p->openrect.width == 0 && p->openrect.height == 0;
    if (pos0 || size0) {
        rect r{};
        object_attr_get_rect(p, psym().rect, &r);
        write_rect(w, "rect", r);
    }
    if (!(pos0 && size0)) write_rect(w, "openrect", p->openrect);
    write_long(w, "bglocked", p->bglocked);
    write_long(w, "openinpresentation", p->openinpresentation);
    dictionary_appendfloat(w, S("default_fontsize"), p->fontsize);
    write_long(w, "default_fontface", p->fontface);
    write_sym(w, "default_fontname", p->fontname);
    write_long(w, "gridonopen", p->gridonopen ? 2 : 1);
    atom g[2];
    atom_setfloat(&g[0], p->gridsize[0]);
    atom_setfloat(&g[1], p->gridsize[1]);
    dictionary_appendatoms(w, psym().gridsize, 2, g);
    write_long(w, "gridsnaponopen", p->gridsnaponopen ? 2 : 1);
    write_long(w, "objectsnaponopen", p->objectsnaponopen);
    write_long(w, "statusbarvisible", p->statusbarvisible);
    write_long(w, "toolbarvisible", p->toolbarvisible);
    // The toolbars the window shows (a new patcher's editor toolbars): kept so it reopens with them.
    if (p->toolbarid && p->toolbarid->name[0]) write_sym(w, "toolbarid", p->toolbarid);
    write_long(w, "lefttoolbarpinned", p->toolbarpinned[0]);
    write_long(w, "toptoolbarpinned", p->toolbarpinned[1]);
    write_long(w, "righttoolbarpinned", p->toolbarpinned[2]);
    write_long(w, "bottomtoolbarpinned", p->toolbarpinned[3]);
    write_long(w, "toolbars_unpinned_last_save", p->toolbars_unpinned_last_save);
    write_toolbar_items(w, "toolbaradditions", p->includetoolbaritems);
    write_toolbar_items(w, "toolbarexclusions", p->excludetoolbaritems);
    write_long(w, "tallnewobj", p->tallnewobj);
    write_long(w, "boxanimatetime", p->boxanimatetime);
    if (object_attr_get(p, posym().imprint)) write_long(w, "imprint", object_attr_getlong(p, posym().imprint));
    write_long(w, "enablehscroll", p->enablehscroll);
    write_long(w, "enablevscroll", p->enablevscroll);
    dictionary_appendfloat(w, S("devicewidth"), p->devicewidth);
    write_sym(w, "description", p->description);
    write_sym(w, "digest", p->digest);
    write_sym(w, "tags", p->tags);
    symbol *style = object_attr_get(p, S("style")) ? object_attr_getsym(p, S("style")) : nullptr;
    write_sym(w, "style", style);
    style_writepatcherdefaults(p, w);
    write_sym(w, "subpatcher_template", p->subpatcher_template);
    if (!p->showrootpatcherontab) write_long(w, "showrootpatcherontab", 0);
    if (p->helpsidebarclosed) write_long(w, "helpsidebarclosed", 1);
    if (p->workspacedisabled) write_long(w, "workspacedisabled", 1);
    if (p->isolateaudio) write_long(w, "isolateaudio", 1);
    if (p->globalpatchername && p->globalpatchername->name[0]) write_sym(w, "globalpatchername", p->globalpatchername);
    if (p->defaultfocusbox && p->defaultfocusbox->name[0]) write_sym(w, "defaultfocusbox", p->defaultfocusbox);
    if (p->title && p->title->name[0]) write_sym(w, "title", p->title);
    if (visible && p->box && !root) {
        void *b = p->box;
        bool inside = zgetfn(b, posym().displaycontainingview) && object_method(b, posym().displaycontainingview);
        if (!inside) write_long(w, "visible", 1);
    }
    style_writepatcherstylelist(p, w);
    jpatcher_writeboxes(p, w, 0);
    jpatcher_writelines(p, w, 0);
    void *groups = nullptr;
    if (object_obex_lookup(p, S("##jboxgrouplist##"), &groups) == KIV_ERR_NONE && groups) jboxgroup_writegroups(w, groups);
    // The hub writes its parameters' names, orders, overrides and banks: only
    // the patcher that holds the hub (a subpatcher's parameters are written
    // by the hub holder above it, once).
    void *hub = nullptr;
    if (object_obex_lookup(p, S("_parameter_hub"), &hub) == KIV_ERR_NONE && hub)
        object_method(hub, S("appendtodictionary"), w);
    kiv::params::parameter_map_savetodictionary(p, w);  // top-level patchers only
    void *definer = nullptr;
    if (object_obex_lookup(p, posym().attributedefiner, &definer) == KIV_ERR_NONE && definer)
        object_method(definer, posym().saveattributes, p, w);
    if (p->ownsproject && p->project && object_is_valid(p->project) && zgetfn(p->project, S("serialize"))) {
        void *pd = object_method(p->project, S("serialize"));
        if (pd) dictionary_appenddictionary(w, S("project"), pd);
    }
    jpatcher_writedependencycache(p, w);
    if (snapshot_seams().appendtodictionary) snapshot_seams().appendtodictionary(p, w);
    if (p->snippetinfo) {
        // The description follows the boxes as they are now.
        if (SnippetHooks &h = snippet_hooks(); h.getsnippetinfo) h.getsnippetinfo(p, nullptr, p->snippetinfo, 0, nullptr);
        if (dictionary *clone = dictionary_clone(p->snippetinfo)) dictionary_appenddictionary(w, S("snippetinfo"), clone);
    }
    if (root) g_save_root = nullptr;
    return 0;
}

}  // extern "C"
