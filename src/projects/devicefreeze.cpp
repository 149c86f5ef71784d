// Freezing a device: the collective a frozen device carries, made from its
// device patcher (the main entry, in the text a save writes), every file of
// its project that can be found and every file the patcher depends on (its
// abstractions and the files its objects use, from its dependency list) and
// what it still carries from the collective it came in, so that the device
// opens with its files wherever it goes. Each name is carried once, the file
// on disk before the copy it came with. Built in a temporary file, answered as bytes.
#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "app/extprops.h"
#include "files/tempfiles.h"
#include "kernel/kernel.h"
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
#include "projects/collective.h"
#include "projects/deplist.h"
#include "projects/project.h"

namespace kiv {
namespace {

struct Freeze {
    xpcoll *coll;
    std::string main;             // the device patcher's own entry
    std::set<std::string> names;  // the names already carried
    short projectfolder;          // the device's project folder, 0 when none
};

// Adds the file name in the folder at (once per name; never the device
// patcher's own entry, nor a folder).
void add_file(Freeze *f, const char *name, short at) {
    if (!name || !name[0] || name == f->main || f->names.count(name)) return;
    // Not in the folder given (a volume of the collective the device came
    // in, say): the copy unfrozen into the project folder.
    if (!at || at == kProjNoFolder || !path_exists(at, name)) at = f->projectfolder;
    if (!at || !path_exists(at, name) || path_isfolder(at, name, 0)) return;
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
    if (project_locateitem(p, e, name, &at, &local) != 0 || !name[0]) at = 0;
    add_file(f, name, at);
    return 0;
}

bool said_yes(dependency *d, const char *property) {
    symbol *v = externalproperties_get(d->name, d->path, gensym(property));
    return v && std::strcmp(v->name, "yes") == 0;
}

// Adds the files the device patcher needs: its dependency list, gathered
// with the device's project as the context so that names are found in the
// project before the search path.
void add_dependencies(Freeze *f, project *p) {
    eventcontext_begin(eventkind_unknown, eventvariant_none, 0, p);
    dependencylist *l = dependencylist_new(p->devicepatcher);
    eventcontext_end();
    if (!l) return;
    for (dependency *d : *l->deps) {
        if (!d || !d->name || !d->path) continue;
        // A plug-in library that ships with the program, or one that asks to
        // be left out of collectives, stays out of the device.
        if (d->type == type_code("kv64") &&
            (said_yes(d, "t31factoryexternal") || said_yes(d, "t31excludefromcollectives")))
            continue;
        add_file(f, d->name->name, d->path);
    }
    object_free(l);
}

// Adds what the device still carries from the collective it came in (its
// files could not go to a project folder, or were not found there): a file
// that came frozen stays frozen. Entries already added from disk, the old
// main entry and hidden entries are left out.
void add_carried(Freeze *f, void *devicepatcher) {
    jpatcher *device = as_patcher(devicepatcher);
    auto *from = device ? static_cast<xpcoll *>(device->collective) : nullptr;
    if (!from || !object_is_valid(from) || object_classname(from) != gensym("xpcoll") || from == f->coll) return;
    for (xpcentry *e : xpcoll_items<xpcentry>(from->entries)) {
        if (!e->name || !e->name->name[0] || (e->flags & (XPCENTRY_MAIN | XPCENTRY_HIDDEN))) continue;
        const std::string name = e->name->name;
        if (name == f->main || f->names.count(name)) continue;
        sysfile *src = nullptr;
        if (xpcentry_open(from, e, &src) != 0 || !src) continue;
        if (xpcoll_addsysfile(f->coll, name.c_str(), src, e->type, e->moddate, e->flags)) f->names.insert(name);
        sysfile_close(src);
    }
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
    Freeze f{coll, p->name ? p->name->name : "device", {}, 0};
    f.projectfolder = project_getprojectfolder(p);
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
        add_carried(&f, p->devicepatcher);
    }
    ok = xpcoll_finishwrite(coll) == 0 && ok;
    object_free(coll);
    // The collective is binary: read back byte for byte (a text read would
    // stop at its first zero byte or change its line breaks).
    if (ok) {
        sysfile *built = nullptr;
        ok = path_opensysfile(tempname, temp, &built, 1) == 0 && built;
        if (ok) ok = sysfile_readtohandle(built, out) == KIV_ERR_NONE && *out;
        if (built) sysfile_close(built);
    }
    path_deletefile(tempname, temp);
    if (!ok) {
        if (*out) sysmem_freehandle(*out);
        *out = nullptr;
        error("freezing device: could not build the device's collective");
        return -1;
    }
    return 0;
}

}  // namespace kiv
