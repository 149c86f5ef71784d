// Canvas operations around the selection and scrolling: selecting by id in a
// presentation, the selection as atoms, the view offset, autoscroll while a
// lasso is dragged past the viewport's edges, and the held-key list.
#include "support/ui/drawntext.h"
#include "viewfixture.h"
#include "views/canvaskeys.h"
#include "views/canvas/textfieldcomponent.h"

namespace kiv::test {
namespace {

using kiv::views::PatcherComponent;

// Fixture for tests that touch process-wide key state: the held-key list and the hook telling
// whether the program is in front outlive a test, so both are reset before the base class tears
// down.
class CanvasOpsTest : public ViewTest {
protected:
    void TearDown() override {
        // Without this, the hook installed by the held-keys test would still answer false in
        // whichever test runs next.
        kiv::views::canvas_keys_in_front = inFront;
        kiv::views::canvas_keys_release_all();
        ViewTest::TearDown();
    }
    // Makes the view visible and unlocks it, since the tests select, drag and edit in it.
    t_patcherview *shown(jpatcher *p) {
        t_patcherview *v = view(p);
        object_method(v, gensym("vis"));
        object_attr_setlong(v, gensym("locked"), 0);
        return v;
    }
    // Reads the attribute as plain doubles. The call starts with a null pointer and a zero count,
    // so the array it hands back is released here once its values are copied.
    static std::vector<double> span(void *v) {
        long n = 0;
        atom *av = nullptr;
        object_attr_getvalueof(v, gensym("minimumviewspan"), &n, &av);
        std::vector<double> out;
        for (long i = 0; i < n; i++) out.push_back(atom_getfloat(&av[i]));
        if (av) sysmem_freeptr(av);
        return out;
    }
    // Initialised when the fixture is constructed, before the test body runs, so it holds the hook
    // as it was before a test replaced it.
    bool (*inFront)() = kiv::views::canvas_keys_in_front;
};

TEST_F(CanvasOpsTest, SelectingByIdInAPresentationTakesOnlyItsBoxes) {
    NEED_DISPLAY();
    jpatcher *p = load(patcher_text("", {vbox_json("a", 40, 40, 50, 20, R"("presentation":1)"), vbox_json("b", 40, 100)}));
    t_patcherview *v = shown(p);
    PatcherComponent *c = v->canvas;
    object_attr_setlong(v, gensym("presentation"), 1);
    atom ids[2];
    atom_setsym(&ids[0], gensym("b"));
    // The count of 1 keeps the still unset ids[1] from being read.
    object_attr_setvalueof(v, gensym("selectedboxes"), 1, ids);
    EXPECT_EQ(c->getSelectedBoxSet().getNumSelected(), 0) << "b is not in the presentation";
    // ids[0] still names b, so the second call passes b and a together and only a may end up
    // selected.
    atom_setsym(&ids[1], gensym("a"));
    object_attr_setvalueof(v, gensym("selectedboxes"), 2, ids);
    ASSERT_EQ(c->getSelectedBoxSet().getNumSelected(), 1);
    EXPECT_EQ(c->getSelectedBoxSet().getSelectedItem(0)->getModelObject(), box(p, "a"));
}

TEST_F(CanvasOpsTest, AtomsAskedWithTooSmallAPresetCountAreNotWritten) {
    NEED_DISPLAY();
    jpatcher *p = load(patcher_text("", {vbox_json("a", 40, 40), vbox_json("b", 40, 100)}));
    PatcherComponent *c = shown(p)->canvas;
    c->selectAllBoxes();
    atom room[1];
    // A marker value: if the call wrote an atom despite the lack of room, 77 would be gone.
    atom_setlong(&room[0], 77);
    // On entry the count is the room available, here one atom for two selected boxes. The call
    // must then return -1 and leave the count alone.
    long ac = 1;
    atom *av = room;
    EXPECT_EQ(c->getSelectedBoxSet().getAsAtoms(&ac, &av), -1);
    EXPECT_EQ(ac, 1);
    EXPECT_EQ(atom_getlong(&room[0]), 77) << "nothing written";
    // With room enough the boxes come in selection order.
    atom two[2];
    ac = 2, av = two;
    ASSERT_EQ(c->getSelectedBoxSet().getAsAtoms(&ac, &av), 0);
    EXPECT_EQ(ac, 2);
    EXPECT_NE(atom_getobj(&two[0]), atom_getobj(&two[1]));
}

TEST_F(CanvasOpsTest, UpdateOffsetSetsTheMinimumViewSpanInCanvasUnits) {
    NEED_DISPLAY();
    jpatcher *p = load(patcher_text("", {vbox_json("a", 40, 40)}));
    t_patcherview *v = shown(p);
    PatcherComponent *c = v->canvas;
    c->setZoom(2.0);
    // The window made as large as needed for a 400 x 300 canvas.
    auto *top = c->getTopLevelComponent();
    // The canvas is smaller than its window, so the window grows by what the canvas lacks: a 380
    // wide canvas in a 500 wide window needs 500 + 400 - 380 = 520.
    top->setSize(top->getWidth() + 400 - c->getWidth(), top->getHeight() + 300 - c->getHeight());
    ASSERT_EQ(c->getWidth(), 400);
    ASSERT_EQ(c->getHeight(), 300);
    // A direct call, as the view's callers make it.
    auto fn = reinterpret_cast<void *(*)(void *, double, double)>(
        reinterpret_cast<void (*)()>(zgetfn(v, gensym("updateoffset"))));
    ASSERT_NE(fn, nullptr);
    fn(v, 100, 200);
    // The offset comes back negated and not divided by the zoom, while the size is: 400 / 2 = 200
    // and 300 / 2 = 150.
    EXPECT_EQ(span(v), (std::vector<double>{-100, -200, 200, 150}));
    EXPECT_FALSE(c->getViewport()->clampToContent);
}

TEST_F(CanvasOpsTest, ALassoDraggedPastAnEdgeScrollsAFifthOfTheOvershoot) {
    NEED_DISPLAY();
    // A far box makes the content large enough to scroll both ways.
    jpatcher *p = load(patcher_text("", {vbox_json("a", 40, 40), vbox_json("far", 4000, 4000)}));
    PatcherComponent *c = shown(p)->canvas;
    auto *vp = c->getViewport();
    auto &content = *c->getContent();
    Input in(*c->getTopLevelComponent());
    // Starting away from the origin leaves room to scroll left as well as right.
    vp->setViewPosition(1000, 1000);
    const auto down = juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier);
    // Points given in viewport pixels, sent to the content that took the press.
    auto on_content = [&](int x, int y) { return content.getLocalPoint(vp, juce::Point<int>(x, y)); };
    // Each point is converted just before it is sent, because scrolling moves the content under
    // the viewport and an earlier conversion would be stale.
    in.press(content, on_content(100, 100), down);
    in.move(content, on_content(150, 120), down);
    ASSERT_EQ(vp->getViewPositionX(), 1000) << "inside the viewport nothing scrolls";
    const int vw = vp->getWidth();
    // 600 pixels past the right edge gives 600 / 5 = 120, limited to 100, so 1000 becomes 1100.
    in.move(content, on_content(vw + 600, 120), down);
    EXPECT_EQ(vp->getViewPositionX(), 1100) << "right: 120 capped at 100";
    // The same overshoot on the left moves the full 120, from 1100 to 980.
    in.move(content, on_content(-600, 120), down);
    EXPECT_EQ(vp->getViewPositionX(), 980) << "left: 120, no cap";
    in.release(content, on_content(-600, 120));
}

TEST_F(CanvasOpsTest, HeldKeysAreReleasedWhenTheProgramLosesTheKeyboard) {
    NEED_DISPLAY();
    jpatcher *p = load(patcher_text("", {vbox_json("a", 40, 40)}));
    t_patcherview *v = shown(p);
    PatcherComponent *c = v->canvas;
    c->grabKeyboardFocus();
    ASSERT_TRUE(c->getContent()->hasKeyboardFocus(true));
    // Empties the list after the focus is taken, so the count below comes from the q press alone.
    kiv::views::canvas_keys_release_all();
    {
        kiv::views::UiEventScope scope(1, v);
        c->getTopLevelComponent()->getPeer()->handleKeyPress(juce::KeyPress('q', 0, 'q'));
    }
    ASSERT_EQ(kiv::views::canvas_keys_held(), 1u);
    // Focus changing while the program stays in front keeps the key.
    auto pump = [] { juce::MessageManager::getInstance()->runDispatchLoopUntil(30); };
    c->getContent()->giveAwayKeyboardFocus();
    // Runs the message loop for 30 ms so that anything the focus change posted is handled before
    // the count is read.
    pump();
    EXPECT_EQ(kiv::views::canvas_keys_held(), 1u);
    // Another program in front: its release would never reach us.
    kiv::views::canvas_keys_in_front = [] { return false; };
    // The focus was given away above, so taking it again is a real change, this time with the hook
    // answering false.
    c->grabKeyboardFocus();
    pump();
    EXPECT_EQ(kiv::views::canvas_keys_held(), 0u);
}

TEST_F(CanvasOpsTest, TheViewMovesTheCaretOfTheEditedText) {
    NEED_DISPLAY();
    jpatcher *p = load(patcher_text(
        "", {R"({"box":{"kivclass":"newobj","id":"o","text":"metro 500","patching_rect":[40,40,120,22]}})"}));
    t_patcherview *v = shown(p);
    atom a;
    atom_setobj(&a, box(p, "o"));
    // Editing has to begin first: the box's text field and its editor, fetched below, are needed
    // to read the caret.
    object_method_typed(v, gensym("begineditbox"), 1, &a, nullptr);
    auto *bc = v->canvas->findBoxComponent(box(p, "o"));
    ASSERT_NE(bc, nullptr);
    ASSERT_NE(bc->getTextfieldComponent(), nullptr);
    juce::TextEditor *ed = bc->getTextfieldComponent()->getEditor();
    ASSERT_NE(ed, nullptr);
    // Middle, start and end of the nine characters of "metro 500". Each position differs from the
    // one before, so a call that did nothing would show.
    for (long at : {3L, 0L, 9L}) {
        atom_setlong(&a, at);
        object_method_typed(v, gensym("seteditboxcaretposition"), 1, &a, nullptr);
        EXPECT_EQ(ed->getCaretPosition(), at);
    }
    bc->endTextEditing();
}

}  // namespace
}  // namespace kiv::test
