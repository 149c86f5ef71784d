// Attribute tables and access by name: the class and instance tables, finding
// an attribute for a name or a message, reading and writing values by name with
// the changed mark and the notifications, the typed wrappers, and the hooks
// through which classes, dispatch and cloning reach attributes.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "kernel/attribute.h"
#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kernel/legacy.h"
#include "kernel/services.h"
#include "kernel/string.h"
#include "kiv/atom.h"
#include "kiv/hashtab.h"
#include "kiv/obex.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

namespace kiv {
namespace {

// Names interned once and then compared by pointer: make_readonly tests a class name against the
// hashtab member, and hook_class_attributes_register tests attribute names against style and
// parentstyle the same way.
struct TableSymbols {
    symbol *attributes, *attr_added, *attr_deleted, *attr_modified, *attr_get, *attr_gettarget, *attr_getnames,
        *dumpout, *sticky_attr, *style, *parentstyle, *deflt, *defaultname, *stylenames, *file, *hashtab, *t_long,
        *t_symbol;
};

// The local static is built by the first call, and the language makes other threads wait until
// that is finished. attribute_tables_install calls this early, so later lookups find the names
// ready.
const TableSymbols &tsym() {
    static const TableSymbols s = [] {
        TableSymbols k{};
        k.attributes = gensym("attributes");
        k.attr_added = gensym("attr_added");
        k.attr_deleted = gensym("attr_deleted");
        k.attr_modified = gensym("attr_modified");
        k.attr_get = gensym("attr_get");
        k.attr_gettarget = gensym("attr_gettarget");
        k.attr_getnames = gensym("attr_getnames");
        k.dumpout = gensym("dumpout");
        k.sticky_attr = gensym("sticky_attr");
        k.style = gensym("style");
        k.parentstyle = gensym("parentstyle");
        k.deflt = gensym("default");
        k.defaultname = gensym("defaultname");
        k.stylenames = gensym("stylenames");
        k.file = gensym("file");
        k.hashtab = gensym("hashtab");
        k.t_long = gensym("long");
        k.t_symbol = gensym("symbol");
        return k;
    }();
    return s;
}

constexpr long class_table_slots = 101;
constexpr long instance_table_slots = 7;
// Size of the stack buffers. set_array moves to an allocated block beyond this many values, while
// object_attr_touch_parse treats it as a hard limit.
constexpr long local_atoms = 256;

// ---- seams ------------------------------------------------------------------------------------------

long isnewex_none(void *) { return 0; }
void *box_heldobject_none(void *) { return nullptr; }
void prototype_enter_none(class_record *, void *) {}

// Fills the three seams with stubs so that resolve and the registration hook can call them without
// a null check. With the stub, isnewex answers 0 and resolve never looks beyond the object it was
// given.
AttributeSeams default_seams() {
    AttributeSeams s{};
    s.isnewex = isnewex_none;
    s.box_heldobject = box_heldobject_none;
    s.prototype_enter = prototype_enter_none;
    return s;
}

AttributeSeams g_seams = default_seams();

// ---- tables ---------------------------------------------------------------------------------------------

void *table_value(hashtab *t, symbol *key) {
    void *v = nullptr;
    // A null table, a null key, a missing key and a stored null all come out as null, so callers
    // can pass an unchecked table but cannot tell these cases apart.
    if (!t || !key || hashtab_lookup(t, key, &v) != KIV_ERR_NONE) return nullptr;
    return v;
}

// The object's instance table, or null.
hashtab *instance_table(void *x) {
    void *t = nullptr;
    // The table lives in the object's obex under the name "attributes". An object that never got
    // an attribute of its own has none, and that is a normal answer rather than an error.
    if (object_obex_lookup(x, tsym().attributes, &t) != KIV_ERR_NONE) return nullptr;
    return static_cast<hashtab *>(t);
}

// Tables are made once per object even when two threads add its first attribute.
std::mutex g_table_creation;

hashtab *instance_table_enforce(void *x) {
    if (hashtab *t = instance_table(x)) return t;
    std::lock_guard<std::mutex> lock(g_table_creation);
    // Asked again under the lock, because another thread may have stored a table between the first
    // lookup and taking the lock. Without this the second thread would store a fresh table over
    // one that already holds attributes.
    if (hashtab *t = instance_table(x)) return t;
    hashtab *t = hashtab_new(instance_table_slots);
    if (!t) return nullptr;
    if (object_obex_store(x, tsym().attributes, t) != KIV_ERR_NONE) {
        // The store failed, so the object does not hold the new table and it has to be freed here.
        object_free(t);
        return nullptr;
    }
    return t;
}

// Keys and values of a table, copied so that the table may change meanwhile.
std::vector<std::pair<symbol *, void *>> table_entries(hashtab *t) {
    std::vector<std::pair<symbol *, void *>> out;
    // A null table gives an empty list, so callers loop over the result without testing the table
    // first.
    if (!t) return out;
    long count = 0;
    symbol **keys = nullptr;
    // The call hands out a block of keys, which is freed below once each key and its value have
    // been copied. Keys whose value is null are left out of the result.
    hashtab_getkeys(t, &count, &keys);
    for (long i = 0; i < count; i++)
        if (void *v = table_value(t, keys[i])) out.emplace_back(keys[i], v);
    sysmem_freeptr(keys);
    return out;
}

// ---- class methods looked up once per class ----------------------------------------------------------------

const method method_none = reinterpret_cast<method>(intptr_t(-1));

// The function a class answers a selector with, remembered in a field of the
// class record (null: not looked up yet; -1: none).
method class_cached(void *x, method *field, symbol *selector) {
    // The field is an ordinary pointer in the class record, reached atomically here instead of
    // under a lock. Two threads that both see null each do the lookup and store what they found.
    std::atomic_ref<method> cached(*field);
    method m = cached.load(std::memory_order_acquire);
    if (!m) {
        method found = zgetfn(x, selector);
        // zgetfn can answer with one of two placeholder functions instead of null. Both are turned
        // into method_none, otherwise callers would call them as if the class had its own method.
        m = found && found != method_false_fn() && found != as_method(&nullfn) ? found : method_none;
        cached.store(m, std::memory_order_release);
    }
    return m == method_none ? nullptr : m;
}

// "attr_getnames" has no field in the class record: its answers are kept here.
std::mutex g_getnames_lock;
// A null value here is a valid answer meaning that the class has no such method. Whether a class
// was looked up at all is told by the presence of its key.
std::unordered_map<const class_record *, method> g_getnames;

method class_getnames_method(void *x, class_record *c) {
    {
        std::lock_guard<std::mutex> lock(g_getnames_lock);
        auto it = g_getnames.find(c);
        if (it != g_getnames.end()) return it->second;
    }
    // Runs without the lock, so a slow lookup does not hold up other classes. Two threads may get
    // here for the same class, and the later one simply overwrites the entry.
    method found = zgetfn(x, tsym().attr_getnames);
    if (found == method_false_fn() || found == as_method(&nullfn)) found = nullptr;
    std::lock_guard<std::mutex> lock(g_getnames_lock);
    g_getnames[c] = found;
    return found;
}

// ---- the flag words of each class's attributes ------------------------------------------------------------
// object_attr_clearflags_all runs for every box made from a dictionary: it
// reads the class's attribute flags from a list of their flag words, made on
// first use and dropped whenever the class's table changes or goes.

struct ClassAttr {
    symbol *name;
    // Points at the word inside the attribute itself, not at a copy, so a list must not outlive
    // the attributes it was made from.
    uint32_t *flags;
};
std::mutex g_attrcache_lock;
std::unordered_map<const class_record *, std::vector<ClassAttr>> g_attrcache;

// The caller must hold g_attrcache_lock for the call and for as long as it uses the returned list,
// since class_attrcache_drop erases the list under that same lock.
const std::vector<ClassAttr> &class_attrs_locked(const class_record *c) {
    auto it = g_attrcache.find(c);
    if (it != g_attrcache.end()) return it->second;
    std::vector<ClassAttr> attrs;
    for (auto &[name, attr] : table_entries(c->attributes))
        if (uint32_t *word = attr_flagsword(attr)) attrs.push_back({name, word});
    return g_attrcache.emplace(c, std::move(attrs)).first->second;
}

// ---- finding an attribute for a message -----------------------------------------------------------------

// The attribute a selector names: "get" + name reads it, any other selector
// writes the attribute of that very name. Tries the class table, then (with
// an object) the instance table.
void *attribute_for_selector(class_record *c, void *x, symbol *selector, bool *isget) {
    *isget = false;
    // From here on *isget is already false, so a caller may read it even when no attribute is
    // found.
    if (!selector || !selector->name) return nullptr;
    hashtab *classtable = c ? c->attributes : nullptr;
    hashtab *own = x ? instance_table(x) : nullptr;
    if (!classtable && !own) return nullptr;
    symbol *name = selector;
    // "getsize" sets *isget and looks for "size", while plain "size" is looked up as it stands and
    // means a write. The test is on the prefix alone, so *isget becomes true for such a selector
    // even if no attribute turns up.
    if (std::strncmp(selector->name, "get", 3) == 0) {
        *isget = true;
        name = gensym(selector->name + 3);
    }
    // The class's attribute wins here over one of the same name on the object. object_attr_get
    // searches the other way round, with the object's own table first.
    if (void *attr = table_value(classtable, name)) return attr;
    return table_value(own, name);
}

// ---- access by name --------------------------------------------------------------------------------------

struct Resolved {
    void *object;   // the object that has the attribute
    void *box;      // the object box it was found through, or null
    void *attr;
};

// Steps 1 and 2 of access by name: the attribute, looking through an object box.
bool resolve(void *x, symbol *name, Resolved *r) {
    if (!x || !object_is_valid(x)) return false;
    r->object = x;
    r->box = nullptr;
    // The object's own answer comes first. The held object is asked only when this finds nothing,
    // so an attribute on the box hides one of the same name on what it holds.
    r->attr = object_attr_get(x, name);
    if (r->attr) return true;
    if (!g_seams.isnewex(x)) return false;
    void *held = g_seams.box_heldobject(x);
    // A box that holds nothing usable stands in for its own content, so the second lookup has a
    // valid object to ask.
    if (!held || !object_is_valid(held)) held = x;
    r->attr = object_attr_get(held, name);
    if (!r->attr) return false;
    r->object = held;
    r->box = x;
    return true;
}

// Announces a change after a write by name. If the attribute was reached through a box, only the
// box sends the message; otherwise its object does, and also the target when object_attr_gettarget
// named a different one.
void notify_modified(const Resolved &r, void *target) {
    symbol *msg = tsym().attr_modified;
    if (r.box) {
        object_notify(r.box, msg, r.attr);
        return;
    }
    object_notify(r.object, msg, r.attr);
    if (target != r.object) object_notify(target, msg, r.attr);
}

// Reads every value of an attribute by name into a new block (count 0: none).
kiv_err read_all(void *x, symbol *name, long *count, atom **atoms) {
    *count = 0;
    *atoms = nullptr;
    // Going in with count 0 and a null pointer asks the getter to provide the block, in contrast
    // to read_first, which offers a buffer.
    kiv_err r = object_attr_getvalueof(x, name, count, atoms);
    if (r != KIV_ERR_NONE || *count <= 0 || !*atoms) {
        sysmem_freeptr(*atoms);
        *count = 0;
        *atoms = nullptr;
        // A getter that succeeds but gives no values is reported as an error, so success here
        // means at least one atom in a block the caller must free.
        return r != KIV_ERR_NONE ? r : kiv_err(KIV_ERR_GENERIC);
    }
    return KIV_ERR_NONE;
}

// Reads the first value through a one-atom buffer; false when there is none.
bool read_first(void *x, symbol *name, atom *out) {
    atom local;
    atom *p = &local;
    // Tells the getter that the buffer has room for one atom. It may fill that or replace p and n
    // with a block of its own.
    long n = 1;
    kiv_err r = object_attr_getvalueof(x, name, &n, &p);
    bool ok = r == KIV_ERR_NONE && n >= 1 && p;
    // Copied out before the block that p may point to is freed below.
    if (ok) *out = p[0];
    // A getter that ignored the buffer handed out a block of its own.
    if (p && p != &local) sysmem_freeptr(p);
    return ok;
}

// Values of one type turned into atoms and set by name, in a local array for
// up to 256 values and a block beyond that.
template <class T, class Fill>
kiv_err set_array(void *x, symbol *name, long count, const T *values, Fill fill) {
    // Null values are refused even for a count of 0. A negative count becomes 0 and still reaches
    // the setter, as a write of no values.
    if (!x || !name || !values) return KIV_ERR_GENERIC;
    if (count < 0) count = 0;
    atom local[local_atoms];
    atom *atoms = local;
    // 256 values still fit the local array and 257 go to a block, which is the only case where
    // something has to be freed afterwards.
    if (count > local_atoms) {
        atoms = static_cast<atom *>(sysmem_newptr(uint64_t(count) * sizeof(atom)));
        if (!atoms) return KIV_ERR_OUT_OF_MEMORY;
    }
    for (long i = 0; i < count; i++) fill(&atoms[i], values[i]);
    // The atoms are gone once this function returns, whichever place they were in, so a setter
    // must copy what it wants to keep.
    kiv_err r = object_attr_setvalueof(x, name, count, atoms);
    if (atoms != local) sysmem_freeptr(atoms);
    return r;
}

// Copies at most max values but returns how many the attribute has: with 10 values and max 4 it
// writes four and returns 10. A null values pointer just asks for the number. Any failure, and an
// attribute without values, gives 0.
template <class T, class Read>
long get_array(void *x, symbol *name, long max, T *values, Read read) {
    long count = 0;
    atom *atoms = nullptr;
    if (read_all(x, name, &count, &atoms) != KIV_ERR_NONE) return 0;
    if (values)
        for (long i = 0; i < std::min(count, max); i++) values[i] = read(&atoms[i]);
    sysmem_freeptr(atoms);
    return count;
}

// ---- class registration ------------------------------------------------------------------------------------

// Makes a table read-only, and with it every table and attribute store it holds.
void make_readonly(hashtab *t, int depth) {
    // The depth limit ends the descent if tables refer back to each other. The first call passes
    // 0, so levels 0 to 16 are handled and deeper ones are left as they are.
    if (!t || depth > 16) return;
    for (auto &[key, value] : table_entries(t)) {
        // A table may hold plain data as well as objects, so each value is checked before its
        // class name is asked for.
        if (!object_is_valid(value)) continue;
        if (object_classname(value) == tsym().hashtab)
            make_readonly(static_cast<hashtab *>(value), depth + 1);
        else if (is_attribute(value))
            make_readonly(static_cast<hashtab *>(object_obex_get(value)), depth + 1);
    }
    hashtab_readonly(t, 1);
}

// Finds the class's table of styleable attribute names, or makes it on first need and keeps it
// with the class's extra data. Its entries are bare markers of 1 rather than objects, hence
// ownflag_data.
hashtab *stylenames_table(class_record *c) {
    if (auto *t = static_cast<hashtab *>(class_extra_lookup(c, tsym().stylenames))) return t;
    hashtab *t = hashtab_new(0);
    if (!t) return nullptr;
    hashtab_flags(t, ownflag_data);
    if (class_extra_storeflags(c, tsym().stylenames, t, 0) != KIV_ERR_NONE) {
        object_free(t);
        return nullptr;
    }
    return t;
}

// For "textfile" and "file" the lengths are 8 and 4, so the comparison starts at offset 4 and
// matches. The length test comes first because a shorter text would put the start before its
// beginning.
bool ends_with(const char *text, const char *tail) {
    size_t n = std::strlen(text), m = std::strlen(tail);
    return n >= m && std::strcmp(text + n - m, tail) == 0;
}

// Runs over a class's attributes at registration: nested tables and defaults first, then the class
// table itself, then the style data that only box classes need. Both passes use the same copied
// list.
void hook_class_attributes_register(class_record *c, bool box) {
    if (!c || !c->attributes) return;
    const TableSymbols &s = tsym();
    std::vector<std::pair<symbol *, void *>> attrs = table_entries(c->attributes);
    for (auto &[name, attr] : attrs) {
        make_readonly(static_cast<hashtab *>(object_obex_get(attr)), 0);
        // An attribute with a "default" takes this branch even if it also has a "defaultname".
        // Only those with just a "defaultname" are also passed to the box defaults service.
        if (object_attr_get(attr, s.deflt)) {
            g_seams.prototype_enter(c, attr);
        } else if (object_attr_get(attr, s.defaultname)) {
            g_seams.prototype_enter(c, attr);
            services().boxes.defaults_registerclassattr(c, attr);
        }
    }
    hashtab_readonly(c->attributes, 1);
    if (!box) return;
    for (auto &[name, attr] : attrs) {
        if (!object_attr_get(attr, s.style)) continue;
        symbol *style = object_attr_getsym(attr, s.style);
        // The attributes that select a style are kept out of the list of names a style can set,
        // even if the styles service would accept them.
        if (name != s.style && name != s.parentstyle && services().styles.attr_isstyleable(attr))
            if (hashtab *t = stylenames_table(c)) hashtab_storeflags(t, name, reinterpret_cast<void *>(1), ownflag_data);
        // The first attribute whose style name ends this way is recorded as the class's "file"
        // entry, by its name, and ends the pass.
        if (style && style->name && ends_with(style->name, "file")) {
            class_extra_storeflags(c, s.file, name, ownflag_data);
            break;
        }
    }
}

// ---- other hooks -----------------------------------------------------------------------------------------

void *hook_attr_for_message(void *x, symbol *s, bool *isget) {
    void *attr = attribute_for_selector(registry_class_of(x), x, s, isget);
    // The attribute counts only if it has a method for the direction asked for: one without a
    // setter is not returned for a write, though *isget has been set all the same.
    return attr && attr_getmethod(attr, *isget) ? attr : nullptr;
}

long hook_attr_usercan(void *attr, void *, bool get) { return get ? attr_usercanget(attr) : attr_usercanset(attr); }

method hook_attr_method(void *x, symbol *s, void **attr, bool *isget) {
    long get = 0;
    method fn = object_attr_method(x, s, attr, &get);
    if (isget) *isget = get != 0;
    return fn;
}

// Each value of a settings table that is an attribute goes to the object as a clone.
void add_clones(void *x, hashtab *settings) {
    for (auto &[key, value] : table_entries(settings)) {
        if (!is_attribute(value)) continue;
        // The settings table keeps its originals, since the same table is used again:
        // class_addattr applies the class's sticky table to every attribute added. The clone is
        // freed here only when the object did not take it.
        void *clone = object_clone(value);
        if (clone && object_addattr(x, clone) != KIV_ERR_NONE) object_free(clone);
    }
}

void hook_method_sticky_apply(void *mo, hashtab *settings) { add_clones(mo, settings); }

void hook_clone_instance_attributes(void *src, void *dst) {
    // With the same object on both sides the attributes would be cloned back into the table they
    // came from.
    if (!src || !dst || src == dst) return;
    hashtab *t = instance_table(src);
    if (t && hashtab_getsize(t) > 0) object_attrhash_apply(dst, t);
}

void *getdump_entry(void *x, symbol *s, long argc, atom *argv) { return object_attr_getdump(x, s, argc, argv); }

void *setvalueof_entry(void *x, symbol *s, long argc, atom *argv) {
    // The error code travels in the pointer-sized result that a message method returns.
    // getdump_entry has no code to pass on and answers null.
    return reinterpret_cast<void *>(intptr_t(object_attr_setvalueof(x, s, argc, argv)));
}

kiv_err hook_class_dumpout_wrap(class_record *c) {
    if (!c || !c->attributes) return KIV_ERR_GENERIC;
    for (auto &[name, attr] : table_entries(c->attributes)) {
        if (!name || !name->name || !name->name[0] || !attr_usercanget(attr)) continue;
        // An attribute "size" gets the message "getsize", which object_attr_getdump strips back to
        // "size". Attributes that have no name or that the user may not read get no such message.
        std::string selector = std::string("get") + name->name;
        class_addmethod(c, as_method(&getdump_entry), selector.c_str(), atomtype_gimme, 0);
    }
    return KIV_ERR_NONE;
}

// ---- legacy seams ------------------------------------------------------------------------------------------

kiv_err set_or_add(void *x, symbol *name, symbol *type, long attrflags, atom *value) {
    if (!x || !name || !object_is_valid(x)) return KIV_ERR_GENERIC;
    // For an attribute that already exists, type and attrflags are ignored and only the value is
    // written. Every failure of the write comes out as -1, whatever code the setter gave.
    if (object_attr_get(x, name)) return object_attr_setvalueof(x, name, 1, value) == KIV_ERR_NONE ? 0 : -1;
    // The attribute is created with its value already in it, so this path goes through
    // object_addattr and sends "attr_added" instead of "attr_modified".
    void *attr = attribute_new_atoms(name->name, type, attrflags, 1, value);
    if (!attr) return KIV_ERR_GENERIC;
    if (object_addattr(x, attr) != KIV_ERR_NONE) {
        object_free(attr);
        return KIV_ERR_GENERIC;
    }
    return KIV_ERR_NONE;
}

kiv_err seam_setlong_add(void *x, symbol *name, int64_t value, long attrflags) {
    atom a;
    atom_setlong(&a, value);
    return set_or_add(x, name, tsym().t_long, attrflags, &a);
}

kiv_err seam_setsym_add(void *x, symbol *name, symbol *value, long attrflags) {
    atom a;
    // A null symbol is replaced by the empty one before it reaches the attribute.
    // object_attr_setsym does no such replacement.
    atom_setsym(&a, value ? value : sym_empty);
    return set_or_add(x, name, tsym().t_symbol, attrflags, &a);
}

kiv_err seam_class_addattr(class_record *c, void *attr) {
    // Reduces the different error codes of class_addattr to the one that callers of this seam get.
    return class_addattr(c, attr) == KIV_ERR_NONE ? KIV_ERR_NONE : KIV_ERR_GENERIC;
}

void *seam_attr_attr_getobj(void *attr, symbol *name) { return object_attr_getobj(attr, name); }

}  // namespace

// Gives out the live table, so a caller installs its functions by assigning to the members.
// attribute_seams_reset puts all the stubs back.
AttributeSeams &attribute_seams() { return g_seams; }
void attribute_seams_reset() { g_seams = default_seams(); }

// Connects this code to the rest of the kernel by filling the two message entries, the object
// hooks and the legacy seams. Until it has run, the hooks and entries set here do not lead to the
// functions above.
void attribute_tables_install() {
    (void)tsym();
    class_symbols_init();
    entry_attr_getdump.fn = as_method(&getdump_entry);
    entry_attr_setvalueof.fn = as_method(&setvalueof_entry);

    ObjectHooks &h = object_hooks_edit();
    h.attr_for_message = hook_attr_for_message;
    h.attr_usercan = hook_attr_usercan;
    h.attr_method = hook_attr_method;
    h.class_attributes_register = hook_class_attributes_register;
    h.method_sticky_apply = hook_method_sticky_apply;
    h.class_dumpout_wrap = hook_class_dumpout_wrap;
    h.clone_instance_attributes = hook_clone_instance_attributes;

    LegacySeams &l = legacy_seams();
    l.object_attr_setlong_add = seam_setlong_add;
    l.object_attr_setsym_add = seam_setsym_add;
    l.class_addattr = seam_class_addattr;
    l.attr_attr_getobj = seam_attr_attr_getobj;
}

}  // namespace kiv

using namespace kiv;

// ---- tables ---------------------------------------------------------------------------------------------------

kiv_err class_addattr(class_record *c, void *attr) {
    if (!c || !attr) return KIV_ERR_INVALID_PTR;
    symbol *name = attr_getname(attr);
    // The name is the key in the table, so an attribute without one could not be found again.
    if (!name || name == sym_empty) return KIV_ERR_INVALID_PTR;
    if (!c->attributes) {
        hashtab *t = hashtab_new(class_table_slots);
        if (!t) return KIV_ERR_GENERIC;
        hashtab_readonly(t, 1);
        c->attributes = t;
    }
    // The class's sticky settings become attributes of the new attribute itself, as clones, before
    // it enters the class table.
    if (auto *sticky = static_cast<hashtab *>(class_extra_lookup(c, tsym().sticky_attr))) add_clones(attr, sticky);
    // A remembered flag list would lack the new attribute, and object_attr_clearflags_all would
    // pass over it.
    class_attrcache_drop(c);
    return hashtab_store(c->attributes, name, attr);
}

void *class_attr_get(class_record *c, symbol *name) {
    if (!c || !name) return nullptr;
    // Looks only at the class's table; unlike object_attr_get it knows nothing of an instance's
    // attributes or of an "attr_get" method.
    return table_value(c->attributes, name);
}

kiv_err object_attrhash_apply(void *x, hashtab *table) {
    if (!x || !table || hashtab_getsize(table) == 0) return KIV_ERR_NONE;
    for (auto &[name, attr] : table_entries(table)) {
        // Every entry is cloned without asking whether it is an attribute, so the table must hold
        // nothing else; add_clones is the variant for mixed tables. Attributes the object refuses
        // are dropped, and the result is still success.
        void *clone = object_clone(attr);
        if (clone && object_addattr(x, clone) != KIV_ERR_NONE) object_free(clone);
    }
    return KIV_ERR_NONE;
}

kiv_err object_addattr(void *x, void *attr) {
    if (!x || !attr || !object_is_valid(x)) return KIV_ERR_INVALID_PTR;
    symbol *name = attr_getname(attr);
    if (!name || name == sym_empty) return KIV_ERR_INVALID_PTR;
    hashtab *t = instance_table_enforce(x);
    if (!t) return KIV_ERR_GENERIC;
    kiv_err r = hashtab_store(t, name, attr);
    // On failure the attribute is not freed here and stays with the caller. set_or_add and the
    // cloning loops free it themselves.
    if (r != KIV_ERR_NONE) return r;
    if (is_attribute(x)) attr_attrs_changed();  // an attribute's own attributes changed
    // Sent after the store, so a listener that looks the name up already finds the attribute.
    object_notify(x, tsym().attr_added, attr);
    return KIV_ERR_NONE;
}

kiv_err object_chuckattr(void *x, symbol *name) {
    if (!x || !name) return KIV_ERR_INVALID_PTR;
    if (!object_obex_get(x)) return KIV_ERR_GENERIC;
    hashtab *t = instance_table(x);
    if (!t) return KIV_ERR_GENERIC;
    // Takes the name out of the table without telling listeners, whereas object_deleteattr
    // notifies first.
    hashtab_chuckkey(t, name);
    if (is_attribute(x)) attr_attrs_changed();
    return KIV_ERR_NONE;
}

kiv_err object_deleteattr(void *x, symbol *name) {
    if (!x || !name) return KIV_ERR_INVALID_PTR;
    if (!object_obex_get(x)) return KIV_ERR_GENERIC;
    hashtab *t = instance_table(x);
    if (!t) return KIV_ERR_GENERIC;
    if (void *attr = table_value(t, name)) {
        // Sent while the attribute is still in the table, because listeners receive a pointer to
        // it and may want to read it. A name that is not there sends nothing and still counts as
        // success.
        object_notify(x, tsym().attr_deleted, attr);
        hashtab_delete(t, name);
        if (is_attribute(x)) attr_attrs_changed();
    }
    return KIV_ERR_NONE;
}

void kiv::object_attr_clearflags_all(void *x, uint32_t bits) {
    if (!x || !object_is_valid(x)) return;
    class_record *c = registry_class_of(x);
    if (c && (c->flags & CLASS_FLAG_NOATTRIBUTES)) return;
    // The remembered flag list covers only the class's table. A class with its own "attr_getnames"
    // may list other attributes, so each name is resolved singly at a higher cost.
    if (!c || class_getnames_method(x, c)) {
        // A class that lists its attributes itself: by name, as it lists them.
        long n = 0;
        symbol **names = nullptr;
        if (object_attr_getnames(x, &n, &names) == KIV_ERR_NONE && names)
            for (long i = 0; i < n; i++)
                if (void *attr = object_attr_get(x, names[i])) attr_flags_clear(attr, bits);
        sysmem_freeptr(names);
        return;
    }
    // The object's own attributes, then the class's that they do not hide.
    hashtab *own = instance_table(x);
    if (own) {
        auto clear_own = [](hashtab_entry *e, void *arg) {
            if (e && e->value) attr_flags_clear(e->value, *static_cast<uint32_t *>(arg));
        };
        // The callback takes a single pointer argument, so the bits are passed by address. That is
        // enough because the walk finishes before this function returns.
        hashtab_funall(own, clear_own, &bits);
    }
    // Held to the end of the loop: the list and the flag words it points to may be used only while
    // class_attrcache_drop is kept out.
    std::lock_guard<std::mutex> lock(g_attrcache_lock);
    const std::vector<ClassAttr> &attrs = class_attrs_locked(c);
    for (const ClassAttr &a : attrs) {
        std::atomic_ref<uint32_t> word(*a.flags);
        // Most of the cost of the loop would be needless atomic writes, so a word without any of
        // the bits is only read. With bits 1, a word of 4 is skipped and a word of 5 becomes 4.
        if (!(word.load(std::memory_order_relaxed) & bits)) continue;
        // An attribute of the object's own hides the class's one of that name. It was cleared in
        // the walk above, and the hidden one keeps its flags.
        if (own && table_value(own, a.name)) continue;
        word.fetch_and(~bits, std::memory_order_relaxed);
    }
}

// Must be called when a class's table changes and before the class goes away. Entries are keyed by
// address, so a stale list could otherwise be found for a new class record at the same place.
void kiv::class_attrcache_drop(const class_record *c) {
    std::lock_guard<std::mutex> lock(g_attrcache_lock);
    g_attrcache.erase(c);
}

void *object_attr_get(void *x, symbol *name) {
    if (!x || !name || !object_is_valid(x)) return nullptr;
    // The object's own table comes first, so an instance attribute overrides the class's. The
    // class's "attr_get" method is the last resort, asked only for names that neither table has.
    if (void *attr = table_value(instance_table(x), name)) return attr;
    class_record *c = registry_class_of(x);
    if (!c) return nullptr;
    if (void *attr = table_value(c->attributes, name)) return attr;
    if (method fn = class_cached(x, &c->attr_get, tsym().attr_get))
        return method_as<void *(*)(void *, symbol *)>(fn)(x, name);
    return nullptr;
}

kiv_err object_attr_getnames(void *x, long *count, symbol ***names) {
    if (!x || !count || !names || !object_is_valid(x)) return KIV_ERR_INVALID_PTR;
    class_record *c = registry_class_of(x);
    // Returns success without touching *count or *names, so callers should set them to 0 and null
    // beforehand, as object_attr_clearflags_all does.
    if (c && (c->flags & CLASS_FLAG_NOATTRIBUTES)) return KIV_ERR_NONE;
    if (c)
        if (method fn = class_getnames_method(x, c))
            return long(reinterpret_cast<intptr_t>(
                method_as<void *(*)(void *, long *, symbol ***)>(fn)(x, count, names)));
    // Class names come first, followed by the object's own names that the class does not have, so
    // an overridden attribute is listed once.
    std::vector<symbol *> all;
    hashtab *classtable = c ? c->attributes : nullptr;
    if (classtable) {
        long n = 0;
        symbol **keys = nullptr;
        hashtab_getkeys(classtable, &n, &keys);
        all.assign(keys, keys + std::max(0L, n));
        sysmem_freeptr(keys);
    }
    if (hashtab *own = instance_table(x)) {
        long n = 0;
        symbol **keys = nullptr;
        hashtab_getkeys(own, &n, &keys);
        for (long i = 0; i < n; i++)
            if (!table_value(classtable, keys[i])) all.push_back(keys[i]);
        sysmem_freeptr(keys);
    }
    *count = 0;
    *names = nullptr;
    // No names means count 0 and a null pointer, with nothing to free. Otherwise the caller
    // receives a block that it must release with sysmem_freeptr.
    if (all.empty()) return KIV_ERR_NONE;
    *names = static_cast<symbol **>(sysmem_newptr(all.size() * sizeof(symbol *)));
    if (!*names) return KIV_ERR_OUT_OF_MEMORY;
    std::memcpy(*names, all.data(), all.size() * sizeof(symbol *));
    *count = long(all.size());
    return KIV_ERR_NONE;
}

method class_attr_method(class_record *c, symbol *selector, void **attr, long *isget) {
    if (attr) *attr = nullptr;
    if (isget) *isget = 0;
    if (!c) return nullptr;
    bool get = false;
    void *found = attribute_for_selector(c, nullptr, selector, &get);
    // Set even if the attribute lacks a method for this direction, so a null result with a
    // non-null *attr means that it exists but cannot be used this way.
    if (attr) *attr = found;
    if (isget) *isget = get ? 1 : 0;
    return found ? attr_getmethod(found, get) : nullptr;
}

method object_attr_method(void *x, symbol *selector, void **attr, long *isget) {
    if (attr) *attr = nullptr;
    if (isget) *isget = 0;
    if (!x || !object_is_valid(x)) return nullptr;
    class_record *c = registry_class_of(x);
    // Such a class answers nothing here, not even for attributes in the object's own table.
    if (c && (c->flags & CLASS_FLAG_NOATTRIBUTES)) return nullptr;
    bool get = false;
    void *found = attribute_for_selector(c, x, selector, &get);
    if (attr) *attr = found;
    if (isget) *isget = get ? 1 : 0;
    return found ? attr_getmethod(found, get) : nullptr;
}

void *object_attr_gettarget(void *x, symbol *name) {
    if (!x || !object_is_valid(x)) return x;
    class_record *c = registry_class_of(x);
    if (!c) return x;
    if (method fn = class_cached(x, &c->attr_gettarget, tsym().attr_gettarget))
        if (void *target = method_as<void *(*)(void *, symbol *)>(fn)(x, name)) return target;
    return x;
}

// ---- access by name ----------------------------------------------------------------------------------------

kiv_err object_attr_setvalueof(void *x, symbol *name, long count, atom *atoms) {
    Resolved r{};
    if (!resolve(x, name, &r)) return KIV_ERR_GENERIC;
    // The object that has the attribute is asked, not x, since the two differ when resolve went
    // through a box.
    void *target = object_attr_gettarget(r.object, name);
    method fn = attr_getmethod(r.attr, false);
    if (!fn) return KIV_ERR_GENERIC;
    kiv_err result = method_as<attr_setter>(fn)(target, r.attr, count, atoms);
    // The changed mark is set before the notification, so listeners already see it. Both follow
    // whatever the setter answered, and its result is returned afterwards.
    attr_flags_set(r.attr, ATTR_FLAG_CHANGED);
    notify_modified(r, target);
    return result;
}

kiv_err object_attr_getvalueof(void *x, symbol *name, long *count, atom **atoms) {
    Resolved r{};
    if (!resolve(x, name, &r)) return KIV_ERR_GENERIC;
    void *target = object_attr_gettarget(r.object, name);
    method fn = attr_getmethod(r.attr, true);
    if (!fn) return KIV_ERR_GENERIC;
    // The getter gets count and atoms as the caller set them up: read_first offers a one-atom
    // buffer, read_all a null pointer to be filled with a block. Reading sets no mark and sends
    // nothing.
    return method_as<attr_getter>(fn)(target, r.attr, count, atoms);
}

void *object_attr_getdump(void *x, symbol *selector, long, atom *) {
    method dumpout = zgetfn(x, tsym().dumpout);  // posts for a corrupt object
    if (!object_is_valid(x) || !dumpout || !selector || !selector->name) return nullptr;
    // Drops the first three characters, so "getsize" becomes "size". The length test keeps a
    // shorter selector from being read past its end; it becomes an empty name instead.
    symbol *name = gensym(std::strlen(selector->name) >= 3 ? selector->name + 3 : "");
    long count = 0;
    atom *atoms = nullptr;
    // A failed read does not stop the answer: "dumpout" is still called with the name and no
    // values.
    if (object_attr_getvalueof(x, name, &count, &atoms) != KIV_ERR_NONE || count < 0) count = 0;
    if (!atoms) count = 0;
    method_as<gimme_method>(dumpout)(x, name, count, atoms);
    // Freed right after the call, so a "dumpout" method must copy any atoms it wants to keep.
    sysmem_freeptr(atoms);
    return nullptr;
}

kiv_err object_attr_touch(void *x, symbol *name) {
    void *attr = object_attr_get(x, name);
    if (!attr) return KIV_ERR_GENERIC;
    // Marks and announces a change without calling the setter. Unlike object_attr_setvalueof it
    // notifies through x alone, not through a separate target.
    attr_flags_set(attr, ATTR_FLAG_CHANGED);
    return object_notify(x, tsym().attr_modified, attr);
}

kiv_err object_attr_touch_parse(void *x, const char *text) {
    if (!x || !text) return KIV_ERR_GENERIC;
    atom parsed[local_atoms];
    atom *atoms = parsed;
    long count = local_atoms;
    // Offers the local buffer and its capacity; the parser may use it or replace the pointer. A
    // failed parse leaves nothing to touch.
    if (string_seams().setparse(&count, &atoms, text) != KIV_ERR_NONE) count = 0;
    if (atoms != parsed) {
        // The parser answered a block of its own: only the first 256 atoms count.
        long n = std::clamp(count, 0L, local_atoms);
        if (atoms) std::memcpy(parsed, atoms, size_t(n) * sizeof(atom));
        sysmem_freeptr(atoms);
        atoms = parsed;
        count = n;
    }
    // Also covers a parser that kept to the buffer but reported a count outside 0 to 256.
    count = std::clamp(count, 0L, local_atoms);
    for (long i = 0; i < count; i++) {
        symbol *name = nullptr;
        // Symbols and strings name attributes to touch; atoms of other types leave name null and
        // are skipped.
        if (atoms[i].tag == atomtype_sym) {
            name = atoms[i].value.s;
        } else if (atomisstring(&atoms[i])) {
            name = atom_getsym(&atoms[i]);
        }
        if (name) object_attr_touch(x, name);
    }
    return KIV_ERR_GENERIC;
}

long object_attr_usercanget(void *x, symbol *name) {
    void *attr = object_attr_get(x, name);
    // A name without an attribute gives 0, the same as one the user may not read.
    return attr ? attr_usercanget(attr) : 0;
}

long object_attr_usercanset(void *x, symbol *name) {
    void *attr = object_attr_get(x, name);
    return attr ? attr_usercanset(attr) : 0;
}

// ---- typed access -------------------------------------------------------------------------------------------

kiv_err object_attr_setlong(void *x, symbol *name, int64_t value) {
    if (!x || !name) return KIV_ERR_GENERIC;
    atom a;
    atom_setlong(&a, value);
    return object_attr_setvalueof(x, name, 1, &a);
}

kiv_err object_attr_setchar(void *x, symbol *name, unsigned char c) {
    if (!x || !name) return KIV_ERR_GENERIC;
    atom a;
    // The byte is stored as a signed number: 200 becomes -56. object_attr_getchar masks with 0xFF
    // and so gets 200 back.
    atom_setlong(&a, static_cast<int8_t>(c));
    return object_attr_setvalueof(x, name, 1, &a);
}

kiv_err object_attr_setfloat(void *x, symbol *name, double value) {
    if (!x || !name) return KIV_ERR_GENERIC;
    atom a;
    atom_setfloat(&a, value);
    return object_attr_setvalueof(x, name, 1, &a);
}

kiv_err object_attr_setsym(void *x, symbol *name, symbol *value) {
    if (!x || !name) return KIV_ERR_GENERIC;
    atom a;
    atom_setsym(&a, value);
    return object_attr_setvalueof(x, name, 1, &a);
}

kiv_err object_attr_setobj(void *x, symbol *name, void *value) {
    if (!x || !name) return KIV_ERR_GENERIC;
    atom a;
    atom_setobj(&a, value);
    return object_attr_setvalueof(x, name, 1, &a);
}

kiv_err object_attr_setlong_array(void *x, symbol *name, long count, const int64_t *values) {
    return set_array(x, name, count, values, [](atom *a, int64_t v) { atom_setlong(a, v); });
}

kiv_err object_attr_setchar_array(void *x, symbol *name, long count, const unsigned char *values) {
    // Here bytes are stored unsigned, so 200 stays 200, unlike in object_attr_setchar. Both forms
    // read back as the same byte.
    return set_array(x, name, count, values, [](atom *a, unsigned char v) { atom_setlong(a, v); });
}

kiv_err object_attr_setfloat_array(void *x, symbol *name, long count, const float *values) {
    return set_array(x, name, count, values, [](atom *a, float v) { atom_setfloat(a, v); });
}

kiv_err object_attr_setdouble_array(void *x, symbol *name, long count, const double *values) {
    return set_array(x, name, count, values, [](atom *a, double v) { atom_setfloat(a, v); });
}

kiv_err object_attr_setsym_array(void *x, symbol *name, long count, symbol *const *values) {
    return set_array(x, name, count, values, [](atom *a, symbol *v) { atom_setsym(a, v); });
}

int64_t object_attr_getlong(void *x, symbol *name) {
    atom a;
    // A missing attribute and a stored 0 look alike to the caller. The other single-value getters
    // likewise give zero or null when there is no value.
    return read_first(x, name, &a) ? atom_getlong(&a) : 0;
}

unsigned char object_attr_getchar(void *x, symbol *name) {
    atom a;
    // Keeps the low eight bits, so 300 reads as 44.
    return read_first(x, name, &a) ? static_cast<unsigned char>(atom_getlong(&a) & 0xFF) : 0;
}

double object_attr_getfloat(void *x, symbol *name) {
    atom a;
    return read_first(x, name, &a) ? atom_getfloat(&a) : 0.0;
}

symbol *object_attr_getsym(void *x, symbol *name) {
    atom a;
    return read_first(x, name, &a) ? atom_getsym(&a) : nullptr;
}

void *object_attr_getobj(void *x, symbol *name) {
    atom a;
    // The tag is checked because the value is taken straight from the atom; without it, the bits
    // of a number could be returned as a pointer.
    return read_first(x, name, &a) && a.tag == atomtype_obj ? a.value.o : nullptr;
}

long object_attr_getlong_array(void *x, symbol *name, long max, int64_t *values) {
    return get_array(x, name, max, values, [](const atom *a) { return atom_getlong(a); });
}

long object_attr_getchar_array(void *x, symbol *name, long max, unsigned char *values) {
    return get_array(x, name, max, values,
                     [](const atom *a) { return static_cast<unsigned char>(atom_getlong(a) & 0xFF); });
}

long object_attr_getfloat_array(void *x, symbol *name, long max, float *values) {
    // Values are narrowed to single precision here; object_attr_getdouble_array keeps them as
    // atom_getfloat gives them.
    return get_array(x, name, max, values, [](const atom *a) { return static_cast<float>(atom_getfloat(a)); });
}

long object_attr_getdouble_array(void *x, symbol *name, long max, double *values) {
    return get_array(x, name, max, values, [](const atom *a) { return atom_getfloat(a); });
}

long object_attr_getsym_array(void *x, symbol *name, long max, symbol **values) {
    return get_array(x, name, max, values, [](const atom *a) { return atom_getsym(a); });
}
