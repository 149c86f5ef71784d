// An inspector box in a real patcher window: its rows are drawn (read back by
// OCR), and a tab with a search shows only the rows that match.
#include "dataview/viewcomponent.h"
#include "kiv/dataview.h"
#include "kiv/inspector.h"
#include "support/ui/drawntext.h"
#include "support/ui/inspectordouble.h"
#include "viewfixture.h"

namespace kiv::test {
namespace {

using InspectorViewTest = ViewTest;

TEST_F(InspectorViewTest, RowsAreDrawnAndASearchedTabShowsOnlyItsRows) {
    NEED_DISPLAY();
    inspector_doubles_start();
    jpatcher *inspected =
        load(patcher_text(R"("rect":[0.0,0.0,300.0,200.0])", {R"({"box":{"id":"t","kivclass":"insptest","patching_rect":[10,10,50,20]}})"}));
    jbox *target = box(inspected, "t");
    ASSERT_NE(target, nullptr);
    jpatcher *p = load(patcher_text(R"("rect":[50.0,60.0,480.0,360.0])", {}));
    void *insp = inspector_make(p, {target}, true, 440, 320);
    ASSERT_NE(insp, nullptr);
    t_patcherview *v = view(p);
    object_method(v, gensym("vis"));
    object_attr_setlong(v, gensym("locked"), 1);
    auto *bc = v->canvas->findBoxComponent(static_cast<jbox *>(insp));
    ASSERT_NE(bc, nullptr);
    auto *table = dynamic_cast<DataViewComponent *>(bc->getContainedComponent());
    ASSERT_NE(table, nullptr);
    // The all tab with a search: only the Size row is listed.
    inspector_setfiltertext(insp, gensym("SIZE"));
    object_method(insp, gensym("selectview"), reinterpret_cast<void *>(intptr_t(3)));
    juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
    const std::string read = ocr(snapshot(*bc, 2.0f));
    EXPECT_TRUE(ocr_contains(read, "Size")) << read;
    EXPECT_TRUE(ocr_contains(read, "12")) << read;
    EXPECT_FALSE(ocr_contains(read, "Gain")) << read;

    object_free(v);
}

}  // namespace
}  // namespace kiv::test
