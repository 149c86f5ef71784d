// A patcher in the snapshot system: it forwards to the parameter hub it
// carries (obex "_parameter_hub") for its own values, hands child snapshots to
// the boxes they name by box path, and always tells its boxes afterwards that
// a snapshot was restored. Also the transform "Patcher to Bpatcher".
#include "patcher/snapshots.h"

#include <string>

#include "kernel/kernel.h"
#include "kernel/class_internal.h"
#include "kiv/dicthelpers.h"
#include "kiv/dictionary.h"
#include "kiv/jpatcher.h"
#include "kiv/kiv.h"
#include "kiv/obex.h"
#include "kiv/qelem.h"
#include "kiv/textfield.h"
#include "kiv/transforms.h"
#include "kiv/typedvalue.h"
#include "patcher/loadbang.h"
#include "patcher/model.h"
#include "patcher/patcherqueries.h"

namespace kiv {

namespace {

symbol *S(const char *s) { return gensym(s); }

// Finds the parameter hub that the other methods here rely on. It gives null when the obex has no
// entry, when the entry is null and when the stored object is no longer valid, so callers need
// only one null test before they send to the hub.
void *hub_of(void *p) {
    static symbol *const key = S("_parameter_hub");
    void *hub = nullptr;
    if (object_obex_lookup(p, key, &hub) != KIV_ERR_NONE || !hub || !object_is_valid(hub))
        return nullptr;
    return hub;
}

// The answer is the hub's own reply to "hasparameters". A patcher without a usable hub answers
// null, which reads as no.
void *m_cansnapshot(void *p) {
    static symbol *const has = S("hasparameters");
    void *hub = hub_of(p);
    return hub ? object_method(hub, has) : nullptr;
}

void *m_snapshotname(void *p) { return jpatcher_get_name(p); }

// The return value is null on success as well as on failure, so a caller has to look at *payload
// to learn whether there is a snapshot. Without a hub, kind, cls and name are left as the caller
// had them.
void *m_createsnapshotpayload(void *p, symbol **kind, symbol **cls, symbol **name, dictionary **payload) {
    static symbol *const patcher = S("patcher"), *const undefined = S("Undefined"),
                         *const get = S("getvaluedictionary"), *const key = S("valuedictionary");
    // Cleared before the hub is looked up, so the early return below can't leave an old pointer in
    // the caller's variable.
    if (payload) *payload = nullptr;
    void *hub = hub_of(p);
    if (!hub || !payload) return nullptr;
    if (kind) *kind = patcher;
    if (cls) *cls = undefined;
    if (name) *name = jpatcher_get_name(p);
    dictionary *values = dictionary_new();
    object_method(hub, get, values);
    dictionary *d = dictionary_new();
    // The hub's values go one level down, under the key that m_applysnapshotpayload reads back.
    // Neither dictionary is freed here, since the outer one is handed to the caller.
    dictionary_appenddictionary(d, key, values);
    *payload = d;
    return nullptr;
}

void set_valid(void *p, symbol *, short, atom *) { object_attr_setlong(p, S("snapshotvalid"), 1); }

// Restores the patcher's own values first, then the children. A missing hub or a missing
// "valuedictionary" skips only the first step.
void *m_applysnapshotpayload(void *p, dictionary *payload) {
    if (payload) {
        void *values = nullptr;
        if (void *hub = hub_of(p);
            hub && dictionary_getdictionary(payload, S("valuedictionary"), &values) == KIV_ERR_NONE && values)
            object_method(hub, S("setvaluedictionary"), values);
        void *children = nullptr;
        if (dictionary_getdictionary(payload, S("childsnapshots"), &children) == KIV_ERR_NONE && children) {
            auto *c = static_cast<dictionary *>(children);
            long count = 0;
            symbol **keys = nullptr;
            dictionary_getkeys_ordered(c, &count, &keys);
            for (long i = 0; i < count; ++i) {
                void *child = nullptr;
                symbol *path = nullptr;
                // An entry that is no dictionary, has no "boxpath" or names a box that can't be
                // found is passed over, and the remaining children are still restored.
                if (dictionary_getdictionary(c, keys[i], &child) != KIV_ERR_NONE || !child) continue;
                if (dictionary_getsym(static_cast<dictionary *>(child), S("boxpath"), &path) != KIV_ERR_NONE) continue;
                void *box = jpatcher_resolvebox_boxpath(p, path);
                if (!box) continue;
                // The message goes to the object inside the box when there is one, otherwise to
                // the box itself.
                void *target = jbox_get_object(box);
                object_method(target ? target : box, S("applysnapshot"), child);
            }
            dictionary_freekeys(c, count, keys);
        }
    }
    // Outside the payload test, so this call and the deferred one below happen for a null payload
    // too.
    jpatcher_aftersnapshotrestore(p);
    // Deferred to the back of the low-priority queue, so "snapshotvalid" is set after this method
    // has returned and after work that was already queued.
    defer_low(p, as_method(&set_valid), nullptr, 0, nullptr);
    return nullptr;
}

// What a file snapshot of this patcher must carry: its origin is the
// patcher's name and its type "patcher" (name and subtype are not asked).
void *m_getsearchdata(void *p, symbol **name, symbol **origin, symbol **type, symbol **subtype) {
    if (name) *name = nullptr;
    if (origin) *origin = jpatcher_get_name(p);
    if (type) *type = S("patcher");
    if (subtype) *subtype = nullptr;
    return nullptr;
}

// Creates the list on first request and finds it in the obex afterwards. When the setup routine
// gives null nothing is stored, so the next call tries again.
void *m_getsnapshotlist(void *p) {
    void *list = nullptr;
    if (object_obex_lookup(p, S("jpatcher_snaphotlist"), &list) == KIV_ERR_NONE && list) return list;
    if (!snapshot_seams().snapshotlist_setup) return nullptr;
    // The list stores itself (and is freed) under its own key; this key only finds it.
    list = snapshot_seams().snapshotlist_setup(p, nullptr);
    if (list) object_obex_storeflags(p, S("jpatcher_snaphotlist"), list, 0);
    return list;
}

// The words of the owning box's text after the class name, as text.
std::string box_arguments(void *p) {
    void *box = jpatcher_get_box(p);
    void *tf = box ? jbox_get_textfield(box) : nullptr;
    const char *text = tf ? textfield_getptr(tf) : nullptr;
    if (!text) return {};
    long argc = 0;
    atom *argv = nullptr;
    atom_setparse(&argc, &argv, text);
    std::string out;
    // The first atom is the class name. A text such as "patcher drums 2" parses to three atoms and
    // yields "drums 2", while "patcher" alone yields an empty string.
    if (argc >= 2 && argv) {
        long size = 0;
        char *t = nullptr;
        // With a null pointer and size zero, atom_gettext allocates the buffer itself. The text is
        // copied into out before that buffer is freed.
        if (atom_gettext(argc - 1, argv + 1, &size, &t, 0) == KIV_ERR_NONE && t) out = t;
        sysmem_freeptr(t);
    }
    sysmem_freeptr(argv);
    return out;
}

// The words as one "args" entry: typed atoms, so no word can add attributes.
void append_args(dictionary *d, const std::string &args) {
    if (args.empty()) return;
    long argc = 0;
    atom *argv = nullptr;
    atom_setparse(&argc, &argv, args.c_str());
    if (argc > 0) dictionary_appendatoms(d, S("args"), argc, argv);
    sysmem_freeptr(argv);
}

// Hands a new dictionary to the caller through d. A patcher with a file is described by its name,
// and one without a file is embedded with its whole content.
void transform_tobpatcher(void *p, symbol *, dictionary **d) {
    if (!d) return;
    const std::string args = box_arguments(p);
    dictionary *r = dictionary_new();
    dictionary_appendsym(r, S("kivclass"), S("bpatcher"));
    auto *rec = static_cast<jpatcher *>(p);
    if (rec->path) {
        symbol *name = jpatcher_get_name(p);
        dictionary_appendsym(r, S("name"), name ? name : S(""));
        append_args(r, args);
    } else {
        dictionary_appendlong(r, S("embed"), 1);
        append_args(r, args);
        jpatcher_appendtodictionary(p, r);
    }
    *d = r;
}

}  // namespace

// The one shared set of hooks. Every entry starts null, so code that calls one tests it first, as
// m_getsnapshotlist does.
SnapshotSeams &snapshot_seams() {
    static SnapshotSeams seams{nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return seams;
}

void patcher_snapshots_addmethods(class_record *c) {
    if (!c) return;
    // These methods take raw C pointers, so they are registered as untyped and can't be reached by
    // ordinary typed messages.
    const short K = atomtype_cant;
    class_addmethod(c, as_method(&m_cansnapshot), "cansnapshot", K, 0);
    class_addmethod(c, as_method(&m_snapshotname), "snapshotname", K, 0);
    class_addmethod(c, as_method(&m_createsnapshotpayload), "createsnapshotpayload", K, 0);
    class_addmethod(c, as_method(&m_applysnapshotpayload), "applysnapshotpayload", K, 0);
    class_addmethod(c, as_method(&m_getsearchdata), "getsearchdata", K, 0);
    class_addmethod(c, as_method(&m_getsnapshotlist), "getsnapshotlist", K, 0);
    class_addtransform(c, as_method(&transform_tobpatcher), "transform_tobpatcher", nullptr,
                       "Patcher to Bpatcher", nullptr);
}

}  // namespace kiv
