// Old-format patcher text ("#N vpatcher ...;" lines) read from a file: only
// the loading symbols receive its lines; the patcher it makes is freed.
#include <cstddef>
#include <cstdint>

#include "kiv/kiv.h"
#include "patcher/loading.h"
#include "support/fuzzsupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    kiv::fuzz::start();
    if (size > 256 * 1024) return 0;
    kiv::fuzz::open_as_patcher("old.txt", kiv::type_code("TEXT"), data, size);
    kiv::fuzz::drop_posts();
    return 0;
}
