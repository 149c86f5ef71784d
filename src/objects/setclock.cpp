// "setclock": a named time base. Kernel clocks scheduled on it carry a due
// time in its own units and run when its time reaches them. Its time moves by
// messages (pass, add), follows the kernel's external or SMPTE time (ext,
// smpte), runs at a fraction of real time (mul) or interpolates between time
// values it receives (interp). The first object of a name owns it; later ones
// forward their messages to the owner and take over when it is freed.
//
// The schedule is a list of kernel clocks linked through their own fields, so
// clock_unset takes a clock out of it like out of a scheduler. It is changed
// only under the clock lock of the clocks' scheduler, so other threads may
// schedule and unset clocks on a setclock.
#include "objects/setclock.h"

#include <mutex>

#include "kernel/scheduler.h"
#include "kiv/clock.h"
#include "kiv/inlet.h"
#include "kiv/outlet.h"
#include "kiv/post.h"
#include "objects/control.h"
#include "objects/controlutil.h"
#include "os/os.h"
#include "patcher/loading.h"
#include "platform/itm_internal.h"

namespace kiv {
namespace {

using namespace control;

// Set at the end of setclock_initclass; until then is_setclock answers false and setclock_fdelay
// falls back to the scheduler.
class_record *g_setclock = nullptr;

symbol *S(const char *t) { return gensym(t); }

// The list of all setclock objects, owners and followers alike, hangs from the symbol _clox,
// linked through next.
t_setclock *list_head() { return static_cast<t_setclock *>(S("_clox")->thing); }
void set_list_head(t_setclock *x) { S("_clox")->thing = x; }

// Followers hold no time of their own, so messages are applied to the object at the end of the
// owner chain. The guard ends the walk after 1000 steps, should the links ever form a ring.
t_setclock *chain_end(t_setclock *x) {
    for (int guard = 0; x && x->owner && guard < 1000; guard++) x = x->owner;
    return x;
}

scheduler *sched_of(void *x) { return scheduler_fromobject(x); }

// Holds the clock lock of a scheduler's list for a scope.
struct ListLock {
    explicit ListLock(scheduler *s) : held(s ? scheduler_lock_list(s) : nullptr) {}
    ~ListLock() {
        if (held) os::critsec_exit(held->clocklock);
    }
    // The scheduler that scheduler_lock_list returned, or null. The destructor releases the lock
    // through this one and not through the scheduler that was passed in.
    scheduler *held;
};

// Inserts c by due time, after clocks with an equal time, so clocks due together run in the order
// they were scheduled. With 10 and 20 in the list, a new clock due at 10 lands between them. A
// clock already scheduled somewhere is moved, not duplicated.
void link_clock(t_setclock *x, struct clock *c, double due) {
    ListLock lock(c->sched);
    if (c->listcell) clock_unlink(c);
    c->due = due;
    c->base = due;
    struct clock **at = &x->head;
    while (*at && (*at)->due <= due) at = &(*at)->next;
    c->next = *at;
    *at = c;
    // A non-null listcell marks the clock as scheduled and tells which list head it hangs from, so
    // it can be unlinked without knowing the setclock.
    c->listcell = &x->head;
}

// Sets the update clock again after the interval (on the time source when
// there is one, else on the scheduler).
void rearm(t_setclock *x, double delay) {
    if (!x->update) return;
    if (x->source)
        setclock_fdelay(x->source, x->update, delay);
    else
        clock_fdelay2(x->update, delay, 0.0);
}

// Modes whose update clock sets itself again after each tick. The time of pass and add moves just
// when a message arrives.
bool self_updating(const t_setclock *x) {
    return x->mode == setclock_ext || x->mode == setclock_interp || x->mode == setclock_mul ||
           x->mode == setclock_smpte;
}

// Runs the clocks due by t, each with the setclock's time at its due time.
void run_due(t_setclock *x, double t) {
    scheduler *s = sched_of(x);
    for (;;) {
        struct clock *c;
        {
            // The lock covers just the unlinking. The clock is off the list and marked unscheduled
            // before it fires, so its function may schedule it again.
            ListLock lock(s);
            c = x->head;
            if (!c || t < c->due) break;
            x->head = c->next;
            c->next = nullptr;
            c->listcell = nullptr;
        }
        x->current = c->due;
        clock_fire(c);
    }
}

void update_tick(t_setclock *x) {
    double t = setclock_fgettime(x);
    double now = x->current;
    switch (x->mode) {
    case setclock_pass: now = t; break;
    case setclock_ext:
    case setclock_smpte: {
        double jump = t - x->current;
        if (jump > 500.0 || jump < -500.0) {
            ListLock lock(sched_of(x));
            for (struct clock *c = x->head; c; c = c->next) c->due = jump;
        }
        now = t;
        break;
    }
    case setclock_interp: {
        x->accumulator += x->step;
        // Interpolation stops one unit short of the next expected value, so the time can't
        // overtake a message that comes late. With base 100 and increment 10 it halts at 109.
        double cap = x->base + x->increment - 1.0;
        // The accumulator and step count in 1/1024 of a time unit.
        double v = x->accumulator / 1024.0;
        now = v < cap ? v : cap;
        break;
    }
    case setclock_mul:
        x->last = t;
        // A factor above 1 slows the time down: with an interval of 5 and a factor of 2, each tick
        // adds 2.5.
        now = x->current + x->step;
        break;
    default: break;
    }
    x->current = now;
    run_due(x, now);
    // run_due leaves current at the due time of the last clock it ran, so the new time is stored
    // again.
    x->current = now;
    if (self_updating(x)) rearm(x, x->interval);
}

int32_t decode_mode(symbol *m) {
    if (m == S("") || m == S("pass")) return setclock_pass;
    if (m == S("add")) return setclock_add;
    if (m == S("ext")) return setclock_ext;
    if (m == S("interp")) return setclock_interp;
    if (m == S("mul")) return setclock_mul;
    if (m == S("smpte")) return setclock_smpte;
    error("setclock: no mode %s", m->name);
    return setclock_invalid;
}

// Used by a new object whose name is free and by the heir in setclock_free. The mode is decoded
// here, so an unknown mode in a follower is reported when it takes over, not when it is created.
void take_ownership(t_setclock *x) {
    if (!x->update) x->update = clock_new_withscheduler(x, as_method(&update_tick), sched_of(x));
    x->name->thing = x;
    x->owner = nullptr;
    x->mode = decode_mode(x->modename);
    if (x->mode == setclock_mul) {
        x->current = x->last = scheduler_gettime_current();
        x->accumulator = 0.0;
        x->step = x->interval / x->factor;
        // The first tick starts the chain, and update_tick keeps it going. Interp is left out here
        // because its ticks begin with the first number received.
        rearm(x, 0.0);
    } else if (x->mode == setclock_ext || x->mode == setclock_smpte) {
        x->current = x->last = 0.0;
        rearm(x, 0.0);
    }
}

void *setclock_new(symbol *, long argc, atom *argv) {
    if (argc < 1 || argv[0].tag != atomtype_sym) {
        object_error(S("#B")->thing, "setclock: bad arguments");
        return nullptr;
    }
    auto *x = static_cast<t_setclock *>(object_alloc(g_setclock));
    if (!x) return nullptr;
    x->name = argv[0].value.s;
    x->modename = argc > 1 && argv[1].tag == atomtype_sym ? argv[1].value.s : S("");
    double factor = argc > 2 ? atom_getfloat(argv + 2) : 1.0;
    // The factor is a divisor in take_ownership, so zero becomes 1.
    x->factor = factor == 0.0 ? 1.0 : factor;
    x->inlet = floatin(x, 1);
    x->out = outlet_new(x, nullptr);
    // Must be set before take_ownership, which derives the step of mul from it.
    x->interval = 5.0;
    // A setclock bound to the name becomes the owner. Any other object there is an error, but the
    // box is still created, without an update clock. A free name is claimed.
    void *bound = x->name->thing;
    if (bound && is_setclock(bound))
        x->owner = static_cast<t_setclock *>(bound);
    else if (bound)
        object_error(x, "%s in use", x->name->name);
    else
        take_ownership(x);
    x->next = list_head();
    set_list_head(x);
    return x;
}

void setclock_float(t_setclock *y, double v) {
    t_setclock *x = chain_end(y);
    switch (x->mode) {
    case setclock_mul:
        // Zero can't be a divisor, so it leaves the rate as it was; the next tick is still brought
        // forward.
        if (v != 0.0) {
            x->factor = v;
            x->accumulator = 0.0;
            x->step = x->interval / v;
        }
        rearm(x, 0.0);
        break;
    case setclock_pass:
        x->current = v;
        update_tick(x);
        break;
    case setclock_add:
        x->current += v;
        update_tick(x);
        break;
    case setclock_interp: {
        // In interp the number is the distance to the next value, not a time. Say base is 100,
        // increment 10, interval 5, and 20 arrives 50 ms after the last number. Clocks due up to
        // 109 run, then current becomes 110. The step is 20 * 5 * 1024 / 50 = 2048, two units per
        // tick, so ten ticks cover the 20 units in the next 50 ms.
        double expected = x->base + x->increment - 1.0;
        x->current = expected;
        run_due(x, expected);
        x->current = expected + 1.0;
        x->increment = v;
        double now = scheduler_gettime_current();
        double elapsed = now - x->last;
        // Two numbers at the same scheduler time would otherwise divide by zero.
        if (elapsed <= 0.0) elapsed = 1.0;
        x->step = v * x->interval * 1024.0 / elapsed;
        x->last = now;
        x->accumulator = x->current * 1024.0;
        x->base = x->current;
        rearm(x, 0.0);
        break;
    }
    default: break;
    }
}

void setclock_int(t_setclock *x, int64_t v) { setclock_float(x, double(v)); }

// Limits the interval to 0.001 through 50000. In mul the step is derived again so that the rate
// stays the same: going from 5 to 10 with factor 2 changes the step from 2.5 to 5. A pending tick
// keeps its old delay.
void setclock_ft1(t_setclock *y, double v) {
    t_setclock *x = chain_end(y);
    x->interval = v < 0.001 ? 0.001 : v > 50000.0 ? 50000.0 : v;
    if (x->mode == setclock_mul) {
        x->accumulator = 0.0;
        x->step = x->interval / x->factor;
    }
}

void setclock_set(t_setclock *y, double v) {
    t_setclock *x = chain_end(y);
    // Pass and add take v as the new time; the other modes take it as an offset to the present
    // one.
    if (x->mode == setclock_pass || x->mode == setclock_add)
        x->current = v;
    else
        x->current += v;
    update_tick(x);
    if (self_updating(x)) rearm(x, x->interval);
}

void setclock_bang(t_setclock *x) {
    // The time comes from the owner but leaves through this box's own outlet.
    t_setclock *from = x->owner ? x->owner : x;
    if (from->mode == setclock_invalid) return;
    outlet_float(x->out, from->current);
}

void setclock_reset(t_setclock *y, double v) {
    t_setclock *x = chain_end(y);
    if (x->mode != setclock_interp) return;
    x->accumulator = x->base = x->current = x->last = v;
}

void setclock_clock(t_setclock *x, symbol *name) {
    if (x->mode == setclock_invalid) return;
    t_setclock *source = nullptr;
    if (name && name != S("")) {
        void *bound = name->thing;
        if (!bound || !is_setclock(bound)) {
            object_error(x, "%s not a setclock", name->name);
            return;
        }
        source = static_cast<t_setclock *>(bound);
    }
    // No name, or an empty one, gives a null source, which stands for the scheduler.
    x->source = source;
    if (x->mode == setclock_pass || x->mode == setclock_add) return;
    // The pending tick may sit on the scheduler or on another setclock's schedule, so it is taken
    // off before it moves to the new source.
    if (x->update) clock_unset(x->update);
    if (source) setclock_fdelay(source, x->update, 0.0);
}

void setclock_dblclick(t_setclock *x) {
    post("setclock %s at %.4f:", x->name->name, x->current);
    ListLock lock(sched_of(x));
    long k = 0;
    for (struct clock *c = x->head; c; c = c->next, k++)
        post(" %ld time %.4f fun %lx owner %s", k, c->due,
             static_cast<unsigned long>(reinterpret_cast<uintptr_t>(c->tick)),
             c->owner && !object_isnogood(c->owner) ? object_classname(c->owner)->name : "<none>");
}

void setclock_assist(t_setclock *, void *, long m, long a, char *s) {
    if (m == 1)
        assist_text(s, a == 0 ? " Time Values or Adjustments" : " Time Update Interval");
    else
        assist_text(s, " Current Time of Clock (bang Message)");
}

void method_fdelay(t_setclock *x, struct clock *c, double *delay) {
    if (delay) setclock_fdelay(x, c, *delay);
}
void method_delay(t_setclock *x, struct clock *c, long delay) { setclock_delay(x, c, int32_t(delay)); }
void method_unset(t_setclock *x, struct clock *c) { setclock_unset(x, c); }

void setclock_free(t_setclock *x) {
    {
        // Clocks still waiting are dropped, not handed to the heir. Their listcell points into
        // this record, so it is cleared before the memory goes.
        ListLock lock(sched_of(x));
        for (struct clock *c = x->head; c;) {
            struct clock *n = c->next;
            c->next = nullptr;
            c->listcell = nullptr;
            c = n;
        }
        x->head = nullptr;
    }
    if (x->update) {
        if (x->source) clock_unset(x->update);
        object_free(x->update);
        x->update = nullptr;
    }
    // The name goes to the first object this one owned.
    t_setclock *heir = nullptr;
    // New objects are put at the front of the list, so the heir is the follower created last. The
    // remaining followers are pointed at it.
    for (t_setclock *y = list_head(); y; y = y->next) {
        if (y == x || y->owner != x) continue;
        if (!heir) {
            heir = y;
            take_ownership(y);
        } else {
            y->owner = heir;
        }
    }
    if (!heir && !x->owner && x->name && x->name->thing == x) x->name->thing = nullptr;
    // Clock sources naming this one lose it.
    for (t_setclock *y = list_head(); y; y = y->next)
        if (y->source == x) y->source = nullptr;
    // Starting from the address of the symbol's own cell lets the first object be removed like any
    // other.
    t_setclock **at = reinterpret_cast<t_setclock **>(&S("_clox")->thing);
    while (*at && *at != x) at = &(*at)->next;
    if (*at) *at = x->next;
}

}  // namespace

// The null and object_isnogood tests come first so that object_class is asked about a live object.
bool is_setclock(void *x) { return x && g_setclock && !object_isnogood(x) && object_class(x) == g_setclock; }

void setclock_initclass() {
    static std::once_flag once;
    std::call_once(once, [] {
        class_record *c = class_new("setclock", as_method(&setclock_new), as_method(&setclock_free),
                                    long(sizeof(t_setclock)), nullptr, atomtype_gimme, 0);
        add(c, &setclock_int, "int", atomtype_long);
        add(c, &setclock_float, "float", atomtype_float);
        add(c, &setclock_ft1, "ft1", atomtype_float);
        add(c, &setclock_set, "set", atomtype_float);
        add(c, &setclock_bang, "bang");
        add(c, &setclock_reset, "reset", atomtype_deffloat);
        add(c, &setclock_clock, "clock", atomtype_defsym);
        add(c, &setclock_dblclick, "dblclick", atomtype_cant);
        add(c, &setclock_assist, "assist", atomtype_cant);
        add(c, &method_delay, "delay", atomtype_cant);
        add(c, &method_fdelay, "fdelay", atomtype_cant);
        add(c, &method_unset, "unset", atomtype_cant);
        class_register(gensym("box"), c);
        g_setclock = c;
        const char gimme[] = {char(atomtype_gimme), 0};
        newobj_table_register(gensym("setclock"), as_method(&setclock_new), gimme);
        SetclockHooks &h = setclock_hooks();
        h.is_setclock = is_setclock;
        h.fdelay = setclock_fdelay;
        h.fgettime = setclock_fgettime;
    });
}

}  // namespace kiv

using namespace kiv;

void setclock_fdelay(void *p, struct clock *c, double delay) {
    if (!c) return;
    // Callers may pass null or another object and get an ordinary scheduler delay.
    if (!p || !is_setclock(p)) {
        clock_fdelay2(c, delay, 0.0);
        return;
    }
    auto *x = static_cast<t_setclock *>(p);
    // The due time is in the setclock's units, not milliseconds: at time 200, a delay of 50 is due
    // at 250.
    link_clock(x, c, x->current + delay);
}

void setclock_delay(void *x, struct clock *c, int32_t delay) { setclock_fdelay(x, c, double(delay)); }

// The setclock isn't needed, since the clock itself records the list it is in.
void setclock_unset(void *, struct clock *c) {
    if (c) clock_unset(c);
}

double setclock_fgettime(void *p) {
    if (!p || !is_setclock(p)) return scheduler_gettime_current();
    auto *x = static_cast<t_setclock *>(p);
    switch (x->mode) {
    case setclock_pass:
    case setclock_add:
    case setclock_mul: return x->current;
    case setclock_ext:
    case setclock_smpte: return 0.0;  // nothing advances the external and SMPTE times yet
    default: return scheduler_gettime_current();
    }
}

double setclock_getftime(void *x, double *out) {
    double t = setclock_fgettime(x);
    if (out) *out = t;
    return t;
}

int32_t setclock_gettime(void *x) {
    double t = setclock_fgettime(x);
    // Converting a double outside the int32 range is undefined in C++, so such times are held at
    // the ends of the range. Others lose their fraction: 12.9 gives 12.
    return t >= 2147483647.0 ? INT32_MAX : t <= -2147483648.0 ? INT32_MIN : int32_t(t);
}
