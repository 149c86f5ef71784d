// The patch cord ("jpatchline", namespace "nobox"): a cord joins an outlet of
// one box to an inlet of another inside one patcher and owns the kernel
// connection between them. Cords are made from a cord dictionary (the file
// reader, `newpatchline`) or from atoms (the patcher's `connect`), written back
// with `appendtodictionary`, and freed by their patcher, by the box code when
// a box, outlet or inlet goes away, or by `disconnect`.
//
// The patcher's side lives here too: `connect`, `disconnect`,
// `sendpatchline`, `newpatchline`, `linefromobjects` and
// `freelinesconnectedto` are added to the patcher class when the cord class
// is installed. Everything here runs on the thread that edits or loads the
// patcher (the main thread); views hear of cords through `linenotify`,
// deferred to the main thread when called elsewhere.
#include "patcher/patchline.h"

#include <cstring>
#include <vector>

#include "kernel/class_internal.h"
#include "kernel/attribute.h"
#include "kernel/kernel.h"
#include "kernel/outlet.h"
#include "kernel/obex.h"
#include "kiv/jpatcher.h"
#include "kiv/kiv.h"
#include "patcher/boxqueries.h"
#include "patcher/cordprobes.h"
#include "patcher/wiretap.h"
#include "patcher/cordroute.h"
#include "patcher/patcher.h"
#include "patcher/symbols.h"
#include "data/dictionary.h"

namespace kiv {

namespace {

// Null until patchline_install has registered the class. as_cord answers null for every pointer
// before that, and a second install returns at once when it finds this set.
class_record *g_class = nullptr;

struct CordSymbols {
    symbol *source, *destination, *hidden, *color, *midpoints, *disabled, *order, *watchpoint_id,
        *watchpoint_flags, *patchline, *patchlinecolor, *patchlineupdate, *lineconnected, *linedisconnected,
        *dictionary, *jbogus, *string, *kolt, *classnamespace, *userconnect;
};
CordSymbols g_cs{};

// The table is filled on the first call, and `source` doubles as the mark that this has happened.
// A symbol added to the struct must also be set in this block, or it stays null and every
// comparison with it goes wrong.
const CordSymbols &cs() {
    CordSymbols &s = g_cs;
    if (!s.source) {
        s.source = gensym("source");
        s.destination = gensym("destination");
        s.hidden = gensym("hidden");
        s.color = gensym("color");
        s.midpoints = gensym("midpoints");
        s.disabled = gensym("disabled");
        s.order = gensym("order");
        s.watchpoint_id = gensym("watchpoint_id");
        s.watchpoint_flags = gensym("watchpoint_flags");
        s.patchline = gensym("patchline");
        s.patchlinecolor = gensym("patchlinecolor");
        s.patchlineupdate = gensym("patchlineupdate");
        s.lineconnected = gensym("lineconnected");
        s.linedisconnected = gensym("linedisconnected");
        s.dictionary = gensym("dictionary");
        s.jbogus = gensym("jbogus");
        s.string = gensym("string");
        s.kolt = gensym("kolt");
        s.classnamespace = gensym("classnamespace");
        s.userconnect = gensym("userconnect");
    }
    return s;
}

template <class F>
method M(F f) {
    return as_method(f);
}

jpatchline *L(void *x) { return static_cast<jpatchline *>(x); }

// The cord when x is a live cord; null otherwise.
jpatchline *as_cord(void *x) {
    // The validity test must come before registry_class_of, because callers hand in pointers whose
    // object may have been freed since they were collected, as the two `doomed` loops below do.
    if (!x || !g_class || !object_is_valid(x)) return nullptr;
    return registry_class_of(x) == g_class ? L(x) : nullptr;
}

// The object behind a box: the object made from its text, or the interface
// object that is the box itself.
void *box_object(jbox *b) { return b ? (b->object ? b->object : b) : nullptr; }

// A placeholder box stands for an object whose class could not be found; its
// object accepts cords on any outlet or inlet number.
bool is_placeholder(jbox *b) { return b && b->placeholder; }

// ---- views ------------------------------------------------------------------------

void linenotify_now(jpatcher *p, void *line, symbol *msg) {
    // A patcher without a view list has nobody to tell. Each view is tested just before its own
    // call, so one that went away during an earlier view's handler is passed over.
    if (!p || !p->views) return;
    atom a[2];
    atom_setsym(&a[0], msg);
    atom_setobj(&a[1], line);
    for (void *v : list_items(p->views))
        if (v && object_is_valid(v)) object_method_typed(v, psym().linenotify, 2, a, nullptr);
}

// Second half of jpatcher_linenotify for calls from another thread. The target goes through
// as_patcher again because the patcher may have been freed between queueing and running. The
// message arrives as the selector and the cord as the single object atom.
void linenotify_deferred(void *target, symbol *msg, short argc, atom *argv) {
    jpatcher *p = as_patcher(target);
    if (!p || argc < 1 || argv[0].tag != atomtype_obj) return;
    linenotify_now(p, argv[0].value.o, msg);
}

// ---- points -------------------------------------------------------------------------

void refresh(jpatchline *l) {
    // The cached path is dropped before the views are told, so that a view which redraws in answer
    // to `linechanged` does not draw the old route.
    patchline_droppath(l);
    jpatcher_linenotify(l->patcher, l, psym().linechanged);
}

// ---- connection helpers ----------------------------------------------------------------

// The position of dest in the outlet's connection list, or -1.
long connection_index(void *outlet, void *dest) {
    // Counts from 0 at the head of the list: with connections A, B, C, asking for B gives 1. The
    // -1 for "not found" is also the value orderindex starts with.
    if (!outlet || !dest) return -1;
    auto *o = static_cast<outlet_record *>(outlet);
    long i = 0;
    for (connection_record *c = o->connections; c; c = c->next, i++)
        if (c->destination == dest) return i;
    return -1;
}

long connection_count(void *outlet) {
    if (!outlet) return 0;
    long n = 0;
    for (connection_record *c = static_cast<outlet_record *>(outlet)->connections; c; c = c->next) n++;
    return n;
}

// Tells the objects at both ends, source first, that the cord changed; an object without a
// `patchlineupdate` method is skipped. The kinds used in this file are 1 for connected, 0 for
// disconnected and 2 for a changed position among the outlet's connections. When a cord joins a
// box to itself, its object is called twice.
void send_patchlineupdate(jpatchline *l, long kind) {
    void *src = box_object(l->box1);
    void *dst = box_object(l->box2);
    for (void *o : {src, dst}) {
        if (!o || !object_is_valid(o) || !zgetfn(o, cs().patchlineupdate)) continue;
        // object_method passes untyped arguments, so the numbers are widened to pointer size
        // first. The receiver must declare its parameters in this order: cord, kind, source,
        // outlet number, destination, inlet number.
        object_method(o, cs().patchlineupdate, l, reinterpret_cast<void *>(kind), src,
                      reinterpret_cast<void *>(long(l->outletnum)), dst, reinterpret_cast<void *>(long(l->inletnum)));
    }
}

// A patcher whose class namespace is "kolt" keeps its cords but its outlets send nothing.
void checknamespace(jpatchline *l) {
    // Needs l->outlet, so it does nothing for a cord whose outlet is not resolved yet. That is why
    // jpatchline_connect calls it again after storing the outlet. Symbols are interned, so
    // comparing pointers is enough.
    if (!l->outlet || !l->patcher) return;
    if (l->patcher->classnamespace == cs().kolt) outlet_disable(static_cast<outlet_record *>(l->outlet));
}

void copy_serial(jpatchline *l) {
    if (l->outlet) l->lastserial = outlet_last_serial(static_cast<outlet_record *>(l->outlet));
}

// Grows a placeholder's outlets or inlets so that number n exists. Returns the
// iolet, or null when the box is no placeholder or n is out of bounds.
void *placeholder_iolet(jbox *b, long n, bool isoutlet) {
    // The number can come straight from a cord dictionary, so the upper bound keeps one large
    // value from growing the box without end. The limit itself is already out of bounds.
    if (!is_placeholder(b) || n < 0 || n >= k_placeholder_iolet_limit) return nullptr;
    return isoutlet ? jbox_bogusoutlet(b, n) : jbox_bogusinlet(b, n);
}

// ---- resolving ends -----------------------------------------------------------------

// The text of a symbol atom or of a string object atom; null otherwise.
symbol *atom_name(const atom *a) {
    // The text of a string object is interned with gensym, so that the caller can look it up like
    // any other symbol.
    if (a->tag == atomtype_sym) return a->value.s;
    if (a->tag == atomtype_obj && a->value.o && object_is_valid(a->value.o) &&
        object_classname(a->value.o) == cs().string) {
        const char *t = string_getptr(static_cast<string *>(a->value.o));
        return t ? gensym(t) : nullptr;
    }
    return nullptr;
}

// Turns a pair of atoms, box and number, into a box pointer and an iolet number. Fewer than two
// atoms give a null box and -1, which patchline_new reads as "this end is missing". The number is
// stored even when the box is not found, so callers must test both.
void resolve_end(jpatcher *p, long argc, const atom *argv, jbox **box, int64_t *num) {
    *box = nullptr;
    *num = -1;
    if (argc < 2 || !argv) return;
    if (symbol *s = atom_name(&argv[0])) {
        // While loadidmap is set, the id in the atoms is exchanged for the one the map gives. With
        // an entry from "obj-3" to "obj-17", the atoms "obj-3" 1 find the box whose id is
        // "obj-17". An id the map does not hold is used unchanged.
        if (p->loadidmap) {
            symbol *mapped = nullptr;
            if (dictionary_getsym(p->loadidmap, s, &mapped) == KIV_ERR_NONE && mapped) s = mapped;
        }
        jbox *b = jpatcher_getboxbyid(p, s);
        // An id wins over a box name: the name is tried only when no box has this id. After a hit
        // in the map, it is the mapped symbol that is tried as a name.
        if (!b) b = jpatcher_getnamedbox(p, s);
        *box = b;
    } else if (argv[0].tag == atomtype_obj) {
        *box = as_box(argv[0].value.o);
    }
    *num = atom_getlong(&argv[1]);
}

// True means only that the entry exists and holds at least two atoms. The box may still be null
// when nothing in the patcher matches, so patchline_dict_ends_found tests the box as well.
bool dict_end(jpatcher *p, dictionary *d, symbol *key, jbox **box, int64_t *num) {
    long ac = 0;
    atom *av = nullptr;
    *box = nullptr;
    *num = -1;
    if (dictionary_getatoms(d, key, &ac, &av) != KIV_ERR_NONE || ac < 2 || !av) return false;
    resolve_end(p, ac, av, box, num);
    return true;
}

}  // namespace

jpatchline_extra *cord_extra_make(jpatchline *l) {
    // Made on demand, so that cords without a colour or paint method of their own do not carry the
    // record. It starts zeroed, a second call returns the same record, and patchline_free releases
    // it. Null means no memory or no cord.
    if (!l) return nullptr;
    if (!l->extra) l->extra = static_cast<jpatchline_extra *>(sysmem_newptrclear(long(sizeof(jpatchline_extra))));
    return l->extra;
}

// Asks in advance whether both boxes of a cord dictionary can be found, and makes nothing. The
// outlet and inlet numbers are read but not judged; patchline_new and jpatchline_connect do that.
bool patchline_dict_ends_found(jpatcher *p, dictionary *d) {
    const CordSymbols &s = cs();
    jbox *b1 = nullptr, *b2 = nullptr;
    int64_t out = -1, in = -1;
    return p && d && dict_end(p, d, s.source, &b1, &out) && b1 && dict_end(p, d, s.destination, &b2, &in) && b2;
}

namespace {

// ---- class methods ---------------------------------------------------------------------

void patchline_free(jpatchline *l);

// Takes either patcher and cord dictionary, or patcher, box, outlet, box, inlet. One known end is
// enough: the cord is then made unconnected, and jpatchline_completeconnection supplies the other
// end later. Null comes back when an end is unusable or the connection fails.
void *patchline_new(symbol *, long argc, atom *argv) {
    const CordSymbols &s = cs();
    if (argc < 1 || !argv) return nullptr;
    jpatcher *p = argv[0].tag == atomtype_obj ? as_patcher(argv[0].value.o) : nullptr;
    if (!p) {
        object_error(nullptr, "jpatchline_new: missing patcher");
        return nullptr;
    }
    dictionary *d = nullptr;
    // The dictionary form: a cord dictionary after the patcher; else atoms.
    if (argc == 2 && argv[1].tag == atomtype_obj) {
        // With two atoms the second cannot be an end in atom form, since an end takes two atoms
        // itself. An object there that is not a dictionary is therefore refused.
        if (!argv[1].value.o || object_classname(argv[1].value.o) != s.dictionary) return nullptr;
        d = kiv::atom_dictionary(&argv[1]);
    }
    jbox *b1 = nullptr, *b2 = nullptr;
    int64_t out = -1, in = -1;
    if (d)
        dict_end(p, d, s.source, &b1, &out);
    else
        resolve_end(p, argc - 1, argv + 1, &b1, &out);
    // Outlet numbers count from 0: for a box with 2 outlets, out = 2 gives 3 > 2 and is reported.
    // This step only posts the error. When both boxes are known, the cord is dropped further down,
    // once jpatchline_connect finds no such outlet.
    if (b1 && !is_placeholder(b1) && out + 1 > jbox_getnumoutlets(b1))
        object_error(box_object(b1), "patchcord outlet out of range: deleting patchcord");
    if (d)
        dict_end(p, d, s.destination, &b2, &in);
    else if (argc >= 5)
        resolve_end(p, argc - 3, argv + 3, &b2, &in);
    if (b1) {
        // A box that was found must come with a number of 0 or more. A known source with no
        // destination passes, as does a known destination with no source; with neither box there
        // is nothing to make.
        if (out < 0) return nullptr;
        if (b2 && in < 0) return nullptr;
    } else if (!b2 || in < 0) {
        return nullptr;
    }
    auto *l = static_cast<jpatchline *>(object_alloc(g_class));
    if (!l) return nullptr;
    // object_alloc clears the record past its header. A cord is made with
    // no points block (most cords never get points): the first points set
    // make one of their own size.
    l->patcher = p;
    l->box1 = b1;
    l->outletnum = out;
    l->box2 = b2;
    l->inletnum = in;
    // Looked up here as well as in jpatchline_connect, because a cord with only one end does not
    // reach that function yet and still needs the iolet it hangs on.
    l->outlet = b1 ? jbox_getoutlet(b1, long(out)) : nullptr;
    l->inlet = b2 ? jbox_getinlet(b2, long(in)) : nullptr;
    l->straightthresh = 6.0;
    // No position reported yet. The first update of kind 2 that finds the connection in its
    // outlet's list therefore differs from this value and is sent.
    l->orderindex = -1;
    checknamespace(l);
    // With a null box, completeconnection keeps the ends set above and goes on to the inlet check
    // and the connection. Views get `linechanged` and `lineconnected` from in there, before the
    // cord is in the patcher's list and before the `newobject` message below.
    if (b1 && b2 && jpatchline_completeconnection(l, nullptr, 0, 0) != 0) {
        // Not yet in the cord list, so freeing it touches nothing else.
        freeobject(l);
        return nullptr;
    }
    if (d) {
        // Applied after connecting and through the attribute setters. A cord saved as disabled is
        // thus connected first and then taken out of its outlet by set_disabled, which finds both
        // iolets already stored.
        for (symbol *key : {s.hidden, s.color, s.midpoints, s.disabled}) {
            if (!dictionary_hasentry(d, key)) continue;
            long ac = 0;
            atom *av = nullptr;
            if (dictionary_getatoms(d, key, &ac, &av) != KIV_ERR_NONE || ac < 1 || !av) continue;
            // The dictionary calls the colour `color`, while the attribute is `patchlinecolor`;
            // the other keys are the same in both places.
            object_attr_setvalueof(l, key == s.color ? s.patchlinecolor : key, ac, av);
        }
        int64_t flags = 0, id = 0;
        // Zero or missing flags mean no wiretap. The id is optional and stays 0 when the entry is
        // absent.
        if (dictionary_getlong(d, s.watchpoint_flags, &flags) == KIV_ERR_NONE && flags) {
            dictionary_getlong(d, s.watchpoint_id, &id);
            patchline_addwiretap(l, long(id), long(flags));
        }
    }
    patchline_choosepainter(l);
    // The newest cord goes to the head of the list, so a walk with `nextline` runs from the newest
    // to the oldest. Views hear `newobject` only after this, when they can find the cord in the
    // list.
    if (p->lines) linklist_insertindex(p->lines, l, 0);
    jpatcher_linenotify(p, l, psym().newobject);
    copy_serial(l);
    return l;
}

// The order matters: probes go first, then the connection is undone while both boxes and iolets
// are still recorded, then the views hear of it, and only then is the cord's memory released. A
// cord that never got connected skips the disconnect.
void patchline_free(jpatchline *l) {
    patchline_probes_free(l);
    if (l->connected && l->box1 && l->box2) jpatchline_disconnect(l);
    jpatcher *p = l->patcher;
    if (p && object_is_valid(p)) {
        jpatcher_linenotify(p, l, psym().free);
        // While the patcher is freeing itself or its contents, its cord list is left alone, since
        // that teardown is working through the cords. Otherwise the cord must leave the list here,
        // or the list would keep a pointer to freed memory.
        if (!p->beingfreed && !p->freeingcontents && p->lines) linklist_chuckobject(p->lines, l);
        // lastnewline is a plain pointer set by jpatcher_connectboxes; without this it would
        // outlive the cord.
        if (p->lastnewline == l) p->lastnewline = nullptr;
    }
    if (l->points) sysmem_freeptr(l->points);
    l->points = nullptr;
    // The path is dropped while the cache record is still attached to the cord. After that the
    // record's graphics is destroyed before the record that holds the only pointer used for it
    // here.
    patchline_droppath(l);
    if (jpatchline_pathcache *c = l->pathcache) {
        l->pathcache = nullptr;
        if (c->graphics) jgraphics_destroy(c->graphics);
        sysmem_freeptr(c);
    }
    if (jpatchline_extra *e = l->extra) {
        l->extra = nullptr;
        sysmem_freeptr(e);
    }
}

void completeconnection_method(jpatchline *l, jbox *b, long n) { jpatchline_completeconnection(l, b, n, 0); }

// Writes the form patchline_new reads back: `source` and `destination` each hold a box id and an
// iolet number. The other entries are written only when they differ from the default, so a missing
// key means the default. `order` is written here but patchline_new does not read it.
void appendtodictionary_method(jpatchline *l, dictionary *d) {
    if (!d) return;
    const CordSymbols &s = cs();
    atom a[2];
    atom_setsym(&a[0], l->box1 && l->box1->id ? l->box1->id : gensym(""));
    atom_setlong(&a[1], l->outletnum);
    dictionary_appendatoms(d, s.source, 2, a);
    atom_setsym(&a[0], l->box2 && l->box2->id ? l->box2->id : gensym(""));
    atom_setlong(&a[1], l->inletnum);
    dictionary_appendatoms(d, s.destination, 2, a);
    if (l->hidden) dictionary_appendlong(d, s.hidden, 1);
    // With the patcher's `imprint` attribute on, a cord that only follows its patcher also gets
    // its colour written, as get_color then returns the patcher's. On loading, set_color makes it
    // a colour of the cord's own only if it differs from the new patcher's.
    if (l->colorset || (l->patcher && object_attr_getlong(l->patcher, posym().imprint))) {
        jrgba c{};
        object_attr_getjrgba(l, s.patchlinecolor, &c);
        atom ca[4];
        jrgba_to_atoms(&c, ca);
        dictionary_appendatoms(d, s.color, 4, ca);
    }
    if (l->points && l->points->count > 0) {
        // `count` is in points and the array holds x and y in turn, so 3 points become 6 atoms: x0
        // y0 x1 y1 x2 y2.
        long n = long(l->points->count) * 2;
        std::vector<atom> pts(static_cast<size_t>(n));
        const double *xy = jpatchline_points_xy(l->points);
        for (long i = 0; i < n; i++) atom_setfloat(&pts[size_t(i)], xy[i]);
        dictionary_appendatoms(d, s.midpoints, n, pts.data());
    }
    if (l->watchpointflags) {
        dictionary_appendlong(d, s.watchpoint_id, l->watchpointid);
        dictionary_appendlong(d, s.watchpoint_flags, l->watchpointflags);
    }
    if (l->disabled) dictionary_appendlong(d, s.disabled, 1);
    // With a single connection there is no order to keep, so the entry appears only from two
    // upward. The second of three connections is written as 1.
    if (l->outlet && l->inlet && connection_count(l->outlet) >= 2)
        dictionary_appendlong(d, s.order, connection_index(l->outlet, l->inlet));
}

// The reverse of colorset: 1 while the cord follows its patcher's colour.
long defaultattr_method(jpatchline *l) { return l->colorset ? 0 : 1; }

void setdefaultattr_method(jpatchline *l, long flag, long redraw) {
    // A cord that never had a colour of its own takes its patcher's as one.
    if (!flag && !l->extra && l->patcher)
        if (jpatchline_extra *e = cord_extra_make(l)) e->color = l->patcher->patchlinecolor;
    // The colour in the extra record is left alone when the cord goes back to the default, so
    // clearing the flag again later brings the same colour back.
    l->colorset = flag ? 0 : 1;
    if (redraw) refresh(l);
}

void updateinletnum_method(jpatchline *l) { jpatchline_updateinletnum(l, 1); }
void updateoutletnum_method(jpatchline *l) { jpatchline_updateoutletnum(l, 1); }
long sendupdate_method(jpatchline *l, long kind) { return jpatchline_sendupdate(l, kind); }

// ---- attributes -----------------------------------------------------------------------

kiv_err want(long n, long *ac, atom **av) {
    // Makes room for n atoms in a getter's output. An array the caller supplies is used when it is
    // large enough, otherwise atom_alloc_array is asked for one. On success *ac is exactly n: a
    // caller offering 10 atoms for a colour gets 4 back. Any nonzero result is an error, which is
    // how the helpers below test it.
    char alloc = 0;
    if (!ac || !av) return KIV_ERR_GENERIC;
    if (*ac < n || !*av) {
        *ac = n;
        if (atom_alloc_array(n, ac, av, &alloc) != KIV_ERR_NONE) return KIV_ERR_GENERIC;
    }
    *ac = n;
    return KIV_ERR_NONE;
}
kiv_err put_obj(void *o, long *ac, atom **av) {
    if (want(1, ac, av)) return KIV_ERR_GENERIC;
    atom_setobj(&(*av)[0], o);
    return KIV_ERR_NONE;
}
kiv_err put_long(int64_t v, long *ac, atom **av) {
    if (want(1, ac, av)) return KIV_ERR_GENERIC;
    atom_setlong(&(*av)[0], v);
    return KIV_ERR_NONE;
}
kiv_err put_float(double v, long *ac, atom **av) {
    if (want(1, ac, av)) return KIV_ERR_GENERIC;
    atom_setfloat(&(*av)[0], v);
    return KIV_ERR_NONE;
}
kiv_err put_point(double x, double y, long *ac, atom **av) {
    if (want(2, ac, av)) return KIV_ERR_GENERIC;
    atom_setfloat(&(*av)[0], x);
    atom_setfloat(&(*av)[1], y);
    return KIV_ERR_NONE;
}

kiv_err get_box1(void *x, void *, long *ac, atom **av) { return put_obj(L(x)->box1, ac, av); }
kiv_err get_box2(void *x, void *, long *ac, atom **av) { return put_obj(L(x)->box2, ac, av); }
kiv_err get_outletnum(void *x, void *, long *ac, atom **av) { return put_long(L(x)->outletnum, ac, av); }
kiv_err get_inletnum(void *x, void *, long *ac, atom **av) { return put_long(L(x)->inletnum, ac, av); }
// Looks at the inlet end alone: 1 while box2 is missing.
kiv_err get_pending(void *x, void *, long *ac, atom **av) { return put_long(L(x)->box2 ? 0 : 1, ac, av); }
kiv_err get_inlet(void *x, void *, long *ac, atom **av) { return put_obj(L(x)->inlet, ac, av); }
kiv_err get_outlet(void *x, void *, long *ac, atom **av) { return put_obj(L(x)->outlet, ac, av); }
kiv_err get_wiretap(void *x, void *, long *ac, atom **av) { return put_obj(L(x)->wiretap, ac, av); }
kiv_err get_nummidpoints(void *x, void *, long *ac, atom **av) {
    return put_long(L(x)->points ? L(x)->points->count : 0, ac, av);
}
kiv_err get_colorattrname(void *x, void *, long *ac, atom **av) {
    (void)x;
    if (want(1, ac, av)) return KIV_ERR_GENERIC;
    atom_setsym(&(*av)[0], cs().patchlinecolor);
    return KIV_ERR_NONE;
}
kiv_err get_nextline(void *x, void *, long *ac, atom **av) {
    jpatchline *l = L(x);
    void *next = nullptr;
    // The list's cursor makes a walk from the first cord to the last one step
    // at a time, not a search of the whole list per cord.
    if (l->patcher && l->patcher->lines) linklist_next(l->patcher->lines, l, &next);
    // After the last cord this is an object atom holding null, not an error, so a walk ends by
    // testing the object.
    return put_obj(next, ac, av);
}

kiv_err get_hidden(void *x, void *, long *ac, atom **av) { return put_long(L(x)->hidden, ac, av); }
// A missing argument counts as 0. Views are told on every call, even when the value stays the
// same.
kiv_err set_hidden(void *x, void *, long ac, atom *av) {
    jpatchline *l = L(x);
    l->hidden = ac >= 1 && av && atom_getlong(&av[0]) ? 1 : 0;
    jpatcher_linenotify(l->patcher, l, cs().hidden);
    return KIV_ERR_NONE;
}

kiv_err get_disabled(void *x, void *, long *ac, atom **av) { return put_long(L(x)->disabled, ac, av); }
// Takes the cord out of its outlet's connection list, or puts it back, without forgetting its
// ends. A disabled cord keeps its iolets and its connected flag, and only the kernel connection is
// gone.
kiv_err set_disabled(void *x, void *, long ac, atom *av) {
    jpatchline *l = L(x);
    char v = ac >= 1 && av && atom_getlong(&av[0]) ? 1 : 0;
    // Needed for more than speed: setting 0 on a cord that is already live would otherwise call
    // outlet_add for a connection that exists.
    if (v == l->disabled) return KIV_ERR_NONE;
    if (!v) {
        // Cleared before the connection is made, because jpatchline_connect skips outlet_add while
        // the flag is set.
        l->disabled = 0;
        if (l->outlet && l->inlet)
            outlet_add(l->outlet, l->inlet);
        else
            jpatchline_connect(l);
    } else {
        l->disabled = 1;
        // l->outlet and l->inlet are kept on purpose; the branch above uses them to restore the
        // connection.
        if (l->outlet && l->inlet) outlet_rm(l->outlet, l->inlet);
    }
    if (l->box1)
        if (void *o = jbox_getoutlet(l->box1, long(l->outletnum))) outlet_notify(o);
    return KIV_ERR_NONE;
}

kiv_err get_color(void *x, void *, long *ac, atom **av) {
    jpatchline *l = L(x);
    if (want(4, ac, av)) return KIV_ERR_GENERIC;
    // Without a colour of its own the cord reads the patcher's each time, so a change of the
    // patcher's colour shows at once.
    jrgba c = l->colorset || !l->patcher ? cord_owncolor(l) : l->patcher->patchlinecolor;
    jrgba_to_atoms(&c, *av);
    return KIV_ERR_NONE;
}
// Takes three or four values; a missing alpha is 1.0. A colour exactly equal to the patcher's is
// not taken as the cord's own: with a patcher at 0.5 0.5 0.5 1.0, setting 0.5 0.5 0.5 clears
// colorset, and the cord follows the patcher from then on.
kiv_err set_color(void *x, void *, long ac, atom *av) {
    jpatchline *l = L(x);
    if (ac < 3 || !av) return KIV_ERR_GENERIC;
    jrgba c{atom_getfloat(&av[0]), atom_getfloat(&av[1]), atom_getfloat(&av[2]), ac >= 4 ? atom_getfloat(&av[3]) : 1.0};
    const jrgba &pc = l->patcher ? l->patcher->patchlinecolor : c;
    const bool own = c.red != pc.red || c.green != pc.green || c.blue != pc.blue || c.alpha != pc.alpha;
    // Only a colour of its own needs the extra record; one the cord already
    // has keeps the colour last set.
    jpatchline_extra *e = own ? cord_extra_make(l) : l->extra;
    if (own && !e) return KIV_ERR_GENERIC;
    if (e) e->color = c;
    l->colorset = own ? 1 : 0;
    jpatcher_linenotify(l->patcher, l, cs().color);
    return KIV_ERR_NONE;
}

kiv_err get_midpoints(void *x, void *, long *ac, atom **av) {
    jpatchline *l = L(x);
    long n = l->points ? long(l->points->count) * 2 : 0;
    // No points is a success with a count of 0. Nothing is allocated and *av is left as it was, so
    // callers must go by the count.
    if (n == 0) {
        if (ac) *ac = 0;
        return KIV_ERR_NONE;
    }
    if (want(n, ac, av)) return KIV_ERR_GENERIC;
    const double *xy = jpatchline_points_xy(l->points);
    for (long i = 0; i < n; i++) atom_setfloat(&(*av)[i], xy[i]);
    return KIV_ERR_NONE;
}
// Replaces every point with the pairs given, snapped (cordroute.cpp).
kiv_err set_midpoints(void *x, void *, long ac, atom *av) { return patchline_setmidpoints(L(x), ac, av); }

// The centre of the outlet (or inlet, raised by one pixel) zone of an end's box.
kiv_err iolet_centre(jbox *b, int64_t n, bool isoutlet, double *x, double *y) {
    // The iolet zone is relative to the box. A box at 100, 50 with an outlet zone at 5, 20 of size
    // 10 by 4 gives 110, 72; an inlet with the same numbers gives 110, 71. On failure x and y are
    // not touched.
    rect box{}, zone{};
    if (jbox_get_patching_rect(b, &box) != KIV_ERR_NONE) return KIV_ERR_GENERIC;
    kiv_err e = jbox_get_ioletrect(b, long(n), &zone, isoutlet ? 1 : 0);
    if (e != KIV_ERR_NONE) return e;
    *x = box.x + zone.x + zone.width / 2;
    *y = box.y + zone.y + zone.height / 2 - (isoutlet ? 0 : 1);
    return KIV_ERR_NONE;
}

// Finds where one end of the cord is. An end with a box uses its iolet. A loose end uses the
// stored point nearest to it, the first for the start and the last for the end: with points
// (10,10) and (20,30) and no box2, the end is (20,30).
kiv_err cord_point(jpatchline *l, bool start, double *x, double *y, int depth = 0) {
    jbox *b = start ? l->box1 : l->box2;
    if (b) return iolet_centre(b, start ? l->outletnum : l->inletnum, start, x, y);
    jpatchline_points *pts = l->points;
    if (!pts || pts->count == 0) {
        // A loose end with no points collapses onto the other end, so the cord has no length. The
        // other end must have a box, which makes the second call return at its first test; depth
        // keeps the two ends from asking each other forever.
        if (depth > 0 || !(start ? l->box2 : l->box1)) return KIV_ERR_GENERIC;
        return cord_point(l, !start, x, y, depth + 1);
    }
    const double *xy = jpatchline_points_xy(pts);
    long i = start ? 0 : long(pts->count) - 1;
    *x = xy[2 * i];
    *y = xy[2 * i + 1];
    return KIV_ERR_NONE;
}

kiv_err get_point(jpatchline *l, bool start, long *ac, atom **av) {
    double x = 0, y = 0;
    if (cord_point(l, start, &x, &y) != KIV_ERR_NONE) return KIV_ERR_GENERIC;
    return put_point(x, y, ac, av);
}

kiv_err get_straightthresh(void *x, void *, long *ac, atom **av) { return put_float(L(x)->straightthresh, ac, av); }
kiv_err set_straightthresh(void *x, void *, long ac, atom *av) {
    // No argument leaves the value as it is, as in the two setters that follow, whereas the
    // hidden, disabled and editactive setters read it as 0.
    if (ac >= 1 && av) L(x)->straightthresh = atom_getfloat(&av[0]);
    return KIV_ERR_NONE;
}
kiv_err get_straightstart(void *x, void *, long *ac, atom **av) { return put_long(L(x)->straightstart, ac, av); }
kiv_err set_straightstart(void *x, void *, long ac, atom *av) {
    if (ac >= 1 && av) L(x)->straightstart = atom_getlong(&av[0]) ? 1 : 0;
    return KIV_ERR_NONE;
}
kiv_err get_straightend(void *x, void *, long *ac, atom **av) { return put_long(L(x)->straightend, ac, av); }
kiv_err set_straightend(void *x, void *, long ac, atom *av) {
    if (ac >= 1 && av) L(x)->straightend = atom_getlong(&av[0]) ? 1 : 0;
    return KIV_ERR_NONE;
}
kiv_err get_editactive(void *x, void *, long *ac, atom **av) { return put_long(L(x)->editactive, ac, av); }
kiv_err set_editactive(void *x, void *, long ac, atom *av) {
    jpatchline *l = L(x);
    char v = ac >= 1 && av && atom_getlong(&av[0]) ? 1 : 0;
    // Views are told only on a real change, and through the `color` message, since this setter has
    // none of its own.
    if (v != l->editactive) {
        l->editactive = v;
        jpatcher_linenotify(l->patcher, l, cs().color);
    }
    return KIV_ERR_NONE;
}
kiv_err get_defpaintmethod(void *x, void *, long *ac, atom **av) {
    if (want(1, ac, av)) return KIV_ERR_GENERIC;
    symbol *m = cord_defpaintmethod(L(x));
    atom_setsym(&(*av)[0], m ? m : gensym(""));
    return KIV_ERR_NONE;
}
kiv_err set_defpaintmethod(void *x, void *, long ac, atom *av) {
    symbol *m = ac >= 1 && av ? atom_getsym(&av[0]) : nullptr;
    // Clearing the method on a cord without an extra record has nothing to store, so no record is
    // made for it. The painter is chosen again in either case, because the choice has to follow
    // the new setting.
    if (m || L(x)->extra) {
        jpatchline_extra *e = cord_extra_make(L(x));
        if (!e) return KIV_ERR_GENERIC;
        e->defpaintmethod = m;
    }
    patchline_choosepainter(L(x));
    return KIV_ERR_NONE;
}
kiv_err get_wiretap_info(void *x, void *, long *ac, atom **av) {
    if (want(2, ac, av)) return KIV_ERR_GENERIC;
    atom_setlong(&(*av)[0], L(x)->watchpointid);
    atom_setlong(&(*av)[1], L(x)->watchpointflags);
    return KIV_ERR_NONE;
}

constexpr long RO = ATTR_FLAG_SET_OPAQUE | ATTR_FLAG_SET_OPAQUE_USER;

// Every attribute goes through accessor functions and none has an offset into the record. One
// without a setter gets both opaque flags, so neither code nor the user can set it.
void computed(class_record *c, const char *name, const char *type, method get, method set = nullptr,
              long flags = 0) {
    class_addattr(c, attribute_new(name, gensym(type), set ? flags : (flags | RO), get, set));
}

// ---- the patcher's cord messages -----------------------------------------------------------

// One row per colour number 2 to 17 (byte values); 1 and above 17 take row 2.
constexpr unsigned char k_legacy_colors[16][3] = {
    {255, 255, 255}, {204, 156, 97}, {255, 189, 156}, {204, 140, 140}, {255, 156, 156}, {255, 227, 23},
    {40, 204, 140},  {74, 156, 97},  {97, 156, 156},  {156, 179, 255}, {194, 181, 207}, {153, 153, 255},
    {102, 102, 204}, {153, 102, 153}, {255, 92, 174}, {255, 138, 215}};

// An integer is an index into the patcher's box list and an object is the box itself; any other
// atom clears *ok. An index or object that leads to no box gives null with *ok untouched, so
// connect then fails with -1 but without the "invalid arguments" message.
jbox *connect_box(jpatcher *p, const atom *a, bool *ok) {
    if (a->tag == atomtype_long) {
        void *b = p->boxes ? linklist_getindex(p->boxes, long(a->value.l)) : nullptr;
        return as_box(b);
    }
    if (a->tag == atomtype_obj) return as_box(a->value.o);
    *ok = false;
    return nullptr;
}

// Expects box, outlet, box, inlet and an optional integer for colour and hiding. All types are
// checked before anything is made, so a bad argument leaves the patcher unchanged. Returns 0 on
// success and -1 otherwise.
long connect_method(jpatcher *p, symbol *, long argc, atom *argv) {
    bool ok = argc > 3 && argv;
    jbox *b1 = nullptr, *b2 = nullptr;
    if (ok) {
        b1 = connect_box(p, &argv[0], &ok);
        if (argv[1].tag != atomtype_long) ok = false;
        if (ok) b2 = connect_box(p, &argv[2], &ok);
        if (argv[3].tag != atomtype_long) ok = false;
        if (argc >= 5 && argv[4].tag != atomtype_long) ok = false;
    }
    if (!ok) {
        error("patcher: connect: invalid arguments");
        return -1;
    }
    long out = long(argv[1].value.l), in = long(argv[3].value.l);
    long colour = 0;
    bool hidden = p->hiddenmode != 0;
    if (argc >= 5) {
        // The low 16 bits are read as a signed number. 5 gives colour 5 and a visible cord; 65535
        // becomes -1, which means hidden with no colour. When this argument is present it
        // overrides the patcher's hiddenmode, so 0 makes a visible cord even in that mode.
        auto n = int16_t(argv[4].value.l & 0xffff);
        hidden = n < 0;
        colour = n < 0 ? 0 : n;
    }
    // Null when a box is missing, when the same cord exists already, or when the connection itself
    // fails.
    jpatchline *l = static_cast<jpatchline *>(jpatcher_connectboxes(p, b1, out, b2, in));
    if (!l) return -1;
    // 0 leaves the cord with its patcher's colour. Otherwise the number picks a row, counted from
    // 2: colour 5 takes row index 3, {204, 140, 140}, which becomes about 0.8 0.549 0.549 with
    // full alpha.
    if (colour) {
        // The cord's colour attribute is `patchlinecolor`.
        const unsigned char *row = k_legacy_colors[colour >= 2 && colour <= 17 ? colour - 2 : 0];
        atom c[4];
        for (int i = 0; i < 3; i++) atom_setfloat(&c[i], row[i] / 255.0);
        atom_setfloat(&c[3], 1.0);
        object_attr_setvalueof(l, cs().patchlinecolor, 4, c);
    }
    if (hidden) {
        atom h;
        atom_setlong(&h, 1);
        object_attr_setvalueof(l, cs().hidden, 1, &h);
    }
    return 0;
}

// Finds a cord by box, outlet, box, inlet, comparing the boxes themselves and not the objects
// behind them. An atom that holds no object reads as null, so it can match the missing end of an
// unfinished cord.
jpatchline *find_cord(jpatcher *p, long argc, atom *argv) {
    if (argc < 4 || !argv || !p->lines) return nullptr;
    void *o1 = argv[0].tag == atomtype_obj ? argv[0].value.o : nullptr;
    void *o2 = argv[2].tag == atomtype_obj ? argv[2].value.o : nullptr;
    int64_t out = atom_getlong(&argv[1]), in = atom_getlong(&argv[3]);
    for (void *x : list_items(p->lines)) {
        jpatchline *l = as_cord(x);
        if (l && static_cast<void *>(l->box1) == o1 && static_cast<void *>(l->box2) == o2 && l->outletnum == out &&
            l->inletnum == in)
            return l;
    }
    return nullptr;
}

long disconnect_method(jpatcher *p, symbol *, long argc, atom *argv) {
    jpatchline *l = find_cord(p, argc, argv);
    if (!l) return -1;
    // Freeing is all that is needed: patchline_free undoes the connection, tells the views and
    // takes the cord out of the list.
    object_free(l);
    return 0;
}

// The first four atoms name the cord, the fifth is the message and the rest are its arguments:
// box, 0, box, 1, hidden, 1 sends `hidden 1`. The result is 0 whenever the cord was found, even if
// the fifth atom is missing or no symbol.
long sendpatchline_method(jpatcher *p, symbol *, long argc, atom *argv) {
    jpatchline *l = find_cord(p, argc, argv);
    if (!l) return -1;
    if (argc >= 5 && argv[4].tag == atomtype_sym)
        object_method_typed(l, argv[4].value.s, argc - 5, argv + 5, nullptr);
    return 0;
}

// The cord dictionary is expected one level down, under `patchline`. The new cord comes back
// through rv, as a null object when nothing was made; the return value is 0 either way. Unlike
// jpatcher_connectboxes, this path does not look for an equal cord and does not set lastnewline.
long newpatchline_method(jpatcher *p, symbol *, long argc, atom *argv, atom *rv) {
    void *made = nullptr;
    if (argc >= 1 && argv && argv[0].tag == atomtype_obj && argv[0].value.o &&
        object_classname(argv[0].value.o) == cs().dictionary) {
        void *pl = nullptr;
        if (dictionary_getdictionary(kiv::atom_dictionary(&argv[0]), cs().patchline, &pl) ==
                KIV_ERR_NONE &&
            pl) {
            atom a[2];
            atom_setobj(&a[0], p);
            atom_setobj(&a[1], pl);
            made = object_new_typed(posym().nobox, psym().jpatchline, 2, a);
        }
    }
    if (rv) atom_setobj(rv, made);
    return 0;
}

void *linefromobjects_method(jpatcher *p, void *o1, void *o2, long out, long in) {
    return jpatcher_linefromobjects(p, o1, o2, out, in);
}

// The kernel asks this when an outlet or inlet of box b is deleted.
void freelinesconnectedto_method(jpatcher *p, jbox *b, long, void *iolet) {
    // During the patcher's own teardown the cords are not freed one at a time from here. Without
    // an iolet there is nothing to match.
    if (!p || p->beingfreed || p->freeingcontents || !p->lines || !iolet) return;
    std::vector<void *> doomed;
    for (void *x : list_items(p->lines)) {
        jpatchline *l = as_cord(x);
        if (!l) continue;
        // Matched by the iolet's pointer and not by its number, since numbers can shift when
        // iolets are added or removed.
        if ((l->box1 == b && l->outlet == iolet) || (l->box2 == b && l->inlet == iolet)) doomed.push_back(l);
    }
    // Freeing a cord changes the patcher's list, so the cords are collected first and freed
    // afterwards. Each is tested again, because freeing one may set off code that frees another.
    for (void *l : doomed)
        if (as_cord(l)) object_free(l);
}

}  // namespace

// Frees every cord with the box at either end. A cord from the box to itself passes the test once
// and is collected once. Collecting and freeing are kept apart for the same reason as in
// freelinesconnectedto_method.
void patcher_free_lines_of(jpatcher *p, jbox *b) {
    if (!p || !b || p->beingfreed || p->freeingcontents || !p->lines) return;
    std::vector<void *> doomed;
    for (void *x : list_items(p->lines)) {
        jpatchline *l = as_cord(x);
        if (l && (l->box1 == b || l->box2 == b)) doomed.push_back(l);
    }
    for (void *l : doomed)
        if (as_cord(l)) object_free(l);
}

// The patcher class should exist before this runs. Its messages are added only if patcher_class()
// returns it, and a later call stops at the g_class test, so they would not be added then.
void patchline_install() {
    if (g_class) return;
    class_record *c = class_new("jpatchline", M(&patchline_new), M(&patchline_free), long(sizeof(jpatchline)),
                                nullptr, atomtype_gimme, 0);
    if (!c) return;
    computed(c, "startpoint", "float64", M(+[](void *x, void *, long *ac, atom **av) { return get_point(L(x), true, ac, av); }));
    computed(c, "endpoint", "float64", M(+[](void *x, void *, long *ac, atom **av) { return get_point(L(x), false, ac, av); }));
    computed(c, "nummidpoints", "long", M(&get_nummidpoints));
    computed(c, "midpoints", "float64", M(&get_midpoints), M(&set_midpoints));
    computed(c, "box1", "object", M(&get_box1));
    computed(c, "outletnum", "long", M(&get_outletnum));
    computed(c, "box2", "object", M(&get_box2));
    computed(c, "inletnum", "long", M(&get_inletnum));
    computed(c, "pending", "char", M(&get_pending));
    computed(c, "hidden", "char", M(&get_hidden), M(&set_hidden));
    computed(c, "patchlinecolor", "float64", M(&get_color), M(&set_color));
    computed(c, "straightthresh", "float64", M(&get_straightthresh), M(&set_straightthresh));
    computed(c, "straightstart", "char", M(&get_straightstart), M(&set_straightstart));
    computed(c, "straightend", "char", M(&get_straightend), M(&set_straightend));
    computed(c, "nextline", "object", M(&get_nextline));
    computed(c, "wiretap", "object", M(&get_wiretap));
    computed(c, "wiretap_info", "long", M(&get_wiretap_info), M(&patchline_set_wiretap_info));
    computed(c, "inlet", "object", M(&get_inlet));
    computed(c, "outlet", "object", M(&get_outlet));
    computed(c, "colorattrname", "symbol", M(&get_colorattrname));
    computed(c, "disabled", "char", M(&get_disabled), M(&set_disabled));
    computed(c, "defpaintmethod", "symbol", M(&get_defpaintmethod), M(&set_defpaintmethod));
    computed(c, "editactive", "char", M(&get_editactive), M(&set_editactive));
    class_addmethod(c, M(&completeconnection_method), "completeconnection", atomtype_obj, atomtype_long, 0);
    // atomtype_cant marks methods that take raw C arguments, here a dictionary pointer. They can
    // be called from code but not by a message typed by a user.
    class_addmethod(c, M(&appendtodictionary_method), "appendtodictionary", atomtype_cant, 0);
    class_addmethod(c, M(&defaultattr_method), "defaultattr", atomtype_cant, 0);
    class_addmethod(c, M(&setdefaultattr_method), "setdefaultattr", atomtype_cant, 0);
    class_addmethod(c, M(&updateinletnum_method), "updateinletnum", atomtype_cant, 0);
    class_addmethod(c, M(&updateoutletnum_method), "updateoutletnum", atomtype_cant, 0);
    class_addmethod(c, M(&sendupdate_method), "sendupdate", atomtype_cant, 0);
    patchline_install_geometry(c);
    patchline_probes_install(c);
    class_register(posym().nobox, c);
    wiretap_classinit();
    // Set only after the class is complete and registered. as_cord begins to recognise cords from
    // this point.
    g_class = c;

    if (class_record *pc = patcher_class()) {
        class_addmethod(pc, M(&connect_method), "connect", atomtype_gimme, 0);
        class_addmethod(pc, M(&disconnect_method), "disconnect", atomtype_gimme, 0);
        class_addmethod(pc, M(&sendpatchline_method), "sendpatchline", atomtype_gimme, 0);
        // atomtype_gimmeback gives the method its extra rv argument, through which the new cord is
        // returned.
        class_addmethod(pc, M(&newpatchline_method), "newpatchline", atomtype_gimmeback, 0);
        class_addmethod(pc, M(&linefromobjects_method), "linefromobjects", atomtype_cant, 0);
        class_addmethod(pc, M(&freelinesconnectedto_method), "freelinesconnectedto", atomtype_cant, 0);
    }
}

}  // namespace kiv

using namespace kiv;

extern "C" {

// The one way cords reach the views. On the main thread the views are called before this returns;
// from another thread the call is queued, so the caller must not count on the views having seen
// the change. An invalid patcher or a null message is ignored.
KIV_API void jpatcher_linenotify(void *patcher, void *line, symbol *msg) {
    jpatcher *p = as_patcher(patcher);
    if (!p || !msg) return;
    if (systhread_ismainthread()) {
        linenotify_now(p, line, msg);
        return;
    }
    atom a;
    atom_setobj(&a, line);
    defer_low(p, as_method(&linenotify_deferred), msg, 1, &a);
}

// Joins the two ends already stored in the cord. Both iolets are found before any field of the
// cord changes, so a failure returns -1 with the cord as it was.
KIV_API long jpatchline_connect(void *x) {
    jpatchline *l = as_cord(x);
    if (!l || !l->box1 || !l->box2) return -1;
    void *out = jbox_getoutlet(l->box1, long(l->outletnum));
    if (!out) out = placeholder_iolet(l->box1, long(l->outletnum), true);
    if (!out) return -1;
    void *in = jbox_getinlet(l->box2, long(l->inletnum));
    if (!in) in = placeholder_iolet(l->box2, long(l->inletnum), false);
    if (!in) return -1;
    // A disabled cord skips the kernel connection but is still marked connected below, with both
    // iolets stored, so that set_disabled can add the connection later.
    if (!l->disabled && outlet_add(out, in) != 0) {
        void *dst = box_object(l->box2);
        // Why, when it is that the box takes no message of the outlet's kind.
        symbol *type = is_outlet(out) ? static_cast<outlet_record *>(out)->type : nullptr;
        // The type can be checked only when the inlet is the destination object itself; for a
        // separate inlet the shorter message is posted. Numbers shown to the user count from 1, so
        // outletnum 0 reads as outlet 1.
        if (type && in == dst && !object_accepts_type(dst, type))
            object_error(box_object(l->box1), "error connecting outlet %d to %s inlet %d: %s takes no \"%s\"",
                         int(l->outletnum + 1), object_classname(dst)->name, int(l->inletnum + 1),
                         object_classname(dst)->name, type->name);
        else
            object_error(box_object(l->box1), "error connecting outlet %d to %s inlet %d", int(l->outletnum + 1),
                         object_classname(dst)->name, int(l->inletnum + 1));
        return -1;
    }
    // These three must be set before the calls that follow, which work from the cord:
    // checknamespace, for one, does nothing without l->outlet.
    l->connected = 1;
    l->outlet = out;
    l->inlet = in;
    patchline_choosepainter(l);
    checknamespace(l);
    // Sorting comes after the add, so that the new connection is placed among the outlet's others
    // as well.
    outlet_sortconnections(out);
    patchline_updatestraight(l);
    refresh(l);
    jpatchline_sendupdate(l, 1);
    copy_serial(l);
    patchline_probes_connected(l);
    return 0;
}

KIV_API long jpatchline_disconnect(void *x) {
    jpatchline *l = as_cord(x);
    if (!l) return -1;
    if (l->outlet && l->inlet) {
        // Cleared before the objects and views are told, so that a handler which frees the cord
        // does not make patchline_free start a second disconnect.
        l->connected = 0;
        if (l->box1 && l->box2) {
            // The objects hear of it while the kernel connection still exists and the iolets are
            // still stored.
            send_patchlineupdate(l, 0);
            jpatcher_linenotify(l->patcher, l, cs().linedisconnected);
        }
        // A disabled cord has already been taken out of the outlet's list by set_disabled.
        if (!l->disabled) outlet_rm(l->outlet, l->inlet);
        // Only the iolets are forgotten. The boxes and numbers stay, so jpatchline_connect can
        // join the cord again.
        l->outlet = nullptr;
        l->inlet = nullptr;
    }
    refresh(l);
    return 0;
}

// Gives an unfinished cord its missing end and connects it. If box1 is set, b becomes the
// destination and n the inlet number, otherwise b becomes the source and n the outlet number. A
// null b means both ends are already stored. On -1 the cord still exists; freeing it is up to the
// caller, as patchline_new does.
KIV_API long jpatchline_completeconnection(void *x, jbox *b, long n, long wiggle) {
    jpatchline *l = as_cord(x);
    if (!l) return -1;
    if (l->connected) {
        object_error(l, "jpatchline_completeconnection: connection already completed.");
        return -1;
    }
    // The loose end's last position, where a settling animation starts.
    double fromx = 0, fromy = 0;
    bool moved_start = false, moved_end = false;
    if (b) {
        jpatchline_points *pts = l->points;
        if (pts && pts->count > 0) {
            const double *xy = jpatchline_points_xy(pts);
            // The loose end is the last point when the source is known, else the first. With
            // points (10,10) and (40,80) and box1 set, the start position is (40,80). It is read
            // now because the point is removed just below.
            long k = l->box1 ? pts->count - 1 : 0;
            fromx = xy[2 * k];
            fromy = xy[2 * k + 1];
            moved_end = l->box1 != nullptr;
            moved_start = !l->box1;
        }
        if (l->box1) {
            l->box2 = b;
            l->inletnum = n;
            // The loose end's point is replaced by the inlet, so it must not remain as a bend in
            // the cord. Lowering the count is enough, and the block keeps its size.
            if (pts && pts->count > 0) pts->count--;
            refresh(l);
        } else {
            if (pts && pts->count > 0) {
                double *xy = jpatchline_points_xy(pts);
                // The first point goes, and the others move down by one pair. With 3 points, 2
                // pairs or 4 doubles are moved. The ranges overlap, so memcpy would not do.
                std::memmove(xy, xy + 2, size_t(pts->count - 1) * 2 * sizeof(double));
                pts->count--;
            }
            l->box1 = b;
            l->outletnum = n;
        }
    }
    if (!l->box1 || !l->box2) {
        object_error(l, "jpatchline_completeeconnection: not enough information.");
        return -1;
    }
    // A placeholder passes, because jpatchline_connect can grow its inlets to reach the number.
    // The outlet is not tested here, as jpatchline_connect refuses a missing one.
    if (!jbox_getinlet(l->box2, long(l->inletnum)) && !is_placeholder(l->box2)) {
        object_error(box_object(l->box2), "patchcord inlet out of range: deleting patchcord");
        return -1;
    }
    long result = jpatchline_connect(l);
    patchline_settle(l, wiggle, moved_start, moved_end, fromx, fromy);
    return result;
}

// Reports a change of the cord to the objects at its ends, and for kinds 1 and 0 to the views as
// well. Both boxes are needed, so an unfinished cord returns -1.
KIV_API long jpatchline_sendupdate(void *x, long kind) {
    jpatchline *l = as_cord(x);
    if (!l || !l->box1 || !l->box2) return -1;
    // Kind 2 is sent only when the position really changed. With orderindex 0 and the connection
    // now at 1, the 1 is stored and sent; asked again, it returns 0 and nobody is called.
    if (kind == 2 && l->outlet) {
        long idx = connection_index(l->outlet, l->inlet);
        if (idx == l->orderindex) return 0;
        l->orderindex = int32_t(idx);
    }
    send_patchlineupdate(l, kind);
    if (kind == 1) jpatcher_linenotify(l->patcher, l, cs().lineconnected);
    if (kind == 0) jpatcher_linenotify(l->patcher, l, cs().linedisconnected);
    return 0;
}

// The inlet pointer is what identifies the end, and the number is worked out from it. If an inlet
// is inserted in front of the cord's, the search finds the same pointer one place on and inletnum
// goes from 1 to 2. When it is not found, the old number stays.
KIV_API void jpatchline_updateinletnum(void *x, long notify) {
    jpatchline *l = as_cord(x);
    if (!l || !l->connected || !l->box2) return;
    long n = jbox_getnuminlets(l->box2);
    for (long i = 0; i < n; i++) {
        if (jbox_getinlet(l->box2, i) == l->inlet) {
            l->inletnum = i;
            if (notify) refresh(l);
            return;
        }
    }
    object_error(nullptr, "jpatchline_updateinletnum: inlet not found");
}

// The same search for the outlet end: l->outlet is fixed and outletnum follows it.
KIV_API void jpatchline_updateoutletnum(void *x, long notify) {
    jpatchline *l = as_cord(x);
    if (!l || !l->connected || !l->box1) return;
    long n = jbox_getnumoutlets(l->box1);
    for (long i = 0; i < n; i++) {
        if (jbox_getoutlet(l->box1, i) == l->outlet) {
            l->outletnum = i;
            if (notify) refresh(l);
            return;
        }
    }
    object_error(nullptr, "jpatchline_updateoutletnum: outlet not found");
}

// Collects what can be copied from one cord to another with jpatchline_setattrdict. The caller
// owns the new dictionary. The colour is included only when it is the cord's own, while disabled
// and hidden are always there, so they also overwrite a 1 with a 0. The colour key is the
// attribute's name, not the `color` of the file form.
KIV_API dictionary *jpatchline_getattrdict(void *x) {
    jpatchline *l = as_cord(x);
    if (!l) return nullptr;
    dictionary *d = dictionary_new();
    if (!d) return nullptr;
    if (l->colorset) {
        atom c[4];
        const jrgba own = cord_owncolor(l);
        jrgba_to_atoms(&own, c);
        dictionary_appendatoms(d, cs().patchlinecolor, 4, c);
    }
    dictionary_appendlong(d, cs().disabled, l->disabled);
    dictionary_appendlong(d, cs().hidden, l->hidden);
    return d;
}

KIV_API void jpatchline_setattrdict(void *x, dictionary *d) {
    jpatchline *l = as_cord(x);
    if (!l || !d) return;
    // Values go through the attribute setters, so views and connections follow. A key that is
    // absent leaves the cord's present value alone.
    for (symbol *key : {cs().patchlinecolor, cs().hidden, cs().disabled}) {
        long ac = 0;
        atom *av = nullptr;
        if (dictionary_getatoms(d, key, &ac, &av) == KIV_ERR_NONE && ac > 0 && av)
            object_attr_setvalueof(l, key, ac, av);
    }
}

KIV_API void *jpatcher_connectboxes(void *patcher, jbox *b1, long outlet, jbox *b2, long inlet) {
    jpatcher *p = as_patcher(patcher);
    // Both boxes are required here; a cord with one loose end has to be made through the class's
    // own constructor.
    if (!p || !b1 || !b2) return nullptr;
    // The same cord twice is refused. The list is searched in place: an old
    // text patcher makes its cords one by one, and copying the cord list for
    // each would make loading it quadratic in memory traffic.
    struct Wanted {
        jbox *b1, *b2;
        long outlet, inlet;
    } want{b1, b2, outlet, inlet};
    // The lambda captures nothing so that it can be passed as a plain function pointer; the wanted
    // ends reach it through the argument.
    auto same = [](void *x, void *arg) -> long {
        auto *w = static_cast<Wanted *>(arg);
        jpatchline *l = as_cord(x);
        return l && l->box1 == w->b1 && l->box2 == w->b2 && l->outletnum == w->outlet && l->inletnum == w->inlet;
    };
    void *found = nullptr;
    if (p->lines && linklist_findfirst(p->lines, &found, same, &want) >= 0 && found) return nullptr;
    atom a[5];
    atom_setobj(&a[0], p);
    atom_setobj(&a[1], b1);
    atom_setlong(&a[2], outlet);
    atom_setobj(&a[3], b2);
    atom_setlong(&a[4], inlet);
    void *l = object_new_typed(posym().nobox, psym().jpatchline, 5, a);
    // Remembers the latest cord made this way. patchline_free clears the pointer when that cord
    // goes.
    if (l) p->lastnewline = L(l);
    return l;
}

KIV_API long jpatcher_connectboxes_withattrs(void *patcher, jbox *b1, long outlet, jbox *b2, long inlet,
                                             dictionary *attrs) {
    void *l = jpatcher_connectboxes(patcher, b1, outlet, b2, inlet);
    if (!l) return -1;
    if (attrs) jpatchline_setattrdict(l, attrs);
    return 0;
}

// Compares the objects behind the boxes, where find_cord compares the boxes. For an interface
// object the two are the same pointer. Cords with a missing end are skipped, and null means no
// match.
KIV_API void *jpatcher_linefromobjects(void *patcher, void *o1, void *o2, long outlet, long inlet) {
    jpatcher *p = as_patcher(patcher);
    if (!p) return nullptr;
    for (void *x : list_items(p->lines)) {
        jpatchline *l = as_cord(x);
        if (!l || !l->box1 || !l->box2) continue;
        if (box_object(l->box1) == o1 && box_object(l->box2) == o2 && l->outletnum == outlet && l->inletnum == inlet)
            return l;
    }
    return nullptr;
}

}  // extern "C"
