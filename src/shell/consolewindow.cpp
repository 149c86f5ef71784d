// The console window controller ("kivwindowcontroller", namespace "nobox"):
// builds the console's small locked patcher with its viewer box, opens a view
// of it (the stand-alone console window, or a sidebar console in a patcher
// window's drawer), answers the console's commands (copy, clear, save as text,
// filters, show and inspect the posting object), keeps the console
// preferences and frees itself when its patcher goes away.
#include "shell/consolewindow.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/application.h"
#include "app/kivmessages.h"
#include "app/preferences.h"
#include "console/content.h"
#include "kernel/class_internal.h"
#include "kernel/post.h"
#include "kernel/trace.h"
#include "kiv/attribute.h"
#include "kiv/attrstate.h"
#include "kiv/clock.h"
#include "kiv/dicthelpers.h"
#include "kiv/dictionary.h"
#include "kiv/jbox.h"
#include "kiv/jpatcher.h"
#include "kiv/jwind.h"
#include "kiv/legacy.h"
#include "kiv/path.h"
#include "kiv/qelem.h"
#include "kiv/registration.h"
#include "objects/fontpanel.h"
#include "shell/consolelist.h"
#include "shell/consolemodel.h"
#include "views/drawercontroller.h"
#include "os/utf8string.h"
#include "graphics/screenrect.h"

namespace kiv {

namespace {

symbol *S(const char *s) { return gensym(s); }

using X = t_kivwindowcontroller;

constexpr uint32_t kTextType = 0x54455854;  // 'TEXT'

class_record *g_class = nullptr;
// The controller of the stand-alone console, made by kivwindowcontroller_openconsole. Sidebar
// controllers are not kept here, and the code compares with this pointer to decide whose state
// goes into the preferences.
X *g_global = nullptr;

// The viewer is looked up anew on each call, so model_of and list_of answer null once it is gone
// and callers have to test for that.
KivWindowEventViewerModel *model_of(X *x) { return kivviewerbox_model(x->viewer); }
EventViewerComponent *list_of(X *x) { return kivviewerbox_component(x->viewer); }

void refresh_list(X *x) {
    if (EventViewerComponent *c = list_of(x)) c->refresh();
}

// Rebuilds the shown rows after a filter changed.
void rebuild_list(X *x) {
    // The model comes first, because the list reads its rows from it when it refreshes.
    if (KivWindowEventViewerModel *m = model_of(x)) m->rebuild();
    refresh_list(x);
}

void *kiv_object() { return kivobject_get(); }

// ---- the window listener ----

void store_rect(X *x);

// Holds a bare pointer to its controller. remove_listener therefore has to run before the
// controller goes or its view is forgotten.
class WindowListener : public juce::ComponentListener {
public:
    explicit WindowListener(X *owner) : owner_(owner) {}
    void componentMovedOrResized(juce::Component &, bool, bool wasResized) override {
        // A plain move leaves the contents as they are; the place is stored for moves and resizes
        // alike.
        if (wasResized) kivwindowcontroller_layout(owner_);
        store_rect(owner_);
    }

private:
    X *owner_;
};

// Goes from a view through its window to the JUCE component, and answers null when a step is
// missing.
juce::Component *window_component(void *view) {
    if (!view || !zgetfn(view, S("getwind"))) return nullptr;
    void *wind = nullptr;
    void *r = object_method(view, S("getwind"), &wind);
    // The window may come back through the pointer or as the return value, so both are accepted.
    if (!wind) wind = r;
    if (!wind || wind == view || !zgetfn(wind, S("getcomponent"))) return nullptr;
    juce::Component *c = nullptr;
    object_method(wind, S("getcomponent"), &c);
    return c;
}

void remove_listener(X *x) {
    if (!x->listener) return;
    // The component is found through patcherview, so callers have to clear that field after this
    // call. The listener is deleted even if the window no longer exists.
    if (juce::Component *c = window_component(x->patcherview)) c->removeComponentListener(x->listener);
    delete x->listener;
    x->listener = nullptr;
}

// The console's rect follows the global controller's view; the preferences
// are written once the window has stopped moving for 500 ms.
void store_rect(X *x) {
    // Sidebar consoles leave here, so their size never replaces the stored place of the console
    // window.
    if (x != g_global || !x->patcherview) return;
    double r[4] = {0, 0, 0, 0};
    if (object_attr_getdouble_array(x->patcherview, S("rect"), 4, r) == 4) {
        ConsoleWindowValues &v = consolewindow_values();
        for (int i = 0; i < 4; i++) v.rect[i] = r[i];
    }
    if (x->clock) clock_fdelay(static_cast<struct clock *>(x->clock), 500);
}

// Counts the writes of the preferences started by the clock; consolewindow_prefs_writes reads it.
long g_prefs_writes = 0;

void write_prefs_deferred(void *, symbol *, short, atom *) {
    g_prefs_writes++;
    preferences_writefile();
}

// The clock task writes no file itself. It hands the work to defer_low, which runs it later from
// the low-priority queue.
void clock_task(X *x) { defer_low(x, as_method(&write_prefs_deferred), nullptr, 0, nullptr); }

// ---- construction and freeing ----

void *controller_new(long sidebar) { return kivwindowcontroller_new(sidebar); }

void detach_all(X *x);

void controller_free(X *x) {
    // Has to come first, while patcherview still leads to the window.
    remove_listener(x);
    kivwindowcontroller_freesearchrows(x);
    // The viewer outlives a controller freed before its patcher: it must not
    // reach the controller any more.
    if (x->viewer && object_is_valid(x->viewer)) kivviewerbox_setcontroller(x->viewer, nullptr);
    detach_all(x);
    // A clock left running would call clock_task with a freed controller.
    if (x->clock) object_free(x->clock);
    x->clock = nullptr;
    if (x == g_global) g_global = nullptr;
}

void detach_all(X *x) {
    // Clears no pointers, so remove_listener can still follow patcherview afterwards. The tie to
    // the application object is not cut here: only the global controller has one, and the places
    // that retire it see to that.
    if (x->patcher && object_is_valid(x->patcher)) object_detach_byptr(x, x->patcher);
    if (x->patcherview && object_is_valid(x->patcherview)) object_detach_byptr(x, x->patcherview);
    if (x->rootpatcherview && object_is_valid(x->rootpatcherview)) object_detach_byptr(x, x->rootpatcherview);
}

// Hears the patcher, its view, the root view of a sidebar and, for the global controller, the
// application object. A freed patcher ends the controller, while a freed view just empties its
// field.
void *m_notify(X *x, symbol *, symbol *msg, void *sender, void *data) {
    if (msg == S("free")) {
        if (sender == x->patcher) {
            remove_listener(x);
            detach_all(x);
            x->patcher = nullptr;  // the rows' boxes go with the patcher
            kivwindowcontroller_freesearchrows(x);
            // Emptied before object_free below, so that controller_free finds neither a view nor a
            // viewer to deal with.
            x->patcherview = nullptr;
            x->viewer = nullptr;
            if (x == g_global) {
                void *k = kiv_object();
                if (k) object_detach_byptr(x, k);
                // Closing the console outside a quit turns the option off, and console_reopen then
                // leaves it closed. During a quit the option stays as it is, so a console that was
                // open comes back.
                if (!k || object_attr_getchar(k, S("quitting")) == 0) app_options().kivatstartup = 0;
                g_global = nullptr;
            }
            // The controller is gone after this call, so nothing but the return may follow.
            object_free(x);
        } else if (sender == x->patcherview) {
            remove_listener(x);
            // The controller and its patcher live on without a view; kivwindowcontroller_openview
            // makes a new one when asked.
            x->patcherview = nullptr;
        } else if (sender == x->rootpatcherview) {
            x->rootpatcherview = nullptr;
            x->rootpatcher = nullptr;
        }
        return nullptr;
    }
    if (msg == S("attr_modified") && data) {
        auto *name = static_cast<symbol *>(object_method(data, S("getname")));
        // This also serves sidebar consoles, which have no window listener to report a new size.
        if (name == S("rect") && sender == x->patcherview) kivwindowcontroller_layout(x);
        if (name == S("activewindow") && g_global && g_global->patcherview) {
            void *k = kiv_object();
            // When the window that has come to the front belongs to the console's view, the
            // content object tells its clients.
            void *active = k ? object_attr_getobj(k, S("activewindow")) : nullptr;
            void *assoc = active && zgetfn(active, S("getassoc")) ? object_method(active, S("getassoc")) : nullptr;
            if (assoc && assoc == g_global->patcherview) {
                if (void *content = kivwindow_content_object()) object_notify(content, S("kivwindow_updated"), nullptr);
            }
        }
        return nullptr;
    }
    // The view now sits in a patcher window's drawer, and `data` is that window's patcher.
    if (msg == S("indrawer") && data) {
        x->rootpatcher = data;
        void *root = nullptr;
        if (x->patcherview) object_method(x->patcherview, S("rootpatcherview"), &root);
        // A view that is its own root has no surrounding patcher window. Another root is
        // remembered and attached to, which brings its tab changes and its freeing to this method.
        if (root && root != x->patcherview) {
            x->rootpatcherview = root;
            object_attach_byptr(x, root);
        }
        kivwindowcontroller_layout(x);
        return nullptr;
    }
    // The user went to another tab. The search rows follow it in either case; the patcher filter
    // moves along only while `thispatcher` is on.
    if (msg == S("activeviewchanged") && sender == x->rootpatcherview && data) {
        void *patcher = object_attr_getobj(data, S("patcher"));
        kivwindowcontroller_followtab(x, patcher);
        if (x->thispatcher && patcher)
            if (KivWindowEventViewerModel *m = model_of(x)) {
                m->setCurrentPatcher(patcher);
                rebuild_list(x);
            }
    }
    return nullptr;
}

// ---- commands ----

long selected_count(X *x) { return long(kivviewerbox_selectedposts(x->viewer).size()); }

// The object of the first selected post while it still exists.
void *selected_object(X *x, kivwindow_post **post = nullptr) {
    std::vector<kivwindow_post *> sel = kivviewerbox_selectedposts(x->viewer);
    if (sel.empty()) return nullptr;
    // Filled in even when the object itself no longer exists. The return value alone tells whether
    // the object can still be used.
    if (post) *post = sel.front();
    return kivwindow_registerobject(sel.front()->object, false);
}

// The target belongs to the window now in front, which need not be this controller's window.
void *command_target() {
    void *k = kiv_object();
    void *active = k ? object_attr_getobj(k, S("activewindow")) : nullptr;
    return active ? object_attr_getobj(active, S("commandtarget")) : nullptr;
}

void *root_of(void *target) {
    void *root = nullptr;
    if (target && zgetfn(target, S("rootpatcherview"))) {
        // Like getwind above, the answer may come through the pointer or as the return value.
        void *r = object_method(target, S("rootpatcherview"), &root);
        if (!root) root = r;
    }
    return root;
}

// With nothing selected the text is empty and the clipboard keeps its contents.
void copy_selected(X *x) {
    std::string text = kivwindow_poststext(kivviewerbox_selectedposts(x->viewer));
    if (!text.empty()) juce::SystemClipboard::copyTextToClipboard(kiv::utf8_string(text.c_str()));
}

void *cmd_copy(X *x) {
    copy_selected(x);
    return nullptr;
}
void *cmd_clr(X *x) {
    std::vector<kivwindow_post *> sel = kivviewerbox_selectedposts(x->viewer);
    if (!sel.empty()) kivwindow_deleteposts(sel);
    return nullptr;
}
void *cmd_cut(X *x) {
    // Copying has to come first, since cmd_clr deletes the very posts whose text is wanted.
    copy_selected(x);
    return cmd_clr(x);
}
void *cmd_selectall(X *x) {
    if (EventViewerComponent *c = list_of(x)) c->selectAll();
    return nullptr;
}
void *cmd_windsaveas(X *x) {
    // Saving is the window's job. Without a view, or with a window that doesn't answer the
    // message, nothing happens.
    void *wind = x->patcherview ? object_method(x->patcherview, S("getwind")) : nullptr;
    if (wind && zgetfn(wind, S("saveas"))) object_method(wind, S("saveas"));
    return nullptr;
}
void *cmd_windsave(X *x) {
    void *wind = x->patcherview ? object_method(x->patcherview, S("getwind")) : nullptr;
    if (wind && zgetfn(wind, S("save"))) object_method(wind, S("save"));
    return nullptr;
}
// Flips the toggle, changes the kind filter and rebuilds the rows. Only the global console writes
// the new state to the preferences; in a sidebar it lasts as long as its controller.
void *cmd_showonlyerrors(X *x) {
    x->showonlyerrors = !x->showonlyerrors;
    if (KivWindowEventViewerModel *m = model_of(x)) {
        m->setKindFilter(x->showonlyerrors ? 1 : -1);
        rebuild_list(x);
    }
    if (x == g_global) consolewindow_values().showonlyerrors = x->showonlyerrors;
    return nullptr;
}
void *cmd_reveal(X *x) {
    kivwindow_post *post = nullptr;
    // The post is used only if its object still exists.
    if (selected_object(x, &post)) kivwindow_showobject(post);
    return nullptr;
}
// Opens the inspector, for the object of the first selected post if there is one. The way there
// depends on whether the command target is itself a root view or lies inside another one.
void *cmd_dialog(X *x) {
    void *target = command_target();
    void *root = root_of(target);
    kivwindow_post *post = nullptr;
    void *object = selected_object(x, &post);
    if (object) {
        // The target is its own root, as in a window without a surrounding patcher, so the object
        // is inspected directly.
        if (target && target == root) {
            object_inspect(1, &object);
        } else if (root && zgetfn(root, S("inspector"))) {
            void *box = nullptr;
            // "#B" gives the box around the object. Without a box the root's inspector is opened
            // with no arguments.
            object_obex_lookup(object, S("#B"), &box);
            atom a;
            atom_setobj(&a, box);
            object_method_typed(root, S("inspector"), box ? 1 : 0, &a, nullptr);
        }
        return nullptr;
    }
    // No living object is selected and there is no outer patcher window to ask, so the command
    // answers -1.
    if (target && target == root) return reinterpret_cast<void *>(intptr_t(-1));
    if (root && zgetfn(root, S("inspector"))) object_method_typed(root, S("inspector"), 0, nullptr, nullptr);
    return nullptr;
}
void *cmd_kivclearall(X *) {
    kivwindow_clearall();
    return nullptr;
}
// Asks the root view of the front window's target, and not this controller, to close its sidebar.
void *cmd_closesidebar(X *) {
    void *root = root_of(command_target());
    if (root && zgetfn(root, S("closesidebar"))) object_method(root, S("closesidebar"));
    return nullptr;
}
void *cmd_thispatcher(X *x) {
    // The flag flips even without a root view, so the choice is kept and m_notify applies it on a
    // later change of tab.
    x->thispatcher = !x->thispatcher;
    if (!x->rootpatcherview) return nullptr;
    void *tab = nullptr;
    object_method(x->rootpatcherview, S("currenttabpatcherview"), &tab);
    void *patcher = tab ? object_attr_getobj(tab, S("patcher")) : nullptr;
    if (KivWindowEventViewerModel *m = model_of(x)) {
        // Turning the toggle off passes null, which lifts the filter. So does a root view that
        // names no current tab.
        m->setCurrentPatcher(x->thispatcher ? patcher : nullptr);
        rebuild_list(x);
    }
    return nullptr;
}
// For table entries that matter only for their enabler.
void *cmd_none(X *) { return nullptr; }
void *cmd_now(X *x) {
    x->now = !x->now;
    // Switching on jumps to the newest post at once; switching off leaves the list where it is.
    // The viewer reads `now` whenever posts are added.
    if (x->now && x->viewer) object_method(x->viewer, S("scrolltoend"));
    return nullptr;
}
// The rows stay the same, so a refresh and a repaint are enough and no rebuild is needed. As with
// the error toggle, only the global console stores the state.
void *cmd_showtimestamps(X *x) {
    x->showtimestamps = !x->showtimestamps;
    if (KivWindowEventViewerModel *m = model_of(x)) m->setShowAge(x->showtimestamps);
    refresh_list(x);
    if (EventViewerComponent *c = list_of(x)) c->repaint();
    if (x == g_global) consolewindow_values().showtime = x->showtimestamps;
    return nullptr;
}
void *cmd_addsearchrow(X *x) {
    kivwindowcontroller_insertsearchrow(x, nullptr);
    return nullptr;
}

// The enablers fall into two kinds: some tell whether a command can act, and those of the toggles
// answer the present state, whether or not the command could run.
long en_always(X *) { return 1; }
long en_selection(X *x) { return selected_count(x) > 0; }
long en_showonlyerrors(X *x) { return x->showonlyerrors; }
// Needs exactly one selected post whose object still exists.
long en_reveal(X *x) { return selected_count(x) == 1 && selected_object(x) != nullptr; }
long en_dialog(X *x) {
    void *target = command_target();
    if (!target) return 0;
    // A target inside a larger patcher window can open that window's inspector without a
    // selection. One that is its own root needs something to inspect, so the rule for "reveal"
    // applies.
    if (target != root_of(target)) return 1;
    return en_reveal(x);
}
long en_thispatcher(X *x) { return x->thispatcher; }
long en_title(X *x) {
    return x->patcherview && zgetfn(x->patcherview, S("hasfocus")) &&
           object_method(x->patcherview, S("hasfocus")) != nullptr;
}
long en_now(X *x) { return x->now; }
long en_showtimestamps(X *x) { return x->showtimestamps; }

// Ties a command name to what it does and to its enabler. kivwindowcontroller_classinit registers
// the whole table, so a new command needs only a row here.
struct Command {
    const char *name;
    void *(*command)(X *);
    long (*enabler)(X *);
};
const Command k_commands[] = {
    {"cut", cmd_cut, en_selection},
    {"copy", cmd_copy, en_selection},
    {"clr", cmd_clr, en_selection},
    {"selectall", cmd_selectall, en_always},
    {"windsaveas", cmd_windsaveas, en_always},
    {"windsave", cmd_windsave, en_always},
    {"showonlyerrors", cmd_showonlyerrors, en_showonlyerrors},
    {"reveal", cmd_reveal, en_reveal},
    {"dialog", cmd_dialog, en_dialog},
    {"kivclearall", cmd_kivclearall, en_always},
    {"closesidebar", cmd_closesidebar, en_always},
    {"sidebarpatcherkivwindow", cmd_thispatcher, en_thispatcher},
    {"sidebarsearchbarenabler", cmd_none, en_always},
    {"titleenabler", cmd_none, en_title},
    {"addsearchrow", cmd_addsearchrow, en_always},
    {"now", cmd_now, en_now},
    {"showtimestamps", cmd_showtimestamps, en_showtimestamps},
};

// ---- private messages ----

void *m_updatecommand(X *x, symbol *command, long *state) {
    if (state) *state = 1;
    // The table's enabler gives the answer; `state` is set to 1 whatever it says.
    return reinterpret_cast<void *>(intptr_t(object_commandenabled(x, command)));
}
void *m_saveto(X *x, const char *name, long path) {
    return reinterpret_cast<void *>(intptr_t(kivwindowcontroller_saveto(x, name, short(path))));
}
void *m_caninspect(X *) { return reinterpret_cast<void *>(intptr_t(1)); }
void *m_gettypelist(X *, long *count, uint32_t **list) {
    if (count) *count = 1;
    if (list) {
        *list = static_cast<uint32_t *>(sysmem_newptr(sizeof(uint32_t)));
        // The list is fresh memory that isn't kept here, so it passes to the caller.
        if (*list) **list = kTextType;
    }
    return nullptr;
}
void *m_getdefext(X *, symbol **ext) {
    if (ext) *ext = S(".txt");
    return nullptr;
}
void *m_getdeftype(X *, uint32_t *type) {
    if (type) *type = kTextType;
    return nullptr;
}
void *m_refreshcommands(X *x) {
    // The enablers are asked again through the first view of the console's own patcher.
    void *view = x->patcher ? jpatcher_get_firstview(x->patcher) : nullptr;
    if (view && zgetfn(view, S("commandupdate"))) object_method(view, S("commandupdate"));
    return nullptr;
}
void *m_performsearch(X *x, const char *text) {
    // The viewer only stores the text; the rebuild that follows applies it to the rows.
    if (x->viewer) object_method(x->viewer, S("textfilter"), text ? text : "");
    rebuild_list(x);
    return nullptr;
}
// Takes a font picked in the Fonts window. A missing name or a size of 0 or less is passed over
// and leaves the old value.
void *m_fontinfochanged(X *x) {
    if (x == g_global) {
        ConsoleWindowValues &v = consolewindow_values();
        if (x->fontname && x->fontname != S("")) v.fontname = x->fontname;
        if (x->fontsize > 0) v.fontsize = x->fontsize;
    }
    if (x->viewer) {
        // Setting the attributes is enough: the viewer hears of its own change in m_notify and
        // runs setfont, which updates the model and the list.
        if (x->fontname && x->fontname != S("")) object_attr_setsym(x->viewer, S("fontname"), x->fontname);
        if (x->fontsize > 0) object_attr_setfloat(x->viewer, S("fontsize"), x->fontsize);
    }
    return nullptr;
}
// The search rows write their filters into the model first, then one rebuild applies them
// together.
void *m_searchchanged(X *x) {
    if (KivWindowEventViewerModel *m = model_of(x)) kivwindowcontroller_searchfilters(x, *m);
    rebuild_list(x);
    return nullptr;
}

void *m_insertsearchrow(X *x, t_searchrow *after) { return kivwindowcontroller_insertsearchrow(x, after); }
void *m_deletesearchrow(X *x, t_searchrow *row) {
    kivwindowcontroller_deletesearchrow(x, row);
    return nullptr;
}

// `selectedboxes`: the box of the first selected post's object.
kiv_err get_selectedboxes(X *x, void *, long *ac, atom **av) {
    if (!ac || !av) return KIV_ERR_GENERIC;
    void *box = nullptr;
    // A selected object that is gone, or one without a box, gives an empty answer and no error.
    if (void *object = selected_object(x)) object_obex_lookup(object, S("#B"), &box);
    if (!box) {
        *ac = 0;
        return KIV_ERR_NONE;
    }
    // Uses the caller's atom if there is room for one and otherwise allocates it. The preference
    // getters below follow the same pattern.
    if (*ac < 1 || !*av) *av = static_cast<atom *>(sysmem_newptr(long(sizeof(atom))));
    *ac = 1;
    atom_setobj(*av, box);
    return KIV_ERR_NONE;
}

// ---- preferences ----

kiv_err pref_get_rect(void *, void *, long *ac, atom **av) {
    if (!ac || !av) return KIV_ERR_GENERIC;
    double r[4];
    const ConsoleWindowValues &v = consolewindow_values();
    // The stored place is the starting value. While the console is open, the rect of its view is
    // read over it.
    for (int i = 0; i < 4; i++) r[i] = v.rect[i];
    if (g_global && g_global->patcherview) object_attr_getdouble_array(g_global->patcherview, S("rect"), 4, r);
    if (*ac < 4 || !*av) *av = static_cast<atom *>(sysmem_newptr(long(sizeof(atom)) * 4));
    *ac = 4;
    for (int i = 0; i < 4; i++) atom_setfloat(&(*av)[i], r[i]);
    return KIV_ERR_NONE;
}
kiv_err pref_set_rect(void *, void *, long ac, atom *av) {
    if (ac < 4 || !av) return KIV_ERR_GENERIC;
    ConsoleWindowValues &v = consolewindow_values();
    // The present rect goes in as the fallback for screenrect_fromatoms. The result is only
    // stored; an open console isn't moved.
    const rect b = screenrect_fromatoms(ac, av, rect{v.rect[0], v.rect[1], v.rect[2], v.rect[3]});
    v.rect[0] = b.x;
    v.rect[1] = b.y;
    // A console narrower or lower than 100 would be hard to find or grab, so a width of 40 is
    // stored as 100.
    v.rect[2] = std::max(100.0, b.width);
    v.rect[3] = std::max(100.0, b.height);
    return KIV_ERR_NONE;
}
kiv_err pref_get_fontname(void *, void *, long *ac, atom **av) {
    if (!ac || !av) return KIV_ERR_GENERIC;
    if (*ac < 1 || !*av) *av = static_cast<atom *>(sysmem_newptr(long(sizeof(atom))));
    *ac = 1;
    atom_setsym(*av, consolewindow_values().fontname ? consolewindow_values().fontname : S("Arial"));
    return KIV_ERR_NONE;
}
kiv_err pref_set_fontname(void *, void *, long ac, atom *av) {
    if (ac < 1 || !av) return KIV_ERR_GENERIC;
    symbol *s = S("");
    // Takes a plain symbol or a "string" object, whose text is read through "getptr" and turned
    // into a symbol.
    if (av[0].tag == atomtype_sym) {
        s = atom_getsym(&av[0]);
    } else if (av[0].tag == atomtype_obj && av[0].value.o && object_classname(av[0].value.o) == S("string")) {
        if (auto *text = static_cast<const char *>(object_method(av[0].value.o, S("getptr")))) s = S(text);
    }
    consolewindow_values().fontname = s;
    return KIV_ERR_NONE;
}
kiv_err pref_get_fontsize(void *, void *, long *ac, atom **av) {
    if (!ac || !av) return KIV_ERR_GENERIC;
    if (*ac < 1 || !*av) *av = static_cast<atom *>(sysmem_newptr(long(sizeof(atom))));
    *ac = 1;
    atom_setfloat(*av, consolewindow_values().fontsize);
    return KIV_ERR_NONE;
}
kiv_err pref_set_fontsize(void *, void *, long ac, atom *av) {
    if (ac < 1 || !av) return KIV_ERR_GENERIC;
    // A value that isn't a number, or is 0 or less, leaves the old size and still reports no
    // error.
    if ((av[0].tag == atomtype_long || av[0].tag == atomtype_float) && atom_getfloat(&av[0]) > 0)
        consolewindow_values().fontsize = atom_getfloat(&av[0]);
    return KIV_ERR_NONE;
}
kiv_err pref_get_showtime(void *, void *, long *ac, atom **av) {
    if (!ac || !av) return KIV_ERR_GENERIC;
    if (*ac < 1 || !*av) *av = static_cast<atom *>(sysmem_newptr(long(sizeof(atom))));
    *ac = 1;
    atom_setlong(*av, consolewindow_values().showtime);
    return KIV_ERR_NONE;
}
kiv_err pref_set_showtime(void *, void *, long ac, atom *av) {
    if (ac < 1 || !av) return KIV_ERR_GENERIC;
    // Reduced to 0 or 1, so a value of 5 is stored as 1.
    consolewindow_values().showtime = atom_getlong(&av[0]) != 0;
    return KIV_ERR_NONE;
}

// The size of the post queue and of the chunks each flush pass takes: the
// setters refuse values below the least size, and the old value stays.
kiv_err pref_get_long(long value, long *ac, atom **av) {
    // Shared by the two size getters below, which differ only in the number they read.
    if (!ac || !av) return KIV_ERR_GENERIC;
    if (*ac < 1 || !*av) *av = static_cast<atom *>(sysmem_newptr(long(sizeof(atom))));
    *ac = 1;
    atom_setlong(*av, value);
    return KIV_ERR_NONE;
}
kiv_err pref_get_queuesize(void *, void *, long *ac, atom **av) { return pref_get_long(kivwindow_getqueuesize(), ac, av); }
kiv_err pref_set_queuesize(void *, void *, long ac, atom *av) {
    // Anything but a number is turned away here. The answer of kivwindow_setqueuesize is passed
    // on, so the caller learns of a refused size.
    if (ac < 1 || !av || (av[0].tag != atomtype_long && av[0].tag != atomtype_float)) return KIV_ERR_GENERIC;
    return kivwindow_setqueuesize(long(atom_getlong(&av[0])));
}
kiv_err pref_get_dequeuesize(void *, void *, long *ac, atom **av) {
    return pref_get_long(kivwindow_getdequeuesize(), ac, av);
}
kiv_err pref_set_dequeuesize(void *, void *, long ac, atom *av) {
    if (ac < 1 || !av || (av[0].tag != atomtype_long && av[0].tag != atomtype_float)) return KIV_ERR_GENERIC;
    return kivwindow_setdequeuesize(long(atom_getlong(&av[0])));
}

}  // namespace

// Once, as soon as the global object's class exists.
void consolewindow_define_preferences() {
    static bool defined = false;
    // Both consolewindow_install and the class set-up call this. A call made too early leaves
    // `defined` false, so a later one still does the work; after that, further calls return at
    // once.
    if (defined || !kivobject_class()) return;
    defined = true;
    const long flags = 0;
    auto M = [](auto fn) { return as_method(fn); };
    preferences_define("kivwindow_rect", "atom", "Kiv Console Location", "rect", "Console", 0, M(&pref_get_rect),
                       M(&pref_set_rect), flags);
    preferences_define("kivwindow_fontname", "symbol", "Kiv Console Font Name", "font", "Console", 0,
                       M(&pref_get_fontname), M(&pref_set_fontname), flags);
    preferences_define("kivwindow_fontsize", "long", "Kiv Console Font Size", nullptr, "Console", 0,
                       M(&pref_get_fontsize), M(&pref_set_fontsize), flags);
    preferences_define("kivwindow_showtime", "char", "Kiv Console Show Message Time", "onoff", "Console", 0,
                       M(&pref_get_showtime), M(&pref_set_showtime), flags);
    // This option needs no getter or setter: it works on the value by address, which stays good
    // because the values live in a function's static variable.
    preferences_defineoption("kivwindow_showonlyerrors", "Kiv Console Show Only Errors", "Console",
                             &consolewindow_values().showonlyerrors, nullptr, flags);
    preferences_define("kivwindow_queuesize", "long", "Kiv Console Queue Size", nullptr, "Console", 0,
                       M(&pref_get_queuesize), M(&pref_set_queuesize), flags);
    preferences_define("kivwindow_dequeuesize", "long", "Kiv Console Dequeue Chunk Size", nullptr, "Console", 0,
                       M(&pref_get_dequeuesize), M(&pref_set_dequeuesize), flags);
}

namespace {

// Closes the console at quit. A sidebar console isn't touched here, since it isn't the global one.
void quit_task(void *) {
    if (!g_global) return;
    X *x = g_global;
    if (void *k = kiv_object()) object_detach_byptr(x, k);
    // Given up before anything is freed, so the code that runs meanwhile no longer finds a global
    // console.
    g_global = nullptr;
    // Kept aside because the controller that holds it is freed first.
    void *patcher = x->patcher;
    // Without this the patcher's "free" message would later go to a controller that no longer
    // exists.
    detach_all(x);
    remove_listener(x);
    // The controller must not reach for the patcher while it is freed; this function frees the
    // patcher itself at the end.
    x->patcher = nullptr;
    object_free(x);
    // Last, because controller_free still needs the viewer in this patcher to take back its
    // controller pointer.
    if (patcher && object_is_valid(patcher)) object_free(patcher);
}

// ---- the application's hooks ----

bool hook_console_open() {
    // The content object has to exist and listen before the window opens, so that the viewer finds
    // it and attaches.
    if (!kivwindow_content_init()) return false;
    kivwindow_content_listen(true);
    return kivwindowcontroller_openconsole() != nullptr;
}

void hook_showconsole() {
    // A window can be opened only on the message thread, so a call from another thread does
    // nothing. getInstanceWithoutCreating avoids starting a message manager just to ask.
    if (!juce::MessageManager::getInstanceWithoutCreating() ||
        !juce::MessageManager::getInstance()->isThisTheMessageThread())
        return;
    hook_console_open();
}

void reveal_seam(void *object, long open) { object_reveal(object, open); }

}  // namespace

long consolewindow_prefs_writes() { return g_prefs_writes; }

ConsoleWindowValues &consolewindow_values() {
    // Built on first use, so it is ready however early another file asks. The preferences, the
    // controllers and the viewer boxes share this one instance.
    static ConsoleWindowValues v;
    return v;
}

t_kivwindowcontroller *kivwindowcontroller_global() { return g_global; }

void kivwindowcontroller_classinit() {
    // Called from several places; the first success sets g_class and later calls return at once.
    if (g_class) return;
    class_record *c = class_new("kivwindowcontroller", as_method(&controller_new), as_method(&controller_free),
                                long(sizeof(X)), nullptr, atomtype_long, 0);
    if (!c) return;
    auto cant = [c](method m, const char *name) { class_addmethod(c, m, name, atomtype_cant, 0); };
    cant(as_method(&m_notify), "notify");
    cant(as_method(&m_updatecommand), "updatecommand");
    cant(as_method(&m_saveto), "saveto");
    cant(as_method(&m_caninspect), "caninspect");
    cant(as_method(&m_gettypelist), "gettypelist");
    cant(as_method(&m_getdefext), "getdefext");
    cant(as_method(&m_getdeftype), "getdeftype");
    cant(as_method(&m_refreshcommands), "refreshcommands");
    cant(as_method(&m_performsearch), "performsearch");
    cant(as_method(&m_fontinfochanged), "fontinfochanged");
    cant(as_method(&m_searchchanged), "searchchanged");
    cant(as_method(&m_insertsearchrow), "insertsearchrow");
    cant(as_method(&m_deletesearchrow), "deletesearchrow");
    // The table entry supplies both functions, so the menu state and the action of a command can't
    // be registered apart.
    for (const Command &cmd : k_commands)
        class_addcommand(c, as_method(cmd.command), as_method(cmd.enabler), nullptr, S(cmd.name));
    auto attr = [c](const char *name, const char *type, size_t offset) {
        class_addattr(c, attr_offset_new(name, S(type), 0, nullptr, nullptr, long(offset)));
    };
    // Attributes made here read and write the struct's fields directly, so setting "now" from
    // outside, for example, runs none of cmd_now.
    attr("patcher", "object", offsetof(X, patcher));
    attr("patcherview", "object", offsetof(X, patcherview));
    attr("rootpatcher", "object", offsetof(X, rootpatcher));
    attr("rootpatcherview", "object", offsetof(X, rootpatcherview));
    attr("now", "char", offsetof(X, now));
    attr("showtimestamps", "char", offsetof(X, showtimestamps));
    attr("showonlyerrors", "char", offsetof(X, showonlyerrors));
    attr("fontname", "symbol", offsetof(X, fontname));
    attr("fontsize", "float64", offsetof(X, fontsize));
    // The Fonts window edits the console's own font (the two attributes above;
    // "fontinfochanged" passes a picked font on to the list).
    fontpanel_class_addattributes(c);
    // Computed on request from the selection and closed to setting, hence the getter without a
    // setter.
    class_addattr(c, attribute_new("selectedboxes", S("object"), ATTR_FLAG_SET_OPAQUE | ATTR_FLAG_SET_OPAQUE_USER,
                                   as_method(&get_selectedboxes), nullptr));
    class_register(S("nobox"), c);
    g_class = c;
    ConsoleWindowValues &v = consolewindow_values();
    if (!v.fontname) v.fontname = S("Arial");
    v.fontsize = 12.0;
    consolewindow_define_preferences();
    // Has quit_task close the console when the application ends.
    quittask_install(as_method(&quit_task), nullptr);
}

// Makes a controller with its patcher and viewer box but no view yet; kivwindowcontroller_openview
// adds that. Answers null if the controller or its patcher can't be made.
t_kivwindowcontroller *kivwindowcontroller_new(long sidebar) {
    // Both classes are needed: the viewer box below is created by its class name.
    kivwindowcontroller_classinit();
    kivviewerbox_classinit();
    auto *x = static_cast<X *>(object_alloc(g_class));
    if (!x) return nullptr;
    const ConsoleWindowValues &v = consolewindow_values();
    x->sidebar = sidebar != 0;
    // A sidebar starts with its toggles off, while the console window takes up the stored
    // preferences.
    x->showonlyerrors = sidebar ? 0 : v.showonlyerrors;
    x->showtimestamps = sidebar ? 0 : v.showtime;
    x->now = 1;
    // Started by store_rect, which lets sidebar consoles pass, so theirs stays idle.
    x->clock = clock_new(x, as_method(&clock_task));
    char title[256];
    std::snprintf(title, sizeof title, "%s", str_tr("Kiv Runtime"));
    // The stored rect, the title and the toolbar are written out as attribute text, from which the
    // dictionary for the new patcher is read.
    dictionary *d = dictionary_sprintf(
        "@defrect %.6f %.6f %.6f %.6f @title %s @bgcolor %.6f %.6f %.6f %.6f @presentation 0 @noedit 1 "
        "@toolbarid %s @defaultfocusbox thekivviewer",
        v.rect[0], v.rect[1], v.rect[2], v.rect[3], title, 0.999, 0.999, 0.999, 1.0,
        sidebar ? "sidebarkivwindow" : "standalonekivwindow");
    void *patcher = nullptr;
    if (d) {
        atom a;
        atom_setobj(&a, d);
        patcher = object_new_typed(S("nobox"), S("jpatcher"), 1, &a);
        object_free(d);
    }
    if (!patcher) {
        // controller_free runs with the patcher and the viewer still null and skips them.
        object_free(x);
        return nullptr;
    }
    // The viewer fills the whole view and scrolls its own list, so the patcher is locked and its
    // scroll bars are off.
    object_attr_setlong(patcher, S("locked"), 1);
    object_attr_setlong(patcher, S("enablehscroll"), 0);
    object_attr_setlong(patcher, S("enablevscroll"), 0);
    // The stored size stands in until the patcher's real rect is read over it.
    double r[4] = {0, 0, v.rect[2], v.rect[3]};
    object_attr_getdouble_array(patcher, S("rect"), 4, r);
    // Only a one-word name fits the text below. "Courier New" is therefore created as Arial and
    // gets its proper name through the attribute afterwards.
    const char *font = v.fontname && v.fontname->name[0] && !std::strchr(v.fontname->name, ' ') ? v.fontname->name
                                                                                             : "Arial";
    void *box = newobject_sprintf(patcher,
                                  "@kivclass kivviewerbox @patching_rect %.6f %.6f %.6f %.6f @fontname %s "
                                  "@fontsize %.2f @varname thekivviewer ",
                                  0.0, 0.0, r[2], r[3], font, v.fontsize);
    x->viewer = box ? jbox_get_object(box) : nullptr;
    // A name with spaces reads as several words: the attribute takes it whole.
    if (x->viewer && v.fontname) object_attr_setsym(x->viewer, S("fontname"), v.fontname);
    // The controller's own copy, which the Fonts window edits; m_fontinfochanged passes changes on
    // to the viewer.
    x->fontname = v.fontname;
    x->fontsize = v.fontsize;
    x->patcher = patcher;
    // From here on the controller hears when the patcher is freed and goes with it.
    object_attach_byptr(x, patcher);
    // Has to happen before a view is opened, since the viewer takes its error filter and time
    // display from the controller when the view arrives.
    kivviewerbox_setcontroller(x->viewer, x);
    return x;
}

void *kivwindowcontroller_openview(t_kivwindowcontroller *x, long sidebar) {
    if (!x || !x->patcher) return nullptr;
    // A controller has one view at a time: if it is still there, it is shown again and returned.
    if (x->patcherview) {
        object_method(x->patcherview, S("vis"));
        return x->patcherview;
    }
    atom args[2];
    atom_setobj(&args[0], x->patcher);
    atom_setsym(&args[1], S(""));
    // A sidebar passes both arguments, the console window just the patcher.
    void *view = object_new_typed(S("nobox"), S("patcherview"), sidebar ? 2 : 1, args);
    if (!view) return nullptr;
    // kivwindowcontroller_showoutput reads this attribute to get from a sidebar's view back to its
    // controller.
    object_attr_setobj(view, S("owner"), x);
    if (object_attr_get(view, S("listwindow"))) object_attr_setlong(view, S("listwindow"), 0);
    object_attach_byptr(x, view);
    x->patcherview = view;
    // A sidebar view is left for the drawer to show and gets no listener, since its place is not
    // the console's to store.
    if (!sidebar) {
        object_method(view, S("vis"));
        // A stored place beyond the screen (another screen's, a smaller one's).
        object_method(view, S("moveifoffdisplay"));
        if (juce::Component *c = window_component(view)) {
            x->listener = new WindowListener(x);
            c->addComponentListener(x->listener);
        }
    }
    // The listener reports later changes only, so the first arrangement is made here.
    kivwindowcontroller_layout(x);
    return view;
}

// Opens the console window or brings back the one there is. If the view can't be made, the
// controller stays and the next call tries again.
void *kivwindowcontroller_openconsole() {
    if (!g_global) {
        g_global = kivwindowcontroller_new(0);
        if (!g_global) return nullptr;
        // Brings the application's changes of active window to m_notify.
        if (void *k = kiv_object()) object_attach_byptr(g_global, k);
    }
    void *view = kivwindowcontroller_openview(g_global, 0);
    // Set only once a view exists, so a failed attempt isn't repeated at the next start.
    if (view) app_options().kivatstartup = 1;
    return view;
}

void kivwindowcontroller_layout(t_kivwindowcontroller *x) {
    if (!x || !x->patcherview || !x->viewer) return;
    double r[4] = {0, 0, 0, 0};
    object_attr_getdouble_array(x->patcherview, S("rect"), 4, r);
    // A view without height hasn't been given its size yet.
    if (r[3] < 1) return;
    // The search rows stack above the list, 30 pixels each.
    const double rows = kivwindowcontroller_layoutsearchrows(x, r[2]);
    // The list takes what the rows leave. With two rows in a view 400 high it starts at 60 and is
    // 340 high; in one only 50 high its height becomes 0 and not negative.
    double rect[4] = {0, rows, r[2], std::max(0.0, r[3] - rows)};
    object_attr_setdouble_array(x->viewer, S("patching_rect"), 4, rect);
}

void kivwindowcontroller_filterbyobject(t_kivwindowcontroller *x, void *object) {
    if (!x || !model_of(x)) return;
    // Taken from the end until none is left. The loop ends because
    // kivwindowcontroller_deletesearchrow removes the row from this same vector.
    while (x->searchrows && !x->searchrows->empty())
        kivwindowcontroller_deletesearchrow(x, x->searchrows->back());
    t_searchrow *row = kivwindowcontroller_insertsearchrow(x, nullptr);
    if (row && object) {
        atom a;
        atom_setobj(&a, object);
        searchrow_set(row, 3, &a, false);
    }
    // Sent once the new row is filled, so the filters are computed and the list rebuilt from the
    // finished set of rows.
    object_method(x, S("searchchanged"));
}

// Goes from an object to its patcher, to that patcher's first view and to the sidebar console
// there, then filters it by the object. It gives up quietly when a step has no answer.
void kivwindowcontroller_showoutput(void *object) {
    void *patcher = kivwindow_patcherof(object);
    if (!patcher) return;
    void *view = jpatcher_get_firstview(patcher);
    if (!view || !zgetfn(view, S("keepopenkivsidebar"))) return;
    void *answer = object_method(view, S("keepopenkivsidebar"));
    void *owner = answer ? object_attr_getobj(answer, S("owner")) : nullptr;
    // The owner comes as an untyped pointer, so its class is tested before the cast.
    if (owner && object_classname(owner) == S("kivwindowcontroller"))
        kivwindowcontroller_filterbyobject(static_cast<X *>(owner), object);
}

long kivwindowcontroller_saveto(t_kivwindowcontroller *x, const char *name, short path) {
    if (!x || !name) return -1;
    // Saves what the list shows, so posts hidden by a filter don't get into the file.
    const std::string text = kivwindow_poststext(kivviewerbox_shownposts(x->viewer));
    // Nothing to write counts as success, and no file is made.
    if (text.empty()) return 0;
    char native[PATH_SYSPATH_MAX];
    if (path_toabsolutesystempath(path, name, native) != 0) return -1;
    // Written beside the target and moved over it, so that a failed write
    // never leaves a half file under the name.
    const juce::File target(kiv::utf8_string(native));
    // A missing folder is reported as a failure and not created.
    if (!target.getParentDirectory().isDirectory()) return -1;
    // The temporary file is deleted when this object goes out of scope, also after a failed write.
    juce::TemporaryFile temp(target);
    if (!temp.getFile().replaceWithData(text.data(), text.size())) return -1;
    return temp.overwriteTargetFileWithTemporary() ? 0 : -1;
}

// Ties the console into the application: class registration, opening and reopening, the sidebar
// tab and clean-up at quit. The other parts reach the console only through these function
// pointers.
void consolewindow_install() {
    jwind_classinit();  // the console window is a window object
    consolewindow_define_preferences();
    // Left for the content object to call when it is made. Calling it twice does no harm to the
    // controller and viewer classes, whose set-up returns at once the second time.
    kivwindow_register_window_classes_hook = [] {
        kivwindowcontroller_classinit();
        kivviewerbox_classinit();
        searchrow_classinit();
    };
    // The content object made during start-up found no hook yet: the classes now.
    if (kivwindow_content_object()) kivwindow_register_window_classes_hook();
    application_hooks().console_open = &hook_console_open;
    kivmessage_hooks().console_reopen = [] {
        // The option is on if the console was open when the application last quit, because closing
        // it by hand turns the option off.
        if (app_options().kivatstartup) hook_console_open();
    };
    post_showconsole_hook = &hook_showconsole;
    // The console tab of a patcher window's sidebar.
    drawer_seams().console_view = [](void *) -> void * {
        // Each call makes a separate controller with its own patcher, filters and toggles, apart
        // from the global console.
        X *c = kivwindowcontroller_new(1);
        return c ? kivwindowcontroller_openview(c, 1) : nullptr;
    };
    trace_seams().object_reveal = &reveal_seam;
    // The content object goes after the quit tasks have closed the console.
    if (StartupSlot *step = quit_step("console post queue"); step && !step->fn) step->fn = &kivwindow_content_free;
}

}  // namespace kiv
