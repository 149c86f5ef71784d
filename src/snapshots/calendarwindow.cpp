// The calendar popup window (see calendarwindow.h): a locked patcher of
// 240 x 270 with two tabs ("Grid View", "Stream View") over the month grid
// and the activity stream, shown in a popup holder at the right edge of its
// patcher view. A press elsewhere in the window, the toolbar button pressed
// again, locking or unlocking the patcher, or the view going away closes it.
#include "snapshots/calendarwindow.h"

#include <cstring>
#include <initializer_list>
#include <map>
#include <string>

#include "app/appcommands.h"
#include "app/preferences.h"
#include "kernel/class_internal.h"
#include "kiv/atom.h"
#include "kiv/attribute.h"
#include "kiv/dictionary.h"
#include "kiv/jbox.h"
#include "kiv/jpatcher.h"
#include "kiv/jpopupmenu.h"
#include "kiv/newobject.h"
#include "kiv/object.h"
#include "kiv/registration.h"
#include "kiv/symbol.h"
#include "kiv/themes.h"
#include "snapshots/calendar.h"
#include "snapshots/calendargrid.h"
#include "snapshots/calendarstream.h"

namespace kiv::snapshots {

namespace {

symbol *S(const char *s) { return gensym(s); }

// State of one open popup. The view is borrowed; the popup patcher and its holder are freed by
// window_free, while the boxes sit inside the patcher. The map is a pointer because the record
// comes from object_alloc, which runs no C++ constructors. The freeing flag guards against a
// second free while the first is under way.
struct t_calendarwindow {
    object_header header;
    void *popuppatcher, *holder, *view;
    void *grid, *stream;
    void *gridscreen, *streamscreen, *gridlabel, *streamlabel, *gridicon, *streamicon;
    std::map<long, calendar_record *> *menuitems;
    char freeing;
};

class_record *g_class = nullptr;
// Open popups by patcher view, one for a view at most. Both calendarwindow_toggle and the toolbar
// button's colour depend on it, so window_free must take its entry out.
std::map<void *, t_calendarwindow *> g_open;
// Shared by all popups and kept after they close, so the next one opens on the tab used last.
bool g_streammode = false;

bool valid(void *o) { return o && object_is_valid(o); }

atom L(long v) {
    atom a;
    atom_setlong(&a, v);
    return a;
}
atom F(double v) {
    atom a;
    atom_setfloat(&a, v);
    return a;
}

// A box of the popup patcher from a dictionary of attributes, at its rectangle.
void *make(t_calendarwindow *x, const char *kind, std::initializer_list<double> r,
           std::initializer_list<std::pair<const char *, atom>> attrs = {}, const char *text = nullptr) {
    // The box is described in a temporary dictionary, which is freed once the box exists. The
    // result is the box's object, or null on failure.
    dictionary *d = dictionary_new();
    if (!d) return nullptr;
    dictionary_appendsym(d, S("kivclass"), S(kind));
    atom rect[4];
    int k = 0;
    // The rectangle must have exactly four numbers: x, y, width and height. More would run past
    // the array, and fewer would leave atoms unset.
    for (double v : r) rect[k++] = F(v);
    dictionary_appendatoms(d, S("patching_rect"), 4, rect);
    for (const auto &a : attrs) dictionary_appendatom(d, S(a.first), &a.second);
    if (text) {
        // Boxes with text get the system font, if it has a name, and the text in the user's
        // language.
        symbol *font = systemfont_getname();
        if (font && font->name[0]) dictionary_appendsym(d, S("fontname"), font);
        dictionary_appendsym(d, S("text"), symbol_tr(S(text)));
    }
    void *b = newobject_fromdictionary(x->popuppatcher, d);
    object_free(d);
    return b ? jbox_get_object(b) : nullptr;
}

// Skips objects that could not be made, so callers need not check them.
void set_colour(void *o, const char *attr, const char *theme) {
    if (!valid(o)) return;
    const jrgba c = calendar_themecolour(theme);
    atom a[4] = {F(c.red), F(c.green), F(c.blue), F(c.alpha)};
    object_attr_setvalueof(o, S(attr), 4, a);
}

// Gives a tab icon its two colours, one for the active tab and one for the other. Each message
// carries eight numbers, opaque black followed by the theme colour.
void remap(void *icon) {
    if (!valid(icon)) return;
    for (const auto &[msg, theme] : {std::pair<const char *, const char *>{"remap_on", "toolbar_active_unique"},
                                     {"remap_off", "kivwindow_posttext"}}) {
        const jrgba c = calendar_themecolour(theme);
        atom a[8] = {F(0), F(0), F(0), F(1), F(c.red), F(c.green), F(c.blue), F(c.alpha)};
        object_method_typed(icon, S(msg), 8, a, nullptr);
    }
}

// Brings the whole popup in line with g_streammode. It sets both views, both icons and both labels
// rather than toggling them, so it can be called at any time and leaves one view shown and one
// hidden.
void show_mode(t_calendarwindow *x) {
    const bool s = g_streammode;
    if (valid(x->grid)) object_attr_setlong(x->grid, S("hidden"), s ? 1 : 0);
    if (valid(x->stream)) object_attr_setlong(x->stream, S("hidden"), s ? 0 : 1);
    atom on = L(1), off = L(0);
    if (valid(x->streamicon)) object_method_typed(x->streamicon, S("int"), 1, s ? &on : &off, nullptr);
    if (valid(x->gridicon)) object_method_typed(x->gridicon, S("int"), 1, s ? &off : &on, nullptr);
    set_colour(x->gridlabel, "textcolor", s ? "kivwindow_posttext" : "toolbar_active_unique");
    set_colour(x->streamlabel, "textcolor", s ? "toolbar_active_unique" : "kivwindow_posttext");
}

// Makes the patcher and the holder that shows it. The view must already be set, since its
// rectangle places the popup and it becomes the holder's owner view. If the patcher cannot be
// made, the holder stays null.
void make_popup(t_calendarwindow *x) {
    double vr[4] = {0, 0, 400, 300};
    long n = 4;
    double *pv = vr;
    object_attr_getdouble_array(x->view, S("rect"), n, pv);
    const jrgba bg = calendar_themecolour("browser_background");
    dictionary *pd = dictionary_new();
    // Puts the right edge of the popup on the right edge of the view, 35 below its top. A view at
    // 0, 0 of 400 x 300 gives x = 0 + 400 - 240 = 160 and y = 35.
    atom rect[4] = {F(vr[0] + vr[2] - 240), F(vr[1] + 35), F(240), F(270)};
    dictionary_appendatoms(pd, S("defrect"), 4, rect);
    dictionary_appendsym(pd, S("title"), symbol_tr(S("Palette")));
    atom colour[4] = {F(bg.red), F(bg.green), F(bg.blue), F(bg.alpha)};
    dictionary_appendatoms(pd, S("bgcolor"), 4, colour);
    dictionary_appendlong(pd, S("presentation"), 0);
    dictionary_appendlong(pd, S("toolbarvisible"), 0);
    dictionary_appendlong(pd, S("noedit"), 1);
    atom a;
    atom_setobj(&a, pd);
    x->popuppatcher = object_new_typed(S("nobox"), S("jpatcher"), 1, &a);
    object_free(pd);
    if (!x->popuppatcher) return;
    // The patcher is locked so that presses work its boxes instead of editing them.
    object_attr_setlong(x->popuppatcher, S("locked"), 1);
    object_attr_setlong(x->popuppatcher, S("enablehscroll"), 0);
    object_attr_setlong(x->popuppatcher, S("enablevscroll"), 0);
    object_attach_byptr_register(x, x->popuppatcher, S("nobox"));
    dictionary *hd = dictionary_new();
    dictionary_appendlong(hd, S("followownerview"), 1);
    atom border[4] = {F(0.85), F(0.85), F(0.85), F(1.0)};
    dictionary_appendatoms(hd, S("bordercolor"), 4, border);
    dictionary_appendfloat(hd, S("borderthickness"), 0);
    dictionary_appendfloat(hd, S("bordercornersize"), 0);
    dictionary_appendlong(hd, S("candragbackground"), 0);
    dictionary_appendlong(hd, S("toolbaroffset"), 0);
    dictionary_appendlong(hd, S("animationtime"), 500);
    dictionary_appendlong(hd, S("animationgrowpos"), 1);
    dictionary_appendlong(hd, S("positioninsidetoolbar"), 1);
    dictionary_appendlong(hd, S("followedges"), 6);
    // The view is marked as not owned, because freeing the dictionary below would otherwise free
    // the view with it.
    dictionary_appendobject_flags(hd, S("ownerview"), x->view, ownflag_notowned);
    atom args[3];
    atom_setobj(&args[0], x->popuppatcher);
    atom_setsym(&args[1], S("jpopupholder"));
    atom_setobj(&args[2], hd);
    x->holder = object_new_typed(S("nobox"), S("patcherview"), 3, args);
    object_free(hd);
    // window_free takes this link back before it frees the holder.
    if (x->holder) object_attr_setobj(x->holder, S("owner"), x);
}

// Fills the patcher: two tabs of 120 x 30 side by side make up the width of 240, and the two views
// share the 240 x 240 below, which adds up to the height of 270.
void make_contents(t_calendarwindow *x) {
    if (!x->popuppatcher) return;
    x->gridscreen = make(x, "clickscreen", {0, 0, 120, 30});
    x->streamscreen = make(x, "clickscreen", {120, 0, 120, 30});
    for (void *s : {x->gridscreen, x->streamscreen})
        if (valid(s)) object_attr_setobj(s, S("listener"), x);
    x->gridlabel = make(x, "comment", {22, 6, 98, 24}, {{"fontsize", F(11)}}, "Grid View");
    x->streamlabel = make(x, "comment", {142, 6, 98, 24}, {{"fontsize", F(11)}}, "Stream View");
    atom grid = {}, list = {};
    atom_setsym(&grid, S("viewbygrid.svg"));
    atom_setsym(&list, S("viewbylist.svg"));
    x->gridicon = make(x, "svgcolor", {7, 10, 12, 12}, {{"filename", grid}, {"draggable", L(0)}, {"togglemode", L(1)}});
    x->streamicon =
        make(x, "svgcolor", {127, 10, 12, 12}, {{"filename", list}, {"draggable", L(0)}, {"togglemode", L(1)}});
    remap(x->gridicon);
    remap(x->streamicon);
    symbol *font = systemfont_getname();
    atom fa;
    atom_setsym(&fa, font && font->name[0] ? font : S("Arial"));
    x->grid = make(x, "calendargrid", {0, 30, 240, 240}, {{"fontname", fa}});
    // The window itself is the grid's model; its class has the "getdaystate", "calendarmenu" and
    // "menuresult" methods for that purpose.
    if (valid(x->grid)) object_attr_setobj(x->grid, S("model"), x);
    // The stream's data model takes the store bound to this name when it is made.
    S("##calhack##")->thing = static_cast<object_header *>(calendar_store());
    x->stream = make(x, "calendarstream", {0, 30, 240, 240});
    if (valid(x->stream)) object_attr_setobj(x->stream, S("calendar"), calendar_store());
    // Comes last because it shows, hides and colours the boxes made above.
    show_mode(x);
}

void *window_new() {
    auto *x = static_cast<t_calendarwindow *>(object_alloc(g_class));
    if (!x) return nullptr;
    // The pointers start as null so that window_free can run on a popup that was built only in
    // part.
    x->popuppatcher = x->holder = x->view = x->grid = x->stream = nullptr;
    x->gridscreen = x->streamscreen = x->gridlabel = x->streamlabel = x->gridicon = x->streamicon = nullptr;
    x->menuitems = new std::map<long, calendar_record *>;
    x->freeing = 0;
    return x;
}

// Adds or removes the click screen on the root patcher view, or on the view itself if it names no
// root. A press it catches arrives as "clickinscreen" and closes the popup. Without a live view
// there is nothing to do.
void root_clickscreen(t_calendarwindow *x, bool add) {
    void *root = nullptr;
    if (!valid(x->view)) return;
    object_method(x->view, S("rootpatcherview"), &root);
    if (!valid(root)) root = x->view;
    if (add)
        object_method(root, S("addclickscreen"), x, reinterpret_cast<void *>(0), reinterpret_cast<void *>(0),
                      reinterpret_cast<void *>(1), reinterpret_cast<void *>(0));
    else
        object_method(root, S("removeclickscreen"));
}

// Takes the popup down in an order that matters: the flag first, then the click screen, which
// still needs the view, then the holder, and after it the patcher it shows.
void window_free(t_calendarwindow *x) {
    // Freeing the holder and the patcher can send messages back here; m_notify and close_window
    // see the flag and do not free the window again.
    x->freeing = 1;
    root_clickscreen(x, false);
    // The entry is searched by its window, not by its view, because m_notify has already cleared
    // the view when the view is what went away.
    for (auto it = g_open.begin(); it != g_open.end(); ++it)
        if (it->second == x) {
            g_open.erase(it);
            break;
        }
    if (valid(x->view)) object_detach_byptr(x, x->view);
    if (valid(x->holder)) {
        object_detach_byptr(x, x->holder);
        // With the attachment and the owner link gone, the holder has no way back to this window
        // while it is being freed.
        object_attr_setobj(x->holder, S("owner"), nullptr);
        object_free(x->holder);
    }
    x->holder = nullptr;
    if (valid(x->popuppatcher)) {
        object_detach_byptr(x, x->popuppatcher);
        object_free(x->popuppatcher);
    }
    x->popuppatcher = nullptr;
    // Deletes the map alone; the records in it belong to the calendar.
    delete x->menuitems;
    x->menuitems = nullptr;
}

void close_window(t_calendarwindow *x) {
    if (!x->freeing) object_free(x);
}

// Listens to the view alone. The popup closes when the view is freed or its "locked" attribute
// changes, in either direction. After object_free the window is gone, so nothing may touch x on
// the way out.
void *m_notify(t_calendarwindow *x, symbol *, symbol *msg, void *sender, void *data) {
    if (sender != x->view || x->freeing) return nullptr;
    if (msg == S("free")) {
        // Cleared first, so that window_free neither sends messages to the dying view nor detaches
        // from it.
        x->view = nullptr;
        object_free(x);
    } else if (msg == S("attr_modified")) {
        symbol *name = data ? static_cast<symbol *>(object_method(data, S("getname"))) : nullptr;
        if (name == S("locked")) object_free(x);
    }
    return nullptr;
}

void *m_clickinscreen(t_calendarwindow *x) {
    close_window(x);
    return nullptr;
}

// Switches the tab when the other one is pressed; a press on the active tab changes nothing.
void *m_clickscreen_mousedown(t_calendarwindow *x, void *screen) {
    if (screen == x->gridscreen && g_streammode) {
        g_streammode = false;
        show_mode(x);
    } else if (screen == x->streamscreen && !g_streammode) {
        g_streammode = true;
        show_mode(x);
    }
    return nullptr;
}

void *m_getdaystate(t_calendarwindow *, long year, long month, long day, long *state) {
    calendar_getdaystate(year, month, day, state);
    return nullptr;
}

// Builds the menu of a day's records, grouped by kind, and remembers which item stands for which
// record. The caller gets the menu through out, or null when the date is missing or the day has no
// records that fit a section.
void *m_calendarmenu(t_calendarwindow *x, systime_daterecord *date, t_jpopupmenu **out) {
    if (out) *out = nullptr;
    // Numbers from an earlier menu must not open records of another day.
    x->menuitems->clear();
    if (!date || !out) return nullptr;
    t_jpopupmenu *menu = jpopupmenu_create();
    jpopupmenu_setstandardstyle(menu, 1, 0, 0);
    jpopupmenu_setheadercolor(menu, calendar_themecolour("calendar_menu_header"));
    const auto *records = calendar_dayrecords(date->year, date->month, date->day);
    // Items are numbered from 1 across the sections and headers take no number: two lessons and
    // one document become 1, 2 and 3. The number 0 thus matches no record.
    long number = 0;
    static const std::pair<const char *, const char *> sections[] = {{"Completed Lessons", "completed_lesson"},
                                                                     {"Lessons", "lesson"},
                                                                     {"Documents", "document"},
                                                                     {"Projects", "project"},
                                                                     {"Help Files", "helpfile"}};
    if (records) {
        for (const auto &[title, kind] : sections) {
            bool header = false;
            for (calendar_record *r : *records) {
                if (r->kind != S(kind)) continue;
                // The header is added with the first record of its kind, so empty sections do not
                // appear.
                if (!header) {
                    jpopupmenu_addheader(menu, symbol_tr(S(title))->name);
                    header = true;
                }
                // Ampersands are dropped from the shown text alone; the record keeps its name.
                std::string text;
                for (char ch : r->name)
                    if (ch != '&') text += ch;
                ++number;
                const jrgba success = calendar_themecolour("calendar_success");
                const bool completed = std::strcmp(kind, "completed_lesson") == 0;
                jpopupmenu_additem(menu, number, text.c_str(), completed ? &success : nullptr, 0, 0, nullptr);
                (*x->menuitems)[number] = r;
            }
        }
    }
    if (number == 0) {
        // An empty menu is destroyed here because the caller gets null and could not do it.
        jpopupmenu_destroy(menu);
        return nullptr;
    }
    *out = menu;
    return nullptr;
}

// Opens the record that m_calendarmenu filed under this number. A number without an entry, such as
// 0, does nothing.
void *m_menuresult(t_calendarwindow *x, long item) {
    auto it = x->menuitems->find(item);
    if (it != x->menuitems->end()) calendar_openrecord(it->second);
    return nullptr;
}

// ---- saving as a template: the least its callers need ----

struct t_saveastemplatewindow {
    object_header header;
    void *view;
    symbol *name;
    char option, freeing;
};

class_record *g_templateclass = nullptr;

// The view is stored without attaching to it, so no message tells this object when it goes; it is
// therefore checked before use.
void *template_new(void *view) {
    auto *x = static_cast<t_saveastemplatewindow *>(object_alloc(g_templateclass));
    if (!x) return nullptr;
    x->view = view;
    x->name = S("");
    x->option = 0;
    x->freeing = 0;
    return x;
}

void template_free(t_saveastemplatewindow *x) { x->freeing = 1; }

// A template name is a leaf name: no folder separators, no "." or "..", no control characters.
bool leaf_name(const char *s) {
    if (!s || !s[0] || !std::strcmp(s, ".") || !std::strcmp(s, "..")) return false;
    // The cast to unsigned matters for names in UTF-8: where char is signed, their bytes from 0x80
    // up would be negative and count as control characters. "a.b" passes, "a/b" does not.
    for (const char *p = s; *p; ++p)
        if (*p == '/' || *p == '\\' || *p == ':' || static_cast<unsigned char>(*p) < 0x20) return false;
    return true;
}

// Takes the name from the latest "searchtext" message, whose data is a symbol; it is checked when
// saving, not here.
void *template_notify(t_saveastemplatewindow *x, symbol *, symbol *msg, void *, void *data) {
    if (msg == S("searchtext") && data) x->name = static_cast<symbol *>(data);
    return nullptr;
}

// A press outside closes the window without saving.
void *template_clickinscreen(t_saveastemplatewindow *x) {
    if (!x->freeing) object_free(x);
    return nullptr;
}

// Saves the view's patcher under the entered name, then closes the window. An unfit name or a dead
// view skips the saving but still closes it.
void *template_clickscreen_mouseup(t_saveastemplatewindow *x, void *) {
    if (x->name && leaf_name(x->name->name) && valid(x->view)) {
        template_save(patcherview_get_patcher(x->view), x->name, x->option);
        object_method(x->view, S("commandupdate"));
    }
    if (!x->freeing) object_free(x);
    return nullptr;
}

}  // namespace

bool calendar_streammode() { return g_streammode; }
// Sets the mode for the next show_mode; a popup already open is not redrawn by this.
void calendar_setstreammode(bool on) { g_streammode = on; }
bool saveastemplate_validname(const char *name) { return leaf_name(name); }

// Closes the view's popup if it has one and opens one otherwise. Returns 1 when a popup was opened
// and 0 when one was closed, the view is null or the allocation failed.
long calendarwindow_toggle(void *view) {
    if (!view) return 0;
    auto it = g_open.find(view);
    if (it != g_open.end()) {
        // This frees the window, and window_free erases the entry, so the iterator must not be
        // used afterwards.
        close_window(it->second);
        return 0;
    }
    if (!g_class) calendar_init();
    auto *x = static_cast<t_calendarwindow *>(window_new());
    if (!x) return 0;
    // Must come before make_popup, which reads the view's rectangle.
    x->view = view;
    make_popup(x);
    make_contents(x);
    if (valid(x->holder)) {
        // The holder is made visible after its contents are complete.
        object_attr_setlong(x->holder, S("visible"), 1);
        object_attach_byptr(x, x->holder);
    }
    object_attach_byptr_register(x, view, S("nobox"));
    g_open[view] = x;
    root_clickscreen(x, true);
    return 1;
}

long calendarwindow_isopen(void *view) { return g_open.count(view) ? 1 : 0; }
void *calendarwindow_of(void *view) {
    auto it = g_open.find(view);
    return it == g_open.end() ? nullptr : it->second;
}
// These accessors take the untyped pointer from calendarwindow_of and pass a null window through
// as null, so the calls can be chained. The part asked for may itself be null if it could not be
// made.
void *calendarwindow_grid(void *w) { return w ? static_cast<t_calendarwindow *>(w)->grid : nullptr; }
void *calendarwindow_stream(void *w) { return w ? static_cast<t_calendarwindow *>(w)->stream : nullptr; }
void *calendarwindow_popuppatcher(void *w) { return w ? static_cast<t_calendarwindow *>(w)->popuppatcher : nullptr; }
void *calendarwindow_holder(void *w) { return w ? static_cast<t_calendarwindow *>(w)->holder : nullptr; }
void *calendarwindow_tab(void *w, bool stream) {
    auto *x = static_cast<t_calendarwindow *>(w);
    return x ? (stream ? x->streamscreen : x->gridscreen) : nullptr;
}

void calendarwindow_initclass() {
    if (g_class) return;
    class_record *c = class_new("calendarwindow", as_method(&window_new), as_method(&window_free),
                                long(sizeof(t_calendarwindow)), nullptr, 0);
    // All the messages share one signature type, atomtype_cant, meant for calls from code and not
    // from a patcher.
    auto cant = [c](method m, const char *name) { class_addmethod(c, m, name, atomtype_cant, 0); };
    cant(as_method(&m_notify), "notify");
    cant(as_method(&m_clickinscreen), "clickinscreen");
    cant(as_method(&m_clickscreen_mousedown), "clickscreen_mousedown");
    cant(as_method(&m_getdaystate), "getdaystate");
    cant(as_method(&m_calendarmenu), "calendarmenu");
    cant(as_method(&m_menuresult), "menuresult");
    class_register(S("box"), c);
    g_class = c;
}

void saveastemplatewindow_initclass() {
    if (g_templateclass) return;
    class_record *c = class_new("saveastemplatewindow", as_method(&template_new), as_method(&template_free),
                                long(sizeof(t_saveastemplatewindow)), nullptr, atomtype_cant, 0);
    class_addmethod(c, as_method(&template_notify), "notify", atomtype_cant, 0);
    class_addmethod(c, as_method(&template_clickinscreen), "clickinscreen", atomtype_cant, 0);
    class_addmethod(c, as_method(&template_clickscreen_mouseup), "clickscreen_mouseup", atomtype_cant, 0);
    class_register(S("box"), c);
    g_templateclass = c;
}

void calendar_classes_install() { calendar_init(); }

}  // namespace kiv::snapshots
