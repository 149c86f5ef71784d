// The console's search rows ("searchrow", namespace "nobox"): each row reads
// "<field> is <value>" with a minus and a plus button, built from ordinary
// boxes in the console's locked patcher, and the controller turns the rows
// into the class, patcher and object filters of its list.
#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "app/preferences.h"
#include "console/content.h"
#include "kernel/class_internal.h"
#include "kiv/attribute.h"
#include "kiv/jbox.h"
#include "kiv/jpatcher.h"
#include "kiv/jpopupmenu.h"
#include "kiv/object.h"
#include "kiv/qelem.h"
#include "kiv/themes.h"
#include "shell/consolelist.h"
#include "shell/consolemodel.h"
#include "shell/consolewindow.h"

namespace kiv {

// Keeps the console's search rows, each a kernel object that owns eleven boxes in the console's
// patcher and holds a mode and a value. Clicks on a row's clickscreens open menus or add and
// delete rows; each change is reported to the controller with "searchchanged", and
// kivwindowcontroller_searchfilters turns the rows into the model's filters. The list hangs off
// the controller and is made on first use. Labels are cut to their boxes' widths, so layout has to
// come before the texts are set.
struct t_searchrow {
    object_header ob;
    // boxes_of and searchrow_box index from modelabel through separator, so these eleven pointers
    // must stay adjacent and in this order. A box added here also changes the count in boxes_of
    // and the index limit in searchrow_box.
    void *modelabel, *modescreen, *islabel, *valuelabel, *valuescreen;
    void *minuspic, *minusscreen, *pluspic, *plusscreen, *background, *separator;  // boxes
    int32_t mode;  // 1 Class, 2 Patcher, 3 Object
    atom value;    // the long -1 for Any
    // Set when the value was picked as the current tab's patcher; kivwindowcontroller_followtab
    // then replaces the value when the tab changes.
    char thispatcher;
    // Cleared before the row is freed; the row's message handlers do nothing when it is null.
    t_kivwindowcontroller *controller;
};

namespace {

symbol *S(const char *s) { return gensym(s); }

using Row = t_searchrow;
using X = t_kivwindowcontroller;

class_record *g_class = nullptr;

constexpr double kRowHeight = 30;
const char *const kArrow = "  \xE2\x96\xBE";  // two spaces and a small down triangle

// Creates the list on demand. Code that must not create one tests x->searchrows itself.
std::vector<Row *> &rows_of(X *x) {
    if (!x->searchrows) x->searchrows = new std::vector<Row *>();
    return *x->searchrows;
}

// Both tag and value are compared, so a float -1 or a symbol is not taken for Any.
bool is_any(const atom &a) { return a.tag == atomtype_long && atom_getlong(&a) == -1; }

// Links an attribute to a theme colour when the theme has it; otherwise the
// creation colour stays (a console without its theme still shows its rows).
void link_colour(void *object, const char *colour, const char *attr) {
    double on[4];
    if (object && jcolor_getcolor(S(colour), on, nullptr) == 0) jcolor_linkcolor(object, S(colour), S(attr));
}

// A box and the object inside it are different pointers: attributes and clicks concern the object,
// rectangles and freeing concern the box.
void *made(void *box) { return box ? jbox_get_object(box) : nullptr; }

void *clickscreen(X *x, Row *row) {
    void *b = newobject_sprintf(x->patcher, "@kivclass clickscreen @patching_rect 0. 0. 100. 100.");
    // The row is the screen's listener, which is how its clicks reach m_mousedown and m_mouseup.
    if (void *o = made(b)) object_attr_setobj(o, S("listener"), row);
    return b;
}

// A label in the system font; the font name is set as a typed value so that a
// name with spaces or quotes is never read as further attributes.
void *label(X *x, const char *text) {
    void *b = newobject_sprintf(x->patcher,
                                "@kivclass comment @patching_rect 0. 0. 100. 100. @fontsize %.2f "
                                "@textcolor 0.9 0.9 0.9 1 @bgcolor 0.8 0. 0. 0. @fontface 1",
                                12.0);
    void *o = made(b);
    if (!o) return b;
    if (symbol *font = systemfont_getname()) object_attr_setsym(o, S("fontname"), font);
    // The mode and value labels are made with null text and get theirs from set_labels once they
    // have a width.
    if (text) object_attr_setsym(o, S("text"), S(text));
    link_colour(o, "kivwindow_posttext", "textcolor");
    return b;
}

void *picture(X *x, const char *file) {
    // The picture starts outside the visible area at 1 by 1 and stays there until the layout
    // places it.
    void *b = newobject_sprintf(x->patcher, "@kivclass svgcolor @patching_rect -100 -100 1 1 @draggable 0");
    void *o = made(b);
    if (!o) return b;
    object_attr_setsym(o, S("filename"), S(file));
    auto remap = [o](const char *message, std::initializer_list<double> values) {
        std::vector<atom> a;
        for (double v : values) {
            atom at;
            atom_setfloat(&at, v);
            a.push_back(at);
        }
        object_method_typed(o, S(message), long(a.size()), a.data(), nullptr);
    };
    remap("remap_global", {1, 1, 1, 1, 1, 1, 1, 0});
    remap("remap_off", {0, 0, 0, 1, 0.9, 0.9, 0.9, 1});
    remap("remap_mouseover", {0, 0, 0, 1, 0.9, 0.9, 0.9, 1});
    // The theme colour is linked after the fixed remaps, so it takes their place where the theme
    // has it.
    link_colour(o, "kivwindow_posttext", "off_remap");
    link_colour(o, "kivwindow_posttext", "mouseover_remap");
    return b;
}

void build(X *x, Row *row) {
    row->modescreen = clickscreen(x, row);
    row->modelabel = label(x, nullptr);
    row->islabel = label(x, "is");
    row->valuescreen = clickscreen(x, row);
    row->valuelabel = label(x, nullptr);
    row->minusscreen = clickscreen(x, row);
    row->minuspic = picture(x, "minus.svg");
    row->plusscreen = clickscreen(x, row);
    row->pluspic = picture(x, "plus.svg");
    row->separator = newobject_sprintf(x->patcher, "@kivclass live.line @patching_rect 0 0 100. 100. "
                                                   "@linecolor %.2f %.2f %.2f %.2f", 0.5, 0.5, 0.5, 1.0);
    row->background = newobject_sprintf(x->patcher, "@kivclass panel @patching_rect 0. 0. 100. 100. @rounded 0 "
                                                    "@bgcolor %.2f %.2f %.2f %.2f", 0.37, 0.38, 0.39, 1.0);
    link_colour(made(row->background), "inspector_background", "bgcolor");
    // The background goes behind the row's other boxes.
    if (row->background) object_method(row->background, S("sendtoback"));
}

void **boxes_of(Row *row, int *count) {
    *count = 11;
    // Treats the row's box fields as one array of eleven that starts at modelabel.
    return &row->modelabel;
}

void free_boxes(X *x, Row *row) {
    int n = 0;
    void **boxes = boxes_of(row, &n);
    for (int i = 0; i < n; ++i) {
        if (boxes[i] && x->patcher && object_is_valid(boxes[i])) object_free(boxes[i]);
        // Clearing each slot makes a second call harmless, since null entries are skipped.
        boxes[i] = nullptr;
    }
}

void set_rect(void *box, double x, double y, double w, double h) {
    if (!box) return;
    rect r{x, y, w, h};
    jbox_set_patching_rect(box, &r);
}

// The text of a value for its label.
std::string value_text(const atom &v) {
    if (is_any(v)) return str_tr("Any");
    if (v.tag == atomtype_sym) return atom_getsym(&v)->name;
    if (v.tag == atomtype_obj) {
        void *o = atom_getobj(&v);
        // An object that has gone since it was chosen gives an empty label.
        if (!o || !object_is_valid(o)) return {};
        if (object_classname(o) == S("string")) {
            auto *text = static_cast<const char *>(object_method(o, S("getptr")));
            return text ? text : "";
        }
        if (object_classname(o) == S("jpatcher")) {
            symbol *name = jpatcher_get_name(o);
            return name ? name->name : "";
        }
        // Any other object shows just its class name; the fuller text with its patcher appears
        // only in the menu.
        return object_classname(o)->name;
    }
    return {};
}

void set_label(void *box, const std::string &text) {
    void *o = made(box);
    if (!o) return;
    rect r{};
    jbox_get_patching_rect(box, &r);
    atom a[3];
    atom_setsym(&a[0], S(text.c_str()));
    // The text gets the box's current width less 4, so a label 100 wide is cut to 96, with the
    // arrow passed along as the ending. Calling this before the layout would cut to the creation
    // width.
    atom_setfloat(&a[1], r.width - 4);
    atom_setsym(&a[2], S(kArrow));
    object_method_typed(o, S("setwithtruncation"), 3, a, nullptr);
}

// The labels' texts, cut to the labels' widths.
void set_labels(Row *row) {
    static const char *const modes[] = {"Class", "Patcher", "Object"};
    // A mode outside 1 to 3 is shown as Class; mode 5 gives m = 1 and so modes[0]. searchrow_set
    // stores its mode unchecked and relies on this.
    const int m = row->mode >= 1 && row->mode <= 3 ? int(row->mode) : 1;
    set_label(row->modelabel, str_tr(modes[m - 1]));
    set_label(row->valuelabel, value_text(row->value));
}

void update_labels(Row *row) {
    // The controller hears of the change before the labels are redrawn; a row without a controller
    // only redraws.
    if (row->controller) object_method(row->controller, S("searchchanged"), row);
    set_labels(row);
}

void any(Row *row) {
    atom_setlong(&row->value, -1);
    // Any cannot follow a tab, so the flag goes with the value.
    row->thispatcher = 0;
}

// ---- menus ----

rect screen_rect(void *box, void *view) {
    rect r{};
    jbox_get_rect_for_view(box, view, &r);
    // Preset with the view's own coordinates, which remain if the conversion writes nothing.
    int32_t sx = int32_t(r.x), sy = int32_t(r.y);
    patcherview_canvas_to_screen(view, r.x, r.y, &sx, &sy);
    return rect{double(sx), double(sy), r.width, r.height};
}

// Applies to the menu text only; the atom stored for the choice keeps the full name.
std::string without_ampersands(std::string s) {
    s.erase(std::remove(s.begin(), s.end(), '&'), s.end());
    return s;
}

long popup(X *x, t_jpopupmenu *menu, void *box, void *view) {
    // While this is set, m_mousedown ignores clicks, so a second menu cannot open over the first.
    x->menuopen = 1;
    const long chosen = jpopupmenu_popup_belowrect(menu, screen_rect(box, view), 0);
    x->menuopen = 0;
    // The menu is gone once this returns, so callers must not touch it afterwards.
    jpopupmenu_destroy(menu);
    return chosen;
}

void mode_menu(Row *row, void *view) {
    X *x = row->controller;
    t_jpopupmenu *menu = jpopupmenu_create();
    if (!menu) return;
    jpopupmenu_setstandardstyle(menu, 1, 0, 0);
    const char *const names[] = {"Class", "Patcher", "Object"};
    // Item ids run from 1 so that an id equals the mode it selects.
    for (long i = 0; i < 3; ++i) jpopupmenu_additem(menu, i + 1, str_tr(names[i]), nullptr, row->mode == i + 1, 0, nullptr);
    const long chosen = popup(x, menu, row->modelabel, view);
    if (chosen >= 1 && chosen <= 3 && chosen != row->mode) {
        row->mode = int32_t(chosen);
        // A value belongs to its mode, as a class name means nothing to a Patcher row, so a new
        // mode starts at Any. Picking the current mode again keeps the value.
        any(row);
        update_labels(row);
    }
}

// The patcher of the tab the console's window shows (a sidebar console only).
void *current_tab_patcher(X *x) {
    if (!x->rootpatcherview || !object_is_valid(x->rootpatcherview)) return nullptr;
    void *tab = nullptr;
    object_method(x->rootpatcherview, S("currenttabpatcherview"), &tab);
    return tab ? object_attr_getobj(tab, S("patcher")) : nullptr;
}

std::string patcher_name(void *p) {
    symbol *name = p ? jpatcher_get_name(p) : nullptr;
    return name ? name->name : "";
}

void value_menu(Row *row, void *view) {
    X *x = row->controller;
    t_jpopupmenu *menu = jpopupmenu_create();
    if (!menu) return;
    jpopupmenu_setstandardstyle(menu, 1, 0, 0);
    jpopupmenu_additem(menu, 1, str_tr("Any"), nullptr, is_any(row->value), 0, nullptr);
    std::vector<atom> choices;
    auto add = [&](const std::string &text, const atom &a) {
        choices.push_back(a);
        // Id 1 is Any, so the choice at index k gets id k + 2. The atom is pushed first: for the
        // third choice the size is 3 and the id 4, which maps back to choices[2].
        jpopupmenu_additem(menu, long(choices.size()) + 1, without_ampersands(text).c_str(), nullptr, 0, 0, nullptr);
    };
    void *thispatcher = nullptr;
    if (row->mode == 1) {
        for (symbol *c : kivwindow_classes()) {
            atom a;
            atom_setsym(&a, c);
            add(c->name, a);
        }
    } else if (row->mode == 2) {
        thispatcher = current_tab_patcher(x);
        // Added before the other patchers, so when present it has id 2; the test after the popup
        // depends on that.
        if (thispatcher) {
            char text[512];
            std::snprintf(text, sizeof text, str_tr("%s (this patcher)"), patcher_name(thispatcher).c_str());
            atom a;
            atom_setobj(&a, thispatcher);
            add(text, a);
        }
        for (void *p : kivwindow_patchers()) {
            // The current tab's patcher is already listed, so it is not offered twice.
            if (p == thispatcher || !object_is_valid(p)) continue;
            atom a;
            atom_setobj(&a, p);
            add(patcher_name(p), a);
        }
    } else {
        for (void *o : kivwindow_objects()) {
            if (!object_is_valid(o)) continue;
            std::string postname;
            if (object_classname(o) == S("print") && zgetfn(o, S("postname"))) {
                symbol *s = nullptr;
                object_method(o, S("postname"), &s);
                if (s) postname = s->name;
            }
            char text[1024];
            // A print object named foo in main reads "print foo (in main)"; without a name the
            // separator is dropped too, as in "metro (in main)". Longer text is cut to the buffer.
            std::snprintf(text, sizeof text, "%s %s%s(in %s)", object_classname(o)->name, postname.c_str(),
                          postname.empty() ? "" : " ", patcher_name(kivwindow_patcherof(o)).c_str());
            atom a;
            atom_setobj(&a, o);
            add(text, a);
        }
    }
    const long chosen = popup(x, menu, row->valuelabel, view);
    if (chosen == 1) {
        any(row);
    } else if (chosen >= 2 && size_t(chosen - 2) < choices.size()) {
        row->value = choices[size_t(chosen - 2)];
        // Only id 2 in Patcher mode, with a current tab found, makes the row follow the tab.
        // Picking another patcher, or a class or object, turns following off.
        row->thispatcher = row->mode == 2 && thispatcher && chosen == 2;
    }
    // Runs even when the menu was dismissed; the value is then unchanged but the controller is
    // still told.
    update_labels(row);
}

// ---- the row's messages ----

void *m_mousedown(Row *row, void *screen, void *view, double *, long) {
    X *x = row->controller;
    if (!x || x->menuopen || !view) return nullptr;
    // The message carries the clickscreen object, not its box, hence the comparison through made.
    if (screen == made(row->modescreen)) mode_menu(row, view);
    else if (screen == made(row->valuescreen)) value_menu(row, view);
    return nullptr;
}

void delete_deferred(Row *row, symbol *, short, atom *) {
    if (row->controller) kivwindowcontroller_deletesearchrow(row->controller, row);
}

void *m_mouseup(Row *row, void *screen, void *, double *, long) {
    X *x = row->controller;
    if (!x) return nullptr;
    if (screen == made(row->minusscreen)) {
        // Later, so that the row is not freed while its own click is handled.
        defer_low(row, as_method(&delete_deferred), nullptr, 0, nullptr);
    } else if (screen == made(row->plusscreen)) {
        // The new row goes directly below the one clicked.
        kivwindowcontroller_insertsearchrow(x, row);
    }
    return nullptr;
}

void classinit() {
    // Can be called repeatedly, and each insert does so. If the class could not be made, g_class
    // stays null and the insert returns null.
    if (g_class) return;
    class_record *c = class_new("searchrow", nullptr, nullptr, long(sizeof(Row)), nullptr, 0);
    if (!c) return;
    class_addmethod(c, as_method(&m_mousedown), "clickscreen_mousedown", atomtype_cant, 0);
    class_addmethod(c, as_method(&m_mouseup), "clickscreen_mouseup", atomtype_cant, 0);
    class_register(S("nobox"), c);
    g_class = c;
}

}  // namespace

void searchrow_classinit() { classinit(); }

t_searchrow *kivwindowcontroller_insertsearchrow(t_kivwindowcontroller *x, t_searchrow *after) {
    if (!x || !x->patcher) return nullptr;
    classinit();
    auto *row = g_class ? static_cast<Row *>(object_alloc(g_class)) : nullptr;
    if (!row) return nullptr;
    row->controller = x;
    row->mode = 1;
    any(row);
    build(x, row);
    std::vector<Row *> &rows = rows_of(x);
    auto at = std::find(rows.begin(), rows.end(), after);
    // With rows a, b and after = a the result is a, new, b. A null or unknown after puts the row
    // at the front.
    rows.insert(at == rows.end() ? rows.begin() : at + 1, row);
    // The layout gives the new labels their widths, so it precedes update_labels, which cuts the
    // texts to them.
    kivwindowcontroller_layout(x);
    object_method(x, S("searchchanged"));
    update_labels(row);
    return row;
}

void kivwindowcontroller_deletesearchrow(t_kivwindowcontroller *x, t_searchrow *row) {
    if (!x || !x->searchrows) return;
    std::vector<Row *> &rows = *x->searchrows;
    auto at = std::find(rows.begin(), rows.end(), row);
    // A row not in this controller's list is left untouched, so it is neither freed nor reported.
    if (at == rows.end()) return;
    // The row leaves the list before its boxes are freed, so the layout and filter passes below
    // never meet it.
    rows.erase(at);
    free_boxes(x, row);
    row->controller = nullptr;
    object_free(row);
    kivwindowcontroller_layout(x);
    object_method(x, S("searchchanged"));
}

void kivwindowcontroller_freesearchrows(t_kivwindowcontroller *x) {
    if (!x || !x->searchrows) return;
    for (Row *row : *x->searchrows) {
        // Boxes are freed only while their patcher is valid; the row objects and the list go in
        // either case.
        if (x->patcher && object_is_valid(x->patcher)) free_boxes(x, row);
        row->controller = nullptr;
        object_free(row);
    }
    delete x->searchrows;
    // A second call then returns at once, and a later rows_of starts a new list.
    x->searchrows = nullptr;
}

const std::vector<t_searchrow *> &kivwindowcontroller_searchrows(t_kivwindowcontroller *x) {
    return rows_of(x);
}

// Places every row from the top down and returns their total height: 90 for three rows, 0 without
// a list.
double kivwindowcontroller_layoutsearchrows(t_kivwindowcontroller *x, double width) {
    if (!x || !x->searchrows) return 0;
    // Each triple is the preferred, smallest and largest width of: mode label, gap, "is", gap,
    // value label, stretching gap, minus, gap, plus. The labels stop growing at 150, and the wide
    // gap then takes the rest, keeping the buttons to the right.
    const double sizes[9][3] = {{100, 50, 150}, {5, 5, 5},   {12, 12, 12}, {5, 5, 5},  {100, 50, 150},
                                {25, 4, 32768}, {14, 14, 14}, {8, 8, 8},    {14, 14, 14}};
    double w[9];
    {
        juce::StretchableObjectResizer resizer;
        for (const auto &s : sizes) resizer.addItem(s[0], s[1], s[2], 0);
        // Leaves 5 at each side. The preferred widths add up to 283, so at width 293 nothing
        // stretches: the value label starts at 127, minus at 252 and plus at 274, ending at 288.
        resizer.resizeToFit(width - 10);
        for (int i = 0; i < 9; ++i) w[i] = resizer.getItemSize(i);
    }
    double y = 0;
    for (Row *row : *x->searchrows) {
        set_rect(row->background, 0, y, width, kRowHeight);
        // Drawn on the row's last pixel line, inside its 30.
        set_rect(row->separator, 0, y + kRowHeight - 1, width, 1);
        set_rect(row->modelabel, 5, y + 4, w[0], 20);
        // Each clickscreen has exactly the rectangle of the label or picture it serves, so both
        // must be moved together.
        set_rect(row->modescreen, 5, y + 4, w[0], 20);
        set_rect(row->islabel, 5 + w[0] + w[1], y + 4, w[2], 20);
        const double vx = 5 + w[0] + w[1] + w[2] + w[3];
        set_rect(row->valuelabel, vx, y + 4, w[4], 20);
        set_rect(row->valuescreen, vx, y + 4, w[4], 20);
        const double mx = vx + w[4] + w[5];
        set_rect(row->minuspic, mx, y + 8, w[6], 14);
        set_rect(row->minusscreen, mx, y + 8, w[6], 14);
        const double px = mx + w[6] + w[7];
        set_rect(row->pluspic, px, y + 8, w[8], 14);
        set_rect(row->plusscreen, px, y + 8, w[8], 14);
        // The labels' texts are cut to their new widths (the filters stay).
        set_labels(row);
        y += kRowHeight;
    }
    return y;
}

void kivwindowcontroller_searchfilters(t_kivwindowcontroller *x, KivWindowEventViewerModel &m) {
    // Comes before the check for rows, so a console without any still has the model's filters
    // reset.
    m.clearObjectFilters();
    if (!x->searchrows) return;
    for (Row *row : *x->searchrows) {
        // An Any row adds no filter at all.
        if (is_any(row->value)) continue;
        const atom &v = row->value;
        if (row->mode == 1) {
            symbol *name = nullptr;
            // A class may be given as a symbol or as a string object; the latter's text is turned
            // into a symbol. Empty names are skipped below.
            if (v.tag == atomtype_sym) name = atom_getsym(&v);
            else if (v.tag == atomtype_obj && atom_getobj(&v) && object_classname(atom_getobj(&v)) == S("string"))
                if (auto *t = static_cast<const char *>(object_method(atom_getobj(&v), S("getptr")))) name = S(t);
            if (name && name->name[0]) m.addClassFilter(name);
        } else if (v.tag == atomtype_obj && atom_getobj(&v)) {
            if (row->mode == 2) m.addPatcherFilter(atom_getobj(&v));
            else m.addObjectFilter(atom_getobj(&v));
        }
    }
}

void kivwindowcontroller_followtab(t_kivwindowcontroller *x, void *patcher) {
    if (!x || !x->searchrows || !patcher) return;
    bool changed = false;
    for (Row *row : *x->searchrows) {
        // Only Patcher rows chosen as the current tab follow it; a patcher picked by name stays
        // put.
        if (row->mode != 2 || !row->thispatcher) continue;
        atom_setobj(&row->value, patcher);
        changed = true;
        update_labels(row);
    }
    // Each changed row has already been reported with itself as argument; this one message without
    // a row follows when all of them hold the new patcher.
    if (changed) object_method(x, S("searchchanged"));
}

void searchrow_set(t_searchrow *row, long mode, const atom *value, bool thispatcher) {
    if (!row) return;
    row->mode = int32_t(mode);
    if (value) row->value = *value;
    else any(row);
    // Set after the value, because any clears the flag.
    row->thispatcher = thispatcher;
    update_labels(row);
}

long searchrow_mode(const t_searchrow *row) { return row ? row->mode : 0; }
atom searchrow_value(const t_searchrow *row) { return row ? row->value : atom{}; }
void *searchrow_box(const t_searchrow *row, int index) {
    // The limit of 10 matches the eleven box fields, with 0 for modelabel and 10 for separator.
    if (!row || index < 0 || index > 10) return nullptr;
    return (&row->modelabel)[index];
}

}  // namespace kiv
