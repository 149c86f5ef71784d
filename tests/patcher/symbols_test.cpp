// Tests of the patcher symbol table and the class start-up.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "data/dicthelpers.h"
#include "kernel/attribute.h"
#include "kernel/outlet.h"
#include "kernel/typedvalue.h"
#include "kernel/services.h"
#include "kiv/jpatcher.h"
#include "kiv/kiv.h"
#include "patcher/symbols.h"
#include "support/patchermodel.h"
#include "support/support.h"

namespace {

// Adds up the class names that the "box" and "nobox" namespaces report, so that a test can compare
// the totals taken before and after a start-up. The array returned for each namespace is freed
// here, but the symbols it points to are left alone.
long registered_classes() {
    long total = 0;
    for (const char *ns : {"box", "nobox"}) {
        long n = 0;
        symbol **names = nullptr;
        class_namespace_getclassnames(gensym(ns), &n, &names);
        total += n;
        if (names) sysmem_freeptr(names);
    }
    return total;
}

TEST(PatcherSymbolsTest, TheTableHoldsItsNamesInOrder) {
    patcher_classes_init();
    const char *const *names = kiv::patcher_symbol_names();
    symbol *const *table = kiv::patcher_symbol_table();
    // An assertion, not an expectation, because the checks below index up to 212, the last entry
    // of 213.
    ASSERT_EQ(kiv::patcher_symbol_count, 213);
    EXPECT_STREQ(names[0], "object");
    EXPECT_STREQ(names[212], "varname_unset");
    EXPECT_STREQ(names[112], "#PD");
    for (long i = 0; i < kiv::patcher_symbol_count; i++) {
        // Stops the test on a null entry, since the next line reads through the pointer.
        ASSERT_NE(table[i], nullptr) << names[i];
        EXPECT_STREQ(table[i]->name, names[i]);
    }
    // Names listed twice are the same symbol.
    EXPECT_EQ(table[17], table[29]);  // "newobject"
    EXPECT_EQ(kiv::psym().varname_unset, gensym("varname_unset"));
    EXPECT_EQ(kiv::psym().hash_pd, gensym("#PD"));
}

// Start-up must do its work once per process. The first call makes sure it has happened, whichever
// test ran earlier, and the counts taken after it are the baseline for the second call.
TEST(PatcherSymbolsTest, ASecondStartUpRegistersAndInternsNothing) {
    patcher_classes_init();
    long symbols = symboltable_count();
    long classes = registered_classes();
    long slots = 0;
    kiv::PatcherClassSlot *slot = kiv::patcher_class_slots(&slots);
    long calls = 0;
    // The lambda has to convert to a plain function pointer, so it can't capture the local count.
    // It reaches it through this static pointer instead.
    static long *counter = nullptr;
    counter = &calls;
    void (*saved)() = slot[0].init;
    slot[0].init = [] { ++*counter; };
    patcher_classes_init();
    // The slot table outlives this test, so the real function goes back before the results are
    // checked.
    slot[0].init = saved;
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(symboltable_count(), symbols);
    EXPECT_EQ(registered_classes(), classes);
}

TEST(PatcherSymbolsTest, TheClassSlotsRunInTheirOrderAndEmptyOnesAreTraced) {
    patcher_classes_init();
    long slots = 0, lines = 0;
    kiv::PatcherClassSlot *slot = kiv::patcher_class_slots(&slots);
    const char *const *trace = kiv::patcher_classes_trace(&lines);
    // Each slot leaves one trace line, even when it has nothing to run. The checks below rely on
    // this to use the same index in both arrays.
    ASSERT_EQ(lines, slots);
    EXPECT_STREQ(slot[0].name, "mgraphics, mgraphics_pattern, mgraphics_path, mgraphics_svg");
    // A slot that ran is traced by its bare name, while an empty one gets " (empty)" after it, as
    // slot 3 shows.
    EXPECT_EQ(std::string(trace[0]), std::string(slot[0].name));
    EXPECT_STREQ(slot[3].name, "drawing layer start-up");
    EXPECT_EQ(std::string(trace[3]), std::string(slot[3].name) + " (empty)");
    EXPECT_STREQ(slot[2].name, "jpatcher");
    EXPECT_STREQ(slot[slots - 1].name, "chooser, chooserdrag");
    bool json = false;
    for (long i = 0; i < lines; i++) json = json || std::strcmp(trace[i], "jpatcher_init_jsonformat") == 0;
    EXPECT_TRUE(json);
    // Passing the slot its own current function tests the lookup by name without changing what the
    // slot runs.
    EXPECT_TRUE(kiv::patcher_class_slot_install("jpatcher", slot[2].init));
    EXPECT_FALSE(kiv::patcher_class_slot_install("no such slot", nullptr));
}

TEST(PatcherSymbolsTest, StartUpFillsTheSubsystemsSeams) {
    patcher_classes_init();
    kiv::test::PatcherModel model;
    jpatcher *p = model.patcher();
    jbox *b = model.box(p, "obj-1");
    kiv::Services &s = kiv::services();
    EXPECT_EQ(s.patcher.jbox_get_patcher(b), nullptr);  // the model's box class has no attributes
    EXPECT_EQ(s.boxes.jbox_get_fontname(nullptr), nullptr);
    // Casting both sides to void pointers compares the addresses alone, showing that the seam
    // holds the real function.
    EXPECT_EQ(reinterpret_cast<void *>(s.patcher.jbox_get_patcher), reinterpret_cast<void *>(&jbox_get_patcher));
    EXPECT_EQ(reinterpret_cast<void *>(s.boxes.jbox_get_fontname), reinterpret_cast<void *>(&jbox_get_fontname));
    EXPECT_EQ(reinterpret_cast<void *>(s.boxes.jbox_get_fontsize), reinterpret_cast<void *>(&jbox_get_fontsize));
    // An interface object is its own object: the held object is only an object box's.
    EXPECT_EQ(kiv::attribute_seams().box_heldobject(b), nullptr);
    b->object = p;
    EXPECT_EQ(kiv::attribute_seams().box_heldobject(b), p);
    // Points the box back at itself, so it no longer refers to the patcher.
    b->object = b;
    EXPECT_EQ(kiv::dicthelper_seams().modernui(), 1);  // nothing is being loaded
    // The patcher object's: the top patcher, obtrusive errors, the outlets'
    // overflow byte and a patcher's arguments.
    void *real = object_new_typed(gensym("nobox"), gensym("jpatcher"), 0, nullptr);
    ASSERT_NE(real, nullptr);
    EXPECT_EQ(s.patcher.jpatcher_get_toppatcher(real), real);
    EXPECT_EQ(s.patcher.jpatcher_get_toppatcher(nullptr), nullptr);
    EXPECT_NE(kiv::outlet_patcher_disabled_flag_hook(real), nullptr);
    EXPECT_EQ(kiv::outlet_patcher_disabled_flag_hook(b), nullptr);
    // Starts at a nonzero value so that the 0 expected below proves the call wrote the count.
    long ac = 5;
    atom *av = nullptr;
    EXPECT_EQ(kiv::typedvalue_seams().patcher_arguments(real, &ac, &av), KIV_ERR_NONE);
    EXPECT_EQ(ac, 0);
    // Empties earlier posts so that the match below can only come from this error.
    kiv::test::clear_posts();
    s.patcher.jpatcher_error_obtrusive_internal(real, real, "shown");
    EXPECT_TRUE(kiv::test::has_post(kiv::test::drain_posts(), "shown", POSTKIND_ERROR));
    // This patcher was created directly and not through the model, so the test frees it itself.
    object_free(real);
}

}  // namespace
