// A patcher's workspace entry: how to reopen a top-level patcher (its file or
// its untitled name) and how to bring back unsaved edits after a crash (the
// undo log and saved serial number of the patcher and of each subpatcher,
// keyed by box path), and the restoring of a patcher from such an entry.
#include <cstdlib>
#include <climits>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "app/workspace.h"
#include "boxes/undo.h"
#include "data/dictionary.h"
#include "kiv/atomarray.h"
#include "kiv/dictionary.h"
#include "kiv/jbox.h"
#include "kiv/jpatcher.h"
#include "kiv/jwind.h"
#include "kiv/obex.h"
#include "kiv/patcherview.h"
#include "kiv/path.h"
#include "patcher/boxqueries.h"
#include "patcher/loading.h"
#include "patcher/patcher.h"
#include "patcher/patcherqueries.h"

namespace kiv {

namespace {

symbol *S(const char *t) { return gensym(t); }

dictionary *g_restoring = nullptr;  // the entry being restored, null outside a restoration

bool quitting() {
    void *kiv = S("kiv")->thing;
    return kiv && object_is_valid(kiv) && object_attr_getlong(kiv, S("quitting")) != 0;
}

// Whether p lies inside a plug-in device: its hub holder holds a device of
// the outside host.
bool in_device(jpatcher *p) {
    void *holder = jpatcher_get_hubholder(p), *device = nullptr;
    if (!holder || object_obex_lookup(holder, S("##plugdevice##"), &device) != KIV_ERR_NONE || !device ||
        !object_is_valid(device))
        return false;
    return object_classname(device) == S("liveowner") || object_classname(device) == S("kfl_device");
}

// The views of q a window shows on its own: root views held by a "jwind",
// none when q's box shows q inside itself.
std::vector<void *> window_views(jpatcher *q) {
    std::vector<void *> out;
    void *shown_inside = nullptr;
    if (q->box && object_obex_lookup(q->box, S("jboxview"), &shown_inside) == KIV_ERR_NONE && shown_inside) return out;
    for (void *v : list_items(q->views)) {
        if (!v || !object_is_valid(v)) continue;
        void *root = nullptr, *holder = nullptr;
        if (zgetfn(v, S("rootpatcherview"))) object_method(v, S("rootpatcherview"), &root);
        if (root != v) continue;
        if (zgetfn(v, S("getholder"))) object_method(v, S("getholder"), &holder);
        if (!holder || !object_is_valid(holder) || object_classname(holder) != S("jwind")) continue;
        out.push_back(v);
    }
    return out;
}

// Every subpatcher below p, depth first (parents before their subpatchers).
std::vector<jpatcher *> all_subpatchers(jpatcher *p, int depth = 0);

std::vector<jpatcher *> subpatchers(jpatcher *p) { return direct_subpatchers(p); }

std::vector<jpatcher *> all_subpatchers(jpatcher *p, int depth) {
    std::vector<jpatcher *> out;
    if (!p || depth > 512) return out;
    for (jpatcher *sub : subpatchers(p)) {
        out.push_back(sub);
        for (jpatcher *deeper : all_subpatchers(sub, depth + 1)) out.push_back(deeper);
    }
    return out;
}

void write_record(jpatcher *q, dictionary *e) {
    symbol *key = jpatcher_getboxpath(q);
    dictionary *target = e;
    if (key->name[0]) {
        void *subs = nullptr;
        if (dictionary_getdictionary(e, S("subpatchers"), &subs) != KIV_ERR_NONE || !subs) {
            subs = dictionary_new();
            if (!subs) return;
            dictionary_appenddictionary(e, S("subpatchers"), subs);
        }
        target = dictionary_new();
        if (!target) return;
        dictionary_appenddictionary(static_cast<dictionary *>(subs), key, target);
    }
    auto *c = static_cast<jpatchercontroller *>(q->controller);
    if (!quitting()) {
        if (c && c->logfolder && c->logname[0]) dictionary_appendsym(target, S("logfilename"), gensym(c->logname));
        dictionary_appendlong(target, S("savedserialnumber"), q->savedserial);
    }
    if (q->editedabstraction) dictionary_appendlong(target, S("allowmod"), 1);
    if (q->title && q->title->name[0]) dictionary_appendsym(target, S("title"), q->title);
    if (in_device(q)) dictionary_appendlong(target, S("liveowner"), 1);
    atomarray *views = linklist_getsize(q->views) > 0 ? atomarray_new(0, nullptr) : nullptr;
    for (void *v : views ? window_views(q) : std::vector<void *>()) {
        dictionary *vd = dictionary_new();
        if (!vd) continue;
        dictionary_appendlong(vd, S("visible"), object_attr_getlong(v, S("visible")));
        rect saved{};
        long n = 0;
        atom *r = nullptr;
        // The view's own rect, which the restore sets again: the window comes
        // back where and as large as it was.
        if (object_attr_getvalueof(v, S("rect"), &n, &r) == KIV_ERR_NONE && n == 4) {
            dictionary_appendatoms(vd, S("rect"), 4, r);
        } else if (zgetfn(v, S("getsaverect")) && !object_method(v, S("getsaverect"), &saved)) {
            atom sr[4];
            atom_setfloat(&sr[0], saved.x);
            atom_setfloat(&sr[1], saved.y);
            atom_setfloat(&sr[2], saved.width);
            atom_setfloat(&sr[3], saved.height);
            dictionary_appendatoms(vd, S("rect"), 4, sr);
        }
        if (r) sysmem_freeptr(r);
        dictionary_appendlong(vd, S("presentation"), object_attr_getlong(v, S("presentation")));
        dictionary_appendlong(vd, S("locked"), object_attr_getlong(v, S("locked")));
        if (object_attr_get(v, S("title")))
            if (symbol *t = object_attr_getsym(v, S("title")); t && t->name[0]) dictionary_appendsym(vd, S("title"), t);
        atom a;
        atom_setobj(&a, vd);
        atomarray_appendatom(views, &a);
    }
    if (views) dictionary_appendatomarray(target, S("views"), views);
    for (jpatcher *sub : subpatchers(q)) write_record(sub, e);
}

void restore_record(jpatcher *p, dictionary *r) {
    auto *c = static_cast<jpatchercontroller *>(p->controller);
    symbol *log = nullptr;
    if (c && dictionary_getsym(r, S("logfilename"), &log) == KIV_ERR_NONE && log && log->name[0])
        jpatchercontroller_setlogfile(c, log->name);
    int64_t saved = 0;
    if (dictionary_hasentry(r, S("savedserialnumber")) && dictionary_getlong(r, S("savedserialnumber"), &saved) == KIV_ERR_NONE)
        p->savedserial = saved;
    if (dictionary_hasentry(r, S("allowmod"))) object_method(p, S("allowmod"));
    // Views: the first is the patcher's own (made by showing it), each further one a new view.
    std::vector<std::pair<void *, int64_t>> locks;
    void *views = nullptr;
    if (dictionary_getatomarray(r, S("views"), &views) == KIV_ERR_NONE && views) {
        long n = 0;
        atom *av = nullptr;
        atomarray_getatoms(static_cast<atomarray *>(views), &n, &av);
        for (long i = 0; i < n; i++) {
            dictionary *vd = atom_dictionary(&av[i]);  // a recovery file may hold anything here
            if (!vd) continue;
            int64_t visible = 1;
            dictionary_getlong(vd, S("visible"), &visible);
            void *v = nullptr;
            if (i == 0) {
                if (visible) object_method(p, S("vis"));
                v = jpatcher_get_firstview(p);
            } else {
                atom a;
                atom_setobj(&a, p);
                v = object_new_typed(S("nobox"), S("patcherview"), 1, &a);
                if (v && visible) object_method(v, S("vis"));
            }
            if (!v) continue;
            long rn = 0;
            atom *rv = nullptr;
            if (dictionary_getatoms(vd, S("rect"), &rn, &rv) == KIV_ERR_NONE && rn == 4) object_attr_setvalueof(v, S("rect"), 4, rv);
            int64_t flag = 0;
            if (dictionary_getlong(vd, S("presentation"), &flag) == KIV_ERR_NONE) object_attr_setlong(v, S("presentation"), flag);
            if (dictionary_getlong(vd, S("locked"), &flag) == KIV_ERR_NONE) {
                object_attr_setlong(v, S("locked"), flag);
                locks.emplace_back(v, flag);
            }
        }
    }
    if (c) {
        void *first = jpatcher_get_firstview(p);
        c->view = first;
        undomanager_restorefromlog(c->undo);
        c->view = nullptr;
        controller_changed(c, nullptr);
    }
    // Replaying the edits works as editing does, which unlocks a view to show
    // a box it makes: each view takes its recorded lock state again after it.
    for (const auto &[v, flag] : locks)
        if (object_is_valid(v)) object_attr_setlong(v, S("locked"), flag);
    object_notify(p, S("restorefromworkspace"), nullptr);
}

// The text of an entry: a symbol, or a string (a device's file path).
std::string entry_text(dictionary *e, symbol *key) {
    symbol *s = nullptr;
    if (dictionary_getsym(e, key, &s) == KIV_ERR_NONE && s) return s->name;
    const char *t = nullptr;
    if (dictionary_getstring(e, key, &t) == KIV_ERR_NONE && t) return t;
    return {};
}

// The patcher of the open window whose title is the given one.
void *window_patcher_titled(symbol *title) {
    if (!title || !title->name[0]) return nullptr;
    struct Search {
        symbol *title;
        void *found;
    } search{title, nullptr};
    jwind_iterate(
        [](void *owner, void *arg, void *) -> long {
            auto *s = static_cast<Search *>(arg);
            if (s->found || !owner || !object_is_valid(owner)) return 0;
            jpatcher *q = as_patcher(patcherview_get_patcher(owner));
            if (q && jpatcher_get_title(q) == s->title) s->found = q;
            return 0;
        },
        &search);
    return search.found;
}

// A top patcher takes its entry back: marked restored, its untitled name
// (which moves the untitled counter past it), then its recovery record and
// those of its subpatchers.
void restore_from_entry(jpatcher *p, dictionary *e) {
    dictionary *saved = g_restoring;
    g_restoring = e;
    object_obex_storelong(p, S("##wasrestored##"), 1);
    symbol *name = nullptr;
    if (dictionary_getsym(e, S("name"), &name) == KIV_ERR_NONE && name && name->name[0]) {
        if (std::strncmp(name->name, "Untitled", 8) == 0) {
            long n = std::strtol(name->name + 8, nullptr, 10);
            // A damaged file's number may be the largest there is: the next
            // untitled number is never past it.
            if (n > 0 && n < LONG_MAX && n >= jpatcher_untitledcounter()) jpatcher_setuntitledcounter(n + 1);
        }
        p->name = name;
    }
    restore_record(p, e);
    for (jpatcher *sub : all_subpatchers(p)) jpatcher_restorefromkivworkspace_initsubpatcher(sub);
    g_restoring = saved;
}

}  // namespace

}  // namespace kiv

using namespace kiv;

KIV_API symbol *jpatcher_getboxpath(void *x) {
    jpatcher *p = as_patcher(x);
    if (!p) return S("");
    if (p->box) {
        symbol *path = jbox_get_boxpath(p->box);
        return path ? path : S("");
    }
    void *owner = p->assoc;
    if (!owner || !object_is_valid(owner)) return S("");
    // A patcher held by an object takes its owner's box (or its owner's owner's).
    void *box = nullptr;
    if (object_obex_lookup(owner, S("#B"), &box) != KIV_ERR_NONE || !box) {
        void *outer = object_attr_get(owner, S("owner")) ? object_attr_getobj(owner, S("owner")) : nullptr;
        if (outer && object_is_valid(outer)) object_obex_lookup(outer, S("#B"), &box);
    }
    jbox *b = as_box(box);
    if (!b) return S("");
    symbol *path = jbox_get_boxpath(b);
    std::string key = path ? path->name : "";
    // Each instance of a many-instance owner gets a key of its own.
    if (zgetfn(owner, S("getindex"))) {
        long long index = static_cast<long long>(reinterpret_cast<intptr_t>(object_method(owner, S("getindex"), p)));
        if (index >= 0) {
            char buf[2048];
            std::snprintf(buf, sizeof buf, "%s.%lld", key.c_str(), index);
            key = buf;
        }
    }
    return S(key.c_str());
}

KIV_API void jpatcher_restorefromworkspacekey(void *x) {
    jpatcher *p = as_patcher(x);
    symbol *key = nullptr;
    if (!p || object_obex_lookupsym(p, S("kivworkspace_restore_key"), &key) != KIV_ERR_NONE || !key || !key->name[0])
        return;
    dictionary *e = nullptr;
    if (kivworkspace_getdata(key, &e) != KIV_ERR_NONE || !e) return;
    t_kivworkspace *store = workspace_peek();
    if (store) store->restoring++;
    restore_from_entry(p, e);
    jpatchercontroller_notifyrestored(p);
    if (store) store->restoring--;
    kivworkspace_deletedata(key);
}

KIV_API void jpatcher_getkivworkspacedata(void *x, dictionary *e) {
    jpatcher *p = as_patcher(x);
    if (!p || !e || p->assoc || linklist_getsize(p->views) < 1) return;
    // A window owner may keep its patcher out of the workspace.
    void *first = jpatcher_get_firstview(p);
    void *owner = first && object_is_valid(first) && object_attr_get(first, S("owner")) ? object_attr_getobj(first, S("owner")) : nullptr;
    if (owner && object_is_valid(owner) && zgetfn(owner, S("allowsavetokivworkspace")) &&
        !object_method(owner, S("allowsavetokivworkspace")))
        return;
    symbol *fp = jpatcher_get_filepath(p);
    if (!fp || !fp->name[0]) {
        void *tmpl = nullptr;
        if (object_obex_lookup(p, S("##template_file_pathname##"), &tmpl) == KIV_ERR_NONE && tmpl)
            dictionary_appendsym(e, S("template_file_pathname"), static_cast<symbol *>(tmpl));
        if (quitting() || !object_attr_getlong(p, S("dirty"))) return;
        dictionary_appendsym(e, S("name"), p->name ? p->name : S(""));
    } else {
        // A device's file is named by its absolute name in the folder it was loaded from.
        int64_t vol = 0;
        char abs[PATH_NAME_MAX] = "";
        bool device = jpatcher_getfiletype_fourcc(p) == type_code("akvd") &&
                      object_obex_lookuplong(p, S("###pluginvol###"), &vol) == KIV_ERR_NONE && vol && p->filename &&
                      path_exists(short(vol), p->filename->name) &&
                      path_topotentialname(short(vol), p->filename->name, abs, 0) == 0 && abs[0];
        if (device)
            dictionary_appendstring(e, S("filepath"), abs);
        else
            dictionary_appendsym(e, S("filepath"), fp);
    }
    if (void *project = object_attr_getobj(p, S("project")); project && object_is_valid(project))
        if (symbol *pf = object_attr_getsym(project, S("filepath")); pf && pf->name[0])
            dictionary_appendsym(e, S("projectfilepath"), pf);
    write_record(p, e);
}

KIV_API void *jpatcher_restorefromkivworkspace(dictionary *e, long recover) {
    if (!e) return nullptr;
    if (!recover) {
        symbol *log = nullptr;
        if (dictionary_getsym(e, S("logfilename"), &log) == KIV_ERR_NONE && log) jpatchercontroller_discardlog(log->name);
        void *subs = nullptr;
        if (dictionary_getdictionary(e, S("subpatchers"), &subs) == KIV_ERR_NONE && subs) {
            long n = 0;
            symbol **keys = nullptr;
            dictionary_getkeys(static_cast<dictionary *>(subs), &n, &keys);
            for (long i = 0; i < n; i++) {
                void *r = nullptr;
                if (dictionary_getdictionary(static_cast<dictionary *>(subs), keys[i], &r) == KIV_ERR_NONE && r &&
                    dictionary_getsym(static_cast<dictionary *>(r), S("logfilename"), &log) == KIV_ERR_NONE && log)
                    jpatchercontroller_discardlog(log->name);
            }
            if (keys) dictionary_freekeys(static_cast<dictionary *>(subs), n, keys);
        }
        return nullptr;
    }
    dictionary *saved = g_restoring;
    g_restoring = e;
    void *made = nullptr;
    // The project the patcher belonged to opens first; without it the patcher
    // is recovered on its own.
    void *project = nullptr;
    symbol *pf = nullptr;
    if (dictionary_getsym(e, S("projectfilepath"), &pf) == KIV_ERR_NONE && pf && pf->name[0]) {
        short ppath = 0;
        char pleaf[512] = "";
        if (path_frompathname(pf->name, &ppath, pleaf) == 0 && pleaf[0])
            project = loading_seams().project_open(pleaf, ppath);
        if (!project) object_post(nullptr, "crash recovery: unable to load project from path [%s]", pf->name);
    }
    std::string fp = entry_text(e, S("filepath"));
    symbol *title = nullptr;
    dictionary_getsym(e, S("title"), &title);
    short path = 0;
    char leaf[512] = "";
    if (!fp.empty() && path_frompathname(fp.c_str(), &path, leaf) != 0) {
        object_post(nullptr, "crash recovery: patcher no longer exists at path [%s]", fp.c_str());
        g_restoring = saved;
        return nullptr;
    }
    if (!fp.empty() && project) {
        made = loading_seams().project_openitem(project, leaf);
        if (!made) {
            object_post(nullptr, "crash recovery: unable to open patcher [%s] from project [%s]", leaf, pf->name);
            g_restoring = saved;
            return nullptr;
        }
    } else {
        int64_t liveowner = 0;
        if (dictionary_getlong(e, S("liveowner"), &liveowner) == KIV_ERR_NONE && liveowner) {
            // A device's patcher: recovered in the window that shows it, or,
            // while the device is not loaded, when it is opened for editing.
            made = fp.empty() ? window_patcher_titled(title) : fileload_findopenpatcher(leaf, path);
            if (!made) {
                const char *key = !fp.empty() ? fp.c_str() : title ? title->name : "";
                if (*key) {
                    object_post(nullptr, "Edits to KFL device will be recovered when edited (device is at %s)", key);
                    if (dictionary *copy = dictionary_clone(e)) kivworkspace_setdata(S(key), copy);
                }
                g_restoring = saved;
                return nullptr;
            }
        }
        if (!fp.empty() && !made) {
            made = fileload_internal(leaf, path, 0, 1);
            if (jpatcher *p = as_patcher(made); p && jpatcher_wasrestored(p)) made = fileload_internal(leaf, path, 0, 0);
        } else if (!made) {
            made = object_new_typed(S("nobox"), S("jpatcher"), 0, nullptr);
            if (jpatcher *p = as_patcher(made)) object_method(p, S("vis"));
        }
    }
    jpatcher *p = as_patcher(made);
    if (p) {
        restore_from_entry(p, e);
        jpatchercontroller_notifyrestored(p);
    }
    g_restoring = saved;
    return p;
}

KIV_API void jpatcher_restorefromkivworkspace_initsubpatcher(void *x) {
    jpatcher *s = as_patcher(x);
    if (!g_restoring || !s) return;
    void *subs = nullptr;
    if (dictionary_getdictionary(g_restoring, S("subpatchers"), &subs) != KIV_ERR_NONE || !subs) return;
    void *r = nullptr;
    if (dictionary_getdictionary(static_cast<dictionary *>(subs), jpatcher_getboxpath(s), &r) == KIV_ERR_NONE && r)
        restore_record(s, static_cast<dictionary *>(r));
}

KIV_API long jpatcher_wasrestored(void *x) {
    int64_t v = 0;
    return x && object_obex_lookuplong(x, S("##wasrestored##"), &v) == KIV_ERR_NONE && v ? 1 : 0;
}

KIV_API void jpatchercontroller_notifyrestored(void *x) {
    jpatcher *p = as_patcher(x);
    if (!p || !p->controller) return;
    auto notice = [](jpatcher *q) {
        if (jpatchercontroller_topserialnumber(q->controller) == q->savedserial) return;
        if (!linklist_getsize(q->views)) object_method(q, S("vis"));
        if (void *v = jpatcher_get_firstview(q); v && !object_attr_getlong(v, S("visible"))) object_method(q, S("vis"));
        jpatcher_error_obtrusive(q, q, "Unsaved changes were restored! Revert or undo to rollback.", nullptr, nullptr,
                                 S("unsaved_noshow"));
    };
    notice(p);
    for (jpatcher *sub : all_subpatchers(p))
        if (sub->controller) notice(sub);
}
