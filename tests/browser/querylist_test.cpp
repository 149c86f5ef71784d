// The query list and the reference bar on real lists under Xvfb: a provider's
// kind shown with its count, "Show More" and ten rows; empty kinds take no
// row; the prefix and substring filters; the reference bar built from a
// dictionary, its long category cut at 150 rows until a real click on its
// header, and the selection it reports.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/appfixture.h"
#include "browser/objectdatabase.h"
#include "browser/querylist.h"
#include "dataview/realinput.h"
#include "kiv/attribute.h"
#include "kiv/dicthelpers.h"
#include "kiv/dictionary.h"
#include "kiv/jpatcher.h"
#include "kiv/object.h"
#include "kiv/searchpath.h"
#include "kiv/sysmem.h"
#include "kiv/themes.h"
#include "support/tempfolder.h"
#include "support/ui/drawntext.h"
#include "listheaders.h"

namespace {

using namespace kiv;

// Boxes made inside a patcher receive messages by name, go on screen through OnDesktop, and are
// judged by the row count of their ListBox and by text read back from a snapshot. The provider,
// the list settings and the object database are shared by the whole process, so the fixtures reset
// them around a test. The first fixture installs the provider below and needs a display. The
// second installs none and calls querykinds_builtin directly, so it opens no window.
symbol *S(const char *s) { return gensym(s); }
// A list without a model counts as empty, so a missing model fails on the number instead of on a
// null pointer.
int rows(juce::ListBox *l) { return l->getModel() ? l->getModel()->getNumRows() : 0; }

// Answers for one kind with 13 + 2 = 15 entries, which is more than the ten shown before "Show
// More". Other kinds get an empty vector and so no row.
std::vector<std::pair<symbol *, symbol *>> provider(symbol *kind) {
    std::vector<std::pair<symbol *, symbol *>> out;
    if (kind == S("abstractions")) {
        for (int i = 0; i < 13; i++) out.push_back({S(("abs" + std::to_string(i)).c_str()), S("patcher")});
        // The two names differ in the case of their first letter: the prefix "cy" matches one of
        // them, the substring "ycl" both.
        out.push_back({S("cycler"), S("patcher")});
        out.push_back({S("Cycle"), S("patcher")});
    }
    return out;
}

class QueryListTest : public kiv::test::AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        // GTEST_SKIP returns from SetUp here, yet TearDown still runs, so it has to cope with a
        // null patcher and an empty desk.
        if (!kiv::test::gui_start()) GTEST_SKIP() << "needs a display";
        patcher_classes_init();
        querylist_reset_for_tests();
        querylist_set_provider(&provider);
        jcolor_init();
        if (dictionary *d = dictionary_fromjsonstring(R"({"id":"kivwindow_posttext","oncolor":[0.0,0.0,0.0,1.0]})")) {
            jcolor_fromdictionary(d);
            object_free(d);
        }
        kiv::test::define_header_colours();
        patcher = object_new_typed(S("nobox"), S("jpatcher"), 0, nullptr);
        ASSERT_NE(patcher, nullptr);
    }
    // The window goes first because it was built on a component that belongs to a box in the
    // patcher.
    void TearDown() override {
        desk.reset();
        if (patcher) object_free(patcher);
        querylist_set_provider(nullptr);
        querylist_reset_for_tests();
        AppTest::TearDown();
    }
    // Returns the object inside the new box, not the box itself, or null when the box could not be
    // made.
    void *make(const char *cls) {
        void *b = newobject_sprintf(patcher, "@kivclass %s @patching_rect 0. 0. 300. 600.", cls);
        return b ? jbox_get_object(b) : nullptr;
    }
    // The accessor is passed in so that the same steps serve querylist_component and
    // refbar_component. "newpatcherview" is sent before the accessor is asked. A failed ASSERT
    // leaves this helper but not the calling test.
    void show(void *box, juce::Component *(*component)(void *)) {
        object_method(box, S("newpatcherview"), nullptr);
        juce::Component *c = component(box);
        ASSERT_NE(c, nullptr);
        desk = std::make_unique<kiv::test::OnDesktop>(*c, juce::Rectangle<int>{50, 50, 300, 600});
        // Gives the message loop 20 ms, so that the window is laid out and painted before a test
        // reads it.
        juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
    }
    static std::vector<std::string> categories(void *box) {
        long n = 0;
        symbol **names = nullptr;
        // The object allocates the array and the caller frees it. The names are copied into
        // strings first.
        object_method(box, S("getcategories"), &n, &names);
        std::vector<std::string> out;
        for (long i = 0; i < n; i++) out.push_back(names[i]->name);
        if (names) sysmem_freeptr(names);
        return out;
    }
    void *patcher = nullptr;
    std::unique_ptr<kiv::test::OnDesktop> desk;
};

TEST_F(QueryListTest, AProvidersKindShowsTenRowsAndShowMore) {
    void *q = make("querylist");
    ASSERT_NE(q, nullptr);
    // This 13 counts kinds; that the provider also makes 13 "abs" entries is a coincidence.
    EXPECT_EQ(categories(q).size(), 13u) << "every kind, also the empty ones";
    EXPECT_EQ(categories(q)[1], "abstractions");
    show(q, &querylist_component);
    juce::ListBox *l = querylist_listbox(q);
    ASSERT_NE(l, nullptr);
    // One header plus ten of the 15 entries. "Show More" is visible but adds no row to the count.
    EXPECT_EQ(rows(l), 1 + 10) << "empty kinds take no row";
    const std::string read = kiv::test::ocr(kiv::test::snapshot(*querylist_component(q)));
    EXPECT_TRUE(kiv::test::ocr_contains(read, "abstractions (15)")) << read;
    EXPECT_TRUE(kiv::test::ocr_contains(read, "Show More")) << read;
    EXPECT_TRUE(kiv::test::ocr_contains(read, "abs1")) << read;

    // The prefix filter: case matters.
    object_method(q, S("perform_filter_startswith"), S("cy"));
    // The header and "cycler"; "Cycle" starts with a capital.
    EXPECT_EQ(rows(l), 1 + 1);
    // A text of 100 characters is cut to its first 63.
    object_method(q, S("perform_filter_startswith"), S((std::string("abs1") + std::string(96, 'x')).c_str()));
    // The cut text is "abs1" and 59 times x, which matches nothing, and a kind without matches
    // loses its header as well.
    EXPECT_EQ(rows(l), 0);
    // An empty text switches the filter off and brings back the ten-row limit.
    object_method(q, S("perform_filter_startswith"), S(""));
    EXPECT_EQ(rows(l), 1 + 10);
    object_method(q, S("perform_filter_contains"), S("ycl"));
    EXPECT_EQ(rows(l), 1 + 2);
    object_method(q, S("perform_filter_contains"), S(""));
}

// A kind's header row is the shaded section header with its lines above and below.
TEST_F(QueryListTest, KindHeadersAreShadedWithALineAboveAndBelow) {
    void *q = make("querylist");
    ASSERT_NE(q, nullptr);
    show(q, &querylist_component);
    juce::ListBox *l = querylist_listbox(q);
    ASSERT_NE(l, nullptr);
    ASSERT_GT(rows(l), 1);
    // Row 0 is the header of the one kind that has entries.
    kiv::test::expect_shaded_header(*l, 0, true);
}

// Builds a dictionary with three methods and the given number of attributes; the caller frees it.
// "OBJARG_NAME" gets no row in the bar, while "int" keeps its row although its digest is a
// placeholder. For two attributes the loop writes "attr0":{"digest":"setting
// 0"},"attr1":{"digest":"setting 1"}, with the comma before the second entry.
dictionary *reference(int attributes) {
    std::string s = R"({"methods":{"bang":{"digest":"Output a bang"},"OBJARG_NAME":{},"int":{"digest":"TEXT_HERE",)"
                    R"("displayname":""}},"attributes":{)";
    for (int i = 0; i < attributes; i++)
        s += (i ? "," : "") + std::string("\"attr") + std::to_string(i) + R"(":{"digest":"setting )" +
             std::to_string(i) + "\"}";
    return dictionary_fromjsonstring((s + "}}").c_str());
}

TEST_F(QueryListTest, TheReferenceBarCutsALongCategoryUntilItsHeaderIsClicked) {
    void *r = make("refbar");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(object_attr_getsym(r, S("classnamespace")), S("box"));
    dictionary *d = reference(180);
    ASSERT_NE(d, nullptr);
    object_method(r, S("dictionary_categories"), d);
    EXPECT_EQ(categories(r), (std::vector<std::string>{"methods", "attributes"}));
    show(r, &refbar_component);
    juce::ListBox *l = refbar_listbox(r);
    ASSERT_NE(l, nullptr);
    // Row 0 is the methods header, rows 1 and 2 are "bang" and "int", row 3 is the attributes
    // header, and 150 of the 180 attributes follow. The row numbers used below rest on this
    // layout.
    EXPECT_EQ(rows(l), 1 + 2 + 1 + 150);
    std::string read = kiv::test::ocr(kiv::test::snapshot(*refbar_component(r)));
    EXPECT_TRUE(kiv::test::ocr_contains(read, "methods")) << read;
    EXPECT_TRUE(kiv::test::ocr_contains(read, "Output a bang")) << read;
    EXPECT_FALSE(kiv::test::ocr_contains(read, "TEXT_HERE")) << read;

    // A click on the attributes header right of its triangle shows them all.
    const juce::Rectangle<int> header = l->getRowPosition(3, true);
    // The row position is relative to the list, but the click is relative to the whole component,
    // so the point is converted.
    desk->click(refbar_component(r)->getLocalPoint(l, juce::Point<int>(150, header.getCentreY())));
    EXPECT_EQ(rows(l), 1 + 2 + 1 + 180);

    // Selecting an item reports its category and name.
    l->selectRow(2);
    EXPECT_STREQ(object_attr_getsym(r, S("selectedname"))->name, "int");
    long n = 0;
    atom *av = nullptr;
    // A zero count and a null pointer make the getter allocate the atoms, which are freed below.
    object_attr_getvalueof(r, S("selecteditem"), &n, &av);
    ASSERT_EQ(n, 2);
    EXPECT_EQ(atom_getsym(&av[0]), S("methods"));
    EXPECT_EQ(atom_getsym(&av[1]), S("int"));
    sysmem_freeptr(av);

    // The substring filter reads digests too.
    object_method(r, S("perform_filter_contains"), S("a bang"));
    // The methods header and "bang", whose digest is "Output a bang"; its name alone would not
    // match.
    EXPECT_EQ(rows(l), 1 + 1);
    object_free(d);
}

// Without an installed provider the kinds list what this machine has: the
// object database's classes and the patcher, sound and MIDI files on the
// search path; a kind with no source stays empty.
class BuiltinKindsTest : public kiv::test::AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        objdata_reset_for_tests();
        querylist_set_provider(nullptr);
    }
    void TearDown() override {
        objdata_reset_for_tests();
        AppTest::TearDown();
    }
    // Joins the entries as "name:role" in the order they arrive, so comparing the string checks
    // the sorting too.
    static std::string listed(const char *kind) {
        std::string out;
        for (const auto &[name, role] : querykinds_builtin(S(kind)))
            out += (out.empty() ? "" : " ") + std::string(name->name) + ":" + role->name;
        return out;
    }
    kiv::test::TempFolder paths;
};

TEST_F(BuiltinKindsTest, ObjectsComeFromTheDatabaseAndFilesFromTheSearchPath) {
    EXPECT_EQ(listed("objects"), "") << "no database loaded";
    short interfaces = paths.add_folder("interfaces");
    paths.write(interfaces, "obj-qlookup.json",
                R"({"zeta":{"digest":"z","category":["Basic"]},"alpha":{"digest":"a","category":["Basic"]},)"
                R"("Beta":{"digest":"b","category":["math"]}})");
    ASSERT_EQ(objdata_load(interfaces, {}), 0);
    // Sorted without regard to case: in plain byte order "Beta" would come before "alpha".
    EXPECT_EQ(listed("objects"), "alpha:object Beta:object zeta:object");

    short lib = paths.add_folder("lib");
    // Patcher names lose their extension in the list while sound and MIDI files keep theirs.
    // "loop.WAV" shows that the case of the extension does not matter, and the help file and the
    // text file must turn up in none of the lists.
    for (const char *f : {"b-synth.kivpat", "A-echo.kivpat", "A-echo.kivhelp", "loop.WAV", "song.mid", "notes.txt"})
        paths.write(lib, f, "x");
    short more = paths.add_folder("more");
    paths.write(more, "b-synth.kivpat", "x");  // the same name in a second folder is listed once
    path_addpath(lib, 0, 0);
    path_addpath(more, 0, 0);
    EXPECT_EQ(listed("abstractions"), "A-echo:patcher b-synth:patcher");
    EXPECT_EQ(listed("audio"), "loop.WAV:audiofile");
    EXPECT_EQ(listed("midi"), "song.mid:midifile");
    EXPECT_EQ(listed("clippings"), "");
    path_removepath(lib);
    path_removepath(more);
    // The list follows the search path as it is now, so taking both folders off empties it
    // although the files still exist.
    EXPECT_EQ(listed("abstractions"), "");
}

}  // namespace
