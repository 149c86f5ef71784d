// Unit styles and value text: how a parameter shows its value (plain
// numbers, times, frequencies, loudness, percent, pan, semitones, MIDI note
// names, a custom format or the type's own form) and how typed text becomes
// a value again. Typed text is read with the runtime's regular-expression
// class; every text stays within a 256-byte buffer.
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "kiv/atom.h"
#include "kiv/atomarray.h"
#include "kiv/class.h"
#include "kiv/object.h"
#include "kiv/parameter.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "objects/exprobjects.h"
#include "parameters/paramobject.h"

namespace kiv::params {
namespace {

// Converts in two pairs of directions: display text carries a unit, edit text is a bare number.
// Each conversion of a parameter's value first settles its style through resolve, then formats or
// parses by that style, with the value passed through the record's curve before it is formatted.
// The param_ functions at the end ask the owner for a conversion method of its own and use the
// built-in one only when there is none. Texts returned without a caller's buffer share the
// record's single text field, so the next call on that record overwrites them. The two compiled
// patterns are the other shared state.
constexpr size_t kText = 256;

// Sharps only, in semitone order: note_text indexes by note modulo 12 and parse_note adds the
// index back, so the order must not change.
const char *const note_names[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};

symbol *S(const char *text) { return gensym(text); }

// The style a conversion uses; -1 when it cannot convert.
int resolve(const param_object *r, bool *custom) {
    *custom = false;
    int style = r->parameter_unitstyle;
    // Comes before the range check, so an enum is shown by its value names whatever its unit style
    // says, and never takes the custom format.
    if (r->parameter_type == PARAM_TYPE_ENUM) return PARAM_UNIT_NATIVE;
    if (style < 0 || style > 10) return -1;
    // Neither style has a number format of its own, so the parameter type picks one: whole number
    // or two decimals. The custom flag is kept apart so that the units can be applied to the
    // finished number later.
    if (style == PARAM_UNIT_CUSTOM || style == PARAM_UNIT_NATIVE) {
        *custom = style == PARAM_UNIT_CUSTOM;
        if (r->parameter_type == PARAM_TYPE_INT) return PARAM_UNIT_INT;
        if (r->parameter_type == PARAM_TYPE_FLOAT) return PARAM_UNIT_FLOAT;
        if (style == PARAM_UNIT_NATIVE) {
            object_error(r->owner, "error in native unit style resolution");
            return -1;
        }
        // A custom style on a type that is neither int, float nor enum still formats as a float;
        // only the native style is refused for such types.
        return PARAM_UNIT_FLOAT;
    }
    return style;
}

long rounded(double v) { return long(round_half_away(v)); }

// Needs a note of at least 0, since a negative remainder would index before the table. Octaves
// start at -2: note 0 gives "C-2", note 60 gives 60 / 12 - 2 = 3 and so "C3", note 127 gives "G8".
void note_text(long note, char *out) {
    long octave = note / 12 - 2;
    std::snprintf(out, kText, "%s%ld", note_names[note % 12], octave);
}

// The custom format: the units handed to an outside "sprintf" object when one
// exists, else appended after a blank.
void apply_custom(const param_object *r, double v, char *buf) {
    symbol *units = r->parameter_units;
    if (!units || !units->name[0]) return;
    if (class_findbyname(S("box"), S("sprintf"))) {
        atom arg;
        atom_setsym(&arg, units);
        if (void *fmt = object_new_typed(S("box"), S("sprintf"), 1, &arg)) {
            long n = 0;
            atom *slots = nullptr;
            object_method(fmt, S("getargs"), &n, &slots);
            // Every slot of the format gets the same value in the form its tag asks for; a symbol
            // slot gets the text already formatted in buf. A format without slots falls through to
            // the plain append below.
            if (n > 0 && slots) {
                for (long i = 0; i < n; ++i) {
                    if (slots[i].tag == atomtype_long) atom_setlong(&slots[i], rounded(v));
                    else if (slots[i].tag == atomtype_float) atom_setfloat(&slots[i], v);
                    else if (slots[i].tag == atomtype_sym) atom_setsym(&slots[i], gensym(buf));
                }
                char out[4096] = "";
                object_method(fmt, S("eval"), out, reinterpret_cast<void *>(intptr_t(n)), slots);
                // The evaluated text replaces the number in buf instead of following it, cut to
                // 255 characters.
                std::snprintf(buf, kText, "%s", out);
                sysmem_freeptr(slots);
                object_free(fmt);
                return;
            }
            if (slots) sysmem_freeptr(slots);
            object_free(fmt);
        }
    }
    size_t used = std::strlen(buf);
    // Room is needed for at least the blank and the terminator. With units "Q", a float 2.5
    // becomes "2.50 Q".
    if (used + 1 < kText) std::snprintf(buf + used, kText - used, " %s", units->name);
}

// ---- typed text -----------------------------------------------------------------------------

// One compiled pattern of the regular-expression class, made once (under the
// lock) and then matched by any thread.
struct Pattern {
    std::mutex lock;
    void *re = nullptr;
    // Set before the object is made, so a failed attempt is not repeated and later calls simply
    // find no match.
    bool tried = false;
};

// Each pattern text needs a Pattern of its own: first_match compiles only the text of the first
// call and ignores the one passed afterwards.
Pattern &number_pattern() {
    static Pattern p;
    return p;
}
Pattern &note_pattern() {
    static Pattern p;
    return p;
}

// The texts of the first match's groups, or false when there is none (or no
// class). Only the first match counts: one search, not all of the text's
// matches (the patterns match empty at every place).
bool first_match(Pattern &p, const char *pattern, const char *text, std::string *groups, int ngroups) {
    void *re = nullptr;
    {
        std::lock_guard<std::mutex> guard(p.lock);
        if (!p.tried) {
            p.tried = true;
            if (class_findbyname(S("nobox"), S("kivpcre")))
                p.re = object_new(S("nobox"), S("kivpcre"), pattern, nullptr);
        }
        // Copied under the lock, so the match itself can run without holding it.
        re = p.re;
    }
    return re && kivpcre_firstmatch_texts(re, text, groups, ngroups) == 0;
}

// A group's text as a number when the whole of it reads as one.
bool group_number(const std::string &t, double *out) {
    // A failure leaves the output untouched, which parse_note relies on for a missing octave. "12"
    // is accepted, "12C" is not.
    if (t.empty()) return false;
    char *end = nullptr;
    const double v = std::strtod(t.c_str(), &end);
    if (!end || *end) return false;
    *out = v;
    return true;
}

// Number and unit of a typed text: value left as it was without a number.
void parse_number(const char *text, double *value, char unit[4]) {
    char upper[kText];
    std::snprintf(upper, sizeof upper, "%s", text ? text : "");
    // The pattern lists its units in capitals only, so "1.5 khz" must become "1.5 KHZ" to give 1.5
    // and "KHZ".
    for (char *c = upper; *c; ++c)
        if (*c >= 'a' && *c <= 'z') *c = char(*c - 'a' + 'A');
    unit[0] = 0;
    std::string g[2];
    // Every part may be empty, so the first match is at the start of the text: "abc 5" yields no
    // number. ST stands before S in the list, otherwise "ST" would be read as seconds.
    if (!first_match(number_pattern(), "([-+]?[0-9]*\\.?[0-9]+|-INF|) *(ST|HZ|KHZ|DB|S|MS|%|L|R|)", upper, g, 2))
        return;
    if (!g[0].empty()) *value = std::strtod(g[0].c_str(), nullptr);
    // Three characters and the terminator fill the unit exactly; "KHZ" is the longest.
    std::snprintf(unit, 4, "%.3s", g[1].c_str());
}

// Accepts a note number or a name with an octave, and gives -1 when neither is found. "60" is
// taken as it is; "C3" gives 24 + 12 * 3 = 60, the reverse of note_text.
long parse_note(const char *text) {
    std::string g[2];
    if (!first_match(note_pattern(), "([0-9]*[A-G,a-g]?#?) *([\\+|-]?\\d|)", text ? text : "", g, 2)) return -1;
    long note = -1;
    double number = 0;
    if (group_number(g[0], &number)) {
        note = long(number);
    } else {
        char key[3] = {0, 0, 0};
        for (int i = 0; i < 2 && i < int(g[0].size()); ++i) key[i] = char(std::toupper(static_cast<unsigned char>(g[0][size_t(i)])));
        // The offset of 24 makes octave 0 the base, because numbering starts two octaves lower. A
        // name without an octave therefore lands there: "C" gives 24, and "C-2" gives 24 - 24 = 0.
        for (int i = 0; i < 12; ++i)
            if (key[0] && std::strcmp(key, note_names[i]) == 0) note = i + 24;
    }
    double octave = 0;
    group_number(g[1], &octave);
    return note + 12 * long(octave);
}

}  // namespace

long value_to_display(const param_object *r, double x, char *buf) {
    buf[0] = 0;
    bool custom = false;
    int style = resolve(r, &custom);
    if (style < 0) return KIV_ERR_GENERIC;
    // The thresholds and formats below all work on the curved value, not on the raw one passed in.
    double v = exponent_curve(r, x);
    double m = std::fabs(v);
    switch (style) {
        case PARAM_UNIT_INT: std::snprintf(buf, kText, "%ld", rounded(v)); break;
        case PARAM_UNIT_FLOAT: std::snprintf(buf, kText, "%.2f", v); break;
        case PARAM_UNIT_MS:
        case PARAM_UNIT_HZ: {
            bool ms = style == PARAM_UNIT_MS;
            const char *small = ms ? "ms" : "Hz", *large = ms ? "s" : "kHz";
            // Decimals shrink as the value grows, and from 1000 the larger unit takes over: 950
            // gives "950 ms", 1500 gives "1.50 s", 12000 gives "12.0 s". The tests use the signed
            // value, so every negative one keeps two decimals and the small unit.
            if (v < 10) std::snprintf(buf, kText, "%.2f %s", v, small);
            else if (v < 100) std::snprintf(buf, kText, "%.1f %s", v, small);
            else if (v < 1000) std::snprintf(buf, kText, "%.0f %s", v, small);
            else if (v < 10000) std::snprintf(buf, kText, "%.2f %s", v / 1000, large);
            else std::snprintf(buf, kText, "%.1f %s", v / 1000, large);
            break;
        }
        case PARAM_UNIT_DB:
            // The magnitude decides on the decimal, the signed value on the floor: -6 gives "-6.0
            // dB", -20 gives "-20 dB", and -70 or lower gives "-inf dB".
            if (m < 10) std::snprintf(buf, kText, "%.1f dB", v);
            else if (v > -70) std::snprintf(buf, kText, "%.0f dB", v);
            else std::snprintf(buf, kText, "-inf dB");
            break;
        case PARAM_UNIT_PERCENT:
            if (r->parameter_type == PARAM_TYPE_INT) std::snprintf(buf, kText, "%ld %%", long(v));
            else if (m < 10) std::snprintf(buf, kText, "%.2f %%", v);
            else if (m < 100) std::snprintf(buf, kText, "%.1f %%", v);
            else std::snprintf(buf, kText, "%.0f %%", v);
            break;
        case PARAM_UNIT_PAN:
            // Tested on the rounded magnitude, so -0.4 shows as "C" and not as "0L".
            if (rounded(m) == 0) std::snprintf(buf, kText, "C");
            else if (v >= 0) std::snprintf(buf, kText, "%ldR", rounded(v));
            else std::snprintf(buf, kText, "%ldL", rounded(m));
            break;
        case PARAM_UNIT_SEMITONES:
            if (v < 0) std::snprintf(buf, kText, "%ld st", rounded(v));
            else if (v == 0) std::snprintf(buf, kText, "0 st");
            else std::snprintf(buf, kText, "+%ld st", rounded(v));
            break;
        case PARAM_UNIT_MIDINOTE: {
            long note = rounded(v);
            // Both ends are caught before note_text, whose table index depends on it.
            if (note < 0) std::snprintf(buf, kText, "-");
            else if (note > 127) std::snprintf(buf, kText, "+");
            else note_text(note, buf);
            break;
        }
        case PARAM_UNIT_NATIVE: {
            long i = rounded(v);
            // An index outside the enum, or an entry that is not a symbol, leaves the text empty
            // and still counts as success.
            if (i >= 0 && i < r->enum_count && r->enum_values[i].tag == atomtype_sym)
                std::snprintf(buf, kText, "%s", r->enum_values[i].value.s->name);
            break;
        }
        default: return KIV_ERR_GENERIC;
    }
    // Must follow the switch, because the custom format takes the finished number from buf.
    if (custom) apply_custom(r, v, buf);
    return KIV_ERR_NONE;
}

// Writes no unit and never rescales, since edit_to_value reads just a leading number: 1500 ms is
// edited as "1500" although it is displayed as "1.50 s". The custom units are left out for the
// same reason.
long value_to_edit(const param_object *r, double x, char *buf) {
    buf[0] = 0;
    bool custom = false;
    int style = resolve(r, &custom);
    if (style < 0) return KIV_ERR_GENERIC;
    double v = exponent_curve(r, x);
    double m = std::fabs(v);
    switch (style) {
        case PARAM_UNIT_FLOAT: std::snprintf(buf, kText, "%.2f", v); break;
        case PARAM_UNIT_MS:
        case PARAM_UNIT_HZ:
            if (v < 10) std::snprintf(buf, kText, "%.2f", v);
            else if (v < 100) std::snprintf(buf, kText, "%.1f", v);
            else std::snprintf(buf, kText, "%ld", rounded(v));
            break;
        case PARAM_UNIT_DB:
            if (m < 10) std::snprintf(buf, kText, "%.1f", v);
            else if (v > -70) std::snprintf(buf, kText, "%ld", rounded(v));
            else std::snprintf(buf, kText, "-140");
            break;
        case PARAM_UNIT_PERCENT:
            if (r->parameter_type == PARAM_TYPE_INT) std::snprintf(buf, kText, "%ld", long(v));
            else if (m < 10) std::snprintf(buf, kText, "%.2f", v);
            else if (m < 100) std::snprintf(buf, kText, "%.1f", v);
            else std::snprintf(buf, kText, "%ld", rounded(v));
            break;
        case PARAM_UNIT_NATIVE: std::snprintf(buf, kText, "%ld", rounded(v)); break;
        // Pan, semitones and notes are edited as plain signed numbers: "25L" on display is "-25"
        // here, and "C3" is "60".
        default: std::snprintf(buf, kText, "%ld", rounded(v)); break;
    }
    return KIV_ERR_NONE;
}

// An unusable style returns an error with the value untouched. Text that cannot be understood is
// no error: it gives -1 for enums and notes and 0 for the numeric styles.
long display_to_value(const param_object *r, const char *text, double *value) {
    bool custom = false;
    int style = resolve(r, &custom);
    if (style < 0) return KIV_ERR_GENERIC;
    if (!text) text = "";
    if (style == PARAM_UNIT_NATIVE) {
        *value = -1;
        // The comparison is exact, including case, and the first of several equal names wins.
        for (long i = 0; i < r->enum_count; ++i)
            if (r->enum_values[i].tag == atomtype_sym && std::strcmp(r->enum_values[i].value.s->name, text) == 0) {
                *value = double(i);
                break;
            }
        return KIV_ERR_NONE;
    }
    if (style == PARAM_UNIT_MIDINOTE) {
        *value = double(parse_note(text));
        return KIV_ERR_NONE;
    }
    // This start value is what a text without a number yields, so a typed "C" centres a pan.
    double v = 0;
    char unit[4] = "";
    parse_number(text, &v, unit);
    switch (style) {
        // Cuts toward zero, so "3.9" gives 3 and "-3.9" gives -3.
        case PARAM_UNIT_INT: v = std::trunc(v); break;
        case PARAM_UNIT_MS:
            // Only the larger unit changes the number: "1.5 s" gives 1500, while "1.5 ms" and a
            // bare "1.5" stay 1.5. The frequency case works alike.
            if (std::strcmp(unit, "S") == 0) v *= 1000;
            break;
        case PARAM_UNIT_HZ:
            if (std::strcmp(unit, "KHZ") == 0) v *= 1000;
            break;
        case PARAM_UNIT_PAN:
            if (std::strcmp(unit, "C") == 0) v = 0;
            else if (std::strcmp(unit, "L") == 0) v = -double(rounded(std::fabs(v)));
            else if (std::strcmp(unit, "R") == 0) v = std::fabs(v);
            break;
        default: break;
    }
    *value = v;
    return KIV_ERR_NONE;
}

double edit_to_value(const param_object *r, const char *text) {
    double v = 0;
    if (!text || std::sscanf(text, "%lf", &v) != 1) return 0;
    // Counterpart of the curve applied in value_to_edit. Rounding comes after it, so that
    // parameters of other types than float end on a whole number.
    v = inverse_curve(r, v);
    return r->parameter_type == PARAM_TYPE_FLOAT ? v : round_half_away(v);
}

// ---- dispatchers: the owner's own conversion first --------------------------------------------

const char *param_display_text(param_object *r, double value, char **out) {
    char *buf = r ? r->text : nullptr;
    if (out) {
        *out = static_cast<char *>(sysmem_newptrclear(kText));
        buf = *out;
    }
    static thread_local char empty[1] = "";
    if (!buf) return empty;
    buf[0] = 0;
    if (!r || !r->owner) return buf;
    if (method fn = own_method(r->owner, S("valuetostring")))
        reinterpret_cast<void (*)(void *, double, char *, long)>(fn)(r->owner, value, buf, long(kText));
    else
        value_to_display(r, value, buf);
    // An owner's method may have filled the whole buffer, so the end is forced here.
    buf[kText - 1] = 0;
    return buf;
}

const char *param_edit_text(param_object *r, double value) {
    if (!r) return "";
    // The same field param_display_text uses: a display text still held from this record is lost
    // once this runs.
    r->text[0] = 0;
    if (!r->owner) return r->text;
    if (method fn = own_method(r->owner, S("valuetoeditstring")))
        reinterpret_cast<void (*)(void *, double, char *, long)>(fn)(r->owner, value, r->text, long(kText));
    else
        value_to_edit(r, value, r->text);
    r->text[kText - 1] = 0;
    return r->text;
}

double param_display_value(param_object *r, const char *text) {
    if (!r || !r->owner) return 0.0;
    // Stays 0 when the conversion fails, because the error code is not passed on.
    double v = 0;
    if (method fn = own_method(r->owner, S("stringtovalue")))
        reinterpret_cast<void (*)(void *, double *, const char *)>(fn)(r->owner, &v, text);
    else
        display_to_value(r, text, &v);
    return v;
}

double param_edit_value(param_object *r, const char *text) {
    if (!r || !r->owner) return 0.0;
    double v = 0;
    if (method fn = own_method(r->owner, S("editstringtovalue")))
        reinterpret_cast<void (*)(void *, double *, const char *)>(fn)(r->owner, &v, text);
    else
        v = edit_to_value(r, text);
    return v;
}

}  // namespace kiv::params

using namespace kiv::params;

kiv_err object_parameter_string_get(void *x, double value, char **text) {
    if (!x) return KIV_ERR_NONE;
    // The attribute must exist before its value is read; an object without it, or with it switched
    // off, is refused.
    if (!object_attr_get(x, psym().parameter_enable) || !object_attr_getlong(x, psym().parameter_enable))
        return KIV_ERR_GENERIC;
    param_object *r = record_of(x);
    if (!text) return KIV_ERR_NONE;
    // With an output pointer given, even an object without a record gets an allocated empty
    // string, so the caller frees it in either case.
    param_display_text(r, value, text);
    return KIV_ERR_NONE;
}

kiv_err object_parameter_stringtovalue(void *x, double *value, const char *text) {
    if (!x) return KIV_ERR_NONE;
    if (!object_attr_get(x, psym().parameter_enable) || !object_attr_getlong(x, psym().parameter_enable))
        return KIV_ERR_GENERIC;
    param_object *r = record_of(x);
    if (!r || !value) return KIV_ERR_NONE;
    // Goes by unit style alone, without asking the owner's "stringtovalue" as param_display_value
    // does. A style that cannot convert leaves the value as it was, and the call still reports
    // success.
    display_to_value(r, text, value);
    return KIV_ERR_NONE;
}
