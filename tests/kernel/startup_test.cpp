// Tests of the object system's start-up: its fixed order, the started and
// ready flags, starting once, kernel classes found without loading anything,
// and the test class "obex_tester".
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kernel/services.h"
#include "runtime/startup.h"
#include "kiv/kiv.h"
#include "os/os.h"
#include "support/atoms.h"
#include "support/support.h"

namespace {

using kiv::test::drain_posts;
using kiv::test::has_post;
using kiv::test::L;
using kiv::test::S;
using kiv::test::F;

// Copies the trace into strings of its own. The source is a bare array of names with its length
// returned through n; with a copy, a trace taken before a second start can be compared by text
// with one taken after it.
std::vector<std::string> startup_trace() {
    long n = 0;
    const char *const *names = kiv::objects_startup_trace(&n);
    return std::vector<std::string>(names, names + n);
}

// Takes the mark of an unfilled slot off a trace line, so that order can be checked apart from
// whether the slot is filled. "projects (empty)" has 16 characters and the mark 8, which leaves
// the first 8, "projects".
std::string strip_empty(const std::string &s) {
    const std::string mark = " (empty)";
    // The length test comes first because the sizes are unsigned: for "strings", 7 minus 8 would
    // wrap round to a huge position. A text without the mark is returned as it is.
    if (s.size() > mark.size() && s.compare(s.size() - mark.size(), mark.size(), mark) == 0)
        return s.substr(0, s.size() - mark.size());
    return s;
}

// Pairs a trace name with a pointer to a member of ObjectsStartupSlots. That member is itself a
// pointer to a function, so applying slot to kiv::objects_startup_slots() reads the function
// installed there, or null, without calling it.
struct SlotCase {
    const char *name;
    void (*kiv::ObjectsStartupSlots::*slot)();
};

// The order of the rows is the expected start-up order, since row i is compared with trace line i.
// A new slot needs its row at the same position, and the fixed indexes in the test below then have
// to move with it.
const SlotCase slot_cases[] = {
    {"method objects", &kiv::ObjectsStartupSlots::method_objects},
    {"atom arrays", &kiv::ObjectsStartupSlots::atom_arrays},
    {"attributes", &kiv::ObjectsStartupSlots::attributes},
    {"main scheduler", &kiv::ObjectsStartupSlots::main_scheduler},
    {"registration", &kiv::ObjectsStartupSlots::registration},
    {"last-message lock", &kiv::ObjectsStartupSlots::last_message_lock},
    {"object references", &kiv::ObjectsStartupSlots::object_references},
    {"strings", &kiv::ObjectsStartupSlots::strings},
    {"dictionaries", &kiv::ObjectsStartupSlots::dictionaries},
    {"test class", &kiv::ObjectsStartupSlots::test_class},
    {"sketch images", &kiv::ObjectsStartupSlots::sketch_images},
    {"file objects", &kiv::ObjectsStartupSlots::file_objects},
    {"class information", &kiv::ObjectsStartupSlots::class_information},
    {"two-way maps", &kiv::ObjectsStartupSlots::two_way_maps},
    {"symbol objects", &kiv::ObjectsStartupSlots::symbol_objects},
    {"XML tree", &kiv::ObjectsStartupSlots::xml_tree},
    {"parameters", &kiv::ObjectsStartupSlots::parameters},
    {"dependency graphs", &kiv::ObjectsStartupSlots::dependency_graphs},
    {"named dictionary box", &kiv::ObjectsStartupSlots::named_dictionary_box},
    {"projects", &kiv::ObjectsStartupSlots::projects},
};

TEST(StartupTest, TheTraceFollowsTheFixedOrderOfTheSlots) {
    std::vector<std::string> trace = startup_trace();
    // Has to stop the test on a mismatch, because the loop uses the index of the trace to read
    // slot_cases and a longer trace would run past its end.
    ASSERT_EQ(trace.size(), std::size(slot_cases));
    for (size_t i = 0; i < trace.size(); i++) {
        EXPECT_EQ(strip_empty(trace[i]), slot_cases[i].name) << i;
        // A slot is traced as empty exactly when nothing filled it.
        bool empty = kiv::objects_startup_slots().*slot_cases[i].slot == nullptr;
        // Ties the printed mark to the real state of the slot in both directions. "projects
        // (empty)" differs from "projects", so that slot must be null; a line equal to the bare
        // name must belong to a slot that has a function.
        EXPECT_EQ(trace[i] != slot_cases[i].name, empty) << trace[i];
    }
    // The object system's own slots are never empty.
    EXPECT_EQ(trace[0], "method objects");
    // These comparisons use the line without stripping, so a mark after the name fails them. That
    // is what makes them stricter than the loop.
    EXPECT_EQ(trace[4], "registration");
    EXPECT_EQ(trace[6], "object references");
    EXPECT_EQ(trace[7], "strings");
    EXPECT_EQ(trace[9], "test class");
    EXPECT_EQ(trace[14], "symbol objects");
}

// Takes a picture of the visible state, starts the system twice more by its two entry points, and
// compares. It relies on the system having been started before the tests run, which the two flags
// confirm.
TEST(StartupTest, FlagsAreSetAndASecondStartChangesNothing) {
    EXPECT_TRUE(kiv::g_objects_started.load());
    EXPECT_TRUE(kiv::g_objects_ready.load());

    hashtab *registry = kiv::class_registry();
    ASSERT_NE(registry, nullptr);
    std::vector<std::string> trace = startup_trace();
    long before = 0;
    symbol **names = nullptr;
    ASSERT_EQ(class_namespace_getclassnames(gensym("nobox"), &before, &names), KIV_ERR_NONE);
    // The array of names was allocated for the caller and is released at once, as the count is
    // what gets compared. The same variable is then reused for the second query.
    sysmem_freeptr(names);
    class_record *tester = class_findbyname(gensym("nobox"), gensym("obex_tester"));
    // Throws away messages left from earlier work. Without this the last expectation, that no
    // message was posted, could fail because of something other than the repeated start.
    drain_posts();

    EXPECT_EQ(kiv::objects_start(), 0);
    kiv::kernel_start();

    // Pointer equality matters here: a registry that was built again with the same classes would
    // have an equal count, but class pointers held elsewhere would no longer belong to it.
    EXPECT_EQ(kiv::class_registry(), registry);
    EXPECT_EQ(startup_trace(), trace);
    long after = 0;
    ASSERT_EQ(class_namespace_getclassnames(gensym("nobox"), &after, &names), KIV_ERR_NONE);
    sysmem_freeptr(names);
    EXPECT_EQ(after, before);
    EXPECT_EQ(class_findbyname(gensym("nobox"), gensym("obex_tester")), tester);
    EXPECT_TRUE(drain_posts().empty());
}

// Test doubles: every library search "finds" a file and every load is counted.
int g_loads = 0;
// Reports success by answering 0 with a path and a type, so a class lookup that falls back to
// searching for a file goes on to the loader, where count_load notices it.
long locate_anything(const char *, const uint32_t *, long, char *path, long size, uint32_t *type) {
    std::strncpy(path, "/nonexistent/somewhere.kve64", size_t(size));
    *type = 0x6B763634;  // 'kv64'
    return 0;
}
// Answers -1 after counting, so the lookup is told that loading failed and the class stays
// unknown.
long count_load(const char *) {
    g_loads++;
    return -1;
}

// Swaps two entries of the process-wide service table for the doubles and puts the whole table
// back afterwards. Tests share one process, so doubles left in place would change the lookups of
// later tests.
class StartupLookupTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The copy has to be taken before the entries are replaced, or TearDown would restore the
        // doubles. Here saved_ holds the table by value, so the writes that follow do not reach
        // it.
        saved_ = kiv::services();
        kiv::services().files.locatefile = locate_anything;
        kiv::services().app.loader_loadexternal = count_load;
        g_loads = 0;
    }
    // Runs even when a failed ASSERT has ended the test body early, which is why the table is
    // restored here and not at the end of the test.
    void TearDown() override { kiv::services() = saved_; }
    kiv::Services saved_{};
};

TEST_F(StartupLookupTest, KernelClassesAreFoundWithoutLoadingAnything) {
    struct Case {
        void (*kiv::ObjectsStartupSlots::*slot)();  // null: defined before the slots
        const char *name_space;
        const char *name;
    };
    const Case cases[] = {
        {nullptr, "nobox", "linklist"},
        {nullptr, "nobox", "hashtab"},
        {nullptr, "nobox", "hashtab_entry"},
        {nullptr, "nobox", "quickmap"},
        {&kiv::ObjectsStartupSlots::method_objects, "nobox", "method_object"},
        {&kiv::ObjectsStartupSlots::atom_arrays, "nobox", "atomarray"},
        {&kiv::ObjectsStartupSlots::registration, "nobox", "reg_object"},
        {&kiv::ObjectsStartupSlots::object_references, "nobox", "object_reference"},
        {&kiv::ObjectsStartupSlots::strings, "nobox", "string"},
        {&kiv::ObjectsStartupSlots::dictionaries, "nobox", "dictionary"},
        {&kiv::ObjectsStartupSlots::test_class, "nobox", "obex_tester"},
        {&kiv::ObjectsStartupSlots::symbol_objects, "nobox", "symobject"},
    };
    for (const Case &c : cases) {
        // A row with a null slot is checked without condition. A row with a slot is checked only
        // if that slot is filled, so "dictionary" is required as soon as the dictionaries slot has
        // a function.
        if (c.slot && !(kiv::objects_startup_slots().*c.slot)) continue;  // its part is not built yet
        class_record *found = class_findbyname(gensym(c.name_space), gensym(c.name));
        ASSERT_NE(found, nullptr) << c.name;
        EXPECT_STREQ(class_nameget(found)->name, c.name);
    }
    EXPECT_EQ(g_loads, 0);

    // The doubles are live: a class that is not there goes to the loader.
    EXPECT_EQ(class_findbyname(gensym("box"), gensym("startup_test_not_a_class")), nullptr);
    // Gives the 0 above its meaning: one unknown name takes the counter from 0 to 1, which proves
    // that lookups do reach the doubles. The counter must therefore not be reset in between.
    EXPECT_EQ(g_loads, 1);
}

// Clears the started flag around a single allocation and expects a warning in the debug output
// together with an instance that is still returned. The class is looked up beforehand, while the
// system still counts as started.
TEST(StartupTest, AllocatingBeforeTheStartIsTooEarly) {
    class_record *c = class_findbyname(gensym("nobox"), gensym("linklist"));
    ASSERT_NE(c, nullptr);
    kiv::os::debug_capture(true);
    kiv::g_objects_started.store(false);
    void *x = object_alloc(c);
    // Set back before anything is asserted, since a failed ASSERT leaves the function and would
    // leave later tests with a system that seems not to have started.
    kiv::g_objects_started.store(true);
    kiv::os::debug_capture(false);
    std::string out = kiv::os::debug_take_captured();
    ASSERT_NE(x, nullptr);
    EXPECT_NE(out.find("trying to do this too early"), std::string::npos) << out;
    sysmem_freeptr(x);  // the raw instance, made without per-object storage
}

// ---- the test class ------------------------------------------------------------------------

class ObexTesterTest : public ::testing::Test {
protected:
    // Calls the class set-up itself, so the fixture does not depend on the start-up slot having
    // run. As this happens before each test, obex_tester_classinit has to bear being called again.
    void SetUp() override {
        kiv::obex_tester_classinit();
        cls_ = class_findbyname(gensym("nobox"), gensym("obex_tester"));
        ASSERT_NE(cls_, nullptr);
        // Until dictionaries exist the tester is made directly from its class.
        x_ = object_alloc(cls_);
        ASSERT_NE(x_, nullptr);
        drain_posts();
    }
    void TearDown() override {
        // Two cases need the guards: x_ is still null when SetUp stopped early, and a tester may
        // already have been freed by its own method during the test.
        if (x_ && kiv::object_is_valid(x_)) object_free(x_);
        drain_posts();
    }
    class_record *cls_ = nullptr;
    void *x_ = nullptr;
};

TEST_F(ObexTesterTest, IsADictionaryConstructedClassInNobox) {
    EXPECT_TRUE(cls_->flags & CLASS_FLAG_NEWDICTIONARY);
    EXPECT_EQ(class_namespace(cls_), gensym("nobox"));
    EXPECT_GT(class_obexoffset_get(cls_), 0);
    // Its constructor always receives a dictionary: one made from the class
    // prototype and the creation arguments when none is given.
    atom a = L(3);
    void *x = object_new_typed(gensym("nobox"), gensym("obex_tester"), 1, &a);
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(object_classname(x), gensym("obex_tester"));
    object_free(x);
    void *y = object_new_typed(gensym("nobox"), gensym("obex_tester"), 0, nullptr);
    ASSERT_NE(y, nullptr);
    object_free(y);
}

// Sends messages by name through the typed call and looks for the posted line. The float lines
// have six decimals, so 2.5 appears as 2.500000, and "whatever", which has no method of its own,
// arrives at the catch-all method with its name and its 3 arguments.
TEST_F(ObexTesterTest, EveryMethodPostsItsLine) {
    struct Case {
        const char *selector;
        std::vector<atom> args;
        const char *expected;
    };
    const Case cases[] = {
        {"bang", {}, "obex tester bang"},
        {"int", {L(42)}, "obex tester int 42"},
        {"float", {F(2.5)}, "obex tester float 2.500000"},
        {"symbol", {S("foo"), L(3), F(1.5)}, "obex tester symbol foo 3 1.500000"},
        {"symbol", {}, "obex tester symbol  0 0.000000"},  // default arguments
        {"gimme", {L(1), L(2)}, "obex tester gimme 2"},
        {"myhiddenmess", {S("a")}, "obex tester myhiddenmess 1"},
        {"whatever", {L(1), S("b"), F(2)}, "obex tester anything whatever 3"},
    };
    for (const Case &c : cases) {
        // The table is const, so a copy supplies atoms that can be passed through a non-const
        // pointer.
        std::vector<atom> args = c.args;
        EXPECT_EQ(object_method_typed(x_, gensym(c.selector), long(args.size()), args.data(), nullptr), KIV_ERR_NONE)
            << c.selector;
        auto posts = drain_posts();
        EXPECT_TRUE(has_post(posts, c.expected)) << c.selector << ": " << (posts.empty() ? "" : posts[0].text);
    }
}

// The return code and the answer are separate: the call succeeds in all three cases, and rv
// carries the result. 7 gives 49, while a symbol or no argument gives -1 as an ordinary answer.
TEST_F(ObexTesterTest, GimmebackAnswersTheSquare) {
    atom rv{};
    atom seven = L(7);
    EXPECT_EQ(object_method_typed(x_, gensym("gimmeback"), 1, &seven, &rv), KIV_ERR_NONE);
    EXPECT_EQ(rv.tag, atomtype_long);
    EXPECT_EQ(rv.value.l, 49);
    atom word = S("x");
    EXPECT_EQ(object_method_typed(x_, gensym("gimmeback"), 1, &word, &rv), KIV_ERR_NONE);
    EXPECT_EQ(rv.value.l, -1);
    EXPECT_EQ(object_method_typed(x_, gensym("gimmeback"), 0, nullptr, &rv), KIV_ERR_NONE);
    EXPECT_EQ(rv.value.l, -1);
}

TEST_F(ObexTesterTest, DirectCallsAndTaskAndNotify) {
    kiv::os::debug_capture(true);
    EXPECT_EQ(object_method(x_, gensym("cant")), x_);
    object_method(x_, gensym("notify"), gensym("server"), gensym("modified"), nullptr, nullptr);
    atom n = L(1000);
    object_method_typed(x_, gensym("task"), 1, &n, nullptr);
    kiv::os::debug_capture(false);
    std::string debug = kiv::os::debug_take_captured();
    auto posts = drain_posts();
    EXPECT_TRUE(has_post(posts, "obex tester cant"));
    EXPECT_TRUE(has_post(posts, "obex tester notify modified"));
    bool task = false;
    // Tests for a prefix, because the elapsed time that follows differs from run to run. Other
    // lines are posted as well, so one match among them is enough.
    for (const auto &p : posts) task |= p.text.rfind("obex tester task: 1000 iterations in ", 0) == 0;
    EXPECT_TRUE(task);
    EXPECT_NE(debug.find("obex tester cant\n"), std::string::npos);
}

TEST_F(ObexTesterTest, TheSubclassCallsTheSuperclassAndItsOwnMethods) {
    class_record *sub = class_findbyname(gensym("nobox"), gensym("obex_tester_subclass"));
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(sub->superclass, cls_);
    EXPECT_TRUE(sub->flags & CLASS_FLAG_NEWDICTIONARY);  // taken over from the superclass
    void *y = object_alloc(sub);
    ASSERT_NE(y, nullptr);
    // Clears what making the object posted, because the count of exactly 3 below would otherwise
    // include it.
    drain_posts();

    atom n = L(12);
    object_method_typed(y, gensym("int"), 1, &n, nullptr);
    auto posts = drain_posts();
    ASSERT_EQ(posts.size(), 3u);
    // The order of the three lines shows the flow: the subclass's int method posts first, then
    // hands 12 to the superclass's method, and last calls a method of its own.
    EXPECT_EQ(posts[0].text, "SUBCLASS int 12");
    EXPECT_EQ(posts[1].text, "obex tester int 12");
    EXPECT_EQ(posts[2].text, "SUBCLASS fakebang");

    // Inherited methods answer as the superclass's.
    object_method_typed(y, gensym("bang"), 0, nullptr, nullptr);
    EXPECT_TRUE(has_post(drain_posts(), "obex tester bang"));
    object_free(y);
}

// The value of an attribute in the short texts of show_list, or "none".
std::string attr_text(void *x, const char *name) {
    long n = 0;
    atom *atoms = nullptr;
    // Starts with a count of 0 and a null pointer, so the getter supplies the memory, which is
    // freed once the text has been made. An error gives "none" without brackets, distinct from a
    // symbol of that name, which shows as "[none]".
    if (object_attr_getvalueof(x, gensym(name), &n, &atoms) != KIV_ERR_NONE) return "none";
    std::string text = kiv::test::show_list(n, atoms);
    if (atoms) sysmem_freeptr(atoms);
    return text;
}

TEST_F(ObexTesterTest, AttributesOfEveryKindWithDefaultsAndGroups) {
    struct Case {
        const char *name;
        const char *made;      // made without arguments: the default
        const char *set;       // made with "@name" arguments (below)
        const char *category;  // its group
    };
    // In these texts a float has a leading f, a symbol stands in brackets and an integer is bare.
    // Where made and set are equal, the attribute is not among the arguments below and has to keep
    // its default.
    const Case cases[] = {
        {"value", "0", "7", "Values"},
        {"fvalue", "f0.5", "f0.5", "Values"},
        {"svalue", "[none]", "[hello]", "Values"},
        {"cvalue", "1", "1", "Values"},
        {"lvalues", "1 2", "4 5 6", "Lists"},
        {"avalues", "[a] 1 f2.5", "[a] 1 f2.5", "Lists"},
    };
    // The values of an attribute run up to the next "@" name, so lvalues receives 4, 5 and 6. Its
    // default is 1 2, so this also shows the list growing from two items to three.
    std::vector<atom> args = {S("@value"), L(7), S("@svalue"), S("hello"), S("@lvalues"), L(4), L(5), L(6)};
    void *plain = object_new_typed(gensym("nobox"), gensym("obex_tester"), 0, nullptr);
    void *given = object_new_typed(gensym("nobox"), gensym("obex_tester"), long(args.size()), args.data());
    class_record *sub = class_findbyname(gensym("nobox"), gensym("obex_tester_subclass"));
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(given, nullptr);
    ASSERT_NE(sub, nullptr);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(attr_text(plain, c.name), c.made);
        EXPECT_EQ(attr_text(given, c.name), c.set);
        symbol *name = gensym(c.name);
        EXPECT_EQ(object_attr_attr_getsym(plain, name, gensym("category")), gensym(c.category));
        long n = 0;
        atom *save = nullptr;
        ASSERT_EQ(object_attr_attr_getvalueof(plain, name, gensym("save"), &n, &save), KIV_ERR_NONE);
        EXPECT_EQ(kiv::test::show_list(n, save), "1");
        if (save) sysmem_freeptr(save);
        EXPECT_NE(object_attr_attr_get(plain, name, gensym("default")), nullptr);
        EXPECT_NE(object_attr_attr_get(plain, name, gensym("label")), nullptr);
        EXPECT_NE(class_attr_get(sub, name), nullptr);  // the subclass has them too
    }
    // The sticky category was cleared after the declarations.
    EXPECT_EQ(class_extra_lookup(cls_, gensym("sticky_attr")), nullptr);
    // Attributes are messages too.
    atom n = L(9);
    object_method_typed(given, gensym("value"), 1, &n, nullptr);
    // The earlier 7, set when the object was made, must now be 9: a message named after the
    // attribute stores its argument.
    EXPECT_EQ(object_attr_getlong(given, gensym("value")), 9);
    object_free(plain);
    object_free(given);
}

TEST_F(ObexTesterTest, CompleteFreesTheTesterItself) {
    EXPECT_EQ(object_method_typed(x_, gensym("complete"), 0, nullptr, nullptr), KIV_ERR_NONE);
    EXPECT_TRUE(has_post(drain_posts(), "obex tester complete"));
    EXPECT_FALSE(kiv::object_is_valid(x_));
    // The object is gone, so the fixture has to forget it; otherwise TearDown would go on working
    // with a pointer to freed memory.
    x_ = nullptr;
}

}  // namespace
