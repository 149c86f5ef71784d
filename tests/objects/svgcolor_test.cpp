// The widget boxes. The `svgcolor` box and its SvgButtonComponent: the five remap tables and
// their messages, the picture drawn inside the border with each state's
// colours (sampled pixels), the order the button asks for the state tables,
// and toggling and notifications under real mouse events; menu items with a
// delete cross; the `closebutton` box.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <string>
#include <vector>

#include "dataview/realinput.h"
#include "kiv/atom.h"
#include "kiv/attribute.h"
#include "kiv/jbox.h"
#include "kiv/jdrag.h"
#include "kiv/jpatcher.h"
#include "kiv/jrgba.h"
#include "kiv/object.h"
#include "kiv/registration.h"
#include "kiv/sysmem.h"
#include "objects/closebutton.h"
#include "objects/svgbutton.h"
#include "patcher/boxqueries.h"
#include "patcher/symbols.h"
#include "support/atoms.h"
#include "support/support.h"
#include "support/tempfolder.h"
#include "support/ui/drawntext.h"

namespace {

using namespace kiv;
using kiv::test::F;
using kiv::test::S;

// Stands in for the patcher view that shows a box. It understands one message, by which a box
// hands over its component, and keeps the pointer without owning it.
struct FakeView {
    object_header header;
    juce::Component *contained;
};
// The class records are static and made by the first SetUp, since classes stay registered for the
// whole process while fixtures come and go.
class_record *g_viewclass = nullptr;
void *fakeview_setcontained(FakeView *v, void *, juce::Component *c) {
    v->contained = c;
    return nullptr;
}

// Keeps the names of the notifications it hears, and (as an owner) the states it is asked for.
struct Listener {
    // The vectors are reached through pointers because object_alloc runs no C++ constructor: std
    // members here would be used unconstructed. The pointers lead to the fixture's vectors and are
    // set in listener().
    object_header header;
    std::vector<std::string> *heard;
    std::vector<long> *asked;
};
class_record *g_listenerclass = nullptr;
void *listener_notify(Listener *l, symbol *, symbol *msg, void *, void *) {
    l->heard->push_back(msg->name);
    return nullptr;
}
// The id travels in a pointer-sized argument and is turned back into a number for the log.
void *listener_itemdeleted(Listener *l, void *id, char *text, void *) {
    l->heard->push_back("itemdeleted " + std::to_string(long(intptr_t(id))) + " " + text);
    return nullptr;
}
// Notes which table was asked for and answers that it holds no pairs, which makes the caller go on
// to its fallback table.
void *listener_getremap(Listener *l, void *state, long *count, jrgba *, jrgba *) {
    l->asked->push_back(long(intptr_t(state)));
    *count = 0;
    return nullptr;
}

// A picture of one flat colour that covers its whole view box, so any pixel inside the drawn area
// can be sampled and a remap shows everywhere.
std::string square(const char *fill) {
    return std::string(R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10" viewBox="0 0 10 10">)") +
           R"(<rect x="0" y="0" width="10" height="10" fill=")" + fill + R"("/></svg>)";
}

class SvgColorTest : public ::testing::Test {
protected:
    void SetUp() override {
        patcher_classes_init();
        // Done once per process. The picture file further down is written for each test, as the
        // temporary folder belongs to the fixture.
        if (!g_viewclass) {
            g_viewclass = class_new("h51fakeview", nullptr, nullptr, long(sizeof(FakeView)), nullptr, 0);
            class_addmethod(g_viewclass, reinterpret_cast<method>(&fakeview_setcontained), "setcontainedcomponent",
                            atomtype_cant, 0);
            class_register(gensym("nobox"), g_viewclass);
            g_listenerclass = class_new("h51listener", nullptr, nullptr, long(sizeof(Listener)), nullptr, 0);
            class_addmethod(g_listenerclass, reinterpret_cast<method>(&listener_notify), "notify", atomtype_cant, 0);
            class_addmethod(g_listenerclass, reinterpret_cast<method>(&listener_getremap), "getremap",
                            atomtype_cant, 0);
            class_addmethod(g_listenerclass, reinterpret_cast<method>(&listener_itemdeleted), "itemdeleted",
                            atomtype_cant, 0);
            class_register(gensym("nobox"), g_listenerclass);
        }
        folder.write(folder.default_path(), "h51red.svg", square("#ff0000"));
        kiv::test::clear_posts();
    }
    // The views and listeners in made go first, newest to oldest; the patchers follow and take
    // their boxes with them. The boxes are not in made, so they are not freed twice.
    void TearDown() override {
        // The boxes delete their components (a view only shows them).
        for (auto it = made.rbegin(); it != made.rend(); ++it) object_free(*it);
        for (void *p : patchers) object_free(p);
        kiv::test::clear_posts();
    }
    // The extra members are appended directly to the JSON, so a nonempty extra must begin with a
    // comma.
    void *box(const char *extra = "") {
        return make("svgcolor", (std::string(R"("patching_rect":[0,0,20,30],"filename":"h51red.svg")") + extra).c_str());
    }
    // A box of the class in a patcher of its own; attrs: the box's further JSON members.
    void *make(const char *cls, const char *attrs) {
        const std::string text =
            std::string(R"({"patcher":{"rect":[0,0,400,300],"boxes":[{"box":{"id":"obj-1","kivclass":")") + cls +
            "\"" + (attrs[0] ? "," : "") + attrs + "}}]}}";
        void *p = jpatcher_load_frombuffer(nullptr, 0, text.c_str(), long(text.size()), 0, nullptr);
        if (!p) return nullptr;
        patchers.push_back(p);
        jbox *b = jpatcher_getboxbyid(static_cast<jpatcher *>(p), gensym("obj-1"));
        return b ? jbox_get_object(b) : nullptr;
    }
    // Opens a view on the box: newpatcherview lets the box build its component and hand it over
    // through setcontainedcomponent. contained is nulled first, so a box that hands over nothing
    // can be told apart. A box may have several views, each with its own component.
    FakeView *view(void *x) {
        auto *v = static_cast<FakeView *>(object_alloc(g_viewclass));
        v->contained = nullptr;
        object_method(x, gensym("newpatcherview"), v);
        made.push_back(v);
        views.push_back(v);
        return v;
    }
    Listener *listener() {
        auto *l = static_cast<Listener *>(object_alloc(g_listenerclass));
        l->heard = &heard;
        l->asked = &asked;
        made.push_back(l);
        return l;
    }
    static void send(void *x, const char *sel, std::vector<atom> args = {}) {
        object_method_typed(x, gensym(sel), long(args.size()), args.data(), nullptr);
    }
    // Receives a copy of one remap table. The arrays have eight places, the most pairs a table
    // keeps, because the box writes into them without being told their size.
    struct Table {
        long count;
        jrgba from[8], to[8];
    };
    // States run from 0 to 4; the tests use 1 for mouseover, 3 for on and 4 for off. The arguments
    // are passed untyped, so their order and pointer types must match the box's getremap method
    // exactly.
    static Table table(void *x, long state) {
        Table t{};
        object_method(x, gensym("getremap"), reinterpret_cast<void *>(intptr_t(state)), &t.count, t.from, t.to);
        return t;
    }
    // The eight arguments of a remap message: first the colour to replace, then its replacement,
    // both as red, green, blue, alpha.
    static std::vector<atom> pair(double r1, double g1, double b1, double a1, double r2, double g2, double b2,
                                  double a2) {
        return {F(r1), F(g1), F(b1), F(a1), F(r2), F(g2), F(b2), F(a2)};
    }
    kiv::test::TempFolder folder;
    std::vector<void *> made, patchers;
    std::vector<FakeView *> views;
    std::vector<std::string> heard;
    std::vector<long> asked;
};

TEST_F(SvgColorTest, RemapMessagesKeepUpToEightPairsPerTable) {
    void *x = box();
    ASSERT_NE(x, nullptr);
    send(x, "remap_on", pair(1, 0, 0, 1, 0, 0, 1, 1));
    send(x, "remap_on", pair(1, 0, 0, 1, 0, 0, 1, 1));
    // Pairs are keyed by the colour to replace. The same pair twice is kept once, and a new target
    // for the same colour replaces the old one: red to blue becomes red to green with the count
    // still 1.
    EXPECT_EQ(table(x, 3).count, 1);
    send(x, "remap_on", pair(1, 0, 0, 1, 0, 1, 0, 1));
    Table on = table(x, 3);
    ASSERT_EQ(on.count, 1);
    EXPECT_EQ(on.to[0].green, 1.0);
    EXPECT_EQ(on.to[0].blue, 0.0);

    // Nine different source colours, with red from 0.0 to 0.8. The first eight fill the table, so
    // the last entry, index 7, has red 0.7.
    for (int i = 0; i < 9; ++i) send(x, "remap_off", pair(i / 10.0, 0, 0, 1, 1, 1, 1, 1));
    Table off = table(x, 4);
    ASSERT_EQ(off.count, 8);
    EXPECT_DOUBLE_EQ(off.from[7].red, 0.7);  // the ninth was dropped, silently
    EXPECT_TRUE(kiv::test::drain_posts().empty());

    // Too few arguments bring one post and leave the table as it was.
    send(x, "remap_on", {F(1), F(2), F(3)});
    auto posts = kiv::test::drain_posts();
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].text, "remap_on requires 8 arguments");
    EXPECT_EQ(table(x, 3).count, 1);

    send(x, "remap_mouseover", pair(0, 0, 0, 1, 1, 1, 1, 1));
    // With a table's name clear empties that table alone; without arguments it empties all five.
    send(x, "clear", {S("remap_mouseover")});
    EXPECT_EQ(table(x, 1).count, 0);
    EXPECT_EQ(table(x, 3).count, 1);
    send(x, "remap_global", pair(0, 0, 0, 1, 1, 1, 1, 1));
    send(x, "clear");
    for (long s = 0; s < 5; ++s) EXPECT_EQ(table(x, s).count, 0) << s;
}

TEST_F(SvgColorTest, StateColourAttributesReplaceTheFirstTarget) {
    void *x = box();
    ASSERT_NE(x, nullptr);
    atom v[4] = {F(0), F(1), F(0), F(1)};
    // Setting the attribute on an empty table creates its first pair, from transparent black to
    // the given colour.
    object_attr_setvalueof(x, gensym("off_remap"), 4, v);
    Table off = table(x, 4);
    ASSERT_EQ(off.count, 1);
    EXPECT_EQ(off.from[0].alpha, 0.0);  // from 0 0 0 0
    EXPECT_EQ(off.to[0].green, 1.0);
    send(x, "remap_mouseover", pair(1, 0, 0, 1, 0, 0, 1, 1));
    atom w[4] = {F(1), F(1), F(0), F(1)};
    // Here the table already has a pair, so its target alone is replaced: the source stays red and
    // the target turns from blue to yellow.
    object_attr_setvalueof(x, gensym("mouseover_remap"), 4, w);
    Table over = table(x, 1);
    ASSERT_EQ(over.count, 1);
    EXPECT_EQ(over.from[0].red, 1.0);
    EXPECT_EQ(over.to[0].red, 1.0);
    EXPECT_EQ(over.to[0].green, 1.0);
    object_attr_setvalueof(x, gensym("mouseover_remap"), 3, w);  // other counts are ignored
    EXPECT_EQ(table(x, 1).to[0].green, 1.0);
    // Each reads as its first target (0 0 0 0 for an empty table), so a save keeps it.
    struct Read {
        const char *name;
        double want[4];
    } reads[] = {{"off_remap", {0, 1, 0, 1}}, {"mouseover_remap", {1, 1, 0, 1}}, {"on_remap", {0, 0, 0, 0}}};
    for (const Read &r : reads) {
        long n = 0;
        atom *got = nullptr;
        object_attr_getvalueof(x, gensym(r.name), &n, &got);
        ASSERT_EQ(n, 4) << r.name;
        for (int i = 0; i < 4; ++i) EXPECT_EQ(atom_getfloat(got + i), r.want[i]) << r.name << " " << i;
        // The attribute getter allocated the atoms, since it was given a null pointer and a count
        // of 0; the caller frees them.
        sysmem_freeptr(got);
    }
    EXPECT_EQ(table(x, 3).count, 0);  // reading adds no pair
    kiv::test::clear_posts();
    send(x, "dictionary", {S("h51nosuchdict")});
    auto posts = kiv::test::drain_posts();
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].text, "no dictionary named h51nosuchdict");
}

// Colour channels may differ by less than 30, to leave room for the renderer's rounding and
// smoothing. The pixel must also be nearly opaque, so an unpainted one does not pass as a dark
// colour.
bool near(juce::Colour c, juce::Colour want) {
    return std::abs(c.getRed() - want.getRed()) < 30 && std::abs(c.getGreen() - want.getGreen()) < 30 &&
           std::abs(c.getBlue() - want.getBlue()) < 30 && c.getAlpha() > 200;
}

TEST_F(SvgColorTest, ThePictureFillsTheSquareInsideTheBorderInTheStateColours) {
    KIV_NEEDS_DISPLAY();
    void *x = box(R"(,"bordersize":2)");
    ASSERT_NE(x, nullptr);
    FakeView *v1 = view(x);
    FakeView *v2 = view(x);
    ASSERT_NE(v1->contained, nullptr);
    v1->contained->setSize(20, 30);
    v2->contained->setSize(20, 30);
    auto *button = static_cast<SvgButtonComponent *>(v1->contained);
    // A 20 x 30 component with a border of 2 has 16 x 26 inside. The square picture keeps its
    // proportions and sits at the top, so it covers 16 x 16 and ends at 18 both ways.
    EXPECT_EQ(button->targetArea(), juce::Rectangle<float>(2, 2, 16, 16));
    juce::Image img = kiv::test::snapshot(*v1->contained);
    EXPECT_TRUE(near(img.getPixelAt(3, 3), juce::Colours::red));
    EXPECT_TRUE(near(img.getPixelAt(17, 17), juce::Colours::red));
    // Three places that must stay unpainted: one in the border, one just below the picture, and
    // one further down in the unused part of the inner area.
    for (auto p : {juce::Point<int>(1, 1), juce::Point<int>(10, 19), juce::Point<int>(10, 25)})
        EXPECT_EQ(img.getPixelAt(p.x, p.y).getAlpha(), 0) << p.x << "," << p.y;
    // Off colours apply while the button is off; on colours in every view once it is on.
    send(x, "remap_off", pair(1, 0, 0, 1, 0, 0, 1, 1));
    send(x, "remap_on", pair(1, 0, 0, 1, 0, 1, 0, 1));
    // The button is still off, so red is drawn as blue and the pair for the on state has no
    // effect.
    EXPECT_TRUE(near(kiv::test::snapshot(*v1->contained).getPixelAt(10, 10), juce::Colours::blue));
    send(x, "int", {kiv::test::L(1)});
    for (FakeView *v : {v1, v2}) {
        EXPECT_EQ(static_cast<SvgButtonComponent *>(v->contained)->toggleState(), 1);
        // Pure green is written out because juce::Colours::green is a darker shade, too far away
        // for near.
        EXPECT_TRUE(near(kiv::test::snapshot(*v->contained).getPixelAt(10, 10), juce::Colour(0xff00ff00)));
    }
    // Without proportions the picture stretches over the whole inner area.
    object_attr_setlong(x, gensym("freesize"), 1);
    EXPECT_EQ(button->targetArea(), juce::Rectangle<float>(2, 2, 16, 26));
    // Closing the second view makes the box give up the component made for it, so the pointer kept
    // in the view is cleared as well.
    object_method(x, gensym("freepatcherview"), v2);
    v2->contained = nullptr;
}

TEST_F(SvgColorTest, AnOwnerWithoutStatePairsIsAskedForTheOffTableAtEveryPaint) {
    KIV_NEEDS_DISPLAY();
    Listener *owner = listener();
    // The component is used without a box: the listener is its owner and gets the requests for the
    // state tables.
    SvgButtonComponent b(owner, nullptr, gensym("h51red.svg"));
    b.setSize(20, 20);
    b.setToggleState(1);
    kiv::test::snapshot(b);
    kiv::test::snapshot(b);
    // Each paint asks for table 0, then for the on table, 3, since the toggle state is 1. That one
    // has no pairs, so the off table, 4, is asked for as well. The second paint repeats all three
    // requests, so no empty answer is remembered.
    EXPECT_EQ(asked, (std::vector<long>{0, 3, 4, 0, 3, 4}));
    // Pulsing: down by the step to about 0.5, then back up.
    b.pulse(true, 0.1f);
    std::vector<float> seen;
    // The ticks are made by hand, so no timer is involved. From 1.0 the opacity goes 0.9, 0.8,
    // 0.7, 0.6, 0.5 and then turns: 0.6, 0.7, 0.8.
    for (int i = 0; i < 8; ++i) {
        b.tick();
        seen.push_back(b.opacity());
    }
    b.pulse(false);
    EXPECT_NEAR(seen[0], 0.9f, 1e-4);
    EXPECT_NEAR(seen[4], 0.5f, 1e-4);
    EXPECT_NEAR(seen[5], 0.6f, 1e-4);
    EXPECT_NEAR(seen[7], 0.8f, 1e-4);
}

TEST_F(SvgColorTest, ToggleFlipsAtEveryReleaseButMouseupGoesOutOnlyWithoutADrag) {
    KIV_NEEDS_DISPLAY();
    void *x = box(R"(,"togglemode":1)");
    ASSERT_NE(x, nullptr);
    Listener *l = listener();
    // From here the listener hears what the box reports to its clients. It is detached again at
    // the end, before either of them is freed.
    object_attach_byptr_register(l, x, gensym("box"));
    FakeView *v = view(x);
    juce::Component window;
    window.addAndMakeVisible(v->contained);
    v->contained->setBounds(0, 0, 40, 40);
    kiv::test::OnDesktop shown(window, {100, 100, 40, 40});
    auto *button = static_cast<SvgButtonComponent *>(v->contained);
    shown.click({20, 20});
    EXPECT_EQ(button->toggleState(), 1);
    EXPECT_EQ(heard, (std::vector<std::string>{"mouseenter", "mousedown", "mouseup"}));
    heard.clear();
    // A press, a drag far enough to count, and a release.
    auto &peer = shown.peer();
    // The events carry invented times, well after the click above and 500 ms apart, so that the
    // press is not taken for the second half of a double click.
    juce::int64 t = juce::Time::currentTimeMillis() + 5000;
    const juce::ModifierKeys left = juce::ModifierKeys::leftButtonModifier;
    auto ev = [&](juce::Point<float> p, juce::ModifierKeys m) {
        t += 500;
        // JUCE also reads the buttons from this global, so it must agree with the event handed to
        // the peer.
        juce::ModifierKeys::currentModifiers = m;
        peer.handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, p, m,
                              juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, t);
    };
    ev({20, 20}, left);
    // Moves about 14 pixels with the button down, which is past the distance at which a press
    // becomes a drag.
    ev({30, 30}, left);
    ev({30, 30}, {});
    // The release flips the toggle back to 0 although it ends a drag, but no mouseup is reported.
    // There is no second mouseenter, because the pointer never left the button.
    EXPECT_EQ(button->toggleState(), 0);
    EXPECT_EQ(heard, (std::vector<std::string>{"mousedown"}));
    object_detach_byptr(l, x);
    // The component belongs to the box, so it is taken out of the window before the window goes
    // out of scope.
    window.removeChildComponent(v->contained);
}

// A drag of the button carries its box in the drag state when `draggable` is
// 1, under a token that names nothing once a newer drag begins; with 0 no drag starts.
TEST_F(SvgColorTest, DraggingTheButtonCarriesItsBoxOnlyWhenDraggable) {
    KIV_NEEDS_DISPLAY();
    // JUCE looks for the drag container among the parents of the component being dragged, so the
    // window has to be one itself.
    struct Window : juce::Component, juce::DragAndDropContainer {};
    for (long draggable : {1L, 0L}) {
        void *x = box((std::string(R"(,"draggable":)") + std::to_string(draggable)).c_str());
        ASSERT_NE(x, nullptr);
        FakeView *v = view(x);
        Window window;
        window.addAndMakeVisible(v->contained);
        v->contained->setBounds(0, 0, 40, 40);
        kiv::test::OnDesktop shown(window, {100, 100, 40, 40});
        auto &peer = shown.peer();
        juce::int64 t = juce::Time::currentTimeMillis() + 5000;
        const juce::ModifierKeys left = juce::ModifierKeys::leftButtonModifier;
        auto ev = [&](juce::Point<float> p, juce::ModifierKeys m) {
            t += 500;
            juce::ModifierKeys::currentModifiers = m;
            peer.handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, p, m,
                                  juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                                  t);
        };
        ev({20, 20}, left);
        ev({30, 30}, left);
        // The second event is the move that may begin the drag; the button is still held while the
        // state is checked.
        EXPECT_EQ(window.isDragAndDropActive(), draggable == 1) << "draggable " << draggable;
        if (draggable) {
            // The description is a text token. It is looked up to find the drag state, and it must
            // not contain a pointer written out as 0x.
            const juce::String description = window.getCurrentDragDescription().toString();
            t_jdrag *d = jdrag_fromdescription(description.toRawUTF8());
            ASSERT_NE(d, nullptr) << description;
            EXPECT_FALSE(description.containsIgnoreCase("0x"));
            ASSERT_EQ(jdrag_itemcount(d), 1);
            EXPECT_EQ(jdrag_getobject(d, 0), x);
            EXPECT_EQ(jdrag_matchdragrole(d, gensym("object"), 0), 1);
            // The button is released first, so that the JUCE drag is over before the drag state is
            // reset. After the reset the old token finds nothing, rather than the newer state.
            ev({30, 30}, {});
            jdrag_reset();
            EXPECT_EQ(jdrag_fromdescription(description.toRawUTF8()), nullptr);
        } else {
            ev({30, 30}, {});
        }
        window.removeChildComponent(v->contained);
    }
}

// A real menu holding a deletable item: a release on its cross reports the
// deletion and chooses the item; one pixel left of the cross only chooses it.
TEST_F(SvgColorTest, AReleaseOnAMenuItemsCrossDeletesAndChoosesIt) {
    KIV_NEEDS_DISPLAY();
    Listener *owner = listener();
    // A window of ours holds the focus, as the program's window does while its menu is up.
    juce::Component focused;
    focused.setWantsKeyboardFocus(true);
    kiv::test::OnDesktop shown(focused, {600, 600, 50, 50});
    // Distances from the item's right edge on either side of the boundary: 17 is the last pixel
    // column that counts as the cross, 18 the first that does not.
    for (int dx : {17, 18}) {
        heard.clear();
        juce::PopupMenu menu;
        menu.addItem(1, "first");
        auto *item = new DeleteableItemComponent(owner, nullptr, 2, "second", nullptr, false);
        // The menu takes ownership of the item. The raw pointer stays usable because menu lives
        // until the end of the pass.
        menu.addCustomItem(2, std::unique_ptr<juce::PopupMenu::CustomComponent>(item), nullptr);
        // -1 means that the menu has not answered yet; JUCE reports 0 for a menu closed without a
        // choice.
        int chosen = -1;
        menu.showMenuAsync(juce::PopupMenu::Options().withTargetScreenArea({300, 300, 1, 1}),
                           [&chosen](int r) { chosen = r; });
        // The menu window takes clicks once the message loop has run.
        juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
        ASSERT_TRUE(item->isShowing());
        juce::Component *window = item->getTopLevelComponent();
        auto *peer = window->getPeer();
        ASSERT_NE(peer, nullptr);
        const juce::Point<int> at(item->getWidth() - dx, item->getHeight() / 2);
        // The peer expects positions relative to its own window, so the point goes from the item
        // to the screen and from there to the peer.
        const auto local = peer->globalToLocal(item->localPointToGlobal(at).toFloat());
        juce::int64 t = juce::Time::currentTimeMillis();
        auto ev = [&](juce::ModifierKeys m) {
            t += 100;
            juce::ModifierKeys::currentModifiers = m;
            peer->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, local, m,
                                   juce::MouseInputSource::defaultPressure,
                                   juce::MouseInputSource::defaultOrientation, t);
        };
        // A move without buttons comes first, so the item knows whether the pointer is over its
        // cross before the press and release follow at the same point.
        ev({});
        EXPECT_EQ(item->overCross(), dx == 17);
        ev(juce::ModifierKeys::leftButtonModifier);
        ev({});
        // The choice arrives through the message loop, which is run in short turns until the
        // callback has fired, for about half a second at most.
        for (int i = 0; i < 50 && chosen < 0; ++i) juce::MessageManager::getInstance()->runDispatchLoopUntil(10);
        EXPECT_EQ(chosen, 2) << dx;
        if (dx == 17)
            EXPECT_EQ(heard, (std::vector<std::string>{"itemdeleted 2 second"}));
        else
            EXPECT_TRUE(heard.empty());
        // Closes whatever menu is still open, so the next pass starts with its own menu alone.
        juce::PopupMenu::dismissAllActiveMenus();
    }
}

TEST_F(SvgColorTest, ACloseButtonIsAThirteenPixelDiscWhoseClickTellsItsClients) {
    KIV_NEEDS_DISPLAY();
    // No patching_rect given: the class default.
    void *x = make("closebutton", R"("bgcolor":[0,0,1,1],"color":[1,1,1,1])");
    ASSERT_NE(x, nullptr);
    const rect r = static_cast<jbox *>(x)->patching_rect;
    EXPECT_EQ(std::vector<double>({r.x, r.y, r.width, r.height}), (std::vector<double>{0, 0, 13, 13}));
    // The strokes run between 0.3 and 0.7 of the size: 13 x 0.3 = 3.9 and 13 x 0.7 = 9.1. The
    // first starts at the left, the second at the top right.
    const auto [a, b] = CloseButton::cross(13, 13);
    EXPECT_FLOAT_EQ(a.getStartX(), 3.9f);
    EXPECT_FLOAT_EQ(a.getEndY(), 9.1f);
    EXPECT_FLOAT_EQ(b.getStartX(), 9.1f);
    EXPECT_FLOAT_EQ(b.getStartY(), 3.9f);
    Listener *l = listener();
    object_attach_byptr_register(l, x, gensym("box"));
    FakeView *v = view(x);
    ASSERT_NE(v->contained, nullptr);
    juce::Component window;
    window.addAndMakeVisible(v->contained);
    v->contained->setBounds(0, 0, 13, 13);
    // Drawn at four times the size, so a pixel is a quarter of a unit: (26, 26) is the centre at
    // 6.5, (26, 8) lies at height 2, above the strokes, and (1, 1) is in the corner that the disc
    // leaves free.
    juce::Image img = kiv::test::snapshot(*v->contained, 4.0f);
    EXPECT_TRUE(near(img.getPixelAt(26, 8), juce::Colours::blue));   // the disc, above the cross
    EXPECT_TRUE(near(img.getPixelAt(26, 26), juce::Colours::white));  // where the strokes meet
    EXPECT_EQ(img.getPixelAt(1, 1).getAlpha(), 0);                     // outside the disc
    kiv::test::OnDesktop shown(window, {100, 100, 13, 13});
    shown.click({6, 6});
    // A full click reports the press alone; neither the entering pointer nor the release is passed
    // on.
    EXPECT_EQ(heard, (std::vector<std::string>{"mousedown"}));
    object_detach_byptr(l, x);
    window.removeChildComponent(v->contained);
}

}  // namespace
