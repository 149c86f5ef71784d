// The "kivcefbrowser" object: a plug-in's off-screen browser whose owner
// answers the page's size and gets its paints, and whose forwarded mouse,
// wheel and key events reach the page (the page shows what it saw as its
// colour, sampled from the owner's paints).
#include <gtest/gtest.h>

#include <cstring>

#include "kiv/kiv.h"
#include "webengine/webtest.h"
#include "webview/kivcefbrowser.h"

namespace kiv {
namespace {

struct Owner {
    object_header header;
    uint32_t centre;  // BGRA of the last paint's centre pixel
    int paints;
};
class_record *g_class = nullptr;

// Zeroed so that load() cannot take leftover memory for a paint: it waits for a positive count as
// well as the red colour.
void *owner_new() {
    auto *x = static_cast<Owner *>(object_alloc(g_class));
    x->centre = 0;
    x->paints = 0;
    return x;
}
// Only the width and height are written; r[0] and r[1] keep what the caller put there.
void *owner_getviewrect(Owner *, void *, double *r) {
    r[2] = 200;
    r[3] = 100;
    return nullptr;
}
void *owner_onpaint(Owner *x, void *, intptr_t, intptr_t, double *, void *buffer, int32_t w, int32_t h) {
    // Four bytes a pixel, rows packed without padding: at 200 by 100 the centre is row 50, column
    // 100, so the offset is (50 * 200 + 100) * 4 = 40400. The copy needs no alignment of the
    // buffer.
    std::memcpy(&x->centre, static_cast<const uint8_t *>(buffer) + (size_t(h / 2) * size_t(w) + size_t(w / 2)) * 4, 4);
    ++x->paints;
    return nullptr;
}

Owner *make_owner() {
    if (!g_class) {
        g_class = class_new("webtest_browserowner", reinterpret_cast<method>(&owner_new), nullptr, long(sizeof(Owner)),
                            nullptr, 0);
        class_addmethod(g_class, reinterpret_cast<method>(&owner_getviewrect), "getviewrect", atomtype_cant, 0);
        class_addmethod(g_class, reinterpret_cast<method>(&owner_onpaint), "onpaint", atomtype_cant, 0);
        class_register(gensym("nobox"), g_class);
    }
    return static_cast<Owner *>(owner_new());
}

// Red is stored as the bytes 0, 0, 255, 255, which read back as 0xffff0000.
constexpr uint32_t kGreen = 0xff00ff00u, kRed = 0xffff0000u;  // B, G, R, A bytes read as a little-endian word

class KivCefBrowserTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::shared_engine();
        kivcefbrowser_classinit();
        // The owner comes first because the browser takes it as its constructor argument.
        owner = make_owner();
        browser = object_new(gensym("nobox"), gensym("kivcefbrowser"), owner);
        ASSERT_TRUE(browser);
    }
    void TearDown() override {
        // The browser goes first, since its owner is the object that answers its size requests and
        // receives its paints.
        object_free(browser);
        object_free(owner);
    }
    // Loads a page whose body turns green once `done` holds of its event log.
    bool load(const std::string &done) {
        // The condition is JavaScript pasted into note(), which tests it after each logged event;
        // once it has held, the body stays green. The input fills the page so that a click puts
        // the caret in it, and it is transparent so that the body's colour reaches the sampled
        // centre.
        std::string url = test::file_page(
            "<body style='margin:0;background:rgb(255,0,0)'><input id='i' style='width:100%;height:100%;border:0;"
            "background:transparent'><script>var log = [];"
            "function note(t) { log.push(t); if (" + done + ") document.body.style.background = 'rgb(0,255,0)'; }"
            "addEventListener('mousedown', e => note('down' + e.button));"
            "addEventListener('keydown', e => note('keydown' + e.keyCode));"
            "addEventListener('input', e => note('text' + document.getElementById('i').value));"
            "addEventListener('wheel', e => note('wheel'));"
            "</script></body>");
        object_method(browser, gensym("loadurl"), gensym(url.c_str()));
        // Waiting for red shows that the page is up before a test sends it input.
        bool ok = test::run_until([&] { return owner->paints > 0 && owner->centre == kRed; });
        if (!ok) ADD_FAILURE() << "paints " << owner->paints << " centre " << std::hex << owner->centre;
        return ok;
    }
    bool green() { return test::run_until([&] { return owner->centre == kGreen; }); }
    void *owner_ptr() { return owner; }
    Owner *owner = nullptr;
    void *browser = nullptr;
};

TEST_F(KivCefBrowserTest, ButtonBitsGiveLeftThenRightPresses) {
    ASSERT_TRUE(load("log.join(' ') == 'down0 down2'"));
    cef_input_record().events.clear();
    double pt[2] = {50.7, 40.2};
    // One call carries both button bits and must yield two presses. The page names them by DOM
    // button number, 0 for left and 2 for right, hence 'down0 down2'.
    object_method(browser, gensym("mousedown"), nullptr, pt, reinterpret_cast<void *>(intptr_t(0x10 | 0x20)));
    object_method(browser, gensym("mouseup"), nullptr, pt, reinterpret_cast<void *>(intptr_t(0x10 | 0x20)));
    EXPECT_EQ(cef_input_record().events,
              (std::vector<std::string>{"click left down 1", "click right down 1", "click left up 1", "click right up 1"}));
    EXPECT_TRUE(green());
}

TEST_F(KivCefBrowserTest, WheelIncrementsAreCutThenTimesTen) {
    ASSERT_TRUE(load("log.indexOf('wheel') >= 0"));
    cef_input_record().events.clear();
    double pt[2] = {10, 10};
    using wheel_fn = void *(*)(void *, void *, double *, long, double, double);
    // Fetched and called through its real signature because the increments are doubles, which
    // cannot travel as the pointer-sized arguments used elsewhere.
    auto wheel = reinterpret_cast<wheel_fn>(object_getmethod(browser, gensym("mousewheel")));
    ASSERT_TRUE(wheel);
    wheel(browser, nullptr, pt, 0, 0, 0.5);
    wheel(browser, nullptr, pt, 0, 0, 2.7);
    // 0.5 is cut to 0 and still sent as a zero step; 2.7 is cut to 2 and becomes 20.
    EXPECT_EQ(cef_input_record().events, (std::vector<std::string>{"wheel 0 0", "wheel 0 20"}));
    EXPECT_TRUE(green());
}

TEST_F(KivCefBrowserTest, AKeyGivesAKeyDownAndTheText) {
    ASSERT_TRUE(load("log.indexOf('keydown65') >= 0 && log.indexOf('texta') >= 0"));
    object_method(browser, gensym("focusgained"));
    double pt[2] = {100, 50};
    object_method(browser, gensym("mousedown"), nullptr, pt, reinterpret_cast<void *>(intptr_t(0x10)));
    object_method(browser, gensym("mouseup"), nullptr, pt, reinterpret_cast<void *>(intptr_t(0x10)));
    // The condition never holds, so this just runs the loop for a while and lets the click focus
    // the input. The click's own events are then cleared from the record.
    test::run_until([] { return false; }, 200);
    cef_input_record().events.clear();
    // 65 is the key code and 97 the character 'a'. The key down gives the page 'keydown65', and
    // the char event types the letter, which logs 'texta'.
    object_method(browser, gensym("key"), nullptr, reinterpret_cast<void *>(intptr_t(65)), nullptr,
                  reinterpret_cast<void *>(intptr_t(97)));
    EXPECT_EQ(cef_input_record().events, (std::vector<std::string>{"key keydown 65 97 65", "key char 65 97 65"}));
    EXPECT_TRUE(green());
}

// Needs no browser, as the mapping is a plain function. Each bit is tried alone: 0x8 and 0x80 both
// give Alt, and 0x200 gives no flag.
TEST(KivCefBrowserFlags, KernelModifiersBecomeEngineFlags) {
    struct Case {
        long modifiers;
        unsigned flags;
    } cases[] = {{0x1, EVENTFLAG_COMMAND_DOWN},      {0x2, EVENTFLAG_SHIFT_DOWN},
                 {0x4, EVENTFLAG_CONTROL_DOWN},      {0x8, EVENTFLAG_ALT_DOWN},
                 {0x10, EVENTFLAG_LEFT_MOUSE_BUTTON}, {0x20, EVENTFLAG_RIGHT_MOUSE_BUTTON},
                 {0x40, EVENTFLAG_MIDDLE_MOUSE_BUTTON}, {0x80, EVENTFLAG_ALT_DOWN},
                 {0x100, EVENTFLAG_CAPS_LOCK_ON},    {0x200, 0}};
    for (const Case &c : cases) EXPECT_EQ(kivcefbrowser_eventflags(c.modifiers), c.flags) << c.modifiers;
}

}  // namespace
}  // namespace kiv
