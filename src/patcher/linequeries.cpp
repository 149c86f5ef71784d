// Cord queries over a patcher: the cords touching a set of boxes, and cords
// turned into the cord dictionaries a patcher file holds (used by `replace`,
// copying and undo).
#include <unordered_set>
#include <vector>

#include "kernel/kernel.h"
#include "kiv/jpatcher.h"
#include "kiv/kiv.h"
#include "patcher/boxqueries.h"
#include "patcher/patcher.h"
#include "patcher/patcherqueries.h"
#include "patcher/symbols.h"

namespace kiv {
namespace {

// A box named by an atom: a box object, or a box id symbol.
jbox *box_of(jpatcher *p, const atom &a) {
    // The tag picks the lookup: an object goes through as_box, while a symbol is taken as a box id
    // within this patcher. Any other tag, such as a number, gives null, and the caller skips it
    // instead of failing.
    if (a.tag == atomtype_obj) return as_box(a.value.o);
    if (a.tag == atomtype_sym) return jpatcher_getboxbyid(p, a.value.s);
    return nullptr;
}

// The cords in cord-list order whose ends pass the test, as a new block of
// object atoms (null for none).
template <class F>
kiv_err collect(jpatcher *p, long *outcount, atom **out, F &&want) {
    // Matches are gathered first so that the block can be sized exactly: three matching cords give
    // a block of three atoms.
    std::vector<void *> found;
    for (void *x : list_items(p->lines)) {
        auto *l = static_cast<jpatchline *>(x);
        // Validity is tested before want, because the tests passed in read box1 and box2 out of
        // the cord.
        if (l && object_is_valid(l) && want(l)) found.push_back(l);
    }
    // The outputs are left as they are here, so callers must clear them beforehand. No match is a
    // success with a count of 0, so the error code alone does not say whether there is a block.
    if (found.empty()) return KIV_ERR_NONE;
    auto *av = static_cast<atom *>(sysmem_newptr(long(found.size() * sizeof(atom))));
    if (!av) return KIV_ERR_OUT_OF_MEMORY;
    for (size_t i = 0; i < found.size(); i++) atom_setobj(&av[i], found[i]);
    *out = av;
    *outcount = long(found.size());
    return KIV_ERR_NONE;
}

}  // namespace
}  // namespace kiv

using namespace kiv;

extern "C" {

// One end in the set is enough, so cords leading out of the set are listed too. With boxes A and B
// and cords A-B, B-C and C-D, the result is A-B and B-C. The caller owns the returned block.
KIV_API kiv_err jpatcher_linestouching(void *patcher, long count, atom *boxes, long *outcount, atom **out) {
    if (outcount) *outcount = 0;
    if (out) *out = nullptr;
    jpatcher *p = as_patcher(patcher);
    if (!p || !outcount || !out) return KIV_ERR_GENERIC;
    std::unordered_set<jbox *> wanted;
    // A null array counts as an empty set, and atoms that name no box are dropped. Duplicates
    // collapse in the set.
    for (long i = 0; i < count && boxes; i++)
        if (jbox *b = box_of(p, boxes[i])) wanted.insert(b);
    std::vector<void *> found;
    for (void *x : list_items(p->lines)) {
        auto *l = static_cast<jpatchline *>(x);
        if (!l || !object_is_valid(l)) continue;
        // Both ends are tested in one condition, so a cord with both ends in the set is still
        // listed once.
        if ((l->box1 && wanted.count(l->box1)) || (l->box2 && wanted.count(l->box2))) found.push_back(l);
    }
    if (found.empty()) return KIV_ERR_NONE;
    auto *av = static_cast<atom *>(sysmem_newptr(long(found.size() * sizeof(atom))));
    if (!av) return KIV_ERR_GENERIC;
    for (size_t i = 0; i < found.size(); i++) atom_setobj(&av[i], found[i]);
    *out = av;
    *outcount = long(found.size());
    return KIV_ERR_NONE;
}

// Both ends must be in the set: with boxes A and B and cords A-B and B-C, only A-B is returned.
KIV_API kiv_err jpatcher_getlinesbetween(void *patcher, long count, atom *boxes, long *outcount, atom **out) {
    if (outcount) *outcount = 0;
    if (out) *out = nullptr;
    jpatcher *p = as_patcher(patcher);
    if (!p || !outcount || !out) return KIV_ERR_GENERIC;
    std::unordered_set<jbox *> wanted;
    for (long i = 0; i < count && boxes; i++)
        if (jbox *b = box_from_atom(p, boxes[i])) wanted.insert(b);
    // Null is not inserted into the set, so a cord with a missing end fails the test without a
    // check of its own.
    return collect(p, outcount, out, [&](jpatchline *l) { return wanted.count(l->box1) && wanted.count(l->box2); });
}

KIV_API kiv_err jpatcher_linesfrombox(void *patcher, atom *box, long *outcount, atom **out) {
    if (outcount) *outcount = 0;
    if (out) *out = nullptr;
    jpatcher *p = as_patcher(patcher);
    if (!p || !box || !outcount || !out) return KIV_ERR_GENERIC;
    jbox *b = box_from_atom(p, *box);
    // An atom that names no box is not an error: the call succeeds with a count of 0 and a null
    // block.
    if (!b) return KIV_ERR_NONE;
    return collect(p, outcount, out, [&](jpatchline *l) { return l->box1 == b; });
}

KIV_API kiv_err jpatcher_linestobox(void *patcher, atom *box, long *outcount, atom **out) {
    if (outcount) *outcount = 0;
    if (out) *out = nullptr;
    jpatcher *p = as_patcher(patcher);
    if (!p || !box || !outcount || !out) return KIV_ERR_GENERIC;
    jbox *b = box_from_atom(p, *box);
    if (!b) return KIV_ERR_NONE;
    return collect(p, outcount, out, [&](jpatchline *l) { return l->box2 == b; });
}

KIV_API void jpatcher_countlines(void *patcher, void *box, long *outgoing, long *incoming) {
    if (outgoing) *outgoing = 0;
    if (incoming) *incoming = 0;
    jpatcher *p = as_patcher(patcher);
    jbox *b = as_box(box);
    if (!p || !b) return;
    for (void *x : list_items(p->lines)) {
        auto *l = static_cast<jpatchline *>(x);
        if (!l || !object_is_valid(l)) continue;
        // The two tests are independent, so a cord from the box back to itself would count once in
        // each total. Either pointer may be null if the caller wants one total only.
        if (outgoing && l->box1 == b) (*outgoing)++;
        if (incoming && l->box2 == b) (*incoming)++;
    }
}

KIV_API kiv_err jpatcher_baglines(void *patcher, void *box, long *outcount, atom **out) {
    if (outcount) *outcount = 0;
    if (out) *out = nullptr;
    jpatcher *p = as_patcher(patcher);
    if (!p || !outcount || !out) return KIV_ERR_GENERIC;
    atom a;
    atom_setobj(&a, box);
    jbox *b = box_from_atom(p, a);
    if (!b) return KIV_ERR_NONE;
    long n = 0;
    atom *lines = nullptr;
    // Joining the ends with "or" lists a cord once even if both ends are this box.
    kiv_err e = collect(p, &n, &lines, [&](jpatchline *l) { return l->box1 == b || l->box2 == b; });
    // With no cords, collect has allocated nothing, so there is no block to free on this path.
    if (e != KIV_ERR_NONE || n == 0) return e;
    auto *dicts = static_cast<atom *>(sysmem_newptr(long(n * sizeof(atom))));
    if (!dicts) {
        sysmem_freeptr(lines);
        return KIV_ERR_OUT_OF_MEMORY;
    }
    // One atom is written per cord, in the same order, so n stays the right count. A cord that
    // could not be converted leaves a null object in its place, so readers must test each atom.
    e = jpatcher_linestodictionaries(p, n, lines, dicts);
    // This frees only the temporary array of atoms; the cords it points to stay in the patcher.
    sysmem_freeptr(lines);
    if (e != KIV_ERR_NONE) {
        sysmem_freeptr(dicts);
        return e;
    }
    *out = dicts;
    *outcount = n;
    return KIV_ERR_NONE;
}

KIV_API kiv_err jpatcher_restorelines(void *patcher, long count, atom *lines) {
    jpatcher *p = as_patcher(patcher);
    if (!p || !lines || count < 0) return KIV_ERR_GENERIC;
    symbol *newpatchline = gensym("newpatchline");
    for (long i = 0; i < count; i++) {
        atom rv;
        rv.tag = atomtype_nothing;
        rv.value.l = 0;
        // Each atom is handed to the patcher as a newpatchline message, in array order. The final
        // KIV_ERR_NONE means the messages were sent, not that each one made a cord.
        object_method_typed(p, newpatchline, 1, &lines[i], &rv);
    }
    return KIV_ERR_NONE;
}

// The out array must have room for count atoms, and out[i] always answers cords[i].
KIV_API kiv_err jpatcher_linestodictionaries(void *patcher, long count, atom *cords, atom *out) {
    jpatcher *p = as_patcher(patcher);
    if (!p || !out || count < 0) return KIV_ERR_GENERIC;
    symbol *patchline = gensym("patchline");
    for (long i = 0; i < count; i++) {
        // The slot is set to null first, so that each skip below leaves a readable atom rather
        // than uninitialised memory.
        atom_setobj(&out[i], nullptr);
        void *o = cords && cords[i].tag == atomtype_obj ? cords[i].value.o : nullptr;
        if (o) o = jpatcher_resolveobjectref(p, o);
        if (!o || !object_is_valid(o) || object_classname(o) != psym().jpatchline) continue;
        dictionary *entry = dictionary_new();
        dictionary *inner = dictionary_new();
        if (!entry || !inner) {
            if (entry) object_free(entry);
            if (inner) object_free(inner);
            continue;
        }
        // The cord writes its own state into the inner dictionary, which then goes under the key
        // patchline in the outer one. That outer dictionary is what newpatchline receives when
        // jpatcher_restorelines is given these atoms.
        object_method(o, gensym("appendtodictionary"), inner);
        dictionary_appenddictionary(entry, patchline, inner);
        atom_setobj(&out[i], entry);
    }
    return KIV_ERR_NONE;
}

}  // extern "C"
