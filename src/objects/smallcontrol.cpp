// Small control boxes: "savebang", "closebang", "active", "abs", "accum",
// "bag", "bangbang" (alias "b") and "change".
#include <cmath>
#include <mutex>
#include <vector>

#include "kiv/attribute.h"
#include "kiv/class.h"
#include "kiv/inlet.h"
#include "kiv/legacyentry.h"
#include "kiv/post.h"
#include "kiv/sysmem.h"
#include "objects/control.h"
#include "objects/controlutil.h"

namespace kiv {
namespace {

using namespace control;

// Shared record of the three boxes that do no more than pass an event to one outlet. Their
// constructors differ in class and outlet type.
struct t_oneout {
    object_header header;
    void *out;
};

// ---- savebang, closebang, active --------------------------------------------------

class_record *g_savebang, *g_closebang, *g_active;

void *savebang_new() {
    auto *x = static_cast<t_oneout *>(object_alloc(g_savebang));
    if (x) x->out = outlet_new(x, "bang");
    return x;
}
void *closebang_new() {
    auto *x = static_cast<t_oneout *>(object_alloc(g_closebang));
    if (x) x->out = outlet_new(x, "bang");
    return x;
}
void *active_new() {
    auto *x = static_cast<t_oneout *>(object_alloc(g_active));
    if (x) x->out = outlet_new(x, "int");
    return x;
}
// Serves several messages: bang and dblclick of both bang boxes, and the savebang and closebang
// messages.
void oneout_bang(t_oneout *x) { outlet_bang(x->out); }
// Any nonzero value is sent as 1.
void active_int(t_oneout *x, int64_t v) { outlet_int(x->out, v != 0); }
void savebang_assist(t_oneout *, void *, long, long, char *s) { assist_text(s, " Sends bang When Patcher Is Saved"); }
void closebang_assist(t_oneout *, void *, long, long, char *s) {
    assist_text(s, " Sends bang When Patcher Window Is Closed");
}
void active_assist(t_oneout *, void *, long, long, char *s) {
    assist_text(s, " 1 When Window Active, O When Window Inactive");
}

// ---- abs --------------------------------------------------------------------------

struct t_abs {
    object_header header;
    int32_t mode;  // 1 integer, 2 float
    void *out;
};

class_record *g_abs;

void *abs_new(symbol *, long argc, atom *argv) {
    auto *x = static_cast<t_abs *>(object_alloc(g_abs));
    if (!x) return nullptr;
    // The type of the argument selects the mode and its value is ignored, so 0. gives a float box
    // and 3 an integer one.
    x->mode = argc > 0 && argv[0].tag == atomtype_float ? 2 : 1;
    x->out = outlet_new(x, x->mode == 2 ? "float" : "int");
    return x;
}
// INT64_MIN has no positive counterpart and negating it would overflow, so it comes back unchanged
// and still negative.
int64_t abs64(int64_t v) { return v < 0 && v != INT64_MIN ? -v : v; }
void abs_int(t_abs *x, int64_t v) {
    // The cast through float rounds to single precision, so 16777217 leaves a float box as
    // 16777216.
    if (x->mode == 2)
        outlet_float(x->out, double(float(abs64(v))));
    else
        outlet_int(x->out, abs64(v));
}
// An integer box drops the fraction before the sign: -3.7 gives 3.
void abs_float(t_abs *x, double f) {
    if (x->mode == 2)
        outlet_float(x->out, std::fabs(f));
    else
        outlet_int(x->out, abs64(trunc64(f)));
}
void abs_assist(t_abs *, void *, long m, long, char *s) {
    assist_text(s, m == 1 ? " Input for Absolute Value" : " Absolute Value of Input");
}

// ---- accum ------------------------------------------------------------------------

struct t_accum {
    object_header header;
    void *out;
    void *middle;
    void *right;
    // Kept as a double in integer mode too, so fractions survive between messages: 5 times 0.5 is
    // held as 2.5, a bang shows 3, and a further multiplication by 2 gives 5 again.
    double value;
    // Chosen once from the type of the constructor's argument. It fixes the type of the outlet and
    // the middle inlet, and how set reads its value.
    char floatmode;
};

class_record *g_accum;

void *accum_new(symbol *, long argc, atom *argv) {
    double v = 0;
    bool fmode = false;
    // The argument is checked before anything is allocated, so the error path has nothing to
    // release.
    if (argc > 0) {
        if (argv[0].tag == atomtype_long) {
            v = double(argv[0].value.l);
        } else if (argv[0].tag == atomtype_float) {
            v = argv[0].value.f, fmode = true;
        } else {
            error("accum: bad input arg");
            return nullptr;
        }
    }
    auto *x = static_cast<t_accum *>(object_alloc(g_accum));
    if (!x) return nullptr;
    x->value = v;
    x->floatmode = fmode;
    // The right inlet takes floats in both modes, so an integer box can be scaled by 0.5. It is
    // created before the middle one because inlets are added from right to left.
    x->right = inlet_append(x, x, gensym("float"), gensym("in2"));
    if (fmode) {
        x->middle = floatin(x, 1);
        x->out = outlet_new(x, "float");
    } else {
        x->middle = intin(x, 1);
        x->out = outlet_new(x, "int");
    }
    return x;
}

// Halves move away from zero: 2.5 gives 3 and -2.5 gives -3. Adding 0.5 to negative values as well
// would turn -2.5 into -2.
int64_t round_away(double v) { return v >= 0 ? trunc64(v + 0.5) : trunc64(v - 0.5); }

void accum_bang(t_accum *x) {
    if (x->floatmode)
        outlet_float(x->out, x->value);
    else
        outlet_int(x->out, round_away(x->value));
}
void accum_int(t_accum *x, int64_t v) {
    x->value = double(v);
    accum_bang(x);
}
void accum_float(t_accum *x, double v) {
    x->value = v;
    accum_bang(x);
}
// Changes the value without output. An integer box reads the atom as an integer, so a fraction is
// lost here, unlike in accum_float.
void accum_set(t_accum *x, symbol *, long argc, atom *argv) {
    if (argc < 1) return;
    x->value = x->floatmode ? atom_getfloat(argv) : double(atom_getlong(argv));
}
// The middle and right inlets change the value silently; the result shows at the next bang.
void accum_in1(t_accum *x, int64_t v) { x->value += double(v); }
void accum_ft1(t_accum *x, double v) { x->value += v; }
void accum_in2(t_accum *x, double v) { x->value *= v; }
void accum_assist(t_accum *, void *, long m, long a, char *s) {
    if (m == 2)
        assist_text(s, " Accumulator Output");
    else if (a == 0)
        assist_text(s, " int Sets and Outputs Value, bang Outputs Value");
    else if (a == 1)
        assist_text(s, " Add Input to Current Value");
    else
        assist_text(s, " Multiplies Current Value by Input");
}

// ---- bag --------------------------------------------------------------------------

struct t_bag {
    object_header header;
    void *out;
    // The latest value of the right inlet. It stays in force for later items: nonzero adds them,
    // zero removes them.
    int64_t add;
    // The vector and the mutex are held by pointer because object_alloc runs no C++ constructors
    // on the record.
    std::vector<int64_t> *items;  // oldest first
    // Guards items. It is not recursive, so it must be released before anything is sent.
    std::mutex *lock;
    char duplicates;
};

class_record *g_bag;

void *bag_new(symbol *, long argc, atom *argv) {
    auto *x = static_cast<t_bag *>(object_alloc(g_bag));
    if (!x) return nullptr;
    // Any non-empty symbol turns duplicates on; its text is not checked.
    x->duplicates = argc > 0 && argv[0].tag == atomtype_sym && argv[0].value.s != sym_empty;
    x->items = new (std::nothrow) std::vector<int64_t>();
    x->lock = new (std::nothrow) std::mutex();
    if (!x->items || !x->lock) {
        // object_free leads to bag_free, which copes with either pointer being null, as deleting
        // null does nothing.
        object_free(x);
        return nullptr;
    }
    intin(x, 1);
    x->out = outlet_new(x, "int");
    return x;
}
void bag_free(t_bag *x) {
    delete x->items;
    delete x->lock;
    x->items = nullptr;
    x->lock = nullptr;
}
void bag_in1(t_bag *x, int64_t v) { x->add = v; }
// Adds or removes v without output. Without duplicates, adding a value already held changes
// nothing and keeps its place in the order.
void bag_int(t_bag *x, int64_t v) {
    std::lock_guard<std::mutex> g(*x->lock);
    std::vector<int64_t> &items = *x->items;
    if (x->add) {
        if (!x->duplicates)
            for (int64_t i : items)
                if (i == v) return;
        items.push_back(v);
    } else {
        // Searches from the end, so one copy goes, the newest: removing 5 from {5, 7, 5} leaves
        // {5, 7}. A value not found is ignored.
        for (size_t k = items.size(); k-- > 0;)
            if (items[k] == v) {
                items.erase(items.begin() + long(k));
                return;
            }
    }
}
void bag_float(t_bag *x, double f) { bag_int(x, trunc64(f)); }
// Returns a copy so that callers can send the items without holding the lock. A patch may route an
// output straight back into this bag, which would deadlock on the held mutex or disturb the loop
// over the vector.
std::vector<int64_t> bag_newest_first(t_bag *x) {
    std::lock_guard<std::mutex> g(*x->lock);
    return std::vector<int64_t>(x->items->rbegin(), x->items->rend());
}
void bag_bang(t_bag *x) {
    for (int64_t v : bag_newest_first(x)) outlet_int(x->out, v);
}
// Takes out and sends the oldest item, the opposite end from where a bang begins: with 3, 8, 2
// added in that order, bang sends 2, 8, 3 and cut sends 3. An empty bag sends nothing.
void bag_cut(t_bag *x) {
    int64_t v;
    {
        std::lock_guard<std::mutex> g(*x->lock);
        if (x->items->empty()) return;
        v = x->items->front();
        x->items->erase(x->items->begin());
    }
    outlet_int(x->out, v);
}
int64_t bag_size(t_bag *x) {
    std::lock_guard<std::mutex> g(*x->lock);
    return int64_t(x->items->size());
}
void bag_length(t_bag *x) { outlet_int(x->out, bag_size(x)); }
void bag_clear(t_bag *x) {
    std::lock_guard<std::mutex> g(*x->lock);
    x->items->clear();
}
// Delivers to the object bound to a symbol instead of the outlet, one int message per item, newest
// first. A symbol bound to nothing is passed over silently.
void bag_send(t_bag *x, symbol *, long argc, atom *argv) {
    if (argc < 1 || argv[0].tag != atomtype_sym) {
        object_error(x, "missing or incorrect arguments to send");
        return;
    }
    void *target = argv[0].value.s->thing;
    if (!target) return;
    // With a second argument the items are never sent: length sends their number, and anything
    // else sends nothing.
    if (argc > 1) {
        if (argv[1].tag == atomtype_sym && argv[1].value.s == gensym("length")) {
            atom a = atom_long(bag_size(x));
            typedmess(target, gensym("int"), 1, &a);
        }
        return;
    }
    for (int64_t v : bag_newest_first(x)) {
        atom a = atom_long(v);
        typedmess(target, gensym("int"), 1, &a);
    }
}
void bag_assist(t_bag *, void *, long m, long a, char *s) {
    if (m == 2)
        assist_text(s, " Output for Items When bang is Received");
    else if (a == 0)
        assist_text(s, " list Adds Items, bang Dumps Items");
    else
        assist_text(s, " Item Value in List");
}

// ---- bangbang ---------------------------------------------------------------------

struct t_bangbang {
    object_header header;
    void **outs;  // entry 0 the rightmost
    int16_t count;
};

class_record *g_bangbang;

void *bangbang_new(symbol *, long argc, atom *argv) {
    // A missing or non-integer argument counts as 0 and so gives two outlets, as do negative
    // numbers. Larger counts stop at 40.
    int64_t n = argc > 0 && argv[0].tag == atomtype_long ? argv[0].value.l : 0;
    if (n <= 0) n = 2;
    if (n > 40) n = 40;
    auto *x = static_cast<t_bangbang *>(object_alloc(g_bangbang));
    if (!x) return nullptr;
    x->outs = static_cast<void **>(sysmem_newptrclear(uint64_t(sizeof(void *)) * uint64_t(n)));
    if (!x->outs) {
        object_free(x);
        return nullptr;
    }
    // Set once the array exists, so count never exceeds the entries that outs can hold.
    x->count = int16_t(n);
    // Outlets are created from right to left, which makes entry 0 the rightmost.
    for (long k = 0; k < n; k++) x->outs[k] = outlet_new(x, "bang");
    return x;
}
// Releases the array of pointers, not the outlets it points to.
void bangbang_free(t_bangbang *x) {
    if (x->outs) sysmem_freeptr(x->outs);
    x->outs = nullptr;
}
// Going up through the array fires the outlets from right to left, the usual order in a patch.
void bangbang_bang(t_bangbang *x) {
    for (long k = 0; k < x->count; k++) outlet_bang(x->outs[k]);
}
void bangbang_int(t_bangbang *x, int64_t) { bangbang_bang(x); }
void bangbang_float(t_bangbang *x, double) { bangbang_bang(x); }
void bangbang_anything(t_bangbang *x, symbol *, long, atom *) { bangbang_bang(x); }
void bangbang_assist(t_bangbang *x, void *, long m, long a, char *s) {
    // Here a counts outlets from the left, while outs counts from the right, so the highest a is
    // the one that fires first. A box with a single outlet is described as the first.
    if (m == 1)
        assist_text(s, "Any Message, Repeated as One or More bangs");
    else if (a == x->count - 1)
        assist_text(s, "First bang Output");
    else if (a == 0)
        assist_text(s, "Last bang Output");
    else
        assist_text(s, "bang Output After Right Outlet");
}

// ---- change -----------------------------------------------------------------------

struct t_change {
    object_header header;
    int32_t mode;  // 0 plain, 1 falling, 2 rising
    // Whether value is nonzero, kept so that change_input can detect the crossings to and from
    // zero.
    char nonzero;
    // Set by a float argument at creation and not changed by later messages. It decides whether
    // incoming floats keep their fraction.
    char floatflag;
    atom value;
    void *left, *middle, *right;
};

class_record *g_change;

// A symbol other than + and - selects plain mode without an error.
int32_t change_mode(symbol *s) {
    if (s == gensym("+")) return 2;
    if (s == gensym("-")) return 1;
    return 0;
}

void *change_new(symbol *, long argc, atom *argv) {
    auto *x = static_cast<t_change *>(object_alloc(g_change));
    if (!x) return nullptr;
    x->value = atom_long(0);
    // Index of the mode symbol. It follows the optional start value, so both "5 +" and a lone "+"
    // are accepted, the latter starting from 0.
    long k = 0;
    if (argc > 0 && (argv[0].tag == atomtype_long || argv[0].tag == atomtype_float)) {
        x->value = argv[0];
        x->floatflag = argv[0].tag == atomtype_float;
        k = 1;
    }
    if (argc > k && argv[k].tag == atomtype_sym) x->mode = change_mode(argv[k].value.s);
    x->nonzero = x->value.tag == atomtype_long ? x->value.value.l != 0 : x->value.value.f != 0.0;
    x->right = outlet_new(x, "int");
    x->middle = outlet_new(x, "int");
    x->left = outlet_new(x, nullptr);
    return x;
}

// Two integers are compared as integers, since a double can't tell apart neighbours beyond 2^53.
// Mixed types go through double, so 3 and 3.0 are equal.
int compare(const atom &a, const atom &b) {
    if (a.tag == atomtype_long && b.tag == atomtype_long)
        return a.value.l > b.value.l ? 1 : a.value.l < b.value.l ? -1 : 0;
    double x = atom_getfloat(&a), y = atom_getfloat(&b);
    return x > y ? 1 : x < y ? -1 : 0;
}

bool is_nonzero(const atom &a) { return a.tag == atomtype_long ? a.value.l != 0 : !(a.value.f == 0.0); }

// The common path of int and float input. A repeated value ends here without output. Starting from
// 0 in plain mode, 5 sends 1 from the middle outlet and then 5 from the left; a following 0 sends
// 1 from the right and then 0 from the left.
void change_input(t_change *x, atom v) {
    int c = compare(v, x->value);
    if (c == 0) return;
    bool was = x->nonzero;
    bool now = is_nonzero(v);
    // The new state is stored before any output, so a value fed back from an outlet is compared
    // with this one and not with its predecessor. The old flag and the comparison live in locals
    // for the same reason.
    x->value = v;
    x->nonzero = now;
    if (was && !now) outlet_int(x->right, 1);
    if (!was && now) outlet_int(x->middle, 1);
    switch (x->mode) {
        case 0:
            if (v.tag == atomtype_long)
                outlet_int(x->left, v.value.l);
            else
                outlet_float(x->left, v.value.f);
            break;
        case 2:
            // Rising mode reports the direction, not the number: 3 followed by 7 sends 1, and a
            // fall is stored without output from the left outlet.
            if (c > 0) outlet_int(x->left, 1);
            break;
        case 1:
            if (c < 0) outlet_int(x->left, -1);
            break;
        default:
            break;
    }
}
void change_int(t_change *x, int64_t v) { change_input(x, atom_long(v)); }
void change_float(t_change *x, double f) {
    // In an integer box the fraction goes before the comparison, so 3.2 followed by 3.9 counts as
    // no change.
    change_input(x, x->floatflag ? atom_float(f) : atom_long(trunc64(f)));
}
void change_set(t_change *x, symbol *, long argc, atom *argv) {
    if (argc < 1 || (argv[0].tag != atomtype_long && argv[0].tag != atomtype_float)) return;
    // An equal number of another type is still stored, so the type of the held value follows the
    // message. Nothing is sent in either case.
    if (compare(argv[0], x->value) == 0 && argv[0].tag == x->value.tag) return;
    x->value = argv[0];
    x->nonzero = is_nonzero(argv[0]);
}
// Without a symbol the box returns to plain mode. The held value is untouched.
void change_modemsg(t_change *x, symbol *, long argc, atom *argv) {
    x->mode = argc > 0 && argv[0].tag == atomtype_sym ? change_mode(argv[0].value.s) : 0;
}
void change_assist(t_change *, void *, long m, long a, char *s) {
    if (m == 1)
        assist_text(s, " Repeated to Output if Number Changes");
    else if (a == 0)
        assist_text(s, " Number if it Changes");
    else if (a == 1)
        assist_text(s, " 1 for Logical Transition from 0 to Non-Zero");
    else
        assist_text(s, " 1 for Logical Transition from Non-Zero to 0");
}

// The double-click of a box sends the bang again: its method says so in the
// box's menu with the label "Retrigger".
void label_retrigger(class_record *c) {
    // The dblclick method must already have been added to c; otherwise nothing is found and no
    // label is set.
    void *mo = class_getmethod_object(c, gensym("dblclick"));
    if (!mo) return;
    atom a;
    atom_setsym(&a, gensym("Retrigger"));
    // The attribute is freed here just when object_addattr refuses it; once accepted, it is left
    // with the method object.
    if (void *attr = attribute_new_atoms("label", gensym("symbol"), 0, 1, &a))
        if (object_addattr(mo, attr) != KIV_ERR_NONE) object_free(attr);
}

// With gimme the constructor receives the symbol, argc and argv; without it, no arguments. The
// flag must match the constructor's real signature, because as_method hides it from the compiler.
class_record *make(const char *name, method ctor, method freefn, long size, bool gimme) {
    return gimme ? class_new(name, ctor, freefn, size, nullptr, atomtype_gimme, 0)
                 : class_new(name, ctor, freefn, size, nullptr, 0);
}

}  // namespace

void savebang_initclass() {
    static std::once_flag once;
    // Repeated or concurrent calls register the class once. The same pattern is used by the other
    // init functions below.
    std::call_once(once, [] {
        class_record *c = make("savebang", as_method(&savebang_new), nullptr, long(sizeof(t_oneout)), false);
        add(c, &oneout_bang, "bang");
        add(c, &oneout_bang, "savebang", atomtype_cant);
        add(c, &oneout_bang, "dblclick", atomtype_cant);
        // Has to follow the line that adds dblclick, whose method object it looks up.
        label_retrigger(c);
        add(c, &savebang_assist, "assist", atomtype_cant);
        class_register(gensym("box"), c);
        // The constructor allocates from this pointer, so it must be set before the first box is
        // made.
        g_savebang = c;
    });
}

void closebang_initclass() {
    static std::once_flag once;
    std::call_once(once, [] {
        class_record *c = make("closebang", as_method(&closebang_new), nullptr, long(sizeof(t_oneout)), false);
        add(c, &oneout_bang, "bang");
        add(c, &oneout_bang, "closebang");
        add(c, &oneout_bang, "dblclick", atomtype_cant);
        label_retrigger(c);
        add(c, &closebang_assist, "assist", atomtype_cant);
        class_register(gensym("box"), c);
        g_closebang = c;
    });
}

void active_initclass() {
    static std::once_flag once;
    std::call_once(once, [] {
        class_record *c = make("active", as_method(&active_new), nullptr, long(sizeof(t_oneout)), false);
        add(c, &active_int, "int", atomtype_long);
        add(c, &active_assist, "assist", atomtype_cant);
        class_register(gensym("box"), c);
        g_active = c;
    });
}

void abs_initclass() {
    static std::once_flag once;
    std::call_once(once, [] {
        class_record *c = make("abs", as_method(&abs_new), nullptr, long(sizeof(t_abs)), true);
        add(c, &abs_int, "int", atomtype_long);
        add(c, &abs_float, "float", atomtype_float);
        add(c, &abs_assist, "assist", atomtype_cant);
        class_register(gensym("box"), c);
        g_abs = c;
    });
}

void accum_initclass() {
    static std::once_flag once;
    std::call_once(once, [] {
        class_record *c = make("accum", as_method(&accum_new), nullptr, long(sizeof(t_accum)), true);
        add(c, &accum_bang, "bang");
        add(c, &accum_int, "int", atomtype_long);
        add(c, &accum_float, "float", atomtype_float);
        add(c, &accum_set, "set", atomtype_gimme);
        // Both in1 and ft1 are added because the constructor makes an integer or a float middle
        // inlet, depending on the mode.
        add(c, &accum_in1, "in1", atomtype_long);
        add(c, &accum_ft1, "ft1", atomtype_float);
        add(c, &accum_in2, "in2", atomtype_float);
        add(c, &accum_assist, "assist", atomtype_cant);
        add(c, &stdinletinfo, "inletinfo", atomtype_cant);
        class_register(gensym("box"), c);
        g_accum = c;
    });
}

void bag_initclass() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Needs a free function, as each bag owns a vector and a mutex outside its record.
        class_record *c = make("bag", as_method(&bag_new), as_method(&bag_free), long(sizeof(t_bag)), true);
        add(c, &bag_bang, "bang");
        add(c, &bag_int, "int", atomtype_long);
        add(c, &bag_float, "float", atomtype_float);
        add(c, &bag_in1, "in1", atomtype_long);
        add(c, &bag_cut, "cut");
        add(c, &bag_length, "length");
        add(c, &bag_clear, "clear");
        add(c, &bag_send, "send", atomtype_gimme);
        add(c, &bag_assist, "assist", atomtype_cant);
        add(c, &stdinletinfo, "inletinfo", atomtype_cant);
        class_register(gensym("box"), c);
        g_bag = c;
    });
}

void bangbang_initclass() {
    static std::once_flag once;
    std::call_once(once, [] {
        class_record *c = make("bangbang", as_method(&bangbang_new), as_method(&bangbang_free),
                               long(sizeof(t_bangbang)), true);
        add(c, &bangbang_bang, "bang");
        add(c, &bangbang_int, "int", atomtype_long);
        add(c, &bangbang_float, "float", atomtype_float);
        add(c, &bangbang_anything, "anything", atomtype_gimme);
        add(c, &bangbang_assist, "assist", atomtype_cant);
        class_register(gensym("box"), c);
        // Both names lead to the same class record, so a box made as b also runs bangbang_new.
        class_alias(c, gensym("b"));
        g_bangbang = c;
    });
}

void change_initclass() {
    static std::once_flag once;
    std::call_once(once, [] {
        // No free function is given, as the record holds its value inline and allocates nothing
        // besides its outlets.
        class_record *c = make("change", as_method(&change_new), nullptr, long(sizeof(t_change)), true);
        add(c, &change_int, "int", atomtype_long);
        add(c, &change_float, "float", atomtype_float);
        add(c, &change_set, "set", atomtype_gimme);
        add(c, &change_modemsg, "mode", atomtype_gimme);
        add(c, &change_assist, "assist", atomtype_cant);
        class_register(gensym("box"), c);
        g_change = c;
    });
}

}  // namespace kiv
