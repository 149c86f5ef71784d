// The parameter benchmarks' owner object: one float value, read and written
// as the object's value (getvalueof/setvalueof), with an obex for its
// parameter record. Header only.
#pragma once

#include <cstddef>

#include "kiv/atom.h"
#include "kiv/class.h"
#include "kiv/object.h"
#include "kiv/sysmem.h"

namespace kiv::bench {

struct ValueOwner {
    object_header header;
    void *obex;
    double value;
};

inline kiv_err valueowner_get(ValueOwner *x, long *argc, atom **argv) {
    if (!*argc || !*argv) *argv = static_cast<atom *>(sysmem_newptrclear(sizeof(atom)));
    *argc = 1;
    atom_setfloat(*argv, x->value);
    return KIV_ERR_NONE;
}

inline kiv_err valueowner_set(ValueOwner *x, long argc, atom *argv) {
    if (argc > 0) x->value = atom_getfloat(argv);
    return KIV_ERR_NONE;
}

// A class of value owners named `name` (not yet registered): its obex and
// its value methods.
inline class_record *valueowner_class_new(const char *name) {
    class_record *r = class_new(name, nullptr, nullptr, long(sizeof(ValueOwner)), nullptr, 0);
    class_obexoffset_set(r, long(offsetof(ValueOwner, obex)));
    class_addmethod(r, reinterpret_cast<method>(&valueowner_get), "getvalueof", atomtype_cant, 0);
    class_addmethod(r, reinterpret_cast<method>(&valueowner_set), "setvalueof", atomtype_cant, 0);
    return r;
}

}  // namespace kiv::bench
