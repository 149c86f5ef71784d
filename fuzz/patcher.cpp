// Patcher files (JSON) with the save-and-reload check: a patcher read from
// any bytes is written, the written file read and written again, and the two
// written files must be the same (saving never changes what a patch is).
#include <cstddef>
#include <cstdint>
#include <string>

#include "kiv/jpatcher.h"
#include "kiv/json.h"
#include "kiv/kiv.h"
#include "support/fuzzsupport.h"

namespace {

// The patcher file's text of what the patcher writes; empty when nothing.
std::string saved(void *patcher) {
    dictionary *top = dictionary_new();
    std::string out;
    void *pd = nullptr;
    if (jpatcher_appendtodictionary(patcher, top) == 0 && dictionary_getdictionary(top, gensym("patcher"), &pd) == 0 &&
        pd) {
        jsonwriter *w = jsonwriter_new();
        sysmem_handle *h = nullptr;
        if (jsonwriter_writedictionary(w, top) == KIV_ERR_NONE && jsonwriter_getoutput(w, &h) == KIV_ERR_NONE && h &&
            h->data)
            out = h->data;
        if (h) sysmem_freehandle(h);
        object_free(w);
    }
    object_free(top);
    return out;
}

void *loaded(const std::string &text) {
    return jpatcher_load_frombuffer(nullptr, 0, text.c_str(), long(text.size()), 0, nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    kiv::fuzz::start();
    if (size > 256 * 1024) return 0;
    void *p = loaded(kiv::fuzz::text_of(data, size));
    if (p) {
        std::string once = saved(p);
        object_free(p);
        if (!once.empty()) {
            void *again = loaded(once);
            if (!again) kiv::fuzz::fail("the saved patcher does not load again", once, "");
            std::string twice = saved(again);
            object_free(again);
            if (twice != once) kiv::fuzz::fail("saving the reopened patcher changed the file", once, twice);
        }
    }
    kiv::fuzz::drop_posts();
    return 0;
}
