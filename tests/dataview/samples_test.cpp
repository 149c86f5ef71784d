// The sample clients of the table engine: the "fcb" grid read and written by
// messages (selection, outlet, cells outside the grid ignored) and the
// `jdatatest` table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dataview/client.h"
#include "kiv/atom.h"
#include "kiv/dataview.h"
#include "kiv/jbox.h"
#include "kiv/jpatcher.h"
#include "kiv/jrgba.h"
#include "kiv/object.h"
#include "kiv/outlet.h"
#include "patcher/boxqueries.h"
#include "patcher/symbols.h"
#include "support/exprdoubles.h"
#include "support/support.h"

namespace {

using namespace kiv;

// Loads each sample class as a box in a small patcher, sends it messages and reads the result back
// from the object, its data view and its outlet. Cell texts and colours are asked of the object
// directly, with the messages a table would send, so no view is needed. Grid messages count rows
// and columns from 0, whereas row handles start at 1: grid row 3 is row(4), but grid column 4 is
// still "c 4". Patchers and recorders collect in the fixture and are freed after each test.
void *row(long n) { return reinterpret_cast<void *>(intptr_t(n)); }

struct SampleBoxes : ::testing::Test {
    void SetUp() override {
        // Registration has to come before box() loads a patcher, since loading needs the patcher
        // classes.
        patcher_classes_init();
        kiv::test::clear_posts();
    }
    void TearDown() override {
        // Patchers go before the recorders, so no box is left with an outlet connected to a freed
        // object.
        for (void *p : patchers) object_free(p);
        for (void *o : made) object_free(o);
        kiv::test::clear_posts();
    }
    // A box of the class in a patcher of its own.
    void *box(const char *cls) {
        // The class name is pasted into the JSON unescaped, so it must be a plain name without
        // quotes or backslashes.
        const std::string text = std::string(R"({"patcher":{"rect":[0,0,400,300],"boxes":[{"box":{"id":"obj-1","kivclass":")") +
                                 cls + R"(","patching_rect":[0,0,300,200]}}]}})";
        void *p = jpatcher_load_frombuffer(nullptr, 0, text.c_str(), long(text.size()), 0, nullptr);
        if (!p) return nullptr;
        // Stored before the box is looked up, so the patcher is freed even when no box was made
        // and null is returned.
        patchers.push_back(p);
        jbox *b = jpatcher_getboxbyid(static_cast<jpatcher *>(p), gensym("obj-1"));
        return b ? jbox_get_object(b) : nullptr;
    }
    static void send(void *x, const char *sel, std::vector<atom> args) {
        object_method_typed(x, gensym(sel), long(args.size()), args.data(), nullptr);
    }
    // The buffer starts empty, so a message that writes nothing reads as an empty text. The size
    // is passed as a long to match the untyped call.
    static std::string text(void *x, const char *column, long r) {
        char buf[64] = "";
        object_method(x, gensym("getcelltext"), gensym(column), row(r), buf, 64L);
        return buf;
    }
    // One channel is enough for a grey: 1.0 is an unselected cell and 0.67 a selected one. row(1)
    // is no row here but a pointer-sized 1 for the odd-row flag.
    static double grey(void *x, const char *column, long r) {
        jrgba c{};
        object_method(x, gensym("getcellcolor"), gensym(column), row(r), row(1), &c);
        return c.green;
    }
    std::vector<void *> patchers, made;
};

// L and F give atoms of different types, so the tests can send both whole numbers and floats to
// the grid.
atom L(long v) {
    atom a;
    atom_setlong(&a, v);
    return a;
}
atom F(double v) {
    atom a;
    atom_setfloat(&a, v);
    return a;
}

TEST_F(SampleBoxes, TheGridIsNotMadeWithoutADictionary) {
    // The same class loads inside a patcher, where the box is described by a dictionary.
    EXPECT_EQ(object_new(gensym("box"), gensym("fcb")), nullptr);
    EXPECT_NE(box("fcb"), nullptr);
}

TEST_F(SampleBoxes, TheGridAnswersListAndSetcellWithinItsBounds) {
    void *x = box("fcb");
    ASSERT_NE(x, nullptr);
    auto *dv = static_cast<jdataview *>(object_method(x, gensym("dataview")));
    ASSERT_NE(dv, nullptr);
    EXPECT_EQ(jdataview_getnumcolumns(dv), 10);
    EXPECT_EQ(jdataview_getnumrows(dv), 10);
    EXPECT_EQ(text(x, "c 4", 4), "32.00");  // grid row 3, column 4: 20 + 3 × 4
    void *out = kiv::test::recorder_new();
    made.push_back(out);
    outlet_add(outlet_nth(x, 0), out);

    // Selects the first cell beforehand, so that the list message below has a selection to
    // replace.
    object_method(x, gensym("selected"), gensym("c 1"), row(1));
    EXPECT_NEAR(grey(x, "c 1", 1), 0.67, 1e-9);
    // Two atoms are row and column: 3 and 4 select row(4) in "c 4" and send the position with its
    // value, 20 + 3 × 4 = 32.
    send(x, "list", {L(3), L(4)});
    ASSERT_EQ(kiv::test::recorder_texts(out).size(), 1u);
    const std::string heard = kiv::test::recorder_texts(out)[0];
    EXPECT_NE(heard.find("3 4 32"), std::string::npos) << heard;
    EXPECT_NEAR(grey(x, "c 4", 4), 0.67, 1e-9);  // that cell alone is selected
    EXPECT_NEAR(grey(x, "c 1", 1), 1.0, 1e-9);

    // Outside the grid: nothing sent, nothing stored, nothing selected.
    send(x, "list", {L(12), L(0)});
    send(x, "list", {L(-1), L(0)});
    send(x, "setcell", {L(10), L(0), F(5.)});
    send(x, "setcell", {L(0), L(99), F(5.)});
    EXPECT_EQ(kiv::test::recorder_texts(out).size(), 1u);
    EXPECT_NEAR(grey(x, "c 4", 4), 0.67, 1e-9);

    // Three atoms set a cell, as "setcell" does; a float value message stores it.
    send(x, "list", {L(0), L(0), F(1.5)});
    EXPECT_EQ(text(x, "c 0", 1), "1.50");
    // The last valid cell, 9 and 9, is row(10) in "c 9". The whole number 7 is shown with two
    // decimals like the floats.
    send(x, "setcell", {L(9), L(9), L(7)});
    EXPECT_EQ(text(x, "c 9", 10), "7.00");
    atom v = F(2.25);
    // This message uses row handles, so row(2) is grid row 1. The row(1) after it is the number of
    // atoms, not a row.
    object_method(x, gensym("setcellvalue"), gensym("c 2"), row(2), row(1), &v);
    EXPECT_EQ(text(x, "c 2", 2), "2.25");

    // Growing keeps the values; the new cells are 0.
    send(x, "addrow", {});
    send(x, "addcolumn", {});
    EXPECT_EQ(jdataview_getnumrows(dv), 11);
    EXPECT_EQ(jdataview_getnumcolumns(dv), 11);
    EXPECT_EQ(text(x, "c 4", 4), "32.00");
    // The new corner is the eleventh row and column: row(11), but "c 10", because column names
    // start at 0.
    EXPECT_EQ(text(x, "c 10", 11), "0.00");
}

// The texts of column two, section by section.
std::vector<std::vector<std::string>> column_two(jdataview *dv, void *x) {
    std::vector<std::vector<std::string>> out;
    for (long i = 0; i < jdataview_numsections(dv); ++i) {
        jdataview_section *s = jdataview_getnthsection(dv, i);
        // Empty sections are left out, so the default section, which has no rows until "addrow",
        // does not show up in the comparison.
        if (jdataview_section_getnumrows(s) == 0) continue;
        std::vector<std::string> rows;
        for (long r = 0; r < jdataview_section_getnumrows(s); ++r) {
            char buf[32] = "";
            object_method(x, gensym("getcelltext"), gensym("two"), jdataview_section_getnthrow(s, r), buf, 32L);
            rows.push_back(buf);
        }
        out.push_back(rows);
    }
    return out;
}

TEST_F(SampleBoxes, TheTableHasTwoSectionsSortedWithinEachAndKeepsItsChecks) {
    void *x = box("jdatatest");
    ASSERT_NE(x, nullptr);
    auto *dv = static_cast<jdataview *>(object_method(x, gensym("dataview")));
    ASSERT_NE(dv, nullptr);
    EXPECT_EQ(jdataview_getnumcolumns(dv), 5);
    EXPECT_EQ(jcolumn_getlabel(jdataview_getnamedcolumn(dv, gensym("four")))->name, std::string("checked?"));
    using Sections = std::vector<std::vector<std::string>>;
    // Column two shows twice the row number, so rows 1 and 2 form the first section and rows 3 and
    // 4 the second.
    EXPECT_EQ(column_two(dv, x), (Sections{{"2", "4"}, {"6", "8"}}));
    jdataview_sort(dv, gensym("two"), 0);
    // Direction 0 puts the larger values first, but only inside a section: 8 and 6 never move
    // ahead of 4 and 2.
    EXPECT_EQ(column_two(dv, x), (Sections{{"4", "2"}, {"8", "6"}}));
    jdataview_sort(dv, gensym("two"), 1);
    EXPECT_EQ(column_two(dv, x), (Sections{{"2", "4"}, {"6", "8"}}));
    EXPECT_EQ(text(x, "one", 3), "1--3");
    EXPECT_EQ(text(x, "four", 9), "0--0");

    // The check box of row 2 sends its value through "check4"; the value is read back.
    auto value = [&](const char *column, long r) {
        atom a[1];
        return dataview_client_cellvalue(dv, gensym(column), row(r), 1, a) == 1 ? long(atom_getlong(a)) : -1;
    };
    EXPECT_EQ(value("four", 2), 0);
    atom on = L(1);
    dataview_client_setvalue(dv, jdataview_getnamedcolumn(dv, gensym("four")), row(2), 1, &on);
    EXPECT_EQ(value("four", 2), 1);
    // Row 1 is read too, to show that checking row 2 left its neighbour alone.
    EXPECT_EQ(value("four", 1), 0);
    EXPECT_EQ(value("two", 3), 6);
    atom off = L(0);
    dataview_client_setvalue(dv, jdataview_getnamedcolumn(dv, gensym("four")), row(2), 1, &off);
    EXPECT_EQ(value("four", 2), 0);

    // Column five keeps values for rows 1 and 3 and reports the others.
    atom seven = L(7);
    dataview_client_setvalue(dv, jdataview_getnamedcolumn(dv, gensym("five")), row(3), 1, &seven);
    // Row 2 is not one of the kept rows, so this call leaves only a message. Row 3 both stores the
    // 7 and posts its own text.
    dataview_client_setvalue(dv, jdataview_getnamedcolumn(dv, gensym("five")), row(2), 1, &seven);
    EXPECT_EQ(value("five", 3), 7);
    const auto posts = kiv::test::drain_posts();
    EXPECT_TRUE(kiv::test::has_post(posts, "row three value5"));
    EXPECT_TRUE(kiv::test::has_post(posts, "some other value row 2"));

    // Added rows never repeat the sections' rows.
    send(x, "addrow", {});
    jdataview_section *def = jdataview_getdefaultsection(dv);
    ASSERT_EQ(jdataview_section_getnumrows(def), 1);
    // Rows 1 to 4 are taken by the two sections, so the first added row is 5, and it lands in the
    // default section.
    EXPECT_EQ(jdataview_section_getnthrow(def, 0), row(5));
    send(x, "addcolumn", {});
    EXPECT_EQ(jdataview_getnumcolumns(dv), 6);
    // The sixth column is named after its position, and it has to be visible without a further
    // call.
    EXPECT_TRUE(jcolumn_getvisible(jdataview_getnamedcolumn(dv, gensym("col 6"))));
}

}  // namespace
