// The folder watch over inotify: one thread reads the change notices of every
// watched folder and calls the watches' change procedures, once per folder for
// each batch of notices it reads.
#include "os/watch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace kiv::os {
namespace {

// Turns inotify notices into procedure calls made on one detached thread. watch_begin starts that
// thread on first use and files a token under the folder's watch descriptor; run reads a batch,
// gathers the tokens it concerns and hands them one by one to call. One mutex guards the tables
// but is released while a procedure runs, so procedures may begin or end watches themselves.
// watch_end removes the token, then waits on idle if its procedure is running.
constexpr uint32_t kMask = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_CREATE | IN_DELETE | IN_MOVED_FROM |
                           IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

struct Watch {
    int wd;  // -1 when the folder is not (or no longer) watched
    watch_proc proc;
    void *context;
};

struct State {
    std::mutex lock;
    std::condition_variable idle;
    int fd = -1;
    bool thread_started = false;
    std::thread::id thread_id;
    uint64_t next_token = 1;
    std::unordered_map<uint64_t, Watch> watches;
    // inotify gives the same descriptor for a folder watched twice, so each descriptor keeps a
    // list of tokens.
    std::unordered_map<int, std::vector<uint64_t>> bywd;
    uint64_t calling = 0;  // the token whose procedure runs right now
    std::atomic<uint64_t> changes{0};
};

State &state() {
    static State *s = new State;  // the thread outlives static destruction
    return *s;
}

// Needs l locked and returns with it locked. The token is looked up afresh because an earlier
// procedure of the batch may have ended it, and the entry is copied because it can be erased while
// the lock is open.
void call(State &s, std::unique_lock<std::mutex> &l, uint64_t token, int code) {
    auto it = s.watches.find(token);
    if (it == s.watches.end()) return;
    Watch w = it->second;
    s.calling = token;
    l.unlock();
    w.proc(w.context, code);
    l.lock();
    s.calling = 0;
    s.idle.notify_all();
}

void run() {
    State &s = state();
    alignas(inotify_event) char buf[16384];
    for (;;) {
        ssize_t n = ::read(s.fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        std::vector<uint64_t> told;
        bool overflow = false;
        std::unique_lock<std::mutex> l(s.lock);
        for (char *p = buf; p < buf + n;) {
            auto *e = reinterpret_cast<inotify_event *>(p);
            // Records vary in size: len counts the padded name after the header, so a 16-byte
            // header with len 16 advances p by 32.
            p += sizeof(inotify_event) + e->len;
            s.changes.fetch_add(1, std::memory_order_release);
            if (e->mask & IN_Q_OVERFLOW) {
                overflow = true;
                continue;
            }
            auto it = s.bywd.find(e->wd);
            if (it == s.bywd.end()) continue;
            for (uint64_t token : it->second) {
                bool seen = false;
                for (uint64_t t : told) seen = seen || t == token;
                if (!seen) told.push_back(token);
            }
            // The tokens are already in told, so their procedures still hear of this. Setting wd
            // to -1 keeps watch_end from removing a descriptor that is gone.
            if (e->mask & IN_IGNORED) {
                // The folder went away (or the watch was removed): it is no longer watched.
                for (uint64_t token : it->second)
                    if (auto w = s.watches.find(token); w != s.watches.end()) w->second.wd = -1;
                s.bywd.erase(it);
            }
        }
        if (overflow) {
            told.clear();
            for (auto &[token, w] : s.watches) told.push_back(token);
        }
        for (uint64_t token : told) call(s, l, token, overflow ? watch_overflow : watch_changed);
    }
}

// Called with the lock held. inotify_init1 is tried once; after a failure fd stays -1 and later
// calls answer false.
bool ensure_thread(State &s) {
    if (s.thread_started) return s.fd >= 0;
    s.thread_started = true;
    s.fd = inotify_init1(IN_CLOEXEC);
    if (s.fd < 0) return false;
    std::thread t(run);
    // Read before detach, which clears the id.
    s.thread_id = t.get_id();
    t.detach();
    return true;
}

}  // namespace

uint64_t watch_begin(const char *folder, watch_proc proc, void *context, int *error) {
    State &s = state();
    std::lock_guard<std::mutex> g(s.lock);
    int err = 0;
    int wd = -1;
    if (!ensure_thread(s)) {
        err = errno ? errno : ENOSYS;
    } else {
        wd = inotify_add_watch(s.fd, folder ? folder : "", kMask | IN_MASK_ADD);
        if (wd < 0) err = errno ? errno : EINVAL;
    }
    uint64_t token = s.next_token++;
    s.watches[token] = {wd, proc, context};
    // The lock is still held, so a notice arriving right after inotify_add_watch finds its token
    // filed.
    if (wd >= 0) s.bywd[wd].push_back(token);
    if (error) *error = err;
    return token;
}

// On the watch thread it does not wait, since a procedure ending its own watch would wait for
// itself.
void watch_end(uint64_t token) {
    State &s = state();
    std::unique_lock<std::mutex> l(s.lock);
    auto it = s.watches.find(token);
    if (it == s.watches.end()) return;
    int wd = it->second.wd;
    s.watches.erase(it);
    if (wd >= 0) {
        auto &list = s.bywd[wd];
        for (auto t = list.begin(); t != list.end(); ++t)
            if (*t == token) {
                list.erase(t);
                break;
            }
        if (list.empty()) {
            s.bywd.erase(wd);
            inotify_rm_watch(s.fd, wd);
        }
    }
    // A procedure running for this watch finishes before the watch is gone.
    if (std::this_thread::get_id() != s.thread_id) s.idle.wait(l, [&] { return s.calling != token; });
}

uint64_t watch_changes_seen() { return state().changes.load(std::memory_order_acquire); }

// Includes watches whose folder could not be watched or has gone, until watch_end.
long watch_count() {
    State &s = state();
    std::lock_guard<std::mutex> g(s.lock);
    return long(s.watches.size());
}

}  // namespace kiv::os
