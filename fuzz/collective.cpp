// Collective files (".kvf"): the input is opened as a collective from a file
// and from memory, as the program opens one; every entry found is read
// through its stream, and the collective is freed again.
#include <cstddef>
#include <cstdint>

#include "kiv/kiv.h"
#include "kiv/linklist.h"
#include "kiv/xpcoll.h"
#include "projects/collective.h"
#include "support/fuzzsupport.h"

namespace {

void read_entries(xpcoll *c) {
    if (!c) return;
    xpcoll_reference(c);  // held while its entries are read; freed as it is let go
    for (xpcentry *e : kiv::xpcoll_items<xpcentry>(c->entries)) {
        sysfile *f = nullptr;
        if (kiv::xpcentry_open(c, e, &f) != 0 || !f) continue;
        char buf[512];
        int64_t count = sizeof buf;
        sysfile_read(f, &count, buf);
        sysfile_close(f);
    }
    kiv::xpcoll_findentry(c, gensym("a.txt"));
    xpcoll_dereference(c);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    kiv::fuzz::start();
    if (size > 256 * 1024) return 0;
    static const bool ready = [] {
        kiv::xpcoll_init();
        return true;
    }();
    (void)ready;
    short path = kiv::fuzz::write_file("Song.kvf", data, size);
    if (path) read_entries(xpcoll_open("Song.kvf", path, kiv::fourcc("kv@c"), 0, 0, nullptr));
    sysfile *mem = nullptr;
    if (sysfile_openptrsize(reinterpret_cast<char *>(const_cast<uint8_t *>(data)), int64_t(size), 0, &mem) == 0) {
        // An opened collective owns the file from here (its last holder closes it).
        xpcoll *c = xpcoll_opensysfile("Mem.kvf", kiv::fourcc("kv@c"), mem, 0, 0, nullptr);
        if (c)
            read_entries(c);
        else
            sysfile_close(mem);
    }
    kiv::fuzz::drop_posts();
    return 0;
}
