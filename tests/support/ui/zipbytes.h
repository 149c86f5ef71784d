// A zip archive made in memory for tests of archive readers and installers.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <juce_core/juce_core.h>
#include <zlib.h>

namespace kiv::test {

// The archive's bytes, of (name, bytes) members; an empty bytes with a name
// ending in "/" makes a folder member.
inline std::string zip_of(const std::vector<std::pair<std::string, std::string>> &members) {
    juce::ZipFile::Builder b;
    for (const auto &[name, bytes] : members)
        b.addEntry(new juce::MemoryInputStream(bytes.data(), bytes.size(), true), 0,
                   juce::String::fromUTF8(name.c_str()), juce::Time::getCurrentTime());
    juce::MemoryOutputStream out;
    b.writeToStream(out, nullptr);
    return std::string(static_cast<const char *>(out.getData()), out.getDataSize());
}

// Marks one member of an archive made by zip_of as a symbolic link (its bytes
// are then the link's target): its central-directory record gets the link's
// mode bits and says it was made by `system` (0 MS-DOS, 3 Unix, 10 NTFS...).
inline std::string zip_marked_as_link(std::string zip, const std::string &member, int system) {
    auto le16 = [&](size_t at) { return size_t(uint8_t(zip[at])) | size_t(uint8_t(zip[at + 1])) << 8; };
    for (size_t at = 0; at + 46 <= zip.size(); ++at) {
        if (zip.compare(at, 4, "PK\x01\x02") != 0) continue;
        const size_t namelen = le16(at + 28);
        if (zip.compare(at + 46, namelen, member) != 0 || namelen != member.size()) continue;
        zip[at + 5] = char(system);
        const uint32_t attrs = 0120777u << 16;
        for (int i = 0; i < 4; ++i) zip[at + 38 + size_t(i)] = char(attrs >> (8 * i));
    }
    return zip;
}

// ---- archives written byte by byte, for the shapes no zip writer makes ----

// One member as its directory states it: `data` is stored as it is (packed
// already when method is 8); `size` is the unpacked size stated (that of data
// when left at its default), `crc` the checksum stated.
struct RawMember {
    std::string name;
    std::string data;
    uint16_t method = 0;
    uint32_t size = UINT32_MAX;
    uint32_t crc = UINT32_MAX;
    uint32_t mode = 0100644;  // Unix mode bits (0120777: a link)
};

inline void put16(std::string &s, uint32_t v) {
    s += char(v & 0xff);
    s += char((v >> 8) & 0xff);
}
inline void put32(std::string &s, uint32_t v) {
    put16(s, v & 0xffff);
    put16(s, v >> 16);
}

// The end record: count members, a directory of cdsize bytes at cdat, and a comment.
inline std::string end_record(uint32_t count, uint32_t cdsize, uint32_t cdat, const std::string &comment = "") {
    std::string e = "PK\x05\x06";
    put16(e, 0);
    put16(e, 0);
    put16(e, count);
    put16(e, count);
    put32(e, cdsize);
    put32(e, cdat);
    put16(e, uint32_t(comment.size()));
    return e + comment;
}

// The archive's bytes without its end record (members, then the directory);
// *cdat and *cdsize receive the directory's place.
inline std::string raw_zip_body(const std::vector<RawMember> &members, uint32_t *cdat, uint32_t *cdsize) {
    std::string out, cd;
    for (const RawMember &m : members) {
        const uint32_t crc = m.crc != UINT32_MAX ? m.crc
                                                 : uint32_t(crc32(0, reinterpret_cast<const Bytef *>(m.data.data()),
                                                                  uInt(m.data.size())));
        const uint32_t size = m.size != UINT32_MAX ? m.size : uint32_t(m.data.size());
        const uint32_t at = uint32_t(out.size());
        out += "PK\x03\x04";
        put16(out, 20);
        put16(out, 0);
        put16(out, m.method);
        put32(out, 0x58210000);  // 2024-01-01 00:00
        put32(out, crc);
        put32(out, uint32_t(m.data.size()));
        put32(out, size);
        put16(out, uint32_t(m.name.size()));
        put16(out, 0);
        out += m.name + m.data;
        cd += "PK\x01\x02";
        put16(cd, 0x0314);  // made on Unix
        put16(cd, 20);
        put16(cd, 0);
        put16(cd, m.method);
        put32(cd, 0x58210000);
        put32(cd, crc);
        put32(cd, uint32_t(m.data.size()));
        put32(cd, size);
        put16(cd, uint32_t(m.name.size()));
        put16(cd, 0);
        put16(cd, 0);
        put16(cd, 0);
        put16(cd, 0);
        put32(cd, m.mode << 16);
        put32(cd, at);
        cd += m.name;
    }
    *cdat = uint32_t(out.size());
    *cdsize = uint32_t(cd.size());
    return out + cd;
}

inline std::string raw_zip(const std::vector<RawMember> &members) {
    uint32_t cdat = 0, cdsize = 0;
    std::string body = raw_zip_body(members, &cdat, &cdsize);
    return body + end_record(uint32_t(members.size()), cdsize, cdat);
}

// A member of bytes stored as they are.
inline RawMember stored(const std::string &name, const std::string &bytes) { return {name, bytes}; }

// Raw deflate data that unpacks to `chunks` times a mebibyte of zeros: one
// mebibyte packed and flushed in full (so each copy stands on its own),
// repeated, then an empty last block.
inline std::string deflated_zeros(uint32_t chunks) {
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
    std::string zeros(1 << 20, '\0'), out(1 << 20, '\0');
    z.next_in = reinterpret_cast<Bytef *>(zeros.data());
    z.avail_in = uInt(zeros.size());
    z.next_out = reinterpret_cast<Bytef *>(out.data());
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FULL_FLUSH);
    const std::string chunk = out.substr(0, out.size() - z.avail_out);
    z.next_out = reinterpret_cast<Bytef *>(out.data());
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    const std::string last = out.substr(0, out.size() - z.avail_out);
    deflateEnd(&z);
    std::string data;
    data.reserve(chunk.size() * chunks + last.size());
    for (uint32_t i = 0; i < chunks; ++i) data += chunk;
    return data + last;
}

// The checksum of `chunks` mebibytes of zeros.
inline uint32_t zeros_crc(uint32_t chunks) {
    const std::string zeros(1 << 20, '\0');
    uLong crc = crc32(0, nullptr, 0);
    for (uint32_t i = 0; i < chunks; ++i) crc = crc32(crc, reinterpret_cast<const Bytef *>(zeros.data()), uInt(zeros.size()));
    return uint32_t(crc);
}

}  // namespace kiv::test
