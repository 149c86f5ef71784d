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
    DataViewComponent *show(const char *extra, std::vector<const char *> items) {
        p = load(patcher_text(R"("rect":[50.0,60.0,400.0,300.0])", {chooser_json(extra)}));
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
    // space, 1.2 row heights further right.
    auto first_ink = [&](void) {
        juce::Image img = snapshot(*table);
        const juce::Colour back = img.getPixelAt(1, 19 / 2);
        for (int px = 0; px < img.getWidth(); ++px)
            for (int py = 2; py < 17; ++py)
                if (ink(img, {px, py, 1, 1}, back) > 0) return px;
        return -1;
    };
    const int plain = first_ink();
    EXPECT_GE(plain, 9);
    EXPECT_LE(plain, 12);
    object_attr_setlong(x, gensym("preview"), 1);
    table->repaint();
    const int shifted = first_ink();
    EXPECT_NEAR(shifted - plain, 23, 1);  // 1.2 x 19 = 22.8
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

}  // namespace
}  // namespace kiv::test
