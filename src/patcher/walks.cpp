// Walks over a patcher tree: `iterate` over boxes (and subpatchers), the
// subpatcher walks (`traverse`, `traverseunique`, flagged forms), the walk
// over every patcher of every window (`patcher_eachdo`), an object's
// subpatchers one by one, class tests for plug-ins, the queries that follow
// cords (`findconnected`, `getneighbors`) and new-box recording. Every walk
// visits a patcher once and stops at a depth that only a cycle reaches.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_set>
#include <vector>

#include "kernel/attribute.h"
#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kiv/eventcontext.h"
#include "kiv/jpatcher.h"
#include "kiv/kiv.h"
#include "patcher/patcher.h"
#include "patcher/patcherqueries.h"
#include "patcher/symbols.h"

namespace kiv {
namespace {

// The check is `depth > k_maxdepth` with the starting patcher at depth 0, so levels 0 to 512 are
// entered and level 513 is not. The sets of seen patchers already break cycles; this bounds the
// recursion itself.
constexpr long k_maxdepth = 512;

struct WalkSymbols {
    symbol *subpatcher, *newobj, *jpatcher, *bpatcher, *box, *filename, *traverseunique, *getvnewobj, *getparent,
        *understands, *patcher, *nobox, *jwind, *iterate, *dump;
};
// Interned on the first call and kept in a function-local static, so no start-up order has to be
// respected here. Class and selector tests can then compare symbol pointers instead of text.
const WalkSymbols &wsym() {
    static const WalkSymbols s = [] {
        WalkSymbols k{};
        k.subpatcher = gensym("subpatcher");
        k.newobj = gensym("newobj");
        k.jpatcher = gensym("jpatcher");
        k.bpatcher = gensym("bpatcher");
        k.box = gensym("box");
        k.filename = gensym("filename");
        k.traverseunique = gensym("traverseunique");
        k.getvnewobj = gensym("getvnewobj");
        k.getparent = gensym("getparent");
        k.understands = gensym("understands");
        k.patcher = gensym("patcher");
        k.nobox = gensym("nobox");
        k.jwind = gensym("jwind");
        k.iterate = gensym("iterate");
        k.dump = gensym("dump");
        return k;
    }();
    return s;
}

// ---- iterate -------------------------------------------------------------------------------------------

struct IterRecord {
    jpatcher_iterfn fn;
    void *arg;
    // Bits: 1 enters subpatchers, 2 skips boxes without a valid object, 4 passes the box instead
    // of its object, 8 enters only subpatchers whose classnamespace is `box`, 16 also passes the
    // patchers themselves to fn.
    long flags;
    std::unordered_set<void *> seen;
};

// Returns the box at which the walk stopped, or null when it ran to its end. When the stop happens
// deeper down, each level returns its own box, so the caller gets the box of the starting patcher
// that holds the stopping place, not the inner one.
jbox *iterate_boxes(jpatcher *p, IterRecord &r, long depth) {
    if (!p || depth > k_maxdepth) return nullptr;
    for (void *item : list_items(p->boxes)) {
        jbox *b = as_box(item);
        if (!b) continue;
        void *obj = b->object;
        // An object that is no longer valid counts as absent: fn then gets the box in its place,
        // or with bit 2 the box is passed over. With bit 4 the box is passed either way.
        if (obj && !object_is_valid(obj)) obj = nullptr;
        if (!(r.flags & 4)) {
            if (!obj && (r.flags & 2)) continue;
            if (r.fn(r.arg, obj ? obj : b)) return b;
        } else if (r.fn(r.arg, b)) {
            return b;
        }
        if (!(r.flags & 1) || !obj) continue;
        // One object may answer several subpatchers, one per index. The loop ends at the first
        // null answer or when the index did not move; 4096 bounds an object that never answers
        // null.
        for (long index = 0; index < 4096;) {
            long before = index;
            jpatcher *sub = as_patcher(object_subpatcher(obj, &index, nullptr));
            if (!sub || index == before) break;
            // The patcher is entered in `seen` before the tests below, so one that those tests
            // reject is not tried again when another box leads to it.
            if (sub == p || !r.seen.insert(sub).second) continue;
            if ((r.flags & 8) && sub->classnamespace != wsym().box) continue;
            // A nonzero answer for a subpatcher only leaves out its contents; the walk goes on
            // with the next one. This differs from a nonzero answer for a box, which ends the
            // walk.
            if ((r.flags & 16) && r.fn(r.arg, sub)) continue;
            if (iterate_boxes(sub, r, depth + 1)) return b;
        }
    }
    return nullptr;
}

// ---- subpatcher walk ---------------------------------------------------------------------------------------

struct TravRecord {
    jpatcher_travfn fn;
    void *arg;
    // Bits: 1 leaves out subpatchers whose path is not 0, together with what they hold; 2 calls fn
    // after a patcher's contents instead of before; 4 makes a nonzero answer skip that
    // subpatcher's contents instead of ending the walk.
    long flags;
    hashtab *visited;
    std::unordered_set<void *> seen;
};

// True when sub has not been met before, and records it. `seen` covers this walk by pointer; the
// optional `visited` table is keyed by uniquename and belongs to the caller, so it can carry over
// from one walk to the next. Entries are stored as not owned because the table only refers to the
// patchers.
bool visited_enter(TravRecord &r, jpatcher *sub) {
    if (!r.seen.insert(sub).second) return false;
    if (r.visited) {
        void *v = nullptr;
        if (hashtab_lookup(r.visited, sub->uniquename, &v) == KIV_ERR_NONE) return false;
        hashtab_storeflags(r.visited, sub->uniquename, sub, ownflag_notowned);
    }
    return true;
}

// 1 when the walk ended.
long traverse_boxes(jpatcher *p, TravRecord &r, long depth) {
    if (!p || depth > k_maxdepth) return 0;
    for (void *item : list_items(p->boxes)) {
        jbox *b = as_box(item);
        // Unlike iterate_boxes, a box without a valid object is of no use here, since fn is called
        // for patchers only.
        if (!b || !b->object || !object_is_valid(b->object)) continue;
        for (long index = 0; index < 4096;) {
            long before = index;
            // The caller's arg travels on to the object's subpatcher method, whereas iterate_boxes
            // passes null there.
            jpatcher *sub = as_patcher(object_subpatcher(b->object, &index, r.arg));
            if (!sub || index == before) break;
            if (sub == p) continue;
            // Tested before visited_enter, so a patcher left out here is not put in the shared
            // table and a later walk without bit 1 can still visit it.
            if ((r.flags & 1) && sub->path != 0) continue;
            if (!visited_enter(r, sub)) continue;
            if (!(r.flags & 2)) {
                if (r.fn(sub, r.arg)) {
                    if (r.flags & 4) continue;
                    return 1;
                }
            }
            if (traverse_boxes(sub, r, depth + 1)) return 1;
            // Bit 4 has no effect in this order: the contents have been walked by the time fn
            // answers, so a nonzero answer ends the walk.
            if ((r.flags & 2) && r.fn(sub, r.arg)) return 1;
        }
    }
    return 0;
}

// Shared body of the traverse calls. The return value is 0 in every case; whether fn ended the
// walk is told only through *out. For A holding B holding C, fn sees A, B, C, or with bit 2 C, B,
// A. Bits 1 and 4 do not apply to the starting patcher.
long traverse_from(jpatcher *p, jpatcher_travfn fn, void *arg, long flags, hashtab *visited, long *out) {
    if (out) *out = 0;
    if (!p || !fn) return 0;
    TravRecord r{fn, arg, flags, visited, {}};
    // The start is marked first, so a cycle leading back to it does not visit it again.
    r.seen.insert(p);
    if (visited) {
        void *v = nullptr;
        // A start that an earlier walk with the same table has visited ends the call at once, with
        // *out left at 0.
        if (hashtab_lookup(visited, p->uniquename, &v) == KIV_ERR_NONE) return 0;
        hashtab_storeflags(visited, p->uniquename, p, ownflag_notowned);
    }
    long stop = 0;
    if (!(flags & 2)) {
        if (fn(p, arg)) {
            if (out) *out = 1;
            return 0;
        }
    }
    stop = traverse_boxes(p, r, 0);
    if (!stop && (flags & 2) && fn(p, arg)) stop = 1;
    if (out) *out = stop;
    return 0;
}

// ---- patcher_eachdo ------------------------------------------------------------------------------------------

struct EachRecord {
    jpatcher_travfn fn;
    void *arg;
    hashtab *visited;
};

// Tells whether s sits inside something else: first by getvnewobj, then, when that yields nothing,
// by getparent. An s that is invalid or lacks getvnewobj is reported and counts as having no
// owner, so window_step goes on to walk it.
bool has_owner(void *s) {
    if (!object_is_valid(s)) {
        object_bug(nullptr, "getfn (%s): corrupt object", wsym().getvnewobj->name);
        return false;
    }
    if (!zgetfn(s, wsym().getvnewobj)) {
        object_error(s, "doesn't understand \"%s\"", wsym().getvnewobj->name);
        return false;
    }
    void *owner = nullptr;
    object_method(s, wsym().getvnewobj, &owner);
    if (owner) return true;
    void *parent = nullptr;
    if (zgetfn(s, wsym().getparent)) object_method(s, wsym().getparent, &parent);
    return parent != nullptr;
}

// One window of the window class's iteration: (the window's owner, the
// record, the window object); 0 goes on to the next window.
long window_step(void *window, void *data, void *) {
    auto *rec = static_cast<EachRecord *>(data);
    // object_subpatcher advances the index, so holderindex below starts at the entry after the one
    // just fetched.
    long index = 0;
    void *s = object_subpatcher(window, &index, rec->arg);
    void *holder = window;
    long holderindex = index;
    long guard = 0;
    while (s && guard++ < 4096) {
        bool walk = false;
        if (s == holder) {
            // The object answered itself. It is walked from here only when nothing owns it; an
            // owned one is left to the walk of its owner.
            walk = !has_owner(s);
        } else {
            void *held = nullptr;
            // The answer is not the holder itself, so the search moves on to the holder's
            // `patcher` attribute. Its index restarts at 1, which passes over whatever it answers
            // for index 0.
            if (holder && object_attr_get(holder, wsym().patcher)) held = object_attr_getobj(holder, wsym().patcher);
            holder = held;
            holderindex = 1;
            walk = s != held ? true : !has_owner(s);
        }
        if (walk) {
            long stop = 0;
            jpatcher_traverseunique(s, rec->fn, rec->arg, rec->visited, &stop);
            // A stop ends the work for this window only: 0 is returned here too, so the remaining
            // windows are still stepped through.
            if (stop) return 0;
        }
        if (!holder) break;
        long before = holderindex;
        s = object_subpatcher(holder, &holderindex, rec->arg);
        if (holderindex == before) break;
    }
    return 0;
}

// ---- findconnected -------------------------------------------------------------------------------------------

void follow(jpatcher *p, jbox *from, std::unordered_set<jbox *> &marked, const std::vector<void *> &lines) {
    // Follows cords from box1 to box2, that is downstream only, with an explicit stack instead of
    // recursion. A box is pushed only when it is newly marked, so loops of cords end. The whole
    // cord list is scanned for each box popped.
    std::vector<jbox *> stack{from};
    while (!stack.empty()) {
        jbox *b = stack.back();
        stack.pop_back();
        for (void *x : lines) {
            auto *l = static_cast<jpatchline *>(x);
            if (!l || l->box1 != b || !l->box2 || l->box2->patcher != p) continue;
            if (marked.insert(l->box2).second) stack.push_back(l->box2);
        }
    }
}

}  // namespace

jpatcher *box_subpatcher(jbox *b) {
    void *obj = box_object(b);
    if (!obj || !object_is_valid(obj)) return nullptr;
    // The box's object may itself be the patcher; otherwise only its first subpatcher, index 0, is
    // asked for.
    if (jpatcher *p = as_patcher(obj)) return p;
    long index = 0;
    return as_patcher(object_subpatcher(obj, &index, nullptr));
}

}  // namespace kiv

using namespace kiv;

extern "C" {

// Asks obj for its subpatcher at *index. Once the method has been called, *index goes up by one
// even if the answer is null; on the early returns it stays put, which callers use to detect that
// no progress is possible.
KIV_API void *object_subpatcher(void *obj, long *index, void *arg) {
    if (!obj || !index || !object_is_valid(obj)) return nullptr;
    messlist_entry *e = object_mess(obj, wsym().subpatcher);
    if (!e || !e->fn) return nullptr;
    void *result = nullptr;
    // A method declared with an atom list gets the index as its single atom and answers through
    // rv; arg is not passed to it. rv starts as nothing, so a method that leaves it untouched
    // counts as answering null.
    if (e->types[0] == atomtype_gimme || e->types[0] == atomtype_gimmeback) {
        atom a, rv;
        atom_setlong(&a, *index);
        rv.tag = atomtype_nothing;
        rv.value.l = 0;
        object_method_typed(obj, wsym().subpatcher, 1, &a, &rv);
        result = rv.tag == atomtype_obj ? rv.value.o : nullptr;
    } else {
        result = object_method(obj, wsym().subpatcher, *index, arg);
    }
    (*index)++;
    return result;
}

// The two results differ: the return value is the patcher itself, and only when bit 16 is set and
// fn answers nonzero for it. A stop further on returns null and puts the box in *outresult.
KIV_API void *jpatcher_iterate(void *patcher, jpatcher_iterfn fn, void *arg, long flags, void **outresult) {
    if (outresult) *outresult = nullptr;
    jpatcher *p = as_patcher(patcher);
    if (!p || !fn) return nullptr;
    if ((flags & 16) && fn(arg, p)) return p;
    IterRecord r{fn, arg, flags, {}};
    r.seen.insert(p);
    jbox *stopped = iterate_boxes(p, r, 0);
    if (outresult) *outresult = stopped;
    return nullptr;
}

KIV_API long jpatcher_traverse(void *patcher, jpatcher_travfn fn, void *arg, long *outresult) {
    return traverse_from(as_patcher(patcher), fn, arg, 0, nullptr, outresult);
}

KIV_API long jpatcher_traverseunique(void *patcher, jpatcher_travfn fn, void *arg, hashtab *visited, long *outresult) {
    return traverse_from(as_patcher(patcher), fn, arg, 0, visited, outresult);
}

KIV_API long jpatcher_traverse_flags(void *patcher, jpatcher_travfn fn, void *arg, long flags, hashtab *visited,
                                     long *outresult) {
    return traverse_from(as_patcher(patcher), fn, arg, flags, visited, outresult);
}

static long clear_visit(void *patcher, void *) {
    // Answers 0 each time so that the walk is not cut short and the marks of the nested patchers
    // are reset too.
    if (jpatcher *p = as_patcher(patcher)) p->visitmark = 0;
    return 0;
}

KIV_API void jpatcher_traverseclear(void *patcher) {
    long out = 0;
    traverse_from(as_patcher(patcher), &clear_visit, nullptr, 0, nullptr, &out);
}

struct FileSearch {
    symbol *name;
    void *found;
};

// An iterate callback takes arg first and the item second, the reverse of a traverse callback.
// Items that are not patchers give a null p and are passed over.
static long match_file(void *arg, void *item) {
    auto *f = static_cast<FileSearch *>(arg);
    jpatcher *p = as_patcher(item);
    if (p && p->filename == f->name) {
        f->found = p;
        return 1;
    }
    return 0;
}

KIV_API void *jpatcher_findsubpatcherbyfile(void *patcher, symbol *filename) {
    jpatcher *p = as_patcher(patcher);
    if (!p || !filename) return nullptr;
    FileSearch f{filename, nullptr};
    void *out = nullptr;
    // Enters subpatchers, skips boxes without a valid object and offers the patchers themselves,
    // the starting one included. The answer is read from f.found because `out` would be a box, and
    // stays null when the starting patcher matches.
    jpatcher_iterate(p, &match_file, &f, 1 | 2 | 16, &out);
    return f.found;
}

// Patchers without a classnamespace, or with `box`, share the object bound to #N. For another
// namespace the factory is created on first use and registered under that name, so later calls
// find the same one.
KIV_API void *jpatcher_getclassfactory(void *patcher) {
    jpatcher *p = as_patcher(patcher);
    if (!p || !p->classnamespace || p->classnamespace == wsym().box) return gensym("#N")->thing;
    symbol *space = gensym("jpatcher_classfactory");
    if (void *f = object_findregistered(space, p->classnamespace)) return f;
    if (!class_findbyname(wsym().nobox, space)) return nullptr;  // no factory class in this program
    atom a;
    atom_setsym(&a, p->classnamespace);
    void *f = object_new_typed(wsym().nobox, space, 1, &a);
    // An unregistered factory could not be found again and each call would make another, so it is
    // freed and null returned.
    if (f && !object_register(space, p->classnamespace, f)) {
        object_free(f);
        return nullptr;
    }
    return f;
}

KIV_API void patcher_eachdo(jpatcher_travfn fn, void *arg) {
    if (!fn) return;
    class_record *c = class_findbyname(wsym().nobox, wsym().jwind);
    if (!c) return;
    method it = class_method(c, wsym().iterate);
    if (!it) return;
    // One table serves all windows, so a patcher reachable from several of them is passed to fn
    // once.
    hashtab *visited = hashtab_new(0);
    if (!visited) return;
    hashtab_flags(visited, ownflag_notowned);
    EachRecord rec{fn, arg, visited};
    // The class method takes the (unused) object first, like every method.
    using iterate_fn = long (*)(void *, long (*)(void *, void *, void *), void *);
    method_as<iterate_fn>(it)(nullptr, &window_step, &rec);
    hashtab_chuck(visited);
}

// Asks a newobj box, through its `understands` method, whether it knows the selector. The answer
// is -1 for yes and 0 for no, for a box of another class, or when the call fails.
KIV_API long newex_knows(void *box, symbol *selector) {
    if (!box || !selector || !isnewex(box)) return 0;
    if (!object_is_valid(box)) {
        object_warn(nullptr, "method %s called on invalid object", wsym().understands->name);
        return 0;
    }
    messlist_entry *e = object_mess(box, wsym().understands);
    if (!e) return 0;
    atom a, rv;
    atom_setsym(&a, selector);
    rv.tag = atomtype_nothing;
    rv.value.l = 0;
    if (object_method_typedfun(box, e, wsym().understands, 1, &a, &rv) != KIV_ERR_NONE) return 0;
    int64_t v = 0;
    // The reply may be a number or a number written as a symbol. A float is cut towards zero, so
    // 0.5 means no. The symbol "12" gives 12 and thus -1; "12a" leaves `end` at the a, is warned
    // about and gives 0.
    switch (rv.tag) {
    case atomtype_long: v = rv.value.l; break;
    case atomtype_float: v = int64_t(rv.value.f); break;
    case atomtype_sym: {
        const char *t = rv.value.s ? rv.value.s->name : "";
        char *end = nullptr;
        long long n = std::strtoll(t, &end, 10);
        if (!*t || !end || *end) {
            object_warn(nullptr, "%s: bad number", t);
            n = 0;
        }
        v = n;
        break;
    }
    default: v = 0;
    }
    return v ? -1 : 0;
}

static long class_is(void *obj, symbol *name) {
    if (!obj || !object_is_valid(obj)) return 0;
    symbol *cls = object_classname(obj);
    return cls == name ? 1 : 0;
}

KIV_API long isnewex(void *obj) { return class_is(obj, wsym().newobj); }
KIV_API long ispatcher(void *obj) { return class_is(obj, wsym().jpatcher); }
KIV_API long isbpatcher(void *obj) { return class_is(obj, wsym().bpatcher); }
KIV_API void helpstring(void *) {}

KIV_API long name_sortsbefore(const char *a, const char *b) {
    if (!a || !b) return 0;
    size_t la = std::strlen(a), lb = std::strlen(b), n = std::min(la, lb);
    for (size_t i = 0; i < n; i++) {
        // Bytes compare as signed, so those from 0x80 up are negative and sort before ASCII: 0xC3
        // is -61 and comes before 'a', 97. strcmp would order them the other way.
        auto ca = static_cast<signed char>(a[i]), cb = static_cast<signed char>(b[i]);
        if (ca != cb) return ca < cb ? 1 : 0;
    }
    // With a common prefix the shorter name comes first: "ab" before "abc". Equal names also
    // answer 1, so this is a "not after" test rather than a strict order.
    return la <= lb ? 1 : 0;
}

KIV_API long eventcontext_inloading(void) {
    // The search goes outward through the enclosing contexts, so loading is noticed even when
    // another event is nested inside it; the guard bounds a chain that loops.
    long guard = 0;
    for (eventcontext *c = eventcontext_get(); c && guard < 10000; c = c->enclosing, guard++)
        if (c->kind == eventkind_loading) return 1;
    return 0;
}

// ---- connection queries ------------------------------------------------------------------------------------------

KIV_API kiv_err jpatcher_findconnected(void *patcher, long count, atom *boxes, long *outcount, atom **out) {
    // Collects the given boxes and what their cords lead to downstream. With cords A to B and B to
    // C, giving B yields B and C but not A. The outputs are cleared first, so they hold 0 and null
    // on each failure.
    if (outcount) *outcount = 0;
    if (out) *out = nullptr;
    jpatcher *p = as_patcher(patcher);
    if (!p || !outcount || !out) return KIV_ERR_GENERIC;
    std::unordered_set<jbox *> marked;
    std::vector<jbox *> given;
    for (long i = 0; i < count && boxes; i++)
        if (jbox *b = box_from_atom(p, boxes[i]); b && b->patcher == p) {
            // All given boxes are marked before any is followed. A given box reached from another
            // is then not pushed again, which is why follow must run once for each of them.
            marked.insert(b);
            given.push_back(b);
        }
    std::vector<void *> lines = list_items(p->lines);
    for (jbox *b : given) follow(p, b, marked, lines);
    if (marked.empty()) return KIV_ERR_NONE;
    auto *av = static_cast<atom *>(sysmem_newptr(long(marked.size() * sizeof(atom))));
    if (!av) return KIV_ERR_OUT_OF_MEMORY;
    long n = 0;
    // Going through the patcher's own box list puts the result in that order, independent of the
    // order given and of the set's unspecified one.
    for (void *item : list_items(p->boxes))
        if (jbox *b = as_box(item); b && marked.count(b) && n < long(marked.size())) atom_setobj(&av[n++], b);
    *out = av;
    *outcount = n;
    return KIV_ERR_NONE;
}

// Finds up to n boxes nearest to `box`. Bit 1 of flags also admits boxes without inlets. The array
// comes in slot order, not sorted by distance; finding none is a success with count 0 and a null
// array.
KIV_API kiv_err jpatcher_getneighbors(void *patcher, void *box, long flags, long n, symbol **excluded,
                                      long *outcount, atom **out) {
    if (outcount) *outcount = 0;
    if (out) *out = nullptr;
    jpatcher *p = as_patcher(patcher);
    jbox *ref = as_box(box);
    if (!p || !ref || !outcount || !out || n <= 0) return KIV_ERR_GENERIC;
    // Distances run from the middle of the reference box's bottom edge. For x 100, y 50, width 60
    // and height 20 that point is (130, 70).
    double rx = ref->patching_rect.x + ref->patching_rect.width / 2;
    double ry = ref->patching_rect.y + ref->patching_rect.height;
    std::vector<std::pair<jbox *, double>> held;
    for (void *item : list_items(p->boxes)) {
        jbox *c = as_box(item);
        if (!c || c == ref) continue;
        if (!(flags & 1) && jbox_getnuminlets(c) == 0) continue;
        bool skip = false;
        void *obj = box_object(c);
        symbol *cls = obj ? object_classname(obj) : nullptr;
        // The list of excluded class names ends at a null entry or at a symbol with an empty name;
        // 4096 bounds a list without either.
        for (long k = 0; excluded && excluded[k] && excluded[k]->name[0] && k < 4096; k++)
            if (excluded[k] == cls) skip = true;
        if (skip) continue;
        // Sum of the vertical and horizontal gaps to the middle of the candidate's top edge. With
        // the point (130, 70), a box at x 140, y 90 and width 40 has (160, 90), so 20 + 30 = 50.
        double d = std::abs(c->patching_rect.y - ry) + std::abs(c->patching_rect.x + c->patching_rect.width / 2 - rx);
        if (long(held.size()) < n) {
            held.push_back({c, d});
            continue;
        }
        // With n boxes held, the farthest one gives way, and only if it is strictly farther than
        // the candidate, so on a tie the earlier box stays. Holding 50 and 80, a candidate at 60
        // replaces the 80.
        long worst = -1;
        for (long k = 0; k < long(held.size()); k++)
            if (held[size_t(k)].second > d && (worst < 0 || held[size_t(k)].second > held[size_t(worst)].second))
                worst = k;
        if (worst >= 0) held[size_t(worst)] = {c, d};
    }
    if (held.empty()) return KIV_ERR_NONE;
    auto *av = static_cast<atom *>(sysmem_newptr(long(held.size() * sizeof(atom))));
    if (!av) return KIV_ERR_OUT_OF_MEMORY;
    for (size_t k = 0; k < held.size(); k++) atom_setobj(&av[k], held[k].first);
    *out = av;
    *outcount = long(held.size());
    return KIV_ERR_NONE;
}

// ---- new-box recording ------------------------------------------------------------------------------------------

KIV_API void jpatcher_newboxes_begin(void *patcher) {
    jpatcher *p = as_patcher(patcher);
    // A non-null list is what marks recording as running. A second begin keeps the list and what
    // it has gathered.
    if (p && !p->newboxes) p->newboxes = linklist_new();
}

KIV_API void jpatcher_newboxes_add(void *patcher, void *box) {
    jpatcher *p = as_patcher(patcher);
    if (!p || !p->newboxes || !box) return;
    long n = linklist_getsize(p->newboxes);
    // Only the last entry is compared, so the same box reported twice in a row is kept once, while
    // A, B, A is recorded in full.
    if (n > 0 && linklist_getindex(p->newboxes, n - 1) == box) return;
    linklist_append(p->newboxes, box);
}

KIV_API long jpatcher_newboxes_count(void *patcher) {
    jpatcher *p = as_patcher(patcher);
    return p && p->newboxes ? linklist_getsize(p->newboxes) : 0;
}

KIV_API kiv_err jpatcher_newboxes_get(void *patcher, long *count, atom **boxes) {
    if (count) *count = 0;
    if (boxes) *boxes = nullptr;
    jpatcher *p = as_patcher(patcher);
    // Not recording and having recorded nothing both answer an error, so success means at least
    // one box. The list is copied to a new array and recording goes on until
    // jpatcher_newboxes_end.
    if (!p || !count || !boxes || !p->newboxes) return KIV_ERR_GENERIC;
    std::vector<void *> items = list_items(p->newboxes);
    if (items.empty()) return KIV_ERR_GENERIC;
    auto *av = static_cast<atom *>(sysmem_newptr(long(items.size() * sizeof(atom))));
    if (!av) return KIV_ERR_GENERIC;
    for (size_t i = 0; i < items.size(); i++) atom_setobj(&av[i], items[i]);
    *count = long(items.size());
    *boxes = av;
    return KIV_ERR_NONE;
}

KIV_API kiv_err jpatcher_newboxes_end(void *patcher) {
    jpatcher *p = as_patcher(patcher);
    if (!p) return KIV_ERR_GENERIC;
    if (p->newboxes) linklist_chuck(p->newboxes);
    // Clearing the field switches recording off: jpatcher_newboxes_add then ignores boxes, and the
    // next begin starts an empty list. Ending without a begin is a success too.
    p->newboxes = nullptr;
    return KIV_ERR_NONE;
}

KIV_API void jpatcher_deleteobj(void *patcher, void *box) {
    jpatcher *p = as_patcher(patcher);
    jbox *b = as_box(box);
    // A box of another patcher is left alone, even one in a subpatcher of this one.
    if (!p || !b || b->patcher != p) return;
    // The notification goes out before the box is freed, while its pointer still refers to a live
    // box.
    jpatcher_boxnotify(p, b, psym().free);
    object_free(b);
}

}  // extern "C"
