// The class "yaml" (namespace "nobox"): reads and writes dictionaries as YAML
// files for the runtime's YAML hook. Files are written as JSON-compatible flow
// text, which is YAML 1.2; reading takes that flow form, and block mappings
// whose values are scalars, nested block mappings, sequences of scalars or
// JSON-compatible flow collections.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "kiv/kiv.h"
#include "kiv/dictionary.h"
#include "kiv/json.h"

namespace {

// There is no state beyond the header: yaml_read and yaml_write take the object only to report
// errors through it, so nothing carries over from one file to the next.
typedef struct yaml {
    object_header header;
} yaml;

// Null until ext_main has made the class. yaml_new allocates from it, and ext_main takes a
// non-null value as the sign that its work is already done.
class_record *yaml_class = nullptr;

// The letters are packed with the first in the top byte, which gives 0x59414D4C. yaml_write passes
// it when it creates a file, where yaml_read passes 0 to open one.
constexpr uint32_t TYPE_YAML = (uint32_t('Y') << 24) | (uint32_t('A') << 16) | (uint32_t('M') << 8) | uint32_t('L');

// ---- flow text: through the runtime's JSON reader ----------------------------------------

// Parses JSON-compatible flow text into one atom (a dictionary or an atom
// array); false with a message when the text is not such flow text.
bool parse_flow(const std::string &text, atom *out, std::string &error) {
    jsonreader *r = jsonreader_new();
    if (!r) {
        error = "no JSON reader";
        return false;
    }
    atom a{};
    // Preset so that a parse which succeeds without delivering an object is caught by the tag test
    // below.
    a.tag = atomtype_nothing;
    long result = jsonreader_parse(r, text.c_str(), long(text.size()), &a);
    // Callers use the result as an object without looking at its tag again, so a bare number or
    // other non-object is refused here, with its own message because the reader has no error to
    // report for it.
    if (result != 0 || a.tag != atomtype_obj) {
        char buffer[JSONREADER_ERRORSTRING_SIZE];
        // The message has to be fetched before the reader is freed; the assignment to error then
        // copies it out of the local buffer.
        jsonreader_errorstring(r, text.c_str(), buffer);
        error = result != 0 ? buffer : "flow collection expected";
        object_free(r);
        return false;
    }
    object_free(r);
    *out = a;
    return true;
}

// The deepest nesting of objects and arrays in a JSON text, read as the JSON
// reader reads it (brackets inside strings do not count; the control bytes it
// skips are skipped here too).
int flow_depth(std::string_view t) {
    // Skipping matters most after a backslash: with the bytes backslash, 0x01, quote, the quote
    // still counts as escaped, and the string goes on.
    auto skipped = [](unsigned char c) {
        return (c >= 0x01 && c <= 0x08) || c == 0x0B || c == 0x0C || (c >= 0x0E && c <= 0x1F);
    };
    int depth = 0, deepest = 0;
    bool in_string = false, escape = false;
    for (char ch : t) {
        auto c = static_cast<unsigned char>(ch);
        if (c == 0) break;
        if (skipped(c)) continue;
        if (in_string) {
            if (escape)
                escape = false;
            else if (c == '\\')
                escape = true;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '{' || c == '[') {
            // The peak is recorded, not the final depth: {"a": [1], "b": 2} reaches 2 inside the
            // array and ends at 0.
            if (++depth > deepest) deepest = depth;
        } else if (c == '}' || c == ']') {
            depth--;
        }
    }
    return deepest;
}

// ---- block text --------------------------------------------------------------------------

struct Line {
    int indent;             // spaces before the content
    // A view into the text given to read_text, not a copy, so that text must outlive every Line
    // and the BlockReader that holds them.
    std::string_view text;  // the content, trailing blanks cut
    int number;             // from 1
};

// A recursive descent over the prepared lines. mapping, mapping_body and sequence share the cursor
// i_ and each leave it on the first line they did not take; indentation alone decides which level
// that line belongs to. A reader serves for one text, since neither the cursor nor the error is
// reset.
class BlockReader {
public:
    explicit BlockReader(std::vector<Line> lines) : lines_(std::move(lines)) {}

    dictionary *read(std::string &error, int &line) {
        // A text without content lines gives an empty dictionary, not an error. Otherwise the
        // first line sets the indentation of the top level, which need not be 0.
        dictionary *d = lines_.empty() ? dictionary_new() : mapping(lines_[0].indent);
        // Lines are left over when one is indented less than the first: with "  a: 1" followed by
        // "b: 2", the top mapping stops at indentation 2 and nothing above it can take the line at
        // 0.
        if (d && i_ < lines_.size()) {
            fail("unexpected indentation");
            object_free(d);
            d = nullptr;
        }
        if (!d) {
            error = error_;
            line = error_line_;
        }
        return d;
    }

private:
    std::vector<Line> lines_;
    // The line being read. It moves on only after a line's value has been read, because fail takes
    // the line number from it.
    size_t i_ = 0;
    int depth_ = 0;  // block mappings being read, one inside the other
    std::string error_ = "cannot read";
    // 0 means that no error has been recorded, which works because line numbers start at 1.
    int error_line_ = 0;

    // Keeps the first error and ignores later ones, so callers may fail again while unwinding
    // without hiding the cause. It returns false so that a bool method can report and give up in
    // one statement. Past the last line, the last line's number is used.
    bool fail(const std::string &what) {
        if (error_line_ == 0) {
            error_ = what;
            error_line_ = i_ < lines_.size() ? lines_[i_].number : (lines_.empty() ? 1 : lines_.back().number);
        }
        return false;
    }
    // The dash needs a space after it or must stand alone, so "-5" and "-x" remain plain scalars.
    // A lone "-" is matched whole because trailing blanks have already been cut.
    static bool is_item(std::string_view t) { return t == "-" || (t.size() >= 2 && t[0] == '-' && t[1] == ' '); }

    static std::string_view trim(std::string_view t) {
        while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
        while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.remove_suffix(1);
        return t;
    }

    // Cuts a comment (a "#" after a blank) off a plain text.
    static std::string_view uncomment(std::string_view t) {
        // Starts at 1 because a "#" needs a blank before it: "a#b" stays whole, "a #b" becomes
        // "a". Callers deal with text that begins with "#" themselves.
        for (size_t k = 1; k < t.size(); k++)
            if (t[k] == '#' && (t[k - 1] == ' ' || t[k - 1] == '\t')) return trim(t.substr(0, k));
        return t;
    }

    static void put_utf8(std::string &out, uint32_t cp) {
        // Surrogates and values past the Unicode range have no UTF-8 form. Zero is replaced too,
        // because the text is later passed on through c_str() and would end at that byte.
        if ((cp >= 0xD800 && cp <= 0xDFFF) || cp == 0 || cp > 0x10FFFF) cp = 0xFFFD;
        if (cp < 0x80) {
            out += char(cp);
        } else if (cp < 0x800) {
            out += char(0xC0 | (cp >> 6));
            out += char(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            // For example U+20AC gives E2 82 AC: the top 4 bits, then two groups of 6.
            out += char(0xE0 | (cp >> 12));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        } else {
            out += char(0xF0 | (cp >> 18));
            out += char(0x80 | ((cp >> 12) & 0x3F));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        }
    }

    // A quoted scalar at the start of t: its text in out, the rest of t after
    // the closing quote in rest.
    bool quoted(std::string_view t, std::string &out, std::string_view &rest) {
        // The caller has checked that t begins with a quote; which of the two it is decides the
        // escape rules for the whole scalar.
        char q = t[0];
        size_t k = 1;
        for (; k < t.size(); k++) {
            char c = t[k];
            if (q == '\'') {
                if (c == '\'') {
                    // In single quotes a doubled quote is the only escape, so 'it''s' gives it's
                    // and a backslash is ordinary text.
                    if (k + 1 < t.size() && t[k + 1] == '\'') {
                        out += '\'';
                        k++;
                        continue;
                    }
                    break;
                }
                out += c;
                continue;
            }
            if (c == '"') break;
            if (c != '\\') {
                out += c;
                continue;
            }
            // From here k stands on the character after the backslash, and the loop's own k++
            // steps past the last character of the escape.
            if (++k >= t.size()) return fail("unfinished escape");
            char e = t[k];
            int digits = 0;
            switch (e) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': case '\t': out += '\t'; break;
            case ' ': out += ' '; break;
            case '0': put_utf8(out, 0); break;
            case 'x': digits = 2; break;
            case 'u': digits = 4; break;
            case 'U': digits = 8; break;
            default: return fail("unknown escape");
            }
            // Reads exactly the number of digits the escape letter calls for. Eight digits just
            // fill the 32 bits of cp, so it cannot overflow; put_utf8 deals with values out of
            // range.
            if (digits) {
                uint32_t cp = 0;
                for (int j = 0; j < digits; j++) {
                    if (++k >= t.size()) return fail("unfinished escape");
                    char h = t[k];
                    unsigned v = (h >= '0' && h <= '9')   ? unsigned(h - '0')
                                 : (h >= 'a' && h <= 'f') ? unsigned(h - 'a' + 10)
                                 : (h >= 'A' && h <= 'F') ? unsigned(h - 'A' + 10)
                                                          : 16u;
                    if (v > 15) return fail("bad hexadecimal digit in escape");
                    cp = cp * 16 + v;
                }
                // A surrogate pair written as two \u escapes.
                if (cp >= 0xD800 && cp <= 0xDBFF && k + 6 < t.size() && t[k + 1] == '\\' && t[k + 2] == 'u') {
                    uint32_t low = 0;
                    bool ok = true;
                    // k is on the last digit of the first escape, so the second one takes k + 1 to
                    // k + 6 and its digits start at k + 3. A bad digit only clears ok: the main
                    // loop then meets that escape again and reports it.
                    for (size_t j = k + 3; j < k + 7; j++) {
                        char h = t[j];
                        unsigned v = (h >= '0' && h <= '9')   ? unsigned(h - '0')
                                     : (h >= 'a' && h <= 'f') ? unsigned(h - 'a' + 10)
                                     : (h >= 'A' && h <= 'F') ? unsigned(h - 'A' + 10)
                                                              : 16u;
                        if (v > 15) ok = false;
                        low = low * 16 + (v & 15);
                    }
                    if (ok && low >= 0xDC00 && low <= 0xDFFF) {
                        // Each half carries 10 bits: D83D and DE00 give 0x10000 + (0x3D << 10) +
                        // 0x200 = 0x1F600. A high half without a low one is not joined, and
                        // put_utf8 turns it into U+FFFD.
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                        k += 6;
                    }
                }
                put_utf8(out, cp);
            }
        }
        // The loop stops on the closing quote, or runs off the end if there is none. Each scalar
        // is given one line's text, so quoted text cannot continue on the next line.
        if (k >= t.size()) return fail("quoted text not closed on its line");
        if (k + 1 < t.size() && t[k + 1] == '#') return fail("a comment needs a space before '#'");
        // The rest may begin with a comment or, after a key, with the colon; each caller checks
        // what it allows there.
        rest = trim(t.substr(k + 1));
        return true;
    }

    // The value of a plain scalar by the YAML 1.2 core schema.
    static bool resolve(std::string_view t, atom &a) {
        // Returning false means "this is a string" and is no error: value then stores the text as
        // it stands.
        a = atom{};
        if (t.empty() || t == "~" || t == "null" || t == "Null" || t == "NULL") {
            a.tag = atomtype_nothing;
            return true;
        }
        if (t == "true" || t == "True" || t == "TRUE") {
            // There is no separate boolean atom here: true and false become the integers 1 and 0,
            // so writing the dictionary again does not bring the words back.
            atom_setlong(&a, 1);
            return true;
        }
        if (t == "false" || t == "False" || t == "FALSE") {
            atom_setlong(&a, 0);
            return true;
        }
        const bool negative = t[0] == '-';
        // The sign is split off for the tests on form; the conversions below work on t itself, so
        // that a minus sign still counts.
        std::string_view body = (t[0] == '-' || t[0] == '+') ? t.substr(1) : t;
        if (body == ".inf" || body == ".Inf" || body == ".INF") {
            atom_setfloat(&a, negative ? -INFINITY : INFINITY);
            return true;
        }
        if (t == ".nan" || t == ".NaN" || t == ".NAN") {
            atom_setfloat(&a, NAN);
            return true;
        }
        const char *last = t.data() + t.size();
        // Equal sizes mean that no sign was cut off, so "-0x1F" is not taken as hexadecimal. 0x1F
        // gives 31 and 0o17 gives 15.
        if (body.size() == t.size() && body.size() > 2 && body[0] == '0' && (body[1] == 'x' || body[1] == 'o')) {
            uint64_t v = 0;
            auto r = std::from_chars(body.data() + 2, last, v, body[1] == 'x' ? 16 : 8);
            // A bad digit, or a value above the signed 64-bit maximum, leaves the text a string;
            // such numbers do not fall back to a float as decimal ones do.
            if (r.ec != std::errc() || r.ptr != last || v > uint64_t(INT64_MAX)) return false;
            atom_setlong(&a, int64_t(v));
            return true;
        }
        // [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?
        bool point = false, exponent = false;
        size_t mantissa_digits = 0, exponent_digits = 0;
        for (size_t k = 0; k < body.size(); k++) {
            char ch = body[k];
            if (ch >= '0' && ch <= '9') {
                (exponent ? exponent_digits : mantissa_digits)++;
            } else if (ch == '.' && !point && !exponent) {
                point = true;
            } else if ((ch == 'e' || ch == 'E') && !exponent && mantissa_digits) {
                exponent = true;
                // Steps over the exponent's sign, which the loop would otherwise refuse as an
                // unexpected character.
                if (k + 1 < body.size() && (body[k + 1] == '+' || body[k + 1] == '-')) k++;
            } else {
                return false;
            }
        }
        // Refuses text that has the right characters but lacks digits, such as ".", "+" or "1e".
        if (mantissa_digits == 0 || (exponent && exponent_digits == 0)) return false;
        // from_chars takes a minus sign but no plus sign.
        const char *first = t[0] == '+' ? t.data() + 1 : t.data();
        // An integer beyond 64 bits fails this conversion and falls through to the float below:
        // 9223372036854775808 is one too large and becomes a float near 9.22e18.
        if (!point && !exponent) {
            int64_t v = 0;
            auto r = std::from_chars(first, last, v);
            if (r.ec == std::errc() && r.ptr == last) {
                atom_setlong(&a, v);
                return true;
            }
        }
        double f = 0;
        auto r = std::from_chars(first, last, f);
        if (r.ptr != last) return false;
        if (r.ec == std::errc::result_out_of_range) {
            // Infinity or zero, as the system reads it (in the C locale).
            static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
            // from_chars leaves f unchanged when the result is out of range, so the text is
            // converted again. The copy supplies the terminating zero that strtod_l needs and the
            // view lacks.
            f = strtod_l(std::string(first, last).c_str(), nullptr, c_locale);
        }
        atom_setfloat(&a, f);
        return true;
    }

    // A scalar or flow value (the text after "key:" or "- ") as an atom; a
    // string is a new "string" object. above: the levels of mappings and
    // sequences that hold it, which count with a flow value's own toward the
    // nesting limit.
    bool value(std::string_view t, atom &a, int above) {
        a = atom{};
        if (!t.empty() && (t[0] == '{' || t[0] == '[')) {
            // Measured before parsing, so text that is too deep never reaches the reader. A flow
            // value such as [[1]] counts 2 on top of the levels in above.
            if (above + flow_depth(t) > JSONREADER_MAXDEPTH)
                return fail("nesting deeper than " + std::to_string(JSONREADER_MAXDEPTH) + " levels");
            std::string error;
            if (!parse_flow(std::string(t), &a, error)) return fail("flow collection: " + error);
            return true;
        }
        if (const char *why = indicator(t)) return fail(why);
        if (is_item(t)) return fail("sequences inside sequences are not supported");
        std::string text;
        // Quoted text skips resolve, which is what keeps "12" a string while a bare 12 becomes an
        // integer.
        if (!t.empty() && (t[0] == '"' || t[0] == '\'')) {
            std::string_view rest;
            if (!quoted(t, text, rest)) return false;
            if (!rest.empty() && rest[0] != '#') return fail("text after a quoted scalar");
        } else {
            t = uncomment(t);
            // "a: b: c" is no scalar: a mapping cannot begin inside a value's line.
            for (size_t k = 0; k < t.size(); k++)
                if (t[k] == ':' && (k + 1 == t.size() || t[k + 1] == ' ' || t[k + 1] == '\t'))
                    return fail("a mapping inside a value is not supported");
            // A plain scalar with no other meaning is a string. The comment was cut first, so "12
            // # note" still resolves to 12.
            if (resolve(t, a)) return true;
            text = std::string(t);
        }
        string *s = string_new(text.c_str());
        if (!s) return fail("out of memory");
        atom_setobj(&a, s);
        return true;
    }

    // Why a plain key or value may not begin as this text does (null: it may).
    // Flow collections are taken by the caller where they are allowed.
    static const char *indicator(std::string_view t) {
        if (t.empty()) return nullptr;
        // Only "?" depends on what follows it: "? a" would open a complex key, while "?a" is
        // ordinary text.
        const bool spaced = t.size() == 1 || t[1] == ' ' || t[1] == '\t';
        switch (t[0]) {
        case '|': case '>': return "block scalars are not supported";
        case '&': case '*': case '!': return "anchors, aliases and tags are not supported";
        case '?': return spaced ? "complex keys are not supported" : nullptr;
        case '%': case '@': case '`': return "a reserved indicator cannot begin a plain scalar";
        // value takes flow collections before it asks here, so only a key can reach this case.
        case '{': case '[': return "flow collections as keys are not supported";
        case '}': case ']': case ',': return "a flow indicator outside a flow collection";
        default: return nullptr;
        }
    }

    // For an atom whose object has not yet passed to a dictionary or array. Clearing it afterwards
    // means a second call frees nothing.
    static void release(atom &a) {
        if (a.tag == atomtype_obj && a.value.o) object_free(a.value.o);
        a = atom{};
    }

    // Each deeper indentation opens a mapping inside the one above; as for the
    // JSON reader, nesting is limited so that bad input cannot exhaust the stack.
    dictionary *mapping(int indent) {
        // Counts the mappings already open, so the limit itself can still be reached and the next
        // level is refused.
        if (depth_ >= JSONREADER_MAXDEPTH) {
            fail("nesting deeper than " + std::to_string(JSONREADER_MAXDEPTH) + " levels");
            return nullptr;
        }
        depth_++;
        // mapping_body has many exits; calling it from here lets depth_ be restored in one place
        // for all of them.
        dictionary *d = mapping_body(indent);
        depth_--;
        return d;
    }

    dictionary *mapping_body(int indent) {
        dictionary *d = dictionary_new();
        if (!d) {
            fail("out of memory");
            return nullptr;
        }
        // Gives up: frees what was read and keeps the first reason.
        auto abandon = [&](const char *why) -> dictionary * {
            // A null reason means that the method called has already recorded its own.
            if (why) fail(why);
            object_free(d);
            return nullptr;
        };
        while (i_ < lines_.size() && lines_[i_].indent == indent) {
            std::string_view t = lines_[i_].text;
            if (is_item(t)) return abandon("a sequence item where a key was expected");
            std::string key;
            std::string_view rest;
            if (t[0] == '"' || t[0] == '\'') {
                if (!quoted(t, key, rest)) return abandon(nullptr);
                // The colon must end the line or be followed by a blank, as for plain keys: "a": 1
                // is accepted and "a":1 is refused.
                if (rest.empty() || rest[0] != ':' || (rest.size() > 1 && rest[1] != ' ' && rest[1] != '\t'))
                    return abandon("':' expected after the key");
                rest = trim(rest.substr(1));
            } else {
                size_t colon = std::string_view::npos;
                // The first colon followed by a blank or the line's end splits the line, so "a:b:
                // c" has the key "a:b" and the value "c".
                for (size_t k = 0; k < t.size(); k++)
                    if (t[k] == ':' && (k + 1 == t.size() || t[k + 1] == ' ' || t[k + 1] == '\t')) {
                        colon = k;
                        break;
                    }
                if (colon == std::string_view::npos || colon == 0)
                    return abandon("a 'key: value' line was expected");
                std::string_view plain = trim(t.substr(0, colon));
                // A key gets the checks a value gets; a comment before the
                // colon leaves a line without one.
                if (const char *why = indicator(plain)) return abandon(why);
                // A changed length means that a comment began before the colon, as in "a #b: c",
                // so the colon belongs to the comment.
                if (uncomment(plain).size() != plain.size()) return abandon("a 'key: value' line was expected");
                key = std::string(plain);
                rest = trim(t.substr(colon + 1));
            }
            // A comment alone counts as no value, so "a: # note" may still take the block below
            // it.
            if (!rest.empty() && rest[0] == '#') rest = {};
            atom a{};
            if (!rest.empty()) {
                if (!value(rest, a, depth_)) return abandon(nullptr);
                // Moves on only now: while value runs, i_ still names this line for any error.
                i_++;
            } else {
                // The value is the block below the key, or null.
                i_++;
                // A sequence may start at the key's own indentation, as in "a:" followed by "- 1"
                // in the same column. A nested mapping must be deeper, since a line at the same
                // level is the next key.
                if (i_ < lines_.size() && is_item(lines_[i_].text) && lines_[i_].indent >= indent) {
                    if (depth_ >= JSONREADER_MAXDEPTH) {  // the sequence would be one level too many
                        fail("nesting deeper than " + std::to_string(JSONREADER_MAXDEPTH) + " levels");
                        return abandon(nullptr);
                    }
                    atomarray *arr = sequence(lines_[i_].indent);
                    if (!arr) return abandon(nullptr);
                    atom_setobj(&a, arr);
                } else if (i_ < lines_.size() && lines_[i_].indent > indent) {
                    dictionary *inner = mapping(lines_[i_].indent);
                    if (!inner) return abandon(nullptr);
                    atom_setobj(&a, inner);
                } else {
                    a.tag = atomtype_nothing;
                }
            }
            // On success the dictionary takes over the object in the atom, and freeing d is then
            // enough; on failure the atom still owns it and has to be released separately.
            if (dictionary_appendatom_flags(d, gensym(key.c_str()), &a, 0) != 0) {
                release(a);
                return abandon("cannot store the value");
            }
        }
        // Catches a line between two levels: with keys at 0 and 4, a line at 2 ends the inner
        // mapping and does not match the outer one either.
        if (i_ < lines_.size() && lines_[i_].indent > indent)
            return abandon("unexpected indentation");
        return d;
    }

    // Called with the cursor on an item at this indentation, so at least one item is read or an
    // error is reported. It stops at the first line that is no item or has another indentation,
    // and leaves that line to mapping_body.
    atomarray *sequence(int indent) {
        std::vector<atom> items;
        // Gives up: frees the items read and keeps the first reason.
        auto drop = [&](const char *why) -> atomarray * {
            if (why) fail(why);
            for (atom &a : items) release(a);
            return nullptr;
        };
        while (i_ < lines_.size() && lines_[i_].indent == indent && is_item(lines_[i_].text)) {
            std::string_view t = trim(lines_[i_].text.substr(1));
            if (t.empty() || t[0] == '#') return drop("nested blocks inside sequences are not supported");
            // Plain items are checked here so that "- a: 1" gets a message about sequences instead
            // of the general one from value. Quoted text and flow collections may contain such
            // colons and are left out.
            if (t[0] != '"' && t[0] != '\'' && t[0] != '{' && t[0] != '[') {
                std::string_view plain = uncomment(t);
                for (size_t k = 0; k < plain.size(); k++)
                    if (plain[k] == ':' && (k + 1 == plain.size() || plain[k + 1] == ' '))
                        return drop("mappings inside sequences are not supported");
            }
            atom a{};
            // The sequence is itself a level, hence one more than the open mappings.
            if (!value(t, a, depth_ + 1)) return drop(nullptr);
            items.push_back(a);
            i_++;
        }
        atomarray *arr = atomarray_new(long(items.size()), items.data());
        if (!arr || atomarray_getsize(arr) != long(items.size())) {
            // The array does not yet own its children, so freeing it leaves the items' objects
            // alone and drop then releases them once.
            if (arr) object_free(arr);
            return drop("out of memory");
        }
        // Set only after the size check: from here the array frees the objects along with itself,
        // and items must no longer release them.
        atomarray_flags(arr, ATOMARRAY_FLAG_FREECHILDREN);
        return arr;
    }
};

// Reads a YAML text into a dictionary; null with a message and its line.
// "%YAML" then blanks, a version "<digits>.<digits>", and nothing after it
// but blanks and a comment.
bool valid_yaml_directive(std::string_view d) {
    // Starts behind "%YAML", which the caller has already matched.
    size_t k = 5;
    size_t blanks = k;
    while (k < d.size() && (d[k] == ' ' || d[k] == '\t')) k++;
    // At least one blank is needed, so a bare "%YAML" is refused. "%YAML 1.2 # note" passes and
    // "%YAML 1.2 x" does not; the version's numbers are not compared with anything.
    if (k == blanks) return false;
    auto digits = [&] {
        const size_t from = k;
        while (k < d.size() && d[k] >= '0' && d[k] <= '9') k++;
        return k > from;
    };
    if (!digits() || k >= d.size() || d[k] != '.') return false;
    k++;
    if (!digits()) return false;
    if (k == d.size()) return true;
    if (d[k] != ' ' && d[k] != '\t') return false;
    while (k < d.size() && (d[k] == ' ' || d[k] == '\t')) k++;
    return k == d.size() || d[k] == '#';
}

// One pass sorts the lines. Blank and comment lines are dropped, directives are checked, and the
// rest goes either to parse_flow, if the first content is a flow collection, or to BlockReader.
// Only the first document is read.
dictionary *read_text(const std::string &text, std::string &error, int &line) {
    std::vector<Line> lines;
    size_t pos = 0;
    int number = 0;
    size_t flow_start = std::string::npos;
    int flow_line = 0;
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) pos = 3;
    bool in_document = false;
    bool saw_yaml = false;
    int directive_line = 0;  // the first directive not yet followed by "---"
    auto refuse = [&](const char *why, int at) -> dictionary * {
        error = why;
        line = at;
        return nullptr;
    };
    while (pos < text.size()) {
        size_t end = text.find_first_of("\r\n", pos);
        size_t next;
        if (end == std::string::npos) {
            end = next = text.size();
        } else {
            // CR LF counts as one line break and a lone CR or LF as one each, so reported numbers
            // match what an editor shows.
            next = end + (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1);
        }
        std::string_view raw(text.data() + pos, end - pos);
        number++;
        size_t indent = 0;
        while (indent < raw.size() && raw[indent] == ' ') indent++;
        std::string_view content = raw.substr(indent);
        while (!content.empty() && (content.back() == ' ' || content.back() == '\t')) content.remove_suffix(1);
        // Trailing blanks are cut first, so a line of nothing but tabs is blank here and does not
        // reach the test for tabs in the indentation.
        if (content.empty() || content[0] == '#') {
            pos = next;
            continue;
        }
        if (content[0] == '\t') {
            error = "tabs are not allowed for indentation";
            line = number;
            return nullptr;
        }
        // "%" opens a directive only before the document; later it is content, and indicator
        // refuses it at the start of a plain key or value.
        if (!in_document && lines.empty() && content[0] == '%') {
            // A directive: "%YAML" once, with a version and nothing but a
            // comment after it; any directive needs a document after it.
            if (content.rfind("%YAML", 0) == 0 && (content.size() == 5 || content[5] == ' ' || content[5] == '\t')) {
                if (saw_yaml) return refuse("a second %YAML directive", number);
                saw_yaml = true;
                if (!valid_yaml_directive(content)) return refuse("a %YAML directive needs a version and nothing after it", number);
            }
            // Keeps the first directive's line for the message. Directives other than %YAML are
            // passed over, but they too need a "---".
            if (!directive_line) directive_line = number;
            pos = next;
            continue;
        }
        if (content == "---" || content.rfind("--- ", 0) == 0 || content.rfind("---\t", 0) == 0) {
            if (in_document || !lines.empty()) break;  // the next document: only the first is read
            in_document = true;
            directive_line = 0;
            content = content.substr(3);
            while (!content.empty() && (content[0] == ' ' || content[0] == '\t')) content.remove_prefix(1);
            if (content.empty() || content[0] == '#') {
                pos = next;
                continue;
            }
            // Only a flow collection may share the start line: a block mapping
            // cannot begin there, and anything else is no mapping.
            if (content[0] != '{' && content[0] != '[') {
                for (size_t k = 0; k < content.size(); k++)
                    if (content[k] == ':' && (k + 1 == content.size() || content[k + 1] == ' ' || content[k + 1] == '\t'))
                        return refuse("a mapping cannot begin on the '---' line", number);
                return refuse("the document is not a mapping", number);
            }
            indent = size_t(content.data() - raw.data());
        }
        if (content == "...") {
            if (directive_line) return refuse("a directive without a document ('---')", directive_line);
            break;
        }
        // Tested only while no block line has been stored. The collection may span several lines,
        // so its offset is kept and the line loop ends.
        if (lines.empty() && (content[0] == '{' || content[0] == '[')) {
            flow_start = size_t(content.data() - text.data());
            flow_line = number;
            break;
        }
        in_document = true;
        lines.push_back(Line{int(indent), content, number});
        pos = next;
    }

    // Reached when content or the end of the text followed a directive without "---", which alone
    // resets directive_line.
    if (directive_line) return refuse("a directive without a document ('---')", directive_line);
    if (flow_start != std::string::npos) {
        // The whole document is one flow collection, up to an end marker.
        std::string flow = text.substr(flow_start);
        size_t marker = flow.find("\n...");
        // The line feed stays and the marker goes, along with all that follows it.
        if (marker != std::string::npos) flow.resize(marker + 1);
        atom a{};
        if (!parse_flow(flow, &a, error)) {
            // Reports the line where the collection begins; the reader's own message is passed on
            // as it came.
            line = flow_line;
            return nullptr;
        }
        // A top-level array also passes parse_flow as an object, so it has to be freed before it
        // is refused.
        if (!atomisdictionary(&a)) {
            object_free(a.value.o);
            error = "the document is not a mapping";
            line = flow_line;
            return nullptr;
        }
        return static_cast<dictionary *>(a.value.o);
    }
    // Moving the vector leaves the views valid, since they point into text, which the caller holds
    // until this returns.
    return BlockReader(std::move(lines)).read(error, line);
}

// The JSON text of the dictionary made YAML-friendly: blanks for tabs, line
// feeds alone, and DEL (which YAML does not allow raw) escaped.
bool write_text(dictionary *d, std::string &out) {
    jsonwriter *w = jsonwriter_new();
    if (!w) return false;
    bool ok = jsonwriter_writedictionary(w, d) == 0;
    sysmem_handle *h = nullptr;
    if (ok) ok = jsonwriter_getoutput(w, &h) == 0 && h;
    if (ok) {
        for (const char *p = h->data; *p; p++) {
            switch (*p) {
            // JSON allows a raw tab only between tokens, so this changes the layout and no value.
            case '\t': out += "  "; break;
            case '\r': break;
            case '\x7f': out += "\\u007f"; break;
            default: out += *p; break;
            }
        }
    }
    object_free(w);
    return ok;
}

// ---- the class ----------------------------------------------------------------------------

// The signatures are those the hook calls through (dictionary_yamlread_fn, dictionary_yamlwrite_fn).
long yaml_read(void *x, const char *filename, short path, dictionary **out) {
    // The result is set to null right after this test, so a caller that passed a place for it
    // finds null there after each later failure.
    if (!out) return -1;
    *out = nullptr;
    if (!filename) return -1;
    try {
        toolfile *t = toolfile_new(filename, path, 0);
        if (!t) {
            object_error(x, "yaml: can't open %s", filename);
            return -1;
        }
        std::string text;
        char chunk[65536];
        long n;
        while ((n = toolfile_fread(t, chunk, long(sizeof chunk))) > 0) text.append(chunk, size_t(n));
        // The loop ends alike at the end of the file and on an error; this flag tells them apart
        // and must be read before the file object is freed.
        bool read_failed = t->readerror != 0;
        object_free(t);
        if (read_failed) {
            object_error(x, "yaml: error reading %s", filename);
            return -1;
        }
        std::string error;
        int line = 0;
        dictionary *d = read_text(text, error, line);
        if (!d) {
            object_error(x, "yaml: %s, line %d: %s", filename, line, error.c_str());
            return -1;
        }
        *out = d;
        return 0;
    } catch (...) {
        object_error(x, "yaml: out of memory reading %s", filename);
        return -1;
    }
}

long yaml_write(void *x, dictionary *d, const char *filename, short path) {
    if (!d || !filename) return -1;
    try {
        std::string text;
        // The whole text is made before the file is created, so a dictionary that cannot be
        // converted does not touch an existing file.
        if (!write_text(d, text)) {
            object_error(x, "yaml: can't write %s: not a dictionary", filename);
            return -1;
        }
        toolfile *t = toolfile_new(filename, path, TYPE_YAML);
        if (!t) {
            object_error(x, "yaml: can't create %s", filename);
            return -1;
        }
        long written = toolfile_fwrite(t, text.data(), long(text.size()));
        // Must come before the error test: a failure in writing buffered bytes can show only once
        // they are flushed.
        toolfile_rewind(t);  // flushes what is buffered
        bool failed = written != long(text.size()) || t->error != 0;
        object_free(t);
        if (failed) {
            object_error(x, "yaml: error writing %s", filename);
            return -1;
        }
        return 0;
    } catch (...) {
        object_error(x, "yaml: out of memory writing %s", filename);
        return -1;
    }
}

// Depends on ext_main having set yaml_class; there are no fields of its own to fill in.
void *yaml_new(void) { return object_alloc(yaml_class); }

}  // namespace

extern "C" __attribute__((visibility("default"))) void ext_main(void *module) {
    (void)module;
    // A repeated call does nothing, so the class is not registered twice.
    if (yaml_class) return;
    class_record *c = class_new("yaml", (method)(void (*)())&yaml_new, nullptr, long(sizeof(yaml)), nullptr, 0);
    if (!c) return;
    // The typed variables make the compiler check both signatures; the casts below would accept
    // any function.
    dictionary_yamlread_fn read = &yaml_read;
    dictionary_yamlwrite_fn write = &yaml_write;
    class_addmethod(c, (method)(void (*)())read, "dictionary_yamlread", atomtype_cant, 0);
    class_addmethod(c, (method)(void (*)())write, "dictionary_yamlwrite", atomtype_cant, 0);
    class_register(gensym("nobox"), c);
    // Set last, so that after a failed class_new the pointer stays null and a later call can try
    // again.
    yaml_class = c;
}
