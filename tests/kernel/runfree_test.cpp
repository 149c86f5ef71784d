// Objects freed on one thread while another runs work on their behalf: a
// queue element or a system-queue element set from a worker, a deferred call
// aimed at the object, a background task with its completion. The run keeps
// the object (and the element) alive from the moment it is taken until its
// event context closes, so nothing touches the object after its free: under
// AddressSanitizer or ThreadSanitizer any such touch is reported.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "kernel/class_internal.h"
#include "kernel/qelem.h"
#include "kiv/backgroundtask.h"
#include "kiv/eventcontext.h"
#include "kiv/kiv.h"
#include "kiv/qelem.h"
#include "support/maindouble.h"
#include "support/support.h"

namespace {

using kiv::as_method;

enum class Work { queue_element, system_element, deferred_call, background_task };

// An object with one piece of work of its own; its free function gives the
// work up (as an object must), which is where the freeing thread meets a run
// that has already begun.
struct Owner {
    object_header header;
    Work work;
    void *element;  // its queue element or system-queue element
    long payload[8];
};

std::atomic<long> g_runs{0};

// What every run does: reads and writes the owner's memory.
void touch(void *x) {
    auto *o = static_cast<Owner *>(x);
    for (long &v : o->payload) v++;
    g_runs.fetch_add(1, std::memory_order_relaxed);
}

void run_element(void *x) { touch(x); }
void run_system_element(void *x, void *) { touch(x); }
void run_deferred(void *x, symbol *, short, atom *) { touch(x); }
void run_task(void *x, void *, backgroundtask_task *) { touch(x); }

void owner_free(void *x) {
    auto *o = static_cast<Owner *>(x);
    switch (o->work) {
        case Work::queue_element: qelem_free(o->element); break;
        case Work::system_element: object_free(o->element); break;
        case Work::deferred_call: break;  // freeing the target purges its calls
        case Work::background_task: backgroundtask_purge_object(o); break;
    }
}

class_record *owner_class() {
    static class_record *c = [] {
        class_record *k = class_new("runfree_owner", nullptr, as_method(&owner_free), long(sizeof(Owner)), nullptr, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

// Made and given its work on the worker thread.
Owner *make_and_start(Work work) {
    auto *o = static_cast<Owner *>(object_alloc(owner_class()));
    o->work = work;
    o->element = nullptr;
    for (long &v : o->payload) v = 0;
    switch (work) {
        case Work::queue_element:
            o->element = qelem_new(o, as_method(&run_element));
            qelem_set(o->element);
            break;
        case Work::system_element:
            o->element = kiv::sysqelem_new(o, as_method(&run_system_element), nullptr, nullptr);
            kiv::sysqelem_set(o->element);
            break;
        case Work::deferred_call: defer_low(o, as_method(&run_deferred), nullptr, 0, nullptr); break;
        case Work::background_task: backgroundtask_execute(o, nullptr, run_task, run_task, nullptr, 0); break;
    }
    return o;
}

class RunFreeTest : public ::testing::TestWithParam<Work> {
protected:
    static void SetUpTestSuite() {
        kiv::qelem_init();
        kiv::sysqelem_classinit();
    }
    void SetUp() override { kiv::sysqueue_setrefreshinterval(0); }
    void TearDown() override { kiv::sysqueue_setrefreshinterval(33.333333); }
    kiv::test::MainDouble main_;
};

// A worker makes owners and starts their work; a second thread frees each as
// soon as it is handed over; this thread runs the queues meanwhile.
TEST_P(RunFreeTest, AnOwnerFreedOnAnotherThreadIsNeverTouchedAfterItsFree) {
    const Work work = GetParam();
    constexpr int kOwners = 10000;
    std::atomic<Owner *> handed{nullptr};
    std::atomic<int> freed{0};
    g_runs = 0;

    std::thread worker([&] {
        for (int i = 0; i < kOwners; i++) {
            Owner *o = make_and_start(work);
            Owner *expected = nullptr;
            while (!handed.compare_exchange_weak(expected, o)) {
                expected = nullptr;
                std::this_thread::yield();
            }
        }
    });
    std::thread freer([&] {
        while (freed.load() < kOwners) {
            if (Owner *o = handed.exchange(nullptr)) {
                object_free(o);
                freed.fetch_add(1);
            } else {
                std::this_thread::yield();
            }
        }
    });
    while (freed.load() < kOwners) {
        kiv::sched_runqueue();
        kiv::sysqelem_service();
        std::this_thread::yield();  // as the event loop would, between passes
    }
    worker.join();
    freer.join();
    for (int i = 0; i < 100; i++) {  // whatever is left runs on nothing freed
        kiv::sched_runqueue();
        kiv::sysqelem_service();
    }
    EXPECT_EQ(kiv::sched_queuecount(), 0);
    EXPECT_EQ(kiv::sysqueue_count(), 0);
    EXPECT_EQ(eventcontext_get(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(EachKindOfWork, RunFreeTest,
                         ::testing::Values(Work::queue_element, Work::system_element, Work::deferred_call,
                                           Work::background_task),
                         [](const ::testing::TestParamInfo<Work> &info) {
                             switch (info.param) {
                                 case Work::queue_element: return "QueueElement";
                                 case Work::system_element: return "SystemQueueElement";
                                 case Work::deferred_call: return "DeferredCall";
                                 case Work::background_task: return "BackgroundTaskAndCompletion";
                             }
                             return "";
                         });

}  // namespace
