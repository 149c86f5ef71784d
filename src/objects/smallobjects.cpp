// Small boxes: "random", "float" (alias "f"), "swap" and "fswap", "switch"
// and "stripnote". "float", "f", "swap" and "fswap" are also entries of the
// object maker's table, through which older patchers make them.
#include <atomic>
#include <cstdlib>

#include "kiv/inlet.h"
#include "kiv/legacyentry.h"
#include "kiv/post.h"
#include "kiv/random.h"
#include "kiv/scheduler.h"
#include "kiv/sysmem.h"
#include "objects/control.h"
#include "objects/controlutil.h"
#include "patcher/loading.h"

namespace kiv {
namespace {

using namespace control;

// The type list is a zero-terminated string with the single gimme code, because the creation
// functions entered through here, float_new and swap_new, take a symbol, a count and an atom list.
void maker_entry(const char *name, method fn) {
    const char gimme[] = {char(atomtype_gimme), 0};
    newobj_table_register(gensym(name), fn, gimme);
}

// ---- random -----------------------------------------------------------------------

struct t_random {
    object_header header;
    void *out;
    int32_t range;
    // state, table and last are handed to rerand_generate by address, so each box runs through a
    // sequence of its own.
    int32_t state;
    int32_t table[RERAND_TABLESIZE];
    int32_t last;
};

class_record *g_random;
// Shared by all random boxes: the last seed taken from the clock. It only rises, which keeps clock
// seeds distinct.
std::atomic<int64_t> g_last_clock_seed{0};

int32_t clamp32(int64_t v) { return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : int32_t(v); }
// The negated seed as a generator state (the most negative value has no positive).
int32_t negated(int64_t n) {
    // 5 and -5 both give -5. -2147483648 becomes 2147483648 in 64 bits, is cut to 2147483647 and
    // comes back as -2147483647.
    int64_t a = n < 0 ? -n : n;
    if (a > INT32_MAX) a = INT32_MAX;
    return int32_t(-a);
}

// Also the handler of the "seed" message. A nonzero n restarts a repeatable sequence, the same one
// for n and -n; 0 asks for a seed from the clock.
void random_seed(t_random *x, int64_t n) {
    n = clamp32(n);
    if (n != 0) {
        x->state = negated(n);
        x->last = 0;
        return;
    }
    // Seeded from the clock: two seedings in the same millisecond differ.
    int64_t t = int64_t(systimer_gettime());
    // A failed exchange reloads last, so the seed is worked out again from the newest value. With
    // last at 1000 and the clock at 1000 the seed is 1001, and the next caller in that millisecond
    // gets 1002.
    int64_t seed, last = g_last_clock_seed.load();
    do {
        seed = t > last ? t : last + 1;
    } while (!g_last_clock_seed.compare_exchange_weak(last, seed));
    // The remainder brings the 64-bit clock value into 0 to 2147483646, so it fits the state; a
    // remainder of 0 is replaced so that the state starts out negative.
    int64_t a = seed % 2147483647;
    x->state = a == 0 ? -1 : negated(a);
    x->last = 0;
    // One number is drawn from the clock seed and becomes the real seed, so boxes seeded a
    // millisecond apart do not start from neighbouring states.
    long v = rerand_generate(&x->state, x->table, &x->last);
    x->state = negated(v);
    x->last = 0;
}

void *random_new(symbol *, long argc, atom *argv) {
    auto *x = static_cast<t_random *>(object_alloc(g_random));
    if (!x) return nullptr;
    // An argument that is not a long counts as missing: the range falls back to 1 and the seed to
    // 0, which means the clock.
    int64_t range = argc > 0 && argv[0].tag == atomtype_long ? argv[0].value.l : 0;
    int64_t seed = argc > 1 && argv[1].tag == atomtype_long ? argv[1].value.l : 0;
    x->range = range < 1 ? 1 : clamp32(range);
    intin(x, 1);
    x->out = outlet_new(x, "int");
    random_seed(x, seed);
    return x;
}

// Small ranges are scaled rather than reduced by a remainder: y % 32767 is at most 32766, so r
// times it, divided by 32768, stays below r. For range 10, 32766 gives 327660 >> 15 = 9 and 16384
// gives 5. From 32767 up, where 15 bits can no longer reach every value, the remainder is used.
void random_bang(t_random *x) {
    int64_t y = rerand_generate(&x->state, x->table, &x->last);
    int64_t r = x->range;
    if (r >= 32767)
        outlet_int(x->out, y % r);
    else
        outlet_int(x->out, (r * (y % 32767)) >> 15);
}
// A range of 1 makes random_bang output 0 each time; zero and negative ranges end up there too.
// The new range takes effect at the next bang.
void random_in1(t_random *x, int64_t n) { x->range = n < 2 ? 1 : clamp32(n); }
void random_assist(t_random *, void *, long m, long a, char *s) {
    if (m == 2)
        assist_text(s, " Random Number Output");
    else if (a == 0)
        assist_text(s, " Causes Random Number Output");
    else
        assist_text(s, " Set the Random Number Range");
}

// ---- float ------------------------------------------------------------------------

struct t_float {
    object_header header;
    void *out;
    double value;
};

class_record *g_float;

void *float_new(symbol *, long argc, atom *argv) {
    auto *x = static_cast<t_float *>(object_alloc(g_float));
    if (!x) return nullptr;
    // Set before the inlet and outlet are made; without an argument the box starts at 0.
    x->value = argc > 0 ? atom_getfloat(argv) : 0.0;
    floatin(x, 1);
    x->out = outlet_new(x, "float");
    return x;
}
void float_bang(t_float *x) { outlet_float(x->out, x->value); }
void float_int(t_float *x, int64_t v) {
    // Whole numbers beyond 2^53 may be rounded here, since the box stores nothing but a double.
    x->value = double(v);
    float_bang(x);
}
void float_float(t_float *x, double v) {
    x->value = v;
    float_bang(x);
}
// Stores without output. It serves the right inlet, for ints and floats alike, and the "set"
// message.
void float_in1(t_float *x, double v) { x->value = v; }
// Sends the stored value to the object bound to the named symbol instead of to the outlet. An
// optional number after the name replaces the stored value first, and stays stored afterwards.
void float_send(t_float *x, symbol *, long argc, atom *argv) {
    if (argc < 1 || argv[0].tag != atomtype_sym) {
        object_error(x, "missing or incorrect arguments to send");
        return;
    }
    void *target = argv[0].value.s->thing;
    // A name with nothing bound to it is passed over silently, before the second argument is
    // looked at, so the stored value is unchanged as well.
    if (!target) return;
    if (argc > 1) {
        if (argv[1].tag == atomtype_float)
            x->value = argv[1].value.f;
        else if (argv[1].tag == atomtype_long)
            x->value = double(float(argv[1].value.l));  // through single precision
    }
    // The value travels as a message with one float atom, so the target's own "float" method
    // handles it. For a long argument of 16777217 that is 16777216, after the narrowing above.
    atom a = atom_float(x->value);
    typedmess(target, gensym("float"), 1, &a);
}
void float_assist(t_float *, void *, long m, long a, char *s) { stored_value_assist(s, m, a); }

// ---- swap / fswap -----------------------------------------------------------------

struct t_swap {
    object_header header;
    // Which member of each union is valid is told by floatleft and floatright; reading the other
    // one would reinterpret the bits.
    atom_value left;
    atom_value right;
    void *rightout;
    void *leftout;
    int16_t floatleft;
    int16_t floatright;
};

class_record *g_swap;

// The two sides get their types separately: the left one from the name the box was made under, the
// right one from the type of the argument. So "swap 2.5" holds an int on the left and a float on
// the right.
void *swap_new(symbol *s, long argc, atom *argv) {
    if (argc > 1) object_warn(nullptr, "swap: too many arguments");
    auto *x = static_cast<t_swap *>(object_alloc(g_swap));
    if (!x) return nullptr;
    x->floatleft = s == gensym("fswap");
    // floatright is written in this branch alone, so the other branch counts on the allocation
    // leaving it 0.
    if (argc > 0 && argv[0].tag == atomtype_float) {
        x->floatright = 1;
        x->right.f = argv[0].value.f;
    } else {
        x->right.l = argc > 0 && argv[0].tag == atomtype_long ? argv[0].value.l : 0;
    }
    if (x->floatright)
        floatin(x, 1);
    else
        intin(x, 1);
    const char *type = x->floatright ? "float" : "int";
    x->rightout = outlet_new(x, type);
    x->leftout = outlet_new(x, type);
    return x;
}
// The right outlet goes first, so whatever it feeds is up to date when the left outlet fires. With
// 3 on the left and 7 on the right, 3 leaves the right outlet and then 7 the left one.
void swap_bang(t_swap *x) {
    if (x->floatleft)
        outlet_float(x->rightout, x->left.f);
    else
        outlet_int(x->rightout, x->left.l);
    if (x->floatright)
        outlet_float(x->leftout, x->right.f);
    else
        outlet_int(x->leftout, x->right.l);
}
// An incoming number is converted to the left side's type before it is stored, so swap_bang can
// rely on floatleft.
void swap_int(t_swap *x, int64_t v) {
    if (x->floatleft)
        x->left.f = double(v);
    else
        x->left.l = v;
    swap_bang(x);
}
void swap_float(t_swap *x, double f) {
    if (x->floatleft)
        x->left.f = f;
    else
        x->left.l = trunc64(f);
    swap_bang(x);
}
// The right value is kept as the message stored it; it is read by the
// float-right flag, as the box was made.
void swap_in1(t_swap *x, int64_t v) { x->right.l = v; }
void swap_ft1(t_swap *x, double f) { x->right.f = f; }
void swap_assist(t_swap *, void *, long m, long a, char *s) {
    if (m == 1)
        assist_text(s, a == 0 ? " Sets Value for Right Outlet, Causes Output" : " Sets Value for Left Outlet");
    else
        assist_text(s, a == 0 ? " Value From Right Inlet" : " Value From Left Inlet");
}

// ---- switch -----------------------------------------------------------------------

struct t_switch {
    object_header header;
    // One entry per switchable input, without the control inlet: entry 0 is input 1, hence the "-
    // 1" wherever open is used as an index.
    void **inlets;
    // The input now passed to the outlet, 1 to count, or 0 when the switch is off.
    int32_t open;
    int32_t count;
    void *out;
};

class_record *g_switch;

void *switch_new(symbol *, long argc, atom *argv) {
    int64_t count = argc > 0 && argv[0].tag == atomtype_long ? argv[0].value.l : 0;
    int64_t open = argc > 1 && argv[1].tag == atomtype_long ? argv[1].value.l : 0;
    // There are 2 to 100 inputs, and the open one is held within 0 to that count: "switch 5 9"
    // makes five inputs with the fifth open, "switch 1" makes two, both closed.
    count = count < 3 ? 2 : (count > 100 ? 100 : count);
    if (open < 0) open = 0;
    if (open > count) open = count;
    auto *x = static_cast<t_switch *>(object_alloc(g_switch));
    if (!x) return nullptr;
    x->count = int32_t(count);
    x->inlets = static_cast<void **>(sysmem_newptrclear(uint64_t(sizeof(void *)) * uint64_t(count)));
    // inlets is still null here, a case switch_free tests for.
    if (!x->inlets) {
        object_free(x);
        return nullptr;
    }
    // The inputs start without a destination, so what they receive goes nowhere until inlet_to
    // points one of them at the outlet.
    for (long k = 0; k < count; k++) x->inlets[k] = inlet_append(x, nullptr, nullptr, nullptr);
    x->out = outlet_new(x, nullptr);
    if (open > 0) {
        x->open = int32_t(open);
        inlet_to(x->inlets[open - 1], x->out);
    }
    return x;
}
// Releases just the array of pointers; the inlets it names are not freed here.
void switch_free(t_switch *x) {
    if (x->inlets) sysmem_freeptr(x->inlets);
    x->inlets = nullptr;
}
// The sign is ignored and the size is limited to the number of inputs: with four inputs, -2 opens
// the second and 9 the fourth. INT64_MIN is handled apart because it cannot be negated.
void switch_int(t_switch *x, int64_t n) {
    int64_t k = n < 0 ? (n == INT64_MIN ? INT64_MAX : -n) : n;
    if (k > x->count) k = x->count;
    if (k == x->open) return;
    // The old input is disconnected before the new one is connected, so there is at most one open
    // input.
    if (x->open > 0) inlet_to(x->inlets[x->open - 1], nullptr);
    x->open = int32_t(k);
    if (k > 0) inlet_to(x->inlets[k - 1], x->out);
}
void switch_float(t_switch *x, double f) { switch_int(x, trunc64(f)); }
// Reports which input is open, 0 for none, through the same outlet the inputs pass through.
void switch_bang(t_switch *x) { outlet_int(x->out, x->open); }
void switch_assist(t_switch *x, void *, long m, long a, char *s) {
    if (m == 2)
        assist_text(s, "Output if Open Input Receives Anything");
    else if (a == 0)
        assist_text(s, "0 Turns switch Off, Non-zero Selects Input");
    else
        assist_text(s, "Switch Input %d (Currently %s)", int(a), a == x->open ? "Open" : "Closed");
}
// Marks inlet 0, which selects, and clears the mark for the inputs, which pass messages on; the
// other boxes here register stdinletinfo instead.
void switch_inletinfo(t_switch *, void *, long a, char *t) {
    if (t) *t = a == 0;
}

// ---- stripnote --------------------------------------------------------------------

struct t_stripnote {
    object_header header;
    // The last velocity received. It stays in force for every following pitch until another one
    // arrives.
    int64_t velocity;
    void *rightout;
    void *leftout;
};

class_record *g_stripnote;

void *stripnote_new() {
    auto *x = static_cast<t_stripnote *>(object_alloc(g_stripnote));
    if (!x) return nullptr;
    intin(x, 1);
    x->rightout = outlet_new(x, "int");
    x->leftout = outlet_new(x, "int");
    return x;
}
// The velocity must arrive before its pitch, as the pitch is judged by the stored one. A zero
// velocity, a note-off, drops the pitch; otherwise the velocity goes out first, so the left
// outlet's pitch completes the pair.
void stripnote_int(t_stripnote *x, int64_t pitch) {
    if (x->velocity == 0) return;
    outlet_int(x->rightout, x->velocity);
    outlet_int(x->leftout, pitch);
}
void stripnote_float(t_stripnote *x, double f) { stripnote_int(x, trunc64(f)); }
void stripnote_in1(t_stripnote *x, int64_t v) { x->velocity = v; }
void stripnote_ft1(t_stripnote *x, double f) { x->velocity = trunc64(f); }
void stripnote_assist(t_stripnote *, void *, long m, long a, char *s) {
    if (m == 1)
        assist_text(s, a == 0 ? " Pitch (from notein Left Outlet)" : " Velocity (from notein Velocity Outlet)");
    else
        assist_text(s, a == 0 ? " Pitch" : " Velocity if Note-on Message");
}

}  // namespace

void random_initclass() {
    static std::once_flag once;
    std::call_once(once, [] {
        class_record *c = class_new("random", as_method(&random_new), nullptr, long(sizeof(t_random)), nullptr,
                                    atomtype_gimme, 0);
        add(c, &random_bang, "bang");
        add(c, &random_in1, "in1", atomtype_long);
        add(c, &random_seed, "seed", atomtype_long);
        add(c, &random_assist, "assist", atomtype_cant);
        add(c, &stdinletinfo, "inletinfo", atomtype_cant);
        class_register(gensym("box"), c);
        // random_new allocates from this record, so this function has to run before a box can be
        // made.
        g_random = c;
    });
}

void float_initclass() {
    static std::once_flag once;
    std::call_once(once, [] {
        class_record *c = class_new("float", as_method(&float_new), nullptr, long(sizeof(t_float)), nullptr,
                                    atomtype_gimme, 0);
        add(c, &float_bang, "bang");
        add(c, &float_int, "int", atomtype_long);
        add(c, &float_float, "float", atomtype_float);
        add(c, &float_in1, "in1", atomtype_float);
        add(c, &float_in1, "ft1", atomtype_float);
        add(c, &float_in1, "set", atomtype_float);
        add(c, &float_send, "send", atomtype_gimme);
        add(c, &float_assist, "assist", atomtype_cant);
        add(c, &stdinletinfo, "inletinfo", atomtype_cant);
        class_register(gensym("box"), c);
        // The alias leads to the same class and creation function, so an "f" box is a "float" box
        // in every way.
        class_alias(c, gensym("f"));
        g_float = c;
        // Entered after g_float is set, because float_new needs it as soon as the table can call
        // it.
        maker_entry("float", as_method(&float_new));
        maker_entry("f", as_method(&float_new));
    });
}

void swap_initclass() {
    static std::once_flag once;
    std::call_once(once, [] {
        class_record *c = class_new("swap", as_method(&swap_new), nullptr, long(sizeof(t_swap)), nullptr,
                                    atomtype_gimme, 0);
        add(c, &swap_bang, "bang");
        add(c, &swap_int, "int", atomtype_long);
        add(c, &swap_float, "float", atomtype_float);
        add(c, &swap_in1, "in1", atomtype_long);
        add(c, &swap_ft1, "ft1", atomtype_float);
        add(c, &swap_assist, "assist", atomtype_cant);
        add(c, &stdinletinfo, "inletinfo", atomtype_cant);
        class_register(gensym("box"), c);
        // Here the name matters: swap_new compares it with "fswap" to choose the type of the left
        // side.
        class_alias(c, gensym("fswap"));
        g_swap = c;
        maker_entry("swap", as_method(&swap_new));
        maker_entry("fswap", as_method(&swap_new));
    });
}

void switch_initclass() {
    static std::once_flag once;
    std::call_once(once, [] {
        class_record *c = class_new("switch", as_method(&switch_new), as_method(&switch_free),
                                    long(sizeof(t_switch)), nullptr, atomtype_gimme, 0);
        // There are no "in1" style handlers, because the inputs are inlet objects that forward
        // straight to the outlet.
        add(c, &switch_int, "int", atomtype_long);
        add(c, &switch_float, "float", atomtype_float);
        add(c, &switch_bang, "bang");
        add(c, &switch_assist, "assist", atomtype_cant);
        add(c, &switch_inletinfo, "inletinfo", atomtype_cant);
        class_register(gensym("box"), c);
        g_switch = c;
    });
}

void stripnote_initclass() {
    static std::once_flag once;
    std::call_once(once, [] {
        // The empty argument list matches stripnote_new, which takes no parameters.
        class_record *c = class_new("stripnote", as_method(&stripnote_new), nullptr, long(sizeof(t_stripnote)),
                                    nullptr, 0);
        add(c, &stripnote_int, "int", atomtype_long);
        add(c, &stripnote_float, "float", atomtype_float);
        add(c, &stripnote_in1, "in1", atomtype_long);
        add(c, &stripnote_ft1, "ft1", atomtype_float);
        add(c, &stripnote_assist, "assist", atomtype_cant);
        add(c, &stdinletinfo, "inletinfo", atomtype_cant);
        class_register(gensym("box"), c);
        g_stripnote = c;
    });
}

}  // namespace kiv
