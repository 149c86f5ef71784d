// The tour holder: `TourHolderComponent` lays a tour stop's patcher view over
// the tour window's frame, dims everything but the holes of the stop's masks,
// slides in and out, and passes clicks in a hole to the toolbar item under it
// or to the mask. The `tourholder` object owns it and answers the patcher
// view's holder protocol.
#include <juce_gui_basics/juce_gui_basics.h>

#include <climits>
#include <cmath>
#include <memory>

#include "app/application.h"
#include "graphics/graphics.h"
#include "graphics/uitime.h"
#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kiv/attribute.h"
#include "kiv/dictionary.h"
#include "kiv/jpatcher.h"
#include "kiv/obex.h"
#include "snapshots/lessons/tour.h"
#include "views/toolbarcontrols.h"

namespace kiv::lessons {
namespace {

symbol *S(const char *t) { return gensym(t); }
// Object pointers kept from earlier calls are passed through here before use, so an object freed
// in the meantime reads as null.
void *valid(void *o) { return o && object_is_valid(o) ? o : nullptr; }

// The limits come before the cast because converting a double outside the range of int is
// undefined. Within the range the cast drops the fraction.
int clamp_int(double v) { return int(std::max<double>(INT_MIN, std::min<double>(INT_MAX, v))); }

juce::Rectangle<int> hole_pixels(const rect &r) {
    int left = clamp_int(std::floor(r.x)), top = clamp_int(std::floor(r.y));
    int right = clamp_int(std::ceil(r.x + r.width)), bottom = clamp_int(std::ceil(r.y + r.height));
    return {left, top, right - left, bottom - top};
}

// Left and top edges count as inside, right and bottom edges do not, so two holes that share an
// edge never both claim a point on it. The test uses the exact rectangle, not the rounded pixels
// of the painted hole.
bool inside(const rect &r, double px, double py) {
    return r.x <= px && px < r.x + r.width && r.y <= py && py < r.y + r.height;
}

}  // namespace

// Draws and listens for one tour stop. The content component and the kernel objects are borrowed;
// only the hole layer and the animation belong to this class. Everything it paints or hit-tests is
// read from the guide at that moment, so a new guide needs a repaint and no rebuild.
class TourHolderComponent : public juce::Component {
public:
    explicit TourHolderComponent(void *tourView) : tourView_(tourView) {
        setInterceptsMouseClicks(true, true);
        juce::Component *canvas = nullptr;
        if (valid(tourView)) object_method(tourView, S("patchercomponent"), &canvas);
        void *p = valid(tourView) ? patcherview_get_patcher(tourView) : nullptr;
        void *g = nullptr;
        // The guide is found through the patcher of the view. When there is no patcher or no such
        // entry, g stays null and the holder starts without a guide, which paints nothing and has
        // no holes.
        if (p) object_obex_lookup(p, S("__tourguide__"), &g);
        guide_ = static_cast<t_tourguide *>(valid(g));
        // Set before setContent puts the layer in the component tree, because the layer's hitTest
        // uses owner without a null test.
        holes_.owner = this;
        setContent(canvas);
    }
    ~TourHolderComponent() override { setContent(nullptr); }

    void setContent(juce::Component *c) {
        // The old content is detached, not deleted. Passing null therefore just lets go of the
        // canvas, as the destructor does.
        if (content_) removeChildComponent(content_);
        content_ = c;
        if (c) {
            c->setVisible(true);
            addAndMakeVisible(c);
        }
        // The layer over the holes stays in front of the content.
        if (holes_.getParentComponent() != this) addAndMakeVisible(holes_);
        holes_.toFront(false);
        // Swapping the content does not change the holder's size, so JUCE would not call this by
        // itself and the new content would stay unplaced.
        resized();
    }
    juce::Component *content() const { return content_; }
    void setGuide(t_tourguide *g) { guide_ = g; repaint(); }
    // Checks the pointer at each call, so callers must test for null even if an earlier call gave
    // a guide.
    t_tourguide *guide() const { return static_cast<t_tourguide *>(valid(guide_)); }

    void attachToFrame(void *view) {
        if (!valid(view)) return;
        // The view is recorded before its frame is asked for, so owner() and a later fitToFrame
        // work even when there is no frame yet.
        owner_ = view;
        juce::Component *frame = nullptr;
        object_method(view, S("getframecomponent"), &frame);
        if (!frame) return;
        frame->addAndMakeVisible(this);
        toFront(false);
        // The bounds must cover the frame before show runs, since the first animateIn takes them
        // as the rectangle to come to rest in.
        setBounds(0, 0, frame->getWidth(), frame->getHeight());
        resized();
        show();
    }
    void fitToFrame() {
        juce::Component *frame = nullptr;
        if (valid(owner_)) object_method(owner_, S("getframecomponent"), &frame);
        if (frame) setBounds(0, 0, frame->getWidth(), frame->getHeight());
        repaint();
    }
    void *owner() const { return valid(owner_); }

    // The view's `visible` tells its holder again: the flag stops the echo.
    void show() {
        // Setting the attribute below can come back here through holder_vis. The nested call ends
        // at this test, so one request starts one slide. hide uses the same flag.
        if (echo_) return;
        echo_ = true;
        if (valid(tourView_)) object_attr_setlong(tourView_, S("visible"), 1);
        echo_ = false;
        animateIn();
    }
    void hide(bool atOnce) {
        if (echo_) return;
        echo_ = true;
        if (valid(tourView_)) object_attr_setlong(tourView_, S("visible"), 0);
        echo_ = false;
        if (atOnce)
            setVisible(false);
        else
            animateOut();
    }

    // Slides from a strip one pixel wide at the side the direction names.
    void animateIn() {
        // The resting rectangle is kept from the first call on, because after a slide out the
        // current bounds are only a strip and could not serve as the target.
        const juce::Rectangle<int> r = target_.isEmpty() ? getBounds() : target_;
        target_ = r;
        t_tourguide *g = guide();
        if (!g || g->direction == 0) {
            setVisible(true);
            return;
        }
        // A positive direction grows from the left edge, a negative one from the right. For a
        // target at x 0 and 800 wide, the start is x 0 or x 799, each one pixel wide.
        juce::Rectangle<int> from = g->direction > 0 ? r.withWidth(1) : r.withLeft(r.getRight() - 1);
        // The strip is set before the component becomes visible, so the full size does not flash
        // up before the slide.
        setBounds(from);
        setVisible(true);
        slide(from, r);
    }
    void animateOut() {
        t_tourguide *g = guide();
        if (!g) return;
        const juce::Rectangle<int> r = getBounds();
        // Leaves on the side opposite to the entry: with a positive direction, 800 pixels from x 0
        // shrink to one pixel at x 799, so the stop appears to move on through the window.
        juce::Rectangle<int> to = g->direction > 0 ? r.withLeft(r.getRight() - 1) : r.withWidth(1);
        slide(r, to);
    }
    kiv::ui::Animation &animation() { return animation_; }

    void paint(juce::Graphics &g) override {
        t_tourguide *gd = guide();
        if (!gd) return;
        // Holes are taken out of the clip region first, so the fill that follows cannot reach
        // them. JUCE paints children after their parent, so the content lies over the dimming.
        for (const rect &hole : *gd->maskrects) g.excludeClipRegion(hole_pixels(hole));
        g.fillAll(jrgba_to_juce(gd->overlay));
    }

    void resized() override {
        // The content sits in the middle of the holder.
        if (content_) content_->setCentrePosition(getX() + getWidth() / 2, getY() + getHeight() / 2);
        // The layer covers the whole holder; its hitTest narrows it down to the holes.
        holes_.setBounds(getLocalBounds());
    }

    // A press in the holes: a toolbar control under it takes the gesture,
    // else the mask hears it.
    bool inAHole(juce::Point<int> p) const {
        t_tourguide *g = guide();
        // With no guide nothing counts as a hole, so the hole layer lets each click pass to the
        // content.
        if (!g) return false;
        for (const rect &hole : *g->maskrects)
            if (inside(hole, p.x, p.y)) return true;
        return false;
    }
    void mouseDown(const juce::MouseEvent &e) override {
        t_tourguide *g = guide();
        if (!g) return;
        // Both lists are copied because the calls in the loop run controls and masks, which may
        // change the guide's lists while they are being walked.
        const std::vector<rect> holes = *g->maskrects;
        const std::vector<void *> boxes = *g->maskboxes;
        // Rectangles and boxes are paired by index, and extra entries in the longer list are
        // ignored. The loop does not stop at the first match, so a press where holes overlap is
        // handled for each of them.
        for (size_t i = 0; i < holes.size() && i < boxes.size(); ++i) {
            if (!inside(holes[i], e.x, e.y)) continue;
            void *mask = valid(boxes[i]);
            if (!mask) continue;
            symbol *command = object_attr_getsym(mask, S("command"));
            if (command && *command->name) {
                // The screen position is taken while the holder is still showing, then used to
                // search the desktop once it is hidden. Left visible, the holder would itself be
                // the component found at that point.
                auto screen = localPointToGlobal(e.getPosition());
                setVisible(false);  // look beneath the holder
                juce::Component *c = kiv::desktop_findtoplevelcomponent(screen.x, screen.y,
                                                                         &kiv::views::toolbar_iscontrolcomponent);
                setVisible(true);
                if (c) {
                    // Remembered so that the drag and release of this gesture go to the same
                    // control, wherever the pointer moves.
                    forward_ = c;
                    c->mouseDown(e.getEventRelativeTo(c));
                    continue;
                }
            }
            double pt[2] = {double(e.x), double(e.y)};
            // Reached when the mask has no command or no toolbar control was found. A mask without
            // this method ignores the press. The point is in the holder's coordinates.
            if (method m = object_method_direct_getmethod(mask, S("toolbarmousedown")))
                reinterpret_cast<void *(*)(void *, void *, double *, long)>(m)(
                    object_method_direct_getobject(mask, S("toolbarmousedown")), g->stopview, pt, 0);
        }
    }
    void mouseDrag(const juce::MouseEvent &e) override {
        // The pointer turns null if the control is deleted during the gesture, and the drag is
        // then dropped.
        if (forward_) forward_->mouseDrag(e.getEventRelativeTo(forward_.getComponent()));
    }
    void mouseUp(const juce::MouseEvent &e) override {
        if (forward_) forward_->mouseUp(e.getEventRelativeTo(forward_.getComponent()));
        // Ends the gesture; without this, the next drag would go to the old control even if its
        // press had found none.
        forward_ = nullptr;
    }

private:
    // In front of the content: takes the clicks that land in a hole.
    struct HoleLayer : juce::Component {
        TourHolderComponent *owner = nullptr;
        // A false answer lets JUCE offer the click to the content behind, so the patcher stays
        // usable outside the holes.
        bool hitTest(int x, int y) override { return owner->inAHole({x, y}); }
        void mouseDown(const juce::MouseEvent &e) override { owner->mouseDown(e.getEventRelativeTo(owner)); }
        void mouseDrag(const juce::MouseEvent &e) override { owner->mouseDrag(e.getEventRelativeTo(owner)); }
        void mouseUp(const juce::MouseEvent &e) override { owner->mouseUp(e.getEventRelativeTo(owner)); }
    };

    // 600 ms, starting fast (speed 3) and coming to rest.
    void slide(juce::Rectangle<int> from, juce::Rectangle<int> to) {
        juce::Component::SafePointer<TourHolderComponent> self(this);
        animation_.start(600, [self, from, to](double t) {
            if (!self) return;
            // Cubic ease-out: halfway through, at t 0.5, eased is 1 - 0.125 = 0.875, so a width
            // going from 1 to 801 is already 701.
            double eased = 1.0 - std::pow(1.0 - t, 3.0);
            auto lerp = [eased](int a, int b) { return a + int(std::lround((b - a) * eased)); };
            self->setBounds(lerp(from.getX(), to.getX()), lerp(from.getY(), to.getY()),
                            std::max(1, lerp(from.getWidth(), to.getWidth())),
                            lerp(from.getHeight(), to.getHeight()));
        });
    }

    void *tourView_ = nullptr;
    void *owner_ = nullptr;
    // Borrowed, and not checked before use: whoever deletes the canvas must first call setContent
    // with null or another component.
    juce::Component *content_ = nullptr;
    void *guide_ = nullptr;
    juce::Component::SafePointer<juce::Component> forward_;
    HoleLayer holes_;
    juce::Rectangle<int> target_;
    juce::Rectangle<int> patcherRect_;
    kiv::ui::Animation animation_;
    bool echo_ = false;

public:
    juce::Rectangle<int> &patcherRect() { return patcherRect_; }
};

namespace {

// The component belongs to this object and is deleted in holder_free. The view is only referred
// to.
struct t_tourholder {
    object_header header;
    void *view;
    TourHolderComponent *component;
};

class_record *g_holder = nullptr;

kiv_err ownerview_set(t_tourholder *x, void *, long ac, atom *av) {
    if (ac < 1 || !av) return KIV_ERR_GENERIC;
    // An atom that is not an object is ignored and still reported as success; only an empty list
    // is an error.
    if (x->component && av[0].tag == atomtype_obj) x->component->attachToFrame(av[0].value.o);
    return KIV_ERR_NONE;
}

kiv_err ownerview_get(t_tourholder *x, void *, long *ac, atom **av) {
    // Memory is made only when the caller brings none; otherwise the value goes into the caller's
    // own atom.
    if (!*ac || !*av) {
        *av = static_cast<atom *>(sysmem_newptr(sizeof(atom)));
        if (!*av) return KIV_ERR_OUT_OF_MEMORY;
    }
    *ac = 1;
    atom_setobj(*av, x->component ? x->component->owner() : nullptr);
    return KIV_ERR_NONE;
}

void *holder_new(symbol *, long argc, atom *argv) {
    if (argc < 1 || !argv || argv[0].tag != atomtype_obj || !valid(argv[0].value.o)) return nullptr;
    auto *x = static_cast<t_tourholder *>(object_alloc(g_holder));
    if (!x) return nullptr;
    x->view = argv[0].value.o;
    // The component must exist before the dictionary is processed, because an ownerview entry in
    // it calls ownerview_set, which attaches the component at once.
    x->component = new TourHolderComponent(x->view);
    if (argc > 1 && argv[1].tag == atomtype_obj && valid(argv[1].value.o) &&
        object_classname(argv[1].value.o) == S("dictionary"))
        attr_dictionary_process(x, static_cast<dictionary *>(argv[1].value.o));
    return x;
}

void holder_free(t_tourholder *x) {
    if (x->component) {
        x->component->setContent(nullptr);
        delete x->component;
    }
    x->component = nullptr;
}

void *holder_zero(t_tourholder *) { return nullptr; }
void *holder_one(t_tourholder *) { return reinterpret_cast<void *>(1); }

void *holder_vis(t_tourholder *x) {
    if (!x->component) return nullptr;
    // The content's bounds are saved before the slide starts, so holder_getpatcherrect can answer
    // with them while the holder moves.
    if (juce::Component *c = x->component->content()) x->component->patcherRect() = c->getBounds();
    x->component->show();
    return nullptr;
}

void *holder_invis(t_tourholder *x) {
    if (!x->component) return nullptr;
    t_tourguide *g = x->component->guide();
    // Slides out only while a guide exists and is not closing; otherwise the holder vanishes at
    // once.
    x->component->hide(!g || g->closing);
    return nullptr;
}

void *holder_getrect(t_tourholder *x, double *r) {
    if (!r || !x->component) return nullptr;
    auto b = x->component->getBounds();
    r[0] = b.getX(), r[1] = b.getY(), r[2] = b.getWidth(), r[3] = b.getHeight();
    return nullptr;
}

void *holder_getpatcherrect(t_tourholder *x, double *r) {
    if (!r || !x->component) return nullptr;
    juce::Rectangle<int> b = x->component->patcherRect();
    // Before the first vis nothing has been saved, so the live bounds are used. With no content
    // either, all four values are zero.
    if (b.isEmpty())
        if (juce::Component *c = x->component->content()) b = c->getBounds();
    r[0] = b.getX(), r[1] = b.getY(), r[2] = b.getWidth(), r[3] = b.getHeight();
    return nullptr;
}

void *holder_focus(t_tourholder *x, juce::Component **out) {
    juce::Component *c = x->component;
    juce::Component *answer = c && c->getWantsKeyboardFocus() && c->isEnabled() ? c : nullptr;
    if (out) *out = answer;
    return answer;
}

void *holder_peer(t_tourholder *x, juce::ComponentPeer **out) {
    juce::ComponentPeer *peer = nullptr;
    if (x->component) {
        // A component inside a window has no native peer of its own, so the parent is asked. Null
        // means it is in no window.
        if (x->component->isOnDesktop())
            peer = x->component->getPeer();
        else if (auto *parent = x->component->getParentComponent())
            peer = parent->getPeer();
    }
    if (out) *out = peer;
    return peer;
}

void *holder_helpok(t_tourholder *, long *flag) {
    if (flag) *flag = 0;
    return nullptr;
}

void *holder_setguide(t_tourholder *x, void *guide) {
    if (x->component) x->component->setGuide(static_cast<t_tourguide *>(guide));
    return nullptr;
}

void *holder_fittoframe(t_tourholder *x) {
    if (x->component) x->component->fitToFrame();
    return nullptr;
}

}  // namespace

juce::Component *tourholder_component(void *holder) {
    // The class name is compared before the cast, since any other object would be read with the
    // wrong layout.
    return valid(holder) && object_classname(holder) == S("tourholder")
               ? static_cast<t_tourholder *>(holder)->component
               : nullptr;
}

void tourholder_classinit() {
    if (g_holder) return;
    g_holder = class_new("tourholder", as_method(&holder_new), as_method(&holder_free), long(sizeof(t_tourholder)),
                         nullptr, atomtype_gimme, 0L);
    // These methods take raw C pointers, not atoms, hence the one type for all of them.
    auto cant = [](method m, const char *name) { class_addmethod(g_holder, m, name, atomtype_cant, 0L); };
    cant(as_method(&holder_zero), "notify");
    cant(as_method(&holder_vis), "vis");
    cant(as_method(&holder_invis), "invis");
    cant(as_method(&holder_getrect), "getrect");
    cant(as_method(&holder_getpatcherrect), "getpatcherrect");
    cant(as_method(&holder_zero), "setrect");
    cant(as_method(&holder_focus), "getdefaultfocuscomponent");
    cant(as_method(&holder_peer), "getcomponentpeer");
    cant(as_method(&holder_one), "paintsbackground");
    cant(as_method(&holder_helpok), "helpok");
    cant(as_method(&holder_setguide), "setguide");
    cant(as_method(&holder_fittoframe), "fittoframe");
    class_addattr(g_holder, attribute_new("ownerview", S("object"), 0, as_method(&ownerview_get),
                                          as_method(&ownerview_set)));
    class_register(S("nobox"), g_holder);
}

}  // namespace kiv::lessons
