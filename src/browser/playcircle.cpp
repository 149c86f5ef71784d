// The play circle control and the `playcircle` box: `int 1` sweeps the ring
// over 15 seconds (150 ticks of 100 ms), `int 0` stops it.
#include "browser/playcircle.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "browser/resultclasses.h"
#include "graphics/graphics.h"
#include "kernel/class_internal.h"
#include "kiv/attribute.h"
#include "kiv/attrstate.h"
#include "kiv/clock.h"
#include "kiv/jbox.h"
#include "kiv/object.h"
#include "kiv/qelem.h"
#include "kiv/registration.h"
#include "kiv/symbol.h"
#include "kiv/themes.h"

namespace kiv {

namespace {
symbol *S(const char *s) { return gensym(s); }
// Draws the full track circle, and stands in for the ring colour when the theme lookup fails.
const juce::Colour kGrey(0xffa0a0a0);
}  // namespace

void PlayCircleComponent::paint(juce::Graphics &g) {
    const float w = float(getWidth()), h = float(getHeight());
    // The ring's diameters leave 1.5 pixels on each side so the stroke is not cut off: a 22 by 22
    // control gets a circle from 1.5 to 20.5.
    const float c = w - 3, e = h - 3;
    g.setColour(kGrey);
    g.drawEllipse(1.5f, 1.5f, c, e, 1.0f);
    double v = progress_;
    // An idle control (0) shows a closed ring like a finished one; otherwise the arc would be
    // empty. In between, 0.25 gives a quarter turn clockwise from the top.
    if (v == 0 || v >= 1) v = 1;
    double on[4] = {0, 0, 0, 0};
    juce::Colour colour = kGrey;
    // A return of 0 means the colour was found. The components are clamped first because
    // converting an out-of-range value to uint8 is undefined.
    if (jcolor_getcolor(S("toolbar_enabled_off"), on, nullptr) == 0)
        colour = juce::Colour(juce::uint8(std::clamp(on[0], 0.0, 1.0) * 255), juce::uint8(std::clamp(on[1], 0.0, 1.0) * 255),
                              juce::uint8(std::clamp(on[2], 0.0, 1.0) * 255),
                              juce::uint8(std::clamp(on[3], 0.0, 1.0) * 255.996));
    g.setColour(colour);
    juce::Path arc;
    arc.addCentredArc(c / 2 + 1.5f, e / 2 + 1.5f, c / 2, e / 2, 0, 0, float(v * juce::MathConstants<double>::twoPi),
                      true);
    g.strokePath(arc, juce::PathStrokeType(1.0f));
    const float x0 = 1.5f + 0.28f * w, y0 = 1.5f + 0.25f * h;
    // At 22 by 22 the icon area is 6.68 wide and 8 high. Below about 7 pixels wide or 6 high the
    // formula turns negative, hence the floor at 0.
    const float iw = std::max(0.0f, c - 0.56f * w), ih = std::max(0.0f, e - 0.5f * h);
    if (playing_) {
        // Two bars of 40% each leave a 20% gap for the pause sign.
        g.fillRect(x0, y0, 0.4f * iw, ih);
        g.fillRect(x0 + 0.6f * iw, y0, 0.4f * iw, ih);
    } else {
        juce::Path tri;
        tri.addTriangle(x0 + 0.1f * iw, y0, x0 + iw, y0 + ih / 2, x0 + 0.1f * iw, y0 + ih);
        g.fillPath(tri);
    }
}

// The flag flips before the owner is told, so an owner that queries the component during the
// message sees the new state. "resume" carries the component's ID and pointer, "pause" carries
// neither. Without an owner only the icon changes.
void PlayCircleComponent::mouseDown(const juce::MouseEvent &) {
    playing_ = !playing_;
    repaint();
    if (!owner_) return;
    if (playing_)
        object_method(owner_, S("resume"), S(getComponentID().toRawUTF8()), static_cast<juce::Component *>(this));
    else
        object_method(owner_, S("pause"), nullptr, nullptr);
}

void PlayCircleComponent::mouseUp(const juce::MouseEvent &) { repaint(); }

void PlayCircleComponent::reset() {
    if (playing_) {
        playing_ = false;
        repaint();
    }
    if (progress_ != 0) {
        progress_ = 0;
        repaint();
    }
}

// Changes the icon without messaging the owner and keeps the progress, unlike a click or stop().
void PlayCircleComponent::setPlaying(bool on) {
    if (on == playing_) return;
    playing_ = on;
    repaint();
}

void PlayCircleComponent::stop() {
    playing_ = false;
    progress_ = 0;
    repaint();
}

// ---- the box ----

struct t_playcircle {
    jbox box;
    // Goes null by itself when the component is deleted, so every use has to test getComponent().
    juce::Component::SafePointer<PlayCircleComponent> *component;  // the patcher view owns it
    void *watchedview;
    struct clock *clock;
    void *qelem;
    // Kept apart from the component's copy, so the sweep advances even with no view; show()
    // carries it over.
    double progress;
};

namespace {

class_record *g_class = nullptr;

// Leaves the progress where it is, which lets a later nonzero int carry on from that point.
void stop(t_playcircle *x) {
    if (PlayCircleComponent *c = x->component->getComponent()) c->setPlaying(false);
    clock_unset(x->clock);
}

// Each call schedules the next, so the sweep ends simply by not rearming the clock. Drawing is
// left to show() through the queue element.
void tick(t_playcircle *x) {
    x->progress += 1.0 / 150.0;
    // 150 additions of 1/150 fall a rounding short of 1: the 150th tick ends the sweep.
    if (x->progress > 1 - 1e-9) x->progress = 1;
    qelem_set(x->qelem);
    if (x->progress < 1) clock_fdelay(x->clock, 100);
}

void show(t_playcircle *x) {
    PlayCircleComponent *c = x->component->getComponent();
    if (c && c->progress() != x->progress) {
        c->setProgress(x->progress);
        c->repaint();
    }
    // The finished sweep returns the icon to play, but progress stays at 1 until the next start.
    if (x->progress >= 1) stop(x);
}

void *playcircle_new(symbol *, long argc, atom *argv) {
    dictionary *d = object_dictionaryarg(argc, argv);
    if (!d) return nullptr;
    auto *x = static_cast<t_playcircle *>(object_alloc(g_class));
    if (!x) return nullptr;
    if (jbox_new(&x->box, 0x43, argc, argv) != KIV_ERR_NONE) {
        freeobject(x);
        return nullptr;
    }
    x->box.object = x;
    x->component = new juce::Component::SafePointer<PlayCircleComponent>();
    x->watchedview = nullptr;
    x->progress = 0;
    x->clock = clock_new(x, reinterpret_cast<method>(&tick));
    x->qelem = qelem_new(x, reinterpret_cast<method>(&show));
    attr_dictionary_process(x, d);
    jbox_ready(&x->box);
    return x;
}

void playcircle_free(t_playcircle *x) {
    // Neither the clock nor the queue element may run after the box.
    if (x->clock) {
        clock_unset(x->clock);
        object_free(x->clock);
    }
    if (x->qelem) qelem_free(x->qelem);
    if (x->watchedview) object_detach_byptr(x, x->watchedview);
    delete x->component;
    jbox_free(&x->box);
}

void *m_notify(t_playcircle *x, symbol *s, symbol *msg, void *sender, void *data) {
    // Forgets a view that is being freed, so playcircle_free does not detach from a dead pointer.
    if (msg == S("free") && sender && sender == x->watchedview) x->watchedview = nullptr;
    return reinterpret_cast<void *>(intptr_t(jbox_notify(&x->box, s, msg, sender, data)));
}

void *m_vis(t_playcircle *x, void *view) {
    resultview_watch(x, &x->watchedview, view);
    return nullptr;
}

void *m_invis(t_playcircle *x, void *view) {
    resultview_unwatch(x, &x->watchedview, view);
    return nullptr;
}

// Nothing to release here, since the view owns the component and the safe pointer clears itself.
void *m_nothing(t_playcircle *) { return nullptr; }

void *m_newpatcherview(t_playcircle *x, void *view) {
    if (view && zgetfn(view, S("getcomponent"))) object_method(view, S("getcomponent"));
    auto *c = new PlayCircleComponent(x);
    c->setVisible(true);
    // Handing the component over comes before storing it; from then on the box follows only the
    // newest view's component.
    if (view && zgetfn(view, S("setcontainedcomponent")))
        object_method(view, S("setcontainedcomponent"), x, static_cast<juce::Component *>(c));
    *x->component = c;
    c->reset();
    return nullptr;
}

// Zero pauses and any other value starts or continues. Stopped after 75 ticks, the progress is
// about 0.5 and the next start needs 75 more ticks, or 7.5 seconds; a finished sweep begins again
// from 0.
void *m_int(t_playcircle *x, long n) {
    if (!n) {
        stop(x);
        return nullptr;
    }
    PlayCircleComponent *c = x->component->getComponent();
    if (c && !c->playing()) c->setPlaying(true);
    if (x->progress >= 1) x->progress = 0;
    clock_fdelay(x->clock, 100);
    return nullptr;
}

}  // namespace

PlayCircleComponent *playcircle_component(void *box) {
    auto *x = static_cast<t_playcircle *>(box);
    return x ? x->component->getComponent() : nullptr;
}

double playcircle_progress(void *box) { return box ? static_cast<t_playcircle *>(box)->progress : 0; }

void playcircle_install() {
    // A repeated call does nothing. The class pointer is set last, once registration is done, and
    // playcircle_new allocates from it.
    if (g_class) return;
    class_record *c = class_new("playcircle", as_method(&playcircle_new), as_method(&playcircle_free),
                                long(sizeof(t_playcircle)), nullptr, atomtype_gimme, 0);
    if (!c) return;
    c->flags |= CLASS_FLAG_NEWDICTIONARY;
    jbox_initclass(c, 0);
    auto cant = [c](method m, const char *name) { class_addmethod(c, m, name, atomtype_cant, 0); };
    cant(as_method(&m_notify), "notify");
    cant(as_method(&m_vis), "patcherview_vis");
    cant(as_method(&m_invis), "patcherview_invis");
    cant(as_method(&m_newpatcherview), "newpatcherview");
    cant(as_method(&m_nothing), "freepatcherview");
    class_addmethod(c, as_method(&m_int), "int", atomtype_long, 0);
    class_attr_addattr_parse(c, S("patching_rect"), "default", S("float64"), 0, "0. 0. 22. 22.");
    class_register(S("box"), c);
    g_class = c;
}

}  // namespace kiv
