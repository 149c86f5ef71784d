/*
 * Holds the process's one JUCE format manager, and beside it a table of preset kinds keyed by
 * format name that is built from the manager's formats and freed with it. pluginformats_setup has
 * to run first, since until then a lookup by name finds nothing. The scan list functions keep no
 * list in memory: they work out the file from the format, read it again on every call, and treat a
 * missing folder as nothing remembered. The state encoder and decoder share only the alphabet and
 * bit order and need no set-up.
 */
#include "media/pluginformats.h"

#include "app/preferences.h"
#include "kiv/hashtab.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "os/utf8string.h"

#include <algorithm>
#include <cstring>

namespace kiv::media {

namespace {
// Null before set-up and again after the manager's destructor has run; the functions below test it
// rather than assume set-up.
T31AudioPluginFormatManager *g_manager = nullptr;
}

T31AudioPluginFormatManager::~T31AudioPluginFormatManager() {
    // The base class deletes its formats; the pointer is only forgotten here,
    // and the preset kinds of those formats go with them.
    if (g_manager != this) return;
    g_manager = nullptr;
    if (hashtab *&table = pluginformats_presetkinds()) {
        object_free(table);
        table = nullptr;
    }
}

// Returned by reference so that the builder can fill the pointer and the manager's destructor can
// null it.
hashtab *&pluginformats_presetkinds() {
    static hashtab *table = nullptr;
    return table;
}

namespace {
// Packs the first character into the highest byte, so "AFxB" gives 0x41467842. The array type
// accepts only four characters and their terminator, and the uint8_t casts keep a negative char
// from spreading its sign bits.
constexpr uint32_t fourcc(const char (&c)[5]) {
    return uint32_t(uint8_t(c[0])) << 24 | uint32_t(uint8_t(c[1])) << 16 | uint32_t(uint8_t(c[2])) << 8 |
           uint32_t(uint8_t(c[3]));
}
}  // namespace

void pluginformats_build_presetkinds() {
    if (!g_manager) return;
    hashtab *&table = pluginformats_presetkinds();
    if (!table) table = hashtab_new(0);
    for (int i = 0; i < g_manager->getNumFormats(); ++i) {
        const juce::String name = g_manager->getFormat(i)->getName();
        symbol *key = gensym(name.toRawUTF8());
        void *existing = nullptr;
        // An entry already stored is left alone, so a repeated call adds only what is missing and
        // pointers handed out by pluginformat_lookup stay valid.
        if (hashtab_lookup(table, key, &existing) == KIV_ERR_NONE) continue;
        pluginformat_presetkinds row{};
        if (name == "VST") {
            row.hasbank = 1;
            row.bankextension = gensym("fxb");
            row.presetextension = gensym("fxp");
            row.banktype = fourcc("AFxB");
            row.presettype = fourcc("AFxP");
        } else if (name == "AudioUnit") {
            row.au1 = row.au2 = 1;
            row.bankextension = gensym("");
            row.presetextension = gensym("aupreset");
            row.presettype = fourcc("AUps");
        } else if (name == "VST3") {
            row.bankextension = gensym("");
            row.presetextension = gensym("vst3preset");
            row.presettype = fourcc("V3ps");
        } else {
            continue;
        }
        // The table keeps a pointer, so the row needs a heap copy that outlives this loop. If the
        // allocation fails the key stays absent, and a later call tries it again.
        auto *entry = static_cast<pluginformat_presetkinds *>(sysmem_newptrclear(sizeof row));
        if (!entry) continue;
        *entry = row;
        hashtab_storeflags(table, key, entry, ownflag_memory);
    }
}

void pluginformats_setup() {
    if (g_manager) return;
    g_manager = new T31AudioPluginFormatManager();
    g_manager->addDefaultFormats();
    // Must follow addDefaultFormats, because the builder walks the formats the manager holds at
    // that moment.
    pluginformats_build_presetkinds();
}

namespace {
const char kAlphabet[] = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+";
}

std::string pluginstate_encode(const void *bytes, size_t count) {
    std::string out = std::to_string(count) + ".";
    const auto *b = static_cast<const unsigned char *>(bytes);
    // Rounds up to whole characters. Bits go lowest first: the single byte 0x01 needs (8 + 5) / 6
    // = 2 characters, the first with value 1 ('A') and the second 0 ('.'), giving "1.A.".
    const size_t chars = (count * 8 + 5) / 6;
    out.reserve(out.size() + chars);
    for (size_t i = 0; i < chars; ++i) {
        unsigned v = 0;
        for (unsigned k = 0; k < 6; ++k) {
            const size_t bit = i * 6 + k;
            if (bit / 8 < count && (b[bit / 8] >> (bit % 8) & 1u)) v |= 1u << k;
        }
        out += kAlphabet[v];
    }
    return out;
}

juce::MemoryBlock pluginstate_decode(const char *text) {
    juce::MemoryBlock out;
    if (!text) return out;
    const char *dot = std::strchr(text, '.');
    if (!dot) return out;
    // The count as written, saturated; then no more than the characters hold.
    uint64_t count = 0;
    for (const char *p = text; p < dot; ++p) {
        if (*p < '0' || *p > '9') continue;
        // Stops at UINT64_MAX instead of wrapping round to a small count; characters other than
        // digits are skipped.
        count = count > (UINT64_MAX - 9) / 10 ? UINT64_MAX : count * 10 + uint64_t(*p - '0');
    }
    uint64_t chars = 0;
    for (const char *p = dot + 1; *p; ++p)
        if (*p >= '+' && *p <= 'z') ++chars;
    // For "1.A." there are 2 characters, so room is (12 + 7) / 8 = 2 and the written count of 1
    // wins; a count of 1000 before the same text would give 2 bytes.
    const uint64_t room = (chars * 6 + 7) / 8;
    const size_t n = size_t(std::min(count, room));
    // The block must start zeroed, since the loop below only ever sets bits.
    out.setSize(n, true);
    auto *b = static_cast<unsigned char *>(out.getData());
    uint64_t bit = 0;
    for (const char *p = dot + 1; *p; ++p) {
        if (*p < '+' || *p > 'z') continue;
        const char *at = std::strchr(kAlphabet, *p);
        // A character between '+' and 'z' that the alphabet lacks still takes up six zero bits,
        // matching how it was counted above; those outside that range are skipped in both loops.
        const unsigned v = at ? unsigned(at - kAlphabet) : 0;
        for (unsigned k = 0; k < 6; ++k, ++bit)
            if (bit / 8 < n && (v >> k & 1u)) b[bit / 8] |= uint8_t(1u << (bit % 8));
    }
    return out;
}

T31AudioPluginFormatManager *pluginformats_manager() { return g_manager; }

// Writes to presetkinds only once a format has matched, so a caller that gets null back must not
// read it. The entry it receives belongs to the table and goes when the table is freed.
juce::AudioPluginFormat *pluginformat_lookup(symbol *name, void **presetkinds) {
    if (!g_manager || !name) return nullptr;
    const juce::String wanted = kiv::utf8_string(name->name);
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
    juce::String name = kiv::utf8_string(folder);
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
    // Returns a copy because the list is local and ends with this call.
    auto found = [](const juce::PluginDescription &d) { return std::make_unique<juce::PluginDescription>(d); };
    if (uniqueid != 0) {
        // Both the hash of the text and the id must agree, which tells apart several plug-ins that
        // share one file. An id of 0 means none is known and skips this pass.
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
        // The tail keeps its slash, so "AudioUnit:Effects/x" finds "AudioUnit:Synths/x" but not
        // one ending in "/yx".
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
    // Reads the file first because the whole list is written back; without this the earlier
    // entries would be lost.
    read_list(file, list);
    list.addType(description);
    if (auto xml = list.createXml()) {
        // writeTo writes a temporary file beside the list and renames it over
        // the old one; a failed write leaves the old list as it was.
        xml->writeTo(file);
    }
}

}  // namespace kiv::media
