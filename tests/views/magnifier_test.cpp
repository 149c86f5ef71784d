// The magnifier, driven by real mouse moves through a window's peer: it opens
// a second view of the patcher under the mouse, follows only with Alt in
// mode 2, skips views whose owner does not allow it, copies selections both
// ways, closes its copy when the source is hidden; and its object's
// attribute setters and notifications.
#include <string>
#include <vector>

#include "graphics/uitime.h"
#include "kernel/kernel.h"
#include "kiv/attribute.h"
#include "kiv/kiv.h"
#include "views/canvas/clippedcomponent.h"
#include "views/canvas/magnifier.h"
#include "viewfixture.h"

namespace kiv::test {
namespace {

using kiv::views::PatcherComponent;
using kiv::views::PatcherMagnifierComponent;

// Shares one window setup between the tests: shown() opens an unlocked patcher view, magnifier()
// switches the magnifier on, and a mouse move from Input then attaches it to the view. There is a
// single magnifier object, so TearDown removes it before the next test starts.
class MagnifierTest : public ViewTest {
protected:
    // GTEST_SKIP returns from here at once, so without a display the test clock stays off and the
    // test body does not run; TearDown still runs.
    void SetUp() override {
        ViewTest::SetUp();
        if (!views_gui_start()) GTEST_SKIP() << "needs a display (run under xvfb-run -a)";
        kiv::ui::test_clock(true);
    }
    void TearDown() override {
        // Goes before the base teardown, so the magnifier lets go of source and copy while their
        // patcher still exists.
        kiv::views::magnifier_quit();
        ViewTest::TearDown();
        kiv::ui::test_clock(false);
    }
    // Returns the canvas of a new visible, unlocked view on a patcher with two boxes, a at 40, 40
    // and b at 140, 40. The patcher itself is handed out through out, which may be null.
    PatcherComponent *shown(jpatcher **out = nullptr) {
        jpatcher *p = load(patcher_text("", {vbox_json("a", 40, 40), vbox_json("b", 140, 40)}));
        t_patcherview *v = view(p);
        object_method(v, gensym("vis"));
        object_attr_setlong(v, gensym("locked"), 0);
        // Views without a toolbar (inside boxes, the magnifier's own) are passed by.
        object_attr_setsym(v, gensym("toolbarid"), gensym("patcher"));
        if (out) *out = p;
        return canvas(v);
    }
    // Toggles, so it opens the magnifier just when that is hidden; a second call would close it.
    // The result is null if there is no magnifier object.
    PatcherMagnifierComponent *magnifier() {
        kiv::views::magnifier_toggle();
        kiv::views::t_magnifier *m = kiv::views::magnifier_single();
        return m ? m->component : nullptr;
    }
    static juce::Point<int> middle(PatcherComponent *c) { return c->getContent()->getLocalBounds().getCentre(); }
};

TEST_F(MagnifierTest, AMoveOverACanvasOpensASecondViewAtTwiceTheSize) {
    jpatcher *p = nullptr;
    PatcherComponent *c = shown(&p);
    PatcherMagnifierComponent *m = magnifier();
    ASSERT_NE(m, nullptr);
    EXPECT_TRUE(m->isOnDesktop());
    EXPECT_EQ(m->getSettingsButton()->getBounds(), juce::Rectangle<int>(171, 171, 14, 14));
    Input in(*c->getTopLevelComponent());
    // Until the mouse moves, the open magnifier has no source; this one event sets the source
    // canvas, the copy and the object's two view fields checked below.
    in.move(*c->getContent(), middle(c));
    ASSERT_EQ(m->getSourceCanvas(), c);
    void *mv = m->getMagnifiedView();
    ASSERT_NE(mv, nullptr);
    EXPECT_EQ(m->getSourceView(), c->getView());
    EXPECT_EQ(static_cast<t_patcherview *>(mv)->patcher, p);
    kiv::views::t_magnifier *obj = kiv::views::magnifier_single();
    EXPECT_EQ(obj->patcherview, c->getView());
    EXPECT_EQ(obj->floatingpatcherview, mv);
    // The copy shows a canvas area half the magnifier's size.
    long ac = 0;
    // Starts null so that the getter allocates the array, which the test then owns and frees.
    atom *av = nullptr;
    ASSERT_EQ(object_attr_getvalueof(mv, gensym("visiblecanvasrect"), &ac, &av), KIV_ERR_NONE);
    ASSERT_GE(ac, 4);
    // Atoms 2 and 3 are the width and height: 100 units of canvas fill a magnifier 200 wide, hence
    // the factor of two.
    EXPECT_DOUBLE_EQ(atom_getfloat(av + 2), 100);
    EXPECT_DOUBLE_EQ(atom_getfloat(av + 3), 100);
    sysmem_freeptr(av);
    // The magnifier shows the copy's canvas in its ring.
    EXPECT_EQ(m->getClip()->getContentComponent(), static_cast<t_patcherview *>(mv)->canvas);

    // Off and on again: the last screen position comes back.
    const juce::Point<int> where = m->getScreenPosition();
    // Hiding closes the copy and clears the object's source view but keeps the component, so m
    // stays usable over both toggles.
    kiv::views::magnifier_toggle();
    EXPECT_FALSE(m->isOnDesktop());
    EXPECT_EQ(m->getMagnifiedView(), nullptr);
    EXPECT_EQ(obj->patcherview, nullptr);
    kiv::views::magnifier_toggle();
    EXPECT_EQ(m->getScreenPosition(), where);
}

TEST_F(MagnifierTest, InModeTwoItFollowsOnlyWithAltHeld) {
    PatcherComponent *c = shown();
    PatcherMagnifierComponent *m = magnifier();
    m->setMode(2);
    Input in(*c->getTopLevelComponent());
    in.move(*c->getContent(), middle(c));
    EXPECT_EQ(m->getSourceCanvas(), nullptr);
    in.move(*c->getContent(), middle(c) + juce::Point<int>(5, 5), juce::ModifierKeys::altModifier);
    EXPECT_EQ(m->getSourceCanvas(), c);
}

TEST_F(MagnifierTest, AViewWhoseOwnerDoesNotAllowItIsNotMagnified) {
    PatcherComponent *c = shown();
    void *client = new_client();
    made.push_back(client);
    atom a;
    atom_setobj(&a, client);
    object_attr_setvalueof(c->getView(), gensym("owner"), 1, &a);
    PatcherMagnifierComponent *m = magnifier();
    Input in(*c->getTopLevelComponent());
    in.move(*c->getContent(), middle(c));
    EXPECT_EQ(m->getSourceCanvas(), nullptr);
    EXPECT_EQ(m->getMagnifiedView(), nullptr);
    // Clears the owner again so that the view does not keep pointing at the client during
    // teardown.
    atom_setobj(&a, nullptr);
    object_attr_setvalueof(c->getView(), gensym("owner"), 1, &a);
}

TEST_F(MagnifierTest, SelectionsCrossBothWaysAndHidingTheSourceClosesTheCopy) {
    jpatcher *p = nullptr;
    PatcherComponent *c = shown(&p);
    PatcherMagnifierComponent *m = magnifier();
    Input in(*c->getTopLevelComponent());
    in.move(*c->getContent(), middle(c) + juce::Point<int>(9, 9));
    void *mv = m->getMagnifiedView();
    ASSERT_NE(mv, nullptr);
    // Collects the selected boxes of a view in order, skipping atoms that are no objects; a failed
    // read gives an empty list. Comparing whole vectors also catches a box left over from an
    // earlier selection.
    auto selected = [](void *view) {
        long ac = 0;
        atom *av = nullptr;
        std::vector<void *> out;
        if (object_attr_getvalueof(view, gensym("selectedboxes"), &ac, &av) == KIV_ERR_NONE)
            for (long i = 0; i < ac; i++)
                if (atom_gettype(av + i) == atomtype_obj) out.push_back(atom_getobj(av + i));
        if (av) sysmem_freeptr(av);
        return out;
    };
    atom a;
    // Both views show the same patcher, so one box pointer is valid in either and no translation
    // between them is needed.
    atom_setobj(&a, box(p, "a"));
    object_attr_setvalueof(mv, gensym("selectedboxes"), 1, &a);
    EXPECT_EQ(selected(c->getView()), std::vector<void *>{box(p, "a")}) << "from the copy to the source";
    // Another box than before, so the check cannot pass on the selection left by the first
    // direction.
    atom_setobj(&a, box(p, "b"));
    object_attr_setvalueof(c->getView(), gensym("selectedboxes"), 1, &a);
    EXPECT_EQ(selected(mv), std::vector<void *>{box(p, "b")}) << "from the source to the copy";

    object_attr_setlong(c->getView(), gensym("visible"), 0);
    EXPECT_EQ(m->getMagnifiedView(), nullptr);
    EXPECT_EQ(m->getSourceCanvas(), nullptr);
    EXPECT_EQ(kiv::views::magnifier_single()->floatingpatcherview, nullptr);
    object_attr_setlong(c->getView(), gensym("visible"), 1);
    in.move(*c->getContent(), middle(c) + juce::Point<int>(3, 0));
    EXPECT_NE(m->getMagnifiedView(), nullptr) << "the next move opens a new copy";
}

TEST_F(MagnifierTest, TheObjectsSettersKeepOnlyObjectsAndIgnoreStrangers) {
    PatcherComponent *c = shown();
    magnifier();
    kiv::views::magnifier_toggle();  // hidden: no view of its own
    kiv::views::t_magnifier *m = kiv::views::magnifier_single();
    ASSERT_NE(m, nullptr);
    atom a;
    atom_setobj(&a, c->getView());
    object_attr_setvalueof(m, gensym("patcherview"), 1, &a);
    EXPECT_EQ(m->patcherview, c->getView());
    object_attr_setvalueof(m, gensym("patcherview"), 1, &a);  // the same: nothing changes
    EXPECT_EQ(m->patcherview, c->getView());
    struct Case {
        const char *name;
        std::vector<atom> atoms;
    };
    atom n, s;
    atom_setlong(&n, 3);
    atom_setsym(&s, gensym("x"));
    // Each input starts from a held view, so the null afterwards comes from that input and not
    // from the previous one.
    for (const Case &k : std::vector<Case>{{"number", {n}}, {"symbol", {s}}, {"nothing", {}}}) {
        object_attr_setvalueof(m, gensym("patcherview"), 1, &a);
        // A mutable copy, since the cases are const and the setter takes a plain pointer; an empty
        // list goes in as count 0 and null.
        std::vector<atom> v = k.atoms;
        object_attr_setvalueof(m, gensym("patcherview"), long(v.size()), v.empty() ? nullptr : v.data());
        EXPECT_EQ(m->patcherview, nullptr) << k.name;
    }
    // A notification from a view it does not hold changes nothing.
    object_method(m, gensym("notify"), gensym("x"), gensym("free"), c->getView(), nullptr);
    EXPECT_EQ(m->patcherview, nullptr);
    // TearDown quits once more after this, so quitting has to work with no magnifier left.
    kiv::views::magnifier_quit();
    EXPECT_EQ(kiv::views::magnifier_single(), nullptr);
}

}  // namespace
}  // namespace kiv::test
