// Examining one plug-in file: shared by the program's forked examiner and the
// scan's helper program, which links the UI library alone.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace kiv::media {

// Every description the format finds in `location`; for a VST3 folder that
// holds no plug-in itself, the first plug-in file found inside it. Runs the
// plug-in's own code: call it only in a child process.
inline void pluginformats_find_types(juce::AudioPluginFormat &format, const juce::String &location,
                                     juce::OwnedArray<juce::PluginDescription> &found) {
    format.findAllTypesForFile(found, location);
    if (found.isEmpty() && format.getName() == "VST3" && juce::File::isAbsolutePath(location) &&
        juce::File(location).isDirectory()) {
        const auto files = format.searchPathsForPlugins(juce::FileSearchPath(location), true, false);
        for (const auto &f : files) {
            format.findAllTypesForFile(found, f);
            if (!found.isEmpty()) break;
        }
    }
}

}  // namespace kiv::media
