// The seventeen two-operand operator boxes ("+", "-", "*", "/", comparisons,
// logic, bitwise, "%" and shifts). Each operator has an integer-mode class and,
// for eleven of them, a float-mode class; one constructor picks the class from
// the first argument. The left inlet sets the left operand and computes; the
// right inlet stores the right operand.
#include <array>
#include <cmath>
#include <utility>
#include <cstdint>
#include <cstring>

#include "kernel/outlet.h"
#include "kiv/inlet.h"
#include "kiv/jpatcher.h"
#include "kiv/legacyentry.h"
#include "kiv/obex.h"
#include "kiv/post.h"
#include "kiv/textfield.h"
#include "objects/control.h"
#include "objects/controlutil.h"
#include "patcher/loading.h"

namespace kiv {
namespace {

using namespace control;

enum Op {
    op_plus, op_minus, op_times, op_div, op_gt, op_ge, op_lt, op_le, op_eq, op_ne,
    op_logand, op_bitand, op_logor, op_bitor, op_mod, op_shr, op_shl, op_count
};

struct OpInfo {
    const char *name;
    const char *word;
    bool has_float;
    bool float_sends_float;
};

constexpr OpInfo kOps[op_count] = {
    {"+", "plus", true, true},          {"-", "minus", true, true},
    {"*", "times", true, true},         {"/", "div", true, true},
    {">", "greaterthan", true, false},  {">=", "greaterthaneq", true, false},
    {"<", "lessthan", true, false},     {"<=", "lessthaneq", true, false},
    {"==", "equals", true, false},      {"!=", "notequals", true, false},
    {"&&", "logand", false, false},     {"&", "bitand", false, false},
    {"||", "logor", false, false},      {"|", "bitor", false, false},
    {"%", "modulo", true, true},        {">>", "shiftright", false, false},
    {"<<", "shiftleft", false, false},
};

struct t_op {
    object_header header;
    void *out;
    int64_t il, ir;  // integer mode
    double fl, fr;   // float mode
    int32_t op;
};

class_record *g_int_class[op_count];
class_record *g_float_class[op_count];
symbol *g_names[op_count];

// Wrapping integer arithmetic (two's complement, no undefined behaviour).
int64_t wrap_add(int64_t a, int64_t b) { return int64_t(uint64_t(a) + uint64_t(b)); }
int64_t wrap_sub(int64_t a, int64_t b) { return int64_t(uint64_t(a) - uint64_t(b)); }
int64_t wrap_mul(int64_t a, int64_t b) { return int64_t(uint64_t(a) * uint64_t(b)); }

inline int64_t int_result(int op, int64_t l, int64_t r) {
    switch (op) {
        case op_plus: return wrap_add(l, r);
        case op_minus: return wrap_sub(l, r);
        case op_times: return wrap_mul(l, r);
        case op_div:
            if (r == 0) return l;  // never stored, kept for safety
            // The most negative integer over -1 wraps instead of trapping.
            if (r == -1) return int64_t(0 - uint64_t(l));
            return l / r;
        case op_gt: return l > r;
        case op_ge: return l >= r;
        case op_lt: return l < r;
        case op_le: return l <= r;
        case op_eq: return l == r;
        case op_ne: return l != r;
        case op_logand: return l && r;
        case op_bitand: return l & r;
        case op_logor: return l || r;
        case op_bitor: return l | r;
        case op_mod:
            if (r == 0 || r == -1) return 0;  // -1 always leaves 0; this avoids the overflow trap
            return l % r;
        case op_shr: return l >> (r & 63);
        case op_shl: return int64_t(uint64_t(l) << (r & 63));
        default: return 0;
    }
}

inline double float_result(int op, double l, double r) {
    switch (op) {
        case op_plus: return l + r;
        case op_minus: return l - r;
        case op_times: return l * r;
        case op_div: return l * r;  // r holds the reciprocal
        case op_gt: return l > r;
        case op_ge: return l >= r;
        case op_lt: return l < r;
        case op_le: return l <= r;
        case op_eq: return l == r;
        case op_ne: return l != r;  // true when either is not a number
        case op_mod: return std::fmod(l, r);
        default: return 0;
    }
}

void op_out_int(t_op *x) { outlet_int_inline(x->out, int_result(x->op, x->il, x->ir)); }
void op_out_float(t_op *x) {
    double v = float_result(x->op, x->fl, x->fr);
    if (kOps[x->op].float_sends_float)
        outlet_float_inline(x->out, v);
    else
        outlet_int_inline(x->out, int64_t(v));
}

// ---- integer mode ----
// One int method per operator, so that a chain of boxes pays no dispatch on
// the operator. The methods that compute from the left inlet send through the
// inline sends (an operator is never made without its outlet), so that a chain
// of boxes passes each result on with one jump.
template <int OP>
void i_int_op(t_op *x, int64_t n) {
    x->il = n;
    outlet_int_inline(x->out, int_result(OP, n, x->ir));
}
template <int... OPS>
std::array<method, sizeof...(OPS)> int_methods(std::integer_sequence<int, OPS...>) {
    return {as_method(&i_int_op<OPS>)...};
}
void i_float(t_op *x, double f) { x->il = trunc64(f), op_out_int(x); }
void i_bang(t_op *x) { op_out_int(x); }
void i_set(t_op *x, int64_t n) { x->il = n; }
void i_in1(t_op *x, int64_t n) {
    if ((x->op == op_div || x->op == op_mod) && n == 0) n = 1;
    x->ir = n;
}

// ---- float mode ----
// One int and one float method per operator, as in integer mode.
template <int OP>
void f_float_op(t_op *x, double f) {
    x->fl = f;
    double v = float_result(OP, f, x->fr);
    if constexpr (kOps[OP].float_sends_float)
        outlet_float_inline(x->out, v);
    else
        outlet_int_inline(x->out, int64_t(v));
}
template <int OP>
void f_int_op(t_op *x, int64_t n) {
    f_float_op<OP>(x, double(n));
}
template <int... OPS>
std::array<method, sizeof...(OPS)> float_methods(std::integer_sequence<int, OPS...>) {
    return {as_method(&f_float_op<OPS>)...};
}
template <int... OPS>
std::array<method, sizeof...(OPS)> int_to_float_methods(std::integer_sequence<int, OPS...>) {
    return {as_method(&f_int_op<OPS>)...};
}
void f_bang(t_op *x) { op_out_float(x); }
void f_set(t_op *x, double f) { x->fl = f; }
void f_ft1(t_op *x, double f) { x->fr = x->op == op_div ? 1.0 / f : f; }

// Writes the operator as typed in the box (its text up to the first blank).
long op_opname(t_op *x, char *buf) {
    if (!buf) return -1;
    void *box = nullptr;
    object_obex_lookup(x, gensym("#B"), &box);
    if (!box) return -1;
    void *tf = jbox_get_textfield(box);
    const char *text = tf ? textfield_getptr(tf) : nullptr;
    if (!text || !*text) return -1;
    size_t n = std::strcspn(text, " ");
    if (n > 63) n = 63;
    std::memcpy(buf, text, n);
    buf[n] = 0;
    return 0;
}

void op_assist(t_op *x, void *, long m, long a, char *s) {
    if (m == 1) {
        if (a == 0)
            assist_text(s, "Set Left Operand, Trigger the Calculation");
        else if (a == 1)
            assist_text(s, "Set Right Operand");
        else
            assist_text(s, "%s", "");
    } else {
        char name[64];
        if (op_opname(x, name) == 0)
            assist_text(s, "Result = Left %s Right", name);
        else
            assist_text(s, "Result");
    }
}

int op_of(symbol *s) {
    for (int k = 0; k < op_count; k++)
        if (g_names[k] == s) return k;
    return -1;
}

void *op_new(symbol *s, long argc, atom *argv) {
    int op = op_of(s);
    if (op < 0) return nullptr;
    atom arg = argc > 0 && argv ? argv[0] : atom_long(0);
    if (arg.tag == atomtype_float) {
        if (!kOps[op].has_float) {
            object_error(gensym("#B")->thing, "int only");
            return nullptr;
        }
        auto *x = static_cast<t_op *>(object_alloc(g_float_class[op]));
        if (!x) return nullptr;
        x->op = op;
        x->fl = 0.0;
        x->fr = arg.value.f;
        if (op == op_div) x->fr = 1.0 / x->fr;
        if (op == op_mod && x->fr == 0.0) x->fr = 1.0;
        floatin(x, 1);
        x->out = outlet_new(x, kOps[op].float_sends_float ? "float" : "int");
        if (!x->out) {
            object_free(x);
            return nullptr;
        }
        return x;
    }
    auto *x = static_cast<t_op *>(object_alloc(g_int_class[op]));
    if (!x) return nullptr;
    x->op = op;
    x->il = 0;
    x->ir = arg.tag == atomtype_long ? arg.value.l : 0;
    if ((op == op_div || op == op_mod) && x->ir == 0) x->ir = 1;
    intin(x, 1);
    x->out = outlet_new(x, "int");
    if (!x->out) {
        object_free(x);
        return nullptr;
    }
    return x;
}

class_record *make_class(int op, bool fmode) {
    class_record *c = class_new(kOps[op].name, as_method(&op_new), nullptr, long(sizeof(t_op)), nullptr,
                                atomtype_gimme, 0);
    if (!c) return nullptr;
    if (fmode) {
        static const std::array<method, op_count> ints =
            int_to_float_methods(std::make_integer_sequence<int, op_count>());
        static const std::array<method, op_count> floats = float_methods(std::make_integer_sequence<int, op_count>());
        class_addmethod(c, ints[size_t(op)], "int", atomtype_long, 0);
        class_addmethod(c, floats[size_t(op)], "float", atomtype_float, 0);
        add(c, &f_bang, "bang");
        add(c, &f_set, "set", atomtype_float);
        add(c, &f_ft1, "ft1", atomtype_float);
    } else {
        static const std::array<method, op_count> ints = int_methods(std::make_integer_sequence<int, op_count>());
        class_addmethod(c, ints[size_t(op)], "int", atomtype_long, 0);
        add(c, &i_float, "float", atomtype_float);
        add(c, &i_bang, "bang");
        add(c, &i_set, "set", atomtype_long);
        add(c, &i_in1, "in1", atomtype_long);
    }
    add(c, &op_assist, "assist", atomtype_cant);
    add(c, &stdinletinfo, "inletinfo", atomtype_cant);
    add(c, &op_opname, "opname", atomtype_cant);
    c->filename = gensym(kOps[op].word);
    // Both classes of an operator share its name; the namespace keeps the
    // first registered (the integer one). The constructor serves both.
    class_register(gensym("box"), c);
    return c;
}

}  // namespace

void operators_initclass() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (int k = 0; k < op_count; k++) g_names[k] = gensym(kOps[k].name);
        for (int k = 0; k < op_count; k++) g_int_class[k] = make_class(k, false);
        for (int k = 0; k < op_count; k++)
            if (kOps[k].has_float) g_float_class[k] = make_class(k, true);
        // Help and reference lookups of an operator use its word name.
        for (int k = 0; k < op_count; k++)
            nametab_addobjectfile(g_names[k], gensym(kOps[k].word), gensym(""), nullptr);
    });
}

}  // namespace kiv
