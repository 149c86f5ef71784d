// Questions about parameters by name or by box: the param.api box, the
// parameter API calls through a patcher's hub, box classification for the
// mapping overlay, and the hub's bank queries.
#include <cmath>
#include <cstring>
#include <mutex>

#include "kernel/class_internal.h"
#include "kernel/services.h"
#include "kiv/atom.h"
#include "kiv/attribute.h"
#include "kiv/class.h"
#include "kiv/dictionary.h"
#include "kiv/jpatcher.h"
#include "kiv/obex.h"
#include "kiv/object.h"
#include "kiv/outlet.h"
#include "kiv/post.h"
#include "kiv/registration.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "parameters/hub.h"

namespace kiv::params {
namespace {

using kiv::as_method;  // notes the kinds of a method's parameters in checked builds
// Interns a text. Equal texts give the same symbol, which is why names here can be compared by
// pointer.
symbol *S(const char *t) { return gensym(t); }
void *as_result(long v) { return reinterpret_cast<void *>(intptr_t(v)); }

// Asks the patcher's own "gethub" method first and falls back to the parameters service. The class
// check guards the cast: a result that is not a param_hub becomes null, which the callers treat as
// no hub.
param_hub *hub_for(void *patcher) {
    if (!patcher) return nullptr;
    void *hub = own_method(patcher, S("gethub")) ? object_method(patcher, S("gethub")) : nullptr;
    if (!hub) hub = services().parameters.param_hub(patcher);
    return hub && object_classname_compare(hub, psym().param_hub) ? static_cast<param_hub *>(hub) : nullptr;
}

// The object a box holds, else the box itself.
void *held(void *box) {
    if (!box) return nullptr;
    // Only an object whose class name is "box" is asked for its contents; one of another class
    // stands for itself.
    void *o = object_classname_compare(box, psym().box) ? jbox_get_object(box) : nullptr;
    return o ? o : box;
}

// ---- bank queries ------------------------------------------------------------------------------------

const ParamBank *bank_at(param_hub *h, long index) {
    std::vector<ParamBank> *list = param_hub_getbanks(h);
    if (!list) return nullptr;
    // A negative index means bank 0. The search goes by each bank's own index field, not its place
    // in the list, so a gap in the numbering gives null.
    if (index < 0) index = 0;
    for (const ParamBank &b : *list)
        if (b.index == index) return &b;
    return nullptr;
}

// One more than the last bank's index, not the number of entries: banks 0, 1 and 4 give 5. This
// relies on the list ending with the highest index.
void *m_getbankcount(param_hub *h) {
    std::vector<ParamBank> *list = param_hub_getbanks(h);
    return as_result(list && !list->empty() ? list->back().index + 1 : 0);
}

void *m_getbankname(param_hub *h, long index) {
    const ParamBank *b = bank_at(h, index);
    return b ? b->name : psym().empty;
}

// Fills every slot with "-" before the lookup, so an unknown bank or a slot past the eighth still
// holds a valid symbol.
void *m_getbankparamnames(param_hub *h, long index, long count, atom *atoms) {
    for (long i = 0; atoms && i < count; ++i) atom_setsym(&atoms[i], gensym("-"));
    const ParamBank *b = bank_at(h, index);
    for (long i = 0; b && atoms && i < count && i < 8; ++i) atom_setsym(&atoms[i], b->params[i]);
    return nullptr;
}

// Matches the bank's names to records by long name. A slot stays -1 when no record matches, or
// when the match is not a number type or has no index.
void *m_getbankparameters(param_hub *h, long index, long count, int32_t *out) {
    for (long i = 0; out && i < count; ++i) out[i] = -1;
    const ParamBank *b = bank_at(h, index);
    for (long i = 0; b && out && i < count && i < 8; ++i)
        for (param_object *r : param_hub_list(h))
            if (r->parameter_longname == b->params[i]) {
                // The search ends at the first record of that name, even when it does not qualify.
                if (r->parameter_type <= 2 && r->parameter_index >= 0) out[i] = r->parameter_index;
                break;
            }
    return nullptr;
}

// ---- the param.api box -----------------------------------------------------------------------------

struct ParamApi {
    object_header header;
    void *outlet;
    symbol *name;
    void *patcher;
};

class_record *g_api_class = nullptr;

void *api_new(symbol *, long argc, atom *argv) {
    static std::once_flag warned;
    std::call_once(warned, [] { object_warn(nullptr, "the param.api object is unsupported and subject to change."); });
    auto *x = static_cast<ParamApi *>(object_alloc(g_api_class));
    if (!x) return nullptr;
    // Without a symbol argument the box has no name of its own, and "getinfo" then needs one in
    // its message.
    x->name = argc > 0 && argv[0].tag == atomtype_sym ? atom_getsym(&argv[0]) : nullptr;
    x->patcher = psym().hash_p->thing;
    x->outlet = outlet_new(x, nullptr);
    return x;
}

// A name in the message wins over the one the box was made with. Nothing is sent when neither is
// given or the hub does not know the name.
void api_getinfo(ParamApi *x, symbol *, long argc, atom *argv) {
    symbol *name = argc > 0 && argv[0].tag == atomtype_sym ? atom_getsym(&argv[0]) : nullptr;
    if (!name || name == psym().empty) name = x->name;
    if (!name || name == psym().empty) return;
    ParamApiInfo info{};
    if (parameter_api_getinfo(x->patcher, name, &info) != 0) return;
    dictionary *d = dictionary_new();
    dictionary_appendstring(d, S("longname"), info.longname ? info.longname->name : "");
    dictionary_appendstring(d, S("shortname"), info.shortname ? info.shortname->name : "");
    dictionary_appendlong(d, S("type"), info.type);
    dictionary_appendfloat(d, S("min"), info.min);
    dictionary_appendfloat(d, S("max"), info.max);
    // Receivers get the dictionary by a unique registered name that resolves only during the
    // outlet call, so they must take what they need before it returns.
    symbol *reg = symbol_unique();
    object_register(S("dictionary"), reg, d);
    atom a;
    atom_setsym(&a, reg);
    object_retain(d);
    outlet_anything(x->outlet, S("dictionary"), 1, &a);
    object_release(d);
    object_unregister(d);
    object_free(d);
}

}  // namespace

// Returns 0 on success, as its callers test; without a hub it is -1 and info is left untouched.
long parameter_api_getinfo(void *patcher, symbol *name, ParamApiInfo *info) {
    param_hub *h = hub_for(patcher);
    if (!h) return -1;
    return long(intptr_t(object_method(h, S("api_getinfo"), name, info)));
}

void *parameter_api_boxfromparamname(void *patcher, symbol *name) {
    param_hub *h = hub_for(patcher);
    return h ? object_method(h, S("api_box_fromparamname"), name) : nullptr;
}

long parameter_api_verifyparamname(void *patcher, symbol *name) {
    param_hub *h = hub_for(patcher);
    return h ? long(intptr_t(object_method(h, S("api_verify_paramname"), name))) : 0;
}

// Reads the value inside an event context of the record. The caller may pass its own atom in
// *atoms with *count at least 1; otherwise one is allocated and handed over.
long parameter_api_getvalue(void *patcher, symbol *name, long *count, atom **atoms, bool normalised) {
    ParamApiInfo info{};
    if (!hub_for(patcher) || parameter_api_getinfo(patcher, name, &info) != 0 || !info.owner) return -1;
    double plain = 0, norm = 0;
    param_object *r = record_of(info.owner);
    if (r && object_attr_get(info.owner, psym().valueof)) {
        Phase p = phase_of(r);
        if (p.phase == 3) return -1;
        // A read outside any change of the record counts as a touch of it.
        if (p.phase < 0) record_gesture_start(r);
        // Keeps the phase of a change already under way, or starts phase 0. It must be paired with
        // phase_leave, so nothing may return between the two.
        phase_enter(r, p.phase < 0 ? 0 : p.phase, true);
        r->user_change = 0;
        plain = object_attr_getfloat(info.owner, psym().valueof);
        if (r->parameter_type <= 2) {
            // An Enum runs over its item indices: with 5 items, value 2 gives 2 / 4 = 0.5.
            double lo = r->parameter_type == 2 ? 0 : r->parameter_mmin;
            double hi = r->parameter_type == 2 ? double(r->enum_count - 1) : r->parameter_mmax;
            // Sorting the bounds lets a reversed range work: in 10 to 0, value 2 gives (2 - 10) /
            // (0 - 10) = 0.8.
            double v = std::min(std::max(plain, std::min(lo, hi)), std::max(lo, hi));
            norm = hi != lo ? (v - lo) / (hi - lo) : 0;
            // Undoes the exponent curve: with exponent 2, a position of 0.25 becomes 0.5. An
            // exponent of 0 is left out because it would divide by zero.
            if (r->parameter_exponent != 1 && r->parameter_exponent != 0) norm = std::pow(norm, 1 / r->parameter_exponent);
        }
        phase_leave();
    }
    if (!count || !atoms) return -1;
    if (*count < 1 || !*atoms) {
        *atoms = static_cast<atom *>(sysmem_newptrclear(long(sizeof(atom))));
        if (!*atoms) return -1;
        *count = 1;
    }
    atom_setfloat(*atoms, normalised ? norm : plain);
    return 0;
}

long parameter_api_setvalue(void *patcher, symbol *name, void *, atom *value) {
    ParamApiInfo info{};
    if (!hub_for(patcher) || parameter_api_getinfo(patcher, name, &info) != 0 || !info.owner || !value) return -1;
    double x = atom_getfloat(value);
    // Snaps a value that misses a whole number only by float rounding, so 2.99999999 is set as 3
    // while 2.999 stays.
    double whole = std::round(x);
    if (std::fabs(whole - x) < 1.1920928955078125e-07) x = whole;
    object_parameter_value_set(info.owner, 1, nullptr, &x, 0);
    return 0;
}

// Tries the box itself before the object it holds. Only a Float, Int or Enum record that is not
// marked bogus is returned.
param_object *object_parameter_getnumeric(void *context, void *box) {
    if (!context || !box) return nullptr;
    param_object *r = record_of(box);
    if (!r) r = record_of(held(box));
    return r && r->parameter_type < 3 && r->parameter_bogus == 0 ? r : nullptr;
}

// Answers 3 for a visible numeric parameter, 1 for an invisible one, 2 for an object without such
// a record that reports a minimum and maximum, and 0 otherwise.
long parameter_map_boxstate(void *context, void *box) {
    void *o = held(box);
    if (!context || !o) return 0;
    void *enable = object_attr_get(o, psym().parameter_enable);
    if (object_parameter_getnumeric(context, box)) {
        bool hidden = enable && object_attr_getlong(enable, S("invisible"));
        return hidden ? 1 : 3;
    }
    if (enable && object_attr_getlong(o, S("##parameter_hasminmax##"))) return 2;
    return 0;
}

bool parameter_map_isobjectmappable(void *context, void *box, long flag) {
    void *o = held(box);
    void *mappable = nullptr;
    // An entry that exists but holds null opts the object out before its record is looked at; a
    // missing entry does not.
    if (o && object_obex_lookup(o, psym().parameter_mappable, &mappable) == KIV_ERR_NONE && !mappable) return false;
    if (object_parameter_getnumeric(context, box)) return true;
    // With the low byte of flag set, an object whose parameter_enable exists but is off can still
    // qualify through its minimum and maximum.
    if ((flag & 0xFF) == 0 || !o || !object_attr_get(o, psym().parameter_enable) ||
        object_attr_getlong(o, psym().parameter_enable))
        return false;
    return object_attr_getlong(o, S("##parameter_hasminmax##")) != 0;
}

symbol *object_parameter_getlongname(void *context, void *box) {
    param_object *r = object_parameter_getnumeric(context, box);
    if (!r) return nullptr;
    long n = 0;
    atom *a = nullptr;
    symbol *name = nullptr;
    // The name is a symbol, so it stays valid after the atoms that carried it are freed.
    if (object_attr_getvalueof(r, psym().parameter_longname, &n, &a) == KIV_ERR_NONE && n == 1) name = atom_getsym(a);
    if (a) sysmem_freeptr(a);
    return name;
}

// These take native arguments rather than atoms, hence the "cant" type.
void hub_query_addmethods(class_record *c) {
    class_addmethod(c, as_method(&m_getbankcount), "getbankcount", atomtype_cant, 0);
    class_addmethod(c, as_method(&m_getbankname), "getbankname", atomtype_cant, 0);
    class_addmethod(c, as_method(&m_getbankparamnames), "getbankparamnames", atomtype_cant, 0);
    class_addmethod(c, as_method(&m_getbankparameters), "getbankparameters", atomtype_cant, 0);
}

void param_api_classinit() {
    static std::once_flag once;
    std::call_once(once, [] {
        class_record *c = class_new("param.api", as_method(&api_new), nullptr, long(sizeof(ParamApi)), nullptr,
                                    atomtype_gimme, 0);
        if (!c) return;
        class_addmethod(c, as_method(&api_getinfo), "getinfo", atomtype_gimme, 0);
        // api_new allocates from this pointer, so it is set before the class is registered and can
        // be instantiated.
        g_api_class = c;
        class_register(S("box"), c);
    });
}

}  // namespace kiv::params
