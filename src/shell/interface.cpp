// The interface definition file: finding the interfaces folder, reading
// "kivinterface.json" and building its sections (commands, menus, the menu
// bar, controls, command groups, toolbars, toolbar groups) in order, and the
// one-time start-up of the command system.
#include <cstring>

#include "kernel/class_internal.h"
#include "kiv/filetypes.h"
#include "kiv/searchpath.h"
#include "graphics/themes.h"
#include "kiv/jwind.h"
#include "patcher/cordprobes.h"
#include "shell/cluewindow.h"
#include "shell/consolewindow.h"
#include "shell/shell_internal.h"
#include "data/dictionary.h"

using namespace kiv;
using namespace kiv::shell;

namespace {

// Gives the text of a symbol atom or of a "string" object as a symbol; numbers, other objects and
// null pointers give null. Comparing class names by pointer works because gensym returns the same
// symbol for the same text.
symbol *atom_name(const atom &a) {
    if (a.tag == atomtype_sym) return a.value.s;
    if (a.tag == atomtype_obj && a.value.o && !object_isnogood(a.value.o) &&
        object_classname(a.value.o) == gensym("string"))
        return gensym(string_getptr(static_cast<string *>(a.value.o)));
    return nullptr;
}

// Calls fn for every dictionary element of the array under key.
template <class F>
void each_dictionary(dictionary *d, const char *key, F &&fn) {
    // A missing key, or one that does not hold an atom array, means no calls and no error, so a
    // definition file may leave out whole sections. The elements passed to fn still belong to the
    // array, and fn must not free them.
    void *arr = nullptr;
    if (dictionary_getatomarray(d, gensym(key), &arr) != KIV_ERR_NONE || !arr) return;
    long argc = 0;
    atom *argv = nullptr;
    if (atomarray_getatoms(static_cast<atomarray *>(arr), &argc, &argv) != KIV_ERR_NONE) return;
    for (long i = 0; i < argc; ++i) {
        // Elements of another kind are passed over one by one, so a stray number in the list does
        // not stop the entries after it.
        if (argv[i].tag != atomtype_obj || !argv[i].value.o || object_isnogood(argv[i].value.o)) continue;
        if (object_classname(argv[i].value.o) != gensym("dictionary")) continue;
        fn(kiv::atom_dictionary(&argv[i]));
    }
}

// Absent keys differ on purpose: id, label, enabler and navkey fall back to the empty symbol,
// while icons, captions and the default command fall back to null. Label and captions go through
// translate; ids and command names stay as written.
t_menu *menu_fromdictionary(dictionary *d) {
    symbol *e = empty();
    symbol *id = read_symbol(d, "id", e);
    symbol *label = translate(read_symbol(d, "label", e, true));
    symbol *enabler = read_symbol(d, "enabler", e);
    symbol *icon = read_symbol(d, "icon", nullptr);
    symbol *downicon = read_symbol(d, "downicon", nullptr);
    symbol *caption = translate(read_symbol(d, "caption", nullptr));
    symbol *downcaption = translate(read_symbol(d, "downcaption", nullptr));
    symbol *defaultcommand = read_symbol(d, "defaultcommand", nullptr);
    symbol *nav = read_symbol(d, "navkey", e);
    long flags = read_integer(d, "flags", 0);
    std::vector<atom> names;
    read_namelist(d, "commands", names);
    // The navigation key is the first byte of the text, so "File" gives 70, the code of "F", and
    // an absent or empty entry gives 0. The cast keeps a byte above 127 from turning negative.
    long navkey = is_empty(nav) ? 0 : static_cast<unsigned char>(nav->name[0]);
    return jmenu_new(id, label, enabler, icon, downicon, caption, downcaption, defaultcommand, navkey, flags,
                     long(names.size()), names.data());
}

}  // namespace

namespace kiv::shell {

// Collects the entries of the first usable list into names, which is emptied first. True means
// that a list was found, even one with no entries; false means that none of the four keys held
// one.
bool read_namelist(dictionary *d, const char *key, std::vector<atom> &names) {
    names.clear();
    std::string k = key ? key : "";
    // Order decides: for "commands" the keys tried are "commands_runtime",
    // "commands_runtime_windows", "commands" and "commands_windows". The first that holds an array
    // wins and the lists are never merged; a key that is present without an array is passed over.
    for (const std::string &candidate : {k + "_runtime", k + "_runtime_windows", k, k + "_windows"}) {
        void *arr = nullptr;
        symbol *ks = gensym(candidate.c_str());
        if (!dictionary_hasentry(d, ks)) continue;
        if (dictionary_getatomarray(d, ks, &arr) != KIV_ERR_NONE || !arr) continue;
        long argc = 0;
        atom *argv = nullptr;
        atomarray_getatoms(static_cast<atomarray *>(arr), &argc, &argv);
        for (long i = 0; i < argc; ++i) {
            atom a = argv[i];
            // String objects are turned into symbols, numbers are kept as they are, and other
            // objects are dropped. Duplicates and the order of the list are kept.
            if (symbol *s = atom_name(argv[i])) atom_setsym(&a, s);
            else if (a.tag == atomtype_obj) continue;  // an object that is not a string
            names.push_back(a);
        }
        return true;
    }
    return false;
}

}  // namespace kiv::shell

extern "C" {

KIV_API void jmenu_init(void) {
    ShellState &st = state();
    if (st.initialised) return;
    // Set before the work below, so that a call made again from inside one of these steps returns
    // at once instead of starting over.
    st.initialised = true;
    classes_init();
    if (!st.separator) st.separator = item_new(3, nullptr, 0);
    jcolor_init();
    jcolorlistener_init();
    for (const char *s : {"", "-", "kiv", "number", "index", "name", "window", "updatecommand", "getassoc", "getptr",
                          "owner"})
        gensym(s);
    ui_hooks_install();
    jwind_classinit();  // the window objects ("jwind", "livewind")
    kiv::consolewindow_install();  // the console window's classes and hooks
    kiv::cluewindow_install();     // the Clue window's hooks
    kiv::patchline_curved_define();  // "Curved Patch Cords"
}

// Tries the resources folder, the application folder, "support" inside the resources folder, then
// the search path, and stops at the first hit. The empty branches are deliberate, since each
// condition has already stored its folder in found.
KIV_API long interfaces_folder_lookup(short *path) {
    short app = path_getapppath();
    short resources = path_getsupportpath();  // the application's resources folder
    short found = 0, support = 0;
    bool have_resources = resources != 0;
    if (have_resources && path_getpath(resources, "interfaces", &found) == 0) {
    } else if (app && path_getpath(app, "interfaces", &found) == 0) {
    } else if (have_resources && path_getpath(resources, "support", &support) == 0 &&
               path_getpath(support, "interfaces", &found) == 0) {
    } else if (nameinpath("interfaces", &found) == 0 && found) {
    } else {
        cpost("no interfaces folder, you are in serious trouble!\n");
        return -1;
    }
    // The caller's variable is written on success alone, and a null path merely asks whether the
    // folder exists.
    if (path) *path = found;
    return 0;
}

// The folder is looked up before the command system starts, so a failed lookup returns -1 with
// nothing initialised here.
KIV_API long jmenu_interface_load(void) {
    short folder = 0;
    if (interfaces_folder_lookup(&folder) != 0) return -1;
    jmenu_init();
    return jmenu_interface_fromfile("kivinterface.json", folder);
}

KIV_API long jmenu_interface_fromfile(const char *name, short path) {
    char file[SYSMENU_TEXT_MAX] = "";
    if (name) {
        // strncpy adds no terminator when the name fills the buffer, hence the explicit zero; a
        // longer name is cut.
        std::strncpy(file, name, sizeof(file) - 1);
        file[sizeof(file) - 1] = 0;
    }
    // Without a positive folder id the name is checked first: a missing file is an error, while a
    // folder is skipped with result 0.
    if (path <= 0) {
        if (!path_exists(path, file)) return -1;
        if (path_isfolder(path, file, 1)) return 0;
    }
    uint32_t type = 0;
    if (path_getfiletype(file, path, &type) != 0) return -1;
    if (type == 0) {
        // No registered suffix: let the content decide between the two types read.
        const uint32_t wanted[] = {symbol_tofourcc(gensym("JSON")), symbol_tofourcc(gensym("TEXT"))};
        fileformat_sniff(file, path, &type, wanted, 2);
    }
    // A file of another type is not an error: 0 is returned and nothing is loaded, so 0 alone does
    // not prove that an interface was built.
    if (type != symbol_tofourcc(gensym("JSON")) && type != symbol_tofourcc(gensym("TEXT"))) return 0;
    dictionary *d = nullptr;
    kiv_err err = dictionary_read(file, path, &d);
    if (err != KIV_ERR_NONE || !d) return err ? long(err) : -1;
    void *iface = nullptr;
    if (dictionary_getdictionary(d, gensym("interface"), &iface) != KIV_ERR_NONE || !iface ||
        object_classname(iface) != gensym("dictionary")) {
        object_free(d);
        return -1;
    }
    // The inner dictionary is taken out of the outer one before that is freed; otherwise it would
    // be freed too, and it is used below and kept in the state.
    dictionary_chuckentry(d, gensym("interface"));
    object_free(d);
    jmenu_init();
    interface_fromdictionary(static_cast<dictionary *>(iface));
    ShellState &st = state();
    // Earlier interface dictionaries stay alive: records made from them may
    // still refer to their symbols and atoms.
    st.interface = static_cast<dictionary *>(iface);
    return 0;
}

// Builds the sections in a fixed order, with commands made before the menus and toolbars that name
// them. Missing sections are skipped, and 0 is returned for any dictionary that is not null.
KIV_API long interface_fromdictionary(dictionary *d) {
    if (!d) return -1;
    jmenu_init();
    // Theme colours come first so that everything made later can use them;
    // the style defaults go to the style system.
    each_dictionary(d, "colors", [](dictionary *e) { jcolor_fromdictionary(e); });
    void *styledefaults = nullptr;
    if (dictionary_getdictionary(d, gensym("styledefaults"), &styledefaults) == KIV_ERR_NONE && styledefaults &&
        themes::style_seams().apply)
        themes::style_seams().apply(static_cast<dictionary *>(styledefaults));
    each_dictionary(d, "commands", [](dictionary *e) { jcommand_fromdictionary(e); });
    each_dictionary(d, "menus", [](dictionary *e) { menu_fromdictionary(e); });
    void *bar = nullptr;
    if (dictionary_getdictionary(d, gensym("menubar"), &bar) == KIV_ERR_NONE && bar &&
        object_classname(bar) == gensym("dictionary")) {
        state().menubar = jmenubar_fromdictionary(static_cast<dictionary *>(bar), nullptr, gensym("menus"));
    }
    each_dictionary(d, "controls", [](dictionary *e) { jcontrol_fromdictionary(e); });
    each_dictionary(d, "commandgroups", [](dictionary *e) { commandgroup_fromdictionary(e); });
    each_dictionary(d, "toolbars", [](dictionary *e) { toolbar_fromdictionary(e); });
    each_dictionary(d, "toolbargroups", [](dictionary *e) { toolbargroup_fromdictionary(e); });
    // Comes last, when the commands and menus of this dictionary exist.
    jmenu_buildaccelerators();
    return 0;
}

KIV_API dictionary *interface_getdictionary(void) { return state().interface; }

}  // extern "C"

namespace kiv::shell {

// Takes down what the interface definitions built, dependents first. The initialised mark and the
// separator item stay, so a later jmenu_init does nothing and the classes are not set up twice.
void shell_reset() {
    ShellState &st = state();
    while (!st.live_menus.empty()) object_free(*st.live_menus.begin());
    if (st.menubar) {
        // The list is deleted and its pointer cleared before the bar is freed, so that freeing the
        // bar cannot meet a dangling pointer.
        delete st.menubar->menus;
        st.menubar->menus = nullptr;
        object_free(st.menubar);
        st.menubar = nullptr;
    }
    // The name table goes before the commands it points to. The loop below, like the one for
    // menus, ends because freeing an object takes it out of the live set; a free routine that
    // stopped doing so would make it run forever.
    st.commands.clear();
    while (!st.live_commands.empty()) object_free(*st.live_commands.begin());
    for (auto &[n, x] : st.controls) object_free(x);
    for (auto &[n, x] : st.commandgroups) object_free(x);
    for (auto &[n, x] : st.toolbars) object_free(x);
    for (auto &[n, x] : st.toolbargroups) object_free(x);
    for (void *x : st.retired) object_free(x);
    st.retired.clear();
    st.controls.clear();
    st.commandgroups.clear();
    st.toolbars.clear();
    st.toolbargroups.clear();
    st.menus.clear();
    st.commands_by_id.clear();
    st.items_by_id.clear();
    st.idcounter = 0x1100;
    // These two are references and not owned, so they are cleared without freeing.
    st.cmdtarget = nullptr;
    st.popupassoc = nullptr;
    // Freed after the records above, which may still refer to its symbols and atoms.
    if (st.interface) object_free(st.interface);
    st.interface = nullptr;
    sysmenu_deleteallitems(os::menu_appbar());
}

}  // namespace kiv::shell
