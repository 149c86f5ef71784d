// The patcher's box creation and removal messages: `newobject` (a box
// dictionary, or an atom list naming a message), the placeholder box made
// when a class is unknown, the new-box offset, `hidden`, `objectname` and
// `remove`. Everything here runs on the main thread; "#P" is bound to the
// patcher while a box is made and restored on every way out.
#include "patcher/creation.h"

#include <cstring>
#include <vector>

#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kiv/hashtab.h"
#include "kiv/jpatcher.h"
#include "kiv/kiv.h"
#include "kiv/searchpath.h"
#include "patcher/boxqueries.h"
#include "patcher/loadbang.h"
#include "patcher/patcher.h"
#include "patcher/symbols.h"
#include "data/dictionary.h"

namespace kiv {

namespace {

struct CreationSymbols {
    symbol *box, *kivclass, *patching_rect, *patching_position, *presentation_rect, *replaced_args, *realclass,
        *juibogus, *hidden, *varname, *g_kiv_newest_box, *dictionary, *object_clone;
};
const CreationSymbols &crsym() {
    static const CreationSymbols s = [] {
        CreationSymbols k{};
        k.box = gensym("box");
        k.kivclass = gensym("kivclass");
        k.patching_rect = gensym("patching_rect");
        k.patching_position = gensym("patching_position");
        k.presentation_rect = gensym("presentation_rect");
        k.replaced_args = gensym("replaced_args");
        k.realclass = gensym("realclass");
        k.juibogus = gensym("juibogus");
        k.hidden = gensym("hidden");
        k.varname = gensym("varname");
        k.g_kiv_newest_box = gensym("g_kiv_newest_box");
        k.dictionary = gensym("dictionary");
        k.object_clone = gensym("object_clone");
        return k;
    }();
    return s;
}

template <class F>
method M(F f) {
    return as_method(f);
}

// Binds "#P" to the patcher for the scope and restores the old binding.
struct BindPatcher {
    void *saved;
    explicit BindPatcher(jpatcher *p) : saved(posym().hash_P->thing) { posym().hash_P->thing = p; }
    ~BindPatcher() { posym().hash_P->thing = saved; }
    BindPatcher(const BindPatcher &) = delete;
    BindPatcher &operator=(const BindPatcher &) = delete;
};

// Makes the patcher's folder the default path while its boxes are made (the
// application's folder for a top-level patcher without a file; none for a
// patcher another one is loading) and puts the old one back. The default
// path is rebuilt only when it changes.
class DefaultPath {
public:
    explicit DefaultPath(jpatcher *p) : saved_(path_getdefault()) {
        short want = short(p->path);
        if (!want && !p->loadingparent) want = path_getapppath();
        if (want && want != saved_) {
            path_setdefault(want, 0);
            changed_ = path_getdefault() != saved_;
        }
    }
    ~DefaultPath() {
        if (changed_) path_setdefault(saved_, 0);
    }
    DefaultPath(const DefaultPath &) = delete;
    DefaultPath &operator=(const DefaultPath &) = delete;

private:
    short saved_;
    bool changed_ = false;
};

// Holds loadbangs back while a box is made: patchers the box makes wait in
// the queue until the outermost creation ends.
struct LoadbangHold {
    LoadbangHold() { loadbang_suspend(); }
    ~LoadbangHold() { loadbang_resume(); }
    LoadbangHold(const LoadbangHold &) = delete;
    LoadbangHold &operator=(const LoadbangHold &) = delete;
};

bool is_dictionary(void *o) { return o && object_is_valid(o) && object_classname(o) == crsym().dictionary; }

// Moves a new box by the patcher's new-box offset.
void apply_offset(jpatcher *p, void *box) {
    double dx = p->newboxoffset.x, dy = p->newboxoffset.y;
    if ((dx == 0 && dy == 0) || !box) return;
    const CreationSymbols &s = crsym();
    long n = 0;
    atom *av = nullptr;
    if (object_attr_getvalueof(box, s.patching_position, &n, &av) == KIV_ERR_NONE && n >= 2 && av) {
        atom out[2];
        atom_setfloat(&out[0], atom_getfloat(&av[0]) + dx);
        atom_setfloat(&out[1], atom_getfloat(&av[1]) + dy);
        object_attr_setvalueof(box, s.patching_position, 2, out);
    }
    if (av) sysmem_freeptr(av);
    n = 0;
    av = nullptr;
    if (object_attr_getvalueof(box, s.presentation_rect, &n, &av) == KIV_ERR_NONE && n >= 4 && av &&
        atom_getfloat(&av[2]) != 0 && atom_getfloat(&av[3]) != 0) {
        atom out[4];
        atom_setfloat(&out[0], atom_getfloat(&av[0]) + dx);
        atom_setfloat(&out[1], atom_getfloat(&av[1]) + dy);
        atom_setfloat(&out[2], atom_getfloat(&av[2]));
        atom_setfloat(&out[3], atom_getfloat(&av[3]));
        object_attr_setvalueof(box, s.presentation_rect, 4, out);
    }
    if (av) sysmem_freeptr(av);
}

// Records a box a creation message made.
void took_box(jpatcher *p, void *box) {
    p->lastnewbox = as_box(box);
    if (p->newboxes) linklist_append(p->newboxes, box);
    if (p->hiddenmode) {
        atom one;
        atom_setlong(&one, 1);
        object_attr_setvalueof(box, crsym().hidden, 1, &one);
    }
}

// Puts the keys saved under `replaced_args` back as they were before argument substitution.
void restore_replaced_args(dictionary *d) {
    const CreationSymbols &s = crsym();
    void *sub = nullptr;
    if (dictionary_getdictionary(d, s.replaced_args, &sub) != KIV_ERR_NONE || !sub) return;
    auto *r = static_cast<dictionary *>(sub);
    long n = 0;
    symbol **keys = nullptr;
    dictionary_getkeys_ordered(r, &n, &keys);
    for (long i = 0; i < n; i++) {
        long ac = 0;
        atom *av = nullptr;
        dictionary_deleteentry(d, keys[i]);
        if (dictionary_getatoms(r, keys[i], &ac, &av) == KIV_ERR_NONE && ac > 0 && av)
            dictionary_appendatoms(d, keys[i], ac, av);
    }
    if (keys) dictionary_freekeys(r, n, keys);
    dictionary_deleteentry(d, s.replaced_args);
}

long newobject_dictionary(jpatcher *p, dictionary *d, atom *rv) {
    const CreationSymbols &s = crsym();
    void *sub = nullptr;
    if (dictionary_getdictionary(d, s.box, &sub) == KIV_ERR_NONE && sub) d = static_cast<dictionary *>(sub);
    symbol *cls = nullptr;
    kiv_err e = dictionary_getsym(d, s.kivclass, &cls);
    if (e != KIV_ERR_NONE || !cls) return e != KIV_ERR_NONE ? long(e) : -1;
    symbol *ns = p->classnamespace ? p->classnamespace : s.box;
    void *made = nullptr;
    if (class_record *c = class_findbyname_casefree(ns, cls)) {
        if (c->flags & CLASS_FLAG_NEWDICTIONARY) {
            dictionary_appendobject_flags(d, posym().hash_P, p, 1);
            atom a;
            atom_setobj(&a, d);
            made = object_new_typed(ns, c->name, 1, &a);
            dictionary_deleteentry(d, posym().hash_P);
            restore_replaced_args(d);
        } else {
            atom a[2];
            atom_setobj(&a[0], p);
            atom_setobj(&a[1], d);
            made = object_new_typed(ns, c->name, 2, a);
        }
    }
    if (!made) {
        if (!dictionary_hasentry(d, s.patching_rect)) {
            long n = 0;
            atom *av = nullptr;
            if (dictionary_getatoms(d, s.patching_position, &n, &av) == KIV_ERR_NONE && n >= 2 && av) {
                atom r[4];
                r[0] = av[0];
                r[1] = av[1];
                atom_setfloat(&r[2], 100.0);
                atom_setfloat(&r[3], 20.0);
                dictionary_appendatomarray(d, s.patching_rect, atomarray_new(4, r));
            }
        }
        made = patcher_placeholder(p, cls, d);
    }
    if (!made) return -1;
    // An object box that gave way to an interface object answers the box the
    // patcher already made (offset and taken) through a `newobject` of its own.
    class_record *mc = registry_class_of(made);
    bool diverted = (cls == gensym("newobj") || cls == gensym("newex")) && !(mc && mc->name == gensym("newobj"));
    if (diverted) {
        if (rv) atom_setobj(rv, made);
        return 0;
    }
    apply_offset(p, made);
    if (rv) {
        atom_setobj(rv, made);
        took_box(p, made);
    }
    return 0;
}

long newobject_method(jpatcher *p, symbol *, long argc, atom *argv, atom *rv) {
    BindPatcher bind(p);
    DefaultPath path(p);
    LoadbangHold hold;
    if (rv) atom_setobj(rv, nullptr);
    if (argc < 1 || !argv) return -1;
    if (argv[0].tag == atomtype_obj && is_dictionary(argv[0].value.o))
        return newobject_dictionary(p, kiv::atom_dictionary(&argv[0]), rv);
    if (argv[0].tag != atomtype_sym) return -1;
    // An atom list: the first atom names a message the patcher sends itself.
    void *box = typedmess(p, argv[0].value.s, argc, argv);
    jbox *b = as_box(box);
    if (!b) return -1;
    if (rv) {
        atom_setobj(rv, b);
        took_box(p, b);
    }
    return 0;
}

void *hidden_method(jpatcher *p, symbol *, long argc, atom *argv) {
    if (argc < 1 || !argv || argv[0].tag != atomtype_sym) return nullptr;
    int32_t saved = p->hiddenmode;
    p->hiddenmode = 1;
    void *r = nullptr;
    // `newobject` answers through a result atom; other messages through their return value.
    if (argv[0].value.s == psym().newobject) {
        atom rv;
        atom_setobj(&rv, nullptr);
        object_method_typed(p, argv[0].value.s, argc - 1, argv + 1, &rv);
        r = rv.tag == atomtype_obj ? rv.value.o : nullptr;
    } else {
        r = typedmess(p, argv[0].value.s, argc - 1, argv + 1);
    }
    p->hiddenmode = saved;
    return r;
}

void objectname_method(jpatcher *, symbol *, long argc, atom *argv) {
    if (argc < 1 || !argv || argv[0].tag != atomtype_sym) return;
    jbox *b = as_box(crsym().g_kiv_newest_box->thing);
    if (!b) return;
    atom a = argv[0];
    object_attr_setvalueof(b, crsym().varname, 1, &a);
}

// The patcher's own prototype for a class: made once by its object-defaults
// object (obex "defaults") and kept in its table of overridden prototypes
// under the class name; null without a defaults object.
void *getoverriddenprototype_method(jpatcher *p, class_record *c) {
    static symbol *const defaults_key = gensym("defaults"), *const table_key = gensym("overriddenprototypes"),
                         *const create = gensym("createoverriddenprototype");
    void *defaults = nullptr;
    if (!c || object_obex_lookup(p, defaults_key, &defaults) != KIV_ERR_NONE || !defaults ||
        !object_is_valid(defaults))
        return nullptr;
    hashtab *table = nullptr;
    if (object_obex_lookup(p, table_key, reinterpret_cast<void **>(&table)) != KIV_ERR_NONE || !table) {
        table = hashtab_new(0);
        if (!table) return nullptr;
        hashtab_readonly(table, 1);
        object_obex_store(p, table_key, table);
    }
    void *found = nullptr;
    if (hashtab_lookup(table, c->name, &found) == KIV_ERR_NONE && found) return found;
    void *made = object_method(defaults, create, c);
    if (!is_dictionary(made)) return nullptr;
    auto *d = static_cast<dictionary *>(made);
    dictionary_appendobject_flags(d, posym().hash_P, p, 1);
    hashtab_store(table, c->name, d);
    return d;
}

long remove_method(jpatcher *p, symbol *, long argc, atom *argv) {
    if (argc < 1 || !argv) return -1;
    for (long i = 0; i < argc; i++) {
        jbox *b = nullptr;
        if (argv[i].tag == atomtype_sym)
            b = jpatcher_getboxbyid(p, argv[i].value.s);
        else if (argv[i].tag == atomtype_obj)
            b = as_box(argv[i].value.o);
        if (!b || b->patcher != p) continue;
        jpatcher_boxnotify(p, b, psym().free);
        if (as_box(b)) object_free(b);
    }
    return 0;
}

// Four numbers of a rectangle attribute (zeros when missing).
rect attr_rect(void *box, symbol *attr) {
    rect r{};
    long n = 0;
    atom *av = nullptr;
    if (object_attr_getvalueof(box, attr, &n, &av) == KIV_ERR_NONE && n >= 4 && av)
        r = rect{atom_getfloat(&av[0]), atom_getfloat(&av[1]), atom_getfloat(&av[2]), atom_getfloat(&av[3])};
    if (av) sysmem_freeptr(av);
    return r;
}

// Width and height of a rectangle entry of a dictionary (zeros when absent).
void dict_size(dictionary *d, symbol *key, double *w, double *h) {
    *w = *h = 0;
    long n = 0;
    atom *av = nullptr;
    if (dictionary_getatoms(d, key, &n, &av) == KIV_ERR_NONE && n >= 4 && av) {
        *w = atom_getfloat(&av[2]);
        *h = atom_getfloat(&av[3]);
    }
}

void put_numbers(dictionary *d, symbol *key, std::initializer_list<double> v) {
    std::vector<atom> av;
    for (double x : v) {
        atom a;
        atom_setfloat(&a, x);
        av.push_back(a);
    }
    dictionary_deleteentry(d, key);
    dictionary_appendatoms(d, key, long(av.size()), av.data());
}

void copy_attr(dictionary *d, void *box, symbol *attr, bool only_when_set) {
    long n = 0;
    atom *av = nullptr;
    if (object_attr_getvalueof(box, attr, &n, &av) == KIV_ERR_NONE && n > 0 && av) {
        bool set = !(only_when_set && n == 1 && av[0].tag == atomtype_sym && !av[0].value.s->name[0]);
        if (set) {
            dictionary_deleteentry(d, attr);
            dictionary_appendatoms(d, attr, n, av);
        }
    }
    if (av) sysmem_freeptr(av);
}

// Replaces each box named after the template with a box made from the
// template, keeping its id, scripting name, place in the stacking order and
// cords. Answers 0 when a box was replaced (with or without cords).
long replace_method(jpatcher *p, symbol *, long argc, atom *argv) {
    if (argc < 2 || !argv || argv[0].tag != atomtype_obj || !is_dictionary(argv[0].value.o)) return -1;
    auto *tmpl = kiv::atom_dictionary(&argv[0]);
    long n = 0;
    atom *av = nullptr;
    kiv_err e = dictionary_getatoms(tmpl, posym().boxes, &n, &av);
    if (e != KIV_ERR_NONE) return long(e);
    if (n < 1 || !av || av[0].tag != atomtype_obj || !is_dictionary(av[0].value.o)) return -1;
    void *bv = nullptr;
    e = dictionary_getdictionary(kiv::atom_dictionary(&av[0]), crsym().box, &bv);
    if (e != KIV_ERR_NONE || !bv) return e != KIV_ERR_NONE ? long(e) : -1;
    auto *tb = static_cast<dictionary *>(bv);
    const CreationSymbols &s = crsym();
    double tw, th, tpw, tph;
    dict_size(tb, s.patching_rect, &tw, &th);
    dict_size(tb, s.presentation_rect, &tpw, &tph);
    long first = 1;
    bool carry = false;
    if (argv[1].tag == atomtype_long) {
        carry = argv[1].value.l != 0;
        first = 2;
    }
    long result = -1;
    for (long i = first; i < argc; i++) {
        jbox *b = argv[i].tag == atomtype_sym   ? jpatcher_getboxbyid(p, argv[i].value.s)
                  : argv[i].tag == atomtype_obj ? as_box(argv[i].value.o)
                                                : nullptr;
        if (!b || b->patcher != p) continue;
        // 1. The cords touching the box, as cord dictionaries.
        atom self;
        atom_setobj(&self, b);
        long nl = 0;
        atom *lines = nullptr;
        jpatcher_linestouching(p, 1, &self, &nl, &lines);
        std::vector<atom> dicts(size_t(nl > 0 ? nl : 0));
        if (nl > 0) jpatcher_linestodictionaries(p, nl, lines, dicts.data());
        if (lines) sysmem_freeptr(lines);
        // 2.-6. The old box's identity and place go into the template box.
        rect pr = attr_rect(b, s.patching_rect);
        rect qr = attr_rect(b, s.presentation_rect);
        bool inpresentation = object_attr_getlong(b, gensym("presentation")) != 0;
        std::vector<void *> order = list_items(p->boxes);
        // The box that follows in the list: the new box is ordered before it,
        // or to the front when the old box was the frontmost.
        jbox *behind = nullptr;
        for (size_t k = 0; k + 1 < order.size(); k++)
            if (order[k] == b) behind = as_box(order[k + 1]);
        symbol *b_id = b->id;
        dictionary_deleteentry(tb, gensym("id"));
        dictionary_appendsym(tb, gensym("id"), b_id);
        if (b->varname && b->varname->name[0]) {
            dictionary_deleteentry(tb, s.varname);
            dictionary_appendsym(tb, s.varname, b->varname);
        }
        if (carry) {
            copy_attr(tb, b, gensym("annotation"), true);
            copy_attr(tb, b, gensym("hint"), true);
            copy_attr(tb, b, gensym("background"), false);
            copy_attr(tb, b, s.hidden, false);
            copy_attr(tb, b, gensym("ignoreclick"), false);
        }
        dictionary_deleteentry(tb, s.patching_position);
        if (tw != 0 && th != 0) {
            put_numbers(tb, s.patching_rect, {pr.x, pr.y, tw, th});
        } else {
            dictionary_deleteentry(tb, s.patching_rect);
            put_numbers(tb, s.patching_position, {pr.x, pr.y});
        }
        symbol *presentation = gensym("presentation"), *presentation_position = gensym("presentation_position");
        if (inpresentation) {
            double w = tpw != 0 && tph != 0 ? tpw : tw, h = tpw != 0 && tph != 0 ? tph : th;
            dictionary_deleteentry(tb, s.presentation_rect);
            dictionary_deleteentry(tb, presentation_position);
            if (w != 0 && h != 0)
                put_numbers(tb, s.presentation_rect, {qr.x, qr.y, w, h});
            else
                put_numbers(tb, presentation_position, {qr.x, qr.y});
            dictionary_deleteentry(tb, presentation);
            dictionary_appendlong(tb, presentation, 1);
        } else {
            dictionary_deleteentry(tb, presentation);
            dictionary_deleteentry(tb, s.presentation_rect);
        }
        symbol *orderbefore = gensym("orderbefore"), *orderfront = gensym("orderfront");
        dictionary_deleteentry(tb, orderbefore);
        dictionary_deleteentry(tb, orderfront);
        if (behind && behind->id)
            dictionary_appendsym(tb, orderbefore, behind->id);
        else
            dictionary_appendlong(tb, orderfront, 1);
        // 7. The old box goes, with its cords.
        jpatcher_boxnotify(p, b, psym().free);
        object_free(b);
        // 8. The new box and the cords, read as file contents.
        std::vector<atom> kept;
        for (const atom &a : dicts)
            if (a.value.o) kept.push_back(a);
        dictionary_deleteentry(tmpl, posym().lines);
        if (!kept.empty()) {
            // The atom array takes the cord dictionaries and frees them with itself.
            if (atomarray *arr = atomarray_new(long(kept.size()), kept.data()))
                dictionary_appendatomarray(tmpl, posym().lines, arr);
            else
                for (const atom &a : kept) object_free(a.value.o);
        }
        // The new box's patchers (a reloaded abstraction) get their loadbang
        // once the cords are back, so that what it sends reaches them.
        long nested = loader_loadbegin(0);
        jpatcher_readcontents(p, tmpl);
        dictionary_deleteentry(tmpl, posym().lines);
        jbox *made = jpatcher_getboxbyid(p, b_id);
        loader_loadend(made && object_is_valid(made) ? made->object : nullptr, nested);
        result = 0;
    }
    return result;
}

}  // namespace

void *patcher_placeholder(jpatcher *p, symbol *cls, dictionary *d) {
    const CreationSymbols &s = crsym();
    dictionary *work = nullptr;
    if (d) {
        work = dictionary_new();
        if (work) dictionary_clone_to_existing(d, work);
    } else {
        work = dictionary_new();
    }
    if (!work) return nullptr;
    dictionary_appendobject_flags(work, posym().hash_P, p, 1);
    dictionary_deleteentry(work, s.realclass);
    dictionary_appendsym(work, s.realclass, cls ? cls : gensym(""));
    atom a;
    atom_setobj(&a, work);
    void *b = object_new_typed(s.box, s.juibogus, 1, &a);
    object_free(work);
    if (jbox *box = as_box(b)) {
        box->placeholder = 1;
        object_error(b, "%s: no such object", cls ? cls->name : "");
    }
    return b;
}

void creation_install() {
    class_record *pc = patcher_class();
    if (!pc) return;
    class_addmethod(pc, M(&newobject_method), "newobject", atomtype_gimmeback, 0);
    class_addmethod(pc, M(&hidden_method), "hidden", atomtype_gimme, 0);
    class_addmethod(pc, M(&objectname_method), "objectname", atomtype_gimme, 0);
    class_addmethod(pc, M(&remove_method), "remove", atomtype_gimme, 0);
    class_addmethod(pc, M(&getoverriddenprototype_method), "getoverriddenprototype", atomtype_cant, 0);
    class_addmethod(pc, M(&replace_method), "replace", atomtype_gimme, 0);
}

}  // namespace kiv
