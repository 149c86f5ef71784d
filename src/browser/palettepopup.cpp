// The object palette: a window titled "Palette" that shows the classes of up
// to six categories as a grid of icons (`svgcolor` boxes), with a row of tabs
// when there are several. Hovering an icon names the class (with its insert
// shortcut); clicking it sends the target `insertincenter 1 <class>`.
// `palettepopup` (box namespace) is the controller: a double-click builds and
// shows the window; hiding the window frees it. Its three inputs (definition,
// command, target) are set by whoever configures it (palettepopup_configure).
// `webtest` (box namespace) holds nothing and does nothing.
// Main thread only.
#include "browser/palettepopup.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "app/preferences.h"
#include "kernel/class_internal.h"
#include "kiv/atom.h"
#include "kiv/attribute.h"
#include "kiv/dicthelpers.h"
#include "kiv/dictionary.h"
#include "kiv/jbox.h"
#include "kiv/jfont.h"
#include "kiv/jmenu.h"
#include "kiv/jpatcher.h"
#include "kiv/object.h"
#include "kiv/qelem.h"
#include "kiv/registration.h"
#include "kiv/string.h"
#include "kiv/symbol.h"
#include "kiv/themes.h"
#include "shell/shell_internal.h"

namespace kiv {

namespace {

symbol *S(const char *s) { return gensym(s); }
bool valid(void *o) { return o && object_is_valid(o); }

constexpr int kMaxCategories = 6;
long g_lasttab = 0;  // the last palette tab, program-wide

// build fills the window fields, `items`, `names` and `count`; layout derives sizes and positions
// from them; free_window or the window's own `free` empties them. The boxes belong to the window,
// so the pointers here are only borrowed. object_alloc runs no C++ constructors, which is why the
// two containers are held by pointer.
struct t_palettepopup {
    object_header header;
    dictionary *definition;  // not owned
    symbol *command;
    void *target;
    void *window;
    void *view;
    std::array<std::vector<void *>, kMaxCategories> *items;
    std::vector<symbol *> *names;  // category names, translated
    long count;                    // categories
    long current;
    long largest;
    long rows, columns;
    double width, height;
    double tabx[kMaxCategories], tabw[kMaxCategories];
    void *nametext, *desctext, *line1, *line2;
    void *labels[kMaxCategories];
    void *clicks[kMaxCategories];
};

struct t_webtest {
    object_header header;
};

class_record *g_class = nullptr;
class_record *g_webtest = nullptr;

// Falls back to Arial when the system font name is missing or empty, so callers always have a name
// to put into the box text.
std::string interface_font() {
    char buf[256] = "";
    const char *f = systemfontname(buf, sizeof buf);
    return f && *f ? f : "Arial";
}

// Null and deleted boxes are ignored, so layout can place every slot without asking whether it
// exists, such as the click areas that a single category does not have.
void place(void *box, double x, double y, double w, double h) {
    if (!valid(box)) return;
    double r[4] = {x, y, w, h};
    object_attr_setdouble_array(box, S("patching_rect"), 4, r);
}

void set_text(void *box, symbol *text) {
    if (!valid(box)) return;
    atom a;
    atom_setsym(&a, text ? text : S(""));
    object_method_typed(box, S("set"), 1, &a, nullptr);
}

// Opaque black is set beforehand and remains for any component the lookup does not write.
void theme_color(const char *name, double out[4]) {
    out[0] = out[1] = out[2] = 0;
    out[3] = 1;
    jcolor_getcolor(S(name), out, nullptr);
}

// A class name may be a symbol or a `string` object, whose text is interned. Other atoms give
// null, and class_list drops those.
symbol *atom_name(const atom &a) {
    if (a.tag == atomtype_sym) return a.value.s;
    if (a.tag == atomtype_obj && a.value.o && object_classname(a.value.o) == S("string"))
        return S(string_getptr(static_cast<string *>(a.value.o)));
    return nullptr;
}

std::vector<symbol *> class_list(dictionary *category, const char *key) {
    std::vector<symbol *> out;
    long n = 0;
    atom *av = nullptr;
    if (dictionary_getatoms(category, S(key), &n, &av) != KIV_ERR_NONE) return out;
    for (long i = 0; i < n; i++)
        if (symbol *s = atom_name(av[i])) out.push_back(s);
    return out;
}

// Entries that are not dictionaries are skipped, so tab numbers count only the usable categories
// and may differ from positions in the definition. A null definition gives an empty list, and
// build then makes a window without icons.
std::vector<dictionary *> categories(dictionary *def) {
    std::vector<dictionary *> out;
    long n = 0;
    atom *av = nullptr;
    if (!def || dictionary_getatoms(def, S("categories"), &n, &av) != KIV_ERR_NONE) return out;
    for (long i = 0; i < n; i++)
        if (av[i].tag == atomtype_obj && av[i].value.o && object_classname(av[i].value.o) == S("dictionary"))
            out.push_back(static_cast<dictionary *>(av[i].value.o));
    return out;
}

// With one category the grid follows the icons really made; with several it follows the largest
// class list, so the window keeps its size when the tab changes.
void grid_size(t_palettepopup *x) {
    palettepopup_gridsize(x->count, x->count < 2 ? long((*x->items)[0].size()) : 0, x->largest, &x->rows,
                          &x->columns, &x->width, &x->height);
}

double text_width(symbol *text) {
    // Weight 1 and size 11.6 match the bold 11.6 labels that build makes; the measured width would
    // not fit them if either changed alone.
    jfont *f = jfont_create(interface_font().c_str(), 0, 1, 11.6);
    double w = 0, h = 0;
    if (f) {
        jfont_text_measure(f, text ? text->name : "", &w, &h);
        jfont_destroy(f);
    }
    return w;
}

// Run again after each change of tab. `tabs` is true only while building: tab positions depend on
// the names and the width, not on the selected tab, so select_tab reuses the stored tabx and tabw.
void layout(t_palettepopup *x, bool tabs) {
    grid_size(x);
    if (valid(x->window)) {
        double r[4] = {0, 0, 0, 0};
        // The rectangle is read first, so that only the size changes and the window stays where
        // the user put it.
        object_attr_getdouble_array(x->window, S("rect"), 4, r);
        r[2] = x->width;
        r[3] = x->height;
        object_attr_setdouble_array(x->window, S("rect"), 4, r);
    }
    // The tab row takes 33 pixels above the grid and exists only with two categories or more.
    const double top = x->count >= 2 ? 33 : 0;
    const long cat = x->count < 2 ? 0 : x->current;
    if (cat < kMaxCategories) {
        const auto &icons = (*x->items)[size_t(cat)];
        for (size_t i = 0; i < icons.size(); i++) {
            // Cells are 32 pixels with 24 pixel icons. With 15 columns, icon 18 falls in row 1,
            // column 3, at x 108 and y 44, or y 77 below tabs. The test for zero columns avoids a
            // division by zero when all categories are empty.
            const long row = x->columns ? long(i) / x->columns : 0, col = x->columns ? long(i) % x->columns : 0;
            place(icons[i], double(col) * 32 + 12, double(row) * 32 + 12 + top, 24, 24);
        }
    }
    // The y of the separating line and the hover text. It lies 32 above the bottom edge: two rows
    // without tabs give 81 in a window 113 high. m_notify repeats this sum, so the two must change
    // together.
    const double e = double(x->rows) * 32 + 17 + top;
    place(x->line1, 0, e, x->width, x->height);
    place(x->nametext, 8, e, 100, 0);
    place(x->desctext, 108, e, x->width - 108, 0);
    if (tabs && x->count > 0) {
        double sum = 0;
        std::vector<double> widths;
        for (long j = 0; j < x->count && j < kMaxCategories; j++) {
            widths.push_back(text_width((*x->names)[size_t(j)]));
            sum += widths.back() + 6;
        }
        // Spreads the free width between the tabs. At width 240 with texts 40 and 60 wide, sum is
        // 112 and gap 115: the tabs start at 8 and 166, and the second ends at 229. One category
        // has no gap to share, and the test also avoids dividing by zero.
        const double gap = x->count >= 2 ? (x->width - 16 - sum) / double(x->count - 1) + 3 : 0;
        // A single category has no tab row, so its name goes into the strip below the grid, where
        // the hover text also appears.
        const double y = x->count >= 2 ? 5 : e;
        double tx = 8;
        for (long j = 0; j < x->count && j < kMaxCategories; j++) {
            const double w = widths[size_t(j)] + 3;
            set_text(x->labels[j], (*x->names)[size_t(j)]);
            place(x->labels[j], tx, y, w, 30);
            place(x->clicks[j], tx, y, w, 30);
            x->tabx[j] = tx;
            x->tabw[j] = w;
            tx += gap + w;
        }
    }
    // Underlines the selected tab. The positions must already be stored, so the first layout after
    // a build has to be one with `tabs` true.
    if (x->count >= 2) place(x->line2, x->tabx[x->current] + 2, 25, x->tabw[x->current], 3);
}

// The message takes eight numbers: the colour to replace, then the theme colour that replaces it.
void remap(void *icon, const char *message, const double from[4], const char *theme) {
    double to[4];
    theme_color(theme, to);
    atom a[8];
    for (int i = 0; i < 4; i++) {
        atom_setfloat(&a[i], from[i]);
        atom_setfloat(&a[4 + i], to[i]);
    }
    object_method_typed(icon, S(message), 8, a, nullptr);
}

// Makes every box off screen at -100, -100; layout then moves the ones to be seen. Icons of the
// tabs not selected simply stay out there.
void build(t_palettepopup *x) {
    symbol *title = symbol_tr(S("Palette"));
    dictionary *d = dictionary_new();
    if (!d) return;
    const double rect0[4] = {200, 200, 600, 400};
    atom a[4];
    for (int i = 0; i < 4; i++) atom_setfloat(&a[i], rect0[i]);
    dictionary_appendatoms(d, S("defrect"), 4, a);
    dictionary_appendsym(d, S("title"), title);
    dictionary_appendlong(d, S("presentation"), 0);
    dictionary_appendlong(d, S("toolbarvisible"), 0);
    dictionary_appendlong(d, S("noedit"), 1);
    atom pd;
    atom_setobj(&pd, d);
    x->window = object_new_typed(S("nobox"), S("jpatcher"), 1, &pd);
    // The dictionary is needed only while the patcher is created, so it is freed before the result
    // is checked and neither path leaks it.
    object_free(d);
    if (!x->window) return;
    object_attr_setlong(x->window, S("locked"), 1);
    object_attr_setlong(x->window, S("enablehscroll"), 0);
    object_attr_setlong(x->window, S("enablevscroll"), 0);
    // Attaching lets m_notify hear the window's `free`, which is how the stored pointers get
    // dropped if something else closes it.
    object_attach_byptr_register(x, x->window, S("nobox"));
    jcolor_linkcolor(x->window, S("formatpalette_background"), S("locked_bgcolor"));

    const std::string font = interface_font();
    x->nametext = newobject_sprintf(x->window,
                                    "@kivclass comment @patching_rect -100 -100 1 1 @fontsize 11.6 @fontname \"%s\" "
                                    "@fontface bold @text \"\"",
                                    font.c_str());
    x->desctext = newobject_sprintf(
        x->window, "@kivclass comment @patching_rect -100 -100 1 1 @fontsize 11.6 @fontname \"%s\" @text \"\"",
        font.c_str());
    for (void *t : {x->nametext, x->desctext})
        if (t) jcolor_linkcolor(t, S("kivwindow_posttext"), S("textcolor"));
    x->line1 = newobject_sprintf(x->window, "@kivclass live.line @patching_rect -100 -100 1 1");
    x->line2 = newobject_sprintf(x->window, "@kivclass live.line @patching_rect -100 -100 1 1 @border 2");
    for (void *l : {x->line1, x->line2})
        if (l) jcolor_linkcolor(l, S("toolbar_disabled_active"), S("linecolor"));

    const std::vector<dictionary *> cats = categories(x->definition);
    x->count = long(cats.size());
    x->current = 0;
    x->largest = 0;
    const double white[4] = {1, 1, 1, 1}, black[4] = {0, 0, 0, 1};
    for (long i = 0; i < x->count; i++) {
        symbol *name = nullptr;
        dictionary_getsym(cats[size_t(i)], S("name"), &name);
        x->names->push_back(symbol_tr(name ? name : S("")));
        std::vector<symbol *> classes = class_list(cats[size_t(i)], "primary_classes");
        // Secondary classes follow the primary ones in the same list, so they come later in the
        // grid.
        for (symbol *s : class_list(cats[size_t(i)], "secondary_classes")) classes.push_back(s);
        x->largest = std::max(x->largest, long(classes.size()));
        // Such a category still counts in `count`, `names` and `largest`, so loops over the fixed
        // arrays need the kMaxCategories bound as well as `count`.
        if (i >= kMaxCategories) continue;  // no list: its icons are not kept
        for (symbol *c : classes) {
            void *icon = newobject_sprintf(x->window,
                                           "@kivclass svgcolor @patching_rect -100 -100 1 1 @filename %s.svg "
                                           "@dataname %s @dataindex %ld",
                                           c->name, c->name, i);
            if (!icon) continue;
            remap(icon, "remap_global", white, "formatpalette_background");
            remap(icon, "remap_off", black, "toolbar_enabled_off");
            remap(icon, "remap_mouseover", black, "toolbar_active_unique");
            // The attachment brings the icon's mouse messages to m_notify, and free_window must
            // undo it.
            object_attach_byptr_register(x, icon, S("nobox"));
            (*x->items)[size_t(i)].push_back(icon);
        }
    }
    double off[4];
    theme_color("toolbar_enabled_off", off);
    for (long j = 0; j < x->count && j < kMaxCategories; j++) {
        // With one category there is nothing to switch to, so its click slot stays null.
        if (x->count >= 2) {
            x->clicks[j] = newobject_sprintf(x->window, "@kivclass clickscreen @patching_rect -100 -100 1 1");
            // As listener, the controller receives clickscreen_mousedown and tells the tabs apart
            // by the click area's pointer.
            if (x->clicks[j]) object_attr_setobj(x->clicks[j], S("listener"), x);
        }
        x->labels[j] = newobject_sprintf(x->window,
                                         "@kivclass comment @patching_rect -100 -100 1 1 @fontsize 11.6 @fontname "
                                         "\"%s\" @fontface bold @text \"\" @textcolor %.2f %.2f %.2f %.2f",
                                         font.c_str(), off[0], off[1], off[2], off[3]);
    }
    // A click area lies over its label.
    for (long j = 0; j < x->count && j < kMaxCategories; j++)
        if (x->clicks[j]) {
            atom b;
            atom_setobj(&b, x->clicks[j]);
            object_method_typed(x->window, S("bringtofront"), 1, &b, nullptr);
        }
    // The first layout computes x->width and x->height, which the default rectangle below needs.
    layout(x, true);
    double def[4] = {0, 0, x->width, x->height};
    object_attr_setdouble_array(x->window, S("defrect"), 4, def);
    layout(x, true);
    object_method(x->window, S("vis"));
    x->view = jpatcher_get_firstview(x->window);
    // The view is watched apart from the window because its `visible` attribute tells m_notify
    // that the window was hidden.
    if (x->view) object_attach_byptr_register(x, x->view, S("nobox"));
}

// Parks the old tab's icons off screen before `current` changes, because layout moves only the
// icons of the current tab and would leave the old ones showing underneath.
void select_tab(t_palettepopup *x, long tab) {
    if (x->current < kMaxCategories)
        for (void *icon : (*x->items)[size_t(x->current)]) place(icon, -100, -100, 10, 10);
    x->current = tab;
    g_lasttab = tab;
    layout(x, false);
}

// Works without a window too, so palettepopup_free can call it at any time. The controller
// detaches from everything and clears its fields before the window is freed, so no `free` notice
// comes back to m_notify for it and no pointer to a deleted box remains.
void free_window(t_palettepopup *x) {
    // Kept in a local because x->window is cleared before the free at the end.
    void *w = x->window;
    if (valid(x->view)) object_detach_byptr(x, x->view);
    if (valid(w)) object_detach_byptr(x, w);
    for (auto &list : *x->items) {
        for (void *icon : list)
            if (valid(icon)) object_detach_byptr(x, icon);
        list.clear();
    }
    x->window = x->view = nullptr;
    x->nametext = x->desctext = x->line1 = x->line2 = nullptr;
    for (int j = 0; j < kMaxCategories; j++) x->labels[j] = x->clicks[j] = nullptr;
    x->names->clear();
    x->count = 0;
    if (valid(w)) object_free(w);
}

void *free_window_later(t_palettepopup *x, symbol *, long, atom *) {
    free_window(x);
    return nullptr;
}

// Clears the check mark of the command and asks the target to update its display of it. Without a
// command there is nothing to clear, and the target is not called.
void uncheck(t_palettepopup *x) {
    if (!x->command) return;
    jmenu_command_setstate(x->command, 0);
    if (valid(x->target)) object_method(x->target, S("commandupdate"));
}

void *palettepopup_new(symbol *, long, atom *) {
    auto *x = static_cast<t_palettepopup *>(object_alloc(g_class));
    if (!x) return nullptr;
    x->definition = nullptr;
    x->command = nullptr;
    x->target = x->window = x->view = nullptr;
    x->items = new std::array<std::vector<void *>, kMaxCategories>();
    x->names = new std::vector<symbol *>();
    x->count = x->current = x->largest = x->rows = x->columns = 0;
    x->width = x->height = 0;
    x->nametext = x->desctext = x->line1 = x->line2 = nullptr;
    for (int j = 0; j < kMaxCategories; j++) {
        x->labels[j] = x->clicks[j] = nullptr;
        x->tabx[j] = x->tabw[j] = 0;
    }
    return x;
}

void palettepopup_free(t_palettepopup *x) {
    // Must come before the deletes, since free_window walks `items` and clears `names`.
    free_window(x);
    delete x->items;
    delete x->names;
}

// A view that still exists is only shown again, with its tab unchanged; otherwise the window is
// built from the definition as configured now.
void *m_dblclick(t_palettepopup *x) {
    if (valid(x->view))
        object_method(x->view, S("vis"));
    else
        build(x);
    return nullptr;
}

void *m_clickscreen_mousedown(t_palettepopup *x, void *screen, void *, double *, long) {
    // The null test keeps a null `screen` from matching an empty click slot. A click on the tab
    // already selected is ignored.
    for (long j = 0; j < x->count && j < kMaxCategories; j++)
        if (screen && screen == x->clicks[j] && j != x->current) {
            select_tab(x, j);
            break;
        }
    return nullptr;
}

// Looks through the icons of all tabs by pointer alone, so it is correct only while the lists are
// emptied whenever the window goes.
bool is_icon(t_palettepopup *x, void *sender) {
    for (const auto &list : *x->items)
        if (std::find(list.begin(), list.end(), sender) != list.end()) return true;
    return false;
}

void *m_notify(t_palettepopup *x, symbol *, symbol *msg, void *sender, void *data) {
    if (msg == S("mouseenter") && is_icon(x, sender)) {
        // The single category's label lies where nametext is placed, so it is hidden before the
        // class name is written there.
        if (x->count == 1 && valid(x->labels[0])) object_attr_setlong(x->labels[0], S("hidden"), 1);
        symbol *name = object_attr_getsym(sender, S("dataname"));
        std::string text = name ? name->name : "";
        // The command name is formed before the shortcut is added to `text`. For a class called
        // toggle it is "newbox_toggle"; if there is no such command or its shortcut text is empty,
        // the name stands alone.
        const std::string cmd = "newbox_" + text;
        if (t_command *c = jcommand_lookup(S(cmd.c_str()))) {
            const std::string key = shell::shortcut_text(c->key);
            if (!key.empty()) text += "  (\u2009" + key + "\u2009)";
        }
        set_text(x->nametext, S(text.c_str()));
        set_text(x->desctext, S(""));
        place(x->desctext, 108, double(x->rows) * 32 + 17 + (x->count >= 2 ? 33 : 0), x->width - 108, 0);
    } else if (msg == S("mouseleave") && is_icon(x, sender)) {
        set_text(x->nametext, S(""));
        set_text(x->desctext, S(""));
    } else if (msg == S("mouseup") && is_icon(x, sender)) {
        // The target is not owned and may be gone by now, in which case the click does nothing.
        if (valid(x->target)) {
            atom a[2];
            atom_setlong(&a[0], 1);
            atom_setsym(&a[1], object_attr_getsym(sender, S("dataname")));
            object_method_typed(x->target, S("insertincenter"), 2, a, nullptr);
        }
    } else if (msg == S("free") && sender && sender == x->window) {
        // The window is already being freed by someone else, so it is only forgotten here and not
        // freed again. Its icons go with it, hence the cleared lists, and a zero `count` stops the
        // loops over the tabs.
        object_detach_byptr(x, x->window);
        x->window = x->view = nullptr;
        for (auto &list : *x->items) list.clear();
        x->names->clear();
        x->count = 0;
        // uncheck needs the command, so it has to run before the command is cleared. After this,
        // palettepopup_configure must set a command again for the check mark to work.
        uncheck(x);
        x->command = nullptr;
    } else if (msg == S("attr_modified") && sender && sender == x->view && data) {
        symbol *name = static_cast<symbol *>(object_method(data, S("getname")));
        // Only a change to hidden counts, and only with a command set. Without one the hidden
        // window is kept, and the next double-click shows it again.
        if (name == S("visible") && !object_attr_getlong(x->view, S("visible")) && x->command) {
            uncheck(x);
            // The notice comes from the view itself, so freeing the window at once would destroy
            // the sender while it is still notifying. The low-priority queue runs the free after
            // this call has returned.
            defer_low(x, as_method(&free_window_later), nullptr, 0, nullptr);
        }
    }
    return nullptr;
}

void *webtest_new(symbol *, long, atom *) { return object_alloc(g_webtest); }
void webtest_free(t_webtest *) {}
void *webtest_notify(t_webtest *, symbol *, symbol *, void *, void *) { return nullptr; }

}  // namespace

// Several categories share one row as long as the largest list. A single category wraps at 17
// columns at most. The width never falls below seven columns, so 5 icons give 5 columns but a
// width of 240. The fixed heights added, 49 or 82, hold the margins, the text strip and, for 82,
// the tab row.
void palettepopup_gridsize(long categories, long icons, long largest, long *rows, long *columns, double *width,
                           double *height) {
    long r = 0, c = 0;
    if (categories < 2) {
        const long k = icons;
        r = k / 17;
        c = 17;
        // When the last row is more than 11 icons full, columns are removed so that the rows come
        // out nearly even. For 30 icons, 17 columns would leave 13 in the second row; c becomes 17
        // - 4 / 2 = 15, giving two full rows of 15.
        if (k % 17 > 11 && r > 0) {
            c = 17 - (17 - k % 17) / (r + 1);
            r = k / c;
        }
        // Counts the partly filled last row: 20 icons at 17 columns give 1 full row and 3 left
        // over, so 2 rows. Zero icons leave zero rows.
        if (k % c != 0) r++;
        // A single row needs no more columns than it has icons.
        if (r == 1) c = k;
    } else {
        r = 1;
        c = largest;
    }
    *rows = r;
    *columns = c;
    *width = double(std::max(c, 7L)) * 32 + 16;
    *height = double(r) * 32 + (categories < 2 ? 49 : 82);
}

// Only stores the pointers and takes no ownership, so the definition must still be alive at the
// double-click that builds the window. A palette already open keeps its icons until it is built
// again, but the new command and target apply at once.
void palettepopup_configure(void *palette, dictionary *definition, symbol *command, void *target) {
    auto *x = static_cast<t_palettepopup *>(palette);
    if (!x) return;
    x->definition = definition;
    x->command = command;
    x->target = target;
}

void *palettepopup_window(void *palette) { return palette ? static_cast<t_palettepopup *>(palette)->window : nullptr; }
long palettepopup_currenttab(void *palette) { return palette ? static_cast<t_palettepopup *>(palette)->current : 0; }
// Returns a copy of the list, empty for a null palette or a category outside 0 to 5. The icons
// themselves still belong to the window.
std::vector<void *> palettepopup_icons(void *palette, long category) {
    auto *x = static_cast<t_palettepopup *>(palette);
    if (!x || category < 0 || category >= kMaxCategories) return {};
    return (*x->items)[size_t(category)];
}
void *palettepopup_tabarea(void *palette, long category) {
    auto *x = static_cast<t_palettepopup *>(palette);
    return x && category >= 0 && category < kMaxCategories ? x->clicks[category] : nullptr;
}

void palettepopup_install() {
    // A second call returns here, so neither class is registered twice.
    if (g_class) return;
    class_record *c = class_new("palettepopup", as_method(&palettepopup_new), as_method(&palettepopup_free),
                                long(sizeof(t_palettepopup)), nullptr, atomtype_gimme, 0);
    if (!c) return;
    class_addmethod(c, as_method(&m_dblclick), "dblclick", atomtype_cant, 0);
    class_addmethod(c, as_method(&m_clickscreen_mousedown), "clickscreen_mousedown", atomtype_cant, 0);
    class_addmethod(c, as_method(&m_notify), "notify", atomtype_cant, 0);
    class_register(S("box"), c);
    g_class = c;
    class_record *w = class_new("webtest", as_method(&webtest_new), as_method(&webtest_free),
                                long(sizeof(t_webtest)), nullptr, atomtype_gimme, 0);
    if (!w) return;
    class_addmethod(w, as_method(&webtest_notify), "notify", atomtype_cant, 0);
    class_register(S("box"), w);
    g_webtest = w;
}

}  // namespace kiv
