// Colour cells (kind 4) in a data view attached to a real patcher view: real
// clicks open the colour picker popup through a hidden colour well, real
// drags and clicks in the popup become the client's begin-change, value and
// end-change messages, a fill cell sends its gradient as one dictionary,
// dropped colours are taken, and the swatch is drawn split when translucent.
#include <algorithm>
#include <string>
#include <vector>

#include "dataview/cells.h"
#include "kernel/qelem.h"
#include "kiv/atom.h"
#include "kiv/attribute.h"
#include "kiv/dictionary.h"
#include "kiv/jdrag.h"
#include "kiv/jpatcher.h"
#include "kiv/object.h"
#include "objects/colorpanel.h"
#include "objects/colorpopup.h"
#include "objects/colorwell.h"
#include "os/testanswer.h"
#include "support/ui/drawntext.h"
#include "viewfixture.h"
#include "kiv/dicthelpers.h"
#include "views/canvas/boxcomponent.h"
#include "views/canvas/patchercomponent.h"
#include "views/patcherview.h"

namespace kiv::test {
namespace {

int64_t g_now = 2'000'000'000'000;
int64_t test_now() { return g_now; }

// Real mouse events through the peer of a window already on the desktop.
class PeerInput {
public:
    explicit PeerInput(juce::Component &c) : c_(c) {}
    void press(juce::Point<int> at) { send(at, juce::ModifierKeys::leftButtonModifier); }
    void drag(juce::Point<int> at) { send(at, juce::ModifierKeys::leftButtonModifier, 40); }
    void release(juce::Point<int> at) { send(at, {}, 40); }
    void move(juce::Point<int> at) { send(at, {}); }
    void click(juce::Point<int> at) {
        move(at);
        press(at);
        release(at);
    }

private:
    void send(juce::Point<int> at, juce::ModifierKeys mods, int gap = 500) {
        time_ += gap;
        juce::ModifierKeys::currentModifiers = mods;
        const juce::Point<float> p = c_.getTopLevelComponent()->getLocalPoint(&c_, at).toFloat();
        c_.getTopLevelComponent()->getPeer()->handleMouseEvent(
            juce::MouseInputSource::InputSourceType::mouse, p, mods, juce::MouseInputSource::defaultPressure,
            juce::MouseInputSource::defaultOrientation, time_);
    }
    juce::Component &c_;
    juce::int64 time_ = juce::Time::currentTimeMillis();
};

class ColourCellTest : public DataViewTest {
protected:
    void SetUp() override {
        DataViewTest::SetUp();
        patcher_classes_init();
        colorpopup_set_clock(&test_now);
    }
    void TearDown() override {
        if (t_colorpopup *open = colorpopup_open()) object_free(open);
        DataViewTest::TearDown();
        if (pv) object_free(pv);
        if (patcher) object_free(patcher);
        colorpopup_set_clock(nullptr);
        os::testanswer_clear();
    }
    void open_view(int rows) {
        const std::string text = R"({"patcher":{"rect":[100.0,100.0,500.0,400.0],"boxes":[]}})";
        patcher = jpatcher_load_frombuffer(nullptr, 0, text.c_str(), long(text.size()), 0, nullptr);
        ASSERT_NE(patcher, nullptr);
        atom arg;
        atom_setobj(&arg, patcher);
        pv = object_new_typed(gensym("nobox"), gensym("patcherview"), 1, &arg);
        ASSERT_NE(pv, nullptr);
        cell_kind() = 4;
        make(rows, false, pv);
        jcolumn_setrowcomponentmsg(a, gensym("cellcomponent"));
        jcolumn_setvaluemsg(a, gensym("setvalue"), gensym("beginvalue"), gensym("endvalue"));
        refresh();
    }
    // Rows by their reference (1, 2, ...), shown at indices 0, 1, ...
    ColorCustomComponent *cell(int row) {
        jdataview_section *s = jdataview_getdefaultsection(dv);
        return dynamic_cast<ColorCustomComponent *>(view->getTable()->getSectionCellComponent(a->id, s, row - 1));
    }
    void click_cell(int row) {
        g_now += 1000;
        desk->click(cell_centre(row - 1, a->id));
    }
    long hidden_wells() {
        long n = 0;
        for (jbox *b = static_cast<jbox *>(jpatcher_get_firstobject(patcher)); b;
             b = static_cast<jbox *>(jbox_get_nextobject(b)))
            if (jbox_get_kivclass(b) == gensym("colorwell")) ++n;
        return n;
    }
    std::vector<std::string> changes() {
        std::vector<std::string> out;
        for (const std::string &h : heard())
            if (h.rfind("begin", 0) == 0 || h.rfind("end", 0) == 0 || h.rfind("value", 0) == 0) out.push_back(h);
        return out;
    }
    static juce::Component *box_component(t_colorpopup *x, void *box) {
        auto *v = static_cast<t_patcherview *>(x->view);
        return v && v->canvas ? v->canvas->findBoxComponent(static_cast<jbox *>(box)) : nullptr;
    }
    void *patcher = nullptr;
    void *pv = nullptr;
};

std::vector<atom> floats(std::vector<double> v) {
    std::vector<atom> out(v.size());
    for (size_t i = 0; i < v.size(); ++i) atom_setfloat(&out[i], v[i]);
    return out;
}

TEST_F(ColourCellTest, PopupEditsBecomeOneChangeBracketAndOneHiddenWellAtATime) {
    KIV_NEEDS_DISPLAY();
    cell_lists()[1] = floats({1, 0, 0, 1});
    cell_lists()[2] = floats({0, 0, 1, 1});
    open_view(2);
    ASSERT_NE(cell(1), nullptr);
    click_cell(1);
    auto *x = static_cast<t_colorpopup *>(cell(1)->popup);
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(hidden_wells(), 1);
    EXPECT_EQ(colorpopup_height(0), 247);

    // A real drag on the opacity slider: one begin, several values of four floats, one end.
    heard().clear();
    juce::Component *slider = box_component(x, x->slider);
    ASSERT_NE(slider, nullptr);
    const int m = (slider->getWidth() - 105) / 2;
    PeerInput in(*slider);
    in.move({m + 90, m + 6});
    in.press({m + 90, m + 6});
    for (int px : {80, 70, 60, 50}) in.drag({m + px, m + 6});
    in.release({m + 50, m + 6});
    std::vector<std::string> seen = changes();
    ASSERT_GE(seen.size(), 4u);
    EXPECT_EQ(seen.front(), "begin a 1");
    EXPECT_EQ(seen.back(), "end a 1");
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "begin a 1"), 1);
    for (size_t i = 1; i + 1 < seen.size(); ++i) EXPECT_EQ(seen[i], "value a 1 4 2 2 2 2");

    // A click on a shade: begin, one value, end.
    heard().clear();
    juce::Component *shades = box_component(x, x->shades);
    ASSERT_NE(shades, nullptr);
    const int sm = (shades->getWidth() - 198) / 2;
    PeerInput(*shades).click({sm + 100, sm + 15});
    EXPECT_EQ(changes(), (std::vector<std::string>{"begin a 1", "value a 1 4 2 2 2 2", "end a 1"}));

    // A click on the view (its click screen) closes the popup; the same cell clicked at once stays closed.
    ASSERT_NE(view->getClickScreen(), nullptr);
    desk->click(cell_centre(0, a->id));
    EXPECT_EQ(cell(1)->popup, nullptr);
    EXPECT_EQ(colorpopup_open(), nullptr);
    EXPECT_EQ(view->getClickScreen(), nullptr);
    g_now += 100;
    desk->click(cell_centre(0, a->id));
    EXPECT_EQ(cell(1)->popup, nullptr);
    // Three more openings: one hidden well at most.
    for (int i = 0; i < 3; ++i) {
        if (cell(1)->popup) cell(1)->closePopup();
        g_now += 1000;
        click_cell(1);
        EXPECT_NE(cell(1)->popup, nullptr);
        EXPECT_LE(hidden_wells(), 1);
    }
    // Closed, the last well goes once the deferred queue runs.
    cell(1)->closePopup();
    sched_runqueue();
    EXPECT_EQ(hidden_wells(), 0);
}

TEST_F(ColourCellTest, FillCellSendsItsGradientAsOneDictionary) {
    KIV_NEEDS_DISPLAY();
    dictionary *fill = dictionary_new();
    dictionary_appendsym(fill, gensym("type"), gensym("color"));
    atom red[4];
    for (int k = 0; k < 4; ++k) atom_setfloat(&red[k], k == 0 || k == 3 ? 1 : 0);
    dictionary_appendatoms(fill, gensym("color"), 4, red);
    atom f;
    atom_setobj(&f, fill);
    cell_values()[1] = f;
    open_view(1);
    ASSERT_NE(cell(1), nullptr);
    click_cell(1);
    ASSERT_NE(cell(1), nullptr);
    auto *x = static_cast<t_colorpopup *>(cell(1)->popup);
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(cell(1)->fillMode, 1);
    ASSERT_NE(x->filltypescreen, nullptr);
    heard().clear();
    os::testanswer_push_popup_id(2);  // "Gradient"
    double pt[2] = {1, 1};
    object_method(x, gensym("clickscreen_mousedown"), x->filltypescreen, x->view, pt, nullptr);
    EXPECT_EQ(object_attr_getlong(cell(1)->well, gensym("filltype")), 1);
    EXPECT_EQ(changes(), (std::vector<std::string>{"begin a 1", "value a 1 1 4", "end a 1"}));
    object_free(fill);
}

TEST_F(ColourCellTest, DropsAndTheTranslucentSwatch) {
    KIV_NEEDS_DISPLAY();
    cell_lists()[1] = floats({1, 0, 0, 0.5});
    open_view(1);
    ColorCustomComponent *c = cell(1);
    ASSERT_NE(c, nullptr);
    // Drawn split: darker top left, lighter bottom right.
    c->repaint();
    juce::Image img = snapshot(*c);
    const int w = std::min(c->getWidth() - 8, 100);
    const juce::Colour tl = img.getPixelAt(4 + w / 4, 3 + (c->getHeight() - 6) / 4);
    const juce::Colour br = img.getPixelAt(4 + 3 * w / 4, 3 + 3 * (c->getHeight() - 6) / 4);
    EXPECT_LT(tl.getBrightness(), br.getBrightness());
    EXPECT_GT(tl.getRed(), tl.getGreen());

    // A colour dragged from elsewhere is taken as one change.
    heard().clear();
    const char *desc = jdrag_startcolordrag(0, 1, 0, 1, gensym("color"));
    juce::DragAndDropTarget::SourceDetails colour(juce::String(desc), nullptr, {5, 5});
    EXPECT_TRUE(c->isInterestedInDragSource(colour));
    c->itemDragEnter(colour);
    EXPECT_EQ(c->dragOver, 1);
    c->itemDropped(colour);
    EXPECT_EQ(c->dragOver, 0);
    EXPECT_EQ(changes(), (std::vector<std::string>{"begin a 1", "value a 1 4 2 2 2 2", "end a 1"}));
    // A drag whose item takes the role "attribute" highlights but changes nothing.
    heard().clear();
    t_jdrag *d = jdrag_reset();
    dictionary *item = dictionary_new();
    void *well = newobject_sprintf(patcher, "@kivclass colorwell @patching_rect 0 0 10 10 @hidden 1");
    ASSERT_NE(well, nullptr);
    object_attr_setsym(well, gensym("dragrole"), gensym("attribute"));
    jdrag_additem(d, well, JDRAG_ITEM_NOTOWNED);
    juce::DragAndDropTarget::SourceDetails attribute(juce::String(jdrag_describe(d)), nullptr, {5, 5});
    EXPECT_TRUE(c->isInterestedInDragSource(attribute));
    c->itemDragEnter(attribute);
    EXPECT_EQ(c->dragOver, 1);
    c->itemDropped(attribute);
    EXPECT_TRUE(changes().empty());
    jdrag_reset();
    object_free(item);
    // A made-up description is of no interest.
    juce::DragAndDropTarget::SourceDetails stale(juce::String("kivdrag:0"), nullptr, {5, 5});
    EXPECT_FALSE(c->isInterestedInDragSource(stale));
}

}  // namespace
}  // namespace kiv::test
