// The inspector's tabs, sections and row order; the recent-attributes lists
// and their file; the inspector's four preferences. A tab rebuilds the data
// view with the rows its filter and the search text accept, one section per
// attribute category, in the order of each attribute's "order" and label.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

#include "app/preferences.h"
#include "dataview/inspector_internal.h"
#include "graphics/uitime.h"
#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kernel/services.h"
#include "kiv/atom.h"
#include "kiv/attribute.h"
#include "kiv/attrstate.h"
#include "kiv/dictionary.h"
#include "kiv/jgraphics.h"
#include "kiv/jpatcher.h"
#include "kiv/jpopupmenu.h"
#include "kiv/jsvg.h"
#include "kiv/searchpath.h"
#include "kiv/legacy.h"
#include "kiv/obex.h"
#include "kiv/object.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

namespace kiv {

void *inspector_symobj_new(symbol *s);

namespace {

symbol *S(const char *s) { return gensym(s); }
bool valid(void *o) { return o && object_is_valid(o); }
symbol *tr(const char *s) { return symbol_tr(S(s)); }
void *first_of(attreditor *r) { return objectlist_getfirst(r->objects); }

// The added marker is part of the symbol, so comparing a tab with the translated "All" alone does
// not match. Tests for this tab go through this function.
symbol *all_tab() { return S((std::string(tr("All")->name) + " \xE2\x96\xBE").c_str()); }

// The last tab chosen for each class name, shared by all inspectors of the run;
// objectlist_remembertab fills it.
std::map<symbol *, symbol *> &lasttabs() {
    static std::map<symbol *, symbol *> table;
    return table;
}

// Positive orders first (ascending), then no order, then negative ones from -1 down.
int order_rank(long o, long *key) {
    // The comma stores the key and returns the rank. Orders 5, -1, 0, 2 and -3 get the ranks 0, 2,
    // 1, 0, 2 and the keys 5, 1, 0, 2, 3, which sorts them as 2, 5, 0, -1, -3.
    if (o > 0) return *key = o, 0;
    if (o == 0) return *key = 0, 1;
    return *key = -o, 2;
}

std::string upper(const char *s) {
    std::string t(s ? s : "");
    // The caseless search sees only the first 511 bytes of each text. Just a to z are raised
    // below; the bytes of other letters stay as they are, so those letters match only in the same
    // case.
    if (t.size() > 511) t.resize(511);
    for (char &c : t)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return t;
}

bool search_match(t_inspector *x, attreditor *r) {
    if (!x->filter_text || !*x->filter_text->name) return true;
    const char *f = x->filter_text->name;
    const char *name = r->name->name, *label = r->label->name;
    // The exact search needs no copies and has no length limit. The caseless one runs only when it
    // fails: "Color" is not in "bgcolor" as written, but COLOR is in BGCOLOR.
    if (std::strstr(name, f) || std::strstr(label, f)) return true;
    const std::string F = upper(f);
    return upper(name).find(F) != std::string::npos || upper(label).find(F) != std::string::npos;
}

using RowFilter = long (*)(void *row);

// Only an attribute in the "Parameter" category can be a hidden parameter.
bool hidden_parameter(attreditor *r) {
    return r->category == ISYM("Parameter") && inspector_attr_isparameterhidden(first_of(r), r->name) != 0;
}

}  // namespace

// Accepts box attributes except the four names below. Its signature is that of RowFilter, the type
// of the filter that select_tab asks the controller for.
long inspector_rowfilter_boxcommon(void *row) {
    auto *r = static_cast<attreditor *>(row);
    if (!r || !r->boxattr) return 0;
    for (const char *skip : {"ignoreclick", "varname", "hint", "annotation"})
        if (r->name == gensym(skip)) return 0;
    return 1;
}

long inspector_rowfilter_colour(void *row) {
    auto *r = static_cast<attreditor *>(row);
    return r && inspector_attr_getstyle(first_of(r), r->name) == ISYM("rgba") ? 1 : 0;
}

namespace {

bool category_accepts(t_inspector *x, attreditor *r) {
    if (hidden_parameter(r)) return false;
    // This tab goes by the attribute's style and ignores the row's category, so it gathers colours
    // from different categories.
    if (x->current_tab == tr("Color")) return inspector_attr_getstyle(first_of(r), r->name) == ISYM("rgba");
    symbol *cat = inspector_row_getcategory(r);
    // A row is accepted for its own category. The All tab and a tab named after the inspected
    // class accept it whatever its category is.
    return cat == x->current_tab || x->current_tab == all_tab() || x->current_tab == objectlist_getclassname(r->objects);
}

// The index is the tab's position: Basic, the controller's common tab, Recent, All, and from 4 on
// a tab chosen by its name in category_accepts.
bool filter_accepts(t_inspector *x, long index, attreditor *r, RowFilter common) {
    switch (index) {
    case 0:
        return r->basic != 0;
    case 1:
        // Without a filter from the controller this tab takes every row.
        return common ? common(r) != 0 : true;
    case 2: {
        // Kept out of the tab even when it stands in the recent list.
        if (r->name == ISYM("patching_rect")) return false;
        return inspector_recent_contains(first_of(r), r->name, r->boxattr) != 0;
    }
    case 3:
        return !hidden_parameter(r);
    default:
        return category_accepts(x, r);
    }
}

void remember(objectlist *list, symbol *tab) { objectlist_remembertab(list, tab); }

// ---- recent attributes ----

struct RecentLists {
    std::vector<symbol *> box;  // capacity 4
    std::map<symbol *, std::vector<symbol *>> classes;  // capacity 10 each
};
RecentLists &recent() {
    static RecentLists r;
    return r;
}

// Keeps each name once with the newest in front. With a cap of 4, adding c to a b c d gives c a b
// d; adding e then gives e c a b and drops d.
void move_front(std::vector<symbol *> &v, symbol *name, size_t cap) {
    if (!v.empty() && v.front() == name) return;
    v.erase(std::remove(v.begin(), v.end(), name), v.end());
    v.insert(v.begin(), name);
    if (v.size() > cap) v.resize(cap);
}

// ---- preferences ----

double g_rect[4] = {0, 0, 0, 0};
int32_t g_tab = -1;
int32_t g_showattrs = 0;
char g_showheader = 0;

// Shared by the getters of the three integer preferences. atom_alloc makes an array when the
// caller brought none, and the caller then frees it.
kiv_err fill_longs(long *ac, atom **av, long value) {
    char alloc = 0;
    if (!ac || !av || atom_alloc(ac, av, &alloc) != KIV_ERR_NONE) return KIV_ERR_GENERIC;
    atom_setlong(&(*av)[0], value);
    return KIV_ERR_NONE;
}
// An empty value reads as 0, so setting one of these preferences without arguments stores 0.
long first_long(long ac, atom *av) { return ac > 0 && av ? long(atom_getlong(av)) : 0; }

kiv_err rect_get(void *, void *, long *ac, atom **av) {
    char alloc = 0;
    if (!ac || !av || atom_alloc_array(4, ac, av, &alloc) != KIV_ERR_NONE) return KIV_ERR_GENERIC;
    for (long i = 0; i < 4 && i < *ac; ++i) atom_setfloat(&(*av)[i], g_rect[i]);
    return KIV_ERR_NONE;
}
kiv_err rect_set(void *, void *, long ac, atom *av) {
    // Values that are not given become 0 and do not keep their old number: setting 10 20 leaves 10
    // 20 0 0.
    for (long i = 0; i < 4; ++i) g_rect[i] = i < ac && av ? atom_getfloat(av + i) : 0;
    return KIV_ERR_NONE;
}
kiv_err tab_get(void *, void *, long *ac, atom **av) { return fill_longs(ac, av, g_tab); }
kiv_err tab_set(void *, void *, long ac, atom *av) { return g_tab = int32_t(first_long(ac, av)), KIV_ERR_NONE; }
kiv_err attrs_get(void *, void *, long *ac, atom **av) { return fill_longs(ac, av, g_showattrs); }
kiv_err attrs_set(void *, void *, long ac, atom *av) { return g_showattrs = int32_t(first_long(ac, av)), KIV_ERR_NONE; }
kiv_err header_get(void *, void *, long *ac, atom **av) { return fill_longs(ac, av, g_showheader); }
kiv_err header_set(void *, void *, long ac, atom *av) { return g_showheader = char(first_long(ac, av)), KIV_ERR_NONE; }

}  // namespace

namespace {

// The icons by name. The images are freed when the UI library shuts down
// (before its leak check runs); a later call starts a new cache.
struct IconCache : juce::DeletedAtShutdown {
    // The cache owns the surfaces. Callers of inspector_geticon borrow them and must not destroy
    // them.
    std::map<symbol *, jgraphics_surface *> images;
    ~IconCache() override {
        for (auto &[name, image] : images) jgraphics_surface_destroy(image);
        // Without this, get() would go on handing out the deleted cache after the shutdown.
        if (instance() == this) instance() = nullptr;
    }
    static IconCache *&instance() {
        static IconCache *cache = nullptr;
        return cache;
    }
    static std::map<symbol *, jgraphics_surface *> &get() {
        if (!instance()) instance() = new IconCache;
        return instance()->images;
    }
};

}  // namespace

void *inspector_geticon(symbol *name) {
    // Images are kept by name for the whole run; a name not found is asked again next time.
    if (!name || !*name->name) return nullptr;
    std::map<symbol *, jgraphics_surface *> &cache = IconCache::get();
    if (auto it = cache.find(name); it != cache.end()) return it->second;
    char file[512];
    std::snprintf(file, sizeof file, "%s", name->name);
    services().files.path_normalize_nfc(file, sizeof file);
    short path = 0;
    uint32_t type = 0;
    if (locatefile_extended(file, &path, &type, nullptr, 0) != 0) return nullptr;
    t_jsvg *svg = jsvg_create_from_file(file, path);
    if (!svg) return nullptr;
    double w = 0, h = 0;
    jsvg_get_size(svg, &w, &h);
    jgraphics_surface *image = nullptr;
    // A drawing with a side below 1 gets no surface, and null is returned. The size is cut to
    // whole pixels: 24.6 by 16.2 becomes 24 by 16.
    if (w >= 1 && h >= 1) image = jgraphics_image_surface_create(JGRAPHICS_FORMAT_ARGB32, long(w), long(h));
    if (image) {
        jgraphics *g = jgraphics_create(image);
        jsvg_render(svg, g);
        jgraphics_destroy(g);
        // Only a finished image is stored, which is why a name that failed is looked up again at
        // the next call.
        cache[name] = image;
    }
    jsvg_destroy(svg);
    return image;
}

void inspector_row_readkeys(attreditor *r, const attr_keys &keys) {
    atom a;
    symbol *label = nullptr;
    if (keys.get(key_label, &a) && a.tag == atomtype_sym && *a.value.s->name) label = a.value.s;
    // A row without a usable label shows its attribute name, so search and sorting have a text to
    // work with. A missing order reads as 0 and puts the row between the positive and the negative
    // orders.
    r->label = label ? label : r->name;
    r->order = keys.number(key_order);
    r->category = nullptr;
    // The attribute's own category comes first. Without one, a row over objects of different
    // classes is "Uncategorized", and otherwise the class name of the first object serves, or the
    // empty symbol if that object is not valid.
    if (keys.get(key_category, &a) && a.tag == atomtype_sym && *a.value.s->name)
        r->category = a.value.s;
    else if (objectlist_getcount(r->objects) != 1 && !objectlist_issameclass(r->objects))
        r->category = tr("Uncategorized");
    else if (void *first = first_of(r); valid(first))
        r->category = object_classname(first);
    else
        r->category = ISYM("");
}

symbol *inspector_row_getcategory(attreditor *r) { return r->category; }

// Starts from blank records, one for each category found in the rows. Their sections in the view
// are made later, by select_tab.
void inspector_buildsections(t_inspector *x) {
    x->sections->clear();
    for (attreditor *r : *x->rows) (*x->sections)[inspector_row_getcategory(r)] = inspector_section{};
}

// Answers 1 when a goes before b, by rank, then key, then text. inspector_rows_inorder applies the
// same rules to the whole list, so a change to one must be made in the other as well.
long inspector_name_sort(void *a, void *b) {
    auto *ra = static_cast<attreditor *>(a), *rb = static_cast<attreditor *>(b);
    t_inspector *x = ra->inspector;
    long ka = 0, kb = 0;
    const int pa = order_rank(ra->order, &ka), pb = order_rank(rb->order, &kb);
    bool before;
    if (pa != pb) {
        before = pa < pb;
    } else if (ka != kb) {
        before = ka < kb;
    } else {
        const bool byname =
            x && x->sortinfo && x->sortinfo->column && jcolumn_getname(x->sortinfo->column) == ISYM("attrname");
        // The text is the attribute name when the view is sorted by its "attrname" column and the
        // label otherwise. strcmp compares bytes, so "Zoom" goes before "alpha".
        const char *la = byname ? ra->name->name : ra->label->name;
        const char *lb = byname ? rb->name->name : rb->label->name;
        before = std::strcmp(la, lb) < 0;
    }
    // Direction 0 turns the whole comparison round, not just the text, so rows with negative
    // orders then come first.
    if (x && x->sortinfo && x->sortinfo->direction == 0) before = !before;
    return before ? 1 : 0;
}

std::vector<attreditor *> inspector_rows_inorder(t_inspector *x) {
    // The comparison of "name_sort" with each row's order and text read once.
    struct Key {
        int rank;
        long key;
        const char *text;
        attreditor *row;
    };
    const bool byname =
        x->sortinfo && x->sortinfo->column && jcolumn_getname(x->sortinfo->column) == ISYM("attrname");
    std::vector<Key> keys;
    keys.reserve(x->rows->size());
    for (attreditor *r : *x->rows) {
        Key k{0, 0, nullptr, r};
        k.rank = order_rank(r->order, &k.key);
        k.text = byname ? r->name->name : r->label->name;
        keys.push_back(k);
    }
    // Being stable, the sort leaves rows that agree in rank, key and text in the order of x->rows;
    // the reversal for direction 0 turns those round too.
    std::stable_sort(keys.begin(), keys.end(), [](const Key &a, const Key &b) {
        if (a.rank != b.rank) return a.rank < b.rank;
        if (a.key != b.key) return a.key < b.key;
        return std::strcmp(a.text, b.text) < 0;
    });
    std::vector<attreditor *> order;
    order.reserve(keys.size());
    for (const Key &k : keys) order.push_back(k.row);
    if (x->sortinfo && x->sortinfo->direction == 0) std::reverse(order.begin(), order.end());
    return order;
}

// Fills up the Basic tab of an object that marks few attributes as basic. It sets the rows' basic
// flags, so it has to run before select_tab filters by them. The order passed in decides which
// rows are taken first.
void inspector_basicfallback(t_inspector *x, const std::vector<attreditor *> &order) {
    long nonbox = 0, basic = 0;
    for (attreditor *r : *x->rows) {
        if (!r->boxattr) ++nonbox;
        if (r->basic) ++basic;
    }
    if (basic > 2) return;
    // Reached with at most two basic rows, which are filled up to five: one basic row leaves room
    // for 4 more. Fewer are added when the object's own attributes run out.
    long room = 5 - basic;
    for (attreditor *r : order) {
        if (room <= 0) break;
        if (!r->boxattr && !r->basic) {
            r->basic = 1;
            --room;
        }
    }
    // An object with at most two attributes of its own also gets the four box attributes below, on
    // top of those counted above.
    if (nonbox > 2) return;
    for (attreditor *r : *x->rows)
        if (r->boxattr && (r->name == ISYM("hidden") || r->name == ISYM("varname") || r->name == ISYM("annotation") ||
                           r->name == ISYM("color")))
            r->basic = 1;
}

bool inspector_rowshown(t_inspector *, attreditor *row) { return row->shown != 0; }

void *insp_selectcategory_impl(t_inspector *x, symbol *tab);

// Works in a fixed order: name the tab, clear the view, mark the rows, make the sections, then add
// the rows to them. current_tab has to be set before the filtering, because category_accepts reads
// it. x->dv must exist.
void select_tab(t_inspector *x, long index, bool rememberit) {
    symbol *name = inspector_tabname(x, index);
    // Index 4 has no name in inspector_tabname, and index 1 has none unless the controller
    // supplies it; in both cases the controller is asked by position.
    if ((!name || !*name->name) && valid(x->controller))
        name = static_cast<symbol *>(
            object_method(x->controller, ISYM("viewnameforindex"), reinterpret_cast<void *>(intptr_t(index))));
    x->current_tab = name ? name : ISYM("");
    RowFilter common = nullptr;
    if (index == 1 && valid(x->controller) && zgetfn(x->controller, ISYM("getcommontabfiltermethod")))
        common = reinterpret_cast<RowFilter>(object_method(x->controller, ISYM("getcommontabfiltermethod")));
    jdataview_clear(x->dv);
    // The view has just been cleared, so the section pointers kept from the previous tab must not
    // be used again.
    for (auto &[cat, rec] : *x->sections) rec = inspector_section{};
    for (attreditor *r : *x->rows) {
        r->shown = filter_accepts(x, index, r, common) && search_match(x, r) ? 1 : 0;
        // The subscript adds a record when the category is not there yet, as can happen with a row
        // made after inspector_buildsections ran.
        if (r->shown) (*x->sections)[r->category].used = 1;
    }
    for (auto &[cat, rec] : *x->sections) {  // a std::map walks its keys in ascending byte order
        if (!rec.used) continue;
        std::string shown = cat->name;
        // A category named after an icon file is shown by its name without the extension, beside
        // the picture: "audio.svg" becomes "audio".
        const bool svg = shown.find(".svg") != std::string::npos;
        if (svg && shown.size() >= 4) shown.resize(shown.size() - 4);
        rec.section = jdataview_newsection(x->dv, shown.c_str(), nullptr, svg ? inspector_geticon(cat) : nullptr, 1, 1);
    }
    const std::vector<attreditor *> order = inspector_rows_inorder(x);
    // The sections exist by now, so each shown row goes to the one of its category, and rows
    // within a section follow the sorted order.
    for (attreditor *r : order)
        if (r->shown)
            if (jdataview_section *s = (*x->sections)[r->category].section) jdataview_addrowtosection(x->dv, s, r);
    jdataview_resort(x->dv);
    jdataview_scrolltotop(x->dv);
    // Only the four fixed positions are remembered here; insp_selectcategory_impl remembers its
    // tab itself.
    if (rememberit && index <= 3) remember(x->inspectees, x->current_tab);
}

void *insp_selectcategory_impl(t_inspector *x, symbol *tab) {
    if (!tab) return nullptr;
    // A name that is none of the four fixed tabs goes to position 4.
    long index = 4;
    if (tab == tr("Basic")) index = 0;
    else if (tab == tr("Common") || tab == ISYM("Common")) index = 1;
    else if (tab == tr("Recent")) index = 2;
    else if (tab == all_tab()) index = 3;
    // Passing false leaves the remembering to the call below, which stores the tab under the name
    // that was given, whatever its index.
    select_tab(x, index, false);
    jdataview_resort(x->dv);
    remember(x->inspectees, tab);
    return nullptr;
}

void inspector_tabs_init() {
    tr("Basic"), tr("Common"), tr("Recent"), tr("Layout"), tr("Color"), all_tab();
}

void inspector_recent_init() { recent() = RecentLists{}; }

void inspector_prefs_define() {
    preferences_define("inspectorwindow_rect", "atom", "Inspector Location", "rect", "Inspector", 0,
                       as_method(&rect_get), as_method(&rect_set), 1);
    preferences_define("inspector_tab", "long", "Inspector Tab", nullptr, "Inspector", 0, as_method(&tab_get),
                       as_method(&tab_set), 1);
    preferences_define("inspector_showattrs", "long", "Inspector Show Attribute Names", nullptr, "Inspector", 0,
                       as_method(&attrs_get), as_method(&attrs_set), 1);
    preferences_define("inspector_showcolumnheader", "long", "Inspector Show Column Header", nullptr, "Inspector", 0,
                       as_method(&header_get), as_method(&header_set), 1);
}

}  // namespace kiv

using namespace kiv;

extern "C" {

// A position without a name gives the empty symbol, not null, and select_tab takes that as the
// sign to ask the controller.
symbol *inspector_tabname(void *insp, long index) {
    auto *x = static_cast<t_inspector *>(insp);
    switch (index) {
    case 0:
        return tr("Basic");
    case 1: {
        symbol *s = valid(x) && valid(x->controller) && zgetfn(x->controller, ISYM("getcommontabname"))
                        ? static_cast<symbol *>(object_method(x->controller, ISYM("getcommontabname")))
                        : nullptr;
        return s ? s : ISYM("");
    }
    case 2:
        return tr("Recent");
    case 3:
        return all_tab();
    default:
        return ISYM("");
    }
}

void inspector_selecttab(void *insp, long index) {
    auto *x = static_cast<t_inspector *>(insp);
    if (!valid(x) || !x->dv || index < 0 || index > 4) return;  // the tab bar has five tabs
    select_tab(x, index, true);
}

// Lists the categories under the All tab and opens the section that is picked. The result is 1
// once a menu was shown, even if nothing was picked, and 0 otherwise. A null tab only resets the
// time, so the next call can open the menu at once.
long inspector_categorymenu(void *insp, void *tabbox, symbol *tab, double margin) {
    auto *x = static_cast<t_inspector *>(insp);
    if (!valid(x)) return 0;
    if (!tab) {
        x->menu_time = 0;
        return 0;
    }
    if (tab != all_tab()) return 0;
    const int64_t now = int64_t(ui::now_ms());
    // Keeps a click that closed the menu from opening it again. If it closed at 5000 ms, calls up
    // to 6000 are ignored and one at 6001 is served. A time of 0 means there is nothing to wait
    // for.
    if (x->menu_time != 0 && now - x->menu_time <= 1000) return 0;
    t_jpopupmenu *menu = jpopupmenu_create();
    jpopupmenu_setstandardstyle(menu, 1, 0, 0);
    std::vector<symbol *> cats;
    for (auto &[cat, rec] : *x->sections) {
        std::string label = cat->name;
        const bool svg = label.find(".svg") != std::string::npos && label.size() >= 4;
        if (svg) label.resize(label.size() - 4);
        cats.push_back(cat);
        // The size is taken after the push, so item numbers start at 1 and a choice of 3 is
        // cats[2]. Anything below 1 means that no item was picked.
        jpopupmenu_additem(menu, long(cats.size()), label.c_str(), nullptr, 0, 0,
                           svg ? static_cast<jgraphics_surface *>(inspector_geticon(cat)) : nullptr);
    }
    // Below the tab box as its patcher's first view shows it, in screen
    // coordinates, moved right by the margin and narrowed by it.
    rect screen{};
    bool placed = false;
    void *view = valid(tabbox) ? jpatcher_get_firstview(jbox_get_patcher(tabbox)) : nullptr;
    rect r{};
    if (valid(view) && jbox_get_rect_for_view(tabbox, view, &r) == KIV_ERR_NONE) {
        int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        // Converting both corners brings the view's zoom into the size. With corners at x 100 and
        // 220 and a margin of 20, the menu's rectangle starts at 120 and is 100 wide; neither side
        // goes below 1.
        if (patcherview_canvas_to_screen(view, r.x, r.y, &x0, &y0) == KIV_ERR_NONE &&
            patcherview_canvas_to_screen(view, r.x + r.width, r.y + r.height, &x1, &y1) == KIV_ERR_NONE) {
            screen = rect{double(x0) + margin, double(y0), std::max(1.0, double(x1 - x0) - margin),
                          double(std::max(1, y1 - y0))};
            placed = true;
        }
    }
    // If the box cannot be placed on the screen, the menu still opens, at a plain point made from
    // the margin.
    const long choice = placed ? jpopupmenu_popup_belowrect(menu, screen, 0)
                               : jpopupmenu_popup(menu, jgraphics_point{margin, 0}, 0);
    jpopupmenu_destroy(menu);
    if (choice >= 1 && choice <= long(cats.size())) {
        jdataview_section *chosen = (*x->sections)[cats[size_t(choice - 1)]].section;
        // The picked section is opened and the other sections in the view are closed.
        for (auto &[cat, rec] : *x->sections)
            if (rec.section) jdataview_section_setopen(x->dv, rec.section, rec.section == chosen ? 1 : 0);
        if (chosen) jdataview_scrolltosection(x->dv, chosen);
    }
    // Taken again after the menu has returned, so the wait counts from its closing and not from
    // its opening. A reading of 0 is stored as 1, because 0 means no time.
    x->menu_time = int64_t(ui::now_ms());
    if (x->menu_time == 0) x->menu_time = 1;
    return 1;
}

// Stores the tab for the class and, when exactly one object is inspected, on that object too, so
// it can have a tab different from others of its class.
void objectlist_remembertab(objectlist *x, symbol *tab) {
    if (symbol *cls = objectlist_getclassname(x)) lasttabs()[cls] = tab;
    if (objectlist_getcount(x) == 1 && valid(x->objects[0]))
        if (void *so = inspector_symobj_new(tab)) object_obex_store(x->objects[0], ISYM("inspector_tab"), so);
}

// ---- recent attributes ----

void inspector_recent_add(void *o, symbol *name, long boxattr) {
    // An attribute that the inspector does not show is not recorded. Box attributes share one list
    // across classes, while others go to the list of the object's class.
    if (!inspector_attr_isvisible(o, name)) return;
    if (boxattr) {
        move_front(recent().box, name, 4);
        return;
    }
    move_front(recent().classes[object_classname(o)], name, 10);
}

long inspector_recent_contains(void *o, symbol *name, long boxattr) {
    const std::vector<symbol *> *v = nullptr;
    if (boxattr) {
        v = &recent().box;
    } else if (valid(o)) {
        // Uses find and not the subscript, so that asking about a class does not create an empty
        // list for it.
        auto it = recent().classes.find(object_classname(o));
        if (it != recent().classes.end()) v = &it->second;
    }
    return v && std::find(v->begin(), v->end(), name) != v->end() ? 1 : 0;
}

// The caller gets a new array and frees it with sysmem_freeptr; the symbols in it are not to be
// freed. When there is nothing to give or the allocation fails, the count stays 0 and the pointer
// null.
void inspector_recent_get(symbol *classname, long boxattr, long *count, symbol ***names) {
    *count = 0;
    *names = nullptr;
    const std::vector<symbol *> *v = nullptr;
    if (boxattr) {
        v = &recent().box;
    } else if (auto it = recent().classes.find(classname); it != recent().classes.end()) {
        v = &it->second;
    }
    if (!v || v->empty()) return;
    *names = static_cast<symbol **>(sysmem_newptr(v->size() * sizeof(symbol *)));
    if (!*names) return;
    std::copy(v->begin(), v->end(), *names);
    *count = long(v->size());
}

void inspector_recent_clear(void) { recent() = RecentLists{}; }

// Kind 1 reads the lists from the file, kind 2 writes them, and any other kind does nothing.
void inspector_recent_filehook(long kind, short path) {
    static const char *const file = "inspector_recent.kivpref";
    auto syms = [](long n, atom *av, size_t cap) {
        std::vector<symbol *> v;
        for (long i = 0; i < n && v.size() < cap; ++i)
            if (av[i].tag == atomtype_sym) v.push_back(av[i].value.s);
        return v;
    };
    if (kind == 1) {
        dictionary *d = nullptr;
        // A file that is missing or cannot be read leaves the present lists as they are.
        if (dictionary_read(file, path, &d) != KIV_ERR_NONE || !d) return;
        long n = 0;
        symbol **keys = nullptr;
        dictionary_getkeys(d, &n, &keys);
        for (long i = 0; i < n; ++i) {
            long an = 0;
            atom *av = nullptr;
            if (dictionary_getatoms(d, keys[i], &an, &av) != KIV_ERR_NONE) continue;
            if (keys[i] == ISYM("jboxattr")) {
                std::vector<symbol *> all = syms(an, av, size_t(-1));
                // Names are moved to the front from last to first, so the file's order survives: a
                // b c d e f ends as a b c d. Names already in the list are pushed back, not
                // cleared.
                for (size_t k = all.size(); k-- > 0;) move_front(recent().box, all[k], 4);
            } else {
                // A class list from the file replaces the present one, unlike the box list above,
                // which is merged.
                recent().classes[keys[i]] = syms(an, av, 10);
            }
        }
        if (keys) dictionary_freekeys(d, n, keys);
        // The lists keep symbols and none of the dictionary's atoms, so they stay usable after it
        // is freed.
        object_free(d);
    } else if (kind == 2) {
        dictionary *d = dictionary_new();
        auto put = [d](symbol *key, const std::vector<symbol *> &v) {
            std::vector<atom> av(v.size());
            for (size_t i = 0; i < v.size(); ++i) atom_setsym(&av[i], v[i]);
            dictionary_appendatoms(d, key, long(av.size()), av.data());
        };
        // The key "jboxattr" is reserved for the box list. A class of that name is left out below,
        // since reading it back would put its attributes among those of boxes.
        if (!recent().box.empty()) put(ISYM("jboxattr"), recent().box);
        for (auto &[cls, v] : recent().classes)
            if (cls != ISYM("jboxattr")) put(cls, v);
        dictionary_write(d, file, path);  // replaces the file whole, or leaves the old one
        object_free(d);
    }
}

}  // extern "C"
