// "int" (alias "i"): one stored integer. "pack" (alias "list"): a list of
// typed elements, one per inlet, sent when the left inlet gets something.
#include <vector>

#include "kiv/binbuf.h"
#include "kiv/inlet.h"
#include "kiv/legacyentry.h"
#include "kiv/post.h"
#include "kiv/sysmem.h"
#include "objects/control.h"
#include "objects/controlutil.h"

namespace kiv {
namespace {

using namespace control;

// ---- int --------------------------------------------------------------------------

struct t_int {
    object_header header;
    void *out;
    int64_t value;
};

class_record *g_int;

void *int_new(symbol *, long argc, atom *argv) {
    auto *x = static_cast<t_int *>(object_alloc(g_int));
    if (!x) return nullptr;
    // Only an integer argument sets the start value; a float or symbol leaves it at 0.
    x->value = argc > 0 && argv[0].tag == atomtype_long ? argv[0].value.l : 0;
    // The right inlet delivers "in1", so int_in1 stores the number without sending it.
    intin(x, 1);
    x->out = outlet_new(x, "int");
    return x;
}

void int_bang(t_int *x) { outlet_int(x->out, x->value); }
void int_int(t_int *x, int64_t v) {
    // Stored before sending, so anything downstream that comes back to this object already meets
    // the new value.
    x->value = v;
    outlet_int(x->out, v);
}
void int_float(t_int *x, double f) { int_int(x, trunc64(f)); }
void int_in1(t_int *x, int64_t v) { x->value = v; }
void int_send(t_int *x, symbol *, long argc, atom *argv) {
    if (argc < 1 || argv[0].tag != atomtype_sym) {
        object_error(x, "missing or incorrect arguments to send");
        return;
    }
    void *target = argv[0].value.s->thing;
    // Leaves before the optional second argument is stored, so a send to an unbound name doesn't
    // alter the value.
    if (!target) return;
    // A number after the receiver name replaces the stored value and is then sent; without one the
    // present value goes out. Nothing leaves the object's own outlet.
    if (argc > 1 && argv[1].tag == atomtype_long) x->value = argv[1].value.l;
    if (argc > 1 && argv[1].tag == atomtype_float) x->value = trunc64(argv[1].value.f);
    atom a = atom_long(x->value);
    typedmess(target, gensym("int"), 1, &a);
}
void int_assist(t_int *, void *, long m, long a, char *s) { stored_value_assist(s, m, a); }

// ---- pack -------------------------------------------------------------------------

struct t_pack {
    object_header header;
    void *out;
    long count;      // elements (the 16-bit count is widened here)
    atom *elements;  // fixed types
    void **proxies;  // count - 1 proxies, inlet k's at k - 1
    // Shared by the proxies, which are all given its address in pack_new.
    int32_t inletnum;
};

class_record *g_pack;

void *pack_new(symbol *, long argc, atom *argv) {
    auto *x = static_cast<t_pack *>(object_alloc(g_pack));
    if (!x) return nullptr;
    atom defaults[2] = {atom_long(0), atom_long(0)};
    // Without arguments the box acts as "pack 0 0", with two integer elements.
    if (argc <= 0 || !argv) argc = 2, argv = defaults;
    // Set before the allocations, since pack_free uses it to walk the proxies if creation fails.
    x->count = argc;
    x->elements = static_cast<atom *>(sysmem_newptrclear(uint64_t(sizeof(atom)) * uint64_t(argc)));
    // A single element needs no proxy, as the box's own left inlet serves it. A null array is
    // therefore an error only when argc exceeds 1.
    x->proxies = argc > 1 ? static_cast<void **>(sysmem_newptrclear(uint64_t(sizeof(void *)) * uint64_t(argc - 1)))
                          : nullptr;
    if (!x->elements || (argc > 1 && !x->proxies)) {
        object_free(x);
        return nullptr;
    }
    // The symbols i and f stand for an integer and a float starting at zero. For "pack 5 f foo"
    // the elements become integer 5, float 0.0 and symbol foo, and these types hold for the life
    // of the box.
    symbol *si = gensym("i"), *sf = gensym("f");
    for (long k = 0; k < argc; k++) {
        const atom &a = argv[k];
        if (a.tag == atomtype_long || a.tag == atomtype_float)
            x->elements[k] = a;
        else if (a.tag == atomtype_sym && a.value.s == si)
            x->elements[k] = atom_long(0);
        else if (a.tag == atomtype_sym && a.value.s == sf)
            x->elements[k] = atom_float(0.0);
        else if (a.tag == atomtype_sym)
            x->elements[k] = a;
        else
            x->elements[k] = atom_long(0);
    }
    for (long k = 1; k < argc; k++) x->proxies[k - 1] = proxy_append(x, k, &x->inletnum);
    x->out = outlet_new(x, nullptr);
    return x;
}

void pack_free(t_pack *x) {
    if (x->proxies) {
        for (long k = 0; k < x->count - 1; k++)
            if (x->proxies[k]) proxy_delete(x->proxies[k]);
        sysmem_freeptr(x->proxies);
    }
    if (x->elements) sysmem_freeptr(x->elements);
}

// Stores an atom into element k, converted to the element's type.
void pack_store(t_pack *x, long k, const atom &a) {
    // Both ends are checked here, so callers can pass an inlet number directly.
    if (k < 0 || k >= x->count) return;
    atom &e = x->elements[k];
    // The element's own tag selects the conversion and isn't changed, which is what keeps the
    // types fixed. An integer element takes 0 from a symbol, a float element turns 3 into 3.0, and
    // a symbol element takes sym_empty from a number.
    switch (e.tag) {
        case atomtype_long:
            e.value.l = a.tag == atomtype_long ? a.value.l : a.tag == atomtype_float ? trunc64(a.value.f) : 0;
            break;
        case atomtype_float:
            e.value.f = a.tag == atomtype_long ? double(a.value.l) : a.tag == atomtype_float ? a.value.f : 0.0;
            break;
        default:
            e.value.s = a.tag == atomtype_sym ? a.value.s : sym_empty;
            break;
    }
}

void pack_output(t_pack *x) {
    short n = short_count(x->count);
    // A leading symbol becomes the message selector and the other elements its arguments: foo 1 2
    // goes out as the message foo with two atoms, while 5 1 2 goes out as a list of three. A lone
    // symbol is sent with no arguments.
    if (x->elements[0].tag == atomtype_sym)
        outlet_anything(x->out, x->elements[0].value.s, short(n - 1), x->elements + 1);
    else
        outlet_list(x->out, gensym("list"), n, x->elements);
}

long pack_inlet(t_pack *x) { return proxy_getinlet(x); }

void pack_bang(t_pack *x) {
    // A bang in any other inlet is ignored.
    if (pack_inlet(x) == 0) pack_output(x);
}
void pack_int(t_pack *x, int64_t v) {
    // The inlet number doubles as the element index. pack_int, pack_float and pack_symbol all
    // store first and send only for inlet 0, so the output contains the new value.
    long in = pack_inlet(x);
    pack_store(x, in, atom_long(v));
    if (in == 0) pack_output(x);
}
void pack_float(t_pack *x, double v) {
    long in = pack_inlet(x);
    pack_store(x, in, atom_float(v));
    if (in == 0) pack_output(x);
}
void pack_symbol(t_pack *x, symbol *s) {
    long in = pack_inlet(x);
    pack_store(x, in, atom_sym(s));
    if (in == 0) pack_output(x);
}
void pack_set(t_pack *x, symbol *, long argc, atom *argv) {
    long in = pack_inlet(x);
    // Fills elements from the arriving inlet rightward and drops what doesn't fit. With 3
    // elements, 7 8 9 in the second inlet sets the last two to 7 and 8. It sends nothing.
    for (long k = 0; k < argc && in + k < x->count; k++) pack_store(x, in + k, argv[k]);
}
void pack_list(t_pack *x, symbol *s, long argc, atom *argv) {
    long in = pack_inlet(x);
    // All atoms are stored before the single output, so a list in the left inlet gives one
    // message, not one for each element.
    pack_set(x, s, argc, argv);
    if (in == 0) pack_output(x);
}
void pack_anything(t_pack *x, symbol *s, long argc, atom *argv) {
    if (s == gensym("list")) {
        pack_list(x, s, argc, argv);
        return;
    }
    long in = pack_inlet(x);
    // The arguments start one element further right, because the selector itself takes the element
    // of the inlet. In the left inlet, foo 1 2 sets elements 1 to 3; if the first is an integer,
    // foo is stored there as 0.
    for (long k = 0; k < argc && in + 1 + k < x->count; k++) pack_store(x, in + 1 + k, argv[k]);
    pack_store(x, in, atom_sym(s));
    if (in == 0) pack_output(x);
}
void pack_send(t_pack *x, symbol *, long argc, atom *argv) {
    // Accepted in the left inlet only. The message has the same form as in pack_output but goes to
    // the named receiver, and the outlet stays silent.
    if (pack_inlet(x) != 0) return;
    if (argc < 1 || argv[0].tag != atomtype_sym) {
        object_error(x, "missing or incorrect arguments to send");
        return;
    }
    void *target = argv[0].value.s->thing;
    if (!target) return;
    short n = short_count(x->count);
    if (x->elements[0].tag == atomtype_sym)
        typedmess(target, x->elements[0].value.s, short(n - 1), x->elements + 1);
    else
        typedmess(target, gensym("list"), n, x->elements);
}
void pack_nth(t_pack *x, int64_t n) {
    // Counts from 1, and numbers outside the list are ignored. The element goes out alone by its
    // type, a symbol as a selector without arguments.
    if (n < 1 || n > x->count) return;
    const atom &e = x->elements[n - 1];
    if (e.tag == atomtype_long)
        outlet_int(x->out, e.value.l);
    else if (e.tag == atomtype_float)
        outlet_float(x->out, e.value.f);
    else
        outlet_anything(x->out, e.value.s, 0, nullptr);
}
// Adds this object's state to a preset being stored: one entry (this object,
// its class name, "list" and the elements) to the buffer bound to "_preset".
void pack_preset(t_pack *x) {
    void *buf = gensym("_preset")->thing;
    // With nothing bound to "_preset" no preset is being stored, so there is nothing to add.
    if (!buf) return;
    std::vector<atom> v;
    // Three atoms precede the elements, so a box with 4 elements writes 7.
    v.reserve(size_t(x->count) + 3);
    atom o;
    atom_setobj(&o, x);
    v.push_back(o);
    v.push_back(atom_sym(object_classname(x)));
    v.push_back(atom_sym(gensym("list")));
    for (long k = 0; k < x->count; k++) v.push_back(x->elements[k]);
    binbuf_insert(static_cast<binbuf *>(buf), nullptr, short_count(long(v.size())), v.data());
}
const char *type_name(const atom &a) {
    switch (a.tag) {
        case atomtype_long: return "int";
        case atomtype_float: return "float";
        case atomtype_sym: return "symbol";
        default: return "???";
    }
}
void pack_assist(t_pack *x, void *, long m, long a, char *s) {
    if (m == 2) {
        assist_text(s, "Combined list from Inputs");
    } else if (a == 0) {
        assist_text(s, "%s to be Element 1 In List, Causes Output", type_name(x->elements[0]));
    } else if (a < x->count) {
        assist_text(s, "%s to be Element %ld In List", type_name(x->elements[a]), a + 1);
    }
}
void pack_inletinfo(t_pack *, void *, long a, char *t) {
    // The reverse of the gate's answer: 0 for the left inlet, which causes output, and 1 for the
    // others, which only store.
    if (t) *t = a != 0;
}

}  // namespace

void int_initclass() {
    static std::once_flag once;
    std::call_once(once, [] {
        class_record *c = class_new("int", as_method(&int_new), nullptr, long(sizeof(t_int)), nullptr,
                                    atomtype_gimme, 0);
        add(c, &int_bang, "bang");
        add(c, &int_int, "int", atomtype_long);
        add(c, &int_float, "float", atomtype_float);
        add(c, &int_in1, "in1", atomtype_long);
        // "set" shares the right inlet's method, so the value can be changed silently from the
        // left inlet too.
        add(c, &int_in1, "set", atomtype_long);
        add(c, &int_send, "send", atomtype_gimme);
        add(c, &int_assist, "assist", atomtype_cant);
        add(c, &stdinletinfo, "inletinfo", atomtype_cant);
        class_register(gensym("box"), c);
        class_alias(c, gensym("i"));
        g_int = c;
    });
}

// Must run before the first pack_new, which allocates from g_pack. The same class also answers to
// the name "list" through the alias.
void pack_initclass() {
    static std::once_flag once;
    std::call_once(once, [] {
        class_record *c = class_new("pack", as_method(&pack_new), as_method(&pack_free), long(sizeof(t_pack)),
                                    nullptr, atomtype_gimme, 0);
        add(c, &pack_bang, "bang");
        add(c, &pack_int, "int", atomtype_long);
        add(c, &pack_float, "float", atomtype_float);
        add(c, &pack_symbol, "symbol", atomtype_sym);
        add(c, &pack_list, "list", atomtype_gimme);
        add(c, &pack_set, "set", atomtype_gimme);
        add(c, &pack_anything, "anything", atomtype_gimme);
        add(c, &pack_send, "send", atomtype_gimme);
        add(c, &pack_nth, "nth", atomtype_long);
        add(c, &pack_preset, "preset");
        add(c, &pack_assist, "assist", atomtype_cant);
        add(c, &pack_inletinfo, "inletinfo", atomtype_cant);
        class_register(gensym("box"), c);
        class_alias(c, gensym("list"));
        g_pack = c;
    });
}

}  // namespace kiv
