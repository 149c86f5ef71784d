// The `preset` box: stores the state of other objects of its patcher in
// numbered slots and sends it back on request. Objects describe themselves
// through their `preset` method, which calls preset_int, preset_set and
// preset_store while a store is under way; a slot keeps their messages as a
// flat list of entries (count, object, class name, selector, arguments).
// The slots are saved in the patcher and in JSON preset files with box ids in
// place of the objects; old-format `vpreset` data is taken over. The box draws
// its slots as a grid of squares: a click recalls, Shift-click stores,
// Shift-Alt-click clears; in a locked view the hovered square shows its number.
#include <algorithm>
#include <cmath>
#include <mutex>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/filedialogs.h"
#include "files/filetypes_internal.h"
#include "kernel/class_internal.h"
#include "kiv/atom.h"
#include "kiv/atomarray.h"
#include "kiv/attribute.h"
#include "kiv/attrstate.h"
#include "kiv/binbuf.h"
#include "kiv/class.h"
#include "kiv/dictionary.h"
#include "kiv/jbox.h"
#include "kiv/jfont.h"
#include "kiv/jgraphics.h"
#include "kiv/jpatcher.h"
#include "kiv/jrgba.h"
#include "kiv/jtextlayout.h"
#include "kiv/linklist.h"
#include "kiv/obex.h"
#include "kiv/object.h"
#include "kiv/outlet.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/qelem.h"
#include "kiv/registration.h"
#include "kiv/searchpath.h"
#include "kiv/symbol.h"
#include "kiv/systhread.h"
#include "objects/control.h"
#include "patcher/boxqueries.h"
#include "patcher/loading.h"
#include "patcher/patcherqueries.h"

namespace kiv {
namespace {

// Collects the messages by which other objects describe themselves into numbered slot records and
// sends them back later, or hands that work to a named storage object in the patcher. A store
// opens a buffer for the thread, lets the objects fill it through the exported calls at the end,
// and appends the result to a slot with a count before each message. A recall steps from count to
// count and calls the objects. Data from a file or the old format names its objects by id or
// index, so pending flags mark it until a later step turns the names into pointers.
symbol *S(const char *s) { return gensym(s); }

// The slot list is dense: storing slot 500 in an empty box also creates records 1 to 499. This
// limit bounds that growth for stores, restored data and old-format data.
constexpr long kMaxSlot = 2048;

// ---- slot records ("preobj") ----

struct t_preobj {
    object_header header;
    // Tells a filled slot from a mere place in the list, since growing the list makes records with
    // 0 here. With a storage object bound, 1 means that this object uses the slot, although the
    // data lies there and not in `atoms`.
    uint8_t stored;
    // Entries laid end to end, each led by its length in atoms with the count itself included: 5,
    // object, class, int, 64 sends "int 64" to the object.
    atomarray *atoms;
    // The nested values (dictionaries, arrays, strings) that `atoms` points at
    // and the slot owns: copies of what a preset file held, kept alive as long
    // as the slot holds them. Null when there are none.
    atomarray *owned;
};

class_record *g_preobj = nullptr;

void preobj_release(t_preobj *x) {
    if (x->owned) object_free(x->owned);
    x->owned = nullptr;
}

// Empties a slot's values and frees the nested values it owns.
void preobj_clear(t_preobj *x) {
    // The atoms go first, so that none of them is left pointing at a nested value that the release
    // then frees. The record itself stays in the list, which keeps the numbers of the later slots.
    if (x->atoms) atomarray_clear(x->atoms);
    preobj_release(x);
}

void preobj_free(t_preobj *x) {
    if (x->atoms) object_free(x->atoms);
    preobj_release(x);
}

// A new record holds a single 0 and is not marked as stored. A recall needs more than one atom
// before it sends anything, so this placeholder sends nothing, and old-format data replaces it
// instead of being appended to it.
t_preobj *preobj_new() {
    auto *x = static_cast<t_preobj *>(object_alloc(g_preobj));
    if (!x) return nullptr;
    x->stored = 0;
    x->owned = nullptr;
    atom zero;
    atom_setlong(&zero, 0);
    x->atoms = atomarray_new(1, &zero);
    return x;
}

// ---- the box ----

struct t_preset {
    // The jbox must come first, because the kernel and the patcher handle the same pointer as an
    // object and as a box.
    jbox box;
    uint8_t embed;
    // Set while a recall sends its messages. Stores, clears and further recalls return at once
    // during that time, so an object that answers a recalled message by calling back here cannot
    // change the slots.
    uint8_t recalling;
    // A Shift-click has been pressed but not released: the store happens on mouse-up, into the
    // slot in `pressed`.
    uint8_t storepending;
    // Slots taken over from old-format data still hold box indexes and separators, not entries
    // that a recall can read.
    uint8_t legacypending;
    // Restored slots still hold box ids where a recall expects objects.
    uint8_t refspending;
    // The slot last recalled, or the one an argument of 0 chose; 0 means none. Stores and clears
    // with the argument 0 use it, and so does "bang".
    int32_t current;
    int32_t pressed;
    int32_t modifiers;
    // The slot under the pointer, 0 when there is none. It shows only in a locked view.
    int32_t hovered;
    linklist *slots;
    symbol *readtype;
    void *recalledout, *storedout, *excludeout, *includeout;
    int32_t spacing, slotsize, margin;
    jrgba bgcolor, textcolor, emptycolor, stored1, active1;
    // The name is kept even while no object answers to it, so that a later need can try to bind
    // again. It is the empty symbol, not null, when the box keeps its own slots.
    symbol *storagename;
    // The object that takes the messages: the inner object of the named box, or the box itself if
    // it has none. The attachment for notifications goes to the box.
    void *storage;
    // Limits a save to one slot while a single slot is written to a file; 0 saves each stored
    // slot.
    int32_t writeslot;
};

class_record *g_preset = nullptr;

// The buffer of the store under way, one per thread: stores on the main
// thread and on the scheduler thread never write into each other's buffer.
thread_local binbuf *t_current = nullptr;

bool valid(void *o) { return o && object_is_valid(o); }

long slot_count(t_preset *x) { return x->slots ? long(linklist_getsize(x->slots)) : 0; }

// Slot numbers start at 1 and list indexes at 0, so slot 1 is index 0. Numbers outside the list
// give null, which callers treat like an empty slot.
t_preobj *slot_at(t_preset *x, long n) {
    if (n < 1 || n > slot_count(x)) return nullptr;
    return static_cast<t_preobj *>(linklist_getindex(x->slots, n - 1));
}

// Appends empty records until slot n exists, then returns it. The number must be at least 1, since
// n - 1 becomes the index. If a record can't be made the result is null, and the records added so
// far stay in the list.
t_preobj *grow(linklist *slots, long n) {
    while (long(linklist_getsize(slots)) < n) {
        t_preobj *s = preobj_new();
        if (!s) return nullptr;
        linklist_append(slots, s);
    }
    return static_cast<t_preobj *>(linklist_getindex(slots, n - 1));
}

void redraw(t_preset *x) { jbox_redraw(&x->box); }

void *patcher_of(t_preset *x) { return jbox_get_patcher(&x->box); }

// ---- storage object ----

void unbind(t_preset *x);

// Finds the named box in this box's patcher and attaches to it, so that its notifications reach
// m_notify. It fails without changing anything when there is no patcher yet, the name is empty or
// no box has it; callers may therefore try again later.
bool bind_by_name(t_preset *x, symbol *name) {
    void *p = patcher_of(x);
    if (!p || !name || !name->name[0]) return false;
    void *found = jpatcher_resolvebox(p, name, nullptr);
    if (!found) return false;
    object_attach_byptr_register(x, found, S("box"));
    x->storagename = name;
    void *inner = jbox_get_object(found);
    x->storage = inner ? inner : found;
    // Asks which slots the storage object uses and marks them as stored here, so that the grid and
    // slot_state work the same way with or without a storage object. The returned array belongs to
    // this code and is freed after the loop.
    atom rv{};
    object_method_typed(x->storage, S("usedslotlist"), 0, nullptr, &rv);
    long n = 0;
    atom *av = nullptr;
    if (rv.tag == atomtype_obj && rv.value.o && atomarray_getatoms(static_cast<atomarray *>(rv.value.o), &n, &av) == 0) {
        for (long i = 0; i < n; ++i) {
            const long k = long(atom_getlong(av + i));
            if (k < 1) continue;
            if (t_preobj *s = grow(x->slots, k)) s->stored = 1;
        }
        object_free(rv.value.o);
    }
    return true;
}

// A number of 0 or less empties the whole list, a positive one a single slot. Records are emptied
// in place and not removed, because removing one would renumber those behind it.
void clear_local(t_preset *x, long n) {
    if (n <= 0) {
        for (long k = 1; k <= slot_count(x); ++k)
            if (t_preobj *s = slot_at(x, k)) {
                preobj_clear(s);
                s->stored = 0;
            }
    } else if (t_preobj *s = slot_at(x, n)) {
        preobj_clear(s);
        s->stored = 0;
    }
}

// Leaves the storage object and forgets its name, so a caller that wants to bind again must keep
// the name itself. The name is cleared after the lookup, which needs it to find the attached box.
void unbind(t_preset *x) {
    if (x->storagename && x->storagename->name[0] && x->storage) {
        // Attached to the found box: it is the storage object's box or the object itself.
        void *p = patcher_of(x);
        void *found = p ? jpatcher_resolvebox(p, x->storagename, nullptr) : nullptr;
        if (found) object_detach_byptr(x, found);
    }
    x->storagename = S("");
    x->storage = nullptr;
    // The marks copied from the storage object mean nothing without it, so the slots are emptied
    // as well. During a recall they are left alone, as that work is still in progress.
    if (!x->recalling) {
        clear_local(x, -1);
        x->current = 0;
        redraw(x);
    }
}

// Whether a storage object takes the work; binds by name on first need.
bool is_bound(t_preset *x, symbol *wanted) {
    if (!wanted || !wanted->name[0]) {
        // A box that keeps its own slots has neither a storage object nor a name and must pass by
        // unbind here: unbind empties the slots, and this function runs on each store, recall and
        // clear.
        if (x->storage || (x->storagename && x->storagename->name[0])) unbind(x);
        return false;
    }
    if (x->storage && x->storagename != wanted) unbind(x);
    // After the storage object was freed, `storage` is null while the name remains. The call then
    // falls through to a new lookup, which picks up a box of that name if one exists again.
    if (x->storage && valid(x->storage)) return true;
    return bind_by_name(x, wanted);
}

// ---- pending work ----

void convert_legacy(t_preset *x);
void resolve_references(t_preset *x);

// Translation waits until a recall, a save, a file read or "loadbang", because it needs the other
// boxes to be in the patcher. One kind of work is done per call, the old format first, and its
// flag is cleared so that translated entries are not translated twice.
void finish_pending(t_preset *x) {
    if (x->legacypending) {
        convert_legacy(x);
        x->legacypending = 0;
    } else if (x->refspending) {
        resolve_references(x);
        x->refspending = 0;
    }
}

// ---- storing ----

// A buffer's messages as entries: each message gets its count in front.
std::vector<atom> entries_of(binbuf *b) {
    std::vector<atom> out;
    long to = 0, so = 0;
    atom a;
    size_t start = 0;
    bool open = false;
    while (binbuf_getatom(b, &to, &so, &a) == 0) {
        if (!open) {
            start = out.size();
            atom count;
            atom_setlong(&count, 0);
            out.push_back(count);
            open = true;
        }
        if (a.tag == atomtype_semi) {
            atom_setlong(&out[start], long(out.size() - start));
            open = false;
            continue;
        }
        out.push_back(a);
    }
    // The last message may end without a separator; its count is still 0 and must be filled in, or
    // a recall would stop there.
    if (open) atom_setlong(&out[start], long(out.size() - start));
    return out;
}

// Makes a new buffer the current one, lets one object or the objects on the include outlet write
// to it, and appends what arrived to the slot. Appending lets store_slot call this once per object
// and gather them in one slot.
void store_from(t_preset *x, t_preobj *slot, void *call_with, bool through_outlet) {
    binbuf *b = binbuf_new();
    if (!b) return;
    binbuf *previous = t_current;
    t_current = b;
    if (through_outlet) {
        outlet_selector_send(x->includeout, S("preset"));
    } else if (method m = zgetfn(call_with, S("preset"))) {
        method_as<void *(*)(void *)>(m)(call_with);
    }
    // Restoring the earlier buffer, rather than null, lets a store started from within another one
    // on the same thread return to the outer buffer. It comes before the free below, so the
    // exported calls don't reach a freed buffer.
    t_current = previous;
    std::vector<atom> e = entries_of(b);
    if (!e.empty()) atomarray_appendatoms(slot->atoms, long(e.size()), e.data());
    object_free(b);
}

// Replaces the content of slot n, with 0 standing for the current slot, or for slot 1 if there is
// none. The old content goes first, as store_from appends. What fills the slot is chosen in this
// order: the storage object, the objects on the include outlet, then the patcher's boxes that have
// a `preset` method.
void store_slot(t_preset *x, long n) {
    if (n < 0 || n > kMaxSlot || x->recalling) return;
    if (n == 0) {
        if (x->current == 0) x->current = 1;
        n = x->current;
    }
    t_preobj *slot = grow(x->slots, n);
    if (!slot || !slot->atoms) return;
    preobj_clear(slot);
    if (is_bound(x, x->storagename)) {
        atom a;
        atom_setlong(&a, n);
        object_method_typed(x->storage, S("store"), 1, &a, nullptr);
    } else if (outlet_hasconnections(x->includeout)) {
        store_from(x, slot, nullptr, true);
    } else {
        const bool exclude = outlet_hasconnections(x->excludeout) != 0;
        void *p = patcher_of(x);
        // The test for a connection to the exclude outlet applies to this walk alone; objects
        // reached through the include outlet are taken as connected. A box without an inner object
        // is asked itself, and subpatchers are passed over.
        for (void *b = p ? jpatcher_get_firstobject(p) : nullptr; b; b = jbox_get_nextobject(b)) {
            if (object_classname(b) == S("newobj")) continue;
            void *o = jbox_get_object(b);
            if (!o) o = b;
            if (object_classname(o) == S("jpatcher")) continue;
            if (!zgetfn(o, S("preset"))) continue;
            if (exclude && outlet_isconnectedto(x->excludeout, o)) continue;
            store_from(x, slot, o, false);
        }
    }
    slot->stored = 1;
    redraw(x);
}

// ---- recalling ----

void recall_slot(t_preset *x, long n) {
    finish_pending(x);
    if (n <= 0 || x->recalling) return;
    t_preobj *slot = slot_at(x, n);
    if (!slot || !slot->atoms) return;
    if (is_bound(x, x->storagename)) {
        atom a;
        atom_setlong(&a, n);
        object_method_typed(x->storage, S("int"), 1, &a, nullptr);
    } else {
        long ac = 0;
        atom *av = nullptr;
        // A copy: what the messages reach may change the slot.
        if (atomarray_copyatoms(slot->atoms, &ac, &av) == 0 && av) {
            if (ac > 1) {
                x->recalling = 1;
                for (long i = 0; i < ac;) {
                    const long count = long(atom_getlong(av + i));
                    // Four atoms are the least an entry can have: count, object, class and
                    // selector. A count below 4, or one that reaches past the end, leaves no known
                    // start for the next entry, so the walk stops. With 5 atoms left, a count of 5
                    // passes and one of 6 does not.
                    if (count < 1 || i + count > ac || count < 4) break;
                    void *o = av[i + 1].tag == atomtype_obj ? av[i + 1].value.o : nullptr;
                    symbol *cls = av[i + 2].tag == atomtype_sym ? av[i + 2].value.s : nullptr;
                    symbol *sel = av[i + 3].tag == atomtype_sym ? av[i + 3].value.s : nullptr;
                    if (o && valid(o) && cls && sel) {
                        // The attribute is asked only when the class name differs.
                        bool same = object_classname(o) == cls;
                        if (!same) {
                            symbol *real = object_attr_getsym(o, S("realclass"));
                            same = real && real == cls;
                        }
                        // The class must match because a pointer alone could now belong to another
                        // kind of object. The arguments start behind the four leading atoms: for a
                        // count of 5 there is one, at index i + 4.
                        if (same) object_method_typed(o, sel, count - 4, av + i + 4, nullptr);
                    }
                    i += count;
                }
                x->recalling = 0;
            }
            sysmem_freeptr(av);
        }
    }
    x->current = int32_t(n);
    redraw(x);
}

// Gives 0 for a pressed slot, 1 for the current one, 2 for another stored one and 3 for an empty
// one. The order matters: a slot that is both pressed and current must look pressed. An empty slot
// counts as pressed only while a Shift-click waits to store into it.
long slot_state(t_preset *x, long k) {
    t_preobj *s = slot_at(x, k);
    const bool stored = s && s->stored;
    if (stored && k == x->pressed) return 0;
    if (!stored && x->storepending && k == x->pressed) return 0;
    if (stored && k == x->current) return 1;
    if (stored) return 2;
    return 3;
}

// ---- clearing ----

void clear_slot(t_preset *x, long n) {
    if (n < -1 || n > kMaxSlot || x->recalling) return;
    if (n == 0) {
        if (x->current == 0) x->current = 1;
        n = x->current;
    }
    if (is_bound(x, x->storagename)) {
        atom a;
        atom_setlong(&a, n);
        object_method_typed(x->storage, S("delete"), n > 0 ? 1 : 0, &a, nullptr);
    } else {
        clear_local(x, n);
    }
    if (n == x->current || n == -1) x->current = 0;
    redraw(x);
}

// ---- messages ----

void m_int(t_preset *x, int64_t n) {
    if (slot_state(x, long(n)) < 3) {
        recall_slot(x, long(n));
        outlet_int(x->recalledout, n);
    }
}
void m_float(t_preset *x, double f) { m_int(x, int64_t(f)); }
// Recalls the current slot but, unlike an integer, sends nothing from the outlet.
void m_bang(t_preset *x) {
    if (x->current) recall_slot(x, x->current);
}
void m_list(t_preset *x, symbol *, long, atom *) { m_bang(x); }
void m_store(t_preset *x, int64_t n) { store_slot(x, long(n)); }
void m_clear(t_preset *x, int64_t n) { clear_slot(x, long(n)); }
void m_clearall(t_preset *x) {
    if (x->recalling) return;
    if (is_bound(x, x->storagename))
        object_method_typed(x->storage, S("delete"), 0, nullptr, nullptr);
    else
        clear_local(x, -1);
    x->current = 0;
    redraw(x);
}
void m_loadbang(t_preset *x) { finish_pending(x); }

void *m_notify(t_preset *x, symbol *s, symbol *msg, void *sender, void *data) {
    if (sender == x) return reinterpret_cast<void *>(intptr_t(jbox_notify(&x->box, s, msg, sender, data)));
    if (x->storagename && x->storagename->name[0] && x->storage) {
        if (msg == S("slot_modified")) {
            // unbind replaces the name with the empty symbol, so it is saved for the new binding.
            // Leaving and binding again clears the old marks and asks anew which slots are in use.
            symbol *name = x->storagename;
            unbind(x);
            bind_by_name(x, name);
            redraw(x);
            return nullptr;
        }
        if (msg == S("free")) {
            object_detach_byptr(x, sender);
            // Drops the pointer but keeps the name: is_bound can then look for a new box of that
            // name, and no message goes to the freed object.
            x->storage = nullptr;
            return nullptr;
        }
    }
    return reinterpret_cast<void *>(intptr_t(jbox_notify(&x->box, s, msg, sender, data)));
}

void m_assist(t_preset *, void *, long m, long a, char *s) {
    static const char *const outs[4] = {"Connect to Objects to Include in a Preset", "Preset Number When Recalled",
                                        "Connect to Objects to Exclude From a Preset", "Preset Number When Stored"};
    if (!s) return;
    if (m == 1)
        std::snprintf(s, 512, "Store or Recall Presets");
    else if (a >= 0 && a < 4)
        std::snprintf(s, 512, "%s", outs[a]);
}

// ---- persistence ----

// The persistent name of an object: its "id", else its box's id.
symbol *persistent_name(void *o) {
    if (!valid(o)) return S("<invalid>");
    symbol *id = object_attr_getsym(o, S("id"));
    if (id && id->name[0]) return id;
    void *b = nullptr;
    if (object_obex_lookup(o, S("#B"), &b) == KIV_ERR_NONE && b) {
        symbol *bid = jbox_get_id(b);
        if (bid && bid->name[0]) return bid;
    }
    return S("<invalid>");
}

// Replaces the atom after each count with a name and steps on by the count, so 5, object, class,
// int, 64 becomes 5, id, class, int, 64. It changes the array in place; the caller passes a copy,
// and the slot keeps its live pointers.
void references_to_symbols(long ac, atom *av) {
    for (long i = 0; i < ac;) {
        const long count = long(atom_getlong(av + i));
        if (count < 1) break;
        if (i + 1 >= ac) {
            cpost("overwrite detected\n");
            break;
        }
        void *o = av[i + 1].tag == atomtype_obj ? av[i + 1].value.o : nullptr;
        atom_setsym(av + i + 1, persistent_name(o));
        i += count;
    }
}

void write_saved(t_preset *x, dictionary *d) {
    // Must precede the copying below: references still pending are symbols and would be written as
    // "<invalid>" instead of their ids.
    finish_pending(x);
    // With a storage object the slots live there, so the patcher gets its name and no slot data.
    if (is_bound(x, x->storagename)) {
        dictionary_appendsym(d, S("pattrstorage"), x->storagename);
        return;
    }
    std::vector<atom> dicts;
    for (long k = 1; k <= slot_count(x); ++k) {
        if (x->writeslot != 0 && x->writeslot != k) continue;
        t_preobj *s = slot_at(x, k);
        if (!s || !s->atoms || !s->stored) continue;
        long ac = 0;
        atom *av = nullptr;
        if (atomarray_copyatoms(s->atoms, &ac, &av) != 0 || !av) continue;
        if (ac > 0) {
            references_to_symbols(ac, av);
            dictionary *one = dictionary_new();
            if (one) {
                dictionary_appendlong(one, S("number"), k);
                // The saved dictionary gets copies of nested values: the
                // slot keeps its own.
                dictionary_appendatoms_flags(one, S("data"), ac, av, DICTIONARY_OWNFLAG_CLONE);
                atom a;
                atom_setobj(&a, one);
                dicts.push_back(a);
            }
        }
        sysmem_freeptr(av);
    }
    if (dicts.empty()) return;
    atomarray *arr = atomarray_new(long(dicts.size()), dicts.data());
    if (arr) {
        atomarray_flags(arr, 1);  // owns the dictionaries
        dictionary_appendatomarray(d, S("preset_data"), arr);
    }
}

// Slots from saved-slot dictionaries. Numbers beyond the highest slot that can
// be stored are skipped, so that a damaged file cannot grow the list at will.
void restore(t_preset *x, long argc, atom *argv) {
    for (long i = 0; i < argc; ++i) {
        if (argv[i].tag != atomtype_obj || !argv[i].value.o) continue;
        auto *d = static_cast<dictionary *>(argv[i].value.o);
        if (object_classname(d) != S("dictionary")) continue;
        int64_t n = 0;
        if (dictionary_getlong(d, S("number"), &n) != 0 || n < 1) continue;
        if (n > kMaxSlot) {
            object_warn(x, "preset: slot %lld skipped (slots run from 1 to %ld)", static_cast<long long>(n), kMaxSlot);
            continue;
        }
        long ac = 0;
        atom *av = nullptr;
        if (dictionary_getatoms_ext(d, S("data"), 1, &ac, &av) != 0 || ac < 1 || !av) continue;
        t_preobj *s = grow(x->slots, long(n));
        if (!s || !s->atoms) continue;
        // Nested values belong to the file's dictionary, which is freed after
        // reading: the slot keeps copies of its own. A value that cannot be
        // copied is not kept (an empty object in its place).
        long count = 0;
        atom *copy = nullptr;
        // The slot is cleared further down, after this check, so its earlier content survives a
        // failed copy.
        if (cloneatoms(ac, av, &count, &copy) != KIV_ERR_NONE || !copy || count != ac) {
            if (copy) sysmem_freeptr(copy);
            continue;
        }
        preobj_clear(s);
        for (long j = 0; j < count; ++j) {
            if (copy[j].tag != atomtype_obj || !copy[j].value.o) continue;
            // An unchanged pointer means that the value was not copied and still belongs to the
            // file's dictionary. Keeping it would leave the slot with a dangling pointer once that
            // dictionary is freed.
            if (copy[j].value.o == av[j].value.o) {
                copy[j].value.o = nullptr;
                continue;
            }
            if (!s->owned) {
                s->owned = atomarray_new(0, nullptr);
                // With this flag, freeing the array frees the copied values too, which is how
                // preobj_release gets rid of them in one call.
                if (s->owned) atomarray_flags(s->owned, ATOMARRAY_FLAG_FREECHILDREN);
            }
            // A copy that can't be put under the slot's ownership would have no owner, so it is
            // freed here and its atom emptied.
            if (!s->owned || atomarray_appendatom(s->owned, &copy[j]) != KIV_ERR_NONE) {
                object_free(copy[j].value.o);
                copy[j].value.o = nullptr;
            }
        }
        atomarray_setatoms(s->atoms, count, copy);
        sysmem_freeptr(copy);
        s->stored = 1;
        x->refspending = 1;
    }
    if (argc > 0) redraw(x);
}

// Replaces ids by objects directly in the slot's array. An id that finds no box gives an empty
// object, which a recall skips, while the entry keeps its length so that the next one is still
// found.
void resolve_references(t_preset *x) {
    void *p = patcher_of(x);
    for (long k = 1; k <= slot_count(x); ++k) {
        t_preobj *s = slot_at(x, k);
        if (!s || !s->stored || !s->atoms) continue;
        long ac = 0;
        atom *av = nullptr;
        if (atomarray_getatoms(s->atoms, &ac, &av) != 0 || !av) continue;
        for (long i = 0; i < ac;) {
            const long count = long(atom_getlong(av + i));
            if (count < 1 || i + 1 >= ac) break;
            symbol *id = atom_getsym(av + i + 1);
            void *found = nullptr;
            if (id && id->name[0] && id != S("<invalid>") && p) {
                if (jbox *b = jpatcher_getboxbyid(p, id)) {
                    void *inner = jbox_get_object(b);
                    // A "newobj" box is just the frame of a typed object, so its inner object gets
                    // the messages. For other boxes the box itself is the target.
                    found = object_classname(b) == S("newobj") && inner ? inner : static_cast<void *>(b);
                }
            }
            atom_setobj(av + i + 1, found);
            i += count;
        }
    }
}

// Reports no atoms: saving goes through m_jsave, which writes the slot dictionaries itself. The
// setter is the way in and hands the saved dictionaries to restore.
kiv_err presetdata_get(t_preset *, void *, long *argc, atom **) {
    *argc = 0;
    return KIV_ERR_NONE;
}
kiv_err presetdata_set(t_preset *x, void *, long argc, atom *argv) {
    restore(x, argc, argv);
    return KIV_ERR_NONE;
}

void m_jsave(t_preset *x, dictionary *d) {
    if (d) write_saved(x, d);
}

// ---- old-format data ----

struct t_vpreset {
    object_header header;
    linklist *slots;
};

class_record *g_vpreset = nullptr;

// Leaves "#X" alone if it has passed on to another object. `slots` is null when a preset box has
// taken the list over, and then there is nothing to free.
void vpreset_free(t_vpreset *x) {
    if (S("#X")->thing == x) S("#X")->thing = nullptr;
    if (x->slots) object_free(x->slots);
}

// The first argument is the slot number, the second is passed over and the rest is slot data. A
// slot may be spread over several messages: the first replaces the placeholder of a new record and
// later ones are appended to it.
void vpreset_append(t_vpreset *x, symbol *, long argc, atom *argv) {
    if (argc < 2 || !x->slots) return;
    const long n = long(atom_getlong(argv));
    if (n < 1 || n > kMaxSlot) return;
    t_preobj *s = grow(x->slots, n);
    if (!s || !s->atoms) return;
    s->stored = 1;
    if (atomarray_getsize(s->atoms) <= 1)
        atomarray_setatoms(s->atoms, argc - 2, argv + 2);
    else
        atomarray_appendatoms(s->atoms, argc - 2, argv + 2);
}

void *vpreset_new(long) {
    auto *x = static_cast<t_vpreset *>(object_alloc(g_vpreset));
    if (!x) return nullptr;
    x->slots = linklist_new();
    // Binding itself to "#X" makes the "append" messages that follow in the file come here, and
    // lets the next preset box find the gathered slots.
    S("#X")->thing = x;
    return x;
}

// Turns segments that end in a semicolon into entries. A segment starts with the index of a box,
// counted from 0 in the patcher's order, then three atoms that are not used, then the selector and
// its arguments. Atoms behind the last semicolon are dropped.
void convert_legacy(t_preset *x) {
    void *p = patcher_of(x);
    std::vector<void *> boxes;
    for (void *b = p ? jpatcher_get_firstobject(p) : nullptr; b; b = jbox_get_nextobject(b)) boxes.push_back(b);
    for (long k = 1; k <= slot_count(x); ++k) {
        t_preobj *s = slot_at(x, k);
        if (!s || !s->stored || !s->atoms) continue;
        long ac = 0;
        atom *av = nullptr;
        if (atomarray_getatoms(s->atoms, &ac, &av) != 0 || !av) continue;
        std::vector<atom> out;
        long start = 0;
        for (long i = 0; i < ac; ++i) {
            if (!(av[i].tag == atomtype_sym && av[i].value.s == S(";")) && av[i].tag != atomtype_semi) continue;
            const long len = i - start;
            // Five atoms are the least that include a selector. The segment 3, a, b, c, int, 64
            // has length 6 and gives 5, object, class, int, 64: the count is 6 - 1 = 5.
            if (len >= 5) {
                const long index = long(atom_getlong(av + start));
                void *b = index >= 0 && size_t(index) < boxes.size() ? boxes[size_t(index)] : nullptr;
                void *target = b ? (jbox_get_object(b) ? jbox_get_object(b) : b) : nullptr;
                atom a;
                atom_setlong(&a, len - 1);  // count: 4 + arguments = segment length - 1
                out.push_back(a);
                // A missing box still yields an entry, with a symbol in place of the object, so a
                // recall skips it by its count and goes on.
                if (target)
                    atom_setobj(&a, target);
                else
                    atom_setsym(&a, S("<invalid>"));
                out.push_back(a);
                atom_setsym(&a, target ? object_classname(target) : S(""));
                out.push_back(a);
                for (long j = start + 4; j < i; ++j) out.push_back(av[j]);
            }
            start = i + 1;
        }
        if (!out.empty()) atomarray_setatoms(s->atoms, long(out.size()), out.data());
    }
}

// ---- files ----

void write_file(t_preset *x, symbol *, long argc, atom *argv) {
    long slot = 0;
    symbol *name = nullptr;
    if (argc > 0 && argv[0].tag == atomtype_sym) {
        name = argv[0].value.s;
    } else if (argc > 0 && argv[0].tag == atomtype_long) {
        slot = long(argv[0].value.l);
        if (argc > 1 && argv[1].tag == atomtype_sym) name = argv[1].value.s;
    }
    char leaf[PATH_NAME_MAX] = "untitled.kivpresets";
    short path = 0;
    if (name && name->name[0]) {
        std::snprintf(leaf, sizeof leaf, "%s", name->name);
        // A name from a message is a leaf of the default folder, and replaces
        // only a file of its own type.
        if (std::strchr(leaf, '/') || std::strchr(leaf, '\\') || !std::strcmp(leaf, "..") || !std::strcmp(leaf, ".")) {
            object_error(x, "preset: can't write %s", leaf);
            return;
        }
        path_iteminfo info{};
        uint32_t type = 0;
        if (path_fileinfo(leaf, path, &info) == 0 &&
            ((info.flags & PATH_ITEMINFO_FOLDER) || path_getfiletype(leaf, path, &type) != 0 || type != fourcc("JSON"))) {
            object_error(x, "preset: can't write %s", leaf);
            return;
        }
    } else {
        uint32_t type = fourcc("JSON"), types[1] = {fourcc("JSON")};
        if (saveasdialog_extended(leaf, &path, &type, types, 1) != 0) return;
    }
    dictionary *d = dictionary_new();
    if (!d) return;
    x->writeslot = int32_t(slot);
    write_saved(x, d);
    // Must go back to 0 at once, as the next save of the patcher uses the same function and would
    // otherwise keep one slot.
    x->writeslot = 0;
    if (dictionary_write(d, leaf, path) != 0) object_error(x, "preset: can't write %s", leaf);
    object_free(d);
}

// A leading number before the name is accepted but not used. Without a name a dialog opens, and
// cancelling it leaves the slots as they are.
void read_file(t_preset *x, symbol *, long argc, atom *argv) {
    symbol *name = nullptr;
    if (argc > 0 && argv[0].tag == atomtype_sym)
        name = argv[0].value.s;
    else if (argc > 1 && argv[0].tag == atomtype_long && argv[1].tag == atomtype_sym)
        name = argv[1].value.s;
    std::vector<uint32_t> types;
    if (!x->readtype || !x->readtype->name[0]) {
        for (const char *t : {"JSON", "kivb", "TEXT", "ZomX", "kPrj", "kZip", "kLsn", "kPak"}) types.push_back(
            uint32_t(uint8_t(t[0])) << 24 | uint32_t(uint8_t(t[1])) << 16 | uint32_t(uint8_t(t[2])) << 8 | uint8_t(t[3]));
    } else {
        char b[4] = {0, 0, 0, 0};
        for (int i = 0; i < 4 && x->readtype->name[i]; ++i) b[i] = x->readtype->name[i];
        const uint32_t t = uint32_t(uint8_t(b[0])) << 24 | uint32_t(uint8_t(b[1])) << 16 | uint32_t(uint8_t(b[2])) << 8 | uint8_t(b[3]);
        types.push_back(t);
        // The type set by "name" is searched for in both byte orders, so "JSON" also gives "NOSJ".
        // A name shorter than four characters is filled up with zero bytes.
        types.push_back(uint32_t(uint8_t(b[3])) << 24 | uint32_t(uint8_t(b[2])) << 16 | uint32_t(uint8_t(b[1])) << 8 | uint8_t(b[0]));
    }
    char leaf[PATH_NAME_MAX] = "";
    short path = 0;
    uint32_t type = 0;
    if (name && name->name[0]) {
        std::snprintf(leaf, sizeof leaf, "%s", name->name);
        path_normalize_nfc(leaf);
        if (locatefile_extended(leaf, &path, &type, types.data(), short(types.size())) != 0) {
            object_error(x, "preset: file %s not found", name->name);
            return;
        }
    } else if (open_dialog(leaf, &path, &type, types.data(), short(types.size())) != 0) {
        return;
    }
    if (type != fourcc("JSON")) {
        object_error(x, "importing old preset files not implemented");
        return;
    }
    dictionary *d = nullptr;
    if (dictionary_read(leaf, path, &d) != 0 || !d) return;
    long ac = 0;
    atom *av = nullptr;
    if (dictionary_getatoms(d, S("preset_data"), &ac, &av) == 0 && ac > 0) {
        restore(x, ac, av);
        // Runs at once rather than at the next recall, because a file is read into a patcher that
        // already has its boxes.
        finish_pending(x);
    }
    object_free(d);
}

// The storage object handles files for its own slots. Otherwise the work, which may open a dialog,
// runs on the main thread: directly if already there, else deferred with the same arguments.
void forward_or(t_preset *x, symbol *s, long argc, atom *argv, void (*fn)(t_preset *, symbol *, long, atom *)) {
    if (is_bound(x, x->storagename)) {
        object_method_typed(x->storage, s, argc, argv, nullptr);
        return;
    }
    if (systhread_ismainthread())
        fn(x, s, argc, argv);
    else
        defer_low(x, as_method(fn), s, short(argc), argv);
}

void m_write(t_preset *x, symbol *s, long argc, atom *argv) { forward_or(x, s, argc, argv, &write_file); }
void m_read(t_preset *x, symbol *s, long argc, atom *argv) { forward_or(x, s, argc, argv, &read_file); }
void m_name(t_preset *x, symbol *s) { x->readtype = s ? s : S(""); }

// ---- grid, painting and mouse ----

struct Grid {
    long columns, rows, step;
};

// The margin is taken off once and the rest divided by slot plus gap. For a box of 100 by 40 with
// slot size 8, spacing 4 and margin 4 the step is 12, which gives 96 / 12 = 8 columns and 36 / 12
// = 3 rows. A tiny box still has one slot.
Grid grid_of(t_preset *x, double w, double h) {
    Grid g;
    g.step = x->slotsize + x->spacing;
    g.columns = std::max(1L, long((w - x->margin) / double(g.step)));
    g.rows = std::max(1L, long((h - x->margin) / double(g.step)));
    return g;
}

// Turns a point into a slot number, clamped to the grid, so that points in the margin or outside
// get the nearest edge slot. With 8 columns and a step of 12, the point 30, 20 gives column 2 and
// row 1: 2 + 8 * 1 + 1 = 11. The gap after a square belongs to that square.
long hit(t_preset *x, void *view, const double *pt) {
    rect r{};
    jbox_get_rect_for_view(&x->box, view, &r);
    Grid g = grid_of(x, r.width, r.height);
    double col = (pt[0] - x->margin) / double(g.step), row = (pt[1] - x->margin) / double(g.step);
    if (col <= 0) col = 0;
    if (col > double(g.columns - 1)) col = double(g.columns - 1);
    if (row <= 0) row = 0;
    if (row > double(g.rows - 1)) row = double(g.rows - 1);
    return long(col) + g.columns * long(row) + 1;
}

// The colour for a pressed slot is computed, so the caller lends the storage that the returned
// reference points to. It must outlive the use of the result.
const jrgba &state_colour(t_preset *x, long state, jrgba *pressed) {
    switch (state) {
        case 0:
            *pressed = x->active1;
            jgraphics_jrgba_set_brightness(pressed, 0.4);
            return *pressed;
        case 1: return x->active1;
        case 2: return x->stored1;
        default: return x->emptycolor;
    }
}

// A weighted brightness from 0 to 1, in which green counts most. The channels are first rounded to
// 8-bit steps: a grey of .5 becomes 128 / 255, so the result is about 0.502 and falls on the
// bright side of the test for 0.5 in draw_label.
double brightness(const jrgba &c) {
    auto ch = [](double v) { return double(long(std::lround(std::clamp(v, 0.0, 1.0) * 255))) / 255.0; };
    const double r = ch(c.red), g = ch(c.green), b = ch(c.blue);
    return std::sqrt(0.241 * r * r + 0.691 * g * g + 0.068 * b * b);
}

void draw_label(t_preset *x, jgraphics *g, long k, double sx, double sy, double W, double H) {
    if (x->textcolor.alpha <= 0) return;
    char text[256];
    std::snprintf(text, sizeof text, "%ld", k);
    // With a storage object the slot's name follows the number, as in "3: intro". An empty name
    // leaves the number alone.
    if (x->storage && valid(x->storage)) {
        atom arg, rv{};
        atom_setlong(&arg, k);
        object_method_typed(x->storage, S("slotname_get"), 1, &arg, &rv);
        if (rv.tag == atomtype_sym && rv.value.s && rv.value.s->name[0]) {
            const size_t n = std::strlen(text);
            std::snprintf(text + n, sizeof text - n, ": %s", rv.value.s->name);
        }
    }
    symbol *fontname = jbox_get_fontname(&x->box);
    jfont *font = jfont_create(fontname ? fontname->name : nullptr, jbox_get_font_slant(&x->box),
                               jbox_get_font_weight(&x->box), jbox_get_fontsize(&x->box));
    if (!font) return;
    double tw = 0, th = 0;
    jfont_text_measure(font, text, &tw, &th);
    const double s = x->slotsize, sp = x->spacing;
    double lx, ly, lw, lh;
    long flags = 0;
    // Text that fits with a little room goes inside the square. Text that barely fits goes beside
    // it in a field of the same size, and longer text beside it in a field as wide as itself.
    if (s > tw + 1 && s > th + 2) {
        lx = sx, ly = sy, lw = s, lh = s;
    } else if (s > tw && s > th) {
        lw = lh = s;
        lx = sx + s + tw + 5 <= W - 2 ? sx + s + sp : sx - s - sp;
        ly = sy + th > H ? H - th : sy;
    } else {
        lw = tw;
        // The right side is preferred if the text ends in time. With slot size 8, spacing 4, a
        // width of 100 and text 20 wide, a square at 28 gives 61 <= 98 and a label at 40; one at
        // 88 gives 121, so the label goes left, to 64.
        lx = sx + s + tw + 5 <= W - 2 ? sx + s + sp : sx - tw - sp;
        // The text fits on neither side, so it takes the wider one and its field is cut to the
        // space there.
        if (lx < 5) {
            if (W - (sx + s) > sx) {
                lx = sx + s + sp;
                lw = W - 2 - (sx + s + sp);
            } else {
                lx = 2;
                lw = sx - 2 - sp;
            }
        }
        lh = std::max(s, th);
        ly = sy + th > H ? H - th : sy;
        flags = 3;
    }
    jtextlayout *layout = jtextlayout_withbgcolor(g, &x->bgcolor);
    if (layout) jtextlayout_set(layout, text, font, lx, ly, lw, lh, 36, flags);
    // The plate behind the text is black for bright text and white for dark text, so the label
    // stays readable over the squares. It follows the text's alpha and must be filled before the
    // text is drawn.
    const double shade = brightness(x->textcolor) >= 0.5 ? 0.0 : 1.0;
    jgraphics_set_source_rgba(g, shade, shade, shade, 0.4 * x->textcolor.alpha);
    jgraphics_rectangle_rounded(g, lx - 2, ly - 2, lw + 4, lh + 4, 4, 4);
    jgraphics_fill(g);
    if (layout) {
        jtextlayout_settextcolor(layout, &x->textcolor);
        jtextlayout_draw(layout, g);
        jtextlayout_destroy(layout);
    }
    jfont_destroy(font);
}

void *m_paint(t_preset *x, void *view) {
    auto *g = static_cast<jgraphics *>(patcherview_get_jgraphics(view));
    if (!g) return nullptr;
    rect r{};
    jbox_get_rect_for_view(&x->box, view, &r);
    jgraphics_set_source_jrgba(g, &x->bgcolor);
    jgraphics_rectangle(g, 0, 0, r.width, r.height);
    jgraphics_fill(g);
    Grid gr = grid_of(x, r.width, r.height);
    const bool locked = patcherview_get_locked(view) != 0;
    long labelled = 0;
    double lx = 0, ly = 0;
    for (long k = 1; k <= gr.columns * gr.rows; ++k) {
        // The reverse of hit: with 8 columns, a step of 12 and a margin of 4, slot 11 has column
        // 10 % 8 = 2 and row 10 / 8 = 1, so its square starts at 28, 16. Both functions must
        // change together, or clicks would miss their squares.
        const double sx = x->margin + double((k - 1) % gr.columns) * double(gr.step);
        const double sy = x->margin + double((k - 1) / gr.columns) * double(gr.step);
        jrgba scratch;
        jrgba fill = state_colour(x, slot_state(x, k), &scratch);
        if (locked && k == x->hovered) {
            const bool shift = x->modifiers & 2, alt = x->modifiers & 8;
            jrgba shown = fill;
            // The preview shows what a click would leave behind, faintly: the empty colour for a
            // clear, the active colour for a store. The edge below contrasts with the slot's real
            // colour.
            if (shift && alt) {
                shown = x->emptycolor;
                shown.alpha *= 0.4;
            } else if (shift) {
                shown = x->active1;
                shown.alpha *= 0.4;
            }
            jgraphics_set_source_jrgba(g, &shown);
            jgraphics_rectangle(g, sx, sy, x->slotsize, x->slotsize);
            jgraphics_fill(g);
            jrgba edge;
            jgraphics_jrgba_contrasting(&edge, &fill, 0.4);
            jgraphics_set_source_jrgba(g, &edge);
            jgraphics_set_line_width(g, 1);
            // Half a unit inwards puts the middle of the one-unit line inside the square's edge,
            // so the line doesn't spill into the gap.
            jgraphics_rectangle(g, sx + 0.5, sy + 0.5, x->slotsize - 1, x->slotsize - 1);
            jgraphics_stroke(g);
            labelled = k;
            lx = sx;
            ly = sy;
        } else {
            jgraphics_set_source_jrgba(g, &fill);
            jgraphics_rectangle(g, sx, sy, x->slotsize, x->slotsize);
            jgraphics_fill(g);
        }
    }
    // Drawn after the loop, because the label may lie over neighbouring squares that would
    // otherwise be painted on top of it.
    if (labelled) draw_label(x, g, labelled, lx, ly, r.width, r.height);
    return nullptr;
}

// Clears and recalls act on the press, a store waits for the release. An empty slot does nothing
// without Shift.
void *m_mousedown(t_preset *x, void *view, double *pt, long modifiers) {
    const long k = hit(x, view, pt);
    x->storepending = 0;
    x->pressed = 0;
    x->modifiers = int32_t(modifiers);
    const bool shift = modifiers & 2, alt = modifiers & 8;
    if (shift && alt) {
        clear_slot(x, k);
        return nullptr;
    }
    if (shift) {
        x->pressed = int32_t(k);
        x->storepending = 1;
        redraw(x);
        return nullptr;
    }
    if (slot_state(x, k) == 3) return nullptr;
    recall_slot(x, k);
    outlet_int(x->recalledout, k);
    x->pressed = int32_t(k);
    return nullptr;
}

void *m_mouseup(t_preset *x, void *, double *, long) {
    x->modifiers = 0;
    if (x->storepending && x->pressed) {
        // The slot is the one pressed, wherever the pointer is now. Its number leaves the outlet
        // after the store, when the slot is already filled.
        const long k = x->pressed;
        store_slot(x, k);
        outlet_int(x->storedout, k);
        x->storepending = 0;
    }
    if (x->pressed) {
        x->pressed = 0;
        redraw(x);
    }
    return nullptr;
}

void *m_mousemove(t_preset *x, void *view, double *pt, long modifiers) {
    const long k = hit(x, view, pt);
    // The pointer moves far more often than the slot or the modifier keys change, and a redraw is
    // needed just for such a change.
    if (k == x->hovered && modifiers == x->modifiers) return nullptr;
    x->hovered = int32_t(k);
    x->modifiers = int32_t(modifiers);
    redraw(x);
    return nullptr;
}

void *m_mouseleave(t_preset *x, void *, double *, long) {
    x->modifiers = 0;
    if (x->hovered) {
        x->hovered = 0;
        redraw(x);
    }
    return nullptr;
}

// ---- attributes ----

kiv_err bubblesize_set(t_preset *x, void *, long argc, atom *argv) {
    if (argc > 0 && argv) {
        long v = long(atom_getlong(argv));
        x->slotsize = int32_t(v < 2 ? 2 : v);
        redraw(x);
    }
    return KIV_ERR_NONE;
}

// unbind forgets the name, so it is set after the attempt to bind. It is set even if no box was
// found or the box has no patcher, and is_bound can then bind when the storage object is first
// needed.
void do_setstorage(t_preset *x, symbol *, long argc, atom *argv) {
    symbol *name = argc > 0 && argv[0].tag == atomtype_sym ? argv[0].value.s : S("");
    if (!name->name[0]) {
        unbind(x);
    } else {
        void *p = nullptr;
        if (object_obex_lookup(x, S("#P"), &p) == KIV_ERR_NONE && p) {
            unbind(x);
            bind_by_name(x, name);
        }
        x->storagename = name;
    }
    object_attr_touch(x, S("pattrstorage"));
    redraw(x);
}

kiv_err storage_set(t_preset *x, void *, long argc, atom *argv) {
    // Deferred because the attribute can be set while the box is still being built, when it may
    // have no patcher to look for the name in. The new value is therefore not there yet when the
    // setter returns.
    defer_low(x, as_method(&do_setstorage), S("pattrstorage"), short(argc), argv);
    return KIV_ERR_NONE;
}

// Old patchers still carry these attributes. They are accepted and their values dropped, and
// reading them gives no atoms.
kiv_err obsolete_get(t_preset *, void *, long *argc, atom **) {
    *argc = 0;
    return KIV_ERR_NONE;
}
kiv_err obsolete_set(t_preset *, void *, long, atom *) { return KIV_ERR_NONE; }

kiv_err colour_set(t_preset *x, void *attr, long ac, atom *av) { return jgraphics_attr_setrgba(x, attr, ac, av); }

// ---- life ----

void *preset_new(symbol *, long argc, atom *argv) {
    dictionary *d = object_dictionaryarg(argc, argv);
    if (!d || !g_preset) return nullptr;
    auto *x = static_cast<t_preset *>(object_alloc(g_preset));
    if (!x) return nullptr;
    if (jbox_new(&x->box, 0x1004F, argc, argv) != KIV_ERR_NONE) {
        freeobject(x);
        return nullptr;
    }
    // The box is its own object: jbox_get_object has no separate inner object to give.
    x->box.object = x;
    x->spacing = 4;
    x->margin = 4;
    x->slotsize = 8;
    x->embed = 1;
    x->recalling = x->storepending = x->legacypending = x->refspending = 0;
    x->current = x->pressed = x->modifiers = x->hovered = 0;
    x->readtype = S("");
    x->storagename = S("");
    x->storage = nullptr;
    x->writeslot = 0;
    x->bgcolor = jrgba{.94, .94, .94, 1};
    x->textcolor = jrgba{.5, .5, .5, 1};
    x->stored1 = jrgba{.412, .412, .412, 1};
    x->active1 = jrgba{.79, .83, 1., 1};
    x->emptycolor = jrgba{.83, .83, .83, 1};
    // A new outlet goes to the left of the earlier ones, so the last one made is the first outlet.
    // The order must agree with the texts in m_assist.
    x->storedout = outlet_new(x, "int");
    x->excludeout = outlet_new(x, "preset");
    x->recalledout = outlet_new(x, "int");
    x->includeout = outlet_new(x, "preset");
    void *held = S("#X")->thing;
    if (held && valid(held) && g_vpreset && object_class(held) == g_vpreset) {
        auto *v = static_cast<t_vpreset *>(held);
        x->slots = v->slots;
        // Taken out before the old object is freed, since its free method would otherwise free the
        // list that this box now uses.
        v->slots = nullptr;
        S("#X")->thing = nullptr;
        object_free(v);
        x->legacypending = 1;
    } else {
        x->slots = linklist_new();
    }
    // Comes after the defaults, which it may override, and after the slot list exists, because
    // saved preset data is restored into that list from here.
    attr_dictionary_process(x, d);
    jbox_ready(&x->box);
    return x;
}

void preset_free(t_preset *x) {
    // Must come before the slots and the box are freed: unbind looks up the patcher, empties the
    // slots and asks for a redraw.
    if (x->storage) unbind(x);
    if (x->slots) object_free(x->slots);
    x->slots = nullptr;
    jbox_free(&x->box);
}

// Supplies attributes for a box made from plain arguments. The slot size is the one that reaches
// the grid; margin and spacing are obsolete attributes whose setter drops the value.
void preset_stdargs(dictionary *d, symbol *, short argc, atom *argv) {
    if (!d) return;
    dictionary_appendatoms(d, S("patching_rect"), argc, argv);
    dictionary_appendlong(d, S("bubblesize"), 8);
    dictionary_appendlong(d, S("margin"), 4);
    dictionary_appendlong(d, S("spacing"), 2);
}

}  // namespace

void preset_initclass() {
    static std::once_flag once;
    std::call_once(once, [] {
        // The record class must exist before a box does, because each growth of a slot list
        // allocates from it.
        g_preobj = class_new("preobj", nullptr, as_method(&preobj_free), long(sizeof(t_preobj)), nullptr, 0);
        g_vpreset = class_new("vpreset", as_method(&vpreset_new), as_method(&vpreset_free), long(sizeof(t_vpreset)),
                              nullptr, atomtype_deflong, 0);
        class_addmethod(g_vpreset, as_method(&vpreset_append), "append", atomtype_gimme, 0);
        const char onelong[] = {char(atomtype_deflong), 0};
        newobj_table_register(S("vpreset"), as_method(&vpreset_new), onelong);
        // Preset files are JSON files of their own suffix.
        uint32_t known = 0;
        // The suffix is registered only if it has no type yet, which keeps an existing
        // registration.
        fileformat_typeofsuffix("x.kivpresets", &known);
        if (known == 0)
            fileformat_registersuffix(S(".kivpresets"), S("JSON"), 0, S("Kiv preset file"), nullptr);

        class_record *c = class_new("preset", as_method(&preset_new), as_method(&preset_free),
                                    long(sizeof(t_preset)), nullptr, atomtype_gimme, 0);
        c->flags |= CLASS_FLAG_NEWDICTIONARY;
        jbox_initclass(c, 0x40000);
        auto cant = [c](method m, const char *name) { class_addmethod(c, m, name, atomtype_cant, 0); };
        cant(as_method(&m_paint), "paint");
        cant(as_method(&m_mousedown), "mousedown");
        cant(as_method(&m_mouseup), "mouseup");
        cant(as_method(&m_mousemove), "mousemove");
        cant(as_method(&m_mouseleave), "mouseleave");
        cant(as_method(&m_notify), "notify");
        cant(as_method(&m_assist), "assist");
        cant(as_method(&m_jsave), "jsave");
        class_addmethod(c, as_method(&preset_stdargs), "stdargs", atomtype_cant, 0);
        class_addmethod(c, as_method(&m_int), "int", atomtype_long, 0);
        class_addmethod(c, as_method(&m_float), "float", atomtype_float, 0);
        class_addmethod(c, as_method(&m_bang), "bang", 0);
        class_addmethod(c, as_method(&m_list), "list", atomtype_gimme, 0);
        class_addmethod(c, as_method(&m_store), "store", atomtype_long, 0);
        class_addmethod(c, as_method(&m_clear), "clear", atomtype_long, 0);
        class_addmethod(c, as_method(&m_clearall), "clearall", 0);
        class_addmethod(c, as_method(&m_loadbang), "loadbang", 0);
        class_addmethod(c, as_method(&m_read), "read", atomtype_gimme, 0);
        class_addmethod(c, as_method(&m_write), "write", atomtype_gimme, 0);
        class_addmethod(c, as_method(&m_name), "name", atomtype_defsym, 0);

        auto plain = [c](const char *name, const char *type, long offset, method get = nullptr, method set = nullptr) {
            class_addattr(c, attr_offset_new(name, S(type), 0, get, set, offset));
        };
        plain("embed", "char", long(offsetof(t_preset, embed)));
        class_attr_addattr_parse(c, S("embed"), "save", S("long"), 0, "1");
        class_attr_addattr_parse(c, S("embed"), "style", S("symbol"), 0, "onoff");
        class_attr_addattr_parse(c, S("embed"), "label", S("symbol"), 0, "\"Save Preset in Patcher\"");
        class_attr_addattr_parse(c, S("embed"), "category", S("symbol"), 0, "Behavior");
        plain("bubblesize", "long", long(offsetof(t_preset, slotsize)), nullptr, as_method(&bubblesize_set));
        class_attr_addattr_parse(c, S("bubblesize"), "save", S("long"), 0, "1");
        class_attr_addattr_parse(c, S("bubblesize"), "paint", S("long"), 0, "1");
        class_attr_addattr_parse(c, S("bubblesize"), "label", S("symbol"), 0, "\"Slot Size\"");
        class_attr_addattr_parse(c, S("bubblesize"), "category", S("symbol"), 0, "Appearance");
        const struct {
            const char *name, *label, *legacy;
            long offset;
        } colours[] = {
            {"bgcolor", "Background Color", ".94 .94 .94 1.", long(offsetof(t_preset, bgcolor))},
            {"textcolor", "Text Color", ".5 .5 .5 1.", long(offsetof(t_preset, textcolor))},
            {"stored1", "Stored Color", ".412 .412 .412 1.", long(offsetof(t_preset, stored1))},
            {"active1", "Active Color", ".79 .83 1. 1.", long(offsetof(t_preset, active1))},
            {"emptycolor", "Empty Color", ".83 .83 .83 1.", long(offsetof(t_preset, emptycolor))},
        };
        for (const auto &col : colours) {
            class_addattr(c, attr_offset_array_new(col.name, S("float64"), 4, 0, nullptr, as_method(&colour_set), 0,
                                                   col.offset));
            class_attr_addattr_parse(c, S(col.name), "save", S("long"), 0, "1");
            class_attr_addattr_parse(c, S(col.name), "paint", S("long"), 0, "1");
            class_attr_addattr_parse(c, S(col.name), "style", S("symbol"), 0, "rgba");
            class_attr_addattr_format(c, S(col.name), "label", S("symbol"), 0, "s", S(col.label));
            class_attr_addattr_parse(c, S(col.name), "category", S("symbol"), 0, "Color");
            class_attr_addattr_parse(c, S(col.name), "legacydefault", S("float64"), 0, col.legacy);
        }
        plain("pattrstorage", "symbol", long(offsetof(t_preset, storagename)), nullptr, as_method(&storage_set));
        class_attr_addattr_parse(c, S("pattrstorage"), "label", S("symbol"), 0, "Pattrstorage");
        class_addattr(c, attribute_new("preset_data", S("atom"), 512, as_method(&presetdata_get),
                                       as_method(&presetdata_set)));
        class_attr_addattr_parse(c, S("preset_data"), "invisible", S("long"), 0, "1");
        for (const char *old : {"active2", "bordercolor", "circlecolor", "clicked1", "clicked2", "margin", "showtrack",
                                "spacing", "stored2"}) {
            class_addattr(c, attribute_new(old, S("atom"), 0, as_method(&obsolete_get), as_method(&obsolete_set)));
            class_attr_addattr_parse(c, S(old), "obsolete", S("long"), 0, "1");
            class_attr_addattr_parse(c, S(old), "invisible", S("long"), 0, "1");
        }
        class_attr_addattr_parse(c, S("patching_rect"), "default", S("float64"), 0, "0. 0. 100. 40.");
        class_register(S("box"), c);
        g_preset = c;
    });
}

}  // namespace kiv

using namespace kiv;

extern "C" {

// The calls objects make from their `preset` method while a store is under
// way: each adds one message to the store's buffer; outside a store they do nothing.
KIV_API void preset_int(void *x, long n) {
    if (!t_current || !x) return;
    atom a[4];
    atom_setobj(&a[0], x);
    atom_setsym(&a[1], object_classname(x));
    atom_setsym(&a[2], gensym("int"));
    atom_setlong(&a[3], int32_t(n));
    binbuf_insert(t_current, nullptr, 4, a);
}

// Like preset_int, but the recall sends "set" instead of "int".
KIV_API void preset_set(void *x, long n) {
    if (!t_current || !x) return;
    atom a[4];
    atom_setobj(&a[0], x);
    atom_setsym(&a[1], object_classname(x));
    atom_setsym(&a[2], gensym("set"));
    atom_setlong(&a[3], int32_t(n));
    binbuf_insert(t_current, nullptr, 4, a);
}

// Builds a message from a format: o is an object, s a symbol, l an integer read as int, f a float.
// For an entry that can be recalled, the format must start with object, class name and selector,
// as in "ossl".
KIV_API void preset_store(const char *fmt, ...) {
    if (!t_current || !fmt) return;
    std::vector<atom> a;
    va_list ap;
    va_start(ap, fmt);
    for (const char *p = fmt; *p && a.size() < 256; ++p) {
        atom v;
        switch (*p) {
            case 'o': atom_setobj(&v, va_arg(ap, void *)); break;
            case 's': atom_setsym(&v, va_arg(ap, symbol *)); break;
            case 'l': atom_setlong(&v, va_arg(ap, int)); break;
            case 'f': atom_setfloat(&v, float(va_arg(ap, double))); break;
            // Other characters, such as spaces, are skipped without taking an argument, so they
            // may separate the letters.
            default: continue;
        }
        a.push_back(v);
    }
    va_end(ap);
    if (!a.empty()) binbuf_insert(t_current, nullptr, short(a.size()), a.data());
}

// Null outside a store, and the buffer belongs to the store, which frees it when the object
// returns. Callers may add to it during their `preset` method but must not keep it.
KIV_API void *preset_currentbuffer(void) { return t_current; }
}
