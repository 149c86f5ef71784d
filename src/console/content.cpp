// The console content object: the list of received posts, line assembly of
// partial records, the chunked flush of the post FIFO, the refresh that tells
// patcher views about new posts and errors, the tables of who has posted, and
// the "kivwindow" object that clients attach to.
#include "console/content.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "kernel/attribute.h"
#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kernel/obex.h"
#include "kernel/qelem.h"
#include "kiv/attribute.h"
#include "kiv/class.h"
#include "kiv/obex.h"
#include "kiv/object.h"
#include "kiv/qelem.h"
#include "kiv/registration.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/systhread.h"
#include "os/bigarray.h"

namespace kiv {
namespace {

// Posts are taken from the FIFO in chunks by kivwindow_flush, joined into lines by
// kivwindow_receive and kept in one process-wide Content record. The object declared here carries
// a header and no data: clients reach the list through its methods and hear of changes through its
// notifications. kivwindow_content_init makes the object, and kivwindow_content_listen must be on
// before the queue hooks lead to this flush and refresh. The list and the open line belong to the
// main thread, while the tables of posters have a lock of their own.
struct t_kivwindow {
    object_header ob;
};

// The posts listed: a flood can list many, so the list is a large store.
using PostList = os::bigarray<kivwindow_post *>;

// Main-thread state, except the tables, which free watches reach from any thread.
struct Content {
    // Each record appears here at most once, since clearing frees every entry. An open line that
    // is not yet shown is outside the list and has to be freed separately.
    PostList posts;                        // owned, oldest first
    kivwindow_post *pending = nullptr;     // the open partial line (listed too once shown)
    long seen = 0;                         // posts at the last refresh
    long seen_errors = 0;                  // error count at the last refresh
    std::atomic<long> passes{0};           // flush passes
    bool listening = false;
    std::atomic<std::FILE *> echo{nullptr};  // a copy of every post taken, as text
    void (*saved_flush)() = nullptr;    // the queue hooks before listening (a drain to
    void (*saved_refresh)() = nullptr;  // standard output, say), put back when it stops
    // Kept when the object is freed, so a later kivwindow_content_init makes a new object of the
    // same class instead of registering the class twice.
    class_record *cls = nullptr;
    t_kivwindow *object = nullptr;

    // Guards the three tables and the entry order below. It is not recursive, so nothing that may
    // call back into the forget functions can run while it is held.
    std::mutex tables_lock;
    std::unordered_map<symbol *, long> class_counts;
    // A set without counts: a patcher stays in it until it is freed, even when its last post has
    // been removed from the list.
    std::unordered_set<void *> patchers;
    std::unordered_map<void *, long> object_counts;
    // When each class name, patcher and object entered its table: the
    // listings give them in that order.
    std::unordered_map<const void *, unsigned long> entered;
    // Last entry number given out. It only grows, so a key that leaves its table and comes back is
    // listed at its new place.
    unsigned long entries = 0;
};

Content &content() {
    static Content *c = new Content;  // lives for the whole process
    return *c;
}

symbol *sym(const char *s) { return gensym(s); }

// Before the object exists, or after it is freed, the message is dropped.
void notify(symbol *msg, void *data) {
    if (t_kivwindow *x = content().object) object_notify(x, msg, data);
}

// The data is the address of a local zero, valid only during the call. "kivwindow_updated"
// differs: it carries its number in the pointer itself.
void notify_zero(const char *msg) {
    long zero = 0;
    notify(sym(msg), &zero);
}

// ---- who has posted ------------------------------------------------------------------------

void forget_counted_object(void *object, void *) {
    Content &c = content();
    std::lock_guard<std::mutex> guard(c.tables_lock);
    c.object_counts.erase(object);
    if (!c.patchers.count(object)) c.entered.erase(object);
}

// Mirror of forget_counted_object: the entry number survives while the same address is still
// counted as a poster.
void forget_patcher(void *patcher, void *) {
    Content &c = content();
    std::lock_guard<std::mutex> guard(c.tables_lock);
    c.patchers.erase(patcher);
    if (!c.object_counts.count(patcher)) c.entered.erase(patcher);
}

// Counts n posts of one poster (its class name, its patcher when that has a
// name, the object itself) in the tables.
void count_posts(symbol *classname, void *object, void *patcher, bool named, long n) {
    bool watch_patcher = false, watch_object = false;
    {
        Content &c = content();
        std::lock_guard<std::mutex> guard(c.tables_lock);
        long &classes = c.class_counts[classname];
        // The lookup inserts a missing class with count 0, so zero here means the class is new to
        // the table and needs an entry number.
        if (classes == 0) c.entered[classname] = ++c.entries;
        classes += n;
        if (named) watch_patcher = c.patchers.insert(patcher).second;
        long &objects = c.object_counts[object];
        watch_object = objects == 0;
        objects += n;
        if (watch_patcher) c.entered[patcher] = ++c.entries;
        if (watch_object) c.entered[object] = ++c.entries;
    }
    // Free watches make the tables forget what is freed (outside the lock:
    // a watch may run at once when the object is going).
    if (watch_patcher) obex_watch_free(patcher, forget_patcher, nullptr);
    if (watch_object) obex_watch_free(object, forget_counted_object, nullptr);
}

// Posts listed one after another by the same poster, counted together when
// the run ends (once per batch at least): the tables' lock and lookups are
// taken once per run instead of once per post.
struct CountRun {
    symbol *classname = nullptr;
    void *object = nullptr;
    void *patcher = nullptr;
    bool named = false;
    long n = 0;

    // Must be called by whoever fills a run, as nothing does it on destruction. Resetting n makes
    // a second call harmless.
    void end() {
        if (n > 0) count_posts(classname, object, patcher, named, n);
        n = 0;
    }
    void add(kivwindow_post *p) {
        // Looks the poster up without entering it. A post whose object has been freed or that has
        // no class name is not counted, and it does not break the run either: A, freed, A still
        // ends as one run of 2.
        void *o = kivwindow_registerobject(p->object, false);
        if (!o || !p->classname) return;
        if (n > 0 && o == object && p->classname == classname) {
            n++;
            return;
        }
        // The previous run has to be stored before its fields are overwritten. Posts by A, A, B, A
        // therefore give three calls of count_posts, with 2, 1 and 1.
        end();
        classname = p->classname;
        object = o;
        patcher = kivwindow_patcherof(o);
        named = false;
        // The patcher and its name are looked up once per run, so a patcher with an empty or
        // absent name is not entered in the table.
        if (patcher) {
            symbol *name = object_attr_getsym(patcher, sym("name"));
            named = name && name->name[0];
        }
        n = 1;
    }
};

void countpost(kivwindow_post *p) {
    CountRun run;
    run.add(p);
    run.end();
}

// Appends a record to the list, its count joining the run.
void listpost(kivwindow_post *post, CountRun &run) {
    content().posts.push_back(post);
    run.add(post);
}

// Run before the record is freed, since it reads the record's object and class name. Counts that
// reach zero leave their table, so the listings no longer show them; a poster that is no longer
// registered changes nothing. Patchers are left alone because their set cannot tell whether
// another post still refers to one.
void uncountpost(kivwindow_post *p) {
    void *object = kivwindow_registerobject(p->object, false);
    if (!object || !p->classname) return;
    Content &c = content();
    std::lock_guard<std::mutex> guard(c.tables_lock);
    auto k = c.class_counts.find(p->classname);
    if (k != c.class_counts.end() && --k->second <= 0) c.class_counts.erase(k);
    auto o = c.object_counts.find(object);
    if (o != c.object_counts.end() && --o->second <= 0) c.object_counts.erase(o);
}

// ---- line assembly ---------------------------------------------------------------------------

void append_text(kivwindow_post *p, const char *text) { kivwindow_post_appendtext(p, text); }

// ---- the "kivwindow" object ------------------------------------------------------------------

void *kw_getsize(t_kivwindow *, int32_t *count) {
    if (count) *count = int32_t(kivwindow_getsize());
    return nullptr;
}

// Any of the output pointers may be null. For an index outside the list only the object is cleared
// and the other outputs keep what they held. The record, name and text are borrowed, and a record
// and its text last only until the post is cleared or deleted.
void *kw_getdata(t_kivwindow *, long index, kivwindow_post **record, void **object, void **extra,
                 const char **name, const char **text, int32_t *kind) {
    kivwindow_post *p = kivwindow_getpost(index);
    if (!p) {
        if (object) *object = nullptr;
        return nullptr;
    }
    if (record) *record = p;
    // Null when the poster has been freed since, so a client never receives a stale object from an
    // old post.
    if (object) *object = kivwindow_registerobject(p->object, false);
    if (extra) *extra = p->extra;
    if (name) *name = p->name ? p->name->name : "";
    if (text) *text = p->text ? p->text : "";
    if (kind) *kind = p->kind;
    return nullptr;
}

void *kw_clear(t_kivwindow *) {
    kivwindow_clear();
    return nullptr;
}

void *kw_getalltext(t_kivwindow *, kivwindow_textbuffer *buffer) {
    kivwindow_getalltext(buffer);
    return nullptr;
}

// On "free" the sender is dropped from the posting table and from both tables here, whichever of
// them it was in.
void *kw_notify(t_kivwindow *, symbol *, symbol *msg, void *sender, void *) {
    if (msg == sym("free") && sender) {
        kivwindow_postingobject_forget(sender);
        forget_counted_object(sender, nullptr);
        forget_patcher(sender, nullptr);
    }
    return nullptr;
}

// Adapter giving kivwindow_clear the form of a deferred call; its arguments are unused.
void clear_run(void *, symbol *, long, atom *) { kivwindow_clear(); }

void register_window_classes_none() {}

}  // namespace

// Starts at an empty function so that kivwindow_content_init can call it without a null test. A
// replacement has to be installed before the first successful init, since it is called once per
// process.
void (*kivwindow_register_window_classes_hook)() = register_window_classes_none;

// ---- the content object ------------------------------------------------------------------------

void *kivwindow_content_init() {
    // Calling again answers the existing object. The internal console content object, which owns
    // the FIFO, is created first.
    Content &c = content();
    if (c.object) return c.object;
    kivwindow_initclass();
    if (!c.cls) {
        class_record *k = class_new("kivwindow", nullptr, nullptr, long(sizeof(t_kivwindow)), nullptr, 0);
        if (!k) return nullptr;
        class_addmethod(k, as_method(&kw_getsize), "getsize", atomtype_cant, 0);
        class_addmethod(k, as_method(&kw_getdata), "getdata", atomtype_cant, 0);
        class_addmethod(k, as_method(&kw_clear), "clear", atomtype_cant, 0);
        class_addmethod(k, as_method(&kw_getalltext), "getalltext", atomtype_cant, 0);
        class_addmethod(k, as_method(&kw_notify), "notify", atomtype_cant, 0);
        class_register(sym("nobox"), k);
        c.cls = k;
        // Symbols the console's parts use.
        sym("now");
        sym("kivwindow_updated");
        sym("kivwindow_posttext");
    }
    auto *x = static_cast<t_kivwindow *>(object_alloc(c.cls));
    if (!x) return nullptr;
    object_register_unique(sym("nobox"), sym("kivwindow"), x);
    sym("__kivwindow__")->thing = x;
    // Stored before the hook below runs, so the classes registered there can already find the
    // content object.
    c.object = x;
    static bool classes_registered = false;
    if (!classes_registered) {
        classes_registered = true;
        kivwindow_register_window_classes_hook();
    }
    return x;
}

void *kivwindow_content_object() { return content().object; }

void kivwindow_content_free() {
    Content &c = content();
    // Listening ends first: the previous queue hooks are back before the list and the object go
    // away.
    kivwindow_content_listen(false);
    // A shown open line is also in the list and is freed by the loop below; only an unshown one
    // needs freeing here.
    if (c.pending && !c.pending->shown) kivwindow_post_free(c.pending);
    c.pending = nullptr;
    for (kivwindow_post *p : c.posts) kivwindow_post_free(p);
    c.posts.clear();
    c.seen = c.seen_errors = 0;
    if (c.object) {
        // The symbol is cleared only while it still points at this object, so a value put there by
        // someone else is kept.
        if (sym("__kivwindow__")->thing == c.object) sym("__kivwindow__")->thing = nullptr;
        object_free(c.object);
        c.object = nullptr;
    }
}

void kivwindow_content_listen(bool on) {
    Content &c = content();
    // Without this test a second call with true would save the hooks installed here as the
    // previous ones, and stopping would then put back the wrong functions.
    if (on == c.listening) return;
    QueueHooks &h = queue_hooks();
    if (on) {
        kivwindow_content_init();
        c.listening = true;
        c.saved_flush = h.console_flush;
        c.saved_refresh = h.console_refresh;
        // Captures nothing, so it converts to the plain function pointer the hook needs; the
        // console is looked up again at each call.
        h.console_flush = [] { kivwindow_flush(kivwindow_get()); };
        h.console_refresh = [] { kivwindow_refresh(kivwindow_get()); };
        // What was posted before is waiting in the FIFO.
        if (kivwindow *console = kivwindow_get(); kivwindow_fifo_count(kivwindow_getfifo(console)) > 0)
            kivwindow_wakeflush(console);
    } else {
        c.listening = false;
        h.console_flush = c.saved_flush;
        h.console_refresh = c.saved_refresh;
    }
}

// The stream is neither opened nor closed here, so it has to stay open until another one or null
// is set.
void kivwindow_content_echo(std::FILE *out) { content().echo.store(out); }

// ---- the flush ----------------------------------------------------------------------------------

void kivwindow_flush(kivwindow *console) {
    if (!console) return;
    Content &c = content();
    c.passes.fetch_add(1, std::memory_order_relaxed);
    kivwindow_fifo *fifo = kivwindow_getfifo(console);
    kivwindow_post **batch = nullptr;
    const long n = kivwindow_fifo_popall(fifo, &batch);
    if (n <= 0) return;
    // Written before kivwindow_receive, which takes ownership of the records and may free some.
    // The stream is read once, so a change from another thread cannot split a batch.
    if (std::FILE *echo = c.echo.load()) {
        for (long i = 0; i < n; i++) console_post_write(echo, batch[i]);
        std::fflush(echo);
    }
    bool changed = kivwindow_receive(console, batch, n);
    // Frees only the block of pointers; the records now belong to the list or the open line, or
    // are already gone.
    sysmem_freeptr(batch);
    // A flood is reported now, while the queue has just been emptied: the
    // report's own post finds room and is listed in this pass. Left to its
    // deferred call, posters still flooding would have filled the queue
    // again and the report would be dropped with the rest.
    if (kivwindow_overflow_pending(console)) {
        kivwindow_overflow_report(console);
        batch = nullptr;
        const long more = kivwindow_fifo_popall(fifo, &batch);
        if (more > 0) {
            if (std::FILE *echo = c.echo.load()) {
                for (long i = 0; i < more; i++) console_post_write(echo, batch[i]);
                std::fflush(echo);
            }
            // The call stands first on purpose: with changed on the left, a first batch that had
            // changed something would skip this one, and its records would be neither listed nor
            // freed.
            changed = kivwindow_receive(console, batch, more) || changed;
        }
        sysmem_freeptr(batch);
    }
    // Sent once per pass, after both batches, so clients update once and not for each post.
    if (changed) notify_zero("add");
    if (kivwindow_fifo_count(fifo) > 0) kivwindow_wakeflush(console);
}

long kivwindow_flush_passes() { return content().passes.load(std::memory_order_relaxed); }

// Takes ownership of every record in the batch: each is listed, kept as the open line, or merged
// and freed. Partial "a", partial "b" and complete "c" give one listed record reading "a b c", the
// first one. The open line outlives the call, so a line may be spread over several batches.
// Answers whether the listed posts changed.
bool kivwindow_receive(kivwindow *, kivwindow_post **batch, long count) {
    Content &c = content();
    bool changed = false;
    CountRun run;
    for (long i = 0; i < count; i++) {
        kivwindow_post *p = batch[i];
        if (!p) continue;
        const uint8_t flags = p->lineflags;
        void *object = kivwindow_registerobject(p->object, false);
        void *pending_object = c.pending ? kivwindow_registerobject(c.pending->object, false) : nullptr;
        const bool closes = (flags & POSTLINE_COMPLETE) ||
                            ((flags & POSTLINE_OBJECTCHANGE) && c.pending && object != pending_object);
        if (closes) {
            if (c.pending) {
                append_text(c.pending, p->text);
                kivwindow_post_free(p);
                // A line already shown is in the list. Listing it again would make clearing free
                // it twice.
                if (!c.pending->shown) listpost(c.pending, run);
                c.pending = nullptr;
            } else {
                listpost(p, run);
            }
            changed = true;
            continue;
        }
        bool used = false;
        if (flags & POSTLINE_PARTIAL) {
            if (c.pending) {
                append_text(c.pending, p->text);
                kivwindow_post_free(p);
                changed = true;  // a listed pending line reads differently now
            } else {
                c.pending = p;
            }
            used = true;
        }
        // Shows the open line without closing it: later fragments go on extending the same listed
        // record. The flag is set together with the listing because clearing and freeing use it to
        // tell who owns the record. A record that is both partial and an end becomes the open line
        // above and is listed here at once.
        if ((flags & POSTLINE_END) && c.pending && !c.pending->shown) {
            c.pending->shown = 1;
            listpost(c.pending, run);
            changed = true;
        }
        if (!used) kivwindow_post_free(p);
    }
    run.end();
    return changed;
}

// Compares the list size with the last refresh and sends nothing when it is equal, so text added
// to an already listed line is not announced here. The data is 1, or -1 when the error count has
// changed too: going from 10 posts and 2 errors to 12 posts and 3 errors sends -1.
void kivwindow_refresh(kivwindow *console) {
    Content &c = content();
    const long size = long(c.posts.size());
    if (size == c.seen) return;
    c.seen = size;
    long data = 1;
    const long errors = kivwindow_getnonplaincount(console);
    if (errors != c.seen_errors) {
        c.seen_errors = errors;
        data = -1;
    }
    notify(sym("kivwindow_updated"), reinterpret_cast<void *>(data));
}

// ---- the list -------------------------------------------------------------------------------------

void kivwindow_addpost(kivwindow *, kivwindow_post *post) {
    if (!post) return;
    content().posts.push_back(post);
    countpost(post);
}

long kivwindow_getsize() { return long(content().posts.size()); }

// The record stays owned by the list, so the pointer must not be kept across a clear or a
// deletion.
kivwindow_post *kivwindow_getpost(long index) {
    Content &c = content();
    if (index < 0 || index >= long(c.posts.size())) return nullptr;
    return c.posts[size_t(index)];
}

kivwindow_post *kivwindow_pendingline() { return content().pending; }

// The records are moved out first, so the list is already empty while they are uncounted and
// freed. The totals are reset before the notifications, so a client that reads back at once sees
// an empty list. The null data of "kivwindow_updated" tells a clear from the 1 or -1 of a refresh.
void kivwindow_clear() {
    Content &c = content();
    if (c.pending && !c.pending->shown) kivwindow_post_free(c.pending);
    c.pending = nullptr;
    PostList posts;
    posts.swap(c.posts);
    for (kivwindow_post *p : posts) {
        uncountpost(p);
        kivwindow_post_free(p);
    }
    // The list keeps its storage for the next posts.
    if (c.posts.empty()) {
        posts.clear();
        c.posts.swap(posts);
    }
    kivwindow_setnonplaincount(kivwindow_get(), 0);
    c.seen = 0;
    c.seen_errors = 0;
    notify(sym("kivwindow_updated"), nullptr);
    notify_zero("clear");
}

// From another thread the clear is only queued, so the list may still be full when this returns.
void kivwindow_clearall() {
    if (systhread_ismainthread()) {
        kivwindow_clear();
        return;
    }
    if (!defer_low(nullptr, as_method(&clear_run), nullptr, 0, nullptr)) return;
}

// The given pointers are compared with the list and never followed, so duplicates and records no
// longer listed do no harm. The remaining posts keep their order.
void kivwindow_deleteposts(const std::vector<kivwindow_post *> &posts) {
    Content &c = content();
    std::unordered_set<kivwindow_post *> doomed(posts.begin(), posts.end());
    PostList kept;
    kept.reserve(c.posts.size());
    for (kivwindow_post *p : c.posts) {
        if (!doomed.count(p)) {
            kept.push_back(p);
            continue;
        }
        if (p == c.pending) c.pending = nullptr;  // the open line goes with its listed row
        uncountpost(p);
        kivwindow_post_free(p);
    }
    c.posts.swap(kept);
    // With 10 posts seen and 3 deleted, seen becomes 7. Left at 10, three new posts would bring
    // the size back to 10 and the next refresh would take that for no change.
    if (c.seen > long(c.posts.size())) c.seen = long(c.posts.size());
    notify_zero("clear");
}

namespace {

// One line per post, as "name: text", or the text alone for an empty name. The kind is not
// written, unlike in the console's drain. A pointer and a count let it serve both a vector and the
// large store.
std::string posts_text(kivwindow_post *const *posts, size_t count) {
    std::string out;
    for (size_t i = 0; i < count; i++) {
        const kivwindow_post *p = posts[i];
        if (!p) continue;
        if (p->name && p->name->name[0]) {
            out += p->name->name;
            out += ": ";
        }
        if (p->text) out += p->text;
        out += '\n';
    }
    return out;
}

}  // namespace

std::string kivwindow_poststext(const std::vector<kivwindow_post *> &posts) {
    return posts_text(posts.data(), posts.size());
}

std::string kivwindow_alltext() { return posts_text(content().posts.data(), content().posts.size()); }

// Fills a buffer the caller can use again, which grows but never shrinks. The size includes the
// terminating zero, so an empty list gives size 1. Without memory it answers false and leaves the
// buffer's fields as they were.
bool kivwindow_getalltext(kivwindow_textbuffer *b) {
    if (!b) return false;
    const std::string text = kivwindow_alltext();
    const long needed = long(text.size()) + 1;
    if (b->capacity < needed || !b->data) {
        // Doubles from the present capacity, or from 1: a buffer of 64 that needs 100 bytes grows
        // to 128.
        long capacity = b->capacity > 0 ? b->capacity : 1;
        while (capacity < needed) capacity *= 2;
        char *data = static_cast<char *>(b->data ? sysmem_resizeptr(b->data, capacity) : sysmem_newptr(capacity));
        if (!data) return false;
        b->data = data;
        b->capacity = capacity;
    }
    std::memcpy(b->data, text.c_str(), size_t(needed));
    b->size = needed;
    return true;
}

// With enter false this is only a lookup by address, which is why it can be used on the object of
// an old record. With enter true an unknown but valid object is added, and the table is asked
// again because entering may not have taken effect.
void *kivwindow_registerobject(void *object, bool enter) {
    if (!object) return nullptr;
    if (kivwindow_postingobject_exists(object)) return object;
    if (!enter || !object_is_valid(object)) return nullptr;
    kivwindow_postingobject_enter(object);
    return kivwindow_postingobject_exists(object) ? object : nullptr;
}

// Looks under "#P" in the object itself first, then in the object it holds, if a provider for that
// is installed. Null when neither has one.
void *kivwindow_patcherof(void *object) {
    if (!object || !object_is_valid(object)) return nullptr;
    static symbol *const s_P = gensym("#P");
    void *patcher = nullptr;
    if (object_obex_lookup(object, s_P, &patcher) == KIV_ERR_NONE && patcher) return patcher;
    if (void *held = attribute_seams().box_heldobject ? attribute_seams().box_heldobject(object) : nullptr) {
        if (held != object && object_is_valid(held) && object_obex_lookup(held, s_P, &patcher) == KIV_ERR_NONE)
            return patcher;
    }
    return nullptr;
}

long kivwindow_classcount(symbol *classname) {
    Content &c = content();
    std::lock_guard<std::mutex> guard(c.tables_lock);
    // Uses find and not the index operator, which would insert the class with count 0 and make it
    // appear in kivwindow_classes.
    auto it = c.class_counts.find(classname);
    return it == c.class_counts.end() ? 0 : it->second;
}

long kivwindow_objectcount(void *object) {
    Content &c = content();
    std::lock_guard<std::mutex> guard(c.tables_lock);
    auto it = c.object_counts.find(object);
    return it == c.object_counts.end() ? 0 : it->second;
}

bool kivwindow_haspatcher(void *patcher) {
    Content &c = content();
    std::lock_guard<std::mutex> guard(c.tables_lock);
    return c.patchers.count(patcher) != 0;
}

namespace {

// The keys of a table in the order they entered it.
template <typename Key, typename Table>
std::vector<Key> listing(const Table &table) {
    Content &c = content();
    std::lock_guard<std::mutex> guard(c.tables_lock);
    std::vector<std::pair<unsigned long, Key>> keyed;
    for (const auto &entry : table) {
        Key key;
        if constexpr (std::is_same_v<typename Table::value_type, Key>)
            key = entry;
        else
            key = entry.first;
        auto it = c.entered.find(key);
        keyed.emplace_back(it == c.entered.end() ? 0 : it->second, key);
    }
    std::sort(keyed.begin(), keyed.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    std::vector<Key> keys;
    keys.reserve(keyed.size());
    for (const auto &k : keyed) keys.push_back(k.second);
    return keys;
}

}  // namespace

// These answer copies. An object or patcher may be freed after the lock is released, so check a
// pointer before using it.
std::vector<symbol *> kivwindow_classes() { return listing<symbol *>(content().class_counts); }
std::vector<void *> kivwindow_patchers() { return listing<void *>(content().patchers); }
std::vector<void *> kivwindow_objects() { return listing<void *>(content().object_counts); }

}  // namespace kiv
