// trigger and unpack: one input out of several outlets, rightmost first,
// each outlet converting the input to its kind.
#include "objects/controlsupport.h"

namespace kiv::test::control {
namespace {

class FanoutTest : public ControlTest {};

// One box text, one input, and the expected log in sending order, each entry led by its outlet
// number.
struct Case {
    const char *box;
    const char *input;
    Log out;
};

TEST_F(FanoutTest, TriggerConvertsRightToLeft) {
    // An outlet named by a constant sends that constant whatever comes in, even for a bang. An
    // input that does not fit the kind gives 0 or the empty symbol, and a list gives its first
    // element to a number outlet.
    const Case cases[] = {
        {"trigger b i f", "int 3", {"2: float 3.0", "1: int 3", "0: bang"}},
        {"t", "float 2.9", {"1: int 2", "0: int 2"}},
        {"t 5 hello 2.5", "bang", {"2: float 2.5", "1: hello", "0: int 5"}},
        {"t 5 hello 2.5", "foo 1", {"2: float 2.5", "1: hello", "0: int 5"}},
        {"t l", "foo 1", {"0: foo 1"}},
        {"t i", "foo 1", {"0: int 0"}},
        {"t f", "list 2 3", {"0: float 2.0"}},
        {"t s", "int 4", {"0: ''"}},
        {"t s", "bar 4", {"0: bar 4"}},
        {"t s", "list 1 2", {"0: '' 1 2"}},
        {"t l", "list 1 2", {"0: list 1 2"}},
        {"t l b", "bang", {"1: bang", "0: bang"}},
        {"t bb x", "int 1", {"1: x", "0: bb"}},
    };
    for (const Case &c : cases) {
        void *x = make(c.box);
        ASSERT_NE(x, nullptr) << c.box;
        send(x, c.input);
        EXPECT_EQ(take(), c.out) << c.box << " <- " << c.input;
    }
}

TEST_F(FanoutTest, TriggerSendsNothingForAnEmptyList) {
    void *x = make("t b i");
    // Sent with typedmess directly, to deliver the list selector with no atoms at all.
    typedmess(x, gensym("list"), 0, nullptr);
    EXPECT_TRUE(take().empty());
}

TEST_F(FanoutTest, TriggerAssistNamesOrderAndKind) {
    void *x = make("t b 7 foo");
    char text[512] = {0};
    // Order counts from the right: of three outlets, outlet 0 fires last and is number 3, and
    // outlet 2 is number 1.
    object_method(x, gensym("assist"), nullptr, (void *)2, (void *)0, text);
    EXPECT_STREQ(text, "Output Order 3 (bang)");
    object_method(x, gensym("assist"), nullptr, (void *)2, (void *)2, text);
    EXPECT_STREQ(text, "Output Order 1 (foo)");
}

TEST_F(FanoutTest, UnpackSpreadsListsAndMessages) {
    // Outlets beyond the end of the list stay silent, and extra elements are dropped. A message
    // other than a list puts its selector on outlet 0, which an integer outlet sends as 0.
    const Case cases[] = {
        {"unpack 0 0 0", "list 1 2", {"1: int 2", "0: int 1"}},
        {"unpack s 0", "list 7 8", {"1: int 8"}},
        {"unpack s 0 0", "foo 1 2 3", {"2: int 2", "1: int 1", "0: foo"}},
        {"unpack 0 0 0", "foo 1 2 3", {"2: int 2", "1: int 1", "0: int 0"}},
        {"unpack f i", "list 1 2.7", {"1: int 2", "0: float 1.0"}},
        {"unpack", "int 5", {"0: int 5"}},
        {"unpack 0 0", "list 1 2 3", {"1: int 2", "0: int 1"}},
    };
    for (const Case &c : cases) {
        void *x = make(c.box);
        ASSERT_NE(x, nullptr) << c.box;
        send(x, c.input);
        EXPECT_EQ(take(), c.out) << c.box << " <- " << c.input;
    }
}

TEST_F(FanoutTest, UnpackBangRepeatsTheLastValues) {
    void *x = make("unpack 0 0 0");
    send(x, "list 1 2");
    // Empties the log, so that the next comparison sees only what the bang sends.
    take();
    send(x, "bang");
    // Outlet 2 got nothing from the list, so it repeats the 0 it was made with.
    EXPECT_EQ(take(), (Log{"2: int 0", "1: int 2", "0: int 1"}));

    // A number stored into a symbol outlet is kept but never sent.
    void *y = make("unpack s 0");
    send(y, "list 7 8");
    take();
    send(y, "bang");
    EXPECT_EQ(take(), (Log{"1: int 8"}));
    void *z = make("unpack foo");
    send(z, "bang");
    EXPECT_EQ(take(), (Log{"0: foo"}));
}

}  // namespace
}  // namespace kiv::test::control
