// Where collections are kept and how they are found: the user's collection
// files, the factory collections' list file and the packages' "collections"
// folders; listing names, reading by name, writing, renaming and deleting
// user collections with the manager's notices, and the file names a
// collection stands for.
//
// A user collection is the file "<name>.kivcoll" of one folder, "collections"
// (found in any case of letters, made in lower case). Names are leaf names: a
// name that could reach another folder is refused before any file is touched.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "browser/collections.h"
#include "files/packages.h"
#include "kiv/atom.h"
#include "kiv/atomarray.h"
#include "kiv/collection.h"
#include "kiv/dictionary.h"
#include "kiv/filetypes.h"
#include "kiv/linklist.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/searchpath.h"
#include "kiv/string.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/typedvalue.h"

namespace kiv {

namespace {

// Locates collection folders and reads, lists, writes, renames and deletes what is in them. The
// readers share two conventions: path 0 stands for the user's folder, and a null listfile means
// one file per collection while a given one means a single file holding a whole list. Files are
// read as dictionaries and, where a collection is needed, converted before the dictionary is
// freed. The exported calls that change files work on the user's folder only, check names with
// collection_name_ok first, and notify the manager only after the file operation has succeeded.
constexpr const char *kSuffix = ".kivcoll";
constexpr const char *kFactoryFile = "factory_content.json";

symbol *S(const char *s) { return gensym(s); }

uint32_t kqur() { return symbol_tofourcc(S("kQur")); }

// The buffer is large enough for names that passed collection_name_ok, so callers check the name
// first; a longer one would lose part of its suffix.
std::string file_of(const char *name) {
    char buf[512];
    std::snprintf(buf, sizeof buf, "%s%s", name, kSuffix);
    return buf;
}

// The application's folder in the user's Documents folder; made when asked.
short user_appfolder(bool create) {
    // Folder ids are short numbers, and 0 means "no folder" here and in the callers.
    short docs = path_userdocfolder();
    if (!docs) return 0;
    short app = 0;
    // An existing folder is returned before creation is considered, so create matters only when
    // the lookup fails.
    if (path_getpath(docs, path_appbasename(), &app) == 0 && app) return app;
    if (create && path_createfolder(docs, path_appbasename(), &app) == 0) return app;
    return 0;
}

// Reads a list file in a folder and converts it; null when it cannot.
t_collectionlist *read_list(const char *listfile, short path) {
    dictionary *d = nullptr;
    if (dictionary_read(listfile, path, &d) != KIV_ERR_NONE || !d) return nullptr;
    // The list is built from clones and holds nothing of the dictionary, which can be freed at
    // once.
    t_collectionlist *l = collectionlist_fromdictionary(d);
    object_free(d);
    return l;
}

bool is_collection_file(uint32_t type, const char *name) { return type == kqur() && std::strstr(name, kSuffix); }

void notify(const char *message, symbol *name) { object_notify(collection_manager(), S(message), name); }

// Moves the atoms of one array to the end of another and uses up the source, which the caller must
// not touch afterwards. A null source, as collection_readall returns on failure, adds nothing and
// gives false.
bool append_atoms(atomarray *to, atomarray *from) {
    if (!from) return false;
    long n = 0;
    atom *av = nullptr;
    atomarray_getatoms(from, &n, &av);
    atomarray_appendatoms(to, n, av);
    // The objects now belong to the array they were appended to.
    atomarray_flags(from, 0);
    object_free(from);
    return true;
}

}  // namespace

bool collection_name_ok(const char *name) {
    if (!name || !*name) return false;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return false;
    if (std::strpbrk(name, "/\\")) return false;
    // The suffix has 8 characters, so a name may have up to 503: 503 + 8 is 511, which with the
    // closing zero fills the 512 bytes of file_of.
    return std::strlen(name) + std::strlen(kSuffix) < 512;
}

// Looks for the lower-case folder, then the capitalized one, and makes the lower-case one only if
// neither is there. With create false nothing on disk changes.
short collection_userfolder(bool create) {
    short app = user_appfolder(create);
    if (!app) return 0;
    short folder = 0;
    for (const char *name : {"collections", "Collections"})
        if (path_getpath(app, name, &folder) == 0 && folder) return folder;
    if (create && path_createfolder(app, "collections", &folder) == 0) return folder;
    return 0;
}

// Tries four places in a fixed order and returns the first "interfaces" folder that really
// contains the list file; a folder without it does not end the search. The global search path
// comes last.
short collection_factoryfolder() {
    short folder = 0;
    if (short support = path_getsupportpath())
        if (path_getpath(support, "interfaces", &folder) == 0 && folder && path_exists(folder, kFactoryFile))
            return folder;
    if (short app = path_getapppath())
        if (path_getpath(app, "interfaces", &folder) == 0 && folder && path_exists(folder, kFactoryFile))
            return folder;
    short support = 0;
    if (path_getsupportpath() && path_getpath(path_getsupportpath(), "support", &support) == 0 && support)
        if (path_nameinpath("interfaces", support, &folder) == 0 && folder && path_exists(folder, kFactoryFile))
            return folder;
    if (nameinpath("interfaces", &folder) == 0 && folder && path_exists(folder, kFactoryFile)) return folder;
    return 0;
}

// A folder that is missing or cannot be opened gives -1, while one without collections gives 0
// with count 0 and null names. The caller frees the block when there is one. A list file can yield
// paths such as "Container/Leaf"; a folder yields file names without the suffix.
kiv_err collection_listnames(const char *listfile, short path, long *count, symbol ***names) {
    if (count) *count = 0;
    if (names) *names = nullptr;
    if (!count || !names) return -1;
    collection_initclasses();
    if (!path) path = collection_userfolder(false);
    if (!path) return -1;
    if (listfile) {
        t_collectionlist *l = read_list(listfile, path);
        if (!l) return -1;
        kiv_err e = collectionlist_getnames(l, count, names);
        object_free(l);
        return e;
    }
    void *it = path_openfolder(path);
    if (!it) return -1;
    std::vector<symbol *> found;
    uint32_t type = 0;
    char name[PATH_NAME_MAX];
    while (path_foldernextfile(it, &type, name, 0)) {
        // The check guarantees that the suffix is present, so the name can be cut at it without a
        // null test: "Rock.kivcoll" is listed as "Rock".
        if (!is_collection_file(type, name)) continue;
        *std::strstr(name, kSuffix) = '\0';
        found.push_back(S(name));
    }
    path_closefolder(it);
    if (found.empty()) return 0;
    auto **block = static_cast<symbol **>(sysmem_newptr(uint64_t(found.size() * sizeof(symbol *))));
    if (!block) return -1;
    std::memcpy(block, found.data(), found.size() * sizeof(symbol *));
    *count = long(found.size());
    *names = block;
    return 0;
}

// Can be called for several sources with the same array. The array is made on the first listing
// that succeeds, even an empty one, and a failed listing leaves it as it was.
void collection_appendnames(atomarray **names, const char *listfile, short path) {
    if (!names) return;
    long n = 0;
    symbol **found = nullptr;
    if (collection_listnames(listfile, path, &n, &found) != 0) return;
    if (!*names) *names = atomarray_new(0, nullptr);
    for (long i = 0; i < n && *names; i++) {
        atom a;
        atom_setsym(&a, found[i]);
        atomarray_appendatom(*names, &a);
    }
    if (found) sysmem_freeptr(found);
}

// From a list file the name may be a path into a container and is only compared, never used as a
// file name. From a folder it becomes a file name and must pass collection_name_ok. The result
// belongs to the caller, and its name is the one stored in the dictionary, not the one asked for.
t_collection *collection_readnamed(const char *listfile, short path, const char *name) {
    if (!name) return nullptr;
    collection_initclasses();
    if (!path) path = collection_userfolder(false);
    if (!path) return nullptr;
    if (listfile) {
        t_collectionlist *l = read_list(listfile, path);
        if (!l) return nullptr;
        // The collection found belongs to the list and would go with it, so a clone is returned.
        // Cloning refuses containers and unknown types, so those give null here, as does a name
        // not found.
        t_collection *copy = collection_clone(collectionlist_getnamed(l, S(name)));
        object_free(l);
        return copy;
    }
    if (!collection_name_ok(name)) return nullptr;
    dictionary *d = nullptr;
    if (dictionary_read(file_of(name).c_str(), path, &d) != KIV_ERR_NONE || !d) return nullptr;
    t_collection *c = collection_fromdictionary(d);
    object_free(d);
    return c;
}

// Returns a new array that owns its dictionaries, or null when the source cannot be read. A list
// file goes through collection objects, which drops entries that do not convert; files of a folder
// are passed on as the dictionaries they hold.
atomarray *collection_readall(const char *listfile, short path) {
    collection_initclasses();
    if (!path) path = collection_userfolder(false);
    if (!path) return nullptr;
    if (listfile) {
        t_collectionlist *l = read_list(listfile, path);
        if (!l) return nullptr;
        dictionary *d = collectionlist_todictionary(l);
        object_free(l);
        if (!d) return nullptr;
        void *array = nullptr;
        atomarray *copy = nullptr;
        if (dictionary_getatomarray(d, S("collections"), &array) == KIV_ERR_NONE && array) {
            // The array found belongs to d, so it is cloned before d is freed.
            copy = atomarray_clone(static_cast<atomarray *>(array));
            if (copy) atomarray_flags(copy, 1);
        }
        object_free(d);
        return copy;
    }
    void *it = path_openfolder(path);
    if (!it) return nullptr;
    atomarray *out = atomarray_new(0, nullptr);
    if (out) atomarray_flags(out, 1);
    uint32_t type = 0;
    char name[PATH_NAME_MAX];
    while (out && path_foldernextfile(it, &type, name, 0)) {
        if (type != kqur()) continue;
        dictionary *d = nullptr;
        // A file that cannot be read is skipped and the rest are still returned.
        if (dictionary_read(name, path, &d) != KIV_ERR_NONE || !d) continue;
        atom a{};
        a.tag = atomtype_obj;
        a.value.o = d;
        atomarray_appendatom(out, &a);
    }
    path_closefolder(it);
    return out;
}

// Appends the sources in the order user, factory, packages, without removing duplicates. A source
// that is missing adds nothing and is no error, so the result can be 0 with an empty array.
kiv_err collection_getalldictionaries(atomarray **out, long sources) {
    if (!out) return -1;
    *out = atomarray_new(0, nullptr);
    if (!*out) return -1;
    atomarray_flags(*out, 1);
    if (sources & COLLECTION_SOURCE_USER) append_atoms(*out, collection_readall(nullptr, 0));
    if (sources & COLLECTION_SOURCE_FACTORY)
        if (short f = collection_factoryfolder()) append_atoms(*out, collection_readall(kFactoryFile, f));
    if (sources & COLLECTION_SOURCE_PACKAGES)
        for (const CollectionPackageFolder &p : collection_packagefolders()) append_atoms(*out, collection_readall(nullptr, p.path));
    return 0;
}

// Searches the user's folder first, so a user collection hides a package's one of the same name;
// the factory list is not searched. The first folder that lists the name decides: if its file then
// fails to read, the result is null and later folders are not tried.
t_collection *collection_findbyname(symbol *name) {
    if (!name) return nullptr;
    std::vector<short> folders;
    if (short user = collection_userfolder(false)) folders.push_back(user);
    for (const CollectionPackageFolder &p : collection_packagefolders()) folders.push_back(p.path);
    for (short folder : folders) {
        long n = 0;
        symbol **names = nullptr;
        if (collection_listnames(nullptr, folder, &n, &names) != 0) continue;
        bool found = false;
        // Both sides are interned symbols, so comparing pointers compares the texts.
        for (long i = 0; i < n && !found; i++) found = names[i] == name;
        if (names) sysmem_freeptr(names);
        if (found) return collection_readnamed(nullptr, folder, name->name);
    }
    return nullptr;
}

// Gives the caller a new dictionary with each file name of a file list as a key with value 1. It
// stays empty for a null collection, a container or an unknown type.
void collection_getfilenames(t_collection *c, dictionary **out) {
    if (!out) return;
    *out = dictionary_new();
    if (!c || !*out) return;
    long type = collection_typecode(c);
    atomarray *contents = collection_getcontents(c);
    if (!contents) return;
    long n = 0;
    atom *av = nullptr;
    atomarray_getatoms(contents, &n, &av);
    std::vector<std::string> names;
    if (type == COLLECTION_FILELIST) {
        // String objects and symbols both count as file names; numbers and other atoms are passed
        // over.
        for (long i = 0; i < n; i++) {
            if (av[i].tag == atomtype_obj && atomisstring(&av[i]))
                names.push_back(string_getptr(static_cast<string *>(av[i].value.o)));
            else if (av[i].tag == atomtype_sym)
                names.push_back(av[i].value.s->name);
        }
    } else if (type == COLLECTION_QUERY) {
        long size = 0;
        char *text = nullptr;
        if (atom_gettext(n, av, &size, &text, 2) == KIV_ERR_NONE && text) {
            dictionary *found = dictionary_new();
            if (found) {
                unibrowser_search_dosearch(text, found);
                // The search fills nothing here: no file database.
                object_free(found);
            }
            sysmem_freeptr(text);
        }
    }
    // The names were copied into std::string objects, so the array and its strings can go before
    // the names are used.
    object_free(contents);
    for (const std::string &name : names) dictionary_appendlong(*out, S(name.c_str()), 1);
}

std::vector<CollectionPackageFolder> collection_packagefolders() {
    std::vector<CollectionPackageFolder> out;
    linklist *l = packages_createsubpathlist("collections", 0);
    if (!l) return out;
    for (long i = 0, n = linklist_getsize(l); i < n; i++) {
        // The list stores folder ids in its pointers, not objects, so each is converted back to a
        // number and must not be dereferenced.
        short id = short(reinterpret_cast<intptr_t>(linklist_getindex(l, i)));
        char leaf[PATH_NAME_MAX], package[PATH_NAME_MAX];
        short parent = 0, grandparent = 0;
        // The first call supplies the parent that the second one names, so their order matters:
        // for "Foo/collections" the leaf is "collections" and the package is "Foo".
        if (path_getname(id, leaf, &parent) != 0 || path_getname(parent, package, &grandparent) != 0) continue;
        out.push_back({id, package});
    }
    object_free(l);
    return out;
}

}  // namespace kiv

using namespace kiv;

// ---- exported ----------------------------------------------------------------------------

kiv_err collection_getallnames(atomarray **names, long sources) {
    if (!names) return -1;
    *names = nullptr;
    // The sources are bits that may be combined: 5 is 1 + 4 and asks for the user's and the
    // packages' names but not the factory ones.
    atomarray *all = nullptr;
    if (sources & COLLECTION_SOURCE_USER) collection_appendnames(&all, nullptr, 0);
    if (sources & COLLECTION_SOURCE_FACTORY)
        if (short f = collection_factoryfolder()) collection_appendnames(&all, kFactoryFile, f);
    if (sources & COLLECTION_SOURCE_PACKAGES)
        for (const auto &p : collection_packagefolders()) collection_appendnames(&all, nullptr, p.path);
    // Unlike collection_getalldictionaries, finding no names at all is reported as -1, and the
    // caller's pointer stays null.
    if (!all || atomarray_getsize(all) == 0) {
        if (all) object_free(all);
        return -1;
    }
    *names = all;
    return 0;
}

// The caller owns the list and gets null in its place on failure. The path is passed on as given;
// 0 is not replaced by the user's folder here.
kiv_err collectionlist_read(const char *filename, short path, void **list) {
    if (!list) return -1;
    *list = read_list(filename, path);
    return *list ? 0 : -1;
}

// Writes each top-level file list and query to its own user file; containers and unknown types are
// skipped. A single unusable name among those to be written refuses the whole call: with "a" and
// "b/c", not even "a" is written.
kiv_err collection_updatefromdictionary(dictionary *d) {
    t_collectionlist *l = collectionlist_fromdictionary(d);
    if (!l) return -1;
    // Every name to be written is checked before the first file is.
    std::vector<t_collection *> written;
    bool names_ok = true;
    void *array = nullptr;
    // The dictionary itself is checked as well as the list, because collectionlist_fromdictionary
    // silently leaves out entries that do not convert, such as one without "contents", and their
    // names would otherwise go unchecked.
    if (dictionary_getatomarray(d, S("collections"), &array) == KIV_ERR_NONE && array) {
        long n = 0;
        atom *av = nullptr;
        atomarray_getatoms(static_cast<atomarray *>(array), &n, &av);
        for (long i = 0; i < n; i++) {
            if (!atomisdictionary(&av[i])) continue;
            auto *entry = static_cast<dictionary *>(av[i].value.o);
            atom type{}, name{};
            if (dictionary_getatom(entry, S("type"), &type) != KIV_ERR_NONE) continue;
            const char *t = type.tag == atomtype_sym ? type.value.s->name
                            : atomisstring(&type)    ? string_getptr(static_cast<string *>(type.value.o))
                                                     : "";
            if (std::strcmp(t, "filelist") != 0 && std::strcmp(t, "query") != 0) continue;
            dictionary_getatom(entry, S("name"), &name);
            const char *text = name.tag == atomtype_sym ? name.value.s->name
                               : atomisstring(&name)    ? string_getptr(static_cast<string *>(name.value.o))
                                                        : nullptr;
            // An entry with no readable name has null text here, which counts as a bad name too.
            if (!collection_name_ok(text)) names_ok = false;
        }
    }
    for (long i = 0, n = collectionlist_getsize(l); i < n; i++) {
        t_collection *c = collectionlist_getindex(l, i);
        long type = collection_typecode(c);
        if (type != COLLECTION_FILELIST && type != COLLECTION_QUERY) continue;
        if (!collection_name_ok(collection_getname(c)->name)) names_ok = false;
        // These pointers are borrowed from the list, so it must stay alive until the writing loop
        // is done.
        written.push_back(c);
    }
    if (!names_ok) {
        object_free(l);
        return -1;
    }
    // The folder is made only when there is something to write. A dictionary with containers alone
    // creates nothing and returns 0.
    short folder = written.empty() ? 0 : collection_userfolder(true);
    kiv_err result = 0;
    if (!written.empty() && !folder) result = -1;
    for (t_collection *c : written) {
        if (!folder) break;
        dictionary *cd = collection_todictionary(c);
        kiv_err e = cd ? dictionary_write(cd, file_of(collection_getname(c)->name).c_str(), folder) : -1;
        if (cd) object_free(cd);
        if (e != KIV_ERR_NONE) {
            // One failed write does not stop the others. The result is then -1 even though other
            // files may have been written and announced.
            result = -1;
            continue;
        }
        notify("modified", collection_getname(c));
    }
    object_free(l);
    return result;
}

// The new file is written before the old one goes; a collection that cannot be
// written under its new name (or whose kind is not written at all) keeps its
// old file, and a name already taken is refused rather than overwritten.
kiv_err collection_renamenamed(const char *oldname, const char *newname) {
    if (!collection_name_ok(oldname) || !collection_name_ok(newname)) return -1;
    short folder = collection_userfolder(false);
    if (!folder) return -1;
    t_collection *c = collection_readnamed(nullptr, folder, oldname);
    if (!c) return -1;
    long type = collection_typecode(c);
    // Renaming to the same name rewrites the file. It must skip the test for a taken name, which
    // would refuse it, and the deletion below, which would remove the file just written.
    bool same = std::strcmp(oldname, newname) == 0;
    if ((type != COLLECTION_FILELIST && type != COLLECTION_QUERY) ||
        (!same && path_exists(folder, file_of(newname).c_str()))) {
        object_free(c);
        return -1;
    }
    // The name is also stored inside the file, so it is changed before the dictionary is made.
    collection_setname(c, S(newname));
    dictionary *d = collection_todictionary(c);
    object_free(c);
    kiv_err e = d ? dictionary_write(d, file_of(newname).c_str(), folder) : -1;
    if (d) object_free(d);
    if (e != KIV_ERR_NONE) return -1;
    notify("modified", S(newname));
    // Deletion sends its own notice, so listeners get "modified" with the new name before "delete"
    // with the old one.
    if (!same) collection_deletenamed(oldname);
    return 0;
}

// A missing folder or file gives -1 without a notice. The folder is only looked up, never created.
kiv_err collection_deletenamed(const char *name) {
    if (!collection_name_ok(name)) return -1;
    short folder = collection_userfolder(false);
    if (!folder) return -1;
    std::string file = file_of(name);
    if (!path_exists(folder, file.c_str())) return -1;
    if (path_deletefile(file.c_str(), folder) != 0) return -1;
    notify("delete", S(name));
    return 0;
}
