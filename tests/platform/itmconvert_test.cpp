// Tests of musical time arithmetic: positions and durations in
// bars.beats.units, ticks and milliseconds, the parser of typed time values
// and the formatter.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kiv/atom.h"
#include "kiv/attribute.h"
#include "kiv/itm.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/typedvalue.h"
#include "platform/itm_internal.h"
#include "support/atoms.h"
#include "support/timedriver.h"

namespace {

// Checks conversions between bars.beats.units, ticks and milliseconds, then the parser and the
// formatter built around them, and last that a parsed value survives formatting and a second
// parse. The tests share a keeper fixture, which supplies tempo, time signature and sample rate
// and is never started. The resolution is set without naming a keeper, so a test that changes it
// affects later ones until TearDown puts back 480. Unless a test says otherwise the figures assume
// 4/4 and 120 beats per minute: a bar is 1920 ticks and 500 ms are 480 ticks.
symbol *S(const char *t) { return gensym(t); }

class ItmConvertTest : public ::testing::Test {
protected:
    void SetUp() override {
        itm_initclass();
        x_ = itm_new(S("convert"), nullptr, nullptr);
        itm_reference(x_);
    }
    void TearDown() override {
        itm_setresolution(480);
        itm_dereference(x_);
    }
    // Positions count bars and beats from 1 and are written with dots, durations count from 0 and
    // are written with spaces, so a mix-up of the two shows in the text.
    std::string bbu(double ticks, bool position) {
        int32_t bars = 0, beats = 0;
        double units = 0;
        itm_tickstobarbeatunits(x_, ticks, &bars, &beats, &units, position);
        char text[64];
        snprintf(text, sizeof text, position ? "%d.%d.%g" : "%d %d %g", bars, beats, units);
        return text;
    }
    itm *x_ = nullptr;
};

TEST_F(ItmConvertTest, PositionsAndDurationsInBarsBeatsUnits) {
    struct Case {
        int32_t num, den;
        double resolution, ticks;
        bool position;
        const char *expected;
    } cases[] = {
        {4, 4, 480, 0, true, "1.1.0"},     {4, 4, 480, 2400, true, "2.2.0"},  {4, 4, 480, 1920, true, "2.1.0"},
        {3, 4, 480, 2000, true, "2.2.80"}, {3, 4, 480, 2000, false, "1 1 80"}, {6, 8, 480, 1500, true, "2.1.60"},
        {4, 4, 960, 1920, true, "1.3.0"},  {4, 4, 480, 2400, false, "1 1 0"},
    };
    // In 3/4 a bar is 1440 ticks, so 2000 is one bar, one beat and 80 units: 2.2.80 as a position,
    // 1 1 80 as a duration. In 6/8 a beat is 240 ticks, and 1500 is 60 units into the second bar.
    // At resolution 960 a beat is 960 ticks, so 1920 starts beat 3.
    for (const Case &c : cases) {
        itm_setresolution(c.resolution);
        itm_settimesignature(x_, c.num, c.den);
        EXPECT_EQ(bbu(c.ticks, c.position), c.expected) << c.num << "/" << c.den << " at " << c.ticks;
    }
}

TEST_F(ItmConvertTest, BarsBeatsUnitsToTicks) {
    double t = 0;
    // As a position: 2 full bars, 1 full beat and 120 units, 3840 + 480 + 120 = 4440.
    itm_barbeatunitstoticks(x_, 3, 2, 120, &t, 1);
    EXPECT_DOUBLE_EQ(t, 4440);
    itm_barbeatunitstoticks(x_, 2, 1, 0, &t, 1);
    EXPECT_DOUBLE_EQ(t, 1920);
    // As a duration nothing is taken off: 1920 + 2 x 480 = 2880.
    itm_barbeatunitstoticks(x_, 1, 2, 0, &t, 0);
    EXPECT_DOUBLE_EQ(t, 2880);
    // Negative bars count backwards: bar -2 beat 4 is one beat into the bar before 0.
    itm_barbeatunitstoticks_timesig(4, 4, -2, 4, 0, &t, 1);
    EXPECT_DOUBLE_EQ(t, -2400);
    // In a negative duration the beats add to the bar's direction: -(1920 + 960) = -2880.
    itm_barbeatunitstoticks_timesig(4, 4, -1, 2, 0, &t, 0);
    EXPECT_DOUBLE_EQ(t, -2880);
    int32_t bars, beats;
    double units;
    // -500 lies 1420 ticks into the bar that ends at 0, and 1420 = 2 x 480 + 460.
    itm_tickstobarbeatunits_timesig(4, 4, -500, &bars, &beats, &units, 0);
    EXPECT_EQ(bars, 0);
    EXPECT_EQ(beats, 2);  // 2 beats 460 units before the end of the bar
    EXPECT_DOUBLE_EQ(units, 460);
}

TEST_F(ItmConvertTest, MillisecondsAndTicksCountAt480WhateverTheResolution) {
    object_attr_setfloat(x_, S("tempo"), 90);
    // 90 beats of 480 ticks in 60000 ms give 0.72 ticks per ms.
    EXPECT_DOUBLE_EQ(itm_mstoticks(x_, 1000), 720);
    object_attr_setfloat(x_, S("tempo"), 120);
    itm_setresolution(960);
    EXPECT_DOUBLE_EQ(itm_mstoticks(x_, 500), 480);
    EXPECT_DOUBLE_EQ(itm_tickstoms(x_, 480), 500);
    EXPECT_DOUBLE_EQ(itm_sampstoms(x_, 44100), 1000);
    EXPECT_DOUBLE_EQ(itm_mstosamps(x_, 10), 441);
    // A fixed unit has a length in ms that tempo does not change; the round-trip test below picks
    // its comparison by this.
    EXPECT_TRUE(itm_isunitfixed(S("hz")));
    EXPECT_FALSE(itm_isunitfixed(S("bbu")));
}

struct ParseCase {
    const char *text;  // atoms as text; "" is no atoms
    long flags;
    double resolution;
    long result;
    double ticks, ms;
    const char *unit;  // null: no unit
};

// n goes in as the room in v and comes back as the number of atoms read, to which v is then cut.
std::vector<atom> atoms_of(const char *text) {
    std::vector<atom> v(16);
    short n = 16;
    if (*text) atoms_fromtext(text, &n, v.data());
    else n = 0;
    v.resize(size_t(n));
    return v;
}

TEST_F(ItmConvertTest, ParsingTypedValues) {
    // Some results are easy to misjudge. "1:30" is hours and minutes, while "1 2 ms" is 1 minute
    // and 2 seconds. "1 2" without a unit is 1 beat and 2 units, 482 ticks. A triplet is 2/3 of
    // its note (240 to 160), a dotted note 3/2 (480 to 720). With 0x0002 the answer comes in
    // ticks, with 0x0004 in ms, and the other value is 0. With 0x4000 the negative input gives 0.
    // "0 hz" gives 0 ms.
    const ParseCase cases[] = {
        {"4n", 0, 480, 0, 480, 0, "notevalues"},
        {"4n", 0, 960, 0, 960, 0, "notevalues"},
        {"8nt", 0, 480, 0, 160, 0, "notevalues"},
        {"4nd", 0, 480, 0, 720, 0, "notevalues"},
        {"0:1:30", 0, 480, 0, 86400, 90000, "hh:mm:ss"},
        {"1:30", 0, 480, 0, 5184000, 5400000, "hh:mm:ss"},
        {"0:0:1.500", 0, 480, 0, 1440, 1500, "hh:mm:ss"},
        {"250 ms", 0x0002, 480, 0, 240, 0, "ticks"},
        {"4 hz", 0, 480, 0, 0, 250, "hz"},
        {"0 hz", 0, 480, 0, 0, 0, "hz"},
        {"1 2", 0, 480, 0, 482, 0, "bars.beats.units"},
        {"1 2 ms", 0, 480, 0, 0, 62000, "ms"},
        {"1 2 0 bars.beats.units", 0, 480, 0, 2880, 0, "bars.beats.units"},
        {"2.1.0", 0x0001, 480, 0, 1920, 0, "bars.beats.units"},
        {"4n", 0x0004, 480, 0, 0, 500, "ms"},
        {"-5", 0x4000, 480, 0, 0, 0, "ms"},
        {"480 ticks", 0x0004, 480, 0, 0, 500, "ms"},
        {"xyz", 0, 480, -1, 0, 0, nullptr},
        {"", 0, 480, -1, 0, 0, nullptr},
        {"1 foo 2", 0, 480, -1, 0, 0, nullptr},
    };
    for (const ParseCase &c : cases) {
        itm_setresolution(c.resolution);
        std::vector<atom> a = atoms_of(c.text);
        // The outputs start as junk to show that itm_parse writes them even when it refuses the
        // text: ticks and ms become 0 and the unit null.
        double ticks = -7, ms = -7;
        symbol *unit = S("junk");
        int32_t triple[3];
        char bbusource = 9;
        long r = itm_parse(x_, long(a.size()), a.data(), c.flags, &ticks, &ms, &unit, triple, &bbusource);
        SCOPED_TRACE(std::string("'") + c.text + "' flags " + std::to_string(c.flags));
        EXPECT_EQ(r, c.result);
        EXPECT_DOUBLE_EQ(ticks, c.ticks);
        EXPECT_DOUBLE_EQ(ms, c.ms);
        if (c.unit)
            EXPECT_EQ(unit, S(c.unit));
        else
            EXPECT_EQ(unit, nullptr);
    }
}

// A count of 0 and a null pointer make itm_format allocate the atoms; text_freeing turns them into
// text and frees them.
std::string formatted(itm *x, double ms, double ticks, long flags, const char *unit) {
    long n = 0;
    atom *a = nullptr;
    itm_format(x, ms, ticks, flags, S(unit), &n, &a);
    return kiv::test::text_freeing(n, a);
}

TEST_F(ItmConvertTest, FormattingInEachUnit) {
    EXPECT_EQ(formatted(x_, 3723456, 0, 0, "hh:mm:ss"), "1 2 3 456 hh:mm:ss");
    EXPECT_EQ(formatted(x_, 5400000, 0, 0, "hh:mm:ss"), "1 30 0 0 hh:mm:ss");
    EXPECT_EQ(formatted(x_, 0, 4440, 0x0001, "bbu"), "3 2 120 bbu");
    EXPECT_EQ(formatted(x_, 0, 360, 0, "notevalues"), "8nd notevalues");
    // 100 ticks match no note value, so the number is 0. By contrast 360 is a dotted eighth, 240 x
    // 3/2.
    EXPECT_EQ(formatted(x_, 0, 100, 0, "notevalues"), "0. notevalues");
    EXPECT_EQ(formatted(x_, 250, 0, 0, "hz"), "4. hz");
    EXPECT_EQ(formatted(x_, 0, 0, 0, "hz"), "0. hz");
    // 0x1000 leaves the unit's name off.
    EXPECT_EQ(formatted(x_, 250, 0, 0x1000, "ms"), "250.");
    // Note values follow the resolution.
    itm_setresolution(960);
    EXPECT_EQ(formatted(x_, 0, 960, 0, "notevalues"), "4n notevalues");
    // A caller's array that is too small gets nothing.
    atom two[2];
    atom_setlong(two, 77);
    atom *p = two;
    // Room for 2 atoms, where hh:mm:ss needs 5 with its unit. Count and contents must both stay as
    // they were.
    long n = 2;
    itm_format(x_, 1000, 0, 0, S("hh:mm:ss"), &n, &p);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(atom_getlong(two), 77);
}

TEST_F(ItmConvertTest, ATypedValueReadsBackInItsUnit) {
    const char *texts[] = {"4n", "0:1:30", "3.2.120", "4 hz", "250 ms", "1000 samples"};
    for (const char *text : texts) {
        std::vector<atom> a = atoms_of(text);
        double ticks = 0, ms = 0;
        symbol *unit = nullptr;
        // 0x0001 goes to both parses and to the formatter, so that "3.2.120" is treated as a
        // position throughout; if one step took it as a duration, the ticks would shift.
        ASSERT_EQ(itm_parse(x_, long(a.size()), a.data(), 0x0001, &ticks, &ms, &unit, nullptr, nullptr), 0) << text;
        long n = 0;
        atom *out = nullptr;
        itm_format(x_, ms, ticks, 0x0001, unit, &n, &out);
        double ticks2 = 0, ms2 = 0;
        symbol *unit2 = nullptr;
        ASSERT_EQ(itm_parse(x_, n, out, 0x0001, &ticks2, &ms2, &unit2, nullptr, nullptr), 0) << text;
        EXPECT_EQ(unit2, unit) << text;
        // The parser may fill just one of the two values, as "4 hz" leaves ticks at 0, so the
        // comparison uses the one that carries the unit. The small tolerance allows for rounding
        // in the divisions.
        if (itm_isunitfixed(unit))
            EXPECT_NEAR(ms2, ms, 1e-9) << text;
        else
            EXPECT_NEAR(ticks2, ticks, 1e-9) << text;
        sysmem_freeptr(out);
    }
}

}  // namespace
