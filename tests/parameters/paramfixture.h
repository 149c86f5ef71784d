// A small parameter owner for the parameter tests: an object with a value,
// prepared for parameters, with its record and "valueof" attribute made by
// hand where the tests need them before parameter mode exists.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "kiv/atom.h"
#include "kiv/attribute.h"
#include "kiv/attrstate.h"
#include "kiv/class.h"
#include "kiv/obex.h"
#include "kiv/object.h"
#include "kiv/parameter.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "parameters/paramobject.h"

namespace kiv::test::params {

using kiv::params::param_object;

inline symbol *S(const char *text) { return gensym(text); }

template <typename F>
method as_method(F fn) {
    return reinterpret_cast<method>(fn);
}

struct Owner {
    object_header header;
    void *obex;
    double value;
    int setcount;
};

inline kiv_err owner_getvalueof(Owner *x, long *argc, atom **argv) {
    if (!*argc || !*argv) *argv = static_cast<atom *>(sysmem_newptrclear(sizeof(atom)));
    *argc = 1;
    atom_setfloat(*argv, x->value);
    return KIV_ERR_NONE;
}

inline kiv_err owner_setvalueof(Owner *x, long argc, atom *argv) {
    if (argc > 0) x->value = atom_getfloat(argv);
    ++x->setcount;
    return KIV_ERR_NONE;
}

// The parameter classes, registered once.
inline void parameters_ready() {
    kiv::params::parameters_install();
    param_object_initclass();
}

// A class prepared with class_parameter_init (registered in "nobox").
inline class_record *owner_class() {
    static class_record *c = [] {
        parameters_ready();
        class_record *r = class_new("paramtestowner", nullptr, nullptr, long(sizeof(Owner)), nullptr, 0);
        class_obexoffset_set(r, long(offsetof(Owner, obex)));
        class_addmethod(r, as_method(&owner_getvalueof), "getvalueof", atomtype_cant, 0);
        class_addmethod(r, as_method(&owner_setvalueof), "setvalueof", atomtype_cant, 0);
        class_parameter_init(r);
        class_addattr(r, attribute_new("later", S("long"), 0, nullptr, nullptr));
        class_register(S("nobox"), r);
        return r;
    }();
    return c;
}

// An owner with a record and a "valueof" attribute, as parameter mode makes them.
struct Param {
    Owner *owner = nullptr;
    param_object *record = nullptr;
    void *valueof = nullptr;

    Param() {
        owner = static_cast<Owner *>(object_alloc(owner_class()));
        record = static_cast<param_object *>(object_new(S("nobox"), S("param_object"), owner));
        object_obex_storeflags(owner, S("_parameter"), record, 1);
        valueof = kiv::params::attr_param_new(owner, "valueof", S("float64"), 0, nullptr, nullptr);
        object_addattr(owner, valueof);
    }
    ~Param() {
        object_free(owner);
        object_free(record);
    }
    Param(const Param &) = delete;
    Param &operator=(const Param &) = delete;
};

inline std::vector<std::string> texts(long n, const atom *a) {
    std::vector<std::string> out;
    for (long i = 0; i < n; ++i) {
        if (a[i].tag == atomtype_sym)
            out.emplace_back(atom_getsym(&a[i])->name);
        else if (a[i].tag == atomtype_long)
            out.push_back(std::to_string(atom_getlong(&a[i])));
        else
            out.push_back(std::to_string(atom_getfloat(&a[i])));
    }
    return out;
}

// The values of an attribute (of an attribute, when attr is given) as texts.
inline std::vector<std::string> read(void *x, const char *name) {
    long n = 0;
    atom *a = nullptr;
    if (object_attr_getvalueof(x, S(name), &n, &a) != KIV_ERR_NONE) return {"<error>"};
    auto out = texts(n, a);
    if (a) sysmem_freeptr(a);
    return out;
}

inline std::vector<atom> atoms(const char *text) {
    std::vector<atom> v(64);
    short n = 64;
    atoms_fromtext(text, &n, v.data());
    v.resize(size_t(n));
    return v;
}

inline kiv_err write(void *x, const char *name, const char *text) {
    auto v = atoms(text);
    return object_attr_setvalueof(x, S(name), long(v.size()), v.data());
}

}  // namespace kiv::test::params
