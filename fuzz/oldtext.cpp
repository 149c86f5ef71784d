// Old-format patcher text ("#N vpatcher ...;" lines) read from a file: only
// the loading symbols receive its lines; the patcher it makes is freed.
#include <cstddef>
#include <cstdint>

#include "kernel/kernel.h"
#include "kiv/kiv.h"
#include "patcher/loading.h"
#include "support/fuzzsupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    kiv::fuzz::start();
    if (size > 256 * 1024) return 0;
    short path = kiv::fuzz::write_file("old.txt", data, size);
    if (path) {
        void *p = kiv::fileload_dispatch("old.txt", path, kiv::type_code("TEXT"), 0, nullptr, 0);
        if (p && kiv::object_is_valid(p)) object_free(p);
    }
    kiv::fuzz::drop_posts();
    return 0;
}
