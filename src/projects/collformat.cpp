// The collective file: a header chunk giving the directory's offset, the
// entries' bytes back to back, and a directory chunk naming every entry.
// Chunks are a four-character type and a big-endian u32 size (header
// included); numbers and strings are sub-chunks. The reader checks every
// size against its parent and the file, so a damaged file is refused whole.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kiv/linklist.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysfile.h"
#include "os/os.h"
#include "platform/sysfile_internal.h"
#include "projects/collective.h"

namespace kiv {

namespace {

// Longest string in bytes, not counting its NUL. The reader refuses longer ones and the writer
// cuts to this length, so written strings always pass the reader's check.
constexpr size_t kStringMax = 511;

// Each byte is widened to 32 bits before its shift, so a first byte of 0x80 or more doesn't
// overflow a signed int. Bytes 00 00 01 02 give 258.
uint32_t get_u32(const uint8_t *p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

void put_u32(uint8_t *p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

// Reads exactly n bytes: 0, the file's error, or -1 when it ends first.
long read_exact(sysfile *f, void *buf, int64_t n) {
    // The count goes in as the bytes wanted and comes back as the bytes read. An error is passed
    // on only when bytes are missing; if all n arrived, the result is 0 whatever the call
    // returned.
    int64_t count = n;
    kiv_err e = sysfile_read(f, &count, buf);
    if (e != KIV_ERR_NONE && count != n) return e;
    return count == n ? 0 : -1;
}

// A sub-chunk view over its parent's data: [data, data + length), read from pos.
struct Chunk {
    // The view doesn't own its bytes, so the buffer behind data must outlive it and all sub-chunks
    // taken from it. pos never passes length, which keeps the unsigned length - pos from wrapping.
    uint32_t type = 0;
    const uint8_t *data = nullptr;
    size_t length = 0;
    size_t pos = 0;
};

// The next sub-chunk of a parent: 1 found, 0 exhausted, -1 damaged (a size
// below 8 or past the parent's end).
int next_sub(Chunk &parent, Chunk &out) {
    if (parent.pos >= parent.length) return 0;
    if (parent.length - parent.pos < 8) return -1;
    const uint8_t *h = parent.data + parent.pos;
    uint32_t size = get_u32(h + 4);
    // The size is compared with the bytes left rather than added to pos, so a huge size can't
    // overflow. With length 20 and pos 12, 8 bytes are left and a size of 12 is refused. The
    // minimum of 8 also makes every successful call move forward, so callers' loops end.
    if (size < 8 || size > parent.length - parent.pos) return -1;
    out.type = get_u32(h);
    out.data = h + 8;
    out.length = size - 8;
    out.pos = 0;
    parent.pos += size;
    return 1;
}

bool read_u32(Chunk &c, uint32_t *v) {
    // Four bytes are enough; any further data in the chunk is left unread and is no error.
    if (c.length - c.pos < 4) return false;
    *v = get_u32(c.data + c.pos);
    c.pos += 4;
    return true;
}

// A NUL-terminated string padded to four bytes, at most 511 bytes long.
bool read_string(Chunk &c, symbol **out) {
    const uint8_t *start = c.data + c.pos;
    size_t avail = c.length - c.pos;
    // The search stops at the chunk's end, so a string without a terminator is refused instead of
    // running into the next chunk.
    const void *nul = std::memchr(start, 0, avail);
    if (!nul) return false;
    size_t len = size_t(static_cast<const uint8_t *>(nul) - start);
    if (len > kStringMax) return false;
    char buf[PATH_NAME_MAX];
    std::memcpy(buf, start, len);
    buf[len] = '\0';
    bool high = false;
    for (size_t i = 0; i < len; ++i) high = high || uint8_t(buf[i]) > 127;
    // Plain ASCII is the same in NFC, so only names with a byte above 127 are normalized. This
    // changes buf alone; the distance to advance still comes from the stored length.
    if (high) path_normalize_nfc(buf);
    size_t used = len + 1;
    // Rounds up to a multiple of four, and the outer % 4 adds nothing when it already is one: 5
    // characters use 6 bytes, padded to 8, while 3 use exactly 4.
    used += (4 - used % 4) % 4;
    // The final padding may be absent, so the advance is held to the bytes available and pos stays
    // within length.
    c.pos += used > avail ? avail : used;
    *out = gensym(buf);
    return true;
}

// Fills the entry's fields from one "dire" chunk; false when damaged.
bool read_entry(Chunk &dire, xpcentry *e) {
    // Sub-chunks may come in any order, and a repeated one overwrites the earlier value. A field
    // whose sub-chunk is absent keeps what it held before the call.
    Chunk sub;
    bool named = false;
    for (int r; (r = next_sub(dire, sub)) != 0;) {
        if (r < 0) return false;
        uint32_t v = 0;
        symbol *s = nullptr;
        bool ok = true;
        switch (sub.type) {
            case fourcc("type"):
                ok = read_u32(sub, &v);
                // An "xdll" entry is held in memory as "iLaF", so code using the entries meets one
                // type for both.
                e->type = v == fourcc("xdll") ? fourcc("iLaF") : v;
                break;
            case fourcc("fnam"):
                ok = read_string(sub, &s);
                if (ok) {
                    e->name = s;
                    // The key is the lowered name, built just as append_entry builds it, so read
                    // and newly added entries have matching keys.
                    e->key = gensym(xpcoll_lowerkey(s->name).c_str());
                    named = true;
                }
                break;
            case fourcc("sz32"): ok = read_u32(sub, &e->size); break;
            case fourcc("of32"): ok = read_u32(sub, &e->offset); break;
            case fourcc("vers"): ok = read_u32(sub, &e->version); break;
            case fourcc("rsrc"): ok = read_u32(sub, &e->resourcetype); break;
            case fourcc("rsid"): ok = read_u32(sub, &e->resourceid); break;
            case fourcc("rnam"): ok = read_string(sub, &e->resourcename); break;
            case fourcc("auth"): ok = read_string(sub, &e->author); break;
            case fourcc("crea"): ok = read_u32(sub, &e->creator); break;
            case fourcc("cvrs"): ok = read_u32(sub, &e->creatorversion); break;
            case fourcc("comp"): ok = read_u32(sub, &e->compression); break;
            case fourcc("dcpt"): ok = read_string(sub, &e->decryptor); break;
            case fourcc("flag"): ok = read_u32(sub, &e->flags); break;
            case fourcc("mdat"):
                ok = read_u32(sub, &v);
                e->moddate = v;
                break;
            case fourcc("cksm"): ok = read_u32(sub, &e->checksum); break;
            default: break;  // unknown codes are skipped
        }
        if (!ok) return false;
    }
    // A name is the one field an entry must have; without an "fnam" the whole directory is
    // refused.
    return named;
}

// ---- writing ----

void write_bytes(xpcoll *c, const void *p, int64_t n) {
    // writefailed is sticky: after the first failure nothing more is written, and callers needn't
    // test each write because xpcoll_finishwrite reports the result once.
    if (c->writefailed) return;
    int64_t count = n;
    if (sysfile_write(c->file, &count, p) != KIV_ERR_NONE || count != n) c->writefailed = true;
}

void write_header(xpcoll *c, uint32_t type, uint32_t size) {
    uint8_t h[8];
    put_u32(h, type);
    put_u32(h + 4, size);
    write_bytes(c, h, 8);
}

int64_t position(xpcoll *c) {
    int64_t pos = 0;
    // A failure yields 0 or whatever the call left in pos, so the position means something only
    // while writefailed is clear.
    if (sysfile_getpos(c->file, &pos) != KIV_ERR_NONE) c->writefailed = true;
    return pos;
}

void seek(xpcoll *c, int64_t pos) {
    if (sysfile_setpos_abs(c->file, pos) != KIV_ERR_NONE) c->writefailed = true;
}

void write_u32_chunk(xpcoll *c, uint32_t type, uint32_t v) {
    uint8_t b[12];
    put_u32(b, type);
    // 12 is the whole chunk: 8 bytes of header and 4 of value.
    put_u32(b + 4, 12);
    put_u32(b + 8, v);
    write_bytes(c, b, 12);
}

void write_string_chunk(xpcoll *c, uint32_t type, const char *s) {
    size_t len = std::strlen(s);
    if (len > kStringMax) len = kStringMax;
    size_t body = len + 1;
    body += (4 - body % 4) % 4;
    // The zero fill supplies both the terminator and the padding. "abcd" needs 5 bytes, padded to
    // 8, which makes a 16-byte chunk.
    std::vector<uint8_t> b(8 + body, 0);
    put_u32(b.data(), type);
    put_u32(b.data() + 4, uint32_t(b.size()));
    std::memcpy(b.data() + 8, s, len);
    write_bytes(c, b.data(), int64_t(b.size()));
}

// A container chunk: header with size 0, content, then the size written back.
template <typename F>
void write_container(xpcoll *c, uint32_t type, F content) {
    // The size isn't known until the content is written, so the start is remembered. Content may
    // hold further containers, since each one leaves the position at its own end. An empty
    // container gets size 8, its header alone.
    int64_t p = position(c);
    write_header(c, type, 0);
    content();
    int64_t q = position(c);
    seek(c, p);
    write_header(c, type, uint32_t(q - p));
    // Returns to the end of the content; otherwise the next write would land on top of it.
    seek(c, q);
}

void write_entry(xpcoll *c, xpcentry *e) {
    write_container(c, fourcc("dire"), [&] {
        write_u32_chunk(c, fourcc("type"), e->type);
        // Empty strings and zero optional numbers are left out, which keeps the directory small.
        if (e->name && e->name->name[0]) write_string_chunk(c, fourcc("fnam"), e->name->name);
        write_u32_chunk(c, fourcc("sz32"), e->size);
        write_u32_chunk(c, fourcc("of32"), e->offset);
        write_u32_chunk(c, fourcc("vers"), e->version);
        // The resource type, id and name are stored only for entries of type "rsrc"; on others
        // they are dropped, even when set in memory.
        if (e->type == fourcc("rsrc")) {
            write_u32_chunk(c, fourcc("rsrc"), e->resourcetype);
            write_u32_chunk(c, fourcc("rsid"), e->resourceid);
            if (e->resourcename && e->resourcename->name[0])
                write_string_chunk(c, fourcc("rnam"), e->resourcename->name);
        }
        if (e->author && e->author->name[0]) write_string_chunk(c, fourcc("auth"), e->author->name);
        if (e->creator) write_u32_chunk(c, fourcc("crea"), e->creator);
        if (e->creatorversion) write_u32_chunk(c, fourcc("cvrs"), e->creatorversion);
        if (e->compression) write_u32_chunk(c, fourcc("comp"), e->compression);
        if (e->decryptor && e->decryptor->name[0]) write_string_chunk(c, fourcc("dcpt"), e->decryptor->name);
        write_u32_chunk(c, fourcc("flag"), e->flags);
        // The date is 64 bits in memory but only its low 32 bits are stored.
        write_u32_chunk(c, fourcc("mdat"), uint32_t(e->moddate & 0xffffffffu));
    });
}

// Always 16 bytes, written at the file's start: first with offset 0 to hold the place, then again
// over itself once the directory's offset is known. Entry data therefore begins at byte 16.
void write_collheader(xpcoll *c, uint64_t diroffset) {
    uint8_t b[16];
    put_u32(b, fourcc("kv@c"));
    put_u32(b + 4, 16);
    put_u32(b + 8, uint32_t(diroffset >> 32));
    put_u32(b + 12, uint32_t(diroffset));
    write_bytes(c, b, 16);
}

// Links a new entry at the end of the list, so the directory keeps the order of adding. The caller
// must still set offset and size. A null name becomes an empty one.
xpcentry *append_entry(xpcoll *c, const char *name, uint32_t type, uint32_t flags, uint64_t moddate) {
    xpcentry *e = xpcentry_new();
    if (!e) return nullptr;
    e->owner = c;
    e->name = gensym(name ? name : "");
    e->key = gensym(xpcoll_lowerkey(e->name->name).c_str());
    e->type = type;
    e->flags = flags;
    e->moddate = moddate;
    linklist_append(c->entries, e);
    return e;
}

// Sets apart the temporary names made within one process; being atomic, it gives two threads
// different numbers.
std::atomic<unsigned> g_tempcounter{0};

}  // namespace

// Returns 0, a file error, or -1 for a damaged collective. On failure the entries read so far,
// including a half-filled last one, remain in the list, so the caller mustn't use them as a
// complete directory.
long xpcoll_readdirectory(xpcoll *coll) {
    if (!coll || !coll->file) return -1;
    sysfile *f = coll->file;
    int64_t length = 0;
    if (kiv_err e = sysfile_geteof(f, &length)) return e;
    if (kiv_err e = sysfile_setpos_abs(f, 0)) return e;
    // The header: its type is not checked; its first 8 data bytes give the directory.
    uint8_t h[16];
    if (long e = read_exact(f, h, 8)) return e;
    uint32_t hsize = get_u32(h + 4);
    if (hsize < 16 || int64_t(hsize) > length) return -1;
    if (long e = read_exact(f, h + 8, 8)) return e;
    uint64_t diroffset = (uint64_t(get_u32(h + 8)) << 32) | get_u32(h + 12);
    // Testing the offset first keeps the subtraction from wrapping. In a 100-byte file an offset
    // of 95 leaves 5 bytes, too few for a chunk header, and is refused.
    if (diroffset > uint64_t(length) || uint64_t(length) - diroffset < 8) return -1;
    if (kiv_err e = sysfile_setpos_abs(f, int64_t(diroffset))) return e;
    uint8_t dh[8];
    if (long e = read_exact(f, dh, 8)) return e;
    uint32_t dsize = get_u32(dh + 4);
    // The size is checked against the file before body is allocated, so a damaged size can't ask
    // for more memory than the file is long.
    if (get_u32(dh) != fourcc("dlst") || dsize < 8 || uint64_t(dsize) > uint64_t(length) - diroffset) return -1;
    std::vector<uint8_t> body(dsize - 8);
    if (!body.empty())
        if (long e = read_exact(f, body.data(), int64_t(body.size()))) return e;
    Chunk dlst;
    dlst.type = fourcc("dlst");
    dlst.data = body.data();
    dlst.length = body.size();
    Chunk sub;
    for (int r; (r = next_sub(dlst, sub)) != 0;) {
        if (r < 0) return -1;
        if (sub.type != fourcc("dire")) continue;
        xpcentry *e = xpcentry_new();
        if (!e) return -1;
        e->owner = coll;
        linklist_append(coll->entries, e);
        if (!read_entry(sub, e)) return -1;
        // The entry's bytes must lie inside the collective.
        if (uint64_t(e->offset) + e->size > uint64_t(length)) return -1;
    }
    return 0;
}

}  // namespace kiv

using namespace kiv;

extern "C" {

// On success *out is a collective ready for adding, positioned just after its header. On failure
// *out is null if out was given.
KIV_API short xpcoll_create(const char *name, short path, xpcoll **out) {
    if (out) *out = nullptr;
    if (!name || !*name || !out) return -1;
    char target[PATH_NAME_MAX] = "";
    char leaf[PATH_NAME_MAX] = "";
    path_getleafname(name, leaf);
    int err = -1;
    if (path_toabsolutesystempath(path, name, target) == 0 && target[0]) {
        // Written beside the target and put in its place by xpcoll_finishwrite.
        std::string t(target);
        // Keeps the final slash: "/a/b" gives "/a/". Without a slash, npos + 1 wraps to 0 and the
        // folder is empty.
        std::string folder = t.substr(0, t.find_last_of('/') + 1);
        std::string temp = folder + "." + leaf + ".kivtmp-" + symbol_unique()->name + "-" +
                           std::to_string(g_tempcounter.fetch_add(1));
        sysfile *f = nullptr;
        err = sysfile_opennative(temp.c_str(), os::file_access_readwrite, os::file_create_new, &f);
        if (err == 0 && f) {
            xpcoll *c = xpcoll_new(gensym(leaf), path, f, 0);
            if (!c) {
                sysfile_close(f);
                os::file_remove(temp.c_str());
                error("%s: can't create file error %d", name, -1);
                return -1;
            }
            // A non-null writetemp tells xpcoll_finishwrite that there is a file to put in place.
            // Both strings belong to the collective until that call deletes them.
            c->writetemp = new std::string(temp);
            c->writetarget = new std::string(target);
            write_collheader(c, 0);
            *out = c;
            return 0;
        }
    }
    error("%s: can't create file error %d", name, err);
    return -1;
}

// Copies the whole of src to the collective's current position and records it. A write failure
// still returns an entry, so success is known only from xpcoll_finishwrite.
KIV_API xpcentry *xpcoll_addsysfile(xpcoll *coll, const char *name, sysfile *src, uint32_t type, uint64_t moddate,
                                    uint32_t flags) {
    if (!coll || !coll->file || !src) return nullptr;
    int64_t pos = position(coll), len = 0;
    // Nothing has been written yet, so an unreadable source returns null without spoiling the
    // collective.
    if (sysfile_geteof(src, &len) != KIV_ERR_NONE || sysfile_setpos_abs(src, 0) != KIV_ERR_NONE) return nullptr;
    // Offsets and sizes are 32 bits in the directory.
    if (pos < 0 || uint64_t(pos) + uint64_t(len) > 0xffffffffull) {
        coll->writefailed = true;
        return nullptr;
    }
    if (!coll->writefailed && sysfile_spoolcopy(src, coll->file, len) != KIV_ERR_NONE) coll->writefailed = true;
    // Catches a copy that moved the file by other than len bytes, which would make this entry's
    // size and later offsets wrong.
    if (position(coll) != pos + len) coll->writefailed = true;
    xpcentry *e = append_entry(coll, name, type, flags, moddate);
    if (!e) return nullptr;
    e->offset = uint32_t(pos);
    e->size = uint32_t(len);
    return e;
}

KIV_API xpcentry *xpcoll_addhandle(xpcoll *coll, sysmem_handle *h, const char *name, uint32_t type,
                                   uint32_t restype, short resid, uint32_t flags, uint64_t moddate) {
    if (!coll || !coll->file || !h) return nullptr;
    int64_t pos = position(coll);
    int64_t len = int64_t(sysmem_handlesize(h));
    if (pos < 0 || uint64_t(pos) + uint64_t(len) > 0xffffffffull) {
        coll->writefailed = true;
        return nullptr;
    }
    int64_t count = len;
    // After an earlier failure the write is skipped and count keeps the full length; the entry is
    // still made, but the collective can no longer finish successfully.
    if (coll->writefailed || sysfile_write(coll->file, &count, h->data) != KIV_ERR_NONE || count != len) {
        coll->writefailed = true;
        if (count < 0) count = 0;
    }
    // A nonzero resource type marks the entry hidden, on top of the caller's flags.
    xpcentry *e = append_entry(coll, name, type, restype ? flags | XPCENTRY_HIDDEN : flags, moddate);
    if (!e) return nullptr;
    e->offset = uint32_t(pos);
    e->size = uint32_t(count);
    e->resourcetype = restype;
    // Going through 16 unsigned bits avoids sign extension: an id of -1 is stored as 65535, not
    // 0xFFFFFFFF.
    e->resourceid = uint16_t(resid);
    return e;
}

// Ends writing, whether or not it succeeds: the file is closed and cleared, so a second call
// returns -1. The collective must be positioned at the end of its data on entry, because the
// directory is written there.
KIV_API short xpcoll_finishwrite(xpcoll *coll) {
    if (!coll || !coll->file) return -1;
    int64_t d = position(coll);
    seek(coll, 0);
    write_collheader(coll, uint64_t(d));
    // Back to the end of the data, or the directory would overwrite the first entry.
    seek(coll, d);
    write_container(coll, fourcc("dlst"), [&] {
        for (xpcentry *e : xpcoll_items<xpcentry>(coll->entries)) write_entry(coll, e);
    });
    // The bytes are synced before the new file replaces the old, so the target isn't exchanged for
    // one whose contents haven't been flushed.
    if (coll->writetemp && !coll->writefailed && sysfile_sync(coll->file) != KIV_ERR_NONE) coll->writefailed = true;
    sysfile_close(coll->file);
    coll->file = nullptr;
    short result = coll->writefailed ? -1 : 0;
    if (coll->writetemp) {
        // The target is touched only when every step before succeeded. Otherwise the temporary
        // file is removed and any earlier collective at that path stays as it was.
        if (result == 0 && os::file_replace_with(coll->writetemp->c_str(), coll->writetarget->c_str()) != 0)
            result = -1;
        if (result != 0) {
            os::file_remove(coll->writetemp->c_str());
            error("%s: error writing collective", coll->name ? coll->name->name : "");
        }
        delete coll->writetemp;
        delete coll->writetarget;
        coll->writetemp = coll->writetarget = nullptr;
    }
    return result;
}

}  // extern "C"
