// Text preference files of the preferences folder (dialog folders, recent
// items, box colours): the first input byte picks the file, the rest is its
// text, read as the program reads it at start-up. Only lines to the global
// object with the file's own selectors may pass.
#include <cstddef>
#include <cstdint>

#include "app/preferences.h"
#include "kiv/boxcolor.h"
#include "kiv/kiv.h"
#include "support/fuzzsupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    kiv::fuzz::start();
    if (size < 1 || size > 64 * 1024) return 0;
    static const char *const files[] = {"kivboxcolors.txt", "kivdialogpaths.txt", "recentitems.txt"};
    const char *file = files[data[0] % 3];
    short prefs = 0;
    if (preferences_path(nullptr, 1, &prefs) != 0 || !prefs) return 0;
    char name[PATH_NAME_MAX];
    if (path_toabsolutesystempath(prefs, file, name) != 0) return 0;
    if (!kiv::fuzz::write_at(name, data + 1, size - 1)) return 0;
    if (data[0] % 3 == 0)
        boxcolors_read();
    else
        textpreferences_read(file, 0, 0);
    // What the colours now answer.
    rgbcolor c{};
    for (short i = 0; i < 16; i++) {
        palette_getcolor(nullptr, i, &c);
        boxcolor_rgb2index(&c);
    }
    kiv::fuzz::drop_posts();
    return 0;
}
