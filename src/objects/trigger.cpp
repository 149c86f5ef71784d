// "trigger" (alias "t"): one input fanned out of several outlets, each
// converting it to its own kind, rightmost outlet first. "unpack": the
// elements of a list out of one outlet each, rightmost first.
#include <cctype>
#include <cstring>
#include <vector>

#include "kiv/post.h"
#include "kiv/sysmem.h"
#include "objects/control.h"
#include "objects/controlutil.h"
#include "patcher/loading.h"

namespace kiv {
namespace {

using namespace control;

// ---- trigger ----------------------------------------------------------------------

enum TKind : int16_t { tk_cint, tk_cfloat, tk_csym, tk_bang, tk_int, tk_float, tk_symbol, tk_list, tk_anything };

// One outlet's setup. The value is set only for the constant kinds tk_cint, tk_cfloat and tk_csym;
// the converting kinds take what they send from the input.
struct t_entry {
    int16_t kind;
    atom_value value;
    void *out;
};

// Entry 0 belongs to the leftmost outlet. The count says how many entries are in use, which can be
// fewer than were allocated.
struct t_trigger {
    object_header header;
    int32_t count;
    t_entry *entries;
};

// Both class pointers are set by the initclass functions below, and the new methods allocate from
// them, so registration has to come first.
class_record *g_trigger;
class_record *g_unpack;

// The kind an argument makes; false for an atom that makes no outlet.
bool trigger_kind(const atom &a, t_entry *e, const char **type) {
    switch (a.tag) {
        case atomtype_long:
            e->kind = tk_cint, e->value.l = a.value.l, *type = "int";
            return true;
        case atomtype_float:
            e->kind = tk_cfloat, e->value.f = a.value.f, *type = "float";
            return true;
        case atomtype_sym: {
            const char *n = a.value.s->name;
            // Only one-letter names select a converting kind here. A longer word such as "int"
            // falls through and becomes a constant message.
            if (n[0] && !n[1]) {
                switch (n[0]) {
                    case 'b': e->kind = tk_bang, *type = "bang"; return true;
                    case 'i': e->kind = tk_int, *type = "int"; return true;
                    case 'f': e->kind = tk_float, *type = "float"; return true;
                    case 's': e->kind = tk_symbol, *type = nullptr; return true;
                    case 'l': e->kind = tk_list, *type = nullptr; return true;
                    default: break;
                }
            }
            // A # followed by a digit, such as "#1", passes the input on in its own form. The cast
            // keeps isdigit defined for bytes above 127, which may be negative as char.
            if (n[0] == '#' && std::isdigit(static_cast<unsigned char>(n[1]))) {
                e->kind = tk_anything, *type = nullptr;
                return true;
            }
            // Whatever is left is a constant symbol, sent without arguments for each input. Its
            // own name serves as the outlet's type, except that names starting with "get" leave
            // the outlet untyped.
            e->kind = tk_csym, e->value.s = a.value.s;
            *type = std::strncmp(n, "get", 3) == 0 ? nullptr : n;
            return true;
        }
        default:
            return false;
    }
}

void *trigger_new(symbol *, long argc, atom *argv) {
    auto *x = static_cast<t_trigger *>(object_alloc(g_trigger));
    if (!x) return nullptr;
    atom defaults[2] = {atom_sym(gensym("i")), atom_sym(gensym("i"))};
    // Without arguments the object acts as "i i": two outlets that convert to int. The flag is
    // kept because these outlets are made without a type name, while a written "i" gives "int".
    bool none = argc <= 0 || !argv;
    if (none) argc = 2, argv = defaults;
    // Sized for the case that each argument makes an outlet. The memory is cleared, so out stays
    // null until the outlets are made.
    x->entries = static_cast<t_entry *>(sysmem_newptrclear(long(sizeof(t_entry)) * argc));
    if (!x->entries) {
        object_free(x);
        return nullptr;
    }
    // Kinds in argument order; outlets are made right to left afterwards.
    std::vector<const char *> typev;
    int32_t n = 0;
    for (long k = 0; k < argc; k++) {
        const char *type = nullptr;
        // A rejected atom does not advance n, so the next argument reuses its slot and the entries
        // have no gaps. With three arguments of which the second is rejected, the third lands in
        // entry 1 and the count is 2. The type list grows in the same step, which keeps its
        // indices equal to those of the entries.
        if (trigger_kind(argv[k], &x->entries[n], &type)) {
            typev.push_back(none ? nullptr : type);
            n++;
        }
    }
    x->count = n;
    for (int32_t k = n - 1; k >= 0; k--) x->entries[k].out = outlet_new(x, typev[size_t(k)]);
    return x;
}

// Frees only the entry array. Clearing the pointer makes a second call do nothing.
void entries_free(t_trigger *x) {
    if (x->entries) sysmem_freeptr(x->entries);
    x->entries = nullptr;
}

symbol *s_list() { return gensym("list"); }

// The input handlers all end here, with the message reduced to a selector and its atoms. Selectors
// are compared as pointers, which relies on gensym giving the same symbol for the same name.
void trigger_send(t_trigger *x, symbol *s, long argc, atom *argv) {
    // What came in: bang, int, float, list or another selector.
    symbol *sb = gensym("bang"), *si = gensym("int"), *sf = gensym("float"), *sl = s_list();
    short n = short_count(argc);
    // An empty list sends nothing, not even from constant or bang outlets. The list branches below
    // depend on this return, because they read argv[0] without a check of their own.
    if (s == sl && n == 0) return;
    for (int32_t k = x->count - 1; k >= 0; k--) {
        t_entry *e = &x->entries[k];
        void *o = e->out;
        switch (e->kind) {
            // The three constant kinds ignore the content of the message; the input only sets them
            // off.
            case tk_cint: outlet_int(o, e->value.l); break;
            case tk_cfloat: outlet_float(o, e->value.f); break;
            case tk_csym: outlet_anything(o, e->value.s, 0, nullptr); break;
            case tk_bang: outlet_bang(o); break;
            // Numbers keep their value, with floats going through trunc64. A list counts by its
            // first atom alone, so "4 5 6" gives 4, and a list that starts with a symbol gives 0,
            // as do a bang and other selectors.
            case tk_int:
                if (s == si)
                    outlet_int(o, argv[0].value.l);
                else if (s == sf)
                    outlet_int(o, trunc64(argv[0].value.f));
                else if (s == sl)
                    outlet_int(o, argv[0].tag == atomtype_long    ? argv[0].value.l
                                  : argv[0].tag == atomtype_float ? trunc64(argv[0].value.f)
                                                                  : 0);
                else
                    outlet_int(o, 0);
                break;
            // The same rules as for int, with the result as a float: int 3 gives 3.0, and input
            // without a leading number gives 0.0.
            case tk_float:
                if (s == si)
                    outlet_float(o, double(argv[0].value.l));
                else if (s == sf)
                    outlet_float(o, argv[0].value.f);
                else if (s == sl)
                    outlet_float(o, argv[0].tag == atomtype_long    ? double(argv[0].value.l)
                                    : argv[0].tag == atomtype_float ? argv[0].value.f
                                                                    : 0.0);
                else
                    outlet_float(o, 0.0);
                break;
            // A number has no symbol form here: int 5 goes out as sym_empty without the 5. A list
            // keeps its atoms but gets sym_empty as its selector, and other messages pass
            // unchanged.
            case tk_symbol:
                if (s == sb)
                    outlet_bang(o);
                else if (s == si || s == sf)
                    outlet_anything(o, sym_empty, 0, nullptr);
                else if (s == sl)
                    outlet_anything(o, sym_empty, n, argv);
                else
                    outlet_anything(o, s, n, argv);
                break;
            // A single number is not wrapped into a list of one; it leaves as a plain int or
            // float, and a bang stays a bang.
            case tk_list:
                if (s == sb)
                    outlet_bang(o);
                else if (s == si)
                    outlet_int(o, argv[0].value.l);
                else if (s == sf)
                    outlet_float(o, argv[0].value.f);
                else if (s == sl)
                    outlet_list(o, sl, n, argv);
                else
                    outlet_anything(o, s, n, argv);
                break;
            case tk_anything:
                if (s == sb)
                    outlet_bang(o);
                else if (s == si)
                    outlet_int(o, argv[0].value.l);
                else if (s == sf)
                    outlet_float(o, argv[0].value.f);
                else if (s == sl) {
                    // The first atom's tag decides how a list leaves. A number goes out alone, a
                    // symbol takes the whole list along under sym_empty, and a list starting with
                    // another tag sends nothing.
                    if (argv[0].tag == atomtype_long)
                        outlet_int(o, argv[0].value.l);
                    else if (argv[0].tag == atomtype_float)
                        outlet_float(o, argv[0].value.f);
                    else if (argv[0].tag == atomtype_sym)
                        outlet_anything(o, sym_empty, n, argv);
                } else
                    outlet_anything(o, s, n, argv);
                break;
            default: break;
        }
    }
}

// The null argv is acceptable because no branch of trigger_send reads an atom when the selector is
// bang.
void trigger_bang(t_trigger *x) { trigger_send(x, gensym("bang"), 0, nullptr); }
// The atom lives in this frame, so the argv passed on is valid only until trigger_send returns.
void trigger_int(t_trigger *x, int64_t v) {
    atom a = atom_long(v);
    trigger_send(x, gensym("int"), 1, &a);
}
void trigger_float(t_trigger *x, double v) {
    atom a = atom_float(v);
    trigger_send(x, gensym("float"), 1, &a);
}
// Passes s_list() in place of the symbol received, so that the list test in trigger_send holds
// whatever the caller supplied.
void trigger_list(t_trigger *x, symbol *, long argc, atom *argv) { trigger_send(x, s_list(), argc, argv); }
void trigger_anything(t_trigger *x, symbol *s, long argc, atom *argv) { trigger_send(x, s, argc, argv); }

void trigger_assist(t_trigger *x, void *, long m, long a, char *s) {
    if (m == 1) {
        assist_text(s, "Message to be Fanned to Multiple Outputs");
        return;
    }
    // An index outside the outlets leaves the caller's text untouched.
    if (a < 0 || a >= x->count) return;
    const t_entry &e = x->entries[a];
    char desc[256];
    switch (e.kind) {
        case tk_cint: std::snprintf(desc, sizeof desc, "%lld", static_cast<long long>(e.value.l)); break;
        case tk_cfloat: std::snprintf(desc, sizeof desc, "%f", e.value.f); break;
        case tk_csym: std::snprintf(desc, sizeof desc, "%s", e.value.s->name); break;
        case tk_int: std::snprintf(desc, sizeof desc, "int"); break;
        case tk_float: std::snprintf(desc, sizeof desc, "float"); break;
        case tk_symbol: std::snprintf(desc, sizeof desc, "symbol"); break;
        case tk_list: std::snprintf(desc, sizeof desc, "list"); break;
        case tk_anything: std::snprintf(desc, sizeof desc, "anything"); break;
        default: std::snprintf(desc, sizeof desc, "bang"); break;
    }
    // The rightmost outlet fires first and so has order 1. With three outlets, index 0 on the left
    // shows 3 and index 2 shows 1.
    assist_text(s, "Output Order %ld (%s)", long(x->count - a), desc);
}

// ---- unpack -----------------------------------------------------------------------

enum UKind : int16_t { uk_int = 1, uk_float = 2, uk_sym = 3 };

// The atom in last is kept as it arrived, and kind decides how it is converted each time it is
// sent. The stored tag may therefore differ from the kind.
struct u_entry {
    atom last;
    int16_t kind;
    void *out;
};

struct t_unpack {
    object_header header;
    int32_t count;
    u_entry *entries;
};

// Unlike in trigger, each argument makes an outlet whatever its tag, so the count equals argc. An
// argument also gives the value that a bang sends before any input has come: after "5 2.5 foo" a
// bang sends foo, 2.5, then 5.
void *unpack_new(symbol *, long argc, atom *argv) {
    auto *x = static_cast<t_unpack *>(object_alloc(g_unpack));
    if (!x) return nullptr;
    atom defaults[2] = {atom_long(0), atom_long(0)};
    if (argc <= 0 || !argv) argc = 2, argv = defaults;
    x->entries = static_cast<u_entry *>(sysmem_newptrclear(long(sizeof(u_entry)) * argc));
    if (!x->entries) {
        object_free(x);
        return nullptr;
    }
    x->count = int32_t(argc);
    // Entries left null give an outlet without a type; that is the case for symbols and for tags
    // other than int and float.
    std::vector<const char *> types(size_t(argc), nullptr);
    for (long k = 0; k < argc; k++) {
        u_entry &e = x->entries[k];
        const atom &a = argv[k];
        if (a.tag == atomtype_long) {
            e.kind = uk_int, e.last = a, types[size_t(k)] = "int";
        } else if (a.tag == atomtype_float) {
            e.kind = uk_float, e.last = a, types[size_t(k)] = "float";
        } else if (a.tag == atomtype_sym && a.value.s == gensym("i")) {
            // The letters i and f name a kind instead of a value, so these slots start at zero.
            e.kind = uk_int, e.last = atom_long(0), types[size_t(k)] = "int";
        } else if (a.tag == atomtype_sym && a.value.s == gensym("f")) {
            e.kind = uk_float, e.last = atom_float(0.0), types[size_t(k)] = "float";
        } else if (a.tag == atomtype_sym) {
            e.kind = uk_sym, e.last = a;
        } else {
            e.kind = int16_t(a.tag), e.last = a;
        }
    }
    for (long k = argc - 1; k >= 0; k--) x->entries[k].out = outlet_new(x, types[size_t(k)]);
    return x;
}

void unpack_free(t_unpack *x) {
    if (x->entries) sysmem_freeptr(x->entries);
    x->entries = nullptr;
}

// Converts at the time of sending and leaves the stored atom as it is. A symbol held in a number
// slot goes out as 0.
void unpack_emit(u_entry *e) {
    const atom &a = e->last;
    switch (e->kind) {
        case uk_int:
            outlet_int(e->out, a.tag == atomtype_long ? a.value.l : a.tag == atomtype_float ? trunc64(a.value.f) : 0);
            break;
        case uk_float:
            outlet_float(e->out, a.tag == atomtype_long    ? double(a.value.l)
                                 : a.tag == atomtype_float ? a.value.f
                                                           : 0.0);
            break;
        default:
            // A slot that is neither int nor float sends symbols only; when it holds a number it
            // stays silent.
            if (a.tag == atomtype_sym) outlet_anything(e->out, a.value.s, 0, nullptr);
            break;
    }
}

// The atom has to be stored first, since unpack_emit reads it back from the entry.
void unpack_put(u_entry *e, const atom &a) {
    e->last = a;
    unpack_emit(e);
}

void unpack_list(t_unpack *x, symbol *, long argc, atom *argv) {
    // Surplus elements are dropped, and outlets beyond a short list stay silent with their old
    // values. With three outlets, "7 8" sends 8 from the second and then 7 from the first; a later
    // bang also sends the third's old value.
    long n = argc < x->count ? argc : x->count;
    for (long k = n - 1; k >= 0; k--) unpack_put(&x->entries[k], argv[k]);
}
// A lone number acts as a list of one and reaches only the leftmost outlet.
void unpack_int(t_unpack *x, int64_t v) {
    if (x->count > 0) unpack_put(&x->entries[0], atom_long(v));
}
void unpack_float(t_unpack *x, double v) {
    if (x->count > 0) unpack_put(&x->entries[0], atom_float(v));
}
void unpack_anything(t_unpack *x, symbol *s, long argc, atom *argv) {
    if (x->count <= 0) return;
    // The selector counts as the first element, so the arguments shift right by one and one outlet
    // fewer is left for them. With three outlets, "foo 1 2 3" gives n = 2: the third outlet gets
    // 2, the second gets 1, the first gets foo, and 3 is dropped.
    long n = argc < x->count - 1 ? argc : x->count - 1;
    for (long k = n; k >= 1; k--) unpack_put(&x->entries[k], argv[k - 1]);
    unpack_put(&x->entries[0], atom_sym(s));
}
void unpack_bang(t_unpack *x) {
    for (long k = x->count - 1; k >= 0; k--) unpack_emit(&x->entries[k]);
}
void unpack_assist(t_unpack *, void *, long m, long a, char *s) {
    if (m == 1)
        assist_text(s, "List to be Unpacked");
    else
        assist_text(s, "Element %ld of List", a + 1);
}

}  // namespace

// Later calls do nothing, so the class is made and registered once even if several threads call
// this.
void trigger_initclass() {
    static std::once_flag once;
    std::call_once(once, [] {
        class_record *c = class_new("trigger", as_method(&trigger_new), as_method(&entries_free),
                                    long(sizeof(t_trigger)), nullptr, atomtype_gimme, 0);
        add(c, &trigger_bang, "bang");
        add(c, &trigger_int, "int", atomtype_long);
        add(c, &trigger_float, "float", atomtype_float);
        add(c, &trigger_list, "list", atomtype_gimme);
        add(c, &trigger_anything, "anything", atomtype_gimme);
        add(c, &trigger_assist, "assist", atomtype_cant);
        class_register(gensym("box"), c);
        class_alias(c, gensym("t"));
        g_trigger = c;
    });
}

void unpack_initclass() {
    static std::once_flag once;
    std::call_once(once, [] {
        class_record *c = class_new("unpack", as_method(&unpack_new), as_method(&unpack_free),
                                    long(sizeof(t_unpack)), nullptr, atomtype_gimme, 0);
        add(c, &unpack_bang, "bang");
        add(c, &unpack_int, "int", atomtype_long);
        add(c, &unpack_float, "float", atomtype_float);
        add(c, &unpack_list, "list", atomtype_gimme);
        add(c, &unpack_anything, "anything", atomtype_gimme);
        add(c, &unpack_assist, "assist", atomtype_cant);
        class_register(gensym("box"), c);
        g_unpack = c;
        // A type list in the form of a zero-terminated string, here with the single entry
        // atomtype_gimme.
        const char gimme[] = {char(atomtype_gimme), 0};
        newobj_table_register(gensym("unpack"), as_method(&unpack_new), gimme);
    });
}

}  // namespace kiv
