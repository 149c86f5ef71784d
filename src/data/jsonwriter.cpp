// The JSON writer: dictionaries, atom arrays and atoms as JSON text in the
// runtime's own layout (tabs, " : ", CR LF, fixed-point floats), and the YAML
// hook that hands YAML files to the class "yaml" of an extension library.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "data/json.h"
#include "kernel/class_internal.h"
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

namespace {

class_record *g_writer_class = nullptr;

constexpr int32_t MAX_INDENT = 511;
constexpr int32_t INITIAL_OUTPUT = 16;

struct WriterSymbols {
    symbol *dictionary, *atomarray, *string, *getsize, *getindex, *getptr;
};
const WriterSymbols &wsym() {
    static const WriterSymbols s = {gensym("dictionary"), gensym("atomarray"), gensym("string"),
                                    gensym("getsize"),    gensym("getindex"),  gensym("getptr")};
    return s;
}

// Appends bytes, growing the output to twice what the text then needs. Once
// the output cannot grow, nothing more is added.
bool append(jsonwriter *x, const char *bytes, size_t n) {
    if (x->failed) return false;
    int64_t need = x->text_length + int64_t(n) + 1;
    if (need > x->output->length) {
        if (sysmem_resizehandle(x->output, uint64_t(need) * 2) != KIV_ERR_NONE) {
            x->failed = 1;
            return false;
        }
    }
    std::memcpy(x->output->data + x->text_length, bytes, n);
    x->text_length += int64_t(n);
    x->output->data[x->text_length] = 0;
    return true;
}

constexpr char CRLF[] = "\r\n";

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

// The body of a JSON string: the quote and the backslash escaped, backspace,
// tab, line feed, carriage return and form feed by their letters, every other
// control byte as \u00XX; all other bytes (UTF-8 included) as they are.
void string_body(jsonwriter *x, const char *text) {
    const char *run = text;
    const char *p = text;
    for (;; p++) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        if (p > run) append(x, run, size_t(p - run));
        if (c == 0) break;
        char esc[8];
        switch (c) {
        case '"': append(x, "\\\"", 2); break;
        case '\\': append(x, "\\\\", 2); break;
        case '\b': append(x, "\\b", 2); break;
        case '\t': append(x, "\\t", 2); break;
        case '\n': append(x, "\\n", 2); break;
        case '\r': append(x, "\\r", 2); break;
        case '\f': append(x, "\\f", 2); break;
        default:
            std::snprintf(esc, sizeof esc, "\\u%.4x", unsigned(c));
            append(x, esc, 6);
            break;
        }
        run = p + 1;
    }
}

void write_string(jsonwriter *x, const char *text) {
    append(x, "\"", 1);
    string_body(x, text ? text : "");
    append(x, "\"", 1);
}

void write_float(jsonwriter *x, double v) {
    if (!std::isfinite(v)) {
        object_warn(nullptr, "detected out-of-range float value (inf or nan) when writing JSON file, replacing with 0");
        append(x, "0.", 2);
        return;
    }
    // "%0.15f": fixed point, 15 decimals, never an exponent (up to 309 digits
    // before the point).
    char buf[400];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 15);
    if (r.ec != std::errc()) {
        append(x, "0.0", 3);
        return;
    }
    char *end = r.ptr;
    char *point = static_cast<char *>(std::memchr(buf, '.', size_t(end - buf)));
    if (point && end[-1] == '0') {
        while (end > point + 2 && end[-1] == '0') end--;
    }
    append(x, buf, size_t(end - buf));
}

void write_long(jsonwriter *x, int64_t v) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    append(x, buf, size_t(r.ptr - buf));
}

kiv_err write_valid_dictionary(jsonwriter *x, dictionary *d);
kiv_err write_valid_atomarray(jsonwriter *x, void *array, bool plain);

// The class name of a live object, or null (null, freed or not an object).
// Objects are tested once here; what is written below them is trusted.
symbol *class_name_of(void *o) {
    if (!o || !object_is_valid(o)) return nullptr;
    class_record *c = registry_class_of(o);
    return c && c->name ? c->name : gensym("");
}

// Containers more deeply nested than a reader accepts are not written: this
// also stops a dictionary that holds itself.
bool nesting_allowed(jsonwriter *x) {
    // Every level of containers adds one to the depth.
    return x->depth < JSONREADER_MAXDEPTH;
}

kiv_err write_atom(jsonwriter *x, const atom *a) {
    switch (a->tag) {
    case atomtype_nothing:
        append(x, "null", 4);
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
            append(x, "\"\"", 2);
        } else if ((s->name[0] == ';' || s->name[0] == ',' || s->name[0] == '$') && !s->name[1]) {
            // One-character texts the reader would take for separators or an argument.
            char esc[16];
            int n = std::snprintf(esc, sizeof esc, "\"\\u%.4x\"", unsigned(static_cast<unsigned char>(s->name[0])));
            append(x, esc, size_t(n));
        } else {
            write_string(x, s->name);
        }
        return KIV_ERR_NONE;
    }
    case atomtype_obj: {
        void *o = a->value.o;
        symbol *cls = class_name_of(o);
        if (!cls) {
            append(x, "\"\"", 2);
            return KIV_ERR_GENERIC;
        }
        const WriterSymbols &ws = wsym();
        if (cls == ws.dictionary) return write_valid_dictionary(x, static_cast<dictionary *>(o));
        if (cls == ws.atomarray) return write_valid_atomarray(x, o, true);
        if (cls == ws.string) {
            write_string(x, static_cast<string *>(o)->text);
            return KIV_ERR_NONE;
        }
        write_string(x, cls && cls->name ? cls->name : "");
        return KIV_ERR_GENERIC;
    }
    case atomtype_semi:
        append(x, "\";\"", 3);
        return KIV_ERR_GENERIC;
    case atomtype_comma:
        append(x, "\",\"", 3);
        return KIV_ERR_GENERIC;
    case atomtype_dollar: {
        char buf[32];
        int n = std::snprintf(buf, sizeof buf, "\"$%lld\"", static_cast<long long>(a->value.l));
        append(x, buf, size_t(n));
        return KIV_ERR_GENERIC;
    }
    case atomtype_dollsym:
        if (!a->value.s || !a->value.s->name) {
            append(x, "\"\"", 2);
        } else {
            append(x, "\"$", 2);
            string_body(x, a->value.s->name);
            append(x, "\"", 1);
        }
        return KIV_ERR_GENERIC;
    default:
        post("jsonwriter_writeatom: unsupported atom type: %d", int(a->tag));
        append(x, "null", 4);
        return KIV_ERR_GENERIC;
    }
}

void write_entry(dictionary_entry *e, void *arg) {
    auto *x = static_cast<jsonwriter *>(arg);
    if (x->first_done)
        append(x, ",\r\n", 3);
    else
        x->first_done = 1;
    indent(x);
    symbol *key = e->key;
    write_string(x, key && key->name ? key->name : "");
    append(x, " : ", 3);
    const atom value = e->value;  // as it is: a stored text stays a string object
    write_atom(x, &value);
}

void too_deep(jsonwriter *x) {
    post("jsonwriter: nesting deeper than %d levels, written as null", JSONREADER_MAXDEPTH);
    append(x, "null", 4);
}

kiv_err write_valid_dictionary(jsonwriter *x, dictionary *d) {
    if (!nesting_allowed(x)) {
        too_deep(x);
        return KIV_ERR_GENERIC;
    }
    indent(x);
    append(x, "{\r\n", 3);
    int32_t saved = x->first_done;
    x->first_done = 0;
    x->depth++;
    dictionary_funall(d, &write_entry, x);
    x->depth--;
    x->first_done = saved;
    append(x, CRLF, 2);
    indent(x);
    append(x, "}\r\n", 3);
    return x->failed ? KIV_ERR_GENERIC : KIV_ERR_NONE;
}

kiv_err write_dictionary(jsonwriter *x, dictionary *d) {
    if (class_name_of(d) != wsym().dictionary) return KIV_ERR_GENERIC;
    return write_valid_dictionary(x, d);
}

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
    append(x, "[ ", 2);
    x->depth++;
    for (long i = 0; i < size; i++) {
        atom a{};
        if (plain) {
            if (i >= arr->count) break;  // the array shrank while being written
            a = arr->atoms[i];
        } else {
            object_method(array, ws.getindex, reinterpret_cast<void *>(intptr_t(i)), &a);
        }
        if (i > 0) append(x, ", ", 2);
        write_atom(x, &a);
    }
    x->depth--;
    append(x, " ]", 2);
    return x->failed ? KIV_ERR_GENERIC : KIV_ERR_NONE;
}

kiv_err write_atomarray(jsonwriter *x, void *array) {
    symbol *cls = class_name_of(array);
    if (!cls) return KIV_ERR_GENERIC;
    return write_valid_atomarray(x, array, cls == wsym().atomarray);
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
    return write_dictionary(x, d);
}

KIV_API kiv_err jsonwriter_writeatomarray(jsonwriter *x, void *array) {
    if (!writer_ok(x)) return KIV_ERR_GENERIC;
    return write_atomarray(x, array);
}

KIV_API kiv_err jsonwriter_writeatom(jsonwriter *x, const atom *a) {
    if (!writer_ok(x) || !a) return KIV_ERR_GENERIC;
    kiv_err r = write_atom(x, a);
    return x->failed ? kiv_err(KIV_ERR_GENERIC) : r;
}

KIV_API kiv_err jsonwriter_getoutput(jsonwriter *x, sysmem_handle **out) {
    if (!writer_ok(x) || !out) return KIV_ERR_GENERIC;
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
