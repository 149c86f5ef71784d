// The magnifier (see canvas/magnifier.h): the "magnifier" kernel object that
// follows its two views through their notifications, and the floating
// component that shows the second view clipped to a ring. Main thread only.
#include "views/canvas/magnifier.h"

#include <cmath>

#include "graphics/themes.h"
#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kiv/attribute.h"
#include "kiv/jpatcher.h"
#include "kiv/jpopupmenu.h"
#include "kiv/kiv.h"
#include "kiv/legacy.h"
#include "kiv/registration.h"
#include "views/canvas/clippedcomponent.h"
#include "views/canvas/patchercomponent.h"
#include "views/canvas/patcherviewport.h"
#include "views/patcherview.h"

namespace kiv::views {

namespace {

// Shows a second view of a patcher, enlarged, inside a round floating window. Mouse moves and
// drags, or the window's own position in mode 3, lead to lookAt, which finds the outermost canvas
// under a point, opens a second view of its patcher and has positionView centre that view on the
// point. The kernel object holds both views as attributes whose setters attach it to them, so
// their notifications return through magnifier_notify, which copies shared attributes across or
// closes the second view. closeView undoes this by detaching first and freeing the second view
// last.
class_record *g_class = nullptr;
t_magnifier *g_single = nullptr;
// A zero in either one makes toggle centre the window on the primary display instead of restoring
// the place.
double g_rememberedX = 0, g_rememberedY = 0;
// Setting an attribute on one view can send attr_modified back here for that view, and the flag
// stops this from copying the value to and fro.
bool g_syncing = false;  // an attribute copy is running

symbol *S(const char *s) { return gensym(s); }

// The names are interned symbols, so they can be compared by pointer. The loops in lookAt and
// syncAttribute repeat the length 4 and must change along with the array.
symbol *const *watched() {
    static symbol *names[4] = {S("presentation"), S("locked"), S("selectedboxes"), S("selectedlines")};
    return names;
}

// ---- the kernel object ------------------------------------------------------------------------------

void *magnifier_new() {
    auto *x = static_cast<t_magnifier *>(object_alloc(g_class));
    if (!x) return nullptr;
    x->patcherview = x->floatingpatcherview = nullptr;
    // The kernel object owns the component, while the component keeps x as a plain back pointer
    // for setting the two view attributes.
    x->component = new PatcherMagnifierComponent(x);
    return x;
}

void magnifier_free(t_magnifier *x) {
    // The component's destructor still clears both view attributes of x through closeView, so it
    // has to run while x can take attribute calls.
    delete x->component;
    x->component = nullptr;
}

// Stores an object attribute: anything but an object atom clears it; the
// magnifier detaches from the old object and attaches to the new one.
void set_view_field(t_magnifier *x, void **field, long ac, atom *av) {
    void *now = (ac != 0 && av && atom_gettype(av) == atomtype_obj) ? atom_getobj(av) : nullptr;
    // Setting the same object again returns here, which avoids a second attachment to it.
    if (now == *field) return;
    if (void *old = *field) {
        symbol *ns = nullptr, *name = nullptr;
        // Detaching needs the namespace and name under which the object is registered. If it is no
        // longer registered the lookup fails and the detach is skipped.
        if (object_findregisteredbyptr(&ns, &name, old) == KIV_ERR_NONE) object_detach(ns, name, x);
    }
    *field = now;
    // From here on the object's notifications arrive in magnifier_notify, which compares the
    // sender with the two stored fields.
    if (now) object_attach_byptr_register(x, now, S("nobox"));
}

kiv_err set_patcherview(t_magnifier *x, void *, long ac, atom *av) {
    set_view_field(x, &x->patcherview, ac, av);
    return KIV_ERR_NONE;
}

kiv_err set_floatingpatcherview(t_magnifier *x, void *, long ac, atom *av) {
    set_view_field(x, &x->floatingpatcherview, ac, av);
    return KIV_ERR_NONE;
}

void *magnifier_notify(t_magnifier *x, symbol *, symbol *msg, void *sender, void *data) {
    if (!sender || (sender != x->patcherview && sender != x->floatingpatcherview)) return nullptr;
    const bool fromSource = sender == x->patcherview;
    if (msg == S("attr_modified") && data) {
        auto *name = static_cast<symbol *>(object_method(data, S("getname")));
        // Any change of the source view's visibility closes the second view. The same change on
        // the second view goes on to syncAttribute, which ignores names outside the watched four.
        if (name == S("visible") && fromSource) {
            if (x->component) x->component->closeAndForget();
        } else if (x->component && name) {
            x->component->syncAttribute(name, fromSource);
        }
    } else if (msg == S("free")) {
        if (x->component) x->component->closeAndForget();
    }
    return nullptr;
}

void quit_task(void *) { magnifier_quit(); }

class_record *magnifier_class() {
    // The class is built once, and later calls return the stored record.
    if (g_class) return g_class;
    class_record *c = class_new("magnifier", as_method(&magnifier_new), as_method(&magnifier_free),
                                long(sizeof(t_magnifier)), nullptr, 0);
    class_addmethod(c, as_method(&magnifier_notify), "notify", atomtype_cant, 0);
    class_addattr(c, attr_offset_new("patcherview", S("object"), 0, nullptr, as_method(&set_patcherview),
                                     long(offsetof(t_magnifier, patcherview))));
    class_addattr(c, attr_offset_new("floatingpatcherview", S("object"), 0, nullptr,
                                     as_method(&set_floatingpatcherview),
                                     long(offsetof(t_magnifier, floatingpatcherview))));
    class_register(S("nobox"), c);
    g_class = c;
    g_rememberedX = g_rememberedY = 0;
    quittask_install(as_method(&quit_task), nullptr);
    return c;
}

// Without a valid owner the view may be magnified. An owner that lacks the allowmagnifier method
// refuses, and so does one that leaves allow at its initial 0.
bool view_answers_allow(void *view) {
    void *owner = object_attr_getobj(view, S("owner"));
    if (!owner || !object_is_valid(owner)) return true;
    if (!zgetfn(owner, S("allowmagnifier"))) return false;
    long allow = 0;
    object_method(owner, S("allowmagnifier"), &allow);
    return allow != 0;
}

void set_obj_attr(void *x, const char *name, void *value) {
    atom a;
    atom_setobj(&a, value);
    object_attr_setvalueof(x, S(name), 1, &a);
}

}  // namespace

// ---- settings button --------------------------------------------------------------------------------

void SettingsButtonComponent::mouseDown(const juce::MouseEvent &e) {
    if (listener) listener->settingsButtonClicked(e);
}

void SettingsButtonComponent::paint(juce::Graphics &g) {
    const float w = float(getWidth()), h = float(getHeight());
    juce::Path p;
    // A triangle pointing down, in proportion to the button: at 50 by 50 its corners are (10, 15),
    // (40, 15) and (25, 35).
    p.addTriangle(0.2f * w, 0.3f * h, 0.8f * w, 0.3f * h, 0.5f * w, 0.7f * h);
    g.setColour(kiv::themes::colour("toolbar_enabled_off"));
    g.fillPath(p);
}

// ---- the component ------------------------------------------------------------------------------------

PatcherMagnifierComponent::PatcherMagnifierComponent(t_magnifier *o) : owner(o) {
    // Both children must exist before setBounds below, because that calls resized, which uses
    // them. The button is added after the clip so that it lies above it.
    settingsButton = std::make_unique<SettingsButtonComponent>(this);
    clip = std::make_unique<ClippedToPathComponent>();
    addAndMakeVisible(clip.get());
    addAndMakeVisible(settingsButton.get());
    setAlwaysOnTop(true);
    setBounds(100, 100, 200, 200);
}

PatcherMagnifierComponent::~PatcherMagnifierComponent() {
    // Going through toggle also removes the global mouse listener, which would otherwise keep a
    // pointer to a deleted component.
    if (isOnDesktop()) toggle();
    closeView();
    // The clip goes after closeView, which uses it to let go of the second view's canvas.
    clip.reset();
}

// Being on the desktop is the on/off state, so no separate flag is kept.
void PatcherMagnifierComponent::toggle() {
    if (!isOnDesktop()) {
        setVisible(true);
        if (g_rememberedX != 0 && g_rememberedY != 0) {
            setTopLeftPosition(int(g_rememberedX), int(g_rememberedY));
        } else if (auto *d = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()) {
            setCentrePosition(d->userArea.getCentre());
        }
        addToDesktop(juce::ComponentPeer::windowIsTemporary | juce::ComponentPeer::windowIgnoresKeyPresses);
        // The global listener delivers mouse events from the application's other windows too, and
        // mouseMove depends on this to follow the cursor across patchers.
        juce::Desktop::getInstance().addGlobalMouseListener(this);
        updateView();
    } else {
        g_rememberedX = getScreenX();
        g_rememberedY = getScreenY();
        juce::Desktop::getInstance().removeGlobalMouseListener(this);
        removeFromDesktop();
        setVisible(false);
        closeView();
        sourceCanvas = nullptr;
    }
}

void PatcherMagnifierComponent::updateView() {
    lookAt(mode == 3 ? getScreenBounds().getCentre() : juce::Desktop::getMousePosition());
}

juce::Component *PatcherMagnifierComponent::componentAt(juce::Point<int> screen) const {
    auto &desktop = juce::Desktop::getInstance();
    // The desktop list runs from back to front, so counting down meets the frontmost window first.
    // The magnifier and its clip parts are skipped, or the search would find the magnifier itself.
    for (int i = desktop.getNumComponents(); --i >= 0;) {
        juce::Component *top = desktop.getComponent(i);
        if (!top || top == this || top == clip.get() || top == clip->getHolder() ||
            top == clip->getContentComponent() || !top->isVisible())
            continue;
        const auto local = top->getLocalPoint(nullptr, screen);
        // The first window containing the point ends the search, so a patcher behind another
        // window is not picked.
        if (top->contains(local)) return top->getComponentAt(local);
    }
    return nullptr;
}

void PatcherMagnifierComponent::lookAt(juce::Point<int> screen) {
    juce::Component *c = componentAt(screen);
    if (!c) return;
    // Staying over the same canvas moves the second view without building it again.
    if (c == sourceCanvas.getComponent()) {
        positionView(screen);
        return;
    }
    PatcherComponent *r = c->findParentComponentOfClass<PatcherComponent>();
    // A canvas may sit inside another one, so the climb goes on to the outermost and the whole
    // window's patcher is magnified.
    while (r)
        if (auto *outer = r->findParentComponentOfClass<PatcherComponent>()) r = outer;
        else break;
    if (r && r == sourceCanvas.getComponent()) {
        positionView(screen);
        return;
    }
    // Returning here or at the checks below leaves a second view that is already open as it was.
    if (!r || !r->getView() || r->getView() == magnifiedView) return;
    void *view = r->getView();
    if (!view_answers_allow(view)) return;
    if (object_attr_getsym(view, S("toolbarid")) == S("")) return;
    // openView reads sourceCanvas, so it must be set first.
    sourceCanvas = r;
    openView();
    positionView(screen);
    // Notifications report later changes alone, so the new view gets the source's current values
    // here.
    for (int i = 0; i < 4; i++) syncAttribute(watched()[i], true);
}

void PatcherMagnifierComponent::openView() {
    PatcherComponent *canvas = sourceCanvas.getComponent();
    void *view = canvas ? canvas->getView() : nullptr;
    jpatcher *patcher = canvas ? canvas->getPatcher() : nullptr;
    // closeView sets sourceView to null when it frees a second view, so the new source is stored
    // after it.
    closeView();
    if (!view || !patcher) return;
    sourceView = view;
    atom av[2];
    atom_setobj(av, patcher);
    atom_setsym(av + 1, S(""));
    magnifiedView = object_new_typed(S("nobox"), S("patcherview"), 2, av);
    if (t_patcherview *mv = as_view(magnifiedView); mv && mv->canvas) {
        if (auto *vp = mv->canvas->getViewport()) vp->clampToContent = false;
        object_attr_setlong(magnifiedView, S("enablehscroll"), 0);
        object_attr_setlong(magnifiedView, S("enablevscroll"), 0);
        clip->setContentComponent(mv->canvas);
        if (mv->canvas->getContent()) mv->canvas->getContent()->setWantsKeyboardFocus(false);
        object_attr_setlong(magnifiedView, S("visible"), 1);
    }
    if (owner) {
        // The attributes are set last, so the magnifier is not yet attached while the new view is
        // being set up and gets no notices from those steps.
        set_obj_attr(owner, "patcherview", sourceView);
        set_obj_attr(owner, "floatingpatcherview", magnifiedView);
    }
}

void PatcherMagnifierComponent::closeView() {
    // Clearing the attributes detaches the magnifier from both views, so freeing the second view
    // below does not come back as a "free" notice.
    if (owner) {
        set_obj_attr(owner, "patcherview", nullptr);
        set_obj_attr(owner, "floatingpatcherview", nullptr);
    }
    if (magnifiedView) {
        // The canvas leaves the clip before its view is freed, so that the clip does not hold on
        // to a component that may go with the view. The source view is merely forgotten, not
        // freed.
        if (clip) clip->setContentComponent(nullptr);
        void *mv = magnifiedView;
        magnifiedView = nullptr;
        object_free(mv);
        sourceView = nullptr;
    }
}

void PatcherMagnifierComponent::closeAndForget() {
    closeView();
    // Without this, lookAt would take the same canvas as already shown and just call positionView,
    // which does nothing without views.
    sourceCanvas = nullptr;
}

void PatcherMagnifierComponent::positionView(juce::Point<int> screen) {
    if (!sourceView || !magnifiedView) return;
    long ac = 0;
    atom *av = nullptr;
    double rw = 0, rh = 0;
    if (object_attr_getvalueof(sourceView, S("rect"), &ac, &av) == KIV_ERR_NONE && ac >= 4) {
        rw = atom_getfloat(av + 2), rh = atom_getfloat(av + 3);
    }
    // The attribute call allocates the atoms because av starts as null, and the caller has to free
    // them.
    if (av) sysmem_freeptr(av);
    const int W = getWidth(), H = getHeight();
    atom span[4];
    // The span adds half a window around the patcher, so points at its edge can be centred as
    // well. For a 200 by 200 window and a 600 by 400 source it is -100, -100, 800, 600.
    atom_setfloat(span, -W * 0.5);
    atom_setfloat(span + 1, -H * 0.5);
    atom_setfloat(span + 2, rw + W);
    atom_setfloat(span + 3, rh + H);
    object_attr_setvalueof(magnifiedView, S("minimumviewspan"), 4, span);
    jgraphics_point pt{0, 0};
    object_method(sourceView, S("screentocanvas"), reinterpret_cast<void *>(intptr_t(screen.x)),
                  reinterpret_cast<void *>(intptr_t(screen.y)), &pt);
    const int hw = W / 2, hh = H / 2;
    atom vis[4];
    // The visible area measures half the window and is centred on pt, which doubles the size. With
    // a 200 by 200 window and pt at (300, 200) it starts at (250, 150) and measures 100 by 100.
    atom_setfloat(vis, pt.x - hw * 0.5);
    atom_setfloat(vis + 1, pt.y - hh * 0.5);
    atom_setfloat(vis + 2, hw);
    atom_setfloat(vis + 3, hh);
    object_attr_setvalueof(magnifiedView, S("visiblecanvasrect"), 4, vis);
    repaint();
}

void PatcherMagnifierComponent::syncAttribute(symbol *attribute, bool fromSource) {
    bool known = false;
    for (int i = 0; i < 4; i++) known = known || watched()[i] == attribute;
    if (!known || !sourceView || !magnifiedView || g_syncing) return;
    g_syncing = true;
    void *from = fromSource ? sourceView : magnifiedView, *to = fromSource ? magnifiedView : sourceView;
    long ac = 0;
    atom *av = nullptr;
    if (object_attr_getvalueof(from, attribute, &ac, &av) == KIV_ERR_NONE) object_attr_setvalueof(to, attribute, ac, av);
    if (av) sysmem_freeptr(av);
    g_syncing = false;
}

void PatcherMagnifierComponent::settingsButtonClicked(const juce::MouseEvent &) {
    if (menuShowing) return;
    menuShowing = true;
    t_jpopupmenu *menu = jpopupmenu_create();
    jpopupmenu_setstandardstyle(menu, 1, 0, 0);
    jpopupmenu_additem(menu, 1, "Magnify Under Cursor", nullptr, mode == 1, 0, nullptr);
    jpopupmenu_additem(menu, 2, "Magnify Under Cursor (Alt Down)", nullptr, mode == 2, 0, nullptr);
    jpopupmenu_additem(menu, 3, "Magnify Under Magnifier", nullptr, mode == 3, 0, nullptr);
    const auto r = settingsButton->getScreenBounds();
    // The popup runs until the user is done, and the component may be deleted meanwhile, so self
    // is checked before a member is touched again.
    juce::Component::SafePointer<PatcherMagnifierComponent> self(this);
    const long chosen = jpopupmenu_popup_belowrect(menu, rect{double(r.getX()), double(r.getY()), double(r.getWidth()),
                                                             double(r.getHeight())},
                                                   0);
    jpopupmenu_destroy(menu);
    if (!self) return;
    // A result outside 1 to 3, or the mode already in use, changes nothing.
    if (chosen >= 1 && chosen <= 3 && chosen != mode) {
        mode = int(chosen);
        updateView();
    }
    menuShowing = false;
}

bool PatcherMagnifierComponent::onRing(juce::Point<float> p) const {
    // ringPath is a filled ellipse for contains, so this accepts the whole disc and the corner
    // handle, not just the outline. hitTest uses it too, which lets clicks in the other corners
    // pass through the window.
    return ringPath.contains(p, 1.0f) || handlePath.contains(p, 1.0f);
}

void PatcherMagnifierComponent::mouseMove(const juce::MouseEvent &e) {
    if (mode == 1 || (mode == 2 && e.mods.isAltDown())) lookAt(e.getScreenPosition());
}

void PatcherMagnifierComponent::mouseDown(const juce::MouseEvent &e) {
    // The event may come from another component through the global listener, so the point is
    // converted from screen coordinates.
    const auto p = getLocalPoint(nullptr, e.getScreenPosition()).toFloat();
    if (e.eventComponent == this && onRing(p)) {
        dragDisabled = false;
        dragStart = getPosition();
    } else {
        dragDisabled = e.eventComponent == this;
    }
}

void PatcherMagnifierComponent::mouseDrag(const juce::MouseEvent &e) {
    if (menuShowing) return;
    if (e.eventComponent == this) {
        if (dragDisabled) return;
        const auto d = e.getScreenPosition() - e.getMouseDownScreenPosition();
        // The offset is the total since the mouse went down, so it is added to the stored start:
        // from (100, 100), a drag by (30, -10) gives (130, 90).
        setTopLeftPosition(dragStart + d);
        if (mode == 3) updateView();
    } else {
        // While a button is held, drags arrive instead of moves, so a drag elsewhere is handled as
        // a move to keep the view following.
        mouseMove(e);
    }
}

bool PatcherMagnifierComponent::hitTest(int x, int y) { return onRing({float(x), float(y)}); }

void PatcherMagnifierComponent::resized() {
    const float w = float(getWidth()), h = float(getHeight());
    clip->setBounds(getLocalBounds());
    ringPath.clear();
    ringPath.addEllipse(5, 5, w - 10, h - 10);
    clip->setPath(ringPath);
    handlePath.clear();
    // Angles run clockwise from the top, so the arc goes from the right side to the bottom, and
    // the line to the corner makes a handle at the bottom right.
    handlePath.addCentredArc(w / 2, h / 2, (w - 10) * 0.5f, (h - 10) * 0.5f, 0, juce::MathConstants<float>::halfPi,
                             juce::MathConstants<float>::pi, true);
    handlePath.lineTo(w - 5, h - 5);
    handlePath.closeSubPath();
    const double half = getWidth() * 0.5;
    const double d = std::sqrt(std::pow(getHeight() * 0.5, 2) + half * half);
    // l is the side of the square that fits between circle and corner. At 200 by 200, d is about
    // 141.4, the gap 41.4 and l 29, so the button sits at (171, 171) and measures 14 by 14.
    const int l = int(std::lround(std::sqrt(std::pow(d - half, 2) * 0.5)));
    settingsButton->setBounds(getWidth() - l, getHeight() - l, l / 2, l / 2);
}

void PatcherMagnifierComponent::paint(juce::Graphics &g) {
    g.setColour(kiv::themes::colour("formatpalette_background"));
    g.strokePath(ringPath, juce::PathStrokeType(strokeWidth));
    g.fillPath(handlePath);
    g.strokePath(handlePath, juce::PathStrokeType(strokeWidth));
    // With no canvas chosen the disc is darkened to show that nothing is magnified.
    if (!sourceCanvas) {
        g.setColour(juce::Colours::black.withAlpha(juce::uint8(0x66)));
        g.fillPath(ringPath);
    }
}

// ---- the single magnifier ------------------------------------------------------------------------------

void magnifier_toggle() {
    if (!g_single) {
        // The class has to be registered before object_new can find it by name.
        magnifier_class();
        g_single = static_cast<t_magnifier *>(object_new(S("nobox"), S("magnifier")));
    }
    if (g_single && g_single->component) g_single->component->toggle();
}

t_magnifier *magnifier_single() { return g_single; }

void magnifier_quit() {
    // The object may have been freed elsewhere, hence the validity check. Resetting the pointer
    // lets a later toggle create a new one.
    if (g_single && object_is_valid(g_single)) object_free(g_single);
    g_single = nullptr;
}

}  // namespace kiv::views
