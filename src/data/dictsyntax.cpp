// The dictionary text syntax ("key : value { ... }") and its conversion into
// JSON text, atoms <-> dictionaries, key paths ("a::b", "list[1]"), atom
// conversion into independent dictionary values, and dictionary file names.
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <charconv>
#include <cmath>
#include <string>
#include <vector>

#include "data/dictionary.h"
#include "data/dictobj.h"
#include "data/json.h"
#include "kernel/services.h"
#include "kiv/atom.h"
#include "kiv/json.h"
#include "kiv/object.h"
#include "kiv/post.h"
#include "kiv/registration.h"
#include "kiv/string.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

namespace kiv {
namespace {

// The three quoted special characters: "{", "}" or ":" between two quotes.
bool is_quoted_special(const std::string &t) {
    // The tokenizer makes this three-character form from a special character typed between quotes,
    // so the structure tests for a bare "{", "}" or ":" do not match it and it counts as a value.
    return t.size() == 3 && t[0] == '"' && t[2] == '"' && (t[1] == '{' || t[1] == '}' || t[1] == ':');
}
bool all_digits(const char *p, const char *e) {
    // An empty range is not a number. Callers rely on this to reject a lone "-" and an exponent
    // with no digits, such as "1.5e".
    if (p == e) return false;
    for (; p < e; p++)
        if (*p < '0' || *p > '9') return false;
    return true;
}

// A single-token number: digits with at most one ".", at least one digit, and
// (from two characters on) an optional leading "-".
bool single_number(const std::string &t) {
    const char *p = t.data(), *e = p + t.size();
    // The sign is skipped only when something follows it, so a lone "-" reaches the loop and fails
    // there as a non-digit.
    if (t.size() >= 2 && *p == '-') p++;
    int dots = 0, digits = 0;
    for (; p < e; p++) {
        if (*p == '.') {
            if (++dots > 1) return false;
        } else if (*p >= '0' && *p <= '9') {
            digits++;
        } else {
            return false;
        }
    }
    // Rejects a lone "." and "-.", which pass the loop with no digit. An exponent fails in the
    // loop, so "1.5e3" as a sole text value is written as a string, while item_float accepts it
    // inside a list.
    return digits > 0;
}

// A float item: holds a "." and is a number over its whole length (optional
// "-", digits, ".", digits, optional exponent), at least one digit before the exponent.
bool item_float(const std::string &t) {
    // The dot is required even with an exponent: "1e5" fails here and fails item_integer too, so
    // as a text item it is written as a string.
    if (t.find('.') == std::string::npos) return false;
    const char *p = t.data(), *e = p + t.size();
    if (p < e && *p == '-') p++;
    int digits = 0;
    while (p < e && *p >= '0' && *p <= '9') p++, digits++;
    if (p < e && *p == '.') p++;
    while (p < e && *p >= '0' && *p <= '9') p++, digits++;
    // Digits on either side of the dot are enough, so "5." and ".5" both pass and "." does not.
    if (!digits) return false;
    if (p < e && (*p == 'e' || *p == 'E')) {
        p++;
        if (p < e && (*p == '+' || *p == '-')) p++;
        if (!all_digits(p, e)) return false;
        return true;
    }
    // Whatever is left after the digits makes it text, for instance "1.2.3" stops at the second
    // dot.
    return p == e;
}

// An integer item: digits with an optional leading "-" followed by at least one digit.
bool item_integer(const std::string &t) {
    const char *p = t.data(), *e = p + t.size();
    // A "-" alone leaves an empty range, which all_digits refuses.
    if (p < e && *p == '-') p++;
    return all_digits(p, e);
}

// Writes JSON strings with the JSON writer's own escaping (quote, backslash
// and control bytes), so user text can never close a string early.
class Escaper {
public:
    ~Escaper() {
        if (writer_) object_free(writer_);
    }
    void quoted(std::string &out, const std::string &text) {
        // The writer is made on first use and kept for later calls, so one conversion uses a
        // single writer for its keys and strings.
        if (!writer_) writer_ = jsonwriter_new();
        string *s = writer_ ? string_new(text.c_str()) : nullptr;
        bool done = false;
        if (s) {
            // The writer keeps the output of earlier calls, so the length before this write marks
            // where the new string begins. If 10 bytes are already there, the slice appended below
            // starts at byte 10.
            int64_t start = writer_->text_length;
            atom a;
            atom_setobj(&a, s);
            jsonwriter_writeatom(writer_, &a);
            sysmem_handle *h = nullptr;
            if (jsonwriter_getoutput(writer_, &h) == KIV_ERR_NONE && h && h->data && !writer_->failed) {
                out.append(h->data + start, size_t(writer_->text_length - start));
                done = true;
            }
            object_free(s);
        }
        // Reached when the writer, the string object or the output is missing, or when the writer
        // is marked as failed. Nothing has been appended to out by then, so the text is written
        // once.
        if (!done) fallback(out, text);
    }

private:
    // Used only when no writer can be made: the same escaping written here.
    static void fallback(std::string &out, const std::string &text) {
        out += '"';
        // Read as unsigned so that bytes from 0x80 up, as in UTF-8 text, do not compare as
        // negative and get escaped as control bytes.
        for (unsigned char c : text) {
            if (c == '"' || c == '\\') {
                out += '\\';
                out += char(c);
            } else if (c < 0x20) {
                char esc[8];
                std::snprintf(esc, sizeof esc, "\\u%.4x", unsigned(c));
                out += esc;
            } else {
                out += char(c);
            }
        }
        out += '"';
    }
    jsonwriter *writer_ = nullptr;
};

// Removes the last n characters, stopping at an empty string. It is used to drop a two-character
// separator after the last element.
void chop(std::string &s, size_t n) { s.resize(s.size() >= n ? s.size() - n : 0); }

// An item of a multi-token value: numbers bare, the quoted specials as they
// are, everything else as an escaped string.
void write_item(std::string &out, const SyntaxToken &t, Escaper &esc) {
    // The number flag comes from atoms. Tokens typed as text have to be recognised by their
    // spelling instead.
    if (t.number || is_quoted_special(t.text) || (!t.text.empty() && (item_float(t.text) || item_integer(t.text))))
        out += t.text;
    else
        esc.quoted(out, t.text);  // an empty token too: "" rather than a missing value
}

// Declared early because write_value and convert call each other, one nesting level deeper each
// time.
std::string convert(const SyntaxToken *tok, size_t n, Escaper &esc, int level);

// Each path through this function ends its output with a two-character separator, either ",\n" or
// ", ". convert removes exactly two characters after the last entry, so a new path must keep to
// that.
void write_value(std::string &out, const SyntaxToken *v, size_t n, Escaper &esc, int level) {
    // A key directly followed by another key has no value tokens. In "a : b : c" the token b is
    // the key of the second entry, so a gets "*" and b gets "c".
    if (n == 0) {
        out += "\"*\",\n";
        return;
    }
    // A sole token is written as a plain value, not as an array. An empty token gives an empty
    // string here, unlike the missing value above.
    if (n == 1) {
        const SyntaxToken &t = v[0];
        if (t.number || single_number(t.text) || is_quoted_special(t.text)) {
            out += t.text;
        } else {
            esc.quoted(out, t.text);
        }
        out += ",\n";
        return;
    }
    // One brace group opened at depth 0, from the first token to the last: a nested object.
    if (!v[0].number && v[0].text == "{" && !v[n - 1].number && v[n - 1].text == "}") {
        // Counts the brace groups opened at depth 0. "{ a : 1 }" has one and is an object; "{ a :
        // 1 } { b : 2 }" also starts and ends with braces but has two, so it is treated as a list
        // of items.
        int depth = 0, groups = 0;
        for (size_t i = 0; i < n; i++) {
            // A token made from a numeric atom is never structure, so its text is not looked at.
            if (v[i].number) continue;
            if (v[i].text == "{") {
                if (depth == 0) groups++;
                depth++;
            } else if (v[i].text == "}") {
                depth--;
            }
        }
        if (groups == 1) {
            // Converted from the tokens themselves (not from re-joined text), so
            // a token with quotes or blanks cannot change the nested structure.
            std::string nested = level < JSONREADER_MAXDEPTH ? convert(v, n, esc, level + 1) : std::string();
            // convert returns at least a pair of braces, so an empty result here means the depth
            // limit was reached. The text "(dictionary)" then stands in for the contents, which
            // bounds the recursion.
            if (nested.empty()) {
                out += " \"(dictionary)\",\n";
            } else {
                out += nested;
                out += ", ";
            }
            return;
        }
    }
    // The last entry of a nested run reaches to the end of that run and so includes the closing
    // braces around it. In "{ a : 1 }" the value of a is the two tokens 1 and "}", and m drops
    // from 2 to 1.
    size_t m = n;
    while (m > 0 && !v[m - 1].number && v[m - 1].text == "}") m--;
    // With nothing but closing braces the entry counts as having no value.
    if (m == 0) {
        out += "\"*\",\n";
        return;
    }
    // Two or more items become an array and a single one stays plain: "a : 1 2" gives [ 1, 2 ],
    // while a lone 1 followed by a closing brace gives just 1.
    if (m > 1) out += "[ ";
    for (size_t i = 0; i < m; i++) {
        out += '\t';
        write_item(out, v[i], esc);
        out += ", ";
    }
    // Takes off the ", " after the last item before the array or the value is closed.
    chop(out, 2);
    out += m > 1 ? " ],\n" : " ,\n";
}

// The JSON text of a token run. An empty nested run (no entries) gives "{\n}\n"
// below the top level, so that "a : { }" is an empty dictionary rather than broken JSON.
std::string convert(const SyntaxToken *tok, size_t n, Escaper &esc, int level) {
    // Positions of the ":" tokens at depth 0, one for each entry of this run. Colons inside nested
    // braces belong to the nested conversion. For "a : 1 2 b : 3" they are 1 and 5, so a gets
    // tokens 2 and 3, and b gets token 6.
    std::vector<size_t> seps;
    int depth = 0;
    // Starting at 1 guarantees that a separator has a token before it to serve as its key. It also
    // leaves the opening brace of a nested run uncounted, so that the entries inside that brace
    // are at depth 0.
    for (size_t i = 1; i < n; i++) {
        if (tok[i].number) continue;
        const std::string &t = tok[i].text;
        if (t == "{")
            depth++;
        else if (t == "}")
            depth--;
        else if (t == ":" && depth == 0)
            seps.push_back(i);
    }
    std::string out;
    out.reserve(2048);
    out += "{\n";
    for (size_t k = 0; k < seps.size(); k++) {
        size_t s = seps[k];
        size_t begin = s + 1;
        // The token just before the next ":" is the next key, so the value stops one token
        // earlier. The last value runs to the end.
        size_t end = k + 1 < seps.size() ? seps[k + 1] - 1 : n;
        // In "a : : b" the second colon is at 2, which puts the end of the first value at 1,
        // before its beginning at 2. Without the clamp the unsigned length end - begin would wrap
        // to a huge number.
        if (end < begin) end = begin;
        out += '\t';
        // The key is the one token before the colon, written as a JSON string even when it is a
        // number. Tokens in front of the first key are not used.
        esc.quoted(out, tok[s - 1].text);
        out += " : ";
        write_value(out, tok + begin, end - begin, esc, level);
    }
    // Returns ahead of the chop below, which expects the separator of a last entry to be there.
    if (level > 0 && seps.empty()) return "{\n}\n";
    chop(out, 2);
    out += "\n}\n";
    return out;
}

// Text of a float atom as a JSON number that reads back as the same double.
std::string float_text(double f) {
    char buf[64];
    // Without a precision, to_chars gives the shortest text that reads back as the same double,
    // and it does not depend on the locale.
    auto r = std::to_chars(buf, buf + sizeof buf, f);
    std::string s(buf, r.ec == std::errc() ? r.ptr : buf);
    // Keeps a whole number a float: 3 is printed as "3" and becomes "3.0". Text such as "1e+30"
    // already shows that it is a float. Infinities and NaN must be kept out by the caller.
    if (s.find_first_of(".eE") == std::string::npos) s += ".0";
    return s;
}

symbol *sym_empty() { return gensym(""); }

}  // namespace

// Splits the text in one pass. Characters gather in pending until a space, a quote or a special
// character ends the token; between quotes only the closing quote does. A backslash has no special
// meaning, so a quoted run cannot contain a quote.
std::vector<std::string> dictsyntax_tokenize(const char *text) {
    std::vector<std::string> out;
    if (!text) return out;
    std::string pending;
    bool quoted = false;
    for (const char *p = text; *p; p++) {
        char c = *p;
        if (quoted) {
            if (c == '"') {
                // A special character typed between quotes gets its quotes back, so that later
                // steps can tell it from a structural one. Other quoted text loses its quotes.
                if (pending.size() == 1 && (pending[0] == '{' || pending[0] == '}' || pending[0] == ':'))
                    pending = std::string("\"") + pending + "\"";
                // Pushed even when empty, so "" typed in the text gives an empty token and not a
                // missing value.
                out.push_back(pending);
                pending.clear();
                quoted = false;
            } else {
                pending += c;
            }
            continue;
        }
        if (c == '"') {
            // An opening quote also ends a bare word: ab"c d" gives the two tokens ab and c d.
            if (!pending.empty()) out.push_back(pending);
            pending.clear();
            quoted = true;
        } else if (c == ' ') {
            // The check for an empty word keeps a run of spaces from producing empty tokens. Tabs
            // and line breaks are not separators here and stay in the word.
            if (!pending.empty()) out.push_back(pending);
            pending.clear();
        } else if (c == ':' || c == '{' || c == '}') {
            // A special character needs no spaces around it: "a:1" gives the tokens a, ":" and 1.
            if (!pending.empty()) out.push_back(pending);
            pending.clear();
            out.emplace_back(1, c);
        } else {
            pending += c;
        }
    }
    // Tokens are kept whole whatever their length, so nothing typed is lost.
    if (!pending.empty() || quoted) out.push_back(pending);
    return out;
}

// Turns atoms into the same kind of tokens as typed text. The number flag marks those made from
// numeric atoms, which are written bare and are not examined for structure.
std::vector<SyntaxToken> dictsyntax_tokens_from_atoms(long argc, const atom *argv) {
    std::vector<SyntaxToken> out;
    for (long i = 0; i < argc && argv; i++) {
        const atom &a = argv[i];
        SyntaxToken t;
        switch (a.tag) {
        case atomtype_long:
            t.text = std::to_string(static_cast<long long>(a.value.l));
            t.number = true;
            break;
        case atomtype_float:
            // JSON has no literal for infinity or NaN, so these go in as text without the number
            // flag and are written as strings.
            if (std::isfinite(a.value.f)) {
                t.text = float_text(a.value.f);
                t.number = true;
            } else {
                t.text = std::isnan(a.value.f) ? "nan" : a.value.f < 0 ? "-inf" : "inf";
            }
            break;
        case atomtype_sym: {
            // As typed: a symbol without blanks is cut at ":", "{" and "}" (so
            // "a:1" reads as "a : 1"); a symbol with a blank, or a quoted
            // special character, stays one token. Quotes and backslashes are
            // kept as characters and never open a quoted run.
            std::string text = a.value.s && a.value.s->name ? a.value.s->name : "";
            // An empty symbol is kept here too, since cutting it would leave no piece and the
            // value would vanish.
            if (text.find(' ') != std::string::npos || is_quoted_special(text) || text.empty()) {
                t.text = std::move(text);
                break;
            }
            std::string piece;
            for (char c : text) {
                if (c == ':' || c == '{' || c == '}') {
                    if (!piece.empty()) out.push_back(SyntaxToken{piece, false});
                    piece.clear();
                    out.push_back(SyntaxToken{std::string(1, c), false});
                } else {
                    piece += c;
                }
            }
            // A symbol that ends in a special character, such as "a:", has already pushed all its
            // tokens in the loop. This continue belongs to the outer loop over the atoms and skips
            // the shared push at its end.
            if (piece.empty()) continue;
            t.text = std::move(piece);
            break;
        }
        case atomtype_semi: t.text = ";"; break;
        case atomtype_comma: t.text = ","; break;
        case atomtype_dollar: t.text = "$" + std::to_string(static_cast<long long>(a.value.l)); break;
        case atomtype_dollsym:
            t.text = std::string("$") + (a.value.s && a.value.s->name ? a.value.s->name : "");
            break;
        case atomtype_obj: {
            // An object is represented by the name of its class, not by its contents;
            // dictobj_dictionaryfromatoms_extended therefore replaces a leading string object with
            // a symbol first.
            symbol *c = a.value.o ? object_classname(a.value.o) : nullptr;
            t.text = c && c->name ? c->name : "";
            break;
        }
        // Atoms with other tags add no token at all.
        default: continue;
        }
        out.push_back(std::move(t));
    }
    return out;
}

std::string dictsyntax_json(const std::vector<SyntaxToken> &tokens) {
    // One Escaper serves the whole conversion, nested levels included, and frees its writer on
    // return.
    Escaper esc;
    return convert(tokens.data(), tokens.size(), esc, 0);
}

namespace {

// Parses JSON and stores the result in *d only if it is a dictionary; otherwise *d is left as it
// was. Callers clear it beforehand, so that null means failure.
kiv_err parse_json(dictionary **d, const char *json, char *errorstring) {
    jsonreader *r = jsonreader_new();
    if (!r) return KIV_ERR_GENERIC;
    atom a;
    atom_setsym(&a, sym_empty());
    // A parse that stores nothing leaves this tag in place, and the object test below then fails.
    a.tag = atomtype_nothing;
    kiv_err err = jsonreader_parse(r, json, long(std::strlen(json)), &a);
    // Stays in force for JSON that parses without an error but whose top value is not a
    // dictionary, such as a bare number.
    kiv_err result = KIV_ERR_GENERIC;
    if (err != KIV_ERR_NONE) {
        // The message is taken from the reader, so this has to come before the reader is freed.
        // Without a buffer a general message goes to the console instead.
        if (errorstring)
            jsonreader_errorstring(r, json, errorstring);
        else
            cpost("dict_dictionaryfromstring(): json parsing failed to produce dictionary \n");
        result = err;
    } else if (a.tag == atomtype_obj && a.value.o) {
        if (is_dictionary(a.value.o)) {
            *d = kiv::atom_dictionary(&a);
            result = KIV_ERR_NONE;
        } else {
            // An object of another class is not handed on, so it is released here.
            object_free(a.value.o);
        }
    }
    object_free(r);
    return result;
}

std::string atom_key_text(const atom *a, bool *ok) {
    *ok = true;
    // Success is assumed at first and withdrawn for a null atom or a tag that cannot name a key,
    // such as a float. The empty text returned then is told apart from a real empty key by ok.
    if (!a) {
        *ok = false;
        return {};
    }
    if (a->tag == atomtype_sym && a->value.s) return a->value.s->name;
    // An integer names the key spelled with its digits, so 5 looks up "5".
    if (a->tag == atomtype_long) {
        char b[32];
        std::snprintf(b, sizeof b, "%lld", static_cast<long long>(a->value.l));
        return b;
    }
    if (a->tag == atomtype_obj && a->value.o && object_classname(a->value.o) == dictobj_symbols().string)
        return string_getptr(static_cast<string *>(a->value.o));
    *ok = false;
    return {};
}

// The result has at least one part, because the rest after the last "::" is pushed even when it is
// empty: "a::" gives "a" and "". Callers may therefore use back() without a check.
std::vector<std::string> split_path(const std::string &path) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t p = path.find("::", start);
        if (p == std::string::npos) {
            parts.push_back(path.substr(start));
            return parts;
        }
        parts.push_back(path.substr(start, p - start));
        // Continues after both colons, so "a:::b" is cut into "a" and ":b".
        start = p + 2;
    }
}

// "name[n]": the name and n; false when the part has no bracketed index.
bool split_index(const std::string &part, std::string *name, long *index) {
    if (part.empty() || part.back() != ']') return false;
    // The name ends at the first "[". strtol gives 0 when no digits follow, so "list[]" reads as
    // index 0. A negative index is passed on, and callers check the range.
    size_t lb = part.find('[');
    if (lb == std::string::npos) return false;
    *name = part.substr(0, lb);
    *index = std::strtol(part.c_str() + lb + 1, nullptr, 10);
    return true;
}

// Null covers a missing key as well as a key that holds some other kind of value.
dictionary *held_dictionary(dictionary *d, symbol *key) {
    void *o = nullptr;
    if (dictionary_getdictionary(d, key, &o) == KIV_ERR_NONE && o && is_dictionary(o))
        return static_cast<dictionary *>(o);
    return nullptr;
}

// Longer key paths are cut to this many characters before they are split or looked up.
constexpr size_t kPathMax = 2047;
// Error buffers passed in by callers must hold at least this many bytes, since the messages are
// written with this limit.
constexpr size_t kErrMax = 256;

void set_err(char *errstr, const char *fmt, long n, const char *name) {
    if (!errstr) return;
    // Compares the position of the first "%ld" with that of the first "%". In "index %ld out of
    // range..." both are at 6, so the number is passed first. In "no dictionary named %s..." there
    // is no "%ld", and n must be left out or the name would not match its conversion.
    if (std::strstr(fmt, "%ld") == fmt + std::strcspn(fmt, "%"))  // the number comes first
        std::snprintf(errstr, kErrMax, fmt, n, name);
    else
        std::snprintf(errstr, kErrMax, fmt, name);
}

}  // namespace

}  // namespace kiv

using namespace kiv;

// Hands out a new memory block that the caller releases with sysmem_freeptr. The return code does
// not report a failed allocation; a null *json and a size of 0 do.
KIV_API kiv_err dictobj_jsonfromstring(long *jsonsize, char **json, const char *str) {
    std::vector<std::string> words = dictsyntax_tokenize(str ? str : "");
    std::vector<SyntaxToken> tokens;
    tokens.reserve(words.size());
    // Typed words carry no number flag, so a number is recognised later by its spelling.
    for (auto &w : words) tokens.push_back(SyntaxToken{std::move(w), false});
    std::string out = dictsyntax_json(tokens);
    // One byte more than the text, for the terminating zero. That byte is not part of the size
    // reported.
    char *block = static_cast<char *>(sysmem_newptr(int64_t(out.size() + 1)));
    if (block) {
        std::memcpy(block, out.data(), out.size());
        block[out.size()] = 0;
    }
    // A caller that wants just the size passes a null json, and the block is then freed here.
    if (json) *json = block;
    else if (block) sysmem_freeptr(block);
    if (jsonsize) *jsonsize = block ? long(out.size()) : 0;
    return KIV_ERR_NONE;
}

KIV_API kiv_err dictobj_dictionaryfromstring(dictionary **d, const char *str, long str_is_json, char *errorstring) {
    if (!d) return KIV_ERR_INVALID_PTR;
    // The dictionary already in *d is released and replaced, so *d must be null or a valid
    // dictionary on entry, never uninitialised.
    if (*d) {
        object_free(*d);
        *d = nullptr;
    }
    dictobj_init();
    char *json = nullptr;
    const char *text = str ? str : "";
    if (!str_is_json) {
        long len = 0;
        dictobj_jsonfromstring(&len, &json, text);
        // The converter reports a failed allocation through the null block, so that is what is
        // tested here.
        if (!json) return KIV_ERR_GENERIC;
        text = json;
    }
    kiv_err r = parse_json(d, text, errorstring);
    // text may point into this block, so it is freed after parsing. It stays null when the input
    // was JSON already.
    if (json) sysmem_freeptr(json);
    return r;
}

// The atoms become syntax tokens directly (a symbol stays one token whatever
// it holds) and the JSON is written with escaping: no text round trip through
// which a quote in a symbol could add keys.
KIV_API kiv_err dictobj_dictionaryfromatoms(dictionary **d, long argc, const atom *argv) {
    if (!d) return KIV_ERR_INVALID_PTR;
    // The old dictionary goes before the atoms are read, so argv must not refer to objects that
    // live only inside it.
    if (*d) {
        object_free(*d);
        *d = nullptr;
    }
    dictobj_init();
    std::string json = dictsyntax_json(dictsyntax_tokens_from_atoms(argc, argv));
    return parse_json(d, json.c_str(), nullptr);
}

KIV_API kiv_err dictobj_dictionaryfromatoms_extended(dictionary **d, symbol *, long argc, const atom *argv) {
    // The first atom decides how the input is read, so at least one is needed.
    if (!d || argc <= 0 || !argv) return KIV_ERR_GENERIC;
    dictobj_init();
    const atom &first = argv[0];
    std::string text;
    if (first.tag == atomtype_sym && first.value.s) {
        text = first.value.s->name;
    } else if (first.tag == atomtype_obj && first.value.o &&
               object_classname(first.value.o) == dictobj_symbols().string) {
        text = string_getptr(static_cast<string *>(first.value.o));
    } else {
        return KIV_ERR_GENERIC;
    }
    // Text with a leading digit is offered to the decompressor. If that returns null, the text is
    // kept and read as ordinary syntax, so a key may still begin with a digit.
    if (!text.empty() && text[0] >= '0' && text[0] <= '9') {
        if (char *decoded = dictobj_seams().decompressjson_headless(text.c_str())) {
            text = decoded;
            sysmem_freeptr(decoded);
        }
    }
    // An opening brace means JSON, and any further atoms are ignored. The return code is
    // KIV_ERR_NONE even when parsing fails; *d is null in that case.
    if (!text.empty() && text[0] == '{') {
        dictionary *got = nullptr;
        parse_json(&got, text.c_str(), nullptr);
        *d = got;
        return KIV_ERR_NONE;
    }
    // A single atom is tokenized as typed text, so spaces inside it separate tokens. With several
    // atoms a symbol that holds a space stays one token.
    if (argc == 1) {
        dictobj_dictionaryfromstring(d, text.c_str(), 0, nullptr);
    } else {
        // argv is read-only, and its first atom may be a string object, which the token step would
        // turn into its class name. The copy holds the text as a symbol instead.
        std::vector<atom> copy(argv, argv + argc);
        atom_setsym(&copy[0], gensym(text.c_str()));
        dictobj_dictionaryfromatoms(d, argc, copy.data());
    }
    return KIV_ERR_NONE;
}

namespace {

// A growing array of atoms. It has no destructor on purpose of ownership: the block passes to the
// caller of dictobj_dictionarytoatoms, or is freed by to_atoms for a nested level.
struct AtomOut {
    atom *v = nullptr;
    long n = 0;
    long cap = 0;
    bool grow_to(long need) {
        if (need <= cap) return true;
        atom *nv = static_cast<atom *>(v ? sysmem_resizeptr(v, int64_t(need) * int64_t(sizeof(atom)))
                                         : sysmem_newptr(int64_t(need) * int64_t(sizeof(atom))));
        // On failure v and cap are untouched, so what was collected so far remains valid.
        if (!nv) return false;
        v = nv;
        cap = need;
        return true;
    }
    void put(const atom &a) {
        // Grows by eight atoms when full. If that fails, the atom is dropped without a report,
        // which is why to_atoms reserves room beforehand.
        if (n >= cap && !grow_to(cap + 8)) return;
        v[n++] = a;
    }
};

// Writes each entry as key, ":" and its values, in key order, and recurses for nested
// dictionaries. An a of 1 and a b holding c of 2 come out as: a : 1 b : { c : 2 }.
void to_atoms(dictionary *d, AtomOut &out, int level) {
    long count = 0;
    symbol **keys = nullptr;
    if (dictionary_getkeys_ordered(d, &count, &keys) != KIV_ERR_NONE) return;
    const DictobjSymbols &s = dictobj_symbols();
    for (long k = 0; k < count; k++) {
        long ac = 0;
        atom *av = nullptr;
        // Checked before the key is written, so an entry without atoms leaves no key behind.
        if (dictionary_getatoms(d, keys[k], &ac, &av) != KIV_ERR_NONE || ac <= 0 || !av) continue;
        // Room for the key, the colon and the ac values. Growth is counted from cap, which is at
        // least n, so the new size suffices.
        if (out.n + ac + 2 >= out.cap && !out.grow_to(out.cap + ac + 6)) break;
        atom a;
        atom_setsym(&a, keys[k]);
        out.put(a);
        atom_setsym(&a, s.colon);
        out.put(a);
        // The first atom decides: if it is a dictionary, the entry is written as one nested group.
        if (av[0].tag == atomtype_obj && av[0].value.o && is_dictionary(av[0].value.o)) {
            AtomOut nested;
            // The nested atoms go to an array of their own first. At the depth limit it stays
            // empty, and the dictionary is written as an empty pair of braces.
            if (level < JSONREADER_MAXDEPTH) to_atoms(kiv::atom_dictionary(&av[0]), nested, level + 1);
            if (nested.n > 0) {
                if (!out.grow_to(out.cap + nested.n + 4)) {
                    // Leaves the loop and not the function, so that the key list is still freed at
                    // the end.
                    sysmem_freeptr(nested.v);
                    break;
                }
                atom_setsym(&a, s.open);
                out.put(a);
                for (long i = 0; i < nested.n; i++) out.put(nested.v[i]);
                atom_setsym(&a, s.close);
                out.put(a);
            } else {
                // An empty nested dictionary: an empty pair of braces.
                atom_setsym(&a, s.open);
                out.put(a);
                atom_setsym(&a, s.close);
                out.put(a);
            }
            if (nested.v) sysmem_freeptr(nested.v);
            continue;
        }
        for (long i = 0; i < ac; i++) {
            // A copy, so that the quoting below changes the output and not the atom stored in the
            // dictionary.
            atom v = av[i];
            if (v.tag == atomtype_sym && v.value.s) {
                const char *t = v.value.s->name;
                // A value that is just a special character gets quotes around it, so "{" becomes a
                // three-character symbol. When the atoms are read back, is_quoted_special
                // recognises it as a value; bare, it would open a nested dictionary.
                if ((t[0] == '{' || t[0] == '}' || t[0] == ':') && !t[1]) {
                    char q[4] = {'"', t[0], '"', 0};
                    atom_setsym(&v, gensym(q));
                }
            }
            out.put(v);
        }
    }
    dictionary_freekeys(d, count, keys);
}

}  // namespace

KIV_API kiv_err dictobj_dictionarytoatoms(dictionary *d, long *argc, atom **argv) {
    if (!d || !argc || !argv || !is_dictionary(d)) return KIV_ERR_GENERIC;
    dictobj_init();
    AtomOut out;
    // With both a count and a block given, the caller's block is reused. It must come from sysmem,
    // because its capacity is read from the block size and it may be resized and move; the caller
    // continues with the *argv returned.
    if (*argc && *argv) {
        out.v = *argv;
        out.cap = long(sysmem_ptrsize(*argv) / int64_t(sizeof(atom)));
    } else {
        // A first guess of four atoms for each entry: three entries reserve 16. More is added as
        // needed.
        out.grow_to(dictionary_getentrycount(d) * 4 + 4);
    }
    to_atoms(d, out, 0);
    *argc = out.n;
    *argv = out.v;
    // An empty dictionary gives KIV_ERR_GENERIC with *argc at 0. *argv may still hold a block,
    // which the caller has to free.
    return out.n > 0 ? KIV_ERR_NONE : KIV_ERR_GENERIC;
}

// Walks every part of the path but the last, starting at d, and hands back the dictionary reached
// and the last part as the key. The last key itself is not looked up, so it need not exist.
KIV_API kiv_err dictobj_key_parse(void *x, dictionary *d, const atom *akey, long create, dictionary **targetdict,
                                  symbol **targetkey, long *index) {
    bool ok = false;
    std::string key = atom_key_text(akey, &ok);
    if (!ok || !d) return KIV_ERR_GENERIC;
    if (key.size() > kPathMax) key.resize(kPathMax);
    dictionary *cur = d;
    std::string last = key;
    if (key.find("::") != std::string::npos) {
        std::vector<std::string> parts = split_path(key);
        for (size_t i = 0; i + 1 < parts.size(); i++) {
            const std::string &part = parts[i];
            symbol *ps = gensym(part.c_str());
            // The part is tried as a literal key first, so an entry really named "list[1]" is
            // found before the brackets are read as an index.
            if (dictionary *next = held_dictionary(cur, ps)) {
                cur = next;
                continue;
            }
            std::string nm;
            long ix = -1;
            if (split_index(part, &nm, &ix) && ix >= 0) {
                long ac = 0;
                atom *av = nullptr;
                // dictionary_get_ex splits the "[n]" off the name by itself, so the whole part is
                // passed. An indexed read that succeeds gives exactly one atom.
                if (dictionary_get_ex(cur, ps, &ac, &av, nullptr) == KIV_ERR_NONE && ac == 1 && av &&
                    av[0].tag == atomtype_obj && is_dictionary(av[0].value.o))
                    cur = kiv::atom_dictionary(&av[0]);
                continue;
            }
            if (create) {
                dictionary *fresh = dictionary_new();
                if (!fresh) return KIV_ERR_GENERIC;
                // The name may hold a value that is not a dictionary. That entry is removed before
                // the new dictionary takes its place.
                dictionary_deleteentry(cur, ps);
                dictionary_appenddictionary(cur, ps, fresh);
                cur = fresh;
                continue;
            }
            if (!dictobj_quiet) object_error(x, "no dictionary named %s, cannot access values", part.c_str());
            return KIV_ERR_GENERIC;
        }
        last = parts.back();
    }
    // Brackets are taken off only for a caller that asks for the index; otherwise they stay part
    // of the key.
    if (index) {
        std::string nm;
        if (!last.empty() && last.back() == ']') {
            size_t lb = last.find('[');
            if (lb != std::string::npos) {
                nm = last.substr(0, lb);
                int n = 0;
                // "%i" also reads hexadecimal and octal, so "[0x10]" is 16 and "[010]" is 8. With
                // no number in the brackets *index keeps the caller's value, so it should be set
                // beforehand, though the brackets are removed all the same.
                if (std::sscanf(last.c_str() + lb + 1, "%i", &n) == 1) *index = n;
                last = nm;
            }
        }
    }
    if (targetdict) *targetdict = cur;
    if (targetkey) *targetkey = gensym(last.c_str());
    return KIV_ERR_NONE;
}

// Each part before the last must lead to a dictionary, or the call fails with a message in errstr.
// The last part names the value and may carry an index to pick one atom.
KIV_API kiv_err dictionary_get_ex(dictionary *d, symbol *key, long *argc, atom **argv, char *errstr) {
    if (!d || !key || !key->name || !argc || !argv) {
        if (errstr) std::snprintf(errstr, kErrMax, "invalid arguments");
        return KIV_ERR_GENERIC;
    }
    std::string path = key->name;
    if (path.size() > kPathMax) path.resize(kPathMax);
    std::vector<std::string> parts = split_path(path);
    dictionary *cur = d;
    for (size_t i = 0; i + 1 < parts.size(); i++) {
        const std::string &part = parts[i];
        std::string nm;
        long ix = 0;
        if (split_index(part, &nm, &ix)) {
            long ac = 0;
            atom *av = nullptr;
            // For "list[1]" the atoms stored under "list" are fetched and number 1, counted from
            // 0, has to be a dictionary.
            if (dictionary_getatoms(cur, gensym(nm.c_str()), &ac, &av) != KIV_ERR_NONE) {
                set_err(errstr, "no dictionary named %s, cannot get value", 0, nm.c_str());
                return KIV_ERR_GENERIC;
            }
            if (ix < 0 || ix >= ac || !av) {
                set_err(errstr, "index %ld out of range for dictionary named %s", ix, nm.c_str());
                return KIV_ERR_GENERIC;
            }
            if (av[ix].tag == atomtype_obj && is_dictionary(av[ix].value.o)) {
                cur = kiv::atom_dictionary(&av[ix]);
            } else {
                set_err(errstr, "index %ld for dictionary named %s is not itself a dictionary", ix, nm.c_str());
                return KIV_ERR_GENERIC;
            }
        } else {
            dictionary *next = held_dictionary(cur, gensym(part.c_str()));
            if (!next) {
                set_err(errstr, "no dictionary named %s, cannot get value", 0, part.c_str());
                return KIV_ERR_GENERIC;
            }
            cur = next;
        }
    }
    std::string last = parts.back();
    std::string nm;
    long ix = -1;
    bool indexed = split_index(last, &nm, &ix);
    if (indexed) last = nm;
    long ac = 0;
    atom *av = nullptr;
    // A missing last key is not an error: the outputs are left untouched, so callers set them to
    // zero and null first, as dictobj_key_parse does.
    if (dictionary_getatoms(cur, gensym(last.c_str()), &ac, &av) != KIV_ERR_NONE) return KIV_ERR_NONE;
    if (indexed) {
        // Points into the array the dictionary returned, without a copy. An index out of range in
        // the last part gives no atoms, whereas in an earlier part it is an error.
        if (ix >= 0 && ix < ac && av) {
            *argc = 1;
            *argv = av + ix;
        } else {
            *argc = 0;
            *argv = nullptr;
        }
    } else {
        *argc = ac;
        *argv = av;
    }
    return KIV_ERR_NONE;
}

KIV_API void dictobj_convertatoms(long argc, const atom *argv, void *, atom *dst) {
    if (!argv || !dst || argc <= 0) return;
    dictobj_init();
    const DictobjSymbols &s = dictobj_symbols();
    for (long i = 0; i < argc; i++) {
        // The plain copy is the default result. It stands for numbers, for ordinary symbols and
        // wherever no object is found below.
        dst[i] = argv[i];
        void *obj = nullptr;
        if (argv[i].tag == atomtype_sym && argv[i].value.s) {
            const char *t = argv[i].value.s->name;
            // The prefix is 15 characters long, so "obj:dictionary:foo" looks up the registered
            // name "foo".
            if (std::strncmp(t, "obj:dictionary:", 15) == 0) {
                void *o = object_findregistered(s.dictionary, gensym(t + 15));
                if (o && is_dictionary(o)) obj = o;
            }
        } else if (argv[i].tag == atomtype_obj && argv[i].value.o) {
            obj = argv[i].value.o;
            // A wrapper is replaced by the dictionary it holds, which is then cloned like any
            // other. If it yields none, the original atom stays in dst.
            if (object_classname(obj) == s.dictwrap) obj = dictobj_seams().holder_dictionary(obj);
        }
        if (!obj) continue;
        symbol *cls = object_classname(obj);
        // Dictionaries and strings are cloned, so later changes to the source do not show in dst.
        // Objects of other classes are shared by pointer. A failed clone leaves the atom copied
        // above.
        if (cls == s.dictionary || cls == s.string) {
            void *copy = object_method(obj, s.object_clone);
            if (copy) atom_setobj(&dst[i], copy);
        } else {
            atom_setobj(&dst[i], obj);
        }
    }
}

KIV_API symbol *dictobj_atomtotype(const atom *a) {
    if (!a) return sym_empty();
    switch (a->tag) {
    case atomtype_nothing: return gensym("null");
    case atomtype_long: return gensym("int");
    case atomtype_float: return gensym("float");
    case atomtype_sym: return gensym("symbol");
    case atomtype_obj: {
        symbol *c = a->value.o ? object_classname(a->value.o) : nullptr;
        if (!c) return sym_empty();
        // The class atomarray is reported under the type name "array"; other objects are reported
        // under their class name.
        if (c == gensym("atomarray")) return gensym("array");
        return c;
    }
    default: return sym_empty();
    }
}

// ---- dictionary files -------------------------------------------------------------------

namespace {
bool ends_with(const std::string &s, const char *suffix) {
    // Compares from the last dot to the end, case included, so the suffix must begin with a dot.
    // "a.json" matches ".json", while "a.json.txt" and "a.JSON" do not.
    size_t dot = s.rfind('.');
    return dot != std::string::npos && s.compare(dot, std::string::npos, suffix) == 0;
}
}  // namespace

KIV_API kiv_err dictobj_filename_fortype(char *name, long size, uint32_t *type) {
    if (!name || !type || size <= 0) return KIV_ERR_INVALID_PTR;
    // The length is bounded by size, so a buffer without a terminating zero is not read past its
    // end.
    std::string n(name, strnlen(name, size_t(size)));
    bool json = ends_with(n, ".json");
    bool yaml = ends_with(n, ".yaml") || ends_with(n, ".yml");
    // A given type forces its extension even after another one: "a.yaml" as JSON becomes
    // "a.yaml.json". Type 0 takes the type from the name and stores it: "a.yml" is YAML and
    // unchanged, "a" is JSON and becomes "a.json".
    switch (*type) {
    case DICTOBJ_FILETYPE_JSON:
        if (!json) n += ".json";
        break;
    case DICTOBJ_FILETYPE_YAML:
        if (!yaml) n += ".yaml";
        break;
    case 0:
        if (yaml) {
            *type = DICTOBJ_FILETYPE_YAML;
        } else {
            *type = DICTOBJ_FILETYPE_JSON;
            if (!json) n += ".json";
        }
        break;
    default: break;
    }
    // The terminating zero needs a byte as well: "abc.json" has 8 characters and needs a size of
    // 9. On failure the name is unchanged, though *type may already be set.
    if (long(n.size()) >= size) return KIV_ERR_GENERIC;
    std::memcpy(name, n.c_str(), n.size() + 1);
    return KIV_ERR_NONE;
}

KIV_API kiv_err dictobj_readfile(const char *filename, short path, dictionary **d) {
    if (!filename || !d) return KIV_ERR_INVALID_PTR;
    char name[2048];
    std::snprintf(name, sizeof name, "%s", filename);
    // Zero lets the file name decide between the formats.
    uint32_t type = 0;
    if (dictobj_filename_fortype(name, sizeof name, &type) != KIV_ERR_NONE) return KIV_ERR_GENERIC;
    auto &files = services().files;
    if (files.path_normalize_nfc) files.path_normalize_nfc(name, sizeof name);
    short where = path;
    if (path == 0) {
        // The general search decides folder and type; the name as adjusted is kept.
        const uint32_t types[2] = {DICTOBJ_FILETYPE_JSON, DICTOBJ_FILETYPE_YAML};
        short found = 0;
        uint32_t ftype = 0;
        // A search service that is absent is treated like a file that was not found.
        if (files.locatefile_search && files.locatefile_search(name, &found, &ftype, types, 2, 0) == 0) {
            where = found;
            // A YAML type reported by the search overrides the one derived from the name.
            if (ftype == DICTOBJ_FILETYPE_YAML) type = DICTOBJ_FILETYPE_YAML;
        } else {
            object_error(nullptr, "file not found: %s", name);
            return KIV_ERR_GENERIC;
        }
    }
    if (type == DICTOBJ_FILETYPE_YAML) return yamlhook_read(name, where, d);
    return dictionary_read(name, where, d);
}

KIV_API kiv_err dictobj_writefile(dictionary *d, const char *filename, short path, uint32_t type) {
    if (!d || !filename) return KIV_ERR_INVALID_PTR;
    char name[2048];
    std::snprintf(name, sizeof name, "%s", filename);
    // type is this function's own copy. When passed as 0 it is replaced here by the type the name
    // implies, so the test below sees the resolved format.
    if (dictobj_filename_fortype(name, sizeof name, &type) != KIV_ERR_NONE) return KIV_ERR_GENERIC;
    if (type == DICTOBJ_FILETYPE_YAML) return yamlhook_write(d, name, path);
    return dictionary_write(d, name, path);
}
