// Console post records: made on the posting thread from an object and a text,
// with the name shown for the poster, and the table of objects that have posted.
//
// Records live in slots of fixed size that the console keeps for the whole
// process: a freed slot goes back to a free list and the next post takes it,
// so a flood after a clear takes no new memory, and a text that fits the slot
// is carried inline (one slot per post, no second block). Longer texts have a
// block of their own from the system allocator.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_set>

#include "console/console.h"
#include "kernel/kernel.h"
#include "kiv/object.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

namespace kiv {
namespace {

symbol *empty_symbol() { return sym_empty ? sym_empty : gensym(""); }

struct PostingObjects {
    std::mutex lock;
    std::unordered_set<void *> objects;
    // Advanced by every forget: an answer remembered at one value stays true
    // while the value has not moved (objects are only ever removed by forget).
    std::atomic<uint64_t> forgets{1};
};

// The last object this thread found (or entered) in the table, and the
// table's forget count then: a poster that posts line after line takes the
// table's lock once.
struct KnownPoster {
    void *object = nullptr;
    uint64_t forgets = 0;
};
thread_local KnownPoster t_known;

// ---- record slots ------------------------------------------------------------------------

constexpr size_t kSlotBytes = 128;
constexpr size_t kInlineText = kSlotBytes - sizeof(kivwindow_post);
constexpr size_t kSlotsPerSlab = 512;

union Slot {
    struct {
        kivwindow_post post;
        char text[kInlineText];
    } record;
    Slot *next;  // while the slot is free
};
static_assert(sizeof(Slot) == kSlotBytes, "a slot is a record and its inline text");

struct SlotPool {
    std::mutex lock;
    Slot *free = nullptr;
    // Slots not yet handed out in the newest slab.
    Slot *fresh = nullptr;
    size_t fresh_left = 0;
};

SlotPool &slot_pool() {
    static SlotPool *pool = new SlotPool;  // lives for the whole process, as its slabs do
    return *pool;
}

Slot *take_slot() {
    SlotPool &pool = slot_pool();
    std::lock_guard<std::mutex> guard(pool.lock);
    if (Slot *s = pool.free) {
        pool.free = s->next;
        return s;
    }
    if (pool.fresh_left == 0) {
        auto *slab = static_cast<Slot *>(std::malloc(kSlotsPerSlab * sizeof(Slot)));
        if (!slab) return nullptr;
        pool.fresh = slab;
        pool.fresh_left = kSlotsPerSlab;
    }
    pool.fresh_left--;
    return pool.fresh++;
}

void give_slot(Slot *s) {
    SlotPool &pool = slot_pool();
    std::lock_guard<std::mutex> guard(pool.lock);
    s->next = pool.free;
    pool.free = s;
}

Slot *slot_of(kivwindow_post *post) { return reinterpret_cast<Slot *>(post); }
char *inline_text(kivwindow_post *post) { return slot_of(post)->record.text; }

// Gives the record the n bytes at text (plus a terminating zero): inline when
// they fit, else in a block of their own. False without memory (the record's
// text is left alone).
bool store_text(kivwindow_post *post, const char *a, size_t na, const char *b, size_t nb, bool gap) {
    const size_t n = na + (gap ? 1 : 0) + nb;
    char *inl = inline_text(post);
    char *to = n < kInlineText ? inl : static_cast<char *>(std::malloc(n + 1));
    if (!to) return false;
    // Moving within the inline text (appending to it) keeps its first part in place.
    if (a != to) std::memmove(to, a, na);
    if (gap) to[na] = ' ';
    std::memcpy(to + na + (gap ? 1 : 0), b, nb);
    to[n] = '\0';
    if (post->text && post->text != inl && post->text != to) std::free(post->text);
    post->text = to;
    return true;
}

PostingObjects &posting_objects() {
    static PostingObjects *table = new PostingObjects;  // lives for the whole process
    return *table;
}

// Enters a posting object; true when it was not in the table before.
bool register_posting_object(void *object) {
    PostingObjects &t = posting_objects();
    if (t_known.object == object && t_known.forgets == t.forgets.load(std::memory_order_acquire)) return false;
    std::lock_guard<std::mutex> guard(t.lock);
    const bool entered = t.objects.insert(object).second;
    t_known = {object, t.forgets.load(std::memory_order_relaxed)};
    return entered;
}

// The text's length less every trailing carriage return and line feed.
size_t length_without_line_ends(const char *text) {
    size_t n = std::strlen(text);
    while (n > 0 && (text[n - 1] == '\r' || text[n - 1] == '\n')) n--;
    return n;
}

}  // namespace

bool kivwindow_postingobject_exists(void *object) {
    if (!object) return false;
    PostingObjects &t = posting_objects();
    if (t_known.object == object && t_known.forgets == t.forgets.load(std::memory_order_acquire)) return true;
    std::lock_guard<std::mutex> guard(t.lock);
    if (t.objects.count(object) == 0) return false;
    t_known = {object, t.forgets.load(std::memory_order_relaxed)};
    return true;
}

void kivwindow_postingobject_forget(void *object) {
    if (!object) return;
    PostingObjects &t = posting_objects();
    std::lock_guard<std::mutex> guard(t.lock);
    t.objects.erase(object);
    t.forgets.fetch_add(1, std::memory_order_release);
}

void kivwindow_postingobject_enter(void *object) {
    if (!object) return;
    if (register_posting_object(object)) {
        if (kivwindow *console = kivwindow_get()) kivwindow_attach_hook(console, object);
    }
}

symbol *kivwindow_postname(void *object) {
    if (!object || !object_is_valid(object)) return empty_symbol();
    static symbol *const s_postname = gensym("postname");
    static symbol *const s_jpatcher = gensym("jpatcher");
    static symbol *const s_patcher = gensym("patcher");
    symbol *empty = empty_symbol();
    symbol *name = nullptr;
    object_method(object, s_postname, &name);
    if (!name || name == empty) {
        name = object_classname(object);
        if (!name) name = empty;
    }
    return name == s_jpatcher ? s_patcher : name;
}

kivwindow_post *kivwindow_post_new(void *object, long kind, long flags, const char *text, long value, void *extra) {
    Slot *slot = take_slot();
    if (!slot) return nullptr;
    kivwindow_post *post = &slot->record.post;
    *post = kivwindow_post{};
    if (object && !object_is_valid(object)) object = nullptr;
    post->object = object;
    post->name = kivwindow_postname(object);
    if (object && register_posting_object(object)) {
        if (kivwindow *console = kivwindow_get()) kivwindow_attach_hook(console, object);
    }
    if (!text) text = "";
    if (!store_text(post, "", 0, text, length_without_line_ends(text), false)) {
        post->text = inline_text(post);  // the text could not be copied: the record shows an empty line
        post->text[0] = '\0';
    }
    post->kind = static_cast<int8_t>(kind);
    post->lineflags = static_cast<uint8_t>(flags);
    post->shown = 0;
    post->value = static_cast<int32_t>(value);
    post->extra = extra;
    post->posttime = kivwindow_posttime_hook();
    post->classname = object ? object_classname(object) : nullptr;
    return post;
}

void kivwindow_post_free(kivwindow_post *post) {
    if (!post) return;
    if (post->text && post->text != inline_text(post)) std::free(post->text);
    give_slot(slot_of(post));
}

bool kivwindow_post_appendtext(kivwindow_post *post, const char *text) {
    if (!post) return false;
    const char *old = post->text ? post->text : "";
    if (!text) text = "";
    const size_t a = std::strlen(old);
    return store_text(post, old, a, text, std::strlen(text), a != 0);
}

}  // namespace kiv
