// The global "kiv" object's device-file messages (see devicemessages.h).
#include "app/devicemessages.h"

#include <cstdio>
#include <cstring>

#include "app/filedialogs.h"
#include "kernel/class_internal.h"
#include "kernel/services.h"
#include "kiv/atom.h"
#include "kiv/path.h"
#include "kiv/searchpath.h"
#include "kiv/symbol.h"
#include "media/midisetup.h"
#include "patcher/loading.h"

namespace kiv {
namespace {

constexpr uint32_t fourcc(const char (&t)[5]) {
    return (uint32_t(uint8_t(t[0])) << 24) | (uint32_t(uint8_t(t[1])) << 16) | (uint32_t(uint8_t(t[2])) << 8) |
           uint32_t(uint8_t(t[3]));
}

const uint32_t k_patcher_types[] = {fourcc("JSON"), fourcc("kivb"), fourcc("TEXT")};
const uint32_t k_device_types[] = {fourcc("akvd")};

bool is_kind(symbol *s) {
    if (!s) return false;
    for (const char *word : {"audio", "a", "midi", "m", "instrument", "i"})
        if (s == gensym(word)) return true;
    return false;
}

// Whether a file of these types is found by the name.
bool found(symbol *name, const uint32_t *types, short count) {
    if (!name || !name->name[0]) return false;
    char buf[2048];
    std::snprintf(buf, sizeof buf, "%s", name->name);
    services().files.path_normalize_nfc(buf, sizeof buf);
    short path = 0;
    uint32_t type = 0;
    return locatefile_search(buf, &path, &type, types, count, 0) == 0;
}

// Asks for a file of these types with the open-file dialog; false when it
// was cancelled.
bool ask_for_file(const uint32_t *types, short count, char *name, short *path) {
    uint32_t type = 0;
    name[0] = 0;
    return open_dialog(name, path, &type, types, count) == 0 && name[0];
}

// `makeakvd` [kind] [file name] [path id] [annotation]: with a file name and
// folder, or a name the search finds, the device file is written at once;
// otherwise the open-file dialog asks for the patcher file.
void makeakvd(void *, symbol *, long argc, atom *argv) {
    if (argc >= 3 && argv) {
        kiv_makeakvd(argc, argv);
        return;
    }
    symbol *first = argc >= 1 && argv ? atom_getsym(&argv[0]) : nullptr;
    bool kind = is_kind(first);
    if (argc == 2 && argv) {
        symbol *chosen = kind || !first || !first->name[0] ? atom_getsym(&argv[1]) : first;
        if (found(chosen, k_patcher_types, 3)) {
            kiv_makeakvd(argc, argv);
            return;
        }
    }
    char name[PATH_NAME_MAX];
    short path = 0;
    if (!ask_for_file(k_patcher_types, 3, name, &path)) return;
    atom a[3];
    atom_setsym(&a[0], kind ? first : gensym(""));
    atom_setsym(&a[1], gensym(name));
    atom_setlong(&a[2], path);
    kiv_makeakvd(3, a);
}

// `openakvd` [file name]: a name the search finds is opened at once; without
// one the open-file dialog asks for the device file.
void openakvd(void *, symbol *, long argc, atom *argv) {
    symbol *first = argc >= 1 && argv ? atom_getsym(&argv[0]) : nullptr;
    if (found(first, k_device_types, 1)) {
        kiv_openakvd(argc, argv);
        return;
    }
    char name[PATH_NAME_MAX];
    short path = 0;
    if (!ask_for_file(k_device_types, 1, name, &path)) return;
    char full[PATH_NAME_MAX];
    if (path_topotentialname(path, name, full, 1) != 0) return;
    atom a;
    atom_setsym(&a, gensym(full));
    kiv_openakvd(1, &a);
}

// `midisetup`: the MIDI Setup window, made or brought to the front.
void midisetup(void *, symbol *, long, atom *) { kiv::midi::midisetup_open(); }

}  // namespace

method devicemessages_handler(const char *name) {
    if (!name) return nullptr;
    if (std::strcmp(name, "midisetup") == 0) return as_method(&midisetup);
    if (std::strcmp(name, "makeakvd") == 0) return as_method(&makeakvd);
    if (std::strcmp(name, "openakvd") == 0) return as_method(&openakvd);
    return nullptr;
}

}  // namespace kiv
