// The window object: construction, attributes, notifications from its
// owner, cascade placement and the window's look.
#include "kernel/class_internal.h"
#include "shell/windowfixture.h"
#include "support/tempfolder.h"

namespace kiv::test {
namespace {

using shell::KivTopLevelWindow;

class JwindTest : public WindowTest {};

// The expected names hold only if the counter starts afresh for this test; a name taken earlier
// would shift both.
TEST_F(JwindTest, UntitledNamesCountUp) {
    EXPECT_STREQ(jwind_nextuntitled()->name, "Untitled1");
    EXPECT_STREQ(jwind_nextuntitled()->name, "Untitled2");
    EXPECT_EQ(jwind_canfullscreen(), 1);
}

// A number, no argument at all and a null object are each refused with a null result. The refusal
// is silent: nothing may be posted.
TEST_F(JwindTest, ConstructorWantsOneObject) {
    atom a;
    atom_setlong(&a, 5);
    EXPECT_EQ(object_new_typed(gensym("nobox"), gensym("jwind"), 1, &a), nullptr);
    EXPECT_EQ(object_new_typed(gensym("nobox"), gensym("jwind"), 0, nullptr), nullptr);
    atom_setobj(&a, nullptr);
    EXPECT_EQ(object_new_typed(gensym("nobox"), gensym("jwind"), 1, &a), nullptr);
    EXPECT_EQ(shell::jwind_new(nullptr), nullptr);
    EXPECT_EQ(drain_posts().size(), 0u);
}

TEST_F(JwindTest, NewWindowReadsItsDefaults) {
    TestOwner &o = owner();
    t_jwind *j = window_for(o);
    ASSERT_NE(j, nullptr);
    struct Row {
        const char *name;
        // hastitlebar answers 8 and not 1, so code that reads it should test for non-zero instead
        // of comparing with 1.
        long value;
    } rows[] = {{"hasgrow", 1},     {"hastitlebar", 8}, {"haszoom", 1},   {"hasminimize", 1}, {"hasclose", 1},
                {"floating", 0},    {"ishud", 0},       {"fullscreen", 0}, {"zoomed", 0},     {"minimized", 0},
                {"hasmenu", 1},     {"reallyhasmenu", 1}, {"refcount", 0}, {"active", 0}};
    for (const Row &r : rows) EXPECT_EQ(attr(j, r.name), r.value) << r.name;
    // A new window stays hidden until it is sent "vis".
    EXPECT_FALSE(win(j)->isVisible());
    EXPECT_EQ(object_method(j, gensym("getowner")), o.object());
    EXPECT_EQ(object_method(j, gensym("getassoc")), o.object());
    EXPECT_EQ(object_method(j, gensym("getwind")), j);
    // object_method returns a pointer-wide value; numbers come back in it and are cast through
    // intptr_t. The 0x80 answered here turns to 0 when the window loses its close button, as
    // StyleAttributesRecreateTheNativeWindow checks.
    EXPECT_EQ(long(reinterpret_cast<intptr_t>(object_method(j, gensym("canclose")))), 0x80);
}

TEST_F(JwindTest, GetrectAnswersMinusOneWhenFilled) {
    TestOwner &o = owner(30, 40, 640, 480);
    t_jwind *j = window_for(o);
    double r[4] = {0, 0, 0, 0};
    EXPECT_EQ(long(reinterpret_cast<intptr_t>(object_method(j, gensym("getrect"), r))), -1);
    EXPECT_EQ(r[0], 30);
    EXPECT_EQ(r[1], 40);
    EXPECT_EQ(r[2], 640);
    EXPECT_EQ(r[3], 480);
    // A null rectangle is answered with 0, so callers can tell "not filled" from the -1 of
    // success.
    EXPECT_EQ(long(reinterpret_cast<intptr_t>(object_method(j, gensym("getrect"), nullptr))), 0);
    // Each of the four numbers is rounded to the nearest whole on its own: 10.4 gives 10, 20.6
    // gives 21, 300.5 gives 301 and 200.49 gives 200.
    double to[4] = {10.4, 20.6, 300.5, 200.49};
    EXPECT_EQ(long(reinterpret_cast<intptr_t>(object_method(j, gensym("setrect"), to))), -1);
    EXPECT_EQ(win(j)->getBounds(), juce::Rectangle<int>(10, 21, 301, 200));
}

// "imbed" counts just like "retain", so the two calls give 2 and one release leaves 1.
TEST_F(JwindTest, RetainAndReleaseCount) {
    t_jwind *j = window_for(owner());
    object_method(j, gensym("retain"));
    object_method(j, gensym("imbed"));
    EXPECT_EQ(attr(j, "refcount"), 2);
    object_method(j, gensym("release"));
    EXPECT_EQ(attr(j, "refcount"), 1);
}

// The window's name is the owner's title plus "*" while the owner is dirty. The mark is put on
// anew at each title change, so "bar" set on a dirty owner shows as "bar*".
TEST_F(JwindTest, TitleAndEditedMarkFollowTheOwner) {
    TestOwner &o = owner();
    o.set_title("foo");
    t_jwind *j = window_for(o);
    EXPECT_EQ(win(j)->getName(), "foo");
    o.set_dirty(true);
    EXPECT_EQ(win(j)->getName(), "foo*");
    EXPECT_EQ(attr(j, "dirty"), 1);
    o.set_title("bar");
    EXPECT_EQ(win(j)->getName(), "bar*");
    o.set_dirty(false);
    EXPECT_EQ(win(j)->getName(), "bar");
    // Forwarded attributes write the owner.
    object_attr_setsym(j, gensym("title"), gensym("baz"));
    EXPECT_EQ(win(j)->getName(), "baz");
}

TEST_F(JwindTest, OwnerFreedFirst) {
    TestOwner &o = owner();
    o.set_title("foo");
    t_jwind *j = window_for(o);
    // The window outlives its owner here. It must drop its pointer to the owner, or the calls
    // below would reach freed memory; forwarded attributes then fail with -1 and the getters
    // answer null.
    o.free_object();
    long count = 0;
    atom *atoms = nullptr;
    EXPECT_EQ(object_attr_getvalueof(j, gensym("title"), &count, &atoms), -1);
    // The getter may have allocated atoms even though it failed, and they belong to the caller.
    if (atoms) sysmem_freeptr(atoms);
    EXPECT_EQ(object_method(j, gensym("getowner")), nullptr);
    EXPECT_EQ(object_method(j, gensym("getassoc")), nullptr);
    // Showing a window without an owner does nothing.
    object_method(j, gensym("vis"));
    EXPECT_FALSE(win(j)->isVisible());
}

TEST_F(JwindTest, CascadePlacesNewWindows) {
    juce::Rectangle<int> ua = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;
    t_jwind *a = window_for(owner());
    t_jwind *b = window_for(owner());
    t_jwind *c = window_for(owner());
    // The first place is 25 right and 73 down from the work area's corner, and each further window
    // moves 25 both ways: 25, 73, then 50, 98, then 75, 123. The size is the default of an owner
    // without a rectangle.
    EXPECT_EQ(win(a)->getBounds(), juce::Rectangle<int>(ua.getX() + 25, ua.getY() + 73, 800, 600));
    EXPECT_EQ(win(b)->getBounds(), juce::Rectangle<int>(ua.getX() + 50, ua.getY() + 98, 800, 600));
    EXPECT_EQ(win(c)->getBounds(), juce::Rectangle<int>(ua.getX() + 75, ua.getY() + 123, 800, 600));
    EXPECT_EQ(win(a)->cascadeslot, 0);
    // Moving the first gives its slot back: the fourth takes it.
    win(a)->setTopLeftPosition(300, 300);
    // 127 is what cascadeslot reads when a window holds no slot.
    EXPECT_EQ(win(a)->cascadeslot, 127);
    t_jwind *d = window_for(owner());
    EXPECT_EQ(win(d)->getPosition(), juce::Point<int>(ua.getX() + 25, ua.getY() + 73));
    EXPECT_EQ(win(d)->cascadeslot, 0);
}

// There are six slots, 0 to 5. The seventh window starts over at 0, so that slot counts two
// windows, the first and the seventh.
TEST_F(JwindTest, SeventhWindowSharesTheFirstSlot) {
    for (int i = 0; i < 6; ++i) window_for(owner());
    t_jwind *seventh = window_for(owner());
    EXPECT_EQ(win(seventh)->cascadeslot, 0);
    EXPECT_EQ(KivTopLevelWindow::cascadeCount(0), 2);
}

TEST_F(JwindTest, WindowrectGivesThePosition) {
    // Each window is made after the last is gone: the first cascade slot is free each time.
    const juce::Rectangle<int> ua = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;
    const int cx = ua.getX() + 25, cy = ua.getY() + 73;
    // A rectangle at 0, 0 counts as having no position and is cascaded, while 0, 10 counts as a
    // real one. A position that happens to equal the cascade place takes the slot as well, so the
    // next window does not land on top of it.
    struct Case {
        const char *what;
        juce::Rectangle<int> rect, bounds;
        int slot;
    } cases[] = {
        {"a position", {0, 10, 640, 480}, {0, 10, 640, 480}, 127},
        {"only a size (at 0, 0)", {0, 0, 640, 480}, {cx, cy, 640, 480}, 0},
        {"the cascade position itself", {cx, cy, 300, 200}, {cx, cy, 300, 200}, 0},
    };
    for (const Case &c : cases) {
        TestOwner &o = owner(c.rect.getX(), c.rect.getY(), c.rect.getWidth(), c.rect.getHeight());
        t_jwind *j = window_for(o);
        ASSERT_NE(j, nullptr) << c.what;
        EXPECT_EQ(win(j)->getBounds(), c.bounds) << c.what;
        // The native window exists before the window is ever shown, and its position has to agree
        // with the component's.
        ASSERT_NE(win(j)->getPeer(), nullptr) << c.what;
        EXPECT_EQ(win(j)->getPeer()->getBounds().getPosition(), c.bounds.getPosition()) << c.what;
        EXPECT_EQ(win(j)->cascadeslot, c.slot) << c.what;
        EXPECT_EQ(KivTopLevelWindow::cascadeCount(0), c.slot == 0 ? 1 : 0) << c.what;
        object_free(j);
        // The owner's pointer is cleared by hand because the window it names has just been freed.
        o.jwind_ = nullptr;
        // Freeing a window must give its slot back; the next case depends on it.
        EXPECT_EQ(KivTopLevelWindow::cascadeCount(0), 0) << c.what;
    }
}

// The window's background rendered into an image: opaque with a title bar,
// the owner's alpha without one.
TEST_F(JwindTest, BackgroundColourAndOpacity) {
    TestOwner &o = owner(100, 100, 200, 150);
    o.set_bgcolor(0, 0, 1, 0.5);
    t_jwind *j = window_for(o);
    object_method(j, gensym("vis"));
    pump();
    // Paints the window and its children into a cleared, transparent image, so the alpha read back
    // comes from the painting alone. The point sampled lies low in the middle of the 200 by 150
    // window.
    auto sample = [&] {
        juce::Image img(juce::Image::ARGB, 200, 150, true);
        juce::Graphics g(img);
        win(j)->paintEntireComponent(g, true);
        return img.getPixelAt(100, 120);
    };
    juce::Colour c = sample();
    EXPECT_EQ(c.getBlue(), 255);
    EXPECT_EQ(c.getRed(), 0);
    EXPECT_EQ(c.getAlpha(), 255);
    EXPECT_TRUE(win(j)->isOpaque());

    object_attr_setlong(j, gensym("hastitlebar"), 0);
    EXPECT_EQ(attr(j, "hastitlebar"), 0);
    pump();
    c = sample();
    // An alpha of 0.5 is 127.5 of 255, so the check allows for rounding either way. A see-through
    // window must also stop calling itself opaque, or what lies behind it would not be drawn.
    EXPECT_NEAR(c.getAlpha(), 128, 2);
    EXPECT_FALSE(win(j)->isOpaque());
}

TEST_F(JwindTest, MissingBgcolorIsWhite) {
    t_jwind *j = window_for(owner());
    EXPECT_EQ(win(j)->backgroundColourNow(), juce::Colours::white);
}

TEST_F(JwindTest, StyleAttributesRecreateTheNativeWindow) {
    TestOwner &o = owner(50, 50, 400, 300);
    t_jwind *j = window_for(o);
    object_method(j, gensym("vis"));
    object_attr_setlong(j, gensym("hasclose"), 0);
    // The owner is told once before the native window goes and once after the new one is there.
    // Visibility and bounds must come through the change unaltered.
    EXPECT_EQ(o.count("recreate_invis"), 1);
    EXPECT_EQ(o.count("recreate_vis"), 1);
    EXPECT_EQ(attr(j, "hasclose"), 0);
    EXPECT_EQ(long(reinterpret_cast<intptr_t>(object_method(j, gensym("canclose")))), 0);
    EXPECT_TRUE(win(j)->isVisible());
    EXPECT_EQ(win(j)->getBounds(), juce::Rectangle<int>(50, 50, 400, 300));
    // The close box of a window without close button does nothing.
    win(j)->closeButtonPressed();
    EXPECT_EQ(o.count("close"), 0);
    // Floating windows carry no menu bar and report the floating bit.
    object_attr_setlong(j, gensym("floating"), 1);
    EXPECT_EQ(attr(j, "floating"), 1);
    EXPECT_EQ(attr(j, "reallyhasmenu"), 0);
    EXPECT_TRUE(os::window_topmost(win(j)));
    object_attr_setlong(j, gensym("ishud"), 1);
    EXPECT_EQ(attr(j, "ishud"), 1);
}

// "hasmenu" is the wish and "reallyhasmenu" tells whether a bar is there. They agree here, but a
// floating window has no bar whatever was wished.
TEST_F(JwindTest, HasmenuAddsAndRemovesTheBar) {
    t_jwind *j = window_for(owner());
    object_attr_setlong(j, gensym("hasmenu"), 0);
    EXPECT_EQ(attr(j, "hasmenu"), 0);
    EXPECT_EQ(attr(j, "reallyhasmenu"), 0);
    EXPECT_EQ(win(j)->getMenuBarComponent(), nullptr);
    object_attr_setlong(j, gensym("hasmenu"), 1);
    EXPECT_EQ(attr(j, "reallyhasmenu"), 1);
    EXPECT_NE(win(j)->getMenuBarComponent(), nullptr);
}

TEST_F(JwindTest, SizeAndRectAttributes) {
    t_jwind *j = window_for(owner(10, 20, 300, 200));
    double wh[2] = {0, 0};
    EXPECT_EQ(object_attr_getdouble_array(j, gensym("size"), 2, wh), 2);
    EXPECT_EQ(wh[0], 300);
    EXPECT_EQ(wh[1], 200);
    double s[2] = {401.2, 302.7};
    // Only the size changes, rounded to 401 by 303; the position 10, 20 stays.
    object_attr_setdouble_array(j, gensym("size"), 2, s);
    EXPECT_EQ(win(j)->getBounds(), juce::Rectangle<int>(10, 20, 401, 303));
    atom one;
    atom_setfloat(&one, 5);
    // A size needs two numbers. One alone is refused with an error and leaves the bounds as they
    // were.
    EXPECT_NE(object_attr_setvalueof(j, gensym("size"), 1, &one), KIV_ERR_NONE);
    EXPECT_EQ(win(j)->getBounds(), juce::Rectangle<int>(10, 20, 401, 303));
}

TEST_F(JwindTest, ZoomedAndMinimizedComeFromTheStandIn) {
    t_jwind *j = window_for(owner(10, 20, 300, 200));
    object_method(j, gensym("vis"));
    object_attr_setlong(j, gensym("zoomed"), 1);
    EXPECT_EQ(attr(j, "zoomed"), 1);
    object_attr_setlong(j, gensym("zoomed"), 0);
    EXPECT_EQ(attr(j, "zoomed"), 0);
    // Leaving the zoomed state has to bring back the bounds from before it.
    EXPECT_EQ(win(j)->getBounds(), juce::Rectangle<int>(10, 20, 300, 200));
    // "minimize" and "restore" are registered as gimme messages, so they are sent with typedmess
    // and an atom list; "vis" takes its arguments directly and goes through object_method.
    typedmess(j, gensym("minimize"), 0, nullptr);
    EXPECT_EQ(attr(j, "minimized"), 1);
    typedmess(j, gensym("restore"), 0, nullptr);
    EXPECT_EQ(attr(j, "minimized"), 0);
}

TEST_F(JwindTest, FullScreenTellsTheOwner) {
    TestOwner &o = owner(10, 20, 300, 200);
    t_jwind *j = window_for(o);
    object_method(j, gensym("vis"));
    // The second argument carries the state, passed pointer-wide: 1 enters full screen. Setting
    // the attribute to 0 further down leaves the same state again.
    object_method(j, gensym("fullscreen"), nullptr, reinterpret_cast<void *>(1));
    EXPECT_EQ(attr(j, "fullscreen"), 1);
    EXPECT_EQ(win(j)->getBounds(), juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea);
    // Full screen paints the owner's colour as it is (no title bar forcing it opaque).
    bool forced = true;
    win(j)->backgroundColourNow(&forced);
    EXPECT_FALSE(forced);
    object_attr_setlong(j, gensym("fullscreen"), 0);
    EXPECT_EQ(attr(j, "fullscreen"), 0);
    EXPECT_EQ(win(j)->getBounds(), juce::Rectangle<int>(10, 20, 300, 200));
}

TEST_F(JwindTest, TitleBarOffOnAFullScreenWindowStaysFullScreen) {
    TestOwner &o = owner(10, 20, 300, 200);
    t_jwind *j = window_for(o);
    object_method(j, gensym("vis"));
    object_attr_setlong(j, gensym("fullscreen"), 1);
    // Clears what showing the window and entering full screen have logged, so the counts below
    // cover the title bar change alone.
    o.log.clear();
    object_attr_setlong(j, gensym("hastitlebar"), 0);
    EXPECT_EQ(o.count("recreate_invis"), 1);
    EXPECT_EQ(o.count("recreate_vis"), 1);
    EXPECT_EQ(attr(j, "fullscreen"), 1);
    EXPECT_EQ(attr(j, "hastitlebar"), 0);
    // In the UI library's style flags these bits are the minimise, maximise and close buttons;
    // without a title bar none of them may remain.
    EXPECT_EQ(win(j)->getDesktopWindowStyleFlags() & (0x20 | 0x40 | 0x80), 0);  // no buttons
    EXPECT_EQ(attr(j, "reallyhasmenu"), 0);
    EXPECT_TRUE(win(j)->isVisible());
}

TEST_F(JwindTest, CommandTargetIsAttachedAndForgotten) {
    TestOwner &o = owner();
    t_jwind *j = window_for(o);
    auto target = std::make_unique<TestOwner>();
    object_attr_setobj(j, gensym("commandtarget"), target->object());
    // A command target takes the owner's place in "getassoc" but not in "getowner". Once the
    // target is freed, "getassoc" answers null and does not fall back to the owner.
    EXPECT_EQ(object_method(j, gensym("getassoc")), target->object());
    target->free_object();
    EXPECT_EQ(object_method(j, gensym("getassoc")), nullptr);
    EXPECT_EQ(object_method(j, gensym("getowner")), o.object());
}

TEST_F(JwindTest, MoveIfOffDisplayBringsTheTitleStripBack) {
    juce::Rectangle<int> ua = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;
    t_jwind *j = window_for(owner(100, -300, 400, 300));
    // The simulated frame is 30 high at the top and 4 wide on the other three sides. The window's
    // bounds leave the frame out, so the title strip starts at getY() - 30, which is the value
    // compared with the work area.
    os::window_set_test_frame({4, 30, 4, 4});
    object_method(j, gensym("moveifoffdisplay"));
    EXPECT_EQ(win(j)->getY() - 30, ua.getY());
    EXPECT_EQ(win(j)->getX(), 100);
    // A window inside stays where it is.
    win(j)->setTopLeftPosition(200, 200);
    object_method(j, gensym("moveifoffdisplay"));
    EXPECT_EQ(win(j)->getPosition(), juce::Point<int>(200, 200));
}

// A window that runs past the work area is fitted into it, frame and all:
// moved up when it runs past the bottom, made smaller when it is larger.
TEST_F(JwindTest, MoveIfOffDisplayFitsAWindowIntoTheWorkArea) {
    juce::Rectangle<int> ua = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;
    struct Case {
        const char *what;
        juce::Rectangle<int> bounds, expected;
    } cases[] = {
        {"past the bottom", {ua.getX() + 50, ua.getBottom() - 100, 400, 300},
         {ua.getX() + 50, ua.getBottom() - 304, 400, 300}},
        {"taller than the work area", {ua.getX() + 10, ua.getY() + 93, 300, ua.getHeight()},
         {ua.getX() + 10, ua.getY() + 30, 300, ua.getHeight() - 34}},
        {"larger both ways", {ua.getX() - 20, ua.getY() + 5, ua.getWidth() + 100, ua.getHeight() + 100},
         {ua.getX() + 4, ua.getY() + 30, ua.getWidth() - 8, ua.getHeight() - 34}},
    };
    for (const Case &c : cases) {
        t_jwind *j = window_for(owner(c.bounds.getX(), c.bounds.getY(), c.bounds.getWidth(), c.bounds.getHeight()));
        os::window_set_test_frame({4, 30, 4, 4});
        // Sets the bounds again so that each case starts from exactly its own rectangle, whatever
        // placement the making of the window chose.
        win(j)->setBounds(c.bounds);
        object_method(j, gensym("moveifoffdisplay"));
        EXPECT_EQ(win(j)->getBounds(), c.expected) << c.what;
    }
}

}  // namespace
}  // namespace kiv::test

namespace kiv::test {
namespace {

// Every message and attribute of the window object's table, with its kind.
TEST(JwindTableTest, EveryMessageAndAttributeIsRegistered) {
    // This test uses no fixture, so it registers the class itself before looking it up.
    jwind_classinit();
    class_record *c = class_findbyname(gensym("nobox"), gensym("jwind"));
    ASSERT_NE(c, nullptr);
    // The kind decides how a message may be sent: a gimme handler receives a symbol and a list of
    // atoms, a cant handler receives its C arguments unchecked. Changing a handler's kind without
    // changing its callers would hand it the wrong arguments.
    const char *gimme[] = {"close", "minimize", "restore", "zoomwindow", "refresh", "selectwindow",
                           "sendwindowtoback", "previouswindow", "nextwindow"};
    const char *cant[] = {"scrollto", "notify", "vis", "updatecomponent", "invis", "getrect", "setrect", "imbed",
                          "retain", "release", "externaleditor_enabled", "showinfinder", "openexternaleditor",
                          "save", "saveas", "savewindow", "window", "fullscreen", "getassoc", "getowner", "getwind",
                          "getsyswind", "getcomponentpeer", "getcomponent", "repaint", "screentocanvas",
                          "canvastoscreen", "moveifoffdisplay", "focusonvis", "paintsbackground", "topmost",
                          "closeall", "withnativehandle", "iterate", "movetomainscreen", "bringtofront",
                          "sendtoback", "sendbehind", "canclose", "jw_flags", "jw_title", "jw_notitle", "jw_zoom",
                          "jw_menu", "jw_nomenu", "jw_size", "jw_windowrect", "jw_constrain",
                          "jw_constraincontent", "jw_exec", "jw_gettitle", "jw_getflags", "jw_getsize",
                          "jw_getwindowrect", "jw_getvisiblecanvasrect", "reference", "reference_enable"};
    for (const char *name : gimme) {
        messlist_entry *e = class_mess(c, gensym(name));
        // This has to stop the test, because the entry is read on the next line.
        ASSERT_NE(e, nullptr) << name;
        EXPECT_EQ(e->types[0], atomtype_gimme) << name;
    }
    for (const char *name : cant) {
        messlist_entry *e = class_mess(c, gensym(name));
        ASSERT_NE(e, nullptr) << name;
        EXPECT_EQ(e->types[0], atomtype_cant) << name;
    }
    struct Attr {
        const char *name;
        bool readonly;
    } attrs[] = {{"refcount", false}, {"active", false},     {"hashorizscroll", false}, {"hasvertscroll", false},
                 {"hasgrow", false},  {"hastitlebar", false}, {"haszoom", false},       {"hasminimize", false},
                 {"hasclose", false}, {"floating", false},   {"fullscreen", false},    {"zoomed", false},
                 {"minimized", false}, {"size", false},      {"rect", false},          {"visible", false},
                 {"title", false},    {"assoc", true},       {"commandtarget", false}, {"dirty", false},
                 {"next", true},      {"prev", true},        {"listwindow", false},    {"filepath", true},
                 {"hasmenu", false},  {"reallyhasmenu", true}, {"ishud", false}};
    for (const Attr &a : attrs) {
        auto *attr = static_cast<attribute_common *>(class_attr_get(c, gensym(a.name)));
        ASSERT_NE(attr, nullptr) << a.name;
        // An attribute counts as read-only only when both bits of 0x202 are set; one bit alone
        // gives false, so a half-closed attribute is caught here.
        EXPECT_EQ((attr->flags & 0x202) == 0x202, a.readonly) << a.name;
    }
    EXPECT_NE(gensym("jwind_setdisablequitonlastwindowclosed")->thing, nullptr);
}

}  // namespace
}  // namespace kiv::test

namespace kiv::test {
namespace {

// A stand-in for the workspace class the file browser and the editor are
// reached through: it records what it is asked.
struct FakeWorkspace {
    // The header comes first so that the object system can treat the struct as one of its objects;
    // the fakes need no other data.
    object_header header;
};
// A global, because the fakes are plain functions registered by address and cannot capture
// anything. A test has to clear it before use.
std::vector<std::string> g_workspace;
void *fake_workspace_new() { return object_alloc(class_findbyname(gensym("nobox"), gensym("workspace"))); }
// The parameters must match what the window sends, since arguments of a cant message are not
// checked. The path id arrives pointer-wide, hence intptr_t.
void *fake_reveal(FakeWorkspace *, intptr_t path, symbol *name) {
    g_workspace.push_back("revealinfinder " + std::to_string(path) + " " + name->name);
    return nullptr;
}
void *fake_open(FakeWorkspace *, intptr_t path, symbol *name, symbol *) {
    g_workspace.push_back("open " + std::to_string(path) + " " + name->name);
    return nullptr;
}

// The workspace's two methods answered by the fakes while a test runs: the
// class is made when no test before made it, and a class registered already
// (the program's own, which starts other programs) has its methods put back
// when the test ends.
class FakeWorkspaceMethods {
public:
    FakeWorkspaceMethods() {
        class_record *c = class_findbyname(gensym("nobox"), gensym("workspace"));
        if (!c) {
            // When the class is made here, class_ stays null. It then stays registered with the
            // fakes, and the destructor has nothing to put back.
            c = class_new("workspace", as_method(&fake_workspace_new), nullptr, long(sizeof(FakeWorkspace)), nullptr, 0);
            class_register(gensym("nobox"), c);
        } else {
            class_ = c;
            // The old methods have to be read before class_addmethod puts the fakes in their
            // place.
            reveal_ = class_method(c, gensym("revealinfinder"));
            open_ = class_method(c, gensym("open"));
        }
        class_addmethod(c, as_method(&fake_reveal), "revealinfinder", atomtype_cant, 0);
        class_addmethod(c, as_method(&fake_open), "open", atomtype_cant, 0);
    }
    ~FakeWorkspaceMethods() {
        if (!class_) return;
        // Put back with the same names and kind as they were replaced, so that later tests in this
        // program meet the class's own methods.
        class_addmethod(class_, reveal_, "revealinfinder", atomtype_cant, 0);
        class_addmethod(class_, open_, "open", atomtype_cant, 0);
    }

private:
    class_record *class_ = nullptr;
    method reveal_ = nullptr, open_ = nullptr;
};

TEST_F(JwindTest, FileBrowserAndEditorGetExistingFilesOnly) {
    // Lives for the whole test, so that no call below can reach the real methods and start another
    // program.
    FakeWorkspaceMethods fakes;
    g_workspace.clear();
    TempFolder paths;
    paths.write(paths.default_path(), "song.kivpat", "{}");
    TestOwner &o = owner();
    t_jwind *j = window_for(o);
    EXPECT_EQ(long(reinterpret_cast<intptr_t>(object_method(j, gensym("externaleditor_enabled")))), 0);
    object_method(j, gensym("showinfinder"));  // no file: nothing
    o.set_sym("filepath", paths.file(paths.default_path(), "song.kivpat").c_str());
    EXPECT_EQ(long(reinterpret_cast<intptr_t>(object_method(j, gensym("externaleditor_enabled")))), 1);
    object_method(j, gensym("showinfinder"));
    object_method(j, gensym("openexternaleditor"));
    // The path is set but names no file on disk; the window must check for the file before it asks
    // the workspace.
    o.set_sym("filepath", paths.file(paths.default_path(), "missing.kivpat").c_str());
    object_method(j, gensym("openexternaleditor"));  // not there: nothing
    std::string id = std::to_string(paths.default_path());
    // Exactly two calls are recorded: the request without a path and the one for the missing file
    // leave no trace. The full path has been split into the folder's id and the bare file name.
    EXPECT_EQ(g_workspace, (std::vector<std::string>{"revealinfinder " + id + " song.kivpat", "open " + id + " song.kivpat"}));
}

}  // namespace
}  // namespace kiv::test
