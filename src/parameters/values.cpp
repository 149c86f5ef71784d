// Parameter values: the "valueof" attribute of a parameter object.
#include <cmath>

#include "kiv/atom.h"
#include "kiv/object.h"
#include "kiv/sysmem.h"
#include "parameters/paramobject.h"

namespace kiv::params {

kiv_err valueof_get(void *owner, void *, long *count, atom **atoms) {
    param_object *r = record_of(owner);
    if (!r || r->parameter_type > PARAM_TYPE_ENUM) return object_getvalueof_ext(owner, count, atoms, nullptr);
    long n = 0;
    atom *a = nullptr;
    double v = 0;
    if (object_getvalueof_ext(owner, &n, &a, nullptr) == KIV_ERR_NONE && n > 0 && a) v = atom_getfloat(a);
    if (a) sysmem_freeptr(a);
    if (!*count || !*atoms) *atoms = static_cast<atom *>(sysmem_newptrclear(sizeof(atom)));
    if (!*atoms) return KIV_ERR_OUT_OF_MEMORY;
    *count = 1;
    atom_setfloat(*atoms, r->parameter_type == PARAM_TYPE_FLOAT ? v : std::floor(v));
    return KIV_ERR_NONE;
}

kiv_err valueof_set(void *owner, void *, long count, atom *atoms) {
    if (count < 1 || !atoms || !record_of(owner)) return KIV_ERR_NONE;
    return object_setvalueof_ext(owner, count, atoms, nullptr);
}

}  // namespace kiv::params

namespace kiv::params {
namespace {
void range_of(const param_object *r, double &lo, double &hi) {
    if (r->parameter_type == PARAM_TYPE_ENUM) {
        lo = 0;
        hi = r->enum_count - 1;
    } else {
        lo = r->parameter_mmin;
        hi = r->parameter_mmax;
    }
}
}  // namespace

double clamp_value(const param_object *r, double v) {
    double lo, hi;
    range_of(r, lo, hi);
    if (v <= lo) return lo;
    if (v >= hi) return hi;
    return v;
}

double exponent_curve(const param_object *r, double v) {
    double lo, hi;
    range_of(r, lo, hi);
    v = clamp_value(r, v);
    if (r->parameter_exponent == 1 || hi == lo) return v;
    return lo + (hi - lo) * std::pow((v - lo) / (hi - lo), r->parameter_exponent);
}

double inverse_curve(const param_object *r, double v) {
    double lo, hi;
    range_of(r, lo, hi);
    v = clamp_value(r, v);
    if (r->parameter_exponent == 1 || hi == lo || r->parameter_exponent == 0) return v;
    return lo + (hi - lo) * std::pow((v - lo) / (hi - lo), 1.0 / r->parameter_exponent);
}

}  // namespace kiv::params
