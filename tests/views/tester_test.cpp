// The drawing test box in a real view: its figures read back by OCR and ink,
// the pattern background's colour, and the cursor it sets on mouse entry.
#include <string>

#include "graphics/desktop.h"
#include "kiv/atom.h"
#include "kiv/object.h"
#include "support/ui/drawntext.h"
#include "viewfixture.h"

namespace kiv {
// Declared by hand in namespace kiv so that show() can call it; the name, namespace and empty
// parameter list must match the definition, or the tests do not link.
void jgraphics_tester_initclass();
}

namespace kiv::test {
namespace {

class TesterTest : public ViewTest {
protected:
    void TearDown() override {
        // A test that ends before show() leaves v null. Otherwise the view goes first, while what
        // the base fixture set up still stands.
        if (v) object_free(v);
        ViewTest::TearDown();
    }
    void show(int w = 300, int h = 100) {
        // The class has to be registered before load(), because the patcher text names it.
        jgraphics_tester_initclass();
        p = load(patcher_text(R"("rect":[50.0,60.0,700.0,500.0])",
                              {R"({"box":{"kivclass":"jgraphics_tester","id":"t","patching_rect":[20,20,)" +
                               std::to_string(w) + "," + std::to_string(h) + "]}}"}));
        v = view(p);
        object_method(v, gensym("vis"));
        object_attr_setlong(v, gensym("locked"), 1);
        // A box that was not made leaves tester null, which the tests assert against before they
        // send it a message.
        tester = box(p, "t") ? jbox_get_object(box(p, "t")) : nullptr;
        bc = v->canvas->findBoxComponent(box(p, "t"));
    }
    void send(const char *msg, std::vector<atom> args) {
        object_method_typed(tester, gensym(msg), (long)args.size(), args.data(), nullptr);
    }
    juce::Image shot() {
        bc->repaint();
        return snapshot(*bc);
    }
    // The box's own area inside the component's snapshot.
    juce::Rectangle<int> area(const juce::Image &img, int w, int h) {
        // The component is taken to be larger than the box by the same margin on both sides, so
        // half of the excess is the offset: an image 310 wide with w 300 gives mx 5.
        int mx = (img.getWidth() - w) / 2, my = (img.getHeight() - h) / 2;
        return {mx, my, w, h};
    }
    jpatcher *p = nullptr;
    t_patcherview *v = nullptr;
    void *tester = nullptr;
    views::BoxComponent *bc = nullptr;
};

atom L(long n) { atom a; atom_setlong(&a, n); return a; }
atom F(double n) { atom a; atom_setfloat(&a, n); return a; }
atom Sym(const char *s) { atom a; atom_setsym(&a, gensym(s)); return a; }

TEST_F(TesterTest, HerdingCatsReadsBack) {
    NEED_DISPLAY();
    show(300, 100);
    ASSERT_NE(tester, nullptr);
    ASSERT_NE(bc, nullptr);
    send("int", {L(28)});
    juce::Image img = shot();
    std::string read = ocr(img.getClippedImage(area(img, 300, 100)));
    EXPECT_TRUE(ocr_contains(read, "herding cats")) << read;
}

TEST_F(TesterTest, TextGridJustifiesEachCell) {
    NEED_DISPLAY();
    show(300, 100);
    ASSERT_NE(tester, nullptr);
    send("size", {L(600), L(300)});
    send("settext", {Sym("patch")});
    send("int", {L(24)});
    // The component is looked up again after the resize, because shot() and area() work from bc.
    bc = v->canvas->findBoxComponent(box(p, "t"));
    juce::Image img = shot();
    juce::Rectangle<int> a = area(img, 600, 300);
    // The area lies inside the image only when the image is at least as wide as the box; a
    // narrower one would give a negative mx.
    ASSERT_GE(img.getWidth(), 600);
    const int cw = 200, ch = 100;
    const juce::Colour bg = img.getPixelAt(a.getX() + 100, a.getY() + 20);  // empty part of the first cell
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col) {
            // Each cell split in thirds: ink only in the third its justification names.
            for (int tx = 0; tx < 3; ++tx)
                for (int ty = 0; ty < 3; ++ty) {
                    // The inset of 4 keeps the parts off the cell's edges. A third is 192 / 3 = 64
                    // wide and 92 / 3 = 30 high, so row 1, col 2, tx 0, ty 1 starts at 404, 134
                    // from the box's corner.
                    juce::Rectangle<int> part(a.getX() + col * cw + 4 + tx * (cw - 8) / 3,
                                              a.getY() + row * ch + 4 + ty * (ch - 8) / 3, (cw - 8) / 3,
                                              (ch - 8) / 3);
                    int n = ink(img, part, bg);
                    if (tx == col && ty == row) EXPECT_GT(n, 5) << row << "," << col;
                    else EXPECT_EQ(n, 0) << row << "," << col << " third " << tx << "," << ty;
                }
        }
    std::string read = ocr(img.getClippedImage(juce::Rectangle<int>(a.getX() + 200, a.getY() + 100, 200, 100)));
    EXPECT_TRUE(ocr_contains(read, "patch")) << read;
}

TEST_F(TesterTest, SolidPatternPaintsTheBox) {
    NEED_DISPLAY();
    show(100, 100);
    ASSERT_NE(tester, nullptr);
    send("setpattern", {F(0.2), F(0.4), F(0.6)});
    juce::Image img = shot();
    juce::Rectangle<int> a = area(img, 100, 100);
    juce::Colour c = img.getPixelAt(a.getCentreX(), a.getCentreY());
    // The fractions come back as bytes, compared without tolerance: 0.2 * 255 = 51, 0.4 * 255 =
    // 102 and 0.6 * 255 = 153.
    EXPECT_EQ(c.getRed(), 51);
    EXPECT_EQ(c.getGreen(), 102);
    EXPECT_EQ(c.getBlue(), 153);
}

TEST_F(TesterTest, CircleCursorOnMouseEnter) {
    NEED_DISPLAY();
    show(100, 100);
    ASSERT_NE(tester, nullptr);
    send("setmouse", {L(-2)});
    // Read before the mouse arrives, so that the comparison below shows that the entry, not the
    // setmouse message, changed the cursor.
    juce::MouseCursor before = bc->getMouseCursor();
    Input input(*bc->getTopLevelComponent());
    input.move(*bc, bc->getLocalBounds().getCentre());
    juce::MouseCursor after = bc->getMouseCursor();
    EXPECT_FALSE(after == before);
    EXPECT_FALSE(after == juce::MouseCursor(juce::MouseCursor::NormalCursor));
    // The picture given for it: 32 x 32 with the hot spot in its middle.
    const kiv::desktop_picture_cursor made = kiv::desktop_last_picture_cursor();
    EXPECT_EQ(made.width, 32);
    EXPECT_EQ(made.height, 32);
    EXPECT_EQ(made.xhot, 16);
    EXPECT_EQ(made.yhot, 16);
}

}  // namespace
}  // namespace kiv::test
