// Theme colours: the colour table and its notification, theme files written
// and read back, attributes that follow a colour, the "themecolor" box, and
// the installed-theme list.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <mutex>
#include <string>
#include <vector>

#include "graphics/graphics.h"
#include "graphics/themes.h"
#include "kiv/atomarray.h"
#include "kiv/attribute.h"
#include "kiv/dicthelpers.h"
#include "kiv/path.h"
#include "kiv/sysmem.h"
#include "kiv/dictionary.h"
#include "kiv/jgraphics.h"
#include "kiv/themes.h"
#include "objects/controlsupport.h"
#include "support/support.h"
#include "support/tempfolder.h"

namespace kiv {
// Exercises the colour table from three sides: direct calls, theme files on disk and objects that
// react to a change. Colours enter the table through define or theme_read, and a change is then
// passed on to linked attributes, C++ listeners and "themecolor" boxes. The table, the recorder
// log and the posts are shared by all tests, so the fixture resets them before and after each one.
// ThemecolorTest adds a recorder to each outlet of a box, so its output can be read back from the
// log as text.
void themecolor_initclass();
}

namespace {

using namespace kiv;
using namespace kiv::test;
namespace ctl = kiv::test::control;

// EXPECT_NE only records a failure and goes on, so a null result still reaches the caller, which
// has to check it.
dictionary *colour_dict(const char *json) {
    dictionary *d = dictionary_fromjsonstring(json);
    EXPECT_NE(d, nullptr) << json;
    return d;
}

void define(const char *json) {
    dictionary *d = colour_dict(json);
    // A fatal assertion here leaves only this helper, not the calling test, which carries on
    // without the colour.
    ASSERT_NE(d, nullptr);
    EXPECT_NE(jcolor_fromdictionary(d), nullptr);
    // The colour stays in the table after its dictionary is freed; the tests look it up
    // afterwards.
    object_free(d);
}

// An object with one colour attribute of four floats.
struct t_swatch {
    object_header header;
    double colour[4];
    long count;
};

class_record *swatch_class() {
    static class_record *c = [] {
        class_record *r = class_new("h29swatch", nullptr, nullptr, long(sizeof(t_swatch)), nullptr, 0);
        // Four is the capacity of the array. The count and the values are found by their offsets
        // in t_swatch, so the attribute must follow the struct when that changes.
        void *attr = attr_offset_array_new("bgcolor", gensym("float64"), 4, 0, nullptr, nullptr,
                                           long(offsetof(t_swatch, count)), long(offsetof(t_swatch, colour)));
        class_addattr(r, attr);
        class_register(gensym("nobox"), r);
        return r;
    }();
    return c;
}

class ThemesTest : public ::testing::Test {
protected:
    void SetUp() override {
        jcolor_init();
        jcolorlistener_init();
        // The reset comes after both init calls, so a test starts from an empty table even if an
        // earlier one left colours behind.
        themes::reset_for_tests();
        ctl::log().clear();
        clear_posts();
    }
    void TearDown() override {
        themes::reset_for_tests();
        ctl::log().clear();
        clear_posts();
    }
    TempFolder paths;
};

TEST_F(ThemesTest, ComponentsFromFilesFollowTheirTypes) {
    struct Case {
        const char *json;
        double on[4];
        long flags;
    } cases[] = {
        {R"({"id":"c","oncolor":[1.0,0.5,0.25,0.5]})", {1.0, 0.5, 0.25, 0.5}, 1},
        {R"({"id":"c","oncolor":[255,0,51]})", {1.0, 0.0, 0.2, 1.0}, 1},
        {R"({"id":"c","oncolor":[1.0]})", {0, 0, 0, 1}, 1},
        {R"({"id":"c","oncolor":[0.1,0.2,0.3,0.4],"offcolor":[0.5,0.5,0.5,1.0],"flags":4})", {0.1, 0.2, 0.3, 0.4},
         4},
    };
    // All cases use the id "c", so each definition replaces the one before. Whole numbers count as
    // 0 to 255, so 51 becomes 51 / 255 = 0.2, and three components get an alpha of 1. A single
    // component gives opaque black. Without a second colour the flags come out as 1; the last case
    // has one and keeps its explicit 4.
    for (const Case &c : cases) {
        define(c.json);
        t_jcolor *x = jcolor_lookup(gensym("c"));
        ASSERT_NE(x, nullptr) << c.json;
        for (int i = 0; i < 4; ++i) EXPECT_NEAR(x->on[i], c.on[i], 1e-9) << c.json << " component " << i;
        EXPECT_EQ(x->flags, c.flags) << c.json;
    }
    // An element without an id is skipped.
    dictionary *d = colour_dict(R"({"oncolor":[1,1,1]})");
    EXPECT_EQ(jcolor_fromdictionary(d), nullptr);
    object_free(d);
}

TEST_F(ThemesTest, LookupsAnswerForKnownNamesOnlyAndPackAsTheDrawingCodeDoes) {
    define(R"({"id":"half","oncolor":[1.0,0.0,0.0,0.5]})");
    define(R"({"id":"pair","oncolor":[0.0,0.0,0.0,1.0],"offcolor":[1.0,1.0,1.0,1.0]})");
    // The 9 lies outside the range of a colour component, so a 9 that is still there proves the
    // call did not write to that array.
    double on[4] = {9, 9, 9, 9}, off[4] = {9, 9, 9, 9};
    EXPECT_EQ(jcolor_getcolor(gensym("nosuch"), on, off), -1);
    EXPECT_EQ(on[0], 9);
    EXPECT_EQ(jcolor_getcolor(gensym("half"), on, off), 0);
    EXPECT_EQ(on[3], 0.5);
    EXPECT_EQ(off[0], 9) << "a colour without a second colour leaves off untouched";
    EXPECT_EQ(jcolor_getcolor(gensym("pair"), on, off), 0);
    EXPECT_EQ(off[0], 1.0);
    // 0.5 x 255.996 = 127.998, truncated; red 1.0 gives 255.
    EXPECT_EQ(jcolor_getargb(gensym("half"), nullptr), 0x7fff0000u);
    EXPECT_EQ(themes::argb("pair"), 0xff000000u);
    uint32_t first = 0, second = 0;
    jcolor_getargbpair(gensym("pair"), &first, &second);
    // The second value is the off colour, opaque white, while the pair's on colour is opaque
    // black.
    EXPECT_EQ(second, 0xffffffffu);
    EXPECT_EQ(themes::argb("nosuch"), 0u) << "a missing colour is transparent";
}

TEST_F(ThemesTest, AWrittenThemeListsSortedEntriesWithoutFlagsAndReadsBack) {
    // The ids are defined out of alphabetical order on purpose: the file has to list them as
    // alpha, mid, zeta.
    define(R"({"id":"zeta","oncolor":[0.25,0.5,0.75,1.0],"label":"Zeta","category":"Z"})");
    define(R"({"id":"alpha","oncolor":[0.1,0.2,0.3,0.4],"offcolor":[0.5,0.6,0.7,0.8],"flags":0})");
    define(R"({"id":"mid","oncolor":[1.0,1.0,1.0,1.0],"flags":0})");
    ASSERT_EQ(theme_write("mine.kivtheme", paths.default_path()), 0);

    dictionary *file = nullptr;
    ASSERT_EQ(dictionary_read("mine.kivtheme", paths.default_path(), &file), KIV_ERR_NONE);
    void *arr = nullptr;
    ASSERT_EQ(dictionary_getatomarray(file, gensym("colors"), &arr), KIV_ERR_NONE);
    long n = 0;
    atom *items = nullptr;
    atomarray_getatoms(static_cast<atomarray *>(arr), &n, &items);
    // Fatal, because the loop uses i as an index into keys and ids, which have three entries each.
    ASSERT_EQ(n, 3);
    const std::vector<std::vector<std::string>> keys = {
        {"id", "oncolor", "offcolor"}, {"id", "oncolor"}, {"id", "oncolor", "category", "label"}};
    const char *ids[] = {"alpha", "mid", "zeta"};
    for (long i = 0; i < n; ++i) {
        auto *e = static_cast<dictionary *>(items[i].value.o);
        long count = 0;
        symbol **k = nullptr;
        dictionary_getkeys_ordered(e, &count, &k);
        std::vector<std::string> got;
        for (long j = 0; j < count; ++j) got.push_back(k[j]->name);
        // The key array is the caller's to free; the names have been copied into got by then.
        if (k) sysmem_freeptr(k);
        EXPECT_EQ(got, keys[size_t(i)]) << ids[i];
        symbol *id = nullptr;
        dictionary_getsym(e, gensym("id"), &id);
        EXPECT_EQ(id, gensym(ids[i]));
    }
    EXPECT_TRUE(dictionary_hasentry(file, gensym("styledefaults")));
    // Freed only after the loop, which reads entries that belong to this file's dictionary.
    object_free(file);

    // Back from the file: values, labels and flag bit 0 from the absence of offcolor.
    themes::reset_for_tests();
    // The table was emptied just before, so whatever the lookups below find must have come from
    // the file.
    EXPECT_EQ(theme_read("mine.kivtheme", paths.default_path()), 0);
    struct Want {
        const char *id;
        long flags;
        double on0;
    } want[] = {{"alpha", 0, 0.1}, {"mid", 1, 1.0}, {"zeta", 1, 0.25}};
    // "mid" shows the rule for flags: it was defined with flags 0, but flags are not written, and
    // without an offcolor it reads back as 1. "alpha" has an offcolor and reads back as 0.
    for (const Want &w : want) {
        t_jcolor *c = jcolor_lookup(gensym(w.id));
        ASSERT_NE(c, nullptr) << w.id;
        EXPECT_EQ(c->flags, w.flags) << w.id;
        EXPECT_DOUBLE_EQ(c->on[0], w.on0) << w.id;
    }
    EXPECT_EQ(jcolor_lookup(gensym("zeta"))->label, gensym("Zeta"));
    EXPECT_EQ(jcolor_lookup(gensym("zeta"))->category, gensym("Z"));
    EXPECT_DOUBLE_EQ(jcolor_lookup(gensym("alpha"))->off[3], 0.8);
}

TEST_F(ThemesTest, ThemeFileFailuresKeepTheLook) {
    // Works because the fixture has emptied the table; this check must stay ahead of the first
    // define.
    EXPECT_EQ(theme_write("empty.kivtheme", paths.default_path()), -1) << "no colours: nothing written";
    define(R"({"id":"keep","oncolor":[0.5,0.5,0.5,1.0]})");
    // Not readable: the reader's error, nothing changes.
    paths.write(paths.default_path(), "broken.kivtheme", "{ this is not json");
    // Clears the posts around the failing read, so its error message does not stay behind in the
    // shared list.
    clear_posts();
    EXPECT_NE(theme_read("broken.kivtheme", paths.default_path()), 0);
    clear_posts();
    EXPECT_DOUBLE_EQ(jcolor_lookup(gensym("keep"))->on[0], 0.5);
    // No styledefaults: its colours apply, the answer is an error.
    paths.write(paths.default_path(), "nostyle.kivtheme",
                R"({"colors":[{"id":"keep","oncolor":[1.0,0.0,0.0,1.0]},{"id":"new","oncolor":[0,0,255]}]})");
    // The error does not undo the work: "keep" changes from 0.5 to 1.0 and "new" is added,
    // although the answer is -1.
    EXPECT_EQ(theme_read("nostyle.kivtheme", paths.default_path()), -1);
    EXPECT_DOUBLE_EQ(jcolor_lookup(gensym("keep"))->on[0], 1.0);
    EXPECT_NE(jcolor_lookup(gensym("new")), nullptr);
    // Names that leave the folder are refused.
    for (const char *bad : {"../x.kivtheme", "sub/x.kivtheme", "..", ""}) {
        EXPECT_EQ(theme_read(bad, paths.default_path()), -1) << bad;
        EXPECT_EQ(theme_write(bad, paths.default_path()), -1) << bad;
    }
}

TEST_F(ThemesTest, LinkedAttributesFollowAColourDefinedLater) {
    auto *x = static_cast<t_swatch *>(object_alloc(swatch_class()));
    ASSERT_NE(x, nullptr);
    // Sets the first and last component to 7, so the zeros checked below can only come from the
    // link call.
    x->colour[0] = x->colour[3] = 7;
    x->count = 4;
    // The link is made while the colour does not exist yet; the link is by name, so the later
    // define finds it.
    jcolor_linkcolor(x, gensym("later_colour"), gensym("bgcolor"));
    EXPECT_EQ(x->colour[0], 0.0);
    EXPECT_EQ(x->colour[3], 0.0) << "a missing colour sets 0 0 0 0";
    define(R"({"id":"later_colour","oncolor":[0.25,0.5,0.75,1.0]})");
    EXPECT_DOUBLE_EQ(x->colour[0], 0.25);
    EXPECT_DOUBLE_EQ(x->colour[3], 1.0);
    jcolor_linkcolor(x, gensym("later_colour"), gensym("bgcolor"));  // twice: no change
    const double grey[4] = {0.5, 0.5, 0.5, 0.5};
    // Changes the colour without touching x; the attribute follows through its listener.
    jcolor_setcolor(gensym("later_colour"), grey);
    EXPECT_DOUBLE_EQ(x->colour[0], 0.5);
    jcolor_linkcolor(nullptr, gensym("later_colour"), gensym("bgcolor"));  // nothing
    object_free(x);
    // The freed object's listener went with it: a change reaches nobody.
    jcolor_setcolor(gensym("later_colour"), grey);
}

TEST_F(ThemesTest, CppListenersHearEveryChangeUntilRemoved) {
    std::vector<std::string> heard;
    // The callback holds a reference to heard, so it must be removed before this test returns.
    int id = themes::add_listener([&](symbol *s) { heard.push_back(s->name); });
    define(R"({"id":"a","oncolor":[1,1,1]})");
    const double c[4] = {0, 0, 0, 1};
    jcolor_setcolor(gensym("a"), c);
    jcolor_setcolor(gensym("nosuch"), c);
    themes::remove_listener(id);
    define(R"({"id":"b","oncolor":[1,1,1]})");
    // The define and the setcolor of "a" give one entry each. "nosuch" is not in the table and is
    // not reported, and "b" comes after the removal.
    EXPECT_EQ(heard, (std::vector<std::string>{"a", "a"}));
}

class ThemecolorTest : public ThemesTest {
protected:
    void SetUp() override {
        ThemesTest::SetUp();
        themecolor_initclass();
    }
    void TearDown() override {
        // Each box is freed before the recorders its outlets are connected to, so it cannot send
        // to a freed one. The base TearDown comes last, since the boxes may still depend on the
        // colour table while they are being freed.
        for (auto &m : made_) {
            object_free(m.first);
            for (void *r : m.second) object_free(r);
        }
        ThemesTest::TearDown();
    }
    // The first word of the text is the class name and the rest are its arguments. The result may
    // be null, in which case nothing is recorded for cleanup.
    void *make(const char *text) {
        std::vector<atom> w = ctl::words(text);
        void *x = object_new_typed(gensym("box"), w[0].value.s, long(w.size()) - 1, w.data() + 1);
        std::vector<void *> recorders;
        if (x) {
            for (long k = 0, n = outlet_count(x); k < n; ++k) {
                auto *r = static_cast<ctl::Recorder *>(object_alloc(ctl::recorder_class()));
                // The numbering is unique only as long as a box has at most ten outlets.
                r->index = k + 10 * long(made_.size());  // outlet k of the n-th object made: n*10 + k
                outlet_add(outlet_nth(x, k), r);
                recorders.push_back(r);
            }
            // Has to come after the loop: made_.size() is the number of this object until the
            // entry is added.
            made_.push_back({x, recorders});
        }
        return x;
    }
    static void send(void *x, const char *text) {
        std::vector<atom> w = ctl::words(text);
        object_method_typed(x, w[0].value.s, long(w.size()) - 1, w.data() + 1, nullptr);
    }
    std::vector<std::pair<void *, std::vector<void *>>> made_;
};

TEST_F(ThemecolorTest, AThemeChangingItsColourBangsRightThenReportsLeft) {
    define(R"({"id":"toolbar_background_active","oncolor":[0.2,0.2,0.2,1.0]})");
    ASSERT_NE(make("themecolor toolbar_background_active"), nullptr);
    ASSERT_NE(make("themecolor"), nullptr);
    ASSERT_NE(make("themecolor other_colour"), nullptr);
    // Drops anything logged while the boxes were made, so the counts below cover the theme change
    // alone.
    ctl::log().clear();
    paths.write(paths.default_path(), "t.kivtheme",
                R"({"colors":[{"id":"toolbar_background_active","oncolor":[1.0,0.0,0.0,1.0]}],"styledefaults":{}})");
    EXPECT_EQ(theme_read("t.kivtheme", paths.default_path()), 0);
    // The named object: bang from its right outlet, then the colour from its
    // left; the unnamed one bangs only; the other name hears nothing. (The
    // order between objects is the table's.)
    auto of = [](int n) {
        // std::stoi reads the number at the start of an entry and stops at the colon: "11: bang"
        // gives 11, and 11 / 10 = 1 selects the second object.
        std::vector<std::string> out;
        for (const std::string &e : ctl::log())
            if (std::stoi(e) / 10 == n) out.push_back(e);
        return out;
    };
    EXPECT_EQ(of(0), (std::vector<std::string>{"1: bang", "0: list 1.0 0.0 0.0 1.0"}));
    EXPECT_EQ(of(1), (std::vector<std::string>{"11: bang"}));
    EXPECT_TRUE(of(2).empty());
    // Two entries from the first box, one from the second and none from the third.
    EXPECT_EQ(ctl::log().size(), 3u);
}

TEST_F(ThemecolorTest, MessagesReportAndSetColours) {
    define(R"({"id":"toolbar_background_active","oncolor":[0.2,0.2,0.2,1.0]})");
    void *named = make("themecolor toolbar_background_active");
    void *unnamed = make("themecolor");
    ctl::log().clear();
    send(unnamed, "bang");
    send(unnamed, "list 1 0 0 1");
    EXPECT_TRUE(ctl::log().empty()) << "no name: bang and list are ignored";
    send(named, "bang");
    EXPECT_EQ(ctl::log(), (std::vector<std::string>{"0: list 0.2 0.2 0.2 1.0"}));
    ctl::log().clear();
    // Any other selector with four numbers sets that colour for everyone.
    send(unnamed, "toolbar_background_active 1 0 0 1");
    EXPECT_DOUBLE_EQ(jcolor_lookup(gensym("toolbar_background_active"))->on[1], 0.0);
    ctl::log().clear();
    send(unnamed, "toolbar_background_active");
    // Index 10 is outlet 0 of the second object made: the colour is reported by the box that was
    // asked, even though it has no name of its own.
    EXPECT_EQ(ctl::log(), (std::vector<std::string>{"10: list 1.0 0.0 0.0 1.0"}));
    ctl::log().clear();
    send(named, "list 0 1 0");  // three numbers: ignored
    send(named, "toolbar_background_active 1 2");
    // Green would be 1 had the three-number list been taken, and 2 had the two-number message
    // been; it is still 0.
    EXPECT_DOUBLE_EQ(jcolor_lookup(gensym("toolbar_background_active"))->on[1], 0.0);
    // The attribute names the colour.
    send(unnamed, "color toolbar_background_active");
    // Whatever setting the attribute sent out is dropped, so the single entry below belongs to the
    // bang that was ignored while the box had no name.
    ctl::log().clear();
    send(unnamed, "bang");
    EXPECT_EQ(ctl::log().size(), 1u);
}

TEST_F(ThemesTest, ThemeFilesInAThemesFolderAreListedByName) {
    short interfaces = paths.add_folder("interfaces");
    std::string themes_dir = paths.folder(interfaces) + "/themes";
    ASSERT_EQ(::mkdir(themes_dir.c_str(), 0700), 0);
    // This local shares its name with the namespace. The calls below still compile, because a name
    // in front of :: is looked up among namespaces and types only.
    short themes = 0;
    ASSERT_EQ(path_getpath(interfaces, "themes", &themes), 0);
    paths.write(themes, "dark.kivtheme", "{}");
    paths.write(themes, "light.kivtheme", "{}");
    paths.write(themes, "notes.txt", "");
    themes::collect_themes(interfaces);
    std::vector<std::string> names;
    for (const themes::ThemeEntry &e : themes::theme_list()) {
        names.push_back(e.name->name);
        EXPECT_EQ(e.path, themes);
    }
    // The entries carry the file names without their extension, and notes.txt is left out.
    EXPECT_EQ(names, (std::vector<std::string>{"dark", "light"}));
}

}  // namespace
