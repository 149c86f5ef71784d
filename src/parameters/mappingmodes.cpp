// Mapping modes: how one event's normalised input becomes a parameter value
// through a mapping's takeover, relative-encoder, scaling and trigger modes.
#include <cmath>

#include "kiv/atom.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "parameters/hub.h"
#include "parameters/mapping.h"
#include "parameters/mappingstate.h"

namespace kiv::params {
namespace {

// The tolerance is absolute, not relative to the size of the numbers. NaN on either side compares
// as different, so a NaN in last never counts as standing on the parameter's position.
bool same(double a, double b) { return std::fabs(a - b) <= kPmapEpsilon; }

// q inside (0, 1) stays; 1 or more gives 1; anything else (NaN too) gives 0.
double clamp01(double q) {
    if (q > 0 && q < 1) return q;
    if (q >= 1) return 1;
    return 0;
}

// Without a record the mapping's own patcher is used, so the mode functions also work on a mapping
// that no record holds.
void *owner_of(pmap_record *x, const parameter_mapping *m) { return x ? x->owner : m->patcher; }

}  // namespace

// The atoms from parameter_api_getvalue are freed here on each path, also when a failed call left
// some behind. Only the first one counts: a number is taken as it is, and a symbol is parsed from
// its start, so "12 Hz" gives 12 while "Off" is posted as a bad number. *out is written only on
// success.
bool pmap_param_value(void *patcher, symbol *parameter, bool normalised, double *out) {
    long n = 0;
    atom *a = nullptr;
    if (parameter_api_getvalue(patcher, parameter, &n, &a, normalised) != 0 || n < 1 || !a) {
        if (a) sysmem_freeptr(a);
        return false;
    }
    bool ok = true;
    if (a[0].tag == atomtype_long || a[0].tag == atomtype_float) {
        *out = atom_getfloat(a);
    } else if (a[0].tag == atomtype_sym) {
        float f = 0;
        if (std::sscanf(atom_getsym(a)->name, "%f", &f) == 1) {
            *out = f;
        } else {
            post("%s: bad number", atom_getsym(a)->name);
            ok = false;
        }
    } else {
        ok = false;
    }
    sysmem_freeptr(a);
    return ok;
}

// Returns 0 to let the input through, possibly changed, and -1 to hold it back.
long pmap_takeover(pmap_record *x, parameter_mapping *m, double *input) {
    const double in = *input;
    void *owner = owner_of(x, m);
    double current = 0;
    ParamApiInfo info{};
    // With no readable value there is no position to catch, so the input is held back but still
    // remembered.
    if (!pmap_param_value(owner, m->parameter, true, &current) || parameter_api_getinfo(owner, m->parameter, &info) != 0) {
        m->last = in;
        return -1;
    }
    // h is the parameter's position on the control's own 0..1 scale. For a parameter of 0..100
    // standing at 25 (normalised 0.25) and a mapping of 0..50, lo is 0, hi is 0.5 and h is 0.5.
    // Swapped ends work too, since hi - lo is then negative. Equal ends divide by zero, which
    // clamp01 turns into 0 or 1.
    const double span = info.max - info.min;
    const double lo = clamp01((m->min - info.min) / span), hi = clamp01((m->max - info.min) / span);
    const double h = clamp01((current - lo) / (hi - lo));
    if (same(m->last, h) || same(in, h)) {
        m->last = in;
        return 0;
    }
    // The signs differ when the control passed h between two events, even if it never landed on
    // it: last 0.4 and input 0.6 cross an h of 0.5, and the input takes over.
    if ((m->last - h < 0) != (in - h < 0)) {
        m->last = in;
        return 0;
    }
    // Storing last while holding back is what lets a later event detect the crossing.
    if (m->pickup == 1) {
        m->last = in;
        return -1;
    }
    if (m->pickup == 2) {
        // The direction of travel decides the output. Moving towards h nudges the parameter 0.002
        // past its position to the far side; a repeated input blends one tenth of the input with
        // nine tenths of h.
        const double d = in - m->last;
        double out;
        if (std::isnan(d))
            out = in;
        else if (same(d, 0))
            out = in * 0.09999999999999998 + h * 0.9;
        else if (d > 0 && h > in)
            out = h + 0.002;
        else if (d < 0 && in > h)
            out = h - 0.002;
        else {
            // Moving away from h, the parameter follows slowly. With h 0.5, last 0.4 and input
            // 0.3, w is (0.02 + 0.9) * 0.9 = 0.828 and out is 0.172 * 0.3 + 0.828 * 0.5, about
            // 0.466.
            const double w = (std::fabs(in - h) * 0.1 + 0.9) * 0.9;
            out = (1 - w) * in + w * h;
        }
        m->last = in;
        *input = out;
        return 0;
    }
    return 0;
}

// Reads the raw value as a signed step s and replaces *input with the parameter's position after
// that step. Raw values outside the mode's two ranges return -1, which drops the event.
long pmap_relative(pmap_record *x, parameter_map_event *e, parameter_mapping *m, double *input) {
    if (m->relative == 0) return 0;
    const long r = atom_getlong(&e->raw);
    long s = 0;
    switch (m->relative) {
        case 1:
            // Negative steps wrap round at 128: 127 is -1 and 122 is -6.
            if (r >= 1 && r <= 6)
                s = r;
            else if (r >= 122 && r <= 127)
                s = r - 128;
            else
                return -1;
            break;
        case 2:
            // Steps are counted from a centre of 64, so 63 is -1 and 66 is 2. The centre itself is
            // no step and is refused.
            if ((r >= 58 && r <= 63) || (r >= 65 && r <= 70))
                s = r - 64;
            else
                return -1;
            break;
        case 3:
            if ((r >= 10 && r <= 15) || (r >= 17 && r <= 22))
                s = r - 16;
            else
                return -1;
            break;
        default: return -1;
    }
    double v = 0;
    if (!pmap_param_value(owner_of(x, m), m->parameter, false, &v)) return 0;
    const double lo = std::fmin(m->min, m->max), hi = std::fmax(m->min, m->max);
    if (!(v > lo))
        v = lo;
    else if (!(hi > v))
        v = hi;
    // Faster turns grow by fours: a step of 1 moves 1, 2 moves 4 and 3 moves 8. In a range of
    // 0..127 at 64, a step of 3 gives (64 + 8) / 127, about 0.567. Narrow ranges shrink the move
    // below, so a range of 0..1 changes by 0.01 per single step.
    double k = double((std::labs(s) - 1) * 4);
    if (k == 0) k = 1;
    if (s < 0) k = -k;
    const double span = hi - lo;
    if (span <= 1)
        k *= 0.01;
    else if (span <= 20)
        k *= 0.1;
    *input = clamp01((v - lo + k) / span);
    return 0;
}

double pmap_scale(const parameter_mapping *m, double x) {
    if (same(x, 0)) x = 0;
    // Rounding comes before the curve, so steps divide the control's travel, not the output. With
    // 4 steps, 0.3 becomes 0.25, and five positions are possible, 0 and 1 included. One step makes
    // any positive input full on.
    if (m->steps > 1) {
        const double unit = 1.0 / double(m->steps);
        x = std::round(x / unit) * unit;
    } else if (m->steps == 1) {
        if (x > 0) x = 1;
    }
    // Zero leaves early because log(0) is minus infinity. For the rest, exponent 2 turns 0.5 into
    // 0.25, which is 25 in a range of 0..100.
    if (x == 0) return m->min;
    if (m->exponent != 1.0) x = std::exp(std::log(x) * m->exponent);
    return m->min + x * (m->max - m->min);
}

// *value is valid only when 0 is returned. All modes but the momentary one ignore an input of 0,
// so a release does not act a second time.
long pmap_trigger(pmap_record *x, parameter_mapping *m, double input, double *value) {
    void *owner = owner_of(x, m);
    double current = 0;
    auto toggle = [&]() -> long {
        // The parameter goes to the end of the range it is farther from, so a value changed
        // elsewhere still flips sensibly; exactly halfway gives min.
        if (!pmap_param_value(owner, m->parameter, false, &current) || same(input, 0)) return -1;
        *value = std::fabs(current - m->max) > std::fabs(current - m->min) ? m->max : m->min;
        return 0;
    };
    switch (m->trigger) {
        case 0: return toggle();
        case 1: *value = same(input, 0) ? m->min : m->max; return 0;
        case 2: {
            ParamApiInfo info{};
            if (parameter_api_getinfo(owner, m->parameter, &info) != 0 || same(input, 0)) return -1;
            if (info.type == 0) return toggle();
            if (!pmap_param_value(owner, m->parameter, false, &current)) return -1;
            if (info.type == 1 || info.type == 2) {
                // Counts by one from min towards max and wraps to min: with 1..3, 3 is followed by
                // 1. Swapped ends count down, so with min 3 and max 1 the value 1 is followed by
                // 3.
                if (same(m->min, m->max))
                    *value = current;
                else if (m->min < m->max)
                    *value = current + 1 > m->max ? m->min : current + 1;
                else
                    *value = current - 1 < m->max ? m->min : current - 1;
            } else {
                *value = 0.0;
            }
            return 0;
        }
        // Sends the current value again, so the parameter is set without being changed.
        case 3:
            if (same(input, 0) || !pmap_param_value(owner, m->parameter, false, &current)) return -1;
            *value = current;
            return 0;
        default: return -1;
    }
}

// Takeover comes first, then the relative step, then the source's own value or else scaling. stop
// means a mode held the event back; skip means the source had nothing for this mapping.
Transfer pmap_transfer(pmap_record *x, parameter_map_event *e, parameter_mapping *m, double *value) {
    double in = e->value;
    // last is kept up to date even with takeover off, so switching it on later starts from the
    // control's real position.
    if (m->pickup == 0)
        m->last = in;
    else if (pmap_takeover(x, m, &in) != 0)
        return Transfer::stop;
    if ((m->flags & 2) && pmap_relative(x, e, m, &in) != 0) return Transfer::stop;
    bool use = true;
    if (pmap_source_custommap(e->record, x, m, in, value, &use)) return use ? Transfer::value : Transfer::skip;
    *value = pmap_scale(m, in);
    return Transfer::value;
}

// Feedback is scheduled only after the parameter accepted the value.
long pmap_set_value(pmap_record *x, parameter_map_event *e, parameter_mapping *m, double value) {
    atom a;
    atom_setfloat(&a, value);
    if (parameter_api_setvalue(owner_of(x, m), m->parameter, nullptr, &a) != 0) return -1;
    pmap_schedule_feedback(x, e, m);
    return 0;
}

// The index is the pickup number tested in pmap_takeover, so the order of the names must follow
// it.
const char *pmap_mode_name(long mode) {
    static const char *const names[] = {"Off", "Pickup", "Scale"};
    return mode >= 0 && mode < 3 ? names[mode] : "INVALID";
}

const char *pmap_relative_name(long mode) {
    static const char *const names[] = {"Off", "Push User / Arturia REL 2", "Arturia REL 1", "Arturia REL 3"};
    return mode >= 0 && mode < 4 ? names[mode] : "INVALID";
}

const char *pmap_trigger_name(long mode) {
    static const char *const names[] = {"Toggle", "Momentary Switch", "Cycle", "Retrigger"};
    return mode >= 0 && mode < 4 ? names[mode] : "INVALID";
}

}  // namespace kiv::params
