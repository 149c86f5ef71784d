// The hub's side tables and services: the patcher's remote objects by
// position, the File parameters by longname, the parameter focus, the
// device-state bits, and the lookups by name the param.api object reads.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "kernel/class_internal.h"
#include "kiv/atomarray.h"
#include "kiv/attribute.h"
#include "kiv/class.h"
#include "kiv/hashtab.h"
#include "kiv/jbox.h"
#include "kiv/jpatcher.h"
#include "kiv/obex.h"
#include "kiv/object.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "parameters/hub.h"
#include "parameters/loader.h"

namespace kiv::params {
namespace {

using kiv::as_method;  // notes the kinds of a method's parameters in checked builds
// Symbols come from gensym, so the same text gives the same pointer and names can be compared with
// ==.
symbol *S(const char *t) { return gensym(t); }
// Packs a number into the pointer-sized slot that methods return and take as arguments. A packed 0
// is the same value as nullptr.
void *as_result(long v) { return reinterpret_cast<void *>(intptr_t(v)); }

// A null object and a failed lookup both come back as nullptr, so callers test just the pointer.
void *obex_get(void *x, symbol *key) {
    void *v = nullptr;
    if (!x || object_obex_lookup(x, key, &v) != KIV_ERR_NONE) return nullptr;
    return v;
}

// Collects the non-null values of the table in key order as hashtab_getkeys gives it. A null table
// gives an empty list.
std::vector<void *> hash_objects(hashtab *t) {
    std::vector<void *> out;
    if (!t) return out;
    long n = 0;
    symbol **keys = nullptr;
    hashtab_getkeys(t, &n, &keys);
    for (long i = 0; i < n; ++i) {
        void *v = nullptr;
        if (hashtab_lookup(t, keys[i], &v) == KIV_ERR_NONE && v) out.push_back(v);
    }
    // The key array was allocated by hashtab_getkeys and is released here; the symbols it pointed
    // to are not.
    if (keys) sysmem_freeptr(keys);
    return out;
}

// The unsigned cast decides the sort order: an index of -1 becomes 4294967295 and so lands after
// every ordinary position.
uint32_t lastindex(void *remote) { return uint32_t(int32_t(object_attr_getlong(remote, S("lastindex")))); }

// Filter shared by the api_ lookups. It leaves out bogus records and types 3 and up, so the type 4
// records listed as file references are not found by name here.
bool api_record(const param_object *r) { return r && r->parameter_type < 3 && r->parameter_bogus == 0; }

// Compares symbol pointers, not text. If two records share a longname, the first in list order
// wins.
param_object *api_find(param_hub *h, symbol *name) {
    for (param_object *r : param_hub_list(h))
        if (api_record(r) && r->parameter_longname == name) return r;
    return nullptr;
}

// ---- remotes and file references ------------------------------------------------------------------

void *m_getremotecount(param_hub *h, int *out) {
    HubTable *c = h->state->cur();
    // A count of -1 marks a table that has not been gathered yet, while 0 is a valid result and
    // triggers no new gather.
    if (!c || c->remote_count == -1) {
        hub_gather(h, false);
        hub_swap(h);
        // The current table is read again because the earlier pointer may be null or refer to the
        // table that was swapped out.
        c = h->state->cur();
    }
    if (out) *out = c && c->remote_count > 0 ? int(c->remote_count) : 0;
    return nullptr;
}

// Finds the remote whose box has the given path and writes its position, or -1 if there is none.
// Unlike the count query it never gathers, so without a current table the answer stays -1.
void *m_getremoteindex(param_hub *h, symbol *path, int *out) {
    if (!out) return nullptr;
    *out = -1;
    HubTable *c = h->state->cur();
    if (!c || !path) return nullptr;
    for (size_t i = 0; i < c->remotes.size(); ++i) {
        void *r = c->remotes[i];
        void *box = r ? obex_get(r, psym().hash_b) : nullptr;
        if (box && jbox_get_boxpath(static_cast<jbox *>(box)) == path) {
            *out = int(i);
            break;
        }
    }
    return nullptr;
}

// Sends relink to the remotes in the current table, in table order, without gathering first.
void *m_resendremotes(param_hub *h) {
    if (HubTable *c = h->state->cur())
        for (void *r : c->remotes)
            if (r) object_method(r, S("relink"));
    return nullptr;
}

// Works as the remote count does: gather and swap on first use, then report the stored count, with
// 0 in place of anything negative.
void *m_getfilerefcount(param_hub *h, int *out) {
    HubTable *c = h->state->cur();
    if (!c || c->fileref_count == -1) {
        hub_gather(h, false);
        hub_swap(h);
        c = h->state->cur();
    }
    if (out) *out = c && c->fileref_count > 0 ? int(c->fileref_count) : 0;
    return nullptr;
}

void *m_getfilerefname(param_hub *h, long i, symbol **out) {
    if (!out) return nullptr;
    *out = psym().empty;
    HubTable *c = h->state->cur();
    // Both bounds are needed: an ungathered count of -1 rejects every index, and the size check
    // protects the vector access. A rejected index leaves the empty symbol in the result.
    if (c && i >= 0 && i < c->fileref_count && size_t(i) < c->filerefs.size()) *out = c->filerefs[size_t(i)]->parameter_longname;
    return nullptr;
}

// ---- focus -------------------------------------------------------------------------------------------

void clear_focus(param_hub *h) {
    HubState *st = h->state;
    // Goes through the attribute setter, and only when the flag is still set, so a record that
    // already lost focus is not set again.
    if (st->focused && st->focused->parameter_focus) object_attr_setlong(st->focused, S("parameter_focus"), 0);
    st->focused = nullptr;
}

void *m_wantsfocus(param_hub *h, param_object *r) {
    // The old focus is dropped first, even when r is the record already focused or is null. A null
    // r therefore just clears the focus.
    clear_focus(h);
    HubState *st = h->state;
    if (r) {
        r->parameter_focus = 1;
        st->focused = r;
        if (void *device = st->plug_device) {
            // A record with index -1 has no position to report, so the device is told
            // deviceselected with 0 instead of focus with an index.
            if (r->parameter_index == -1)
                object_method(device, S("deviceselected"), as_result(0));
            else
                object_method(device, S("focus"), as_result(r->parameter_index));
        }
    }
    return nullptr;
}

void *m_unselectdevice(param_hub *h) {
    clear_focus(h);
    return nullptr;
}

void *m_boxclicked(param_hub *h, void *box) {
    if (!box) return nullptr;
    // For a box, the test is made on the object inside it; anything else, or a box without an
    // object, stands for itself.
    void *o = object_classname_compare(box, psym().box) ? jbox_get_object(box) : nullptr;
    if (!o) o = box;
    bool answers_focus = own_method(o, S("focusgained")) != nullptr;
    // A UI object that has focusgained and is a parameter leaves the current focus untouched. If
    // any of the three conditions fails, the click clears the focus.
    if (class_is_ui(object_class(o)) && answers_focus && object_parameter_is_parameter(o)) return nullptr;
    clear_focus(h);
    if (!answers_focus) {
        void *patcher = obex_get(o, psym().hash_p);
        if (void *view = patcher ? jpatcher_get_firstview(patcher) : nullptr) object_method(view, S("select"));
    }
    if (void *device = h->state->plug_device) object_method(device, S("deviceselected"));
    return nullptr;
}

// ---- device state ---------------------------------------------------------------------------------

void *m_getdevicestate(param_hub *h) {
    HubState *st = h->state;
    // Without a device the stored bits are the answer. With one, its reply replaces them, and a
    // failed call or an unexpected atom type stores 0.
    if (!st->plug_device) return as_result(st->device_state);
    atom rv{};
    int64_t state = 0;
    if (object_method_typed(st->plug_device, S("getdevicestate"), 0, nullptr, &rv) == KIV_ERR_NONE) {
        if (rv.tag == atomtype_long) {
            state = atom_getlong(&rv);
        } else if (rv.tag == atomtype_float) {
            state = int64_t(atom_getfloat(&rv));
        } else if (rv.tag == atomtype_sym) {
            const char *text = atom_getsym(&rv)->name;
            char *end = nullptr;
            long long v = std::strtoll(text, &end, 10);
            // The whole text must be a number: "12" gives 12, while "12x" or text with no digits
            // is posted and counts as 0.
            if (end == text || *end) {
                post("%s: bad number", text);
                v = 0;
            }
            state = v;
        }
    }
    st->device_state = int32_t(state);
    return as_result(st->device_state);
}

void *m_devicestate(param_hub *h, long bits, long set) {
    HubState *st = h->state;
    // Sets or clears just the given bits. From state 5, bits 2 with set gives 7, and bits 4
    // without set gives 1.
    int32_t next = set ? (st->device_state | int32_t(bits)) : (st->device_state & ~int32_t(bits));
    // Records are notified only on a real change, and the new state is stored before the first of
    // them hears of it.
    if (next == st->device_state) return nullptr;
    st->device_state = next;
    for (param_object *r : param_hub_list(h)) object_notify(r, S("devicestatechanged"), as_result(next));
    return nullptr;
}

// ---- param.api lookups ----------------------------------------------------------------------------

void *m_api_getparamcount(param_hub *h) {
    long n = 0;
    for (param_object *r : param_hub_list(h))
        if (api_record(r)) ++n;
    return as_result(n);
}

void *m_api_getparamnames(param_hub *h) {
    // Uses the same filter and list as api_getparamcount, so the array length matches that count
    // while the list is unchanged. Each call makes a new array and keeps no reference to it here.
    auto *names = atomarray_new(0, nullptr);
    for (param_object *r : param_hub_list(h))
        if (api_record(r)) {
            atom a;
            atom_setsym(&a, r->parameter_longname);
            atomarray_appendatom(names, &a);
        }
    return names;
}

void *m_api_verify_paramname(param_hub *h, symbol *name) { return as_result(api_find(h, name) ? 1 : 0); }

void *m_api_box_fromparamname(param_hub *h, symbol *name) {
    param_object *r = api_find(h, name);
    if (!r || !r->owner) return nullptr;
    void *box = obex_get(r->owner, psym().hash_b);
    // Falls back to the owner itself when it has no box entry, so null means no matching record or
    // no owner.
    return box ? box : r->owner;
}

void *m_api_getinfo(param_hub *h, symbol *name, ParamApiInfo *out) {
    param_object *r = api_find(h, name);
    // Failure is -1 and success is 0, returned as nullptr. On failure the caller's struct is left
    // unwritten.
    if (!r || !out) return as_result(-1);
    out->owner = r->owner;
    out->longname = r->parameter_longname;
    out->shortname = r->parameter_shortname;
    out->type = int32_t(object_attr_getlong(r, S("parameter_type")));
    out->min = object_attr_getfloat(r, S("parameter_mmin"));
    out->max = object_attr_getfloat(r, S("parameter_mmax"));
    return nullptr;
}

// ---- patcher-wide services ----------------------------------------------------------------------

long learning_visit(void *arg, void *obj) {
    // Objects without a learning attribute are passed over. The 0 or 1 to store travels in the
    // pointer argument.
    if (obj && object_attr_get(obj, S("learning"))) object_attr_setlong(obj, S("learning"), long(intptr_t(arg)));
    return 0;
}

void *m_enablemapping(param_hub *h, long on) {
    if (h->owner && own_method(h->owner, S("iterate")))
        object_method(h->owner, S("iterate"), as_method(&learning_visit), as_result(on ? 1 : 0), as_result(1), nullptr);
    return nullptr;
}

long bogus_visit(void *, void *obj) {
    param_object *r = obj ? record_of(obj) : nullptr;
    if (!r) return 0;
    // The record stays behind as a placeholder with its value and box path.
    param_owner_gone(r);
    // The entry is removed only after param_owner_gone has handled the record; objects without a
    // record never get this far.
    object_obex_chuck(obj, psym()._parameter);
    return 0;
}

// Walks the patcher passed in, which need not be the hub's owner. Nothing happens if it is null or
// has no iterate method.
void *m_bogusify(param_hub *, void *patcher) {
    if (patcher && own_method(patcher, S("iterate")))
        object_method(patcher, S("iterate"), as_method(&bogus_visit), nullptr, as_result(1), nullptr);
    return nullptr;
}

}  // namespace

// Fills the remote and file reference parts of t. The file references are picked from t.params, so
// that list must be filled before this call.
void hub_side_build(param_hub *h, HubTable &t, bool keep_new_out) {
    t.remote_count = 0;
    t.remotes.clear();
    auto *hash = static_cast<hashtab *>(obex_get(h->owner, S("_remote_hash")));
    std::vector<void *> list;
    HubTable *cur = h->state->cur();
    // The table being built cannot serve as its own source, since its remotes were cleared above.
    // Without a gathered current table the full hash is used.
    if (keep_new_out && cur && cur != &t && cur->remote_count >= 0) {
        // Remotes directly in the owner patcher are taken from the current table, and all others
        // from the hash. A remote that is in the owner and only in the hash is thereby left out,
        // and the opposite tests keep one remote from entering through both loops.
        for (void *r : cur->remotes)
            if (r && obex_get(r, psym().hash_p) == h->owner) list.push_back(r);
        for (void *r : hash_objects(hash)) {
            void *p = obex_get(r, psym().hash_p);
            if (!p || p != h->owner) list.push_back(r);
        }
    } else if (hash) {
        list = hash_objects(hash);
    }
    // A stable sort keeps remotes with equal lastindex in the order they were collected. The
    // resulting positions are what getremoteindex reports.
    std::stable_sort(list.begin(), list.end(), [](void *a, void *b) { return lastindex(a) < lastindex(b); });
    t.remotes = list;
    t.remote_count = long(list.size());
    t.filerefs.clear();
    for (param_object *r : t.params)
        if (r->parameter_type == 4 && r->parameter_bogus == 0) t.filerefs.push_back(r);
    t.fileref_count = long(t.filerefs.size());
}

// The handlers above are local to this file and are reached through these names, so renaming a row
// changes what callers must send.
void hub_side_addmethods(class_record *c) {
    struct Row {
        const char *name;
        method fn;
    } rows[] = {
        {"getremotecount", as_method(&m_getremotecount)},
        {"getremoteindex", as_method(&m_getremoteindex)},
        {"resendremotes", as_method(&m_resendremotes)},
        {"getfilerefcount", as_method(&m_getfilerefcount)},
        {"getfilerefname", as_method(&m_getfilerefname)},
        {"wantsfocus", as_method(&m_wantsfocus)},
        {"boxclicked", as_method(&m_boxclicked)},
        {"unselectdevice", as_method(&m_unselectdevice)},
        {"devicestate", as_method(&m_devicestate)},
        {"getdevicestate", as_method(&m_getdevicestate)},
        {"api_getparamcount", as_method(&m_api_getparamcount)},
        {"api_getparamnames", as_method(&m_api_getparamnames)},
        {"api_verify_paramname", as_method(&m_api_verify_paramname)},
        {"api_box_fromparamname", as_method(&m_api_box_fromparamname)},
        {"api_getinfo", as_method(&m_api_getinfo)},
        {"enablemapping", as_method(&m_enablemapping)},
        {"bogusify", as_method(&m_bogusify)},
    };
    // Several handlers take raw C pointers, such as the int and symbol results, so a caller's
    // arguments have to match the C signature exactly.
    for (const Row &row : rows) class_addmethod(c, row.fn, row.name, atomtype_cant, 0);
}

}  // namespace kiv::params
