// Thread-local slots: an own table, so the number of slots is not bounded by
// the system's key limit.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <new>
#include <vector>

#include "os/os.h"

namespace kiv::os {

namespace {

// Each slot has a generation (odd while allocated); a thread's value counts
// only while it carries the slot's current generation, so a slot freed and
// allocated again reads null on every thread.
constexpr int kChunkBits = 10;
constexpr int kChunkSize = 1 << kChunkBits;
constexpr int kMaxChunks = 1024;  // about a million slots

using generation = std::atomic<uint64_t>;

// Chunks of generations are made once and never freed, so readers need no lock.
std::atomic<generation *> g_chunks[kMaxChunks];
std::mutex g_alloc_lock;
std::vector<int> g_free_slots;
int g_next_slot = 0;

generation *slot_generation(int slot) {
    if (slot < 0 || slot >= kChunkSize * kMaxChunks) return nullptr;
    generation *chunk = g_chunks[slot >> kChunkBits].load(std::memory_order_acquire);
    return chunk ? &chunk[slot & (kChunkSize - 1)] : nullptr;
}

struct value_entry {
    uint64_t gen;
    void *value;
};

// The calling thread's values. Held through a plain pointer so that code
// running in other thread-exit destructors finds null instead of a destroyed vector.
thread_local std::vector<value_entry> *t_values = nullptr;
thread_local bool t_values_gone = false;

struct values_owner {
    ~values_owner() {
        delete t_values;
        t_values = nullptr;
        t_values_gone = true;
    }
};

std::vector<value_entry> *thread_values() {
    if (t_values || t_values_gone) return t_values;
    thread_local values_owner owner;
    (void)owner;
    t_values = new (std::nothrow) std::vector<value_entry>;
    return t_values;
}

}  // namespace

int tls_alloc() {
    std::lock_guard<std::mutex> hold(g_alloc_lock);
    int slot;
    if (!g_free_slots.empty()) {
        slot = g_free_slots.back();
        g_free_slots.pop_back();
    } else {
        if (g_next_slot >= kChunkSize * kMaxChunks) return -1;
        slot = g_next_slot;
        auto &chunk = g_chunks[slot >> kChunkBits];
        if (!chunk.load(std::memory_order_relaxed)) {
            auto *made = new (std::nothrow) generation[kChunkSize]();
            if (!made) return -1;
            chunk.store(made, std::memory_order_release);
        }
        ++g_next_slot;
    }
    generation *g = slot_generation(slot);
    g->store(g->load(std::memory_order_relaxed) + 1, std::memory_order_release);  // now odd
    return slot;
}

bool tls_free(int slot) {
    std::lock_guard<std::mutex> hold(g_alloc_lock);
    generation *g = slot_generation(slot);
    if (!g) return false;
    uint64_t gen = g->load(std::memory_order_relaxed);
    if ((gen & 1) == 0) return false;  // not allocated
    g->store(gen + 1, std::memory_order_release);
    g_free_slots.push_back(slot);
    return true;
}

void *tls_get(int slot) {
    generation *g = slot_generation(slot);
    if (!g || !t_values || static_cast<size_t>(slot) >= t_values->size()) return nullptr;
    uint64_t gen = g->load(std::memory_order_acquire);
    const value_entry &e = (*t_values)[static_cast<size_t>(slot)];
    return ((gen & 1) && e.gen == gen) ? e.value : nullptr;
}

bool tls_set(int slot, void *value) {
    generation *g = slot_generation(slot);
    if (!g) return false;
    uint64_t gen = g->load(std::memory_order_acquire);
    if ((gen & 1) == 0) return false;
    std::vector<value_entry> *values = thread_values();
    if (!values) return false;
    try {
        if (static_cast<size_t>(slot) >= values->size()) values->resize(static_cast<size_t>(slot) + 1, {0, nullptr});
    } catch (...) {
        return false;
    }
    (*values)[static_cast<size_t>(slot)] = {gen, value};
    return true;
}

}  // namespace kiv::os
