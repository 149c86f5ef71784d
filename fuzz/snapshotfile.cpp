// Snapshot files as the snapshot list finds them: the input is the file
// ("in.kivsnap" in a folder of the process's own). It is read with its header
// checked, its whole dictionary, payload and list asked for (following file
// references, a file that refers to itself among them), its file id made and
// its file looked for; then a writer is made again from what was read and
// built. Everything made is freed.
#include <cstddef>
#include <cstdint>

#include "kiv/dictionary.h"
#include "kiv/kiv.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "snapshots/snapshotfile.h"
#include "support/fuzzsupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    kiv::fuzz::start();
    if (size > 256 * 1024) return 0;
    const short folder = kiv::fuzz::write_file("in.kivsnap", data, size);
    if (!folder) return 0;
    using namespace kiv::snapshots;
    (void)file_isnapshot("in.kivsnap", folder);
    snapshotreader *r = reader_from_file_withref("in.kivsnap", folder);
    if (r) {
        for (dictionary *d : {reader_wholedictionary(r), reader_part(r, 0), reader_part(r, 1)})
            if (d) object_free(d);
        if (r->dict) {
            (void)snapshot_fileid(r->dict);
            symbol *filename = nullptr;
            short path = 0;
            (void)snapshot_locatefile(r->dict, &filename, &path);
            (void)snapshot_fileexists(r->dict);
            if (snapshotwriter *w = writer_from_dictionary(r->dict)) {
                writer_build(w, true);
                object_free(w);
            }
        }
        object_free(r);
    }
    kiv::fuzz::drop_posts();
    return 0;
}
