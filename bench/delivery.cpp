// Message delivery through chains of objects driven in a loop, wired with
// the C API as a patch would be: the counter ([until] -> [f] -> [+ 1] -> the
// right inlet of [f]) with float, int and untyped outlets, and the 3-atom
// list chain ([f] -> [t f f] -> [pack f 2 3] -> [list split 3] ->
// [unpack f f f] -> [pack f f f], the counter on the trigger's right). Each
// figure is per delivery (items per second); every run checks that its loop ran.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>

#include "kernel/class_internal.h"
#include "kernel/outlet.h"
#include "kiv/kiv.h"

namespace {

using kiv::as_method;

// ---- the objects ---------------------------------------------------------------------------------

struct Until {
    object_header h;
    void *out;
};
// The count is tested before each bang, so 3 gives three bangs, and zero or a negative number
// gives none.
void *until_int(Until *x, int64_t n) {
    while (n-- > 0) outlet_bang(x->out);
    return nullptr;
}

// [f] / [i]: bang sends the stored value, the right inlet stores.
struct Value {
    object_header h;
    void *out;
    double f;
    int64_t i;
};
void *f_bang(Value *x) {
    outlet_float(x->out, x->f);
    return nullptr;
}
// The left inlet stores the number and sends it on at once, unlike the right inlet below.
void *f_float(Value *x, double v) {
    x->f = v;
    outlet_float(x->out, v);
    return nullptr;
}
// Storing without sending is what lets the counter's loop be closed: the sum comes back here and
// waits for the next bang. If this method also sent, the chain would feed itself without end.
void *f_ft1(Value *x, double v) {
    x->f = v;
    return nullptr;
}
void *i_bang(Value *x) {
    outlet_int(x->out, x->i);
    return nullptr;
}
// The integer form of the right inlet, silent for the same reason.
void *i_in1(Value *x, int64_t v) {
    x->i = v;
    return nullptr;
}

// [+ k]
struct Plus {
    // The float and integer classes share this layout, and each class's methods use only their own
    // addend, `f` or `i`.
    object_header h;
    void *out;
    double f;
    int64_t i;
};
void *plus_float(Plus *x, double v) {
    outlet_float(x->out, v + x->f);
    return nullptr;
}
void *plus_ft1(Plus *x, double v) {
    x->f = v;
    return nullptr;
}
void *plus_int(Plus *x, int64_t v) {
    outlet_int(x->out, v + x->i);
    return nullptr;
}
void *plus_in1(Plus *x, int64_t v) {
    x->i = v;
    return nullptr;
}

// [t f f]: right outlet first.
struct Trigger {
    object_header h;
    void *left, *right;
};
// In the list chain the right outlet drives the adder, so the next count is stored in [f] before
// the left outlet sends the current one. The number is held in the argument, so the left side
// still gets the old value.
void *t_float(Trigger *x, double v) {
    outlet_float(x->right, v);
    outlet_float(x->left, v);
    return nullptr;
}

// [pack f f f]: the left inlet stores and sends a copy of the three.
struct Pack {
    object_header h;
    void *out;
    atom vec[3];
    int64_t lists;
};
void *pack_float(Pack *x, double v) {
    atom_setfloat(&x->vec[0], v);
    // Receivers are handed a local copy, so one that writes to its arguments cannot change the
    // stored atoms that the next list is made from.
    atom copy[3];
    std::memcpy(copy, x->vec, sizeof copy);
    // The tally rises before the list goes out, and the chain's final check compares it with the
    // number of rounds.
    x->lists++;
    outlet_list(x->out, nullptr, 3, copy);
    return nullptr;
}
void *pack_ft1(Pack *x, double v) {
    atom_setfloat(&x->vec[1], v);
    return nullptr;
}
void *pack_ft2(Pack *x, double v) {
    atom_setfloat(&x->vec[2], v);
    return nullptr;
}

// [list split 3]
struct Split {
    object_header h;
    void *left, *middle, *right;
};
void *split_list(Split *x, symbol *, long argc, atom *argv) {
    if (argc >= 3) {
        // The remainder goes out before the first three. For exactly three atoms it is an empty
        // list whose pointer stands one past the end, which is valid as long as no atom is read
        // through it.
        outlet_list(x->middle, nullptr, short(argc - 3), argv + 3);
        outlet_list(x->left, nullptr, 3, argv);
    } else {
        // A list shorter than three atoms goes whole to the right outlet, and the other two stay
        // silent.
        outlet_list(x->right, nullptr, short(argc), argv);
    }
    return nullptr;
}

// [unpack f f f]: right to left.
struct Unpack {
    object_header h;
    void *out[3];
};
void *unpack_list(Unpack *x, symbol *, long argc, atom *argv) {
    // The loop starts at the smaller of the length and three, less one: three atoms go out as 2,
    // 1, 0, and an empty list starts at -1 and sends nothing. The leftmost goes last, so the right
    // inlets of the next [pack] are filled before its left inlet sends the list.
    for (long k = (argc < 3 ? argc : 3) - 1; k >= 0; k--) outlet_float(x->out[k], atom_getfloat(&argv[k]));
    return nullptr;
}

struct Classes {
    class_record *until, *f, *i, *plus, *iplus, *trigger, *pack, *split, *unpack;
    Classes() {
        // The outlet system is set up before any class is made, and so before any object here gets
        // an outlet.
        kiv::outlets_init();
        until = make("bench_d_until", sizeof(Until));
        class_addmethod(until, as_method(&until_int), "int", atomtype_long, 0);
        f = make("bench_d_f", sizeof(Value));
        class_addmethod(f, as_method(&f_bang), "bang", 0);
        class_addmethod(f, as_method(&f_float), "float", atomtype_float, 0);
        // The message names "ft1", "ft2" and "in1" are those by which numbered float and integer
        // inlets deliver, so they must agree with the numbers given to `floatin` and `intin`
        // below.
        class_addmethod(f, as_method(&f_ft1), "ft1", atomtype_float, 0);
        i = make("bench_d_i", sizeof(Value));
        class_addmethod(i, as_method(&i_bang), "bang", 0);
        class_addmethod(i, as_method(&i_in1), "in1", atomtype_long, 0);
        plus = make("bench_d_plus", sizeof(Plus));
        class_addmethod(plus, as_method(&plus_float), "float", atomtype_float, 0);
        class_addmethod(plus, as_method(&plus_ft1), "ft1", atomtype_float, 0);
        iplus = make("bench_d_iplus", sizeof(Plus));
        class_addmethod(iplus, as_method(&plus_int), "int", atomtype_long, 0);
        class_addmethod(iplus, as_method(&plus_in1), "in1", atomtype_long, 0);
        trigger = make("bench_d_trigger", sizeof(Trigger));
        class_addmethod(trigger, as_method(&t_float), "float", atomtype_float, 0);
        pack = make("bench_d_pack", sizeof(Pack));
        class_addmethod(pack, as_method(&pack_float), "float", atomtype_float, 0);
        class_addmethod(pack, as_method(&pack_ft1), "ft1", atomtype_float, 0);
        class_addmethod(pack, as_method(&pack_ft2), "ft2", atomtype_float, 0);
        split = make("bench_d_split", sizeof(Split));
        class_addmethod(split, as_method(&split_list), "list", atomtype_gimme, 0);
        unpack = make("bench_d_unpack", sizeof(Unpack));
        class_addmethod(unpack, as_method(&unpack_list), "list", atomtype_gimme, 0);
    }
    // No constructor or free function is registered, so the benchmarks themselves have to fill in
    // the outlets and starting values after allocation.
    static class_record *make(const char *name, size_t size) {
        return class_new(name, nullptr, nullptr, long(size), nullptr, 0);
    }
};

const Classes &classes() {
    // The classes are registered on the first call and then shared by all benchmarks, which keeps
    // each name from being registered twice.
    static const Classes k;
    return k;
}

template <class T>
T *make(class_record *c) {
    return static_cast<T *>(object_alloc(c));
}

void connect(benchmark::State &state, void *outlet, void *destination) {
    // A refused connection marks the run as failed but does not stop the wiring; the timed loop
    // then runs no iterations.
    if (outlet_add(outlet, destination) != 0) state.SkipWithError("outlet_add refused a connection");
}

// Runs the chain: one "int" message of n to [until], as a message box would.
void run(Until *u, int64_t n) {
    atom a;
    atom_setlong(&a, n);
    typedmess(u, gensym("int"), 1, &a);
}

// One start message drives this many rounds, so the cost of `typedmess` is spread too thin to show
// in the figure per delivery.
constexpr int64_t kLoop = 100000;  // iterations per benchmark iteration

// ---- the counter ---------------------------------------------------------------------------------

enum class Outlets { floats, ints, untyped };

void counter(benchmark::State &state, Outlets kind) {
    const Classes &k = classes();
    bool ints = kind == Outlets::ints;
    bool untyped = kind == Outlets::untyped;
    auto *u = make<Until>(k.until);
    auto *f = make<Value>(ints ? k.i : k.f);
    auto *p = make<Plus>(ints ? k.iplus : k.plus);
    // An untyped outlet is made with a null type and the others through the typed makers. This
    // choice is what the counter variants compare, since the untyped one uses the same float
    // classes as the float one.
    u->out = untyped ? outlet_new(u, nullptr) : bangout(u);
    // The returned inlet is kept because it is the destination of the connection that closes the
    // loop. The adder's right inlet is made but left unconnected, as its addend is set directly.
    void *f_right = ints ? intin(f, 1) : floatin(f, 1);
    if (ints)
        intin(p, 1);
    else
        floatin(p, 1);
    f->out = untyped ? outlet_new(f, nullptr) : (ints ? intout(f) : floatout(f));
    p->out = untyped ? outlet_new(p, nullptr) : (ints ? intout(p) : floatout(p));
    // Both addends are set, so the same line of setup serves the float and the integer class.
    p->f = 1;
    p->i = 1;
    connect(state, u->out, f);
    connect(state, f->out, p);
    // This closes the loop. On the first bang [f] sends 0, the adder sends 1, and 1 is stored for
    // the next bang, so each round is three deliveries.
    connect(state, p->out, f_right);
    int64_t total = 0;
    for (auto _ : state) {
        run(u, kLoop);
        total += kLoop;
    }
    // The stored value is not reset between iterations, so it must equal the rounds of the whole
    // run: after two iterations, 200,000. This relies on it starting at zero.
    double reached = ints ? double(f->i) : f->f;
    if (reached != double(total)) state.SkipWithError("the counter did not count every iteration");
    state.SetItemsProcessed(int64_t(state.iterations()) * kLoop * 3);  // three deliveries per iteration
    for (void *x : {static_cast<void *>(u), static_cast<void *>(f), static_cast<void *>(p)}) freeobject(x);
}

void BM_DeliveryCounter(benchmark::State &state) { counter(state, Outlets::floats); }
BENCHMARK(BM_DeliveryCounter);
void BM_DeliveryCounterInt(benchmark::State &state) { counter(state, Outlets::ints); }
BENCHMARK(BM_DeliveryCounterInt);
void BM_DeliveryCounterUntyped(benchmark::State &state) { counter(state, Outlets::untyped); }
BENCHMARK(BM_DeliveryCounterUntyped);

// ---- the 3-atom list chain -----------------------------------------------------------------------

void BM_DeliveryList3Chain(benchmark::State &state) {
    const Classes &k = classes();
    auto *u = make<Until>(k.until);
    u->out = bangout(u);
    auto *f = make<Value>(k.f);
    void *f_right = floatin(f, 1);
    f->out = floatout(f);
    auto *t = make<Trigger>(k.trigger);
    t->right = floatout(t);  // outlets are placed leftmost: the right one first
    t->left = floatout(t);
    auto *p = make<Plus>(k.plus);
    floatin(p, 1);
    p->out = floatout(p);
    p->f = 1;
    auto *pack1 = make<Pack>(k.pack);
    // Inlets are made from the highest number down, in the same right-to-left order as the
    // outlets.
    floatin(pack1, 2);
    floatin(pack1, 1);
    pack1->out = listout(pack1);
    // The second and third values are the fixed 2 and 3 of the chain. Only the first changes
    // during the run, as nothing is connected to the right inlets of this [pack].
    atom_setfloat(&pack1->vec[0], 0);
    atom_setfloat(&pack1->vec[1], 2);
    atom_setfloat(&pack1->vec[2], 3);
    auto *split = make<Split>(k.split);
    split->right = listout(split);
    split->middle = listout(split);
    split->left = listout(split);
    auto *unpack = make<Unpack>(k.unpack);
    unpack->out[2] = floatout(unpack);
    unpack->out[1] = floatout(unpack);
    unpack->out[0] = floatout(unpack);
    auto *pack2 = make<Pack>(k.pack);
    // Unlike those of the first [pack], these inlets are kept, because two outlets of [unpack] are
    // connected to them.
    void *pack2_right = floatin(pack2, 2);
    void *pack2_middle = floatin(pack2, 1);
    // Nothing is connected to this outlet, so the chain ends here and the lists are only tallied.
    pack2->out = listout(pack2);
    // Starting from zeros makes the final check meaningful: a 2 and a 3 found here can only have
    // come through the chain.
    for (atom &a : pack2->vec) atom_setfloat(&a, 0);

    // The first bang makes [f] send 0 to the trigger. Its right side stores 1 in [f] by way of the
    // adder; its left side makes the list 0 2 3, which is split off whole and unpacked as 3, 2, 0.
    // The ten connections each carry one message per round, which gives the factor of ten below.
    connect(state, u->out, f);
    connect(state, f->out, t);
    connect(state, t->right, p);
    connect(state, p->out, f_right);
    connect(state, t->left, pack1);
    connect(state, pack1->out, split);
    connect(state, split->left, unpack);
    connect(state, unpack->out[0], pack2);
    connect(state, unpack->out[1], pack2_middle);
    connect(state, unpack->out[2], pack2_right);
    int64_t total = 0;
    for (auto _ : state) {
        run(u, kLoop);
        total += kLoop;
    }
    // The last list carries the count before its increase, hence one less than the total: 100,000
    // rounds end with 99,999, while the tally of lists is the full 100,000.
    bool ran = pack2->lists == total && atom_getfloat(&pack2->vec[0]) == double(total - 1) &&
               atom_getfloat(&pack2->vec[1]) == 2 && atom_getfloat(&pack2->vec[2]) == 3;
    if (!ran) state.SkipWithError("the list chain did not deliver every list");
    state.SetItemsProcessed(int64_t(state.iterations()) * kLoop * 10);  // ten deliveries per iteration
    for (void *x : {static_cast<void *>(u), static_cast<void *>(f), static_cast<void *>(t), static_cast<void *>(p),
                    static_cast<void *>(pack1), static_cast<void *>(split), static_cast<void *>(unpack),
                    static_cast<void *>(pack2)})
        freeobject(x);
}
BENCHMARK(BM_DeliveryList3Chain);

}  // namespace
