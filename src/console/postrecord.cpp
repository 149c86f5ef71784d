// Console post records: made on the posting thread from an object and a text,
// with the name shown for the poster, and the table of objects that have posted.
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
};

PostingObjects &posting_objects() {
    static PostingObjects *table = new PostingObjects;  // lives for the whole process
    return *table;
}

// Enters a posting object; true when it was not in the table before.
bool register_posting_object(void *object) {
    PostingObjects &t = posting_objects();
    std::lock_guard<std::mutex> guard(t.lock);
    return t.objects.insert(object).second;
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
    std::lock_guard<std::mutex> guard(t.lock);
    return t.objects.count(object) != 0;
}

void kivwindow_postingobject_forget(void *object) {
    if (!object) return;
    PostingObjects &t = posting_objects();
    std::lock_guard<std::mutex> guard(t.lock);
    t.objects.erase(object);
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
    auto *post = static_cast<kivwindow_post *>(sysmem_newptrclear(sizeof(kivwindow_post)));
    if (!post) return nullptr;
    if (object && !object_is_valid(object)) object = nullptr;
    post->object = object;
    post->name = kivwindow_postname(object);
    if (object && register_posting_object(object)) {
        if (kivwindow *console = kivwindow_get()) kivwindow_attach_hook(console, object);
    }
    if (!text) text = "";
    const size_t n = length_without_line_ends(text);
    if (auto *copy = static_cast<char *>(sysmem_newptr(n + 1))) {
        std::memcpy(copy, text, n);
        copy[n] = '\0';
        post->text = copy;
    } else if (auto *none = static_cast<char *>(sysmem_newptrclear(1))) {
        post->text = none;  // the text could not be copied: the record shows an empty line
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
    if (post->text) sysmem_freeptr(post->text);
    sysmem_freeptr(post);
}

}  // namespace kiv
