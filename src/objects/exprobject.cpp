// The "expr" box: an expression over its inlets, evaluated whenever a value
// arrives in the leftmost inlet (or on bang), its result sent out of the one
// outlet. The record is the expression language's (objects/exprlang.h).
#include <cstdio>
#include <cstring>
#include <utility>

#include "kernel/class_internal.h"
#include "kiv/kiv.h"
#include "kiv/legacyentry.h"
#include "objects/exprlang.h"
#include "objects/exprobjects.h"

namespace kiv {
namespace {

// Compiles the typed text into a node list, then makes inlets to suit the slot kinds the compiler
// found. Values reaching the other inlets are only stored in the record's slots, while a message
// in the leftmost inlet also evaluates the nodes and sends the result. Values for the right inlets
// must therefore arrive first to count in the same result. The set message shares those slots and
// fills several of them without any output.
void expr_freefn(t_expr *x) { expr_free_nodes(x); }

void *expr_make(symbol *, long argc, atom *argv) {
    if (argc <= 0) {
        // No record exists yet, so the error is posted against the object bound to the symbol
        // "#B".
        object_error(gensym("#B")->thing, "missing an expression");
        return nullptr;
    }
    auto *x = static_cast<t_expr *>(object_alloc(expr_class()));
    if (!x) return nullptr;
    char text[256];
    argstostr(argc, argv, text);
    // After compiling, a kind still 0 marks a slot the expression does not use; the inlet loop and
    // the message handlers rely on that.
    for (ex_value &s : x->slots) s = ex_value{};
    if (expr_compile(x, text)) {
        object_free(x);
        return nullptr;
    }
    // Inlets from the rightmost slot leftwards: each new one goes to the left
    // of those made before, so they end up in slot order.
    bool made = false;
    // Slot 0 belongs to the box's own left inlet, so the loop stops at 1. Once an inlet exists,
    // unused slots to its left get an int inlet as a placeholder, which keeps positions equal to
    // slot numbers. With slots 0 and 2 in use, k = 2 makes its inlet, k = 1 gets a placeholder,
    // and 3 to 8 get nothing.
    for (int k = 8; k >= 1; k--) {
        long kind = x->slots[k].kind;
        char sel[8];
        switch (kind) {
        case EX_ISLOT: intin(x, short(k)); made = true; break;
        case EX_FSLOT: floatin(x, short(k)); made = true; break;
        case EX_SSLOT:
            // The selector carries the slot number, which expr_sm reads back from its third
            // character.
            std::snprintf(sel, sizeof sel, "sm%d", k);
            inlet4(x, x, "symbol", sel);
            made = true;
            break;
        case EX_SIGSLOT: object_error(x, "bad type (%lx) inlet = %d\n", kind, k); break;
        default:
            if (made) intin(x, short(k));
            break;
        }
    }
    x->outlet = outlet_new(x, nullptr);
    return x;
}

// Evaluates and sends in one step. A failed evaluation sends nothing, and a result that is neither
// int nor float is reported instead of sent.
void expr_send(t_expr *x) {
    if (!expr_eval_all(x)) return;
    switch (x->result.kind) {
    case EX_INT: outlet_int(x->outlet, x->result.v.l); break;
    case EX_FLOAT: outlet_float(x->outlet, x->result.v.f); break;
    default: object_error(x, "bang: unrecognized result %ld", x->result.kind); break;
    }
}

void expr_bang(t_expr *x) { expr_send(x); }

// Stores n in the form the first slot expects. A symbol slot or an unused one keeps its value, and
// the expression is evaluated all the same.
void expr_int(t_expr *x, int64_t n) {
    ex_value &s = x->slots[0];
    if (s.kind == EX_ISLOT)
        s.v.l = n;
    else if (s.kind == EX_FSLOT)
        s.v.f = double(n);
    expr_send(x);
}

// Drops the fraction (-2.7 gives -2) and gives a defined result where the plain cast has none: NaN
// becomes 0 and values out of range stop at the limits. The upper constant rounds to 2^63 as a
// double, the first value that no longer fits, hence the >=.
int64_t trunc_value(double f) {
    if (!(f == f)) return 0;
    if (f >= 9223372036854775807.0) return INT64_MAX;
    if (f <= -9223372036854775808.0) return INT64_MIN;
    return int64_t(f);
}

void expr_float(t_expr *x, double f) {
    ex_value &s = x->slots[0];
    if (s.kind == EX_FSLOT)
        s.v.f = f;
    else if (s.kind == EX_ISLOT)
        s.v.l = trunc_value(f);
    expr_send(x);
}

// Uses the first atom only. An atom of the wrong type is reported and leaves the slot as it was,
// but evaluation still runs with the old value.
void expr_symbol(t_expr *x, symbol *, long argc, atom *argv) {
    ex_value &s = x->slots[0];
    if (s.kind == EX_SSLOT) {
        if (argc > 0 && argv[0].tag == atomtype_sym)
            s.v.s = argv[0].value.s;
        else
            object_error(x, "list: inlet %d expects a symbol", 1);
    } else if (s.kind == EX_ISLOT || s.kind == EX_FSLOT) {
        if (argc <= 0 || argv[0].tag == atomtype_sym) {
            object_error(x, "set: bad type for inlet %d", 1);
        } else if (s.kind == EX_ISLOT) {
            s.v.l = argv[0].tag == atomtype_float ? trunc_value(argv[0].value.f) : atom_getlong(&argv[0]);
        } else {
            s.v.f = atom_getfloat(&argv[0]);
        }
    }
    expr_send(x);
}

// Stores an int for slot K without evaluating. K runs from 1 to 9 while the slots end at 8, so the
// last instance can only report an error. Kind 0 is passed over silently because placeholder
// inlets deliver here too.
template <int K>
void expr_in(t_expr *x, int64_t n) {
    if (K >= 9) {
        object_error(x, "expr_integer: inlet out of range %d", K + 1);
        return;
    }
    ex_value &s = x->slots[K];
    switch (s.kind) {
    case 0: break;
    case EX_ISLOT: s.v.l = n; break;
    case EX_FSLOT: s.v.f = double(n); break;
    default: object_error(x, "expr_integer: bad type for inlet %d", K + 1); break;
    }
}

// The float counterpart of expr_in; an int slot takes the truncated value, so 3.9 is stored as 3.
template <int K>
void expr_ft(t_expr *x, double f) {
    if (K >= 9) {
        object_error(x, "expr_flt: inlet out of range %d", K + 1);
        return;
    }
    ex_value &s = x->slots[K];
    switch (s.kind) {
    case 0: break;
    case EX_ISLOT: s.v.l = trunc_value(f); break;
    case EX_FSLOT: s.v.f = f; break;
    default: object_error(x, "expr_flt: bad type for inlet %d", K + 1); break;
    }
}

// One handler serves all the sm selectors: "sm3" gives k = 3, which is slots[3] and is reported as
// inlet 4.
void expr_sm(t_expr *x, symbol *sel, long argc, atom *argv) {
    int k = sel->name[2] - '0';
    if (k >= 9) {
        object_error(x, "list: inlet out of range %d", k + 1);
        return;
    }
    ex_value &s = x->slots[k];
    if (s.kind == EX_SSLOT) {
        // A message without atoms leaves the slot as it was.
        if (argc > 0 && argv[0].tag == atomtype_sym)
            s.v.s = argv[0].value.s;
        else
            object_error(x, "list: inlet %d expects a symbol", k + 1);
    } else if (s.kind != 0) {
        object_error(x, "list: bad type for inlet %d", k + 1);
    }
}

// Stores the atoms into slots 1, 2, … (taken from the last) without evaluating.
void expr_set(t_expr *x, symbol *, long argc, atom *argv) {
    for (long n = argc - 1; n >= 0; n--) {
        const atom &a = argv[n];
        int num = int(n + 1);
        // Atoms after the ninth have no slot; the null pointer leads each case below to its
        // out-of-range error.
        ex_value *s = n < 9 ? &x->slots[n] : nullptr;
        switch (a.tag) {
        case atomtype_long:
            if (!s) {
                object_error(x, "expr_integer: inlet out of range %d", num);
            } else if (s->kind == EX_ISLOT) {
                s->v.l = a.value.l;
            } else if (s->kind == EX_FSLOT) {
                s->v.f = double(a.value.l);
            } else if (n > 0 && s->kind != 0) {
                // The test on n keeps a number meant for a symbol slot silent in the first
                // position, while later positions report the mismatch.
                object_error(x, "expr_integer: bad type for inlet %d", num);
            }
            break;
        case atomtype_float:
            if (!s) {
                object_error(x, "expr_flt: inlet out of range %d", num);
            } else if (s->kind == EX_FSLOT) {
                s->v.f = a.value.f;
            } else if (s->kind == EX_ISLOT) {
                s->v.l = trunc_value(a.value.f);
            } else if (n > 0 && s->kind != 0) {
                object_error(x, "expr_flt: bad type for inlet %d", num);
            }
            break;
        case atomtype_sym:
            if (!s) {
                object_error(x, "list: inlet out of range %d", num);
            } else if (s->kind == EX_SSLOT) {
                s->v.s = a.value.s;
            } else if (n == 0) {
                if (s->kind == EX_ISLOT || s->kind == EX_FSLOT) object_error(x, "set: bad type for inlet %d", 1);
            } else if (s->kind != 0) {
                object_error(x, "list: bad type for inlet %d", num);
            }
            break;
        default: break;
        }
    }
}

// The caller's buffer must hold 512 bytes. Here a counts from 0 but the slot names from 1, so a =
// 2 describes $i3, $f3 and $s3.
void expr_assist(t_expr *, void *, long m, long a, char *s) {
    if (!s) return;
    if (m == 2)
        std::snprintf(s, 512, " Expression Result");
    else if (a == 0)
        std::snprintf(s, 512, " Evaluate Expression, int $i1, float $f1, table $s1");
    else
        std::snprintf(s, 512, "int $i%ld, float $f%ld, table $s%ld", a + 1, a + 1, a + 1);
}

// The in and ft handlers are not passed their selector, so each number needs its own instance;
// expr_sm can be shared because it is.
template <int K>
void add_numbered(class_record *c) {
    char in[8], ft[8], sm[8];
    std::snprintf(in, sizeof in, "in%d", K);
    std::snprintf(ft, sizeof ft, "ft%d", K);
    std::snprintf(sm, sizeof sm, "sm%d", K);
    class_addmethod(c, as_method(&expr_in<K>), in, atomtype_long, 0);
    class_addmethod(c, as_method(&expr_ft<K>), ft, atomtype_float, 0);
    class_addmethod(c, as_method(&expr_sm), sm, atomtype_gimme, 0);
}

// The sequence 0 to 8 is shifted by one, which registers the numbers 1 to 9.
template <int... K>
void add_all_numbered(class_record *c, std::integer_sequence<int, K...>) {
    (add_numbered<K + 1>(c), ...);
}

class_record *make_expr_class() {
    class_record *c = class_new("expr", as_method(&expr_make), as_method(&expr_freefn), long(sizeof(t_expr)),
                                nullptr, atomtype_gimme, 0);
    if (!c) return nullptr;
    class_addmethod(c, as_method(&expr_bang), "bang", 0);
    class_addmethod(c, as_method(&expr_int), "int", atomtype_long, 0);
    class_addmethod(c, as_method(&expr_float), "float", atomtype_float, 0);
    class_addmethod(c, as_method(&expr_symbol), "symbol", atomtype_gimme, 0);
    add_all_numbered(c, std::make_integer_sequence<int, 9>{});
    class_addmethod(c, as_method(&expr_set), "set", atomtype_gimme, 0);
    class_addmethod(c, as_method(&expr_assist), "assist", atomtype_cant, 0);
    class_addmethod(c, as_method(&stdinletinfo), "inletinfo", atomtype_cant, 0);
    class_register(gensym("box"), c);
    return c;
}

}  // namespace

// The static makes the class on the first call and hands out the same pointer afterwards,
// including a null one if class_new failed.
class_record *expr_class() {
    static class_record *const c = make_expr_class();
    return c;
}

void expr_initclass() { expr_class(); }

}  // namespace kiv
