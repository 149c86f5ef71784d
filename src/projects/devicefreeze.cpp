// Freezing a device: the collective a frozen device carries, made from its
// device patcher (the main entry, in the text a save writes), every file of
// its project that can be found and every file the patcher depends on (its
// abstractions and the files its objects use, from its dependency list), so
// that the device opens with its files wherever it goes. Each name is
// carried once. Built in a temporary file, answered as bytes.
#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "files/tempfiles.h"
#include "kernel/kernel.h"
#include "kiv/binbuf.h"
#include "kiv/eventcontext.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysfile.h"
#include "kiv/sysmem.h"
#include "kiv/xpcoll.h"
#include "patcher/loading.h"
#include "patcher/model.h"
#include "projects/deplist.h"
#include "projects/project.h"

namespace kiv {
namespace {

struct Freeze {
    xpcoll *coll;
    std::string main;            // the device patcher's own entry
    std::set<std::string> names;  // the names already carried
};

// Adds the file name in the folder at (once per name; never the device
// patcher's own entry, nor a folder or a link).
void add_file(Freeze *f, const char *name, short at) {
    if (!name || !name[0] || !at || at == kProjNoFolder || name == f->main || f->names.count(name)) return;
    if (!path_exists(at, name) || path_isfolder(at, name, 0)) return;
    uint32_t type = 0;
    path_getfiletype(name, at, &type);
    sysfile *src = nullptr;
    if (path_opensysfile(name, at, &src, 1) != 0 || !src) return;
    if (xpcoll_addsysfile(f->coll, name, src, type, 0, 0)) f->names.insert(name);
    sysfile_close(src);
}

// Adds the file of one project item; items bound to a patcher (the device
// patcher itself) have no file and are skipped.
long add_item(project *p, projectentry *e, void *, void *arg) {
    auto *f = static_cast<Freeze *>(arg);
    if (!e || !e->name || e->path == kProjNoFolder || e->patcher) return 0;
    char name[PATH_NAME_MAX] = "";
    short at = 0;
    long local = e->local;
    if (project_locateitem(p, e, name, &at, &local) != 0 || !at || at == kProjNoFolder || !name[0]) return 0;
    add_file(f, name, at);
    return 0;
}

// Adds the files the device patcher needs: its dependency list, gathered
// with the device's project as the context so that names are found in the
// project before the search path.
void add_dependencies(Freeze *f, project *p) {
    eventcontext_begin(eventkind_unknown, eventvariant_none, 0, p);
    dependencylist *l = dependencylist_new(p->devicepatcher);
    eventcontext_end();
    if (!l) return;
    for (dependency *d : *l->deps)
        if (d && d->name && d->path) add_file(f, d->name->name, d->path);
    object_free(l);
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
    Freeze f{coll, p->name ? p->name->name : "device", {}};
    if (size_t dot = f.main.rfind('.'); dot != std::string::npos && dot > 0) f.main.erase(dot);
    f.main += ".kivpat";
    sysmem_handle *h = sysmem_newhandle(text.size());
    bool ok = h != nullptr;
    if (ok) {
        if (!text.empty()) std::memcpy(h->data, text.data(), text.size());
        ok = xpcoll_addhandle(coll, h, f.main.c_str(), type_code("JSON"), 0, 0, XPCENTRY_MAIN, 0) != nullptr;
        sysmem_freehandle(h);
    }
    if (ok) {
        project_foreachitem(p, &add_item, &f);
        add_dependencies(&f, p);
    }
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
