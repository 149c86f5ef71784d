// The colour palettes: user palettes kept in the simple preferences under
// "userpalettes", palette files (".kivpalette", swatch form) and patchers
// (".kivpat", read as colour lists: every box with a "bgcolor" is a colour,
// a box whose "varname" is "label" names the palette) from the "palettes"
// folders, two read-only palettes of the parameter colours and "Style
// Colors" from the global style.
#include "objects/palettes.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/filedialogs.h"
#include "app/preferences.h"
#include "files/packages.h"
#include "graphics/styles.h"
#include "kernel/services.h"
#include "kiv/atom.h"
#include "kiv/atomarray.h"
#include "kiv/attribute.h"
#include "kiv/attrstate.h"
#include "kiv/dictionary.h"
#include "kiv/filetypes.h"
#include "kiv/linklist.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "data/dictionary.h"

namespace kiv {

namespace {

// Builds one ordered list of palette dictionaries and serves it by index for naming, editing,
// importing and exporting. palettes_init fills it with the user palettes, then the folder files,
// then the parameter and style colours, and that order fixes the indices. Palettes come in two
// shapes: the swatch form holds "usercolors", an array of dictionaries, one per swatch; the
// colour-list form holds "colors", a flat run of four floats per colour, with a "count". The list
// itself only borrows its pointers: user palettes belong to g_user and the others to g_owned, and
// the reset frees them through those owners.
symbol *S(const char *s) { return gensym(s); }

// Entries are only added at the end, so an index stays good until palettes_reset_for_tests empties
// the list.
std::vector<dictionary *> g_list;
// Holds the user palettes under "palettes". The list entries made by append_user point inside it,
// so it must not be freed or replaced while the list is in use.
dictionary *g_user = nullptr;
bool g_built = false;

// The position of a name is the position of its colour: name i fills atoms 4i to 4i+3 of "colors"
// in make_vuro, so inserting a name shifts the colours after it.
const char *const kVuro1[] = {
    "surface_bg", "control_bg", "control_text_bg", "control_fg", "control_fg_on", "control_fg_off",
    "control_selection", "control_zombie", "value_arc", "value_bar", "active_automation", "inactive_automation",
    "macro_assigned", "contrast_frame", "key_assignment", "midi_assignment", "macro_assignment",
    "assignment_text_bg", "control_fg_zombie", "value_arc_zombie", "numbox_triangle", "macro_title", "selection",
    "led_bg", "meter_bg", "surface_frame", "control_fg_off_zombie", "control_fg_on_zombie", "focus_frame",
    "dial_triangle"};
const char *const kVuro2[] = {"dial_fg", "dial_needle", "dial_fg_zombie", "dial_needle_zombie",
                              "control_text_zombie", "control_text_selection", "control_fill_handle", "lcd_bg",
                              "lcd_frame", "lcd_control_fg", "lcd_control_fg_alt", "lcd_control_fg_zombie",
                              "freeze_color"};

// The swatch dictionaries of a swatch-form palette (borrowed), or false.
bool swatches(dictionary *palette, long *count, atom **atoms) {
    *count = 0;
    *atoms = nullptr;
    // A null palette, a missing "usercolors" and an empty array all give false, so callers that
    // get true have at least one atom to read.
    return palette && dictionary_getatoms(palette, S("usercolors"), count, atoms) == KIV_ERR_NONE && *count > 0;
}

dictionary *swatch_at(dictionary *palette, long index) {
    long n = 0;
    atom *av = nullptr;
    // An index outside 0..n-1 gives null, and so does a colour-list palette, which has no
    // "usercolors" at all. The bound is the real array length, not kPaletteSwatches, since a file
    // may hold another number.
    if (index < 0 || !swatches(palette, &n, &av) || index >= n) return nullptr;
    void *o = atom_getobj(av + index);
    // The class is compared before the cast because an atom read from a file or the preferences
    // may hold some other object. Symbols from gensym are unique per text, so comparing pointers
    // is enough.
    return o && object_classname(o) == S("dictionary") ? kiv::as_dictionary(o) : nullptr;
}

void make_default_user() {
    g_user = dictionary_new();
    atomarray *arr = atomarray_new(0, nullptr);
    atomarray_flags(arr, 1);
    for (long i = 1; i <= 3; ++i) {
        char label[64];
        std::snprintf(label, sizeof label, "user palette %ld", i);
        dictionary *p = dictionary_new();
        palette_newuser(p, label);
        atom a;
        atom_setobj(&a, p);
        atomarray_appendatom(arr, &a);
    }
    dictionary_appendatomarray(g_user, S("palettes"), arr);
}

// The user palettes from the simple preferences when they hold a well-formed
// copy (three swatch-form palettes); otherwise the default three.
void read_user() {
    dictionary *prefs = simpleprefs_dictionary();
    void *stored = nullptr;
    if (prefs && dictionary_getdictionary(prefs, S("userpalettes"), &stored) == KIV_ERR_NONE && stored) {
        // A clone is kept, so later edits of the swatches and the free in the reset do not touch
        // the dictionary held by the preferences.
        dictionary *copy = dictionary_clone(static_cast<dictionary *>(stored));
        long n = 0;
        atom *av = nullptr;
        bool ok = copy && dictionary_getatoms(copy, S("palettes"), &n, &av) == KIV_ERR_NONE && n > 0;
        // The loop stops at the first entry that is not a dictionary with swatches, and one such
        // entry rejects the whole copy. Any number of palettes from one up is accepted.
        for (long i = 0; ok && i < n; ++i) {
            void *o = atom_getobj(av + i);
            long c = 0;
            atom *sw = nullptr;
            ok = o && object_classname(o) == S("dictionary") && swatches(kiv::as_dictionary(o), &c, &sw);
        }
        if (ok) {
            g_user = copy;
            return;
        }
        // A rejected clone has no other owner yet, so it is freed here before the defaults replace
        // it.
        if (copy) object_free(copy);
    }
    make_default_user();
}

void append_user() {
    long n = 0;
    atom *av = nullptr;
    if (dictionary_getatoms(g_user, S("palettes"), &n, &av) != KIV_ERR_NONE) return;
    // These pointers go into g_list but not into g_owned: they are freed with g_user, and listing
    // them as owned would free them twice.
    for (long i = 0; i < n; ++i)
        if (dictionary *d = kiv::atom_dictionary(av + i)) g_list.push_back(d);
}

// A palette the list owns (freed by palettes_reset_for_tests), unlike the user palettes.
std::vector<dictionary *> g_owned;

void append_owned(dictionary *d) {
    g_list.push_back(d);
    g_owned.push_back(d);
}

void read_palette_file(const char *name, short path) {
    dictionary *d = nullptr;
    if (dictionary_read(name, path, &d) != KIV_ERR_NONE || !d) return;
    // Only the swatch form is accepted from a palette file. A dictionary without "usercolors" is
    // freed here, as nothing else holds it.
    if (dictionary_hasentry(d, S("usercolors")))
        append_owned(d);
    else
        object_free(d);
}

void read_folder(short path) {
    void *it = path_openfolder(path);
    if (!it) return;
    char name[512];
    uint32_t type = 0;
    while (path_foldernextfile(it, &type, name, 0)) {
        // The extension may stand anywhere in the name. The order of the two tests does not
        // matter: ".kivpalette" has an "l" where ".kivpat" has its "t", so it never matches the
        // first.
        if (std::strstr(name, ".kivpat"))
            palettes_readpatcher(name, path);
        else if (std::strstr(name, ".kivpalette"))
            read_palette_file(name, path);
    }
    path_closefolder(it);
}

void make_vuro(const char *label, const char *const *names, long count) {
    dictionary *d = dictionary_new();
    dictionary_appendsym(d, S("label"), symbol_tr(S(label)));
    dictionary_appendlong(d, S("count"), count);
    std::vector<atom> colours(size_t(count) * 4);
    for (long i = 0; i < count; ++i) {
        // Opaque black is preset, so a name for which the lookup writes nothing still gives a
        // usable colour.
        double rgba[4] = {0, 0, 0, 1};
        services().parameters.object_parameter_color_get(S(names[i]), rgba);
        for (int k = 0; k < 4; ++k) atom_setfloat(&colours[size_t(i * 4 + k)], rgba[k]);
    }
    dictionary_appendatoms(d, S("colors"), long(colours.size()), colours.data());
    dictionary_appendlong(d, S("readonly"), 1);
    append_owned(d);
}

void fill_style_colors(dictionary *palette) {
    void *style = style_global();
    if (!style) return;
    long n = 0;
    symbol **names = nullptr;
    object_attr_getnames(style, &n, &names);
    long next = 0;
    // Here i walks the attributes while next counts only the colours taken, so skipped attributes
    // leave no gaps in the swatches. The walk ends once all 30 swatches are filled.
    for (long i = 0; i < n && next < kPaletteSwatches; ++i) {
        if (object_attr_attr_getsym(style, names[i], S("style")) != S("rgba")) continue;
        double rgba[4] = {0, 0, 0, 1};
        // Three values are enough, because the preset alpha of 1 then stays in place; fewer skip
        // the attribute without using up a swatch.
        if (object_attr_getdouble_array(style, names[i], 4, rgba) < 3) continue;
        palette_setswatchcolor(palette, next++, rgba);
    }
    if (names) sysmem_freeptr(names);
}

}  // namespace

void palette_newuser(dictionary *d, const char *label) {
    if (!d) return;
    dictionary_appendsym(d, S("label"), S(label ? label : ""));
    atomarray *arr = atomarray_new(0, nullptr);
    atomarray_flags(arr, 1);
    // The swatches are empty but must exist as dictionaries: swatch_at finds nothing to write to
    // otherwise, and read_user would reject a stored palette whose array is empty.
    for (long i = 0; i < kPaletteSwatches; ++i) {
        atom a;
        atom_setobj(&a, dictionary_new());
        atomarray_appendatom(arr, &a);
    }
    dictionary_appendatomarray(d, S("usercolors"), arr);
}

void palette_setswatchcolor(dictionary *palette, long index, const double *rgba) {
    dictionary *sw = swatch_at(palette, index);
    if (!sw || !rgba) return;
    atom info[11];
    // The colour is written twice, to atoms 0-3 and again to 4-7. For red, 1 0 0 1 gives 1 0 0 1 1
    // 0 0 1, followed by the three fixed atoms 8 to 10.
    for (int k = 0; k < 4; ++k) {
        atom_setfloat(&info[k], rgba[k]);
        atom_setfloat(&info[k + 4], rgba[k]);
    }
    atom_setsym(&info[8], S("mix with black"));
    atom_setlong(&info[9], 0);
    atom_setfloat(&info[10], 0);
    dictionary_appendatomarray(sw, S("colorinfo"), atomarray_new(11, info));
}

bool palettes_readpatcher(const char *filename, short path) {
    dictionary *file = nullptr;
    if (dictionary_read(filename, path, &file) != KIV_ERR_NONE || !file) return false;
    void *patcher = nullptr;
    long n = 0;
    atom *boxes = nullptr;
    // Both failures happen before the palette is created, so only the file dictionary has to be
    // freed.
    if (dictionary_getdictionary(file, S("patcher"), &patcher) != KIV_ERR_NONE || !patcher ||
        dictionary_getatoms(static_cast<dictionary *>(patcher), S("boxes"), &n, &boxes) != KIV_ERR_NONE) {
        object_free(file);
        return false;
    }
    dictionary *palette = dictionary_new();
    std::vector<atom> colours;
    long count = 0;
    for (long i = 0; i < n; ++i) {
        void *entry = atom_getobj(boxes + i);
        void *box = nullptr;
        if (!entry || object_classname(entry) != S("dictionary") ||
            dictionary_getdictionary(kiv::as_dictionary(entry), S("box"), &box) != KIV_ERR_NONE || !box)
            continue;
        auto *b = static_cast<dictionary *>(box);
        long c = 0;
        atom *av = nullptr;
        if (dictionary_getatoms(b, S("bgcolor"), &c, &av) == KIV_ERR_NONE) {
            double rgba[4] = {1, 1, 1, 1};
            // Missing green or blue count as 0, a missing alpha as 1; a value that is no number as all white.
            bool numbers = c >= 1;
            // Only the atoms present are checked, up to four, and further ones are ignored. An
            // empty "bgcolor" has c = 0, so numbers starts false and the colour stays white.
            for (long k = 0; k < c && k < 4; ++k)
                numbers = numbers && (av[k].tag == atomtype_long || av[k].tag == atomtype_float);
            if (numbers) {
                // For example, a "bgcolor" of 0.5 0.25 has c = 2 and becomes 0.5 0.25 0 1.
                rgba[0] = atom_getfloat(av);
                rgba[1] = c > 1 ? atom_getfloat(av + 1) : 0;
                rgba[2] = c > 2 ? atom_getfloat(av + 2) : 0;
                rgba[3] = c > 3 ? atom_getfloat(av + 3) : 1;
            }
            for (double v : rgba) {
                atom a;
                atom_setfloat(&a, v);
                colours.push_back(a);
            }
            ++count;
            // A box with a "bgcolor" is done here, so it counts as a colour even when its
            // "varname" is "label".
            continue;
        }
        symbol *varname = nullptr;
        if (dictionary_getsym(b, S("varname"), &varname) == KIV_ERR_NONE && varname == S("label")) {
            symbol *text = nullptr;
            dictionary_getsym(b, S("text"), &text);
            // An empty or missing text gets a unique symbol instead of an empty label. With no
            // label box at all, "label" stays absent and palettes_getname falls back to
            // "filename".
            dictionary_appendsym(palette, S("label"), text && text->name[0] ? text : symbol_unique());
        }
    }
    dictionary_appendatoms(palette, S("colors"), long(colours.size()), colours.data());
    dictionary_appendlong(palette, S("count"), count);
    dictionary_appendsym(palette, S("filename"), S(filename));
    dictionary_appendlong(palette, S("readonly"), 1);
    append_owned(palette);
    object_free(file);
    return true;
}

void palettes_init() {
    // A second call would append every palette again and replace g_user under the pointers already
    // listed.
    if (g_built) return;
    g_built = true;
    read_user();
    append_user();
    if (linklist *l = packages_createsubpathlist("palettes", 1)) {
        // The list carries folder path numbers stored as pointer values, hence the cast through
        // intptr_t back to short.
        for (long i = 0, n = linklist_getsize(l); i < n; ++i)
            read_folder(short(reinterpret_cast<intptr_t>(linklist_getindex(l, i))));
        object_free(l);
    }
    make_vuro("Vuro Colors 1", kVuro1, long(std::size(kVuro1)));
    make_vuro("Vuro Colors 2", kVuro2, long(std::size(kVuro2)));
    dictionary *style = dictionary_new();
    // The swatches must be made before fill_style_colors runs, because palette_setswatchcolor only
    // fills dictionaries that already exist.
    palette_newuser(style, "Style Colors");
    dictionary_appendlong(style, S("readonly"), 1);
    fill_style_colors(style);
    append_owned(style);
}

long palettes_count() { return long(g_list.size()); }

dictionary *palettes_get(long index) {
    return index >= 0 && index < palettes_count() ? g_list[size_t(index)] : nullptr;
}

dictionary *palettes_user() { return g_user; }

symbol *palettes_getname(long index) {
    dictionary *d = palettes_get(index);
    symbol *s = nullptr;
    if (d && dictionary_getsym(d, S("label"), &s) == KIV_ERR_NONE && s) return s;
    if (d && dictionary_getsym(d, S("filename"), &s) == KIV_ERR_NONE && s) return s;
    return S("");
}

void palettes_getnames(long *count, symbol ***names) {
    *count = 0;
    *names = nullptr;
    if (g_list.empty()) return;
    *names = static_cast<symbol **>(sysmem_newptr(long(sizeof(symbol *) * g_list.size())));
    // The count is still 0 here, so a failed allocation gives the caller the same result as an
    // empty list.
    if (!*names) return;
    for (long i = 0; i < palettes_count(); ++i) (*names)[i] = palettes_getname(i);
    *count = palettes_count();
}

long palettes_isreadonly(long index) {
    int64_t v = 0;
    if (dictionary *d = palettes_get(index)) dictionary_getdeflong(d, S("readonly"), &v, 0);
    return long(v);
}

bool palettes_storecolorinfo(long palette, void *grid, long index) {
    dictionary *d = palettes_get(palette);
    // The "readonly" entry alone decides this, so a palette file from a folder or an import can be
    // changed too when it lacks that entry.
    if (!d || !grid || palettes_isreadonly(palette)) return false;
    dictionary *sw = swatch_at(d, index);
    if (!sw) return false;
    long n = 0;
    atom *av = nullptr;
    object_method(grid, S("getcolorinfo"), reinterpret_cast<void *>(intptr_t(index)), &n, &av);
    // No colour information from the grid means the swatch was cleared, so the old entry is
    // removed and the function still returns true.
    if (n > 0 && av)
        dictionary_appendatomarray(sw, S("colorinfo"), atomarray_new(n, av));
    else
        dictionary_deleteentry(sw, S("colorinfo"));
    // The grid hands over the array it returned through av, so it is freed here on both branches.
    if (av) sysmem_freeptr(av);
    return true;
}

void palettes_import() {
    char name[512] = "";
    short path = 0;
    uint32_t type = 0;
    const uint32_t types[1] = {symbol_tofourcc(S("kvPL"))};
    if (open_dialog(name, &path, &type, types, 1) != 0) return;
    // The new palette lands at the end, behind the style colours, so existing indices do not move.
    // A file that cannot be read or has no "usercolors" leaves the list as it was.
    read_palette_file(name, path);
}

void palettes_export(long index) {
    dictionary *d = palettes_get(index);
    if (!d) return;
    char name[512];
    sprintf_tr(name, "%s", "untitled");
    short path = 0;
    uint32_t type = 0;
    const uint32_t types[1] = {symbol_tofourcc(S("kvPL"))};
    if (saveasdialog_extended(name, &path, &type, types, 1) != 0) return;
    dictionary *copy = dictionary_new();
    // The label is changed on a copy, so the palette in the list keeps its own name.
    dictionary_clone_to_existing(d, copy);
    std::string label = name;
    // Only the last extension is cut: "my.reds.kivpalette" gives the label "my.reds".
    if (size_t dot = label.rfind('.'); dot != std::string::npos) label.erase(dot);
    dictionary_appendsym(copy, S("label"), S(label.c_str()));
    dictionary_write(copy, name, path);
    object_free(copy);
}

void palettes_reset_for_tests() {
    // g_list is not walked for freeing, since it mixes owned palettes with user palettes that go
    // with g_user below.
    for (dictionary *d : g_owned) object_free(d);
    g_owned.clear();
    g_list.clear();
    if (g_user) object_free(g_user);
    g_user = nullptr;
    g_built = false;
}

}  // namespace kiv
