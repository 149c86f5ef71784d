// Tests of asynchronous file access: requests served in submission order on
// the worker, waiting requests, end-of-file calls, closed handles, windows,
// the full ring, a worker that cannot start, and shutdown.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "kernel/workers.h"
#include "kiv/asyncfile.h"
#include "kiv/post.h"
#include "kiv/sysfile.h"
#include "kiv/systhread.h"
#include "support/tempfolder.h"
#include "support/gate.h"
#include "support/support.h"

namespace {

using namespace std::chrono_literals;
using kiv::AsyncFileRing;

// The waits that use this return as soon as their condition holds, so its length costs time only
// when a test is already failing.
constexpr auto kGuard = 10s;  // only a guard against a hang

using kiv::test::Gate;

// What the callbacks saw: request indices in completion order and their threads.
struct Completions {
    std::mutex m;
    std::condition_variable cv;
    std::vector<long> order;
    std::vector<uint32_t> threads;
    // Set this before the first submit: record reads it on the worker without taking m.
    Gate *block_first = nullptr;  // the first callback waits here
    // Opened only when block_first is set, just before the first callback blocks, so a test that
    // waits on it must set block_first too.
    Gate first_started;

    // Answers false when fewer than n callbacks were logged within kGuard. The tests read order
    // without the lock afterwards, which holds only while no further callback can still arrive.
    bool wait_size(size_t n) {
        std::unique_lock<std::mutex> hold(m);
        return cv.wait_for(hold, kGuard, [&] { return order.size() >= n; });
    }
};

// Each request's userdata points at its tag: where to log and its index.
struct Tag {
    Completions *log;
    long index;
};

// Runs as the completion callback of every Batch request. It logs the index and the thread under
// the lock, then may hold the worker in place so that a test can queue requests behind it.
void record(asyncfile_params *r) {
    auto *tag = static_cast<Tag *>(r->userdata);
    Completions *c = tag->log;
    bool first;
    {
        std::lock_guard<std::mutex> hold(c->m);
        // Taken before the push and under the lock, so exactly one callback per log counts as the
        // first.
        first = c->order.empty();
        c->order.push_back(tag->index);
        c->threads.push_back(systhread_self());
        c->cv.notify_all();
    }
    // The wait comes after the lock is released; otherwise wait_size could not take m while the
    // worker is held. The index of the held request is already in the log by then.
    if (first && c->block_first) {
        c->first_started.open();
        c->block_first->wait();
    }
}

// A batch of requests with their tags and one-byte-or-more buffers.
struct Batch {
    // Each userdata points into tags, so neither vector may be resized or copied from once
    // requests are set up, and the batch has to outlive its requests because results are written
    // back into params.
    explicit Batch(size_t n, Completions *log) : params(n), tags(n) {
        for (size_t i = 0; i < n; ++i) {
            asyncfile_params_default(&params[i]);
            tags[i] = Tag{log, long(i)};
            params[i].userdata = &tags[i];
            params[i].callback = asyncfile_callback_new(record);
        }
    }
    std::vector<asyncfile_params> params;
    std::vector<Tag> tags;
};

class AsyncFileTest : public ::testing::Test {
protected:
    kiv::test::TempFolder paths;

    // Empty content writes no file, so the open then depends on what the mode does with a missing
    // one. A failure is recorded without ending the test and h stays null, which is why callers
    // assert on the handle.
    asyncfile *open_file(const char *name, long mode, const std::string &content = "") {
        if (!content.empty()) paths.write(paths.default_path(), name, content);
        asyncfile *h = nullptr;
        EXPECT_EQ(asyncfile_create(name, paths.default_path(), mode, 0x44415441, &h, 0), 0);
        return h;
    }
};

// ---- order ---------------------------------------------------------------------------------------

TEST_F(AsyncFileTest, WritesThenReadsOfOneFileCompleteInOrderOnTheWorker) {
    asyncfile *h = open_file("data.bin", 3);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->mode, 3);
    Completions log;
    Batch batch(16, &log);
    char out[8][4] = {};
    std::string in[8];
    for (int i = 0; i < 8; ++i) {
        in[i] = std::string(4, char('a' + i));
        asyncfile_params &w = batch.params[size_t(i)];
        w.handle = h;
        w.position = 4 * i;
        w.count = 4;
        // The queued request keeps this pointer, so the string must not be changed or reassigned
        // until the write has completed.
        w.buffer = in[i].data();
        ASSERT_EQ(asyncfile_write(&w), 0);
    }
    for (int i = 0; i < 8; ++i) {
        // Read back from the last chunk to the first: each read is served
        // after every write because the ring keeps submission order.
        asyncfile_params &r = batch.params[size_t(8 + i)];
        r.handle = h;
        // Request 8 (i = 0) reads position 28 into out[7], and request 15 (i = 7) reads position 0
        // into out[0], so each chunk ends up under the index it was written from.
        r.position = 4 * (7 - i);
        r.count = 4;
        r.buffer = out[7 - i];
        ASSERT_EQ(asyncfile_read(&r), 0);
    }
    ASSERT_TRUE(log.wait_size(16));
    std::vector<long> expected(16);
    // Writes carry tags 0 to 7 and reads 8 to 15, so submission order is simply 0 to 15.
    for (long i = 0; i < 16; ++i) expected[size_t(i)] = i;
    EXPECT_EQ(log.order, expected);
    for (uint32_t t : log.threads) {
        // No callback runs on the submitting thread, and all of them share a single worker.
        EXPECT_NE(t, systhread_self());
        EXPECT_EQ(t, log.threads[0]);
    }
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(std::string(out[i], 4), in[i]);
        const asyncfile_params &r = batch.params[size_t(8 + i)];
        // The test never sets type, so this shows that asyncfile_read filled it in.
        EXPECT_EQ(r.type, ASYNCFILE_READ);
        EXPECT_EQ(r.result, 0);
        EXPECT_EQ(r.count, 4);
        EXPECT_EQ(r.actualcount, 4);
    }
    int64_t length = 0;
    EXPECT_EQ(asyncfile_geteof(h, &length), 0);
    EXPECT_EQ(length, 32);
    EXPECT_EQ(asyncfile_close(h), 0);
    EXPECT_EQ(paths.read(paths.default_path(), "data.bin"), "aaaabbbbccccddddeeeeffffgggghhhh");
}

TEST_F(AsyncFileTest, WaitingReadAndEndOfFileCalls) {
    asyncfile *h = open_file("ten.txt", 3, "0123456789");
    ASSERT_NE(h, nullptr);
    char buf[4] = {};
    asyncfile_params r{};
    r.handle = h;
    // With this flag the submit returns only once the request is done, so no callback is needed
    // and the record and buffer can live on the stack.
    r.flags = ASYNCFILE_WAIT;
    r.position = 6;
    r.count = 4;
    r.buffer = buf;
    ASSERT_EQ(asyncfile_read(&r), 0);
    // Served before the submit returned.
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(std::string(buf, 4), "6789");

    EXPECT_EQ(asyncfile_seteof(h, 4), 0);
    int64_t length = -1;
    EXPECT_EQ(asyncfile_geteof(h, &length), 0);
    EXPECT_EQ(length, 4);
    EXPECT_EQ(asyncfile_close(h), 0);
    EXPECT_EQ(paths.read(paths.default_path(), "ten.txt"), "0123");
}

TEST_F(AsyncFileTest, CreateOfAMissingFileForReadingAnswersTheErrorAndNoHandle) {
    // Starts as a non-null junk pointer to show that a failed create overwrites it with null.
    asyncfile *h = reinterpret_cast<asyncfile *>(1);
    EXPECT_NE(asyncfile_create("missing.txt", paths.default_path(), 1, 0, &h, 0), 0);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(asyncfile_create(nullptr, paths.default_path(), 1, 0, &h, 0), -1);
    EXPECT_EQ(asyncfile_close(nullptr), -1);
}

// ---- closed handles, positions and windows ---------------------------------------------------------

TEST_F(AsyncFileTest, ARequestAfterTheFileWasClosedCompletesWithMinusOneAndStillCallsBack) {
    asyncfile *h = open_file("closed.txt", 1, "abc");
    ASSERT_NE(h, nullptr);
    Completions log;
    Batch batch(2, &log);
    char buf[3] = {};
    batch.params[0].handle = h;
    // Submitting the close by hand closes the file but leaves the handle record allocated, so the
    // read queued behind it still has a handle to look at.
    batch.params[0].type = ASYNCFILE_CLOSE;
    batch.params[1].handle = h;
    batch.params[1].count = 3;
    batch.params[1].buffer = buf;
    ASSERT_EQ(kiv::asyncfile_ring().submit(&batch.params[0]), 0);
    ASSERT_EQ(asyncfile_read(&batch.params[1]), 0);
    ASSERT_TRUE(log.wait_size(2));
    EXPECT_EQ(batch.params[0].result, 0);
    EXPECT_EQ(batch.params[1].result, -1);
    // Reading the handle here is sound because both requests have completed and the worker has
    // nothing left that uses it.
    EXPECT_EQ(h->file, nullptr);
    int64_t length = 99;
    EXPECT_EQ(asyncfile_geteof(h, &length), -1);
    EXPECT_EQ(asyncfile_close(h), 0);  // frees the handle; nothing left to close
}

TEST_F(AsyncFileTest, ReadsOfAWindowStayInsideIt) {
    static char memory[] = "abcdefghij";
    sysfile *mem = nullptr;
    ASSERT_EQ(sysfile_openptrsize(memory, 10, 0, &mem), 0);
    ASSERT_EQ(xpcentry_seekstream(mem, 2, 4), 0);  // "cdef"

    asyncfile *onfile = open_file("window.txt", 1, "0123456789");
    asyncfile *onmemory = open_file("other.txt", 1, "x");
    ASSERT_NE(onfile, nullptr);
    ASSERT_NE(onmemory, nullptr);
    ASSERT_EQ(xpcentry_seekstream(onfile->file, 2, 4), 0);  // "2345"
    // The handle's own file is closed before the memory file takes its place, and no request is
    // queued on the handle during the swap.
    sysfile_close(onmemory->file);
    onmemory->file = mem;

    // Positions count from the window's start and are clamped to it. On the file window "2345",
    // position 3 with count 5 has one byte left and succeeds with "5", while position -5 becomes 0
    // and gives "23". At the end, the file reports end of file but the memory file reports success
    // with zero bytes.
    struct Case {
        asyncfile *handle;
        int64_t position, count;
        int64_t result, moved;
        std::string bytes;
    } cases[] = {
        {onfile, 1, 2, 0, 2, "34"},
        {onfile, 3, 5, 0, 1, "5"},
        // Beyond the window's end: read from its end, where a file window has nothing left.
        {onfile, 100, 2, SYSFILE_ERR_EOF, 0, ""},
        {onfile, -5, 2, 0, 2, "23"},
        {onmemory, 1, 2, 0, 2, "de"},
        {onmemory, 100, 2, 0, 0, ""},
    };
    for (const Case &c : cases) {
        char buf[8] = {};
        asyncfile_params r{};
        r.handle = c.handle;
        r.flags = ASYNCFILE_WAIT;
        r.position = c.position;
        r.count = c.count;
        r.buffer = buf;
        ASSERT_EQ(asyncfile_read(&r), 0);
        SCOPED_TRACE(std::to_string(c.position));
        EXPECT_EQ(r.result, c.result);
        // The request's count is overwritten with the number of bytes moved, so a count of 5 can
        // come back as 1.
        EXPECT_EQ(r.count, c.moved);
        EXPECT_EQ(std::string(buf, size_t(r.count)), c.bytes);
    }
    EXPECT_EQ(asyncfile_close(onfile), 0);
    EXPECT_EQ(asyncfile_close(onmemory), 0);
}

TEST_F(AsyncFileTest, APositionThePlainFileRefusesIsReportedAndNothingIsRead) {
    asyncfile *h = open_file("plain.txt", 1, "abc");
    ASSERT_NE(h, nullptr);
    char buf[3] = {'-', '-', '-'};
    asyncfile_params r{};
    r.handle = h;
    r.flags = ASYNCFILE_WAIT;
    // Without a window a negative position is not clamped to 0 but fails, and the dashes in the
    // buffer show that no byte was written.
    r.position = -1;
    r.count = 3;
    r.buffer = buf;
    ASSERT_EQ(asyncfile_read(&r), 0);
    EXPECT_NE(r.result, 0);
    EXPECT_EQ(std::string(buf, 3), "---");
    EXPECT_EQ(asyncfile_close(h), 0);
}

// ---- the ring ----------------------------------------------------------------------------------------

TEST_F(AsyncFileTest, AFullRingRefusesTheNextRequestWithoutLosingQueuedOnes) {
    asyncfile *h = open_file("ring.txt", 1, "0123456789");
    ASSERT_NE(h, nullptr);
    Gate hold_worker;
    Completions log;
    log.block_first = &hold_worker;
    // One request held in the worker's callback, kSlots waiting in the ring, and one more that
    // must be refused.
    const size_t n = 1 + AsyncFileRing::kSlots + 1;
    Batch batch(n, &log);
    std::vector<char> bytes(n, '?');
    for (size_t i = 0; i < n; ++i) {
        batch.params[i].handle = h;
        batch.params[i].position = int64_t(i % 10);
        batch.params[i].count = 1;
        batch.params[i].buffer = &bytes[i];
    }
    // The first request is taken by the worker, which then waits in its callback.
    ASSERT_EQ(asyncfile_read(&batch.params[0]), 0);
    // Filling starts only after the worker has taken request 0 out of the ring; before that, the
    // request could still occupy a slot and the count below would vary.
    ASSERT_TRUE(log.first_started.wait());
    for (size_t i = 1; i <= size_t(AsyncFileRing::kSlots); ++i) ASSERT_EQ(asyncfile_read(&batch.params[i]), 0) << i;
    EXPECT_EQ(kiv::asyncfile_ring().queued(), AsyncFileRing::kSlots);
    EXPECT_EQ(asyncfile_read(&batch.params[n - 1]), -1);

    hold_worker.open();
    ASSERT_TRUE(log.wait_size(n - 1));
    std::vector<long> expected(n - 1);
    for (size_t i = 0; i < n - 1; ++i) expected[i] = long(i);
    EXPECT_EQ(log.order, expected);
    // Request 13, for example, read position 3 and so holds '3'.
    for (size_t i = 0; i < n - 1; ++i) ASSERT_EQ(bytes[i], char('0' + i % 10)) << i;
    EXPECT_EQ(bytes[n - 1], '?');  // the refused request was not served
    EXPECT_EQ(asyncfile_close(h), 0);
    EXPECT_EQ(log.order.size(), n - 1);  // nor called back
}

TEST_F(AsyncFileTest, AWaitingRequestFromTheWorkersOwnCallbackIsRefusedInsteadOfWaitingForItself) {
    asyncfile *h = open_file("self.txt", 1, "abc");
    ASSERT_NE(h, nullptr);
    struct Seen {
        asyncfile *handle = nullptr;
        // Neither call is expected to answer 99, so a -1 later proves that the callback really
        // made the call.
        long geteof = 99;
        long close = 99;
        Gate done;
    } seen;
    seen.handle = h;
    asyncfile_params r{};
    r.handle = h;
    r.userdata = &seen;
    // A callback is a plain function pointer, so the lambda captures nothing and reaches its state
    // through userdata. It only stores the answers; the gate opens last, so the test thread reads
    // them after they are written.
    r.callback = [](asyncfile_params *p) {
        auto *s = static_cast<Seen *>(p->userdata);
        int64_t length = 0;
        s->geteof = asyncfile_geteof(s->handle, &length);
        s->close = asyncfile_close(s->handle);
        s->done.open();
    };
    ASSERT_EQ(asyncfile_read(&r), 0);
    ASSERT_TRUE(seen.done.wait());
    EXPECT_EQ(seen.geteof, -1);
    EXPECT_EQ(seen.close, -1);
    // The handle was left open for a close from another thread.
    EXPECT_NE(h->file, nullptr);
    EXPECT_EQ(asyncfile_close(h), 0);
}

// Replaces the real thread starter: it reports error 11 and no thread, and that number must
// reappear in the posted message.
long failing_starter(systhread_fn, void *, systhread *id) {
    *id = 0;
    return 11;
}

TEST_F(AsyncFileTest, WithoutAWorkerRequestsAreRefusedAtOnceAndShutdownDoesNotWait) {
    // Drops posts left by earlier work, so the message found below comes from this start.
    kiv::test::clear_posts();
    AsyncFileRing ring(failing_starter);
    ring.start();
    EXPECT_TRUE(kiv::test::has_post(kiv::test::drain_posts(), "asyncfile thread could not be created: 11",
                                    POSTKIND_ERROR));
    EXPECT_FALSE(ring.worker_running());
    Completions log;
    Batch batch(2, &log);
    // ring.submit is called directly here, so the type that asyncfile_read would fill in is set by
    // hand.
    batch.params[0].type = ASYNCFILE_READ;
    // One request waits and the other does not; with no worker to serve it, the waiting one would
    // hang if it were queued instead of refused.
    batch.params[0].flags = ASYNCFILE_WAIT;
    batch.params[1].type = ASYNCFILE_READ;
    EXPECT_EQ(ring.submit(&batch.params[0]), -1);
    EXPECT_EQ(ring.submit(&batch.params[1]), -1);
    ring.shutdown();
    EXPECT_TRUE(log.order.empty());
}

TEST_F(AsyncFileTest, ShutdownServesEveryQueuedRequestBeforeTheWorkerEnds) {
    // A ring of its own, so that shutting it down leaves the shared one running for other tests.
    AsyncFileRing ring;
    ring.start();
    ASSERT_TRUE(ring.worker_running());
    Gate hold_worker;
    Completions log;
    log.block_first = &hold_worker;
    Batch batch(5, &log);
    for (asyncfile_params &p : batch.params) p.type = ASYNCFILE_READ;  // no handle: each completes with -1
    ASSERT_EQ(ring.submit(&batch.params[0]), 0);
    ASSERT_TRUE(log.first_started.wait());
    // Three requests queue behind the held one, and the fifth is kept back to be tried after
    // shutdown.
    for (size_t i = 1; i < 4; ++i) ASSERT_EQ(ring.submit(&batch.params[i]), 0);

    // Shutdown waits for the worker, which is held in a callback, so it runs on another thread
    // while this one opens the gate. The size is taken right after shutdown returns: 4 means the
    // queue was emptied before it came back.
    auto stopper = std::async(std::launch::async, [&] {
        ring.shutdown();
        std::lock_guard<std::mutex> hold(log.m);
        return log.order.size();
    });
    // The gate may open before or after shutdown begins; all four requests must be served either
    // way.
    hold_worker.open();
    ASSERT_EQ(stopper.wait_for(kGuard), std::future_status::ready);
    EXPECT_EQ(stopper.get(), 4u);
    EXPECT_EQ(log.order, (std::vector<long>{0, 1, 2, 3}));
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(batch.params[i].result, -1);
    EXPECT_FALSE(ring.worker_running());
    EXPECT_EQ(ring.submit(&batch.params[4]), -1);
    // A second shutdown, with the worker already gone, has to return as well.
    ring.shutdown();
}

TEST(AsyncFileParamsTest, RecordsAreZeroFilledAndCallbacksArePlainFunctions) {
    asyncfile_params *p = asyncfile_params_new();
    ASSERT_NE(p, nullptr);
    asyncfile_params zero{};
    EXPECT_EQ(std::memcmp(p, &zero, sizeof zero), 0);
    p->count = 5;
    p->result = 3;
    asyncfile_params_default(p);
    EXPECT_EQ(std::memcmp(p, &zero, sizeof zero), 0);
    asyncfile_params_free(p);
    asyncfile_callback cb = [](asyncfile_params *) {};
    // The callback comes back as the same pointer, so Batch can create one per request and never
    // free it.
    EXPECT_EQ(asyncfile_callback_new(cb), cb);
    asyncfile_callback_free(cb);
}

}  // namespace
