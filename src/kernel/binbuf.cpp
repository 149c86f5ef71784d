// Message buffers: the compact split storage (type bytes, then 8-byte values),
// appending with growth, the text parse and the text form, reading atoms back,
// deleting ranges, tables of numbers, and text and binary message files.
#include "kernel/binbuf.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "kernel/atom_internal.h"
#include "kernel/atomtext.h"
#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kernel/services.h"
#include "kiv/atom.h"
#include "kiv/charset.h"
#include "kiv/class.h"
#include "kiv/object.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysfile.h"
#include "kiv/sysmem.h"
#include "os/os.h"

namespace kiv {

namespace {

// Set when a buffer cannot grow. append_atoms never clears it, so loops that test it instead of
// the append result have to clear it before they start. It is kept per thread, so a failure on one
// thread does not end a parse on another.
thread_local bool t_growfailed = false;
std::atomic<int32_t> g_eval_counter{1000};

// ---- hooks --------------------------------------------------------------------------------

void no_alert(const char *) {}
// With no reader to give, read_binary_file returns 1 at once and the other default read hooks are
// not reached from there.
void *no_binary_open(const char *, short, short *binary) {
    if (binary) *binary = 0;
    return nullptr;
}
short no_binary_readwhole(void *) { return 1; }
short no_binary_readheader(void *, long) { return 1; }
// Both the nothing tag and the nonzero result end the read loop of read_binary_file.
short no_binary_readatom(atom *a) {
    if (a) {
        a->tag = atomtype_nothing;
        a->value.l = 0;
    }
    return -1;
}
bool no_binary_outofmemory() { return false; }
void no_binary_close() {}
// The nonzero result makes write_binary_file return before it puts a single atom.
short no_binary_create(const char *, short) { return 1; }
void no_binary_put(const atom *) {}
short no_binary_finish() { return 1; }
short no_binary_lasterror() { return 0; }
bool no_binary_failure_posted() { return false; }

// The list is positional and has to follow the field order of BinbufHooks. Several entries share a
// signature, such as the finish and last-error hooks, so the compiler would accept a swap of
// those.
BinbufHooks default_hooks() {
    return BinbufHooks{no_alert,           no_binary_open,         no_binary_readwhole,
                       no_binary_readheader, no_binary_readatom, no_binary_outofmemory,
                       no_binary_close,    no_binary_create,       no_binary_put,
                       no_binary_finish,   no_binary_lasterror,    no_binary_failure_posted};
}

BinbufHooks g_hooks = default_hooks();

// ---- storage ------------------------------------------------------------------------------

constexpr int32_t TYPE_AREA_MIN = 8;

// The pointer comes from the handle's current memory. Fetch it again after a resize, which may
// move the block.
unsigned char *type_bytes(binbuf *b) { return reinterpret_cast<unsigned char *>(b->data->data); }
// typesize is also the offset of the first value, so the value area moves whenever the type area
// grows or shrinks.
char *value_area(binbuf *b) { return b->data->data + b->typesize; }
// Rounds up to a multiple of 8 to keep the values aligned: 8 stays 8 and 9 becomes 16.
int64_t round8(int64_t v) { return (v + 7) & ~int64_t(7); }

// append_atoms calls this before it changes a field of the buffer, so the atoms already stored
// remain readable after the failure.
kiv_err grow_failed(int64_t needed) {
    post_warning("couldn't grow binbuf to %ld", static_cast<long>(needed));
    t_growfailed = true;
    return KIV_ERR_GENERIC;
}

// Appends the stored atoms of two lists (the second may be empty) in one step,
// so that a message and its separator are added together or not at all.
kiv_err append_atoms(binbuf *b, long n1, const atom *a1, long n2, const atom *a2, bool grow, bool keep) {
    // First pass: add counts type bytes and valued counts 8-byte values. Atoms with a tag that is
    // not stored are skipped; the storing pass below has to apply the same test, or it would write
    // past the room measured here.
    int64_t add = 0, valued = 0;
    auto count_list = [&](long n, const atom *list) {
        for (long i = 0; i < n; i++) {
            if (!binbuf_tag_stored(list[i].tag)) continue;
            add++;
            if (binbuf_tag_valued(list[i].tag)) valued++;
        }
    };
    if (n1 > 0 && a1) count_list(n1, a1);
    if (n2 > 0 && a2) count_list(n2, a2);
    if (add == 0) return KIV_ERR_NONE;

    // The extra 1 is for the zero byte that ends the type bytes. With 6 atoms stored, one more
    // needs 8 bytes; with 7 stored, one more needs 9, which rounds to 16.
    int64_t needed_types = round8(int64_t(b->count) + add + 1);
    int64_t typesize = b->typesize;
    if (needed_types > typesize) {
        typesize = needed_types;
        // Spare room is a quarter of the need, cut to a multiple of 8: a need of 64 gives 80,
        // while a need below 32 gets none. It saves moving the values on each of many small
        // appends.
        if (grow) typesize += (needed_types >> 2) & ~int64_t(7);
    }
    // shift is how far the values move up to make room for types. Seven valued atoms fill a type
    // area of 8 and a used size of 64; adding an eighth makes the type area 16, so shift is 8 and
    // used becomes 64 + 8 + 8 = 80.
    int64_t shift = typesize - b->typesize;
    int64_t used = int64_t(b->used) + shift + 8 * valued;
    // The sizes are 32-bit fields: a buffer that would pass them cannot grow.
    if (used > INT32_MAX || typesize > INT32_MAX) return grow_failed(used);
    sysmem_handle *h = b->data;
    // With keep, a handle that is already long enough is left alone; otherwise it is resized to
    // exactly the used size. The handle may therefore be longer than the data, and b->used, not
    // the handle's length, marks the end of the values.
    if (!(keep && h->length >= used) && sysmem_resizehandle(h, static_cast<uint64_t>(used)) != KIV_ERR_NONE)
        return grow_failed(used);

    // Read only after the resize, since the block may have moved.
    char *d = h->data;
    // The old values go up before any type byte is written, because the new type bytes may land
    // where the first values were. The two ranges can overlap, hence memmove.
    if (shift) std::memmove(d + typesize, d + b->typesize, static_cast<size_t>(b->used - b->typesize));
    unsigned char *t = reinterpret_cast<unsigned char *>(d) + b->count;
    char *v = d + b->used + shift;
    auto store_list = [&](long n, const atom *list) {
        for (long i = 0; i < n; i++) {
            int tag = list[i].tag;
            if (!binbuf_tag_stored(tag)) continue;
            *t++ = static_cast<unsigned char>(tag);
            if (binbuf_tag_valued(tag)) {
                std::memcpy(v, &list[i].value, 8);
                v += 8;
            }
        }
    };
    if (n1 > 0 && a1) store_list(n1, a1);
    if (n2 > 0 && a2) store_list(n2, a2);
    *t = 0;
    // The fields change only once both lists are stored, so each earlier return leaves count,
    // typesize and used describing the old contents.
    b->count += static_cast<int32_t>(add);
    b->typesize = static_cast<int32_t>(typesize);
    b->used = static_cast<int32_t>(used);
    return KIV_ERR_NONE;
}

// Reads atom t of the buffer whose value lies at offset v of the value area.
bool read_atom(binbuf *b, long t, long v, atom *a) {
    // The offset v is ignored for an atom without a value. On a false answer the tag may already
    // be filled in, so callers must not use the atom.
    if (t < 0 || t >= b->count) return false;
    int tag = type_bytes(b)[t];
    a->tag = static_cast<int16_t>(tag);
    a->value.l = 0;
    if (binbuf_tag_valued(tag)) {
        // All 8 bytes of the value have to lie inside the used part. With three values stored the
        // last good offset is 16.
        if (v < 0 || v + 8 > int64_t(b->used) - b->typesize) return false;
        std::memcpy(&a->value, value_area(b) + v, 8);
    }
    return true;
}

// Walks the atoms of a buffer in order.
struct binbuf_cursor {
    // t is the index of the next atom and v is 8 times the number of valued atoms before it. The
    // two must advance together, since a value's place cannot be told from t alone.
    binbuf *b;
    long t = 0, v = 0;
    bool next(atom &a) {
        if (!read_atom(b, t, v, &a)) return false;
        t++;
        if (binbuf_tag_valued(a.tag)) v += 8;
        return true;
    }
};

// ---- the text form ------------------------------------------------------------------------

// Writes the saved text form of the atoms that next() yields into h from its
// start; answers false when the handle cannot grow.
template <class Next>
bool savedtext_write(Next &&next, sysmem_handle *h, int64_t *length, long flags) {
    // Room for the longest text of one atom, taken from the heap to spare the stack.
    std::unique_ptr<char[]> text(new (std::nothrow) char[ATOM_SAVEDTEXT_MAX + 1]);
    if (!text) return false;
    int64_t pos = 0;
    int previous = -1;
    atom a;
    while (next(a)) {
        size_t n = atom_savedtext(&a, text.get(), ATOM_SAVEDTEXT_MAX + 1, flags);
        // A blank goes between two atoms, but not before a semicolon or comma and not after a
        // semicolon. For the atoms foo, comma, bar it is added only before bar.
        bool blank = previous >= 0 && a.tag != atomtype_semi && a.tag != atomtype_comma && previous != atomtype_semi;
        int64_t end = pos + (blank ? 1 : 0) + static_cast<int64_t>(n);
        // The handle grows only when the text passes its length, so room the caller has already
        // given is used first.
        if (end > h->length && sysmem_resizehandle(h, static_cast<uint64_t>(end)) != KIV_ERR_NONE) return false;
        if (blank) h->data[pos++] = ' ';
        std::memcpy(h->data + pos, text.get(), n);
        pos += static_cast<int64_t>(n);
        previous = a.tag;
    }
    sysmem_resizehandle(h, static_cast<uint64_t>(pos));  // never fails: the handle only gets shorter
    *length = pos;
    return true;
}

// The two quotation marks of Mac Roman text, after conversion, become plain
// double quotes. Answers the new length.
long replace_curly_quotes(char *text, long length) {
    // Works in place: out never gets ahead of i, so no byte is overwritten before it is read.
    long out = 0;
    for (long i = 0; i < length; i++) {
        // Looks for the UTF-8 bytes of U+2018 and U+2019. Each match turns three bytes into one,
        // so the text gets two bytes shorter; the test on i + 2 keeps the look-ahead inside the
        // text.
        if (i + 2 < length && static_cast<unsigned char>(text[i]) == 0xE2 &&
            static_cast<unsigned char>(text[i + 1]) == 0x80 &&
            (static_cast<unsigned char>(text[i + 2]) == 0x98 || static_cast<unsigned char>(text[i + 2]) == 0x99)) {
            text[out++] = '"';
            i += 2;
        } else {
            text[out++] = text[i];
        }
    }
    return out;
}

// ---- the class ----------------------------------------------------------------------------

class_record *g_binbuf_class = nullptr;

// The class's functions take the receiver as dispatch passes it.
void binbuf_free_data(void *x) {
    auto *b = static_cast<binbuf *>(x);
    if (b->data) sysmem_freehandle(b->data);
    b->data = nullptr;
}

// A negative count or a null list counts as empty: a set then just empties the buffer and an
// append changes nothing. Only an append asks for spare type room; a set gets a type area that
// just fits.
kiv_err convert_and_append(binbuf *b, long argc, atom *argv, bool reset) {
    if (argc < 0 || !argv) argc = 0;
    atoms_convertsymbols(argc, argv);
    if (reset) binbuf_reset(b);
    return append_atoms(b, argc, argv, 0, nullptr, !reset, false);
}

// Dispatch returns a pointer, so the error code travels as an integer inside it; zero means
// success.
void *binbuf_set_message(void *x, symbol *, long argc, atom *argv) {
    return reinterpret_cast<void *>(intptr_t(convert_and_append(static_cast<binbuf *>(x), argc, argv, true)));
}
void *binbuf_append_message(void *x, symbol *, long argc, atom *argv) {
    return reinterpret_cast<void *>(intptr_t(convert_and_append(static_cast<binbuf *>(x), argc, argv, false)));
}

void *binbuf_constructor() { return binbuf_new(); }

// The first atom when it is a symbol, else null.
symbol *first_symbol(binbuf *b) {
    // An empty buffer fails in read_atom and so also gives null. The null check on b is what lets
    // binbuf_isoldpatcher pass its argument on unchecked.
    atom a;
    if (!b || !read_atom(b, 0, 0, &a) || a.tag != atomtype_sym) return nullptr;
    return a.value.s;
}

}  // namespace

// Hands out the table itself, so a caller can replace single hooks; the reset puts all the
// defaults back.
BinbufHooks &binbuf_hooks() { return g_hooks; }
void binbuf_hooks_reset() { g_hooks = default_hooks(); }

bool binbuf_growfailed() { return t_growfailed; }
void binbuf_growfailed_set(bool failed) { t_growfailed = failed; }

// fetch_add answers the value before the addition: the first call gives 1000, the next 1001.
// Relaxed order is enough, as only the uniqueness of the numbers matters.
int32_t eval_counter_next() { return g_eval_counter.fetch_add(1, std::memory_order_relaxed); }

// binbuf_new calls this each time, so buffers can be made without a separate setup step, and
// threads that arrive together wait until one of them has built the class.
void binbuf_classinit() {
    static std::once_flag once;
    std::call_once(once, [] {
        class_record *c = class_new("binbuf", as_method(&binbuf_constructor), as_method(&binbuf_free_data),
                                    long(sizeof(binbuf)), nullptr, 0);
        // The once flag is spent even when the class could not be made. g_binbuf_class then stays
        // null and binbuf_new keeps answering null.
        if (!c) return;
        c->headeronly = 1;  // a short object header: no inlets or outlets
        class_addmethod(c, as_method(&binbuf_set_message), "set", atomtype_gimme, 0);
        class_addmethod(c, as_method(&binbuf_append_message), "append", atomtype_gimme, 0);
        class_register(gensym("nobox"), c);
        g_binbuf_class = c;
    });
}

namespace {
short parse_text(binbuf *b, const char *text, long length, bool reset, bool guess_encoding);
}

// Text that is not valid UTF-8 is taken as Mac Roman and converted first.
short binbuf_parsetext(binbuf *b, const char *text, long length, bool reset) {
    return parse_text(b, text, length, reset, true);
}

// The bytes are parsed as they stand, with no conversion and no replacing of quotation marks.
short binbuf_parsetext_exact(binbuf *b, const char *text, long length, bool reset) {
    return parse_text(b, text, length, reset, false);
}

namespace {
short parse_text(binbuf *b, const char *text, long length, bool reset, bool guess_encoding) {
    char *converted = nullptr;
    if (!text || length < 0) length = 0;
    // Valid UTF-8 skips this whole block, so curly quotation marks in such text are kept.
    if (guess_encoding && length > 0 && !charset_isvalidutf8(text, length, nullptr)) {
        long convertedlength = 0;
        converted = charset_macromantoutf8(text, length, &convertedlength);
        // Every byte has a Mac Roman meaning: only a lack of memory stops the conversion.
        if (!converted) {
            // Failure empties the buffer even when the caller asked to append, the same outcome as
            // the failures further down: atoms from before the call are lost too.
            binbuf_reset(b);
            return 1;
        }
        // The converted text ends at its first zero byte.
        const void *zero = std::memchr(converted, 0, static_cast<size_t>(convertedlength));
        if (zero) convertedlength = static_cast<long>(static_cast<const char *>(zero) - converted);
        length = replace_curly_quotes(converted, convertedlength);
        text = converted;
    }
    if (reset) binbuf_reset(b);
    // The loop below tests this flag rather than the append result, so a failure left from earlier
    // work would end it falsely.
    t_growfailed = false;

    short result = 0;
    std::unique_ptr<char[]> token(new (std::nothrow) char[READATOM_BUFSIZE]);
    std::unique_ptr<atom[]> batch(new (std::nothrow) atom[MESSAGE_MAX]);
    // When text is appended, semicolons and commas become plain symbols. When it replaces the
    // contents they stay separators and these symbols are not needed.
    symbol *const semi_symbol = reset ? nullptr : gensym(";");
    symbol *const comma_symbol = reset ? nullptr : gensym(",");
    if (!token || !batch || (!reset && (!semi_symbol || !comma_symbol))) {
        binbuf_reset(b);
        result = 1;
    } else {
        // readatom moves p and offset forward itself, so each batch goes on where the last one
        // stopped. It wants a non-const pointer, hence the cast; null text becomes an empty string
        // of length 0.
        char *p = const_cast<char *>(text ? text : "");
        long offset = 0;
        for (bool more = true; more;) {
            long n = 0;
            bool lost = false;
            while (n < MESSAGE_MAX && readatom(token.get(), &p, &offset, length, &batch[n])) {
                // A symbol that could not be interned (no memory) is never stored.
                if ((batch[n].tag == atomtype_sym || batch[n].tag == atomtype_dollsym) && !batch[n].value.s) {
                    lost = true;
                    break;
                }
                if (!reset && batch[n].tag == atomtype_semi) atom_setsym(&batch[n], semi_symbol);
                if (!reset && batch[n].tag == atomtype_comma) atom_setsym(&batch[n], comma_symbol);
                n++;
            }
            // Only a full batch can have text after it. If the text holds exactly MESSAGE_MAX
            // atoms, one more round reads none and ends the loop.
            more = n == MESSAGE_MAX;
            // Grow and keep are both on, so a long text does not resize the handle to an exact fit
            // with every batch.
            if (n > 0 && !lost) append_atoms(b, n, batch.get(), 0, nullptr, true, true);
            // Batches appended in earlier rounds are dropped as well, so a failed parse never
            // leaves half a text behind.
            if (lost || t_growfailed) {
                binbuf_reset(b);
                result = 1;
                break;
            }
        }
    }
    // Freed only here, because text and the reading position point into it during the parse.
    if (converted) sysmem_freeptr(converted);
    return result;
}
}  // namespace

// Returns 0 on success, and the text starts at the beginning of the handle, replacing what was
// there. After a failed write the handle is cut to one byte and *size stays 0, so partial text is
// not taken for a result.
short atoms_savedtext_tohandle(long argc, const atom *argv, sysmem_handle *h, long *size, long flags) {
    if (size) *size = 0;
    if (!h) return 1;
    if (argc < 0 || !argv) argc = 0;
    long i = 0;
    int64_t length = 0;
    auto next = [&](atom &a) {
        if (i >= argc) return false;
        a = argv[i++];
        return true;
    };
    if (!savedtext_write(next, h, &length, flags)) {
        sysmem_resizehandle(h, 1);
        return 1;
    }
    if (size) *size = static_cast<long>(length);
    return 0;
}


// ---- files --------------------------------------------------------------------------------

namespace {

constexpr uint32_t FILETYPE_TEXT = 0x54455854;  // 'TEXT'
constexpr long NATIVE_NAME_MAX = 4096;

// Each failure is posted here and gives -1. An open or a read that reports no error but yields
// nothing is treated as failed too, with -1 shown as the code.
short read_text_file(binbuf *b, const char *name, short path) {
    sysfile *f = nullptr;
    short err = services().files.path_opensysfile(name, path, &f, 1);
    if (err || !f) {
        error("%s: can't load, error %d", name, err ? err : -1);
        return -1;
    }
    sysmem_handle *h = nullptr;
    kiv_err readerr = sysfile_readtohandle(f, &h);
    sysfile_close(f);
    if (readerr || !h) {
        // A failed read may still have made a handle, which is ours to free.
        if (h) sysmem_freehandle(h);
        error("%s: can't load, error %d", name, readerr ? static_cast<int>(readerr) : -1);
        return -1;
    }
    int64_t length = h->length;
    // The sizes of a buffer are 32-bit, so only the first 2147483647 bytes are parsed; the load
    // still counts as a success.
    if (length > INT32_MAX) {
        error("%s: too large for binbuf to handle, truncating", name);
        length = INT32_MAX;
    }
    short parsed = binbuf_parsetext(b, h->data, static_cast<long>(length), true);
    sysmem_freehandle(h);
    if (parsed) {
        error("%s: can't load, out of memory", name);
        return -1;
    }
    return 0;
}

// Answers 0 on success, -1 for a bad header and 1 for the other failures. binbuf_read has emptied
// the buffer before this runs.
short read_binary_file(binbuf *b, const char *name, short path) {
    short binary = 0;
    void *reader = g_hooks.binary_openfile(name, path, &binary);
    if (!reader) return 1;
    if (!binary) {
        // A file that is not in the binary format is never loaded. The result of reading it whole
        // only picks the message, and even a good read ends in 1.
        switch (g_hooks.binary_readwhole(reader)) {
            case 0:
                error("%s: can't read old format files", name);
                break;
            case KIV_ERR_OUT_OF_MEMORY:
                error("%s: can't load, out of memory", name);
                break;
            default:
                error("%s: error reading file", name);
                break;
        }
        return 1;
    }
    if (g_hooks.binary_readheader(reader, 1) != 0) {
        object_free(reader);  // never made the current reader: it is still ours to free
        error("%s: bad magic number", name);
        return -1;
    }
    // A stale failure of an earlier parse must not end this read.
    t_growfailed = false;
    // Makes room in advance. The appends below pass keep, so the handle is not cut back to the
    // used size, and the first few hundred atoms need no resize. The result can be ignored because
    // append_atoms resizes again when it has to.
    sysmem_resizehandle(b->data, 4096);
    atom a;
    while (g_hooks.binary_readatom(&a) == 0 && a.tag != atomtype_nothing) {
        append_atoms(b, 1, &a, 0, nullptr, true, true);
        if (t_growfailed) break;
    }
    // The reader is asked while it is still open, and the answer is kept until after the close.
    bool nomemory = g_hooks.binary_reader_outofmemory();
    g_hooks.binary_closereader();
    // Atoms read so far are dropped. A failure to grow was already posted by grow_failed, so only
    // the reader's own lack of memory gets a message here.
    if (t_growfailed || nomemory) {
        binbuf_reset(b);
        if (nomemory) error("%s: can't load, out of memory", name);
        return 1;
    }
    return 0;
}

short write_text_file(binbuf *b, const char *name, short path) {
    sysmem_handle *h = sysmem_newhandle(0);
    long size = 0;
    if (!h || binbuf_totext(b, h, &size) != 0) {
        if (h) sysmem_freehandle(h);
        error("%s: out of memory before writing file", name);
        return 1;
    }
    // write_text_replacing moves this on as it works, so the message names the step that failed,
    // as in "error 5 writing file".
    const char *step = "creating";
    short err = write_text_replacing(name, path, h, &step);
    sysmem_freehandle(h);
    if (err) {
        error("%s: error %d %s file", name, err, step);
        return 1;
    }
    return 0;
}

short write_binary_file(binbuf *b, const char *name, short path) {
    if (g_hooks.binary_createwriter(name, path) != 0) return 1;  // the writer has posted why
    binbuf_cursor cursor{b};
    atom a;
    while (cursor.next(a)) g_hooks.binary_putatom(&a);
    // Putting an atom returns nothing, so a write error shows up only here. The hook tells whether
    // it was already posted, which avoids a second message.
    if (g_hooks.binary_finishwriter() != 0) {
        if (!g_hooks.binary_failure_posted()) error("%s: error %d writing file", name, g_hooks.binary_lasterror());
        return 1;
    }
    return 0;
}

}  // namespace

// Writes the text to a new file beside the target, flushes it to the storage
// device and only then puts it in the target's place: a failure at any step
// leaves an existing file as it was. 0, or an error code with *step naming
// what failed ("creating", "writing" or "renaming").
short write_text_replacing(const char *name, short path, sysmem_handle *text, const char **step) {
    // Starting from the clock and counting up gives each call its own temporary name, also when
    // two threads write the same target. With the counter at 17, notes.txt is first written as
    // notes.txt.kivtmp17.
    static std::atomic<uint64_t> counter{static_cast<uint64_t>(os::time_ns())};
    char temp[NATIVE_NAME_MAX];
    *step = "creating";
    int n = snprintf(temp, sizeof temp, "%s.kivtmp%llu", name, static_cast<unsigned long long>(counter.fetch_add(1)));
    if (n < 0 || n >= static_cast<int>(sizeof temp)) return ENAMETOOLONG;  // a cut name could be another file
    Services::Files &files = services().files;
    sysfile *f = nullptr;
    short err = files.path_createsysfile(temp, path, FILETYPE_TEXT, &f);
    // Nothing has been created at this point, so there is no temporary file to delete.
    if (err || !f) return err ? err : -1;
    *step = "writing";
    kiv_err e = sysfile_writetextfile(f, text, TEXT_LB_PC);
    // The flush has to come before the replacement, or a crash could leave the target's name on a
    // file whose text never reached the device. It is skipped when the service has no sync
    // function.
    if (!e && files.sysfile_sync) e = files.sysfile_sync(f);
    // The file is closed whatever happened before, and an error from closing counts only if there
    // was no earlier one. Data that failed to get out can first be reported here.
    kiv_err closed = sysfile_close(f);
    if (!e) e = closed;
    if (!e) {
        *step = "renaming";
        char from[NATIVE_NAME_MAX], to[NATIVE_NAME_MAX];
        if (files.path_topotentialname(path, temp, from, sizeof from, 1) != 0 ||
            files.path_topotentialname(path, name, to, sizeof to, 0) != 0)
            e = -1;
        else
            e = os::file_replace_with(from, to);
    }
    // A failure in writing, closing or renaming removes the temporary file, so no leftovers gather
    // beside the target.
    if (e) files.path_deletefile(temp, path);
    return static_cast<short>(e);
}

}  // namespace kiv

using namespace kiv;

extern "C" {

// ---- making and emptying ------------------------------------------------------------------

KIV_API binbuf *binbuf_new(void) {
    binbuf_classinit();
    if (!g_binbuf_class) return nullptr;
    auto *b = static_cast<binbuf *>(object_alloc(g_binbuf_class));
    if (!b) return nullptr;
    // The cleared bytes already hold the zero that ends an empty list of types.
    b->data = sysmem_newhandleclear(TYPE_AREA_MIN);
    if (!b->data) {
        freeobject(b);
        return nullptr;
    }
    // An empty buffer has a type area of 8 bytes and no values, so used equals typesize.
    // binbuf_reset restores this same state.
    b->typesize = TYPE_AREA_MIN;
    b->count = 0;
    b->used = TYPE_AREA_MIN;
    return b;
}

KIV_API void binbuf_reset(binbuf *b) {
    if (!b || !b->data) return;
    sysmem_resizehandle(b->data, TYPE_AREA_MIN);  // only ever shortens: the capacity stays
    b->data->data[0] = 0;
    b->typesize = TYPE_AREA_MIN;
    b->count = 0;
    b->used = TYPE_AREA_MIN;
}

// ---- appending ---------------------------------------------------------------------------

KIV_API kiv_err binbuf_set(binbuf *b, symbol *, short argc, atom *argv) {
    if (!b || !b->data) return KIV_ERR_GENERIC;
    return convert_and_append(b, argc, argv, true);
}

KIV_API kiv_err binbuf_append(binbuf *b, symbol *, short argc, atom *argv) {
    if (!b || !b->data) return KIV_ERR_GENERIC;
    return convert_and_append(b, argc, argv, false);
}

// Callers that append many times pass grow and keep to avoid repeated moves and resizes; with both
// off the buffer stays as small as it can.
KIV_API kiv_err binbuf_addatoms(binbuf *b, long argc, const atom *argv, long grow, long keep) {
    if (!b || !b->data) return KIV_ERR_GENERIC;
    return append_atoms(b, argc, argv, 0, nullptr, grow != 0, keep != 0);
}

KIV_API void binbuf_insert(binbuf *b, symbol *, short argc, atom *argv) {
    if (!b || !b->data || argc <= 0 || !argv) return;
    long n = argc;
    if (n > MESSAGE_MAX) {
        post_warning("message too long");
        n = MESSAGE_MAX;
    }
    // Rewrites the caller's own atoms in place, so argv is changed after the call.
    for (long i = 0; i < n; i++) {
        atom *a = &argv[i];
        if (a->tag != atomtype_sym || !a->value.s || !a->value.s->name) continue;
        const char *t = a->value.s->name;
        if (t[0] != '#' || t[1] < '0' || t[1] > '9') continue;
        // "#3" becomes a dollar atom with the value 3. "#1-out" becomes a dollar symbol named
        // "1-out", without the "#". "#12" has a second digit and stays a plain symbol.
        if (!t[2]) {
            a->tag = atomtype_dollar;
            a->value.l = t[1] - '0';
        } else if (t[2] < '0' || t[2] > '9') {
            a->tag = atomtype_dollsym;
            a->value.s = gensym(t + 1);
        }
    }
    // The closing semicolon goes in the same append as the message, so the buffer never holds a
    // message without its end.
    atom semi;
    semi.tag = atomtype_semi;
    semi.value.l = 0;
    append_atoms(b, n, argv, 1, &semi, true, false);
}

// ---- text ---------------------------------------------------------------------------------

KIV_API short binbuf_addtext(binbuf *b, sysmem_handle *text, long size) {
    if (!b || !b->data) return 1;
    // Never read past the handle's text, whatever size the caller claims.
    long n = text && text->data ? (size < text->length ? size : static_cast<long>(text->length)) : 0;
    return binbuf_parsetext(b, text ? text->data : nullptr, n, false);
}

KIV_API short binbuf_text(binbuf *b, sysmem_handle *text, long size) {
    if (!b || !b->data) return 1;
    long n = text && text->data ? (size < text->length ? size : static_cast<long>(text->length)) : 0;
    return binbuf_parsetext(b, text ? text->data : nullptr, n, true);
}

KIV_API short binbuf_totext(binbuf *b, sysmem_handle *h, long *size) {
    if (size) *size = 0;
    if (!b || !b->data || !h || !h->data) return 1;
    // An empty buffer succeeds with size 0 and leaves the handle as it was, so callers must go by
    // *size and not by the handle's length.
    if (b->count == 0) return 0;
    sysmem_lockhandle(h, 1);
    binbuf_cursor cursor{b};
    int64_t length = 0;
    bool ok = savedtext_write([&](atom &a) { return cursor.next(a); }, h, &length, 0);
    sysmem_lockhandle(h, 0);
    if (!ok) {
        sysmem_resizehandle(h, 1);
        return 1;
    }
    if (size) *size = static_cast<long>(length);
    return 0;
}

// ---- reading and deleting -----------------------------------------------------------------

KIV_API short binbuf_getatom(binbuf *b, long *typeoffset, long *stuffoffset, atom *a) {
    if (!a) return 1;
    a->tag = atomtype_nothing;
    a->value.l = 0;
    if (!b || !b->data || !typeoffset || !stuffoffset) return 1;
    // read_atom may have written a tag before it failed, so the atom is cleared again.
    if (!read_atom(b, *typeoffset, *stuffoffset, a)) {
        a->tag = atomtype_nothing;
        a->value.l = 0;
        return 1;
    }
    ++*typeoffset;
    if (binbuf_tag_valued(a->tag)) *stuffoffset += 8;
    return 0;
}

// Deletes the atoms from fromtype up to, but not including, totype. Bounds outside the buffer are
// clipped, and an empty or reversed range does nothing. The last two arguments are ignored.
KIV_API void binbuf_delete(binbuf *b, long fromtype, long totype, long, long) {
    if (!b || !b->data) return;
    if (fromtype < 0) fromtype = 0;
    if (totype > b->count) totype = b->count;
    if (fromtype >= totype) return;
    // The value range follows from the type range, so the two can never disagree.
    unsigned char *t = type_bytes(b);
    // vfrom is the number of value bytes before the range and vcount the number inside it. With
    // three integers stored, deleting the middle one gives 8 for each.
    int64_t vfrom = 0, vcount = 0;
    for (long i = 0; i < totype; i++)
        if (binbuf_tag_valued(t[i])) (i < fromtype ? vfrom : vcount) += 8;
    int64_t removed = totype - fromtype;
    int64_t valuebytes = int64_t(b->used) - b->typesize;
    // The type area shrinks by whole multiples of 8, never below 8 bytes.
    int64_t typesize = b->typesize - (removed & ~int64_t(7));
    if (typesize < TYPE_AREA_MIN) typesize = TYPE_AREA_MIN;

    char *d = b->data->data;
    // The order matters: the types close up first, with their ending zero, then the values before
    // the gap move down, then those after it. Each move goes towards the start, so nothing still
    // to be moved is overwritten. The handle itself is not shortened.
    std::memmove(t + fromtype, t + totype, static_cast<size_t>(b->count - totype + 1));
    std::memmove(d + typesize, d + b->typesize, static_cast<size_t>(vfrom));
    std::memmove(d + typesize + vfrom, d + b->typesize + vfrom + vcount,
                 static_cast<size_t>(valuebytes - vfrom - vcount));
    b->count -= static_cast<int32_t>(removed);
    b->typesize = static_cast<int32_t>(typesize);
    b->used = static_cast<int32_t>(typesize + valuebytes - vcount);
    if (b->count == 0) d[0] = 0;
}

// ---- tables of numbers --------------------------------------------------------------------

KIV_API short binbuf_gethandle(binbuf *b, sysmem_handle **h, long *count, symbol *s) {
    if (!b || !b->data || !h || !count) return -1;
    // The table has to begin with the symbol s; anything else gives 1, while bad arguments and a
    // lack of memory give -1. *h and *count are written only on success.
    if (!s || first_symbol(b) != s) return 1;
    // The name and each number before the current one carry a value, so atom n + 1 has its value
    // at 8 * (n + 1). The count stops at the first atom that is not an integer.
    long n = 0;
    atom a{};
    while (read_atom(b, n + 1, 8 * (n + 1), &a) && a.tag == atomtype_long) n++;
    // The name and the numbers make n + 1 atoms. Whatever follows is warned about and left out,
    // but the table is still returned.
    if (n + 1 < b->count) post_warning("extra baggage after table");
    sysmem_handle *table = sysmem_newhandleclear(static_cast<uint64_t>(n) * 8);
    if (!table) return -1;
    auto *slots = reinterpret_cast<int32_t *>(table->data);
    for (long k = 0; k < n; k++) {
        read_atom(b, k + 1, 8 * (k + 1), &a);
        slots[k] = static_cast<int32_t>(a.value.l);
    }
    *h = table;
    *count = n;
    return 0;
}

KIV_API short atoms_gettable(long argc, const atom *argv, sysmem_handle **h, long *count, symbol *s) {
    if (!h || !count) return -1;
    if (argc <= 0 || !argv || !s || argv[0].tag != atomtype_sym || argv[0].value.s != s) return 1;
    // Counts the run of integers after the name; a list with the name alone gives an empty table
    // and succeeds.
    long n = 0;
    while (n + 1 < argc && argv[n + 1].tag == atomtype_long) n++;
    if (n + 1 < argc) post_warning("extra baggage after %s", s->name);
    sysmem_handle *table = sysmem_newhandleclear(static_cast<uint64_t>(n) * 8);
    if (!table) return -1;
    // Entries are 64-bit here, so the integers are kept whole.
    auto *slots = reinterpret_cast<int64_t *>(table->data);
    for (long k = 0; k < n; k++) slots[k] = argv[k + 1].value.l;
    *h = table;
    *count = n;
    return 0;
}

KIV_API void binbuf_inshandle(binbuf *b, sysmem_handle *h, long count) {
    if (!b || !b->data || !h || !h->data || count <= 0) return;
    // The handle is read as 32-bit integers, and a count beyond its end is cut: 10 bytes hold 2
    // entries.
    if (count > h->length / 4) count = static_cast<long>(h->length / 4);
    const auto *values = reinterpret_cast<const int32_t *>(h->data);
    atom batch[128];
    // Works through a small fixed array instead of allocating: 300 numbers go in as 128, 128 and
    // 44. If an append fails, the batches before it stay in the buffer.
    for (long done = 0; done < count;) {
        long n = count - done < 128 ? count - done : 128;
        for (long k = 0; k < n; k++) atom_setlong(&batch[k], values[done + k]);
        if (append_atoms(b, n, batch, 0, nullptr, true, false) != KIV_ERR_NONE) return;
        done += n;
    }
}

KIV_API long binbuf_isoldpatcher(binbuf *b) {
    symbol *s = first_symbol(b);
    if (!s) return 0;
    // Looked up once, on the first call that gets this far. Symbols are compared by address, so no
    // text is compared.
    static symbol *const names[] = {gensym("kiv"), gensym("new"), gensym("#N"), gensym("table")};
    for (symbol *name : names)
        if (s == name) return 1;
    return 0;
}

// ---- files --------------------------------------------------------------------------------

KIV_API short binbuf_read(binbuf *b, const char *name, short path, short binary) {
    if (!b || !b->data || !name) return 1;
    // Emptied before the file is opened, so a file that cannot be opened also leaves the buffer
    // empty.
    binbuf_reset(b);
    return binary ? read_binary_file(b, name, path) : read_text_file(b, name, path);
}

KIV_API short binbuf_write(binbuf *b, const char *name, short path, short binary) {
    if (!b || !b->data || !name) return 1;
    return binary ? write_binary_file(b, name, path) : write_text_file(b, name, path);
}

KIV_API short readtohandle(const char *name, short path, sysmem_handle **h, long *size) {
    if (!name || !h) return 1;
    *h = nullptr;
    // *h and *size are cleared first, so after a failure past the argument check the caller holds
    // null and 0. On success the caller owns the handle.
    if (size) *size = 0;
    sysfile *f = nullptr;
    if (services().files.path_opensysfile(name, path, &f, 1) != 0 || !f) {
        error("%s: can't open", name);
        return 1;
    }
    int64_t length = 0;
    // A length that cannot be had counts as 0 and does not stop the read.
    if (sysfile_geteof(f, &length) != 0 || length < 0) length = 0;
    sysmem_handle *text = sysmem_newhandle(static_cast<uint64_t>(length));
    if (!text) {
        char alert[KIV_POST_BUFSIZE];
        snprintf(alert, sizeof alert, "Not enough memory to open %s", name);
        // A lack of memory goes to the alert hook, which does nothing by default, while the other
        // failures are posted as errors.
        g_hooks.ouchstring(alert);
        sysfile_close(f);
        return 1;
    }
    if (sysfile_readtextfile(f, text, 0, TEXT_LB_PC) != 0) {
        error("%s: read failed", name);
        sysmem_freehandle(text);
        sysfile_close(f);
        return 1;
    }
    sysfile_close(f);
    *h = text;
    // Taken from the handle after the read, not from the file's length, since converting line
    // breaks can change the size.
    if (size) *size = static_cast<long>(text->length);
    return 0;
}

}  // extern "C"
