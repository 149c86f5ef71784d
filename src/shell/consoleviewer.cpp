// The console's viewer box ("kivviewerbox", namespace "box"): a client of the
// console content object that owns the event list model, puts an event list
// component into each view that shows it, holds the console's colours (linked
// to theme colours) and font, and answers the list's questions about rows:
// colours, the context menu, double clicks and hovering.
#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <cstddef>

#include "app/preferences.h"
#include "console/content.h"
#include "graphics/graphics.h"
#include "kernel/class_internal.h"
#include "kiv/attribute.h"
#include "kiv/attrstate.h"
#include "kiv/jbox.h"
#include "kiv/jpatcher.h"
#include "kiv/themes.h"
#include "patcher/model.h"
#include "shell/consolelist.h"
#include "shell/consolemodel.h"
#include "shell/consolewindow.h"
#include "shell/popupmenu.h"
#include "os/utf8string.h"

namespace kiv {

namespace {

// gensym gives one symbol per spelling, so names in this code are compared by pointer with ==.
symbol *S(const char *s) { return gensym(s); }

// The jbox has to stay the first member: the same pointer is used as the object, as a
// t_kivviewerbox and as a jbox. viewer_new sets neither the component nor the controller, so the
// code relies on object_alloc handing out zeroed memory.
struct t_kivviewerbox {
    jbox box;
    ConsolePalette palette;  // the colour attributes
    // Owned: made in viewer_new and deleted in viewer_free, after the component that refers to it.
    KivWindowEventViewerModel *model;
    // Owned, and null until a first view arrives. A later view replaces it, so a box has one
    // component at a time.
    EventViewerComponent *component;
    void *console;
    // Borrowed. The controller sets it through kivviewerbox_setcontroller and takes it back to
    // null when it is freed before the box.
    t_kivwindowcontroller *controller;
    // These three belong together: the object now tinged, what the view answered to "tinge", and
    // that view. m_tinge needs the last two to fade the tinge again.
    void *tinged;
    void *tingeanswer;
    void *tingeview;
    long rowheight;
    double fontsize;
    symbol *fontname;
    char focused;
};

class_record *g_class = nullptr;

// Where a palette colour attribute sits in the box.
long colour_offset(jrgba ConsolePalette::*field) {
    // offsetof can't take a pointer to member, so the field's distance is measured on a real
    // palette and added to the palette's own place in the box. A field 32 bytes into the palette
    // gives the palette's offset plus 32.
    static const ConsolePalette probe{};
    return long(offsetof(t_kivviewerbox, palette)) +
           long(reinterpret_cast<const char *>(&(probe.*field)) - reinterpret_cast<const char *>(&probe));
}

// The exported functions take an untyped pointer and pass it through here. Null is tested first,
// then whether the object still exists, and only then its class name; a pointer that fails one of
// these comes back as null.
t_kivviewerbox *as_viewer(void *x) {
    return x && object_is_valid(x) && object_classname(x) == S("kivviewerbox") ? static_cast<t_kivviewerbox *>(x)
                                                                             : nullptr;
}

// The kind of the post on a row; rows out of range count as normal posts.
int kind_of(t_kivviewerbox *x, long row) {
    // Negative rows are stopped here, before the model is asked; a null answer from postAt becomes
    // kind 0.
    const kivwindow_post *p = x->model && row >= 0 ? x->model->postAt(int(row)) : nullptr;
    return p ? p->kind : 0;
}

// The component paints itself, so redrawing the box alone would leave the list in its old colours.
void redraw_box(t_kivviewerbox *x) {
    jbox_redraw(&x->box);
    if (x->component) x->component->repaint();
}

// Carries the box's font attributes to the model and the list. It runs once during construction,
// when there is no component yet, and again from m_notify when the font name or size changes.
void setfont(t_kivviewerbox *x) {
    x->fontname = x->box.fontname ? x->box.fontname : S("Arial");
    x->fontsize = x->box.fontsize > 0 ? x->box.fontsize : 10.0;
    // jfont_map_family gets the style by address and can change it along with the family name, so
    // both results go into the model's font.
    juce::String style = "Regular";
    const juce::String name = jfont_map_family(kiv::utf8_string(x->fontname->name), &style);
    juce::Font plain(name, float(x->fontsize), juce::Font::plain);
    // One and a half times the height of the plain font, cut to a whole number: a height of 13.5
    // gives 20.25 and so a row height of 20.
    x->rowheight = long(plain.getHeight() * 1.5);
    const float size = float(juce::jlimit(0.1, 10000.0, x->fontsize));
    if (x->model) x->model->setFont(juce::Font(name, style, size));
    if (x->component) {
        x->component->updateRowHeight();
        x->component->refresh();
        x->component->repaint();
    }
}

// ---- construction ----

void *viewer_new(symbol *, long argc, atom *argv) {
    // Without a dictionary among the arguments no box is made.
    dictionary *d = object_dictionaryarg(argc, argv);
    if (!d) return nullptr;
    auto *x = static_cast<t_kivviewerbox *>(object_alloc(g_class));
    if (!x) return nullptr;
    const ConsoleWindowValues &v = consolewindow_values();
    if (jbox_new(&x->box, 322, argc, argv) != KIV_ERR_NONE) {
        freeobject(x);
        return nullptr;
    }
    x->box.object = x;
    // The console's own font stands in only where the dictionary names none. It is written before
    // the attributes are processed, so that a stored font still wins.
    if (!dictionary_hasentry(d, S("fontname")) && v.fontname) x->box.fontname = v.fontname;
    if (!dictionary_hasentry(d, S("fontsize"))) x->box.fontsize = v.fontsize;
    // The theme's colours come first as a base, then the dictionary's attributes are laid over
    // them.
    x->palette = ConsolePalette::fromTheme();
    attr_dictionary_process(x, d);
    // The theme wins over colours stored with the box.
    for (const ConsolePalette::Link &link : ConsolePalette::links())
        jcolor_linkcolor(x, S(link.themeColour), S(link.attribute));
    x->console = kivwindow_content_init();
    // The model has to exist before the box attaches to the console: m_notify uses it as soon as
    // an "add" or "clear" arrives. It also has to precede setfont, which hands it the font.
    x->model = new KivWindowEventViewerModel(x);
    setfont(x);
    if (x->console) object_attach_byptr(x, x->console);
    jbox_ready(&x->box);
    return x;
}

void viewer_free(t_kivviewerbox *x) {
    // Detaching comes first, so that no console message reaches the box while its model is being
    // deleted.
    if (x->console && object_is_valid(x->console)) object_detach_byptr(x, x->console);
    // The component belongs to the box: the view only shows it.
    delete x->component;
    x->component = nullptr;
    // The component was built on a reference to this model, so it has to be gone by now.
    delete x->model;
    x->model = nullptr;
    jbox_free(&x->box);
}

// ---- messages ----

void *m_newpatcherview(t_kivviewerbox *x, void *view) {
    // The component works on the box's one model, so filters and rows outlast a change of view;
    // the component itself is made anew.
    auto *component = new EventViewerComponent(*x->model);
    delete x->component;
    x->component = component;
    if (view && zgetfn(view, S("setcontainedcomponent")))
        object_method(view, S("setcontainedcomponent"), x, static_cast<juce::Component *>(component));
    // Takes over the state of the controller's toggles. Kind 1 shows errors alone and -1 shows
    // every kind, which is also what a box without a controller gets.
    const bool errors = x->controller && x->controller->showonlyerrors;
    x->model->setKindFilter(errors ? 1 : -1);
    x->model->setShowAge(x->controller && x->controller->showtimestamps);
    // The filters are set by now, so a single rebuild yields the right rows for the new list to
    // read.
    x->model->rebuild();
    component->refresh();
    return nullptr;
}

void *m_patcherview_vis(t_kivviewerbox *x) {
    // The refresh runs later from the message loop, and the component may be deleted before that.
    // The SafePointer then reads as null, the cast gives null too, and nothing happens.
    juce::Component::SafePointer<juce::Component> safe(x->component);
    juce::MessageManager::callAsync([safe] {
        if (auto *c = dynamic_cast<EventViewerComponent *>(safe.getComponent())) c->refresh();
    });
    return nullptr;
}

// Answers "freepatcherview": the component stays with the box until the next view replaces it or
// the box is freed.
void *m_nothing(t_kivviewerbox *) { return nullptr; }

void *m_rowdoubleclicked(t_kivviewerbox *x, long row) {
    if (x->model) kivwindow_showobject(x->model->postAt(int(row)));
    return nullptr;
}

void *m_selectionchanged(t_kivviewerbox *x) {
    // The enablers of cut, copy, clear and reveal count the selected posts, so the controller is
    // told to have its commands looked at again.
    if (x->controller && object_is_valid(x->controller)) object_method(x->controller, S("refreshcommands"));
    return nullptr;
}

void *m_background(t_kivviewerbox *x, long row, jrgba *out) {
    // Takes the row number as well as the kind, so a background can differ between rows of the
    // same kind.
    if (out) *out = x->palette.background(kind_of(x, row), int(row));
    return nullptr;
}

void *m_textcolor(t_kivviewerbox *x, long row, jrgba *out) {
    // The colour goes out through the pointer and the kind through the return value, packed into a
    // pointer. A caller that wants just the kind can pass null for the colour.
    const int kind = kind_of(x, row);
    if (out) *out = x->palette.text(kind);
    return reinterpret_cast<void *>(intptr_t(kind));
}

void *m_name_textcolor(t_kivviewerbox *x, long row, jrgba *name, jrgba *hilite) {
    const int kind = kind_of(x, row);
    if (name) *name = x->palette.name(kind);
    if (hilite) *hilite = x->palette.hilitetext;
    return reinterpret_cast<void *>(intptr_t(kind));
}

void refresh_component(t_kivviewerbox *x) {
    if (x->component) x->component->refresh();
}

// Hears the console content object, which reports changes to the posts, and the box itself, which
// reports changed attributes. Console messages end here; the rest goes on to jbox_notify.
void *m_notify(t_kivviewerbox *x, symbol *s, symbol *msg, void *sender, void *data) {
    if (msg == S("add") && sender == x->console) {
        const long count = kivwindow_getsize();
        // Takes in the posts from the processed mark up to the present count, then moves the mark.
        // With 120 processed and 125 in the console, it adds the range from 120 to 125 and sets
        // the mark to 125, so one message may stand for several posts.
        x->model->addPosts(x->model->processedCount(), count);
        x->model->setProcessedCount(count);
        if (x->component) x->component->postsAdded(x->controller && x->controller->now);
        return nullptr;
    }
    if ((msg == S("invalidate") || msg == S("clear")) && sender == x->console) {
        // Posts may have gone from the middle, so the rows are made again from scratch. Only
        // "clear" drops the selection.
        x->model->rebuild();
        if (msg == S("clear") && x->component) x->component->listBox().deselectAllRows();
        refresh_component(x);
        return nullptr;
    }
    // The sender test limits this to the box's own attributes. There is no return here, because
    // the jbox still has to hear of the change.
    if (msg == S("attr_modified") && data && sender == x) {
        auto *name = static_cast<symbol *>(object_method(data, S("getname")));
        if (name == S("fontname") || name == S("fontsize")) setfont(x);
        for (const ConsolePalette::Link &link : ConsolePalette::links())
            if (name == S(link.attribute)) redraw_box(x);
    }
    return reinterpret_cast<void *>(intptr_t(jbox_notify(&x->box, s, msg, sender, data)));
}

void *m_showonlyerrors(t_kivviewerbox *x, long on) {
    // Sets the filter and leaves the rebuild to the caller. The class, patcher and text filter
    // messages below work the same way.
    x->model->setKindFilter(on ? 1 : -1);
    return nullptr;
}

void *m_classfilter(t_kivviewerbox *x, symbol *name, long clear) {
    // Clearing comes before adding, so a name sent together with `clear` replaces the old filters
    // instead of joining them.
    if (clear) x->model->clearClassFilter();
    if (name && name != S("")) x->model->addClassFilter(name);
    return nullptr;
}

void *m_patcherfilter(t_kivviewerbox *x, void *patcher, long on, long single, long clear) {
    // Clearing works without a patcher too. With one, `single` sets or drops the model's current
    // patcher, while the other form adds to or takes from the set of patchers.
    if (clear) x->model->clearPatcherFilter();
    if (!patcher) return nullptr;
    if (single)
        x->model->setCurrentPatcher(on ? patcher : nullptr);
    else if (on)
        x->model->addPatcherFilter(patcher);
    else
        x->model->removePatcherFilter(patcher);
    return nullptr;
}

void *m_textfilter(t_kivviewerbox *x, const char *text) {
    x->model->setFilterText(kiv::utf8_string(text ? text : ""));
    return nullptr;
}

void *m_performfilter(t_kivviewerbox *x, kivwindow_post *post) {
    // Tells whether a post would pass the present filters, as 1 or 0; a null post answers 0.
    return reinterpret_cast<void *>(intptr_t(post && x->model->accepts(post) ? 1 : 0));
}

void *m_scrolltoend(t_kivviewerbox *x) {
    if (x->component) x->component->scrollToEnd();
    return nullptr;
}

void focus_changed(t_kivviewerbox *x, char focused) {
    x->focused = focused;
    jbox_redraw(&x->box);
    // The patcher is redrawn only while it has a visible view.
    if (x->box.patcher && x->box.patcher->visibleviews > 0) jpatcher_redraw(x->box.patcher);
    // The selection colour depends on the focus.
    if (x->component) x->component->listBox().repaint();
}
void *m_focusgained(t_kivviewerbox *x) {
    focus_changed(x, 1);
    return nullptr;
}
void *m_focuslost(t_kivviewerbox *x) {
    focus_changed(x, 0);
    return nullptr;
}

void to_clipboard(const std::string &text) {
    // Empty text leaves the clipboard as it was.
    if (!text.empty()) juce::SystemClipboard::copyTextToClipboard(kiv::utf8_string(text.c_str()));
}

// Collects from the shown rows, in list order. Posts hidden by a filter are left out, so the copy
// and delete items of the context menu act on what the list shows.
std::vector<kivwindow_post *> posts_of(t_kivviewerbox *x, void *object) {
    std::vector<kivwindow_post *> out;
    for (kivwindow_post *p : kivviewerbox_shownposts(x))
        if (p->object == object) out.push_back(p);
    return out;
}

void *m_contextmenu(t_kivviewerbox *x, kivwindow_post *post, long sx, long sy) {
    // The controller's flag keeps a second menu from opening while one is up.
    if (x->controller && x->controller->menuopen) return nullptr;
    // The text is taken before the menu opens, so "Copy Selected Text" copies what was selected at
    // that moment even if the list changes meanwhile.
    const std::string selected = kivwindow_poststext(kivviewerbox_selectedposts(x));
    // With `false` this is a lookup: it answers null once the object that posted is gone, and then
    // the five object items are left out.
    void *object = post ? kivwindow_registerobject(post->object, false) : nullptr;
    if (!object && selected.empty()) return nullptr;
    shell::StandardPopup popup;
    // The ids given here are the case numbers of the switch below.
    auto item = [&](int id, const char *text) { popup.menu.addItem(id, kiv::utf8_string(str_tr(text))); };
    if (object) {
        item(1, "Show This Object");
        item(2, "Select This Object");
        item(3, "Filter By This Object");
        item(4, "Copy All Output By This Object");
        item(5, "Delete All Output By This Object");
    }
    if (!selected.empty()) item(6, "Copy Selected Text");
    // The target area ends at the click's height, so the menu drops from there: for sy = 200 it
    // spans 190 to 200.
    auto options = juce::PopupMenu::Options()
                       .withTargetScreenArea(juce::Rectangle<int>(int(sx), int(sy) - 10, 10, 10))
                       .withPreferredPopupDirection(juce::PopupMenu::Options::PopupDirection::downwards);
    if (x->controller) x->controller->menuopen = 1;
    const int chosen = shell::popup_show(popup.menu, options);
    // The controller is tested again because it may have been freed while the menu was open.
    if (x->controller && object_is_valid(x->controller)) x->controller->menuopen = 0;
    // The poster may have gone while the menu was up.
    if (chosen >= 1 && chosen <= 5 && !kivwindow_registerobject(post->object, false)) return nullptr;
    switch (chosen) {
        case 1: kivwindow_showobject(post); break;
        case 2: kivwindow_selectobject(post); break;
        case 3:
            if (x->controller) kivwindowcontroller_filterbyobject(x->controller, object);
            break;
        case 4: {
            // The rows are read after the menu has closed, so posts that came in meanwhile are
            // included.
            std::vector<kivwindow_post *> posts = posts_of(x, object);
            if (!posts.empty()) to_clipboard(kivwindow_poststext(posts));
            break;
        }
        case 5: {
            std::vector<kivwindow_post *> posts = posts_of(x, object);
            if (!posts.empty()) kivwindow_deleteposts(posts);
            break;
        }
        case 6: to_clipboard(selected); break;
        default: break;
    }
    return nullptr;
}

// Highlights the posting object in the patcher beside a sidebar console. A console without a root
// view has no patcher to mark and leaves at once, and so does a repeat for the object already
// tinged.
void *m_tinge(t_kivviewerbox *x, void *object) {
    t_kivwindowcontroller *c = x->controller;
    if (!c || !c->rootpatcherview || !object_is_valid(c->rootpatcherview) || object == x->tinged) return nullptr;
    void *view = nullptr;
    // The view of the front tab is wanted; the root view serves when it names none.
    object_method(c->rootpatcherview, S("currenttabpatcherview"), &view);
    if (!view) view = c->rootpatcherview;
    void *patcher = view ? object_attr_getobj(view, S("patcher")) : nullptr;
    if (x->tingeanswer && x->tingeview && object_is_valid(x->tingeview))
        object_method(x->tingeview, S("fadetinge"), x->tingeanswer, reinterpret_cast<void *>(intptr_t(-1)));
    // Cleared even if no new tinge follows. Otherwise moving off an object and back onto it would
    // look like a repeat and show nothing.
    x->tingeanswer = nullptr;
    x->tingeview = nullptr;
    x->tinged = nullptr;
    // Only an object that lives in the patcher of the front tab can be marked in that view.
    if (object && object_is_valid(object) && patcher && kivwindow_patcherof(object) == patcher) {
        atom a;
        atom_setobj(&a, object);
        x->tingeanswer = object_method(view, S("tinge"), reinterpret_cast<void *>(intptr_t(1)), &a, nullptr,
                                       reinterpret_cast<void *>(intptr_t(0)), reinterpret_cast<void *>(intptr_t(0)),
                                       reinterpret_cast<void *>(intptr_t(1)));
        x->tingeview = view;
        x->tinged = object;
    }
    return nullptr;
}

}  // namespace

void kivviewerbox_classinit() {
    // Runs once. g_class is set at the very end, so a failed class_new leaves it null and a later
    // call tries again.
    if (g_class) return;
    class_record *c = class_new("kivviewerbox", as_method(&viewer_new), as_method(&viewer_free),
                                long(sizeof(t_kivviewerbox)), nullptr, atomtype_gimme, 0);
    if (!c) return;
    c->flags |= CLASS_FLAG_NEWDICTIONARY;
    jbox_initclass(c, JBOX_INIT_FONTATTR);
    // These messages take raw C arguments such as rows, pointers and colours to fill in, not
    // atoms, hence atomtype_cant.
    auto cant = [c](method m, const char *name) { class_addmethod(c, m, name, atomtype_cant, 0); };
    cant(as_method(&m_newpatcherview), "newpatcherview");
    cant(as_method(&m_patcherview_vis), "patcherview_vis");
    cant(as_method(&m_nothing), "freepatcherview");
    cant(as_method(&m_rowdoubleclicked), "rowdoubleclicked");
    cant(as_method(&m_selectionchanged), "selectionchanged");
    cant(as_method(&m_background), "background");
    cant(as_method(&m_textcolor), "textcolor");
    cant(as_method(&m_name_textcolor), "name_textcolor");
    cant(as_method(&m_notify), "notify");
    cant(as_method(&m_showonlyerrors), "showonlyerrors");
    cant(as_method(&m_classfilter), "classfilter");
    cant(as_method(&m_patcherfilter), "patcherfilter");
    cant(as_method(&m_textfilter), "textfilter");
    cant(as_method(&m_contextmenu), "contextmenu");
    cant(as_method(&m_tinge), "tinge");
    cant(as_method(&m_performfilter), "performfilter");
    cant(as_method(&m_scrolltoend), "scrolltoend");
    cant(as_method(&m_focusgained), "focusgained");
    cant(as_method(&m_focuslost), "focuslost");
    // One attribute of four doubles per palette link, stored straight in the box's palette, so the
    // theme links made in viewer_new find their attributes by the same names.
    for (const ConsolePalette::Link &link : ConsolePalette::links())
        class_addattr(c, attr_offset_array_new(link.attribute, S("float64"), 4, 0, nullptr, nullptr, 0,
                                               colour_offset(link.field)));
    class_addattr(c, attr_offset_new("focused", S("char"), 0, nullptr, nullptr,
                                     long(offsetof(t_kivviewerbox, focused))));
    class_register(S("box"), c);
    g_class = c;
}

KivWindowEventViewerModel *kivviewerbox_model(void *viewer) {
    t_kivviewerbox *x = as_viewer(viewer);
    return x ? x->model : nullptr;
}

EventViewerComponent *kivviewerbox_component(void *viewer) {
    t_kivviewerbox *x = as_viewer(viewer);
    // Null as well for a valid viewer that has had no view yet.
    return x ? x->component : nullptr;
}

void kivviewerbox_setcontroller(void *viewer, t_kivwindowcontroller *controller) {
    // Passing null cuts the tie, which a controller does while it is being freed.
    if (t_kivviewerbox *x = as_viewer(viewer)) x->controller = controller;
}

std::vector<kivwindow_post *> kivviewerbox_selectedposts(void *viewer) {
    std::vector<kivwindow_post *> out;
    t_kivviewerbox *x = as_viewer(viewer);
    if (!x || !x->component) return out;
    // Rows come in ascending order, so the posts run from top to bottom. Rows without a post are
    // skipped.
    const juce::SparseSet<int> rows = x->component->getSelectedRows();
    for (int i = 0; i < rows.size(); i++)
        if (kivwindow_post *p = x->model->postAt(rows[i])) out.push_back(p);
    return out;
}

std::vector<kivwindow_post *> kivviewerbox_shownposts(void *viewer) {
    std::vector<kivwindow_post *> out;
    t_kivviewerbox *x = as_viewer(viewer);
    if (!x) return out;
    // Needs no component: the model alone decides what is shown, so this also works before a view
    // exists.
    int count = 0;
    x->model->getNumRows(count);
    for (int i = 0; i < count; i++)
        if (kivwindow_post *p = x->model->postAt(i)) out.push_back(p);
    return out;
}

}  // namespace kiv
