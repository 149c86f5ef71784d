// The runtime's JSON reader on any bytes, and the writer on what it read.
#include <cstddef>
#include <cstdint>

#include "kiv/json.h"
#include "kiv/kiv.h"
#include "support/fuzzsupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    kiv::fuzz::start();
    jsonreader *r = jsonreader_new();
    atom result;
    atom_setlong(&result, 0);
    if (jsonreader_parse(r, reinterpret_cast<const char *>(data), long(size), &result) == KIV_ERR_NONE &&
        result.tag == atomtype_obj && result.value.o) {
        if (object_classname(result.value.o) == gensym("dictionary")) {
            jsonwriter *w = jsonwriter_new();
            sysmem_handle *h = nullptr;
            if (jsonwriter_writedictionary(w, static_cast<dictionary *>(result.value.o)) == KIV_ERR_NONE)
                jsonwriter_getoutput(w, &h);
            if (h) sysmem_freehandle(h);
            object_free(w);
        }
        object_free(result.value.o);
    } else {
        char message[256];
        jsonreader_errorstring(r, reinterpret_cast<const char *>(data), message);
    }
    object_free(r);
    kiv::fuzz::drop_posts();
    return 0;
}
