// Open files: one record over a file of the system, a memory pointer, a memory
// handle or a window onto one of them; reads, writes, positions, lengths,
// copies, and text files with line-end and encoding conversion.
#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <string>

#include "kernel/kernel.h"
#include "kiv/charset.h"
#include "kiv/object.h"
#include "kiv/symbol.h"
#include "os/os.h"
#include "platform/sysfile_internal.h"

namespace kiv {
namespace {

constexpr int32_t kMemoryKinds = SYSFILE_MEM_HANDLE | SYSFILE_MEM_PTR;
// One system read or write moves at most this many bytes.
constexpr int64_t kMaxTransfer = 0xFFFFFFFFLL;
// Block size of copies and text conversion.
constexpr int64_t kBlock = 4096;

// The holder of a pointer file: the data pointer first, then the size given at
// opening (the memory behind the file).
struct PtrHolder {
    char *data;
    int64_t size;
};

bool usable(const sysfile *f) { return f && block_is_live(f); }
bool is_memory(const sysfile *f) { return (f->flags & kMemoryKinds) != 0; }
bool is_window(const sysfile *f) { return (f->flags & SYSFILE_WINDOW) != 0; }
bool is_handlefile(const sysfile *f) { return (f->flags & SYSFILE_MEM_HANDLE) != 0; }

// The system file of a handle file is kept as descriptor + 1, so that a
// zero-filled record holds no file.
int fd_of(const sysfile *f) { return f->handle ? static_cast<int>(reinterpret_cast<intptr_t>(f->handle) - 1) : -1; }
void *handle_for(int fd) { return reinterpret_cast<void *>(static_cast<intptr_t>(fd) + 1); }

kiv_err system_error(int e) { return e ? static_cast<kiv_err>(e) : -1; }

char *mem_data(const sysfile *f) { return f->memory ? *static_cast<char *const *>(f->memory) : nullptr; }

// Bytes of memory behind a memory file: the handle's length, or the size given
// when a pointer file was opened.
int64_t mem_behind(const sysfile *f) {
    if (!f->memory) return 0;
    if (is_handlefile(f)) return static_cast<sysmem_handle *>(f->memory)->length;
    return static_cast<PtrHolder *>(f->memory)->size;
}

int64_t clamp64(int64_t v, int64_t lo, int64_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

// a + b, saturated to the range of int64_t.
int64_t add_sat(int64_t a, int64_t b) {
    if (b > 0 && a > INT64_MAX - b) return INT64_MAX;
    if (b < 0 && a < INT64_MIN - b) return INT64_MIN;
    return a + b;
}

kiv_err read_imp(sysfile *f, int64_t *count, void *buf) {
    int64_t c = *count;
    *count = 0;
    if (c < 0 || (c > 0 && !buf)) return -1;
    if (is_memory(f)) {
        // Never past the file's length, nor past the memory that is really there.
        int64_t start = f->windowbase + f->position;
        int64_t avail = std::min(f->length - f->position, mem_behind(f) - start);
        if (f->position < 0 || avail < 0) avail = 0;
        c = std::min(c, avail);
        if (c > 0) std::memcpy(buf, mem_data(f) + start, static_cast<size_t>(c));
        f->position += c;
        *count = c;
        return 0;
    }
    int fd = fd_of(f);
    if (fd < 0) return -1;
    if (is_window(f)) {
        int64_t e = f->windowbase + f->length;
        if (f->position >= e) return SYSFILE_ERR_EOF;
        if (f->position + c >= e) c = e - f->position;
    }
    if (c > kMaxTransfer) c = kMaxTransfer;
    uint64_t done = 0;
    int e = os::file_read_at(fd, f->position, buf, static_cast<uint64_t>(c), &done);
    f->position += static_cast<int64_t>(done);
    *count = static_cast<int64_t>(done);
    return e ? system_error(e) : 0;
}

kiv_err write_imp(sysfile *f, int64_t *count, const void *buf) {
    int64_t c = *count;
    *count = 0;
    if (c < 0 || (c > 0 && !buf)) return -1;
    if (is_window(f)) return -1;  // windows are read-only
    if (is_memory(f)) {
        if (!(f->flags & SYSFILE_WRITEABLE) || f->position < 0) return -1;
        if (c > INT64_MAX / 4 - f->windowbase - f->position) return -1;
        int64_t end = f->position + c;
        if (f->length < end) {
            if ((f->flags & SYSFILE_GROWABLE) && is_handlefile(f)) {
                auto *h = static_cast<sysmem_handle *>(f->memory);
                int64_t need = f->windowbase + end;
                if (h->length < need && sysmem_resizehandle(h, static_cast<uint64_t>(2 * need)) != 0) return -1;
                // Bytes between the old end and a position beyond it read as zeros.
                if (f->position > f->length)
                    std::memset(h->data + f->windowbase + f->length, 0,
                                static_cast<size_t>(f->position - f->length));
                f->length = end;
            } else {
                c = std::max<int64_t>(0, f->length - f->position);
            }
        }
        // Never past the memory that is really there.
        c = std::min(c, std::max<int64_t>(0, mem_behind(f) - (f->windowbase + f->position)));
        if (c > 0) std::memcpy(mem_data(f) + f->windowbase + f->position, buf, static_cast<size_t>(c));
        f->position += c;
        *count = c;
        return 0;
    }
    int fd = fd_of(f);
    if (fd < 0) return -1;
    if (c > kMaxTransfer) c = kMaxTransfer;
    uint64_t done = 0;
    int e = os::file_write_at(fd, f->position, buf, static_cast<uint64_t>(c), &done);
    f->position += static_cast<int64_t>(done);
    *count = static_cast<int64_t>(done);
    return e ? system_error(e) : 0;
}

kiv_err setpos_abs_imp(sysfile *f, int64_t offset) {
    if (is_memory(f)) {
        // A position before the window's start would reach outside the data.
        f->position = std::max<int64_t>(0, offset - f->windowbase);
        return 0;
    }
    if (offset < 0) return system_error(EINVAL);
    f->position = offset;
    return 0;
}

kiv_err geteof_imp(sysfile *f, int64_t *length) {
    *length = 0;
    if (is_memory(f) || is_window(f)) {
        *length = f->length;
        return 0;
    }
    int fd = fd_of(f);
    if (fd < 0) return -1;
    int e = os::file_size(fd, length);
    return e ? system_error(e) : 0;
}

kiv_err setpos_imp(sysfile *f, long mode, int64_t offset) {
    if (is_memory(f) || is_window(f)) {
        int64_t base = f->windowbase;
        int64_t end = base + f->length;
        int64_t current = is_memory(f) ? base + f->position : f->position;
        int64_t target;
        switch (mode) {
            case SYSFILE_FROMSTART: target = clamp64(add_sat(base, offset), base, end); break;
            case SYSFILE_FROMEOF: target = offset < 0 ? std::max(add_sat(end, offset), base) : end; break;
            case SYSFILE_FROMMARK:
                if (current >= end) return 0;
                target = clamp64(add_sat(current, offset), base, end);
                break;
            default: return 0;
        }
        return setpos_abs_imp(f, target);
    }
    if (fd_of(f) < 0) return -1;
    int64_t target;
    switch (mode) {
        case 0: return 0;
        case SYSFILE_FROMEOF: {
            int64_t size = 0;
            kiv_err e = geteof_imp(f, &size);
            if (e) return e;
            target = add_sat(size, offset);
            break;
        }
        case SYSFILE_FROMMARK: target = add_sat(f->position, offset); break;
        default: target = offset; break;
    }
    return setpos_abs_imp(f, target);
}

kiv_err seteof_imp(sysfile *f, int64_t n) {
    if (n < 0) return -1;
    if (is_memory(f)) {
        if (n > mem_behind(f) - f->windowbase) return -1;
        f->length = n;
        if (f->position > n) f->position = n;
        return 0;
    }
    // A window of a file is read-only: it never cuts the file that holds it.
    if (is_window(f)) return -1;
    int fd = fd_of(f);
    if (fd < 0) return -1;
    int e = os::file_truncate(fd, n);
    if (e) return system_error(e);
    f->position = n;
    return 0;
}

kiv_err spoolcopy_imp(sysfile *src, sysfile *dst, int64_t n) {
    if (n <= 0) {
        kiv_err e = geteof_imp(src, &n);
        if (e) return e;
    }
    char block[kBlock];
    int64_t copied = 0;
    while (copied < n) {
        int64_t c = std::min(kBlock, n - copied);
        kiv_err e = read_imp(src, &c, block);
        if (e == SYSFILE_ERR_EOF) break;
        if (e) return e;
        if (c == 0) break;
        int64_t w = c;
        e = write_imp(dst, &w, block);
        if (e) return e;
        if (w < c) return -1;  // the destination could not take it all
        copied += c;
    }
    int64_t pos = is_memory(dst) ? dst->position : dst->position - (is_window(dst) ? dst->windowbase : 0);
    return seteof_imp(dst, pos);
}

// ---- text files ------------------------------------------------------------------------

// The line end the flags choose: CR LF, CR, LF, or CR LF for the system's.
const char *line_end(long flags) {
    if (flags & TEXT_LB_PC) return "\r\n";
    if (flags & TEXT_LB_MAC) return "\r";
    if ((flags & TEXT_LB_UNIX) && !(flags & TEXT_LB_NATIVE)) return "\n";
    return "\r\n";
}

// Appends text to out with every CR, LF and CR LF pair written as eol. A CR at
// the end of one call followed by an LF at the start of the next is one pair:
// pending_cr carries it over.
void convert_line_ends(const char *text, size_t n, const char *eol, std::string &out, bool &pending_cr) {
    const size_t eol_len = std::strlen(eol);
    size_t i = 0;
    if (pending_cr && n > 0) {
        pending_cr = false;
        if (text[0] == '\n') i = 1;  // the LF of a CR LF pair already written
    }
    // Each run between line ends is copied whole. The next CR is looked for
    // again only once it is passed, so a text without CRs is searched for one once.
    const char *end = text + n;
    const char *cr = i < n ? static_cast<const char *>(std::memchr(text + i, '\r', n - i)) : nullptr;
    while (i < n) {
        if (cr && cr < text + i) cr = static_cast<const char *>(std::memchr(text + i, '\r', n - i));
        const char *stop = cr ? cr : end;
        const char *lf = static_cast<const char *>(std::memchr(text + i, '\n', size_t(stop - (text + i))));
        size_t j = size_t((lf ? lf : stop) - text);
        out.append(text + i, j - i);
        if (j == n) break;
        out.append(eol, eol_len);
        if (text[j] == '\r') {
            if (j + 1 == n)
                pending_cr = true;
            else if (text[j + 1] == '\n')
                ++j;
        }
        i = j + 1;
    }
}

bool has_bom(const std::string &s) {
    return s.size() >= 3 && static_cast<unsigned char>(s[0]) == 0xEF && static_cast<unsigned char>(s[1]) == 0xBB &&
           static_cast<unsigned char>(s[2]) == 0xBF;
}

// Turns the text into UTF-8 from the encoding it seems to hold: -1 for a text
// that seems binary or cannot be converted.
kiv_err text_to_utf8(std::string &text) {
    symbol *enc = charset_guessencoding(text.data(), static_cast<long>(text.size()));
    if (!enc || enc == gensym("binary")) return -1;
    if (enc == gensym("utf-8")) {
        if (text.size() > 2 && has_bom(text)) text.erase(0, 3);
        return 0;
    }
    if (text.empty()) return 0;
    char *out = nullptr;
    long outlen = 0;
    if (charset_convert(enc, text.data(), static_cast<long>(text.size()), gensym("utf-8"), &out, &outlen) != 0 ||
        !out) {
        if (out) sysmem_freeptr(out);
        return -1;
    }
    // The converted text comes terminated, the terminator counted.
    if (outlen > 0 && out[outlen - 1] == '\0') --outlen;
    text.assign(out, static_cast<size_t>(std::max(0L, outlen)));
    sysmem_freeptr(out);
    if (has_bom(text)) text.erase(0, 3);
    return 0;
}

// Reads up to limit bytes (all when limit < 0) from the current position.
kiv_err read_text_bytes(sysfile *f, int64_t limit, std::string &raw) {
    char block[kBlock];
    while (limit < 0 || static_cast<int64_t>(raw.size()) < limit) {
        int64_t c = kBlock;
        if (limit >= 0) c = std::min(c, limit - static_cast<int64_t>(raw.size()));
        kiv_err e = read_imp(f, &c, block);
        if (e == SYSFILE_ERR_EOF) break;
        if (e) return e;
        if (c == 0) break;
        raw.append(block, static_cast<size_t>(c));
    }
    return 0;
}

kiv_err readtext_body(sysfile *f, sysmem_handle *h, int64_t maxlen, long flags) {
    long lineflags = flags & TEXT_LB_MASK;
    std::string text;
    kiv_err e;
    if (lineflags) {
        e = read_text_bytes(f, -1, text);
    } else {
        int64_t len = 0;
        e = geteof_imp(f, &len);
        if (e) return e;
        int64_t want = (maxlen > 0 && maxlen < len) ? maxlen : len;
        e = read_text_bytes(f, want, text);
    }
    if (e) return e;
    // The encoding is settled before the line ends: a byte-wise line-end
    // conversion would break a UTF-16 text apart.
    if (!(flags & TEXT_ENCODING_USE_FILE) && text_to_utf8(text) != 0) return -1;
    if (lineflags) {
        std::string converted;
        converted.reserve(text.size() + text.size() / 16);
        bool pending_cr = false;
        convert_line_ends(text.data(), text.size(), line_end(flags), converted, pending_cr);
        text.swap(converted);
    }
    uint64_t size = text.size() + ((flags & TEXT_NULL_TERMINATE) ? 1 : 0);
    if (size > 0) {
        if (sysmem_resizehandle(h, size) != 0) return -1;
    } else {
        h->length = 0;
    }
    if (!text.empty()) std::memcpy(h->data, text.data(), text.size());
    if (flags & TEXT_NULL_TERMINATE) h->data[text.size()] = '\0';
    return 0;
}

kiv_err write_all(sysfile *f, const char *data, int64_t n) {
    int64_t c = n;
    kiv_err e = write_imp(f, &c, data);
    if (e) return e;
    return c == n ? 0 : -1;
}

kiv_err writetext_body(sysfile *f, sysmem_handle *h, long flags) {
    if (is_window(f)) return -1;
    if (is_memory(f) && !(f->flags & SYSFILE_WRITEABLE)) return -1;
    int64_t n = h->length;
    if (n > 0 && h->data[n - 1] == '\0') --n;
    kiv_err e = 0;
    if (!(flags & TEXT_LB_MASK)) {
        e = n > 0 ? write_all(f, h->data, n) : 0;
    } else {
        const char *eol = line_end(flags);
        std::string out;
        bool pending_cr = false;
        for (int64_t at = 0; at < n && !e; at += kBlock) {
            int64_t chunk = std::min(kBlock, n - at);
            out.clear();
            convert_line_ends(h->data + at, static_cast<size_t>(chunk), eol, out, pending_cr);
            e = write_all(f, out.data(), static_cast<int64_t>(out.size()));
        }
    }
    if (e) return e;
    // A shorter text leaves no tail of an older, longer one.
    return seteof_imp(f, f->position);
}

void send_fclose(void *object) {
    if (object && object_is_valid(object)) object_method(object, gensym("fclose"));
}

}  // namespace

kiv_err sysfile_opennative(const char *name, int access, int disposition, sysfile **out) {
    if (!out) return -1;
    *out = nullptr;
    int fd = -1;
    int e = os::file_open(name, access, disposition, &fd);
    if (e) return system_error(e);
    auto *f = static_cast<sysfile *>(sysmem_newptrclear(sizeof(sysfile)));
    if (!f) {
        os::file_close(fd);
        return -1;
    }
    f->handle = handle_for(fd);
    *out = f;
    return 0;
}

kiv_err sysfile_sync(sysfile *f) {
    if (!usable(f) || is_memory(f)) return -1;
    int fd = fd_of(f);
    if (fd < 0) return -1;
    int e = os::file_sync(fd);
    return e ? system_error(e) : 0;
}

}  // namespace kiv

using namespace kiv;

// ---- memory files and windows ------------------------------------------------------------

extern "C" KIV_API kiv_err sysfile_openptrsize(char *p, int64_t size, long flags, sysfile **out) {
    if (!out) return -1;
    *out = nullptr;
    if ((flags & SYSFILE_GROWABLE) || size < 0 || (!p && size > 0)) return -1;
    auto *holder = static_cast<PtrHolder *>(sysmem_newptrclear(sizeof(PtrHolder)));
    auto *f = static_cast<sysfile *>(sysmem_newptrclear(sizeof(sysfile)));
    if (!holder || !f) {
        sysmem_freeptr(holder);
        sysmem_freeptr(f);
        return -1;
    }
    holder->data = p;
    holder->size = size;
    f->flags = static_cast<int32_t>((flags | SYSFILE_MEM_PTR) & ~SYSFILE_MEM_HANDLE);
    f->length = size;
    f->memory = holder;
    *out = f;
    return 0;
}

extern "C" KIV_API kiv_err sysfile_openhandle(sysmem_handle *h, long flags, sysfile **out) {
    if (!out) return -1;
    *out = nullptr;
    if (!h || !block_is_live(h)) return -1;
    auto *f = static_cast<sysfile *>(sysmem_newptrclear(sizeof(sysfile)));
    if (!f) return -1;
    f->flags = static_cast<int32_t>((flags | SYSFILE_MEM_HANDLE) & ~SYSFILE_MEM_PTR);
    f->length = h->length;
    f->memory = h;
    *out = f;
    return 0;
}

extern "C" KIV_API kiv_err xpcentry_seekstream(sysfile *f, int64_t base, int64_t length) {
    if (!usable(f) || base < 0 || length < 0 || base > INT64_MAX - length) return -1;
    if (is_memory(f) && base + length > mem_behind(f)) return -1;
    f->flags |= SYSFILE_WINDOW;
    f->windowbase = base;
    f->length = length;
    f->position = is_memory(f) ? 0 : base;
    return 0;
}

// ---- reading and writing -------------------------------------------------------------------

extern "C" KIV_API kiv_err sysfile_read(sysfile *f, int64_t *count, void *buf) {
    if (!count) return -1;
    if (!usable(f)) {
        *count = 0;
        return -1;
    }
    return read_imp(f, count, buf);
}

extern "C" KIV_API kiv_err sysfile_write(sysfile *f, int64_t *count, const void *buf) {
    if (!count) return -1;
    if (!usable(f)) {
        *count = 0;
        return -1;
    }
    return write_imp(f, count, buf);
}

extern "C" KIV_API kiv_err asyncfile_readrequest(sysfile *f, int64_t *count, void *buf) {
    return sysfile_read(f, count, buf);
}

extern "C" KIV_API kiv_err asyncfile_writerequest(sysfile *f, int64_t *count, const void *buf) {
    return sysfile_write(f, count, buf);
}

// ---- positions and lengths -------------------------------------------------------------------

extern "C" KIV_API kiv_err sysfile_getpos(sysfile *f, int64_t *pos) {
    if (!pos) return -1;
    *pos = 0;
    if (!usable(f)) return -1;
    *pos = is_memory(f) ? f->position : f->position - (is_window(f) ? f->windowbase : 0);
    return 0;
}

extern "C" KIV_API kiv_err sysfile_setpos(sysfile *f, long mode, int64_t offset) {
    if (!usable(f)) return -1;
    return setpos_imp(f, mode, offset);
}

extern "C" KIV_API kiv_err sysfile_setpos_abs(sysfile *f, int64_t offset) {
    if (!usable(f)) return -1;
    return setpos_abs_imp(f, offset);
}

extern "C" KIV_API kiv_err sysfile_geteof(sysfile *f, int64_t *length) {
    if (!length) return -1;
    *length = 0;
    if (!usable(f)) return -1;
    return geteof_imp(f, length);
}

extern "C" KIV_API kiv_err sysfile_seteof_imp(sysfile *f, int64_t length) {
    if (!usable(f)) return -1;
    return seteof_imp(f, length);
}

extern "C" KIV_API kiv_err sysfile_seteof(sysfile *f, int64_t length) { return sysfile_seteof_imp(f, length); }

// ---- whole files ---------------------------------------------------------------------------

extern "C" KIV_API kiv_err sysfile_readtoptr(sysfile *f, char **out) {
    if (!out) return -1;
    *out = nullptr;
    if (!usable(f)) return -1;
    int64_t len = 0;
    kiv_err e = geteof_imp(f, &len);
    if (e) return e;
    // An empty file still gives a block (of one byte) to its caller.
    auto *p = static_cast<char *>(sysmem_newptr(static_cast<uint64_t>(len > 0 ? len : 1)));
    if (!p) return -1;
    int64_t c = len;
    e = read_imp(f, &c, p);
    if (e) {
        sysmem_freeptr(p);
        return e;
    }
    *out = p;
    return 0;
}

extern "C" KIV_API kiv_err sysfile_readtohandle(sysfile *f, sysmem_handle **out) {
    if (!out) return -1;
    *out = nullptr;
    if (!usable(f)) return -1;
    int64_t len = 0;
    kiv_err e = geteof_imp(f, &len);
    if (e) return e;
    sysmem_handle *h = sysmem_newhandle(static_cast<uint64_t>(len));
    if (!h) return -1;
    sysmem_lockhandle(h, 1);
    int64_t c = len;
    e = read_imp(f, &c, h->data);
    sysmem_lockhandle(h, 0);
    if (e) {
        sysmem_freehandle(h);
        return e;
    }
    // From a position past the start fewer bytes come: the handle holds only those.
    h->length = c;
    *out = h;
    return 0;
}

extern "C" KIV_API kiv_err sysfile_spoolcopy_imp(sysfile *src, sysfile *dst, int64_t count) {
    if (!usable(src) || !usable(dst) || count < 0) return -1;
    return spoolcopy_imp(src, dst, count);
}

extern "C" KIV_API kiv_err sysfile_spoolcopy(sysfile *src, sysfile *dst, int64_t count) {
    return sysfile_spoolcopy_imp(src, dst, count);
}

// ---- text files ----------------------------------------------------------------------------

extern "C" KIV_API kiv_err sysfile_readtextfile(sysfile *f, sysmem_handle *h, int64_t maxlen, long flags) {
    if (!usable(f) || !h || !block_is_live(h)) return -1;
    long previous = sysmem_lockhandle(h, 0);
    kiv_err e;
    try {
        e = readtext_body(f, h, maxlen, flags);
    } catch (const std::bad_alloc &) {
        e = -1;  // the text did not fit in memory; the handle is as it was
    }
    sysmem_lockhandle(h, previous != 0);
    return e;
}

extern "C" KIV_API kiv_err sysfile_writetextfile(sysfile *f, sysmem_handle *h, long flags) {
    if (!usable(f) || !h || !block_is_live(h)) return -1;
    try {
        return writetext_body(f, h, flags);
    } catch (const std::bad_alloc &) {
        return -1;
    }
}

// ---- closing -----------------------------------------------------------------------------------

extern "C" KIV_API void sysfile_setobject(sysfile *f, void *object) {
    if (usable(f)) f->object = object;
}

extern "C" KIV_API kiv_err sysfile_close(sysfile *f) {
    if (!usable(f)) return -1;
    kiv_err result = 0;
    if (is_memory(f)) {
        if (is_handlefile(f)) {
            auto *h = static_cast<sysmem_handle *>(f->memory);
            if (h && block_is_live(h) && !(f->flags & SYSFILE_LEAVEMEM)) {
                if (f->flags & SYSFILE_GROWABLE) sysmem_resizehandle(h, static_cast<uint64_t>(f->windowbase + f->length));
                if (!(f->flags & SYSFILE_NOFREEMEM) && (f->flags & SYSFILE_FREEHANDLE)) sysmem_freehandle(h);
            }
        } else {
            // The holder is this file's own; the caller's bytes are never freed.
            sysmem_freeptr(f->memory);
        }
    } else if (fd_of(f) >= 0) {
        int e = os::file_close(fd_of(f));
        if (e) result = system_error(e);
    }
    f->handle = nullptr;
    f->memory = nullptr;
    send_fclose(f->object);
    sysmem_freeptr(f);
    return result;
}
