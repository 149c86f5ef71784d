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
#include <vector>

#include "console/console.h"
#include "kernel/kernel.h"
#include "kiv/object.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "os/bigarray.h"

#if defined(__SANITIZE_ADDRESS__)
#define KIV_RECORD_PER_BLOCK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KIV_RECORD_PER_BLOCK 1
#endif
#endif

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
[[maybe_unused]] constexpr size_t kSlotsPerSlab = 512;
[[maybe_unused]] constexpr size_t kSlotsPerLargeSlab = os::bigmem_step / kSlotBytes;

struct Slot {
    struct {
        kivwindow_post post;
        char text[kInlineText];
    } record;
};
static_assert(sizeof(Slot) == kSlotBytes, "a slot is a record and its inline text");

#ifdef KIV_RECORD_PER_BLOCK
// Under the address sanitizer each record is a block of its own, so that a
// record used after it was destroyed is caught.
Slot *take_slot() { return static_cast<Slot *>(std::malloc(sizeof(Slot))); }
void give_slot(Slot *s) { std::free(s); }
#else
struct SlotPool {
    std::mutex lock;
    std::vector<Slot *> slabs;  // every slab, kept for the whole process
    // Free slots as an array of addresses: handing out a group reads no slot
    // (a list threaded through the slots would read each one, cold after a
    // flood).
    os::bigarray<Slot *> free;
    // Slots not yet handed out in the newest slab.
    Slot *fresh = nullptr;
    size_t fresh_left = 0;
};

SlotPool &slot_pool() {
    static SlotPool *pool = new SlotPool;  // lives for the whole process, as its slabs do
    return *pool;
}

// Each thread keeps a few free slots of its own and trades them with the
// pool in groups, so a post takes no lock most of the time; a thread that
// ends gives its slots back.
constexpr size_t kCacheGroup = 32;

struct SlotCache {
    Slot *slots[2 * kCacheGroup + 1];
    size_t count = 0;
    ~SlotCache() { give_back(count); }

    // Gives the newest n slots back to the pool. Without memory for the
    // pool's array they stay here.
    void give_back(size_t n) {
        if (n == 0) return;
        SlotPool &pool = slot_pool();
        std::lock_guard<std::mutex> guard(pool.lock);
        try {
            pool.free.append(slots + count - n, slots + count);
        } catch (...) {
            return;
        }
        count -= n;
    }

    // Takes up to a group of slots from the pool; false when none is left.
    bool refill() {
        SlotPool &pool = slot_pool();
        std::lock_guard<std::mutex> guard(pool.lock);
        while (count < kCacheGroup && !pool.free.empty()) {
            slots[count++] = pool.free.back();
            pool.free.pop_back();
        }
        while (count < kCacheGroup) {
            if (pool.fresh_left == 0) {
                // The first slab is small: most programs post a few lines.
                // Later ones are large stores, which a flood fills at one
                // page fault per 2 MB; without one a small slab serves.
                size_t slots = kSlotsPerLargeSlab;
                auto *slab = pool.slabs.empty() ? nullptr : static_cast<Slot *>(os::bigmem_map(slots * sizeof(Slot)));
                if (!slab) {
                    slots = kSlotsPerSlab;
                    slab = static_cast<Slot *>(std::malloc(slots * sizeof(Slot)));
                }
                if (!slab) break;
                try {
                    pool.slabs.push_back(slab);
                } catch (...) {
                    if (slots == kSlotsPerSlab)
                        std::free(slab);
                    else
                        os::bigmem_unmap(slab, slots * sizeof(Slot));
                    break;
                }
                pool.fresh = slab;
                pool.fresh_left = slots;
            }
            pool.fresh_left--;
            slots[count++] = pool.fresh++;
        }
        return count > 0;
    }
};
thread_local SlotCache t_slots;

Slot *take_slot() {
    SlotCache &cache = t_slots;
    if (cache.count == 0 && !cache.refill()) return nullptr;
    Slot *s = cache.slots[--cache.count];
    // The next post's slot is likely cold after a flood: start fetching it now.
    if (cache.count > 0) {
        const char *next = reinterpret_cast<const char *>(cache.slots[cache.count - 1]);
        __builtin_prefetch(next, 1);
        __builtin_prefetch(next + 64, 1);
    }
    return s;
}

void give_slot(Slot *s) {
    SlotCache &cache = t_slots;
    if (cache.count >= 2 * kCacheGroup) cache.give_back(kCacheGroup);
    if (cache.count < 2 * kCacheGroup + 1) {
        cache.slots[cache.count++] = s;
        return;
    }
    // The pool could not take slots back: this one is kept aside for good.
}
#endif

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

namespace {

// The name shown for a valid object whose class name is classname.
symbol *postname_of(void *object, symbol *classname) {
    static symbol *const s_postname = gensym("postname");
    static symbol *const s_jpatcher = gensym("jpatcher");
    static symbol *const s_patcher = gensym("patcher");
    symbol *empty = empty_symbol();
    symbol *name = nullptr;
    object_method(object, s_postname, &name);
    if (!name || name == empty) {
        name = classname;
        if (!name) name = empty;
    }
    return name == s_jpatcher ? s_patcher : name;
}

}  // namespace

symbol *kivwindow_postname(void *object) {
    if (!object || !object_is_valid(object)) return empty_symbol();
    return postname_of(object, object_classname(object));
}

kivwindow_post *kivwindow_post_new(void *object, long kind, long flags, const char *text, long value, void *extra) {
    Slot *slot = take_slot();
    if (!slot) return nullptr;
    kivwindow_post *post = &slot->record.post;
    *post = kivwindow_post{};
    if (object && !object_is_valid(object)) object = nullptr;
    post->object = object;
    post->classname = object ? object_classname(object) : nullptr;
    post->name = object ? postname_of(object, post->classname) : empty_symbol();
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
