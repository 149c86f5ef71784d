// Evaluation of message lists: the engine over a binbuf's storage and the one
// over a plain atom array. Semicolons end messages to named receivers, commas
// keep the receiver, "$" arguments are filled in, and each message is sent
// with typedmess. Also binbuf_vinsert, which builds one message from letters.
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "kernel/atomtext.h"
#include "kernel/binbuf.h"
#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kiv/atom.h"
#include "kiv/binbuf.h"
#include "kiv/object.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

namespace kiv {

namespace {

// typedmess takes a 16-bit count: no message can be longer than this.
constexpr long SEND_MAX = 32767;

bool is_separator(int tag) { return tag == atomtype_semi || tag == atomtype_comma; }

// The texts are built on the heap: evaluation may run on threads with small stacks.
std::string value_text(const atom &a) {
    std::string text(ATOM_TEXT_MAX + 1, '\0');
    text.resize(atom_valuetext(a.tag, &a.value, text.data(), text.size()));
    return text;
}

// Expands a dollar-symbol such as 1-gain: the text of argument 1 followed by
// "-gain". Null when the leading digit names no argument.
symbol *dollar_symbol_expand(const symbol *s, long nargs, const atom *args) {
    if (!s || !s->name || nargs <= 0 || !args) return nullptr;
    char d = s->name[0];
    if (d < '0' || d > '9' || d - '0' > nargs) return nullptr;
    // Most argument texts are short: a small buffer first, the full one when it fills.
    char small[256];
    std::string expanded;
    size_t n = atom_displaytext(&args[d - '0'], small, sizeof small);
    if (n + 1 < sizeof small) {
        expanded.assign(small, n);
    } else {
        expanded.assign(ATOM_TEXT_MAX + 1, '\0');
        expanded.resize(atom_displaytext(&args[d - '0'], expanded.data(), expanded.size()));
    }
    expanded += s->name + 1;
    return gensym(expanded.c_str());
}

// The message buffer: a few atoms on the stack, the rest from the heap as a
// message needs them, never more than the engine's limit.
class message_buffer {
public:
    explicit message_buffer(long limit) : limit_(limit < SEND_MAX + 1 ? limit : SEND_MAX + 1) {}
    ~message_buffer() { delete[] heap_; }
    message_buffer(const message_buffer &) = delete;
    message_buffer &operator=(const message_buffer &) = delete;

    void clear() { count_ = 0; }
    // False when the message would pass the limit (or memory is exhausted).
    bool push(const atom &a) {
        if (count_ >= limit_) return false;
        if (count_ >= capacity_) {
            long grown = capacity_ * 4 < limit_ ? capacity_ * 4 : limit_;
            atom *more = new (std::nothrow) atom[static_cast<size_t>(grown)];
            if (!more) return false;
            std::memcpy(more, atoms(), static_cast<size_t>(count_) * sizeof(atom));
            delete[] heap_;
            heap_ = more;
            capacity_ = grown;
        }
        atoms()[count_++] = a;
        return true;
    }
    long count() const { return count_; }
    atom *atoms() { return heap_ ? heap_ : local_; }

private:
    static constexpr long LOCAL = 64;
    atom local_[LOCAL];
    atom *heap_ = nullptr;
    long limit_;
    long capacity_ = LOCAL;
    long count_ = 0;
};

// The two engines differ in their source of atoms, their message limit and
// the texts of a few errors.
struct binbuf_source {
    binbuf *b;
    long t = 0, v = 0;
    // Read afresh each time: a message may have changed the buffer.
    bool next(atom &a) {
        if (!b->data || t >= b->count) return false;
        int tag = reinterpret_cast<unsigned char *>(b->data->data)[t];
        a.tag = static_cast<int16_t>(tag);
        a.value.l = 0;
        if (binbuf_tag_valued(tag)) {
            if (v + 8 > int64_t(b->used) - b->typesize) return false;
            std::memcpy(&a.value, b->data->data + b->typesize + v, 8);
            v += 8;
        }
        t++;
        return tag != atomtype_nothing;
    }
    // A message may also have freed it.
    bool alive() const { return object_is_valid(b); }
    static constexpr bool from_binbuf = true;
};

struct array_source {
    const atom *argv;
    long argc;
    long i = 0;
    bool next(atom &a) {
        if (i >= argc) return false;
        a = argv[i++];
        return a.tag != atomtype_nothing;
    }
    bool alive() const { return true; }
    static constexpr bool from_binbuf = false;
};

// A symbol "#f1".."#f9" or "#i1".."#i9" stands for a float or integer 0 in
// atom lists made from box text.
bool placeholder_symbol_zero(const atom &a, atom *out) {
    if (a.tag != atomtype_sym || !a.value.s || !a.value.s->name) return false;
    const char *t = a.value.s->name;
    if (t[0] != '#' || (t[1] != 'f' && t[1] != 'i') || t[2] < '1' || t[2] > '9' || t[3]) return false;
    if (t[1] == 'f')
        atom_setfloat(out, 0.0);
    else
        atom_setlong(out, 0);
    return true;
}

// The receiver named by an atom, or null after posting why there is none.
void *receiver_of(const atom &a, long nargs, const atom *args) {
    symbol *name = nullptr;
    switch (a.tag) {
        case atomtype_sym:
            name = a.value.s;
            break;
        case atomtype_dollar: {
            int64_t k = a.value.l;
            if (k < 1 || k > nargs) {
                error("%s: argument out of range", value_text(a).c_str());
                return nullptr;
            }
            if (args[k].tag != atomtype_sym) {
                error("%s: not a symbol", value_text(a).c_str());
                return nullptr;
            }
            name = args[k].value.s;
            break;
        }
        case atomtype_dollsym:
            name = dollar_symbol_expand(a.value.s, nargs, args);
            if (!name) {
                error("%s: argument out of range", value_text(a).c_str());
                return nullptr;
            }
            break;
        default:
            error("%s: not a symbol", value_text(a).c_str());
            return nullptr;
    }
    if (!name || !name->thing) {
        error("%s: no such object", name && name->name ? name->name : "");
        return nullptr;
    }
    return name->thing;
}

// Puts the message's value for one atom into out; false for a kind of atom
// that cannot be sent (the message is then skipped).
template <class Source>
bool message_atom(const atom &a, long nargs, const atom *args, atom *out) {
    switch (a.tag) {
        case atomtype_long:
        case atomtype_float:
            *out = a;
            return true;
        case atomtype_sym:
            if (!Source::from_binbuf && placeholder_symbol_zero(a, out)) return true;
            *out = a;
            return true;
        case atomtype_dollar: {
            int64_t k = a.value.l;
            if (k >= 1 && k <= nargs) {
                *out = args[k];
                return true;
            }
            char text[48];
            if (Source::from_binbuf) {
                error("\"$\" variable out of range");
                snprintf(text, sizeof text, "$%lld", static_cast<long long>(k));
            } else {
                error("\"$\" variable out of range (%ld)", static_cast<long>(k));
                snprintf(text, sizeof text, "$%ld", static_cast<long>(k));
            }
            atom_setsym(out, gensym(text));
            return true;
        }
        case atomtype_dollsym:
            if (symbol *s = dollar_symbol_expand(a.value.s, nargs, args)) {
                atom_setsym(out, s);
            } else {
                error(Source::from_binbuf ? "\"$\" variable out of range" : "\"$\" symbol variable out of range");
                *out = a;
            }
            return true;
        default:
            if (Source::from_binbuf)
                error("%s: bad argument", value_text(a).c_str());
            else
                error("bad argument (%d)", a.tag);
            return false;
    }
}

template <class Source>
void *evaluate(Source &src, long nargs, const atom *args, void *receiver, long msgcap) {
    atom zero;
    atom_setlong(&zero, 0);
    if (nargs < 0 || !args) {
        nargs = 0;
        args = &zero;
    }
    message_buffer msg(msgcap);
    void *result = nullptr;
    atom a;
    bool have = src.next(a);
    auto skip_to_separator = [&] {
        while (have && !is_separator(a.tag)) have = src.next(a);
    };
    while (have) {
        if (a.tag == atomtype_semi) {
            receiver = nullptr;
            have = src.next(a);
            continue;
        }
        if (a.tag == atomtype_comma) {
            have = src.next(a);
            continue;
        }
        if (!receiver) {
            receiver = receiver_of(a, nargs, args);
            have = src.next(a);
            if (!receiver) skip_to_separator();
            continue;
        }

        msg.clear();
        bool bad = false, overflow = false;
        while (have && !is_separator(a.tag)) {
            atom out;
            if (!message_atom<Source>(a, nargs, args, &out)) {
                bad = true;
                skip_to_separator();
                break;
            }
            if (!overflow && !msg.push(out)) overflow = true;
            have = src.next(a);
        }
        if (bad) continue;
        if (overflow) {
            binbuf_hooks().ouchstring("Message stack overflow");
            continue;
        }
        long n = msg.count();
        if (n == 0) continue;
        atom *m = msg.atoms();
        symbol *selector;
        atom *argv = m;
        long argc = n;
        if (m[0].tag == atomtype_sym) {
            selector = m[0].value.s;
            argv = m + 1;
            argc = n - 1;
        } else if (m[0].tag == atomtype_long) {
            selector = n == 1 ? sym_int : sym_list;
        } else if (m[0].tag == atomtype_float) {
            selector = n == 1 ? sym_float : sym_list;
        } else {
            error("badly formed message");
            continue;
        }
        result = typedmess(receiver, selector, static_cast<short>(argc), argv);
        if (!src.alive()) break;
    }
    return result;
}

// The argument list of binbuf_eval and binbuf_evalargs: the evaluation count,
// then nine arguments.
void counted_arguments(atom args[10], long argc, const atom *argv) {
    atom_setlong(&args[0], eval_counter_next());
    for (long k = 1; k <= 9; k++) {
        if (argv && k <= argc)
            args[k] = argv[k - 1];
        else
            atom_setlong(&args[k], 0);
    }
}

}  // namespace

void *binbuf_eval_engine(binbuf *b, long nargs, const atom *args, void *receiver, long msgcap) {
    if (!object_is_valid(b)) return nullptr;
    binbuf_source src{b};
    return evaluate(src, nargs, args, receiver, msgcap);
}

}  // namespace kiv

using namespace kiv;

extern "C" {

KIV_API void *binbuf_eval(binbuf *b, short argc, atom *argv, void *receiver) {
    if (!b) return nullptr;
    atom args[10];
    counted_arguments(args, argc, argv);
    return binbuf_eval_engine(b, 9, args, receiver, MESSAGE_MAX);
}

KIV_API void *binbuf_make(binbuf *b, short argc, atom *argv, void *receiver) {
    if (!b) return nullptr;
    return binbuf_eval_engine(b, argv ? argc : 0, argv, receiver, MESSAGE_MAX);
}

KIV_API void *binbuf_evalargs(binbuf *b, const atom *nine, void *receiver) {
    if (!b || !object_is_valid(b)) return nullptr;
    atom args[10];
    counted_arguments(args, nine ? 9 : 0, nine);
    // No message of the buffer can be longer than the buffer itself.
    return binbuf_eval_engine(b, 9, args, receiver, long(b->used) + 20);
}

KIV_API void *atoms_eval(long argc, const atom *argv, long nargs, const atom *args, void *receiver) {
    if (argc <= 0 || !argv) return nullptr;
    array_source src{argv, argc};
    return evaluate(src, nargs, args, receiver, argc + 1);
}

KIV_API void *binbuf_loadeval(binbuf *b, short argc, atom *argv) {
    if (!b || !object_is_valid(b)) return nullptr;
    static symbol *const table = gensym("table");
    sysmem_handle *h = nullptr;
    long count = 0;
    switch (binbuf_gethandle(b, &h, &count, table)) {
        case 0:
            sysmem_freehandle(h);
            return nullptr;
        case 1:
            break;
        default:
            return nullptr;
    }
    void *result = binbuf_eval_engine(b, argv ? argc : 0, argv, nullptr, MESSAGE_MAX);
    return result && result == g_newest_object ? result : nullptr;
}

KIV_API void binbuf_vinsert(binbuf *b, const char *types, ...) {
    if (!b || !types) return;
    atom message[32];
    short n = 0;
    va_list ap;
    va_start(ap, types);
    for (const char *p = types; *p && n < 32; p++) {
        switch (*p) {
            case 'f':
                atom_setfloat(&message[n++], static_cast<float>(va_arg(ap, double)));
                break;
            case 'l':  // a C int, as for the other format letters; widened with its sign
                atom_setlong(&message[n++], va_arg(ap, int));
                break;
            case 'o':
                atom_setobj(&message[n++], va_arg(ap, void *));
                break;
            case 's':
                atom_setsym(&message[n++], va_arg(ap, symbol *));
                break;
            default:
                break;
        }
    }
    va_end(ap);
    binbuf_insert(b, nullptr, n, message);
}

}  // extern "C"
