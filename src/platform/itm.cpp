// Time keepers: transports counting ticks at a tempo, with one-shot events
// (the regular list), events that run each time the transport passes them
// (permanent lists), start, stop, seek, tempo and time-signature changes, and
// the clock sources a keeper follows (its own "internal" transport or a
// source another component feeds).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "kernel/class_internal.h"
#include "kernel/scheduler.h"
#include "kiv/atom.h"
#include "kiv/attribute.h"
#include "kiv/class.h"
#include "kiv/clock.h"
#include "kiv/eventcontext.h"
#include "kiv/obex.h"
#include "kiv/object.h"
#include "kiv/post.h"
#include "kiv/registration.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "platform/itm_internal.h"

namespace kiv {
namespace {

constexpr int32_t kEventKind = 11;  // event contexts of keeper events

// Guards g_keepers, g_sources and g_source_order, and the sibling vectors hung on the keepers. It
// is not recursive, so a function holding it must release it before calling another that takes it,
// as itm_getnamed does before itm_new.
std::mutex g_tables_lock;
std::unordered_map<symbol *, itm *> g_keepers;                  // the first keeper of each name
std::unordered_map<symbol *, itm_clocksource *> g_sources;      // sources by name
std::vector<symbol *> g_source_order;                           // names in creation order
itm_clocksource *g_internal = nullptr;
itm_clocksource *g_default_source = nullptr;
symbol *g_default_source_name = nullptr;
itm *g_global = nullptr;
double g_resolution = 480.0;
bool g_initialised = false;
class_record *g_itm_class = nullptr;
class_record *g_itmclock_class = nullptr;
class_record *g_source_class = nullptr;

symbol *S(const char *t) { return gensym(t); }

template <typename F>
method as_fn(F *f) {
    return reinterpret_cast<method>(reinterpret_cast<void (*)()>(f));
}

// ---- sources ---------------------------------------------------------------------------------

void send_getsr(double *out) {
    // Leaves *out untouched when no object is bound to the symbol or it has no such method.
    // itm_sr_of presets 0.0 and turns that into 44100.
    void *dsp = S("dsp")->thing;
    if (dsp && !object_isnogood(dsp) && object_getmethod(dsp, S("getsr"))) object_method(dsp, S("getsr"), out);
}

void internal_gettime(itm_clocksource *, itm *x, double *out) {
    if (x->running) {
        // While one of this keeper's events runs, time stands still at the event's own tick. Zero
        // doubles as "no event", so an event at tick 0 gets the computed position instead. Outside
        // events the position is the anchor plus elapsed milliseconds times the rate: with anchor
        // 480 and 0.96 ticks per ms, 500 ms later gives 960.
        double e = itm_eventtime(x);
        *out = e != 0.0 ? e : (itm_now() - x->anchortime) * x->ticksperms + x->anchorticks;
    } else {
        *out = x->anchorticks;
    }
}
int32_t internal_getstate(itm_clocksource *, itm *x) { return x->running; }
void internal_gettempo(itm_clocksource *, itm *x, double *out) { *out = x->tempo; }
void internal_gettimesig(itm_clocksource *, itm *x, int32_t *n, int32_t *d) {
    *n = x->numerator;
    *d = x->denominator;
}
void source_getsr(itm_clocksource *, itm *, double *out) { send_getsr(out); }

// Placeholders of a source made by name, until its provider replaces them.
void placeholder_gettime(itm_clocksource *, itm *, double *out) { *out = 0.0; }
int32_t placeholder_getstate(itm_clocksource *, itm *) { return 0; }
void placeholder_gettempo(itm_clocksource *, itm *, double *out) { *out = 127.0; }
void placeholder_gettimesig(itm_clocksource *, itm *, int32_t *n, int32_t *d) {
    *n = 4;
    *d = 4;
}

// Recognised by its gettime function, not by its name. Only for such a source do the anchor fields
// and x->tempo drive the position.
bool is_internal(const itm *x) { return x->source && x->source->gettime == internal_gettime; }

// A keeper without a source counts as stopped.
int32_t source_state(itm *x) { return x->source ? x->source->getstate(x->source, x) : 0; }

// ---- lists -------------------------------------------------------------------------------------

using ListsLock = std::lock_guard<std::recursive_mutex>;

// c->where is meaningful only while c->list is set. Erasing goes by iterator, not by key, so
// callers may change c->time before calling this.
void list_remove(itmclock *c) {
    if (c->list) c->list->erase(c->where);
    c->list = nullptr;
}

void list_insert(itm_eventlist *l, itmclock *c) {
    // The key is a copy of c->time. Changing the time of a listed event does not move it, so the
    // event has to be removed and inserted again.
    c->where = l->insert(std::make_pair(c->time, c));
    c->list = l;
}

// The first event of the list at or after tick t.
itmclock *first_at_or_after(itm_eventlist *l, double t) {
    auto it = l->lower_bound(t);
    return it == l->end() ? nullptr : it->second;
}

// Called with the keeper's lock held. A created list belongs to the keeper and is deleted by
// itm_deleteeventlist or itm_free.
itm_eventlist *named_list(itm *x, symbol *name, bool create) {
    auto it = x->eventlists->find(name);
    if (it != x->eventlists->end()) return it->second;
    if (!create) return nullptr;
    auto *l = new itm_eventlist;
    (*x->eventlists)[name] = l;
    return l;
}

// ---- clock arithmetic -------------------------------------------------------------------------

void updatetempo(itm *x) {
    // Caches both conversion rates, so it must run again after a change of tempo or source. At 480
    // ticks per quarter and tempo 120, ticksperms is 480 * 120 / 60000 = 0.96 and mspertick is
    // about 1.0417.
    double t = itm_tempo_of(x);
    x->ticksperms = g_resolution * t / 60000.0;
    x->mspertick = 60000.0 / (g_resolution * t);
}

double tickstoschedms(itm *x, double t) {
    // The internal transport converts from its anchor, while another source is measured from its
    // present position. With anchor 480 at 1000 ms and tempo 120, tick 960 falls at 1000 + 480 *
    // 1.0417 = 1500 ms.
    if (is_internal(x)) return (t - x->anchorticks) * x->mspertick + x->anchortime;
    return (t - itm_getticks(x)) * x->mspertick + itm_now();
}

void arm(struct clock *c, itm *x, double ticks) {
    double now = itm_now();
    double at = tickstoschedms(x, ticks);
    // A tick that has already passed fires at once rather than at a time in the past.
    clock_fset(c, at > now ? at : now);
}

void pokepermanent(itm *x, itmclock *e) {
    // The target is kept so that permanenttick can tell which event it was woken for, even when
    // the clock fires a few ticks late.
    x->permanenttarget = e->time;
    arm(x->permanentclock, x, e->time);
}

void rearm(itm *x) {
    ListsLock hold(*x->lock);
    // One clock serves each list, so only the nearest event is armed. For the regular list that is
    // the first entry, even if overdue. For the permanent list it is the first entry from the
    // current position on, since passed events stay listed.
    double c = itm_getticks(x);
    if (!x->regular->empty()) arm(x->regularclock, x, x->regular->begin()->first);
    if (itmclock *e = first_at_or_after(x->permanent, c)) pokepermanent(x, e);
}

// True when the calling thread is running an event of this keeper.
bool in_event_of(itm *x) {
    // Walks outward through the enclosing contexts, so an event is found even when another
    // object's event is nested inside it.
    for (eventcontext *c = eventcontext_get(); c; c = c->enclosing)
        if (c->kind == kEventKind && c->object == x) return true;
    return false;
}

void run_event(itm *x, itmclock *e) {
    eventcontext_begin(kEventKind, 0, 0, x);
    // The event time is set only after the context is open, because itm_eventtime reads it through
    // that context. During the callback itm_getticks therefore answers the exact scheduled tick.
    // The event itself is not touched after its callback, which may have released it.
    x->eventtime = e->time;
    if (e->callback) method_as<void (*)(void *)>(e->callback)(e->argument);
    x->eventtime = 0.0;
    eventcontext_end();
}

// ---- passes ------------------------------------------------------------------------------------

void regulartick(itm *x) {
    if (!source_state(x)) return;
    // The lock stays held while callbacks run. It is recursive, so a callback can set, unset or
    // seek on the same keeper from this thread.
    ListsLock hold(*x->lock);
    x->seekflag = 0;
    double c = itm_getticks(x);
    for (int32_t i = 0; i < x->passlimit; i++) {
        if (x->regular->empty()) break;
        itmclock *e = x->regular->begin()->second;
        // Events up to 3 ticks ahead run now, and the first one further off re-arms the clock and
        // ends the pass. At position 957.5 an event at 960 runs, but one at 961 waits.
        if (e->time > c && e->time - c > 3.0) {
            itm_poke(x, e->time);
            break;
        }
        // Detached before it runs, so that the callback can schedule the same event again.
        // Removing it afterwards would undo that.
        list_remove(e);
        e->keeper = nullptr;
        run_event(x, e);
        // A seek in the callback has moved the listed events and re-armed the clocks, so the
        // position c taken at the start no longer applies.
        if (x->seekflag) break;
    }
}

// Runs the list's events due at now; answers the next pending event, and
// whether the end of the list was reached.
itmclock *runpermanent(itm *x, itm_eventlist *l, double now, bool *atend) {
    // The mark left by the last pass or seek shows how far events have been handled. This pass
    // covers up to one tick ahead, so it moves the mark to now + 1.
    double last = x->permanentmark;
    x->seekflag = 0;
    x->permanentmark = now + 1.0;
    *atend = false;
    // Events stay in their list; a callback may add or remove events, so the
    // walk picks up where it was by time and order rather than by iterator.
    std::vector<itmclock *> order;
    order.reserve(l->size());
    // The list is sorted by time, so the copy can end at the first event beyond the window.
    for (auto &p : *l) {
        if (p.first > now + 1.0) break;
        order.push_back(p.second);
    }
    for (itmclock *e : order) {
        if (e->list != l) continue;  // unset by an earlier callback
        bool run = false;
        if (e->time > now && e->time <= now + 1.0)
            run = true;
        else if (e->time == now)
            run = true;
        else if (e->time < now)
            run = e->time >= now - 1.0 && e->time >= last;
        if (!run) continue;
        x->lastpermanent = e;
        run_event(x, e);
        // Returning with *atend still false tells permanenttick to look for the next event from
        // the new position.
        if (x->seekflag) return nullptr;
    }
    // lower_bound includes equal keys, so the search starts just above now + 1. Otherwise an event
    // exactly on the edge, already run in this pass, would be found again.
    if (itmclock *next = first_at_or_after(l, std::nextafter(now + 1.0, HUGE_VAL))) return next;
    *atend = true;
    return nullptr;
}

void permanenttick(itm *x) {
    if (!source_state(x)) return;
    ListsLock hold(*x->lock);
    x->lastpermanent = nullptr;
    double c = itm_getticks(x);
    double s = x->permanenttarget;
    // A clock up to 5 ticks late is treated as on time. For target 960 and position 962.3, c
    // becomes 960 and the event matches exactly; without this it would lie below 961.3, the oldest
    // tick the pass accepts, and be skipped. A negative target means that none has been set.
    if (s >= 0.0 && c - s > 0.0 && c - s <= 5.0) c = s;
    bool atend = false;
    itmclock *pending = runpermanent(x, x->permanent, c, &atend);
    // A callback may have stopped the transport, and then nothing is armed.
    if (!source_state(x)) return;
    if (pending) {
        pokepermanent(x, pending);
    } else if (!atend) {
        // After a seek the old position is stale, so the next event is sought from where the
        // transport is now.
        if (x->seekflag) c = itm_getticks(x);
        if (itmclock *e = first_at_or_after(x->permanent, c)) pokepermanent(x, e);
    }
}

void reevaluatepermanent(itm *x) {
    ListsLock hold(*x->lock);
    std::vector<itmclock *> events;
    // Copied first, so the list is not being iterated while the time objects respond to the new
    // meter.
    for (auto &p : *x->permanent) events.push_back(p.second);
    for (itmclock *e : events)
        if (e->timeobject) time_timesigchanged(static_cast<time_object *>(e->timeobject));
    if (itmclock *e = first_at_or_after(x->permanent, itm_getticks(x)))
        if (e != x->lastpermanent) pokepermanent(x, e);
}

// ---- transport -----------------------------------------------------------------------------------

void setstate(itm *x, long state) {
    // The position is read while the old running state still holds, then frozen as the anchor.
    // Setting running first would make the internal source count the time spent stopped.
    x->anchorticks = itm_getticks(x);
    x->anchortime = itm_now();
    if (state) {
        updatetempo(x);
        x->running = 1;
        double p = itm_getticks(x);
        // Old and new position are equal, so this is no jump. It resets the permanent mark, brings
        // overdue events that were set while stopped up to p, realigns quantized ones and arms
        // both clocks if the source runs.
        itm_seek(x, p, p, 0);
        object_notify(x, S("start"), nullptr);
    } else {
        x->running = 0;
        // Only the regular clock is cancelled. With the internal source, a permanent clock still
        // pending finds the transport stopped and returns.
        clock_unset(x->regularclock);
        object_notify(x, S("stop"), nullptr);
    }
}

void settimesignature_at(itm *x, int32_t n, int32_t d, double at, int32_t bar) {
    // Passing -1 for both means "from the current position". Otherwise tick at becomes beat 1 of
    // the given bar. The base is updated even when the meter itself stays the same.
    if (at != -1.0 || bar != -1) {
        x->basetick = at;
        x->basebar = bar;
        x->basebeat = 1;
        x->baseunits = 0.0;
    } else {
        // Done while the old numerator and denominator are still stored, before the new meter
        // replaces them.
        itm_rebase_barcount(x, 0.0, itm_getticks(x));
    }
    if (d == 0) d = 1;
    bool changed = n != x->numerator || d != x->denominator;
    x->numerator = n;
    x->denominator = d;
    if (!changed) return;
    object_notify(x, S("timesigchanged"), nullptr);
    reevaluatepermanent(x);
    // Remembered for the next itm_seek, which then recomputes the bar count or, when going back
    // before the base, starts it over.
    x->timesigchanged = 1;
}

// ---- attributes ----------------------------------------------------------------------------------

kiv_err one_atom(long *count, atom **atoms) {
    // Uses the caller's atom if there is one, otherwise allocates one that passes to the caller.
    // The getters write to *atoms only after this has succeeded.
    if (!*count || !*atoms) {
        *atoms = static_cast<atom *>(sysmem_newptr(sizeof(atom)));
        if (!*atoms) return -1;
    }
    *count = 1;
    return 0;
}

kiv_err get_sr(itm *x, void *, long *count, atom **atoms) {
    if (one_atom(count, atoms)) return -1;
    atom_setfloat(*atoms, itm_getsr(x));
    return 0;
}
kiv_err set_refused(itm *, void *, long, atom *) { return -1; }
kiv_err get_tempo(itm *x, void *, long *count, atom **atoms) {
    if (one_atom(count, atoms)) return -1;
    atom_setfloat(*atoms, itm_gettempo(x));
    return 0;
}

kiv_err set_tempo(itm *x, void *, long count, atom *atoms) {
    if (count < 1) return -1;
    double v = atom_getfloat(atoms);
    // A refused value is reported to the user but still answers 0, and the old tempo stays in
    // force.
    if (v <= 0.0) {
        error("cannot set master clock tempo negative or zero");
        return 0;
    }
    if (v == x->lasttempo) return 0;
    // Only the internal transport takes its tempo from here. With another source updatetempo asks
    // that source, whatever v is.
    if (is_internal(x)) x->tempo = v;
    // The anchor must move before the rate changes, so that past ticks keep their old rate. After
    // 1000 ms at tempo 120 the position is 960. Going to 60 then continues from 960 at 0.48 ticks
    // per ms; without the sync, the same 1000 ms would be recounted as 480 ticks.
    itm_sync(x);
    updatetempo(x);
    if (x->running || source_state(x)) rearm(x);
    x->lasttempo = v;
    return 0;
}

void setclocksource(itm *x, symbol *n) {
    itm_clocksource *src = (n == S("") || n == S("default")) ? g_default_source : itm_clocksource_getnamed(n, 1);
    if (!src || src == x->source) return;
    // Read from the old source before the switch. Together with q, read from the new one, it gives
    // the distance by which pending events must move.
    double p = itm_getticks(x);
    // The internal source is shared without attachment, so only other sources are attached and
    // detached.
    if (x->source && x->source != g_internal) object_detach_byptr(x, x->source);
    if (src != g_internal) object_attach_byptr(x, src);
    x->source = src;
    x->sourcename = (n == S("") || n == S("default")) ? g_default_source_name : n;
    double t = 120.0;
    src->gettempo(src, x, &t);
    atom a;
    atom_setfloat(&a, t > 0.0 ? t : 120.0);
    set_tempo(x, nullptr, 1, &a);
    double q = itm_getticks(x);
    // Pending events keep their distance from the position. Moving from 960 to a source standing
    // at 0 shifts an unquantized event from 1200 to 240.
    itm_seek(x, p, q, 0);
    updatetempo(x);
}

kiv_err get_clocksource(itm *x, void *, long *count, atom **atoms) {
    if (one_atom(count, atoms)) return -1;
    atom_setsym(*atoms, x->sourcename ? x->sourcename : S(""));
    return 0;
}
kiv_err set_clocksource(itm *x, void *, long count, atom *atoms) {
    symbol *n = S("");
    // An empty or non-symbol argument leaves the empty name, which selects the default source.
    if (count > 0 && atoms[0].tag == atomtype_sym) n = atoms[0].value.s;
    setclocksource(x, n);
    return 0;
}
kiv_err get_resetbarcount(itm *x, void *, long *count, atom **atoms) {
    if (one_atom(count, atoms)) return -1;
    atom_setlong(*atoms, x->resetbarcount);
    return 0;
}
kiv_err set_resetbarcount(itm *x, void *, long count, atom *atoms) {
    if (count > 0) x->resetbarcount = atom_getlong(atoms) ? 1 : 0;
    return 0;
}
kiv_err get_externalsync(itm *x, void *, long *count, atom **atoms) {
    if (one_atom(count, atoms)) return -1;
    atom_setlong(*atoms, is_internal(x) ? 0 : 1);
    return 0;
}

// ---- notifications ---------------------------------------------------------------------------------

struct notifymult_record {
    // Bits choose which fields count: 1 tempo, 2 state, 4 the two tick values, 8 timesig. They
    // combine, so 5 means tempo and seek. The sender passes this record as an untyped pointer, so
    // its layout must match on both sides.
    int32_t flags;
    double tempo;
    double oldticks;
    double newticks;
    int32_t state;
    void *timesig;
};
struct timesig_record {
    int32_t numerator;
    int32_t denominator;
    // When bartick and bar are both -1, the meter applies from the current position.
    double bartick;
    int32_t bar;
};

void apply_timesig(itm *x, const timesig_record *r) {
    if (r) settimesignature_at(x, r->numerator, r->denominator, r->bartick, r->bar);
}

void *itm_notify(itm *x, symbol *, symbol *msg, void *, void *data) {
    scheduler *current = scheduler_get();
    if (!current) current = main_scheduler();
    // Several keepers can follow one source from different schedulers. Each reacts only when
    // notified from its own scheduler; a thread without one counts as the main scheduler.
    if (current != x->sched) return nullptr;
    if (msg == S("updatestate")) {
        // Here the pointer itself carries the state number and is not dereferenced. The other
        // messages point to their data.
        setstate(x, long(reinterpret_cast<intptr_t>(data)));
    } else if (msg == S("tempo")) {
        if (data) object_attr_setfloat(x, S("tempo"), *static_cast<double *>(data));
    } else if (msg == S("seek")) {
        if (data) itm_seek(x, static_cast<double *>(data)[0], static_cast<double *>(data)[1], 0);
    } else if (msg == S("timesigchanged")) {
        apply_timesig(x, static_cast<timesig_record *>(data));
    } else if (msg == S("notifymult") && data) {
        auto *r = static_cast<notifymult_record *>(data);
        // State comes first and meter last, so the seek already works with the new tempo, and the
        // meter is applied at the position after the seek.
        if (r->flags & 2) setstate(x, r->state);
        if (r->flags & 1) object_attr_setfloat(x, S("tempo"), r->tempo);
        if (r->flags & 4) itm_seek(x, r->oldticks, r->newticks, 0);
        if (r->flags & 8) apply_timesig(x, static_cast<timesig_record *>(r->timesig));
    }
    return nullptr;
}

// ---- host info -----------------------------------------------------------------------------------------

void hostinfo_update(itm_hostinfo *h) {
    itm *x = h->keeper;
    if (!x) return;
    h->cleared[0] = h->cleared[1] = 0;
    h->flags = 0;
    h->running = source_state(x);
    itm_gettimesignature(x, &h->numerator, &h->denominator);
    // In quarter notes: a denominator of 8 gives 0.5.
    h->beatlength = float(4.0 / h->denominator);
    double c = itm_getticks(x);
    // Ticks become quarter notes, so tick 960 at resolution 480 is 2.0.
    h->position = c / g_resolution;
    double units = 0.0;
    itm_position(x, c, &h->bar, &h->beat, &units);
    h->units = units / g_resolution;
    h->flags |= 0x1e;
    h->tempo = itm_tempo_of(x);
    // At 44100 Hz and tempo 120 this is 22050. itm_tempo_of answers a positive value, so the
    // division is defined.
    h->samplesperquarter = itm_sr_of(x) * 60.0 / h->tempo;
}

// ---- freeing ---------------------------------------------------------------------------------------------

void itm_free(itm *x) {
    {
        // The keeper leaves the name table first, so itm_getnamed can no longer hand it out while
        // the rest is taken down.
        std::lock_guard<std::mutex> hold(g_tables_lock);
        if (x->siblings) {
            auto &v = *x->siblings;
            v.erase(std::remove(v.begin(), v.end(), x), v.end());
            auto it = g_keepers.find(x->name);
            if (it != g_keepers.end() && it->second == x) {
                g_keepers.erase(it);
                // If the keeper that stood for the name goes, the oldest remaining sibling takes
                // its place. The last one to leave deletes the shared vector.
                if (!v.empty()) g_keepers[x->name] = v.front();
            }
            if (v.empty()) delete x->siblings;
            x->siblings = nullptr;
        }
    }
    if (x->source && x->source != g_internal) object_detach_byptr(x, x->source);
    // The clocks go before the lists their tick functions read.
    if (x->regularclock) object_free(x->regularclock);
    if (x->permanentclock) object_free(x->permanentclock);
    x->regularclock = x->permanentclock = nullptr;
    x->lock->lock();
    auto release = [](itm_eventlist *l) {
        if (!l) return;
        for (auto &p : *l) {
            // Events belong to whoever made them and outlive the keeper. Clearing both links makes
            // a later itmclock_unset return at once instead of reaching into freed memory.
            p.second->list = nullptr;
            p.second->keeper = nullptr;
        }
        delete l;
    };
    release(x->regular);
    release(x->permanent);
    if (x->eventlists) {
        for (auto &p : *x->eventlists) release(p.second);
        delete x->eventlists;
    }
    x->regular = x->permanent = nullptr;
    x->eventlists = nullptr;
    x->lock->unlock();
    delete x->lock;
    x->lock = nullptr;
    object_unregister(x);
}

itmclock *itmclock_ctor(void *argument, void *timeobject, method callback, int64_t userword, long permanent) {
    return itmclock_new(argument, timeobject, callback, userword, permanent);
}

void add_attr(class_record *c, const char *name, const char *type, method get, method set) {
    class_addattr(c, attribute_new(name, S(type), 0, get, set));
}

}  // namespace

// ---- shared helpers -----------------------------------------------------------------------------------------

double itm_now() { return scheduler_gettime_current(); }

double itm_tempo_of(itm *x) {
    double t = 0.0;
    if (x && x->source) x->source->gettempo(x->source, x, &t);
    // The fallback also keeps updatetempo from dividing by zero when a source answers 0 or
    // nothing.
    return t > 0.0 ? t : 120.0;
}

double itm_sr_of(itm *x) {
    double s = 0.0;
    if (x && x->source) x->source->getsr(x->source, x, &s);
    return s > 0.0 ? s : 44100.0;
}

void itm_scheduler_notify(symbol *message) {
    if (g_global) object_notify(g_global, message, nullptr);
}

}  // namespace kiv

using namespace kiv;

// ---- exported ---------------------------------------------------------------------------------------------

void itm_initclass(void) {
    if (g_initialised) return;
    // Set before the work begins, so a nested call returns at once.
    g_initialised = true;
    time_initclasses();
    // The free method is itmclock_unset, so freeing an event also takes it out of its keeper's
    // list.
    g_itmclock_class = class_new("itmclock", as_fn(&itmclock_ctor), as_fn(&itmclock_unset), long(sizeof(itmclock)),
                                 nullptr, atomtype_cant, 0);
    class_register(S("nobox"), g_itmclock_class);
    g_itm_class = class_new("itm", nullptr, as_fn(&itm_free), long(sizeof(itm)), nullptr, 0);
    class_addmethod(g_itm_class, as_fn(&itm_notify), "notify", atomtype_cant, 0);
    add_attr(g_itm_class, "sr", "float64", as_fn(&get_sr), as_fn(&set_refused));
    add_attr(g_itm_class, "tempo", "float64", as_fn(&get_tempo), as_fn(&set_tempo));
    add_attr(g_itm_class, "clocksource", "symbol", as_fn(&get_clocksource), as_fn(&set_clocksource));
    add_attr(g_itm_class, "resetbarcount", "char", as_fn(&get_resetbarcount), as_fn(&set_resetbarcount));
    add_attr(g_itm_class, "externalsync", "char", as_fn(&get_externalsync), nullptr);
    class_register(S("nobox"), g_itm_class);
    // Must exist before the next source lookup, since itm_clocksource_getnamed creates nothing
    // without this class.
    g_source_class = class_new("itm_clocksource", nullptr, nullptr, long(sizeof(itm_clocksource)), nullptr, 0);
    g_resolution = 480.0;
    g_internal = itm_clocksource_getnamed(S("internal"), 1);
    // Replaces the placeholders the source was created with. getsr stays, as it asks the audio
    // side in either case.
    g_internal->gettime = internal_gettime;
    g_internal->getstate = internal_getstate;
    g_internal->gettempo = internal_gettempo;
    g_internal->gettimesig = internal_gettimesig;
    // Set before the global keeper is made, because itm_new falls back to this source when no name
    // is given.
    g_default_source = g_internal;
    g_default_source_name = S("internal");
    g_global = itm_new(S("internal"), main_scheduler(), nullptr);
    if (g_global) {
        S("##plugsync_host##")->thing = &g_global->hostinfo;
        // These references stay with the module, so balanced reference and dereference calls by
        // others do not bring the count down to the point of freeing.
        itm_reference(g_global);
        itm_reference(g_global);
    }
    scheduler_seams().tempo_notify = itm_scheduler_notify;
}

itm *itm_new(symbol *name, struct scheduler *s, symbol *sourcename) {
    if (!g_itm_class || !name) return nullptr;
    auto *x = static_cast<itm *>(object_alloc(g_itm_class));
    if (!x) return nullptr;
    x->name = name;
    x->lock = new std::recursive_mutex;
    x->regular = new itm_eventlist;
    x->permanent = new itm_eventlist;
    x->eventlists = new std::map<symbol *, itm_eventlist *>;
    x->sched = s ? s : main_scheduler();
    // Stores the scheduler under this key before the two clocks are made on it.
    object_obex_storeflags(x, S("#S"), x->sched, 2);
    x->regularclock = clock_new_withscheduler(x, as_fn(&regulartick), x->sched);
    x->permanentclock = clock_new_withscheduler(x, as_fn(&permanenttick), x->sched);
    x->passlimit = 300;
    x->tempo = 120.0;
    // Equal to the starting tempo, so setting 120 on a new keeper is treated as no change.
    x->lasttempo = 120.0;
    x->numerator = 4;
    x->denominator = 4;
    x->permanenttarget = -1.0;
    x->basebar = 1;
    x->basebeat = 1;
    x->hostinfo.beatlength = 1.0f;
    x->hostinfo.update = hostinfo_update;
    x->hostinfo.keeper = x;
    if (sourcename && sourcename != S("")) {
        x->source = itm_clocksource_getnamed(sourcename, 1);
        x->sourcename = sourcename;
    } else {
        x->source = g_default_source;
        x->sourcename = g_default_source_name;
    }
    // Needs the source chosen above, because the rates come from the source's tempo.
    updatetempo(x);
    {
        std::lock_guard<std::mutex> hold(g_tables_lock);
        auto it = g_keepers.find(name);
        if (it != g_keepers.end()) {
            // All keepers of one name share a single vector; g_keepers points only to one of them,
            // and the others are reached through it.
            x->siblings = it->second->siblings;
        } else {
            g_keepers[name] = x;
            x->siblings = new std::vector<itm *>;
        }
        x->siblings->push_back(x);
    }
    object_register(S("nobox"), symbol_unique(), x);
    if (x->source && x->source != g_internal) object_attach_byptr(x, x->source);
    itm_notevalues_init();
    return x;
}

itm *itm_getnamed(symbol *name, struct scheduler *s, symbol *sourcename, long create) {
    if (!name || name == S("") || name == S("<default>")) {
        // Without a usable name the keeper is called after its source. With source "ext" given, an
        // empty name looks for keeper "ext"; with no source it looks for "internal".
        bool named = sourcename && sourcename != S("") && sourcename != S("<default>");
        name = named ? sourcename : S("internal");
    }
    if (!s) s = main_scheduler();
    {
        std::lock_guard<std::mutex> hold(g_tables_lock);
        auto it = g_keepers.find(name);
        if (it != g_keepers.end()) {
            // A name can have one keeper per scheduler, so the scheduler must match too. The
            // keeper in the table is tried first, then its siblings.
            if (it->second->sched == s) return it->second;
            for (itm *k : *it->second->siblings)
                if (k->sched == s) return k;
        }
    }
    // Reached with the table lock released, since itm_new takes it again. sourcename matters only
    // for a newly made keeper; one already found keeps its source.
    return create ? itm_new(name, s, sourcename) : nullptr;
}

itm *itm_getglobal(void) { return g_global; }

itm *itm_getfromarg(void *object, symbol *name) {
    scheduler *s = main_scheduler();
    scheduler *own = object ? scheduler_fromobject(object) : nullptr;
    // An object's own scheduler is used only if its owner carries a plug-in interface whose
    // plugcontext is 1. In other cases the keeper lives on the main scheduler.
    if (own && own != s) {
        void *owner = object_attr_getobj(own, S("owner"));
        void *plug = nullptr;
        if (owner && object_obex_lookup(owner, S("##pluginterface##"), &plug) == 0 && plug &&
            object_attr_getlong(plug, S("plugcontext")) == 1)
            s = own;
    }
    symbol *source = nullptr;
    void *patcher = nullptr;
    // The patcher may name a default source for the objects in it. If none is stored, source stays
    // null and the usual default applies.
    if (object && object_obex_lookup(object, S("#P"), &patcher) == 0 && patcher) {
        void *v = nullptr;
        if (object_obex_lookup(patcher, S("##defaultclocksourcename##"), &v) == 0 && v) source = static_cast<symbol *>(v);
    }
    return itm_getnamed(name, s, source, 1);
}

void itm_reference(itm *x) {
    if (x) x->refcount++;
}

void itm_dereference(itm *x) {
    if (!x) return;
    // The last reference frees the keeper. A count already at 0 is left alone, so an extra call
    // neither frees nor goes negative.
    if (x->refcount == 1) {
        x->refcount = 0;
        object_free(x);
    } else if (x->refcount > 0) {
        x->refcount--;
    }
}

symbol *itm_getname(itm *x) { return x ? x->name : nullptr; }

double itm_getticks(itm *x) {
    if (!x) return 0.0;
    double e = itm_eventtime(x);
    // Inside an event this holds for any source, not just the internal one.
    if (e != 0.0) return e;
    double t = 0.0;
    if (x->source) x->source->gettime(x->source, x, &t);
    return t;
}

double itm_gettime(itm *) { return itm_now(); }
int32_t itm_getstate(itm *x) { return x ? source_state(x) : 0; }
double itm_gettempo(itm *x) { return itm_tempo_of(x); }
double itm_getsr(itm *x) { return itm_sr_of(x); }

void itm_gettimesignature(itm *x, int32_t *numerator, int32_t *denominator) {
    // Stands when there is no keeper or source. Either output pointer may be null if the caller
    // does not need it.
    int32_t n = 4, d = 4;
    if (x && x->source) x->source->gettimesig(x->source, x, &n, &d);
    if (d == 0) d = 1;
    if (numerator) *numerator = n;
    if (denominator) *denominator = d;
}

void itm_settimesignature(itm *x, int32_t numerator, int32_t denominator) {
    if (x) settimesignature_at(x, numerator, denominator, -1.0, -1);
}

void itm_seek(itm *x, double a, double b, long) {
    if (!x) return;
    // Here a is the old position and b the new one. The anchor moves at once, so the internal
    // source continues from b.
    x->anchortime = itm_now();
    x->anchorticks = b;
    x->permanentmark = b;
    // A seek from within one of the keeper's own events must also move the event time, or
    // itm_getticks would go on answering the old tick until the callback ends.
    if (in_event_of(x)) x->eventtime = b;
    // Going back before the bar base makes it useless, so counting starts again at bar 1, beat 1,
    // tick 0.
    if (b < x->basetick) {
        x->basetick = 0.0;
        x->basebar = 1;
        x->basebeat = 1;
        x->baseunits = 0.0;
        x->timesigchanged = 0;
    } else if (x->timesigchanged) {
        itm_rebase_barcount(x, a, b);
        ListsLock hold(*x->lock);
        // After a jump back, permanent events lie ahead again, and their time objects are asked to
        // work out their ticks anew.
        if (b < a && !x->permanent->empty()) reevaluatepermanent(x);
        x->timesigchanged = 0;
    }
    // Every regular event moves; the list is rebuilt in its old order, then
    // sorted again by the new times (equal times keep that order).
    ListsLock hold(*x->lock);
    std::vector<itmclock *> events;
    events.reserve(x->regular->size());
    for (auto &p : *x->regular) events.push_back(p.second);
    x->regular->clear();
    for (itmclock *e : events) {
        if (e->quantum == 0) {
            double offset = e->time - a;
            // An event keeps its distance from the position. For a seek from 960 to 0, one at 1200
            // moves to 240. One at 900, already passed, moves to 0 if it was set while stopped, so
            // that it still fires at the start.
            if (offset < 0.0 && !e->setwhilerunning) offset = 0.0;
            e->time = b + offset;
        } else if (b - e->time > 3.0 || b - e->time < 0.0) {
            // A quantized event is replaced on its grid when it lies ahead of b or more than 3
            // ticks behind. With quantum 480, b = 1000 gives g = 960 and the event goes to 1440,
            // while b = 960 is on the grid and stays 960.
            double q = e->quantum;
            double g = q * double(int64_t(b / q));
            e->time = b > g ? g + q : g;
        }
        list_insert(x->regular, e);
    }
    if (source_state(x)) {
        rearm(x);
        // Tells a pass now running a callback to stop, since its position and its view of the list
        // are out of date.
        x->seekflag = 1;
    }
}

void itm_pause(itm *x) {
    // Only the internal transport can be paused from here; another source keeps its own state.
    if (!x || !is_internal(x)) return;
    // Taken while still running, so the anchor holds the position reached. Once running is 0, the
    // internal source answers just this value.
    x->anchorticks = itm_getticks(x);
    x->anchortime = itm_now();
    x->running = 0;
    clock_unset(x->regularclock);
    object_notify(x, S("stop"), nullptr);
}

void itm_resume(itm *x) {
    if (!x || !is_internal(x)) return;
    x->anchorticks = itm_getticks(x);
    // Restarting the time base now leaves the pause out of the position.
    x->anchortime = itm_now();
    x->running = 1;
    double p = itm_getticks(x);
    itm_seek(x, p, p, 0);
    object_notify(x, S("start"), nullptr);
}

double itm_sync(itm *x) {
    double now = itm_now();
    if (!x) return now;
    // Folds the time elapsed so far into the anchor without moving the position. Callers do this
    // before changing the rate.
    x->anchorticks = itm_getticks(x);
    x->anchortime = now;
    return now;
}

void itm_poke(itm *x, double ticks) {
    if (!x) return;
    ListsLock hold(*x->lock);
    arm(x->regularclock, x, ticks);
}

void itm_dump(itm *x) {
    if (!x) return;
    auto line = [](itmclock *e) {
        void *o = e->argument;
        if (!o)
            post("<no owner> %.2f", e->time);
        else if (object_isnogood(o))
            post("BAD OWNER -- this is not good");
        else
            post("%s %.2f", object_classname(o)->name, e->time);
    };
    ListsLock hold(*x->lock);
    post("%s regular list:", x->name->name);
    for (auto &p : *x->regular) line(p.second);
    post("%s permanent list:", x->name->name);
    for (auto &p : *x->permanent) line(p.second);
    // Null until a list has been chosen, and also after switching to a name that does not exist.
    if (x->currentlist) {
        post("%s current eventlist:", x->name->name);
        for (auto &p : *x->currentlist) line(p.second);
    }
}

void itm_geteventlistnames(itm *x, long *count, symbol ***names) {
    if (!count || !names) return;
    *count = 0;
    *names = nullptr;
    if (!x) return;
    // The array is allocated for the caller, who owns it; the symbols in it are not copied. With
    // no keeper, no named lists or no memory, the result stays null with count 0.
    ListsLock hold(*x->lock);
    if (x->eventlists->empty()) return;
    *names = static_cast<symbol **>(sysmem_newptr(long(sizeof(symbol *) * x->eventlists->size())));
    if (!*names) return;
    for (auto &p : *x->eventlists) (*names)[(*count)++] = p.first;
}

void *itm_switcheventlist(itm *x, symbol *name) {
    if (!x) return nullptr;
    ListsLock hold(*x->lock);
    // No name means the main permanent list. An unknown name is not created and answers null. The
    // keeper still owns the returned list, which is valid until it is deleted.
    x->currentlist = name ? named_list(x, name, false) : x->permanent;
    return x->currentlist;
}

void itm_deleteeventlist(itm *x, symbol *name) {
    if (!x || !name) return;
    ListsLock hold(*x->lock);
    auto it = x->eventlists->find(name);
    if (it == x->eventlists->end()) return;
    itm_eventlist *l = it->second;
    for (auto &p : *l) {
        // The events are detached, not freed, so their owners can set them again later.
        p.second->list = nullptr;
        p.second->keeper = nullptr;
    }
    // Moved off the list before it is deleted, so currentlist does not dangle.
    if (x->currentlist == l) x->currentlist = x->permanent;
    x->eventlists->erase(it);
    delete l;
}

void itm_eventlistseek(itm *) {}

void itm_getclocksources(long *count, symbol ***names) {
    if (!count || !names) return;
    std::lock_guard<std::mutex> hold(g_tables_lock);
    *count = 0;
    *names = static_cast<symbol **>(sysmem_newptr(long(sizeof(symbol *) * (g_source_order.size() + 1))));
    // Names come in creation order. The size has one spare entry, so the request is not for zero
    // bytes even when there are no sources.
    if (!*names) return;
    for (symbol *s : g_source_order) (*names)[(*count)++] = s;
}

itm_clocksource *itm_clocksource_getnamed(symbol *name, long create) {
    if (!name) return nullptr;
    {
        std::lock_guard<std::mutex> hold(g_tables_lock);
        auto it = g_sources.find(name);
        if (it != g_sources.end()) return it->second;
    }
    if (!create || !g_source_class) return nullptr;
    auto *s = static_cast<itm_clocksource *>(object_alloc(g_source_class));
    if (!s) return nullptr;
    // A source can be named before its provider exists. Until then it reports tick 0, stopped,
    // tempo 127 and 4/4, so every function pointer can be called.
    s->gettime = placeholder_gettime;
    s->getstate = placeholder_getstate;
    s->name = name;
    s->gettempo = placeholder_gettempo;
    s->gettimesig = placeholder_gettimesig;
    s->getsr = source_getsr;
    object_register(S("nobox"), symbol_unique(), s);
    std::lock_guard<std::mutex> hold(g_tables_lock);
    g_sources[name] = s;
    g_source_order.push_back(name);
    return s;
}

double itm_getresolution(void) { return g_resolution; }
void itm_setresolution(double ticksperquarter) {
    // Values of zero or less are ignored. Keepers take up the new resolution when updatetempo next
    // computes their rates.
    if (ticksperquarter > 0.0) g_resolution = ticksperquarter;
}

double itm_eventtime(itm *x) {
    if (!x) return 0.0;
    for (eventcontext *c = eventcontext_get(); c; c = c->enclosing)
        if (c->kind == kEventKind && c->object == x) return x->eventtime;
    return 0.0;
}

itmclock *itmclock_new(void *argument, void *timeobject, method callback, int64_t userword, long permanent) {
    if (!g_itmclock_class) return nullptr;
    auto *c = static_cast<itmclock *>(object_alloc(g_itmclock_class));
    if (!c) return nullptr;
    c->argument = argument;
    c->timeobject = timeobject;
    c->callback = callback;
    c->userword = userword;
    c->permanent = permanent ? 1 : 0;
    return c;
}

static void itmclock_schedule(itmclock *c, itm *x, symbol *listname) {
    ListsLock hold(*x->lock);
    if (c->permanent) {
        // Removal comes first, so setting an event twice moves it and does not list it twice.
        list_remove(c);
        itm_eventlist *target = listname ? named_list(x, listname, true) : x->permanent;
        c->listname = listname;
        list_insert(target, c);
        c->keeper = x;
        if (itmclock *e = first_at_or_after(target, itm_getticks(x))) pokepermanent(x, e);
    } else {
        list_remove(c);
        list_insert(x->regular, c);
        // Read by itm_seek to decide whether an overdue event keeps its negative distance or is
        // brought up to the new position.
        c->setwhilerunning = source_state(x) > 0 ? 1 : 0;
        c->keeper = x;
        // Arms for the earliest event, which need not be the one just added. Arming for c itself
        // could delay an event due sooner.
        if (!x->regular->empty()) itm_poke(x, x->regular->begin()->first);
    }
}

void itmclock_set(itmclock *c, itm *x, symbol *listname, double ticks) {
    if (!c || !x) return;
    // The event must leave its old keeper first, as its list is guarded by that keeper's lock, not
    // by the one taken below.
    if (c->keeper && c->keeper != x) itmclock_unset(c);
    ListsLock hold(*x->lock);
    c->time = ticks;
    itmclock_schedule(c, x, listname);
}

void itmclock_delay(itmclock *c, itm *x, symbol *listname, double delay, long quantum) {
    if (!c || !x) return;
    if (c->keeper && c->keeper != x) itmclock_unset(c);
    ListsLock hold(*x->lock);
    // Inside an event the position is that event's exact tick, so repeated delays do not drift. An
    // event at 960 that runs a little late and asks for 480 more lands on 1440.
    c->time = itm_getticks(x) + delay;
    c->quantum = int32_t(quantum);
    itmclock_schedule(c, x, listname);
}

void itmclock_unset(itmclock *c) {
    if (!c) return;
    itm *x = c->keeper;
    // An event that is not scheduled has no keeper, so unsetting it twice does no harm.
    if (!x) return;
    ListsLock hold(*x->lock);
    if (c->keeper != x) return;  // unset or moved meanwhile
    list_remove(c);
    c->keeper = nullptr;
}
