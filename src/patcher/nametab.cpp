// The help-name table: which file defines a class whose file is not named
// after it, and under which help name its documentation lives; and the
// reference-page names derived from it. Filled at start-up (the `objectfile`
// message of the global object) and read from any thread afterwards.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "boxes/box.h"
#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kernel/legacy.h"
#include "kernel/services.h"
#include "kiv/filetypes.h"
#include "kiv/atomarray.h"
#include "kiv/kiv.h"
#include "kiv/qelem.h"
#include "kiv/systhread.h"
#include "kiv/string.h"
#include "patcher/model.h"
#include "patcher/loading.h"

namespace kiv {
namespace {

// One registration of a class. The same block is reached through byclass and through its file's
// list in byfile; the list owns it and frees it as plain memory, so byclass must not free it too.
struct ObjectFileEntry {
    symbol *cls;
    symbol *file;
    // Filled even when no help name was given: nametab_addobjectfile then puts the file symbol
    // here, so readers need no fallback of their own.
    symbol *help;
    symbol *extra;
};

// The three tables, made together. Readers on any thread load the current set
// once and use only it; nametab_clear swaps in none and keeps the old set (its
// entries, and the lists nametab_getfileentries handed out, stay readable), so
// a reader never meets a freed table or entry. Old sets are few: one per clear.
struct Tables {
    hashtab *byfile;   // file -> linklist of entries (owned)
    hashtab *byclass;  // class -> entry (not owned)
    hashtab *byhelp;   // help name -> file symbol
};
std::atomic<Tables *> g_tables{nullptr};
std::vector<Tables *> g_retired;  // sets cleared away, under g_lock
std::mutex g_lock;                // guards making, adding to and clearing the tables

// The acquire load pairs with the release store in tables_enforce: a reader that sees the pointer
// also sees the three hash tables and their ownership flags fully set up. Call it once per
// operation and keep the result, since a second call may return another set or null after a clear.
Tables *tables() { return g_tables.load(std::memory_order_acquire); }

// The current set, made when there is none; the caller holds g_lock.
Tables *tables_enforce() {
    // Relaxed is enough here because g_lock already orders this thread after whichever one stored
    // or cleared the pointer.
    if (Tables *t = g_tables.load(std::memory_order_relaxed)) return t;
    auto *t = new (std::nothrow) Tables{hashtab_new(0), hashtab_new(0), hashtab_new(0)};
    if (!t) return nullptr;
    if (!t->byfile || !t->byclass || !t->byhelp) {
        // A partly made set is never published: what was made is freed and the next call tries
        // again from nothing.
        for (hashtab *h : {t->byfile, t->byclass, t->byhelp})
            if (h) object_free(h);
        delete t;
        return nullptr;
    }
    // Entries belong to the lists in byfile and the values of byhelp are symbols, so neither table
    // may free what it holds. The flags are set before the set is published.
    hashtab_flags(t->byclass, ownflag_notowned);
    hashtab_flags(t->byhelp, ownflag_notowned);
    g_tables.store(t, std::memory_order_release);
    return t;
}

symbol *empty_sym() { return gensym(""); }

// Truncates to size and always ends the text with a zero; null text gives an empty string.
void copy_out(char *buffer, size_t size, const char *text) {
    std::snprintf(buffer, size, "%s", text ? text : "");
}

// The newest registration of a class, or null when the class is null, there are no tables, or it
// was never registered. Takes no lock; the entry stays readable after a clear because the old set
// is kept.
ObjectFileEntry *entry_of(symbol *cls) {
    Tables *t = tables();
    if (!cls || !t) return nullptr;
    void *v = nullptr;
    if (hashtab_lookup(t->byclass, cls, &v) != KIV_ERR_NONE) return nullptr;
    return static_cast<ObjectFileEntry *>(v);
}

// The file's name symbol: the name less a suffix of one of the library or
// patcher types, cut to 255 bytes.
symbol *file_key(const char *name) {
    char buf[256];
    std::snprintf(buf, sizeof buf, "%s", name ? name : "");
    static const uint32_t types[] = {type_code("????"), type_code("iLaF"), type_code("kivb"), type_code("TEXT"), type_code("iLaX"),
                                     type_code("kv64")};
    fileformat_stripsuffix(buf, types, long(sizeof types / sizeof types[0]));
    return gensym(buf);
}

// Takes the set as a parameter so that a writer under g_lock and a reader that has loaded its set
// both search exactly the one they hold.
linklist *file_list(Tables *t, symbol *file) {
    if (!t || !file) return nullptr;
    void *v = nullptr;
    if (hashtab_lookup(t->byfile, file, &v) != KIV_ERR_NONE) return nullptr;
    return static_cast<linklist *>(v);
}

// ---- help categories ----------------------------------------------------------------------------

enum Categories { by_class, by_text, by_tag, by_general, first_values, second_values, category_tables };
// Each table is made by the first category_append that needs it, so null means nothing was
// recorded there. nametab_clear leaves these tables alone.
hashtab *g_categories[category_tables] = {};

// Appends a symbol to the array stored under key in one of the tables.
void category_append(int table, symbol *key, symbol *value) {
    if (!key || !value) return;
    if (!g_categories[table]) g_categories[table] = hashtab_new(9);
    hashtab *t = g_categories[table];
    if (!t) return;
    void *v = nullptr;
    atomarray *arr = nullptr;
    if (hashtab_lookup(t, key, &v) == KIV_ERR_NONE && v) {
        arr = static_cast<atomarray *>(v);
    } else {
        arr = atomarray_new(0, nullptr);
        if (!arr) return;
        hashtab_store(t, key, arr);
    }
    atom a;
    atom_setsym(&a, value);
    atomarray_appendatom(arr, &a);
}

atomarray *category_get(int table, symbol *key) {
    void *v = nullptr;
    if (!g_categories[table] || !key || hashtab_lookup(g_categories[table], key, &v) != KIV_ERR_NONE) return nullptr;
    return static_cast<atomarray *>(v);
}

// Reads an atom as a symbol whether it holds a symbol or a string object. Anything else, such as a
// number, gives the empty symbol, so callers never get null from it.
symbol *atom_symbol_text(const atom &a) {
    if (a.tag == atomtype_sym && a.value.s) return a.value.s;
    if (a.tag == atomtype_obj && a.value.o && object_classname(a.value.o) == gensym("string"))
        if (const char *t = string_getptr(static_cast<string *>(a.value.o))) return gensym(t);
    return gensym("");
}

// Adds the help entries of every category listed under key in a table.
void collect_categories(int table, symbol *key, std::vector<symbol *> *firsts, std::vector<symbol *> *seconds) {
    atomarray *cats = category_get(table, key);
    if (!cats) return;
    long n = 0;
    atom *av = nullptr;
    atomarray_getatoms(cats, &n, &av);
    for (long i = 0; i < n; i++) {
        symbol *cat = atom_symbol_text(av[i]);
        for (int which : {first_values, second_values}) {
            atomarray *vals = category_get(which, cat);
            if (!vals) continue;
            long m = 0;
            atom *vv = nullptr;
            atomarray_getatoms(vals, &m, &vv);
            for (long k = 0; k < m; k++) (which == first_values ? firsts : seconds)->push_back(atom_symbol_text(vv[k]));
        }
    }
}

symbol *console_filename(symbol *cls) {
    ObjectFileEntry *e = entry_of(cls);
    return e ? e->file : nullptr;
}

void findentry(symbol *file) { nametab_aliasfileclasses(file); }

}  // namespace

// Hands the lookups to the console and the legacy code as function pointers, so those parts can
// reach the table without calling it by name.
void nametab_install() {
    services().console.nametab_filename = &console_filename;
    legacy_seams().nametab_findentry = &findentry;
}

}  // namespace kiv

using namespace kiv;

extern "C" {

// Adds one class to the tables. Registering a class again makes byclass point to the new entry,
// but the earlier one stays in its file's list, so lookups by file still find it. A null class or
// file is ignored; a null help counts as empty.
KIV_API void nametab_addobjectfile(symbol *cls, symbol *file, symbol *help, symbol *extra) {
    if (!cls || !file) return;
    if (!help) help = empty_sym();
    // Held to the end, so two writers cannot both find no list for a file and each make one.
    std::lock_guard<std::mutex> guard(g_lock);
    Tables *t = tables_enforce();
    if (!t) return;
    auto *e = static_cast<ObjectFileEntry *>(sysmem_newptrclear(sizeof(ObjectFileEntry)));
    if (!e) return;
    e->cls = cls;
    e->file = file;
    // With file "pack" and no help name the entry's help becomes "pack". The byhelp table below is
    // filled from the argument, not from this field, so such a default cannot be found by
    // nametab_fileforhelpname.
    e->help = help == empty_sym() ? file : help;
    e->extra = extra;
    // The key is taken out first so that the store starts from an empty slot; the entry it pointed
    // to still belongs to its file's list.
    hashtab_chuckkey(t->byclass, cls);
    hashtab_store(t->byclass, cls, e);
    linklist *l = file_list(t, file);
    if (!l) {
        l = linklist_new();
        if (!l) {
            hashtab_chuckkey(t->byclass, cls);
            sysmem_freeptr(e);
            return;
        }
        // Entries are plain kernel blocks, not objects, so the list must free them as memory.
        linklist_flags(l, ownflag_memory);
        hashtab_store(t->byfile, file, l);
    }
    linklist_append(l, e);
    if (help != empty_sym()) {
        // The last registration wins: when two files claim one help name, byhelp answers the later
        // file.
        hashtab_chuckkey(t->byhelp, help);
        hashtab_store(t->byhelp, help, file);
    }
}

// Forgets every class, file and help name of the table. Readers on other
// threads that already hold an entry or a file list keep reading it safely.
KIV_API void nametab_clear(void) {
    // Taken so that a set cannot be swapped out while nametab_addobjectfile is still filling it.
    std::lock_guard<std::mutex> guard(g_lock);
    Tables *old = g_tables.exchange(nullptr, std::memory_order_acq_rel);
    if (!old) return;
    try {
        g_retired.push_back(old);
    } catch (...) {
        // Without room to keep the old set it stays allocated unreferenced:
        // lost memory is better than a reader meeting a freed table.
    }
}

// The `objectfile` message: class, file, optional help name and extra.
KIV_API void kiv_objectfile(long argc, atom *argv) {
    if (argc < 2 || !argv) return;
    symbol *cls = atom_getsym(&argv[0]);
    symbol *file = atom_getsym(&argv[1]);
    symbol *help = argc > 2 ? atom_getsym(&argv[2]) : empty_sym();
    symbol *extra = argc > 3 ? atom_getsym(&argv[3]) : empty_sym();
    if (!cls || cls == empty_sym() || !file || file == empty_sym()) return;
    nametab_addobjectfile(cls, file, help, extra);
}

// The buffer must have room for 512 bytes. It is filled in both cases: with the registered file
// and a result of 1, or with the class's own name and a result of 0.
KIV_API long nametab_filename(char *buffer, symbol *cls) {
    if (!buffer || !cls) return 0;
    if (ObjectFileEntry *e = entry_of(cls)) {
        copy_out(buffer, 512, e->file->name);
        return 1;
    }
    copy_out(buffer, 512, cls->name);
    return 0;
}

// The buffer must have room for 256 bytes, or may be null to ask only whether the class is
// registered. Unlike nametab_filename, a miss leaves an empty string rather than the class name.
KIV_API long nametab_gethelpname(char *buffer, symbol *cls) {
    if (!cls) return 0;
    if (ObjectFileEntry *e = entry_of(cls)) {
        if (buffer) copy_out(buffer, 256, e->help->name);
        return 1;
    }
    if (buffer) buffer[0] = 0;
    return 0;
}

// Finds registered class names that begin with or contain the text, comparing case. The array is a
// kernel block the caller frees with sysmem_freeptr; with no match the count is 0 and the array
// null. Text under two bytes returns before either output is written, so set them beforehand.
KIV_API void nametab_getmatches(const char *text, long *count, symbol ***array, long startswith) {
    Tables *t = tables();
    if (!text || std::strlen(text) < 2 || !count || !array) return;
    if (!t) {
        *count = 0;
        *array = nullptr;
        return;
    }
    long n = 0;
    symbol **keys = nullptr;
    hashtab_getkeys(t->byclass, &n, &keys);
    std::vector<symbol *> found;
    size_t len = std::strlen(text);
    for (long i = 0; i < n; i++) {
        if (!keys[i]) continue;
        const char *name = keys[i]->name;
        // With the text "ab", "abs" matches either way, but "tab" matches only when startswith is
        // 0.
        bool hit = startswith ? std::strncmp(name, text, len) == 0 : std::strstr(name, text) != nullptr;
        if (hit) found.push_back(keys[i]);
    }
    // The key array is a copy made for this call; the symbols gathered in found outlive it.
    if (keys) sysmem_freeptr(keys);
    *count = long(found.size());
    *array = nullptr;
    if (found.empty()) return;
    *array = static_cast<symbol **>(sysmem_newptr(found.size() * sizeof(symbol *)));
    if (!*array) {
        *count = 0;
        return;
    }
    std::memcpy(*array, found.data(), found.size() * sizeof(symbol *));
}

// A file may define several classes; the answer is the first one registered for it. With no entry
// the result is 0 and cls receives the stripped file name, so a caller can treat the file as named
// after its class.
KIV_API long nametab_classforfile(const char *name, symbol **cls) {
    symbol *file = file_key(name);
    linklist *l = file_list(tables(), file);
    auto *e = l ? static_cast<ObjectFileEntry *>(linklist_getindex(l, 0)) : nullptr;
    if (cls) *cls = e ? e->cls : file;
    return e ? 1 : 0;
}

// The list still belongs to the tables: callers read it and must not free or change it. The
// stripped name is returned through file even when there is no list.
KIV_API linklist *nametab_getfileentries(const char *name, symbol **file) {
    symbol *f = file_key(name);
    if (file) *file = f;
    return file_list(tables(), f);
}

KIV_API symbol *nametab_fileforhelpname(symbol *help) {
    Tables *t = tables();
    if (!help || !t) return nullptr;
    void *v = nullptr;
    if (hashtab_lookup(t->byhelp, help, &v) != KIV_ERR_NONE) return nullptr;
    return static_cast<symbol *>(v);
}

// Null means either that the class is not registered or that it was registered with a null extra.
KIV_API symbol *nametab_getextra(symbol *cls) {
    ObjectFileEntry *e = entry_of(cls);
    return e ? e->extra : nullptr;
}

KIV_API void nametab_aliasfileclasses(symbol *file) {
    linklist *l = file_list(tables(), file);
    if (!l) return;
    long n = linklist_getsize(l);
    for (long i = 0; i < n; i++) {
        auto *e = static_cast<ObjectFileEntry *>(linklist_getindex(l, i));
        if (!e) continue;
        // Classes already found in the box namespace, whatever their case, are passed over, so
        // repeating the call does not alias them again.
        if (!class_findbyname_casefree(gensym("box"), e->cls)) alias(e->cls->name);
    }
}

// Help categories, from the messages of the global object.
KIV_API void kiv_classnamehelpcategory(symbol *cls, symbol *category) { category_append(by_class, cls, category); }
KIV_API void kiv_texthelpcategory(symbol *word, symbol *category) { category_append(by_text, word, category); }
KIV_API void kiv_taghelpcategory(symbol *tag, symbol *category) { category_append(by_tag, tag, category); }
KIV_API void kiv_generalhelpcategory(symbol *name, symbol *category) { category_append(by_general, name, category); }
KIV_API void kiv_categoryhelp(symbol *category, symbol *first, symbol *second) {
    category_append(first_values, category, first);
    category_append(second_values, category, second);
}

// Gathers from up to four sources, in this order: the class of the object, its general help name,
// the first word typed in a "newobj" box, and the first tag of a patcher. The count is the number
// of first values while the array holds second values: with three firsts and two seconds the count
// is 3 and the last slot stays null. The caller frees the array.
KIV_API void nametab_helpnames_collect(void *box, long *count, void *, symbol ***array) {
    if (!count) return;
    *count = 0;
    if (!box || !object_is_valid(box)) return;
    jbox *b = as_box(box);
    // A box stands for the object inside it when that is still alive; otherwise the box itself is
    // asked.
    void *obj = b && b->object && object_is_valid(b->object) ? b->object : box;
    std::vector<symbol *> firsts, seconds;
    collect_categories(by_class, object_classname(obj), &firsts, &seconds);
    // The object is asked only when general categories exist and it has the method, since the call
    // passes an address for the answer.
    if (g_categories[by_general] && zgetfn(obj, gensym("generalhelpname"))) {
        symbol *general = nullptr;
        object_method(obj, gensym("generalhelpname"), &general);
        if (general) collect_categories(by_general, general, &firsts, &seconds);
    }
    if (object_classname(box) == gensym("newobj") && b && box_has_textfield(b)) {
        const std::string t = box_fieldtext(b);
        size_t a = t.find_first_not_of(" \t\r\n");
        if (a != std::string::npos) {
            // For the text "  route 1 2", a is 2 and e is 7, so the five bytes "route" are looked
            // up. A single word has no space after it, e is npos and the rest of the text is
            // taken.
            size_t e = t.find_first_of(" \t\r\n", a);
            collect_categories(by_text, gensym(t.substr(a, e == std::string::npos ? e : e - a).c_str()), &firsts,
                               &seconds);
        }
    }
    if (object_classname(obj) == gensym("jpatcher")) {
        long n = 0;
        atom *av = nullptr;
        if (object_attr_getvalueof(obj, gensym("tags"), &n, &av) == KIV_ERR_NONE && n > 0 && av &&
            av[0].tag == atomtype_sym && av[0].value.s->name[0])
            collect_categories(by_tag, av[0].value.s, &firsts, &seconds);
        // The attribute values are a copy owned by this function, freed whether or not a tag was
        // used.
        if (av) sysmem_freeptr(av);
    }
    *count = long(firsts.size());
    if (!*count || !array) return;
    *array = static_cast<symbol **>(sysmem_newptrclear(sizeof(symbol *) * size_t(*count)));
    if (!*array) {
        *count = 0;
        return;
    }
    for (long i = 0; i < *count && i < long(seconds.size()); i++) (*array)[i] = seconds[size_t(i)];
}

// ---- reference-page names -------------------------------------------------------------------

KIV_API symbol *classname_getrefpagename(symbol *cls) {
    if (!cls) return empty_sym();
    static symbol *const special[] = {gensym("nbl.qt.movie"), gensym("nbl.qt.grab"), gensym("nbl.qt.record")};
    for (symbol *s : special)
        if (cls == s) return cls;
    char help[256];
    if (!nametab_gethelpname(help, cls)) return cls == gensym("jpatcher") ? gensym("patcher") : cls;
    if (std::strncmp(cls->name, "mc.", 3) != 0) return gensym(help);
    symbol *hs = gensym(help);
    symbol *file = nametab_fileforhelpname(hs);
    // A wrapped class shares its help name with the plain one, so the prefix is put back: help
    // "cycle~" registered for the file "mc.wrapper~" gives "mc.cycle~". Other "mc." classes keep
    // their own name.
    if (file && std::strcmp(file->name, "mc.wrapper~") == 0) {
        char buf[512];
        std::snprintf(buf, sizeof buf, "mc.%s", help);
        return gensym(buf);
    }
    return cls;
}

// The result lies in a buffer of the calling thread and is overwritten by its next call, so copy
// it to keep it. With namespace "dsp.zom" and an unregistered name "foo" the result is
// "zom_dsp_foo"; a null or unknown namespace gets the common prefix.
KIV_API const char *zom_operator_refname(const char *ns, const char *name) {
    thread_local char out[512];
    const char *prefix = "zom_common_";
    if (ns && std::strcmp(ns, "box") == 0)
        prefix = "";
    else if (ns && std::strcmp(ns, "dsp.zom") == 0)
        prefix = "zom_dsp_";
    else if (ns && std::strcmp(ns, "nbl.zom") == 0)
        prefix = "zom_nbl_";
    symbol *ref = classname_getrefpagename(gensym(name ? name : ""));
    std::snprintf(out, sizeof out, "%s%s", prefix, ref->name);
    return out;
}

// ---- documentation of methods and attributes ------------------------------------------------

KIV_API void object_refpagename_get(void *obj, char *buffer) {
    if (!obj || !buffer || !object_is_valid(obj)) return;
    method fn = zgetfn(obj, gensym("refpagename"));
    if (!fn) return;
    // Emptied first so that a method that writes nothing leaves an empty string. An object without
    // the method leaves the caller's buffer as it was.
    buffer[0] = 0;
    object_method(obj, gensym("refpagename"), buffer);
}

// A flag attribute of a method's or attribute's record: set when non-zero.
static bool record_flag(void *record, const char *name) {
    symbol *s = gensym(name);
    // The attribute is looked for before it is read, so a record that lacks it counts as not
    // flagged.
    return record && object_attr_get(record, s) && object_attr_getlong(record, s) != 0;
}

// Answers 1 when a record should be left out of the documentation, either for everyone or for this
// object's help name. Bit 0x200 lets "mcwrappermethod" records through and bit 0x400 "snapshot"
// records; neither bit overrides "undocumented" or "obsolete".
KIV_API long object_refpage_method_is_undocumented(void *obj, void *record, long flags) {
    if (!record || !object_is_valid(record)) return 0;
    if (record_flag(record, "undocumented") || record_flag(record, "obsolete")) return 1;
    if (!(flags & 0x200) && record_flag(record, "mcwrappermethod")) return 1;
    if (!(flags & 0x400) && record_flag(record, "snapshot")) return 1;
    symbol *names[32] = {};
    long n = object_attr_get(record, gensym("undocumentedfor"))
                 ? object_attr_getsym_array(record, gensym("undocumentedfor"), 32, names)
                 : 0;
    // The per-object test needs a live object that can tell its help name; without one the record
    // counts as documented.
    if (n <= 0 || !obj || !object_is_valid(obj) || !zgetfn(obj, gensym("helpname"))) return 0;
    char help[256] = "";
    object_method(obj, gensym("helpname"), help);
    help[sizeof help - 1] = 0;
    if (!help[0]) return 0;
    symbol *h = gensym(help);
    // Symbols are unique for their text, so comparing pointers compares names. At most 32 names
    // are considered, the size of the array.
    for (long i = 0; i < n && i < 32; i++)
        if (names[i] == h) return 1;
    return 0;
}

KIV_API long object_refpage_method_is_groupreference(void *, void *record) {
    return record && object_is_valid(record) && record_flag(record, "groupreference") ? 1 : 0;
}

// Class information is not available through these entry points.
KIV_API void *object_refpage_get_class_info(void *, void *) { return nullptr; }
KIV_API void *object_refpage_get_class_info_fromclassname(symbol *, void *) { return nullptr; }
KIV_API void *object_classinfo_get(void *) { return nullptr; }

// ---- the reference-information provider ------------------------------------------------------

struct classinfo_provider {
    object_header header;
    hashtab *cache;  // class name -> dictionary of class information
    void *watched;
};

static class_record *g_provider_class = nullptr;
static classinfo_provider *g_provider = nullptr;

// Accepts a null provider or one whose cache could not be made. The table itself is kept for
// reuse.
static void provider_empty(classinfo_provider *x) {
    if (x && x->cache) hashtab_clear(x->cache);
}

static void provider_empty_deferred(void *target, symbol *, short, atom *) {
    // By the time the deferred call runs the provider may have been freed or replaced; comparing
    // with g_provider avoids touching one that is gone.
    if (target == g_provider && g_provider) provider_empty(g_provider);
}

static void provider_notify(classinfo_provider *x, symbol *, symbol *msg, void *sender, void *data) {
    if (msg == gensym("free")) {
        object_detach_byptr(x, sender);
        if (sender == x->watched) x->watched = nullptr;
    } else if (msg == gensym("update") && !data) {
        // The cache is emptied on the main thread; a notification from another thread is queued
        // with defer_low instead of clearing it at once.
        if (systhread_ismainthread())
            provider_empty(x);
        else
            defer_low(x, as_method(&provider_empty_deferred), nullptr, 0, nullptr);
    }
}

static void provider_free(classinfo_provider *x) {
    if (x->watched) object_detach_byptr(x, x->watched);
    x->watched = nullptr;
    if (x->cache) object_free(x->cache);
    x->cache = nullptr;
    // Lets classinfo_provider_get make a new instance after this one is freed, using the class
    // already registered.
    if (g_provider == x) g_provider = nullptr;
}

// Registers the provider class and makes its one instance (once).
KIV_API void *classinfo_provider_get(void) {
    if (!g_provider_class) {
        class_record *c = class_new("classinfo_provider", nullptr, as_method(&provider_free),
                                    long(sizeof(classinfo_provider)), nullptr, 0);
        if (!c) return nullptr;
        class_addmethod(c, as_method(&provider_notify), "notify", atomtype_cant, 0);
        class_register(gensym("nobox"), c);
        g_provider_class = c;
    }
    if (!g_provider) {
        auto *x = static_cast<classinfo_provider *>(object_alloc(g_provider_class));
        if (!x) return nullptr;
        x->cache = hashtab_new(0);
        x->watched = nullptr;
        g_provider = x;
    }
    return g_provider;
}

// The `invalidaterefcache` message of the global object: clears the help-name
// tables and empties the class-information cache.
KIV_API void kiv_invalidaterefcache(void) {
    nametab_clear();
    // There may be no provider yet, which provider_empty accepts; none is made just to be emptied.
    provider_empty(g_provider);
}

}  // extern "C"
