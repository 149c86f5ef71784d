// The small objects: gate, grab, change, bag, accum, abs, bangbang, random,
// swap, switch, stripnote, savebang, closebang and active.
#include "objects/controlsupport.h"

namespace kiv::test::control {
namespace {

class SmallObjectsTest : public ControlTest {};

// One message and the complete output expected from it, in order. An empty out means that the
// object must stay silent. Steps share one object, so each depends on the state left by those
// before it.
struct Step {
    long inlet;
    const char *input;
    Log out;
};

// Runs steps against one object, each step's output compared.
#define RUN_STEPS(x, steps)                                                                          \
    for (const Step &st : steps) {                                                                   \
        send(x, st.inlet, st.input);                                                                 \
        EXPECT_EQ(take(), st.out) << "inlet " << st.inlet << " <- " << st.input;                     \
    }

TEST_F(SmallObjectsTest, GateOpensOneOutletOrNone) {
    // Inlet 0 chooses the outlet, counted from 1 with 0 for closed, and inlet 1 takes the data.
    // The second argument opens outlet 1 at the start.
    void *x = make("gate 2 1");
    ASSERT_NE(x, nullptr);
    const Step steps[] = {
        {1, "foo 1", {"0: foo 1"}}, {0, "int 2", {}},      {1, "int 5", {"1: int 5"}},
        {0, "int 0", {}},           {1, "bang", {}},       {0, "bang", {"0: int 0"}},
        {0, "int 9", {}},           {0, "bang", {"0: int 2"}}, {0, "int -1", {}},
        {1, "list 1 2", {"0: list 1 2"}}, {0, "float 2.7", {}}, {1, "float 0.5", {"1: float 0.5"}},
    };
    // The choice is brought into range rather than refused: 9 is stored as 2, -1 opens the first
    // outlet and 2.7 opens the second. A bang in inlet 0 reports the stored choice and passes no
    // data.
    RUN_STEPS(x, steps);
    // The number of outlets stops at 100, and without an argument there is one.
    void *big = make("gate 500");
    EXPECT_EQ(outlet_count(big), 100);
    void *one = make("gate");
    EXPECT_EQ(outlet_count(one), 1);
}

TEST_F(SmallObjectsTest, GrabTakesTheOutputOfTheObjectItIsWiredTo) {
    void *g = make("grab");
    ASSERT_NE(g, nullptr);
    // Outlet 0 gives what was grabbed, and outlet 1 is the cord to the object that is made to
    // answer.
    EXPECT_EQ(outlet_count(g), 2);
    // The grab outlet is wired to the pack alone (not to a recorder).
    outlet_rm(outlet_nth(g, 1), made_.back().recorders[1]);
    void *p = object_new_typed(gensym("box"), gensym("pack"), 0, nullptr);
    ASSERT_NE(p, nullptr);
    watch(p);
    // The pack was not built by make, so its pointer is put by hand into the entry that watch
    // added to made_.
    made_.back().obj = p;
    // The odd index 9 tells the pack's own output from grab's outlet 0, which would otherwise both
    // be logged as 0.
    static_cast<Recorder *>(made_.back().recorders[0])->index = 9;  // the pack's own cord
    ASSERT_EQ(outlet_add(outlet_nth(g, 1), p), 0);
    // The message goes through to the pack, whose answer comes out of grab's outlet 0. Nothing is
    // logged under 9, so the pack's own cord is out of use meanwhile.
    send(g, "bang");
    EXPECT_EQ(take(), Log{"0: list 0 0"});
    send(g, "int 3");
    EXPECT_EQ(take(), Log{"0: list 3 0"});
    // The pack's own cord is back afterwards.
    send(p, "bang");
    EXPECT_EQ(take(), Log{"9: list 3 0"});
    outlet_rm(outlet_nth(g, 1), p);
}

TEST_F(SmallObjectsTest, GrabByName) {
    // With a name the target is looked up through the symbol when a message comes, so the cord
    // outlet is not needed and one outlet is left.
    void *g = make("grab 1 h23grabbed");
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(outlet_count(g), 1);
    send(g, "bang");  // nothing bound: ignored
    EXPECT_TRUE(take().empty());
    void *target = object_new_typed(gensym("box"), gensym("int"), 0, nullptr);
    gensym("h23grabbed")->thing = target;
    send(g, "int 6");
    // Symbols outlive the test, so the binding is undone before the target is freed.
    gensym("h23grabbed")->thing = nullptr;
    EXPECT_EQ(take(), Log{"0: int 6"});
    object_free(target);
}

TEST_F(SmallObjectsTest, ChangeReportsTransitions) {
    // Outlet 0 sends -1 for a fall and nothing for a rise. Outlet 1 still reports the step from
    // zero to nonzero, here 0 to 1.
    void *minus = make("change -");
    const Step falling[] = {{0, "int 1", {"1: int 1"}}, {0, "int 3", {}}, {0, "int 2", {"0: int -1"}}};
    RUN_STEPS(minus, falling);
    // The mirror case: rises send 1 and the fall from 3 to 2 is silent. Outlet 1 fires before
    // outlet 0.
    void *plus = make("change +");
    const Step rising[] = {{0, "int 1", {"1: int 1", "0: int 1"}}, {0, "int 3", {"0: int 1"}}, {0, "int 2", {}}};
    RUN_STEPS(plus, rising);
    // Without a mode the new value itself is sent when it differs. Outlet 2 reports the step to
    // zero. After set 7 neither 7 nor 7.9 counts as a change, since the integer object compares
    // 7.9 as 7.
    void *plain = make("change");
    const Step both[] = {{0, "int 5", {"1: int 1", "0: int 5"}}, {0, "int 5", {}}, {0, "int 0", {"2: int 1", "0: int 0"}},
                         {0, "set 7", {}},                       {0, "int 7", {}}, {0, "float 7.9", {}}};
    RUN_STEPS(plain, both);
    // A float argument keeps fractions, so 0.5 to 0.7 is a change. In mode + the fall to 0.2 is
    // silent but still stored, so the last 1 starts from a nonzero value and outlet 1 does not
    // fire.
    void *f = make("change 0.5");
    const Step floats[] = {{0, "float 0.5", {}}, {0, "float 0.7", {"0: float 0.7"}}, {0, "mode +", {}},
                           {0, "float 0.2", {}}, {0, "mode", {}},                      {0, "int 1", {"0: int 1"}}};
    RUN_STEPS(f, floats);
}

TEST_F(SmallObjectsTest, BagKeepsItemsNewestFirst) {
    void *x = make("bag");
    const Step steps[] = {
        {0, "int 3", {}},        {0, "bang", {}},          {1, "int 1", {}},          {0, "int 5", {}},
        {0, "int 7", {}},        {0, "int 5", {}},         {0, "bang", {"0: int 7", "0: int 5"}},
        {0, "length", {"0: int 2"}}, {0, "cut", {"0: int 5"}}, {0, "list 4 0", {}},   {0, "bang", {"0: int 7"}},
        {0, "clear", {}},        {0, "cut", {}},           {0, "length", {"0: int 0"}},
    };
    // Inlet 1 says whether a number is added or removed, and starts at removing: the first 3
    // leaves the bag empty. A second 5 is not added again. Cut sends and removes the oldest item,
    // 5, and does nothing on an empty bag.
    RUN_STEPS(x, steps);
    void *d = make("bag dup");
    const Step dup[] = {
        {1, "int 1", {}}, {0, "int 5", {}}, {0, "int 7", {}}, {0, "int 5", {}},
        {0, "bang", {"0: int 5", "0: int 7", "0: int 5"}},
        {1, "int 0", {}}, {0, "int 5", {}}, {0, "bang", {"0: int 7", "0: int 5"}},
    };
    // With dup equal numbers are kept side by side. Removing 5 takes one of them, the newest, so 5
    // 7 5 becomes 7 5.
    RUN_STEPS(d, dup);
    send(d, "send 3");
    EXPECT_TRUE(has_post(drain_posts(), "missing or incorrect arguments to send"));
}

TEST_F(SmallObjectsTest, AccumAddsAndMultiplies) {
    void *f = make("accum 2.5");
    const Step fs[] = {{0, "bang", {"0: float 2.5"}}, {2, "float 2", {}}, {0, "bang", {"0: float 5.0"}},
                       {1, "float 0.5", {}},          {0, "bang", {"0: float 5.5"}}};
    // Inlet 1 adds and inlet 2 multiplies, both silently: 2.5 x 2 = 5, then 5 + 0.5 = 5.5.
    RUN_STEPS(f, fs);
    void *i = make("accum");
    const Step is[] = {{0, "int 3", {"0: int 3"}}, {1, "int 2", {}},    {2, "float 0.5", {}},
                       {0, "bang", {"0: int 3"}},  {0, "set -2.5", {}}, {0, "bang", {"0: int -2"}},
                       {0, "float -2.5", {"0: int -3"}}};
    // Without a float argument the results come out as integers: (3 + 2) x 0.5 = 2.5 is sent as 3.
    // The same -2.5 is sent as -2 after set but as -3 when it arrives as a float. A number in
    // inlet 0 replaces the total.
    RUN_STEPS(i, is);
    EXPECT_EQ(make("accum foo"), nullptr);
    EXPECT_TRUE(has_post(drain_posts(), "accum: bad input arg"));
}

TEST_F(SmallObjectsTest, AbsByMode) {
    // The type of the argument decides the type of the output: a float argument gives floats,
    // while none or a symbol gives integers with the fraction dropped. The smallest 64-bit integer
    // has no positive counterpart and comes back unchanged.
    struct {
        const char *box, *input, *out;
    } cases[] = {
        {"abs 1.", "int -3", "0: float 3.0"},   {"abs", "float -2.7", "0: int 2"},
        {"abs", "int -4", "0: int 4"},          {"abs 0.", "float -0.0", "0: float 0.0"},
        {"abs foo", "int -1", "0: int 1"},      {"abs", "int -9223372036854775808", "0: int -9223372036854775808"},
    };
    for (auto &c : cases) {
        void *x = make(c.box);
        send(x, c.input);
        EXPECT_EQ(take(), Log{c.out}) << c.box << " <- " << c.input;
    }
}

TEST_F(SmallObjectsTest, BangbangFiresRightToLeft) {
    // The number of outlets is kept between 2 and 40.
    EXPECT_EQ(outlet_count(make("bangbang 0")), 2);
    EXPECT_EQ(outlet_count(make("bangbang 100")), 40);
    void *x = make("b 3");
    send(x, "foo 1");
    EXPECT_EQ(take(), (Log{"2: bang", "1: bang", "0: bang"}));
    send(x, "int 1");
    EXPECT_EQ(take().size(), 3u);
}

TEST_F(SmallObjectsTest, RandomSequencesFollowTheSeed) {
    void *a = make("random 1000 42");
    void *b = make("random 1000 -42");
    std::vector<std::string> sa, sb;
    for (int k = 0; k < 20; k++) {
        send(a, "bang");
        sa.push_back(take().at(0));
        send(b, "bang");
        sb.push_back(take().at(0));
    }
    // A seed and its negative give the same sequence.
    EXPECT_EQ(sa, sb);
    send(a, "seed 7");
    send(b, "seed 7");
    // Both have already sent 20 numbers, so equal output here shows that seed restarts the
    // sequence. Each round takes two entries, first a's and then b's.
    for (int k = 0; k < 5; k++) {
        send(a, "bang");
        send(b, "bang");
        Log got = take();
        EXPECT_EQ(got[0], got[1]);
    }
    void *one = make("random 1");
    for (int k = 0; k < 5; k++) send(one, "bang");
    EXPECT_EQ(take(), Log(5, "0: int 0"));
    // Range 100000: y mod 100000, all in range.
    void *big = make("random 100000 3");
    for (int k = 0; k < 50; k++) {
        send(big, "bang");
        // The log entry reads "0: int N"; its first seven characters are skipped to get at the
        // number.
        int64_t v = std::stoll(take().at(0).substr(7));
        EXPECT_GE(v, 0);
        EXPECT_LT(v, 100000);
    }
    // Two clock seedings in a row still differ.
    void *c1 = make("random 1000000");
    void *c2 = make("random 1000000");
    Log first;
    for (int k = 0; k < 4; k++) {
        send(c1, "bang");
        send(c2, "bang");
    }
    Log got = take();
    bool differ = false;
    // The two objects were banged in turn, so entries k and k + 1 belong to the same round. One
    // unequal pair is enough, since two different sequences may still agree now and then.
    for (size_t k = 0; k + 1 < got.size(); k += 2) differ |= got[k] != got[k + 1];
    EXPECT_TRUE(differ);
}

TEST_F(SmallObjectsTest, SwapAndFswap) {
    void *s = make("swap 1.5");
    const Step ss[] = {{0, "int 3", {"1: int 3", "0: float 1.5"}}, {0, "float 4.9", {"1: int 4", "0: float 1.5"}},
                       {1, "float 2.25", {}},                      {0, "bang", {"1: int 4", "0: float 2.25"}}};
    // The left value leaves first, by outlet 1, and the stored right value follows by outlet 0.
    // The float argument makes the right value a float; the left stays an integer, so 4.9 becomes
    // 4. A bang repeats the pair.
    RUN_STEPS(s, ss);
    void *f = make("fswap");
    const Step fs[] = {{0, "float 2.5", {"1: float 2.5", "0: int 0"}}, {1, "int 6", {}},
                       {0, "int 1", {"1: float 1.0", "0: int 6"}}};
    // Here the left value is sent as a float even for int 1, while the right value keeps the type
    // in which it was stored.
    RUN_STEPS(f, fs);
    clear_posts();
    EXPECT_NE(make("swap 1 2"), nullptr);
    EXPECT_TRUE(has_post(drain_posts(), "swap: too many arguments"));
}

TEST_F(SmallObjectsTest, SwitchPassesTheOpenInlet) {
    void *x = make("switch 1");
    ASSERT_NE(x, nullptr);
    // One control inlet and two data inlets, the smallest number the argument can give here: 1 was
    // asked for.
    EXPECT_EQ(inlet_count(x), 3);
    const Step steps[] = {
        {1, "int 1", {}},          {0, "int -2", {}},          {2, "foo 3", {"0: foo 3"}}, {1, "int 1", {}},
        {0, "bang", {"0: int 2"}}, {0, "int 7", {}},           {0, "bang", {"0: int 2"}},  {0, "int 1", {}},
        {1, "int 4", {"0: int 4"}}, {0, "int 0", {}},          {1, "int 4", {}},           {0, "bang", {"0: int 0"}},
    };
    // The switch starts closed. Inlet 0 selects a data inlet: -2 is taken as 2 and 7 is limited to
    // 2, as the bangs report. With 0 nothing passes.
    RUN_STEPS(x, steps);
    // At most 100 data inlets, plus the control inlet.
    EXPECT_EQ(inlet_count(make("switch 500 3")), 101);
}

// A closed gate and a switch with no inlet open drop every kind of message
// on a data inlet without a word in the console.
TEST_F(SmallObjectsTest, ClosedDataInletsDropEveryMessageSilently) {
    struct Closed {
        const char *box;
        long inlet;
    };
    // Closed in different ways: by default, by an explicit 0, and on the first or second data
    // inlet of a switch that has had no choice sent to it.
    const Closed objects[] = {{"gate 2", 1}, {"gate 1 0", 1}, {"switch 3", 1}, {"switch 2", 2}};
    const char *messages[] = {"bang", "int 4", "float 2.5", "list 1 2 3", "list 1.5 foo", "foo 1 2", "foo",
                              "symbol bar", "set 3"};
    for (const Closed &c : objects) {
        void *x = make(c.box);
        ASSERT_NE(x, nullptr) << c.box;
        for (const char *m : messages) {
            clear_posts();
            send(x, c.inlet, m);
            EXPECT_TRUE(take().empty()) << c.box << " <- " << m;
            std::vector<Post> posts = drain_posts();
            EXPECT_TRUE(posts.empty()) << c.box << " <- " << m << ": " << (posts.empty() ? "" : posts[0].text);
        }
    }
}

TEST_F(SmallObjectsTest, StripnoteDropsNoteOffs) {
    void *x = make("stripnote");
    const Step steps[] = {{0, "int 60", {}}, {1, "int 64", {}}, {0, "int 60", {"1: int 64", "0: int 60"}},
                          {1, "int 0", {}},  {0, "float 61.5", {}}};
    // Inlet 1 holds the velocity and inlet 0 sends the pair, velocity first. The opening 60 is
    // dropped because no velocity has come yet, and 61.5 because the velocity is 0 again.
    RUN_STEPS(x, steps);
}

TEST_F(SmallObjectsTest, BangsOnEvents) {
    void *s = make("savebang");
    void *c = make("closebang");
    void *a = make("active");
    object_method(s, gensym("savebang"));
    send(c, "closebang");
    send(a, "int 5");
    send(a, "int 0");
    // The two bang objects each send one bang for their event. Active turns any nonzero state into
    // 1, so the 5 comes out as 1.
    EXPECT_EQ(take(), (Log{"0: bang", "0: bang", "0: int 1", "0: int 0"}));
    char text[512] = {0};
    object_method(a, gensym("assist"), nullptr, (void *)1, (void *)0, text);
    EXPECT_STREQ(text, " 1 When Window Active, O When Window Inactive");
}

}  // namespace
}  // namespace kiv::test::control
