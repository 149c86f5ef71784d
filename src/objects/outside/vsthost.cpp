// "vst~": the box that hosts an audio plug-in through the runtime's plug-in
// host object (`jpluginwrapper`, namespace nobox). There is no audio engine
// here, so it processes no sound: it loads the plug-in, shows its editor,
// reads and writes preset files and keeps the plug-in's state in the
// patcher. Registered only when no library supplies the class.
//
//   vst~ [numbers ...] [plug-in [format]]
//   plug <plug-in> [format]   host another plug-in (none: let it go)
//   open, dblclick            the plug-in's editor window
//   wclose                    closes that window
//   write <name>              a preset file of the plug-in's whole state
//   read <name>               reads a preset file back (from the folder
//                             `write` uses, else from the search path)
//
// A plug-in is named by its path, or by its file name: the file is looked
// for on the search path, then in the format's own folders. Only plug-ins
// inside those folders load (the host object refuses the others).
//
// Saved with the box: the plug-in chosen (`plugin`), the plug-in its state
// came from (`pluginorigin`, its file name) and that state (`pluginstate`,
// the state's text). A saved state is given only to the plug-in it came
// from: while that plug-in is not hosted the state waits (and is saved back
// as it was), and hosting another plug-in drops it.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <sys/stat.h>

#include "kernel/class_internal.h"
#include "kiv/atom.h"
#include "kiv/attribute.h"
#include "kiv/attrstate.h"
#include "kiv/class.h"
#include "kiv/jpatcher.h"
#include "kiv/obex.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/searchpath.h"
#include "kiv/string.h"
#include "kiv/sysmem.h"
#include "objects/outside/outside.h"

namespace kiv::outside {
namespace {

struct t_vsthost {
    object_header header;
    void *wrapper;         // the jpluginwrapper, or null
    symbol *plugin;        // the plug-in as it was named, or null
    symbol *format;        // its format name
    std::string *pending;  // a saved state waiting for its plug-in, or null
    symbol *pending_from;  // the file name of the plug-in it came from, or null (not known)
    symbol *origin;        // the last `pluginorigin` restored, for the state that follows it
    string *state_out;     // the state text the getter last answered (the box owns it)
};

class_record *g_class = nullptr;

bool ends_with(const std::string &s, const char *tail) {
    const size_t n = std::strlen(tail);
    return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

bool exists(const std::string &p) {
    struct stat st {};
    return !p.empty() && stat(p.c_str(), &st) == 0;
}

// The format a plug-in's file name stands for.
symbol *format_of(const std::string &name) {
    if (ends_with(name, ".lv2")) return S("LV2");
    if (ends_with(name, ".so") || ends_with(name, ".vst")) return S("VST");
    return S("VST3");
}

// The folders where the format's plug-ins are installed on this system.
std::vector<std::string> format_folders(symbol *format) {
    const char *home = std::getenv("HOME");
    const std::string h = home ? home : "";
    const std::string leaf = format == S("LV2") ? "lv2" : format == S("VST") ? "vst" : "vst3";
    std::vector<std::string> out;
    if (!h.empty()) out.push_back(h + "/." + leaf);
    out.push_back("/usr/lib/" + leaf);
    out.push_back("/usr/local/lib/" + leaf);
    return out;
}

// The plug-in's full name: the path as given, else the file found on the
// search path, else the file in one of the format's folders; empty when
// none is found.
std::string locate(const std::string &given, symbol *format) {
    if (given.empty()) return {};
    if (given[0] == '/') return given;
    std::string name = given;
    if (!exists(name) && name.find('.') == std::string::npos && format == S("VST3")) name += ".vst3";
    char leaf[PATH_NAME_MAX] = {};
    std::strncpy(leaf, name.c_str(), sizeof leaf - 1);
    short path = 0;
    uint32_t type = 0;
    if (name.find('/') == std::string::npos && locatefile_extended(leaf, &path, &type, nullptr, 0) == 0) {
        char full[PATH_SYSPATH_MAX] = {};
        if (path_toabsolutesystempath(path, leaf, full) == 0 && full[0]) return full;
    }
    for (const std::string &folder : format_folders(format))
        if (exists(folder + "/" + name)) return folder + "/" + name;
    return {};
}

void let_go(t_vsthost *x) {
    if (x->wrapper) object_free(x->wrapper);
    x->wrapper = nullptr;
}

template <class R, class... A>
R call(void *w, const char *selector, A... args) {
    method m = w ? object_method_direct_getmethod(w, S(selector)) : nullptr;
    if (!m) return R();
    return method_as<R (*)(void *, A...)>(m)(w, args...);
}

// The file name of a plug-in as named: what a state's origin is compared by.
symbol *leaf_of(symbol *name) {
    if (!name || !name->name[0]) return nullptr;
    const char *slash = std::strrchr(name->name, '/');
    return S(slash ? slash + 1 : name->name);
}

void drop_pending(t_vsthost *x) {
    delete x->pending;
    x->pending = nullptr;
    x->pending_from = nullptr;
}

// Gives the waiting state to the hosted plug-in when it is the one the state
// came from (a state of unknown origin goes to the plug-in hosted when the
// state arrives, as the box text named it, and to no later one).
void apply_pending(t_vsthost *x) {
    if (!x->pending || !x->wrapper) return;
    if (x->pending_from != leaf_of(x->plugin)) return;
    call<void>(x->wrapper, "setpresetblobbase64", int32_t(1), x->pending->c_str());
    drop_pending(x);
}

void set_state(t_vsthost *x, const char *text, symbol *from) {
    drop_pending(x);
    if (!text || !text[0]) return;
    x->pending = new std::string(text);
    x->pending_from = from ? from : x->wrapper ? leaf_of(x->plugin) : nullptr;
    apply_pending(x);
}

// The text of a state or name atom: a symbol, or a string object (how a
// dictionary hands back a text it read from a file).
const char *atom_text(const atom *a) {
    if (a->tag == atomtype_sym) return a->value.s ? a->value.s->name : nullptr;
    if (a->tag == atomtype_obj && a->value.o && object_is_valid(a->value.o) &&
        object_classname(a->value.o) == S("string"))
        return string_getptr(static_cast<string *>(a->value.o));
    return nullptr;
}

// Hosts the plug-in named (none: the box stays empty). A waiting state of
// another plug-in is dropped: it is never handed to a plug-in it did not
// come from.
void plug(t_vsthost *x, symbol *name, symbol *format) {
    let_go(x);
    x->plugin = nullptr;
    x->origin = nullptr;
    if (x->pending && x->pending_from != leaf_of(name)) drop_pending(x);
    if (!name || !name->name[0]) return;
    if (!format) format = format_of(name->name);
    const std::string full = locate(name->name, format);
    if (full.empty()) {
        object_error(x, "%s: plugin file not found", name->name);
        return;
    }
    const std::string leaf = full.substr(full.find_last_of('/') + 1);
    x->wrapper = object_new(S("nobox"), S("jpluginwrapper"), format, leaf.c_str(), intptr_t(0), x, full.c_str(),
                            intptr_t(0));
    if (!x->wrapper) return;  // the host object said why
    x->plugin = name;
    x->format = format;
    apply_pending(x);
}

void *vst_new(symbol *, long argc, atom *argv) {
    auto *x = static_cast<t_vsthost *>(object_alloc(g_class));
    if (!x) return nullptr;
    x->wrapper = nullptr;
    x->plugin = x->format = x->pending_from = x->origin = nullptr;
    x->pending = nullptr;
    x->state_out = nullptr;
    // Leading numbers (channel counts elsewhere) mean nothing without sound.
    long i = 0;
    while (i < argc && argv[i].tag != atomtype_sym) ++i;
    if (i < argc) plug(x, atom_getsym(argv + i), i + 1 < argc && argv[i + 1].tag == atomtype_sym ? atom_getsym(argv + i + 1) : nullptr);
    return x;
}

void vst_free(t_vsthost *x) {
    let_go(x);
    drop_pending(x);
    if (x->state_out) object_free(x->state_out);
    x->state_out = nullptr;
}

void *vst_plug(t_vsthost *x, symbol *, long argc, atom *argv) {
    plug(x, argc > 0 ? atom_getsym(argv) : nullptr, argc > 1 && argv[1].tag == atomtype_sym ? atom_getsym(argv + 1) : nullptr);
    return nullptr;
}

void *vst_open(t_vsthost *x) {
    if (!x->wrapper) {
        object_error(x, "no plug-in");
        return nullptr;
    }
    call<intptr_t>(x->wrapper, "openeditor", static_cast<void *>(nullptr), int32_t(0), int32_t(0));
    return nullptr;
}

void *vst_wclose(t_vsthost *x) {
    call<void>(x->wrapper, "closeeditor");
    return nullptr;
}

// The folder presets are written to: the patcher's own, else the default one.
short preset_folder(t_vsthost *x) {
    void *p = nullptr;
    object_obex_lookup(x, S("#P"), &p);
    if (symbol *file = p ? jpatcher_get_filepath(jpatcher_get_toppatcher(p)) : nullptr; file && file->name[0]) {
        char leaf[PATH_NAME_MAX] = {};
        short path = 0;
        if (path_frompotentialpathname(file->name, &path, leaf) == 0 && path) return path;
    }
    return path_getdefault();
}

// The preset files written: banks (the whole plug-in) where the format has
// them, else its preset files (which hold the whole state).
struct PresetKind {
    int32_t bank;
    symbol *extension;
};
PresetKind preset_kind(t_vsthost *x) {
    uint32_t types[2] = {};
    symbol *extensions[2] = {};
    short count = 0;
    call<void *>(x->wrapper, "presetfiletypes", types, extensions, &count);
    if (count >= 2) return {1, extensions[1]};
    return {0, count >= 1 ? extensions[0] : nullptr};
}

void *vst_write(t_vsthost *x, symbol *name) {
    if (!x->wrapper) {
        object_error(x, "no plug-in");
        return nullptr;
    }
    if (!name || !name->name[0]) {
        object_error(x, "write: a preset name is needed");
        return nullptr;
    }
    const PresetKind k = preset_kind(x);
    call<intptr_t>(x->wrapper, "savepresetfile", name->name, intptr_t(preset_folder(x)), k.bank);
    return nullptr;
}

void *vst_read(t_vsthost *x, symbol *name) {
    if (!x->wrapper) {
        object_error(x, "no plug-in");
        return nullptr;
    }
    if (!name || !name->name[0]) {
        object_error(x, "read: a preset name is needed");
        return nullptr;
    }
    // The name as `write` was given it: the file kind's extension is added.
    const PresetKind k = preset_kind(x);
    std::string file = name->name;
    if (k.extension && k.extension->name[0] && !ends_with(file, (std::string(".") + k.extension->name).c_str()))
        file += std::string(".") + k.extension->name;
    char leaf[PATH_NAME_MAX] = {};
    std::strncpy(leaf, file.c_str(), sizeof leaf - 1);
    // The folder `write` puts presets in first, so that the preset just
    // written is the one read back; else the search path.
    short path = preset_folder(x);
    if (!path || !path_exists(path, leaf)) {
        short found = 0;
        uint32_t type = 0;
        if (locatefile_extended(leaf, &found, &type, nullptr, 0) == 0) path = found;
    }
    call<intptr_t>(x->wrapper, "loadpresetfile", static_cast<const char *>(leaf), intptr_t(path), k.bank);
    return nullptr;
}

// The owner's side of the host object: no engine hears of changes.
void vst_parameterchanged(t_vsthost *, int32_t, float) {}
void *vst_processorchanged(t_vsthost *) { return nullptr; }
void *vst_timeupdate(t_vsthost *, void **record) {
    if (record) *record = nullptr;
    return nullptr;
}

void *vst_assist(t_vsthost *, void *, long m, long, char *s) {
    if (m == 1) std::snprintf(s, 256, "plug, open, wclose, read, write (no sound is processed)");
    return nullptr;
}

// The plug-in's whole state in its text form, kept with the patcher: a
// string object the box holds until the next read (a state is data, large
// and changing, and is made no symbol). Whoever keeps it clones it.
kiv_err state_get(t_vsthost *x, void *, long *argc, atom **argv) {
    char alloc = 0;
    if (atom_alloc(argc, argv, &alloc) != KIV_ERR_NONE) return KIV_ERR_OUT_OF_MEMORY;
    std::string state = x->pending ? *x->pending : std::string();
    if (x->wrapper) {
        intptr_t length = 0;
        char *text = nullptr;
        call<void>(x->wrapper, "getpresetblobbase64", int32_t(1), &length, &text);
        if (text) {
            state = text;
            sysmem_freeptr(text);
        }
    }
    if (x->state_out) object_free(x->state_out);
    x->state_out = string_new(state.c_str());
    if (x->state_out)
        atom_setobj(*argv, x->state_out);
    else
        atom_setsym(*argv, S(""));
    return KIV_ERR_NONE;
}

kiv_err state_set(t_vsthost *x, void *, long argc, atom *argv) {
    if (argc > 0 && argv) set_state(x, atom_text(argv), x->origin);
    x->origin = nullptr;
    return KIV_ERR_NONE;
}

// The file name of the plug-in the state came from: the hosted one, else
// the one a waiting state belongs to.
kiv_err origin_get(t_vsthost *x, void *, long *argc, atom **argv) {
    char alloc = 0;
    if (atom_alloc(argc, argv, &alloc) != KIV_ERR_NONE) return KIV_ERR_OUT_OF_MEMORY;
    symbol *from = x->wrapper ? leaf_of(x->plugin) : x->pending ? x->pending_from : nullptr;
    atom_setsym(*argv, from ? from : S(""));
    return KIV_ERR_NONE;
}

// Restored before the state (the box's saved attributes come in name order);
// a state already waiting takes it too.
kiv_err origin_set(t_vsthost *x, void *, long argc, atom *argv) {
    const char *text = argc > 0 && argv ? atom_text(argv) : nullptr;
    x->origin = text && text[0] ? S(text) : nullptr;
    if (x->pending && x->origin) {
        x->pending_from = x->origin;
        apply_pending(x);
    }
    return KIV_ERR_NONE;
}

kiv_err plugin_get(t_vsthost *x, void *, long *argc, atom **argv) {
    char alloc = 0;
    if (atom_alloc(argc, argv, &alloc) != KIV_ERR_NONE) return KIV_ERR_OUT_OF_MEMORY;
    atom_setsym(*argv, x->plugin ? x->plugin : S(""));
    return KIV_ERR_NONE;
}

// The plug-in chosen, as a saved patcher gives it back: hosted unless it is
// the one hosted already. An empty choice changes nothing (the box text may
// name the plug-in).
kiv_err plugin_set(t_vsthost *x, void *, long argc, atom *argv) {
    const char *text = argc > 0 && argv ? atom_text(argv) : nullptr;
    if (!text || !text[0]) return KIV_ERR_NONE;
    symbol *name = S(text);
    if (x->wrapper && name == x->plugin) return KIV_ERR_NONE;
    plug(x, name, nullptr);
    return KIV_ERR_NONE;
}

}  // namespace

void vsthost_install() {
    if (g_class || class_findbyname(S("box"), S("vst~"))) return;  // a library's own class stays
    class_record *c = class_new("vst~", as_method(&vst_new), as_method(&vst_free), long(sizeof(t_vsthost)), nullptr,
                                atomtype_gimme, 0);
    if (!c) return;
    class_addmethod(c, as_method(&vst_plug), "plug", atomtype_gimme, 0);
    class_addmethod(c, as_method(&vst_open), "open", 0);
    class_addmethod(c, as_method(&vst_open), "dblclick", atomtype_cant, 0);
    class_addmethod(c, as_method(&vst_wclose), "wclose", 0);
    class_addmethod(c, as_method(&vst_write), "write", atomtype_defsym, 0);
    class_addmethod(c, as_method(&vst_read), "read", atomtype_defsym, 0);
    class_addmethod(c, as_method(&vst_parameterchanged), "parameterchanged", atomtype_cant, 0);
    class_addmethod(c, as_method(&vst_processorchanged), "processorchanged", atomtype_cant, 0);
    class_addmethod(c, as_method(&vst_timeupdate), "timeupdate", atomtype_cant, 0);
    class_addmethod(c, as_method(&vst_assist), "assist", atomtype_cant, 0);
    class_addattr(c, attribute_new("pluginstate", S("atom"), 0, as_method(&state_get), as_method(&state_set)));
    saved_attr(c, "pluginstate");
    class_attr_addattr_parse(c, S("pluginstate"), "invisible", S("long"), 0, "1");
    class_addattr(c, attribute_new("pluginorigin", S("symbol"), 0, as_method(&origin_get), as_method(&origin_set)));
    saved_attr(c, "pluginorigin");
    class_attr_addattr_parse(c, S("pluginorigin"), "invisible", S("long"), 0, "1");
    class_addattr(c, attribute_new("plugin", S("symbol"), 0, as_method(&plugin_get), as_method(&plugin_set)));
    saved_attr(c, "plugin");
    class_register(S("box"), c);
    g_class = c;
}

}  // namespace kiv::outside
