// Font information: the legacy number/name table in both directions, stored
// entries, and the font map.
#include <gtest/gtest.h>

#include "data/data_internal.h"
#include "kiv/fontinfo.h"
#include "kiv/kiv.h"

using namespace kiv;

namespace {

// The font map is shared by the whole process, so it is emptied before and after each test to keep
// one test's mappings out of the next. Its lists are set up before the first reset.
class FontInfoTest : public ::testing::Test {
protected:
    void SetUp() override {
        fontinfo_init();
        fontmap_initlists();
        fontmap_reset();
    }
    void TearDown() override { fontmap_reset(); }
};

TEST_F(FontInfoTest, NumbersToNames) {
    struct Case {
        int number;
        const char *name;
    } const cases[] = {
        {0, "Arial"},           {2, "Times New Roman"},   {3, "Arial"},        {11, "Wingdings"},
        {23, "Symbol"},         {127, "Arial"},           {128, "MS Serif"},   {134, "Courier"},
        {141, "Courier New"},   {142, "@Arial Unicode MS"}, {200, "Fixedsys"}, {203, "Franklin Gothic Book"},
        {315, "WST_Span"},      {316, "Arial"},           {400, "Arial"},      {12077, "Arial Black"},
        {65535, "Arial"},
    };
    for (const Case &c : cases) EXPECT_STREQ(fontinfo_getname(uint16_t(c.number))->name, c.name) << c.number;
}

// The two directions are not inverses. Number 0 reads as Arial, yet Arial gives 139, and Times New
// Roman is found under 2 but answers 140. An unknown or null name gives 65535, which itself reads
// as Arial.
TEST_F(FontInfoTest, NamesToNumbersIgnoreCaseAndKeepTheLastRow) {
    struct Case {
        const char *name;
        int number;
    } const cases[] = {
        {"ARIAL", 139},           {"arial", 139},   {"Times New Roman", 140}, {"courier new", 141},
        {"Arial Black", 12077},   {"wst_span", 315}, {"Verdana", 300},         {"Not A Font", 65535},
        {"Nothing Here", 65535},
    };
    for (const Case &c : cases) EXPECT_EQ(fontinfo_getnumber(gensym(c.name)), c.number) << c.name;
    EXPECT_EQ(fontinfo_getnumber(nullptr), 65535);
}

TEST_F(FontInfoTest, StoredEntriesReplaceEarlierOnes) {
    fontinfo_store(5000, gensym("Kiv Sans"));
    EXPECT_EQ(fontinfo_getnumber(gensym("KIV SANS")), 5000);
    EXPECT_STREQ(fontinfo_getname(5000)->name, "Kiv Sans");
    // A second store under the same number displaces Kiv Sans, and the number goes back to reading
    // as Arial.
    fontinfo_store(5000, gensym(""));
    EXPECT_STREQ(fontinfo_getname(5000)->name, "Arial");
    EXPECT_DOUBLE_EQ(fontinfo_getsize(12), 12.0);
}

TEST_F(FontInfoTest, TheFontMapSubstitutesTheLatestMapping) {
    fontmap_set(gensym("Geneva"), gensym("Verdana"), false);
    fontmap_set(gensym("Geneva"), gensym("Tahoma"), true);
    fontmap_addsave(gensym("Helvetica"), gensym("Arial"), false);  // read by nothing
    // Starts at a value that is neither answer, so both results below prove that the call wrote
    // the flag: 1 for a substituted name, 0 for one handed back unchanged.
    char mapped = 9;
    EXPECT_STREQ(fontmap_getmapping(gensym("Geneva"), &mapped)->name, "Tahoma");
    EXPECT_EQ(mapped, 1);
    EXPECT_STREQ(fontmap_getmapping(gensym("Helvetica"), &mapped)->name, "Helvetica");
    EXPECT_EQ(mapped, 0);
}

}  // namespace
