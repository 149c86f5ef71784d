// Palette files as the colour popup meets them: the first input byte picks
// the kind (a ".kivpalette" dictionary file imported through the open-file
// dialog, or a patcher read as a colour list) and the grid's rows and
// columns; the rest is the file. Every palette is then shown in a `sw5` grid
// whose rows and columns change after it was made, and its swatches read.
#include <cstddef>
#include <cstdint>
#include <string>

#include "boxes/undo.h"
#include "kiv/dictionary.h"
#include "kiv/jbox.h"
#include "kiv/jpatcher.h"
#include "kiv/kiv.h"
#include "kiv/path.h"
#include "objects/palettes.h"
#include "os/testanswer.h"
#include "patcher/model.h"
#include "support/fuzzsupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    kiv::fuzz::start();
    if (size < 1 || size > 64 * 1024) return 0;
    const bool patcher = data[0] & 1;
    const long rows = long((data[0] >> 1) & 7) * 3 - 2, columns = long(data[0] >> 4) * 5 - 3;
    const char *leaf = patcher ? "colours.kivpat" : "colours.kivpalette";
    const short folder = kiv::fuzz::write_file(leaf, data + 1, size - 1);
    if (!folder) return 0;

    kiv::palettes_init();
    if (patcher) {
        kiv::palettes_readpatcher(leaf, folder);
    } else {
        char full[PATH_NAME_MAX] = "";
        if (path_toabsolutesystempath(folder, leaf, full) == 0) {
            kiv::os::testanswer_push_path(full);
            kiv::palettes_import();
            kiv::os::testanswer_clear();
        }
    }

    auto *p = static_cast<jpatcher *>(object_new_typed(gensym("nobox"), gensym("jpatcher"), 0, nullptr));
    dictionary *d = dictionary_fromjsonstring(R"({"kivclass":"sw5","patching_rect":[0,0,198,58]})");
    void *grid = p && p->controller && d ? jpatchercontroller_createobject(p->controller, d, 0) : nullptr;
    if (d) object_free(d);
    if (grid) {
        void *sw5 = jbox_get_object(grid);
        object_attr_setlong(sw5, gensym("rows"), rows);
        object_attr_setlong(sw5, gensym("columns"), columns);
        for (long i = 0; i < kiv::palettes_count(); ++i) {
            object_method(sw5, gensym("palette"), kiv::palettes_get(i));
            for (long k = -1; k < 40; k += 7) {
                long n = 0;
                atom *av = nullptr;
                object_method(sw5, gensym("getcolorinfo"), reinterpret_cast<void *>(intptr_t(k)), &n, &av);
                if (av) sysmem_freeptr(av);
            }
            kiv::palettes_storecolorinfo(i, sw5, 3);
            object_attr_setlong(sw5, gensym("columns"), columns + i);
        }
    }
    if (p) object_free(p);
    kiv::palettes_reset_for_tests();
    kiv::fuzz::drop_posts();
    return 0;
}
