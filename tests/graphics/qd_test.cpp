// QuickDraw-style calls: what they really put down (sampled pixels), polygon
// recording, colour conversions and 16-bit rectangle arithmetic.
#include <gtest/gtest.h>

#include "graphics/canvas.h"
#include "kiv/class.h"
#include "kiv/object.h"
#include "kiv/qd.h"
#include "kiv/symbol.h"

namespace {

using kiv::test::Canvas;

// Each test owns a 100 by 100 canvas and a drawing state bound to its context: calls go through q,
// and the results are read back as pixels from c. The order of the members matters, since qd_new
// needs c.g, and the destructor frees q while the canvas still exists.
struct QD {
    Canvas c{100, 100};
    qd_state *q = qd_new(c.g);
    ~QD() { freeobject(q); }
};

TEST(Qd, StateClassAndReset) {
    QD t;
    ASSERT_NE(t.q, nullptr);
    EXPECT_EQ(object_classname(t.q), gensym("qd"));
    EXPECT_NE(class_findbyname(gensym("nobox"), gensym("qd")), nullptr);
    EXPECT_EQ(t.q->penwidth, 1);
    t.q->shorts[1] = 7;
    t.q->word2 = 9;
    qd_state *other = qd_new(nullptr);
    qd_PenSize(t.q, 4, 4);
    // The copy carries the pen size and shorts[1], but not word2 (9 in the source, 0 in the copy)
    // nor the context: other keeps its null g.
    qd_copystate(other, t.q);
    EXPECT_EQ(other->penwidth, 4);
    EXPECT_EQ(other->shorts[1], 7);
    EXPECT_EQ(other->word2, 0);
    EXPECT_EQ(other->g, nullptr);
    qd_initialize(t.q, t.c.g);
    EXPECT_EQ(t.q->shorts[1], 7);
    EXPECT_EQ(t.q->word2, 0);
    freeobject(other);
}

TEST(Qd, LineWithPenInkSquareCapOffsetByHalfThePen) {
    QD t;
    qd_PenSize(t.q, 3, 3);
    qd_MoveTo(t.q, 0, 10);
    qd_LineTo(t.q, 20, 10);
    // The 3 wide pen shifts the line by 1.5 and the square cap adds 1.5 at each end, so the ink
    // covers x 0 to 23 and y 10 to 13. The stored pen location stays at the unshifted 20.
    EXPECT_TRUE(t.c.painted(22, 11));
    EXPECT_FALSE(t.c.painted(24, 11));
    EXPECT_TRUE(t.c.painted(1, 10));
    double x = 0, y = 0;
    qd_GetPenLoc(t.q, &x, &y);
    EXPECT_EQ(x, 20);
}

TEST(Qd, ArcsStartAtTwelveAndTurnClockwise) {
    QD t;
    qd_Rect r;
    qd_SetRect(&r, 0, 0, 100, 100);
    qd_PenSize(t.q, 3, 3);
    qd_FrameArc(t.q, &r, 90, 90);
    // The 3-to-6 o'clock quarter: (50 + 48.5 cos 45°, 50 + 48.5 sin 45°).
    EXPECT_TRUE(t.c.painted(84, 84));
    EXPECT_TRUE(t.c.painted(97, 52));
    EXPECT_FALSE(t.c.painted(84, 15));   // 12 to 3
    EXPECT_FALSE(t.c.painted(15, 84));   // 6 to 9
    EXPECT_FALSE(t.c.painted(15, 15));

    QD p;
    qd_PaintArc(p.q, &r, 180, 90);
    EXPECT_TRUE(p.c.painted(30, 70));
    EXPECT_FALSE(p.c.painted(70, 30));
    EXPECT_FALSE(p.c.painted(70, 70));
}

TEST(Qd, PolygonRecording) {
    QD t;
    qd_OpenPoly(t.q);
    EXPECT_EQ(t.q->mode, 1);
    qd_OpenRgn(t.q);  // ignored while a polygon records
    EXPECT_EQ(t.q->mode, 1);
    qd_MoveTo(t.q, 10, 10);
    qd_LineTo(t.q, 60, 10);
    qd_LineTo(t.q, 60, 60);
    qd_LineTo(t.q, 10, 60);
    double x = 0, y = 0;
    qd_GetPenLoc(t.q, &x, &y);
    EXPECT_EQ(x, 10);
    EXPECT_EQ(y, 60);
    EXPECT_FALSE(t.c.painted(35, 10));  // nothing drawn while recording
    // Closing the wrong kind of recording returns null and leaves the polygon open, so the mode
    // stays 1 until qd_ClosePoly.
    EXPECT_EQ(qd_CloseRgn(t.q), nullptr);
    EXPECT_EQ(t.q->mode, 1);
    jgraphics_path *p = qd_ClosePoly(t.q);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(t.q->mode, 0);
    jgraphics_new_path(t.c.g);
    EXPECT_FALSE(t.c.painted(35, 35));
    qd_PaintPoly(t.q, p);
    EXPECT_TRUE(t.c.painted(35, 35));
    EXPECT_FALSE(t.c.painted(80, 80));
    qd_KillPoly(t.q, p);
    qd_KillPoly(t.q, nullptr);
}

TEST(Qd, ColoursAndPixels) {
    QD t;
    jrgba in = {1, 0.5, 0, 1};
    qd_RGBColor c;
    qd_JRGBAToRGBColor(&in, &c);
    EXPECT_EQ(c.red, 65535);
    // 0.5 * 65535 is 32767.5, which is rounded up; truncation would give 32767.
    EXPECT_EQ(c.green, 32768);
    EXPECT_EQ(c.blue, 0);
    for (int16_t index : {0, 17}) {
        qd_BoxcolorIndexForeColor(t.q, index);
        EXPECT_EQ(t.q->fore.red, 1);
        EXPECT_EQ(t.q->fore.blue, 1);
    }
    qd_BoxcolorIndexForeColor(t.q, 7);
    qd_Rect r;
    qd_SetRect(&r, 0, 0, 10, 10);
    qd_PaintRect(t.q, &r);
    EXPECT_EQ(t.c.pixel(5, 5).getGreen(), 204);
    qd_RGBColor back = {0, 0, 65535};
    qd_RGBBackColor(t.q, &back);
    qd_EraseRect(t.q, &r);
    EXPECT_EQ(t.c.pixel(5, 5).getBlue(), 255);
    qd_RGBColor red = {65535, 0, 0};
    qd_SetCPixel(t.c.surface, 50, 50, &red);
    qd_SetCPixel(t.c.surface, -1, 500, &red);
    // Coordinates are truncated: (50.7, 50.2) reads pixel (50, 50), the one just set, where
    // rounding would read column 51.
    qd_GetCPixel(t.c.surface, 50.7, 50.2, &c);
    EXPECT_EQ(c.red, 65535);
    qd_GetCPixel(t.c.surface, 500, 5, &c);
    EXPECT_EQ(c.red, 0);
}

TEST(Qd, RectangleArithmetic) {
    qd_Rect r;
    // 32760 + 10 is 32770, which wraps in 16 bits to 32770 - 65536 = -32766.
    qd_SetRect(&r, 0, 0, 32760, 5);
    qd_OffsetRect(&r, 10, 0);
    EXPECT_EQ(r.right, -32766);
    EXPECT_EQ(r.left, 10);
    rect tr = {0.6, 1.9, 2.5, 2.5};
    // The far edges are summed before truncation: 0.6 + 2.5 = 3.1 gives 3, while truncating the
    // parts first would give 0 + 2.
    qd_TRectToRect(&tr, &r);
    EXPECT_EQ(r.left, 0);
    EXPECT_EQ(r.top, 1);
    EXPECT_EQ(r.right, 3);
    EXPECT_EQ(r.bottom, 4);
    qd_TPoint pt = {3.1, 4.4};
    EXPECT_EQ(qd_TPtInTRect(&pt, &tr), 1);
    pt.x = 3.2;
    EXPECT_EQ(qd_TPtInTRect(&pt, &tr), 0);
    // NaN differs from itself, so even a rectangle compared with itself is unequal.
    rect nan = {NAN, 0, 0, 0};
    EXPECT_EQ(qd_EqualTRect(&nan, &nan), 0);
    EXPECT_EQ(qd_EqualTRect(&tr, &tr), 1);
}

}  // namespace
