/*
 * Works out where a dragged box or point should land: on a grid step, on a neighbour's edge, or
 * where a cord would run vertically. The grid snap rounds each coordinate by its own step. The
 * aligned-box search narrows a private list of candidates by exclusion, visible area and edge
 * distance, then lets the patcher's hit test pick one. The cord search walks the patcher's lines
 * once, keeping the best match so far. Results go back through the caller's pointers, and no box
 * or cord is moved here.
 */
#include "patcher/alignment.h"

#include <cmath>
#include <vector>

#include "kernel/kernel.h"
#include "kiv/jbox.h"
#include "kiv/kiv.h"
#include "patcher/patcher.h"
#include "patcher/patcherqueries.h"

namespace kiv {
namespace {

// Shifts the value half a step away from zero, then cuts it back to a multiple. With step 10, 14
// becomes 19 and gives 10, while -15 becomes -20 and stays there.
double snap(double v, double step) {
    if (step <= 0) return v;
    const double r = v > 0 ? v + step / 2 : v - step / 2;
    return r - std::fmod(r, step);
}

// A null or invalid view counts as not presenting, so callers fall back to patching rectangles.
bool presenting(void *view) { return view && object_is_valid(view) && object_attr_getlong(view, gensym("presentation")); }

// The edge of the kind and whether it is compared with x (else y); false for
// an unknown kind.
bool edge_of(const rect &r, long kind, double *edge, bool *horizontal) {
    switch (kind) {
        case JPATCHER_ALIGN_LEFT: *edge = r.x, *horizontal = true; return true;
        case JPATCHER_ALIGN_TOP: *edge = r.y, *horizontal = false; return true;
        case JPATCHER_ALIGN_RIGHT: *edge = r.x + r.width, *horizontal = true; return true;
        case JPATCHER_ALIGN_BOTTOM: *edge = r.y + r.height, *horizontal = false; return true;
        case JPATCHER_ALIGN_VMIDDLE: *edge = r.y + r.height / 2, *horizontal = false; return true;
        case JPATCHER_ALIGN_HMIDDLE: *edge = r.x + r.width / 2, *horizontal = true; return true;
        default: return false;
    }
}

}  // namespace
}  // namespace kiv

using namespace kiv;

extern "C" {

KIV_API void jpatcher_snaptogrid(void *patcher, double *x, double *y) {
    jpatcher *p = as_patcher(patcher);
    if (!p) return;
    if (x) *x = snap(*x, p->gridsize[0]);
    if (y) *y = snap(*y, p->gridsize[1]);
}

KIV_API void *jpatcher_findalignedbox(void *patcher, void *view, double *x, double *y, long count, atom *boxes,
                                      long excount, atom *excluded, long kind, double tolerance) {
    jpatcher *p = as_patcher(patcher);
    if (!p || !x || !y) return nullptr;
    symbol *rk = gensym(presenting(view) ? "presentation_rect" : "patching_rect");
    std::vector<atom> list;
    if (count > 0 && boxes) {
        // Works on a copy, so the filters below leave the caller's array as it was.
        list.assign(boxes, boxes + count);
    } else {
        for (void *item : list_items(p->boxes)) {
            atom a;
            atom_setobj(&a, item);
            list.push_back(a);
        }
    }
    long n = long(list.size());
    if (n == 0) return nullptr;
    // From here on n is the candidate count, not list.size(), because the filters change n but
    // never resize the vector.
    if (excount > 0 && excluded) jpatcher_boxlist_subtract(p, excount, excluded, &n, list.data());
    if (view && object_is_valid(view)) {
        rect visible{};
        long ac = 0;
        atom *av = nullptr;
        if (object_attr_getvalueof(view, gensym("visiblecanvasrect"), &ac, &av) == KIV_ERR_NONE && av && ac >= 4) {
            visible = rect{atom_getfloat(&av[0]), atom_getfloat(&av[1]), atom_getfloat(&av[2]), atom_getfloat(&av[3])};
            // A failed query, fewer than four values or an empty area skips this filter, so every
            // remaining candidate stays in play.
            if (visible.width > 0 && visible.height > 0) jpatcher_boxlist_intersecting(p, &visible, rk, &n, list.data());
        }
        if (av) sysmem_freeptr(av);
    }
    std::vector<atom> near;
    bool horizontal = true;
    for (long i = 0; i < n; i++) {
        rect r{};
        double e = 0;
        if (jbox_get_rect_for_sym(atom_getobj(&list[size_t(i)]), rk, &r) != KIV_ERR_NONE) continue;
        if (!edge_of(r, kind, &e, &horizontal)) return nullptr;
        const double v = horizontal ? *x : *y;
        // Both ends count: with x at 100 and tolerance 5, edges from 95 to 105 match.
        if (e >= v - tolerance && e <= v + tolerance) near.push_back(list[size_t(i)]);
    }
    if (near.empty()) return nullptr;
    void *found = nullptr;
    jpatcher_boxatpoint(p, view, *x, *y, long(near.size()), near.data(), &found);
    if (!found) return nullptr;
    rect r{};
    double e = 0;
    jbox_get_rect_for_sym(found, rk, &r);
    // The edge is computed again because near holds only the boxes. Just the compared coordinate
    // is overwritten, and only on success.
    edge_of(r, kind, &e, &horizontal);
    (horizontal ? *x : *y) = e;
    return found;
}

KIV_API void *jpatcher_findstraightcord(void *patcher, void *box, long ignorecount, atom *ignore, double tolerance,
                                        long edgemode, long allowedge, long *iolet, long *isinlet, double *x,
                                        double *y, double *farx, double *fary) {
    // Reset before the argument checks, so -1 is reported on every null result. The other outputs
    // keep their old values then.
    if (iolet) *iolet = -1;
    jpatcher *p = as_patcher(patcher);
    auto *b = static_cast<jbox *>(box);
    if (!p || !b) return nullptr;
    auto ignored = [&](void *other) {
        for (long i = 0; ignore && i < ignorecount; i++)
            if (ignore[i].tag == atomtype_obj && ignore[i].value.o == other) return true;
        return false;
    };
    const long inlets = jbox_getnuminlets(b), outlets = jbox_getnumoutlets(b);
    void *chosen = nullptr;
    long chosenIolet = -1;
    bool chosenInlet = false;
    for (void *l = jpatcher_get_firstline(p); l; l = jpatchline_get_nextline(l)) {
        // A cord from the box to itself sets both flags and is treated as entering.
        const bool entering = jpatchline_get_box2(l) == b, leaving = jpatchline_get_box1(l) == b;
        if (!entering && !leaving) continue;
        if (jpatchline_get_nummidpoints(l) > 0) continue;
        const long index = long(entering ? jpatchline_get_inletnum(l) : jpatchline_get_outletnum(l));
        if (!allowedge) {
            if (edgemode == JPATCHER_STRAIGHT_NOFIRST && index == 0) continue;
            // With three inlets this skips index 2; with a single inlet it skips index 0, leaving
            // no inlet to use.
            if (edgemode == JPATCHER_STRAIGHT_NOLAST && index == (entering ? inlets : outlets) - 1) continue;
        }
        // An equal index passes, so of several cords on the same inlet the later one in the list
        // wins.
        if (chosen && ((chosenInlet && !entering) || index < chosenIolet)) continue;
        if (ignored(entering ? jpatchline_get_box1(l) : jpatchline_get_box2(l))) continue;
        double sx = 0, sy = 0, ex = 0, ey = 0;
        if (jpatchline_get_startpoint(l, &sx, &sy) != KIV_ERR_NONE || jpatchline_get_endpoint(l, &ex, &ey) != KIV_ERR_NONE)
            continue;
        // Level and upward cords are rejected. Ends at x 100 and 103 pass with tolerance 5.
        if (!(sy < ey) || std::fabs(sx - ex) > tolerance) continue;
        chosen = l;
        chosenIolet = index;
        chosenInlet = entering;
        if (iolet) *iolet = index;
        if (isinlet) *isinlet = entering ? 1 : 0;
        // A cord starts at its outlet and ends at its inlet, so for an entering cord this box's
        // side is the end point.
        if (x) *x = entering ? ex : sx;
        if (y) *y = entering ? ey : sy;
        if (farx) *farx = entering ? sx : ex;
        if (fary) *fary = entering ? sy : ey;
    }
    return chosen;
}

}  // extern "C"
