// The sound-file header readers on any bytes: each container's reader over the
// bytes in memory, then the whole read by name with the type left to the
// content. The chunk copies are walked to their stated ends, so a copy that
// claims more than it holds shows as a read outside its block.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "files/sndfile_internal.h"
#include "kiv/kiv.h"
#include "support/fuzzsupport.h"

namespace {

// Touches every marker the copy's count promises, as a caller would.
void walk_markers(const char *block) {
    uint16_t count;
    std::memcpy(&count, block + 8, 2);
    uint32_t size;
    std::memcpy(&size, block + 4, 4);
    const unsigned char *p = reinterpret_cast<const unsigned char *>(block) + 10;
    volatile unsigned sum = 0;
    for (uint16_t i = 0; i < count; ++i) {
        unsigned text = p[6];
        for (unsigned k = 0; k < 7 + text; ++k) sum = sum + p[k];
        p += 7 + text + ((1 + text) & 1 ? 1 : 0);
    }
}

void release(sndfile_description &d) {
    if (d.markers) walk_markers(d.markers);
    if (d.inst) sysmem_freeptr(d.inst);
    if (d.markers) sysmem_freeptr(d.markers);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    kiv::fuzz::start();
    std::vector<char> bytes(data, data + size);
    static const uint32_t types[] = {0x41494646 /* AIFF */, 0x57415645 /* WAVE */, 0x4E785453 /* NxTS */};
    for (uint32_t type : types) {
        sysfile *f = nullptr;
        if (sysfile_openptrsize(bytes.data(), int64_t(bytes.size()), 0, &f) != 0 || !f) continue;
        sndfile_description d{};
        kiv::files::sndfile_parse(f, type, &d);
        sysfile_close(f);
        release(d);
    }
    if (short path = kiv::fuzz::write_file("sound", data, size)) {
        sndfile_description d{};
        sndfile_info("sound", path, 0, &d);
        release(d);
    }
    kiv::fuzz::drop_posts();
    return 0;
}
