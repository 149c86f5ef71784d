// The parameter view benchmarks' box: a jbox holding one float value, read
// and written as the object's value (getvalueof/setvalueof). Each benchmark
// makes and registers its own class of it. Header only.
#pragma once

#include "kiv/atom.h"
#include "kiv/jbox.h"
#include "kiv/parameter.h"
#include "kiv/sysmem.h"

namespace kiv::bench {

struct Dial {
    jbox box;
    double value;
};

inline kiv_err dial_get(Dial *x, long *argc, atom **argv) {
    if (!*argc || !*argv) *argv = static_cast<atom *>(sysmem_newptrclear(sizeof(atom)));
    *argc = 1;
    atom_setfloat(*argv, x->value);
    return KIV_ERR_NONE;
}

inline kiv_err dial_set(Dial *x, long argc, atom *argv) {
    if (argc > 0) x->value = atom_getfloat(argv);
    return KIV_ERR_NONE;
}

inline void dial_free(Dial *x) {
    object_parameter_free(x);
    jbox_free(&x->box);
}

}  // namespace kiv::bench
