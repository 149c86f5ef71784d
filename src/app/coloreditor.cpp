// The Interface Colors editor. The object keeps no colours of its own: each
// attribute reads and writes a theme colour entry or a global style colour in
// place, so every view drawing with them follows.
#include "app/coloreditor.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/preferences.h"
#include "graphics/styles.h"
#include "kernel/class_internal.h"
#include "kiv/atom.h"
#include "kiv/attribute.h"
#include "kiv/attrstate.h"
#include "kiv/class.h"
#include "kiv/dictionary.h"
#include "kiv/hashtab.h"
#include "kiv/jdialog.h"
#include "kiv/jmenu.h"
#include "kiv/legacy.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/registration.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/themes.h"
#include "shell/shell_internal.h"

namespace kiv {
namespace {

struct coloreditor {
    object_header header;
};

// Saving appends this suffix and the menu listing filters by it. Loading adds nothing, so a name
// passed to "loadcolorfile" must already carry it.
constexpr const char *kSuffix = ".kivcolors";

class_record *g_class = nullptr;
// Set once the attributes are on the class. They belong to the class and not to an editor, so a
// second pass would add each of them again.
bool g_attrs_made = false;
// An off attribute's name -> the name of the theme colour it edits.
std::unordered_map<symbol *, symbol *> g_offnames;
// The items "listcolorfiles" last added, by menu item id.
hashtab *g_items = nullptr;

symbol *S(const char *s) { return gensym(s); }
symbol *bound_name() { return S("__coloreditor__"); }

// One getter and setter pair serves many attributes. The attribute's own name is what tells a call
// which colour it is for, so that name must stay equal to the colour's key.
symbol *attr_name(void *attr) { return static_cast<symbol *>(object_method(attr, S("getname"))); }

kiv_err answer_rgba(long *count, atom **atoms, const double *rgba) {
    char alloc = 0;
    if (atom_alloc_array(4, count, atoms, &alloc) != KIV_ERR_NONE) return KIV_ERR_OUT_OF_MEMORY;
    for (int i = 0; i < 4; ++i) atom_setfloat(*atoms + i, rgba[i]);
    *count = 4;
    return KIV_ERR_NONE;
}

// A colour needs all four components: fewer atoms change nothing.
bool read_rgba(long count, atom *atoms, double *rgba) {
    if (count < 4 || !atoms) return false;
    for (int i = 0; i < 4; ++i) rgba[i] = atom_getfloat(atoms + i);
    return true;
}

kiv_err on_get(void *, void *attr, long *count, atom **atoms) {
    t_jcolor *c = jcolor_lookup(attr_name(attr));
    if (!c) return KIV_ERR_GENERIC;
    return answer_rgba(count, atoms, c->on);
}
// Too few atoms still answer KIV_ERR_NONE: the colour stays as it was and the caller sees no
// error.
kiv_err on_set(void *, void *attr, long count, atom *atoms) {
    double rgba[4];
    if (read_rgba(count, atoms, rgba)) jcolor_setcolor(attr_name(attr), rgba);
    return KIV_ERR_NONE;
}

// The "_off" name is no key of the theme table, so it is mapped back to the colour's id here. Null
// means the attribute has no entry.
symbol *off_colour(void *attr) {
    auto it = g_offnames.find(attr_name(attr));
    return it == g_offnames.end() ? nullptr : it->second;
}
kiv_err off_get(void *, void *attr, long *count, atom **atoms) {
    t_jcolor *c = jcolor_lookup(off_colour(attr));
    if (!c) return KIV_ERR_GENERIC;
    return answer_rgba(count, atoms, c->off);
}
kiv_err off_set(void *, void *attr, long count, atom *atoms) {
    double rgba[4];
    if (read_rgba(count, atoms, rgba)) jcolor_setoffcolor(off_colour(attr), rgba);
    return KIV_ERR_NONE;
}

kiv_err style_get(void *, void *attr, long *count, atom **atoms) {
    style_record *g = style_global();
    if (!g) return KIV_ERR_GENERIC;
    return object_attr_getvalueof(g, attr_name(attr), count, atoms);
}
kiv_err style_set(void *, void *attr, long count, atom *atoms) {
    double rgba[4];
    // The parsed rgba serves only as the check for four components. The caller's atoms are passed
    // on with a fixed count of 4, so extra atoms are ignored.
    if (read_rgba(count, atoms, rgba)) style_setdefaultstylecolor(attr_name(attr), 4, atoms);
    return KIV_ERR_NONE;
}

// Adds one colour attribute to g_class, which must be set before this runs. The get and set
// methods hold no colour, so rgba is used only for the text of the "default" entry.
void add_attr(symbol *name, method get, method set, symbol *label, symbol *category, const double *rgba) {
    void *attr = attribute_new(name->name, S("atom"), 0, get, set);
    if (!attr) return;
    class_addattr(g_class, attr);
    atom a;
    atom_setsym(&a, S("rgba"));
    class_attr_addattr_atoms(g_class, name, "style", S("symbol"), 0, 1, &a);
    atom_setsym(&a, label);
    class_attr_addattr_atoms(g_class, name, "label", S("symbol"), 0, 1, &a);
    if (category) {
        atom_setsym(&a, category);
        class_attr_addattr_atoms(g_class, name, "category", S("symbol"), 0, 1, &a);
    }
    char text[128];
    // The default is stored as text to be parsed. Opaque black, {0, 0, 0, 1}, becomes "0.0000
    // 0.0000 0.0000 1.0000".
    std::snprintf(text, sizeof text, "%.4f %.4f %.4f %.4f", rgba[0], rgba[1], rgba[2], rgba[3]);
    class_attr_addattr_parse(g_class, name, "default", S("atom"), 0, text);
}

void add_theme_attrs() {
    auto *table = static_cast<hashtab *>(jcolor_table());
    if (!table) return;
    long count = 0;
    symbol **keys = nullptr;
    hashtab_getkeys(table, &count, &keys);
    for (long i = 0; i < count; ++i) {
        t_jcolor *c = jcolor_lookup(keys[i]);
        if (!c) continue;
        // A missing or empty label falls back to the id, so the inspector row has a text.
        symbol *label = c->label && c->label->name[0] ? c->label : c->id;
        symbol *category = c->category ? symbol_tr(S(quotestring(c->category->name))) : nullptr;
        add_attr(c->id, as_method(&on_get), as_method(&on_set), symbol_tr(label), category, c->on);
        // Colours with this flag get the plain attribute only and no entry in g_offnames.
        if (c->flags & JCOLOR_FLAG_NOOFF) continue;
        // An id "abc" labelled "Abc" gives a second attribute "abc_off" labelled "Abc (off)". The
        // suffix is joined on before translation, so the whole phrase is what symbol_tr looks up.
        std::string off = std::string(c->id->name) + "_off";
        std::string offlabel = std::string(label->name) + " (off)";
        symbol *offname = S(off.c_str());
        add_attr(offname, as_method(&off_get), as_method(&off_set), symbol_tr(S(offlabel.c_str())), category, c->off);
        // off_get and off_set find their colour through this entry. Without it the attribute would
        // exist but reach no colour.
        g_offnames[offname] = c->id;
    }
    if (keys) sysmem_freeptr(keys);
}

// Takes the names and the starting values from a dictionary snapshot of the global style. The
// snapshot is freed at the end, since style_get and style_set go to the live style.
void add_style_attrs() {
    dictionary *d = dictionary_new();
    if (!d) return;
    style_global_todictionary(d);
    long count = 0;
    symbol **keys = nullptr;
    dictionary_getkeys_ordered(d, &count, &keys);
    symbol *category = symbol_tr(S("Style"));
    for (long i = 0; i < count; ++i) {
        if (std::strstr(keys[i]->name, "bgfillcolor_")) continue;  // the parts of a gradient fill
        // Components the entry lacks keep these values: two atoms 0.5 0.2 give {0.5, 0.2, 0, 1}.
        // Atoms past the fourth are dropped.
        double rgba[4] = {0, 0, 0, 1};
        long n = 0;
        atom *av = nullptr;
        if (dictionary_getatoms(d, keys[i], &n, &av) == KIV_ERR_NONE && av)
            for (long k = 0; k < n && k < 4; ++k) rgba[k] = atom_getfloat(av + k);
        add_attr(keys[i], as_method(&style_get), as_method(&style_set), symbol_tr(keys[i]), category, rgba);
    }
    // The keys are released through the dictionary, so this has to come before d is freed.
    if (keys) dictionary_freekeys(d, count, keys);
    object_free(d);
}

// The attributes come from the colour tables as they are when first made.
// The class slot runs before the interface file fills the theme table, so an
// empty table leaves them to the first editor made.
void make_attrs() {
    if (g_attrs_made) return;
    auto *table = static_cast<hashtab *>(jcolor_table());
    // Returning before the flag is set is what lets a later call try again once the table has
    // entries.
    if (!table || hashtab_getsize(table) == 0) return;
    g_attrs_made = true;
    g_offnames.clear();
    add_theme_attrs();
    add_style_attrs();
}

// ---- folders ------------------------------------------------------------------------------------
short interfaces_folder() {
    static short found = -1;
    // -1 means not looked up yet. A failed lookup is stored as 0, so it is not repeated.
    if (found < 0) {
        short path = 0;
        found = interfaces_folder_lookup(&path) == 0 ? path : 0;
    }
    return found;
}

short customized_folder() {
    static short found = -1;
    // Only a folder that was found or made is remembered. Each failure below returns 0 without
    // storing it, so the next call tries again.
    if (found > 0) return found;
    short prefs = 0, sub = 0;
    if (preferences_path("", 1, &prefs) != 0 || !prefs || prefs == short(0xffff)) return 0;
    // The folder is created only when looking it up fails, so an existing one is reused.
    if (path_getpath(prefs, "customized-interfaces", &sub) != 0 &&
        path_createfolder(prefs, "customized-interfaces", &sub) != 0)
        return 0;
    found = sub;
    return found;
}

// A colour file name stays inside its folder: a leaf name only.
bool leaf_name(const std::string &name) {
    // "dark.kivcolors" passes, while "a/b", "c:x" and ".." are refused. Both saving and loading
    // check here before a name reaches the file functions. The empty name is refused too, which is
    // how a load without a usable argument ends.
    return !name.empty() && name.find_first_of("/\\:") == std::string::npos && name != "." && name != "..";
}

// ---- messages -------------------------------------------------------------------------------------
void *coloreditor_new() {
    // Must come before the allocation, so that the first editor is made from a class that already
    // has its colour attributes.
    make_attrs();
    auto *x = static_cast<coloreditor *>(object_alloc(g_class));
    if (!x) return nullptr;
    object_register_unique(S("nobox"), bound_name(), x);
    bound_name()->thing = x;
    return x;
}

// The name must never lead to a freed editor.
void coloreditor_free(coloreditor *x) {
    // A later editor may have taken over the name. Clearing it only when it still points to x
    // keeps that newer binding.
    if (bound_name()->thing == x) bound_name()->thing = nullptr;
}

void *m_title(void *, symbol **out) {
    symbol *t = symbol_tr(S("Interface Colors"));
    if (out) *out = t;
    return t;
}
void *m_toolbarid(void *, symbol **out) {
    if (out) *out = S("coloreditorwindow");
    return S("coloreditorwindow");
}
void *m_customize(void *, void *inspector) {
    if (inspector) object_attr_setfloat(inspector, S("name_width"), 260.0);
    return nullptr;
}

// Asks for a name, gathers the editor's attribute values into a dictionary and writes it to the
// user's folder. With no folder the dialog is not shown, and a cancelled dialog or a refused name
// writes nothing.
void *m_savecolors(coloreditor *x, symbol *, long, atom *, atom *) {
    const short folder = coloreditor_folders().customized();
    if (!folder) return nullptr;
    char full[4096] = "";
    if (path_toabsolutesystempath(folder, "", full) == 0) cpost("path is %s\n", full);
    char *text = nullptr;
    if (!jdialog_showtext("Color Filename", "untitled", 0, &text) || !text) return nullptr;
    const std::string name = text;
    if (!leaf_name(name)) {
        object_error(x, "coloreditor: %s is not a colour file name", name.c_str());
        return nullptr;
    }
    dictionary *d = dictionary_new();
    if (!d) return nullptr;
    long count = 0;
    symbol **names = nullptr;
    object_attr_getnames(x, &count, &names);
    for (long i = 0; i < count; ++i) {
        long n = 0;
        atom *av = nullptr;
        // Reading through the attribute getters yields the live theme and style colours. The atoms
        // are this method's to free, also when the count is 0.
        if (object_attr_getvalueof(object_attr_gettarget(x, names[i]), names[i], &n, &av) == KIV_ERR_NONE && av) {
            if (n > 0) dictionary_appendatoms(d, names[i], n, av);
            sysmem_freeptr(av);
        }
    }
    if (names) sysmem_freeptr(names);
    dictionary_write(d, (name + kSuffix).c_str(), folder);
    object_free(d);
    // Done after the write, since the saved file may be new to the menu built for this command.
    jmenu_command_invalidate(S("loadcolorfile"), nullptr, nullptr);
    return nullptr;
}

// Accepts a symbol or a string object. Anything else, including no argument, gives the empty
// symbol.
symbol *file_argument(long argc, atom *argv) {
    if (argc < 1 || !argv) return S("");
    if (argv[0].tag == atomtype_sym) return argv[0].value.s;
    if (atomisstring(&argv[0]))
        if (const char *t = static_cast<const char *>(object_method(argv[0].value.o, S("getptr")))) return S(t);
    return S("");
}

void *m_loadcolorfile(coloreditor *x, symbol *, long argc, atom *argv, atom *) {
    symbol *name = file_argument(argc, argv);
    if (!leaf_name(name->name)) return nullptr;
    dictionary *d = nullptr;
    // The delivered folder wins over the user's.
    for (short folder : {coloreditor_folders().interfaces(), coloreditor_folders().customized()}) {
        // Once one folder has yielded a dictionary the remaining one is skipped.
        if (!folder || d) continue;
        // A failed read resets d, so the next folder is still tried and no pointer left by the
        // failure is used.
        if (dictionary_read(name->name, folder, &d) != KIV_ERR_NONE) d = nullptr;
    }
    if (!d) return nullptr;
    long count = 0;
    symbol **keys = nullptr;
    dictionary_getkeys_ordered(d, &count, &keys);
    for (long i = 0; i < count; ++i) {
        // Keys that name no attribute of the editor are passed over, so a file may hold colours
        // that do not exist here. Colours missing from the file keep their present values.
        if (!object_attr_get(x, keys[i])) continue;
        long n = 0;
        atom *av = nullptr;
        // Goes through the attribute setters, which write the theme or style colour in place. An
        // entry with fewer than four atoms therefore changes nothing.
        if (dictionary_getatoms(d, keys[i], &n, &av) == KIV_ERR_NONE) object_attr_setvalueof(x, keys[i], n, av);
    }
    if (keys) dictionary_freekeys(d, count, keys);
    object_free(d);
    return nullptr;
}

long not_colour_file(uint32_t, const char *name, short) { return std::strstr(name, kSuffix) ? 0 : 1; }

void *listcolorfiles(void *, t_menu *menu, t_command *command) {
    const short interfaces = coloreditor_folders().interfaces();
    const short customized = coloreditor_folders().customized();
    // The table is replaced once per call, before the command is checked, then shared by both
    // folders and all the menus handled below.
    if (g_items) object_free(g_items);
    g_items = hashtab_new(0);
    if (!command) return nullptr;
    // The menu given, or else every menu that shows the command.
    std::vector<t_menu *> menus;
    if (menu) menus.push_back(menu);
    else if (command->menus) menus = *command->menus;
    for (t_menu *m : menus) {
        jmenu_removecommand(m, command);
        // ".kivcolors" is no registered file type, so the item texts keep it and
        // choosing an item loads the file of that name.
        if (interfaces) jmenu_enumerate_path(m, command, interfaces, 0, &not_colour_file, 0, g_items, nullptr);
        // The append flag keeps the items just added from the delivered folder.
        if (customized)
            jmenu_enumerate_path(m, command, customized, JMENU_ENUM_APPEND, &not_colour_file, 0, g_items, nullptr);
    }
    return nullptr;
}

}  // namespace

// Saving, loading and listing all take their folders from here. The reference is to one shared,
// changeable object, so replacing a function pointer redirects all three.
ColorEditorFolders &coloreditor_folders() {
    static ColorEditorFolders f{&interfaces_folder, &customized_folder};
    return f;
}

void coloreditor_initclass() {
    if (g_class) return;
    class_record *c = class_new("coloreditor", as_method(&coloreditor_new), as_method(&coloreditor_free),
                                long(sizeof(coloreditor)), nullptr, 0);
    if (!c) return;
    // Set before make_attrs, which adds to g_class. It also makes further calls return at once,
    // while a failed class_new leaves it null and a later call can try again.
    g_class = c;
    class_addmethod(c, as_method(&m_title), "inspector_title", atomtype_cant, 0);
    class_addmethod(c, as_method(&m_customize), "inspector_customize", atomtype_cant, 0);
    class_addmethod(c, as_method(&m_toolbarid), "inspector_toolbarid", atomtype_cant, 0);
    class_addmethod(c, as_method(&m_savecolors), "savecolors", atomtype_gimmeback, 0);
    class_addmethod(c, as_method(&m_loadcolorfile), "loadcolorfile", atomtype_gimmeback, 0);
    make_attrs();
    class_register(S("nobox"), c);
}

method coloreditor_handler(const char *name) {
    return std::strcmp(name, "listcolorfiles") == 0 ? as_method(&listcolorfiles) : nullptr;
}

}  // namespace kiv
