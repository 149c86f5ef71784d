// The JSON writer: dictionaries, atom arrays and atoms as JSON text in the
// runtime's own layout (tabs, " : ", CR LF, fixed-point floats, formatted by
// integer arithmetic for all but very large or tiny values), and the YAML hook that hands YAML
// files to the class "yaml" of an extension library.
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "data/dictionary.h"
#include "data/json.h"
#include "kernel/class_internal.h"
#include "kernel/containers.h"
#include "kernel/kernel.h"
#include "kiv/atom.h"
#include "kiv/atomarray.h"
#include "kiv/class.h"
#include "kiv/object.h"
#include "kiv/post.h"
#include "kiv/string.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

namespace kiv {

// ---- floats ------------------------------------------------------------------------------------
// The text of "%0.15f" (fixed point, 15 decimals, never an exponent) with the
// trailing zeros after the first decimal cut.

size_t json_format_float_general(double v, char *out) {
    // Up to 309 digits before the point.
    auto r = std::to_chars(out, out + JSON_FLOAT_TEXT_MAX, v, std::chars_format::fixed, 15);
    if (r.ec != std::errc()) {
        std::memcpy(out, "0.0", 3);
        return 3;
    }
    char *end = r.ptr;
    char *point = static_cast<char *>(std::memchr(out, '.', size_t(end - out)));
    if (point && end[-1] == '0') {
        while (end > point + 2 && end[-1] == '0') end--;
    }
    return size_t(end - out);
}

namespace {

constexpr uint64_t pow5(int k) {
    uint64_t p = 1;
    for (int i = 0; i < k; i++) p *= 5;
    return p;
}
constexpr uint64_t POW5[16] = {pow5(0),  pow5(1),  pow5(2),  pow5(3),  pow5(4),  pow5(5),  pow5(6),  pow5(7),
                               pow5(8),  pow5(9),  pow5(10), pow5(11), pow5(12), pow5(13), pow5(14), pow5(15)};

// Writes the decimal digits of v, answers the end.
char *put_digits(char *out, uint64_t v) { return std::to_chars(out, out + 20, v).ptr; }

struct DigitPairs {
    char text[200];
    constexpr DigitPairs() : text{} {
        for (int i = 0; i < 100; i++) {
            text[2 * i] = char('0' + i / 10);
            text[2 * i + 1] = char('0' + i % 10);
        }
    }
};
constexpr DigitPairs digit_pairs;

// Writes v (below 10^8) as exactly 8 digits, with leading zeros.
void put_8_digits(char *out, uint32_t v) {
    uint32_t a = v / 10000, b = v % 10000;
    std::memcpy(out, digit_pairs.text + 2 * (a / 100), 2);
    std::memcpy(out + 2, digit_pairs.text + 2 * (a % 100), 2);
    std::memcpy(out + 4, digit_pairs.text + 2 * (b / 100), 2);
    std::memcpy(out + 6, digit_pairs.text + 2 * (b % 100), 2);
}

}  // namespace

// More than 15 binary decimals: v * 10^15 = m * 5^15 / 2^s exactly (below
// 2^88, so in 128 bits), rounded to the nearest integer with an exact tie to
// the even one, as the general formatter rounds; its last 15 digits are the
// decimals. 0 when the rounded value needs more than 64 bits (|v| of about
// 18446 and more).
namespace {

size_t rounded(uint64_t m, int s, char *out, char *p) {
    using u128 = unsigned __int128;
    uint64_t q = 0;
    if (s < 100) {
        u128 n = u128(m) * POW5[15];
        u128 whole = n >> s;
        u128 rest = n - (whole << s);
        u128 half = u128(1) << (s - 1);
        if (rest > half || (rest == half && (whole & 1))) whole++;
        if (whole >> 64) return 0;
        q = uint64_t(whole);
    }  // else far below 10^-15: 0
    constexpr uint64_t scale = 1000000000000000ull;  // 10^15
    p = put_digits(p, q / scale);
    *p++ = '.';
    // The 15 decimals as 7 and 8 digits, the zeros at the end cut (one kept).
    uint64_t decimals = q % scale;
    auto high = uint32_t(decimals / 100000000u), low = uint32_t(decimals % 100000000u);
    put_8_digits(p - 1, high);  // 7 digits: the leading zero falls on the point
    p[-1] = '.';
    int n = 7;
    if (low) {
        put_8_digits(p + 7, low);
        n = 15;
    }
    while (n > 1 && p[n - 1] == '0') n--;
    return size_t(p + n - out);
}

}  // namespace

// A double is m * 2^e with an odd m. With e >= 0 it is an integer; with
// -15 <= e < 0 it has exactly -e decimals (1 / 2^k = 5^k / 10^k), so 15
// decimals show it without rounding and the cut text is its exact expansion;
// with more decimals it is rounded (above). Integers of 2^64 and beyond,
// values whose rounding needs more than 64 bits and subnormals answer 0 and
// are left to the general formatter.
size_t json_format_float_exact(double v, char *out) {
    uint64_t bits = std::bit_cast<uint64_t>(v);
    bool negative = bits >> 63;
    int biased = int((bits >> 52) & 0x7FF);
    uint64_t fraction = bits & ((uint64_t{1} << 52) - 1);
    char *p = out;
    if (negative) *p++ = '-';
    if (biased == 0) {
        if (fraction) return 0;  // subnormal: far below 15 decimals
        std::memcpy(p, "0.0", 3);
        return size_t(p + 3 - out);
    }
    if (biased == 0x7FF) return 0;
    uint64_t m = fraction | (uint64_t{1} << 52);
    int e = biased - 1075;
    int tz = std::countr_zero(m);
    m >>= tz;
    e += tz;
    if (e >= 0) {
        if (int(std::bit_width(m)) + e > 64) return 0;  // 2^64 and beyond
        p = put_digits(p, m << e);
        std::memcpy(p, ".0", 2);
        return size_t(p + 2 - out);
    }
    int k = -e;
    if (k > 15) return rounded(m, k - 15, out, p);
    p = put_digits(p, m >> k);
    *p++ = '.';
    // k digits, the last of them not zero (m is odd).
    uint64_t decimals = (m & ((uint64_t{1} << k) - 1)) * POW5[k];
    for (int i = k - 1; i >= 0; i--) {
        p[i] = char('0' + decimals % 10);
        decimals /= 10;
    }
    return size_t(p + k - out);
}

size_t json_format_float(double v, char *out) {
    size_t n = json_format_float_exact(v, out);
    return n ? n : json_format_float_general(v, out);
}

namespace {

class_record *g_writer_class = nullptr;

constexpr int32_t MAX_INDENT = 511;
constexpr int32_t INITIAL_OUTPUT = 16;

struct WriterSymbols {
    symbol *dictionary, *atomarray, *string, *getsize, *getindex, *getptr, *empty;
};
const WriterSymbols &wsym() {
    static const WriterSymbols s = {gensym("dictionary"), gensym("atomarray"), gensym("string"), gensym("getsize"),
                                    gensym("getindex"),   gensym("getptr"),    gensym("")};
    return s;
}

// ---- the output -------------------------------------------------------------------------------
// Text is appended without writing the terminating zero each time: every
// exported call ends with finish(), which writes it once. The room for it is
// always there, since the output grows to twice what the text and its
// terminator need whenever an append would not fit.

[[gnu::noinline]] bool grow(jsonwriter *x, int64_t need) {
    if (sysmem_resizehandle(x->output, uint64_t(need) * 2) != KIV_ERR_NONE) {
        x->failed = 1;
        return false;
    }
    return true;
}

// Copies n bytes; the short texts most appends are (keys, numbers, blanks)
// without a library call, reading and writing only those n bytes.
inline void copy_bytes(char *to, const char *from, size_t n) {
    if (n >= 8 && n <= 16) {
        uint64_t a, b;
        std::memcpy(&a, from, 8);
        std::memcpy(&b, from + n - 8, 8);
        std::memcpy(to, &a, 8);
        std::memcpy(to + n - 8, &b, 8);
    } else if (n >= 4 && n < 8) {
        uint32_t a, b;
        std::memcpy(&a, from, 4);
        std::memcpy(&b, from + n - 4, 4);
        std::memcpy(to, &a, 4);
        std::memcpy(to + n - 4, &b, 4);
    } else if (n < 4) {
        for (size_t i = 0; i < n; i++) to[i] = from[i];
    } else {
        std::memcpy(to, from, n);
    }
}

// Appends bytes. Once the output cannot grow, nothing more is added.
inline bool append(jsonwriter *x, const char *bytes, size_t n) {
    int64_t need = x->text_length + int64_t(n) + 1;
    if (need > x->output->length || x->failed) [[unlikely]] {
        if (x->failed || !grow(x, need)) return false;
    }
    copy_bytes(x->output->data + x->text_length, bytes, n);
    x->text_length += int64_t(n);
    return true;
}

template <size_t N>
inline void append_literal(jsonwriter *x, const char (&text)[N]) {
    append(x, text, N - 1);
}

// Terminates the text: what an observer of the output handle sees between calls.
void finish(jsonwriter *x) {
    if (x->output && x->output->data && x->text_length < x->output->length) x->output->data[x->text_length] = 0;
}

struct Tabs {
    char t[MAX_INDENT];
    constexpr Tabs() : t{} {
        for (char &c : t) c = '\t';
    }
};
constexpr Tabs tabs;

void indent(jsonwriter *x) {
    int32_t n = x->depth < 0 ? 0 : x->depth > MAX_INDENT ? MAX_INDENT : x->depth;
    if (n) append(x, tabs.t, size_t(n));
}

// Bytes a string body writes as they are: all but the quote, the backslash and
// the control bytes.
struct PlainBytes {
    bool plain[256];
    constexpr PlainBytes() : plain{} {
        for (int c = 0; c < 256; c++) plain[c] = c >= 0x20 && c != '"' && c != '\\' && c != 0xA0;
    }
};
constexpr PlainBytes plain_bytes;

// True when the byte 0xA0 at p continues a UTF-8 character begun by the bytes
// before it (from start on; bytes before start count as none): its lead byte,
// or the lead and continuation bytes of a longer character. Elsewhere a reader
// takes a raw 0xA0 for a blank.
bool continues_utf8_at(const unsigned char *start, const unsigned char *p) {
    auto at = [&](ptrdiff_t back) -> unsigned { return p - back >= start ? p[-back] : 0u; };
    unsigned b1 = at(1), b2 = at(2), b3 = at(3);
    auto lead2plus = [](unsigned b) { return (b & 0xE0) == 0xC0 || (b & 0xF0) == 0xE0 || (b & 0xF8) == 0xF0; };
    auto lead3plus = [](unsigned b) { return (b & 0xF0) == 0xE0 || (b & 0xF8) == 0xF0; };
    auto cont = [](unsigned b) { return (b & 0xC0) == 0x80; };
    return lead2plus(b1) || (cont(b1) && lead3plus(b2)) || (cont(b1) && cont(b2) && (b3 & 0xF8) == 0xF0);
}

// The body of a JSON string: the quote and the backslash escaped, backspace,
// tab, line feed, carriage return and form feed by their letters, every other
// control byte as \u00XX, and a byte 0xA0 outside a UTF-8 character as
// \udca0 (which the reader reads back as that byte); all other bytes (UTF-8
// included) as they are.
void string_body(jsonwriter *x, const char *text) {
    const auto *start = reinterpret_cast<const unsigned char *>(text);
    const auto *p = start;
    for (;;) {
        const unsigned char *run = p;
        while (plain_bytes.plain[*p]) p++;
        if (p > run) append(x, reinterpret_cast<const char *>(run), size_t(p - run));
        unsigned char c = *p;
        if (c == 0) break;
        switch (c) {
        case '"': append_literal(x, "\\\""); break;
        case '\\': append_literal(x, "\\\\"); break;
        case '\b': append_literal(x, "\\b"); break;
        case '\t': append_literal(x, "\\t"); break;
        case '\n': append_literal(x, "\\n"); break;
        case '\r': append_literal(x, "\\r"); break;
        case '\f': append_literal(x, "\\f"); break;
        case 0xA0:
            if (continues_utf8_at(start, p))
                append(x, reinterpret_cast<const char *>(p), 1);
            else
                append_literal(x, "\\udca0");
            break;
        default: {
            static const char hex[] = "0123456789abcdef";
            const char esc[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
            append(x, esc, 6);
            break;
        }
        }
        p++;
    }
}

void write_string(jsonwriter *x, const char *text) {
    append_literal(x, "\"");
    string_body(x, text ? text : "");
    append_literal(x, "\"");
}

void write_float(jsonwriter *x, double v) {
    if (!std::isfinite(v)) {
        object_warn(nullptr, "detected out-of-range float value (inf or nan) when writing JSON file, replacing with 0");
        append_literal(x, "0.");
        return;
    }
    char buf[JSON_FLOAT_TEXT_MAX];
    size_t n = json_format_float(v, buf);
    append(x, buf, n);
}

void write_long(jsonwriter *x, int64_t v) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    append(x, buf, size_t(r.ptr - buf));
}

kiv_err write_valid_dictionary(jsonwriter *x, dictionary *d);
kiv_err write_valid_atomarray(jsonwriter *x, void *array, bool plain);

// What an object value is, found with one liveness test and the class record.
enum class ObjectKind { invalid, dictionary, atomarray, string, other };

ObjectKind kind_of(void *o, symbol **classname) {
    if (!o || !object_is_valid(o)) return ObjectKind::invalid;
    class_record *c = registry_class_of(o);
    symbol *name = c && c->name ? c->name : wsym().empty;
    *classname = name;
    const WriterSymbols &ws = wsym();
    if (name == ws.dictionary) return ObjectKind::dictionary;
    if (name == ws.atomarray) return ObjectKind::atomarray;
    if (name == ws.string) return ObjectKind::string;
    return ObjectKind::other;
}

// Containers more deeply nested than a reader accepts are not written: this
// also stops a dictionary that holds itself.
bool nesting_allowed(jsonwriter *x) {
    // Every level of containers adds one to the depth.
    return x->depth < JSONREADER_MAXDEPTH;
}

// A one-character symbol the reader would take for a separator or an argument,
// written as its \u escape.
bool is_special_symbol(const char *name) { return (name[0] == ';' || name[0] == ',' || name[0] == '$') && !name[1]; }

kiv_err write_atom(jsonwriter *x, const atom *a) {
    switch (a->tag) {
    case atomtype_nothing:
        append_literal(x, "null");
        return KIV_ERR_NONE;
    case atomtype_long:
        write_long(x, a->value.l);
        return KIV_ERR_NONE;
    case atomtype_float:
        write_float(x, a->value.f);
        return KIV_ERR_NONE;
    case atomtype_sym: {
        symbol *s = a->value.s;
        if (!s || !s->name) {
            append_literal(x, "\"\"");
        } else if (is_special_symbol(s->name)) {
            static const char hex[] = "0123456789abcdef";
            unsigned c = static_cast<unsigned char>(s->name[0]);
            const char esc[8] = {'"', '\\', 'u', '0', '0', hex[c >> 4], hex[c & 15], '"'};
            append(x, esc, 8);
        } else {
            write_string(x, s->name);
        }
        return KIV_ERR_NONE;
    }
    case atomtype_obj: {
        void *o = a->value.o;
        symbol *cls = nullptr;
        switch (kind_of(o, &cls)) {
        case ObjectKind::invalid:
            append_literal(x, "\"\"");
            return KIV_ERR_GENERIC;
        case ObjectKind::dictionary:
            return write_valid_dictionary(x, static_cast<dictionary *>(o));
        case ObjectKind::atomarray:
            return write_valid_atomarray(x, o, true);
        case ObjectKind::string:
            write_string(x, static_cast<string *>(o)->text);
            return KIV_ERR_NONE;
        case ObjectKind::other:
            break;
        }
        write_string(x, cls && cls->name ? cls->name : "");
        return KIV_ERR_GENERIC;
    }
    case atomtype_semi:
        append_literal(x, "\";\"");
        return KIV_ERR_GENERIC;
    case atomtype_comma:
        append_literal(x, "\",\"");
        return KIV_ERR_GENERIC;
    case atomtype_dollar: {
        char buf[32];
        int n = std::snprintf(buf, sizeof buf, "\"$%lld\"", static_cast<long long>(a->value.l));
        append(x, buf, size_t(n));
        return KIV_ERR_GENERIC;
    }
    case atomtype_dollsym:
        if (!a->value.s || !a->value.s->name) {
            append_literal(x, "\"\"");
        } else {
            append_literal(x, "\"$");
            string_body(x, a->value.s->name);
            append_literal(x, "\"");
        }
        return KIV_ERR_GENERIC;
    default:
        post("jsonwriter_writeatom: unsupported atom type: %d", int(a->tag));
        append_literal(x, "null");
        return KIV_ERR_GENERIC;
    }
}

// One entry: the separator before all but the first, the indentation, the key,
// " : " and the value.
void write_entry_parts(jsonwriter *x, symbol *key, const atom &value) {
    if (x->first_done)
        append_literal(x, ",\r\n");
    else
        x->first_done = 1;
    indent(x);
    write_string(x, key && key->name ? key->name : "");
    append_literal(x, " : ");
    if (slot_is_text(value))
        write_string(x, slot_text(value));  // a document's text, written as its string object would be
    else
        write_atom(x, &value);
}

// The key and value of each entry, copied out in one pass over the
// dictionary's slots under its lock; the entries are then written with the
// lock given back (a value may be any object). Nested dictionaries gather
// theirs above the outer ones in the same buffer.
struct EntryCopy {
    symbol *key;
    atom value;
};
struct Gathered {
    EntryCopy *items = nullptr;
    size_t count = 0;
    size_t capacity = 0;
    Gathered() = default;
    Gathered(const Gathered &) = delete;
    Gathered &operator=(const Gathered &) = delete;
    ~Gathered() { std::free(items); }
    bool reserve(size_t more) {
        if (count + more <= capacity) return true;
        size_t cap = capacity ? capacity : 64;
        while (cap < count + more) cap *= 2;
        auto *grown = static_cast<EntryCopy *>(std::realloc(items, cap * sizeof(EntryCopy)));
        if (!grown) return false;
        items = grown;
        capacity = cap;
        return true;
    }
};

// The buffer of the write in progress on this thread (writes on one thread
// nest only through this writer's own recursion).
thread_local Gathered *t_gathered = nullptr;

// The value of a slot as it is (a stored text stays a string object).
inline const atom &stored_value(const dictionary_slot &s) {
    return (s.state & slot_boxed) ? static_cast<dictionary_entry *>(s.value.value.o)->value : s.value;
}

void write_entries(jsonwriter *x, dictionary *d) {
    Gathered local;
    Gathered *g = t_gathered ? t_gathered : &local;
    Gathered *saved = t_gathered;
    t_gathered = g;
    size_t base = g->count;
    {
        dictionary_imp *di = imp(d);
        dict_lock lock(d);
        if (!g->reserve(size_t(di->live))) {
            x->failed = 1;  // no room to walk it: the text would be incomplete
        } else {
            const dictionary_slot *s = di->slots;
            for (int32_t i = 0, n = di->used; i < n; i++) {
                if (s[i].state & slot_dead) continue;
                g->items[g->count++] = {s[i].key, stored_value(s[i])};
            }
        }
    }
    size_t end = g->count;
    // The objects of the values are read next: start loading them now.
    for (size_t i = base; i < end; i++)
        if (g->items[i].value.tag == atomtype_obj) __builtin_prefetch(g->items[i].value.value.o);
    for (size_t i = base; i < end; i++) {
        // Copied out: a nested dictionary may move the buffer.
        EntryCopy c = g->items[i];
        write_entry_parts(x, c.key, c.value);
    }
    g->count = base;
    t_gathered = saved;
}

// Said when the text is handed out (jsonwriter_getoutput): a caller that
// refuses the failed write and takes no text has nothing written as null.
void too_deep(jsonwriter *x) {
    if (!x->too_deep) x->too_deep = 1;
    append_literal(x, "null");
}

kiv_err write_valid_dictionary(jsonwriter *x, dictionary *d) {
    if (!nesting_allowed(x)) {
        too_deep(x);
        return KIV_ERR_GENERIC;
    }
    indent(x);
    append_literal(x, "{\r\n");
    int32_t saved = x->first_done;
    x->first_done = 0;
    x->depth++;
    write_entries(x, d);
    x->depth--;
    x->first_done = saved;
    append_literal(x, "\r\n");
    indent(x);
    append_literal(x, "}\r\n");
    return x->failed || x->too_deep ? KIV_ERR_GENERIC : KIV_ERR_NONE;
}

kiv_err write_dictionary(jsonwriter *x, dictionary *d) {
    symbol *cls = nullptr;
    if (kind_of(d, &cls) != ObjectKind::dictionary) return KIV_ERR_GENERIC;
    return write_valid_dictionary(x, d);
}

// Starts loading what the writer reads next in an array of objects (memory
// latency dominates writing large documents): the object a few places ahead,
// then, once it is known to be a live dictionary, its block of entries. Only
// objects found valid are read.
dictionary *valid_dictionary_at(atomarray *arr, long j) {
    if (j >= arr->count) return nullptr;
    const atom &a = arr->atoms[j];
    if (a.tag != atomtype_obj || !a.value.o || !object_is_valid(a.value.o)) return nullptr;
    class_record *c = registry_class_of(a.value.o);
    return c && c == dictionary_class() ? static_cast<dictionary *>(a.value.o) : nullptr;
}

struct Lookahead {
    static constexpr long header = 8, slots = 4;
    void step(atomarray *arr, long i) {
        if (i + header < arr->count && arr->atoms[i + header].tag == atomtype_obj)
            __builtin_prefetch(arr->atoms[i + header].value.o);
        if (dictionary *d = valid_dictionary_at(arr, i + slots)) {
            const dictionary_imp *di = imp(d);
            if (di->slots) {
                __builtin_prefetch(di->slots);
                // The first value's object (often the one dictionary a box or cord wraps).
                if (di->used && di->slots[0].value.tag == atomtype_obj) __builtin_prefetch(di->slots[0].value.value.o);
            }
        }
    }
};

// Any object that answers "getsize" and "getindex"; an "atomarray" (plain) is
// read directly.
kiv_err write_valid_atomarray(jsonwriter *x, void *array, bool plain) {
    if (!nesting_allowed(x)) {
        too_deep(x);
        return KIV_ERR_GENERIC;
    }
    const WriterSymbols &ws = wsym();
    auto *arr = static_cast<atomarray *>(array);
    long size = plain ? arr->count : long(reinterpret_cast<intptr_t>(object_method(array, ws.getsize)));
    append_literal(x, "[ ");
    x->depth++;
    Lookahead ahead;
    for (long i = 0; i < size; i++) {
        atom a{};
        if (plain) {
            if (i >= arr->count) break;  // the array shrank while being written
            a = arr->atoms[i];
            ahead.step(arr, i);
        } else {
            object_method(array, ws.getindex, reinterpret_cast<void *>(intptr_t(i)), &a);
        }
        if (i > 0) append_literal(x, ", ");
        write_atom(x, &a);
    }
    x->depth--;
    append_literal(x, " ]");
    return x->failed || x->too_deep ? KIV_ERR_GENERIC : KIV_ERR_NONE;
}

kiv_err write_atomarray(jsonwriter *x, void *array) {
    symbol *cls = nullptr;
    ObjectKind k = kind_of(array, &cls);
    if (k == ObjectKind::invalid) return KIV_ERR_GENERIC;
    return write_valid_atomarray(x, array, k == ObjectKind::atomarray);
}

void writer_free(void *object) {
    auto *x = static_cast<jsonwriter *>(object);
    if (x->output && !x->detached) sysmem_freehandle(x->output);
    x->output = nullptr;
}

kiv_err writer_classinit() {
    static std::once_flag once;
    std::call_once(once, [] {
        using P = void *;
        struct M {
            static P result(kiv_err e) { return reinterpret_cast<P>(intptr_t(e)); }
            static jsonwriter *self(P x) { return static_cast<jsonwriter *>(x); }
            static P writedictionary(P x, P d, P, P, P, P, P, P, P) {
                return result(jsonwriter_writedictionary(self(x), static_cast<dictionary *>(d)));
            }
            static P writeatomarray(P x, P a, P, P, P, P, P, P, P) {
                return result(jsonwriter_writeatomarray(self(x), a));
            }
            static P writeatom(P x, P a, P, P, P, P, P, P, P) {
                return result(jsonwriter_writeatom(self(x), static_cast<atom *>(a)));
            }
            static P getoutput(P x, P out, P, P, P, P, P, P, P) {
                return result(jsonwriter_getoutput(self(x), static_cast<sysmem_handle **>(out)));
            }
            static P detachoutput(P x, P flag, P, P, P, P, P, P, P) {
                return result(jsonwriter_detachoutput(self(x), long(reinterpret_cast<intptr_t>(flag))));
            }
            static P make(P, P, P, P, P, P, P, P) { return jsonwriter_new(); }
        };
        class_record *c = class_new("jsonwriter", as_method(&M::make), as_method(&writer_free),
                                    long(sizeof(jsonwriter)), nullptr, atomtype_cant, 0);
        if (!c) return;
        class_addmethod(c, as_method(&M::writedictionary), "writedictionary", atomtype_cant, 0);
        class_addmethod(c, as_method(&M::writeatomarray), "writeatomarray", atomtype_cant, 0);
        class_addmethod(c, as_method(&M::writeatom), "writeatom", atomtype_cant, 0);
        class_addmethod(c, as_method(&M::getoutput), "getoutput", atomtype_cant, 0);
        class_addmethod(c, as_method(&M::detachoutput), "detachoutput", atomtype_cant, 0);
        class_register(gensym("nobox"), c);
        g_writer_class = c;
    });
    return g_writer_class ? KIV_ERR_NONE : KIV_ERR_GENERIC;
}

bool is_writer(const void *x) { return x && object_is_valid(x) && registry_class_of(x) == g_writer_class; }
bool writer_ok(jsonwriter *x) { return is_writer(x) && x->output; }

// ---- the YAML hook ---------------------------------------------------------------------------

struct YamlHook {
    std::mutex lock;
    void *object = nullptr;
    dictionary_yamlread_fn read = nullptr;
    dictionary_yamlwrite_fn write = nullptr;
};
YamlHook &yaml_hook() {
    static YamlHook h;
    return h;
}

kiv_err yaml_init_locked(YamlHook &h) {
    if (h.object && h.read && h.write) return KIV_ERR_NONE;
    void *o = object_new_typed_ex(gensym("nobox"), gensym("yaml"), 0, nullptr, 0);
    if (!o) return KIV_ERR_GENERIC;
    method r = zgetfn(o, gensym("dictionary_yamlread"));
    method w = zgetfn(o, gensym("dictionary_yamlwrite"));
    if (!r || !w) {
        object_free(o);
        return KIV_ERR_GENERIC;
    }
    h.object = o;
    h.read = method_as<dictionary_yamlread_fn>(r);
    h.write = method_as<dictionary_yamlwrite_fn>(w);
    return KIV_ERR_NONE;
}

}  // namespace

void json_classinit() {
    jsonreader_initclass();
    writer_classinit();
}

}  // namespace kiv

using namespace kiv;

extern "C" {

KIV_API kiv_err jsonwriter_initclass(void) { return writer_classinit(); }

KIV_API jsonwriter *jsonwriter_new(void) {
    if (writer_classinit() != KIV_ERR_NONE) return nullptr;
    auto *x = static_cast<jsonwriter *>(object_alloc(g_writer_class));
    if (!x) return nullptr;
    x->depth = 0;
    x->text_length = 0;
    x->first_done = 0;
    x->detached = 0;
    x->failed = 0;
    x->too_deep = 0;
    // The empty text: a 16-byte block, length 1.
    x->output = sysmem_newhandleclear(INITIAL_OUTPUT);
    if (!x->output) {
        object_free(x);
        return nullptr;
    }
    x->output->length = 1;
    return x;
}

KIV_API kiv_err jsonwriter_writedictionary(jsonwriter *x, dictionary *d) {
    if (!writer_ok(x)) return KIV_ERR_GENERIC;
    kiv_err r = write_dictionary(x, d);
    finish(x);
    return r;
}

KIV_API kiv_err jsonwriter_writeatomarray(jsonwriter *x, void *array) {
    if (!writer_ok(x)) return KIV_ERR_GENERIC;
    kiv_err r = write_atomarray(x, array);
    finish(x);
    return r;
}

KIV_API kiv_err jsonwriter_writeatom(jsonwriter *x, const atom *a) {
    if (!writer_ok(x) || !a) return KIV_ERR_GENERIC;
    kiv_err r = write_atom(x, a);
    finish(x);
    return x->failed ? kiv_err(KIV_ERR_GENERIC) : r;
}

KIV_API kiv_err jsonwriter_getoutput(jsonwriter *x, sysmem_handle **out) {
    if (!writer_ok(x) || !out) return KIV_ERR_GENERIC;
    finish(x);
    if (x->too_deep == 1) {
        x->too_deep = 2;
        post("jsonwriter: nesting deeper than %d levels, written as null", JSONREADER_MAXDEPTH);
    }
    x->output->length = x->text_length + 1;  // covers the terminating zero
    *out = x->output;
    return KIV_ERR_NONE;
}

KIV_API kiv_err jsonwriter_detachoutput(jsonwriter *x, long detach) {
    if (!is_writer(x)) return KIV_ERR_GENERIC;
    x->detached = detach != 0;
    return KIV_ERR_NONE;
}

KIV_API kiv_err yamlhook_init(void) {
    YamlHook &h = yaml_hook();
    std::lock_guard<std::mutex> guard(h.lock);
    return yaml_init_locked(h);
}

KIV_API kiv_err yamlhook_read(const char *filename, short path, dictionary **out) {
    YamlHook &h = yaml_hook();
    dictionary_yamlread_fn fn;
    void *o;
    {
        std::lock_guard<std::mutex> guard(h.lock);
        if (yaml_init_locked(h) != KIV_ERR_NONE) return KIV_ERR_GENERIC;
        fn = h.read;
        o = h.object;
    }
    return kiv_err(fn(o, filename, path, out));
}

KIV_API kiv_err yamlhook_write(dictionary *d, const char *filename, short path) {
    YamlHook &h = yaml_hook();
    dictionary_yamlwrite_fn fn;
    void *o;
    {
        std::lock_guard<std::mutex> guard(h.lock);
        if (yaml_init_locked(h) != KIV_ERR_NONE) return KIV_ERR_GENERIC;
        fn = h.write;
        o = h.object;
    }
    return kiv_err(fn(o, d, filename, path));
}

}  // extern "C"
