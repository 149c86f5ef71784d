// The XML tree reader on any bytes.
#include <cstddef>
#include <cstdint>

#include "kiv/kiv.h"
#include "kiv/xmltree.h"
#include "support/fuzzsupport.h"

// Parses each input of up to 1 MiB into a fresh document, then frees it whatever the reader
// returned.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    kiv::fuzz::start();
    if (size > 1 << 20) return 0;
    // The static's initializer runs once per process, before the first document is made.
    static const bool once = [] {
        xmltree_init();
        return true;
    }();
    (void)once;
    xmltree_document *doc = xmltree_document_new(nullptr, 0, nullptr);
    if (doc) {
        // The cap of 1048576 bytes above keeps this int32_t cast lossless.
        xmltree_document_readbuffer(doc, reinterpret_cast<const char *>(data), int32_t(size));
        xmltree_document_free(doc);
    }
    kiv::fuzz::drop_posts();
    return 0;
}
