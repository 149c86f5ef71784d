// Atoms: accessors and their numeric conversions, argument helpers, type tests,
// the allocation helpers of the atom-list getter convention, comparison,
// cloning, argument substitution and the conversion of incoming symbols.
// The accessors the public header makes inline are defined here, out of line:
// the header's inline versions are left out of this file.
#define KIV_ATOM_OUT_OF_LINE 1
#include "kernel/atom_internal.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "kernel/atomtext.h"
#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kiv/atom.h"
#include "kiv/object.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

namespace kiv {

namespace {

// Default hooks. Until others are assigned, an object of class "string" yields no text, so
// atom_getsym answers with the empty symbol and replacearg_imp leaves such an atom alone.
const char *no_text(void *) { return nullptr; }
void *no_string(const char *) { return nullptr; }

// Falls back to a lookup while sym_empty is still null, so callers need no check of their own.
symbol *empty_symbol() { return sym_empty ? sym_empty : gensym(""); }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads a symbol's text as a number the way "%lld" and "%f" do; posts the
// bad-number warning when nothing can be read.
int64_t symbol_to_long(const symbol *s) {
    const char *text = s && s->name ? s->name : "";
    char *end = nullptr;
    // Text after the number is ignored: "12abc" gives 12, and the warning appears when no number
    // starts the text, as with "abc" or an empty name. Values beyond 64 bits saturate at the
    // limits of long long.
    long long v = strtoll(text, &end, 10);
    if (end == text) {
        post_warning("%s: bad number", text);
        return 0;
    }
    return v;
}

// Same rules as symbol_to_long, but rounded to single precision before widening: the symbol "0.1"
// gives the float nearest 0.1, which does not compare equal to the double 0.1.
double symbol_to_float(const symbol *s) {
    const char *text = s && s->name ? s->name : "";
    char *end = nullptr;
    float v = strtof(text, &end);  // single precision on purpose: the value has float precision
    if (end == text) {
        post_warning("%s: bad number", text);
        return 0.0;
    }
    return v;
}

// Accepts a null atom and answers false, which atom_getsym and the public type tests rely on.
bool classname_is(const atom *a, symbol *name) {
    if (!a || a->tag != atomtype_obj || !a->value.o) return false;
    // Only a live object has a class name to compare; nothing else is read.
    if (!object_is_valid(a->value.o)) return false;
    return object_classname_compare(a->value.o, name) != 0;
}

// Allocates count atoms (at least one, so the caller always gets a block to free).
atom *new_atoms(long count, bool clear) {
    uint64_t n = count > 0 ? static_cast<uint64_t>(count) : 1;
    // Refuses a count whose byte size would wrap around in the multiplication below and produce a
    // block that is too small.
    if (n > UINT64_MAX / sizeof(atom)) return nullptr;
    return static_cast<atom *>(clear ? sysmem_newptrclear(n * sizeof(atom)) : sysmem_newptr(n * sizeof(atom)));
}

// An argument reference of exactly two characters (or a dollar atom): a copy of
// the argument, else the placeholder symbol "#d" or the long 0.
void set_to_argument(atom *a, int64_t d, long argc, const atom *argv, long placeholder) {
    // Arguments count from zero here, so "#1" takes argv[1]. The atom is copied as it is: an
    // object argument is then shared, not cloned.
    if (d >= 0 && d < argc) {
        *a = argv[d];
    } else if (placeholder) {
        char text[32];
        snprintf(text, sizeof text, "#%lld", static_cast<long long>(d));
        atom_setsym(a, gensym(text));
    } else {
        atom_setlong(a, 0);
    }
}

// The text of argument d followed by rest, cut at ATOM_TEXT_MAX bytes.
std::string argument_text(int64_t d, long argc, const atom *argv, long placeholder, const char *rest) {
    std::string text;
    if (d >= 0 && d < argc) {
        // The string lends atom_displaytext a buffer one byte above the limit; the second resize
        // cuts it to the length that call returns.
        text.resize(ATOM_TEXT_MAX + 1);
        text.resize(atom_displaytext(&argv[d], text.data(), text.size()));
    } else if (placeholder) {
        // The placeholder is written with '#' whatever marker was matched. With rest "-gain" and
        // argument 1 absent, the result is "#1-gain", or "0-gain" when placeholder is zero.
        text = "#" + std::to_string(d);
    } else {
        text = "0";
    }
    text += rest;
    if (text.size() > ATOM_TEXT_MAX) text.resize(ATOM_TEXT_MAX);
    return text;
}

// Returns 1 when the atom was replaced and 0 when it was left untouched. Symbols and text objects
// are matched by their text; the parsed dollar atoms, which no longer carry their '$', are handled
// after that.
long replacearg_imp(atom *a, long argc, const atom *argv, char marker, long placeholder, long keepstring) {
    const char *text = nullptr;
    void *string_object = nullptr;
    if (a->tag == atomtype_sym) {
        text = a->value.s ? a->value.s->name : nullptr;
    } else if (atomisstring(a)) {
        string_object = a->value.o;
        text = string_hooks.text_of(string_object);
    }
    // Testing text[0] first keeps a zero marker from matching empty text and makes reading text[1]
    // valid. Only one digit is taken as the index: "#12" means argument 1 followed by "2".
    if (text && text[0] && text[0] == marker && is_digit(text[1])) {
        int64_t d = text[1] - '0';
        // A bare reference such as "#1" takes over the argument with its type, so a long stays a
        // long. Longer text such as "#1-gain" has to become text again: with an argument displayed
        // as 5 it turns into "5-gain".
        if (!text[2]) {
            set_to_argument(a, d, argc, argv, placeholder);
        } else {
            std::string replaced = argument_text(d, argc, argv, placeholder, text + 2);
            // A text object is replaced by a new one, as the old one may have other holders when
            // keepstring is set. If none can be made, the atom becomes a symbol with the same
            // text.
            void *made = string_object ? string_hooks.new_string(replaced.c_str()) : nullptr;
            if (made)
                atom_setobj(a, made);
            else
                atom_setsym(a, gensym(replaced.c_str()));
        }
        // The old text object goes unless the caller keeps it (or the atom still holds it).
        if (string_object && !keepstring && !(a->tag == atomtype_obj && a->value.o == string_object))
            freeobject(string_object);
        return 1;
    }
    if (marker != '$') return 0;
    if (a->tag == atomtype_dollar) {
        set_to_argument(a, a->value.l, argc, argv, placeholder);
        return 1;
    }
    // atom_parsedollar stores these names without the '$', so the digit comes first: "1foo" with
    // an argument displayed as 7 becomes the symbol "7foo".
    if (a->tag == atomtype_dollsym && a->value.s && a->value.s->name && is_digit(a->value.s->name[0])) {
        const char *name = a->value.s->name;
        std::string replaced = argument_text(name[0] - '0', argc, argv, placeholder, name + 1);
        atom_setsym(a, gensym(replaced.c_str()));
        return 1;
    }
    return 0;
}

}  // namespace

StringHooks string_hooks = {no_text, no_string};

// Truncates toward zero; NaN and values that do not fit give INT32_MIN, because casting them would
// be undefined behaviour. The lower bound is exclusive at -2147483649, since -2147483648.5 still
// truncates to a valid value.
int32_t atom_float_to_int32(double f) {
    if (std::isnan(f) || f >= 2147483648.0 || f <= -2147483649.0) return INT32_MIN;
    return static_cast<int32_t>(f);
}

// The symbol is looked up on the first call and kept in a static, so later type tests cost a
// pointer read. The three functions below work the same way.
symbol *sym_string() {
    static symbol *s = gensym("string");
    return s;
}
symbol *sym_atomarray() {
    static symbol *s = gensym("atomarray");
    return s;
}
symbol *sym_dictionary() {
    static symbol *s = gensym("dictionary");
    return s;
}
symbol *sym_object_clone() {
    static symbol *s = gensym("object_clone");
    return s;
}

// Tells a failed clone from a class that has no clone method: cloneatoms gets null in both cases,
// but only the first is an error. A method equal to method_false_fn counts as absent.
bool object_gives_clones(void *o) {
    if (!o || !object_is_valid(o)) return false;
    method m = class_method(registry_class_of(o), sym_object_clone());
    return m && m != method_false_fn();
}

// An atom that still holds its original's pointer was never cloned and belongs to the source list,
// so it is skipped. Both lists must have at least n atoms.
void free_clones(atom *made, const atom *originals, long n) {
    for (long j = 0; j < n; j++)
        if (made[j].tag == atomtype_obj && made[j].value.o && made[j].value.o != originals[j].value.o)
            freeobject(made[j].value.o);
}

// Rewrites the list in place. Escaped separators start with a backslash and so reach the last
// branch: "\;" stays a symbol and becomes ";", while a bare ";" becomes a separator atom.
void atoms_convertsymbols(long argc, atom *argv) {
    if (!argv) return;
    for (long i = 0; i < argc; i++) {
        atom *a = &argv[i];
        if (a->tag != atomtype_sym || !a->value.s || !a->value.s->name) continue;
        const char *text = a->value.s->name;
        if (text[0] == ';') {
            a->tag = atomtype_semi;
            a->value.l = 0;
        } else if (text[0] == ',') {
            a->tag = atomtype_comma;
            a->value.l = 0;
        } else if (text[0] == '$') {
            atom_parsedollar(text, a);
        } else {
            atom_unescapesym(&a->value.s);
        }
    }
}

}  // namespace kiv

using namespace kiv;

extern "C" {

// ---- Accessors ----

KIV_API kiv_err atom_setlong(atom *a, int64_t value) {
    if (!a) return KIV_ERR_INVALID_PTR;
    a->tag = atomtype_long;
    a->value.l = value;
    return KIV_ERR_NONE;
}

KIV_API kiv_err atom_setfloat(atom *a, double value) {
    if (!a) return KIV_ERR_INVALID_PTR;
    a->tag = atomtype_float;
    a->value.f = value;
    return KIV_ERR_NONE;
}

KIV_API kiv_err atom_setsym(atom *a, symbol *s) {
    if (!a) return KIV_ERR_INVALID_PTR;
    a->tag = atomtype_sym;
    a->value.s = s;
    return KIV_ERR_NONE;
}

KIV_API kiv_err atom_setobj(atom *a, void *o) {
    if (!a) return KIV_ERR_INVALID_PTR;
    a->tag = atomtype_obj;
    a->value.o = o;
    return KIV_ERR_NONE;
}

KIV_API int64_t atom_getlong(const atom *a) {
    if (!a) return 0;
    switch (a->tag) {
        case atomtype_long:
            return a->value.l;
        case atomtype_float:
            // Floats pass through 32 bits although long atoms keep all 64: 3000000000.0 gives
            // INT32_MIN, whereas the long 3000000000 is returned whole.
            return atom_float_to_int32(a->value.f);
        case atomtype_sym:
            return symbol_to_long(a->value.s);
        default:
            return 0;
    }
}

KIV_API double atom_getfloat(const atom *a) {
    if (!a) return 0.0;
    switch (a->tag) {
        case atomtype_long:
            return static_cast<double>(a->value.l);
        case atomtype_float:
            return a->value.f;
        case atomtype_sym:
            return symbol_to_float(a->value.s);
        default:
            return 0.0;
    }
}

KIV_API symbol *atom_getsym(const atom *a) {
    if (a && a->tag == atomtype_sym) return a->value.s ? a->value.s : empty_symbol();
    // A null atom also arrives here; classname_is rejects it, and the caller gets the empty
    // symbol.
    if (classname_is(a, sym_string())) {
        const char *text = string_hooks.text_of(a->value.o);
        return text ? gensym(text) : empty_symbol();
    }
    return empty_symbol();
}

KIV_API void *atom_getobj(const atom *a) { return a && a->tag == atomtype_obj ? a->value.o : nullptr; }

KIV_API long atom_gettype(const atom *a) { return a ? a->tag : 0; }

// Longs are taken as byte values and clamped, floats as fractions of full scale: the long 1 gives
// 1, the float 1.0 gives 255 and the float 0.5 gives 127 (127.5 truncated). Other types give 0.
KIV_API long atom_getcharfix(const atom *a) {
    if (!a) return 0;
    if (a->tag == atomtype_long) {
        int64_t v = a->value.l;
        return v < 0 ? 0 : v > 255 ? 255 : static_cast<long>(v);
    }
    if (a->tag == atomtype_float) {
        // Scaled by 255 and truncated toward zero; out-of-range values saturate.
        double f = a->value.f * 255.0;
        if (std::isnan(f) || f <= 0.0) return 0;
        if (f >= 255.0) return 255;
        return static_cast<long>(f);
    }
    return 0;
}

// ---- Argument helpers ----

KIV_API kiv_err atom_arg_getlong(int64_t *dst, long idx, long argc, const atom *argv) {
    // On failure dst is left unwritten, so a caller can preset a default and ignore the result. An
    // argument of another type is no failure: it is converted by the plain accessor. The other
    // atom_arg getters follow the same rules.
    if (!dst || argc <= 0 || !argv || idx < 0 || idx >= argc) return KIV_ERR_GENERIC;
    *dst = atom_getlong(&argv[idx]);
    return KIV_ERR_NONE;
}

KIV_API kiv_err atom_arg_getfloat(float *dst, long idx, long argc, const atom *argv) {
    if (!dst || argc <= 0 || !argv || idx < 0 || idx >= argc) return KIV_ERR_GENERIC;
    *dst = static_cast<float>(atom_getfloat(&argv[idx]));
    return KIV_ERR_NONE;
}

KIV_API kiv_err atom_arg_getdouble(double *dst, long idx, long argc, const atom *argv) {
    if (!dst || argc <= 0 || !argv || idx < 0 || idx >= argc) return KIV_ERR_GENERIC;
    *dst = atom_getfloat(&argv[idx]);
    return KIV_ERR_NONE;
}

KIV_API kiv_err atom_arg_getsym(symbol **dst, long idx, long argc, const atom *argv) {
    if (!dst || argc <= 0 || !argv || idx < 0 || idx >= argc) return KIV_ERR_GENERIC;
    *dst = atom_getsym(&argv[idx]);
    return KIV_ERR_NONE;
}

// ---- Type tests ----

KIV_API long atomisstring(const atom *a) { return classname_is(a, sym_string()) ? 1 : 0; }
KIV_API long atomisatomarray(const atom *a) { return classname_is(a, sym_atomarray()) ? 1 : 0; }
KIV_API long atomisdictionary(const atom *a) { return classname_is(a, sym_dictionary()) ? 1 : 0; }

// ---- Allocation helpers ----

KIV_API kiv_err atom_alloc(long *count, atom **argv, char *allocated) {
    // Both count and argv are read before they are written, so the caller must initialise them: a
    // positive count with a non-null pointer means a buffer of its own, which is kept. When
    // allocated comes back as 1, the block is the caller's to free.
    if (!count || !argv) return KIV_ERR_INVALID_PTR;
    if (allocated) *allocated = 0;
    if (*count > 0 && *argv) return KIV_ERR_NONE;
    atom *block = new_atoms(1, true);
    if (!block) {
        *count = 0;
        return KIV_ERR_OUT_OF_MEMORY;
    }
    *argv = block;
    *count = 1;
    if (allocated) *allocated = 1;
    return KIV_ERR_NONE;
}

KIV_API kiv_err atom_alloc_array(long mincount, long *count, atom **argv, char *allocated) {
    if (!count || !argv) return KIV_ERR_INVALID_PTR;
    if (allocated) *allocated = 0;
    if (mincount < 0) mincount = 0;
    if (*count > 0 && *argv) {
        // A supplied buffer is never replaced by a larger one. With room for 10 and mincount 4 the
        // count drops to 4; with room for 2 the call fails and the count stays 2.
        if (*count < mincount) return KIV_ERR_GENERIC;
        *count = mincount;
        return KIV_ERR_NONE;
    }
    // A mincount of zero still allocates one atom, so the reported count can be 0 while there is a
    // block to free.
    atom *block = new_atoms(mincount, true);
    if (!block) {
        *count = 0;
        return KIV_ERR_OUT_OF_MEMORY;
    }
    *argv = block;
    *count = mincount;
    if (allocated) *allocated = 1;
    return KIV_ERR_NONE;
}

// Uses the caller's local array when it is large enough and the heap otherwise. Heap atoms are not
// cleared, and the result is null if allocation fails. Pass the result to atom_dynamic_end with
// the same local pointer, which is how that call knows whether to free it.
KIV_API atom *atom_dynamic_start(const atom *local, long localcount, long needed) {
    if (needed <= 0 || needed <= localcount) return const_cast<atom *>(local);
    return new_atoms(needed, false);
}

KIV_API void atom_dynamic_end(const atom *local, atom *dynamic) {
    if (dynamic && dynamic != local) sysmem_freeptr(dynamic);
}

KIV_API kiv_err atoms_copyout(long argc, const atom *argv, long *count, atom **out) {
    if (!out || !count) return KIV_ERR_GENERIC;
    if (argc < 0 || !argv) argc = 0;
    if (*count > 0 && *out) {
        // A short buffer truncates without an error: 10 atoms into room for 4 copies 4 and sets
        // the count to 4. memmove allows the source and the buffer to overlap.
        long n = argc < *count ? argc : *count;
        if (n > 0) memmove(*out, argv, static_cast<size_t>(n) * sizeof(atom));
        *count = n;
        return KIV_ERR_NONE;
    }
    // The copy is shallow: object atoms in the new block point to the same objects as the source.
    // cloneatoms builds on this by replacing those pointers afterwards.
    atom *block = new_atoms(argc, false);
    if (!block) {
        *count = 0;
        return KIV_ERR_GENERIC;
    }
    if (argc > 0) memcpy(block, argv, static_cast<size_t>(argc) * sizeof(atom));
    *out = block;
    *count = argc;
    return KIV_ERR_NONE;
}

KIV_API kiv_err cloneatoms(long argc, const atom *argv, long *count, atom **out) {
    if (!count) return KIV_ERR_GENERIC;
    // Must be recorded before atoms_copyout, which fills in out and count and would make a new
    // block look like the caller's buffer.
    const bool given = out && *out && *count > 0;  // the caller's own buffer
    kiv_err err = atoms_copyout(argc, argv, count, out);
    if (err != KIV_ERR_NONE) return err;
    for (long i = 0; i < *count; i++) {
        atom *a = &(*out)[i];
        if (a->tag != atomtype_obj || !a->value.o) continue;
        void *clone = object_method_imp(a->value.o, sym_object_clone(), nullptr, nullptr, nullptr, nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
        if (clone) {
            a->value.o = clone;
        } else if (object_gives_clones(a->value.o)) {
            // The clone could not be made: no copy, and the clones made so far go.
            free_clones(*out, argv, i);
            if (!given) {
                sysmem_freeptr(*out);
                *out = nullptr;
            }
            *count = 0;
            return KIV_ERR_OUT_OF_MEMORY;
        } else {
            const char *name = "";
            if (object_is_valid(a->value.o)) {
                symbol *s = object_classname(a->value.o);
                if (s && s->name) name = s->name;
            }
            // Not an error: the loop goes on, the call can still succeed, and this atom keeps
            // pointing to the source's object. The class name stays empty for an object that is no
            // longer valid.
            cpost("cloneatoms: non-clonable object; class is %s", name);
        }
    }
    return KIV_ERR_NONE;
}

// ---- Comparison ----

KIV_API long atom_isequal(const atom *a, const atom *b) {
    if (!a || !b) return 0;
    // A long and a float are equal when the float's 32-bit truncation is the
    // long and its fraction is below 0.001.
    auto long_float = [](int64_t l, double f) -> long {
        if (atom_float_to_int32(f) != l) return 0;
        // The fraction is taken from the absolute value because floor rounds negatives away from
        // zero: for -3.0005 it would leave 0.9995 instead of 0.0005. The tolerance works on one
        // side only: 3 equals 3.0005 but not 2.9999, which truncates to 2.
        double m = std::fabs(f);
        return m - std::floor(m) < 0.001 ? 1 : 0;
    };
    switch (a->tag) {
        case atomtype_sym:
            return b->tag == atomtype_sym && a->value.s == b->value.s ? 1 : 0;
        case atomtype_long:
            if (b->tag == atomtype_long) return a->value.l == b->value.l ? 1 : 0;
            if (b->tag == atomtype_float) return long_float(a->value.l, b->value.f);
            return 0;
        case atomtype_float:
            if (b->tag == atomtype_float) return a->value.f == b->value.f ? 1 : 0;
            if (b->tag == atomtype_long) return long_float(b->value.l, a->value.f);
            return 0;
        // Object, dollar and separator atoms never compare equal, not even to themselves.
        default:
            return 0;
    }
}

// ---- Arguments and incoming symbols ----

KIV_API long atom_replacearg(atom *a, long argc, atom *argv, char marker, long placeholder, long keepstring) {
    if (!a) return 0;
    if (argc < 0 || !argv) argc = 0;
    // Building the text can throw, and no exception may leave through the C interface. Running out
    // of memory therefore reads as "nothing replaced".
    try {
        return replacearg_imp(a, argc, argv, marker, placeholder, keepstring);
    } catch (const std::bad_alloc &) {
        return 0;
    }
}

// "$1" becomes a dollar atom holding 1, and "$1foo" a dollar symbol named "1foo". Other text, such
// as "$foo" or "$12", leaves the type as it is, so the atom must already be initialised.
KIV_API void atom_parsedollar(const char *text, atom *a) {
    if (!text || !a || text[0] != '$') return;
    if (text[1] >= '1' && text[1] <= '9') {
        if (!text[2]) {
            a->tag = atomtype_dollar;
            a->value.l = text[1] - '0';
            return;
        }
        if (!(text[2] >= '1' && text[2] <= '9')) {
            a->tag = atomtype_dollsym;
            a->value.s = gensym(text + 1);
        }
    }
    // Escapes are resolved after the '$' has been examined, for new dollar symbols and for atoms
    // that were symbols already.
    if (a->tag == atomtype_sym || a->tag == atomtype_dollsym) atom_unescapesym(&a->value.s);
}

KIV_API void atom_unescapesym(symbol **s) {
    // Names without a backslash return here, before any string is built.
    if (!s || !*s || !(*s)->name || !strchr((*s)->name, '\\')) return;
    try {
        std::string text;
        for (const char *p = (*s)->name; *p; p++) {
            // The character after a backslash is taken literally, so a doubled backslash leaves
            // one. The shared symbol's name is not edited; the caller's pointer is moved to
            // another symbol.
            if (*p == '\\') {
                if (!p[1]) break;  // a final lone backslash disappears
                p++;
            }
            text += *p;
        }
        *s = gensym(text.c_str());
    } catch (const std::bad_alloc &) {
        // Out of memory: the symbol stays as it was.
    }
}

}  // extern "C"
