// Device files (".akvd"): one patcher packed for the sequencer host as a
// sequence of chunks, each a four-character tag, a 32-bit little-endian length
// and that many bytes, with no header and no padding. `ampf` names the device
// kind, `anno` holds an optional annotation, `ptch` the bytes of a patcher
// file. One codec here serves the writer (`makeakvd`) and the readers.
// Every chunk length is checked against what remains before anything is
// allocated, so a damaged file cannot make the reader allocate or read
// beyond its end; a chunk that does not fit makes the whole file unreadable
// (the bytes inside it are never taken for chunks).
#include <cstdio>
#include <cstring>
#include <string>

#include "app/filedialogs.h"
#include "data/data_internal.h"
#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kernel/services.h"
#include "kiv/eventcontext.h"
#include "kiv/filetypes.h"
#include "kiv/jpatcher.h"
#include "kiv/json.h"
#include "kiv/kiv.h"
#include "kiv/legacy.h"
#include "kiv/obex.h"
#include "kiv/path.h"
#include "kiv/qelem.h"
#include "kiv/searchpath.h"
#include "kiv/sysfile.h"
#include "patcher/loading.h"
#include "patcher/patcher.h"
#include "projects/project.h"
#include "data/dictionary.h"

extern "C" KIV_API long jpatcher_loadcache_exists(void);

namespace kiv {
namespace {

symbol *S(const char *name) { return gensym(name); }

constexpr uint32_t k_ampf = type_code("ampf");
constexpr uint32_t k_anno = type_code("anno");
constexpr uint32_t k_ptch = type_code("ptch");
constexpr uint32_t k_audio = type_code("aaaa");
constexpr uint32_t k_midi = type_code("mmmm");
constexpr uint32_t k_instrument = type_code("iiii");

uint32_t read_be(const unsigned char *p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}
uint32_t read_le(const unsigned char *p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
void put_be(std::string &out, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(char((v >> s) & 0xFF));
}
void put_le(std::string &out, uint32_t v) {
    for (int s = 0; s <= 24; s += 8) out.push_back(char((v >> s) & 0xFF));
}

bool device_kind(uint32_t code) { return code == k_audio || code == k_midi || code == k_instrument; }

// The chunks' bytes: tag, length, data.
void put_chunk(std::string &out, uint32_t tag, const char *data, uint32_t length) {
    put_be(out, tag);
    put_le(out, length);
    out.append(data, length);
}

void unfreeze_task(void *patcher, symbol *, long, atom *) { jpatcher_unfreezedevice(patcher); }

}  // namespace

// ---- the codec --------------------------------------------------------------------------------

std::string devicefile_encode(uint32_t kind, const char *annotation, const char *patcher, uint32_t size) {
    std::string out;
    out.reserve(size_t(size) + 64);
    char k[4];
    for (int i = 0; i < 4; i++) k[i] = char((kind >> (24 - 8 * i)) & 0xFF);
    put_chunk(out, k_ampf, k, 4);
    if (annotation) put_chunk(out, k_anno, annotation, uint32_t(std::strlen(annotation) + 1));
    put_chunk(out, k_ptch, patcher, size);
    return out;
}

bool devicefile_nextchunk(const unsigned char *bytes, uint64_t size, uint64_t *pos, uint32_t wanted,
                          DeviceChunk *out) {
    while (*pos + 8 <= size) {
        uint32_t tag = read_be(bytes + *pos);
        uint32_t length = read_le(bytes + *pos + 4);
        uint64_t data = *pos + 8;
        if (wanted == 0 || wanted == tag) {
            if (uint64_t(length) > size - data) {
                *pos = size;
                return false;
            }
            *pos = data + length;
            if (out) *out = DeviceChunk{tag, data, length};
            return true;
        }
        // Skipping clamps to the end of the data.
        *pos = uint64_t(length) > size - data ? size : data + length;
    }
    *pos = size;
    return false;
}

long loader_readchunk(sysfile *f, uint32_t wanted, char **data, uint32_t *length, uint32_t *tag) {
    if (!f) return -1;
    int64_t eof = 0;
    if (sysfile_geteof(f, &eof) != KIV_ERR_NONE) return -1;
    for (;;) {
        unsigned char head[8];
        int64_t count = 8;
        if (sysfile_read(f, &count, head) != KIV_ERR_NONE || count < 8) return -1;
        uint32_t t = read_be(head);
        uint32_t n = read_le(head + 4);
        int64_t pos = 0;
        if (sysfile_getpos(f, &pos) != KIV_ERR_NONE) return -1;
        int64_t remaining = eof > pos ? eof - pos : 0;
        if (wanted == 0 || wanted == t) {
            if (int64_t(n) > remaining) return -2;  // claims more than the file holds
            char *block = static_cast<char *>(sysmem_newptr(n ? n : 1));
            if (!block) return -1;
            count = n;
            if (n && (sysfile_read(f, &count, block) != KIV_ERR_NONE || count < int64_t(n))) {
                sysmem_freeptr(block);
                return -1;
            }
            if (data)
                *data = block;
            else
                sysmem_freeptr(block);
            if (length) *length = n;
            if (tag) *tag = t;
            return 0;
        }
        // A chunk that does not fit damages the file: nothing after its header
        // (bytes inside it) is read as a chunk.
        if (int64_t(n) > remaining) return -2;
        if (sysfile_setpos_abs(f, pos + int64_t(n)) != KIV_ERR_NONE) return -1;
    }
}

// ---- the dispatcher's device branch -----------------------------------------------------------

void *devicefile_dispatch(const char *name, short path) {
    dictionary *d = dictionary_new();
    if (!d) return nullptr;
    eventcontext_begin(eventkind_loading, eventvariant_akvd, 0, d);
    void *patcher = nullptr;
    sysmem_handle *h = nullptr;
    if (loader_loadakvd_tohandle(name, path, &h) == 0 && h) {
        hashtab *params = hashtab_new(0);
        if (params) {
            hashtab_flags(params, ownflag_notowned);
            hashtab_storelong(params, S("###pluginvol###"), path);
            hashtab_storesym(params, S("###pluginfilename###"), gensym(name));
            hashtab_storeflags(params, S("##attributedefiner##"), nullptr, ownflag_notowned);
        }
        dictionary_appendsym(d, S("name"), gensym(name));
        patcher = lowload_jpatcher_fromakvd_data(gensym(name), h->data, long(h->length), params);
        if (params) object_free(params);
        sysmem_freehandle(h);
        // Its window is named after its file from the start (a save gives it
        // the file itself).
        symbol *own = patcher ? jpatcher_get_name(patcher) : nullptr;
        if (patcher && (!own || !own->name[0])) {
            char shown[PATH_NAME_MAX];
            std::snprintf(shown, sizeof shown, "%s", name);
            if (services().files.fileformat_removesuffix) services().files.fileformat_removesuffix(shown, type_code("akvd"));
            object_attr_setsym(patcher, S("name"), gensym(shown));
        }
    }
    eventcontext_end();
    object_free(d);
    return patcher;
}

void jpatcher_unfreezedevice(void *x) {
    if (!x || !object_is_valid(x) || object_classname(x) != S("jpatcher")) return;
    auto *p = static_cast<jpatcher *>(x);
    void *coll = p->collective;
    auto *top = static_cast<jpatcher *>(jpatcher_get_toppatcher(p));
    void *proj = top && object_is_valid(top) ? top->project : nullptr;
    if (!coll || !object_is_valid(coll) || !proj || !object_is_valid(proj)) return;
    eventcontext_begin(eventkind_unknown, eventvariant_none, 0, proj);
    loading_seams().unfreeze_device(coll, p, proj);
    eventcontext_end();
    // The project hears of the patcher with its volume: the collective's while
    // it still reads from one (the unfreeze refused), else its own folder.
    object_obex_storelong(p, S("vol"), p->path);
    object_method(proj, S("parentpatcher_changed"), p);
}

}  // namespace kiv

using namespace kiv;

extern "C" {

KIV_API long loader_loadakvd_tohandle(const char *name, short path, sysmem_handle **out) {
    if (out) *out = nullptr;
    sysfile *f = nullptr;
    if (!name || path_opensysfile(name, path, &f, 1) != 0 || !f) return -1;
    char *data = nullptr;
    uint32_t length = 0;
    long found = loader_readchunk(f, k_ampf, &data, &length, nullptr);
    if (found == 0) {
        uint32_t kind = length >= 4 ? read_be(reinterpret_cast<unsigned char *>(data)) : 0;
        sysmem_freeptr(data);
        data = nullptr;
        dictionary *ctx = loadcontext_getdictionary();
        if (device_kind(kind) && ctx) {
            dictionary_chuckentry(ctx, S("patcher"));
            dictionary_appendlong(ctx, S("akvdtype"), int64_t(kind));
        }
    }
    long result = -1;
    if (found != -2) found = loader_readchunk(f, k_ptch, &data, &length, nullptr);
    if (found == -2) {
        // A damaged file is unreadable as a whole.
        error("%s: error opening file", name);
    } else if (found == 0) {
        sysmem_handle *h = sysmem_newhandle(length);
        if (h) {
            if (length) std::memcpy(h->data, data, length);
            if (out) *out = h;
            else sysmem_freehandle(h);
            result = 0;
        }
        sysmem_freeptr(data);
    }
    sysfile_close(f);
    return result;
}

KIV_API void *lowload_jpatcher_fromakvd_data(symbol *name, const char *data, long length, void *params) {
    if (!data || length <= 0) return nullptr;
    const char *device = name ? name->name : "";
    // A frozen device carries a collective image holding the patcher and its files.
    uint32_t type = 0;
    static const uint32_t coll[] = {type_code("kv@c")};
    void *collective = nullptr;
    short volume = 0;
    char *entrytext = nullptr;
    if (fileformat_sniffdata(data, length < 256 ? length : 256, &type, coll, 1) != 0 && type == coll[0]) {
        long textlength = 0;
        collective = loading_seams().frozen_open(device, data, length, &volume, &entrytext, &textlength);
        if (!collective) return nullptr;
        if (entrytext) {
            data = entrytext;
            length = textlength;
        }
    }
    dictionary *deviceproject = nullptr;
    auto finish = [&](void *result) {
        if (deviceproject) object_free(deviceproject);
        deviceproject = nullptr;
        if (collective && object_is_valid(collective)) object_method(collective, S("fclose"));
        if (entrytext) sysmem_freeptr(entrytext);
        return result;
    };
    // Version check of the patcher text.
    if (jsonreader *r = jsonreader_new()) {
        atom result;
        result.tag = atomtype_nothing;
        result.value.l = 0;
        if (jsonreader_parse(r, data, length, &result) == KIV_ERR_NONE && result.tag == atomtype_obj &&
            result.value.o) {
            void *o = result.value.o;
            void *pd = nullptr, *vd = nullptr;
            if (object_classname(o) == S("dictionary") &&
                dictionary_getdictionary(kiv::as_dictionary(o), S("patcher"), &pd) == KIV_ERR_NONE && pd &&
                dictionary_getdictionary(static_cast<dictionary *>(pd), S("appversion"), &vd) == KIV_ERR_NONE &&
                vd) {
                int64_t major = 5, minor = 1, revision = 8;
                auto *v = static_cast<dictionary *>(vd);
                dictionary_getlong(v, S("major"), &major);
                dictionary_getlong(v, S("minor"), &minor);
                dictionary_getlong(v, S("revision"), &revision);
                long refused = 0;
                void *kiv = S("kiv")->thing;
                if (kiv && object_is_valid(kiv) && zgetfn(kiv, S("checkpatcherversion"))) {
                    refused = long(reinterpret_cast<intptr_t>(object_method(
                        kiv, S("checkpatcherversion"), reinterpret_cast<void *>(intptr_t(major)),
                        reinterpret_cast<void *>(intptr_t(minor)), reinterpret_cast<void *>(intptr_t(revision)))));
                } else {
                    refused = kiv_checkpatcherversion(long(major));
                }
                if (refused) {
                    object_free(o);
                    object_free(r);
                    return finish(nullptr);
                }
            }
            // A device exported from a project carries that project: kept to
            // make the device's own project once the patcher exists.
            void *patcherdict = nullptr, *projectdict = nullptr;
            if (object_classname(o) == S("dictionary") &&
                dictionary_getdictionary(kiv::as_dictionary(o), S("patcher"), &patcherdict) == KIV_ERR_NONE &&
                patcherdict &&
                dictionary_getdictionary(static_cast<dictionary *>(patcherdict), S("project"), &projectdict) ==
                    KIV_ERR_NONE &&
                projectdict)
                deviceproject = dictionary_clone(static_cast<dictionary *>(projectdict));
            object_free(o);
        }
        object_free(r);
    }
    hashtab *own = nullptr;
    if (!params) {
        own = hashtab_new(0);
        params = own;
    }
    if (collective) {
        // The patcher reads its contents from the collective's volume and holds the collective.
        hashtab_storelong(static_cast<hashtab *>(params), S("vol"), volume);
        hashtab_storeflags(static_cast<hashtab *>(params), S("collective"), collective, ownflag_notowned);
        if (dictionary *ctx = loadcontext_getdictionary()) {
            dictionary_chuckentry(ctx, S("patcher"));
            dictionary_deleteentry(ctx, S("collective"));
            dictionary_appendobject_flags(ctx, S("collective"), collective, ownflag_notowned);
            dictionary_deleteentry(ctx, S("frozen"));
            dictionary_appendlong(ctx, S("frozen"), 1);
        }
    }
    bool made_cache = !jpatcher_loadcache_exists();
    if (made_cache) jpatcher_bulk_load_begin();
    void *patcher = lowload_jpatcher_frombuffer_withobexprototype(data, length, params);
    if (made_cache) jpatcher_bulk_load_end();
    if (own) object_free(own);
    // Opened as a device file, the patcher remembers whether the device was
    // frozen: a frozen device is saved frozen again, with its files.
    if (patcher)
        if (dictionary *ctx = loadcontext_getdictionary()) {
            int64_t frozen = 0;
            dictionary_getlong(ctx, S("frozen"), &frozen);
            object_obex_storelong(patcher, S("frozen"), frozen ? 1 : 0);
        }
    if (patcher && deviceproject) {
        object_obex_storesym(patcher, S("##devicename##"), S(device));
        object_obex_storelong(patcher, S("##akvd##"), 1);
        // The device's type is the one its project was exported with.
        if (project *dp = project_newfromdevicedict(patcher, deviceproject)) {
            int64_t kind = 0;
            if (dictionary_getlong(deviceproject, S("akvdtype"), &kind) == KIV_ERR_NONE && device_kind(uint32_t(kind)))
                dp->akvdtype = uint32_t(kind);
            // A frozen device's files go to its project once the load is over
            // (a patcher freed before then cancels the call).
            if (collective) defer_low(patcher, as_method(&unfreeze_task), nullptr, 0, nullptr);
        }
    }
    return finish(patcher);
}

// `makeakvd` [kind] [file name] [path id] [annotation].
KIV_API long kiv_makeakvd(long argc, atom *argv) {
    uint32_t kind = 0;
    std::string name;
    short path = 0;
    static const uint32_t types[] = {type_code("JSON"), type_code("kivb"), type_code("TEXT")};
    symbol *chosen = nullptr;
    if (argc >= 1 && argv) {
        symbol *first = atom_getsym(&argv[0]);
        struct {
            const char *word;
            uint32_t code;
        } const kinds[] = {{"audio", k_audio}, {"a", k_audio}, {"midi", k_midi},
                           {"m", k_midi},      {"instrument", k_instrument}, {"i", k_instrument}};
        bool is_kind = false;
        for (auto &k : kinds)
            if (first == S(k.word)) {
                kind = k.code;
                is_kind = true;
            }
        if (is_kind || !first || first == S(""))
            chosen = argc == 2 ? atom_getsym(&argv[1]) : nullptr;
        else
            chosen = argc == 2 ? first : nullptr;
    }
    if (argc == 2 && chosen && chosen->name[0]) {
        char buf[2048];
        std::snprintf(buf, sizeof buf, "%s", chosen->name);
        services().files.path_normalize_nfc(buf, sizeof buf);
        uint32_t type = 0;
        if (locatefile_search(buf, &path, &type, types, 3, 0) == 0) name = buf;
    }
    if (argc >= 3 && argv) {
        char *text = nullptr;
        long size = 0;
        if (atom_gettext(1, &argv[1], &size, &text, 0) == KIV_ERR_NONE && text) {
            name = text;
            sysmem_freeptr(text);
        }
        path = short(atom_getlong(&argv[2]));
    }
    if (!kind) kind = k_audio;
    // Without a name (none given, or the one given is not found) the user is
    // asked for the patcher file; cancelling writes nothing.
    if (name.empty()) {
        char chosen_name[PATH_NAME_MAX] = "";
        uint32_t type = 0;
        if (open_dialog(chosen_name, &path, &type, types, 3) != 0 || !chosen_name[0]) return -1;
        name = chosen_name;
    }
    if (name.empty()) return -1;
    // A name is a file of its folder: no separators, no "..".
    if (name.find('/') != std::string::npos || name.find("..") != std::string::npos) return -1;
    sysfile *f = nullptr;
    if (path_opensysfile(name.c_str(), path, &f, 1) != 0 || !f) return -1;
    std::string annotation;
    bool annotate = false;
    if (argc >= 4 && argv) {
        symbol *a = atom_getsym(&argv[3]);
        if (a) {
            annotation = a->name;
            annotate = true;
        }
    }
    int64_t size = 0;
    sysfile_geteof(f, &size);
    if (size <= 0 || size > int64_t(0xFFFFFFFFu)) {
        sysfile_close(f);
        return -1;
    }
    std::string patcher;
    try {
        patcher.resize(size_t(size));
    } catch (...) {
        sysfile_close(f);
        return -1;
    }
    int64_t count = size;
    kiv_err e = sysfile_read(f, &count, patcher.data());
    sysfile_close(f);
    if (e != KIV_ERR_NONE || count != size) return -1;
    std::string block = devicefile_encode(kind, annotate ? annotation.c_str() : nullptr, patcher.data(),
                                          uint32_t(size));
    std::string out = name;
    size_t dot = out.rfind('.');
    if (dot != std::string::npos) out.erase(dot);
    out += ".akvd";
    // Written to a temporary file renamed over the old one: never half a device.
    if (text_write_replacing(out.c_str(), path, type_code("akvd"), block.data(), int64_t(block.size())) !=
        KIV_ERR_NONE) {
        object_error(nullptr, "Could not open %s for writing", out.c_str());
        return -1;
    }
    return 0;
}

// `openakvd` [file name].
KIV_API void *kiv_openakvd(long argc, atom *argv) {
    symbol *first = argc >= 1 && argv ? atom_getsym(&argv[0]) : nullptr;
    if (!first || !first->name[0]) return nullptr;  // no file dialog here
    char buf[2048];
    std::snprintf(buf, sizeof buf, "%s", first->name);
    services().files.path_normalize_nfc(buf, sizeof buf);
    static const uint32_t types[] = {type_code("akvd")};
    short path = 0;
    uint32_t type = 0;
    if (locatefile_search(buf, &path, &type, types, 1, 0) != 0) return nullptr;
    sysmem_handle *h = nullptr;
    if (loader_loadakvd_tohandle(buf, path, &h) != 0 || !h) return nullptr;
    void *p = lowload_jpatcher_fromakvd_data(S("testdevice"), h->data, long(h->length), nullptr);
    sysmem_freehandle(h);
    if (p && zgetfn(p, S("vis"))) object_method(p, S("vis"));
    return p;
}

KIV_API long kiv_checkpatcherversion(long major) {
    short version = kivversion();
    long running = (version >> 8) & 0xF, minor = (version >> 4) & 0xF, fix = version & 0xF;
    if (running >= major) return 0;
    post("You are opening a patcher or device created with Kiv %ld in an older", major);
    post("version of the software (%ld.%ld.%ld). It's possible that everything", running, minor, fix);
    post("will work just fine, but please be aware that some functionality");
    post("may not be backward-compatible. The newest version of the software");
    post("is available from https://kiv.example.org");
    return 0;
}

}  // extern "C"
