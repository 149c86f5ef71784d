// The option toggle that the audio, image, video and objects owners place in
// the browser window: a one-item `radiogroup` check box and its label, made
// once by `option_layout` in the browser's patcher, switched by a real click
// (the owner's flag, its preference and its requests to the browser follow)
// and freed by `close`.
#include <cstdlib>
#include <string>
#include <vector>

#include "app/preferences.h"
#include "browser/browsermodel.h"
#include "browser/fileowners.h"
#include "browser/objectowners.h"
#include "kernel/class_internal.h"
#include "kernel/qelem.h"
#include "kiv/atom.h"
#include "kiv/attribute.h"
#include "kiv/class.h"
#include "kiv/jbox.h"
#include "kiv/jgraphics.h"
#include "kiv/jpatcher.h"
#include "kiv/object.h"
#include "kiv/sysmem.h"
#include "support/ui/drawntext.h"
#include "viewfixture.h"
#include "views/canvas/boxcomponent.h"
#include "views/canvas/patchercomponent.h"
#include "views/patcherview.h"

namespace kiv::test {
namespace {

symbol *S(const char *s) { return gensym(s); }

std::vector<std::string> g_requests;
struct Browser {
    object_header header;
};
void *browser_sendquery(Browser *) {
    g_requests.push_back("sendquery");
    return nullptr;
}
void *browser_updatefiltertabs(Browser *) {
    g_requests.push_back("updatefiltertabs");
    return nullptr;
}

class OptionToggleTest : public ViewTest {
protected:
    void SetUp() override {
        ViewTest::SetUp();
        fileowners_install();
        objectowners_install();
        // The class record is static because `SetUp` runs before every test, while the class needs
        // defining only once per process.
        static class_record *c = nullptr;
        if (!c) {
            c = class_new("optiontoggletest_browser", nullptr, nullptr, long(sizeof(Browser)), nullptr, 0);
            class_addmethod(c, reinterpret_cast<method>(&browser_sendquery), "sendquery", atomtype_cant, 0);
            class_addmethod(c, reinterpret_cast<method>(&browser_updatefiltertabs), "updatefiltertabs",
                            atomtype_cant, 0);
        }
        browser = object_alloc(c);
        g_requests.clear();
    }
    // Preferences outlive the fixture's objects, and a click in the toggle test leaves them at 0.
    // Setting both back to 1 restores the included state that later cases take as their start.
    void TearDown() override {
        object_free(browser);
        for (const char *pref : {"audiobrowser_factorycontent", "imagesbrowser_factorycontent"})
            preferences_setchar(S(pref), 1);
        ViewTest::TearDown();
    }
    // Walks the patcher's box list and compares class names as symbol pointers, which works
    // because `gensym` gives one symbol per name.
    std::vector<void *> boxes_of(const char *cls) {
        std::vector<void *> out;
        for (void *b = jpatcher_get_firstobject(p); b; b = jbox_get_nextobject(b))
            if (jbox_get_kivclass(b) == S(cls)) out.push_back(b);
        return out;
    }
    // Alternates 20 ms of message dispatch with a run of the scheduler's queue. Three rounds let
    // work queued by a message, and messages posted by that work, both finish before the test
    // looks.
    static void settle() {
        for (int i = 0; i < 3; i++) {
            juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
            sched_runqueue();
        }
    }
    // The drawn colour at a point of a box (its own coordinates on the canvas).
    juce::Colour pixel_in(void *box, int x, int y) {
        // The point goes from box to canvas to screen, then back into the window's image by
        // subtracting the window's screen position. A box at 13, 14 and the point 10, 10 give
        // canvas point 23, 24.
        rect r{};
        jbox_get_patching_rect(box, &r);
        juce::Component *top = v->canvas->getTopLevelComponent();
        const juce::Image shot = snapshot(*top);
        const auto at = v->canvas->canvasToScreen(r.x + x, r.y + y) - top->getScreenPosition();
        return shot.getPixelAt(at.x, at.y);
    }
    // The `ASSERT_NE` here leaves only this helper, so the calling test carries on after a failed
    // lookup. The closing `settle` lets the click's effects arrive before the caller checks them.
    void click(void *box) {
        views::BoxComponent *bc = v->canvas->findBoxComponent(box);
        ASSERT_NE(bc, nullptr);
        Input input(*bc->getTopLevelComponent());
        const juce::Point<int> at{10, bc->getHeight() / 2};
        input.move(*bc, at);
        input.press(*bc, at, juce::ModifierKeys::leftButtonModifier);
        input.release(*bc, at);
        settle();
    }
    // Replaces `p` and `v` without freeing the old view, so a caller that shows twice frees `v`
    // first, as the loop below does.
    void show() {
        p = load(patcher_text(R"("rect":[60.0,60.0,400.0,200.0])", {}));
        v = view(p);
        object_method(v, S("vis"));
        object_attr_setlong(v, S("locked"), 1);
        settle();
    }
    void *browser = nullptr;
    jpatcher *p = nullptr;
    t_patcherview *v = nullptr;
};

TEST_F(OptionToggleTest, EachOwnersToggleIsMadeOnceSwitchedByAClickAndFreedOnClose) {
    NEED_DISPLAY();
    ASSERT_EQ(load_shipped_interface(), 0);  // the toggle's theme colours
    // `dx` and `dy` are the check box's offset from the layout rectangle's corner, `h` is its
    // height, and `requests` must match in order as well as content.
    const struct {
        const char *category, *label;  // the label's words that OCR reads apart from the check box
        double dx, dy, h;
        std::vector<std::string> requests;
    } cases[] = {
        {"browser_images", "Built-in Content", 3, 4, 20, {"updatefiltertabs", "sendquery"}},
        {"browser_audio", "Built-in Content", 3, 4, 20, {"sendquery"}},
        {"browser_objects", "Math Operators", 5, 2, 24, {"sendquery"}},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.category);
        show();
        // The counter gives each case its own name, `i94toggle0` to `i94toggle2`.
        void *owner = categoryowner_find(S(c.category), S(("i94toggle" + std::to_string(n++)).c_str()));
        ASSERT_NE(owner, nullptr);
        const bool objects = std::string(c.category) == "browser_objects";
        rect r{10, 10, 300, 30};
        object_method(owner, S("option_layout"), browser, p, v, &r);
        object_method(owner, S("option_layout"), browser, p, v, &r);  // a second layout makes nothing new
        settle();
        ASSERT_EQ(boxes_of("radiogroup").size(), 1u);
        ASSERT_EQ(boxes_of("comment").size(), 1u);
        void *check = boxes_of("radiogroup")[0];
        rect br{};
        jbox_get_patching_rect(check, &br);
        // The layout rectangle starts at 10, 10, so the images check box belongs at 13, 14 and the
        // objects one at 15, 12.
        EXPECT_EQ(br.x, 10 + c.dx);
        EXPECT_EQ(br.y, 10 + c.dy);
        EXPECT_EQ(br.width, 24);
        EXPECT_EQ(br.height, c.h);
        const std::string read = ocr(snapshot(*v->canvas->getTopLevelComponent()));
        EXPECT_TRUE(ocr_contains(read, c.label)) << read;

        // Built-in content starts included (checked); the objects owner's operators start hidden.
        const long before = objects ? object_attr_getlong(owner, S("operators")) : 1;
        const juce::Colour drawn_before = pixel_in(check, 10, int(c.h / 2));
        double ac[4] = {0, 0, 0, 0};
        object_attr_getdouble_array(check, S("activecolor"), 4, ac);
        const juce::Colour active = juce::Colour::fromFloatRGBA(float(ac[0]), float(ac[1]), float(ac[2]), 1.0f);
        // Red and blue differences are summed, with up to 4 allowed for rounding: 3 + 1 matches, 3
        // + 2 does not. Comparing with `!objects` also demands that the unchecked objects toggle
        // is not in the active colour.
        EXPECT_EQ(std::abs(drawn_before.getRed() - active.getRed()) + std::abs(drawn_before.getBlue() - active.getBlue()) <= 4, !objects)
            << "checked in the theme's colour while built-in content is included";
        click(check);
        // The log was not cleared after the layout calls, so this also shows that they sent the
        // browser nothing.
        EXPECT_EQ(g_requests, c.requests);
        g_requests.clear();
        EXPECT_NE(pixel_in(check, 10, int(c.h / 2)), drawn_before) << "the mark is drawn or cleared";
        if (objects) {
            EXPECT_EQ(object_attr_getlong(owner, S("operators")), before ? 0 : 1);
        } else {
            EXPECT_EQ(preferences_getchar(S(std::string(c.category) == "browser_audio" ? "audiobrowser_factorycontent"
                                                                                        : "imagesbrowser_factorycontent")),
                      0);
            char *sql = nullptr;
            // The owner hands its SQL back through the pointer. A null result is read as empty
            // text below, so the search fails cleanly instead of crashing.
            object_method(owner, S("query"), S(""), nullptr, &sql);
            if (std::string(c.category) == "browser_audio")
                EXPECT_NE(std::string(sql ? sql : "").find("NOT LIKE 'T31:/%%'"), std::string::npos)
                    << "built-in content left out";
        }
        // Closing comes before the view is freed, so the empty lists below show the owner removing
        // its own boxes.
        object_method(owner, S("close"));
        settle();
        EXPECT_TRUE(boxes_of("radiogroup").empty());
        EXPECT_TRUE(boxes_of("comment").empty());
        object_free(v);
        v = nullptr;
    }
}

TEST_F(OptionToggleTest, TheCheckBoxAnswersItsValueAndSetChangesItQuietly) {
    NEED_DISPLAY();
    show();
    void *b = newobject_sprintf(p, "@kivclass radiogroup @itemtype 1 @size 3 @patching_rect 10 10 24 60");
    ASSERT_NE(b, nullptr);
    // Joins the returned atoms into one string, so three check boxes with the middle one on read
    // "010". The atom array belongs to the caller, hence the `sysmem_freeptr`.
    auto value = [&] {
        long ac = 0;
        atom *av = nullptr;
        object_method(b, S("getvalueof"), &ac, &av);
        std::string out;
        for (long i = 0; i < ac; i++) out += std::to_string(atom_getlong(av + i));
        if (av) sysmem_freeptr(av);
        return out;
    };
    EXPECT_EQ(value(), "000");
    atom a[3];
    for (int i = 0; i < 3; i++) atom_setlong(&a[i], i == 1);
    object_method_typed(b, S("set"), 3, a, nullptr);
    EXPECT_EQ(value(), "010");
    // With `itemtype` 0 the value becomes a single index instead of one flag per item, so `set`
    // now takes one atom.
    object_attr_setlong(b, S("itemtype"), 0);
    atom_setlong(&a[0], 2);
    object_method_typed(b, S("set"), 1, a, nullptr);
    EXPECT_EQ(value(), "2") << "radio buttons: the index of the item on";
    // Three items give valid indices 0 to 2, so 7 is out of range.
    atom_setlong(&a[0], 7);
    object_method_typed(b, S("set"), 1, a, nullptr);
    EXPECT_EQ(value(), "-1") << "an index past the items turns all off";
}

}  // namespace
}  // namespace kiv::test
