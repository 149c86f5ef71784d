// Kernel-internal thread state: the global critical section, the stack limit,
// the interrupt-level mark and the main thread id.
#pragma once

#include <cstdint>

namespace kiv {

namespace os {
struct critsec;
}

// Spin count of every lock the kernel makes.
constexpr int kLockSpinCount = 200;

// The kernel's global critical section. It is made on first use (race-free)
// and lives for the rest of the run; the main scheduler adopts it as its run
// lock. A null or (void*)-1 mutex or region stands for it.
os::critsec *global_critical();

// The lock that serialises the lazy creation of locks (systhread_mutex_newlock).
os::critsec *lock_creation_lock();

// Resolves a mutex or region handle: null and -1 select the global critical section.
inline os::critsec *resolve_lock(void *m) {
    return (m == nullptr || m == reinterpret_cast<void *>(-1)) ? global_critical() : static_cast<os::critsec *>(m);
}

// The calling thread's stack limit: 64 KiB above the lowest address of its
// stack. When the stack cannot be queried, posts "Error querying stack base."
// and answers an estimate 250,000 bytes below a local variable of the call.
uintptr_t stack_limit();

// The interrupt-level mark of the calling thread (set by a thread that runs a
// scheduler pass off the main thread; it stays for the rest of the thread's life).
void set_interrupt_level(bool on);
bool interrupt_level();

// The id of the thread that ran systhread_init; 0 before.
uint32_t main_thread_id();

// Called on a thread started by systhread_create when it ends with the
// interrupt-level mark set; the outlet code installs the release of its
// per-thread send storage here. The default does nothing.
extern void (*outlet_stack_release_hook)();

}  // namespace kiv
