// Dictionary files: reading a JSON text file into a dictionary and writing a
// dictionary as a JSON text file, through the JSON reader and writer classes
// and the files-by-path-id services. A file is written beside its target and
// renamed over it once complete, so a failed write leaves the old file intact.
#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>

#include "data/dictionary.h"
#include "data/json.h"
#include "kernel/services.h"
#include "os/os.h"
#include "platform/sysfile_internal.h"
#include "kiv/json.h"
#include "kiv/object.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysfile.h"
#include "kiv/sysmem.h"

using namespace kiv;

namespace {

constexpr uint32_t kTypeJSON = 0x4A534F4E;  // 'JSON'
constexpr long kNativeNameMax = 4096;

symbol *sym(const char *name) { return gensym(name); }

// The whole text of an open file, its encoding detected and converted to UTF-8
// (a byte-order mark dropped), as a zero-terminated handle (a zero byte in the
// text ends it early, as the reader stops there). 0 or the read error.
kiv_err read_all(sysfile *f, sysmem_handle **out) {
    *out = sysmem_newhandle(0);
    if (!*out) return KIV_ERR_GENERIC;
    kiv_err e = sysfile_readtextfile(f, *out, 0, TEXT_NULL_TERMINATE);
    if (e == KIV_ERR_NONE && (*out)->length == 0) e = sysmem_resizehandle(*out, 1);  // an empty file: ""
    if (e != KIV_ERR_NONE) {
        sysmem_freehandle(*out);
        *out = nullptr;
        return e;
    }
    (*out)->data[(*out)->length - 1] = 0;
    return KIV_ERR_NONE;
}

std::string folder_of(const char *native) {
    const char *slash = std::strrchr(native, '/');
    if (!slash) return ".";
    if (slash == native) return "/";
    return std::string(native, static_cast<size_t>(slash - native));
}

// Writes length bytes of text to a new temporary file in the target's folder,
// flushes it to the storage device and renames it over the target. 0 or an
// error code; on failure the temporary file is removed and the target is
// left as it was.
kiv_err write_replacing(const char *name, short path, const char *text, int64_t length) {
    static std::atomic<uint64_t> counter{static_cast<uint64_t>(os::time_ns())};
    std::string temp = std::string(name) + ".kivtmp" + std::to_string(counter.fetch_add(1));
    Services::Files &files = services().files;
    sysfile *f = nullptr;
    short created = files.path_createsysfile(temp.c_str(), path, kTypeJSON, &f);
    if (created || !f) return created ? kiv_err(created) : kiv_err(KIV_ERR_GENERIC);
    int64_t count = length;
    kiv_err e = length > 0 ? sysfile_write(f, &count, text) : kiv_err(KIV_ERR_NONE);
    if (!e && count != length) e = KIV_ERR_GENERIC;
    if (!e) e = sysfile_seteof(f, length);
    if (!e) e = sysfile_sync(f);
    kiv_err closed = sysfile_close(f);
    if (!e) e = closed;
    char target[kNativeNameMax];
    if (!e) {
        char from[kNativeNameMax];
        if (files.path_topotentialname(path, temp.c_str(), from, sizeof from, 1) != 0 ||
            files.path_topotentialname(path, name, target, sizeof target, 0) != 0)
            e = KIV_ERR_GENERIC;
        else
            e = os::file_rename(from, target);
    }
    if (e) {
        files.path_deletefile(temp.c_str(), path);
        return e;
    }
    os::folder_sync(folder_of(target).c_str());
    return KIV_ERR_NONE;
}

}  // namespace

extern "C" {

KIV_API kiv_err dictionary_read(const char *filename, short path, dictionary **d) {
    if (!d) return KIV_ERR_GENERIC;
    *d = nullptr;
    if (!filename) return KIV_ERR_GENERIC;
    sysfile *f = nullptr;
    short opened = services().files.path_opensysfile(filename, path, &f, 1);
    if (opened) return opened;
    if (!f) return KIV_ERR_GENERIC;
    sysmem_handle *handle = nullptr;
    kiv_err e = read_all(f, &handle);
    sysfile_close(f);
    if (e != KIV_ERR_NONE) return e;
    const char *text = handle->data;

    void *reader = object_new(sym("nobox"), sym("jsonreader"));
    if (!reader) {
        sysmem_freehandle(handle);
        return KIV_ERR_GENERIC;
    }
    atom result;
    result.tag = atomtype_nothing;
    result.value.l = 0;
    auto parsed = static_cast<kiv_err>(reinterpret_cast<intptr_t>(object_method(reader, sym("parse"), const_cast<char *>(text), &result)));
    if (parsed != KIV_ERR_NONE) {
        char message[JSONREADER_ERRORSTRING_SIZE] = {};
        object_method(reader, sym("errorstring"), const_cast<char *>(text), message);
        message[sizeof message - 1] = 0;
        cpost("dictionary_read error in %s:\n%s\n", filename, message);
        object_free(reader);
        sysmem_freehandle(handle);
        return KIV_ERR_GENERIC;
    }
    object_free(reader);
    sysmem_freehandle(handle);
    if (result.tag == atomtype_obj && result.value.o) {
        if (is_dictionary(result.value.o))
            *d = static_cast<dictionary *>(result.value.o);
        else
            object_free(result.value.o);  // an array: not a dictionary file
    }
    return KIV_ERR_NONE;
}

KIV_API kiv_err dictionary_write(dictionary *d, const char *filename, short path) {
    if (!d || !filename || !*filename) return KIV_ERR_GENERIC;
    void *writer = object_new(sym("nobox"), sym("jsonwriter"));
    if (!writer) return KIV_ERR_GENERIC;
    object_method(writer, sym("writedictionary"), d);
    sysmem_handle *output = nullptr;
    object_method(writer, sym("getoutput"), &output);
    kiv_err e = KIV_ERR_GENERIC;
    // A writer whose output could not grow holds only the start of the text:
    // writing that would replace a good file with a cut one.
    bool complete = !static_cast<jsonwriter *>(writer)->failed;
    if (!complete) object_error(nullptr, "error %d writing %s", static_cast<int>(e), filename);
    if (complete && output && output->data) {
        // The handle's length covers the terminating zero, which is not written.
        int64_t length = output->length > 0 ? output->length - 1 : 0;
        size_t text_length = strnlen(output->data, static_cast<size_t>(length));
        e = write_replacing(filename, path, output->data, static_cast<int64_t>(text_length));
        if (e != KIV_ERR_NONE) object_error(nullptr, "error %d writing %s", static_cast<int>(e), filename);
    }
    object_free(writer);  // frees the text with it
    return e;
}

}  // extern "C"
