// Tests of the "expr" and "if" boxes: made by name with their box atoms,
// driven by their messages, answering through their outlets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kiv/kiv.h"
#include "objects/control.h"
#include "objects/exprobjects.h"
#include "support/atoms.h"
#include "support/exprdoubles.h"
#include "support/support.h"

using kiv::test::F;
using kiv::test::L;
using kiv::test::S;
using Texts = std::vector<std::string>;

namespace {

// Matches a fragment anywhere in a post's text, so a test pins the telling words of a message and
// not its whole wording.
bool posted(const std::vector<kiv::test::Post> &posts, const std::string &fragment) {
    for (const auto &p : posts)
        if (p.text.find(fragment) != std::string::npos) return true;
    return false;
}

class ExprBoxTest : public ::testing::Test {
protected:
    // The boxes are made by class name, so their classes must exist first. Clearing the posts
    // keeps messages left by an earlier test from satisfying a posted() check here.
    void SetUp() override {
        kiv::expr_objects_init();
        kiv::test::clear_posts();
    }
    void TearDown() override {
        // Walks from the back: the boxes go first, newest to oldest, and the recorders at the
        // front go last, so an outlet never outlives the recorder it is connected to.
        for (auto it = made_.rbegin(); it != made_.rend(); ++it) object_free(*it);
        kiv::test::clear_posts();
    }
    // A box of the class made from the atoms, or null.
    void *box(const char *cls, std::vector<atom> args) {
        void *x = object_new_typed(gensym("box"), gensym(cls), long(args.size()), args.data());
        // A refused box comes back null and is not kept, so TearDown never frees a null pointer.
        if (x) made_.push_back(x);
        return x;
    }
    // A recorder on outlet n of x.
    void *listen(void *x, long n) {
        void *r = kiv::test::recorder_new();
        made_.insert(made_.begin(), r);  // freed after the boxes
        outlet_add(outlet_nth(x, n), r);
        return r;
    }
    // The atoms are taken by value, which gives the call a writable array that lives until the
    // message has been handled.
    static void send(void *x, const char *sel, std::vector<atom> args = {}) {
        typedmess(x, gensym(sel), short(args.size()), args.data());
    }
    // Everything TearDown must free. Recorders are put in at the front and boxes at the back, and
    // the freeing order depends on that.
    std::vector<void *> made_;
};

TEST_F(ExprBoxTest, EvaluatesOnTheLeftInlet) {
    void *x = box("expr", {S("$i1"), S("+"), S("$i2")});
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(inlet_count(x), 2);
    void *r = listen(x, 0);
    // The right inlet only stores its 3. Nothing may come out until a number arrives on the left.
    send(x, "in1", {L(3)});
    EXPECT_TRUE(kiv::test::recorder_texts(r).empty());
    send(x, "int", {L(4)});
    // A float for an integer slot is truncated, 4.9 to 4, so both left inputs give 4 + 3 = 7.
    send(x, "float", {F(4.9)});
    EXPECT_EQ(kiv::test::recorder_texts(r), (Texts{"int 7", "int 7"}));

    void *f = box("expr", {S("$f1"), S("*"), L(2)});
    void *rf = listen(f, 0);
    // The reverse conversion: int 3 enters a float slot as 3.0, which makes the whole product a
    // float.
    send(f, "int", {L(3)});
    EXPECT_EQ(kiv::test::recorder_texts(rf), (Texts{"float 6.000000"}));
}

TEST_F(ExprBoxTest, InletsFollowTheSlotsUsed) {
    void *x = box("expr", {S("$i1"), S("+"), S("$i3")});
    ASSERT_NE(x, nullptr);
    // The highest slot number sets the inlet count, even though slot 2 does not occur in the text.
    EXPECT_EQ(inlet_count(x), 3);
    void *r = listen(x, 0);
    send(x, "in1", {L(100)});  // the unused middle slot ignores it
    send(x, "in2", {L(5)});
    send(x, "int", {L(1)});
    // 1 + 5: the 5 sent to in2 reached $i3, and the 100 left no trace.
    EXPECT_EQ(kiv::test::recorder_texts(r), (Texts{"int 6"}));

    void *s = box("expr", {S("$f1"), S("+"), S("$s2[0]")});
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(inlet_count(s), 2);
    kiv::test::clear_posts();
    // The message selector counts inlets from 0 while the post counts from 1, so in9 is reported
    // as inlet 10.
    send(s, "in9", {L(1)});
    EXPECT_TRUE(posted(kiv::test::drain_posts(), "expr_integer: inlet out of range 10"));
}

TEST_F(ExprBoxTest, SetStoresWithoutSendingAndSymbolsAreRefused) {
    void *x = box("expr", {S("$i1"), S("+"), L(1)});
    void *r = listen(x, 0);
    send(x, "set", {L(5)});
    EXPECT_TRUE(kiv::test::recorder_texts(r).empty());
    send(x, "bang");
    EXPECT_EQ(kiv::test::recorder_texts(r), (Texts{"int 6"}));

    kiv::test::clear_posts();
    send(x, "symbol", {S("oops")});
    EXPECT_TRUE(posted(kiv::test::drain_posts(), "set: bad type for inlet 1"));
    // The refused symbol leaves the stored 5 in place, but the left inlet still evaluates, hence a
    // second 6.
    EXPECT_EQ(kiv::test::recorder_texts(r), (Texts{"int 6", "int 6"}));
}

TEST_F(ExprBoxTest, SymbolInputNamesATable) {
    kiv::test::TableDouble t("boxtab", {4, 5, 6});
    void *x = box("expr", {S("$s1[$i2]")});
    ASSERT_NE(x, nullptr);
    void *r = listen(x, 0);
    // The index goes in first because the symbol on the left inlet triggers the evaluation.
    // Element 2 of 4, 5, 6 is 6.
    send(x, "in1", {L(2)});
    send(x, "symbol", {S("boxtab")});
    EXPECT_EQ(kiv::test::recorder_texts(r), (Texts{"int 6"}));
    // The table's name itself (index -1) is no number to send.
    kiv::test::clear_posts();
    send(x, "in1", {L(-1)});
    send(x, "bang");
    EXPECT_TRUE(posted(kiv::test::drain_posts(), "bang: unrecognized result 7"));
    // Still the one result from before: the bang posted its complaint and sent nothing.
    EXPECT_EQ(kiv::test::recorder_texts(r).size(), 1u);
}

TEST_F(ExprBoxTest, RefusesMissingOrBadExpressions) {
    kiv::test::clear_posts();
    EXPECT_EQ(box("expr", {}), nullptr);
    EXPECT_TRUE(posted(kiv::test::drain_posts(), "missing an expression"));
    EXPECT_EQ(box("expr", {S("$i1"), S("+")}), nullptr);
    EXPECT_TRUE(posted(kiv::test::drain_posts(), "missing operand"));
}

TEST_F(ExprBoxTest, IfSendsThenOrElse) {
    void *x = box("if", {S("$i1"), S("=="), S("$i2"), S("then"), L(1), S("else"), S("out2"), L(0)});
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(inlet_count(x), 2);
    // The "out2" in the else part is what gives the box its second outlet.
    EXPECT_EQ(outlet_count(x), 2);
    void *left = listen(x, 0);
    void *right = listen(x, 1);
    send(x, "in1", {L(5)});
    // 5 == 5 sends 1 on the left. The next input, 4, fails against the stored 5 and sends 0 on the
    // right.
    send(x, "int", {L(5)});
    send(x, "int", {L(4)});
    EXPECT_EQ(kiv::test::recorder_texts(left), (Texts{"int 1"}));
    EXPECT_EQ(kiv::test::recorder_texts(right), (Texts{"int 0"}));

    void *g = box("if", {S("$i1"), S(">"), L(10), S("then"), S("bang")});
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(outlet_count(g), 1);
    void *rg = listen(g, 0);
    send(g, "int", {L(11)});
    // Without an else part a false condition is silent, so only 11 and the truncated 12 produce a
    // bang.
    send(g, "int", {L(3)});
    send(g, "float", {F(12.9)});
    EXPECT_EQ(kiv::test::recorder_texts(rg), (Texts{"bang", "bang"}));

    void *h = box("if", {S("$f1"), S(">"), F(0.5), S("then"), S("$f1")});
    void *rh = listen(h, 0);
    // The slot in the message is filled with the stored value in the slot's own kind, so int 1
    // comes out as a float.
    send(h, "int", {L(1)});
    EXPECT_EQ(kiv::test::recorder_texts(rh), (Texts{"float 1.000000"}));
}

TEST_F(ExprBoxTest, IfStoresByTheSlotKinds) {
    void *x = box("if", {S("$i1"), S("<"), S("$i2"), S("then"), S("$i1"), S("$i2")});
    void *r = listen(x, 0);
    // A list given to set fills the slots in order, 1 into $i1 and 2 into $i2, without evaluating.
    send(x, "set", {L(1), L(2)});
    EXPECT_TRUE(kiv::test::recorder_texts(r).empty());
    send(x, "bang");
    // Truncation is toward zero: -2.9 becomes -2, not -3.
    send(x, "float", {F(-2.9)});
    kiv::test::clear_posts();
    send(x, "symbol", {S("nope")});
    EXPECT_TRUE(posted(kiv::test::drain_posts(), "type conflict, 0, if 1, in 3"));
    // The third list comes from the refused symbol: $i1 keeps its -2 and the message is sent
    // again.
    EXPECT_EQ(kiv::test::recorder_texts(r), (Texts{"list 1 2", "list -2 2", "list -2 2"}));
}

TEST_F(ExprBoxTest, IfSendsToANamedReceiver) {
    kiv::receive_initclass();
    void *recv = box("receive", {S("ifexprfoo")});
    ASSERT_NE(recv, nullptr);
    void *r = listen(recv, 0);
    void *x = box("if", {S("$i1"), S("then"), S("send"), S("ifexprfoo"), S("go")});
    ASSERT_NE(x, nullptr);
    // The only message goes to a receiver by name, so the box needs no outlet of its own.
    EXPECT_EQ(outlet_count(x), 0);
    // Zero counts as false and sends nothing. Only the following 1 lets "go" through.
    send(x, "int", {L(0)});
    send(x, "int", {L(1)});
    EXPECT_EQ(kiv::test::recorder_texts(r), (Texts{"go"}));
}

TEST_F(ExprBoxTest, IfRefusesTextsWithoutACondition) {
    kiv::test::clear_posts();
    EXPECT_EQ(box("if", {S("$i1"), S(">"), L(0), S("bang")}), nullptr);
    EXPECT_TRUE(posted(kiv::test::drain_posts(), "if: missing then"));
    EXPECT_EQ(box("if", {S("then"), S("bang")}), nullptr);
    // The two refusals here differ: above, nothing stands before "then"; here the condition "$i1
    // +" lacks an operand.
    EXPECT_EQ(box("if", {S("$i1"), S("+"), S("then"), S("bang")}), nullptr);

    // A condition with an empty message is made and sends nothing.
    void *x = box("if", {S("$i1"), S("then")});
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(outlet_count(x), 1);
    void *r = listen(x, 0);
    send(x, "int", {L(1)});
    EXPECT_TRUE(kiv::test::recorder_texts(r).empty());
}

}  // namespace
