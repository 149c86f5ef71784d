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
#include "patcher/symbols.h"

namespace kiv {
namespace {

// A box named by an atom: a box object, or a box id symbol.
jbox *box_of(jpatcher *p, const atom &a) {
    if (a.tag == atomtype_obj) return as_box(a.value.o);
    if (a.tag == atomtype_sym) return jpatcher_getboxbyid(p, a.value.s);
    return nullptr;
}

}  // namespace
}  // namespace kiv

using namespace kiv;

extern "C" {

KIV_API kiv_err jpatcher_linestouching(void *patcher, long count, atom *boxes, long *outcount, atom **out) {
    if (outcount) *outcount = 0;
    if (out) *out = nullptr;
    jpatcher *p = as_patcher(patcher);
    if (!p || !outcount || !out) return KIV_ERR_GENERIC;
    std::unordered_set<jbox *> wanted;
    for (long i = 0; i < count && boxes; i++)
        if (jbox *b = box_of(p, boxes[i])) wanted.insert(b);
    std::vector<void *> found;
    for (void *x : list_items(p->lines)) {
        auto *l = static_cast<jpatchline *>(x);
        if (!l || !object_is_valid(l)) continue;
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

KIV_API kiv_err jpatcher_linestodictionaries(void *patcher, long count, atom *cords, atom *out) {
    jpatcher *p = as_patcher(patcher);
    if (!p || !out || count < 0) return KIV_ERR_GENERIC;
    symbol *patchline = gensym("patchline");
    for (long i = 0; i < count; i++) {
        atom_setobj(&out[i], nullptr);
        void *o = cords && cords[i].tag == atomtype_obj ? cords[i].value.o : nullptr;
        if (!o || !object_is_valid(o) || object_classname(o) != psym().jpatchline) continue;
        dictionary *entry = dictionary_new();
        dictionary *inner = dictionary_new();
        if (!entry || !inner) {
            if (entry) object_free(entry);
            if (inner) object_free(inner);
            continue;
        }
        object_method(o, gensym("appendtodictionary"), inner);
        dictionary_appenddictionary(entry, patchline, inner);
        atom_setobj(&out[i], entry);
    }
    return KIV_ERR_NONE;
}

}  // extern "C"
