// The ways the rest of the program reaches the mappings of a patcher tree
// (entry points taking any patcher inside it), mappings files, the "mappings"
// box that switches learning and reads and writes those files, and the
// installation of the mapping classes, service entries and canvas hooks.
#include <cstring>
#include <filesystem>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "app/filedialogs.h"
#include "files/filetypes_internal.h"
#include "kernel/class_internal.h"
#include "kernel/services.h"
#include "kiv/atom.h"
#include "kiv/attribute.h"
#include "kiv/attrstate.h"
#include "kiv/class.h"
#include "kiv/dictionary.h"
#include "kiv/jpatcher.h"
#include "kiv/obex.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/qelem.h"
#include "kiv/searchpath.h"
#include "kiv/string.h"
#include "kiv/symbol.h"
#include "kiv/systhread.h"
#include "parameters/hub.h"
#include "parameters/mapping.h"
#include "parameters/mappingswindow.h"
#include "parameters/mappingstate.h"
#include "views/canvaskeys.h"

namespace kiv::params {
namespace {

using kiv::as_method;  // notes the kinds of a method's parameters in checked builds
symbol *S(const char *t) { return gensym(t); }

// The same four characters are registered for ".kivmap" in pmap_classes_init; the two must agree
// for the dialogs and the file search to find mappings files.
constexpr uint32_t kMapType = ('k' << 24) | ('M' << 16) | ('a' << 8) | 'p';

// True only for the top-level patcher itself, not for a patcher nested inside it.
bool is_top(void *patcher) {
    return patcher && jpatcher_is_patcher(patcher) && jpatcher_get_toppatcher(patcher) == patcher;
}

// The patcher of a patcher or of an object inside one.
void *patcher_of(void *x) {
    if (!x) return nullptr;
    if (jpatcher_is_patcher(x)) return x;
    void *p = nullptr;
    // The object's own patcher entry is tried first; a box without one is asked for its patcher.
    // An object that is neither yields null.
    object_obex_lookup(x, psym().hash_p, &p);
    if (!p && object_classname_compare(x, psym().box)) p = jbox_get_patcher(x);
    return p;
}

// ---- the "mappings" box ----

struct Mappings {
    // The header stays first because the object functions take a Mappings pointer as an object.
    object_header header;
    void *obex;
    // Filled by record_of_box on first use and kept from then on.
    void *top;
    // Holds the empty symbol from creation on, since file_set clears it after each read.
    symbol *file;
    // Runs open_window when m_open is called off the main thread.
    void *open_qelem;
};

// Set at the end of pmap_classes_init; mappings_new allocates from it, so no box can be made
// before that.
class_record *g_mappings_class = nullptr;

// While no patcher is found, top stays null and the next call looks again. Returns null in that
// case, which the callers check.
pmap_record *record_of_box(Mappings *x, bool create) {
    if (!x->top) {
        void *p = nullptr;
        object_obex_lookup(x, psym().hash_p, &p);
        x->top = p ? jpatcher_get_toppatcher(p) : nullptr;
    }
    return x->top ? pmap_getrecord(x->top, create) : nullptr;
}

// Only a number switches learning: 0 turns the source off, anything else on. A missing argument or
// a symbol is ignored before a record is made.
void learn_message(Mappings *x, symbol *source, long argc, atom *argv) {
    if (argc < 1 || argv[0].tag == atomtype_sym) return;
    pmap_record *r = record_of_box(x, true);
    if (r) pmap_set_learn_source(r, source, atom_getlong(&argv[0]) != 0);
}

void *m_midi(Mappings *x, symbol *, long argc, atom *argv) {
    learn_message(x, S("midi"), argc, argv);
    return nullptr;
}
void *m_key(Mappings *x, symbol *, long argc, atom *argv) {
    learn_message(x, S("key"), argc, argv);
    return nullptr;
}

// Accepts a symbol or a string object. Anything else gives an empty name, which do_read and
// do_write pass on as null so that a dialog asks for the file.
std::string name_arg(long argc, atom *argv) {
    if (argc < 1) return {};
    if (argv[0].tag == atomtype_sym) return atom_getsym(&argv[0])->name;
    void *o = argv[0].tag == atomtype_obj ? argv[0].value.o : nullptr;
    if (o && object_classname(o) == S("string")) return string_getptr(static_cast<string *>(o));
    return {};
}

void do_read(Mappings *x, symbol *, short argc, atom *argv) {
    pmap_record *r = record_of_box(x, true);
    std::string name = name_arg(argc, argv);
    if (r) pmap_read_file(r, name.empty() ? nullptr : name.c_str());
}
void do_write(Mappings *x, symbol *, short argc, atom *argv) {
    pmap_record *r = record_of_box(x, true);
    std::string name = name_arg(argc, argv);
    if (r) pmap_write_file(r, name.empty() ? nullptr : name.c_str());
}

// Reading can open a dialog and changes the patcher's mappings, so off the main thread it is put
// off with defer_low. The short count matches the signature of do_read.
void *m_read(Mappings *x, symbol *s, long argc, atom *argv) {
    if (systhread_ismainthread())
        do_read(x, s, short(argc), argv);
    else
        defer_low(x, as_method(&do_read), s, short(argc), argv);
    return nullptr;
}
void *m_write(Mappings *x, symbol *s, long argc, atom *argv) {
    if (systhread_ismainthread())
        do_write(x, s, short(argc), argv);
    else
        defer_low(x, as_method(&do_write), s, short(argc), argv);
    return nullptr;
}

// Called directly or by the qelem, which passes nothing but the box. It makes the record when
// missing, so the window can open before the first mapping exists.
void open_window(Mappings *x) {
    pmap_record *r = record_of_box(x, true);
    if (!r) return;
    pmap_open_window(r);
}

void *m_open(Mappings *x) {
    if (systhread_ismainthread())
        open_window(x);
    else
        qelem_set(x->open_qelem);
    return nullptr;
}

kiv_err file_get(Mappings *x, void *, long *argc, atom **argv) {
    // Memory is made only when the caller brought none; it then belongs to the caller.
    if (!*argc || !*argv) *argv = static_cast<atom *>(sysmem_newptrclear(long(sizeof(atom))));
    *argc = 1;
    atom_setsym(*argv, x->file ? x->file : psym().empty);
    return KIV_ERR_NONE;
}

kiv_err file_set(Mappings *x, void *, long argc, atom *argv) {
    // An empty name must not reach m_read: it would end as a null name in pmap_read_file and open
    // a dialog. The attribute is saved with the patcher as the empty symbol, so this check matters
    // when a patcher loads.
    symbol *s = argc > 0 && argv[0].tag == atomtype_sym ? atom_getsym(&argv[0]) : nullptr;
    if (s && s != psym().empty) {
        atom a;
        atom_setsym(&a, s);
        m_read(x, S("read"), 1, &a);
    }
    // A name read is not kept: the patcher stores no file to read again.
    x->file = psym().empty;
    return KIV_ERR_NONE;
}

void *mappings_new(symbol *, long argc, atom *argv) {
    auto *x = static_cast<Mappings *>(object_alloc(g_mappings_class));
    if (!x) return nullptr;
    x->file = psym().empty;
    x->open_qelem = qelem_new(x, as_method(&open_window));
    // Attributes come last, because a file argument runs file_set, which already uses the box.
    attr_args_process(x, short(argc), argv);
    return x;
}

void mappings_free(Mappings *x) {
    // Only the qelem belongs to the box. The record belongs to the patcher and outlives it.
    if (x->open_qelem) qelem_free(x->open_qelem);
}

// ---- services ----

long svc_add(void *patcher, dictionary *d) { return pmap_create_from_dictionary(patcher, d); }
long svc_remove(void *patcher, dictionary *d) { return pmap_delete_from_dictionary(patcher, d); }
long svc_update(void *patcher, dictionary *a, dictionary *b) { return pmap_update_from_dictionaries(patcher, a, b); }
// The undo state: always a "parameter_map" entry, empty when there are no mappings.
long svc_save(void *patcher, dictionary *d) {
    pmap_record *x = pmap_getrecord(patcher, false);
    if (!d) return -1;
    if (!x) {
        // The new dictionary is handed over to d and not freed here.
        dictionary_appenddictionary(d, S("parameter_map"), dictionary_new());
        return 0;
    }
    pmap_save(x, d, true);
    return 0;
}
// The record goes out as a plain pointer and comes back the same way as the first argument of
// svc_restore.
void *svc_get(void *patcher, long create) { return pmap_getrecord(patcher, create != 0); }
long svc_restore(void *record, dictionary *d, long flag) {
    // Plain pmap_load is used, not the undoable form, so restoring a state adds no undo step of
    // its own.
    return pmap_load(static_cast<pmap_record *>(record), d, flag != 0);
}

bool canvas_mappable(void *object) { return object && parameter_map_isobjectmappable(object, object, 0); }

void canvas_learn_off() {
    // The learning records are gathered first and switched off afterwards, because
    // pmap_each_record holds the list's lock during its visits and pmap_set_learn_source should
    // run without it.
    std::vector<pmap_record *> learning;
    pmap_each_record(
        [](pmap_record *x, void *arg) {
            if (x->st && x->st->learning) static_cast<std::vector<pmap_record *> *>(arg)->push_back(x);
        },
        &learning);
    for (pmap_record *x : learning) pmap_set_learn_source(x, x->st->learn_source.load(), false);
}

// ---- file names ----

bool has_suffix(const std::string &s, const char *suffix) {
    const size_t n = std::strlen(suffix);
    // The size test must come first: for a name shorter than the suffix, s.size() - n would wrap
    // round to a huge offset. The comparison heeds case, so "a.KIVMAP" does not count.
    return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

}  // namespace

// ---- files ----

long pmap_read_file(pmap_record *x, const char *name) {
    if (!x) return -1;
    // The buffer starts zeroed and the copy below leaves the last byte alone, so a name too long
    // is cut but still ends properly.
    char leaf[2048] = {};
    short path = 0;
    uint32_t type = 0;
    const uint32_t types[1] = {kMapType};
    bool found = false;
    if (name && *name) {
        std::strncpy(leaf, name, sizeof leaf - 1);
        if (services().files.path_normalize_nfc) services().files.path_normalize_nfc(leaf, long(sizeof leaf));
        // Searches for the name and sets the folder in path, which dictionary_read needs along
        // with the leaf.
        found = locatefile_extended(leaf, &path, &type, types, 1) == 0;
    }
    // A null or empty name and a name that was not found both end in the dialog. Cancelling it
    // returns -1 and leaves the record as it was.
    if (!found) {
        leaf[0] = 0;
        if (open_dialog(leaf, &path, &type, types, 1) != 0) return -1;
    }
    dictionary *d = nullptr;
    if (dictionary_read(leaf, path, &d) != KIV_ERR_NONE || !d) return -1;
    // A file without mappings changes nothing.
    const bool has = dictionary_hasentry(d, S("parameter_map"));
    // Loading is one undoable change. The dictionary is this function's own and is freed whatever
    // the result.
    long r = has ? pmap_load_undoable(x, d) : 0;
    object_free(d);
    return r;
}

long pmap_write_file(pmap_record *x, const char *name) {
    if (!x) return -1;
    std::string target;
    short path = 0;
    if (name && *name) {
        // Outside input names the file: never above a folder, always a
        // mappings file, and never in place of a file of another kind.
        if (std::strstr(name, "..")) {
            object_error(nullptr, "mappings: %s: bad file name", name);
            return -1;
        }
        target = name;
        // "set" becomes "set.kivmap", while "set.kivmap" stays as it is.
        if (!has_suffix(target, ".kivmap")) target += ".kivmap";
        char folder[2048] = {}, leaf[2048] = {};
        // A bare name goes to the default folder. A name with a slash is split, and its folder
        // must already exist.
        if (target.find('/') == std::string::npos) {
            path = path_getdefault();
            std::strncpy(leaf, target.c_str(), sizeof leaf - 1);
        } else {
            path_splitnames(target.c_str(), folder, leaf);
            if (path_frompathname(folder, &path, nullptr) != 0 || !path) {
                object_error(nullptr, "mappings: %s: no such folder", folder);
                return -1;
            }
        }
        char full[2048] = {};
        if (path_topathname(path, leaf, full) == 0) {
            std::error_code ec;
            // symlink_status does not follow links, so a link at the target is refused just like a
            // folder. A target that does not exist yet passes.
            auto st = std::filesystem::symlink_status(full, ec);
            if (!ec && std::filesystem::exists(st) && !std::filesystem::is_regular_file(st)) {
                object_error(nullptr, "mappings: %s is not a mappings file", full);
                return -1;
            }
        }
        target = leaf;
    } else {
        char leaf[2048] = "Untitled.kivmap";
        uint32_t type = kMapType;
        const uint32_t types[1] = {kMapType};
        if (saveasdialog_extended(leaf, &path, &type, types, 1) != 0) return -1;
        target = leaf;
    }
    dictionary *d = dictionary_new();
    // Without the always flag, a record that has no source writes no "parameter_map" entry;
    // pmap_read_file then treats such a file as having nothing to load.
    pmap_save(x, d);
    kiv_err e = dictionary_write(d, target.c_str(), path);
    object_free(d);
    return e == KIV_ERR_NONE ? 0 : -1;
}

// ---- entry points ----

long parameter_map_getcount(void *patcher, symbol *source) {
    // Questions pass false, so asking about mappings never creates a record; a patcher without one
    // counts 0.
    pmap_record *x = pmap_getrecord(patcher_of(patcher), false);
    return x ? pmap_count(x, source) : 0;
}

long parameter_map_setlearnsource(void *patcher, symbol *source, long on) {
    // Learning needs a record to keep its state in, so one is made here when missing.
    pmap_record *x = pmap_getrecord(patcher_of(patcher), true);
    return x ? pmap_set_learn_source(x, source, on != 0) : -1;
}

long parameter_map_getlearning(void *patcher, symbol **source) {
    pmap_record *x = pmap_getrecord(patcher_of(patcher), false);
    if (!x) return 0;
    return pmap_learning(x, source) ? 1 : 0;
}

long parameter_map_hasmapping(void *patcher, symbol *source, symbol *parameter) {
    pmap_record *x = pmap_getrecord(patcher_of(patcher), false);
    return x && pmap_has(x, source, parameter) ? 1 : 0;
}

long parameter_map_removemapping(void *patcher, symbol *source, symbol *parameter) {
    pmap_record *x = pmap_getrecord(patcher_of(patcher), false);
    // With no record there is nothing to remove, which is reported as -1.
    if (!x) return -1;
    return pmap_remove_by_name(x, source, parameter);
}

long parameter_map_loadfromdictionary(void *patcher, dictionary *d, long) {
    // Unlike the entry points that accept any object in the tree, loading and saving insist on the
    // top-level patcher and return -1 for a nested one.
    if (!is_top(patcher)) return -1;
    pmap_record *x = pmap_getrecord(patcher, true);
    return x ? pmap_load_undoable(x, d) : -1;
}

long parameter_map_savetodictionary(void *patcher, dictionary *d) {
    if (!is_top(patcher)) return -1;
    pmap_record *x = pmap_getrecord(patcher, false);
    // Having no record is still a success. Unlike svc_save, nothing is then added to the
    // dictionary.
    if (x) pmap_save(x, d);
    return 0;
}

long parameter_map_readfile(void *patcher) {
    // Reading may be the patcher's first use of mappings, so the record is made. The null name
    // leads straight to the dialog.
    pmap_record *x = pmap_getrecord(patcher_of(patcher), true);
    return x ? pmap_read_file(x, nullptr) : -1;
}

long parameter_map_writefile(void *patcher) {
    // No record is made just for writing, and without one no dialog opens.
    pmap_record *x = pmap_getrecord(patcher_of(patcher), false);
    return x ? pmap_write_file(x, nullptr) : -1;
}

// A patcher read from its file: its mappings as they were saved, not an undo step.
void parameter_map_readpatcher(void *patcher, dictionary *d) {
    // The entry is checked before the record is requested, so a patcher saved without mappings
    // does not gain an empty record on loading.
    if (!is_top(patcher) || !d || !dictionary_entryisdictionary(d, S("parameter_map"))) return;
    if (pmap_record *x = pmap_getrecord(patcher, true)) pmap_load(x, d, false);
}

void pmap_classes_init() {
    // Repeated calls do nothing, so the class and the file suffix are registered once.
    static std::once_flag once;
    std::call_once(once, [] {
        pmap_global_init();
        fileformat_registersuffix(S(".kivmap"), S("kMap"), 0, S("Kiv parameter mappings"), S("mappings"));
        class_record *c = class_new("mappings", as_method(&mappings_new), as_method(&mappings_free),
                                    long(sizeof(Mappings)), nullptr, atomtype_gimme, 0);
        // Tells the class where the obex field lies, which lookups such as the one in
        // record_of_box depend on.
        class_obexoffset_set(c, long(offsetof(Mappings, obex)));
        class_addmethod(c, as_method(&m_midi), "midi", atomtype_gimme, 0);
        class_addmethod(c, as_method(&m_key), "key", atomtype_gimme, 0);
        class_addmethod(c, as_method(&m_read), "read", atomtype_gimme, 0);
        class_addmethod(c, as_method(&m_write), "write", atomtype_gimme, 0);
        // Double-click and the "open" message share m_open. atomtype_cant marks the first as a
        // call made by the program, not a message a user can send.
        class_addmethod(c, as_method(&m_open), "dblclick", atomtype_cant, 0);
        class_addmethod(c, as_method(&m_open), "open", 0);
        void *file = attribute_new("file", S("symbol"), 0, as_method(&file_get), as_method(&file_set));
        // The attribute must be on the class before its label, style and save settings can be
        // attached by name.
        class_addattr(c, file);
        class_attr_addattr_parse(c, S("file"), "label", S("symbol"), 0, "\"Mappings File\"");
        class_attr_addattr_parse(c, S("file"), "style", S("symbol"), 0, "file");
        class_attr_addattr_parse(c, S("file"), "save", S("long"), 0, "1");
        class_register(S("box"), c);
        g_mappings_class = c;
    });
}

// The rest of the program and the canvas reach the mappings through these pointers, so their
// signatures must match the svc_ and canvas_ functions.
void pmap_services_install() {
    auto &p = services().parameters;
    p.parameter_map_add = &svc_add;
    p.parameter_map_remove = &svc_remove;
    p.parameter_map_update = &svc_update;
    p.parameter_map_savetodictionary = &svc_save;
    p.parameter_maps_get = &svc_get;
    p.parameter_map_restorefromdictionary = &svc_restore;
    views::canvas_mapping_is_mappable = &canvas_mappable;
    views::canvas_mapping_learn_off = &canvas_learn_off;
}

}  // namespace kiv::params
