// The text object class "string": a growable zero-terminated UTF-8 text in a
// kernel block owned by the object, with its messages (append, replace,
// value as atoms or text, cloning, serialising into a handle).
#include "kernel/string.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>

#include "kernel/atom_internal.h"
#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kiv/sysmem.h"
#include "kiv/symbol.h"

namespace kiv {
namespace {

// Appending grows the block this far beyond the need, so that a run of short
// appends reallocates rarely.
constexpr uint64_t kAppendSlack = 512;

std::atomic<class_record *> g_string_class{nullptr};

// ---- seam defaults ------------------------------------------------------------------------

kiv_err no_setparse(long *count, atom **, const char *) {
    if (count) *count = 0;
    return KIV_ERR_GENERIC;
}
kiv_err no_gettext(long, atom *, long *, char **, long) { return KIV_ERR_GENERIC; }
char *no_replaceall(const char *, const char *, const char *, long) { return nullptr; }

StringSeams g_seams = {no_setparse, no_gettext, no_replaceall};

// ---- helpers -------------------------------------------------------------------------------

uint32_t capped_size(uint64_t size) { return uint32_t(std::min<uint64_t>(size, STRING_MAXSIZE)); }

// Results of messages travel as pointer-sized values.
void *as_result(long value) { return reinterpret_cast<void *>(intptr_t(value)); }

// The text's length; never reads past the recorded size.
size_t text_length(const string *x) { return x->text ? strnlen(x->text, x->size) : 0; }

// A new block of min(length + 1, the largest size) bytes holding text and a terminator.
char *copy_text(const char *text, uint32_t *size) {
    uint32_t sz = capped_size(uint64_t(std::strlen(text)) + 1);
    auto *block = static_cast<char *>(sysmem_newptr(sz));
    if (!block) return nullptr;
    std::memcpy(block, text, sz - 1);
    block[sz - 1] = '\0';
    *size = sz;
    return block;
}

// A short text made with its string lives in the string's own block, right
// after its fields (no block of its own can start there); a longer one, or
// one that grows past its room, has a block of its own.
constexpr uint32_t kInlineTextMax = 960;
inline char *inline_room(string *x) { return reinterpret_cast<char *>(x + 1); }
inline bool text_inline(string *x) { return x->text && x->text == inline_room(x); }

// The text's block resized to want bytes (a text kept inline moves to a
// block of its own); null when it cannot be had, the old text staying.
char *resized_text(string *x, uint32_t want) {
    if (!text_inline(x)) return static_cast<char *>(sysmem_resizeptr(x->text, want));
    auto *block = static_cast<char *>(sysmem_newptr(want));
    if (block) std::memcpy(block, x->text, std::min(x->size, want));
    return block;
}

// Installs block as the string's text (freeing the old one unless it is the same).
void install_text(string *x, char *block, uint32_t size) {
    if (x->text && x->text != block && !text_inline(x)) sysmem_freeptr(x->text);
    x->text = block;
    x->size = block ? size : 0;
}

kiv_err reserve_imp(string *x, long size) {
    if (size <= 0 || uint64_t(size) <= x->size) return KIV_ERR_NONE;
    uint32_t want = capped_size(uint64_t(size));
    if (want <= x->size) return KIV_ERR_NONE;
    auto *block = resized_text(x, want);
    if (!block) return KIV_ERR_OUT_OF_MEMORY;  // the allocator has posted; the old text stays
    if (!x->text) block[0] = '\0';
    x->text = block;
    x->size = want;
    return KIV_ERR_NONE;
}

const char *append_imp(string *x, const char *text) {
    // Text taken from the string itself would move with a resized block.
    std::string own;
    if (x->text && text >= x->text && text < x->text + x->size) {
        own.assign(text);
        text = own.c_str();
    }
    size_t cur = text_length(x);
    size_t add = std::strlen(text);
    if (!x->text || uint64_t(cur) + add >= x->size) {
        uint32_t want = capped_size(uint64_t(x->size) + kAppendSlack + add);
        auto *block = want > x->size ? resized_text(x, want) : nullptr;
        if (block) {
            if (!x->text) block[0] = '\0';
            x->text = block;
            x->size = want;
        } else if (!x->text) {
            return nullptr;
        }
    }
    // Bounded by the size: at most size - 1 bytes in all, always terminated.
    size_t room = x->size > cur + 1 ? x->size - 1 - cur : 0;
    size_t n = std::min(add, room);
    std::memcpy(x->text + cur, text, n);
    x->text[cur + n] = '\0';
    return x->text;
}

long chop_imp(string *x, long count) {
    size_t len = text_length(x);
    if (!x->text || count <= 0) return long(len);
    // Whole UTF-8 characters: step back one byte, then over its continuation bytes.
    char *p = x->text + len;
    for (long i = 0; i < count && p > x->text; i++) {
        --p;
        while (p > x->text && (static_cast<unsigned char>(*p) & 0xC0) == 0x80) --p;
    }
    *p = '\0';
    return long(p - x->text);
}

void clear_imp(string *x) {
    if (x->text) x->text[0] = '\0';
}

// ---- messages ------------------------------------------------------------------------------
// All are called by direct dispatch with pointer-sized arguments.

void string_free(string *x) {
    if (x->text && !text_inline(x)) sysmem_freeptr(x->text);
    x->text = nullptr;
    x->size = 0;
}

void *m_getptr(string *x) { return x->text; }

void *m_reserve(string *x, long size) { return as_result(reserve_imp(x, size)); }

void *m_append(string *x, const char *text) {
    return text ? const_cast<char *>(append_imp(x, text)) : nullptr;
}

void *m_clear(string *x) {
    clear_imp(x);
    return nullptr;
}

void *m_replace(string *x, const char *text) {
    clear_imp(x);
    return text ? const_cast<char *>(append_imp(x, text)) : nullptr;
}

void *m_substitute(string *x, const char *find, const char *replacement, long ignorecase) {
    if (!x->text || !find || !replacement) return as_result(KIV_ERR_GENERIC);
    char *replaced = g_seams.replaceall(x->text, find, replacement, ignorecase);
    if (!replaced) return as_result(KIV_ERR_GENERIC);
    clear_imp(x);
    const char *r = append_imp(x, replaced);
    sysmem_freeptr(replaced);
    return as_result(r ? KIV_ERR_NONE : KIV_ERR_GENERIC);
}

void *m_chop(string *x, long count) { return as_result(chop_imp(x, count)); }

void *m_getvalueof(string *x, long *count, atom **atoms) {
    if (!count || !atoms) return as_result(KIV_ERR_INVALID_PTR);
    return as_result(g_seams.setparse(count, atoms, x->text ? x->text : ""));
}

void *m_setvalueof(string *x, long count, atom *atoms) {
    long size = 0;
    char *text = nullptr;
    kiv_err err = g_seams.gettext(count, atoms, &size, &text, 0);
    if (err != KIV_ERR_NONE || !text) {
        if (text) sysmem_freeptr(text);
        return as_result(err != KIV_ERR_NONE ? err : kiv_err(KIV_ERR_GENERIC));
    }
    uint32_t recorded = size > 0 ? capped_size(uint64_t(size)) : capped_size(uint64_t(std::strlen(text)) + 1);
    install_text(x, text, recorded);
    return as_result(KIV_ERR_NONE);
}

void *m_getvaluetext(string *x, long *size, char **text) {
    if (!size || !text) return as_result(KIV_ERR_GENERIC);
    const char *src = x->text ? x->text : "";
    size_t len = text_length(x);
    if (*size <= 0 || !*text) {
        auto *block = static_cast<char *>(sysmem_newptr(uint64_t(len) + 1));
        if (!block) return as_result(KIV_ERR_GENERIC);
        *text = block;
        *size = long(len + 1);
    }
    size_t n = std::min(len, size_t(*size - 1));
    std::memmove(*text, src, n);
    (*text)[n] = '\0';
    return as_result(KIV_ERR_NONE);
}

void *m_setvaluetext(string *x, const char *text) {
    if (!text) return as_result(KIV_ERR_GENERIC);
    uint32_t size = 0;
    char *block = copy_text(text, &size);
    if (!block) return as_result(KIV_ERR_GENERIC);  // the old text stays
    install_text(x, block, size);
    return as_result(KIV_ERR_NONE);
}

// Takes over a kernel block as the text. The recorded size becomes the
// block's own size, so that later appends never write beyond it.
void *m_setptr(string *x, char *block) {
    if (block && !block_is_live(block)) return as_result(KIV_ERR_GENERIC);
    uint32_t size = block ? capped_size(sysmem_ptrsize(block)) : 0;
    if (block && !std::memchr(block, 0, size)) block[size - 1] = '\0';
    install_text(x, block, size);
    return as_result(KIV_ERR_NONE);
}

void *m_object_clone(string *x) {
    auto *y = static_cast<string *>(object_clone_generic(x));
    if (!y) return nullptr;
    // The generic clone copied the pointer: the clone gets its own text.
    y->text = nullptr;
    y->size = 0;
    if (x->text) {
        uint32_t size = 0;
        char *block = copy_text(x->text, &size);
        if (!block) {
            object_free(y);
            return nullptr;
        }
        y->text = block;
        y->size = size;
    }
    return y;
}

void *m_serializeblob(string *x, sysmem_handle **out) {
    if (!out) return as_result(KIV_ERR_GENERIC);
    size_t len = text_length(x);
    sysmem_handle *h = sysmem_newhandle(uint64_t(len) + 1);
    if (!h) return as_result(KIV_ERR_GENERIC);
    if (len) std::memcpy(h->data, x->text, len);
    h->data[len] = '\0';
    *out = h;
    return as_result(KIV_ERR_NONE);
}

void *m_deserializeblob(string *x, long size, const char *text) {
    if (size <= 0) {
        // No block is made for size 0: the string is left without text.
        install_text(x, nullptr, 0);
        return as_result(KIV_ERR_GENERIC);
    }
    if (!text) return as_result(KIV_ERR_GENERIC);
    uint32_t sz = capped_size(uint64_t(size));
    auto *block = static_cast<char *>(sysmem_newptr(sz));
    if (!block) return as_result(KIV_ERR_GENERIC);  // the old text stays
    size_t n = strnlen(text, sz - 1);
    std::memcpy(block, text, n);
    block[n] = '\0';
    install_text(x, block, sz);
    return as_result(KIV_ERR_NONE);
}

// ---- hooks of the atom functions ----------------------------------------------------------------

const char *hook_text_of(void *o) { return static_cast<string *>(o)->text; }
void *hook_new_string(const char *text) { return string_new(text); }

std::mutex g_init_lock;
bool g_registered = false;

}  // namespace

string *string_new_inline(class_record *c, const char *text, size_t length) {
    if (!c || length >= kInlineTextMax) return nullptr;
    void *room = nullptr;
    auto *x = static_cast<string *>(object_alloc_trailing(c, length + 1, &room));
    if (!x) return nullptr;
    std::memcpy(room, text, length);
    static_cast<char *>(room)[length] = '\0';
    x->text = static_cast<char *>(room);
    x->size = uint32_t(length + 1);
    return x;
}

StringSeams &string_seams() { return g_seams; }
void string_seams_reset() { g_seams = StringSeams{no_setparse, no_gettext, no_replaceall}; }

class_record *string_class() { return g_string_class.load(std::memory_order_acquire); }

bool is_string_object(const void *x) {
    class_record *c = string_class();
    return c && x && object_is_valid(x) && registry_class_of(x) == c;
}

void string_classinit() {
    std::lock_guard<std::mutex> guard(g_init_lock);
    class_record *c = g_string_class.load(std::memory_order_relaxed);
    if (!c) {
        c = class_new("string", as_method(&string_new), as_method(&string_free), long(sizeof(string)), nullptr,
                      atomtype_cant, 0);
        if (!c) return;
        const struct {
            const char *name;
            method fn;
        } messages[] = {
            {"getptr", as_method(&m_getptr)},
            {"reserve", as_method(&m_reserve)},
            {"append", as_method(&m_append)},
            {"clear", as_method(&m_clear)},
            {"replace", as_method(&m_replace)},
            {"substitute", as_method(&m_substitute)},
            {"chop", as_method(&m_chop)},
            {"getvalueof", as_method(&m_getvalueof)},
            {"setvalueof", as_method(&m_setvalueof)},
            {"getvaluetext", as_method(&m_getvaluetext)},
            {"setvaluetext", as_method(&m_setvaluetext)},
            {"object_clone", as_method(&m_object_clone)},
            {"setptr", as_method(&m_setptr)},
            {"serializeblob", as_method(&m_serializeblob)},
            {"deserializeblob", as_method(&m_deserializeblob)},
        };
        for (const auto &m : messages) class_addmethod(c, m.fn, m.name, atomtype_cant, 0);
        g_string_class.store(c, std::memory_order_release);
    }
    // Registration waits for the class registry (made by the object-system start-up).
    if (!g_registered && class_register(gensym("nobox"), c) == KIV_ERR_NONE) g_registered = true;
    string_hooks.text_of = hook_text_of;
    string_hooks.new_string = hook_new_string;
}

}  // namespace kiv

// ---- exported functions ----------------------------------------------------------------------------

using kiv::is_string_object;

string *string_new(const char *text) {
    class_record *c = kiv::string_class();
    if (!c) {
        kiv::string_classinit();
        if (!(c = kiv::string_class())) return nullptr;
    }
    if (text) {
        size_t length = std::strlen(text);
        if (string *x = kiv::string_new_inline(c, text, length)) return x;
    }
    auto *x = static_cast<string *>(object_alloc(c));
    if (!x) return nullptr;
    x->text = nullptr;
    x->size = 0;
    if (text) {
        uint32_t size = 0;
        // A failed allocation leaves a string without text (the allocator has posted).
        if (char *block = kiv::copy_text(text, &size)) {
            x->text = block;
            x->size = size;
        }
    }
    return x;
}

const char *string_getptr(string *x) { return is_string_object(x) ? x->text : nullptr; }

kiv_err string_reserve(string *x, long size) {
    if (!is_string_object(x)) return KIV_ERR_INVALID_PTR;
    return kiv::reserve_imp(x, size);
}

const char *string_append(string *x, const char *text) {
    if (!is_string_object(x) || !text) return nullptr;
    return kiv::append_imp(x, text);
}

long string_chop(string *x, long count) {
    if (!is_string_object(x)) return 0;
    return kiv::chop_imp(x, count);
}
