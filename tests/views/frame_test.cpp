// The patcher window frame: the message bar of pending errors (sliding in,
// "don't show again", showing the source, links), tabs on `tabschanged` and
// `patcherview_selecttab`, the kiosk-mode component, focus, and the
// save-by-name bar with a recording owner. Real windows under Xvfb.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "graphics/uitime.h"
#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "app/preferences.h"
#include "kiv/dictionary.h"
#include "kiv/jmenu.h"
#include "kiv/jpatcher.h"
#include "kiv/patcherview.h"
#include "patcher/boxqueries.h"
#include "patcher/patcher.h"
#include "shell/messagebar.h"
#include "support/support.h"
#include "support/ui/shippedinterface.h"
#include "viewfixture.h"
#include "views/frame.h"
#include "views/tabs.h"


namespace kiv::test {
namespace {

using kiv::views::FindComponent;
using kiv::views::PatcherFrameComponent;

// A stand-in for a timing object whose errors the bar shows. Its name is this
// file's own: a class another test registers under a common name would take
// its place when that test runs first in the same process.
struct stub_object {
    // The header is the first member, so a pointer to the struct also serves as a pointer to the
    // object.
    object_header header;
};
// Finds the class by name instead of keeping a pointer to it, so this also works when
// start_classes found the name registered and made no class itself.
void *stub_new(symbol *, long, atom *) { return object_alloc(class_findbyname(gensym("box"), gensym("h35bmetro"))); }

// An interface object: the object is its own box.
struct panel_object {
    jbox box;
};
class_record *g_panel = nullptr;
// Makes object and box in one allocation: jbox_new sets up the box part from the creation
// arguments, and if it fails the half-made object is freed and null is returned.
void *panel_new(symbol *, long argc, atom *argv) {
    auto *x = static_cast<panel_object *>(object_alloc(g_panel));
    if (!x) return nullptr;
    if (jbox_new(&x->box, 0, argc, argv) != KIV_ERR_NONE) {
        freeobject(x);
        return nullptr;
    }
    // Points the box at itself before it is declared ready, so that jbox_get_object gives the
    // panel, the source that errors are reported for.
    x->box.object = x;
    jbox_ready(&x->box);
    return x;
}
// Undoes jbox_new from the constructor; the memory of the object itself is not released here.
void panel_free(panel_object *x) { jbox_free(&x->box); }

// Records the messages a link may send to the global `kiv` object.
struct linktarget {
    object_header header;
};
// One list for the whole process, made on the first call. It outlives each test, so a test clears
// it before counting on its contents.
std::vector<std::string> &link_calls() {
    static std::vector<std::string> calls;
    return calls;
}
// Records the first argument when it is a symbol, so "kiv:openhelp metro" gives "openhelp metro".
// Without one the entry ends after the space.
void link_openhelp(linktarget *, symbol *, long ac, atom *av) {
    link_calls().push_back(std::string("openhelp ") + (ac > 0 && av[0].tag == atomtype_sym ? av[0].value.s->name : ""));
}
// The target does answer quit, so an empty list in the links test means that the bar held the
// message back, not that nobody could receive it.
void link_quit(linktarget *, symbol *, long, atom *) { link_calls().push_back("quit"); }
void target_clickinscreen(linktarget *) { link_calls().push_back("clickinscreen"); }
class_record *g_linktarget = nullptr;
void *linktarget_new() { return object_alloc(g_linktarget); }

// An owner of the save-by-name bar that records what the bar tells it.
struct saveowner {
    object_header header;
    // How many things were saved. With 3 the bar offers its browser link after a save, with 1 it
    // does not.
    long count;
    // The command whose toolbar item the bar places itself beside; with no such item on the
    // toolbar the bar is not placed.
    symbol *cmd;
};
std::vector<std::string> &save_calls() {
    static std::vector<std::string> calls;
    return calls;
}
class_record *g_saveowner = nullptr;
// Starts with one saved thing and the command "duplicate", the same name makeItem gives its
// toolbar item, so a default owner gets a placed bar.
void *saveowner_new() {
    auto *x = static_cast<saveowner *>(object_alloc(g_saveowner));
    if (x) {
        x->count = 1;
        x->cmd = gensym("duplicate");
    }
    return x;
}
// The answer goes out through the pointer, as in the next two methods; the caller supplies the
// storage.
void saveowner_getcount(saveowner *x, long *n) { *n = x->count; }
void saveowner_getcmd(saveowner *x, symbol **s) { *s = x->cmd; }
// Eleven characters long, which is where the expected highlighted range of 0 to 11 comes from.
void saveowner_gettext(saveowner *, const char **s) { *s = "Song Copy 2"; }
// Hands out a string literal. The cast only fits it to the return type: the text must be neither
// written to nor freed.
void *saveowner_description(saveowner *) { return const_cast<char *>("Duplicate Project"); }
void *saveowner_success(saveowner *) { return const_cast<char *>("Project Duplicated!"); }
// Keeps message and text in one string, such as "returnkey Song Copy 2", so a test can compare
// what was sent, in which order and how often.
void saveowner_returnkey(saveowner *, const char *name) { save_calls().push_back(std::string("returnkey ") + name); }
void saveowner_focuslost(saveowner *, const char *text) { save_calls().push_back(std::string("focuslost ") + text); }
void saveowner_editclicked(saveowner *) { save_calls().push_back("editclicked"); }
void saveowner_disappeartime(saveowner *, long ms) {
    // Tells a point in time from a length of time: a length such as 3000 ms is far below the limit
    // and is recorded as not a time.
    save_calls().push_back(ms > 1000000000000L ? "disappeartime" : "disappeartime (not a time)");
}
// The sign that the bar has let its owner go. Tests count these entries to see that it happens
// once for each owner released.
void saveowner_cleanup(saveowner *) { save_calls().push_back("cleanup"); }

// Registers the test classes on the first call in the process. Later calls return at once, so the
// class pointers stay those that the constructors allocate from.
void start_classes() {
    static bool done = false;
    if (done) return;
    done = true;
    if (!class_findbyname(gensym("box"), gensym("h35bmetro"))) {
        // The size given here must be that of the struct the constructor's result is cast to, as
        // object_alloc is told nothing but the class.
        class_record *c = class_new("h35bmetro", as_method(&stub_new), nullptr, long(sizeof(stub_object)), nullptr,
                                    atomtype_gimme, 0);
        class_register(gensym("box"), c);
    }
    g_panel = class_new("h35cpanel", as_method(&panel_new), as_method(&panel_free), long(sizeof(panel_object)),
                        nullptr, atomtype_gimme, 0);
    // The flag and the box setup come before class_register, so the class is complete when a
    // patcher can first find it by name.
    g_panel->flags |= CLASS_FLAG_NEWDICTIONARY;
    jbox_initclass(g_panel, 0);
    class_register(gensym("box"), g_panel);
    g_linktarget = class_new("h35blinktarget", as_method(&linktarget_new), nullptr, long(sizeof(linktarget)), nullptr, 0);
    // A gimme handler receives the message name and a list of atoms; the methods added with
    // atomtype_cant take plain C arguments, as clickinscreen does.
    class_addmethod(g_linktarget, as_method(&link_openhelp), "openhelp", atomtype_gimme, 0);
    class_addmethod(g_linktarget, as_method(&link_quit), "quit", atomtype_gimme, 0);
    class_addmethod(g_linktarget, as_method(&target_clickinscreen), "clickinscreen", atomtype_cant, 0);
    // Registered under "nobox", the same name space the tests pass to object_new, because these
    // objects never sit in a patcher.
    class_register(gensym("nobox"), g_linktarget);

    g_saveowner = class_new("h35csaveowner", as_method(&saveowner_new), nullptr, long(sizeof(saveowner)), nullptr, 0);
    // as_method hides the signatures from the compiler, so each method here has to take exactly
    // the arguments the bar sends under that name.
    class_addmethod(g_saveowner, as_method(&saveowner_getcount), "getcount", atomtype_cant, 0);
    class_addmethod(g_saveowner, as_method(&saveowner_getcmd), "getcmd", atomtype_cant, 0);
    class_addmethod(g_saveowner, as_method(&saveowner_gettext), "gettext", atomtype_cant, 0);
    class_addmethod(g_saveowner, as_method(&saveowner_description), "savebynamedescriptionstring", atomtype_cant, 0);
    class_addmethod(g_saveowner, as_method(&saveowner_success), "savebynamesuccessstring", atomtype_cant, 0);
    class_addmethod(g_saveowner, as_method(&saveowner_returnkey), "savebynamereturnkey", atomtype_cant, 0);
    class_addmethod(g_saveowner, as_method(&saveowner_focuslost), "savebynamefocuslost", atomtype_cant, 0);
    class_addmethod(g_saveowner, as_method(&saveowner_editclicked), "editclicked", atomtype_cant, 0);
    class_addmethod(g_saveowner, as_method(&saveowner_disappeartime), "disappeartime", atomtype_cant, 0);
    class_addmethod(g_saveowner, as_method(&saveowner_cleanup), "cleanup", atomtype_cant, 0);
    class_register(gensym("nobox"), g_saveowner);
}

// Builds the text of an object box that holds the stub class with the argument 100. Positions are
// written with six decimals, 30 as 30.000000, and the size is 60 by 22.
std::string metro_box(const char *id, double x, double y) {
    return R"({"box":{"kivclass":"newobj","id":")" + std::string(id) + R"(","text":"h35bmetro 100","patching_rect":[)" +
           std::to_string(x) + "," + std::to_string(y) + R"(,60,22]}})";
}

class FrameTest : public ViewTest {
protected:
    void SetUp() override {
        ViewTest::SetUp();
        start_classes();
        // A slide then needs no real time to reach its end. The switch is global, so TearDown
        // turns it off again.
        kiv::ui::animations_finish_at_once(true);
    }
    void TearDown() override {
        kiv::ui::animations_finish_at_once(false);
        // Only the save bar tests turn the clock on, but their TearDown ends up here, so it is put
        // back for both fixtures.
        kiv::ui::test_clock(false);
        ViewTest::TearDown();
    }
    // A shown view in a window of its own, with a metro box "obj-1".
    t_patcherview *shown(const std::string &box = metro_box("obj-1", 30, 40)) {
        jpatcher *p = load(patcher_text(R"("rect":[60.0,80.0,400.0,300.0])", {box}));
        if (!p) return nullptr;
        t_patcherview *v = view(p);
        // Views in this list are left to the fixture to free. A test that frees one itself must
        // take it out of the list first.
        made.push_back(v);
        if (v) object_method(v, gensym("vis"));
        return v;
    }
    // Looks the box up by its fixed id and gives the object in it, or null when the patcher has no
    // such box. For a panel the result is the box itself.
    static void *metro_of(jpatcher *p) {
        jbox *b = jpatcher_getboxbyid(p, gensym("obj-1"));
        return b ? jbox_get_object(b) : nullptr;
    }
};

TEST_F(FrameTest, PendingErrorSlidesInWithTheObjectsClassAndText) {
    NEED_DISPLAY();
    t_patcherview *v = shown();
    ASSERT_NE(v, nullptr);
    ASSERT_NE(v->frame, nullptr);
    PatcherFrameComponent *f = v->frame;
    jpatcher *p = kiv::as_patcher(v->patcher);
    void *metro = metro_of(p);
    ASSERT_NE(metro, nullptr);
    EXPECT_EQ(v->canvas->getY(), 0);
    // Container 2 is that of the message bar; container 1, used further down, is that of the find
    // bar.
    EXPECT_FALSE(f->barContainers[2]->isShown());
    // The view's rect (the canvas on the screen) stays as it is: the window
    // grows by the bar and shrinks again when it goes.
    auto rect_of = [&] {
        std::vector<double> r(4, 0.0);
        // Reads the four numbers into storage sized beforehand, so the vector must already have
        // four elements.
        object_attr_getdouble_array(v, gensym("rect"), 4, r.data());
        return r;
    };
    const std::vector<double> before = rect_of();
    const int windowHeight = f->getTopLevelComponent()->getHeight();

    jpatcher_error_obtrusive(p, metro, "interval must be positive", nullptr, nullptr, nullptr);
    // The geometry is read only after the slide has ended; before that the bar may be part of the
    // way in.
    kiv::ui::finish_animations();
    EXPECT_EQ(rect_of(), before);
    EXPECT_EQ(f->getTopLevelComponent()->getHeight(), windowHeight + f->barContainers[2]->getHeight());
    EXPECT_TRUE(f->barContainers[2]->isShown());
    EXPECT_EQ(f->messageBar->title(), "h35bmetro");
    EXPECT_EQ(f->messageBar->message(), "interval must be positive");
    // The canvas starts below the bar, which spans the frame.
    const int barHeight = f->barContainers[2]->getHeight();
    EXPECT_GT(barHeight, 0);
    EXPECT_EQ(f->barContainers[2]->getY(), 0);
    EXPECT_EQ(f->barContainers[2]->getWidth(), f->getWidth());
    EXPECT_EQ(v->canvas->getY(), barHeight);
    // The window has grown by the bar, so the canvas keeps its height: a frame of 300 with a bar
    // of 30 becomes 330, and 330 - 30 leaves 300.
    EXPECT_EQ(v->canvas->getHeight(), f->getHeight() - barHeight);

    // Dismissing it (the close control) clears the bar and gives the room back.
    f->messageBarDismissed(f->messageBar.get());
    kiv::ui::finish_animations();
    EXPECT_FALSE(f->barContainers[2]->isShown());
    EXPECT_EQ(v->canvas->getY(), 0);
    EXPECT_EQ(v->canvas->getHeight(), f->getHeight());
    EXPECT_EQ(rect_of(), before);
    EXPECT_EQ(f->getTopLevelComponent()->getHeight(), windowHeight);
}

// A bar at rest out of sight does not paint: the window's pixels are those it
// had with the bar painting under the bar above it; shown, the bar paints.
TEST_F(FrameTest, HiddenMessageBarPaintsNothingAndTheWindowLooksTheSame) {
    NEED_DISPLAY();
    t_patcherview *v = shown();
    ASSERT_NE(v, nullptr);
    PatcherFrameComponent *f = v->frame;
    jpatcher *p = kiv::as_patcher(v->patcher);
    ASSERT_FALSE(f->barContainers[2]->isShown());
    EXPECT_FALSE(f->messageBar->isVisible());
    juce::Component *top = f->getTopLevelComponent();
    // Takes the whole window at scale 1, so one pixel of the image is one unit of the window's
    // coordinates.
    auto snapshot = [&] { return top->createComponentSnapshot(top->getLocalBounds(), true, 1.0f); };
    const juce::Image hidden = snapshot();
    f->messageBar->setVisible(true);  // as it was: painting under the bar above it
    const juce::Image painting = snapshot();
    f->messageBar->setVisible(false);
    // The loop below runs over the size of the first image and reads both, so they must be equally
    // large.
    ASSERT_EQ(hidden.getBounds(), painting.getBounds());
    int differing = 0;
    for (int y = 0; y < hidden.getHeight(); ++y)
        for (int x = 0; x < hidden.getWidth(); ++x) differing += hidden.getPixelAt(x, y) != painting.getPixelAt(x, y);
    EXPECT_EQ(differing, 0);

    jpatcher_error_obtrusive(p, metro_of(p), "interval must be positive", nullptr, nullptr, nullptr);
    kiv::ui::finish_animations();
    ASSERT_TRUE(f->barContainers[2]->isShown());
    EXPECT_TRUE(f->messageBar->isVisible());
    // The bar's yellow shows at its right end, clear of its text.
    const juce::Point<int> at = top->getLocalPoint(f->messageBar.get(), juce::Point<int>(f->messageBar->getWidth() - 60, 3));
    const juce::Colour c = snapshot().getPixelAt(at.x, at.y);
    EXPECT_GT(c.getRed(), 0xf0);
    EXPECT_GT(c.getGreen(), 0xe0);
    EXPECT_LT(c.getBlue(), 0xc0);

    f->messageBarDismissed(f->messageBar.get());
    kiv::ui::finish_animations();
    EXPECT_FALSE(f->barContainers[2]->isShown());
    EXPECT_FALSE(f->messageBar->isVisible());
}

TEST_F(FrameTest, ErrorTheUserChoseNotToSeeAgainLeavesTheBarClear) {
    NEED_DISPLAY();
    t_patcherview *v = shown();
    ASSERT_NE(v, nullptr);
    jpatcher *p = kiv::as_patcher(v->patcher);
    // The user's choices live in the preferences, kept in a folder of the test's own.
    char tmpl[] = "/tmp/kiv-frame-XXXXXX";
    // mkdtemp writes the chosen name over the X's, so the template is a writable array, and dir
    // points into that array.
    const char *dir = mkdtemp(tmpl);
    ASSERT_NE(dir, nullptr);
    const std::string folder = dir;
    // The variable is set before the preferences are reset and read again, since they would
    // otherwise come from the folder in use until now.
    setenv("XDG_CONFIG_HOME", dir, 1);
    simpleprefs_reset_for_tests();
    simpleprefs_init();
    dictionary *prefs = simpleprefs_dictionary();
    ASSERT_NE(prefs, nullptr);
    // An entry of 1 under the error's id is how the choice is stored; the call below passes the
    // same id as its last argument.
    dictionary_appendlong(prefs, gensym("h35b_seen_it"), 1);
    jpatcher_error_obtrusive(p, metro_of(p), "seen before", nullptr, nullptr, gensym("h35b_seen_it"));
    kiv::ui::finish_animations();
    EXPECT_FALSE(v->frame->barContainers[2]->isShown());
    EXPECT_EQ(v->canvas->getY(), 0);
    // The same error under an id not chosen shows.
    v->frame->messageBarDismissed(v->frame->messageBar.get());
    // Dismissing the bar first means that what shows next can only come from this error.
    jpatcher_error_obtrusive(p, metro_of(p), "not seen", nullptr, nullptr, gensym("h35b_never_chosen"));
    kiv::ui::finish_animations();
    EXPECT_TRUE(v->frame->barContainers[2]->isShown());
    EXPECT_EQ(v->frame->messageBar->message(), "not seen");
    EXPECT_EQ(v->frame->messageBar->dontShowId(), gensym("h35b_never_chosen"));
    // The preferences in memory are dropped before their folder is removed, so the entry made here
    // does not reach later tests.
    simpleprefs_reset_for_tests();
    std::system(("rm -rf '" + folder + "'").c_str());
}

// The source is an object in an object box, or an interface object that is its own box.
TEST_F(FrameTest, ClickOnTheBarTingesTheSourceInThisView) {
    NEED_DISPLAY();
    const std::string sources[] = {
        metro_box("obj-1", 30, 40),
        R"({"box":{"kivclass":"h35cpanel","id":"obj-1","patching_rect":[30,40,60,22]}})",
    };
    for (const std::string &source : sources) {
        SCOPED_TRACE(source);
        // Each round has a patcher and window of its own, so "obj-1" is looked up in a different
        // patcher each time.
        t_patcherview *v = shown(source);
        ASSERT_NE(v, nullptr);
        jpatcher *p = kiv::as_patcher(v->patcher);
        ASSERT_NE(metro_of(p), nullptr);
        jpatcher_error_obtrusive(p, metro_of(p), "too fast", nullptr, nullptr, nullptr);
        kiv::ui::finish_animations();
        PatcherFrameComponent *f = v->frame;
        ASSERT_TRUE(f->barContainers[2]->isShown());
        // Nothing is tinged before the click, so the one tinge found afterwards is the work of the
        // click and not of the error.
        EXPECT_TRUE(v->canvas->getTinges().empty());
        juce::Component *top = f->getTopLevelComponent();
        Input in(*top);
        const juce::ModifierKeys left(juce::ModifierKeys::leftButtonModifier);
        in.move(*f->messageBar, {20, 10});
        in.press(*f->messageBar, {20, 10}, left);
        in.release(*f->messageBar, {20, 10});
        ASSERT_EQ(v->canvas->getTinges().size(), 1u);
        // Over the source box's area of the canvas.
        auto tinge = v->canvas->getTinges()[0]->getBounds();
        // Both rectangles come from components of the canvas, and the box is found through the
        // patcher's id, whichever kind of source it is.
        auto boxArea = v->canvas->findBoxComponent(jpatcher_getboxbyid(p, gensym("obj-1")))->getBounds();
        EXPECT_TRUE(tinge.intersects(boxArea) || tinge.contains(boxArea.getCentre()));
    }
}

TEST_F(FrameTest, LinksRunOnlyAllowedKivMessages) {
    NEED_DISPLAY();
    t_patcherview *v = shown();
    ASSERT_NE(v, nullptr);
    jpatcher *p = kiv::as_patcher(v->patcher);
    void *target = object_new(gensym("nobox"), gensym("h35blinktarget"));
    ASSERT_NE(target, nullptr);
    void *before = gensym("kiv")->thing;
    gensym("kiv")->thing = target;
    link_calls().clear();

    struct Case {
        const char *link;
        // The messages expected at the target. An empty list stands for a link that must not be
        // passed on.
        std::vector<std::string> calls;
    } cases[] = {
        {"kiv:quit", {}},
        {"kiv:openhelp metro", {"openhelp metro"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.link);
        link_calls().clear();
        clear_posts();
        // The link is also the message, so the check of the message shows that the bar has moved
        // on to this case and no longer holds the one before.
        jpatcher_error_obtrusive(p, metro_of(p), c.link, "more", c.link, nullptr);
        kiv::ui::finish_animations();
        PatcherFrameComponent *f = v->frame;
        ASSERT_EQ(f->messageBar->message(), juce::String(c.link));
        ASSERT_NE(f->messageBar->linkButton(), nullptr);
        f->messageBar->linkButton()->triggerClick();
        // triggerClick only posts the click, so the message loop has to run before the record is
        // read.
        juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
        EXPECT_EQ(link_calls(), c.calls);
        f->messageBarDismissed(f->messageBar.get());
    }
    // The symbol gets its old object back before the target is freed, so it never points at a dead
    // object.
    gensym("kiv")->thing = before;
    object_free(target);
}

TEST_F(FrameTest, KioskModeComponentHidesTheDrawer) {
    NEED_DISPLAY();
    t_patcherview *v = shown();
    ASSERT_NE(v, nullptr);
    PatcherFrameComponent *f = v->frame;
    juce::Component content;
    f->openDrawer(&content);
    kiv::ui::finish_animations();
    ASSERT_TRUE(f->drawer->isVisible());
    long w = 0;
    object_method(v, gensym("getdrawerwidth"), &w);
    EXPECT_GT(w, 0);

    juce::Component *top = f->getTopLevelComponent();
    juce::Desktop::getInstance().setKioskModeComponent(top, false);
    // Kiosk mode is a state of the JUCE desktop, so the frame is laid out again by hand to take it
    // into account, here and after it ends.
    f->relayout();
    EXPECT_FALSE(f->drawer->isVisible());
    EXPECT_FALSE(f->divider->isVisible());
    EXPECT_EQ(v->canvas->getWidth(), f->getWidth());
    object_method(v, gensym("getdrawerwidth"), &w);
    // The reported width is 0 while kiosk mode hides the drawer, although nobody closed it.
    EXPECT_EQ(w, 0);

    juce::Desktop::getInstance().setKioskModeComponent(nullptr);
    f->relayout();
    // The drawer returns without a second openDrawer: kiosk mode only hid it, and its open state
    // was kept.
    EXPECT_TRUE(f->drawer->isVisible());
    f->closeDrawer();
    kiv::ui::finish_animations();
    // content lives on this function's stack, so the drawer must give it up before the function
    // returns.
    f->drawer->setContent(nullptr);
}

TEST_F(FrameTest, FocusReturnsToTheCanvasWhenTheLastFocusedIsGone) {
    NEED_DISPLAY();
    t_patcherview *v = shown();
    ASSERT_NE(v, nullptr);
    PatcherFrameComponent *f = v->frame;
    auto field = std::make_unique<juce::TextEditor>();
    field->setBounds(0, 0, 50, 20);
    f->focusContainer->addAndMakeVisible(*field);
    field->grabKeyboardFocus();
    ASSERT_TRUE(field->hasKeyboardFocus(false));
    // Deletes the component that holds the focus. The container's grab must then fall to the
    // canvas and not to the deleted field.
    field.reset();
    f->focusContainer->grabKeyboardFocus();
    juce::Component *now = juce::Component::getCurrentlyFocusedComponent();
    ASSERT_NE(now, nullptr);
    // The focus may rest on the canvas or on a component inside it; both count as the canvas
    // having it.
    EXPECT_TRUE(now == v->canvas || v->canvas->isParentOf(now))
        << typeid(*now).name() << " focused; container " << (now == f->focusContainer.get());
}

// The canvas's focus grab: a content that holds the focus keeps it; from
// another component the focus comes back to it.
TEST_F(FrameTest, CanvasGrabKeepsOrTakesBackTheFocus) {
    NEED_DISPLAY();
    t_patcherview *v = shown();
    ASSERT_NE(v, nullptr);
    PatcherFrameComponent *f = v->frame;
    v->canvas->grabKeyboardFocus();
    juce::Component *content = juce::Component::getCurrentlyFocusedComponent();
    ASSERT_NE(content, nullptr);
    // Remembers which component took the focus, either the canvas or one within it, since later
    // grabs must end at this very component.
    ASSERT_TRUE(content == v->canvas || v->canvas->isParentOf(content));

    v->canvas->grabKeyboardFocus();
    EXPECT_EQ(juce::Component::getCurrentlyFocusedComponent(), content);

    auto field = std::make_unique<juce::TextEditor>();
    field->setBounds(0, 0, 50, 20);
    f->focusContainer->addAndMakeVisible(*field);
    field->grabKeyboardFocus();
    ASSERT_TRUE(field->hasKeyboardFocus(false));
    v->canvas->grabKeyboardFocus();
    EXPECT_EQ(juce::Component::getCurrentlyFocusedComponent(), content);
    EXPECT_FALSE(field->hasKeyboardFocus(false));
    // The field is deleted only after the focus has left it, so its removal plays no part in the
    // result.
    field.reset();
}

// A locked canvas fills all it shows in its background colour, so the frame
// leaves that area to it: painted over a magenta image, no pixel of the
// frame stays magenta (locked or not, with a box far out so that the canvas
// scrolls and its scroll bars take room), and the canvas shows its own colour.
TEST_F(FrameTest, TheFrameLeavesTheAreaALockedCanvasCoversAndEveryPixelIsPainted) {
    NEED_DISPLAY();
    const juce::Colour magenta(0xffff00ffu);
    struct Case {
        // far adds a box at 3000, 3000, well outside a window asked to be 400 by 300, which is
        // what brings up the scroll bars.
        bool locked, far;
    };
    for (const Case &k : {Case{false, false}, Case{true, false}, Case{true, true}}) {
        const bool locked = k.locked;
        SCOPED_TRACE(testing::Message() << "locked " << locked << " far " << k.far);
        std::vector<std::string> boxes{metro_box("obj-1", 30, 40)};
        if (k.far) boxes.push_back(metro_box("obj-2", 3000, 3000));
        jpatcher *p = load(patcher_text(R"("rect":[60.0,80.0,400.0,300.0],"locked_bgcolor":[0.2,0.4,0.6,1.0],)"
                                        R"("editing_bgcolor":[0.9,0.8,0.7,1.0])",
                                        boxes));
        ASSERT_NE(p, nullptr);
        t_patcherview *v = view(p);
        made.push_back(v);
        ASSERT_NE(v, nullptr);
        object_method(v, gensym("vis"));
        object_attr_setlong(p, gensym("locked"), locked ? 1 : 0);
        // Gives messages queued by showing and locking the view a chance to run before anything is
        // measured or painted.
        juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
        PatcherFrameComponent *f = v->frame;
        ASSERT_NE(f, nullptr);
        // The canvas claims an area only while locked. Unlocked, the area is empty and the frame
        // paints beneath all of it.
        EXPECT_EQ(f->opaqueCanvasArea().isEmpty(), !locked);

        juce::Image image(juce::Image::ARGB, f->getWidth(), f->getHeight(), true);
        {
            juce::Graphics g(image);
            g.fillAll(magenta);
            // Paints the frame together with its child components, so a pixel stays magenta only
            // if neither the frame nor the canvas drew there.
            f->paintEntireComponent(g, false);
        }
        int left = 0;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                if (image.getPixelAt(x, y) == magenta) ++left;
        EXPECT_EQ(left, 0);
        // An empty spot of the canvas, away from the box.
        const juce::Point<int> spot = f->getLocalPoint(v->canvas, juce::Point<int>(v->canvas->getWidth() - 20,
                                                                                   v->canvas->getHeight() - 20));
        const juce::Colour want = locked ? juce::Colour::fromFloatRGBA(0.2f, 0.4f, 0.6f, 1.0f)
                                         : juce::Colour::fromFloatRGBA(0.9f, 0.8f, 0.7f, 1.0f);
        const juce::Colour got = image.getPixelAt(spot.x, spot.y);
        // The margin of 2 allows for rounding: 0.9 of 255 is 229.5 and 0.7 of 255 is 178.5, which
        // may come out on either side.
        EXPECT_NEAR(got.getRed(), want.getRed(), 2);
        EXPECT_NEAR(got.getGreen(), want.getGreen(), 2);
        EXPECT_NEAR(got.getBlue(), want.getBlue(), 2);
    }
}

TEST_F(FrameTest, TheFindBarIsMadeOnFirstUseAndSlidesInBetweenTheSideToolbars) {
    NEED_DISPLAY();
    t_patcherview *v = shown();
    ASSERT_NE(v, nullptr);
    PatcherFrameComponent *f = v->frame;
    auto &box = f->barContainers[1];
    // Not made with the frame, nor by hiding it.
    EXPECT_EQ(box->content, nullptr);
    f->showFindBar(false, false);
    EXPECT_EQ(box->content, nullptr);
    EXPECT_FALSE(f->findBarShown());
    // Taken while the find bar is hidden. The message bar must later sit lower by exactly the find
    // bar's height, and come back to this value.
    const int messageTop = f->barContainers[2]->getY();

    f->showFindBar(true, true);
    FindComponent *bar = f->findBar();
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(box->content, bar);
    EXPECT_TRUE(f->findBarShown());
    EXPECT_TRUE(bar->isShowing());
    EXPECT_TRUE(bar->hasKeyboardFocus(true));
    // It spans the room between the side toolbars, under the top toolbar, and
    // the message bar moves down under it.
    EXPECT_EQ(box->getX(), f->toolbars[2]->getRight());
    EXPECT_EQ(box->getRight(), f->toolbars[3]->getX());
    EXPECT_EQ(box->getY(), f->toolbars[1]->getBottom());
    // The bar's bounds are relative to its container, so filling the container means equalling its
    // local bounds.
    EXPECT_EQ(bar->getBounds(), box->getLocalBounds());
    EXPECT_EQ(f->barContainers[2]->getY(), messageTop + box->getHeight());
    // What is typed reaches it, and it goes away again.
    bar->setText("metro");
    EXPECT_EQ(bar->getText(), "metro");
    f->showFindBar(false, false);
    EXPECT_FALSE(f->findBarShown());
    // Hiding keeps the bar that was made, and the same pointer is still there for the next
    // showing.
    EXPECT_EQ(f->findBar(), bar);
    EXPECT_EQ(f->barContainers[2]->getY(), messageTop);
}

TEST_F(FrameTest, AWindowAskedBeforehandToGoWithoutAMenuBarIsBuiltWithoutOne) {
    NEED_DISPLAY();
    struct Case {
        const char *what;
        std::vector<std::vector<const char *>> requests;  // "window" messages before the view exists
        long built, after;                                 // "reallyhasmenu" when made, and once they ran
    };
    // A nomenu counts only once an exec follows it. With exec first, or with no exec at all, the
    // request is still waiting and the window has its menu bar.
    const Case cases[] = {
        {"no requests", {}, 1, 1},
        {"nomenu then exec", {{"nomenu"}, {"exec"}}, 0, 0},
        {"nomenu among flags", {{"flags", "nofloat", "nomenu"}, {"exec"}}, 0, 0},
        {"nomenu not yet applied", {{"nomenu"}}, 1, 1},
        {"menu asked back", {{"nomenu"}, {"exec"}, {"menu"}, {"exec"}}, 1, 1},
        {"exec before nomenu", {{"exec"}, {"nomenu"}}, 1, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        jpatcher *p = load(patcher_text(R"("rect":[60.0,80.0,400.0,300.0])", {}));
        ASSERT_NE(p, nullptr);
        for (const auto &words : c.requests) {
            std::vector<atom> av(words.size());
            for (size_t i = 0; i < words.size(); ++i) atom_setsym(&av[i], gensym(words[i]));
            // Each request becomes one "window" message with its words as symbols: the flags
            // request sends three, "flags", "nofloat" and "nomenu".
            object_method_typed(p, gensym("window"), long(av.size()), av.data(), nullptr);
        }
        t_patcherview *v = view(p);
        ASSERT_NE(v, nullptr);
        made.push_back(v);
        ASSERT_NE(v->holder, nullptr);
        // Read before the requests are replayed, so it shows how the window was built and not what
        // the replay made of it.
        EXPECT_EQ(object_attr_getlong(v->holder, gensym("reallyhasmenu")), c.built);
        // Runs the kept requests on the finished window. In the cases above the value before and
        // after is the same, so the menu bar neither vanishes nor turns up late.
        kiv::patcher_replay_window_requests(p);
        EXPECT_EQ(object_attr_getlong(v->holder, gensym("reallyhasmenu")), c.after);
        EXPECT_EQ(object_attr_getlong(v->holder, gensym("hasmenu")), c.after);
    }
}

TEST_F(FrameTest, TabsFollowTheTabListAndSelectTabSelectsTheViewsTab) {
    NEED_DISPLAY();
    jpatcher *p = load(patcher_text(R"("rect":[60.0,80.0,400.0,300.0],"title":"Main")", {vbox_json("obj-2", 20, 20)}));
    ASSERT_NE(p, nullptr);
    jpatcher *subpatcher = load(patcher_text(R"("title":"Inner")", {}));
    ASSERT_NE(subpatcher, nullptr);
    t_patcherview *v = view(p);
    made.push_back(v);
    object_method(v, gensym("vis"));
    PatcherFrameComponent *f = v->frame;
    EXPECT_EQ(f->getTabbedComponent(), nullptr);
    EXPECT_EQ(f->getContentComponent(), static_cast<juce::Component *>(v->canvas));
    EXPECT_EQ(f->getCurrentPatcherview(), v);

    // The subpatcher was loaded on its own. It is first tied to a box of the main patcher, so that
    // showontab has a parent whose frame can show the tab.
    object_attr_setobj(subpatcher, gensym("box"), box(p, "obj-2"));
    object_attr_setlong(subpatcher, gensym("showontab"), 1);
    auto *tabs = f->getTabbedComponent();
    ASSERT_NE(tabs, nullptr);
    EXPECT_EQ(f->getContentComponent(), static_cast<juce::Component *>(tabs));
    EXPECT_EQ(tabs->getTabBarDepth(), 26);
    ASSERT_GE(tabs->getNumTabs(), 1);
    // The tabbed component fills the content area.
    EXPECT_EQ(tabs->getBounds(), f->getLocalBounds());

    // Selecting a tab's view through the export brings that tab forward.
    int last = tabs->getNumTabs() - 1;
    void *tabView = tabs->viewAtTab(last);
    ASSERT_NE(tabView, nullptr);
    // Starts from the first tab, so that selecting the last one is a visible change. With a single
    // tab there is nothing to switch, and the next block is passed over.
    tabs->setCurrentTabIndex(0);
    if (last > 0) {
        EXPECT_EQ(patcherview_selecttab(tabView), 0);
        EXPECT_EQ(tabs->getCurrentTabIndex(), last);
        EXPECT_EQ(f->getCurrentPatcherview(), tabView);
        void *current = nullptr;
        // The outer view is asked, and it answers through the pointer with the view on the front
        // tab.
        object_method(v, gensym("currenttabpatcherview"), &current);
        EXPECT_EQ(current, tabView);
    }

    // No tabs any more: the canvas is the content again.
    object_attr_setlong(subpatcher, gensym("showontab"), 0);
    EXPECT_EQ(f->getTabbedComponent(), nullptr);
    EXPECT_EQ(f->getContentComponent(), static_cast<juce::Component *>(v->canvas));
    // The canvas has to return to its old parent as well as to its old size, since it is the
    // frame's content again.
    EXPECT_EQ(v->canvas->getParentComponent(), f->focusContainer.get());
    EXPECT_EQ(v->canvas->getBounds(), f->getLocalBounds());
    // The view is no longer on a tab, so there is nothing to select and the call reports -1.
    EXPECT_EQ(patcherview_selecttab(v), -1);
}

TEST_F(FrameTest, ClickScreenCatchesPressesOverTheCanvas) {
    NEED_DISPLAY();
    t_patcherview *v = shown();
    ASSERT_NE(v, nullptr);
    PatcherFrameComponent *f = v->frame;
    void *target = object_new(gensym("nobox"), gensym("h35blinktarget"));
    ASSERT_NE(target, nullptr);
    link_calls().clear();
    // The message is sent untyped, so the four zeros are cast to pointer-sized arguments.
    object_method(v, gensym("addclickscreen"), target, reinterpret_cast<void *>(0L), reinterpret_cast<void *>(0L),
                  reinterpret_cast<void *>(0L), reinterpret_cast<void *>(0L));
    ASSERT_NE(f->clickScreen, nullptr);
    // The screen covers the whole frame, which is why a press at any point of the canvas lands on
    // it.
    EXPECT_EQ(f->clickScreen->getBounds(), f->getLocalBounds());
    // A real press over the canvas reaches the target, not the canvas.
    Input in(*f->getTopLevelComponent());
    in.move(*v->canvas, {100, 100});
    in.press(*v->canvas, {100, 100}, juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier));
    in.release(*v->canvas, {100, 100});
    // Move, press and release together give a single message.
    EXPECT_EQ(link_calls(), std::vector<std::string>{"clickinscreen"});
    // The screen is removed while its target is still alive; the target is freed only at the end.
    object_method(v, gensym("removeclickscreen"));
    EXPECT_EQ(f->clickScreen, nullptr);
    object_method(v, gensym("removeclickscreen"));  // nothing to remove
    object_free(target);
}

// ---- the save-by-name bar -------------------------------------------------------------------------------

class SaveBarTest : public FrameTest {
protected:
    void SetUp() override {
        FrameTest::SetUp();
        save_calls().clear();
        // Time now moves only when a test calls advance, so the limits of 1 and 3 seconds can be
        // tested to the millisecond without waiting.
        kiv::ui::test_clock(true);
    }
    // The item goes before the definition it was built from and before the frame whose toolbar
    // holds it. The owners go last, because a bar still up when its frame is freed sends its owner
    // "cleanup".
    void TearDown() override {
        item_.reset();
        if (itemDef_) object_free(itemDef_);
        itemDef_ = nullptr;
        FrameTest::TearDown();
        for (void *o : owners_) object_free(o);
        owners_.clear();
    }
    // A toolbar item "duplicate" of the frame's bottom toolbar, placed by hand.
    std::unique_ptr<juce::Component> makeItem(PatcherFrameComponent *f) {
        // The definition is made on the first call and kept, so a test that makes several items in
        // turn builds them all from the same one.
        if (!itemDef_) itemDef_ = toolbaritem_new(gensym("duplicate"));
        return std::make_unique<kiv::views::PatcherToolbarItemComponent>(f->toolbars[0].get(), 2, itemDef_);
    }
    // A shown view whose bottom toolbar holds the item "duplicate" at x
    // (30 high, 40 wide).
    t_patcherview *withItem(int x) {
        t_patcherview *v = shown();
        if (!v) return nullptr;
        item_ = makeItem(v->frame);
        v->frame->toolbars[0]->addAndMakeVisible(*item_);
        // The item's right edge is at x + 40, and the bar starts there: an x of 20 puts the bar at
        // 60.
        item_->setBounds(x, 0, 40, 30);
        return v;
    }
    // Makes an owner that the fixture frees in TearDown, so a test can pass the result straight on
    // and forget it.
    saveowner *owner(long count = 1) {
        auto *o = static_cast<saveowner *>(object_new(gensym("nobox"), gensym("h35csaveowner")));
        if (o) {
            o->count = count;
            owners_.push_back(o);
        }
        return o;
    }
    // A real key press; the text field tells its listeners from the message loop.
    static void key(PatcherFrameComponent *f, int code) {
        // Goes through the window's peer to the component with the focus, so the name field has to
        // hold it for Return or Escape to reach the bar.
        f->getPeer()->handleKeyPress(juce::KeyPress(code));
        settle();
    }
    static void settle() { juce::MessageManager::getInstance()->runDispatchLoopUntil(20); }
    std::unique_ptr<juce::Component> item_;
    t_toolbaritem *itemDef_ = nullptr;
    std::vector<void *> owners_;
};

TEST_F(SaveBarTest, TheBarSitsAtTheBottomNextToItsItemAndFollowsTheFrameOnlyWhileEditing) {
    NEED_DISPLAY();
    t_patcherview *v = withItem(20);
    ASSERT_NE(v, nullptr);
    PatcherFrameComponent *f = v->frame;
    kiv::views::SaveByNameComponent *bar = f->saveBar();
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->getParentComponent(), nullptr);  // idle: not in the frame

    f->showSaveByNameBar(owner());
    EXPECT_EQ(bar->getParentComponent(), f);
    EXPECT_TRUE(bar->isShowing());
    // The left edge is the item's right edge, 20 + 40. The height is the item's 30, measured up
    // from the frame's bottom, and the width is 310.
    EXPECT_EQ(bar->getBounds(), juce::Rectangle<int>(60, f->getHeight() - 30, 310, 30));
    EXPECT_EQ(bar->labelText(), "Duplicate Project");
    // The proposed name, all selected, ready to be typed over.
    EXPECT_EQ(bar->field->getText(), "Song Copy 2");
    EXPECT_EQ(bar->field->getHighlightedRegion(), juce::Range<int>(0, 11));
    EXPECT_TRUE(bar->field->hasKeyboardFocus(false));

    juce::Component *top = f->getTopLevelComponent();
    // The frame becomes 20 higher, so the bar has to move down by 20 to stay at the bottom.
    top->setSize(top->getWidth() + 50, top->getHeight() + 20);
    EXPECT_EQ(bar->getBounds(), juce::Rectangle<int>(60, f->getHeight() - 30, 310, 30));

    key(f, juce::KeyPress::returnKey);
    ASSERT_FALSE(save_calls().empty());
    // The return key must be the first thing the owner hears; a loss of focus reported before it
    // would make the save look like a cancel.
    EXPECT_EQ(save_calls().front(), "returnkey Song Copy 2");
    EXPECT_NE(std::find(save_calls().begin(), save_calls().end(), "disappeartime"), save_calls().end());
    EXPECT_EQ(bar->labelText(), "Project Duplicated!");
    EXPECT_FALSE(bar->field->isVisible());
    EXPECT_FALSE(bar->browserButton->isVisible());  // one thing saved: no link
    // After the edit the bar stays where it is.
    const auto placed = bar->getBounds();
    top->setSize(top->getWidth() - 50, top->getHeight() - 20);
    EXPECT_EQ(bar->getBounds(), placed);

    // The message stays 3 seconds, then the bar fades out and lets the owner go.
    kiv::ui::advance(2999);
    EXPECT_TRUE(bar->isVisible());
    EXPECT_EQ(std::count(save_calls().begin(), save_calls().end(), "cleanup"), 0);
    kiv::ui::advance(1);
    EXPECT_FALSE(bar->isVisible());
    // The bar forgets its owner as it lets it go, so it keeps no pointer to an object that may be
    // freed next.
    EXPECT_EQ(bar->owner, nullptr);
    EXPECT_EQ(save_calls().back(), "cleanup");
    EXPECT_EQ(std::count(save_calls().begin(), save_calls().end(), "cleanup"), 1);
}

// With the shipped theme (a dark overlay, near-black console text) the
// bar's message is drawn in a colour that stands out from the bar.
TEST_F(SaveBarTest, TheMessageStandsOutFromTheBarWithTheShippedTheme) {
    NEED_DISPLAY();
    ASSERT_EQ(load_shipped_interface(), 0);
    t_patcherview *v = withItem(20);
    ASSERT_NE(v, nullptr);
    PatcherFrameComponent *f = v->frame;
    kiv::views::SaveByNameComponent *bar = f->saveBar();
    f->showSaveByNameBar(owner());
    ASSERT_TRUE(bar->isShowing());
    const juce::Image shot = bar->createComponentSnapshot(bar->getLocalBounds(), true, 1.0f);
    // A pixel close to the corner, clear of the text, stands for the bar's own brightness.
    const float ground = shot.getPixelAt(2, 2).getPerceivedBrightness();
    float most = 0;
    // The message lies left of the name field (which starts a third of the way in).
    for (int y = 0; y < shot.getHeight(); ++y)
        for (int x = 18; x < shot.getWidth() / 3; ++x)
            most = std::max(most, std::abs(shot.getPixelAt(x, y).getPerceivedBrightness() - ground));
    // Brightness runs from 0 to 1, so some pixel of the text must differ from the bar by more than
    // half the scale. The largest difference is used because the edges of letters blend into the
    // bar.
    EXPECT_GT(most, 0.5f);
}

TEST_F(SaveBarTest, AnItemNearTheRightEdgeGetsABarEndingAtTheFramesEdge) {
    NEED_DISPLAY();
    t_patcherview *v = shown();
    ASSERT_NE(v, nullptr);
    PatcherFrameComponent *f = v->frame;
    const int fw = f->getWidth();
    // The bar is 310 wide, so only in a wider frame can it end at the edge without starting left
    // of it.
    ASSERT_GT(fw, 310);
    // The bar starts at the item's right edge, but no further right than fw - 310. An item ending
    // at fw - 309 would push it one pixel over the edge, so it starts at fw - 310; one ending at
    // 50 leaves it at 50.
    struct Case {
        int itemRight;
        int barX;
    } cases[] = {{fw - 310, fw - 310}, {fw - 309, fw - 310}, {fw - 100, fw - 310}, {50, 50}};
    for (const Case &c : cases) {
        SCOPED_TRACE("item right " + std::to_string(c.itemRight));
        item_ = makeItem(f);
        f->toolbars[0]->addAndMakeVisible(*item_);
        // Here the item is 24 high, and the bar takes over that height in place of the 30 used
        // elsewhere.
        item_->setBounds(c.itemRight - 40, 0, 40, 24);
        f->showSaveByNameBar(owner());
        EXPECT_EQ(f->saveBar()->getBounds(), juce::Rectangle<int>(c.barX, f->getHeight() - 24, 310, 24));
        f->saveBar()->hide();
        // Takes the item off the toolbar, so the next round has only one item with the owner's
        // command to find.
        item_.reset();
    }
    // No toolbar item of the owner's command: the bar is not placed.
    saveowner *o = owner();
    o->cmd = gensym("nosuchitem");
    // Clears the place left from the loop, so bounds that are empty afterwards show that nothing
    // placed the bar.
    f->saveBar()->setBounds(0, 0, 0, 0);
    f->showSaveByNameBar(o);
    EXPECT_TRUE(f->saveBar()->getBounds().isEmpty());
    f->saveBar()->hide();
}

TEST_F(SaveBarTest, EscapeCancelsForOneSecondAndTheOwnerHearsTheFocusLossOnce) {
    NEED_DISPLAY();
    t_patcherview *v = withItem(20);
    ASSERT_NE(v, nullptr);
    PatcherFrameComponent *f = v->frame;
    auto *bar = f->saveBar();
    f->showSaveByNameBar(owner(3));
    key(f, juce::KeyPress::escapeKey);
    EXPECT_EQ(bar->labelText(), "Save cancelled");
    // Cancelling also takes the focus from the field, yet the owner must hear of it only once.
    EXPECT_EQ(std::count(save_calls().begin(), save_calls().end(), "focuslost Song Copy 2"), 1);
    EXPECT_EQ(std::count(save_calls().begin(), save_calls().end(), "returnkey Song Copy 2"), 0);
    EXPECT_FALSE(bar->browserButton->isVisible());  // no link after a cancel, whatever the count
    kiv::ui::advance(999);
    EXPECT_TRUE(bar->isVisible());
    kiv::ui::advance(1);
    EXPECT_FALSE(bar->isVisible());
    EXPECT_EQ(save_calls().back(), "cleanup");

    // Shown again: a fresh edit; clicking elsewhere cancels too.
    save_calls().clear();
    f->showSaveByNameBar(owner());
    EXPECT_TRUE(bar->isVisible());
    EXPECT_EQ(bar->labelText(), "Duplicate Project");
    v->canvas->getContent()->grabKeyboardFocus();
    // The field reports the lost focus through the message loop, so the loop must run before the
    // label changes.
    settle();
    EXPECT_EQ(bar->labelText(), "Save cancelled");
    ASSERT_FALSE(save_calls().empty());
    EXPECT_EQ(save_calls().front(), "focuslost Song Copy 2");
}

TEST_F(SaveBarTest, TheBrowserLinkAfterSeveralSavesHidesTheBarAtOnce) {
    NEED_DISPLAY();
    t_patcherview *v = withItem(20);
    ASSERT_NE(v, nullptr);
    PatcherFrameComponent *f = v->frame;
    auto *bar = f->saveBar();
    f->showSaveByNameBar(owner(3));
    key(f, juce::KeyPress::returnKey);
    ASSERT_TRUE(bar->browserButton->isVisible());
    const int t = bar->getWidth() / 3;
    // With a bar 310 wide t is 103, so the link starts at 153 and is 310 - 103 - 18 = 189 wide.
    EXPECT_EQ(bar->browserButton->getBounds(), juce::Rectangle<int>(t + 50, 6, bar->getWidth() - t - 18, 18));
    // A real click on the link.
    Input in(*f->getTopLevelComponent());
    juce::Point<int> at(5, bar->browserButton->getHeight() / 2);
    in.move(*bar->browserButton, at);
    in.press(*bar->browserButton, at, juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier));
    in.release(*bar->browserButton, at);
    EXPECT_FALSE(bar->isVisible());
    // Stops the test when there are fewer than two entries, since size() - 2 is unsigned and would
    // wrap round.
    ASSERT_GE(save_calls().size(), 2u);
    // The owner hears of the click while it still belongs to the bar; "cleanup" comes after and is
    // the last message.
    EXPECT_EQ(save_calls()[save_calls().size() - 2], "editclicked");
    EXPECT_EQ(save_calls().back(), "cleanup");
    kiv::ui::advance(5000);  // the stopped timer hides nothing again
    EXPECT_EQ(std::count(save_calls().begin(), save_calls().end(), "cleanup"), 1);
}

TEST_F(SaveBarTest, WithTheMouseOverTheBarTheMessageStaysUntilTheMouseLeaves) {
    NEED_DISPLAY();
    t_patcherview *v = withItem(20);
    ASSERT_NE(v, nullptr);
    PatcherFrameComponent *f = v->frame;
    auto *bar = f->saveBar();
    f->showSaveByNameBar(owner());
    key(f, juce::KeyPress::returnKey);
    Input in(*f->getTopLevelComponent());
    in.move(*bar, {5, 5});
    EXPECT_TRUE(bar->mouseInside);
    kiv::ui::advance(3000);
    EXPECT_TRUE(bar->isVisible());
    // The time is up, but with the mouse inside the bar only notes that it has to close once the
    // mouse leaves.
    EXPECT_TRUE(bar->closeOnExit);
    in.move(*bar, {8, 10});  // still inside
    EXPECT_TRUE(bar->isVisible());
    in.move(*v->canvas, {100, 50});
    // No time is advanced here: leaving the bar is enough to hide it and release the owner.
    EXPECT_FALSE(bar->isVisible());
    EXPECT_EQ(save_calls().back(), "cleanup");
}

TEST_F(SaveBarTest, AnOwnerReplacedWhileItsBarIsUpIsReleased) {
    NEED_DISPLAY();
    t_patcherview *v = withItem(20);
    ASSERT_NE(v, nullptr);
    PatcherFrameComponent *f = v->frame;
    saveowner *first = owner(), *second = owner();
    f->showSaveByNameBar(first);
    f->showSaveByNameBar(first);  // the same owner again: kept
    EXPECT_EQ(std::count(save_calls().begin(), save_calls().end(), "cleanup"), 0);
    // A different owner takes over, so the first one is let go at once, without waiting for its
    // edit to end.
    f->showSaveByNameBar(second);
    EXPECT_EQ(std::count(save_calls().begin(), save_calls().end(), "cleanup"), 1);
    // The bar, made when first shown, joined the frame.
    EXPECT_EQ(f->saveBar()->getParentComponent(), f);
    EXPECT_EQ(f->saveBar()->owner, second);
    EXPECT_EQ(f->saveBar()->labelText(), "Duplicate Project");
}

TEST_F(SaveBarTest, AFrameFreedWhileTheBarIsUpLetsTheOwnerGo) {
    NEED_DISPLAY();
    t_patcherview *v = withItem(20);
    ASSERT_NE(v, nullptr);
    v->frame->showSaveByNameBar(owner());
    // The item is destroyed while the frame that owns its toolbar still exists.
    item_.reset();
    // The view is freed by hand in the next statement, so it leaves the fixture's list first and
    // is not freed a second time.
    made.erase(std::remove(made.begin(), made.end(), static_cast<void *>(v)), made.end());
    object_free(v);
    // Freeing the view takes the frame and bar with it, and the owner hears this once. The owner
    // object itself lives on until TearDown frees it.
    EXPECT_EQ(std::count(save_calls().begin(), save_calls().end(), "cleanup"), 1);
}

}  // namespace
}  // namespace kiv::test
