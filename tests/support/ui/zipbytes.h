// A zip archive made in memory for tests of archive readers and installers.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <juce_core/juce_core.h>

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

}  // namespace kiv::test
