// The text forms of atoms: the display texts (atom_string, atom_valuestring,
// atom_catstring, atoms_totext) and the saved text form that message and atom
// buffers write and the tokenizer reads back (float tidying, symbol escaping and quoting).
#include "kernel/atomtext.h"

#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

#include "kernel/kernel.h"
#include "kiv/atom.h"
#include "kiv/object.h"

namespace kiv {

namespace {

// Per-thread scratch areas, allocated on first use so that threads which never
// format an atom pay nothing (and small thread stacks are never burdened).
enum ScratchSlot { SCRATCH_STRING, SCRATCH_VALUESTRING, SCRATCH_ESCAPE, SCRATCH_QUOTE, SCRATCH_COUNT };
constexpr size_t SCRATCH_SIZE = ATOM_SAVEDTEXT_MAX + 1;

struct Scratch {
    char *area[SCRATCH_COUNT] = {};
    ~Scratch() {
        for (char *p : area) delete[] p;
    }
};
thread_local Scratch t_scratch;

char *scratch(ScratchSlot slot) {
    char *&p = t_scratch.area[slot];
    if (!p) {
        p = new (std::nothrow) char[SCRATCH_SIZE];
        if (p) p[0] = 0;
    }
    return p;
}

// Formats into buf (size bytes, at most ATOM_TEXT_MAX characters); answers the length written.
size_t format_bounded(char *buf, size_t size, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
size_t format_bounded(char *buf, size_t size, const char *fmt, ...) {
    if (!buf || size == 0) return 0;
    if (size > ATOM_TEXT_MAX + 1) size = ATOM_TEXT_MAX + 1;
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(buf, size, fmt, ap);
    va_end(ap);
    if (n < 0) {
        buf[0] = 0;
        return 0;
    }
    return static_cast<size_t>(n) < size ? static_cast<size_t>(n) : size - 1;
}

const char *symbol_text(const symbol *s) { return s && s->name ? s->name : ""; }

// The class name shown for an object atom: null for a null pointer, the empty
// text for anything that is not a live object or has no class.
const char *object_text(void *o) {
    if (!o) return nullptr;
    if (!object_is_valid(o)) return "";
    return symbol_text(object_classname(o));
}

// Copies a text followed by an optional suffix, cut to the buffer.
size_t copy_texts(char *buf, size_t size, const char *a, const char *b = "") {
    return format_bounded(buf, size, "%s%s", a, b);
}

// Whether the tokenizer splits a token at c.
bool is_layout(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Whether the tokenizer would read the text as a number rather than a symbol:
// a decimal (optional leading "-", digits, at most one ".", at least one digit)
// or a hexadecimal long ("0x" and at least one hex digit, no sign).
bool reads_as_number(const char *t) {
    if (t[0] == '0' && t[1] == 'x' && t[2]) {
        const char *p = t + 2;
        while (*p && ((*p >= '0' && *p <= '9') || (*p >= 'a' && *p <= 'f') || (*p >= 'A' && *p <= 'F'))) p++;
        if (!*p) return true;
    }
    const char *p = t;
    if (*p == '-') p++;
    int digits = 0, dots = 0;
    for (; *p; p++) {
        if (*p >= '0' && *p <= '9')
            digits++;
        else if (*p == '.' && dots == 0)
            dots++;
        else
            return false;
    }
    return digits > 0;
}

// The value truncated toward zero as the float tidying needs it: the full
// integer part wherever a double can still carry fraction digits.
long truncated_for_text(double f) {
    if (std::isnan(f) || f >= 9.2e18 || f <= -9.2e18) return 0;
    return static_cast<long>(f);
}

}  // namespace

size_t atom_displaytext(const atom *a, char *buf, size_t size) {
    if (!buf || size == 0) return 0;
    if (!a) return copy_texts(buf, size, "(end)");
    switch (a->tag) {
        case atomtype_nothing:
            return copy_texts(buf, size, "(end)");
        case atomtype_long:
            return format_bounded(buf, size, "%lld", static_cast<long long>(a->value.l));
        case atomtype_float:
            return format_bounded(buf, size, "%.2f", a->value.f);
        case atomtype_sym:
            return copy_texts(buf, size, symbol_text(a->value.s));
        case atomtype_obj: {
            const char *name = object_text(a->value.o);
            return copy_texts(buf, size, name ? name : "NULL");
        }
        case atomtype_semi:
            return copy_texts(buf, size, ";");
        case atomtype_comma:
            return copy_texts(buf, size, ",");
        case atomtype_dollar:
            return format_bounded(buf, size, "$%lld", static_cast<long long>(a->value.l));
        case atomtype_dollsym:
            return copy_texts(buf, size, "$", symbol_text(a->value.s));
        default:
            return copy_texts(buf, size, "?");
    }
}

size_t atom_valuetext(long tag, const atom_value *value, char *buf, size_t size) {
    if (!buf || size == 0) return 0;
    atom_value zero;
    zero.l = 0;
    const atom_value &v = value ? *value : zero;
    switch (tag) {
        case atomtype_nothing:
            return copy_texts(buf, size, "(end)");
        case atomtype_long:
            return format_bounded(buf, size, "%lld", static_cast<long long>(v.l));
        case atomtype_sym:
            return copy_texts(buf, size, symbol_text(v.s));
        case atomtype_obj: {
            const char *name = object_text(v.o);
            return copy_texts(buf, size, name ? name : "");
        }
        case atomtype_semi:
            return copy_texts(buf, size, ";");
        case atomtype_comma:
            return copy_texts(buf, size, ",");
        case atomtype_dollar:
            return format_bounded(buf, size, "$%lld", static_cast<long long>(v.l));
        case atomtype_dollsym:
            return copy_texts(buf, size, "$", symbol_text(v.s));
        default:  // floats included: the evaluator's reports show them as "?"
            return copy_texts(buf, size, "?");
    }
}

namespace {

// Appends the list text of one atom at offset len of buf (size bytes). The
// piece, blank included, is cut at ATOM_TEXT_MAX bytes. Answers the new length.
size_t cattext_at(const atom *a, char *buf, size_t size, size_t len) {
    if (!a || len + 1 >= size) return len;
    char *at = buf + len;
    size_t room = size - len;
    size_t n = 0;
    switch (a->tag) {
        case atomtype_long:
            n = format_bounded(at, room, "%lld ", static_cast<long long>(a->value.l));
            break;
        case atomtype_float:
            n = format_bounded(at, room, "%f ", a->value.f);
            break;
        case atomtype_sym:
            n = format_bounded(at, room, "%s ", symbol_text(a->value.s));
            break;
        case atomtype_obj: {
            const char *name = object_text(a->value.o);
            n = format_bounded(at, room, "%s ", name ? name : "");
            break;
        }
        case atomtype_dollar:
            n = format_bounded(at, room, "$%lld ", static_cast<long long>(a->value.l));
            break;
        case atomtype_dollsym:
            n = format_bounded(at, room, "$%s ", symbol_text(a->value.s));
            break;
        default:  // nothing, separators and unknown tags add no text
            break;
    }
    return len + n;
}

}  // namespace

size_t atom_cattext(const atom *a, char *buf, size_t size) {
    if (!buf || size == 0) return 0;
    size_t len = strnlen(buf, size);
    if (len == size) {  // not terminated within the buffer: make it so
        buf[size - 1] = 0;
        return size - 1;
    }
    return cattext_at(a, buf, size, len);
}

long atoms_totext_bounded(char *buf, size_t size, long argc, const atom *argv) {
    if (!buf || size == 0) return 0;
    buf[0] = 0;
    if (!argv) argc = 0;
    size_t len = 0;
    for (long i = 0; i < argc; i++) len = cattext_at(&argv[i], buf, size, len);
    if (len > 0 && buf[len - 1] == ' ') buf[len - 1] = 0;
    return static_cast<long>(len);
}

// ---- The saved text form ----

namespace {

void text_cleanfloat_imp(char *text, long truncated) {
    char *dot = strchr(text, '.');
    if (!dot) return;
    size_t len = strlen(text);
    size_t first = static_cast<size_t>(dot - text) + 1;  // index of the first fraction digit
    while (len > first && text[len - 1] == '0') text[--len] = 0;
    if (truncated > -2 && truncated < 2) return;
    if (len - first < 5) return;
    char *f = text + first;
    if (f[1] == '9' && f[2] == '9') {
        if (f[0] == '9') {
            // The fraction rounds up to a whole number: write the next integer away from zero.
            if (truncated == INT64_MAX || truncated == INT64_MIN) return;
            long next = truncated < 0 ? truncated - 1 : truncated + 1;
            snprintf(text, len + 1, "%ld.", next);
        } else {
            f[0]++;
            f[1] = 0;
        }
    } else if (f[2] == '9' && (f[3] == '9' || f[3] == '8')) {
        f[1]++;
        f[2] = 0;
    } else if ((f[2] == '0' && f[3] == '0') || (f[1] == '0' && f[2] == '0')) {
        if (f[1] != '0')
            f[2] = 0;
        else if (f[0] != '0')
            f[1] = 0;
        else
            f[0] = 0;
    }
}

long text_escapesymbol_imp(const char *src, char *dst, size_t dstsize, long flags) {
    if (!dst || dstsize == 0) return 0;
    size_t limit = dstsize - 1 < ATOM_TEXT_MAX ? dstsize - 1 : ATOM_TEXT_MAX;
    size_t n = 0;
    // "$" and a digit would read back as an argument reference: escape the dollar.
    bool dollar = src[0] == '$' && src[1] >= '0' && src[1] <= '9';
    for (const char *p = src; *p; p++) {
        char c = *p;
        bool escape = (c == ';' && !(flags & 2)) || (c == ',' && !(flags & 1)) || c == '\\' || c == '"' ||
                      (dollar && p == src);
        // An escape pair is never cut apart: a lone final backslash would escape what follows.
        if (n + (escape ? 2 : 1) > limit) break;
        if (escape) dst[n++] = '\\';
        dst[n++] = c;
    }
    dst[n] = 0;
    return static_cast<long>(n);
}

long text_quotesymbol_imp(const char *src, char *dst, size_t dstsize, bool force = false) {
    if (!dst || dstsize == 0) return 0;
    bool quote = force || !src[0] || reads_as_number(src);
    for (const char *p = src; *p && !quote; p++)
        if (is_layout(static_cast<unsigned char>(*p))) quote = true;
    size_t n = 0;
    if (!quote) {
        size_t limit = dstsize - 1;
        for (const char *p = src; *p;) {
            size_t pair = (p[0] == '\\' && p[1]) ? 2 : 1;
            if (n + pair > limit) break;
            for (size_t k = 0; k < pair; k++) dst[n++] = *p++;
        }
        dst[n] = 0;
        return static_cast<long>(n);
    }
    size_t limit = dstsize - 1 < ATOM_TEXT_MAX - 1 ? dstsize - 1 : ATOM_TEXT_MAX - 1;
    if (limit < 2) {  // no room for both quotes
        dst[0] = 0;
        return 0;
    }
    dst[n++] = '"';
    for (const char *p = src; *p;) {
        // Inside quotes only an escaped backslash or double quote keeps its backslash.
        if (p[0] == '\\') {
            if (!p[1]) break;
            bool keep = p[1] == '\\' || p[1] == '"';
            size_t need = keep ? 2 : 1;
            if (n + need + 1 > limit) break;
            if (keep) dst[n++] = '\\';
            dst[n++] = p[1];
            p += 2;
        } else {
            if (n + 2 > limit) break;
            dst[n++] = *p++;
        }
    }
    dst[n++] = '"';
    dst[n] = 0;
    return static_cast<long>(n);
}

}  // namespace

size_t atom_savedtext(const atom *a, char *buf, size_t size, long flags) {
    char small[400];  // "%f" of the largest double is 316 characters
    const char *out = small;
    size_t n = 0;
    int tag = a ? a->tag : -1;
    switch (tag) {
        case atomtype_long:
            n = static_cast<size_t>(snprintf(small, sizeof small, "%lld", static_cast<long long>(a->value.l)));
            break;
        case atomtype_float:
            snprintf(small, sizeof small, "%f", a->value.f);
            text_cleanfloat_imp(small, truncated_for_text(a->value.f));
            n = strlen(small);
            break;
        case atomtype_sym: {
            char *escaped = scratch(SCRATCH_ESCAPE);
            char *quoted = scratch(SCRATCH_QUOTE);
            if (!escaped || !quoted) {
                small[0] = 0;
                break;
            }
            const char *name = symbol_text(a->value.s);
            text_escapesymbol_imp(name, escaped, SCRATCH_SIZE, flags);
            // With flag 4, a separator left unescaped inside a longer symbol
            // (which would read back as atoms of its own) is quoted instead.
            const bool separator = (flags & 4) && name[0] && name[1] &&
                                   (((flags & 2) && std::strchr(name, ';')) || ((flags & 1) && std::strchr(name, ',')));
            n = static_cast<size_t>(text_quotesymbol_imp(escaped, quoted, SCRATCH_SIZE, separator));
            out = quoted;
            break;
        }
        case atomtype_obj: {
            char *text = scratch(SCRATCH_QUOTE);
            if (!text) {
                small[0] = 0;
                break;
            }
            const char *name = object_text(a->value.o);
            n = format_bounded(text, SCRATCH_SIZE, "(%s)", name ? name : "");
            out = text;
            break;
        }
        case atomtype_semi:
            out = ";\r\n";
            n = 3;
            break;
        case atomtype_comma:
            out = ",";
            n = 1;
            break;
        case atomtype_dollar:
            n = static_cast<size_t>(snprintf(small, sizeof small, "$%lld", static_cast<long long>(a->value.l)));
            break;
        case atomtype_dollsym: {
            char *text = scratch(SCRATCH_QUOTE);
            if (!text) {
                small[0] = 0;
                break;
            }
            text[0] = '$';
            n = 1 + static_cast<size_t>(text_escapesymbol_imp(symbol_text(a->value.s), text + 1, SCRATCH_SIZE - 1, flags));
            out = text;
            break;
        }
        default:
            out = "???";
            n = 3;
            break;
    }
    if (buf && size > 0) {
        size_t k = n < size - 1 ? n : size - 1;
        memcpy(buf, out, k);
        buf[k] = 0;
    }
    return n;
}

}  // namespace kiv

// ---- Exported entry points ----

using namespace kiv;

extern "C" {

KIV_API const char *atom_string(const atom *a) {
    char *buf = scratch(SCRATCH_STRING);
    if (!buf) return "";
    atom_displaytext(a, buf, ATOM_TEXT_MAX + 1);
    return buf;
}

KIV_API const char *atom_valuestring(long tag, const void *value) {
    char *buf = scratch(SCRATCH_VALUESTRING);
    if (!buf) return "";
    atom_valuetext(tag, static_cast<const atom_value *>(value), buf, ATOM_TEXT_MAX + 1);
    return buf;
}

KIV_API void atom_catstring(const atom *a, char *text) {
    if (!text) return;
    // The caller provides room for the piece: at most ATOM_TEXT_MAX bytes and the terminator.
    size_t len = strlen(text);
    cattext_at(a, text, len + ATOM_TEXT_MAX + 1, len);
}

KIV_API long atoms_totext(char *text, short argc, const atom *argv) {
    if (!text) return 0;
    return atoms_totext_bounded(text, SIZE_MAX, argc, argv);
}

KIV_API void text_cleanfloat(char *text, long truncated) {
    if (!text) return;
    text_cleanfloat_imp(text, truncated);
}

KIV_API long text_escapesymbol(const char *src, char *dst, long dstsize, long flags) {
    if (!dst || dstsize <= 0) return 0;
    return text_escapesymbol_imp(src ? src : "", dst, static_cast<size_t>(dstsize), flags);
}

KIV_API long text_quotesymbol(const char *src, char *dst, long dstsize) {
    if (!dst || dstsize <= 0) return 0;
    return text_quotesymbol_imp(src ? src : "", dst, static_cast<size_t>(dstsize));
}

}  // extern "C"
