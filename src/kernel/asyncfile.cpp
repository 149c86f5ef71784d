// Asynchronous file access: a ring of 4096 requests served in submission order
// by one worker thread (read, write, close, get and set the end of file),
// with submissions that may wait until their request has been served.
#include <atomic>
#include <cstring>

#include "kernel/kernel.h"
#include "kernel/services.h"
#include "kernel/workers.h"
#include "kiv/post.h"
#include "kiv/sysfile.h"
#include "kiv/sysmem.h"

namespace kiv {
namespace {

// The handle's file field is written by the worker (a close) and read by
// callers (asyncfile_close), so both go through atomic access.
sysfile *file_of(asyncfile *h) { return std::atomic_ref<sysfile *>(h->file).load(std::memory_order_acquire); }
void set_file(asyncfile *h, sysfile *f) { std::atomic_ref<sysfile *>(h->file).store(f, std::memory_order_release); }

// Moves the file to a request's position. A file that is a window onto other
// data (or a memory file) stays inside the window: the position is clamped to
// the window's length and counted from its start. A plain file is positioned
// from the start of the file.
kiv_err seek_for_request(sysfile *f, int64_t position) {
    if (f->memory || (f->flags & SYSFILE_WINDOW)) {
        int64_t p = position < 0 ? 0 : (position > f->length ? f->length : position);
        return sysfile_setpos_abs(f, f->windowbase + p);
    }
    return sysfile_setpos(f, SYSFILE_FROMSTART, position);
}

}  // namespace

void asyncfile_serve(asyncfile_params *r) {
    asyncfile *h = r->handle;
    // A handle freed behind a queued request is never read.
    sysfile *f = (h && block_is_live(h)) ? file_of(h) : nullptr;
    if (f && !block_is_live(f)) f = nullptr;
    switch (r->type) {
        case ASYNCFILE_READ:
        case ASYNCFILE_WRITE: {
            if (!f) {
                r->result = -1;
                break;
            }
            // A position the file refuses is reported; nothing is read or
            // written at some other place instead.
            kiv_err e = seek_for_request(f, r->position);
            if (e != 0) {
                r->result = e;
                break;
            }
            int64_t count = r->count;
            e = r->type == ASYNCFILE_READ ? asyncfile_readrequest(f, &count, r->buffer)
                                          : asyncfile_writerequest(f, &count, r->buffer);
            r->count = count;
            r->actualcount = count;
            r->result = e;
            break;
        }
        case ASYNCFILE_CLOSE:
            if (!f) {
                r->result = -1;
                break;
            }
            r->result = sysfile_close(f);
            // The record is gone whatever closing answered.
            set_file(h, nullptr);
            break;
        case ASYNCFILE_GETEOF: r->result = f ? sysfile_geteof(f, &r->position) : -1; break;
        case ASYNCFILE_SETEOF: r->result = f ? sysfile_seteof_imp(f, r->position) : -1; break;
        default: r->result = -1; break;
    }
}

AsyncFileRing::AsyncFileRing(worker_thread_starter start) : start_(start ? start : default_worker_starter) {}

AsyncFileRing::~AsyncFileRing() { shutdown(); }

void AsyncFileRing::start() {
    std::lock_guard<std::mutex> hold(lock_);
    if (initialised_ || quitting_) return;
    initialised_ = true;
    systhread id = 0;
    long rc = start_(&AsyncFileRing::worker_main, this, &id);
    if (rc != 0) {
        error("asyncfile thread could not be created: %d", int(rc));
        return;
    }
    worker_ = id;
    running_ = true;
}

bool AsyncFileRing::worker_running() const {
    std::lock_guard<std::mutex> hold(lock_);
    return running_;
}

bool AsyncFileRing::on_worker() const {
    std::lock_guard<std::mutex> hold(lock_);
    return running_ && worker_ == systhread_self();
}

long AsyncFileRing::queued() const {
    std::lock_guard<std::mutex> hold(lock_);
    return count_;
}

long AsyncFileRing::submit(asyncfile_params *request) { return submit_imp(request, false); }

// Requests are refused rather than queued where nothing would serve them:
// with no worker a request would wait for ever, and a waiting request from
// the worker itself would wait for its own thread.
long AsyncFileRing::submit_imp(asyncfile_params *request, bool own) {
    if (!request) return -1;
    std::unique_lock<std::mutex> hold(lock_);
    // The service's own quit request waits for room instead of being refused.
    if (own && worker_ != systhread_self()) served_.wait(hold, [this] { return count_ < kSlots || !running_; });
    if (!running_ || (quitting_ && !own) || count_ >= kSlots) return -1;
    bool wait = (request->flags & ASYNCFILE_WAIT) != 0;
    if (wait && worker_ == systhread_self()) return -1;
    int index = int((head_ + count_) % kSlots);
    ++count_;
    uint64_t ticket = ++submitted_;
    slots_[size_t(index)] = Slot{1, request, ticket};
    work_.notify_one();
    // Requests are served in ticket order, so this one is done once the
    // latest served ticket reaches it.
    if (wait) served_.wait(hold, [this, ticket] { return completed_ >= ticket; });
    return 0;
}

void *AsyncFileRing::worker_main(void *arg) {
    static_cast<AsyncFileRing *>(arg)->worker_loop();
    return nullptr;
}

void AsyncFileRing::worker_loop() {
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
        work_.wait(hold, [this] { return count_ > 0; });
        int index = head_;
        Slot &slot = slots_[size_t(index)];
        asyncfile_params *r = slot.request;
        uint64_t ticket = slot.ticket;
        slot.state = 2;
        head_ = (head_ + 1) % kSlots;
        --count_;
        hold.unlock();
        // The request belongs to its submitter again once its callback has
        // run: nothing reads it after that.
        bool quit = r->type == kQuitType;
        if (quit)
            r->result = 0;
        else
            asyncfile_serve(r);
        if (r->callback) r->callback(r);
        hold.lock();
        // With the ring full, the slot may already hold the next request.
        if (slots_[size_t(index)].ticket == ticket) slots_[size_t(index)].state = 0;
        completed_ = ticket;
        if (quit) running_ = false;
        served_.notify_all();
        if (quit) return;
    }
}

// The worker is asked to quit by a request queued behind every other one and
// is then joined; it is never ended from outside, where it might hold a lock
// or be in the middle of a file call.
void AsyncFileRing::shutdown() {
    bool self = false;
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (shut_) return;
        shut_ = true;
        quitting_ = true;
        if (!running_) return;
        self = worker_ == systhread_self();
    }
    static thread_local asyncfile_params quit;
    std::memset(&quit, 0, sizeof(quit));
    quit.type = kQuitType;
    if (self) {
        // From one of the worker's own callbacks: the worker ends after the
        // requests before the quit request; it cannot be joined from here.
        // The request must outlive this call, so it is a per-thread record.
        submit_imp(&quit, true);
        return;
    }
    quit.flags = ASYNCFILE_WAIT;
    submit_imp(&quit, true);
    systhread id;
    {
        std::lock_guard<std::mutex> hold(lock_);
        id = worker_;
        worker_ = 0;
    }
    if (id) systhread_join(id, nullptr);
}

AsyncFileRing &asyncfile_ring() {
    // Never destroyed: the worker may still wait on it while the process ends.
    static AsyncFileRing *const ring = new AsyncFileRing();
    return *ring;
}

void asyncfile_shutdown() { asyncfile_ring().shutdown(); }

}  // namespace kiv

using namespace kiv;

// ---- requests ---------------------------------------------------------------------------------

extern "C" KIV_API asyncfile_params *asyncfile_params_new(void) {
    // sysmem_newptrclear reports an allocation failure itself.
    return static_cast<asyncfile_params *>(sysmem_newptrclear(sizeof(asyncfile_params)));
}

extern "C" KIV_API void asyncfile_params_free(asyncfile_params *request) {
    if (request) sysmem_freeptr(request);
}

extern "C" KIV_API void asyncfile_params_default(asyncfile_params *request) {
    if (request) std::memset(request, 0, sizeof(asyncfile_params));
}

extern "C" KIV_API asyncfile_callback asyncfile_callback_new(asyncfile_callback fn) { return fn; }

extern "C" KIV_API void asyncfile_callback_free(asyncfile_callback) {}

// ---- files ------------------------------------------------------------------------------------

extern "C" KIV_API void asyncfile_init(void) { asyncfile_ring().start(); }

extern "C" KIV_API kiv_err asyncfile_create(const char *name, short path, long mode, uint32_t type, asyncfile **out,
                                            long flags) {
    if (!out) return -1;
    *out = nullptr;
    if (!name) return -1;
    asyncfile_ring().start();
    auto *h = static_cast<asyncfile *>(sysmem_newptrclear(sizeof(asyncfile)));
    if (!h) return -1;
    h->flags = int32_t(flags);
    h->mode = int32_t(mode);
    sysfile *f = nullptr;
    short r = (mode == 2 || mode == 3) ? services().files.path_createsysfile(name, path, type, &f)
                                       : services().files.path_opensysfile(name, path, &f, short(mode));
    if (r != 0 || !f) {
        // A handle without a file is of no use to the caller: it is not handed out.
        if (f) sysfile_close(f);
        sysmem_freeptr(h);
        return r != 0 ? r : -1;
    }
    set_file(h, f);
    *out = h;
    return 0;
}

extern "C" KIV_API kiv_err asyncfile_read(asyncfile_params *request) {
    if (!request) return -1;
    request->type = ASYNCFILE_READ;
    return asyncfile_ring().submit(request);
}

extern "C" KIV_API kiv_err asyncfile_write(asyncfile_params *request) {
    if (!request) return -1;
    request->type = ASYNCFILE_WRITE;
    return asyncfile_ring().submit(request);
}

extern "C" KIV_API kiv_err asyncfile_geteof(asyncfile *handle, int64_t *length) {
    if (length) *length = 0;
    if (!handle || !length || !block_is_live(handle)) return -1;
    asyncfile_params request{};
    request.handle = handle;
    request.type = ASYNCFILE_GETEOF;
    request.flags = ASYNCFILE_WAIT;
    if (asyncfile_ring().submit(&request) != 0) return -1;
    *length = request.position;
    return request.result;
}

extern "C" KIV_API kiv_err asyncfile_seteof(asyncfile *handle, int64_t length) {
    if (!handle || !block_is_live(handle)) return -1;
    asyncfile_params request{};
    request.handle = handle;
    request.type = ASYNCFILE_SETEOF;
    request.flags = ASYNCFILE_WAIT;
    request.position = length;
    if (asyncfile_ring().submit(&request) != 0) return -1;
    return request.result;
}

// The close waits behind every request queued before it. When no worker runs
// nothing else can use the file, and it is closed here. A close from the
// worker's own callback (or during shutdown) cannot be waited for: it is
// refused with -1 and the handle stays open for a later close.
extern "C" KIV_API kiv_err asyncfile_close(asyncfile *handle) {
    if (!handle || !block_is_live(handle)) return -1;
    if (file_of(handle)) {
        asyncfile_params request{};
        request.handle = handle;
        request.type = ASYNCFILE_CLOSE;
        request.flags = ASYNCFILE_WAIT;
        AsyncFileRing &ring = asyncfile_ring();
        if (ring.submit(&request) != 0) {
            if (ring.worker_running()) return -1;
            asyncfile_serve(&request);
        }
    }
    sysmem_freeptr(handle);
    return 0;
}
