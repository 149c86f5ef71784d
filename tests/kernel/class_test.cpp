// Tests of classes: the message list and its type codes, registration in
// namespaces, lookup by name (with and without loading a library), aliases,
// copies, the per-class tables, method objects and the object-system start-up.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kernel/services.h"
#include "kernel/post.h"
#include "runtime/startup.h"
#include "kiv/class.h"
#include "kiv/hashtab.h"
#include "kiv/object.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "os/os.h"
#include "support/support.h"

namespace {

using kiv::test::drain_posts;
using kiv::test::has_post;

// Serves purely as a valid constructor pointer for class_new. The tests make their instances with
// object_alloc instead.
void *ignore_new() { return nullptr; }
// The two methods return different values so that their bodies differ. Tests compare function
// addresses to tell which one a class holds, and identical bodies could be merged into one address
// by a linker.
void *method_a(void *) { return reinterpret_cast<void *>(intptr_t(1)); }
void *method_b(void *) { return reinterpret_cast<void *>(intptr_t(2)); }

method as_m(void *(*f)(void *)) { return kiv::as_method(f); }

// Makes a class whose instances are a bare object header and whose constructor takes no typed
// arguments (the closing 0 ends the type list). The class is not registered: a test that needs
// lookup by name calls class_register itself. Names should differ between tests, because
// registered classes outlive the test and a second one of the same name in nobox is refused.
class_record *make_class(const char *name) {
    return class_new(name, kiv::as_method(&ignore_new), nullptr, long(sizeof(object_header)), nullptr, 0);
}

// Entry 0 of a message list is no method: its selector slot holds the class pointer and its eight
// type bytes hold a magic number. The bytes are copied out because reading them through a uint64_t
// pointer would break aliasing rules.
uint64_t entry0_magic(const class_record *c) {
    uint64_t m = 0;
    std::memcpy(&m, c->messlist[0].types, sizeof m);
    return m;
}

class ClassTest : public ::testing::Test {
protected:
    // Posts left over from an earlier test would otherwise show up in checks that expect none.
    void SetUp() override { kiv::test::clear_posts(); }
    void TearDown() override { kiv::test::clear_posts(); }
};

TEST_F(ClassTest, NewClassHasThreeEntriesAndAnswersClassname) {
    class_record *c = make_class("classtest_new");
    ASSERT_NE(c, nullptr);
    // The three are the class's own entry 0, the built-in classname method and the terminator with
    // a null selector. The terminator is counted too, so adding one method gives 4.
    EXPECT_EQ(c->entrycount, 3u);
    EXPECT_EQ(c->name, gensym("classtest_new"));
    EXPECT_EQ(c->filename, c->name);
    EXPECT_EQ(reinterpret_cast<class_record *>(c->messlist[0].selector), c);
    EXPECT_EQ(entry0_magic(c), KIV_CLASS_MAGIC);
    EXPECT_EQ(c->messlist[1].selector, gensym("classname"));
    EXPECT_EQ(c->messlist[1].types[0], atomtype_cant);
    EXPECT_EQ(c->messlist[2].selector, nullptr);

    void *x = object_alloc(c);
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(object_method(x, gensym("classname")), c->name);
    EXPECT_EQ(object_class(x), c);
    EXPECT_EQ(object_classname(x), c->name);
    EXPECT_EQ(object_classname_compare(x, c->name), 1);
    EXPECT_EQ(object_classname_compare(x, gensym("other")), 0);
    object_free(x);
    EXPECT_TRUE(drain_posts().empty());
}

TEST_F(ClassTest, AddingASelectorTwiceReplacesTheEntryInPlace) {
    class_record *c = make_class("classtest_replace");
    ASSERT_EQ(class_addmethod(c, as_m(method_a), "foo", 0), KIV_ERR_NONE);
    EXPECT_EQ(c->entrycount, 4u);
    // Kept to compare with the entry after the second add: a replacement must reuse the slot, so
    // that entry pointers already held see the new function and types.
    messlist_entry *first = class_mess(c, gensym("foo"));
    ASSERT_EQ(class_addmethod(c, as_m(method_b), "foo", atomtype_long, 0), KIV_ERR_NONE);
    EXPECT_EQ(c->entrycount, 4u);
    messlist_entry *second = class_mess(c, gensym("foo"));
    EXPECT_EQ(first, second);
    EXPECT_EQ(second->fn, as_m(method_b));
    EXPECT_EQ(second->types[0], atomtype_long);
    // The method object follows the replacement.
    auto *mo = static_cast<kiv::method_object *>(class_getmethod_object(c, gensym("foo")));
    ASSERT_NE(mo, nullptr);
    EXPECT_EQ(mo->entry.fn, as_m(method_b));
    EXPECT_EQ(object_classname(mo), gensym("method_object"));
    EXPECT_EQ(class_addmethod(nullptr, as_m(method_a), "foo", 0), KIV_ERR_INVALID_PTR);
}

TEST_F(ClassTest, MethodTypeCodesKeepAtMostSeven) {
    class_record *c = make_class("classtest_types");
    // The post comes one code before anything is lost: seven codes are all stored but already
    // post, while eight post and lose the last.
    struct Case {
        const char *sel;
        int ncodes;
        bool posts;
    } cases[] = {{"six", 6, false}, {"seven", 7, true}, {"eight", 8, true}};
    for (const Case &k : cases) {
        // With nine slots and at most eight codes, t[8] stays 0, so the argument list passed to
        // class_addmethod is ended in every case.
        int t[9] = {0};
        for (int i = 0; i < k.ncodes; i++) t[i] = atomtype_long;
        class_addmethod(c, as_m(method_a), k.sel, t[0], t[1], t[2], t[3], t[4], t[5], t[6], t[7], t[8]);
        auto posts = drain_posts();
        EXPECT_EQ(has_post(posts, "class_addmethod: too many args!", POSTKIND_BUG), k.posts) << k.sel;
        messlist_entry *e = class_mess(c, gensym(k.sel));
        ASSERT_NE(e, nullptr);
        // Counts codes up to the first zero. The bound stops the scan at the end of the array
        // should no zero be there.
        int stored = 0;
        while (stored < KIV_MAX_ARGTYPES && e->types[stored]) stored++;
        // Gives 6, 7 and 7 for the three cases. The eighth byte has to stay 0, since readers of
        // the list rely on it as the end mark.
        EXPECT_EQ(stored, k.ncodes < 7 ? k.ncodes : 7) << k.sel;
        EXPECT_EQ(e->types[7], 0);
    }
}

TEST_F(ClassTest, ConstructorTypeCodes) {
    // A gimme or cant code ends a constructor's list: long, gimme, long is stored as 1, 8 and the
    // second long is dropped. Constructors also keep one code fewer than methods: of the seven
    // codes 1 2 3 5 6 7 1 only the first six are stored.
    struct Case {
        const char *name;
        int t[9];
        char expect[8];
    } cases[] = {
        {"classtest_ctor_gimme", {atomtype_long, atomtype_gimme, atomtype_long, 0}, {1, 8, 0, 0, 0, 0, 0, 0}},
        {"classtest_ctor_cant", {atomtype_cant, atomtype_long, 0}, {9, 0, 0, 0, 0, 0, 0, 0}},
        {"classtest_ctor_seven", {1, 2, 3, 5, 6, 7, 1, 0}, {1, 2, 3, 5, 6, 7, 0, 0}},
        {"classtest_ctor_none", {0}, {0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case &k : cases) {
        // Array elements without an initializer are zero, so passing all nine always ends the
        // list, even for the case with seven codes.
        class_record *c = class_new(k.name, kiv::as_method(&ignore_new), nullptr, 64, nullptr, k.t[0], k.t[1],
                                    k.t[2], k.t[3], k.t[4], k.t[5], k.t[6], k.t[7], k.t[8]);
        ASSERT_NE(c, nullptr);
        ASSERT_NE(c->constructor, nullptr);
        EXPECT_EQ(c->constructor->selector, c->name);
        // Compares all eight bytes, so stray codes after the end mark fail the test as well as
        // wrong ones before it.
        EXPECT_EQ(std::memcmp(c->constructor->types, k.expect, 8), 0) << k.name;
    }
}

TEST_F(ClassTest, SecondClassOfTheSameNameIsRefusedInNoboxAndIgnoredInBox) {
    // The same clash is an error in nobox and reported as success in box. In both, the class
    // registered first stays the one that lookup finds, so a caller registering in box can't tell
    // from the result that its class was ignored.
    struct Case {
        const char *ns;
        kiv_err second;
    } cases[] = {{"nobox", KIV_ERR_DUPLICATE}, {"box", KIV_ERR_NONE}};
    for (const Case &k : cases) {
        // The namespace is part of the name, so the pair made for box does not also clash with the
        // pair made for nobox.
        std::string name = std::string("classtest_dup_") + k.ns;
        class_record *first = make_class(name.c_str());
        class_record *second = make_class(name.c_str());
        EXPECT_EQ(class_register(gensym(k.ns), first), KIV_ERR_NONE);
        EXPECT_EQ(class_register(gensym(k.ns), second), k.second) << k.ns;
        EXPECT_EQ(class_findbyname(gensym(k.ns), gensym(name.c_str())), first) << k.ns;
        EXPECT_EQ(class_namespace(first), gensym(k.ns));
    }
    EXPECT_EQ(class_register(gensym("nobox"), nullptr), KIV_ERR_INVALID_PTR);
}

// Registering in box is what sets the flag and adds the sendbox method; the class is made exactly
// like the plain one below, which gets neither.
TEST_F(ClassTest, BoxClassHasBoxFlagAndAnswersSendbox) {
    class_record *c = make_class("classtest_boxed");
    ASSERT_EQ(class_register(gensym("box"), c), KIV_ERR_NONE);
    EXPECT_TRUE(c->flags & CLASS_FLAG_BOX);
    EXPECT_EQ(class_is_box(c), 1);
    EXPECT_EQ(class_is_ui(c), 0);
    messlist_entry *e = class_mess(c, gensym("sendbox"));
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->types[0], atomtype_gimme);
    // Without a box stored with the object, sendbox answers -1.
    void *x = object_alloc(c);
    atom a{};
    a.tag = atomtype_sym;
    a.value.s = gensym("bang");
    // sendbox takes its arguments as a count and an atom array, so the message goes through
    // typedmess. The answer is a number carried in a pointer, hence the cast before comparing with
    // -1.
    EXPECT_EQ(reinterpret_cast<intptr_t>(typedmess(x, gensym("sendbox"), 1, &a)), -1);
    object_free(x);

    class_record *plain = make_class("classtest_unboxed");
    // A null namespace means nobox, as the check of class_namespace below shows.
    ASSERT_EQ(class_register(nullptr, plain), KIV_ERR_NONE);
    EXPECT_FALSE(plain->flags & CLASS_FLAG_BOX);
    EXPECT_EQ(class_mess(plain, gensym("sendbox")), nullptr);
    EXPECT_EQ(class_namespace(plain), gensym("nobox"));
}

TEST_F(ClassTest, LargeClassGetsTheHashedMethodTableAtRegistration) {
    class_record *c = make_class("classtest_large");
    // 25 methods and the three entries of a new class make 28, past the 20 checked below.
    // Functions alternate, method_b for even numbers and method_a for odd, so a lookup that lands
    // on a neighbouring selector is noticed.
    for (int i = 0; i < 25; i++) {
        std::string sel = "sel" + std::to_string(i);
        class_addmethod(c, as_m(i % 2 ? method_a : method_b), sel.c_str(), 0);
    }
    // Adding methods alone builds no table, however many there are; until registration, lookups
    // have just the message list to go by.
    EXPECT_EQ(c->methodtable, nullptr);
    ASSERT_EQ(class_register(gensym("nobox"), c), KIV_ERR_NONE);
    ASSERT_NE(c->methodtable, nullptr);
    EXPECT_GT(c->entrycount, 20u);
    for (int i = 0; i < 25; i++) {
        std::string sel = "sel" + std::to_string(i);
        messlist_entry *e = class_mess(c, gensym(sel.c_str()));
        ASSERT_NE(e, nullptr) << sel;
        EXPECT_EQ(e->fn, as_m(i % 2 ? method_a : method_b));
        // Entries now come from the method objects of the hashed table.
        EXPECT_EQ(e, &static_cast<kiv::method_object *>(class_getmethod_object(c, gensym(sel.c_str())))->entry);
    }
    // The method that class_new put in is carried into the table along with the added ones.
    EXPECT_EQ(class_mess(c, gensym("classname"))->fn, kiv::as_method(&object_classname));
    EXPECT_EQ(class_mess(c, gensym("absent")), nullptr);
}

TEST_F(ClassTest, ClassMessAndClassMethodFixedAnswers) {
    class_record *c = make_class("classtest_mess");
    class_addmethod(c, as_m(method_a), "foo", 0);
    // A null class yields a real entry named nonmethod, not a null pointer, so the result can be
    // dereferenced here without a check.
    EXPECT_EQ(class_mess(nullptr, gensym("foo"))->selector, gensym("nonmethod"));
    // free is answered although this class never added it: the default entry leads to object_free.
    EXPECT_EQ(class_mess(c, gensym("free"))->selector, gensym("free"));
    EXPECT_EQ(class_method(c, gensym("free")), kiv::as_method(&object_free));
    EXPECT_EQ(class_method(c, gensym("foo")), as_m(method_a));
    // For an unknown selector class_method returns a callable function, whereas class_mess returns
    // null. Code that must know whether a method exists has to ask class_mess.
    EXPECT_EQ(class_method(c, gensym("nothing")), kiv::method_false_fn());
    // Cloning is allowed by the presence of an object_clone method, so the answer turns from 0 to
    // 1 once one is added.
    EXPECT_EQ(class_clonable(c), 0);
    class_addmethod(c, as_m(method_a), "object_clone", atomtype_cant, 0);
    EXPECT_EQ(class_clonable(c), 1);
}

// ---- lookup by name and loading --------------------------------------------------------

struct LoaderDouble {
    // The service hooks are plain function pointers with no context argument, so what they record
    // and what they answer has to be static. LoadingTest::SetUp resets it before each test.
    static inline int locate_calls = 0;
    static inline int collective_calls = 0;
    static inline std::vector<std::string> loaded;
    static inline std::vector<std::string> located_names;
    // An empty path makes locatefile report that nothing was found.
    static inline std::string found_path;
    static inline uint32_t found_type = 0;
    // Name of the class that load registers in box, as a real library would while loading; null
    // makes the load succeed without adding a class.
    static inline const char *register_on_load = nullptr;

    // Follows the search's contract as used here: 0 with path and type filled in when a file is
    // found, -1 with both left alone when not.
    static long locatefile(const char *name, const uint32_t *, long ntypes, char *path, long size, uint32_t *type) {
        locate_calls++;
        located_names.emplace_back(name);
        EXPECT_EQ(ntypes, 9);
        if (found_path.empty()) return -1;
        std::snprintf(path, size_t(size), "%s", found_path.c_str());
        *type = found_type;
        return 0;
    }
    // Misses every time, so that a lookup goes on to the file search; the counter shows whether
    // the collective was asked at all.
    static long locatelibrary(const char *, char *, long) {
        collective_calls++;
        return -1;
    }
    static long load(const char *path) {
        loaded.emplace_back(path);
        if (register_on_load) class_register(gensym("box"), make_class(register_on_load));
        return 0;
    }
    static symbol *nametab(symbol *name) {
        return name == gensym("classtest_mapped") ? gensym("classtest_mappedfile") : nullptr;
    }
};

// Packs four characters with the first in the highest byte: 0x6B, 0x76, 0x36 and 0x34 give
// 0x6B763634.
constexpr uint32_t kv64 = (uint32_t('k') << 24) | (uint32_t('v') << 16) | (uint32_t('6') << 8) | uint32_t('4');

class LoadingTest : public ClassTest {
protected:
    kiv::Services saved_;
    void SetUp() override {
        ClassTest::SetUp();
        // The whole table is copied before any hook is replaced, so TearDown can put back
        // everything, including hooks that a single test replaces on its own.
        saved_ = kiv::services();
        kiv::services().files.locatefile = LoaderDouble::locatefile;
        kiv::services().collectives.locatelibrary = LoaderDouble::locatelibrary;
        kiv::services().app.loader_loadexternal = LoaderDouble::load;
        kiv::services().console.nametab_filename = LoaderDouble::nametab;
        LoaderDouble::locate_calls = 0;
        LoaderDouble::collective_calls = 0;
        LoaderDouble::loaded.clear();
        LoaderDouble::located_names.clear();
        // By default the search succeeds with an absolute path of the library type. A test that
        // expects no load therefore shows a refusal, not merely a file that was missing.
        LoaderDouble::found_path = "/opt/kiv/ext/lib.so";
        LoaderDouble::found_type = kv64;
        LoaderDouble::register_on_load = nullptr;
    }
    void TearDown() override {
        // Without this, later tests in the same process would look up classes through the doubles.
        kiv::services() = saved_;
        ClassTest::TearDown();
    }
};

TEST_F(LoadingTest, PatcherNamesInBoxNeverTryToLoad) {
    // The casts give both list elements one type, which the loop's initializer list needs. A null
    // namespace is covered because it must behave like box for these names.
    for (const char *ns : {static_cast<const char *>("box"), static_cast<const char *>(nullptr)}) {
        for (const char *name : {"p", "patcher"}) {
            EXPECT_EQ(class_findbyname(ns ? gensym(ns) : nullptr, gensym(name)), nullptr);
        }
    }
    EXPECT_EQ(LoaderDouble::locate_calls, 0);
    EXPECT_EQ(LoaderDouble::collective_calls, 0);
    EXPECT_TRUE(LoaderDouble::loaded.empty());
    // In another namespace the same name is looked for.
    EXPECT_EQ(class_findbyname(gensym("nobox"), gensym("p")), nullptr);
    // The search ran and the double's load succeeded, but no class was registered, so the lookup
    // still answers null.
    EXPECT_EQ(LoaderDouble::locate_calls, 1);
}

TEST_F(LoadingTest, NamesWithSeparatorsOrDotsNeverReachTheLoader) {
    // Two dots in a row are refused even inside a name, as in x..y. Both counters staying at 0
    // shows that the check comes before the collective as well as before the file search.
    for (const char *name : {"../evil", "a/b", "a\\b", "..", "x..y", "/abs", "sub/../x"}) {
        EXPECT_EQ(class_findbyname(gensym("box"), gensym(name)), nullptr) << name;
    }
    EXPECT_EQ(LoaderDouble::locate_calls, 0);
    EXPECT_EQ(LoaderDouble::collective_calls, 0);
    EXPECT_TRUE(LoaderDouble::loaded.empty());
}

TEST_F(LoadingTest, ALibraryFoundByTheSearchIsLoadedAndItsClassFound) {
    LoaderDouble::register_on_load = "classtest_loaded";
    class_record *c = class_findbyname(gensym("box"), gensym("classtest_loaded"));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->name, gensym("classtest_loaded"));
    ASSERT_EQ(LoaderDouble::loaded.size(), 1u);
    EXPECT_EQ(LoaderDouble::loaded[0], "/opt/kiv/ext/lib.so");
    EXPECT_EQ(LoaderDouble::collective_calls, 1);  // the collective is asked first
    // Found now: no second search.
    EXPECT_EQ(class_findbyname(gensym("box"), gensym("classtest_loaded")), c);
    // Still 1 after two lookups: the second was answered from the registry.
    EXPECT_EQ(LoaderDouble::locate_calls, 1);
}

TEST_F(LoadingTest, OnlyAbsoluteLibrariesOfTheLibraryTypeLoad) {
    // Each case breaks one condition and meets the other: an absolute path with the wrong type,
    // then the right type with a relative path.
    struct Case {
        const char *path;
        uint32_t type;
    } cases[] = {{"/opt/kiv/x.json", (uint32_t('J') << 24) | (uint32_t('S') << 16) | (uint32_t('O') << 8) | 'N'},
                 {"relative/lib.so", kv64}};
    for (const Case &k : cases) {
        LoaderDouble::found_path = k.path;
        LoaderDouble::found_type = k.type;
        EXPECT_EQ(class_findbyname(gensym("box"), gensym("classtest_notlib")), nullptr);
    }
    EXPECT_TRUE(LoaderDouble::loaded.empty());
}

TEST_F(LoadingTest, TheNameTableMapsAClassToItsFile) {
    // The lookup answers null since the double registers nothing on load. What matters is the name
    // handed to the search, which is the file's and not the class's.
    EXPECT_EQ(class_findbyname(gensym("box"), gensym("classtest_mapped")), nullptr);
    ASSERT_EQ(LoaderDouble::located_names.size(), 1u);
    EXPECT_EQ(LoaderDouble::located_names[0], "classtest_mappedfile");
}

TEST_F(LoadingTest, GetifloadedNeverLoadsAndAcceptsThePluginSuffix) {
    // Strips the suffix in place and returns 1 when it did: the 24 characters of
    // classtest_suffixed.kvext are cut at index 18. Requiring more than six characters keeps a
    // bare suffix from becoming an empty name.
    kiv::services().files.fileformat_removesuffix = [](char *name, uint32_t type) -> long {
        EXPECT_EQ(type, kv64);
        size_t n = std::strlen(name);
        if (n > 6 && std::strcmp(name + n - 6, ".kvext") == 0) {
            name[n - 6] = 0;
            return 1;
        }
        return 0;
    };
    class_record *c = make_class("classtest_suffixed");
    ASSERT_EQ(class_register(gensym("nobox"), c), KIV_ERR_NONE);
    EXPECT_EQ(class_getifloaded(nullptr, gensym("classtest_suffixed.kvext")), c);
    EXPECT_EQ(class_getifloaded(gensym("nobox"), gensym("classtest_suffixed")), c);
    // An absent name ends in null without a search, which the locate count at the end confirms.
    EXPECT_EQ(class_getifloaded(nullptr, gensym("classtest_absent.kvext")), nullptr);
    EXPECT_EQ(class_getifloaded_casefree(nullptr, gensym("CLASSTEST_Suffixed.kvext")), c);
    EXPECT_EQ(class_findbyname_casefree(gensym("nobox"), gensym("ClassTest_Suffixed")), c);
    EXPECT_EQ(LoaderDouble::locate_calls, 0);
}

// ---- aliases, copies, names -----------------------------------------------------------------

TEST_F(ClassTest, AliasAndCopyShareTheMessageList) {
    class_record *c = make_class("classtest_source");
    class_addmethod(c, as_m(method_a), "foo", 0);
    ASSERT_EQ(class_register(gensym("nobox"), c), KIV_ERR_NONE);

    ASSERT_EQ(class_alias(c, gensym("classtest_alias")), KIV_ERR_NONE);
    class_record *alias = class_findbyname(gensym("nobox"), gensym("classtest_alias"));
    ASSERT_NE(alias, nullptr);
    EXPECT_TRUE(alias->flags & CLASS_FLAG_ALIAS);
    // The list is shared by pointer, not copied, so alias and source have the same entries.
    EXPECT_EQ(alias->messlist, c->messlist);
    EXPECT_EQ(class_alias(c, gensym("classtest_alias")), KIV_ERR_DUPLICATE);

    // With a null third argument the copy is found in nobox afterwards.
    ASSERT_EQ(class_copy(gensym("nobox"), gensym("classtest_source"), nullptr, gensym("classtest_copy")),
              KIV_ERR_NONE);
    class_record *copy = class_findbyname(gensym("nobox"), gensym("classtest_copy"));
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, c);
    EXPECT_TRUE(copy->flags & CLASS_FLAG_ALIAS);
    EXPECT_EQ(class_mess(copy, gensym("foo"))->fn, as_m(method_a));
    EXPECT_EQ(class_copy(gensym("nobox"), gensym("classtest_nosuch"), nullptr, gensym("x")), KIV_ERR_GENERIC);
}

TEST_F(ClassTest, NamespaceClassNamesListsRegisteredClasses) {
    class_record *c = make_class("classtest_listed");
    // A namespace used by no other test here, so the count is exactly 1 whatever else has been
    // registered.
    ASSERT_EQ(class_register(gensym("classtest_space"), c), KIV_ERR_NONE);
    long count = 0;
    symbol **names = nullptr;
    ASSERT_EQ(class_namespace_getclassnames(gensym("classtest_space"), &count, &names), KIV_ERR_NONE);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(names[0], gensym("classtest_listed"));
    // The array belongs to the caller and is freed with sysmem_freeptr; the symbols in it are not
    // freed.
    sysmem_freeptr(names);
    EXPECT_EQ(class_namespace_getclassnames(nullptr, nullptr, &names), KIV_ERR_INVALID_PTR);
}

// ---- per-class tables ----------------------------------------------------------------------------

TEST_F(ClassTest, ExtrasPathAndObexOffset) {
    class_record *c = make_class("classtest_extras");
    EXPECT_EQ(class_extra_lookup(c, gensym("k")), nullptr);
    EXPECT_EQ(class_extra_storeflags(c, gensym("k"), gensym("v"), ownflag_data), KIV_ERR_NONE);
    EXPECT_EQ(class_extra_lookup(c, gensym("k")), gensym("v"));
    EXPECT_EQ(class_extra_storeflags(nullptr, gensym("k"), gensym("v"), 0), KIV_ERR_INVALID_PTR);
    EXPECT_EQ(class_extra_storeflags(c, nullptr, gensym("v"), 0), KIV_ERR_INVALID_PTR);

    EXPECT_EQ(class_getpath(c), 0);
    // A negative value must come back unchanged.
    EXPECT_EQ(class_setpath(c, -7), KIV_ERR_NONE);
    EXPECT_EQ(class_getpath(c), -7);
    // A null class gives the generic error here, unlike the extras calls above, which report an
    // invalid pointer.
    EXPECT_EQ(class_setpath(nullptr, 1), KIV_ERR_GENERIC);

    class_obexoffset_set(c, 48);
    EXPECT_EQ(class_obexoffset_get(c), 48);
    EXPECT_EQ(class_nameget(c), gensym("classtest_extras"));
    // An unregistered class answers with the empty symbol, not null.
    EXPECT_EQ(class_namespace(c), gensym(""));  // not registered
}

TEST_F(ClassTest, StickyCategoriesClearByNameOrAll) {
    class_record *c = make_class("classtest_sticky");
    symbol *cat = gensym("sticky_attr");
    EXPECT_EQ(class_sticky(c, cat, gensym("a"), object_alloc(c)), KIV_ERR_NONE);
    EXPECT_EQ(class_sticky(c, cat, gensym("b"), object_alloc(c)), KIV_ERR_NONE);
    EXPECT_EQ(class_sticky(c, cat, nullptr, object_alloc(c)), KIV_ERR_INVALID_PTR);
    // A category is a hashtab kept among the class's extras under the category's symbol, one entry
    // per name. The refused call without a name added nothing, so the size is 2.
    auto *table = static_cast<hashtab *>(class_extra_lookup(c, cat));
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(hashtab_getsize(table), 2);
    EXPECT_EQ(class_sticky_clear(c, cat, gensym("a")), KIV_ERR_NONE);
    EXPECT_EQ(hashtab_getsize(table), 1);
    // The name all empties the category and also removes its table from the extras, so the pointer
    // in table must not be used after this.
    EXPECT_EQ(class_sticky_clear(c, cat, gensym("all")), KIV_ERR_NONE);
    EXPECT_EQ(class_extra_lookup(c, cat), nullptr);
    EXPECT_EQ(class_sticky_clear(c, cat, nullptr), KIV_ERR_GENERIC);
}

TEST_F(ClassTest, TypedWrappersAndAdornments) {
    class_record *c = make_class("classtest_wrapped");
    EXPECT_EQ(class_typedwrapper_get(c, gensym("foo")), nullptr);
    ASSERT_EQ(class_addtypedwrapper(c, as_m(method_a), "foo", atomtype_long, atomtype_float, 0), KIV_ERR_NONE);
    messlist_entry *w = class_typedwrapper_get(c, gensym("foo"));
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->fn, as_m(method_a));
    EXPECT_EQ(w->types[0], atomtype_long);
    EXPECT_EQ(w->types[1], atomtype_float);
    EXPECT_EQ(w->types[2], 0);
    EXPECT_EQ(class_addtypedwrapper(nullptr, as_m(method_a), "foo", 0), KIV_ERR_INVALID_PTR);

    class_record *ac = make_class("classtest_adornment");
    void *adornment = object_alloc(ac);
    EXPECT_EQ(class_addadornment(c, adornment), KIV_ERR_NONE);
    // An adornment is filed under the name of its own class, not under a name given by the caller.
    EXPECT_EQ(class_adornment_get(c, gensym("classtest_adornment")), adornment);
    EXPECT_EQ(class_addadornment(c, nullptr), KIV_ERR_INVALID_PTR);
}

TEST_F(ClassTest, ClassFreeReleasesAnUnregisteredClass) {
    class_record *c = make_class("classtest_freed");
    // Twelve methods bring the list to 15 entries, and the extra below adds an object, so
    // class_free has a grown list and a filled table to release. The temporary string lives until
    // the call returns.
    for (int i = 0; i < 12; i++) class_addmethod(c, as_m(method_a), ("m" + std::to_string(i)).c_str(), 0);
    class_extra_store(c, gensym("k"), object_alloc(c));
    EXPECT_EQ(class_free(c), KIV_ERR_NONE);
    EXPECT_EQ(class_free(nullptr), KIV_ERR_INVALID_PTR);
}

// ---- start-up ----------------------------------------------------------------------------------

TEST_F(ClassTest, StartupRegisteredTheKernelClassesAndRunsOnce) {
    for (const char *name : {"linklist", "hashtab", "hashtab_entry", "method_object"})
        EXPECT_NE(class_getifloaded(gensym("nobox"), gensym(name)), nullptr) << name;
    EXPECT_TRUE(kiv::g_objects_started.load());
    EXPECT_TRUE(kiv::g_objects_ready.load());

    long before = 0;
    const char *const *trace = kiv::objects_startup_trace(&before);
    ASSERT_GT(before, 0);  // the slot order itself is checked by the start-up tests
    (void)trace;
    // Starting again must do nothing: the trace keeps its length, objects_start answers 0 and
    // nothing is posted.
    kiv::kernel_start();
    EXPECT_EQ(kiv::objects_start(), 0);
    long after = 0;
    kiv::objects_startup_trace(&after);
    EXPECT_EQ(after, before);
    EXPECT_TRUE(drain_posts().empty());
}

TEST_F(ClassTest, ClassesRegisterFromAnotherThread) {
    class_record *mine = make_class("classtest_thread_main");
    ASSERT_EQ(class_register(gensym("nobox"), mine), KIV_ERR_NONE);
    // Detached, so that a lock left taken fails the test instead of hanging it.
    auto result = std::make_shared<std::promise<kiv_err>>();
    // The promise is shared with the thread because a detached thread may outlive the test. The
    // future is taken before the thread starts, so the result can't be missed.
    std::future<kiv_err> done = result->get_future();
    std::thread([result] {
        class_record *c = make_class("classtest_thread_other");
        result->set_value(class_register(gensym("classtest_thread_space"), c));
    }).detach();
    // The assertion leaves the test on a timeout, before done.get(), which would wait without
    // limit.
    ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "the registry lock stayed taken";
    EXPECT_EQ(done.get(), KIV_ERR_NONE);
    EXPECT_NE(class_findbyname(gensym("classtest_thread_space"), gensym("classtest_thread_other")), nullptr);
}

TEST_F(ClassTest, AllocatingBeforeStartupIsTooEarly) {
    // The complaint is read from the captured debugger output, so the test can't tell anything
    // when that output is off.
    if (!kiv::cpost_enabled()) GTEST_SKIP() << "KIV_LOGGING silences the debugger output in this run";
    class_record *c = make_class("classtest_early");
    // The class is made before the flag is cleared, so object_alloc is the one call that sees the
    // system as not started.
    kiv::g_objects_started = false;
    kiv::os::debug_capture(true);
    void *x = object_alloc(c);
    kiv::os::debug_capture(false);
    kiv::g_objects_started = true;
    // Checked only after the flag is set again: a failed assertion returns at once and would
    // otherwise leave later tests with a system that looks unstarted. Allocation too early
    // complains but still yields a usable object.
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(object_isnogood(x), 0);
    EXPECT_NE(kiv::os::debug_take_captured().find("trying to do this too early"), std::string::npos);
    object_free(x);
}

TEST_F(ClassTest, ContainerMethodsHaveMethodObjects) {
    // The container classes add their methods before any table can be made;
    // registration completes their method objects.
    class_record *ll = class_getifloaded(gensym("nobox"), gensym("linklist"));
    ASSERT_NE(ll, nullptr);
    // Starts past entry 0, which holds the class pointer, and past classname, and stops at the
    // terminator's null selector.
    for (messlist_entry *e = ll->messlist + 2; e->selector; ++e) {
        auto *mo = static_cast<kiv::method_object *>(class_getmethod_object(ll, e->selector));
        ASSERT_NE(mo, nullptr) << e->selector->name;
        EXPECT_EQ(mo->entry.fn, e->fn);
    }
}

}  // namespace
