// Short constructors of atoms for tests: L(3), F(2.5), S("foo"), O(ptr),
// T(tag, value) for separators and dollars, DS("1-x") for dollar-symbols.
#pragma once

#include <cstdio>
#include <string>

#include "kiv/kiv.h"

namespace kiv::test {

inline atom L(int64_t v) {
    atom a;
    atom_setlong(&a, v);
    return a;
}
inline atom F(double v) {
    atom a;
    atom_setfloat(&a, v);
    return a;
}
inline atom S(const char *t) {
    atom a;
    atom_setsym(&a, gensym(t));
    return a;
}
inline atom O(void *o) {
    atom a;
    atom_setobj(&a, o);
    return a;
}
inline atom T(int tag, int64_t v = 0) {
    atom a;
    a.tag = static_cast<int16_t>(tag);
    a.value.l = v;
    return a;
}
inline atom DS(const char *t) {
    atom a;
    a.tag = atomtype_dollsym;
    a.value.s = gensym(t);
    return a;
}

// A short text of an atom for comparing lists in tests: 3, f2.5, [sym], obj,
// ;, ",", $1, $[1-x], or tagN for anything else.
inline std::string show(const atom &a) {
    switch (a.tag) {
        case atomtype_long:
            return std::to_string(a.value.l);
        case atomtype_float: {
            char text[64];
            std::snprintf(text, sizeof text, "f%.9g", a.value.f);
            return text;
        }
        case atomtype_sym:
            return std::string("[") + a.value.s->name + "]";
        case atomtype_obj:
            return "obj";
        case atomtype_semi:
            return ";";
        case atomtype_comma:
            return ",";
        case atomtype_dollar:
            return "$" + std::to_string(a.value.l);
        case atomtype_dollsym:
            return std::string("$[") + a.value.s->name + "]";
        default:
            return "tag" + std::to_string(a.tag);
    }
}

// The atoms' short texts separated by blanks.
inline std::string show_list(long n, const atom *atoms) {
    std::string out;
    for (long i = 0; i < n; i++) out += (i ? " " : "") + show(atoms[i]);
    return out;
}

// The atoms as the runtime writes them as text (atom_gettext); the atoms, an
// array the caller got from the runtime, are freed.
inline std::string text_freeing(long n, atom *atoms) {
    char *text = nullptr;
    long size = 0;
    atom_gettext(n, atoms, &size, &text, 0);
    std::string s = text ? text : "";
    sysmem_freeptr(text);
    sysmem_freeptr(atoms);
    return s;
}

// The list text of a dictionary entry's atoms (a typed read), or absent when
// the key holds nothing readable as atoms.
inline std::string show_entry(dictionary *d, const char *key, const char *absent = "absent") {
    long n = 0;
    atom *atoms = nullptr;
    if (dictionary_getatoms(d, gensym(key), &n, &atoms) != 0) return absent;
    return show_list(n, atoms);
}

}  // namespace kiv::test
