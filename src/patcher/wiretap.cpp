// Watchpoints. A `wiretap` is made by its cord (addwiretap) and puts itself
// on the outlet-to-inlet connection as the connection's monitor; the outlet
// calls its `monitor` for each message, on whichever thread sends. The
// message, count and history are kept under the watchpoint's lock; observers
// (the cord's drawing, the watchpoints window) hear of a new message on the
// main thread. Numbers 1 to 1000 are handed out lowest-free-first.
#include "patcher/wiretap.h"

#include <algorithm>
#include <atomic>
#include <bitset>
#include <cstring>
#include <mutex>

#include "app/preferences.h"
#include "data/dictionary.h"
#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kernel/outlet.h"
#include "kernel/trace.h"
#include "kiv/attribute.h"
#include "kiv/console.h"
#include "kiv/dictobj.h"
#include "kiv/jpatcher.h"
#include "kiv/kiv.h"
#include "kiv/outlet.h"
#include "kiv/qelem.h"
#include "kiv/systhread.h"

namespace kiv {

namespace {

// Counted in atoms, not messages: a list of three numbers uses three slots of the ring.
constexpr long kHistoryCapacity = 2048;
constexpr long kNumbers = 1000;

// Ring of the latest atoms. Until it fills, `start` is 0 and the first `count` slots are in order.
// Once full, `count` stays at `capacity` and `start` marks the oldest atom, so a nonzero `start`
// implies a full ring.
struct history {
    object_header header;
    long capacity;
    long start;
    long count;
    atom *storage;
};

}  // namespace

// Owns `last`, `hist`, `lock` and `toucher`, which tap_free releases. The cord, patcher and
// receiver are borrowed and may go first, so each is tested with object_is_valid before it is
// used.
struct wiretap {
    object_header header;
    symbol *senderClass;
    void *patcher;
    void *sender;
    void *receiver;
    void *cord;
    void *outlet;
    void *inlet;
    // 1 to kNumbers, or 0 when none was free; also the sort key of g_list.
    int64_t number;
    // The requested bits: 1 has the outlet call the monitor, 4 also posts each message to the
    // console. The connection may hold fewer, see arm.
    int32_t flags;
    long lastcount;
    atom *last;
    long count;
    // Null if its allocation failed; messages are then still counted, but no history is kept.
    history *hist;
    bool historyEnabled;
    // Guards `last`, `lastcount`, `count`, `historyEnabled` and the contents of `hist`, which
    // sending threads and the main thread share.
    std::mutex *lock;
    void *toucher;  // tells observers of a new message on the main thread
};

namespace {

class_record *g_tapclass = nullptr;
class_record *g_histclass = nullptr;
// Bit i stands for number i + 1; a set bit means taken.
std::bitset<kNumbers> g_numbers;
// Kept in ascending number order. No lock covers this list or the listeners, so both belong to the
// main thread.
std::vector<wiretap *> g_list;
struct Listener {
    void *owner;
    wiretap_listener fn;
};
std::vector<Listener> g_listeners;

// Filled by position in sy(), so a new symbol must be put at the same place in both lists.
struct Syms {
    symbol *nobox, *monitor, *lastmessage, *linechanged, *to, *int_, *float_, *list, *bang, *dictionary, *empty,
        *added, *removed, *changed, *message;
};
const Syms &sy() {
    static const Syms s = {gensym("nobox"),  gensym("monitor"), gensym("lastmessage"), gensym("linechanged"),
                           gensym("to"),     gensym("int"),     gensym("float"),       gensym("list"),
                           gensym("bang"),   gensym("dictionary"), gensym(""),         gensym("added"),
                           gensym("removed"), gensym("changed"), gensym("message")};
    return s;
}

// Walks a copy, so a listener may add or remove listeners from inside its call. One removed during
// the round is still called in that round.
void tell_listeners(wiretap *x, symbol *what) {
    auto copy = g_listeners;
    for (const auto &l : copy) l.fn(l.owner, x, what);
}

// ---- history ring ---------------------------------------------------------------------------

void *history_new(long capacity) {
    auto *h = static_cast<history *>(object_alloc(g_histclass));
    if (!h) return nullptr;
    h->capacity = capacity > 0 ? capacity : kHistoryCapacity;
    h->start = 0;
    h->count = 0;
    h->storage = static_cast<atom *>(sysmem_newptrclear(h->capacity * long(sizeof(atom))));
    if (!h->storage) {
        // Runs history_free, which accepts the null storage.
        object_free(h);
        return nullptr;
    }
    return h;
}
void history_free(history *h) {
    if (h->storage) sysmem_freeptr(h->storage);
    h->storage = nullptr;
}
// Fills free slots first, then overwrites the oldest atom. With capacity 4, appending a b c d e
// leaves e b c d with `start` 1. When `start` wraps to 0, `count` still equals the capacity, so
// the next atom overwrites too.
void history_append(history *h, const atom &a) {
    if (h->count + h->start < h->capacity) {
        h->storage[h->count++] = a;
    } else {
        h->storage[h->start] = a;
        if (++h->start >= h->capacity) h->start = 0;
    }
}
// Only the indexes are reset; the storage stays allocated for reuse.
void history_clear(history *h) {
    h->count = 0;
    h->start = 0;
}
// The atoms oldest first.
std::vector<atom> history_atoms(const history *h) {
    std::vector<atom> out;
    if (!h) return out;
    if (h->start == 0) {
        out.assign(h->storage, h->storage + h->count);
    } else {
        // A nonzero `start` means the ring is full, so the oldest run goes from `start` to the end
        // and the newer one from 0 up to `start`. For e b c d with `start` 1 this gives b c d e.
        out.assign(h->storage + h->start, h->storage + h->capacity);
        out.insert(out.end(), h->storage, h->storage + h->start);
    }
    return out;
}

// atom_gettext allocates the text, which is copied and freed here. No atoms or a failed conversion
// give an empty string.
std::string atoms_text(long n, const atom *a, long flags) {
    if (n <= 0 || !a) return {};
    char *text = nullptr;
    long size = 0;
    if (atom_gettext(n, a, &size, &text, flags) != KIV_ERR_NONE || !text) return {};
    std::string s(text);
    sysmem_freeptr(text);
    return s;
}

// ---- the watchpoint -------------------------------------------------------------------------

// Number n when it is free, else the lowest free one; 0 when all are taken.
int64_t take_number(long n) {
    // A wanted number that is out of range or taken is no error. With 1, 2 and 4 taken, asking for
    // 4 falls through to the search and gets 3.
    if (n >= 1 && n <= kNumbers && !g_numbers[size_t(n - 1)]) {
        g_numbers[size_t(n - 1)] = true;
        return n;
    }
    for (size_t i = 0; i < kNumbers; i++)
        if (!g_numbers[i]) {
            g_numbers[i] = true;
            return int64_t(i + 1);
        }
    return 0;
}

// Puts the watchpoint's flags on its connection. While debugging is off the
// watch bit stays off there, so the outlet never calls the monitor and an
// unbroken watched connection sends as fast as an unwatched one.
void arm(wiretap *x) {
    if (!x->outlet || !x->inlet) return;
    // Only the value passed on is masked: flags 5 go out as 4 while debugging is off, and x->flags
    // stays 5. That is why arm must run again when debugging is turned on.
    int32_t flags = trace_enabled.load(std::memory_order_relaxed) ? x->flags : (x->flags & ~int32_t(1));
    outlet_addmonitor(x->outlet, x, x->inlet, sy().monitor, flags);
}

void redraw_cord(wiretap *x) {
    // The cord or patcher may already have been freed while the watchpoint still points at it.
    if (!x->cord || !object_is_valid(x->cord)) return;
    jpatchline_freepath(x->cord);
    if (x->patcher && object_is_valid(x->patcher)) jpatcher_linenotify(x->patcher, x->cord, sy().linechanged);
}

void touch_lastmessage(wiretap *x) { object_attr_touch(x, sy().lastmessage); tell_listeners(x, sy().message); }

void *tap_new(void *outlet, void *sender, void *receiver, void *inlet, void *patcher, void *cord, long number,
              long flags) {
    auto *x = static_cast<wiretap *>(object_alloc(g_tapclass));
    if (!x) return nullptr;
    // The class name is taken now, so it can still be shown once the sender is gone.
    x->senderClass = sender && object_is_valid(sender) ? object_classname(sender) : sy().empty;
    if (!x->senderClass) x->senderClass = sy().empty;
    x->patcher = patcher;
    x->sender = sender;
    x->receiver = receiver;
    x->cord = cord;
    x->outlet = outlet;
    x->inlet = inlet;
    x->number = take_number(number);
    x->flags = int32_t(flags);
    x->lastcount = 0;
    x->last = nullptr;
    x->count = 0;
    x->historyEnabled = true;
    x->hist = static_cast<history *>(history_new(kHistoryCapacity));
    x->lock = new std::mutex;
    x->toucher = qelem_new(x, as_method(&touch_lastmessage));
    // From here another thread may call tap_monitor, so the lock, the history, the toucher and the
    // zeroed message fields must all be in place before this.
    arm(x);
    object_register(sy().nobox, symbol_unique(), x);
    // The binary search relies on g_list being sorted; inserting at this place keeps it so for
    // wiretap_all.
    auto at = std::lower_bound(g_list.begin(), g_list.end(), x,
                               [](const wiretap *a, const wiretap *b) { return a->number < b->number; });
    g_list.insert(at, x);
    tell_listeners(x, sy().added);
    return x;
}

void tap_free(wiretap *x) {
    // Off its connection first: once that returns no monitor call is under
    // way or can begin, so the lock and the records below may go.
    outlet_forgetmonitor(x->outlet, x->inlet, sy().monitor, x, x->flags | 1);
    // Freed only after the monitor is off, because tap_monitor sets it from other threads.
    if (x->toucher) qelem_free(x->toucher);
    x->toucher = nullptr;
    if (x->number >= 1 && x->number <= kNumbers) g_numbers[size_t(x->number - 1)] = false;
    if (x->last) sysmem_freeptr(x->last);
    x->last = nullptr;
    x->lastcount = 0;
    g_list.erase(std::remove(g_list.begin(), g_list.end(), x), g_list.end());
    if (x->hist) object_free(x->hist);
    x->hist = nullptr;
    delete x->lock;
    x->lock = nullptr;
    // The lock, last message and history are gone by now, so a listener told of a removal must not
    // call the accessors that take the lock.
    tell_listeners(x, sy().removed);
    // With no watchpoint left, debugging is switched off as a whole.
    if (g_list.empty()) trace_setenabled(false);
}

// Stores the message under the lock, then tells observers and, if asked, posts it to the console.
// Runs on the sending thread.
void tap_monitor(wiretap *x, symbol *s, long n, atom *a) {
    if (!trace_enabled.load(std::memory_order_relaxed)) return;
    // From here a positive n guarantees that `a` can be read.
    if (n < 0 || (n > 0 && !a)) n = 0;
    {
        std::lock_guard<std::mutex> hold(*x->lock);
        // A list that starts with a number is stored without its selector: list 1 2 3 takes 3
        // atoms. Other messages keep theirs, so foo 1 2 also takes 3, and an empty list is stored
        // as the one symbol list. The size is therefore at least 1.
        bool plain_list = (s == sy().list || s == sy().empty || !s) && n >= 1 &&
                          (atom_gettype(&a[0]) == atomtype_long || atom_gettype(&a[0]) == atomtype_float);
        long size = s == sy().bang || s == sy().int_ || s == sy().float_ ? 1 : plain_list ? n : n + 1;
        // The buffer is reused while the size stays the same. If a new one can't be had,
        // `lastcount` becomes 0 to match the null pointer and the message is not counted.
        if (size != x->lastcount || !x->last) {
            if (x->last) sysmem_freeptr(x->last);
            x->last = static_cast<atom *>(sysmem_newptrclear(size * long(sizeof(atom))));
            x->lastcount = x->last ? size : 0;
            if (!x->last) return;
        }
        if (s == sy().bang) {
            atom_setsym(&x->last[0], sy().bang);
        } else if (s == sy().int_) {
            atom_setlong(&x->last[0], n ? atom_getlong(&a[0]) : 0);
        } else if (s == sy().float_) {
            atom_setfloat(&x->last[0], n ? atom_getfloat(&a[0]) : 0);
        } else if (plain_list) {
            std::memcpy(x->last, a, size_t(n) * sizeof(atom));
        } else {
            atom_setsym(&x->last[0], s ? s : sy().empty);
            if (n) std::memcpy(x->last + 1, a, size_t(n) * sizeof(atom));
        }
        // One per message, while the history below grows by one entry per atom.
        x->count++;
        if (x->historyEnabled && x->hist)
            for (long i = 0; i < x->lastcount; i++) history_append(x->hist, x->last[i]);
    }
    // Done after the lock is released: an observer that reads lastmessage in response takes the
    // same lock, and std::mutex can't be locked twice by one thread. Off the main thread the
    // toucher carries the call over.
    if (systhread_ismainthread())
        touch_lastmessage(x);
    else if (x->toucher)
        qelem_set(x->toucher);
    if (x->flags & 4) {
        symbol *rc = x->receiver && object_is_valid(x->receiver) ? object_classname(x->receiver) : nullptr;
        bool bare = s == sy().int_ || s == sy().float_ || s == sy().list;
        std::string args;
        // A dictionary message carries only a name, so the contents are printed instead. The
        // dictionary is retained while its text is made; if none has that name, the arguments stay
        // empty.
        if (n == 1 && s == sy().dictionary && atom_gettype(&a[0]) == atomtype_sym) {
            if (dictionary *d = dictobj_findregistered_retain(atom_getsym(&a[0]))) {
                char *text = nullptr;
                if (kivwindow_dictionarytext(d, &text) == KIV_ERR_NONE && text) {
                    args = text;
                    sysmem_freeptr(text);
                }
                dictobj_release(d);
            }
        } else {
            args = atoms_text(n, a, 2);
        }
        // The selector is left out for int, float and list. With a receiver of class print and
        // "to" untranslated, foo 1 2 gives "(to print) foo 1 2".
        std::string line = "(";
        line += symbol_tr(sy().to)->name;
        line += ' ';
        line += rc ? rc->name : "";
        line += ") ";
        line += bare || !s ? "" : s->name;
        line += ' ';
        line += args;
        object_poststring(x, POSTKIND_ASKOBJECT, 7, line.c_str());
    }
}

// Takes the monitor off the connection but leaves the watchpoint alive, with its number and
// history, until tap_free. Bit 1 is added so that the watch goes even when the flags lack it.
void tap_remove(wiretap *x) {
    if (x->outlet && x->inlet) outlet_removemonitor(x->outlet, x->inlet, sy().monitor, x->flags | 1);
}

void tap_info(wiretap *x, void **object, int32_t *number) {
    if (object) *object = x->sender;
    if (number) *number = int32_t(x->number);
}

kiv_err get_lastmessage(wiretap *x, void *, long *ac, atom **av) {
    if (!ac || !av) return KIV_ERR_GENERIC;
    // Held through the copy, since tap_monitor may free and replace `last` from another thread.
    std::lock_guard<std::mutex> hold(*x->lock);
    long n = x->lastcount;
    char alloc = 0;
    if (n == 0) {
        *ac = 0;
        return KIV_ERR_NONE;
    }
    // A caller's buffer with room for n atoms is filled in place.
    if (*ac < n || !*av) {
        *ac = n;
        if (atom_alloc_array(n, ac, av, &alloc) != KIV_ERR_NONE) return KIV_ERR_GENERIC;
    }
    *ac = n;
    std::memcpy(*av, x->last, size_t(n) * sizeof(atom));
    return KIV_ERR_NONE;
}
// Accepts and ignores a write, so setting the attribute has no effect and reports no error.
kiv_err set_lastmessage(wiretap *, void *, long, atom *) { return KIV_ERR_NONE; }

kiv_err set_flags(wiretap *x, void *, long ac, atom *av) {
    if (ac < 1 || !av) return KIV_ERR_NONE;
    int32_t flags = int32_t(atom_getlong(&av[0]));
    // The old bits are cleared first, so the connection holds exactly the new ones.
    if (x->outlet && x->inlet) outlet_removemonitor(x->outlet, x->inlet, sy().monitor, x->flags | 1);
    x->flags = flags;
    arm(x);
    redraw_cord(x);
    tell_listeners(x, sy().changed);
    return KIV_ERR_NONE;
}

void cleardisplays_seam() { wiretap_cleardisplays(); }
void tracingon_seam() {
    for (wiretap *x : g_list) arm(x);
}

}  // namespace

void wiretap_classinit() {
    // Makes a second call harmless; g_tapclass is set only after both classes are registered.
    if (g_tapclass) return;
    g_histclass = class_new("history", as_method(&history_new), as_method(&history_free), long(sizeof(history)),
                            nullptr, atomtype_long, 0);
    class_register(sy().nobox, g_histclass);

    class_record *c = class_new("wiretap", as_method(&tap_new), as_method(&tap_free), long(sizeof(wiretap)), nullptr,
                                atomtype_cant, 0);
    constexpr long user_readonly = ATTR_FLAG_SET_OPAQUE_USER;
    class_addattr(c, attribute_new("lastmessage", gensym("atom"), user_readonly, as_method(&get_lastmessage),
                                   as_method(&set_lastmessage)));
    class_addattr(c, attr_offset_new("id", gensym("long"), user_readonly | ATTR_FLAG_SET_OPAQUE, nullptr, nullptr,
                                     long(offsetof(wiretap, number))));
    class_addattr(c, attr_offset_new("flags", gensym("int32"), user_readonly, nullptr, as_method(&set_flags),
                                     long(offsetof(wiretap, flags))));
    // This name must match sy().monitor, which arm gives the outlet as the message to send.
    class_addmethod(c, as_method(&tap_monitor), "monitor", atomtype_cant, 0);
    class_addmethod(c, as_method(&tap_remove), "remove", atomtype_cant, 0);
    class_addmethod(c, as_method(&tap_info), "info", atomtype_cant, 0);
    class_register(sy().nobox, c);
    g_tapclass = c;
    trace_seams().wiretap_cleardisplays = &cleardisplays_seam;
    trace_seams().wiretap_tracingon = &tracingon_seam;
}

// Returns a copy of the list, so the caller may loop over it while watchpoints come and go, but
// the pointers in it are not kept alive.
std::vector<wiretap *> wiretap_all() { return g_list; }
long wiretap_number(wiretap *x) { return long(x->number); }
long wiretap_flags(wiretap *x) { return x->flags; }
long wiretap_count(wiretap *x) {
    std::lock_guard<std::mutex> hold(*x->lock);
    return x->count;
}
void *wiretap_cord(wiretap *x) { return x->cord; }
void *wiretap_patcher(wiretap *x) { return x->patcher; }
void *wiretap_sender(wiretap *x) { return x->sender; }
void *wiretap_receiver(wiretap *x) { return x->receiver; }
symbol *wiretap_senderclass(wiretap *x) { return x->senderClass; }

std::string wiretap_lastmessage_text(wiretap *x) {
    // The text is made under the lock because `last` is read in place, not copied first.
    std::lock_guard<std::mutex> hold(*x->lock);
    return atoms_text(x->lastcount, x->last, 1);
}

std::string wiretap_history_cell(wiretap *x) {
    std::vector<atom> all;
    {
        // Only the copying is locked, so a sending thread does not wait while the text is made.
        std::lock_guard<std::mutex> hold(*x->lock);
        all = history_atoms(x->hist);
    }
    long n = long(all.size());
    if (n <= 1) return {};
    std::vector<atom> cell;
    // Starts at the atom before the newest and goes back at most three. A history of 1 2 3 4 5
    // gives 4 3 2, and one of 1 2 3 gives 2 1.
    for (long i = n - 2; i >= 0 && i >= n - 4; i--) cell.push_back(all[size_t(i)]);
    std::string s = atoms_text(long(cell.size()), cell.data(), 1);
    if (s.size() > 255) s.resize(255);
    return s;
}

std::string wiretap_history_text(wiretap *x) {
    std::vector<atom> all;
    {
        std::lock_guard<std::mutex> hold(*x->lock);
        all = history_atoms(x->hist);
    }
    return atoms_text(long(all.size()), all.data(), 1);
}

// Turning it off only stops new atoms from being added; those stored stay, and the count and last
// message go on.
void wiretap_sethistoryenabled(wiretap *x, bool on) {
    std::lock_guard<std::mutex> hold(*x->lock);
    x->historyEnabled = on;
}

bool wiretap_historyenabled(wiretap *x) {
    std::lock_guard<std::mutex> hold(*x->lock);
    return x->historyEnabled;
}

void wiretap_clearhistory(wiretap *x) {
    std::lock_guard<std::mutex> hold(*x->lock);
    if (x->hist) history_clear(x->hist);
}

void wiretap_resetcount(wiretap *x) {
    std::lock_guard<std::mutex> hold(*x->lock);
    x->count = 0;
}

void wiretap_cleardisplays() {
    for (wiretap *x : g_list) {
        arm(x);
        redraw_cord(x);
    }
    // A null watchpoint means that all of them changed, so listeners must accept null.
    tell_listeners(nullptr, sy().changed);
}

void wiretap_addlistener(void *owner, wiretap_listener fn) {
    // The owner is the key, so adding again replaces its earlier function instead of having it
    // called twice.
    wiretap_removelistener(owner);
    g_listeners.push_back({owner, fn});
}
void wiretap_removelistener(void *owner) {
    g_listeners.erase(std::remove_if(g_listeners.begin(), g_listeners.end(),
                                     [owner](const Listener &l) { return l.owner == owner; }),
                      g_listeners.end());
}

}  // namespace kiv
