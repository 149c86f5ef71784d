// Tool files: byte streams with a 512-byte buffer over an open file, or over
// a memory handle once read whole, for code that reads and writes byte by byte.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kernel/services.h"
#include "kiv/class.h"
#include "kiv/object.h"
#include "kiv/symbol.h"
#include "platform/toolfile_internal.h"

namespace kiv {
namespace {

// Byte calls become block reads and writes of a file, or plain pointer steps over a handle's
// bytes. A tool file reads a file, writes one or walks through memory, and the cursor marks the
// next byte in each case. Reading goes through ensure_bytes, which refills the buffer when the
// cursor meets readend; writing stores up to writelimit and then calls toolfile_flush.
// toolfile_readall_imp turns a reading tool file into a memory one for good. The exported calls
// that take a tool file check it with usable first, while the internal ones expect that to be
// done.
class_record *g_toolfile_class = nullptr;
std::mutex g_class_lock;

// The system's error of the last write that failed on this thread.
thread_local kiv_err t_last_write_error = 0;

// With readend at the cursor, the first read goes to refill; with writelimit at the buffer's end,
// a writer has all 512 bytes before its first flush.
void empty_buffer(toolfile *t) {
    t->cursor = t->buffer;
    t->readend = t->buffer;
    t->writelimit = t->buffer + TOOLFILE_BUFSIZE;
}

bool in_memory(const toolfile *t) { return t->memory != nullptr; }

// The class's free function (called with the object only).
void toolfile_free(void *x) {
    auto *t = static_cast<toolfile *>(x);
    // Buffered bytes have to reach the file before it is closed below. Freeing answers nothing, so
    // a write that fails here shows only in toolfile_last_write_error.
    if (t->writing && t->file) toolfile_flush(t);
    if (t->memory) {
        // A handle made by toolfile_readall_imp is freed. A borrowed one gets back the lock state
        // it had before adopt_memory, provided it is still live, since its owner may have freed it
        // meanwhile.
        if (t->ownsmemory) {
            sysmem_freehandle(t->memory);
        } else if (block_is_live(t->memory)) {
            sysmem_lockhandle(t->memory, t->savedlock);
        }
    } else if (!t->memoryonly && t->file) {
        sysfile_close(t->file);
    }
    t->file = nullptr;
    t->memory = nullptr;
}

// The class's constructor entry is called with eight pointer-sized arguments.
void *toolfile_ctor(void *name, void *path, void *type, void *, void *, void *, void *, void *) {
    return toolfile_new(static_cast<const char *>(name), static_cast<short>(reinterpret_cast<intptr_t>(path)),
                        static_cast<uint32_t>(reinterpret_cast<uintptr_t>(type)));
}

toolfile *toolfile_make() {
    toolfile_initclass();
    if (!g_toolfile_class) return nullptr;
    // Nothing here sets writing, error, eof or file, so the callers count on object_alloc giving
    // zeroed memory.
    auto *t = static_cast<toolfile *>(object_alloc(g_toolfile_class));
    if (t) empty_buffer(t);
    return t;
}

// Makes the tool file go on over h from its data: memory only, not writing.
void adopt_memory(toolfile *t, sysmem_handle *h, int64_t length, bool owned) {
    t->memory = h;
    t->ownsmemory = owned ? 1 : 0;
    t->memoryonly = 1;
    // The cursor will point straight into the handle's data, so the handle is locked before that
    // pointer is taken; the earlier lock state is kept for toolfile_free.
    t->savedlock = static_cast<int16_t>(sysmem_lockhandle(h, 1));
    t->cursor = reinterpret_cast<unsigned char *>(h->data);
    t->readend = t->cursor + length;
    t->writelimit = nullptr;
    t->writing = 0;
    t->eof = 0;
    t->readerror = 0;
}

// Reads the next block of the file into the buffer; false at the end.
bool refill(toolfile *t) {
    if (in_memory(t) || t->memoryonly || t->readerror || !t->file) return false;
    // c goes in as the bytes wanted and comes back as the bytes read. A 1300-byte file fills the
    // buffer with 512, 512 and 276 bytes, and the call after that returns false.
    int64_t c = TOOLFILE_BUFSIZE;
    if (sysfile_read(t->file, &c, t->buffer) != 0) t->readerror = 1;  // the bytes read still count
    if (c <= 0) return false;
    t->cursor = t->buffer;
    t->readend = t->buffer + c;
    return true;
}

// Makes bytes available at the cursor; false (end of file set) when none are left.
bool ensure_bytes(toolfile *t) {
    // Once set, eof answers without another read until toolfile_rewind clears it.
    if (t->eof) return false;
    if (t->cursor < t->readend) return true;
    if (refill(t)) return true;
    t->eof = 1;
    return false;
}

bool usable(const toolfile *t) { return t && object_is_valid(t) && object_class(const_cast<toolfile *>(t)) == g_toolfile_class; }

}  // namespace

// The lock lets one thread make the class while others wait. The pointer is set only after
// registration and stays null when class_new fails, so a later call tries again.
void toolfile_initclass() {
    std::lock_guard<std::mutex> lock(g_class_lock);
    if (g_toolfile_class) return;
    class_record *c = class_new("toolfile", as_method(&toolfile_ctor),
                                as_method(&toolfile_free), static_cast<long>(sizeof(toolfile)),
                                nullptr, atomtype_cant, 0);
    if (!c) return;
    class_register(gensym("box"), c);
    g_toolfile_class = c;
}

long toolfile_flush(toolfile *t) {
    // After a failed write the stream is broken: nothing more reaches the file.
    if (t->error) return -1;
    if (!t->writing || !t->file) return 0;
    int64_t n = t->cursor - t->buffer;
    if (n > 0) {
        int64_t c = n;
        kiv_err e = sysfile_write(t->file, &c, t->buffer);
        // A short write counts as a failure even without an error code: 300 of 512 bytes written
        // with e at 0 breaks the stream and records EIO.
        if (e != 0 || c != n) {
            t->error = -1;
            t_last_write_error = e > 0 ? e : EIO;
            return -1;
        }
    }
    t->cursor = t->buffer;
    return 0;
}

kiv_err toolfile_last_write_error() { return t_last_write_error; }

toolfile *toolfile_open(const char *name, short path, uint32_t type, kiv_err *err) {
    kiv_err dummy;
    if (!err) err = &dummy;
    *err = -1;
    if (!name) return nullptr;
    toolfile *t = toolfile_make();
    if (!t) return nullptr;
    sysfile *f = nullptr;
    kiv_err e;
    if (type == 0) {
        e = services().files.path_opensysfile(name, path, &f, 1);
    } else {
        e = services().files.path_createsysfile(name, path, type, &f);
        if (!e && f) {
            // The file is cut to nothing so that no older bytes stay behind the new ones.
            e = sysfile_seteof(f, 0);
            if (e) {
                sysfile_close(f);
                f = nullptr;
            }
        }
        t->writing = 1;
    }
    if (e || !f) {
        *err = e ? e : -1;
        // t->file is not set yet, so toolfile_free has nothing to flush or close.
        t->writing = 0;
        object_free(t);
        return nullptr;
    }
    t->file = f;
    t->path = path;
    *err = 0;
    return t;
}

toolfile *toolfile_fromsysfile(sysfile *f, short path) {
    if (!f) return nullptr;
    toolfile *t = toolfile_make();
    if (!t) {
        sysfile_close(f);
        return nullptr;
    }
    t->file = f;
    t->path = path;
    return t;
}

long toolfile_readall_imp(toolfile *t) {
    if (t->writing || in_memory(t) || !t->file) return 0;
    // Bytes already buffered but not yet read come first.
    int64_t buffered = t->eof ? 0 : t->readend - t->cursor;
    int64_t length = 0, position = 0;
    if (sysfile_geteof(t->file, &length) != 0 || sysfile_getpos(t->file, &position) != 0) return 1;
    // With 2000 bytes in the file and 100 read after one refill, 412 are still buffered, the
    // position is 512, rest is 1488 and the handle gets 1900 bytes.
    int64_t rest = std::max<int64_t>(0, length - position);
    sysmem_handle *h = sysmem_newhandle(static_cast<uint64_t>(buffered + rest));
    if (!h) return -4;
    if (buffered > 0) std::memcpy(h->data, t->cursor, static_cast<size_t>(buffered));
    int64_t c = rest;
    kiv_err e = sysfile_read(t->file, &c, h->data + buffered);
    // Reaching the end early is no failure, as the length is set from the bytes really read. After
    // any other error the buffered bytes can still be read, but readerror stops further refills.
    if (e != 0 && e != SYSFILE_ERR_EOF) {
        sysmem_freehandle(h);
        t->readerror = 1;
        return 1;
    }
    h->length = buffered + std::max<int64_t>(0, c);
    sysfile_close(t->file);
    t->file = nullptr;
    adopt_memory(t, h, h->length, true);
    return 0;
}

}  // namespace kiv

using namespace kiv;

extern "C" KIV_API toolfile *toolfile_new(const char *name, short path, uint32_t type) {
    return toolfile_open(name, path, type, nullptr);
}

extern "C" KIV_API toolfile *toolfile_frommemory(sysmem_handle *h, int64_t length) {
    if (!h || !block_is_live(h)) return nullptr;
    // A length of -5 becomes 0, and 100 over a 40-byte handle becomes 40, so the cursor cannot run
    // past the data.
    length = std::clamp<int64_t>(length, 0, h->length);
    toolfile *t = toolfile_make();
    if (!t) return nullptr;
    adopt_memory(t, h, length, false);
    return t;
}

extern "C" KIV_API toolfile *toolfile_newfromhandle(sysmem_handle *h, int64_t length) {
    return toolfile_frommemory(h, length);
}

extern "C" KIV_API long toolfile_getc(toolfile *t) {
    if (!usable(t) || t->writing) return -1;
    if (!ensure_bytes(t)) return -1;
    // The byte is unsigned, so 0xFF comes back as 255 and stays distinct from the -1 of the end.
    return *t->cursor++;
}

extern "C" KIV_API long toolfile_fread(toolfile *t, void *buf, long count) {
    if (!usable(t) || t->writing || !buf || count <= 0) return 0;
    auto *out = static_cast<unsigned char *>(buf);
    long got = 0;
    while (got < count && ensure_bytes(t)) {
        // Each round copies what the buffer holds: with 100 bytes buffered, a request for 1000
        // takes 100, 512 and 388.
        long n = static_cast<long>(std::min<int64_t>(count - got, t->readend - t->cursor));
        std::memcpy(out + got, t->cursor, static_cast<size_t>(n));
        t->cursor += n;
        got += n;
    }
    return got;
}

extern "C" KIV_API long toolfile_putc(toolfile *t, long byte) {
    if (!usable(t) || !t->writing || !t->file || t->error) return -1;
    // A full buffer waits for the next byte: the 513th triggers the write of the first 512.
    if (t->cursor >= t->writelimit && toolfile_flush(t) != 0) return -1;
    *t->cursor++ = static_cast<unsigned char>(byte);
    return 0;
}

extern "C" KIV_API long toolfile_fwrite(toolfile *t, const void *bytes, long count) {
    if (!usable(t) || !bytes || count <= 0) return 0;
    const auto *in = static_cast<const unsigned char *>(bytes);
    long stored = 0;
    while (stored < count) {
        if (toolfile_putc(t, in[stored]) != 0) break;
        ++stored;
    }
    // This counts bytes accepted into the buffer; some may not have reached the file yet.
    return stored;
}

extern "C" KIV_API void toolfile_rewind(toolfile *t) {
    if (!usable(t)) return;
    // Pending bytes belong at the old position, so they are written before it moves.
    if (t->writing) toolfile_flush(t);
    if (in_memory(t)) {
        t->cursor = reinterpret_cast<unsigned char *>(t->memory->data);
    } else if (t->file) {
        sysfile_setpos(t->file, SYSFILE_FROMSTART, 0);
        if (!t->writing) {
            t->cursor = t->buffer;
            t->readend = t->buffer;
        }
    }
    // The write error is not cleared: a broken writer stays broken after a rewind.
    t->eof = 0;
    t->readerror = 0;
}

extern "C" KIV_API void toolfile_readall(toolfile *t) {
    if (usable(t)) toolfile_readall_imp(t);
}

extern "C" KIV_API void toolfile_loadtomemory(toolfile *t) { toolfile_readall(t); }

extern "C" KIV_API int64_t toolfile_size(toolfile *t) {
    if (!usable(t)) return 0;
    // This is the size of the whole handle, even when toolfile_frommemory was given a shorter
    // length.
    if (in_memory(t)) return static_cast<int64_t>(sysmem_handlesize(t->memory));
    int64_t length = 0;
    if (!t->file || sysfile_geteof(t->file, &length) != 0) return 0;
    return length;
}

extern "C" KIV_API int64_t toolfile_length(toolfile *t) { return toolfile_size(t); }
