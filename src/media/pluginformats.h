// The plug-in formats this program can host, looked up by name, and one scan
// list per format: an XML file in the preferences folder that remembers the
// description of every plug-in a host object has examined, so that a plug-in
// named again is found without loading its file.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdint>
#include <memory>
#include <string>

#include "kiv/types.h"
#include "media/pluginexamine.h"

struct hashtab;

namespace kiv::media {

// The process-wide format manager; JUCE deletes it at shutdown.
class T31AudioPluginFormatManager : public juce::AudioPluginFormatManager, public juce::DeletedAtShutdown {
public:
    ~T31AudioPluginFormatManager() override;
};

// Makes the manager with JUCE's default formats (once; later calls do nothing).
void pluginformats_setup();
// The manager, or null before set-up.
T31AudioPluginFormatManager *pluginformats_manager();
// The format named exactly `name` (case and all), or null; `presetkinds`, when
// given, receives the format's preset-kinds entry (null when it has none).
juce::AudioPluginFormat *pluginformat_lookup(symbol *name, void **presetkinds);
// The preset-kinds table keyed by format name (null until it is built, and
// again once the manager whose formats it describes is deleted).
hashtab *&pluginformats_presetkinds();

// One entry of the preset-kinds table (handed to the engine as it is).
struct pluginformat_presetkinds {
    unsigned char hasbank;     // 1 when the format has bank files
    unsigned char au1, au2;    // set only for AudioUnit
    unsigned char unused[5];
    symbol *bankextension;     // without the dot
    symbol *presetextension;
    uint32_t banktype;         // four-character file types
    uint32_t presettype;
};
static_assert(sizeof(pluginformat_presetkinds) == 32);

// Adds the entry of every format of the manager named "VST", "AudioUnit" or
// "VST3" that has none yet (set-up calls it; a format added later needs another call).
void pluginformats_build_presetkinds();

// The state text form: the byte count, a full stop, then six bits per
// character (JUCE's memory-block base-64 text).
std::string pluginstate_encode(const void *bytes, size_t count);
// Reads the text form. The byte count is bounded by what the characters can
// hold, so a forged count never allocates more than the text carries.
juce::MemoryBlock pluginstate_decode(const char *text);

// The scan list file of a format: "<preferences folder>/<format>_Scanned_64.xml",
// or an empty file when there is no preferences folder.
juce::File plugincache_file(const juce::AudioPluginFormat &format);
// A copy of the first remembered description matching the text (by unique id
// and text hash, then by text, then by plug-in name, then an AudioUnit path).
std::unique_ptr<juce::PluginDescription> plugincache_lookup(const juce::AudioPluginFormat &format,
                                                            const juce::String &text, const juce::String &name,
                                                            int32_t uniqueid);
// Adds the description to the format's scan list and writes the list back
// (through a temporary file renamed into place, so a crash never leaves half a list).
void plugincache_add(const juce::AudioPluginFormat &format, const juce::PluginDescription &description);


}  // namespace kiv::media
