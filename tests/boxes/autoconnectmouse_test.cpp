// Autoconnect by the mouse position: with the preference on, a new box goes
// above or below the one selected box as the mouse lies over its upper or
// lower half, joined through the iolet nearest the mouse.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/preferences.h"
#include "boxes/undo.h"
#include "kernel/class_internal.h"
#include "kernel/qelem.h"
#include "kernel/scheduler.h"
#include "kiv/attribute.h"
#include "kiv/dicthelpers.h"
#include "kiv/dictionary.h"
#include "kiv/jbox.h"
#include "kiv/jgraphics.h"
#include "kiv/jpatcher.h"
#include "kiv/linklist.h"
#include "kiv/outlet.h"
#include "kiv/sysmem.h"
#include "patcher/boxqueries.h"
#include "patcher/patcher.h"
#include "patcher/patcherqueries.h"
#include "support/atoms.h"
#include "support/support.h"

namespace kiv::test {
namespace {

// A stand-in view: every screen point is the canvas point it was told.
struct mouseview {
    object_header header;
    double x, y;
    char gridsnap;
};
class_record *g_view = nullptr;

long mouseview_screentocanvas(mouseview *v, int32_t, int32_t, jgraphics_point *pt) {
    pt->x = v->x;
    pt->y = v->y;
    return 0;
}

void *mouseview_new() { return object_alloc(g_view); }

// An object with as many outlets as its argument says (one inlet).
struct acobj {
    object_header header;
};
class_record *g_obj = nullptr;

void *acobj_new(symbol *, long argc, atom *argv) {
    auto *x = static_cast<acobj *>(object_alloc(g_obj));
    for (long i = 0, n = argc > 0 ? long(atom_getlong(&argv[0])) : 1; x && i < n; i++) outlet_new(x, nullptr);
    return x;
}

class AutoconnectMouseTest : public ::testing::Test {
protected:
    void SetUp() override {
        patcher_classes_init();
        if (!g_view) {
            g_view = class_new("mouseview", as_method(&mouseview_new), nullptr, long(sizeof(mouseview)), nullptr, 0);
            class_addmethod(g_view, as_method(&mouseview_screentocanvas), "screentocanvas", atomtype_cant, 0);
            class_addattr(g_view, attr_offset_new("gridsnap", gensym("char"), 0, nullptr, nullptr,
                                                  long(offsetof(mouseview, gridsnap))));
            class_register(gensym("nobox"), g_view);
            g_obj = class_new("acobj", as_method(&acobj_new), nullptr, long(sizeof(acobj)), nullptr, atomtype_gimme, 0);
            class_register(gensym("box"), g_obj);
        }
        p = static_cast<jpatcher *>(object_new_typed(gensym("nobox"), gensym("jpatcher"), 0, nullptr));
        ASSERT_NE(p, nullptr);
        c = p->controller;
        view = static_cast<mouseview *>(object_new(gensym("nobox"), gensym("mouseview")));
        linklist_append(p->views, view);
        was = app_options().autoconnectusesmouseposition;
        app_options().autoconnectusesmouseposition = 1;
    }
    void TearDown() override {
        app_options().autoconnectusesmouseposition = was;
        linklist_chuckobject(p->views, view);
        object_free(view);
        object_free(p);
        sched_runqueue();
        clear_posts();
    }
    jbox *make(const char *id, const char *text, double x, double y, double w) {
        const std::string json = std::string(R"({"kivclass":"newobj","id":")") + id + R"(","text":")" + text +
                                 R"(","patching_rect":[)" + std::to_string(x) + "," + std::to_string(y) + "," +
                                 std::to_string(w) + ",22]}";
        dictionary *d = dictionary_fromjsonstring(json.c_str());
        void *b = jpatchercontroller_createobject(c, d, 0);
        object_free(d);
        return as_box(b);
    }
    // A new box made with autoconnect while s alone is selected.
    jbox *create_after(jbox *s, const char *id, double height) {
        // Far enough apart in time that the edits stay separate undo entries.
        now += 1000;
        systimer_settime(now);
        auto *x = static_cast<jpatchercontroller *>(c);
        if (x->selboxes) sysmem_freeptr(x->selboxes);
        x->selboxes = static_cast<atom *>(sysmem_newptr(sizeof(atom)));
        atom_setobj(&x->selboxes[0], s);
        x->selboxcount = 1;
        const std::string json = std::string(R"({"box":{"kivclass":"newobj","id":")") + id +
                                 R"(","text":"acobj 2","patching_rect":[300,300,60,)" + std::to_string(height) + "]}}";
        dictionary *d = dictionary_fromjsonstring(json.c_str());
        atom a = O(d);
        jpatchercontroller_do_newobjects(c, 0x400, &a);
        object_free(d);
        return jpatcher_getboxbyid(p, gensym(id));
    }
    std::vector<std::string> cords() {
        std::vector<std::string> out;
        for (void *l : list_items(p->lines)) {
            auto *a = static_cast<jbox *>(jpatchline_get_box1(l));
            auto *b = static_cast<jbox *>(jpatchline_get_box2(l));
            out.push_back(std::string(a->id->name) + ":" + std::to_string(jpatchline_get_outletnum(l)) + ">" +
                          b->id->name + ":" + std::to_string(jpatchline_get_inletnum(l)));
        }
        std::sort(out.begin(), out.end());
        return out;
    }
    // The middle of an iolet in canvas units.
    static double iolet_x(jbox *b, long n, bool outlet) {
        rect io{};
        jbox_get_ioletrect(b, n, &io, outlet ? 1 : 0);
        return b->patching_rect.x + io.x + io.width / 2;
    }
    jpatcher *p = nullptr;
    void *c = nullptr;
    mouseview *view = nullptr;
    char was = 0;
    double now = 1e6;
};

TEST_F(AutoconnectMouseTest, TheMouseDecidesSideAndIolet) {
    // s: "acobj 3" has three outlets and one inlet, at y 100, 22 high; the
    // patcher's vertical grid is 15, so the gap is 10.
    jbox *s = make("s", "acobj 3", 100, 100, 120);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(jbox_getnumoutlets(s), 3);
    // Over the lower half near the right end: the last outlet feeds the new
    // box, which sits 10 below with its inlet straight under that outlet.
    view->x = 215, view->y = 118;
    jbox *below = create_after(s, "below", 22);
    ASSERT_NE(below, nullptr);
    EXPECT_EQ(cords(), (std::vector<std::string>{"s:2>below:0"}));
    EXPECT_DOUBLE_EQ(below->patching_rect.y, 100 + 22 + 10);
    EXPECT_DOUBLE_EQ(iolet_x(below, 0, false), iolet_x(s, 2, true));
    // Over the upper half: the new box feeds s's inlet from above; a height of
    // 0 counts as 25.
    view->x = 105, view->y = 102;
    jbox *above = create_after(s, "above", 0);
    ASSERT_NE(above, nullptr);
    EXPECT_EQ(cords(), (std::vector<std::string>{"above:0>s:0", "s:2>below:0"}));
    EXPECT_DOUBLE_EQ(above->patching_rect.height, 25);
    EXPECT_DOUBLE_EQ(above->patching_rect.y, 100 - 25 - 10);
    EXPECT_DOUBLE_EQ(iolet_x(above, 0, true), iolet_x(s, 0, false));
    // With the view's grid snap on, the new box's top lands on the grid.
    view->gridsnap = 1;
    view->x = 105, view->y = 118;
    jbox *snapped = create_after(s, "snapped", 22);
    ASSERT_NE(snapped, nullptr);
    EXPECT_DOUBLE_EQ(snapped->patching_rect.y, 135);  // 132 rounded to a multiple of 15
    // One undo takes the box and its cord away.
    jpatchercontroller_undo(c);
    EXPECT_EQ(jpatcher_getboxbyid(p, gensym("snapped")), nullptr);
    EXPECT_EQ(cords(), (std::vector<std::string>{"above:0>s:0", "s:2>below:0"}));
}

TEST_F(AutoconnectMouseTest, WithThePreferenceOffThePlainRuleHolds) {
    app_options().autoconnectusesmouseposition = 0;
    jbox *s = make("s", "acobj 3", 100, 100, 120);
    view->x = 215, view->y = 102;  // over the upper half: ignored
    jbox *n = create_after(s, "n", 22);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(cords(), (std::vector<std::string>{"s:0>n:0"})) << "the new box lies lower: s feeds it";
}

}  // namespace
}  // namespace kiv::test
