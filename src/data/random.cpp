// Pseudo-random numbers: the minimal standard multiplicative congruential
// generator (16807, modulus 2^31 - 1) behind a 32-entry shuffle table, for
// the process-wide stream and for streams that callers own.
#include <atomic>
#include <cstdint>
#include <thread>

#include "data/random_internal.h"
#include "kiv/random.h"

namespace kiv {

namespace {

constexpr int32_t kModulus = 2147483647;
constexpr int32_t kMultiplier = 16807;
constexpr int32_t kQuotient = 127773;   // kModulus / kMultiplier
constexpr int32_t kRemainder = 2836;    // kModulus % kMultiplier
constexpr int32_t kTableSize = RERAND_TABLESIZE;
constexpr int32_t kDivisor = 1 + (kModulus - 1) / kTableSize;  // 67108864: maps an output to a slot
constexpr int kWarmUp = 8;

// Draws one value. A state outside 1..2^31-2 or a last output that is not
// positive starts the stream over: 0 counts as 1, a negative state as its
// absolute value, and the modulus itself (which would step to 0 for ever) as 1.
int32_t draw(int32_t *state, int32_t *table, int32_t *last) {
    if (*state <= 0 || *state >= kModulus || *last <= 0) {
        int64_t s = *state;
        if (s < 0) s = -s;
        s %= kModulus;
        if (s == 0) s = 1;
        int32_t x = static_cast<int32_t>(s);
        for (int j = kTableSize + kWarmUp - 1; j >= 0; --j) {
            x = rerand_step(x);
            if (j < kTableSize) table[j] = x;
        }
        *state = x;
        *last = table[0];
    }
    *state = rerand_step(*state);
    int32_t j = *last / kDivisor;
    int32_t out = table[j];
    table[j] = *state;
    *last = out;
    return out;
}

// The process-wide stream; draws come from several threads, so a small spin
// lock keeps each draw whole.
struct stream {
    int32_t state = 1;
    int32_t table[kTableSize] = {};
    int32_t last = 0;
};

stream g_stream;
std::atomic_flag g_stream_lock = ATOMIC_FLAG_INIT;

struct stream_guard {
    stream_guard() {
        while (g_stream_lock.test_and_set(std::memory_order_acquire)) {
            while (g_stream_lock.test(std::memory_order_relaxed)) std::this_thread::yield();
        }
    }
    ~stream_guard() { g_stream_lock.clear(std::memory_order_release); }
};

}  // namespace

int32_t rerand_step(int32_t s) {
    int32_t k = s / kQuotient;
    s = kMultiplier * (s - k * kQuotient) - kRemainder * k;
    if (s < 0) s += kModulus;
    return s;
}

void rerand_seed(int32_t seed) {
    stream_guard hold;
    g_stream.state = seed;
    (void)draw(&g_stream.state, g_stream.table, &g_stream.last);
}

}  // namespace kiv

long rerand(void) {
    kiv::stream_guard hold;
    return kiv::draw(&kiv::g_stream.state, kiv::g_stream.table, &kiv::g_stream.last);
}

long rerand_generate(int32_t *state, int32_t *table, int32_t *last) {
    if (!state || !table || !last) return 0;
    return kiv::draw(state, table, last);
}
