// Snapshot lists. See snapshotlist.h and kiv/snapshot.h.
//
// The owner gets the attributes `autosave` (alias `autosavesnapshot`, the name
// the controller and the toolbar use) and `snapshotvalid`, and the snapshot
// messages. Edits made from the snapshots sidebar (a user-interface event
// context of variant 772 for the owner) become undoable steps of the owner's
// patcher's controller; other edits change the list at once.
#include "snapshots/snapshotlist.h"

#include <cstdio>
#include <cstring>
#include <regex>
#include <string>

#include "app/filedialogs.h"
#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kiv/attribute.h"
#include "kiv/attrstate.h"
#include "kiv/class.h"
#include "kiv/clock.h"
#include "kiv/dicthelpers.h"
#include "kiv/dictionary.h"
#include "app/preferences.h"
#include "kiv/eventcontext.h"
#include "kiv/hashtab.h"
#include "kiv/jpatcher.h"
#include "kiv/kiv.h"
#include "kiv/linklist.h"
#include "kiv/obex.h"
#include "kiv/parameter.h"
#include "kiv/path.h"
#include "kiv/qelem.h"
#include "kiv/registration.h"
#include "kiv/subclass.h"
#include "kiv/sysmem.h"
#include "kiv/systhread.h"
#include "snapshots/snapshotfile.h"

namespace kiv::snapshots {
namespace {

// Symbols are interned, one per text, which is why this code compares them by pointer, as in type
// == t or keys[k] != S("snapshot"). Comparing name strings is not needed, and a symbol built any
// other way than through the symbol table would fail these tests.
symbol *S(const char *t) { return gensym(t); }
symbol *E() { return gensym(""); }
// Method results travel as pointers, so P and L carry small integers through them: P(-1) from
// m_getcurrentsnapshot reads back as -1 with L. A result of 0 cannot be told from a null pointer.
void *P(long v) { return reinterpret_cast<void *>(intptr_t(v)); }
long L(void *p) { return long(reinterpret_cast<intptr_t>(p)); }

class_record *g_class = nullptr;

// The user-interface variant of edits made from the snapshots sidebar.
constexpr int32_t kSidebarVariant = 772;
// The event kind a patcher's save to its file runs in (the only autosave point).
constexpr int32_t kSaveKind = 13;

// Reads text that may be stored either as a symbol or as a string; the string form is interned so
// that callers can still compare by pointer. A missing entry or a null dictionary gives the empty
// symbol, not null, so callers test name[0] without a null check first.
symbol *dsym(dictionary *d, const char *key) {
    symbol *s = nullptr;
    if (!d || dictionary_getsym(d, S(key), &s) != KIV_ERR_NONE || !s) {
        const char *t = nullptr;
        if (d && dictionary_getstring(d, S(key), &t) == KIV_ERR_NONE && t) return gensym(t);
        return E();
    }
    return s;
}
// The default also covers a null dictionary and an entry that cannot be read as a number, so a
// caller can chain this on a lookup that may have failed, as load_from_reader does with a null
// list.
int64_t dlong(dictionary *d, const char *key, int64_t def) {
    int64_t v = def;
    if (!d || dictionary_getlong(d, S(key), &v) != KIV_ERR_NONE) return def;
    return v;
}
// The result is borrowed: it stays owned by d and dies with it. The type test comes first, so an
// entry of that name holding something other than a dictionary counts as absent.
dictionary *ddict(dictionary *d, const char *key) {
    void *v = nullptr;
    if (!d || !dictionary_entryisdictionary(d, S(key))) return nullptr;
    if (dictionary_getdictionary(d, S(key), &v) != KIV_ERR_NONE) return nullptr;
    return static_cast<dictionary *>(v);
}

// The count holds only until the lock is released. Code that goes on to index the vector must take
// the lock itself around both steps, or go through at, which checks the range again.
long count_of(snapshotlist *x) {
    Lock l(*x->lock);
    return long(x->containers->size());
}

// Returns the list's own container, not a copy. Keep x->lock held for as long as the pointer is
// read, since a delete or replace frees it. The lock is recursive, so calling this with the lock
// already held is fine, and an index such as -1 for "none current" gives null.
dictionary *at(snapshotlist *x, long i) {
    Lock l(*x->lock);
    return i >= 0 && i < long(x->containers->size()) ? (*x->containers)[size_t(i)] : nullptr;
}

// A clone of the snapshot dictionary at i (the caller frees it), or null.
dictionary *snapshot_clone_at(snapshotlist *x, long i) {
    Lock l(*x->lock);
    dictionary *s = container_snapshot(at(x, i));
    return s ? dictionary_clone(s) : nullptr;
}

// A copy of the snapshot dictionary at i without its payload and list (the
// caller frees it), or null.
dictionary *header_clone_at(snapshotlist *x, long i) {
    // The lock covers the whole copy, because s belongs to the container and must not be freed
    // between reading its keys and copying its entries.
    Lock l(*x->lock);
    dictionary *s = container_snapshot(at(x, i));
    if (!s) return nullptr;
    dictionary *out = dictionary_new();
    long n = 0;
    symbol **keys = nullptr;
    dictionary_getkeys_ordered(s, &n, &keys);
    std::vector<symbol *> wanted;
    // The two large entries are left out by name before anything is copied, so replacing a
    // snapshot does not duplicate a payload that is about to be thrown away.
    for (long k = 0; k < n; ++k)
        if (keys[k] != S("snapshot") && keys[k] != S("snapshotlist")) wanted.push_back(keys[k]);
    // dictionary_copyentries is given no count, so the null closes the key list. For keys name,
    // type, snapshot the array becomes name, type, null.
    wanted.push_back(nullptr);
    if (keys) dictionary_freekeys(s, n, keys);
    dictionary_copyentries(s, out, wanted.data());
    return out;
}

bool accepts(snapshotlist *x, symbol *type) {
    for (symbol *t : *x->types)
        if (t == type) return true;
    return false;
}

long types_count(snapshotlist *x) { return long(x->types->size()); }
symbol **types_data(snapshotlist *x) { return x->types->empty() ? nullptr : x->types->data(); }

// Takes ownership of the container passed in. A negative position or one past the end means
// append: with 3 containers, -1 and 9 both become 3, while 1 puts the new one before the old
// second. x->current is not adjusted here, so callers that shift entries must deal with it.
void insert_at(snapshotlist *x, long position, dictionary *clone) {
    Lock l(*x->lock);
    auto &v = *x->containers;
    if (position < 0 || position > long(v.size())) position = long(v.size());
    v.insert(v.begin() + position, clone);
}

// Frees the containers and forgets their file ids together, so the id table does not keep ids of
// snapshots that are gone. x->current is left as it was and has no meaning until the caller sets
// it again.
void clear_all(snapshotlist *x) {
    Lock l(*x->lock);
    for (dictionary *c : *x->containers) object_free(c);
    x->containers->clear();
    hashtab_clear(x->fileids);
}

// Goes through the owner's attribute instead of writing x->valid directly; the attribute's setter,
// set_valid, finds the list from the owner and stores the flag there.
void set_valid_attr(snapshotlist *x, long v) {
    static symbol *const snapshotvalid = S("snapshotvalid");
    atom a;
    atom_setlong(&a, v);
    object_attr_setvalueof(x->owner, snapshotvalid, 1, &a);
}

// ---- undoable edits ----

void *owner_patcher(void *owner) {
    if (!owner) return nullptr;
    // A patcher is its own answer. For another object the patcher is looked up under "#P" and p
    // stays null if there is none, which callers must test.
    if (object_classname(owner) == S("jpatcher")) return owner;
    void *p = nullptr;
    object_obex_lookup(owner, S("#P"), &p);
    return p;
}

// The controller that takes this edit as an undo step, or null.
void *undo_controller(snapshotlist *x) {
    bool inside = false;
    int guard = 0;
    // The edit may run several contexts below the sidebar's event, so the enclosing chain is
    // searched, not just the innermost context. The guard stops the walk after 256 links, even if
    // the chain were to loop.
    for (eventcontext *c = eventcontext_get(); c && guard < 256; c = c->enclosing, ++guard) {
        if (c->kind == eventkind_ui && c->variant == kSidebarVariant && c->object == x->owner) {
            inside = true;
            break;
        }
    }
    // Null tells the caller to change the list at once. That is the result both for edits from
    // outside the sidebar and for owners with no valid patcher, so every caller needs both
    // branches.
    if (!inside) return nullptr;
    void *p = owner_patcher(x->owner);
    return p && object_is_valid(p) ? jpatcher_get_controller(p) : nullptr;
}

bool in_save_context() {
    int guard = 0;
    for (eventcontext *c = eventcontext_get(); c && guard < 256; c = c->enclosing, ++guard)
        if (c->kind == kSaveKind) return true;
    return false;
}

// Sends an undoable step to the controller with the owner put in front of the arguments: a delete
// goes out as owner, id, index. The arguments are taken by value because the vector is changed
// here.
void step(void *controller, snapshotlist *x, const char *name, std::vector<atom> args) {
    atom owner;
    atom_setobj(&owner, x->owner);
    args.insert(args.begin(), owner);
    atom rv;
    object_method_typed(controller, S(name), long(args.size()), args.data(), &rv);
}

atom obj(void *o) {
    atom a;
    atom_setobj(&a, o);
    return a;
}
atom lng(long v) {
    atom a;
    atom_setlong(&a, v);
    return a;
}
atom sym(symbol *s) {
    atom a;
    atom_setsym(&a, s ? s : E());
    return a;
}

// A parameter owner's change also changes the state of the patcher that holds its hub.
void propagate_to_holder(snapshotlist *x) {
    // While a restore runs, applying the payload changes parameters and would report each change
    // to the holder. The restoring flag holds these back, and m_restore calls this once after
    // clearing it.
    if (x->restoring || !object_parameter_is_parameter(x->owner)) return;
    void *p = owner_patcher(x->owner);
    // When the owner is itself a patcher, owner_patcher returns the owner, and the walk ends here
    // so that it does not use its own patcher as the way to a holder.
    if (!p || p == x->owner || !object_is_valid(p)) return;
    // A patcher that answers gethubholder names the holder itself; otherwise the top patcher is
    // used. The handler lookup before each message keeps objects without that message from being
    // sent it.
    void *holder = zgetfn(p, S("gethubholder")) ? object_method(p, S("gethubholder")) : jpatcher_get_toppatcher(p);
    if (holder && object_is_valid(holder) && zgetfn(holder, S("devalidatesnapshot")))
        object_method(holder, S("devalidatesnapshot"));
}

// ---- the owner's protocol ----

bool owner_cansnapshot(void *owner) {
    static symbol *const cansnapshot = S("cansnapshot");
    return owner && object_method(owner, cansnapshot) != nullptr;
}

symbol *owner_snapshotname(void *owner) {
    static symbol *const snapshotname = S("snapshotname");
    symbol *s = static_cast<symbol *>(object_method(owner, snapshotname));
    return s ? s : E();
}

// The owner's payload with its type, subtype and origin; false without one.
bool owner_payload(void *owner, symbol **type, symbol **subtype, symbol **origin, dictionary **payload) {
    static symbol *const create = S("createsnapshotpayload");
    *type = *subtype = *origin = nullptr;
    *payload = nullptr;
    // The outputs are cleared before the call, so one the owner does not fill in reads as null.
    // Type and subtype are required, and a payload that came without them is freed here. On
    // success the caller owns the payload; origin and payload may still be null.
    object_method(owner, create, type, subtype, origin, payload);
    if (!*type || !*subtype) {
        if (*payload) object_free(*payload);
        *payload = nullptr;
        return false;
    }
    return true;
}

// Consumes the payload: it is freed as soon as the owner's method returns. An owner must therefore
// copy whatever it wants to keep from it.
void apply_payload(snapshotlist *x, dictionary *payload) {
    object_method(x->owner, S("applysnapshotpayload"), payload);
    object_free(payload);
}

// What a reader asks of a snapshot's header: "filetype", "type", "version"
// (2 at most) and "name".
bool header_accepted(dictionary *snap) {
    for (const char *key : {"filetype", "type", "name"}) {
        atom a;
        if (dictionary_getatom(snap, S(key), &a) != KIV_ERR_NONE || a.tag != atomtype_sym || !a.value.s) return false;
    }
    // The presence test is needed because dlong returns 0 for a missing version, and 0 would pass
    // the limit. So version 2 is accepted, version 3 is refused, and a header with no version is
    // refused too.
    return dictionary_hasentry(snap, S("version")) && dlong(snap, "version", 0) <= 2;
}

// The payload of the container at i when its type is accepted (a new copy).
dictionary *payload_at(snapshotlist *x, long i) {
    {
        // The usual case: the payload is held in the snapshot; only it is copied.
        Lock l(*x->lock);
        // The container is borrowed, so the type test, the header test and the clone all happen
        // under one lock. The block ends before the slower path below, so a file is not read with
        // the list locked.
        dictionary *held = container_snapshot(at(x, i));
        if (!held) return nullptr;
        if (!accepts(x, dsym(held, "type"))) return nullptr;
        if (dictionary *p = ddict(held, "snapshot"); p && header_accepted(held)) return dictionary_clone(p);
    }
    // Else it is read through the file reference.
    dictionary *snap = snapshot_clone_at(x, i);
    if (!snap) return nullptr;
    dictionary *payload = nullptr;
    // The type is tested again on the clone, because the lock was released in between and the
    // container at i may have been replaced since the first test.
    if (accepts(x, dsym(snap, "type"))) {
        if (snapshotreader *r = snapshotreader_from_dictionary(snap)) {
            snapshotreader_getpayload(r, &payload);
            object_free(r);
        }
    }
    object_free(snap);
    return payload;
}

// ---- loading a reader into the list ----

long load_from_reader(snapshotlist *x, snapshotreader *r, long position, dictionary **momentary) {
    // Returns the index the caller should treat as current: the stored current_snapshot for a
    // list, the position used for a single snapshot, or -1 when nothing was loaded. x->current
    // itself is left to the caller.
    if (!r || !r->dict) return -1;
    if (snapshotreader_haslist(r)) {
        dictionary *list = nullptr;
        snapshotreader_getlist(r, &list);
        long result = 0;
        {
            Lock l(*x->lock);
            // Loading a list replaces the whole contents. Clearing and refilling share one hold of
            // the recursive lock, so other threads do not see the list half filled.
            clear_all(x);
            long n = 0;
            atom *av = nullptr;
            if (list && dictionary_getatoms(list, S("entries"), &n, &av) == KIV_ERR_NONE) {
                for (long i = 0; i < n; ++i) {
                    // An entry that is not a valid dictionary still gets a container with an empty
                    // snapshot. Skipping it would shift the later ones, and the stored
                    // current_snapshot would then point at the wrong entry.
                    dictionary *e = nullptr;
                    if (av[i].tag == atomtype_obj && av[i].value.o && object_is_valid(av[i].value.o) &&
                        object_classname(av[i].value.o) == S("dictionary"))
                        e = dictionary_clone(static_cast<dictionary *>(av[i].value.o));
                    // Entries are stored as bare snapshots, so each gets a new container and with
                    // it a new ID. Ids taken before the load no longer find anything in the list
                    // afterwards.
                    dictionary *c = container_new(e ? e : dictionary_new());
                    register_fileid(x, c);
                    x->containers->push_back(c);
                }
            }
        }
        // A null list is allowed here: dlong then gives 0 and ddict gives null, so the result is
        // index 0 with no momentary snapshot.
        result = long(dlong(list, "current_snapshot", 0));
        if (momentary) {
            *momentary = nullptr;
            if (dictionary *m = ddict(list, "momentary_snapshot")) *momentary = dictionary_clone(m);
        }
        if (list) object_free(list);
        list_notify(x);
        return result;
    }
    if (snapshotreader_haspayload(r)) {
        dictionary *c = container_new(reader_wholedictionary(r));
        long count = count_of(x);
        long result;
        // With 3 containers, position 7 or -1 appends and returns 3. Position 3 takes the other
        // branch, where replace_owned finds nothing to remove, so it also ends up last and returns
        // 3. Position 1 swaps out the second container.
        if (position < 0 || position > count) {
            register_fileid(x, c);
            insert_at(x, -1, c);
            list_notify(x);
            result = count;
        } else {
            replace_owned(x, position, c);
            result = position;
        }
        return result;
    }
    return -1;
}

// Loads a reader of a snapshot file into the list and frees it; 0 with
// *index set, else -1. A file already in the list (same snapshot file id)
// replaces its container when no index is given.
long read_into(snapshotlist *x, snapshotreader *r, long *index) {
    // From here on this function owns the reader and frees it whether or not the type fits. A null
    // reader is accepted so that callers can pass the result of a failed open straight in.
    if (!r) return -1;
    long result = -1;
    if (snapshotreader_fitstype(r, types_count(x), types_data(x), 1)) {
        if (*index == -1) {
            symbol *id = snapshot_fileid(r->dict);
            if (id && id->name[0]) {
                Lock l(*x->lock);
                // The search does not stop at the first hit, so with duplicates the last container
                // with this file id is the one replaced. With no match found stays -1, which
                // load_from_reader treats as append.
                long found = -1;
                for (size_t i = 0; i < x->containers->size(); ++i)
                    if (snapshot_fileid(container_snapshot((*x->containers)[i])) == id) found = long(i);
                *index = found;
            }
        }
        *index = load_from_reader(x, r, *index, nullptr);
        result = 0;
    }
    object_free(r);
    return result;
}

// Reads a snapshot file found by name (the open dialog without one).
long read_file_into(snapshotlist *x, symbol *file, long *index) {
    return read_into(x, snapshotreader_from_userpath(file, 0), index);
}

// ---- taking a snapshot ----

void take_snapshot(snapshotlist *x, long position, symbol *name, bool replace, symbol *file) {
    std::string folder, filename;
    if (file && file->name[0]) {
        char f[PATH_NAME_MAX] = "", l[PATH_NAME_MAX] = "";
        // A path with a folder part is split in two; a bare name is used whole as the file name
        // and leaves the folder empty.
        if (path_splitnames(file->name, f, l) == 0 && l[0]) {
            folder = f;
            filename = l;
        } else {
            filename = file->name;
        }
    }
    const bool withfile = !filename.empty();
    if (!owner_cansnapshot(x->owner)) return;
    if (!name || !name->name[0]) {
        if (withfile) {
            std::string n = filename;
            // The snapshot is named after its file without the last extension: "bass.kivsnap"
            // gives "bass", and "bass.v2.kivsnap" gives "bass.v2".
            size_t dot = n.find_last_of('.');
            if (dot != std::string::npos) n.resize(dot);
            name = S(n.c_str());
        } else {
            {
                Lock l(*x->lock);
                // Without a given name, the snapshot now at this position lends its name, so
                // retaking a snapshot keeps it. For an append at -1 there is none, and the owner
                // is asked for a name below.
                dictionary *s = container_snapshot(at(x, position));
                name = s ? dsym(s, "name") : E();
            }
            if (!name->name[0]) name = owner_snapshotname(x->owner);
        }
    }
    symbol *type, *subtype, *origin;
    dictionary *payload;
    if (!owner_payload(x->owner, &type, &subtype, &origin, &payload)) return;
    // When no writer could be made the payload still belongs to this function and has to be freed
    // here; once writer_takepayload has run, freeing the writer is enough.
    snapshotwriter *w = writer_new(name, origin, type->name, subtype->name, 1);
    if (!w) {
        if (payload) object_free(payload);
        return;
    }
    // The payload was made for this snapshot alone: the writer takes it over,
    // and the dictionary it builds goes into the container as it is.
    writer_takepayload(w, payload);
    payload = nullptr;
    if (withfile) {
        w->filename = S(filename.c_str());
        w->filepath = S(folder.c_str());
        w->filepos = -1;
        writer_addsuffix(w);
        // Naming a file asks for a new snapshot, so the entry at the position is kept and the new
        // one is inserted there. This also means the replacing branch below does not write a file.
        replace = false;
    }
    void *controller = undo_controller(x);
    // A negative position means append. It is turned into a real index here, because the undo step
    // and x->current below both need one: with 3 snapshots it becomes 3.
    long count = count_of(x);
    if (position < 0) {
        position = count;
        replace = false;
    }
    bool wrote = false;
    if (!replace) {
        w->embed = withfile ? 0 : 1;
        if (withfile) {
            // The write has to come before writer_build_take, which moves the payload out of the
            // writer and leaves nothing to write. It also comes before any change to the list, so
            // a failed write leaves the list as it was.
            if (writer_write(w, x->owner) != 0) {
                object_free(w);
                return;
            }
            wrote = true;
        }
        dictionary *snap = writer_build_take(w, true);
        // Remembers the file id of a file this list has just written. The id is read from the
        // built snapshot's file reference, so it can only be taken after the build and before the
        // container takes the snapshot over.
        if (wrote) x->written->insert(snapshot_fileid(snap));
        dictionary *c = container_new(snap);
        if (controller) {
            // The controller keeps its own copy for undo and redo.
            step(controller, x, "addsnapshot", {obj(c), lng(position)});
            object_free(c);
        } else {
            register_fileid(x, c);
            insert_at(x, position, c);  // the list owns c now
            list_notify(x);
        }
        x->current = position;
    } else {
        // Only the old snapshot's header and file reference are read: a copy
        // of them, not of its payload.
        dictionary *old = header_clone_at(x, position);
        // A snapshot that refers to a file keeps referring to it after being retaken. The three
        // values are moved to the writer so that the new build makes its reference from them.
        if (dictionary *ref = ddict(old, "fileref")) {
            w->filename = dsym(ref, "filename");
            w->filepath = dsym(ref, "filepath");
            w->filepos = dlong(ref, "filepos", -1);
            char native[PATH_NAME_MAX] = "";
            if (w->filepath->name[0] && path_nameconform(w->filepath->name, native, 0, 1) == 0 && native[0])
                w->filepath = S(native);
        }
        w->embed = char(dlong(old, "embed", 0));
        if (old) object_free(old);
        dictionary *c = container_new(writer_build_take(w, true));
        // The container is named by ID and not by index, so the undo step can find it again after
        // other edits have moved it. The direct branch turns the ID back into a position.
        symbol *id = container_id(at(x, position));
        if (controller) {
            step(controller, x, "replacesnapshot", {sym(id), obj(c)});
            object_free(c);
        } else {
            replace_owned(x, position_of(x, id), c);
        }
    }
    // Replacing does not move the current index unless none was current. If index 2 is current and
    // 0 is retaken, 2 stays current; if current is -1 it becomes 0.
    if (x->current < 0) x->current = position;
    set_valid_attr(x, 1);
    if (wrote) snapshotlist_forceupdatefilesnapshots(x);
    object_free(w);
}

// ---- the owner's messages ----

using Handler = void (*)(void *, symbol *, long, atom *);

// The queued call's form (a short count) in front of a message handler.
template <Handler F>
void deferred(void *owner, symbol *s, short ac, atom *av) {
    // The deferred call passes a short count where the handlers take a long, so they cannot be
    // queued directly. This wrapper has the queued form and widens the count.
    F(owner, s, ac, av);
}

// Runs a main-thread message there: true when it was queued instead (with a
// copy of its atoms).
bool queued(void *owner, method fn, symbol *s, long ac, atom *av) {
    // Handlers call this first and return when it gives true. The queued call enters the same
    // handler again on the main thread, where this gives false and the work is done.
    if (systhread_ismainthread()) return false;
    defer_low(owner, fn, s, short(ac), av);
    return true;
}

// A position of -1 can also be sent by the user, so hasposition tells a given -1 from none. For
// m_snapshot a given -1 appends, while no position means the current snapshot.
struct Args {
    symbol *file = nullptr;
    long position = -1;
    bool hasposition = false;
    symbol *name = nullptr;
};

// Each part is optional but the order is fixed: file, position, name. "snapshot 2 Soft" is
// position 2 and name Soft, while "snapshot Soft" takes Soft as a file, since a leading symbol is
// always read as one.
Args parse_snapshot_args(long ac, atom *av) {
    Args a;
    long i = 0;
    if (i < ac && av[i].tag == atomtype_sym) a.file = av[i++].value.s;
    if (i < ac && (av[i].tag == atomtype_long || av[i].tag == atomtype_float)) {
        a.position = long(atom_getlong(&av[i++]));
        a.hasposition = true;
    }
    if (i < ac && av[i].tag == atomtype_sym) a.name = av[i++].value.s;
    return a;
}

void m_snapshot(void *owner, symbol *s, long ac, atom *av) {
    if (queued(owner, as_method(&deferred<&m_snapshot>), s, ac, av)) return;
    snapshotlist *x = list_of(owner);
    if (!x) return;
    Args a = parse_snapshot_args(ac, av);
    long count = count_of(x);
    long position = a.hasposition ? a.position : x->current;
    bool replace = true;
    // With 3 snapshots, "snapshot 5" appends instead of failing, and "snapshot" with none current
    // does the same. In the remaining cases with an index of 0 or more, the snapshot at that index
    // is replaced.
    if ((a.hasposition && position >= count) || (!a.hasposition && x->current < 0)) {
        position = -1;
        replace = false;
    }
    take_snapshot(x, position, a.name, replace, a.file);
    // Sent again after take_snapshot because its own notification for an insert goes out before
    // x->current is updated. Listeners that read the current index need this later one.
    list_notify(x);
}

void m_addsnapshot(void *owner, symbol *s, long ac, atom *av) {
    if (queued(owner, as_method(&deferred<&m_addsnapshot>), s, ac, av)) return;
    snapshotlist *x = list_of(owner);
    if (!x) return;
    Args a = parse_snapshot_args(ac, av);
    long count = count_of(x);
    long position = a.hasposition ? a.position : count;
    // Out of range means append: with 3 snapshots, 7 and -1 both give 3. Position 1 inserts before
    // the old second snapshot and does not replace it.
    if (position > count || position < 0) position = count;
    take_snapshot(x, position, a.name, false, a.file);
    list_notify(x);
}

void m_restore(void *owner, symbol *s, long ac, atom *av) {
    if (queued(owner, as_method(&deferred<&m_restore>), s, ac, av)) return;
    snapshotlist *x = list_of(owner);
    if (!x) return;
    // Applying a payload can send messages that ask for another restore. The flag refuses these,
    // so every return after it is set has to clear it again or later restores would all be
    // cancelled.
    if (x->restoring) {
        object_warn(owner, "recursive snapshot restore - cancelled");
        return;
    }
    x->restoring = 1;
    long index = -1;
    long i = 0;
    // The arguments are an optional index and an optional file. With both, the file is loaded into
    // that index; with a file alone, read_into picks the index; with neither, the current snapshot
    // is restored.
    if (ac > 0 && av[0].tag == atomtype_long) index = long(av[i++].value.l);
    if (i < ac && av[i].tag == atomtype_sym) {
        symbol *file = av[i].value.s;
        if (read_file_into(x, file, &index) != 0) {
            object_error(owner, "could not read snapshot: %s", file->name);
            x->restoring = 0;
            return;
        }
        x->current = index;
    }
    if (index == -1) index = x->current;
    // An index out of range or a type the owner does not accept gives no payload. The owner, the
    // current index and the valid flag are then left alone.
    if (dictionary *payload = payload_at(x, index)) {
        // The payload goes in before the valid flag is set. Applying it changes parameters, which
        // can clear the flag through c_notify, so setting it first could leave a fresh restore
        // marked as out of date.
        apply_payload(x, payload);
        x->current = index;
        set_valid_attr(x, 1);
        list_notify(x);
    }
    x->restoring = 0;
    propagate_to_holder(x);
}

void m_deletesnapshot(void *owner, symbol *s, long ac, atom *av) {
    if (queued(owner, as_method(&deferred<&m_deletesnapshot>), s, ac, av)) return;
    snapshotlist *x = list_of(owner);
    if (!x || ac < 1 || av[0].tag != atomtype_long || av[0].value.l < 0) return;
    long index = long(av[0].value.l);
    if (index >= count_of(x)) return;
    // The ID is read while the index is still right; both ways of deleting use it to find the
    // container.
    symbol *id = container_id(at(x, index));
    if (void *controller = undo_controller(x))
        step(controller, x, "deletesnapshot", {sym(id), lng(index)});
    else
        delete_container_and_file(x, id);
    // The optional second value picks the new current index and is limited to what is left:
    // deleting one of 3 with the value 5 gives 1, and an emptied list gives -1. A value of 0 is
    // not used, and the choice made by the delete itself stands.
    if (ac > 1 && av[1].tag == atomtype_long && av[1].value.l > 0) {
        long n = count_of(x);
        x->current = std::min<long>(long(av[1].value.l), n - 1);
    }
}

void m_setsnapshotname(void *owner, long index, symbol *name) {
    snapshotlist *x = list_of(owner);
    if (!x || index < 0 || index >= count_of(x)) return;
    dictionary *c = at(x, index);
    symbol *id = container_id(c);
    symbol *old = dsym(container_snapshot(c), "name");
    if (void *controller = undo_controller(x)) {
        // The old name goes along with the new one so that the step carries both values it needs
        // for undo and redo.
        step(controller, x, "namesnapshot", {sym(id), sym(old), sym(name)});
    } else {
        object_method(x, S("namecontainer"), id, name ? name : E());
    }
}

void m_movesnapshot(void *owner, long from, long to) {
    snapshotlist *x = list_of(owner);
    if (!x) return;
    long n = count_of(x);
    // The target may equal the count, which means the end of the list; the source must be an
    // existing index. Moving an entry to its own index returns here, so no empty undo step is
    // made.
    if (from == to || from < 0 || from >= n || to < 0 || to > n) return;
    symbol *id = container_id(at(x, from));
    if (void *controller = undo_controller(x))
        step(controller, x, "movesnapshot", {sym(id), lng(to)});
    else
        object_method(x, S("movecontainer"), id, P(to));
}

void m_setembedsnapshot(void *owner, long index, long flag) {
    snapshotlist *x = list_of(owner);
    if (!x) return;
    {
        Lock l(*x->lock);
        dictionary *snap = container_snapshot(at(x, index));
        if (!snap) return;
        // The old entry is removed before the new value is appended. This changes the list's own
        // dictionary in place, which is why the lock is held, and it is released before listeners
        // are told.
        dictionary_deleteentry(snap, S("embed"));
        dictionary_appendlong(snap, S("embed"), flag);
    }
    list_notify(x);
}

void m_exportsnapshot(void *owner, symbol *s, long ac, atom *av) {
    if (queued(owner, as_method(&deferred<&m_exportsnapshot>), s, ac, av)) return;
    snapshotlist *x = list_of(owner);
    if (!x) return;
    if (ac < 1 || av[0].tag != atomtype_long || av[0].value.l < 0 || av[0].value.l >= count_of(x)) {
        object_error(owner, "No valid snapshot position given.");
        return;
    }
    // Works on a clone, so the list is not locked while a dialog is open or a file is written. A
    // position that is gone by now gives a null clone.
    dictionary *snap = snapshot_clone_at(x, long(av[0].value.l));
    snapshotwriter *w = writer_from_dictionary(snap);
    if (snap) object_free(snap);
    if (!w) return;
    short path = 0;
    char leaf[PATH_NAME_MAX] = "";
    if (ac > 1 && av[1].tag == atomtype_sym && av[1].value.s->name[0]) {
        if (path_frompotentialpathname(av[1].value.s->name, &path, leaf) != 0) {
            object_error(owner, "could not write snapshot: %s", av[1].value.s->name);
            object_free(w);
            return;
        }
    } else {
        // The suggested name is cut to 512 characters and loses its last extension: "Lead.old"
        // gives "Lead.kivsnap". A dot in first place is kept, since cutting there would leave an
        // empty name.
        std::string n = std::string(w->name->name).substr(0, 512);
        size_t dot = n.find_last_of('.');
        if (dot != std::string::npos && dot > 0) n.resize(dot);
        n += ".kivsnap";
        std::snprintf(leaf, sizeof leaf, "%s", n.c_str());
        uint32_t type = 0, types[1] = {kSnapshotFileType};
        dialog_setkey(kSnapshotFileType);
        saveas_promptset("Save Snapshot...");
        if (saveasdialog_extended(leaf, &path, &type, types, 1) != 0) {
            object_free(w);
            return;
        }
    }
    w->filepath = S(folder_name(path).c_str());
    w->filename = S(leaf);
    w->filepos = -1;
    writer_addsuffix(w);
    writer_write(w, owner);
    object_free(w);
}

void m_importsnapshot(void *owner, symbol *s, long ac, atom *av) {
    if (queued(owner, as_method(&deferred<&m_importsnapshot>), s, ac, av)) return;
    snapshotlist *x = list_of(owner);
    if (!x) return;
    long index = -1, i = 0;
    if (ac > 0 && av[0].tag == atomtype_long) index = long(av[i++].value.l);
    symbol *file = i < ac && av[i].tag == atomtype_sym ? av[i].value.s : nullptr;
    // Unlike restore with a file, this only loads: the payload is not applied to the owner and
    // x->current is not set. A given index replaces the container there, and -1 leaves the choice
    // to read_into.
    if (read_file_into(x, file, &index) != 0) {
        if (file && file->name[0])
            object_error(owner, "could not read snapshot: %s", file->name);
        else
            object_error(owner, "could not read snapshot");
    }
}

// The sidebar's Export All: every snapshot is written, as by exportsnapshot,
// into a folder the user chooses, each file named after its snapshot (a
// name already taken there gets the date and a number, so nothing is
// replaced). The list does not change.
void m_exportallsnapshots(void *owner, symbol *s, long ac, atom *av) {
    if (queued(owner, as_method(&deferred<&m_exportallsnapshots>), s, ac, av)) return;
    snapshotlist *x = list_of(owner);
    if (!x || count_of(x) == 0) return;
    short folder = 0;
    // Both a cancelled dialog and a folder id of 0 end here, before any file is written.
    if (getfolder(&folder) != 0 || !folder) return;  // cancelled
    symbol *dir = S(folder_name(folder).c_str());
    for (long i = 0, n = count_of(x); i < n; ++i) {
        dictionary *snap = snapshot_clone_at(x, i);
        snapshotwriter *w = writer_from_dictionary(snap);
        symbol *name = dsym(snap, "name");
        if (snap) object_free(snap);
        // No writer means this one snapshot is skipped and the export goes on, so one bad entry
        // does not stop the rest.
        if (!w) continue;
        w->filepath = dir;
        // The empty file name leaves the naming to the writer, which goes by the snapshot's own
        // name.
        w->filename = E();
        w->filepos = -1;
        // (A name that holds some other file has had its error posted.)
        long err = writer_write(w, owner);
        if (err != 0 && err != -2) object_error(owner, "could not write snapshot: %s", name->name);
        object_free(w);
    }
}

// The sidebar's Import: the snapshot files the user chooses are read into
// the list one by one, as by importsnapshot.
void m_importsnapshots(void *owner, symbol *s, long ac, atom *av) {
    if (queued(owner, as_method(&deferred<&m_importsnapshots>), s, ac, av)) return;
    snapshotlist *x = list_of(owner);
    if (!x) return;
    linklist *chosen = nullptr;
    if (filedialog_shownative(&chosen, 2) != 0 || !chosen) return;  // cancelled
    for (long i = 0, n = long(linklist_getsize(chosen)); i < n; ++i) {
        auto *item = static_cast<filedialog_item *>(linklist_getindex(chosen, i));
        if (!item) continue;
        // Starts at -1 for each file, so a file that is already in the list updates its entry and
        // a new one is appended. A failed read posts an error and the loop goes on with the next
        // file.
        long index = -1;
        if (read_into(x, reader_from_file_withref(item->name, item->path), &index) != 0)
            object_error(owner, "could not read snapshot: %s", item->name);
    }
    object_free(chosen);
}

// The type array is allocated for the caller, and *freeit set to 1 tells it to free the array.
// Each output is optional and is skipped when null.
void *m_filetype(void *, short *count, uint32_t **types, char *freeit) {
    if (count) *count = 1;
    if (types) {
        *types = static_cast<uint32_t *>(sysmem_newptr(sizeof(uint32_t)));
        if (*types) (*types)[0] = kSnapshotFileType;
    }
    if (freeit) *freeit = 1;
    return nullptr;
}

void *m_setcurrentsnapshot(void *owner, long index) {
    // The index is stored unchecked. One out of range acts as none current wherever it is looked
    // up through at, which returns null for it.
    if (snapshotlist *x = list_of(owner)) x->current = index;
    return nullptr;
}

void *m_getcurrentsnapshot(void *owner) {
    snapshotlist *x = list_of(owner);
    if (!x) return P(-1);
    check_filesnapshots(x);
    return P(long(x->current));
}

void *m_getnumsnapshots(void *owner) {
    snapshotlist *x = list_of(owner);
    if (!x) return P(0);
    check_filesnapshots(x);
    return P(count_of(x));
}

void *m_restoreenabled(void *owner) {
    snapshotlist *x = list_of(owner);
    if (!x) return P(0);
    check_filesnapshots(x);
    Lock l(*x->lock);
    // With no current snapshot the index is -1, at gives null and the answer is 0. This answer is
    // what snapshotlist_will_restore and snapshotlist_devalidate_snapshot go by.
    dictionary *c = at(x, long(x->current));
    return P(c && dictionary_getentrycount(c) > 0 ? 1 : 0);
}

void *m_getsnapshotname(void *owner, long index) {
    snapshotlist *x = list_of(owner);
    if (!x) return E();
    check_filesnapshots(x);
    Lock l(*x->lock);
    dictionary *snap = container_snapshot(at(x, index));
    return snap ? dsym(snap, "name") : E();
}

void *m_getembedsnapshot(void *owner, long index) {
    snapshotlist *x = list_of(owner);
    if (!x) return P(0);
    Lock l(*x->lock);
    dictionary *snap = container_snapshot(at(x, index));
    // Only the low byte of the stored flag counts: 1 gives 1, 257 also gives 1 and 256 gives 0.
    // setembedsnapshot stores the value in full.
    return P(snap ? long(uint8_t(dlong(snap, "embed", 0))) : 0);
}

// 1 when the snapshot at the index is file-based and its file is not there.
void *m_getsnapshotmissing(void *owner, long index) {
    snapshotlist *x = list_of(owner);
    if (!x) return P(0);
    Lock l(*x->lock);
    dictionary *snap = container_snapshot(at(x, index));
    return P(snap && snapshot_missing(x, snap) ? 1 : 0);
}

void *m_getfileinfo(void *owner, long index, symbol **name, short *path) {
    snapshotlist *x = list_of(owner);
    if (!x) return P(-1);
    // Looks the file up from a clone, so the disk is not searched with the list locked. The
    // outputs are written only on success; on -1 they keep what the caller had in them.
    dictionary *snap = snapshot_clone_at(x, index);
    if (!snap) return P(-1);
    symbol *fn = nullptr;
    short p = 0;
    short r = snapshot_locatefile(snap, &fn, &p);
    object_free(snap);
    if (r != 0) return P(-1);
    if (name) *name = fn;
    if (path) *path = p;
    return P(0);
}

void *m_applysnapshot(void *owner, dictionary *d) {
    snapshotlist *x = list_of(owner);
    if (!x || !d) return nullptr;
    dictionary *payload = nullptr;
    if (snapshotreader *r = snapshotreader_from_dictionary(d)) {
        if (snapshotreader_fitstype(r, types_count(x), types_data(x), 1)) {
            if (snapshotreader_haslist(r)) {
                dictionary *momentary = nullptr;
                // A list snapshot replaces the whole list first. If it carries a momentary
                // snapshot, that is the state to apply, and since it is not one of the entries,
                // current becomes -1. Otherwise the payload of the entry it names as current is
                // applied.
                x->current = load_from_reader(x, r, -1, &momentary);
                if (momentary) {
                    if (snapshotreader *m = snapshotreader_from_dictionary(momentary)) {
                        snapshotreader_getpayload(m, &payload);
                        object_free(m);
                    }
                    object_free(momentary);
                    x->current = -1;
                } else {
                    payload = payload_at(x, long(x->current));
                }
            } else {
                // A single snapshot is applied without being added to the list, so no entry
                // matches the owner's state afterwards and current is set to -1.
                snapshotreader_getpayload(r, &payload);
                x->current = -1;
            }
        }
        object_free(r);
    }
    if (payload) apply_payload(x, payload);
    set_valid_attr(x, 1);
    list_notify(x);
    return nullptr;
}

void *m_snapshotlist(void *owner) { return list_of(owner); }

void *m_proposename(void *owner, long index) {
    snapshotlist *x = list_of(owner);
    if (!x) return E();
    // Asks through the owner's messages, and symbols are unique, so comparing pointers compares
    // the names exactly, upper and lower case included.
    auto taken = [&](symbol *name) {
        long n = L(object_method(owner, S("getnumsnapshots")));
        for (long i = 0; i < n; ++i)
            if (static_cast<symbol *>(object_method(owner, S("getsnapshotname"), P(i))) == name) return true;
        return false;
    };
    symbol *candidate = nullptr;
    // A negative index asks for a name for a new snapshot, and the owner's own name is used
    // unchanged if it is free. With an index, that snapshot's name is the starting point; it is
    // taken by definition and goes straight to numbering.
    if (index < 0) {
        candidate = owner_snapshotname(owner);
        if (candidate->name[0] && !taken(candidate)) return candidate;
    } else {
        candidate = static_cast<symbol *>(object_method(owner, S("getsnapshotname"), P(index)));
    }
    if (!candidate || !candidate->name[0]) return E();
    std::string base = candidate->name;
    long long number = 1;
    // The pattern takes everything from the first "[digit" to a closing bracket at the end.
    // "Pad[3]" gives base "Pad" and number 3. "Pad[1][2]" captures "1][2", which is not a plain
    // number, so the name stays whole and becomes "Pad[1][2][1]".
    static const std::regex trailing(R"(\[(\d.*)\]$)");
    std::smatch m;
    if (std::regex_search(base, m, trailing)) {
        const std::string digits = m[1].str();
        char *end = nullptr;
        long long v = std::strtoll(digits.c_str(), &end, 10);
        if (end && *end == 0) {
            number = v;
            base.resize(size_t(m.position(0)));
        }
    }
    // Counting starts at the number already in the name: if "Pad[3]" is taken the next try is
    // "Pad[4]". "Pad" starts with "Pad[1]". The guard ends the search after a million tries, and
    // the empty symbol is returned.
    for (long guard = 0; guard < 1000000; ++guard, ++number) {
        char text[64];
        std::snprintf(text, sizeof text, "[%lld]", number);
        symbol *name = S((base + text).c_str());
        if (!taken(name)) return name;
    }
    return E();
}

void *m_updatefilesnapshots(void *owner) {
    if (snapshotlist *x = list_of(owner)) check_filesnapshots(x);
    return nullptr;
}

void *m_devalidatesnapshot(void *owner) {
    snapshotlist_devalidate_snapshot(list_of(owner));
    return nullptr;
}

// ---- the owner's attributes ----

kiv_err get_autosave(void *owner, void *, long *ac, atom **av) {
    char alloc = 0;
    if (atom_alloc(ac, av, &alloc) != KIV_ERR_NONE) return KIV_ERR_GENERIC;
    snapshotlist *x = list_of(owner);
    atom_setlong(*av, x ? x->autosave : 0);
    return KIV_ERR_NONE;
}
kiv_err set_autosave(void *owner, void *, long ac, atom *av) {
    // Any value other than 0 is stored as 1. An owner without a list or an empty argument list
    // changes nothing and still reports success.
    if (snapshotlist *x = list_of(owner); x && ac > 0 && av) x->autosave = atom_getlong(av) ? 1 : 0;
    return KIV_ERR_NONE;
}
kiv_err get_valid(void *owner, void *, long *ac, atom **av) {
    char alloc = 0;
    if (atom_alloc(ac, av, &alloc) != KIV_ERR_NONE) return KIV_ERR_GENERIC;
    snapshotlist *x = list_of(owner);
    // Without a list the state reads as valid, which matches the attribute's default of 1.
    atom_setlong(*av, x ? x->valid : 1);
    return KIV_ERR_NONE;
}
kiv_err set_valid(void *owner, void *, long ac, atom *av) {
    if (snapshotlist *x = list_of(owner); x && ac > 0 && av) x->valid = atom_getlong(av) ? 1 : 0;
    return KIV_ERR_NONE;
}

void add_owner_interface(void *owner) {
    const char *category = symbol_tr(S("Snapshot"))->name;
    const char *label = symbol_tr(S("Autosave snapshot"))->name;
    if (void *a = attribute_new("autosave", S("char"), 0, as_method(&get_autosave), as_method(&set_autosave))) {
        object_addattr(owner, a);
        object_attr_addattr_format(owner, S("autosave"), "category", S("symbol"), 0, "s", S(category));
        object_attr_addattr_parse(owner, S("autosave"), "style", S("symbol"), 0, "onoff");
        object_attr_addattr_format(owner, S("autosave"), "label", S("symbol"), 0, "s", S(label));
        object_attr_addattr_parse(owner, S("autosave"), "default", S("long"), 0, "1");
        object_attr_addattr_parse(owner, S("autosave"), "save", S("long"), 0, "1");
        object_attr_addattr_parse(owner, S("autosave"), "snapshot", S("long"), 0, "1");
    }
    // The name the controller's undoable change and the toolbar item use.
    if (void *a = attribute_new("autosavesnapshot", S("char"), 0, as_method(&get_autosave), as_method(&set_autosave))) {
        object_addattr(owner, a);
        object_attr_addattr_parse(owner, S("autosavesnapshot"), "invisible", S("long"), 0, "1");
    }
    if (void *a = attribute_new("snapshotvalid", S("char"), 0, as_method(&get_valid), as_method(&set_valid))) {
        object_addattr(owner, a);
        object_attr_addattr_parse(owner, S("snapshotvalid"), "default", S("long"), 0, "1");
        object_attr_addattr_parse(owner, S("snapshotvalid"), "invisible", S("long"), 0, "1");
        object_attr_addattr_parse(owner, S("snapshotvalid"), "snapshot", S("long"), 0, "1");
    }
    const short G = atomtype_gimme, C = atomtype_cant, Lg = atomtype_long, Sy = atomtype_sym;
    // The messages that act on snapshots carry the mark "snapshot" 1, as the
    // owner's snapshot attributes do; the plain messages below go without it.
    atom one;
    atom_setlong(&one, 1);
    void *mark = attribute_new_atoms("snapshot", S("long"), 0, 1, &one);
    // If the mark cannot be attached it is freed here and set to null. The methods below are then
    // added without it, and the matching clear is skipped. Otherwise every method added up to that
    // clear carries the mark.
    if (mark && object_sticky(owner, S("sticky_method"), S("snapshot"), mark) != KIV_ERR_NONE) {
        object_free(mark);
        mark = nullptr;
    }
    object_addmethod(owner, as_method(&m_snapshot), "snapshot", G, 0);
    object_addmethod(owner, as_method(&m_restore), "restore", G, 0);
    object_addmethod(owner, as_method(&m_addsnapshot), "addsnapshot", G, 0);
    object_addmethod(owner, as_method(&m_deletesnapshot), "deletesnapshot", G, 0);
    object_addmethod(owner, as_method(&m_setsnapshotname), "setsnapshotname", Lg, Sy, 0);
    object_addmethod(owner, as_method(&m_movesnapshot), "movesnapshot", Lg, Lg, 0);
    object_addmethod(owner, as_method(&m_setembedsnapshot), "setembedsnapshot", Lg, Lg, 0);
    object_addmethod(owner, as_method(&m_exportsnapshot), "exportsnapshot", G, 0);
    object_addmethod(owner, as_method(&m_importsnapshot), "importsnapshot", G, 0);
    if (mark) object_sticky_clear(owner, S("sticky_method"), S("snapshot"));
    // What the snapshots sidebar's Export All and Import send.
    object_addmethod(owner, as_method(&m_exportallsnapshots), "exportallsnapshots", G, 0);
    object_addmethod(owner, as_method(&m_importsnapshots), "importsnapshots", G, 0);
    // From here on the methods are called directly with C arguments, as getsnapshotname is with
    // P(i) in m_proposename, so each caller must pass exactly the types of the function's
    // signature.
    object_addmethod(owner, as_method(&m_filetype), "filetype", C, 0);
    object_addmethod(owner, as_method(&m_setcurrentsnapshot), "setcurrentsnapshot", C, 0);
    object_addmethod(owner, as_method(&m_getcurrentsnapshot), "getcurrentsnapshot", C, 0);
    object_addmethod(owner, as_method(&m_getnumsnapshots), "getnumsnapshots", C, 0);
    object_addmethod(owner, as_method(&m_restoreenabled), "restoreenabled", C, 0);
    object_addmethod(owner, as_method(&m_getsnapshotname), "getsnapshotname", C, 0);
    object_addmethod(owner, as_method(&m_getembedsnapshot), "getembedsnapshot", C, 0);
    object_addmethod(owner, as_method(&m_getsnapshotmissing), "getsnapshotmissing", C, 0);
    object_addmethod(owner, as_method(&m_getfileinfo), "getfileinfo", C, 0);
    object_addmethod(owner, as_method(&m_applysnapshot), "applysnapshot", C, 0);
    object_addmethod(owner, as_method(&m_snapshotlist), "snapshotlist", C, 0);
    object_addmethod(owner, as_method(&m_proposename), "proposename", C, 0);
    object_addmethod(owner, as_method(&m_updatefilesnapshots), "updatefilesnapshots", C, 0);
    object_addmethod(owner, as_method(&m_devalidatesnapshot), "devalidatesnapshot", C, 0);
}

// ---- the class's own messages (the controller's steps use them) ----

void *c_insertcontainer(snapshotlist *x, dictionary *container, long position, long) {
    if (!container) return nullptr;
    register_fileid(x, container);
    // The list stores a clone and the caller keeps its container: take_snapshot frees its own
    // after the step. The clone carries the same ID entry, which is what later steps use to find
    // it.
    insert_at(x, position, dictionary_clone(container));
    list_notify(x);
    return nullptr;
}

void *c_appendcontainer(snapshotlist *x, dictionary *container, long notify) {
    if (!container) return nullptr;
    register_fileid(x, container);
    insert_at(x, -1, dictionary_clone(container));
    // Only the low byte of the argument is tested. A caller adding several containers can pass 0
    // and have listeners told once at the end.
    if (char(notify)) list_notify(x);
    return nullptr;
}

void *c_deletecontainerandfile(snapshotlist *x, symbol *id) {
    delete_container_and_file(x, id);
    return nullptr;
}

void *c_movecontainer(snapshotlist *x, symbol *id, long position) {
    {
        Lock l(*x->lock);
        auto &v = *x->containers;
        long n = long(v.size());
        long from = position_of(x, id);
        if (position < 0 || position > n || from < 0) return nullptr;
        // The current snapshot is remembered by pointer, because the erase and insert shift
        // indices. It is looked up again below, so the same snapshot stays current wherever it
        // ends up.
        dictionary *current = x->current >= 0 && x->current < n ? v[size_t(x->current)] : nullptr;
        dictionary *moved = v[size_t(from)];
        v.erase(v.begin() + from);
        // The position counts in the list after the removal. Moving A to 2 in A B C D gives B C A
        // D. Position 4 is more than the 3 entries left, so it becomes 3 and A goes last.
        if (position > long(v.size())) position = long(v.size());
        v.insert(v.begin() + position, moved);
        x->current = -1;
        for (size_t i = 0; i < v.size(); ++i)
            if (v[i] == current) x->current = long(i);
    }
    list_notify(x);
    return nullptr;
}

void *c_namecontainer(snapshotlist *x, symbol *id, symbol *name) {
    {
        Lock l(*x->lock);
        // An unknown id gives position -1, which at turns into null, so nothing changes and no
        // notification is sent.
        dictionary *snap = container_snapshot(at(x, position_of(x, id)));
        if (!snap) return nullptr;
        dictionary_deleteentry(snap, S("name"));
        dictionary_appendsym(snap, S("name"), name ? name : E());
    }
    list_notify(x);
    return nullptr;
}

void *c_replacecontainer(snapshotlist *x, symbol *id, dictionary *container) {
    if (!container) return nullptr;
    long pos = position_of(x, id);
    // An unknown id is given the position one past the end, where nothing is removed, so the
    // container is appended. The caller keeps its own copy, as rule_replace stores a clone.
    rule_replace(x, pos < 0 ? count_of(x) : pos, container);
    return nullptr;
}

// Hands out the list's own container, which the caller must not free or keep past the next edit.
// An unknown id gives null.
void *c_getcontainerbyid(snapshotlist *x, symbol *id) { return at(x, position_of(x, id)); }
void *c_getcontainerid(snapshotlist *, dictionary *container) { return container_id(container); }
void *c_getcontainerposition(snapshotlist *x, symbol *id) { return P(position_of(x, id)); }

void *c_notify(snapshotlist *x, symbol *, symbol *msg, void *sender, void *data) {
    if (sender && sender == x->hub) {
        // A hub being freed is forgotten at once, so that later code does not compare with or
        // detach from a dead object.
        if (msg == S("free")) x->hub = nullptr;
        // A value the user changed (data 1): the owner no longer shows its snapshot.
        if (msg == S("param_valuechanged") && data) snapshotlist_devalidate_snapshot(x);
        return nullptr;
    }
    list_watched_notify(x, msg, sender);
    return nullptr;
}

void list_free(snapshotlist *x) {
    // The watched object and the hub are not owned, so they are only detached from, and only if
    // they still exist. Staying attached would leave them notifying a freed list.
    if (x->watched && object_is_valid(x->watched)) object_detach_byptr(x, x->watched);
    if (x->hub && object_is_valid(x->hub)) object_detach_byptr(x, x->hub);
    // The clock was created with this list as its argument, so it is freed before the data a tick
    // would use.
    if (x->clk) object_free(x->clk);
    if (x->containers) {
        for (dictionary *c : *x->containers) object_free(c);
        delete x->containers;
    }
    if (x->momentary) object_free(x->momentary);
    delete x->types;
    if (x->fileids) object_free(x->fileids);
    delete x->lock;
    delete x->written;
    delete x->missing;
}

void tick(snapshotlist *x) { list_clock_tick(x); }

}  // namespace

// ---- shared helpers ----

snapshotlist *list_of(void *owner) {
    // The key is the one snapshotlist_new stores the list under. A null owner or one without a
    // list gives null, and the message handlers turn that into their own neutral answer.
    static symbol *const key = S("snapshotlist");
    void *l = nullptr;
    if (!owner || object_obex_lookup(owner, key, &l) != KIV_ERR_NONE || !l) return nullptr;
    return static_cast<snapshotlist *>(l);
}

void list_notify(snapshotlist *x) {
    static symbol *const changed = S("snapshotlistchanged");
    // Notifications are held back while x->updating is set, so code that sets it has to notify
    // once itself when it is done.
    if (x && !x->updating && x->owner) object_notify(x->owner, changed, nullptr);
}

dictionary *container_snapshot(dictionary *container) { return ddict(container, "snapshot"); }

symbol *container_id(dictionary *container) {
    symbol *s = nullptr;
    if (!container || dictionary_getsym(container, S("ID"), &s) != KIV_ERR_NONE || !s) return E();
    return s;
}

// Finds a container by its ID in a linear search and gives -1 when there is none. The result can
// go stale once the lock is released, so c_movecontainer calls this with the lock already held.
long position_of(snapshotlist *x, symbol *id) {
    Lock l(*x->lock);
    for (size_t i = 0; i < x->containers->size(); ++i)
        if (container_id((*x->containers)[i]) == id) return long(i);
    return -1;
}

// Wraps a snapshot as a container with a new unique ID and takes the snapshot over. The ID belongs
// to the container and not to the snapshot, so the same snapshot wrapped twice gives two entries
// that can be told apart.
dictionary *container_new(dictionary *snapshot) {
    static symbol *const id = S("ID"), *const key = S("snapshot");
    dictionary *c = dictionary_new();
    dictionary_appendsym(c, id, symbol_unique());
    dictionary_appenddictionary(c, key, snapshot ? snapshot : dictionary_new());
    return c;
}

void register_fileid(snapshotlist *x, dictionary *container) {
    symbol *id = snapshot_fileid(container_snapshot(container));
    if (id && id->name[0]) {
        Lock l(*x->lock);
        // The table is used as a set, so the value is null and only the key matters. Snapshots
        // without a file reference have an empty id and are left out.
        hashtab_store(x->fileids, id, nullptr);
    }
}

void rule_delete(snapshotlist *x, long position) {
    {
        Lock l(*x->lock);
        auto &v = *x->containers;
        long n = long(v.size());
        if (position < 0 || position >= n) return;
        dictionary *current = x->current >= 0 && x->current < n ? v[size_t(x->current)] : nullptr;
        long oldcurrent = long(x->current);
        dictionary *gone = v[size_t(position)];
        // The file id has to be read before the container is freed, and it leaves the table
        // together with the container.
        symbol *id = snapshot_fileid(container_snapshot(gone));
        if (id && id->name[0]) hashtab_chuckkey(x->fileids, id);
        v.erase(v.begin() + position);
        // Deleting the current snapshot makes index 0 current, or -1 in an emptied list. Otherwise
        // the current one is found again by pointer: in A B C with C current, deleting A moves
        // current from 2 to 1.
        if (position == oldcurrent) {
            x->current = v.empty() ? -1 : 0;
        } else {
            x->current = -1;
            for (size_t i = 0; i < v.size(); ++i)
                if (v[i] == current) x->current = long(i);
            if (x->current < 0) x->current = v.empty() ? -1 : 0;
        }
        object_free(gone);
    }
    list_notify(x);
}

void replace_owned(snapshotlist *x, long position, dictionary *container) {
    {
        Lock l(*x->lock);
        register_fileid(x, container);
        auto &v = *x->containers;
        // An index inside the list frees the old container and puts the new one in its place, so
        // the other indices and x->current still fit. For one outside nothing is removed, and
        // insert_at puts the new container at the end.
        if (position >= 0 && position < long(v.size())) {
            object_free(v[size_t(position)]);
            v.erase(v.begin() + position);
        }
        insert_at(x, position, container);
    }
    list_notify(x);
}

void rule_replace(snapshotlist *x, long position, dictionary *container) {
    // For callers that keep their container, such as the controller's steps. replace_owned is for
    // those that give it away, and mixing the two would leak a container or free it twice.
    replace_owned(x, position, dictionary_clone(container));
}

void list_listen_to_hub(snapshotlist *x, void *hub) {
    // Listening again to the same hub is a no-op, so this can be called repeatedly without
    // attaching twice. A new hub replaces the old one, as the list follows one at a time.
    if (!x || !hub || hub == x->hub || !object_is_valid(hub)) return;
    if (x->hub && object_is_valid(x->hub)) object_detach_byptr(x, x->hub);
    x->hub = hub;
    object_attach_byptr_register(x, hub, S("nobox"));
}

void snapshotlist_class_init() {
    // Runs from every snapshotlist_new, and g_class makes all but the first call return at once.
    if (g_class) return;
    snapshotfile_classes_init();
    class_record *c = class_new("snapshotlist", nullptr, as_method(&list_free), long(sizeof(snapshotlist)), nullptr,
                                atomtype_cant, 0);
    const short C = atomtype_cant;
    class_addmethod(c, as_method(&c_insertcontainer), "insertcontainer", C, 0);
    class_addmethod(c, as_method(&c_appendcontainer), "appendcontainer", C, 0);
    class_addmethod(c, as_method(&c_deletecontainerandfile), "deletecontainerandfile", C, 0);
    class_addmethod(c, as_method(&c_movecontainer), "movecontainer", C, 0);
    class_addmethod(c, as_method(&c_namecontainer), "namecontainer", C, 0);
    class_addmethod(c, as_method(&c_replacecontainer), "replacecontainer", C, 0);
    class_addmethod(c, as_method(&c_getcontainerbyid), "getcontainerbyid", C, 0);
    class_addmethod(c, as_method(&c_getcontainerid), "getcontainerid", C, 0);
    class_addmethod(c, as_method(&c_getcontainerposition), "getcontainerposition", C, 0);
    class_addmethod(c, as_method(&c_notify), "notify", C, 0);
    class_register(S("nobox"), c);
    g_class = c;
}

}  // namespace kiv::snapshots

using namespace kiv;
using namespace kiv::snapshots;

// ---- exported functions ----

KIV_API snapshotlist *snapshotlist_new(void *owner, symbol *listname, symbol *ownertype, long typecount,
                                       symbol **types) {
    snapshotlist_class_init();
    // The object comes from object_alloc and not from new, so no C++ constructors run. The
    // vectors, the sets and the mutex are therefore held by pointer and created here, and
    // list_free deletes them.
    auto *x = static_cast<snapshotlist *>(object_alloc(g_class));
    if (!x) return nullptr;
    x->owner = owner;
    x->listname = listname ? listname : E();
    x->ownertype = ownertype ? ownertype : E();
    x->containers = new std::vector<dictionary *>();
    x->fileids = hashtab_new(59);
    x->current = -1;
    x->types = new std::vector<symbol *>();
    // "list" is dropped from the accepted types, so payload_at does not take a list entry for one
    // whose payload the owner can apply directly.
    for (long i = 0; i < typecount && types; ++i)
        if (types[i] && types[i] != S("list")) x->types->push_back(types[i]);
    x->momentaryvalid = 0;
    x->momentary = nullptr;
    x->valid = 1;
    x->autosave = 0;
    x->restoring = 0;
    x->watched = nullptr;
    x->uptodate = 0;
    x->clk = clock_new(x, as_method(&tick));
    x->updating = 0;
    x->lock = new std::recursive_mutex();
    x->written = new std::set<symbol *>();
    x->missing = new std::set<symbol *>();
    x->passes = 0;
    x->hub = nullptr;
    if (owner) object_obex_storeflags(owner, S("snapshotlist"), x, 1);
    return x;
}

KIV_API snapshotlist *snapshotlist_setup(void *owner, symbol *, symbol *, long typecount, symbol **types,
                                         dictionary *saved, char defaultautosave) {
    symbol *ownertype = owner ? object_classname(owner) : nullptr;
    snapshotlist *x = snapshotlist_new(owner, S("snapshotlist"), ownertype ? ownertype : E(), typecount, types);
    if (!x) return nullptr;
    // The attributes must exist before the saved dictionary is read, because the calls below
    // restore autosave by setting it on the owner.
    add_owner_interface(owner);
    if (!saved) return x;
    if (dictionary_getattribute(saved, S("embedsnapshot"), S("embedsnapshot"), owner) != KIV_ERR_NONE)
        x->autosave = defaultautosave;
    if (dictionary_getattribute(saved, S("autosave"), S("autosave"), owner) != KIV_ERR_NONE)
        x->autosave = defaultautosave;
    if (dictionary *snap = ddict(saved, "snapshot")) {
        if (snapshotreader *r = snapshotreader_from_dictionary(snap)) {
            // Only fills the list and sets the current index. The owner's state does not change
            // until snapshotlist_initial_restore sends it a restore.
            if (snapshotreader_fitstype(r, types_count(x), types_data(x), 1)) x->current = load_from_reader(x, r, -1, nullptr);
            object_free(r);
        }
    }
    return x;
}

KIV_API void snapshotlist_appendtodictionary(snapshotlist *x, dictionary *d) {
    if (!x || !d) return;
    dictionary_appendattribute(d, S("autosave"), S("autosave"), x->owner);
    // The snapshot is retaken only when the dictionary is built for a save, so copying or
    // inspecting the owner does not alter its snapshots. The current one is replaced, else the
    // first, and an empty list gets its first snapshot.
    if (x->autosave && in_save_context()) {
        long n = count_of(x);
        if (x->current >= 0)
            take_snapshot(x, long(x->current), nullptr, true, nullptr);
        else if (n > 0)
            take_snapshot(x, 0, nullptr, true, nullptr);
        else
            take_snapshot(x, -1, nullptr, false, nullptr);
    }
    if (count_of(x) == 0) return;
    snapshotwriter *w = writer_new(x->listname, x->ownertype, "list", "Undefined", 1);
    if (!w) return;
    // The payload and the list are made for this dictionary alone: the
    // writer takes them over and its result is stored as it is.
    writer_takepayload(w, payload_at(x, long(x->current)));
    dictionary *list = dictionary_new();
    // These keys are the ones load_from_reader reads back. The index refers to the order of
    // "entries", so every container adds one entry, an empty dictionary if it holds no snapshot.
    dictionary_appendlong(list, S("current_snapshot"), x->current);
    {
        Lock l(*x->lock);
        std::vector<atom> entries;
        for (dictionary *c : *x->containers) {
            dictionary *snap = container_snapshot(c);
            entries.push_back(obj(snap ? dictionary_clone(snap) : dictionary_new()));
        }
        dictionary_appendatoms(list, S("entries"), long(entries.size()), entries.data());
    }
    writer_takelist(w, list);
    dictionary_appenddictionary(d, S("snapshot"), writer_build_take(w, false));
    object_free(w);
}

KIV_API kiv_err snapshotlist_momentary_snapshot(snapshotlist *x, dictionary **out) {
    if (!x || !out) return KIV_ERR_GENERIC;
    *out = nullptr;
    // The state is built once and reused until snapshotlist_devalidate_snapshot clears the flag.
    // The caller gets a clone it owns, so changing that copy does not touch the stored one.
    if (x->momentaryvalid && x->momentary) {
        *out = dictionary_clone(x->momentary);
        return KIV_ERR_NONE;
    }
    if (!owner_cansnapshot(x->owner)) return KIV_ERR_GENERIC;
    symbol *name = owner_snapshotname(x->owner);
    symbol *type, *subtype, *origin;
    dictionary *payload;
    dictionary *built = nullptr;
    if (owner_payload(x->owner, &type, &subtype, &origin, &payload)) {
        if (snapshotwriter *w = writer_new(name, origin, type->name, subtype->name, 1)) {
            writer_takepayload(w, payload);
            built = writer_build_take(w, false);
            object_free(w);
        } else if (payload) {
            object_free(payload);
        }
    }
    // If the owner gives no payload, an empty dictionary is stored and handed out, and the call
    // still succeeds. Callers must be ready for a snapshot without entries.
    if (!built) built = dictionary_new();
    *out = dictionary_clone(built);
    if (x->momentary) object_free(x->momentary);
    x->momentary = built;
    x->momentaryvalid = 1;
    return KIV_ERR_NONE;
}

KIV_API kiv_err snapshotlist_getvalueof(snapshotlist *x, long *argc, atom **argv) {
    if (!x || !argc || !argv) return KIV_ERR_GENERIC;
    dictionary *d = nullptr;
    if (snapshotlist_momentary_snapshot(x, &d) != KIV_ERR_NONE || !d) return KIV_ERR_NONE;
    // An atom is allocated only when the caller brought none, and the caller then has to free it
    // as well as the dictionary, which is its own copy. If no snapshot could be made, argc and
    // argv stay as they were.
    if (*argc == 0 || !*argv) {
        *argv = static_cast<atom *>(sysmem_newptrclear(sizeof(atom)));
        *argc = 1;
    }
    atom_setobj(*argv, d);
    return KIV_ERR_NONE;
}

KIV_API kiv_err snapshotlist_setvalueof(snapshotlist *x, long argc, atom *argv) {
    if (!x || argc < 1 || !argv || argv[0].tag != atomtype_obj || !argv[0].value.o) return KIV_ERR_NONE;
    if (!object_is_valid(argv[0].value.o) || object_classname(argv[0].value.o) != S("dictionary")) return KIV_ERR_NONE;
    // Goes through the owner's message, which only reads the dictionary, so it stays the caller's.
    // Arguments that are not a valid dictionary are ignored without an error code.
    object_method(x->owner, S("applysnapshot"), argv[0].value.o);
    return KIV_ERR_NONE;
}

KIV_API long snapshotlist_will_restore(snapshotlist *x) {
    if (!x || x->current < 0) return 0;
    return L(object_method(x->owner, S("restoreenabled"))) ? 1 : 0;
}

KIV_API long snapshotlist_initial_restore(snapshotlist *x) {
    if (!x) return 0;
    long restored = 0;
    if (snapshotlist_will_restore(x)) {
        atom rv;
        // Sent without arguments, so m_restore takes x->current, which the test above has shown to
        // be a usable index.
        object_method_typed(x->owner, S("restore"), 0, nullptr, &rv);
        restored = 1;
    }
    x->uptodate = 0;
    return restored;
}

KIV_API void snapshotlist_devalidate_snapshot(snapshotlist *x) {
    if (!x) return;
    if (x->valid) {
        // With something to restore, the change goes through the owner's attribute. Otherwise the
        // flag is cleared directly and the attribute is not set.
        if (L(object_method(x->owner, S("restoreenabled"))))
            set_valid_attr(x, 0);
        else
            x->valid = 0;
    }
    // Runs even if the flag was already cleared, since the holder may have taken a snapshot of its
    // own in the meantime and the stored momentary state is out of date after any change.
    propagate_to_holder(x);
    x->momentaryvalid = 0;
}
