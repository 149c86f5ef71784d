// The patcher browser: a small window over a patcher view with a search
// field, a row of filter tabs, a list or thumbnail grid of results and a
// details area, for one category of content. `patcherbrowser` is its
// controller: the results provider of its two lists (prefixes `results` and
// `filtertab`), the relay of category questions to the category owner, and
// the browser model's client (a query whenever the tab, the subcategory or
// the search text changes). `browserdragger` is the drag item of one result.
// `patcherbrowser_open` (view, class namespace, category) makes one: the
// window, its boxes, the owner, the model; switching windows closes it.
// Main thread only.
#include "browser/patcherbrowser.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/preferences.h"
#include "browser/browsermodel.h"
#include "kernel/class_internal.h"
#include "kiv/atom.h"
#include "kiv/atomarray.h"
#include "kiv/charset.h"
#include "kiv/attribute.h"
#include "kiv/dicthelpers.h"
#include "kiv/dictionary.h"
#include "kiv/jbox.h"
#include "kiv/jdrag.h"
#include "kiv/jfont.h"
#include "kiv/jmenu.h"
#include "kiv/jpatcher.h"
#include "kiv/jpopupmenu.h"
#include "kiv/jrgba.h"
#include "kiv/object.h"
#include "kiv/post.h"
#include "kiv/qelem.h"
#include "kiv/registration.h"
#include "kiv/string.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/themes.h"
#include "patcher/patcherqueries.h"

namespace kiv {

namespace {

symbol *S(const char *s) { return gensym(s); }
// Guards nearly each use of a held pointer. Boxes, windows and views can be freed outside this
// code, so a non-null pointer alone isn't enough.
bool valid(void *o) { return o && object_is_valid(o); }

// Allocated raw by object_alloc, so patcherbrowser_new sets the fields by hand and the two vectors
// are held by pointer, to be deleted in patcherbrowser_free.
struct t_patcherbrowser {
    object_header header;
    // inputs
    void *window;   // the window patcher
    void *view;     // the patcher view the browser is shown over
    void *labelbox, *searchbox, *detailsbox, *rule;
    void *choicelabel[2], *choicetoggle[2], *choicearea[2];  // 0 the grid (left), 1 the list (right)
    // Borrowed from categoryowner_find. Closing the browser sends the owner `close` but doesn't
    // free it.
    void *owner;
    symbol *category;
    symbol *classnamespace;
    void *watched;
    void *model;
    // state
    void *resultsbox;
    void *tabsbox;
    // The last answer of the model. It is retained when it arrives in m_notify and released when
    // the next one replaces it.
    dictionary *results;
    // What the owner's `ouc_dictionary` returned for the current tab and subcategory. It is
    // retained here, and cloned whenever it goes into a query or into the saved tabs.
    dictionary *tabquery;
    // Filled in by the owner's `filtertab` and freed here with object_free, unlike `results` and
    // `tabquery`, which are released.
    dictionary *tabs;
    symbol *searchtext;
    // Index into the selected tab's subcategories. With 0 the tab shows its plain label.
    long subcategory;
    // Subcategory that the next tab selection should take, or -1 for none. restore_tab sets it and
    // t_itemselected uses it up.
    long pending;
    // Selected rows carried over a change of view. switch_view fills it, and m_notify puts them
    // back once the new list reports `results_refreshed`.
    std::vector<long> *keptselection;
    char shrunk;
    char popupshowing;
    std::vector<std::string> *scratch;  // texts handed to the lists
};

// Keeps a plain pointer to its browser and no reference, so dragger_getname checks that the
// browser is still there before using it.
struct t_browserdragger {
    object_header header;
    t_patcherbrowser *browser;
    long row;
    symbol *dragrole;
    symbol *filename;
};

class_record *g_class = nullptr;
class_record *g_dragger = nullptr;
std::map<void *, t_patcherbrowser *> *g_open = nullptr;  // the open browsers by their patcher view
// Last tab and search text per category, shared by the browsers, so that a newly opened one can
// pick up where an earlier one of the same category stopped. Made on the first save.
dictionary *g_savedtabs = nullptr;

std::string interface_font() {
    char buf[256] = "";
    const char *f = systemfontname(buf, sizeof buf);
    return f && *f ? f : "Arial";
}

// Wraps a value for the attribute text given to newobject_sprintf, so that spaces and empty
// strings stay one value: My "A" becomes "My \"A\"".
std::string quoted(const std::string &text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// Does nothing for a box that is null or gone, so layout can place optional boxes without asking
// whether they were made.
void set_rect(void *box, double x, double y, double w, double h) {
    if (!valid(box)) return;
    double r[4] = {x, y, w, h};
    object_attr_setdouble_array(box, S("patching_rect"), 4, r);
}

void theme(const char *name, jrgba *out) {
    // Starts as opaque black, the colour that remains if the lookup leaves the array alone.
    double c[4] = {0, 0, 0, 1};
    jcolor_getcolor(S(name), c, nullptr);
    *out = jrgba{c[0], c[1], c[2], c[3]};
}

// The row dictionaries of the current results.
std::vector<dictionary *> rows_of(t_patcherbrowser *x) {
    // Entries that aren't dictionaries are left out, so a row number counts the dictionaries and
    // not the raw atoms. The pointers belong to x->results and must not be kept after the next
    // answer replaces it.
    std::vector<dictionary *> out;
    if (!x->results) return out;
    long n = 0;
    atom *av = nullptr;
    if (dictionary_getatoms(x->results, S("results"), &n, &av) != KIV_ERR_NONE) return out;
    for (long i = 0; i < n; i++)
        if (av[i].tag == atomtype_obj && av[i].value.o && object_classname(av[i].value.o) == S("dictionary"))
            out.push_back(static_cast<dictionary *>(av[i].value.o));
    return out;
}
dictionary *row_of(t_patcherbrowser *x, long row) {
    std::vector<dictionary *> rows = rows_of(x);
    // A negative or too large row gives null, which entry_text turns into an empty string.
    return row >= 0 && size_t(row) < rows.size() ? rows[size_t(row)] : nullptr;
}
std::vector<dictionary *> tabs_of(t_patcherbrowser *x) {
    std::vector<dictionary *> out;
    if (!x->tabs) return out;
    long n = 0;
    atom *av = nullptr;
    if (dictionary_getatoms(x->tabs, S("tabs"), &n, &av) != KIV_ERR_NONE) return out;
    for (long i = 0; i < n; i++)
        if (av[i].tag == atomtype_obj && av[i].value.o && object_classname(av[i].value.o) == S("dictionary"))
            out.push_back(static_cast<dictionary *>(av[i].value.o));
    return out;
}
std::string entry_text(dictionary *d, const char *key) { return d ? categoryowner_itemtext(d, key) : std::string(); }
// Accepts both symbols and string objects and skips other atoms. The position in this list is the
// subcategory number used by select_tab, the popup menu and restore_tab, so the order must be the
// same for all of them.
std::vector<std::string> subcategories(dictionary *tab) {
    std::vector<std::string> out;
    long n = 0;
    atom *av = nullptr;
    if (!tab || dictionary_getatoms(tab, S("subcategories"), &n, &av) != KIV_ERR_NONE) return out;
    for (long i = 0; i < n; i++) {
        if (av[i].tag == atomtype_sym) out.push_back(av[i].value.s->name);
        else if (av[i].tag == atomtype_obj && av[i].value.o && object_classname(av[i].value.o) == S("string"))
            out.push_back(string_getptr(static_cast<string *>(av[i].value.o)));
    }
    return out;
}

const char *keep(t_patcherbrowser *x, std::string text) {
    x->scratch->push_back(std::move(text));
    if (x->scratch->size() > 64) x->scratch->erase(x->scratch->begin());
    return x->scratch->back().c_str();
}

// Asks the owner anew on each call, because switch_view changes the attribute while the browser is
// open. No owner or an empty name means the plain list.
symbol *results_class(t_patcherbrowser *x) {
    symbol *c = valid(x->owner) ? object_attr_getsym(x->owner, S("results_classname")) : nullptr;
    return c && c != S("") ? c : S("results");
}

// Category owners implement only the methods they need, so each optional message is tested with
// this before it is sent.
bool owner_has(t_patcherbrowser *x, const char *m) { return valid(x->owner) && zgetfn(x->owner, S(m)); }

// Builds the query from the search text, the category, the class namespace and the tab's own
// dictionary as `extra`. The answer isn't returned here: it is taken up in m_notify under
// `results`.
void send_query(t_patcherbrowser *x) {
    dictionary *q = dictionary_new();
    if (!q) return;
    if (!valid(x->tabquery)) cpost("SENDQUERY NOGOOD\n");
    dictionary_appendsym(q, S("text"), x->searchtext ? x->searchtext : S(""));
    dictionary_appendsym(q, S("category"), x->category ? x->category : S(""));
    dictionary_appendsym(q, S("classnamespace"), x->classnamespace ? x->classnamespace : S("box"));
    // A clone goes in, so that freeing q below leaves x->tabquery intact for later searches on the
    // same tab.
    dictionary_appenddictionary(q, S("extra"), valid(x->tabquery) ? dictionary_clone(x->tabquery) : dictionary_new());
    if (valid(x->model)) object_method(x->model, S("query"), q);
    object_free(q);
}

std::string saved_key(t_patcherbrowser *x) {
    // One entry per category: the category `audio` is saved under
    // `patcherbrowser_audio_selectedtab`.
    return std::string("patcherbrowser_") + (x->category ? x->category->name : "") + "_selectedtab";
}

// Stores a copy of the tab query with the search text added as `filter`, which is what restore_tab
// reads back. An empty search text, or a query that already has a `filter`, adds nothing.
void save_tab(t_patcherbrowser *x) {
    if (!valid(x->tabquery)) {
        cpost("NOGOOD!\n");
        return;
    }
    if (!g_savedtabs) g_savedtabs = dictionary_new();
    symbol *key = S(saved_key(x).c_str());
    // The old entry goes first, so the key holds just the latest state.
    if (dictionary_hasentry(g_savedtabs, key)) dictionary_deleteentry(g_savedtabs, key);
    dictionary *copy = dictionary_clone(x->tabquery);
    if (x->searchtext && x->searchtext != S("") && !dictionary_hasentry(copy, S("filter")))
        dictionary_appendsym(copy, S("filter"), x->searchtext);
    dictionary_appenddictionary(g_savedtabs, key, copy);
}

// The one path for a change of tab or subcategory: it asks the owner for the matching query, keeps
// it, saves it and sends it. Both the tab list and the subcategory menu end here.
void select_tab(t_patcherbrowser *x, long tab, long sub) {
    // The selected tab's label includes its subcategory (see t_getitem), so the row has to be
    // redrawn when that changes.
    if (sub != x->subcategory) {
        x->subcategory = sub;
        if (valid(x->tabsbox)) object_method(x->tabsbox, S("repaintrow"), reinterpret_cast<void *>(intptr_t(tab)));
    }
    dictionary *answer = nullptr;
    if (owner_has(x, "ouc_dictionary"))
        object_method(x->owner, S("ouc_dictionary"), reinterpret_cast<void *>(intptr_t(tab)),
                      reinterpret_cast<void *>(intptr_t(sub)), &answer);
    if (x->tabquery) object_release(x->tabquery);
    x->tabquery = answer;
    // Retained because the browser holds the dictionary past this call. The matching release is at
    // the next change of tab or in patcherbrowser_free.
    if (answer) object_retain(answer);
    save_tab(x);
    send_query(x);
}

// The old dictionary is freed before the owner writes a new one. Without a `filtertab` method
// x->tabs stays null, and tabs_of then gives an empty list.
void load_tabs(t_patcherbrowser *x) {
    if (x->tabs) object_free(x->tabs);
    x->tabs = nullptr;
    if (owner_has(x, "filtertab")) object_method(x->owner, S("filtertab"), &x->tabs);
}

// Places the boxes from the window's current size. It can be called repeatedly, and must be called
// again after make_views, whose boxes start out at a dummy 10 by 10 rectangle.
void layout(t_patcherbrowser *x) {
    if (!valid(x->window)) return;
    double r[4] = {0, 0, 480, 420};
    object_attr_getdouble_array(x->window, S("rect"), 4, r);
    const double W = r[2], H = r[3];
    // The view choice ("View by Image", "View by Name") takes the row under
    // the title; the owner's options go under it, never over it.
    const bool choices = valid(x->choicelabel[0]);
    // Top of the lists: 31 under the title alone, 57 when the row with the view choice is there.
    double d = choices ? 57 : 31;
    if (owner_has(x, "option_layout")) {
        rect opt{0, choices ? 56.0 : 30.0, 240, 28};
        // The rectangle is passed by pointer, so the owner can move it and the lists follow. Left
        // at y 56 it puts the top of the lists at 56 + 29 = 85.
        object_method(x->owner, S("option_layout"), x, x->window, x->view, &opt);
        d = opt.y + 29;
    }
    symbol *title = valid(x->owner) ? object_attr_getsym(x->owner, S("label")) : S("");
    if (valid(x->labelbox)) {
        atom a;
        atom_setsym(&a, title ? title : S(""));
        object_method_typed(x->labelbox, S("set"), 1, &a, nullptr);
    }
    // The title is as wide as its text in the bold title font, so that no
    // category's name is cut; the search field follows it.
    double lw = 70;
    if (jfont *f = jfont_create(interface_font().c_str(), 0, 1, 13)) {
        double tw = 0, th = 0;
        jfont_text_measure(f, title ? title->name : "", &tw, &th);
        jfont_destroy(f);
        lw = std::max(lw, std::ceil(tw + 12));
    }
    // For a title 100 wide, lw is 112 and the search field starts at 5 + 112 + 8 = 125; in a
    // window 480 wide it gets 480 - 125 - 3 = 352. Short titles keep the field at 94, and it never
    // gets narrower than 60.
    const double sx = std::max(94.0, 5 + lw + 8);
    set_rect(x->labelbox, 5, 3, lw, 20);
    set_rect(x->searchbox, sx, 3, std::max(60.0, W - sx - 3), 22);
    const long h = valid(x->owner) ? object_attr_getlong(x->owner, S("detailsheight")) : 0;
    // Example with H 420, d 31 and details 80 high: v is 420 - 80 - 10 - 31 = 299, so the lists
    // end at 330, the rule lies at 339 and the details begin at 340. Without details the lists
    // reach the bottom edge.
    const double v = h > 0 ? H - double(h) - 10 - d : H - d;
    if (valid(x->tabsbox))
        set_rect(x->tabsbox, 5, d, 115, v);
    else if (owner_has(x, "filtertab_layout")) {
        rect tr{5, d, 115, v};
        object_method(x->owner, S("filtertab_layout"), x, x->window, x->view, &tr);
    }
    // The plain list leaves 120 on the left for the tab column. Another results class takes the
    // full width, as make_views gives it no tab list.
    if (results_class(x) == S("results"))
        set_rect(x->resultsbox, 120, d, W - 120, v);
    else
        set_rect(x->resultsbox, 0, d, W, v);
    if (h > 0) {
        set_rect(x->detailsbox, 5, H - double(h), W - 10, double(h));
        set_rect(x->rule, 5, H - double(h) - 1, W - 10, 1);
    } else {
        // With no details height the two boxes are parked outside the visible area instead of
        // being deleted, since a later layout may need them again.
        set_rect(x->detailsbox, -100, -100, 10, 10);
        set_rect(x->rule, -100, -100, 1, 1);
    }
    set_rect(x->choicelabel[0], 22, 31, 118, 24);
    set_rect(x->choicelabel[1], 162, 31, 118, 24);
    set_rect(x->choicetoggle[0], 7, 36, 12, 12);
    set_rect(x->choicetoggle[1], 147, 36, 12, 12);
    set_rect(x->choicearea[0], 0, 31, 140, 24);
    set_rect(x->choicearea[1], 140, 31, 140, 24);
}

// Makes the results box and, for the plain list, the tab box. It overwrites both pointers, so any
// earlier views must have gone through free_views first.
void make_views(t_patcherbrowser *x) {
    symbol *cls = results_class(x);
    // The boxes name their controller by this symbol, so it has to point at x before they are
    // made. It is cleared at the end, as the name is shared by all browsers.
    S("__patcherbrowser__")->thing = x;
    jrgba bg;
    theme("browser_background", &bg);
    const std::string font = quoted(interface_font());
    symbol *kind = valid(x->owner) ? object_attr_getsym(x->owner, S("kind")) : nullptr;
    x->resultsbox = newobject_sprintf(
        x->window,
        "@kivclass %s @controllername __patcherbrowser__ @kind %s @fontsize 11 @fontname %s @patching_rect 10 10 10 "
        "10 @multiselect %ld @bgcolor %.2f %.2f %.2f %.2f",
        cls->name, quoted(kind ? kind->name : "").c_str(), font.c_str(),
        valid(x->owner) ? long(object_attr_getchar(x->owner, S("multiselect"))) : 0L, bg.red, bg.green, bg.blue,
        bg.alpha);
    if (x->resultsbox) {
        // The owner adjusts the box before the browser attaches to it and before layout gives it
        // its real size.
        if (owner_has(x, "results_customize")) object_method(x->owner, S("results_customize"), x->resultsbox);
        object_attach_byptr_register(x, x->resultsbox, S("box"));
    }
    // An owner with `filtertab_layout` puts its own content in the tab column. The tab box then
    // stays null and layout calls the owner instead.
    if (cls == S("results") && !owner_has(x, "filtertab_layout")) {
        x->tabsbox = newobject_sprintf(x->window,
                                       "@kivclass results @controllername __patcherbrowser__ @fontsize 11 @fontname %s "
                                       "@patching_rect 10 10 10 10 @prefix filtertab",
                                       font.c_str());
        if (x->tabsbox) object_attach_byptr_register(x, x->tabsbox, S("box"));
    }
    S("__patcherbrowser__")->thing = nullptr;
}

// Detaches before deleting, so the removal isn't reported back to m_notify. Both pointers end up
// null even if a box was already gone.
void free_views(t_patcherbrowser *x) {
    for (void **b : {&x->resultsbox, &x->tabsbox}) {
        if (valid(*b)) {
            object_detach_byptr(x, *b);
            jpatcher_deleteobj(x->window, *b);
        }
        *b = nullptr;
    }
}

// Sets the toggles and label colours from the index used by the choice arrays: 0 for the grid, 1
// for the list. It changes only the display; switch_view does the real change.
void show_choice(t_patcherbrowser *x, int chosen) {
    for (int i = 0; i < 2; i++) {
        if (valid(x->choicetoggle[i])) object_method(x->choicetoggle[i], S("int"), reinterpret_cast<void *>(intptr_t(i == chosen)));
        if (valid(x->choicelabel[i]))
            jcolor_linkcolor(x->choicelabel[i], S(i == chosen ? "toolbar_active_unique" : "kivwindow_posttext"),
                             S("textcolor"));
    }
}

void *m_initquery(t_patcherbrowser *x);

void *m_sendquery(t_patcherbrowser *x) {
    send_query(x);
    return nullptr;
}

void refresh_tabs(t_patcherbrowser *x) {
    if (valid(x->tabsbox)) object_method(x->tabsbox, S("refresh"));
}

void *m_updatefiltertabs(t_patcherbrowser *x) {
    // Read before the tabs are reloaded, so that the same row can be chosen again.
    long selected = valid(x->tabsbox) ? object_attr_getlong(x->tabsbox, S("selected")) : 0;
    load_tabs(x);
    refresh_tabs(x);
    // The new tab list may be shorter: with row 5 selected and 4 tabs left, the selection falls
    // back to row 0.
    if (selected < 0 || size_t(selected) >= tabs_of(x).size()) selected = 0;
    if (valid(x->tabsbox)) object_attr_setlong(x->tabsbox, S("selected"), selected);
    return nullptr;
}

// Brings back the saved search text and tab. The text is set before the tab is looked up, so it
// stays restored even when this returns false and the caller selects the first tab.
bool restore_tab(t_patcherbrowser *x) {
    if (!g_savedtabs) return false;
    void *saved = nullptr;
    if (dictionary_getdictionary(g_savedtabs, S(saved_key(x).c_str()), &saved) != KIV_ERR_NONE || !saved) return false;
    auto *d = static_cast<dictionary *>(saved);
    symbol *filter = nullptr;
    if (dictionary_getsym(d, S("filter"), &filter) == KIV_ERR_NONE && filter) {
        x->searchtext = filter;
        if (valid(x->searchbox)) {
            atom a;
            atom_setsym(&a, filter);
            object_method_typed(x->searchbox, S("set"), 1, &a, nullptr);
        }
    }
    symbol *cat = nullptr;
    if (dictionary_getsym(d, S("category"), &cat) != KIV_ERR_NONE || !cat) return false;
    const std::vector<dictionary *> tabs = tabs_of(x);
    for (size_t t = 0; t < tabs.size(); t++) {
        // Tabs are matched by label and not by row, so a saved tab is found again after the owner
        // has reordered or extended them.
        if (entry_text(tabs[t], "label") != cat->name) continue;
        symbol *sub = nullptr;
        dictionary_getsym(d, S("subcategory"), &sub);
        const std::vector<std::string> subs = subcategories(tabs[t]);
        // A missing or unknown subcategory leaves 0, the tab's first one.
        long index = 0;
        for (size_t k = 0; sub && k < subs.size(); k++)
            if (subs[k] == sub->name) {
                index = long(k);
                break;
            }
        // Must be set before the row is selected: t_itemselected takes the subcategory from here,
        // and would otherwise start the tab at 0.
        x->pending = index;
        object_attr_setlong(x->tabsbox, S("selected"), long(t));
        return true;
    }
    return false;
}

// Starts the first query. With a tab list, selecting a row leads through t_itemselected and
// select_tab to send_query. Without one, the owner is asked directly for tab 0 and subcategory 0,
// the two null arguments.
void *m_initquery(t_patcherbrowser *x) {
    if (valid(x->tabsbox)) {
        if (!restore_tab(x)) object_attr_setlong(x->tabsbox, S("selected"), 0);
    } else {
        dictionary *answer = nullptr;
        if (owner_has(x, "ouc_dictionary")) object_method(x->owner, S("ouc_dictionary"), nullptr, nullptr, &answer);
        if (x->tabquery) object_release(x->tabquery);
        x->tabquery = answer;
        if (answer) object_retain(answer);
        send_query(x);
    }
    return nullptr;
}

// Relays a message to the owner: the first atom is its name and the rest are its arguments, so
// `show 3` calls the owner's `show` with 3. An empty message is ignored.
void *m_detailsaction(t_patcherbrowser *x, symbol *, long argc, atom *argv) {
    if (argc < 1 || !valid(x->owner)) return nullptr;
    object_method_typed(x->owner, atom_getsym(argv), argc - 1, argv + 1, nullptr);
    return nullptr;
}

// Replaces the results box by one of the other class. The steps depend on their order: the class
// name is stored first because make_views and layout read it, and the selection is copied before
// the old box is deleted.
void switch_view(t_patcherbrowser *x, bool list) {
    if (!valid(x->owner)) return;
    object_attr_setsym(x->owner, S("results_classname"), S(list ? "results" : "photogrid"));
    if (list && owner_has(x, "close")) object_method(x->owner, S("close"));
    show_choice(x, list ? 1 : 0);
    x->keptselection->clear();
    if (valid(x->resultsbox)) {
        long ac = 0;
        atom *av = nullptr;
        object_attr_getvalueof(x->resultsbox, S("selected"), &ac, &av);
        for (long i = 0; i < ac; i++) x->keptselection->push_back(atom_getlong(av + i));
        // The array came from object_attr_getvalueof and is the caller's to free.
        if (av) sysmem_freeptr(av);
    }
    free_views(x);
    make_views(x);
    layout(x);
    send_query(x);
}

void *m_clickscreen_mousedown(t_patcherbrowser *x, void *area, void *, double *, long) {
    // An area other than the list's counts as the grid's.
    switch_view(x, area == x->choicearea[1]);
    return nullptr;
}

// Makes the window one unit wide but keeps the browser alive. The flag makes a second call do
// nothing, stops m_enableclickscreen from adding the screen again, and tells m_mouseup to free the
// browser.
void *m_shrink(t_patcherbrowser *x) {
    if (x->shrunk || !valid(x->window)) return nullptr;
    double r[4] = {0, 0, 0, 0};
    object_attr_getdouble_array(x->window, S("rect"), 4, r);
    r[2] = 1;
    object_attr_setdouble_array(x->window, S("rect"), 4, r);
    x->shrunk = 1;
    return nullptr;
}

void *m_mouseup(t_patcherbrowser *x) {
    if (x->shrunk) object_free(x);
    return nullptr;
}

// Frees the browser from the deferred queue. Used where a handler of the browser, or an object it
// was called by, is still running and freeing at once would pull x from under it.
void *free_later(void *x, symbol *, long, atom *) {
    object_free(x);
    return nullptr;
}

// A click outside the browser (on the screen laid over the patcher's frame)
// closes it, unless the subcategory menu is showing. It goes after the click:
// the screen that reports the click is removed when the browser is freed.
void *m_clickinscreen(t_patcherbrowser *x) {
    if (!x->popupshowing) defer_low(x, as_method(&free_later), nullptr, 0, nullptr);
    return nullptr;
}

void *m_enableclickscreen(t_patcherbrowser *x, long on) {
    if (!valid(x->view)) return nullptr;
    if (on && !x->shrunk)
        object_method(x->view, S("addclickscreen"), x, nullptr, nullptr, nullptr, nullptr);
    else if (!on)
        object_method(x->view, S("removeclickscreen"));
    return nullptr;
}

// The search handed to the unified browser's file pane: "#browse/" and the
// owner's omnistring with the search text, percent-encoded, through the open
// entry of the class `unibrowser` (nothing when that class is not there).
void *open_query(t_patcherbrowser *x, symbol *, long, atom *) {
    // A missing omnistring counts as empty; the space before the search text is there either way.
    symbol *omni = valid(x->owner) ? object_attr_getsym(x->owner, S("omnistring")) : nullptr;
    const std::string text = std::string(omni ? omni->name : "") + " " + (x->searchtext ? x->searchtext->name : "");
    // Percent-encoding turns one byte into three at most, and one more byte holds the terminator:
    // a text of 10 bytes gets a buffer of 31. The string is cut to its real length afterwards.
    std::string encoded(text.size() * 3 + 1, '\0');
    if (charset_urlencode(text.c_str(), encoded.data()) != KIV_ERR_NONE) return nullptr;
    encoded.resize(std::strlen(encoded.c_str()));
    const std::string address = "#browse/" + encoded;
    if (!class_findbyname(S("nobox"), S("unibrowser"))) return nullptr;
    // The open entry takes its arguments as atoms (page, pane kind), as every
    // caller of the unified browser passes them.
    atom args[2];
    atom_setsym(&args[0], S(address.c_str()));
    atom_setsym(&args[1], S("file"));
    if (void *made = object_new_typed(S("nobox"), S("unibrowser"), 2, args)) object_free(made);
    return nullptr;
}

// The window object that shows the browser's window patcher, or null.
void *own_window_object(t_patcherbrowser *x) {
    void *view = valid(x->window) ? jpatcher_get_firstview(x->window) : nullptr;
    return valid(view) && zgetfn(view, S("getholder")) ? object_method(view, S("getholder"), nullptr) : nullptr;
}

// Receives the notifications of the objects x is attached to: the view, the window, the boxes, the
// model and the application object. The sender decides which pointer a `free` clears, so that none
// outlives its object.
void *m_notify(t_patcherbrowser *x, symbol *, symbol *msg, void *sender, void *data) {
    if (msg == S("free")) {
        if (sender && sender == x->view) {
            // Cleared at once, so patcherbrowser_free sends nothing to a view that is going away.
            // The browser itself follows later, outside this notification.
            x->view = nullptr;
            defer_low(x, as_method(&free_later), nullptr, 0, nullptr);
        } else if (sender && sender == x->window) {
            if (owner_has(x, "close")) object_method(x->owner, S("close"));
            object_detach_byptr(x, x->window);
            x->window = nullptr;
            // The boxes belong to the window patcher and go with it, so their pointers are dropped
            // here without deleting them.
            x->resultsbox = x->tabsbox = nullptr;
            if (x->category) jmenu_command_setstate(x->category, 0);
            x->category = nullptr;
        } else if (sender && sender == x->watched) {
            object_detach_byptr(x, x->watched);
            x->watched = nullptr;
        } else if (sender && sender == x->resultsbox) {
            x->resultsbox = nullptr;
        } else if (sender && sender == x->tabsbox) {
            x->tabsbox = nullptr;
        }
    } else if (msg == S("attr_modified") && data) {
        // The data of `attr_modified` is the attribute object, which is asked for its name.
        symbol *name = static_cast<symbol *>(object_method(data, S("getname")));
        // Another window made active closes the browser; its own window
        // becoming active (as it does when it opens) does not.
        if (sender == S("kiv")->thing && name == S("activewindow") &&
            object_attr_getobj(sender, S("activewindow")) != own_window_object(x))
            defer_low(x, as_method(&free_later), nullptr, 0, nullptr);
    } else if (msg == S("searchtext")) {
        x->searchtext = data ? static_cast<symbol *>(data) : S("");
        // Saved on each change of the search text, so that the text is there when the category is
        // opened again.
        save_tab(x);
        send_query(x);
    } else if (msg == S("results") && data) {
        if (x->results) object_release(x->results);
        x->results = static_cast<dictionary *>(data);
        // Kept past the notification, as rows_of and row_of read the rows from it whenever the
        // list asks for them.
        object_retain(x->results);
        if (valid(x->resultsbox)) object_method(x->resultsbox, S("refresh"));
    } else if (msg == S("openquery")) {
        defer_low(x, as_method(&open_query), nullptr, 0, nullptr);
    } else if (msg == S("update") && sender && sender == x->watched && !data) {
        send_query(x);
    } else if (msg == S("results_refreshed") && sender == x->resultsbox && !x->keptselection->empty()) {
        std::vector<atom> av(x->keptselection->size());
        for (size_t i = 0; i < av.size(); i++) atom_setlong(&av[i], (*x->keptselection)[i]);
        // Emptied before the selection is set, so that a further refresh doesn't bring the old
        // selection back over what the user has chosen since.
        x->keptselection->clear();
        object_attr_setvalueof(x->resultsbox, S("selected"), long(av.size()), av.data());
    }
    return nullptr;
}

// ---- the results list ----

void *r_count(t_patcherbrowser *x, intptr_t *out) {
    *out = intptr_t(rows_of(x).size());
    return nullptr;
}
// Answers for one row of the list. A row outside the results gives empty texts; `info` stays null
// unless the owner supplies it. The `freeit` flag is 0 because the texts are held in x->scratch.
void *r_getitem(t_patcherbrowser *x, intptr_t row, intptr_t, char **text, char **filename, char **info,
                char *freeit) {
    dictionary *d = row_of(x, long(row));
    *text = const_cast<char *>(keep(x, entry_text(d, "displayname")));
    if (filename) *filename = const_cast<char *>(keep(x, entry_text(d, "filename")));
    if (info) {
        *info = nullptr;
        if (d && owner_has(x, "getresultinfo")) object_method(x->owner, S("getresultinfo"), reinterpret_cast<void *>(row), d, info);
    }
    if (freeit) *freeit = 0;
    return nullptr;
}
void *r_itemcolors(t_patcherbrowser *, intptr_t row, intptr_t selected, jrgba *bg, jrgba *frame, jrgba *text) {
    // Odd rows get the dark background and even rows the light one; the selection shows only in
    // the frame, which is otherwise fully transparent.
    theme(row % 2 ? "patcherbrowser_results_darkrowbg" : "patcherbrowser_results_lightrowbg", bg);
    if (selected)
        theme("patcherbrowser_results_selected", frame);
    else
        *frame = jrgba{0, 0, 0, 0};
    theme("patcherbrowser_results_textcolor", text);
    return nullptr;
}
// Fills the details area from the owner's `makedetails`. A negative row means no selection and
// clears the area. It also serves `results_displayinfo`.
void *r_itemselected(t_patcherbrowser *x, intptr_t row) {
    if (!valid(x->detailsbox)) return nullptr;
    if (row < 0) {
        object_attr_setsym(x->detailsbox, S("text"), S(""));
        return nullptr;
    }
    dictionary *d = row_of(x, long(row));
    if (!d || !owner_has(x, "makedetails")) return nullptr;
    char *text = nullptr;
    long owned = 0;
    object_method(x->owner, S("makedetails"), d, &text, &owned);
    // `prepend2` adds to what is there, so the old text is removed first.
    object_attr_setsym(x->detailsbox, S("text"), S(""));
    object_method(x->detailsbox, S("prepend2"), text ? text : const_cast<char *>(""));
    // The owner reports through `owned` whether the text was allocated for this call; only then is
    // it freed here.
    if (owned && text) sysmem_freeptr(text);
    return nullptr;
}
// Makes the drag item of a row, or null if the row doesn't exist or has no `kind`. Role and file
// name are copied as symbols, so the item no longer depends on the results dictionary.
void *new_dragger(t_patcherbrowser *x, long row, dictionary *d) {
    if (!d || !dictionary_hasentry(d, S("kind")) || !g_dragger) return nullptr;
    auto *g = static_cast<t_browserdragger *>(object_alloc(g_dragger));
    if (!g) return nullptr;
    g->browser = x;
    g->row = row;
    g->dragrole = S(entry_text(d, "kind").c_str());
    g->filename = S(entry_text(d, "filename").c_str());
    return g;
}
// Works like a drag dropped on the view: the row becomes a drag item and the patcher under the
// browser inserts it. Rows without a drag item do nothing.
void *r_itemdblclick(t_patcherbrowser *x, intptr_t row) {
    void *g = new_dragger(x, long(row), row_of(x, long(row)));
    if (!g) return nullptr;
    t_jdrag *drag = jdrag_reset();
    jdrag_additem(drag, g, 0);
    void *patcher = valid(x->view) ? object_attr_getobj(x->view, S("patcher")) : nullptr;
    if (valid(patcher)) object_method(patcher, S("insertdrag"), drag, x->view);
    return nullptr;
}
void *r_getdrag(t_patcherbrowser *x, intptr_t row, void **out) {
    *out = new_dragger(x, long(row), row_of(x, long(row)));
    return nullptr;
}
void *r_previewcomponent(t_patcherbrowser *x, intptr_t row, void **out) {
    *out = nullptr;
    if (owner_has(x, "createpreviewcomponent") && row_of(x, long(row)))
        object_method(x->owner, S("createpreviewcomponent"), x, out);
    return nullptr;
}
void *r_rowfilename(t_patcherbrowser *x, intptr_t row, char **out) {
    *out = const_cast<char *>(keep(x, entry_text(row_of(x, long(row)), "filename")));
    return nullptr;
}
// The count is zeroed first, so an owner without `getcontextmenu` yields an empty menu.
void *r_getcontextmenu(t_patcherbrowser *x, intptr_t row, intptr_t *count, char ***items) {
    *count = 0;
    if (owner_has(x, "getcontextmenu")) object_method(x->owner, S("getcontextmenu"), x, reinterpret_cast<void *>(row), count, items);
    return nullptr;
}
void *r_contextmenu(t_patcherbrowser *x, intptr_t row, intptr_t item) {
    if (owner_has(x, "contextmenu"))
        object_method(x->owner, S("contextmenu"), x, reinterpret_cast<void *>(row), reinterpret_cast<void *>(item));
    return nullptr;
}
void *r_submenucount_none(t_patcherbrowser *, intptr_t, intptr_t *out) {
    *out = 0;
    return nullptr;
}
void *r_nothing(t_patcherbrowser *, intptr_t) { return nullptr; }
void *getnthresult(t_patcherbrowser *x, intptr_t row) { return row_of(x, long(row)); }

// ---- the filter-tab list ----

void *t_count(t_patcherbrowser *x, intptr_t *out) {
    *out = intptr_t(tabs_of(x).size());
    return nullptr;
}
void *t_getitem(t_patcherbrowser *x, intptr_t row, intptr_t, char **text, char **filename, char **info,
                char *freeit) {
    const std::vector<dictionary *> tabs = tabs_of(x);
    dictionary *tab = row >= 0 && size_t(row) < tabs.size() ? tabs[size_t(row)] : nullptr;
    std::string label = entry_text(tab, "label");
    const long selected = valid(x->tabsbox) ? object_attr_getlong(x->tabsbox, S("selected")) : -1;
    // The selected tab also names its subcategory: label `Audio` with subcategories All, Filters,
    // Effects and x->subcategory 2 shows as `Audio Effects`. Number 0 or one past the end leaves
    // the label alone.
    if (tab && row == selected && x->subcategory != 0) {
        const std::vector<std::string> subs = subcategories(tab);
        if (size_t(x->subcategory) < subs.size()) label += " " + subs[size_t(x->subcategory)];
    }
    *text = const_cast<char *>(keep(x, label));
    if (filename) *filename = const_cast<char *>("");
    if (info) *info = const_cast<char *>("");
    if (freeit) *freeit = 0;
    return nullptr;
}
void *t_itemcolors(t_patcherbrowser *x, intptr_t row, intptr_t, jrgba *bg, jrgba *frame, jrgba *text) {
    theme("browser_background", bg);
    *frame = jrgba{0, 0, 0, 0};
    const long selected = valid(x->tabsbox) ? object_attr_getlong(x->tabsbox, S("selected")) : -1;
    theme(row == selected ? "toolbar_active_unique" : "patcherbrowser_results_textcolor", text);
    return nullptr;
}
void *t_itemselected(t_patcherbrowser *x, intptr_t row) {
    if (row < 0) return nullptr;
    // A restored tab brings its subcategory in x->pending; a normal click finds -1 and starts at
    // 0. The field is reset before select_tab, so it counts for one selection only.
    const long sub = x->pending >= 0 ? x->pending : 0;
    x->pending = -1;
    select_tab(x, long(row), sub);
    return nullptr;
}
void *t_submenucount(t_patcherbrowser *x, intptr_t row, intptr_t *out) {
    *out = 0;
    // The owner writes a long, while the list expects an intptr_t. The two differ in size on
    // 64-bit Windows, so the value goes through a local variable.
    long count = 0;
    if (owner_has(x, "submenucount")) object_method(x->owner, S("submenucount"), reinterpret_cast<void *>(row), &count);
    *out = count;
    return nullptr;
}
void *t_submenupopup(t_patcherbrowser *x, intptr_t row, double *r) {
    const std::vector<dictionary *> tabs = tabs_of(x);
    if (row < 0 || size_t(row) >= tabs.size()) return nullptr;
    // These texts have their ampersands removed but keep their order, so the position chosen in
    // the menu is still the subcategory number.
    const std::vector<std::string> items = patcherbrowser_subcategorymenu(x, long(row));
    t_jpopupmenu *menu = jpopupmenu_create();
    if (!menu) return nullptr;
    jpopupmenu_setstandardstyle(menu, 1, 0, 0);
    // Item ids start at 1, since 0 stands for no choice. Picking the third item returns 3 and
    // selects subcategory 2.
    for (size_t k = 0; k < items.size(); k++) jpopupmenu_additem(menu, long(k + 1), items[k].c_str(), nullptr, 0, 0, nullptr);
    rect at{r ? std::round(r[0]) : 0, r ? std::round(r[1]) : 0, r ? std::round(r[2]) : 0, r ? std::round(r[3]) : 0};
    // Holds while the menu is open, so that a click meant for the menu doesn't make
    // m_clickinscreen close the browser.
    x->popupshowing = 1;
    const long chosen = jpopupmenu_popup_belowrect(menu, at, 0);
    x->popupshowing = 0;
    jpopupmenu_destroy(menu);
    if (chosen > 0) select_tab(x, long(row), chosen - 1);
    return nullptr;
}
void *t_rowheight(t_patcherbrowser *x) {
    // The height is returned as the pointer value itself, not as an address. Without an owner it
    // is 22, the same as for the results rows.
    return reinterpret_cast<void *>(intptr_t(valid(x->owner) ? object_attr_getlong(x->owner, S("rowheight")) : 22));
}
void *r_rowheight(t_patcherbrowser *) { return reinterpret_cast<void *>(intptr_t(22)); }

// Merges the given entries into the row's `metadata` and replaces equal keys: {a 1, b 2} with {b
// 3, c 4} becomes {a 1, b 3, c 4}. A row without metadata is left as it is.
void *r_addmetadata(t_patcherbrowser *x, intptr_t row, dictionary *given) {
    dictionary *d = row_of(x, long(row));
    void *meta = nullptr;
    // Merging a dictionary into itself has to be refused, since the loop deletes the very entries
    // it reads.
    if (!d || !given || dictionary_getdictionary(d, S("metadata"), &meta) != KIV_ERR_NONE || !meta || meta == given)
        return nullptr;
    long n = 0;
    symbol **keys = nullptr;
    dictionary_getkeys(given, &n, &keys);
    for (long i = 0; i < n; i++) {
        long ac = 0;
        atom *av = nullptr;
        if (dictionary_getatoms(given, keys[i], &ac, &av) != KIV_ERR_NONE) continue;
        auto *m = static_cast<dictionary *>(meta);
        if (dictionary_hasentry(m, keys[i])) dictionary_deleteentry(m, keys[i]);
        dictionary_appendatoms(m, keys[i], ac, av);
    }
    if (keys) dictionary_freekeys(given, n, keys);
    return nullptr;
}

// ---- construction ----

void *patcherbrowser_new(symbol *, long, atom *) {
    auto *x = static_cast<t_patcherbrowser *>(object_alloc(g_class));
    if (!x) return nullptr;
    x->window = x->view = x->labelbox = x->searchbox = x->detailsbox = x->rule = nullptr;
    for (int i = 0; i < 2; i++) x->choicelabel[i] = x->choicetoggle[i] = x->choicearea[i] = nullptr;
    x->owner = x->watched = x->model = x->resultsbox = x->tabsbox = nullptr;
    x->category = S("");
    x->classnamespace = S("box");
    x->results = x->tabquery = x->tabs = nullptr;
    // An empty query from the start, so that a save or a search before the first tab selection has
    // a dictionary to clone.
    x->tabquery = dictionary_new();
    x->searchtext = S("");
    x->subcategory = 0;
    x->pending = -1;
    x->keptselection = new std::vector<long>();
    x->shrunk = x->popupshowing = 0;
    x->scratch = new std::vector<std::string>();
    // The application object reports changes of `activewindow`, from which m_notify learns that
    // another window came to the front.
    if (void *kiv = S("kiv")->thing) object_attach_byptr_register(x, kiv, S("nobox"));
    return x;
}

// Copes with a browser that is only partly built, as patcherbrowser_open frees one when the window
// can't be made. Each object is detached before it is freed, so its `free` doesn't come back to
// m_notify.
void patcherbrowser_free(t_patcherbrowser *x) {
    if (valid(x->view)) {
        object_method(x->view, S("commandupdate"));
        object_method(x->view, S("removeclickscreen"));
        object_detach_byptr(x, x->view);
    }
    if (g_open) {
        // Searched by value and not by key, because x->view is already null when the view was
        // freed first.
        for (auto it = g_open->begin(); it != g_open->end(); ++it)
            if (it->second == x) {
                g_open->erase(it);
                break;
            }
    }
    if (valid(x->model)) {
        object_detach_byptr(x, x->model);
        object_free(x->model);
    }
    if (void *kiv = S("kiv")->thing; valid(kiv)) object_detach_byptr(x, kiv);
    if (valid(x->watched)) object_detach_byptr(x, x->watched);
    // The owner is told while window and boxes still exist, so its `close` can still reach them.
    if (valid(x->owner) && zgetfn(x->owner, S("close"))) object_method(x->owner, S("close"));
    // The result views go first, while the window's view can still tell them
    // to drop their components.
    if (valid(x->window)) free_views(x);
    void *w = x->window;
    // Cleared before the window is freed, so code reached during the freeing finds no window in x.
    x->window = nullptr;
    if (valid(w)) {
        object_detach_byptr(x, w);
        object_free(w);
    }
    if (x->results) object_release(x->results);
    if (x->tabquery) object_release(x->tabquery);
    if (x->tabs) object_free(x->tabs);
    delete x->keptselection;
    delete x->scratch;
}

// Creation by message makes nothing: drag items come from new_dragger, which knows the browser and
// the row.
void *dragger_new(symbol *, long, atom *) { return nullptr; }
// The owner may supply its own name for the item. If it gives none, has no `getname`, or the
// browser has been freed meanwhile, the file name is used.
void *dragger_getname(t_browserdragger *g, symbol **out) {
    t_patcherbrowser *x = g->browser;
    if (valid(x) && valid(x->owner) && zgetfn(x->owner, S("getname"))) {
        symbol *name = nullptr;
        object_method(x->owner, S("getname"), x, reinterpret_cast<void *>(intptr_t(g->row)), g->filename, &name);
        if (out) *out = name ? name : g->filename;
        return nullptr;
    }
    if (out) *out = g->filename;
    return nullptr;
}

}  // namespace

// Drops each ampersand and nothing else, so `Sends & Returns` keeps both spaces. A null text gives
// an empty string.
std::string patcherbrowser_menutext(const char *text) {
    std::string out;
    for (const char *p = text ? text : ""; *p; ++p)
        if (*p != '&') out += *p;
    return out;
}

// The same number of entries in the same order as subcategories(), which t_submenupopup relies on.
// A tab out of range gives an empty list.
std::vector<std::string> patcherbrowser_subcategorymenu(void *browser, long tab) {
    auto *x = static_cast<t_patcherbrowser *>(browser);
    std::vector<std::string> out;
    if (!x) return out;
    const std::vector<dictionary *> tabs = tabs_of(x);
    if (tab < 0 || size_t(tab) >= tabs.size()) return out;
    for (const std::string &s : subcategories(tabs[size_t(tab)])) out.push_back(patcherbrowser_menutext(s.c_str()));
    return out;
}

void *patcherbrowser_findbyview(void *view) {
    if (!g_open) return nullptr;
    auto it = g_open->find(view);
    return it == g_open->end() ? nullptr : it->second;
}

// Builds the browser step by step and returns null if the view, category, owner or window is
// missing. Each view has one browser at most.
void *patcherbrowser_open(void *view, symbol *classnamespace, symbol *category) {
    patcherbrowser_install();
    if (!valid(view) || !category) return nullptr;
    // The earlier browser closes before the owner is looked up, so it is gone even when no new one
    // can be made.
    if (void *open = patcherbrowser_findbyview(view)) object_free(open);
    void *owner = categoryowner_find(category, classnamespace ? classnamespace : S("box"));
    if (!owner) return nullptr;
    auto *x = static_cast<t_patcherbrowser *>(patcherbrowser_new(nullptr, 0, nullptr));
    if (!x) return nullptr;
    x->view = view;
    x->owner = owner;
    x->category = category;
    x->classnamespace = classnamespace ? classnamespace : S("box");
    object_attach_byptr_register(x, view, S("nobox"));
    if (!g_open) g_open = new std::map<void *, t_patcherbrowser *>();
    (*g_open)[view] = x;
    x->model = browsermodel_new();
    if (x->model) object_attach_byptr_register(x, x->model, S("nobox"));

    // The window, over the view's top left corner.
    int32_t sx = 100, sy = 100;
    using c2s = long (*)(void *, double, double, int32_t *, int32_t *);
    // Called through a typed pointer, because the method takes doubles, which the pointer-sized
    // arguments of object_method can't carry. A view without it leaves the window at 100, 100.
    if (method m = object_getmethod(view, S("canvastoscreen"))) reinterpret_cast<c2s>(m)(view, 20, 20, &sx, &sy);

    symbol *label = object_attr_getsym(owner, S("label"));
    dictionary *d = dictionary_new();
    const double r0[4] = {double(sx), double(sy), 480, 420};
    atom a[4];
    for (int i = 0; i < 4; i++) atom_setfloat(&a[i], r0[i]);
    dictionary_appendatoms(d, S("defrect"), 4, a);
    dictionary_appendsym(d, S("title"), label ? label : category);
    dictionary_appendlong(d, S("presentation"), 0);
    dictionary_appendlong(d, S("toolbarvisible"), 0);
    dictionary_appendlong(d, S("noedit"), 1);
    atom pd;
    atom_setobj(&pd, d);
    x->window = object_new_typed(S("nobox"), S("jpatcher"), 1, &pd);
    object_free(d);
    if (!x->window) {
        // The partly built browser is already in g_open and attached to the view; freeing it
        // undoes both.
        object_free(x);
        return nullptr;
    }
    object_attr_setlong(x->window, S("locked"), 1);
    object_attr_setlong(x->window, S("enablehscroll"), 0);
    object_attr_setlong(x->window, S("enablevscroll"), 0);
    jcolor_linkcolor(x->window, S("browser_background"), S("locked_bgcolor"));
    object_attach_byptr_register(x, x->window, S("nobox"));

    const std::string font = quoted(interface_font());
    x->labelbox = newobject_sprintf(x->window, "@kivclass comment @fontsize 13 @fontface bold @fontname %s "
                                               "@patching_rect 5 3 70 20 @text \"\"",
                                    font.c_str());
    x->searchbox = newobject_sprintf(x->window, "@kivclass browsersearchfield @patching_rect 94 3 100 22");
    // Attached so that the search text reaches m_notify.
    if (x->searchbox) object_attach_byptr_register(x, x->searchbox, S("box"));
    x->detailsbox = newobject_sprintf(x->window, "@kivclass markup @fontsize 11 @border 4 @fontname %s "
                                                 "@patching_rect -100 -100 10 10",
                                      font.c_str());
    x->rule = newobject_sprintf(x->window, "@kivclass live.line @patching_rect -100 -100 1 1");
    for (void *b : {x->labelbox, x->detailsbox})
        if (b) jcolor_linkcolor(b, S("kivwindow_posttext"), S("textcolor"));
    if (x->rule) jcolor_linkcolor(x->rule, S("toolbar_disabled_active"), S("linecolor"));
    // Only owners with `viewcontrol` offer the choice between grid and list, and they supply the
    // two label texts. For others the arrays stay null and layout leaves out the row.
    if (zgetfn(owner, S("viewcontrol"))) {
        symbol *first = nullptr, *second = nullptr;
        object_method(owner, S("viewcontrol"), &first, &second);
        symbol *texts[2] = {first ? first : S(""), second ? second : S("")};
        for (int i = 0; i < 2; i++) {
            x->choicelabel[i] = newobject_sprintf(x->window, "@kivclass comment @fontsize 11 @fontname %s "
                                                             "@patching_rect -100 -100 10 10 @text %s",
                                                  font.c_str(), quoted(texts[i]->name).c_str());
            x->choicetoggle[i] = newobject_sprintf(x->window, "@kivclass radiogroup @itemtype 1 @size 1 "
                                                              "@patching_rect -100 -100 12 12 @bgcolor 0 0 0 0");
            x->choicearea[i] = newobject_sprintf(x->window, "@kivclass clickscreen @patching_rect -100 -100 10 10");
            // Makes x the receiver of the area's clicks, which arrive in m_clickscreen_mousedown.
            if (x->choicearea[i]) object_attr_setobj(x->choicearea[i], S("listener"), x);
        }
        show_choice(x, results_class(x) == S("results") ? 1 : 0);
    }
    make_views(x);
    // The owner's tabs come from its base queries over the file database.
    categoryowner_basequery(owner);
    load_tabs(x);
    layout(x);
    object_method(x->window, S("vis"));
    // Placed again now that the window is showing, since layout works from the window's actual
    // rectangle.
    layout(x);
    refresh_tabs(x);
    m_initquery(x);
    m_enableclickscreen(x, 1);
    // Marks the menu command as on; m_notify turns it off when the window is freed.
    jmenu_command_setstate(category, 1);
    return x;
}

void patcherbrowser_databasechanged() {
    categoryowners_databasechanged();
    if (!g_open) return;
    // Works on a copy of the list, so that a change to g_open during the queries can't invalidate
    // the iteration.
    std::vector<t_patcherbrowser *> open;
    for (auto &entry : *g_open) open.push_back(entry.second);
    for (t_patcherbrowser *x : open) {
        if (!valid(x->owner)) continue;
        categoryowner_basequery(x->owner);
        // The owner's base query comes first, then the tabs are rebuilt from it, then the results
        // are asked for again.
        m_updatefiltertabs(x);
        send_query(x);
    }
}

void *patcherbrowser_window(void *browser) {
    return browser ? static_cast<t_patcherbrowser *>(browser)->window : nullptr;
}
// Looks up a box or the model by a short name, which must not be null. Unknown names give null,
// and so do parts that this browser lacks, such as `tabs` in the grid view.
void *patcherbrowser_part(void *browser, const char *name) {
    auto *x = static_cast<t_patcherbrowser *>(browser);
    if (!x) return nullptr;
    const std::string n = name;
    if (n == "label") return x->labelbox;
    if (n == "search") return x->searchbox;
    if (n == "results") return x->resultsbox;
    if (n == "tabs") return x->tabsbox;
    if (n == "details") return x->detailsbox;
    if (n == "rule") return x->rule;
    if (n == "gridarea") return x->choicearea[0];
    if (n == "listarea") return x->choicearea[1];
    if (n == "model") return x->model;
    return nullptr;
}
void patcherbrowser_layout(void *browser) {
    if (browser) layout(static_cast<t_patcherbrowser *>(browser));
}

void patcherbrowser_install() {
    // Set only after the class is registered, so repeated calls return here and a failed first
    // attempt can be tried again.
    if (g_class) return;
    browsersearchfield_install();
    class_record *c = class_new("patcherbrowser", as_method(&patcherbrowser_new), as_method(&patcherbrowser_free),
                                long(sizeof(t_patcherbrowser)), nullptr, atomtype_gimme, 0);
    if (!c) return;
    // Registers methods that take raw C arguments. Nothing checks these at run time, so each
    // signature has to match what the lists and other callers pass.
    auto cant = [c](auto fn, const char *name) { class_addmethod(c, as_method(fn), name, atomtype_cant, 0); };
    cant(&m_notify, "notify");
    cant(&m_initquery, "initquery");
    cant(&m_sendquery, "sendquery");
    cant(&m_updatefiltertabs, "updatefiltertabs");
    class_addmethod(c, as_method(&m_detailsaction), "detailsaction", atomtype_gimme, 0);
    cant(&m_clickscreen_mousedown, "clickscreen_mousedown");
    cant(&m_clickinscreen, "clickinscreen");
    cant(&m_enableclickscreen, "enableclickscreen");
    cant(&m_shrink, "shrink");
    cant(&m_mouseup, "mouseup");
    // The part before the underscore is the prefix of the list that asks, so two lists share one
    // controller: `results_` leads to the r_ functions and `filtertab_` mostly to the t_
    // functions.
    cant(&r_count, "results_count");
    cant(&r_getitem, "results_getitem");
    cant(&r_itemcolors, "results_itemcolors");
    cant(&r_itemselected, "results_itemselected");
    cant(&r_itemselected, "results_displayinfo");
    cant(&r_itemdblclick, "results_itemdblclick");
    cant(&r_getdrag, "results_getdrag");
    cant(&r_previewcomponent, "results_previewcomponent");
    cant(&r_rowfilename, "results_rowfilename");
    cant(&r_addmetadata, "results_addmetadata");
    cant(&r_getcontextmenu, "results_getcontextmenu");
    cant(&r_contextmenu, "results_contextmenu");
    cant(&r_submenucount_none, "results_itemsubmenucount");
    cant(&r_rowheight, "results_getrowheight");
    cant(&getnthresult, "getnthresult");
    cant(&t_count, "filtertab_count");
    cant(&t_getitem, "filtertab_getitem");
    cant(&t_itemcolors, "filtertab_itemcolors");
    cant(&t_itemselected, "filtertab_itemselected");
    cant(&t_submenucount, "filtertab_itemsubmenucount");
    cant(&t_submenupopup, "filtertab_itemsubmenupopup");
    cant(&r_nothing, "filtertab_itemdblclick");
    cant(&t_rowheight, "filtertab_getrowheight");
    class_register(S("box"), c);
    g_class = c;

    // Has no free function, as an item owns nothing: its browser is borrowed and the rest are
    // symbols and a number.
    class_record *g = class_new("browserdragger", as_method(&dragger_new), nullptr, long(sizeof(t_browserdragger)),
                                nullptr, atomtype_gimme, 0);
    // g_dragger then stays null and new_dragger returns null, so the browser works without drag
    // items.
    if (!g) return;
    class_addmethod(g, as_method(&dragger_getname), "getname", atomtype_cant, 0);
    class_addattr(g, attr_offset_new("dragrole", S("symbol"), 0, nullptr, nullptr,
                                     long(offsetof(t_browserdragger, dragrole))));
    class_register(S("nobox"), g);
    g_dragger = g;
}

}  // namespace kiv
