// Attribute filters: the clipping filter (scale, then clamp to a range, then
// round to the attribute's number kind) and the procedure filter, and the calls
// that put them on an attribute's way in or out.
#include <cmath>
#include <cstddef>
#include <limits>

#include "kernel/attribute.h"
#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kiv/atom.h"
#include "kiv/symbol.h"

namespace kiv {
namespace {

// Settings of one clipping filter. attr_filter_classes_define publishes the fields below header by
// name, type string and offsetof, so a field's C++ type and its entry in that table must change
// together.
struct clip_filter {
    object_header header;
    symbol *type;
    double scale;
    double min;
    double max;
    // Switches held as chars and tested for nonzero. While one is 0, the matching scale, min or
    // max is ignored.
    char usescale;
    char usemin;
    char usemax;
};

struct proc_filter {
    object_header header;
    method procedure;
};

// Null until attr_filter_classes_define has run. Until then clip_new and proc_new answer null, so
// no filter can be added.
class_record *g_clip_class = nullptr;
class_record *g_proc_class = nullptr;

// Casting a NaN or an out-of-range double to int64_t is undefined in C++, so those cases are
// settled before the cast. In range the fraction is dropped: 2.9 gives 2 and -2.9 gives -2.
int64_t truncate_toward_zero(double v) {
    if (std::isnan(v)) return 0;
    // As a double this literal rounds up to 2 to the 63rd, the first value too large for int64_t,
    // so the test needs >= and not >.
    if (v >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
    if (v <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
    return int64_t(v);
}

enum class number_kind { integer, real, other };

// Compares symbol pointers, which works because gensym gives one symbol per name. Null and
// unlisted types fall through to other.
number_kind kind_of(const symbol *type) {
    static symbol *const t_char = gensym("char"), *const t_long = gensym("long"), *const t_int32 = gensym("int32"),
                         *const t_atom_long = gensym("atom_long"), *const t_float32 = gensym("float32"),
                         *const t_float64 = gensym("float64");
    if (type == t_char || type == t_long || type == t_int32 || type == t_atom_long) return number_kind::integer;
    if (type == t_float32 || type == t_float64) return number_kind::real;
    return number_kind::other;
}

// ---- the clipping filter ------------------------------------------------------------------------

void *clip_new() {
    if (!g_clip_class) return nullptr;
    auto *x = static_cast<clip_filter *>(object_alloc(g_clip_class));
    if (!x) return nullptr;
    x->type = gensym("float64");
    x->scale = 1.0;
    x->min = 0.0;
    x->max = 1.0;
    x->usescale = 0;
    x->usemin = 1;
    x->usemax = 1;
    return x;
}

// Rewrites the atoms in place. The maximum is applied last, so it wins when the limits cross: with
// min 5 and max 1, a 3 becomes 5 and then 1. With scale 2 and range 0 to 1, 0.7 becomes 1.4 and
// then 1.
long clip_filter_method(clip_filter *x, symbol *, long count, atom *atoms, void *, void *) {
    if (!x) return KIV_ERR_INVALID_PTR;
    if (count <= 0 || !atoms) return KIV_ERR_NONE;
    number_kind kind = kind_of(x->type);
    for (long i = 0; i < count; i++) {
        double v = atom_getfloat(&atoms[i]);
        if (x->usescale) v *= x->scale;
        // A NaN fails both comparisons and passes the limits unchanged; an integer attribute then
        // gets 0 from truncate_toward_zero.
        if (x->usemin && v < x->min) v = x->min;
        if (x->usemax && v > x->max) v = x->max;
        // For the kind other neither branch runs and the atom keeps what it held, so symbols and
        // objects pass through untouched.
        if (kind == number_kind::integer)
            atom_setlong(&atoms[i], truncate_toward_zero(v));
        else if (kind == number_kind::real)
            atom_setfloat(&atoms[i], v);
    }
    return KIV_ERR_NONE;
}

// ---- the procedure filter ---------------------------------------------------------------------------

void *proc_new(method procedure) {
    // A null procedure is accepted here; proc_filter_method then answers KIV_ERR_INVALID_PTR when
    // the filter runs.
    if (!g_proc_class) return nullptr;
    auto *x = static_cast<proc_filter *>(object_alloc(g_proc_class));
    if (!x) return nullptr;
    x->procedure = procedure;
    return x;
}

// Reorders the arguments: the filter message brings count and atoms first, while the procedure
// takes owner and attribute first. run_filter drops the result, so a procedure can change values
// but cannot refuse a write.
long proc_filter_method(proc_filter *x, symbol *, long count, atom *atoms, void *owner, void *attr) {
    if (!x || !x->procedure || !owner || !attr) return KIV_ERR_INVALID_PTR;
    return method_as<attr_filter_procedure>(x->procedure)(owner, attr, count, atoms);
}

void *proc_setproc(proc_filter *x, method procedure) {
    x->procedure = procedure;
    return nullptr;
}

method proc_getproc(proc_filter *x) { return x->procedure; }

void *filter_clone(void *x) { return object_clone_generic(x); }

void filter_free(void *) {}

// ---- installing ---------------------------------------------------------------------------------------

kiv_err add_clip(void *attr, bool set, bool usescale, double scale, double min, double max, long usemin,
                 long usemax) {
    if (!attr) return KIV_ERR_GENERIC;
    auto *f = static_cast<clip_filter *>(clip_new());
    if (!f) return KIV_ERR_GENERIC;
    symbol *type = attr_gettype(attr);
    // The type is copied when the filter is made; a later settype on the attribute does not reach
    // the filter. Without a type the float64 from clip_new stays.
    if (type) f->type = type;
    f->min = min;
    f->max = max;
    // Reduced to 0 or 1 before narrowing, since a plain conversion to char would turn 256 into 0.
    f->usemin = usemin ? 1 : 0;
    f->usemax = usemax ? 1 : 0;
    if (usescale) {
        f->scale = scale;
        f->usescale = 1;
    }
    kiv_err r = attr_filter_install(attr, f, set);
    // Once installed, the filter belongs to the attribute, which frees it along with itself. After
    // a failure it still belongs here and would leak.
    if (r != KIV_ERR_NONE) object_free(f);
    return r;
}

kiv_err add_proc(void *attr, method procedure, bool set) {
    if (!attr) return KIV_ERR_GENERIC;
    void *f = proc_new(procedure);
    if (!f) return KIV_ERR_GENERIC;
    kiv_err r = attr_filter_install(attr, f, set);
    if (r != KIV_ERR_NONE) object_free(f);
    return r;
}

}  // namespace

class_record *attr_filter_clip_class() { return g_clip_class; }
class_record *attr_filter_proc_class() { return g_proc_class; }

// Makes the two filter classes (once, from attributes_classinit). The clipping
// filter's fields are also offset attributes of its class.
void attr_filter_classes_define() {
    // attr_offset_new below answers null until the attr_offset class exists, so define_classes has
    // to run first; otherwise the fields would silently be missing.
    class_record *c = class_new("attr_filter_clip", as_method(&clip_new), as_method(&filter_free),
                                long(sizeof(clip_filter)), nullptr, atomtype_cant, 0);
    if (c) {
        class_addmethod(c, as_method(&clip_filter_method), "filter", atomtype_cant, 0);
        class_addmethod(c, as_method(&filter_clone), "object_clone", atomtype_cant, 0);
        struct field {
            const char *name;
            const char *type;
            size_t offset;
        };
        const field fields[] = {
            {"type", "symbol", offsetof(clip_filter, type)},       {"scale", "float64", offsetof(clip_filter, scale)},
            {"min", "float64", offsetof(clip_filter, min)},         {"max", "float64", offsetof(clip_filter, max)},
            {"usescale", "char", offsetof(clip_filter, usescale)}, {"usemin", "char", offsetof(clip_filter, usemin)},
            {"usemax", "char", offsetof(clip_filter, usemax)}};
        for (const field &f : fields)
            if (void *a = attr_offset_new(f.name, gensym(f.type), 0, nullptr, nullptr, long(f.offset)))
                if (class_addattr(c, a) != KIV_ERR_NONE) object_free(a);
    }
    g_clip_class = c;

    c = class_new("attr_filter_proc", as_method(&proc_new), as_method(&filter_free), long(sizeof(proc_filter)),
                  nullptr, atomtype_cant, 0);
    if (c) {
        class_addmethod(c, as_method(&proc_filter_method), "filter", atomtype_cant, 0);
        class_addmethod(c, as_method(&proc_setproc), "setproc", atomtype_cant, 0);
        class_addmethod(c, as_method(&proc_getproc), "getproc", atomtype_cant, 0);
        class_addmethod(c, as_method(&filter_clone), "object_clone", atomtype_cant, 0);
    }
    g_proc_class = c;
}

}  // namespace kiv

using namespace kiv;

void *attr_filter_clip_new(void) { return clip_new(); }

void *attr_filter_proc_new(method procedure) { return proc_new(procedure); }

kiv_err attr_addfilterset_clip(void *attr, double min, double max, long usemin, long usemax) {
    return add_clip(attr, true, false, 1.0, min, max, usemin, usemax);
}

kiv_err attr_addfilterget_clip(void *attr, double min, double max, long usemin, long usemax) {
    return add_clip(attr, false, false, 1.0, min, max, usemin, usemax);
}

kiv_err attr_addfilterset_clip_scale(void *attr, double scale, double min, double max, long usemin, long usemax) {
    return add_clip(attr, true, true, scale, min, max, usemin, usemax);
}

kiv_err attr_addfilterget_clip_scale(void *attr, double scale, double min, double max, long usemin, long usemax) {
    return add_clip(attr, false, true, scale, min, max, usemin, usemax);
}

kiv_err attr_addfilter_clip(void *attr, double min, double max, long usemin, long usemax) {
    return attr_addfilterset_clip(attr, min, max, usemin, usemax);
}

// The set side scales and clips, and the get side multiplies by 1 / scale with both limits off, so
// readers see the caller's units. With scale 0.01 and range 0 to 1, writing 50 stores 0.5 and
// reads back as 50; writing 150 stores 1 and reads back as 100.
kiv_err attr_addfilter_clip_scale(void *attr, double scale, double min, double max, long usemin, long usemax) {
    kiv_err r = attr_addfilterset_clip_scale(attr, scale, min, max, usemin, usemax);
    if (r != KIV_ERR_NONE) return r;
    return attr_addfilterget_clip_scale(attr, 1.0 / scale, 0, 0, 0, 0);
}

kiv_err attr_addfilterset_proc(void *attr, method procedure) { return add_proc(attr, procedure, true); }

// Installs a set filter, as attr_addfilterset_proc does: plug-ins written
// against this call rely on their procedure seeing the values written.
kiv_err attr_addfilterget_proc(void *attr, method procedure) { return add_proc(attr, procedure, true); }
