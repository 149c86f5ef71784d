// Text sequences as seq reads them: the input is the text file of timed
// byte messages. What a read gives is written back as text; that text, read
// and written again, must come out the same (the first write already closes
// what was left open and leaves out what cannot be written).
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

#include "kiv/atom.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/searchpath.h"
#include "kiv/symbol.h"
#include "objects/seq.h"
#include "support/fuzzsupport.h"

namespace {

std::string file_text(short folder, const char *leaf) {
    char name[PATH_SYSPATH_MAX] = "";
    if (path_toabsolutesystempath(folder, leaf, name) != 0) return {};
    std::ifstream in(name, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}


}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    kiv::fuzz::start();
    if (size > 64 * 1024) return 0;
    const short folder = kiv::fuzz::write_file("input.txt", data, size);
    if (!folder) return 0;
    path_setdefault(folder, 0);
    kiv::seq_initclass();
    void *x = object_new_typed(gensym("box"), gensym("seq"), 0, nullptr);
    void *y = object_new_typed(gensym("box"), gensym("seq"), 0, nullptr);
    if (x && y) {
        kiv::fuzz::send_name(x, "read", "input.txt");
        kiv::fuzz::send_name(x, "write", "first.txt");
        const std::string first = file_text(folder, "first.txt");
        kiv::fuzz::send_name(y, "read", "first.txt");
        kiv::fuzz::send_name(y, "write", "second.txt");
        const std::string second = file_text(folder, "second.txt");
        if (first != second) kiv::fuzz::fail("written text reads back as itself", first, second);
    }
    if (x) object_free(x);
    if (y) object_free(y);
    kiv::fuzz::drop_posts();
    return 0;
}
