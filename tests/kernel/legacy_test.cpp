// Tests of the old plug-in interface: classes defined with setup and addmess,
// the object maker, aliases, old memory calls, quit tasks, symbol objects,
// string helpers, version comparison and old time exports.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kernel/legacy.h"
#include "kernel/obex.h"
#include "kernel/services.h"
#include "kiv/eventcontext.h"
#include "kiv/kiv.h"
#include "kiv/legacy.h"
#include "os/os.h"
#include "support/atoms.h"
#include "support/support.h"

namespace {

using kiv::as_method;
using kiv::test::drain_posts;
using kiv::test::F;
using kiv::test::has_post;
using kiv::test::L;
using kiv::test::S;

// Shared log for the callbacks below, which are plain functions with no access to the fixture.
// SetUp empties it, so a test compares the whole vector and checks both the calls and their order.
std::vector<std::string> steps;
symbol *box() { return gensym("box"); }
symbol *nobox() { return gensym("nobox"); }

class LegacyTest : public ::testing::Test {
protected:
    // The hooks and services are copied before the install calls, so that TearDown can put back
    // what was there before this test changed anything.
    void SetUp() override {
        saved_hooks = kiv::object_hooks();
        saved_services = kiv::services();
        kiv::obex_install();
        kiv::subclass_hooks_install();
        kiv::object_maker_init();
        kiv::symobject_classinit();
        // The depth is read as a baseline, not assumed to be zero. TearDown compares against it,
        // so a begin without its finish fails in the test that caused it.
        depth = kiv::classdef_depth();
        steps.clear();
        kiv::test::clear_posts();
    }
    // Restores the process-wide tables that tests overwrite, such as the file services and the
    // legacy seams. Without this a replacement function set by one test would still be called in
    // the next.
    void TearDown() override {
        EXPECT_EQ(kiv::classdef_depth(), depth) << "a test left a class definition open";
        kiv::object_hooks_edit() = saved_hooks;
        kiv::services() = saved_services;
        kiv::legacy_seams_reset();
        kiv::test::clear_posts();
    }
    kiv::ObjectHooks saved_hooks{};
    kiv::Services saved_services{};
    long depth = 0;
};

// Removes a ".kve64" suffix, as the files layer does for the plug-in type.
long remove_plugin_suffix(char *name, uint32_t) {
    // Edits the name in place and returns 1 if it was cut, 0 if it was left alone. The length
    // check must come first: with fewer than 6 characters, name + n - 6 would point before the
    // buffer. "lgtest_thing.kve64" has 18 characters, so the zero goes to index 12 and leaves
    // "lgtest_thing".
    size_t n = std::strlen(name);
    if (n < 6 || std::strcmp(name + n - 6, ".kve64") != 0) return 0;
    name[n - 6] = 0;
    return 1;
}

// ---- a class defined the old way ----

struct Thing {
    // Must stay the first member: the kernel functions and this struct share one pointer, so the
    // header has to sit at offset 0.
    object_header header;
    int64_t n;
    std::string *log;
};

// Tells thing_new which class to allocate from, since a constructor receives just its message
// arguments. A test must store its own list here before it makes an object through thing_new.
messlist_entry *thing_list = nullptr;

// Takes the class from thing_list at the time of the call, so the most recently stored list
// decides what is made. If the allocation fails, the null goes back to the caller with nothing
// written through it.
void *thing_new(int64_t n) {
    auto *x = static_cast<Thing *>(object_alloc(kiv::classdef_messlist_class(thing_list)));
    if (x) x->n = n;
    return x;
}
// Logs n so that a test with several objects can tell which one was freed, and in what order.
void thing_free(Thing *x) { steps.push_back("free " + std::to_string(x->n)); }
void *thing_bang(Thing *) {
    steps.push_back("bang");
    return nullptr;
}
void *thing_int(Thing *, int64_t v) {
    steps.push_back("int " + std::to_string(v));
    return nullptr;
}
// std::to_string prints a double with six decimals, so 0.5 is logged as "float 0.500000"; the
// expected strings have to match that form.
void *thing_float(Thing *, double v) {
    steps.push_back("float " + std::to_string(v));
    return nullptr;
}
// Reads s->name without a check, so the symbol argument must be present. The number may be left
// out of the message, in which case v arrives as 0.
void *thing_set(Thing *, symbol *s, int64_t v) {
    steps.push_back(std::string("set ") + s->name + " " + std::to_string(v));
    return nullptr;
}
void *thing_in1(Thing *, int64_t v) {
    steps.push_back("in1 " + std::to_string(v));
    return nullptr;
}
void *thing_ft2(Thing *, double v) {
    steps.push_back("ft2 " + std::to_string(v));
    return nullptr;
}

TEST_F(LegacyTest, ALibraryClassWorksThroughTheObjectMaker) {
    // Opens the definition and supplies the class name. The setup call that follows is given no
    // name, so this has to come first, then setup, then the add calls, then classdef_finish.
    kiv::classdef_begin_library(gensym("lgtest_thing"), 0, gensym("lgtest_thing.kve64"));
    // The constructor's argument types follow the fixed parameters and end with a 0. That zero is
    // required, because a variadic call has no other way to show where the list stops.
    setup(&thing_list, as_method(&thing_new), as_method(&thing_free), long(sizeof(Thing)), nullptr,
          atomtype_deflong, 0);
    addbang(as_method(&thing_bang));
    addint(as_method(&thing_int));
    addfloat(as_method(&thing_float));
    addmess(as_method(&thing_set), "set", atomtype_sym, atomtype_deflong, 0);
    addinx(as_method(&thing_in1), 1);
    addftx(as_method(&thing_ft2), 2);
    // Null is passed here because setup was already given the address of thing_list; that is where
    // the finished list arrives. The kernel classes further down pass their address to
    // classdef_finish instead.
    EXPECT_EQ(classdef_finish(nullptr), nullptr);

    ASSERT_NE(thing_list, nullptr);
    class_record *c = kiv::classdef_messlist_class(thing_list);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->name, gensym("lgtest_thing"));
    // The mask limits the comparison to these two flags, so other flags on the class do not affect
    // the result.
    EXPECT_EQ(c->flags & (CLASS_FLAG_BOX | CLASS_FLAG_NOATTRIBUTES), uint32_t(CLASS_FLAG_BOX | CLASS_FLAG_NOATTRIBUTES));
    EXPECT_EQ(class_getifloaded(box(), gensym("lgtest_thing")), c);
    // Six entries, "sendbox" for a box class, entry 0 and the end marker.
    EXPECT_EQ(c->entrycount, 9u);
    // Entry 0 is not a method, so the first one added has index 1. The six methods take 1 to 6,
    // "sendbox" takes 7 and the null selector that ends the list is at 8, nine in all.
    EXPECT_EQ(thing_list[1].selector, gensym("bang"));
    EXPECT_EQ(thing_list[7].selector, gensym("sendbox"));
    EXPECT_EQ(thing_list[8].selector, nullptr);

    // The object maker makes it by name (and remembers the newest object).
    atom five = L(5);
    // The class name is the selector and the message arguments become the constructor's arguments,
    // so this ends up in thing_new(5).
    void *x = typedmess(kiv::g_object_maker, gensym("lgtest_thing"), 1, &five);
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(kiv::g_newest_object, x);
    EXPECT_EQ(gensym("#N")->thing, kiv::g_object_maker);
    EXPECT_EQ(object_class(x), c);
    EXPECT_EQ(static_cast<Thing *>(x)->n, 5);

    atom seven = L(7), half = F(0.5), two = F(2.0), nine = L(9), word = S("word");
    typedmess(x, gensym("bang"), 0, nullptr);
    typedmess(x, gensym("int"), 1, &seven);
    typedmess(x, gensym("float"), 1, &half);
    // Sends the symbol without the number that "set" also declares. Its type is atomtype_deflong,
    // so the method is still called and gets 0, logged as "set word 0".
    typedmess(x, gensym("set"), 1, &word);
    typedmess(x, gensym("in1"), 1, &nine);
    typedmess(x, gensym("ft2"), 1, &two);
    EXPECT_EQ(steps, (std::vector<std::string>{"bang", "int 7", "float 0.500000", "set word 0", "in1 9",
                                                "ft2 2.000000"}));

    // Creation by class name takes the same constructor.
    atom eight = L(8);
    void *y = object_new_typed(box(), gensym("lgtest_thing"), 1, &eight);
    ASSERT_NE(y, nullptr);
    EXPECT_EQ(static_cast<Thing *>(y)->n, 8);

    // Drops the message log so that the next comparison covers the two frees and nothing else.
    steps.clear();
    freeobject(x);
    freeobject(y);
    EXPECT_EQ(steps, (std::vector<std::string>{"free 5", "free 8"}));
}

void *ui_function(void *) { return nullptr; }

// A non-null fifth argument marks an old user interface class. setup posts an error but leaves the
// definition open, so the remaining add calls of such a library still run, and classdef_finish
// then closes it without registering a class.
TEST_F(LegacyTest, SetupRefusesOldUserInterfaceClasses) {
    messlist_entry *list = nullptr;
    kiv::classdef_begin_library(gensym("lgtest_ui"), 0, gensym("lgtest_ui.kve64"));
    setup(&list, as_method(&thing_new), nullptr, 64, as_method(&ui_function), 0);
    EXPECT_TRUE(has_post(drain_posts(), "lgtest_ui: old user interface objects not supported", POSTKIND_ERROR));
    // One level above the baseline: the refusal itself does not close the definition. If it did,
    // the classdef_finish below would have nothing to match.
    EXPECT_EQ(kiv::classdef_depth(), depth + 1);
    addbang(as_method(&thing_bang));
    // No class is made; the refused definition is closed.
    EXPECT_EQ(classdef_finish(nullptr), nullptr);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(class_getifloaded(box(), gensym("lgtest_ui")), nullptr);
    EXPECT_EQ(class_getifloaded(nobox(), gensym("lgtest_ui")), nullptr);
}

// Calls setup twice where no constructor entry is available: once with no definition open, once
// inside a definition that was begun without one. Both calls post the same bug message, hence the
// count of 2.
TEST_F(LegacyTest, SetupNeedsAConstructorEntry) {
    messlist_entry *list = nullptr;
    setup(&list, as_method(&thing_new), nullptr, 64, nullptr, 0);  // no definition open at all
    classdef_begin(nullptr, gensym("lgtest_nonew"), 0, nullptr);
    setup(&list, as_method(&thing_new), nullptr, 64, nullptr, 0);
    auto posts = drain_posts();
    EXPECT_EQ(std::count_if(posts.begin(), posts.end(),
                            [](const kiv::test::Post &p) {
                                return p.text == "extern class install: no newmess defined" && p.kind == POSTKIND_BUG;
                            }),
              2);
    // Just one definition was begun, so one finish brings the depth back to the baseline that
    // TearDown checks.
    EXPECT_EQ(classdef_finish(nullptr), nullptr);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(class_getifloaded(box(), gensym("lgtest_nonew")), nullptr);
}

void *poke(void *, int64_t v) {
    steps.push_back("poke " + std::to_string(v));
    return nullptr;
}
void kernel_free(void *) { steps.push_back("kernel free"); }

// A kernel class names itself in classdef_setup and needs no constructor. It lands in the "nobox"
// name space without the box flag, and its objects are made directly with object_alloc.
TEST_F(LegacyTest, KernelClassesAreDefinedWithoutAConstructor) {
    messlist_entry *list = nullptr;
    classdef_begin(nullptr, nullptr, 0, nullptr);
    classdef_setup(gensym("lgtest_kernelclass"), as_method(&kernel_free), long(2 * sizeof(void *) + 8), 5);
    addmess_sym(as_method(&poke), gensym("poke"), atomtype_long, 0);
    EXPECT_EQ(classdef_finish(&list), nullptr);
    class_record *c = kiv::classdef_messlist_class(list);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(class_getifloaded(nobox(), gensym("lgtest_kernelclass")), c);
    EXPECT_EQ(c->headeronly, 1);
    EXPECT_EQ(c->flags & CLASS_FLAG_BOX, 0u);
    // Entry 0, "poke" and the end marker.
    EXPECT_EQ(c->entrycount, 3u);  // no "sendbox" outside "box"
    // The constructor record exists even though the class has no constructor; the function inside
    // it is null. Code that wants to construct an object has to test fn, not the record pointer.
    ASSERT_NE(c->constructor, nullptr);
    EXPECT_EQ(c->constructor->fn, nullptr);

    void *x = object_alloc(c);
    atom three = L(3);
    typedmess(x, gensym("poke"), 1, &three);
    // Header-only: freeing still calls the free function.
    freeobject(x);
    EXPECT_EQ(steps, (std::vector<std::string>{"poke 3", "kernel free"}));
    EXPECT_EQ(object_isnogood(x), 1);

    class_noinlet(list);
    EXPECT_EQ(c->noinlet, 1);
    // Passes an address that is not a message list. Nothing is checked afterwards: the test passes
    // if the call returns.
    int not_a_list = 0;
    class_noinlet(reinterpret_cast<messlist_entry *>(&not_a_list));
}

// The object maker entry has to exist before classdef_setup runs with the same name. The
// definition then picks up that entry's constructor and the class goes into "box" with the box
// flag, unlike the plain kernel class above.
TEST_F(LegacyTest, AKernelClassNamedInTheObjectMakerBecomesABoxClass) {
    // The elements not listed are set to zero by the language, which ends the type list after the
    // one argument.
    const char types[KIV_MAX_ARGTYPES] = {atomtype_deflong};
    kiv::object_maker_addentry(gensym("lgtest_made"), as_method(&thing_new), types);
    classdef_begin(nullptr, nullptr, 0, nullptr);
    classdef_setup(gensym("lgtest_made"), as_method(&thing_free), long(sizeof(Thing)), 0);
    addbang(as_method(&thing_bang));
    // Stores into the shared thing_list, not a local one, because thing_new allocates from it when
    // the object is made below.
    EXPECT_EQ(classdef_finish(&thing_list), nullptr);
    class_record *c = kiv::classdef_messlist_class(thing_list);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(class_getifloaded(box(), gensym("lgtest_made")), c);
    EXPECT_TRUE(c->flags & CLASS_FLAG_BOX);
    EXPECT_EQ(c->constructor->fn, as_method(&thing_new));

    atom four = L(4);
    void *x = object_new_typed(box(), gensym("lgtest_made"), 1, &four);
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(static_cast<Thing *>(x)->n, 4);
    freeobject(x);
}

TEST_F(LegacyTest, EntryTypesAndInletMethods) {
    messlist_entry *list = nullptr;
    classdef_begin(nullptr, nullptr, 0, nullptr);
    classdef_setup(gensym("lgtest_entries"), nullptr, long(sizeof(object_header)), 0);
    // Inlets 1 to 9 are valid. A number outside that range is reported but still adds an entry,
    // for inlet 1: addinx with 0 gives "in1" and addftx with 10 gives "ft1". These are the two
    // messages counted below.
    addinx(as_method(&thing_in1), 0);
    addinx(as_method(&thing_in1), 9);
    addftx(as_method(&thing_ft2), 10);
    addftx(as_method(&thing_ft2), 3);
    addmess(as_method(&thing_bang), "none", 0);
    // Eight types are given but seven are kept, because the last slot of the type array must stay
    // 0 as its end mark. The final 2 is dropped.
    addmess(as_method(&thing_set), "eight", 1, 2, 3, 1, 2, 3, 1, 2, 0);
    classdef_finish(&list);
    ASSERT_NE(list, nullptr);
    auto posts = drain_posts();
    EXPECT_EQ(std::count_if(posts.begin(), posts.end(),
                            [](const kiv::test::Post &p) { return p.text == "inlet method out of range"; }),
              2);
    struct Row {
        const char *selector;
        std::vector<int> types;
    } rows[] = {
        {"in1", {atomtype_long}}, {"in9", {atomtype_long}},       {"ft1", {atomtype_float}},
        {"ft3", {atomtype_float}}, {"none", {}},                   {"eight", {1, 2, 3, 1, 2, 3, 1}},
    };
    // Rows are in the order of the add calls; i + 1 skips entry 0 of the list.
    for (size_t i = 0; i < std::size(rows); i++) {
        const messlist_entry &e = list[i + 1];
        EXPECT_EQ(e.selector, gensym(rows[i].selector)) << i;
        std::vector<int> got;
        for (int k = 0; k < KIV_MAX_ARGTYPES && e.types[k]; k++) got.push_back(e.types[k]);
        EXPECT_EQ(got, rows[i].types) << rows[i].selector;
        EXPECT_EQ(e.types[KIV_MAX_ARGTYPES - 1], 0) << rows[i].selector;
    }
}

// Ignores the symbol it is asked about and calls alias, which applies to the definition open at
// that moment. A lookup made during a definition therefore adds one more name to that class.
void add_documented_alias(symbol *) { alias("lgtest_alias_doc"); }

// Three sources of extra names are covered: a direct alias call, a library file named differently
// from its class, and the name table lookup. Each name gets a class record of its own that shares
// the message list of the real class.
TEST_F(LegacyTest, AliasesAndTheFileNameRegisterCopies) {
    kiv::services().files.fileformat_removesuffix = remove_plugin_suffix;
    kiv::legacy_seams().nametab_findentry = add_documented_alias;
    messlist_entry *list = nullptr;
    // The class name and the file name differ on purpose; with equal names there would be no
    // separate file alias to find.
    kiv::classdef_begin_library(gensym("lgtest_aliased"), 0, gensym("lgtest_aliasfile.kve64"));
    setup(&list, as_method(&thing_new), nullptr, long(sizeof(Thing)), nullptr, atomtype_deflong, 0);
    addbang(as_method(&thing_bang));
    EXPECT_EQ(alias("lgtest_alias1"), gensym("lgtest_alias1"));
    // The loader names the library file when it differs from the class.
    classdef_filealias(gensym("lgtest_aliasfile.kve64"));
    classdef_finish(nullptr);

    class_record *c = class_getifloaded(box(), gensym("lgtest_aliased"));
    ASSERT_NE(c, nullptr);
    for (const char *name : {"lgtest_alias1", "lgtest_aliasfile", "lgtest_alias_doc"}) {
        class_record *a = class_getifloaded(box(), gensym(name));
        ASSERT_NE(a, nullptr) << name;
        EXPECT_NE(a, c) << name;
        EXPECT_TRUE(a->flags & CLASS_FLAG_ALIAS) << name;
        EXPECT_EQ(a->messlist, c->messlist) << name;
    }
    // thing_new reads thing_list, so it must be set before the alias is used. The new object
    // belongs to the original class c, not to the alias record.
    thing_list = list;
    atom one = L(1);
    void *x = typedmess(kiv::g_object_maker, gensym("lgtest_alias1"), 1, &one);
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(object_class(x), c);
    freeobject(x);
}

// Here the library calls class_new and registers the result itself, with no setup call. Both ways
// of registering, class_register_box and class_register, take the file name (suffix removed) and
// path 3 from the open library definition.
TEST_F(LegacyTest, ALibraryThatRegistersItsOwnClass) {
    kiv::services().files.fileformat_removesuffix = remove_plugin_suffix;
    kiv::classdef_begin_library(gensym("lgtest_selfreg"), 3, gensym("lgtest_selfreg.kve64"));
    class_record *c = class_new("lgtest_selfreg", nullptr, nullptr, long(sizeof(object_header)), nullptr, 0);
    EXPECT_EQ(class_register_box(c), KIV_ERR_NONE);
    EXPECT_EQ(c->filename, gensym("lgtest_selfreg"));
    EXPECT_EQ(class_getpath(c), 3);
    class_record *d = class_new("lgtest_selfreg2", nullptr, nullptr, long(sizeof(object_header)), nullptr, 0);
    class_register(box(), d);
    EXPECT_EQ(d->filename, gensym("lgtest_selfreg"));
    EXPECT_EQ(class_getpath(d), 3);
    alias("lgtest_selfreg_alias");
    classdef_finish(nullptr);
    EXPECT_EQ(class_getifloaded(box(), gensym("lgtest_selfreg")), c);
    class_record *a = class_getifloaded(box(), gensym("lgtest_selfreg_alias"));
    ASSERT_NE(a, nullptr);
    // Two classes were registered before the alias was made; the alias shares the message list of
    // the first one, c.
    EXPECT_EQ(a->messlist, c->messlist);
    EXPECT_EQ(class_register_box(nullptr), KIV_ERR_INVALID_PTR);
}

// ---- memory and quit tasks ----

TEST_F(LegacyTest, GetbytesAndFreebytes) {
    // Zero and negative sizes give null instead of a block.
    EXPECT_EQ(getbytes(0), nullptr);
    EXPECT_EQ(getbytes(-3), nullptr);
    char *p = getbytes(32);
    ASSERT_NE(p, nullptr);
    std::memset(p, 'x', 32);
    EXPECT_EQ(sysmem_ptrsize(p), 32u);

    // Turns capturing on and then discards whatever was already held, so the text checked below
    // comes from the bad frees alone.
    kiv::os::debug_capture(true);
    (void)kiv::os::debug_take_captured();
    freebytes(p, 32);
    EXPECT_FALSE(kiv::block_is_live(p));
    // From here on p serves as an address to be reported; its memory is not read again.
    freebytes(p, 32);  // already freed
    int local = 0;
    freebytes(&local, 4);  // never a block
    freebytes(nullptr, 0);
    std::string captured = kiv::os::debug_take_captured();
    kiv::os::debug_capture(false);

    // The expected lines are built at run time because the addresses change from run to run.
    char expect_p[64], expect_local[64];
    std::snprintf(expect_p, sizeof expect_p, "sysmem_freeptr: trying to free bad ptr %p\n", static_cast<void *>(p));
    std::snprintf(expect_local, sizeof expect_local, "sysmem_freeptr: trying to free bad ptr %p\n",
                  static_cast<void *>(&local));
    EXPECT_NE(captured.find(expect_p), std::string::npos) << captured;
    EXPECT_NE(captured.find(expect_local), std::string::npos) << captured;
    // The report goes to the debug output, not to the console.
    for (const auto &post : drain_posts()) EXPECT_EQ(post.text.find("trying to free bad ptr"), std::string::npos);
}

// Separate from steps because one flat string is easy to print and match: the function's letter,
// the object's text and a space, as in "a5 ".
std::string quit_log;
void quit_a(void *o) { quit_log += std::string("a") + static_cast<const char *>(o) + " "; }
void quit_b(void *o) { quit_log += std::string("b") + static_cast<const char *>(o) + " "; }

TEST_F(LegacyTest, QuitTasksRunNewestFirstAndEmptyTheList) {
    // Running every quit task is a shutdown step: it runs in a child process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto run = [] {
        quittask_install(as_method(&quit_a), const_cast<char *>("1"));
        quittask_install(as_method(&quit_b), const_cast<char *>("2"));
        quittask_install(as_method(&quit_a), const_cast<char *>("3"));
        quittask_install(as_method(&quit_b), const_cast<char *>("4"));
        quittask_install(as_method(&quit_a), const_cast<char *>("5"));
        // Installed in order: a1 b2 a3 b4 a5. Removing by function takes the newest match, b4;
        // removing by function and object takes a1; the "9" matches nothing. That leaves b2 a3 a5,
        // and running newest first logs "a5 a3 b2 ".
        quittask_remove(as_method(&quit_b));                              // the newest b: 4
        quittask_remove2(as_method(&quit_a), const_cast<char *>("1"));  // that very task
        quittask_remove2(as_method(&quit_a), const_cast<char *>("9"));  // none such
        quit_log.clear();
        quittask_runall();
        quittask_runall();  // the list is empty now
        std::fprintf(stderr, "[%s]", quit_log.c_str());
        // The parent cannot see the child's memory, so the result travels as the exit code, and
        // the log goes to stderr for the pattern in EXPECT_EXIT.
        std::exit(quit_log == "a5 a3 b2 " ? 0 : 1);
    };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "\\[a5 a3 b2 \\]");
}

// ---- symbol objects ----

TEST_F(LegacyTest, SymbolObjects) {
    symobject *s = symobject_new(gensym("lgtest_sym"));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(object_classname(s), gensym("symobject"));
    EXPECT_EQ(s->sym, gensym("lgtest_sym"));
    EXPECT_EQ(s->flags, 0);
    EXPECT_EQ(s->thing, nullptr);
    EXPECT_EQ(symobject_linklist_match(s, gensym("lgtest_sym")), 1);
    EXPECT_EQ(symobject_linklist_match(s, gensym("other")), 0);
    // A null object counts as no match, so the function can be called on an empty list slot.
    EXPECT_EQ(symobject_linklist_match(nullptr, gensym("other")), 0);

    symobject *e = symobject_new(nullptr);
    EXPECT_EQ(e->sym, gensym(""));
    atom q = S("q");
    auto *t = static_cast<symobject *>(object_new_typed(nobox(), gensym("symobject"), 1, &q));
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->sym, gensym("q"));

    // As a list's match function.
    linklist *l = linklist_new();
    linklist_append(l, s);
    linklist_append(l, t);
    void *found = nullptr;
    // The list hands each item to the match function along with the symbol; s holds "lgtest_sym"
    // and is passed over, t holds "q" and is returned.
    linklist_findfirst(l, &found, reinterpret_cast<linklist_test>(&symobject_linklist_match), gensym("q"));
    EXPECT_EQ(found, t);
    object_free(l);  // frees the symbol objects it holds
    // e was never appended to the list, so it needs its own free; freeing s or t here would free
    // them twice.
    object_free(e);
}

// ---- strings ----

TEST_F(LegacyTest, QuotestringQuotesTextWithWhiteSpace) {
    const char *empty = "";
    EXPECT_EQ(quotestring(empty), empty);
    const char *plain = "abc";
    EXPECT_EQ(quotestring(plain), plain);
    const char *quoted = "\"a b\"";
    EXPECT_EQ(quotestring(quoted), quoted);
    const char *high = "\xa0\xc2\xa0";  // bytes above 0x7f are never white space
    EXPECT_EQ(quotestring(high), high);

    const char *spaced = "a b";
    const char *r = quotestring(spaced);
    EXPECT_NE(r, spaced);
    EXPECT_STREQ(r, "\"a b\"");
    EXPECT_EQ(quotestring(r), r);  // the buffer itself comes back as it is

    // Only the first 2045 characters are searched and kept.
    std::string late(2045, 'x');
    late += " tail";
    // The space is at index 2045, just past the searched range 0 to 2044. The text counts as plain
    // and the caller's own pointer is returned, uncut.
    EXPECT_EQ(quotestring(late.c_str()), late.c_str());
    std::string early = "x y" + std::string(3000, 'z');
    std::string got = quotestring(early.c_str());
    // 2045 characters kept plus the two quotes.
    EXPECT_EQ(got.size(), 2047u);
    EXPECT_EQ(got, "\"" + early.substr(0, 2045) + "\"");

    // Each thread has its own buffer.
    const char *mine = quotestring("one two");
    std::string theirs;
    // The result is copied inside the thread because its buffer does not outlive it. With one
    // shared buffer, mine would now read "three four".
    std::thread([&] { theirs = quotestring("three four"); }).join();
    EXPECT_STREQ(mine, "\"one two\"");
    EXPECT_EQ(theirs, "\"three four\"");
}

// With flag 0 the result is quoted if the text has white space. With flag 1 plain text gets one
// pair of quotes, and spaced text gets an outer pair around an escaped inner pair. All cases pass
// null as the destination and read the returned text.
TEST_F(LegacyTest, QuotestringToBuffer) {
    struct Case {
        const char *text;
        long flag;
        const char *expected;
    } cases[] = {
        {"a b", 1, "\"\\\"a b\\\"\""},
        {"ab", 1, "\"ab\""},
        {"ab", 0, "ab"},
        {"a b", 0, "\"a b\""},
        {"", 0, ""},
        {"say \"hi\" now", 0, "\"say \"hi\" now\""},  // inner quotes are never escaped
    };
    for (const Case &k : cases) EXPECT_STREQ(quotestring_tobuffer(k.text, nullptr, k.flag), k.expected) << k.text;

    // The frame always fits: a long text is cut to leave room for it.
    std::string longtext = "a b" + std::string(3000, 'c');
    std::string got = quotestring_tobuffer(longtext.c_str(), nullptr, 1);
    // The escaped frame takes 3 characters at each end, so 2041 characters of text remain: 3 +
    // 2041 + 3 = 2047.
    EXPECT_EQ(got.size(), 2047u);
    EXPECT_EQ(got.substr(0, 3), "\"\\\"");
    EXPECT_EQ(got.substr(got.size() - 3), "\\\"\"");
    // The longest text that fits the escaped frame uncut. The space written at index 5 is what
    // makes the function choose that frame.
    std::string fits(2041, 'q');
    fits[5] = ' ';
    EXPECT_EQ(std::string(quotestring_tobuffer(fits.c_str(), nullptr, 1)), "\"\\\"" + fits + "\\\"\"");
}

// The size counts the final zero: 4 leaves room for "abc" and 1 for the empty string. A null
// pointer or a size of zero or less is refused with a null result.
TEST_F(LegacyTest, BoundedCopiesAlwaysEndWithAZero) {
    char buf[16];
    std::memset(buf, '#', sizeof buf);
    EXPECT_EQ(strncpy_zero(buf, "abcdef", 1), buf);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(strncpy_zero(buf, "abcdef", 4), buf);
    EXPECT_STREQ(buf, "abc");
    EXPECT_EQ(strncpy_zero(buf, "ab", 16), buf);
    EXPECT_STREQ(buf, "ab");
    EXPECT_EQ(strncpy_zero(buf, "ab", 0), nullptr);
    EXPECT_EQ(strncpy_zero(nullptr, "ab", 4), nullptr);
    EXPECT_EQ(strncpy_zero(buf, nullptr, 4), nullptr);

    std::strcpy(buf, "abc");
    // For appending, the size is that of the whole buffer, not the room left. "abc" already fills
    // size 4, so nothing is added; size 6 allows five characters, giving "abcde".
    EXPECT_EQ(strncat_zero(buf, "de", 4), nullptr);  // already holds size - 1 characters
    EXPECT_STREQ(buf, "abc");
    EXPECT_EQ(strncat_zero(buf, "defgh", 6), buf);
    EXPECT_STREQ(buf, "abcde");
    EXPECT_EQ(strncat_zero(buf, "x", 0), nullptr);
    EXPECT_EQ(strncat_zero(buf, "x", -2), nullptr);
    std::strcpy(buf, "ab");
    EXPECT_EQ(strncat_zero(buf, "x", 16), buf);
    EXPECT_STREQ(buf, "abx");

    char four[4] = {'#', '#', '#', '#'};
    // Returns the length the full text would have had, "abcde6" or 6, though three characters and
    // a zero were stored. A result of at least the buffer size means the text was cut.
    EXPECT_EQ(snprintf_zero(four, sizeof four, "%s%d", "abcde", 6), 6);
    EXPECT_STREQ(four, "abc");
    char untouched[4] = {'#', '#', '#', '#'};
    // With size 0 the result is 0, not the full length 3, and the buffer is not touched.
    EXPECT_EQ(snprintf_zero(untouched, 0, "%s", "abc"), 0);
    EXPECT_EQ(untouched[0], '#');
    EXPECT_EQ(snprintf_zero(buf, sizeof buf, "%d-%s", 12, "x"), 4);
    EXPECT_STREQ(buf, "12-x");

    char *copy = string_dup("hello");
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy, "hello");
    EXPECT_EQ(sysmem_ptrsize(copy), 6u);
    sysmem_freeptr(copy);
    EXPECT_EQ(string_dup(nullptr), nullptr);
}

// ---- versions ----

TEST_F(LegacyTest, VersionIsolderOrdersVersions) {
    struct Case {
        const char *a, *b;
        long expected;
    } cases[] = {
        {"1.2.3", "1.10.0", 1},  {"1.10.0", "1.2.3", -1},      {"2.0.0", "1.9.9", -1},
        {"1.0.0", "x", 0},       {"x", "1.0.0", 0},            {"1.2.3", "1.2.3", 0},
        {"1.2.3", "1.2.4", 1},   {"1.0.0-alpha", "1.0.0", 1},  {"1.0.0", "1.0.0-alpha", -1},
    };
    for (const Case &k : cases) EXPECT_EQ(version_isolder(k.a, k.b), k.expected) << k.a << " vs " << k.b;
    EXPECT_EQ(version_isolder(nullptr, "1.0.0"), 0);
}

// -1 leaves a file out and 0 keeps it. The phrase is found behind other words as well as before a
// suffix, and a null name is kept.
TEST_F(LegacyTest, PreferenceEditorFilterLeavesOutAudioStatus) {
    EXPECT_EQ(prefeditors_namefilter(0, "Audio Status.kvpat", 0), -1);
    EXPECT_EQ(prefeditors_namefilter(0, "My Audio Status", 0), -1);
    EXPECT_EQ(prefeditors_namefilter(0, "File Preferences.kvpat", 0), 0);
    EXPECT_EQ(prefeditors_namefilter(0, nullptr, 0), 0);
}

// ---- old time exports ----

double current_time = 0;
double time_double() { return current_time; }
std::vector<std::string> clock_calls;
// Logs the time as a whole number to keep the expected strings short, and ignores the clock
// pointer.
void fset_double(void *, double t) { clock_calls.push_back("fset " + std::to_string(int64_t(t))); }
void fdelay2_double(void *, double d, double o) {
    clock_calls.push_back("fdelay2 " + std::to_string(int64_t(d)) + " " + std::to_string(int64_t(o)));
}
void unset_double(void *) { clock_calls.push_back("unset"); }
short default_path_double() { return 12; }

TEST_F(LegacyTest, OldTimeExports) {
    kiv::LegacySeams &s = kiv::legacy_seams();
    // Before the seams are filled in, the old calls return 0 instead of calling through an empty
    // function pointer.
    EXPECT_EQ(gettime(), 0);
    EXPECT_EQ(defvolume(), 0);
    s.scheduler_gettime_current = time_double;
    s.path_getdefault = default_path_double;
    struct Case {
        double time;
        long expected;
    } cases[] = {
        {1234.9, 1234}, {-1.5, -1}, {4294967296.0 + 5.0, 5}, {2147483648.0, -2147483648L}, {0.0, 0},
    };
    for (const Case &k : cases) {
        current_time = k.time;
        EXPECT_EQ(gettime(), k.expected) << k.time;
        EXPECT_EQ(getschedtime(), k.expected) << k.time;
    }
    EXPECT_EQ(defvolume(), 12);
    // These stay at 0 even though a time source is now connected.
    EXPECT_EQ(getexttime(), 0);
    EXPECT_EQ(lockout_set(3), 0);
    EXPECT_EQ(clock_getextfmt(), 0);
    evnum_incr();
    debug_printf("nothing %d", 1);

    s.clock_fset = fset_double;
    s.clock_fdelay2 = fdelay2_double;
    s.clock_unset = unset_double;
    int clock = 0;
    clock_calls.clear();
    clock_xset(&clock, 500);
    clock_xdelay(&clock, 20);
    // A negative delay is raised to 0, so -20 is logged as "fdelay2 0 0". The null clock below is
    // ignored, which is why no "fset 1" appears.
    clock_xdelay(&clock, -20);
    clock_xunset(&clock);
    clock_xset(nullptr, 1);
    EXPECT_EQ(clock_calls, (std::vector<std::string>{"fset 500", "fdelay2 20 0", "fdelay2 0 0", "unset"}));

    EXPECT_EQ(kivversion(), 0x813);
    // Running standalone sets bit 0x4000 on top of the version: 0x813 becomes 0x4813.
    kiv::legacy_set_standalone(true);
    EXPECT_EQ(kivversion(), 0x4813);
    // Switched off again here so that later calls to kivversion see the plain number.
    kiv::legacy_set_standalone(false);

    // A context may already be open around the test, so both outcomes are allowed: its serial, or
    // 0 when there is none.
    eventcontext *outer = eventcontext_get();
    EXPECT_EQ(evnum_get(), outer ? long(outer->serial) : 0);
    eventcontext *c = eventcontext_begin(eventkind_ui, eventvariant_mouse, 0, nullptr);
    ASSERT_NE(c, nullptr);
    // The event number now follows the context just begun. The eventcontext_end below must pair
    // with it, or the context would stay open after the test.
    EXPECT_EQ(evnum_get(), long(c->serial));
    eventcontext_end();
}

}  // namespace
