// Message text (the text form of atoms, as patcher text and message boxes
// hold it): tokenized into a binbuf, written back as text and tokenized again
// from that text; atoms read one by one the way the reader hands them out.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "kiv/binbuf.h"
#include "kiv/kiv.h"
#include "support/fuzzsupport.h"

namespace {

binbuf *tokenized(const char *text, size_t size) {
    binbuf *b = binbuf_new();
    sysmem_handle *h = sysmem_newhandle(long(size));
    if (size) std::memcpy(h->data, text, size);
    binbuf_text(b, h, long(size));
    sysmem_freehandle(h);
    return b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    kiv::fuzz::start();
    binbuf *b = tokenized(reinterpret_cast<const char *>(data), size);
    sysmem_handle *out = sysmem_newhandle(0);
    long length = 0;
    if (binbuf_totext(b, out, &length) == 0 && length >= 0) {
        binbuf *again = tokenized(out->data, size_t(length));
        object_free(again);
    }
    sysmem_freehandle(out);
    object_free(b);

    // The atom reader on the same text.
    std::vector<char> text(reinterpret_cast<const char *>(data), reinterpret_cast<const char *>(data) + size);
    std::vector<char> scratch(READATOM_BUFSIZE);
    char *p = text.data();
    long n = 0;
    atom a;
    for (int i = 0; i < 4096 && readatom(scratch.data(), &p, &n, long(text.size()), &a); i++) {
    }
    kiv::fuzz::drop_posts();
    return 0;
}
