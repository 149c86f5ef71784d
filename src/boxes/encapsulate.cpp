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
#include <tuple>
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
#include "data/dictionary.h"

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
            if (av[i].tag == atomtype_obj) all.back().value.o = dictionary_clone(kiv::atom_dictionary(&av[i]));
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
    // The contents: the boxes with the cords between them, and the iolet
    // objects, in the current file format (a patcher read without a format
    // version takes its boxes' font sizes in the old unit and draws them
    // larger than their boxes).
    dictionary *content = dictionary_new();
    dictionary_appendlong(content, S("fileversion"), jpatcher_get_currentfileversion());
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

namespace {

// Inner iolet boxes of a class, in the order of the box's iolets (left to right).
std::vector<jbox *> iolet_boxes(void *sub, symbol *cls) {
    std::vector<jbox *> out;
    for (void *x = jpatcher_get_firstobject(sub); x; x = jbox_get_nextobject(x))
        if (object_classname(x) == cls) out.push_back(static_cast<jbox *>(x));
    std::stable_sort(out.begin(), out.end(), [](jbox *a, jbox *b) {
        return a->patching_rect.x < b->patching_rect.x ||
               (a->patching_rect.x == b->patching_rect.x && a->patching_rect.y < b->patching_rect.y);
    });
    return out;
}

long index_of(const std::vector<jbox *> &v, void *b) {
    auto it = std::find(v.begin(), v.end(), b);
    return it == v.end() ? -1 : long(it - v.begin());
}

struct Link {
    jbox *src;
    long outlet;
    jbox *dst;
    long inlet;
};

}  // namespace

// "deencapsulate" (box): the contents of a p box come back into the patcher
// and the cords through its inlet and outlet objects are joined directly.
void *m_deencapsulate(jpatchercontroller *c, symbol *, long argc, atom *argv) {
    std::vector<jbox *> found = controller_boxes(c, argc, argv);
    if (found.size() != 1) return edit_result(-1);
    jbox *pbox = found.front();
    void *sub = jbox_get_object(pbox);
    if (!sub || object_classname(sub) != S("jpatcher")) return edit_result(-1);
    jpatcher *p = c->patcher;
    const std::vector<jbox *> inlets = iolet_boxes(sub, S("inlet")), outlets = iolet_boxes(sub, S("outlet"));
    std::vector<std::vector<Endpoint>> sources(inlets.size()), dests(outlets.size());
    for (void *l = jpatcher_get_firstline(p); l; l = jpatchline_get_nextline(l)) {
        auto *src = static_cast<jbox *>(jpatchline_get_box1(l));
        auto *dst = static_cast<jbox *>(jpatchline_get_box2(l));
        const long in = long(jpatchline_get_inletnum(l)), out = long(jpatchline_get_outletnum(l));
        if (dst == pbox && in < long(sources.size())) sources[size_t(in)].push_back({src, out});
        if (src == pbox && out < long(dests.size())) dests[size_t(out)].push_back({dst, in});
    }
    // The inner boxes to move, marked by unique names to find them again.
    std::vector<jbox *> moving;
    std::vector<symbol *> names, oldnames;
    for (void *x = jpatcher_get_firstobject(sub); x; x = jbox_get_nextobject(x)) {
        if (object_classname(x) == S("inlet") || object_classname(x) == S("outlet")) continue;
        auto *b = static_cast<jbox *>(x);
        moving.push_back(b);
        oldnames.push_back(jbox_get_varname(b));
        names.push_back(symbol_unique());
        object_attr_setsym(b, S("varname"), names.back());
    }
    // Inner cords as links between moved boxes and outside endpoints.
    std::vector<Link> joins;
    std::vector<std::tuple<long, long, long, long>> internal;  // moved src index, outlet, moved dst index, inlet
    for (void *l = jpatcher_get_firstline(sub); l; l = jpatchline_get_nextline(l)) {
        void *src = jpatchline_get_box1(l), *dst = jpatchline_get_box2(l);
        const long out = long(jpatchline_get_outletnum(l)), in = long(jpatchline_get_inletnum(l));
        const long si = index_of(inlets, src), di = index_of(outlets, dst);
        const long ms = index_of(moving, src), md = index_of(moving, dst);
        if (si >= 0 && md >= 0)
            for (const Endpoint &e : sources[size_t(si)]) joins.push_back({e.box, e.number, nullptr, -1 - (md * 4096 + in)});
        if (ms >= 0 && di >= 0)
            for (const Endpoint &e : dests[size_t(di)]) joins.push_back({nullptr, -1 - (ms * 4096 + out), e.box, e.number});
        if (si >= 0 && di >= 0)
            for (const Endpoint &s2 : sources[size_t(si)])
                for (const Endpoint &d2 : dests[size_t(di)]) joins.push_back({s2.box, s2.number, d2.box, d2.number});
        if (ms >= 0 && md >= 0) internal.emplace_back(ms, out, md, in);
    }
    jpatchercontroller_begintransaction(c, "De-encapsulate");
    // The moved boxes, placed so that their top-left corner is the box's.
    dictionary *content = dictionary_new();
    std::vector<atom> av;
    for (jbox *b : moving) av.push_back(obj_atom(b));
    rect inner_rect{};
    if (!av.empty()) jpatcher_getboundingrect(sub, nullptr, long(av.size()), av.data(), &inner_rect);
    jpatcher_box_pushtemp(sub);
    jpatcher_box_marktemp(sub, long(av.size()), av.data());
    jpatcher_writeboxes(sub, content, 1);
    jpatcher_box_poptemp(sub);
    // The marks travel in the written entries only: the inner boxes get their
    // own names back at once, so the subpatcher box recorded for undo keeps them.
    for (size_t i = 0; i < moving.size(); ++i)
        object_attr_setsym(moving[i], S("varname"), oldnames[i] ? oldnames[i] : S(""));
    const int32_t was = c->disableoffset;
    c->disableoffset = 1;
    p->pastepoint = jgraphics_point{pbox->patching_rect.x - inner_rect.x, pbox->patching_rect.y - inner_rect.y};
    jpatcher_newboxes_begin(p);
    dictionary *shifted = dictionary_clone(content);
    object_free(content);
    shift_boxes(shifted, p->pastepoint.x, p->pastepoint.y);
    jpatcher_readcontents(p, shifted);
    object_free(shifted);
    // Recorded below, once the moved boxes have their own names again.
    jpatchercontroller_finishnewboxes(c, c->view, 0x200);
    const std::vector<jbox *> arrived = new_boxes(p);
    jpatcher_newboxes_end(p);
    p->pastepoint = jgraphics_point{0, 0};
    c->disableoffset = was;
    // The moved boxes by their marks, their names given back.
    std::vector<jbox *> made(moving.size(), nullptr);
    for (void *x = jpatcher_get_firstobject(p); x; x = jbox_get_nextobject(x))
        for (size_t i = 0; i < names.size(); ++i)
            if (jbox_get_varname(x) == names[i]) made[i] = static_cast<jbox *>(x);
    for (size_t i = 0; i < made.size(); ++i)
        if (made[i]) object_attr_setsym(made[i], S("varname"), oldnames[i] ? oldnames[i] : S(""));
    if (c->open && !controller_replaying(c) && !arrived.empty()) controller_recordnewboxes(c, 0, arrived);
    for (auto &[ms, out, md, in] : internal)
        if (made[size_t(ms)] && made[size_t(md)])
            jpatchercontroller_connectobjects(c, made[size_t(ms)], out, made[size_t(md)], in, S("connect"));
    for (const Link &l : joins) {
        jbox *src = l.src, *dst = l.dst;
        long outlet = l.outlet, inlet = l.inlet;
        if (!src) {
            const long code = -1 - outlet;
            src = made[size_t(code / 4096)];
            outlet = code % 4096;
        }
        if (!dst) {
            const long code = -1 - inlet;
            dst = made[size_t(code / 4096)];
            inlet = code % 4096;
        }
        if (src && dst) jpatchercontroller_connectobjects(c, src, outlet, dst, inlet, S("connect"));
    }
    std::vector<atom> refs = box_refs(c, {pbox});
    object_method_typed(c, S("removeobjects"), long(refs.size()), refs.data(), nullptr);
    free_atom_objects(long(refs.size()), refs.data());
    jpatchercontroller_endtransaction(c);
    return edit_result(0);
}

}  // namespace kiv
