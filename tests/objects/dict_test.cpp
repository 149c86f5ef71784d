// Tests of the "dict" and "dictwrap" classes: made by name, driven by messages
// through their inlets, answering through outlets or the result atom.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "data/dictholder.h"
#include "kernel/class_internal.h"
#include "kiv/atom.h"
#include "kiv/atomarray.h"
#include "kiv/class.h"
#include "kiv/sysmem.h"
#include "kiv/attribute.h"
#include "kiv/dictionary.h"
#include "kiv/object.h"
#include "kiv/outlet.h"
#include "kiv/registration.h"
#include "objects/dict.h"
#include "support/atoms.h"
#include "support/support.h"

namespace {

using kiv::test::L;
using kiv::test::S;

// Drives dict boxes with messages and checks what leaves their outlets, then does the same for
// dictwrap, which answers through a result atom instead. Listeners connected to the outlets append
// tagged lines to this one log, so its order is the order of output across all of them. The log
// outlives each test, so the fixture clears it before a test starts. The fixture also owns the
// objects and frees listeners after the boxes that send to them.
std::vector<std::string> g_log;

// The header comes first so that the kernel can treat a Listener as an object. The tag is not
// copied, so it must outlive the listener; the tests pass string literals.
struct Listener {
    object_header header;
    const char *tag;
};

// Puts a space before each atom, so the result can follow a selector directly and is empty when
// there are no atoms.
std::string atoms_text(long argc, const atom *argv) {
    std::string t;
    for (long k = 0; k < argc; k++) t += " " + kiv::test::show(argv[k]);
    return t;
}
void *l_int(Listener *x, int64_t v) {
    g_log.push_back(std::string(x->tag) + ": int " + std::to_string(v));
    return nullptr;
}
// Receives messages that have no method of their own. An answer sent with the key as its selector
// therefore logs as "out1: a 3", where a is the selector and 3 the only atom.
void *l_anything(Listener *x, symbol *s, long argc, atom *argv) {
    g_log.push_back(std::string(x->tag) + ": " + s->name + atoms_text(argc, argv));
    return nullptr;
}
void *l_notify(Listener *x, symbol *, symbol *msg, void *, void *) {
    g_log.push_back(std::string(x->tag) + ": notify " + msg->name);
    return nullptr;
}

// The static local makes the class once per process, however many listeners and tests ask for it.
class_record *listener_class() {
    static class_record *c = [] {
        class_record *r = class_new("dicttest_listener", nullptr, nullptr, long(sizeof(Listener)), nullptr, 0);
        class_addmethod(r, kiv::as_method(&l_int), "int", atomtype_long, 0);
        class_addmethod(r, kiv::as_method(&l_anything), "anything", atomtype_gimme, 0);
        class_addmethod(r, kiv::as_method(&l_notify), "notify", atomtype_cant, 0);
        return r;
    }();
    return c;
}

class DictClassTest : public ::testing::Test {
protected:
    void SetUp() override {
        kiv::dict_initclass();
        kiv::dictholder_init();
        g_log.clear();
        kiv::test::clear_posts();
    }
    void TearDown() override {
        // Walks backwards: listeners sit at the front of the list, so they go after the boxes
        // whose outlets still point at them.
        for (auto it = made_.rbegin(); it != made_.rend(); ++it) object_free(*it);
        kiv::test::clear_posts();
    }

    // Returns null when the object is refused, and then records nothing to free.
    dictholder *box(std::vector<atom> args = {}) {
        void *x = object_new_typed(gensym("box"), gensym("dict"), long(args.size()), args.data());
        if (x) made_.push_back(x);
        return static_cast<dictholder *>(x);
    }
    // A null outlet leaves the listener unconnected, for a test that attaches it to an object's
    // notifications instead.
    Listener *listen(const char *tag, void *outlet) {
        auto *l = static_cast<Listener *>(object_alloc(listener_class()));
        l->tag = tag;
        made_.insert(made_.begin(), l);  // freed last
        if (outlet) outlet_add(outlet, l);
        return l;
    }
    // The tag numbers follow the outlet indexes that the assist test uses: dictionary, value,
    // keys, names.
    void listen_all(dictholder *x) {
        listen("out0", x->out_dict);
        listen("out1", x->out_value);
        listen("out2", x->out_keys);
        listen("out3", x->out_names);
    }
    // Calls the target directly rather than through a cord. The target may also be an inlet, as
    // with x->inlet1, to reach a box from its right side.
    static void send(void *x, const char *sel, std::vector<atom> args = {}) {
        typedmess(x, gensym(sel), short(args.size()), args.data());
    }

    std::vector<void *> made_;
};

TEST_F(DictClassTest, ABoxWithoutNameGetsAUniqueNameAndBangSendsIt) {
    dictholder *x = box();
    ASSERT_NE(x, nullptr);
    ASSERT_NE(x->name, nullptr);
    EXPECT_EQ(std::strlen(x->name->name), 10u);
    EXPECT_EQ(outlet_count(x), 4);
    listen_all(x);
    send(x, "bang");
    // Bang sends the dictionary's name, not its contents; the brackets come from how show prints a
    // symbol.
    EXPECT_EQ(g_log, std::vector<std::string>{std::string("out0: dictionary [") + x->name->name + "]"});
}

TEST_F(DictClassTest, MessagesReadAndChangeTheDictionary) {
    dictholder *x = box({S("dt_msgs")});
    ASSERT_NE(x, nullptr);
    listen_all(x);
    send(x, "set", {S("a"), L(1), L(2), L(3)});
    send(x, "getsize", {S("a")});
    send(x, "gettype", {S("a")});
    // Array indexes count from 0, so a[1] of 1 2 3 is 2.
    send(x, "get", {S("a[1]")});
    send(x, "contains", {S("a")});
    send(x, "contains", {S("b")});
    send(x, "set", {S("b"), L(0)});
    // The first key becomes the selector and the others its atoms, so keys a and b log as "a [b]",
    // and b alone as "b".
    send(x, "getkeys");
    send(x, "remove", {S("a")});
    send(x, "getkeys");
    EXPECT_EQ(g_log, (std::vector<std::string>{"out1: a 3", "out1: a [array]", "out1: a[1] 2", "out2: int 1",
                                                "out2: int 0", "out2: a [b]", "out2: b"}));
}

TEST_F(DictClassTest, TwoBoxesOfOneNameShareAndHearOfChanges) {
    dictholder *a = box({S("dt_shared")});
    dictholder *b = box({S("dt_shared")});
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->bound, b->bound);
    Listener *watcher = listen("b", nullptr);
    ASSERT_EQ(object_attach_byptr_register(watcher, b, gensym("box")), 0);
    listen("out1", b->out_value);
    send(a, "set", {S("k"), L(5)});
    send(b, "get", {S("k")});
    send(a, "clear");
    // Detached before the checks, since a failing ASSERT leaves the test at once.
    object_detach_byptr(watcher, b);
    ASSERT_FALSE(g_log.empty());
    EXPECT_NE(std::find(g_log.begin(), g_log.end(), "out1: k 5"), g_log.end());
    // The two changes made through a, set and clear, each notify b's watcher; the get adds none.
    EXPECT_EQ(std::count(g_log.begin(), g_log.end(), "b: notify modified"), 2);
}

TEST_F(DictClassTest, DictionaryMessageSendsOnlyFromTheLeftInlet) {
    dictholder *src = box({S("dt_source")});
    dictholder *x = box({S("dt_target")});
    ASSERT_TRUE(src && x);
    send(src, "set", {S("k"), L(1)});
    listen_all(x);
    send(x->inlet1, "dictionary", {S("dt_source")});
    EXPECT_TRUE(g_log.empty());
    EXPECT_TRUE(dictionary_hasentry(x->bound, gensym("k")));
    // Removes the key that the right inlet brought in, so the last check proves that the left
    // inlet copies too.
    send(x, "clear");
    send(x, "dictionary", {S("dt_source")});
    EXPECT_EQ(g_log, std::vector<std::string>{"out0: dictionary [dt_target]"});
    EXPECT_TRUE(dictionary_hasentry(x->bound, gensym("k")));
}

TEST_F(DictClassTest, AssistTexts) {
    dictholder *x = box();
    char text[512];
    // m is 1 for inlets and 2 for outlets, and a is the index counted from the left.
    struct Case {
        long m, a;
        const char *text;
    };
    const Case cases[] = {
        {1, 0, "dictionary input clones and sends, bang sends"},
        {1, 1, "dictionary input clones but does not send"},
        {2, 0, "dictionary"},
        {2, 1, "value for an invidual key in response to the 'get' message"},
        {2, 2, "list of keys in response to 'getkeys' message"},
        {2, 3, "list of dictionaries in response to 'getnames' message"},
    };
    for (const Case &c : cases) {
        object_method(x, gensym("assist"), nullptr, (void *)c.m, (void *)c.a, text);
        EXPECT_STREQ(text, c.text);
    }
}

// The method attributes the classes register are kept on their method objects.
TEST_F(DictClassTest, MethodAttributesAreKeptOnTheMethodObjects) {
    // An empty value stands for an attribute that the method object does not have.
    const struct {
        const char *cls, *selector, *attr, *value;
    } cases[] = {
        {"dictwrap", "set", "atomex", "1"},      {"dictwrap", "setparse", "atomex", "1"},
        {"dictwrap", "getsize", "atomex", ""},   {"dict", "parse", "introduced", "7.0.0"},
        {"dict", "clear", "introduced", ""},
    };
    for (const auto &k : cases) {
        // The fifth character picks the namespace: 'w' in "dictwrap" gives nobox, while "dict"
        // ends there with a zero and gives box.
        class_record *c = class_findbyname(gensym(k.cls[4] ? "nobox" : "box"), gensym(k.cls));
        ASSERT_NE(c, nullptr) << k.cls;
        void *mo = class_getmethod_object(c, gensym(k.selector));
        ASSERT_NE(mo, nullptr) << k.cls << " " << k.selector;
        std::string value;
        if (object_attr_get(mo, gensym(k.attr))) {
            long n = 0;
            // Starting from a null pointer and a zero count lets the call allocate the atoms,
            // which are freed here after the value is copied out.
            atom *av = nullptr;
            object_attr_getvalueof(mo, gensym(k.attr), &n, &av);
            // Takes a symbol's bare name, because show would put brackets around it.
            if (n > 0) value = av[0].tag == atomtype_sym ? av[0].value.s->name : kiv::test::show(av[0]);
            if (av) sysmem_freeptr(av);
        }
        EXPECT_EQ(value, k.value) << k.cls << " " << k.selector << " " << k.attr;
    }
}

TEST_F(DictClassTest, DictwrapAnswersThroughTypedCalls) {
    atom name = S("dt_wrap");
    void *w = object_new_typed(gensym("nobox"), gensym("dictwrap"), 1, &name);
    ASSERT_NE(w, nullptr);
    made_.push_back(w);
    EXPECT_EQ(outlet_count(w), 0);
    atom rv;
    std::vector<atom> args = {S("a"), L(1), L(2)};
    EXPECT_EQ(object_method_typed(w, gensym("set"), 3, args.data(), &rv), 0);
    atom key = S("a");
    object_method_typed(w, gensym("getsize"), 1, &key, &rv);
    EXPECT_EQ(kiv::test::show(rv), "2");
    object_method_typed(w, gensym("gettype"), 1, &key, &rv);
    EXPECT_EQ(kiv::test::show(rv), "[array]");
    object_method_typed(w, gensym("getkeys"), 0, nullptr, &rv);
    ASSERT_EQ(rv.tag, atomtype_obj);
    EXPECT_EQ(atomarray_getsize(static_cast<atomarray *>(rv.value.o)), 1);
    // The array of keys returned in rv belongs to the caller, and must be freed before rv is used
    // again.
    object_free(rv.value.o);
    object_method_typed(w, gensym("stringify"), 0, nullptr, &rv);
    EXPECT_EQ(rv.tag, atomtype_obj);
}

}  // namespace
