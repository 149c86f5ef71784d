// The parameters window as a user sees it: a patcher of parameter dials, the
// hub's "show_window", the table's header and cells read back by OCR, real
// clicks on headers and cells, edits that become undo steps, the search in
// the toolbar and the layout file kept in a temporary settings folder.
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/preferences.h"
#include "boxes/undo.h"
#include "dataview/client.h"
#include "dataview/dataview.h"
#include "dataview/viewcomponent.h"
#include "kiv/dicthelpers.h"
#include "kiv/dictionary.h"
#include "kiv/linklist.h"
#include "kiv/newobject.h"
#include "kiv/path.h"
#include "kiv/themes.h"
#include "mappingfixture.h"
#include "os/menu.h"
#include "parameters/hub.h"
#include "parameters/paramwindow.h"
#include "kiv/jmenu.h"
#include "support/maindouble.h"
#include "support/tempfolder.h"
#include "support/ui/drawntext.h"
#include "views/toolbarcontrols.h"

namespace kiv::test {
namespace {

using kiv::params::param_hub;
using kiv::params::param_object;

symbol *S(const char *s) { return gensym(s); }

DataViewComponent *find_table(juce::Component &c) {
    if (auto *t = dynamic_cast<DataViewComponent *>(&c)) return t;
    for (auto *child : c.getChildren())
        if (auto *t = find_table(*child)) return t;
    return nullptr;
}

// The component the table shows for a record's cell in a column (null when
// the row or cell is not shown).
juce::Component *shown_cell(DataViewComponent *t, param_object *r, symbol *column) {
    jdataview *dv = t->getDataView();
    jdataview_section *s = nullptr;
    const long row = jdataview_row2id(dv, r, &s);
    return t->getTable()->getSectionCellComponent(int(jdataview_colname2id(dv, column)), s, int(row));
}

kiv::views::ToolbarSearchBarComponent *find_searchbar(juce::Component &c) {
    if (auto *b = dynamic_cast<kiv::views::ToolbarSearchBarComponent *>(&c)) return b;
    for (auto *child : c.getChildren())
        if (auto *b = find_searchbar(*child)) return b;
    return nullptr;
}

juce::TextEditor *find_editor(juce::Component &c) {
    if (auto *e = dynamic_cast<juce::TextEditor *>(&c); e && e->isVisible()) return e;
    for (auto *child : c.getChildren())
        if (auto *e = find_editor(*child)) return e;
    return nullptr;
}

std::string file_text(const std::string &name) {
    std::ifstream in(name);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<double> rect_of(void *o) {
    double r[4] = {};
    if (object_attr_getdouble_array(o, S("rect"), 4, r) != 4) return {};
    return {r[0], r[1], r[2], r[3]};
}

class ParamWindowTest : public MappingTest {
protected:
    void SetUp() override {
        MappingTest::SetUp();
        config = paths.folder(paths.add_folder("work")) + "/config";
        ::mkdir(config.c_str(), 0700);
        const char *old = std::getenv("XDG_CONFIG_HOME");
        saved_config = old ? old : "";
        had_config = old != nullptr;
        ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        kiv::params::param_hub_window_reset();
        dictionary *colour = dictionary_fromjsonstring(R"({"id":"inspector_disabled_text","oncolor":[0.6,0.6,0.6,1.0]})");
        jcolor_fromdictionary(colour);
        object_free(colour);
        static const long loaded = load_shipped_interface();
        (void)loaded;
    }
    void TearDown() override {
        for (param_hub *h : hubs)
            if (void *w = kiv::params::param_hub_window_of(h)) close(w);
        DataViewComponent::deleteDisposed();
        MappingTest::TearDown();
        if (had_config)
            ::setenv("XDG_CONFIG_HOME", saved_config.c_str(), 1);
        else
            ::unsetenv("XDG_CONFIG_HOME");
    }

    // The layout file, wherever the preferences folder is.
    std::string layout_file() {
        short path = 0;
        if (preferences_path("", 1, &path) != 0) return "";
        char name[4096] = "";
        path_toabsolutesystempath(path, "parameter_window.json", name);
        return name;
    }

    param_hub *hub_of(jpatcher *p) {
        param_hub *h = kiv::params::param_hub_getforpatcher(p, true);
        kiv::params::param_hub_ensure_tables(h);
        hubs.push_back(h);
        return h;
    }
    void *show(jpatcher *p) {
        param_hub *h = hub_of(p);
        object_method(h, S("show_window"));
        juce::MessageManager::getInstance()->runDispatchLoopUntil(30);
        return kiv::params::param_hub_window_of(h);
    }
    void close(void *window) {
        // Closing the window frees its patcher: the window object goes with it.
        auto *view = static_cast<t_patcherview *>(object_method(window, S("getpatcherview")));
        if (view && view->patcher) object_free(view->patcher);
    }
    static void *table_of(void *window) {
        void *table = nullptr;
        object_method(window, S("getviewer"), &table);
        return table;
    }
    static juce::Component *top_of(void *window) {
        auto *v = static_cast<t_patcherview *>(object_method(window, S("getpatcherview")));
        return v && v->canvas ? v->canvas->getTopLevelComponent() : nullptr;
    }
    param_object *named(param_hub *h, const char *longname) {
        for (param_object *r : kiv::params::param_hub_list(h))
            if (r->parameter_longname == S(longname)) return r;
        return nullptr;
    }
    std::vector<std::string> shown_rows(DataViewComponent *t) {
        long n = 0;
        void **rows = t->getSectionRowRefs(jdataview_getdefaultsection(t->getDataView()), &n);
        std::vector<std::string> out;
        for (long i = 0; i < n; ++i) {
            auto *r = static_cast<param_object *>(rows[i]);
            out.push_back(r && r->parameter_longname ? r->parameter_longname->name : "?");
        }
        if (rows) sysmem_freeptr(rows);
        return out;
    }
    // A quick real click through the window's peer (a slow press counts as a long press).
    void click(juce::Component &top, juce::Component &c, juce::Point<int> at) {
        juce::ComponentPeer *peer = top.getPeer();
        ASSERT_NE(peer, nullptr);
        const juce::Point<float> p = top.getLocalPoint(&c, at).toFloat();
        auto send = [&](juce::ModifierKeys m, juce::int64 t) {
            juce::ModifierKeys::currentModifiers = m;
            peer->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, p, m,
                                   juce::MouseInputSource::defaultPressure,
                                   juce::MouseInputSource::defaultOrientation, t);
        };
        const juce::int64 t0 = juce::Time::currentTimeMillis() + 1000 * ++clicks;
        send({}, t0);
        send(juce::ModifierKeys::leftButtonModifier, t0 + 10);
        send({}, t0 + 20);
        juce::MessageManager::getInstance()->runDispatchLoopUntil(30);
    }
    int clicks = 0;
    juce::Rectangle<int> header_cell(DataViewComponent *t, const char *column) {
        auto &h = t->getTable()->getHeader();
        const int id = int(jdataview_colname2id(t->getDataView(), S(column)));
        return t->getLocalArea(&h, h.getColumnPosition(h.getIndexOfColumnId(id, true)));
    }
    juce::Rectangle<int> cell(DataViewComponent *t, void *row, const char *column) {
        jdataview_section *s = nullptr;
        const long r = jdataview_row2id(t->getDataView(), row, &s);
        return t->getLocalArea(t->getTable(), t->getTable()->getSectionRowPosition(
                                                   s, int(r), int(jdataview_colname2id(t->getDataView(), S(column)))));
    }

    TempFolder paths;
    std::string config, saved_config;
    bool had_config = false;
    std::vector<param_hub *> hubs;
};

TEST_F(ParamWindowTest, TheTableShowsItsColumnsAndAnswersMenusEditsAndSorting) {
    NEED_DISPLAY();
    jpatcher *p = dials({{"gain", "Gain"}, {"b", "B"}, {"a", "a"}});
    void *w = show(p);
    ASSERT_NE(w, nullptr);
    juce::Component *top = top_of(w);
    ASSERT_NE(top, nullptr);
    DataViewComponent *t = find_table(*top);
    ASSERT_NE(t, nullptr);
    jdataview *dv = t->getDataView();

    // The header, left to right.
    auto &h = t->getTable()->getHeader();
    const juce::Rectangle<int> hb = top->getLocalArea(&h, h.getLocalBounds());
    const std::string header = ocr(snapshot(*top).getClippedImage(hb), 3);
    size_t at = 0;
    for (const char *label : {"Name", "Short Name", "Type", "Range", "Visibility", "Unit Style", "Initial Value",
                              "Value"}) {
        const size_t found = header.find(label, at);
        EXPECT_NE(found, std::string::npos) << label << " after " << at << " in: " << header;
        if (found != std::string::npos) at = found + std::strlen(label);
    }
    std::vector<std::string> visible, hidden;
    for (long i = 0; i < jdataview_getnumcolumns(dv); ++i) {
        jcolumn *c = jdataview_getnthcolumn(dv, i);
        (jcolumn_getvisible(c) ? visible : hidden).push_back(jcolumn_getlabel(c)->name);
    }
    EXPECT_EQ(visible, (std::vector<std::string>{"", "#", "Name", "Short Name", "Type", "Range", "Visibility",
                                                 "Unit Style", "I", "Initial Value", "Value"}));
    EXPECT_EQ(hidden.size(), 10u);
    EXPECT_EQ(jcolumn_getwidth(jdataview_getnamedcolumn(dv, S("tool"))), 21);
    // The rows and their cells are drawn.
    const std::string rows = ocr(snapshot(*t), 3);
    EXPECT_TRUE(ocr_contains(rows, "Gain")) << rows;
    EXPECT_TRUE(ocr_contains(rows, "Int")) << rows;

    // The type menu by parameter_type_enable.
    param_object *gain = named(hub_of(p), "Gain");
    ASSERT_NE(gain, nullptr);
    struct Case {
        unsigned char enable;
        std::vector<int> on;
    } cases[] = {{3, {0, 0, 0, 1, 0}}, {0, {}}};
    for (const Case &c : cases) {
        gain->parameter_type_enable = c.enable;
        atom items[16];
        char *enabled = nullptr;
        long current = -1;
        const long n = dataview_client_cellmenu(dv, S("parameter_type"), gain, 16, items, &enabled, &current);
        std::vector<int> on;
        for (long i = 0; i < n; ++i) on.push_back(enabled && enabled[i] ? 1 : 0);
        if (enabled) sysmem_freeptr(enabled);
        EXPECT_EQ(on, c.on) << int(c.enable);
        if (n == 5) {
            EXPECT_STREQ(atom_getsym(&items[3])->name, "Blob");
            EXPECT_EQ(current, gain->parameter_type) << "the record's type is ticked";
        }
    }
    gain->parameter_type_enable = 1;

    // A unit style outside the vocabulary is Native (Type).
    atom furlongs;
    atom_setsym(&furlongs, S("Furlongs"));
    dataview_client_setvalue(dv, jdataview_getnamedcolumn(dv, S("parameter_unitstyle")), gain, 1, &furlongs);
    EXPECT_EQ(gain->parameter_unitstyle, 10);

    // Equal orders sort by long name bytes ("B" before "a"); a second click reverses both keys.
    click(*top, *t, header_cell(t, "parameter_order").getCentre());
    std::vector<std::string> order = shown_rows(t);
    std::vector<std::string> ascending{"B", "Gain", "a"};
    std::vector<std::string> descending{"a", "Gain", "B"};
    const long id = jdataview_getsortcolumn(dv);
    EXPECT_EQ(h.getSortColumnId(), int(jdataview_colname2id(dv, S("parameter_order")))) << header_cell(t, "parameter_order").toString();
    ASSERT_EQ(id, jdataview_colname2id(dv, S("parameter_order")));
    const long direction = jcolumn_getsortdirection(jdataview_getcolumnbyid(dv, id));
    EXPECT_EQ(order, direction ? ascending : descending) << "direction " << direction;
    click(*top, *t, header_cell(t, "parameter_order").getCentre());
    const long direction2 = jcolumn_getsortdirection(jdataview_getcolumnbyid(dv, id));
    EXPECT_NE(direction, direction2);
    EXPECT_EQ(shown_rows(t), direction2 ? ascending : descending);
    // A real edit of the Short Name cell: one undo step of the owner patcher.
    auto *ctl = static_cast<jpatchercontroller *>(jpatcher_get_controller(p));
    const long before = linklist_getsize(ctl->undo->undostack);
    {
        DrivenQueues queues;
        Input input(*top);
        const juce::Point<int> c = cell(t, gain, "parameter_shortname").getCentre();
        input.double_click(*t, c);
        queues.advance(300);
        juce::TextEditor *ed = find_editor(*t);
        ASSERT_NE(ed, nullptr);
        ed->selectAll();
        ed->insertTextAtCaret("Vol");
        ed->keyPressed(juce::KeyPress(juce::KeyPress::returnKey));
        juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
        queues.settle();
    }
    EXPECT_STREQ(gain->parameter_shortname->name, "Vol");
    EXPECT_EQ(linklist_getsize(ctl->undo->undostack), before + 1);
    const std::string after = ocr(snapshot(*t), 3);
    EXPECT_TRUE(ocr_contains(after, "Vol")) << after;

}

TEST_F(ParamWindowTest, TheWindowKeepsItsPlaceAndColumnsSearchesAndFollowsCansave) {
    NEED_DISPLAY();
    ASSERT_FALSE(layout_file().empty());
    std::remove(layout_file().c_str());
    jpatcher *p = dials({{"gain", "Gain"}, {"pan", "Pan"}});
    void *w = show(p);
    ASSERT_NE(w, nullptr);
    juce::Component *top = top_of(w);
    ASSERT_NE(top, nullptr);
    auto *view = object_method(w, S("getpatcherview"));
    EXPECT_EQ(rect_of(view), (std::vector<double>{50, 100, 1050, 300}));
    // Showing again fronts the same window.
    object_method(hub_of(p), S("show_window"));
    EXPECT_EQ(kiv::params::param_hub_window_of(hub_of(p)), w);

    // Moved to 200, 150, 800 x 400 and closed: the next window (of another patcher) opens there.
    double moved[4] = {200, 150, 800, 400};
    object_attr_setdouble_array(view, S("rect"), 4, moved);
    juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
    close(w);
    EXPECT_EQ(kiv::params::param_hub_window_of(hub_of(p)), nullptr);
    {
        // Closing wrote the file: the closed window's place and its columns.
        const std::string written = file_text(layout_file());
        EXPECT_NE(written.find("200"), std::string::npos) << written;
        EXPECT_NE(written.find("parameter_type"), std::string::npos) << written;
    }
    jpatcher *q = dials({{"g2", "gain2"}, {"v", "Volume"}}, "", "[60.0,60.0,400.0,200.0]");
    void *w2 = show(q);
    ASSERT_NE(w2, nullptr);
    juce::Component *top2 = top_of(w2);
    void *view2 = object_method(w2, S("getpatcherview"));
    EXPECT_EQ(rect_of(view2), (std::vector<double>{200, 150, 800, 400}));

    // Moved, then "Type" hidden: the file is written at once with the last closed rectangle.
    double moved2[4] = {260, 180, 700, 300};
    object_attr_setdouble_array(view2, S("rect"), 4, moved2);
    juce::MessageManager::getInstance()->runDispatchLoopUntil(30);
    void *table = table_of(w2);
    jdataview *dv = kiv::params::param_hub_windata_dataview(table);
    {
        // The header's column menu: "Type" unticked.
        DataViewComponent *t2 = find_table(*top2);
        ASSERT_NE(t2, nullptr);
        const int type = int(jdataview_colname2id(dv, S("parameter_type")));
        t2->getTable()->getHeader().reactToMenuItem(type, type);
        juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
        EXPECT_FALSE(jcolumn_getvisible(jdataview_getnamedcolumn(dv, S("parameter_type"))));
    }
    juce::MessageManager::getInstance()->runDispatchLoopUntil(30);
    dictionary *d = nullptr;
    short path = 0;
    ASSERT_EQ(preferences_path("", 1, &path), 0);
    ASSERT_EQ(dictionary_read("parameter_window.json", path, &d), KIV_ERR_NONE) << file_text(layout_file());
    long n = 0;
    atom *r = nullptr;
    ASSERT_EQ(dictionary_getatoms(d, S("rect"), &n, &r), KIV_ERR_NONE);
    ASSERT_EQ(n, 4);
    EXPECT_EQ(std::vector<double>({atom_getfloat(r), atom_getfloat(r + 1), atom_getfloat(r + 2), atom_getfloat(r + 3)}),
              (std::vector<double>{200, 150, 800, 400}));
    dictionary *state = nullptr;
    ASSERT_EQ(dictionary_getdictionary(d, S("state"), reinterpret_cast<void **>(&state)), KIV_ERR_NONE);
    atomarray *columns = nullptr;
    ASSERT_EQ(dictionary_getatomarray(state, S("columns"), reinterpret_cast<void **>(&columns)), KIV_ERR_NONE);
    long cn = 0;
    atom *ca = nullptr;
    atomarray_getatoms(columns, &cn, &ca);
    std::vector<std::string> names;
    long toolwidth = 0;
    for (long i = 0; i < cn; ++i) {
        auto *one = static_cast<dictionary *>(atom_getobj(ca + i));
        symbol *name = nullptr;
        dictionary_getsym(one, S("name"), &name);
        names.push_back(name ? name->name : "?");
        if (name == S("tool")) {
            int64_t wv = 0;
            dictionary_getlong(one, S("width"), &wv);
            toolwidth = long(wv);
        }
    }
    object_free(d);
    EXPECT_EQ(names, (std::vector<std::string>{"tool", "parameter_order", "parameter_longname", "parameter_shortname",
                                               "parameter_range", "parameter_invisible", "parameter_unitstyle",
                                               "parameter_initial_enable", "parameter_initial", "parameter_maxval"}));
    EXPECT_EQ(toolwidth, 21);

    // The search field of the toolbar: "gain" hides "Gain" (case matters), an empty text shows all.
    DataViewComponent *t = find_table(*top2);
    ASSERT_NE(t, nullptr);
    {
        // Typed into the search field of the window's toolbar, then Return.
        kiv::views::ToolbarSearchBarComponent *bar = find_searchbar(*top2);
        ASSERT_NE(bar, nullptr);
        juce::TextEditor &ed = bar->field->getEditor();
        ed.grabKeyboardFocus();
        for (char c : std::string("gain")) ed.keyPressed(juce::KeyPress(c, {}, juce::juce_wchar(c)));
        ed.keyPressed(juce::KeyPress(juce::KeyPress::returnKey));
        juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
        EXPECT_EQ(ed.getText(), "gain");
    }
    EXPECT_EQ(shown_rows(t), (std::vector<std::string>{"gain2"}));
    const std::string read = ocr(snapshot(*t), 3);
    EXPECT_FALSE(ocr_contains(read, "Volume")) << read;
    // A parameter added meanwhile is listed.
    {
        std::string added = dial_json("late", "Late", 200, 20);
        dictionary *bd = dictionary_fromjsonstring(added.c_str());
        dictionary *inner = nullptr;
        dictionary_getdictionary(bd, S("box"), reinterpret_cast<void **>(&inner));
        ASSERT_NE(newobject_fromdictionary(q, inner), nullptr);
        object_free(bd);
        juce::MessageManager::getInstance()->runDispatchLoopUntil(30);
    }
    EXPECT_EQ(shown_rows(t), (std::vector<std::string>{"gain2", "Late"}));
    {
        // The field emptied: every parameter again.
        juce::TextEditor &ed = find_searchbar(*top2)->field->getEditor();
        ed.selectAll();
        ed.keyPressed(juce::KeyPress(juce::KeyPress::backspaceKey));
        ed.keyPressed(juce::KeyPress(juce::KeyPress::returnKey));
        juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
    }
    EXPECT_EQ(shown_rows(t).size(), 3u);

    // cansave 0 greys every cell and refuses edits; 1 allows them again without reopening.
    param_object *vol = named(hub_of(q), "Volume");
    ASSERT_NE(vol, nullptr);
    q->cansave = 0;
    object_attr_touch(q, S("cansave"));
    EXPECT_EQ(object_attr_getlong(table, S("disabled")), 1);
    EXPECT_EQ(dataview_client_celleditable(dv, S("parameter_shortname"), vol), 0);
    jrgba colour{0, 0, 0, 1};
    dataview_client_celltextcolor(dv, jdataview_getnamedcolumn(dv, S("parameter_longname")), vol, &colour);
    double on[4] = {}, off[4] = {};
    ASSERT_EQ(jcolor_getcolor(S("inspector_disabled_text"), on, off), 0);
    EXPECT_NEAR(colour.red, on[0], 1e-6);
    q->cansave = 1;
    object_attr_touch(q, S("cansave"));
    EXPECT_EQ(object_attr_getlong(table, S("disabled")), 0);
    EXPECT_EQ(dataview_client_celleditable(dv, S("parameter_shortname"), vol), 1);
}


// A cell's text and value hold the record's whole value, however long: an
// enumeration of 20 items lists every item under "Range" (cut only to the
// caller's buffer), and its value gives all 20 atoms.
TEST_F(ParamWindowTest, ACellsTextAndValueHoldTheWholeValueHoweverLong) {
    NEED_DISPLAY();
    jpatcher *p = dials({{"gain", "Gain"}});
    void *w = show(p);
    ASSERT_NE(w, nullptr);
    DataViewComponent *t = find_table(*top_of(w));
    ASSERT_NE(t, nullptr);
    jdataview *dv = t->getDataView();
    param_object *gain = named(hub_of(p), "Gain");
    ASSERT_NE(gain, nullptr);
    ASSERT_EQ(object_attr_setlong(gain, S("parameter_type"), PARAM_TYPE_ENUM), KIV_ERR_NONE);
    std::vector<atom> items(20);
    std::string expected;
    for (size_t i = 0; i < items.size(); ++i) {
        const std::string name = "item" + std::to_string(i);
        atom_setsym(&items[i], S(name.c_str()));
        expected += (i ? " " : "") + name;
    }
    ASSERT_EQ(object_attr_setvalueof(gain, S("parameter_enum"), long(items.size()), items.data()), KIV_ERR_NONE);
    ASSERT_EQ(gain->enum_count, 20);

    char text[512];
    dataview_client_celltext(dv, S("parameter_range"), gain, text, sizeof text);
    EXPECT_EQ(std::string(text), expected);
    char cut[8];
    dataview_client_celltext(dv, S("parameter_range"), gain, cut, sizeof cut);
    EXPECT_EQ(std::string(cut), expected.substr(0, 7));
    atom values[32];
    ASSERT_EQ(dataview_client_cellvalue(dv, S("parameter_range"), gain, 32, values), 20);
    EXPECT_EQ(atom_getsym(&values[0]), S("item0"));
    EXPECT_EQ(atom_getsym(&values[19]), S("item19"));
    // A renamed parameter reads its new name at the next question.
    ASSERT_EQ(object_attr_setsym(gain, S("parameter_longname"), S("Loud")), KIV_ERR_NONE);
    dataview_client_celltext(dv, S("parameter_longname"), gain, text, sizeof text);
    EXPECT_EQ(std::string(text), "Loud");
    close(w);
}

// Pixels that differ between two images of the same size (-1: sizes differ).
int differing(const juce::Image &a, const juce::Image &b) {
    if (a.getBounds() != b.getBounds()) return -1;
    int n = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x) n += a.getPixelAt(x, y) != b.getPixelAt(x, y);
    return n;
}

// The tool cells copy a mark drawn once per state: the rows painted so (the
// first paint, which draws the marks, and a later one) have the pixels of the
// marks drawn afresh in every cell, on plain, alternate and selected rows, for
// records with and without their object; a record that loses or regains its
// object shows its new mark at the next paint; so do taller rows and a
// paint at twice the scale.
TEST_F(ParamWindowTest, TheToolCellsCopiedMarksHaveThePixelsOfMarksDrawnAfresh) {
    NEED_DISPLAY();
    jpatcher *p = dials({{"a", "A"}, {"b", "B"}, {"c", "C"}, {"d", "D"}});
    void *w = show(p);
    ASSERT_NE(w, nullptr);
    DataViewComponent *t = find_table(*top_of(w));
    ASSERT_NE(t, nullptr);
    param_hub *h = hub_of(p);
    param_object *a = named(h, "A"), *b = named(h, "B"), *d = named(h, "D");
    ASSERT_TRUE(a && b && d);
    b->parameter_bogus = 1;
    t->getTable()->selectRow(2);
    const juce::Rectangle<int> column = cell(t, a, "tool").getUnion(cell(t, d, "tool"));
    ASSERT_GE(column.getHeight(), 4 * 16);
    auto shot = [&] { return snapshot(*t).getClippedImage(column).createCopy(); };

    kiv::params::param_hub_windata_keepmarks(false);
    const juce::Image fresh = shot();
    kiv::params::param_hub_windata_keepmarks(true);
    const juce::Image first = shot(), later = shot();
    EXPECT_EQ(differing(first, fresh), 0);
    EXPECT_EQ(differing(later, fresh), 0);

    // The marks are there: teal for a record with its object, grey without.
    auto centre = [&](param_object *r) {
        const juce::Rectangle<int> c = cell(t, r, "tool");
        return snapshot(*t).getPixelAt(c.getX() + 8, c.getY() + 4);
    };
    const juce::Colour teal(juce::uint8(61), juce::uint8(164), juce::uint8(181));
    const juce::Colour grey(juce::uint8(128), juce::uint8(128), juce::uint8(128));
    EXPECT_EQ(centre(a), teal);
    EXPECT_EQ(centre(b), grey);
    b->parameter_bogus = 0;
    a->parameter_bogus = 1;
    EXPECT_EQ(centre(a), grey);
    EXPECT_EQ(centre(b), teal);
    kiv::params::param_hub_windata_keepmarks(false);
    const juce::Image swapped = shot();
    kiv::params::param_hub_windata_keepmarks(true);
    EXPECT_EQ(differing(shot(), swapped), 0);

    // Taller rows make the marks again for the new cells; a scaled paint
    // draws them afresh.
    jdataview_setheight(t->getDataView(), 26);
    juce::MessageManager::getInstance()->runDispatchLoopUntil(30);
    const juce::Rectangle<int> taller = cell(t, a, "tool").getUnion(cell(t, d, "tool"));
    ASSERT_EQ(cell(t, a, "tool").getHeight(), 26);
    kiv::params::param_hub_windata_keepmarks(false);
    const juce::Image tallFresh = snapshot(*t).getClippedImage(taller).createCopy();
    const juce::Image scaledFresh = snapshot(*t, 2.0f).getClippedImage(taller * 2).createCopy();
    kiv::params::param_hub_windata_keepmarks(true);
    EXPECT_EQ(differing(snapshot(*t).getClippedImage(taller).createCopy(), tallFresh), 0);
    EXPECT_EQ(differing(snapshot(*t, 2.0f).getClippedImage(taller * 2).createCopy(), scaledFresh), 0);
    a->parameter_bogus = 0;
    close(w);
}

// The View menu's Parameters command of a patcher window opens its hub's
// window (once: choosing it again brings the same window); a patcher without
// parameters has the command greyed.
// A patcher's name is text in the window's title, never read as attributes.
TEST_F(ParamWindowTest, TheTitleHoldsThePatchersNameAsText) {
    NEED_DISPLAY();
    jpatcher *p = dials({{"gain", "Gain"}});
    p->name = S("q\" @title Injected \".kivpat");
    void *w = show(p);
    ASSERT_NE(w, nullptr);
    auto *view = static_cast<t_patcherview *>(object_method(w, S("getpatcherview")));
    ASSERT_TRUE(view && view->patcher);
    symbol *title = object_attr_getsym(view->patcher, S("title"));
    ASSERT_NE(title, nullptr);
    EXPECT_STREQ(title->name, "Parameter Objects in q\" @title Injected \".kivpat");
    juce::Component *top = top_of(w);
    ASSERT_NE(top, nullptr);
    EXPECT_NE(top->getName().toStdString(), "Injected");
}

TEST_F(ParamWindowTest, TheViewMenusParametersCommandOpensTheWindowOfThePatchersHub) {
    NEED_DISPLAY();
    jpatcher *plain = load(patcher_text(R"("rect":[40.0,40.0,300.0,200.0])", {}));
    t_patcherview *pv = view(plain);
    EXPECT_EQ(object_commandenabled(pv, S("showparameters")), 0);

    jpatcher *p = dials({{"gain", "Gain"}});
    param_hub *h = hub_of(p);
    t_patcherview *v = view(p);
    ASSERT_EQ(kiv::params::param_hub_window_of(h), nullptr);
    EXPECT_EQ(object_commandenabled(v, S("showparameters")), 1);
    object_handlecommand(v, S("showparameters"), nullptr, nullptr, nullptr);
    juce::MessageManager::getInstance()->runDispatchLoopUntil(30);
    void *w = kiv::params::param_hub_window_of(h);
    ASSERT_NE(w, nullptr);
    juce::Component *top = top_of(w);
    ASSERT_NE(top, nullptr);
    EXPECT_TRUE(top->isShowing());
    object_handlecommand(v, S("showparameters"), nullptr, nullptr, nullptr);
    juce::MessageManager::getInstance()->runDispatchLoopUntil(30);
    EXPECT_EQ(kiv::params::param_hub_window_of(h), w);
}

// Banks exist only in a device: without one, View > Parameter Banks is greyed
// and its item says so; a hub with a device enables it under its own label.
// A patcher without parameters greys Parameters and Mappings with the reason.
TEST_F(ParamWindowTest, TheBanksCommandIsEnabledOnlyWhereBanksExistAndGreyedItemsSayWhy) {
    NEED_DISPLAY();
    ASSERT_EQ(load_shipped_interface(), 0);
    sysmenu *viewmenu = jmenu_getnative(jmenu_lookup(S("viewmenu")));
    ASSERT_NE(viewmenu, nullptr);
    auto shows = [&](const char *text) { return os::menu_find_id_by_text(viewmenu, text) != 0; };

    jpatcher *plain = load(patcher_text(R"("rect":[40.0,40.0,300.0,200.0])", {}));
    t_patcherview *pv = view(plain);
    EXPECT_EQ(object_commandenabled(pv, S("showparameters")), 0);
    EXPECT_EQ(object_commandenabled(pv, S("showmappings")), 0);
    EXPECT_EQ(object_commandenabled(pv, S("showparameterbanks")), 0);
    EXPECT_TRUE(shows("Parameters (no parameters in this patcher)"));
    EXPECT_TRUE(shows("Mappings (no parameters in this patcher)"));
    EXPECT_TRUE(shows("Parameter Banks (only in a device)"));

    jpatcher *p = dials({{"gain", "Gain"}});
    param_hub *h = hub_of(p);
    t_patcherview *v = view(p);
    EXPECT_EQ(object_commandenabled(v, S("showparameters")), 1);
    EXPECT_TRUE(shows("Parameters"));
    EXPECT_EQ(object_commandenabled(v, S("showparameterbanks")), 0);

    // The hub of a device has banks.
    if (!class_findbyname(S("nobox"), S("kfl_device"))) {
        class_record *dev = class_new("kfl_device", nullptr, nullptr, long(sizeof(object_header)), nullptr, 0);
        class_register(S("nobox"), dev);
    }
    void *device = object_alloc(class_findbyname(S("nobox"), S("kfl_device")));
    ASSERT_NE(device, nullptr);
    h->state->plug_device = device;
    EXPECT_EQ(object_commandenabled(v, S("showparameterbanks")), 1);
    EXPECT_TRUE(shows("Parameter Banks"));
    EXPECT_FALSE(shows("Parameter Banks (only in a device)"));
    h->state->plug_device = nullptr;
    object_free(device);
}

// The shown cells ask the table for their enabled states: a cell whose
// attribute stops applying to its record greys when its row is redrawn, and
// the table's disabled flag greys every shown cell and frees them again.
TEST_F(ParamWindowTest, TheShownCellsTakeTheirEnabledStatesFromTheTable) {
    NEED_DISPLAY();
    jpatcher *p = dials({{"gain", "Gain"}, {"pan", "Pan"}});
    void *w = show(p);
    ASSERT_NE(w, nullptr);
    juce::Component *top = top_of(w);
    ASSERT_NE(top, nullptr);
    DataViewComponent *t = find_table(*top);
    ASSERT_NE(t, nullptr);
    jdataview *dv = t->getDataView();
    param_object *gain = named(hub_of(p), "Gain"), *pan = named(hub_of(p), "Pan");
    ASSERT_TRUE(gain && pan);
    auto component = [&](param_object *r, const char *column) { return shown_cell(t, r, S(column)); };
    auto settle = [] { juce::MessageManager::getInstance()->runDispatchLoopUntil(50); };
    for (const char *column : {"tool", "parameter_longname", "parameter_type", "parameter_maxval"}) {
        ASSERT_NE(component(gain, column), nullptr) << column;
        EXPECT_TRUE(component(gain, column)->isEnabled()) << column;
    }

    // The type no longer chosen in the table: Gain's type cell greys, Pan's stays.
    const unsigned char enable = gain->parameter_type_enable;
    gain->parameter_type_enable = 0;
    jdataview_redrawrow(dv, gain);
    settle();
    ASSERT_NE(component(gain, "parameter_type"), nullptr);
    EXPECT_FALSE(component(gain, "parameter_type")->isEnabled());
    EXPECT_TRUE(component(gain, "parameter_longname")->isEnabled());
    EXPECT_TRUE(component(pan, "parameter_type")->isEnabled());
    gain->parameter_type_enable = enable;

    // cansave 0 greys every shown cell; 1 frees them, without reopening.
    p->cansave = 0;
    object_attr_touch(p, S("cansave"));
    settle();
    for (param_object *r : {gain, pan})
        for (const char *column : {"tool", "parameter_longname", "parameter_type", "parameter_maxval"}) {
            ASSERT_NE(component(r, column), nullptr) << column;
            EXPECT_FALSE(component(r, column)->isEnabled()) << column;
        }
    p->cansave = 1;
    object_attr_touch(p, S("cansave"));
    settle();
    for (param_object *r : {gain, pan})
        for (const char *column : {"tool", "parameter_longname", "parameter_type", "parameter_maxval"})
            EXPECT_TRUE(component(r, column)->isEnabled()) << column;
    close(w);
}

// A flag of a record's value attribute changed between two paints is seen by
// the next: the cell greys and takes the disabled text colour at once, and
// comes back when the flag is cleared (the answers kept per record follow
// every change of an attribute's flags).
TEST_F(ParamWindowTest, AFlagChangedBetweenPaintsIsSeenByTheNextPaint) {
    NEED_DISPLAY();
    jpatcher *p = dials({{"gain", "Gain"}, {"pan", "Pan"}});
    void *w = show(p);
    ASSERT_NE(w, nullptr);
    juce::Component *top = top_of(w);
    ASSERT_NE(top, nullptr);
    DataViewComponent *t = find_table(*top);
    ASSERT_NE(t, nullptr);
    jdataview *dv = t->getDataView();
    param_object *gain = named(hub_of(p), "Gain"), *pan = named(hub_of(p), "Pan");
    ASSERT_TRUE(gain && pan);
    void *valueof = object_attr_get(gain->owner, S("valueof"));
    ASSERT_NE(valueof, nullptr);
    symbol *column = S("parameter_initial");
    auto component = [&](param_object *r) { return shown_cell(t, r, column); };
    juce::Image image(juce::Image::ARGB, std::max(1, top->getWidth()), std::max(1, top->getHeight()), true);
    auto paint = [&] {
        juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
        juce::Graphics g(image);
        top->paintEntireComponent(g, true);
    };
    auto greyed = [&](param_object *r) {
        jrgba colour{0, 0, 0, 1};
        dataview_client_celltextcolor(dv, jdataview_getnamedcolumn(dv, column), r, &colour);
        double on[4] = {}, off[4] = {};
        EXPECT_EQ(jcolor_getcolor(S("inspector_disabled_text"), on, off), 0);
        return std::abs(colour.red - on[0]) < 1e-6 && std::abs(colour.green - on[1]) < 1e-6 &&
               std::abs(colour.blue - on[2]) < 1e-6;
    };
    auto set_flag = [&](const char *flag, long value) {
        atom a;
        atom_setlong(&a, value);
        if (object_attr_attr_get(valueof, column, S(flag)))
            return object_attr_attr_setvalueof(valueof, column, S(flag), 1, &a);
        return object_attr_addattr_atoms(valueof, column, flag, S("long"), 0, 1, &a);
    };
    paint();
    ASSERT_NE(component(gain), nullptr);
    EXPECT_TRUE(component(gain)->isEnabled());
    EXPECT_FALSE(greyed(gain));
    for (const char *flag : {"invisible", "disabled", "inspector"}) {
        const long hides = std::string(flag) == "inspector" ? 0 : 1;
        ASSERT_EQ(set_flag(flag, hides), KIV_ERR_NONE) << flag;
        jdataview_redrawrow(dv, gain);
        paint();
        ASSERT_NE(component(gain), nullptr) << flag;
        EXPECT_FALSE(component(gain)->isEnabled()) << flag;
        EXPECT_TRUE(greyed(gain)) << flag;
        EXPECT_TRUE(component(pan)->isEnabled()) << flag;
        EXPECT_FALSE(greyed(pan)) << flag;
        ASSERT_EQ(set_flag(flag, 1 - hides), KIV_ERR_NONE) << flag;
        jdataview_redrawrow(dv, gain);
        paint();
        EXPECT_TRUE(component(gain)->isEnabled()) << flag;
        EXPECT_FALSE(greyed(gain)) << flag;
    }
    close(w);
}

// The window's canvas leaves the area the table's rows fill themselves
// unfilled: painted over magenta, no pixel of the window stays magenta, with
// plain rows (an area left out), a selected row or translucent row colours
// (nothing left out), and after scrolling.
TEST_F(ParamWindowTest, TheCanvasLeavesTheRowsTheirAreaAndEveryPixelIsPainted) {
    NEED_DISPLAY();
    std::vector<std::pair<std::string, std::string>> names;
    for (int i = 0; i < 40; ++i) names.emplace_back("d" + std::to_string(i), "Dial " + std::to_string(i));
    jpatcher *p = dials(names);
    void *w = show(p);
    ASSERT_NE(w, nullptr);
    juce::Component *top = top_of(w);
    ASSERT_NE(top, nullptr);
    DataViewComponent *t = find_table(*top);
    ASSERT_NE(t, nullptr);
    jdataview *dv = t->getDataView();
    const juce::Colour magenta(0xffff00ffu);
    auto magenta_left = [&] {
        juce::Image image(juce::Image::ARGB, top->getWidth(), top->getHeight(), true);
        {
            juce::Graphics g(image);
            g.fillAll(magenta);
            top->paintEntireComponent(g, true);
        }
        int count = 0;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x) count += image.getPixelAt(x, y) == magenta;
        return count;
    };
    const juce::Rectangle<int> area = t->opaqueAreaNow();
    EXPECT_FALSE(area.isEmpty());
    EXPECT_TRUE(t->getLocalBounds().contains(area));
    EXPECT_EQ(magenta_left(), 0);

    t->getTable()->scrollToEnsureRowIsOnscreen(39);
    juce::MessageManager::getInstance()->runDispatchLoopUntil(30);
    EXPECT_FALSE(t->opaqueAreaNow().isEmpty());
    EXPECT_EQ(magenta_left(), 0);

    t->getTable()->selectRow(38);
    EXPECT_TRUE(t->opaqueAreaNow().isEmpty());
    EXPECT_EQ(magenta_left(), 0);
    t->getTable()->deselectAllRows();

    const jrgba saved = dv->rowcolor1;
    dv->rowcolor1.alpha = 0.5;
    EXPECT_TRUE(t->opaqueAreaNow().isEmpty());
    EXPECT_EQ(magenta_left(), 0);
    dv->rowcolor1 = saved;
    EXPECT_FALSE(t->opaqueAreaNow().isEmpty());
    close(w);
}

TEST_F(ParamWindowTest, AWindowOpenedDisabledShowsItsCellsGreyedWithoutAQueuedRefresh) {
    NEED_DISPLAY();
    jpatcher *p = dials({{"gain", "Gain"}, {"pan", "Pan"}});
    p->cansave = 0;
    param_hub *h = hub_of(p);
    object_method(h, S("show_window"));
    void *w = kiv::params::param_hub_window_of(h);
    ASSERT_NE(w, nullptr);
    juce::Component *top = top_of(w);
    ASSERT_NE(top, nullptr);
    DataViewComponent *t = find_table(*top);
    ASSERT_NE(t, nullptr);
    jdataview *dv = t->getDataView();
    // The table was told it is disabled before any view showed it: the view
    // asked the states as it built its cells, and no refresh waits to redo it.
    EXPECT_FALSE(dv->impl->cellspending.load());
    for (param_object *r : {named(h, "Gain"), named(h, "Pan")}) {
        ASSERT_NE(r, nullptr);
        for (const char *column : {"tool", "parameter_longname", "parameter_type"}) {
            juce::Component *c = shown_cell(t, r, S(column));
            ASSERT_NE(c, nullptr) << column;
            EXPECT_FALSE(c->isEnabled()) << column;
        }
    }
    // Saving allowed again while shown: the shown cells follow.
    p->cansave = 1;
    object_attr_touch(p, S("cansave"));
    juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
    juce::Component *c = shown_cell(t, named(h, "Gain"), S("parameter_type"));
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(c->isEnabled());
    close(w);
}

}  // namespace
}  // namespace kiv::test
