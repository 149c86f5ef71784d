// The "jweb" box: its placeholder (drawn, read back by OCR and sampled), a
// page loaded through a view's component, the load events, address and
// title out of its outlet, the window title, and messages from the page.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <thread>

#include "graphics/graphics.h"
#include "kernel/qelem.h"
#include "kiv/jbox.h"
#include "kiv/jpatcher.h"
#include "kiv/kiv.h"
#include "patcher/boxqueries.h"
#include "patcher/symbols.h"
#include "support/ui/drawntext.h"
#include "webengine/webtest.h"
#include "webview/cefcomponent.h"
#include "webview/jweb.h"

namespace kiv {
namespace {

// A view stand-in that keeps the component a box gives it.
struct FakeView {
    // The header has to stay first: the pointer object_alloc returns is used directly as a
    // FakeView, so struct and kernel object share one address.
    object_header header;
    juce::Component *contained;
    void *box;
};
class_record *g_viewclass = nullptr;
// A box reaches this by name during newpatcherview. The component is only noted here, never freed,
// and view() reads it back once that message returns.
void *fakeview_set(FakeView *v, void *box, juce::Component *c) {
    v->box = box;
    v->contained = c;
    return nullptr;
}
// The component goes back only to the box that set it; a different box gets null, and a null out
// is skipped.
void *fakeview_get(FakeView *v, void *box, void **out) {
    if (out) *out = v->box == box ? v->contained : nullptr;
    return nullptr;
}

// What the box's outlet sends, as text.
std::vector<std::string> g_out;
struct Sink {
    object_header header;
};
// Serves both "anything" and "list", since the selector arrives as s: "list" with the atoms 1, 2,
// 3 is recorded as "list 1 2 3". Floats take std::to_string's six decimals, so 0.5 would read
// "0.500000". An atom with another tag adds nothing to the text.
void *sink_anything(Sink *, symbol *s, long argc, atom *argv) {
    std::string text = s->name;
    for (long i = 0; i < argc; ++i) {
        if (argv[i].tag == atomtype_long) text += " " + std::to_string(argv[i].value.l);
        else if (argv[i].tag == atomtype_float) text += " " + std::to_string(argv[i].value.f);
        else if (argv[i].tag == atomtype_sym) text += std::string(" ") + argv[i].value.s->name;
    }
    g_out.push_back(text);
    return nullptr;
}
// Single integers have a typed method instead of an atom list, so 7 is recorded as "int 7" and
// stays distinct from a one-item list.
void *sink_int(Sink *, int64_t v) {
    g_out.push_back("int " + std::to_string(v));
    return nullptr;
}

class JwebTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::shared_engine();
        patcher_classes_init();
        jweb_classinit();
        // The classes outlive a single test, so they are registered once per process. This one
        // pointer guards both; the sink's record is local and make() finds it again by name.
        if (!g_viewclass) {
            g_viewclass = class_new("webtest_fakeview", nullptr, nullptr, long(sizeof(FakeView)), nullptr, 0);
            class_addmethod(g_viewclass, reinterpret_cast<method>(&fakeview_set), "setcontainedcomponent", atomtype_cant, 0);
            class_addmethod(g_viewclass, reinterpret_cast<method>(&fakeview_get), "getcontainedcomponent", atomtype_cant, 0);
            class_register(gensym("nobox"), g_viewclass);
            class_record *sink = class_new("webtest_sink", nullptr, nullptr, long(sizeof(Sink)), nullptr, 0);
            class_addmethod(sink, reinterpret_cast<method>(&sink_anything), "anything", atomtype_gimme, 0);
            class_addmethod(sink, reinterpret_cast<method>(&sink_int), "int", atomtype_long, 0);
            class_addmethod(sink, reinterpret_cast<method>(&sink_anything), "list", atomtype_gimme, 0);
            class_register(gensym("nobox"), sink);
        }
        // g_out is shared by all the tests, and several of them compare its whole content or its
        // size, so each must start with it empty.
        g_out.clear();
    }
    void TearDown() override {
        for (FakeView *v : views) {
            // The box hears that the view is going while both are still alive. That is also why
            // the views go before the patcher, which holds the box.
            object_method(box, gensym("freepatcherview"), v);
            object_free(v);
        }
        if (patcher) object_free(patcher);
    }
    // A patcher holding one jweb box (extra: the box's further JSON members).
    void *make(const std::string &extra = "") {
        // The extra text lands inside the inner box object after an added comma, so it must be
        // bare members: "patcher_title":1 gives
        // {"id":"obj-1","kivclass":"jweb","patcher_title":1}.
        const std::string text = R"({"patcher":{"rect":[0,0,400,300],"boxes":[{"box":{"id":"obj-1","kivclass":"jweb")" +
                                 (extra.empty() ? "" : "," + extra) + "}}]}}";
        patcher = jpatcher_load_frombuffer(nullptr, 0, text.c_str(), long(text.size()), 0, nullptr);
        if (!patcher) return nullptr;
        jbox *b = jpatcher_getboxbyid(patcher, gensym("obj-1"));
        box = b ? jbox_get_object(b) : nullptr;
        if (box) {
            // The sink is connected before make() returns, so whatever the tests then cause to
            // leave the first outlet ends up in g_out.
            sink = object_alloc(class_findbyname(gensym("nobox"), gensym("webtest_sink")));
            outlet_add(outlet_nth(box, 0), sink);
        }
        return box;
    }
    CefComponent *view() {
        auto *v = static_cast<FakeView *>(object_alloc(g_viewclass));
        // Cleared before the box is asked, so a box that hands over no component makes view()
        // return null rather than a stray pointer.
        v->contained = nullptr;
        v->box = nullptr;
        object_method(box, gensym("newpatcherview"), v);
        views.push_back(v);
        auto *c = static_cast<CefComponent *>(v->contained);
        // With this size the point (160, 120) sampled by the page test is the middle of the view.
        if (c) c->setSize(320, 240);
        return c;
    }
    bool heard(const std::string &text) { return std::find(g_out.begin(), g_out.end(), text) != g_out.end(); }
    void *patcher = nullptr;
    void *box = nullptr;
    void *sink = nullptr;
    std::vector<FakeView *> views;
};

TEST_F(JwebTest, ANewBoxIs320By240AndDrawsItsPlaceholder) {
    ASSERT_TRUE(make());
    rect r{};
    ASSERT_EQ(jbox_get_patching_rect(box, &r), KIV_ERR_NONE);
    EXPECT_EQ(r.width, 320);
    EXPECT_EQ(r.height, 240);
    // The image starts fully transparent, so an alpha of 0 later means that nothing was painted
    // there.
    juce::Image image(juce::Image::ARGB, 320, 240, true);
    {
        juce::Graphics graphics(image);
        jgraphics *g = jgraphics_create_forgraphics(graphics, {}, 320, 240);
        jweb_paint_placeholder(box, g, 320, 240);
        jgraphics_destroy(g);
    }
    EXPECT_EQ(image.getPixelAt(0, 0).getAlpha(), 0);  // the border stays
    EXPECT_EQ(image.getPixelAt(1, 1), juce::Colour(221, 221, 221));
    // The grey runs from pixel 1 to 318 across and 1 to 238 down, one pixel in from each edge of
    // 320 by 240.
    EXPECT_EQ(image.getPixelAt(318, 238), juce::Colour(221, 221, 221));
    EXPECT_EQ(image.getPixelAt(319, 239).getAlpha(), 0);
    EXPECT_GT(test::ink(image, {100, 10, 120, 20}, juce::Colour(221, 221, 221)), 0);
    EXPECT_TRUE(test::ocr_contains(test::ocr(image.getClippedImage({100, 8, 120, 24})), "jweb"));
    // The empty URL changes nothing.
    object_attr_setsym(box, gensym("url"), gensym(""));
    EXPECT_STREQ(object_attr_getsym(box, gensym("url"))->name, "");
}

TEST_F(JwebTest, APageLoadsAndItsEventsLeaveTheOutlet) {
    test::HttpServer &server = test::shared_engine().proxy;
    server.page("/docs.html", "<html><head><title>Docs</title></head><body style='margin:0;background:rgb(255,0,0)'>"
                              "</body></html>");
    const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/docs.html";
    ASSERT_TRUE(make(R"("patcher_title":1,"patcher_title_prefix":"Help")"));
    CefComponent *c = view();
    ASSERT_TRUE(c);
    object_method(box, gensym("read"), gensym(url.c_str()));
    EXPECT_TRUE(test::run_until([&] { return heard("onloadend 200"); }));
    // Four is the start, the address, the title and the end. Stopping here also keeps front() and
    // back() off an empty vector. The address and title may come in either order between the two
    // load events.
    ASSERT_GE(g_out.size(), 4u);
    EXPECT_EQ(g_out.front(), "onloadstart");
    EXPECT_TRUE(heard("url " + url));
    EXPECT_TRUE(heard("title Docs"));
    EXPECT_EQ(g_out.back(), "onloadend 200");
    EXPECT_STREQ(object_attr_getsym(box, gensym("url"))->name, url.c_str());
    // The page shows in the view.
    ASSERT_TRUE(c->view());
    // Polled because the paint may reach the view after the load has been reported as ended.
    EXPECT_TRUE(test::run_until([&] {
        juce::Image drawn = c->view()->createComponentSnapshot(c->view()->getLocalBounds());
        return drawn.getPixelAt(160, 120) == juce::Colour(255, 0, 0);
    }));
}

TEST_F(JwebTest, MessagesFromThePageLeaveTheOutlet) {
    ASSERT_TRUE(make());
    atom hello;
    atom_setsym(&hello, gensym("hello"));
    // The count goes as a pointer-sized value, followed by the atoms. One symbol leaves as a
    // message of that name, several integers as a list, one integer as an int, and a count of 0
    // sends nothing, so four calls give three entries.
    object_method(box, gensym("v8_outlet"), reinterpret_cast<void *>(intptr_t(1)), &hello);
    atom list[3];
    for (int i = 0; i < 3; ++i) atom_setlong(&list[i], i + 1);
    object_method(box, gensym("v8_outlet"), reinterpret_cast<void *>(intptr_t(3)), list);
    atom seven;
    atom_setlong(&seven, 7);
    object_method(box, gensym("v8_outlet"), reinterpret_cast<void *>(intptr_t(1)), &seven);
    object_method(box, gensym("v8_outlet"), reinterpret_cast<void *>(intptr_t(0)), nullptr);
    EXPECT_EQ(g_out, (std::vector<std::string>{"hello", "list 1 2 3", "int 7"}));
}

// "list 0 1 ... n-1", as the sink writes a list of the integers below n.
std::string counting_list(int n) {
    // For n = 3 this gives "list 0 1 2"; for 0 it is just "list".
    std::string text = "list";
    for (int i = 0; i < n; ++i) text += " " + std::to_string(i);
    return text;
}

// Long lists from a page arrive whole, through both of the page's channels
// (window.KivAPI and the kiv object), beyond a 16-bit count.
TEST_F(JwebTest, LongListsFromAPageLeaveTheOutletWhole) {
    ASSERT_TRUE(make());
    ASSERT_TRUE(view());
    // 32768 is one past the largest signed 16-bit value, and 40000 would wrap to -25536 in that
    // type. The script sends 'done' last, so hearing it is the cue to look for both lists.
    const std::string page = test::file_page(
        "<title>many</title><script>"
        "function upto(n) { var a = []; for (var i = 0; i < n; ++i) a.push(i); return a; }"
        "window.KivAPI.outlet.apply(null, upto(40000));"
        "kiv.outlet.apply(null, upto(32768));"
        "window.KivAPI.outlet('done');"
        "</script>");
    object_method(box, gensym("read"), gensym(page.c_str()));
    ASSERT_TRUE(test::run_until([&] { return heard("done"); }));
    EXPECT_TRUE(heard(counting_list(40000)));
    EXPECT_TRUE(heard(counting_list(32768)));
}

// Values handed to the box on another thread wait for the main thread and
// then leave whole, in the order they came.
TEST_F(JwebTest, LongListsFromAnotherThreadLeaveTheOutletWhole) {
    ASSERT_TRUE(make());
    std::vector<atom> many(40000);
    for (size_t i = 0; i < many.size(); ++i) atom_setlong(&many[i], int64_t(i));
    atom last;
    atom_setsym(&last, gensym("last"));
    std::thread sender([&] {
        object_method(box, gensym("v8_outlet"), reinterpret_cast<void *>(intptr_t(many.size())), many.data());
        object_method(box, gensym("v8_outlet"), reinterpret_cast<void *>(intptr_t(1)), &last);
    });
    // Both calls have returned before the main thread touches its queue, so the test does not
    // depend on how the two threads interleave.
    sender.join();
    // The main thread runs its queue of deferred calls.
    ASSERT_TRUE(test::run_until([&] {
        sched_runqueue();
        return heard("last");
    }));
    // Exactly two entries, with the list at index 0, show that it was neither split nor overtaken
    // by "last".
    ASSERT_EQ(g_out.size(), 2u);
    EXPECT_EQ(g_out[0], counting_list(40000));
}

}  // namespace
}  // namespace kiv
