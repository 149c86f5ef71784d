// Temporary marks on a patcher's boxes, the stacking messages built on them,
// unique scripting names, the box list as atoms, and reference dictionaries
// that name boxes, cords and patchers by id so that they survive copying.
//
// A mark scope takes the next bit of the patcher's mark word (1, 2, 4, ... up
// to 0x80000000; a 33rd nested scope gets 0 and marks nothing); each box keeps
// a 32-bit word of its own, so marking needs no allocation and an inner scope
// leaves the outer scope's marks alone.
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>

#include "kernel/kernel.h"
#include "kernel/obex.h"
#include "kiv/dictionary.h"
#include "kiv/jpatcher.h"
#include "kiv/kiv.h"
#include "patcher/boxqueries.h"
#include "patcher/patcher.h"
#include "patcher/patcherqueries.h"
#include "patcher/symbols.h"

namespace kiv {
namespace {

struct RefSymbols {
    symbol *type, *id, *jbox, *jpatchline, *jpatcher, *isfirstin, *box1, *box2, *outletnum, *inletnum, *hash_B,
        *background, *dictionary, *nobox;
};
const RefSymbols &rsym() {
    static const RefSymbols s = [] {
        RefSymbols k{};
        k.type = gensym("type");
        k.id = gensym("id");
        k.jbox = gensym("jbox");
        k.jpatchline = gensym("jpatchline");
        k.jpatcher = gensym("jpatcher");
        k.isfirstin = gensym("isfirstin");
        k.box1 = gensym("box1");
        k.box2 = gensym("box2");
        k.outletnum = gensym("outletnum");
        k.inletnum = gensym("inletnum");
        k.hash_B = gensym("#B");
        k.background = gensym("background");
        k.dictionary = gensym("dictionary");
        k.nobox = gensym("nobox");
        return k;
    }();
    return s;
}

bool is_dictionary(void *o) { return o && object_is_valid(o) && object_classname(o) == rsym().dictionary; }

symbol *dict_sym(dictionary *d, symbol *key) {
    symbol *s = nullptr;
    if (dictionary_getsym(d, key, &s) != KIV_ERR_NONE) return nullptr;
    return s;
}

void mark_all_clear(jpatcher *p, uint32_t bit) {
    for (void *item : list_items(p->boxes))
        if (jbox *b = as_box(item)) b->tempmark &= ~bit;
}

enum class Stack { tofront, forward, toback, backward, includebg, excludebg };

// Whether the marked boxes are the whole end of the list and none is a
// background box, so that bringing them to the front leaves the order as it is.
bool already_in_front(const std::vector<void *> &items, uint32_t bit) {
    size_t k = items.size();
    while (k > 0) {
        jbox *b = as_box(items[k - 1]);
        if (!b || !(b->tempmark & bit) || b->background) break;
        --k;
    }
    for (size_t i = 0; i < k; i++)
        if (jbox *b = as_box(items[i]); b && (b->tempmark & bit)) return false;
    return true;
}

long stack_boxes(void *patcher, long count, atom *boxes, Stack what) {
    jpatcher *p = as_patcher(patcher);
    if (!p) return 0;
    jpatcher_box_pushtemp(p);
    uint32_t bit = p->tempmark;
    jpatcher_box_marktemp(p, count, boxes);
    std::vector<void *> items = list_items(p->boxes);
    bool forward = what == Stack::tofront || what == Stack::forward;
    long n = long(items.size());
    if (what == Stack::tofront && bit && already_in_front(items, bit)) {
        // Each would move to the end in the order it has there: nothing changes
        // (boxes just made, brought to the front, are the common case).
        for (void *item : items)
            if (jbox *b = as_box(item)) b->tempmark &= ~bit;
        jpatcher_box_poptemp(p);
        return 0;
    }
    for (long k = 0; k < n; k++) {
        jbox *b = as_box(items[size_t(forward ? k : n - 1 - k)]);
        if (!b || !bit || !(b->tempmark & bit)) continue;
        switch (what) {
        case Stack::tofront: object_method(b, psym().bringtofront); break;
        case Stack::forward: object_method(b, gensym("bringforward")); break;
        case Stack::toback: object_method(b, psym().sendtoback); break;
        case Stack::backward: object_method(b, gensym("sendbackward")); break;
        case Stack::includebg: object_attr_setlong(b, rsym().background, 1); break;
        case Stack::excludebg: object_attr_setlong(b, rsym().background, 0); break;
        }
        b->tempmark &= ~bit;
    }
    jpatcher_box_poptemp(p);
    return 0;
}

}  // namespace

jbox *box_from_atom(jpatcher *p, const atom &a) {
    if (a.tag == atomtype_sym) return jpatcher_getboxbyid(p, a.value.s);
    if (a.tag != atomtype_obj || !a.value.o) return nullptr;
    void *o = a.value.o;
    if (is_dictionary(o)) o = jpatcher_resolveobjectref(p, o);
    jbox *b = as_box(o);
    if (!b && o && object_is_valid(o)) {
        // An object held by a box names its box.
        void *holder = nullptr;
        if (object_obex_lookup(o, rsym().hash_B, &holder) == KIV_ERR_NONE) b = as_box(holder);
    }
    return b;
}

// Per patcher and base name, the index the search for a free "name[i]" starts
// at: every name[j] below it was taken when it was last looked at. Without it
// many boxes asking for the same base name (a patcher of thousands of
// parameters loading) would try name[1], name[2], ... from 1 each time. A
// scripting name that goes lowers its base's index (name_released); a patcher
// that goes takes its indices with it.
namespace {

struct NameHints {
    std::mutex lock;
    std::unordered_map<void *, std::unordered_map<symbol *, long>> next;  // patcher -> base -> index
};
NameHints &name_hints() {
    static NameHints *h = new NameHints;  // kept to the end: patchers may go while statics are destroyed
    return *h;
}

void forget_patcher_names(void *patcher, void *) {
    NameHints &h = name_hints();
    std::lock_guard<std::mutex> hold(h.lock);
    h.next.erase(patcher);
}

long hint_of(void *patcher, symbol *base) {
    NameHints &h = name_hints();
    std::lock_guard<std::mutex> hold(h.lock);
    auto p = h.next.find(patcher);
    if (p == h.next.end()) return 1;
    auto b = p->second.find(base);
    return b == p->second.end() ? 1 : b->second;
}

void set_hint(void *patcher, symbol *base, long index) {
    NameHints &h = name_hints();
    bool first = false;
    {
        std::lock_guard<std::mutex> hold(h.lock);
        auto p = h.next.find(patcher);
        if (p == h.next.end()) {
            p = h.next.emplace(patcher, std::unordered_map<symbol *, long>{}).first;
            first = true;
        }
        p->second[base] = index;
    }
    // Without the patcher's free notice an index could outlive it and mislead
    // a patcher made later at the same address: keep none then.
    if (first && !obex_watch_free(patcher, &forget_patcher_names, nullptr)) forget_patcher_names(patcher, nullptr);
}

}  // namespace

void patcher_boxname_released(void *patcher, symbol *name) {
    if (!patcher || !name) return;
    // "base[i]": the base's search starts at i again, if it started above.
    const char *text = name->name;
    const size_t n = std::strlen(text);
    if (n < 4 || text[n - 1] != ']') return;
    size_t open = n - 1;
    while (open > 0 && text[open - 1] >= '0' && text[open - 1] <= '9') --open;
    if (open == n - 1 || open == 0 || text[open - 1] != '[' || text[open] == '0') return;
    NameHints &h = name_hints();
    {
        std::lock_guard<std::mutex> hold(h.lock);
        if (h.next.find(patcher) == h.next.end()) return;
    }
    const std::string digits(text + open, n - 1 - open);
    if (digits.size() > 10) return;
    const long index = std::stol(digits);
    symbol *base = gensym(std::string(text, open - 1).c_str());
    std::lock_guard<std::mutex> hold(h.lock);
    auto p = h.next.find(patcher);
    if (p == h.next.end()) return;
    auto b = p->second.find(base);
    if (b != p->second.end() && index < b->second) b->second = index;
}

}  // namespace kiv

using namespace kiv;

extern "C" {

// ---- mark scopes ------------------------------------------------------------------------------

KIV_API void jpatcher_box_pushtemp(void *patcher) {
    jpatcher *p = as_patcher(patcher);
    if (!p) return;
    // The 33rd nested scope shifts the bit out: it gets 0 and cannot mark.
    p->tempmark = p->tempmark == 0 ? 1u : p->tempmark << 1;
    if (p->tempmark) mark_all_clear(p, p->tempmark);
    p->intempscope = 1;
}

KIV_API void jpatcher_box_poptemp(void *patcher) {
    jpatcher *p = as_patcher(patcher);
    if (!p) return;
    p->tempmark >>= 1;
    p->intempscope = p->tempmark != 0;
}

KIV_API void jpatcher_box_marktemp(void *patcher, long count, atom *boxes) {
    jpatcher *p = as_patcher(patcher);
    if (!p) return;
    if (p->tempmark == 0) {
        object_bug(p, "jpatcher_box_marktemp: not inside jpatcher_box_pushtemp!");
        return;
    }
    for (long i = 0; i < count && boxes; i++)
        if (jbox *b = box_from_atom(p, boxes[i]); b && b->patcher == p) b->tempmark |= p->tempmark;
}

KIV_API void jpatcher_box_clearalltemp(void *patcher) {
    jpatcher *p = as_patcher(patcher);
    if (p && p->tempmark) mark_all_clear(p, p->tempmark);
}

KIV_API void jpatcher_box_unmarktemp(void *patcher, void *box) {
    jpatcher *p = as_patcher(patcher);
    jbox *b = as_box(box);
    if (p && b) b->tempmark &= ~p->tempmark;
}

KIV_API long jpatcher_box_ismarked(void *patcher, void *box) {
    jpatcher *p = as_patcher(patcher);
    jbox *b = as_box(box);
    if (!p || !b) return 0;
    return long(b->tempmark & p->tempmark);
}

KIV_API long jpatcher_box_countmarked(void *patcher) {
    jpatcher *p = as_patcher(patcher);
    if (!p || !p->tempmark) return 0;
    long n = 0;
    for (void *item : list_items(p->boxes))
        if (jbox *b = as_box(item); b && (b->tempmark & p->tempmark)) n++;
    return n;
}

KIV_API long jpatcher_countmarkedlines(void *patcher) {
    jpatcher *p = as_patcher(patcher);
    if (!p) return 0;
    long n = 0;
    for (void *item : list_items(p->lines))
        if (item && object_is_valid(item) && static_cast<jpatchline *>(item)->mark) n++;
    return n;
}

KIV_API void jpatcher_line_clearmark(void *line) {
    if (line && object_is_valid(line) && object_classname(line) == psym().jpatchline)
        static_cast<jpatchline *>(line)->mark = 0;
}

KIV_API void jpatcher_markobjectrefs(void *patcher, long count, atom *refs) {
    jpatcher *p = as_patcher(patcher);
    if (!p || !refs) return;
    for (long i = 0; i < count; i++) {
        if (refs[i].tag != atomtype_obj || !refs[i].value.o || !object_is_valid(refs[i].value.o)) continue;
        void *o = refs[i].value.o;
        if (is_dictionary(o)) {
            if (dict_sym(static_cast<dictionary *>(o), rsym().type) != rsym().jpatchline) continue;
            o = jpatcher_resolveobjectref(p, o);
        }
        if (o && object_is_valid(o) && object_classname(o) == psym().jpatchline) static_cast<jpatchline *>(o)->mark = 1;
    }
}

// ---- stacking -------------------------------------------------------------------------------------

KIV_API long jpatcher_bringtofront(void *p, long n, atom *av) { return stack_boxes(p, n, av, Stack::tofront); }
KIV_API long jpatcher_bringforward(void *p, long n, atom *av) { return stack_boxes(p, n, av, Stack::forward); }
KIV_API long jpatcher_sendtoback(void *p, long n, atom *av) { return stack_boxes(p, n, av, Stack::toback); }
KIV_API long jpatcher_sendbackward(void *p, long n, atom *av) { return stack_boxes(p, n, av, Stack::backward); }
KIV_API long jpatcher_includebg(void *p, long n, atom *av) { return stack_boxes(p, n, av, Stack::includebg); }
KIV_API long jpatcher_excludebg(void *p, long n, atom *av) { return stack_boxes(p, n, av, Stack::excludebg); }

// ---- names and the box list ----------------------------------------------------------------------

KIV_API symbol *jpatcher_uniqueboxname(void *patcher, symbol *name) {
    jpatcher *p = as_patcher(patcher);
    if (!p || !name) return name;
    if (!jpatcher_getnamedbox(p, name)) return name;
    // Names of any length are handled: the candidate is built without a fixed buffer.
    for (long i = hint_of(p, name); i < 0x7fffffff; i++) {
        std::string candidate = std::string(name->name) + "[" + std::to_string(i) + "]";
        symbol *s = gensym(candidate.c_str());
        if (!jpatcher_getnamedbox(p, s)) {
            // Every index below i is taken: the next search starts here.
            set_hint(p, name, i);
            return s;
        }
    }
    return name;
}

KIV_API kiv_err jpatcher_getboxes(void *patcher, long *count, atom **boxes) {
    if (count) *count = 0;
    if (boxes) *boxes = nullptr;
    jpatcher *p = as_patcher(patcher);
    if (!p || !count || !boxes) return KIV_ERR_GENERIC;
    std::vector<void *> items = list_items(p->boxes);
    if (items.empty()) return KIV_ERR_NONE;
    auto *av = static_cast<atom *>(sysmem_newptr(long(items.size() * sizeof(atom))));
    if (!av) return KIV_ERR_OUT_OF_MEMORY;
    for (size_t i = 0; i < items.size(); i++) atom_setobj(&av[i], items[i]);
    *count = long(items.size());
    *boxes = av;
    return KIV_ERR_NONE;
}

// ---- reference dictionaries ------------------------------------------------------------------------

KIV_API dictionary *jpatcher_makeobjectref(void *patcher, void *element) {
    (void)patcher;
    if (!element || !object_is_valid(element)) return nullptr;
    const RefSymbols &s = rsym();
    dictionary *d = dictionary_new();
    if (!d) return nullptr;
    symbol *cls = object_classname(element);
    if (cls == s.jpatchline) {
        auto *l = static_cast<jpatchline *>(element);
        dictionary_appendsym(d, s.type, s.jpatchline);
        dictionary_appendsym(d, s.box1, l->box1 && l->box1->id ? l->box1->id : gensym(""));
        dictionary_appendlong(d, s.outletnum, l->outletnum);
        dictionary_appendsym(d, s.box2, l->box2 && l->box2->id ? l->box2->id : gensym(""));
        dictionary_appendlong(d, s.inletnum, l->inletnum);
    } else if (jpatcher *p = as_patcher(element)) {
        dictionary_appendsym(d, s.type, s.jpatcher);
        dictionary_appendsym(d, s.id, p->uniquename ? p->uniquename : gensym(""));
    } else if (jbox *b = as_box(element); b && b->id) {
        dictionary_appendsym(d, s.type, s.jbox);
        dictionary_appendsym(d, s.id, b->id);
    } else {
        void *holder = nullptr;
        jbox *hb = object_obex_lookup(element, s.hash_B, &holder) == KIV_ERR_NONE ? as_box(holder) : nullptr;
        if (!hb || !hb->id) {
            object_free(d);
            return nullptr;
        }
        dictionary_appendsym(d, s.type, s.jbox);
        dictionary_appendsym(d, s.id, hb->id);
        dictionary_appendlong(d, s.isfirstin, 1);
    }
    // Filled once: its table and entry list are read-only from here on.
    dictionary_readonly(d, 1);
    return d;
}

KIV_API void *jpatcher_resolveobjectref(void *patcher, void *ref) {
    if (!is_dictionary(ref)) return ref;
    jpatcher *p = as_patcher(patcher);
    auto *d = static_cast<dictionary *>(ref);
    const RefSymbols &s = rsym();
    symbol *type = dict_sym(d, s.type);
    if (type == s.jbox) {
        jbox *b = p ? jpatcher_getboxbyid(p, dict_sym(d, s.id)) : nullptr;
        int64_t first = 0;
        if (b && dictionary_getlong(d, s.isfirstin, &first) == KIV_ERR_NONE && first && b->object) return b->object;
        return b;
    }
    if (type == s.jpatchline) {
        if (!p) return nullptr;
        jbox *b1 = jpatcher_getboxbyid(p, dict_sym(d, s.box1));
        jbox *b2 = jpatcher_getboxbyid(p, dict_sym(d, s.box2));
        int64_t out = 0, in = 0;
        dictionary_getlong(d, s.outletnum, &out);
        dictionary_getlong(d, s.inletnum, &in);
        if (!b1 || !b2) return nullptr;
        // Cords are found by the objects of their end boxes.
        return jpatcher_linefromobjects(p, box_object(b1), box_object(b2), long(out), long(in));
    }
    if (type == s.jpatcher) {
        symbol *id = dict_sym(d, s.id);
        if (!id) return nullptr;
        // Patchers are kept by unique name in the registry table of the patcher code.
        return jpatcher_findbyuniquename(id);
    }
    return nullptr;
}

KIV_API long jpatcher_compareobjectrefs(void *, atom *a, atom *b) {
    if (!a || !b || a->tag != b->tag) return 0;
    if (a->tag == atomtype_sym) return a->value.s == b->value.s;
    if (a->tag != atomtype_obj) return 0;
    void *x = a->value.o, *y = b->value.o;
    if (is_dictionary(x) && is_dictionary(y)) {
        symbol *ix = dict_sym(static_cast<dictionary *>(x), rsym().id);
        symbol *iy = dict_sym(static_cast<dictionary *>(y), rsym().id);
        return ix && iy && ix == iy;
    }
    return x == y;
}

KIV_API long jpatcher_objectrefs_equal(void *, dictionary *a, dictionary *b) {
    if (a && a == b) return 1;
    if (!is_dictionary(a) || !is_dictionary(b)) return 0;
    const RefSymbols &s = rsym();
    symbol *ta = dict_sym(a, s.type), *tb = dict_sym(b, s.type);
    if (!ta || ta != tb) return 0;
    if (ta == s.jbox) {
        symbol *ia = dict_sym(a, s.id), *ib = dict_sym(b, s.id);
        return ia && ib && ia == ib;
    }
    if (ta == s.jpatchline) {
        symbol *a1 = dict_sym(a, s.box1), *b1 = dict_sym(b, s.box1);
        symbol *a2 = dict_sym(a, s.box2), *b2 = dict_sym(b, s.box2);
        int64_t ao = 0, bo = 0, ai = 0, bi = 0;
        if (!a1 || !b1 || !a2 || !b2) return 0;
        if (dictionary_getlong(a, s.outletnum, &ao) != KIV_ERR_NONE ||
            dictionary_getlong(b, s.outletnum, &bo) != KIV_ERR_NONE ||
            dictionary_getlong(a, s.inletnum, &ai) != KIV_ERR_NONE ||
            dictionary_getlong(b, s.inletnum, &bi) != KIV_ERR_NONE)
            return 0;
        return a1 == b1 && a2 == b2 && ao == bo && ai == bi;
    }
    return 0;
}

KIV_API symbol *jpatcher_remapid(void *patcher, symbol *id) {
    jpatcher *p = as_patcher(patcher);
    if (!p || !id || !p->loadidmap) return id;
    symbol *to = nullptr;
    if (dictionary_getsym(p->loadidmap, id, &to) == KIV_ERR_NONE && to) return to;
    return id;
}

}  // extern "C"
