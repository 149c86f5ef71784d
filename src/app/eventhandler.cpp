// The main thread's event handler and the "kivapplication" kernel object.
#include "app/eventhandler.h"

#include <juce_events/juce_events.h>

#include <mutex>
#include <shared_mutex>

#include "kernel/class_internal.h"
#include "kernel/qelem.h"
#include "kernel/scheduler.h"
#include "kernel/trace.h"
#include "kiv/atom.h"
#include "kiv/attribute.h"
#include "kiv/class.h"
#include "kiv/object.h"
#include "kiv/registration.h"
#include "kiv/scheduler.h"
#include "kiv/symbol.h"
#include "os/t1.h"

namespace kiv {

namespace {

void post_juce(MainThreadEventHandler *h);
bool in_break() { return trace_inbreak.load(std::memory_order_acquire) != 0; }
void nothing() {}

EventHandlerHooks default_hooks() {
    EventHandlerHooks h{};
    h.now = systimer_gettime;
    h.post = post_juce;
    h.main_queue_service = sched_runqueue;
    h.system_queue_service = sysqelem_service;
    h.scheduler_service = mainthread_scheduler_service;
    h.paused = in_break;
    h.overdrive = sched_overdrive;
    h.ui_event_begin = nothing;
    h.ui_event_end = nothing;
    return h;
}

EventHandlerHooks g_hooks = default_hooks();

void timer_proc(void *data) { static_cast<MainThreadEventHandler *>(data)->timer_callback(); }

}  // namespace

// The UI library's side: a posted message reaches the handler only through the
// listener, which JUCE holds by weak reference, so messages still queued when
// the handler goes are dropped.
struct MainThreadEventHandler::Listener : juce::MessageListener {
    explicit Listener(MainThreadEventHandler *h) : handler(h) {}
    void handleMessage(const juce::Message &) override { handler->handle_message(); }
    MainThreadEventHandler *handler;
};

namespace {
void post_juce(MainThreadEventHandler *h) {
    if (!juce::MessageManager::getInstanceWithoutCreating()) return;
    if (!h->listener_for_posting()) return;
    h->listener_for_posting()->postMessage(new juce::Message());
}
}  // namespace

EventHandlerHooks &eventhandler_hooks() { return g_hooks; }
void eventhandler_hooks_reset() { g_hooks = default_hooks(); }

MainThreadEventHandler::MainThreadEventHandler() : lock_(new std::recursive_mutex) {}

MainThreadEventHandler::~MainThreadEventHandler() {
    // A one-shot timer still armed must not reach a handler that is gone.
    uint32_t timer;
    {
        std::lock_guard<std::recursive_mutex> hold(*lock_);
        timer = timer_;
        timer_ = 0;
    }
    if (timer) os::t1_cancel(timer);
    listener_.reset();
    delete lock_;
}

// The listener is made on first use, once the UI library's message manager exists.
juce::MessageListener *MainThreadEventHandler::listener_for_posting() {
    std::lock_guard<std::recursive_mutex> hold(*lock_);
    if (!listener_ && juce::MessageManager::getInstanceWithoutCreating()) listener_ = std::make_unique<Listener>(this);
    return listener_.get();
}

bool MainThreadEventHandler::armed() const {
    std::lock_guard<std::recursive_mutex> hold(*lock_);
    return armed_;
}

bool MainThreadEventHandler::servicing() const {
    std::lock_guard<std::recursive_mutex> hold(*lock_);
    return servicing_;
}

void MainThreadEventHandler::wake_main_queue() {
    std::lock_guard<std::recursive_mutex> hold(*lock_);
    if (main_queue_pending_) return;
    main_queue_pending_ = true;
    schedule_service();
}

void MainThreadEventHandler::wake_system_queue() {
    std::lock_guard<std::recursive_mutex> hold(*lock_);
    if (system_queue_pending_) return;
    system_queue_pending_ = true;
    schedule_service();
}

void MainThreadEventHandler::wake_scheduler() {
    std::lock_guard<std::recursive_mutex> hold(*lock_);
    if (scheduler_pending_) return;
    scheduler_pending_ = true;
    schedule_service();
}

void MainThreadEventHandler::start_servicing() {
    wake_system_queue();
    wake_main_queue();
}

double MainThreadEventHandler::next_service_delay() {
    double now = g_hooks.now();
    double wait = 0;
    if (main_queue_pending_) {
        double elapsed = std::max(0.0, now - last_main_queue_);
        if (event_interval_ > elapsed) wait = event_interval_ - elapsed;
    }
    if (system_queue_pending_) {
        double elapsed = std::max(0.0, now - last_system_queue_);
        // The system queue is tested against its own interval but, once it is
        // not yet due, waits the event interval from its last service.
        if (kSystemQueueInterval > elapsed) {
            double candidate = event_interval_ - elapsed;
            if (wait == 0 || wait > candidate) wait = candidate;
        }
    }
    if (scheduler_pending_) {
        double elapsed = std::max(0.0, now - last_scheduler_);
        if (event_interval_ > elapsed) {
            double candidate = event_interval_ - elapsed;
            if (wait == 0 || wait > candidate) wait = candidate;
        }
    }
    return wait;
}

void MainThreadEventHandler::schedule_service() {
    if (armed_ || servicing_) return;
    double wait = next_service_delay();
    armed_ = true;
    if (wait > 1.0) {
        timer_ = os::t1_arm(static_cast<uint32_t>(wait), timer_proc, this);
        if (timer_) return;
        // A timer that cannot be armed would leave the handler armed for
        // good: the message is posted at once instead.
    }
    post_service_message();
}

void MainThreadEventHandler::timer_callback() {
    {
        std::lock_guard<std::recursive_mutex> hold(*lock_);
        timer_ = 0;
    }
    post_service_message();
}

void MainThreadEventHandler::post_service_message() { g_hooks.post(this); }

void MainThreadEventHandler::handle_message() {
    g_hooks.ui_event_begin();
    std::unique_lock<std::recursive_mutex> hold(*lock_);
    armed_ = false;
    servicing_ = true;
    if (!g_hooks.paused() && main_queue_pending_) {
        main_queue_pending_ = false;
        hold.unlock();
        g_hooks.main_queue_service();
        double now = g_hooks.now();
        hold.lock();
        last_main_queue_ = now;
    }
    if (system_queue_pending_) {
        system_queue_pending_ = false;
        hold.unlock();
        g_hooks.system_queue_service();
        double now = g_hooks.now();
        hold.lock();
        last_system_queue_ = now;
    }
    if (!g_hooks.overdrive() && !g_hooks.paused() && scheduler_pending_) {
        scheduler_pending_ = false;
        hold.unlock();
        g_hooks.scheduler_service();
        double now = g_hooks.now();
        hold.lock();
        last_scheduler_ = now;
    } else if (scheduler_pending_ && g_hooks.overdrive()) {
        // The scheduler thread runs the scheduler while overdrive is on: the
        // pending service is looked at again one event interval from now,
        // never by a pass posted at once (which would spin this thread).
        last_scheduler_ = g_hooks.now();
    }
    servicing_ = false;
    if (main_queue_pending_ || system_queue_pending_ || scheduler_pending_) schedule_service();
    hold.unlock();
    g_hooks.ui_event_end();
}

// ---- kivapplication ---------------------------------------------------------------------------

bool (*kivapplication_dispatch)(int ms) = nullptr;
void (*kivapplication_quitapp)() = nullptr;

namespace {

struct kivapplication {
    object_header header;
    int32_t run_depth;
    MainThreadEventHandler *handler;
};

class_record *g_class = nullptr;
kivapplication *g_app = nullptr;
symbol *g_sym_kiv = nullptr;
symbol *g_sym_eventinterval = nullptr;

bool juce_dispatch(int ms) {
    auto *mm = juce::MessageManager::getInstanceWithoutCreating();
    if (!mm) return false;
    bool going = mm->runDispatchLoopUntil(ms);
    // Timers that came due meanwhile run now.
    return going;
}

void juce_quit() {
    if (auto *mm = juce::MessageManager::getInstanceWithoutCreating()) mm->stopDispatchLoop();
}

// Wakes come from any thread. They hold this lock shared while they use the
// handler; stopping takes it exclusively to take the application away, so the
// handler is freed only when no wake is inside it.
std::shared_mutex g_app_lock;

template <void (MainThreadEventHandler::*wake)()>
void handler_wake() {
    std::shared_lock<std::shared_mutex> hold(g_app_lock);
    if (g_app && g_app->handler) (g_app->handler->*wake)();
}

void handler_wake_queue() { handler_wake<&MainThreadEventHandler::wake_main_queue>(); }
void handler_wake_sysqueue() { handler_wake<&MainThreadEventHandler::wake_system_queue>(); }
void handler_wake_scheduler() { handler_wake<&MainThreadEventHandler::wake_scheduler>(); }
// The message debugger's resume marks the main queue pending.
void handler_wake_after(double) { handler_wake_queue(); }

void readinterval(kivapplication *x) {
    void *kiv = g_sym_kiv ? g_sym_kiv->thing : nullptr;
    if (!kiv || !x->handler) return;
    int64_t ms = object_attr_getlong(kiv, g_sym_eventinterval);
    if (ms > 0) x->handler->set_event_interval(double(ms));
}

void *app_new() {
    auto *x = static_cast<kivapplication *>(object_alloc(g_class));
    if (!x) return nullptr;
    x->run_depth = 0;
    x->handler = new MainThreadEventHandler;
    gensym("kivapplication")->thing = x;
    if (g_sym_kiv->thing) object_attach_byptr(x, g_sym_kiv->thing);
    return x;
}

void app_free(kivapplication *x) {
    if (g_sym_kiv && g_sym_kiv->thing) object_detach_byptr(x, g_sym_kiv->thing);
    delete x->handler;
    x->handler = nullptr;
    if (gensym("kivapplication")->thing == x) gensym("kivapplication")->thing = nullptr;
}

void app_run(kivapplication *x, symbol *, long, atom *) {
    int32_t depth = ++x->run_depth;
    bool (*dispatch)(int) = kivapplication_dispatch ? kivapplication_dispatch : juce_dispatch;
    for (;;) {
        if (!dispatch(10)) break;
        if (x->run_depth != depth) break;
    }
}

void app_quit(kivapplication *x, symbol *, long argc, atom *argv) {
    long flag = argc > 0 ? long(atom_getlong(argv)) : 0;
    if (x->run_depth > 0) {
        x->run_depth--;
        return;
    }
    if (flag != 0) (kivapplication_quitapp ? kivapplication_quitapp : juce_quit)();
}

void app_notify(kivapplication *x, symbol *, symbol *msg, void *sender, void *data) {
    if (!g_sym_kiv || sender != g_sym_kiv->thing || msg != gensym("attr_modified") || !data) return;
    symbol *name = static_cast<symbol *>(object_method(data, gensym("getname")));
    if (name == g_sym_eventinterval) readinterval(x);
}

}  // namespace

void kivapplication_initclass() {
    if (g_class) return;
    g_sym_kiv = gensym("kiv");
    g_sym_eventinterval = gensym("eventinterval");
    class_record *c = class_new("kivapplication", as_method(&app_new), as_method(&app_free),
                                long(sizeof(kivapplication)), nullptr, 0);
    if (!c) return;
    class_addmethod(c, as_method(&app_run), "run", atomtype_gimme, 0);
    class_addmethod(c, as_method(&app_quit), "quit", atomtype_gimme, 0);
    class_addmethod(c, as_method(&app_notify), "notify", atomtype_cant, 0);
    class_register(gensym("nobox"), c);
    g_class = c;
}

void *kivapplication_start() {
    if (g_app) return g_app;
    kivapplication_initclass();
    if (!g_class) return nullptr;
    auto *made = static_cast<kivapplication *>(object_new(gensym("nobox"), gensym("kivapplication")));
    if (!made) return nullptr;
    {
        std::unique_lock<std::shared_mutex> hold(g_app_lock);
        g_app = made;
    }
    readinterval(g_app);
    main_thread_waker() =
        MainThreadWaker{handler_wake_scheduler, handler_wake_queue, handler_wake_sysqueue, handler_wake_after};
    g_app->handler->start_servicing();
    return g_app;
}

void kivapplication_stop() {
    if (!g_app) return;
    main_thread_waker_reset();
    kivapplication *x = nullptr;
    {
        // Waits for the wakes inside the handler; later ones find none.
        std::unique_lock<std::shared_mutex> hold(g_app_lock);
        x = g_app;
        g_app = nullptr;
    }
    object_free(x);
}

MainThreadEventHandler *kivapplication_handler() { return g_app ? g_app->handler : nullptr; }
int32_t kivapplication_rundepth() { return g_app ? g_app->run_depth : 0; }

}  // namespace kiv
