// Kernel-internal side of schedulers, clocks and the periodic timer: the
// records, the passes, the process-wide scheduling controls, the start-up
// functions, and the seams through which scheduling reaches the main thread,
// the queues, outlets and the MIDI layer, which are built elsewhere.
#pragma once

#include <atomic>
#include <cstdint>

#include "kiv/clock.h"
#include "kiv/scheduler.h"
#include "kiv/sysmidi.h"

namespace kiv::os {
struct critsec;
}

// ---- records -----------------------------------------------------------------------
// A scheduler: a kernel object of the class "scheduler". The time fields are
// read without locks from other threads, so they are atomics.
struct scheduler {
    object_header header;
    void *owner;                          // freed with its owner; null by default
    struct clock *clocks;                 // pending clocks, ascending due time
    std::atomic<double> time;             // logical time, ms
    std::atomic<double> audiotime;        // time reported to audio threads; 0 means not set
    std::atomic<double> lastpass;         // kernel time at the start of the latest pass
    std::atomic<double> lastestimate;     // latest time handed out by the estimate
    kiv::os::critsec *clocklock;          // guards the clock list
    kiv::os::critsec *runlock;            // held during a pass; the main one's is the global critical section
    std::atomic<int32_t> chaintoglobal;   // shares the main scheduler's list and lock
    std::atomic<int8_t> logicaltimeonly;  // the estimate reports the logical time
    std::atomic<int8_t> handoff;          // the last pass ended with a thread waiting for runlock
    std::atomic<uint32_t> handoff_takes;  // runlock's waited takings when it did
};

// A clock: a header-only object of the class "clock".
struct clock {
    messlist_entry *messlist;
    uint64_t magic;
    struct clock *next;       // next clock of the list it is in
    void *owner;              // handed to the tick
    method tick;              // void tick(void *owner)
    struct clock **listcell;  // head cell of the list it is in; null while not set
    double due;               // the list is ordered by it
    double base;              // the logical time the tick runs at
    scheduler *sched;         // fixed at creation
    void *ownerobject;        // whose freeing removes the clock; null unless set
    void *qelem;              // when set, the tick runs on the main thread
};

namespace kiv {

// ---- start-up ------------------------------------------------------------------------
// Each may be called any number of times.

// The object system's "main scheduler" slot: defines the classes "scheduler"
// and "clock", makes the main scheduler (chained, its run lock the global
// critical section), and installs the freeing steps and the legacy time seams.
void scheduler_init();
// The logical time in milliseconds of the calling thread's current scheduler
// (0 before there is one): the time the console stamps on a post.
double scheduler_posttime();
// The scheduler's hook symbols ("##suspend##", "##_initialenable_##",
// "sched_start", "__takeover", "sched_midipacket_scheduler",
// "sched_disablequeue") and the system queue's class (start-up stage 2).
void sched_init();
// Binds "systimer_notifystartiovector" and starts the periodic timer when it
// does not run (start-up stage 2; also the function bound to "sched_start").
void systimer_start();
// Stops the periodic timer when it runs: asks its thread to quit and joins it.
void systimer_stop();
// Application shutdown: marks the scheduler as shutting down, switches the
// "dsp" object's state off, stops the timer and shuts the MIDI layer down.
void sched_shutdown();

// ---- the main scheduler and the controls ----------------------------------------------------
// The main scheduler; null before scheduler_init.
scheduler *main_scheduler();
// The class "scheduler"; null before it is defined.
class_record *scheduler_class();
// True when x is a live scheduler.
bool scheduler_is_valid(const void *x);

// One pass of the main scheduler towards *target (see sched_poll's rules):
// at most the poll throttle of MIDI packets and due clocks.
void sched_poll(bool caller_is_main, const double *target);
// The main thread's scheduler service (the handler's scheduler kind): a pass
// towards the timer's poll target, unless overdrive is on or the program is
// stopped in a debugger break.
void mainthread_scheduler_service();

// 1 when some scheduler besides the main one runs on its own, or overdrive is on.
bool scheduler_multithreaded();
// The estimate: outside a pass, the kernel time since the last pass added to
// the logical time, handed out only in steps above 2 ms and never backwards.
void scheduler_gettime_estimate(scheduler *s, double *out);
// The calling thread's current scheduler time (see clock_getftime).
double scheduler_gettime_current();
// Changes the chain flag; moves pending clocks between lists. The main
// scheduler stays chained.
void scheduler_setchained(scheduler *s, bool chained);
// Takes the clock lock of the list s keeps its clocks in (the main
// scheduler's when s is chained), checking once it is held that the chain did
// not change meanwhile. Answers the scheduler owning that list; the caller
// releases its clocklock.
scheduler *scheduler_lock_list(scheduler *s);
// 0 and the first due time of the effective list, or -1 when it is empty.
long scheduler_nextdue(scheduler *s, double *out);
// The owner whose freeing frees the scheduler too.
void scheduler_setowner(scheduler *s, void *owner);
void scheduler_setlogicaltimeonly(scheduler *s, bool on);

// The slop: clocks later than this run at the pass's target time. -1 keeps.
double sched_setslop(double value, double *old);
double sched_getslop();
int32_t sched_getpollthrottle();

// User break: empties the main list and stops every scheduler until restart.
void sched_stop();
void sched_restart();
int32_t sched_stopcount();
bool sched_suspended();
// Posts the main list: "time %.4f", then one line per clock.
void sched_dump();
// Removes every pending clock whose owner object is x from every scheduler.
void sched_purgeclocks(void *x);

// Overdrive: main-scheduler passes run on the timer thread. While an audio
// engine has taken the scheduler over, turning overdrive on stops the timer
// and records the takeover time; turning it off resynchronises and restarts it.
void sched_set_overdrive(bool on);
bool sched_overdrive();
bool sched_takeover();
// The takeover record bound to "__takeover".
takeover_record *sched_takeover_record();

// A MIDI packet at scheduler level: the port's bytes, raw dispatch, the note
// parser (parse) and the port's message dispatch, stamped with time.
void sched_midipacket(void *port, uint8_t *bytes, double time, long length, scheduler *s, bool parse);

// ---- clocks ------------------------------------------------------------------------------------
// The class "clock" (defined with the old class interface); made on first use.
class_record *clock_class();
bool clock_is_valid(const void *x);
// Links the clock at base + offset into its effective list, behind clocks due
// at the same time; a linked clock moves.
void clock_insert(struct clock *c, double base, double offset);
// Links the clock into list's clock list at base + offset (taking it out of
// the list it is in first). The caller holds list's clock lock and the lock of
// the list the clock is in.
void clock_link(struct clock *c, scheduler *list, double base, double offset);
// Removes the clock from its list and cancels its queue element when that is
// waiting on the main queue. The caller holds the clock lock.
void clock_unlink(struct clock *c);
// Runs a clock a pass has just unlinked: sets its queue element, or calls its
// tick inside a scheduler event context.
void clock_fire(struct clock *c);
// The queue-element function of a clock that ticks on the main thread.
void clock_qelemtick(struct clock *c);
// The object whose freeing removes the clock (also bound to "clock_setowner").
void clock_setowner(struct clock *c, void *object);
// Gives a clock a queue element of its own so that it ticks on the main thread.
bool clock_tick_on_main(struct clock *c);
// Set once a clock was made for an object whose class keeps no per-object
// store (so it cannot carry the has-clocks mark); such objects are then
// searched for clocks whenever one is freed.
extern std::atomic<bool> g_storeless_clock_owners;

// dataclock: a clock whose tick passes a 16-bit payload to a callback.
struct dataclock;
using dataclock_fn = void (*)(void *owner, int16_t *payload);
dataclock *dataclock_create(void *owner, dataclock_fn callback, scheduler *s);
void dataclock_delay(dataclock *d, double ms, int16_t value);
void dataclock_unset(dataclock *d);
// dataqelem: a queue element whose function passes a 16-bit payload to a callback.
struct dataqelem;
dataqelem *dataqelem_create(void *owner, dataclock_fn callback);
void dataqelem_set(dataqelem *d, int16_t value);

// ---- the periodic timer ------------------------------------------------------------------------
// Kernel time before the time base: the monotonic clock in ms.
double systimer_rawtime();
// Moves the time base so that systimer_gettime reads ms; the poll target becomes ms.
void systimer_settime(double ms);
// systimer_settime(takeover time) when the two differ by more than tolerance ms.
void systimer_resync(double tolerance);
// The target of the next main-scheduler pass.
double systimer_polltarget();
// Sets the interval (values below 1 are stored as 1.0); a running timer is
// re-armed with it at its next tick.
void systimer_setinterval(double ms);
double systimer_getinterval();
// The period the running timer was armed with; 0 when none runs.
double systimer_interval_in_use();
bool systimer_running();
// The generation a new timer is armed with (it grows with every stop).
uint64_t systimer_generation();
// One tick of the periodic timer, given the generation it was armed with.
void systimer_tick(uint64_t generation);
// Asks the timer for a tick when the poll target reaches due (a main-scheduler
// clock's due time), besides its periodic ticks; the earliest request counts
// and the first tick that reaches it uses it up. A request no earlier than
// the pending one changes nothing.
void systimer_wake_for(double due);
// Asks the system timer for a tick at once (from any thread): a MIDI layer
// calls it when input arrives, so that the timer can sleep between clocks
// even while input ports are open.
void systimer_wake_now();
// The due time of the pending request for a tick, if any.
bool systimer_wake_request(double *due);
// For the main thread's scheduler service: when the real timer runs and due
// (a main-scheduler clock's due time) is ahead of now by at most the lead the
// timer wakes the main thread with, sleeps the calling thread to that instant
// and answers true with *target set to the poll target reached (also stored
// as the poll target). Otherwise answers false and leaves *target.
bool systimer_sleep_to(double due, double *target);
// Marks the calling thread as running at interrupt level (not the main thread).
void sched_markisr();

// Tests replace the raw time with a hand-driven one; null restores the clock.
void systimer_set_rawsource(double (*source)());

// ---- seams -----------------------------------------------------------------------------------
// The main thread's event handler (application). Every entry may be called
// from any thread; each asks for one service of its kind. Default: nothing.
struct MainThreadWaker {
    void (*wake_scheduler)();  // a scheduler service (mainthread_scheduler_service)
    void (*wake_queue)();      // a main-queue service
    void (*wake_sysqueue)();   // a system-queue service
    // Asks for a service pass after delay ms (the handler's one-shot wait).
    void (*wake_after)(double delay_ms);
};
MainThreadWaker &main_thread_waker();
void main_thread_waker_reset();

// The MIDI layer. Defaults: no input ports, nothing waiting, no dispatch.
struct midi_packet {
    void *port;
    uint8_t flags;
    long length;
    double time;
    uint8_t *bytes;  // the packet's bytes: inline, or a kernel block when owned
    bool owned;      // bytes is a kernel block the taker frees
    uint8_t inline_bytes[16];
};
// The fields of a port record that a packet at scheduler level writes (the
// port record's parse state, include/kiv/sysmidi.h).
using midi_port_fields = sysmidi_parsestate;
struct MidiSeams {
    bool (*has_input_ports)();                        // false
    bool (*input_pending)();                          // false
    long (*takepacket)(midi_packet *out);             // -1: nothing waiting
    midi_port_fields *(*port_fields)(void *port);     // null
    void (*dispatchraw)(long kind, scheduler *s, double time, void *port, const uint8_t *bytes, long length);
    void (*parsebytes)(void *port, const uint8_t *bytes, long length);
    void (*dispatchmessage)(scheduler *s, void *port, const uint8_t *bytes, long length);
    void (*shutdown)();
};
MidiSeams &midi_seams();
void midi_seams_reset();

// Parts built elsewhere that scheduling calls. Defaults do nothing and answer
// failure, except where the part exists already (noted at the entry).
struct SchedulerSeams {
    // Application: a debugger break is in progress (the main thread's pass waits).
    bool (*trace_inbreak)();  // false
    // Application: the kernel's trace flag (suspend and resume are posted).
    bool (*trace_flag)();  // false
    // Application: the alert with one OK button (posted off the main thread).
    void (*ouchstring)(const char *text);  // nothing
    // The global tempo keeper: "schedsuspended" and "schedresumed".
    void (*tempo_notify)(symbol *message);  // nothing
    // Deferred calls: queue fn(target, s, argc, argv) for the main thread.
    void *(*defer_low)(void *target, method fn, symbol *s, short argc, atom *argv);  // null
    // Outlets: an integer out of the suspend outlet.
    void *(*outlet_int)(void *outlet, int64_t n);  // outlet_int
    // Queue elements.
    void *(*qelem_new)(void *owner, method fn);  // null
    void (*qelem_set)(void *q);                  // nothing
    void (*qelem_unset)(void *q);                // nothing (under the main queue lock)
    void (*qelem_free)(void *q);                 // nothing
    // When the owner of a purged clock is a one-shot schedule record: frees it
    // (and its clock) and answers true. The owner may be any pointer a clock
    // was made with, so the function checks it before use.
    bool (*schedule_record_free)(void *owner);  // false
    // The main queue's disable value: sets it, answers the previous one.
    long (*queue_disable)(long value);  // 0
    // Defines the system queue's class "sysqelem".
    void (*sysqelem_classinit)();  // nothing
};
SchedulerSeams &scheduler_seams();
void scheduler_seams_reset();

}  // namespace kiv
