// The object maker's old-format entries (the object bound to "#N"): objects
// made from a typed name that is no class (abstractions and libraries,
// `openfile_byname`), `vpatcher` for old-format patcher text, `comlet` for
// the comments of inlet and outlet boxes, `vtable`; the registration call
// through which object libraries add their own entries; and the dictionary of
// the event context that is open while a device file loads.
#include <cstdio>
#include <cstring>
#include <string>

#include "files/filetypes_internal.h"
#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kernel/legacy.h"
#include "kernel/services.h"
#include "kiv/binbuf.h"
#include "kiv/eventcontext.h"
#include "kiv/kiv.h"
#include "kiv/searchpath.h"
#include "patcher/loading.h"
#include "patcher/model.h"

namespace kiv {
namespace {

uint32_t g_preset_type = 0;
short g_preset_path = 0;
binbuf *g_comment = nullptr;  // the pending `comlet`, bound to g_inout_binlet
bool g_comment_pending = false;
void **g_capture = nullptr;  // receives the first patcher `vpatcher` makes during an old-format load

symbol *S(const char *name) { return gensym(name); }

// A typed name holding a path separator or ".." never names a file.
bool name_is_plain(const char *name) {
    return name && *name && !std::strchr(name, '/') && !std::strchr(name, '\\') && !std::strstr(name, "..");
}

// The collective of the current context, then its project, else the general search.
bool locate(char *name, short *path, uint32_t *type, const uint32_t *types, short count) {
    Services &sv = services();
    if (sv.collectives.xpcoll_locatefromcontext &&
        sv.collectives.xpcoll_locatefromcontext(name, path, type, types, count) == 0)
        return true;
    if (sv.collectives.project_fromcontext) {
        if (void *project = sv.collectives.project_fromcontext())
            return sv.collectives.project_locatefile &&
                   sv.collectives.project_locatefile(project, name, path, type, types, count, 0) == 0;
    }
    return locatefile_search(name, path, type, types, count, 0) == 0;
}

void restore_P(void *saved) { gensym("#P")->thing = saved; }

// The `anything` entry: a name that is no entry of the table.
void *maker_anything(symbol *s, long argc, atom *argv) {
    void *made = openfile_byname(s, argc, argv);
    g_preset_type = 0;
    g_preset_path = 0;
    return made;
}

void *maker_vpatcher(long x1, long y1, long x2, long y2) {
    symbol *po = S("#PO");
    if (void *p = po->thing) {
        po->thing = nullptr;
        return p;
    }
    atom a[6];
    atom_setfloat(&a[0], float(x1));
    atom_setfloat(&a[1], float(y1));
    // The corners come from a file: the extent is taken in floating point,
    // where any two of them have a difference.
    atom_setfloat(&a[2], float(double(x2) - double(x1)));
    atom_setfloat(&a[3], float(double(y2) - double(y1)));
    atom_setlong(&a[4], 1);
    atom_setlong(&a[5], 0);
    void *p = object_new_typed_ex(S("nobox"), S("jpatcher"), 6, a, 0);
    if (p && g_capture && !*g_capture) *g_capture = p;
    return p;
}

void *maker_comlet(symbol *, long argc, atom *argv) {
    symbol *slot = S("g_inout_binlet");
    if (!g_comment) g_comment = binbuf_new();
    if (!g_comment) return nullptr;
    slot->thing = g_comment;
    binbuf_reset(g_comment);
    if (argc > 0 && argv) binbuf_addatoms(g_comment, argc, argv, 0, 1);
    g_comment_pending = argc > 0;
    return nullptr;
}

void *maker_vtable(symbol *, long argc, atom *argv) {
    void *made = openfile_byname(S("table"), argc, argv);
    g_preset_type = 0;
    g_preset_path = 0;
    return made;
}

}  // namespace

bool newobj_table_register(symbol *name, method fn, const char *types) {
    if (!name || !fn) return false;
    char t[KIV_MAX_ARGTYPES] = {};
    if (types)
        for (int i = 0; i < KIV_MAX_ARGTYPES && types[i]; i++) t[i] = types[i];
    return object_maker_addentry(name, fn, t) != nullptr;
}

void newobj_table_install() {
    const char gimme[] = {char(atomtype_gimme), 0};
    const char four[] = {char(atomtype_long), char(atomtype_long), char(atomtype_long), char(atomtype_long), 0};
    newobj_table_register(S("anything"), as_method(&maker_anything), gimme);
    newobj_table_register(S("vpatcher"), as_method(&maker_vpatcher), four);
    newobj_table_register(S("comlet"), as_method(&maker_comlet), gimme);
    newobj_table_register(S("vtable"), as_method(&maker_vtable), gimme);
}

symbol *newobj_take_comment() {
    if (!g_comment || !g_comment_pending) return S("");
    g_comment_pending = false;
    sysmem_handle *h = sysmem_newhandle(0);
    long size = 0;
    symbol *text = S("");
    if (h && binbuf_totext(g_comment, h, &size) == 0) {
        std::string t(reinterpret_cast<const char *>(h->data), size_t(size));
        while (!t.empty() && (t.back() == 0 || t.back() == ';' || t.back() == ' ' || t.back() == '\n')) t.pop_back();
        text = gensym(t.c_str());
    }
    if (h) sysmem_freehandle(h);
    binbuf_reset(g_comment);
    return text;
}

void **newobj_vpatcher_capture(void **slot) {
    void **prev = g_capture;
    g_capture = slot;
    return prev;
}

void loader_setpath(uint32_t type, short path) {
    g_preset_type = type;
    g_preset_path = path;
}

// ---- the device-loading context ----------------------------------------------------------

dictionary *loadcontext_getdictionary() {
    for (eventcontext *c = eventcontext_get(); c; c = c->enclosing)
        if (c->kind == eventkind_loading && c->variant == eventvariant_akvd) return static_cast<dictionary *>(c->object);
    return nullptr;
}

bool loadcontext_setpatcher(void *patcher) {
    dictionary *d = nullptr;
    for (eventcontext *c = eventcontext_get(); c && !d; c = c->enclosing)
        if (c->kind == eventkind_loading && c->variant == eventvariant_akvd && c->object)
            d = static_cast<dictionary *>(c->object);
    if (!d) return false;
    symbol *key = S("patcher");
    if (!patcher) {
        dictionary_chuckentry(d, key);
        return true;
    }
    void *held = nullptr;
    if (dictionary_getobject(d, key, &held) == KIV_ERR_NONE) return held == patcher;
    dictionary_appendobject_flags(d, key, patcher, 1);
    return true;
}

}  // namespace kiv

using namespace kiv;

extern "C" {

KIV_API void *openfile_byname(symbol *name, long argc, atom *argv) {
    if (!name) return nullptr;
    symbol *box = S("box");
    void *saved_P = S("#P")->thing;
    // A class of that name, whatever the letter case (a library may define it now).
    if (class_record *c = class_findbyname_casefree(box, name)) {
        void *made = nullptr;
        if (!(c->flags & CLASS_FLAG_NEWDICTIONARY)) made = object_new_typed(box, c->name, argc, argv);
        restore_P(saved_P);
        return made;
    }
    // A file registered for the name whose own entry the maker has.
    char file[512];
    bool registered = nametab_filename(file, name) != 0;
    if (registered) {
        symbol *fs = gensym(file);
        if (fs != name && object_maker_entry(fs)) {
            void *maker = S("#N")->thing;
            if (!maker || !object_is_valid(maker)) {
                post_bug("zgetfn (%s): corrupt object", name->name);
            } else {
                return typedmess(maker, fs, short(argc), argv);
            }
        }
    }
    uint32_t type = 0;
    short path = 0;
    bool found = false;
    char located[2048];
    std::snprintf(located, sizeof located, "%s", file);
    if (g_preset_type || g_preset_path) {
        type = g_preset_type;
        path = g_preset_path;
        g_preset_type = 0;
        g_preset_path = 0;
        found = name_is_plain(located);
    } else if (name_is_plain(located)) {
        services().files.path_normalize_nfc(located, sizeof located);
        static const uint32_t types[] = {type_code("kv64"), type_code("JSON"), type_code("kivb"),
                                         type_code("TEXT"), type_code("ZomX"), type_code("kPrj"),
                                         type_code("kZip"), type_code("kLsn"), type_code("kPak")};
        found = name_is_plain(located) && locate(located, &path, &type, types, short(std::size(types)));
    }
    void *made = nullptr;
    if (found) {
        if (type == type_code("kv64")) {
            // Object libraries load by class name through the class registry above.
            made = nullptr;
        } else if (type == type_code("TEXT")) {
            filekind *kind = nullptr;
            bool reference = filekind_lookup(located, path, &kind) == 0 && kind && filekind_name(kind) == S("reffile");
            if (!reference) made = fileload_withargs(located, path, type, short(argc), argv);
        } else {
            made = fileload_withargs(located, path, type, short(argc), argv);
        }
        if (made && jpatcher_is_patcher(made) && zgetfn(made, S("setclass"))) object_method(made, S("setclass"));
        restore_P(saved_P);
        return made;
    }
    restore_P(saved_P);
    object_error(S("#B")->thing, "%s: %s", name->name, "No such object");
    return nullptr;
}

}  // extern "C"
