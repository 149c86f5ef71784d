// Parameter values: the event context that tells each step of a value change
// where it came from, the value conversions, the "valueof" attribute, the
// exported value functions, the ramps of automation and modulation with their
// update limit, and the write of the final value into the owner.
#include <atomic>
#include <cmath>
#include <cstring>

#include "kiv/atom.h"
#include "kiv/atomarray.h"
#include "kiv/attribute.h"
#include "kiv/clock.h"
#include "kiv/dictionary.h"
#include "kiv/eventcontext.h"
#include "kiv/obex.h"
#include "kiv/object.h"
#include "kiv/qelem.h"
#include "kiv/scheduler.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/systhread.h"
#include "parameters/paramobject.h"

namespace kiv::params {
namespace {

// Contexts of this kind carry a phase in the low 16 bits of their variant, stored as 0x900 plus
// the phase, and the owner flag in bit 28. Phase 3 with the flag set is therefore 0x10000903.
constexpr int32_t kind_parameter = 9;
constexpr int32_t owner_bit = 0x10000000;

symbol *S(const char *text) { return gensym(text); }

// The range of a value before the exponent curve. An enum ignores mmin and mmax and counts its
// items from zero, so 5 items give 0 to 4.
void range_of(const param_object *r, double &lo, double &hi) {
    if (r->parameter_type == PARAM_TYPE_ENUM) {
        lo = 0;
        hi = r->enum_count - 1;
    } else {
        lo = r->parameter_mmin;
        hi = r->parameter_mmax;
    }
}

// The timer of the update limit: a clock on the hub's scheduler and the
// flags of the write it postpones.
struct Timed {
    // Fires speedlim_fire once the rest of the limit has passed.
    struct clock *clock;
    // Made at the first deferral, so it stays null for a record that has not yet deferred a write.
    void *qelem;
    // The owner flag and the automation mark are kept here because the context of the postponed
    // write has ended by the time the timer fires.
    unsigned char owner;
    unsigned char automation;
};

}  // namespace

// ---- event contexts ---------------------------------------------------------------------------

Phase phase_of(const param_object *r) {
    // The walk goes from the innermost context outwards and skips those of other records, so the
    // latest phase entered for this record wins even when changes of several records are nested.
    for (eventcontext *e = eventcontext_get(); e; e = e->enclosing) {
        if (e->kind != kind_parameter || e->object != r) continue;
        // Anything outside 0 to 4 is reported as -1, the same phase as having no context.
        int p = (e->variant & 0xFFFF) - 0x900;
        return {p >= 0 && p <= 4 ? p : -1, (e->variant & owner_bit) != 0};
    }
    // With no context the owner flag is true, so a write that nobody announced still reaches the
    // owner.
    return {-1, true};
}

// As used here, 0 marks a change that has just started, 1 automation, 2 the value on its way to
// the hub, 3 the record writing the attribute, and 4 the owner being set. A false owner flag keeps
// the value from being sent back to the owner. Each call needs its phase_leave on the same path.
void phase_enter(param_object *r, int phase, bool owner) {
    eventcontext_begin(kind_parameter, (0x900 + phase) | (owner ? owner_bit : 0), 0, r);
}

void phase_leave() { eventcontext_end(); }

// ---- conversions ---------------------------------------------------------------------------------

double round_half_away(double v) { return double(int64_t(v < 0 ? v - 0.5 : v + 0.5)); }

// A NaN fails both comparisons and comes back unchanged.
double clamp_value(const param_object *r, double v) {
    double lo, hi;
    range_of(r, lo, hi);
    if (v <= lo) return lo;
    if (v >= hi) return hi;
    return v;
}

// Works on the value before the curve. With a range of 0 to 10 and 5 steps the size is 2.5, so 6
// lies at 2.4 steps, rounds to 2 and becomes 5. One step or fewer means no grid, and types past
// enum pass untouched.
double quantise(const param_object *r, double v) {
    if (r->parameter_type > PARAM_TYPE_ENUM) return v;
    v = clamp_value(r, v);
    if (r->parameter_type == PARAM_TYPE_ENUM || r->parameter_steps <= 1) return v;
    double lo, hi;
    range_of(r, lo, hi);
    double size = (hi - lo) / (r->parameter_steps - 1);
    // A range of zero width would otherwise divide by zero below.
    if (size == 0) return v;
    return lo + size * round_half_away((v - lo) / size);
}

// Bends the position within the range and keeps both ends fixed. Over 0 to 100 with exponent 2, 50
// becomes 25.
double exponent_curve(const param_object *r, double v) {
    double lo, hi;
    range_of(r, lo, hi);
    v = clamp_value(r, v);
    if (r->parameter_exponent == 1 || hi == lo) return v;
    return lo + (hi - lo) * std::pow((v - lo) / (hi - lo), r->parameter_exponent);
}

// Undoes exponent_curve: over 0 to 100 with exponent 2, 25 gives 50 again. An exponent of 0 has no
// inverse, so the clamped value is returned as it is.
double inverse_curve(const param_object *r, double v) {
    double lo, hi;
    range_of(r, lo, hi);
    v = clamp_value(r, v);
    if (r->parameter_exponent == 1 || hi == lo || r->parameter_exponent == 0) return v;
    return lo + (hi - lo) * std::pow((v - lo) / (hi - lo), 1.0 / r->parameter_exponent);
}

// Gives the linear place in the range without the curve; callers holding a real value run
// inverse_curve first. A range of zero width answers 0.
double normalise(const param_object *r, double v) {
    double lo, hi;
    range_of(r, lo, hi);
    return hi == lo ? 0 : (clamp_value(r, v) - lo) / (hi - lo);
}

// Unlike normalise, this applies the curve as well, then rounds every type but float. For an int
// of 0 to 127 with exponent 1, 0.5 gives 63.5 and so 64.
double denormalise(const param_object *r, double n) {
    double lo, hi;
    range_of(r, lo, hi);
    n = n < 0 ? 0 : n > 1 ? 1 : n;
    double v = exponent_curve(r, lo + (hi - lo) * n);
    return r->parameter_type == PARAM_TYPE_FLOAT ? v : round_half_away(v);
}

// ---- the hub's side ----------------------------------------------------------------------------

HubHooks &hub_hooks() {
    // The hooks start out null, which is why each caller tests its hook before the call.
    static HubHooks hooks{};
    return hooks;
}

namespace {

// With no hook installed the value goes nowhere and the caller is not told.
void hub_parameter_set(param_object *r, double value) {
    if (auto fn = hub_hooks().parameter_set) fn(r, value);
}

void hub_value_modified(param_object *r) {
    // While the record writes into its owner, the owner's change notices come back here; they are
    // echoes and must not be reported as new changes.
    if (r->writing) return;
    if (auto fn = hub_hooks().value_modified) fn(r->hub, r);
}

// ---- gestures and stored values ---------------------------------------------------------------------

void gesture_task(param_object *r) {
    // The queued half of gesture_start. The host is read when the task runs, so a record without
    // one at that time does nothing.
    if (void *host = r->host) object_method(host, S("begingesture"));
}

void gesture_start(param_object *r) {
    void *host = r->owner ? plugdevice_of(r->owner) : nullptr;
    if (!host) return;
    // Hosts of other classes are not sent the message.
    if (!object_classname_compare(host, S("kfl_device")) && !object_classname_compare(host, S("liveowner"))) return;
    if (systhread_ismainthread()) {
        object_method(host, S("begingesture"));
        return;
    }
    // Other threads hand the message to a queue element, made on first need and kept in the record
    // for later gestures.
    if (!r->gesture_qelem) r->gesture_qelem = qelem_new(r, reinterpret_cast<method>(&gesture_task));
    if (r->gesture_qelem) qelem_set(r->gesture_qelem);
}

// Tells whether the record must keep a copy of its value. Number types need an invisible setting
// of 1. For the others a setting of 2 rules it out; a blob otherwise qualifies, and a file only
// while its owner is not in Live.
bool stored_not_automated(const param_object *r) {
    if (r->parameter_type <= PARAM_TYPE_ENUM) return r->parameter_invisible == 1;
    if (r->parameter_invisible == 2) return false;
    return r->parameter_type == PARAM_TYPE_BLOB ||
           (r->parameter_type == PARAM_TYPE_FILE && !(r->owner && object_parameter_is_in_Live(r->owner)));
}

void keep_stored(param_object *r, long count, const atom *atoms) {
    if (!stored_not_automated(r) || count < 1 || !atoms) return;
    // The atoms are rewritten in a copy, so the caller's own stay as they were. A string object
    // becomes a symbol, a dictionary is cloned and other objects turn into the empty symbol, so
    // the kept value holds no reference to the caller's objects.
    std::vector<atom> copy(atoms, atoms + count);
    for (atom &a : copy) {
        if (a.tag != atomtype_obj) continue;
        void *o = atom_getobj(&a);
        if (o && object_classname_compare(o, S("string")))
            atom_setsym(&a, gensym(static_cast<const char *>(object_method(o, S("getptr")))));
        else if (o && object_classname_compare(o, S("dictionary")))
            atom_setobj(&a, dictionary_clone(static_cast<dictionary *>(o)));
        else
            atom_setsym(&a, psym().empty);
    }
    // The copy is complete before the old array is freed, so atoms that came from that array have
    // already been read.
    if (r->stored_value) object_free(r->stored_value);
    r->stored_value = atomarray_new(long(copy.size()), copy.data());
}

// Asks the owner itself and bypasses the attribute. The null pointer makes the callee supply the
// memory, which is freed here; a failure reads as 0.
double owner_value(param_object *r) {
    long n = 0;
    atom *a = nullptr;
    double v = 0;
    if (r->owner && object_getvalueof_ext(r->owner, &n, &a, nullptr) == KIV_ERR_NONE && n > 0 && a)
        v = atom_getfloat(a);
    if (a) sysmem_freeptr(a);
    return v;
}

// Reads through the attribute instead, so the owner flag decides between the owner's own value and
// the cached one.
double valueof_float(void *owner) {
    long n = 0;
    atom *a = nullptr;
    double v = 0;
    if (object_attr_getvalueof(owner, psym().valueof, &n, &a) == KIV_ERR_NONE && n > 0 && a) v = atom_getfloat(a);
    if (a) sysmem_freeptr(a);
    return v;
}

kiv_err give_one(long *count, atom **atoms) {
    if (!count || !atoms) return KIV_ERR_INVALID_PTR;
    // A count and a pointer that are both non-zero mean that the caller brought a buffer with room
    // for one atom. Otherwise one is allocated and passes to the caller to free.
    if (!*count || !*atoms) {
        *atoms = static_cast<atom *>(sysmem_newptrclear(sizeof(atom)));
        if (!*atoms) return KIV_ERR_OUT_OF_MEMORY;
    }
    *count = 1;
    return KIV_ERR_NONE;
}

// ---- update limit and deferral ------------------------------------------------------------------

void apply_at(param_object *r, double t);

// Runs a postponed write. It enters the saved phase and owner flag again, because record_write
// would otherwise find no context and take the write for an unannounced one.
void timed_apply(param_object *r) {
    auto *timed = static_cast<Timed *>(r->speedlim_timer);
    bool owner = timed ? timed->owner : true, automation = timed ? timed->automation : false;
    double t = 0;
    scheduler_gettime(scheduler_get(), &t);
    phase_enter(r, automation ? 1 : 0, owner);
    apply_at(r, t);
    phase_leave();
}

void defer_task(param_object *r) { timed_apply(r); }

void speedlim_fire(param_object *r) {
    // The clock may fire off the main thread. A deferring record then passes the write on through
    // the queue element and ends up in timed_apply there.
    if (r->parameter_defer && !systhread_ismainthread()) {
        auto *timed = static_cast<Timed *>(r->speedlim_timer);
        if (timed && !timed->qelem) timed->qelem = qelem_new(r, reinterpret_cast<method>(&defer_task));
        if (timed && timed->qelem) qelem_set(timed->qelem);
        return;
    }
    timed_apply(r);
}

// ---- apply and write ----------------------------------------------------------------------------------

void apply_at(param_object *r, double t) {
    r->last_write_time = t;
    double a = r->parameter_automation_value, m = r->parameter_modulation_value;
    double lo = r->parameter_lmin, hi = r->parameter_lmax;
    // Mode 1 scales between lo and the value: with lo 0, value 60 and m 0 it gives 30, and m 1
    // gives 60. Mode 2 scales by the distance to the nearer end: in 0 to 100 with m 0.5, 20
    // becomes 30 and 80 becomes 90. Mode 3 adds m times half the range, and mode 4 adds m as it
    // is.
    switch (r->parameter_modmode) {
        case 1: a = (0.5 - m / 2) * lo + (0.5 + m / 2) * a; break;
        case 2: a += a <= (lo + hi) / 2 ? m * (a - lo) : m * (hi - a); break;
        case 3: a += m * (hi - lo) / 2; break;
        case 4: a += m; break;
        default: break;
    }
    // Modes 2 to 4 can leave the range. Mode 1 stays between lo and the value as long as m lies
    // within -1 to 1.
    if (r->parameter_modmode >= 2 && r->parameter_modmode <= 4) {
        if (a <= lo) a = lo;
        if (a >= hi) a = hi;
    }
    // A count rather than a flag, so overlapping writes on several threads do not end each other's
    // guard. While it is above zero, record_tick returns at once and change notices from the owner
    // are not passed to the hub.
    std::atomic_ref<int32_t>(r->writing).fetch_add(1);
    if (r->owner && r->loaded) record_write(r, a);
    std::atomic_ref<int32_t>(r->writing).fetch_sub(1);
    r->pending = 0;
}

}  // namespace

void record_write(param_object *r, double x) {
    if (!r->owner || r->parameter_type > PARAM_TYPE_ENUM) return;
    Phase p = phase_of(r);
    // Phases 3 and 4 mean that a write of this record is already under way further up the stack;
    // going on would recurse.
    if (p.phase >= 3) return;
    double v = quantise(r, x);
    if (r->parameter_type != PARAM_TYPE_FLOAT) v = round_half_away(v);
    // An unchanged int is dropped only for automation or a write without context. A change in
    // phase 0 or 2 is written even when it lands on the same number.
    if (r->parameter_type == PARAM_TYPE_INT && (p.phase == -1 || p.phase == 1) &&
        v == round_half_away(r->parameter_liveval))
        return;
    // The live value stays linear; the curve is applied only to the atom sent to the owner.
    r->parameter_liveval = v;
    critical_enter(r->lock);
    // Phase 3 tells valueof_set to cache the value and pass it to the owner instead of sending it
    // to the hub again. The owner flag is carried over, so an owner that caused the change is not
    // set back.
    phase_enter(r, 3, p.owner);
    atom a;
    atom_setfloat(&a, exponent_curve(r, v));
    object_attr_setvalueof(r->owner, psym().valueof, 1, &a);
    phase_leave();
    critical_exit(r->lock);
    // Called after the lock is released, so the hook does not run under it.
    if (auto fn = hub_hooks().value_written) fn(r);
}

// Moves both ramps on to time t, then writes, postpones or does nothing.
void record_tick(param_object *r, double t, bool force) {
    if (!r->loaded || r->writing) return;
    double d = t - r->last_write_time;
    // Time ran backwards by at least one whole unit. A last time of 0 counts as no write yet.
    if (int64_t(d) < 0) r->last_write_time = 0;
    auto *timed = static_cast<Timed *>(r->speedlim_timer);
    // A waiting timer is replaced by this tick. The pending mark it left makes sure the value is
    // written or the timer set again below.
    if (timed && timed->clock) clock_unset(timed->clock);
    bool ramped = false;
    // The step is the change per unit of time. With step 0.5, 10 units remaining and 4 elapsed,
    // the value moves by 2 and 6 units remain. A later tick is cut to those 6, so the ramp cannot
    // overshoot. With no time remaining, the whole step is added as a single jump and the ramp
    // ends.
    if (r->automation_step != 0) {
        double e = t - r->automation_time;
        e = e > 0 ? std::min(e, r->automation_remaining) : 0;
        r->parameter_automation_value += e != 0 ? r->automation_step * e : r->automation_step;
        r->automation_time = t;
        r->automation_remaining -= e;
        if (r->automation_remaining <= 0) r->automation_step = 0;
        r->pending = 1;
        ramped = true;
    }
    // The modulation ramp follows the same rules with its own clock and remainder, so the two may
    // run side by side.
    if (r->modulation_step != 0) {
        double e = t - r->modulation_time;
        e = e > 0 ? std::min(e, r->modulation_remaining) : 0;
        r->parameter_modulation_value += e != 0 ? r->modulation_step * e : r->modulation_step;
        r->modulation_time = t;
        r->modulation_remaining -= e;
        if (r->modulation_remaining <= 0) r->modulation_step = 0;
        r->pending = 1;
        ramped = true;
    }
    if (!ramped && !force && !r->pending) return;
    Phase p = phase_of(r);
    d = t - r->last_write_time;
    // A write at the very time of the last one waits for the limit as well
    // (only the first write of a record, with no last time, goes at once).
    if (p.owner && (d != 0 || r->last_write_time != 0)) {
        // With a limit of 20 and the last write 12 ago, the clock is set for the remaining 8. The
        // ramp value is already stored, so the late write takes whatever is current by then.
        if (d < r->parameter_speedlim && timed && timed->clock) {
            timed->owner = 1;
            timed->automation = p.phase == 1;
            r->pending = 1;
            clock_fdelay(timed->clock, r->parameter_speedlim - d);
            return;
        }
        if (!systhread_ismainthread() && r->parameter_defer && timed) {
            timed->owner = 1;
            timed->automation = p.phase == 1;
            if (!timed->qelem) timed->qelem = qelem_new(r, reinterpret_cast<method>(&defer_task));
            if (timed->qelem) qelem_set(timed->qelem);
            return;
        }
    }
    // Contexts with the owner flag off come straight here, past both the limit and the deferral.
    apply_at(r, t);
}

void record_speedlim_init(param_object *r, scheduler *s) {
    // Frees an earlier timer first, so the call may be repeated, for example with another
    // scheduler.
    record_speedlim_free(r);
    auto *timed = static_cast<Timed *>(sysmem_newptrclear(sizeof(Timed)));
    if (!timed) return;
    timed->clock = s ? clock_new_withscheduler(r, reinterpret_cast<method>(&speedlim_fire), s)
                     : clock_new(r, reinterpret_cast<method>(&speedlim_fire));
    r->speedlim_timer = timed;
}

void record_speedlim_free(param_object *r) {
    auto *timed = static_cast<Timed *>(r->speedlim_timer);
    if (!timed) return;
    // The clock and the queue element go before the block, because their callbacks read it through
    // the record.
    if (timed->clock) object_free(timed->clock);
    if (timed->qelem) qelem_free(timed->qelem);
    sysmem_freeptr(timed);
    r->speedlim_timer = nullptr;
}

// ---- the "valueof" attribute -----------------------------------------------------------------------

kiv_err valueof_get(void *owner, void *, long *count, atom **atoms) {
    param_object *r = record_of(owner);
    if (!r || r->parameter_type > PARAM_TYPE_ENUM) return object_getvalueof_ext(owner, count, atoms, nullptr);
    Phase p = phase_of(r);
    // A false owner flag means that the change came from the owner or must not reach it, so the
    // cached value answers and the owner is not asked.
    double v = p.owner ? owner_value(r) : r->cached_value;
    kiv_err e = give_one(count, atoms);
    if (e != KIV_ERR_NONE) return e;
    // Int and enum values are floored, so 3.7 reads as 3 and -0.5 as -1.
    atom_setfloat(*atoms, r->parameter_type == PARAM_TYPE_FLOAT ? v : std::floor(v));
    return KIV_ERR_NONE;
}

kiv_err valueof_set(void *owner, void *attr, long count, atom *atoms) {
    param_object *r = record_of(owner);
    if (count < 1 || !atoms || !r) return KIV_ERR_NONE;
    Phase p = phase_of(r);
    // The owner is being set by the branch below and has set the attribute in turn; ignoring that
    // ends the loop.
    if (p.phase == 4) return KIV_ERR_NONE;
    if (r->parameter_type <= PARAM_TYPE_ENUM && p.phase != 1) {
        double x = atom_getfloat(atoms);
        // The value comes from record_write, with range, steps and curve already applied.
        if (p.phase == 3) {
            r->cached_value = x;
            if (p.owner) {
                phase_enter(r, 4, true);
                atom a;
                atom_setfloat(&a, x);
                object_setvalueof_ext(owner, 1, &a, nullptr);
                phase_leave();
            }
            keep_stored(r, count, atoms);
            return KIV_ERR_NONE;
        }
        // A new value from outside is taken back through the curve, since the hub is given linear
        // values. Phase 2 makes a number set that arrives during the hook fall through to the
        // plain return.
        if (p.phase == -1 || p.phase == 0) {
            phase_enter(r, 2, p.owner);
            hub_parameter_set(r, inverse_curve(r, x));
            phase_leave();
            keep_stored(r, count, atoms);
        }
        return KIV_ERR_NONE;
    }
    // Blob and file values (and automation writes of them) pass whole.
    if (!r->loaded) return KIV_ERR_NONE;
    keep_stored(r, count, atoms);
    long n = count;
    // A file is named by a single symbol; further atoms are dropped and another kind of atom is
    // not passed on.
    if (r->parameter_type == PARAM_TYPE_FILE) {
        if (atoms[0].tag != atomtype_sym) return KIV_ERR_NONE;
        n = 1;
    }
    kiv_err result = KIV_ERR_NONE;
    if (p.owner) result = object_setvalueof_ext(owner, n, atoms, nullptr);
    object_notify(r, psym().attr_modified, attr);
    return result;
}

// ---- notifications from the owner ------------------------------------------------------------------

void record_owner_changed(param_object *r) {
    // For a stored value it is enough to fetch the owner's current atoms and replace the kept
    // copy.
    if (stored_not_automated(r)) {
        long n = 0;
        atom *a = nullptr;
        if (r->owner && object_getvalueof_ext(r->owner, &n, &a, nullptr) == KIV_ERR_NONE) keep_stored(r, n, a);
        if (a) sysmem_freeptr(a);
    } else if (r->parameter_type <= PARAM_TYPE_ENUM && !r->writing && r->owner &&
               (object_class(r->owner)->flags & CLASS_FLAG_PARAMETER) && object_attr_get(r->owner, psym().valueof)) {
        long n = 0;
        atom *a = nullptr;
        bool got = object_getvalueof_ext(r->owner, &n, &a, nullptr) == KIV_ERR_NONE && n > 0 && a;
        double x = got ? atom_getfloat(a) : 0;
        if (a) sysmem_freeptr(a);
        Phase p = phase_of(r);
        if (got && p.phase != 3) {
            // Without a context the owner changed by itself, so this opens a gesture and a phase
            // of its own. The owner flag is off in both cases, since the owner already has the
            // value.
            if (p.phase == -1) {
                gesture_start(r);
                phase_enter(r, 0, false);
            } else {
                phase_enter(r, p.phase, false);
            }
            r->user_change = 0;
            // In phase 4 the owner is only reacting to a value the record gave it, so the hub is
            // not told again.
            if (p.phase != 4) hub_parameter_set(r, inverse_curve(r, x));
            phase_leave();
        }
    }
    hub_value_modified(r);
}

void record_gesture_start(param_object *r) { gesture_start(r); }

}  // namespace kiv::params

using namespace kiv::params;

// ---- exported value functions ---------------------------------------------------------------------------

kiv_err object_parameter_value_get(void *x, long which, long form, double *value) {
    param_object *r = record_of(x);
    if (!value) return KIV_ERR_NONE;
    if (!r) {
        *value = 0.0;
        return KIV_ERR_NONE;
    }
    // This choice leaves the caller's value untouched.
    if (which == 2) return KIV_ERR_NONE;
    double v = which == 1 ? r->parameter_automation_value : r->parameter_liveval;
    if (which == 1 && r->parameter_type == PARAM_TYPE_INT) v = round_half_away(v);
    double lo, hi;
    range_of(r, lo, hi);
    // Form 0 gives the linear place from 0 to 1 and form 2 the value after the curve; other forms
    // give the value before the curve.
    if (form == 0)
        v = hi == lo ? 0 : (v - lo) / (hi - lo);
    else if (form == 2)
        v = exponent_curve(r, v);
    *value = v;
    return KIV_ERR_NONE;
}

// Kinds 0 and 3 take the normalised value, 1 and 4 the real one, and 2 only reads; 3 and 4 also
// keep the owner from being set. Both pointers may be null and receive the resulting pair. There
// is no return between entering and leaving the phase, and an added one would leave the context
// open.
kiv_err object_parameter_value_set(void *x, long kind, double *normalised, double *real, long user) {
    param_object *r = record_of(x);
    if (!r || !object_attr_get(x, psym().valueof)) return KIV_ERR_NONE;
    double nn = normalised ? *normalised : 0, rr = real ? *real : 0;
    Phase p = phase_of(r);
    if (p.phase == 3) return KIV_ERR_GENERIC;
    bool tell = kind != 3 && kind != 4;
    if (p.phase == -1) {
        gesture_start(r);
        phase_enter(r, 0, tell);
        p.phase = 0;
    } else {
        phase_enter(r, p.phase, tell);
    }
    r->user_change = (unsigned char)(user != 0);
    kiv_err result = KIV_ERR_NONE;
    // Reads both results back after the hub has run, so the caller sees the value as it was
    // limited and stepped rather than the one requested.
    auto apply = [&](double v) {
        hub_parameter_set(r, inverse_curve(r, v));
        rr = valueof_float(x);
        double lo, hi;
        range_of(r, lo, hi);
        nn = hi == lo ? 0 : (r->parameter_liveval - lo) / (hi - lo);
    };
    if (r->parameter_type > PARAM_TYPE_ENUM) {
        if (kind == 0 || kind == 3) {
            result = KIV_ERR_GENERIC;
        } else if (kind == 1 || kind == 4) {
            if (p.phase != 4) {
                atom a;
                atom_setfloat(&a, rr);
                object_attr_setvalueof(x, psym().valueof, 1, &a);
            }
            nn = 0;
        } else if (kind == 2) {
            rr = valueof_float(x);
            nn = 0;
        }
    } else if (kind == 0 || kind == 3) {
        double v = denormalise(r, nn);
        // The owner is being set right now, so the value is only converted for the caller and the
        // error says that nothing was set.
        if (p.phase == 4) {
            rr = v;
            result = KIV_ERR_GENERIC;
        } else {
            apply(v);
        }
    } else if (kind == 1 || kind == 4) {
        if (p.phase == 4) {
            nn = normalise(r, inverse_curve(r, rr));
            result = KIV_ERR_GENERIC;
        } else {
            apply(rr);
        }
    } else if (kind == 2) {
        rr = valueof_float(x);
        // Over 0 to 100 with exponent 2, a real 25 goes back to 50 and is reported as 0.5.
        nn = normalise(r, inverse_curve(r, rr));
    }
    phase_leave();
    if (normalised) *normalised = nn;
    if (real) *real = rr;
    return result;
}

kiv_err object_parameter_value_getvalueof(void *x, long *count, atom **atoms) {
    return object_attr_getvalueof(x, psym().valueof, count, atoms);
}

namespace {
kiv_err setvalueof(void *x, long count, atom *atoms, long user, bool notify) {
    param_object *r = record_of(x);
    if (!r) return KIV_ERR_NONE;
    r->user_change = (unsigned char)(user != 0);
    if (r->parameter_type <= PARAM_TYPE_ENUM && count > 0 && atoms) {
        double n = 0, v = atom_getfloat(atoms);
        // Kind 4 is the silent form of kind 1. The normalised slot is only an output here.
        return object_parameter_value_set(x, notify ? 1 : 4, &n, &v, user);
    }
    return object_attr_setvalueof(x, psym().valueof, count, atoms);
}
}  // namespace

kiv_err object_parameter_value_setvalueof(void *x, long count, atom *atoms, long user) {
    return setvalueof(x, count, atoms, user, true);
}

kiv_err object_parameter_value_setvalueof_nonotify(void *x, long count, atom *atoms, long user) {
    param_object *r = record_of(x);
    if (!r) return KIV_ERR_NONE;
    Phase p = phase_of(r);
    // The context with the owner flag off also covers blob and file values, which go through the
    // attribute and have no kind to carry the wish. Phase 0 instead of -1 keeps
    // object_parameter_value_set from starting a gesture.
    phase_enter(r, p.phase == -1 ? 0 : p.phase, false);
    kiv_err e = setvalueof(x, count, atoms, user, false);
    phase_leave();
    return e;
}

namespace {
void value_changed(void *x, long user, bool notify) {
    param_object *r = record_of(x);
    if (!r) return;
    // For these types no value is copied; observers are told that the attribute changed and can
    // read it themselves.
    if ((r->parameter_type == PARAM_TYPE_FILE && object_parameter_is_in_Live(x)) || r->parameter_type > 4) {
        r->user_change = (unsigned char)(user != 0);
        object_notify(r, psym().attr_modified, object_attr_get(x, psym().valueof));
        return;
    }
    long n = 0;
    atom *a = nullptr;
    if (object_attr_getvalueof(x, psym().valueof, &n, &a) != KIV_ERR_NONE || n < 1 || !a) {
        if (a) sysmem_freeptr(a);
        return;
    }
    if (r->loaded) gesture_start(r);
    if (notify)
        object_parameter_value_setvalueof(x, n, a, user);
    else
        object_parameter_value_setvalueof_nonotify(x, n, a, user);
    sysmem_freeptr(a);
}
}  // namespace

void object_parameter_value_changed(void *x, long user) { value_changed(x, user, true); }
void object_parameter_value_changed_nonotify(void *x, long user) { value_changed(x, user, false); }

kiv_err object_parameter_current_to_initial(void *x) {
    if (!x || !object_attr_get(x, psym().parameter_enable) || !object_attr_getlong(x, psym().parameter_enable))
        return KIV_ERR_GENERIC;
    long n = 0;
    atom *a = nullptr;
    if (object_attr_getvalueof(x, psym().valueof, &n, &a) == KIV_ERR_NONE && n > 0 && a) {
        // The initial value is set on the valueof attribute object, not on x, which is why x then
        // has its own attribute touched separately.
        if (void *valueof = object_attr_get(x, psym().valueof)) object_attr_setvalueof(valueof, psym().parameter_initial, n, a);
        object_attr_touch(x, S("_parameter_initial"));
    }
    if (a) sysmem_freeptr(a);
    return KIV_ERR_NONE;
}
