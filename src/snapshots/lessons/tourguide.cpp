// The guided tour: a tour window (an empty patcher window) and a sequence of
// stops, each a small patcher laid over the window by a `tourholder`. The
// stop's masks cut holes into the overlay and name the only commands the tour
// window allows; its buttons move between stops or act on the tour window;
// its listeners hear the cords the user makes.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kernel/services.h"
#include "kiv/dicthelpers.h"
#include "kiv/dictionary.h"
#include "kiv/jmenu.h"
#include "kiv/jpatcher.h"
#include "kiv/obex.h"
#include "kiv/path.h"
#include "kiv/qelem.h"
#include "kiv/registration.h"
#include "kiv/searchpath.h"
#include "app/preferences.h"
#include "patcher/loading.h"
#include "shell/shell_internal.h"
#include "snapshots/lessons/lessoninstall.h"
#include "snapshots/lessons/tour.h"
#include "views/frame.h"
#include "os/utf8string.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace kiv::lessons {
namespace {

// Runs a tour: reads the tour file into a list of stops, opens the tour window on a bang and shows
// one stop at a time. Each move frees the old stop patcher, loads the next one and collects its
// masks and buttons. The guide attaches itself to the window, its view, the stop's view and those
// boxes, so clicks, resizes, cords and deletions all arrive in `guide_notify`. Button actions are
// queued there and performed later from a qelem. When the tour window is freed, the guide frees
// itself.
symbol *S(const char *t) { return gensym(t); }
// Gives null for stale pointers too. The guide keeps many pointers to objects it doesn't control,
// so they go through this before use.
void *valid(void *o) { return o && object_is_valid(o) ? o : nullptr; }

class_record *g_class = nullptr;

bool find_file(char *name, short *path) {
    // Looks in three places, and the first that has the file wins: the collective of the context,
    // its project, then the search path. The first two are hooks that may not be filled in. A
    // result of 0 means found.
    Services &sv = services();
    uint32_t type = 0;
    if (sv.collectives.xpcoll_locatefromcontext &&
        sv.collectives.xpcoll_locatefromcontext(name, path, &type, nullptr, 0) == 0)
        return true;
    if (sv.collectives.project_fromcontext)
        if (void *project = sv.collectives.project_fromcontext())
            if (sv.collectives.project_locatefile &&
                sv.collectives.project_locatefile(project, name, path, &type, nullptr, 0, 0) == 0)
                return true;
    return locatefile_search(name, path, &type, nullptr, 0, 0) == 0;
}

// Copies the symbol into the caller's buffer, because the name is normalized in place and symbols
// are shared. An empty name fails silently, a file that can't be found posts an error.
bool locate(symbol *file, char *name, size_t size, short *path) {
    if (!file || !*file->name) return false;
    std::snprintf(name, size, "%s", file->name);
    path_normalize_nfc(name);
    if (find_file(name, path)) return true;
    object_error(nullptr, "%s: can't find file", name);
    return false;
}

// A missing key leaves `*c` alone, so the default from `guide_new` stays.
void read_colour(dictionary *d, const char *key, jrgba *c) {
    long n = 0;
    atom *av = nullptr;
    if (dictionary_getatoms(d, S(key), &n, &av) == KIV_ERR_NONE && n >= 1) atomstojrgba(n, av, c);
}

int64_t long_of(dictionary *d, const char *key, int64_t fallback) {
    int64_t v = fallback;
    // Sets the fallback again, in case the failed call wrote to `v`.
    if (d && dictionary_getlong(d, S(key), &v) != KIV_ERR_NONE) v = fallback;
    return v;
}

symbol *sym_of(dictionary *d, const char *key) {
    symbol *s = nullptr;
    if (d && dictionary_getsym(d, S(key), &s) == KIV_ERR_NONE) return s;
    return nullptr;
}

// ---- the tour file ---------------------------------------------------------------------------------
void read_tour(t_tourguide *x) {
    // If the file can't be found or read, the guide keeps its defaults and an empty stop list, and
    // a bang then does nothing.
    char name[PATH_NAME_MAX];
    short path = 0;
    if (!locate(x->file, name, sizeof name, &path)) return;
    dictionary *d = nullptr;
    if (dictionary_read(name, path, &d) != KIV_ERR_NONE || !d) return;
    if (symbol *title = sym_of(d, "title")) x->title = title;
    x->locked = long_of(d, "locked", 1);
    read_colour(d, "overlaycolor", &x->overlay);
    read_colour(d, "bgcolor", &x->bgcolor);
    long n = 0;
    atom *av = nullptr;
    // Taken only with exactly two numbers; otherwise the size stays 800 x 600.
    if (dictionary_getatoms(d, S("size"), &n, &av) == KIV_ERR_NONE && n == 2) {
        x->width = long(atom_getlong(&av[0]));
        x->height = long(atom_getlong(&av[1]));
    }
    if (dictionary_getatoms(d, S("stops"), &n, &av) == KIV_ERR_NONE)
        for (long i = 0; i < n; ++i) {
            // An entry that isn't a dictionary still adds a stop with default values, so a stop's
            // index stays its position in the file.
            TourStop stop;
            dictionary *sd = nullptr;
            if (av[i].tag == atomtype_obj && valid(av[i].value.o) &&
                object_classname(av[i].value.o) == S("dictionary"))
                sd = static_cast<dictionary *>(av[i].value.o);
            stop.id = sym_of(sd, "id");
            stop.patcher = sym_of(sd, "patcher");
            stop.locked = long_of(sd, "locked", 1);
            // The file stores the opposite: `opaque` 0 or missing gives transparent 1, `opaque` 1
            // gives 0.
            stop.transparent = long_of(sd, "opaque", 0) == 0;
            stop.lockedit = long_of(sd, "lockedit", 0);
            x->stops->push_back(stop);
            if (stop.id) {
                // For the ids a, b, a the map ends as a -> 2, b -> 1. A stop without an id gets no
                // entry.
                auto it = std::find_if(x->byid->begin(), x->byid->end(),
                                       [&](auto &e) { return e.first == stop.id; });
                if (it != x->byid->end())
                    it->second = long(x->stops->size() - 1);
                else
                    x->byid->push_back({stop.id, long(x->stops->size() - 1)});
            }
        }
    // Only symbols and numbers were taken from it, so the dictionary can go with all its stops.
    object_free(d);
}

// ---- stops -----------------------------------------------------------------------------------------
void forget_boxes(t_tourguide *x) {
    // Detaches first, so a box freed with its stop doesn't report to lists that have moved on.
    // Boxes already deleted are skipped.
    for (void *b : *x->maskboxes)
        if (valid(b)) object_detach_byptr(x, b);
    for (void *b : *x->buttons)
        if (valid(b)) object_detach_byptr(x, b);
    // Cleared together with `maskboxes`: the rect at an index belongs to the box at the same
    // index.
    x->maskrects->clear();
    x->maskboxes->clear();
    x->buttons->clear();
    x->allowed->clear();
    x->buttonmessages->clear();
}

// Takes the shown stop down. The fields are set to null before the patcher is freed, so code that
// runs during the free finds no stop instead of a half-destroyed one. Without a stop it only
// clears the lists, so it can be called at any time.
void end_stop(t_tourguide *x) {
    forget_boxes(x);
    if (valid(x->stopview)) object_detach_byptr(x, x->stopview);
    void *p = x->stoppatcher;
    x->stoppatcher = nullptr;
    x->stopview = nullptr;
    x->holder = nullptr;
    if (valid(p)) {
        // Takes the guide out of the patcher's storage, so freeing the patcher can't reach it.
        object_obex_chuck(p, S("__tourguide__"));
        object_free(p);
    }
    // Comes after the free, as the stop's own listeners remove themselves from this list while
    // they are freed.
    x->listeners->clear();
}

// The toolbar item of that name in the tour window's frame, in the frame's coordinates.
bool toolbar_rect(t_tourguide *x, symbol *command, rect *out) {
    // Stays null if the view is gone; the cast then gives null as well and the function returns
    // false.
    juce::Component *frame = nullptr;
    if (valid(x->windowview)) object_method(x->windowview, S("getframecomponent"), &frame);
    auto *f = dynamic_cast<kiv::views::PatcherFrameComponent *>(frame);
    if (!f) return false;
    juce::Component *item = f->findToolbarItem(kiv::utf8_string(command->name));
    // An item of width 0 has no visible place on the toolbar, so it counts as not found.
    if (!item || item->getWidth() == 0) return false;
    // The difference of two screen positions: an item at 310, 40 in a frame at 300, 10 gives 10,
    // 30.
    auto at = item->getScreenPosition() - f->getScreenPosition();
    *out = rect{double(at.x), double(at.y), double(item->getWidth()), double(item->getHeight())};
    return true;
}

// Walks the boxes of the stop patcher and rebuilds everything derived from them: the holes, the
// allowed commands and the button messages. `offx` and `offy` must be set before, because plain
// masks are moved by them.
void collect_masks(t_tourguide *x) {
    forget_boxes(x);
    void *p = x->stoppatcher;
    bool presentation = valid(x->stopview) && patcherview_get_presentation(x->stopview);
    for (void *b = jpatcher_get_firstobject(p); b; b = jbox_get_nextobject(b)) {
        void *o = jbox_get_object(b);
        symbol *cls = o ? object_classname(o) : nullptr;
        if (cls == S("tourmask")) {
            symbol *command = object_attr_getsym(o, S("command"));
            rect r{};
            if (command && *command->name) {
                // A command without a visible toolbar item gets no hole, and it isn't allowed
                // either.
                if (!toolbar_rect(x, command, &r)) continue;
                x->allowed->insert(command);
                // The command may be enabled under another name, a control's enabler or a menu's
                // default command. That name has to be in the set too, or `guide_updatecommand`
                // would still block the item.
                if (t_jcontrol *control = jcontrol_lookup(command)) {
                    if (control->enabler) x->allowed->insert(control->enabler);
                } else if (t_menu *menu = jmenu_lookup(command)) {
                    if (menu->defaultcommand) x->allowed->insert(menu->defaultcommand);
                }
            } else {
                if (presentation)
                    jbox_get_presentation_rect(b, &r);
                else
                    jbox_get_patching_rect(b, &r);
                // From the stop patcher's coordinates to the holder's: a mask at x 30 with `offx`
                // 120 lands at 150. Toolbar rects come in frame coordinates and aren't moved.
                r.x += x->offx;
                r.y += x->offy;
            }
            x->maskrects->push_back(r);
            x->maskboxes->push_back(o);
            // Brings the mask's clicks and its `free` notice to `guide_notify`.
            object_attach_byptr_register(x, o, S("nobox"));
        } else if (cls == S("tourbutton")) {
            object_attach_byptr_register(x, o, S("nobox"));
            x->buttons->push_back(o);
            symbol *id = object_attr_getsym(o, S("identifier"));
            // Stores the message without its prefix, the same form `perform` sends: `pv_zoomin`
            // allows `zoomin`.
            if (id && std::strncmp(id->name, "pv_", 3) == 0) x->buttonmessages->insert(S(id->name + 3));
        }
    }
}

// Loads a stop's file and lays its view over the tour window. If the file can't be found or loaded
// it returns early and no stop is shown. It doesn't remove an earlier stop; `go_to` calls
// `end_stop` for that.
void load_stop(t_tourguide *x, symbol *file, bool transparent, int64_t lockedit) {
    // Has to happen before the load: the listeners in the file register themselves while it is
    // read.
    x->listeners->clear();
    char name[PATH_NAME_MAX];
    short path = 0;
    if (!locate(file, name, sizeof name, &path)) return;
    symbol *key = S("__tourguide__");
    void *before = key->thing;
    // Lets objects in the file find this guide while they are made. The old binding is put back
    // right after, so a guide bound by someone else isn't lost.
    key->thing = x;
    void *p = fileload(name, path);
    key->thing = before;
    if (!valid(p)) return;
    if (valid(x->window)) {
        if (transparent) {
            // The stop's background moves to the tour window and the stop itself turns clear, so
            // the window's own content shows through under it.
            double c[4] = {0, 0, 0, 0};
            object_attr_getdouble_array(p, S("locked_bgcolor"), 4, c);
            object_attr_setdouble_array(x->window, S("locked_bgcolor"), 4, c);
            object_attr_setdouble_array(x->window, S("editing_bgcolor"), 4, c);
            double clear[4] = {0, 0, 0, 0};
            object_attr_setdouble_array(p, S("locked_bgcolor"), 4, clear);
        } else {
            // An opaque stop keeps its own background; the window behind it gets the tour's
            // colour.
            double c[4] = {x->bgcolor.red, x->bgcolor.green, x->bgcolor.blue, x->bgcolor.alpha};
            object_attr_setdouble_array(x->window, S("locked_bgcolor"), 4, c);
            object_attr_setdouble_array(x->window, S("editing_bgcolor"), 4, c);
        }
    }
    // The stop patcher only points at its guide (flag 1: not freed with the patcher).
    object_obex_storeflags(p, key, x, 1);
    x->stoppatcher = p;
    dictionary *d = dictionary_new();
    dictionary_appendobject(d, S("ownerview"), x->windowview);
    atom args[3];
    atom_setobj(&args[0], p);
    atom_setsym(&args[1], S("tourholder"));
    atom_setobj(&args[2], d);
    x->stopview = object_new_typed(S("nobox"), S("patcherview"), 3, args);
    dictionary_chuckentry(d, S("ownerview"));  // the view is the tour window's, not the dictionary's
    object_free(d);
    object_attr_setlong(p, S("noedit"), lockedit);
    // The patcher is already in `stoppatcher`, so `end_stop` still frees it if the view couldn't
    // be made.
    if (!valid(x->stopview)) return;
    object_attr_setobj(x->stopview, S("owner"), x);
    if (valid(x->windowview)) object_attr_setlong(x->windowview, S("overridelockedcommandenable"), 1);
    void *holder = nullptr;
    object_method(x->stopview, S("getholder"), &holder);
    x->holder = valid(holder);
    if (x->holder) {
        object_method(x->holder, S("setguide"), x);
        // The first two values are the origin of the stop patcher within the holder. They are cut
        // to whole numbers, 12.7 to 12, and must be known before `collect_masks` uses them.
        double r[4] = {0, 0, 0, 0};
        object_method(x->holder, S("getpatcherrect"), r);
        x->offx = long(r[0]);
        x->offy = long(r[1]);
    }
    collect_masks(x);
    object_attach_byptr_register(x, x->stopview, S("nobox"));
}

// Replaces the shown stop by the one with this id. An unknown id posts an error and leaves the
// current stop as it is.
void go_to(t_tourguide *x, symbol *id) {
    auto it = std::find_if(x->byid->begin(), x->byid->end(), [&](auto &e) { return e.first == id; });
    if (it == x->byid->end()) {
        object_error(nullptr, "no tour stop %s", id ? id->name : "");
        return;
    }
    long index = it->second;
    const TourStop stop = (*x->stops)[size_t(index)];
    // Negative when moving forward: from stop 1 to 2 it is -1, from 2 back to 1 it is 1. It must
    // be worked out before `previous` is overwritten.
    x->direction = x->previous - index;
    x->current = x->previous = index;
    if (valid(x->window)) {
        // The lock state is set on the window before the swap, and on the new stop patcher and the
        // window's view once the stop is loaded.
        object_attr_setlong(x->window, S("locked"), stop.locked & 0xff);
        object_attr_setlong(x->window, S("noedit"), stop.locked & 0xff);
    }
    end_stop(x);
    load_stop(x, stop.patcher, stop.transparent != 0, stop.lockedit & 0xff);
    if (valid(x->stoppatcher)) object_attr_setlong(x->stoppatcher, S("locked"), stop.locked & 0xff);
    if (valid(x->windowview)) object_attr_setlong(x->windowview, S("locked"), stop.locked & 0xff);
}

void go_index(t_tourguide *x, long index) {
    // An index outside the list is ignored. The move itself goes by the stop's id, so `byid`
    // decides where it ends.
    if (index < 0 || index >= long(x->stops->size())) return;
    go_to(x, (*x->stops)[size_t(index)].id);
}

void build_window(t_tourguide *x) {
    // The title is quoted if needed, so one with spaces stays a single value in the parsed text.
    dictionary *d = dictionary_sprintf("@defrect 0. 0. %ld %ld @title %s @presentation 0", x->width, x->height,
                                       mayquote(x->title->name));
    atom a;
    atom_setobj(&a, d);
    x->window = object_new_typed(S("nobox"), S("jpatcher"), 1, &a);
    object_free(d);
    if (!valid(x->window)) return;
    object_attr_setlong(x->window, S("locked"), x->locked);
    // The flag is only set here; the `exec` message below applies it, before the window is shown.
    atom flags[2];
    atom_setsym(&flags[0], S("flags"));
    atom_setsym(&flags[1], S("nogrow"));
    object_method_typed(x->window, S("window"), 2, flags, nullptr);
    atom exec;
    atom_setsym(&exec, S("exec"));
    object_method_typed(x->window, S("window"), 1, &exec, nullptr);
    // The guide learns through this that the user closed the window, which is what ends the tour.
    object_attach_byptr_register(x, x->window, S("nobox"));
    object_method(x->window, S("vis"));
    x->windowview = valid(jpatcher_get_firstview(x->window));
    if (x->windowview) {
        object_attr_setobj(x->windowview, S("owner"), x);
        object_attr_setlong(x->windowview, S("drawer_cantresize"), 1);
        // For the view's `rect` and `locked` changes, which `guide_notify` follows.
        object_attach_byptr_register(x, x->windowview, S("nobox"));
    }
}

void send_to_window(t_tourguide *x, symbol *msg) {
    // The window can be closed between a click and its action, so a missing view gives a warning
    // and nothing is sent.
    if (!valid(x->windowview)) {
        object_warn(nullptr, "method %s called on invalid object", msg->name);
        return;
    }
    object_method(x->windowview, msg);
}

// The fixed names are tested before anything is read as a stop id, so a stop with the id `next` or
// `end` can't be reached by its name.
void perform(t_tourguide *x, symbol *action) {
    const char *a = action ? action->name : "";
    if (!std::strcmp(a, "prev")) {
        if (x->current > 0) go_index(x, x->current - 1);
    } else if (!std::strcmp(a, "end")) {
        // The view lets go of its owner before the window is freed, so it doesn't refer to the
        // guide while it is destroyed.
        if (valid(x->windowview)) object_attr_setobj(x->windowview, S("owner"), nullptr);
        if (valid(x->window)) object_free(x->window);  // the guide frees itself on the notice
    } else if (!std::strcmp(a, "next")) {
        // At the last stop this does nothing: with 3 stops and current 2, 2 + 1 < 3 is false.
        if (x->current + 1 < long(x->stops->size())) go_index(x, x->current + 1);
    } else if (!std::strcmp(a, "unlock") || !std::strcmp(a, "lock")) {
        // `lock` starts with l and gives 1, `unlock` gives 0.
        if (valid(x->windowview)) object_attr_setlong(x->windowview, S("locked"), a[0] == 'l');
    } else if (!std::strcmp(a, "presentation") || !std::strcmp(a, "patching")) {
        // The second letter decides: r in `presentation` gives 1, a in `patching` gives 0.
        if (valid(x->windowview)) object_attr_setlong(x->windowview, S("presentation"), a[0] == 'p' && a[1] == 'r');
    } else if (!std::strcmp(a, "meta_lessons")) {
        // The message needs a patcher view to go to, so an untitled patcher is made for it.
        if (void *p = jpatcher_newuntitled())
            if (void *v = jpatcher_get_firstview(p)) object_method(v, S("lessonbrowser"));
    } else if (!std::strcmp(a, "meta_docs")) {
        if (symbol *k = S("kiv"); valid(k->thing)) object_method(k->thing, S("showunibrowser"));
    } else if (!std::strncmp(a, "pv_", 3)) {
        send_to_window(x, S(a + 3));
    } else {
        go_to(x, action);
    }
}

void action_task(t_tourguide *x) {
    std::vector<symbol *> todo;
    // Works on a list of its own, so an action queued while these run goes to the next round and
    // can't disturb the loop.
    todo.swap(*x->actions);
    for (symbol *a : todo) {
        // An action may end the tour and with it the guide, so this is checked before each one.
        if (!object_is_valid(x)) return;
        perform(x, a);
    }
}

// Runs after the tour window's view changed its `rect`. The holder is fitted first, then the
// toolbar holes are measured again. Plain masks keep their rect, and so does a command whose item
// isn't found at the moment.
void measure_task(t_tourguide *x) {
    if (valid(x->holder)) object_method(x->holder, S("fittoframe"));
    for (size_t i = 0; i < x->maskboxes->size(); ++i) {
        void *b = (*x->maskboxes)[i];
        symbol *command = valid(b) ? object_attr_getsym(b, S("command")) : nullptr;
        rect r{};
        if (command && *command->name && toolbar_rect(x, command, &r)) (*x->maskrects)[i] = r;
    }
}

// ---- the class ---------------------------------------------------------------------------------
void *guide_new(symbol *file) {
    // `object_alloc` runs no constructors for the members, so the containers are made by hand here
    // and deleted in `guide_free`.
    auto *x = static_cast<t_tourguide *>(object_alloc(g_class));
    if (!x) return nullptr;
    x->file = file;
    x->stops = new std::vector<TourStop>();
    x->byid = new std::vector<std::pair<symbol *, long>>();
    x->allowed = new std::set<symbol *>();
    x->buttonmessages = new std::set<symbol *>();
    x->maskrects = new std::vector<rect>();
    x->maskboxes = new std::vector<void *>();
    x->buttons = new std::vector<void *>();
    x->listeners = new std::vector<void *>();
    x->actions = new std::vector<symbol *>();
    // Defaults for whatever the tour file leaves out; `read_tour` comes last, so its values win.
    x->width = 800;
    x->height = 600;
    x->title = symbol_tr(S("Welcome"));
    x->locked = 1;
    x->overlay = jrgba{0, 0, 0, 0.4};
    x->bgcolor = jrgba{0.33, 0.33, 0.31, 1};
    x->actionqelem = qelem_new(x, as_method(&action_task));
    x->measureqelem = qelem_new(x, as_method(&measure_task));
    read_tour(x);
    return x;
}

// The order matters: `end_stop` still uses the lists, and the qelems have to go before the lists
// their tasks read. The tour window is only detached here and not freed.
void guide_free(t_tourguide *x) {
    x->closing = 1;
    end_stop(x);
    if (x->actionqelem) qelem_free(x->actionqelem);
    if (x->measureqelem) qelem_free(x->measureqelem);
    if (valid(x->windowview)) {
        object_detach_byptr(x, x->windowview);
        // Clears the owner only if it is still this guide, so an owner set by others is kept.
        if (object_attr_getobj(x->windowview, S("owner")) == x) object_attr_setobj(x->windowview, S("owner"), nullptr);
    }
    if (valid(x->window)) object_detach_byptr(x, x->window);
    delete x->stops;
    delete x->byid;
    delete x->allowed;
    delete x->buttonmessages;
    delete x->maskrects;
    delete x->maskboxes;
    delete x->buttons;
    delete x->listeners;
    delete x->actions;
}

void *guide_bang(t_tourguide *x) {
    // A tour without stops opens no window and leaves the preference below as it was.
    if (x->stops->empty()) return nullptr;
    build_window(x);
    go_index(x, 0);
    preferences_setchar(S("startuptour"), 0);
    return nullptr;
}

// Removes every entry equal to `o`; a pointer that isn't in the list changes nothing.
void erase(std::vector<void *> *list, void *o) { list->erase(std::remove(list->begin(), list->end(), o), list->end()); }

void *guide_notify(t_tourguide *x, symbol *, symbol *msg, void *sender, void *data) {
    if (msg == S("tour_mouseup")) {
        // Only queued: the button is still inside its own mouse method, and most moves free the
        // stop patcher it lives in.
        x->actions->push_back(static_cast<symbol *>(data));
        qelem_set(x->actionqelem);
    } else if (msg == S("tourmask_mousedown")) {
        auto *command = static_cast<symbol *>(data);
        if (command && *command->name) send_to_window(x, command);
    } else if (msg == S("free")) {
        if (sender == x->window) {
            x->window = nullptr;
            if (valid(x->windowview)) object_detach_byptr(x, x->windowview);
            x->windowview = nullptr;
            // The guide can't be freed inside the notice it is handling, so that is put off until
            // later.
            defer_low(x, as_method(&object_free), nullptr, 0, nullptr);
        } else if (sender == x->windowview) {
            x->windowview = nullptr;
        } else if (sender == x->stopview) {
            x->stopview = nullptr;
            // The holder came from this view and isn't used without it.
            x->holder = nullptr;
        } else {
            // A mask or a button deleted while its stop is shown leaves the lists.
            auto it = std::find(x->maskboxes->begin(), x->maskboxes->end(), sender);
            if (it != x->maskboxes->end()) {
                // The rect goes first, while `it` still gives the index: if the second of three
                // boxes is deleted, the second rect goes with it and the other pairs stay matched.
                x->maskrects->erase(x->maskrects->begin() + (it - x->maskboxes->begin()));
                x->maskboxes->erase(it);
            }
            erase(x->buttons, sender);
        }
    } else if (msg == S("attr_modified") && sender == x->windowview && data) {
        auto *name = static_cast<symbol *>(object_method(data, S("getname")));
        if (name == S("rect")) {
            // Resizing sends many of these; the qelem gathers them into one measuring.
            qelem_set(x->measureqelem);
        } else if (name == S("locked") && valid(x->stoppatcher)) {
            // Carries a lock or unlock of the tour window over to the stop laid on top of it.
            object_attr_setlong(x->stoppatcher, S("locked"), patcherview_get_locked(x->windowview));
        }
    } else if ((msg == S("lineconnected") || msg == S("linedisconnected")) && data) {
        void *b1 = jpatchline_get_box1(data), *b2 = jpatchline_get_box2(data);
        if (b1 && b2)
            for (void *l : std::vector<void *>(*x->listeners))
                if (valid(l)) object_method(l, msg, b1, b2);
    }
    return nullptr;
}

// Answers whether the guide claims a command. One named by the stop's masks or buttons gives 0 and
// is left to the view; any other gives 1 and stays blocked while the stop is shown.
void *guide_updatecommand(t_tourguide *x, symbol *command, long *handled) {
    bool named = x->buttonmessages->count(command) || x->allowed->count(command);
    if (handled) *handled = named ? 0 : 1;
    return nullptr;
}

void *guide_dblclick(t_tourguide *x) {
    if (valid(x->window)) x->windowview = valid(jpatcher_get_firstview(x->window));
    load_stop(x, S("tourtester.kivpat"), false, 0);
    return nullptr;
}

}  // namespace

// Gives -1 without a guide. The pointer isn't checked further, so it must be a live `tourguide`.
long tourguide_current(void *guide) { return guide ? static_cast<t_tourguide *>(guide)->current : -1; }

// Listener registration, for the tour boxes.
void tourguide_addlistener(void *guide, void *listener) {
    // The pointer comes from a box, so its class is checked before the cast. The list doesn't own
    // its listeners.
    if (valid(guide) && object_classname(guide) == S("tourguide"))
        static_cast<t_tourguide *>(guide)->listeners->push_back(listener);
}
void tourguide_removelistener(void *guide, void *listener) {
    // A listener can outlive its guide, and then there is no list left to change.
    if (valid(guide) && object_classname(guide) == S("tourguide"))
        erase(static_cast<t_tourguide *>(guide)->listeners, listener);
}

void tourholder_classinit();
void tourboxes_classinit();

void tour_classes_init() {
    if (g_class) return;
    // Takes one symbol, the name of the tour file, which reaches `guide_new`. From here on the
    // pointer is set, so another call returns at the top and registers nothing twice.
    g_class = class_new("tourguide", as_method(&guide_new), as_method(&guide_free), long(sizeof(t_tourguide)),
                        nullptr, atomtype_sym, 0L);
    class_addmethod(g_class, as_method(&guide_bang), "bang", 0L);
    class_addmethod(g_class, as_method(&guide_notify), "notify", atomtype_cant, 0L);
    class_addmethod(g_class, as_method(&guide_updatecommand), "updatecommand", atomtype_cant, 0L);
    class_addmethod(g_class, as_method(&guide_dblclick), "dblclick", 0L);
    class_register(S("box"), g_class);
    tourholder_classinit();
    tourboxes_classinit();
}

void tours_install() { tour_classes_init(); }

}  // namespace kiv::lessons
