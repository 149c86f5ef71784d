// The `calendargrid` box in a real locked patcher view: the cells of a month
// for a week from Sunday or from Monday, the colours of days outside the
// month and of days with activity, and the arrows under real clicks.
#include <cmath>
#include <string>

#include "kiv/class.h"
#include "kiv/themes.h"
#include "snapshots/calendargrid.h"
#include "snapshots/calfixture.h"
#include "support/ui/drawntext.h"
#include "viewfixture.h"

namespace kiv::test {
namespace {

using snapshots::calendargrid_cellinfo;

// A model answering day states from a small table: day 10 completed, day 11 active.
struct Model {
    object_header header;
};
void *model_getdaystate(Model *, long, long, long day, long *state) {
    if (state) *state = day == 10 ? 2 : day == 11 ? 1 : 0;
    return nullptr;
}

juce::Colour theme(const char *name) {
    const jrgba c = snapshots::calendar_themecolour(name);
    return juce::Colour::fromFloatRGBA(float(c.red), float(c.green), float(c.blue), 1.0f);
}

int near_pixels(const juce::Image &img, juce::Rectangle<int> r, juce::Colour c, int tol = 24) {
    int n = 0;
    for (int y = r.getY(); y < r.getBottom(); ++y)
        for (int x = r.getX(); x < r.getRight(); ++x) {
            juce::Colour p = img.getPixelAt(x, y);
            if (std::abs(p.getRed() - c.getRed()) + std::abs(p.getGreen() - c.getGreen()) +
                    std::abs(p.getBlue() - c.getBlue()) <=
                tol)
                ++n;
        }
    return n;
}

class CalendarGridTest : public ViewTest {
protected:
    void SetUp() override {
        ViewTest::SetUp();
        static class_record *mc = nullptr;
        if (!mc) {
            mc = class_new("k99gridmodel", nullptr, nullptr, long(sizeof(Model)), nullptr, 0);
            class_addmethod(mc, reinterpret_cast<method>(&model_getdaystate), "getdaystate", atomtype_cant, 0);
            class_register(gensym("nobox"), mc);
        }
        model = object_alloc(class_findbyname(gensym("nobox"), gensym("k99gridmodel")));
    }
    void TearDown() override {
        snapshots::calendargrid_overridefirstweekday(0);
        if (v) object_free(v);
        v = nullptr;
        ViewTest::TearDown();
        object_free(model);
    }
    // A locked view showing a 240 x 240 grid at (20, 20), made while the clock reads `now`.
    void show(int64_t now, long firstweekday) {
        cal::now_ms() = now;
        snapshots::calendargrid_overridefirstweekday(firstweekday);
        p = load(patcher_text(R"("rect":[50.0,60.0,400.0,340.0])",
                              {R"({"box":{"kivclass":"calendargrid","id":"g","patching_rect":[20,20,240,240]}})"}));
        v = view(p);
        object_method(v, gensym("vis"));
        object_attr_setlong(v, gensym("locked"), 1);
        x = jbox_get_object(box(p, "g"));
        bc = v->canvas->findBoxComponent(box(p, "g"));
        object_attr_setobj(x, gensym("model"), model);
    }
    juce::Point<int> at(double px, double py) const {
        const int inset = (bc->getWidth() - 240) / 2;
        return {int(std::lround(px)) + inset, int(std::lround(py)) + inset};
    }
    juce::Image paint() {
        bc->repaint();
        juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
        return snapshot(*bc);
    }
    // The inside of cell i in the snapshot.
    juce::Rectangle<int> cell(long i) const {
        const double c = 240.0 / 7;
        juce::Point<int> o = at(double(i % 7) * c, double(i / 7) * c + c);
        return {o.x + 3, o.y + 3, int(c) - 6, int(c) - 6};
    }
    void click(double px, double py) {
        Input input(*bc->getTopLevelComponent());
        input.press(*bc, at(px, py), juce::ModifierKeys::leftButtonModifier);
        input.release(*bc, at(px, py));
    }
    long month() {
        long y = 0, m = 0;
        snapshots::calendargrid_getmonth(x, &y, &m);
        return y * 100 + m;
    }
    cal::CalendarEnv env;
    jpatcher *p = nullptr;
    t_patcherview *v = nullptr;
    void *x = nullptr, *model = nullptr;
    views::BoxComponent *bc = nullptr;
};

TEST_F(CalendarGridTest, FebruaryFromSundayAndFromMonday) {
    NEED_DISPLAY();
    show(cal::at(2015, 3, 20), 1);
    EXPECT_EQ(month(), 201503);  // a new grid shows the month of its making
    snapshots::calendargrid_setmonth(x, 2015, 2);
    for (long i = 0; i < 42; ++i) {
        const auto c = calendargrid_cellinfo(x, i);
        if (i < 28) {
            EXPECT_EQ(c.day, i + 1) << i;
            EXPECT_TRUE(c.inmonth) << i;
        } else {
            EXPECT_EQ(c.day, i - 27) << i;
            EXPECT_FALSE(c.inmonth) << i;
            EXPECT_EQ(c.state, 0) << i;  // day 10 and 11 of March: no state outside the month
        }
    }
    EXPECT_EQ(calendargrid_cellinfo(x, 9).state, 2);
    EXPECT_EQ(calendargrid_cellinfo(x, 10).state, 1);
    const juce::Image img = paint();
    if (const char *dump = std::getenv("K99_DUMP")) {
        juce::File f(dump);
        f.deleteFile();
        juce::FileOutputStream out(f);
        juce::PNGImageFormat().writeImageToStream(img, out);
    }
    // Numbers: cell 3 ("4") in the text colour, cell 31 (4 March) in the out-of-month colour.
    const juce::Colour ink = theme("kivwindow_posttext"), off = theme("toolbar_disabled_active");
    EXPECT_GT(near_pixels(img, cell(3), ink, 12), 0);
    EXPECT_EQ(near_pixels(img, cell(31), ink, 12), 0);
    EXPECT_GT(near_pixels(img, cell(31), off, 12), 0);
    // Fills: the completed day in the success colour, the active one in the activity colour.
    EXPECT_GT(near_pixels(img, cell(9), theme("calendar_success")), 200);
    EXPECT_GT(near_pixels(img, cell(10), theme("calendar_activity")), 200);
    EXPECT_LT(near_pixels(img, cell(12), theme("calendar_activity")), 10);
    // Week from Monday: the Sunday 1 February moves to cell 6, after the last six days of January.
    snapshots::calendargrid_setfirstweekday(x, 2);
    EXPECT_EQ(calendargrid_cellinfo(x, 6).day, 1);
    EXPECT_TRUE(calendargrid_cellinfo(x, 6).inmonth);
    EXPECT_EQ(calendargrid_cellinfo(x, 0).day, 26);
    EXPECT_FALSE(calendargrid_cellinfo(x, 0).inmonth);
    EXPECT_EQ(ocr_contains(ocr(img), "February 2015"), true) << ocr(img);
}

TEST_F(CalendarGridTest, ArrowsUnderRealClicks) {
    NEED_DISPLAY();
    show(cal::at(2015, 3, 20), 1);
    snapshots::calendargrid_setmonth(x, 2009, 1);
    juce::Image img = paint();
    rect prev{}, next{};
    bool canprev = true, cannext = false;
    snapshots::calendargrid_arrows(x, &prev, &next, &canprev, &cannext);
    EXPECT_FALSE(canprev);
    EXPECT_TRUE(cannext);
    // January 2009: the previous arrow is drawn in the disabled colour, the next one enabled.
    const juce::Rectangle<int> pa(at(prev.x, prev.y).x, at(prev.x, prev.y).y, 6, int(prev.height));
    const juce::Rectangle<int> na(at(next.x, next.y).x, at(next.x, next.y).y, 6, int(next.height));
    EXPECT_GT(near_pixels(img, pa, theme("toolbar_disabled_active"), 12), 4);
    EXPECT_EQ(near_pixels(img, pa, theme("toolbar_enabled_off"), 12), 0);
    EXPECT_GT(near_pixels(img, na, theme("toolbar_enabled_off"), 12), 4);
    const double mid = prev.y + prev.height / 2;
    click(prev.x + 3, mid);
    EXPECT_EQ(month(), 200901);  // disabled: nothing
    click(next.x + 3, mid);
    EXPECT_EQ(month(), 200902);
    paint();
    // 3 px left of the previous arrow still steps back; 4 px right of its right edge does not.
    click(prev.x - 3, mid);
    EXPECT_EQ(month(), 200901);
    snapshots::calendargrid_setmonth(x, 2014, 12);
    paint();
    click(prev.x + prev.width + 4, mid);
    EXPECT_EQ(month(), 201412);
    // Forward over the year's end, up to the month of the grid's making.
    click(next.x + 3, mid);
    EXPECT_EQ(month(), 201501);
    snapshots::calendargrid_setmonth(x, 2015, 3);
    paint();
    click(next.x + 3, mid);
    EXPECT_EQ(month(), 201503);
}

}  // namespace
}  // namespace kiv::test
