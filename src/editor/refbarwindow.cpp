// The reference sidebar (`refbarwindow`, nobox): for the patcher in front, a
// locked patcher of its own holding a headline, a `refbar` list of what can
// be used there (in a patcher whose class namespace is bound to a dictionary
// of operators, the categorised operator list) and a details area (a `markup`
// over a `panel`). It follows the active window and the selection of the
// owner's current tab, keeps a back and forward history, answers link clicks
// and carries the sidebar's commands.
// Made by class name with (object name, reference name, [unused,] owner
// view); the sidebar drawer shows the view `makepatcherview` answers.
// Main thread only; the history lists carry their own lock.
#include "editor/refbarwindow.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <utility>

#include "app/preferences.h"
#include "kernel/class_internal.h"
#include "kiv/atom.h"
#include "kiv/attribute.h"
#include "kiv/attrstate.h"
#include "kiv/dicthelpers.h"
#include "kiv/dictionary.h"
#include "kiv/jbox.h"
#include "kiv/jpatcher.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/qelem.h"
#include "kiv/registration.h"
#include "kiv/searchpath.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/themes.h"
#include "os/utf8string.h"
#include "patcher/loading.h"
#include "patcher/patcherqueries.h"
#include "views/canvas/patchercomponent.h"
#include "views/patcherview.h"

namespace kiv::editor {

namespace {

// gensym gives one symbol per spelling, so names throughout this code are compared by pointer and
// not by text.
symbol *S(const char *s) { return gensym(s); }
// The sidebar holds pointers to objects that others can free, so a null test alone is not enough;
// the kernel is asked whether the object still exists.
bool valid(void *o) { return o && object_is_valid(o); }

using Entry = std::pair<symbol *, symbol *>;  // name ("operators" or a class), reference name

// Used as a stack: history_push adds at the front and go takes from the front. The lock is held
// for one list operation at a time, not while boxes are rebuilt.
struct History {
    std::mutex lock;
    std::deque<Entry> entries;  // newest first
};

struct ResizeWatch;

// The sidebar creates and deletes back, forward and watch itself, and frees its patcher, which
// holds the boxes. The app, tracked, holder and ownerview pointers are borrowed: they are detached
// from or dropped, not freed. Most of the object pointers can outlive their target, hence the
// valid() tests before use.
struct t_refbarwindow {
    object_header header;
    void *patcher;
    void *view;
    void *listbox;
    void *app;
    // The view of the owner's current tab; its selectedboxes attribute drives what is shown.
    // m_notify clears this when the view is freed.
    void *tracked;
    // The window the owner view answers to getholder. follow_window reacts to this window becoming
    // active and ignores others.
    void *holder;
    // The headline, panel and markup are not attached to, so no free notice clears them one by
    // one; valid() is what tells whether they still exist.
    void *headline;
    void *panel;
    void *markup;
    char showdetails;
    symbol *currentname;
    symbol *currentref;
    // The symbol "box" stands for ordinary patchers. For another namespace, the symbol's thing is
    // expected to hold the operator dictionary.
    symbol *classnamespace;
    // The starting rectangle: it becomes the patcher's defrect and is the size view_rect falls
    // back on while there is no view.
    double rect[4];
    History *back;
    History *forward;
    // Set while go replays an entry, so that history_push knows which list should receive the
    // state being left.
    char goingback;
    char goingforward;
    void *ownerview;
    ResizeWatch *watch;  // lays the boxes out again when the window view's component is resized
};

void layout(t_refbarwindow *x);
void update_from_selection(t_refbarwindow *x);

// The drawer sizes the window view's component without telling the view's
// clients: the sidebar listens to the component itself.
struct ResizeWatch : juce::ComponentListener {
    t_refbarwindow *x;
    // A SafePointer turns null when the component is deleted, so the destructor cannot reach into
    // a component that has already gone.
    juce::Component::SafePointer<juce::Component> watched;
    ResizeWatch(t_refbarwindow *r, juce::Component *c) : x(r), watched(c) {
        if (c) c->addComponentListener(this);
    }
    ~ResizeWatch() override {
        if (watched) watched->removeComponentListener(this);
    }
    void componentMovedOrResized(juce::Component &, bool, bool resized) override {
        // A move alone changes no box position, since the boxes are laid out relative to the view.
        if (!resized) return;
        layout(x);
        // A tab first sized after the box was selected shows that box.
        if (!x->currentname) update_from_selection(x);
    }
    void componentVisibilityChanged(juce::Component &c) override {
        // update_from_selection gives up while the view is not visible, so a selection made in
        // that time is picked up here, provided nothing has been shown yet.
        if (c.isVisible() && !x->currentname) update_from_selection(x);
    }
    void componentBeingDeleted(juce::Component &c) override {
        c.removeComponentListener(this);
        watched = nullptr;
    }
};

class_record *g_class = nullptr;

// The name may lie in the local buffer, so it is copied into the returned string. A null or empty
// name gives Arial.
std::string system_font() {
    char buf[256] = "";
    const char *f = systemfontname(buf, sizeof buf);
    return f && *f ? f : "Arial";
}

// The application object is found through the symbol's thing; the result can be null, and callers
// test it.
void *kiv_object() { return S("kiv")->thing; }

// The class namespace of a view's patcher; `box` when there is none.
symbol *view_namespace(void *view) {
    if (!valid(view)) return S("box");
    void *p = object_attr_getobj(view, S("patcher"));
    if (!valid(p)) return S("box");
    symbol *ns = object_attr_getsym(p, S("classnamespace"));
    return ns && ns != S("") ? ns : S("box");
}

// A missing box is skipped, which lets layout run at any stage, even before the boxes have been
// made.
void set_rect(void *box, double x, double y, double w, double h) {
    if (!valid(box)) return;
    double r[4] = {x, y, w, h};
    object_attr_setdouble_array(box, S("patching_rect"), 4, r);
}

// Later sources override earlier ones: the stored rectangle, then the view's rect, then the
// component's width and height. With a stored 600, 100, 250, 600, no view rect and an embedded
// component of 300 by 500, the result is 600, 100, 300, 500. A component of width 0 has not been
// sized yet and is ignored.
void view_rect(t_refbarwindow *x, double out[4]) {
    for (int i = 0; i < 4; i++) out[i] = x->rect[i];
    if (valid(x->view)) object_attr_getdouble_array(x->view, S("rect"), 4, out);
    // A view shown inside another window has the size of its component.
    if (x->watch && x->watch->watched && !x->watch->watched->isOnDesktop() && x->watch->watched->getWidth() > 0) {
        out[2] = x->watch->watched->getWidth();
        out[3] = x->watch->watched->getHeight();
    }
}

// For a view of 250 by 600 with details shown, the list starts at 33 and is 447 high, so it ends
// at 480, where the panel starts with its height of 120; the markup starts at 481 and is 119 high.
// With details hidden the list is 567 high and reaches the bottom. The 153 is the headline's 33
// plus the 120 of the details.
void layout(t_refbarwindow *x) {
    double r[4];
    view_rect(x, r);
    const double w = r[2], h = r[3];
    set_rect(x->headline, 5, 0, w, 33);
    set_rect(x->listbox, 0, 33, w, x->showdetails ? h - 153 : h - 33);
    for (void *b : {x->panel, x->markup})
        if (valid(b)) object_attr_setlong(b, S("hidden"), x->showdetails ? 0 : 1);
    if (x->showdetails) {
        // Without a list (a patcher of ordinary boxes) the details of the
        // selected box's class take the whole height below the headline.
        const double top = valid(x->listbox) ? h - 120 : 33;
        set_rect(x->panel, 0, top, w + 2, h - top);
        set_rect(x->markup, 0, top + 1, w + 1, h - top - 1);
    }
}

// Records the state being left, so it must run before the namespace or the reference changes.
// Going back, that state goes on the forward list; otherwise it goes on the back list. An ordinary
// new step also clears the forward list, while going forward keeps the remaining entries. Patchers
// in the "box" namespace leave no history.
void history_push(t_refbarwindow *x) {
    if (!x->classnamespace || x->classnamespace == S("box")) return;
    const Entry e{S("operators"), x->currentref ? x->currentref : S("")};
    if (x->goingback) {
        std::lock_guard<std::mutex> g(x->forward->lock);
        x->forward->entries.push_front(e);
        return;
    }
    {
        std::lock_guard<std::mutex> g(x->back->lock);
        x->back->entries.push_front(e);
    }
    if (!x->goingforward) {
        std::lock_guard<std::mutex> g(x->forward->lock);
        x->forward->entries.clear();
    }
}

void setobject(t_refbarwindow *x, symbol *name, symbol *refname) {
    if (name == x->currentname && refname == x->currentref) return;
    // The push comes before the fields change, because it reads the old namespace and reference.
    history_push(x);
    // The class's reference page name is preferred; when there is none, the name passed in is
    // kept.
    x->currentname = name ? classname_getrefpagename(name) : nullptr;
    if (!x->currentname) x->currentname = name;
    // The owner's patcher may have changed since the last call, so the namespace is read again
    // here; show_object relies on it.
    x->classnamespace = view_namespace(x->ownerview);
    x->currentref = S("");
}

void define_markup(t_refbarwindow *x) {
    // Clicks on links in the markup come back to this object as the linkaction message.
    object_attr_setobj(x->markup, S("listener"), x);
    object_attr_setsym(x->markup, S("listenermessage"), S("linkaction"));
    const char *const elements[][2] = {{"o", "object %s\" 1 0 0 1"}, {"m", "message %s\" 0 0 1 0"},
                                       {"at", "attribute %s\" 0 0 1 0"}};
    for (const auto &e : elements) {
        // The element, its action text and its flags.
        const std::string text = std::string(e[0]) + " \"" + e[1];
        long ac = 0;
        atom *av = nullptr;
        if (atom_setparse(&ac, &av, text.c_str()) == KIV_ERR_NONE && ac > 0) {
            object_method_typed(x->markup, S("define_element"), ac, av, nullptr);
            // atom_setparse allocated the atoms, so they are released once the element has been
            // defined.
            sysmem_freeptr(av);
        }
    }
}

// The headline comment at the top, made on first use, showing the text.
void make_headline(t_refbarwindow *x, double w, const std::string &font, const char *text) {
    if (!valid(x->headline)) {
        // The position given here is provisional; layout later moves the headline to its final
        // place.
        void *b = newobject_sprintf(x->patcher,
                                    "@kivclass comment @fontsize 11 @fontname \"%s\" @patching_rect %.2f %.2f %.2f %.2f",
                                    font.c_str(), 10.0, 0.0, w, 33.0);
        x->headline = b;
        if (b) jcolor_linkcolor(b, S("kivwindow_posttext"), S("textcolor"));
    }
    if (valid(x->headline)) {
        atom a;
        atom_setsym(&a, S(text));
        object_method_typed(x->headline, S("set"), 1, &a, nullptr);
    }
}

// The details area: a markup box over a framing panel, made on first use.
void make_details(t_refbarwindow *x, double w, double h, const std::string &font) {
    if (!valid(x->markup)) {
        x->markup = newobject_sprintf(x->patcher,
                                      "@kivclass markup @fontsize 12 @border 11 @fontname \"%s\" @patching_rect %.2f "
                                      "%.2f %.2f %.2f",
                                      font.c_str(), 0.0, h - 120, w, 120.0);
        if (x->markup) {
            jcolor_linkcolor(x->markup, S("refbar_details_background"), S("bgcolor"));
            jcolor_linkcolor(x->markup, S("kivwindow_posttext"), S("textcolor"));
            jcolor_linkcolor(x->markup, S("refbar_details_linkcolor"), S("linkcolor"));
            // Done just for a newly made box, because the elements and the listener belong to the
            // box and are lost with it.
            define_markup(x);
        }
    }
    if (!valid(x->panel)) {
        x->panel = newobject_sprintf(x->patcher,
                                     "@kivclass panel @border 1 @rounded 0 @patching_rect %.2f %.2f %.2f %.2f", 0.0,
                                     h - 118, w + 1, 120.0);
        if (x->panel) {
            jcolor_linkcolor(x->panel, S("toolbar_disabled_active"), S("bordercolor"));
            // The details text lies over its frame.
            if (valid(x->markup)) {
                // The panel is created after the markup, so the markup has to be brought forward
                // again to stay readable.
                atom m;
                atom_setobj(&m, x->markup);
                object_method_typed(x->patcher, S("bringtofront"), 1, &m, nullptr);
            }
        }
    }
}

// The list box is thrown away and built anew on each call, while the headline, markup and panel
// are reused. The reset flag is true when coming from show_operator_list and false during
// construction; it controls whether the filter is set on the new list.
void show_operators(t_refbarwindow *x, dictionary *d, bool reset) {
    double r[4];
    view_rect(x, r);
    const double w = r[2], h = r[3];
    const std::string font = system_font();
    make_headline(x, w, font, "operator list");
    if (valid(x->listbox)) {
        // The order matters: detaching first keeps the box's free notice from reaching m_notify,
        // and the field is cleared before the delete so that code run meanwhile does not find a
        // dying box.
        object_detach_byptr(x, x->listbox);
        void *list = x->listbox;
        x->listbox = nullptr;
        jpatcher_deleteobj(x->patcher, list);
    }
    symbol *ns = x->classnamespace && x->classnamespace != S("") ? x->classnamespace : S("box");
    // Quoted so that a namespace name containing spaces stays a single value in the attribute text
    // below.
    std::string nsquoted = std::string("\"") + ns->name + "\"";
    x->listbox = newobject_sprintf(x->patcher,
                                   "@kivclass refbar @objectname \"\" @classnamespace %s @patching_rect %.2f %.2f %.2f "
                                   "%.2f",
                                   nsquoted.c_str(), 0.0, 33.0, w, x->showdetails ? h - 153 : h - 33);
    if (x->listbox) {
        // Attaching lets m_notify clear the pointer if the list box is freed by someone else.
        object_attach_byptr_register(x, x->listbox, S("box"));
        atom da;
        atom_setobj(&da, d);
        object_method_typed(x->listbox, S("dictionary_categories"), 1, &da, nullptr);
    }
    make_details(x, w, h, font);
    if (valid(x->markup)) {
        object_method_typed(x->markup, S("set"), 0, nullptr, nullptr);
        object_method(x->markup, S("prepend2"), const_cast<char *>(""));
    }
    if (reset && valid(x->listbox)) {
        atom e;
        atom_setsym(&e, S(""));
        object_method_typed(x->listbox, S("perform_filter_contains"), 1, &e, nullptr);
    }
    // The rectangles used while creating the boxes are approximate; this puts each in its final
    // place for the current size.
    layout(x);
}

// Text for the details markup: the characters its parser reads as mark-up
// are written as entities.
std::string markup_escaped(const juce::String &text) {
    // One pass over the bytes, so the ampersand of an entity just written is not escaped again.
    // The text a<b grows from three characters to six. Bytes of multi-byte UTF-8 characters never
    // equal the three tested ones and pass through whole.
    std::string out;
    for (char c : text.toStdString()) {
        if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else if (c == '&') out += "&amp;";
        else out += c;
    }
    return out;
}

// The reference page of a class: the file "<name>.kivref" on the search path
// (the program ships them in its "docs/reference" folder), a JSON object with
// "digest" (one sentence), "arguments" (a text), "inlets" and "outlets"
// (texts, left to right),
// "messages" and "attributes" (objects with "name", "args" or "type", and
// "text"). Answers the details text, or "" when there is no readable page.
std::string reference_page(symbol *name) {
    char file[PATH_NAME_MAX] = "";
    // The name is cut to fit the buffer; a page whose file name is longer would then not be found,
    // which counts as having no page.
    std::snprintf(file, sizeof file, "%s.kivref", name->name);
    short path = 0;
    uint32_t type = 0;
    if (locatefile_extended(file, &path, &type, nullptr, 0) != 0) return {};
    char full[PATH_SYSPATH_MAX] = "";
    if (path_toabsolutesystempath(path, file, full) != 0) return {};
    const juce::var page = juce::JSON::parse(juce::File(utf8_string(full)));
    // A file that is missing or does not parse gives a value that is not an object, so both cases
    // end here with an empty text.
    if (!page.isObject()) return {};
    std::string text = "<b>" + markup_escaped(name->name) + "</b>";
    // Reading an absent key gives a void value, for which isString is false, so missing parts of a
    // page are left out without an error.
    if (page["digest"].isString()) text += ": " + markup_escaped(page["digest"].toString());
    if (page["arguments"].isString())
        text += "<br/><br/><b>Arguments</b><br/>" + markup_escaped(page["arguments"].toString());
    auto section = [&](const char *title, const char *key, const char *element, const char *extra) {
        const juce::Array<juce::var> *items = page[key].getArray();
        // A key that is absent or not an array drops the whole section, title included. An empty
        // array keeps the title and prints "none", so a page can state that a class has no
        // outlets.
        if (!items) return;
        text += "<br/><br/><b>" + std::string(title) + "</b>";
        if (items->isEmpty()) text += "<br/>none";
        for (const juce::var &item : *items) {
            text += "<br/>";
            // An entry may be a plain text instead of an object; it is then shown as it stands.
            if (item.isString()) {
                text += markup_escaped(item.toString());
                continue;
            }
            const juce::String n = item["name"].toString();
            // The m and at elements were registered by define_markup. An entry with name "set",
            // args "int" and text "Stores a value" reads as: set int: Stores a value.
            text += std::string("<") + element + ">" + markup_escaped(n) + "</" + element + ">";
            if (item[extra].isString() && item[extra].toString().isNotEmpty())
                text += " <i>" + markup_escaped(item[extra].toString()) + "</i>";
            if (item["text"].isString()) text += ": " + markup_escaped(item["text"].toString());
        }
    };
    section("Inlets", "inlets", "b", "");
    section("Outlets", "outlets", "b", "");
    section("Messages", "messages", "m", "args");
    section("Attributes", "attributes", "at", "type");
    return text;
}

// In a patcher of ordinary boxes the sidebar shows the selected box's class:
// its reference page when the program has one (its inlets, outlets, messages
// and attributes), else its name and its one-line description from the
// object database (found through the lookup it publishes); and how to open
// its help patcher.
void show_object(t_refbarwindow *x, symbol *name) {
    // Other namespaces show the operator list instead. An empty name, such as that of a patcher
    // without a help name, leaves the previous details in place.
    if (!name || !name->name[0] || x->classnamespace != S("box")) return;
    double r[4];
    view_rect(x, r);
    const std::string font = system_font();
    make_headline(x, r[2], font, name->name);
    make_details(x, r[2], r[3], font);
    std::string text = reference_page(name);
    if (text.empty()) {
        text = markup_escaped(name->name);
        using DigestFn = symbol *(*)(symbol *);
        // The lookup is published as a function pointer in the symbol's thing, which avoids a
        // direct dependency on the database. It is null while nothing has published it, and then
        // the name stands alone.
        auto digest_of = reinterpret_cast<DigestFn>(S("objdata_getdigest")->thing);
        if (symbol *digest = digest_of ? digest_of(name) : nullptr; digest && digest->name[0])
            text += std::string(": ") + markup_escaped(digest->name) + ".";
        text += " F1 opens its help patcher: a small working example.";
    } else {
        text += "<br/><br/>F1 opens its help patcher: a small working example.";
    }
    if (valid(x->markup)) {
        object_method_typed(x->markup, S("set"), 0, nullptr, nullptr);
        object_method(x->markup, S("prepend2"), const_cast<char *>(text.c_str()));
    }
}

// Does nothing for ordinary patchers or when the namespace is not bound to a dictionary; whatever
// was shown before then stays.
void owner_namespace(t_refbarwindow *x, bool reset) {
    x->classnamespace = view_namespace(x->ownerview);
    if (x->classnamespace == S("box")) return;
    void *thing = x->classnamespace->thing;
    // The class name is checked before the cast below, because a symbol's thing can hold an object
    // of any class.
    if (!valid(thing) || object_classname(thing) != S("dictionary")) return;
    show_operators(x, static_cast<dictionary *>(thing), reset);
}

void clear_current(t_refbarwindow *x) {
    x->currentname = nullptr;
    if (valid(x->app)) object_detach_byptr(x, x->app);
}

void show_operator_list(t_refbarwindow *x) {
    // Must come first: owner_namespace replaces the namespace that history_push reads.
    history_push(x);
    clear_current(x);
    owner_namespace(x, true);
}

// Acts on two cases: exactly one selected box shows that box, and an empty selection brings back
// the operator list. With several boxes selected the display stays as it is. It is called when the
// selection, tab, size or visibility changes.
void update_from_selection(t_refbarwindow *x) {
    if (!valid(x->view) || !object_attr_getlong(x->view, S("visible"))) return;
    if (!valid(x->tracked)) return;
    long ac = 0;
    atom *av = nullptr;
    // A failed query is treated like an empty selection.
    if (object_attr_getvalueof(x->tracked, S("selectedboxes"), &ac, &av) != KIV_ERR_NONE) ac = 0;
    if (ac == 1 && atom_gettype(av) == atomtype_obj && valid(atom_getobj(av))) {
        void *box = atom_getobj(av);
        // The box may wrap another object, whose class is the one of interest. Without a separate
        // object the box itself is used.
        void *target = jbox_get_object(box);
        if (!valid(target)) target = box;
        symbol *name = object_classname(target);
        if (name == S("jpatcher")) {
            // For a patcher box the class name would just be "jpatcher", so the patcher is asked
            // for its own help name. The buffer starts empty and is terminated by force after the
            // call, so the result is a proper string whether or not anything was written.
            char buf[512] = "";
            if (zgetfn(target, S("helpname"))) object_method(target, S("helpname"), buf);
            buf[sizeof buf - 1] = 0;
            name = S(buf);
        } else {
            // A description that is set and differs from the class name takes its place as the
            // name to show.
            symbol *desc = object_attr_getsym(box, S("description"));
            if (desc && desc != S("") && desc != name) name = desc;
        }
        symbol *ref = nullptr;
        if (zgetfn(target, S("refpagename"))) {
            char buf[512] = "";
            object_method(target, S("refpagename"), buf);
            buf[sizeof buf - 1] = 0;
            if (buf[0]) ref = S(buf);
        }
        setobject(x, name, ref);
        show_object(x, name);
        // show_object may just have created its boxes at provisional positions.
        layout(x);
    } else if (ac == 0) {
        // Clearing the selection in an ordinary patcher keeps the last details on show; there is
        // no operator list to return to.
        if (x->classnamespace && x->classnamespace != S("box")) show_operator_list(x);
    }
    // The atoms from object_attr_getvalueof belong to the caller; the early returns above happen
    // before they are allocated.
    if (av) sysmem_freeptr(av);
}

// Follows the owner's current tab: its selection is what the tab shows.
void track_owner_tab(t_refbarwindow *x) {
    // Detached first, otherwise selection changes in the tab being left would keep arriving.
    if (valid(x->tracked)) object_detach_byptr(x, x->tracked);
    // The answer comes back through this pointer, so it starts null in case the owner view has no
    // current tab. Callers make sure that ownerview is set.
    void *tab = nullptr;
    object_method(x->ownerview, S("currenttabpatcherview"), &tab);
    x->tracked = tab;
    if (valid(tab)) object_attach_byptr_register(x, tab, S("nobox"));
    // The new tab may already have a selection, for which no change notice will come.
    update_from_selection(x);
}

// Called when the application's active window changes. Activating the sidebar's own view or the
// view already tracked changes nothing, and neither does a window other than the owner's holder.
void follow_window(t_refbarwindow *x, void *window) {
    if (!valid(window) || !x->ownerview) return;
    void *assoc = object_method(window, S("getassoc"));
    if (assoc == x->view || assoc == x->tracked) return;
    if (window != x->holder) return;
    track_owner_tab(x);
}

// Replaces the view, so a pointer answered by an earlier call is no longer usable afterwards. The
// watch goes first because it listens to the old view's canvas, and the old view is detached
// before it is freed so that m_notify does not react.
void *make_view(t_refbarwindow *x, long flag) {
    delete x->watch;
    x->watch = nullptr;
    if (valid(x->view)) {
        object_detach_byptr(x, x->view);
        object_free(x->view);
    }
    x->view = nullptr;
    atom a[2];
    atom_setobj(&a[0], x->patcher);
    atom_setsym(&a[1], S(""));
    // The flag decides whether the second atom, the empty symbol, is passed as well.
    x->view = object_new_typed(S("nobox"), S("patcherview"), flag ? 2 : 1, a);
    if (x->view) {
        object_attach_byptr_register(x, x->view, S("nobox"));
        object_attr_setobj(x->view, S("owner"), x);
        auto *pv = static_cast<t_patcherview *>(x->view);
        if (pv->canvas) x->watch = new ResizeWatch(x, pv->canvas);
    }
    return x->view;
}

void make_patcher(t_refbarwindow *x) {
    dictionary *d = dictionary_new();
    if (!d) return;
    atom a[4];
    for (int i = 0; i < 4; i++) atom_setfloat(&a[i], x->rect[i]);
    dictionary_appendatoms(d, S("defrect"), 4, a);
    dictionary_appendsym(d, S("title"), S("Documentation"));
    dictionary_appendlong(d, S("presentation"), 0);
    dictionary_appendlong(d, S("noedit"), 1);
    dictionary_appendsym(d, S("toolbarid"), S("refbar"));
    atom pd;
    atom_setobj(&pd, d);
    x->patcher = object_new_typed(S("nobox"), S("jpatcher"), 1, &pd);
    // The dictionary is needed just while the patcher is created. If that failed, patcher stays
    // null and refbarwindow_new gives up.
    object_free(d);
    if (!x->patcher) return;
    jcolor_linkcolor(x->patcher, S("inspector_background"), S("locked_bgcolor"));
    object_attr_setlong(x->patcher, S("locked"), 1);
    object_attr_setlong(x->patcher, S("enablehscroll"), 0);
    object_attr_setlong(x->patcher, S("enablevscroll"), 0);
    // If the patcher is freed from outside, m_notify learns of it and disposes of the sidebar too.
    object_attach_byptr_register(x, x->patcher, S("nobox"));
}

// Takes the newest entry and shows it while the matching flag is set. With one entry on the back
// list in an operator namespace, going back leaves it empty and history_push puts one entry on the
// forward list; going forward then reverses that. An empty list answers false and changes nothing.
bool go(t_refbarwindow *x, bool back) {
    History *h = back ? x->back : x->forward;
    Entry e;
    {
        std::lock_guard<std::mutex> g(h->lock);
        if (h->entries.empty()) return false;
        e = h->entries.front();
        h->entries.pop_front();
    }
    (back ? x->goingback : x->goingforward) = 1;
    if (e.first == S("operators")) {
        show_operator_list(x);
    } else {
        setobject(x, e.first, e.second);
        layout(x);
    }
    (back ? x->goingback : x->goingforward) = 0;
    return true;
}

// ---- construction ----

void *refbarwindow_new(symbol *, long argc, atom *argv) {
    void *app = kiv_object();
    // Read before the sidebar makes a view or shows its patcher, so that it names the window that
    // was active beforehand.
    void *first = valid(app) ? object_attr_getobj(app, S("activewindow")) : nullptr;
    auto *x = static_cast<t_refbarwindow *>(object_alloc(g_class));
    if (!x) return nullptr;
    // Every pointer needs a defined value before anything can fail, because object_free on the
    // failure path runs refbarwindow_free, which tests and deletes them.
    x->patcher = x->view = x->listbox = x->app = x->tracked = x->holder = nullptr;
    x->headline = x->panel = x->markup = nullptr;
    x->showdetails = 1;
    x->currentname = nullptr;
    x->currentref = S("");
    x->classnamespace = S("box");
    const double r0[4] = {600, 100, 250, 600};
    for (int i = 0; i < 4; i++) x->rect[i] = r0[i];
    // Made before the first setobject, since history_push uses both lists. At that point the
    // namespace is still "box", so construction itself leaves no history entry.
    x->back = new History();
    x->forward = new History();
    x->goingback = x->goingforward = 0;
    x->ownerview = nullptr;
    x->watch = nullptr;
    symbol *name = argc > 0 && atom_gettype(argv) == atomtype_sym ? atom_getsym(argv) : S("");
    symbol *ref = argc > 1 && atom_gettype(argv + 1) == atomtype_sym ? atom_getsym(argv + 1) : nullptr;
    // The owner view is the last argument (the drawer passes three, creators four).
    for (long i = argc - 1; i >= 2; i--)
        if (atom_gettype(argv + i) == atomtype_obj) {
            x->ownerview = atom_getobj(argv + i);
            break;
        }
    make_patcher(x);
    if (!x->patcher) {
        object_free(x);
        return nullptr;
    }
    if (name && name != S(""))
        setobject(x, name, ref && ref != S("") ? ref : nullptr);
    else if (x->ownerview)
        owner_namespace(x, false);
    if (x->ownerview) {
        // Set again because setobject may not have run, and owner_namespace may not have either.
        x->classnamespace = view_namespace(x->ownerview);
        make_view(x, 0);
        object_method(x->ownerview, S("getholder"), &x->holder);
        if (zgetfn(x->ownerview, S("setdocwindowview"))) object_method(x->ownerview, S("setdocwindowview"), x->view);
    } else {
        // Without an owner view the sidebar stands alone, and its patcher is asked to show itself.
        make_view(x, 1);
        object_method(x->patcher, S("vis"));
    }
    if (valid(app)) {
        x->app = app;
        object_attach_byptr_register(x, app, S("nobox"));
    }
    follow_window(x, first);
    // A sidebar opened while its window was not the application's active one
    // (no window manager tells of the change, or the click that opened it
    // went to another window) still shows what its own window selects.
    if (x->ownerview && !valid(x->tracked)) track_owner_tab(x);
    return x;
}

void refbarwindow_free(t_refbarwindow *x) {
    // The watch goes first, so that a resize during the teardown cannot call layout on a
    // half-dismantled sidebar.
    delete x->watch;
    x->watch = nullptr;
    if (valid(x->tracked)) object_detach_byptr(x, x->tracked);
    if (valid(x->listbox)) object_detach_byptr(x, x->listbox);
    if (valid(x->view)) object_detach_byptr(x, x->view);
    void *p = x->patcher;
    // The field is cleared and the patcher detached before the free, so its free notice does not
    // lead m_notify to free this object a second time. The boxes go with the patcher.
    x->patcher = nullptr;
    if (valid(p)) {
        object_detach_byptr(x, p);
        object_free(p);
    }
    if (valid(x->app)) object_detach_byptr(x, x->app);
    delete x->back;
    delete x->forward;
}

// ---- messages ----

void *m_notify(t_refbarwindow *x, symbol *, symbol *msg, void *sender, void *data) {
    if (msg == S("free")) {
        // The patcher was freed from outside. The sidebar cannot exist without it, so the pointers
        // to its boxes are dropped and the sidebar disposes of itself.
        if (sender && sender == x->patcher) {
            object_detach_byptr(x, x->patcher);
            if (valid(x->view)) object_detach_byptr(x, x->view);
            x->patcher = nullptr;
            x->view = x->listbox = x->headline = x->panel = x->markup = nullptr;
            // The free is deferred because this runs inside a notification sent to this very
            // object. The plus sign turns the lambda into a plain function pointer, which the cast
            // needs.
            defer_low(x, reinterpret_cast<method>(+[](void *o, symbol *, long, atom *) -> void * {
                          object_free(o);
                          return nullptr;
                      }),
                      nullptr, 0, nullptr);
        } else if (sender && sender == x->tracked) {
            x->tracked = nullptr;
        } else if (sender && sender == x->view) {
            x->view = nullptr;
        } else if (sender && sender == x->listbox) {
            x->listbox = nullptr;
        }
        return nullptr;
    }
    // Beyond free notices, just attribute changes matter; data is then the attribute object, which
    // is asked for its name.
    if (msg != S("attr_modified") || !data) return nullptr;
    symbol *name = static_cast<symbol *>(object_method(data, S("getname")));
    if (sender == x->app && name == S("activewindow")) {
        follow_window(x, object_attr_getobj(x->app, S("activewindow")));
    } else if (sender && sender == x->tracked && name == S("selectedboxes")) {
        update_from_selection(x);
    } else if (sender && sender == x->view && name == S("rect")) {
        layout(x);
    }
    return nullptr;
}

// Passes the question on to the enabler registered with the command in refbarwindow_classslot; the
// number is widened to pointer size to fit the return type.
void *m_updatecommand(t_refbarwindow *x, symbol *command, long *handled) {
    if (handled) *handled = 1;
    return reinterpret_cast<void *>(intptr_t(object_commandenabled(x, command)));
}

// The first atom is the kind of link and the rest are its arguments. An object link makes the
// named class current, a link is handed to the application without its first atom, and other
// kinds, such as message and attribute, have no effect.
void *m_linkaction(t_refbarwindow *x, symbol *, long argc, atom *argv) {
    if (argc < 1 || atom_gettype(argv) != atomtype_sym) return nullptr;
    symbol *kind = atom_getsym(argv);
    if (kind == S("object") && argc > 1 && atom_gettype(argv + 1) == atomtype_sym) {
        setobject(x, atom_getsym(argv + 1), nullptr);
        layout(x);
    } else if (kind == S("link")) {
        if (void *app = kiv_object()) object_method_typed(app, S("showdoc"), argc - 1, argv + 1, nullptr);
    }
    return nullptr;
}

void *m_linkshowdescription(t_refbarwindow *, symbol *) { return nullptr; }

void *m_linkshowoperators(t_refbarwindow *x, symbol *s) {
    if (s == S("operators")) show_operator_list(x);
    return nullptr;
}

// Reads the atoms as key and value pairs. For type refpage name metro, the key "name" fails at
// index 0, matches at index 2 and gives metro. A last atom without a partner is ignored, a value
// that is not a symbol is passed over, and a key not found gives null.
symbol *pair_value(long argc, atom *argv, const char *key) {
    for (long i = 0; i + 1 < argc; i += 2)
        if (atom_gettype(argv + i) == atomtype_sym && atom_getsym(argv + i) == S(key)) {
            const atom *v = argv + i + 1;
            if (atom_gettype(v) == atomtype_sym) return atom_getsym(v);
        }
    return nullptr;
}

void *m_showdoc(t_refbarwindow *x, symbol *, long argc, atom *argv) {
    symbol *type = pair_value(argc, argv, "type");
    symbol *name = pair_value(argc, argv, "name");
    symbol *display = pair_value(argc, argv, "display");
    if (type == S("refpage")) {
        if (!name) return nullptr;
        // With a display name, that is what is shown and the name serves as the reference;
        // otherwise the name is shown on its own.
        if (display)
            setobject(x, display, name);
        else
            setobject(x, name, nullptr);
        layout(x);
        return nullptr;
    }
    if (!name) return nullptr;
    // Cut to 511 bytes; the longest suffix adds 11, so the result fits the 2048-byte buffer with
    // room to spare.
    std::string file(name->name, std::min<size_t>(std::strlen(name->name), 511));
    if (type == S("tutorial")) file += ".kivtut.xml";
    if (type == S("vignette")) file += ".kivvig.xml";
    char buf[2048];
    std::snprintf(buf, sizeof buf, "%s", file.c_str());
    // File names can spell accented letters in more than one way; the composed form is used for
    // the search. This works in place, hence the plain buffer.
    path_normalize_nfc(buf);
    short path = 0;
    uint32_t ftype = 0;
    if (locatefile_extended(buf, &path, &ftype, nullptr, 0) != 0) path = 0;
    char absolute[4096] = "";
    // If no absolute path can be made, the bare file name is passed on and the application decides
    // what to do with it.
    if (path_toabsolutesystempath(path, buf, absolute) != 0) std::snprintf(absolute, sizeof absolute, "%s", buf);
    if (void *app = kiv_object()) {
        atom a;
        atom_setsym(&a, S(absolute));
        object_method_typed(app, S("showdoc"), 1, &a, nullptr);
    }
    return nullptr;
}

void *m_makepatcherview(t_refbarwindow *x, long flag) { return make_view(x, flag); }

// A null text is treated as an empty filter. Without a list, as in ordinary patchers, the search
// does nothing.
void *m_performsearch(t_refbarwindow *x, const char *text) {
    if (!valid(x->listbox)) return nullptr;
    atom a;
    atom_setsym(&a, S(text ? text : ""));
    object_method_typed(x->listbox, S("perform_filter_contains"), 1, &a, nullptr);
    return nullptr;
}

// ---- commands ----

void *cmd_help(t_refbarwindow *x) {
    if (x->currentname) classname_openhelp(x->currentname);
    return nullptr;
}
long en_help(t_refbarwindow *x) { return valid(x->listbox) && x->classnamespace == S("box"); }
void *cmd_ref(t_refbarwindow *x) {
    zom_operator_refname(x->classnamespace ? x->classnamespace->name : "box",
                         x->currentref ? x->currentref->name : "");
    return nullptr;
}
long en_ref(t_refbarwindow *x) { return valid(x->listbox); }
void *cmd_back(t_refbarwindow *x) {
    go(x, true);
    return nullptr;
}
long en_back(t_refbarwindow *x) {
    // The enabler can be asked at any time, so it takes the same lock as the code that changes the
    // list.
    std::lock_guard<std::mutex> g(x->back->lock);
    return !x->back->entries.empty();
}
void *cmd_fwd(t_refbarwindow *x) {
    go(x, false);
    return nullptr;
}
long en_fwd(t_refbarwindow *x) {
    std::lock_guard<std::mutex> g(x->forward->lock);
    return !x->forward->entries.empty();
}
void *cmd_closesidebar(t_refbarwindow *x) {
    // The request goes to the tracked tab view, as the sidebar does not close itself.
    if (valid(x->tracked)) object_method(x->tracked, S("closesidebar"));
    return nullptr;
}
// For commands that are registered for the sake of their enabler and have nothing to carry out.
void *cmd_none(t_refbarwindow *) { return nullptr; }
long en_always(t_refbarwindow *) { return 1; }
long en_title(t_refbarwindow *x) {
    // The view is asked for the method first, because it may not answer hasfocus.
    return valid(x->view) && zgetfn(x->view, S("hasfocus")) && object_method(x->view, S("hasfocus")) != nullptr;
}

kiv_err showdetails_set(t_refbarwindow *x, void *, long argc, atom *argv) {
    // Any nonzero value is stored as 1, and setting the attribute without a value hides the
    // details. The layout call then hides or shows the boxes and resizes the list.
    x->showdetails = argc > 0 && argv && atom_getlong(argv) ? 1 : 0;
    layout(x);
    return KIV_ERR_NONE;
}

}  // namespace

// This and the following accessors answer null for a null sidebar. The pointers are borrowed and
// can go stale: show_operators replaces the list box, and make_view the view.
void *refbarwindow_listbox(void *w) { return w ? static_cast<t_refbarwindow *>(w)->listbox : nullptr; }
void *refbarwindow_headline(void *w) { return w ? static_cast<t_refbarwindow *>(w)->headline : nullptr; }
void *refbarwindow_markup(void *w) { return w ? static_cast<t_refbarwindow *>(w)->markup : nullptr; }
void *refbarwindow_panel(void *w) { return w ? static_cast<t_refbarwindow *>(w)->panel : nullptr; }
void *refbarwindow_patcher(void *w) { return w ? static_cast<t_refbarwindow *>(w)->patcher : nullptr; }
void *refbarwindow_view(void *w) { return w ? static_cast<t_refbarwindow *>(w)->view : nullptr; }
void refbarwindow_layout(void *w) {
    if (w) layout(static_cast<t_refbarwindow *>(w));
}

void refbarwindow_classslot() {
    // A second call does nothing. g_class is set at the very end, after registration, and
    // refbarwindow_new needs it to allocate.
    if (g_class) return;
    class_record *c = class_new("refbarwindow", as_method(&refbarwindow_new), as_method(&refbarwindow_free),
                                long(sizeof(t_refbarwindow)), nullptr, atomtype_gimme, 0);
    if (!c) return;
    // For methods whose arguments are C pointers and not atoms: the cant type keeps them from
    // being called as ordinary typed messages.
    auto cant = [c](method m, const char *name) { class_addmethod(c, m, name, atomtype_cant, 0); };
    cant(as_method(&m_notify), "notify");
    cant(as_method(&m_updatecommand), "updatecommand");
    class_addmethod(c, as_method(&m_linkaction), "linkaction", atomtype_gimme, 0);
    class_addmethod(c, as_method(&m_linkshowdescription), "linkshowdescription", atomtype_sym, 0);
    class_addmethod(c, as_method(&m_linkshowoperators), "linkshowoperators", atomtype_sym, 0);
    class_addmethod(c, as_method(&m_showdoc), "showdoc", atomtype_gimme, 0);
    cant(as_method(&m_makepatcherview), "makepatcherview");
    cant(as_method(&m_performsearch), "performsearch");
    class_addattr(c, attr_offset_new("view", S("object"), 0, nullptr, nullptr, long(offsetof(t_refbarwindow, view))));
    // Has its own setter, unlike the other two attributes, because a change must be followed by a
    // new layout.
    class_addattr(c, attr_offset_new("showdetails", S("char"), 0, nullptr, as_method(&showdetails_set),
                                     long(offsetof(t_refbarwindow, showdetails))));
    class_addattr(c, attr_offset_new("ownerpatcherview", S("object"), 0, nullptr, nullptr,
                                     long(offsetof(t_refbarwindow, ownerview))));
    struct Cmd {
        const char *name;
        void *(*command)(t_refbarwindow *);
        long (*enabler)(t_refbarwindow *);
    };
    // Pairs each command with the function that tells whether it is enabled; m_updatecommand
    // reaches the latter through object_commandenabled.
    static const Cmd cmds[] = {
        {"refbar_help", cmd_help, en_help},       {"refbar_ref", cmd_ref, en_ref},
        {"refbar_back", cmd_back, en_back},       {"refbar_fwd", cmd_fwd, en_fwd},
        {"closesidebar", cmd_closesidebar, en_always}, {"sidebarsearchbarenabler", cmd_none, en_always},
        {"titleenabler", cmd_none, en_title},
    };
    for (const Cmd &cmd : cmds)
        class_addcommand(c, as_method(cmd.command), as_method(cmd.enabler), nullptr, S(cmd.name));
    class_register(S("nobox"), c);
    g_class = c;
}

}  // namespace kiv::editor
