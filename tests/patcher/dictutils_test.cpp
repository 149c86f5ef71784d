// Tests of the dictionary, colour and geometry helpers and the version of the
// patcher dictionary being loaded.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kiv/jpatcher.h"
#include "kiv/kiv.h"
#include "support/tempfolder.h"
#include "support/support.h"

namespace {

// Checks small helpers one by one: points, rectangles and colours stored in dictionaries and read
// back, the colour tables, the version of the dictionary being loaded, the system font name and
// the help lookups. Outputs are often filled with values such as 9 beforehand, so that a write, or
// the lack of one, can be seen. Most of the tests work on values of their own, but the version
// test changes the shared symbol #PD and has to put its old value back.
symbol *sym(const char *t) { return gensym(t); }

TEST(DictUtilsTest, PointsRectanglesAndColoursRoundTripThroughDictionaries) {
    dictionary *d = dictionary_new();
    rect r{1, 2, 3, 4};
    jgraphics_point pt{5, 6};
    jrgba c{0.1, 0.2, 0.3, 0.4};
    ASSERT_EQ(dictionary_appendtrect(d, sym("r"), &r), KIV_ERR_NONE);
    ASSERT_EQ(dictionary_appendtpt(d, sym("p"), &pt), KIV_ERR_NONE);
    ASSERT_EQ(dictionary_appendjrgba(d, sym("c"), &c), KIV_ERR_NONE);
    void *arr = nullptr;
    ASSERT_EQ(dictionary_getatomarray(d, sym("r"), &arr), KIV_ERR_NONE);
    EXPECT_EQ(atomarray_getflags(static_cast<atomarray *>(arr)), 1);
    rect r2{};
    jgraphics_point pt2{};
    jrgba c2{};
    EXPECT_EQ(dictionary_gettrect(d, sym("r"), &r2), KIV_ERR_NONE);
    EXPECT_EQ(r2.height, 4);
    EXPECT_EQ(dictionary_gettpt(d, sym("p"), &pt2), KIV_ERR_NONE);
    EXPECT_EQ(pt2.y, 6);
    EXPECT_EQ(dictionary_getdefjrgba(d, sym("c"), &c2, nullptr), KIV_ERR_NONE);
    // 0.4 has no exact binary form, so this exact comparison holds if the value stays a double all
    // the way; a trip through a 32-bit float would change it.
    EXPECT_EQ(c2.alpha, 0.4);
    object_free(d);
}

TEST(DictUtilsTest, ShortEntriesAreRefusedAndLeaveTheOutputsAlone) {
    // "two" is too short for a rectangle, "five" is a number where a point needs an array, and
    // "three" is a colour without alpha.
    dictionary *d = dictionary_fromjsonstring(R"({"two":[1,2],"five":5,"three":[0.5,0.5,0.5]})");
    ASSERT_NE(d, nullptr);
    rect r{9, 9, 9, 9};
    EXPECT_EQ(dictionary_gettrect(d, sym("two"), &r), -1);
    EXPECT_EQ(r.x, 9);
    jgraphics_point pt{9, 9};
    EXPECT_EQ(dictionary_gettpt(d, sym("five"), &pt), -1);
    jrgba def{0.7, 0.7, 0.7, 1}, out{};
    // A missing key returns an error and still copies the default into the output, so the result
    // is usable even when the code is ignored.
    EXPECT_NE(dictionary_getdefjrgba(d, sym("missing"), &out, &def), KIV_ERR_NONE);
    EXPECT_EQ(out.red, 0.7);
    EXPECT_EQ(dictionary_getdefjrgba(d, sym("three"), &out, &def), KIV_ERR_NONE);
    EXPECT_EQ(out.alpha, 1);
    object_free(d);
}

TEST(DictUtilsTest, ColourConversions) {
    jrgba c{9, 9, 9, 9};
    // No atoms at all give opaque black, replacing all the 9s and not leaving them in place.
    atomstojrgba(0, nullptr, &c);
    EXPECT_EQ(c.red, 0);
    EXPECT_EQ(c.alpha, 1);
    atom a[4];
    jrgba in{0.25, 0.5, 0.75, 0.5};
    jrgbatoatoms(&in, a);
    EXPECT_EQ(a[2].tag, atomtype_float);
    // The attribute setter wants all four components, whereas the dictionary reader above takes
    // three and gives alpha 1.
    EXPECT_EQ(jrgba_attr_set(&c, 3, a), -1);
    EXPECT_EQ(jrgba_attr_set(&c, 4, a), KIV_ERR_NONE);
    EXPECT_EQ(c.blue, 0.75);
}

TEST(DictUtilsTest, LegacyBoxColours) {
    struct Case {
        long index;
        int red, green, blue;
    };
    // Indexes 0 and 17, just outside 1 to 16, give white, as index 1 does.
    const Case cases[] = {{0, 255, 255, 255}, {17, 255, 255, 255}, {1, 255, 255, 255}, {6, 255, 227, 23}, {16, 255, 138, 215}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.index);
        jrgba c{};
        set_jrgba_from_boxcolor_index(k.index, &c);
        EXPECT_DOUBLE_EQ(c.red, k.red / 255.);
        EXPECT_DOUBLE_EQ(c.green, k.green / 255.);
        EXPECT_DOUBLE_EQ(c.blue, k.blue / 255.);
        EXPECT_EQ(c.alpha, 1);
    }
    // The editable table answers by colour, whatever the alpha.
    rgbcolor second{};
    ASSERT_EQ(box_getcolor(nullptr, 1, &second), KIV_ERR_NONE);
    // The table's components run to 65535 and are scaled to 0 to 1 here. The alpha of 0.2 must not
    // spoil the match.
    jrgba c{second.red / 65535., second.green / 65535., second.blue / 65535., 0.2};
    EXPECT_EQ(get_boxcolor_index_from_jrgba(&c), 1);
    jrgba none{0.123, 0.456, 0.789, 1};
    EXPECT_EQ(get_boxcolor_index_from_jrgba(&none), -1);
    jrgba pal{};
    set_jrgba_from_palette_index(1, &pal);
    EXPECT_EQ(pal.red, 0);
    set_jrgba_from_palette_index(48, &pal);
    EXPECT_EQ(pal.red, 1);
}

TEST(DictUtilsTest, TheVersionOfTheDictionaryBeingLoaded) {
    symbol *pd = sym("#PD");
    // #PD is shared by the whole process. The old value goes back before the dictionaries are
    // freed, so the symbol never points at freed memory.
    void *saved = pd->thing;
    EXPECT_EQ(jpatcher_dictionary_version(), 8);
    EXPECT_EQ(jpatcher_dictionary_modernui(nullptr), 1);
    dictionary *plain = dictionary_fromjsonstring(R"({"boxes":[]})");
    pd->thing = plain;
    // A dictionary without "appversion" still counts as version 8, but its modernui answer is 0,
    // where having no dictionary at all gave 1.
    EXPECT_EQ(jpatcher_dictionary_version(), 8);
    EXPECT_EQ(jpatcher_dictionary_modernui(nullptr), 0);
    dictionary *seven = dictionary_fromjsonstring(R"({"appversion":{"major":7,"modernui":1}})");
    pd->thing = seven;
    EXPECT_EQ(jpatcher_dictionary_version(), 7);
    EXPECT_EQ(jpatcher_dictionary_modernui(nullptr), 1);
    pd->thing = saved;
    object_free(plain);
    object_free(seven);
    dictionary *def = jpatcher_default_appversion();
    int64_t major = 0;
    EXPECT_EQ(dictionary_getlong(def, sym("major"), &major), KIV_ERR_NONE);
    // The default version entry says 5, unlike the 8 answered above when no version is found.
    EXPECT_EQ(major, 5);
    object_free(def);
}

TEST(DictUtilsTest, AFileHoldingAJsonArrayReadsAsNoDictionary) {
    kiv::test::TempFolder paths;
    ASSERT_TRUE(paths.write(paths.default_path(), "array.json", "[1, 2, 3]"));
    // Starts as a non-null dummy, so the null below proves that the call cleared it. Success alone
    // doesn't promise a dictionary.
    dictionary *d = reinterpret_cast<dictionary *>(1);
    EXPECT_EQ(dictionary_read("array.json", paths.default_path(), &d), KIV_ERR_NONE);
    EXPECT_EQ(d, nullptr);
}

TEST(DictUtilsTest, TheSystemFontNameIsQuotedIntoTheCallersBuffer) {
    char buf[128];
    const char *t = systemfontname(buf, sizeof buf);
    ASSERT_EQ(t, buf);
    std::string name(buf);
    ASSERT_GE(name.size(), 2u);
    EXPECT_EQ(name.front(), '"');
    EXPECT_EQ(name.back(), '"');
    char tiny[4];
    systemfontname(tiny, sizeof tiny);
    // Four bytes hold three characters and the terminating zero, so a long name is cut and loses
    // its closing quote.
    EXPECT_EQ(std::strlen(tiny), 3u);
}

TEST(DictUtilsTest, HelpIsNotFoundAndSaysSo) {
    kiv::test::clear_posts();
    classname_openhelp(sym("nosuchthing"));
    EXPECT_TRUE(kiv::test::has_post(kiv::test::drain_posts(), "no help file found for nosuchthing", 1));
    classname_openrefpage(sym("nosuchthing"));
    classname_openquery("a b");  // no browser class: nothing happens
    // The drain above emptied the posts, so this one covers the reference page and query calls
    // alone.
    EXPECT_TRUE(kiv::test::drain_posts().empty());
}

}  // namespace
