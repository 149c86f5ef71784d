/*
 * Loads the interface definitions from the source tree, after putting their folder on the search
 * path if icons are wanted.
 */
#include "support/ui/shippedinterface.h"

#include "files/search_internal.h"
#include "kiv/atom.h"
#include "kiv/jmenu.h"
#include "kiv/path.h"
#include "kiv/symbol.h"

namespace kiv::test {

long load_shipped_interface(bool icons) {
    if (icons) {
        atom where;
        atom_setsym(&where, gensym(KIV_SOURCE_DIR "/resources/interfaces"));
        kiv::path_message_setsearchpath(1, &where, true);
    }
    short folder = 0;
    char leaf[512];
    // A path that can't be resolved gives -1; otherwise the loader's own result is passed on.
    if (path_frompathname(KIV_SOURCE_DIR "/resources/interfaces/kivinterface.json", &folder, leaf) != 0) return -1;
    return jmenu_interface_fromfile(leaf, folder);
}

}  // namespace kiv::test
