// The atom tokenizer: reads one token of message text into an atom, in the
// ordinary mode and in the keep-quotes mode used for old patcher text; and
// atoms_fromtext, which tokenizes a whole text into an atom array.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "kernel/binbuf.h"
#include "kiv/atom.h"
#include "kiv/binbuf.h"
#include "kiv/symbol.h"

namespace kiv {

namespace {

// The tokenizer mode of this thread: the loaders that switch it do so only
// around their own parse, so another thread's parse is never affected.
thread_local long t_readatom_mode = 0;

bool is_layout(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hexdigit(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

void set_separator(atom *a, int tag) {
    a->tag = static_cast<int16_t>(tag);
    a->value.l = 0;
}

// Reads a collected token as a number when it is one: decimal digits with an
// optional leading "-" and at most one "." (at least one digit), or "0x" and
// hexadecimal digits. Without a "." it is a long, with one a float.
bool token_number(const char *t, long len, atom *a) {
    if (len > 2 && t[0] == '0' && t[1] == 'x') {
        for (long i = 2; i < len; i++)
            if (!is_hexdigit(t[i])) return false;
        // Values beyond 64 bits saturate rather than wrap unpredictably.
        atom_setlong(a, static_cast<int64_t>(strtoull(t + 2, nullptr, 16)));
        return true;
    }
    long i = t[0] == '-' ? 1 : 0;
    long digits = 0, dots = 0;
    for (; i < len; i++) {
        if (is_digit(t[i]))
            digits++;
        else if (t[i] == '.')
            dots++;
        else
            return false;
    }
    if (digits == 0 || dots > 1) return false;
    if (dots == 0)
        atom_setlong(a, static_cast<int64_t>(strtoll(t, nullptr, 10)));
    else
        atom_setfloat(a, strtod(t, nullptr));
    return true;
}

// Steps shared by both modes once a token is collected (not quoted in the
// ordinary mode): argument atoms, numbers, else a symbol.
void token_to_atom(char *t, long len, bool dollar_source, atom *a) {
    t[len] = 0;
    // A name ends at a zero byte (symbols are C strings): the token is what
    // stands before it, so "$0" and a zero byte read as the "$0" that the
    // atom's text form gives back.
    len = static_cast<long>(std::strlen(t));
    if (dollar_source && len >= 2 && is_digit(t[1])) {
        if (len == 2) {
            a->tag = atomtype_dollar;
            a->value.l = t[1] - '0';
            return;
        }
        if (!(t[2] >= '1' && t[2] <= '9')) {
            a->tag = atomtype_dollsym;
            a->value.s = gensym(t + 1);
            return;
        }
    }
    if (token_number(t, len, a)) return;
    atom_setsym(a, gensym(t));
}

// Skips layout and reads a separator when one stands there. Answers 1 when the
// atom is made, 0 at the end of the text, -1 when a token follows at *i.
int token_start(const char *text, long *i, long e, atom *a, bool semis, bool commas) {
    while (*i < e && is_layout(text[*i])) ++*i;
    if (*i >= e) return 0;
    char c = text[*i];
    if ((c == ';' && semis) || (c == ',' && commas)) {
        set_separator(a, c == ';' ? atomtype_semi : atomtype_comma);
        ++*i;
        return 1;
    }
    return -1;
}

short readatom_ordinary(char *out, const char *text, long *n, long e, atom *a, long flags) {
    const bool commas = !(flags & 1), semis = !(flags & 2);
    long i = *n < 0 ? 0 : *n;
    int start = token_start(text, &i, e, a, semis, commas);
    if (start >= 0) {
        *n = i;
        return static_cast<short>(start);
    }
    const bool dollar_source = text[i] == '$';
    bool inquote = false, quoted = false;
    long len = 0;
    // Every collected byte counts against the bound, escaped ones and quoted
    // ones included, so the token always fits the output buffer.
    while (i < e && len < TOKEN_MAX) {
        char c = text[i];
        if (!inquote && (is_layout(c) || (c == ';' && semis) || (c == ',' && commas))) break;
        if (c == '\\') {
            if (++i < e) out[len++] = text[i++];
        } else if (c == '"') {
            inquote = !inquote;
            quoted = true;
            i++;
        } else {
            out[len++] = c;
            i++;
        }
    }
    *n = i;
    out[len] = 0;
    if (quoted) {
        atom_setsym(a, gensym(out));
        return 1;
    }
    if (len == 0) return 0;
    token_to_atom(out, len, dollar_source, a);
    return 1;
}

// Keep-quotes mode: separators end a token even inside quotes; a quoted part
// without layout keeps its quotes; every token is read as number or symbol.
short readatom_keepquotes(char *out, const char *text, long *n, long e, atom *a) {
    long i = *n < 0 ? 0 : *n;
    int start = token_start(text, &i, e, a, true, true);
    if (start >= 0) {
        *n = i;
        return static_cast<short>(start);
    }
    const bool dollar_source = text[i] == '$';
    bool inquote = false, quote_layout = false, kept = false, cut = false;
    long len = 0, open_at = 0;
    while (i < e) {
        if (len >= TOKEN_MAX) {
            cut = true;
            break;
        }
        char c = text[i];
        if (c == ';' || c == ',') {
            cut = true;
            break;
        }
        if (!inquote && is_layout(c)) break;
        if (c == '\\') {
            if (++i < e) out[len++] = text[i++];
        } else if (c == '"') {
            i++;
            if (!inquote) {
                inquote = true;
                quote_layout = false;
                open_at = len;
            } else {
                inquote = false;
                // Both quotes go back around a quoted part without layout, when they fit.
                if (!quote_layout && len + 2 <= TOKEN_MAX) {
                    std::memmove(out + open_at + 1, out + open_at, static_cast<size_t>(len - open_at));
                    out[open_at] = '"';
                    out[len + 1] = '"';
                    len += 2;
                    kept = true;
                }
            }
        } else {
            if (inquote && is_layout(c)) quote_layout = true;
            out[len++] = c;
            i++;
        }
    }
    // A quote opened right before a separator would leave the token empty
    // (which reads as the end of the text): a blank stands in for it.
    if (inquote && cut && !kept && len < TOKEN_MAX && i > 0 && text[i - 1] == '"') out[len++] = ' ';
    *n = i;
    if (len == 0) {
        out[0] = 0;
        return 0;
    }
    token_to_atom(out, len, dollar_source, a);
    return 1;
}

}  // namespace

}  // namespace kiv

using namespace kiv;

extern "C" {

KIV_API short readatom_flags(char *outstr, char **text, long *n, long e, atom *a, long flags) {
    if (!outstr || !text || !*text || !n || !a) return 0;
    return readatom_ordinary(outstr, *text, n, e, a, flags);
}

KIV_API short readatom(char *outstr, char **text, long *n, long e, atom *a) {
    if (!outstr || !text || !*text || !n || !a) return 0;
    if (t_readatom_mode == 1) return readatom_keepquotes(outstr, *text, n, e, a);
    return readatom_ordinary(outstr, *text, n, e, a, 0);
}

KIV_API long readatom_setmode(long mode) {
    long previous = t_readatom_mode;
    t_readatom_mode = mode;
    return previous;
}

KIV_API kiv_err atoms_fromtext(const char *text, short *argc, atom *argv) {
    if (!argc) return KIV_ERR_INVALID_PTR;
    long room = argv ? *argc : 0;
    *argc = 0;
    if (!text) return KIV_ERR_NONE;
    std::unique_ptr<char[]> out(new (std::nothrow) char[READATOM_BUFSIZE]);
    if (!out) return KIV_ERR_OUT_OF_MEMORY;
    char *p = const_cast<char *>(text);
    long n = 0, e = static_cast<long>(strlen(text));
    short count = 0;
    atom a;
    while (readatom(out.get(), &p, &n, e, &a)) {
        if (count >= room) {
            *argc = count;
            return KIV_ERR_GENERIC;  // more atoms than the array holds: the rest is not stored
        }
        argv[count++] = a;
    }
    *argc = count;
    return KIV_ERR_NONE;
}

}  // extern "C"
