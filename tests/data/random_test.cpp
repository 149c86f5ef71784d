// Tests of the random generator: the minimal standard sequence, seeding
// rules, the shuffle table, the range of values, and the process-wide stream
// drawn from two threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "data/random_internal.h"
#include "kiv/random.h"

namespace {

struct stream {
    int32_t state;
    int32_t table[RERAND_TABLESIZE] = {};
    int32_t last = 0;
    explicit stream(int32_t seed) : state(seed) {}
    long next() { return rerand_generate(&state, table, &last); }
    std::vector<long> take(int n) {
        std::vector<long> v;
        for (int i = 0; i < n; ++i) v.push_back(next());
        return v;
    }
};

TEST(RandomTest, RawStepsFollowTheMinimalStandardSequence) {
    EXPECT_EQ(kiv::rerand_step(1), 16807);
    int32_t s = 1;
    for (int i = 0; i < 10000; ++i) s = kiv::rerand_step(s);
    EXPECT_EQ(s, 1043618065);
    EXPECT_EQ(kiv::rerand_step(2147483646), 2147466840);  // no overflow at the top of the range
}

TEST(RandomTest, SeedsThatAreNotPositiveMapToPositiveOnes) {
    struct {
        int32_t seed;
        int32_t same_as;
    } cases[] = {{0, 1}, {-5, 5}, {-1, 1}, {-2147483646, 2147483646}};
    for (const auto &c : cases) EXPECT_EQ(stream(c.seed).take(100), stream(c.same_as).take(100)) << c.seed;
    EXPECT_EQ(stream(7).take(200), stream(7).take(200));
    EXPECT_NE(stream(7).take(20), stream(8).take(20));
}

TEST(RandomTest, SeedsOutsideTheGeneratorsRangeStillDrawValidValues) {
    // The modulus would step to 0 for ever and the most negative seed has no
    // absolute value; both start over from 1.
    for (int32_t seed : {INT32_MAX, INT32_MIN}) {
        EXPECT_EQ(stream(seed).take(50), stream(1).take(50)) << seed;
    }
    // A stored last output that is negative starts the stream over rather
    // than indexing outside the table.
    stream s(3);
    s.last = -100;
    EXPECT_EQ(s.take(10), stream(3).take(10));
}

TEST(RandomTest, EachDrawTakesTheSlotChosenByThePreviousValue) {
    stream s(12345);
    long previous = s.next();
    for (int i = 0; i < 1000; ++i) {
        int32_t before[RERAND_TABLESIZE];
        std::memcpy(before, s.table, sizeof before);
        long value = s.next();
        int slot = static_cast<int>(previous / 67108864);
        ASSERT_EQ(value, before[slot]);
        ASSERT_EQ(s.table[slot], s.state);  // the slot now holds the new state
        ASSERT_EQ(s.last, value);
        previous = value;
    }
}

TEST(RandomTest, ValuesStayWithinOneTo2147483646) {
    for (int32_t seed : {1, 2, 16807, 1043618065, INT32_MAX - 1}) {
        stream s(seed);
        for (int i = 0; i < 200000; ++i) {
            long v = s.next();
            ASSERT_GE(v, 1);
            ASSERT_LE(v, 2147483646);
        }
    }
    for (int i = 0; i < 10000; ++i) {
        long v = rerand();
        ASSERT_GE(v, 1);
        ASSERT_LE(v, 2147483646);
    }
    EXPECT_EQ(rerand_generate(nullptr, nullptr, nullptr), 0);
}

TEST(RandomTest, SeedingTheSharedStreamDrawsOneValue) {
    kiv::rerand_seed(-77);
    stream reference(-77);
    reference.next();  // the seed's own draw
    EXPECT_EQ(std::vector<long>({rerand(), rerand(), rerand()}), reference.take(3));
}

TEST(RandomTest, DrawsFromTwoThreadsTakeEachValueOfTheSharedStreamOnce) {
    constexpr int kEach = 50000;
    kiv::rerand_seed(-987654);  // a negative seed starts the stream over
    std::vector<long> a, b;
    std::thread ta([&] {
        for (int i = 0; i < kEach; ++i) a.push_back(rerand());
    });
    std::thread tb([&] {
        for (int i = 0; i < kEach; ++i) b.push_back(rerand());
    });
    ta.join();
    tb.join();
    stream reference(-987654);
    reference.next();
    std::vector<long> expected = reference.take(2 * kEach);
    std::vector<long> drawn = a;
    drawn.insert(drawn.end(), b.begin(), b.end());
    std::sort(drawn.begin(), drawn.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(drawn, expected);
}

}  // namespace
