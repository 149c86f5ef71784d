// Device files (".akvd"): chunks of a tag, a length and bytes, one of them a
// patcher file; read from a file as the loader reads them.
#include <cstddef>
#include <cstdint>

#include "kiv/kiv.h"
#include "patcher/loading.h"
#include "support/fuzzsupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    kiv::fuzz::start();
    if (size > 256 * 1024) return 0;
    kiv::fuzz::open_as_patcher("device.akvd", kiv::type_code("akvd"), data, size);
    kiv::fuzz::drop_posts();
    return 0;
}
