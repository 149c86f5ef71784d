// Sound-file headers: the AIFF/AIFF-C, WAVE and NeXT readers and writers.
//
// Sizes and counts read from a file are never trusted: a chunk copied into a
// block must lie inside the file, and the marker walk stays inside the copied
// block, so a crafted header can neither make a large allocation nor lead a
// read or write outside the block.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "files/sndfile_internal.h"
#include "kiv/filetypes.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/sysmem.h"

namespace kiv::files {
namespace {

// Packs the four characters with the first in the top byte, the same order be32 uses, so an id
// read from a file compares directly with code("FORM"). The parameter is an array of five, so only
// a four-character literal plus its terminator is accepted.
constexpr uint32_t code(const char (&s)[5]) {
    return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 | uint32_t(uint8_t(s[2])) << 8 |
           uint32_t(uint8_t(s[3]));
}

// Assembling the value byte by byte gives the same result on either host order and needs no
// alignment of p.
uint32_t be32(const unsigned char *p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}
uint16_t be16(const unsigned char *p) { return uint16_t(p[0] << 8 | p[1]); }
uint32_t le32(const unsigned char *p) {
    return uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | uint32_t(p[0]);
}
uint16_t le16(const unsigned char *p) { return uint16_t(p[1] << 8 | p[0]); }

void put_be32(unsigned char *p, uint32_t v) {
    p[0] = uint8_t(v >> 24), p[1] = uint8_t(v >> 16), p[2] = uint8_t(v >> 8), p[3] = uint8_t(v);
}
void put_be16(unsigned char *p, uint32_t v) { p[0] = uint8_t(v >> 8), p[1] = uint8_t(v); }
void put_le32(unsigned char *p, uint32_t v) {
    p[0] = uint8_t(v), p[1] = uint8_t(v >> 8), p[2] = uint8_t(v >> 16), p[3] = uint8_t(v >> 24);
}
void put_le16(unsigned char *p, uint32_t v) { p[0] = uint8_t(v), p[1] = uint8_t(v >> 8); }
void put_code(unsigned char *p, uint32_t c) { put_be32(p, c); }

// Host-order stores into a chunk copy (the copy's fields are turned to host order).
void host16(unsigned char *p) {
    // The value is read and stored back in place, so on a little-endian host a second call on the
    // same field would swap it back. Convert each field exactly once.
    uint16_t v = be16(p);
    std::memcpy(p, &v, 2);
}
void host32(unsigned char *p) {
    uint32_t v = be32(p);
    std::memcpy(p, &v, 4);
}

// Reads up to n bytes; answers the count read.
int64_t read_bytes(sysfile *f, void *buf, int64_t n) {
    // count goes in as the wanted size and comes back as the amount done. The clamp keeps the
    // answer within 0 to n, so callers can compare it with n to notice a short read.
    int64_t count = n;
    if (sysfile_read(f, &count, buf) != 0 && count > n) count = 0;
    return std::clamp<int64_t>(count, 0, n);
}

int64_t position(sysfile *f) {
    int64_t pos = 0;
    sysfile_getpos(f, &pos);
    return pos;
}

int64_t length(sysfile *f) {
    int64_t eof = 0;
    sysfile_geteof(f, &eof);
    return eof;
}

void seek(sysfile *f, int64_t pos) { sysfile_setpos(f, SYSFILE_FROMSTART, pos); }

// Skips a chunk's payload and its pad byte.
void skip_payload(sysfile *f, int64_t payload_start, uint32_t size) {
    // Chunks start at even offsets: a payload at 20 with size 5 ends at 25 and the next chunk is
    // looked for at 26. The sum is made in 64 bits, so a size near 4 GB does not wrap.
    seek(f, payload_start + int64_t(size) + (size & 1));
}

// Copies the chunk starting at chunk_start (its header included) into a new
// zeroed block of at least minimum bytes. Null, and nothing read, when the chunk
// runs past the end of the file or the block cannot be made.
unsigned char *copy_chunk(sysfile *f, int64_t chunk_start, uint32_t size, int64_t minimum, int64_t *got) {
    // The size field leaves out the 8 header bytes, which are copied too; widening first keeps the
    // sum from wrapping.
    int64_t whole = int64_t(size) + 8;
    *got = 0;
    if (whole > length(f) - chunk_start) return nullptr;
    // The zeroed tail up to minimum lets the converters reach their fixed fields even when the
    // chunk is shorter than that. The caller owns the block and releases it with sysmem_freeptr.
    auto *block = static_cast<unsigned char *>(sysmem_newptrclear(uint64_t(std::max(whole, minimum))));
    if (!block) return nullptr;
    // The caller has already read the 8-byte header, so the position must go back for the copy to
    // include it.
    seek(f, chunk_start);
    *got = read_bytes(f, block, whole);
    return block;
}

// Takes no length, because it relies on copy_chunk having made at least 28 bytes. Offsets count
// from the chunk header, so b + 4 is the size field; bytes 8 to 13 are left as they are.
void convert_inst(unsigned char *b) {
    host32(b + 4);
    host16(b + 14);  // gain
    host16(b + 16);  // sustain loop: play mode, begin and end marker ids
    host16(b + 18);
    host16(b + 20);
    // The release loop stays big-endian, as in the file.
}

// Turns the markers to host order, walking only the got bytes that were read;
// the count keeps only the markers that lie whole inside them.
void convert_markers(unsigned char *b, int64_t got) {
    host32(b + 4);
    // Without the whole two-byte count there is no marker list. Zeroing the count makes the block
    // read as an empty one.
    if (got < 10) {
        std::memset(b + 8, 0, 2);
        return;
    }
    // The count is taken while still big-endian and stays so in the block until the number of
    // converted markers replaces it after the loop.
    uint16_t count = be16(b + 8);
    uint16_t done = 0;
    int64_t at = 10;
    while (done < count) {
        // A marker is a 2-byte id, a 4-byte position, a length byte and the text. These first 7
        // bytes must be present before the length at offset 6 can be read.
        if (at + 7 > got) break;
        int64_t text = b[at + 6];
        int64_t next = at + 6 + 1 + text;
        // Length byte and text together fill an even number of bytes. At offset 10, a 4-character
        // text ends at 21 and the next marker starts at 22; a 3-character text ends at 20 and
        // needs no pad.
        if ((1 + text) & 1) ++next;
        // The test leaves out the pad byte, so a last marker whose pad is absent still counts as
        // whole.
        if (at + 6 + 1 + text > got) break;
        host16(b + at);
        host32(b + at + 2);
        ++done;
        at = next;
    }
    std::memcpy(b + 8, &done, 2);
}

int32_t rate_to_int(double rate) {
    // Converting a double outside the int32 range is undefined, so such rates become 0. The test
    // is written as a negated "inside" so that NaN, which fails both comparisons, lands here too.
    if (!(rate > double(std::numeric_limits<int32_t>::min()) && rate < double(std::numeric_limits<int32_t>::max())))
        return 0;
    return int32_t(rate);
}

// Walks the chunks from the start of the file, filling d as they turn up, so their order is free.
// The marker and instrument blocks pass to d and are not released on an error return.
short parse_aiff(sysfile *f, sndfile_description *d) {
    d->format = code("NONE");
    // Both pointers must be null before the walk, since a repeated chunk frees whatever they hold.
    // Blocks that d held before the call are not freed here.
    d->inst = nullptr;
    d->markers = nullptr;
    bool sowt = false;
    short err = 0;
    const int64_t eof = length(f);
    seek(f, 0);
    for (;;) {
        int64_t start = position(f);
        if (start >= eof) break;
        unsigned char head[8];
        // Fewer than 8 bytes left cannot form a chunk header; the walk ends without an error.
        if (read_bytes(f, head, 8) < 8) break;
        uint32_t id = be32(head), size = be32(head + 4);
        int64_t payload = start + 8;
        if (id == code("FORM")) {
            // Only the form type is consumed, not the FORM payload, so the next pass starts at the
            // first chunk inside it.
            unsigned char form[4];
            if (read_bytes(f, form, 4) < 4) break;
            if (be32(form) != code("AIFF") && be32(form) != code("AIFC")) {
                err = -1;
                break;
            }
        } else if (id == code("COMM")) {
            // The buffer holds the header and the first 24 payload bytes, enough to reach the
            // compression type at offset 26. A shorter chunk leaves zeros in the remaining fields.
            unsigned char c[32] = {};
            seek(f, start);
            read_bytes(f, c, std::min<int64_t>(int64_t(size) + 8, 32));
            d->channels = int16_t(be16(c + 8));
            // Bits become bytes: 16 gives 2 and 24 gives 3.
            d->samplesize = uint64_t(int64_t(int16_t(be16(c + 14)) >> 3));
            d->samplerate = rate_to_int(extended_read(c + 16));
            // The plain AIFF payload is 18 bytes; anything longer carries a compression type. For
            // the types other than NONE that type sets the sample size, overriding the bit count:
            // a ulaw file that states 16 bits still gets 1 byte per sample.
            if (size > 18) {
                uint32_t compression = be32(c + 26);
                int64_t bytes = int64_t(d->samplesize);
                if (compression == code("NONE")) {
                    d->samplesize = (bytes == 1 || bytes == 2) ? uint64_t(bytes) : 2;
                } else if (compression == code("sowt")) {
                    d->samplesize = 2;
                    sowt = true;
                } else if (compression == code("in24") || compression == code("IN24")) {
                    d->samplesize = 3;
                } else if (compression == code("in32") || compression == code("IN32")) {
                    d->samplesize = 4;
                } else if (compression == code("fl32") || compression == code("FL32")) {
                    d->format = code("FL32"), d->samplesize = 4;
                } else if (compression == code("fl64") || compression == code("FL64")) {
                    d->format = code("FL64"), d->samplesize = 8;
                } else if (compression == code("ulaw") || compression == code("ULAW")) {
                    d->format = code("ULAW"), d->samplesize = 1;
                } else if (compression == code("alaw") || compression == code("ALAW")) {
                    d->format = code("ALAW"), d->samplesize = 1;
                } else {
                    // An unknown compression leaves the whole chunk walk, not just this chunk, and
                    // the call fails.
                    err = -1;
                    break;
                }
            }
            skip_payload(f, payload, size);
        } else if (id == code("SSND")) {
            // The offset and block-size fields are skipped, not applied.
            d->datasize = size >= 8 ? uint64_t(size - 8) : 0;
            // With the chunk at 100, the payload is at 108 and the sound at 116.
            d->dataoffset = payload + 8;
            skip_payload(f, payload, size);
        } else if (id == code("MARK") || id == code("INST")) {
            bool mark = id == code("MARK");
            int64_t got = 0;
            unsigned char *block = copy_chunk(f, start, size, mark ? 272 : 28, &got);
            // err is still 0 here, so what the earlier chunks gave stands.
            if (!block) break;  // a chunk past the end of the file ends the reading
            if (mark) {
                convert_markers(block, got);
                // When a chunk is repeated the last one wins, and the earlier block is released
                // first.
                if (d->markers) sysmem_freeptr(d->markers);
                d->markers = reinterpret_cast<char *>(block);
            } else {
                convert_inst(block);
                if (d->inst) sysmem_freeptr(d->inst);
                d->inst = reinterpret_cast<char *>(block);
            }
            seek(f, payload + int64_t(size));
        } else {
            skip_payload(f, payload, size);
        }
    }
    // Only sowt marks the samples as little-endian.
    d->bigendian = sowt ? 0 : 1;
    return err;
}

// c points at the fmt payload, past the chunk header, and must have 40 readable bytes, because an
// extensible format is read up to offset 39.
void wave_parse(const unsigned char *c, sndfile_description *d) {
    d->channels = le16(c + 2);
    d->samplerate = int32_t(le32(c + 4));
    d->samplesize = le16(c + 14) / 8;
    // Uses d->samplesize, so it may be called only after that is set: tag 1 means unsigned samples
    // at 1 byte and signed ones otherwise, and tag 3 is FL64 at 8 bytes and FL32 otherwise.
    auto by_tag = [d](uint32_t tag) -> uint32_t {
        switch (tag) {
        case 1: return d->samplesize == 1 ? code("UNSN") : code("NONE");
        case 3: return d->samplesize == 8 ? code("FL64") : code("FL32");
        case 6: return code("ALAW");
        case 7: return code("ULAW");
        default: return 0;
        }
    };
    uint16_t tag = le16(c);
    if (tag != 0xFFFE) {
        uint32_t format = by_tag(tag);
        if (!format) {
            error("wave_parse: unknown WAVE_FORMAT_EXTENSIBLE SubFormat");
            format = code("????");
        }
        d->format = format;
        return;
    }
    static const unsigned char tail[8] = {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    const unsigned char *guid = c + 24;
    uint32_t first = le32(guid);
    uint16_t second = le16(guid + 4), third = le16(guid + 6);
    bool tail_ok = std::memcmp(guid + 8, tail, 8) == 0;
    // Accepts a subformat only when every part after the first field matches; the first field then
    // serves as an ordinary format tag.
    auto match = [&](uint32_t a, uint16_t b, uint16_t cc) -> uint32_t {
        if (!tail_ok || b != 0 || cc != 0x0010) return 0;
        return (a == 1 || a == 3 || a == 6 || a == 7) ? by_tag(a) : 0;
    };
    // Tried first with the fields little-endian, then with all three swapped. Leading bytes 00 00
    // 00 01 read as 0x01000000, which fails, and become 1 after the swap.
    uint32_t format = match(first, second, third);
    if (!format)
        format = match(__builtin_bswap32(first), __builtin_bswap16(second), __builtin_bswap16(third));
    d->format = format ? format : code("????");
}

short parse_wave(sysfile *f, sndfile_description *d) {
    d->format = code("NONE");
    const int64_t eof = length(f);
    seek(f, 0);
    while (position(f) < eof) {
        int64_t start = position(f);
        unsigned char head[8];
        if (read_bytes(f, head, 8) < 8) break;
        uint32_t id = be32(head), size = le32(head + 4);
        int64_t payload = start + 8;
        if (id == code("RIFF")) {
            // As with FORM, only the form type is consumed, so the walk goes on with the chunks
            // inside RIFF.
            unsigned char form[4];
            if (read_bytes(f, form, 4) < 4) break;
            if (be32(form) != code("WAVE")) return -1;
        } else if (id == code("fmt ")) {
            // The buffer takes the 8-byte header and the 40-byte extensible payload; a longer fmt
            // chunk is refused rather than cut. A shorter one leaves zeros behind it.
            if (int64_t(size) + 8 > 48) return -1;
            unsigned char c[48] = {};
            seek(f, start);
            read_bytes(f, c, int64_t(size) + 8);
            wave_parse(c + 8, d);
            skip_payload(f, payload, size);
        } else if (id == code("data")) {
            d->datasize = size;
            d->dataoffset = payload;
            skip_payload(f, payload, size);
        } else {
            skip_payload(f, payload, size);
        }
    }
    return 0;
}

short parse_next(sysfile *f, sndfile_description *d) {
    unsigned char h[24] = {};
    seek(f, 0);
    if (read_bytes(f, h, 24) < 24 || be32(h) != code(".snd")) return -1;
    uint32_t offset = be32(h + 4), size = be32(h + 8), encoding = be32(h + 12);
    d->dataoffset = offset;
    // An all-ones size means the length is not stated, so the data runs to the end of the file:
    // 1024 bytes with offset 24 give 1000. An offset past the end gives 0.
    if (size == 0xFFFFFFFFu)
        d->datasize = uint64_t(std::max<int64_t>(length(f) - int64_t(offset), 0));
    else
        d->datasize = size;
    // Indexed by encoding - 1, so encoding 3 is NONE with 2 bytes. The encoding choice in
    // sndfile_writeheader is the reverse of this table and must change with it.
    static const struct {
        const char *format;
        uint64_t size;
    } encodings[] = {{"ULAW", 1}, {"NONE", 1}, {"NONE", 2}, {"NONE", 3}, {"NONE", 4}, {"FL32", 4}, {"FL64", 8}};
    if (encoding >= 1 && encoding <= 7) {
        const auto &e = encodings[encoding - 1];
        d->format = be32(reinterpret_cast<const unsigned char *>(e.format));
        d->samplesize = e.size;
    } else {
        d->format = code("NONE");
        // A sample size of 0 makes sndfile_parse reject the file, which is how an unknown encoding
        // fails.
        d->samplesize = 0;
    }
    d->samplerate = int32_t(be32(h + 16));
    d->channels = int32_t(be32(h + 20));
    d->bigendian = 1;
    return 0;
}

}  // namespace

// Decodes an 80-bit extended number: sign, 15-bit exponent with bias 16383, and a 64-bit mantissa
// with an explicit leading bit, taken in two halves. For 40 0E AC 44 and zeros the exponent is 15,
// and 0xAC440000 scaled by 2^(15-31) is 44100.
double extended_read(const unsigned char *b) {
    static const unsigned char zero[10] = {};
    if (std::memcmp(b, zero, 10) == 0) return 0;
    int exponent = be16(b) & 0x7FFF;
    // This exponent marks infinity and NaN; both come out as 1, whatever the sign.
    if (exponent == 0x7FFF) return 1;
    double value = std::ldexp(double(be32(b + 2)), exponent - 16383 - 31) +
                   std::ldexp(double(be32(b + 6)), exponent - 16383 - 63);
    return (b[0] & 0x80) ? -value : value;
}

void extended_write(double value, unsigned char *b) {
    std::memset(b, 0, 10);
    // Zero, infinity and NaN are all left as ten zero bytes, which extended_read turns back into
    // 0.
    if (value == 0 || !std::isfinite(value)) return;
    double magnitude = std::fabs(value);
    int exponent = int(std::floor(std::log2(magnitude)));
    // Brings the leading bit to bit 31, so high fills the upper mantissa word and the remaining
    // fraction the lower. 44100 has exponent 15 and scales to 0xAC440000 with nothing left over.
    double scaled = std::ldexp(magnitude, 31 - exponent);
    double high = std::floor(scaled);
    double low = std::floor((scaled - high) * 4294967296.0);
    put_be16(b, uint32_t(exponent + 16383) | (value < 0 ? 0x8000u : 0u));
    put_be32(b + 2, uint32_t(high));
    put_be32(b + 6, uint32_t(low));
}

short sndfile_parse(sysfile *f, uint32_t type, sndfile_description *d) {
    d->filetype = type;
    short err;
    if (type == code("WAVE") || type == code(".WAV"))
        err = parse_wave(f, d);
    else if (type == code("AIFF") || type == code("AIFC"))
        err = parse_aiff(f, d);
    else if (type == code("NxTS") || type == code("ULAW"))
        err = parse_next(f, d);
    else
        return -1;
    if (err) return err;
    // A zero or negative channel count or sample size is no sound file.
    if (d->channels <= 0 || int64_t(d->samplesize) <= 0) return -1;
    return 0;
}

}  // namespace kiv::files

using kiv::files::code;

extern "C" {

short sndfile_readinfo(const char *name, short path, uint32_t type, sndfile_description *d) {
    if (!name || !d) return -1;
    if (type == 0) {
        // The content decides: AIFF (and AIFF-C), WAVE and NeXT are recognised
        // by their first bytes; anything else stays unknown.
        static const uint32_t sound[] = {code("AIFF"), code("WAVE"), code("NxTS")};
        uint32_t found = 0;
        // If nothing is recognised type stays 0, and sndfile_parse then answers -1 for it.
        if (fileformat_sniff(name, path, &found, sound, 3) == 1) type = found;
    }
    sysfile *f = nullptr;
    if (path_opensysfile(name, path, &f, 1) != 0 || !f) return -1;
    short err = kiv::files::sndfile_parse(f, type, d);
    // Closed before err is looked at, so the failing path releases the file too.
    sysfile_close(f);
    if (err) return err;
    // At most 127 characters are copied, and strncpy adds no terminator to a longer name, hence
    // the store that follows.
    std::strncpy(d->name, name, 127);
    d->name[127] = 0;
    d->framesize = uint64_t(d->channels) * d->samplesize;
    // Counts whole frames only: 4003 bytes of 2-channel, 2-byte sound have 4-byte frames and give
    // 1000.
    d->framecount = d->datasize / d->framesize;
    return 0;
}

short sndfile_info(const char *name, short path, uint32_t type, sndfile_description *d) {
    return sndfile_readinfo(name, path, type, d);
}

// Builds the complete header in memory and writes it at the current file position. It neither
// seeks nor writes samples, so the caller places the file first and appends the data after it.
short sndfile_writeheader(sysfile *f, uint32_t type, int32_t datasize, int32_t channels, int32_t samplesize,
                          int32_t samplerate, uint32_t format) {
    using namespace kiv::files;
    // 72 bytes is the longest header, the AIFF-C one. Fields not stored below, such as the SSND
    // offset and block size, rely on this zeroing.
    unsigned char h[72] = {};
    int64_t n = 0;
    int64_t frame = int64_t(samplesize) * channels;
    // A zero channel count or sample size gives 0 frames instead of a division by zero.
    uint32_t frames = frame ? uint32_t(int32_t(datasize / frame)) : 0;
    uint32_t tag = (format == code("FL32") || format == code("FL64")) ? 3
                   : format == code("ALAW")                           ? 6
                   : format == code("ULAW")                           ? 7
                                                                      : 1;
    if (type == code("AIFF") && format == code("NONE")) {
        n = 54;
        // The FORM size leaves out its own 8-byte header: 54 - 8 is 46 plus the data. The SSND
        // size further down adds 8 for its offset and block-size fields.
        put_code(h, code("FORM")), put_be32(h + 4, uint32_t(datasize) + 46), put_code(h + 8, code("AIFF"));
        put_code(h + 12, code("COMM")), put_be32(h + 16, 18), put_be16(h + 20, uint32_t(channels));
        put_be32(h + 22, frames), put_be16(h + 26, uint32_t(samplesize * 8));
        extended_write(samplerate, h + 28);
        put_code(h + 38, code("SSND")), put_be32(h + 42, uint32_t(datasize) + 8);
    } else if (type == code("AIFF")) {
        n = 72;
        // These four formats are written with lower-case types, and parse_aiff accepts either
        // case. Any other format code is stored unchanged as the compression type.
        uint32_t compression = format == code("FL32")   ? code("fl32")
                               : format == code("FL64") ? code("fl64")
                               : format == code("ULAW") ? code("ulaw")
                               : format == code("ALAW") ? code("alaw")
                                                        : format;
        put_code(h, code("FORM")), put_be32(h + 4, uint32_t(datasize) + 64), put_code(h + 8, code("AIFC"));
        put_code(h + 12, code("FVER")), put_be32(h + 16, 4), put_be32(h + 20, 0xA2805140u);
        // The 24 bytes are the 18 plain ones, the compression type and two zero bytes for an empty
        // name.
        put_code(h + 24, code("COMM")), put_be32(h + 28, 24), put_be16(h + 32, uint32_t(channels));
        // The bit count is written as 16 whatever samplesize is.
        put_be32(h + 34, frames), put_be16(h + 38, 16);
        extended_write(samplerate, h + 40);
        put_code(h + 50, compression);
        put_code(h + 56, code("SSND")), put_be32(h + 60, uint32_t(datasize) + 8);
    } else if (type == code("WAVE")) {
        // More than two channels need the 40-byte fmt payload, with its channel mask and
        // subformat. The RIFF size is again the header length less 8: 60 or 38, plus the data.
        bool extensible = channels > 2;
        n = extensible ? 68 : 46;
        put_code(h, code("RIFF")), put_le32(h + 4, uint32_t(datasize) + (extensible ? 60 : 38));
        put_code(h + 8, code("WAVE")), put_code(h + 12, code("fmt "));
        put_le32(h + 16, extensible ? 40 : 18), put_le16(h + 20, extensible ? 0xFFFE : tag);
        put_le16(h + 22, uint32_t(channels)), put_le32(h + 24, uint32_t(samplerate));
        // Bytes per second, multiplied in 64 bits before the cut to the 32-bit field: 2 channels
        // of 2 bytes at 44100 give 176400.
        put_le32(h + 28, uint32_t(int64_t(channels) * samplesize * samplerate));
        put_le16(h + 32, uint32_t(samplesize * channels)), put_le16(h + 34, uint32_t(samplesize * 8));
        if (extensible) {
            static const unsigned char tail[8] = {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
            // 22 is the length of the extension after this field: 40 payload bytes less the first
            // 18.
            put_le16(h + 36, 22), put_le16(h + 38, uint32_t(samplesize * 8));
            // Sets one low bit per channel, so 6 channels give 0x3F. The remainder keeps the shift
            // below 32, where it would be undefined; 32 channels give an empty mask.
            put_le32(h + 40, (1u << (uint32_t(channels) % 32)) - 1);
            // The plain format tag becomes the first subformat field, stored little-endian, so
            // wave_parse matches it without swapping.
            put_le32(h + 44, tag), put_le16(h + 48, 0), put_le16(h + 50, 0x0010);
            std::memcpy(h + 52, tail, 8);
            put_code(h + 60, code("data")), put_le32(h + 64, uint32_t(datasize));
        } else {
            put_code(h + 38, code("data")), put_le32(h + 42, uint32_t(datasize));
        }
    } else if (type == code("ULAW")) {
        n = 24;
        // The format decides before the sample size, so FL32 gives 6 and not the 5 of a 4-byte
        // integer. A size outside 1 to 4 falls back to 3.
        uint32_t encoding = format == code("ULAW")   ? 1
                            : format == code("FL32") ? 6
                            : format == code("FL64") ? 7
                            : samplesize == 1        ? 2
                            : samplesize == 2        ? 3
                            : samplesize == 3        ? 4
                            : samplesize == 4        ? 5
                                                     : 3;
        // The data offset equals the header length, so the samples follow immediately.
        put_code(h, code(".snd")), put_be32(h + 4, 24), put_be32(h + 8, uint32_t(datasize));
        put_be32(h + 12, encoding), put_be32(h + 16, uint32_t(samplerate)), put_be32(h + 20, uint32_t(channels));
    } else {
        return -1;
    }
    if (!f) return -1;
    int64_t count = n;
    // A write that reports success but stores fewer than n bytes also counts as a failure.
    if (sysfile_write(f, &count, h) != 0 || count != n) return -1;
    return 0;
}

}  // extern "C"
