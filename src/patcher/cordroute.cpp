// Cord geometry: the end points, the intermediate points with their snapping
// and straight flags, the right-angled `lineup`, the automatic `route` around
// boxes (an A* search over 3-pixel cells), the cached drawing path with its
// curves and rounded corners, its bounds and the hit test.
//
// Points are kept at full precision; only the drawing snaps them to pixel
// centres. The path is built once and kept with its bounds until something
// moves, so that a view repaints a cord by stroking the cached path.
#include "patcher/cordroute.h"
#include "patcher/cordprobes.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <vector>

#include "app/preferences.h"
#include "graphics/graphics.h"
#include "kernel/class_internal.h"
#include "kiv/astar.h"
#include "kiv/jpatcher.h"
#include "kiv/kiv.h"
#include "patcher/patcher.h"
#include "patcher/symbols.h"

// Obstacles of one `route` search, in whole pixels.
struct jpatchline_obstacles {
    // Position and size in pixels; cell_in converts nothing, so these must stay in pixels and not
    // in search cells. route adds a box only when its width and height are positive.
    struct box {
        long x, y, w, h;
    };
    std::vector<box> hard;  // the boxes themselves
    std::vector<box> soft;  // the boxes grown by 10 on every side
};

namespace kiv {

namespace {

// Curvature at rest. It scales the control handles of a curve (0.3 gives 30 pixels) and the corner
// radius of a curved cord (0.3 * 50 = 15 pixels).
constexpr double k_curvature = 0.3;
constexpr double k_snap_pixel = 0.5;
// A first or last point less than this far sideways from its iolet counts as straight below or
// above it and is pulled into line.
constexpr double k_straight_window = 6.0;
// Side of one search cell in pixels: cell 17 starts at pixel 51. route divides by it on the way in
// and multiplies on the way out.
constexpr long k_cell = 3;

std::atomic<long> g_route_budget{1500};
// -1 leaves the choice to the setting; 0 or 1 forces straight or curved cords.
std::atomic<long> g_curved_override{-1};

// Leaves the state at its defaults, so g_animation can be called without a null check even when no
// hook is installed.
void no_animation(jpatchline *, patchline_animation_state *) {}
patchline_animation_fn g_animation = &no_animation;

symbol *cord_classname() {
    static symbol *const s = gensym("jpatchline");
    return s;
}

// The cord when x is a live cord; null otherwise.
jpatchline *cord(void *x) {
    // Validity is tested before the class is looked up and before the cast, because x arrives as a
    // plain pointer from callers of the C functions.
    if (!x || !object_is_valid(x)) return nullptr;
    class_record *c = registry_class_of(x);
    return c && c->name == cord_classname() ? static_cast<jpatchline *>(x) : nullptr;
}

// ---- points ---------------------------------------------------------------------------

long count_of(const jpatchline *l) { return l->points ? long(l->points->count) : 0; }
// Needs a points block. Callers check count_of first, since a count above zero implies that the
// block exists.
double *xy_of(jpatchline *l) { return jpatchline_points_xy(l->points); }

// Header and coordinates share one cleared allocation, so a new block starts with count 0 and a
// single sysmem_freeptr releases it. Small requests are raised to room for 10 points.
jpatchline_points *points_block(long capacity) {
    if (capacity < 10) capacity = 10;
    auto *pts = static_cast<jpatchline_points *>(
        sysmem_newptrclear(long(sizeof(jpatchline_points) + size_t(capacity) * 2 * sizeof(double))));
    if (!pts) return nullptr;
    pts->capacity = int32_t(capacity);
    return pts;
}


// Every change to the points must end here: without the drop, the old path would go on being drawn
// and hit, and without the notification the patcher would not learn of the change.
void refresh(jpatchline *l) {
    patchline_droppath(l);
    jpatcher_linenotify(l->patcher, l, psym().linechanged);
}

// The centre of an outlet's zone (or an inlet's, raised by one pixel).
long iolet_centre(jbox *b, int64_t n, bool isoutlet, double *x, double *y) {
    // The zone is relative to the box, so the box's own position is added to get patcher
    // coordinates. On failure x and y keep their values.
    rect zone{};
    kiv_err e = jbox_get_ioletrect(b, long(n), &zone, isoutlet ? 1 : 0);
    if (e != KIV_ERR_NONE) return e;
    const rect &box = b->patching_rect;
    *x = box.x + zone.x + zone.width / 2;
    *y = box.y + zone.y + zone.height / 2 - (isoutlet ? 0 : 1);
    return 0;
}

// Where the cord begins: the outlet if there is one, else the first stored point. A cord with
// neither falls back to its inlet, so both ends coincide. Only a cord with no boxes and no points
// fails with -1, apart from a failed iolet lookup.
long start_point(jpatchline *l, double *x, double *y) {
    if (l->box1) return iolet_centre(l->box1, l->outletnum, true, x, y);
    if (count_of(l) == 0) {
        if (!l->box2) return -1;
        return iolet_centre(l->box2, l->inletnum, false, x, y);
    }
    *x = xy_of(l)[0];
    *y = xy_of(l)[1];
    return 0;
}

// Mirror of start_point: the inlet, else the last stored point, else the outlet.
long end_point(jpatchline *l, double *x, double *y) {
    if (l->box2) return iolet_centre(l->box2, l->inletnum, false, x, y);
    long n = count_of(l);
    if (n == 0) {
        if (!l->box1) return -1;
        return iolet_centre(l->box1, l->outletnum, true, x, y);
    }
    *x = xy_of(l)[2 * (n - 1)];
    *y = xy_of(l)[2 * (n - 1) + 1];
    return 0;
}

// Stores point index (count - 1 when out of range), snapped towards its
// reference point when within `straightthresh` of being vertical or
// horizontal. -1 without points.
long set_point(jpatchline *l, long index, double x, double y) {
    long n = count_of(l);
    if (n == 0) return -1;
    if (index < 0 || index >= n) index = n - 1;
    double *xy = xy_of(l);
    if (l->straightthresh > 0) {
        double rx = 0, ry = 0;
        long known = -1;
        // The first point has no stored predecessor, so it is measured against the outlet, or on a
        // loose start against the next point, or against the end when it is the only point. Later
        // points use the one before them.
        if (index == 0) {
            if (l->box1)
                known = start_point(l, &rx, &ry);
            else if (n < 2)
                known = end_point(l, &rx, &ry);
            else
                rx = xy[2], ry = xy[3], known = 0;
        } else {
            rx = xy[2 * (index - 1)], ry = xy[2 * (index - 1) + 1], known = 0;
        }
        if (known == 0) {
            // The smaller deviation decides. With a threshold of 5 and a reference at (100, 50),
            // (103, 90) becomes (100, 90) and (140, 52) becomes (140, 50). The first point after
            // an outlet is not levelled with it, which would make the cord leave the outlet
            // sideways.
            double dx = std::fabs(rx - x), dy = std::fabs(ry - y);
            if (dx <= dy && dx <= l->straightthresh)
                x = rx;
            else if (dx > dy && dy <= l->straightthresh && (index > 0 || !l->box1))
                y = ry;
        }
    }
    xy[2 * index] = x;
    xy[2 * index + 1] = y;
    return 0;
}

// Puts the straight flags into the points; true when a point moved.
bool apply_straight(jpatchline *l) {
    long n = count_of(l);
    // With fewer than two points the flags have no effect.
    if (n < 2) return false;
    double *xy = xy_of(l);
    bool changed = false;
    double x = 0, y = 0;
    if (l->straightstart && start_point(l, &x, &y) == 0) {
        // On an attached cord the first stored point is lined up with the outlet. On a loose one
        // the start is point 0 itself, so point 1 is the one that moves. The end below works the
        // same way, with the last point or the one before it.
        long i = l->box1 ? 0 : 1;
        if (xy[2 * i] != x) xy[2 * i] = x, changed = true;
    }
    if (l->straightend && end_point(l, &x, &y) == 0) {
        long i = l->box2 ? n - 1 : n - 2;
        if (xy[2 * i] != x) xy[2 * i] = x, changed = true;
    }
    return changed;
}

// The points are moved whatever the flag says; the flag only decides whether a move also drops the
// path and notifies the patcher.
long straighten(jpatchline *l, long flag) {
    bool changed = apply_straight(l);
    if (flag && changed) refresh(l);
    return 0;
}

// ---- messages ---------------------------------------------------------------------------

long insertsegment(jpatchline *l, long index, double x, double y) {
    long n = count_of(l);
    // An index outside the existing points appends; a valid one inserts before that point.
    if (index < 0 || index >= n) index = n;
    // A cord without points has no block yet: the first point makes one.
    if (!l->points || n >= l->points->capacity) {
        jpatchline_points *grown = points_block(long(l->points ? l->points->capacity : 0) + 20);
        if (!grown) {
            error("jpatchline: out of memory");
            return KIV_ERR_OUT_OF_MEMORY;
        }
        // The old points are copied and the count carried over before the old block is freed. If
        // the allocation fails, the cord still has its old points.
        if (n > 0) std::memcpy(jpatchline_points_xy(grown), xy_of(l), size_t(n) * 2 * sizeof(double));
        grown->count = int32_t(n);
        if (l->points) sysmem_freeptr(l->points);
        l->points = grown;
    }
    // Must be fetched after the growth above, which may have replaced the block.
    double *xy = xy_of(l);
    // The ranges overlap, hence memmove. Inserting at 1 among 3 points shifts points 1 and 2 to 2
    // and 3; appending moves nothing. The new point is stored as given, without the snapping of
    // set_point.
    std::memmove(xy + 2 * (index + 1), xy + 2 * index, size_t(n - index) * 2 * sizeof(double));
    xy[2 * index] = x;
    xy[2 * index + 1] = y;
    l->points->count++;
    refresh(l);
    return 0;
}

long removesegment(jpatchline *l, long index) {
    long n = count_of(l);
    if (n == 0) return 0;
    // An index out of range removes the last point. The block keeps its capacity for later
    // insertions.
    if (index < 0 || index >= n) index = n - 1;
    double *xy = xy_of(l);
    std::memmove(xy + 2 * index, xy + 2 * (index + 1), size_t(n - index - 1) * 2 * sizeof(double));
    l->points->count--;
    refresh(l);
    return 0;
}

long setmidpoint(jpatchline *l, long index, double x, double y) {
    long e = set_point(l, index, x, y);
    if (e) return e;
    refresh(l);
    return 0;
}

long offsetmidpoints(jpatchline *l, double dx, double dy) {
    long n = count_of(l);
    if (n == 0) return 0;
    double *xy = xy_of(l);
    for (long i = 0; i < n; i++) xy[2 * i] += dx, xy[2 * i + 1] += dy;
    // The shift also moved points that belong under or over an iolet, so the straight flags pull
    // them back into line before the redraw.
    apply_straight(l);
    refresh(l);
    return 0;
}

long movesegment(jpatchline *l, symbol *, long argc, atom *argv, atom *rv) {
    if (argc < 3 || !argv) return -1;
    long index = long(atom_getlong(&argv[0]));
    double dx = atom_getfloat(&argv[1]), dy = atom_getfloat(&argv[2]);
    bool free_move = argc >= 4 && atom_getlong(&argv[3]) != 0;
    long n = count_of(l);
    // Segment `index` joins points index - 1 and index, so only segments between two stored points
    // can move; with 3 points those are 1 and 2. The runs to the outlet and inlet are refused.
    if (index < 1 || index >= n) return -1;
    double *xy = xy_of(l);
    double *a = xy + 2 * (index - 1), *b = xy + 2 * index;
    // Unless the fourth argument asks for a free move, a vertical segment only slides sideways and
    // a horizontal one only up or down, which keeps its neighbours right-angled. Moving (50,
    // 20)-(50, 80) by (7, 3) gives (57, 20)-(57, 80). Slanted segments move both ways.
    if (!free_move) {
        if (a[0] == b[0])
            dy = 0;
        else if (a[1] == b[1])
            dx = 0;
    }
    a[0] += dx, a[1] += dy;
    b[0] += dx, b[1] += dy;
    refresh(l);
    if (rv) atom_setlong(rv, 0);
    return 0;
}

long straighten_method(jpatchline *l, symbol *, long argc, atom *argv, atom *rv) {
    long flag = argc >= 1 && argv ? long(atom_getlong(&argv[0])) : 1;
    long r = straighten(l, flag);
    if (rv) atom_setlong(rv, r);
    return 0;
}

// Replaces the points by pairs of doubles.
void set_points(jpatchline *l, const std::vector<double> &xy) {
    // Goes through the atom form so that routed points get the same limit, snapping, straight
    // flags and refresh as points set from outside.
    std::vector<atom> av(xy.size());
    for (size_t i = 0; i < xy.size(); i++) atom_setfloat(&av[i], xy[i]);
    patchline_setmidpoints(l, long(av.size()), av.data());
}

long lineup(jpatchline *l) {
    double sx = 0, sy = 0, ex = 0, ey = 0;
    if (start_point(l, &sx, &sy) != 0 || end_point(l, &ex, &ey) != 0) return -1;
    // With the end below the start, two points at half height are enough: (100, 50) to (200, 150)
    // gets (100, 100) and (200, 100). Otherwise the cord drops 10 pixels, crosses halfway between
    // the ends and comes in from 10 pixels above: (100, 200) to (200, 50) gets (100, 210), (150,
    // 210), (150, 40) and (200, 40).
    if (ey > sy) {
        double m = (sy + ey) / 2;
        set_points(l, {sx, m, ex, m});
    } else {
        double c = (sx + ex) / 2;
        set_points(l, {sx, sy + 10, c, sy + 10, c, ey - 10, ex, ey - 10});
    }
    return 0;
}

// ---- routing ----------------------------------------------------------------------------

bool contains(const rect &outer, const rect &inner) {
    return outer.x <= inner.x && outer.y <= inner.y && outer.x + outer.width >= inner.x + inner.width &&
           outer.y + outer.height >= inner.y + inner.height;
}

// cx and cy are the cell's top left corner in pixels. Touching edges do not overlap: for a box
// starting at x = 30, the cell at 27 is outside and the cell at 30 is inside.
bool cell_in(const std::vector<jpatchline_obstacles::box> &list, long cx, long cy) {
    for (const auto &r : list)
        if (cx < r.x + r.w && r.x < cx + k_cell && cy < r.y + r.h && r.y < cy + k_cell) return true;
    return false;
}

// The price of one step of the route search; the cord is the search's owner.
long movementcost(astar *search, astarnode *node, long x, long y, long direction) {
    if (!search || !node) return 0;
    long dx = std::labs(x - node->x), dy = std::labs(y - node->y);
    // A straight step costs 10 per cell and a diagonal one 14, close to 10 times the square root
    // of 2. Changing direction doubles the price, so routes with few bends win.
    long cost = dx == dy ? 14 * dx : 10 * (dx + dy);
    if (direction != node->direction) cost *= 2;
    long cx = k_cell * x, cy = k_cell * y;
    // Cells left of or above the patcher's origin are possible but ten times dearer; obstacles are
    // not looked up for them.
    if (cx < 0 || cy < 0) return cost * 10;
    jpatchline *l = cord(search->owner);
    // Obstacles raise the price instead of forbidding the cell, so a route can still cross a box
    // when nothing else is affordable. One straight step that turns costs 20 in the open, 40 near
    // a box and 1000 inside one. The hard list is tested first because a soft box covers its hard
    // one too.
    if (const jpatchline_obstacles *o = l ? cord_obstacles(l) : nullptr) {
        if (cell_in(o->hard, cx, cy))
            cost *= 50;
        else if (cell_in(o->soft, cx, cy))
            cost *= 2;
    }
    return cost;
}

long route(jpatchline *l) {
    double sx = 0, sy = 0, ex = 0, ey = 0;
    if (start_point(l, &sx, &sy) != 0 || end_point(l, &ex, &ey) != 0) return -1;
    // The extra block carries the obstacles from here to movementcost, which gets only the search
    // and its owner, the cord.
    jpatchline_extra *extra = cord_extra_make(l);
    if (!extra) return -1;
    auto *obstacles = new jpatchline_obstacles;
    rect src = l->box1 ? l->box1->patching_rect : rect{};
    rect dst = l->box2 ? l->box2->patching_rect : rect{};
    if (l->patcher && l->patcher->boxes) {
        for (void *o : list_items(l->patcher->boxes)) {
            jbox *b = as_box(o);
            if (!b) continue;
            const rect &r = b->patching_rect;
            // A box that encloses the source or destination box, such as a background panel, is no
            // obstacle; otherwise the whole area around that end would be priced as blocked. The
            // source and destination boxes themselves do count.
            if (l->box1 && b != l->box1 && contains(r, src)) continue;
            if (l->box2 && b != l->box2 && contains(r, dst)) continue;
            long x = long(r.x), y = long(r.y), w = long(r.width), h = long(r.height);
            if (w <= 0 || h <= 0) continue;
            obstacles->hard.push_back({x, y, w, h});
            obstacles->soft.push_back({x - 10, y - 10, w + 20, h + 20});
        }
    }
    extra->obstacles = obstacles;
    long result = -1;
    std::vector<double> pts;
    if (astar *search = astar_new(l, patchline_route_budget())) {
        // Restricts the search to horizontal and vertical steps, which the trimming of the ends
        // below relies on.
        search->orthogonal = 1;
        // The search runs from the cell row below the outlet to the row above the inlet. A start
        // height of 50 gives row 50 / 3 + 1 = 17, an end height of 60 gives row 60 / 3 - 1 = 19.
        long gx = long(ex) / k_cell, gy = long(ey) / k_cell - 1;
        result = astar_search(search, long(sx) / k_cell, long(sy) / k_cell + 1, gx, gy);
        if (result == 0) {
            std::vector<astarnode *> cells;
            // The parents lead from the goal back to the start, hence the reversal. The nodes are
            // turned into coordinates before the search is freed.
            for (astarnode *n = astar_getnode(search, gx, gy); n; n = n->parent) cells.push_back(n);
            std::reverse(cells.begin(), cells.end());
            if (cells.size() == 1) cells.push_back(cells[0]);
            auto keep = [&pts](const astarnode *n) {
                pts.push_back(double(k_cell * n->x));
                pts.push_back(double(k_cell * n->y));
            };
            keep(cells.front());
            // Only corners are kept, the cells where the step in differs from the step out. Cells
            // (10, 17), (10, 18), (10, 19), (11, 19) leave (30, 51), (30, 57), (33, 57) in pixels.
            for (size_t i = 1; i + 1 < cells.size(); i++) {
                long bx = cells[i]->x - cells[i - 1]->x, by = cells[i]->y - cells[i - 1]->y;
                long ax = cells[i + 1]->x - cells[i]->x, ay = cells[i + 1]->y - cells[i]->y;
                if (ax != bx || ay != by) keep(cells[i]);
            }
            keep(cells.back());
        }
        object_free(search);
    }
    if (result == 0) {
        // The ends: the first and last segments run vertically out of the
        // outlet and into the inlet.
        size_t n = pts.size() / 2;
        // With only two points the crossing is made level, since the vertical runs at both ends
        // already cover the height between them.
        if (n == 2) {
            pts[3] = pts[1];
        } else if (n > 2) {
            // A point that only lengthens the vertical run at either end is dropped. In the
            // example above (30, 51) goes, leaving (30, 57) and (33, 57).
            if (pts[2 * (n - 1)] == pts[2 * (n - 2)]) pts.resize(pts.size() - 2);
            if (pts.size() >= 4 && pts[2] == pts[0]) pts.erase(pts.begin(), pts.begin() + 2);
        }
        // Cell positions are rounded down to multiples of 3, so the outer points take the exact x
        // of the iolets. With ends at x = 31.5 and x = 34 the example becomes (31.5, 57), (34,
        // 57). This has to follow the trimming, which compares cell positions for equality.
        if (!pts.empty()) {
            pts[0] = sx;
            pts[pts.size() - 2] = ex;
        }
        set_points(l, pts);
    } else {
        // Without a route the cord still gets right-angled points, but the search's failure code
        // is what the caller receives.
        lineup(l);
    }
    // Detached before deletion, so that the extra block holds no dangling pointer.
    extra->obstacles = nullptr;
    delete obstacles;
    return result;
}

// ---- the drawing path ---------------------------------------------------------------------

double snap(double v) { return double(long(v)) + k_snap_pixel; }

// A curve segment from (x0, y0) to (x1, y1) with curvature c and wiggle phase w.
void curve_segment(jgraphics *g, double x0, double y0, double x1, double y1, double c, double w) {
    // Phase 1 is rest. A vertical curve at rest would look like a line, so a line is drawn.
    if (w == 1 && x0 == x1) {
        jgraphics_line_to(g, snap(x1), snap(y1));
        return;
    }
    const double dx = x1 - x0, dy = y1 - y0;
    const double L = std::hypot(dx, dy);
    // Short segments bend less in proportion: at length 50 a curvature of 0.3 becomes 0.15. The
    // wiggle below shrinks the same way.
    if (L < 100) c = c * L / 100;
    double wiggle = 0;
    if (w < 1) {
        double p = w < 0 ? 0 : w;
        // Two damped swings of at most 25 pixels, zero at phase 0 and again at phase 1, so the
        // cord comes to rest without a jump. At phase 0.125 the offset is about 20.7.
        wiggle = 25 * std::sin(4 * M_PI * p) * std::exp(-1.5 * p);
        if (L < 100) wiggle *= L / 100;
    }
    // Tall segments get longer handles: the factor grows from 1 at 50 pixels of height to 1.8 at
    // 190 and stays there.
    const double k = std::fabs(dy) > 50 ? 1 + 0.8 * std::min(std::fabs(dy) - 50, 140.0) / 140 : 1;
    double ox = 0, oy = 0;
    // The offset is perpendicular to the segment and is applied with opposite signs to the two
    // control points, which gives an S shape. Coincident ends have no direction and get none.
    if (L > 0) ox = -dy * wiggle / L, oy = dx * wiggle / L;
    double c1x = double(long(x0 + ox)), c2x = double(long(x1 - ox));
    // The handles point down from the start and up from the end, so the curve leaves the outlet
    // downwards and enters the inlet from above.
    const double d = c * k * 100;
    double c1y = double(long(y0 + oy + d)), c2y = double(long(y1 - oy - d));
    // When the end is higher, the handles also lean sideways towards the other end, by at most 30
    // pixels and no more than the rise. With 100 across, 40 up and curvature 0.3 the candidates
    // are 60, 30 and 40, so the lean is 30.
    if (y1 < y0) {
        double s = double(long(std::min({2 * std::fabs(dx) * c * k, 30.0, y0 - y1})));
        if (x1 <= x0)
            c1x -= s, c2x += s;
        else
            c1x += s, c2x -= s;
    }
    const double e = k_snap_pixel;
    jgraphics_curve_to(g, c1x + e, c1y + e, c2x + e, c2y + e, double(long(x1)) + e, double(long(y1)) + e);
}

}  // namespace

// ---- settings -------------------------------------------------------------------------------

long patchline_route_budget() { return g_route_budget.load(); }
void patchline_set_route_budget(long ms) { g_route_budget.store(ms); }

long patchline_curved() {
    long forced = g_curved_override.load();
    if (forced >= 0) return forced;
    return patchline_curved_setting();
}
// Any negative value removes the override; any other non-zero value counts as 1.
void patchline_set_curved_override(long v) { g_curved_override.store(v < 0 ? -1 : (v ? 1 : 0)); }

// Passing null restores the empty hook, which keeps g_animation callable.
void patchline_set_animation_hook(patchline_animation_fn fn) { g_animation = fn ? fn : &no_animation; }

double patchline_curvature(jpatchline *l) {
    double sx = 0, sy = 0, ex = 0, ey = 0;
    // A cord without points that is wide but nearly level is flattened. A height difference of 0
    // gives 0.15, 10 gives 0.225, and the value meets the normal 0.3 at 20, so moving a box causes
    // no jump.
    if (l && count_of(l) == 0 && start_point(l, &sx, &sy) == 0 && end_point(l, &ex, &ey) == 0 &&
        std::fabs(ex - sx) > 20 && std::fabs(ey - sy) < 20)
        return k_curvature - (20 - std::fabs(ey - sy)) / 40 * k_curvature;
    return k_curvature;
}
bool patchline_animating(jpatchline *l) {
    patchline_animation_state s;
    g_animation(l, &s);
    return s.animating;
}

// ---- points shared with the cord class ------------------------------------------------------

void patchline_droppath(jpatchline *l) {
    // Only the paths go; the cache block and its graphics context stay for the next build. A null
    // path is what makes getbounds build again.
    if (l->path) jgraphics_path_destroy(l->path);
    l->path = nullptr;
    if (jpatchline_pathcache *c = l->pathcache) {
        if (c->outlinepath) jgraphics_path_destroy(c->outlinepath);
        c->outlinepath = nullptr;
    }
}

kiv_err patchline_setmidpoints(jpatchline *l, long ac, atom *av) {
    // An odd atom at the end is ignored: 5 atoms make 2 points. A null av or fewer than two atoms
    // empties the cord.
    long n = av ? ac / 2 : 0;
    // A damaged file cannot make a cord allocate without bound.
    if (n > 512) n = 512;
    // No points on a cord without a points block leave it without one.
    if (n > 0 && (!l->points || l->points->capacity < n)) {
        // Nothing is copied from the old block because all its points are being replaced. On
        // failure the cord is left untouched.
        jpatchline_points *fresh = points_block(n);
        if (!fresh) return KIV_ERR_GENERIC;
        if (l->points) sysmem_freeptr(l->points);
        l->points = fresh;
    }
    // The count must be set before the points are stored, since set_point redirects an index
    // beyond the count to the last point.
    if (l->points) l->points->count = int32_t(n);
    for (long i = 0; i < n; i++) set_point(l, i, atom_getfloat(&av[2 * i]), atom_getfloat(&av[2 * i + 1]));
    patchline_updatestraight(l);
    refresh(l);
    return KIV_ERR_NONE;
}

// Derives both straight flags from where the points lie now. Cords with fewer than two points keep
// their flags.
void patchline_updatestraight(jpatchline *l) {
    long n = count_of(l);
    if (n < 2) return;
    double *xy = xy_of(l);
    double x = 0, y = 0;
    if (start_point(l, &x, &y) == 0) {
        // If the first segment is level, its outer point can slide along it to the outlet's x
        // without changing the cord's shape elsewhere.
        if (xy[1] == xy[3]) xy[0] = x;
        long i = l->box1 ? 0 : 1;
        // With an outlet at x = 100, a first point at 104 sets the flag and moves to 100, while
        // one at 108 on a slanted segment clears it.
        if (std::fabs(xy[2 * i] - x) < k_straight_window) {
            l->straightstart = 1;
            xy[0] = x;
        } else {
            l->straightstart = 0;
        }
    }
    if (end_point(l, &x, &y) == 0) {
        if (xy[2 * (n - 1) + 1] == xy[2 * (n - 2) + 1]) xy[2 * (n - 1)] = x;
        long i = l->box2 ? n - 1 : n - 2;
        if (std::fabs(xy[2 * i] - x) < k_straight_window) {
            l->straightend = 1;
            xy[2 * (n - 1)] = x;
        } else {
            l->straightend = 0;
        }
    }
    // On a loose end the assignments above leave the end point where it is; this call moves its
    // neighbour into line.
    apply_straight(l);
}

// ---- the path and the hit test ----------------------------------------------------------------

namespace {

long getbounds(jpatchline *l, rect *r) {
    if (!r) return -1;
    // The path is built on demand, so asking for bounds can replace an outdated cache. If no path
    // can be built the rectangle is empty.
    if (!l->path) jpatchline_calcpath(l);
    *r = l->path ? l->pathcache->bounds : rect{};
    return 0;
}

// Single-precision segment intersection with both parameters in [0, 1].
bool segments_cross(float ax, float ay, float bx, float by, float cx, float cy, float dx, float dy) {
    const float rx = bx - ax, ry = by - ay, sx = dx - cx, sy = dy - cy;
    const float den = rx * sy - ry * sx;
    // Parallel segments, including those on the same line and those of zero length, count as not
    // crossing.
    if (den == 0) return false;
    const float t = ((cx - ax) * sy - (cy - ay) * sx) / den;
    const float u = ((cx - ax) * ry - (cy - ay) * rx) / den;
    return t >= 0 && t <= 1 && u >= 0 && u <= 1;
}

bool segment_hits(double ax, double ay, double bx, double by, const rect &r) {
    const double left = r.x, top = r.y, right = r.x + r.width, bottom = r.y + r.height;
    // Quick rejection: with both ends beyond the same side the segment cannot reach the rectangle.
    if ((ax < left && bx < left) || (ax > right && bx > right) || (ay < top && by < top) ||
        (ay > bottom && by > bottom))
        return false;
    const float edges[4][4] = {{float(left), float(top), float(right), float(top)},
                               {float(right), float(top), float(right), float(bottom)},
                               {float(left), float(bottom), float(right), float(bottom)},
                               {float(left), float(top), float(left), float(bottom)}};
    for (const auto &e : edges)
        if (segments_cross(float(ax), float(ay), float(bx), float(by), e[0], e[1], e[2], e[3])) return true;
    return false;
}

long hittest(jpatchline *l, symbol *, long argc, atom *argv, atom *rv) {
    // Does not build a path itself: a cord without one fails with -1 and rv is left alone.
    // Otherwise the return value is 0 and rv holds the segment hit, or -1 for a miss.
    if (!l->path || argc < 4 || !argv) return -1;
    const rect r{atom_getfloat(&argv[0]), atom_getfloat(&argv[1]), atom_getfloat(&argv[2]),
                 atom_getfloat(&argv[3])};
    long hit = -1;
    long n = count_of(l);
    if (n > 0) {
        const double *xy = xy_of(l);
        double px = 0, py = 0;
        bool have_prev = start_point(l, &px, &py) == 0;
        // Segment i ends at point i. A cord with two points between its boxes has segment 0 from
        // the outlet, 1 between the points and 2 into the inlet. The lowest number hit wins.
        for (long i = 0; i < n && hit < 0; i++) {
            if (have_prev && segment_hits(px, py, xy[2 * i], xy[2 * i + 1], r)) hit = i;
            px = xy[2 * i], py = xy[2 * i + 1], have_prev = true;
        }
        double ex = 0, ey = 0;
        // Without a destination box the cord ends at its last point, so there is no further
        // segment to test.
        if (hit < 0 && l->box2 && end_point(l, &ex, &ey) == 0 && segment_hits(px, py, ex, ey, r)) hit = n;
    } else {
        // A cord without points may be drawn as a curve, so the four sides of the rectangle are
        // tested against the cached path and not against a straight line. Its only segment is 0.
        const double left = r.x, top = r.y, right = r.x + r.width, bottom = r.y + r.height;
        if (jgraphics_path_intersects_segment(l->path, left, top, right, top) ||
            jgraphics_path_intersects_segment(l->path, right, top, right, bottom) ||
            jgraphics_path_intersects_segment(l->path, left, bottom, right, bottom) ||
            jgraphics_path_intersects_segment(l->path, left, top, left, bottom))
            hit = 0;
    }
    if (rv) atom_setlong(rv, hit);
    return 0;
}

}  // namespace

void patchline_paint_install(class_record *c);

void patchline_install_geometry(class_record *c) {
    if (!c) return;
    // The declared argument types must match each function's parameters. The gimmeback ones take
    // an atom list and answer through rv, and the cant ones take pointers and so are for calls
    // from code only.
    class_addmethod(c, as_method(&insertsegment), "insertsegment", atomtype_long, atomtype_float, atomtype_float, 0);
    class_addmethod(c, as_method(&removesegment), "removesegment", atomtype_long, 0);
    class_addmethod(c, as_method(&setmidpoint), "setmidpoint", atomtype_long, atomtype_float, atomtype_float, 0);
    class_addmethod(c, as_method(&offsetmidpoints), "offsetmidpoints", atomtype_float, atomtype_float, 0);
    class_addmethod(c, as_method(&movesegment), "movesegment", atomtype_gimmeback, 0);
    class_addmethod(c, as_method(&hittest), "hittest", atomtype_gimmeback, 0);
    class_addmethod(c, as_method(&straighten_method), "straighten", atomtype_gimmeback, 0);
    class_addmethod(c, as_method(&lineup), "lineup", 0);
    class_addmethod(c, as_method(&route), "route", 0);
    class_addmethod(c, as_method(&movementcost), "movementcost", atomtype_cant, 0);
    class_addmethod(c, as_method(&getbounds), "getbounds", atomtype_cant, 0);
    patchline_paint_install(c);
}

}  // namespace kiv

using namespace kiv;

extern "C" {

KIV_API long jpatchline_startpoint(void *x, double *px, double *py) {
    jpatchline *l = cord(x);
    double sx = 0, sy = 0;
    if (!l) return -1;
    long e = start_point(l, &sx, &sy);
    // The outputs are written only on success, and either may be null.
    if (e == 0) {
        if (px) *px = sx;
        if (py) *py = sy;
    }
    return e;
}

KIV_API long jpatchline_endpoint(void *x, double *px, double *py) {
    jpatchline *l = cord(x);
    double ex = 0, ey = 0;
    if (!l) return -1;
    long e = end_point(l, &ex, &ey);
    if (e == 0) {
        if (px) *px = ex;
        if (py) *py = ey;
    }
    return e;
}

// Drops the path without telling the patcher, unlike jpatchline_refresh.
KIV_API void jpatchline_freepath(void *x) {
    if (jpatchline *l = cord(x)) patchline_droppath(l);
}

KIV_API void jpatchline_refresh(void *x) {
    if (jpatchline *l = cord(x)) refresh(l);
}

KIV_API void jpatchline_calcpath(void *x) {
    jpatchline *l = cord(x);
    if (!l) return;
    // The cache and its graphics context are made on first use and kept, so later builds reuse
    // them.
    if (!l->pathcache) l->pathcache = static_cast<jpatchline_pathcache *>(sysmem_newptrclear(sizeof(jpatchline_pathcache)));
    jpatchline_pathcache *cache = l->pathcache;
    if (!cache) return;
    if (!cache->graphics) cache->graphics = jgraphics_create(nullptr);
    jgraphics *g = cache->graphics;
    if (!g) return;

    patchline_animation_state anim;
    g_animation(l, &anim);
    const double phase = anim.phase;

    long n = count_of(l);
    const double *xy = n ? xy_of(l) : nullptr;
    double sx = 0, sy = 0, ex = 0, ey = 0;
    const bool have_start = start_point(l, &sx, &sy) == 0;
    const bool have_end = end_point(l, &ex, &ey) == 0;

    const double c = patchline_curvature(l);
    cache->pathcurvature = c;
    // A cord in animation is drawn curved even when the setting asks for straight cords.
    const bool curved = patchline_curved() || anim.animating;
    cache->pathcurved = curved ? 1 : 0;

    jgraphics_new_path(g);
    // The point that enters the path, snapped to a pixel centre through the context's matrix.
    auto to = [g](double x, double y, bool move) {
        if (move)
            jgraphics_move_to(g, snap(x), snap(y));
        else
            jgraphics_line_to(g, snap(x), snap(y));
    };
    // The start glides from the animation's origin to its real place: from x = 40 to 100 with a
    // factor of 0.25 gives 55. If the start is unknown, the cord's end is the target.
    if (anim.moves_start) {
        const double t = anim.endfactor;
        double bx = have_start ? sx : ex, by = have_start ? sy : ey;
        if (have_start || have_end) {
            sx = (1 - t) * anim.fromx + t * bx;
            sy = (1 - t) * anim.fromy + t * by;
        }
    }
    // With nowhere to begin, the old path is dropped too, so that no outdated cord stays visible.
    if (!have_start && !anim.moves_start) {
        patchline_droppath(l);
        return;
    }
    const bool loose = !l->box1 || !l->box2;
    to(sx, sy, true);
    double px = sx, py = sy;
    for (long i = 0; i < n; i++) {
        double x = xy[2 * i], y = xy[2 * i + 1];
        // Stored points are joined by straight lines. The exception is a loose cord without
        // snapping, whose first point may be reached by a curve.
        if (curved && i == 0 && loose && l->straightthresh == 0)
            curve_segment(g, px, py, x, y, c, phase);
        else
            to(x, y, false);
        px = x, py = y;
    }
    bool end_known = have_end;
    if (anim.moves_end) {
        const double t = anim.endfactor;
        double bx = have_end ? ex : sx, by = have_end ? ey : sy;
        ex = (1 - t) * anim.fromx + t * bx;
        ey = (1 - t) * anim.fromy + t * by;
        end_known = true;
    }
    if (end_known) {
        // The last stretch curves on a cord without points, or on a loose, unsnapped one with a
        // single point. Others end in a line whose corners are rounded below.
        if (curved && (n == 0 || (n == 1 && loose && l->straightthresh == 0)))
            curve_segment(g, px, py, ex, ey, c, phase);
        else
            to(ex, ey, false);
    } else if (n > 0) {
        jgraphics_arc(g, px, py, 2, 0, 2 * M_PI);
    }

    // The old path is released here, just before its pointer is overwritten, or it would leak.
    patchline_droppath(l);
    jgraphics_path_roundcorners(g, curved ? c * 50 : 3);
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    jgraphics_fill_extents(g, &x1, &y1, &x2, &y2);
    const double margin = loose ? 3 : 2;
    // The extents cover only the path's own outline, so a margin is added on every side; a loose
    // cord gets one pixel more.
    cache->bounds = rect{x1 - margin, y1 - margin, x2 - x1 + 2 * margin, y2 - y1 + 2 * margin};
    // The cord owns a copy, so the context can be emptied and reused without affecting it.
    l->path = jgraphics_copy_path(g);
    jgraphics_new_path(g);
}

}  // extern "C"
