// The "if" box: a condition in the expression language over up to nine
// inputs, and a message sent when it holds ("then") and optionally one when it
// does not ("else"). A message goes out of the left outlet, out of the right
// one when it begins with "out2", or to a named receiver when it begins with
// "send"; $i1, $f1, $s1 … in a message stand for the current inputs.
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "kernel/class_internal.h"
#include "kiv/expr.h"
#include "kiv/kiv.h"
#include "kiv/legacyentry.h"
#include "objects/exprobjects.h"

namespace kiv {
namespace {

// Parses a condition and its messages once, at creation, and afterwards only fills in values.
// if_new splits the arguments at "then" and "else", has expr_new compile the condition, and lets
// prepare turn each message into a binbuf; both steps settle the input types in kinds and the
// number of inlets in nslots. Right inlets just store into slots, while the left inlet stores and
// then calls if_eval, which picks a message and has it evaluated into an if_sender that forwards
// it to an outlet. The if_kind values are compared directly with atom tags, so their numbering
// must match the tags for integer, float and symbol.
enum if_kind : unsigned char { IF_UNTYPED = 0, IF_INT = 1, IF_FLOAT = 2, IF_SYMBOL = 3 };

// Receives an evaluated message and sends it out of one outlet.
struct if_sender {
    object_header ob;
    void *outlet;
};

struct t_if {
    object_header ob;
    void *cond;            // from expr_new
    binbuf *thenmsg;       // null: none
    if_sender *thenout;    // null: the message names its receiver (or there is none)
    binbuf *elsemsg;
    if_sender *elseout;
    // Result of the latest evaluation of the condition, read by if_eval.
    atom result;
    long nslots;           // slots in use, 1-9
    // Type of each input, settled during if_new and not changed by later messages.
    unsigned char kinds[9];
    atom slots[9];
    // These two own the senders. thenout and elseout merely point at one of them, possibly the
    // same one, so if_free releases left and right and leaves the other two alone.
    if_sender *left;
    if_sender *right;
};

class_record *g_if_class = nullptr;
class_record *g_sender_class = nullptr;

// The sender methods pass on whatever binbuf_evalargs delivers, so that an evaluated message can
// be aimed at an outlet as if it were an object.
void sender_bang(if_sender *x) { outlet_bang(x->outlet); }
void sender_int(if_sender *x, int64_t n) { outlet_int(x->outlet, n); }
void sender_float(if_sender *x, double f) { outlet_float(x->outlet, f); }
void sender_list(if_sender *x, symbol *s, long argc, atom *argv) { outlet_list(x->outlet, s, short(argc), argv); }
void sender_anything(if_sender *x, symbol *s, long argc, atom *argv) {
    outlet_anything(x->outlet, s, short(argc), argv);
}

if_sender *sender_new(void *outlet) {
    auto *s = static_cast<if_sender *>(object_alloc(g_sender_class));
    if (s) s->outlet = outlet;
    return s;
}

// Null for other atom types, so comparing the result with a gensym'd word fails for numbers
// without a separate tag test.
symbol *sym_of(const atom &a) { return a.tag == atomtype_sym ? a.value.s : nullptr; }

// A message's atoms, prepared: "send" becomes a semicolon, "out2" is dropped
// (the message then goes right), "$i1"-style symbols become argument atoms.
struct prepared {
    binbuf *b = nullptr;
    bool send = false;
    bool out2 = false;
};

prepared prepare(t_if *x, long argc, atom *argv) {
    prepared p;
    // No atoms at all gives a null buffer, which if_eval takes as nothing to send.
    if (argc <= 0) return p;
    static symbol *const s_send = gensym("send");
    static symbol *const s_out2 = gensym("out2");
    // Works on a copy, so the caller's arguments stay as they were.
    std::vector<atom> atoms(argv, argv + argc);
    if (sym_of(atoms[0]) == s_send) {
        atoms[0].tag = atomtype_semi;
        atoms[0].value.l = 0;
        p.send = true;
    } else if (sym_of(atoms[0]) == s_out2) {
        atoms.erase(atoms.begin());
        p.out2 = true;
    }
    for (atom &a : atoms) {
        symbol *s = sym_of(a);
        if (!s) continue;
        const char *t = s->name;
        // The characters are tested in order, so a shorter name stops at its terminator before
        // anything beyond it is read. Symbols that don't match stay literal text.
        if (t[0] != '$' || (t[1] != 'i' && t[1] != 'f' && t[1] != 's') || t[2] < '1' || t[2] > '9') continue;
        int digit = t[2] - '0';
        unsigned char &kind = x->kinds[digit - 1];
        // The first use decides the type: the condition comes first, then the "then" message, then
        // "else". With $f2 after "then" and $s2 after "else", input 2 is a float.
        if (kind == IF_UNTYPED) kind = t[1] == 'i' ? IF_INT : t[1] == 'f' ? IF_FLOAT : IF_SYMBOL;
        // An input named only in a message also gets an inlet; $i4 raises the count to 4.
        if (x->nslots < digit) x->nslots = digit;
        a.tag = atomtype_dollar;
        a.value.l = digit;
    }
    p.b = binbuf_new();
    if (p.b && !atoms.empty()) binbuf_addatoms(p.b, long(atoms.size()), atoms.data(), 0, 0);
    return p;
}

void if_free(t_if *x) {
    if (x->thenmsg) object_free(x->thenmsg);
    if (x->elsemsg) object_free(x->elsemsg);
    if (x->cond) object_free(x->cond);
    if (x->left) object_free(x->left);
    if (x->right) object_free(x->right);
}

void *if_new(symbol *, long argc, atom *argv) {
    static symbol *const s_then = gensym("then");
    static symbol *const s_else = gensym("else");
    long then = -1;
    for (long i = 0; i < argc; i++)
        if (sym_of(argv[i]) == s_then) {
            then = i;
            break;
        }
    // Covers both a missing "then" (-1) and one in first place (0), which would leave an empty
    // condition.
    if (then <= 0) {
        object_error(gensym("#B")->thing, "if: missing then");
        return nullptr;
    }
    atom types[9] = {};
    // Compiles just the atoms before "then" and reports the type of each input it uses in types.
    void *cond = expr_new(then, argv, types);
    if (!cond) return nullptr;
    auto *x = static_cast<t_if *>(object_alloc(g_if_class));
    if (!x) {
        // The condition has no owner until it is stored in x, so it must be released here.
        object_free(cond);
        return nullptr;
    }
    x->cond = cond;
    x->nslots = 1;
    for (int k = 0; k < 9; k++) {
        x->kinds[k] = static_cast<unsigned char>(types[k].tag);
        switch (x->kinds[k]) {
        case IF_UNTYPED:
        case IF_INT: atom_setlong(&x->slots[k], 0); break;
        case IF_FLOAT: atom_setfloat(&x->slots[k], 0.0); break;
        default: x->slots[k].tag = atomtype_nothing; x->slots[k].value.l = 0; break;
        }
        // Ends as the highest input used, with gaps included: $i1 and $f3 give three inlets, the
        // second untyped.
        if (x->kinds[k] != IF_UNTYPED) x->nslots = k + 1;
    }
    long start = then + 1, elsepos = -1;
    for (long i = start; i < argc; i++)
        if (sym_of(argv[i]) == s_else) {
            elsepos = i;
            break;
        }
    // For the atoms $i1 > 5 then bang else out2 bang, start is 4 and elsepos 5, so "then" gets one
    // atom and "else" the last two.
    long thenend = elsepos >= 0 ? elsepos : argc;
    prepared tp = prepare(x, thenend - start, argv + start);
    prepared ep;
    if (elsepos >= 0) ep = prepare(x, argc - elsepos - 1, argv + elsepos + 1);
    // A prepared message without atoms sends nothing; keep the buffer (empty) or none.
    x->thenmsg = tp.b;
    x->elsemsg = ep.b;
    bool has_else = elsepos >= 0;
    bool right = tp.out2 || ep.out2;
    // The left outlet is left out only when each message present goes to a named receiver. It is
    // made even if both messages use "out2".
    bool left = !((tp.send && ep.send) || (tp.send && !has_else));
    // The right outlet is created first because outlets are added from right to left.
    void *rightout = right ? outlet_new(x, nullptr) : nullptr;
    void *leftout = left ? outlet_new(x, nullptr) : nullptr;
    x->right = rightout ? sender_new(rightout) : nullptr;
    x->left = leftout ? sender_new(leftout) : nullptr;
    x->thenout = tp.send ? nullptr : tp.out2 ? x->right : x->left;
    x->elseout = ep.send ? nullptr : ep.out2 ? x->right : x->left;
    // Creates the extra inlets from the highest down; the first input uses the box's own left
    // inlet. Inlet numbers are zero-based, so input 3 arrives as in2, ft2 or sm2 according to its
    // type.
    for (long n = x->nslots; n >= 2; n--) {
        char sel[24];
        switch (x->kinds[n - 1]) {
        case IF_UNTYPED:
        case IF_INT: intin(x, short(n - 1)); break;
        case IF_FLOAT: floatin(x, short(n - 1)); break;
        case IF_SYMBOL:
            // Symbols have no numbered inlet call of their own here, so "symbol" is mapped to a
            // message such as "sm2", from which if_sm reads the slot.
            std::snprintf(sel, sizeof sel, "sm%ld", n - 1);
            inlet4(x, x, "symbol", sel);
            break;
        default: break;
        }
    }
    return x;
}

// Stores an atom into slot index k by the storing rule.
void store(t_if *x, long k, const atom &a) {
    if (k < 0 || k > 8) return;
    unsigned char kind = x->kinds[k];
    // An untyped slot takes an atom of any type and remains untyped.
    if (kind == IF_UNTYPED || kind == a.tag) {
        x->slots[k] = a;
    } else if (kind == IF_INT && a.tag == atomtype_float) {
        // Fractions are cut off, NaN becomes 0, and the result wraps to 32 bits: 5.7 is stored as
        // 5, 4294967298.0 as 2.
        atom_setlong(&x->slots[k], int32_t(int64_t(a.value.f == a.value.f ? a.value.f : 0)));
    } else if (kind == IF_FLOAT && a.tag == atomtype_long) {
        atom_setfloat(&x->slots[k], double(a.value.l));
    } else {
        // On a conflict the slot keeps its former value.
        object_error(x, "type conflict, %d, if %d, in %d", int(k), int(kind), int(a.tag));
    }
}

void store_list(t_if *x, long argc, atom *argv) {
    // Atoms after the ninth are ignored, and one with a type conflict doesn't stop those after it.
    for (long i = 0; i < argc && i < 9; i++) store(x, i, argv[i]);
}

void if_eval(t_if *x) {
    // If the condition can't be evaluated, neither message is sent.
    if (!expr_eval(x->cond, x->nslots, x->slots, &x->result)) return;
    bool truth = x->result.tag == atomtype_float ? x->result.value.f != 0.0 : x->result.value.l != 0;
    binbuf *msg = truth ? x->thenmsg : x->elsemsg;
    if_sender *out = truth ? x->thenout : x->elseout;
    // The slots supply the values for the argument atoms. A null out goes with a "send" message,
    // which names its own receiver.
    if (msg) binbuf_evalargs(msg, x->slots, out);
}

void if_bang(t_if *x) { if_eval(x); }

void if_int(t_if *x, int64_t n) {
    switch (x->kinds[0]) {
    case IF_UNTYPED:
    case IF_INT: atom_setlong(&x->slots[0], n); break;
    case IF_FLOAT: atom_setfloat(&x->slots[0], double(n)); break;
    // A number arriving at a symbol input leaves the slot alone without an error, and the
    // condition is still evaluated.
    default: break;
    }
    if_eval(x);
}

void if_float(t_if *x, double f) {
    switch (x->kinds[0]) {
    case IF_UNTYPED:
    case IF_FLOAT: atom_setfloat(&x->slots[0], f); break;
    case IF_INT: atom_setlong(&x->slots[0], int32_t(int64_t(f == f ? f : 0))); break;
    default: break;
    }
    if_eval(x);
}

// Spreads the atoms over the inputs from the first on, then evaluates once. if_set stores in the
// same way but sends nothing.
void if_symbol(t_if *x, symbol *, long argc, atom *argv) {
    store_list(x, argc, argv);
    if_eval(x);
}

void if_set(t_if *x, symbol *, long argc, atom *argv) { store_list(x, argc, argv); }

// K is the zero-based slot, so "in1" writes the second input. The messages are registered up to 9,
// and the test turns that last one into a no-op because the slots end at 8.
template <int K>
void if_in(t_if *x, int64_t n) {
    atom a;
    atom_setlong(&a, n);
    if (K < 9) store(x, K, a);
}
template <int K>
void if_ft(t_if *x, double f) {
    atom a;
    atom_setfloat(&a, f);
    if (K < 9) store(x, K, a);
}
void if_sm(t_if *x, symbol *sel, long argc, atom *argv) {
    // Takes the slot from the selector's third character: "sm3" gives 3, the fourth input. Only
    // the first atom is stored.
    long k = sel->name[2] - '0';
    if (k < 9 && argc > 0) store(x, k, argv[0]);
}

void if_assist(t_if *, void *, long m, long a, char *s) {
    if (!s) return;
    if (m == 1)
        std::snprintf(s, 512, "int = $i%ld, float = $f%ld", a + 1, a + 1);
    else if (a == 0)
        std::snprintf(s, 512, " Message Following \"then\" or \"else\"");
    else
        std::snprintf(s, 512, " Message if \"out2\" Follows then or else");
}

template <int K>
void add_numbered(class_record *c) {
    char in[8], ft[8], sm[8];
    std::snprintf(in, sizeof in, "in%d", K);
    std::snprintf(ft, sizeof ft, "ft%d", K);
    std::snprintf(sm, sizeof sm, "sm%d", K);
    class_addmethod(c, as_method(&if_in<K>), in, atomtype_long, 0);
    class_addmethod(c, as_method(&if_ft<K>), ft, atomtype_float, 0);
    class_addmethod(c, as_method(&if_sm), sm, atomtype_gimme, 0);
}

template <int... K>
void add_all_numbered(class_record *c, std::integer_sequence<int, K...>) {
    (add_numbered<K + 1>(c), ...);
}

}  // namespace

void if_initclass() {
    static const bool once = [] {
        expr_initclass();  // expr_new makes records of the "expr" class
        // The sender class is made along with the box class because if_new allocates senders from
        // it. It has no free method, as a sender merely borrows its outlet.
        class_record *s = class_new("if_sender", nullptr, nullptr, long(sizeof(if_sender)), nullptr, 0);
        class_addmethod(s, as_method(&sender_bang), "bang", 0);
        class_addmethod(s, as_method(&sender_int), "int", atomtype_long, 0);
        class_addmethod(s, as_method(&sender_float), "float", atomtype_float, 0);
        class_addmethod(s, as_method(&sender_list), "list", atomtype_gimme, 0);
        class_addmethod(s, as_method(&sender_anything), "anything", atomtype_gimme, 0);
        class_register(gensym("nobox"), s);
        g_sender_class = s;
        class_record *c =
            class_new("if", as_method(&if_new), as_method(&if_free), long(sizeof(t_if)), nullptr, atomtype_gimme, 0);
        class_addmethod(c, as_method(&if_bang), "bang", 0);
        class_addmethod(c, as_method(&if_int), "int", atomtype_long, 0);
        class_addmethod(c, as_method(&if_float), "float", atomtype_float, 0);
        class_addmethod(c, as_method(&if_symbol), "symbol", atomtype_gimme, 0);
        class_addmethod(c, as_method(&if_set), "set", atomtype_gimme, 0);
        add_all_numbered(c, std::make_integer_sequence<int, 9>{});
        class_addmethod(c, as_method(&if_assist), "assist", atomtype_cant, 0);
        class_addmethod(c, as_method(&stdinletinfo), "inletinfo", atomtype_cant, 0);
        class_register(gensym("box"), c);
        g_if_class = c;
        return true;
    }();
    (void)once;
}

}  // namespace kiv
