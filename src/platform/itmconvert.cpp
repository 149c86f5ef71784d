// Musical time arithmetic: ticks, milliseconds, samples and bars.beats.units
// at a keeper's tempo, sample rate and time signature; the note value table;
// the parser that reads atoms typed by users into a value and a unit, and the
// formatter that writes a value back in a unit.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "kiv/atom.h"
#include "kiv/hashtab.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "platform/itm_internal.h"

namespace kiv {
namespace {

// Works out musical time from a keeper's tempo, sample rate and time signature, asked for anew at
// each conversion. A place in time goes through itm_position and itm_barbeatunitstoticks, which
// count from the keeper's base (basetick, basebar, basebeat, baseunits), while a duration is
// counted from zero with the signature alone. itm_rebase_barcount moves that base, and later
// positions follow from it. itm_parse picks parse_text, parse_pair or parse_numbers by the shape
// of the atoms and copies out their Parsed result; itm_format goes the other way. Note names are
// looked up in a table built once and shared by every keeper.
symbol *S(const char *t) { return gensym(t); }

// Null until itm_notevalues_init has filled the table, and still null if the map could not be
// made; both lookups then report nothing found.
quickmap *g_notevalues = nullptr;
std::once_flag g_notevalues_once;

// Counts are whole, so 128nd holds 22 although one and a half times 15 is 22.5.
struct NoteValue {
    const char *name;
    long ticks;
};
// Tick counts at 480 ticks per quarter note.
const NoteValue kNoteValues[] = {
    {"1nd", 2880}, {"1n", 1920},  {"2nd", 1440},  {"1nt", 1280},  {"2n", 960},   {"4nd", 720},
    {"2nt", 640},  {"4n", 480},   {"8nd", 360},   {"4nt", 320},   {"8n", 240},   {"16nd", 180},
    {"8nt", 160},  {"16n", 120},  {"32nd", 90},   {"16nt", 80},   {"32n", 60},   {"64nd", 45},
    {"32nt", 40},  {"64n", 30},   {"128nd", 22},  {"128n", 15},
};

double R() { return itm_getresolution(); }

// Converting a double outside the int32 range is undefined in C++, so the ends are clamped first:
// 2.9 gives 2, -2.9 gives -2 and 1e12 gives INT32_MAX.
int32_t trunc32(double v) {
    // Only NaN differs from itself; it reads as 0.
    if (!(v == v)) return 0;
    if (v >= 2147483647.0) return INT32_MAX;
    if (v <= -2147483648.0) return INT32_MIN;
    return int32_t(v);
}

// The int32 remainder of x truncated by y truncated (0 for a zero divisor).
int32_t rem32(double x, double y) {
    int32_t b = trunc32(y);
    return b == 0 ? 0 : trunc32(x) % b;
}

// Without a keeper the signature is 4/4, so the conversions also work for a null x.
void timesig_of(itm *x, int32_t *n, int32_t *d) {
    if (x)
        itm_gettimesignature(x, n, d);
    else
        *n = 4, *d = 4;
    // The beat length is computed by dividing by d, so a zero here would make it infinite.
    if (*d == 0) *d = 1;
}

// Splits ticks counted from zero. At resolution 480 in 4/4 a beat is 480 and a bar 1920, so 2500
// gives q = 1, beats 1.2 cut to 1 and units 100: 1.1.100 as a duration, 2.2.100 as a position,
// which counts from 1.
void duration_form(int32_t n, int32_t d, double t, int32_t *bars, int32_t *beats, double *units, bool position) {
    double L = R() * 4.0 / d;
    double B = n * L;
    // A numerator of 0 makes the bar length 0; the quotient is then 0 rather than a division by
    // zero.
    int32_t q = B != 0.0 ? trunc32(t / B) : 0;
    int32_t r = rem32(std::fabs(t), L);
    if (t >= 0) {
        *bars = position ? q + 1 : q;
        *beats = trunc32((t - q * B) / L + (position ? 1.0 : 0.0));
        *units = r;
    } else {
        // Below zero the beats are measured back from the end of a bar. The position -2020 in 4/4
        // has q = -1 and part = 100 / 480, which gives bar -2, beat 4 and units 480 - 100 = 380.
        double part = (std::fabs(t) - std::abs(q) * B) / L;
        *bars = position ? q - 1 : q;
        *beats = trunc32((position ? 1.0 : 0.0) + n - part);
        *units = r ? L - r : 0.0;
    }
}

// The way back from duration_form, counted from tick 0 without regard to a keeper's base: position
// 2.2.100 in 4/4 at resolution 480 is 1920 + 480 + 100 = 2500.
void static_ticks(int32_t n, int32_t d, int32_t bars, int32_t beats, double units, double *ticks, bool position) {
    double L = R() * 4.0 / d;
    double B = n * L;
    if (position) {
        // Bars step one towards zero from either side and 0 stays 0, so bar 0 and bar 1 name the
        // same bar; beats 0 and 1 likewise name the same beat.
        if (bars > 0)
            bars -= 1;
        else if (bars < 0)
            bars += 1;
        if (beats != 0) beats -= 1;
    }
    if (bars >= 0) {
        *ticks = bars * B + beats * L + units;
    } else {
        // In a negative bar the beats still to come are subtracted, so -2.4.380 becomes -1920 -
        // 480 + 380 = -2020. Beats beyond the signature count as none left.
        int32_t rest = n - beats;
        *ticks = -(std::abs(bars) * B) - (rest < 0 ? 0 : rest) * L + units;
    }
}

// Compares interned symbols by address. itm_parse relies on this to tell a closing unit from an
// ordinary symbol.
bool is_unit(symbol *s) {
    static const char *const units[] = {"ms", "ticks", "bars.beats.units", "bbu", "hh:mm:ss", "hz", "samples", "notevalues"};
    for (const char *u : units)
        if (s == S(u)) return true;
    return false;
}

bool is_number(const atom &a) { return a.tag == atomtype_long || a.tag == atomtype_float; }

// What a parse found. Usually one of ticks and ms is set, and the other stays 0; clock text
// without a restricting flag or a fixed unit sets both. The defaults are also what a failed parse
// reports.
struct Parsed {
    double ticks = 0, ms = 0;
    symbol *unit = nullptr;
    // The numbers as they were typed, before any conversion or clipping, meaningful when bbusource
    // is 1.
    int32_t bbu[3] = {0, 0, 0};
    char bbusource = 0;
};

// A text value: a note value, clock time or bars.beats.units.
bool parse_text(itm *x, const char *text, symbol *u, long flags, Parsed &p) {
    // Holds milliseconds when clock is set and ticks otherwise; the branches below convert on that
    // basis.
    double value = 0.0;
    bool clock = false;
    symbol *textunit;
    // The letter n is tested first, so a text containing it that is not in the table is still
    // accepted, as a note value of 0 ticks.
    if (std::strchr(text, 'n')) {
        double t480 = 0.0;
        value = itm_notevalue_ticks(S(text), &t480) ? R() / 480.0 * t480 : 0.0;
        textunit = S("notevalues");
    } else if (std::strchr(text, ':')) {
        // Fields the text leaves out stay 0, filled from the left: 1:30 is one hour and thirty
        // minutes, 5400000 ms. The number behind the dot counts milliseconds and is not a decimal
        // fraction.
        long h = 0, m = 0, s = 0, ms = 0;
        std::sscanf(text, "%ld:%ld:%ld.%ld", &h, &m, &s, &ms);
        value = double(ms) + m * 60000.0 + h * 3600000.0 + s * 1000.0;
        clock = true;
        textunit = S("hh:mm:ss");
    } else if (std::strchr(text, '.')) {
        long bars = 0, beats = 0, units = 0;
        std::sscanf(text, "%ld.%ld.%ld", &bars, &beats, &units);
        p.bbu[0] = int32_t(bars), p.bbu[1] = int32_t(beats), p.bbu[2] = int32_t(units);
        p.bbusource = 1;
        itm_barbeatunitstoticks(x, int32_t(bars), int32_t(beats), double(units), &value, flags & TIME_FLAGS_POSITIONONLY);
        textunit = S("bars.beats.units");
    } else {
        return false;
    }
    // This flag is tested before the unit, so the result is in ms whatever unit was asked for.
    if (flags & TIME_FLAGS_FIXEDONLY) {
        p.ms = clock ? value : itm_tickstoms(x, value);
        p.unit = S("ms");
        return true;
    }
    if (flags & TIME_FLAGS_TICKSONLY) {
        if (clock) {
            p.ticks = itm_mstoticks(x, value);
            p.unit = S("ticks");
            return true;
        }
        p.ticks = value;
    } else if (u && itm_isunitfixed(u)) {
        // A musical text with a fixed unit is converted at the current tempo: 4n with ms at tempo
        // 120 gives 500 ms.
        p.ms = clock ? value : itm_tickstoms(x, value);
    } else if (clock) {
        p.ms = value;
        p.ticks = itm_mstoticks(x, value);
    } else {
        p.ticks = value;
    }
    p.unit = u ? u : textunit;
    return true;
}

// A number and a unit.
void parse_pair(itm *x, double v, symbol *u, long flags, Parsed &p) {
    // Each unit's branch converts when a flag rules the unit out, and then renames it to match:
    // 500 ms under TIME_FLAGS_TICKSONLY at tempo 120 becomes 480 with the unit ticks.
    bool ticksonly = flags & TIME_FLAGS_TICKSONLY, fixedonly = flags & TIME_FLAGS_FIXEDONLY;
    if (u == S("ms")) {
        if (ticksonly)
            p.ticks = itm_mstoticks(x, v), p.unit = S("ticks");
        else
            p.ms = v, p.unit = S("ms");
    } else if (u == S("hz")) {
        // A frequency is kept as its period, so 2 Hz is 500 ms; 0 Hz is kept as 0 ms to avoid
        // dividing by zero.
        double ms = v == 0.0 ? 0.0 : 1000.0 / v;
        if (ticksonly)
            p.ticks = v == 0.0 ? 0.0 : itm_mstoticks(x, ms), p.unit = S("ticks");
        else
            p.ms = ms, p.unit = S("hz");
    } else if (u == S("samples")) {
        double ms = itm_sampstoms(x, v);
        if (ticksonly)
            p.ticks = itm_mstoticks(x, ms), p.unit = S("ticks");
        else
            p.ms = ms, p.unit = S("samples");
    } else if (u == S("ticks")) {
        if (fixedonly)
            p.ms = itm_tickstoms(x, v), p.unit = S("ms");
        else
            p.ticks = v, p.unit = S("ticks");
    } else if (ticksonly) {
        p.ticks = v, p.unit = u;
    } else if (fixedonly) {
        p.ms = 0.0, p.unit = S("ms");
    } else {
        // A bare number with a bars.beats.units, clock-time or note-value unit
        // names no value of that unit: it reads as 0.
        p.unit = u;
    }
}

// A list of numbers: clock time or bars.beats.units.
bool parse_numbers(itm *x, long k, const atom *argv, symbol *u, long flags, Parsed &p) {
    // Numbers past the fourth are ignored, which also keeps the loop within v.
    if (k > 4) k = 4;
    long v[4] = {0, 0, 0, 0};
    for (long i = 0; i < k; i++) {
        // One atom that is not a number makes the whole list fail.
        if (!is_number(argv[i])) return false;
        v[i] = argv[i].tag == atomtype_long ? long(argv[i].value.l) : long(argv[i].value.f);
    }
    bool clock = (flags & TIME_FLAGS_FIXEDONLY) || u == S("ms") || u == S("hz") || u == S("hh:mm:ss") || u == S("samples");
    if (clock) {
        long h = 0, m = 0, s = 0, ms = 0;
        if (k == 1) s = v[0];
        // Short lists line up with the right end, unlike clock text: 1 30 is one minute and thirty
        // seconds, 90000 ms.
        if (k == 2) m = v[0], s = v[1];
        if (k >= 3) h = v[0], m = v[1], s = v[2];
        if (k == 4) ms = v[3];
        p.ms = h * 3600000.0 + m * 60000.0 + s * 1000.0 + double(ms);
        p.unit = (u == S("ms") || u == S("hz") || u == S("samples")) ? u : S("hh:mm:ss");
        return true;
    }
    long bars = 0, beats = 0, units = 0;
    if (k == 1) units = v[0];
    // Two numbers are beats and units, three start with bars, and a fourth is not used. As a
    // duration in 4/4 at resolution 480, 1 2 0 is 1920 + 960 = 2880 ticks.
    if (k == 2) beats = v[0], units = v[1];
    if (k >= 3) bars = v[0], beats = v[1], units = v[2];
    p.bbu[0] = int32_t(bars), p.bbu[1] = int32_t(beats), p.bbu[2] = int32_t(units);
    p.bbusource = 1;
    itm_barbeatunitstoticks(x, int32_t(bars), int32_t(beats), double(units), &p.ticks, flags & TIME_FLAGS_POSITIONONLY);
    p.unit = u ? u : S("bars.beats.units");
    return true;
}

}  // namespace

void itm_notevalues_init() {
    // Any thread may ask first, so the table is built under call_once. A failed quickmap_new also
    // counts as the one run and is not tried again.
    std::call_once(g_notevalues_once, [] {
        quickmap *m = quickmap_new();
        if (!m) return;
        for (const NoteValue &n : kNoteValues)
            quickmap_add(m, S(n.name), reinterpret_cast<void *>(static_cast<intptr_t>(n.ticks)));
        // The map is filled and made read-only before g_notevalues points to it.
        quickmap_readonly(m, 1);
        g_notevalues = m;
    });
}

// Leaves *ticks480 untouched when it returns false.
bool itm_notevalue_ticks(symbol *name, double *ticks480) {
    itm_notevalues_init();
    void *v = nullptr;
    if (!g_notevalues || quickmap_lookup_key1(g_notevalues, name, &v) != 0) return false;
    *ticks480 = double(reinterpret_cast<intptr_t>(v));
    return true;
}

// Needs an exact count: 480 gives 4n and 481 gives null.
symbol *itm_notevalue_name(long ticks480) {
    itm_notevalues_init();
    void *k = nullptr;
    if (!g_notevalues || ticks480 <= 0 ||
        quickmap_lookup_key2(g_notevalues, reinterpret_cast<void *>(static_cast<intptr_t>(ticks480)), &k) != 0)
        return nullptr;
    return static_cast<symbol *>(k);
}

// Splits the distance from the base as duration_form does, then adds the base's own bar, beat and
// units. With a base of 1.1.0 at tick 0 in 4/4, 2500 gives 2.2.100.
void itm_position(itm *x, double t, int32_t *bar, int32_t *beat, double *units) {
    int32_t n, d;
    timesig_of(x, &n, &d);
    double X0 = x ? x->basetick : 0.0, u0 = x ? x->baseunits : 0.0;
    int32_t b0 = x ? x->basebar : 1, e0 = x ? x->basebeat : 1;
    double r = R(), L = r * 4.0 / d, B = n * L;
    double xx = t - X0;
    int32_t q = B != 0.0 ? trunc32(xx / B) : 0;
    int32_t rm = rem32(std::fabs(xx), L);
    double f, v;
    if (xx >= 0) {
        f = (xx - q * B) / L;
        v = rm;
    } else {
        f = n - (std::fabs(xx) - std::abs(q) * B) / L;
        v = rm ? L - rm : 0.0;
    }
    // The remainder above works in whole ticks, so the fraction of a tick is put back here.
    double u = (xx - std::trunc(xx)) + v + u0;
    int32_t b = trunc32(f);
    if (u >= r) {
        b += 1;
        u -= r;
    }
    b += e0;
    // Adding the base beat can pass the end of the bar: in 4/4, beat 6 becomes beat 2 of the next
    // bar. The test of n keeps a zero numerator from looping forever.
    while (b > n && n > 0) {
        b -= n;
        q += 1;
    }
    *bar = b0 + q;
    *beat = b;
    *units = u;
}

void itm_rebase_barcount(itm *x, double a, double b) {
    if (!x || b < 0.0) return;
    // The base moves only for a keeper whose clock source is named internal; a source without a
    // name does not match.
    if (!x->source || std::strcmp(x->source->name ? x->source->name->name : "", "internal") != 0) return;
    int32_t n, d;
    timesig_of(x, &n, &d);
    double L = R() * 4.0 / d, B = n * L;
    int32_t bar, beat;
    double units;
    // On a jump back the old base may lie after b, so the place is counted from tick 0.
    if (a > b) {
        bar = trunc32(b / B) + 1;
        beat = trunc32((b - (bar - 1) * B) / L) + 1;
        units = rem32(b, L);
        if (x->resetbarcount) beat = 1, units = 0.0;
    } else {
        // Going forward, the count runs on from the old base, so it must be read before the fields
        // below are overwritten.
        itm_position(x, b, &bar, &beat, &units);
        if (x->resetbarcount) {
            // A bar already under way is closed: with a reset, 3.1.241 becomes 4.1.0, while
            // 3.1.240 becomes 3.1.0.
            if (beat > 1 || units > 240.0)
                bar += 1;
            beat = 1;
            units = 0.0;
        }
    }
    x->basetick = b;
    x->baseunits = units;
    x->basebar = bar;
    x->basebeat = beat;
}

}  // namespace kiv

using namespace kiv;

// At tempo 120, 500 ms is 480 ticks; itm_tickstoms is the inverse.
double itm_mstoticks(itm *x, double ms) { return itm_tempo_of(x) / 60000.0 * ms * 480.0; }
double itm_tickstoms(itm *x, double ticks) { return 60000.0 / itm_tempo_of(x) * (ticks / 480.0); }
double itm_mstosamps(itm *x, double ms) { return itm_sr_of(x) * ms * 0.001; }
double itm_sampstoms(itm *x, double samples) { return samples / (itm_sr_of(x) * 0.001); }

// True for units whose length does not depend on the tempo; a null unit is not fixed.
long itm_isunitfixed(symbol *unit) {
    return unit && (unit == S("ms") || unit == S("hh:mm:ss") || unit == S("hz") || unit == S("samples"));
}

// A position uses the keeper's rebased count, a duration just its signature. Results go through
// locals so that a caller may pass null for those it does not need.
void itm_tickstobarbeatunits(itm *x, double ticks, int32_t *bars, int32_t *beats, double *units, long position) {
    int32_t b = 0, e = 0;
    double u = 0.0;
    if (position) {
        itm_position(x, ticks, &b, &e, &u);
    } else {
        int32_t n, d;
        timesig_of(x, &n, &d);
        duration_form(n, d, ticks, &b, &e, &u, false);
    }
    if (bars) *bars = b;
    if (beats) *beats = e;
    if (units) *units = u;
}

// Takes the signature from the caller and knows no keeper, so a position is counted from tick 0
// here.
void itm_tickstobarbeatunits_timesig(int32_t numerator, int32_t denominator, double ticks, int32_t *bars,
                                     int32_t *beats, double *units, long position) {
    int32_t b = 0, e = 0;
    double u = 0.0;
    duration_form(numerator, denominator ? denominator : 1, ticks, &b, &e, &u, position != 0);
    if (bars) *bars = b;
    if (beats) *beats = e;
    if (units) *units = u;
}

void itm_barbeatunitstoticks_timesig(int32_t numerator, int32_t denominator, int32_t bars, int32_t beats,
                                     double units, double *ticks, long position) {
    double t = 0.0;
    static_ticks(numerator, denominator ? denominator : 1, bars, beats, units, &t, position != 0);
    if (ticks) *ticks = t;
}

// For a position, undoes itm_position: with base 3.1.0 at tick 1000 in 4/4 and resolution 480,
// 4.2.0 is 1920 + 480 + 1000 = 3400.
void itm_barbeatunitstoticks(itm *x, int32_t bars, int32_t beats, double units, double *ticks, long position) {
    int32_t n, d;
    timesig_of(x, &n, &d);
    double t = 0.0;
    if (!position) {
        static_ticks(n, d, bars, beats, units, &t, false);
    } else {
        double X0 = x ? x->basetick : 0.0, u0 = x ? x->baseunits : 0.0;
        int32_t b0 = x ? x->basebar : 1, e0 = x ? x->basebeat : 1;
        double r = R(), L = r * 4.0 / d, B = n * L;
        int32_t dd = bars - b0;
        // Bars before the base bar are outside the rebased count and are counted from tick 0.
        if (dd < 0) {
            static_ticks(n, d, bars, beats, units, &t, true);
        } else {
            double m = units - u0;
            int32_t o = beats - e0;
            if (m < 0) o -= 1, m += r;
            // Borrows a bar when the beat lies before the base beat: from base 1.3.0 to 2.1.0 in
            // 4/4, dd = 1 and o = -2 become 0 and 2, which is 960 ticks.
            if (o < 0) o += n, dd -= 1;
            if (dd >= 0) {
                t = dd * B + o * L + m;
            } else {
                int32_t rest = n - o;
                t = -(std::abs(dd) * B) - (rest < 0 ? 0 : rest) * L + m;
            }
            if (t >= 0)
                t += X0;
            else
                static_ticks(n, d, bars, beats, units, &t, true);
        }
    }
    if (ticks) *ticks = t;
}

// Ticks from the keeper's current time to the next multiple of unit, 0 when it stands exactly on
// one or unit is 0. At 1000 with unit 480, k is 2 and the answer is 1440 - 1000 = 440.
double itm_nextunit(itm *x, double unit) {
    if (unit == 0.0) return 0.0;
    double c = itm_getticks(x);
    double k = double(int64_t(c / unit));
    if (c / unit == k) return 0.0;
    return k * unit + unit - c;
}

// Beats are taken on the grid that starts at tick 0, not at the bar-count base.
double itm_nextbeat(itm *x) {
    int32_t n, d;
    timesig_of(x, &n, &d);
    return itm_nextunit(x, R() * 4.0 / d);
}

// Returns 0, or -1 when the atoms cannot be read. Any output pointer may be null.
long itm_parse(itm *x, long argc, atom *argv, long flags, double *ticks, double *ms, symbol **unit, int32_t *bbu,
               char *bbusource) {
    Parsed p;
    auto out = [&](const Parsed &v) {
        if (ticks) *ticks = v.ticks;
        if (ms) *ms = v.ms;
        if (unit) *unit = v.unit;
        if (bbu) bbu[0] = v.bbu[0], bbu[1] = v.bbu[1], bbu[2] = v.bbu[2];
        if (bbusource) *bbusource = v.bbusource;
    };
    // Writes the defaults first, so a failure leaves zeros and a null unit instead of the caller's
    // old values.
    out(p);
    if (argc < 1 || !argv) return -1;
    bool ok = true;
    if (argc == 1) {
        if (is_number(argv[0])) {
            double v = atom_getfloat(argv);
            if (flags & TIME_FLAGS_TICKSONLY)
                p.ticks = v, p.unit = S("ticks");
            else
                p.ms = v, p.unit = S("ms");
        } else if (argv[0].tag == atomtype_sym) {
            ok = parse_text(x, argv[0].value.s->name, nullptr, flags, p);
        } else {
            ok = false;
        }
    } else if (argv[argc - 1].tag == atomtype_sym && is_unit(argv[argc - 1].value.s)) {
        symbol *u = argv[argc - 1].value.s;
        // Text in front of a unit is read from the first atom alone; atoms between the two are
        // ignored.
        if (argv[0].tag == atomtype_sym)
            ok = parse_text(x, argv[0].value.s->name, u, flags, p);
        else if (argc == 2)
            parse_pair(x, atom_getfloat(argv), u, flags, p), ok = is_number(argv[0]);
        else
            ok = parse_numbers(x, argc - 1, argv, u, flags, p);
    } else {
        // Without a closing unit every atom read must be a number, so an unknown unit name makes
        // the parse fail unless it comes after the fourth.
        ok = parse_numbers(x, argc, argv, nullptr, flags, p);
    }
    // Leaves before the second out, so values from a half-finished parse do not reach the caller.
    if (!ok) return -1;
    // Clips the converted values but not bbu, which keeps what was typed.
    if (flags & TIME_FLAGS_POSITIVE) {
        if (p.ticks < 0) p.ticks = 0;
        if (p.ms < 0) p.ms = 0;
    }
    out(p);
    return 0;
}

// With *argc 0 or a null *argv it allocates the atoms and the caller must free them; otherwise it
// fills the caller's array, whose size is *argc.
void itm_format(itm *x, double ms, double ticks, long flags, symbol *unit, long *argc, atom **argv) {
    if (!argc || !argv) return;
    bool known = unit && is_unit(unit);
    long values = !known ? 0 : unit == S("hh:mm:ss") ? 4 : (unit == S("bars.beats.units") || unit == S("bbu")) ? 3 : 1;
    bool nounits = flags & TIME_FLAGS_NOUNITS;
    long n = values + (nounits ? 0 : 1);
    // At least one atom is allocated even when nothing will be written, as with an unknown unit
    // and TIME_FLAGS_NOUNITS.
    if (*argc == 0 || !*argv) {
        *argv = static_cast<atom *>(sysmem_newptrclear(long(sizeof(atom)) * (n ? n : 1)));
        if (!*argv) {
            *argc = 0;
            return;
        }
    } else if (*argc < n) {
        // An array that is too small is left as it is, with *argc unchanged.
        return;
    }
    *argc = n;
    atom *a = *argv;
    if (unit == S("hh:mm:ss")) {
        // 3723004.5 ms becomes 1 2 3 4: one hour, 123004 left, two minutes, 3004 left, three
        // seconds and 4 ms.
        int64_t total = int64_t(ms);
        int64_t h = int64_t(ms / 3600000.0);
        int64_t rest = total - h * 3600000;
        atom_setlong(a + 0, h);
        atom_setlong(a + 1, rest / 60000);
        rest %= 60000;
        atom_setlong(a + 2, rest / 1000);
        atom_setlong(a + 3, rest % 1000);
    } else if (unit == S("bars.beats.units") || unit == S("bbu")) {
        int32_t bars = 0, beats = 0;
        double units = 0.0;
        itm_tickstobarbeatunits(x, ticks, &bars, &beats, &units, flags & TIME_FLAGS_POSITIONONLY);
        atom_setlong(a + 0, bars);
        atom_setlong(a + 1, beats);
        atom_setlong(a + 2, int64_t(units));
    } else if (unit == S("ms")) {
        atom_setfloat(a, ms);
    } else if (unit == S("ticks")) {
        atom_setfloat(a, ticks);
    } else if (unit == S("hz")) {
        // A zero period is written as 0 Hz, which reads back as 0 ms.
        atom_setfloat(a, ms == 0.0 ? 0.0 : 1000.0 / ms);
    } else if (unit == S("samples")) {
        atom_setfloat(a, itm_mstosamps(x, ms));
    } else if (unit == S("notevalues")) {
        // The table counts at 480 ticks per quarter note; ticks count at the resolution.
        symbol *name = itm_notevalue_name(long(std::trunc(ticks * 480.0 / R())));
        // A tick count that matches no note exactly is written as 0.
        if (name)
            atom_setsym(a, name);
        else
            atom_setfloat(a, 0.0);
    }
    if (!nounits) atom_setsym(a + values, unit ? unit : S(""));
}
