// Binary message files: the byte form of atom lists (a 4-byte version, then
// one code byte per atom and the bytes it calls for), its reader with the name
// table, its writer through a temporary file put in place by rename, and the
// loaders that evaluate a file or bytes in memory as messages.
#include <cerrno>
#include <climits>
#include <cstring>
#include <new>
#include <string>

#include "data/binfile_internal.h"
#include "kernel/binbuf.h"
#include "kernel/kernel.h"
#include "kernel/services.h"
#include "kiv/atom.h"
#include "kiv/binbuf.h"
#include "kiv/charset.h"
#include "kiv/object.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "os/os.h"
#include "platform/sysfile_internal.h"
#include "platform/toolfile_internal.h"

namespace kiv {
namespace {

constexpr uint32_t kTypeKivb = 0x6B697662;  // 'kivb'
constexpr long kNameKeep = 4095;            // bytes of a name kept when reading
constexpr long kNameTableStep = 1024;
constexpr unsigned kBuckets = 1024;
constexpr long kAtomsFirst = 1024;
constexpr long kAtomsStep = 2048;
constexpr short kErrEof = SYSFILE_ERR_EOF;  // the number shown for data cut off
constexpr size_t kPathMax = 4096;

struct SymbolEntry {
    symbol *s;
    long number;
    SymbolEntry *next;
};

// The process-wide state of the format: one reader or writer at a time.
struct BinfileState {
    long openflag = 0;  // set by the first reader or writer, kept for the run

    // Reader.
    toolfile *reader = nullptr;
    symbol **names = nullptr;
    long namecount = 0;
    long namecap = 0;
    std::string readername;    // shown in messages about the data
    bool cut = false;          // the data ended inside an atom
    bool stopped = false;      // reading ended on an error
    bool nomemory = false;     // reading ended for lack of memory (names)
    toolfile *opened = nullptr;  // the reader binbuf_openfile made, and its name
    std::string openedname;

    // Writer.
    toolfile *writer = nullptr;
    SymbolEntry **buckets = nullptr;
    long symcount = 0;
    std::string tempname;
    std::string finalname;
    short writerpath = 0;
    bool replacepending = false;
    bool writenomemory = false;  // the symbol table could not grow
    bool failure_posted = false;  // the last finish failed where it posted why itself
    int64_t written = 0;  // bytes handed to the writer stream
    long counter = 0;     // behind temporary names; only grows

    short lasterror = 0;
};

BinfileState g;

// ---- reader ------------------------------------------------------------------------------

void free_names() {
    sysmem_freeptr(g.names);
    g.names = nullptr;
    g.namecount = 0;
    g.namecap = 0;
}

bool new_names() {
    free_names();
    g.names = static_cast<symbol **>(sysmem_newptrclear(kNameTableStep * sizeof(symbol *)));
    if (!g.names) return false;
    g.namecap = kNameTableStep;
    return true;
}

bool add_name(symbol *s) {
    if (g.namecount >= g.namecap) {
        auto *grown = static_cast<symbol **>(
            sysmem_resizeptr(g.names, static_cast<uint64_t>(g.namecap + kNameTableStep) * sizeof(symbol *)));
        if (!grown) return false;
        g.names = grown;
        g.namecap += kNameTableStep;
    }
    g.names[g.namecount++] = s;
    return true;
}

// Makes a reader current with an empty name table. Without memory for the
// table the reader is stopped before its first atom.
bool start_reader(toolfile *reader, long openflag, const char *name) {
    g.reader = reader;
    g.openflag = openflag;
    g.cut = false;
    g.stopped = false;
    g.nomemory = false;
    bool ok = new_names();
    try {
        g.readername = name;
    } catch (const std::bad_alloc &) {
        g.readername.clear();
        ok = false;
    }
    if (!ok) g.stopped = g.nomemory = true;
    return ok;
}

// Reads one byte of the current reader (checked once per atom by the caller).
int next_byte() {
    long c = toolfile_getc_checked(g.reader);
    if (c < 0) g.cut = true;
    return static_cast<int>(c);
}

// Whether a file's first four bytes start a binary message file. Its version
// is a small little-endian number, so the fourth byte is a control byte; a
// fourth byte of 1 marks the old format, and a printable byte (or a tab or
// line end) is text, which a suffix shared by both forms may hold.
bool looks_binary(const unsigned char b[4]) {
    unsigned char c = b[3];
    if (c == 1) return false;
    return c < 0x20 && c != '\t' && c != '\n' && c != '\r';
}

// The version at the start of a reader; -1 when fewer than four bytes.
int64_t read_version(toolfile *t) {
    unsigned char b[4];
    if (toolfile_fread(t, b, 4) != 4) return -1;
    return static_cast<int32_t>(static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
                                (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24));
}

// The symbol a name number stands for: a new name when it is the next number;
// a number outside the table stands for name 0 (the empty symbol while there is none).
symbol *name_for(long n) {
    if (n == g.namecount) return bf_getname();
    if (n < 0 || n > g.namecount) n = 0;
    return g.namecount > 0 ? g.names[n] : gensym("");
}

void end_of_data(atom *a) {
    a->tag = atomtype_nothing;
    a->value.l = 0;
}

// ---- writer ------------------------------------------------------------------------------

void free_symbols() {
    if (!g.buckets) return;
    for (unsigned i = 0; i < kBuckets; ++i) {
        for (SymbolEntry *e = g.buckets[i]; e;) {
            SymbolEntry *next = e->next;
            sysmem_freeptr(e);
            e = next;
        }
    }
    sysmem_freeptr(g.buckets);
    g.buckets = nullptr;
    g.symcount = 0;
}

// The bucket of a name: the low 10 bits of a running sum of running totals
// of its bytes, in 16-bit arithmetic.
unsigned bucket_of(const char *name) {
    uint16_t total = 0, sum = 0;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(name); *p; ++p) {
        total = static_cast<uint16_t>(total + *p);
        sum = static_cast<uint16_t>(sum + total);
    }
    return sum & (kBuckets - 1);
}

// Writes one byte to the writer stream (checked once per atom by the caller).
void put_byte(int b) {
    toolfile_putc_checked(g.writer, static_cast<unsigned char>(b & 0xFF));
    ++g.written;
}

void put_value(int32_t v, int bytes) {
    uint32_t u = static_cast<uint32_t>(v);
    for (int i = 0; i < bytes; ++i) put_byte(static_cast<int>((u >> (8 * i)) & 0xFF));
}

// The shortest code for a value: the value in the short kind's low nibble, or
// the kind with a size of 1, 2 or 4 bytes and the value after it.
void put_code(int32_t v, int kind, int shortkind) {
    if (v >= 0 && v <= 15) {
        put_byte(shortkind * 16 + v);
    } else if (v >= 16 && v <= 255) {
        put_byte(kind * 16 + 1);
        put_value(v, 1);
    } else if (v >= -32768 && v <= 32767) {
        put_byte(kind * 16 + 2);
        put_value(v, 2);
    } else {
        put_byte(kind * 16 + 4);
        put_value(v, 4);
    }
}

void put_symbol(symbol *s, int kind, int shortkind) {
    if (!s) s = gensym("");
    long before = g.symcount;
    long n = bf_symbolnumber(s);
    if (n < 0) {  // no memory for the table: the file cannot be right
        g.writer->error = -1;
        g.writenomemory = true;
        return;
    }
    put_code(static_cast<int32_t>(n), kind, shortkind);
    if (g.symcount > before) {
        for (const char *p = s->name; *p; ++p) put_byte(static_cast<unsigned char>(*p));
        put_byte(0);
    }
}

bool item_exists(const std::string &name, short path) {
    char buf[kPathMax];
    return services().files.path_topotentialname(path, name.c_str(), buf, sizeof buf, 1) == 0;
}

// A name for the temporary file beside the target: the name followed by a
// number, never the name of a file that is already there (it would be
// overwritten and then removed).
std::string temporary_name(const std::string &name, short path) {
    size_t slash = name.find_last_of('/');
    std::string folder = slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
    std::string leaf = slash == std::string::npos ? name : name.substr(slash + 1);
    for (int tries = 0; tries < 10000; ++tries) {
        std::string number = std::to_string(++g.counter);
        // A leaf may hold at most 255 bytes.
        std::string temp = leaf.size() + number.size() <= 255 ? folder + leaf + number : folder + "kivb" + number;
        if (!item_exists(temp, path)) return temp;
    }
    return folder + leaf + std::to_string(++g.counter);
}

// Puts the finished temporary file in place of the target: the whole file
// must be there, flushed to the storage device, then it is renamed over the
// target in one step. 0, or the error (recorded as the last error).
short put_in_place() {
    char temp[kPathMax], target[kPathMax];
    Services::Files &files = services().files;
    if (files.path_topotentialname(g.writerpath, g.tempname.c_str(), temp, sizeof temp, 1) != 0 ||
        files.path_topotentialname(g.writerpath, g.finalname.c_str(), target, sizeof target, 0) != 0) {
        error("%s: error %d renaming file", g.finalname.c_str(), ENOENT);
        g.failure_posted = true;
        return g.lasterror = ENOENT;
    }
    sysfile *f = nullptr;
    kiv_err e = sysfile_opennative(temp, os::file_access_read, os::file_open_existing, &f);
    if (e == 0) {
        int64_t size = 0;
        e = sysfile_geteof(f, &size);
        // A last buffer that could not be written out leaves the file short.
        if (e == 0 && size != g.written) e = EIO;
        if (e == 0) e = sysfile_sync(f);
        kiv_err c = sysfile_close(f);
        if (e == 0) e = c;
    }
    if (e != 0) return g.lasterror = static_cast<short>(e);
    int r = os::file_replace_with(temp, target);
    if (r != 0) {
        error("%s: error %d renaming file", g.finalname.c_str(), r);
        g.failure_posted = true;
        return g.lasterror = static_cast<short>(r);
    }
    return g.lasterror = 0;
}

// Removes the temporary file of a write that is not put in place.
void remove_temporary() {
    if (g.tempname.empty() || g.tempname == g.finalname) return;
    char temp[kPathMax];
    if (services().files.path_topotentialname(g.writerpath, g.tempname.c_str(), temp, sizeof temp, 1) == 0)
        os::file_remove(temp);
    g.tempname.clear();
}

// ---- loaders -----------------------------------------------------------------------------

// A name read from an old file that is not UTF-8 is Mac OS Roman text.
symbol *name_to_utf8(symbol *s) {
    if (!s || charset_isvalidutf8(s->name, -1, nullptr)) return s;
    return charset_symbol_macromantoutf8(s);
}

// Reads the atoms of a reader positioned at its version into a new block of
// *count atoms; the reader is freed. Null when it gives up: name is shown in
// the messages, and loaders from memory post nothing about a bad header or
// exhausted memory.
atom *read_atoms(toolfile *t, const char *name, bool from_file, long *count) {
    *count = 0;
    if (read_version(t) != BINFILE_VERSION) {
        object_free(t);
        if (from_file) error("%s: can't open, bad header.", name);
        return nullptr;
    }
    if (!start_reader(t, 1, name)) {
        binbuf_closebinaryreader();
        if (from_file) error("%s: can't read, out of memory", name);
        return nullptr;
    }
    long room = kAtomsFirst, n = 0;
    auto *atoms = static_cast<atom *>(sysmem_newptr(static_cast<uint64_t>(room) * sizeof(atom)));
    bool failed = atoms == nullptr;
    while (!failed) {
        atom a;
        if (binbuf_readbinaryatom(&a) != 0 || a.tag == atomtype_nothing) break;
        if (n == room) {
            auto *grown = static_cast<atom *>(
                sysmem_resizeptr(atoms, static_cast<uint64_t>(room + kAtomsStep) * sizeof(atom)));
            if (!grown) {
                failed = true;
                break;
            }
            atoms = grown;
            room += kAtomsStep;
        }
        if (from_file && (a.tag == atomtype_sym || a.tag == atomtype_dollsym)) {
            a.value.s = name_to_utf8(a.value.s);
            if (!a.value.s) {
                failed = true;
                break;
            }
        }
        atoms[n++] = a;
    }
    if (g.nomemory) failed = true;
    bool cut = g.cut;
    binbuf_closebinaryreader();
    if (failed) {
        sysmem_freeptr(atoms);
        if (from_file) error("%s: can't read, out of memory", name);
        return nullptr;
    }
    // Data cut off inside an atom was reported by the reader; none of it runs.
    if (cut) {
        sysmem_freeptr(atoms);
        return nullptr;
    }
    *count = n;
    return atoms;
}

// Evaluates the atoms as messages unless they are a stored table of numbers;
// the block is freed.
void *eval_atoms(atom *atoms, long count, long argc, atom *argv) {
    void *result = nullptr;
    sysmem_handle *table = nullptr;
    long tablecount = 0;
    short kind = count > 0 ? atoms_gettable(count, atoms, &table, &tablecount, gensym("table")) : 1;
    if (table) sysmem_freehandle(table);
    if (kind == 1 && count > 0) result = atoms_eval(count, atoms, argc, argv, nullptr);
    sysmem_freeptr(atoms);
    return result;
}

}  // namespace

// ---- internal entries --------------------------------------------------------------------

toolfile *binfile_writerstream() { return g.writer; }

short binfile_lasterror() { return g.lasterror; }

bool binfile_reader_outofmemory() { return g.nomemory; }

short binfile_finishwriter() {
    short errorflag = -1;
    short cause = EBADF;  // no writer was open
    g.failure_posted = false;
    if (g.writer && object_is_valid(g.writer)) {
        errorflag = (toolfile_flush(g.writer) != 0 || g.writer->error) ? -1 : 0;
        if (errorflag) {
            kiv_err e = toolfile_last_write_error();
            cause = g.writenomemory ? short(ENOMEM) : e > 0 ? static_cast<short>(e) : short(EIO);
        }
        object_free(g.writer);
    }
    g.writer = nullptr;
    if (errorflag) g.lasterror = cause;
    return binbuf_freewritersymbols(errorflag);
}

void binfile_init() {
    BinbufHooks &h = binbuf_hooks();
    h.binary_openfile = [](const char *name, short path, short *binary) -> void * {
        return binbuf_openfile(name, path, binary);
    };
    h.binary_readwhole = [](void *reader) -> short {
        auto *t = static_cast<toolfile *>(reader);
        if (!t || !object_is_valid(t)) return 1;
        long r = toolfile_readall_imp(t);
        if (g.opened == t) g.opened = nullptr;
        object_free(t);
        return static_cast<short>(r);
    };
    h.binary_readheader = [](void *reader, long openflag) -> short {
        return binbuf_readbinaryheader(static_cast<toolfile *>(reader), openflag);
    };
    h.binary_readatom = &binbuf_readbinaryatom;
    h.binary_reader_outofmemory = &binfile_reader_outofmemory;
    h.binary_closereader = &binbuf_closebinaryreader;
    h.binary_createwriter = &binbuf_createwriter;
    h.binary_putatom = &bf_putatom;
    h.binary_finishwriter = &binfile_finishwriter;
    h.binary_lasterror = &binfile_lasterror;
    h.binary_failure_posted = [] { return g.failure_posted; };
}

}  // namespace kiv

using namespace kiv;

// ---- reading -------------------------------------------------------------------------------

extern "C" KIV_API short binbuf_peekformat(const char *name, short path, short *binary) {
    if (binary) *binary = 0;
    if (!name) return 1;
    kiv_err err = 0;
    toolfile *t = toolfile_open(name, path, 0, &err);
    if (!t) {
        error("%s: error %d opening file", name, static_cast<int>(err));
        g.lasterror = static_cast<short>(err);
        return 1;
    }
    unsigned char b[4];
    long n = toolfile_fread(t, b, 4);
    object_free(t);
    if (n != 4) {
        error("%s: error %d reading file", name, kErrEof);
        g.lasterror = kErrEof;
        return 1;
    }
    if (binary) *binary = looks_binary(b);
    return 0;
}

extern "C" KIV_API toolfile *binbuf_openfile(const char *name, short path, short *binary) {
    if (binary) *binary = 0;
    if (!name) return nullptr;
    kiv_err err = 0;
    toolfile *t = toolfile_open(name, path, 0, &err);
    if (!t) {
        error("%s: error %d opening file", name, static_cast<int>(err));
        g.lasterror = static_cast<short>(err);
        return nullptr;
    }
    unsigned char b[4];
    if (toolfile_fread(t, b, 4) != 4) {
        error("%s: error %d reading file", name, kErrEof);
        g.lasterror = kErrEof;
        object_free(t);
        return nullptr;
    }
    toolfile_rewind(t);
    if (binary) *binary = looks_binary(b);
    try {
        g.openedname = name;
    } catch (const std::bad_alloc &) {
        object_free(t);
        error("%s: can't read, out of memory", name);
        g.lasterror = ENOMEM;
        return nullptr;
    }
    g.opened = t;
    return t;
}

extern "C" KIV_API short binbuf_readbinaryheader(toolfile *reader, long openflag) {
    if (!reader || !object_is_valid(reader)) return 1;
    if (read_version(reader) != BINFILE_VERSION) return 1;
    const char *name = reader == g.opened ? g.openedname.c_str() : "binbuf";
    if (g.reader && g.reader != reader && object_is_valid(g.reader)) object_free(g.reader);
    // Without memory for the name table the reader stops at once and says so
    // through binfile_reader_outofmemory.
    start_reader(reader, openflag, name);
    return 0;
}

extern "C" KIV_API long bf_getlong(long size) {
    if (!g.reader || !object_is_valid(g.reader)) return 0;
    switch (size) {
        case 1: {
            int b = next_byte();
            return b < 0 ? 0 : b;
        }
        case 2: {
            int b0 = next_byte(), b1 = next_byte();
            if (b0 < 0 || b1 < 0) return 0;
            return static_cast<int16_t>(static_cast<uint16_t>(b0 | (b1 << 8)));
        }
        case 4: {
            uint32_t u = 0;
            for (int i = 0; i < 4; ++i) {
                int b = next_byte();
                if (b < 0) return 0;
                u |= static_cast<uint32_t>(b) << (8 * i);
            }
            return static_cast<int32_t>(u);
        }
        default: error("bf_getlong: data size error %ld", size); return 0;
    }
}

extern "C" KIV_API symbol *bf_getname(void) {
    if (!g.reader || !object_is_valid(g.reader)) return nullptr;
    char text[kNameKeep + 1];
    long kept = 0;
    for (;;) {
        int c = next_byte();
        if (c < 0) return nullptr;  // cut off before its end
        if (c == 0) break;
        if (kept < kNameKeep) text[kept++] = static_cast<char>(c);
    }
    text[kept] = '\0';
    symbol *s = gensym(text);
    if (!s || !add_name(s)) {
        g.stopped = g.nomemory = true;
        return nullptr;
    }
    return s;
}

extern "C" KIV_API short binbuf_readbinaryatom(atom *a) {
    if (!a) return -1;
    end_of_data(a);
    if (!g.openflag) {
        post_bug("no text yet");
        return -1;
    }
    if (!g.reader || g.stopped || !object_is_valid(g.reader)) return -1;
    int code = static_cast<int>(toolfile_getc_checked(g.reader));
    if (code < 0) return -1;  // the atoms end where the data ends
    int low = code & 15;
    symbol *s = nullptr;
    switch (code >> 4) {
        case 0x1: atom_setlong(a, bf_getlong(low)); break;
        case 0x5: atom_setlong(a, low); break;
        case 0x2: {
            if (low != 4) error("unknown floating-point size");
            uint32_t bits = static_cast<uint32_t>(bf_getlong(4));
            float f;
            std::memcpy(&f, &bits, sizeof f);
            atom_setfloat(a, f);
            break;
        }
        case 0x3:
        case 0x7:
        case 0xD:
        case 0x9: {
            int kind = code >> 4;
            long n = (kind == 0x3 || kind == 0xD) ? bf_getlong(low) : low;
            if (!g.cut) s = name_for(n);
            if (!s) break;
            a->tag = (kind == 0x3 || kind == 0x7) ? atomtype_sym : atomtype_dollsym;
            a->value.s = s;
            break;
        }
        case 0xA: a->tag = atomtype_semi; break;
        case 0xB: a->tag = atomtype_comma; break;
        case 0xC:
            a->tag = atomtype_dollar;
            a->value.l = low;
            break;
        default:
            error("bad file byte %d", code);
            g.stopped = true;
            return -1;
    }
    if (g.cut) {
        error("%s: error %d reading file", g.readername.c_str(), kErrEof);
        g.lasterror = kErrEof;
        g.stopped = true;
        end_of_data(a);
        return -1;
    }
    if (g.stopped) {  // no memory for the name table
        end_of_data(a);
        return -1;
    }
    return 0;
}

extern "C" KIV_API void binbuf_closebinaryreader(void) {
    if (g.reader && object_is_valid(g.reader)) object_free(g.reader);
    if (g.opened == g.reader) g.opened = nullptr;
    g.reader = nullptr;
    free_names();
}

// ---- writing -------------------------------------------------------------------------------

extern "C" KIV_API long bf_newsymboltable(void) {
    free_symbols();
    g.buckets = static_cast<SymbolEntry **>(sysmem_newptrclear(kBuckets * sizeof(SymbolEntry *)));
    return g.buckets ? 0 : -1;
}

extern "C" KIV_API long bf_symbolnumber(symbol *s) {
    if (!s) return -1;
    if (!g.buckets && bf_newsymboltable() != 0) return -1;
    unsigned b = bucket_of(s->name);
    for (SymbolEntry *e = g.buckets[b]; e; e = e->next)
        if (e->s == s) return e->number;
    auto *e = static_cast<SymbolEntry *>(sysmem_newptr(sizeof(SymbolEntry)));
    if (!e) return -1;
    e->s = s;
    e->number = g.symcount++;
    e->next = g.buckets[b];
    g.buckets[b] = e;
    return e->number;
}

extern "C" KIV_API short binbuf_createwriter(const char *name, short path) {
    if (!name || !*name) {
        error("%s: error %d creating file", name ? name : "", ENOENT);
        return 1;
    }
    // A writer left open is given up: its file is not put in place.
    if (g.writer && object_is_valid(g.writer)) object_free(g.writer);
    if (g.writer && g.replacepending) remove_temporary();
    g.writer = nullptr;
    g.replacepending = false;
    free_symbols();

    // The bytes always go to a new file beside the target first, so a write
    // that fails part way leaves the target as it was.
    try {
        g.finalname = name;
        g.tempname = temporary_name(name, path);
    } catch (const std::bad_alloc &) {
        g.tempname.clear();
        error("%s: error %d creating file", name, ENOMEM);
        g.lasterror = ENOMEM;
        return 1;
    }
    g.writerpath = path;
    g.replacepending = true;
    g.writenomemory = false;
    kiv_err err = 0;
    toolfile *t = toolfile_open(g.tempname.c_str(), path, kTypeKivb, &err);
    if (!t) {
        error("%s: error %d creating file", name, static_cast<int>(err));
        g.lasterror = static_cast<short>(err);
        g.replacepending = false;
        g.tempname.clear();
        return 1;
    }
    g.writer = t;
    if (!g.openflag) g.openflag = 1;
    g.written = 0;
    put_value(BINFILE_VERSION, 4);
    if (bf_newsymboltable() != 0) {
        t->error = -1;
        g.writenomemory = true;
    }
    return 0;
}

extern "C" KIV_API void bf_putatom(const atom *a) {
    if (!a) return;
    if (!g.writer || !object_is_valid(g.writer)) {
        post_bug("no text yet");
        return;
    }
    switch (a->tag) {
        case atomtype_long: {
            int64_t v = a->value.l;
            if (v > INT32_MAX || v < INT32_MIN) post_warning("bf_putatom: atom contains value too big for binbuf!");
            put_code(static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))), 1, 5);
            break;
        }
        case atomtype_float: {
            float f = static_cast<float>(a->value.f);
            uint32_t bits;
            std::memcpy(&bits, &f, sizeof bits);
            put_byte(0x24);
            put_value(static_cast<int32_t>(bits), 4);
            break;
        }
        case atomtype_sym: put_symbol(a->value.s, 3, 7); break;
        case atomtype_dollsym: put_symbol(a->value.s, 13, 9); break;
        case atomtype_semi: put_byte(0xA0); break;
        case atomtype_comma: put_byte(0xB0); break;
        case atomtype_dollar: put_byte(0xC0 | static_cast<int>(a->value.l & 15)); break;
        default: post_bug("bf_putatom"); break;
    }
}

extern "C" KIV_API short binbuf_freewritersymbols(short errorflag) {
    free_symbols();
    short result = errorflag;
    if (errorflag == 0 && g.replacepending && g.tempname != g.finalname) result = put_in_place();
    // A write that is not put in place leaves no temporary file behind.
    if (result != 0 && g.replacepending) remove_temporary();
    g.tempname.clear();
    g.writer = nullptr;  // its caller freed it
    g.writerpath = 0;
    g.replacepending = false;
    return result;
}

// ---- loading for evaluation ----------------------------------------------------------------

extern "C" KIV_API void *binbuf_readbinaryfile(const char *name, short path, long argc, atom *argv) {
    if (!name) return nullptr;
    sysfile *f = nullptr;
    short e = services().files.path_opensysfile(name, path, &f, 1);
    if (e || !f) {
        error("%s: can't open, error %d", name, e ? e : -1);
        g.lasterror = e ? e : -1;
        return nullptr;
    }
    toolfile *t = toolfile_fromsysfile(f, path);
    if (!t) {
        error("%s: can't read, out of memory", name);
        return nullptr;
    }
    long r = toolfile_readall_imp(t);
    if (r != 0) {
        object_free(t);
        if (r == -4) {
            error("%s: can't read, out of memory", name);
        } else {
            error("%s: error %d reading file", name, -1);
            g.lasterror = -1;
        }
        return nullptr;
    }
    toolfile_rewind(t);
    long count = 0;
    atom *atoms = read_atoms(t, name, true, &count);
    return atoms ? eval_atoms(atoms, count, argc, argv) : nullptr;
}

extern "C" KIV_API void *bf_singlefast(sysmem_handle *h, long size, long argc, atom *argv) {
    if (!h || !block_is_live(h)) return nullptr;
    toolfile *t = toolfile_frommemory(h, size);
    if (!t) {
        sysmem_freehandle(h);
        return nullptr;
    }
    long count = 0;
    atom *atoms = read_atoms(t, "bf_singlefast", false, &count);
    sysmem_freehandle(h);  // the reader over it is gone
    return atoms ? eval_atoms(atoms, count, argc, argv) : nullptr;
}
