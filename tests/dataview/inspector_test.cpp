// The inspector model over real patchers and boxes: rows and cells, value
// editors, undoable edits and freezing, tabs and row order, recent
// attributes and their file, and object lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "app/preferences.h"
#include "boxes/undo.h"
#include "dataview/inspector_internal.h"
#include "graphics/uitime.h"
#include "os/testanswer.h"
#include "kiv/atom.h"
#include "kiv/attrstate.h"
#include "kiv/dataview.h"
#include "kiv/dictionary.h"
#include "kiv/inspector.h"
#include "kiv/jbox.h"
#include "kiv/jpatcher.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/textfield.h"
#include "patcher/boxqueries.h"
#include "patcher/patcherqueries.h"
#include "support/support.h"
#include "support/tempfolder.h"
#include "support/ui/inspectordouble.h"

namespace kiv::test {
namespace {

// Drives the inspector mostly as the data view would: messages carry a column name and a row
// pointer, and the results are read back from cell text, editor kinds, the undo stack and the
// inspected boxes' attributes. The fixture loads patchers from generated JSON, and each inspector
// gets an empty holder patcher of its own. An inspector is made after the attributes it is meant
// to show are set up, unless the test is about a live change. The recent-attribute lists and the
// attributes of the "insptest" class outlive a single test, so the lists are cleared at the start
// and a changed class attribute is put back.
symbol *S(const char *s) { return gensym(s); }
// Carries a whole number in a pointer-sized message argument, such as an atom count, a tab index
// or a row parity. The step through intptr_t gives the number the width of a pointer before the
// cast.
void *P(long v) { return reinterpret_cast<void *>(intptr_t(v)); }

// Owns what a test makes: patchers go into one list and other objects into a second, and both are
// freed in TearDown. Tests do not free their inspectors themselves; they only free the object
// lists and the attribute values they asked for.
struct InspectorModel : ::testing::Test {
    void SetUp() override {
        inspector_doubles_start();
        // The recent lists belong to no inspector, so names recorded by one test would still be
        // there in the next.
        inspector_recent_clear();
        clear_posts();
    }
    void TearDown() override {
        // Newest first: inspect() adds its holder patcher after the patcher whose boxes it looks
        // at, so the holder is freed while those boxes still exist.
        for (auto it = patchers.rbegin(); it != patchers.rend(); ++it) object_free(*it);
        // These go after the patchers, so a controller handed to an inspector is still alive while
        // the holder patchers are freed.
        for (void *o : made) object_free(o);
        clear_posts();
    }
    // A patcher holding boxes of the given classes, ids obj-1, obj-2, ...
    jpatcher *patcher(const std::vector<std::string> &classes) {
        // Ids count from 1 while the loop counts from 0. The left edges are 20, 80, 140 and so on
        // with a width of 50, so neighbouring boxes keep a gap of 10. With no classes the array
        // stays empty and the patcher holds no boxes.
        std::string boxes;
        for (size_t i = 0; i < classes.size(); ++i) {
            if (i) boxes += ",";
            boxes += R"({"box":{"id":"obj-)" + std::to_string(i + 1) + R"(","kivclass":")" + classes[i] +
                     R"(","patching_rect":[)" + std::to_string(20 + 60 * i) + R"(,20,50,20]}})";
        }
        const std::string text = R"({"patcher":{"rect":[0,0,600,400],"boxes":[)" + boxes + "]}}";
        void *p = jpatcher_load_frombuffer(nullptr, 0, text.c_str(), long(text.size()), 0, nullptr);
        // Recorded here, so no caller may free the patcher as well.
        patchers.push_back(p);
        return static_cast<jpatcher *>(p);
    }
    static void *box(jpatcher *p, int n) {
        return jpatcher_getboxbyid(p, gensym(("obj-" + std::to_string(n)).c_str()));
    }
    // Every call makes a fresh holder, so one test can keep several inspectors on the same box.
    // The boxtarget flag is handed on unchanged.
    void *inspect(std::vector<void *> objects, bool boxtarget = false) {
        jpatcher *holder = patcher({});
        return inspector_make(holder, objects, boxtarget);
    }
    static void *row(void *insp, const char *name) { return inspector_getrow(insp, S(name)); }
    // Asks which editor the value column would use for a row and returns its kind and options. The
    // message also fills a third result, which no test needs here.
    static std::pair<long, long> component(void *insp, const char *name) {
        int32_t kind = 0, options = 0;
        void *extra = nullptr;
        object_method(insp, S("value_rowcomponent"), S("value"), row(insp, name), &kind, &options, &extra);
        return {kind, options};
    }
    std::vector<void *> patchers, made;
};

TEST_F(InspectorModel, RowsAndCellsShowLabelsHiddenNamesFrozenValuesAndMenus) {
    jpatcher *p = patcher({"insptest"});
    void *insp = inspect({box(p, 1)});
    ASSERT_NE(insp, nullptr);
    // Only the attrname column hides the name; the label in the name column stays readable.
    EXPECT_EQ(inspector_celltext(insp, "attrname", row(insp, "_private")), "(hidden)");
    EXPECT_EQ(inspector_celltext(insp, "name", row(insp, "_private")), "Private");
    EXPECT_EQ(inspector_celltext(insp, "value", row(insp, "size")), "12");

    // The vector is gone when this statement ends, so the later uses of the list rely on it not
    // holding on to that array.
    objectlist *list = objectlist_new(1, std::vector<void *>{box(p, 1)}.data());
    objectlist_freeze(list, S("size"), 1);
    EXPECT_EQ(inspector_celltext(insp, "name", row(insp, "size")), "Size {12}");
    int32_t length = 0;
    object_method(insp, S("getcelltextlength"), S("name"), row(insp, "size"), &length);
    // "Size" is 4 characters, the space 1 and "{12}" 4, which makes 9: the frozen value counts, a
    // terminating zero does not.
    EXPECT_EQ(length, 9);

    // Freezing twice keeps the second value; unfreezing keeps the value but shows no braces.
    object_attr_setlong(box(p, 1), S("size"), 14);
    objectlist_freeze(list, S("size"), 1);
    EXPECT_EQ(inspector_celltext(insp, "name", row(insp, "size")), "Size {14}");
    objectlist_freeze(list, S("size"), 0);
    EXPECT_EQ(inspector_celltext(insp, "name", row(insp, "size")), "Size");
    // Starting from a count of 0 and a null pointer asks the call to supply the memory, which the
    // caller then frees with sysmem_freeptr.
    long n = 0;
    atom *av = nullptr;
    ASSERT_EQ(object_attr_attr_getvalueof(box(p, 1), S("size"), S("freezevalue"), &n, &av), KIV_ERR_NONE);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(atom_getlong(av), 14);
    sysmem_freeptr(av);
    EXPECT_EQ(objectlist_anyfrozen(list, S("size")), 0);
    object_free(list);

    // The menus have three items each. For "mode" the value 7 matches none of them and gives -1,
    // while 1 gives 1. For "pick" the value 7 comes back as 7, so its current entry is not limited
    // to positions in the list.
    const struct {
        const char *attr;
        long value;
        long index;
    } menus[] = {{"mode", 7, -1}, {"pick", 7, 7}, {"mode", 1, 1}};
    for (const auto &m : menus) {
        object_attr_setlong(box(p, 1), S(m.attr), m.value);
        atom items[16];
        // The count goes in as the room in the items array and comes back as the number of items.
        // The current entry starts at -2, so a result of -1 must have been written by the call.
        long count = 16, current = -2;
        char *enabled = nullptr;
        object_method(insp, S("getcellmenu"), S("value"), row(insp, m.attr), &count, items, &enabled, &current);
        EXPECT_EQ(count, 3) << m.attr;
        EXPECT_EQ(current, m.index) << m.attr << " " << m.value;
    }
}

TEST_F(InspectorModel, ClearedTextAttributesShowAnEmptyCell) {
    jpatcher *p = patcher({"insptest"});
    void *insp = inspect({box(p, 1)});
    ASSERT_NE(insp, nullptr);
    // A symbol attribute never set and a box's unset scripting name hold the
    // empty symbol; a set one shows its text.
    object_attr_setsym(box(p, 1), S("file"), S("a.txt"));
    const struct {
        const char *attr, *text;
    } cases[] = {{"bigstr", ""}, {"varname", ""}, {"file", "a.txt"}};
    for (const auto &c : cases) {
        // A missing row must fail here, since its text could otherwise pass for the empty cell
        // that two of the cases expect.
        ASSERT_NE(row(insp, c.attr), nullptr) << c.attr;
        EXPECT_EQ(inspector_celltext(insp, "value", row(insp, c.attr)), c.text) << c.attr;
    }
}

TEST_F(InspectorModel, TitlesNameOneClassOrSayMultipleObjects) {
    jpatcher *p = patcher({"insptest", "insptest", "insptest2"});
    // Boxes 1 and 2 share a class, while box 3 is of another, so the first list can be titled with
    // a class name and the second cannot.
    objectlist *same = objectlist_new(2, std::vector<void *>{box(p, 1), box(p, 2)}.data());
    objectlist *mixed = objectlist_new(2, std::vector<void *>{box(p, 1), box(p, 3)}.data());
    EXPECT_STREQ(inspector_gettitle(same, 0, 0)->name, "insptest");
    EXPECT_STREQ(inspector_gettitle(mixed, 0, 0)->name, "multiple objects");
    // With the last argument set, a list of mixed classes gets an empty title instead of the
    // words.
    EXPECT_STREQ(inspector_gettitle(mixed, 0, 1)->name, "");
    object_free(same);
    object_free(mixed);
}

TEST_F(InspectorModel, ValueEditorsFollowTheAttributeStyle) {
    jpatcher *p = patcher({"insptest"});
    void *insp = inspect({box(p, 1)});
    // Done before the table is checked, because the options expected for "flag" are those of a
    // disabled attribute.
    object_attr_setdisabled(box(p, 1), S("flag"), 1);
    // Kind and options vary separately: "big" and "bigstr" both get kind 2 but with options 72 and
    // 17480. Kind 0 with options 0, as for "ro", means the value has no editor.
    const struct {
        const char *attr;
        long kind, options;
    } cases[] = {{"fileclear", 2, 65545}, {"file", 2, 25},      {"patch", 2, 25},       {"app", 2, 25},
                 {"big", 2, 72},          {"bigstr", 2, 17480}, {"scan", 2, 132104},    {"pick", 5, 9},
                 {"face", 5, 58},         {"flag", 1, 4096},    {"plain", 2, 256},      {"whole", 2, 512},
                 {"ro", 0, 0},            {"mode", 5, 8}};
    for (const auto &c : cases) {
        ASSERT_NE(row(insp, c.attr), nullptr) << c.attr;
        auto [kind, options] = component(insp, c.attr);
        EXPECT_EQ(kind, c.kind) << c.attr;
        // Compared as a whole number, so a single option too many or too few fails the attribute.
        EXPECT_EQ(options, c.options) << c.attr;
    }
    // A read-only instance attribute still gets a text editor.
    objectlist *list = objectlist_new(1, std::vector<void *>{box(p, 1)}.data());
    // The mark is set on this one box's attribute, and the inspector already open must answer
    // differently for it: "ro" goes from kind 0 to kind 2.
    object_attr_addattr_parse(box(p, 1), S("ro"), "instanceattr", S("long"), 0, "1");
    EXPECT_EQ(component(insp, "ro").first, 2);
    object_free(list);
}

TEST_F(InspectorModel, BoxEditsAreOneUndoStepPerChange) {
    jpatcher *p = patcher({"insptest", "insptest"});
    auto *c = static_cast<jpatchercontroller *>(jpatcher_get_controller(p));
    ASSERT_NE(c, nullptr);
    void *insp = inspect({box(p, 1), box(p, 2)}, true);
    void *r = row(insp, "size");
    // Only the growth of the stack is checked, so steps already on it do not matter.
    const long before = linklist_getsize(c->undo->undostack);
    // The begin and end messages bracket one change. The three values set between them, as in a
    // drag, must add one undo step together, not three.
    object_method(insp, S("value_beginchange"), S("value"), r);
    for (long v : {3, 4, 5}) {
        atom a;
        atom_setlong(&a, v);
        // P(1) is the number of atoms that follow in &a, not a value.
        object_method(insp, S("value_setvalue"), S("value"), r, P(1), &a);
    }
    object_method(insp, S("value_endchange"), S("value"));
    EXPECT_EQ(linklist_getsize(c->undo->undostack), before + 1);
    // The expected name is looked up under the same key as the transaction, so rewording the label
    // does not break the test.
    const char *label = "";
    kivelements_getlabel(S("transactions"), S("attrchange"), &label);
    EXPECT_STREQ(jpatchercontroller_topundoname(c), label);
    // Box 2 is read because one edit must reach every inspected box, and 5 is the last of the
    // three values.
    EXPECT_EQ(object_attr_getlong(box(p, 2), S("size")), 5);
    // A single undo must carry both boxes from 5 back to 12, past the values 3 and 4 set in
    // between.
    jpatchercontroller_undo(c);
    EXPECT_EQ(object_attr_getlong(box(p, 1), S("size")), 12);
    EXPECT_EQ(object_attr_getlong(box(p, 2), S("size")), 12);
}

TEST_F(InspectorModel, APatchersOwnAttributeIsOnePatcherStep) {
    jpatcher *p = patcher({});
    auto *c = static_cast<jpatchercontroller *>(jpatcher_get_controller(p));
    // The patcher itself is inspected here and holds no boxes, so the edit can only be about its
    // own attribute.
    void *insp = inspect({p});
    ASSERT_NE(insp, nullptr);
    void *r = row(insp, "gridsize");
    ASSERT_NE(r, nullptr);
    const long before = linklist_getsize(c->undo->undostack);
    atom g[2];
    atom_setfloat(&g[0], 21);
    atom_setfloat(&g[1], 22);
    object_method(insp, S("value_beginchange"), S("value"), r);
    // The grid size is a pair, so both atoms go in one call with a count of 2.
    object_method(insp, S("value_setvalue"), S("value"), r, P(2), g);
    object_method(insp, S("value_endchange"), S("value"));
    EXPECT_EQ(linklist_getsize(c->undo->undostack), before + 1);
    const char *label = "";
    // The step carries its own name, "patcherattrchange", where an edit to boxes is named
    // "attrchange".
    kivelements_getlabel(S("transactions"), S("patcherattrchange"), &label);
    EXPECT_STREQ(jpatchercontroller_topundoname(c), label);
}

TEST_F(InspectorModel, DroppedRowsMakeMessageBoxesWithTheirNameAsText) {
    jpatcher *p = patcher({"insptest"});
    jpatcher *target = patcher({"insptest"});
    void *insp = inspect({box(p, 1)});
    // Targets that name their drop role as an attribute.
    object_addattr(target, attribute_new("droprole", S("symbol"), 0, nullptr, nullptr));
    object_attr_setsym(target, S("droprole"), S("patcher"));  // the test boxes answer "box" themselves
    const long boxes = jpatcher_get_count(target);
    // The message goes to the row, with the drop target as its argument. A drop on the patcher
    // adds a box; the cord count further down shows that it is not connected to anything.
    object_method(row(insp, "size"), S("dropaction"), target, nullptr);
    EXPECT_EQ(jpatcher_get_count(target), boxes + 1);
    // A name that looks like more attributes stays the box's text.
    objectlist *list = objectlist_new(1, std::vector<void *>{box(p, 1)}.data());
    // The quote and the "@" would end the text and start an attribute if the name were pasted
    // unquoted into the description of a new box.
    symbol *odd = S("a\" @kivclass toggle");
    objectlist_addattr(list, odd, S("atom"), 0, nullptr);
    object_free(list);
    void *oddrow = nullptr;
    // The name was added to the box through a list, and this message tells the inspector of it
    // before its row is looked up.
    object_method(insp, S("attr_added"), odd);
    oddrow = row(insp, odd->name);
    ASSERT_NE(oddrow, nullptr);
    // The next two checks confirm what the following drops depend on: box 1 answers "box" as its
    // role and knows its patcher.
    symbol *role = object_attr_getsym(box(target, 1), S("droprole"));
    ASSERT_STREQ(role ? role->name : "-", "box");
    ASSERT_EQ(jbox_get_patcher(box(target, 1)), target);
    // Dropped on a box instead of the patcher, so besides the new message box a cord into the
    // target is expected.
    object_method(row(insp, "gain"), S("dropaction"), box(target, 1), nullptr);
    EXPECT_EQ(jpatcher_get_count(target), boxes + 2);
    object_method(oddrow, S("dropaction"), box(target, 1), nullptr);
    EXPECT_EQ(jpatcher_get_count(target), boxes + 3);
    // Every new box is a message box whose text is the row's name and " $1",
    // and the ones dropped on the box feed its left inlet.
    std::vector<std::string> texts;
    long cords = 0;
    for (void *b = jpatcher_get_firstobject(target); b; b = jbox_get_nextobject(b)) {
        void *o = jbox_get_object(b);
        // The target's own "insptest" box is in this walk too and must not be counted among the
        // new ones.
        if (!o || object_classname(o) != S("message")) continue;
        texts.push_back(kiv::test::attr_text(o, "text"));
    }
    // Only cords that end in the left inlet of box 1 count. The drops of "gain" and of the odd
    // name give 2; "size" was dropped on the patcher and gives none.
    for (void *l = jpatcher_get_firstline(target); l; l = jpatchline_get_nextline(l))
        if (jpatchline_get_box2(l) == box(target, 1) && jpatchline_get_inletnum(l) == 0) ++cords;
    // Sorting frees the checks from the order in which the patcher lists its boxes: the odd name
    // comes before "gain" and "size".
    std::sort(texts.begin(), texts.end());
    // (The odd name's stray quote is read as the start of a quoted word.)
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_NE(texts[0].find("@kivclass toggle $1"), std::string::npos) << texts[0];
    EXPECT_EQ(texts[1], "gain $1");
    EXPECT_EQ(texts[2], "size $1");
    EXPECT_EQ(cords, 2) << jbox_getnuminlets(static_cast<jbox *>(box(target, 1)));
    // The box that was dropped on must still be of its own class after all this, whatever the odd
    // name says.
    EXPECT_EQ(object_classname(jbox_get_object(box(target, 1))), S("insptest"));
}

TEST_F(InspectorModel, AFreedInspecteeEmptiesTheTableAndLeavesTheOthers) {
    jpatcher *p = patcher({"insptest", "insptest"});
    void *insp = inspect({box(p, 1), box(p, 2)});
    auto *dv = static_cast<jdataview *>(object_attr_getobj(insp, S("dv")));
    EXPECT_GT(jdataview_getnumrows(dv), 0);
    // Fetched beforehand, because the box can no longer be looked up once it is deleted.
    void *gone = box(p, 1);
    jpatcher_deleteobj(p, gone);
    // The table loses all its rows, even though the second box is still there and could be shown.
    EXPECT_EQ(jdataview_getnumrows(dv), 0);
    // The list keeps the other box: it is still inspected.
    objectlist *list = inspector_getinspectees(insp);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->count, 1);
    EXPECT_EQ(list->objects[0], box(p, 2));
}

TEST_F(InspectorModel, TabsOrderSearchAndCategories) {
    jpatcher *p = patcher({"insptest", "insptest2"});
    void *insp = inspect({box(p, 1)});
    controller_double *ctl = controller_double_new();
    // The fixture frees the controller after the patchers, so it outlasts both inspectors that use
    // it here.
    made.push_back(ctl);
    object_attr_setobj(insp, S("controller"), ctl);
    // Orders 2, none and -1 sort as 2, none, -1 whatever the labels.
    objectlist *list = objectlist_new(1, std::vector<void *>{box(p, 1)}.data());
    object_attr_addattr_parse(box(p, 1), S("gain"), "order", S("long"), 0, "-1");
    object_attr_addattr_parse(box(p, 1), S("gain"), "category", S("symbol"), 0, "Look");
    object_attr_addattr_parse(box(p, 1), S("mode"), "category", S("symbol"), 0, "Look");
    object_attr_addattr_parse(box(p, 1), S("mode"), "label", S("symbol"), 0, "Aardvark");
    object_free(list);
    // A new inspector, so that its rows are built with the orders, categories and label just set.
    insp = inspect({box(p, 1)});
    object_attr_setobj(insp, S("controller"), ctl);
    object_method(insp, S("selectview"), P(4));  // the controller names "Look"
    // By label alone the order would be Aardvark, Gain, Size. Size leads because of its order 2,
    // and Gain with -1 comes after Aardvark, which has none.
    EXPECT_EQ(inspector_shownrows(insp), (std::vector<std::string>{"Size", "Aardvark", "Gain"}));
    // A search in capitals finds a lower-case label and hides the others.
    object_method(insp, S("selectview"), P(3));
    // More than one row must show before the search, or a single row afterwards would prove
    // nothing.
    ASSERT_GT(inspector_shownrows(insp).size(), 1u);
    // "ARDV" matches the second to fifth letters of "Aardvark", so the search ignores case and
    // need not start at the beginning of a label.
    inspector_setfiltertext(insp, S("ARDV"));
    object_method(insp, S("selectview"), P(3));
    EXPECT_EQ(inspector_shownrows(insp), (std::vector<std::string>{"Aardvark"}));
    inspector_setfiltertext(insp, S(""));
    // A category named after an SVG file is shown without its ending.
    object_attr_addattr_parse(box(p, 1), S("whole"), "category", S("symbol"), 0, "Shapes.svg");
    // The category was set after the last inspector was made, so another one is opened to show it.
    void *svg = inspect({box(p, 1)});
    object_method(svg, S("selectview"), P(3));
    auto *sdv = static_cast<jdataview *>(object_attr_getobj(svg, S("dv")));
    std::vector<std::string> sections;
    for (long i = 0; i < jdataview_numsections(sdv); ++i)
        sections.push_back(jdataview_section_getname(jdataview_getnthsection(sdv, i))->name);
    EXPECT_NE(std::find(sections.begin(), sections.end(), "Shapes"), sections.end());
    // Checked as well, so that a section with the full file name beside the shortened one also
    // fails.
    EXPECT_EQ(std::find(sections.begin(), sections.end(), "Shapes.svg"), sections.end());

    // Two classes: uncategorised attributes go under "Uncategorized".
    void *both = inspect({box(p, 1), box(p, 2)});
    object_method(both, S("selectview"), P(3));
    auto *dv = static_cast<jdataview *>(object_attr_getobj(both, S("dv")));
    bool uncategorized = false;
    // Adds up over all sections, since the test does not depend on where "Uncategorized" stands
    // among them.
    for (long s = 0; s < jdataview_numsections(dv); ++s)
        uncategorized |= std::string(jdataview_section_getname(jdataview_getnthsection(dv, s))->name) == "Uncategorized";
    EXPECT_TRUE(uncategorized);
}

TEST_F(InspectorModel, RecentAttributesKeepTheLastFourAndTheirFile) {
    jpatcher *p = patcher({"insptest"});
    void *b = box(p, 1);
    // Five names go into a list that holds four, so the oldest, "size", falls out. Read back
    // newest first, the list is flag, pick, mode, gain.
    for (const char *name : {"size", "gain", "mode", "pick", "flag"}) inspector_recent_add(b, S(name), 1);
    long n = 0;
    symbol **names = nullptr;
    // The flag 1 picks the list shared by all boxes, kept in the file under "jboxattr", and needs
    // no object. With 0 the list is that of the object's class, such as "insptest".
    inspector_recent_get(nullptr, 1, &n, &names);
    ASSERT_EQ(n, 4);
    EXPECT_STREQ(names[0]->name, "flag");
    EXPECT_STREQ(names[3]->name, "gain");
    sysmem_freeptr(names);
    // An invisible attribute is never recorded.
    object_attr_setinvisible(b, S("gain"), 1);
    inspector_recent_add(b, S("gain"), 0);
    // Looks in the class's list, since "gain" already went into the shared one above, before it
    // was made invisible.
    EXPECT_EQ(inspector_recent_contains(b, S("gain"), 0), 0);

    TempFolder folder;
    short path = folder.default_path();
    {
        // The inner block closes the stream, so the text is in the file before the hook reads it.
        std::ofstream f(folder.file(path, "inspector_recent.kivpref"));
        f << R"({"jboxattr":["a","b","c","d","e"],"insptest":["size"]})";
    }
    // Empties the lists, so whatever is found next must have come from the file.
    inspector_recent_clear();
    // The hook reads the file when called with 1 and writes it when called with 2.
    inspector_recent_filehook(1, path);
    inspector_recent_get(nullptr, 1, &n, &names);
    // The file holds five names and the first four are kept, so "a" stays the most recent and "e"
    // is dropped.
    ASSERT_EQ(n, 4);
    EXPECT_STREQ(names[0]->name, "a");
    EXPECT_STREQ(names[3]->name, "d");
    sysmem_freeptr(names);
    EXPECT_EQ(inspector_recent_contains(b, S("size"), 0), 1);
    inspector_recent_add(b, S("whole"), 1);
    inspector_recent_filehook(2, path);
    // Opened only after the hook has written, to read the new contents and not the five names put
    // there above.
    std::ifstream in(folder.file(path, "inspector_recent.kivpref"));
    std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(written.find("\"whole\""), std::string::npos) << written;
}

TEST_F(InspectorModel, ObjectListOperations) {
    jpatcher *p = patcher({"insptest", "insptest2"});
    void *a = box(p, 1), *b = box(p, 2);
    objectlist *empty = objectlist_new(0, nullptr);
    // An empty list has no class to share, so the answer is no, while questions about every entry
    // are true when there are none. A null list is not the same as an empty one and equals
    // nothing.
    EXPECT_EQ(objectlist_issameclass(empty), 0);
    EXPECT_EQ(objectlist_allinheritab(empty), 1);
    EXPECT_EQ(objectlist_equalsatoms(empty, 0, nullptr), 1);
    EXPECT_EQ(objectlist_containsall(empty, 0, nullptr), 1);
    EXPECT_EQ(objectlist_equalsatoms(nullptr, 0, nullptr), 0);

    void *ab[] = {a, b}, *ba[] = {b, a}, *aa[] = {a, a};
    objectlist *lab = objectlist_new(2, ab), *lba = objectlist_new(2, ba);
    atom bas[2];
    atom_setobj(&bas[0], b);
    atom_setobj(&bas[1], a);
    // Both comparisons go entry by entry, so {a, b} and {b, a} differ.
    EXPECT_EQ(objectlist_equalsatoms(lab, 2, bas), 0);
    EXPECT_EQ(objectlist_equal(lab, lba), 0);
    // Containing asks only whether each given object is in the list: order does not matter, and a
    // repeated object needs just one match.
    EXPECT_EQ(objectlist_containsall(lab, 2, ba), 1);
    EXPECT_EQ(objectlist_containsall(lab, 2, aa), 1);
    EXPECT_EQ(objectlist_equalsarray(lab, 2, aa), 1);

    void *aba[] = {a, b, a};
    objectlist *twice = objectlist_new(3, aba);
    // Takes out one entry, and the last match at that: {a, b, a} becomes {a, b}. Taking the first
    // would leave {b, a}.
    objectlist_remove(twice, a);
    ASSERT_EQ(twice->count, 2);
    EXPECT_EQ(twice->objects[0], a);
    EXPECT_EQ(twice->objects[1], b);

    // Common names keep the first entry's order and only what every entry shows.
    long n = 0;
    symbol **names = nullptr;
    // The call supplies the array of names, which is freed below; the symbols in it are not.
    objectlist_getcommonattrnames(lab, &n, &names);
    bool size = false, mode = false;
    // Both classes show "size", but "mode" belongs to "insptest" alone and must be missing.
    for (long i = 0; i < n; ++i) size |= names[i] == S("size"), mode |= names[i] == S("mode");
    EXPECT_TRUE(size);
    EXPECT_FALSE(mode);
    sysmem_freeptr(names);

    // A long that names no live object is refused, as a message and as a set value.
    jpatcher *holder = patcher({});
    void *insp = inspector_make(holder, {a});
    atom bogus;
    atom_setlong(&bogus, 123456);
    // The same bad value arrives by two routes, first as a message and then through the attribute
    // setter, and both must refuse it and keep the old list.
    for (bool message : {true, false}) {
        // Posts from making the inspector or from the first round must not pass for the error
        // expected in this one.
        clear_posts();
        if (message)
            typedmess(insp, S("inspectees"), 1, &bogus);
        else
            object_attr_setvalueof(insp, S("inspectees"), 1, &bogus);
        objectlist *kept = inspector_getinspectees(insp);
        ASSERT_EQ(kept->count, 1);
        EXPECT_EQ(kept->objects[0], a);
        bool error = false;
        for (const Post &post : drain_posts()) error |= post.kind == POSTKIND_ERROR || post.text.find("names no object") != std::string::npos;
        EXPECT_TRUE(error) << message;
    }
    for (objectlist *l : {empty, lab, lba, twice}) object_free(l);
}

// A client that takes the notified object out of the list while it is notified.
objectlist *g_notifylist = nullptr;
// Senders in the order their notifications arrived, repeats included. The test empties it just
// before it notifies.
std::vector<void *> g_notified;
// Answers only to "poke", so other notifications leave the list alone. A notify method is not told
// which list the sender is in, hence the global, which must be set before the list is notified.
void *remover_notify(void *, symbol *, symbol *msg, void *sender, void *) {
    if (msg == S("poke")) {
        g_notified.push_back(sender);
        objectlist_remove(g_notifylist, sender);
    }
    return nullptr;
}

TEST_F(InspectorModel, ANotifiedClientMayTakeTheObjectOut) {
    jpatcher *p = patcher({"insptest", "insptest", "insptest"});
    // Set up once in the life of the program, so running the test again does not register the
    // class twice.
    static class_record *cls = [] {
        class_record *c = class_new("insp_remover", nullptr, nullptr, long(sizeof(object_header) + 8), nullptr, 0);
        class_addmethod(c, reinterpret_cast<method>(&remover_notify), "notify", atomtype_cant, 0);
        class_register(S("nobox"), c);
        return c;
    }();
    void *client = object_alloc(cls);
    made.push_back(client);
    void *objs[] = {box(p, 1), box(p, 2), box(p, 3)};
    g_notifylist = objectlist_new(3, objs);
    objectlist_attach(g_notifylist, client);
    g_notified.clear();
    // At place 0 the client removes objs[0], so objs[1] moves to 0 and objs[2] to 1. Place 1 then
    // holds objs[2], which is removed too, leaving objs[1] as the one entry.
    objectlist_notify(g_notifylist, S("poke"), nullptr);
    // The first is taken out, the second moves into its place and is passed over.
    EXPECT_EQ(g_notified, (std::vector<void *>{objs[0], objs[2]}));
    EXPECT_EQ(g_notifylist->count, 1);
    // The client outlives the list, as the fixture frees it in TearDown, so the two are parted
    // before the list goes.
    objectlist_detach(g_notifylist, client);
    object_free(g_notifylist);
    // Cleared so that nothing reaches the freed list through the global later.
    g_notifylist = nullptr;
}

}  // namespace
}  // namespace kiv::test

namespace kiv::test {
namespace {

// "insptest2" has so few attributes of its own that both the starting order and the full contents
// of the Basic tab can be written out.
TEST_F(InspectorModel, RowsStartInTheirOrderAndTheBasicTabFallsBack) {
    jpatcher *p = patcher({"insptest2"});
    void *insp = inspect({box(p, 1)});
    auto *dv = static_cast<jdataview *>(object_attr_getobj(insp, S("dv")));
    // Size has order 2: it comes first whatever its label.
    ASSERT_GT(jdataview_getnumrows(dv), 0);
    EXPECT_EQ(inspector_celltext(insp, "name", jdataview_section_getnthrow(jdataview_getdefaultsection(dv), 0)), "Size");
    // "insptest2" has no basic attribute and four attributes that are no box
    // attributes (size, gain, shared, other): with the one basic "varname"
    // those five make the Basic tab.
    object_method(insp, S("selectview"), P(0));
    std::vector<std::string> basic = inspector_shownrows(insp);
    // Only the contents of the tab matter here, not their order. The sort goes by character code,
    // so the lower-case "shared" comes after all the capitals.
    std::sort(basic.begin(), basic.end());
    EXPECT_EQ(basic, (std::vector<std::string>{"Gain", "Other", "Scripting Name", "Size", "shared"}));
}

TEST_F(InspectorModel, TwoPressesOnTheAllTabWithinASecondOpenOneMenu) {
    jpatcher *p = patcher({"insptest"});
    void *insp = inspect({box(p, 1)});
    // Time now moves only through ui::advance, so the gaps between the presses are exact.
    ui::test_clock(true);
    os::testanswer_clear();
    // One answer is queued for each menu expected. An opened menu uses one up, so the number left
    // tells how many have opened.
    os::testanswer_push_popup_id(0);
    os::testanswer_push_popup_id(0);
    symbol *all = inspector_tabname(insp, 3);
    ui::advance(5000);
    EXPECT_EQ(inspector_categorymenu(insp, nullptr, all, 0), 1);
    ui::advance(400);
    // Only 400 ms have passed since the menu opened, so nothing opens and the second answer stays
    // in the queue.
    EXPECT_EQ(inspector_categorymenu(insp, nullptr, all, 0), 0);
    EXPECT_EQ(os::testanswer_pending(), 1u);
    ui::advance(700);
    // Now 1100 ms after the first menu but just 700 after the refused press. That it opens shows
    // the second is counted from the last menu, not from the last press.
    EXPECT_EQ(inspector_categorymenu(insp, nullptr, all, 0), 1);
    EXPECT_EQ(os::testanswer_pending(), 0u);
    // Another tab opens nothing; no tab at all forgets the last menu.
    EXPECT_EQ(inspector_categorymenu(insp, nullptr, inspector_tabname(insp, 0), 0), 0);
    // The answers and the test clock are shared with other tests. The checks above are all
    // EXPECTs, so a failed one still lets this clean-up run.
    os::testanswer_clear();
    ui::test_clock(false);
}

TEST_F(InspectorModel, ChangesSeenByAnOwnedInspectorAreRecent) {
    jpatcher *p = patcher({"insptest"});
    void *b = box(p, 1);
    void *insp = inspect({b});
    controller_double *ctl = controller_double_new();
    made.push_back(ctl);
    // Set before any attribute changes, since the changes are to be noted by an inspector that has
    // a controller.
    object_attr_setobj(insp, S("controller"), ctl);
    // Five box attributes changed in turn: the last four, most recent first.
    std::vector<symbol *> boxattrs;
    long n = 0;
    symbol **names = nullptr;
    objectlist *list = objectlist_new(1, &b);
    objectlist_getcommonattrnames(list, &n, &names);
    // Collects the first five attributes that have a row and are marked there as box attributes,
    // so the test needs no fixed list of names.
    for (long i = 0; i < n && boxattrs.size() < 5; ++i) {
        void *r = row(insp, names[i]->name);
        if (r && static_cast<attreditor *>(r)->boxattr) boxattrs.push_back(names[i]);
    }
    sysmem_freeptr(names);
    object_free(list);
    ASSERT_EQ(boxattrs.size(), 5u);
    for (symbol *a : boxattrs) {
        long vn = 0;
        atom *vv = nullptr;
        // Each value is written back unchanged, which leaves the box as it was and still counts as
        // a change for the recent list.
        object_attr_getvalueof(b, a, &vn, &vv);
        object_attr_setvalueof(b, a, vn, vv);
        if (vv) sysmem_freeptr(vv);
    }
    long rn = 0;
    symbol **recent = nullptr;
    inspector_recent_get(nullptr, 1, &rn, &recent);
    ASSERT_EQ(rn, 4);
    // Newest first: place 0 holds boxattrs[4] and place 3 holds boxattrs[1]. The first one
    // changed, boxattrs[0], has fallen out.
    for (long i = 0; i < 4; ++i) EXPECT_EQ(recent[i], boxattrs[size_t(4 - i)]);
    sysmem_freeptr(recent);
    // An attribute of the class goes to the class's own list; the Recent tab shows both.
    object_attr_setlong(b, S("size"), 3);
    EXPECT_EQ(inspector_recent_contains(b, S("size"), 0), 1);
    object_method(insp, S("selectview"), P(2));
    // Four box attributes and "size" make 5 rows. If "patching_rect" is among the four still
    // remembered it has no row on this tab, so 4 are expected; boxattrs[0] is not asked about,
    // having dropped out.
    EXPECT_EQ(inspector_shownrows(insp).size(), boxattrs[1] == S("patching_rect") || boxattrs[2] == S("patching_rect") ||
                                                        boxattrs[3] == S("patching_rect") || boxattrs[4] == S("patching_rect")
                                                    ? 4u
                                                    : 5u);
}

}  // namespace
}  // namespace kiv::test

namespace kiv::test {
namespace {

TEST_F(InspectorModel, RevertInstanceAttributesRenamesAndVisibility) {
    jpatcher *p = patcher({"insptest"});
    void *b = box(p, 1);
    void *insp = inspect({b});
    // Revert returns to the value the row was made with; the changed test follows it.
    void *size = row(insp, "size");
    object_attr_setlong(b, S("size"), 40);
    EXPECT_EQ(inspector_haschanged(size), 1);
    inspector_revert(insp, size);
    EXPECT_EQ(object_attr_getlong(b, S("size")), 12);
    EXPECT_EQ(inspector_haschanged(size), 0);

    // Two added attributes are numbered 1 and 2; only instance attributes are removed.
    inspector_addattr(insp);
    inspector_addattr(insp);
    ASSERT_NE(row(insp, "untitled_attr_1"), nullptr);
    ASSERT_NE(row(insp, "untitled_attr_2"), nullptr);
    int32_t kind = 0, options = 0;
    void *extra = nullptr;
    // Asks about the name column this time: an added attribute can be renamed, so its name gets
    // the text editor, kind 2.
    object_method(insp, S("name_rowcomponent"), S("name"), row(insp, "untitled_attr_1"), &kind, &options, &extra);
    EXPECT_EQ(kind, 2);
    inspector_removeattr(insp, size);
    // "size" comes from the class, so the request to remove it does nothing and even the row
    // object is the same.
    EXPECT_EQ(row(insp, "size"), size);
    inspector_removeattr(insp, row(insp, "untitled_attr_2"));
    EXPECT_EQ(row(insp, "untitled_attr_2"), nullptr);
    EXPECT_EQ(object_attr_get(b, S("untitled_attr_2")), nullptr);

    // Renaming to the same name changes nothing; a new name moves the attribute and its row.
    void *r1 = row(insp, "untitled_attr_1");
    atom name;
    atom_setsym(&name, S("untitled_attr_1"));
    object_method(insp, S("name_setvalue"), S("name"), r1, P(1), &name);
    EXPECT_EQ(row(insp, "untitled_attr_1"), r1);
    atom_setsym(&name, S("speed"));
    object_method(insp, S("name_setvalue"), S("name"), r1, P(1), &name);
    // The row object itself is kept and now answers to the new name, so a pointer to it stays good
    // across a rename.
    EXPECT_EQ(row(insp, "speed"), r1);
    EXPECT_EQ(row(insp, "untitled_attr_1"), nullptr);
    EXPECT_NE(object_attr_get(b, S("speed")), nullptr);
    EXPECT_EQ(object_attr_get(b, S("untitled_attr_1")), nullptr);

    // An attribute made invisible loses its row; made visible again it gets one.
    object_attr_setinvisible(b, S("gain"), 1);
    // The inspector is already open, so the row must go and come back with the change itself,
    // without a new inspector.
    EXPECT_EQ(row(insp, "gain"), nullptr);
    object_attr_setinvisible(b, S("gain"), 0);
    EXPECT_NE(row(insp, "gain"), nullptr);
}

// Rows keep what they read of an attribute's own attributes between
// inspectors; every change to those attributes is read again.
TEST_F(InspectorModel, AttributesOfAttributesChangedSinceTheLastInspectorAreReadAgain) {
    jpatcher *p = patcher({"insptest", "insptest"});
    void *b = box(p, 1), *other = box(p, 2);
    // Opens a new inspector on each call and joins what its "size" row read, as in "Size|Look|2",
    // so one comparison covers label, category and order.
    auto keys = [&](void *target) {
        void *insp = inspect({target});
        auto *r = static_cast<attreditor *>(row(insp, "size"));
        if (!r) return std::string("(no row)");
        return std::string(r->label->name) + "|" + r->category->name + "|" + std::to_string(r->order);
    };
    EXPECT_EQ(keys(b), "Size|Look|2");

    // Written through the class's attribute: every object's next inspector reads it.
    void *shared = object_attr_get(b, S("size"));
    atom v;
    atom_setsym(&v, S("Bigness"));
    object_attr_setvalueof(shared, S("label"), 1, &v);
    EXPECT_EQ(keys(other), "Bigness|Look|2");
    atom_setsym(&v, S("Size"));
    object_attr_setvalueof(shared, S("label"), 1, &v);  // the class serves the other tests too
    EXPECT_EQ(keys(other), "Size|Look|2");

    // A local copy changes one object only; hidden and shown again through its own attribute.
    object_attr_addattr_parse(b, S("size"), "order", S("long"), 0, "-1");
    EXPECT_EQ(keys(b), "Size|Look|-1");
    // Box 2 still reads the class's attribute, which shows that the order went into a copy held by
    // box 1 alone.
    EXPECT_EQ(keys(other), "Size|Look|2");
    object_attr_addattr_parse(b, S("size"), "invisible", S("long"), 0, "1");
    EXPECT_EQ(keys(b), "(no row)");
    atom zero;
    atom_setlong(&zero, 0);
    object_attr_attr_setvalueof(b, S("size"), S("invisible"), 1, &zero);
    // The order is still -1, so hiding and showing changed the same copy and did not replace it.
    EXPECT_EQ(keys(b), "Size|Look|-1");

    // The copy freed: the class's attribute again; a new copy is read afresh even at the old address.
    object_deleteattr(b, S("size"));
    EXPECT_EQ(keys(b), "Size|Look|2");
    object_attr_addattr_parse(b, S("size"), "category", S("symbol"), 0, "Again");
    EXPECT_EQ(keys(b), "Size|Again|2");
    // Takes the local copy off again before the box is freed with its patcher.
    object_deleteattr(b, S("size"));
}

TEST_F(InspectorModel, ColumnsInsetsAndFonts) {
    jpatcher *p = patcher({"insptest"});
    void *insp = inspect({box(p, 1)});
    auto *dv = static_cast<jdataview *>(object_attr_getobj(insp, S("dv")));
    jcolumn *attrname = jdataview_getnamedcolumn(dv, S("attrname"));
    ASSERT_NE(attrname, nullptr);
    // The column exists from the start but is hidden, so it can be looked up before it is shown.
    EXPECT_EQ(jcolumn_getvisible(attrname), 0);
    EXPECT_EQ(inspector_areattrnamesvisible(insp), 0);
    inspector_setattrnamesvisible(insp, 1);
    EXPECT_EQ(inspector_areattrnamesvisible(insp), 1);
    EXPECT_EQ(jcolumn_getwidth(attrname), 120);
    // The widths are read with the attribute names showing: 120 for them, 160 for labels and 180
    // for values.
    EXPECT_EQ(jcolumn_getwidth(jdataview_getnamedcolumn(dv, S("name"))), 160);
    EXPECT_EQ(jcolumn_getwidth(jdataview_getnamedcolumn(dv, S("value"))), 180);
    // The bottom inset leaves both insets at the top inset.
    object_attr_setlong(insp, S("top_inset"), 6);
    object_attr_setlong(insp, S("bottom_inset"), 9);
    long ix = 0, iy = 0;
    jdataview_getinset(dv, &ix, &iy);
    EXPECT_EQ(ix, 6);
    EXPECT_EQ(iy, 6);
    // The inspector's own font size reaches the data view.
    object_attr_setfloat(insp, S("fontsize"), 17.);
    EXPECT_EQ(jdataview_getfontsize(dv), 17.);
    // The even and odd row colours answer "getcellcolor".
    jrgba odd{}, even{};
    // The argument after the row tells its parity: 1 asks for the odd colour, "frgba", and 0 for
    // the even one, "brgba".
    object_method(insp, S("getcellcolor"), S("value"), row(insp, "size"), P(1), &odd);
    object_method(insp, S("getcellcolor"), S("value"), row(insp, "size"), P(0), &even);
    jrgba f{}, bcol{};
    // Writes four doubles starting at red, which relies on the colour's parts lying one after
    // another from there.
    object_attr_getdouble_array(insp, S("frgba"), 4, &f.red);
    object_attr_getdouble_array(insp, S("brgba"), 4, &bcol.red);
    EXPECT_EQ(odd.red, f.red);
    EXPECT_EQ(even.red, bcol.red);
}

TEST_F(InspectorModel, FreezingAMultiObjectRowTogglesAndSetsTheFrozenValue) {
    jpatcher *p = patcher({"insptest", "insptest"});
    void *a = box(p, 1), *b = box(p, 2);
    void *insp = inspect({a, b});
    objectlist *one = objectlist_new(1, &b);
    // Only b is frozen, so the two-object row below starts out in a mixed state.
    objectlist_freeze(one, S("size"), 1);  // b frozen at 12
    object_free(one);
    auto *r = static_cast<attreditor *>(row(insp, "size"));
    // The freeze command toggles: some object frozen, so all unfreeze.
    objectlist_freeze(r->objects, S("size"), objectlist_anyfrozen(r->objects, S("size")) ? 0 : 1);
    EXPECT_EQ(objectlist_anyfrozen(r->objects, S("size")), 0);
    // Both boxes still hold 12, so that is what each is frozen at before the values are moved to
    // 30 and 31.
    objectlist_freeze(r->objects, S("size"), 1);
    object_attr_setlong(a, S("size"), 30);
    object_attr_setlong(b, S("size"), 31);
    EXPECT_EQ(objectlist_anyfrozenchanged(r->objects, S("size")), 1);
    // Puts each box back to its own frozen value, after which neither differs from it any more.
    inspector_setfrozenvalue(insp, r);
    EXPECT_EQ(object_attr_getlong(a, S("size")), 12);
    EXPECT_EQ(object_attr_getlong(b, S("size")), 12);
    EXPECT_EQ(objectlist_anyfrozenchanged(r->objects, S("size")), 0);
}

}  // namespace
}  // namespace kiv::test

namespace kiv::test {
namespace {

TEST_F(InspectorModel, AnSvgCategoryShowsItsImage) {
    TempFolder folder;
    {
        // The file is closed at the end of this block, before an inspector looks for the image.
        std::ofstream f(folder.file(folder.default_path(), "inspshape.svg"));
        f << R"(<svg xmlns="http://www.w3.org/2000/svg" width="12" height="12"><rect width="12" height="12" fill="#f00"/></svg>)";
    }
    jpatcher *p = patcher({"insptest"});
    object_attr_addattr_parse(box(p, 1), S("whole"), "category", S("symbol"), 0, "inspshape.svg");
    object_attr_addattr_parse(box(p, 1), S("plain"), "category", S("symbol"), 0, "nothere.svg");
    void *insp = inspect({box(p, 1)});
    object_method(insp, S("selectview"), P(3));
    auto *dv = static_cast<jdataview *>(object_attr_getobj(insp, S("dv")));
    // Each pointer starts at the value that would fail its check: null where an image is expected,
    // and non-null where none is. A section that never turns up therefore fails the test.
    void *found = nullptr, *missing = reinterpret_cast<void *>(1);
    for (long i = 0; i < jdataview_numsections(dv); ++i) {
        jdataview_section *s = jdataview_getnthsection(dv, i);
        // Sections go by the file name without its ending, so the comparisons below leave out
        // ".svg".
        const std::string name = jdataview_section_getname(s)->name;
        if (name == "inspshape") found = jdataview_section_geticon(s);
        if (name == "nothere") missing = jdataview_section_geticon(s);
    }
    EXPECT_NE(found, nullptr);
    EXPECT_EQ(missing, nullptr);  // a name that is not found gives no image
}

}  // namespace
}  // namespace kiv::test
