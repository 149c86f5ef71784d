// route, routepass, select and messfilt: matching by value or selector.
#include "objects/controlsupport.h"

namespace kiv::test::control {
namespace {

class MatchingTest : public ControlTest {};

// One row of a table: the box text, a message for its left inlet and the expected output. Entries
// read "outlet: message", in the order sent, with outlet 0 leftmost.
struct Case {
    const char *box;
    const char *input;
    Log out;
};

// A matching entry is stripped by route and kept by routepass; without a match the message leaves
// unchanged at the last outlet. What remains takes its natural form: nothing gives a bang, one
// number an int or float, a leading symbol becomes the selector. So "foo bar 3" gives "bar 3". A
// plain float 3.0 misses the entry 3, though a list starting with 3.0 matches it. A bare route
// acts as if its entry were 0.
TEST_F(MatchingTest, RouteMatchesEveryEntryLeftToRight) {
    const Case cases[] = {
        {"route 1 1", "int 1", {"0: bang", "1: bang"}},
        {"routepass 1 1", "int 1", {"0: int 1", "1: int 1"}},
        {"route foo", "foo 1 2", {"0: list 1 2"}},
        {"route foo", "foo", {"0: bang"}},
        {"route foo", "foo bar 3", {"0: bar 3"}},
        {"route foo", "foo 2.5", {"0: float 2.5"}},
        {"routepass foo", "foo 1 2", {"0: foo 1 2"}},
        {"route 3", "float 3.0", {"1: float 3.0"}},
        {"route 3", "list 3.0 5", {"0: int 5"}},
        {"route 3", "list 3", {"0: bang"}},
        {"route 2.5", "list 2.5 x", {"0: x"}},
        {"route 2.5", "float 2.5", {"0: bang"}},
        {"route list", "list 4 5", {"0: list 4 5"}},
        {"route list", "list a b", {"1: list a b"}},
        {"route", "list 0.0 7", {"0: int 7"}},
        {"route int float", "int 4", {"0: int 4"}},
        {"route int float", "float 4.5", {"1: float 4.5"}},
        {"route bang", "bang", {"0: bang"}},
        {"route a b", "c 1", {"2: c 1"}},
        {"route a", "list 1 2", {"1: list 1 2"}},
    };
    for (const Case &c : cases) {
        // A new object for each row, and take() empties the log, so no row sees the output of
        // another.
        void *x = make(c.box);
        ASSERT_NE(x, nullptr) << c.box;
        send(x, c.input);
        EXPECT_EQ(take(), c.out) << c.box << " <- " << c.input;
    }
}

TEST_F(MatchingTest, RouteIgnoresAnEmptyListAndTakesNewValuesAtItsInlets) {
    void *x = make("route 1 2");
    typedmess(x, gensym("list"), 0, nullptr);
    EXPECT_TRUE(take().empty());
    // Inlet 2 sets the second entry and inlet 1 the first, so the entries become 1.5 and foo. "foo
    // 9" then matches at outlet 1, float 1.5 at outlet 0, and int 1, no longer an entry, falls
    // through to outlet 2.
    send(x, 2, "foo");
    send(x, "foo 9");
    send(x, 1, "float 1.5");
    send(x, "float 1.5");
    send(x, "int 1");
    EXPECT_EQ(take(), (Log{"1: int 9", "0: bang", "2: int 1"}));
    char text[512] = {0};
    object_method(x, gensym("assist"), nullptr, (void *)2, (void *)0, text);
    EXPECT_STREQ(text, "Outputs if Input Matches 1.50");
}

// Unlike route, only the first match answers, and with a bang: "sel 3 3" sends one. Against the
// whole number 2 a float is cut, so 2.7 matches, unless @exact is on. Unmatched input passes
// through, a bang as "symbol bang".
TEST_F(MatchingTest, SelectTestsUntilTheFirstMatch) {
    const Case cases[] = {
        {"select 2", "float 2.7", {"0: bang"}},
        {"select 2.5", "int 2", {"1: int 2"}},
        {"select 2 @exact 1", "float 2.5", {"1: float 2.5"}},
        {"select 2 @exact 1", "int 2", {"0: bang"}},
        {"select a b", "symbol c", {"2: symbol c"}},
        {"select a b", "bang", {"2: symbol bang"}},
        {"select a b", "symbol b", {"1: bang"}},
        {"select a b", "b", {"1: bang"}},
        {"select a b", "foo 1 2", {"2: foo 1 2"}},
        {"sel 3 3", "int 3", {"0: bang"}},
        {"select", "list 5 5", {"0: bang"}},
        {"select bang", "bang", {"0: bang"}},
    };
    for (const Case &c : cases) {
        void *x = make(c.box);
        ASSERT_NE(x, nullptr) << c.box;
        send(x, c.input);
        EXPECT_EQ(take(), c.out) << c.box << " <- " << c.input;
    }
}

TEST_F(MatchingTest, SelectCrossTypeMatchingStartsWithANumberAtTheRightInlet) {
    void *x = make("select 2.5");
    send(x, "int 2");
    EXPECT_EQ(take(), Log{"1: int 2"});
    // The value stays 2.5; what changes is the comparison. After a number at this inlet, int 2
    // matches 2.5, which it did not two lines earlier.
    send(x, 1, "float 2.5");
    EXPECT_TRUE(take().empty());
    send(x, "int 2");
    EXPECT_EQ(take(), Log{"0: bang"});
    // The list form sets the first value first when cross-type is on.
    send(x, "list 9 9");
    EXPECT_EQ(take(), Log{"0: bang"});
    // An exact select never turns cross-type.
    void *e = make("select 2.5 @exact 1");
    send(e, 1, "float 2.5");
    send(e, "int 2");
    EXPECT_EQ(take(), Log{"1: int 2"});
}

TEST_F(MatchingTest, ExactSelectReadsSymbolValuesAsNumbers) {
    void *x = make("select 2 foo 1.5 @exact 1");
    ASSERT_NE(x, nullptr);
    // Clearing after the box is made means that the warning found below comes from the comparison,
    // not from creation.
    clear_posts();
    send(x, "int 0");  // foo is not a number: it reads as 0
    EXPECT_EQ(take(), Log{"1: bang"});
    EXPECT_TRUE(has_post(drain_posts(), "foo: bad number", POSTKIND_WARNING));
    // A number given as a symbol value is read as that number.
    atom a;
    atom_setsym(&a, gensym("2.5"));
    // Sent as an atom because the text "2.5" would become a float. It replaces foo in the second
    // value, so 2.5 now bangs outlet 1, while the third value still answers at outlet 2.
    outlet_anything(make_sender(x, 2), gensym("symbol"), 1, &a);
    send(x, "float 2.5");
    EXPECT_EQ(take(), Log{"1: bang"});
    send(x, "float 1.5");
    EXPECT_EQ(take(), Log{"2: bang"});
}

// Only the selector is matched, and a matching name is stripped, while type names such as int or
// list keep their message. A number as argument matches nothing here: "messfilt 1" passes int 1 to
// the last outlet.
TEST_F(MatchingTest, MessfiltSendsFromTheLastMatchingSlotFirst) {
    const Case cases[] = {
        {"messfilt foo foo", "foo 9", {"1: int 9", "0: int 9"}},
        {"messfilt foo bar", "bar x 1", {"1: x 1"}},
        {"messfilt foo", "baz 1", {"1: baz 1"}},
        {"messfilt int", "int 3", {"0: int 3"}},
        {"messfilt int", "float 3.5", {"1: float 3.5"}},
        {"messfilt list bang", "list 1 2", {"0: list 1 2"}},
        {"messfilt list bang", "bang", {"1: bang"}},
        {"messfilt 1", "int 1", {"1: int 1"}},
    };
    for (const Case &c : cases) {
        void *x = make(c.box);
        ASSERT_NE(x, nullptr) << c.box;
        send(x, c.input);
        EXPECT_EQ(take(), c.out) << c.box << " <- " << c.input;
    }
}

TEST_F(MatchingTest, MessfiltKeepsAtMostTenSlots) {
    void *x = make("messfilt a b c d e f g h i j k l");
    ASSERT_NE(x, nullptr);
    // Twelve names are given: ten get an outlet, and one more is for what matches none.
    EXPECT_EQ(outlet_count(x), 11);
}

}  // namespace
}  // namespace kiv::test::control
