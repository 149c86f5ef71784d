// The symbol table: interning of names (gensym) with a lock-free lookup,
// context renaming of names that begin with three dashes, unique names, and
// the table's start-up and count. Symbols are never freed or moved.
#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "kernel/blockpool.h"
#include "kernel/kernel.h"
#include "kernel/symbol_internal.h"
#include "kiv/commonsyms.h"
#include "kiv/post.h"
#include "kiv/random.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/systhread.h"

namespace kiv {

symbol *sym_int, *sym_float, *sym_bang, *sym_list, *sym_anything, *sym_symbol, *sym_set, *sym_in1, *sym_in2,
    *sym_ft1, *sym_assist, *sym_dblclick, *sym_update, *sym_monitor, *sym_empty, *sym_a, *sym_b, *sym_c, *sym_d,
    *sym_e, *sym_f;

std::atomic<bool> g_kernel_debug{false};

symbol *(*unique_pool_take_hook)() = nullptr;

uint32_t symbol_hash(const char *name, size_t len) {
    // Registered objects' single names share long "obj:" prefixes, so their
    // distinguishing tail is hashed instead.
    const char *p = name;
    size_t n = len;
    if (len > 16 && std::memcmp(name, "obj:", 4) == 0) p = name + len - 16;
    if (n > 16) n = 16;
    uint32_t h = 1;
    for (size_t i = 0; i < n; ++i) {
        uint32_t c = static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(p[i])));
        h = (h + c) * c;
    }
    return h;
}

namespace {

constexpr size_t kIndexSlots = 1973;
// Bucket counts (primes): the table starts with the first and moves to the
// next once it holds twice as many created names as buckets, so that a
// look-up walks a short chain however many names there are.
constexpr uint32_t kBucketCounts[] = {32749,    65521,    131071,   262139,    524287,   1048573,
                                      2097143,  4194301,  8388593,  16777213,  33554393, 67108859};
constexpr size_t kRecordsPerBlock = 160;
constexpr size_t kPoolSize = 32768;
static_assert(kSymbolMaxLength + 1 == kPoolSize, "a name of the longest length fills one pool");
// Every created name takes a whole number of 8-byte words of its pool, its
// terminating zero and zero padding included, so a word read that starts
// inside a name at a multiple of 8 from its start stays inside that name and
// never touches the next one (which another thread may be writing).
constexpr size_t kNameWord = 8;
inline size_t padded_length(size_t n) { return (n + kNameWord) & ~(kNameWord - 1); }
static_assert(kPoolSize % kNameWord == 0, "the longest name fills a pool exactly");

// Written once by table_init before g_ready is published, then only read.
const symbol *g_index[kIndexSlots];
uint16_t g_index_length[kIndexSlots];  // the length of each indexed name
// The buckets in use: the record, then its count of chain heads in the same
// block, so that a look-up reaches a head from the table's address alone. A
// table that is replaced stays allocated: a look-up that began in it may
// still be walking its chains.
struct bucket_table {
    uint32_t count;
    unsigned step;     // index of count in kBucketCounts
    uint64_t inverse;  // 2^64 / count, rounded up: the bucket of a hash without a division
};
static_assert(sizeof(bucket_table) % alignof(std::atomic<symbol *>) == 0, "the heads follow the record aligned");
inline std::atomic<symbol *> *heads_of(const bucket_table *t) {
    return reinterpret_cast<std::atomic<symbol *> *>(const_cast<bucket_table *>(t) + 1);
}
// h % t->count, by two multiplications (exact for every 32-bit h and count):
// the division it replaces cost more than the rest of a look-up.
inline uint32_t bucket_of(const bucket_table *t, uint32_t h) {
    const uint64_t low = t->inverse * h;
    return static_cast<uint32_t>((static_cast<unsigned __int128>(low) * t->count) >> 64);
}
std::atomic<bucket_table *> g_table{nullptr};
size_t g_created = 0;  // created names; changed only under the symbol-table lock
std::atomic<bool> g_ready{false};
std::mutex g_init_lock;
std::atomic<bool> g_common_built{false};

// Changed only under the symbol-table lock.
systhread_mutex g_lock = nullptr;
symbol *g_records = nullptr;
size_t g_records_used = 0;
char *g_pool = nullptr;
size_t g_pool_used = 0;

std::atomic<bool> g_context_mode{false};
std::atomic<int> g_context_number{0};
std::atomic<int64_t> g_unique_counter{0};

struct well_known {
    symbol **slot;
    const char *name;
};
const well_known kWellKnown[] = {
    {&sym_int, "int"},        {&sym_float, "float"},     {&sym_bang, "bang"},     {&sym_list, "list"},
    {&sym_anything, "anything"}, {&sym_symbol, "symbol"}, {&sym_set, "set"},       {&sym_in1, "in1"},
    {&sym_in2, "in2"},        {&sym_ft1, "ft1"},         {&sym_assist, "assist"}, {&sym_dblclick, "dblclick"},
    {&sym_update, "update"},  {&sym_monitor, "monitor"}, {&sym_empty, ""},        {&sym_a, "a"},
    {&sym_b, "b"},            {&sym_c, "c"},             {&sym_d, "d"},           {&sym_e, "e"},
    {&sym_f, "f"},
};

inline uint64_t load8(const char *p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}
inline uint32_t load4(const char *p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// True when the first n bytes at a and b are equal; both hold at least n bytes.
inline bool bytes_equal(const char *a, const char *b, size_t n) {
    if (n >= 8) {
        for (size_t i = 0; i + 8 < n; i += 8)
            if (load8(a + i) != load8(b + i)) return false;
        return load8(a + n - 8) == load8(b + n - 8);  // the last 8, overlapping
    }
    if (n >= 4) return load4(a) == load4(b) && load4(a + n - 4) == load4(b + n - 4);
    for (size_t i = 0; i < n; i++)
        if (a[i] != b[i]) return false;
    return true;
}

// True when a created name is exactly the n bytes of text (which hold no zero).
// Words of the stored name are compared up to the first that differs; when
// the stored name is shorter, that is the word holding its terminating zero,
// which lies inside the name's own padded words. The last, overlapping word
// and the byte after the text are read only when every earlier word matched,
// so the stored name is at least as long as those words reach.
inline bool created_name_equals(const char *stored, const char *text, size_t n) {
    if (stored[0] != text[0]) return false;
    if (n >= 8) {
        size_t i = 0;
        for (; i + 8 <= n; i += 8)
            if (load8(stored + i) != load8(text + i)) return false;
        if (i < n && load8(stored + n - 8) != load8(text + n - 8)) return false;
        return stored[n] == '\0';
    }
    for (size_t i = 1; i < n; i++)
        if (stored[i] != text[i]) return false;
    return stored[n] == '\0';
}

inline symbol *find_predefined(const char *name, size_t n, uint32_t h) {
    size_t i = h % kIndexSlots;
    while (const symbol *s = g_index[i]) {
        if (g_index_length[i] == n && bytes_equal(s->name, name, n)) return const_cast<symbol *>(s);
        i = i + 1 == kIndexSlots ? 0 : i + 1;
    }
    return nullptr;
}

// The next symbol of a chain. A chain link is rewritten when the table
// grows: a look-up walking the old chains then meets a new chain, which also
// ends; a name it misses so is looked for again under the lock.
inline symbol *next_of(symbol *s) { return std::atomic_ref<symbol *>(s->next).load(std::memory_order_acquire); }

// The chain of a created name. Names of up to 16 bytes use their name hash;
// a longer name mixes every byte past the 16th into it, a word at a time, so
// that names sharing their hashed 16 bytes (keys of a wide document that
// share a long prefix) spread over the chains instead of forming one chain
// that every look-up and insertion walks.
inline uint32_t chain_hash(const char *name, size_t n, uint32_t h) {
    if (n <= 16) return h;
    uint64_t x = uint64_t(h) ^ (uint64_t(n) << 32);
    size_t i = 16;
    for (; i + 8 <= n; i += 8) x = (x ^ load8(name + i)) * 0x9E3779B97F4A7C15ull;
    if (i < n) {
        // The last n - i bytes, as copying them into a zeroed word gives them:
        // taken from the name's last 8 bytes (past the first 16, so inside
        // it) without a copy of variable length, which cost a call and a
        // stalled load on every look-up of such a name.
        uint64_t last;
        if constexpr (std::endian::native == std::endian::little) {
            last = load8(name + n - 8) >> (8 * (8 - (n - i)));
        } else {
            last = 0;
            std::memcpy(&last, name + i, n - i);
        }
        x = (x ^ last) * 0x9E3779B97F4A7C15ull;
    }
    x ^= x >> 29;
    x *= 0xBF58476D1CE4E5B9ull;
    return uint32_t(x >> 32);
}

inline symbol *find_created(const bucket_table *t, const char *name, size_t n, uint32_t h) {
    for (symbol *s = heads_of(t)[bucket_of(t, h)].load(std::memory_order_acquire); s; s = next_of(s))
        if (created_name_equals(s->name, name, n)) return s;
    return nullptr;
}

bucket_table *table_make(unsigned step) {
    const uint32_t count = kBucketCounts[step];
    auto *t = static_cast<bucket_table *>(
        sysmem_newptrclear(sizeof(bucket_table) + uint64_t(count) * sizeof(std::atomic<symbol *>)));
    if (!t) return nullptr;
    t->count = count;
    t->step = step;
    t->inverse = ~uint64_t{0} / count + 1;
    std::atomic<symbol *> *heads = heads_of(t);
    for (uint32_t i = 0; i < count; ++i) new (&heads[i]) std::atomic<symbol *>(nullptr);
    return t;
}

// Moves every created name to a table of the next size (under the
// symbol-table lock). Without memory for it the table stays as it is.
void table_grow(bucket_table *t) {
    if (t->step + 1 >= sizeof kBucketCounts / sizeof kBucketCounts[0]) return;
    bucket_table *bigger = table_make(t->step + 1);
    if (!bigger) return;
    std::atomic<symbol *> *const heads = heads_of(t), *const into = heads_of(bigger);
    for (uint32_t b = 0; b < t->count; ++b) {
        symbol *s = heads[b].load(std::memory_order_relaxed);
        while (s) {
            symbol *next = s->next;
            size_t n = std::strlen(s->name);
            uint32_t nb = bucket_of(bigger, chain_hash(s->name, n, symbol_hash(s->name, n)));
            std::atomic_ref<symbol *>(s->next).store(into[nb].load(std::memory_order_relaxed),
                                                     std::memory_order_release);
            into[nb].store(s, std::memory_order_release);
            s = next;
        }
    }
    g_table.store(bigger, std::memory_order_release);
}

bool table_init() {
    std::lock_guard<std::mutex> guard(g_init_lock);
    if (g_ready.load(std::memory_order_relaxed)) return true;
    char *pool = static_cast<char *>(sysmem_newptrclear(kPoolSize));
    auto *records = static_cast<symbol *>(sysmem_newptrclear(kRecordsPerBlock * sizeof(symbol)));
    bucket_table *table = table_make(0);
    if (!pool || !records || !table) {
        sysmem_freeptr(pool);
        sysmem_freeptr(records);
        sysmem_freeptr(table);
        return false;
    }
    g_pool = pool;
    g_pool_used = 0;
    g_records = records;
    g_records_used = 0;
    g_table.store(table, std::memory_order_release);

    for (symbol &s : g_predefined_symbols) {
        size_t n = std::strlen(s.name);
        size_t i = symbol_hash(s.name, n) % kIndexSlots;
        while (g_index[i]) i = i + 1 == kIndexSlots ? 0 : i + 1;
        g_index[i] = &s;
        g_index_length[i] = static_cast<uint16_t>(n);
    }
    for (const well_known &w : kWellKnown) {
        size_t n = std::strlen(w.name);
        *w.slot = find_predefined(w.name, n, symbol_hash(w.name, n));
    }
    g_ready.store(true, std::memory_order_release);
    return true;
}

// gensym works from the first call on, also from static initialisers that
// run before the kernel starts.
inline bool table_ready() { return g_ready.load(std::memory_order_acquire) || table_init(); }

// Creates the symbol under the table lock unless another thread made it first.
[[gnu::noinline]] symbol *insert(const char *name, size_t n, uint32_t h) {
    // Symbols live for good, also when interned while a document is read.
    blockpool_lifetime_scope long_lived(false);
    if (systhread_mutex_newlock(&g_lock, 0) != 0) return nullptr;
    bucket_table *t = g_table.load(std::memory_order_acquire);
    const uint32_t bucket = bucket_of(t, h);
    symbol *s = find_created(t, name, n, h);
    if (!s) {
        if (g_records_used == kRecordsPerBlock) {
            auto *block = static_cast<symbol *>(sysmem_newptrclear(kRecordsPerBlock * sizeof(symbol)));
            if (!block) {
                systhread_mutex_unlock(g_lock);
                return nullptr;
            }
            g_records = block;
            g_records_used = 0;
        }
        size_t taken = padded_length(n);
        if (kPoolSize - g_pool_used < taken) {
            char *pool = static_cast<char *>(sysmem_newptrclear(kPoolSize));
            if (!pool) {
                systhread_mutex_unlock(g_lock);
                return nullptr;
            }
            g_pool = pool;
            g_pool_used = 0;
        }
        // The pool is zero-filled: the terminator and the padding are there already.
        char *stored = g_pool + g_pool_used;
        std::memcpy(stored, name, n);
        g_pool_used += taken;
        s = &g_records[g_records_used++];
        s->name = stored;
        s->thing = nullptr;
        s->next = heads_of(t)[bucket].load(std::memory_order_relaxed);
        // The record is complete before it becomes visible as the bucket head.
        heads_of(t)[bucket].store(s, std::memory_order_release);
        if (++g_created > size_t(2) * t->count) table_grow(t);
    }
    systhread_mutex_unlock(g_lock);
    return s;
}

inline symbol *intern(const char *name, size_t n, uint32_t h) {
    if (symbol *s = find_predefined(name, n, h)) return s;
    const uint32_t c = chain_hash(name, n, h);
    if (symbol *s = find_created(g_table.load(std::memory_order_acquire), name, n, c)) return s;
    return insert(name, n, c);
}

// "---name" becomes the three context digits followed by "name".
[[gnu::noinline]] symbol *intern_in_context(const char *text) {
    const char *rest = text + 3;
    size_t restlen = strnlen(rest, kSymbolMaxLength - 3);
    size_t n = 3 + restlen;
    char local[256];
    char *buf = n < sizeof local ? local : static_cast<char *>(std::malloc(n + 1));
    if (!buf) return nullptr;
    int c = g_context_number.load(std::memory_order_relaxed);
    buf[0] = static_cast<char>('0' + c / 100 % 10);
    buf[1] = static_cast<char>('0' + c / 10 % 10);
    buf[2] = static_cast<char>('0' + c % 10);
    std::memcpy(buf + 3, rest, restlen);
    buf[n] = '\0';
    symbol *s = intern(buf, n, symbol_hash(buf, n));
    if (buf != local) std::free(buf);
    return s;
}

// The table of common symbols is built here, last of all.
void build_common_symbols() { common_symbols_init(); }

bool symbol_less(const symbol *a, const symbol *b) {
    if (!a || !b) return !a && b;
    return std::strcmp(a->name, b->name) < 0;  // bytes compared as unsigned
}

}  // namespace
}  // namespace kiv

using namespace kiv;

extern "C" {

symbol *gensym(const char *text) {
    if (!text || !table_ready()) return nullptr;
    if (g_context_mode.load(std::memory_order_relaxed) && text[0] == '-' && text[1] == '-' && text[2] == '-' &&
        text[3] != '-')
        return intern_in_context(text);
    // The length and the hash in one pass for names of up to 16 bytes. Two
    // steps h = (h + c) * c taken at once are h = (a * b) * h + b * (a * a + b)
    // (wrapping arithmetic), which halves the chain of dependent multiplies.
    auto byte = [text](size_t i) {
        return static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(text[i])));
    };
    uint32_t h = 1;
    for (size_t i = 0; i < 16; i += 2) {
        uint32_t a = byte(i);
        if (a == 0) return intern(text, i, h);
        uint32_t b = byte(i + 1);
        if (b == 0) return intern(text, i + 1, (h + a) * a);
        h = (a * b) * h + b * (a * a + b);
    }
    size_t n = 16 + strnlen(text + 16, kSymbolMaxLength - 16);
    if (std::memcmp(text, "obj:", 4) == 0) h = symbol_hash(text, n);
    return intern(text, n, h);
}

symbol *symbol_unique(void) {
    if (symbol *(*take)() = unique_pool_take_hook) {
        if (symbol *s = take()) {
            if (g_kernel_debug.load(std::memory_order_relaxed)) post("symbol_unique: reusing %s", s->name);
            return s;
        }
    }
    long long count = g_unique_counter.fetch_add(1, std::memory_order_relaxed) + 1;
    long r = rerand();
    int salt = static_cast<int>(((r % 1000) + 1000) % 1000);
    // "u%03d%06lld" written by hand: every snapshot container and many
    // registrations take one, and the formatter cost more than the rest.
    char digits[24];
    int n = 0;
    unsigned long long c = static_cast<unsigned long long>(count);
    do {
        digits[n++] = char('0' + c % 10);
        c /= 10;
    } while (c);
    while (n < 6) digits[n++] = '0';
    char name[48];
    name[0] = 'u';
    name[1] = char('0' + salt / 100);
    name[2] = char('0' + salt / 10 % 10);
    name[3] = char('0' + salt % 10);
    int at = 4;
    while (n) name[at++] = digits[--n];
    name[at] = 0;
    return gensym(name);
}

symbol *symbol_unquote(symbol *s) {
    if (!s) return nullptr;
    size_t n = std::strlen(s->name);
    if (n < 2 || s->name[0] != '"' || s->name[n - 1] != '"') return s;
    size_t inner = n - 2;
    char local[256];
    char *buf = inner < sizeof local ? local : static_cast<char *>(std::malloc(inner + 1));
    if (!buf) return nullptr;
    std::memcpy(buf, s->name + 1, inner);
    buf[inner] = '\0';
    symbol *u = gensym(buf);
    if (buf != local) std::free(buf);
    return u;
}

kiv_err symbolarray_sort(long count, symbol **symbols) {
    if (count <= 1) return 0;
    if (!symbols) return -1;
    std::sort(symbols, symbols + count, symbol_less);
    return 0;
}

short utils_usecontext(short flag) { return g_context_mode.exchange(flag != 0) ? 1 : 0; }

short utils_contextinuse(void) { return g_context_mode.load() ? 1 : 0; }

void utils_setcontext(long number) {
    uint64_t magnitude = number < 0 ? 0 - static_cast<uint64_t>(number) : static_cast<uint64_t>(number);
    g_context_number.store(static_cast<int>(magnitude % 1000));
}

long utils_getcontextnumber(void) { return g_context_number.load(); }

void symboltable_init(void) {
    if (!table_ready()) return;
    if (!g_common_built.exchange(true)) build_common_symbols();
}

int64_t symboltable_count(void) {
    post("%lld static symbols", static_cast<long long>(kPredefinedSymbolCount));
    if (!table_ready()) return kPredefinedSymbolCount;
    bool locked = systhread_mutex_newlock(&g_lock, 0) == 0;
    int64_t created = 0;
    const bucket_table *t = g_table.load(std::memory_order_acquire);
    for (uint32_t b = 0; b < t->count; ++b)
        for (symbol *s = heads_of(t)[b].load(std::memory_order_acquire); s; s = next_of(s)) ++created;
    if (locked) systhread_mutex_unlock(g_lock);
    return kPredefinedSymbolCount + created;
}

}  // extern "C"
