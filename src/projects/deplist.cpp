// Dependency lists: every file a patcher needs (its subpatcher files and what
// they need in turn, the files and packages its objects report through the
// file-usage interface, its own explicit dependencies), each a "dependency"
// record with its folder, date, size and the files that need it. Also the
// file-usage functions that objects write their reports with.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kernel/services.h"
#include "kiv/atom.h"
#include "kiv/atomarray.h"
#include "kiv/attribute.h"
#include "kiv/binbuf.h"
#include "kiv/class.h"
#include "kiv/fileusage.h"
#include "kiv/filetypes.h"
#include "kiv/obex.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/registration.h"
#include "kiv/searchpath.h"
#include "kiv/string.h"
#include "kiv/symbol.h"
#include "app/extprops.h"
#include "files/packages.h"
#include "kiv/sysmem.h"
#include "kiv/xpcoll.h"
#include "app/filedialogs.h"
#include "os/os.h"
#include "platform/systemservices.h"
#include "patcher/loading.h"
#include "patcher/model.h"
#include "patcher/patcher.h"
#include "patcher/patcherqueries.h"
#include "projects/deplist.h"
#include "projects/project.h"

namespace kiv {

namespace {

symbol *S(const char *s) { return gensym(s); }

using kiv::as_method;  // notes the kinds of a method's parameters in checked builds

constexpr uint32_t kFold = 0x666f6c64;  // 'fold'
constexpr uint32_t kCollective = 0x6b764063, kApplication = 0x4150504c, kMarker = 0x624a414d;  // 'kv@c', 'APPL', 'bJAM'
constexpr uint32_t kPkg = 0x706b6740;   // 'pkg@'
constexpr uint32_t kKv64 = 0x6b763634;  // 'kv64'
constexpr uint32_t kJSON = 0x4a534f4e, kTEXT = 0x54455854, kKivb = 0x6b697662;
// Index 0 has to stay kKv64: gather copies this table from index 1 on to get the wanted types of a
// subpatcher file without the library type. The count below must match the number of entries.
constexpr uint32_t kPatcherTypes[] = {kKv64,      kJSON,      kKivb,      kTEXT,      0x5a6f6d58, 0x6b507267,
                                      0x6b5a6970, 0x6b4c736e, 0x6b50616b, 0x616b7664, 0x67445350, 0x674e424c};
constexpr short kPatcherTypeCount = 12;

// Both are null until dependencies_init makes the classes. g_depclass also serves as the guard
// that keeps the classes from being made twice.
class_record *g_depclass = nullptr;
class_record *g_listclass = nullptr;

// Every record owns its own sources vector, made here and deleted in dep_free. A null return means
// the allocation failed, and callers then leave the list unchanged.
dependency *dep_new(symbol *name, uint32_t type) {
    auto *d = static_cast<dependency *>(object_alloc(g_depclass));
    if (!d) return nullptr;
    d->name = name;
    d->type = type;
    d->sources = new std::vector<symbol *>();
    return d;
}

// Only the vector belongs to the record; the names in it are gensym symbols, which are shared and
// must not be freed here.
void dep_free(dependency *d) { delete d->sources; }

void list_free(dependencylist *l) {
    // The list owns its records, so they go before the vector that holds them.
    if (l->deps)
        for (dependency *d : *l->deps) object_free(d);
    delete l->deps;
    l->deps = nullptr;
}

// The type the file-type table registers for a suffix (".kivpat"), 0 when none.
uint32_t suffix_type(const char *suffix) {
    if (!suffix || !suffix[0]) return 0;
    if (uint32_t t = fileformat_suffixtotype(S(suffix))) return t;
    // Tries the suffix again without its dot: ".kivpat" is looked up first, then "kivpat".
    return suffix[0] == '.' ? fileformat_suffixtotype(S(suffix + 1)) : 0;
}

uint32_t type_of_name(const char *name) {
    // Only the last dot counts, so "a.b.kivpat" is judged by ".kivpat". A name without a dot has
    // type 0.
    const char *dot = std::strrchr(name, '.');
    return dot ? suffix_type(dot) : 0;
}

// Does the dependency answer to the asked name with one of the wanted types' suffixes?
bool dep_matches(dependency *d, symbol *name, const uint32_t *types, short count) {
    // Symbols are interned, so equal names are equal pointers. An exact name matches whatever type
    // was asked for.
    if (d->name == name) return true;
    size_t n = std::strlen(name->name);
    // For the asked name "foo", n is 3, and a record "foo.kivpat" passes because its first three
    // characters agree and a dot follows. "foobar.kivpat" fails at the dot test.
    if (std::strncmp(d->name->name, name->name, n) != 0 || d->name->name[n] != '.') return false;
    uint32_t t = suffix_type(d->name->name + n);
    // An unregistered suffix has type 0 and must not match, even if the wanted types contain a 0.
    for (short i = 0; i < count; ++i)
        if (t && types[i] == t) return true;
    return false;
}

// Returns the first match in list order, judged by name and suffix and not by folder. The null
// check lets expand search l->previous, which is null except during a refresh.
dependency *find(std::vector<dependency *> *v, symbol *name, const uint32_t *types, short count) {
    if (!v) return nullptr;
    for (dependency *d : *v)
        if (dep_matches(d, name, types, count)) return d;
    return nullptr;
}

// Each source is kept once, however often the same file asks for the dependency.
void add_source(dependency *d, symbol *source) {
    for (symbol *s : *d->sources)
        if (s == source) return;
    d->sources->push_back(source);
}

void gather(dependencylist *l, jpatcher *p, symbol *source, int depth);

// Sets the file that new dependencies are charged to and puts the former one back when the scope
// ends, so nested gathers and early exits cannot leave a wrong source in l->current.
struct SourceScope {
    dependencylist *l;
    symbol *saved;
    SourceScope(dependencylist *list, symbol *s) : l(list), saved(list->current) { l->current = s; }
    ~SourceScope() { l->current = saved; }
};

void expand(dependencylist *l, dependency *d);

// Finds or makes the record for a file, then merges the flags and the source into it. Path 0 asks
// for a search; any other path is taken as the file's folder. Only a new record is expanded, so a
// file needed from many places is examined once.
dependency *add(dependencylist *l, symbol *name, short path, const uint32_t *types, short count, uint32_t flags,
                symbol *source, bool noexpand) {
    dependency *d = find(l->deps, name, types, count);
    if (!d) {
        bool folder = false;
        for (short i = 0; i < count; ++i) folder |= types[i] == kFold;
        uint32_t type = folder ? kFold : 0;
        // Works on a copy, because normalizing and searching write into the buffer and the record
        // takes its name from the result.
        char located[PATH_NAME_MAX];
        std::snprintf(located, sizeof located, "%s", name->name);
        // Folders are not searched for here. They keep the path they came with, and expand looks
        // them up by name.
        if (path == 0 && !folder) {
            path_normalize_nfc(located);
            short found = 0;
            uint32_t t = 0;
            project *proj = project_fromcontext();
            bool ok = proj ? project_locatefile(proj, located, &found, &t, types, count, nullptr, 0) == 0
                           : locatefile_search(located, &found, &t, types, count, 0) == 0;
            // A file that is not found is still listed, with path 0 and type 0, and so gets no
            // date or size and is not expanded.
            if (ok) {
                path = found;
                type = t;
            }
        } else if (path && !folder) {
            path_iteminfo info{};
            if (path_extendedfileinfo(located, path, &info, nullptr, 0, 0) == 0) type = info.type;
        }
        d = dep_new(S(located), type);
        if (!d) return nullptr;
        d->path = path;
        if (path && !folder) {
            int64_t date = 0;
            uint64_t size = 0;
            if (path_getmoddateandsize(located, path, &date, &size) == 0) {
                d->moddate = uint64_t(date);
                d->disksize = size;
            }
        }
        // Marks a record first met while scanning a folder. The mark also reaches what such a file
        // needs in turn, since folderscan stays set during its expansion.
        if (l->folderscan) d->flags = 0x2;
        // The record must be in the list before expand runs. A patcher that refers back to itself
        // or to its parent then finds the existing record here instead of being loaded again
        // without end.
        l->deps->push_back(d);
        if (!noexpand) expand(l, d);
    }
    d->flags |= flags;
    // One request from outside a folder scan is enough to clear the mark for good, since the mark
    // is only set when the record is made.
    if (!l->folderscan) d->flags &= ~0x2u;
    add_source(d, source ? source : S(""));
    return d;
}

void reuse(dependencylist *l, dependency *file, int depth);

// Adds what one dependency needs in turn. A folder brings in the files directly inside it; a
// patcher file is either taken over from the previous list or loaded and gathered. Other types add
// nothing.
void expand(dependencylist *l, dependency *d) {
    if (d->type == kFold) {
        short folder = 0;
        if (nameinpath(d->name->name, &folder) != 0 || !folder) return;
        void *it = path_openfolder(folder);
        if (!it) return;
        // The names are collected and the folder closed before anything is added, because add may
        // expand a file and open further folders or load patchers on the way.
        std::vector<std::pair<std::string, uint32_t>> items;
        uint32_t t = 0;
        char n[PATH_NAME_MAX];
        // Subfolders, applications and names that start with a dot are passed over.
        while (path_foldernextfile(it, &t, n, 1))
            if (t != kFold && t != 0x4150504c && n[0] != '.') items.emplace_back(n, t);
        path_closefolder(it);
        // Saved and restored rather than reset to 0, as a folder can be expanded from inside
        // another folder's scan.
        long saved = l->folderscan;
        l->folderscan = 1;
        for (auto &i : items) add(l, S(i.first.c_str()), folder, &i.second, 1, 0, d->name, false);
        l->folderscan = saved;
        return;
    }
    // These three types may hold a patcher but may hold other data too, so the file kind is
    // checked next, before the cost of loading.
    if (!d->path || (d->type != kJSON && d->type != kTEXT && d->type != kKivb)) return;
    symbol *kind = nullptr;
    filekind_getname(d->name->name, d->path, &kind);
    if (!kind || std::strcmp(kind->name, "patcher") != 0) return;
    // An unchanged modification date means the file's needs are unchanged, so the old records
    // serve and the patcher is not loaded. A date of 0 is unknown and does not count as a match.
    if (dependency *old = find(l->previous, d->name, &d->type, 1); old && old->moddate && old->moddate == d->moddate) {
        reuse(l, d, 0);
        return;
    }
    uint32_t type = 0;
    path_getfiletype(d->name->name, d->path, &type);
    void *loaded = fileload_typed(d->name->name, d->path, type);
    if (!loaded) return;
    if (jpatcher *sp = as_patcher(loaded)) gather(l, sp, d->name, 1);
    // The loaded object was needed only for gathering and is freed whether or not it turned out to
    // be a patcher.
    object_free(loaded);
}

// Carries over the old records that name the file as a source. It walks l->previous while add
// appends to l->deps, so the loop is not disturbed. The depth limit ends chains of files that need
// each other.
void reuse(dependencylist *l, dependency *file, int depth) {
    if (!l->previous || depth > 64) return;
    for (dependency *old : *l->previous) {
        bool from = false;
        for (symbol *s : *old->sources) from |= s == file->name;
        if (!from) continue;
        int64_t date = 0;
        uint64_t size = 0;
        // An old record without a path is not "same": it goes back to add with path 0 and is
        // searched for again, so a file that has since turned up gets found.
        bool same = old->path && path_getmoddateandsize(old->name->name, old->path, &date, &size) == 0 &&
                    uint64_t(date) == old->moddate;
        uint32_t t = old->type;
        // An unchanged file is added without expansion, since the recursion below follows its old
        // records. A changed one is expanded by add, which reads it afresh. The d != file test
        // stops a file that lists itself.
        dependency *d = add(l, old->name, old->path, t ? &t : nullptr, t ? 1 : 0, 0, file->name, same);
        if (d && same && d->type == kJSON && d != file) reuse(l, d, depth + 1);
    }
}

// Evaluates a file-usage buffer: each message is "#CX" selector arguments...
void evaluate(void *receiver, binbuf *b) {
    std::vector<atom> atoms;
    long typeoffset = 0, stuffoffset = 0;
    atom a;
    while (binbuf_getatom(b, &typeoffset, &stuffoffset, &a) == 0) atoms.push_back(a);
    symbol *cx = S("#CX");
    // Atoms that do not begin a message are skipped one at a time until the next "#CX" followed by
    // a symbol.
    for (size_t i = 0; i < atoms.size();) {
        if (atoms[i].tag != atomtype_sym || atoms[i].value.s != cx || i + 1 >= atoms.size() ||
            atoms[i + 1].tag != atomtype_sym) {
            ++i;
            continue;
        }
        symbol *sel = atoms[i + 1].value.s;
        size_t j = i + 2;
        while (j < atoms.size() && !(atoms[j].tag == atomtype_sym && atoms[j].value.s == cx)) ++j;
        atom rv;
        object_method_typed(receiver, sel, long(j - i - 2), atoms.data() + i + 2, &rv);
        i = j;
    }
}

// Walks a loaded patcher: explicit dependencies, snapshots, then each box with its library, its
// reported files and its subpatchers. It recurses through nested patchers, and the depth limit of
// 64 bounds that recursion.
void gather(dependencylist *l, jpatcher *p, symbol *source, int depth) {
    if (!p || depth > 64) return;
    short defaultfolder = path_getdefault();
    if (!p->classnamespace || std::strcmp(p->classnamespace->name, "box") != 0) return;
    // A patcher with a path has its own file, which becomes the source of what it needs, and its
    // folder becomes the default one for the lookups that follow. An embedded patcher keeps the
    // source given by its caller.
    if (p->path) {
        if (p->filename && p->filename->name[0]) source = p->filename;
        if (!source || !source->name[0]) source = l->current;
        path_setdefault(short(p->path), 0);
    }
    SourceScope scope(l, source ? source : S(""));
    // The patcher's own explicit dependencies.
    std::vector<std::pair<symbol *, uint32_t>> explicitdeps;
    jpatcher_explicitdependencies(p, &explicitdeps);
    for (auto &e : explicitdeps) {
        // The stated type wins, then the one the suffix implies. With neither, add gets no types
        // at all. Flag 0x1 marks only the explicit dependencies of the list's owner, not those of
        // its subpatchers.
        uint32_t t = e.second;
        if (!t) t = type_of_name(e.first->name);
        add(l, e.first, 0, t ? &t : nullptr, t ? 1 : 0, p == l->owner ? 0x1 : 0, l->current, false);
    }
    // The files of the patcher's file snapshots, through the snapshots
    // subsystem's entry (a patcher without a list is not given one here).
    void *snapshots = nullptr;
    if (object_obex_lookup(p, S("snapshotlist"), &snapshots) == KIV_ERR_NONE && snapshots && object_is_valid(snapshots)) {
        binbuf *w = binbuf_new();
        if (w && services().snapshots.snapshotlist_fileusage(snapshots, w) == 0) evaluate(l, w);
        if (w) object_free(w);
    }
    if (p->boxes) {
        for (void *x : list_items(p->boxes)) {
            jbox *b = as_box(x);
            // Reports come from the object inside the box; an item without one is asked itself.
            void *obj = b && b->object ? b->object : x;
            if (!obj || !object_is_valid(obj)) continue;
            // A class that came from a plug-in library needs that library's file.
            symbol *library = nullptr;
            class_record *cls = object_class(obj);
            symbol *cname = cls ? object_classname(obj) : nullptr;
            // The class must be the very one registered under its name and have a path of its own;
            // built-in classes without a path need no library file.
            if (cls && cname && class_findbyname(S("box"), cname) == cls && class_getpath(cls) != 0)
                if (symbol *file = services().console.nametab_filename(cname); file && file->name[0]) {
                    dependency *d = add(l, file, 0, &kKv64, 1, 0, l->current, false);
                    // Takes the name from the record, because locating the file may have changed
                    // it, so that the source below agrees with the listed library.
                    library = d ? d->name : file;
                }
            // Files the object reports are charged to its library when it has one, otherwise to
            // the current patcher file. The scope closes with this block, so subpatchers are again
            // charged to the patcher.
            if (zgetfn(obj, S("fileusage"))) {
                SourceScope from(l, library ? library : l->current);
                binbuf *w = binbuf_new();
                object_method(obj, S("fileusage"), w);
                evaluate(l, w);
                object_free(w);
            }
            // An abstraction's box holds the patcher itself; other objects
            // answer their subpatchers by index.
            std::vector<void *> subs;
            if (as_patcher(obj)) {
                subs.push_back(obj);
            } else {
                // object_subpatcher moves i on through the pointer. The loop steps by itself when
                // i did not move, which keeps it from asking for the same index forever, and gives
                // up at 64.
                for (long i = 0; i < 64;) {
                    long before = i;
                    void *sub = object_subpatcher(obj, &i, nullptr);
                    if (!sub) break;
                    subs.push_back(sub);
                    if (i == before) ++i;
                }
            }
            for (void *sub : subs) {
                jpatcher *sp = as_patcher(sub);
                if (sp && sp->filename && sp->filename->name[0]) {
                    // The wanted types leave out kKv64, so a library whose suffix has that type
                    // does not answer to a subpatcher's bare name.
                    uint32_t types[kPatcherTypeCount - 1];
                    for (short k = 1; k < kPatcherTypeCount; ++k) types[k - 1] = kPatcherTypes[k];
                    // Added without expansion, because the patcher is already in memory: the
                    // gather below walks it directly instead of loading the file a second time.
                    add(l, sp->filename, short(sp->path), types, kPatcherTypeCount - 1, 0, l->current, true);
                    gather(l, sp, sp->filename, depth + 1);
                } else if (sp) {
                    // A subpatcher without a file of its own charges its needs to the file that
                    // contains it.
                    gather(l, sp, l->current, depth + 1);
                }
            }
        }
    }
    // Puts back the default folder saved on entry, but only when this patcher changed it and no
    // project is in context.
    if (defaultfolder && !project_fromcontext() && p->path) path_setdefault(defaultfolder, 0);
}

// Drops records that a listed folder already covers. Only those with flag 0x20 or 0x40, set by
// addfolder and by usage bit 4, can go. With the folders "/a" and "/a/b" listed by addfolder, "/a"
// stays and "/a/b" goes.
void prune(dependencylist *l) {
    std::vector<dependency *> &v = *l->deps;
    for (dependency *f : v) {
        if (f->type != kFold) continue;
        short folder = 0;
        if (!f->path || path_getpath(f->path, f->name->name, &folder) != 0 || !folder) continue;
        for (dependency *d : v) {
            if (d == f || !(d->flags & (0x20 | 0x40))) continue;
            short at = d->path;
            // A folder is compared by its own location, not by that of its parent, which is what
            // d->path holds.
            if (d->type == kFold && path_getpath(d->path, d->name->name, &at) != 0) continue;
            if (at == folder || path_isinside(at, folder)) d->flags |= 0x8000;
        }
    }
    // Freeing waits until all marking is done, since the loops above read every record, marked
    // folders included.
    std::vector<dependency *> kept;
    for (dependency *d : v) {
        if (d->flags & 0x8000)
            object_free(d);
        else
            kept.push_back(d);
    }
    v.swap(kept);
}

// ---- methods ----

void m_refresh(dependencylist *l) { dependencylist_refresh(l); }
long m_getsize(dependencylist *l) { return long(l->deps->size()); }

// Counts the records left after the filter. Located folders are not counted, nor libraries whose
// t31excludefromcollectives property is "yes"; filter bit 1 also leaves out those with
// t31factoryexternal "yes". With one located folder, two patchers and two libraries, one of them
// excluded, the result is 3.
long m_getfilteredsize(dependencylist *l, long filter) {
    long n = 0;
    for (dependency *d : *l->deps) {
        if (d->type == kFold && d->path) continue;
        if (d->type == kKv64 && d->path) {
            symbol *f = externalproperties_get(d->name, d->path, S("t31factoryexternal"));
            symbol *x = externalproperties_get(d->name, d->path, S("t31excludefromcollectives"));
            if (((filter & 1) && f && !std::strcmp(f->name, "yes")) || (x && !std::strcmp(x->name, "yes"))) continue;
        }
        ++n;
    }
    return n;
}

// The record still belongs to the list. The pointer goes stale at the next refresh, and pruning
// may free it as well.
void *m_getindex(dependencylist *l, long index) {
    return index >= 0 && size_t(index) < l->deps->size() ? (*l->deps)[size_t(index)] : nullptr;
}

void *m_getnamed(dependencylist *l, symbol *name, uint32_t *types, long count) {
    return name ? find(l->deps, name, types, short(count)) : nullptr;
}

// The callback must not add to or refresh the list, because the loop holds iterators into its
// vector.
void m_funall(dependencylist *l, method fn, void *arg) {
    if (!fn) return;
    for (dependency *d : *l->deps) reinterpret_cast<void (*)(dependency *, void *)>(fn)(d, arg);
}

// Adds the list to a collective being written. The files themselves are not
// added; with flags bit 1 a collective without a low-priority entry gets the
// marker entry that makes it one.
long m_buildcollective(dependencylist *l, void *collective, long flags) {
    // Pruning happens on every call, even when no marker entry is wanted or the collective is
    // null.
    prune(l);
    auto *c = static_cast<xpcoll *>(collective);
    if (!(flags & 2) || !c || object_method(c, S("haslowpriority"))) return 0;
    os::debug_write("adding the fake data thingie\n");
    // The 16 zero bytes are made once and kept for later calls. If the handle cannot be made, the
    // next call tries again.
    static sysmem_handle *marker = nullptr;
    if (!marker) {
        marker = sysmem_newhandle(16);
        if (marker) std::memset(marker->data, 0, 16);
    }
    if (marker) xpcoll_addhandle(c, marker, "fff888aaakkkeee", kMarker, 0, 0, 0x20, uint64_t(systime_seconds()));
    return 0;
}

// The list as the console shows it ("dependencies dumpall").
void m_dumpall(dependencylist *l) {
    post("dependencies: %d total\n", int(l->deps->size()));
    for (dependency *d : *l->deps) {
        post("  name=%s\n", d->name ? d->name->name : "");
        post("    type=%lld\n", static_cast<long long>(d->type));
        std::string flags = "    flags=";
        if (d->flags & 1) flags += "DEPENDENCY_FLAG_EXPLICIT";
        if (d->flags & 2) flags += ", DEPENDENCY_FLAG_FROMONLYFOLDER";
        post("%s\n", flags.c_str());
        // The stored date counts seconds from the start of 1904, and the constant is the 24107
        // days up to 1970 in seconds. A moddate of 2082844800 thus becomes time_t 0.
        std::time_t t = std::time_t(int64_t(d->moddate) - 2082844800LL);
        std::tm local{};
        localtime_r(&t, &local);
        post("    diskfilemodtime=%.4d-%.2d-%.2d %.2d:%.2d:%.2d\n", local.tm_year + 1900, local.tm_mon + 1,
             local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
        post("    diskfilesize=%lld\n", static_cast<long long>(d->disksize));
        std::string sources = "    sources=[";
        if (d->sources)
            for (size_t i = 0; i < d->sources->size(); ++i)
                sources += std::string(i ? ", " : "") + ((*d->sources)[i] ? (*d->sources)[i]->name : "");
        post("%s]\n", sources.c_str());
    }
}

// "dependencies build": a collective of a fresh list of the owner's
// dependencies, in a file the user names.
void m_buildwithdialog(dependencylist *l) {
    if (!l->owner) return;
    char name[PATH_NAME_MAX];
    symbol *pn = object_attr_getsym(l->owner, S("name"));
    std::string base = pn && pn->name[0] ? pn->name : "Untitled";
    size_t dot = base.rfind('.');
    // "synth.kivpat" is offered as "synth.kvf". A dot in first place is kept, so that the base
    // name never becomes empty.
    if (dot != std::string::npos && dot > 0) base.resize(dot);
    std::snprintf(name, sizeof name, "%s.kvf", base.c_str());
    short folder = 0;
    const uint32_t types[2] = {kCollective, kApplication};
    uint32_t type = types[0];
    if (saveasdialog_extended(name, &folder, &type, types, 2) != 0 || !name[0]) return;
    xpcoll *c = nullptr;
    if (short e = xpcoll_create(name, folder, &c)) {
        error("%s: can't create file error %d", name, int(e));
        return;
    }
    // A separate list is gathered and later freed, so the build neither refreshes nor prunes the
    // list it was called on.
    dependencylist *fresh = dependencylist_new(l->owner);
    if (fresh) m_buildcollective(fresh, c, 0);
    const short e = xpcoll_finishwrite(c);
    if (e)
        error("%s: can't create file error %d", name, int(e));
    else
        // This build lists the dependencies without copying them: the file is
        // a collective of no entries by design, not a failed build.
        post("%s: dependencies build wrote a collective with no entries (%ld dependencies listed, none copied "
             "into it; use dependencies dumpall to see them)",
             name, fresh ? long(fresh->deps->size()) : 0L);
    object_free(c);
    if (fresh) object_free(fresh);
}

long m_buildtofile(dependencylist *) { return -1; }

// Maps the bits objects write to the record's own: 1 becomes 0x4 and 4 becomes 0x40, so 5 gives
// 0x44. With 0x40, prune may drop the file when a listed folder contains it.
uint32_t usage_flags(long flags) { return ((flags & 1) ? 0x4u : 0u) | ((flags & 4) ? 0x40u : 0u); }

void add_file(dependencylist *l, long flags, symbol *name, long path) {
    if (!name || !name->name[0]) return;
    add(l, name, short(path), kPatcherTypes, kPatcherTypeCount, usage_flags(flags), l->current, false);
}

void m_addfile(dependencylist *l, long flags, symbol *name, long path) { add_file(l, flags, name, path); }
// Path 0 makes add search for the file.
void m_addfilename(dependencylist *l, long flags, symbol *name) { add_file(l, flags, name, 0); }

void m_addfolder(dependencylist *l, long path, long flag) {
    char full[PATH_NAME_MAX];
    if (path_topathname(short(path), "", full) != 0) return;
    std::string f = full;
    while (f.size() > 1 && f.back() == '/') f.pop_back();
    size_t slash = f.rfind('/');
    if (slash == std::string::npos) return;
    short parent = 0;
    char leaf[PATH_NAME_MAX];
    if (path_frompathname(f.substr(0, slash + 1).c_str(), &parent, leaf) != 0) parent = 0;
    uint32_t t = kFold;
    // The folder is listed without scanning its contents. If its parent could not be resolved, the
    // path is 0 and prune does not use the folder to cover others.
    add(l, S(f.substr(slash + 1).c_str()), parent, &t, 1, flag ? 0x1020 : 0x20, l->current, true);
}

// Bypasses add, as a package has no single file to locate. The sources entry holds the joined
// subfolder names here, not a file that needs the package. When the package is already listed, the
// first call's subfolders stand.
void m_addpackage(dependencylist *l, symbol *name, symbol *subfolders) {
    if (!name) return;
    uint32_t t = kPkg;
    if (dependency *d = find(l->deps, name, &t, 1); d && d->type == kPkg) return;
    dependency *d = dep_new(name, kPkg);
    if (!d) return;
    d->flags = 0x10;
    d->sources->push_back(subfolders ? subfolders : S(""));
    l->deps->push_back(d);
}

// Lets evaluate deliver copyfolder and makefolder messages, which add nothing to the list.
void m_nothing(dependencylist *) {}

kiv_err sources_get(dependency *d, void *, long *argc, atom **argv) {
    long n = long(d->sources->size());
    // Uses the caller's buffer when it is large enough. Asking for at least one atom avoids a
    // request for zero bytes when there are no sources.
    if (!*argv || *argc < n) *argv = static_cast<atom *>(sysmem_newptr(long(sizeof(atom)) * (n ? n : 1)));
    *argc = n;
    for (long i = 0; i < n; ++i) atom_setsym(*argv + i, (*d->sources)[size_t(i)]);
    return KIV_ERR_NONE;
}

}  // namespace

// May be called again at any time. The patcher method has a guard of its own, because the jpatcher
// class may not be registered yet at the first call; later calls then try again, while the two
// classes here are made once.
void dependencies_init() {
    static bool patchermethod = false;
    if (!patchermethod)
        if (class_record *pc = class_findbyname(S("box"), S("jpatcher"))) {
            // The patcher's own list, made and gathered on first use.
            class_addmethod(pc, as_method(+[](void *p) { return jpatcher_getdependencylist(p); }),
                            "getdependencylist", atomtype_cant, 0);
            patchermethod = true;
        }
    if (g_depclass) return;
    g_depclass = class_new("dependency", nullptr, as_method(&dep_free), long(sizeof(dependency)), nullptr, 0);
    struct Row {
        const char *name, *type;
        long offset;
    } rows[] = {{"name", "symbol", long(offsetof(dependency, name))},
                {"type", "long", long(offsetof(dependency, type))},
                {"flags", "long", long(offsetof(dependency, flags))},
                {"path", "long", long(offsetof(dependency, path))}};
    for (const Row &r : rows)
        if (void *a = attr_offset_new(r.name, S(r.type), ATTR_FLAG_SET_OPAQUE, nullptr, nullptr, r.offset))
            class_addattr(g_depclass, a);
    if (void *a = attribute_new("sources", S("atom"), ATTR_FLAG_SET_OPAQUE, as_method(&sources_get), nullptr))
        class_addattr(g_depclass, a);
    class_register(S("nobox"), g_depclass);

    g_listclass =
        class_new("dependencylist", nullptr, as_method(&list_free), long(sizeof(dependencylist)), nullptr, 0);
    // Appends the 0 that ends the argument type list, so the rows below give only the types.
    auto add_m = [](method m, const char *n, auto... types) { class_addmethod(g_listclass, m, n, types..., 0); };
    add_m(as_method(&m_refresh), "refresh", atomtype_cant);
    add_m(as_method(&m_getsize), "getsize", atomtype_cant);
    add_m(as_method(&m_getfilteredsize), "getfilteredsize", atomtype_cant);
    add_m(as_method(&m_getindex), "getindex", atomtype_cant);
    add_m(as_method(&m_getnamed), "getnamed", atomtype_cant);
    add_m(as_method(&m_funall), "funall", atomtype_cant);
    add_m(as_method(&m_buildcollective), "buildcollective", atomtype_cant);
    add_m(as_method(&m_buildtofile), "buildtofile", atomtype_cant);
    add_m(as_method(&m_dumpall), "dumpall", atomtype_cant);
    add_m(as_method(&m_buildwithdialog), "buildwithdialog", atomtype_cant);
    // From here on are the selectors that evaluate dispatches from a usage buffer. Their names and
    // argument order must agree with what the fileusage functions write.
    add_m(as_method(&m_addfile), "addfile", atomtype_long, atomtype_sym, atomtype_long);
    add_m(as_method(&m_addfilename), "addfilename", atomtype_long, atomtype_sym);
    add_m(as_method(&m_addfilename), "addpathname", atomtype_long, atomtype_sym);
    add_m(as_method(&m_addfolder), "addfolder", atomtype_long, atomtype_long);
    add_m(as_method(&m_addpackage), "addpackage", atomtype_sym, atomtype_sym);
    add_m(as_method(&m_nothing), "copyfolder", atomtype_gimme);
    add_m(as_method(&m_nothing), "makefolder", atomtype_gimme);
    class_register(S("nobox"), g_listclass);

}

dependencylist *dependencylist_new(void *owner) {
    dependencies_init();
    auto *l = static_cast<dependencylist *>(object_alloc(g_listclass));
    if (!l) return nullptr;
    l->owner = owner;
    // The empty vector must exist before the refresh, which moves it to previous and walks it. If
    // the owner is not a patcher, the refresh does nothing and the list stays empty.
    l->deps = new std::vector<dependency *>();
    l->current = S("");
    dependencylist_refresh(l);
    return l;
}

// Rebuilds the list from the owner. The old records are freed only after gathering, because expand
// and reuse read them to avoid loading unchanged patchers. Pointers to records obtained earlier
// are invalid afterwards.
void dependencylist_refresh(dependencylist *l) {
    if (!l || !l->owner) return;
    jpatcher *owner = as_patcher(l->owner);
    if (!owner) return;
    l->previous = l->deps;
    l->deps = new std::vector<dependency *>();
    gather(l, owner, S(""), 0);
    for (dependency *d : *l->previous) object_free(d);
    delete l->previous;
    l->previous = nullptr;
    prune(l);
}

long dependencies_addtocollective(dependencylist *l, void *coll, long flags) { return m_buildcollective(l, coll, flags); }

}  // namespace kiv

using namespace kiv;

namespace {

// Appends one message in the form evaluate reads: "#CX", the selector, the arguments, then a
// semicolon atom. A null buffer is ignored, so the functions below need no check of their own.
void write(void *w, const char *selector, std::vector<atom> args) {
    if (!w) return;
    std::vector<atom> all(2);
    atom_setsym(&all[0], gensym("#CX"));
    atom_setsym(&all[1], gensym(selector));
    all.insert(all.end(), args.begin(), args.end());
    binbuf_addatoms(static_cast<binbuf *>(w), long(all.size()), all.data(), 0, 0);
    atom semi;
    semi.tag = atomtype_semi;
    binbuf_addatoms(static_cast<binbuf *>(w), 1, &semi, 0, 0);
}

atom L(long v) {
    atom a;
    atom_setlong(&a, v);
    return a;
}
atom Y(const char *s) {
    atom a;
    atom_setsym(&a, gensym(s));
    return a;
}

}  // namespace

KIV_API void fileusage_addfile(void *w, long flags, const char *name, short path) {
    if (!name) return;
    // With a known folder only the leaf is written: "/x/y/foo.kivpat" becomes "foo.kivpat", and
    // the path atom says where it is.
    if (path) {
        const char *leaf = std::strrchr(name, '/');
        write(w, "addfile", {L(flags), Y(leaf ? leaf + 1 : name), L(path)});
        return;
    }
    char located[512];
    std::snprintf(located, sizeof located, "%s", name);
    path_normalize_nfc(located);
    short found = 0;
    uint32_t t = 0;
    project *proj = project_fromcontext();
    bool ok = proj ? project_locatefile(proj, located, &found, &t, nullptr, 0, nullptr, 0) == 0
                   : locatefile_search(located, &found, &t, nullptr, 0, 0) == 0;
    // The folder found now is written along, so the list need not search again. On failure 0 is
    // written, and m_addfile then has add search once more.
    write(w, "addfile", {L(flags), Y(located), L(ok ? found : 0)});
}

// No lookup happens here; the name is resolved when the buffer is evaluated.
KIV_API void fileusage_addfilename(void *w, long flags, const char *name) {
    if (name) write(w, "addfilename", {L(flags), Y(name)});
}
KIV_API void fileusage_addpathname(void *w, long flags, const char *name) {
    if (name) write(w, "addpathname", {L(flags), Y(name)});
}
KIV_API void fileusage_addfolder(void *w, short path, long flag) { write(w, "addfolder", {L(path), L(flag)}); }
KIV_API void fileusage_copyfolder(void *w, const char *name, long flag) {
    if (name) write(w, "copyfolder", {Y(name), L(flag)});
}
KIV_API void fileusage_makefolder(void *w, const char *name) {
    if (name) write(w, "makefolder", {Y(name)});
}

// A package that cannot be located is reported as an error and not written.
KIV_API void fileusage_addpackage(void *w, const char *name, void *subfolders) {
    if (!name) return;
    if (!packages_getpackagepath(name)) {
        object_error(nullptr, "unable to locate package '%s', could not add to standalone", name);
        return;
    }
    std::string subs;
    if (subfolders) {
        // Joins the package name and its subfolders with underscores: "pkg" with "docs" and
        // "media" gives "pkg_docs_media". Atoms that are neither symbols nor objects are skipped,
        // and without an array the text stays empty.
        subs = name;
        long n = 0;
        atom *av = nullptr;
        atomarray_getatoms(static_cast<atomarray *>(subfolders), &n, &av);
        for (long i = 0; i < n; ++i) {
            const char *text = nullptr;
            if (av[i].tag == atomtype_sym)
                text = av[i].value.s->name;
            else if (av[i].tag == atomtype_obj && av[i].value.o)
                text = string_getptr(static_cast<string *>(av[i].value.o));
            if (text) subs += std::string("_") + text;
        }
    }
    write(w, "addpackage", {Y(name), Y(subs.c_str())});
}

KIV_API void *jpatcher_getdependencylist(void *patcher) {
    jpatcher *p = as_patcher(patcher);
    if (!p) return nullptr;
    // The first call gathers the whole list, which can load patcher files. Later calls return the
    // kept list as it is; it is brought up to date only by a refresh.
    if (!p->dependencylist) p->dependencylist = dependencylist_new(p);
    return p->dependencylist;
}
