// The lesson browser: the "Lessons" page of a patcher window's drawer. Three
// level groups drawn as rows of squares coloured by status, a topic filter and
// the list of the (filtered) lessons below; a square or a row opens its lesson.
#include "snapshots/lessons/lessonbrowser.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/preferences.h"
#include "graphics/graphics.h"
#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kiv/attribute.h"
#include "kiv/dicthelpers.h"
#include "kiv/dictionary.h"
#include "kiv/jbox.h"
#include "kiv/jfont.h"
#include "kiv/jpatcher.h"
#include "kiv/legacy.h"
#include "kiv/registration.h"
#include "kiv/themes.h"
#include "snapshots/lessons/lesson.h"
#include "snapshots/lessons/lessonlist.h"

namespace kiv::lessons {
namespace {

// Symbols are compared by pointer throughout, as in msg == S("free"), which works because gensym
// gives the same symbol for the same text.
symbol *S(const char *t) { return gensym(t); }
// Narrows a stored pointer to a live object or null. Views and patchers can be freed by others
// while this browser still holds their address, so each use goes through this test.
void *valid(void *o) { return o && object_is_valid(o) ? o : nullptr; }

const char *const kFilterLabel = "Filter by Topic:";
const char *const kGroupTitles[3] = {"Getting Started wth Kiv", "Building Projects", "Specialized Topics"};

// One level's row. The boxes belong to the browser's patcher, and the lessons are borrowed from
// the catalogue. The position of a lesson in the vector is also the number of its square in the
// bar.
struct Group {
    void *title = nullptr;  // comment box
    void *bar = nullptr;    // rectbar box
    std::vector<t_lesson *> lessons;
};

// The struct is allocated by object_alloc from its byte size, so no C++ constructors run. That is
// why the vectors, strings and groups are held as pointers, made in browser_alloc and deleted in
// browser_free.
struct t_lessonbrowser {
    object_header header;
    // The rows of the list, in catalogue order. The pointers are borrowed; the index into this
    // vector is the row number used by browser_getitem and browser_itemclicked.
    std::vector<t_lesson *> *filtered;
    void *patcher;
    void *view;
    // x, y, width and height of the view. Until a view exists it holds the defaults from
    // browser_alloc, which build also uses for the patcher's default rectangle.
    double rect[4];
    Group *groups;  // three
    void *filterlabel;
    void *menu;
    void *list;
    void *ownerview;
    // The chosen topic; the empty symbol stands for all lessons, and it is never null once
    // browser_alloc has run.
    symbol *filter;
    // Backs the text pointer that browser_getitem hands out, so its content changes with the next
    // row asked for.
    std::string *line;  // the shared description line
    std::string *date;  // the shared date text
};

// Also tells lessonbrowser_registerclasses that registration has been done.
class_record *g_class = nullptr;
class_record *g_global_class = nullptr;
void *g_global = nullptr;

// A box carries the position and the hidden state, while messages, colours and notifications
// belong to the object inside it. This steps from the one to the other.
void *obj(void *box) { return box ? jbox_get_object(box) : nullptr; }

void set_rect(void *box, double x, double y, double w, double h) {
    if (!box) return;
    double r[4] = {x, y, w, h};
    object_attr_setdouble_array(box, S("patching_rect"), 4, r);
}

void set_hidden(void *box, long hidden) {
    if (box) object_attr_setlong(box, S("hidden"), hidden);
}

std::string ui_font_name() {
    symbol *f = systemfont_getname();
    return f ? f->name : "Lato";
}

// ---- contents ----------------------------------------------------------------------------------
void rebuild_filtered(t_lessonbrowser *x) {
    // The list is rebuilt from scratch in catalogue order. An empty filter text lets every lesson
    // through.
    x->filtered->clear();
    for (t_lesson *l : lessons_catalogue())
        if (!*x->filter->name || lesson_hastopic(l, x->filter)) x->filtered->push_back(l);
}

// Collects the lessons of level i and gives the bar one square for each, with its colour state. A
// lesson whose level is not 0, 1 or 2 gets no square but can still appear in the list.
void fill_group(t_lessonbrowser *x, int i) {
    Group &g = x->groups[i];
    g.lessons.clear();
    for (t_lesson *l : lessons_catalogue())
        if (l->level == i) g.lessons.push_back(l);  // the catalogue is already in browser order
    // The lessons are collected before this test, so layout and browser_getstate have them even
    // without a bar.
    void *bar = obj(g.bar);
    if (!bar) return;
    for (size_t j = 0; j < g.lessons.size(); ++j) {
        char key[32];
        // The square's key is its index as text, so "addrect" and "set" below address the same
        // square.
        std::snprintf(key, sizeof key, "%ld", long(j));
        atom a[4];
        atom_setsym(&a[0], S(key));
        // Squares are 16 wide and start 21 apart, which leaves a gap of 5: square 2 runs from 42
        // to 58.
        atom_setfloat(&a[1], 21.0 * double(j));
        atom_setfloat(&a[2], 21.0 * double(j) + 16);
        atom_setlong(&a[3], -1);
        object_method_typed(bar, S("addrect"), 4, a, nullptr);
        long status = 0;
        lesson_getstatus(g.lessons[j], nullptr, &status);
        atom s[2];
        atom_setsym(&s[0], S(key));
        // The bar's states are the lesson status plus one, so status 0 is sent as 1.
        // browser_getstate must use the same shift.
        atom_setlong(&s[1], status + 1);
        object_method_typed(bar, S("set"), 2, s, nullptr);
    }
}

// Refills the topic menu and reports through any whether there are topics at all. The report is
// set before the menu is looked at, so layout gets an answer even when the menu is missing.
void fill_menu(t_lessonbrowser *x, bool *any) {
    void *menu = obj(x->menu);
    std::vector<symbol *> topics = lessons_topics();
    *any = !topics.empty();
    if (!menu) return;
    object_method(menu, S("clear"));
    if (topics.empty()) return;
    atom a;
    // The entry is the translated text. The comparison in browser_notify must translate it the
    // same way, or choosing it would be taken for a topic.
    atom_setsym(&a, symbol_tr(S("All")));
    object_method_typed(menu, S("append"), 1, &a, nullptr);
    for (symbol *t : topics) {
        atom_setsym(&a, t);
        object_method_typed(menu, S("append"), 1, &a, nullptr);
    }
    // The chosen filter stays chosen across the refill.
    object_attr_setsym(menu, S("activename"), *x->filter->name ? x->filter : symbol_tr(S("All")));
}

// Stacks the parts from top to bottom and gives the list what is left. With three filled groups y
// goes from 6 to 144; the list then starts at 208 with a topic menu or at 168 without one, so a
// view 600 high leaves it 392 or 432. It also refills the menu each time it runs.
void layout(t_lessonbrowser *x) {
    // Without a live view the last known rectangle stays in use.
    if (valid(x->view)) object_attr_getdouble_array(x->view, S("rect"), 4, x->rect);
    const double W = x->rect[2], H = x->rect[3];
    double y = 6;
    for (int i = 0; i < 3; ++i) {
        Group &g = x->groups[i];
        // An empty group is hidden and does not advance y, so the next group moves up into its
        // place.
        if (g.lessons.empty()) {
            set_hidden(g.title, 1);
            set_hidden(g.bar, 1);
            continue;
        }
        // Measured at size 14, the size build gives the title boxes; the two must change together
        // or the title no longer fits its box.
        jfont *font = jfont_create(ui_font_name().c_str(), 0, 0, 14);
        double w = 0, h = 0;
        jfont_text_measure(font, symbol_tr(S(kGroupTitles[i]))->name, &w, &h);
        jfont_destroy(font);
        set_rect(g.title, 15, y, w + 5, 27);
        set_hidden(g.title, 0);
        // The bar sits directly under the title, which is 27 high. Title and bar take 43, and the
        // step of 46 leaves 3 before the next group.
        set_rect(g.bar, 20, y + 27, W - 20, 16);
        set_hidden(g.bar, 0);
        y += 46;
    }
    bool topics = false;
    fill_menu(x, &topics);
    double start = y + 24;
    if (topics) {
        set_hidden(x->filterlabel, 0);
        set_hidden(x->menu, 0);
        // The label is as wide as its text needs (95 at the least), so that
        // it stays on one line in any font; the menu follows it.
        jfont *font = jfont_create(ui_font_name().c_str(), 0, 0, 13);
        double w = 0, h = 0;
        jfont_text_measure(font, symbol_tr(S(kFilterLabel))->name, &w, &h);
        jfont_destroy(font);
        // A text 90.3 wide gives 91 + 8 = 99, so the menu starts at 114. A text 80 wide gives 88,
        // and the minimum of 95 applies.
        const double label = std::max(95.0, std::ceil(w) + 8);
        set_rect(x->filterlabel, 15, y + 24, label, 20);
        set_rect(x->menu, 15 + label, y + 23, 150, 20);
        start = y + 64;
    } else {
        set_hidden(x->filterlabel, 1);
        set_hidden(x->menu, 1);
    }
    set_rect(x->list, 0, start, W, H - start);
}

void refresh_list(t_lessonbrowser *x) {
    if (void *l = obj(x->list)) object_method(l, S("refresh"));
}

// The groups are filled first because layout hides those that are empty. The filtered rows are not
// rebuilt here: after a change of the catalogue or the filter, rebuild_filtered has to run before
// this.
void *browser_refresh(t_lessonbrowser *x) {
    for (int i = 0; i < 3; ++i) fill_group(x, i);
    layout(x);
    refresh_list(x);
    if (x->list) jbox_redraw(static_cast<jbox *>(x->list));
    return nullptr;
}

// Squares and rows both open through here. A lesson marked remote is ignored.
void open_at(t_lesson *l) {
    if (l && !l->remote) lesson_open(l);
}

// ---- the class ---------------------------------------------------------------------------------
void *browser_alloc() {
    // The scan is made on demand, so the first browser finds lessons even if nothing has scanned
    // before.
    if (lessons_catalogue().empty()) lessons_scan();
    auto *x = static_cast<t_lessonbrowser *>(object_alloc(g_class));
    if (!x) return nullptr;
    // Only the data is made here. The patcher and its boxes come from build, and the view from
    // browser_makepatcherview.
    x->filtered = new std::vector<t_lesson *>();
    x->groups = new Group[3];
    x->line = new std::string();
    x->date = new std::string();
    x->filter = S("");
    x->rect[0] = 600, x->rect[1] = 100, x->rect[2] = 250, x->rect[3] = 600;
    if (void *hm = lessons_headmaster()) object_attach_byptr_register(x, hm, S("nobox"));
    return x;
}

// Detaches from everything still alive before releasing the memory, so that no later notification
// reaches a freed browser. The lessons themselves stay with the catalogue.
void browser_free(t_lessonbrowser *x) {
    if (void *hm = lessons_headmaster()) object_detach_byptr(x, hm);
    if (valid(x->ownerview)) object_detach_byptr(x, x->ownerview);
    if (valid(x->view)) object_detach_byptr(x, x->view);
    void *p = valid(x->patcher);
    // The field is cleared and the browser detached before the patcher is freed. Otherwise its
    // "free" message could match in browser_notify and schedule a second free of this browser.
    x->patcher = nullptr;
    if (p) {
        object_detach_byptr(x, p);
        object_free(p);
    }
    delete x->filtered;
    delete[] x->groups;
    delete x->line;
    delete x->date;
}

// Makes a new view on the browser's patcher, replacing the former one. The old view is detached
// before it is freed, so its end does not come back as a notification. Returns null when there is
// no live patcher.
void *browser_makepatcherview(t_lessonbrowser *x, symbol *kind) {
    if (valid(x->view)) {
        object_detach_byptr(x, x->view);
        object_free(x->view);
    }
    x->view = nullptr;
    if (!valid(x->patcher)) return nullptr;
    atom a[2];
    atom_setobj(&a[0], x->patcher);
    // The kind is an optional second argument; with a null kind only the patcher is passed.
    long n = 1;
    if (kind) {
        atom_setsym(&a[1], kind);
        n = 2;
    }
    x->view = object_new_typed(S("nobox"), S("patcherview"), n, a);
    if (valid(x->view)) {
        object_attach_byptr_register(x, x->view, S("nobox"));
        // This link is what lessonbrowser_of follows to get from a view back to its browser.
        object_attr_setobj(x->view, S("owner"), x);
    }
    return x->view;
}

// Gives the state of one square as an integer carried in the pointer, coded as in fill_group. A
// group or index out of range gives 1, the same as status 0, so a square without a lesson still
// has a valid state.
void *browser_getstate(t_lessonbrowser *x, long group, long index) {
    if (group < 0 || group > 2) return reinterpret_cast<void *>(intptr_t(1));
    const auto &lessons = x->groups[group].lessons;
    if (index < 0 || index >= long(lessons.size())) return reinterpret_cast<void *>(intptr_t(1));
    long status = 0;
    lesson_getstatus(lessons[size_t(index)], nullptr, &status);
    return reinterpret_cast<void *>(intptr_t(status + 1));
}

void *browser_updatecommand(t_lessonbrowser *, symbol *, long *handled) {
    if (handled) *handled = 1;
    return reinterpret_cast<void *>(intptr_t(1));  // every command of the browser is always enabled
}

// Passes the request on to the owning window's view, and does nothing when the browser has none.
void *browser_closesidebar(t_lessonbrowser *x, int64_t /*command id*/) {
    if (valid(x->ownerview)) object_method(x->ownerview, S("closesidebar"));
    return nullptr;
}

void *browser_searchlessons(t_lessonbrowser *) {
    // Needs both the registered class and a live object bound to the symbol "kiv"; if either is
    // absent the command does nothing.
    if (class_findbyname(S("nobox"), S("unibrowser"))) {
        atom a[2];
        atom_setsym(&a[0], S("pman"));
        atom_setsym(&a[1], S("#store/search/categories%3Alessons"));
        if (symbol *k = S("kiv"); valid(k->thing)) object_method_typed(k->thing, S("showunibrowser"), 2, a, nullptr);
    }
    return nullptr;
}

// Takes messages that must be accepted but need no action; it is registered under two names.
void *browser_nothing(t_lessonbrowser *) { return nullptr; }

void *browser_getitemcount(t_lessonbrowser *x, int32_t *count) {
    if (count) *count = int32_t(x->filtered->size());
    return nullptr;
}

// Fills in what the list shows for one row. The row number travels inside the pointer, and each
// output may be null if not wanted. A row out of range returns early and leaves the outputs
// untouched, so the caller must preset them. The description and date point into strings shared by
// all rows and hold only until the next call.
void *browser_getitem(t_lessonbrowser *x, void *rowp, juce::Image **image, const char **title, const char **desc,
                      const char **status, const char **detail, long *state, long *isnew) {
    long row = long(reinterpret_cast<intptr_t>(rowp));
    if (row < 0 || row >= long(x->filtered->size())) return nullptr;
    t_lesson *l = (*x->filtered)[size_t(row)];
    if (image) {
        jgraphics_surface *s = lessons_coverimage(l);
        *image = s && s->image.isValid() ? &s->image : nullptr;
    }
    if (title) *title = lesson_titletext(l);
    // An estimated time of 0 means none is given. With 15, "Intro" becomes "Intro (15 minutes)";
    // the buffer cuts off a longer text at 4095 characters.
    if (l->estimatedtime != 0) {
        char buf[4096];
        std::snprintf(buf, sizeof buf, "%s (%ld minutes)", l->description->c_str(), l->estimatedtime);
        *x->line = buf;
    } else {
        *x->line = *l->description;
    }
    if (desc) *desc = x->line->c_str();
    long st = 0;
    systime_daterecord date{};
    // The return value tells whether a date was found; the status arrives separately in st.
    long dated = lesson_getstatus(l, &date, &st);
    if (state) *state = st;
    if (status) *status = lesson_statustext(st);
    if (dated) {
        char buf[512] = "";
        sysdateformat_formatdatetime(&date, 0, nullptr, buf, sizeof buf);
        *x->date = buf;
    } else {
        x->date->clear();
    }
    if (detail) *detail = x->date->c_str();
    if (isnew) *isnew = l->isnew;
    return nullptr;
}

// The row counts in the filtered list, not in the catalogue, and is checked before use because it
// comes from outside.
void *browser_itemclicked(t_lessonbrowser *x, void *rowp) {
    long row = long(reinterpret_cast<intptr_t>(rowp));
    if (row >= 0 && row < long(x->filtered->size())) open_at((*x->filtered)[size_t(row)]);
    return nullptr;
}

// Receives the messages of everything the browser is attached to, sorted by message and then by
// sender. Senders are compared with the stored pointers, so a field must be cleared as soon as its
// object goes.
void *browser_notify(t_lessonbrowser *x, symbol *, symbol *msg, void *sender, void *data) {
    if (msg == S("free")) {
        if (sender && sender == x->ownerview) {
            // The window whose drawer shows the browser went: so does the browser.
            x->ownerview = nullptr;
            // The free is deferred because the browser is still inside its own notify method;
            // freeing it here would pull the object away from under the running call.
            defer_low(x, as_method(&object_free), nullptr, 0, nullptr);
        } else if (sender && sender == x->patcher) {
            // With the patcher gone the view is forgotten too, so browser_free tries neither of
            // them again.
            object_detach_byptr(x, sender);
            x->patcher = nullptr;
            x->view = nullptr;
            defer_low(x, as_method(&object_free), nullptr, 0, nullptr);
        } else if (sender && sender == x->view) {
            // Losing only the view does not end the browser; browser_makepatcherview can make
            // another on the same patcher.
            x->view = nullptr;
        }
        return nullptr;
    }
    if (msg == S("attr_modified") && sender && sender == x->view && data) {
        auto *name = static_cast<symbol *>(object_method(data, S("getname")));
        if (name == S("rect") || name == S("visible")) layout(x);
        // The rows are rebuilt only when the view becomes visible, so changes made while it was
        // hidden show up then. Hiding it only runs the layout.
        if (name == S("visible") && object_attr_getlong(x->view, S("visible"))) {
            rebuild_filtered(x);
            refresh_list(x);
        }
        return nullptr;
    }
    // A choice in the menu. No name, or the translated "All", becomes the empty symbol, which is
    // how rebuild_filtered recognises no filter.
    if (msg == S("modified") && sender && sender == obj(x->menu)) {
        symbol *name = object_attr_getsym(sender, S("activename"));
        x->filter = !name || name == symbol_tr(S("All")) ? S("") : name;
        rebuild_filtered(x);
        refresh_list(x);
        return nullptr;
    }
    // Finds the group whose bar sent the message. Only a click opens a lesson; tracking is
    // accepted without effect.
    if (msg == S("rectbar_click") || msg == S("rectbar_track")) {
        for (int i = 0; i < 3; ++i) {
            if (sender != obj(x->groups[i].bar)) continue;
            long over = long(object_attr_getlong(sender, S("mouseover")));
            // The bar may show squares of lessons a rescan removed: the index is checked.
            const auto &lessons = x->groups[i].lessons;
            if (msg == S("rectbar_click") && over >= 0 && over < long(lessons.size())) open_at(lessons[size_t(over)]);
        }
        return nullptr;
    }
    if (msg == S("lesson_status_changed")) {
        // The rows come first because browser_refresh makes the list read them again.
        rebuild_filtered(x);
        browser_refresh(x);
    }
    return nullptr;
}

// Setter of "ownerpatcherview". Anything but a live object clears the owner. Setting the same view
// again neither detaches nor attaches, so there is one attachment per owner, and it is what brings
// the owner's "free" to browser_notify.
kiv_err ownerview_set(t_lessonbrowser *x, void *, long ac, atom *av) {
    void *v = ac > 0 && av && av[0].tag == atomtype_obj ? valid(av[0].value.o) : nullptr;
    if (valid(x->ownerview) && x->ownerview != v) object_detach_byptr(x, x->ownerview);
    if (v && v != x->ownerview) object_attach_byptr_register(x, v, S("nobox"));
    x->ownerview = v;
    return KIV_ERR_NONE;
}

// Makes the patcher and its boxes. They start outside the visible area at -100, -100, and layout
// places them once a view exists. If the dictionary or the patcher cannot be made, the boxes stay
// null, which obj, set_rect and set_hidden accept.
void build(t_lessonbrowser *x) {
    dictionary *d = dictionary_sprintf(
        "@defrect %.6f %.6f %.6f %.6f @title \"lesson browser\" @presentation 0 @noedit 1 @toolbarid lessons",
        x->rect[0], x->rect[1], x->rect[2], x->rect[3]);
    if (!d) return;
    atom a;
    atom_setobj(&a, d);
    x->patcher = object_new_typed(S("nobox"), S("jpatcher"), 1, &a);
    // The dictionary is only needed while the patcher is created, and it is freed here whether or
    // not that worked.
    object_free(d);
    if (!valid(x->patcher)) return;
    jcolor_linkcolor(x->patcher, S("browser_background"), S("locked_bgcolor"));
    object_attr_setlong(x->patcher, S("locked"), 1);
    object_attr_setlong(x->patcher, S("enablehscroll"), 0);
    object_attr_setlong(x->patcher, S("enablevscroll"), 0);
    object_attach_byptr_register(x, x->patcher, S("nobox"));
    const std::string font = mayquote(ui_font_name().c_str());
    // Pairs of an attribute of the bar and the theme colour linked to it. The loop below steps by
    // two and passes the second of each pair first, so entries must be added in pairs.
    static const char *const colours[] = {"color", "lesson_todo",      "color2", "lesson_step_circle",
                                          "color3", "calendar_success", "color4", "lesson_inprogress",
                                          "color5", "lesson_remote",    "color6", "lesson_downloading"};
    for (int i = 0; i < 3; ++i) {
        Group &g = x->groups[i];
        // The quotes keep a title of several words together as one value of @text.
        std::string title = std::string("\"") + symbol_tr(S(kGroupTitles[i]))->name + "\"";
        g.title = newobject_sprintf(x->patcher,
                                    "@kivclass comment @patching_rect -100 -100 1 1 @fontsize 14 @fontname %s @text %s",
                                    font.c_str(), title.c_str());
        if (void *o = obj(g.title)) jcolor_linkcolor(o, S("kivwindow_posttext"), S("textcolor"));
        g.bar = newobject_sprintf(x->patcher,
                                  "@kivclass rectbar @patching_rect -100 -100 10 10 @bgcolor 0 0 0 0 @expand 0 "
                                  "@toggle 0 @showcaption 0 @normalheight 16 @playbutton 1 @id %ld",
                                  long(i));
        if (void *bar = obj(g.bar)) {
            jcolor_linkcolor(bar, S("toolbar_enabled_off"), S("playcolor"));
            for (size_t c = 0; c < std::size(colours); c += 2) jcolor_linkcolor(bar, S(colours[c + 1]), S(colours[c]));
            double none[4] = {0, 0, 0, 0};
            object_attr_setdouble_array(bar, S("bgcolor"), 4, none);
            // Without this attachment the bar's "rectbar_click" would not reach browser_notify.
            object_attach_byptr_register(x, bar, S("box"));
            object_attr_setobj(bar, S("statesupplier"), x);
        }
        // Runs after the bar is made, since the squares are added to the object inside it.
        fill_group(x, i);
    }
    std::string label = std::string("\"") + symbol_tr(S(kFilterLabel))->name + "\"";
    x->filterlabel = newobject_sprintf(
        x->patcher, "@kivclass comment @patching_rect -100 -100 1 1 @fontsize 13 @fontname %s @text %s", font.c_str(),
        label.c_str());
    if (void *o = obj(x->filterlabel)) jcolor_linkcolor(o, S("kivwindow_postobject"), S("textcolor"));
    x->menu = newobject_sprintf(x->patcher, "@kivclass umenu @patching_rect -100 -100 1 1 @fontsize 13 @fontname %s",
                                font.c_str());
    // Attached so that a new choice arrives in browser_notify as "modified".
    if (void *m = obj(x->menu)) object_attach_byptr_register(x, m, S("box"));
    x->list = newobject_sprintf(x->patcher, "@kivclass lessonlist @patching_rect -100 -100 1 1");
    if (void *l = obj(x->list)) object_attr_setobj(l, S("browser"), x);
    rebuild_filtered(x);
}

}  // namespace

// Registers the classes once; later calls return at once. The lesson and list classes come first,
// because a new browser attaches to the headmaster and build makes a lessonlist box.
void lessonbrowser_registerclasses() {
    if (g_class) return;
    lessons_registerclasses();
    lessonlist_classinit();
    g_class = class_new("lessonbrowser", as_method(&browser_alloc), as_method(&browser_free),
                        long(sizeof(t_lessonbrowser)), nullptr, 0L);
    // These methods take plain C arguments such as pointers and are registered as atomtype_cant,
    // which keeps them from being called with atoms from a patcher.
    auto cant = [](method m, const char *name) { class_addmethod(g_class, m, name, atomtype_cant, 0L); };
    cant(as_method(&browser_notify), "notify");
    cant(as_method(&browser_updatecommand), "updatecommand");
    cant(as_method(&browser_makepatcherview), "makepatcherview");
    cant(as_method(&browser_getstate), "getstate");
    cant(as_method(&browser_refresh), "refresh");
    cant(as_method(&browser_getitemcount), "getitemcount");
    cant(as_method(&browser_getitem), "getitem");
    cant(as_method(&browser_itemclicked), "itemclicked");
    class_addmethod(g_class, as_method(&browser_closesidebar), "closesidebar", atomtype_deflong, 0L);
    class_addmethod(g_class, as_method(&browser_searchlessons), "searchlessons", 0L);
    class_addmethod(g_class, as_method(&browser_nothing), "sidebarsearchbarenabler", 0L);
    class_addmethod(g_class, as_method(&browser_nothing), "titleenabler", 0L);
    class_addattr(g_class, attr_offset_new("view", S("object"), 0, nullptr, nullptr, long(offsetof(t_lessonbrowser, view))));
    // Unlike "view", this attribute needs its own setter, because a change of owner must also move
    // the attachment.
    class_addattr(g_class, attr_offset_new("ownerpatcherview", S("object"), 0, nullptr, as_method(&ownerview_set),
                                           long(offsetof(t_lessonbrowser, ownerview))));
    class_register(S("nobox"), g_class);
    g_global_class = class_new("lessonbrowserglobal", nullptr, nullptr, long(sizeof(object_header)), nullptr, 0L);
    class_register(S("nobox"), g_global_class);
    g_global = object_alloc(g_global_class);
    // Leaves the freeing of the lessons to the quit task. Browsers only borrow them, so closing
    // one must not free the catalogue.
    quittask_install(as_method(&lessons_free), nullptr);
}

void *lessonbrowser_new() {
    lessonbrowser_registerclasses();
    return object_new(S("nobox"), S("lessonbrowser"));
}

// Returns the view, not the browser. The order matters: the view needs the patcher from build, and
// the refresh needs the view's rectangle. Afterwards the browser can be reached through
// lessonbrowser_of, and it ends with its owner view or its patcher.
void *lessonbrowser_make(symbol *kind) {
    auto *x = static_cast<t_lessonbrowser *>(lessonbrowser_new());
    if (!x) return nullptr;
    build(x);
    void *view = browser_makepatcherview(x, kind);
    if (view) browser_refresh(x);
    return view;
}

// A view may have an owner of another class, so the class name is checked before the owner is
// returned.
void *lessonbrowser_of(void *view) {
    void *owner = valid(view) ? object_attr_getobj(view, S("owner")) : nullptr;
    return valid(owner) && object_classname(owner) == S("lessonbrowser") ? owner : nullptr;
}

// Only checks that the object is alive, so the caller must pass a lesson browser.
void *lessonbrowser_patcher(void *browser) {
    return valid(browser) ? static_cast<t_lessonbrowser *>(browser)->patcher : nullptr;
}

// Looks up a box by its role, giving the box rather than the object inside it. The group matters
// only for "title" and "bar" and must then be 0 to 2; it is not checked here. An unknown role
// gives null.
void *lessonbrowser_box(void *browser, const char *which, long group) {
    auto *x = static_cast<t_lessonbrowser *>(valid(browser));
    if (!x) return nullptr;
    if (!std::strcmp(which, "title")) return x->groups[group].title;
    if (!std::strcmp(which, "bar")) return x->groups[group].bar;
    if (!std::strcmp(which, "label")) return x->filterlabel;
    if (!std::strcmp(which, "menu")) return x->menu;
    if (!std::strcmp(which, "list")) return x->list;
    return nullptr;
}

}  // namespace kiv::lessons
