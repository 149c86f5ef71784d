// Tests of the most-recently-used symbol list: pushing past the capacity,
// touching, feeding atoms in both orders, reading back, and freeing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/atoms.h"
#include "kernel/kernel.h"
#include "kernel/string.h"
#include "kiv/fifo.h"
#include "kiv/kiv.h"
#include "support/support.h"

using kiv::test::O;
using kiv::test::S;
using kiv::test::L;

namespace {

// Reads the whole list back as names, newest first. fifo_getatoms hands over an array that the
// caller must release with sysmem_freeptr. For an empty fifo it writes neither output, so argc
// stays 0, argv stays null, and the result is an empty vector with nothing to free.
std::vector<std::string> items(fifo *f) {
    long argc = 0;
    atom *argv = nullptr;
    EXPECT_EQ(fifo_getatoms(f, &argc, &argv), KIV_ERR_NONE);
    std::vector<std::string> out;
    for (long k = 0; k < argc; k++) {
        EXPECT_EQ(argv[k].tag, atomtype_sym);
        out.push_back(argv[k].value.s->name);
    }
    if (argv) sysmem_freeptr(argv);
    return out;
}

using Names = std::vector<std::string>;

// Owns the fifo and frees it at the end of the scope. A test that frees f itself must set it to
// null, or the destructor would free the same object twice.
struct Fifo {
    fifo *f;
    explicit Fifo(long capacity) : f(fifo_new(capacity)) {}
    ~Fifo() { object_free(f); }
    // Discards what each push returns, so symbols dropped here go unnoticed. The last name ends up
    // in front: {"b", "c", "d"} reads back as d, c, b.
    void push(std::initializer_list<const char *> names) {
        for (const char *n : names) fifo_push(f, gensym(n));
    }
};

TEST(FifoTest, PushKeepsTheNewestFirstAndDropsTheOldest) {
    Fifo f(3);
    ASSERT_NE(f.f, nullptr);
    EXPECT_EQ(fifo_push(f.f, gensym("a")), nullptr);
    EXPECT_EQ(fifo_push(f.f, gensym("b")), nullptr);
    EXPECT_EQ(fifo_push(f.f, gensym("c")), nullptr);
    // Three symbols fill the capacity, so the fourth push returns the oldest. Comparing pointers
    // is enough because gensym gives one symbol per name.
    EXPECT_EQ(fifo_push(f.f, gensym("d")), gensym("a"));
    EXPECT_EQ(items(f.f), (Names{"d", "c", "b"}));
    // A plain push lists a symbol again even when it is there already.
    EXPECT_EQ(fifo_push(f.f, gensym("c")), gensym("b"));
    EXPECT_EQ(items(f.f), (Names{"c", "d", "c"}));
}

TEST(FifoTest, TouchMovesAnItemToTheFront) {
    struct {
        const char *touched;
        Names after;
        const char *dropped;
    } cases[] = {
        {"b", {"b", "d", "c"}, nullptr},  // from the end to the front
        {"c", {"c", "d", "b"}, nullptr},  // from the middle
        {"d", {"d", "c", "b"}, nullptr},  // first already: nothing changes
        {"e", {"e", "d", "c"}, "b"},      // new on a full fifo: the last is dropped
    };
    for (const auto &c : cases) {
        // Touching changes the order, so each case starts from its own full fifo holding d, c, b.
        Fifo f(3);
        f.push({"b", "c", "d"});
        symbol *dropped = fifo_touch(f.f, gensym(c.touched));
        EXPECT_EQ(items(f.f), c.after) << c.touched;
        EXPECT_EQ(dropped, c.dropped ? gensym(c.dropped) : nullptr) << c.touched;
    }
}

TEST(FifoTest, PutatomsInsertsLastToFirstUnlessAskedForOrder) {
    atom abc[] = {S("a"), S("b"), S("c")};
    struct {
        long flags;
        Names after;
    } cases[] = {
        {0, {"a", "b", "c"}},
        {FIFO_INORDER, {"c", "b", "a"}},
    };
    // With flags 0 the array is walked from its end: c, b, a go in, a lands in front, and the list
    // reads like the array. FIFO_INORDER pushes a first, which leaves c in front.
    for (const auto &c : cases) {
        Fifo f(10);
        EXPECT_EQ(fifo_putatoms(f.f, 3, abc, c.flags), KIV_ERR_NONE);
        EXPECT_EQ(items(f.f), c.after) << c.flags;
    }
}

TEST(FifoTest, PutatomsTouchesOrPushesAndTakesEveryAtomAsASymbol) {
    Fifo f(10);
    f.push({"x", "y"});
    atom again[] = {S("x")};
    EXPECT_EQ(fifo_putatoms(f.f, 1, again, FIFO_TOUCH), KIV_ERR_NONE);
    EXPECT_EQ(items(f.f), (Names{"x", "y"}));
    EXPECT_EQ(fifo_putatoms(f.f, 1, again, 0), KIV_ERR_NONE);
    EXPECT_EQ(items(f.f), (Names{"x", "x", "y"}));

    kiv::string_classinit();
    string *text = string_new("from a string");
    ASSERT_NE(text, nullptr);
    Fifo g(10);
    // In order, the text goes in first and therefore reads back second. The number is not skipped:
    // two atoms give two entries.
    atom mixed[] = {O(text), L(5)};
    EXPECT_EQ(fifo_putatoms(g.f, 2, mixed, FIFO_INORDER), KIV_ERR_NONE);
    EXPECT_EQ(items(g.f), (Names{"", "from a string"}));
    object_free(text);

    EXPECT_EQ(fifo_putatoms(nullptr, 1, again, 0), KIV_ERR_INVALID_PTR);
    EXPECT_EQ(fifo_putatoms(g.f, 1, nullptr, 0), KIV_ERR_INVALID_PTR);
}

TEST(FifoTest, GetatomsLeavesBothOutputsAloneWhenEmpty) {
    Fifo f(4);
    // Start values that a real answer would not give, so a write to either output shows. Callers
    // must set both themselves before asking.
    long argc = 99;
    atom sentinel[1];
    atom *argv = sentinel;
    EXPECT_EQ(fifo_getatoms(f.f, &argc, &argv), KIV_ERR_NONE);
    EXPECT_EQ(argc, 99);
    EXPECT_EQ(argv, sentinel);
}

TEST(FifoTest, IsAClassInNoboxAndFreeingLeavesItsSymbolsAlone) {
    Fifo f(2);
    f.push({"kept"});
    EXPECT_NE(class_findbyname(gensym("nobox"), gensym("fifo")), nullptr);
    EXPECT_EQ(object_classname(f.f), gensym("fifo"));
    EXPECT_EQ(object_free(f.f), KIV_ERR_NONE);
    f.f = nullptr;
    EXPECT_STREQ(gensym("kept")->name, "kept");
    // object_new reaches the same constructor with the capacity as its argument.
    auto *g = static_cast<fifo *>(object_new(gensym("nobox"), gensym("fifo"), reinterpret_cast<void *>(1)));
    ASSERT_NE(g, nullptr);
    fifo_push(g, gensym("p"));
    // The capacity travels as a pointer-sized argument. With room for one symbol, the second push
    // already drops the first.
    EXPECT_EQ(fifo_push(g, gensym("q")), gensym("p"));
    object_free(g);
    kiv::test::clear_posts();
}

}  // namespace
