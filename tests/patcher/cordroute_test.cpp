// Tests of cord geometry and painting: the drawing path (curved, straight,
// vertical), `lineup`, `route` around a box and its fall-back, point snapping,
// `movesegment`, inserting and removing points, the straight flags, the hit
// test, the painters and the selection highlight rendered into an image.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "kiv/astar.h"
#include "kiv/jgraphics.h"
#include "kiv/jpatcher.h"
#include "kiv/kiv.h"
#include "kernel/class_internal.h"
#include "kernel/outlet.h"
#include "patcher/boxqueries.h"
#include "patcher/cordroute.h"
#include "patcher/model.h"
#include "patcherfixture.h"
#include "support/support.h"

namespace {

using namespace kiv;
using namespace kiv::test;

symbol *sym(const char *t) { return gensym(t); }

// A view that only lends its drawing context to the cords it asks to paint.
struct cordview {
    object_header header;
    // Borrowed: the fixture keeps the context in its own list and destroys it there. A null here
    // means there is nothing to paint into.
    void *jgraphics;
    double zoomfactor;
};

class_record *view_class() {
    // Built on first use and kept in a static, so the class is registered once however many views
    // the tests make.
    static class_record *const c = [] {
        class_record *k = class_new("cordtestview", nullptr, nullptr, long(sizeof(cordview)), nullptr, 0);
        // Both fields are exposed as attributes, so code that does not know this struct can read
        // them by name.
        class_addattr(k, attr_offset_new("jgraphics", sym("object"), 0, nullptr, nullptr,
                                         long(offsetof(cordview, jgraphics))));
        class_addattr(k, attr_offset_new("zoomfactor", sym("float64"), 0, nullptr, nullptr,
                                         long(offsetof(cordview, zoomfactor))));
        class_register(sym("nobox"), k);
        return k;
    }();
    return c;
}

// A box whose one outlet has the type named by "type" in its dictionary.
struct typedbox {
    // Must stay the first member, as the same pointer is used both as the object and as its jbox.
    jbox box;
};
// Set once by typedbox_start, and read by the constructor to know which class to allocate from.
class_record *g_typedbox = nullptr;

void *typedbox_new(symbol *, long argc, atom *argv) {
    // The box is created from a dictionary in argv[0], which is also where the outlet type is read
    // further down.
    auto *x = static_cast<typedbox *>(object_alloc(g_typedbox));
    if (!x) return nullptr;
    if (jbox_new(&x->box, JBOX_DRAWFIRSTIN, argc, argv) != KIV_ERR_NONE) {
        // A failed jbox_new leaves an unusable box, so the object is released and the caller gets
        // null.
        freeobject(x);
        return nullptr;
    }
    // The box is its own object, so the cord code finds this same pointer when it looks behind the
    // box.
    x->box.object = x;
    symbol *type = nullptr;
    dictionary_getsym(static_cast<dictionary *>(argv[0].value.o), sym("type"), &type);
    // A missing or empty "type" gives a null type, which makes an untyped outlet; typedbox_json
    // with "" relies on this.
    outlet_append(x, nullptr, type && type->name[0] ? type : nullptr);
    jbox_ready(&x->box);
    return x;
}
void typedbox_free(typedbox *x) { jbox_free(&x->box); }
// Typed outlets connect only to inlets that take their type.
void typedbox_take(typedbox *, symbol *, long, atom *) {}

void typedbox_start() {
    // SetUp calls this before each test, so the guard keeps the class from being registered again.
    if (g_typedbox) return;
    g_typedbox = class_new("cordtypedbox", as_method(&typedbox_new), as_method(&typedbox_free), long(sizeof(typedbox)),
                           nullptr, atomtype_gimme, 0);
    // Asks for the dictionary form of creation, which the constructor's use of argv[0] depends on.
    g_typedbox->flags |= CLASS_FLAG_NEWDICTIONARY;
    jbox_initclass(g_typedbox, 0);
    // These are the types of the outlets that get connected in the tests. A test that connects
    // another type must add it here, or its cord will be refused.
    for (const char *type : {"signal", "cordtest_type"})
        class_addmethod(g_typedbox, as_method(&typedbox_take), type, atomtype_gimme, 0);
    class_register(sym("box"), g_typedbox);
}

// Builds the box entry for a patcher file, with a fixed size of 50 by 20. The type string ends up
// as the type of the box's one outlet.
std::string typedbox_json(const char *id, double x, double y, const char *type) {
    return R"({"box":{"kivclass":"cordtypedbox","patching_rect":[)" + std::to_string(x) + "," + std::to_string(y) +
           R"(,50,20],"id":")" + id + R"(","type":")" + type + "\"}}";
}

struct Pt {
    double x, y;
};

// Owns the views, drawing contexts and images that the painting tests create, and pins the global
// cord settings to known values for each test.
class CordRouteTest : public LoadedPatchersTest {
protected:
    void SetUp() override {
        LoadedPatchersTest::SetUp();
        typedbox_start();
        // Curved cords are forced on and the routing time is fixed, so the results do not depend
        // on a stored setting or on an earlier test.
        patchline_set_curved_override(1);
        patchline_set_route_budget(1500);
    }
    void TearDown() override {
        // Both settings are global and outlive the test, so they are put back here; -1 removes the
        // override.
        patchline_set_curved_override(-1);
        patchline_set_route_budget(1500);
        // Released from the outside in: a view points to its context and a context draws into its
        // surface, so each goes before the thing it uses.
        for (void *v : views) object_free(v);
        for (jgraphics *g : contexts) jgraphics_destroy(g);
        for (jgraphics_surface *s : surfaces) jgraphics_surface_destroy(s);
        LoadedPatchersTest::TearDown();
    }

    // A patcher of boxes "a" (top left), "b" and, when asked, "c", joined by one cord a:0 -> b:0.
    jpatcher *two_boxes(double bx = 300, double by = 300, bool with_c = false, double cx = 0, double cy = 0) {
        // The cord names the boxes by the ids obj-1 and obj-2, while "a" and "b" are only their
        // labels. Box c gets no cord and serves as an obstacle.
        std::vector<std::string> boxes = {cordbox_json("a", 10, 10, "obj-1"), cordbox_json("b", bx, by, "obj-2")};
        if (with_c) boxes.push_back(cordbox_json("c", cx, cy, "obj-3"));
        return load(patcher_file("", boxes, {cord_json("obj-1", 0, "obj-2", 0)}));
    }
    static jbox *box(jpatcher *p, const char *id) { return jpatcher_getboxbyid(p, sym(id)); }
    // Returns the first cord in the list, so it suits only patchers that were loaded with a single
    // cord.
    static jpatchline *only_cord(jpatcher *p) { return static_cast<jpatchline *>(linklist_getindex(p->lines, 0)); }

    // Moves b so that the cord's start (or end) lands exactly on (x, y).
    static void place(jpatchline *l, bool start, double x, double y) {
        jbox *b = start ? l->box1 : l->box2;
        Pt now{};
        // A fatal assertion in this helper ends only the helper, not the calling test, which then
        // goes on with the box where it was.
        ASSERT_EQ(0, start ? jpatchline_startpoint(l, &now.x, &now.y) : jpatchline_endpoint(l, &now.x, &now.y));
        rect r = b->patching_rect;
        // The cord's end follows its box, so shifting the box by the missing distance lands the
        // end on the target. For an end at x 15 and a target of 100, the box moves by 85.
        r.x += x - now.x;
        r.y += y - now.y;
        jbox_set_patching_rect(b, &r);
        // Asks for the position again to prove that the move was exact; the expected paths in the
        // tests are worked out from these coordinates.
        Pt after{};
        ASSERT_EQ(0, start ? jpatchline_startpoint(l, &after.x, &after.y) : jpatchline_endpoint(l, &after.x, &after.y));
        ASSERT_DOUBLE_EQ(x, after.x);
        ASSERT_DOUBLE_EQ(y, after.y);
    }

    static std::vector<Pt> points(jpatchline *l) {
        std::vector<Pt> out;
        // A cord without points may have no block at all, which counts as an empty list here.
        if (!l->points) return out;
        // The coordinates are packed as x0, y0, x1, y1, so point i sits at 2i and 2i + 1.
        const double *xy = jpatchline_points_xy(l->points);
        for (int i = 0; i < l->points->count; i++) out.push_back({xy[2 * i], xy[2 * i + 1]});
        return out;
    }
    // Goes through the attribute and not the storage, so the cord's own snapping, straight flags
    // and path invalidation all take part. An empty list removes the points.
    static void set_points(jpatchline *l, std::vector<double> xy) {
        std::vector<atom> av(xy.size());
        for (size_t i = 0; i < xy.size(); i++) atom_setfloat(&av[i], xy[i]);
        object_attr_setvalueof(l, sym("midpoints"), long(av.size()), av.data());
    }
    // The path elements as "M x y", "L x y", "C x1 y1 x2 y2 x3 y3".
    static std::vector<std::string> elements(jpatchline *l) {
        std::vector<std::string> out;
        jgraphics_pathelem *e = nullptr;
        // The call allocates the element array, which is released once the elements are turned
        // into text.
        long n = jgraphics_path_getpathelems(l->path, &e);
        // Rounds to hundredths and drops trailing zeros, so that 100.5 compares as "100.5"
        // whatever small error the geometry adds.
        auto num = [](double v) {
            char b[32];
            std::snprintf(b, sizeof b, "%g", std::round(v * 100) / 100);
            return std::string(b);
        };
        for (long i = 0; i < n; i++) {
            const jgraphics_pathelem &x = e[i];
            switch (x.type) {
            case JGRAPHICS_PATH_MOVETO: out.push_back("M " + num(x.x1) + " " + num(x.y1)); break;
            case JGRAPHICS_PATH_LINETO: out.push_back("L " + num(x.x1) + " " + num(x.y1)); break;
            case JGRAPHICS_PATH_CUBICTO:
                out.push_back("C " + num(x.x1) + " " + num(x.y1) + " " + num(x.x2) + " " + num(x.y2) + " " +
                              num(x.x3) + " " + num(x.y3));
                break;
            default: out.push_back("?"); break;
            }
        }
        if (e) sysmem_freeptr(e);
        return out;
    }
    static long send_back(void *o, const char *msg, std::vector<double> args) {
        std::vector<atom> av(args.size());
        for (size_t i = 0; i < args.size(); i++) atom_setfloat(&av[i], args[i]);
        atom rv;
        // The preset -99 would show up if a method succeeded without writing a result.
        atom_setlong(&rv, -99);
        long err = object_method_typed(o, sym(msg), long(av.size()), av.data(), &rv);
        // Errors are moved below -1000, so that a failed message, such as error -1 giving -1001,
        // cannot be mistaken for a method's own answer of -1.
        return err ? -1000 + err : long(atom_getlong(&rv));
    }
    static long hit(jpatchline *l, double x, double y, double w, double h) {
        return send_back(l, "hittest", {x, y, w, h});
    }

    // An image of w × h and a view painting into it.
    void *view_over(long w, long h, jgraphics_surface **out) {
        jgraphics_surface *s = jgraphics_image_surface_create(JGRAPHICS_FORMAT_ARGB32, w, h);
        // Image and context are added to the fixture's lists as soon as they exist, so TearDown
        // releases them even when the test stops early.
        surfaces.push_back(s);
        jgraphics *g = jgraphics_create(s);
        contexts.push_back(g);
        auto *v = static_cast<cordview *>(object_alloc(view_class()));
        v->jgraphics = g;
        // A zoom of 1 makes one patcher unit equal one pixel, which lets the tests look up pixels
        // by cord coordinates.
        v->zoomfactor = 1;
        views.push_back(v);
        *out = s;
        return v;
    }
    static jrgba pixel(jgraphics_surface *s, long x, long y) {
        jrgba c{};
        jgraphics_image_surface_get_pixel(s, x, y, &c);
        return c;
    }
    static void paint(jpatchline *l, void *view, long selected) {
        // object_method passes pointer-sized arguments, so the selected flag is widened into a
        // pointer.
        object_method(l, sym("paint"), view, reinterpret_cast<void *>(selected), nullptr);
    }

    std::vector<void *> views;
    std::vector<jgraphics *> contexts;
    std::vector<jgraphics_surface *> surfaces;
};

// ---- the drawing path ----

TEST_F(CordRouteTest, PathIsOneCubicWhenCurvedAndStraightOtherwise) {
    struct Case {
        const char *what;
        Pt end;
        long curved;
        std::vector<std::string> want;
    };
    // Each coordinate is drawn half a pixel on, so 100 becomes 100.5. In the curved case the
    // control points keep the x of their own end, so the cord leaves and enters vertically. When
    // both ends share an x, a single line is enough even with curves on.
    const std::vector<Case> cases = {
        {"curved", {300, 200}, 1, {"M 100.5 50.5", "C 100.5 97.5 300.5 152.5 300.5 200.5"}},
        {"straight", {300, 200}, 0, {"M 100.5 50.5", "L 300.5 200.5"}},
        {"vertical curved", {100, 200}, 1, {"M 100.5 50.5", "L 100.5 200.5"}},
        {"vertical straight", {100, 200}, 0, {"M 100.5 50.5", "L 100.5 200.5"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        jpatcher *p = two_boxes();
        ASSERT_NE(p, nullptr);
        jpatchline *l = only_cord(p);
        place(l, true, 100, 50);
        place(l, false, c.end.x, c.end.y);
        // The override has to be set before the path is calculated, because that is when it is
        // read.
        patchline_set_curved_override(c.curved);
        jpatchline_calcpath(l);
        ASSERT_NE(l->path, nullptr);
        EXPECT_EQ(elements(l), c.want);
        // The cache records the setting and not the shape: the vertical curved case expects 1 here
        // although its path is a plain line.
        EXPECT_EQ(l->pathcache->pathcurved, c.curved);
        EXPECT_DOUBLE_EQ(l->pathcache->pathcurvature, 0.3);
    }
}

TEST_F(CordRouteTest, AnimationCurvesAndWigglesTheCord) {
    // With curves turned off, any curve in the path can come only from the animation.
    patchline_set_curved_override(0);
    patchline_set_animation_hook([](jpatchline *, patchline_animation_state *s) {
        s->animating = true;
        s->phase = 0.125;  // sin(4π · 0.125) = 1
    });
    jpatcher *p = two_boxes();
    jpatchline *l = only_cord(p);
    place(l, true, 100, 50);
    place(l, false, 100, 250);
    jpatchline_calcpath(l);
    // The hook is global, so it is removed as soon as the path has been built.
    patchline_set_animation_hook(nullptr);
    // Even a vertical cord is a curve while it wiggles: its control points
    // move sideways by 25 · e^(-1.5 · 0.125), opposite ways at the two ends.
    EXPECT_EQ(l->pathcache->pathcurved, 1);
    // 25 · e^(-0.1875) is about 20.7, and the expected control points lie a whole 21 to each side
    // of 100.5, at 79.5 and 120.5.
    EXPECT_EQ(elements(l), (std::vector<std::string>{"M 100.5 50.5", "C 79.5 104.5 120.5 196.5 100.5 250.5"}));
}

TEST_F(CordRouteTest, NearlyLevelCordBendsLessAndBoundsHoldThePath) {
    jpatcher *p = two_boxes();
    jpatchline *l = only_cord(p);
    place(l, true, 100, 50);
    // The end lies only 10 below the start; this is the 10 in the curvature formula below.
    place(l, false, 300, 60);
    jpatchline_calcpath(l);
    // 0.3 - (20 - 10) / 40 × 0.3
    EXPECT_DOUBLE_EQ(l->pathcache->pathcurvature, 0.225);
    rect r{};
    object_method(l, sym("getbounds"), &r);
    // The bounds add 2 on each side of the drawn path: they start at 98.5 and are 200 + 4 wide.
    EXPECT_DOUBLE_EQ(r.x, 100.5 - 2);
    EXPECT_NEAR(r.width, 200 + 4, 0.01);
    // Only limits are checked vertically, since the curve may swing above or below its two ends.
    EXPECT_LE(r.y, 50.5 - 2);
    EXPECT_GE(r.y + r.height, 60.5 + 2);
    // A point change drops the cached path; the bounds build it again.
    set_points(l, {150, 100});
    EXPECT_EQ(l->path, nullptr);
    object_method(l, sym("getbounds"), &r);
    EXPECT_NE(l->path, nullptr);
    // Both ends lie at y 60 or higher up, so only the new point at y 100 can push the lower edge
    // past 90.
    EXPECT_GT(r.y + r.height, 90);
}

TEST_F(CordRouteTest, PointsAreDrawnAsLinesWithRoundedCorners) {
    jpatcher *p = two_boxes();
    jpatchline *l = only_cord(p);
    place(l, true, 100, 50);
    place(l, false, 300, 200);
    l->straightthresh = 0;
    // The points lie within one unit of the ends' x positions, so the cord runs down, across and
    // down again, with two corners to round.
    set_points(l, {100.7, 120.2, 300.9, 120.2});
    jpatchline_calcpath(l);
    std::vector<std::string> e = elements(l);
    ASSERT_FALSE(e.empty());
    EXPECT_EQ(e.front(), "M 100.5 50.5");
    // Corners are rounded (curves appear) and the path ends at the inlet.
    long curves = 0;
    // elements writes "?" for an element type it does not spell out, so that counts as a curve as
    // well.
    for (const std::string &s : e) curves += s[0] == 'Q' || s[0] == 'C' || s == "?";
    EXPECT_GT(curves, 0);
    // Compares the last 11 characters, the length of "300.5 200.5", so the check holds whether the
    // path ends in a line or a curve.
    EXPECT_EQ(e.back().substr(e.back().size() - 11), "300.5 200.5");
}

// ---- points ----

TEST_F(CordRouteTest, LineupMakesRightAngles) {
    struct Case {
        const char *what;
        Pt end;
        std::vector<double> want;
    };
    // End above: 10 down from y 50 to 60, across to x 200 half way between the ends, up to y 10,
    // which is 10 above the inlet, then across to x 300. End below: a single crossing at y 125,
    // half way between 50 and 200.
    const std::vector<Case> cases = {
        {"end above", {300, 20}, {100, 60, 200, 60, 200, 10, 300, 10}},
        {"end below", {300, 200}, {100, 125, 300, 125}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        jpatcher *p = two_boxes(300, 300);
        jpatchline *l = only_cord(p);
        place(l, true, 100, 50);
        place(l, false, c.end.x, c.end.y);
        object_method(l, sym("lineup"));
        std::vector<double> got;
        for (Pt q : points(l)) got.push_back(q.x), got.push_back(q.y);
        EXPECT_EQ(got, c.want);
    }
}

TEST_F(CordRouteTest, SetmidpointSnapsToTheOutlet) {
    jpatcher *p = two_boxes();
    jpatchline *l = only_cord(p);
    place(l, true, 100, 50);
    place(l, false, 300, 200);
    // A threshold of 0 keeps the starting points where they are put; each case then sets its own.
    l->straightthresh = 0;
    set_points(l, {120, 120, 250, 120});
    struct Case {
        const char *what;
        double thresh;
        long index;
        Pt to;
        Pt want;
    };
    // The outlet is at (100, 50). With a threshold of 6, x 96 is 4 away and snaps to 100, while 90
    // is 10 away and stays. A y of 53 is only 3 from the outlet but is kept for the first point.
    // For the second point, 84 and 83 are close to the first point's y of 80 and snap to it.
    const std::vector<Case> cases = {
        {"within the threshold: the outlet's x", 6, 0, {96, 80}, {100, 80}},
        {"threshold 0: kept", 0, 0, {96, 80}, {96, 80}},
        {"too far", 6, 0, {90, 80}, {90, 80}},
        {"the first point never snaps its y to the outlet", 6, 0, {150, 53}, {150, 53}},
        {"a later point snaps its y to the one before", 6, 1, {250, 84}, {250, 80}},
        {"out of range: the last point", 6, 9, {260, 83}, {260, 80}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        l->straightthresh = c.thresh;
        // Cases for a later point need the first one at y 80, so it is put there first.
        if (c.index != 0) send_back(l, "setmidpoint", {0, 96, 80});
        atom a[3];
        atom_setlong(&a[0], c.index);
        atom_setfloat(&a[1], c.to.x);
        atom_setfloat(&a[2], c.to.y);
        object_method_typed(l, sym("setmidpoint"), 3, a, nullptr);
        std::vector<Pt> pts = points(l);
        // An index past the end changes the last point, so index 9 is checked at the last point as
        // well.
        long i = c.index < long(pts.size()) ? c.index : long(pts.size()) - 1;
        EXPECT_DOUBLE_EQ(pts[size_t(i)].x, c.want.x);
        EXPECT_DOUBLE_EQ(pts[size_t(i)].y, c.want.y);
    }
}

TEST_F(CordRouteTest, MidpointsSetTheStraightFlags) {
    jpatcher *p = two_boxes();
    jpatchline *l = only_cord(p);
    place(l, true, 100, 50);
    place(l, false, 300, 200);
    // With the threshold at 0, the points can move onto the ends' x positions only because of the
    // straight flags.
    l->straightthresh = 0;
    // 104 is 4 away from the start's x and 297 is 3 away from the end's x, close enough to set
    // both flags. The points are then moved to exactly 100 and 300.
    set_points(l, {104, 100, 297, 100});
    EXPECT_EQ(l->straightstart, 1);
    EXPECT_EQ(l->straightend, 1);
    std::vector<Pt> pts = points(l);
    EXPECT_DOUBLE_EQ(pts[0].x, 100);
    EXPECT_DOUBLE_EQ(pts[1].x, 300);
    // 40 and 50 units away from the ends, so both flags are cleared again.
    set_points(l, {140, 100, 250, 150});
    EXPECT_EQ(l->straightstart, 0);
    EXPECT_EQ(l->straightend, 0);
    // With the flag on, moving the start box keeps the first segment vertical.
    l->straightstart = 1;
    place(l, true, 120, 50);
    atom one;
    atom_setlong(&one, 1);
    atom rv;
    // The point is read after both the box move and this message, so the check covers their
    // combined effect.
    object_method_typed(l, sym("straighten"), 1, &one, &rv);
    EXPECT_DOUBLE_EQ(points(l)[0].x, 120);
}

TEST_F(CordRouteTest, MovesegmentKeepsVerticalAndHorizontalSegments) {
    jpatcher *p = two_boxes();
    jpatchline *l = only_cord(p);
    place(l, true, 100, 50);
    place(l, false, 190, 400);
    l->straightthresh = 0;
    struct Case {
        const char *what;
        std::vector<double> args;
        long result;
        std::vector<double> want;
    };
    // The points are (40, 100), (40, 150) and (190, 150). Segment 1 joins the first two and
    // segment 2 the last two. Segments 0 and 3 touch the outlet and the inlet and cannot be moved.
    // In the free case the third point stays put, so the next segment ends up slanted.
    const std::vector<Case> cases = {
        {"vertical: across only", {1, 10, 10}, 0, {50, 100, 50, 150, 190, 150}},
        {"vertical, free: diagonally", {1, 10, 10, 1}, 0, {50, 110, 50, 160, 190, 150}},
        {"horizontal: up or down only", {2, 10, 10}, 0, {40, 100, 40, 160, 190, 160}},
        {"index 0", {0, 10, 10}, -1, {40, 100, 40, 150, 190, 150}},
        {"index past the end", {3, 10, 10}, -1, {40, 100, 40, 150, 190, 150}},
        {"too few atoms", {1, 10}, -1, {40, 100, 40, 150, 190, 150}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The points are set again for each case, because the accepted moves change them.
        set_points(l, {40, 100, 40, 150, 190, 150});
        // The last point shares its x of 190 with the cord's end, which can set the end flag;
        // clearing both flags leaves the move itself as the only influence.
        l->straightstart = l->straightend = 0;
        std::vector<atom> av(c.args.size());
        for (size_t i = 0; i < c.args.size(); i++) atom_setlong(&av[i], long(c.args[i]));
        atom rv;
        atom_setlong(&rv, 0);
        long err = object_method_typed(l, sym("movesegment"), long(av.size()), av.data(), &rv);
        // Any error counts as -1 here; the refused cases must also leave the points unchanged.
        EXPECT_EQ(err ? -1 : 0, c.result);
        std::vector<double> got;
        for (Pt q : points(l)) got.push_back(q.x), got.push_back(q.y);
        EXPECT_EQ(got, c.want);
    }
}

TEST_F(CordRouteTest, InsertAndRemovePointsGrowTheStorage) {
    jpatcher *p = two_boxes();
    jpatchline *l = only_cord(p);
    // A cord without points keeps no points block, and removing from it changes nothing.
    atom zero;
    atom_setlong(&zero, 0);
    object_method_typed(l, sym("removesegment"), 1, &zero, nullptr);
    EXPECT_EQ(l->points, nullptr);
    // Point i becomes (i, 100 + i), so a point's coordinates tell where it stood before later
    // insertions and removals.
    for (long i = 0; i < 25; i++) {
        atom a[3];
        atom_setlong(&a[0], -1);  // appends
        atom_setfloat(&a[1], double(i));
        atom_setfloat(&a[2], double(100 + i));
        object_method_typed(l, sym("insertsegment"), 3, a, nullptr);
    }
    ASSERT_EQ(l->points->count, 25);
    EXPECT_GE(l->points->capacity, 25);
    atom a[3];
    // Inserting at 1 puts the new point before the old point 1 and shifts the rest, so the last
    // point (24, 124) moves from index 24 to 25.
    atom_setlong(&a[0], 1);
    atom_setfloat(&a[1], 7.25);
    atom_setfloat(&a[2], 8.5);
    object_method_typed(l, sym("insertsegment"), 3, a, nullptr);
    std::vector<Pt> pts = points(l);
    ASSERT_EQ(pts.size(), 26u);
    EXPECT_DOUBLE_EQ(pts[0].x, 0);
    EXPECT_DOUBLE_EQ(pts[1].x, 7.25);  // stored as given: no snapping
    EXPECT_DOUBLE_EQ(pts[1].y, 8.5);
    EXPECT_DOUBLE_EQ(pts[2].x, 1);
    EXPECT_DOUBLE_EQ(pts[25].y, 124);

    atom idx;
    atom_setlong(&idx, 1);
    object_method_typed(l, sym("removesegment"), 1, &idx, nullptr);
    // An index past the end removes the last point. After both removals 24 of the 26 points
    // remain, and the last one is (23, 123).
    atom_setlong(&idx, 99);  // the last point
    object_method_typed(l, sym("removesegment"), 1, &idx, nullptr);
    pts = points(l);
    ASSERT_EQ(pts.size(), 24u);
    EXPECT_DOUBLE_EQ(pts[1].x, 1);
    EXPECT_DOUBLE_EQ(pts.back().y, 123);

    atom d[2];
    atom_setfloat(&d[0], 5);
    atom_setfloat(&d[1], -5);
    // Cleared so that no point is tied to an end of the cord while all are moved. Point 1 then
    // goes from (1, 101) to (6, 96).
    l->straightstart = l->straightend = 0;
    object_method_typed(l, sym("offsetmidpoints"), 2, d, nullptr);
    pts = points(l);
    EXPECT_DOUBLE_EQ(pts[1].x, 6);
    EXPECT_DOUBLE_EQ(pts[1].y, 96);
}

// ---- routing ----

// Whether the polyline start -> points -> end crosses the rectangle.
bool crosses(const std::vector<Pt> &line, const rect &r) {
    for (size_t i = 0; i + 1 < line.size(); i++) {
        Pt a = line[i], b = line[i + 1];
        // Axis-parallel segments: overlap of the segment's box with the rectangle's inside.
        double x0 = std::min(a.x, b.x), x1 = std::max(a.x, b.x), y0 = std::min(a.y, b.y), y1 = std::max(a.y, b.y);
        // The comparisons are strict, so a segment running along an edge does not count as
        // crossing. A vertical segment, whose box has no width, still counts when it passes
        // through the inside.
        if (x1 > r.x && x0 < r.x + r.width && y1 > r.y && y0 < r.y + r.height) return true;
    }
    return false;
}

TEST_F(CordRouteTest, RouteGoesAroundABoxInBetween) {
    // a at the top, b straight below it, c across the way between them.
    jpatcher *p = two_boxes(10, 300, true, -20, 150);
    jpatchline *l = only_cord(p);
    jbox *c = box(p, "obj-3");
    rect cr = c->patching_rect;
    // Widened to 120, box c covers x from -20 to 100 and so blocks the direct way between the
    // boxes at x 10.
    cr.width = 120;
    jbox_set_patching_rect(c, &cr);
    Pt s{}, e{};
    jpatchline_startpoint(l, &s.x, &s.y);
    jpatchline_endpoint(l, &e.x, &e.y);
    // Confirms that the direct line really is blocked; otherwise the later check would prove
    // nothing.
    ASSERT_TRUE(crosses({s, e}, cr));

    long r = long(reinterpret_cast<intptr_t>(object_method(l, sym("route"))));
    EXPECT_EQ(r, 0);
    // Rebuilds the whole drawn line, because the stored points leave out the two ends.
    std::vector<Pt> line = {s};
    for (Pt q : points(l)) line.push_back(q);
    line.push_back(e);
    ASSERT_GT(line.size(), 2u);
    EXPECT_FALSE(crosses(line, cr));
    // The first and last segments leave the outlet and enter the inlet vertically.
    EXPECT_DOUBLE_EQ(line[1].x, s.x);
    EXPECT_DOUBLE_EQ(line[line.size() - 2].x, e.x);
    // The obstacle list exists only during the search and must be gone once the route is found.
    EXPECT_EQ(kiv::cord_obstacles(l), nullptr);
}

TEST_F(CordRouteTest, RouteFallsBackToLineupWhenTimeRunsOut) {
    jpatcher *p = two_boxes(10, 300, true, -20, 150);
    jpatchline *l = only_cord(p);
    // Records what lineup gives for this layout, then clears the points so that a match later can
    // come only from the fall-back.
    object_method(l, sym("lineup"));
    std::vector<Pt> lined = points(l);
    set_points(l, {});
    // A negative budget has already run out when the search starts, so no timing is involved. The
    // route then returns -1 but still leaves usable points.
    patchline_set_route_budget(-1);
    long r = long(reinterpret_cast<intptr_t>(object_method(l, sym("route"))));
    EXPECT_EQ(r, -1);
    std::vector<Pt> pts = points(l);
    ASSERT_EQ(pts.size(), lined.size());
    for (size_t i = 0; i < pts.size(); i++) {
        EXPECT_DOUBLE_EQ(pts[i].x, lined[i].x);
        EXPECT_DOUBLE_EQ(pts[i].y, lined[i].y);
    }
}

TEST_F(CordRouteTest, MovementcostPricesTurnsAndObstacles) {
    jpatcher *p = two_boxes();
    jpatchline *l = only_cord(p);
    astar *search = astar_new(l, 100);
    ASSERT_NE(search, nullptr);
    using fn = long (*)(astar *, astarnode *, long, long, long);
    // Called as a plain function with its full signature, because the search normally makes this
    // call itself.
    auto cost = method_as<fn>(zgetfn(l, sym("movementcost")));
    ASSERT_NE(cost, nullptr);
    astarnode node{};
    node.x = 10;
    node.y = 10;
    // The node was reached going down, so a further step down is straight on and a step to the
    // right is a turn.
    node.direction = ASTAR_DOWN;
    EXPECT_EQ(cost(search, &node, 10, 11, ASTAR_DOWN), 10);
    EXPECT_EQ(cost(search, &node, 11, 10, ASTAR_RIGHT), 20);  // a turn doubles
    // With the node on the left edge, a step to x -1 leaves the canvas.
    node.x = 0;
    EXPECT_EQ(cost(search, &node, -1, 10, ASTAR_DOWN), 100);  // off the canvas
    object_free(search);
}

// ---- the hit test ----

TEST_F(CordRouteTest, HittestAnswersTheSegmentCrossed) {
    jpatcher *p = two_boxes();
    jpatchline *l = only_cord(p);
    place(l, true, 100, 50);
    place(l, false, 300, 200);
    l->straightthresh = 0;
    // The test relies on the path not being built yet: a failed message gives -1001, while a plain
    // miss would give -1.
    EXPECT_EQ(hit(l, 95, 95, 10, 10), -1000 + -1) << "no cached path: the message fails";
    jpatchline_calcpath(l);
    // Without points: the curve, with a tolerance of 1.
    EXPECT_EQ(hit(l, 196, 121, 8, 8), 0);
    EXPECT_EQ(hit(l, 100, 150, 8, 8), -1);
    EXPECT_EQ(send_back(l, "hittest", {1, 2, 3}), -1001) << "too few atoms";

    set_points(l, {100, 120, 300, 120});
    // Setting points drops the cached path, and the hit test does not build it, so it has to be
    // calculated again here.
    jpatchline_calcpath(l);
    struct Case {
        const char *what;
        rect r;
        long want;
    };
    // The small rectangles are centred on the lines x 100, y 120 and x 300. The last one spans x
    // 90 to 390 and y 40 to 240 and so holds the whole cord, but no segment crosses its edge.
    const std::vector<Case> cases = {
        {"across the first segment", {96, 80, 8, 8}, 0},
        {"across the middle one", {196, 116, 8, 8}, 1},
        {"across the last one", {296, 150, 8, 8}, 2},
        {"nowhere near", {150, 150, 8, 8}, -1},
        {"a segment wholly inside does not count", {90, 40, 300, 200}, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(hit(l, c.r.x, c.r.y, c.r.width, c.r.height), c.want);
    }
}

// ---- painting ----

TEST_F(CordRouteTest, SelectionHighlightUnlessBeingEdited) {
    // A straight vertical cord at x 100 makes it known which pixel columns the cord and its
    // highlight cover.
    patchline_set_curved_override(0);
    jpatcher *p = two_boxes();
    // An even grey has equal red and blue, so a blue tint beside the cord can come only from the
    // highlight.
    p->patchlinecolor = jrgba{0.2, 0.2, 0.2, 1};
    jpatchline *l = only_cord(p);
    place(l, true, 100, 50);
    place(l, false, 100, 200);
    struct Case {
        const char *what;
        long selected;
        char editactive;
        bool highlight;
    };
    const std::vector<Case> cases = {
        {"plain", 0, 0, false},
        {"selected", 1, 0, true},
        {"selected while edited", 1, 1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        jgraphics_surface *s = nullptr;
        // Each case paints into a new image, so nothing drawn by the case before can be read by
        // mistake.
        void *v = view_over(200, 250, &s);
        l->editactive = c.editactive;
        paint(l, v, c.selected);
        // The cord itself is drawn in every case.
        EXPECT_GT(pixel(s, 100, 120).alpha, 0.5);
        // Two pixels beside it only the 5-pixel highlight reaches.
        jrgba side = pixel(s, 102, 120);
        if (c.highlight) {
            // The highlight is translucent, so the pixel's alpha is the highlight's own.
            EXPECT_NEAR(side.alpha, 0.35, 0.03);
            EXPECT_GT(side.blue, side.red);
        } else {
            EXPECT_EQ(side.alpha, 0);
        }
    }
}

TEST_F(CordRouteTest, PendingCordShowsAGreyDotAtItsAttachedEnd) {
    patchline_set_curved_override(0);
    jpatcher *p = load(patcher_file("", {cordbox_json("a", 100, 100, "obj-1")}));
    // Patcher, box and outlet index, with the box given by its id this time. With no destination
    // the cord stays pending.
    atom a[3];
    atom_setobj(&a[0], p);
    atom_setsym(&a[1], sym("obj-1"));
    atom_setlong(&a[2], 0);
    auto *l = static_cast<jpatchline *>(object_new_typed(sym("nobox"), sym("jpatchline"), 3, a));
    ASSERT_NE(l, nullptr);
    ASSERT_EQ(l->box2, nullptr);
    Pt s{};
    ASSERT_EQ(jpatchline_startpoint(l, &s.x, &s.y), 0);
    jgraphics_surface *surf = nullptr;
    void *v = view_over(300, 300, &surf);
    paint(l, v, 0);
    // Sampled one pixel beside the attached end, where the dot has to reach.
    jrgba dot = pixel(surf, long(s.x) + 1, long(s.y));
    EXPECT_NEAR(dot.red, 0.7, 0.02);
    EXPECT_NEAR(dot.green, 0.7, 0.02);
    EXPECT_NEAR(dot.alpha, 1.0, 0.02);
    rect r{};
    object_method(l, sym("getbounds"), &r);
    // With one end attached and no points, the bounds surround a single position, so the width is
    // just the margin on both sides.
    EXPECT_DOUBLE_EQ(r.width, 6) << "a pending cord's bounds have a margin of 3";
    // The cord was made by the test and never completed, so the test frees it.
    object_free(l);
}

TEST_F(CordRouteTest, PaintersFollowTheConnectionType) {
    // Only the outlets of obj-1 and obj-3 are connected, so the type given to obj-2 has no effect
    // on either cord.
    jpatcher *p = load(patcher_file("", {typedbox_json("obj-1", 10, 10, "signal"), typedbox_json("obj-2", 10, 200, "nothing"),
                                         typedbox_json("obj-3", 100, 10, "")},
                                    {cord_json("obj-1", 0, "obj-2", 0), cord_json("obj-3", 0, "obj-2", 0)}));
    ASSERT_NE(p, nullptr);
    // The cords are looked up by their boxes, so the test does not depend on their order in the
    // patcher.
    jpatchline *sig = static_cast<jpatchline *>(jpatcher_linefromobjects(p, box(p, "obj-1"), box(p, "obj-2"), 0, 0));
    jpatchline *plain = static_cast<jpatchline *>(jpatcher_linefromobjects(p, box(p, "obj-3"), box(p, "obj-2"), 0, 0));
    ASSERT_NE(sig, nullptr);
    ASSERT_NE(plain, nullptr);
    // Rounds to thousandths so that colours can be compared as whole vectors, and frees the atoms
    // that the attribute call allocated.
    auto colour = [](jpatchline *l) {
        long ac = 0;
        atom *av = nullptr;
        object_attr_getvalueof(l, sym("paintcolor"), &ac, &av);
        std::vector<double> out;
        for (long i = 0; i < ac; i++) out.push_back(std::round(atom_getfloat(&av[i]) * 1000) / 1000);
        if (av) sysmem_freeptr(av);
        return out;
    };
    EXPECT_NE(sig->painter, nullptr);
    EXPECT_EQ(plain->painter, nullptr);
    jrgba want{};
    // The expected signal colour is read from the patcher, so the test holds whatever the default
    // is.
    ASSERT_EQ(object_attr_getjrgba(p, sym("default_sigplcolor"), &want), KIV_ERR_NONE);
    EXPECT_EQ(colour(sig), (std::vector<double>{std::round(want.red * 1000) / 1000, std::round(want.green * 1000) / 1000,
                                                 std::round(want.blue * 1000) / 1000, std::round(want.alpha * 1000) / 1000}));
    // Without a type or a colour of its own, the cord reports all zeros; setting one changes the
    // answer below.
    EXPECT_EQ(colour(plain), (std::vector<double>{0, 0, 0, 0}));
    jrgba own{0.25, 0.5, 0.75, 1};
    jpatchline_set_color(plain, &own);
    EXPECT_EQ(colour(plain), (std::vector<double>{0.25, 0.5, 0.75, 1}));

    // A cord without a type takes `defpaintmethod`.
    object_attr_setsym(plain, sym("defpaintmethod"), sym("nbl_matrix"));
    EXPECT_NE(plain->painter, nullptr);

    // Each painter draws the cord.
    for (jpatchline *l : {sig, plain}) {
        jgraphics_surface *s = nullptr;
        void *v = view_over(300, 300, &s);
        paint(l, v, 0);
        rect r{};
        object_method(l, sym("getbounds"), &r);
        double x = 0, y = 0;
        jpatchline_startpoint(l, &x, &y);
        // Three pixels below the outlet the cord has just left its box, so each painter must have
        // drawn there.
        EXPECT_GT(pixel(s, long(x), long(y) + 3).alpha, 0.5);
    }
}

TEST_F(CordRouteTest, AddedPainterReplacesTheStandardOne) {
    // Static because the painter is a lambda without captures and can reach only such a variable.
    // It is cleared on the next line so that a repeated run starts from 0.
    static long calls = 0;
    calls = 0;
    // The painter stays registered after the test, so the type name is one that no other test
    // connects.
    jpatchline_addpaintmethod(sym("cordtest_type"), [](void *, void *, long, long) { calls++; }, 3, 3);
    jpatcher *p = load(patcher_file("", {typedbox_json("obj-1", 10, 10, "cordtest_type"), typedbox_json("obj-2", 10, 200, "")},
                                    {cord_json("obj-1", 0, "obj-2", 0)}));
    jpatchline *l = only_cord(p);
    jgraphics_surface *s = nullptr;
    void *v = view_over(100, 300, &s);
    paint(l, v, 0);
    EXPECT_EQ(calls, 1);
    // No drawing context: nothing is painted.
    static_cast<cordview *>(v)->jgraphics = nullptr;
    // Clearing the view's pointer does not lose the context, which the fixture still holds. The
    // count staying at 1 shows that even an added painter is not called without one.
    paint(l, v, 0);
    EXPECT_EQ(calls, 1);
}

}  // namespace
