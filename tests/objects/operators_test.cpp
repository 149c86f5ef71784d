// The operator boxes: integer and float modes chosen by the argument, right
// operands stored through the right inlet, guarded division and remainder.
#include <cmath>
#include <functional>
#include <limits>

#include "kernel/outlet.h"
#include "objects/controlsupport.h"

namespace kiv::test::control {
namespace {

// Runs boxes made from their text form and compares what leaves their outlets with an expected
// log. A test makes a box, sends it messages as text or atoms, then calls take, which returns the
// log and empties it, so each check covers only what was sent since the last one. The later
// fixture cords two boxes together to check delivery inside a send, through edits to the cords, a
// tracer and endless loops. Those last tests touch outlet state shared by the whole process, which
// has to be put back before another test runs.
class OperatorsTest : public ControlTest {};

struct OpCase {
    const char *box;
    const char *input;
    const char *out;
};

TEST_F(OperatorsTest, ComputesInBothModes) {
    // The type of the argument picks the mode, not the type of the input: "+ 1.5" turns int 2 into
    // 3.5, while "+ 1" cuts float 2.7 to 2 and gives 3. A zero divisor acts as 1, so 7 / 0 is 7
    // and 5 % 0 is 0. A shift count wraps at 64, so ">> 65" shifts 4 by one place and gives 2.
    const OpCase cases[] = {
        {"/ 0", "int 7", "0: int 7"},
        {"/ 2", "int -7", "0: int -3"},
        {"/ 4.0", "float 1.0", "0: float 0.25"},
        {"% 3", "int -7", "0: int -1"},
        {"% 0", "int 5", "0: int 0"},
        {"+ 1.5", "int 2", "0: float 3.5"},
        {"+ 1", "float 2.7", "0: int 3"},
        {"+", "int 3", "0: int 3"},
        {"- 1.0", "int 5", "0: float 4.0"},
        {"* 3", "int -4", "0: int -12"},
        {"> 2.5", "int 3", "0: int 1"},
        {">= 3", "int 3", "0: int 1"},
        {"< 3", "int 3", "0: int 0"},
        {"<= 3.0", "float 3.0", "0: int 1"},
        {">> 65", "int 4", "0: int 2"},
        {">> 1", "int -4", "0: int -2"},
        {"<< 2", "int 3", "0: int 12"},
        {"& 6", "int 3", "0: int 2"},
        {"| 6", "int 3", "0: int 7"},
        {"|| 0", "int 0", "0: int 0"},
        {"|| 0", "int 5", "0: int 1"},
        {"&& 2", "int 5", "0: int 1"},
        {"== 2", "float 2.9", "0: int 1"},
        {"% 2.5", "float 7.0", "0: float 2.0"},
        // Each float-mode operator has its own int and float methods.
        {"* 0.5", "float 3.0", "0: float 1.5"},
        {"- 0.5", "float 1.0", "0: float 0.5"},
        {"/ 4.0", "int 2", "0: float 0.5"},
        {"% 2.5", "int 7", "0: float 2.0"},
        {"!= 1.0", "int 1", "0: int 0"},
        {"== 2.0", "int 2", "0: int 1"},
        {"< 2.5", "float 2.0", "0: int 1"},
        {">= 2.5", "float 2.0", "0: int 0"},
    };
    for (const OpCase &c : cases) {
        void *x = make(c.box);
        ASSERT_NE(x, nullptr) << c.box;
        send(x, c.input);
        EXPECT_EQ(take(), Log{c.out}) << c.box << " <- " << c.input;
    }
}

TEST_F(OperatorsTest, NotANumberComparesUnequal) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    void *eq = make("== 0.0");
    void *ne = make("!= 0.0");
    ASSERT_TRUE(eq && ne);
    // The value goes in as an atom, so the test does not depend on how a NaN is parsed from text.
    // Both boxes are needed: a "!=" built as "less or greater" would wrongly give 0 here.
    atom a;
    atom_setfloat(&a, nan);
    typedmess(eq, gensym("float"), 1, &a);
    EXPECT_EQ(take(), Log{"0: int 0"});
    typedmess(ne, gensym("float"), 1, &a);
    EXPECT_EQ(take(), Log{"0: int 1"});
}

TEST_F(OperatorsTest, RightInletStoresWithoutOutput) {
    void *plus = make("+");
    send(plus, 1, "int 4");
    EXPECT_TRUE(take().empty());
    send(plus, "int 3");
    // A bang computes again from the stored operands, 3 + 4, so 7 is logged twice.
    send(plus, "bang");
    EXPECT_EQ(take(), (Log{"0: int 7", "0: int 7"}));
    // Replaces the left operand silently; the right one stays 4, hence 14 at the next bang.
    send(plus, "set 10");
    EXPECT_TRUE(take().empty());
    send(plus, "bang");
    EXPECT_EQ(take(), Log{"0: int 14"});

    void *div = make("/ 5");
    send(div, 1, "int 0");  // stored as 1
    send(div, "int 9");
    void *fdiv = make("/ 2.0");
    send(fdiv, 1, "float 0.0");  // reciprocal: infinity
    send(fdiv, "float 3.0");
    void *fmod = make("% 2.0");
    send(fmod, 1, "float 0.0");
    send(fmod, "float 3.0");
    Log got = take();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], "0: int 9");
    EXPECT_EQ(got[1], "0: float inf");
    // Only part of the text is matched, as a printed NaN may carry a sign.
    EXPECT_NE(got[2].find("nan"), std::string::npos) << got[2];
}

TEST_F(OperatorsTest, IntegerOnlyOperatorsRefuseFloatArguments) {
    // Whole values such as 2.0 are refused too: the type of the argument decides, not its value.
    for (const char *box : {"&& 2.0", "& 1.5", "|| 0.5", "| 1.0", ">> 1.0", "<< 2.0"}) {
        clear_posts();
        EXPECT_EQ(make(box), nullptr) << box;
        EXPECT_TRUE(has_post(drain_posts(), "int only")) << box;
    }
}

// The quotient would be 2^63, one more than int64_t can hold, and a plain hardware division traps
// on some processors, for the remainder as well. Only the remainder has its value checked; for the
// quotient it is enough that something came out.
TEST_F(OperatorsTest, MostNegativeIntegerOverMinusOneDoesNotTrap) {
    void *div = make("/ -1");
    void *mod = make("% -1");
    atom a;
    atom_setlong(&a, std::numeric_limits<int64_t>::min());
    typedmess(div, gensym("int"), 1, &a);
    typedmess(mod, gensym("int"), 1, &a);
    Log got = take();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1], "0: int 0");
}

TEST_F(OperatorsTest, WrapsOnOverflowAndReportsCold) {
    void *plus = make("+ 1");
    atom a;
    atom_setlong(&a, std::numeric_limits<int64_t>::max());
    typedmess(plus, gensym("int"), 1, &a);
    EXPECT_EQ(take(), Log{"0: int " + std::to_string(std::numeric_limits<int64_t>::min())});
    char flag = 0;
    // The inlet index travels in a pointer-sized argument. The flag starts at 0, so the 1 must
    // have been written by the method.
    object_method(plus, gensym("inletinfo"), nullptr, (void *)1, &flag);
    EXPECT_EQ(flag, 1);
}

// Boxes that pass their results on inside the send that started them, as a
// patch strings them: "*" corded alone into "+", whose outlet the fixture records.
class OperatorChainTest : public OperatorsTest {
protected:
    void SetUp() override {
        OperatorsTest::SetUp();
        times_ = make("* 0.5");
        plus_ = make("+ 0.5");
        ASSERT_TRUE(times_ && plus_);
        // Boxes are listed in made_ in the order they were made, so index 0 is times_. Without its
        // recorder, the log holds only what comes through plus_.
        outlet_rm(outlet_nth(times_, 0), made_[0].recorders[0]);
        ASSERT_EQ(outlet_add(outlet_nth(times_, 0), plus_), 0);
    }
    void *times_ = nullptr;
    void *plus_ = nullptr;
};

// Each step changes the chain, then a value goes in: the next send sees the change.
TEST_F(OperatorChainTest, SeesEveryChangeOnItsNextSend) {
    struct Step {
        const char *what;
        std::function<void()> change;
        const char *input;
        Log out;
    };
    // Changes add up, so the order of the steps matters: after both operands change, 3.0 gives 3 *
    // 2 - 1 = 5. In the last step the recorder's 2.0 is logged before the 1.0 from plus_, though
    // its cord was added later.
    const Step steps[] = {
        {"as made", [] {}, "float 3.0", {"0: float 2.0"}},
        {"an int in", [] {}, "int 5", {"0: float 3.0"}},
        {"the first operand changed", [&] { send(times_, 1, "float 2.0"); }, "float 3.0", {"0: float 6.5"}},
        {"the second operand changed", [&] { send(plus_, 1, "float -1.0"); }, "float 3.0", {"0: float 5.0"}},
        {"the cord removed", [&] { outlet_rm(outlet_nth(times_, 0), plus_); }, "float 3.0", {}},
        {"the cord to another box",
         [&] { ASSERT_EQ(outlet_add(outlet_nth(times_, 0), make("- 10.0")), 0); },
         "float 3.0",
         {"0: float -4.0"}},
        {"the cord back",
         [&] {
             // Index 2 is the "- 10.0" box made by the step before.
             outlet_rm(outlet_nth(times_, 0), made_[2].obj);
             ASSERT_EQ(outlet_add(outlet_nth(times_, 0), plus_), 0);
         },
         "float 3.0",
         {"0: float 5.0"}},
        {"a second cord", [&] { watch(times_); }, "float 1.0", {"0: float 2.0", "0: float 1.0"}},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        take();
        send(times_, step.input);
        EXPECT_EQ(take(), step.out);
    }
}

// A tracer installed sees every send of the chain, and the chain still delivers.
struct ChainTrace {
    int begun = 0;
};
ChainTrace g_chain_trace;
int chain_begin(void *, symbol *, long, atom *) { return g_chain_trace.begun++, kiv::outlet_trace_on; }
void chain_refused(void *, long) {}
bool chain_deliver(void *, kiv::connection_record *) { return true; }
void chain_end(void *) {}
void chain_overflow(void *) {}

TEST_F(OperatorChainTest, ATracerSeesEverySend) {
    // Installed by address, so the table must outlive every send that might read it.
    static const kiv::OutletTraceHooks hooks{chain_begin, chain_refused, chain_deliver, chain_end, chain_overflow};
    g_chain_trace = {};
    kiv::outlet_trace_hooks.store(&hooks);
    send(times_, "float 3.0");
    // Taken out before the second send, whose unchanged count shows that the tracer is really
    // gone.
    kiv::outlet_trace_hooks.store(nullptr);
    EXPECT_EQ(take(), Log{"0: float 2.0"});
    EXPECT_EQ(g_chain_trace.begun, 3);  // into "*", into "+", into the recorder
    send(times_, "float 1.0");
    EXPECT_EQ(g_chain_trace.begun, 3);
    EXPECT_EQ(take(), Log{"0: float 1.0"});
}

// A box whose result feeds its own left inlet is stopped by the stack guard,
// as is a loop through two boxes; the thread is ready for the next send after.
TEST_F(OperatorChainTest, ALoopIsStoppedByTheStackGuard) {
    struct Case {
        const char *what;
        void *from;
        void *to;
    };
    const Case cases[] = {{"through one box", plus_, plus_}, {"through two boxes", plus_, times_}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // With its recorder gone, plus_ feeds only the loop. The second case closes through the
        // cord from times_ to plus_ that SetUp made.
        outlet_rm(outlet_nth(plus_, 0), made_[1].recorders[0]);
        ASSERT_EQ(outlet_add(outlet_nth(c.from, 0), c.to), 0);
        send(plus_, "float 1.0");
        // The fixture's own cords are restored before the checks, so the send below and the next
        // case start from the plain chain.
        outlet_rm(outlet_nth(c.from, 0), c.to);
        ASSERT_EQ(outlet_add(outlet_nth(plus_, 0), made_[1].recorders[0]), 0);
        // A stopped send must still undo its counts at every level it had entered.
        EXPECT_EQ(kiv::outlet_send_gate.load(), 0u);
        EXPECT_EQ(kiv::outlet_sendstate_current().busy, 0);
        take();
        send(times_, "float 3.0");
        EXPECT_EQ(take(), Log{"0: float 2.0"});
    }
    kiv::outlet_overflow_reset();
}

}  // namespace
}  // namespace kiv::test::control
