// MIDI files written by seq from text sequences: the input is the text file
// of timed byte messages, read as seq reads it and written as a MIDI file.
// A file written (times a file cannot hold are not) must read back whole:
// no damage to leave out; and what is read back, written again, must give
// the same bytes (a rewrite adds, drops and moves nothing).
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/searchpath.h"
#include "kiv/symbol.h"
#include "media/midifile.h"
#include "objects/seq.h"
#include "support/fuzzsupport.h"

namespace {

std::string bytes_of(const char *leaf) {
    std::ifstream in(kiv::fuzz::folder() + "/files/" + leaf, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    kiv::fuzz::start();
    if (size > 64 * 1024) return 0;
    const short folder = kiv::fuzz::write_file("input.txt", data, size);
    if (!folder) return 0;
    path_setdefault(folder, 0);
    kiv::seq_initclass();
    kiv::midi::jmidifile_initclass();
    path_deletefile("out.mid", folder);
    path_deletefile("again.mid", folder);
    void *x = object_new_typed(gensym("box"), gensym("seq"), 0, nullptr);
    if (x) {
        kiv::fuzz::send_name(x, "read", "input.txt");
        kiv::fuzz::send_name(x, "write", "out.mid");
        path_iteminfo info{};
        if (path_fileinfo("out.mid", folder, &info) == 0) {
            void *back = kiv::midi::jmidifile_new();
            if (back) {
                // Without a place for what was left out: a damaged file is refused.
                if (kiv::midi::jmidifile_read(back, "out.mid", folder) != 0)
                    kiv::fuzz::fail("a written MIDI file reads back", "0", "-1");
                if (kiv::midi::jmidifile_write(back, "again.mid", folder, 0) != 0)
                    kiv::fuzz::fail("what was read back is written again", "0", "-1");
                const std::string first = bytes_of("out.mid"), second = bytes_of("again.mid");
                if (first != second)
                    kiv::fuzz::fail("a rewrite gives the same file", std::to_string(first.size()) + " bytes",
                                    std::to_string(second.size()) + " bytes");
                object_free(back);
            }
        }
        object_free(x);
    }
    kiv::fuzz::drop_posts();
    return 0;
}
