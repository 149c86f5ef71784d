// Object properties and the version check of plug-in libraries, read from
// the library file's sections as data.
#include "app/extprops.h"

#include <cstring>
#include <map>
#include <string>

#include "kiv/atom.h"
#include "kiv/class.h"
#include "kiv/dictionary.h"
#include "kiv/json.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/searchpath.h"
#include "kiv/string.h"
#include "kiv/symbol.h"
#include "os/elfres.h"
#include "data/dictionary.h"

namespace kiv {

namespace {

// The only type the search in library_file accepts, so a file of the same name but another type
// does not count as the library.
constexpr uint32_t kLibraryType = 0x6b763634;  // 'kv64'

// File name -> (property -> value). A file's table is made on the first
// request and filled once.
std::map<symbol *, std::map<symbol *, symbol *>> *g_props = nullptr;

// The absolute native name of a library: as given when absolute, else found
// in path (0: on the search path as a plug-in library). Empty when not found.
std::string library_file(const char *name, short path) {
    if (!name || !*name) return "";
    if (name[0] == '/') return name;
    char buf[PATH_NAME_MAX];
    std::snprintf(buf, sizeof buf, "%s", name);
    // path is this function's own copy. The search overwrites it with the folder where the library
    // was found, and the conversion below needs that folder.
    if (path == 0) {
        uint32_t type = 0;
        uint32_t types[1] = {kLibraryType};
        if (locatefile_search(buf, &path, &type, types, 1, 0) != 0) return "";
    }
    char abs[PATH_NAME_MAX] = "";
    if (path_toabsolutesystempath(path, buf, abs) != 0) return "";
    return abs;
}

// Reads the section as JSON text and copies its entries into the table. A missing file or section,
// or text that does not parse to a dictionary, leaves the table empty without a report.
void fill(std::map<symbol *, symbol *> &table, const std::string &file) {
    std::string text;
    if (file.empty() || !os::elf_section(file.c_str(), ".t31props", &text)) return;
    jsonreader *reader = jsonreader_new();
    if (!reader) return;
    atom result;
    // Gives the atom a defined type, so the tests below hold even if the parser fails before it
    // writes a result.
    atom_setlong(&result, 0);
    if (jsonreader_parse(reader, text.data(), long(text.size()), &result) == KIV_ERR_NONE &&
        atom_gettype(&result) == atomtype_obj && object_classname(atom_getobj(&result)) == gensym("dictionary")) {
        auto *d = kiv::atom_dictionary(&result);
        long count = 0;
        symbol **keys = nullptr;
        if (dictionary_getkeys_ordered(d, &count, &keys) == KIV_ERR_NONE) {
            for (long i = 0; i < count; ++i) {
                atom v;
                if (dictionary_getatom(d, keys[i], &v) != KIV_ERR_NONE) continue;
                // Only text is kept, either as a symbol or as a string object; numbers and other
                // values are skipped. Strings are turned into symbols, because the table outlives
                // the dictionary that owns them.
                if (atom_gettype(&v) == atomtype_sym)
                    table[keys[i]] = atom_getsym(&v);
                else if (atom_gettype(&v) == atomtype_obj && object_classname(atom_getobj(&v)) == gensym("string"))
                    table[keys[i]] = gensym(string_getptr(static_cast<string *>(atom_getobj(&v))));
            }
            // The key list goes back before the dictionary it came from is freed.
            dictionary_freekeys(d, count, keys);
        }
        object_free(d);
    } else if (atom_gettype(&result) == atomtype_obj) {
        // An object that is not a dictionary, or one left by a failed parse, still belongs to this
        // function and must be released.
        object_free(atom_getobj(&result));
    }
    object_free(reader);
}

}  // namespace

// Drops the tables of every file, so the next request reads its library again. Symbols already
// handed out are not freed by this.
void externalproperties_reset() {
    delete g_props;
    g_props = nullptr;
}

}  // namespace kiv

using namespace kiv;

symbol *externalproperties_get(symbol *file, short path, symbol *property) {
    if (!file || !property) return nullptr;
    if (!g_props) g_props = new std::map<symbol *, std::map<symbol *, symbol *>>;
    auto it = g_props->find(file);
    if (it == g_props->end()) {
        // The entry is made before it is filled, so a library without properties keeps an empty
        // table and is not opened again on each request. Only externalproperties_reset makes it be
        // read anew.
        it = g_props->emplace(file, std::map<symbol *, symbol *>{}).first;
        fill(it->second, library_file(file->name, path));
    }
    auto hit = it->second.find(property);
    return hit == it->second.end() ? nullptr : hit->second;
}

// Answers 1 when the library is newer than the runtime, -1 when it is older, and 0 when they match
// or there is nothing to compare.
long loader_checkexternalversion(const char *file, short path, const char *classname, long post) {
    // Without a file (path 0 and no absolute name) nothing is compared.
    if (!file || (path == 0 && file[0] != '/')) return 0;
    std::string abs = library_file(file, path);
    if (abs.empty()) return 0;
    // The absolute name is the key here, and library_file returns such a name unchanged, so path
    // has no effect on this lookup.
    symbol *factory = externalproperties_get(gensym(abs.c_str()), path, gensym("t31factoryexternal"));
    // Only libraries that declare themselves with "yes" are held to the runtime's version; the
    // rest pass as 0.
    if (!factory || std::strcmp(factory->name, "yes") != 0) return 0;
    int major = 0, minor = 0, patch = 0;
    os::elf_version(abs.c_str(), &major, &minor, &patch);
    // Minor and patch take one hex digit each: 8.1.3 gives 2048 + 16 + 3 = 2067, or 0x813. The
    // codes sort like the versions as long as both stay below 16.
    long code = (long(major) << 8) + (long(minor) << 4) + patch;
    if (code == kRuntimeVersion) return 0;
    // post only switches the messages on; the answer is the same without them.
    if (post) {
        post_bug("You are using %s version of '%s' (%d.%d.%d) than was shipped with Kiv %d.%d.%d.",
                 code > kRuntimeVersion ? "a newer" : "an older", classname ? classname : "", major, minor, patch,
                 8, 1, 3);
        post_bug("Please verify your installation and your search paths.");
    }
    return code > kRuntimeVersion ? 1 : -1;
}

// Turns a name in whatever letter case into the spelling the class was registered with, or null
// when no box class matches.
symbol *auxtable_checksym(symbol *name) {
    if (!name) return nullptr;
    class_record *c = class_findbyname_casefree(gensym("box"), name);
    return c ? class_nameget(c) : nullptr;
}

void *newobject_fromclassname_casefree(const char *name, long argc, atom *argv) {
    if (!name) return nullptr;
    // object_new_typed gets the registered spelling, not the caller's.
    symbol *registered = auxtable_checksym(gensym(name));
    if (!registered) return nullptr;
    return object_new_typed(gensym("box"), registered, argc, argv);
}

void *newobject_fromclassname_casefree_ifloaded(const char *name, long argc, atom *argv, long *found) {
    if (!name) return nullptr;
    class_record *c = class_getifloaded_casefree(gensym("box"), gensym(name));
    if (!c) return nullptr;
    // Set as soon as the class is found, even if creating the object then fails. It is not cleared
    // when the class is not loaded, so the caller must set it to 0 beforehand.
    if (found) *found = 1;
    return object_new_typed(gensym("box"), class_nameget(c), argc, argv);
}

// Installs nothing: it posts a message and answers 0.
long force_install(void) {
    post_bug("force_install: no longer supported");
    return 0;
}
