// Object lists: an ordered array of object references edited as one. The
// inspector keeps the objects it shows in one; the operations answer which
// attributes the objects share, set an attribute on all of them (directly or
// as one undoable controller step), keep a client attached to every one and
// change instance attributes on every one. A list never owns its objects.
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "boxes/undo.h"
#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kernel/services.h"
#include "kiv/atom.h"
#include "kiv/attribute.h"
#include "kiv/attrstate.h"
#include "kiv/class.h"
#include "kiv/defaults.h"
#include "kiv/dictionary.h"
#include "kiv/hashtab.h"
#include "kiv/eventcontext.h"
#include "kiv/inspector.h"
#include "kiv/jbox.h"
#include "kiv/jpatcher.h"
#include "kiv/obex.h"
#include "kiv/object.h"
#include "kiv/post.h"
#include "kiv/registration.h"
#include "kiv/styles.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "patcher/model.h"
#include "shell/consolewindow.h"

namespace kiv {
namespace {

// Interns the name, so symbols can be compared as pointers, as is_patcher and
// objectlist_issameclass do.
symbol *S(const char *s) { return gensym(s); }

// Set once by objectlist_initclass, with a release store that pairs with the acquire loads, so a
// thread that sees the pointer also sees the finished class record.
std::atomic<class_record *> g_objectlist_class{nullptr};

void *objectlist_ctor(long count, void **objects) { return objectlist_new(count, objects); }

// A null or dead entry gets the empty symbol instead of null, so comparing class names needs no
// extra null test.
symbol *classname_of(void *o) { return o && object_is_valid(o) ? object_classname(o) : S(""); }

bool shows(void *o, symbol *name) { return o && object_is_valid(o) && inspector_attr_isvisible(o, name); }

// Reads aa, an attribute of the attribute name, as a number. A failed lookup or an empty value
// gives 0, so callers can't tell a missing flag from one that is off.
long attr_long(void *o, symbol *name, const char *aa) {
    long n = 0;
    atom *av = nullptr;
    long v = 0;
    if (object_attr_attr_getvalueof(o, name, S(aa), &n, &av) == KIV_ERR_NONE && n > 0 && av)
        v = long(atom_getlong(av));
    // Tested apart from the result above, so a block handed back together with an error or a zero
    // count is released too.
    if (av) sysmem_freeptr(av);
    return v;
}

// Copies the names into a sysmem block that the caller must free. Null means either no names or a
// failed allocation, which is why the callers derive their count from the returned pointer and not
// from the vector.
symbol **names_block(const std::vector<symbol *> &v) {
    if (v.empty()) return nullptr;
    auto **out = static_cast<symbol **>(sysmem_newptr(v.size() * sizeof(symbol *)));
    if (out) std::memcpy(out, v.data(), v.size() * sizeof(symbol *));
    return out;
}

// Runs fn inside an event context whose object is the top patcher of p.
template <typename F>
void in_context(void *patcher, F fn) {
    void *top = patcher ? jpatcher_get_toppatcher(patcher) : nullptr;
    // When no top patcher is found, the patcher passed in becomes the context object, and that may
    // itself be null. The begin here must be matched by the end after fn.
    eventcontext_begin(0, 0, 0, top ? top : patcher);
    fn();
    eventcontext_end();
}

bool is_patcher(void *o) { return o && object_is_valid(o) && object_classname(o) == S("jpatcher"); }

}  // namespace
}  // namespace kiv

using namespace kiv;

extern "C" {

// Registers the class on the first call and returns at once on later ones. objectlist_new calls it
// every time, so a list can be made before anyone has initialised the class explicitly.
void objectlist_initclass(void) {
    if (g_objectlist_class.load(std::memory_order_acquire)) return;
    class_record *c = class_new("objectlist", as_method(&objectlist_ctor), as_method(&objectlist_free),
                                long(sizeof(objectlist)), nullptr, atomtype_cant, 0);
    g_objectlist_class.store(c, std::memory_order_release);
}

// Copies the pointers, not the objects, so the caller keeps its own array. A negative count is
// taken as 0. With a null array and a count of 3 the list holds three null entries, which is why
// the other operations test each entry before using it.
objectlist *objectlist_new(long count, void **objects) {
    objectlist_initclass();
    auto *x = static_cast<objectlist *>(object_alloc(g_objectlist_class.load(std::memory_order_acquire)));
    if (!x) return nullptr;
    if (count < 0) count = 0;
    x->count = 0;
    x->objects = nullptr;
    if (count > 0) {
        x->objects = static_cast<void **>(sysmem_newptrclear(uint64_t(count) * sizeof(void *)));
        // The count is still 0 here, so a failed allocation yields a valid empty list instead of a
        // null result.
        if (!x->objects) return x;
        if (objects) std::memcpy(x->objects, objects, size_t(count) * sizeof(void *));
        // Set only once the block exists and is filled, so count never exceeds the entries that
        // can be read.
        x->count = int32_t(count);
    }
    return x;
}

objectlist *objectlist_newfromatoms(long count, atom *atoms, long bylong) {
    // The vector starts out all null and is filled by position, so an atom that yields no object
    // keeps its slot. An object, a symbol and another object give a list of three with null in the
    // middle.
    std::vector<void *> v(size_t(count > 0 ? count : 0), nullptr);
    for (long i = 0; i < count && atoms; ++i) {
        const atom &a = atoms[i];
        if (a.tag == atomtype_obj) {
            v[size_t(i)] = a.value.o;
        } else if (bylong && a.tag == atomtype_long) {
            // A number stands for an object only when it is the address of a live one.
            void *o = reinterpret_cast<void *>(intptr_t(a.value.l));
            v[size_t(i)] = o && object_is_valid(o) ? o : nullptr;
        }
    }
    return objectlist_new(long(v.size()), v.data());
}

long objectlist_getcount(objectlist *x) { return x ? x->count : 0; }
void *objectlist_getfirst(objectlist *x) { return x && x->count > 0 ? x->objects[0] : nullptr; }

// Compares by address only and never looks into the objects, so it can be asked about one that is
// already gone.
long objectlist_contains(objectlist *x, void *o) {
    if (!x) return 0;
    for (long i = 0; i < x->count; ++i)
        if (x->objects[i] == o) return 1;
    return 0;
}

// An empty list counts as not the same class, and a single entry as the same. A dead entry has the
// empty name, so one among live objects makes the answer 0.
long objectlist_issameclass(objectlist *x) {
    if (!x || x->count <= 0) return 0;
    symbol *first = classname_of(x->objects[0]);
    for (long i = 1; i < x->count; ++i)
        if (classname_of(x->objects[i]) != first) return 0;
    return 1;
}

// Null for an empty or mixed list, which callers use as the sign that there is no common class.
symbol *objectlist_getclassname(objectlist *x) {
    return objectlist_issameclass(x) ? classname_of(x->objects[0]) : nullptr;
}

// Works on a copy and leaves x as it was. Entries that are boxes holding an object are replaced by
// that object; the others stay in place, so positions still match those in x. The caller owns the
// new list.
objectlist *objectlist_getinnerobjects(objectlist *x) {
    objectlist *out = objectlist_new(x ? x->count : 0, x ? x->objects : nullptr);
    if (!out) return nullptr;
    for (long i = 0; i < out->count; ++i)
        if (jbox *b = as_box(out->objects[i]); b && b->object) out->objects[i] = b->object;
    return out;
}

void objectlist_getatoms(objectlist *x, long *count, atom **atoms) {
    if (!count || !atoms) return;
    const long n = x ? x->count : 0;
    // A zero count or a null array asks for a new block, which the caller must free. Otherwise the
    // caller's own array is filled, up to the smaller of the two sizes: room for 5 with 3 entries
    // sets the count to 3, while room for 2 gets the first 2.
    if (*count == 0 || !*atoms) {
        *atoms = n ? static_cast<atom *>(sysmem_newptrclear(uint64_t(n) * sizeof(atom))) : nullptr;
        *count = *atoms ? n : 0;
    } else if (*count > n) {
        *count = n;
    }
    for (long i = 0; i < *count; ++i) atom_setobj(*atoms + i, x->objects[i]);
}

void objectlist_getvisibleattrnames(objectlist *x, long *count, symbol ***names) {
    *count = 0;
    *names = nullptr;
    // Only a list of one class has an answer here, since the first object then speaks for all the
    // others. Patchers are left out and give no names.
    symbol *cls = objectlist_getclassname(x);
    if (!cls || cls == S("jpatcher")) return;
    void *first = x->objects[0];
    if (!first) return;
    long n = 0;
    symbol **all = nullptr;
    object_attr_getnames(first, &n, &all);
    std::vector<symbol *> kept;
    for (long i = 0; i < n; ++i)
        if (inspector_attr_isvisible(first, all[i])) kept.push_back(all[i]);
    if (all) sysmem_freeptr(all);
    *names = names_block(kept);
    *count = *names ? long(kept.size()) : 0;
}

void objectlist_getcommonattrnames(objectlist *x, long *count, symbol ***names) {
    *count = 0;
    *names = nullptr;
    void *first = objectlist_getfirst(x);
    if (!first || !object_is_valid(first)) return;
    long n = 0;
    symbol **all = nullptr;
    object_attr_getnames(first, &n, &all);
    std::vector<symbol *> kept;
    kept.reserve(size_t(n));
    for (long i = 0; i < n; ++i) {
        symbol *name = all[i];
        bool keep = true;
        // With a single object there is nothing to agree with, so visibility alone decides and the
        // unique flag isn't read.
        if (x->count == 1) {
            keep = inspector_attr_isvisible(first, name) != 0;
        } else {
            // The first entry supplies the names; every other entry must show them, and none mark them unique.
            for (long k = 1; k < x->count && keep; ++k) {
                void *o = x->objects[k];
                // A null or dead entry shows nothing, so a single one among several entries leaves
                // no common names at all.
                keep = shows(o, name) && !attr_long(o, name, "unique");
            }
        }
        if (keep) kept.push_back(name);
    }
    if (all) sysmem_freeptr(all);
    *names = names_block(kept);
    *count = *names ? long(kept.size()) : 0;
}

// Builds the union of the visible names across classes, in order of first appearance. If one class
// shows x and y and the next shows y and z, the result is x, y, z.
void objectlist_getallattrnames(objectlist *x, long *count, symbol ***names) {
    *count = 0;
    *names = nullptr;
    if (!x) return;
    std::set<symbol *> seenclass, seen;
    std::vector<symbol *> out;
    for (long i = 0; i < x->count; ++i) {
        void *o = x->objects[i];
        // The insert both tests and records the class, so only the first live object of each class
        // is asked for its names. It comes after the validity test so that a dead entry can't use
        // up its class.
        if (!o || !object_is_valid(o) || !seenclass.insert(object_classname(o)).second) continue;
        long n = 0;
        symbol **all = nullptr;
        object_attr_getnames(o, &n, &all);
        for (long k = 0; k < n; ++k)
            if (inspector_attr_isvisible(o, all[k]) && seen.insert(all[k]).second) out.push_back(all[k]);
        if (all) sysmem_freeptr(all);
    }
    *names = names_block(out);
    *count = *names ? long(out.size()) : 0;
}

void *objectlist_findwithattr(objectlist *x, symbol *name) {
    for (long i = 0; x && i < x->count; ++i)
        if (shows(x->objects[i], name)) return x->objects[i];
    return nullptr;
}

long objectlist_anyhasattr(objectlist *x, symbol *name) { return objectlist_findwithattr(x, name) ? 1 : 0; }

// Gives null, not an empty list, when no entry shows the attribute. Otherwise the caller owns the
// new list, which keeps the order of x.
objectlist *objectlist_filter(objectlist *x, symbol *name) {
    std::vector<void *> v;
    for (long i = 0; x && i < x->count; ++i)
        if (shows(x->objects[i], name)) v.push_back(x->objects[i]);
    return v.empty() ? nullptr : objectlist_new(long(v.size()), v.data());
}

// Dead entries are passed over here, while in objectlist_allinheritab a single one makes the
// answer 0.
long objectlist_anyinheritab(objectlist *x) {
    for (long i = 0; x && i < x->count; ++i) {
        void *v = nullptr;
        if (x->objects[i] && object_is_valid(x->objects[i]) &&
            object_obex_lookup(x->objects[i], S("inheritab"), &v) == KIV_ERR_NONE)
            return 1;
    }
    return 0;
}

// An empty or null list gives 1, because no entry fails the test. Callers that need at least one
// object must check the count themselves.
long objectlist_allinheritab(objectlist *x) {
    for (long i = 0; x && i < x->count; ++i) {
        void *o = x->objects[i], *v = nullptr;
        if (!o || !object_is_valid(o) || object_obex_lookup(o, S("inheritab"), &v) != KIV_ERR_NONE) return 0;
    }
    return 1;
}

// Sets the value on each live object directly, each inside the event context of its own patcher.
// No undo step is made here; objectlist_setattr_undoable is the route for that.
void objectlist_setattr(objectlist *x, symbol *name, long argc, atom *argv) {
    for (long i = 0; x && i < x->count; ++i) {
        void *o = x->objects[i];
        if (!o || !object_is_valid(o)) continue;
        if (is_patcher(o)) {
            void *c = jpatcher_get_controller(o);
            in_context(o, [&] {
                if (c) {
                    // The message carries the name, the number of values and then the values,
                    // hence the two extra atoms: three values make a message of five.
                    std::vector<atom> av(2 + size_t(argc > 0 ? argc : 0));
                    atom_setsym(&av[0], name);
                    atom_setlong(&av[1], argc);
                    for (long k = 0; k < argc; ++k) av[2 + size_t(k)] = argv[k];
                    typedmess(c, S("setpatcherattr"), long(av.size()), av.data());
                } else {
                    // A patcher without a controller has nobody to take the message, so the
                    // attribute is set on it directly.
                    object_attr_setvalueof(o, name, argc, argv);
                }
            });
        } else {
            void *p = object_attr_getobj(o, S("patcher"));
            in_context(p, [&] { object_attr_setvalueof(o, name, argc, argv); });
        }
    }
}

// Collects the live objects first and hands them to the controller in one call, so a plain value
// is one step for the whole list. With no controller or no live object nothing is set.
void objectlist_setattr_undoable(objectlist *x, symbol *name, void *controller, long argc, atom *argv) {
    if (!x || !controller || x->count <= 0) return;
    std::vector<atom> boxes;
    for (long i = 0; i < x->count; ++i)
        if (x->objects[i] && object_is_valid(x->objects[i])) {
            atom a;
            atom_setobj(&a, x->objects[i]);
            boxes.push_back(a);
        }
    if (boxes.empty()) return;
    void *held = argc == 1 && argv && argv[0].tag == atomtype_obj ? argv[0].value.o : nullptr;
    if (held && object_is_valid(held) && object_classname(held) == S("dictionary")) {
        // A dictionary value: each key is an attribute of its own, "<name>_<key>".
        auto *d = static_cast<dictionary *>(held);
        long n = 0;
        symbol **keys = nullptr;
        dictionary_getkeys_ordered(d, &n, &keys);
        for (long k = 0; k < n; ++k) {
            long vn = 0;
            atom *vv = nullptr;
            // A key whose value can't be read is skipped, and the remaining keys are still
            // applied.
            if (dictionary_getatoms(d, keys[k], &vn, &vv) != KIV_ERR_NONE) continue;
            // With the name "grid" and a key "size" the attribute set is "grid_size". Each key
            // makes its own controller call over all the boxes.
            const std::string attr = std::string(name->name) + "_" + keys[k]->name;
            jpatchercontroller_do_setattr(controller, long(boxes.size()), boxes.data(), S(attr.c_str()), 0, vn, vv);
        }
        if (keys) dictionary_freekeys(d, n, keys);
        // The dictionary has been spread over its keys, so it must not be set as a plain value as
        // well.
        return;
    }
    jpatchercontroller_do_setattr(controller, long(boxes.size()), boxes.data(), name, 0, argc, argv);
}

void *objectlist_findwithstyleattr(objectlist *x, symbol *name) {
    // These two names choose a style and are not values a style supplies, so they are refused
    // before any object is asked.
    if (!x || name == S("style") || name == S("parentstyle")) return nullptr;
    for (long i = 0; i < x->count; ++i) {
        void *o = x->objects[i];
        void *attr = o && object_is_valid(o) ? object_attr_get(o, name) : nullptr;
        if (attr && services().styles.attr_isstyleable(attr)) return o;
    }
    return nullptr;
}

// Like objectlist_findwithstyleattr, but tries the name that each object maps the style name to.
// The mapped name belongs to the object returned; another entry may map the same name differently.
void *objectlist_findstyleattr(objectlist *x, symbol *name, symbol **mapped) {
    if (mapped) *mapped = nullptr;
    if (!x || name == S("style") || name == S("parentstyle")) return nullptr;
    for (long i = 0; i < x->count; ++i) {
        void *o = x->objects[i];
        if (!o || !object_is_valid(o)) continue;
        symbol *m = object_attr_attrname_forstylemap(o, name);
        // An object without a mapping is asked for the name as given.
        if (!m) m = name;
        void *attr = object_attr_get(o, m);
        if (attr && services().styles.attr_isstyleable(attr)) {
            if (mapped) *mapped = m;
            return o;
        }
    }
    return nullptr;
}

// Each object is tested under its own mapped name, so objects that call the same style colour by
// different names can all be kept. Null means no entry matched.
objectlist *objectlist_filterstylemapped(objectlist *x, symbol *name) {
    std::vector<void *> v;
    for (long i = 0; x && i < x->count; ++i) {
        void *o = x->objects[i];
        if (!o || !object_is_valid(o)) continue;
        symbol *m = object_attr_attrname_forstylemap(o, name);
        if (shows(o, m ? m : name)) v.push_back(o);
    }
    return v.empty() ? nullptr : objectlist_new(long(v.size()), v.data());
}

// Makes one controller call per object, unlike objectlist_setattr_undoable, because the mapped
// name can differ from object to object and a call carries only one name.
void objectlist_setstyleattr(objectlist *x, symbol *name, void *controller, long argc, atom *argv) {
    for (long i = 0; x && controller && i < x->count; ++i) {
        void *o = x->objects[i];
        if (!o || !object_is_valid(o)) continue;
        symbol *m = object_attr_attrname_forstylemap(o, name);
        atom target;
        atom_setobj(&target, o);
        jpatchercontroller_do_setattr(controller, 1, &target, m ? m : name, 0, argc, argv);
    }
}

// Changes the inherited flag while keeping the value: the current value is read first and sent
// back through the controller together with the new flag.
void objectlist_setinherited(objectlist *x, symbol *name, void *controller, long inherited) {
    for (long i = 0; x && i < x->count; ++i) {
        void *o = x->objects[i];
        if (!o || !object_is_valid(o)) continue;
        symbol *mapped = object_attr_attrname_forstylemap(o, name);
        if (!mapped) mapped = name;
        void *holder = object_attr_get(o, mapped) ? o : nullptr;
        // When the listed object lacks the attribute, the object inside its box may have it. Only
        // the reading moves there; the controller is still given the listed object as its target.
        if (!holder)
            if (jbox *b = as_box(o); b && b->object && object_attr_get(b->object, mapped)) holder = b->object;
        long n = 0;
        atom *av = nullptr;
        if (holder) object_attr_getvalueof(object_attr_gettarget(holder, mapped), mapped, &n, &av);
        atom target;
        atom_setobj(&target, o);
        if (controller) jpatchercontroller_do_setattr(controller, 1, &target, mapped, inherited, n, av);
        // The values are freed only after the controller call that reads them.
        if (av) sysmem_freeptr(av);
    }
}

// Gives every live object an attribute of its own and sets the value on it. Returns the attribute
// found on the first object that took it, or null if none did. An object that fails is skipped and
// the rest go on.
void *objectlist_addattr(objectlist *x, symbol *name, symbol *type, long argc, atom *argv) {
    void *first = nullptr;
    for (long i = 0; x && i < x->count; ++i) {
        void *o = x->objects[i];
        if (!o || !object_is_valid(o)) continue;
        void *attr = attribute_new(name->name, type, 0, nullptr, nullptr);
        if (!attr) continue;
        if (object_addattr(o, attr) != KIV_ERR_NONE) {
            // A refused attribute still belongs to this function and must be freed here. Once
            // object_addattr succeeds it belongs to the object.
            freeobject(attr);
            continue;
        }
        object_attr_setvalueof(o, name, argc, argv);
        // The instanceattr mark is put on only after the attribute has been made local to this
        // object.
        if (object_attr_enforcelocal(o, name) == KIV_ERR_NONE) {
            atom one;
            atom_setlong(&one, 1);
            object_attr_addattr_atoms(o, name, "instanceattr", S("long"), 0, 1, &one);
        }
        if (!first) first = object_attr_get(o, name);
    }
    return first;
}

void objectlist_deleteattr(objectlist *x, symbol *name) {
    for (long i = 0; x && i < x->count; ++i) {
        void *o = x->objects[i];
        if (!o || !object_is_valid(o)) continue;
        void *table = nullptr;
        // Only attributes in the object's own table are candidates. A name that isn't found there
        // is left alone, and no notification goes out for it.
        if (object_obex_lookup(o, S("attributes"), &table) != KIV_ERR_NONE || !table) continue;
        void *attr = nullptr;
        if (hashtab_lookup(static_cast<hashtab *>(table), name, &attr) != KIV_ERR_NONE || !attr) continue;
        // Must come before the deletion, since clients receive the attribute itself and it has to
        // exist while they look at it.
        object_notify(o, S("attr_deleted"), attr);
        object_deleteattr(o, name);
    }
}

void objectlist_notify(objectlist *x, symbol *msg, void *data) {
    // The count and the array are read afresh at every step: a client may take entries out.
    for (long i = 0; x && i < x->count; ++i) {
        // objectlist_remove can free the array and put a shorter one in its place, so a pointer to
        // the array kept across a notification could be stale.
        void *o = x->objects[i];
        if (o && object_is_valid(o)) object_notify(o, msg, data);
    }
}

// The first object picks the view, and the whole list is then tinged in it, up to 256 entries.
// Nothing happens if the first entry is dead or gives no view.
void objectlist_reveal(objectlist *x) {
    if (!x || x->count <= 0 || !x->objects[0] || !object_is_valid(x->objects[0])) return;
    void *view = object_reveal(x->objects[0], 1);
    if (!view) return;
    object_tinge_objects(view, x->count > 256 ? 256 : x->count, x->objects, nullptr);
}

void objectlist_remove(objectlist *x, void *o) {
    if (!x) return;
    long found = -1;
    for (long i = 0; i < x->count; ++i)
        if (x->objects[i] == o) found = i;
    if (found < 0) return;
    if (x->count == 1) {
        // The block is kept although the list is now empty; objectlist_free releases it later.
        x->count = 0;
        return;
    }
    auto *block = static_cast<void **>(sysmem_newptr(uint64_t(x->count - 1) * sizeof(void *)));
    if (!block) {
        // Without a shorter block the entries close up in place.
        std::memmove(x->objects + found, x->objects + found + 1, size_t(x->count - found - 1) * sizeof(void *));
        x->count--;
        return;
    }
    // k advances only for kept entries, so the gap closes and the order stays the same. The old
    // block is freed only after this copy.
    for (long i = 0, k = 0; i < x->count; ++i)
        if (i != found) block[k++] = x->objects[i];
    sysmem_freeptr(x->objects);
    x->objects = block;
    x->count--;
}

// An object that already has a registered name is attached to under that name. Any other is
// registered by pointer in the "box" namespace as part of attaching.
void objectlist_attach(objectlist *x, void *client) {
    for (long i = 0; x && i < x->count; ++i) {
        void *o = x->objects[i];
        if (!o || !object_is_valid(o)) continue;
        symbol *ns = nullptr, *name = nullptr;
        if (object_findregisteredbyptr(&ns, &name, o) == KIV_ERR_NONE && ns && name)
            object_attach(ns, name, client);
        else
            object_attach_byptr_register(client, o, S("box"));
    }
}

// Works by pointer alone, so it needn't know which of the two ways objectlist_attach used. Entries
// must still be in the list at this point, as one removed earlier is not visited.
void objectlist_detach(objectlist *x, void *client) {
    for (long i = 0; x && i < x->count; ++i) {
        void *o = x->objects[i];
        if (o && object_is_valid(o)) object_detach_byptr(client, o);
    }
}

void objectlist_redraw(objectlist *x) {
    for (long i = 0; x && i < x->count; ++i) {
        void *o = x->objects[i];
        if (!o || !object_is_valid(o)) continue;
        // Patchers, boxes and patch lines each have their own way to redraw. An object of another
        // kind is passed over.
        if (is_patcher(o)) {
            jpatcher_redraw(o);
        } else if (jbox *b = as_box(o)) {
            jbox_redraw(b);
        } else if (object_classname(o) == S("jpatchline")) {
            object_method(o, S("redraw"));
        }
    }
}

// Asks whether the atoms name the list's objects in any order: b, a matches a list of a, b. A null
// list matches only a count of 0.
long objectlist_matchesatoms(objectlist *x, long count, atom *atoms) {
    if (!x) return count == 0 ? 1 : 0;
    if (count != x->count) return 0;
    for (long i = 0; i < count; ++i) {
        // An atom that isn't an object becomes null, which matches only if the list itself has a
        // null entry.
        void *o = atoms[i].tag == atomtype_obj ? atoms[i].value.o : nullptr;
        if (!objectlist_contains(x, o)) return 0;
    }
    return 1;
}

// Stricter than objectlist_matchesatoms: the order must agree too, so b, a fails against a, b. A
// null list never matches, not even a count of 0.
long objectlist_equalsatoms(objectlist *x, long count, atom *atoms) {
    if (!x || count != x->count) return 0;
    if (count <= 0) return 1;
    for (long i = 0; i < count; ++i) {
        void *o = atoms[i].tag == atomtype_obj ? atoms[i].value.o : nullptr;
        if (o != x->objects[i]) return 0;
    }
    return 1;
}

// The array form of objectlist_matchesatoms. The counts must agree, so a list that holds all the
// objects and one more gives 0.
long objectlist_containsall(objectlist *x, long count, void **objects) {
    if (!x) return count == 0 ? 1 : 0;
    if (count != x->count) return 0;
    for (long i = 0; i < count; ++i)
        if (!objectlist_contains(x, objects[i])) return 0;
    return 1;
}

// Compares position by position. Two null lists are equal, but a null list and an empty one are
// not.
long objectlist_equal(objectlist *a, objectlist *b) {
    if (!a || !b) return a == b ? 1 : 0;
    if (a->count != b->count) return 0;
    for (long i = 0; i < a->count; ++i)
        if (a->objects[i] != b->objects[i]) return 0;
    return 1;
}

// Takes the entries in any order, whereas objectlist_equals requires the same order.
long objectlist_equalsarray(objectlist *x, long count, void **objects) {
    return objectlist_containsall(x, count, objects);
}
long objectlist_equals(objectlist *a, objectlist *b) { return objectlist_equal(a, b); }

// Releases the pointer block and never the objects in it. Clearing the fields leaves an empty
// list, so a second call finds nothing to free.
void objectlist_free(objectlist *x) {
    if (!x) return;
    if (x->objects) sysmem_freeptr(x->objects);
    x->objects = nullptr;
    x->count = 0;
}

// ---- freezing and the command tests ----

void objectlist_freeze(objectlist *x, symbol *name, long flag) {
    for (long i = 0; x && i < x->count; ++i) {
        void *o = x->objects[i];
        if (!o || !object_is_valid(o)) continue;
        void *holder = object_attr_get(o, name) ? o : nullptr;
        if (!holder)
            if (jbox *b = as_box(o); b && b->object && object_attr_get(b->object, name)) holder = b->object;
        // An object with the attribute neither on itself nor on the object inside its box is left
        // as it is.
        if (holder) object_attr_setfreeze(holder, name, flag);
    }
}

long objectlist_anyfrozen(objectlist *x, symbol *name) {
    for (long i = 0; x && i < x->count; ++i)
        if (x->objects[i] && object_is_valid(x->objects[i]) && attr_long(x->objects[i], name, "frozen")) return 1;
    return 0;
}

// Compares the value stored at freezing with the current one, for frozen attributes only, and
// stops at the first object where they differ.
long objectlist_anyfrozenchanged(objectlist *x, symbol *name) {
    for (long i = 0; x && i < x->count; ++i) {
        void *o = x->objects[i];
        if (!o || !object_is_valid(o) || !attr_long(o, name, "frozen")) continue;
        long fn = 0, vn = 0;
        atom *fv = nullptr, *vv = nullptr;
        object_attr_attr_getvalueof(o, name, S("freezevalue"), &fn, &fv);
        object_attr_getvalueof(o, name, &vn, &vv);
        // Different lengths settle it without comparing atoms: 3 stored values against 4 current
        // ones is a change. With equal lengths the first unequal atom ends the loop.
        bool differs = fn != vn;
        for (long k = 0; !differs && k < fn; ++k) differs = !atom_isequal(fv + k, vv + k);
        // Both blocks are freed before the early return, so it leaks nothing.
        if (fv) sysmem_freeptr(fv);
        if (vv) sysmem_freeptr(vv);
        if (differs) return 1;
    }
    return 0;
}

long objectlist_anynotatdefault(objectlist *x, symbol *name) {
    for (long i = 0; x && i < x->count; ++i) {
        void *o = x->objects[i];
        if (!o || !object_is_valid(o)) continue;
        // An attribute that declares neither a default nor a default name has nothing to differ
        // from, so it doesn't count as changed.
        if (!object_attr_attr_get(o, name, S("default")) && !object_attr_attr_get(o, name, S("defaultname")))
            continue;
        if (!defaults_isdefault(o, name)) return 1;
    }
    return 0;
}

// The first entry alone decides. An empty list, a dead first entry or a missing attribute gives 0.
long objectlist_canset(objectlist *x, symbol *name) {
    void *o = objectlist_getfirst(x);
    return o && object_is_valid(o) && object_attr_get(o, name) && object_attr_usercanset(o, name) ? 1 : 0;
}

}  // extern "C"
