// The single inspector's commands and state over a real window: which of its
// commands are enabled with and without a selected row, adding and removing
// attributes through the inspected object, the tab and filter text coming
// back when the same object is shown again, and undo and redo reaching a
// patcher's first view (also through the window's Ctrl+Z).
#include <string>
#include <vector>

#include "dataview/dataview.h"
#include "dataview/inspector_internal.h"
#include "dataview/inspectorwindow.h"
#include "dataview/viewcomponent.h"
#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kiv/attrstate.h"
#include "kiv/dictionary.h"
#include "kiv/inspector.h"
#include "kiv/obex.h"
#include "kiv/typedvalue.h"
#include "viewfixture.h"

namespace kiv::test {
namespace {

symbol *S(const char *s) { return gensym(s); }
void *R(long v) { return reinterpret_cast<void *>(intptr_t(v)); }

// An inspected object that adds and removes attributes of its own when asked.
struct Inspectee {
    object_header header;
    void *obex;
    int64_t level;
    int64_t addable, removable, removeanswer;
    symbol *asked_remove;  // the name "removeattr_enable" was last asked with
};

void *t_addattr(Inspectee *x, symbol *, long ac, atom *av, atom *rv) {
    if (ac < 1 || atom_gettype(av) != atomtype_sym) return nullptr;
    object_addattr_parse(x, atom_getsym(av)->name, S("long"), 0, "0");
    if (rv) atom_setsym(rv, atom_getsym(av));
    return nullptr;
}
void *t_removeattr(Inspectee *x, symbol *, long ac, atom *av, atom *rv) {
    if (ac < 1 || atom_gettype(av) != atomtype_sym) return nullptr;
    if (x->removeanswer) object_deleteattr(x, atom_getsym(av));
    if (rv) atom_setlong(rv, x->removeanswer);
    return nullptr;
}
void *t_addattr_enable(Inspectee *x) { return R(x->addable); }
void *t_removeattr_enable(Inspectee *x, symbol *name) {
    x->asked_remove = name;
    return R(x->removable);
}

class_record *inspectee_class() {
    static class_record *c = [] {
        class_record *k = class_new("si_inspectee", nullptr, nullptr, long(sizeof(Inspectee)), nullptr, 0);
        class_obexoffset_set(k, long(offsetof(Inspectee, obex)));
        class_addattr(k, attr_offset_new("level", S("long"), 0, nullptr, nullptr, long(offsetof(Inspectee, level))));
        class_attr_addattr_parse(k, S("level"), "default", S("long"), 0, "5");
        class_addmethod(k, as_method(&t_addattr), "addattr", atomtype_gimmeback, 0);
        class_addmethod(k, as_method(&t_removeattr), "removeattr", atomtype_gimmeback, 0);
        class_addmethod(k, as_method(&t_addattr_enable), "addattr_enable", atomtype_cant, 0);
        class_addmethod(k, as_method(&t_removeattr_enable), "removeattr_enable", atomtype_cant, 0);
        class_register(S("nobox"), k);
        return k;
    }();
    return c;
}

class SingleInspectorTest : public ViewTest {
protected:
    void SetUp() override {
        ViewTest::SetUp();
        inspector_initclasses();
    }
    void TearDown() override {
        for (void *w : windows)
            if (object_is_valid(w)) object_free(w);
        for (void *o : objects)
            if (object_is_valid(o)) object_free(o);
        DataViewComponent::deleteDisposed();
        ViewTest::TearDown();
    }
    Inspectee *inspectee() {
        auto *o = static_cast<Inspectee *>(object_alloc(inspectee_class()));
        o->level = 0;
        o->addable = o->removable = o->removeanswer = 0;
        o->asked_remove = nullptr;
        objects.push_back(o);
        return o;
    }
    void *open(void *o) {
        void *single = singleinspector_new(o);
        if (single) windows.push_back(singleinspector_window(single));
        return single;
    }
    static void *part(void *single, const char *cls) {
        for (void *b = jpatcher_get_firstobject(singleinspector_window(single)); b; b = jbox_get_nextobject(b))
            if (object_classname(jbox_get_object(b)) == S(cls)) return jbox_get_object(b);
        return nullptr;
    }
    static t_inspector *insp(void *single) { return static_cast<t_inspector *>(part(single, "inspector")); }
    static bool enabled(void *single, const char *cmd) {
        long handled = 0;
        return object_method(single, S("updatecommand"), S(cmd), &handled) != nullptr;
    }
    static void run(void *single, const char *cmd, long ac = 0, atom *av = nullptr) {
        atom result;
        atom_setlong(&result, 1);
        object_method_typed(single, S(cmd), ac, av, &result);
    }
    static void select(void *single, const char *name) {
        t_inspector *i = insp(single);
        jdataview_selectcell(i->dv, S("value"), name ? inspector_getrow(i, S(name)) : nullptr);
    }
    std::vector<void *> windows, objects;
};

// Each command's enabling with no row and with the "level" row selected, then
// what the row commands do.
TEST_F(SingleInspectorTest, CommandsAreEnabledByTheSelectedRowAndTheObjectsAnswers) {
    NEED_DISPLAY();
    Inspectee *o = inspectee();
    o->addable = 1;
    o->removable = 1;
    void *single = open(o);
    ASSERT_NE(single, nullptr);
    t_inspector *i = insp(single);
    ASSERT_NE(i, nullptr);
    auto *row = static_cast<attreditor *>(inspector_getrow(i, S("level")));
    ASSERT_NE(row, nullptr);
    o->level = 7;  // differs from the value the row started with, and from the default 5
    row->has_prototype = 1;

    const struct {
        const char *cmd;
        bool none, selected;
    } cases[] = {
        {"addattr_single", true, true},    {"removeattr_single", false, true},
        {"copyattribute", false, true},    {"revert", false, true},
        {"setdefault", false, true},       {"setnameddefault", false, true},
        {"undo", false, false},            {"redo", false, false},  // no patcher
        {"showattrs", false, false},       // canshowattrs is off
        {"sidebarsearchbarenabler", true, true}, {"savecolors", true, true},
        {"loadskin", false, false},        // the object has no "command_enable"
    };
    for (const auto &c : cases) EXPECT_EQ(enabled(single, c.cmd), c.none) << c.cmd << " with no row";
    select(single, "level");
    ASSERT_EQ(inspector_selectedrow(i), row);
    for (const auto &c : cases) EXPECT_EQ(enabled(single, c.cmd), c.selected) << c.cmd << " with the row";
    EXPECT_EQ(o->asked_remove, S("level")) << "removal is asked about the selected row's attribute";
    o->addable = 0;
    EXPECT_FALSE(enabled(single, "addattr_single"));
    row->has_prototype = 0;
    EXPECT_FALSE(enabled(single, "setdefault")) << "a single object inherits no style";

    // Copying puts {"attributes": {"level": 7}} on the clipboard.
    run(single, "copyattribute");
    void *clip = object_new(S("nobox"), S("clipboard"));
    ASSERT_NE(clip, nullptr);
    dictionary *d = nullptr;
    object_method(clip, S("todictionary"), &d);
    ASSERT_NE(d, nullptr);
    void *attrs = nullptr;
    ASSERT_EQ(dictionary_getdictionary(d, S("attributes"), &attrs), KIV_ERR_NONE);
    long ac = 0;
    atom *av = nullptr;
    ASSERT_EQ(dictionary_getatoms(static_cast<dictionary *>(attrs), S("level"), &ac, &av), KIV_ERR_NONE);
    ASSERT_EQ(ac, 1);
    EXPECT_EQ(atom_getlong(av), 7);
    object_free(d);
    object_free(clip);

    // Revert goes back to the value the row started with.
    run(single, "revert");
    EXPECT_EQ(o->level, 0);
    EXPECT_FALSE(enabled(single, "revert")) << "nothing left to revert";

    // The attribute-name column follows "showattrs" once the single inspector allows it.
    object_attr_setlong(single, S("canshowattrs"), 1);
    EXPECT_TRUE(enabled(single, "showattrs"));
    const long names = inspector_areattrnamesvisible(i);
    run(single, "showattrs");
    EXPECT_NE(inspector_areattrnamesvisible(i), names);
}

// "addattr_single" shows a row for the name the object answers;
// "removeattr_single" drops the row only when the object says it removed it.
TEST_F(SingleInspectorTest, AddingAndRemovingAttributesGoesThroughTheObject) {
    NEED_DISPLAY();
    Inspectee *o = inspectee();
    o->addable = o->removable = 1;
    void *single = open(o);
    t_inspector *i = insp(single);
    ASSERT_NE(i, nullptr);
    atom name;
    atom_setsym(&name, S("extra"));
    run(single, "addattr_single", 1, &name);
    ASSERT_NE(object_attr_get(o, S("extra")), nullptr);
    auto *row = static_cast<attreditor *>(inspector_getrow(i, S("extra")));
    ASSERT_NE(row, nullptr) << "a row for the new attribute";
    long rows = 0;
    for (attreditor *r : *i->rows) rows += r->name == S("extra");
    EXPECT_EQ(rows, 1) << "one row, however the inspector heard of it";

    select(single, "extra");
    o->removeanswer = 0;  // the object refuses
    run(single, "removeattr_single");
    EXPECT_NE(inspector_getrow(i, S("extra")), nullptr);
    o->removeanswer = 1;
    run(single, "removeattr_single");
    EXPECT_EQ(inspector_getrow(i, S("extra")), nullptr);
    EXPECT_EQ(object_attr_get(o, S("extra")), nullptr);
    EXPECT_NE(inspector_getrow(i, S("level")), nullptr) << "the other rows stay";
}

// Hiding the window stores the tab and filter text in the object; the next
// window for the same object starts from them, one for another object on All.
TEST_F(SingleInspectorTest, TheTabAndFilterTextComeBackForTheSameObject) {
    NEED_DISPLAY();
    Inspectee *o = inspectee();
    void *single = open(o);
    void *tabs = part(single, "tab");
    ASSERT_NE(tabs, nullptr);
    EXPECT_EQ(object_attr_getlong(tabs, S("activetab")), 3) << "a first window shows every attribute";
    object_method(tabs, S("symbol"), S("Color"));
    object_method(single, S("performsearch"), "lev");
    EXPECT_EQ(insp(single)->filter_text, S("lev"));
    // The column header hidden and the value column narrowed come back too.
    jdataview *dv = insp(single)->dv;
    ASSERT_NE(dv, nullptr);
    inspector_setheadervisible(insp(single), 0);
    jcolumn *value = jdataview_getnamedcolumn(dv, S("value"));
    ASSERT_NE(value, nullptr);
    jcolumn_setwidth(value, 77);
    object_method(jpatcher_get_firstview(singleinspector_window(single)), S("wclose"));  // as the close button
    EXPECT_FALSE(object_is_valid(single)) << "closing the window ends the single inspector";

    dictionary *state = inspector_objectstate(o);
    ASSERT_NE(state, nullptr);
    symbol *s = nullptr;
    EXPECT_EQ(dictionary_getsym(state, S("tabcategory"), &s), KIV_ERR_NONE);
    EXPECT_EQ(s, S("Color"));
    EXPECT_EQ(dictionary_getsym(state, S("filtertext"), &s), KIV_ERR_NONE);
    EXPECT_EQ(s, S("lev"));

    void *again = open(o);
    ASSERT_NE(again, nullptr);
    void *tabs2 = part(again, "tab");
    ASSERT_NE(tabs2, nullptr);
    EXPECT_EQ(object_attr_getlong(tabs2, S("activetab")), 1);
    EXPECT_EQ(object_attr_getsym(tabs2, S("activetabname")), S("Color"));
    EXPECT_EQ(insp(again)->filter_text, S("lev"));
    EXPECT_EQ(insp(again)->current_tab, S("Color"));
    EXPECT_EQ(jdataview_getcolumnheaderheight(insp(again)->dv), 0);
    EXPECT_EQ(jcolumn_getwidth(jdataview_getnamedcolumn(insp(again)->dv, S("value"))), 77);

    void *other = open(inspectee());
    EXPECT_EQ(object_attr_getlong(part(other, "tab"), S("activetab")), 3) << "no state: the All tab";
}

// Undo and redo of a patcher's single inspector act in the patcher's first
// view: by command, and by Ctrl+Z typed into the inspector's window.
TEST_F(SingleInspectorTest, UndoAndRedoReachThePatchersFirstView) {
    NEED_DISPLAY();
    // The real global object brings the menus (and their shortcuts) up to date.
    void *saved_kiv = S("kiv")->thing;
    S("kiv")->thing = app_object_for_test();
    struct Restore {
        void *k;
        ~Restore() { S("kiv")->thing = k; }
    } restore{saved_kiv};
    ASSERT_EQ(load_shipped_interface(), 0);
    jpatcher *p = load(patcher_text("", {vbox_json("a", 40, 40)}));
    t_patcherview *v = view(p);
    object_method(v, S("vis"));
    void *single = open(p);
    ASSERT_NE(single, nullptr);
    EXPECT_FALSE(enabled(single, "undo")) << "nothing done yet";
    t_inspector *i = insp(single);
    void *r = inspector_getrow(i, S("gridsize"));
    ASSERT_NE(r, nullptr);
    double before[2] = {0, 0};
    object_attr_getdouble_array(p, S("gridsize"), 2, before);
    atom g[2];
    atom_setfloat(&g[0], before[0] + 7);
    atom_setfloat(&g[1], before[1] + 7);
    object_method(i, S("value_beginchange"), S("value"), r);
    object_method(i, S("value_setvalue"), S("value"), r, R(2), g);
    object_method(i, S("value_endchange"), S("value"));
    auto grid = [&] {
        double now[2] = {0, 0};
        object_attr_getdouble_array(p, S("gridsize"), 2, now);
        return now[0];
    };
    ASSERT_EQ(grid(), before[0] + 7);

    EXPECT_TRUE(enabled(single, "undo"));
    run(single, "undo");
    EXPECT_EQ(grid(), before[0]);
    EXPECT_TRUE(enabled(single, "redo"));
    run(single, "redo");
    EXPECT_EQ(grid(), before[0] + 7);

    // Ctrl+Z in the inspector's own window.
    void *iv = jpatcher_get_firstview(singleinspector_window(single));
    ASSERT_NE(iv, nullptr);
    juce::Component *top = canvas(iv)->getTopLevelComponent();
    ASSERT_NE(top->getPeer(), nullptr);
    top->toFront(true);
    canvas(iv)->grabKeyboardFocus();
    juce::MessageManager::getInstance()->runDispatchLoopUntil(60);
    top->getPeer()->handleKeyPress(juce::KeyPress('z', juce::ModifierKeys::ctrlModifier, 0));
    juce::MessageManager::getInstance()->runDispatchLoopUntil(60);
    EXPECT_EQ(grid(), before[0]) << "Ctrl+Z in the inspector undid the patcher's change";
}

}  // namespace
}  // namespace kiv::test
