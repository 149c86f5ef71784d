// The Fonts window object: `jucefontpanel` owns the chooser component and the
// floating window that shows it, and drives the chooser for the font panel.

#include <cmath>

#include "app/preferences.h"
#include "kernel/class_internal.h"
#include "kiv/attribute.h"
#include "kiv/class.h"
#include "kiv/object.h"
#include "kiv/attrstate.h"
#include "kiv/legacy.h"
#include "kiv/registration.h"
#include "kiv/sysmem.h"
#include "objects/fontchooser.h"
#include "objects/fontpanel.h"
#include "shell/jwind.h"
#include "os/utf8string.h"

namespace kiv {

namespace {

// Keeps at most one font panel object, held in g_window, and connects it to the rest of the
// program. jucefontpanel_get registers the class on the first call, then builds the object with
// its chooser component and afterwards the window around it; later calls return the same object
// until w_free clears g_window. The attribute getters and w_ methods answer requests made on the
// object by name, while chooser_showing and chooser_setfont are hooks in fontpanel_chooser() that
// reach the component through g_window. The hooks stay installed after the panel is freed, so they
// test g_window on each call.
symbol *S(const char *s) { return gensym(s); }

struct t_jucefontpanel {
    object_header ob;
    FontPanelComponent *component;
    t_jwind *window;
};

class_record *g_windowclass = nullptr;
t_jucefontpanel *g_window = nullptr;

// Room for n atoms in the caller's buffer (a new block when it gave none).
bool room(long *count, atom **atoms, long n) {
    // A null pointer or a count of zero both mean that no buffer was given, and the new block is
    // then left to the caller. A buffer that is given but too small is refused with its count
    // unchanged.
    if (!*atoms || *count == 0) {
        *atoms = static_cast<atom *>(sysmem_newptr(n * long(sizeof(atom))));
        *count = n;
        return *atoms != nullptr;
    }
    if (*count < n) return false;
    *count = n;
    return true;
}

kiv_err get_title(t_jucefontpanel *, void *, long *count, atom **atoms) {
    if (!room(count, atoms, 1)) return -1;
    atom_setsym(*atoms, S("Fonts"));
    return 0;
}

kiv_err get_bgcolor(t_jucefontpanel *, void *, long *count, atom **atoms) {
    if (!room(count, atoms, 4)) return -1;
    const juce::Colour c = FontPanelColorProvider::getInstance().background;
    // Channels go from 0-255 to 0-1 in the order red, green, blue, alpha; a red of 51 becomes 0.2.
    atom_setfloat(*atoms + 0, c.getRed() / 255.0);
    atom_setfloat(*atoms + 1, c.getGreen() / 255.0);
    atom_setfloat(*atoms + 2, c.getBlue() / 255.0);
    atom_setfloat(*atoms + 3, c.getAlpha() / 255.0);
    return 0;
}

kiv_err get_windowrect(t_jucefontpanel *x, void *, long *count, atom **atoms) {
    // The component is tested first, so a failing call allocates no block through room.
    if (!x->component || !room(count, atoms, 4)) return -1;
    juce::Rectangle<int> r = x->component->getScreenBounds();
    // A hidden component still at 0, 0 is reported at 100, 100 with its size kept. One that is
    // showing there reports its real position.
    if (!x->component->isShowing() && r.getPosition() == juce::Point<int>()) r.setPosition(100, 100);
    atom_setfloat(*atoms + 0, r.getX());
    atom_setfloat(*atoms + 1, r.getY());
    atom_setfloat(*atoms + 2, r.getWidth());
    atom_setfloat(*atoms + 3, r.getHeight());
    return 0;
}

kiv_err set_windowrect(t_jucefontpanel *x, void *, long count, atom *atoms) {
    if (!x->component || count < 4 || !atoms) return -1;
    // Atoms are x, y, width and height, rounded to the nearest integer with halves away from zero:
    // 100.5 becomes 101.
    x->component->setBounds(int(std::lround(atom_getfloat(atoms))), int(std::lround(atom_getfloat(atoms + 1))),
                            int(std::lround(atom_getfloat(atoms + 2))), int(std::lround(atom_getfloat(atoms + 3))));
    return 0;
}

kiv_err refuse(t_jucefontpanel *, void *, long, atom *) { return -1; }

void *w_getcomponent(t_jucefontpanel *x, juce::Component **out) {
    if (out) *out = x->component;
    return nullptr;
}

void *w_updatecommand(t_jucefontpanel *, symbol *command) {
    return reinterpret_cast<void *>(command == S("close") ? 1 : 0);
}

void *w_notify(t_jucefontpanel *x, symbol *, symbol *msg, void *sender, void *data) {
    // Only a change to the kiv object's colortheme attribute passes this test and the next; any
    // other notification is ignored.
    if (msg != S("attr_modified") || !sender || sender != kivobject_get() || !data) return nullptr;
    if (static_cast<symbol *>(object_method(data, S("getname"))) != S("colortheme")) return nullptr;
    // The shared provider must reload before applyColours, or the component would take over the
    // old theme.
    FontPanelColorProvider::getInstance().loadColours();
    if (x->component) {
        x->component->applyColours();
        x->component->repaint();
    }
    return nullptr;
}

void w_free(t_jucefontpanel *x) {
    if (void *kiv = kivobject_get()) object_detach_byptr(x, kiv);
    // Cleared before the window is freed, so the hooks and jucefontpanel_existing no longer find
    // this object while it is torn down. The component is deleted last and thus outlives the
    // window that shows it.
    if (g_window == x) g_window = nullptr;
    if (x->window) object_free(x->window);
    delete x->component;
}

void free_at_quit(void *) {
    if (g_window) object_free(g_window);
}

bool chooser_showing() { return g_window && g_window->component && g_window->component->isShowing(); }

void chooser_setfont(symbol *family, symbol *style, double size, long fixedwidth) {
    // A request made while no panel exists is dropped; it doesn't create one.
    if (!g_window || !g_window->component) return;
    g_window->component->selectFont(kiv::utf8_string(family->name), kiv::utf8_string(style->name),
                                    float(size), fixedwidth != 0);
}

}  // namespace

// Returns null when there is no panel, where jucefontpanel_get would build one.
void *jucefontpanel_existing() { return g_window; }

void *jucefontpanel_get() {
    if (g_window) return g_window;
    if (!g_windowclass) {
        class_record *c =
            class_new("jucefontpanel", nullptr, as_method(&w_free), long(sizeof(t_jucefontpanel)), nullptr, 0);
        class_addmethod(c, as_method(&w_getcomponent), "getcomponent", atomtype_cant, 0);
        class_addmethod(c, as_method(&w_updatecommand), "updatecommand", atomtype_cant, 0);
        class_addmethod(c, as_method(&w_notify), "notify", atomtype_cant, 0);
        class_addattr(c, attribute_new("title", S("symbol"), 0, as_method(&get_title), as_method(&refuse)));
        class_addattr(c, attribute_new("bgcolor", S("float64"), 0, as_method(&get_bgcolor), as_method(&refuse)));
        class_addattr(c, attribute_new("windowrect", S("float64"), 0, as_method(&get_windowrect),
                                       as_method(&set_windowrect)));
        class_attr_addattr_parse(c, S("title"), "paint", S("long"), 0, "1");
        class_attr_addattr_parse(c, S("bgcolor"), "paint", S("long"), 0, "1");
        class_register(S("nobox"), c);
        g_windowclass = c;
        fontpanel_chooser().showing = &chooser_showing;
        fontpanel_chooser().setfont = &chooser_setfont;
    }
    auto *x = static_cast<t_jucefontpanel *>(object_alloc(g_windowclass));
    x->component = new FontPanelComponent();
    x->window = nullptr;
    object_register(S("nobox"), symbol_unique(), x);
    // Set before jwind_new runs, so a call to jucefontpanel_get during window creation finds this
    // object and doesn't start a second one.
    g_window = x;
    x->window = shell::jwind_new(x);
    if (x->window) {
        object_attr_setlong(x->window, S("floating"), 1);
        object_method(x->window, S("retain"));
    }
    if (void *kiv = kivobject_get()) object_attach_byptr_register(x, kiv, S("nobox"));
    quittask_install(as_method(&free_at_quit), nullptr);
    return x;
}

// Builds the panel on first use, and makes the window visible before the panel is updated.
void fontpanel_show() {
    auto *x = static_cast<t_jucefontpanel *>(jucefontpanel_get());
    if (x->window) object_method(x->window, S("vis"));
    fontpanel_updatepanel();
}

void fontpanel_hide() {
    // Hiding keeps the object and its window for the next fontpanel_show, and does nothing if no
    // panel was made.
    if (g_window && g_window->window) object_method(g_window->window, S("invis"));
}

}  // namespace kiv
