// Time values: time-valued attributes of owner objects. A value is given in
// any unit (note values, bars.beats.units, ms, clock time, hz, samples) and
// reads back in the unit it was given in; the owner schedules its work with
// it, on the kernel scheduler for fixed units and on a time keeper in ticks
// for tempo-relative ones. All time values of one owner share one
// itm_interface (the owner's "time" entry), which names the keeper they follow.
#include <cmath>
#include <cstring>
#include <map>

#include "kernel/class_internal.h"
#include "kernel/scheduler.h"
#include "kernel/trace.h"
#include "kiv/atom.h"
#include "kiv/atomarray.h"
#include "kiv/attribute.h"
#include "kiv/attrstate.h"
#include "kiv/class.h"
#include "kiv/clock.h"
#include "kiv/obex.h"
#include "kiv/object.h"
#include "kiv/registration.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "platform/itm_internal.h"

// Holds each time value as milliseconds and ticks together with the unit it was given in, and arms
// a timer from it. The attribute setter and time_setvalue both go through parsevalue, then rearm
// permanent values and copy the new length to a listening attribute. Fixed units use the kernel
// clock; the others use an itmclock on the keeper, which is found through the owner's entry on
// each use. That entry must therefore exist before values are parsed, and time_new creates it when
// it is absent.
struct itm_interface {
    object_header header;
    // Keyed by attribute name. The table does not own the time objects: interface_free only clears
    // their owner pointers.
    std::map<symbol *, time_object *> *table;
    // Holds one reference, taken in interface_new, exchanged in transport_set and given back in
    // interface_free.
    itm *keeper;
};

namespace kiv {
namespace {

symbol *S(const char *t) { return gensym(t); }
// A label in the user's language.
symbol *tr(const char *t) { return trace_seams().symbol_tr(S(t)); }

class_record *g_time_class = nullptr;
class_record *g_interface_class = nullptr;

// The default hooks recognise no object as a setclock, so bound_setclock answers null and delays
// go to the kernel scheduler until the hooks are replaced.
bool no_setclock(void *) { return false; }
void scheduler_fdelay(void *, struct clock *c, double delay) { clock_fdelay2(c, delay, 0.0); }
double scheduler_fgettime(void *) { return scheduler_gettime_current(); }
SetclockHooks g_hooks{no_setclock, scheduler_fdelay, scheduler_fgettime};

// Answers null for a null owner, which is how a time object that outlives its interface finds
// neither table nor keeper.
itm_interface *interface_of(void *owner) {
    void *v = nullptr;
    if (!owner || object_obex_lookup(owner, S("time"), &v) != 0) return nullptr;
    return static_cast<itm_interface *>(v);
}

itm *keeper_of(time_object *t) {
    itm_interface *i = interface_of(t->owner);
    return i ? i->keeper : nullptr;
}

bool fixed(const time_object *t) { return t->flags & TIME_FLAGS_FIXED; }

// The length of a sample count depends on the sampling rate, so the stored count is converted
// again before use: 441 samples last 10 ms at 44100 Hz but 9.1875 ms at 48000 Hz.
void refresh_samples(itm *k, time_object *t) {
    if (t->unit == S("samples")) t->ms = itm_sampstoms(k, t->samples);
}

// Reads the scheduler the time object belongs to, which need not be the current one.
double object_time(time_object *t) {
    double a = 0.0;
    scheduler_gettime(scheduler_fromobject(t), &a);
    return a;
}

// The name is looked up at each use, so whatever the symbol is bound to at that moment counts.
// Null means the kernel scheduler is used.
void *bound_setclock(time_object *t) {
    void *x = t->setclockname ? t->setclockname->thing : nullptr;
    return x && g_hooks.is_setclock(x) ? x : nullptr;
}

// The callback receives the target and the defer setting, not the time object.
void call_back(time_object *t) {
    if (t->callback) method_as<void (*)(void *, long)>(t->callback)(t->target, t->defer);
}

// A parsed value kept apart from the time object, so that one that is refused changes nothing
// there.
struct Value {
    double ticks = 0, ms = 0;
    symbol *unit = nullptr;
    int32_t bbu[3] = {0, 0, 0};
    char bbusource = 0;
};

bool parse(itm *k, long flags, long argc, atom *argv, Value &v) {
    return itm_parse(k, argc, argv, flags, &v.ticks, &v.ms, &v.unit, v.bbu, &v.bbusource) == 0;
}

// 1 when x is greater than y, -1 when less, 0 when equal.
int compare(itm *k, const Value &x, const Value &y) {
    double a, b;
    bool xf = itm_isunitfixed(x.unit) != 0;
    // Equal units are compared in their own measure, without the tempo. Otherwise y is converted
    // to the kind of x: at 120 beats a minute 480 ticks are 500 ms, so 400 ms counts as less.
    if (x.unit == y.unit) {
        a = xf ? x.ms : x.ticks;
        b = xf ? y.ms : y.ticks;
    } else if (xf) {
        a = x.ms;
        b = itm_isunitfixed(y.unit) ? y.ms : itm_tickstoms(k, y.ticks);
    } else {
        a = x.ticks;
        b = itm_isunitfixed(y.unit) ? itm_mstoticks(k, y.ms) : y.ticks;
    }
    return a > b ? 1 : a < b ? -1 : 0;
}

// Parses atoms into the time object; false leaves it unchanged.
bool parsevalue(time_object *t, long argc, atom *argv) {
    itm *k = keeper_of(t);
    Value v;
    if (!parse(k, t->flags, argc, argv, v)) return false;
    // The minimum is kept as atoms and parsed anew each time, so one given in ticks is weighed at
    // the present tempo. A value below it is refused, not raised to it.
    if ((t->flags & TIME_FLAGS_POSITIVE) && t->minimum) {
        long n = 0;
        atom *a = nullptr;
        atomarray_getatoms(static_cast<atomarray *>(t->minimum), &n, &a);
        Value m;
        if (parse(k, t->flags, n, a, m) && compare(k, v, m) < 0) return false;
    }
    t->ticks = v.ticks;
    t->ms = v.ms;
    t->unit = v.unit;
    if (itm_isunitfixed(v.unit)) {
        t->flags |= TIME_FLAGS_FIXED;
        // The count is kept beside the milliseconds so that refresh_samples can convert it again
        // after a change of rate.
        if (v.unit == S("samples")) t->samples = itm_mstosamps(k, v.ms);
    } else {
        t->flags &= ~TIME_FLAGS_FIXED;
    }
    // Bars, beats and units are kept as given because their length in ticks depends on the time
    // signature; time_timesigchanged works from them.
    if (v.bbusource) {
        t->flags |= TIME_FLAGS_BBUSOURCE;
        t->bars = v.bbu[0], t->beats = v.bbu[1], t->units = v.bbu[2];
    } else {
        t->flags &= ~TIME_FLAGS_BBUSOURCE;
    }
    return true;
}

// The listening attribute of the owner always receives milliseconds, whatever unit the value was
// given in.
void update_listen(time_object *t) {
    if (t->listen) object_attr_setfloat(t->owner, t->listen, time_getms(t));
}

// An owner with the check flag can refuse through its canschedule method, and the timer then stays
// as it was.
void reschedule(time_object *t) {
    if (t->flags & TIME_FLAGS_CHECKSCHEDULE) {
        if (!object_method(t->owner, S("canschedule"), t->attribute)) return;
    }
    time_schedule(t, nullptr);
}

// Follows the attribute getter convention: without a buffer from the caller it allocates n cleared
// atoms, which the caller then has to free. A supplied buffer is used if it holds at least n atoms
// and is refused otherwise. On success the count becomes n.
kiv_err one_atom(long *count, atom **atoms, long n = 1) {
    if (!*count || !*atoms) {
        *atoms = static_cast<atom *>(sysmem_newptrclear(long(sizeof(atom)) * n));
        if (!*atoms) return -1;
    } else if (*count < n) {
        return -1;
    }
    *count = n;
    return 0;
}

// An empty list or a first atom that is not a symbol counts as the empty name.
symbol *symbol_arg(long count, atom *atoms) {
    if (count > 0 && atoms[0].tag == atomtype_sym) return atoms[0].value.s;
    return S("");
}

// ---- the attribute and its companions -----------------------------------------------------------

kiv_err value_get(void *owner, attribute_common *attr, long *count, atom **atoms) {
    time_object *t = time_getnamed(owner, attr->name);
    if (!t) return -1;
    // The comma discards the result of itm_format, so the getter reports success once the time
    // object is found.
    return itm_format(keeper_of(t), t->ms, t->ticks, t->flags, t->unit, count, atoms), 0;
}

kiv_err value_set(void *owner, attribute_common *attr, long count, atom *atoms) {
    time_object *t = time_getnamed(owner, attr->name);
    if (!t) return -1;
    // A refused value is not reported as an error; the old one stays and nothing is rescheduled.
    if (!parsevalue(t, count, atoms)) return 0;
    if (t->flags & TIME_FLAGS_PERMANENT) reschedule(t);
    update_listen(t);
    return 0;
}

// The time object a companion attribute serves.
time_object *companion(void *owner, attribute_common *attr) {
    // class_time_addattr stores the name of the time attribute under timeobj. This is how one
    // getter and setter pair can serve attributes of different classes.
    symbol *name = object_attr_attr_getsym(owner, attr->name, S("timeobj"));
    return name ? time_getnamed(owner, name) : nullptr;
}

kiv_err lookahead_get(void *owner, attribute_common *attr, long *count, atom **atoms) {
    time_object *t = companion(owner, attr);
    if (one_atom(count, atoms)) return -1;
    // The lookahead is stored negated: the setter turns 20 into -20, and this turns it back.
    atom_setfloat(*atoms, t ? -t->lookahead : 0.0);
    return 0;
}
kiv_err lookahead_set(void *owner, attribute_common *attr, long count, atom *atoms) {
    time_object *t = companion(owner, attr);
    if (t && count > 0) t->lookahead = -atom_getfloat(atoms);
    return 0;
}
kiv_err defer_get(void *owner, attribute_common *attr, long *count, atom **atoms) {
    time_object *t = companion(owner, attr);
    if (one_atom(count, atoms)) return -1;
    atom_setlong(*atoms, t ? t->defer : 0);
    return 0;
}
kiv_err defer_set(void *owner, attribute_common *attr, long count, atom *atoms) {
    time_object *t = companion(owner, attr);
    if (t && count > 0) t->defer = char(atom_getlong(atoms));
    return 0;
}
kiv_err eventlist_get(void *owner, attribute_common *attr, long *count, atom **atoms) {
    time_object *t = companion(owner, attr);
    if (one_atom(count, atoms)) return -1;
    atom_setsym(*atoms, t ? t->eventlist : S(""));
    return 0;
}
kiv_err eventlist_set(void *owner, attribute_common *attr, long count, atom *atoms) {
    if (time_object *t = companion(owner, attr)) t->eventlist = symbol_arg(count, atoms);
    return 0;
}

itm_interface *interface_new(void *owner, itm *keeper) {
    auto *i = static_cast<itm_interface *>(object_alloc(g_interface_class));
    if (!i) return nullptr;
    i->table = new std::map<symbol *, time_object *>;
    i->keeper = keeper;
    // The reference belongs to the new interface, whoever else holds the keeper.
    itm_reference(keeper);
    object_obex_store(owner, S("time"), i);
    return i;
}

kiv_err transport_get(void *owner, attribute_common *, long *count, atom **atoms) {
    if (one_atom(count, atoms)) return -1;
    itm_interface *i = interface_of(owner);
    symbol *name = S("");
    // The master clock's internal name is shown to the user as <default>.
    if (i && i->keeper) name = itm_getname(i->keeper) == S("__masterclock__") ? S("<default>") : itm_getname(i->keeper);
    atom_setsym(*atoms, name);
    return 0;
}

kiv_err transport_set(void *owner, attribute_common *, long count, atom *atoms) {
    itm *k = itm_getfromarg(owner, symbol_arg(count, atoms));
    itm_interface *i = interface_of(owner);
    if (!i) {
        // An owner without time values yet keeps the keeper it was given.
        interface_new(owner, k);
        return 0;
    }
    if (k == i->keeper) return 0;
    // The new keeper is referenced before the old one is released, and the old one is released
    // only after every time object has left it.
    itm_reference(k);
    itm *old = i->keeper;
    i->keeper = k;
    if (old) {
        for (auto &p : *i->table) {
            time_object *t = p.second;
            // Takes the event off the old keeper first; the reschedule message below lets the
            // owner arm it again on the new one.
            if (t->event) itmclock_unset(t->event);
            // The global keeper is left out of both steps because time_new attaches every time
            // object to it and time_free ends that link.
            if (old != itm_getglobal()) object_detach_byptr(t, old);
            if (k != itm_getglobal()) object_attach_byptr(t, k);
            object_method(owner, S("reschedule"), t);
        }
        itm_dereference(old);
    }
    return 0;
}

// ---- the classes ------------------------------------------------------------------------------------

void *time_getowner(time_object *t) { return t->target; }

void *time_notify(time_object *t, symbol *, symbol *msg, void *sender, void *data) {
    if (msg == S("attr_modified")) {
        itm *k = keeper_of(t);
        // Ticks last a different time at another tempo, so the listening attribute is refreshed.
        // The global keeper is accepted as a sender as well as the owner's own.
        if ((sender == k || sender == itm_getglobal()) && data &&
            static_cast<attribute_common *>(data)->name == S("tempo"))
            update_listen(t);
    } else if (msg == S("timesigchanged")) {
        time_timesigchanged(t);
    } else if (msg == S("schedresumed")) {
        // While pending is set, time_schedule_limit returns at once. Clearing it lets the next
        // call through when the event it waited for is not coming.
        t->pending = 0;
    }
    return nullptr;
}

kiv_err minimum_get(time_object *t, void *, long *count, atom **atoms) {
    if (t->minimum) {
        long n = 0;
        atom *a = nullptr;
        atomarray_getatoms(static_cast<atomarray *>(t->minimum), &n, &a);
        // Asks for room for at least one atom, as one_atom would otherwise allocate nothing for an
        // empty list.
        if (one_atom(count, atoms, n ? n : 1)) return -1;
        for (long k = 0; k < n; k++) (*atoms)[k] = a[k];
        return 0;
    }
    if (one_atom(count, atoms)) return -1;
    atom_setfloat(*atoms, 0.0);
    return 0;
}

kiv_err minimum_set(time_object *t, void *, long count, atom *atoms) {
    // A minimum is accepted only for values declared positive, the same condition under which
    // parsevalue applies it.
    if (!(t->flags & TIME_FLAGS_POSITIVE) || count < 1) return -1;
    Value v;
    if (!parse(keeper_of(t), t->flags, count, atoms, v)) return -1;
    double amount = itm_isunitfixed(v.unit) ? v.ms : v.ticks;
    // Zero or less removes the minimum instead of storing one that has no effect.
    if (amount <= 0.0) {
        if (t->minimum) object_free(t->minimum);
        t->minimum = nullptr;
        return 0;
    }
    if (t->minimum)
        atomarray_setatoms(static_cast<atomarray *>(t->minimum), count, atoms);
    else
        t->minimum = atomarray_new(count, atoms);
    long n = 0;
    // Starting from null makes itm_format supply the list, which is freed here after use.
    atom *cur = nullptr;
    itm_format(keeper_of(t), t->ms, t->ticks, t->flags, t->unit, &n, &cur);
    if (cur) {
        time_setvalue(t, nullptr, n, cur);
        sysmem_freeptr(cur);
    }
    return 0;
}

void time_free(time_object *t) {
    itm_interface *i = interface_of(t->owner);
    if (i && i->table) {
        auto it = i->table->find(t->attribute);
        // A later time_new with the same name may have taken over the entry, so it is erased only
        // if it still points at this object.
        if (it != i->table->end() && it->second == t) i->table->erase(it);
    }
    // Undoes the attachment made in time_new. The next line undoes the one made by time_listen,
    // which skips the global keeper.
    if (itm *g = itm_getglobal()) object_detach_byptr(t, g);
    if (t->attached && i && i->keeper && i->keeper != itm_getglobal()) object_detach_byptr(t, i->keeper);
    if (t->clock) object_free(t->clock);
    if (t->event) object_free(t->event);
    if (t->minimum) object_free(t->minimum);
    t->clock = nullptr;
    t->event = nullptr;
    t->minimum = nullptr;
}

void interface_free(itm_interface *i) {
    // The owner frees its time objects itself; they must not find the table.
    if (i->table) {
        for (auto &p : *i->table) p.second->owner = nullptr;
        delete i->table;
    }
    i->table = nullptr;
    itm_dereference(i->keeper);
    i->keeper = nullptr;
}

}  // namespace

// Hands out the live structure, so an assignment through the reference takes effect at the next
// delay; setclock_hooks_reset restores the defaults.
SetclockHooks &setclock_hooks() { return g_hooks; }
void setclock_hooks_reset() { g_hooks = SetclockHooks{no_setclock, scheduler_fdelay, scheduler_fgettime}; }

void time_initclasses() {
    // Later calls return here, so the classes are registered once.
    if (g_time_class) return;
    g_time_class = class_new("time", nullptr, as_method(&time_free), long(sizeof(time_object)), nullptr, 0);
    class_addmethod(g_time_class, as_method(&time_getowner), "getowner", atomtype_cant, 0);
    class_addmethod(g_time_class, as_method(&time_notify), "notify", atomtype_cant, 0);
    class_addattr(g_time_class, attribute_new("positiveminimum", S("atom"), 0, as_method(&minimum_get),
                                              as_method(&minimum_set)));
    class_register(S("nobox"), g_time_class);
    g_interface_class = class_new("itm_interface", nullptr, as_method(&interface_free), long(sizeof(itm_interface)),
                                  nullptr, 0);
    class_register(S("nobox"), g_interface_class);
}

void time_timesigchanged(time_object *t) {
    // Values given in other units do not depend on the time signature and are left alone.
    if (!t || !t->owner || !(t->flags & TIME_FLAGS_BBUSOURCE)) return;
    itm *k = keeper_of(t);
    bool position = t->flags & TIME_FLAGS_POSITIONONLY;
    if (position) {
        int32_t bar = 0, beat = 0;
        double units = 0.0;
        itm_tickstobarbeatunits(k, itm_getticks(k), &bar, &beat, &units, 1);
        // Compares bar, then beat, then units, moving on only when the earlier ones are equal. For
        // a target of 5.3.0, the position 5.2.400 has not passed it and 6.1.0 has. A position
        // already passed keeps its old ticks.
        bool passed = bar != t->bars ? bar > t->bars : beat != t->beats ? beat > t->beats : units > t->units;
        if (passed) return;
    }
    itm_barbeatunitstoticks(k, t->bars, t->beats, t->units, &t->ticks, position);
    // The ticks must be settled first, as the milliseconds are derived from them at the keeper's
    // tempo.
    t->ms = itm_tickstoms(k, t->ticks);
    if (fixed(t))
        update_listen(t);
    else if (t->flags & TIME_FLAGS_PERMANENT)
        reschedule(t);
}

}  // namespace kiv

using namespace kiv;

void class_time_addattr(class_record *c, const char *name, const char *label, long flags) {
    if (!c || !name) return;
    itm_initclass();
    symbol *a = S(name);
    class_addattr(c, attribute_new(name, S("atom"), 0, as_method(&value_get), as_method(&value_set)));
    class_attr_addattr_parse(c, a, "style", S("symbol"), 0, "time");
    if (label) class_attr_addattr_format(c, a, "label", S("symbol"), 0, "s", tr(label));
    // Ticks-only wins if a caller sets both restricting flags.
    const char *units = (flags & TIME_FLAGS_TICKSONLY)   ? "ticks bars.beats.units notevalues"
                        : (flags & TIME_FLAGS_FIXEDONLY) ? "ms hh:mm:ss hz samples"
                                                         : "ms hh:mm:ss ticks bars.beats.units notevalues hz samples";
    class_attr_addattr_parse(c, a, "units", S("symbol"), 0, units);
    class_attr_addattr_format(c, a, "category", S("symbol"), 0, "s", tr("Timing"));
    struct Companion {
        long flag;
        const char *name, *type, *label;
        method get, set;
    };
    const Companion companions[] = {
        {TIME_FLAGS_LOOKAHEAD, "lookahead", "float64", "Lookahead", as_method(&lookahead_get), as_method(&lookahead_set)},
        {TIME_FLAGS_USEQELEM, "defer", "float64", "Defer", as_method(&defer_get), as_method(&defer_set)},
        {TIME_FLAGS_TRANSPORT, "transport", "symbol", "Transport", as_method(&transport_get), as_method(&transport_set)},
        {TIME_FLAGS_EVENTLIST, "eventlist", "symbol", "Event List", as_method(&eventlist_get), as_method(&eventlist_set)},
    };
    // A companion is added only when its flag is set. Its name is fixed and does not include that
    // of the time attribute.
    for (const Companion &k : companions) {
        if (!(flags & k.flag)) continue;
        symbol *n = S(k.name);
        class_addattr(c, attribute_new(k.name, S(k.type), 0, k.get, k.set));
        // The link that companion() follows from this attribute back to the time attribute.
        class_attr_addattr_format(c, n, "timeobj", S("symbol"), 0, "s", a);
        class_attr_addattr_format(c, n, "label", S("symbol"), 0, "s", tr(k.label));
        if (k.flag == TIME_FLAGS_LOOKAHEAD) class_attr_addattr_parse(c, n, "invisible", S("long"), 0, "1");
        if (k.flag == TIME_FLAGS_USEQELEM) class_attr_addattr_parse(c, n, "style", S("symbol"), 0, "onoff");
        if (k.flag != TIME_FLAGS_LOOKAHEAD) class_attr_addattr_format(c, n, "category", S("symbol"), 0, "s", tr("Timing"));
    }
}

time_object *time_new(void *owner, symbol *attrname, method callback, long flags) {
    if (!owner || !attrname) return nullptr;
    itm_initclass();
    itm_interface *i = interface_of(owner);
    // The first time value of an owner creates the interface. If transport_set came earlier, its
    // interface and chosen keeper are used instead.
    if (!i) {
        i = interface_new(owner, itm_getfromarg(owner, S("")));
        if (!i) return nullptr;
    }
    auto *t = static_cast<time_object *>(object_alloc(g_time_class));
    if (!t) return nullptr;
    (*i->table)[attrname] = t;
    // Attached to the global keeper from the start so that its notices reach time_notify.
    if (itm *g = itm_getglobal()) object_attach_byptr(t, g);
    void *sched = nullptr;
    // Passes the owner's entry on to the time object before scheduler_fromobject is asked about
    // that object below.
    if (object_obex_lookup(owner, S("#S"), &sched) == 0 && sched) object_obex_storeflags(t, S("#S"), sched, 2);
    t->owner = owner;
    t->target = owner;
    t->unit = (flags & TIME_FLAGS_TICKSONLY) ? S("ticks") : S("ms");
    t->callback = callback;
    t->flags = int32_t(flags);
    t->attribute = attrname;
    t->eventlist = S("");
    t->setclockname = S("");
    if (flags & TIME_FLAGS_USECLOCK) {
        // With the defer flag the timers call time_tick on the time object, which passes the defer
        // setting on and does the bookkeeping for time_schedule_limit. Without it they call the
        // owner's callback directly and time_tick is not involved.
        void *clockowner = (flags & TIME_FLAGS_USEQELEM) ? static_cast<void *>(t) : owner;
        method fn = (flags & TIME_FLAGS_USEQELEM) ? as_method(&time_tick) : callback;
        t->clock = clock_new_withscheduler(clockowner, fn, scheduler_fromobject(clockowner));
        t->event = itmclock_new(clockowner, t, fn, 0, flags & TIME_FLAGS_PERMANENT);
    }
    return t;
}

time_object *time_new_custom(void *owner, symbol *attrname, method callback, long flags, void *target) {
    time_object *t = time_new(owner, attrname, callback, flags);
    // Changes what call_back passes and what time_getowner answers. The timers were already
    // created in time_new and keep the argument they got there, and the table entry stays with the
    // owner.
    if (t) t->target = target;
    return t;
}

time_object *time_getnamed(void *owner, symbol *attrname) {
    itm_interface *i = interface_of(owner);
    if (!i || !i->table) return nullptr;
    auto it = i->table->find(attrname);
    return it == i->table->end() ? nullptr : it->second;
}

itm *time_getitm(time_object *t) { return t ? keeper_of(t) : nullptr; }

void time_setvalue(time_object *t, symbol *selector, long argc, atom *argv) {
    if (!t || !interface_of(t->owner)) return;
    atom buffer[64];
    if (selector && selector != S("list")) {
        // A message such as 4n arrives as a selector without atoms, so the selector is put in
        // front of the list. With it, 63 further atoms fit in the buffer and the rest are dropped.
        long n = argc > 63 ? 63 : argc;
        atom_setsym(buffer, selector);
        for (long k = 0; k < n; k++) buffer[k + 1] = argv[k];
        argv = buffer;
        argc = n + 1;
    }
    if (!parsevalue(t, argc, argv)) return;
    if (t->flags & TIME_FLAGS_PERMANENT) reschedule(t);
    update_listen(t);
    // The value did not come through the attribute's setter here, so the change is announced to
    // the owner explicitly.
    object_attr_touch(t->owner, t->attribute);
}

double time_getticks(time_object *t) { return t ? t->ticks : 0.0; }

double time_getms(time_object *t) {
    if (!t) return 0.0;
    itm *k = keeper_of(t);
    if (fixed(t)) {
        refresh_samples(k, t);
        return t->ms;
    }
    // Computed from the present tempo and not from the stored milliseconds, which may date from
    // another tempo. At 120 beats a minute 960 ticks give 1000 ms.
    return 60000.0 / itm_tempo_of(k) * t->ticks / 480.0;
}

void time_getphase(time_object *t, double *phase, double *rate, double *position) {
    if (!t) return;
    // For fixed units only the phase is written; rate and position keep what the caller put there.
    if (fixed(t)) {
        if (phase) *phase = 0.0;
        return;
    }
    itm *k = keeper_of(t);
    double c = itm_getticks(k), v = t->ticks;
    if (position) *position = c;
    // The share of the current period that has gone by: at position 1200 with a period of 480 the
    // remainder is 240 and the phase 0.5. A zero period gives 0 instead of a division by zero.
    if (phase) *phase = v != 0.0 ? std::fmod(c, v) / v : 0.0;
    if (rate) {
        double r = 0.0;
        if (itm_getstate(k) && v != 0.0) {
            double sr = double(int64_t(itm_sr_of(k)));
            // Periods per sample. With a resolution of 480 and 120 beats a minute a millisecond
            // has 0.96 ticks, so 480 ticks last 500 ms, or 24000 samples at 48000 Hz, and the rate
            // is 1/24000. It stays 0 while the keeper is stopped.
            r = 1.0 / (sr * v / (itm_getresolution() * itm_tempo_of(k) / 60000.0) / 1000.0);
        }
        *rate = r;
    }
}

long time_isfixedunit(time_object *t) { return t && fixed(t) ? 1 : 0; }

void time_enable_attributes(time_object *t) {
    if (!t || !t->owner) return;
    // Fixed units follow neither a grid nor a keeper's tempo, so both attributes are disabled for
    // them.
    long off = fixed(t) ? 1 : 0;
    object_attr_setdisabled(t->owner, S("quantize"), off);
    object_attr_setdisabled(t->owner, S("transport"), off);
}

void time_schedule(time_object *t, time_object *q) {
    if (!t) return;
    itm *k = keeper_of(t);
    if (fixed(t)) {
        refresh_samples(k, t);
        if (t->clock) g_hooks.fdelay(bound_setclock(t), t->clock, t->ms);
        return;
    }
    if (!t->event || !k) return;
    // Only when both bits are set do the ticks go to itmclock_set as they are, without the grid q.
    // In the other cases they are a delay, which q may adjust.
    if ((t->flags & 0x0081) == 0x0081) {
        itmclock_set(t->event, k, nullptr, t->ticks);
        return;
    }
    double delay = q ? time_calcquantize(t, k, q) : t->ticks;
    itmclock_delay(t->event, k, nullptr, delay, q ? long(q->ticks) : 0);
}

void time_now(time_object *t, time_object *q) {
    if (!t) return;
    itm *k = keeper_of(t);
    if (fixed(t)) {
        if (t->clock) g_hooks.fdelay(bound_setclock(t), t->clock, 0.0);
        return;
    }
    if (!t->event || !k) return;
    if ((t->flags & 0x0081) == 0x0081) {
        itmclock_set(t->event, k, nullptr, 0.0);
        return;
    }
    double delay = 0.0;
    if (q) {
        // Borrows time_calcquantize with a length of zero to get the distance from now to the next
        // grid point, then restores the length. At position 500 with a grid of 480 the delay is
        // 460, which leads to 960.
        double saved = t->ticks;
        t->ticks = 0.0;
        delay = time_calcquantize(t, k, q);
        t->ticks = saved;
    }
    itmclock_delay(t->event, k, nullptr, delay, q ? long(q->ticks) : 0);
}

void time_schedule_limit(time_object *t, time_object *q) {
    // Lets the callback run at most once per interval. A call that comes too early arms one timer,
    // and further calls are dropped while that one is pending, since it will serve them too.
    if (!t || t->pending) return;
    itm *k = keeper_of(t);
    if (fixed(t)) {
        double a = object_time(t);
        // nextdue is in scheduler milliseconds on this path and in keeper ticks on the other. If
        // it is 1000 and the call comes at 940, the clock is set for the remaining 60 ms.
        if (a < t->nextdue) {
            t->pending = 1;
            if (t->clock) clock_fdelay2(t->clock, t->nextdue - a, 0.0);
            return;
        }
        refresh_samples(k, t);
        t->nextdue = a + t->ms;
        call_back(t);
        t->pending = 0;
        return;
    }
    double v = q ? time_calcquantize(t, k, q) : t->ticks;
    // Remembered for time_tick, which has to work out the following due time without being given
    // the grid.
    t->quantize = q;
    double c = itm_getticks(k);
    // A wait longer than one interval means the keeper's position has moved back. With an interval
    // of 480 and a due time of 9600, a jump to 0 would block calls for 9600 ticks; setting the due
    // time to now lets this one run.
    if (t->nextdue - c > v) t->nextdue = c;
    if (c >= t->nextdue) {
        call_back(t);
        t->pending = 0;
        t->nextdue = c + v;
    } else {
        t->pending = 1;
        if (t->event && k) itmclock_delay(t->event, k, nullptr, t->nextdue - c, q ? long(q->ticks) : 0);
    }
}

void time_tick(time_object *t) {
    if (!t) return;
    // Read before the callback and before it is cleared. Only a tick that time_schedule_limit was
    // waiting for moves nextdue on; one armed by time_schedule leaves it as it is.
    char was = t->pending;
    call_back(t);
    t->pending = 0;
    if (!was) return;
    itm *k = keeper_of(t);
    if (fixed(t)) {
        refresh_samples(k, t);
        t->nextdue = object_time(t) + t->ms;
    } else {
        // Counts the new interval from the position after the callback, on the same grid as the
        // call that armed the timer.
        t->nextdue = itm_getticks(k) + (t->quantize ? time_calcquantize(t, k, t->quantize) : t->ticks);
    }
}

void time_stop(time_object *t) {
    if (!t) return;
    if (fixed(t)) {
        if (t->clock) clock_unset(t->clock);
    } else if (t->event) {
        itmclock_unset(t->event);
    }
}

double time_calcquantize(time_object *t, itm *k, time_object *q) {
    if (!t) return 0.0;
    double g = q ? q->ticks : 0.0;
    // Without a grid, or with one of zero ticks, the plain length is the answer, which also avoids
    // dividing by zero below.
    if (g == 0.0) return t->ticks;
    double v = t->ticks, c = itm_getticks(k);
    double d = (c + v) / g;
    double e = double(int64_t(d));
    double f = d - e;
    // Chooses the grid point for the end of the delay. From position 100 with a length and grid of
    // 480, the end falls at 1.21 grid steps and goes back to 1, a delay of 380. From 10 with a
    // length of 100 it falls at 0.23, but as the grid is coarser than the length it goes up to 1,
    // a delay of 470. Going down there could pick a point already behind.
    if (f > 0.49 || (f > 0.0 && g > v)) e += 1.0;
    double r = e * g - c;
    return r < 0.0 ? 2.0 * v + c - e * g : r;
}

void time_listen(time_object *t, symbol *attrname) {
    if (!t) return;
    itm *k = keeper_of(t);
    if (!k) return;
    t->listen = attrname;
    if (!t->attached) {
        // The global keeper already sends its notices since time_new, so only another keeper is
        // attached, and only on the first call.
        if (k != itm_getglobal()) object_attach_byptr(t, k);
        t->attached = 1;
    }
    // Gives the attribute its first value at once, without waiting for a change of tempo or value.
    object_attr_setfloat(t->owner, attrname, time_getms(t));
}

void time_setclock(time_object *t, symbol *name) {
    // Without a clock there is nothing to move, so the name is just stored for later use.
    if (!t || !t->clock) {
        if (t) t->setclockname = name ? name : S("");
        return;
    }
    struct clock *c = t->clock;
    // Has to be found before the name changes, because the time left can only be read on the clock
    // the timer was armed with.
    void *old = bound_setclock(t);
    bool set = c->listcell != nullptr;
    double remaining = -1.0;
    if (old) {
        // A clock due at 1500 when the old setclock stands at 1200 has 300 left, and this
        // remainder is carried over, not the due time. The two time scales need not agree.
        if (set) remaining = c->due - double(int64_t(g_hooks.fgettime(old)));
    } else if (set) {
        remaining = c->due - scheduler_gettime_current();
    }
    clock_unset(c);
    t->setclockname = name ? name : S("");
    // Still -1 if the clock was not armed, and below zero if it was overdue; in both cases it is
    // left unset.
    if (remaining < 0.0) return;
    if (void *now = bound_setclock(t))
        g_hooks.fdelay(now, c, remaining);
    else
        clock_fdelay2(c, remaining, 0.0);
}
