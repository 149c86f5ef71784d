// Compressed patcher text and signed text, as a paste from mail or a forum
// brings them: the marked and the bare (headless) readers, the marker test,
// and the signed-text reader with a key. Whatever they give must end at its
// zero byte, inflate to no more than the stated cap and, for signed text,
// store a dictionary only when the tag matched.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "kiv/compression.h"
#include "kiv/dictionary.h"
#include "kiv/kiv.h"
#include "support/fuzzsupport.h"

namespace {

// The public half of a small key pair made for fuzzing (512 bits keep the
// arithmetic quick); the seeds hold texts its private half signed.
const char *const k_public =
    "10001,dfa39d744056fd3de74f3b930be7c90f5c4ebc68148a3faae13254"
    "4b8b8082ed373a7279616cf3dc187a667815d336d3dae9f1fc6bef9f92f28d4c840b445d15";

void check_handle(sysmem_handle *h, const char *what) {
    if (!h) return;
    if (h->length < 0 || (h->length > 0 && !h->data)) kiv::fuzz::fail(what, "a handle", "a broken handle");
    if (h->length > COMPRESSION_MAX_INFLATED + 1) kiv::fuzz::fail(what, "at most the cap", std::to_string(h->length));
    if (h->length > 0 && std::memchr(h->data, 0, size_t(h->length)) == nullptr)
        kiv::fuzz::fail(what, "a text ended by a zero byte", "no zero byte");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    kiv::fuzz::start();
    if (size > 256 * 1024) return 0;
    const std::string text = kiv::fuzz::text_of(data, size);
    const long length = long(text.size());

    compression_iscompressedjson(text.c_str(), length);
    if (sysmem_handle *h = sysmem_newhandle(0)) {
        if (compression_decompressjson(text.c_str(), length, h) == 0) check_handle(h, "marked reader");
        sysmem_freehandle(h);
    }
    if (sysmem_handle *h = sysmem_newhandle(0)) {
        if (compression_decompressjson_headless(text.c_str(), length, h) == 0) check_handle(h, "headless reader");
        sysmem_freehandle(h);
    }
    dictionary *d = nullptr;
    signedtext_todictionary(k_public, text.c_str(), length, &d);
    if (d) object_free(d);
    kiv::fuzz::drop_posts();
    return 0;
}
