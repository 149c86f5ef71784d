// Sound-file headers: the writers byte for byte, the readers on files built
// byte by byte, and crafted chunk sizes that must stay inside the file.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "files/sndfile_internal.h"
#include "kiv/kiv.h"
#include "support/support.h"
#include "support/tempfolder.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Packs four characters with the first in the top byte, so "WAVE" becomes 0x57415645. The array
// reference takes exactly four characters and the terminator, so a code of another length does not
// compile.
constexpr uint32_t code(const char (&s)[5]) {
    return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 | uint32_t(uint8_t(s[2])) << 8 |
           uint32_t(uint8_t(s[3]));
}

// Appends the characters without a terminator. A text that carries its own length byte goes in
// through a std::string of stated length.
void add(Bytes &b, const std::string &s) { b.insert(b.end(), s.begin(), s.end()); }
void be32(Bytes &b, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(uint8_t(v >> s));
}
// Only the low 16 bits are kept, so a negative gain can be passed as its 16-bit pattern, such as
// 0xFFFA for -6.
void be16(Bytes &b, uint32_t v) { b.push_back(uint8_t(v >> 8)), b.push_back(uint8_t(v)); }
void le32(Bytes &b, uint32_t v) {
    for (int s = 0; s < 32; s += 8) b.push_back(uint8_t(v >> s));
}
void le16(Bytes &b, uint32_t v) { b.push_back(uint8_t(v)), b.push_back(uint8_t(v >> 8)); }
// The first byte is widened before its shift because as an int a value of 0x80 or more would run
// into the sign bit. The caller must have four bytes at p.
uint32_t rd_be32(const unsigned char *p) { return uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }
uint32_t rd_le32(const unsigned char *p) { return uint32_t(p[3]) << 24 | p[2] << 16 | p[1] << 8 | p[0]; }
uint16_t rd_le16(const unsigned char *p) { return uint16_t(p[1] << 8 | p[0]); }

// A chunk: identifier, size (big- or little-endian), payload, pad byte.
Bytes chunk(const std::string &id, const Bytes &payload, bool big = true) {
    Bytes b;
    add(b, id);
    // The size counts the payload but not the pad byte: a payload of 9 bytes is stored with size 9
    // and takes 8 + 9 + 1 = 18 bytes.
    big ? be32(b, uint32_t(payload.size())) : le32(b, uint32_t(payload.size()));
    b.insert(b.end(), payload.begin(), payload.end());
    if (payload.size() & 1) b.push_back(0);
    return b;
}

Bytes form(const std::string &type, const std::vector<Bytes> &chunks, bool riff = false) {
    Bytes body;
    add(body, type);
    for (const Bytes &c : chunks) body.insert(body.end(), c.begin(), c.end());
    Bytes b;
    add(b, riff ? "RIFF" : "FORM");
    // The container's size covers the form type and the chunks, not the 8 bytes of identifier and
    // size before them. Bytes that a test appends afterwards are therefore not counted in it.
    riff ? le32(b, uint32_t(body.size())) : be32(b, uint32_t(body.size()));
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

// Shared by the header expected from the writer and by the COMM chunks given to the reader, so
// both directions are held to the same encoding of the rate.
const Bytes rate44100 = {0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0};

// The frame count is fixed at 100. Without a compression the payload is 2 + 4 + 2 + 10 = 18 bytes
// and the chunk 26; a compression adds its four characters and an empty name with its pad byte,
// for a payload of 24.
Bytes comm(int channels, int bits, const std::string &compression = "") {
    Bytes p;
    be16(p, uint32_t(channels)), be32(p, 100), be16(p, uint32_t(bits));
    p.insert(p.end(), rate44100.begin(), rate44100.end());
    if (!compression.empty()) add(p, compression), p.push_back(0), p.push_back(0);
    return chunk("COMM", p);
}

// The two leading fields belong to the payload, so the chunk's size is data + 8. The offset is
// only written down: no extra bytes are put in front of the data for it.
Bytes ssnd(uint32_t offset, size_t data) {
    Bytes p;
    be32(p, offset), be32(p, 0);
    p.resize(p.size() + data, 0x11);
    return chunk("SSND", p);
}

// The byte rate and the block alignment are left at zero, so the sample sizes the tests expect
// have to come from the bits field. The payload is 16 bytes before any extension.
Bytes fmt(uint16_t tag, int channels, int bits, const Bytes &extension = {}) {
    Bytes p;
    le16(p, tag), le16(p, uint32_t(channels)), le32(p, 48000), le32(p, 0), le16(p, 0), le16(p, uint32_t(bits));
    p.insert(p.end(), extension.begin(), extension.end());
    return chunk("fmt ", p, false);
}

// The 22 extension bytes of an extensible fmt: size, valid bits, mask, sub-format.
Bytes subformat(uint32_t first, uint16_t second, uint16_t third) {
    Bytes p;
    // The 22 counts what follows this field, so the result is 24 bytes long and an extensible fmt
    // payload is 16 + 24 = 40 bytes.
    le16(p, 22), le16(p, 16), le32(p, 3);
    le32(p, first), le16(p, second), le16(p, third);
    for (unsigned char c : {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}) p.push_back(c);
    return p;
}

struct Read {
    short err;
    sndfile_description d;
};

class SndfileTest : public ::testing::Test {
protected:
    // Readers may post messages; clearing them here keeps one test's posts out of the next test's
    // checks.
    void TearDown() override { kiv::test::clear_posts(); }

    // Goes through a real file, since sndfile_info takes a name and a folder. Type 0 leaves the
    // reader to recognise the file by its content. The result starts zeroed, so the pointers are
    // null if the reader never sets them. Pass the result to release when the file may yield
    // markers or an instrument.
    Read read(const Bytes &bytes, uint32_t type = 0, const char *leaf = "sound") {
        paths.write(0, leaf, std::string(bytes.begin(), bytes.end()));
        Read r{};
        r.err = sndfile_info(leaf, 0, type, &r.d);
        return r;
    }
    // The instrument and marker blocks belong to the caller. The pointers are not reset here, so
    // release a result once and do not use its blocks afterwards.
    static void release(Read &r) {
        if (r.d.inst) sysmem_freeptr(r.d.inst);
        if (r.d.markers) sysmem_freeptr(r.d.markers);
    }

    kiv::test::TempFolder paths;
};

// Writes a header into a memory file and answers its bytes (empty on -1).
Bytes header(uint32_t type, int32_t datasize, int32_t channels, int32_t samplesize, int32_t rate, uint32_t format,
             short *result) {
    // The handle starts empty and the file may grow it, so the end of file afterwards is exactly
    // what the writer produced. A refused type leaves it at 0 and the answer is empty.
    sysmem_handle *h = sysmem_newhandle(0);
    sysfile *f = nullptr;
    sysfile_openhandle(h, SYSFILE_WRITEABLE | SYSFILE_GROWABLE, &f);
    *result = sndfile_writeheader(f, type, datasize, channels, samplesize, rate, format);
    int64_t eof = 0;
    sysfile_geteof(f, &eof);
    // The copy has to come before the handle is freed. Closing the file does not free the handle,
    // which is why both calls follow.
    Bytes out(reinterpret_cast<unsigned char *>(h->data), reinterpret_cast<unsigned char *>(h->data) + eof);
    sysfile_close(f);
    sysmem_freehandle(h);
    return out;
}

TEST(SndfileWriteTest, AiffHeaderIsByteExact) {
    // Starts at a value that the writer never answers in these tests, so a result left unset
    // cannot pass for success.
    short result = 9;
    Bytes b = header(code("AIFF"), 1000, 2, 2, 44100, code("NONE"), &result);
    EXPECT_EQ(result, 0);
    Bytes want;
    // 1000 bytes of 2 channels at 2 bytes make 250 frames. The FORM size is 4 for the type, 26 for
    // COMM and 8 + 1008 for SSND, which gives 1046; the 1008 is the data and the two 4-byte fields
    // before it.
    add(want, "FORM"), be32(want, 1046), add(want, "AIFF"), add(want, "COMM"), be32(want, 18);
    be16(want, 2), be32(want, 250), be16(want, 16);
    want.insert(want.end(), rate44100.begin(), rate44100.end());
    add(want, "SSND"), be32(want, 1008), be32(want, 0), be32(want, 0);
    EXPECT_EQ(b, want);
}

TEST(SndfileWriteTest, AifcHeaderNamesTheCompression) {
    short result = 9;
    // The caller still asks for AIFF; the sample format is what turns the file into AIFC. The 72
    // bytes include a 12-byte chunk before COMM, so the frame count, 800 / 4 = 200, is at 34, the
    // rate at 40 and the compression at 50.
    Bytes b = header(code("AIFF"), 800, 1, 4, 48000, code("FL32"), &result);
    ASSERT_EQ(result, 0);
    ASSERT_EQ(b.size(), 72u);
    EXPECT_EQ(std::string(b.begin() + 8, b.begin() + 12), "AIFC");
    EXPECT_EQ(rd_be32(&b[4]), 864u);
    EXPECT_EQ(rd_be32(&b[20]), 0xA2805140u);
    EXPECT_EQ(rd_be32(&b[34]), 200u);
    EXPECT_EQ(std::string(b.begin() + 50, b.begin() + 54), "fl32");
    EXPECT_EQ(kiv::files::extended_read(&b[40]), 48000.0);
}

TEST(SndfileWriteTest, WaveHeadersPlainAndExtensible) {
    struct Case {
        int channels;
        size_t size;
        uint16_t tag;
        uint32_t byterate;
        uint16_t align;
    };
    // More than two channels switch to the extensible form. The plain header is 12 + 8 + 18 + 8 =
    // 46 bytes and the extensible one 12 + 8 + 40 + 8 = 68. The byte rate is rate times alignment:
    // 44100 * 4 = 176400 and 44100 * 12 = 529200.
    for (const Case &c : {Case{2, 46, 1, 176400, 4}, Case{6, 68, 0xFFFE, 529200, 12}}) {
        SCOPED_TRACE(c.channels);
        short result = 9;
        Bytes b = header(code("WAVE"), 1000, c.channels, 2, 44100, code("NONE"), &result);
        EXPECT_EQ(result, 0);
        ASSERT_EQ(b.size(), c.size);
        EXPECT_EQ(rd_le32(&b[4]), uint32_t(1000 + c.size - 8));
        EXPECT_EQ(rd_le16(&b[20]), c.tag);
        EXPECT_EQ(rd_le32(&b[28]), c.byterate);
        EXPECT_EQ(rd_le16(&b[32]), c.align);
        EXPECT_EQ(rd_le32(&b[c.size - 4]), 1000u);
        if (c.channels > 2) {
            // The channel mask has one low bit set for each of the six channels.
            EXPECT_EQ(rd_le32(&b[40]), 0x3Fu);
            EXPECT_EQ(rd_le32(&b[44]), 1u);
        }
    }
}

TEST(SndfileWriteTest, NextHeaderAndRefusedTypes) {
    short result = 9;
    Bytes b = header(code("ULAW"), 500, 1, 3, 22050, code("NONE"), &result);
    EXPECT_EQ(result, 0);
    ASSERT_EQ(b.size(), 24u);
    EXPECT_EQ(rd_be32(&b[12]), 4u);  // 24-bit linear
    // These are codes for the file's contents, not for the writer: AIFC is reached through AIFF
    // and a format, and NxTS, which the reader reports for such headers, is written by asking for
    // ULAW. A refusal leaves the file untouched.
    for (uint32_t type : {code("AIFC"), code("NxTS")}) {
        Bytes none = header(type, 1000, 2, 2, 44100, code("NONE"), &result);
        EXPECT_EQ(result, -1);
        EXPECT_TRUE(none.empty());
    }
}

TEST(SndfileWriteTest, FailedWriteAnswersMinusOne) {
    // A fixed memory file shorter than the header cannot take it whole.
    char small[20];
    sysfile *f = nullptr;
    ASSERT_EQ(sysfile_openptrsize(small, sizeof small, SYSFILE_WRITEABLE, &f), 0);
    EXPECT_EQ(sndfile_writeheader(f, code("WAVE"), 1000, 2, 2, 44100, code("NONE")), -1);
    sysfile_close(f);
    // A real file on a file system that refuses to grow it.
    kiv::test::TempFolder paths;
    // The file starts empty, so the 54-byte header must grow it past the 30-byte limit set below.
    paths.write(0, "h.aif", "");
    sysfile *g = nullptr;
    ASSERT_EQ(path_opensysfile("h.aif", 0, &g, 3), 0);
    {
        // The block ends the limit before the file is closed, so it does not reach the later
        // tests.
        kiv::test::FileSizeLimit limit(30);
        EXPECT_EQ(sndfile_writeheader(g, code("AIFF"), 1000, 2, 2, 44100, code("NONE")), -1);
    }
    sysfile_close(g);
}

TEST(SndfileWriteTest, ExtendedNumbersRoundTrip) {
    // Each value fits a double exactly, so the round trip is compared without a tolerance. The
    // fraction and the negative number exercise small exponents and the sign bit.
    for (double v : {1.0, 8000.0, 22050.0, 44100.0, 96000.0, 192000.0, 0.5, -48000.0}) {
        unsigned char b[10];
        kiv::files::extended_write(v, b);
        EXPECT_EQ(kiv::files::extended_read(b), v) << v;
    }
    unsigned char zero[10] = {}, inf[10] = {0x7F, 0xFF};
    EXPECT_EQ(kiv::files::extended_read(zero), 0.0);
    // An exponent of all ones is read as 1.0, so a damaged rate field does not give an infinite
    // rate.
    EXPECT_EQ(kiv::files::extended_read(inf), 1.0);
}

TEST_F(SndfileTest, AiffAndAifcFormats) {
    struct Case {
        const char *name;
        Bytes file;
        short err;
        uint32_t format;
        uint64_t samplesize;
        int bigendian;
    };
    // Sample sizes are in bytes. The compression decides more than the bits field: 24 bits give 3
    // bytes under in24 but 2 under NONE, and sowt differs from plain 16-bit data only in byte
    // order.
    const Case cases[] = {
        {"plain AIFF", form("AIFF", {comm(2, 16), ssnd(0, 40)}), 0, code("NONE"), 2, 1},
        {"sowt", form("AIFC", {comm(2, 16, "sowt"), ssnd(0, 40)}), 0, code("NONE"), 2, 0},
        {"in24", form("AIFC", {comm(2, 24, "in24"), ssnd(0, 48)}), 0, code("NONE"), 3, 1},
        {"NONE at 24 bits", form("AIFC", {comm(2, 24, "NONE"), ssnd(0, 48)}), 0, code("NONE"), 2, 1},
        {"fl32", form("AIFC", {comm(1, 32, "fl32"), ssnd(0, 40)}), 0, code("FL32"), 4, 1},
        {"ima4", form("AIFC", {comm(2, 16, "ima4"), ssnd(0, 40)}), -1, 0, 0, 0},
        {"other form", form("8SVX", {comm(2, 16), ssnd(0, 40)}), -1, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Read r = read(c.file, code("AIFF"));
        EXPECT_EQ(r.err, c.err);
        // The requested type is reported even when the file is refused, whereas the name is filled
        // in only on success.
        EXPECT_EQ(r.d.filetype, code("AIFF"));
        if (c.err == 0) {
            EXPECT_EQ(r.d.format, c.format);
            EXPECT_EQ(r.d.samplesize, c.samplesize);
            EXPECT_EQ(r.d.bigendian, c.bigendian);
            EXPECT_EQ(r.d.samplerate, 44100);
            EXPECT_STREQ(r.d.name, "sound");
        } else {
            EXPECT_EQ(r.d.name[0], 0);
        }
        release(r);
    }
}

TEST_F(SndfileTest, AiffDataOffsetSkipsTheOffsetField) {
    // The offset of 64 must change neither result: the data still starts at 12 + 26 + 16 = 54, and
    // its size is the chunk's 408 less the 8 bytes of fields.
    Bytes file = form("AIFF", {comm(2, 16), ssnd(64, 400)});
    Read r = read(file);  // recognised by its content
    ASSERT_EQ(r.err, 0);
    EXPECT_EQ(r.d.filetype, code("AIFF"));
    EXPECT_EQ(r.d.dataoffset, 12 + 26 + 16);  // FORM header, COMM chunk, SSND header and two fields
    EXPECT_EQ(r.d.datasize, 400u);
    EXPECT_EQ(r.d.framesize, 4u);
    EXPECT_EQ(r.d.framecount, 100u);
    release(r);
}

TEST_F(SndfileTest, AiffInstAndMarkersInHostOrder) {
    Bytes mark;
    be16(mark, 2);
    // The literals are split because a hexadecimal escape takes in each following hex digit, so
    // "\x02ab" would be one character. The stated lengths count the length byte too.
    be16(mark, 1), be32(mark, 1000), add(mark, std::string("\x03" "one", 4));
    be16(mark, 2), be32(mark, 2000), add(mark, std::string("\x02" "ab", 3)), mark.push_back(0);
    Bytes inst = {60, 0, 0, 127, 0, 127};
    be16(inst, 0xFFFA), be16(inst, 1), be16(inst, 1), be16(inst, 2), be16(inst, 0), be16(inst, 3), be16(inst, 4);
    Bytes file = form("AIFF", {comm(1, 16), chunk("MARK", mark), chunk("INST", inst), ssnd(0, 20)});
    Read r = read(file, code("AIFF"));
    ASSERT_EQ(r.err, 0);
    ASSERT_NE(r.d.markers, nullptr);
    ASSERT_NE(r.d.inst, nullptr);
    uint16_t count, id2;
    uint32_t pos1, pos2, size;
    // The blocks begin with the 8-byte chunk header, so the count is at 8 and the first marker at
    // 10. That marker takes 2 + 4 + 4 bytes, which puts the second at 20. The fields are copied
    // out because a 4-byte position at 22 is not aligned.
    std::memcpy(&size, r.d.markers + 4, 4);
    std::memcpy(&count, r.d.markers + 8, 2);
    std::memcpy(&pos1, r.d.markers + 12, 4);
    std::memcpy(&id2, r.d.markers + 20, 2);
    std::memcpy(&pos2, r.d.markers + 22, 4);
    EXPECT_EQ(size, mark.size());
    EXPECT_EQ(count, 2);
    EXPECT_EQ(pos1, 1000u);
    EXPECT_EQ(id2, 2);
    EXPECT_EQ(pos2, 2000u);
    int16_t gain;
    uint16_t sustain_begin;
    std::memcpy(&gain, r.d.inst + 14, 2);
    std::memcpy(&sustain_begin, r.d.inst + 18, 2);
    EXPECT_EQ(gain, -6);
    EXPECT_EQ(sustain_begin, 1);
    EXPECT_EQ(static_cast<unsigned char>(r.d.inst[26]), 0);  // release loop end stays big-endian
    EXPECT_EQ(static_cast<unsigned char>(r.d.inst[27]), 4);
    release(r);
}

TEST_F(SndfileTest, CraftedMarkerSizesStayInsideTheFile) {
    // A MARK chunk that claims 0x7FFFFFF0 bytes in a file of 200: no block, no read past the end.
    Bytes huge = form("AIFF", {comm(1, 16), ssnd(0, 20)});
    add(huge, "MARK"), be32(huge, 0x7FFFFFF0), be16(huge, 3);
    huge.resize(200, 0);
    Read r = read(huge, code("AIFF"));
    // A bad MARK chunk costs only the markers; the sound itself is still readable.
    EXPECT_EQ(r.err, 0);
    EXPECT_EQ(r.d.markers, nullptr);
    release(r);
    // A count of 500 markers in a chunk that holds one: only the one is kept.
    Bytes mark;
    be16(mark, 500), be16(mark, 1), be32(mark, 7), add(mark, std::string("\x01" "a", 2));
    Read s = read(form("AIFF", {comm(1, 16), chunk("MARK", mark), ssnd(0, 20)}), code("AIFF"));
    ASSERT_EQ(s.err, 0);
    ASSERT_NE(s.d.markers, nullptr);
    uint16_t count;
    std::memcpy(&count, s.d.markers + 8, 2);
    // The count in the block is rewritten to the markers really present, so code that walks the
    // block can go by it.
    EXPECT_EQ(count, 1);
    release(s);
    // A name length running past the chunk ends the walk before that marker.
    Bytes bad;
    // The name claims 200 bytes but the payload ends right after the length byte. The block is
    // still handed out, with a count of 0.
    be16(bad, 1), be16(bad, 1), be32(bad, 7), bad.push_back(200);
    Read t = read(form("AIFF", {comm(1, 16), chunk("MARK", bad), ssnd(0, 20)}), code("AIFF"));
    ASSERT_NE(t.d.markers, nullptr);
    std::memcpy(&count, t.d.markers + 8, 2);
    EXPECT_EQ(count, 0);
    release(t);
}

TEST_F(SndfileTest, WaveFormats) {
    struct Case {
        const char *name;
        Bytes fmt;
        uint32_t format;
        uint64_t samplesize;
    };
    const Case cases[] = {
        {"8-bit", fmt(1, 1, 8), code("UNSN"), 1},
        {"16-bit", fmt(1, 2, 16), code("NONE"), 2},
        {"float", fmt(3, 2, 32), code("FL32"), 4},
        {"double", fmt(3, 2, 64), code("FL64"), 8},
        {"mu-law", fmt(7, 1, 8), code("ULAW"), 1},
        {"extensible PCM", fmt(0xFFFE, 6, 16, subformat(1, 0, 0x10)), code("NONE"), 2},
        {"extensible float, swapped", fmt(0xFFFE, 4, 32, subformat(0x03000000, 0, 0x1000)), code("FL32"), 4},
        {"extensible unknown", fmt(0xFFFE, 4, 16, subformat(2, 0, 0x10)), code("????"), 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Read r = read(form("WAVE", {c.fmt, chunk("data", Bytes(48), false)}, true));
        EXPECT_EQ(r.err, 0);
        EXPECT_EQ(r.d.filetype, code("WAVE"));
        EXPECT_EQ(r.d.format, c.format);
        EXPECT_EQ(r.d.samplesize, c.samplesize);
        EXPECT_EQ(r.d.bigendian, 0);
        EXPECT_EQ(r.d.samplerate, 48000);
        EXPECT_EQ(r.d.datasize, 48u);
        // The extensible chunks move the data: 12 + 24 + 8 = 44 for a plain fmt, 12 + 48 + 8 = 68
        // for an extensible one.
        EXPECT_EQ(r.d.dataoffset, 12 + int64_t(c.fmt.size()) + 8);
    }
    // An unknown sub-format is reported through the format code alone, without a post, unlike the
    // unknown plain tag in the next test.
    EXPECT_TRUE(kiv::test::drain_posts().empty());
}

TEST_F(SndfileTest, WaveUnknownTagAndMissingChunks) {
    Read r = read(form("WAVE", {fmt(2, 2, 16), chunk("data", Bytes(8), false)}, true));
    EXPECT_EQ(r.err, 0);
    EXPECT_EQ(r.d.format, code("????"));
    EXPECT_TRUE(kiv::test::has_post(kiv::test::drain_posts(), "wave_parse: unknown WAVE_FORMAT_EXTENSIBLE SubFormat"));

    // Without a fmt chunk nothing describes the samples, so the read fails; without a data chunk
    // it succeeds with no frames.
    Read nofmt = read(form("WAVE", {chunk("data", Bytes(8), false)}, true));
    EXPECT_EQ(nofmt.err, -1);
    EXPECT_EQ(nofmt.d.filetype, code("WAVE"));

    Read nodata = read(form("WAVE", {fmt(1, 2, 16)}, true));
    EXPECT_EQ(nodata.err, 0);
    EXPECT_EQ(nodata.d.framecount, 0u);

    Bytes big;
    // 42 bytes is two more than the 40 of an extensible fmt, and a chunk of that size is refused.
    le16(big, 1), le16(big, 2), big.resize(42, 0);
    Read oversized = read(form("WAVE", {chunk("fmt ", big, false)}, true));
    EXPECT_EQ(oversized.err, -1);
}

TEST_F(SndfileTest, NextHeaders) {
    Bytes file;
    // A size of 0xFFFFFFFF means unknown, so the data is taken to run to the end of the file: 132
    // - 32 = 100 bytes, or 50 frames of one 2-byte channel.
    add(file, ".snd"), be32(file, 32), be32(file, 0xFFFFFFFF), be32(file, 3), be32(file, 8000), be32(file, 1);
    file.resize(32 + 100, 0);
    Read r = read(file);
    ASSERT_EQ(r.err, 0);
    EXPECT_EQ(r.d.filetype, code("NxTS"));
    EXPECT_EQ(r.d.datasize, 100u);
    EXPECT_EQ(r.d.dataoffset, 32);
    EXPECT_EQ(r.d.framecount, 50u);
    EXPECT_EQ(r.d.bigendian, 1);
    // This is the low byte of the big-endian encoding field at 12 to 15, so the field becomes 9.
    file[15] = 9;  // unknown encoding: no sample size
    EXPECT_EQ(read(file).err, -1);
    file[0] = 'x';
    EXPECT_EQ(read(file, code("ULAW")).err, -1);
}

TEST_F(SndfileTest, OtherTypesAndMissingFiles) {
    Read r = read(Bytes(64, 1), code("TEXT"));
    EXPECT_EQ(r.err, -1);
    EXPECT_EQ(r.d.filetype, code("TEXT"));
    EXPECT_EQ(read(Bytes(64, 1)).err, -1);  // not recognised by content
    sndfile_description d{};
    EXPECT_EQ(sndfile_info("missing.wav", 0, code("WAVE"), &d), -1);
}

TEST_F(SndfileTest, WrittenHeadersReadBack) {
    for (uint32_t type : {code("AIFF"), code("WAVE"), code("ULAW")}) {
        short result = 9;
        Bytes b = header(type, 400, 2, 2, 44100, code("NONE"), &result);
        ASSERT_EQ(result, 0);
        // The header was told of 400 data bytes, so that many must follow it: at 2 channels of 2
        // bytes they are 100 frames. The data must start exactly where the written header ends.
        b.resize(b.size() + 400, 0);
        Read r = read(b, type);
        EXPECT_EQ(r.err, 0);
        EXPECT_EQ(r.d.channels, 2);
        EXPECT_EQ(r.d.samplerate, 44100);
        EXPECT_EQ(r.d.framecount, 100u);
        EXPECT_EQ(r.d.dataoffset, int64_t(b.size() - 400));
        release(r);
    }
}

}  // namespace
