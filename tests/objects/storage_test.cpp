// int, pack, float and print: storing values, combining lists and posting.
#include "objects/controlsupport.h"

#include <atomic>
#include <thread>
#include <vector>

#include "kernel/qelem.h"
#include "kiv/clock.h"
#include "kiv/scheduler.h"
#include "support/maindouble.h"

namespace kiv::test::control {
namespace {

class StorageTest : public ControlTest {};

TEST_F(StorageTest, IntStoresAndSends) {
    void *x = make("int 5");
    send(x, "bang");
    send(x, 1, "int 7");
    send(x, "bang");
    send(x, "float -2.9");
    send(x, "set 9");
    send(x, "bang");
    // Inlet 1 and set store without sending, so a bang is needed to see their values. A float
    // loses its fraction toward zero: -2.9 becomes -2.
    EXPECT_EQ(take(), (Log{"0: int 5", "0: int 7", "0: int -2", "0: int 9"}));
    void *i = make("i");
    ASSERT_NE(i, nullptr);
    send(i, "bang");
    EXPECT_EQ(take(), Log{"0: int 0"});
}

TEST_F(StorageTest, IntSendsToANamedObject) {
    void *target = make("int");
    void *x = make("int 4");
    // The target is bound to the name by hand. The binding is undone before the checks, so a
    // failing check cannot leave the symbol pointing at an object of this test.
    gensym("h23intsend")->thing = target;
    send(x, "send h23intsend 8");
    send(target, "bang");
    send(x, "bang");
    gensym("h23intsend")->thing = nullptr;
    // The target's int method ran (it sends 8), then both hold 8; x itself sent nothing.
    EXPECT_EQ(take(), (Log{"0: int 8", "0: int 8", "0: int 8"}));
    send(x, "send h23nobody 3");  // nothing bound: not even the store
    send(x, "bang");
    EXPECT_EQ(take(), Log{"0: int 8"});
    send(x, "send 3");
    EXPECT_TRUE(has_post(drain_posts(), "missing or incorrect arguments to send"));
}

// One message to a newly made box, with its complete output. Unlike a list of steps, no case
// depends on another.
struct Case {
    const char *box;
    long inlet;
    const char *input;
    Log out;
};

TEST_F(StorageTest, PackStoresByElementType) {
    const Case cases[] = {
        {"pack", 0, "int 3", {"0: list 3 0"}},
        {"pack", 0, "list 1 2 3", {"0: list 1 2"}},
        {"pack 0 0.5 foo", 0, "float 2.7", {"0: list 2 0.5 foo"}},
        {"pack foo 1", 0, "bang", {"0: foo 1"}},
        {"pack i f", 0, "bang", {"0: list 0 0.0"}},
        {"list 1 2", 0, "bang", {"0: list 1 2"}},
        {"pack 0 0", 1, "int 4", {}},
        {"pack 0 0", 0, "set 4 5", {}},
        {"pack 0 0 0", 0, "bar 1 2", {"0: list 0 1 2"}},
        {"pack a 0 0", 0, "bar 1 2", {"0: bar 1 2"}},
        {"pack 1 2", 0, "nth 2", {"0: int 2"}},
        {"pack 1 2", 0, "nth 0", {}},
        {"pack 1 2", 0, "nth 3", {}},
        {"pack 1 x", 0, "nth 2", {"0: x"}},
    };
    // The arguments fix each element's type, and input is converted to it: 2.7 into an integer is
    // 2, and surplus items are dropped. If the first element is a symbol, it becomes the message
    // name. For bar 1 2 the name itself fills element 1, as 0 where that is an integer. Inlet 1
    // and set store silently; nth counts from 1 and ignores 0 and 3.
    for (const Case &c : cases) {
        void *x = make(c.box);
        ASSERT_NE(x, nullptr) << c.box;
        send(x, c.inlet, c.input);
        EXPECT_EQ(take(), c.out) << c.box << " <- " << c.input;
    }
}

TEST_F(StorageTest, PackConvertsAtEveryInlet) {
    void *x = make("pack 0 0.5 foo");
    send(x, 2, "int 1");  // a number into a symbol element: the empty symbol
    send(x, "float 2.7");
    EXPECT_EQ(take(), Log{"0: list 2 0.5 ''"});
    // Items sent to a later inlet fill the elements from there on: 7 becomes 7.0 in the float
    // element and bar goes into the symbol element. The 2 from before stays.
    send(x, 1, "list 7 bar");  // from inlet 1 on
    send(x, "bang");
    EXPECT_EQ(take(), Log{"0: list 2 7.0 bar"});
    send(x, 1, "symbol z");  // a symbol into a float element: 0.0
    send(x, 2, "symbol z");
    send(x, "bang");
    EXPECT_EQ(take(), Log{"0: list 2 0.0 z"});
}

TEST_F(StorageTest, FloatStoresAndSendsToNames) {
    void *x = make("float 2.5");
    send(x, "bang");
    send(x, "set 3");
    send(x, "bang");
    send(x, "int 4");
    send(x, 1, "float 1.25");
    send(x, "bang");
    EXPECT_EQ(take(), (Log{"0: float 2.5", "0: float 3.0", "0: float 4.0", "0: float 1.25"}));
    void *f = make("f");
    ASSERT_NE(f, nullptr);

    void *r = make("receive h23float");
    ASSERT_NE(r, nullptr);
    // 16777217 is 2 to the 24th plus 1, the first integer a 32-bit float cannot hold, so it
    // arrives as 16777216. The bang shows that x stored the same rounded value, though its own
    // outlet stayed silent during the send.
    send(x, "send h23float 16777217");
    EXPECT_EQ(take(), Log{"0: float 16777216.0"});
    send(x, "bang");
    EXPECT_EQ(take(), Log{"0: float 16777216.0"});
    send(x, "send");
    EXPECT_TRUE(has_post(drain_posts(), "missing or incorrect arguments to send"));
}

struct PrintCase {
    const char *box;
    const char *input;
    const char *text;
    const char *name;
};

TEST_F(StorageTest, PrintPostsUnderItsName) {
    // The value of floatprecision is no digit count: 1 gives two decimals, 2 gives twelve, and 5
    // gives six like the default. 0.125 lies exactly between 0.12 and 0.13 and is printed as 0.12.
    // Without the attribute a float inside a list is printed in short form, 1.5.
    const PrintCase cases[] = {
        {"print", "float 1.5", "1.500000", "print"},
        {"print", "list 1.5 2", "1.5 2", "print"},
        {"print", "bang", "bang", "print"},
        {"print foo", "int 3", "3", "foo"},
        {"print", "foo 1 2", "foo 1 2", "print"},
        {"print", "foo", "foo", "print"},
        {"print 7 @floatprecision 2", "float 0.1", "0.100000000000", "7"},
        {"print @floatprecision 1", "float 0.125", "0.12", "print"},
        {"print @floatprecision 1", "list 0.125 a", "0.12 a", "print"},
        {"print @floatprecision 5", "float 0.5", "0.500000", "print"},
    };
    for (const PrintCase &c : cases) {
        void *x = make(c.box);
        ASSERT_NE(x, nullptr) << c.box;
        clear_posts();
        send(x, c.input);
        std::vector<Post> posts = drain_posts();
        ASSERT_EQ(posts.size(), 1u) << c.box << " <- " << c.input;
        // The text and the name are compared separately: an argument such as foo or 7 changes the
        // name, not the text.
        EXPECT_EQ(posts[0].text, c.text) << c.box << " <- " << c.input;
        EXPECT_EQ(posts[0].name, c.name) << c.box;
        EXPECT_EQ(posts[0].kind, POSTKIND_POST);
    }
    symbol *name = nullptr;
    object_method(make("print"), gensym("postname"), &name);
    EXPECT_EQ(name, gensym(""));
}

// The clock's owner is the print object itself, so the tick sends its bang straight to it.
void *bang_tick(void *owner) {
    typedmess(owner, gensym("bang"), 0, nullptr);
    return nullptr;
}

TEST_F(StorageTest, PrintPrefixesTimes) {
    MainDouble main;
    ManualTime time;
    void *x = make("print @time 1 @deltatime 1");
    void *d = make("print @deltatime 1");
    ASSERT_TRUE(x && d);
    // Two messages 10 ms apart in logical time, sent by clocks of the main scheduler.
    struct clock *clocks[4] = {clock_new(x, as_method(&bang_tick)), clock_new(d, as_method(&bang_tick)),
                               clock_new(x, as_method(&bang_tick)), clock_new(d, as_method(&bang_tick))};
    clock_fdelay(clocks[0], 5);
    clock_fdelay(clocks[1], 5);
    clock_fdelay(clocks[2], 15);
    clock_fdelay(clocks[3], 15);
    // The scheduler's time is read before it moves; the expected text below is counted from this
    // start.
    double now = 0;
    scheduler_gettime(scheduler_get(), &now);
    time.advance(20);
    clear_posts();
    main.pump_scheduler_to(now + 20);
    std::vector<Post> posts = drain_posts();
    // Clocks with equal due times run in the order they were set, so the posts alternate between x
    // and d: 0 and 1 at 5 ms, 2 and 3 at 15 ms.
    ASSERT_EQ(posts.size(), 4u);
    char first[64];
    std::snprintf(first, sizeof first, "%.1f ms ", now + 15);
    // The absolute time comes first, then the time since this object's previous message: 15 - 5 =
    // 10 ms.
    EXPECT_EQ(posts[2].text, std::string(first) + "10.0 ms - bang");
    EXPECT_EQ(posts[3].text, "10.0 ms - bang");
    EXPECT_EQ(posts[2].name, "print");
    for (struct clock *c : clocks) object_free(c);
}

// Eight threads post to one print with its bubble on while the main thread
// runs the bubble's qelem again and again: the last text is replaced and read
// only under the object's lock (the ThreadSanitizer build reports nothing)
// and every post reaches the console whole.
TEST_F(StorageTest, PrintBubbleUnderEightPostingThreads) {
    void *x = make("print @popup 1 @deltatime 1");
    ASSERT_NE(x, nullptr);
    clear_posts();
    constexpr int kThreads = 8, kPosts = 100;
    std::atomic<int> finished{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([x, t, &finished] {
            for (int i = 0; i < kPosts; ++i) {
                atom a;
                // Each thread writes numbers from its own thousand, so the content of a post is
                // digits alone.
                atom_setlong(&a, t * 1000 + i);
                typedmess(x, gensym("int"), 1, &a);
            }
            finished.fetch_add(1);
        });
    while (finished.load() < kThreads) sched_runqueue();
    // The threads are done counting but may not have ended; they must be joined before the vector
    // is destroyed. The queue is then run once more for a bubble update requested after the loop's
    // last pass.
    for (std::thread &t : threads) t.join();
    sched_runqueue();
    std::vector<Post> posts = drain_posts();
    ASSERT_FALSE(posts.empty());
    for (const Post &p : posts) {
        if (p.object != x) continue;
        size_t dash = p.text.find(" ms - ");
        ASSERT_NE(dash, std::string::npos) << p.text;
        // The text has the form "N ms - number"; the separator is six characters long. A post
        // mixed with another would leave something other than digits behind it.
        const std::string n = p.text.substr(dash + 6);
        ASSERT_FALSE(n.empty());
        EXPECT_EQ(n.find_first_not_of("0123456789"), std::string::npos) << p.text;
    }
    object_attr_setlong(x, gensym("popup"), 0);
}

TEST_F(StorageTest, PrintPopupKeepsTheLastMessage) {
    void *x = make("print @popup 1");
    ASSERT_NE(x, nullptr);
    send(x, "int 3");
    object_attr_setlong(x, gensym("popup"), 0);
    send(x, "int 4");
    // Both messages reach the console: the bubble is an addition to the post, and turning it off
    // between the two does not stop the second.
    EXPECT_EQ(drain_posts().size(), 2u);
}

}  // namespace
}  // namespace kiv::test::control
