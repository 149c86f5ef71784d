// An inspector box in a real patcher window: its rows are drawn (read back by
// OCR), a tab with a search shows only the rows that match, and a double
// click on a Setting cell opens the value editor, whose committed text is one
// undo step of the inspected patcher.
#include "boxes/undo.h"
#include "dataview/viewcomponent.h"
#include "kiv/dataview.h"
#include "kiv/inspector.h"
#include "support/maindouble.h"
#include "support/ui/drawntext.h"
#include "support/ui/inspectordouble.h"
#include "viewfixture.h"

namespace kiv::test {
namespace {

juce::TextEditor *find_editor(juce::Component &c) {
    if (auto *e = dynamic_cast<juce::TextEditor *>(&c); e && e->isShowing()) return e;
    for (auto *child : c.getChildren())
        if (auto *e = find_editor(*child)) return e;
    return nullptr;
}

using InspectorViewTest = ViewTest;

TEST_F(InspectorViewTest, RowsAreDrawnAndADoubleClickedSettingIsEditedAsOneUndoStep) {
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

    // A real double click on the Setting cell of the Size row.
    auto *dv = table->getDataView();
    void *row = inspector_getrow(insp, gensym("size"));
    jdataview_section *section = nullptr;
    ASSERT_GE(jdataview_row2id(dv, row, &section), 0);
    const juce::Rectangle<int> cell =
        table->getTable()->getSectionRowPosition(section, 0, int(jdataview_colname2id(dv, gensym("name"))));
    DrivenQueues queues;  // the editor opens 300 ms after the request, on kernel time
    Input input(*bc->getTopLevelComponent());
    input.double_click(*bc, bc->getLocalPoint(table, cell.getCentre()));
    queues.advance(300);
    juce::TextEditor *ed = find_editor(*table);
    ASSERT_NE(ed, nullptr);
    auto *c = static_cast<jpatchercontroller *>(jpatcher_get_controller(inspected));
    const long before = linklist_getsize(c->undo->undostack);
    ed->setText("7");
    ed->keyPressed(juce::KeyPress(juce::KeyPress::returnKey));
    juce::MessageManager::getInstance()->runDispatchLoopUntil(50);  // the editor answers Return by a message
    queues.settle();
    EXPECT_EQ(object_attr_getlong(target, gensym("size")), 7);
    EXPECT_EQ(linklist_getsize(c->undo->undostack), before + 1);
    const char *label = "";
    kivelements_getlabel(gensym("transactions"), gensym("attrchange"), &label);
    EXPECT_STREQ(jpatchercontroller_topundoname(c), label);
    jpatchercontroller_undo(c);
    EXPECT_EQ(object_attr_getlong(target, gensym("size")), 12);

    object_free(v);
}

// A markup source longer than any fixed buffer: the value editor opens with
// all of it, and a committed edit writes all of it back.
TEST_F(InspectorViewTest, ALongSourceTextIsEditedWhole) {
    NEED_DISPLAY();
    jpatcher *inspected = load(patcher_text(
        R"("rect":[0.0,0.0,300.0,200.0])",
        {R"({"box":{"id":"m","kivclass":"markup","patching_rect":[10,10,100,40]}})"}));
    jbox *target = box(inspected, "m");
    ASSERT_NE(target, nullptr);
    std::string source;
    while (source.size() < 6000) source += "word" + std::to_string(source.size() % 97) + " ";
    source.resize(5999);
    source += "Z";
    ASSERT_EQ(source.size(), 6000u);
    void *markup = jbox_get_object(target);
    object_attr_setsym(markup, gensym("text"), gensym(source.c_str()));
    jpatcher *p = load(patcher_text(R"("rect":[50.0,60.0,480.0,360.0])", {}));
    void *insp = inspector_make(p, {target}, true, 440, 320);
    ASSERT_NE(insp, nullptr);
    void *row = inspector_getrow(insp, gensym("text"));
    ASSERT_NE(row, nullptr);
    int32_t length = 0;
    object_method(insp, gensym("getcelltextlength"), gensym("value"), row, &length);
    EXPECT_EQ(length, 6000);

    t_patcherview *v = view(p);
    object_method(v, gensym("vis"));
    object_attr_setlong(v, gensym("locked"), 1);
    auto *bc = v->canvas->findBoxComponent(static_cast<jbox *>(insp));
    ASSERT_NE(bc, nullptr);
    auto *table = dynamic_cast<DataViewComponent *>(bc->getContainedComponent());
    ASSERT_NE(table, nullptr);
    inspector_setfiltertext(insp, gensym("Source"));
    object_method(insp, gensym("selectview"), reinterpret_cast<void *>(intptr_t(3)));
    juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
    auto *dv = table->getDataView();
    jdataview_section *section = nullptr;
    ASSERT_GE(jdataview_row2id(dv, row, &section), 0);
    const juce::Rectangle<int> cell =
        table->getTable()->getSectionRowPosition(section, 0, int(jdataview_colname2id(dv, gensym("name"))));
    DrivenQueues queues;
    Input input(*bc->getTopLevelComponent());
    input.double_click(*bc, bc->getLocalPoint(table, cell.getCentre()));
    queues.advance(300);
    juce::TextEditor *ed = find_editor(*table);
    ASSERT_NE(ed, nullptr);
    EXPECT_EQ(ed->getText().toStdString(), source);
    ed->moveCaretToEnd();
    ed->insertTextAtCaret("!");
    ed->keyPressed(juce::KeyPress(juce::KeyPress::returnKey));
    juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
    queues.settle();
    long n = 0;
    const char *t = nullptr;
    object_method(markup, gensym("getattrtext"), gensym("text"), &n, &t);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(std::string(t), source + "!");
    object_free(v);
}

}  // namespace
}  // namespace kiv::test
