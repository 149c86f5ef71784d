// Box lookups of a patcher. The id table is kept complete by the boxes as they
// join and leave the patcher, the scripting-name table by the box
// notifications; an entry of
// either is used only after the registry has found its box alive and the box
// still belongs to the patcher under that id or name, so a box freed or
// renamed behind a table's back is never read and never answered.
#include "patcher/boxqueries.h"

#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstring>

#include "kernel/ptrmap.h"
#include "kiv/hashtab.h"
#include "kiv/linklist.h"
#include "kiv/symbol.h"

namespace {

using kiv::as_box;
using kiv::as_patcher;

struct IdSearch {
    jpatcher *patcher;
    symbol *id;
};

long box_has_id(void *item, void *arg) {
    auto *search = static_cast<IdSearch *>(arg);
    jbox *b = as_box(item);
    return b && b->patcher == search->patcher && b->id == search->id;
}

// The lookup by id for a patcher already found valid.
jbox *box_by_id(jpatcher *p, symbol *id) {
    if (!id) return nullptr;
    // The box found last, taken again while it is a live box of this patcher
    // with that id (the table changing or the box going also clears it).
    if (id == p->lastfoundid && p->lastfoundbox)
        if (jbox *b = as_box(p->lastfoundbox); b && b->id == id && b->patcher == p) return b;
    if (p->ids) {
        jbox *entry = static_cast<jbox *>(kiv::ptrmap_find(p->ids, id));
        if (!entry) return nullptr;  // the table is complete
        jbox *b = as_box(entry);
        if (b && b->patcher == p && b->id == id) {
            p->lastfoundid = id;
            p->lastfoundbox = b;
            return b;
        }
        // The box went or took another id behind the table: forget the entry.
        kiv::ptrmap_remove(p->ids, id, entry);
        return nullptr;
    }
    if (!p->boxes) return nullptr;
    IdSearch search{p, id};
    void *found = nullptr;
    if (linklist_findfirst(p->boxes, &found, box_has_id, &search) < 0 || !found) return nullptr;
    return static_cast<jbox *>(found);
}

}  // namespace

namespace kiv {

hashtab *patcher_boxtable_new() {
    hashtab *t = hashtab_new(patcher_boxtable_slots);
    if (t) hashtab_flags(t, ownflag_notowned | ownflag_silent);
    return t;
}

void patcher_ids_enter(jpatcher *p, jbox *b) {
    if (!p) return;
    p->lastfoundid = nullptr;
    p->lastfoundbox = nullptr;
    if (!b || !p->ids || !b->id) return;
    ptrmap_put(p->ids, b->id, b);
}

void patcher_ids_remove(jpatcher *p, jbox *b) {
    if (!p) return;
    p->lastfoundid = nullptr;
    p->lastfoundbox = nullptr;
    if (!b || !p->ids || !b->id) return;
    ptrmap_remove(p->ids, b->id, b);
}

}  // namespace kiv

extern "C" {

jbox *jpatcher_getboxbyid(void *patcher, symbol *id) {
    jpatcher *p = as_patcher(patcher);
    return p ? box_by_id(p, id) : nullptr;
}

symbol *jpatcher_uniqueboxid(void *patcher) {
    jpatcher *p = as_patcher(patcher);
    if (!p) return nullptr;
    char text[32];
    for (;;) {
        // Every candidate tried moves the counter on; past the largest number
        // it starts again at 1 (taken numbers are skipped like any other).
        int32_t n = p->nextboxnumber < 1 ? 1 : p->nextboxnumber;
        p->nextboxnumber = n == INT32_MAX ? 1 : n + 1;
        // "obj-<n>", written by hand: this runs once per new box.
        char digits[12];
        int k = 0;
        for (uint32_t v = uint32_t(n); v; v /= 10) digits[k++] = char('0' + v % 10);
        std::memcpy(text, "obj-", 4);
        for (int i = 0; i < k; i++) text[4 + i] = digits[k - 1 - i];
        text[4 + k] = '\0';
        symbol *candidate = gensym(text);
        if (!box_by_id(p, candidate)) return candidate;
    }
}

jbox *jpatcher_getnamedbox(void *patcher, symbol *name) {
    jpatcher *p = as_patcher(patcher);
    if (!p || !name || !p->varnames || !name->name[0]) return nullptr;
    void *entry = nullptr;
    if (hashtab_lookup(p->varnames, name, &entry) != KIV_ERR_NONE) return nullptr;
    // An entry without a box, or one whose box left or was renamed, names nothing.
    jbox *b = as_box(entry);
    return b && b->patcher == p && b->varname == name ? b : nullptr;
}

}  // extern "C"
