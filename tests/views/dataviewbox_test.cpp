// A data view in a real patcher window: a box class whose object keeps a
// table model, shows it in every view of its box and owns the view's
// component. The rows are drawn inside the box and answer real clicks.
#include <map>

#include "dataview/viewcomponent.h"
#include "kernel/class_internal.h"
#include "kiv/dataview.h"
#include "support/ui/drawntext.h"
#include "viewfixture.h"

namespace kiv::test {
namespace {

// The jbox has to stay the first member, because the same address is used both as a jbox and as a
// dvbox: the test casts the box it finds in the patcher straight to dvbox to reach dv.
struct dvbox {
    jbox box;
    jdataview *dv;
    // Held by pointer because object_alloc hands back plain storage and no C++ constructor runs on
    // it. The box owns the components stored here.
    std::map<void *, juce::Component *> *views;  // patcher view -> its table
};
class_record *g_dvbox = nullptr;
std::vector<std::string> g_said;

void *dvbox_new(symbol *, long argc, atom *argv) {
    auto *x = static_cast<dvbox *>(object_alloc(g_dvbox));
    if (!x) return nullptr;
    if (jbox_new(&x->box, 0, argc, argv) != KIV_ERR_NONE) {
        freeobject(x);
        return nullptr;
    }
    x->box.object = x;
    x->views = new std::map<void *, juce::Component *>;
    x->dv = jdataview_new();
    jdataview_setclient(x->dv, x);
    jcolumn *c = jdataview_addcolumn(x->dv, gensym("name"), nullptr);
    jcolumn_setmaxwidth(c, 300);
    jcolumn_setwidth(c, 200);
    jcolumn_setlabel(c, gensym("Fruit"));
    jcolumn_setcelltextcolormsg(c, gensym("textcolour"));
    jdataview_setautosizeright(x->dv, 1);
    jdataview_setautosizebottom(x->dv, 1);
    // The row handle is the integer itself cast to a pointer, so rows 1 to 3 need no storage and
    // none of them is null.
    for (intptr_t r = 1; r <= 3; ++r) jdataview_addrow(x->dv, reinterpret_cast<void *>(r));
    jbox_ready(&x->box);
    return x;
}

void dvbox_free(dvbox *x) {
    object_free(x->dv);  // detaches every view
    // Only views that never got patcherview_invis are still listed, since dvbox_invis erases its
    // entry after deleting the component.
    for (auto &[view, component] : *x->views) delete component;
    delete x->views;
    jbox_free(&x->box);
}

void *dvbox_newpatcherview(dvbox *x, void *view) {
    jdataview_patchervis(x->dv, view, x);
    // A view without a component gets no entry, so the map never holds null.
    if (auto *c = static_cast<juce::Component *>(jdataview_getview(x->dv, view))) (*x->views)[view] = c;
    return nullptr;
}

void *dvbox_invis(dvbox *x, void *view) {
    // The model lets go of the view first, and only then is its component deleted. The pointer
    // comes from the map, so the model need not be asked for it afterwards.
    jdataview_patcherinvis(x->dv, view);
    auto it = x->views->find(view);
    if (it != x->views->end()) {
        delete it->second;
        x->views->erase(it);
    }
    return nullptr;
}

void *dvbox_celltext(dvbox *, symbol *, void *row, char *buf, long size) {
    static const char *const fruit[] = {"", "apples", "pears", "plums"};
    // The remainder keeps the index inside the four entries for non-negative handles: row 2 gives
    // "pears", row 4 would wrap to the empty text. Longer text is cut to size.
    std::snprintf(buf, size_t(size), "%s", fruit[intptr_t(row) % 4]);
    return nullptr;
}

void *dvbox_textcolour(dvbox *, symbol *, void *, jrgba *out) {
    jrgba_set(out, 0.1, 0.1, 0.1, 1);
    return nullptr;
}

void *dvbox_selected(dvbox *, symbol *col, void *row) {
    g_said.push_back(std::string("selected ") + col->name + " " + std::to_string(intptr_t(row)));
    return nullptr;
}

void dvbox_start() {
    // The class lives in a global, so later calls keep the one already registered.
    if (g_dvbox) return;
    g_dvbox = class_new("dvbox", as_method(&dvbox_new), as_method(&dvbox_free), long(sizeof(dvbox)), nullptr,
                        atomtype_gimme, 0);
    g_dvbox->flags |= CLASS_FLAG_NEWDICTIONARY;
    jbox_initclass(g_dvbox, 0);
    class_addmethod(g_dvbox, as_method(&dvbox_newpatcherview), "newpatcherview", atomtype_cant, 0);
    class_addmethod(g_dvbox, as_method(&dvbox_invis), "patcherview_invis", atomtype_cant, 0);
    class_addmethod(g_dvbox, as_method(&dvbox_celltext), "getcelltext", atomtype_cant, 0);
    class_addmethod(g_dvbox, as_method(&dvbox_selected), "selected", atomtype_cant, 0);
    // This name must match the one given to jcolumn_setcelltextcolormsg in dvbox_new.
    class_addmethod(g_dvbox, as_method(&dvbox_textcolour), "textcolour", atomtype_cant, 0);
    class_register(gensym("box"), g_dvbox);
}

std::string dvbox_json(double x, double y, double w, double h) {
    return R"({"box":{"kivclass":"dvbox","id":"table","patching_rect":[)" + std::to_string(x) + "," +
           std::to_string(y) + "," + std::to_string(w) + "," + std::to_string(h) + "]}}";
}

using DataViewBoxTest = ViewTest;

TEST_F(DataViewBoxTest, TheTableShowsInTheBoxAndAnswersClicks) {
    NEED_DISPLAY();
    dvbox_start();
    // The log is global, so entries from an earlier run could otherwise satisfy the checks below.
    g_said.clear();
    jpatcher *p = load(patcher_text(R"("rect":[50.0,60.0,400.0,300.0])", {dvbox_json(20, 20, 240, 120)}));
    t_patcherview *v = view(p);
    object_method(v, gensym("vis"));
    object_attr_setlong(v, gensym("locked"), 1);
    auto *bc = v->canvas->findBoxComponent(box(p, "table"));
    ASSERT_NE(bc, nullptr);
    auto *table = dynamic_cast<DataViewComponent *>(bc->getContainedComponent());
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->getParentComponent(), bc);
    // The table is converted to juce::Component first, because a base class pointer may differ in
    // address from the derived one.
    EXPECT_EQ(jdataview_getview(static_cast<dvbox *>(static_cast<void *>(box(p, "table")))->dv, v),
              static_cast<juce::Component *>(table));
    // "Fruit" comes from the column label and "pears" from dvbox_celltext, so both the header and
    // the row text must have been drawn.
    const std::string read = ocr(snapshot(*bc, 2.0f));
    EXPECT_TRUE(ocr_contains(read, "Fruit")) << read;
    EXPECT_TRUE(ocr_contains(read, "pears")) << read;
    // A real click on the second row selects it and tells the box.
    Input input(*bc->getTopLevelComponent());
    // Positions count from zero while handles start at 1, so position 1 is the row with handle 2.
    const juce::Rectangle<int> cell =
        table->getTable()->getSectionRowPosition(jdataview_getdefaultsection(table->getDataView()), 1,
                                                 int(jdataview_colname2id(table->getDataView(), gensym("name"))));
    const juce::Point<int> at = bc->getLocalPoint(table, cell.getCentre());
    input.move(*bc, at);
    input.press(*bc, at, juce::ModifierKeys::leftButtonModifier);
    input.release(*bc, at);
    EXPECT_TRUE(table->getTable()->isRowSelected(1));
    // Stops here when nothing was logged, as back() on an empty vector is undefined.
    ASSERT_FALSE(g_said.empty());
    EXPECT_EQ(g_said.back(), "selected name 2");
    object_free(v);
}

}  // namespace
}  // namespace kiv::test
