// Project files (".kivproj"): the input is written as a project file in its
// own folder and opened as the program opens one, with a second folder beside
// it for relative search path names; the project is written back and freed.
#include <cstddef>
#include <cstdint>

#include "kiv/dictionary.h"
#include "kiv/kiv.h"
#include "kiv/path.h"
#include "projects/collective.h"
#include "projects/project.h"
#include "support/fuzzsupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    kiv::fuzz::start();
    if (size > 256 * 1024) return 0;
    static short folder = [] {
        kiv::xpcoll_init();
        kiv::project_init();
        short root = kiv::fuzz::write_file("placeholder", reinterpret_cast<const uint8_t *>(""), 0);
        short song = 0, lib = 0;
        if (path_getpath(root, "Song", &song) != 0) path_createfolder(root, "Song", &song);
        if (path_getpath(root, "lib", &lib) != 0) path_createfolder(root, "lib", &lib);
        if (song) {
            short sub = 0;
            path_createfolder(song, "patchers", &sub);
        }
        return song;
    }();
    if (!folder) return 0;
    char full[PATH_NAME_MAX];
    if (path_topotentialname(folder, "Song.kivproj", full, 0) != 0) return 0;
    if (FILE *f = std::fopen(full, "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    if (project *p = kiv::project_openfile("Song.kivproj", folder)) {
        if (dictionary *d = kiv::project_serialize(p)) object_free(d);
        object_free(p);
    }
    kiv::fuzz::drop_posts();
    return 0;
}
