// The colour panel, its proxies, the Colors window's `colorselector` box and
// the data-view cells' `colorcomponentproxy`.
#include "objects/colorpanel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <memory>
#include <vector>

#include "app/appcommands.h"
#include "app/maintenance.h"
#include "app/preferences.h"
#include "boxes/undo.h"
#include "graphics/uitime.h"
#include "kernel/class_internal.h"
#include "kiv/atom.h"
#include "kiv/attribute.h"
#include "kiv/attrstate.h"
#include "kiv/dicthelpers.h"
#include "kiv/dictionary.h"
#include "kiv/jbox.h"
#include "kiv/jpatcher.h"
#include "kiv/obex.h"
#include "kiv/object.h"
#include "kiv/registration.h"
#include "kiv/styles.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "objects/colourselector.h"
#include "os/localtime.h"
#include "os/os.h"
#include "views/canvas/patchercomponent.h"
#include "views/patcherview.h"

namespace kiv {

// Carries a colour picked in the Colors window to whoever should receive it, and carries colours
// set elsewhere back to the window. A pick travels from the selector component through its
// listener into the box's `color` attribute, from there to the panel, and on to the panel's single
// client or, without one, to the selected objects. The way back goes through the colour stored in
// the panel, which push_to_selector copies into the box. Everything works on the one shared panel
// record, so colorpanel_install has to run first; before that the panel operations do nothing. The
// proxies only translate notifications into calls on their owner or cell.
class ColorPanelMouseTrackTimer;

namespace {

symbol *S(const char *s) { return gensym(s); }

// The state of the one panel. `window` and `selectorbox` are set together in make_window and
// cleared together when the window goes, and `colour` outlives both, so a window made later opens
// with the last colour.
struct t_colorpanel {
    object_header header;
    void *window;       // the Colors window's patcher
    void *selectorbox;  // its colorselector box
    void *client;
    double colour[4];
    char shown;
    // Set from colorpanel_starttracking until colorpanel_stoptracking. A button release disarms
    // the timer but leaves this flag at 1, so the later stop still reaches the running timer.
    char tracking;
    ColorPanelMouseTrackTimer *timer;
};

// Turns panel notifications into phases for one owner. The stored phase is 1 while waiting for a
// first change, 2 during a gesture and 3 after it; phase 4 is passed to the callback but not
// stored.
struct t_colorproxy {
    object_header header;
    colorproxy_callback callback;
    void *owner;
    long phase;
};

// The jbox comes first, so a pointer to this struct is also a pointer to its jbox. `colour` holds
// red, green, blue and alpha from 0 to 1 and stays valid while there is no component to show it.
struct t_colorselector {
    jbox box;
    double colour[4];
    // Exists only between newpatcherview and freepatcherview. After the latter the view owns its
    // deletion; if the box is freed or gets a new view first, this code deletes it.
    ColourSelectorWithSwatches *component;
    juce::ChangeListener *listener;
    void *panel;
    char taken;  // the last `color` setting had four values (one with fewer changes nothing)
};

// Stands between one popup and the cell that opened it. Nothing resets `popupfreed`, so a proxy
// serves a single popup.
struct t_colorcomponentproxy {
    object_header header;
    ColorComponentProxyCell *cell;
    int64_t hidetime;
    char popupfreed;
    char intransaction;
};

class_record *g_panelclass = nullptr, *g_proxyclass = nullptr, *g_selectorclass = nullptr,
             *g_componentproxyclass = nullptr;
t_colorpanel *g_panel = nullptr;
int64_t (*g_clock)() = nullptr;

// Packs red, green, blue, alpha into 0xAARRGGBB, the order juce::Colour takes. For example {1,
// 0.5, 0, 1} gives the bytes 255, 128, 0 and 255, since 127.5 rounds up, and so 0xFFFF8000. A
// value that is not finite becomes 0 before the clamp, because lround has no defined result for
// it.
uint32_t pack(const double c[4]) {
    auto byte = [](double v) { return uint32_t(std::lround(std::clamp(std::isfinite(v) ? v : 0.0, 0.0, 1.0) * 255)); };
    return byte(c[3]) << 24 | byte(c[0]) << 16 | byte(c[1]) << 8 | byte(c[2]);
}

}  // namespace

// Every 100 ms while armed: when the left mouse button is up, disarm and tell
// the panel's clients "colormouseup".
class ColorPanelMouseTrackTimer {
public:
    ColorPanelMouseTrackTimer() : timer_([this] { timerCallback(); }) {}
    // Stopping first keeps a tick from calling into an object that is being destroyed.
    ~ColorPanelMouseTrackTimer() { timer_.stop(); }
    // Arming again during a gesture is harmless: it replaces the owner and restarts the interval.
    void arm(void *owner) {
        owner_ = owner;
        armed_ = 1;
        timer_.start(100);
    }
    void stop() { timer_.stop(); }
    void timerCallback() {
        // The timer keeps ticking after a release, so this test is what limits "colormouseup" to
        // one for each arming.
        if (!armed_) return;
        unsigned char keys[256];
        // If the key table can't be read the button counts as released, so a gesture ends rather
        // than staying open.
        if (os::key_keyboard_table(keys) && (keys[1] & 0x80)) return;  // the left button is still down
        // Disarmed before the notification, so a client that starts tracking again from its
        // handler is not disarmed afterwards.
        armed_ = 0;
        if (owner_) object_notify(owner_, S("colormouseup"), nullptr);
    }

private:
    ui::Timer timer_;
    int32_t armed_ = 0;
    void *owner_ = nullptr;
};

namespace {

// Sets the box's `color` from a selector's colour on each change broadcast.
class ColorSelectorListener : public juce::ChangeListener {
public:
    explicit ColorSelectorListener(void *box) : box_(box) {}
    void changeListenerCallback(juce::ChangeBroadcaster *source) override {
        auto *selector = dynamic_cast<ColourSelectorWithSwatches *>(source);
        if (!selector) return;
        const juce::Colour c = selector->currentColour();
        atom a[4];
        // The inverse of pack: a byte of 128 becomes 128 / 255, and pack turns that back into 128,
        // so the round trip keeps the colour exactly.
        atom_setfloat(a + 0, c.getRed() / 255.0);
        atom_setfloat(a + 1, c.getGreen() / 255.0);
        atom_setfloat(a + 2, c.getBlue() / 255.0);
        atom_setfloat(a + 3, c.getAlpha() / 255.0);
        // Set as an attribute rather than written into the struct, because the attribute's
        // notification is what carries the colour on to the panel.
        object_attr_setvalueof(box_, S("color"), 4, a);
    }

private:
    void *box_;
};

// ---- the colorselector box ----

void colorselector_setcolor(t_colorselector *x, double r, double g, double b, double a) {
    // Stored before the component is looked at, so a box without a view keeps the colour and
    // newpatcherview can apply it.
    x->colour[0] = r;
    x->colour[1] = g;
    x->colour[2] = b;
    x->colour[3] = a;
    if (!x->component) return;
    const juce::Colour c(pack(x->colour));
    // Ends the round trip of a pick: the colour the component has just broadcast comes back here
    // equal to what it shows, and setting it again would start another broadcast.
    if (c == x->component->currentColour()) return;
    x->component->setColour(c, true);
}

void *colorselector_new(symbol *, long argc, atom *argv) {
    dictionary *d = object_dictionaryarg(argc, argv);
    if (!d) return nullptr;
    auto *x = static_cast<t_colorselector *>(object_alloc(g_selectorclass));
    if (!x) return nullptr;
    if (jbox_new(&x->box, 67, argc, argv) != KIV_ERR_NONE) {
        freeobject(x);
        return nullptr;
    }
    x->box.object = x;
    // The defaults and the null component come before attr_dictionary_process, because a `color`
    // in the dictionary runs the setter, which writes `colour` and reads `component`.
    x->colour[0] = x->colour[1] = x->colour[2] = x->colour[3] = 1.0;
    x->component = nullptr;
    x->listener = nullptr;
    x->panel = nullptr;
    x->taken = 0;
    attr_dictionary_process(x, d);
    jbox_ready(&x->box);
    return x;
}

void colorselector_free(t_colorselector *x) {
    jbox_free(&x->box);
    if (x->component) {
        // The listener leaves the component before either is deleted, so neither is left holding a
        // pointer to the other.
        if (x->listener) x->component->removeChangeListener(x->listener);
        delete x->component;
    }
    x->component = nullptr;
    delete x->listener;
    x->listener = nullptr;
}

kiv_err colorselector_colour_set(t_colorselector *x, void *, long ac, atom *av) {
    // Fewer than four values, or none, are accepted without an error but leave the colour alone.
    // `taken` records this for colorselector_notify, which would otherwise pass on the old colour
    // as if it were new.
    x->taken = ac >= 4 && av;
    if (!x->taken) return KIV_ERR_NONE;
    colorselector_setcolor(x, atom_getfloat(av), atom_getfloat(av + 1), atom_getfloat(av + 2), atom_getfloat(av + 3));
    return KIV_ERR_NONE;
}

void *colorselector_list(t_colorselector *x, symbol *, long ac, atom *av) {
    // Goes through the attribute, so a list follows the same path to the panel as a pick in the
    // component. Values after the fourth are ignored.
    if (ac >= 4) object_attr_setvalueof(x, S("color"), 4, av);
    return nullptr;
}

void *colorselector_setpanel(t_colorselector *x, void *panel) {
    // A plain pointer that is not owned. While it is null a colour change stays inside the box.
    x->panel = panel;
    return nullptr;
}

void *colorselector_newpatcherview(t_colorselector *x, void *view) {
    // A box shows one component, so the one from an earlier view is removed before a new one is
    // made.
    if (x->component) {
        if (x->listener) x->component->removeChangeListener(x->listener);
        delete x->component;
        x->component = nullptr;
    }
    auto *c = new ColourSelectorWithSwatches();
    c->setEmbedded(true);
    c->setVisible(true);
    if (view && zgetfn(view, S("setcontainedcomponent")))
        object_method(view, S("setcontainedcomponent"), x, static_cast<juce::Component *>(c));
    // The listener refers only to the box, so one is made at the first view and used again for
    // later ones.
    if (!x->listener) x->listener = new ColorSelectorListener(x);
    x->component = c;
    const juce::Colour colour(pack(x->colour));
    // The colour is set before the listener is added; the other way round, opening a view would
    // look like the user picking a colour and would reach the client or the selection.
    if (colour != c->currentColour()) c->setColour(colour, true);
    c->addChangeListener(x->listener);
    return nullptr;
}

void *colorselector_freepatcherview(t_colorselector *x, void *) {
    // The listener is kept for the next view. Clearing the component pointer stops
    // colorselector_free from deleting what the view deletes.
    if (x->component && x->listener) x->component->removeChangeListener(x->listener);
    x->component = nullptr;  // the view deletes it
    return nullptr;
}

void *colorselector_notify(t_colorselector *x, symbol *s, symbol *msg, void *sender, void *data) {
    if (msg == S("attr_modified") && sender == x && data &&
        static_cast<symbol *>(object_method(data, S("getname"))) == S("color")) {
        // Read and cleared before the panel is told, so each accepted setting is passed on at most
        // once.
        const bool taken = x->taken;
        x->taken = 0;
        if (x->panel && taken) object_method(x->panel, S("colorchanged"), x->colour);
        return nullptr;
    }
    return reinterpret_cast<void *>(intptr_t(jbox_notify(&x->box, s, msg, sender, data)));
}

// Gives "patcherview_vis" and "patcherview_invis" a handler without any effect.
void *nothing(void *) { return nullptr; }

// ---- the panel ----

void push_to_selector(t_colorpanel *p) {
    // `selectorbox` is the jbox, and its object is the t_colorselector. With no window this does
    // nothing, and the colour waits in the panel for make_window.
    if (p->selectorbox)
        if (void *o = jbox_get_object(p->selectorbox))
            colorselector_setcolor(static_cast<t_colorselector *>(o), p->colour[0], p->colour[1], p->colour[2],
                                   p->colour[3]);
}

void detach_client(t_colorpanel *p) {
    // Leaves p->client as it is; callers must set it to the next client or to null straight
    // afterwards.
    if (!p->client) return;
    // The gesture being tracked was the leaving client's: the next client
    // must not hear its release.
    colorpanel_stoptracking();
    // Sent while the client is still attached, since after the detach it would not hear that it
    // lost the panel.
    object_notify(p, S("paneldetaching"), nullptr);
    object_detach_byptr(p->client, p);
}

void make_window(t_colorpanel *p) {
    dictionary *d = dictionary_sprintf("@defrect %.6f %.6f %.6f %.6f @title %s @presentation 0 @toolbarid \"\"", 100.0,
                  100.0, 300.0, 400.0, mayquote(symbol_tr(S("Colors"))->name));
    if (!d) return;
    atom a;
    atom_setobj(&a, d);
    void *w = object_new_typed(S("nobox"), S("jpatcher"), 1, &a);
    object_free(d);
    if (!w) return;
    object_attr_setlong(w, S("locked"), 1);
    object_attr_setlong(w, S("enablehscroll"), 0);
    object_attr_setlong(w, S("enablevscroll"), 0);
    // Attaching lets panel_notify hear the window's "free" and drop its pointers.
    object_attach_byptr_register(p, w, S("nobox"));
    for (const char *words : {"flags float", "flags nozoom", "exec"}) {
        long n = 0;
        atom *av = nullptr;
        // atom_setparse allocates the atoms for each message, so they are freed on every turn of
        // the loop.
        if (atom_setparse(&n, &av, words) == KIV_ERR_NONE) {
            object_method_typed(w, S("window"), n, av, nullptr);
            sysmem_freeptr(av);
        }
    }
    object_method(w, S("noedit"));
    // Recorded before the box is made, so the window can be shown and closed even when the box
    // could not be created.
    p->window = w;
    // The size used for the box if the window does not report its own.
    rect r{0, 0, 300, 400};
    object_attr_get_rect(w, S("rect"), &r);
    void *box = newobject_sprintf(w, "@kivclass colorselector @patching_rect 0 0 %.2f %.2f", r.width, r.height);
    p->selectorbox = box;
    if (void *o = box ? jbox_get_object(box) : nullptr) {
        // The box learns its panel before it receives the colour, so it is connected by the time a
        // view lets the user pick.
        object_method(o, S("setpanel"), p);
        push_to_selector(p);
        object_attach_byptr_register(p, o, S("box"));
    }
    object_obex_storeflags(w, S("colorpanel"), p, 1);
}

void apply_to_selection(const double c[4]) {
    void *window = kiv_getactivenonfloatingwindow();
    // Without an active patcher window there is no selection to colour, and the pick has no effect
    // beyond the selector.
    if (!window || !object_classname_compare(window, S("jwind"))) return;
    void *view = object_method(window, S("getowner"));
    if (!view || !object_classname_compare(view, S("patcherview"))) return;
    // Boxes and cords are gathered in one list so that both are changed inside a single
    // transaction and one undo takes all of it back.
    std::vector<atom> list;
    for (const char *name : {"selectedboxes", "selectedlines"}) {
        long ac = 0;
        atom *av = nullptr;
        if (object_attr_getvalueof(view, S(name), &ac, &av) == KIV_ERR_NONE && av) {
            for (long i = 0; i < ac; ++i)
                if (atom_gettype(av + i) == atomtype_obj && atom_getobj(av + i)) list.push_back(av[i]);
            sysmem_freeptr(av);
        }
    }
    // Returns before the transaction opens, so an empty selection leaves no undo step.
    if (list.empty()) return;
    void *patcher = object_attr_getobj(view, S("patcher"));
    void *controller = patcher ? jpatcher_get_controller(patcher) : nullptr;
    if (!controller) return;
    // `editactive` is raised on every object before the first change and lowered after the last,
    // so it covers the whole batch.
    for (atom &a : list) object_attr_setchar(atom_getobj(&a), S("editactive"), 1);
    jpatchercontroller_begintransaction_key(controller, S("colorchange"));
    for (atom &a : list) {
        void *o = atom_getobj(&a);
        // Chooses the attribute for each object: `color` at first, replaced by a non-empty
        // `colorattrname`. If the object lacks the attribute so named, the style map's attribute
        // for `color` is used. An object whose `colorattrname` is `bgcolor`, and which has that
        // attribute, gets its `bgcolor` set.
        symbol *name = S("color");
        if (object_attr_get(o, S("colorattrname")))
            if (symbol *own = object_attr_getsym(o, S("colorattrname")); own && own->name[0]) name = own;
        if (!object_attr_get(o, name))
            if (symbol *mapped = object_attr_attrname_forstylemap(o, S("color"))) name = mapped;
        atom values[4];
        for (int k = 0; k < 4; ++k) atom_setfloat(values + k, c[k]);
        jpatchercontroller_do_setattr(controller, 1, &a, name, 0, 4, values);
    }
    for (atom &a : list) object_attr_setchar(atom_getobj(&a), S("editactive"), 0);
    jpatchercontroller_endtransaction(controller);
}

void *panel_colorchanged(t_colorpanel *p, double *c) {
    if (!c) return nullptr;
    // A client takes the colour exclusively; the selection is left untouched while the panel is
    // held.
    if (p->client) {
        object_notify(p, S("colorchanged"), c);
        return nullptr;
    }
    apply_to_selection(c);
    return nullptr;
}

void window_gone(t_colorpanel *p, void *patcher) {
    // Both "panelclosing" and "free" can lead here for one window. The first call clears
    // p->window, so the second no longer matches; a "free" from the selector box does not match
    // either.
    if (!patcher || patcher != p->window) return;
    object_detach_byptr(p, p->window);
    p->window = nullptr;
    p->selectorbox = nullptr;
    // Releases the client once the window pointers are cleared, so that it hears "paneldetaching"
    // and nothing done in reply can reach the closing window.
    if (p->client) colorpanel_enable(p->client, nullptr, 0);
    p->shown = 0;
}

void *panel_closing(t_colorpanel *p, void *patcher) {
    window_gone(p, patcher);
    return nullptr;
}

void *panel_notify(t_colorpanel *p, symbol *, symbol *msg, void *sender, void *) {
    if (msg == S("free")) window_gone(p, sender);
    return nullptr;
}

// ---- the proxy ----

void *proxy_notify(t_colorproxy *x, symbol *, symbol *msg, void *, void *data) {
    // A proxy without a callback still moves through its phases.
    auto call = [x](long phase, const jrgba *c) {
        if (x->callback) x->callback(x->owner, phase, c);
    };
    if (msg == S("panelattaching")) {
        x->phase = 1;
    } else if (msg == S("colorchanged")) {
        // A change after a finished gesture begins a new one. Changes A and B, a release and then
        // C give the owner (1, A), (2, B), (3, null) and (1, C).
        if (x->phase >= 3) x->phase = 1;
        // The panel sends four doubles, so this cast relies on jrgba having the same layout.
        call(x->phase, static_cast<const jrgba *>(data));
        // Tracking starts with the first change, because the selector reports colours but not the
        // release that ends the gesture.
        if (x->phase == 1) {
            colorpanel_starttracking();
            x->phase = 2;
        }
    } else if (msg == S("paneldetaching")) {
        // An open gesture is closed with 3 before the 4, so an owner that began something on phase
        // 1 gets to finish it. In phases 1 and 3 the owner hears only the 4.
        if (x->phase == 2) {
            call(3, nullptr);
            x->phase = 3;
        }
        call(4, nullptr);
    } else if (msg == S("colormouseup")) {
        if (x->phase < 3) {
            call(3, nullptr);
            x->phase = 3;
        }
    }
    return nullptr;
}

void *proxy_enable(t_colorproxy *x, jrgba *colour, long show) {
    if (dialog_suppressed()) return nullptr;
    colorpanel_enable(x, colour, show);
    return nullptr;
}

void proxy_free(t_colorproxy *x) {
    colorpanel_stoptracking();
    // A proxy that still holds the panel says goodbye while its owner and callback can be used,
    // then clears itself from the panel, which would otherwise keep a pointer to freed memory.
    if (g_panel && g_panel->client == x) {
        object_notify(g_panel, S("paneldetaching"), nullptr);
        object_detach_byptr(x, g_panel);
        g_panel->client = nullptr;
    }
}

// ---- the component proxy ----

void *cproxy_clickinscreen(t_colorcomponentproxy *x) {
    // Once the popup is freed the cell has nothing left to close.
    if (!x->popupfreed && x->cell) x->cell->proxyClosePopup();
    return nullptr;
}

void *cproxy_notify(t_colorcomponentproxy *x, symbol *, symbol *msg, void *sender, void *data) {
    if (!x->cell) return nullptr;
    if (msg == S("colorchange")) {
        x->cell->proxyApply(data, x->intransaction != 0);
    } else if (msg == S("popuphiding")) {
        // The time is stored before the cell is told, so code run by the cell can already read
        // when the popup hid.
        x->hidetime = colorpopup_clock_ms();
        x->cell->proxyPopupHiding();
    } else if (msg == S("colorwell_begintransaction")) {
        // The flag goes up before proxyBeginEdit and comes down after proxyEndEdit, so a colour
        // applied during either call counts as part of the transaction.
        x->intransaction = 1;
        x->cell->proxyBeginEdit();
    } else if (msg == S("colorwell_endtransaction")) {
        x->cell->proxyEndEdit();
        // "free" is accepted only from a `colorpopup`, so another object being freed does not mark
        // the popup as gone.
        x->intransaction = 0;
    } else if (msg == S("free") && sender && object_classname_compare(sender, S("colorpopup"))) {
        x->cell->proxyPopupFreed();
        x->popupfreed = 1;
    }
    return nullptr;
}

void add(class_record *c, void *m, const char *name) { class_addmethod(c, reinterpret_cast<method>(m), name, atomtype_cant, 0); }

}  // namespace

// ---- panel operations ----

void *colorpanel_get() { return g_panel; }
void *colorpanel_window() { return g_panel ? g_panel->window : nullptr; }
bool colorpanel_shown() { return g_panel && g_panel->shown; }
void *colorpanel_client() { return g_panel ? g_panel->client : nullptr; }

void colorpanel_enable(void *client, const jrgba *colour, long show) {
    t_colorpanel *p = g_panel;
    if (!p || !client) return;
    if (!colour) {
        colorpanel_stoptracking();
        // A caller that does not hold the panel can't take it away from the client that does.
        if (client == p->client) {
            detach_client(p);
            p->client = nullptr;
        }
        return;
    }
    // The client already holding the panel just changes the colour: it hears neither message and
    // its gesture phase is kept.
    if (client != p->client) {
        // The order matters: detach_client reads the old p->client, and the new client must be
        // attached before it can hear "panelattaching".
        detach_client(p);
        p->client = client;
        object_attach_byptr(client, p);
        object_notify(p, S("panelattaching"), nullptr);
    }
    // Stored before the window is shown, because make_window fills the selector from p->colour.
    p->colour[0] = colour->red;
    p->colour[1] = colour->green;
    p->colour[2] = colour->blue;
    p->colour[3] = colour->alpha;
    if (show)
        colorpanel_show();
    else
        push_to_selector(p);
}

void colorpanel_show() {
    t_colorpanel *p = g_panel;
    if (!p) return;
    if (p->window)
        push_to_selector(p);
    else
        make_window(p);
    // If the window could not be made, `shown` stays 0.
    if (!p->window) return;
    object_method(p->window, S("vis"));
    p->shown = 1;
}

void colorpanel_setclientcolor(void *client, const jrgba *colour) {
    t_colorpanel *p = g_panel;
    // A client that doesn't hold the panel is ignored, so several wells can report their colours
    // without disturbing the one being edited.
    if (!p || !colour || !client || client != p->client) return;
    p->colour[0] = colour->red;
    p->colour[1] = colour->green;
    p->colour[2] = colour->blue;
    p->colour[3] = colour->alpha;
    push_to_selector(p);
}

void colorpanel_followselection(void *view) {
    t_colorpanel *p = g_panel;
    // A client's colour has priority over the selection, and a panel that isn't shown has nothing
    // to follow it with.
    if (!p || !p->shown || p->client || !view || !object_classname_compare(view, S("patcherview"))) return;
    auto *v = static_cast<t_patcherview *>(view);
    jrgba c{};
    if (!v->canvas || !v->canvas->getSelectionColour(&c)) return;
    p->colour[0] = c.red;
    p->colour[1] = c.green;
    p->colour[2] = c.blue;
    p->colour[3] = c.alpha;
    push_to_selector(p);
}

void colorpanel_starttracking() {
    t_colorpanel *p = g_panel;
    if (!p) return;
    // Made at the first gesture and then kept; stopping halts it without deleting it.
    if (!p->timer) p->timer = new ColorPanelMouseTrackTimer();
    p->timer->arm(p);
    p->tracking = 1;
}

void colorpanel_stoptracking() {
    t_colorpanel *p = g_panel;
    if (!p || !p->tracking) return;
    if (p->timer) p->timer->stop();
    p->tracking = 0;
}

void *colorproxy_new(colorproxy_callback callback, void *owner) {
    if (!g_proxyclass) return nullptr;
    auto *x = static_cast<t_colorproxy *>(object_alloc(g_proxyclass));
    if (!x) return nullptr;
    x->callback = callback;
    x->owner = owner;
    x->phase = 1;
    return x;
}

void colorpanel_install() {
    // Makes a second start-up harmless; running on would register the classes again and replace
    // the panel.
    if (g_panelclass) return;
    class_record *c = class_new("colorpanel", nullptr, nullptr, long(sizeof(t_colorpanel)), nullptr, 0);
    add(c, reinterpret_cast<void *>(&panel_colorchanged), "colorchanged");
    add(c, reinterpret_cast<void *>(&panel_closing), "panelclosing");
    add(c, reinterpret_cast<void *>(&panel_notify), "notify");
    class_register(S("nobox"), c);
    g_panelclass = c;

    c = class_new("colorproxy", nullptr, as_method(&proxy_free), long(sizeof(t_colorproxy)), nullptr, 0);
    add(c, reinterpret_cast<void *>(&proxy_notify), "notify");
    add(c, reinterpret_cast<void *>(&proxy_enable), "enable");
    class_register(S("nobox"), c);
    g_proxyclass = c;

    c = class_new("colorselector", as_method(&colorselector_new), as_method(&colorselector_free),
                  long(sizeof(t_colorselector)), nullptr, atomtype_gimme, 0);
    c->flags |= CLASS_FLAG_NEWDICTIONARY;
    jbox_initclass(c, 0);
    add(c, reinterpret_cast<void *>(&colorselector_notify), "notify");
    add(c, reinterpret_cast<void *>(&nothing), "patcherview_vis");
    add(c, reinterpret_cast<void *>(&nothing), "patcherview_invis");
    add(c, reinterpret_cast<void *>(&colorselector_newpatcherview), "newpatcherview");
    add(c, reinterpret_cast<void *>(&colorselector_freepatcherview), "freepatcherview");
    add(c, reinterpret_cast<void *>(&colorselector_setpanel), "setpanel");
    class_addmethod(c, as_method(&colorselector_list), "list", atomtype_gimme, 0);
    // Reads take the four doubles at this offset, while writes go through the setter so that the
    // component follows.
    class_addattr(c, attr_offset_array_new("color", S("float64"), 4, 0, nullptr, as_method(&colorselector_colour_set),
                                           0, long(offsetof(t_colorselector, colour))));
    class_attr_addattr_parse(c, S("color"), "paint", S("long"), 0, "1");
    class_register(S("box"), c);
    g_selectorclass = c;

    // Allocated last because it needs its class. The fields are set by hand, and each operation
    // tests g_panel in case the allocation failed.
    g_panel = static_cast<t_colorpanel *>(object_alloc(g_panelclass));
    if (g_panel) {
        g_panel->window = g_panel->selectorbox = g_panel->client = nullptr;
        g_panel->colour[0] = g_panel->colour[1] = g_panel->colour[2] = g_panel->colour[3] = 1.0;
        g_panel->shown = g_panel->tracking = 0;
        g_panel->timer = nullptr;
        object_register(S("nobox"), symbol_unique(), g_panel);
    }
    for (const char *name : {"colorchanged", "paneldetaching", "panelattaching", "colormouseup"}) gensym(name);
}

void colorpanel_reset_for_tests() {
    t_colorpanel *p = g_panel;
    if (!p) return;
    // The client is released first, then the panel detaches from the window and forgets it before
    // freeing it, so the "free" does not come back to window_gone.
    if (p->client) colorpanel_enable(p->client, nullptr, 0);
    colorpanel_stoptracking();
    if (void *w = p->window) {
        object_detach_byptr(p, w);
        p->window = nullptr;
        p->selectorbox = nullptr;
        object_free(w);
    }
    p->shown = 0;
    p->colour[0] = p->colour[1] = p->colour[2] = p->colour[3] = 1.0;
}

// ---- colorcomponentproxy ----

void colorcomponentproxy_install() {
    if (g_componentproxyclass) return;
    class_record *c =
        class_new("colorcomponentproxy", nullptr, nullptr, long(sizeof(t_colorcomponentproxy)), nullptr, 0);
    add(c, reinterpret_cast<void *>(&cproxy_notify), "notify");
    add(c, reinterpret_cast<void *>(&cproxy_clickinscreen), "clickinscreen");
    class_register(S("nobox"), c);
    g_componentproxyclass = c;
}

void *colorcomponentproxy_new(ColorComponentProxyCell *cell) {
    // Registers on first use; the guard in the installer makes the repeated calls cheap.
    colorcomponentproxy_install();
    auto *x = static_cast<t_colorcomponentproxy *>(object_alloc(g_componentproxyclass));
    if (!x) return nullptr;
    x->cell = cell;
    x->hidetime = 0;
    x->popupfreed = 0;
    x->intransaction = 0;
    return x;
}

int64_t colorcomponentproxy_hidetime(void *proxy) {
    // A null proxy gives 0, the same answer as a popup that has never hidden.
    return proxy ? static_cast<t_colorcomponentproxy *>(proxy)->hidetime : 0;
}

bool colorcomponentproxy_popupfreed(void *proxy) {
    return proxy && static_cast<t_colorcomponentproxy *>(proxy)->popupfreed;
}

int64_t colorpopup_clock_ms() { return g_clock ? g_clock() : os::wallclock_ms(); }
void colorpopup_set_clock(int64_t (*now_ms)()) { g_clock = now_ms; }

}  // namespace kiv
