// The load bracket, loadbang suspension and the queue of patchers waiting for
// `loadbang`; the walk that sends `loadbang` to a patcher tree; the patcher's
// own loadbang sequence (three phases with notifications around them),
// `closebang` and the `savebang` broadcast; argument padding; and the small
// `loadbang` and `freebang` objects. Main thread only: nothing here locks.
#include "patcher/loadbang.h"

#include <cstdio>
#include <unordered_set>

#include "kernel/binbuf.h"
#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kernel/qelem.h"
#include "kiv/eventcontext.h"
#include "kiv/jpatcher.h"
#include "kiv/kiv.h"
#include "os/os.h"
#include "patcher/patcher.h"
#include "patcher/patcherqueries.h"
#include "patcher/symbols.h"

namespace kiv {
namespace {

// Set while the outermost load bracket is open. loader_loadbegin reads it to tell an inner load
// from an outer one, and loadbang_resume reads it to avoid draining the queue in the middle of a
// load.
char g_inprogress = 0;
// Follows the path given to the latest loader_loadbegin and is cleared by each loader_loadend,
// inner ones included.
char g_protected = 0;
// Set while loadbang_dequeue drains the queue. It turns away a second drain and keeps
// loadbang_clearqueue from emptying the chain under the loop.
char g_running = 0;
// Depth of nested suspensions; loadbangs go out at the end of a load or on resume only when it is
// 0.
int32_t g_suspend = 0;
// Newest entry of a singly linked chain. The links live in the queued objects themselves, so only
// the head is kept here.
void *g_head = nullptr;
// The patchers in the chain, so that taking out one that is not queued (the
// common case when a patcher is freed) needs no walk along the chain.
std::unordered_set<void *> *g_queued = nullptr;
// Made on first use. This set and the chain must change together: an object linked but not in the
// set could not be unqueued, because loadbang_unqueueobject looks here first.
std::unordered_set<void *> &queued() {
    if (!g_queued) g_queued = new std::unordered_set<void *>();
    return *g_queued;
}

// A tree deeper than this is taken as a cycle and not walked further.
constexpr long k_maxdepth = 512;

struct LoadbangSymbols {
    symbol *loadbang, *closebang, *savebang, *getnextloadbang, *setnextloadbang, *preset, *loadmess, *patcherargs,
        *loadbang_start, *loadbang_parameter, *loadbang_pattr, *loadbang_internal, *loadbang_loadbang, *loadbang_end,
        *aftersnapshotrestore, *snapshotlist, *freebang, *dblclick, *bang, *label;
};
// The symbols are looked up once, on the first call. Later class and message tests can then
// compare pointers instead of strings.
const LoadbangSymbols &lbsym() {
    static const LoadbangSymbols s = [] {
        LoadbangSymbols k{};
        k.loadbang = gensym("loadbang");
        k.closebang = gensym("closebang");
        k.savebang = gensym("savebang");
        k.getnextloadbang = gensym("getnextloadbang");
        k.setnextloadbang = gensym("setnextloadbang");
        k.preset = gensym("preset");
        k.loadmess = gensym("loadmess");
        k.patcherargs = gensym("patcherargs");
        k.loadbang_start = gensym("loadbang_start");
        k.loadbang_parameter = gensym("loadbang_parameter");
        k.loadbang_pattr = gensym("loadbang_pattr");
        k.loadbang_internal = gensym("loadbang_internal");
        k.loadbang_loadbang = gensym("loadbang_loadbang");
        k.loadbang_end = gensym("loadbang_end");
        k.aftersnapshotrestore = gensym("aftersnapshotrestore");
        k.snapshotlist = gensym("jpatcher_snaphotlist");
        k.freebang = gensym("freebang");
        k.dblclick = gensym("dblclick");
        k.bang = gensym("bang");
        k.label = gensym("label");
        return k;
    }();
    return s;
}

// ---- the queue links ---------------------------------------------------------------------

void *next_of(void *p) {
    if (!p || !object_is_valid(p)) return nullptr;
    // A patcher's link is read straight from its field; any other object is asked through
    // getnextloadbang if it has that method, and otherwise ends the chain.
    if (jpatcher *x = as_patcher(p)) return x->nextloadbang;
    void *out = nullptr;
    if (zgetfn(p, lbsym().getnextloadbang)) return object_method(p, lbsym().getnextloadbang, &out);
    return nullptr;
}

void *set_next(void *p, void *next) {
    if (!p || !object_is_valid(p)) return nullptr;
    // An object's own setter takes precedence, and its result is passed back. Writing the field
    // directly returns null.
    if (zgetfn(p, lbsym().setnextloadbang)) return object_method(p, lbsym().setnextloadbang, next);
    if (jpatcher *x = as_patcher(p)) x->nextloadbang = next;
    return nullptr;
}

// ---- the tree walk --------------------------------------------------------------------------

void send_loadbang(void *p) {
    if (p && object_is_valid(p) && zgetfn(p, lbsym().loadbang)) object_method(p, lbsym().loadbang);
}

// Post-order: each subpatcher's own subpatchers, then the subpatcher. Each
// patcher is visited once, whatever number of boxes show it.
void walk_tree(jpatcher *p, bool unqueue, long depth, std::unordered_set<void *> &seen) {
    // Callers start at depth 0, so levels 0 to 512 are walked and level 513 is cut off.
    if (!p || depth > k_maxdepth) return;
    for (void *item : list_items(p->boxes)) {
        jbox *b = as_box(item);
        if (!b) continue;
        // A box with no separate object stands for itself.
        void *obj = b->object ? b->object : b;
        if (!object_is_valid(obj)) continue;
        // One object can hold several subpatchers, and object_subpatcher moves index on to the
        // next. The loop ends when none is returned or index has not moved, and the 4096 limit
        // stops an object that would go on answering.
        for (long index = 0; index < 4096;) {
            long before = index;
            void *sub = object_subpatcher(obj, &index, nullptr);
            if (!sub || index == before) break;
            jpatcher *sp = as_patcher(sub);
            // The insert both tests and marks the patcher. A repeat skips only this subpatcher,
            // and the loop goes on to the object's next one. Callers put the root in seen
            // beforehand, so a cycle back to it ends here.
            if (!sp || sp == p || !seen.insert(sp).second) continue;
            walk_tree(sp, unqueue, depth + 1, seen);
            // Taken out of the queue before the message is sent, so that a subpatcher that was
            // also queued by itself is not sent loadbang again when the drain reaches it.
            if (unqueue) loadbang_unqueueobject(sp);
            send_loadbang(sp);
        }
    }
}

// ---- the patcher's sequence -----------------------------------------------------------------

enum class Phase { preset, other, loadbang };

// Sorts by the class of the boxed object: preset goes first, the loadbang, loadmess and
// patcherargs classes last, and everything else in between. An invalid object has no class and
// falls into the middle group.
Phase phase_of(jbox *b) {
    const LoadbangSymbols &s = lbsym();
    void *obj = b->object ? b->object : b;
    symbol *cls = object_is_valid(obj) ? object_classname(obj) : nullptr;
    if (cls == s.preset) return Phase::preset;
    if (cls == s.loadbang || cls == s.loadmess || cls == s.patcherargs) return Phase::loadbang;
    return Phase::other;
}

void fire(jbox *b) {
    const LoadbangSymbols &s = lbsym();
    if (zgetfn(b, s.loadbang)) {
        object_method(b, s.loadbang);
        // A box that handles loadbang itself takes the message alone; without this return its
        // object could fire as well.
        return;
    }
    void *obj = b->object;
    if (obj && obj != b && object_is_valid(obj) && zgetfn(obj, s.loadbang)) object_method(obj, s.loadbang);
}

void run_phase(jpatcher *p, Phase phase) {
    // Each phase goes through the whole box list again, so boxes of the same phase fire in list
    // order.
    for (void *item : list_items(p->boxes)) {
        jbox *b = as_box(item);
        if (b && phase_of(b) == phase) fire(b);
    }
}

// The default answer of 0 lets Ctrl and Shift silence loadbangs.
long noloadbangdisable_off() { return 0; }

}  // namespace

LoadbangSeams &loadbang_seams() {
    // A single instance is returned by reference, so that other code can replace the functions.
    // snapshot_restoreonload may stay null because it is tested before use, but noloadbangdisable
    // is called without a test and must always point to a function.
    static LoadbangSeams s{&noloadbangdisable_off, nullptr};
    return s;
}

}  // namespace kiv

using namespace kiv;

extern "C" {

// ---- load bracket -----------------------------------------------------------------------------

KIV_API long loader_loadbegin(short path) {
    // The result must be handed back to the matching loader_loadend: 0 marks the outermost
    // bracket, 1 an inner one.
    long nested = 1;
    if (!g_inprogress) {
        // Leftovers from earlier work are dropped when an outermost load starts, but not during a
        // suspension, when the queue holds patchers waiting for the resume.
        if (g_suspend == 0) loadbang_clearqueue();
        g_inprogress = 1;
        nested = 0;
    }
    g_protected = path > 0;
    return nested;
}

KIV_API void loader_loadend(void *patcher, long nested) {
    g_protected = 0;
    // Inner loads stop here, so the loadbangs go out once, when the outermost load ends and its
    // whole tree exists.
    if (nested) return;
    // Cleared before anything is sent, so a patcher loaded from within a loadbang handler opens an
    // outermost bracket of its own.
    g_inprogress = 0;
    // During a suspension nothing is sent here, and the queue is kept for loadbang_resume.
    if (g_suspend != 0) return;
    // Handlers run under a loading context that names this patcher; the caller's context is saved
    // here and put back at the end.
    eventcontext *saved = eventcontext_get();
    eventcontext *ctx = eventcontext_begin(eventkind_loading, eventvariant_loadbang, 0, patcher);
    loadbang_sendtree(patcher);
    // The walk above leaves the queue alone, so entries it has already served are dropped here;
    // otherwise a later drain would send them loadbang a second time.
    loadbang_clearqueue();
    if (ctx) eventcontext_end();
    eventcontext_set(saved);
}

KIV_API long loader_inprogress(void) { return g_inprogress; }
KIV_API long loader_protected(void) { return g_protected; }
KIV_API void loader_setprotected(long on) { g_protected = on != 0; }

// ---- suspension ---------------------------------------------------------------------------------

KIV_API long loadbang_suspend(void) {
    // Only the first suspension empties the queue; a nested one must keep what the outer one has
    // gathered. Two suspends bring the count to 2 and need two resumes before anything is sent.
    if (g_suspend == 0) loadbang_clearqueue();
    return ++g_suspend;
}

KIV_API void loadbang_resume(void) {
    if (g_suspend <= 0) {
        // An unmatched resume would leave the count negative and loadbangs off for good.
        g_suspend = 0;
        post_bug("loadbang_resume: not suspended");
        return;
    }
    // The last resume drains the queue unless a load is open; in that case the end of the
    // outermost load does the sending.
    if (--g_suspend == 0 && !g_inprogress) loadbang_dequeue();
}

KIV_API long loadbang_suspendcount(void) { return g_suspend; }

// ---- the queue --------------------------------------------------------------------------------------

KIV_API void *loadbang_queueobject(void *patcher) {
    if (!patcher || !object_is_valid(patcher)) return nullptr;
    // Queueing an object again moves it to the front. Linking it twice would make the chain loop
    // back on itself.
    if (queued().count(patcher)) loadbang_unqueueobject(patcher);  // once in the chain
    // The link to the old head is set before the head moves. Queueing A and then B gives B, A, so
    // the newest is served first.
    void *r = set_next(patcher, g_head);
    g_head = patcher;
    queued().insert(patcher);
    return r;
}

KIV_API void loadbang_unqueueobject(void *patcher) {
    // The erase is also the membership test: an object that is not queued returns at once without
    // a walk.
    if (!patcher || !queued().erase(patcher)) return;
    void *prev = nullptr;
    long guard = 0;
    // The step limit ends the walk even if the links form a loop.
    for (void *q = g_head; q && guard < 1000000; q = next_of(q), guard++) {
        if (q == patcher) {
            void *next = next_of(q);
            if (prev)
                set_next(prev, next);
            else
                g_head = next;
            // The link is cleared so the removed object does not keep pointing into the chain. Its
            // successor was read beforehand, since this would erase it.
            set_next(q, nullptr);
            return;
        }
        prev = q;
    }
}

KIV_API void loadbang_sendtree(void *patcher) {
    jpatcher *p = as_patcher(patcher);
    if (!p) return;
    // The root is marked as seen before the walk, and gets its own loadbang last, after all the
    // subpatchers reached below it.
    std::unordered_set<void *> seen{p};
    walk_tree(p, false, 0, seen);
    send_loadbang(p);
}

KIV_API void loadbang_dequeue(void) {
    // A handler may cause another drain while this one runs. The inner call returns, and the outer
    // loop serves whatever was added, because it reads the head afresh on each turn.
    if (g_running) return;
    g_running = 1;
    while (g_head) {
        void *head = g_head;
        if (!object_is_valid(head)) {
            // A freed patcher leaves the queue on its own; this only guards a broken chain.
            g_head = nullptr;
            queued().clear();
            break;
        }
        eventcontext *saved = eventcontext_get();
        eventcontext *ctx = eventcontext_begin(eventkind_loading, eventvariant_loadbang, 0, head);
        // A queued object that is not a patcher has no tree to walk and gets only its own message.
        if (jpatcher *p = as_patcher(head)) {
            std::unordered_set<void *> seen{p};
            walk_tree(p, true, 0, seen);
        }
        // Unqueued before its loadbang is sent, so if a handler queues the same patcher again, the
        // new entry survives and is served on a later turn.
        loadbang_unqueueobject(head);
        send_loadbang(head);
        if (ctx) eventcontext_end();
        eventcontext_set(saved);
    }
    g_running = 0;
}

KIV_API void loadbang_clearqueue(void) {
    if (g_running) return;
    if (g_kernel_debug.load(std::memory_order_relaxed)) post("loadbang_clearqueue");
    // Only the head and the set are reset. The links inside the objects stay as they were and are
    // overwritten when an object is queued again.
    g_head = nullptr;
    queued().clear();
}

KIV_API void *loadbang_queuehead(void) { return g_head; }

// ---- arguments ----------------------------------------------------------------------------------------

KIV_API void argpad(short argc, const atom *argv, short *outc, atom *outv) {
    if (!outv) return;
    // Slot 0 gets a fresh number for each call, and slots 1 to 9 hold the arguments. outv must
    // have room for ten atoms.
    atom_setlong(&outv[0], eval_counter_next());
    // Arguments past the ninth are dropped, and a null argv counts as none. With argc 2, slots 1
    // and 2 are copied and slots 3 to 9 become 0.
    long n = argc > 0 && argv ? (argc < 9 ? argc : 9) : 0;
    for (long i = 0; i < n; i++) outv[i + 1] = argv[i];
    for (long i = n + 1; i < 10; i++) atom_setlong(&outv[i], 0);
    if (outc) *outc = 10;
}

KIV_API void crosshatch(atom *outv) {
    if (!outv) return;
    char name[3] = {'#', '0', 0};
    for (int i = 0; i < 10; i++) {
        // Only the digit changes, giving the symbols #0 to #9 in slots 0 to 9, the same layout
        // that argpad fills with values.
        name[1] = char('0' + i);
        atom_setsym(&outv[i], gensym(name));
    }
}

// ---- the patcher's side ---------------------------------------------------------------------------------

KIV_API void jpatcher_loadbang(void *patcher) {
    jpatcher *p = as_patcher(patcher);
    if (!p) return;
    const LoadbangSymbols &s = lbsym();
    // Once per main-thread service pass; the stored value is the pass plus one,
    // so a patcher that never ran its sequence (0) runs it in pass 0 too.
    int32_t pass = int32_t(sched_serialno() + 1u);
    if (p->lastloadbang == pass) return;
    // Stored before any notification or message, so a handler that sends loadbang back to this
    // patcher in the same pass returns at the test above.
    p->lastloadbang = pass;
    // Each notification goes out just before the step it announces, so listeners can act between
    // the phases; changing the order changes what they find already initialised.
    object_notify(p, s.loadbang_start, nullptr);
    object_notify(p, s.loadbang_parameter, nullptr);
    object_notify(p, s.loadbang_pattr, nullptr);
    run_phase(p, Phase::preset);
    object_notify(p, s.loadbang_internal, nullptr);
    run_phase(p, Phase::other);
    object_notify(p, s.loadbang_loadbang, nullptr);
    run_phase(p, Phase::loadbang);
    object_notify(p, s.loadbang_end, nullptr);
    void *list = nullptr;
    if (object_obex_lookup(p, s.snapshotlist, &list) == KIV_ERR_NONE && list && object_is_valid(list)) {
        LoadbangSeams &seams = loadbang_seams();
        // A nonzero result ends the sequence here, without the aftersnapshotrestore broadcast
        // below.
        if (seams.snapshot_restoreonload && seams.snapshot_restoreonload(list)) return;
    }
    jpatcher_aftersnapshotrestore(p);
}

KIV_API void jpatcher_aftersnapshotrestore(void *patcher) {
    jpatcher *p = as_patcher(patcher);
    if (!p) return;
    const LoadbangSymbols &s = lbsym();
    object_notify(p, s.aftersnapshotrestore, nullptr);
    for (void *item : list_items(p->boxes)) {
        jbox *b = as_box(item);
        if (!b) {
            // A non-null item that is not a box is reported and passed over; a null item is
            // skipped silently. The remaining boxes still get their message.
            if (item) object_bug(nullptr, "zgetfn (%s): corrupt object", s.aftersnapshotrestore->name);
            continue;
        }
        // The box is asked first, and its object only if the box has no such method, so at most
        // one of the two receives the message.
        if (zgetfn(b, s.aftersnapshotrestore)) {
            object_method(b, s.aftersnapshotrestore);
        } else if (b->object && b->object != b && object_is_valid(b->object) &&
                   zgetfn(b->object, s.aftersnapshotrestore)) {
            object_method(b->object, s.aftersnapshotrestore);
        }
    }
}

KIV_API void jpatcher_closebang(void *patcher) {
    jpatcher *p = as_patcher(patcher);
    if (!p) return;
    const LoadbangSymbols &s = lbsym();
    for (void *item : list_items(p->boxes)) {
        jbox *b = as_box(item);
        // Only a separate boxed object is sent closebang; a box that has none is passed over,
        // unlike in jpatcher_savebang.
        if (!b || !b->object || !object_is_valid(b->object)) continue;
        if (zgetfn(b->object, s.closebang)) object_method(b->object, s.closebang);
    }
}

KIV_API void jpatcher_savebang(void *patcher) {
    jpatcher *p = as_patcher(patcher);
    if (!p) return;
    const LoadbangSymbols &s = lbsym();
    for (void *item : list_items(p->boxes)) {
        jbox *b = as_box(item);
        // The boxed object is preferred and the box stands in when there is none. The box's own
        // savebang method is not tried if it holds an object.
        void *obj = b ? (b->object ? b->object : b) : nullptr;
        if (!obj || !object_is_valid(obj)) {
            error("zgetfn (%s): corrupt object", s.savebang->name);
            continue;
        }
        if (zgetfn(obj, s.savebang)) object_method(obj, s.savebang);
    }
}

}  // extern "C"

// ---- the `loadbang` and `freebang` objects -------------------------------------------------------------

namespace kiv {
namespace {

// Shared by both classes, which differ only in the messages that reach the outlet. The header
// comes first so that a pointer to the struct is also a pointer to its object header.
struct bangobject {
    object_header header;
    void *outlet;
};

// Both stay null until loadbang_classes_init has registered the class, and the constructors
// allocate from them, so that call must come before any object is made.
class_record *g_loadbang_class = nullptr;
class_record *g_freebang_class = nullptr;

void *bang_new(class_record *c) {
    auto *x = static_cast<bangobject *>(object_alloc(c));
    if (!x) return nullptr;
    x->outlet = bangout(x);
    return x;
}
void *loadbang_new(symbol *, long, atom *) { return bang_new(g_loadbang_class); }
void *freebang_new(symbol *, long, atom *) { return bang_new(g_freebang_class); }

void bang_out(bangobject *x) {
    if (x->outlet) outlet_bang(x->outlet);
}

// Holding Ctrl and Shift while a patcher opens keeps its loadbangs quiet,
// unless the application setting says otherwise.
void loadbang_loadbang(bangobject *x) {
    // Bit 0x8000 marks a key as down, and both keys must have it; Ctrl alone does not silence
    // anything.
    bool held = (os::key_async_state(os::key_control) & 0x8000) && (os::key_async_state(os::key_shift) & 0x8000);
    // A nonzero answer from the setting makes the object ignore the keys and bang anyway.
    if (held && !loadbang_seams().noloadbangdisable()) return;
    bang_out(x);
}

void loadbang_assist(bangobject *, void *, long, long, char *s) {
    // The caller's buffer is taken to hold 512 bytes.
    if (s) std::snprintf(s, 512, "%s", " Outputs bang When Patcher Window is Loaded");
}
void freebang_assist(bangobject *, void *, long, long, char *s) {
    if (s) std::snprintf(s, 512, "%s", " Sends bang When Patcher Is Freed");
}

// Binds a double click to the same output as bang and labels that method Retrigger. Without a
// method object the label is left out, and the double click still works.
void add_retrigger(class_record *c) {
    class_addmethod(c, as_method(&bang_out), "dblclick", 0);
    if (void *mo = class_getmethod_object(c, lbsym().dblclick)) {
        atom a;
        atom_setsym(&a, gensym("Retrigger"));
        // An attribute that could not be attached still belongs to this function and is freed
        // here.
        if (void *attr = attribute_new_atoms("label", gensym("symbol"), 0, 1, &a))
            if (object_addattr(mo, attr) != KIV_ERR_NONE) object_free(attr);
    }
}

}  // namespace

void loadbang_classes_init() {
    symbol *box = gensym("box");
    // The first test makes a repeated call harmless; the second leaves alone a class already
    // registered under this name in the box namespace.
    if (!g_loadbang_class && !class_findbyname(box, gensym("loadbang"))) {
        class_record *c = class_new("loadbang", as_method(&loadbang_new), nullptr, long(sizeof(bangobject)), nullptr,
                                    atomtype_gimme, 0);
        if (c) {
            // Only the loadbang message goes through the key test. A bang or a double click goes
            // straight to bang_out, so held keys do not block a manual trigger.
            class_addmethod(c, as_method(&loadbang_loadbang), "loadbang", atomtype_cant, 0);
            class_addmethod(c, as_method(&bang_out), "bang", 0);
            add_retrigger(c);
            class_addmethod(c, as_method(&loadbang_assist), "assist", atomtype_cant, 0);
            class_register(box, c);
            g_loadbang_class = c;
        }
    }
    if (!g_freebang_class && !class_findbyname(box, gensym("freebang"))) {
        class_record *c = class_new("freebang", as_method(&freebang_new), nullptr, long(sizeof(bangobject)), nullptr,
                                    atomtype_gimme, 0);
        if (c) {
            // The freebang message goes directly to the outlet, with no key test.
            class_addmethod(c, as_method(&bang_out), "freebang", 0);
            class_addmethod(c, as_method(&bang_out), "bang", 0);
            add_retrigger(c);
            class_addmethod(c, as_method(&freebang_assist), "assist", atomtype_cant, 0);
            class_register(box, c);
            g_freebang_class = c;
        }
    }
}

}  // namespace kiv
