// Saving and restoring a hub's parameter values: the restore bracket
// (values are collected by longname, then written together in hub order),
// the blob of hub-stored values, the values dictionary with its JSON text,
// and the patcher's "parameters" dictionary of names and orders.
#include <cmath>
#include <algorithm>
#include <cstring>
#include <vector>

#include "kernel/class_internal.h"
#include "kiv/atomarray.h"
#include "kiv/eventcontext.h"
#include "kiv/jbox.h"
#include "kiv/qelem.h"
#include "patcher/patcherqueries.h"
#include "boxes/undo.h"
#include "kiv/attribute.h"
#include "kiv/class.h"
#include "kiv/dicthelpers.h"
#include "kiv/dictionary.h"
#include "kiv/hashtab.h"
#include "kiv/json.h"
#include "kiv/obex.h"
#include "kiv/object.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "parameters/hub.h"

namespace kiv::params {
namespace {

using kiv::as_method;  // notes the kinds of a method's parameters in checked builds

symbol *S(const char *t) { return gensym(t); }

void *as_result(long v) { return reinterpret_cast<void *>(intptr_t(v)); }

bool in_restore(const HubState *st) { return st->restore_table != nullptr; }

// Stored form: numbers and symbols as they are, a string as its symbol, a
// dictionary as a clone, any other object as the empty symbol.
void to_stored(atom *a) {
    // Numbers and symbols need no change. The atom is converted in place, so callers pass a copy
    // whenever the original must keep its object.
    if (a->tag != atomtype_obj) return;
    void *o = atom_getobj(a);
    if (o && object_classname_compare(o, S("string"))) {
        auto *text = static_cast<const char *>(object_method(o, S("getptr")));
        atom_setsym(a, gensym(text ? text : ""));
    } else if (o && object_classname_compare(o, S("dictionary"))) {
        // The clone keeps the stored value apart from the owner's dictionary, which may change
        // later. The original is not released here.
        atom_setobj(a, dictionary_clone(static_cast<dictionary *>(o)));
    } else {
        atom_setsym(a, psym().empty);
    }
}

// Converts the caller's atoms in place before storing them. An empty value leaves no entry, so
// m_endrestore treats that record as one without a value.
void table_store(hashtab *t, symbol *key, long n, atom *a) {
    if (!t || !key || n <= 0) return;
    for (long i = 0; i < n; ++i) to_stored(&a[i]);
    hashtab_store(t, key, atomarray_new(n, a));
}

// Does nothing for a record without an owner or for an empty value, so callers need not check
// either.
void set_valueof(param_object *r, long n, atom *a) {
    if (r->owner && n > 0) object_attr_setvalueof(r->owner, psym().valueof, n, a);
}

// Writes a value before the curve into the owner as the hub does: the
// record's writing counter keeps the value-changed processing out.
void write_automation(param_object *r, double v) {
    r->parameter_automation_value = v;
    // Ends a running ramp, so that the next tick does not move the value just written.
    r->automation_step = 0;
    // param_hub_value_modified reads this counter and sends no automation record while it is above
    // 0. A counter and not a flag, so that a nested write does not end the protection of the outer
    // one.
    ++r->writing;
    phase_enter(r, 0, true);
    record_write(r, v);
    phase_leave();
    --r->writing;
}

// The atoms stay the property of the array. Callers do not free them and must be done with them
// before the array or the table that holds it goes.
long atomarray_atoms(void *aa, atom **out) {
    long n = 0;
    *out = nullptr;
    if (aa) atomarray_getatoms(static_cast<atomarray *>(aa), &n, out);
    return n;
}

// ---- the bracket ---------------------------------------------------------------------------------

void *m_beginrestore(param_hub *h) {
    // Opens the bracket by seeding the table with the present value of each record that takes
    // part. Values that arrive later replace the seeds by longname, so a parameter missing from
    // the saved data gets back the value it had instead of an arbitrary one.
    HubState *st = h->state;
    // A bracket left open is reported and its collected values are thrown away; the new one starts
    // from fresh seeds.
    if (st->restore_table) {
        cpost("param hub restore -- recursive restore: THIS IS BAD\n");
        object_free(st->restore_table);
    }
    if (st->applying_table) {
        cpost("param hub restore -- recursive restore (inrestore): THIS IS BAD\n");
        object_free(st->applying_table);
    }
    // The list is used twice: its records seed the table and its length sizes it, held between 59
    // and 65521. 10 records ask for 59 and 100000 records for 65521.
    std::vector<param_object *> list = param_hub_list(h);
    // Room for every record, so that storing and finding stay quick.
    st->restore_table = hashtab_new(long(std::min<size_t>(std::max<size_t>(list.size(), 59), 65521)));
    st->applying_table = nullptr;
    // Whether owners run in the plug-in device host, asked once per patcher.
    void *last_patcher = nullptr;
    bool last_in_kivtilde = false;
    // Owners of one patcher tend to follow each other, so the last answer is kept and asked for
    // again when the patcher changes. An owner with no patcher is asked anew each time, since two
    // of those need have nothing in common.
    auto in_kivtilde = [&](param_object *r) {
        void *patcher = nullptr;
        object_obex_lookup(r->owner, psym().hash_p, &patcher);
        if (!patcher || patcher != last_patcher) {
            last_patcher = patcher;
            last_in_kivtilde = object_parameter_is_in_kivtilde(r->owner) != 0;
        }
        return last_in_kivtilde;
    };
    for (param_object *r : list) {
        if (!r->owner) continue;
        // Cleared even for records that take no part. Until m_endrestore sets it again,
        // param_hub_parameter_set drops values for the record.
        r->restored = 0;
        // Hub-stored records take part in any case. Others do so when they are not hidden and
        // their owner runs in the device host.
        bool takes_part = hub_stored(r) || (r->parameter_invisible != 2 && in_kivtilde(r));
        if (!takes_part) continue;
        long n = 0;
        atom *a = nullptr;
        // The first restore seeds an enabled initial value instead of the present one. It is
        // marked as used even when it is empty, so later restores start from what the owner holds.
        if (r->parameter_initial_enable && !r->initial_used && r->parameter_initial) {
            long m = 0;
            atom *init = nullptr;
            atomarray_getatoms(static_cast<atomarray *>(r->parameter_initial), &m, &init);
            if (m > 0) {
                a = static_cast<atom *>(sysmem_newptr(long(sizeof(atom)) * m));
                // Copied because table_store converts atoms in place, which would change the
                // record's own initial value.
                std::memcpy(a, init, sizeof(atom) * size_t(m));
                n = m;
            }
            r->initial_used = 1;
        } else {
            object_attr_getvalueof(r->owner, psym().valueof, &n, &a);
            // An owner answers its value after the curve, while m_endrestore writes indexed
            // records from before it. Without this step the curve would be applied a second time
            // to a value that was not replaced.
            if (n > 0 && indexed(r)) atom_setfloat(a, inverse_curve(r, atom_getfloat(a)));
        }
        table_store(st->restore_table, r->parameter_longname, n, a);
        // The table holds an array made from these atoms, so the block itself is done with.
        if (a) sysmem_freeptr(a);
    }
    return nullptr;
}

// The flag is separate from the bytes, so an empty blob can be told from none.
void free_restore_blob(HubState *st) {
    st->restore_blob.clear();
    st->has_restore_blob = false;
}

void *m_endrestore(param_hub *h) {
    HubState *st = h->state;
    if (!st->restore_table) {
        cpost("param hub restore -- end restore called without begin: THIS IS BAD\n");
        return nullptr;
    }
    // The table changes its role before the first write. With restore_table null, set_automation
    // no longer collects values, and with applying_table set, param_hub_record_automation and
    // param_hub_blob_check keep quiet about the writes that follow.
    st->applying_table = st->restore_table;
    st->restore_table = nullptr;
    if (hashtab_getsize(st->applying_table) > 0) {
        // Values are written in list order, not in the order they arrived, so the result does not
        // depend on how the saved data was sorted.
        for (param_object *r : param_hub_list(h)) {
            if (!r->owner) continue;
            // Set before this record's value is written, so that param_hub_parameter_set accepts
            // what the write causes. Records further down the list stay closed until their turn.
            r->restored = 1;
            void *found = nullptr;
            bool has = r->parameter_longname &&
                       hashtab_lookup(st->applying_table, r->parameter_longname, &found) == KIV_ERR_NONE && found;
            atom *a = nullptr;
            long n = has ? atomarray_atoms(found, &a) : 0;
            // File records that are hidden or live in the outside host are set from the first
            // atom, as a symbol, inside a phase.
            bool host_file = r->parameter_type == 4 &&
                             (r->parameter_invisible == 2 || object_parameter_is_in_Live(r->owner));
            void *indecode = nullptr;
            // This mark is set by m_filerefdecode_begin. While it is present the file value is
            // left alone, for the host-kept files here and for the path used when nothing was
            // stored.
            if (r->parameter_type == 4) object_obex_lookup(r, S("fileref_indecode"), &indecode);
            if (has && n > 0) {
                // Indexed records hold one number from before the curve and go through the
                // automation path. Other values are set on the owner with their whole list of
                // atoms.
                if (indexed(r)) {
                    write_automation(r, atom_getfloat(a));
                } else if (host_file) {
                    if (!indecode) {
                        atom s;
                        atom_setsym(&s, atom_getsym(a));
                        phase_enter(r, 0, true);
                        set_valueof(r, 1, &s);
                        phase_leave();
                    }
                } else {
                    set_valueof(r, n, a);
                }
            } else if (r->parameter_type < 3 && r->parameter_invisible != 2) {
                write_automation(r, r->parameter_liveval);
            } else if (r->parameter_type == 4 && !indecode) {
                // A File record with no stored value falls back on the path kept in the record, or
                // on the empty symbol when there is none, which clears the file.
                atom s;
                atom_setsym(&s, r->parameter_fileref_path ? r->parameter_fileref_path : psym().empty);
                set_valueof(r, 1, &s);
            }
        }
    }
    // Freed after the loop, since the atoms written above belong to arrays in this table.
    object_free(st->applying_table);
    st->applying_table = nullptr;
    // The blob answered by m_getblob during the bracket has no meaning once the values are in the
    // owners.
    free_restore_blob(st);
    return nullptr;
}

// Parameter event contexts of the preset restore: kind 9, phase 5, naming
// the host device.
constexpr int32_t kParameterKind = 9;
constexpr int32_t kPresetRestore = 0x905;
// Combined with the preset variant this gives 0x10000905. m_is_in_endrestorepreset masks with
// 0xFFFF, which leaves 0x905, so the bit does not disturb the comparison.
constexpr int32_t kOwnerBit = 0x10000000;

// The same as m_endrestore, but inside an event context, so code that runs because of a write can
// learn through m_is_in_endrestorepreset that a preset is the cause. Begin and end must stay
// paired around the call.
void *m_endrestorepreset(param_hub *h) {
    eventcontext_begin(kParameterKind, kPresetRestore | kOwnerBit, 0, h->state->plug_device);
    m_endrestore(h);
    eventcontext_end();
    return nullptr;
}

void *m_is_in_endrestorepreset(param_hub *h) {
    // Walks outwards through the enclosing contexts, since a write may have opened others inside.
    // The device is compared too, so a preset restored in another device does not count.
    for (eventcontext *e = eventcontext_get(); e; e = e->enclosing)
        if (e->kind == kParameterKind && (e->variant & 0xFFFF) == kPresetRestore && e->object == h->state->plug_device)
            return as_result(1);
    return nullptr;
}

// Gives up the bracket: the collected values and the blob are dropped and no owner is written.
void *m_endrestorepreset_invalid(param_hub *h) {
    HubState *st = h->state;
    if (st->restore_table) object_free(st->restore_table);
    st->restore_table = nullptr;
    free_restore_blob(st);
    return nullptr;
}

// ---- stored values ---------------------------------------------------------------------------------

// The hub-stored values (null when no record contributed).
dictionary *collect_stored(param_hub *h) {
    // Made when the first value is added, so null tells the caller that nothing was stored.
    // Otherwise the caller owns the result.
    dictionary *d = nullptr;
    for (param_object *r : param_hub_list(h)) {
        if (!r->owner || !hub_stored(r) || r->parameter_bogus != 0) continue;
        // A value already kept in the record is used as it is. The owner is asked when there is
        // none or when the record forbids caching; if the owner then gives nothing, the earlier
        // value stays in use.
        if (!r->stored_value || r->parameter_noblobcache) {
            long n = 0;
            atom *a = nullptr;
            if (object_getvalueof_ext(r->owner, &n, &a, nullptr) == KIV_ERR_NONE && n > 0) {
                if (r->stored_value) object_free(r->stored_value);
                r->stored_value = atomarray_new(n, a);
            }
            if (a) sysmem_freeptr(a);
        }
        if (!r->stored_value) continue;
        long n = 0;
        atom *held = nullptr;
        // A copy, because to_stored works in place and the kept value has to stay as the owner
        // gave it.
        atomarray_copyatoms(static_cast<atomarray *>(r->stored_value), &n, &held);
        if (n > 0) {
            for (long i = 0; i < n; ++i) to_stored(&held[i]);
            if (!d) d = dictionary_new();
            dictionary_appendatomarray(d, r->parameter_longname, atomarray_new(n, held));
        }
        if (held) sysmem_freeptr(held);
    }
    return d;
}

// Int and Enum values come back whole: narrowed to single precision, then
// rounded half away from zero.
void to_whole(atom *a) {
    if (a->tag != atomtype_float) return;
    float f = float(atom_getfloat(a));
    // Adding the half away from zero and cutting off the fraction does the rounding: 2.5 becomes
    // 3.0 and gives 3, -2.5 becomes -3.0 and gives -3, and 2.4 becomes 2.9 and gives 2.
    double v = f < 0 ? double(f) - 0.5 : double(f) + 0.5;
    atom_setlong(a, int64_t(std::trunc(v)));
}

// Works in two ways. Inside a bracket the values go into the restore table and m_endrestore writes
// them. Outside one they go into a table of its own, and the second loop writes them to the owners
// at once.
void apply_stored(param_hub *h, dictionary *s) {
    HubState *st = h->state;
    hashtab *target = st->restore_table ? st->restore_table : hashtab_new(0);
    for (param_object *r : param_hub_list(h)) {
        if (!hub_stored(r) || !r->parameter_longname) continue;
        long n = 0;
        atom *got = nullptr;
        // A value of one atom may read back as that atom alone.
        if (dictionary_getatoms(s, r->parameter_longname, &n, &got) != KIV_ERR_NONE || n <= 0 || !got) continue;
        // The atoms belong to the dictionary, and the conversions below change them in place, so
        // they work on a copy.
        atom *a = static_cast<atom *>(sysmem_newptr(long(sizeof(atom)) * n));
        std::memcpy(a, got, sizeof(atom) * size_t(n));
        if (n > 0) {
            for (long i = 0; i < n; ++i) {
                // Types 1 and 2 hold whole numbers, but saved data may bring them back as floats.
                // This comes before to_stored, which leaves numbers alone.
                if (r->parameter_type == 1 || r->parameter_type == 2) to_whole(&a[i]);
                to_stored(&a[i]);
            }
            hashtab_store(target, r->parameter_longname, atomarray_new(n, a));
        }
        if (a) sysmem_freeptr(a);
    }
    // Inside a bracket the work ends here: the table belongs to the hub and must not be freed.
    if (target == st->restore_table) return;
    // Owners are written after the dictionary has been read to its end, so what an owner does on
    // receiving its value cannot disturb the reading.
    for (param_object *r : param_hub_list(h)) {
        if (!r->owner || !hub_stored(r)) continue;
        void *aa = nullptr;
        if (hashtab_lookup(target, r->parameter_longname, &aa) != KIV_ERR_NONE || !aa) continue;
        atom *a = nullptr;
        long n = atomarray_atoms(aa, &a);
        set_valueof(r, n, a);
    }
    object_free(target);
}

// Fills the restore table and therefore does nothing outside a bracket. The paths reach their
// owners in m_endrestore.
void apply_filerefs(param_hub *h, dictionary *f) {
    HubState *st = h->state;
    if (!st->restore_table) return;
    for (param_object *r : param_hub_list(h)) {
        if (r->parameter_type != 4 || !r->parameter_longname) continue;
        atom a;
        if (dictionary_getatom(f, r->parameter_longname, &a) != KIV_ERR_NONE) continue;
        to_stored(&a);
        hashtab_store(st->restore_table, r->parameter_longname, atomarray_new(1, &a));
    }
}

// File references kept by the hub: hidden File records and those of devices
// in the outside host.
dictionary *collect_filerefs(param_hub *h) {
    dictionary *d = nullptr;
    for (param_object *r : param_hub_list(h)) {
        // A placeholder, marked by a parameter_bogus of 2 or more, stands for a deleted parameter
        // and has no file to save.
        if (r->parameter_type != 4 || r->parameter_bogus >= 2) continue;
        if (r->parameter_invisible != 2 && !(r->owner && object_parameter_is_in_Live(r->owner))) continue;
        // As in collect_stored, the dictionary is made for the first entry, and null means that no
        // record qualified.
        if (!d) d = dictionary_new();
        dictionary_appendsym(d, r->parameter_longname, r->parameter_fileref_path ? r->parameter_fileref_path
                                                                                  : psym().empty);
    }
    return d;
}

// ---- blob ----------------------------------------------------------------------------------------

void *m_getblob(param_hub *h, char **out, long *out_size) {
    HubState *st = h->state;
    // The block answered last time is freed on each call. The hub owns what it hands out, so a
    // caller must copy the bytes before asking again and must not free them.
    if (st->last_blob) sysmem_freeptr(st->last_blob);
    st->last_blob = nullptr;
    if (!out || !out_size) return as_result(-1);
    *out = nullptr;
    *out_size = 0;
    // Inside a bracket that has received a blob, those bytes are given back unchanged. The owners
    // do not hold the new values before m_endrestore, so serializing them here would answer the
    // old state.
    if (in_restore(st) && st->has_restore_blob) {
        long n = long(st->restore_blob.size());
        // At least one byte is allocated, so an empty blob still answers a block that is not null.
        st->last_blob = static_cast<char *>(sysmem_newptr(n > 0 ? n : 1));
        if (n > 0) std::memcpy(st->last_blob, st->restore_blob.data(), size_t(n));
        *out = st->last_blob;
        *out_size = n;
        return nullptr;
    }
    dictionary *d = collect_stored(h);
    if (!d) return as_result(-1);
    sysmem_handle *text = nullptr;
    object_method(d, S("serializeblob"), &text);
    if (text) {
        long n = long(sysmem_handlesize(text));
        // The serialized text comes in a handle. It is moved to a plain block that last_blob can
        // keep and later free, and the handle is released at once.
        char *block = static_cast<char *>(sysmem_newptr(n > 0 ? n : 1));
        if (n > 0) std::memcpy(block, text->data, size_t(n));
        sysmem_freehandle(text);
        *out = block;
        *out_size = n;
        st->last_blob = block;
    }
    object_free(d);
    // Values that could not be serialized leave the output null, and that is reported as -1.
    return as_result(*out ? 0 : -1);
}

void *m_setblob(param_hub *h, const char *bytes, long size) {
    HubState *st = h->state;
    if (!bytes || size <= 0) return nullptr;
    // The raw bytes are kept for m_getblob, which answers them for as long as the bracket is open.
    if (in_restore(st)) {
        st->restore_blob.assign(bytes, bytes + size);
        st->has_restore_blob = true;
    }
    // The serialized text need not end in a zero: read a terminated copy.
    std::vector<char> text(bytes, bytes + size);
    text.push_back('\0');
    dictionary *d = dictionary_new();
    // While this is set, param_hub_blob_check stays quiet, so the device is not told that its blob
    // changed because of the blob it just sent.
    st->in_setblob = true;
    // deserializeblob answers null on success. On failure no value is applied, and the clean-up
    // below still runs.
    if (object_method(d, S("deserializeblob"), as_result(size), text.data()) == nullptr) apply_stored(h, d);
    object_free(d);
    st->in_setblob = false;
    return nullptr;
}

// Sends the stored values through a full save and restore: the owners are serialized, the bytes
// read back into the open bracket, and the result is written to the owners.
void *m_blobtest(param_hub *h) {
    m_beginrestore(h);
    char *bytes = nullptr;
    long size = 0;
    m_getblob(h, &bytes, &size);
    if (bytes) {
        // The bytes belong to the hub and go with the next m_getblob, so a copy is passed on.
        std::vector<char> copy(bytes, bytes + size);
        m_setblob(h, copy.data(), size);
    }
    m_endrestore(h);
    return nullptr;
}

// ---- values dictionary ---------------------------------------------------------------------------

void *m_saveparamstodictionary(param_hub *h, dictionary *d) {
    if (!d) return as_result(-1);
    // The tables are rebuilt first, so that parameters added or removed since the last gather are
    // reflected in the saved list.
    hub_gather(h, false);
    hub_swap(h);
    for (param_object *r : param_hub_index(h)) {
        if (!r) continue;
        // Indexed values are saved from before the curve, as write_automation expects them back.
        // An index entry without an owner is saved as 0.
        dictionary_appendfloat(d, r->parameter_longname, r->owner ? r->parameter_automation_value : 0);
    }
    // The two sub-dictionaries are not freed here, since they belong to the dictionary they were
    // appended to. A kind with no values leaves no key, and the restore looks for each key
    // separately.
    if (dictionary *blob = collect_stored(h)) dictionary_appenddictionary(d, S("blob"), blob);
    if (dictionary *refs = collect_filerefs(h)) dictionary_appenddictionary(d, S("fileref"), refs);
    return nullptr;
}

// The reverse of m_saveparamstodictionary. The three groups of values are collected in one bracket
// and then written together by m_endrestore; names missing from the dictionary keep the seed
// m_beginrestore took.
void *m_restoreparamsfromdictionary(param_hub *h, dictionary *d) {
    if (!d) return as_result(-1);
    std::vector<param_object *> index = param_hub_index(h);
    m_beginrestore(h);
    HubState *st = h->state;
    for (param_object *r : index) {
        if (!r || !r->parameter_longname) continue;
        atom a;
        if (dictionary_getatom(d, r->parameter_longname, &a) != KIV_ERR_NONE) continue;
        // A value that is not a number is skipped, so the seed stays in the table.
        if (a.tag != atomtype_float && a.tag != atomtype_long) continue;
        atom v;
        // The saved number is fitted to the present range and steps of the parameter, which may
        // have changed since it was saved.
        atom_setfloat(&v, quantise(r, clamp_value(r, atom_getfloat(&a))));
        hashtab_store(st->restore_table, r->parameter_longname, atomarray_new(1, &v));
    }
    void *sub = nullptr;
    // With the bracket open, apply_stored adds to the restore table instead of writing to the
    // owners.
    if (dictionary_getdictionary(d, S("blob"), &sub) == KIV_ERR_NONE && sub)
        apply_stored(h, static_cast<dictionary *>(sub));
    sub = nullptr;
    if (dictionary_getdictionary(d, S("fileref"), &sub) == KIV_ERR_NONE && sub)
        apply_filerefs(h, static_cast<dictionary *>(sub));
    m_endrestore(h);
    return nullptr;
}

void *m_saveparamstojson(param_hub *h, sysmem_handle **out) {
    // The handle must come in as null. One that already holds text is refused, so it is neither
    // overwritten nor lost.
    if (!out || *out) return as_result(-1);
    dictionary *d = dictionary_new();
    m_saveparamstodictionary(h, d);
    kiv_err e = dictionary_writejsonstring(d, out);
    object_free(d);
    return as_result(e == KIV_ERR_NONE && *out ? 0 : -1);
}

// Text that cannot be read answers -1 before a bracket is opened, so no value changes.
void *m_restoreparamsfromjson(param_hub *h, const char *text) {
    if (!text) return as_result(-1);
    dictionary *d = dictionary_new();
    void *rv = as_result(-1);
    if (dictionary_readjsonstring(d, 0, text) == KIV_ERR_NONE) rv = m_restoreparamsfromdictionary(h, d);
    object_free(d);
    return rv;
}

// ---- remotes ----------------------------------------------------------------------------------

void *box_of(void *x) {
    void *box = nullptr;
    object_obex_lookup(x, psym().hash_b, &box);
    return box;
}

// Remotes are saved by the path of their box, with the last index they had. A remote without a box
// or a path could not be found again and is left out.
void *m_saveremotestodictionary(param_hub *h, dictionary *d) {
    if (!d) return as_result(-1);
    if (HubTable *c = h->state->cur())
        for (void *remote : c->remotes) {
            void *box = remote && !object_isnogood(remote) ? box_of(remote) : nullptr;
            symbol *path = box ? jbox_get_boxpath(static_cast<jbox *>(box)) : nullptr;
            if (path && path != psym().empty)
                dictionary_appendlong(d, path, object_attr_getlong(remote, S("lastindex")));
        }
    return nullptr;
}

void *m_saveremotestojson(param_hub *h, sysmem_handle **out) {
    if (!out || *out) return as_result(-1);
    dictionary *d = dictionary_new();
    m_saveremotestodictionary(h, d);
    kiv_err e = dictionary_writejsonstring(d, out);
    object_free(d);
    return as_result(e == KIV_ERR_NONE && *out ? 0 : -1);
}

// Tells a remote which parameter index it has; -1 takes the index away. Objects that are gone are
// passed over.
void tell_index(void *remote, long i) {
    if (remote && !object_isnogood(remote)) object_method(remote, S("index"), as_result(i));
}

// Works in three passes: the known remotes lose their index, those named in the dictionary get the
// saved one, and the live ones are then sorted and numbered without gaps.
void *m_restoreremotesfromdictionary(param_hub *h, dictionary *d) {
    if (!d) return as_result(-1);
    void *hash = nullptr;
    if (h->owner) object_obex_lookup(h->owner, S("_remote_hash"), &hash);
    // Without this pass a remote that the dictionary does not name would keep its old index beside
    // the restored ones.
    if (hash) {
        long n = 0;
        symbol **keys = nullptr;
        hashtab_getkeys(static_cast<hashtab *>(hash), &n, &keys);
        for (long i = 0; i < n; ++i) {
            void *remote = nullptr;
            if (hashtab_lookup(static_cast<hashtab *>(hash), keys[i], &remote) == KIV_ERR_NONE) tell_index(remote, -1);
        }
        if (keys) sysmem_freeptr(keys);
    }
    long n = 0;
    symbol **keys = nullptr;
    dictionary_getkeys_ordered(d, &n, &keys);
    for (long i = 0; i < n && h->owner; ++i) {
        int64_t index = 0;
        if (dictionary_getlong(d, keys[i], &index) != KIV_ERR_NONE) continue;
        void *box = jpatcher_resolvebox_boxpath(h->owner, keys[i]);
        // The box may have been deleted or moved since the save; its entry is ignored.
        if (!box) continue;
        // A plain box is a holder and the message goes to the object inside it. Other boxes are
        // themselves the remote.
        void *o = object_classname_compare(box, psym().box) ? jbox_get_object(box) : nullptr;
        tell_index(o ? o : box, long(index));
    }
    if (keys) sysmem_freeptr(keys);
    HubTable *c = h->state->cur();
    if (c && c->remote_count != 0) {
        std::vector<void *> live;
        for (void *r : c->remotes)
            if (r && !object_isnogood(r)) live.push_back(r);
        // Compared as unsigned, so -1 turns into 4294967295 and remotes without an index come
        // last. Indices 2, -1 and 0 are ordered 0, 2, -1 and then told 0, 1 and 2. The sort is
        // stable, so remotes with equal indices keep their order.
        std::stable_sort(live.begin(), live.end(), [](void *a, void *b) {
            return uint32_t(int32_t(object_attr_getlong(a, S("lastindex")))) <
                   uint32_t(int32_t(object_attr_getlong(b, S("lastindex"))));
        });
        c->remotes = live;
        c->remote_count = long(live.size());
        for (size_t i = 0; i < live.size(); ++i) tell_index(live[i], long(i));
    }
    return nullptr;
}

void *m_restoreremotesfromjson(param_hub *h, const char *text) {
    if (!text) return as_result(-1);
    dictionary *d = dictionary_new();
    void *rv = as_result(-1);
    if (dictionary_readjsonstring(d, 0, text) == KIV_ERR_NONE) rv = m_restoreremotesfromdictionary(h, d);
    object_free(d);
    return rv;
}

void *m_getvaluedictionary(param_hub *h, dictionary *d) {
    if (!d) return as_result(-1);
    dictionary *values = dictionary_new();
    void *rv = m_saveparamstodictionary(h, values);
    // After success the values belong to the outer dictionary, so they are freed here just on
    // failure.
    if (rv == nullptr)
        dictionary_appenddictionary(d, S("parameter_values"), values);
    else
        object_free(values);
    return rv;
}

// Makes sure the tables exist and are current before values are matched by name.
void *m_setvaluedictionary(param_hub *h, dictionary *d) {
    param_hub_ensure_tables(h);
    for (param_object *r : param_hub_index(h))
        if (r && r->parameter_bogus >= 2) {
            hub_gather(h, false);
            hub_swap(h);
            // One rebuild deals with the whole list, so the first placeholder found is reason
            // enough and the search ends.
            break;
        }
    void *values = nullptr;
    if (!d || dictionary_getdictionary(d, S("parameter_values"), &values) != KIV_ERR_NONE || !values)
        return as_result(-1);
    return m_restoreparamsfromdictionary(h, static_cast<dictionary *>(values));
}

// ---- the patcher's "parameters" dictionary ------------------------------------------------------

void *m_appendtodictionary(param_hub *h, dictionary *d) {
    // Writes names and orders, not values. Each entry has the form that m_getcachedvalsforboxpath
    // later looks up by box path: long name, short name and order.
    HubState *st = h->state;
    dictionary *entries = nullptr, *overrides = nullptr;
    if (hashtab *reg = param_hub_registry(h->owner)) {
        long n = 0;
        symbol **keys = nullptr;
        hashtab_getkeys(reg, &n, &keys);
        for (long i = 0; i < n; ++i) {
            void *v = nullptr;
            if (hashtab_lookup(reg, keys[i], &v) != KIV_ERR_NONE || !v) continue;
            auto *r = static_cast<param_object *>(v);
            void *valueof = r->owner ? object_attr_get(r->owner, psym().valueof) : nullptr;
            // An owner that answers no valueof object cannot give its path and is left out.
            if (!valueof) continue;
            // Keyed by the owner's path of box ids (what its "valueof" answers
            // for "parameter_path"): the loader looks each parameter up by it.
            // An owner outside any box has no path and keeps its long name.
            symbol *path = object_attr_getsym(valueof, S("parameter_path"));
            if (!path || path == psym().empty) path = r->parameter_longname;
            if (!path) continue;
            atom a[3];
            atom_setsym(&a[0], r->parameter_longname ? r->parameter_longname : psym().empty);
            atom_setsym(&a[1], r->parameter_shortname ? r->parameter_shortname : psym().empty);
            atom_setlong(&a[2], r->parameter_order);
            if (!entries) entries = dictionary_new();
            dictionary_appendatomarray(entries, path, atomarray_new(3, a));
            if (r->overrides) {
                if (!overrides) overrides = dictionary_new();
                // The record keeps its own overrides, so a clone goes into the saved dictionary.
                dictionary_appenddictionary(overrides, path, dictionary_clone(r->overrides));
            }
            // An indexed record now has its names on record, so it no longer counts as dirty.
            if (r->parameter_index >= 0) r->parameter_dirty = 0;
        }
        if (keys) sysmem_freeptr(keys);
    }
    // With a device present the tables are left as they are here; without one they are gathered
    // anew before the banks below are written.
    if (!st->plug_device) {
        hub_gather(h, false);
        hub_swap(h);
    }
    // Without entries the dictionary is not touched, so not even the banks are saved. Banks and
    // overrides sit under fixed keys beside the box paths.
    if (entries) {
        dictionary_appenddictionary(entries, S("parameterbanks"), hub_banks_dictionary(h));
        if (overrides) dictionary_appenddictionary(entries, S("parameter_overrides"), overrides);
        dictionary_appenddictionary(d, S("parameters"), entries);
    }
    return nullptr;
}

// Keeps a copy of the saved names and orders until the boxes ask for theirs through
// m_getcachedvalsforboxpath. An earlier copy is replaced, and a null dictionary just removes it.
void *m_restorefromdictionary(param_hub *h, dictionary *d) {
    HubState *st = h->state;
    if (st->saved_parameters) object_free(st->saved_parameters);
    st->saved_parameters = d ? dictionary_clone(d) : nullptr;
    return nullptr;
}

// The loading context may lie further out, so the enclosing ones are searched as well.
bool loading_now() {
    for (eventcontext *e = eventcontext_get(); e; e = e->enclosing)
        if (e->kind == eventkind_loading) return true;
    return false;
}

// Whether the owner's controller is undoing or redoing a paste-replace.
bool undoing_paste_replace(param_hub *h) {
    void *controller = h->owner ? jpatcher_get_controller(h->owner) : nullptr;
    const char *name = controller ? jpatchercontroller_replayingname(controller) : nullptr;
    if (!name) return false;
    const char *label = nullptr;
    kivelements_getlabel(S("transactions"), S("Paste Replace"), &label);
    // Compared with the label as it is shown. When none is found, the plain text stands in for it.
    return std::strcmp(name, label && *label ? label : "Paste Replace") == 0;
}

// What a placeholder left at the box path keeps: its names and order, then
// its last value; only while a patcher loads or a paste-replace is undone.
void *deleted_values(param_hub *h, symbol *path, dictionary **overrides_out) {
    if (!loading_now() && !undoing_paste_replace(h)) return nullptr;
    param_object *found = nullptr;
    for (param_object *r : param_hub_list(h))
        if (r->deleted_boxpath == path) {
            found = r;
            break;
        }
    // A record that is no longer a placeholder is in use again, and its old names must not be
    // given to a new box.
    if (!found || found->parameter_bogus < 2) return nullptr;
    atom a[4];
    atom_setsym(&a[0], found->parameter_longname ? found->parameter_longname : psym().empty);
    atom_setsym(&a[1], found->parameter_shortname ? found->parameter_shortname : psym().empty);
    atom_setlong(&a[2], found->parameter_order);
    long n = 3;
    if (found->deleted_count > 0 && found->deleted_value) {
        // The answer gets its own copies of the objects in the value. It frees its children later,
        // which would otherwise destroy what the placeholder still keeps.
        std::vector<atom> kept(found->deleted_value, found->deleted_value + found->deleted_count);
        for (atom &k : kept)
            if (k.tag == atomtype_obj && atom_getobj(&k))
                atom_setobj(&k, object_clone(atom_getobj(&k)));
        atomarray *value = atomarray_new(long(kept.size()), kept.data());
        if (value) atomarray_flags(value, ATOMARRAY_FLAG_FREECHILDREN);
        atom_setobj(&a[3], value);
        n = 4;
    }
    if (overrides_out && found->overrides) {
        // An earlier answer may already be there, since m_getcachedvalsforboxpath fills it before
        // it comes here. It is freed before it is replaced.
        if (*overrides_out) object_free(*overrides_out);
        *overrides_out = dictionary_clone(found->overrides);
    }
    atomarray *answer = atomarray_new(n, a);
    // The caller frees the answer, and with it the kept value.
    if (answer && n == 4) atomarray_flags(answer, ATOMARRAY_FLAG_FREECHILDREN);
    return answer;
}

// Answers what was saved for a box path, as an array the caller frees. An answer from the saved
// dictionary can be had once, because its entry is removed; with no entry the search goes on among
// the placeholders.
void *m_getcachedvalsforboxpath(param_hub *h, symbol *path, dictionary **overrides_out) {
    HubState *st = h->state;
    if (overrides_out) *overrides_out = nullptr;
    dictionary *saved = st->saved_parameters;
    if (!path) return nullptr;
    if (!saved) return deleted_values(h, path, overrides_out);
    if (overrides_out) {
        void *ov = nullptr;
        if (dictionary_getdictionary(saved, S("parameter_overrides"), &ov) == KIV_ERR_NONE && ov) {
            auto *od = static_cast<dictionary *>(ov);
            void *mine = nullptr;
            if (dictionary_getdictionary(od, path, &mine) == KIV_ERR_NONE && mine) {
                *overrides_out = dictionary_clone(static_cast<dictionary *>(mine));
                dictionary_deleteentry(od, path);
                // The overrides key goes with its last entry, so no empty dictionary stays behind.
                if (dictionary_getentrycount(od) == 0) dictionary_deleteentry(saved, S("parameter_overrides"));
            }
        }
    }
    void *aa = nullptr;
    if (dictionary_getatomarray(saved, path, &aa) == KIV_ERR_NONE && aa) {
        // Cloned before the entry is deleted, since the array found belongs to the saved
        // dictionary.
        void *copy = object_clone(aa);
        dictionary_deleteentry(saved, path);
        return copy;
    }
    atom a;
    // A list of one atom may read back as that atom, so it is wrapped again and the caller gets an
    // array either way.
    if (dictionary_getatom(saved, path, &a) == KIV_ERR_NONE) {
        to_stored(&a);
        dictionary_deleteentry(saved, path);
        return atomarray_new(1, &a);
    }
    return deleted_values(h, path, overrides_out);
}

// Sets each enabled initial value straight on its owner, with no bracket and no phase around it.
// Records without an owner or with an empty initial value stay as they are.
void *m_backtodefault(param_hub *h) {
    for (param_object *r : param_hub_list(h)) {
        if (!r->owner || !r->parameter_initial_enable || !r->parameter_initial) continue;
        long n = 0;
        atom *a = nullptr;
        atomarray_getatoms(static_cast<atomarray *>(r->parameter_initial), &n, &a);
        if (n > 0) set_valueof(r, n, a);
    }
    return nullptr;
}

// ---- file references ----------------------------------------------------------------------------

// The File record of that name with an owner (not a placeholder), or null.
param_object *fileref_record(param_hub *h, const char *name) {
    if (!name) return nullptr;
    symbol *key = gensym(name);
    for (param_object *r : param_hub_list(h))
        if (r->parameter_type == 4 && r->parameter_bogus < 2 && r->parameter_longname == key && r->owner) return r;
    return nullptr;
}

// The three texts in the record change at once, even during a restore. The path itself goes into
// the restore table when a bracket is open and otherwise to the owner inside a phase. A name that
// matches no File record is ignored.
void set_fileref(param_hub *h, const char *name, symbol *display, symbol *displaypath, symbol *path) {
    param_object *r = fileref_record(h, name);
    if (!r) return;
    r->parameter_fileref_path = path;
    r->parameter_fileref_displayname = display;
    r->parameter_fileref_displaypath = displaypath;
    atom a;
    atom_setsym(&a, path);
    if (in_restore(h->state)) {
        hashtab_store(h->state->restore_table, r->parameter_longname, atomarray_new(1, &a));
        return;
    }
    phase_enter(r, 0, true);
    set_valueof(r, 1, &a);
    phase_leave();
}

// A null text from the host becomes the empty symbol, so the record's fields do not end up null.
symbol *sym_of(const char *t) { return gensym(t ? t : ""); }

void *m_openfileref(param_hub *h, const char *name, const char *display, const char *displaypath, const char *path) {
    set_fileref(h, name, sym_of(display), sym_of(displaypath), sym_of(path));
    return nullptr;
}

void *m_clearfileref(param_hub *h, const char *name) {
    set_fileref(h, name, psym().empty, psym().empty, psym().empty);
    return nullptr;
}

void *m_filerefprogress(param_hub *h, const char *name, long progress) {
    if (param_object *r = fileref_record(h, name)) object_attr_setlong(r->owner, S("filerefprogress"), progress);
    return nullptr;
}

// The output is left untouched when there is no such record, so the caller should set it
// beforehand.
void *m_filerefdecodemode(param_hub *h, const char *name, int *out) {
    if (param_object *r = fileref_record(h, name); r && out) *out = int(object_attr_getlong(r->owner, S("decodemode")));
    return nullptr;
}

// The mark is kept on the record, not on its owner, and m_endrestore looks for it there. While it
// stands, the restore leaves the file value alone, so it has to be followed by
// m_filerefdecode_end.
void *m_filerefdecode_begin(param_hub *h, const char *name) {
    if (param_object *r = fileref_record(h, name)) object_obex_storeflags(r, S("fileref_indecode"), as_result(1), 1);
    return nullptr;
}

void *m_filerefdecode_end(param_hub *h, const char *name) {
    // Storing null takes the mark away, because m_endrestore tests the stored pointer and not
    // whether the key exists.
    if (param_object *r = fileref_record(h, name)) object_obex_storeflags(r, S("fileref_indecode"), nullptr, 1);
    return nullptr;
}

// Runs from the qelem and not inside the change that set it. The device may be gone by then, so it
// is looked up again here.
void blob_task(param_hub *h) {
    if (h->state && h->state->plug_device) object_method(h->state->plug_device, S("blob_changed"));
}

}  // namespace

void hub_restore_new(param_hub *h) { h->state->blob_qelem = qelem_new(h, as_method(&blob_task)); }

// Tells the device about a changed blob when a user changed a value that the hub stores. Changes
// made by a restore or by m_setblob are left out, since the device caused them and would otherwise
// be told of its own data.
void param_hub_blob_check(param_hub *h, param_object *r) {
    HubState *st = h && h->state ? h->state : nullptr;
    if (!st || !r || !hub_stored(r) || st->restore_table || st->applying_table || !r->user_change ||
        !st->plug_device || st->in_setblob)
        return;
    if (st->blob_qelem) qelem_set(st->blob_qelem);
}

// As with the host methods, the parameter kinds are not recorded, so callers have to match the C
// signature behind each name.
void hub_restore_addmethods(class_record *c) {
    struct Row {
        const char *name;
        method fn;
    } rows[] = {
        {"beginrestore", as_method(&m_beginrestore)},
        {"endrestore", as_method(&m_endrestore)},
        {"endrestorepreset", as_method(&m_endrestorepreset)},
        {"is_in_endrestorepreset", as_method(&m_is_in_endrestorepreset)},
        {"saveremotestodictionary", as_method(&m_saveremotestodictionary)},
        {"saveremotestojson", as_method(&m_saveremotestojson)},
        {"restoreremotesfromdictionary", as_method(&m_restoreremotesfromdictionary)},
        {"restoreremotesfromjson", as_method(&m_restoreremotesfromjson)},
        {"endrestorepreset_invalid", as_method(&m_endrestorepreset_invalid)},
        {"getblob", as_method(&m_getblob)},
        {"setblob", as_method(&m_setblob)},
        {"blobtest", as_method(&m_blobtest)},
        {"saveparamstodictionary", as_method(&m_saveparamstodictionary)},
        {"restoreparamsfromdictionary", as_method(&m_restoreparamsfromdictionary)},
        {"saveparamstojson", as_method(&m_saveparamstojson)},
        {"restoreparamsfromjson", as_method(&m_restoreparamsfromjson)},
        {"getvaluedictionary", as_method(&m_getvaluedictionary)},
        {"setvaluedictionary", as_method(&m_setvaluedictionary)},
        {"appendtodictionary", as_method(&m_appendtodictionary)},
        {"restorefromdictionary", as_method(&m_restorefromdictionary)},
        {"getcachedvalsforboxpath", as_method(&m_getcachedvalsforboxpath)},
        {"backtodefault", as_method(&m_backtodefault)},
        {"openfileref", as_method(&m_openfileref)},
        {"clearfileref", as_method(&m_clearfileref)},
        {"filerefprogress", as_method(&m_filerefprogress)},
        {"filerefdecodemode", as_method(&m_filerefdecodemode)},
        {"filerefdecode_begin", as_method(&m_filerefdecode_begin)},
        {"filerefdecode_end", as_method(&m_filerefdecode_end)},
    };
    for (const Row &row : rows) class_addmethod(c, row.fn, row.name, atomtype_cant, 0);
}

void hub_restore_free(param_hub *h) {
    HubState *st = h->state;
    if (!st) return;
    // The qelem goes first, so blob_task cannot run while the rest is being taken apart.
    if (st->blob_qelem) qelem_free(st->blob_qelem);
    st->blob_qelem = nullptr;
    if (st->restore_table) object_free(st->restore_table);
    if (st->applying_table) object_free(st->applying_table);
    if (st->last_blob) sysmem_freeptr(st->last_blob);
    if (st->saved_parameters) object_free(st->saved_parameters);
    // The pointers are cleared, so a second call finds nothing to free.
    st->restore_table = st->applying_table = nullptr;
    st->last_blob = nullptr;
    st->saved_parameters = nullptr;
    free_restore_blob(st);
}

}  // namespace kiv::params
