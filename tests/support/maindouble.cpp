// The hand-driven main thread and kernel clock of the tests.
#include "support/maindouble.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "kernel/qelem.h"
#include "kiv/scheduler.h"

namespace kiv::test {

namespace {

std::atomic<long> g_scheduler_wakes{0};
std::atomic<long> g_queue_wakes{0};
std::atomic<long> g_sysqueue_wakes{0};
std::atomic<long> g_waits{0};
std::atomic<double> g_last_wait{0.0};

// Kinds waiting for the next pump.
std::atomic<bool> g_scheduler_pending{false};
std::atomic<bool> g_queue_pending{false};
std::atomic<bool> g_sysqueue_pending{false};
std::atomic<bool> g_wait_pending{false};

std::atomic<void (*)()> g_queue_service{nullptr};
std::atomic<void (*)()> g_sysqueue_service{nullptr};

std::mutex g_wake_lock;
std::condition_variable g_woken;

void wake_scheduler() {
    {
        std::lock_guard<std::mutex> hold(g_wake_lock);
        g_scheduler_wakes.fetch_add(1);
        g_scheduler_pending.store(true);
    }
    g_woken.notify_all();
}

void wake_queue() {
    g_queue_wakes.fetch_add(1);
    g_queue_pending.store(true);
}

void wake_sysqueue() {
    g_sysqueue_wakes.fetch_add(1);
    g_sysqueue_pending.store(true);
}

void wake_after(double ms) {
    g_waits.fetch_add(1);
    g_last_wait.store(ms);
    g_wait_pending.store(true);
}

std::atomic<double> g_manual_raw{0.0};
double manual_raw() { return g_manual_raw.load(); }

}  // namespace

MainDouble::MainDouble() : saved_(main_thread_waker()) {
    reset_counts();
    g_scheduler_pending = g_queue_pending = g_sysqueue_pending = g_wait_pending = false;
    main_thread_waker() = MainThreadWaker{wake_scheduler, wake_queue, wake_sysqueue, wake_after};
}

MainDouble::~MainDouble() { main_thread_waker() = saved_; }

long MainDouble::scheduler_wakes() const { return g_scheduler_wakes.load(); }
long MainDouble::queue_wakes() const { return g_queue_wakes.load(); }
long MainDouble::sysqueue_wakes() const { return g_sysqueue_wakes.load(); }
long MainDouble::waits() const { return g_waits.load(); }
double MainDouble::last_wait() const { return g_last_wait.load(); }

void MainDouble::reset_counts() {
    g_scheduler_wakes = 0;
    g_queue_wakes = 0;
    g_sysqueue_wakes = 0;
    g_waits = 0;
    g_last_wait = 0.0;
}

void MainDouble::pump_scheduler() { mainthread_scheduler_service(); }

void MainDouble::pump_scheduler_to(double target) { sched_poll(true, &target); }

int MainDouble::pump() {
    bool waited = g_wait_pending.exchange(false);
    int serviced = 0;
    if (g_sysqueue_pending.exchange(false) || waited) {
        if (void (*fn)() = g_sysqueue_service.load()) fn();
        serviced++;
    }
    if (g_queue_pending.exchange(false) || waited) {
        if (void (*fn)() = g_queue_service.load()) fn();
        serviced++;
    }
    if (g_scheduler_pending.exchange(false) || waited) {
        pump_scheduler();
        serviced++;
    }
    return serviced;
}

void MainDouble::set_queue_services(void (*queue)(), void (*sysqueue)()) {
    g_queue_service.store(queue);
    g_sysqueue_service.store(sysqueue);
}

bool MainDouble::wait_for_scheduler_wake(long timeout_ms) {
    std::unique_lock<std::mutex> hold(g_wake_lock);
    return g_woken.wait_for(hold, std::chrono::milliseconds(timeout_ms), [] { return g_scheduler_pending.load(); });
}

ManualTime::ManualTime() {
    g_manual_raw.store(systimer_rawtime());
    systimer_set_rawsource(manual_raw);
}

// Kernel time goes on from where the test left it, so it never runs backwards.
ManualTime::~ManualTime() {
    double now = systimer_gettime();
    systimer_set_rawsource(nullptr);
    systimer_settime(now);
}

void ManualTime::advance(double ms) { g_manual_raw.store(g_manual_raw.load() + ms); }

double ManualTime::now() const { return systimer_gettime(); }

double fresh_epoch() {
    static double last = 0.0;
    scheduler *m = main_scheduler();
    if (!m) return 0.0;
    double epoch = std::max(last, m->time.load()) + 100000.0;
    last = epoch;
    // Leftover clocks due before the epoch run now; the throttle bounds each pass.
    double due = 0.0;
    for (int i = 0; i < 1000 && scheduler_nextdue(m, &due) == 0 && due <= epoch; i++) sched_poll(true, &epoch);
    sched_poll(true, &epoch);
    return epoch;
}

DrivenQueues::DrivenQueues() {
    qelem_init();
    timer_was_running_ = systimer_running();
    systimer_stop();
    main_ = std::make_unique<MainDouble>();
    MainDouble::set_queue_services(sched_runqueue, sysqelem_service);
    time_ = std::make_unique<ManualTime>();
    now_ = fresh_epoch();
}

DrivenQueues::~DrivenQueues() {
    settle();
    time_.reset();
    // The epoch put the logical time ahead of the system timer. The kernel
    // time goes on from the time the test reached, and one pass at it brings
    // the last pass's time in step; else the estimates handed out later
    // (which never go back) would run ahead by the gap, and a clock set from
    // outside a pass would wait until the timer caught up.
    double reached = now_;
    if (scheduler *m = main_scheduler()) reached = std::max({reached, m->time.load(), m->lastestimate.load()});
    if (systimer_gettime() < reached) systimer_settime(reached);
    reached = systimer_gettime();
    sched_poll(true, &reached);
    MainDouble::set_queue_services(nullptr, nullptr);
    main_.reset();
    if (timer_was_running_) systimer_start();
}

void DrivenQueues::advance(double ms) {
    time_->advance(ms);
    now_ += ms;
    double target = now_;
    sched_poll(true, &target);
    settle();
}

void DrivenQueues::settle() {
    for (int i = 0; i < 10; ++i) sched_runqueue();
}

}  // namespace kiv::test
