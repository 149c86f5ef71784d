// Dictionary files: reading a JSON text file into a dictionary and writing a
// dictionary as a JSON text file, through the JSON reader and writer classes
// and the files-by-path-id services. A file is written beside its target and
// renamed over it once complete, so a failed write leaves the old file intact.
#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>

#include "data/data_internal.h"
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

// The whole text of an open file as a zero-terminated handle (a zero byte in
// the text ends it early, as the reader stops there). The bytes are taken as
// they are, so that every string comes back exactly as it was written; only
// what the file itself marks is undone: a UTF-8 byte-order mark is dropped,
// and a text that begins with a UTF-16 byte-order mark is converted to UTF-8.
// 0 or the read error.
kiv_err read_all(sysfile *f, sysmem_handle **out) {
    *out = nullptr;
    int64_t length = 0;
    kiv_err e = sysfile_geteof(f, &length);
    if (e != KIV_ERR_NONE) return e;
    if (length < 0 || uint64_t(length) > uint64_t(INT32_MAX) - 1) return KIV_ERR_GENERIC;
    sysmem_handle *h = sysmem_newhandle(length + 1);
    if (!h) return KIV_ERR_GENERIC;
    int64_t count = length;
    e = length > 0 ? sysfile_read(f, &count, h->data) : kiv_err(KIV_ERR_NONE);
    if (e == KIV_ERR_NONE && count != length) e = KIV_ERR_GENERIC;  // the file changed under the read
    if (e != KIV_ERR_NONE) {
        sysmem_freehandle(h);
        return e;
    }
    h->data[length] = 0;
    auto *bytes = reinterpret_cast<unsigned char *>(h->data);
    bool utf16 = length >= 2 && ((bytes[0] == 0xFF && bytes[1] == 0xFE) || (bytes[0] == 0xFE && bytes[1] == 0xFF));
    if (utf16) {
        // The text-file reader converts what its mark names.
        sysmem_freehandle(h);
        h = sysmem_newhandle(0);
        if (!h) return KIV_ERR_GENERIC;
        try {
            e = sysfile_setpos_abs(f, 0);
            if (e == KIV_ERR_NONE) e = sysfile_readtextfile(f, h, 0, TEXT_NULL_TERMINATE);
        } catch (...) {
            e = KIV_ERR_GENERIC;
        }
        if (e == KIV_ERR_NONE && h->length == 0) e = sysmem_resizehandle(h, 1);
        if (e != KIV_ERR_NONE) {
            sysmem_freehandle(h);
            return e;
        }
        h->data[h->length - 1] = 0;
    } else if (length >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
        std::memmove(h->data, h->data + 3, size_t(length - 3) + 1);
    }
    *out = h;
    return KIV_ERR_NONE;
}

std::string folder_of(const char *native) {
    const char *slash = std::strrchr(native, '/');
    if (!slash) return ".";
    if (slash == native) return "/";
    return std::string(native, static_cast<size_t>(slash - native));
}

}  // namespace

// Writes length bytes of text to a new temporary file in the target's folder,
// flushes it to the storage device and renames it over the target. 0 or an
// error code; on failure the temporary file is removed and the target is
// left as it was.
kiv_err kiv::text_write_replacing(const char *name, short path, uint32_t type, const char *text, int64_t length,
                                  const char **step) {
    static std::atomic<uint64_t> counter{static_cast<uint64_t>(os::time_ns())};
    const char *unused;
    if (!step) step = &unused;
    *step = "creating";
    std::string temp = std::string(name) + ".kivtmp" + std::to_string(counter.fetch_add(1));
    Services::Files &files = services().files;
    sysfile *f = nullptr;
    short created = files.path_createsysfile(temp.c_str(), path, type, &f);
    if (created || !f) return created ? kiv_err(created) : kiv_err(KIV_ERR_GENERIC);
    *step = "writing";
    int64_t count = length;
    kiv_err e = length > 0 ? sysfile_write(f, &count, text) : kiv_err(KIV_ERR_NONE);
    if (!e && count != length) e = KIV_ERR_GENERIC;
    if (!e) e = sysfile_seteof(f, length);
    if (!e) e = sysfile_sync(f);
    kiv_err closed = sysfile_close(f);
    if (!e) e = closed;
    char target[kNativeNameMax];
    if (!e) {
        *step = "renaming";
        char from[kNativeNameMax];
        if (files.path_topotentialname(path, temp.c_str(), from, sizeof from, 1) != 0 ||
            files.path_topotentialname(path, name, target, sizeof target, 0) != 0)
            e = KIV_ERR_GENERIC;
        else
            e = os::file_replace_with(from, target);
    }
    if (e) {
        files.path_deletefile(temp.c_str(), path);
        return e;
    }
    os::folder_sync(folder_of(target).c_str());
    return KIV_ERR_NONE;
}

kiv_err kiv::dictionary_read_with(jsonreader *reader, const char *filename, short path, dictionary **d) {
    if (!d) return KIV_ERR_GENERIC;
    *d = nullptr;
    if (!filename || !reader) return KIV_ERR_GENERIC;
    sysfile *f = nullptr;
    short opened = services().files.path_opensysfile(filename, path, &f, 1);
    if (opened) return opened;
    if (!f) return KIV_ERR_GENERIC;
    sysmem_handle *handle = nullptr;
    kiv_err e = read_all(f, &handle);
    sysfile_close(f);
    if (e != KIV_ERR_NONE) return e;
    const char *text = handle->data;

    atom result;
    result.tag = atomtype_nothing;
    result.value.l = 0;
    if (jsonreader_parse(reader, text, long(std::strlen(text)), &result) != KIV_ERR_NONE) {
        char message[JSONREADER_ERRORSTRING_SIZE] = {};
        jsonreader_errorstring(reader, text, message);
        message[sizeof message - 1] = 0;
        cpost("dictionary_read error in %s:\n%s\n", filename, message);
        sysmem_freehandle(handle);
        return KIV_ERR_GENERIC;
    }
    sysmem_freehandle(handle);
    if (result.tag == atomtype_obj && result.value.o) {
        if (is_dictionary(result.value.o))
            *d = kiv::atom_dictionary(&result);
        else
            object_free(result.value.o);  // an array: not a dictionary file
    }
    return KIV_ERR_NONE;
}

extern "C" {

KIV_API kiv_err dictionary_read(const char *filename, short path, dictionary **d) {
    if (!d) return KIV_ERR_GENERIC;
    *d = nullptr;
    if (!filename) return KIV_ERR_GENERIC;
    void *reader = object_new(sym("nobox"), sym("jsonreader"));
    if (!reader) return KIV_ERR_GENERIC;
    kiv_err e = kiv::dictionary_read_with(static_cast<jsonreader *>(reader), filename, path, d);
    object_free(reader);
    return e;
}

KIV_API kiv_err dictionary_write(dictionary *d, const char *filename, short path) {
    if (!d || !filename || !*filename) return KIV_ERR_GENERIC;
    void *writer = object_new(sym("nobox"), sym("jsonwriter"));
    if (!writer) return KIV_ERR_GENERIC;
    object_method(writer, sym("writedictionary"), d);
    sysmem_handle *output = nullptr;
    kiv_err e = KIV_ERR_GENERIC;
    // A writer whose output could not grow holds only the start of the text,
    // and one that met a nesting deeper than a reader accepts wrote null in
    // its place: writing either would replace a good file with a lossy one,
    // so such a text is not even taken.
    auto *w = static_cast<jsonwriter *>(writer);
    bool complete = !w->failed && !w->too_deep;
    if (w->too_deep)
        object_error(nullptr, "%s not written: nesting deeper than %d levels", filename, JSONREADER_MAXDEPTH);
    else if (w->failed)
        object_error(nullptr, "%s not written: out of memory", filename);
    if (complete) object_method(writer, sym("getoutput"), &output);
    if (complete && output && output->data) {
        // The handle's length covers the terminating zero, which is not written.
        int64_t length = output->length > 0 ? output->length - 1 : 0;
        size_t text_length = strnlen(output->data, static_cast<size_t>(length));
        const char *step = "writing";
        e = text_write_replacing(filename, path, kTypeJSON, output->data, static_cast<int64_t>(text_length), &step);
        if (e != KIV_ERR_NONE) object_error(nullptr, "error %d %s %s", static_cast<int>(e), step, filename);
    }
    object_free(writer);  // frees the text with it
    return e;
}

}  // extern "C"
