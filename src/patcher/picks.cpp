// Queries over lists of a patcher's boxes: attribute tests, in-place filters
// (the kept entries move to the front in their order and the count is written
// back), orderings, and the geometric picks built on them: the box under a
// point, the nearest inlet or outlet, the next box in an arrow direction, the
// cord under a point, the patcher's hit test and the bounding rectangle of
// boxes and their cords. Main thread; no locks of their own.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kiv/jpatcher.h"
#include "kiv/kiv.h"
#include "patcher/patcher.h"
#include "patcher/patcherqueries.h"
#include "patcher/symbols.h"

namespace kiv {
namespace {

// Starting value for the smallest squared distance, so a candidate 100000 units or more away
// (100000 * 100000 = 1e10) is never picked. jpatcher_getboundingrect uses the same number as a
// plain coordinate, for its inverted starting edges.
constexpr double k_far = 1e10;

// Null for an atom that holds no object, so callers skip or drop such entries instead of failing
// the whole list.
jbox *entry_box(const atom &a) { return a.tag == atomtype_obj && a.value.o ? as_box(a.value.o) : nullptr; }

// Returns a pointer into the box itself, not a copy. A kind other than presentation_rect, null
// included, selects the patching rectangle.
const rect *rect_of(jbox *b, symbol *kind) {
    return kind == psym().presentation_rect ? &b->presentation_rect : &b->patching_rect;
}

// A null or no longer valid view counts as patching mode, so the picks also work without a view.
bool view_presentation(void *view) {
    return view && object_is_valid(view) && object_attr_getlong(view, psym().presentation) != 0;
}

symbol *kind_for(void *view) { return view_presentation(view) ? psym().presentation_rect : psym().patching_rect; }

// Compacts in place: out never passes i, so an entry is read before its slot can be overwritten.
// Entries that are not boxes are dropped along with the refused ones. With {A, B, C} and only B
// and C kept, the array becomes {B, C, C} and the count 2; slots past the count hold stale atoms.
// An empty list succeeds even when boxes is null.
template <class F>
long filter(long *count, atom *boxes, F &&keep) {
    if (!count) return -1;
    if (*count <= 0) return 0;
    if (!boxes) return -1;
    long out = 0;
    for (long i = 0; i < *count; i++) {
        jbox *b = entry_box(boxes[i]);
        if (b && keep(b)) boxes[out++] = boxes[i];
    }
    *count = out;
    return 0;
}

// Squared distance from the point to the nearest edge of the rectangle, 0 inside or on the border.
// For a rectangle at 10,10 of size 20 by 20 and the point 33,6, dx is 3 and dy is 4, giving 25.
// Callers only compare the results, so no square root is taken.
double gap2(const rect *r, double x, double y) {
    double dx = x < r->x ? r->x - x : (x > r->x + r->width ? x - (r->x + r->width) : 0);
    double dy = y < r->y ? r->y - y : (y > r->y + r->height ? y - (r->y + r->height) : 0);
    return dx * dx + dy * dy;
}

// The box containing the point nearest the front, else the nearest box (the
// earliest of equally near ones); null for an empty list.
jbox *pick(jpatcher *p, symbol *kind, double x, double y, long count, atom *boxes) {
    jgraphics_point pt{x, y};
    jbox *front = nullptr;
    long frontindex = -1;
    jbox *nearest = nullptr;
    double best = k_far;
    for (long i = 0; i < count; i++) {
        jbox *b = entry_box(boxes[i]);
        if (!b) continue;
        if (jbox_containspoint(b, kind, &pt)) {
            // A higher index in the patcher's box list means nearer the front. Without a patcher
            // the position in the given array stands in for it.
            long index = p && p->boxes ? linklist_objptr2index(p->boxes, b) : i;
            if (!front || index > frontindex) {
                front = b;
                frontindex = index;
            }
            continue;
        }
        // A box that jbox_containspoint refuses still competes here, with a gap of 0 if the point
        // lies within its rectangle.
        double d = gap2(rect_of(b, kind), x, y);
        if (d < best) {
            best = d;
            nearest = b;
        }
    }
    return front ? front : nearest;
}

// Gives jpatcher_queryattr the signature of a box predicate; data must point to a
// jpatcher_attrquery that lives as long as the filter call.
long attr_query_keep(void *box, void *data) { return jpatcher_queryattr(box, static_cast<jpatcher_attrquery *>(data)) != 0; }

// The sign of point m against the line through q1 and q2 (0 on the line).
int side(const jgraphics_point &m, const jgraphics_point &q1, const jgraphics_point &q2) {
    // A cross product whose sign depends on the order of q1 and q2. For q1 at 0,0, q2 at 10,0 and
    // m at 5,3 it is 5 * 0 + 3 * 10 = 30, so the side is 1. If q1 and q2 coincide it is 0 for
    // every m.
    double v = (m.x - q1.x) * (q1.y - q2.y) + (m.y - q1.y) * (q2.x - q1.x);
    return v > 0 ? 1 : (v < 0 ? -1 : 0);
}

// In the wedge: on G's strict side of the line A-B and of the line C-D.
bool in_wedge(const jgraphics_point &m, const jgraphics_point *w) {
    // The points must come in the order G, A, B, C, D, where G only tells which side of each line
    // is inside. If G lies on one of the lines, or a line's two points coincide, no point is in
    // the wedge.
    const jgraphics_point &g = w[0], &a = w[1], &b = w[2], &c = w[3], &d = w[4];
    int s1 = side(m, a, b), s2 = side(m, c, d);
    return s1 != 0 && s1 == side(g, a, b) && s2 != 0 && s2 == side(g, c, d);
}

}  // namespace
}  // namespace kiv

using namespace kiv;

extern "C" {

// ---- attribute tests ------------------------------------------------------------------------------

KIV_API long jpatcher_queryattr(void *box, jpatcher_attrquery *q) {
    // Returns -1 for a match and 0 otherwise. A missing argument or an attribute that cannot be
    // read gives 0 before negate is looked at, so such a box never matches, not even a negated
    // query.
    if (!box || !q || !q->name) return 0;
    long ac = 0;
    atom *av = nullptr;
    if (!object_is_valid(box) || object_attr_getvalueof(box, q->name, &ac, &av) != KIV_ERR_NONE) {
        // The getter may have handed over a buffer even though it reported an error, so it is
        // released on this path too.
        if (av) sysmem_freeptr(av);
        return 0;
    }
    bool raw = false;
    long negate = q->negate != 0;
    if (q->op == 0) {
        if (ac == q->count) {
            raw = true;
            // Equality is exact: same length, same tags and same value bits. A long 1 therefore
            // differs from a float 1.0, and symbols compare by pointer.
            for (long i = 0; i < ac && raw; i++)
                raw = q->value && av[i].tag == q->value[i].tag &&
                      std::memcmp(&av[i].value, &q->value[i].value, sizeof av[i].value) == 0;
        }
    } else if (q->op == -1 || q->op == 1) {
        // Op -1 is "less than"; op 1 is computed as its negation, "not less than". With an
        // attribute of 5 and a query value of 5, raw is false, negate becomes 1 and the query
        // matches; an attribute of 4 makes raw true and it does not.
        if (q->op == 1) negate = !negate;
        if (ac == 1 && q->count == 1 && q->value) {
            // The attribute's own type decides how both sides are read, so the query value is
            // converted to it and not the other way round.
            if (av[0].tag == atomtype_long) {
                raw = atom_getlong(&av[0]) < atom_getlong(&q->value[0]);
            } else if (av[0].tag == atomtype_float) {
                raw = atom_getfloat(&av[0]) < atom_getfloat(&q->value[0]);
            } else {
                error("jpatcher_queryattr: not meaningful on this data type");
            }
        } else if (ac != q->count) {
            raw = false;
        } else {
            error("jpatcher_queryattr: can't test array attr in this way");
        }
    } else {
        error("jpatcher_queryattr: unknown attr_op");
        negate = q->negate != 0;
    }
    if (av) sysmem_freeptr(av);
    return raw != (negate != 0) ? -1 : 0;
}

// ---- filters ---------------------------------------------------------------------------------------

KIV_API long jpatcher_boxlist_filter(void *, jpatcher_boxpredicate fn, void *data, long *count, atom *boxes) {
    if (!fn) return -1;
    return filter(count, boxes, [&](jbox *b) { return fn(b, data) != 0; });
}

KIV_API long jpatcher_boxlist_attrequals(void *patcher, symbol *attr, long negate, atom *value, long *count,
                                         atom *boxes) {
    if (!attr || !value) return -1;
    // The query holds one atom, so an attribute with several values never equals it. The struct
    // lives on the stack, which is enough because the filter finishes before this returns.
    jpatcher_attrquery q{attr, 0, int32_t(negate != 0), 1, value};
    return jpatcher_boxlist_filter(patcher, &attr_query_keep, &q, count, boxes);
}

KIV_API long jpatcher_boxlist_respondsto(void *, symbol *msg, long *count, atom *boxes) {
    if (!msg) return -1;
    // A box whose method for msg is this stub counts as not responding, just like a box with no
    // method at all.
    method never = as_method(&method_false);
    return filter(count, boxes, [&](jbox *b) {
        method m = zgetfn(b, msg);
        return m && m != never;
    });
}

KIV_API long jpatcher_boxlist_unmarked(void *patcher, long *count, atom *boxes) {
    jpatcher *p = as_patcher(patcher);
    if (!p) return -1;
    // Reads the mark bit of the scope the caller has open; marks set under another bit are
    // ignored. If the bit is 0, no box counts as marked and the boxes all stay.
    uint32_t bit = p->tempmark;
    return filter(count, boxes, [&](jbox *b) { return !(b->tempmark & bit); });
}

KIV_API long jpatcher_boxlist_subtract(void *patcher, long count2, atom *boxes2, long *count, atom *boxes) {
    jpatcher *p = as_patcher(patcher);
    if (!p || !count) return -1;
    if (*count <= 0) return 0;
    // The early returns stand before this push, so each push is matched by the pop below. The
    // scope of its own keeps the marks made here apart from those of a caller that is also marking
    // boxes.
    jpatcher_box_pushtemp(p);
    uint32_t bit = p->tempmark;
    // Marking the second list first lets a single pass over the first one do the subtraction: {A,
    // B, C} less {B} leaves {A, C}. With no bit available nothing is marked and no box is
    // subtracted.
    if (bit) jpatcher_box_marktemp(p, count2, boxes2);
    long r = filter(count, boxes, [&](jbox *b) { return !bit || !(b->tempmark & bit); });
    jpatcher_box_poptemp(p);
    return r;
}

KIV_API long jpatcher_boxlist_containing(void *, double x, double y, symbol *kind, long *count, atom *boxes) {
    jgraphics_point pt{x, y};
    return filter(count, boxes, [&](jbox *b) { return jbox_containspoint(b, kind, &pt) != 0; });
}

KIV_API long jpatcher_boxlist_intersecting(void *, const rect *r, symbol *kind, long *count, atom *boxes) {
    if (!r) return -1;
    return filter(count, boxes, [&](jbox *b) { return jbox_rectintersects(b, kind, r) != 0; });
}

KIV_API long jpatcher_boxlist_cansendto(void *, void *box, long inlet, long *count, atom *boxes) {
    jbox *dst = as_box(box);
    if (!dst) return -1;
    // The arguments of jbox_canconnect are destination, source, outlet, inlet. Here each listed
    // box is the source, and -1 stands for its outlet, which is left open.
    return filter(count, boxes, [&](jbox *b) { return jbox_canconnect(dst, b, -1, inlet) != 0; });
}

KIV_API long jpatcher_boxlist_canreceivefrom(void *, void *box, long outlet, long *count, atom *boxes) {
    jbox *src = as_box(box);
    if (!src) return -1;
    // The mirror of jpatcher_boxlist_cansendto: each listed box is now the destination, and its
    // inlet is the one left open.
    return filter(count, boxes, [&](jbox *b) { return jbox_canconnect(b, src, outlet, -1) != 0; });
}

KIV_API long jpatcher_boxlist_beyondedge(void *, double v, long flag, long top, long *count, atom *boxes) {
    return filter(count, boxes, [&](jbox *b) {
        // Works on patching rectangles only. The two values of flag split a list without overlap,
        // an edge exactly at v going to the flag 0 side: a box with y 10 and height 20 has its
        // bottom at 30, so for v = 30 it is kept only when flag is 0.
        double edge = top ? b->patching_rect.y : b->patching_rect.y + b->patching_rect.height;
        return flag ? edge < v : edge >= v;
    });
}

// ---- wedges and lines ----------------------------------------------------------------------------

KIV_API long jbox_cornerinwedge(void *box, void *data) {
    // Has the predicate signature jpatcher_boxlist_filter takes, with a jpatcher_wedge as data.
    // Only the four corners are tested, so a wedge that crosses the middle of a box without
    // reaching a corner gives 0.
    auto *w = static_cast<jpatcher_wedge *>(data);
    jbox *b = as_box(box);
    if (!b || !w) return 0;
    const rect *r = rect_of(b, w->kind);
    const jgraphics_point corners[4] = {{r->x, r->y}, {r->x + r->width, r->y}, {r->x, r->y + r->height},
                                        {r->x + r->width, r->y + r->height}};
    for (const jgraphics_point &c : corners)
        if (in_wedge(c, w->points)) return 1;
    return 0;
}

KIV_API long jbox_onesideofline(void *box, void *data) {
    auto *l = static_cast<jpatcher_lineside *>(data);
    jbox *b = as_box(box);
    if (!b || !l) return 0;
    if (l->a.x == l->b.x) return 1;  // a vertical line keeps every box
    const rect *r = rect_of(b, l->kind);
    double slope = (l->b.y - l->a.y) / (l->b.x - l->a.x);
    auto line_y = [&](double x) { return l->a.y + (x - l->a.x) * slope; };
    // Since the line is straight, testing it at the box's left and right edges covers the whole
    // width. Smaller y is higher. On a line from 0,0 to 100,50, a box spanning x 20 to 40 meets
    // line heights 10 and 20: a bottom of 8 is above, a bottom of 12 is not because it fails at
    // the left edge.
    double ytop = r->y, ybottom = r->y + r->height;
    double yl = line_y(r->x), yr = line_y(r->x + r->width);
    if (l->above) return ybottom < yl && ybottom < yr ? 1 : 0;
    return ytop > yl && ytop > yr ? 1 : 0;
}

KIV_API long jpatcher_boxlist_ioletsinwedge(void *, void *view, void *box, long iolet, long inlets,
                                            const jgraphics_point *points, long *count, atom *boxes) {
    jbox *ref = as_box(box);
    if (!ref || !points) return -1;
    symbol *kind = kind_for(view);
    return filter(count, boxes, [&](jbox *b) {
        const rect *r = rect_of(b, kind);
        long n = inlets ? jbox_getnuminlets(b) : jbox_getnumoutlets(b);
        for (long k = 0; k < n; k++) {
            // When inlets are examined, ref is the source and iolet its outlet; otherwise ref is
            // the destination and iolet its inlet. Iolets that could not take such a cord are
            // passed over before any geometry is done.
            if (inlets ? !jbox_canconnect(b, ref, iolet, k) : !jbox_canconnect(ref, b, k, iolet)) continue;
            rect z{};
            if (jbox_get_ioletrect(b, k, &z, inlets ? 0 : 1) != KIV_ERR_NONE) continue;
            // Iolet rectangles are relative to the box's corner, hence the added r->x and r->y.
            // The centre alone decides, and one legal iolet inside the wedge keeps the box.
            jgraphics_point c{r->x + z.x + z.width / 2, r->y + z.y + z.height / 2};
            if (in_wedge(c, points)) return true;
        }
        return false;
    });
}

KIV_API long jpatcher_sortlinesbyleft(long count, atom *lines) {
    if (!lines) return -1;
    if (count <= 1) return 0;
    // A cord can run either way, so its left is the smaller x of its two ends. An entry that is
    // not a valid object sorts as if its left were 0.
    auto left = [](const atom &a) {
        double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
        void *l = a.tag == atomtype_obj ? a.value.o : nullptr;
        if (l && object_is_valid(l)) {
            jpatchline_get_startpoint(l, &x1, &y1);
            jpatchline_get_endpoint(l, &x2, &y2);
        }
        return std::min(x1, x2);
    };
    std::stable_sort(lines, lines + count, [&](const atom &a, const atom &b) { return left(a) < left(b); });
    return 0;
}

// ---- orderings -------------------------------------------------------------------------------------

KIV_API long jpatcher_boxlist_frontfirst(void *patcher, long count, atom *boxes) {
    jpatcher *p = as_patcher(patcher);
    if (!p || !boxes) return -1;
    if (count <= 1) return 0;
    jpatcher_box_pushtemp(p);
    uint32_t bit = p->tempmark;
    if (bit) {
        // The marks record which boxes belong to the result, so the array can then be overwritten
        // from the start. Walking the patcher's list backwards gives front to back order: with A,
        // B, C in the patcher and {A, C} passed in, the result is {C, A}. Without a mark bit the
        // order is left as it was.
        jpatcher_box_marktemp(p, count, boxes);
        std::vector<void *> items = list_items(p->boxes);
        long out = 0;
        for (auto it = items.rbegin(); it != items.rend() && out < count; ++it)
            if (jbox *b = as_box(*it); b && (b->tempmark & bit)) atom_setobj(&boxes[out++], b);
    }
    jpatcher_box_poptemp(p);
    return 0;
}

static long sort_by(void *patcher, symbol *kind, long count, atom *boxes, bool left) {
    if (!patcher || !boxes) return -1;
    if (count <= 1) return 0;
    // Here null or patching_rect means patching coordinates and any other kind means presentation
    // coordinates, unlike in rect_of, where only presentation_rect does.
    bool pres = kind && kind != psym().patching_rect;
    std::stable_sort(boxes, boxes + count, [&](const atom &a, const atom &b) {
        jbox *x = entry_box(a), *y = entry_box(b);
        // Entries that are not boxes go after the boxes and count as equal to one another. This
        // keeps the comparison a strict weak ordering, which std::stable_sort requires.
        if (!x || !y) return x != nullptr;
        const rect &rx = pres ? x->presentation_rect : x->patching_rect;
        const rect &ry = pres ? y->presentation_rect : y->patching_rect;
        return left ? rx.x < ry.x : rx.y < ry.y;
    });
    return 0;
}

KIV_API long jpatcher_boxlist_sortbyleft(void *p, symbol *kind, long count, atom *boxes) {
    return sort_by(p, kind, count, boxes, true);
}
KIV_API long jpatcher_boxlist_sortbytop(void *p, symbol *kind, long count, atom *boxes) {
    return sort_by(p, kind, count, boxes, false);
}

// *boxes is a sysmem block owned by the caller and *stored the number of atoms it is sized for.
// Start with a null pointer to get a new block; later calls resize it, down as well as up,
// whenever the count changes.
KIV_API kiv_err jpatcher_atoms_ensure(long count, long *stored, atom **boxes) {
    if (!stored || !boxes) return KIV_ERR_GENERIC;
    // A count of 0 or less does not free the block. The pointer stays with the caller, and the
    // next positive count resizes it because it differs from the stored 0.
    if (count <= 0) {
        *stored = 0;
        return KIV_ERR_NONE;
    }
    if (!*boxes || count != *stored) {
        void *m = *boxes ? sysmem_resizeptr(*boxes, long(count * sizeof(atom))) : sysmem_newptr(long(count * sizeof(atom)));
        if (!m) {
            *stored = 0;
            return KIV_ERR_GENERIC;
        }
        *boxes = static_cast<atom *>(m);
    }
    *stored = count;
    return KIV_ERR_NONE;
}

KIV_API kiv_err jpatcher_atoms_copy(long count, const atom *src, atom **dst) {
    if (!src || !dst) return KIV_ERR_GENERIC;
    // A new block is made only when *dst is null, and holds at least one atom so that success
    // leaves *dst non-null even for an empty copy. A block passed in must already have room for
    // count atoms and must not overlap src.
    if (!*dst) {
        *dst = static_cast<atom *>(sysmem_newptr(long((count > 0 ? count : 1) * sizeof(atom))));
        if (!*dst) return KIV_ERR_GENERIC;
    }
    if (count > 0) std::memcpy(*dst, src, size_t(count) * sizeof(atom));
    return KIV_ERR_NONE;
}

// ---- picks -------------------------------------------------------------------------------------------

KIV_API long jpatcher_boxatpoint(void *patcher, void *view, double x, double y, long count, atom *boxes,
                                 void **outbox) {
    if (!outbox) return -1;
    *outbox = nullptr;
    // An empty list is a success with a null box, so callers must check *outbox and not just the
    // return value.
    if (count <= 0 || !boxes) return 0;
    *outbox = pick(as_patcher(patcher), kind_for(view), x, y, count, boxes);
    return 0;
}

KIV_API long jpatcher_findnearestiolet(void *patcher, void *view, double x, double y, void *excluded, long iolet,
                                       long outlets, long inlets, long count, atom *boxes, void **outbox,
                                       long *outindex) {
    (void)patcher;
    if (!outbox || !outindex) return -1;
    *outbox = nullptr;
    *outindex = -1;
    if (!boxes) return 0;
    symbol *kind = kind_for(view);
    // The excluded box is the other end of the cord being considered: it is never a result itself,
    // and when given it also limits the search to iolets it could connect to through its own
    // iolet. Null turns both rules off.
    jbox *ex = as_box(excluded);
    double best = k_far;
    for (long i = 0; i < count; i++) {
        jbox *b = entry_box(boxes[i]);
        if (!b || b == ex) continue;
        const rect *r = rect_of(b, kind);
        // Outlets are examined before inlets, and only a strictly smaller distance replaces the
        // best, so ties go to the earlier box, then to an outlet, then to the lower index.
        for (int side = 0; side < 2; side++) {
            long isoutlet = side == 0;
            if ((isoutlet && !outlets) || (!isoutlet && !inlets)) continue;
            long n = isoutlet ? jbox_getnumoutlets(b) : jbox_getnuminlets(b);
            for (long k = 0; k < n; k++) {
                // For an outlet of b, the excluded box is the destination and iolet its inlet; for
                // an inlet of b, it is the source and iolet its outlet.
                if (ex && (isoutlet ? !jbox_canconnect(ex, b, k, iolet) : !jbox_canconnect(b, ex, iolet, k))) continue;
                rect z{};
                if (jbox_get_ioletrect(b, k, &z, isoutlet) != KIV_ERR_NONE) continue;
                double cx = r->x + z.x + z.width / 2, cy = r->y + z.y + z.height / 2;
                double d = (cx - x) * (cx - x) + (cy - y) * (cy - y);
                if (d < best) {
                    best = d;
                    *outbox = b;
                    *outindex = k;
                }
            }
        }
    }
    return 0;
}

KIV_API long jpatcher_findnearestoutlet(void *patcher, void *view, double x, double y, long count, atom *boxes,
                                        void **outbox, long *outindex) {
    // The iolet argument of 0 has no effect, since it is read only when there is an excluded box.
    return jpatcher_findnearestiolet(patcher, view, x, y, nullptr, 0, 1, 0, count, boxes, outbox, outindex);
}

KIV_API long jpatcher_findnearestinlet(void *patcher, void *view, double x, double y, long count, atom *boxes,
                                       void **outbox, long *outindex) {
    return jpatcher_findnearestiolet(patcher, view, x, y, nullptr, 0, 0, 1, count, boxes, outbox, outindex);
}

KIV_API long jpatcher_nextboxindirection(void *patcher, void *view, void *box, long direction, void **outbox) {
    jpatcher *p = as_patcher(patcher);
    jbox *ref = as_box(box);
    if (!outbox) return -1;
    *outbox = nullptr;
    if (!p || !ref) return -1;
    symbol *kind = kind_for(view);
    const rect &R = *rect_of(ref, kind);
    jbox *best = nullptr;
    double bestd = 0;
    bool bestover = false;
    for (void *item : list_items(p->boxes)) {
        jbox *c = as_box(item);
        if (!c || c == ref) continue;
        const rect &C = *rect_of(c, kind);
        double d = 0;
        bool over = false;
        // The ranges are closed, so 0 to 10 and 10 to 20 overlap. The last clause catches the
        // first range enclosing the second, when neither of its ends lies inside it.
        auto overlaps = [](double a0, double a1, double b0, double b1) {
            return (a0 >= b0 && a0 <= b1) || (a1 >= b0 && a1 <= b1) || (a0 <= b0 && a1 >= b1);
        };
        switch (direction) {
        // The distance is the gap between facing edges, or, when the boxes overlap along this
        // axis, the distance between their leading edges. With R.y = 100, a box at y 40 of height
        // 20 is 40 away; one at y 90 of height 30 gives 100 - 120 = -20 and so falls back to 100 -
        // 90 = 10.
        case 1: d = R.y - (C.y + C.height); if (d < 0) d = R.y - C.y; break;
        case 2: d = C.y - (R.y + R.height); if (d < 0) d = (C.y + C.height) - (R.y + R.height); break;
        case 3: d = R.x - (C.x + C.width); if (d < 0) d = R.x - C.x; break;
        case 4: d = C.x - (R.x + R.width); if (d < 0) d = (C.x + C.width) - (R.x + R.width); break;
        default: return -1;
        }
        // Directions 1 and 2 move vertically, so alignment is judged by the horizontal spans; 3
        // and 4 use the vertical spans.
        if (direction <= 2)
            over = overlaps(C.x, C.x + C.width, R.x, R.x + R.width);
        else
            over = overlaps(C.y, C.y + C.height, R.y, R.y + R.height);
        if (!(d > 0)) continue;
        // Alignment outranks distance: an overlapping box 200 away replaces one 30 away that is
        // off to the side. Between boxes of the same standing the nearer wins, and on a tie the
        // later one in the patcher's list.
        if (!best || (over && !bestover) || (over == bestover && !(d > bestd))) {
            best = c;
            bestd = d;
            bestover = over;
        }
    }
    *outbox = best;
    return 0;
}

KIV_API long jpatcher_lineatpoint(void *patcher, void *, const jgraphics_point *pt, void **outline, long *outnumber) {
    jpatcher *p = as_patcher(patcher);
    if (!p || !pt || !outline) return -1;
    *outline = nullptr;
    if (outnumber) *outnumber = -1;
    symbol *hittest = gensym("hittest");
    for (void *l : list_items(p->lines)) {
        if (!l || !object_is_valid(l)) continue;
        atom av[4], rv;
        // The cord is asked about a 5 by 5 rectangle around the point, which makes a thin line
        // easier to hit: for 10,10 it starts at 8,8 and reaches to 13,13.
        atom_setfloat(&av[0], pt->x - 2);
        atom_setfloat(&av[1], pt->y - 2);
        atom_setfloat(&av[2], 5);
        atom_setfloat(&av[3], 5);
        // Cleared for each cord, so one that accepts the message without setting a result reaches
        // the final else and is skipped.
        rv.tag = atomtype_nothing;
        rv.value.l = 0;
        if (object_method_typed(l, hittest, 4, av, &rv) != KIV_ERR_NONE) continue;
        int64_t n = -1;
        if (rv.tag == atomtype_long) {
            n = rv.value.l;
        } else if (rv.tag == atomtype_float) {
            n = int64_t(rv.value.f);
        } else if (rv.tag == atomtype_sym && rv.value.s) {
            char *end = nullptr;
            // The whole symbol must be a decimal number: "12" is taken as 12, while "12x" stops
            // before the end and draws the warning.
            n = std::strtoll(rv.value.s->name, &end, 10);
            if (!end || end == rv.value.s->name || *end) {
                object_warn(nullptr, "%s: bad number", rv.value.s->name);
                n = 0;
            }
        } else {
            continue;
        }
        // A negative number means a miss. The first cord in list order to report 0 or more is the
        // answer, and its number is handed on cut to 32 bits.
        if (n >= 0) {
            *outline = l;
            if (outnumber) *outnumber = long(int32_t(n));
            return 0;
        }
    }
    return 0;
}

// ---- hit test and extent --------------------------------------------------------------------------------

KIV_API long jpatcher_hittest(void *patcher, void *view, const jgraphics_point *pt, long *code, void **box,
                              long *index) {
    // The outputs are cleared before the arguments are checked, so they hold defined values on the
    // error returns as well.
    if (code) *code = 0;
    if (box) *box = nullptr;
    if (index) *index = 0;
    jpatcher *p = as_patcher(patcher);
    if (!p || !view || !pt) return -1;
    bool pres = view_presentation(view);
    // This scope holds the marks for boxes already tried, and each return from here on must pop
    // it.
    jpatcher_box_pushtemp(p);
    uint32_t bit = p->tempmark;
    long count = 0;
    atom *boxes = nullptr;
    kiv_err e = jpatcher_getboxes(p, &count, &boxes);
    if (e != KIV_ERR_NONE) {
        jpatcher_box_poptemp(p);
        return e;
    }
    // The box record's own flags are the values of its `hidden`, `ignoreclick`,
    // `background` and `presentation` attributes: one pass reads them in place.
    bool bglocked = p->bglocked != 0;
    // In a presentation view only boxes flagged for presentation can be hit. Background boxes drop
    // out only while the patcher's background is locked.
    filter(&count, boxes, [&](jbox *b) {
        return !b->hidden && !b->ignoreclick && !(bglocked && b->background) && (!pres || b->presentation);
    });
    symbol *kind = pres ? psym().presentation_rect : psym().patching_rect;
    jbox *found = nullptr;
    long hit = 0, which = 0;
    // pick proposes one candidate at a time and may return a box that merely lies near the point;
    // jbox_hittest has the last word. A code of 0 marks the box and filters it out, so the list
    // shrinks each round and the loop ends.
    while (count > 0) {
        jbox *b = pick(p, kind, pt->x, pt->y, count, boxes);
        if (!b) break;
        long c = 0, i = 0;
        jbox_hittest(b, view, pt, 0, &c, &i);
        if (c) {
            found = b;
            hit = c;
            which = i;
            break;
        }
        if (!bit) break;  // no mark scope left: nothing can be dropped
        b->tempmark |= bit;
        jpatcher_boxlist_unmarked(p, &count, boxes);
    }
    if (boxes) sysmem_freeptr(boxes);
    if (code) *code = hit;
    if (box) *box = found;
    if (index) *index = found ? which : 0;
    jpatcher_box_poptemp(p);
    return 0;
}

KIV_API long jpatcher_getboundingrect(void *patcher, void *view, long count, atom *boxes, rect *r) {
    jpatcher *p = as_patcher(patcher);
    if (!p || !r) return -1;
    *r = rect{0, 0, 0, 0};
    atom *own = nullptr;
    // A count of 0 means all boxes of the patcher. That list is allocated here and kept in own, so
    // that only it, never the caller's array, is freed at the end.
    if (count == 0) {
        if (jpatcher_getboxes(p, &count, &own) != KIV_ERR_NONE || count == 0) return 0;
        boxes = own;
    }
    bool pres = view_presentation(view);
    // The edges start inverted so that the first rectangle replaces them all. any records whether
    // that happened; if not, the zero rectangle set above remains.
    double l = k_far, t = k_far, rr = -k_far, bb = -k_far;
    bool any = false;
    for (long i = 0; i < count && boxes; i++) {
        jbox *b = box_from_atom(p, boxes[i]);
        if (!b) continue;
        if (view && jbox_hiddeninview(b, view)) continue;
        const rect &q = pres ? b->presentation_rect : b->patching_rect;
        l = std::min(l, q.x);
        t = std::min(t, q.y);
        rr = std::max(rr, q.x + q.width);
        bb = std::max(bb, q.y + q.height);
        any = true;
    }
    if (!pres && boxes) {
        long nl = 0;
        atom *lines = nullptr;
        // Hidden cords are left out only in a locked view; without a view, or in an unlocked one,
        // they count towards the extent.
        bool unlocked = !view || !object_attr_getlong(view, psym().locked);
        if (jpatcher_getlinesbetween(p, count, boxes, &nl, &lines) == KIV_ERR_NONE) {
            for (long i = 0; i < nl; i++) {
                auto *line = static_cast<jpatchline *>(lines[i].value.o);
                if (!line || !object_is_valid(line) || (!unlocked && line->hidden)) continue;
                long ac = 0;
                atom *av = nullptr;
                // The attribute is read as x, y, width, height. A box at 10,10 of size 50 by 20
                // with a cord box at 0,15 of size 5 by 40 gives edges 0, 10, 60 and 55, so the
                // result is 0,10 with size 60 by 45.
                if (object_attr_getvalueof(line, psym().boundingbox, &ac, &av) == KIV_ERR_NONE && ac >= 4) {
                    double x = atom_getfloat(&av[0]), y = atom_getfloat(&av[1]);
                    l = std::min(l, x);
                    t = std::min(t, y);
                    rr = std::max(rr, x + atom_getfloat(&av[2]));
                    bb = std::max(bb, y + atom_getfloat(&av[3]));
                    any = true;
                }
                // Freed outside the test above, because a value with fewer than four atoms is
                // ignored but still has to be released.
                if (av) sysmem_freeptr(av);
            }
        }
        if (lines) sysmem_freeptr(lines);
    }
    if (own) sysmem_freeptr(own);
    if (any) *r = rect{l, t, rr - l, bb - t};
    return 0;
}

}  // extern "C"
