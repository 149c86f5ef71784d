// The operator boxes: integer and float modes chosen by the argument, right
// operands stored through the right inlet, guarded division and remainder.
#include <cmath>
#include <limits>

#include "objects/controlsupport.h"

namespace kiv::test::control {
namespace {

class OperatorsTest : public ControlTest {};

struct OpCase {
    const char *box;
    const char *input;
    const char *out;
};

TEST_F(OperatorsTest, ComputesInBothModes) {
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
    send(plus, "bang");
    EXPECT_EQ(take(), (Log{"0: int 7", "0: int 7"}));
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
    EXPECT_NE(got[2].find("nan"), std::string::npos) << got[2];
}

TEST_F(OperatorsTest, IntegerOnlyOperatorsRefuseFloatArguments) {
    for (const char *box : {"&& 2.0", "& 1.5", "|| 0.5", "| 1.0", ">> 1.0", "<< 2.0"}) {
        clear_posts();
        EXPECT_EQ(make(box), nullptr) << box;
        EXPECT_TRUE(has_post(drain_posts(), "int only")) << box;
    }
}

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
    object_method(plus, gensym("inletinfo"), nullptr, (void *)1, &flag);
    EXPECT_EQ(flag, 1);
}

}  // namespace
}  // namespace kiv::test::control
