// Message dispatch: finding the entry that answers a selector, converting
// atoms against its argument types and calling it through the call path of
// its exact signature (typed dispatch), and calling a selector's function with
// up to eight pointer-sized arguments (direct dispatch). The success paths
// take no lock and allocate nothing.
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>

#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kiv/subclass.h"
#include "kiv/atom.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

namespace kiv {
namespace {

const char *name_of(const symbol *s) { return s && s->name ? s->name : "(null)"; }

// A name "obj:..." (compared a byte at a time: no call, and no byte past a shorter name is read).
inline bool selector_is_single_symbol_name(const symbol *s) {
    const char *n = s ? s->name : nullptr;
    return n && n[0] == 'o' && n[1] == 'b' && n[2] == 'j' && n[3] == ':';
}

// A live block whose message-list word is empty: "invalid", but not corrupt.
bool live_without_messlist(void *x) {
    return block_is_live(x) && sysmem_ptrsize(x) >= sizeof(void *) && !*static_cast<void **>(x);
}

// The entries of an object that is not an instance of this registry: its
// header points straight at a list ended by a null selector.
messlist_entry *scan_header_list(void *x, const symbol *s) {
    for (messlist_entry *e = static_cast<object_header *>(x)->messlist; e->selector; ++e)
        if (e->selector == s) return e;
    return nullptr;
}

int64_t truncate_to_int64(double f) {
    if (std::isnan(f)) return 0;
    if (f >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
    if (f <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
    return int64_t(f);
}

bool is_placeholder_symbol(const atom &a) {
    return a.tag == atomtype_sym && a.value.s && a.value.s->name[0] == '#';
}

// ---- the matrix/video engine ------------------------------------------------------------
// Its objects carry KIV_ENGINE_MAGIC before their message list. The engine
// counts as present once every function it exports through the object bound
// to "nimbal" was found; until then the search is repeated at each meeting.
const char *const engine_function_names[] = {
    "exp_nbl_object_method",           "exp_nbl_object_getmethod",
    "exp_nbl_object_findregistered",   "exp_kiv_nbl_obex_nblob_get",
    "exp_kiv_nbl_method_is_attr",      "exp_kiv_nbl_method_is_undocumented",
    "exp_kiv_nbl_method_is_groupreference", "exp_kiv_nbl_obex_attrlist_get",
    "exp_nbl_mop_ioproc_tosym",        "exp_kiv_nbl_classex_get",
    "exp_kiv_defer_method",            "exp_kiv_nbl_usurp_method"};
constexpr int engine_function_count = int(sizeof engine_function_names / sizeof engine_function_names[0]);
method g_engine_functions[engine_function_count];
std::atomic<bool> g_engine_present{false};

using engine_method_fn = void *(*)(void *, symbol *, void *, void *, void *, void *, void *, void *, void *, void *);
using engine_getmethod_fn = method (*)(void *, symbol *);

bool is_engine_object(void *x) {
    const messlist_entry *list = static_cast<object_header *>(x)->messlist;
    return reinterpret_cast<const uint64_t *>(list)[-1] == KIV_ENGINE_MAGIC;
}

bool engine_present() {
    if (g_engine_present.load(std::memory_order_acquire)) return true;
    void *nimbal = csym.nimbal->thing;
    if (!nimbal || !object_is_valid(nimbal)) return false;
    method found[engine_function_count];
    for (int i = 0; i < engine_function_count; i++) {
        messlist_entry *e = object_mess_valid(nimbal, gensym(engine_function_names[i]));
        if (!e || !e->fn) return false;
        found[i] = e->fn;
    }
    std::memcpy(g_engine_functions, found, sizeof found);
    g_engine_present.store(true, std::memory_order_release);
    return true;
}

// ---- lookup -----------------------------------------------------------------------------------

messlist_entry *lookup_valid(void *x, symbol *s, bool strict, bool quiet);

// The object registered under a single-symbol name, when it has a class name.
messlist_entry *lookup_by_registered_class(void *x, class_record *c, symbol *s) {
    symbol *name = nullptr;
    void *r = object_hooks().registered_by_fullname(s, &name);
    if (!r || !object_is_valid(r)) return nullptr;
    symbol *cn = object_classname(r);
    if (!cn || cn == sym_empty) return nullptr;
    messlist_entry *e = lookup_valid(x, cn, false, true);
    messlist_entry *anything = c ? class_entry_lookup(c, sym_anything) : nullptr;
    return e != anything ? e : nullptr;
}

messlist_entry *lookup_valid(void *x, symbol *s, bool strict, bool quiet) {
    class_record *c = registry_class_of(x);
    if (!c) {
        if (messlist_entry *e = scan_header_list(x, s)) return e;
        if (messlist_entry *e = scan_header_list(x, sym_anything)) return e;
        if (!quiet) object_error(x, "doesn't understand \"%s\"", s->name);
        return nullptr;
    }
    const ObjectHooks &hooks = object_hooks();

    if (c->flags & CLASS_FLAG_INSTANCEMETHODS) {
        messlist_entry *e = hooks.instance_entry(x, s);
        if (!e)
            if (auto *mo = static_cast<method_object *>(class_getmethod_object(c, s))) e = &mo->entry;
        if (e) return e->types[0] == atomtype_cant ? hooks.instance_typedwrapper(x, s) : e;
    } else if (messlist_entry *e = class_entry_lookup(c, s)) {
        if (e->types[0] == atomtype_cant)
            if (messlist_entry *w = class_typedwrapper_get(c, s)) return w;
        return e;
    }

    bool skip_strict = false;
    if (!(c->flags & CLASS_FLAG_NOATTRIBUTES)) {
        bool isget = false;
        if (void *attr = hooks.attr_for_message(x, s, &isget)) {
            if (hooks.attr_usercan(attr, x, isget)) return isget ? &entry_attr_getdump : &entry_attr_setvalueof;
            skip_strict = true;
        }
    }
    if (strict && !skip_strict) {
        if (!quiet) object_error(x, "doesn't understand \"%s\"", s->name);
        return nullptr;
    }
    if (selector_is_single_symbol_name(s))
        if (messlist_entry *e = lookup_by_registered_class(x, c, s)) return e;
    if (messlist_entry *e = class_entry_lookup(c, sym_anything)) return e;
    if (!quiet) object_error(x, "doesn't understand \"%s\"", s->name);
    return nullptr;
}

// The entry lookup_valid answers for a valid object of registry class c when
// it is the class's own entry for s, called as it is; null when the full
// lookup must decide (instance methods, typed wrappers, attributes, "anything").
inline messlist_entry *direct_entry(const class_record *c, const symbol *s) {
    if (c->flags & CLASS_FLAG_INSTANCEMETHODS) return nullptr;
    messlist_entry *e = class_entry_find(c, s);
    return e && e->types[0] != atomtype_cant ? e : nullptr;
}

// ---- conversion ---------------------------------------------------------------------------------

enum class conversion { ok, extra, missing, bad };

// Converts atoms against argument types into args (at most one atom per type).
conversion convert_atoms(const char *types, long argc, const atom *argv, typed_arg *args, int *count,
                         unsigned *floatmask) {
    int n = 0;
    unsigned mask = 0;
    long a = 0;
    conversion result = conversion::ok;
    for (int i = 0;; i++) {
        int t = i < KIV_MAX_ARGTYPES ? static_cast<unsigned char>(types[i]) : 0;
        if (a < argc) {
            if (t == 0) {
                result = conversion::extra;
                break;
            }
            const atom &at = argv[a++];
            switch (t) {
                case atomtype_long:
                case atomtype_deflong:
                    if (at.tag == atomtype_long)
                        args[n].i = at.value.l;
                    else if (at.tag == atomtype_float)
                        args[n].i = truncate_to_int64(at.value.f);
                    else if (is_placeholder_symbol(at))
                        args[n].i = 0;
                    else
                        return conversion::bad;
                    break;
                case atomtype_float:
                case atomtype_deffloat:
                    if (at.tag == atomtype_float)
                        args[n].f = at.value.f;
                    else if (at.tag == atomtype_long)
                        args[n].f = double(at.value.l);
                    else if (is_placeholder_symbol(at))
                        args[n].f = 0.0;
                    else
                        return conversion::bad;
                    mask |= 1u << n;
                    break;
                case atomtype_sym:
                case atomtype_defsym:
                    if (at.tag != atomtype_sym || !at.value.s) return conversion::bad;
                    args[n].i = int64_t(reinterpret_cast<intptr_t>(at.value.s));
                    break;
                case atomtype_obj:
                    if (at.tag == atomtype_obj) {
                        args[n].i = int64_t(reinterpret_cast<intptr_t>(at.value.o));
                    } else if (at.tag == atomtype_sym && at.value.s) {
                        void *thing = at.value.s->thing;
                        if (!thing) {
                            error("%s: no such object", at.value.s->name);
                            return conversion::bad;
                        }
                        if (!object_is_valid(thing)) {
                            post_bug("%s: garbage object", at.value.s->name);
                            return conversion::bad;
                        }
                        args[n].i = int64_t(reinterpret_cast<intptr_t>(thing));
                    } else {
                        return conversion::bad;
                    }
                    break;
                default:
                    post_bug("unknown message argument type");
                    return conversion::bad;
            }
            n++;
        } else {
            if (t == 0) break;
            switch (t) {
                case atomtype_deflong:
                    args[n].i = 0;
                    break;
                case atomtype_deffloat:
                    args[n].f = 0.0;
                    mask |= 1u << n;
                    break;
                case atomtype_defsym:
                    args[n].i = int64_t(reinterpret_cast<intptr_t>(sym_empty));
                    break;
                case atomtype_long:
                case atomtype_float:
                case atomtype_sym:
                case atomtype_obj:
                    return conversion::missing;
                default:
                    // gimme, cant, gimmeback and unknown codes have no converted form:
                    // such a function is never called with converted arguments.
                    return conversion::bad;
            }
            n++;
        }
    }
    *count = n;
    *floatmask = mask;
    return result;
}

// Calls an entry with atoms (typedmess_call). *called tells whether the
// function ran. maker: a constructor called without receiver.
void *call_entry(void *x, class_record *c, messlist_entry *e, symbol *s, long argc, atom *argv, bool maker,
                 bool *called) {
    *called = false;
    if (!e || !e->fn) return nullptr;
    if (argc < 0 || !argv) argc = 0;

    if (argc == 0 && !maker && selector_is_single_symbol_name(s) &&
        e != (c ? class_entry_lookup(c, sym_anything) : nullptr)) {
        symbol *name = nullptr;
        if (object_hooks().registered_by_fullname(s, &name) && name) {
            atom a{};
            a.tag = atomtype_sym;
            a.value.s = name;
            return call_entry(x, c, e, e->selector, 1, &a, maker, called);
        }
    }

    // One number for a method of one number: no conversion table, no trampoline.
    if (argc == 1 && !maker && e->types[1] == 0 && argv[0].tag != atomtype_sym) {
        const atom &a = argv[0];
        switch (static_cast<unsigned char>(e->types[0])) {
            case atomtype_long:
            case atomtype_deflong:
                if (a.tag == atomtype_long || a.tag == atomtype_float) {
                    *called = true;
                    int64_t v = a.tag == atomtype_long ? a.value.l : truncate_to_int64(a.value.f);
                    return method_as<void *(*)(void *, int64_t)>(e->fn)(x, v);
                }
                break;
            case atomtype_float:
            case atomtype_deffloat:
                if (a.tag == atomtype_long || a.tag == atomtype_float) {
                    *called = true;
                    double v = a.tag == atomtype_float ? a.value.f : double(a.value.l);
                    return method_as<void *(*)(void *, double)>(e->fn)(x, v);
                }
                break;
            default:
                break;
        }
    }

    if (e->types[0] == atomtype_gimme) {
        *called = true;
        if (maker) {
            void *r = method_as<void *(*)(symbol *, long, atom *)>(e->fn)(s, argc, argv);
            g_newest_object = r;
            return r;
        }
        return method_as<gimme_method>(e->fn)(x, s, argc, argv);
    }

    typed_arg args[typed_max_args];
    int count = 0;
    unsigned floatmask = 0;
    switch (convert_atoms(e->types, argc, argv, args, &count, &floatmask)) {
        case conversion::ok:
            break;
        case conversion::extra:
            post_warning("%s: extra arguments for message \"%s\"", c && c->name ? c->name->name : "(null)",
                         s->name);
            break;
        case conversion::missing:
            object_error(x, "missing arguments for message \"%s\"", s->name);
            return nullptr;
        case conversion::bad:
            object_error(x, "bad arguments for message \"%s\"", s->name);
            return nullptr;
    }
    void *r = nullptr;
    if (!typed_call(e->fn, x, !maker, count, floatmask, args, &r)) {
        error("%s: %d: unknown argument combination", s->name, int(typed_signature_code(count, floatmask)));
        return nullptr;
    }
    *called = true;
    if (maker) g_newest_object = r;
    return r;
}

// call_entry for a receiver that is not the object maker, out of line, so
// that the fast paths below hand over to it without a frame of their own.
[[gnu::noinline]] void *call_entry_plain(void *x, class_record *c, messlist_entry *e, symbol *s, long argc,
                                         atom *argv) {
    bool called = false;
    return call_entry(x, c, e, s, argc, argv, false, &called);
}

// Two to four numbers for a method of exactly as many number arguments (no
// defaults): converted as call_entry converts them and called through the
// path of the signature. False, with nothing called, for any other case.
inline bool call_numbers(method fn, void *x, const char *types, long argc, const atom *argv, void **result) {
    if (types[argc] != 0) return false;
    typed_arg args[4];
    unsigned floatmask = 0;
    for (long i = 0; i < argc; i++) {
        const atom &a = argv[i];
        switch (static_cast<unsigned char>(types[i])) {
            case atomtype_float:
                if (a.tag == atomtype_float)
                    args[i].f = a.value.f;
                else if (a.tag == atomtype_long)
                    args[i].f = double(a.value.l);
                else
                    return false;
                floatmask |= 1u << i;
                break;
            case atomtype_long:
                if (a.tag == atomtype_long)
                    args[i].i = a.value.l;
                else if (a.tag == atomtype_float)
                    args[i].i = truncate_to_int64(a.value.f);
                else
                    return false;
                break;
            default:
                return false;
        }
    }
    if (argc == 2) {
        // The two-number signatures are called here, each through its exact type.
        using F = double;
        using I = int64_t;
        switch (floatmask) {
            case 0: *result = method_as<void *(*)(void *, I, I)>(fn)(x, args[0].i, args[1].i); return true;
            case 1: *result = method_as<void *(*)(void *, F, I)>(fn)(x, args[0].f, args[1].i); return true;
            case 2: *result = method_as<void *(*)(void *, I, F)>(fn)(x, args[0].i, args[1].f); return true;
            default: *result = method_as<void *(*)(void *, F, F)>(fn)(x, args[0].f, args[1].f); return true;
        }
    }
    return typed_call(fn, x, true, int(argc), floatmask, args, result);
}

// call_entry for a receiver that is not the object maker, with its common
// cases called straight (no conversion table, no trampoline): one number to a
// method of one number, atoms to a gimme method, no atoms to a method of no
// arguments. Out of line; call_fast below takes the commonest cases inline.
[[gnu::noinline]] void *call_common(void *x, class_record *c, messlist_entry *e, symbol *s, long argc, atom *argv) {
    method fn = e->fn;
    // The first two type codes as one number: a method of one argument of type
    // t has t here, with 0 after it.
    uint16_t t01;
    std::memcpy(&t01, e->types, sizeof t01);
    const unsigned t0 = t01 & 0xFFu;
    if (fn && argc == 1 && argv) {
        const atom &a = argv[0];
        if (a.tag == atomtype_float) {
            if (t01 == atomtype_float || t01 == atomtype_deffloat)
                return method_as<void *(*)(void *, double)>(fn)(x, a.value.f);
            if (t01 == atomtype_long || t01 == atomtype_deflong)
                return method_as<void *(*)(void *, int64_t)>(fn)(x, truncate_to_int64(a.value.f));
        } else if (a.tag == atomtype_long) {
            if (t01 == atomtype_long || t01 == atomtype_deflong)
                return method_as<void *(*)(void *, int64_t)>(fn)(x, a.value.l);
            if (t01 == atomtype_float || t01 == atomtype_deffloat)
                return method_as<void *(*)(void *, double)>(fn)(x, double(a.value.l));
        }
        if (t0 == atomtype_gimme) return method_as<gimme_method>(fn)(x, s, 1, argv);
    } else if (fn && argc > 1 && argv) {
        if (t0 == atomtype_gimme) return method_as<gimme_method>(fn)(x, s, argc, argv);
        void *r = nullptr;
        if (argc <= 4 && call_numbers(fn, x, e->types, argc, argv, &r)) return r;
    } else if (fn && argc == 0 && !selector_is_single_symbol_name(s)) {
        // (A single-symbol name may stand for a registered object's class: call_entry decides.)
        if (t0 == 0) return method_as<void *(*)(void *)>(fn)(x);
        if (t0 == atomtype_gimme) return method_as<gimme_method>(fn)(x, s, 0, argv);
    }
    return call_entry_plain(x, c, e, s, argc, argv);
}

// call_common with the commonest cases inline: one number of the method's own type.
inline void *call_fast(void *x, class_record *c, messlist_entry *e, symbol *s, long argc, atom *argv) {
    method fn = e->fn;
    uint16_t t01;
    std::memcpy(&t01, e->types, sizeof t01);
    if (argc == 1 && argv && fn) {
        if (argv->tag == atomtype_float && (t01 == atomtype_float || t01 == atomtype_deffloat))
            return method_as<void *(*)(void *, double)>(fn)(x, argv->value.f);
        if (argv->tag == atomtype_long && (t01 == atomtype_long || t01 == atomtype_deflong))
            return method_as<void *(*)(void *, int64_t)>(fn)(x, argv->value.l);
    }
    return call_common(x, c, e, s, argc, argv);
}

// object_method_typedfun for an object known to be valid: 0 when a function
// ran, -1 otherwise.
kiv_err typedfun_valid(void *x, class_record *c, messlist_entry *e, symbol *s, long argc, atom *argv, atom *rv) {
    if (rv) {
        rv->tag = atomtype_nothing;
        rv->value.l = 0;
    }
    if (!e || !e->fn) return KIV_ERR_GENERIC;
    if (argc < 0 || !argv) argc = 0;
    switch (static_cast<unsigned char>(e->types[0])) {
        case atomtype_gimme:
        case 65:
        case 66:
        case 67:
        case 68:
            method_as<gimme_method>(e->fn)(x, s, argc, argv);
            return KIV_ERR_NONE;
        case atomtype_cant:
            return KIV_ERR_GENERIC;
        case atomtype_gimmeback:
            if (!rv) return KIV_ERR_GENERIC;
            return method_as<gimmeback_method>(e->fn)(x, s, argc, argv, rv);
        default: {
            bool called = false;
            call_entry(x, c, e, s, argc, argv, x && x == g_object_maker, &called);
            return called ? KIV_ERR_NONE : KIV_ERR_GENERIC;
        }
    }
}

// The object a "decorator" method hands a selector to, or null.
void *decorated_object(void *x, symbol *s) {
    messlist_entry *d = object_mess_valid(x, csym.decorator);
    if (!d || !d->fn || d == &entry_nonmethod) return nullptr;
    return method_as<void *(*)(void *, symbol *)>(d->fn)(x, s);
}

// Decorators hand a message on to another object; a chain longer than this is
// taken to be a cycle.
constexpr int decorator_depth_limit = 64;

void *method_imp(void *x, symbol *s, void *const p[8], int depth) {
    if (!s) {
        post_warning("trying to call NULL method");
        return nullptr;
    }
    if (!x || !object_is_valid(x)) {
        post_warning("method %s called on invalid object", s->name);
        return nullptr;
    }
    class_record *c = registry_class_of(x);
    if (c) {
        if (messlist_entry *e = object_mess_valid(x, s)) {
            if (e == &entry_free) {
                object_free(x);
                return nullptr;
            }
            if (!e->fn || e == &entry_nonmethod) return nullptr;
            return method_as<direct_method>(e->fn)(x, p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7]);
        }
        void *attr = nullptr;
        bool isget = false;
        if (method fn = object_hooks().attr_method(x, s, &attr, &isget)) {
            using attr_fn = void *(*)(void *, void *, void *, void *, void *, void *, void *, void *, void *, void *);
            void *r = method_as<attr_fn>(fn)(x, attr, p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7]);
            if (!isget) object_notify(x, csym.attr_modified, attr);
            return r;
        }
        if (void *d = decorated_object(x, s)) {
            if (d == x || depth >= decorator_depth_limit) return nullptr;
            return method_imp(d, s, p, depth + 1);
        }
        if (s == csym.getvalueof && p[0] && p[1]) {
            auto *count = static_cast<long *>(p[0]);
            auto **atoms = static_cast<atom **>(p[1]);
            if (!*atoms || *count <= 0) {
                *atoms = static_cast<atom *>(sysmem_newptrclear(sizeof(atom)));
                if (!*atoms) return nullptr;
            }
            char text[KIV_POST_BUFSIZE];
            std::snprintf(text, sizeof text, "object (%s)", c->name ? c->name->name : "");
            *count = 1;
            atom_setsym(*atoms, gensym(text));
        }
        return nullptr;
    }
    if (is_engine_object(x) && engine_present())
        return method_as<engine_method_fn>(g_engine_functions[0])(x, s, p[0], p[1], p[2], p[3], p[4], p[5], p[6],
                                                                  p[7]);
    if (s == csym.free) {
        freeobject(x);
        return nullptr;
    }
    if (messlist_entry *e = scan_header_list(x, s); e && e->fn)
        return method_as<direct_method>(e->fn)(x, p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7]);
    return nullptr;
}

}  // namespace

KIV_HOT_PATH messlist_entry *object_mess_valid(void *x, symbol *s) {
    if (!s) return nullptr;
    class_record *c = registry_class_of(x);
    if (!c) return s == csym.free ? &entry_free : scan_header_list(x, s);
    if (!c->messlist) return &entry_nonmethod;
    if (s == csym.free) return &entry_free;
    if (c->flags & CLASS_FLAG_INSTANCEMETHODS)
        if (messlist_entry *e = object_hooks().instance_entry(x, s)) return e;
    return class_entry_lookup(c, s);
}

messlist_entry *typedmess_lookup(void *x, symbol *s, bool strict) {
    if (!object_is_valid_inline(x)) {
        post_bug("typedmess: %s: corrupt object", name_of(s));
        return nullptr;
    }
    if (!s) return nullptr;
    if (class_record *c = registry_class_of(x))
        if (messlist_entry *e = direct_entry(c, s)) return e;
    return lookup_valid(x, s, strict, false);
}

void *typedmess_call(void *x, messlist_entry *e, symbol *s, long argc, atom *argv) {
    if (!s) return nullptr;
    bool maker = x && x == g_object_maker;
    class_record *c = x && object_is_valid_inline(x) ? registry_class_of(x) : nullptr;
    if (c && !maker && e) return call_fast(x, c, e, s, argc, argv);
    bool called = false;
    return call_entry(x, c, e, s, argc, argv, maker, &called);
}

void *typedmess_call_maker(messlist_entry *e, symbol *s, long argc, atom *argv) {
    if (!s) return nullptr;
    void *maker = g_object_maker;
    class_record *c = maker && object_is_valid(maker) ? registry_class_of(maker) : nullptr;
    bool called = false;
    return call_entry(maker, c, e, s, argc, argv, true, &called);
}

namespace {

// typedmess the long way: every kind of receiver, every lookup.
[[gnu::noinline]] void *typedmess_full(void *x, symbol *selector, long argc, atom *argv) {
    messlist_entry *e = typedmess_lookup(x, selector, false);
    if (!e) return nullptr;
    bool called = false;
    return call_entry(x, registry_class_of(x), e, selector, argc, argv, x == g_object_maker, &called);
}

// typedmess for a valid receiver of registry class c (never the object
// maker, whose list names no class) whose entry the caller did not find in a
// cache: the class's own search when nothing else may answer first (no
// instance methods), else the long way.
[[gnu::noinline]] void *typedmess_search(void *x, class_record *c, symbol *selector, long argc, atom *argv) {
    if (!selector || !c) return typedmess_full(x, selector, argc, argv);
    if (!(c->flags & CLASS_FLAG_INSTANCEMETHODS))
        if (messlist_entry *e = class_entry_lookup(c, selector); e && e->types[0] != atomtype_cant)
            return call_fast(x, c, e, selector, argc, argv);
    return typedmess_full(x, selector, argc, argv);
}

// Two to four numbers (argv holds argc atoms) for an entry that is not a
// gimme one: called through call_numbers when they suit its types, else as
// call_common calls them. Out of line, so that typedmess_cached needs no frame.
[[gnu::noinline]] void *call_several_numbers(void *x, class_record *c, messlist_entry *e, symbol *s, long argc,
                                             atom *argv) {
    void *r = nullptr;
    if (call_numbers(e->fn, x, e->types, argc, argv, &r)) return r;
    return call_common(x, c, e, s, argc, argv);
}

// typedmess for a live object of registry class c whose list carries the
// cache f (null when it carries none), for every case typedmess does not
// answer inline: a common selector is called through its cached entry, any
// other through the entries the class found last, else it is searched for.
// Every exit is a jump, so that this needs no frame either.
[[gnu::noinline]] void *typedmess_cached(void *x, symbol *selector, long argc, atom *argv, class_record *c,
                                         const class_fastcache *f) {
    if (!f || (c->flags & CLASS_FLAG_INSTANCEMETHODS)) [[unlikely]]
        return typedmess_search(x, c, selector, argc, argv);
    class_common k = class_common_of(selector);
    if (k == common_count) {
        // Another selector: the class's entries found last answer first, as
        // they answer class_entry_lookup (typedmess_search's first step).
        messlist_entry *e = f->recent[class_fastcache::recent_slot(selector)].load(std::memory_order_acquire);
        if (!e || !selector || e->selector != selector || e->types[0] == atomtype_cant)
            return typedmess_search(x, c, selector, argc, argv);
        // Atoms for a gimme method go to it as they are, numbers to a method
        // of as many numbers converted.
        if (e->types[0] == atomtype_gimme && argc > 0 && argv && e->fn)
            return method_as<gimme_method>(e->fn)(x, selector, argc, argv);
        if (argc == 2 && argv && e->fn && e->types[2] == 0) {
            // Two numbers, each of its argument's own type: called straight.
            const int t0 = static_cast<unsigned char>(e->types[0]);
            const int t1 = static_cast<unsigned char>(e->types[1]);
            if (argv[0].tag == t0 && argv[1].tag == t1) {
                using F = double;
                using I = int64_t;
                method fn = e->fn;
                if (t0 == atomtype_long && t1 == atomtype_long)
                    return method_as<void *(*)(void *, I, I)>(fn)(x, argv[0].value.l, argv[1].value.l);
                if (t0 == atomtype_float && t1 == atomtype_long)
                    return method_as<void *(*)(void *, F, I)>(fn)(x, argv[0].value.f, argv[1].value.l);
                if (t0 == atomtype_long && t1 == atomtype_float)
                    return method_as<void *(*)(void *, I, F)>(fn)(x, argv[0].value.l, argv[1].value.f);
                if (t0 == atomtype_float && t1 == atomtype_float)
                    return method_as<void *(*)(void *, F, F)>(fn)(x, argv[0].value.f, argv[1].value.f);
            }
        }
        if (argc > 1 && argc <= 4 && argv && e->fn) return call_several_numbers(x, c, e, selector, argc, argv);
        return call_common(x, c, e, selector, argc, argv);
    }
    messlist_entry *e = f->entries[k].load(std::memory_order_acquire);
    if (!e) [[unlikely]]
        return typedmess_full(x, selector, argc, argv);
    // One number of the method's own type first: such an entry is never a
    // "cant" one, so that test waits for the other cases.
    if (argc == 1 && argv) [[likely]] {
        uint16_t t01;
        std::memcpy(&t01, e->types, sizeof t01);
        method fn = e->fn;
        if (argv->tag == atomtype_float) {
            if ((t01 & ~uint16_t(atomtype_deffloat ^ atomtype_float)) == atomtype_float && fn) [[likely]]
                return method_as<void *(*)(void *, double)>(fn)(x, argv->value.f);
        } else if (argv->tag == atomtype_long) {
            if ((t01 & ~uint16_t(atomtype_deflong ^ atomtype_long)) == atomtype_long && fn)
                return method_as<void *(*)(void *, int64_t)>(fn)(x, argv->value.l);
        }
    }
    if (e->types[0] != atomtype_cant) return call_common(x, c, e, selector, argc, argv);
    return typedmess_full(x, selector, argc, argv);
}

}  // namespace

}  // namespace kiv

using namespace kiv;

// ---- typed dispatch --------------------------------------------------------------------------

void *typedmess(void *x, symbol *selector, short argc, atom *argv) {
    // The commonest message between objects, checked inline: "float" with one
    // float to a live object (known to the thread's remembered leaves of the
    // live-block registry, so that nothing is read before the registry says
    // the block is live) whose message list carries the cache of its class's
    // common entries, and whose cached "float" entry takes one float.
    // Everything else goes on in typedmess_cached or typedmess_full; every
    // exit here is a jump, so that this path needs no frame of its own.
    // The object maker's list names no class, so it never passes here, and
    // neither does a null selector: a cache exists only once the predefined
    // selectors do.
    if (!liveset_known_live(x)) [[unlikely]]
        return typedmess_full(x, selector, argc, argv);
    const uint64_t *words = static_cast<const uint64_t *>(x);
    const messlist_entry *list = reinterpret_cast<const messlist_entry *>(words[0]);
    if (!list || words[1] != KIV_OBJECT_MAGIC) [[unlikely]]
        return typedmess_full(x, selector, argc, argv);
    const messlist_entry *entry0 = list - 1;
    uint64_t magic;
    std::memcpy(&magic, entry0->types, sizeof magic);
    if (magic != KIV_CLASS_MAGIC) [[unlikely]]
        return typedmess_full(x, selector, argc, argv);
    auto *c = reinterpret_cast<class_record *>(entry0->selector);
    const class_fastcache *f = messlist_fastcache(entry0);
    if (selector == sym_float && argc == 1 && argv && argv->tag == atomtype_float && f) [[likely]] {
        const messlist_entry *e = f->entries[common_float].load(std::memory_order_acquire);
        if (e && !(c->flags & CLASS_FLAG_INSTANCEMETHODS)) [[likely]] {
            uint16_t t01;
            std::memcpy(&t01, e->types, sizeof t01);
            method fn = e->fn;
            // One argument of type float or deffloat (they differ in one bit), nothing after it.
            if ((t01 & ~uint16_t(atomtype_deffloat ^ atomtype_float)) == atomtype_float && fn) [[likely]]
                return method_as<void *(*)(void *, double)>(fn)(x, argv->value.f);
        }
    }
    return typedmess_cached(x, selector, argc, argv, c, f);
}

kiv_err object_method_typed(void *x, symbol *selector, long argc, atom *argv, atom *rv) {
    if (rv) {
        rv->tag = atomtype_nothing;
        rv->value.l = 0;
    }
    if (argc < 0 || !argv) argc = 0;
    if (!selector) {
        if (argc > 0 && argv[0].tag == atomtype_sym && argv[0].value.s) {
            selector = argv[0].value.s;
            argc--;
            argv++;
        } else {
            selector = sym_list;
        }
    }
    if (!x || !object_is_valid(x)) {
        if (!x || live_without_messlist(x))
            post_warning("method %s called on invalid object", selector->name);
        else
            post_bug("typedmess: %s: corrupt object", selector->name);
        return KIV_ERR_GENERIC;
    }
    class_record *c = registry_class_of(x);
    messlist_entry *e = c ? direct_entry(c, selector) : nullptr;
    if (!e) e = lookup_valid(x, selector, false, false);
    return typedfun_valid(x, c, e, selector, argc, argv, rv);
}

kiv_err object_method_typedfun(void *x, messlist_entry *entry, symbol *selector, long argc, atom *argv, atom *rv) {
    if (rv) {
        rv->tag = atomtype_nothing;
        rv->value.l = 0;
    }
    if (!entry || !selector) return KIV_ERR_GENERIC;
    if (!object_is_valid(x)) {
        post_warning("method %s called on invalid object", selector->name);
        return KIV_ERR_GENERIC;
    }
    return typedfun_valid(x, registry_class_of(x), entry, selector, argc, argv, rv);
}

// ---- method lookup ------------------------------------------------------------------------------

method zgetfn(void *x, symbol *selector) {
    if (!object_is_valid(x)) {
        post_bug("zgetfn (%s): corrupt object", name_of(selector));
        return as_method(&nullfn);
    }
    messlist_entry *e = object_mess_valid(x, selector);
    return e ? e->fn : nullptr;
}

method egetfn(void *x, symbol *selector) {
    if (!object_is_valid(x)) {
        post_bug("egetfn (%s): corrupt object", name_of(selector));
        return as_method(&nullfn);
    }
    messlist_entry *e = object_mess_valid(x, selector);
    return e && e->fn ? e->fn : as_method(&nullfn);
}

method getfn(void *x, symbol *selector) {
    if (!object_is_valid(x)) {
        post_bug("getfn (%s): corrupt object", name_of(selector));
        return as_method(&nullfn);
    }
    messlist_entry *e = object_mess_valid(x, selector);
    if (e && e->fn) return e->fn;
    object_error(x, "doesn't understand \"%s\"", name_of(selector));
    return as_method(&nullfn);
}

messlist_entry *object_mess(void *x, symbol *selector) {
    class_symbols_init();
    if (!x || !object_is_valid(x)) return &entry_nonmethod;
    return object_mess_valid(x, selector);
}

method object_getmethod(void *x, symbol *selector) {
    if (!x || !selector || !object_is_valid(x)) return method_false_fn();
    if (registry_class_of(x)) {
        if (selector == csym.free) return as_method(&object_free);
        messlist_entry *e = object_mess_valid(x, selector);
        if (e && e->fn && e->fn != method_false_fn()) return e->fn;
        void *attr = nullptr;
        bool isget = false;
        if (method fn = object_hooks().attr_method(x, selector, &attr, &isget)) return fn;
        return method_false_fn();
    }
    if (is_engine_object(x) && engine_present())
        return method_as<engine_getmethod_fn>(g_engine_functions[1])(x, selector);
    if (selector == csym.free) return as_method(&freeobject);
    messlist_entry *e = scan_header_list(x, selector);
    return e && e->fn ? e->fn : method_false_fn();
}

method object_getrealmethod(void *x, symbol *selector) {
    method m = object_getmethod(x, selector);
    return m == method_false_fn() ? nullptr : m;
}

method object_method_direct_getmethod(void *x, symbol *selector) {
    if (!selector) {
        post_warning("trying to call NULL method");
        return as_method(&nullfn);
    }
    if (!x || !object_is_valid(x)) {
        post_warning("method %s called on invalid object", selector->name);
        return as_method(&nullfn);
    }
    if (!registry_class_of(x)) return egetfn(x, selector);
    messlist_entry *e = object_mess_valid(x, selector);
    if (e && e->fn) return e->fn;
    void *attr = nullptr;
    bool isget = false;
    if (object_hooks().attr_method(x, selector, &attr, &isget)) {
        post_warning("not allowed to get attr method %s with object_method_get", selector->name);
        return as_method(&nullfn);
    }
    if (void *d = decorated_object(x, selector)) return d == x ? as_method(&nullfn) : egetfn(d, selector);
    if (selector == csym.getvalueof)
        post_warning("not allowed to get getvalueof method %s with object_method_get", selector->name);
    return as_method(&nullfn);
}

void *object_method_direct_getobject(void *x, symbol *selector) {
    if (!x || !selector || !object_is_valid(x) || !registry_class_of(x)) return x;
    if (object_mess_valid(x, selector)) return x;
    void *attr = nullptr;
    bool isget = false;
    if (object_hooks().attr_method(x, selector, &attr, &isget)) return x;
    void *d = decorated_object(x, selector);
    return d ? d : x;
}

// ---- direct dispatch ------------------------------------------------------------------------------

void *object_method_imp(void *x, symbol *selector, void *p1, void *p2, void *p3, void *p4, void *p5, void *p6,
                        void *p7, void *p8) {
    void *const p[8] = {p1, p2, p3, p4, p5, p6, p7, p8};
    return method_imp(x, selector, p, 0);
}

void *(object_method)(void *x, symbol *selector, ...) {
    va_list ap;
    va_start(ap, selector);
    void *p[8];
    for (auto &v : p) v = va_arg(ap, void *);
    va_end(ap);
    return method_imp(x, selector, p, 0);
}

kiv_err object_setvalueof(void *x, long argc, atom *argv) {
    if (argc == 0 || !argv) return KIV_ERR_INVALID_PTR;
    class_symbols_init();
    void *r = object_method_imp(x, csym.setvalueof, reinterpret_cast<void *>(argc), argv, nullptr, nullptr, nullptr,
                                nullptr, nullptr, nullptr);
    object_notify(x, csym.setvalueof, nullptr);
    return kiv_err(reinterpret_cast<intptr_t>(r));
}

kiv_err object_getvalueof(void *x, long *argc, atom **argv) {
    if (!argc || !argv) return KIV_ERR_INVALID_PTR;
    class_symbols_init();
    void *r = object_method_imp(x, csym.getvalueof, argc, argv, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    return kiv_err(reinterpret_cast<intptr_t>(r));
}

kiv_err object_setvalueof_ext(void *x, long argc, atom *argv, void *extra) {
    if (argc == 0 || !argv) return KIV_ERR_INVALID_PTR;
    class_symbols_init();
    void *r;
    if (object_getmethod(x, csym.setvalueof_ext) != method_false_fn())
        r = object_method_imp(x, csym.setvalueof_ext, reinterpret_cast<void *>(argc), argv, extra, nullptr, nullptr,
                              nullptr, nullptr, nullptr);
    else
        r = object_method_imp(x, csym.setvalueof, reinterpret_cast<void *>(argc), argv, nullptr, nullptr, nullptr,
                                nullptr, nullptr, nullptr);
    object_notify(x, csym.setvalueof, nullptr);
    return kiv_err(reinterpret_cast<intptr_t>(r));
}

kiv_err object_getvalueof_ext(void *x, long *argc, atom **argv, void *extra) {
    if (!argc || !argv) return KIV_ERR_INVALID_PTR;
    class_symbols_init();
    void *r;
    if (object_getmethod(x, csym.getvalueof_ext) != method_false_fn())
        r = object_method_imp(x, csym.getvalueof_ext, argc, argv, extra, nullptr, nullptr, nullptr, nullptr, nullptr);
    else
        r = object_method_imp(x, csym.getvalueof, argc, argv, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    return kiv_err(reinterpret_cast<intptr_t>(r));
}
