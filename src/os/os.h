// The platform layer: the few operating-system services the runtime needs,
// in the runtime's own terms. Nothing above this layer includes a system
// header for these jobs.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include <sys/single_threaded.h>

namespace kiv::os {

// ---- debugger output ----------------------------------------------------
// Writes text as it is (no line end added) to the debug output (standard
// error). While capture is on, the text is also kept for tests to read.
void debug_write(const char *text);
void debug_capture(bool on);
std::string debug_take_captured();   // answers and clears what was captured

// ---- environment ----------------------------------------------------------
// The value of an environment variable, or null.
const char *getenv_value(const char *name);

// ---- time -------------------------------------------------------------------
// Monotonic time in nanoseconds and in whole milliseconds (wrapping 32-bit tick count).
int64_t time_ns();
uint32_t time_ms32();

// ---- threads ----------------------------------------------------------------
// Thread ids are the system's 32-bit thread ids; 0 is never a thread.
using thread_fn = void *(*)(void *);
// Starts a thread (stacksize 0: the default) and answers 0 with its id in *id
// once the thread runs, or the system's error code. The thread stays known
// (joinable) until thread_join or thread_detach.
int thread_create(thread_fn fn, void *arg, size_t stacksize, uint32_t *id);
// Waits for a thread started by thread_create and forgets it; 0, or -1 when
// the id is unknown or names the calling thread.
int thread_join(uint32_t id, void **result);
// Forgets a thread started by thread_create; 0, or -1 when unknown.
int thread_detach(uint32_t id);
bool thread_known(uint32_t id);
// True when id names a live thread of this process.
bool thread_exists(uint32_t id);
[[noreturn]] void thread_exit(void *result);
uint32_t thread_self();           // the calling thread's id (never 0)
void sleep_ms(long ms);
void thread_yield();              // lets another ready thread run
int processor_count();
// Priorities in system units, -15 (idle) .. 15 (time critical), remembered per
// thread so the answer never depends on the process's permissions; applying
// the priority to the system scheduler is best effort. A value outside the
// range is refused and leaves the thread's priority unchanged. Both answer
// false when id names no live thread of this process.
bool thread_set_priority(uint32_t id, int syspriority);
bool thread_get_priority(uint32_t id, int *syspriority);

// ---- periodic timer ------------------------------------------------------------
// A periodic timer runs its callback on a thread of its own, once per period,
// against absolute deadlines (a late callback does not shift later ticks;
// ticks missed while a callback overran are skipped, not run in a burst).
using timer_fn = void (*)(uint64_t user);
// Starts a timer with a period of at least 1 ms; answers its id (never 0),
// or 0 when the thread cannot be started.
uint32_t timer_start(uint32_t period_ms, timer_fn fn, uint64_t user);
// Asks the timer to run its callback once at the monotonic instant
// deadline_ns (time_ns terms) when that comes before its next periodic
// deadline; the earliest of several requests counts, and one is used up by
// the callback that runs at or after it. An instant already past runs the
// callback at once. The periodic deadlines keep their phase. False when the
// id names no running timer.
bool timer_wake_at(uint32_t id, int64_t deadline_ns);
// Idle: while set the periodic deadlines are skipped and the callback runs
// only at the instants asked for with timer_wake_at (and once per idle
// period, 1 s, as a safety net), so an idle timer thread sleeps. Clearing it
// resumes the periodic deadlines at once. False when the id names no running
// timer.
bool timer_set_idle(uint32_t id, bool idle);
// Stops a timer: asks its thread to quit and waits until it has ended. Called
// from the timer's own callback, it only asks: the thread ends after that
// callback returns. False when the id names no running timer.
bool timer_kill(uint32_t id);

// ---- critical sections (recursive; spin briefly, then block) --------------
// One lock word and the owner's id. The lock word is 0 when free, 1 when held
// and 2 when held with threads possibly asleep on it (the sleeper's futex).
// Entering and leaving without contention is one atomic operation each, inline;
// none at all while the process has a single thread, or when the owner enters
// again. Only a held section (spin, then sleep) and a sleeper's wake call out.
struct critsec {
    std::atomic<uint32_t> state{0};
    std::atomic<uint32_t> owner{0};  // id of the owning thread, 0 when free
    uint32_t depth = 0;              // entries of the owner; touched by the owner only
    int32_t spincount = 0;
    // Counts the takings by threads that had to wait past spinning (the only
    // ones that mark the lock word 2): an owner that leaves with the word at 2
    // can tell when the waiter it woke has had its turn.
    std::atomic<uint32_t> waited_takes{0};
};
critsec *critsec_new(int spincount);   // null when memory is exhausted
void critsec_free(critsec *c);
inline void critsec_enter(critsec *c);
inline bool critsec_tryenter(critsec *c);
inline void critsec_exit(critsec *c);   // nothing unless the caller owns it

// The slow paths: spinning then sleeping for the lock, and waking a sleeper.
void critsec_lock_contended(critsec *c);
void critsec_wake_one(critsec *c);

// True while the process has only ever had (or again has only) the calling
// thread: no other thread can then see shared words, so changing one needs
// no atomic read-modify-write. Making or joining a thread orders everything
// before it.
inline bool single_threaded() { return __libc_single_threaded != 0; }
// The same for a lock word.
inline bool critsec_single_threaded() { return single_threaded(); }

// The calling thread's id, read from a per-thread copy (thread_self on first use).
inline uint32_t critsec_self() {
    static constinit thread_local uint32_t self = 0;
    uint32_t id = self;
    if (__builtin_expect(id == 0, 0)) self = id = thread_self();
    return id;
}

inline void critsec_enter(critsec *c) {
    uint32_t self = critsec_self();
    // Only this thread ever stores its own id, so a relaxed read is enough to
    // know whether it already owns the section.
    if (c->owner.load(std::memory_order_relaxed) == self) {
        ++c->depth;
        return;
    }
    if (critsec_single_threaded() && c->state.load(std::memory_order_relaxed) == 0) {
        c->state.store(1, std::memory_order_relaxed);
        std::atomic_signal_fence(std::memory_order_seq_cst);
    } else {
        uint32_t expected = 0;
        if (!c->state.compare_exchange_strong(expected, 1, std::memory_order_acquire, std::memory_order_relaxed))
            critsec_lock_contended(c);
    }
    c->owner.store(self, std::memory_order_relaxed);
    c->depth = 1;
}

inline bool critsec_tryenter(critsec *c) {
    uint32_t self = critsec_self();
    if (c->owner.load(std::memory_order_relaxed) == self) {
        ++c->depth;
        return true;
    }
    uint32_t expected = 0;
    if (!c->state.compare_exchange_strong(expected, 1, std::memory_order_acquire, std::memory_order_relaxed))
        return false;
    c->owner.store(self, std::memory_order_relaxed);
    c->depth = 1;
    return true;
}

inline void critsec_exit(critsec *c) {
    // Leaving a section the caller does not hold would corrupt it; ignore it.
    if (c->owner.load(std::memory_order_relaxed) != critsec_self()) return;
    if (--c->depth != 0) return;
    c->owner.store(0, std::memory_order_relaxed);
    if (critsec_single_threaded()) {
        std::atomic_signal_fence(std::memory_order_seq_cst);
        c->state.store(0, std::memory_order_relaxed);  // nobody can be asleep on it
    } else if (c->state.exchange(0, std::memory_order_release) == 2) {
        critsec_wake_one(c);
    }
}

// ---- events (Win32 semantics: auto-reset or manual-reset) -----------------
struct event;
event *event_new(bool manualreset);     // null when memory is exhausted
void event_free(event *e);
void event_set(event *e);
void event_reset(event *e);
// Waits without limit until the event is signalled; a wake consumes the
// signal of an auto-reset event.
void event_wait(event *e);

// ---- thread-local slots -------------------------------------------------------
// An own slot table (no limit of system keys): -1 when none is available.
// A new slot reads null on every thread.
int tls_alloc();
bool tls_free(int slot);
void *tls_get(int slot);
bool tls_set(int slot, void *value);

// ---- stack --------------------------------------------------------------------
// The lowest address of the calling thread's stack, or null when unknown.
void *stack_base();

// ---- large stores ---------------------------------------------------------------
// Memory for a store that grows large (a long list, many records): at least
// bytes, zeroed, mapped from the system in whole 2 MB steps on a 2 MB boundary
// and offered huge pages, so that filling it meets one page fault per 2 MB
// rather than one per 4 KB where the system grants them. Null for 0 bytes or
// when nothing can be mapped. Give it back with bigmem_unmap and the same
// bytes.
void *bigmem_map(size_t bytes);
void bigmem_unmap(void *memory, size_t bytes);
constexpr size_t bigmem_step = size_t{2} << 20;
// size bytes of fresh memory (readable, writable, zeroed) on an align
// boundary (a power of two, at least a page; size a multiple of it), without
// reserving swap for it when noreserve; null when it cannot be mapped. The
// caller unmaps it.
void *map_aligned(size_t size, size_t align, bool noreserve);

// Memory for an array that grows: new_bytes of it, keeping the first
// old_bytes of memory (null and 0 for a new array). Small arrays live in the
// system allocator's blocks; from bigarray_mapped_bytes on an array is a
// mapping of its own, which grows by moving its pages, so no byte is copied
// and no page is touched twice. Null when the memory cannot be had (memory
// is then unchanged). new_bytes 0 gives everything back and answers null.
void *bigarray_resize(void *memory, size_t old_bytes, size_t new_bytes);
constexpr size_t bigarray_mapped_bytes = size_t{64} << 10;

// ---- named semaphores -----------------------------------------------------------
// Names are any 8-bit text; they are escaped into one system name each, so
// distinct names never meet and no name reaches outside the semaphore space.
// Semaphores are private to the user.
struct semaphore;
// Creates or opens; null on failure (also for initial > maximum).
semaphore *semaphore_create(const char *name, unsigned initial, unsigned maximum);
semaphore *semaphore_open(const char *name, unsigned maximum);   // existing only
int semaphore_close(semaphore *s);
int semaphore_post(semaphore *s);      // -1 when the maximum would be passed
int semaphore_wait(semaphore *s);
int semaphore_trywait(semaphore *s);   // 0 when a count was taken at once
// Removes the name from the system (open handles stay usable); 0 or -1.
int semaphore_remove(const char *name);

// ---- code pages -----------------------------------------------------------------
// Conversion between byte texts in numbered code pages and UTF-16 in host
// byte order. The numbers are the runtime's code-page identifiers: 65001
// UTF-8, 1200 UTF-16LE, 1201 UTF-16BE, 28591 ISO-8859-1, 20127 US-ASCII, 1252
// Windows-1252, 2 Mac OS Roman, 932 Shift_JIS (the Windows variant).
// Both directions are strict: a byte sequence that is not valid in the source
// code page, a character the target code page cannot hold, or an unknown
// code page make the call answer 0. With out null they answer the number of
// units the result needs (code units, or bytes); otherwise they write at most
// cap units and answer the number written (0 when cap is too small).
bool codepage_known(int codepage);
size_t codepage_to_utf16(int codepage, const char *bytes, size_t n, char16_t *out, size_t cap);
size_t utf16_to_codepage(int codepage, const char16_t *units, size_t n, char *out, size_t cap);

// ---- plug-in libraries --------------------------------------------------------------
// Loads a shared library by its absolute path, binding every symbol at once
// and keeping the library's symbols to itself (RTLD_NOW | RTLD_LOCAL). A path
// that does not begin with "/" is refused, so no library is ever looked for
// on a search path. Null on failure, the reason then in dl_error.
void *dl_open(const char *path);
// The address of an exported symbol of a library, or null (reason in dl_error).
void *dl_sym(void *handle, const char *name);
// Releases a library opened by dl_open; 0, or -1 (reason in dl_error).
int dl_close(void *handle);
// The calling thread's last failure of the calls above: its text ("" when
// none) and, in *code, the system's error number of that failure (-1 when the
// system gave none).
std::string dl_error(int *code = nullptr);

// ---- files -----------------------------------------------------------------------
// An open file is a descriptor (never negative). Names are absolute UTF-8 native
// names. Every call answers 0 or the system's error code (a positive errno).
enum file_access { file_access_read = 1, file_access_write = 2, file_access_readwrite = 3 };
enum file_disposition {
    file_open_existing = 0,   // the file must exist
    file_open_always = 1,     // a missing file is created; an existing one keeps its content
    file_create_new = 2       // the file must not exist yet
};
// Opens a file (never a folder: a folder answers EISDIR). New files get mode
// 0666 less the process's umask.
int file_open(const char *name, int access, int disposition, int *fd);
int file_close(int fd);
// Reads or writes at an offset without moving any shared file pointer. Loops
// until count bytes moved, the end of the file (reading) or an error; *done
// receives the bytes moved, also when an error ends the loop.
int file_read_at(int fd, int64_t offset, void *buf, uint64_t count, uint64_t *done);
int file_write_at(int fd, int64_t offset, const void *buf, uint64_t count, uint64_t *done);
int file_size(int fd, int64_t *size);
int file_truncate(int fd, int64_t length);       // cuts or extends with zeros
int file_sync(int fd);                           // data and size on the storage device
// Replaces to with from in one step (both in the same file system): readers see
// the old file or the new one, never a mixture.
int file_rename(const char *from, const char *to);
int file_remove(const char *name);               // a file, never a folder
bool file_exists(const char *name);              // any item, followed through links
// Flushes a folder's entries (a rename inside it) to the storage device.
int folder_sync(const char *folder);
// Puts a finished temporary file (written and flushed by the caller) in the
// place of target, so that a save keeps what the user had: when target is a
// symbolic link the file it points to is replaced (the link stays), and the
// permission bits of the file replaced are kept. The temporary file should lie
// in target's folder; when the file replaced lies in another file system, the
// bytes are copied to a flushed temporary file beside it first. The folder's
// entries are flushed afterwards. On success temp is gone; on failure the file
// replaced is as it was and temp is left for the caller to remove.
int file_replace_with(const char *temp, const char *target);
// The same, except that the folder's entries are not flushed: *folder (never
// null) receives the folder whose entries changed, for the caller to flush
// (folder_sync) once after a batch of replacements in it.
int file_replace_with_unflushed(const char *temp, const char *target, std::string *folder);
// Copies every byte of the open file in (from its start) to the open file out
// (from its start), in the kernel where it can (a clone on file systems that
// share blocks), else through a buffer: 0 or the system's error code; a
// failed write may leave part of the bytes in out.
int file_copy_contents(int in, int out);
// Flushes everything written to the file system that holds the open file fd
// to its storage device, all in one wait, and reports a write-back error met
// on that file system since fd was opened (a write that did not reach the
// device, in any file): 0 or the system's error code.
int file_sync_filesystem(int fd);

// Test hook: the next call of the given kind made by the calling thread fails
// with error (a positive errno) without doing anything. Other threads are not
// affected; file_fault_none clears a pending failure.
enum file_fault { file_fault_none = 0, file_fault_write, file_fault_sync, file_fault_rename };
void file_fail_next(file_fault kind, int error);

}  // namespace kiv::os

// ---- key state ---------------------------------------------------------------------------
// The live state of keys and mouse buttons, named by the system's virtual-key
// numbers. The user-interface library reports its real-time state through the
// source seam; until it does, nothing counts as pressed. Tests inject a state.
namespace kiv::os {

enum key_code {
    key_mouse_right = 0x02,
    key_shift = 0x10,
    key_control = 0x11,
    key_alt = 0x12,
    key_capslock = 0x14,
    key_period = 0xBE
};

// Asks the source whether a key is held now (bit 0x8000) and whether it was
// pressed since the previous query of that key (bit 0x0001, cleared by the query).
using key_state_source = int (*)(int key);
void key_state_set_source(key_state_source source);  // null: nothing pressed
key_state_source key_state_get_source();           // the source set now, or null

// The asynchronous state of a key: 0x8000 held, 0x0001 pressed since the last query.
int key_async_state(int key);
// Fills 256 entries, bit 0x80 for each key or button down; false when unavailable.
bool key_keyboard_table(unsigned char table[256]);

// Injection for tests: while any injection is active, it replaces the source.
void key_inject_down(int key, bool down);  // holds or releases a key
void key_inject_press(int key);            // marks a press since the last query
void key_inject_reset();                   // ends the injection

}  // namespace kiv::os
