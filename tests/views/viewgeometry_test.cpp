// View rectangles: zooming to show a canvas area, the rectangle a patcher
// stores, and the open drawer's width.
#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "viewfixture.h"
#include "views/canvas/patcherviewport.h"

namespace kiv::test {
namespace {

using ViewGeometryTest = ViewTest;

symbol *sym(const char *t) { return gensym(t); }

atom no_window() {
    atom a;
    atom_setsym(&a, sym(""));
    return a;
}

std::vector<double> visible(void *v) {
    long ac = 0;
    atom *av = nullptr;
    std::vector<double> out;
    object_attr_getvalueof(v, sym("visiblecanvasrect"), &ac, &av);
    for (long i = 0; i < ac; i++) out.push_back(atom_getfloat(&av[i]));
    sysmem_freeptr(av);
    return out;
}

void set_visible(void *v, double x, double y, double w, double h) {
    atom a[4];
    atom_setfloat(&a[0], x), atom_setfloat(&a[1], y), atom_setfloat(&a[2], w), atom_setfloat(&a[3], h);
    object_attr_setvalueof(v, sym("visiblecanvasrect"), 4, a);
}

TEST_F(ViewGeometryTest, ShowingACanvasAreaZoomsToFitItButNotBelowOneWhenItWouldZoomIn) {
    NEED_DISPLAY();
    jpatcher *p = load(patcher_text("", {vbox_json("far", 2000, 1500)}));
    t_patcherview *v = view(p, {no_window()});
    auto *c = canvas(v);
    c->updateExtent();
    auto *vp = c->getViewport();
    const double w = vp->getWidth(), h = vp->getHeight();
    ASSERT_GT(vp->getScrollBarThickness(), 2);
    // An area as large as the viewport where the viewport is: zoom 1, top-left there.
    for (double at : {0.0, 100.0}) {
        jgraphics_point pt{at, at / 2};
        object_method(v, sym("scrollto"), &pt, reinterpret_cast<void *>(0L));
        set_visible(v, at, at / 2, w, h);
        EXPECT_EQ(c->getZoom(), 1.0) << at;
        auto r = visible(v);
        ASSERT_EQ(r.size(), 4u);
        EXPECT_NEAR(r[0], at, 0.5);
        EXPECT_NEAR(r[1], at / 2, 0.5);
    }
    // Slightly smaller elsewhere: scroll bars would take more than it gains; 1, not less.
    set_visible(v, 300, 300, w - 2, h - 2);
    EXPECT_EQ(c->getZoom(), 1.0);
    // A quarter of the viewport each way: zoom 4 less the room of the scroll bars.
    set_visible(v, 600, 400, w / 4, h / 4);
    EXPECT_GT(c->getZoom(), 3.0);
    EXPECT_LE(c->getZoom(), 4.0);
    object_free(v);
}

// A window object that says it is full screen, and a holder that answers it.
struct stub {
    object_header header;
    void *wind;
    long fullscreen;
};
class_record *g_stub = nullptr;
void *stub_getwind(stub *x) { return x->wind; }
void stub_start() {
    if (g_stub) return;
    g_stub = class_new("geomstub", nullptr, nullptr, long(sizeof(stub)), nullptr, 0);
    class_addmethod(g_stub, as_method(&stub_getwind), "getwind", atomtype_cant, 0);
    class_addattr(g_stub, attr_offset_new("fullscreen", sym("long"), 0, nullptr, nullptr, long(offsetof(stub, fullscreen))));
    class_register(sym("nobox"), g_stub);
}

TEST_F(ViewGeometryTest, AFullScreenWindowSavesTheStoredRectangle) {
    NEED_DISPLAY();
    stub_start();
    jpatcher *p = load(patcher_text("", {}));
    t_patcherview *v = view(p, {no_window()});
    auto *wind = static_cast<stub *>(object_alloc(g_stub));
    auto *holder = static_cast<stub *>(object_alloc(g_stub));
    wind->wind = nullptr;
    holder->wind = wind;
    void *saved_holder = v->holder;
    v->holder = holder;
    p->defrect = rect{11, 22, 333, 444};
    for (long full : {1L, 0L}) {
        wind->fullscreen = full;
        rect r{};
        object_method(v, sym("getsaverect"), &r);
        if (full) {
            EXPECT_EQ(r.x, 11);
            EXPECT_EQ(r.y, 22);
            EXPECT_EQ(r.width, 333);
            EXPECT_EQ(r.height, 444);
        } else {
            auto b = v->canvas->getBounds();
            EXPECT_EQ(r.width, b.getWidth());
            EXPECT_EQ(r.height, b.getHeight());
        }
    }
    v->holder = saved_holder;
    object_free(holder);
    object_free(wind);
    object_free(v);
}

// The workspace and the window menus keep a view's rectangle by reading it and
// writing it back later: the window must come back where it was, whatever it
// carries around the canvas.
TEST_F(ViewGeometryTest, WritingBackTheRectangleReadLeavesTheWindowWhereItIs) {
    NEED_DISPLAY();
    jpatcher *p = load(patcher_text("", {}));
    t_patcherview *v = view(p);
    object_method(v, sym("vis"));
    juce::Component *outer = v->canvas->getTopLevelComponent();
    ASSERT_TRUE(outer && outer->isOnDesktop());
    double r[4] = {0, 0, 0, 0};
    ASSERT_EQ(object_attr_getdouble_array(v, sym("rect"), 4, r), 4);
    const auto window = outer->getScreenBounds();
    ASSERT_NE(window, v->canvas->getScreenBounds()) << "the canvas sits inside a larger window";
    object_attr_setdouble_array(v, sym("rect"), 4, r);
    EXPECT_EQ(outer->getScreenBounds(), window);
    // Moved and grown: the canvas lands on the rectangle given.
    const double moved[4] = {r[0] + 30, r[1] + 20, r[2] + 50, r[3] + 40};
    object_attr_setdouble_array(v, sym("rect"), 4, moved);
    double again[4] = {0, 0, 0, 0};
    ASSERT_EQ(object_attr_getdouble_array(v, sym("rect"), 4, again), 4);
    for (int i = 0; i < 4; i++) EXPECT_DOUBLE_EQ(again[i], moved[i]) << i;
    object_method(v, sym("invis"));
}

// A patcher saves its canvas's place on the screen; opened again, its canvas
// is there again (the window's menu bar and toolbars go around it).
TEST_F(ViewGeometryTest, AnOpenedPatcherShowsItsCanvasWhereItsRectangleSays) {
    NEED_DISPLAY();
    jpatcher *p = load(patcher_text(R"("rect":[220,180,400,300])", {}));
    t_patcherview *v = view(p);
    object_method(v, sym("vis"));
    double r[4] = {0, 0, 0, 0};
    ASSERT_EQ(object_attr_getdouble_array(v, sym("rect"), 4, r), 4);
    EXPECT_EQ(std::vector<double>(r, r + 4), (std::vector<double>{220, 180, 400, 300}));
    object_method(v, sym("invis"));
}

// A window made smaller, by as little as a pixel, still has its canvas fill
// the whole view: the content does not stay narrowed by the scroll bars it
// needed only for a moment, which would leave a strip of another colour
// along the right and bottom edges.
TEST_F(ViewGeometryTest, AShrunkWindowsCanvasFillsItsView) {
    NEED_DISPLAY();
    jpatcher *p = load(patcher_text(R"("rect":[100,100,400,300])", {}));
    t_patcherview *v = view(p);
    object_method(v, sym("vis"));
    views::PatcherViewport *vp = v->canvas->getViewport();
    juce::Component *content = vp->getViewedComponent();
    ASSERT_NE(content, nullptr);
    const double grown[4] = {100, 100, 401, 301}, back[4] = {100, 100, 400, 300}, smaller[4] = {100, 100, 350, 260};
    for (const double *r : {grown, back, smaller}) {
        object_attr_setdouble_array(v, sym("rect"), 4, r);
        SCOPED_TRACE(testing::Message() << r[2] << "x" << r[3]);
        EXPECT_EQ(content->getWidth(), vp->getWidth());
        EXPECT_EQ(content->getHeight(), vp->getHeight());
        EXPECT_FALSE(vp->getHorizontalScrollBar().isVisible());
        EXPECT_FALSE(vp->getVerticalScrollBar().isVisible());
        // Drawn: the view's last pixels are the canvas's, as its middle is.
        const juce::Image drawn = vp->createComponentSnapshot(vp->getLocalBounds(), true, 1.0f);
        const juce::Colour middle = drawn.getPixelAt(drawn.getWidth() / 2, drawn.getHeight() / 2);
        EXPECT_EQ(drawn.getPixelAt(drawn.getWidth() - 2, drawn.getHeight() / 2), middle);
        EXPECT_EQ(drawn.getPixelAt(drawn.getWidth() / 2, drawn.getHeight() - 2), middle);
    }
    object_method(v, sym("invis"));
}

TEST_F(ViewGeometryTest, AClosedDrawerIsZeroWide) {
    NEED_DISPLAY();
    jpatcher *p = load(patcher_text("", {}));
    t_patcherview *v = view(p, {no_window()});
    object_attr_setlong(v, sym("drawerwidth"), 250);
    long w = -1;
    object_method(v, sym("getdrawerwidth"), &w);
    EXPECT_EQ(w, 0);
    object_free(v);
}

}  // namespace
}  // namespace kiv::test
