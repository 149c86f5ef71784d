// The file object "obfile": one open file with its attributes (name, folder,
// access, byte order, line break, types) and the messages that read and write
// typed values through it, each answering in a result atom.
#include "kiv/obfile.h"

#include <cstring>
#include <mutex>
#include <string>

#include "data/data_internal.h"
#include "kernel/attribute.h"
#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kernel/services.h"
#include "kiv/atom.h"
#include "kiv/atomarray.h"
#include "kiv/attribute.h"
#include "kiv/class.h"
#include "kiv/object.h"
#include "kiv/string.h"
#include "kiv/symbol.h"
#include "kiv/sysfile.h"
#include "kiv/sysmem.h"

namespace kiv {
namespace {

// Wraps one system file as a scriptable object. Creation stores the name, access and types and
// then tries to open; "open" repeats that with whatever the attributes hold by then, and "close"
// or freeing lets the file go. The typed messages check that a file is open, build their bytes in
// one buffer and pass them through write_bytes or read_bytes at the file's current position, which
// they all share. Results go into the caller's result atom, and a read that yields nothing leaves
// that atom untouched. obfile_initclass must run first, because the attribute symbols and the
// class come from it.
constexpr int kMaxTypes = 128;
constexpr size_t kNameMax = 2048;  // file names are copied up to 2047 bytes

// The object owns file; close_file clears file and isopen together, and obfile_open sets them
// together. A path of 0 means that no folder is known yet, so opening searches for the name.
// Entries of typelist are meaningful only below typecount.
struct obfile {
    object_header header;
    symbol *filename;
    int16_t path;
    int32_t typecount;
    symbol *typelist[kMaxTypes];
    symbol *filetype;
    symbol *byteorder;
    symbol *linebreak;
    symbol *access;
    int32_t isopen;
    sysfile *file;
};

class_record *g_class = nullptr;
// One ready symbol for each byte value, filled in obfile_initclass, so that readchars makes no
// symbol text for each byte it reads.
symbol *g_bytesyms[256];
symbol *g_empty, *g_read, *g_write, *g_readwrite, *g_native, *g_big, *g_little, *g_dos, *g_mac, *g_unix;

// Both defaults answer -1. With them, an open goes straight on to the general file search, and
// creating a file under a named folder fails with -1 until obfile_seams is given a working lookup.
short default_locate_in_context(const char *, const uint32_t *, short, short *, uint32_t *) { return -1; }
short default_folder_pathid(const char *, short *) { return -1; }

bool is_open(const obfile *x) { return x->isopen && x->file; }
bool big_endian(const obfile *x) { return x->byteorder == g_big; }

// Turns a packed code back into a four-character symbol, highest byte first: 0x57415645 gives
// "WAVE". The fifth byte ends the text.
symbol *code_symbol(uint32_t code) {
    char text[5] = {char(code >> 24), char(code >> 16), char(code >> 8), char(code), 0};
    return gensym(text);
}

// The text of a symbol or string object atom; null for anything else.
const char *atom_text(const atom *a) {
    // The returned text belongs to the symbol or string object, so callers read it at once and
    // never free it. A null symbol counts as an empty text, not as a missing one.
    if (a->tag == atomtype_sym) return a->value.s ? a->value.s->name : "";
    // The object is checked for validity before its class name is asked for, and the cast below
    // holds only for the class "string".
    if (a->tag == atomtype_obj && a->value.o && object_is_valid(a->value.o) &&
        object_classname(a->value.o) == gensym("string"))
        return string_getptr(static_cast<string *>(a->value.o));
    return nullptr;
}

// Can be called any number of times: the pointer is cleared after closing, so "close" followed by
// freeing the object closes the file once.
void close_file(obfile *x) {
    if (x->file) sysfile_close(x->file);
    x->file = nullptr;
    x->isopen = 0;
}

// ---- opening -----------------------------------------------------------------------------

long obfile_open(obfile *x) {
    uint32_t code = obfile_typecode(x->filetype);
    if (x->file) close_file(x);
    if (!x->filename || x->filename == g_empty) return 0;

    uint32_t codes[kMaxTypes];
    short ntypes = 0;
    // The count is bounded again here, because typecount is also reachable through the "typelist"
    // attribute and codes has room for 128 entries.
    for (int i = 0; i < x->typecount && i < kMaxTypes; i++) codes[ntypes++] = obfile_typecode(x->typelist[i]);
    // A private copy is needed: the name is normalised in place and may be split at its last
    // separator below.
    char name[kNameMax];
    std::snprintf(name, sizeof name, "%s", x->filename->name);

    Services::Files &files = services().files;
    short path = x->path;
    short err = 0;
    uint32_t found_type = 0;
    // Only a name without a known folder is searched for. Once an open has stored a path other
    // than 0, later opens skip this and look in that same folder, even after "filename" has been
    // changed.
    if (path == 0) {
        files.path_normalize_nfc(name, long(sizeof name));
        err = obfile_seams().locate_in_context(name, codes, ntypes, &path, &found_type);
        // The search runs only when the replaceable lookup did not find the file; its result then
        // decides err.
        if (err) err = files.locatefile_search(name, &path, &found_type, codes, ntypes, 0);
    }

    sysfile *f = nullptr;
    const char *opened = name;
    // Read access never creates a file, so a failed search ends here with its error.
    if (x->access == g_read) {
        if (err) return err;
        err = files.path_opensysfile(name, path, &f, 1);
    } else {
        // Permission 2 opens for writing and 3 for both reading and writing; the read branch above
        // uses 1.
        short perm = x->access == g_write ? 2 : 3;
        // With a path already known err is still 0, so that case only opens an existing file and
        // returns the error if it fails. Creation below is reached after a failed search alone.
        if (!err) {
            err = files.path_opensysfile(name, path, &f, perm);
        } else {
            // Not found: create it. The part after the last separator is the leaf
            // that is created; the part before names its folder.
            char *sep = nullptr;
            // Slash, colon and backslash all count as separators, and the last one found wins:
            // "takes/one.txt" gives the folder "takes" and the leaf "one.txt".
            for (char *p = name; *p; p++)
                if (*p == '/' || *p == ':' || *p == '\\') sep = p;
            // The failed search may have written to path, so it is set back before the folder is
            // looked up. A name without a separator is created with path 0.
            path = 0;
            if (sep) {
                *sep = 0;
                opened = sep + 1;
                err = obfile_seams().folder_pathid(name, &path);
                if (err) return err;
            }
            // A leaf that names no file of its own is refused.
            if (!*opened || !std::strcmp(opened, ".") || !std::strcmp(opened, "..")) return -1;
            // The new file gets the type code worked out at the top, which is 'TEXT' when no type
            // was given.
            err = files.path_createsysfile(opened, path, code, &f);
        }
    }
    if (err) {
        // An error can come with a file handle already filled in; closing it here keeps it from
        // leaking, since x never takes it over.
        if (f) sysfile_close(f);
        return err;
    }
    x->file = f;
    x->isopen = f ? 1 : 0;
    // The attributes now describe the file really opened. The type is stored in its four-character
    // form, so "abc" becomes "abc " with a blank, and packing that again gives the same code. A
    // created file keeps just its leaf name, with its folder held in path.
    x->filetype = code_symbol(code);
    x->filename = gensym(opened);
    x->path = path;
    return 0;
}

// ---- attributes --------------------------------------------------------------------------

// Hands one atom out under the getter convention.
kiv_err give_atom(long *count, atom **atoms, const atom &value) {
    // When the caller passes a count and an array, its first atom is reused. Otherwise one atom is
    // allocated here and the caller has to free it. Both pointers are required, even if what they
    // point to is zero or null.
    if (!count || !atoms) return KIV_ERR_INVALID_PTR;
    if (!(*count && *atoms)) {
        *atoms = static_cast<atom *>(sysmem_newptr(sizeof(atom)));
        if (!*atoms) return KIV_ERR_OUT_OF_MEMORY;
    }
    (*atoms)[0] = value;
    *count = 1;
    return KIV_ERR_NONE;
}

kiv_err give_long(long *count, atom **atoms, int64_t v) {
    atom a;
    atom_setlong(&a, v);
    return give_atom(count, atoms, a);
}

kiv_err give_sym(long *count, atom **atoms, symbol *s) {
    atom a;
    atom_setsym(&a, s);
    return give_atom(count, atoms, a);
}

// Works the folder out from path on each call, so nothing is stored that could go out of date. It
// is the empty symbol while path is 0 or when the path cannot be turned into a name.
kiv_err foldername_get(obfile *x, void *, long *count, atom **atoms) {
    symbol *folder = g_empty;
    if (x->path != 0) {
        char dst[kNameMax];
        if (services().files.path_topotentialname(x->path, "", dst, long(sizeof dst), 0) == 0) {
            // Trailing slashes are dropped, so "/a/b/" becomes "/a/b". Stopping at one character
            // keeps the root folder "/" from becoming empty.
            size_t n = std::strlen(dst);
            while (n > 1 && dst[n - 1] == '/') dst[--n] = 0;
            folder = gensym(dst);
        }
    }
    return give_sym(count, atoms, folder);
}

// A closed file, or one whose position cannot be read, reports 0 and no error.
kiv_err position_get(obfile *x, void *, long *count, atom **atoms) {
    int64_t pos = 0;
    if (is_open(x) && sysfile_getpos(x->file, &pos) != 0) pos = 0;
    return give_long(count, atoms, pos);
}

// Setting the position of a closed file is ignored without an error; for an open file the system's
// own error is passed on.
kiv_err position_set(obfile *x, void *, long count, atom *atoms) {
    if (count < 1 || !atoms || !is_open(x)) return KIV_ERR_NONE;
    return sysfile_setpos_abs(x->file, atom_getlong(atoms));
}

kiv_err eof_get(obfile *x, void *, long *count, atom **atoms) {
    int64_t size = 0;
    if (is_open(x) && sysfile_geteof(x->file, &size) != 0) size = 0;
    return give_long(count, atoms, size);
}

// Changes the length of the open file. A negative size is ignored, as is any size while the file
// is closed.
kiv_err eof_set(obfile *x, void *, long count, atom *atoms) {
    if (count < 1 || !atoms || !is_open(x)) return KIV_ERR_NONE;
    int64_t size = atom_getlong(atoms);
    if (size < 0) return KIV_ERR_NONE;
    return sysfile_seteof_imp(x->file, size);
}

kiv_err isopen_get(obfile *x, void *, long *count, atom **atoms) { return give_long(count, atoms, x->isopen); }

// Symbol attributes that fall back to their default for any value not listed.
symbol *pick(const atom *atoms, long count, symbol *fallback, std::initializer_list<symbol *> allowed) {
    // A missing argument gives a null symbol, which matches none of the allowed ones and so ends
    // in the fallback. Symbols are unique for their text, which is why comparing pointers is
    // enough.
    symbol *s = count > 0 && atoms ? atom_getsym(atoms) : nullptr;
    for (symbol *a : allowed)
        if (s == a) return s;
    return fallback;
}

// Only stores the choice. The permission is used when obfile_open runs, so changing it on an open
// file has no effect until the next "open".
kiv_err access_set(obfile *x, void *, long count, atom *atoms) {
    x->access = pick(atoms, count, g_read, {g_read, g_write, g_readwrite});
    return KIV_ERR_NONE;
}
// Takes effect with the next number read or written, because big_endian looks at the symbol each
// time.
kiv_err byteorder_set(obfile *x, void *, long count, atom *atoms) {
    x->byteorder = pick(atoms, count, g_native, {g_native, g_big, g_little});
    return KIV_ERR_NONE;
}
kiv_err linebreak_set(obfile *x, void *, long count, atom *atoms) {
    x->linebreak = pick(atoms, count, g_native, {g_native, g_dos, g_mac, g_unix});
    return KIV_ERR_NONE;
}

// ---- reading and writing -----------------------------------------------------------------

int64_t write_bytes(obfile *x, const void *bytes, int64_t n) {
    if (n <= 0) return 0;
    int64_t count = n;
    sysfile_write(x->file, &count, bytes);
    return count < 0 ? 0 : count;
}

// Like write_bytes, this reports the bytes really moved, which can be fewer than asked. Callers
// must use the returned length and not the size of their buffer.
int64_t read_bytes(obfile *x, void *bytes, int64_t n) {
    if (n <= 0) return 0;
    int64_t count = n;
    sysfile_read(x->file, &count, bytes);
    return count < 0 ? 0 : count;
}

// Bounds a read of n bytes by what is left of the file, so a large count never
// makes a buffer larger than the file.
int64_t clamp_to_rest(obfile *x, int64_t n) {
    int64_t pos = 0, size = 0;
    // If either figure cannot be read, n passes through unchanged. Otherwise, with 100 bytes in
    // the file and the position at 90, a request for 50 becomes 10; a position past the end gives
    // 0.
    if (sysfile_getpos(x->file, &pos) != 0 || sysfile_geteof(x->file, &size) != 0) return n;
    int64_t rest = size > pos ? size - pos : 0;
    return n < rest ? n : rest;
}

// Reverses the bytes in place: for four bytes, the first changes places with the last and the
// second with the third.
void swap_bytes(unsigned char *p, size_t size) {
    for (size_t i = 0; i < size / 2; i++) std::swap(p[i], p[size - 1 - i]);
}

// If the array cannot be made, the result atom stays as the caller left it.
void set_array(atom *rv, long n, const atom *items) {
    if (atomarray *a = atomarray_new(n, items)) atom_setobj(rv, a);
}

// The count argument of a reading message; -1 when missing.
int64_t count_arg(long argc, atom *argv) {
    // A negative count becomes 0. The readers treat both -1 and 0 as nothing to read.
    if (argc < 1 || !argv) return -1;
    int64_t n = atom_getlong(argv);
    return n < 0 ? 0 : n;
}

// The error goes out twice, as the return value and in the result atom, so both a direct caller
// and a script can see it.
long m_open(obfile *x, symbol *, long, atom *, atom *rv) {
    long err = obfile_open(x);
    if (rv) atom_setlong(rv, err);
    return err;
}

void m_close(obfile *x) { close_file(x); }

long m_writebytes(obfile *x, symbol *, long argc, atom *argv, atom *rv) {
    // The comma expression stores 0 in the result atom, if there is one, and returns 0. The other
    // writing messages answer for a closed file in the same way.
    if (!is_open(x)) return rv ? atom_setlong(rv, 0), 0 : 0;
    std::string buf;
    // Only the low eight bits are kept: 256 is written as 0 and -1 as 255. Collecting the bytes
    // first makes the whole message one write.
    for (long i = 0; i < argc; i++) buf.push_back(char(atom_getlong(argv + i) & 0xFF));
    if (rv) atom_setlong(rv, write_bytes(x, buf.data(), int64_t(buf.size())));
    return 0;
}

long m_writechars(obfile *x, symbol *, long argc, atom *argv, atom *rv) {
    if (!is_open(x)) return rv ? atom_setlong(rv, 0), 0 : 0;
    std::string buf;
    for (long i = 0; i < argc; i++) {
        const char *t = atom_text(argv + i);
        // Each argument gives exactly one byte, the first of its text. A number or an empty text
        // gives a zero byte, so the positions of the others are kept.
        buf.push_back(t ? t[0] : 0);
    }
    if (rv) atom_setlong(rv, write_bytes(x, buf.data(), int64_t(buf.size())));
    return 0;
}

long m_writestring(obfile *x, symbol *, long argc, atom *argv, atom *rv) {
    if (!is_open(x)) return rv ? atom_setlong(rv, 0), 0 : 0;
    // Accepts a symbol only; a string object here writes nothing and answers 0, unlike in
    // writeline.
    const char *t = argc > 0 && argv && argv[0].tag == atomtype_sym ? atom_text(argv) : nullptr;
    int64_t n = t ? write_bytes(x, t, int64_t(std::strlen(t))) : 0;
    if (rv) atom_setlong(rv, n);
    return 0;
}

// Reads as many bytes as the first argument asks (never more than the file
// has left) into buf; false when nothing was read.
bool read_counted(obfile *x, long argc, atom *argv, std::string &buf) {
    int64_t n = count_arg(argc, argv);
    if (!is_open(x) || n <= 0) return false;
    n = clamp_to_rest(x, n);
    if (n <= 0) return false;
    // Making room may fail for a very large remainder of a file. The exception is caught here so
    // that it does not leave the message call.
    try {
        buf.resize(size_t(n));
    } catch (...) {
        return false;
    }
    int64_t got = read_bytes(x, buf.data(), n);
    if (got <= 0) return false;
    // Cut to what was really read, so that buf.size() is the true byte count for the callers.
    buf.resize(size_t(got));
    return true;
}

long m_readbytes_common(obfile *x, long argc, atom *argv, atom *rv, bool chars) {
    std::string buf;
    if (!read_counted(x, argc, argv, buf)) return 0;
    int64_t got = int64_t(buf.size());
    std::string items;
    try {
        // The string serves as plain storage for got atoms, released by itself on return.
        items.resize(size_t(got) * sizeof(atom));
    } catch (...) {
        return 0;
    }
    atom *a = reinterpret_cast<atom *>(items.data());
    for (int64_t i = 0; i < got; i++) {
        // Going through unsigned char keeps bytes above 127 positive: 0xFF becomes 255 and is a
        // valid index into g_bytesyms.
        unsigned char b = static_cast<unsigned char>(buf[size_t(i)]);
        if (chars) atom_setsym(a + i, g_bytesyms[b]);
        else atom_setlong(a + i, b);
    }
    if (rv) set_array(rv, long(got), a);
    return 0;
}

long m_readbytes(obfile *x, symbol *, long argc, atom *argv, atom *rv) { return m_readbytes_common(x, argc, argv, rv, false); }
long m_readchars(obfile *x, symbol *, long argc, atom *argv, atom *rv) { return m_readbytes_common(x, argc, argv, rv, true); }

long m_readstring(obfile *x, symbol *, long argc, atom *argv, atom *rv) {
    std::string buf;
    // The file position moves past all bytes read, including those after a zero byte that do not
    // reach the symbol.
    if (!read_counted(x, argc, argv, buf)) return 0;
    if (rv) atom_setsym(rv, gensym(buf.c_str()));  // the text ends at the first zero byte
    return 0;
}

// Writes each value as an integer (isfloat false) or float of the given size.
long write_numbers(obfile *x, long argc, atom *argv, atom *rv, size_t size, bool isfloat) {
    if (!is_open(x)) return rv ? atom_setlong(rv, 0), 0 : 0;
    std::string buf;
    try {
        buf.resize(size_t(argc > 0 ? argc : 0) * size);
    } catch (...) {
        if (rv) atom_setlong(rv, 0);
        return 0;
    }
    for (long i = 0; i < argc; i++) {
        unsigned char *p = reinterpret_cast<unsigned char *>(buf.data()) + size_t(i) * size;
        if (isfloat) {
            double d = atom_getfloat(argv + i);
            if (size == 4) {
                float f = float(d);
                std::memcpy(p, &f, 4);
            } else {
                std::memcpy(p, &d, 8);
            }
        } else {
            int64_t v = atom_getlong(argv + i);
            if (size == 2) {
                // Values too large for the field lose their high bits: 70000 is written as 4464 in
                // 16 bits.
                int16_t s = int16_t(v);
                std::memcpy(p, &s, 2);
            } else {
                int32_t s = int32_t(v);
                std::memcpy(p, &s, 4);
            }
        }
        // Bytes are reversed for "big" alone; "native" and "little" both leave them in memory
        // order.
        if (big_endian(x)) swap_bytes(p, size);
    }
    int64_t written = write_bytes(x, buf.data(), int64_t(buf.size()));
    // Answers in whole values. If 10 bytes of 4-byte values went out, the result is 2.
    if (rv) atom_setlong(rv, written / int64_t(size));
    return 0;
}

// The counterpart of write_numbers, with the same sizes. It answers an array of the values read,
// or leaves the result atom alone when there is not one whole value.
long read_numbers(obfile *x, long argc, atom *argv, atom *rv, size_t size, bool isfloat) {
    int64_t n = count_arg(argc, argv);
    if (!is_open(x) || n <= 0) return 0;
    // Capping n first keeps n * size below from overflowing.
    if (n > INT64_MAX / int64_t(size)) n = INT64_MAX / int64_t(size);
    // The request is rounded down to whole values. Five 4-byte values with 10 bytes left ask for
    // 20, are bounded to 10 and end as 8, so two values are read and two bytes stay unread.
    int64_t bytes = clamp_to_rest(x, n * int64_t(size)) / int64_t(size) * int64_t(size);
    if (bytes <= 0) return 0;
    std::string buf;
    std::string items;
    try {
        buf.resize(size_t(bytes));
    } catch (...) {
        return 0;
    }
    int64_t got = read_bytes(x, buf.data(), int64_t(buf.size())) / int64_t(size);
    if (got <= 0) return 0;
    try {
        items.resize(size_t(got) * sizeof(atom));
    } catch (...) {
        return 0;
    }
    atom *a = reinterpret_cast<atom *>(items.data());
    for (int64_t i = 0; i < got; i++) {
        unsigned char *p = reinterpret_cast<unsigned char *>(buf.data()) + size_t(i) * size;
        // The swap has to come before the bytes are copied into a number, and it mirrors the one
        // in write_numbers.
        if (big_endian(x)) swap_bytes(p, size);
        if (isfloat) {
            if (size == 4) {
                float f;
                std::memcpy(&f, p, 4);
                atom_setfloat(a + i, f);
            } else {
                double d;
                std::memcpy(&d, p, 8);
                atom_setfloat(a + i, d);
            }
        } else if (size == 2) {
            int16_t s;
            // memcpy is used because p need not be aligned for the number type.
            std::memcpy(&s, p, 2);
            atom_setlong(a + i, s);
        } else {
            int32_t s;
            std::memcpy(&s, p, 4);
            atom_setlong(a + i, s);
        }
    }
    if (rv) set_array(rv, long(got), a);
    return 0;
}

long m_writeint16(obfile *x, symbol *, long c, atom *v, atom *rv) { return write_numbers(x, c, v, rv, 2, false); }
long m_writeint32(obfile *x, symbol *, long c, atom *v, atom *rv) { return write_numbers(x, c, v, rv, 4, false); }
long m_writefloat32(obfile *x, symbol *, long c, atom *v, atom *rv) { return write_numbers(x, c, v, rv, 4, true); }
long m_writefloat64(obfile *x, symbol *, long c, atom *v, atom *rv) { return write_numbers(x, c, v, rv, 8, true); }
long m_readint16(obfile *x, symbol *, long c, atom *v, atom *rv) { return read_numbers(x, c, v, rv, 2, false); }
long m_readint32(obfile *x, symbol *, long c, atom *v, atom *rv) { return read_numbers(x, c, v, rv, 4, false); }
long m_readfloat32(obfile *x, symbol *, long c, atom *v, atom *rv) { return read_numbers(x, c, v, rv, 4, true); }
long m_readfloat64(obfile *x, symbol *, long c, atom *v, atom *rv) { return read_numbers(x, c, v, rv, 8, true); }

// Writes the text and then the line break. A missing or unusable text still writes the break,
// giving an empty line.
long m_writeline(obfile *x, symbol *, long argc, atom *argv, atom *rv) {
    if (!is_open(x)) return rv ? atom_setlong(rv, 0), 0 : 0;
    const char *t = argc > 0 && argv ? atom_text(argv) : nullptr;
    int64_t n = t ? write_bytes(x, t, int64_t(std::strlen(t))) : 0;
    // "native" and "dos" both end up with a carriage return and a line feed.
    const char *brk = x->linebreak == g_mac ? "\r" : x->linebreak == g_unix ? "\n" : "\r\n";
    write_bytes(x, brk, int64_t(std::strlen(brk)));
    // The count covers the text alone: writing "abc" answers 3, whatever the line break is.
    if (rv) atom_setlong(rv, n);
    return 0;
}

// Reads a block of up to max bytes, 512 by default, cuts it at the first line break and moves the
// file back to just after that break. Without a break in the block, the whole block is the answer
// and the next call goes on in the same line.
long m_readline(obfile *x, symbol *, long argc, atom *argv, atom *rv) {
    if (!is_open(x)) return 0;
    int64_t max = argc > 0 && argv ? atom_getlong(argv) : 512;
    if (max <= 0) return 0;
    int64_t start = 0;
    // The start is needed to step back later, so nothing is read if it cannot be found out.
    if (sysfile_getpos(x->file, &start) != 0) return 0;
    max = clamp_to_rest(x, max);
    if (max <= 0) return 0;
    std::string buf;
    try {
        buf.resize(size_t(max));
    } catch (...) {
        return 0;
    }
    int64_t got = read_bytes(x, buf.data(), max);
    if (got <= 0) return 0;
    buf.resize(size_t(got));
    size_t cut = buf.find_first_of("\r\n");
    if (cut != std::string::npos) {
        size_t next = cut + 1;
        // A carriage return followed by a line feed is one break. From position 10 with "ab", both
        // break bytes and "cd", cut is 2 and next is 4, so the file moves to 14 and the answer is
        // "ab".
        if (buf[cut] == '\r' && next < buf.size() && buf[next] == '\n') next++;
        sysfile_setpos_abs(x->file, start + int64_t(next));
        buf.resize(cut);
    }
    if (rv) atom_setsym(rv, gensym(buf.c_str()));
    return 0;
}

// Answers a string object with the text, and returns the read error or -1 when no file is open.
long m_readtext(obfile *x, symbol *, long argc, atom *argv, atom *rv) {
    if (!is_open(x)) return -1;
    long mode = argc > 0 && argv ? long(atom_getlong(argv)) : 1;
    sysmem_handle *h = sysmem_newhandle(0);
    if (!h) return -1;
    // The mask lets the caller's mode choose the line break handling alone; the ending zero is
    // requested in any case.
    kiv_err err = sysfile_readtextfile(x->file, h, 0, (mode & TEXT_LB_MASK) | TEXT_NULL_TERMINATE);
    if (err == 0) {
        std::string text(h->data ? h->data : "", size_t(h->length > 0 ? h->length : 0));
        string *s = string_new(text.c_str());
        // The new string goes to the receiver of the result atom. Without a result atom nobody
        // would own it, so it is freed at once.
        if (s && rv) atom_setobj(rv, s);
        else if (s) object_free(s);
    }
    sysmem_freehandle(h);
    return err;
}

// ---- construction ------------------------------------------------------------------------

void *obfile_new(symbol *, long argc, atom *argv) {
    obfile *x = static_cast<obfile *>(object_alloc(g_class));
    if (!x) return nullptr;
    x->filename = g_empty;
    x->path = 0;
    x->typecount = 0;
    x->filetype = g_empty;
    x->byteorder = g_native;
    x->linebreak = g_native;
    x->access = g_read;
    x->isopen = 0;
    x->file = nullptr;
    if (argc > 0 && argv[0].tag == atomtype_sym) x->filename = argv[0].value.s;
    if (argc > 1) access_set(x, nullptr, 1, argv + 1);
    for (long i = 2; i < argc && x->typecount < kMaxTypes; i++) {
        const char *t = atom_text(argv + i);
        x->typelist[x->typecount++] = t ? gensym(t) : g_empty;
    }
    // The first type doubles as the type given to a file that has to be created.
    if (x->typecount > 0) x->filetype = x->typelist[0];
    // The result is ignored, so an object is returned even if the file could not be opened;
    // "isopen" shows which.
    obfile_open(x);
    return x;
}

void obfile_free(obfile *x) { close_file(x); }

// An attribute the class does not accept is freed here, as nothing else holds it.
void add_attr(class_record *c, void *attr) {
    if (attr && class_addattr(c, attr) != KIV_ERR_NONE) object_free(attr);
}

}  // namespace

// Returns the one shared table by reference, so another part of the program can put in its own
// lookups. Each open reads the table anew, so a change counts from the next open on.
ObfileSeams &obfile_seams() {
    static ObfileSeams seams{&default_locate_in_context, &default_folder_pathid};
    return seams;
}

// Builds the class on the first call and returns the same one later. If class_new fails, the
// result is null for good, because the once flag counts that attempt as done.
class_record *obfile_initclass() {
    static std::once_flag once;
    std::call_once(once, [] {
        attributes_classinit();
        g_empty = gensym("");
        g_read = gensym("read");
        g_write = gensym("write");
        g_readwrite = gensym("readwrite");
        g_native = gensym("native");
        g_big = gensym("big");
        g_little = gensym("little");
        g_dos = gensym("dos");
        g_mac = gensym("mac");
        g_unix = gensym("unix");
        // A zero byte cannot be part of a symbol's text, so it stands as the empty symbol and the
        // loop starts at 1.
        g_bytesyms[0] = g_empty;
        for (int i = 1; i < 256; i++) {
            char t[2] = {char(i), 0};
            g_bytesyms[i] = gensym(t);
        }
        class_record *c = class_new("obfile", as_method(&obfile_new), as_method(&obfile_free), long(sizeof(obfile)),
                                    nullptr, atomtype_gimme, 0);
        if (!c) return;
        // These flags keep foldername and isopen from being set: both are results of opening.
        const long ro = ATTR_FLAG_SET_OPAQUE | ATTR_FLAG_SET_OPAQUE_USER;
        symbol *sym = gensym("symbol"), *lng = gensym("long");
        add_attr(c, attr_offset_new("filename", sym, 0, nullptr, nullptr, long(offsetof(obfile, filename))));
        add_attr(c, attr_offset_new("foldername", sym, ro, as_method(&foldername_get), nullptr,
                                    long(offsetof(obfile, filename))));
        // position and eof have no field of their own. Their getters and setters ask the file
        // itself, so the offset given here does not say where the value lives.
        add_attr(c, attr_offset_new("position", lng, 0, as_method(&position_get), as_method(&position_set),
                                    long(offsetof(obfile, path))));
        add_attr(c, attr_offset_new("eof", lng, 0, as_method(&eof_get), as_method(&eof_set),
                                    long(offsetof(obfile, path))));
        add_attr(c, attr_offset_new("isopen", lng, ro, as_method(&isopen_get), nullptr,
                                    long(offsetof(obfile, isopen))));
        add_attr(c, attr_offset_new("access", sym, 0, nullptr, as_method(&access_set), long(offsetof(obfile, access))));
        add_attr(c, attr_offset_new("byteorder", sym, 0, nullptr, as_method(&byteorder_set),
                                    long(offsetof(obfile, byteorder))));
        add_attr(c, attr_offset_new("linebreak", sym, 0, nullptr, as_method(&linebreak_set),
                                    long(offsetof(obfile, linebreak))));
        add_attr(c, attr_offset_new("filetype", sym, 0, nullptr, nullptr, long(offsetof(obfile, filetype))));
        add_attr(c, attr_offset_array_new("typelist", sym, kMaxTypes, 0, nullptr, nullptr,
                                          long(offsetof(obfile, typecount)), long(offsetof(obfile, typelist))));

        class_addmethod(c, as_method(&m_open), "open", atomtype_gimmeback, 0);
        class_addmethod(c, as_method(&m_close), "close", 0);
        struct {
            const char *name;
            long (*fn)(obfile *, symbol *, long, atom *, atom *);
        } const messages[] = {
            {"writebytes", &m_writebytes},     {"readbytes", &m_readbytes},     {"writechars", &m_writechars},
            {"readchars", &m_readchars},       {"writestring", &m_writestring}, {"readstring", &m_readstring},
            {"writeint16", &m_writeint16},     {"writeint32", &m_writeint32},   {"readint16", &m_readint16},
            {"readint32", &m_readint32},       {"writefloat32", &m_writefloat32}, {"writefloat64", &m_writefloat64},
            {"readfloat32", &m_readfloat32},   {"readfloat64", &m_readfloat64}, {"writeline", &m_writeline},
            {"readline", &m_readline},         {"readtext", &m_readtext},
        };
        // One loop suffices because all these handlers share the signature with a result atom, and
        // atomtype_gimmeback has to match it.
        for (const auto &m : messages) class_addmethod(c, as_method(m.fn), m.name, atomtype_gimmeback, 0);
        class_register(gensym("nobox"), c);
        // Set last, so g_class never points to a class that is only partly filled.
        g_class = c;
    });
    return g_class;
}

}  // namespace kiv

// Packs up to four characters, first one highest: "WAVE" gives 0x57415645. Shorter names are
// filled with blanks, longer ones are cut, and a null or empty symbol counts as 'TEXT'.
extern "C" KIV_API uint32_t obfile_typecode(symbol *type) {
    if (!type || !type->name || !type->name[0]) return 0x54455854;  // 'TEXT'
    char c[4] = {' ', ' ', ' ', ' '};
    for (int i = 0; i < 4 && type->name[i]; i++) c[i] = type->name[i];
    // The step through uint8_t stops characters above 127 from being widened as negative numbers
    // and spilling into the other bytes.
    return (uint32_t(uint8_t(c[0])) << 24) | (uint32_t(uint8_t(c[1])) << 16) | (uint32_t(uint8_t(c[2])) << 8) |
           uint32_t(uint8_t(c[3]));
}
