#include "media/pluginformats.h"

#include "app/preferences.h"
#include "kiv/hashtab.h"
#include "kiv/path.h"
#include "kiv/symbol.h"

namespace kiv::media {

namespace {
T31AudioPluginFormatManager *g_manager = nullptr;
}

T31AudioPluginFormatManager::~T31AudioPluginFormatManager() {
    // The base class deletes its formats; the pointer is only forgotten here.
    if (g_manager == this) g_manager = nullptr;
}

hashtab *&pluginformats_presetkinds() {
    static hashtab *table = nullptr;
    return table;
}

void pluginformats_setup() {
    if (g_manager) return;
    g_manager = new T31AudioPluginFormatManager();
    g_manager->addDefaultFormats();
}

T31AudioPluginFormatManager *pluginformats_manager() { return g_manager; }

juce::AudioPluginFormat *pluginformat_lookup(symbol *name, void **presetkinds) {
    if (!g_manager || !name) return nullptr;
    const juce::String wanted = juce::String::fromUTF8(name->name);
    for (int i = 0; i < g_manager->getNumFormats(); ++i) {
        auto *format = g_manager->getFormat(i);
        if (format->getName() != wanted) continue;
        if (presetkinds) {
            *presetkinds = nullptr;
            if (hashtab *table = pluginformats_presetkinds()) {
                void *entry = nullptr;
                if (hashtab_lookup(table, name, &entry) == KIV_ERR_NONE) *presetkinds = entry;
            }
        }
        return format;
    }
    return nullptr;
}

juce::File plugincache_file(const juce::AudioPluginFormat &format) {
    short path = 0;
    if (preferences_path(nullptr, 0, &path) != 0) return {};
    char folder[PATH_SYSPATH_MAX] = {};
    if (path_toabsolutesystempath(path, "", folder) != 0 || !folder[0]) return {};
    juce::String name = juce::String::fromUTF8(folder);
    if (!name.endsWithChar('/')) name << '/';
    if (!juce::File::isAbsolutePath(name)) return {};
    return juce::File(name + format.getName() + "_Scanned_64.xml");
}

namespace {

// The list as the file holds it now; empty when the file is missing or damaged.
void read_list(const juce::File &file, juce::KnownPluginList &list) {
    if (!file.existsAsFile()) return;
    if (auto xml = juce::parseXML(file)) list.recreateFromXml(*xml);
}

}  // namespace

std::unique_ptr<juce::PluginDescription> plugincache_lookup(const juce::AudioPluginFormat &format,
                                                            const juce::String &text, const juce::String &name,
                                                            int32_t uniqueid) {
    const juce::File file = plugincache_file(format);
    if (file == juce::File()) return nullptr;
    juce::KnownPluginList list;
    read_list(file, list);
    const auto types = list.getTypes();
    auto found = [](const juce::PluginDescription &d) { return std::make_unique<juce::PluginDescription>(d); };
    if (uniqueid != 0) {
        const juce::String suffix = "-" + juce::String::toHexString(text.hashCode()) + "-" +
                                    juce::String::toHexString(static_cast<int>(uniqueid));
        for (const auto &d : types)
            if (d.matchesIdentifierString(suffix)) return found(d);
    }
    for (const auto &d : types)
        if (d.fileOrIdentifier == text) return found(d);
    for (const auto &d : types)
        if (d.fileOrIdentifier == name) return found(d);
    if (text.startsWith("AudioUnit:") && text.containsChar('/')) {
        const juce::String tail = text.fromFirstOccurrenceOf("/", true, false);
        for (const auto &d : types)
            if (d.fileOrIdentifier.startsWith("AudioUnit:") && d.fileOrIdentifier.endsWith(tail)) return found(d);
    }
    return nullptr;
}

void plugincache_add(const juce::AudioPluginFormat &format, const juce::PluginDescription &description) {
    const juce::File file = plugincache_file(format);
    if (file == juce::File()) return;
    juce::KnownPluginList list;
    read_list(file, list);
    list.addType(description);
    if (auto xml = list.createXml()) {
        // writeTo writes a temporary file beside the list and renames it over
        // the old one; a failed write leaves the old list as it was.
        xml->writeTo(file);
    }
}

}  // namespace kiv::media
