// The controller's cord-shape edits (routing, lining up, removing, moving and
// offsetting segments, each recorded as the cords' `midpoints` before and
// after, merged per cord), fixing box widths, and straightening the cords
// between boxes by moving the boxes.
#include <algorithm>
#include <cmath>
#include <functional>
#include <set>
#include <vector>

#include "app/preferences.h"
#include "boxes/controlleredits.h"
#include "kiv/dictionary.h"
#include "kiv/jbox.h"
#include "kiv/jdesktop.h"
#include "kiv/jpatcher.h"
#include "kiv/sysmem.h"
#include "kiv/attrstate.h"
#include "graphics/styles.h"
#include "patcher/boxqueries.h"
#include "patcher/patcher.h"
#include "patcher/patcherqueries.h"

namespace kiv {

namespace {

symbol *S(const char *t) { return gensym(t); }

// A cord named by an atom: the cord itself or a reference to it.
jpatchline *cord_arg(jpatchercontroller *c, const atom &a) {
    if (a.tag != atomtype_obj || !a.value.o || !object_is_valid(a.value.o)) return nullptr;
    if (jpatchline *l = cord_of(a.value.o)) return l;
    if (object_classname(a.value.o) == S("dictionary")) return cord_of(jpatcher_resolveobjectref(c->patcher, a.value.o));
    return nullptr;
}

// Records the cords' `midpoints` in the undo list (before) or the do list (after).
void record_midpoints(jpatchercontroller *c, bool dolist, const std::vector<jpatchline *> &cords) {
    std::vector<atom> av(cords.size());
    for (size_t i = 0; i < cords.size(); i++) atom_setobj(&av[i], cords[i]);
    jpatchercontroller_recordattr(c, dolist ? 1 : 0, long(av.size()), av.data(), S("midpoints"));
}

// "route" and "alignlines" (cords): the cords' own routing or lining up.
void *m_route(jpatchercontroller *c, symbol *s, long argc, atom *argv) {
    if (!c || !c->patcher) return edit_result(-1);
    std::vector<jpatchline *> cords;
    for (long i = 0; i < argc; i++)
        if (jpatchline *l = cord_arg(c, argv[i])) cords.push_back(l);
    if (cords.empty()) return edit_result(-1);
    const bool route = s == S("route");
    const bool replaying = controller_replaying(c);
    if (!replaying) {
        jpatchercontroller_begintransaction_command(c, S(route ? "route" : "lineup"));
        record_midpoints(c, false, cords);
    }
    for (jpatchline *l : cords) object_method(l, S(route ? "route" : "lineup"));
    if (!replaying) {
        record_midpoints(c, true, cords);
        jpatchercontroller_endtransaction(c);
    }
    return edit_result(0);
}

void *as_view(const atom &a) {
    if (a.tag != atomtype_obj || !a.value.o || !object_is_valid(a.value.o)) return nullptr;
    return object_classname(a.value.o) == S("patcherview") ? a.value.o : nullptr;
}

// "fixwidth" (view or rectangle attribute, boxes): each box fits its width
// (to its text, or its class's prototype size).
void *m_fixwidth(jpatchercontroller *c, symbol *, long argc, atom *argv) {
    if (!c || argc < 2) return edit_result(0);
    void *view = as_view(argv[0]);
    symbol *attr = S("patching_rect");
    if (view)
        attr = object_attr_getlong(view, S("presentation")) ? S("presentation_rect") : S("patching_rect");
    else if (argv[0].tag == atomtype_sym && argv[0].value.s->name[0])
        attr = argv[0].value.s;
    std::vector<jbox *> boxes = controller_boxes(c, argc - 1, argv + 1);
    if (boxes.empty()) return edit_result(0);
    std::vector<atom> refs(boxes.size());
    for (size_t i = 0; i < boxes.size(); i++) atom_setobj(&refs[i], boxes[i]);
    const bool replaying = controller_replaying(c);
    if (!replaying) {
        jpatchercontroller_begintransaction_command(c, S("fixwidth"));
        jpatchercontroller_recordrects(c, nullptr, attr, long(refs.size()), refs.data());
    }
    for (jbox *b : boxes) {
        if (!zgetfn(b, S("bfixwidth"))) continue;
        atom a;
        if (view)
            atom_setobj(&a, view);
        else
            atom_setsym(&a, S("patching_rect"));
        object_method_typed(b, S("bfixwidth"), 1, &a, nullptr);
        if (!view && object_attr_getlong(b, S("presentation"))) {
            atom_setsym(&a, S("presentation_rect"));
            object_method_typed(b, S("bfixwidth"), 1, &a, nullptr);
        }
    }
    if (!replaying) {
        jpatchercontroller_recordrects(c, c->open ? c->open->dolist : nullptr, attr, long(refs.size()), refs.data());
        jpatchercontroller_endtransaction(c);
    }
    return edit_result(0);
}

// The x of the middle of an outlet or inlet, in patching coordinates.
double iolet_middle(jbox *b, long n, bool outlet) {
    rect io{0, 0, 0, 0};
    jbox_get_ioletrect(b, n, &io, outlet ? 1 : 0);
    return box_rect(b, S("patching_rect")).x + io.x + io.width / 2;
}

// One step of a segment edit: `midpoints` before (when asked), the cord's own
// edit, `midpoints` after, each in a "movelines" (or named) transaction.
long segment_edit(jpatchercontroller *c, jpatchline *l, bool record_before, const char *key,
                  const std::function<void()> &edit) {
    if (!c || !l) return -1;
    const bool replaying = controller_replaying(c);
    if (record_before && !replaying) {
        jpatchercontroller_begintransaction_key(c, S(key));
        record_midpoints(c, false, {l});
        jpatchercontroller_endtransaction(c);
    }
    edit();
    if (!replaying) {
        jpatchercontroller_begintransaction_key(c, S(key));
        record_midpoints(c, true, {l});
        jpatchercontroller_endtransaction(c);
    }
    return 0;
}

}  // namespace

const std::vector<EditMessage> &controller_cord_messages() {
    static const std::vector<EditMessage> table{
        {"route", &m_route},
        {"alignlines", &m_route},
        {"fixwidth", &m_fixwidth},
    };
    return table;
}

}  // namespace kiv

using namespace kiv;

KIV_API long jpatchercontroller_removesegment(void *x, void *cord, long index) {
    auto *c = static_cast<jpatchercontroller *>(x);
    jpatchline *l = cord_of(cord);
    if (!c || !l) return -1;
    const bool replaying = controller_replaying(c);
    if (!replaying) {
        jpatchercontroller_begintransaction_key(c, gensym("removesegment"));
        record_midpoints(c, false, {l});
    }
    object_method(l, gensym("removesegment"), reinterpret_cast<void *>(intptr_t(index)));
    if (!replaying) {
        record_midpoints(c, true, {l});
        jpatchercontroller_endtransaction(c);
    }
    return 0;
}

KIV_API long jpatchercontroller_movesegment(void *x, void *cord, long recordbefore, long index, double px, double py) {
    jpatchline *l = cord_of(cord);
    return segment_edit(static_cast<jpatchercontroller *>(x), l, recordbefore != 0, "movelines", [&] {
        atom av[3];
        atom_setlong(&av[0], index);
        atom_setfloat(&av[1], px);
        atom_setfloat(&av[2], py);
        object_method_typed(l, gensym("movesegment"), 3, av, nullptr);
    });
}

KIV_API long jpatchercontroller_offsetmidpoints(void *x, long recordbefore, void *cord, double dx, double dy) {
    jpatchline *l = cord_of(cord);
    return segment_edit(static_cast<jpatchercontroller *>(x), l, recordbefore != 0, "movelines", [&] {
        atom av[2];
        atom_setfloat(&av[0], dx);
        atom_setfloat(&av[1], dy);
        object_method_typed(l, gensym("offsetmidpoints"), 2, av, nullptr);
    });
}

// Straightens the cords whose two ends are both among the boxes by moving
// boxes sideways: a cord into an inlet other than 0 moves its source box,
// any other its destination box; a box already put in place stays.
KIV_API long jpatchercontroller_lineupconnections(void *x, long count, atom *boxes) {
    auto *c = static_cast<jpatchercontroller *>(x);
    if (!c || !c->patcher) return -1;
    std::vector<jbox *> list = controller_boxes(c, count, boxes);
    std::set<jbox *> among(list.begin(), list.end()), fixed;
    bool begun = false;
    for (void *item : list_items(c->patcher->lines)) {
        jpatchline *l = cord_of(item);
        if (!l) continue;
        auto *src = static_cast<jbox *>(jpatchline_get_box1(l));
        auto *dst = static_cast<jbox *>(jpatchline_get_box2(l));
        if (!among.count(src) || !among.count(dst) || src == dst) continue;
        const long outlet = long(jpatchline_get_outletnum(l)), inlet = long(jpatchline_get_inletnum(l));
        if (outlet != 0 && inlet != 0) continue;
        const double w = iolet_middle(src, outlet, true) - iolet_middle(dst, inlet, false);
        if (!begun) {
            jpatchercontroller_begintransaction_command(c, gensym("lineupconnections"));
            begun = true;
        }
        if (inlet != 0 && !fixed.count(src)) {
            fixed.insert(dst);
            rect r = box_rect(src, gensym("patching_rect"));
            r.x -= w;
            jpatchercontroller_do_setboxrect(c, src, 1, gensym("patching_rect"), &r);
        } else if (!fixed.count(dst)) {
            fixed.insert(src);
            rect r = box_rect(dst, gensym("patching_rect"));
            r.x += w;
            jpatchercontroller_do_setboxrect(c, dst, 1, gensym("patching_rect"), &r);
        }
    }
    if (begun) jpatchercontroller_endtransaction(c);
    return 0;
}

namespace {

using namespace kiv;

void set_rect_direct(jbox *b, const rect &r) {
    atom av[4];
    atom_setfloat(&av[0], r.x);
    atom_setfloat(&av[1], r.y);
    atom_setfloat(&av[2], r.width);
    atom_setfloat(&av[3], r.height);
    object_attr_setvalueof(b, gensym("patching_rect"), 4, av);
}

// The x that puts a box's inlet (or outlet) straight under (over) a point.
double x_for_iolet(jbox *b, long n, bool outlet, double x) {
    rect io{0, 0, 0, 0};
    jbox_get_ioletrect(b, n, &io, outlet ? 1 : 0);
    return x - io.x - io.width / 2;
}

// The inlet (outlet) of b whose middle lies nearest to x; -1 when it has none.
long nearest_iolet(jbox *b, bool outlet, double x) {
    const long n = outlet ? jbox_getnumoutlets(b) : jbox_getnuminlets(b);
    const rect r = box_rect(b, gensym("patching_rect"));
    long best = -1;
    double distance = 0;
    for (long i = 0; i < n; i++) {
        rect io{0, 0, 0, 0};
        if (jbox_get_ioletrect(b, i, &io, outlet ? 1 : 0) != 0) continue;
        const double d = std::fabs(r.x + io.x + io.width / 2 - x);
        if (best < 0 || d < distance) best = i, distance = d;
    }
    return best;
}

// Autoconnect by the mouse: N goes above S when the mouse is over S's upper
// half (N's outlet 0 into the inlet of S nearest the mouse), else below it
// (the outlet of S nearest the mouse into N's inlet 0), placed so that the
// connected outlet lies straight above the inlet. False without a view to
// read the mouse from.
bool autoconnect_at_mouse(jpatchercontroller *c, jbox *s, jbox *n) {
    void *view = c->view ? c->view : jpatcher_get_firstview(c->patcher);
    // A direct call: the method takes two ints and an out point.
    auto to_canvas = view ? reinterpret_cast<long (*)(void *, int32_t, int32_t, jgraphics_point *)>(
                                reinterpret_cast<void (*)()>(zgetfn(view, gensym("screentocanvas"))))
                          : nullptr;
    if (!to_canvas) return false;
    int sx = 0, sy = 0;
    jmouse_getposition_global(&sx, &sy);
    jgraphics_point mouse{0, 0};
    if (to_canvas(view, sx, sy, &mouse) != 0) return false;
    const rect rs = box_rect(s, gensym("patching_rect"));
    rect rn = box_rect(n, gensym("patching_rect"));
    if (rn.height == 0) rn.height = 25;
    const double d = std::min(c->patcher->gridsize[1], 10.0);
    const bool above = mouse.y < rs.y + rs.height / 2;
    long outlet = 0, inlet = 0;
    if (above) {
        inlet = nearest_iolet(s, false, mouse.x);
        if (inlet < 0) return true;
        rect io{0, 0, 0, 0};
        jbox_get_ioletrect(s, inlet, &io, 0);
        rn.y = rs.y - rn.height - d;
        rn.x = x_for_iolet(n, 0, true, rs.x + io.x + io.width / 2);
    } else {
        outlet = nearest_iolet(s, true, mouse.x);
        if (outlet < 0) return true;
        rect io{0, 0, 0, 0};
        jbox_get_ioletrect(s, outlet, &io, 1);
        rn.y = rs.y + rs.height + d;
        rn.x = x_for_iolet(n, 0, false, rs.x + io.x + io.width / 2);
    }
    const double m = c->patcher->gridsize[1];
    if (view && object_attr_getlong(view, gensym("gridsnap")) && m > 0) rn.y = std::round(rn.y / m) * m;
    set_rect_direct(n, rn);
    if (above)
        connect_boxes(c->patcher, n, 0, s, inlet);
    else
        connect_boxes(c->patcher, s, outlet, n, 0);
    return true;
}

}  // namespace

// Connects the first new box N to what was selected before it was made (the
// controller's selection snapshot): one box S connects S's outlet 0 to N's
// inlet 0 when N is not above S, else N's outlet 0 to S's inlet 0; one cord
// from A to B is replaced by A -> N -> B with N halfway between, its inlet
// under A's outlet, then A, N and B are spread evenly from top to bottom.
// N's rectangle is set directly: it is recorded with the new box, together
// with the cords made here.
KIV_API long jpatchercontroller_autoconnect(void *x) {
    auto *c = static_cast<jpatchercontroller *>(x);
    if (!c || !c->patcher) return -1;
    std::vector<jbox *> made = new_boxes(c->patcher);
    if (made.empty()) return 0;
    jbox *n = made.front();
    if (c->selboxcount == 1 && c->selboxes) {
        jbox *s = controller_box(c, c->selboxes[0]);
        if (!s || s == n) return 0;
        if (app_options().autoconnectusesmouseposition && autoconnect_at_mouse(c, s, n)) return 0;
        if (box_rect(n, gensym("patching_rect")).y >= box_rect(s, gensym("patching_rect")).y)
            connect_boxes(c->patcher, s, 0, n, 0);
        else
            connect_boxes(c->patcher, n, 0, s, 0);
        return 0;
    }
    if (c->selboxcount != 0 || c->sellinecount != 1 || !c->sellines) return 0;
    void *o = c->sellines[0].tag == atomtype_obj ? c->sellines[0].value.o : nullptr;
    jpatchline *l = o ? cord_of(jpatcher_resolveobjectref(c->patcher, o)) : nullptr;
    if (!l) return 0;
    auto *a = static_cast<jbox *>(jpatchline_get_box1(l));
    auto *b = static_cast<jbox *>(jpatchline_get_box2(l));
    const long outlet = long(jpatchline_get_outletnum(l)), inlet = long(jpatchline_get_inletnum(l));
    if (!a || !b || a == n || b == n) return 0;
    // The cord's own look goes to the two cords that replace it.
    long ncolor = 0;
    atom *color = nullptr;
    object_attr_getvalueof(l, gensym("patchlinecolor"), &ncolor, &color);
    const long hidden = long(object_attr_getlong(l, gensym("hidden")));
    const rect ra = box_rect(a, gensym("patching_rect")), rb = box_rect(b, gensym("patching_rect"));
    rect rn = box_rect(n, gensym("patching_rect"));
    rn.y = ra.y + (rb.y - ra.y) / 2;
    rect io{0, 0, 0, 0};
    jbox_get_ioletrect(a, outlet, &io, 1);
    rn.x = x_for_iolet(n, 0, false, ra.x + io.x + io.width / 2);
    set_rect_direct(n, rn);
    atom cord;
    atom_setobj(&cord, l);
    typedmess(c, gensym("removelines"), 1, &cord);
    for (void *made_cord : {connect_boxes(c->patcher, a, outlet, n, 0), connect_boxes(c->patcher, n, 0, b, inlet)}) {
        if (!made_cord) continue;
        if (ncolor > 0 && color) object_attr_setvalueof(made_cord, gensym("patchlinecolor"), ncolor, color);
        if (hidden) object_attr_setlong(made_cord, gensym("hidden"), hidden);
    }
    if (color) sysmem_freeptr(color);
    // Straighten A -> N and spread A, N and B evenly down the page; both are
    // recorded steps, so they undo with the new box.
    atom two[2];
    atom_setobj(&two[0], a);
    atom_setobj(&two[1], n);
    jpatchercontroller_lineupconnections(c, 2, two);
    if (a != b) {
        atom args[5];
        atom_setsym(&args[0], gensym("patching_rect"));
        atom_setsym(&args[1], gensym("distribute_vertically"));
        atom_setobj(&args[2], a);
        atom_setobj(&args[3], n);
        atom_setobj(&args[4], b);
        typedmess(c, gensym("distribute"), 5, args);
    }
    return 0;
}

namespace {

// The values of an attribute of an attribute, or none.
std::vector<atom> attr_attr_values(void *holder, symbol *attr, const char *which) {
    long n = 0;
    atom *av = nullptr;
    std::vector<atom> out;
    if (object_attr_attr_getvalueof(holder, attr, gensym(which), &n, &av) == KIV_ERR_NONE && av)
        out.assign(av, av + n);
    if (av) sysmem_freeptr(av);
    return out;
}

bool attr_attr_set(void *holder, symbol *attr, const char *which) {
    std::vector<atom> v = attr_attr_values(holder, attr, which);
    return !v.empty() && atom_getlong(&v[0]) != 0;
}

}  // namespace

// Resets the boxes' look: the style is removed, style and fill attributes
// follow the styles again, and the appearance attributes with a default get it
// back; all through "setattr", in one entry.
KIV_API long jpatchercontroller_setdefaults(void *x, long count, atom *boxes) {
    auto *c = static_cast<jpatchercontroller *>(x);
    if (!c || !c->patcher) return -1;
    std::vector<jbox *> list = controller_boxes(c, count, boxes);
    if (list.empty()) return 0;
    jpatchercontroller_begintransaction_command(c, gensym("setdefaults"));
    symbol *style = gensym("style"), *parentstyle = gensym("parentstyle"), *empty = gensym("");
    for (jbox *b : list) {
        atom target;
        atom_setobj(&target, b);
        symbol *current = object_attr_getsym(b, style);
        if (current && current->name[0]) {
            atom e;
            atom_setsym(&e, empty);
            jpatchercontroller_do_setattr(c, 1, &target, style, 0, 1, &e);
            jpatchercontroller_do_setattr(c, 1, &target, parentstyle, 0, 1, &e);
        }
        // The box's attributes, then those only the object inside has.
        std::vector<std::pair<void *, symbol *>> attrs;
        std::set<symbol *> seen;
        for (void *holder : {static_cast<void *>(b), b->object && b->object != b ? b->object : nullptr}) {
            if (!holder) continue;
            long n = 0;
            symbol **names = nullptr;
            if (object_attr_getnames(holder, &n, &names) != KIV_ERR_NONE) continue;
            for (long i = 0; i < n; i++)
                if (seen.insert(names[i]).second) attrs.emplace_back(holder, names[i]);
            if (names) sysmem_freeptr(names);
        }
        for (auto &[holder, name] : attrs) {
            if (name == style || name == parentstyle) continue;
            if (object_attr_isstyleable(holder, name)) {
                // Set again as inherited, so that it follows the style.
                long n = 0;
                atom *v = nullptr;
                object_attr_getvalueof(holder, name, &n, &v);
                if (v) {
                    jpatchercontroller_do_setattr(c, 1, &target, name, 1, n, v);
                    sysmem_freeptr(v);
                }
                continue;
            }
            if (attr_attr_set(holder, name, "jboxattr") || !attr_attr_set(holder, name, "appearance_default"))
                continue;
            std::vector<atom> deflt = attr_attr_values(holder, name, "default");
            if (!deflt.empty())
                jpatchercontroller_do_setattr(c, 1, &target, name, -1, long(deflt.size()), deflt.data());
            else if (!attr_attr_values(holder, name, "defaultname").empty())
                object_error(b, "%s: %s attr uses defaultname, no longer supported", object_classname(holder)->name,
                             name->name);
        }
    }
    return jpatchercontroller_endtransaction(c);
}
