// The patcher holder: its kernel object, its content rectangle and limits,
// and the click screen under real mouse input (moves, clicks, the count badge)
// with a test client that answers as each case asks.
#include <algorithm>
#include <cmath>

#include "graphics/uitime.h"
#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "paintboxes.h"
#include "support/support.h"
#include "support/ui/drawntext.h"
#include "viewfixture.h"
#include "views/canvas/boxcomponent.h"
#include "views/holder.h"

namespace kiv::test {
namespace {

using kiv::views::JPatcherHolderComponent;
using kiv::views::PatcherClickScreen;

// These cases run a real jpatcherholder against a scripted client class. SetUp registers hclient
// once and resets g_script, and a case writes its answers there, before make() where the holder
// needs them during construction. make() builds the patcher, the view, two hclient objects and the
// holder, then keeps the component and its click screen. Mouse events go through Input to the
// click screen, the holder calls the hclient methods, and these copy answers out of g_script or
// count the calls in it. Both hclient objects share that one global, so its counters do not tell
// the target from the client.
symbol *sym(const char *t) { return gensym(t); }

// What the test client answers and counts.
struct ClientScript {
    long options = 0;
    // The order is minimum width, minimum height, maximum width, maximum height, as the
    // constrainer checks in the limits case show.
    double limits[4] = {-1, -1, -1, -1};
    atom click{};
    atom track{};
    long count = 0;
    long tracks = 0;
    long invis = 0;
};
ClientScript g_script;

// An instance holds nothing but the object header, because the answers and counters live in
// g_script.
struct hclient {
    object_header header;
};
// Stays set once the class is registered, which is how hclient_start() knows that its work is
// done.
class_record *g_hclient = nullptr;

void *hclient_new() { return object_alloc(g_hclient); }
void hclient_options(hclient *, long *out) { *out = g_script.options; }
void hclient_limits(hclient *, double *a, double *b, double *c, double *d) {
    *a = g_script.limits[0], *b = g_script.limits[1], *c = g_script.limits[2], *d = g_script.limits[3];
}
// The answer travels back through rv as an atom, so a case can reply with a number or with a
// symbol. The return value is 0 whatever the answer is.
long hclient_click(hclient *, symbol *, long, atom *, atom *rv) {
    *rv = g_script.click;
    return 0;
}
// Counts each call before answering, so a case can tell a move that was reported from one that was
// held back.
long hclient_track(hclient *, symbol *, long, atom *, atom *rv) {
    g_script.tracks++;
    *rv = g_script.track;
    return 0;
}
// Supplies the number that the count badge draws.
long hclient_count(hclient *, symbol *, long, atom *, atom *rv) {
    atom_setlong(rv, g_script.count);
    return 0;
}
long hclient_invis(hclient *, symbol *, long, atom *, atom *) {
    g_script.invis++;
    return 0;
}

// SetUp calls this before each case, so the early return keeps the class from being created and
// registered twice. The two atomtype_cant methods take raw pointers to write through, while the
// gimmeback ones answer through an atom.
void hclient_start() {
    if (g_hclient) return;
    g_hclient = class_new("hclient", as_method(&hclient_new), nullptr, long(sizeof(hclient)), nullptr, 0);
    class_addmethod(g_hclient, as_method(&hclient_options), "holderoptions", atomtype_cant, 0);
    class_addmethod(g_hclient, as_method(&hclient_limits), "resizelimits", atomtype_cant, 0);
    class_addmethod(g_hclient, as_method(&hclient_click), "clickaction", atomtype_gimmeback, 0);
    class_addmethod(g_hclient, as_method(&hclient_track), "trackaction", atomtype_gimmeback, 0);
    class_addmethod(g_hclient, as_method(&hclient_count), "specialcount", atomtype_gimmeback, 0);
    class_addmethod(g_hclient, as_method(&hclient_invis), "invisaction", atomtype_gimmeback, 0);
    class_register(sym("nobox"), g_hclient);
}

class HolderTest : public ViewTest {
protected:
    void SetUp() override {
        ViewTest::SetUp();
        pbox_start();
        hclient_start();
        // g_script is a global, so without this reset the answers and counters of one case would
        // leak into the next.
        g_script = ClientScript{};
        // The reset leaves both atoms value-initialised, so each gets a typed default here: a
        // number for the click and a symbol for the track.
        atom_setlong(&g_script.click, 0);
        atom_setsym(&g_script.track, sym(""));
        kiv::ui::test_clock(true);
    }
    void TearDown() override {
        // The holder was built over the target and the client, so it goes first, and the base
        // class tears down last. holder_ is null when a case never called make() or when creation
        // failed.
        if (holder_) object_free(holder_);
        for (void *o : objects_) object_free(o);
        kiv::ui::test_clock(false);
        ViewTest::TearDown();
    }
    // A holder over a view of a patcher with two boxes: "a" at (40, 40) and "b" at (140, 40).
    void make() {
        p_ = load(patcher_text("", {pbox_json("a", 0, 40, 40, 60, 30), pbox_json("b", 0, 140, 40, 60, 30)}));
        atom none;
        atom_setsym(&none, sym(""));
        v_ = view(p_, {none});
        target_ = object_new(sym("nobox"), sym("hclient"));
        client_ = object_new(sym("nobox"), sym("hclient"));
        // Recorded before the holder is created, so TearDown still frees both objects if an
        // assertion below leaves make() early.
        objects_ = {target_, client_};
        // The holder takes its arguments by position: the view, then the target, then the client.
        atom a[3];
        atom_setobj(&a[0], v_);
        atom_setobj(&a[1], target_);
        atom_setobj(&a[2], client_);
        holder_ = object_new_typed(sym("nobox"), sym("jpatcherholder"), 3, a);
        ASSERT_NE(holder_, nullptr);
        juce::Component *c = nullptr;
        // The holder writes a plain component pointer through the argument. The dynamic_cast turns
        // a component of another type into null, which the next assertion catches.
        object_method(holder_, sym("getdefaultfocuscomponent"), &c);
        comp_ = dynamic_cast<JPatcherHolderComponent *>(c);
        ASSERT_NE(comp_, nullptr);
        screen_ = comp_->getClickScreen();
        ASSERT_NE(screen_, nullptr);
        // Gives the holder a place and a size of 400 by 200 before it is shown. At a scale of 1
        // that has room for box b, whose right edge is at 200.
        rect r{200, 200, 400, 200};
        object_method(holder_, sym("setrect"), &r);
        comp_->setVisible(true);
    }
    // A box component's bounds are relative to its parent, so the conversion starts from the
    // parent and not from the box. The area is computed afresh on each call, so it is still right
    // after a box has moved.
    juce::Rectangle<int> on_screen(const char *id) {
        auto *bc = canvas(v_)->findBoxComponent(box(p_, id));
        return screen_->getLocalArea(bc->getParentComponent(), bc->getBounds());
    }
    jpatcher *p_ = nullptr;
    t_patcherview *v_ = nullptr;
    void *target_ = nullptr, *client_ = nullptr, *holder_ = nullptr;
    JPatcherHolderComponent *comp_ = nullptr;
    PatcherClickScreen *screen_ = nullptr;
    // Holds the target and the client for TearDown. The holder is kept apart because it has to be
    // freed before them.
    std::vector<void *> objects_;
};

TEST_F(HolderTest, AHolderNeedsThreeObjects) {
    NEED_DISPLAY();
    jpatcher *p = load(patcher_text("", {}));
    atom none;
    atom_setsym(&none, sym(""));
    t_patcherview *v = view(p, {none});
    void *c = object_new(sym("nobox"), sym("hclient"));
    atom a[3];
    atom_setobj(&a[0], v);
    atom_setobj(&a[1], c);
    atom_setobj(&a[2], c);
    // The array is fully filled, so only the count of 2 can be the reason for the refusal.
    EXPECT_EQ(object_new_typed(sym("nobox"), sym("jpatcherholder"), 2, a), nullptr);
    // Works on a copy, then spoils only the middle slot: first with a null object, then with a
    // symbol in place of an object.
    atom b[3] = {a[0], a[1], a[2]};
    atom_setobj(&b[1], nullptr);
    EXPECT_EQ(object_new_typed(sym("nobox"), sym("jpatcherholder"), 3, b), nullptr);
    atom_setsym(&b[1], sym("x"));
    EXPECT_EQ(object_new_typed(sym("nobox"), sym("jpatcherholder"), 3, b), nullptr);
    // This object was never put into objects_, so the case has to free it itself.
    object_free(c);
}

TEST_F(HolderTest, TheContentRectangleAndTheLimitsAreTheOnesGiven) {
    NEED_DISPLAY();
    g_script.options = 4;  // a constrainer
    // Both maxima of 5 lie below the minima of 10 and 20 on purpose. The answers must be in place
    // before make(), which creates the holder.
    g_script.limits[0] = 10, g_script.limits[1] = 20, g_script.limits[2] = 5, g_script.limits[3] = 5;
    make();
    // make() has already set 200, 200, 400, 200, so four different numbers show that getrect
    // returns the latest rectangle.
    rect r{150, 130, 320, 240}, out{};
    object_method(holder_, sym("setrect"), &r);
    object_method(holder_, sym("getrect"), &out);
    EXPECT_EQ(out.x, 150);
    EXPECT_EQ(out.y, 130);
    EXPECT_EQ(out.width, 320);
    EXPECT_EQ(out.height, 240);
    auto *k = comp_->getHolderConstrainer();
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(k->getMinimumWidth(), 10);
    EXPECT_EQ(k->getMinimumHeight(), 20);
    // A maximum below its minimum is raised to it: the client gave 5 for the width with a minimum
    // of 10, so 10 is expected, and likewise 20 for the height.
    EXPECT_EQ(k->getMaximumWidth(), 10);
    EXPECT_EQ(k->getMaximumHeight(), 20);
    // object_method returns a pointer-sized value, so the answer is read back as a number.
    EXPECT_EQ(reinterpret_cast<long>(object_method(holder_, sym("paintsbackground"))), 1);
}

TEST_F(HolderTest, MovesRightAfterAKeyOrToTheSamePlaceSendNoTrackaction) {
    NEED_DISPLAY();
    make();
    Input in(*comp_);
    in.move(*screen_, {3, 3});  // the mouse may still be where an earlier test left it
    in.move(*screen_, on_screen("a").getCentre());
    // The parking move at (3, 3) is not over a box and adds nothing, so the count of 1 comes from
    // entering box a.
    EXPECT_EQ(g_script.tracks, 1);
    in.move(*screen_, on_screen("a").getCentre());  // the same place
    EXPECT_EQ(g_script.tracks, 1);
    screen_->keyPressed(juce::KeyPress('x'));
    // At 50 after the key the pointer goes to a different box, yet the count must stay at 1. Only
    // the recent key can explain that.
    kiv::ui::advance(50);
    in.move(*screen_, on_screen("b").getCentre());
    EXPECT_EQ(g_script.tracks, 1);
    kiv::ui::advance(60);
    // By now 110 have passed since the key. The shift of 2 pixels matters, because the pointer
    // already rests on the centre of b and a move to the same place would not be reported.
    in.move(*screen_, on_screen("b").getCentre() + juce::Point<int>(2, 0));
    EXPECT_EQ(g_script.tracks, 2);
}

TEST_F(HolderTest, ClickAnswersAreNumbersOrWholeNumberSymbols) {
    NEED_DISPLAY();
    make();
    Input in(*comp_);
    in.move(*screen_, {3, 3});  // the mouse may still be where an earlier test left it
    const juce::ModifierKeys left(juce::ModifierKeys::leftButtonModifier);
    auto at = on_screen("a").getCentre();
    // The symbol -1 passes the click to the box.
    atom_setsym(&g_script.click, sym("-1"));
    in.move(*screen_, at);
    in.press(*screen_, at, left);
    // Checked between press and release, since the forward target exists only while the button is
    // down; the release clears it.
    EXPECT_EQ(screen_->forwardTarget.getComponent(), canvas(v_)->findBoxComponent(box(p_, "a")));
    in.release(*screen_, at);
    EXPECT_EQ(screen_->forwardTarget.getComponent(), nullptr);
    // A symbol that is not a whole number is reported and consumes the click.
    clear_posts();
    atom_setsym(&g_script.click, sym("abc"));
    in.press(*screen_, at, left);
    in.release(*screen_, at);
    EXPECT_EQ(screen_->forwardTarget.getComponent(), nullptr);
    bool posted = false;
    // Other posts may be in the queue, so one matching text among them is enough.
    for (const auto &post : drain_posts()) posted |= post.text.find("abc: bad number") != std::string::npos;
    EXPECT_TRUE(posted);
    // 1 closes: the client hears invisaction.
    atom_setlong(&g_script.click, 1);
    in.press(*screen_, at, left);
    in.release(*screen_, at);
    // A full press and release must send the message once, not once for each half of the click.
    EXPECT_EQ(g_script.invis, 1);
}

TEST_F(HolderTest, TheCountBadgeSitsCentredOnTheBoxTopEdgeAndFollowsIt) {
    NEED_DISPLAY();
    make();
    // The count and the track symbol are set before the pointer reaches the box, because that move
    // is what brings up the badge.
    g_script.count = 12;
    atom_setsym(&g_script.track, sym("caption"));
    Input in(*comp_);
    in.move(*screen_, {3, 3});  // the mouse may still be where an earlier test left it
    in.move(*screen_, on_screen("a").getCentre());
    EXPECT_EQ(screen_->specialBox, static_cast<void *>(box(p_, "a")));
    ASSERT_NE(screen_->prototypeButton, nullptr);
    // The click screen keeps ownership, and this raw pointer is only borrowed for the checks.
    auto *button = screen_->prototypeButton.get();
    // The badge shows the count, white on its own colour, and is as wide as
    // that text with 7 pixels on either side.
    const juce::Image badge = snapshot(*button);
    const std::string read = ocr(badge, 4);
    EXPECT_TRUE(ocr_contains(read, "12")) << read;
    const juce::Colour ground(button->background);
    // The starting values cross over on purpose: if no column has ink, right stays at -1, below
    // left, and the assertion after the scan fails.
    int left = badge.getWidth(), right = -1;
    for (int x = 0; x < badge.getWidth(); ++x)
        if (ink(badge, {x, 0, 1, badge.getHeight()}, ground) > 0) left = std::min(left, x), right = x;
    ASSERT_GE(right, left) << "the count draws no ink";
    EXPECT_NEAR(left, 7, 3);
    // Counts the empty columns after the last inked one. In a badge 30 wide whose last ink is in
    // column 22, that is 30 - 1 - 22 = 7.
    EXPECT_NEAR(badge.getWidth() - 1 - right, 7, 3);
    EXPECT_EQ(button->getHeight(), 20);
    // Asks for the box's area on each call, so the same check serves before and after the move.
    // The badge's vertical centre is compared with the box's top edge, so about half of its 20
    // pixels stand above the box.
    auto check = [&] {
        auto b = on_screen("a");
        EXPECT_NEAR(button->getBounds().getCentreX(), b.getCentreX(), 1);
        EXPECT_NEAR(button->getBounds().getCentreY(), b.getY(), 1);
    };
    check();
    rect r = box(p_, "a")->patching_rect;
    r.x += 30;
    r.y += 25;
    // No mouse event follows this change, so the second check passes only if the badge follows the
    // box by itself.
    jbox_set_patching_rect(box(p_, "a"), &r);
    check();
}

}  // namespace
}  // namespace kiv::test
