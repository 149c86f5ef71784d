// Encapsulation: the selected boxes move into a new "p" box whose inlet and
// outlet objects carry the cords that crossed the selection's edge. A record
// is kept per inside iolet a crossing cord reaches; records with equal
// outside endpoints share one inlet or outlet object, placed at the x of the
// first iolet it serves (less the patcher's inletinset), 60 above the
// selection for inlets and 60 below it for outlets, numbered left to right.
// The whole move is one "Encapsulate" transaction of the controller.
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "boxes/controlleredits.h"
#include "boxes/undo.h"
#include "kernel/kernel.h"
#include "kiv/atomarray.h"
#include "kiv/dictionary.h"
#include "kiv/jpatcher.h"
#include "kiv/kiv.h"
#include "patcher/model.h"
#include "patcher/patcherqueries.h"

namespace kiv {

namespace {

symbol *S(const char *s) { return gensym(s); }

struct Endpoint {
    jbox *box;
    long number;
    bool operator==(const Endpoint &o) const { return box == o.box && number == o.number; }
};

// One inlet or outlet object: the outside endpoints it carries and the
// inside iolets (box, number) it serves.
struct Record {
    std::vector<Endpoint> outside;
    std::vector<Endpoint> inside;
    double x = 0;
};

// Equal when both lists hold the same pairs.
bool same_endpoints(const std::vector<Endpoint> &a, const std::vector<Endpoint> &b) {
    if (a.size() != b.size()) return false;
    for (const Endpoint &e : a)
        if (std::find(b.begin(), b.end(), e) == b.end()) return false;
    return true;
}

double iolet_x(jbox *b, long number, long count) {
    rect r{};
    jbox_get_patching_rect(b, &r);
    if (count <= 1) return r.x;
    return r.x + (r.width - 7) * double(number) / double(count - 1);
}

std::vector<Record> collect(jpatcher *p, const std::set<jbox *> &inside, bool inlets) {
    std::vector<Record> per_iolet;
    for (void *l = jpatcher_get_firstline(p); l; l = jpatchline_get_nextline(l)) {
        auto *src = static_cast<jbox *>(jpatchline_get_box1(l));
        auto *dst = static_cast<jbox *>(jpatchline_get_box2(l));
        const bool in_src = inside.count(src) != 0, in_dst = inside.count(dst) != 0;
        if (inlets ? (!in_dst || in_src) : (!in_src || in_dst)) continue;
        Endpoint here = inlets ? Endpoint{dst, long(jpatchline_get_inletnum(l))}
                               : Endpoint{src, long(jpatchline_get_outletnum(l))};
        Endpoint there = inlets ? Endpoint{src, long(jpatchline_get_outletnum(l))}
                                : Endpoint{dst, long(jpatchline_get_inletnum(l))};
        auto it = std::find_if(per_iolet.begin(), per_iolet.end(),
                               [&](const Record &r) { return r.inside.front() == here; });
        if (it == per_iolet.end()) {
            Record r;
            r.inside.push_back(here);
            void *obj = jbox_get_object(here.box);
            const long count = obj ? (inlets ? inlet_count(obj) : outlet_count(obj)) : 1;
            r.x = iolet_x(here.box, here.number, count);
            per_iolet.push_back(r);
            it = per_iolet.end() - 1;
        }
        it->outside.push_back(there);
    }
    // Records reaching the same outside endpoints share one object.
    std::vector<Record> shared;
    for (const Record &r : per_iolet) {
        auto it = std::find_if(shared.begin(), shared.end(),
                               [&](const Record &s) { return same_endpoints(s.outside, r.outside); });
        if (it == shared.end())
            shared.push_back(r);
        else
            it->inside.push_back(r.inside.front());
    }
    std::stable_sort(shared.begin(), shared.end(), [](const Record &a, const Record &b) { return a.x < b.x; });
    return shared;
}

atom obj_atom(void *o) {
    atom a;
    atom_setobj(&a, o);
    return a;
}

// {"patchline": {"source": [id, n], "destination": [id, n]}}
dictionary *cord_entry(symbol *from, long outlet, symbol *to, long inlet) {
    dictionary *pl = dictionary_new();
    atom src[2], dst[2];
    atom_setsym(&src[0], from);
    atom_setlong(&src[1], outlet);
    atom_setsym(&dst[0], to);
    atom_setlong(&dst[1], inlet);
    dictionary_appendatoms(pl, S("source"), 2, src);
    dictionary_appendatoms(pl, S("destination"), 2, dst);
    dictionary *e = dictionary_new();
    dictionary_appenddictionary(e, S("patchline"), pl);
    return e;
}

dictionary *iolet_box(const char *cls, symbol *id, double x, double y) {
    dictionary *box = dictionary_new();
    dictionary_appendsym(box, S("kivclass"), S(cls));
    dictionary_appendsym(box, S("id"), id);
    atom r[4];
    atom_setfloat(&r[0], x);
    atom_setfloat(&r[1], y);
    atom_setfloat(&r[2], 30);
    atom_setfloat(&r[3], 30);
    dictionary_appendatoms(box, S("patching_rect"), 4, r);
    dictionary *e = dictionary_new();
    dictionary_appenddictionary(e, S("box"), box);
    return e;
}

void append_entries(dictionary *d, symbol *key, const std::vector<dictionary *> &entries) {
    long n = 0;
    atom *av = nullptr;
    std::vector<atom> all;
    if (dictionary_getatoms(d, key, &n, &av) == KIV_ERR_NONE)
        for (long i = 0; i < n; ++i) {
            all.push_back(av[i]);
            if (av[i].tag == atomtype_obj) all.back().value.o = dictionary_clone(static_cast<dictionary *>(av[i].value.o));
        }
    for (dictionary *e : entries) all.push_back(obj_atom(e));
    atomarray *arr = atomarray_new(long(all.size()), all.data());
    atomarray_flags(arr, ATOMARRAY_FLAG_FREECHILDREN);
    dictionary_deleteentry(d, key);
    dictionary_appendatomarray(d, key, arr);
}

}  // namespace

void *m_encapsulate(jpatchercontroller *c, symbol *, long argc, atom *argv) {
    std::vector<jbox *> boxes = controller_boxes(c, argc, argv);
    if (boxes.empty()) return edit_result(-1);
    jpatcher *p = c->patcher;
    const std::set<jbox *> inside(boxes.begin(), boxes.end());
    std::vector<Record> ins = collect(p, inside, true), outs = collect(p, inside, false);
    std::vector<atom> av;
    for (jbox *b : boxes) av.push_back(obj_atom(b));
    rect sel{};
    jpatcher_getboundingrect(p, nullptr, long(av.size()), av.data(), &sel);
    const double inset = p->inletinset;

    jpatchercontroller_begintransaction(c, "Encapsulate");
    // The contents: the boxes with the cords between them, and the iolet objects.
    dictionary *content = dictionary_new();
    jpatcher_box_pushtemp(p);
    jpatcher_box_marktemp(p, long(av.size()), av.data());
    jpatcher_writeboxes(p, content, 1);
    std::vector<jpatchline *> marked;
    for (void *l = jpatcher_get_firstline(p); l; l = jpatchline_get_nextline(l))
        if (inside.count(static_cast<jbox *>(jpatchline_get_box1(l))) &&
            inside.count(static_cast<jbox *>(jpatchline_get_box2(l)))) {
            static_cast<jpatchline *>(l)->mark = 1;
            marked.push_back(static_cast<jpatchline *>(l));
        }
    jpatcher_writelines(p, content, 1);
    for (jpatchline *l : marked) l->mark = 0;
    jpatcher_box_poptemp(p);
    std::vector<dictionary *> newboxes, newcords;
    for (size_t i = 0; i < ins.size(); ++i) {
        symbol *id = symbol_unique();
        newboxes.push_back(iolet_box("inlet", id, float(ins[i].x - inset), float(sel.y - 60)));
        for (const Endpoint &e : ins[i].inside) newcords.push_back(cord_entry(id, 0, e.box->id, e.number));
    }
    for (size_t i = 0; i < outs.size(); ++i) {
        symbol *id = symbol_unique();
        newboxes.push_back(iolet_box("outlet", id, float(outs[i].x - inset), float(sel.y + sel.height + 60)));
        for (const Endpoint &e : outs[i].inside) newcords.push_back(cord_entry(e.box->id, e.number, id, 0));
    }
    append_entries(content, S("boxes"), newboxes);
    append_entries(content, S("lines"), newcords);

    // The new box over the selection, made from typed entries.
    dictionary *box = dictionary_new();
    dictionary_appendsym(box, S("kivclass"), S("newobj"));
    dictionary_appendsym(box, S("text"), S("p"));
    atom r[4];
    atom_setfloat(&r[0], sel.x);
    atom_setfloat(&r[1], sel.y);
    atom_setfloat(&r[2], std::max(sel.width, 40.0));
    atom_setfloat(&r[3], 22);
    dictionary_appendatoms(box, S("patching_rect"), 4, r);
    dictionary_appenddictionary(box, S("patcher"), content);
    // Outside endpoints keep their boxes; the moved boxes go first.
    std::vector<atom> refs = box_refs(c, boxes);
    object_method_typed(c, S("removeobjects"), long(refs.size()), refs.data(), nullptr);
    free_atom_objects(long(refs.size()), refs.data());
    auto *made = static_cast<jbox *>(jpatchercontroller_createobject(c, box, 0));
    object_free(box);
    if (made) {
        for (size_t i = 0; i < ins.size(); ++i)
            for (const Endpoint &e : ins[i].outside)
                jpatchercontroller_connectobjects(c, e.box, e.number, made, long(i), S("connect"));
        for (size_t i = 0; i < outs.size(); ++i)
            for (const Endpoint &e : outs[i].outside)
                jpatchercontroller_connectobjects(c, made, long(i), e.box, e.number, S("connect"));
    }
    jpatchercontroller_endtransaction(c);
    return edit_result(made ? 0 : -1);
}

}  // namespace kiv
