// Records of time keepers, their events and time objects, shared by the
// keeper (itm.cpp), the conversions (itmconvert.cpp) and the time values
// (timevalue.cpp); and the seam through which time values reach named time
// bases (setclock objects), which live in a later layer.
#pragma once

#include <map>
#include <mutex>
#include <vector>

#include "kiv/itm.h"

namespace kiv {

// An event list: events by tick time; equal times keep the order they were
// put in (a multimap inserts behind equal keys).
using itm_eventlist = std::multimap<double, itmclock *>;

}  // namespace kiv

struct itmclock {
    object_header header;
    double time;
    method callback;  // void callback(void *argument)
    int64_t userword;
    void *argument;
    int32_t permanent;
    int32_t quantum;
    symbol *listname;
    itm *keeper;
    void *timeobject;
    int32_t setwhilerunning;
    // Where the event sits while it is scheduled (list null otherwise).
    kiv::itm_eventlist *list;
    kiv::itm_eventlist::iterator where;
};

struct itm {
    object_header header;
    symbol *name;
    kiv::itm_eventlist *regular;
    kiv::itm_eventlist *permanent;
    std::vector<itm *> *siblings;
    struct scheduler *sched;
    double anchortime;
    double anchorticks;
    double eventtime;
    struct clock *regularclock;
    struct clock *permanentclock;
    int32_t running;
    int32_t passlimit;
    itmclock *lastpermanent;
    double tempo;
    double ticksperms;
    double mspertick;
    int32_t numerator;
    int32_t denominator;
    std::map<symbol *, kiv::itm_eventlist *> *eventlists;
    kiv::itm_eventlist *currentlist;
    char seekflag;
    itm_hostinfo hostinfo;
    int32_t refcount;
    double permanenttarget;
    itm_clocksource *source;
    symbol *sourcename;
    double basetick;
    int32_t basebar;
    int32_t basebeat;
    double baseunits;
    char resetbarcount;
    double lasttempo;
    char timesigchanged;
    double permanentmark;
    // Guards the event lists and the events' places in them: events are set
    // and unset on any thread while the keeper's scheduler runs its passes.
    // Held through a pass (its callbacks set and unset events of their own).
    std::recursive_mutex *lock;
};

struct time_object {
    object_header header;
    double ticks;
    double ms;
    double samples;
    double lookahead;
    symbol *unit;
    symbol *attribute;
    int32_t flags;
    void *owner;
    struct clock *clock;
    itmclock *event;  // the itm clock
    method callback;  // void callback(void *target, long defer)
    symbol *eventlist;
    symbol *listen;
    double nextdue;
    time_object *quantize;
    char defer;
    char attached;
    char pending;
    int32_t bars, beats, units;
    symbol *setclockname;
    void *target;
    void *minimum;  // atomarray
};

namespace kiv {

// The keeper's "now": the calling thread's scheduler time.
double itm_now();
// Sets bar, beat and units of the keeper's position at t (the rebased count).
void itm_position(itm *x, double t, int32_t *bar, int32_t *beat, double *units);
// Moves the bar-count base from position a to b.
void itm_rebase_barcount(itm *x, double a, double b);
// Builds the note value table (once) and looks names and tick counts up in it.
void itm_notevalues_init();
bool itm_notevalue_ticks(symbol *name, double *ticks480);
symbol *itm_notevalue_name(long ticks480);
// The keeper's tempo with the 120 fallback; its sample rate with the 44100 one.
double itm_tempo_of(itm *x);
double itm_sr_of(itm *x);
// Called by the keeper for the served time objects of permanent events.
void time_timesigchanged(time_object *t);
// The classes "time" and "itm_interface" (timevalue.cpp).
void time_initclasses();
// The notifications the scheduler sends the global keeper when it stops and
// resumes ("schedsuspended", "schedresumed").
void itm_scheduler_notify(symbol *message);

// Named time bases, built with the box objects. Defaults: no setclock exists;
// fdelay sets the clock on its scheduler and fgettime answers the scheduler
// time.
struct SetclockHooks {
    bool (*is_setclock)(void *x);
    void (*fdelay)(void *setclock, struct clock *c, double delay);
    double (*fgettime)(void *setclock);
};
SetclockHooks &setclock_hooks();
void setclock_hooks_reset();

}  // namespace kiv
