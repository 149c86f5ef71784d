// Attribute state: attributes of attributes, local copies of class attributes,
// the per-object attribute lock, freezing, hiding and disabling attributes,
// enabled enumeration items, placeholders for obsolete entries, and the command
// and enabler tables of classes.
#include <cstdarg>
#include <cstring>
#include <mutex>

#include "kernel/attribute.h"
#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kernel/string.h"
#include "kiv/atom.h"
#include "kiv/attrstate.h"
#include "kiv/class.h"
#include "kiv/dictionary.h"
#include "kiv/hashtab.h"
#include "kiv/obex.h"
#include "kiv/object.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/systhread.h"

namespace kiv {
namespace {

// Hangs extra state on objects and classes: attributes attached to attributes, a lock per object,
// disabled flags, enabled enumeration items, and command and enabler functions. Per-object state
// sits in the object's obex under the symbols interned here, and is created on first use through
// obex_enforce; command tables sit in the class's extras. Attaching to an object's attribute first
// gives the object a local copy of it, so the class's attribute stays as it was. The freeze,
// invisible and disabled setters end by notifying from the object. Making attributes from text or
// a format string goes through replaceable seam functions, and object_attr_unlock works only after
// object_attr_lock has created the lock.
struct StateSymbols {
    symbol *attributes, *frozen, *freezevalue, *invisible, *disabled, *attr_lock, *disabledattrs, *enumenabled,
        *commandtab, *enablertab, *attr_freeze, *attr_setinvisible, *attr_setdisabled, *t_atom, *t_char, *nobox;
};

// The symbols are interned on the first call. Initialisation of a function-local static is
// thread-safe in C++, so callers need no start-up order, though attrstate_init triggers it early.
const StateSymbols &ssym() {
    static const StateSymbols s = [] {
        StateSymbols k{};
        k.attributes = gensym("attributes");
        k.frozen = gensym("frozen");
        k.freezevalue = gensym("freezevalue");
        k.invisible = gensym("invisible");
        k.disabled = gensym("disabled");
        k.attr_lock = gensym("attr_lock");
        k.disabledattrs = gensym("disabledattrs");
        k.enumenabled = gensym("enumenabled");
        k.commandtab = gensym("commandtab");
        k.enablertab = gensym("enablertab");
        k.attr_freeze = gensym("attr_freeze");
        k.attr_setinvisible = gensym("attr_setinvisible");
        k.attr_setdisabled = gensym("attr_setdisabled");
        k.t_atom = gensym("atom");
        k.t_char = gensym("char");
        k.nobox = gensym("nobox");
        return k;
    }();
    return s;
}

// ---- seams ---------------------------------------------------------------------------------------

void *parse_default(const char *name, symbol *type, long flags, const char *text) {
    long count = 0;
    atom *atoms = nullptr;
    // A null text fails before the parser is called. The free in this branch also covers a parser
    // that reports failure after having set atoms.
    if (!text || string_seams().setparse(&count, &atoms, text) != KIV_ERR_NONE) {
        sysmem_freeptr(atoms);
        return nullptr;
    }
    // A parse that succeeds without giving a block is passed on as count 0, so the count never
    // claims atoms that a null pointer cannot supply.
    void *attr = attribute_new_atoms(name, type, flags, atoms ? count : 0, atoms);
    sysmem_freeptr(atoms);
    return attr;
}

// Until a layer installs its own function, the format variants get null here, which add_made and
// class_add_made turn into KIV_ERR_GENERIC.
void *format_default(const char *, symbol *, long, const char *, std::va_list) { return nullptr; }

// Callers change this through the reference attrstate_seams returns. The functions below read the
// member at each call, so a newly installed function takes effect from the next call on.
AttrStateSeams g_seams{parse_default, format_default};

// ---- per-object storage ------------------------------------------------------------------------------

void *obex_value(void *x, symbol *key) {
    // A missing entry and an entry holding null look the same to callers: both give null.
    void *v = nullptr;
    if (object_obex_lookup(x, key, &v) != KIV_ERR_NONE) return nullptr;
    return v;
}

// Serialises the first creation of per-object state (the attribute lock, the
// disabled table, the enabled-items dictionary): two threads making the same
// object's first one would otherwise both store one, and one would be lost
// while the other thread holds it.
systhread_mutex g_creation = nullptr;

// Returns the object's value for key, making it when absent. The callable must both create the
// value and store it in the obex, because nothing is stored here; it runs with g_creation held.
// When it returns null the caller gets null, and the next call tries again.
template <class Make>
void *obex_enforce(void *x, symbol *key, Make make) {
    if (void *v = obex_value(x, key)) return v;
    if (systhread_mutex_newlock(&g_creation, 0) != 0) return nullptr;
    // Looks again under the lock: another thread may have stored its value between the first
    // lookup and this point. Without this second look, two threads that both saw nothing would
    // each run make.
    void *v = obex_value(x, key);
    if (!v) v = make();
    systhread_mutex_unlock(g_creation);
    return v;
}

// ---- the class of attribute locks ------------------------------------------------------------------

struct mutex_object {
    // The header has to stay the first member, since pointers to this struct are handed to the
    // object system as plain object pointers.
    object_header header;
    critical_region lock;  // null when it could not be made: the global critical section
};

// Registered as the class's free function, so object_free on a lock that could not be stored also
// releases its critical section. A null lock stands for the global section, which is not this
// object's to free.
void mutex_object_free(mutex_object *m) {
    if (m->lock) critical_free(m->lock);
    m->lock = nullptr;
}

class_record *g_mutex_class = nullptr;
std::once_flag g_mutex_once;

class_record *mutex_class() {
    // Runs once for the whole process. If class_new fails, g_mutex_class stays null, later calls
    // do not retry, and object_attr_lock answers KIV_ERR_GENERIC for an object that has no lock
    // yet.
    std::call_once(g_mutex_once, [] {
        class_record *c =
            class_new("mutex_object", nullptr, as_method(&mutex_object_free), long(sizeof(mutex_object)), nullptr, 0);
        if (c) class_register(ssym().nobox, c);
        g_mutex_class = c;
    });
    return g_mutex_class;
}

// Only looks the lock up and gives null when the object was never locked; creation is left to
// object_attr_lock.
mutex_object *attr_lock_of(void *x) { return static_cast<mutex_object *>(obex_value(x, ssym().attr_lock)); }

// ---- helpers --------------------------------------------------------------------------------------

bool has_instance_attr(void *x, symbol *name) {
    // Searches the object's own table of attributes and not its class, which is how enforcelocal
    // tells a local attribute from one that object_attr_get finds through the class.
    auto *t = static_cast<hashtab *>(obex_value(x, ssym().attributes));
    void *v = nullptr;
    return t && hashtab_lookup(t, name, &v) == KIV_ERR_NONE && v;
}

// Gives printable text for a null symbol or a null name, because passing a null pointer to a %s
// format is undefined.
const char *name_of(symbol *s) { return s && s->name ? s->name : ""; }

// Takes over an attribute just made for x: it is attached, or freed when attaching fails, so
// callers have nothing to clean up. A null made, from a failed constructor, becomes an error here,
// which lets callers pass a constructor's result straight in.
kiv_err add_made(void *x, symbol *name, void *made) {
    if (!made) return KIV_ERR_GENERIC;
    if (object_attr_addattr(x, name, made) != KIV_ERR_NONE) {
        object_free(made);
        return KIV_ERR_GENERIC;
    }
    return KIV_ERR_NONE;
}

// The counterpart of add_made for class attributes, with the same ownership: made is freed when it
// cannot be attached.
kiv_err class_add_made(class_record *c, symbol *name, void *made) {
    if (!made) return KIV_ERR_GENERIC;
    if (class_attr_addattr(c, name, made) != KIV_ERR_NONE) {
        object_free(made);
        return KIV_ERR_GENERIC;
    }
    return KIV_ERR_NONE;
}

// The va_list is used up by the seam function. The variadic callers must only call va_end on it
// afterwards.
void *format_attr(const char *attrname, symbol *type, long flags, const char *format, std::va_list args) {
    if (!format) return nullptr;
    return g_seams.attribute_new_format_v(attrname, type, flags, format, args);
}

// Reads a value for a state attribute: all atoms into a new block (count 0 when none).
void read_value(void *x, symbol *name, long *count, atom **atoms) {
    *count = 0;
    *atoms = nullptr;
    // A read that reports success but gives no block or a negative count is handled as a failure.
    // Callers therefore see either a block with a count of zero or more, or null with count 0, and
    // can free the pointer either way.
    if (object_attr_getvalueof(x, name, count, atoms) != KIV_ERR_NONE || !*atoms || *count < 0) {
        sysmem_freeptr(*atoms);
        *count = 0;
        *atoms = nullptr;
    }
}

hashtab *disabled_table(void *x) { return static_cast<hashtab *>(obex_value(x, ssym().disabledattrs)); }

// A name that is not in the table answers 0, the same as a name stored with 0; a stored value
// other than 0 answers 1.
long disabled_in(hashtab *t, symbol *name) {
    int64_t v = 0;
    return hashtab_lookuplong(t, name, &v) == KIV_ERR_NONE && v != 0 ? 1 : 0;
}

// Shared lookup behind object_getcommand and object_getenabler; key picks which class table is
// searched. The output is cleared first, so it is null after a failure, and fn may be null when
// the caller only wants to know whether an entry exists. A failed lookup returns the table's own
// error code, while an entry holding null gives KIV_ERR_GENERIC.
kiv_err table_function(void *x, symbol *key, symbol *name, method *fn) {
    if (fn) *fn = nullptr;
    if (!x || !name || !object_is_valid(x)) return KIV_ERR_GENERIC;
    class_record *c = registry_class_of(x);
    auto *t = c ? static_cast<hashtab *>(class_extra_lookup(c, key)) : nullptr;
    if (!t) return KIV_ERR_GENERIC;
    void *v = nullptr;
    kiv_err r = hashtab_lookup(t, name, &v);
    if (r == KIV_ERR_NONE && fn) *fn = reinterpret_cast<method>(v);
    if (r != KIV_ERR_NONE) return r;
    return v ? kiv_err(KIV_ERR_NONE) : kiv_err(KIV_ERR_GENERIC);
}

// Returns the class's table for key, creating it on first use. The new table belongs to this
// function until the class has accepted it, so it is freed if storing fails.
hashtab *command_table_enforce(class_record *c, symbol *key) {
    if (auto *t = static_cast<hashtab *>(class_extra_lookup(c, key))) return t;
    hashtab *t = hashtab_new(0);
    if (!t) return nullptr;
    hashtab_readonly(t, 1);
    if (class_extra_storeflags(c, key, t, 0) != KIV_ERR_NONE) {
        object_free(t);
        return nullptr;
    }
    return t;
}

}  // namespace

AttrStateSeams &attrstate_seams() { return g_seams; }
// Puts both defaults back, dropping whatever a layer has installed.
void attrstate_seams_reset() { g_seams = AttrStateSeams{parse_default, format_default}; }

void attrstate_init() {
    (void)ssym();
    (void)mutex_class();
}

}  // namespace kiv

using namespace kiv;

// ---- attributes of attributes -----------------------------------------------------------------------

kiv_err object_attr_enforcelocal(void *x, symbol *name) {
    // Makes sure x has its own copy of the attribute. For an attribute found only on the class,
    // the first call clones it and adds the clone to x; a second call finds it in x's table and
    // returns at once.
    if (x && name && object_is_valid(x)) {
        if (has_instance_attr(x, name)) return KIV_ERR_NONE;
        if (void *attr = object_attr_get(x, name)) {
            if (void *clone = object_clone(attr)) {
                kiv_err r = object_addattr(x, clone);
                // The clone is still owned here when adding fails. That failure returns the code
                // of object_addattr without the message below, which is posted for bad arguments,
                // an unknown attribute or a failed clone.
                if (r != KIV_ERR_NONE) object_free(clone);
                return r;
            }
        }
    }
    symbol *cname = x && object_is_valid(x) ? object_classname(x) : nullptr;
    error("object_attr_enforcelocal: could not enforce %s in %s", name_of(name), name_of(cname));
    return KIV_ERR_GENERIC;
}

// Attaches attr to x's own copy of the named attribute. On failure attr is not freed and stays
// with the caller; add_made relies on this when it frees it.
kiv_err object_attr_addattr(void *x, symbol *name, void *attr) {
    if (!attr || object_attr_enforcelocal(x, name) != KIV_ERR_NONE) return KIV_ERR_GENERIC;
    // Fetched only after enforcelocal, which may just have added a clone. A pointer taken earlier
    // could be the class's attribute, and attaching to that would affect the whole class.
    void *local = object_attr_get(x, name);
    if (!local || object_addattr(local, attr) != KIV_ERR_NONE) return KIV_ERR_GENERIC;
    return KIV_ERR_NONE;
}

kiv_err object_attr_addattr_atoms(void *x, symbol *name, const char *attrname, symbol *type, long flags,
                                  long count, atom *atoms) {
    // Arguments are checked before the attribute is built; from then on add_made owns it, whether
    // or not x has an attribute of that name.
    if (!attrname) return KIV_ERR_GENERIC;
    return add_made(x, name, attribute_new_atoms(attrname, type, flags, count, atoms));
}

kiv_err object_attr_addattr_parse(void *x, symbol *name, const char *attrname, symbol *type, long flags,
                                  const char *text) {
    if (!attrname || !text) return KIV_ERR_GENERIC;
    // Reads the seam at call time, so text is parsed by parse_default or by whatever a layer has
    // installed instead.
    return add_made(x, name, g_seams.attribute_new_parse(attrname, type, flags, text));
}

kiv_err object_attr_addattr_format(void *x, symbol *name, const char *attrname, symbol *type, long flags,
                                   const char *format, ...) {
    // Returns before va_start, so no argument list is left open. A null format is caught later by
    // format_attr and ends as an error in add_made.
    if (!attrname) return KIV_ERR_GENERIC;
    std::va_list args;
    va_start(args, format);
    void *made = format_attr(attrname, type, flags, format, args);
    va_end(args);
    return add_made(x, name, made);
}

// Attaches directly to the class's attribute, without a copy. As with object_attr_addattr, attr
// stays with the caller on failure.
kiv_err class_attr_addattr(class_record *c, symbol *name, void *attr) {
    if (!c || !attr) return KIV_ERR_GENERIC;
    void *ca = class_attr_get(c, name);
    if (!ca || object_addattr(ca, attr) != KIV_ERR_NONE) return KIV_ERR_GENERIC;
    return KIV_ERR_NONE;
}

kiv_err class_attr_addattr_atoms(class_record *c, symbol *name, const char *attrname, symbol *type, long flags,
                                 long count, atom *atoms) {
    // Checks that the class has the attribute before building anything, so an unknown name costs
    // no allocation.
    if (!c || !attrname || !class_attr_get(c, name)) return KIV_ERR_GENERIC;
    return class_add_made(c, name, attribute_new_atoms(attrname, type, flags, count, atoms));
}

kiv_err class_attr_addattr_parse(class_record *c, symbol *name, const char *attrname, symbol *type, long flags,
                                 const char *text) {
    if (!c || !attrname || !text || !class_attr_get(c, name)) return KIV_ERR_GENERIC;
    return class_add_made(c, name, g_seams.attribute_new_parse(attrname, type, flags, text));
}

namespace kiv {
// An attribute of one of the class's methods: parsed from its text and attached
// to the method object the class keeps for the selector.
kiv_err class_method_addattr_parse(class_record *c, symbol *selector, const char *attrname, symbol *type, long flags,
                                   const char *text) {
    if (!c || !selector || !attrname || !text) return KIV_ERR_GENERIC;
    // The method object is looked up before the text is parsed, so a selector the class does not
    // have fails with nothing to free.
    void *mo = class_getmethod_object(c, selector);
    if (!mo) return KIV_ERR_GENERIC;
    void *attr = g_seams.attribute_new_parse(attrname, type, flags, text);
    if (!attr) return KIV_ERR_GENERIC;
    // Until the method object accepts the attribute it is owned here, hence the free on failure.
    if (object_addattr(mo, attr) != KIV_ERR_NONE) {
        object_free(attr);
        return KIV_ERR_GENERIC;
    }
    return KIV_ERR_NONE;
}
}  // namespace kiv

kiv_err class_attr_addattr_format(class_record *c, symbol *name, const char *attrname, symbol *type, long flags,
                                  const char *format, ...) {
    if (!c || !attrname || !class_attr_get(c, name)) return KIV_ERR_GENERIC;
    std::va_list args;
    va_start(args, format);
    void *made = format_attr(attrname, type, flags, format, args);
    va_end(args);
    return class_add_made(c, name, made);
}

// Two lookups in a row: the attribute of x, then the attribute of that attribute. Null means that
// either step found nothing; use object_attr_get to tell the two apart.
void *object_attr_attr_get(void *x, symbol *name, symbol *attrname) {
    void *attr = object_attr_get(x, name);
    return attr ? object_attr_get(attr, attrname) : nullptr;
}

void *class_attr_attr_get(class_record *c, symbol *name, symbol *attrname) {
    void *attr = class_attr_get(c, name);
    return attr ? object_attr_get(attr, attrname) : nullptr;
}

kiv_err object_attr_attr_getvalueof(void *x, symbol *name, symbol *attrname, long *count, atom **atoms) {
    void *attr = object_attr_get(x, name);
    if (!attr) return KIV_ERR_GENERIC;
    return object_attr_getvalueof(attr, attrname, count, atoms);
}

kiv_err class_attr_attr_getvalueof(class_record *c, symbol *name, symbol *attrname, long *count, atom **atoms) {
    void *attr = class_attr_get(c, name);
    if (!attr) return KIV_ERR_GENERIC;
    return object_attr_getvalueof(attr, attrname, count, atoms);
}

// Writes to whichever attribute object_attr_get finds and makes no local copy first, unlike
// object_attr_addattr. Call object_attr_enforcelocal beforehand when the change has to stay with
// x.
kiv_err object_attr_attr_setvalueof(void *x, symbol *name, symbol *attrname, long count, atom *atoms) {
    void *attr = object_attr_get(x, name);
    if (!attr) return KIV_ERR_GENERIC;
    return object_attr_setvalueof(attr, attrname, count, atoms);
}

kiv_err class_attr_attr_setvalueof(class_record *c, symbol *name, symbol *attrname, long count, atom *atoms) {
    void *attr = class_attr_get(c, name);
    if (!attr) return KIV_ERR_GENERIC;
    return object_attr_setvalueof(attr, attrname, count, atoms);
}

symbol *object_attr_attr_getsym(void *x, symbol *name, symbol *attrname) {
    void *attr = object_attr_get(x, name);
    // Tests that the inner attribute exists before reading it, so a missing one gives null
    // whatever object_attr_getsym would answer.
    if (!attr || !object_attr_get(attr, attrname)) return nullptr;
    return object_attr_getsym(attr, attrname);
}

// ---- the attribute lock -----------------------------------------------------------------------------

kiv_err object_attr_lock(void *x) {
    if (!x || !object_is_valid(x)) return KIV_ERR_GENERIC;
    // The first call for an object creates its lock and later calls find the same one, so all
    // callers for that object meet on one critical section. g_creation is released before
    // critical_enter, so waiting for one object's lock does not hold up the creation of state on
    // others.
    auto *m = static_cast<mutex_object *>(obex_enforce(x, ssym().attr_lock, [x]() -> void * {
        class_record *c = mutex_class();
        auto *made = c ? static_cast<mutex_object *>(object_alloc(c)) : nullptr;
        if (!made) return nullptr;
        critical_new(&made->lock);
        // The lock must be in the obex before it is returned, because object_attr_unlock finds it
        // only there.
        if (object_obex_store(x, ssym().attr_lock, made) != KIV_ERR_NONE) {
            object_free(made);
            return nullptr;
        }
        return made;
    }));
    if (!m) return KIV_ERR_GENERIC;
    // A null critical section (it could not be made) selects the global one.
    critical_enter(m->lock);
    return KIV_ERR_NONE;
}

// Call once for each successful object_attr_lock. An object that was never locked has no lock
// object and gives an error; none is created here.
kiv_err object_attr_unlock(void *x) {
    if (!x || !object_is_valid(x)) return KIV_ERR_GENERIC;
    mutex_object *m = attr_lock_of(x);
    if (!m) return KIV_ERR_GENERIC;
    critical_exit(m->lock);
    return KIV_ERR_NONE;
}

// ---- freezing, hiding, disabling ---------------------------------------------------------------------

kiv_err object_attr_setfreeze(void *x, symbol *name, long frozen) {
    // Freezing keeps two attributes on the attribute: "frozen", the flag, and "freezevalue", the
    // value at the time of freezing. The value is read before the flag is touched, so the snapshot
    // holds what the attribute answered before this call.
    if (!object_attr_get(x, name)) return KIV_ERR_GENERIC;
    long count = 0;
    atom *atoms = nullptr;
    read_value(x, name, &count, &atoms);
    atom flag;
    atom_setlong(&flag, frozen);
    kiv_err r = KIV_ERR_NONE;
    if (object_attr_attr_get(x, name, ssym().frozen)) {
        // Freezing again overwrites the old snapshot with the value just read. Unfreezing writes
        // only the flag and leaves freezevalue as it was.
        object_attr_attr_setvalueof(x, name, ssym().frozen, 1, &flag);
        if (frozen) object_attr_attr_setvalueof(x, name, ssym().freezevalue, count, atoms);
    } else if (!frozen) {
        r = KIV_ERR_GENERIC;  // nothing to unfreeze
    } else {
        // The snapshot is added before the flag, so a reader that finds "frozen" newly added can
        // already look for the value. The first of these calls also gives x its local copy of the
        // attribute.
        object_attr_addattr_atoms(x, name, ssym().freezevalue->name, ssym().t_atom, 0, count, atoms);
        object_attr_addattr_atoms(x, name, ssym().frozen->name, ssym().t_char, 0, 1, &flag);
    }
    sysmem_freeptr(atoms);
    if (r != KIV_ERR_NONE) return r;
    // The attribute is fetched again because adding the flag may have put a local clone in place
    // of the class's attribute found at the start.
    object_notify(x, ssym().attr_freeze, object_attr_get(x, name));
    return KIV_ERR_NONE;
}

kiv_err object_attr_setinvisible(void *x, symbol *name, long invisible) {
    if (!object_attr_get(x, name)) return KIV_ERR_GENERIC;
    atom flag;
    atom_setlong(&flag, invisible);
    // An existing "invisible" is overwritten where it is found. Otherwise one is added, which
    // first gives x a local copy, so other objects of the class are not hidden along with it.
    if (object_attr_attr_get(x, name, ssym().invisible))
        object_attr_attr_setvalueof(x, name, ssym().invisible, 1, &flag);
    else
        object_attr_addattr_atoms(x, name, ssym().invisible->name, ssym().t_char, 0, 1, &flag);
    object_notify(x, ssym().attr_setinvisible, object_attr_get(x, name));
    return KIV_ERR_NONE;
}

kiv_err object_attr_setdisabled(void *x, symbol *name, long disabled) {
    void *attr = object_attr_get(x, name);
    if (!attr) return KIV_ERR_GENERIC;
    // Disabling is recorded in a table on the object, not on the attribute, so no local copy is
    // made and attr is still the right object to pass to the notification.
    auto *t = static_cast<hashtab *>(obex_enforce(x, ssym().disabledattrs, [x]() -> void * {
        hashtab *made = hashtab_new(3);
        if (!made) return nullptr;
        hashtab_flags(made, 2);  // plain integers: nothing to free or notify
        if (object_obex_storeflags(x, ssym().disabledattrs, made, 0) != KIV_ERR_NONE) {
            object_free(made);
            return nullptr;
        }
        return made;
    }));
    if (!t) return KIV_ERR_GENERIC;
    // Enabling stores 0 instead of removing the name. The value is reduced to 0 or 1, so passing 5
    // stores 1.
    hashtab_storelong(t, name, disabled ? 1 : 0);
    object_notify(x, ssym().attr_setdisabled, attr);
    return KIV_ERR_NONE;
}

// Without a table, the attribute's own "disabled" attribute answers.
long object_attr_getdisabled(void *x, symbol *name) {
    if (!x || !name || !object_is_valid(x)) return 0;
    // A table's answer is final, even for a name it lacks. If x has a table holding only "a" with
    // 1, "a" gives 1 and "b" gives 0 without a look at b's own "disabled" attribute; only -1,
    // meaning no table, goes on to that attribute.
    const long by_table = kiv::object_attr_disabled_bytable(x, name);
    if (by_table >= 0) return by_table;
    void *attr = object_attr_get(x, name);
    if (!attr || !object_attr_get(attr, ssym().disabled)) return 0;
    return object_attr_getlong(attr, ssym().disabled) != 0 ? 1 : 0;
}

long kiv::object_attr_disabled_bytable(void *x, symbol *name) {
    if (!x || !name || !object_is_valid(x)) return -1;
    // The object's own table comes first. The object held by a box is asked only when the box has
    // no table, even if the box's table does not list the name.
    if (hashtab *t = disabled_table(x)) return disabled_in(t, name);
    class_record *c = registry_class_of(x);
    if (c && (c->flags & CLASS_FLAG_UI)) {
        void *held = attribute_seams().box_heldobject(x);
        // With nothing usable held, the box stands in for itself; it has no table, so the result
        // is -1.
        if (!held || !object_is_valid(held)) held = x;
        if (hashtab *t = disabled_table(held)) return disabled_in(t, name);
    }
    return -1;
}

// ---- enabled items of enumerations -----------------------------------------------------------------

kiv_err object_enumenabled_store(void *x, symbol *name, long count, atom *atoms) {
    if (!x || !name || !object_is_valid(x)) return KIV_ERR_GENERIC;
    // One dictionary per object serves all its enumeration attributes, with the attribute's name
    // as key. The name is not checked against the object's attributes.
    auto *d = static_cast<dictionary *>(obex_enforce(x, ssym().enumenabled, [x]() -> void * {
        dictionary *made = dictionary_new();
        if (!made) return nullptr;
        if (object_obex_store(x, ssym().enumenabled, made) != KIV_ERR_NONE) {
            object_free(made);
            return nullptr;
        }
        return made;
    }));
    if (!d) return KIV_ERR_GENERIC;
    return dictionary_appendatoms(d, name, count, atoms);
}

kiv_err object_enumenabled_get(void *x, symbol *name, long *count, atom **atoms) {
    if (!x || !name || !object_is_valid(x)) return KIV_ERR_GENERIC;
    auto *d = static_cast<dictionary *>(obex_value(x, ssym().enumenabled));
    // Reading never creates the dictionary, so an object with nothing stored gives an error, not
    // an empty list.
    if (!d) return KIV_ERR_GENERIC;
    return dictionary_copyatoms(d, name, count, atoms);
}

// ---- placeholders ----------------------------------------------------------------------------------------

kiv_err object_attr_obsolete_setter(void *, void *, long, atom *) { return KIV_ERR_NONE; }

// Reports success with no atoms, so reading an obsolete attribute gives an empty value and not an
// error. Either output pointer may be null.
kiv_err object_attr_obsolete_getter(void *, void *, long *count, atom **atoms) {
    if (count) *count = 0;
    if (atoms) *atoms = nullptr;
    return KIV_ERR_NONE;
}

// The empty body lets an obsolete message still be accepted, with no effect.
void object_method_obsolete(void *, symbol *, long, atom *) {}

// ---- commands ----------------------------------------------------------------------------------------------

kiv_err class_addcommand(class_record *c, method command, method enabler, method handler, symbol *name) {
    // Registers one name in up to three places: as a message of the class, in the command table
    // and, if given, in the enabler table. Both tables must exist before anything is registered,
    // so a failed allocation does not leave a message without its command entry.
    if (!c || !command || !name || !name->name) return KIV_ERR_GENERIC;
    hashtab *commands = command_table_enforce(c, ssym().commandtab);
    hashtab *enablers = command_table_enforce(c, ssym().enablertab);
    if (!commands || !enablers) return KIV_ERR_GENERIC;
    // A handler takes the message in place of the command, while the table still keeps the
    // command. With command f and handler h, sending the name runs h, but object_handlecommand
    // runs f.
    class_addmethod(c, handler ? handler : command, name->name, atomtype_gimmeback, 0);
    // Functions are plain data to the tables: never freed, never sent messages.
    hashtab_storeflags(commands, name, reinterpret_cast<void *>(command), 2);
    if (enabler) hashtab_storeflags(enablers, name, reinterpret_cast<void *>(enabler), 2);
    return KIV_ERR_NONE;
}

kiv_err object_getcommand(void *x, symbol *name, method *fn) { return table_function(x, ssym().commandtab, name, fn); }

kiv_err object_getenabler(void *x, symbol *name, method *fn) { return table_function(x, ssym().enablertab, name, fn); }

// Calls the command function directly with a, b and c passed through unchanged. Null can mean that
// there is no such command or that the command itself returned null; object_getcommand tells them
// apart.
void *object_handlecommand(void *x, symbol *name, void *a, void *b, void *c) {
    method fn = nullptr;
    if (object_getcommand(x, name, &fn) != KIV_ERR_NONE || !fn) return nullptr;
    return method_as<command_method>(fn)(x, name, a, b, c);
}

// A command registered without an enabler has no entry in that table and so answers 0, the same as
// an enabler that returns 0.
long object_commandenabled(void *x, symbol *name) {
    method fn = nullptr;
    if (object_getenabler(x, name, &fn) != KIV_ERR_NONE || !fn) return 0;
    return method_as<enabler_method>(fn)(x, name);
}
