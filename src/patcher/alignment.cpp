#include "patcher/alignment.h"

#include <cmath>
#include <vector>

#include "kernel/kernel.h"
#include "kiv/kiv.h"
#include "patcher/patcher.h"
#include "patcher/patcherqueries.h"

namespace kiv {
namespace {

double snap(double v, double step) {
    if (step <= 0) return v;
    const double r = v > 0 ? v + step / 2 : v - step / 2;
    return r - std::fmod(r, step);
}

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
    if (excount > 0 && excluded) jpatcher_boxlist_subtract(p, excount, excluded, &n, list.data());
    if (view && object_is_valid(view)) {
        rect visible{};
        long ac = 0;
        atom *av = nullptr;
        if (object_attr_getvalueof(view, gensym("visiblecanvasrect"), &ac, &av) == KIV_ERR_NONE && av && ac >= 4) {
            visible = rect{atom_getfloat(&av[0]), atom_getfloat(&av[1]), atom_getfloat(&av[2]), atom_getfloat(&av[3])};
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
        if (e >= v - tolerance && e <= v + tolerance) near.push_back(list[size_t(i)]);
    }
    if (near.empty()) return nullptr;
    void *found = nullptr;
    jpatcher_boxatpoint(p, view, *x, *y, long(near.size()), near.data(), &found);
    if (!found) return nullptr;
    rect r{};
    double e = 0;
    jbox_get_rect_for_sym(found, rk, &r);
    edge_of(r, kind, &e, &horizontal);
    (horizontal ? *x : *y) = e;
    return found;
}

}  // extern "C"
