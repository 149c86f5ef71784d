/*
 * Registers an object class whose instances show an owner's view inside a host's native window,
 * through a child component that clips and scales it. The setters for rectangles and scale store
 * their values and call updateBounds, which turns host pixels into the component's units and sends
 * the owner its zoom. The vis message runs attach, which asks the owner for its view and goes onto
 * the desktop under the stored window handle, so the handle has to be set before vis. The invis
 * message runs detach, which undoes both. Object and component each hold the owner pointer, and
 * the owner's free notification clears both.
 */
#include "shell/livewind.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "shell/windowinternal.h"

namespace kiv::shell {
namespace {

using namespace win;

// Null until livewind_classinit has registered the class; is_livewind answers false until then.
class_record *g_class = nullptr;
std::vector<t_livewind *> *g_list = nullptr;  // in order of creation, made on first use

// The validity test comes before the class is read, so a pointer to an object already freed is
// turned down first.
bool is_livewind(void *x) { return x && g_class && object_is_valid(x) && object_class(x) == g_class; }

// ---- attributes ----
kiv_err devicerects_get(t_livewind *x, void *, long *count, atom **atoms) {
    // The reply has eight values even when fewer were set; devicerectcount, not this list, tells
    // how many the last set supplied.
    if (atom_alloc_array(8, count, atoms, nullptr) != KIV_ERR_NONE) return KIV_ERR_GENERIC;
    for (int i = 0; i < 8; ++i) atom_setlong(*atoms + i, x->devicerects[i]);
    return KIV_ERR_NONE;
}

// A list shorter than eight overwrites the first values, keeps the old rest and lowers
// devicerectcount. Four values sent after a full list give a count of 4, and updateBounds then
// leaves the placing alone until eight arrive together. Values past the eighth are ignored.
kiv_err devicerects_set(t_livewind *x, void *, long count, atom *atoms) {
    if (!atoms) return KIV_ERR_GENERIC;
    long n = std::min<long>(count, 8);
    for (long i = 0; i < n; ++i) x->devicerects[i] = int32_t(atom_getlong(atoms + i));
    x->devicerectcount = int32_t(n);
    if (x->component) x->component->updateBounds();
    return KIV_ERR_NONE;
}

kiv_err scalefactor_get(t_livewind *x, void *, long *count, atom **atoms) {
    if (atom_alloc_array(1, count, atoms, nullptr) != KIV_ERR_NONE) return KIV_ERR_GENERIC;
    atom_setfloat(*atoms, x->scalefactor);
    return KIV_ERR_NONE;
}

kiv_err scalefactor_set(t_livewind *x, void *, long count, atom *atoms) {
    if (count < 1 || !atoms) return KIV_ERR_GENERIC;
    x->scalefactor = atom_getfloat(atoms);
    // The owner's zoom is derived from this value, so it is sent again at once.
    if (x->component) x->component->updateBounds();
    return KIV_ERR_NONE;
}

kiv_err windowhandle_get(t_livewind *x, void *, long *c, atom **a) { return get_obj_value(c, a, x->windowhandle); }
// Anything but an object atom clears the handle. A component already on the desktop is not moved
// by this; attach reads the handle the next time it runs.
kiv_err windowhandle_set(t_livewind *x, void *, long c, atom *a) {
    x->windowhandle = c > 0 && a && a->tag == atomtype_obj ? a->value.o : nullptr;
    return KIV_ERR_NONE;
}
kiv_err assoc_get(t_livewind *x, void *, long *c, atom **a) { return get_obj_value(c, a, x->owner); }

// ---- construction ----
void *livewind_construct(symbol *, long argc, atom *argv) {
    if (argc < 1 || !argv || argv[0].tag != atomtype_obj || !argv[0].value.o) return nullptr;
    auto *x = static_cast<t_livewind *>(object_alloc(g_class));
    if (!x) return nullptr;
    object_register(gensym("nobox"), symbol_unique(), x);
    // Null while the other fields are filled in, since the setters and messages test it before
    // use.
    x->component = nullptr;
    x->owner = argv[0].value.o;
    for (int32_t &v : x->devicerects) v = 0;
    x->devicerectcount = 0;
    x->scalefactor = 0;
    x->windowhandle = nullptr;
    // Attaching makes this object receive the owner's notifications, which is how lw_notify learns
    // that the owner is freed.
    object_attach_byptr(x, x->owner);
    x->component = new LiveDeviceComponent(x, x->owner);
    double r[4] = {0, 0, 0, 0};
    if (object_attr_get(x->owner, gensym("windowrect")) &&
        object_attr_getdouble_array(x->owner, gensym("windowrect"), 4, r) == 4) {
        juce::Rectangle<int> b = x->component->getBounds();
        // An origin of exactly 0, 0 counts as not given: {0, 0, 400, 300} sets just the size,
        // while {100, 50, 400, 300} also moves the component.
        if (!(r[0] == 0 && r[1] == 0)) b.setPosition(int(round_coord(r[0])), int(round_coord(r[1])));
        b.setSize(int(round_coord(r[2])), int(round_coord(r[3])));
        x->component->setBounds(b);
    }
    if (!g_list) g_list = new std::vector<t_livewind *>;
    g_list->push_back(x);
    return x;
}

// Leaves the list first, so lw_iterate no longer meets this object. The owner may be gone or null
// by now, hence the check before detaching from it. Deleting the component runs its detach, which
// lets go of the owner's view without deleting it.
void livewind_free(t_livewind *x) {
    if (g_list) g_list->erase(std::remove(g_list->begin(), g_list->end(), x), g_list->end());
    if (registered(x->owner)) object_detach_byptr(x, x->owner);
    delete x->component;
    x->component = nullptr;
}

// ---- messages ----
void *lw_scrollto(t_livewind *x, void *a, void *b) { return call(x->owner, "scrollto", a, b); }

// Calls fn with the owner, arg and the window, in order of creation, and stops at the first
// non-zero result, which it returns. It walks a copy because fn may create or free windows; the
// check in the loop skips those freed meanwhile and those whose owner is gone.
long lw_iterate(t_livewind *, long (*fn)(void *, void *, void *), void *arg) {
    if (!fn || !g_list) return 0;
    std::vector<t_livewind *> all = *g_list;
    for (t_livewind *w : all) {
        if (!is_livewind(w) || !w->owner) continue;
        if (long r = fn(w->owner, arg, w)) return r;
    }
    return 0;
}

// The owner going away leaves the device window empty. (devicerects and
// scalefactor refit the component in their setters.)
void *lw_notify(t_livewind *x, symbol *, symbol *msg, void *sender, void *) {
    // Other messages and other senders are ignored; an owner already cleared ends here too.
    if (msg != gensym("free") || sender != x->owner || !x->owner) return nullptr;
    object_detach_byptr(x, x->owner);
    x->owner = nullptr;
    if (x->component) {
        // The view is taken out before the component forgets its owner. The object itself lives
        // on, and a later vis does nothing because attach returns without an owner.
        x->component->detach();
        x->component->owner = nullptr;
    }
    return nullptr;
}

// Passes the request on; nothing is freed here.
void *lw_close(t_livewind *x) { return call(x->owner, "close"); }
void *lw_vis(t_livewind *x) {
    if (x->component) x->component->attach();
    return nullptr;
}
void *lw_invis(t_livewind *x) {
    if (x->component) x->component->detach();
    return nullptr;
}
// Fills x, y, width, height, not left, top, right, bottom. Returns -1 on success and 0 without a
// component or array, as lw_setrect does.
long lw_getrect(t_livewind *x, double *r) {
    if (!x->component || !r) return 0;
    juce::Rectangle<int> b = x->component->getBounds();
    r[0] = b.getX();
    r[1] = b.getY();
    r[2] = b.getWidth();
    r[3] = b.getHeight();
    return -1;
}
long lw_setrect(t_livewind *x, double *r) {
    if (!x->component || !r) return 0;
    // These bounds last until the next updateBounds with a full set of device rectangles, which
    // replaces them.
    x->component->setBounds(int(round_coord(r[0])), int(round_coord(r[1])), int(round_coord(r[2])),
                            int(round_coord(r[3])));
    return -1;
}
void *lw_getassoc(t_livewind *x) { return x->owner; }
void *lw_getsyswind(t_livewind *x) {
    auto *peer = x->component ? x->component->getPeer() : nullptr;
    return peer ? peer->getNativeHandle() : nullptr;
}
void *lw_repaint(t_livewind *x) {
    if (x->component) x->component->repaint();
    return nullptr;
}
// Either output may be null, and both stay untouched when there is no component.
void *lw_screentocanvas(t_livewind *x, long sx, long sy, double *cx, double *cy) {
    if (!x->component) return nullptr;
    juce::Point<int> p = x->component->getLocalPoint(nullptr, juce::Point<int>(int(sx), int(sy)));
    if (cx) *cx = p.x;
    if (cy) *cy = p.y;
    return nullptr;
}
void *lw_canvastoscreen(t_livewind *x, double cx, double cy, long *sx, long *sy) {
    if (!x->component) return nullptr;
    juce::Point<int> p =
        x->component->localPointToGlobal(juce::Point<int>(int(round_coord(cx)), int(round_coord(cy))));
    if (sx) *sx = p.x;
    if (sy) *sy = p.y;
    return nullptr;
}
void *lw_getwind(t_livewind *x) { return x; }
void *lw_getcomponentpeer(t_livewind *x, juce::ComponentPeer **out) {
    if (out) *out = x->component ? x->component->getPeer() : nullptr;
    return nullptr;
}
void *lw_unselectdevice(t_livewind *x) {
    LiveDeviceComponent *c = x->component;
    // True also when a child of the component has the focus, so typing inside the view counts.
    if (!c || !c->hasKeyboardFocus(true)) return nullptr;
    // The host's window takes the focus back.
    if (x->windowhandle) {
        // Finds the host window only if it is a peer of this process's UI library. For a foreign
        // window the loop ends without a match and the focus is just given up below.
        for (int i = 0; i < juce::ComponentPeer::getNumPeers(); ++i) {
            auto *p = juce::ComponentPeer::getPeer(i);
            if (p && p->getNativeHandle() == x->windowhandle) {
                p->getComponent().grabKeyboardFocus();
                return nullptr;
            }
        }
    }
    c->giveAwayKeyboardFocus();
    return nullptr;
}

}  // namespace

// ---- LiveDeviceComponent ----
LiveDeviceComponent::LiveDeviceComponent(t_livewind *l, void *o) : livewind(l), owner(o) { setOpaque(true); }

LiveDeviceComponent::~LiveDeviceComponent() { detach(); }

// The component is marked opaque and so must cover all its pixels: alpha is fixed at 255, and
// white stands in when the owner or its four-value colour cannot be read.
void LiveDeviceComponent::paint(juce::Graphics &g) {
    juce::Colour c = juce::Colours::white;
    double rgba[4];
    if (owner && object_is_valid(owner) && object_attr_get(owner, gensym("bgcolor")) &&
        object_attr_getdouble_array(owner, gensym("bgcolor"), 4, rgba) == 4) {
        // Out-of-range values are clamped before scaling, and fractions are cut: 0.5 gives 127.
        auto byte = [](double v) { return uint8_t(std::clamp(v, 0.0, 1.0) * 255.0); };
        c = juce::Colour(byte(rgba[0]), byte(rgba[1]), byte(rgba[2]), uint8_t(255));
    }
    g.fillAll(c);
}

// Runs on focus moves among the children too, so the owner can get the same state twice in a row.
void LiveDeviceComponent::focusOfChildComponentChanged(FocusChangeType) {
    bool focused = hasKeyboardFocus(true);
    call(owner, "activate", reinterpret_cast<void *>(intptr_t(focused ? -1 : 0)));
}

double LiveDeviceComponent::nativeScale() const {
    if (auto *peer = getPeer()) return peer->getPlatformScaleFactor();
    if (auto *parent = getParentComponent())
        if (auto *peer = parent->getPeer()) return peer->getPlatformScaleFactor();
    return 1.0;
}

void LiveDeviceComponent::attach() {
    if (!owner) return;
    juce::Component *v = nullptr;
    call(owner, "getcomponent", &v);
    // A view is still held from an earlier attach. It is released first and the owner asked again,
    // since the earlier answer may not hold after the detach.
    if (v && v->isVisible() && view) {
        detach();
        v = nullptr;
        call(owner, "getcomponent", &v);
    }
    view = v;
    if (view) {
        // Fills the component for now; updateBounds replaces this when all eight device values are
        // known.
        view->setBounds(0, 0, getWidth(), getHeight());
        addAndMakeVisible(view);
        updateBounds();
        view->setVisible(true);
    }
    addToDesktop(0, livewind ? livewind->windowhandle : nullptr);
    // Repeated because the peer now exists: on a first attach the call above had no peer of its
    // own to ask, so the platform scale may differ from the one used there.
    updateBounds();
    // Without a host handle the component is not shown here.
    if (livewind && livewind->windowhandle) setVisible(true);
    call(owner, "seteventcontextparam", livewind);
}

// May be run repeatedly, as after invis and then the destructor: each step checks its own state.
// The view loses its parent but still belongs to the owner.
void LiveDeviceComponent::detach() {
    setVisible(false);
    if (isOnDesktop()) removeFromDesktop();
    if (view) {
        removeChildComponent(view);
        view = nullptr;
    }
}

// Converts host pixels by the native scale k. With k = 2 and rectangles {10, 20, 800, 600, 100,
// 50, 400, 300}, the component sits at 55, 35 with size 200 x 150, and the view inside it at -50,
// -25 with size 400 x 300, so just the clipped part shows. The zoom is sent even when fewer than
// eight values are set.
void LiveDeviceComponent::updateBounds() {
    if (!livewind) return;
    double k = nativeScale();
    if (k <= 0) k = 1;
    if (owner && object_is_valid(owner)) object_attr_setfloat(owner, gensym("zoomfactor"), livewind->scalefactor / k);
    if (livewind->devicerectcount < 8) return;
    const int32_t *r = livewind->devicerects;
    float fk = float(k);
    juce::Rectangle<float> comp((float(r[0]) + float(r[4])) / fk, (float(r[1]) + float(r[5])) / fk, float(r[6]) / fk,
                                float(r[7]) / fk);
    juce::Rectangle<float> inner(-float(r[4]) / fk, -float(r[5]) / fk, float(r[2]) / fk, float(r[3]) / fk);
    // Rounds outwards, so a fractional edge does not cut off part of the visible area.
    setBounds(comp.getSmallestIntegerContainer());
    if (view) view->setBounds(inner.getSmallestIntegerContainer());
}

t_livewind *livewind_new(void *owner) {
    // Class set-up comes before the object is made by name below.
    jwind_classinit();
    if (!owner) return nullptr;
    atom a;
    atom_setobj(&a, owner);
    return static_cast<t_livewind *>(object_new_typed(gensym("nobox"), gensym("livewind"), 1, &a));
}

namespace win {

void livewind_classinit() {
    // Later calls return here, so the class is registered once.
    if (g_class) return;
    class_record *c = class_new("livewind", as_method(&livewind_construct), as_method(&livewind_free),
                                long(sizeof(t_livewind)), nullptr, atomtype_gimme, 0);
    if (!c) return;
    class_obexoffset_set(c, long(offsetof(t_livewind, obex)));
    add_attr(c, "assoc", "object", 0x202, as_method(&assoc_get), nullptr);
    add_attr(c, "devicerects", "long", 0, as_method(&devicerects_get), as_method(&devicerects_set));
    add_attr(c, "scalefactor", "float64", 0, as_method(&scalefactor_get), as_method(&scalefactor_set));
    add_attr(c, "windowhandle", "object", 0, as_method(&windowhandle_get), as_method(&windowhandle_set));
    auto cant = [c](method m, const char *name) { class_addmethod(c, m, name, atomtype_cant, 0); };
    cant(as_method(&lw_scrollto), "scrollto");
    cant(as_method(&lw_iterate), "iterate");
    cant(as_method(&lw_notify), "notify");
    class_addmethod(c, as_method(&lw_close), "close", 0);
    cant(as_method(&lw_vis), "vis");
    cant(as_method(&lw_invis), "invis");
    cant(as_method(&lw_getrect), "getrect");
    cant(as_method(&lw_setrect), "setrect");
    cant(as_method(&lw_getassoc), "getassoc");
    cant(as_method(&lw_getsyswind), "getsyswind");
    cant(as_method(&lw_repaint), "repaint");
    cant(as_method(&lw_screentocanvas), "screentocanvas");
    cant(as_method(&lw_canvastoscreen), "canvastoscreen");
    cant(as_method(&lw_getwind), "getwind");
    cant(as_method(&lw_getcomponentpeer), "getcomponentpeer");
    cant(as_method(&lw_unselectdevice), "unselectdevice");
    class_register(gensym("nobox"), c);
    // Set last, so is_livewind and the constructor do not see a class that is half filled in.
    g_class = c;
}

}  // namespace win
}  // namespace kiv::shell
