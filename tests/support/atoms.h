// Short constructors of atoms for tests: L(3), F(2.5), S("foo"), O(ptr),
// T(tag, value) for separators and dollars, DS("1-x") for dollar-symbols.
#pragma once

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

}  // namespace kiv::test
