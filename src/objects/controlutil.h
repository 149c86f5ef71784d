// Helpers shared by the built-in control objects' source files: making and
// registering a box class once, writing hover texts, and sending the atoms
// that follow a matched part of a message.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "kernel/class_internal.h"
#include "kiv/atom.h"
#include "kiv/class.h"
#include "kiv/object.h"
#include "kiv/outlet.h"
#include "kiv/symbol.h"

namespace kiv::control {

// The room a hover-text buffer is assumed to have.
constexpr size_t kAssistSize = 512;

inline void assist_text(char *s, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
inline void assist_text(char *s, const char *fmt, ...) {
    if (!s) return;
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(s, kAssistSize, fmt, ap);
    va_end(ap);
}

// The hover texts of a box that stores one number (`int`, `float`): its
// outlet, its left inlet, its right inlet.
inline void stored_value_assist(char *s, long m, long a) {
    if (m == 2)
        assist_text(s, " Value");
    else if (a == 0)
        assist_text(s, " bang Outputs Value, int Sets and Outputs Value");
    else
        assist_text(s, " Set Value Without Output");
}

// Adds a method: add(c, fn, "int", atomtype_long) and the like.
template <typename F, typename... T>
inline void add(class_record *c, F fn, const char *sel, T... types) {
    class_addmethod(c, as_method(fn), sel, int(types)..., 0);
}

inline atom atom_long(int64_t v) {
    atom a;
    atom_setlong(&a, v);
    return a;
}
inline atom atom_float(double v) {
    atom a;
    atom_setfloat(&a, v);
    return a;
}
inline atom atom_sym(symbol *s) {
    atom a;
    atom_setsym(&a, s);
    return a;
}

// Truncation toward zero of a double to a 64-bit integer, saturating out of
// range and giving 0 for NaN (no undefined conversion).
inline int64_t trunc64(double f) {
    if (f != f) return 0;
    if (f >= 9223372036854775807.0) return INT64_MAX;
    if (f <= -9223372036854775808.0) return INT64_MIN;
    return int64_t(f);
}

// Sends the atoms that follow a matched part of a message: nothing left is
// `bang`; a leading symbol is the selector; one number is `int` or `float`;
// a leading number with more atoms is a `list`; any other first atom sends nothing.
inline void send_rest(void *out, long argc, atom *argv) {
    if (argc <= 0) {
        outlet_bang(out);
        return;
    }
    short n = short(argc > 32767 ? 32767 : argc);
    switch (argv[0].tag) {
        case atomtype_sym:
            outlet_anything(out, argv[0].value.s, short(n - 1), argv + 1);
            break;
        case atomtype_long:
            if (n == 1)
                outlet_int(out, argv[0].value.l);
            else
                outlet_list(out, gensym("list"), n, argv);
            break;
        case atomtype_float:
            if (n == 1)
                outlet_float(out, argv[0].value.f);
            else
                outlet_list(out, gensym("list"), n, argv);
            break;
        default:
            break;
    }
}

inline short short_count(long argc) { return short(argc < 0 ? 0 : (argc > 32767 ? 32767 : argc)); }

// A symbol that begins with "@" and has at least one more character.
inline bool is_attr_arg(const atom &a) {
    return a.tag == atomtype_sym && a.value.s && a.value.s->name[0] == '@' && a.value.s->name[1];
}

}  // namespace kiv::control
