// A zip archive made in memory for tests of archive readers and installers.
#pragma once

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

}  // namespace kiv::test
