/*
 * Registers small host classes for the data view tests; their methods answer from shared tables
 * and append what they are told to one log. The tables, the log and the cell settings are
 * function-local statics that live for the whole process, so SetUp empties them before each test.
 * make then builds a model, client, columns and numbered rows, asks the model for its view and
 * puts that on the desktop. Events sent through the desktop peer reach the view, and what it asks
 * of or tells the client ends up in the log. TearDown takes things apart in an order that keeps
 * each object alive while another still refers to it.
 */
#include "viewfixture.h"

#include <algorithm>
#include <cstring>

#include "graphics/uitime.h"
#include "kernel/class_internal.h"
#include "kiv/atom.h"
#include "kiv/class.h"
#include "kiv/dicthelpers.h"
#include "kiv/object.h"
#include "kiv/registration.h"
#include "kiv/sysmem.h"
#include "kiv/themes.h"

namespace kiv::test {

namespace {

// All classes registered here share this layout, so each class_new call gets the same size. Only
// drag_object sets candrag, and only d_candrag reads it.
struct Obj {
    object_header ob;
    long candrag;
};

void *R(intptr_t n) { return reinterpret_cast<void *>(n); }
std::string name_of(symbol *s) { return s ? s->name : ""; }
// Row references are plain integers carried in pointers and are not dereferenced here: row 3 is
// logged as "3", a null row as "0".
std::string row_of(void *row) { return std::to_string(intptr_t(row)); }

// A cell without an entry gives an empty string. snprintf cuts longer text to fit with its
// terminator: with size 4, "r12a" arrives as "r12".
void *c_text(Obj *, symbol *col, void *row, char *buf, long size) {
    auto it = cell_texts().find({name_of(col), intptr_t(row)});
    std::snprintf(buf, size_t(size), "%s", it == cell_texts().end() ? "" : it->second.c_str());
    return nullptr;
}
void *c_value(Obj *, symbol *, void *row, long *count, atom *argv) {
    if (auto list = cell_lists().find(intptr_t(row)); list != cell_lists().end()) {
        // count comes in as the room in argv and goes out as the number written: a list of five
        // atoms with room for three yields three. A row whose list is empty answers zero atoms and
        // does not fall through to the single value.
        const long n = std::min(*count, long(list->second.size()));
        for (long i = 0; i < n; ++i) argv[i] = list->second[size_t(i)];
        *count = n;
        return nullptr;
    }
    auto it = cell_values().find(intptr_t(row));
    if (it == cell_values().end() || *count < 1) {
        *count = 0;
        return nullptr;
    }
    argv[0] = it->second;
    *count = 1;
    return nullptr;
}
void *c_selected(Obj *, symbol *col, void *row) {
    heard().push_back("selected " + name_of(col) + " " + row_of(row));
    // A fixed non-null result, unlike the null that the other recording methods return.
    return R(7);
}
void *c_selectedrow(Obj *, void *row) {
    heard().push_back("selectedrow " + row_of(row));
    return nullptr;
}
void *c_unselected(Obj *) {
    heard().push_back("unselected");
    return nullptr;
}
void *c_rowobject(Obj *, void *row) {
    auto it = row_objects().find(intptr_t(row));
    return it == row_objects().end() ? nullptr : it->second;
}
void *c_setvalue(Obj *, symbol *col, void *row, long argc, atom *argv) {
    // Logs the number of atoms and then the type number of each, not their contents, so a test
    // compares types rather than values.
    std::string s = "value " + name_of(col) + " " + row_of(row) + " " + std::to_string(argc);
    for (long i = 0; i < argc; ++i) s += " " + std::to_string(int(atom_gettype(&argv[i])));
    heard().push_back(s);
    // The value messages own what they are given.
    for (long i = 0; i < argc; ++i)
        if (atom_gettype(&argv[i]) == atomtype_obj) object_free(atom_getobj(&argv[i]));
    return nullptr;
}
void *c_begin(Obj *, symbol *col, void *row) {
    heard().push_back("begin " + name_of(col) + " " + row_of(row));
    return nullptr;
}
void *c_end(Obj *, symbol *col, void *row) {
    heard().push_back("end " + name_of(col) + " " + row_of(row));
    return nullptr;
}
void *c_menu(Obj *, symbol *, void *, long *count, atom **argv, char **enabled) {
    // Static because the caller receives pointers to these arrays and reads them after the return.
    // Each call hands out the same storage, whatever the column and row.
    static atom items[3];
    static char on[3] = {1, 1, 1};
    atom_setsym(&items[0], gensym("alpha"));
    atom_setsym(&items[1], gensym("-"));
    atom_setsym(&items[2], gensym("beta"));
    *count = 3;
    *argv = items;
    *enabled = on;
    return nullptr;
}
void *c_choose(Obj *, symbol *col, void *row, long item) {
    heard().push_back("choose " + name_of(col) + " " + row_of(row) + " " + std::to_string(item));
    return nullptr;
}
void *c_component(Obj *, symbol *, void *, int32_t *kind, int32_t *options, void **) {
    *kind = cell_kind();
    *options = cell_options();
    return nullptr;
}
// Only column "c" gets a text of its own; for other columns, or a null column, the caller's value
// stays as it was.
void *c_headerclue(Obj *, jcolumn *col, void *, symbol **text, symbol **, char *) {
    if (col && col->name == gensym("c")) *text = gensym("Cccccc");
    return nullptr;
}
void *c_cellclue(Obj *, symbol *, void *row, symbol **name, symbol **text, char *, int32_t *) {
    *name = gensym("clue");
    *text = gensym(("about row " + row_of(row)).c_str());
    return nullptr;
}
// The cell mouse messages: "<what> <column> <row>".
template <int What>
void *c_cellmouse(Obj *, symbol *col, void *row, double *point) {
    // Indexed by the template argument, so this order must match the registrations in
    // client_class: 0 is "cellenter", 1 "cellmove", 2 "cellleave". A further message needs a name
    // here as well.
    static const char *const names[] = {"enter", "move", "leave"};
    heard().push_back(std::string(names[What]) + " " + name_of(col) + " " + row_of(row) + (point ? "" : " no point"));
    return nullptr;
}
// Columns other than these three leave the colour as the caller set it.
void *c_cellcolor(Obj *, symbol *col, void *, long, jrgba *out) {
    if (col == gensym("a")) jrgba_set(out, 1, 0, 0, 1);
    if (col == gensym("b")) jrgba_set(out, 0, 1, 0, 1);
    if (col == gensym("c")) jrgba_set(out, 0, 0, 1, 1);
    return nullptr;
}
void *c_textcolour(Obj *, symbol *, void *, jrgba *out) {
    jrgba_set(out, 0, 0, 0, 1);
    return nullptr;
}
void *c_focus(Obj *, void *view) {
    heard().push_back(view ? "focus with a view" : "focus");
    return nullptr;
}
// Each focus change logs two entries, the event and then whether a view came with it:
// "focusgained" followed by "focus with a view" or plain "focus".
void *c_focusgained(Obj *x, void *view) {
    heard().push_back("focusgained");
    return c_focus(x, view);
}
void *c_focuslost(Obj *x, void *view) {
    heard().push_back("focuslost");
    return c_focus(x, view);
}
void *l_notify(Obj *, symbol *, symbol *msg, void *, void *) {
    heard().push_back("notify:" + name_of(msg));
    return nullptr;
}
void *d_candrag(Obj *x) { return R(x->candrag); }
void *o_clickinscreen(Obj *) {
    heard().push_back("clickinscreen");
    return nullptr;
}

// Keyed by the object's address. An unknown view gets a null entry, and the returned reference is
// what fake_view assigns through. Entries stay after the object is freed, but a new fake view at
// the same address overwrites the old one.
juce::Component *&canvas_of(void *view) {
    static std::map<void *, juce::Component *> canvases;
    return canvases[view];
}
void *v_patchercomponent(Obj *x, juce::Component **out) {
    juce::Component *c = canvas_of(x);
    if (out) *out = c;
    return c;
}

class_record *client_class(bool colours) {
    class_record *k = class_new(colours ? "dvview_colourclient" : "dvview_client", nullptr, nullptr,
                                long(sizeof(Obj)), nullptr, 0);
    // Generic because the methods have different signatures; as_method brings them to the one type
    // class_addmethod takes. Nothing checks a signature against its message name, so the two must
    // be kept in step by hand.
    auto add = [k](auto fn, const char *name) { class_addmethod(k, as_method(fn), name, atomtype_cant, 0); };
    add(&c_text, "getcelltext");
    add(&c_value, "getcellvalue");
    add(&c_selected, "selected");
    add(&c_selectedrow, "selectedrow");
    add(&c_unselected, "unselected");
    add(&c_rowobject, "getrowobject");
    add(&c_setvalue, "setvalue");
    add(&c_begin, "beginvalue");
    add(&c_end, "endvalue");
    add(&c_menu, "cellmenu");
    add(&c_choose, "cellchoice");
    add(&c_component, "cellcomponent");
    add(&c_headerclue, "headerclue");
    add(&c_cellclue, "cellclue");
    add(&c_cellmouse<0>, "cellenter");
    add(&c_cellmouse<1>, "cellmove");
    add(&c_cellmouse<2>, "cellleave");
    add(&o_clickinscreen, "clickinscreen");
    add(&c_textcolour, "textcolour");
    add(&c_focusgained, "focusgained");
    add(&c_focuslost, "focuslost");
    // The plain client lacks this method altogether, which is a different case from having one
    // that sets no colour.
    if (colours) add(&c_cellcolor, "getcellcolor");
    return k;
}

DataTableComponent *make_cell(DataViewComponent &owner, int kind, uint32_t options, void *extra) {
    return new RecordingCell(owner, kind, options, extra);
}

}  // namespace

std::vector<std::string> &heard() {
    static std::vector<std::string> h;
    return h;
}
std::map<std::pair<std::string, intptr_t>, std::string> &cell_texts() {
    static std::map<std::pair<std::string, intptr_t>, std::string> t;
    return t;
}
std::map<intptr_t, std::vector<atom>> &cell_lists() {
    static std::map<intptr_t, std::vector<atom>> lists;
    return lists;
}
std::map<intptr_t, atom> &cell_values() {
    static std::map<intptr_t, atom> v;
    return v;
}
std::map<intptr_t, void *> &row_objects() {
    static std::map<intptr_t, void *> o;
    return o;
}
int &cell_kind() {
    static int k = 0;
    return k;
}
int &cell_options() {
    static int o = 0;
    return o;
}

void *view_client(bool cellcolors) {
    // Both classes are registered on the first call, whichever is asked for, and reused
    // afterwards, so each name is registered once per process.
    static class_record *plain = client_class(false);
    static class_record *coloured = client_class(true);
    return object_alloc(cellcolors ? coloured : plain);
}

// The fixture frees the listener only if the test adds it to objects; the same goes for the
// results of drag_object and fake_view.
void *notification_listener(jdataview *dv) {
    static class_record *k = [] {
        class_record *c = class_new("dvview_listener", nullptr, nullptr, long(sizeof(Obj)), nullptr, 0);
        class_addmethod(c, as_method(&l_notify), "notify", atomtype_cant, 0);
        return c;
    }();
    void *x = object_alloc(k);
    object_attach_byptr_register(x, dv, gensym("nobox"));
    return x;
}

void *drag_object(int candrag) {
    static class_record *with = [] {
        class_record *c = class_new("dvview_dragwith", nullptr, nullptr, long(sizeof(Obj)), nullptr, 0);
        class_addmethod(c, as_method(&d_candrag), "candrag", atomtype_cant, 0);
        return c;
    }();
    static class_record *without = class_new("dvview_dragwithout", nullptr, nullptr, long(sizeof(Obj)), nullptr, 0);
    // Zero and negative differ: drag_object(0) has a "candrag" method that answers 0, while
    // drag_object(-1) has no such method.
    auto *x = static_cast<Obj *>(object_alloc(candrag < 0 ? without : with));
    x->candrag = candrag;
    return x;
}

void *fake_view(juce::Component *canvas) {
    static class_record *k = [] {
        class_record *c = class_new("dvview_fakeview", nullptr, nullptr, long(sizeof(Obj)), nullptr, 0);
        class_addmethod(c, as_method(&v_patchercomponent), "patchercomponent", atomtype_cant, 0);
        return c;
    }();
    void *x = object_alloc(k);
    canvas_of(x) = canvas;
    return x;
}

// Setting a maker returns the one it replaces, which the destructor puts back. Nested instances
// must therefore end in reverse order of their creation.
RecordingCells::RecordingCells() : previous_(dataview_setcellmaker(&make_cell)) {}
RecordingCells::~RecordingCells() { dataview_setcellmaker(previous_); }

void DataViewTest::SetUp() {
    // The column headers are drawn in theme colours once an earlier test has
    // put the application's look in place: the shipped values of the two they
    // use, so that the headers read the same whichever tests ran before.
    for (const char *json : {R"({"id":"kivwindow_posttext","oncolor":[0.1,0.1,0.1,1.0]})",
                             R"({"id":"toolbar_background_active","oncolor":[0.875,0.875,0.875,1.0]})"}) {
        dictionary *d = dictionary_fromjsonstring(json);
        jcolor_fromdictionary(d);
        object_free(d);
    }
    heard().clear();
    cell_texts().clear();
    cell_values().clear();
    cell_lists().clear();
    // Clearing drops only the pointers; objects that a test put in the tables are not freed here.
    row_objects().clear();
    cell_kind() = 0;
    cell_options() = 0;
}

void DataViewTest::TearDown() {
    // The desktop holder was built around *view, so it has to go before views deletes that
    // component.
    desk.reset();
    // The model goes first (it detaches its views); the views are the boxes' to delete.
    if (dv) object_free(dv);
    dv = nullptr;
    views.clear();
    // Freed after the model, so listeners and the client still exist while the model is being
    // taken down. The null checks cover tests that never called make.
    for (void *o : objects) object_free(o);
    if (client) object_free(client);
    ui::test_clock(false);
}

void DataViewTest::make(int rows, bool cellcolors, void *patcherview) {
    dv = jdataview_new();
    client = view_client(cellcolors);
    jdataview_setclient(dv, client);
    a = jdataview_addcolumn(dv, gensym("a"), nullptr);
    b = jdataview_addcolumn(dv, gensym("b"), nullptr);
    c = jdataview_addcolumn(dv, gensym("c"), nullptr);
    for (jcolumn *col : {a, b, c}) {
        jcolumn_setmaxwidth(col, 400);
        jcolumn_setwidth(col, 100);
        jcolumn_setlabel(col, col->name);
    }
    // Rows start at 1, so no row reference is a null pointer. Texts go in before the row is added,
    // ready for any question that adding it may raise. With rows = 2 the texts run from "r1a" to
    // "r2c".
    for (int r = 1; r <= rows; ++r) {
        for (const char *col : {"a", "b", "c"}) cell_texts()[{col, r}] = "r" + std::to_string(r) + col;
        jdataview_addrow(dv, reinterpret_cast<void *>(intptr_t(r)));
    }
    jdataview_patchervis(dv, patcherview, nullptr);
    // Goes through juce::Component because the pointer comes back untyped; casting straight to the
    // derived class would miss any address adjustment between the two types.
    view = static_cast<DataViewComponent *>(static_cast<juce::Component *>(jdataview_getview(dv, patcherview)));
    // A failed ASSERT returns from make only, not from the calling test, and leaves view null and
    // desk empty.
    ASSERT_NE(view, nullptr);
    views.emplace_back(view);
    desk = std::make_unique<OnDesktop>(*view, juce::Rectangle<int>(100, 100, 400, 300));
    refresh();
}

// The fixture owns the new component and deletes it in TearDown, so the caller must not. The
// component gets a size but is not put on the desktop, and the view member still points to the
// first one.
DataViewComponent *DataViewTest::another_view(void *patcherview) {
    const size_t before = views.size();
    jdataview_patchervis(dv, patcherview, nullptr);
    // The newest view is the last one the model lists.
    auto *all = dv->impl;
    // Held until the function returns, so setBounds below runs under it too. The mutex is not
    // recursive: nothing called from here may lock it again on this thread.
    std::lock_guard<std::mutex> hold(all->viewlock);
    auto *made = static_cast<DataViewComponent *>(all->views.back());
    if (views.size() == before) views.emplace_back(made);
    made->setBounds(0, 0, 400, 300);
    return made;
}

// Looks only in the default section, where make puts its rows.
juce::Point<int> DataViewTest::cell_centre(int row, int columnId) {
    jdataview_section *s = jdataview_getdefaultsection(dv);
    const juce::Rectangle<int> r = view->getTable()->getSectionRowPosition(s, row, columnId);
    return r.getCentre();
}

void DataViewTest::quick_click(juce::Point<int> at, juce::ModifierKeys keys) {
    static juce::int64 t = juce::Time::currentTimeMillis();
    // Moves the event clock on by a second per click so that two clicks in a row do not count as a
    // double click. If t was 5000, the pointer arrives at 6000, the press is at 6010 and the
    // release at 6050; the next press comes at 7010.
    t += 1000;
    auto send = [&](juce::ModifierKeys m, juce::int64 when) {
        // Keeps the global modifier state equal to the event's, for code that reads the former
        // instead of the event.
        juce::ModifierKeys::currentModifiers = m;
        desk->peer().handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, at.toFloat(), m,
                                      juce::MouseInputSource::defaultPressure,
                                      juce::MouseInputSource::defaultOrientation, when);
    };
    // A move without a button comes first, so the pointer is already over the spot when the press
    // arrives.
    send(keys, t);
    send(keys.withFlags(juce::ModifierKeys::leftButtonModifier), t + 10);
    send(keys, t + 50);
    // Cleared so that held keys do not carry over into later events or tests.
    juce::ModifierKeys::currentModifiers = {};
}

void DataViewTest::refresh() {
    // Content comes before layout, so that the cells are placed for the current rows and columns.
    view->getTable()->updateContent();
    view->getTable()->resized();
}

}  // namespace kiv::test
