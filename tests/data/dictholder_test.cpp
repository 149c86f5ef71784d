// Tests of the dictionary holders: binding by name, reading and changing values
// by key path, listing, files through the temporary folder, the editor's answer.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "data/dictholder.h"
#include "data/dictionary.h"
#include "kernel/class_internal.h"
#include "kiv/atom.h"
#include "kiv/atomarray.h"
#include "kiv/attribute.h"
#include "kiv/class.h"
#include "kiv/dictobj.h"
#include "kiv/object.h"
#include "kiv/obex.h"
#include "kiv/outlet.h"
#include "kiv/string.h"
#include "support/atoms.h"
#include "support/tempfolder.h"
#include "support/support.h"

namespace {

using kiv::test::L;
using kiv::test::S;

// ---- a receiver that logs what reaches it ---------------------------------------------------------

std::vector<std::string> g_log;

// The header comes first so that a pointer to the struct serves as an object pointer. There is no
// other state: every receiver writes to the one g_log, so the log gives the order of messages but
// not which receiver got them.
struct Receiver {
    object_header header;
};

// Puts a space before each atom, so the result can be appended straight to a selector: "a" with 9,
// 2 and 3 becomes "a 9 2 3". With no atoms it is empty and the selector stands alone. Symbols show
// in brackets and floats with a leading f, which keeps the symbol 1 apart from the number 1 in
// expected texts.
std::string atoms_text(long argc, const atom *argv) {
    std::string t;
    for (long k = 0; k < argc; k++) t += " " + kiv::test::show(argv[k]);
    return t;
}
void *r_int(Receiver *, int64_t v) {
    g_log.push_back("int " + std::to_string(v));
    return nullptr;
}
void *r_list(Receiver *, symbol *, long argc, atom *argv) {
    g_log.push_back("list" + atoms_text(argc, argv));
    return nullptr;
}
// Logs the selector bare and only the arguments through show. A message whose selector is the key
// k and whose one argument is 7 is therefore logged as "k 7".
void *r_anything(Receiver *, symbol *s, long argc, atom *argv) {
    g_log.push_back(std::string(s->name) + atoms_text(argc, argv));
    return nullptr;
}

// Built on the first call and kept in a function static, so later calls return the same class
// record. The class is never registered under a namespace; tests reach it only through this
// function.
class_record *receiver_class() {
    static class_record *c = [] {
        class_record *r = class_new("dhtest_receiver", nullptr, nullptr, long(sizeof(Receiver)), nullptr, 0);
        class_addmethod(r, kiv::as_method(&r_int), "int", atomtype_long, 0);
        class_addmethod(r, kiv::as_method(&r_list), "list", atomtype_gimme, 0);
        class_addmethod(r, kiv::as_method(&r_anything), "anything", atomtype_gimme, 0);
        return r;
    }();
    return c;
}

// ---- bare holder classes (the box classes with all their messages live with the objects) ----

void *holder_ctor(symbol *s, long argc, atom *argv) { return dictholder_new(s, argc, argv); }

// Classes outlive a single test, so the static flag lets the body run once per process although
// SetUp calls it each time. The two arrays are read in step: "dict" goes into the "box" namespace
// and "dictwrap" into "nobox". A class that is already registered is left alone.
void make_holder_classes() {
    static const bool once = [] {
        kiv::dictholder_init();
        const char *names[] = {"dict", "dictwrap"};
        const char *spaces[] = {"box", "nobox"};
        for (int k = 0; k < 2; k++) {
            if (class_findbyname(gensym(spaces[k]), gensym(names[k]))) continue;
            class_record *c = class_new(names[k], kiv::as_method(&holder_ctor), kiv::as_method(&dictholder_free),
                                        long(sizeof(dictholder)), nullptr, atomtype_gimme, 0);
            // Tells the kernel where the obex pointer lies in the struct. The dirty test depends
            // on it when it stores a patcher under "#P" with object_obex_store.
            class_obexoffset_set(c, long(offsetof(dictholder, obex)));
            // The name attribute has its own setter, so "@name x" runs dictholder_setname and
            // binds the dictionary as well as filling the field. The quiet attribute below has no
            // accessors and is just a value at its offset.
            class_addattr(c, attr_offset_new("name", gensym("symbol"), 0, nullptr,
                                             kiv::as_method(&dictholder_setname), long(offsetof(dictholder, name))));
            class_addattr(c, attr_offset_new("quiet", gensym("char"), 0, nullptr, nullptr,
                                             long(offsetof(dictholder, quiet))));
            class_register(gensym(spaces[k]), c);
        }
        return true;
    }();
    (void)once;
}

// The seams' doubles record what was asked.
struct SeamLog {
    std::vector<std::string> watchers;  // "new <name> <path>", "start", "free"
    std::vector<std::string> alerts;
    // Index of the button that alert_double reports as pressed, counted from 0 in the order the
    // buttons were passed. SetUp puts it back to 0 with the rest of the log.
    long alert_answer = 0;
};
SeamLog g_seamlog;

// Returns the address of a static so that the holder gets a non-null watcher. Every call returns
// the same address, so tests tell watchers apart by the logged calls and not by the pointer.
void *w_new(void *, short path, const char *name) {
    g_seamlog.watchers.push_back(std::string("new ") + name + " " + std::to_string(path));
    static int token;
    return &token;
}
void w_start(void *) { g_seamlog.watchers.push_back("start"); }
void w_free(void *) { g_seamlog.watchers.push_back("free"); }
// Joins title, text and button labels with "|" into one string, so that a test can check the start
// for the title and the end for the buttons without knowing the text between them.
long alert_double(void *, const char *title, const char *text, const char *const *buttons, long n) {
    std::string t = std::string(title) + "|" + text;
    for (long k = 0; k < n; k++) t += std::string("|") + buttons[k];
    g_seamlog.alerts.push_back(t);
    return g_seamlog.alert_answer;
}

class DictHolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        make_holder_classes();
        kiv::dictholder_init();
        // dictholder_seams returns a reference to shared state, so the copy has to be taken before
        // the doubles go in. TearDown writes the whole copy back, which also undoes seams that a
        // single test replaces, such as editor_new or colldata_name.
        saved_ = kiv::dictholder_seams();
        auto &s = kiv::dictholder_seams();
        s.filewatcher_new = w_new;
        s.filewatcher_start = w_start;
        s.filewatcher_free = w_free;
        s.alert = alert_double;
        g_seamlog = SeamLog();
        g_log.clear();
        // Posts left from earlier work would otherwise turn up in the first errors() call of this
        // test.
        kiv::test::clear_posts();
    }
    void TearDown() override {
        // Objects are freed while the doubles are still installed, so calls that freeing makes
        // through the seams do not reach the real functions. The order is that of creation, which
        // frees a holder made by dict() before the receiver connected to its outlets.
        for (void *o : made_) object_free(o);
        kiv::dictholder_seams() = saved_;
        kiv::test::clear_posts();
    }

    // Calls dictholder_new directly and connects no outlets, so answers from such a holder do not
    // reach g_log. A non-null result is owned by made_ and must not be freed by the test; a null
    // one is passed on for the test to check.
    dictholder *make(const char *cls, std::vector<atom> args = {}) {
        auto *x = static_cast<dictholder *>(dictholder_new(gensym(cls), long(args.size()), args.data()));
        if (x) made_.push_back(x);
        return x;
    }
    // Connects all four outlets to one receiver, so g_log holds their messages in the order sent.
    // Without a name it passes no arguments at all, and the holder then picks a unique name, which
    // gives the test a dictionary of its own.
    dictholder *dict(const char *name = nullptr) {
        std::vector<atom> args;
        if (name) args.push_back(S(name));
        dictholder *x = make("dict", args);
        if (x) {
            void *r = object_alloc(receiver_class());
            made_.push_back(r);
            outlet_add(x->out_value, r);
            outlet_add(x->out_keys, r);
            outlet_add(x->out_names, r);
            outlet_add(x->out_dict, r);
        }
        return x;
    }
    // Fits operations with the common (holder, argc, argv, result) signature. Leave rv null when
    // the answer is to be read from g_log; pass an atom to get it as a result. The vector is a
    // copy, so the operation may write to its arguments.
    static long run(long (*op)(dictholder *, long, atom *, atom *), dictholder *x, std::vector<atom> args,
                    atom *rv = nullptr) {
        return op(x, long(args.size()), args.data(), rv);
    }
    // dictholder_set takes an extra create flag and so cannot go through run. The return value is
    // dropped; tests judge a set by errors() and by reading the key back.
    static void set(dictholder *x, std::vector<atom> args, bool create = false) {
        kiv::dictholder_set(x, long(args.size()), args.data(), create, nullptr);
    }
    // Drains the posts, so each call returns only what was posted since the last one. A second
    // call straight after the first gives an empty list, and tests rely on this to check one step
    // at a time.
    static std::vector<std::string> errors() {
        std::vector<std::string> out;
        for (auto &p : kiv::test::drain_posts()) out.push_back(p.text);
        return out;
    }

    kiv::DictholderSeams saved_{};
    std::vector<void *> made_;
};

// ---- binding -------------------------------------------------------------------------------------------

TEST_F(DictHolderTest, TwoHoldersOfOneNameShareTheDictionary) {
    dictholder *a = dict("dh_shared");
    dictholder *b = dict("dh_shared");
    ASSERT_TRUE(a && b);
    // Both holders point at the same dictionary object, so the value set through a is read through
    // b without any copying between them.
    EXPECT_EQ(a->bound, b->bound);
    set(a, {S("k"), L(7)});
    g_log.clear();
    run(kiv::dictholder_get, b, {S("k")});
    EXPECT_EQ(g_log, std::vector<std::string>{"k 7"});
}

// "@name value" groups go through the kernel's attribute-argument processor.
TEST_F(DictHolderTest, ArgumentsGiveTheNameUnlessAnAttributeDoes) {
    dictholder *a = make("dict", {S("dh_arg_plain"), S("@quiet"), L(1)});
    // The plain argument and @name disagree here on purpose: the attribute wins, and the
    // dictionary is registered under the attribute's name too, not just the name field changed.
    dictholder *b = make("dict", {S("dh_arg_plain"), S("@name"), S("dh_arg_attr")});
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->name, gensym("dh_arg_plain"));
    EXPECT_EQ(a->quiet, 1);
    EXPECT_EQ(b->name, gensym("dh_arg_attr"));
    EXPECT_EQ(dictobj_namefromptr(b->bound), gensym("dh_arg_attr"));
}

TEST_F(DictHolderTest, RebindingTakesTheNewDictionaryAndReleasesTheOld) {
    dictholder *a = dict("dh_first");
    ASSERT_TRUE(a);
    atom n = S("dh_second");
    // Called the way the kernel calls an attribute setter, with the value as a one-atom list; the
    // attribute argument is null here.
    ASSERT_EQ(dictholder_setname(a, nullptr, 1, &n), 0);
    EXPECT_EQ(a->name, gensym("dh_second"));
    EXPECT_EQ(dictobj_findregistered_retain(gensym("dh_first")), nullptr);  // its only holder left it
    // The look-up takes a reference of its own, which has to be released below. The comparison
    // comes first, while that reference is still held.
    dictionary *d = dictobj_findregistered_retain(gensym("dh_second"));
    EXPECT_EQ(d, a->bound);
    if (d) dictobj_release(d);
}

TEST_F(DictHolderTest, WithoutNameAHolderGetsAUniqueNameHiddenFromGetnames) {
    dictholder *x = dict();
    ASSERT_TRUE(x);
    ASSERT_EQ(std::strlen(x->name->name), 10u);
    EXPECT_EQ(x->name->name[0], 'u');
    kiv::dictholder_bang(x);
    EXPECT_EQ(g_log.back(), std::string("dictionary [") + x->name->name + "]");

    atom rv;
    // Asks for the names and looks for this holder's own. The answer is an atom array that belongs
    // to the caller, so the loop runs to its end and the array is freed before returning. An
    // answer that is not an object counts as not found.
    auto listed = [&](long all) {
        kiv::dictholder_getnames(x, all, &rv);
        if (rv.tag != atomtype_obj) return false;
        auto *arr = static_cast<atomarray *>(rv.value.o);
        bool found = false;
        for (long k = 0; k < atomarray_getsize(arr); k++) {
            atom a;
            atomarray_getindex(arr, k, &a);
            found = found || a.value.s == x->name;
        }
        object_free(arr);
        return found;
    };
    EXPECT_FALSE(listed(0));
    EXPECT_TRUE(listed(1));
}

// Has just what the test needs of a patcher: an obex and a "dirty" attribute backed by a plain
// field, so the mark can be read directly from the struct.
struct Patcher {
    object_header header;
    void *obex;
    int64_t dirty;
};
class_record *patcher_class() {
    static class_record *c = [] {
        class_record *r = class_new("dhtest_patcher", nullptr, nullptr, long(sizeof(Patcher)), nullptr, 0);
        class_obexoffset_set(r, long(offsetof(Patcher, obex)));
        class_addattr(r, attr_offset_new("dirty", gensym("long"), 0, nullptr, nullptr, long(offsetof(Patcher, dirty))));
        return r;
    }();
    return c;
}

TEST_F(DictHolderTest, AChangeMarksThePatcherOfEveryEmbeddingHolderDirty) {
    dictholder *a = dict("dh_dirty");
    dictholder *b = dict("dh_dirty");
    dictholder *other = dict("dh_dirty_other");
    auto *pb = static_cast<Patcher *>(object_alloc(patcher_class()));
    auto *po = static_cast<Patcher *>(object_alloc(patcher_class()));
    object_obex_store(b, gensym("#P"), pb);
    object_obex_store(other, gensym("#P"), po);
    b->embed = 1;
    other->embed = 1;
    set(a, {S("k"), L(1)});
    EXPECT_EQ(pb->dirty, 1);
    EXPECT_EQ(po->dirty, 0);  // another name
    // The holders live until TearDown but the patchers are freed here, so the entries must go
    // first or the holders would keep pointers to freed objects.
    object_obex_chuck(b, gensym("#P"));
    object_obex_chuck(other, gensym("#P"));
    object_free(pb);
    object_free(po);
}

// ---- reading and changing by key ---------------------------------------------------------------------

TEST_F(DictHolderTest, AListAnswersItsSizeTypeAndMembers) {
    dictholder *x = dict("dh_list");
    set(x, {S("a"), L(1), L(2), L(3)});
    g_log.clear();
    // Each answer repeats the key as it was asked for, index included. Indexes count from 0, so
    // a[1] of the list 1 2 3 is 2, and its type is that of the element and not of the list.
    run(kiv::dictholder_getsize, x, {S("a")});
    run(kiv::dictholder_gettype, x, {S("a")});
    run(kiv::dictholder_get, x, {S("a[1]")});
    run(kiv::dictholder_gettype, x, {S("a[1]")});
    EXPECT_EQ(g_log, (std::vector<std::string>{"a 3", "a [array]", "a[1] 2", "a[1] [int]"}));

    set(x, {S("a[5]"), L(9)});
    EXPECT_EQ(errors(), std::vector<std::string>{"index out of range for key a[5]"});
    // Quiet drops the message but not the check: the read at the end gives 9 2 3, so neither write
    // to a[5] made the list longer and only a[0] changed.
    x->quiet = 1;
    set(x, {S("a[5]"), L(9)});
    EXPECT_TRUE(errors().empty());
    set(x, {S("a[0]"), L(9)});
    g_log.clear();
    run(kiv::dictholder_get, x, {S("a")});
    EXPECT_EQ(g_log, std::vector<std::string>{"a 9 2 3"});
}

TEST_F(DictHolderTest, SetCases) {
    struct Case {
        const char *what;
        std::vector<atom> args;
        std::string error;  // "" none
        std::string got;    // what get of "k" sends
    };
    const std::vector<Case> cases = {
        {"no value stores the empty symbol", {S("k")}, "", "k []"},
        {"one value", {S("k"), L(5)}, "", "k 5"},
        {"a float", {S("k"), kiv::test::F(2.5)}, "", "k f2.5"},
        {"several values make a list", {S("k"), S("x"), L(2)}, "", "k [x] 2"},
        {"an index needs exactly one value",
         {S("k[0]"), L(1), L(2)},
         "wrong number of values for setting array member k[0]",
         ""},
        {"a separator cannot be stored", {S("k"), kiv::test::T(atomtype_semi)}, "can't set key with this data type",
         ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh holder without a name for each case, so that no key set by one case is seen by
        // the next.
        dictholder *x = dict();
        set(x, c.args);
        std::vector<std::string> errs = errors();
        if (c.error.empty())
            EXPECT_TRUE(errs.empty()) << (errs.empty() ? "" : errs[0]);
        else
            EXPECT_EQ(errs, std::vector<std::string>{c.error});
        g_log.clear();
        // A failed case leaves k unset, and getting it would post a message that the next case's
        // errors() would pick up. Quiet prevents that.
        x->quiet = 1;
        run(kiv::dictholder_get, x, {S("k")});
        if (c.got.empty())
            EXPECT_TRUE(g_log.empty());
        else
            EXPECT_EQ(g_log, std::vector<std::string>{c.got});
    }
}

TEST_F(DictHolderTest, ReplaceCreatesThePathAndSetDoesNot) {
    dictholder *x = dict();
    set(x, {S("x::y::z"), L(1)});
    EXPECT_EQ(errors(), std::vector<std::string>{"no dictionary named x, cannot access values"});
    // The failed set stops at the first missing level and leaves nothing half made: x itself was
    // not created either.
    EXPECT_EQ(dictionary_getentrycount(x->bound), 0);

    set(x, {S("x::y::z"), L(1)}, true);
    EXPECT_TRUE(errors().empty());
    EXPECT_TRUE(dictionary_entryisdictionary(x->bound, gensym("x")));
    g_log.clear();
    run(kiv::dictholder_get, x, {S("x::y::z")});
    EXPECT_EQ(g_log, std::vector<std::string>{"x::y::z 1"});
    atom rv;
    EXPECT_EQ(run(kiv::dictholder_contains, x, {S("x::y::z")}, &rv), 1);
    // The path breaks off in the middle here, at q, and contains answers 0 for it just as for a
    // missing last key.
    EXPECT_EQ(run(kiv::dictholder_contains, x, {S("x::q::z")}, &rv), 0);
}

// "contains" keeps a missing path quiet for its own look-up only: holders asked
// at once from several threads leave every later look-up reporting.
TEST_F(DictHolderTest, ContainsFromManyThreadsLeavesLaterLookupsReporting) {
    std::vector<dictholder *> holders;
    // Made before the threads start, because dict() appends to made_ without a lock. Each thread
    // then works on its own holder and its own result atom.
    for (int t = 0; t < 4; t++) holders.push_back(dict());
    std::vector<std::thread> threads;
    for (dictholder *h : holders)
        threads.emplace_back([h] {
            atom rv;
            for (int i = 0; i < 2000; i++) run(kiv::dictholder_contains, h, {S("nowhere::q::z")}, &rv);
        });
    for (auto &t : threads) t.join();
    EXPECT_TRUE(errors().empty());
    set(holders[0], {S("nowhere::y::z"), L(1)});
    EXPECT_EQ(errors(), std::vector<std::string>{"no dictionary named nowhere, cannot access values"});
}

TEST_F(DictHolderTest, RemoveOfAMissingKeyPostsUnlessQuiet) {
    dictholder *x = dict();
    set(x, {S("k"), L(1)});
    EXPECT_EQ(run(kiv::dictholder_remove, x, {S("k")}), 0);
    EXPECT_FALSE(dictionary_hasentry(x->bound, gensym("k")));
    EXPECT_EQ(run(kiv::dictholder_remove, x, {S("nope")}), -1);
    EXPECT_EQ(errors(), std::vector<std::string>{"failed to remove key named 'nope'"});
    x->quiet = 1;
    run(kiv::dictholder_remove, x, {S("nope")});
    EXPECT_TRUE(errors().empty());
}

TEST_F(DictHolderTest, GetOfAMissingKeyPostsUnlessQuiet) {
    dictholder *x = dict();
    run(kiv::dictholder_get, x, {S("none")});
    // A plain key that does not exist is reported in the same words as an index beyond the end of
    // a list, and nothing is sent from the outlets.
    EXPECT_EQ(errors(), std::vector<std::string>{"index out of range for key none"});
    EXPECT_TRUE(g_log.empty());
}

TEST_F(DictHolderTest, AppendExtendsAListOrASingleValue) {
    dictholder *x = dict();
    run(kiv::dictholder_append, x, {S("k"), L(1)});  // absent: as set
    run(kiv::dictholder_append, x, {S("k"), L(2)});  // a single value becomes a list
    // Several values are added one by one and not as a nested list: 1 2 followed by 3 z reads back
    // as the flat list 1 2 3 z.
    run(kiv::dictholder_append, x, {S("k"), L(3), S("z")});
    g_log.clear();
    run(kiv::dictholder_get, x, {S("k")});
    EXPECT_EQ(g_log, std::vector<std::string>{"k 1 2 3 [z]"});
}

TEST_F(DictHolderTest, KeysAreListedInOrderOrSorted) {
    dictholder *x = dict();
    atom rv;
    EXPECT_EQ(kiv::dictholder_getkeys(x, 0, &rv), -1);  // empty: nothing
    set(x, {S("b"), L(1)});
    set(x, {S("c"), L(1)});
    set(x, {S("a"), L(1)});
    g_log.clear();
    kiv::dictholder_getkeys(x, 0, nullptr);
    kiv::dictholder_getkeys(x, 1, nullptr);
    // The first key travels as the message selector and is logged bare, while the rest are symbol
    // arguments in brackets. The first entry keeps the order of insertion, b c a; the second is
    // sorted.
    EXPECT_EQ(g_log, (std::vector<std::string>{"b [c] [a]", "a [b] [c]"}));
}

TEST_F(DictHolderTest, ParseAndCloneReplaceTheContents) {
    dictholder *x = dict("dh_parse");
    dictholder *y = dict("dh_parse_other");
    set(x, {S("old"), L(1)});
    run(kiv::dictholder_parse, x, {S("a"), S(":"), L(1), S("b"), S(":"), S("hello")});
    EXPECT_FALSE(dictionary_hasentry(x->bound, gensym("old")));
    EXPECT_EQ(dictionary_getentrycount(x->bound), 2);

    kiv::dictholder_clone(y, gensym("dh_parse"), nullptr);
    EXPECT_EQ(dictionary_getentrycount(y->bound), 2);
    // Equal contents in separate dictionaries: clone copies the entries and does not bind y to the
    // dictionary of x.
    EXPECT_NE(y->bound, x->bound);
    kiv::dictholder_clone(y, gensym("dh_parse_other"), nullptr);
    EXPECT_EQ(errors(), std::vector<std::string>{"cannot clone dictionary 'dh_parse_other' to itself."});
}

// ---- the box-less holder ------------------------------------------------------------------------

TEST_F(DictHolderTest, DictwrapAnswersThroughTheResult) {
    dictholder *w = make("dictwrap", {S("dh_wrap")});
    ASSERT_TRUE(w);
    EXPECT_EQ(w->out_dict, nullptr);
    atom rv;
    std::vector<atom> args = {S("a"), L(1), L(2)};
    kiv::dictholder_set(w, 3, args.data(), false, &rv);
    run(kiv::dictholder_get, w, {S("a")}, &rv);
    ASSERT_EQ(rv.tag, atomtype_obj);
    EXPECT_EQ(atomarray_getsize(static_cast<atomarray *>(rv.value.o)), 2);
    // A list comes back as an atom array owned by the caller. A single element, as in the next
    // call, is put straight into the atom and needs no freeing.
    object_free(rv.value.o);
    run(kiv::dictholder_get, w, {S("a[1]")}, &rv);
    EXPECT_EQ(kiv::test::show(rv), "2");
    // A missing key is reported twice over, as the return value and as -1 in the result atom.
    EXPECT_EQ(run(kiv::dictholder_get, w, {S("zz")}, &rv), -1);
    EXPECT_EQ(kiv::test::show(rv), "-1");
    EXPECT_EQ(run(kiv::dictholder_getsize, w, {S("a")}, &rv), 2);

    // Unlike the array from get, this string stays with the holder in jsontext, so the test must
    // not free it.
    EXPECT_EQ(kiv::dictholder_stringify(w, &rv), 0);
    ASSERT_EQ(rv.tag, atomtype_obj);
    std::string json = string_getptr(static_cast<string *>(rv.value.o));
    EXPECT_NE(json.find("\"a\""), std::string::npos);
    EXPECT_EQ(rv.value.o, w->jsontext);  // kept and reused
    kiv::dictholder_stringify(w, &rv);
    EXPECT_EQ(rv.value.o, w->jsontext);

    dictholder bare{};  // no dictionary bound
    EXPECT_EQ(kiv::dictholder_set(&bare, 2, args.data(), false, &rv), -1);
    EXPECT_EQ(kiv::test::show(rv), "-1");
}

// ---- files ----------------------------------------------------------------------------------------

TEST_F(DictHolderTest, WriteAndReadThroughPaths) {
    kiv::test::TempFolder paths;
    dictholder *x = dict("dh_file");
    set(x, {S("k"), L(42)});
    ASSERT_EQ(dictholder_write(x, gensym("data")), 0);
    EXPECT_TRUE(paths.exists(paths.default_path(), "data.json"));
    EXPECT_NE(paths.read(paths.default_path(), "data.json").find("42"), std::string::npos);
    EXPECT_EQ(x->filename, gensym("data.json"));
    ASSERT_NE(x->filepath, nullptr);
    // filename keeps the bare name with the suffix that was added, while filepath holds the full
    // path.
    EXPECT_EQ(std::string(x->filepath->name), paths.file(paths.default_path(), "data.json"));
    ASSERT_FALSE(g_seamlog.watchers.empty());
    EXPECT_EQ(g_seamlog.watchers.back(), "start");

    dictholder *y = dict("dh_file2");
    atom name = S("data");
    // Drops the entries that writing x left behind, so the count below covers only the read into
    // y.
    g_seamlog.watchers.clear();
    EXPECT_EQ(dictholder_read(y, gensym("read"), 1, &name), 0);  // the suffix rule finds data.json
    g_log.clear();
    run(kiv::dictholder_get, y, {S("k")});
    EXPECT_EQ(g_log, std::vector<std::string>{"k 42"});
    EXPECT_EQ(g_seamlog.watchers.size(), 2u);  // a new watcher, started

    // readany takes the name as it is.
    EXPECT_EQ(dictholder_read(y, gensym("readany"), 1, &name), -1);
    EXPECT_EQ(errors(), std::vector<std::string>{"file not found: data"});
    paths.write(paths.default_path(), "data", "{ \"plain\" : 1 }");
    EXPECT_EQ(dictholder_read(y, gensym("readany"), 1, &name), 0);
    EXPECT_TRUE(dictionary_hasentry(y->bound, gensym("plain")));

    // A re-read with a second argument keeps the watcher.
    g_seamlog.watchers.clear();
    atom again[2] = {S("data"), L(1)};
    EXPECT_EQ(dictholder_read(y, gensym("readany"), 2, again), 0);
    EXPECT_TRUE(g_seamlog.watchers.empty());

    // Not JSON: the reader's result is posted and nothing changes.
    paths.write(paths.default_path(), "bad.json", "{ nope");
    atom bad = S("bad.json");
    // Text that cannot be parsed still returns 0, unlike the -1 for a file that is not found, so
    // the test has to look at the post and at the kept "plain" entry.
    EXPECT_EQ(dictholder_read(y, gensym("read"), 1, &bad), 0);
    std::vector<std::string> errs = errors();
    ASSERT_FALSE(errs.empty());
    EXPECT_EQ(errs.back().rfind("cannot read dictionary: ", 0), 0u);
    EXPECT_TRUE(dictionary_hasentry(y->bound, gensym("plain")));
}

TEST_F(DictHolderTest, AFailedWriteClearsTheFileFields) {
    kiv::test::TempFolder paths;
    dictholder *x = dict();
    set(x, {S("k"), L(1)});
    // A successful write comes first so that the fields are filled; only then do the null checks
    // show that the failed write cleared them.
    ASSERT_EQ(dictholder_write(x, gensym("ok")), 0);
    EXPECT_NE(dictholder_write(x, gensym("missing/folder/f")), 0);
    EXPECT_EQ(x->filepath, nullptr);
    EXPECT_EQ(x->filename, nullptr);
    EXPECT_EQ(dictholder_write(x, nullptr), 1);  // the save dialog's default: cancelled
}

// ---- the editor's text -------------------------------------------------------------------------------

struct Editor {
    object_header header;
    const char *text;
};
// Hands out a new block on each call and keeps no pointer to it. The block is cleared and one byte
// longer than the text, so copying n bytes leaves it terminated.
void *ed_gettext(Editor *e, char **text) {
    const size_t n = std::strlen(e->text);
    *text = static_cast<char *>(sysmem_newptrclear(n + 1));
    std::memcpy(*text, e->text, n);
    return nullptr;
}
class_record *editor_class() {
    static class_record *c = [] {
        class_record *r = class_new("dhtest_editor", nullptr, nullptr, long(sizeof(Editor)), nullptr, 0);
        // atomtype_cant registers the method without typed arguments, as the char ** it takes
        // cannot travel in atoms.
        class_addmethod(r, kiv::as_method(&ed_gettext), "gettext", atomtype_cant, 0);
        return r;
    }();
    return c;
}

TEST_F(DictHolderTest, AcceptingEditorText) {
    dictholder *x = dict();
    set(x, {S("old"), L(1)});
    auto *e = static_cast<Editor *>(object_alloc(editor_class()));
    x->editor = e;
    short result = 0;

    e->text = "{ \"fresh\" : 2 }";
    kiv::dictholder_okclose(x, nullptr, &result);
    EXPECT_EQ(result, 3);
    EXPECT_TRUE(dictionary_hasentry(x->bound, gensym("fresh")));

    e->text = "{ broken";
    g_seamlog.alert_answer = 0;  // Fix
    result = 0;
    kiv::dictholder_okclose(x, nullptr, &result);
    // 4 comes back when the user chooses Fix, and 3 when the text was accepted or thrown away. Fix
    // posts nothing; only Discard reports that the text was lost.
    EXPECT_EQ(result, 4);
    ASSERT_EQ(g_seamlog.alerts.size(), 1u);
    EXPECT_EQ(g_seamlog.alerts[0].rfind("Cannot Parse JSON: Please Fix The Errors|", 0), 0u);
    EXPECT_NE(g_seamlog.alerts[0].find("|Fix|Discard"), std::string::npos);
    EXPECT_TRUE(errors().empty());

    g_seamlog.alert_answer = 1;  // Discard
    kiv::dictholder_okclose(x, nullptr, &result);
    EXPECT_EQ(result, 3);
    EXPECT_EQ(errors(), std::vector<std::string>{"unable to parse dictionary from the editor window"});
    EXPECT_TRUE(dictionary_hasentry(x->bound, gensym("fresh")));  // the old contents stay

    EXPECT_EQ(kiv::dictholder_getsyntax(x), gensym(".js"));
    // The editor is freed by the test, so the holder has to forget it first; TearDown frees the
    // holder later and must not find a dead pointer.
    x->editor = nullptr;
    object_free(e);
}

// The editor window: made through the seam, given the text and opened.
struct EditorWindow {
    object_header header;
    void *obex;
    symbol *title;
    char scratch;
    int64_t visible;
};
std::vector<std::string> g_editor_calls;
void *ew_settext(EditorWindow *, char *text, symbol *encoding) {
    g_editor_calls.push_back(std::string("settext ") + encoding->name + " " + text);
    return nullptr;
}
// The last argument arrives as a pointer-sized value and is logged as a number; it is never
// followed.
void *ew_filename(EditorWindow *, char *name, void *path) {
    g_editor_calls.push_back(std::string("filename ") + name + " " + std::to_string(intptr_t(path)));
    return nullptr;
}
void *ew_openwindow(EditorWindow *) {
    g_editor_calls.push_back("openwindow");
    return nullptr;
}
void *ew_wclose(EditorWindow *) {
    g_editor_calls.push_back("wclose");
    return nullptr;
}
class_record *editor_window_class() {
    static class_record *c = [] {
        class_record *r = class_new("dhtest_jed", nullptr, nullptr, long(sizeof(EditorWindow)), nullptr, 0);
        class_obexoffset_set(r, long(offsetof(EditorWindow, obex)));
        class_addmethod(r, kiv::as_method(&ew_settext), "settext", atomtype_cant, 0);
        class_addmethod(r, kiv::as_method(&ew_filename), "filename", atomtype_cant, 0);
        class_addmethod(r, kiv::as_method(&ew_openwindow), "openwindow", 0);
        class_addmethod(r, kiv::as_method(&ew_wclose), "wclose", 0);
        class_addattr(r, attr_offset_new("title", gensym("symbol"), 0, nullptr, nullptr,
                                         long(offsetof(EditorWindow, title))));
        class_addattr(r, attr_offset_new("scratch", gensym("char"), 0, nullptr, nullptr,
                                         long(offsetof(EditorWindow, scratch))));
        class_addattr(r, attr_offset_new("visible", gensym("long"), 0, nullptr, nullptr,
                                         long(offsetof(EditorWindow, visible))));
        return r;
    }();
    return c;
}
void *editor_double(void *) { return object_alloc(editor_window_class()); }

TEST_F(DictHolderTest, EditOpensOneEditorWithTheJsonText) {
    kiv::dictholder_seams().editor_new = editor_double;
    g_editor_calls.clear();
    dictholder *x = dict("dh_edit");
    set(x, {S("k"), L(1)});
    kiv::dictholder_edit(x);
    auto *e = static_cast<EditorWindow *>(x->editor);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->title, gensym("Dictionary Editor"));
    EXPECT_EQ(e->scratch, 1);
    // Exactly two calls, the text and then the opening: this holder has not read or written a
    // file, and no filename message is sent.
    ASSERT_EQ(g_editor_calls.size(), 2u);
    EXPECT_EQ(g_editor_calls[0].rfind("settext utf-8 {", 0), 0u);
    EXPECT_NE(g_editor_calls[0].find("\"k\""), std::string::npos);
    EXPECT_EQ(g_editor_calls[1], "openwindow");

    kiv::dictholder_edit(x);  // the same editor is shown again
    EXPECT_EQ(x->editor, e);
    EXPECT_EQ(e->visible, 1);
    // The double only logs wclose and does not report back that it closed, so the test makes the
    // edclose call itself.
    kiv::dictholder_wclose(x);
    EXPECT_EQ(g_editor_calls.back(), "wclose");

    kiv::dictholder_edclose(x);  // the editor reports that it closed
    EXPECT_EQ(x->editor, nullptr);
    object_free(e);
}

// ---- coll exchange ------------------------------------------------------------------------------

struct CollData {
    object_header header;
};
symbol *g_coll_name = nullptr;
symbol *colldata_name_double(void *) { return g_coll_name; }
// Passes two entries, 3 with the list a 1 and x with 2.5. The atoms live on this function's stack,
// so the callback has to copy whatever it keeps.
void colldata_foreach_double(void *, void (*fn)(void *, const atom *, long, atom *), void *arg) {
    atom k1 = L(3), k2 = S("x");
    atom v1[] = {S("a"), L(1)};
    atom v2[] = {kiv::test::F(2.5)};
    fn(arg, &k1, 2, v1);
    fn(arg, &k2, 1, v2);
}

TEST_F(DictHolderTest, PullFromCollChecksTheReferenceAndMovesKeysToTheEnd) {
    dictholder *x = dict();
    set(x, {S("x"), L(0)});
    set(x, {S("y"), L(0)});
    symbol *nothing = gensym("dh_coll_unbound");
    kiv::dictholder_pull_from_coll(x, nothing);
    EXPECT_EQ(errors(), std::vector<std::string>{"dh_coll_unbound is not an object reference"});

    // CollData and Receiver both consist of the header alone, so an object of the receiver class
    // fits the cast.
    auto *data = static_cast<CollData *>(object_alloc(receiver_class()));
    symbol *name = gensym("dh_coll");
    name->thing = data;
    kiv::dictholder_pull_from_coll(x, name);  // the seam does not know it as coll data
    EXPECT_EQ(errors(), std::vector<std::string>{"dh_coll is not a valid coll reference"});

    kiv::dictholder_seams().colldata_name = colldata_name_double;
    kiv::dictholder_seams().colldata_foreach = colldata_foreach_double;
    g_coll_name = name;
    // The keys start as x y. The coll delivers 3, which is stored under the symbol "3", and then
    // x, whose old entry is replaced and put at the end, giving y 3 x.
    EXPECT_EQ(kiv::dictholder_pull_from_coll(x, name), 0);
    g_log.clear();
    kiv::dictholder_getkeys(x, 0, nullptr);
    run(kiv::dictholder_get, x, {S("3")});
    run(kiv::dictholder_get, x, {S("x")});
    EXPECT_EQ(g_log, (std::vector<std::string>{"y [3] [x]", "3 [a] 1", "x f2.5"}));
    // Symbols last for the whole process, so the name must be unbound before the object it refers
    // to is freed.
    name->thing = nullptr;
    object_free(data);
}

// ---- value and embedding ---------------------------------------------------------------------------

TEST_F(DictHolderTest, ValueAndEmbeddedCopy) {
    dictholder *x = dict("dh_value");
    set(x, {S("k"), L(3)});
    long ac = 0;
    atom *av = nullptr;
    // With a count of 0 and a null pointer the holder allocates the atom array, which the caller
    // frees. The atom inside points at the bound dictionary itself and not at a copy, so only the
    // array is freed.
    ASSERT_EQ(kiv::dictholder_getvalueof(x, &ac, &av), 0);
    ASSERT_EQ(ac, 1);
    EXPECT_EQ(av[0].value.o, x->bound);
    sysmem_freeptr(av);

    dictionary *box = dictionary_new();
    kiv::dictholder_appendtodictionary(x, box);
    EXPECT_FALSE(dictionary_hasentry(box, gensym("data")));  // not embedded
    x->embed = 1;
    kiv::dictholder_appendtodictionary(x, box);
    EXPECT_TRUE(dictionary_entryisdictionary(box, gensym("data")));

    dictholder *y = dict("dh_value2");
    void *data = nullptr;
    // The inner dictionary still belongs to box, which is why only box is freed at the end.
    // Setting the value fills y's own dictionary and sends its name once, under dh_value2 and not
    // the name of the source.
    dictionary_getdictionary(box, gensym("data"), &data);
    atom a = kiv::test::O(data);
    g_log.clear();
    ASSERT_EQ(kiv::dictholder_setvalueof(y, 1, &a), 0);
    EXPECT_TRUE(dictionary_hasentry(y->bound, gensym("k")));
    EXPECT_EQ(g_log, std::vector<std::string>{"dictionary [dh_value2]"});
    object_free(box);
}

}  // namespace
