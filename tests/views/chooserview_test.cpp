// The `chooser` box in a real patcher window: its rows read its items, their
// height and text margin follow the box font, the preview space moves the
// text right, and a real click on a row sends its item and index.
#include "dataview/viewcomponent.h"
#include "views/canvas/boxcomponent.h"
#include "kiv/dataview.h"
#include "kiv/outlet.h"
#include "support/exprdoubles.h"
#include "support/ui/drawntext.h"
#include "viewfixture.h"

namespace kiv::test {
namespace {

std::string chooser_json(const char *extra) {
    return std::string(R"({"box":{"kivclass":"chooser","id":"ch","patching_rect":[20,20,240,160])") + extra + "}}";
}

class ChooserViewTest : public ViewTest {
protected:
    // A locked view showing a chooser with the given items.
    DataViewComponent *show(const char *extra, std::vector<const char *> items, std::vector<std::string> more = {},
                            std::vector<std::string> cords = {}) {
        std::vector<std::string> boxes{chooser_json(extra)};
        boxes.insert(boxes.end(), more.begin(), more.end());
        p = load(patcher_text(R"("rect":[50.0,60.0,400.0,300.0])", boxes, cords));
        v = view(p);
        object_method(v, gensym("vis"));
        object_attr_setlong(v, gensym("locked"), 1);
        x = jbox_get_object(box(p, "ch"));
        // Patchers without a version scale their font sizes; the size is set afresh.
        object_attr_setfloat(x, gensym("fontsize"), 12);
        for (const char *item : items) {
            atom a;
            atom_setsym(&a, gensym(item));
            object_method_typed(x, gensym("append"), 1, &a, nullptr);
        }
        bc = v->canvas->findBoxComponent(box(p, "ch"));
        if (!bc) return nullptr;
        auto *table = dynamic_cast<DataViewComponent *>(bc->getContainedComponent());
        if (table) table->getTable()->updateContent();
        return table;
    }
    jpatcher *p = nullptr;
    t_patcherview *v = nullptr;
    void *x = nullptr;
    views::BoxComponent *bc = nullptr;
};

TEST_F(ChooserViewTest, RowsReadTheirItemsAtTheFontsMetrics) {
    NEED_DISPLAY();
    DataViewComponent *table = show("", {"apples", "pears", "plums"});
    ASSERT_NE(table, nullptr);
    auto *dv = static_cast<jdataview *>(object_method(x, gensym("__dataview")));
    EXPECT_EQ(jdataview_getheight(dv), 19);  // trunc(12 x 1.6)
    const std::string read = ocr(snapshot(*bc, 2.0f));
    for (const char *item : {"apples", "pears", "plums"}) EXPECT_TRUE(ocr_contains(read, item)) << read;

    // The text begins at the margin: trunc(12 x 0.8) = 9 pixels; with the preview
    // space, 1.2 row heights further right (its end moves as far).
    auto ink_edge = [&](bool last) {
        juce::Image img = snapshot(*table);
        const juce::Colour back = img.getPixelAt(1, 19 / 2);
        int edge = -1;
        for (int px = 0; px < img.getWidth() - 20; ++px)
            for (int py = 2; py < 17; ++py)
                if (ink(img, {px, py, 1, 1}, back) > 0) {
                    if (!last) return px;
                    edge = px;
                }
        return edge;
    };
    const int plain = ink_edge(false), plainEnd = ink_edge(true);
    EXPECT_GE(plain, 9);
    EXPECT_LE(plain, 12);
    object_attr_setlong(x, gensym("preview"), 1);
    table->repaint();
    EXPECT_NEAR(ink_edge(true) - plainEnd, 23, 1);  // 1.2 x 19 = 22.8
    // The play button stands in the margin's place.
    EXPECT_LT(ink_edge(false), plain + 8);
    object_free(v);
}

TEST_F(ChooserViewTest, ARealClickOnARowSendsItsItemThenItsIndex) {
    NEED_DISPLAY();
    DataViewComponent *table = show("", {"apples", "pears", "plums"});
    ASSERT_NE(table, nullptr);
    void *out = recorder_new();
    outlet_add(outlet_nth(x, 0), out);
    outlet_add(outlet_nth(x, 1), out);
    auto *dv = table->getDataView();
    const juce::Rectangle<int> cell = table->getTable()->getSectionRowPosition(
        jdataview_getdefaultsection(dv), 1, int(jdataview_colname2id(dv, gensym("list"))));
    const juce::Point<int> at = bc->getLocalPoint(table, cell.getCentre());
    Input input(*bc->getTopLevelComponent());
    input.move(*bc, at);
    input.press(*bc, at, juce::ModifierKeys::leftButtonModifier);
    input.release(*bc, at);
    EXPECT_EQ(recorder_texts(out), (std::vector<std::string>{"pears", "int 1"}));
    object_free(v);
    object_free(out);
}

std::string player_json() {
    return R"({"box":{"kivclass":"newobj","id":"pl","text":"sfplay~","patching_rect":[300,20,60,22]}})";
}

// Real clicks on a row's play button, with a stand-in player on the cord from `outlet`.
class PreviewTest : public ChooserViewTest {
protected:
    void start(long outlet) {
        table = show(R"(,"preview":1)", {"apples", "pears"}, {player_json()}, {cord_entry("ch", outlet, "pl", 0)});
        ASSERT_NE(table, nullptr);
        player = jbox_get_object(box(p, "pl"));
        ASSERT_NE(player, nullptr);
        heard = recorder_new();
        outlet_add(outlet_nth(player, 0), heard);
        table->repaint();
        snapshot(*table);  // paints the rows: the chooser learns their height
    }
    void click_button(int row) {
        auto *dv = table->getDataView();
        const juce::Rectangle<int> cell = table->getTable()->getSectionRowPosition(
            jdataview_getdefaultsection(dv), row, int(jdataview_colname2id(dv, gensym("list"))));
        const int h = cell.getHeight(), m = int(12 * 0.8);
        const juce::Point<int> at = bc->getLocalPoint(table, cell.getTopLeft() + juce::Point<int>(m + h / 2, h / 2));
        // A quick press and release: one held longer counts as a long press, not a click.
        juce::Component *top = bc->getTopLevelComponent();
        const juce::Point<float> pt = top->getLocalPoint(bc, at).toFloat();
        auto send = [&](juce::ModifierKeys mods, int step) {
            time += step;
            juce::ModifierKeys::currentModifiers = mods;
            top->getPeer()->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, pt, mods,
                                             juce::MouseInputSource::defaultPressure,
                                             juce::MouseInputSource::defaultOrientation, time);
        };
        send({}, 600);
        send(juce::ModifierKeys::leftButtonModifier, 600);
        send({}, 40);
    }
    void TearDown() override {
        if (heard) object_free(heard);
        ChooserViewTest::TearDown();
    }
    DataViewComponent *table = nullptr;
    void *player = nullptr;
    void *heard = nullptr;
    juce::int64 time = juce::Time::currentTimeMillis();
};

TEST_F(PreviewTest, ACordFromThePreviewOutletLinksThePlayerToTheButtons) {
    NEED_DISPLAY();
    start(4);
    click_button(1);
    EXPECT_EQ(recorder_texts(heard), (std::vector<std::string>{"open pears", "loop 0", "toggleplay"}));
    recorder_heard(heard).clear();
    click_button(1);
    EXPECT_EQ(recorder_texts(heard), (std::vector<std::string>{"toggleplay"}));
    // The handshake leaves the name bound to nothing of the chooser's.
    EXPECT_NE(gensym("__controller__")->thing, x);
    object_free(v);
}

TEST_F(PreviewTest, ACordFromAnotherOutletLinksNothing) {
    NEED_DISPLAY();
    start(0);
    click_button(1);
    EXPECT_TRUE(recorder_texts(heard).empty());
    object_free(v);
}

}  // namespace
}  // namespace kiv::test
