// The key state: the live state of keys and mouse buttons from the source the
// user-interface library installs, or from a state injected by tests.
#include <array>
#include <atomic>
#include <mutex>

#include "os/os.h"

namespace kiv::os {
namespace {

// Answers key queries from one of two places: once a key is injected, the two arrays answer for
// all 256 keys, and until then the installed source does. A reset returns control to the source.
std::atomic<key_state_source> g_source{nullptr};

// Guards the flag and both arrays below; it is released before the source is called.
std::mutex g_lock;
bool g_injected = false;
std::array<bool, 256> g_down{};
std::array<bool, 256> g_pressed{};

bool valid(int key) { return key >= 0 && key < 256; }

}  // namespace

void key_state_set_source(key_state_source source) { g_source.store(source); }
key_state_source key_state_get_source() { return g_source.load(); }

// Bit 0x8000 means down and bit 1 means pressed since the last read. After an injected down, the
// first read gives 0x8001 and the next 0x8000.
int key_async_state(int key) {
    if (!valid(key)) return 0;
    {
        std::lock_guard<std::mutex> hold(g_lock);
        if (g_injected) {
            int state = (g_down[size_t(key)] ? 0x8000 : 0) | (g_pressed[size_t(key)] ? 1 : 0);
            g_pressed[size_t(key)] = false;
            return state;
        }
    }
    key_state_source source = g_source.load();
    return source ? source(key) & 0x8001 : 0;
}

// Reports down keys as 0x80 and leaves the pressed marks for key_async_state.
bool key_keyboard_table(unsigned char table[256]) {
    if (!table) return false;
    {
        std::lock_guard<std::mutex> hold(g_lock);
        if (g_injected) {
            for (size_t i = 0; i < 256; i++) table[i] = g_down[i] ? 0x80 : 0;
            return true;
        }
    }
    key_state_source source = g_source.load();
    for (int i = 0; i < 256; i++) table[i] = source && (source(i) & 0x8000) ? 0x80 : 0;
    return true;
}

void key_inject_down(int key, bool down) {
    if (!valid(key)) return;
    std::lock_guard<std::mutex> hold(g_lock);
    g_injected = true;
    g_down[size_t(key)] = down;
    // Releasing keeps the mark, so a quick tap still reads as 1 once.
    if (down) g_pressed[size_t(key)] = true;
}

void key_inject_press(int key) {
    if (!valid(key)) return;
    std::lock_guard<std::mutex> hold(g_lock);
    g_injected = true;
    g_pressed[size_t(key)] = true;
}

void key_inject_reset() {
    std::lock_guard<std::mutex> hold(g_lock);
    g_injected = false;
    g_down.fill(false);
    g_pressed.fill(false);
}

}  // namespace kiv::os
