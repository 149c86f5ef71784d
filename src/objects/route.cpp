// Matching boxes: "route" (and "routepass", which passes the whole message),
// "select" (alias "sel") and "messfilt". Each compares the incoming message
// with the values given as arguments and sends it, or what follows the
// matched part, out of the matching outlet, else out of the reject outlet.
#include <cstdlib>
#include <cstring>

#include "kiv/attribute.h"
#include "kiv/attrstate.h"
#include "kiv/inlet.h"
#include "kiv/legacyentry.h"
#include "kiv/post.h"
#include "kiv/sysmem.h"
#include "objects/control.h"
#include "objects/controlutil.h"
#include "patcher/loading.h"

namespace kiv {
namespace {

using namespace control;

// Equal text gives the same symbol pointer, so the match loops below can compare these with ==.
symbol *s_int() { return gensym("int"); }
symbol *s_float() { return gensym("float"); }
symbol *s_list() { return gensym("list"); }
symbol *s_bang() { return gensym("bang"); }

// The atom text of a value for hover texts (floats with two decimals).
void value_text(const atom &a, char *buf, size_t size) {
    // Output is bounded by size, so a long symbol name is cut off. A value of another type gives
    // an empty text.
    switch (a.tag) {
        case atomtype_long: std::snprintf(buf, size, "%lld", static_cast<long long>(a.value.l)); break;
        case atomtype_float: std::snprintf(buf, size, "%.2f", a.value.f); break;
        case atomtype_sym: std::snprintf(buf, size, "%s", a.value.s->name); break;
        default: std::snprintf(buf, size, "%s", ""); break;
    }
}

// ---- route ---------------------------------------------------------------------------

struct r_entry {
    // The value and its outlet share an entry, so a match at index k leads straight to the right
    // outlet. The value can change at run time through inlet k + 1.
    atom value;
    void *out;
};

// There is at least one entry, since route_new supplies a 0 when no arguments are given. proxies
// and entries both have count elements and belong to the object.
struct t_route {
    object_header header;
    void *reject;
    long count;
    void **proxies;
    r_entry *entries;
    // Set for "routepass": a match then sends the whole message instead of what follows the
    // matched part.
    char pass;
    // The proxies receive this field's address, and proxy_getinlet tells the methods which inlet a
    // message used.
    int32_t inletnum;
};

class_record *g_route;

void *route_new(symbol *s, long argc, atom *argv) {
    auto *x = static_cast<t_route *>(object_alloc(g_route));
    if (!x) return nullptr;
    atom zero = atom_long(0);
    // The 0 lives on the stack, which is enough because its atom is copied into entries before the
    // constructor returns.
    if (argc <= 0 || !argv) argc = 1, argv = &zero;
    // Both names share this constructor, so the name used for creation decides the behaviour.
    x->pass = s == gensym("routepass");
    x->count = argc;
    // Cleared memory matters for failure: if one allocation fails, route_free runs on the
    // half-built object and skips null proxies.
    x->entries = static_cast<r_entry *>(sysmem_newptrclear(uint64_t(sizeof(r_entry)) * uint64_t(argc)));
    x->proxies = static_cast<void **>(sysmem_newptrclear(uint64_t(sizeof(void *)) * uint64_t(argc)));
    if (!x->entries || !x->proxies) {
        object_free(x);
        return nullptr;
    }
    // Inlet numbers start at 1, since 0 is the object's own left inlet.
    for (long k = 0; k < argc; k++) x->proxies[k] = proxy_append(x, k + 1, &x->inletnum);
    // Each outlet_new puts its outlet to the left of the earlier ones. For "route 1 2 3" the order
    // of creation is reject, 3, 2, 1, which leaves the reject outlet rightmost.
    x->reject = outlet_new(x, nullptr);
    for (long k = argc - 1; k >= 0; k--) {
        x->entries[k].value = argv[k];
        x->entries[k].out = outlet_new(x, nullptr);
    }
    return x;
}

void route_free(t_route *x) {
    if (x->proxies) {
        for (long k = 0; k < x->count; k++)
            if (x->proxies[k]) proxy_delete(x->proxies[k]);
        sysmem_freeptr(x->proxies);
    }
    if (x->entries) sysmem_freeptr(x->entries);
}

// Replaces match value k (through inlet k + 1).
bool route_setvalue(t_route *x, const atom &a) {
    long in = proxy_getinlet(x);
    // False tells the caller to go on and match; true means the message is used up. With two
    // values, inlet 0 answers false, inlet 2 replaces entries[1], and a number above 2 is
    // swallowed with no effect.
    if (in < 1 || in > x->count) return in != 0;
    x->entries[in - 1].value = a;
    return true;
}

void route_int(t_route *x, int64_t n) {
    if (route_setvalue(x, atom_long(n))) return;
    bool matched = false;
    // The loop does not stop at a match: with "route 5 5" a 5 fires both outlets, in index order.
    for (long k = 0; k < x->count; k++) {
        const atom &v = x->entries[k].value;
        // The symbol int as a match value takes every integer and passes the number on, with or
        // without pass.
        if (v.tag == atomtype_sym && v.value.s == s_int()) {
            outlet_int(x->entries[k].out, n), matched = true;
        } else if (v.tag == atomtype_long && v.value.l == n) {
            // Nothing follows a single number, so plain route has just a bang to send.
            if (x->pass)
                outlet_int(x->entries[k].out, n);
            else
                outlet_bang(x->entries[k].out);
            matched = true;
        }
    }
    // An integer does not match a float value here: 5 against 5.0 is rejected. A list that starts
    // with 5 does match it, through list_matches.
    if (!matched) outlet_int(x->reject, n);
}

void route_float(t_route *x, double f) {
    if (route_setvalue(x, atom_float(f))) return;
    bool matched = false;
    for (long k = 0; k < x->count; k++) {
        const atom &v = x->entries[k].value;
        if (v.tag == atomtype_sym && v.value.s == s_float()) {
            // The mirror of route_int: the symbol float takes every float, other values need exact
            // equality, and an integer value does not match.
            outlet_float(x->entries[k].out, f), matched = true;
        } else if (v.tag == atomtype_float && v.value.f == f) {
            if (x->pass)
                outlet_float(x->entries[k].out, f);
            else
                outlet_bang(x->entries[k].out);
            matched = true;
        }
    }
    if (!matched) outlet_float(x->reject, f);
}

void route_anything(t_route *x, symbol *s, long argc, atom *argv) {
    // Through a right inlet only the selector becomes the new match value; the arguments are
    // dropped.
    if (route_setvalue(x, atom_sym(s))) return;
    bool matched = false;
    short n = short_count(argc);
    for (long k = 0; k < x->count; k++) {
        const atom &v = x->entries[k].value;
        if (v.tag == atomtype_sym && v.value.s == s) {
            // For "foo 1 2" against the value foo, routepass sends "foo 1 2" and route sends what
            // follows, 1 2.
            if (x->pass)
                outlet_anything(x->entries[k].out, s, n, argv);
            else
                send_rest(x->entries[k].out, n, argv);
            matched = true;
        }
    }
    if (!matched) outlet_anything(x->reject, s, n, argv);
}

// A bang is handled as a selector without arguments, so the symbol bang can be a match value and a
// right inlet can store it.
void route_bang(t_route *x) { route_anything(x, s_bang(), 0, nullptr); }

bool list_matches(const atom &v, const atom &e) {
    // A symbol value matches a symbol element and nothing else.
    if (v.tag == atomtype_sym) return e.tag == atomtype_sym && e.value.s == v.value.s;
    if (v.tag == atomtype_long) {
        if (e.tag == atomtype_long) return e.value.l == v.value.l;
        // Mixed types are compared with the integer rounded to single precision. 5 matches 5.0,
        // and 16777217 is rounded to 16777216, so it matches 16777216.0.
        if (e.tag == atomtype_float) return e.value.f == double(float(v.value.l));
        return false;
    }
    if (v.tag == atomtype_float) {
        if (e.tag == atomtype_float) return e.value.f == v.value.f;
        if (e.tag == atomtype_long) return double(float(e.value.l)) == v.value.f;
    }
    return false;
}

void route_list(t_route *x, symbol *, long argc, atom *argv) {
    // An empty list has no first element to test or store, so it produces no output.
    if (argc <= 0) return;
    if (route_setvalue(x, argv[0])) return;
    short n = short_count(argc);
    const atom &e = argv[0];
    bool matched = false;
    for (long k = 0; k < x->count; k++) {
        const atom &v = x->entries[k].value;
        void *out = x->entries[k].out;
        // The symbol list takes a list that starts with a number and passes it on complete, even
        // without pass. A list that starts with a symbol does not match it.
        if (v.tag == atomtype_sym && v.value.s == s_list()) {
            if (e.tag == atomtype_long || e.tag == atomtype_float) {
                outlet_list(out, s_list(), n, argv);
                matched = true;
            }
        } else if (list_matches(v, e)) {
            // Against the value 1, the list 1 2 3 leaves route as 2 3 and routepass as 1 2 3. A
            // one-element list leaves route with zero remaining atoms.
            if (x->pass)
                outlet_list(out, s_list(), n, argv);
            else
                send_rest(out, n - 1, argv + 1);
            matched = true;
        }
    }
    if (!matched) outlet_list(x->reject, s_list(), n, argv);
}

long route_helpname(t_route *x, char *buf) {
    // Both names share one class, so the instance's own flag picks the help name. buf needs room
    // for 10 bytes, the length of "routepass" with its terminator.
    if (buf) std::strcpy(buf, x->pass ? "routepass" : "route");
    return 1;
}

void route_assist(t_route *x, void *, long m, long a, char *s) {
    char v[256];
    // Inlet a belongs to entries[a - 1] because inlet 0 takes the input, whereas outlet a belongs
    // to entries[a]. Outlet number count is the reject outlet.
    if (m == 1) {
        if (a == 0) {
            assist_text(s, "Number or list to be Routed");
        } else if (a <= x->count) {
            value_text(x->entries[a - 1].value, v, sizeof v);
            assist_text(s, "Change Selector for Match %s", v);
        }
    } else if (a < x->count) {
        value_text(x->entries[a].value, v, sizeof v);
        assist_text(s, "Outputs if Input Matches %s", v);
    } else {
        assist_text(s, "Input if Input Doesn't Match");
    }
}

// ---- select --------------------------------------------------------------------------

struct t_select {
    object_header header;
    void *reject;
    void **proxies;
    void **outs;
    // values, outs and proxies run in parallel: value k is changed through inlet k + 1 and
    // reported at outs[k].
    atom *values;
    int32_t count;
    // Loosens comparison with float values to their trunc64 results, and lets a list set the first
    // value. It is on when the object was made without arguments, and also after a number reaches
    // a right inlet while exact is off.
    char cross;
    // Attribute. When set, numbers are compared as doubles without truncation, and cross plays no
    // part in select_number.
    char exact;
    int32_t inletnum;
};

class_record *g_select;

void *select_new(symbol *, long argc, atom *argv) {
    auto *x = static_cast<t_select *>(object_alloc(g_select));
    if (!x) return nullptr;
    // Match values end at the first attribute argument. In "select 1 2 @exact 1" there are two
    // values and the attribute part starts at argv[2].
    long nvalues = 0;
    while (nvalues < argc && !is_attr_arg(argv[nvalues])) nvalues++;
    atom zero = atom_long(0);
    atom *values = argv;
    if (nvalues == 0) {
        values = &zero;
        // The object falls back to the value 0 in two cases, but "select @exact 1" has arguments,
        // so cross stays off there.
        x->cross = argc <= 0;  // no arguments at all
    }
    long count = nvalues == 0 ? 1 : nvalues;
    // Set before the allocations so that select_free has a valid bound if one of them fails.
    x->count = int32_t(count);
    x->values = static_cast<atom *>(sysmem_newptrclear(uint64_t(sizeof(atom)) * uint64_t(count)));
    x->outs = static_cast<void **>(sysmem_newptrclear(uint64_t(sizeof(void *)) * uint64_t(count)));
    x->proxies = static_cast<void **>(sysmem_newptrclear(uint64_t(sizeof(void *)) * uint64_t(count)));
    if (!x->values || !x->outs || !x->proxies) {
        object_free(x);
        return nullptr;
    }
    for (long k = 0; k < count; k++) x->values[k] = values[k];
    for (long k = 0; k < count; k++) x->proxies[k] = proxy_append(x, k + 1, &x->inletnum);
    // Made first so that it ends up to the right of the match outlets, as in route_new.
    x->reject = outlet_new(x, nullptr);
    for (long k = count - 1; k >= 0; k--) x->outs[k] = outlet_new(x, "bang");
    if (nvalues < argc) attr_args_process(x, short_count(argc - nvalues), argv + nvalues);
    return x;
}

void select_free(t_select *x) {
    // Also runs for a half-built object, so a missing array or a null proxy has to be tolerated.
    if (x->proxies) {
        for (long k = 0; k < x->count; k++)
            if (x->proxies[k]) proxy_delete(x->proxies[k]);
        sysmem_freeptr(x->proxies);
    }
    if (x->outs) sysmem_freeptr(x->outs);
    if (x->values) sysmem_freeptr(x->values);
}

// Value k read as a float for exact matching.
double exact_value(const atom &v) {
    if (v.tag == atomtype_long) return double(v.value.l);
    if (v.tag == atomtype_float) return v.value.f;
    if (v.tag == atomtype_sym) {
        const char *t = v.value.s->name;
        char *end = nullptr;
        float f = std::strtof(t, &end);
        // The whole text must be a number: "1.5" gives 1.5, while "1.5x" or an empty text warns
        // and counts as 0.0. The text is read in single precision.
        if (!*t || (end && *end)) {
            object_warn(nullptr, "%s: bad number", t);
            return 0.0;
        }
        return double(f);
    }
    return 0.0;
}

bool select_setvalue(t_select *x, const atom &a, bool number) {
    long in = proxy_getinlet(x);
    // Same convention as route_setvalue: false means the left inlet, so the caller goes on to
    // test; true means the message is used up.
    if (in < 1 || in > x->count) return in != 0;
    x->values[in - 1] = a;
    // A number from a right inlet switches on the loose float comparison for all values, not just
    // for the one replaced. A symbol does not.
    if (number && !x->exact) x->cross = 1;
    return true;
}

void select_number(t_select *x, bool isint, int64_t n, double f) {
    // The first hit ends the search, so of two equal values just the one with the lower index
    // fires. route fires both.
    for (long k = 0; k < x->count; k++) {
        const atom &v = x->values[k];
        bool hit = false;
        if (x->exact) {
            // Both sides become doubles: the integer 3 hits 3.0, and 3.5 misses 3. A symbol value
            // takes part through exact_value.
            hit = (isint ? double(n) : f) == exact_value(v);
        } else if (isint) {
            // An integer value must be equal. A float value is considered just with cross, by its
            // truncated value, so 3 then hits 3.7.
            hit = (v.tag == atomtype_long && v.value.l == n) ||
                  (x->cross && v.tag == atomtype_float && trunc64(v.value.f) == n);
        } else {
            // A float is truncated against an integer value even without cross, so 3.7 hits 3.
            // Against the float value 3.7, an input of 3.2 hits just with cross.
            hit = (v.tag == atomtype_float && v.value.f == f) ||
                  (v.tag == atomtype_long && v.value.l == trunc64(f)) ||
                  (x->cross && v.tag == atomtype_float && trunc64(v.value.f) == trunc64(f));
        }
        if (hit) {
            outlet_bang(x->outs[k]);
            return;
        }
    }
    // A rejected number leaves with its original type and without truncation.
    if (isint)
        outlet_int(x->reject, n);
    else
        outlet_float(x->reject, f);
}

void select_int(t_select *x, int64_t n) {
    if (select_setvalue(x, atom_long(n), true)) return;
    select_number(x, true, n, 0);
}
void select_float(t_select *x, double f) {
    if (select_setvalue(x, atom_float(f), true)) return;
    select_number(x, false, 0, f);
}
// A symbol (also `bang` and other selectors) tested against symbol values.
void select_symbolmatch(t_select *x, symbol *s, symbol *sel, long argc, atom *argv) {
    // As with numbers, the first equal symbol ends the search.
    for (long k = 0; k < x->count; k++) {
        const atom &v = x->values[k];
        if (v.tag == atomtype_sym && v.value.s == s) {
            outlet_bang(x->outs[k]);
            return;
        }
    }
    // sel is given when the input was a message with its own selector, which is then rejected
    // unchanged with its arguments. Without it the symbol is sent as a "symbol" message.
    if (sel) {
        outlet_anything(x->reject, sel, short_count(argc), argv);
    } else {
        atom a = atom_sym(s);
        outlet_anything(x->reject, gensym("symbol"), 1, &a);
    }
}
void select_symbol(t_select *x, symbol *s) {
    if (select_setvalue(x, atom_sym(s), false)) return;
    select_symbolmatch(x, s, nullptr, 0, nullptr);
}
void select_bang(t_select *x) {
    // A bang is tested and stored as the symbol bang, so bang works as a match value.
    if (select_setvalue(x, atom_sym(s_bang()), false)) return;
    select_symbolmatch(x, s_bang(), nullptr, 0, nullptr);
}
void select_anything(t_select *x, symbol *s, long argc, atom *argv) {
    if (select_setvalue(x, atom_sym(s), false)) return;
    // Arguments after the selector have no influence on the match, but they go along when the
    // message is rejected.
    select_symbolmatch(x, s, s, argc, argv);
}
void select_list(t_select *x, symbol *, long argc, atom *argv) {
    if (proxy_getinlet(x) != 0) return;
    if (argc <= 0) return;  // nothing to test
    // The second element becomes the first match value before the first element is tested. With
    // cross on, the list 4 4 stores 4 and then hits outs[0]; the reverse order would test against
    // the old value.
    if (x->cross && argc > 1) x->values[0] = argv[1];
    // Only the first element is tested, and a miss sends just that element to the reject outlet.
    const atom &e = argv[0];
    if (e.tag == atomtype_long)
        select_number(x, true, e.value.l, 0);
    else if (e.tag == atomtype_float)
        select_number(x, false, 0, e.value.f);
    else
        select_symbolmatch(x, atom_getsym(&e), nullptr, 0, nullptr);
}
// Replaces the first value without the inlet check and without touching cross, unlike
// select_setvalue.
void select_in1(t_select *x, int64_t n) { x->values[0] = atom_long(n); }

void select_assist(t_select *x, void *, long m, long a, char *s) {
    char v[256];
    if (m == 1) {
        // The same index rules as in route_assist: inlet a shows values[a - 1], outlet a shows
        // values[a], and outlet number count is the reject outlet.
        if (a == 0) {
            assist_text(s, "Value to be Tested");
        } else if (a <= x->count) {
            value_text(x->values[a - 1], v, sizeof v);
            assist_text(s, "Set Value (%s) to Match", v);
        }
    } else if (a < x->count) {
        value_text(x->values[a], v, sizeof v);
        assist_text(s, "bang if Input Matches %s", v);
    } else {
        assist_text(s, "Input if Input Doesn't Match");
    }
}

// ---- messfilt ------------------------------------------------------------------------

struct t_messfilt {
    object_header header;
    long count;
    void *reject;
    // The fixed arrays are part of the object, which limits it to ten selectors. Entries from
    // count upward are not used.
    void *outs[10];
    symbol *sels[10];
};

class_record *g_messfilt;

void *messfilt_new(symbol *, long argc, atom *argv) {
    auto *x = static_cast<t_messfilt *>(object_alloc(g_messfilt));
    if (!x) return nullptr;
    // Twelve arguments give ten outlets and the rest are ignored; no arguments give just the
    // reject outlet.
    x->count = argc > 10 ? 10 : (argc < 0 ? 0 : argc);
    x->reject = outlet_new(x, nullptr);
    for (long k = x->count - 1; k >= 0; k--) {
        x->sels[k] = argv[k].tag == atomtype_sym ? argv[k].value.s : nullptr;  // a number never matches
        x->outs[k] = outlet_new(x, nullptr);
    }
    return x;
}

// The typed handlers below meet here with a selector and atoms. For int and float, argv must hold
// an atom, because argv[0] is read without looking at argc.
void messfilt_dispatch(t_messfilt *x, symbol *s, long argc, atom *argv) {
    bool matched = false;
    short n = short_count(argc);
    symbol *sb = s_bang(), *si = s_int(), *sf = s_float(), *sl = s_list();
    // Runs from the last selector down and does not stop at a match, so a selector given twice
    // fires its right outlet first. route goes the other way.
    for (long k = x->count - 1; k >= 0; k--) {
        if (x->sels[k] != s) continue;
        matched = true;
        void *o = x->outs[k];
        // Basic types are sent as such, so a matched int delivers its number. For another selector
        // the name is removed: "foo 1 2" sends 1 2.
        if (s == sb)
            outlet_bang(o);
        else if (s == si)
            outlet_int(o, argv[0].value.l);
        else if (s == sf)
            outlet_float(o, argv[0].value.f);
        else if (s == sl)
            outlet_list(o, sl, n, argv);
        else
            send_rest(o, n, argv);
    }
    if (matched) return;
    // The reject outlet keeps the message complete, including a selector such as foo.
    if (s == sb)
        outlet_bang(x->reject);
    else if (s == si)
        outlet_int(x->reject, argv[0].value.l);
    else if (s == sf)
        outlet_float(x->reject, argv[0].value.f);
    else if (s == sl)
        outlet_list(x->reject, sl, n, argv);
    else
        outlet_anything(x->reject, s, n, argv);
}

void messfilt_bang(t_messfilt *x) { messfilt_dispatch(x, s_bang(), 0, nullptr); }
void messfilt_int(t_messfilt *x, int64_t v) {
    // The number is wrapped in an atom that lives for the length of this call, which gives
    // messfilt_dispatch the argv[0] it reads.
    atom a = atom_long(v);
    messfilt_dispatch(x, s_int(), 1, &a);
}
void messfilt_float(t_messfilt *x, double v) {
    atom a = atom_float(v);
    messfilt_dispatch(x, s_float(), 1, &a);
}
void messfilt_list(t_messfilt *x, symbol *, long argc, atom *argv) { messfilt_dispatch(x, s_list(), argc, argv); }
void messfilt_anything(t_messfilt *x, symbol *s, long argc, atom *argv) { messfilt_dispatch(x, s, argc, argv); }

void messfilt_assist(t_messfilt *x, void *, long m, long a, char *s) {
    if (m == 1)
        assist_text(s, "Message to be Routed");
    else if (a < x->count)
        assist_text(s, "Message Arguments if Message is %s", x->sels[a] ? x->sels[a]->name : "(number)");
    else
        assist_text(s, "Input Message if Message Doesn't Match");
}

}  // namespace

void route_initclass() {
    static std::once_flag once;
    // Repeated calls leave the registered class as it is. g_route is what route_new allocates
    // from.
    std::call_once(once, [] {
        class_record *c = class_new("route", as_method(&route_new), as_method(&route_free), long(sizeof(t_route)),
                                    nullptr, atomtype_gimme, 0);
        add(c, &route_bang, "bang");
        add(c, &route_int, "int", atomtype_long);
        add(c, &route_float, "float", atomtype_float);
        add(c, &route_list, "list", atomtype_gimme);
        add(c, &route_anything, "anything", atomtype_gimme);
        add(c, &route_assist, "assist", atomtype_cant);
        add(c, &route_helpname, "helpname", atomtype_cant);
        class_register(gensym("box"), c);
        // The alias leads to the same constructor, and route_new recognises it by the symbol it is
        // given.
        class_alias(c, gensym("routepass"));
        g_route = c;
    });
}

void select_initclass() {
    static std::once_flag once;
    std::call_once(once, [] {
        class_record *c = class_new("select", as_method(&select_new), as_method(&select_free),
                                    long(sizeof(t_select)), nullptr, atomtype_gimme, 0);
        add(c, &select_bang, "bang");
        add(c, &select_int, "int", atomtype_long);
        add(c, &select_float, "float", atomtype_float);
        add(c, &select_symbol, "symbol", atomtype_sym);
        add(c, &select_list, "list", atomtype_gimme);
        add(c, &select_anything, "anything", atomtype_gimme);
        add(c, &select_in1, "in1", atomtype_long);
        add(c, &select_assist, "assist", atomtype_cant);
        add(c, &stdinletinfo, "inletinfo", atomtype_cant);
        // The attribute reads and writes the char field directly at its offset, so the type name
        // and the field must stay in step. If the attribute cannot be made, the class is
        // registered without it.
        if (void *attr = attr_offset_new("exact", gensym("char"), 0, nullptr, nullptr, long(offsetof(t_select, exact)))) {
            class_addattr(c, attr);
            class_attr_addattr_parse(c, gensym("exact"), "style", gensym("symbol"), 0, "onoff");
            class_attr_addattr_parse(c, gensym("exact"), "label", gensym("symbol"), 0, "\"Match Float Values\"");
            class_attr_addattr_parse(c, gensym("exact"), "introduced", gensym("symbol"), 0, "8.1.2");
        }
        class_register(gensym("box"), c);
        class_alias(c, gensym("sel"));
        g_select = c;
        // The argument type list ends with a zero byte, and both names use the same list.
        const char gimme[] = {char(atomtype_gimme), 0};
        newobj_table_register(gensym("select"), as_method(&select_new), gimme);
        newobj_table_register(gensym("sel"), as_method(&select_new), gimme);
    });
}

void messfilt_initclass() {
    static std::once_flag once;
    std::call_once(once, [] {
        // There is no free method because messfilt_new allocates no memory or proxies of its own
        // beyond the object and its outlets.
        class_record *c = class_new("messfilt", as_method(&messfilt_new), nullptr, long(sizeof(t_messfilt)), nullptr,
                                    atomtype_gimme, 0);
        add(c, &messfilt_bang, "bang");
        add(c, &messfilt_int, "int", atomtype_long);
        add(c, &messfilt_float, "float", atomtype_float);
        add(c, &messfilt_list, "list", atomtype_gimme);
        add(c, &messfilt_anything, "anything", atomtype_gimme);
        add(c, &messfilt_assist, "assist", atomtype_cant);
        class_register(gensym("box"), c);
        g_messfilt = c;
    });
}

}  // namespace kiv
