// Device files (".akvd"): chunks of a tag, a length and bytes, one of them a
// patcher file; read from a file as the loader reads them.
#include <cstddef>
#include <cstdint>

#include "kernel/kernel.h"
#include "kiv/kiv.h"
#include "patcher/loading.h"
#include "support/fuzzsupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    kiv::fuzz::start();
    if (size > 256 * 1024) return 0;
    short path = kiv::fuzz::write_file("device.akvd", data, size);
    if (path) {
        void *p = kiv::fileload_dispatch("device.akvd", path, kiv::type_code("akvd"), 0, nullptr, 0);
        if (p && kiv::object_is_valid(p)) object_free(p);
    }
    kiv::fuzz::drop_posts();
    return 0;
}
