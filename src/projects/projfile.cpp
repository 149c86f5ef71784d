// The project file: one JSON dictionary (the project file "<name>.kivproj",
// or the "project" entry of a device patcher) written from and read into a
// project. Keys are written in a fixed order; the reader takes what it knows.
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "kiv/atom.h"
#include "kiv/atomarray.h"
#include "kiv/attribute.h"
#include "kiv/attrstate.h"
#include "kiv/charset.h"
#include "kiv/dictionary.h"
#include "kiv/obex.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/qelem.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "data/json.h"
#include "projects/collective.h"
#include "projects/project.h"
#include "graphics/screenrect.h"

namespace kiv {

namespace {

symbol *S(const char *s) { return gensym(s); }

// Returns the composed form, so that a name spelled with "e" plus a combining accent compares
// equal to one spelled with the single letter. A null pointer gives an empty string, and when the
// conversion fails the text comes back unchanged. The converter's buffer belongs to this function
// and is freed once copied.
std::string nfc(const char *s) {
    std::string r(s ? s : "");
    char *out = nullptr;
    long size = 0;
    if (charset_utf8_nfc(r.c_str(), long(r.size()), &out, &size) == 0 && out) {
        r = out;
        sysmem_freeptr(out);
    }
    return r;
}

bool get_long(dictionary *d, const char *key, int64_t *v) { return dictionary_getlong(d, S(key), v) == 0; }

// A missing key leaves the field as it was, so an older file keeps the project's current setting.
// The test against zero comes before the narrowing: 256 stores 1, where a plain cast to char would
// store 0.
void read_flag(dictionary *d, const char *key, char *field) {
    int64_t v = 0;
    if (get_long(d, key, &v)) *field = char(v != 0);
}

// An item's name comes from the file: it must name a file of a folder, never
// reach into another one.
bool item_name_ok(const char *name) {
    if (!name || !name[0] || !std::strcmp(name, ".") || !std::strcmp(name, "..")) return false;
    return !std::strchr(name, '/') && !std::strchr(name, '\\') && !std::strchr(name, ':');
}

// Adds up to two descriptions of one folder to d: an absolute one under "bootpath" and one
// relative to the project folder. The readers try the first and fall back on the second. When the
// folder id cannot be turned into a path, d is left untouched, so callers may end up with a
// dictionary that has neither key.
void write_portable(project *p, dictionary *d, short path) {
    char abs[PATH_NAME_MAX], portable[PATH_NAME_MAX];
    if (path_topathname(path, "", abs) != 0) return;
    // If the path cannot be put into the conforming style, the plain absolute path is written
    // instead, so the entry still says where the folder was.
    if (path_nameconform(abs, portable, 3, 10) != 0) std::snprintf(portable, sizeof portable, "%s", abs);
    if (portable[0]) dictionary_appendstring(d, S("bootpath"), portable);
    // The relative form needs a project folder to count from, and a path under this prefix is
    // described by "bootpath" alone.
    if (!project_has_path(p) || !strncasecmp(portable, "T31:/", 5)) return;
    char rel[PATH_NAME_MAX];
    short pf = project_getprojectfolder(p);
    if (pf && path_torelativename(pf, abs, rel) == 0 && rel[0]) dictionary_appendstring(d, S("projectrelativepath"), rel);
}

// Null when the project has no device patcher or the patcher holds no such symbol;
// project_deserialize takes both as a missing name.
symbol *stored_devicename(project *p) {
    symbol *n = nullptr;
    if (p->devicepatcher) object_obex_lookupsym(p->devicepatcher, S("##devicename##"), &n);
    return n;
}

// Deferred: the item is looked up again by name, since it may be gone by then.
void open_toplevel(project *p, symbol *, short argc, atom *argv) {
    symbol *name = argc > 0 ? atom_getsym(&argv[0]) : nullptr;
    projectentry *e = nullptr;
    if (name && name->name[0] && project_finditem(p, name->name, &e) == 0 && e && e->toplevel) project_openitem(p, e, true);
}

}  // namespace

// Seconds in local wall-clock time, not UTC: the zone's offset is added to the system time. One
// hour east of UTC adds 3600, and daylight saving moves the value too, so two of these dates may
// differ by more or less than the time that really passed.
int64_t project_now() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return int64_t(now) + int64_t(local.tm_gmtoff) + 2082844800LL;
}

// Builds one dictionary per category, each item keyed by its name, in the shape
// project_readcontents takes apart. A category without entries gets no key, while one whose
// entries are all filtered out is still written, empty. A nonzero flag leaves out the items marked
// toplevel; project_serialize passes 0 to keep them.
dictionary *project_writecontents(project *p, long flag) {
    dictionary *out = dictionary_new();
    for (int i = 0; i < kProjCategoryCount; ++i) {
        void *cat = project_category(i);
        dictionary *d = project_getcategorydict(p, cat);
        long n = 0;
        symbol **keys = nullptr;
        if (!d || dictionary_getkeys_ordered(d, &n, &keys) != 0) continue;
        if (n > 0) {
            dictionary *c = dictionary_new();
            for (long k = 0; k < n; ++k) {
                void *o = nullptr;
                dictionary_getobject(d, keys[k], &o);
                auto *e = static_cast<projectentry *>(o);
                // Only explicit items are kept. Entries whose path is kProjNoFolder are dropped
                // even if explicit.
                if (!e || e->path == kProjNoFolder || !e->explicit_ || (flag && e->toplevel)) continue;
                dictionary *item = dictionary_new();
                dictionary_appendstring(item, S("kind"), e->kind);
                if (e->local) dictionary_appendlong(item, S("local"), 1);
                if (e->toplevel) dictionary_appendlong(item, S("toplevel"), 1);
                // A nonzero path pins the item to one folder. Without it no "singleton" is
                // written, and the reader creates the item with a pin of 0.
                if (e->path) {
                    dictionary *single = dictionary_new();
                    write_portable(p, single, e->path);
                    dictionary_appenddictionary(item, S("singleton"), single);
                }
                dictionary_appenddictionary(c, e->name, item);
            }
            dictionary_appenddictionary(out, project_categoryname(cat), c);
        }
        dictionary_freekeys(d, n, keys);
    }
    return out;
}

dictionary *project_writesearchpaths(project *p) {
    dictionary *out = dictionary_new();
    long count = 0;
    for (projectsearchpath *s : xpcoll_items<projectsearchpath>(p->searchpaths)) {
        // The project folder's own slot is not stored, since project_deserialize adds it again
        // after reading the others.
        if (s->projectfolder || (s->name == S("<none>") && !s->source)) continue;
        dictionary *d = dictionary_new();
        if (s->path) {
            write_portable(p, d, s->path);
        } else if (s->source) {
            // Not found on this machine: what the file said is kept.
            const char *v = nullptr;
            if (dictionary_getstring(s->source, S("bootpath"), &v) == 0 && v && v[0])
                dictionary_appendstring(d, S("bootpath"), v);
            if (dictionary_getstring(s->source, S("projectrelativepath"), &v) == 0 && v && v[0])
                dictionary_appendstring(d, S("projectrelativepath"), v);
        }
        dictionary_appendsym(d, S("label"), s->label ? s->label : S(""));
        dictionary_appendlong(d, S("recursive"), s->recursive ? 1 : 0);
        dictionary_appendlong(d, S("enabled"), s->enabled ? 1 : 0);
        dictionary_appendlong(d, S("includeincollective"), s->includeincollective ? 1 : 0);
        char key[32];
        // The counter moves only for slots that are written, so keys stay consecutive: with three
        // slots of which the first is the project folder, the other two become "0" and "1".
        std::snprintf(key, sizeof key, "%ld", count++);
        dictionary_appenddictionary(out, S(key), d);
    }
    return out;
}

// Makes a new dictionary that the caller must free. Both the saved file and the text compared by
// project_savefile come from here, so whatever is added here also decides whether a project counts
// as changed.
dictionary *project_serialize(project *p) {
    dictionary *d = dictionary_new();
    // A device project takes its name from its patcher when read, so none is stored.
    if (!project_isdeviceproject(p)) dictionary_appendsym(d, S("name"), p->name ? p->name : S(""));
    dictionary_appendlong(d, S("version"), 1);
    dictionary_appendlong(d, S("creationdate"), p->creationdate);
    dictionary_appendlong(d, S("modificationdate"), p->modificationdate);
    atom rect[4];
    for (int i = 0; i < 4; ++i) atom_setfloat(&rect[i], p->viewrect[i]);
    dictionary_appendatoms(d, S("viewrect"), 4, rect);
    // With a development path set, organizing is held off: the user's own
    // setting is the one kept aside.
    char organize = p->devpathtype > 0 ? p->autoorganizesaved : p->autoorganize;
    dictionary_appendlong(d, S("autoorganize"), organize ? 1 : 0);
    dictionary_appendlong(d, S("hideprojectwindow"), p->hideprojectwindow ? 1 : 0);
    dictionary_appendlong(d, S("showdependencies"), p->showdependencies ? 1 : 0);
    dictionary_appendlong(d, S("autolocalize"), p->autolocalize ? 1 : 0);
    if (p->browsertext && p->browsertext->name[0]) dictionary_appendsym(d, S("browsertext"), p->browsertext);
    dictionary_appenddictionary(d, S("contents"), project_writecontents(p, 0));
    dictionary_appenddictionary(d, S("layout"), dictionary_new());
    dictionary_appenddictionary(d, S("searchpath"), project_writesearchpaths(p));
    dictionary_appendlong(d, S("detailsvisible"), p->detailsvisible ? 1 : 0);
    dictionary_appendlong(d, S("akvdtype"), int64_t(p->akvdtype));
    dictionary_appendlong(d, S("readonly"), p->readonly ? 1 : 0);
    dictionary_appendlong(d, S("devpathtype"), p->devpathtype);
    dictionary_appendsym(d, S("devpath"), p->devpath ? p->devpath : S("."));
    if (p->deviceid && p->deviceid->name[0]) dictionary_appendsym(d, S("deviceid"), p->deviceid);
    dictionary_appendlong(d, S("sortmode"), p->sortmode);
    dictionary_appendlong(d, S("viewmode"), p->viewmode);
    return d;
}

// Turns the "contents" dictionary into project items. Bad entries are skipped one by one, so a
// single faulty item does not cost the rest. Items already in the project are updated or replaced
// rather than added twice.
void project_readcontents(project *p, dictionary *contents) {
    long n = 0;
    symbol **keys = nullptr;
    if (dictionary_getkeys_ordered(contents, &n, &keys) != 0) return;
    short pf = project_has_path(p) ? project_getprojectfolder(p) : 0;
    for (long i = 0; i < n; ++i) {
        // Only a warning: the items below an unknown category are still read, because creating
        // them relies on their "kind" and not on the category's key.
        if (!project_categorybyname(keys[i]->name))
            post_warning("invalid category %s in project %s", keys[i]->name, p->name ? p->name->name : "");
        void *cv = nullptr;
        if (dictionary_getdictionary(contents, keys[i], &cv) != 0 || !cv) continue;
        auto *cd = static_cast<dictionary *>(cv);
        long m = 0;
        symbol **items = nullptr;
        if (dictionary_getkeys_ordered(cd, &m, &items) != 0) continue;
        for (long k = 0; k < m; ++k) {
            void *iv = nullptr;
            if (dictionary_getdictionary(cd, items[k], &iv) != 0 || !iv) continue;
            auto *id = static_cast<dictionary *>(iv);
            std::string name = nfc(items[k]->name);
            if (!item_name_ok(name.c_str())) {
                post_warning("project %s: item '%s' is not a file name; left out", p->name->name, name.c_str());
                continue;
            }
            int64_t local = 0, toplevel = 0;
            get_long(id, "local", &local);
            get_long(id, "toplevel", &toplevel);
            const char *kind = nullptr;
            dictionary_getstring(id, S("kind"), &kind);
            short pin = 0;
            void *sv = nullptr;
            if (dictionary_getdictionary(id, S("singleton"), &sv) == 0 && sv) {
                auto *sd = static_cast<dictionary *>(sv);
                const char *boot = nullptr, *rel = nullptr;
                dictionary_getstring(sd, S("bootpath"), &boot);
                dictionary_getstring(sd, S("projectrelativepath"), &rel);
                // The absolute path is tried first. The relative one is used only when the first
                // gives no folder, for example after the project was moved to another machine. If
                // neither resolves, the pin stays 0.
                if (boot && boot[0]) {
                    std::string b = nfc(boot);
                    pin = project_folderid(b.c_str());
                }
                if (!pin && rel && rel[0] && pf) {
                    char leaf[PATH_NAME_MAX];
                    short at = 0;
                    // The path must resolve completely: a leaf left over means the last part was
                    // not taken as a folder. The sentinel is cast because at is a signed short;
                    // compared with plain 0xffff it would be -1 against 65535 and never match.
                    if (path_fromrelativename(pf, rel, leaf, &at, 0) == 0 && at != short(0xffff) && !leaf[0]) pin = at;
                }
            }
            projectentry *existing = nullptr;
            if (project_finditem(p, name.c_str(), &existing) == 0 && existing) {
                // An item that is present keeps its kind and folder and only takes over the flags;
                // "kind" and the pin from the file are ignored. One marked missing is removed
                // first and made anew below, so that the pin just read can take effect.
                if (!existing->missing) {
                    existing->explicit_ = 1;
                    existing->local = local != 0;
                    existing->toplevel = toplevel != 0;
                    continue;
                }
                project_removeitem(p, existing, true);
            }
            projectentry *e = project_createitem(p, name.c_str(), kind, local != 0, toplevel != 0, pin);
            if (!e) continue;
            if (project_storeitem(p, e) != 0) {
                error("project: error adding dataspec for %s (invalid data type)", name.c_str());
                // An item that could not be stored is still owned here, so it is released before
                // going on.
                sysmem_freeptr(e);
                continue;
            }
            // Opening is put off until later and only the name is handed over, not the entry,
            // which could be removed in the meantime.
            if (e->toplevel && !p->noautoopen && (!std::strcmp(e->kind, "patcher") || !std::strcmp(e->kind, "helpfile"))) {
                atom a;
                atom_setsym(&a, e->name);
                defer_low(p, reinterpret_cast<method>(&open_toplevel), nullptr, 1, &a);
            }
        }
        dictionary_freekeys(cd, m, items);
    }
    dictionary_freekeys(contents, n, keys);
}

// Applies a project dictionary to p. The order matters: the name comes first, then the settings
// the development path depends on, then the folder, the search paths and the path cache, and the
// contents only once those are in place. Absent keys mostly leave fields alone, but some, such as
// "readonly" and "browsertext", fall back to a fixed value.
void project_deserialize(project *p, dictionary *d) {
    // Lives until the function returns, so it spans both development path setters and everything
    // read after them.
    project_devpathreading reading;
    bool device = project_isdeviceproject(p);
    if (device) {
        symbol *n = stored_devicename(p);
        if (!n || !n->name[0])
            object_warn(p, "missing device name");
        else
            p->name = n;
    } else {
        const char *n = nullptr;
        if (dictionary_getstring(d, S("name"), &n) == 0 && n) {
            std::string fn = nfc(n);
            // The name the project already has wins; the stored one serves only to report the
            // difference. It is composed first, so that a mere difference in accent encoding is
            // not reported as a renaming.
            if (p->name && fn != p->name->name)
                post_warning("project '%s' has been renamed to '%s'", fn.c_str(), p->name->name);
        }
    }
    if (!p->name || !p->name->name[0]) post_warning("project has invalid name (project_deserialize()): what went wrong?");
    int64_t v = 0;
    // Reading goes on after the warning: known keys are used and others are passed over.
    if (get_long(d, "version", &v) && v > 1) {
        const char *n = nullptr;
        if (device || dictionary_getstring(d, S("name"), &n) != 0 || !n) n = p->name ? p->name->name : "";
        object_warn(p, "project %s created with a newer version of Kiv", n);
    }
    if (get_long(d, "creationdate", &v)) p->creationdate = v;
    if (get_long(d, "modificationdate", &v)) p->modificationdate = v;
    long ac = 0;
    atom *av = nullptr;
    // Anything but exactly four values is ignored and the current rectangle stays.
    if (dictionary_getatoms(d, S("viewrect"), &ac, &av) == 0 && ac == 4) {
        const rect r = screenrect_fromatoms(ac, av, rect{0, 0, 300, 500});
        p->viewrect[0] = r.x;
        p->viewrect[1] = r.y;
        p->viewrect[2] = r.width;
        p->viewrect[3] = r.height;
    }
    read_flag(d, "hideprojectwindow", &p->hideprojectwindow);
    read_flag(d, "showdependencies", &p->showdependencies);
    read_flag(d, "autolocalize", &p->autolocalize);
    read_flag(d, "detailsvisible", &p->detailsvisible);
    symbol *bt = nullptr;
    p->browsertext = dictionary_getsym(d, S("browsertext"), &bt) == 0 && bt ? bt : S("");
    // A value already set is not overwritten by the file.
    if (p->akvdtype == 0) p->akvdtype = get_long(d, "akvdtype", &v) ? uint32_t(v) : 0;
    // Without the key the project becomes read-only, unlike the flags above, which keep their
    // value.
    p->readonly = char(get_long(d, "readonly", &v) ? v != 0 : 1);
    // Read before the development path, which is judged by it.
    const char *id = nullptr;
    p->deviceid = dictionary_getstring(d, S("deviceid"), &id) == 0 && id && id[0] ? S(id) : nullptr;
    // Through the setters: a development path turns organizing off (the
    // folder is the developer's own), and only a device project has one.
    if (device) {
        // Read from the device file: honoured only where its folder already
        // is this device's project (see project_getdevpathfolder).
        p->devpathfromfile = 1;
        project_setdevpathtype(p, get_long(d, "devpathtype", &v) ? long(v) : 0);
        symbol *dp = nullptr;
        project_setdevpath(p, dictionary_getsym(d, S("devpath"), &dp) == 0 && dp ? dp : S("."), false);
    } else {
        // What the setters store for a project that is not a device's,
        // without their rebuild of the folder cache (read again below).
        if (p->devpathtype > 0) p->autoorganize = p->autoorganizesaved;
        p->devpathtype = 0;
        p->devpath = S(".");
        object_attr_setdisabled(p, S("devpathtype"), 1);
        object_attr_setdisabled(p, S("devpath"), 1);
    }
    // The folder is looked up by way of the name, so this waits until the name is settled. A
    // failed lookup keeps the folder already known.
    if (p->name && p->name->name[0]) {
        short f = project_getprojectfolder(p);
        if (f) p->folder = f;
    }
    // While a development path is set the file's value is the one kept for
    // when it is cleared; organizing stays off.
    if (get_long(d, "autoorganize", &v)) {
        p->autoorganizesaved = char(v != 0);
        if (p->devpathtype <= 0) p->autoorganize = char(v != 0);
    }
    // Slots from an earlier reading are dropped first, otherwise reading the same dictionary twice
    // would double them.
    project_clearsearchpaths(p);
    void *sp = nullptr;
    if (dictionary_getdictionary(d, S("searchpath"), &sp) == 0 && sp)
        project_readsearchpaths(p, static_cast<dictionary *>(sp));
    // Added after the stored search paths and before the cache is built, so that the cache takes
    // in the project folder as well.
    if (p->name && p->name->name[0] && p->folder != 0 && p->folder != kProjNoFolder) project_addprojectfolderslot(p);
    project_buildpathcache(p);
    void *ct = nullptr;
    if (dictionary_getdictionary(d, S("contents"), &ct) == 0 && ct) project_readcontents(p, static_cast<dictionary *>(ct));
    if (get_long(d, "sortmode", &v)) p->sortmode = long(v);
    // Only the low byte is kept: 257 becomes 1.
    if (get_long(d, "viewmode", &v)) p->viewmode = char(v & 0xff);
    // Skipped for a device project that has a real device volume.
    if (!(device && p->devicevolume > 0 && p->devicevolume != kProjNoFolder)) project_updatewatchers(p, true);
}

namespace {

// The project's dictionary as JSON text, its modification date left out, so
// that two texts differ only when what the file keeps differs. Empty when the
// text cannot be made.
std::string comparable_text(project *p) {
    // The field itself is zeroed while the dictionary is built, because project_serialize reads it
    // from the project. It is restored straight afterwards, ahead of the early return, so no path
    // leaves the project without its date.
    int64_t kept = p->modificationdate;
    p->modificationdate = 0;
    dictionary *d = project_serialize(p);
    p->modificationdate = kept;
    if (!d) return {};
    std::string text;
    if (void *writer = object_new(S("nobox"), S("jsonwriter"))) {
        object_method(writer, S("writedictionary"), d);
        auto *w = static_cast<jsonwriter *>(writer);
        sysmem_handle *out = nullptr;
        // A writer that failed or met too deep a nesting yields no output. The text then stays
        // empty, which the callers treat as a failure rather than as a very short project.
        if (!w->failed && !w->too_deep) object_method(writer, S("getoutput"), &out);
        if (out && out->data) text.assign(out->data, strnlen(out->data, size_t(out->length > 0 ? out->length : 0)));
        object_free(writer);
    }
    object_free(d);
    return text;
}

// Each byte is mixed in before the multiplication, which wraps at 64 bits. Going through unsigned
// char keeps bytes above 127 positive: 0xE9 enters as 233, not as a sign-extended value that would
// also flip the upper bits.
uint64_t text_hash(const std::string &text) {
    uint64_t h = 1469598103934665603ULL;  // FNV-1a
    for (unsigned char c : text) {
        h ^= c;
        h *= 1099511628211ULL;
    }
    return h;
}

// Only a project of its own folder keeps a project file; a device project's
// dictionary travels inside its device file.
bool keeps_file(project *p) {
    return p && !p->freeing && p->name && p->name->name[0] && p->folder != 0 && p->folder != kProjNoFolder &&
           !p->devicepatcher;
}

}  // namespace

// Records the present state as the one on disk, so that project_savefile writes nothing until
// something changes. If no text can be made, savedknown is cleared and the next save writes
// without comparing.
void project_notesaved(project *p) {
    if (!keeps_file(p)) return;
    std::string text = comparable_text(p);
    p->savedhash = text.empty() ? 0 : text_hash(text);
    p->savedknown = char(!text.empty());
}

// Returns 1 when the file was written, 0 when there was nothing to do and -1 when saving failed. A
// project that keeps no file counts as nothing to do.
long project_savefile(project *p) {
    if (!keeps_file(p)) return 0;
    std::string text = comparable_text(p);
    if (text.empty()) {
        object_error(p, "project %s: the project file could not be made", p->name->name);
        return -1;
    }
    uint64_t hash = text_hash(text);
    // The hash alone is not enough: until a state has been recorded, savedhash means nothing and
    // the file is written.
    if (p->savedknown && hash == p->savedhash) return 0;
    // The date is set only once a change is certain, and the dictionary is then built a second
    // time to carry it. The hash above remains valid, since it was taken with the date left out.
    p->modificationdate = project_now();
    dictionary *d = project_serialize(p);
    char file[PATH_NAME_MAX];
    std::snprintf(file, sizeof file, "%s.kivproj", p->name->name);
    // A link at the project file's name is never written through.
    if (project_islink(p->folder, file)) {
        if (d) object_free(d);
        object_error(p, "project %s: %s is a link; the changes are not saved", p->name->name, file);
        return -1;
    }
    // Written beside the old file and renamed over it: a failed write leaves
    // the old file as it was.
    kiv_err e = d ? dictionary_write(d, file, p->folder) : KIV_ERR_GENERIC;
    if (d) object_free(d);
    if (e != KIV_ERR_NONE) {
        object_error(p, "project %s: could not write %s; the changes are not saved", p->name->name, file);
        return -1;
    }
    // Updated only after a successful write, so after a failure the project still counts as
    // changed and the next call tries again.
    p->savedhash = hash;
    p->savedknown = 1;
    return 1;
}

}  // namespace kiv
