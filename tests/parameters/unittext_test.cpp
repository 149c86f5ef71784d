// Unit styles: display and edit texts of values, and typed texts read back,
// including hostile texts (long, odd characters, format directives).
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "objects/exprobjects.h"
#include "parameters/paramfixture.h"
#include "support/support.h"

namespace kiv::test::params {
namespace {

// A bare record of a type and style (no owner), for the built-in conversions.
struct Styled {
    Param p;
    Styled(int type, int style, const char *range = "-1000000 1000000") {
        kivpcre_initclass();
        p.record->parameter_type = type;
        write(p.record, "parameter_range", range);
        p.record->parameter_unitstyle = style;
    }
    // The buffer has 256 bytes, so 255 characters and the ending zero are the longest text that
    // fits; the tests of overlong units and item names count on that number.
    std::string display(double v) {
        char buf[256];
        kiv::params::value_to_display(p.record, v, buf);
        return buf;
    }
    std::string edit(double v) {
        char buf[256];
        kiv::params::value_to_edit(p.record, v, buf);
        return buf;
    }
    // v starts at 0, so a text that leaves the value untouched also reads as 0 here; the blob test
    // passes its own double to tell the two apart.
    double parse(const char *text) {
        double v = 0;
        kiv::params::display_to_value(p.record, text, &v);
        return v;
    }
};

// The step from ms to s looks at the value before rounding: 999.6 prints as 1000 ms, while 1000
// becomes 1.00 s. Pan rounds halves away from the centre, so 0.5 is 1R and -12.5 is 13L. The
// semitone plus sign also follows the unrounded value, hence +0 st for 0.3. A note's octave is
// note / 12 - 2: 127 gives 10 - 2 = 8 with remainder 7, so G8.
TEST(UnitTextTest, DisplayTextsFollowTheStyle) {
    struct Case {
        int type, style;
        double value;
        const char *text;
    } cases[] = {
        {PARAM_TYPE_FLOAT, PARAM_UNIT_MS, 999.6, "1000 ms"},   {PARAM_TYPE_FLOAT, PARAM_UNIT_MS, 1000, "1.00 s"},
        {PARAM_TYPE_FLOAT, PARAM_UNIT_MS, 12345, "12.3 s"},    {PARAM_TYPE_FLOAT, PARAM_UNIT_MS, 5, "5.00 ms"},
        {PARAM_TYPE_FLOAT, PARAM_UNIT_HZ, 9.5, "9.50 Hz"},     {PARAM_TYPE_FLOAT, PARAM_UNIT_HZ, 2500, "2.50 kHz"},
        {PARAM_TYPE_FLOAT, PARAM_UNIT_HZ, 55.55, "55.5 Hz"},   {PARAM_TYPE_FLOAT, PARAM_UNIT_DB, -70, "-inf dB"},
        {PARAM_TYPE_FLOAT, PARAM_UNIT_DB, -25, "-25 dB"},      {PARAM_TYPE_FLOAT, PARAM_UNIT_DB, 3.25, "3.2 dB"},
        {PARAM_TYPE_FLOAT, PARAM_UNIT_PAN, -0.4, "C"},         {PARAM_TYPE_FLOAT, PARAM_UNIT_PAN, 0.5, "1R"},
        {PARAM_TYPE_FLOAT, PARAM_UNIT_PAN, -12.5, "13L"},      {PARAM_TYPE_FLOAT, PARAM_UNIT_SEMITONES, 0.3, "+0 st"},
        {PARAM_TYPE_FLOAT, PARAM_UNIT_SEMITONES, -0.8, "-1 st"}, {PARAM_TYPE_FLOAT, PARAM_UNIT_SEMITONES, 0, "0 st"},
        {PARAM_TYPE_FLOAT, PARAM_UNIT_SEMITONES, -0.3, "0 st"}, {PARAM_TYPE_FLOAT, PARAM_UNIT_MIDINOTE, 60, "C3"},
        {PARAM_TYPE_FLOAT, PARAM_UNIT_MIDINOTE, 0, "C-2"},     {PARAM_TYPE_FLOAT, PARAM_UNIT_MIDINOTE, 127, "G8"},
        {PARAM_TYPE_FLOAT, PARAM_UNIT_MIDINOTE, 128, "+"},     {PARAM_TYPE_FLOAT, PARAM_UNIT_MIDINOTE, -1, "-"},
        {PARAM_TYPE_FLOAT, PARAM_UNIT_PERCENT, 5.555, "5.55 %"}, {PARAM_TYPE_INT, PARAM_UNIT_PERCENT, 42, "42 %"},
        {PARAM_TYPE_INT, PARAM_UNIT_NATIVE, 2.5, "3"},         {PARAM_TYPE_FLOAT, PARAM_UNIT_NATIVE, 2.5, "2.50"},
    };
    for (const Case &c : cases) {
        Styled s(c.type, c.style, c.type == PARAM_TYPE_INT ? "-100 100" : "-1000000 1000000");
        EXPECT_EQ(s.display(c.value), c.text) << c.style << " " << c.value;
    }
}

TEST(UnitTextTest, EditTexts) {
    // Edit texts carry no unit and stay in the base unit, so 1234.5 ms is 1235 and not seconds. A
    // level of -80 dB becomes the number -140, where the display shows -inf already at -70.
    Styled db(PARAM_TYPE_FLOAT, PARAM_UNIT_DB);
    EXPECT_EQ(db.edit(-80), "-140");
    EXPECT_EQ(db.edit(-25), "-25");
    EXPECT_EQ(db.edit(-2.25), "-2.2");
    Styled time(PARAM_TYPE_FLOAT, PARAM_UNIT_MS);
    EXPECT_EQ(time.edit(1234.5), "1235");
    EXPECT_EQ(time.edit(12.34), "12.3");
    EXPECT_DOUBLE_EQ(kiv::params::edit_to_value(time.p.record, "12.5"), 12.5);
    EXPECT_DOUBLE_EQ(kiv::params::edit_to_value(time.p.record, "junk"), 0);
    Styled i(PARAM_TYPE_INT, PARAM_UNIT_NATIVE, "0 100");
    // The integer type rounds 12.5 up to 13, where the float record above keeps 12.5.
    EXPECT_DOUBLE_EQ(kiv::params::edit_to_value(i.p.record, "12.5"), 13);
}

// A suffix scales the number to the base unit, so 2 s is 2000 and 1.5 khz is 1500; without one the
// number stands as typed. Note names, in upper or lower case, are read as (octave + 2) * 12 +
// semitone: A3 is 5 * 12 + 9 = 69 and C#-1 is 12 + 1 = 13. The integer style cuts toward zero,
// -7.9 to -7, unlike the rounding of the integer type.
TEST(UnitTextTest, TypedTextsBecomeValues) {
    struct Case {
        int style;
        const char *text;
        double value;
    } cases[] = {
        {PARAM_UNIT_MS, "2 s", 2000},        {PARAM_UNIT_MS, "250 ms", 250},      {PARAM_UNIT_HZ, "1.5 khz", 1500},
        {PARAM_UNIT_HZ, "440", 440},         {PARAM_UNIT_PAN, "20L", -20},        {PARAM_UNIT_PAN, "20R", 20},
        {PARAM_UNIT_PAN, "C", 0},           {PARAM_UNIT_PAN, "-7", -7},          {PARAM_UNIT_MIDINOTE, "A3", 69},
        {PARAM_UNIT_MIDINOTE, "d#2", 51},    {PARAM_UNIT_MIDINOTE, "C3", 60},     {PARAM_UNIT_MIDINOTE, "c3", 60},
        {PARAM_UNIT_MIDINOTE, "C#-1", 13},   {PARAM_UNIT_MIDINOTE, "60", 60},     {PARAM_UNIT_SEMITONES, "+3 st", 3},
        {PARAM_UNIT_INT, "7.9", 7},          {PARAM_UNIT_INT, "-7.9", -7},        {PARAM_UNIT_FLOAT, "abc", 0},
        {PARAM_UNIT_FLOAT, "", 0},
    };
    for (const Case &c : cases) {
        Styled s(PARAM_TYPE_FLOAT, c.style);
        EXPECT_DOUBLE_EQ(s.parse(c.text), c.value) << c.style << " '" << c.text << "'";
    }
    Styled loud(PARAM_TYPE_FLOAT, PARAM_UNIT_DB);
    // A typed -inf gives true negative infinity, not the -140 that an edit text shows.
    double v = loud.parse("-inf");
    EXPECT_TRUE(std::isinf(v) && v < 0);
}

TEST(UnitTextTest, EnumsMatchItemNamesExactly) {
    // An item's value is its place in the list, and -1 means that no item matched, as for OFF,
    // whose case differs.
    Styled e(PARAM_TYPE_ENUM, PARAM_UNIT_NATIVE);
    write(e.p.record, "parameter_enum", "off on");
    EXPECT_EQ(e.parse("off"), 0);
    EXPECT_EQ(e.parse("on"), 1);
    EXPECT_EQ(e.parse("OFF"), -1);
    EXPECT_EQ(e.display(1), "on");
    EXPECT_EQ(e.display(7), "on");  // clamped to the last item
}

TEST(UnitTextTest, NativeStyleOnABlobIsAnError) {
    Owner *owner = static_cast<Owner *>(object_alloc(owner_class()));
    Styled b(PARAM_TYPE_BLOB, PARAM_UNIT_NATIVE);
    // The record borrows a live owner for the error case and gets the fixture's own back before
    // the borrowed one is freed, so it never points at a freed object.
    b.p.record->owner = owner;
    clear_posts();
    EXPECT_EQ(b.display(1), "");
    double v = 42;
    kiv::params::display_to_value(b.p.record, "3", &v);
    EXPECT_EQ(v, 42);
    EXPECT_TRUE(has_post(drain_posts(), "error in native unit style resolution", -1));
    b.p.record->owner = b.p.owner;
    object_free(owner);
    Styled out(PARAM_TYPE_FLOAT, 12);
    // buf starts as x to show that the failing call empties it rather than leaving the old text.
    char buf[256] = "x";
    EXPECT_EQ(kiv::params::value_to_display(out.p.record, 1, buf), -1);
    EXPECT_STREQ(buf, "");
}

TEST(UnitTextTest, HostileTextsStayInsideTheirBuffers) {
    std::string huge(20000, '9');
    std::string directives = "%s%s%n%n%99999d";
    std::string mixed = "\xff\xfe" + std::string(300, '#') + "\x01 khz";
    // Getting through these calls without a crash is the main point. The value is checked for NaN
    // alone, since 20000 nines exceed the range of a double and an infinite result would pass.
    for (int style : {PARAM_UNIT_FLOAT, PARAM_UNIT_MS, PARAM_UNIT_HZ, PARAM_UNIT_PAN, PARAM_UNIT_MIDINOTE}) {
        Styled s(PARAM_TYPE_FLOAT, style);
        for (const std::string &t : {huge, directives, mixed}) {
            double v = s.parse(t.c_str());
            EXPECT_FALSE(std::isnan(v)) << style;
        }
    }
    // Custom units far longer than the text buffer are cut at 255 characters.
    Styled custom(PARAM_TYPE_FLOAT, PARAM_UNIT_CUSTOM);
    custom.p.record->parameter_units = gensym(std::string(4000, 'u').c_str());
    std::string shown = custom.display(1.5);
    EXPECT_EQ(shown.size(), 255u);
    EXPECT_EQ(shown.rfind("1.50 u", 0), 0u);
    // An enumeration item name longer than the buffer is cut too.
    Styled e(PARAM_TYPE_ENUM, PARAM_UNIT_NATIVE);
    std::string longitem(900, 'z');
    auto items = atoms(("a " + longitem).c_str());
    object_attr_setvalueof(e.p.record, S("parameter_enum"), long(items.size()), items.data());
    EXPECT_EQ(e.display(1).size(), 255u);
}

TEST(UnitTextTest, ObjectTextsNeedParameterMode) {
    Owner *x = static_cast<Owner *>(object_alloc(owner_class()));
    char *text = nullptr;
    EXPECT_EQ(object_parameter_string_get(x, 1, &text), -1);
    object_parameter_init(x, PARAM_TYPE_FLOAT);
    object_attr_setlong(x, S("parameter_enable"), 1);
    param_object *r = kiv::params::record_of(x);
    r->parameter_unitstyle = PARAM_UNIT_MS;
    // The text comes back in memory that the caller frees with sysmem_freeptr. Display clamps to
    // the range, but object_parameter_stringtovalue below does not: 2 s gives 2000.
    ASSERT_EQ(object_parameter_string_get(x, 12345, &text), 0);
    EXPECT_STREQ(text, "127 ms");  // clamped to the range 0..127
    sysmem_freeptr(text);
    double v = 0;
    EXPECT_EQ(object_parameter_stringtovalue(x, &v, "2 s"), 0);
    EXPECT_EQ(v, 2000);
    EXPECT_EQ(object_parameter_string_get(nullptr, 1, &text), 0);
    // Parameter mode is left first; the record r, fetched while the mode was on, is then freed
    // separately, after its owner.
    object_attr_setlong(x, S("parameter_enable"), 0);
    object_free(x);
    object_free(r);
}

}  // namespace
}  // namespace kiv::test::params
