// Tests of the patcher dictionary read and written: grid bytes, rectangles,
// the font size of files without a version, the version object and the
// order of the boxes, and the toolbar items a user added or removed.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kiv/jfont.h"
#include "kiv/jpatcher.h"
#include "kiv/kiv.h"
#include "kiv/linklist.h"
#include "patcher/model.h"
#include "patcherfixture.h"
#include "support/support.h"

namespace {

using namespace kiv::test;

// Builds small patcher files as JSON text, loads them, and checks both the fields of the resulting
// jpatcher and the dictionary it writes back. The usual path is patcher_file for the text, load
// for the patcher, written for its "patcher" dictionary, then get_long or written_names to read
// one key. Some tests instead load from a dictionary they built or parsed themselves; what they
// make by hand has to be pushed onto made, because TearDown frees that list newest first. Symbols
// are compared by pointer, since gensym gives one symbol per text.
symbol *sym(const char *t) { return gensym(t); }

class PatcherFileTest : public LoadedPatchersTest {
protected:
};

// The result starts out as def, so a lookup that stores nothing yields -999. No expectation here
// uses that number, so a missing key shows up as a mismatch instead of passing for 0.
int64_t get_long(dictionary *d, const char *key, int64_t def = -999) {
    int64_t v = def;
    dictionary_getlong(d, sym(key), &v);
    return v;
}

TEST_F(PatcherFileTest, GridBytesReadTwoAsOnAndAreWrittenOneOrTwo) {
    struct Case {
        const char *file;
        char on;
        int64_t written;
    };
    // The stored number is one more than the byte in memory: 2 gives byte 1 and is written as 2,
    // while 1 gives byte 0 and is written as 1. A stored 0 and a missing key also end as byte 0,
    // so both are written as 1.
    const Case cases[] = {{R"("gridonopen":1)", 0, 1}, {R"("gridonopen":2)", 1, 2}, {R"("gridonopen":0)", 0, 1},
                          {"", 0, 1}};
    for (const Case &c : cases) {
        jpatcher *p = load(patcher_file(c.file));
        ASSERT_NE(p, nullptr) << c.file;
        EXPECT_EQ(p->gridonopen, c.on) << c.file;
        EXPECT_EQ(get_long(written(p), "gridonopen"), c.written) << c.file;
        // No case mentions this key, yet it has to be written, and as 1: an off byte is stored,
        // not left out.
        EXPECT_EQ(get_long(written(p), "gridsnaponopen"), 1) << c.file;
    }
}

TEST_F(PatcherFileTest, OpenRectangleDecidesWhichRectanglesAreWritten) {
    struct Case {
        const char *openrect;
        bool rect, openrect_written;
    };
    // Position and size matter separately. A sized rectangle at the origin is written along with
    // the window's rect, one moved to 10,10 replaces the rect, and one without size is not written
    // at all, leaving the rect alone.
    const Case cases[] = {{"[0,0,300,200]", true, true}, {"[10,10,300,200]", false, true}, {"[0,0,0,0]", true, false}};
    for (const Case &c : cases) {
        jpatcher *p = load(patcher_file(std::string(R"("openrect":)") + c.openrect));
        ASSERT_NE(p, nullptr);
        dictionary *w = written(p);
        EXPECT_EQ(dictionary_hasentry(w, sym("rect")) != 0, c.rect) << c.openrect;
        EXPECT_EQ(dictionary_hasentry(w, sym("openrect")) != 0, c.openrect_written) << c.openrect;
    }
    // A full open rectangle also places the window.
    jpatcher *p = load(patcher_file(R"("openrect":[10,10,300,200])"));
    EXPECT_EQ(p->defrect.x, 10);
    EXPECT_EQ(p->defrect.width, 300);
}

TEST_F(PatcherFileTest, AFileWithoutVersionScalesItsFontSizeAndIsWrittenAsVersionOne) {
    // The file names no font, so the expected size is worked out with the ratio of Arial at 10.
    // The check therefore depends on the patcher's default font having that same ratio.
    jfont *f = jfont_create("Arial", 0, 0, 10);
    ASSERT_NE(f, nullptr);
    double ratio = jfont_get_heighttocharheightratio(f);
    jfont_destroy(f);
    jpatcher *old = load(patcher_file(R"("default_fontsize":10)"));
    ASSERT_NE(old, nullptr);
    // With a ratio of 1.25, for example, a stored 10 would load as 10 * 1.3333 / 1.25, about
    // 10.67. The tolerance leaves room for floating-point rounding in the two calculations.
    EXPECT_NEAR(old->fontsize, 10 * 1.333333333333 / ratio, 1e-9);
    EXPECT_EQ(get_long(written(old), "fileversion"), 1);
    // The same size with a version beside it is taken as it stands, so the presence of the key
    // alone turns the scaling off.
    jpatcher *current = load(patcher_file(R"("fileversion":1,"default_fontsize":10)"));
    EXPECT_EQ(current->fontsize, 10);
}

TEST_F(PatcherFileTest, AFileWithoutAppVersionGetsTheLegacyOneAndIsWrittenWithTheCurrent) {
    std::string text = patcher_file(R"("fileversion":1)");
    // Loaded from a dictionary rather than from text, so that the test still holds the source
    // after the load and can look at what the loader put in it. It goes onto made before the
    // patcher, which means the patcher is freed first.
    dictionary *file = dictionary_fromjsonstring(text.c_str());
    ASSERT_NE(file, nullptr);
    made.push_back(file);
    void *p = jpatcher_load_fromdictionary(nullptr, 0, file, 0, nullptr);
    ASSERT_NE(p, nullptr);
    made.push_back(p);
    void *pd = nullptr;
    // The text had no "appversion", so whatever is found under that key in the source dictionary
    // was added during the load.
    dictionary_getdictionary(file, sym("patcher"), &pd);
    void *legacy = nullptr;
    ASSERT_EQ(dictionary_getdictionary(static_cast<dictionary *>(pd), sym("appversion"), &legacy), KIV_ERR_NONE);
    EXPECT_EQ(get_long(static_cast<dictionary *>(legacy), "major"), 5);
    symbol *arch = nullptr;
    dictionary_getsym(static_cast<dictionary *>(legacy), sym("architecture"), &arch);
    EXPECT_EQ(arch, sym("x86"));
    void *current = nullptr;
    ASSERT_EQ(dictionary_getdictionary(written(static_cast<jpatcher *>(p)), sym("appversion"), &current),
              KIV_ERR_NONE);
    // arch still holds "x86" from the legacy object. If this lookup stored nothing, the comparison
    // with "x64" below would fail rather than pass on a stale value.
    dictionary_getsym(static_cast<dictionary *>(current), sym("architecture"), &arch);
    EXPECT_EQ(arch, sym("x64"));
    EXPECT_EQ(get_long(static_cast<dictionary *>(current), "modernui"), 1);
}

TEST_F(PatcherFileTest, BoxesAreWrittenInTheOrderTheyWereMade) {
    jpatcher *p = load(patcher_file("", {ldbox_json("A", 0, 0, "obj-1"), ldbox_json("B", 0, 0, "obj-2"),
                                         ldbox_json("C", 0, 0, "obj-3")}));
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(linklist_getsize(p->boxes), 3);
    EXPECT_EQ(ldbox_name(linklist_getindex(p->boxes, 0)), "C");  // the last made is at the back
    // The list starts with C, the last box made, while the file must start with A. The writer has
    // to walk the list from its far end, or each load and save would reverse the boxes.
    dictionary *w = written(p);
    void *arr = nullptr;
    ASSERT_EQ(dictionary_getatomarray(w, sym("boxes"), &arr), KIV_ERR_NONE);
    long n = 0;
    atom *av = nullptr;
    atomarray_getatoms(static_cast<atomarray *>(arr), &n, &av);
    ASSERT_EQ(n, 3);
    std::vector<std::string> ids;
    for (long i = 0; i < n; i++) {
        void *box = nullptr;
        dictionary_getdictionary(static_cast<dictionary *>(atom_getobj(&av[i])), sym("box"), &box);
        symbol *id = nullptr;
        dictionary_getsym(static_cast<dictionary *>(box), sym("id"), &id);
        ids.push_back(id ? id->name : "");
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"obj-1", "obj-2", "obj-3"}));
    // The loaded file had no "lines" key and the patcher has no cords, but the array is written
    // all the same.
    EXPECT_TRUE(dictionary_entryisatomarray(w, sym("lines")));
}

TEST_F(PatcherFileTest, SettingsWrittenReadBackTheSame) {
    jpatcher *p = load(patcher_file(
        R"("fileversion":1,"gridsize":[20,25],"boxanimatetime":300,"title":"Mix","bglocked":1,"default_fontname":"Courier","default_fontsize":14,"gridonopen":2,"enablehscroll":0,"description":"about","globalpatchername":"roundtrip","isolateaudio":1,"toolbarid":"patchereditor")"));
    ASSERT_NE(p, nullptr);
    dictionary *w = written(p);
    dictionary *file = dictionary_new();
    made.push_back(file);
    // The clone gives file a dictionary of its own. The one returned by written lives inside a top
    // dictionary that is already on made, and both are freed at the end.
    dictionary_appenddictionary(file, sym("patcher"), dictionary_clone(w));
    // The first one leaves the global name free for the second.
    object_attr_setsym(p, sym("globalpatchername"), sym(""));
    auto *q = static_cast<jpatcher *>(jpatcher_load_fromdictionary(nullptr, 0, file, 0, nullptr));
    ASSERT_NE(q, nullptr);
    made.push_back(q);
    EXPECT_EQ(q->gridsize[0], 20);
    EXPECT_EQ(q->gridsize[1], 25);
    EXPECT_EQ(q->boxanimatetime, 300);
    EXPECT_EQ(q->title, sym("Mix"));
    EXPECT_EQ(q->bglocked, 1);
    EXPECT_EQ(q->fontname, sym("Courier"));
    EXPECT_EQ(q->fontsize, 14);
    // The file's 2 is the byte 1 in memory; the written 2 must not come back as a plain 2.
    EXPECT_EQ(q->gridonopen, 1);
    EXPECT_EQ(q->enablehscroll, 0);
    EXPECT_EQ(q->description, sym("about"));
    EXPECT_EQ(q->globalpatchername, sym("roundtrip"));
    EXPECT_EQ(q->isolateaudio, 1);
    EXPECT_EQ(q->toolbarid, sym("patchereditor"));
    // No toolbar id: none is written.
    EXPECT_FALSE(dictionary_hasentry(written(load(patcher_file(""))), sym("toolbarid")));
}

// The names of a toolbar item list, in order.
std::vector<std::string> names_of(linklist *l) {
    std::vector<std::string> out;
    // A null list counts as empty, so callers can compare with {} whether or not the patcher has
    // made the list.
    for (long i = 0, n = l ? linklist_getsize(l) : 0; i < n; i++)
        out.push_back(static_cast<symbol *>(linklist_getindex(l, i))->name);
    return out;
}

// The symbols stored under key, or {"<none>"} when the key is absent.
std::vector<std::string> written_names(dictionary *w, const char *key) {
    if (!dictionary_hasentry(w, sym(key))) return {"<none>"};
    long ac = 0;
    atom *av = nullptr;
    std::vector<std::string> out;
    // An atom that is not a symbol becomes "?", so a wrong type appears in the comparison instead
    // of being read as a symbol pointer.
    if (dictionary_getatoms(w, sym(key), &ac, &av) == KIV_ERR_NONE)
        for (long i = 0; i < ac; i++) out.push_back(av[i].tag == atomtype_sym ? av[i].value.s->name : "?");
    return out;
}

TEST_F(PatcherFileTest, ToolbarAdditionsAndExclusionsAreReadOnceEachAndWrittenOnlyWhenThereAreAny) {
    using Names = std::vector<std::string>;
    const Names none{"<none>"};
    struct Case {
        const char *file;
        Names additions, exclusions;
    } cases[] = {
        {"", {}, {}},
        {R"("toolbaradditions":[],"toolbarexclusions":[])", {}, {}},
        {R"("toolbaradditions":["grid","share"],"toolbarexclusions":["undo"])", {"grid", "share"}, {"undo"}},
        // A single name that is not in a list.
        {R"("toolbarexclusions":"undo")", {}, {"undo"}},
        // A repeated name is kept once; a name in both lists cancels out.
        {R"("toolbaradditions":["grid","grid","undo"],"toolbarexclusions":["undo"])", {"grid"}, {}},
        // What is not a name is passed over.
        {R"("toolbaradditions":[3,"",{"a":1},"grid"])", {"grid"}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        jpatcher *p = load(patcher_file(c.file));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(names_of(p->includetoolbaritems), c.additions);
        EXPECT_EQ(names_of(p->excludetoolbaritems), c.exclusions);
        dictionary *w = written(p);
        // An empty expectation turns into none here: in memory the list is empty, but on disk the
        // key has to be missing altogether, even when the file that was read had an empty array.
        EXPECT_EQ(written_names(w, "toolbaradditions"), c.additions.empty() ? none : c.additions);
        EXPECT_EQ(written_names(w, "toolbarexclusions"), c.exclusions.empty() ? none : c.exclusions);
    }
}

TEST_F(PatcherFileTest, ToolbarChangesSurviveASaveAndTakingOneBackAfterLoadLeavesNoCopy) {
    jpatcher *p = load(patcher_file(""));
    ASSERT_NE(p, nullptr);
    // "grid" is sent twice on purpose. The reloaded list below must be {"grid", "share"}, so the
    // repeat may be neither kept nor written.
    object_method(p, sym("includetoolbaritem"), sym("grid"));
    object_method(p, sym("includetoolbaritem"), sym("grid"));
    object_method(p, sym("includetoolbaritem"), sym("share"));
    object_method(p, sym("excludetoolbaritem"), sym("undo"));
    dictionary *file = dictionary_new();
    made.push_back(file);
    dictionary_appenddictionary(file, sym("patcher"), dictionary_clone(written(p)));
    auto *q = static_cast<jpatcher *>(jpatcher_load_fromdictionary(nullptr, 0, file, 0, nullptr));
    ASSERT_NE(q, nullptr);
    made.push_back(q);
    EXPECT_EQ(names_of(q->includetoolbaritems), (std::vector<std::string>{"grid", "share"}));
    EXPECT_EQ(names_of(q->excludetoolbaritems), std::vector<std::string>{"undo"});
    // Taking a loaded change back leaves no copy of it behind.
    object_method(q, sym("excludetoolbaritem"), sym("grid"));
    object_method(q, sym("includetoolbaritem"), sym("undo"));
    // Excluding "grid" only removes it from the included names, and including "undo" only removes
    // it from the excluded ones. From {grid, share} and {undo} the lists go to {share} and {},
    // with neither name moving to the opposite list.
    EXPECT_EQ(names_of(q->includetoolbaritems), std::vector<std::string>{"share"});
    EXPECT_EQ(names_of(q->excludetoolbaritems), std::vector<std::string>{});
}

}  // namespace
