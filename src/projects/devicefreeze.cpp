// Freezing a device: the collective a frozen device carries, made from its
// device patcher (the main entry, in the text a save writes) and every file
// of its project that can be found, so that the device opens with its files
// wherever it goes. Built in a temporary file, answered as bytes.
#include <cstdio>
#include <cstring>
#include <string>

#include "files/tempfiles.h"
#include "kernel/kernel.h"
#include "kiv/binbuf.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysfile.h"
#include "kiv/sysmem.h"
#include "kiv/xpcoll.h"
#include "patcher/loading.h"
#include "patcher/model.h"
#include "projects/project.h"

namespace kiv {
namespace {

struct Freeze {
    xpcoll *coll;
    long added;
};

// Adds the file of one project item; items bound to a patcher (the device
// patcher itself) have no file and are skipped.
long add_item(project *p, projectentry *e, void *, void *arg) {
    auto *f = static_cast<Freeze *>(arg);
    if (!e || !e->name || e->path == kProjNoFolder || e->patcher) return 0;
    char name[PATH_NAME_MAX] = "";
    short at = 0;
    long local = e->local;
    if (project_locateitem(p, e, name, &at, &local) != 0 || !at || at == kProjNoFolder || !name[0]) return 0;
    uint32_t type = 0;
    path_getfiletype(name, at, &type);
    sysfile *src = nullptr;
    if (path_opensysfile(name, at, &src, 1) != 0 || !src) return 0;
    if (xpcoll_addsysfile(f->coll, name, src, type, 0, 0)) ++f->added;
    sysfile_close(src);
    return 0;
}

}  // namespace

long project_builddevice(project *p, sysmem_handle **out) {
    if (!out) return -1;
    *out = nullptr;
    if (!p || !p->devicepatcher || !object_is_valid(p->devicepatcher)) {
        error("freezing device: the project has no device patcher");
        return -1;
    }
    std::string text;
    if (!patcher_filetext(p->devicepatcher, &text)) {
        error("freezing device: could not write the device patcher");
        return -1;
    }
    // Built in the temporary folder, else (a process without one) hidden in
    // the folder the device is being saved to.
    short temp = path_tempfolder();
    if (!temp)
        if (jpatcher *device = as_patcher(p->devicepatcher)) temp = device->savepath;
    if (!temp) {
        error("freezing device: no temporary folder");
        return -1;
    }
    char tempname[PATH_NAME_MAX];
    std::snprintf(tempname, sizeof tempname, ".freeze-%s.kvf", symbol_unique()->name);
    xpcoll *coll = nullptr;
    if (xpcoll_create(tempname, temp, &coll) != 0 || !coll) return -1;
    // The main entry: the device patcher as it is now.
    std::string main = p->name ? p->name->name : "device";
    if (size_t dot = main.rfind('.'); dot != std::string::npos && dot > 0) main.erase(dot);
    main += ".kivpat";
    sysmem_handle *h = sysmem_newhandle(text.size());
    bool ok = h != nullptr;
    if (ok) {
        if (!text.empty()) std::memcpy(h->data, text.data(), text.size());
        ok = xpcoll_addhandle(coll, h, main.c_str(), type_code("JSON"), 0, 0, XPCENTRY_MAIN, 0) != nullptr;
        sysmem_freehandle(h);
    }
    Freeze f{coll, 0};
    if (ok) project_foreachitem(p, &add_item, &f);
    ok = xpcoll_finishwrite(coll) == 0 && ok;
    object_free(coll);
    long size = 0;
    sysmem_handle *bytes = nullptr;
    if (ok && (readtohandle(tempname, temp, &bytes, &size) != 0 || !bytes)) ok = false;
    path_deletefile(tempname, temp);
    if (!ok) {
        if (bytes) sysmem_freehandle(bytes);
        error("freezing device: could not build the device's collective");
        return -1;
    }
    // Exactly the file's bytes.
    *out = sysmem_newhandle(uint64_t(size));
    if (*out && size > 0) std::memcpy((*out)->data, bytes->data, size_t(size));
    sysmem_freehandle(bytes);
    return *out ? 0 : -1;
}

}  // namespace kiv
