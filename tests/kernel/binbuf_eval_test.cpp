// Tests of message evaluation: receivers, separators, "$" arguments and
// dollar-symbols, the choice of selector, the errors, the message limit, the
// evaluation counter, and buffers changed or freed by their own messages.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kernel/binbuf.h"
#include "kernel/class_internal.h"
#include "kiv/atom.h"
#include "kiv/binbuf.h"
#include "kiv/class.h"
#include "kiv/object.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "support/atoms.h"
#include "support/support.h"

namespace {

using namespace kiv::test;
using kiv::as_method;

// Feeds message text or atom lists to the evaluators and compares what arrives at small receiver
// objects with the expected lines. The fixture binds three receivers to symbols, so a name at the
// start of a message resolves to one of them, and the handlers append a line to a shared global
// log. Results are read from that log, from the error posts and from the returned pointer. Log and
// posts have to be cleared before an evaluation whose output is checked alone, because both
// accumulate.
struct Receiver {
    object_header header;
    const char *name;
};

std::vector<std::string> g_log;
// Counts calls of record over the whole run; SetUp leaves it alone, so tests compare against a
// value read beforehand or against its current value.
long g_calls = 0;
binbuf *g_current = nullptr;  // the buffer the "mod" and "gone" receivers act on

// Renders an atom as it appears in the expected lines: the long 5 gives "5", the float 2.5 gives
// "2.5" through %g, and a dollar-symbol gets its "$" back. Other tags show as "tag" and their
// number, so an unexpected atom is visible in a failed comparison.
std::string show(const atom &a) {
    char text[64];
    switch (a.tag) {
        case atomtype_long:
            return std::to_string(a.value.l);
        case atomtype_float:
            snprintf(text, sizeof text, "%g", a.value.f);
            return text;
        case atomtype_sym:
            return a.value.s->name;
        case atomtype_dollsym:
            return std::string("$") + a.value.s->name;
        default:
            return "tag" + std::to_string(a.tag);
    }
}

// Logs the receiver's name, the selector and the arguments, as in "r list 1 2". The selector comes
// from the evaluator, so the log shows which one it chose.
void *record(void *x, symbol *s, long argc, atom *argv) {
    std::string line = std::string(static_cast<Receiver *>(x)->name) + " " + s->name;
    for (long i = 0; i < argc; i++) line += " " + show(argv[i]);
    g_log.push_back(line);
    // The running count, returned as a pointer, is non-null and different for each call, which
    // lets a test tell which message produced the evaluator's result.
    return reinterpret_cast<void *>(++g_calls);
}

// Appends messages to the buffer being evaluated, moving its data.
void *grow_current(void *x, symbol *s, long argc, atom *argv) {
    record(x, s, argc, argv);
    // Each round adds one more message, so the 300 rounds yield the selectors and values "int 0"
    // to "int 299" once evaluation reaches them.
    for (int i = 0; i < 300; i++) {
        atom more[] = {T(atomtype_semi), S("bbe_r"), L(i)};
        binbuf_addatoms(g_current, 3, more, 1, 0);
    }
    return nullptr;
}

// Logs before freeing, so the call is on record even though the buffer is gone when control
// returns to the evaluator.
void *free_current(void *x, symbol *s, long argc, atom *argv) {
    record(x, s, argc, argv);
    freeobject(g_current);
    return nullptr;
}

void *ignore_new() { return nullptr; }

// A receiver of every message, or (special) of "grow" and "gone" only.
Receiver *make_receiver(const char *name, bool special_receiver) {
    // The static initialiser runs on the first call only, so the class is built and registered
    // once however many receivers the tests make.
    static class_record *c = [] {
        class_record *k = class_new("binbufevaltest_receiver", as_method(&ignore_new), nullptr,
                                    long(sizeof(Receiver)), nullptr, 0);
        // The "anything" method takes selectors that have no method of their own, such as "foo" or
        // "0.50-gain"; without it those messages would not reach the log.
        for (const char *sel : {"int", "float", "list", "bang", "anything"})
            class_addmethod(k, as_method(&record), sel, atomtype_gimme, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    static class_record *special_class = [] {
        class_record *k = class_new("binbufevaltest_special", as_method(&ignore_new), nullptr,
                                    long(sizeof(Receiver)), nullptr, 0);
        class_addmethod(k, as_method(&grow_current), "grow", atomtype_gimme, 0);
        class_addmethod(k, as_method(&free_current), "gone", atomtype_gimme, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    auto *r = static_cast<Receiver *>(object_alloc(special_receiver ? special_class : c));
    // Keeps the pointer, not a copy, so the string must outlive the receiver; SetUp passes
    // literals.
    r->name = name;
    return r;
}

class BinbufEval : public ::testing::Test {
protected:
    void SetUp() override {
        r = make_receiver("r", false);
        s = make_receiver("s", false);
        special = make_receiver("special", true);
        // Evaluation finds a receiver through its symbol's thing, so these bindings are what make
        // "bbe_r 1" reach r.
        gensym("bbe_r")->thing = r;
        gensym("bbe_s")->thing = s;
        gensym("bbe_special")->thing = special;
        b = binbuf_new();
        g_log.clear();
        clear_posts();
    }
    void TearDown() override {
        // The symbols outlive the test, so they are unbound before the receivers are freed;
        // otherwise they would point at freed objects.
        gensym("bbe_r")->thing = nullptr;
        gensym("bbe_s")->thing = nullptr;
        gensym("bbe_special")->thing = nullptr;
        // Null when a test has already let a message free the buffer.
        if (b) freeobject(b);
        freeobject(r);
        freeobject(s);
        freeobject(special);
    }
    // Replaces the buffer's content with the parsed text, so one test can call it repeatedly. The
    // handle holds exactly the characters, with no terminator, and the length is passed
    // separately. A failed assertion here leaves only this helper, not the calling test.
    void text(const std::string &t) {
        sysmem_handle *h = sysmem_newhandle(t.size());
        memcpy(h->data, t.data(), t.size());
        ASSERT_EQ(binbuf_text(b, h, long(t.size())), 0);
        sysmem_freehandle(h);
    }
    // Takes the pending posts and keeps the text of the errors, in order. Draining removes them,
    // so a second call returns only what was posted since.
    std::vector<std::string> errors() {
        std::vector<std::string> out;
        for (const Post &p : drain_posts())
            if (p.kind == POSTKIND_ERROR) out.push_back(p.text);
        return out;
    }

    Receiver *r = nullptr, *s = nullptr, *special = nullptr;
    binbuf *b = nullptr;
};

using Lines = std::vector<std::string>;

struct EvalCase {
    const char *text;
    std::vector<atom> args;
    Lines sent;
    Lines errors;
};

// binbuf_eval: $1..$9 are the caller's atoms, missing ones the long 0.
TEST_F(BinbufEval, MessagesToNamedReceivers) {
    // A comma keeps the receiver and a semicolon drops it: in "bbe_r 1, bbe_s 2" the second part
    // still goes to r, with bbe_s as selector. After an unknown receiver there is none to keep, so
    // in "nobody 1, 3" the 3 is tried as a receiver name and reported. A lone number gives "int"
    // or "float", several atoms starting with a number give "list", and a leading symbol is itself
    // the selector.
    const EvalCase cases[] = {
        {"bbe_r 5;", {}, {"r int 5"}, {}},
        {"bbe_r 1 2;", {}, {"r list 1 2"}, {}},
        {"bbe_r 2.5", {}, {"r float 2.5"}, {}},
        {"bbe_r 2.5 1", {}, {"r list 2.5 1"}, {}},
        {"bbe_r foo 1 x;", {}, {"r foo 1 x"}, {}},
        {"bbe_r bang, 1;", {}, {"r bang", "r int 1"}, {}},
        {"bbe_r 1, bbe_s 2", {}, {"r int 1", "r bbe_s 2"}, {}},
        {"bbe_r 1; bbe_s 2", {}, {"r int 1", "s int 2"}, {}},
        {"nobody 1; bbe_r 2", {}, {"r int 2"}, {"nobody: no such object"}},
        {"nobody 1, 3; bbe_r 2", {}, {"r int 2"}, {"nobody: no such object", "3: not a symbol"}},
        {"bbe_r; bbe_s 1", {}, {"s int 1"}, {}},
        {"bbe_r $1", {}, {"r int 0"}, {}},
        {"bbe_r $1 $2", {S("a"), L(3)}, {"r a 3"}, {}},
        {"$1 7", {S("bbe_s")}, {"s int 7"}, {}},
        {"$1 7; bbe_r 1", {L(5)}, {"r int 1"}, {"$1: not a symbol"}},
        {"bbe_r $1-gain", {S("foo")}, {"r foo-gain"}, {}},
        {"bbe_r $2-gain", {S("foo"), F(0.5)}, {"r 0.50-gain"}, {}},
        {"$1-x 1", {S("bbe")}, {}, {"bbe-x: no such object"}},
        {"bbe_r 1; 5 6", {}, {"r int 1"}, {"5: not a symbol"}},
    };
    for (const auto &c : cases) {
        text(c.text);
        g_log.clear();
        clear_posts();
        binbuf_eval(b, short(c.args.size()), const_cast<atom *>(c.args.data()), nullptr);
        EXPECT_EQ(g_log, c.sent) << c.text;
        EXPECT_EQ(errors(), c.errors) << c.text;
    }
    // An argument of any length expands whole.
    std::string longname(1000, 'n');
    atom arg = S(longname.c_str());
    text("bbe_r $1-gain");
    g_log.clear();
    binbuf_eval(b, 1, &arg, nullptr);
    EXPECT_EQ(g_log, (Lines{"r " + longname + "-gain"}));
}

// binbuf_make passes the caller's list as it is: argv[0] is argument 0.
TEST_F(BinbufEval, MakeUsesTheCallersArgumentList) {
    // An out-of-range "$2" among the arguments is reported but still sent as "$2", while an
    // out-of-range dollar-symbol such as "$1-x" drops its message. In receiver position either one
    // skips to the message after the semicolon.
    const EvalCase cases[] = {
        {"bbe_r $1", {L(0), S("one")}, {"r one"}, {}},
        {"bbe_r $2", {L(0), S("one")}, {"r $2"}, {"\"$\" variable out of range"}},
        {"bbe_r $0-x", {L(7), S("one")}, {"r 7-x"}, {}},
        {"bbe_r $1-x; bbe_r 1", {L(0)}, {"r int 1"}, {"\"$\" variable out of range", "badly formed message"}},
        {"$3 1; bbe_s 2", {L(0), S("bbe_r")}, {"s int 2"}, {"$3: argument out of range"}},
        {"$2-x 1; bbe_s 2", {L(0), S("bbe_r")}, {"s int 2"}, {"$2-x: argument out of range"}},
    };
    for (const auto &c : cases) {
        text(c.text);
        g_log.clear();
        clear_posts();
        // The count leaves out argument 0, so {0, one} is passed as 1 and "$2" is out of range.
        // Every case therefore needs at least one atom in args.
        binbuf_make(b, short(c.args.size() - 1), const_cast<atom *>(c.args.data()), nullptr);
        EXPECT_EQ(g_log, c.sent) << c.text;
        EXPECT_EQ(errors(), c.errors) << c.text;
    }
}

TEST_F(BinbufEval, AnInitialReceiverTakesTheFirstMessage) {
    text("1 2, bang; bbe_s 3");
    binbuf_eval(b, 0, nullptr, r);
    EXPECT_EQ(g_log, (Lines{"r list 1 2", "r bang", "s int 3"}));
}

TEST_F(BinbufEval, ResultIsThatOfTheLastMessageSent) {
    text("bbe_r 1; bbe_r 2; nobody 3");
    long before = g_calls;
    void *result = binbuf_eval(b, 0, nullptr, nullptr);
    // The message to nobody is never sent, so the result stays that of the second one: before + 2.
    EXPECT_EQ(reinterpret_cast<long>(result), before + 2);
    binbuf_reset(b);
    EXPECT_EQ(binbuf_eval(b, 0, nullptr, nullptr), nullptr);
}

// $0 in a dollar-symbol is the evaluation count: unique to each evaluation.
TEST_F(BinbufEval, EachEvaluationHasItsOwnCount) {
    text("bbe_r $0-gain");
    binbuf_eval(b, 0, nullptr, nullptr);
    binbuf_evalargs(b, nullptr, nullptr);
    ASSERT_EQ(g_log.size(), 2u);
    // Skips the leading "r "; stol then stops at the "-", so "r 1000-gain" would yield 1000. The
    // two entry points draw on the same counter, hence first + 1.
    long first = std::stol(g_log[0].substr(2)), second = std::stol(g_log[1].substr(2));
    EXPECT_GE(first, 1000);
    EXPECT_EQ(second, first + 1);
    EXPECT_EQ(g_log[0].substr(g_log[0].find('-')), "-gain");
}

TEST_F(BinbufEval, AtomsThatCannotBeSentSkipTheirMessage) {
    // The object atom O(s) cannot be an argument, so the whole first message is dropped, including
    // its valid 1, and evaluation resumes after the semicolon.
    atom list[] = {S("bbe_r"), L(1), O(s), T(atomtype_semi), S("bbe_r"), L(2)};
    binbuf_addatoms(b, 6, list, 0, 0);
    binbuf_eval(b, 0, nullptr, nullptr);
    EXPECT_EQ(g_log, (Lines{"r int 2"}));
    EXPECT_EQ(errors(), (Lines{"binbufevaltest_receiver: bad argument"}));
}

// A message longer than 4096 atoms is refused with an alert; binbuf_evalargs
// sizes its message buffer from the buffer itself and sends it.
TEST_F(BinbufEval, OverlongMessages) {
    // Static because the hook's lambda captures nothing and could not reach an ordinary local; it
    // is cleared since it keeps its content between runs.
    static std::vector<std::string> alerts;
    alerts.clear();
    kiv::BinbufHooks saved = kiv::binbuf_hooks();
    kiv::binbuf_hooks().ouchstring = [](const char *t) { alerts.push_back(t); };
    std::vector<atom> list = {S("bbe_r")};
    // With 5000 numbers the first message exceeds the limit, while the short one after the
    // semicolon shows that evaluation carries on.
    for (int i = 0; i < 5000; i++) list.push_back(L(i));
    list.push_back(T(atomtype_semi));
    list.push_back(S("bbe_r"));
    list.push_back(L(-1));
    binbuf_addatoms(b, long(list.size()), list.data(), 0, 0);
    binbuf_eval(b, 0, nullptr, nullptr);
    EXPECT_EQ(alerts, (Lines{"Message stack overflow"}));
    EXPECT_EQ(g_log, (Lines{"r int -1"}));
    g_log.clear();
    binbuf_evalargs(b, nullptr, nullptr);
    ASSERT_EQ(g_log.size(), 2u);
    EXPECT_EQ(g_log[0].substr(0, 13), "r list 0 1 2 ");
    EXPECT_EQ(g_log[1], "r int -1");
    kiv::binbuf_hooks() = saved;
}

// A message may change or free the buffer that sends it.
TEST_F(BinbufEval, MessagesMayChangeOrFreeTheirBuffer) {
    g_current = b;
    text("bbe_special grow; bbe_r x");
    binbuf_eval(b, 0, nullptr, nullptr);
    // One line for "grow", one for "r x", and 300 for the added messages; message i is at index i
    // + 2, so 299 is at 301.
    ASSERT_EQ(g_log.size(), 302u);
    EXPECT_EQ(g_log[1], "r x");
    EXPECT_EQ(g_log[301], "r int 299");

    g_log.clear();
    text("bbe_special gone; bbe_r x");
    binbuf_eval(b, 0, nullptr, nullptr);
    // The "gone" message freed the buffer, so clearing the pointer keeps TearDown from freeing it
    // again. The log shows that "bbe_r x" was not sent afterwards.
    b = nullptr;
    EXPECT_EQ(g_log, (Lines{"special gone"}));
}

TEST_F(BinbufEval, LoadevalOfATableSendsNothing) {
    text("table 1 2 3");
    EXPECT_EQ(binbuf_loadeval(b, 0, nullptr), nullptr);
    text("bbe_r 1");
    EXPECT_EQ(binbuf_loadeval(b, 0, nullptr), nullptr);  // a result that is not a new object
    // The log was never cleared in this test, so this one line also proves that the table text
    // sent nothing.
    EXPECT_EQ(g_log, (Lines{"r int 1"}));
}

// atoms_eval over a plain list: box-text placeholders and its own error texts.
TEST_F(BinbufEval, AtomsEval) {
    atom args[] = {L(0), S("one")};
    // "#f1" names a symbol argument and "#i2" lies past the single counted argument, so both
    // become 0 without an error; "#f0" and "#i" stay plain symbols. The comma splits the second
    // message, so "$3" is still sent while the out-of-range "4-x" is dropped.
    atom list[] = {S("bbe_r"), S("#f1"), S("#i2"), S("#f0"), S("#i"), T(atomtype_semi),
                   S("bbe_r"), T(atomtype_dollar, 3), T(atomtype_comma), DS("4-x"), T(atomtype_semi),
                   S("bbe_r"), O(s), T(atomtype_semi), S("bbe_s"), T(atomtype_dollar, 1)};
    void *result = atoms_eval(16, list, 1, args, nullptr);
    EXPECT_EQ(g_log, (Lines{"r list 0 0 #f0 #i", "r $3", "s one"}));
    EXPECT_EQ(errors(), (Lines{"\"$\" variable out of range (3)", "\"$\" symbol variable out of range",
                               "badly formed message", "bad argument (4)"}));
    EXPECT_EQ(reinterpret_cast<long>(result), g_calls);
    // A tag 0 ends the list.
    g_log.clear();
    // The count passed is 5, yet evaluation stops at the third atom: the message collected so far
    // is sent and the bbe_s atoms after it are ignored.
    atom ended[] = {S("bbe_r"), L(1), T(atomtype_nothing), S("bbe_s"), L(2)};
    atoms_eval(5, ended, 0, nullptr, nullptr);
    EXPECT_EQ(g_log, (Lines{"r int 1"}));
}

}  // namespace
