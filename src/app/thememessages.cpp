// The `kiv` object's messages for colour themes, theme colours, the default
// style and the box colours of old patchers: loading and saving themes,
// setting one theme colour, the default style's colours, reading a box
// colour back, and redrawing every window after such changes.
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstring>
#include <string>

#include "app/kivmessages.h"
#include "files/packages.h"
#include "graphics/styles.h"
#include "graphics/themes.h"
#include "kernel/class_internal.h"
#include "kiv/atom.h"
#include "kiv/boxcolor.h"
#include "kiv/jmenu.h"
#include "kiv/linklist.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/qelem.h"
#include "kiv/searchpath.h"
#include "kiv/symbol.h"
#include "kiv/systhread.h"
#include "kiv/themes.h"

namespace kiv {

namespace {

struct t_kiv;

const char *const kDefaultTheme = "default.kivtheme";

// The theme file name a message names: its first symbol, "default.kivtheme"
// for none or the empty symbol.
std::string theme_name(long argc, atom *argv) {
    if (argc > 0 && argv && argv[0].tag == atomtype_sym && argv[0].value.s && argv[0].value.s->name[0])
        return argv[0].value.s->name;
    return kDefaultTheme;
}

// The `themes` folder of the interfaces folder, else path id 0.
short themes_folder() {
    short interfaces = 0, themes = 0;
    if (interfaces_folder_lookup(&interfaces) != 0 || !interfaces) return 0;
    if (path_getpath(interfaces, "themes", &themes) != 0 || !path_isfolder(interfaces, "themes", 0)) return 0;
    return themes;
}

void refresh_now() {
    if (!juce::MessageManager::getInstanceWithoutCreating()) return;
    juce::Desktop &desk = juce::Desktop::getInstance();
    for (int i = 0; i < desk.getNumComponents(); i++)
        if (juce::Component *c = desk.getComponent(i)) c->repaint();
}

void *refresh_deferred(void *, symbol *, short, atom *) {
    refresh_now();
    return nullptr;
}

void refresh() {
    if (systhread_ismainthread())
        refresh_now();
    else
        defer_low(nullptr, as_method(&refresh_deferred), nullptr, 0, nullptr);
}

// A theme is found in the application's themes folder, else in the themes
// folder of the first package whose interfaces folder has the file.
long load_theme(const std::string &name) {
    if (!themes::leaf_name_ok(name.c_str())) return -1;
    short folder = themes_folder();
    // A read answers 0, or -1 for a file without style defaults (its colours are applied).
    auto read_ok = [&](short f) {
        if (!path_exists(f, name.c_str())) return false;
        long r = theme_read(name.c_str(), f);
        return r == 0 || r == -1;
    };
    if (read_ok(folder)) return 0;
    if (linklist *l = packages_createsubpathlist("interfaces", 0)) {
        long n = linklist_getsize(l);
        long answer = -1;
        for (long i = 0; i < n && answer != 0; i++) {
            short iface = short(reinterpret_cast<intptr_t>(linklist_getindex(l, i)));
            short themes = 0;
            if (!iface || path_getpath(iface, "themes", &themes) != 0 || !themes) continue;
            if (read_ok(themes)) answer = 0;
        }
        object_free(l);
        return answer;
    }
    return -1;
}

void *kiv_loadtheme(t_kiv *, symbol *, long argc, atom *argv) {
    load_theme(theme_name(argc, argv));
    refresh();
    return nullptr;
}

void *kiv_savetheme(t_kiv *, symbol *, long argc, atom *argv) {
    std::string name = theme_name(argc, argv);
    if (!themes::leaf_name_ok(name.c_str())) {
        error("savetheme: %s is not a file name", name.c_str());
        return nullptr;
    }
    theme_write(name.c_str(), themes_folder());
    return nullptr;
}

void *kiv_setcolor(t_kiv *, symbol *, long argc, atom *argv) {
    if (argc != 5 || !argv || argv[0].tag != atomtype_sym || !argv[0].value.s) return nullptr;
    if (!jcolor_lookup(argv[0].value.s)) return nullptr;
    double rgba[4];
    for (int i = 0; i < 4; i++) rgba[i] = atom_getfloat(&argv[i + 1]);
    jcolor_setcolor(argv[0].value.s, rgba);
    return nullptr;
}

void *kiv_setdefaultstylecolor(t_kiv *, symbol *, long argc, atom *argv) {
    if (argc < 2 || !argv || argv[0].tag != atomtype_sym) return nullptr;
    style_setdefaultstylecolor(argv[0].value.s, argc - 1, argv + 1);
    return nullptr;
}

void *kiv_resetdefaultstyle(t_kiv *, symbol *, long, atom *) {
    style_resetdefaultstyle();
    return nullptr;
}

void *kiv_getboxcolor(t_kiv *, long index, symbol *r) {
    if (index < 0 || index > 15) return nullptr;
    rgbcolor c{};
    if (box_getcolor(nullptr, short(index), &c) != KIV_ERR_NONE) return nullptr;
    atom av[3];
    atom_setlong(&av[0], c.red / 256);
    atom_setlong(&av[1], c.green / 256);
    atom_setlong(&av[2], c.blue / 256);
    kiv_reply(r, gensym("list"), 3, av);
    return nullptr;
}

void *kiv_refresh(t_kiv *) {
    refresh();
    return nullptr;
}

struct Row {
    const char *name;
    method fn;
};
const Row kRows[] = {
    {"loadtheme", as_method(&kiv_loadtheme)},
    {"savetheme", as_method(&kiv_savetheme)},
    {"setcolor", as_method(&kiv_setcolor)},
    {"setdefaultstylecolor", as_method(&kiv_setdefaultstylecolor)},
    {"resetdefaultstyle", as_method(&kiv_resetdefaultstyle)},
    {"getboxcolor", as_method(&kiv_getboxcolor)},
    {"refresh", as_method(&kiv_refresh)},
};

}  // namespace

method thememessages_handler(const char *name) {
    for (const Row &r : kRows)
        if (std::strcmp(r.name, name) == 0) return r.fn;
    return nullptr;
}

}  // namespace kiv
