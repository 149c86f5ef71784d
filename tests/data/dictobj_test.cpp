// Tests of named dictionaries: registration and unique names, the reference
// count that ends a named dictionary's life, schema validation, atom safety,
// sending dictionaries by name through outlets and the modification notice.
#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "data/dictionary.h"
#include "data/dictobj.h"
#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kernel/obex.h"
#include "kernel/outlet.h"
#include "kiv/atomarray.h"
#include "kiv/dictobj.h"
#include "kiv/kiv.h"
#include "kiv/outlet.h"
#include "kiv/registration.h"
#include "kiv/string.h"
#include "support/atoms.h"
#include "support/support.h"

namespace {

using kiv::test::F;
using kiv::test::L;
using kiv::test::O;
using kiv::test::S;

symbol *K(const char *s) { return gensym(s); }

// Reads the count from the object's header without taking a reference, so checking it does not
// disturb it. An object without a header gives -1, which no count expected in these tests (1 to 3)
// can match.
int32_t refs(void *x) {
    kiv::obex_header *h = kiv::obex_header_get(x);
    return h ? h->refcount.load() : -1;
}

// An atom that still holds an object reads as "obj". A test that finds "<dictionary-object>" or
// "obj:dictionary:..." in the text therefore knows that the atom was turned into a symbol.
std::string txt(const atom &a) {
    char b[64];
    switch (a.tag) {
    case atomtype_long: return std::to_string(a.value.l);
    case atomtype_float: std::snprintf(b, sizeof b, "%g", a.value.f); return b;
    case atomtype_sym: return a.value.s->name;
    default: return "obj";
    }
}

// ---- a receiver that logs messages ------------------------------------------------------------

std::vector<std::string> g_log;
// Runs inside the send, after the message is logged. It is a plain function pointer, so only
// lambdas without captures fit, and the tests that set it pass their data through static locals.
void (*g_on_receive)(symbol *s, long argc, atom *argv) = nullptr;

// Serves as both ends of a connection: the sender keeps its outlet in out, the receiving end
// leaves it unused. The header stands first, so a pointer to the instance is also a pointer to its
// object header.
struct Receiver {
    object_header header;
    void *out;
};

// Logs the message name and then the atoms with a blank before each, so the list 1 2 becomes "list
// 1 2". The entry is stored before the hook runs, so whatever the hook does cannot change it.
void *r_anything(Receiver *, symbol *s, long argc, atom *argv) {
    std::string t = s->name;
    for (long i = 0; i < argc; i++) t += " " + txt(argv[i]);
    g_log.push_back(t);
    if (g_on_receive) g_on_receive(s, argc, argv);
    return nullptr;
}
// This method is registered with a typed argument and gets a bare number. It wraps the number in
// an atom again, so that an int 5 is logged as "int 5" in the same form as the other messages.
void *r_int(Receiver *x, int64_t v) {
    atom a = L(v);
    return r_anything(x, K("int"), 1, &a);
}

// The class is made on the first call and kept in a function-local static, so all tests in the
// process share one class record and the name is registered once.
class_record *receiver_class() {
    static class_record *c = [] {
        class_record *k = class_new("dictobj_test_receiver", nullptr, nullptr, long(sizeof(Receiver)), nullptr, 0);
        class_addmethod(k, kiv::as_method(&r_anything), "anything", atomtype_gimme, 0);
        class_addmethod(k, kiv::as_method(&r_anything), "list", atomtype_gimme, 0);
        class_addmethod(k, kiv::as_method(&r_int), "int", atomtype_long, 0);
        return k;
    }();
    return c;
}

class DictObjTest : public ::testing::Test {
protected:
    void SetUp() override {
        kiv::dictionary_initclass();
        kiv::outlets_init();
        kiv::dictobj_init();
        kiv::dictobj_init();  // idempotent
        kiv::test::clear_posts();
        g_log.clear();
        g_on_receive = nullptr;
    }
    void TearDown() override {
        // Objects a test has already freed are still listed in made_, hence the validity check
        // before each free.
        for (void *x : made_)
            if (kiv::object_is_valid(x)) freeobject(x);
        // Puts the seams back after a test that replaced them; otherwise a later test would call
        // functions that use another test's statics.
        kiv::dictobj_seams_reset();
        g_on_receive = nullptr;
        kiv::test::clear_posts();
    }
    // A sender with one outlet connected to a logging receiver.
    void *connected_outlet() {
        // Both ends go into made_, so TearDown frees them and the test handles nothing but the
        // outlet pointer.
        auto *src = static_cast<Receiver *>(object_alloc(receiver_class()));
        auto *dst = static_cast<Receiver *>(object_alloc(receiver_class()));
        made_.push_back(src);
        made_.push_back(dst);
        src->out = outlet_new(src, nullptr);
        outlet_add(src->out, dst);
        return src->out;
    }
    std::vector<void *> made_;
};

// ---- registration and references -------------------------------------------------------------

TEST_F(DictObjTest, EmptyNameGetsAUniqueName) {
    // A null symbol and an empty one both count as no name, and each must lead to a generated
    // name.
    for (symbol *start : {static_cast<symbol *>(nullptr), K("")}) {
        dictionary *d = dictionary_new();
        symbol *name = start;
        // The name is an in and out argument: the generated name is written back to it. The
        // pattern below has to match the whole name, a "u" followed by exactly nine digits.
        dictionary *r = dictobj_register(d, &name);
        ASSERT_EQ(r, d);
        ASSERT_NE(name, nullptr);
        EXPECT_TRUE(std::regex_match(name->name, std::regex("u[0-9]{9}"))) << name->name;
        EXPECT_EQ(dictobj_namefromptr(d), name);
        // Registration leaves the count at 1, held by whoever registered, so a single release ends
        // the dictionary.
        EXPECT_EQ(refs(d), 1);
        dictobj_release(d);
        EXPECT_FALSE(kiv::object_is_valid(d));
    }
}

TEST_F(DictObjTest, SecondDictionaryUnderATakenNameGivesTheFirst) {
    dictionary *first = dictionary_new();
    dictionary *second = dictionary_new();
    symbol *name = K("dictobj_taken");
    ASSERT_EQ(dictobj_register(first, &name), first);
    symbol *again = K("dictobj_taken");
    // The caller must go on with the returned pointer: the dictionary passed in is freed and the
    // first one gains a reference, from 1 to 2. That is why two releases follow.
    EXPECT_EQ(dictobj_register(second, &again), first);
    EXPECT_FALSE(kiv::object_is_valid(second));
    EXPECT_EQ(refs(first), 2);
    dictobj_release(first);
    dictobj_release(first);
    EXPECT_FALSE(kiv::object_is_valid(first));
    EXPECT_EQ(dictobj_findregistered_retain(K("dictobj_taken")), nullptr);
}

TEST_F(DictObjTest, NameOfAnotherClassRefusesAndFreesTheDictionary) {
    void *other = object_alloc(receiver_class());
    made_.push_back(other);
    // Takes the name in the same name space that dictionaries use, but with an object of another
    // class.
    ASSERT_EQ(object_register(K("dictionary"), K("dictobj_other"), other), other);
    kiv::test::clear_posts();
    dictionary *d = dictionary_new();
    symbol *name = K("dictobj_other");
    EXPECT_EQ(dictobj_register(d, &name), nullptr);
    // A refused registration still consumes the dictionary, so the caller must neither use nor
    // free d after a null result.
    EXPECT_FALSE(kiv::object_is_valid(d));
    // Lookup checks the class as well as the name, so the receiver is not handed out as a
    // dictionary.
    EXPECT_EQ(dictobj_findregistered_retain(name), nullptr);
    // Gives the name up while the object is still alive; TearDown frees the object itself later.
    object_unregister(other);
}

TEST_F(DictObjTest, LastHolderEndsTheNamedDictionary) {
    dictionary *d = dictionary_new();
    dictionary_appendlong(d, K("v"), 1);
    symbol *name = K("dictobj_life");
    ASSERT_EQ(dictobj_register(d, &name), d);
    // Two more holders.
    ASSERT_EQ(dictobj_findregistered_retain(name), d);
    // One reference from registering and two from the lookups make 3. The two releases below bring
    // the count back to 1.
    ASSERT_EQ(dictobj_findregistered_retain(name), d);
    EXPECT_EQ(refs(d), 3);
    dictobj_release(d);
    dictobj_release(d);
    // One holder left: still alive and still found by name.
    ASSERT_TRUE(kiv::object_is_valid(d));
    dictionary *clone = dictobj_findregistered_clone(name);
    ASSERT_NE(clone, nullptr);
    EXPECT_NE(clone, d);
    EXPECT_EQ(dictobj_namefromptr(clone), nullptr);
    EXPECT_EQ(refs(d), 1);  // the clone gave its temporary reference back
    // The clone carries no name and was never registered, so it is ended with object_free and not
    // with dictobj_release.
    object_free(clone);
    dictobj_release(d);
    EXPECT_FALSE(kiv::object_is_valid(d));
    // With the last reference the name leaves the registry too, so neither the kernel lookup nor
    // the clone call finds anything under it.
    EXPECT_EQ(object_findregistered(K("dictionary"), name), nullptr);
    EXPECT_EQ(dictobj_findregistered_clone(name), nullptr);
}

TEST_F(DictObjTest, UnregisterLeavesTheDictionaryAlive) {
    dictionary *d = dictionary_new();
    symbol *name = K("dictobj_unreg");
    ASSERT_EQ(dictobj_register(d, &name), d);
    // Only the name goes away here. The reference taken at registration stays, so the dictionary
    // must still be released below.
    EXPECT_EQ(dictobj_unregister(d), 0);
    EXPECT_TRUE(kiv::object_is_valid(d));
    EXPECT_EQ(dictobj_namefromptr(d), nullptr);
    EXPECT_EQ(dictobj_findregistered_retain(name), nullptr);
    dictobj_release(d);
    EXPECT_FALSE(kiv::object_is_valid(d));
}

// ---- validation --------------------------------------------------------------------------------

TEST_F(DictObjTest, ValidateAgainstASchema) {
    // Builds a dictionary from pairs of a key and its atoms. The caller owns the result and frees
    // it with object_free.
    auto make = [](std::initializer_list<std::pair<const char *, std::vector<atom>>> entries) {
        dictionary *d = dictionary_new();
        for (auto &e : entries) dictionary_appendatoms(d, K(e.first), long(e.second.size()), e.second.data());
        return d;
    };
    dictionary *star = make({{"k", {S("*")}}});
    dictionary *two = make({{"k", {L(1), S("x")}}});
    dictionary *cand_two = make({{"k", {L(1), S("x")}}, {"extra", {L(0)}}});
    dictionary *cand_one = make({{"k", {L(1)}}});
    dictionary *cand_float = make({{"k", {F(1.0), S("x")}}});
    dictionary *cand_none = make({{"other", {L(1)}}});
    dictionary *empty = dictionary_new();
    // A "*" in the schema accepts any value, but its key must be present. Otherwise the atoms must
    // agree in number and type: 1 x fails against a lone 1 and against 1.0 x. Extra keys in the
    // candidate do no harm, an empty schema accepts a candidate with any keys, and a null on
    // either side gives 0.
    struct {
        dictionary *schema, *cand;
        long ok;
    } cases[] = {
        {star, cand_one, 1}, {star, cand_none, 0},  {two, cand_two, 1}, {two, cand_one, 0},
        {two, cand_float, 0}, {empty, cand_none, 1}, {nullptr, cand_one, 0}, {two, nullptr, 0},
    };
    for (auto &c : cases) EXPECT_EQ(dictobj_validate(c.schema, c.cand), c.ok);
    for (dictionary *d : {star, two, cand_two, cand_one, cand_float, cand_none, empty}) object_free(d);
}

// ---- atom safety -------------------------------------------------------------------------------

TEST_F(DictObjTest, AtomSafety) {
    dictionary *loose = dictionary_new();
    atom a = O(loose);
    // A dictionary without a name is replaced by a placeholder symbol and is not registered on the
    // way. The object still belongs to the test, which frees it at the end.
    EXPECT_EQ(dictobj_atom_safety(&a), 1);
    EXPECT_STREQ(txt(a).c_str(), "<dictionary-object>");
    EXPECT_EQ(dictobj_namefromptr(loose), nullptr);

    dictionary *named = dictionary_new();
    symbol *name = K("dictobj_safe");
    ASSERT_EQ(dictobj_register(named, &name), named);
    a = O(named);
    EXPECT_EQ(dictobj_atom_safety(&a), 1);
    EXPECT_EQ(txt(a), "obj:dictionary:dictobj_safe");
    EXPECT_EQ(refs(named), 1);
    // The previous call rewrote the atom to a symbol, so it has to be filled with the object
    // again.
    a = O(named);
    // With flag 1 the call also keeps a reference for the atom, so the count goes from 1 to 2. The
    // plain call above left it at 1.
    EXPECT_EQ(dictobj_atom_safety_flags(&a, 1), 1);
    EXPECT_EQ(refs(named), 2);
    // The atom converted above is now a symbol and cannot give the reference back, so a fresh
    // object atom for the same dictionary is used to release it.
    atom held = O(named);
    dictobj_atom_release(&held);
    EXPECT_EQ(refs(named), 1);
    atom sym = S("obj:dictionary:dictobj_safe");
    dictobj_atom_release(&sym);  // not an object: left alone
    EXPECT_EQ(refs(named), 1);

    atomarray *arr = atomarray_new(0, nullptr);
    string *str = string_new("s");
    atom arr_a = O(arr), str_a = O(str), num = L(3);
    EXPECT_EQ(dictobj_atom_safety(&arr_a), 1);
    EXPECT_EQ(txt(arr_a), "<atomarray-object>");
    EXPECT_EQ(dictobj_atom_safety(&str_a), 1);
    EXPECT_EQ(txt(str_a), "<string-object>");
    // The result 0 says that the atom needed no change; a number passes through as it is.
    EXPECT_EQ(dictobj_atom_safety(&num), 0);
    EXPECT_EQ(txt(num), "3");

    object_free(arr);
    object_free(str);
    object_free(loose);
    dictobj_release(named);
}

// ---- sending --------------------------------------------------------------------------------------

TEST_F(DictObjTest, SendingOneUnregisteredDictionaryRegistersIt) {
    void *out = connected_outlet();
    dictionary *d = dictionary_new();
    atom a = O(d);
    // Sending needs a name for the receiver to look up, so the unnamed dictionary is registered
    // first. The message then has the form "dictionary" followed by that name.
    dictobj_outlet_atoms(out, 1, &a);
    symbol *name = dictobj_namefromptr(d);
    ASSERT_NE(name, nullptr);
    EXPECT_TRUE(std::regex_match(name->name, std::regex("u[0-9]{9}")));
    ASSERT_EQ(g_log.size(), 1u);
    EXPECT_EQ(g_log[0], std::string("dictionary ") + name->name);
    // What the send held is given back, and the one reference left is the owner's. The release
    // below therefore ends the dictionary.
    EXPECT_EQ(refs(d), 1);

    g_log.clear();
    // The second send goes out under the name from the first one, and the prefix becomes the
    // message name in front of it.
    dictobj_outlet_atoms_prefix(out, K("set"), 1, &a);
    ASSERT_EQ(g_log.size(), 1u);
    EXPECT_EQ(g_log[0], std::string("set dictionary ") + name->name);
    dictobj_release(d);
    EXPECT_FALSE(kiv::object_is_valid(d));
}

TEST_F(DictObjTest, SendKeepsTheDictionaryAliveWhileReceiversRun) {
    void *out = connected_outlet();
    dictionary *d = dictionary_new();
    symbol *name = K("dictobj_alive");
    ASSERT_EQ(dictobj_register(d, &name), d);
    // The statics carry the pointer and the result in and out of the capture-free lambda. The
    // count goes from 1 to at least 2 for the send, the receiver's release takes one away, and the
    // send's own release afterwards frees the dictionary.
    static dictionary *s_d;
    static bool s_alive_after;
    s_d = d;
    s_alive_after = false;
    // The receiver drops the only reference; the dictionary must outlive its run.
    g_on_receive = [](symbol *, long, atom *) {
        dictobj_release(s_d);
        s_alive_after = kiv::object_is_valid(s_d);
    };
    atom a = O(d);
    dictobj_outlet_atoms(out, 1, &a);
    EXPECT_TRUE(s_alive_after);
    EXPECT_FALSE(kiv::object_is_valid(d));
}

TEST_F(DictObjTest, ListSendsGiveBackTheirReferences) {
    void *out = connected_outlet();
    dictionary *d = dictionary_new();
    symbol *name = K("dictobj_list");
    ASSERT_EQ(dictobj_register(d, &name), d);
    static dictionary *s_d;
    static int32_t s_refs_during;
    s_d = d;
    g_on_receive = [](symbol *, long, atom *) { s_refs_during = refs(s_d); };

    // A leading number makes the message a "list", a leading symbol becomes the message name
    // itself, and a prefix takes that place when given. In each case the dictionary travels as a
    // symbol with its name.
    struct {
        std::vector<atom> atoms;
        symbol *prefix;
        const char *logged;
    } cases[] = {
        {{L(1), O(d)}, nullptr, "list 1 obj:dictionary:dictobj_list"},
        {{F(2.5), O(d)}, nullptr, "list 2.5 obj:dictionary:dictobj_list"},
        {{S("foo"), O(d)}, nullptr, "foo obj:dictionary:dictobj_list"},
        {{O(d), O(d)}, K("pre"), "pre obj:dictionary:dictobj_list obj:dictionary:dictobj_list"},
    };
    for (auto &c : cases) {
        g_log.clear();
        // Starting from 0 makes the check below fail if the receiver never ran, instead of passing
        // on the value from the previous row.
        s_refs_during = 0;
        dictobj_outlet_atoms_prefix(out, c.prefix, long(c.atoms.size()), c.atoms.data());
        ASSERT_EQ(g_log.size(), 1u);
        EXPECT_EQ(g_log[0], c.logged);
        EXPECT_GT(s_refs_during, 1);  // held while the receiver ran
        EXPECT_EQ(refs(d), 1);        // and given back afterwards
    }
    // Plain lists and other objects.
    g_log.clear();
    g_on_receive = nullptr;
    atom plain[2] = {L(1), L(2)};
    dictobj_outlet_atoms(out, 2, plain);
    atomarray *arr = atomarray_new(0, nullptr);
    atom other = O(arr);
    // A lone object that is not a dictionary goes out as its placeholder symbol, which is then the
    // message name with no arguments.
    dictobj_outlet_atoms(out, 1, &other);
    atom one = L(5);
    // A single integer is sent as an int message, not as a list of one, and so arrives through
    // r_int.
    dictobj_outlet_atoms(out, 1, &one);
    ASSERT_EQ(g_log.size(), 3u);
    EXPECT_EQ(g_log[0], "list 1 2");
    EXPECT_EQ(g_log[1], "<atomarray-object>");
    EXPECT_EQ(g_log[2], "int 5");
    object_free(arr);

    // A list with an unregistered dictionary registers it under its owner's reference.
    dictionary *loose = dictionary_new();
    atom mixed[2] = {L(1), O(loose)};
    g_log.clear();
    dictobj_outlet_atoms(out, 2, mixed);
    symbol *fresh = dictobj_namefromptr(loose);
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(g_log[0], std::string("list 1 obj:dictionary:") + fresh->name);
    EXPECT_EQ(refs(loose), 1);
    // The send registered the dictionary but added no lasting reference, so this one release ends
    // it.
    dictobj_release(loose);
    EXPECT_FALSE(kiv::object_is_valid(loose));
    dictobj_release(d);
}

// ---- modification notice --------------------------------------------------------------------------

TEST_F(DictObjTest, ModifyTellsTheHoldersOfTheName) {
    static dictionary *s_own;
    static symbol *s_told;
    s_own = dictionary_new();
    s_told = nullptr;
    auto &seams = kiv::dictobj_seams();
    // These stand in for the lookups from a holder to its dictionary and name. They ignore their
    // arguments, and the last one records which name was told.
    seams.holder_dictionary = [](void *) { return s_own; };
    seams.holder_name = [](void *) { return gensym("dictobj_holder"); };
    seams.notify_holders = [](symbol *name, void *) -> long {
        s_told = name;
        return 0;
    };
    // The address only has to be non-null, since the replaced functions never look at it.
    int holder = 0;
    EXPECT_EQ(dictobj_modify(&holder, nullptr), 0);
    EXPECT_EQ(s_told, K("dictobj_holder"));
    EXPECT_EQ(dictobj_modify(nullptr, nullptr), 0);
    // The replaced seam keeps returning this pointer until TearDown resets it, so no
    // dictobj_modify call may follow the free.
    object_free(s_own);
}

}  // namespace
