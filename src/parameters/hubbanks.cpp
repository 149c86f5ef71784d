// Parameter banks: groups of eight indexed parameters that an outside host
// shows on its control surfaces. The list is dense (banks 0..n-1, gaps
// filled with placeholders) and exists only for a host device.
#include <algorithm>
#include <cstdio>
#include <string>

#include "kernel/class_internal.h"
#include "kiv/atomarray.h"
#include "kiv/attribute.h"
#include "kiv/attrstate.h"
#include "kiv/registration.h"
#include "kiv/class.h"
#include "kiv/dictionary.h"
#include "kiv/object.h"
#include "kiv/post.h"
#include "kiv/qelem.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/typedvalue.h"
#include "parameters/hub.h"

namespace kiv::params {
namespace {

using kiv::as_method;  // notes the kinds of a method's parameters in checked builds
// Symbols are interned, so two symbols of the same text are one pointer; the == tests on slots and
// names in this file depend on that.
symbol *S(const char *t) { return gensym(t); }
symbol *dash() { return gensym("-"); }
// Carries a long through the pointer-sized return value of a message handler, so -1 and 0 reach
// the sender unchanged.
void *as_result(long v) { return reinterpret_cast<void *>(intptr_t(v)); }

// The gate for everything about banks: param_hub_getbanks answers null unless this holds, and the
// edits then return -1 without touching the list.
bool host_device(param_hub *h) {
    void *d = h->state->plug_device;
    return d && (object_classname_compare(d, S("kfl_device")) || object_classname_compare(d, S("liveowner")));
}

// Turns an atom into a parameter name: a symbol as it is, a "string" object through its text
// pointer, and other atoms through their printed form, so the long 5 gives the symbol "5".
symbol *atom_text(const atom *a) {
    if (a->tag == atomtype_sym) return atom_getsym(a);
    if (a->tag == atomtype_obj && atom_getobj(a) && object_classname_compare(atom_getobj(a), S("string"))) {
        auto *t = static_cast<const char *>(object_method(atom_getobj(a), S("getptr")));
        return gensym(t ? t : "");
    }
    // A null pointer with size 0 makes atom_gettext allocate the buffer, which is why it is freed
    // below once the text is a symbol.
    char *text = nullptr;
    long size = 0;
    atom copy = *a;
    atom_gettext(1, &copy, &size, &text, 0);
    symbol *s = gensym(text ? text : "");
    if (text) sysmem_freeptr(text);
    return s;
}

// Fills all eight slots whatever the input: atoms past the eighth are ignored, and slots without
// an atom get "-". With count 3, slots 0 to 2 are named and 3 to 7 are "-". Names are not looked
// up here; validate does that.
ParamBank bank_new(long index, symbol *name, long count, atom *atoms) {
    ParamBank b;
    b.index = index;
    b.name = name ? name : psym().empty;
    for (int k = 0; k < 8; ++k) b.params[k] = k < count && atoms ? atom_text(&atoms[k]) : dash();
    return b;
}

// Normalises the bank in place as well as checking it. Only a negative index rejects the bank; an
// unknown or unsuitable parameter is reported and its slot becomes "-", so the remaining slots
// survive.
bool validate(param_hub *h, void *caller, ParamBank &b) {
    if (b.index < 0) {
        object_error(caller, "bad index for parameter bank");
        return false;
    }
    if (!b.name) b.name = psym().empty;
    for (symbol *&slot : b.params) {
        // Null and the empty symbol both become "-", so callers may clear a slot with an empty
        // name and stored banks have one form for an empty slot.
        if (!slot || slot == psym().empty) slot = dash();
        if (slot == dash()) continue;
        param_object *r = nullptr;
        // The hub resolves the name and writes the record into r; r starts as null, so a name that
        // finds nothing is seen as missing.
        object_method(h, S("getnamedparameter"), slot, &r);
        if (!r) {
            object_error(caller, "parameter '%s' not found", slot->name);
            slot = dash();
        } else if (r->parameter_type == 3 || r->parameter_type == 4) {
            object_error(caller, "parameter '%s' cannot be automated (nor in a bank)", slot->name);
            slot = dash();
        }
    }
    // A bank that passes through here counts as a real one, which is how an edited or replaced gap
    // filler stops being a placeholder.
    b.placeholder = false;
    return true;
}

// Inserts a bank whose index no bank has, keeping the list dense.
void insert(std::vector<ParamBank> &list, const ParamBank &b) {
    // The index must not be in the list yet: the density test below relies on unique indices.
    // Callers look with find first.
    list.push_back(b);
    std::stable_sort(list.begin(), list.end(), [](const ParamBank &x, const ParamBank &y) { return x.index < y.index; });
    // With unique, sorted indices from 0 up, the list has no gaps exactly when its size is the
    // last index plus one. Banks 0, 1 and 4 give 3 against 5, so the rebuild below runs.
    if (long(list.size()) == list.back().index + 1) return;
    std::vector<ParamBank> dense;
    for (const ParamBank &e : list) {
        // Starts just after the last bank copied and adds one placeholder for each missing index.
        // For 0, 1, 4 it adds 2 and 3 before 4 is copied.
        for (long k = dense.empty() ? 0 : dense.back().index + 1; k < e.index; ++k) {
            ParamBank gap = bank_new(k, psym().empty, 0, nullptr);
            gap.placeholder = true;
            dense.push_back(gap);
        }
        dense.push_back(e);
    }
    list = dense;
}

// The result points into the vector, so it is good only until the list next grows, shrinks or is
// replaced; callers that go on to insert or erase turn it into a position first.
ParamBank *find(std::vector<ParamBank> &list, long index) {
    for (ParamBank &b : list)
        if (b.index == index) return &b;
    return nullptr;
}

void refresh_task(param_hub *h, symbol *, short, atom *) {
    // This runs from a queue some time after the edit, so the hub may have been freed or lost its
    // state in between.
    if (object_isnogood(h) || !h->state) return;
    if (void *d = h->state->plug_device) object_method(d, S("bankschanged"));
    // An open window is given the whole list again, not a single change; the undoable edits use
    // window_tell for that instead.
    if (void *w = h->state->banks_window)
        if (h->state->banks_made) object_method(w, S("addsomerows"), &h->state->banks);
}

// Puts the notice at the back of the low-priority queue, so the device and the window hear of the
// change after the edit that caused it has returned.
void refresh(param_hub *h) { defer_low(h, as_method(&refresh_task), nullptr, 0, nullptr); }

// Adds a bank in one of three ways: at a free index it is inserted and gaps are filled; on a
// placeholder it takes its place; on a real bank it pushes that one and the later ones up by one.
// Nothing changes when it returns -1.
long new_into(param_hub *h, std::vector<ParamBank> &list, void *caller, long index, symbol *name, long count,
              atom *atoms) {
    if (!name) return -1;
    // A negative index appends: the list is dense, so its size is the next free index.
    ParamBank b = bank_new(index < 0 ? long(list.size()) : index, name, count, atoms);
    if (!validate(h, caller, b)) return -1;
    ParamBank *e = find(list, b.index);
    if (!e) {
        insert(list, b);
    } else if (e->placeholder) {
        *e = b;
    } else {
        // The position is kept because the insertion invalidates e. Later banks are renumbered
        // before the new one goes in, so that it keeps its own index: with banks 0, 1, 2 and a new
        // 1, the old 1 and 2 become 2 and 3.
        size_t pos = size_t(e - list.data());
        for (size_t k = pos; k < list.size(); ++k) ++list[k].index;
        list.insert(list.begin() + long(pos), b);
    }
    return 0;
}

// Builds banks from the mapping indices of the current records, which count from 1 here: 1 to 8 go
// to bank 0, 9 to 16 to bank 1. Index 10 is met at i = 9 and lands in bank 1, slot 1. Records with
// an index below 1 get no slot.
void default_banks(param_hub *h, std::vector<ParamBank> &list) {
    HubTable *c = h->state->cur();
    if (!c) return;
    // Starting at -1 lets the loop below run once even without mapped records, so bank 0 is made
    // with empty slots.
    long top = -1;
    for (param_object *r : c->params) top = std::max<long>(top, r->parameter_mapping_index);
    for (long i = 1;; i += 8) {
        atom slots[8];
        // Unmapped positions stay empty here and are turned into "-" by validate, without an error
        // message.
        for (atom &a : slots) atom_setsym(&a, psym().empty);
        for (param_object *r : c->params) {
            long m = r->parameter_mapping_index;
            // If two records share a mapping index, the later one in the table takes the slot.
            if (m >= i && m < i + 8) atom_setsym(&slots[m - i], r->parameter_longname);
        }
        new_into(h, list, nullptr, i / 8, psym().empty, 8, slots);
        // Stops once the highest index lies in the group just made. A top of 8 ends after bank 0,
        // since 8 < 9; a top of 9 goes round again for bank 1.
        if (top < i + 8) break;
    }
}

// Reads the form that hub_banks_dictionary writes. The order of the keys does not matter: if bank
// 3 comes first, 0 to 2 are made as placeholders and replaced when their own entries arrive.
void load_banks(param_hub *h, std::vector<ParamBank> &list, dictionary *d) {
    long n = 0;
    symbol **keys = nullptr;
    dictionary_getkeys(d, &n, &keys);
    for (long k = 0; k < n; ++k) {
        void *sub = nullptr;
        // An entry that is not a dictionary, or lacks its index, name or parameters, is passed
        // over and the others still load.
        if (dictionary_getdictionary(d, keys[k], &sub) != KIV_ERR_NONE || !sub) continue;
        auto *bd = static_cast<dictionary *>(sub);
        int64_t index = 0;
        symbol *name = nullptr;
        void *params = nullptr;
        if (dictionary_getlong(bd, S("index"), &index) != KIV_ERR_NONE ||
            dictionary_getsym(bd, S("name"), &name) != KIV_ERR_NONE ||
            dictionary_getatomarray(bd, S("parameters"), &params) != KIV_ERR_NONE || !params)
            continue;
        long count = 0;
        atom *atoms = nullptr;
        atomarray_getatoms(static_cast<atomarray *>(params), &count, &atoms);
        // With no caller given, problems found in saved names are not tied to an object; a
        // parameter that no longer exists leaves "-" in its slot.
        new_into(h, list, nullptr, long(index), name, count, atoms);
    }
    // The key array belongs to this function; the symbols in it are shared and are not freed.
    if (keys) sysmem_freeptr(keys);
}

// Changes the name and chosen slots of an existing bank. The atoms come in two forms, told apart
// by the first one: a symbol starts a plain list of names from slot 0, anything else starts pairs
// of slot number and name.
long edit_in(param_hub *h, std::vector<ParamBank> &bank_list, void *caller, long index, symbol *name, long count,
             atom *atoms) {
    std::vector<ParamBank> *list = &bank_list;
    ParamBank *e = find(*list, index);
    if (!e) {
        object_error(caller, "cannot edit missing bank %ld", index);
        return -1;
    }
    // The edit is made on a copy, so a bank that fails validation leaves the list as it was.
    ParamBank b = *e;
    b.index = index;
    // The name is replaced on each edit, even when only slots are given: null or "-" resets it to
    // the empty name.
    b.name = !name || name == dash() ? psym().empty : name;
    if (count > 0 && atoms) {
        if (atoms[0].tag == atomtype_sym) {
            // Slots past the end of the list keep their parameters: two names change slots 0 and 1
            // only.
            for (long k = 0; k < count && k < 8; ++k) b.params[k] = atom_text(&atoms[k]);
        } else {
            // Pairs such as 2 cutoff 5 0 put cutoff in slot 2 and clear slot 5, because a value
            // that is not a name empties the slot. An odd atom at the end is ignored, as are slots
            // outside 0 to 7.
            for (long k = 0; k + 1 < count; k += 2) {
                long slot = long(atom_getlong(&atoms[k]));
                if (slot < 0 || slot > 7) continue;
                const atom *a = &atoms[k + 1];
                bool named = a->tag == atomtype_sym ||
                             (a->tag == atomtype_obj && atom_getobj(a) &&
                              object_classname_compare(atom_getobj(a), S("string")));
                b.params[slot] = named ? atom_text(a) : psym().empty;
            }
        }
    }
    if (!validate(h, caller, b)) return -1;
    *find(*list, index) = b;
    return 0;
}

// Later banks move down one so the list stays dense: deleting 1 from 0, 1, 2, 3 turns 2 and 3 into
// 1 and 2. Any index a caller has kept for a later bank is then one too high.
long delete_in(std::vector<ParamBank> &bank_list, void *caller, long index) {
    std::vector<ParamBank> *list = &bank_list;
    ParamBank *e = find(*list, index);
    if (!e) {
        if (index > 0)
            object_error(caller, "cannot delete missing bank %ld", index);
        else
            object_error(caller, "cannot delete Best of Bank");
        return -1;
    }
    size_t pos = size_t(e - list->data());
    list->erase(list->begin() + long(pos));
    for (size_t k = pos; k < list->size(); ++k) --(*list)[k].index;
    return 0;
}

void *m_newbank(param_hub *h, void *caller, long index, symbol *name, long count, atom *atoms) {
    return as_result(hub_newbank(h, caller, index, name, count, atoms));
}
void *m_editbank(param_hub *h, void *caller, long index, symbol *name, long count, atom *atoms) {
    return as_result(hub_editbank(h, caller, index, name, count, atoms));
}
// Answers null whether or not the bank was deleted, unlike the handlers for new and edit, which
// pass their result on.
void *m_deletebank(param_hub *h, void *caller, long index) {
    hub_deletebank(h, caller, index);
    return nullptr;
}
void *m_showbankswindow(param_hub *h) {
    std::vector<ParamBank> *list = param_hub_getbanks(h);
    HubState *st = h->state;
    if (!list) return nullptr;
    // At most one banks window is kept for a hub. A second call acts on the patcher view if the
    // window has one, otherwise on the window itself: it makes a hidden one visible and sends
    // "vis" to a visible one.
    if (st->banks_window) {
        void *w = st->banks_window;
        void *view = own_method(w, S("getpatcherview")) ? object_method(w, S("getpatcherview")) : nullptr;
        void *target = view ? view : w;
        if (!object_attr_getlong(target, S("visible")))
            object_attr_setlong(target, S("visible"), 1);
        else
            object_method(target, S("vis"));
        return nullptr;
    }
    auto make = hub_window_hooks().banks_window_new;
    if (!make) return nullptr;
    st->banks_window = make(h);
    if (!st->banks_window) return nullptr;
    // Makes the hub a client of the window, so that the window's notices, "free" among them, reach
    // it; state keeps only a bare pointer.
    object_attach_byptr_register(h, st->banks_window, psym().nobox);
    // What is passed is the address of the hub's live list, not a copy of it.
    object_method(st->banks_window, S("addsomerows"), list);
    return nullptr;
}

// Tells an open banks window what an undoable edit did.
void window_tell(param_hub *h, const char *what, long position, ParamBank *bank) {
    void *w = h->state->banks_window;
    if (!w) return;
    // The handler gets raw arguments, so a deletion, which has no bank left to show, sends the
    // position alone.
    if (bank)
        object_method(w, S(what), reinterpret_cast<void *>(intptr_t(position)), bank);
    else
        object_method(w, S(what), reinterpret_cast<void *>(intptr_t(position)));
}

// ---- the attribute parameterbanks_state ----------------------------------------------------------------

kiv_err banks_state_get(param_hub *h, void *, long *count, atom **atoms) {
    if (!count || !atoms) return KIV_ERR_GENERIC;
    // Follows the usual attribute getter rule: without a buffer from the caller one atom is
    // allocated, which the caller then frees; otherwise the caller's first atom is written.
    if (!*count || !*atoms) {
        *atoms = static_cast<atom *>(sysmem_newptrclear(long(sizeof(atom))));
        if (!*atoms) return KIV_ERR_OUT_OF_MEMORY;
        *count = 1;
    }
    // The dictionary is built afresh for each get and no reference to it is kept here, so changing
    // it does not change the banks.
    atom_setobj(*atoms, hub_banks_dictionary(h));
    return KIV_ERR_NONE;
}

kiv_err banks_state_set(param_hub *h, void *, long count, atom *atoms) {
    if (count < 1 || !atoms || atoms[0].tag != atomtype_obj || !atom_getobj(&atoms[0]) ||
        !object_classname_compare(atom_getobj(&atoms[0]), S("dictionary")))
        return KIV_ERR_GENERIC;
    // Fetched before clearing, which also makes sure the banks count as made; otherwise a later
    // first use would build the defaults on top of the loaded ones.
    std::vector<ParamBank> *list = param_hub_getbanks(h);
    if (!list) return KIV_ERR_GENERIC;
    list->clear();
    // The window drops its rows now and gets the new ones from the deferred refresh.
    if (void *w = h->state->banks_window) object_method(w, S("clear"));
    load_banks(h, *list, static_cast<dictionary *>(atom_getobj(&atoms[0])));
    refresh(h);
    return KIV_ERR_NONE;
}

}  // namespace

// Builds the list on first use, from the saved parameters if they hold "parameterbanks", otherwise
// from the mapping indices. The pointer is to the list inside the hub's state, so edits through it
// are lasting. The device is checked on each call, so a list already made is out of reach while
// there is no host device.
std::vector<ParamBank> *param_hub_getbanks(param_hub *h) {
    if (!h || !h->state || !host_device(h)) return nullptr;
    HubState *st = h->state;
    if (!st->banks_made) {
        // Set before the build, so a call that comes back here while names are being looked up
        // gets the list as it stands and does not start a second build.
        st->banks_made = true;
        void *saved = nullptr;
        if (st->saved_parameters &&
            dictionary_getdictionary(st->saved_parameters, S("parameterbanks"), &saved) == KIV_ERR_NONE && saved)
            load_banks(h, st->banks, static_cast<dictionary *>(saved));
        else
            default_banks(h, st->banks);
    }
    return &st->banks;
}

// The caller receives a new dictionary, empty when there are no banks. Each bank is stored under
// its index as text, such as "0", with the index repeated inside, which is the value load_banks
// goes by.
dictionary *hub_banks_dictionary(param_hub *h) {
    dictionary *d = dictionary_new();
    if (std::vector<ParamBank> *list = param_hub_getbanks(h))
        for (const ParamBank &b : *list) {
            dictionary *bd = dictionary_new();
            dictionary_appendlong(bd, S("index"), b.index);
            dictionary_appendsym(bd, S("name"), b.name);
            atom slots[8];
            for (int k = 0; k < 8; ++k) atom_setsym(&slots[k], b.params[k]);
            dictionary_appendatomarray(bd, S("parameters"), atomarray_new(8, slots));
            char key[32];
            std::snprintf(key, sizeof key, "%ld", b.index);
            dictionary_appenddictionary(d, gensym(key), bd);
        }
    return d;
}

// A negative index is allowed here and means append, while edit and delete refuse it.
long hub_newbank(param_hub *h, void *caller, long index, symbol *name, long count, atom *atoms) {
    std::vector<ParamBank> *list = param_hub_getbanks(h);
    if (!list || !name) return -1;
    long rv = new_into(h, *list, caller, index, name, count, atoms);
    if (rv == 0) refresh(h);
    return rv;
}

long hub_editbank(param_hub *h, void *caller, long index, symbol *name, long count, atom *atoms) {
    std::vector<ParamBank> *list = param_hub_getbanks(h);
    if (!list || index < 0) return -1;
    long rv = edit_in(h, *list, caller, index, name, count, atoms);
    if (rv == 0) refresh(h);
    return rv;
}

long hub_deletebank(param_hub *h, void *caller, long index) {
    std::vector<ParamBank> *list = param_hub_getbanks(h);
    if (!list || index < 0) return -1;
    long rv = delete_in(*list, caller, index);
    if (rv == 0) refresh(h);
    return rv;
}

// Unlike a new bank, one set at a taken index overwrites it and moves nothing. The caller's bank
// is copied first, because validation may change its slots. The flag has its own name here since a
// parameter called refresh would hide the function.
long param_hub_setbank(param_hub *h, void *caller, const ParamBank *bank, bool refresh_after) {
    std::vector<ParamBank> *list = param_hub_getbanks(h);
    if (!list || !bank) return -1;
    ParamBank b = *bank;
    if (!validate(h, caller, b)) return -1;
    if (ParamBank *e = find(*list, b.index))
        *e = b;
    else
        insert(*list, b);
    if (refresh_after) refresh(h);
    return 0;
}

long hub_undoable_newbank(param_hub *h, void *caller, long index, symbol *name, long count, atom *atoms) {
    std::vector<ParamBank> *list = param_hub_getbanks(h);
    if (!list || !name) return -1;
    long rv = new_into(h, *list, caller, index, name, count, atoms);
    if (rv == 0) {
        // After an append the new bank is the last one, so its position is the size now reached
        // minus one: the fourth bank is at 3.
        long pos = index < 0 ? long(list->size()) - 1 : index;
        if (ParamBank *b = find(*list, pos)) window_tell(h, "newbank", pos, b);
    }
    return rv;
}

long hub_undoable_editbank(param_hub *h, void *caller, long index, symbol *name, long count, atom *atoms) {
    std::vector<ParamBank> *list = param_hub_getbanks(h);
    if (!list || index < 0) return -1;
    long rv = edit_in(h, *list, caller, index, name, count, atoms);
    // The bank is looked up again so the window is shown the validated contents, with refused
    // names already turned into "-".
    if (rv == 0)
        if (ParamBank *b = find(*list, index)) window_tell(h, "editbank", index, b);
    return rv;
}

long hub_undoable_deletebank(param_hub *h, void *caller, long index) {
    std::vector<ParamBank> *list = param_hub_getbanks(h);
    if (!list || index < 0) return -1;
    long rv = delete_in(*list, caller, index);
    // The size is the one after the deletion, so the old last index is equal to it: deleting bank
    // 2 of three leaves 2, which must still be reported.
    if (rv == 0 && index <= long(list->size())) window_tell(h, "deletebank", index, nullptr);
    return rv;
}

void hub_banks_addmethods(class_record *c) {
    void *attr = attribute_new("parameterbanks_state", S("object"), 0, as_method(&banks_state_get),
                               as_method(&banks_state_set));
    if (attr && class_addattr(c, attr) == KIV_ERR_NONE) {
        // The attribute is marked invisible, so it works by name for saving and undo without being
        // listed for the user.
        atom on;
        atom_setlong(&on, 1);
        class_attr_addattr_atoms(c, S("parameterbanks_state"), "invisible", psym().sym_long, 0, 1, &on);
    }
    // These handlers take raw pointers and longs, not atoms, so they are registered as untyped:
    // callers must pass the exact arguments, as nothing checks them.
    class_addmethod(c, as_method(&m_newbank), "newbank", atomtype_cant, 0);
    class_addmethod(c, as_method(&m_editbank), "editbank", atomtype_cant, 0);
    class_addmethod(c, as_method(&m_deletebank), "deletebank", atomtype_cant, 0);
    class_addmethod(c, as_method(&m_showbankswindow), "showbankswindow", atomtype_cant, 0);
}

}  // namespace kiv::params
