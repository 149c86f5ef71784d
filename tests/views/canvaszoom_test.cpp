// Zooming about a focus point, scrolling to canvas places and snapshots of
// the canvas, on real canvases (no window).
#include "graphics/uitime.h"
#include "kernel/kernel.h"
#include "paintboxes.h"
#include "viewfixture.h"
#include "views/canvas/boxcomponent.h"
#include "views/canvas/patchlinecomponent.h"

namespace kiv::test {
namespace {

using kiv::views::PatcherComponent;
using CanvasZoomTest = ViewTest;

atom no_window() {
    atom a;
    atom_setsym(&a, gensym(""));
    return a;
}

// Counts the log entries whose message equals `what`. The log keeps growing until it is cleared,
// so a caller clears it just before the step it measures.
long count_notes(const char *what) {
    long n = 0;
    for (const ClientNote &c : client_notes())
        if (c.msg == what) n++;
    return n;
}

// Each case moves the zoom from one value to another and checks both the value kept and whether a
// registered client hears of it. From 1.0, a request for 1.004 snaps back to 1.0, so nothing
// changes and no note is expected; from 2.0 the same request ends at 1.0 and is notified.
TEST_F(CanvasZoomTest, ZoomSnapsToOneAndIgnoresTinyChanges) {
    NEED_DISPLAY();
    jpatcher *p = load(patcher_text("", {vbox_json("a", 10, 10)}));
    t_patcherview *v = view(p, {no_window()});
    PatcherComponent *c = canvas(v);
    void *client = new_client();
    object_attach_byptr_register(client, v, gensym("nobox"));
    const struct {
        double from, to, result;
        bool notified;
    } cases[] = {
        {1.0, 1.004, 1.0, false},   // snaps to 1: no change
        {1.0, 1.0005, 1.0, false},  // under 0.001: nothing
        {2.0, 1.004, 1.0, true},    // snaps to exactly 1
        {1.0, 0.995, 0.995, true},  // 0.995 itself is not snapped
        {1.5, 1.5009, 1.5, false},
        {1.0, 2.0, 2.0, true},
    };
    for (const auto &k : cases) {
        c->setZoom(k.from);
        // Setting the starting zoom can itself notify the client, so those notes are dropped
        // before the call under test.
        client_notes().clear();
        c->setZoom(k.to);
        // The comparison is exact on purpose: a zoom merely close to 1 would not count as snapped.
        EXPECT_EQ(c->getZoom(), k.result) << k.from << " -> " << k.to;
        EXPECT_EQ(count_notes("notify:attr_modified") > 0, k.notified) << k.from << " -> " << k.to;
    }
    // The client is detached while both it and the view still exist, and only then are the two
    // freed.
    object_detach_byptr(client, v);
    object_free(client);
    object_free(v);
}

// The selected boxes a and b together span 250 to 380 across and 200 to 260 down, which gives the
// centre (315, 230). Box c stays unselected as a decoy: counting it would move the centre to (200,
// 140).
TEST_F(CanvasZoomTest, ZoomKeepsTheSelectionCentreAtTheViewportCentre) {
    NEED_DISPLAY();
    jpatcher *p = load(patcher_text("", {vbox_json("a", 250, 200), vbox_json("b", 330, 240), vbox_json("c", 20, 20)}));
    t_patcherview *v = view(p, {no_window()});
    PatcherComponent *c = canvas(v);
    atom ids[2];
    atom_setobj(&ids[0], box(p, "a"));
    atom_setobj(&ids[1], box(p, "b"));
    c->setSelectedBoxes(2, ids);
    // The zooms build on one another, in twice and then out, so each step starts from the scroll
    // position the last one left.
    for (double zoom : {2.0, 3.0, 1.25}) {
        c->setZoom(zoom);
        // The selection's centre (315, 230) in viewport pixels.
        auto px = c->getContent()->getLocalPoint(c->getCanvasComponent(),
                                                 c->getTransform()->canvasToCanvasComponent(315, 230));
        auto *vp = c->getViewport();
        // The point is in the content's coordinates; taking away the scroll position gives its
        // place within the visible area.
        auto at = px - vp->getViewPosition();
        EXPECT_NEAR(at.x, vp->getMaximumVisibleWidth() / 2, 1) << zoom;
        EXPECT_NEAR(at.y, vp->getMaximumVisibleHeight() / 2, 1) << zoom;
    }
    object_free(v);
}

TEST_F(CanvasZoomTest, ScrollingToARectangleMovesOnlyWhenItIsNotVisible) {
    NEED_DISPLAY();
    jpatcher *p = load(patcher_text("", {vbox_json("far", 1500, 1200)}));
    t_patcherview *v = view(p, {no_window()});
    PatcherComponent *c = canvas(v);
    c->updateExtent();
    auto *vp = c->getViewport();
    c->scrollToShowRect(10, 10, 50, 20, false);  // already visible
    EXPECT_EQ(vp->getViewPosition(), juce::Point<int>(0, 0));
    c->scrollToShowRect(1500, 1200, 50, 20, false);
    double r[4];
    c->visibleCanvasRect(r);
    // The rectangle is read as left, top, width and height, so these sums are its right and bottom
    // edges. The view moves just far enough for the target's far corner, 1500 + 50 and 1200 + 20,
    // to meet them.
    EXPECT_NEAR(r[0] + r[2], 1550, 1);
    EXPECT_NEAR(r[1] + r[3], 1220, 1);
    // Unlike showing a rectangle, this puts the given point at the view's top left corner.
    c->scrollToCanvasPoint(100, 50, false);
    c->visibleCanvasRect(r);
    EXPECT_NEAR(r[0], 100, 1);
    EXPECT_NEAR(r[1], 50, 1);
    object_free(v);
}

TEST_F(CanvasZoomTest, ASelectionSnapshotShowsOnlySelectedBoxesAndKeepsHiddenStates) {
    NEED_DISPLAY();
    pbox_start();
    const std::string red = R"("bgcolor":[1,0,0,1])";
    jpatcher *p = load(patcher_text(R"("editing_bgcolor":[1,1,1,1])",
                                    {pbox_json("a", 1, 20, 20, 50, 20, red), pbox_json("b", 1, 120, 20, 50, 20, red),
                                     pbox_json("c", 1, 220, 20, 50, 20, red)},
                                    {cord_entry("a", 0, "b", 0), cord_entry("b", 0, "c", 0)}));
    t_patcherview *v = view(p, {no_window()});
    PatcherComponent *c = canvas(v);
    jbox_set_hidden(box(p, "c"), 0);
    atom ids[2];
    atom_setobj(&ids[0], box(p, "a"));
    atom_setobj(&ids[1], box(p, "b"));
    c->setSelectedBoxes(2, ids);
    ASSERT_EQ(c->getSelectedBoxSet().getNumSelected(), 2);
    // Flags are gathered boxes first, then patch cords, and again in that order after the
    // snapshots, so the two lists compare entry by entry.
    std::vector<char> hidden_before;
    for (auto &bc : c->getAllBoxComponents()) hidden_before.push_back(bc->getBox()->hidden);
    for (auto &pc : c->getAllPatchlineComponents()) hidden_before.push_back(jpatchline_get_hidden(pc->getPatchline()));

    double area[4] = {0, 0, 320, 60};
    juce::Image all = c->createSnapshot(area, false, true);
    juce::Image sel = c->createSnapshot(area, true, true);
    ASSERT_TRUE(all.isValid());
    ASSERT_TRUE(sel.isValid());
    EXPECT_EQ(all.getWidth(), 320);
    // Box c (at 220..270) is drawn in the full snapshot and not in the selection's;
    // box a is in both. The background is sampled at a point with no box.
    auto background = sel.getPixelAt(5, 5);
    // The selection snapshot's empty colour serves as the reference for both images, so both must
    // paint the bare canvas alike.
    auto differs = [&](const juce::Image &img, int x, int y) { return img.getPixelAt(x, y) != background; };
    bool c_in_all = false, c_in_sel = false, a_in_sel = false;
    // Columns 222 to 267 and rows 22 and 30 lie inside the box, clear of its edges. One differing
    // pixel proves it drawn; its absence needs all 92 samples to match the background.
    for (int x = 222; x < 268; x++) {
        c_in_all |= differs(all, x, 22) || differs(all, x, 30);
        c_in_sel |= differs(sel, x, 22) || differs(sel, x, 30);
    }
    for (int x = 22; x < 68; x++) a_in_sel |= differs(sel, x, 22) || differs(sel, x, 30);
    EXPECT_TRUE(c_in_all);
    EXPECT_FALSE(c_in_sel);
    EXPECT_TRUE(a_in_sel);
    // Hidden states and the selection are as before.
    std::vector<char> hidden_after;
    for (auto &bc : c->getAllBoxComponents()) hidden_after.push_back(bc->getBox()->hidden);
    for (auto &pc : c->getAllPatchlineComponents()) hidden_after.push_back(jpatchline_get_hidden(pc->getPatchline()));
    EXPECT_EQ(hidden_after, hidden_before);
    EXPECT_EQ(c->getSelectedBoxSet().getNumSelected(), 2);
    object_free(v);
}

}  // namespace
}  // namespace kiv::test
