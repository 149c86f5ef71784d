// What the query list's kinds list when no library installs its own provider:
// "objects" the classes of the object database, "abstractions" the patcher
// files on the search path, "audio" and "midi" the sound and MIDI files there.
// The other kinds (code-generator and engine-specific lists, clippings,
// patchers, live) have no source here and stay empty.
#include <juce_core/juce_core.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <strings.h>

#include "browser/objectdatabase.h"
#include "browser/querylist.h"
#include "os/utf8string.h"
#include "kiv/dictionary.h"
#include "kiv/searchpath.h"
#include "kiv/sysmem.h"

namespace kiv {

namespace {

bool less_nocase(symbol *a, symbol *b) {
    const int c = strcasecmp(a->name, b->name);
    return c != 0 ? c < 0 : std::strcmp(a->name, b->name) < 0;
}

std::vector<std::pair<symbol *, symbol *>> database_classes() {
    std::vector<std::pair<symbol *, symbol *>> out;
    dictionary *db = objdata_database();
    if (!db) return out;
    long n = 0;
    symbol **keys = nullptr;
    if (dictionary_getkeys(db, &n, &keys) != KIV_ERR_NONE || !keys) return out;
    std::vector<symbol *> names(keys, keys + n);
    dictionary_freekeys(db, n, keys);
    std::sort(names.begin(), names.end(), less_nocase);
    for (symbol *s : names) out.emplace_back(s, gensym("object"));
    return out;
}

// Files on the search path whose suffix (lower case) is one of `suffixes`,
// each name once, named by their file name (patchers without the suffix).
std::vector<std::pair<symbol *, symbol *>> search_path_files(std::initializer_list<const char *> suffixes,
                                                             bool drop_suffix, const char *role) {
    std::vector<std::pair<symbol *, symbol *>> out;
    sysmem_handle *h = path_listsearchpath();
    if (!h) return out;
    juce::StringArray folders;
    folders.addLines(utf8_string(h->data, long(std::strlen(h->data))));
    sysmem_freehandle(h);
    std::set<std::string> seen;
    std::vector<symbol *> names;
    for (const juce::String &folder : folders) {
        if (!juce::File::isAbsolutePath(folder)) continue;
        for (const juce::File &f : juce::File(folder).findChildFiles(juce::File::findFiles, false)) {
            const std::string ext = f.getFileExtension().toLowerCase().toStdString();
            if (std::find_if(suffixes.begin(), suffixes.end(), [&](const char *s) { return ext == s; }) ==
                suffixes.end())
                continue;
            const std::string name =
                (drop_suffix ? f.getFileNameWithoutExtension() : f.getFileName()).toStdString();
            if (name.empty() || !seen.insert(name).second) continue;
            names.push_back(gensym(name.c_str()));
        }
    }
    std::sort(names.begin(), names.end(), less_nocase);
    for (symbol *s : names) out.emplace_back(s, gensym(role));
    return out;
}

}  // namespace

std::vector<std::pair<symbol *, symbol *>> querykinds_builtin(symbol *kind) {
    const std::string k = kind ? kind->name : "";
    if (k == "objects") return database_classes();
    if (k == "abstractions") return search_path_files({".kivpat", ".pat"}, true, "patcher");
    if (k == "audio") return search_path_files({".wav", ".aif", ".aiff", ".flac", ".mp3"}, false, "audiofile");
    if (k == "midi") return search_path_files({".mid", ".midi"}, false, "midifile");
    return {};
}

}  // namespace kiv
