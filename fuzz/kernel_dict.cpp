// The dictionary reader of message syntax ("key : value ..." and nested
// "{ ... }" as a dict box receives it, or JSON text in the first atom): text
// tokenized to atoms, read into a dictionary, and written back as atoms.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "kiv/binbuf.h"
#include "kiv/dictobj.h"
#include "kiv/kiv.h"
#include "support/fuzzsupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    kiv::fuzz::start();
    binbuf *b = binbuf_new();
    sysmem_handle *h = sysmem_newhandle(long(size));
    if (size) std::memcpy(h->data, data, size);
    binbuf_text(b, h, long(size));
    sysmem_freehandle(h);
    std::vector<atom> atoms;
    long type = 0, stuff = 0;
    atom a;
    while (atoms.size() < 65536 && binbuf_getatom(b, &type, &stuff, &a) == 0) atoms.push_back(a);
    if (!atoms.empty()) {
        dictionary *d = nullptr;
        dictobj_dictionaryfromatoms_extended(&d, gensym("dictionary"), long(atoms.size()), atoms.data());
        if (d) {
            long argc = 0;
            atom *argv = nullptr;
            if (dictobj_dictionarytoatoms(d, &argc, &argv) == KIV_ERR_NONE && argv) sysmem_freeptr(argv);
            object_free(d);
        }
    }
    object_free(b);
    kiv::fuzz::drop_posts();
    return 0;
}
