// Atom buffers: a count and atoms in one kernel block, built from box text
// with the tokenizer, written back as message text, evaluated, and given a
// patcher's arguments in place of their argument references.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "kernel/atom_internal.h"
#include "kernel/atomtext.h"
#include "kernel/binbuf.h"
#include "kiv/atom.h"
#include "kiv/atombuf.h"
#include "kiv/binbuf.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

namespace kiv {

namespace {

// Keeps a count and its atoms in one kernel block and offers ways to fill, edit, evaluate and
// write out that block. A block is not grown in place: append, prepend and replace go through
// rebuild, which copies into a new block and then frees the old one, so pointers into the old
// buffer go stale. Text comes in through text_imp and goes out through totext_imp. Functions
// taking atombuf ** may exchange the buffer, while those taking atombuf * work on the block as it
// stands.
constexpr size_t HEAD = offsetof(atombuf, atoms);

// A block for count atoms (room for one at least), its count set, atoms unset.
atombuf *allocate(long count) {
    if (count < 0) count = 0;
    if (count > INT32_MAX) return nullptr;
    // The spare slot of an empty buffer lets callers write atoms[0] without a check: count 0 gets
    // room for one atom, count 3 room for three.
    uint64_t room = count > 0 ? static_cast<uint64_t>(count) : 1;
    auto *x = static_cast<atombuf *>(sysmem_newptr(HEAD + room * sizeof(atom)));
    if (x) x->count = static_cast<int32_t>(count);
    return x;
}

// Replaces *x by a new buffer holding before, then after (either may be empty),
// converting the atoms that came from the caller.
kiv_err rebuild(atombuf **x, long n1, const atom *a1, long n2, const atom *a2, long convert_from, long convert_count) {
    // A null list counts as empty whatever count came with it, so the copies below need to test
    // the counts alone.
    if (n1 < 0 || !a1) n1 = 0;
    if (n2 < 0 || !a2) n2 = 0;
    // The sum is taken in 64 bits because long may have 32 bits, where two large counts would
    // overflow before the test.
    if (int64_t(n1) + n2 > INT32_MAX) return KIV_ERR_OUT_OF_MEMORY;
    // Until this succeeds *x is untouched, so a failure leaves the caller with the old buffer.
    atombuf *made = allocate(n1 + n2);
    if (!made) return KIV_ERR_OUT_OF_MEMORY;
    if (n1) std::memcpy(made->atoms, a1, static_cast<size_t>(n1) * sizeof(atom));
    if (n2) std::memcpy(made->atoms + n1, a2, static_cast<size_t>(n2) * sizeof(atom));
    if (n1 + n2 == 0) made->atoms[0] = atom{};
    // Conversion runs on the copy, leaving the caller's atoms as they were, and covers just the
    // new part. Appending 2 atoms to 3 passes convert_from 3 and convert_count 2, so slots 3 and 4
    // are converted and the older ones are not converted a second time.
    if (convert_count > 0) atoms_convertsymbols(convert_count, made->atoms + convert_from);
    if (*x) sysmem_freeptr(*x);  // after the copy: the atoms may have come from it
    *x = made;
    return KIV_ERR_NONE;
}

// Parses text into a fresh buffer. *x must be null or a live buffer, since it is freed first;
// unlike rebuild, a later failure therefore leaves *x null rather than the old contents.
kiv_err text_imp(atombuf **x, char **text, long length, long flags, bool use_flags) {
    if (!x) return KIV_ERR_INVALID_PTR;
    if (*x) sysmem_freeptr(*x);
    *x = nullptr;
    std::unique_ptr<char[]> token(new (std::nothrow) char[READATOM_BUFSIZE]);
    if (!token) return KIV_ERR_OUT_OF_MEMORY;
    // The number of atoms is unknown until the text ends, so they gather here and are copied once
    // into a block of the exact size. Growth can throw, and the catch below turns that into an
    // error code before it reaches the C interface.
    std::vector<atom> atoms;
    try {
        if (text && *text && length > 0) {
            long offset = 0;
            atom a;
            while (use_flags ? readatom_flags(token.get(), text, &offset, length, &a, flags)
                             : readatom(token.get(), text, &offset, length, &a)) {
                // Box text rarely passes one group of 4096 atoms; each further group
                // is reported, and every atom is kept.
                if (!atoms.empty() && atoms.size() % MESSAGE_MAX == 0) post_bug("atombuf_text");
                atoms.push_back(a);
            }
        }
    } catch (const std::bad_alloc &) {
        return KIV_ERR_OUT_OF_MEMORY;
    }
    // Empty or null text still yields a buffer, with count 0, so null in *x means failure and not
    // empty text.
    atombuf *made = atombuf_new(static_cast<long>(atoms.size()), atoms.data());
    if (!made) return KIV_ERR_OUT_OF_MEMORY;
    *x = made;
    return KIV_ERR_NONE;
}

// Answers nonzero on failure. *size is cleared before any test, so it reads 0 on the early exits;
// a null buffer is written as zero atoms.
short totext_imp(atombuf *x, sysmem_handle *h, long *size, long flags) {
    if (size) *size = 0;
    if (!h || !h->data) return 1;
    long count = x ? x->count : 0;
    // The handle is unlocked while it is resized and written; the lock state found here is put
    // back at the end on success and failure alike.
    long previous = sysmem_lockhandle(h, 0);
    short result = 1;
    // Four bytes per atom is the size set before writing: 10 atoms ask for 40. The handle itself
    // is passed on, not its data pointer, which a resize may change.
    if (sysmem_resizehandle(h, static_cast<uint64_t>(count) * 4) == KIV_ERR_NONE)
        result = atoms_savedtext_tohandle(count, x ? x->atoms : nullptr, h, size, flags);
    if (previous) sysmem_lockhandle(h, 1);
    return result;
}

}  // namespace

}  // namespace kiv

using namespace kiv;

extern "C" {

// With null atoms the buffer keeps the requested count and holds zeroed atoms: count 3 gives three
// of them. Symbols are copied as they are, without the conversion that append and replace apply.
KIV_API atombuf *atombuf_new(long count, const atom *atoms) {
    atombuf *x = allocate(count);
    if (!x) return nullptr;
    // allocate treats a negative count as 0 but cannot change it here, so it is limited again
    // before it sizes a copy.
    long n = count > 0 ? count : 0;
    if (atoms && n > 0)
        std::memcpy(x->atoms, atoms, static_cast<size_t>(n) * sizeof(atom));
    else
        std::memset(x->atoms, 0, static_cast<size_t>(n > 0 ? n : 1) * sizeof(atom));
    return x;
}

KIV_API void atombuf_free(atombuf *x) {
    if (x) sysmem_freeptr(x);
}

// Answers the low 16 bits of the count, so 70000 atoms read as 4464. Loops in this code use
// x->count itself.
KIV_API long atombuf_count(atombuf *x) { return x ? static_cast<uint16_t>(x->count) : 0; }

// Answers 0 when an atom was copied and 1 when there is none, in which case *a is left alone.
KIV_API short atombuf_firstatom(atombuf *x, atom *a) {
    if (!x || !a || x->count <= 0) return 1;
    *a = x->atoms[0];
    return 0;
}

// Steps through a buffer with an index the caller starts at 0. With two atoms, three calls answer
// 0, 0 and 1, and the index stays at 2 after the last.
KIV_API short atombuf_next(atombuf *x, long *index, atom *a) {
    if (!x || !index || !a || *index < 0 || *index >= x->count) return 1;
    *a = x->atoms[(*index)++];
    return 0;
}

// Stores the atom unconverted; an index outside the buffer is ignored without notice.
KIV_API void atombuf_subst(atombuf *x, const atom *a, long index) {
    if (x && a && index >= 0 && index < x->count) x->atoms[index] = *a;
}

KIV_API kiv_err atombuf_append(atombuf **x, symbol *, long count, const atom *atoms) {
    if (!x) return KIV_ERR_INVALID_PTR;
    long old = *x ? (*x)->count : 0;
    long n = count > 0 && atoms ? count : 0;
    // The old atoms go first and the new ones start at index old, which is also where conversion
    // begins. With n 0 the buffer is still replaced by a copy.
    return rebuild(x, old, *x ? (*x)->atoms : nullptr, n, atoms, old, n);
}

KIV_API kiv_err atombuf_prepend(atombuf **x, symbol *, long count, const atom *atoms) {
    if (!x) return KIV_ERR_INVALID_PTR;
    long old = *x ? (*x)->count : 0;
    long n = count > 0 && atoms ? count : 0;
    // Here the new atoms lead, so conversion starts at 0 and stops before the old ones.
    return rebuild(x, n, atoms, old, *x ? (*x)->atoms : nullptr, 0, n);
}

KIV_API kiv_err atombuf_replace(atombuf **x, symbol *, long count, const atom *atoms) {
    if (!x) return KIV_ERR_INVALID_PTR;
    long n = count > 0 && atoms ? count : 0;
    // With nothing to store this leaves an empty buffer in *x, not null.
    return rebuild(x, n, atoms, 0, nullptr, 0, n);
}

KIV_API void atombuf_set(atombuf *x, long start, long count) {
    if (!x) return;
    // Start 0 with count 0 stands for the whole buffer; with any other start, count 0 does
    // nothing.
    if (start == 0 && count == 0) count = x->count;
    if (start < 0 || start >= x->count || count <= 0) return;
    // Subtracting keeps a huge count from overflowing, as start + count could. With 5 atoms, start
    // 3 and count 10 convert the last 2.
    if (count > x->count - start) count = x->count - start;
    atoms_convertsymbols(count, x->atoms + start);
}

KIV_API kiv_err atombuf_text(atombuf **x, char **text, long length) { return text_imp(x, text, length, 0, false); }

KIV_API kiv_err atombuf_text_flags(atombuf **x, char **text, long length, long flags) {
    return text_imp(x, text, length, flags, true);
}

KIV_API short atombuf_totext(atombuf *x, sysmem_handle *h, long *size) { return totext_imp(x, h, size, 0); }

KIV_API short atombuf_totext_flags(atombuf *x, sysmem_handle *h, long *size, long flags) {
    return totext_imp(x, h, size, flags);
}

KIV_API void *atombuf_eval(atombuf *x, long argc, atom *argv, void *receiver) {
    if (!x || x->count <= 0) return nullptr;
    atom args[20];
    // Slot 0 holds a filler 0 so that argv[0] lands in args[1]. nargs leaves slot 0 out, and 19
    // arguments fit: of 25 passed, the last 6 are dropped.
    atom_setlong(&args[0], 0);
    long nargs = 0;
    if (argc > 0 && argv) {
        nargs = argc < 19 ? argc : 19;
        std::memcpy(args + 1, argv, static_cast<size_t>(nargs) * sizeof(atom));
    }
    return atoms_eval(x->count, x->atoms, nargs, args, receiver);
}

// The answer is a flag, 1 when at least one atom was replaced, not the number replaced. The loop
// goes on after a hit so that later references are replaced too.
KIV_API long atombuf_replacepoundargs_imp(atombuf *x, long argc, atom *argv, char marker, long placeholder) {
    if (!x) return 0;
    long replaced = 0;
    for (long i = 0; i < x->count; i++)
        if (atom_replacearg(&x->atoms[i], argc, argv, marker, placeholder, 0)) replaced = 1;
    return replaced;
}

KIV_API long atombuf_replacepoundargs(atombuf *x, long argc, atom *argv) {
    return atombuf_replacepoundargs_imp(x, argc, argv, '#', 0);
}

// Answers two bits: 1 when the first atom is the symbol "patcher" or "p", 2 when a separator has
// something after it. The atoms p, comma, 5 give 3.
KIV_API long atombuf_misc(atombuf *x) {
    if (!x || x->count <= 0) return 0;
    long bits = 0;
    const atom &first = x->atoms[0];
    if (first.tag == atomtype_sym && first.value.s && first.value.s->name &&
        (!strcmp(first.value.s->name, "patcher") || !strcmp(first.value.s->name, "p")))
        bits |= 1;
    // The last atom is left out, so a separator that merely ends the buffer does not set the bit.
    for (long i = 0; i + 1 < x->count; i++) {
        int tag = x->atoms[i].tag;
        if (tag == atomtype_semi || tag == atomtype_comma) {
            bits |= 2;
            break;
        }
    }
    return bits;
}

// Writes one atom per buffer atom, turning separators and dollar atoms into symbols that spell
// them. Slots past the shorter of count and max are untouched, and so is all of out when the
// scratch text cannot be had.
KIV_API void atombuf_save(atombuf *x, atom *out, long max) {
    if (!x || !out || max <= 0) return;
    long n = x->count < max ? x->count : max;
    std::unique_ptr<char[]> text(new (std::nothrow) char[ATOM_SAVEDTEXT_MAX + 1]);
    if (!text) return;
    for (long i = 0; i < n; i++) {
        const atom &a = x->atoms[i];
        switch (a.tag) {
            case atomtype_long:
            case atomtype_float:
                out[i] = a;
                break;
            case atomtype_sym: {
                const char *name = a.value.s && a.value.s->name ? a.value.s->name : "";
                text_escapesymbol(name, text.get(), ATOM_SAVEDTEXT_MAX + 1, 0);
                // A name that escaping leaves unchanged keeps its own symbol, saving a lookup.
                atom_setsym(&out[i], strcmp(text.get(), name) ? gensym(text.get()) : a.value.s);
                break;
            }
            case atomtype_semi:
                atom_setsym(&out[i], gensym(";"));
                break;
            case atomtype_comma:
                atom_setsym(&out[i], gensym(","));
                break;
            case atomtype_dollar: {
                char dollar[32];
                // A value of 3 becomes "$3". The longest 64-bit number takes 20 characters, so 32
                // leave room for the sign, the "$" and the ending zero.
                snprintf(dollar, sizeof dollar, "$%lld", static_cast<long long>(a.value.l));
                atom_setsym(&out[i], gensym(dollar));
                break;
            }
            case atomtype_dollsym: {
                text[0] = '$';
                const char *name = a.value.s && a.value.s->name ? a.value.s->name : "";
                // The name is escaped after the "$", with one byte less of room because the "$"
                // has taken the first.
                text_escapesymbol(name, text.get() + 1, ATOM_SAVEDTEXT_MAX, 0);
                atom_setsym(&out[i], gensym(text.get()));
                break;
            }
            default:  // objects and anything else leave the caller's slot as it was
                break;
        }
    }
}

KIV_API atombuf *atombuf_frombinbuf(binbuf *b) {
    if (!b || !b->data) return nullptr;
    atombuf *x = allocate(b->count);
    if (!x) return nullptr;
    long t = 0, v = 0, n = 0;
    atom a;
    while (n < x->count && binbuf_getatom(b, &t, &v, &a) == 0) x->atoms[n++] = a;
    // Reading may stop before b->count atoms, so the count drops to what was stored: 7 read of 10
    // leaves count 7 and unused room behind it.
    x->count = static_cast<int32_t>(n);
    if (n == 0) x->atoms[0] = atom{};
    return x;
}

}  // extern "C"
