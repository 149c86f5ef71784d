// The display text of an atom list (atom_gettext): numbers with a chosen
// precision, symbols escaped or quoted by flags, objects by their value text.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "kernel/kernel.h"
#include "kiv/atom.h"
#include "kiv/object.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/typedvalue.h"

namespace kiv {

namespace {

// Combinations resolve by test order: 0x4 wins over 0x2, and 0x20 over 0x40. The two precision
// flags count only when the caller passes a negative precision, and 0x80 drops the backslashes
// both inside quotes and in the escaped form.
enum : long {
    flag_noquote = 0x2,
    flag_quote = 0x4,
    flag_comma = 0x8,
    flag_keepzeros = 0x10,
    flag_precision12 = 0x20,
    flag_precision2 = 0x40,
    flag_nobackslash = 0x80,
};

constexpr long precision_max = 256;

void append_float(std::string &out, double f, long precision, long flags) {
    char buf[64];
    int len = std::snprintf(buf, sizeof buf, "%.*f", int(precision), f);
    if (len < 0) return;
    std::string text;
    // snprintf reports the full length even when it cuts, so a value such as 1e100, 108 characters
    // at precision 6, is formatted again into a string of the exact size.
    if (size_t(len) < sizeof buf) {
        text.assign(buf, size_t(len));
    } else {
        // The extra byte holds the terminator that snprintf writes; the second resize drops it
        // again.
        text.resize(size_t(len) + 1);
        std::snprintf(text.data(), text.size(), "%.*f", int(precision), f);
        text.resize(size_t(len));
    }
    // Trailing zeros after the point go; the point itself stays.
    if (!(flags & flag_keepzeros) && text.find('.') != std::string::npos) {
        // "2.500000" becomes "2.5" and "3.000000" becomes "3.". Without the test for a point,
        // "100" at precision 0 would shrink to "1".
        size_t end = text.find_last_not_of('0');
        text.erase(end + 1);
    }
    out += text;
}

// A symbol's text: quoted (only quotes and backslashes escaped) when asked or
// when it holds a blank, as it is with flag 0x2, else escaped. prefix is
// written inside the quotes, before the text, unescaped.
void append_symbol(std::string &out, const char *text, long flags, const char *prefix = "") {
    const bool backslashes = !(flags & flag_nobackslash);
    // This test comes before the one for flag 0x2, so a symbol holding a blank is quoted even when
    // that flag is set.
    if ((flags & flag_quote) || std::strchr(text, ' ')) {
        out += '"';
        out += prefix;
        for (const char *p = text; *p; ++p) {
            if (backslashes && (*p == '"' || *p == '\\')) out += '\\';
            out += *p;
        }
        out += '"';
        return;
    }
    out += prefix;
    if (flags & flag_noquote) {
        out += text;
        return;
    }
    for (const char *p = text; *p; ++p) {
        // A symbol named a,b comes out as a\,b, and one named $1 as \$1, which keeps it distinct
        // from the argument atom whose "$" arrives through prefix.
        if (backslashes && std::strchr("\"\\,;$", *p)) out += '\\';
        out += *p;
    }
}

void append_object(std::string &out, void *o) {
    if (!o || !object_is_valid(o)) {
        out += "<nogood_object>";
        return;
    }
    long size = 0;
    char *text = nullptr;
    object_method(o, gensym("getvaluetext"), &size, &text);
    // size only tells whether the method delivered something; the text itself is read up to its
    // zero byte. Otherwise the class name stands in.
    if (size != 0 && text) {
        out += text;
    } else {
        symbol *name = object_classname(o);
        out += name && name->name ? name->name : "";
    }
    // The block belongs to this function once the method has set it, so it is freed even when size
    // stayed 0.
    if (text) sysmem_freeptr(text);
}

void append_atom(std::string &out, const atom &a, long precision, long flags) {
    // The longest 64-bit integer takes 20 characters, so "$", the digits and the terminator fit.
    char buf[32];
    switch (a.tag) {
        case atomtype_long:
            std::snprintf(buf, sizeof buf, "%" PRId64, a.value.l);
            out += buf;
            break;
        case atomtype_float:
            append_float(out, a.value.f, precision, flags);
            break;
        case atomtype_sym:
            if (!a.value.s || !a.value.s->name || !a.value.s->name[0])
                out += "<unknown>";
            else
                append_symbol(out, a.value.s->name, flags);
            break;
        case atomtype_obj:
            append_object(out, a.value.o);
            break;
        case atomtype_semi:
            out += ';';
            break;
        case atomtype_comma:
            out += ',';
            break;
        case atomtype_dollar:
            std::snprintf(buf, sizeof buf, "$%" PRId64, a.value.l);
            out += buf;
            break;
        case atomtype_dollsym:
            // "$" and the text, inside the quotes when the text is quoted, so
            // that an unquoted form reads back as the same argument atom.
            append_symbol(out, a.value.s && a.value.s->name ? a.value.s->name : "", flags, "$");
            break;
        default:
            out += "<unknown>";
            break;
    }
}

// Both *size and *out are read first, so the caller must set them. A null *out or a size of 0 or
// less requests a new block, which the caller then owns; otherwise the text goes into the caller's
// buffer and *size stays unchanged.
kiv_err copy_out(const std::string &text, long *size, char **out) {
    if (!*out || *size <= 0) {
        auto *block = static_cast<char *>(sysmem_newptr(uint64_t(text.size()) + 1));
        if (!block) return KIV_ERR_GENERIC;
        std::memcpy(block, text.data(), text.size());
        block[text.size()] = 0;
        *out = block;
        *size = long(text.size()) + 1;
        return KIV_ERR_NONE;
    }
    // One byte is kept for the terminator: with *size 4, "hello" is stored as "hel", and the
    // result is still KIV_ERR_NONE.
    size_t n = std::min(text.size(), size_t(*size - 1));
    std::memcpy(*out, text.data(), n);
    (*out)[n] = 0;
    return KIV_ERR_NONE;
}

kiv_err gettext_imp(long count, const atom *atoms, long *size, char **text, long flags, long precision) {
    // An empty list still yields a terminated text, in a one-byte block when allocation was
    // requested.
    if (count == 0) return copy_out(std::string(), size, text);
    if (precision < 0)
        precision = (flags & flag_precision12) ? 12 : (flags & flag_precision2) ? 2 : 6;
    // The cap bounds the text of one float: the largest double needs 309 digits, a sign, the point
    // and 256 decimals.
    precision = std::min(precision, precision_max);
    std::string out;
    const char *separator = (flags & flag_comma) ? ", " : " ";
    for (long i = 0; i < count; i++) {
        // A comma atom attaches to the text before it, so the atoms a , b give "a, b"; a semicolon
        // atom does get a separator in front.
        if (i > 0 && atoms[i].tag != atomtype_comma) out += separator;
        append_atom(out, atoms[i], precision, flags);
    }
    return copy_out(out, size, text);
}

}  // namespace

}  // namespace kiv

using namespace kiv;

extern "C" {

KIV_API kiv_err atom_gettext_precision(long count, const atom *atoms, long *size, char **text, long flags,
                                       long precision) {
    if (!size || !text) return KIV_ERR_INVALID_PTR;
    if (count < 0 || (count > 0 && !atoms)) return KIV_ERR_GENERIC;
    // Building the string can throw, and the exception must not cross the C interface, so running
    // out of memory becomes an error code.
    try {
        return gettext_imp(count, atoms, size, text, flags, precision);
    } catch (const std::bad_alloc &) {
        return KIV_ERR_GENERIC;
    }
}

KIV_API kiv_err atom_gettext(long count, const atom *atoms, long *size, char **text, long flags) {
    // -1 leaves the precision to the flags, with 6 as the default; 0 would instead ask for no
    // decimals.
    return atom_gettext_precision(count, atoms, size, text, flags, -1);
}

}  // extern "C"
