// The check of method argument kinds. See methodtypes.h.
#include "kernel/methodtypes.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "kernel/kernel.h"
#include "kiv/object.h"
#include "kiv/post.h"

namespace kiv {
namespace {

// The latest casts of this thread: registration follows its cast closely, but
// a class may cast a few functions (a table of them) before it adds them.
struct Cast {
    method fn;
    const char *params;
};
constexpr int ring_size = 64;
thread_local Cast t_casts[ring_size];
thread_local int t_next = 0;

struct Table {
    std::mutex lock;
    std::unordered_map<method, const char *> params;
    long mismatches = 0;
    std::string last;
};
Table &table() {
    static Table *t = new Table;  // outlives every static that may still call methods at exit
    return *t;
}

bool is_pointer(char k) { return k != 'i' && k != 'd' && k != 'g' && k != '?'; }
bool is_pointer_to_pointer(char k) { return k == 'S' || k == 'A' || k == 'C' || k == 'P'; }
bool is_float(char k) { return k == 'd' || k == 'g'; }

// Whether an argument of kind c (with the value passed) can be read as a
// parameter of kind d.
bool compatible(char c, char d, void *value) {
    if (c == '?' || d == '?') return true;
    // Every argument travels as one pointer-sized integer: floats cannot.
    if (is_float(c) || is_float(d)) return false;
    if (d == 'i') return c == 'i' || c == 'n' || c == 'v';
    // An integer reaches a void pointer as the same bits (a count passed
    // through a generic pointer); a typed pointer takes only 0, a null.
    if (c == 'i') return d == 'v' || value == nullptr;
    if (c == 'n' || c == 'v' || d == 'v') return true;
    if (c == d) return true;
    if (c == 'o' && d == 'o') return true;
    if ((c == 'c' && d == '1') || (c == '1' && d == 'c')) return true;  // bytes either way
    return is_pointer_to_pointer(c) && is_pointer_to_pointer(d) && (c == 'P' || d == 'P');
}

const char *kind_name(char k) {
    switch (k) {
    case 'i': return "an integer";
    case 'd': return "a double";
    case 'g': return "a float";
    case 'n': return "a null pointer";
    case 'v': return "a void pointer";
    case 'c': return "a C string";
    case 's': return "a symbol";
    case 'a': return "an atom pointer";
    case 'o': return "an object pointer";
    case '1': return "a pointer to a byte";
    case '2': return "a pointer to a 16-bit integer";
    case '4': return "a pointer to a 32-bit integer";
    case '8': return "a pointer to a 64-bit integer";
    case 'D': return "a pointer to a double";
    case 'G': return "a pointer to a float";
    case 'S': return "a symbol pointer's address";
    case 'A': return "an atom pointer's address";
    case 'C': return "a C string's address";
    case 'P': return "a pointer's address";
    case 0: return "nothing";
    default: return "something unknown";
    }
}

void report(const char *text) {
    Table &t = table();
    {
        std::lock_guard<std::mutex> hold(t.lock);
        ++t.mismatches;
        t.last = text;
    }
    std::fprintf(stderr, "kiv: method types: %s\n", text);
    post_bug("%s", text);
}

// The parameter kind a declared atom type passes, or 0 when the check stops.
char kind_of_atomtype(int type) {
    switch (type) {
    case atomtype_long:
    case atomtype_deflong: return 'i';
    case atomtype_float:
    case atomtype_deffloat: return 'd';
    case atomtype_sym:
    case atomtype_defsym: return 's';
    case atomtype_obj: return 'v';
    default: return 0;
    }
}

// Whether a typed call passing kind `passed` may reach a parameter of kind d.
bool takes(char passed, char d) {
    if (d == '?') return true;
    switch (passed) {
    case 'i': return d == 'i' || d == 'v';  // the same bits in a generic pointer
    case 'd': return d == 'd';
    case 's': return d == 's' || d == 'v';
    case 'a': return d == 'a' || d == 'v';
    case 'v': return is_pointer(d);
    default: return true;
    }
}

}  // namespace

void methodtypes_note(method fn, const char *params) {
    t_casts[t_next] = Cast{fn, params};
    t_next = (t_next + 1) % ring_size;
}

void methodtypes_register(const char *classname, symbol *selector, method fn, const char *types) {
    if (!fn) return;
    const char *params = nullptr;
    for (int i = 1; i <= ring_size && !params; ++i) {
        const Cast &c = t_casts[(t_next - i + ring_size) % ring_size];
        if (c.fn == fn) params = c.params;
    }
    if (!params) return;
    {
        Table &t = table();
        std::lock_guard<std::mutex> hold(t.lock);
        t.params[fn] = params;
    }
    // What a typed call passes after the receiver, by the declared types.
    char passed[KIV_MAX_ARGTYPES * 4 + 1] = {};
    size_t n = 0;
    bool open = false;  // declared types the check cannot follow: only what is known is compared
    for (int i = 0; i < KIV_MAX_ARGTYPES && types[i]; ++i) {
        int type = static_cast<unsigned char>(types[i]);
        if (type == atomtype_cant) return;
        if (type == atomtype_gimme || type == atomtype_gimmeback) {
            for (char k : {'s', 'i', 'a'}) passed[n++] = k;
            if (type == atomtype_gimmeback) passed[n++] = 'a';
            break;
        }
        char k = kind_of_atomtype(type);
        if (!k) {
            open = true;
            break;
        }
        passed[n++] = k;
    }
    const char *name = selector ? selector->name : "(null)";
    size_t count = std::strlen(params);
    for (size_t i = 0; i < count; ++i) {
        char text[512];
        if (i >= n) {
            if (open) return;
            std::snprintf(text, sizeof text,
                          "class %s, message \"%s\": the method takes %zu arguments, the message passes %zu",
                          classname ? classname : "?", name, count, n);
            report(text);
            return;
        }
        if (!takes(passed[i], params[i])) {
            std::snprintf(text, sizeof text,
                          "class %s, message \"%s\": argument %zu is passed as %s, the method takes %s",
                          classname ? classname : "?", name, i + 1, kind_name(passed[i]), kind_name(params[i]));
            report(text);
            return;
        }
    }
}

const char *methodtypes_params(method fn) {
    Table &t = table();
    std::lock_guard<std::mutex> hold(t.lock);
    auto it = t.params.find(fn);
    return it == t.params.end() ? nullptr : it->second;
}

bool methodtypes_compatible(const char *kinds, void *const values[8], const char *params, int *which) {
    size_t passed = std::strlen(kinds), taken = std::strlen(params);
    for (size_t i = 0; i < taken && i < 8; ++i) {
        char c = i < passed ? kinds[i] : 'n';  // a missing argument arrives as a null
        if (i >= passed && !is_float(params[i])) continue;
        if (!compatible(c, params[i], values[i])) {
            if (which) *which = int(i + 1);
            return false;
        }
    }
    return true;
}

long methodtypes_mismatches() {
    Table &t = table();
    std::lock_guard<std::mutex> hold(t.lock);
    return t.mismatches;
}

std::string methodtypes_last_mismatch() {
    Table &t = table();
    std::lock_guard<std::mutex> hold(t.lock);
    return t.last;
}

}  // namespace kiv

using namespace kiv;

void *object_method_kinds(const char *where, const char *kinds, void *x, symbol *selector, void *p1, void *p2,
                          void *p3, void *p4, void *p5, void *p6, void *p7, void *p8) {
    void *const p[8] = {p1, p2, p3, p4, p5, p6, p7, p8};
    if (kinds && x && selector && object_is_valid(x)) {
        messlist_entry *e = object_mess(x, selector);
        const char *params = e && e->fn ? methodtypes_params(e->fn) : nullptr;
        int which = 0;
        if (params && !methodtypes_compatible(kinds, p, params, &which)) {
            size_t passed = std::strlen(kinds);
            char c = size_t(which) <= passed ? kinds[which - 1] : 0;
            char text[768];
            std::snprintf(text, sizeof text, "%s: \"%s\" of class %s: argument %d is %s, the method takes %s",
                          where ? where : "?", selector->name, object_classname(x) ? object_classname(x)->name : "?",
                          which, kind_name(c), kind_name(params[which - 1]));
            report(text);
        }
    }
    return object_method_imp(x, selector, p1, p2, p3, p4, p5, p6, p7, p8);
}
