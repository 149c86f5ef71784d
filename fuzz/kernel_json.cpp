// The runtime's JSON reader on any bytes, and the writer on what it read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "data/json.h"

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

    // A reader that keeps its keys guesses each key from the one that
    // followed the previous key last time: read twice (the second read with
    // the guesses of the first), the bytes give the answer and error of a
    // fresh reader's read.
    auto read = [&](jsonreader *reader, char *message) {
        atom a;
        atom_setlong(&a, 0);
        long err = jsonreader_parse(reader, reinterpret_cast<const char *>(data), long(size), &a);
        jsonreader_errorstring(reader, reinterpret_cast<const char *>(data), message);
        if (err == KIV_ERR_NONE && a.tag == atomtype_obj && a.value.o) object_free(a.value.o);
        return err;
    };
    char fresh_message[256], kept_message[256];
    jsonreader *fresh = jsonreader_new();
    long fresh_err = read(fresh, fresh_message);
    object_free(fresh);
    jsonreader *kept = jsonreader_new();
    kiv::jsonreader_keep_keys(kept, true);
    read(kept, kept_message);
    long kept_err = read(kept, kept_message);
    object_free(kept);
    if (kept_err != fresh_err || std::strcmp(kept_message, fresh_message) != 0) std::abort();

    // The reader's shortcuts take the common shapes of text whole: the state
    // machine alone gives the same answer, error (message and position) and
    // value, as written back.
    auto read_written = [&](char *message, std::string &text) {
        jsonreader *reader = jsonreader_new();
        atom a;
        atom_setlong(&a, 0);
        long err = jsonreader_parse(reader, reinterpret_cast<const char *>(data), long(size), &a);
        jsonreader_errorstring(reader, reinterpret_cast<const char *>(data), message);
        if (err == KIV_ERR_NONE && a.tag == atomtype_obj && a.value.o) {
            if (object_classname(a.value.o) == gensym("dictionary")) {
                jsonwriter *w = jsonwriter_new();
                sysmem_handle *h = nullptr;
                if (jsonwriter_writedictionary(w, static_cast<dictionary *>(a.value.o)) == KIV_ERR_NONE)
                    jsonwriter_getoutput(w, &h);
                if (h) {
                    text = h->data;
                    sysmem_freehandle(h);
                }
                object_free(w);
            }
            object_free(a.value.o);
        }
        object_free(reader);
        return err;
    };
    char short_message[256], machine_message[256];
    std::string short_text, machine_text;
    long short_err = read_written(short_message, short_text);
    kiv::jsonreader_use_shortcuts(false);
    long machine_err = read_written(machine_message, machine_text);
    kiv::jsonreader_use_shortcuts(true);
    if (short_err != machine_err || std::strcmp(short_message, machine_message) != 0 || short_text != machine_text)
        std::abort();
    kiv::fuzz::drop_posts();
    return 0;
}
