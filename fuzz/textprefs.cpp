// Text preference files of the preferences folder (dialog folders, recent
// items, box colours, the search path): the first input byte picks the file,
// the rest is its text, read as the program reads it at start-up. Only lines
// to the global object with the file's own selectors may pass. The search
// path's table stays within its bound, and what the recent items and the
// search path hold is written and read back as the same names.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "app/appcommands.h"
#include "app/preferences.h"
#include "app/searchslots.h"
#include "files/path_internal.h"
#include "files/search_internal.h"
#include "kernel/binbuf.h"
#include "kiv/binbuf.h"
#include "kiv/boxcolor.h"
#include "kiv/kiv.h"
#include "kiv/recent.h"
#include "support/fuzzsupport.h"

namespace {

std::vector<std::string> recent_list() {
    long count = 0;
    symbol **names = kiv::recent_names(false, &count);
    std::vector<std::string> out;
    for (long i = 0; i < count; ++i) out.push_back(names[i]->name);
    return out;
}

std::string joined(const std::vector<std::string> &names) {
    std::string out;
    for (const std::string &n : names) out += n + "\n";
    return out;
}

// The user's slots (from 5 on) as one text: folder, name and recursion of each.
std::string user_slots() {
    std::string out;
    for (long slot = kiv::kFixedSearchSlots + 1, n = kiv::searchpath_slotcount(); slot <= n; ++slot) {
        symbol *folder = nullptr, *name = nullptr;
        long recursive = 0;
        if (!kiv::searchpath_slotget(slot, &folder, &name, &recursive) ||
            (folder == gensym("<none>") && name == gensym("<none>")))
            continue;
        out += std::to_string(slot) + " " + folder->name + " | " + name->name + " " + std::to_string(recursive) + "\n";
    }
    return out;
}

void clear_user_slots() {
    for (long slot = kiv::kFixedSearchSlots + 1, n = kiv::searchpath_slotcount(); slot <= n; ++slot)
        path_setprefstring(1, slot, nullptr, 0, gensym("<none>"));
}

// True when the text names a folder of the machine outside the target's own
// folder: reading it would put a real folder tree (the whole disk for "/")
// on the search path, a walk of minutes that says nothing of the reader.
bool names_an_outside_folder(const uint8_t *data, size_t size) {
    binbuf *b = binbuf_new();
    if (!b) return true;
    kiv::binbuf_parsetext_exact(b, reinterpret_cast<const char *>(data), long(size), true);
    bool outside = false;
    long t = 0, v = 0;
    atom a;
    while (!outside && binbuf_getatom(b, &t, &v, &a) == 0) {
        if (a.tag != atomtype_sym) continue;
        path_record r;
        if (path_record_fromfolder(&r, a.value.s->name) == 0 &&
            std::string(r.name).rfind(kiv::fuzz::folder(), 0) != 0)
            outside = true;
    }
    object_free(b);
    return outside;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    kiv::fuzz::start();
    if (size < 1 || size > 64 * 1024) return 0;
    static const char *const files[] = {"kivboxcolors.txt", "kivdialogpaths.txt", "recentitems.txt",
                                        "kivsearchpaths.txt"};
    const int which = data[0] % 4;
    const char *file = files[which];
    if (which == 3 && names_an_outside_folder(data + 1, size - 1)) return 0;
    short prefs = 0;
    if (preferences_path(nullptr, 1, &prefs) != 0 || !prefs) return 0;
    char name[PATH_NAME_MAX];
    if (path_toabsolutesystempath(prefs, file, name) != 0) return 0;
    if (!kiv::fuzz::write_at(name, data + 1, size - 1)) return 0;
    if (which == 0) {
        boxcolors_read();
    } else if (which == 2) {
        // Read as at start-up; the list written again and read back (the
        // oldest item noted again moves first and writes the whole list).
        kiv::recent_forget();
        std::vector<std::string> read = recent_list();
        if (!read.empty()) {
            char leaf[PATH_NAME_MAX] = "";
            short path = 0;
            if (path_frompathname(read.back().c_str(), &path, leaf) == 0 && path) {
                kiv::recent_note(leaf, path, 0x4a534f4e);  // 'JSON'
                std::vector<std::string> expected = read;
                expected.insert(expected.begin(), expected.back());
                expected.pop_back();
                kiv::recent_forget();
                const std::vector<std::string> again = recent_list();
                if (again != expected) kiv::fuzz::fail("recent items read back as written", joined(expected), joined(again));
            }
        }
        kiv::recent_forget();
    } else if (which == 3) {
        clear_user_slots();
        kiv::searchslots_read();
        if (kiv::searchpath_slotcount() > kiv::kMaxSearchSlots)
            kiv::fuzz::fail("a search-path table within its bound", std::to_string(kiv::kMaxSearchSlots),
                            std::to_string(kiv::searchpath_slotcount()));
        // Written and read back: the same slots.
        const std::string before = user_slots();
        kiv::searchslots_write();
        clear_user_slots();
        kiv::searchslots_read();
        const std::string after = user_slots();
        if (after != before) kiv::fuzz::fail("search-path slots read back as written", before, after);
        clear_user_slots();
    } else {
        textpreferences_read(file, 0, 0);
    }
    // What the colours now answer.
    rgbcolor c{};
    for (short i = 0; i < 16; i++) {
        palette_getcolor(nullptr, i, &c);
        boxcolor_rgb2index(&c);
    }
    kiv::fuzz::drop_posts();
    return 0;
}
