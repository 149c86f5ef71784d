// The audio toolbar controls: see toolbaraudio.h.
#include "views/toolbaraudio.h"

#include <cmath>
#include <cstdio>

#include "graphics/uitime.h"
#include "kernel/class_internal.h"
#include "kiv/attribute.h"
#include "kiv/attrstate.h"
#include "kiv/clock.h"
#include "kiv/itm.h"
#include "kiv/jpatcher.h"
#include "kiv/obex.h"
#include "kiv/qelem.h"
#include "kiv/registration.h"
#include "kiv/scheduler.h"
#include "kiv/themes.h"
#include "views/frame.h"
#include "views/patcherview.h"
#include "views/toolbar.h"

namespace kiv::views {

namespace {

// Interned names give the same symbol pointer for the same text, which is why the notify methods
// below can compare msg with a plain ==.
symbol *S(const char *s) { return gensym(s); }

// A theme colour; fallback when the theme lacks it.
juce::Colour theme(const char *name, juce::Colour fallback = juce::Colours::transparentBlack) {
    // The first component starts at -1 as a mark: a lookup that reports success but leaves the
    // array untouched still ends in the fallback.
    double on[4] = {-1, 0, 0, 0}, off[4];
    if (jcolor_getcolor(S(name), on, off) != 0 || on[0] < 0) return fallback;
    return juce::Colour::fromFloatRGBA(float(on[0]), float(on[1]), float(on[2]), float(on[3]));
}

// The view of the window the host item is in.
void *host_view(PatcherToolbarItemComponent *host) {
    // Null without host, toolbar or frame. The helpers below pass that null on, so callers need to
    // test only the last result.
    PatcherFrameComponent *f = host && host->toolbar ? host->toolbar->frame : nullptr;
    return f ? f->getCurrentPatcherview() : nullptr;
}

// The top-level patcher of the host's view.
void *host_top(PatcherToolbarItemComponent *host) {
    t_patcherview *v = as_view(host_view(host));
    void *p = v ? v->patcher : nullptr;
    return p ? jpatcher_get_toppatcher(p) : nullptr;
}

// The audio engine's mixer owner of a top-level patcher.
void *mixer_owner(void *top) {
    void *owner = nullptr;
    // A pointer found under the key is handed out only while its object is still valid. Null means
    // no mixer yet, and callers simply ask again later.
    if (!top || object_obex_lookup(top, S("##mixerpatcherowner##"), &owner) != KIV_ERR_NONE) return nullptr;
    return owner && object_is_valid(owner) ? owner : nullptr;
}

// The name of the attribute an "attr_modified" notification is about.
symbol *attribute_name(void *data) {
    return data ? static_cast<symbol *>(object_method(data, S("getname"))) : nullptr;
}

// Used by the power and transport controls, which leave right-button and Alt presses alone. The
// meter slider has its own test, because there an Alt-click sets the value to 100.
bool ignored_click(const juce::MouseEvent &e) { return e.mods.isRightButtonDown() || e.mods.isAltDown(); }

// Record must begin with a t_toolbarcontrol, since the new object is reached through a cast to it.
// Only that common part is filled in here; fields such as owner, gain and meter are tested for
// null later without being set first, so they need object_alloc to return cleared memory.
template <class Record>
Record *control_new(PatcherToolbarItemComponent *host, t_jcontrol *def, class_record *c) {
    auto *x = static_cast<Record *>(object_alloc(c));
    if (!x) return nullptr;
    auto *base = reinterpret_cast<t_toolbarcontrol *>(x);
    base->host = host;
    base->definition = def;
    base->component = nullptr;
    return x;
}

// Filled once by toolbar_audio_init; control_new cannot allocate a record before that.
class_record *g_power = nullptr, *g_transport = nullptr, *g_meter = nullptr;
// About 4.817. It makes slider value 100 a gain of 1 and 127 a gain of sqrt(10), or +10 dB. It
// stays 0 until toolbar_audio_init has run, so the curve functions must not be called earlier.
double g_curve = 0;  // p: ln(sqrt(10)) / ln(1.27)

// ---- audio power ----

struct t_toolbaraudiopower {
    t_toolbarcontrol c;
    // The mixer owner this control is attached to, or null. It is borrowed: the control detaches
    // from it but does not free it.
    void *owner;
};

void *power_new(PatcherToolbarItemComponent *host, t_jcontrol *def) {
    return control_new<t_toolbaraudiopower>(host, def, g_power);
}

// Looks the mixer owner up on first need and caches it. While there is none, each paint or click
// tries again, so a control made before the mixer picks it up later. Attaching is what brings the
// owner's messages to power_notify.
void *power_getowner(t_toolbaraudiopower *x) {
    if (x->owner) return x->owner;
    if (!x->c.host) return nullptr;
    if (void *owner = mixer_owner(host_top(x->c.host))) {
        object_attach_byptr_register(x, owner, S("nobox"));
        x->owner = owner;
    }
    return x->owner;
}

void *power_createcomponent(t_toolbaraudiopower *x, juce::Component **out) {
    auto *c = new ToolbarAudioPowerComponent(x->c.host, x, x->c.definition);
    x->c.component = c;
    if (out) *out = c;
    return c;
}

void *power_notify(t_toolbaraudiopower *x, symbol *, symbol *msg, void *sender, void *data) {
    // Messages from anything but the cached owner are dropped, which also covers the time when no
    // owner is known.
    if (!sender || sender != x->owner) return nullptr;
    if (msg == S("free")) {
        // Forgetting the dying owner keeps paint from reading it, and lets power_getowner find a
        // successor.
        object_detach_byptr(x, x->owner);
        x->owner = nullptr;
    } else if (msg == S("attr_modified") && attribute_name(data) == S("started") && x->c.component) {
        x->c.component->repaint();
    }
    return nullptr;
}

void power_free(t_toolbaraudiopower *x) {
    // The owner may have gone first, so it is tested before detaching.
    if (x->owner && object_is_valid(x->owner)) object_detach_byptr(x, x->owner);
    x->owner = nullptr;
}

// ---- transport ----

struct t_toolbartransport {
    t_toolbarcontrol c;
    // The transport followed, or null. A reference is held from transport_new to transport_free.
    itm *time;
    struct clock *beat;
    void *redraw;
};

// The transport's ticks now: the event's time while one runs, else the current ticks.
double transport_ticks(itm *t) {
    double e = itm_eventtime(t);
    // An event time of 0 is taken to mean that no event is running.
    return e != 0 ? e : itm_getticks(t);
}

// Runs at each beat and schedules the next one, so the control is redrawn once per beat instead of
// being polled. Drawing is left to the qelem. The redraw is requested before the state test, so
// the last tick after a pause still shows the stopped picture; then the chain ends until
// transport_tick is scheduled again.
void transport_tick(t_toolbartransport *x) {
    if (x->redraw) qelem_set(x->redraw);
    if (!x->time || !itm_getstate(x->time)) return;
    int32_t num = 4, den = 4;
    itm_gettimesignature(x->time, &num, &den);
    clock_fdelay2(x->beat, double(toolbartransport_delay(transport_ticks(x->time), den, itm_gettempo(x->time))), 0);
}

void transport_redraw(t_toolbartransport *x) {
    // The record exists before its component does, so a redraw may find none.
    if (x->c.component) x->c.component->repaint();
}

void *transport_new(PatcherToolbarItemComponent *host, t_jcontrol *def) {
    auto *x = control_new<t_toolbartransport>(host, def, g_transport);
    if (!x) return nullptr;
    t_patcherview *v = as_view(host_view(host));
    x->time = itm_getfromarg(v ? v->patcher : nullptr, S(""));
    if (x->time) {
        // The reference keeps the transport alive while x points to it, and the attachment brings
        // its "start" to transport_notify. transport_free undoes both.
        itm_reference(x->time);
        object_attach_byptr(x, x->time);
    }
    x->beat = clock_new_withscheduler(x, as_method(&transport_tick), scheduler_fromobject(x));
    x->redraw = qelem_new(x, as_method(&transport_redraw));
    return x;
}

void *transport_createcomponent(t_toolbartransport *x, juce::Component **out) {
    auto *c = new ToolbarTransportComponent(x->c.host, x, x->c.definition);
    x->c.component = c;
    if (out) *out = c;
    // A transport that is already running will send no "start" for this control, so the beat chain
    // is set off here.
    if (x->time && itm_getstate(x->time)) clock_fdelay2(x->beat, 0, 0);
    return c;
}

void *transport_notify(t_toolbartransport *x, symbol *, symbol *msg, void *, void *) {
    // Restarts the chain that transport_tick let end when the transport stopped.
    if (msg == S("start") && x->beat) clock_fdelay2(x->beat, 0, 0);
    return nullptr;
}

// Like the two getters below, returns its result and also stores it in out when given. Without a
// transport they report stopped, 4 beats to the bar and beat 1.
long transport_getstate(t_toolbartransport *x, long *out) {
    long s = x->time ? long(itm_getstate(x->time)) : 0;
    if (out) *out = s;
    return s;
}

long transport_getnum(t_toolbartransport *x, long *out) {
    int32_t num = 4, den = 4;
    if (x->time) itm_gettimesignature(x->time, &num, &den);
    if (out) *out = num;
    return num;
}

long transport_getbeat(t_toolbartransport *x, long *out) {
    int32_t bars = 0, beats = 1;
    double units = 0;
    // Beats count from 1, so paint subtracts one to get the start of the arc.
    if (x->time) itm_tickstobarbeatunits(x->time, transport_ticks(x->time), &bars, &beats, &units, 1);
    if (out) *out = beats;
    return beats;
}

void transport_setstate(t_toolbartransport *x, long on) {
    if (!x->time) return;
    if (on)
        itm_resume(x->time);
    else
        itm_pause(x->time);
}

void transport_free(t_toolbartransport *x) {
    // The clock and the qelem go before the transport, so no pending tick can use x->time after
    // its reference is given up.
    if (x->beat) object_free(x->beat);
    if (x->redraw) qelem_free(x->redraw);
    x->beat = nullptr, x->redraw = nullptr;
    if (x->time) {
        object_detach_byptr(x, x->time);
        itm_dereference(x->time);
        x->time = nullptr;
    }
}

// ---- meter and gain slider ----

struct t_toolbarmeterslider {
    t_toolbarcontrol c;
    // Borrowed from the patcher. The three objects below are made by meter_setup and freed by
    // meter_free.
    void *owner;
    void *global;
    void *gain;
    void *meter;
};

// Can be called again and again: each object is made only while its field is null, so a later call
// goes on where an earlier one had to stop. Nothing is made until the mixer owner exists, because
// its unique name identifies the output to the other objects.
void meter_setup(t_toolbarmeterslider *x) {
    if (!x->owner && x->c.host) x->owner = mixer_owner(host_top(x->c.host));
    if (!x->owner) return;
    symbol *name = object_attr_getsym(x->owner, S("uniquename"));
    if (!name) name = S("");
    if (!x->global) x->global = object_new_typed(S("nobox"), S("mixer_global"), 0, nullptr);
    if (x->global && !x->gain) {
        char gainname[512];
        // For an owner named "a" this gives "a.OutputGain". The same name goes to the gain control
        // and to the "patcher" message below, which ties the two together. Names too long for the
        // buffer are cut.
        std::snprintf(gainname, sizeof gainname, "%s.OutputGain", name->name);
        atom a;
        atom_setsym(&a, S(gainname));
        x->gain = object_new_typed(S("nobox"), S("mixer_gaincontrol"), 1, &a);
        if (x->gain) {
            atom args[5];
            atom_setsym(&args[0], name), atom_setsym(&args[1], S("audiooutput")), atom_setsym(&args[2], S("Output"));
            atom_setsym(&args[3], S("gaincontrol")), atom_setsym(&args[4], S(gainname));
            object_method_typed(x->global, S("patcher"), 5, args, nullptr);
            // Makes changes of the gain, wherever they come from, reach meter_notify.
            object_attach_byptr_register(x, x->gain, S("nobox"));
        }
    }
    if (x->global && !x->meter) {
        x->meter = object_new_typed(S("nobox"), S("mixer_audiometer"), 0, nullptr);
        if (x->meter) {
            atom args[3];
            atom_setsym(&args[0], name), atom_setsym(&args[1], S("audiooutput")), atom_setsym(&args[2], S("Output"));
            object_method_typed(x->meter, S("patcher"), 3, args, nullptr);
        }
    }
}

// Reads the linear gain; 0 without a gain control or when the attribute gives no value. The call
// allocates the atom array, so it is freed here.
double meter_getgain(t_toolbarmeterslider *x) {
    if (!x->gain) return 0;
    long n = 0;
    atom *av = nullptr;
    double g = 0;
    if (object_attr_getvalueof(x->gain, S("gain"), &n, &av) == KIV_ERR_NONE && n > 0 && av) g = atom_getfloat(av);
    if (av) sysmem_freeptr(av);
    return g;
}

void meter_setgain(t_toolbarmeterslider *x, double g) {
    if (!x->gain) return;
    atom a;
    atom_setfloat(&a, g);
    object_attr_setvalueof(x->gain, S("gain"), 1, &a);
}

void *meter_new(PatcherToolbarItemComponent *host, t_jcontrol *def) {
    return control_new<t_toolbarmeterslider>(host, def, g_meter);
}

void *meter_createcomponent(t_toolbarmeterslider *x, juce::Component **out) {
    auto *c = new ToolbarMeterSliderComponent(x->c.host, x, x->c.definition);
    x->c.component = c;
    if (out) *out = c;
    return c;
}

void *meter_notify(t_toolbarmeterslider *x, symbol *, symbol *msg, void *, void *data) {
    // The component is held by its base type, so the cast also covers the time before it is made.
    if (msg == S("attr_modified") && attribute_name(data) == S("gain"))
        if (auto *c = dynamic_cast<ToolbarMeterSliderComponent *>(x->c.component)) c->refreshFromGain();
    return nullptr;
}

void meter_free(t_toolbarmeterslider *x) {
    if (x->gain) {
        // Detached first, so that freeing the gain control does not notify a record that is itself
        // being freed.
        object_detach_byptr(x, x->gain);
        object_free(x->gain);
    }
    if (x->meter) object_free(x->meter);
    if (x->global) object_free(x->global);
    x->gain = x->meter = x->global = nullptr;
}

}  // namespace

// ---- the curve ----

double meterslider_gain(int value) { return std::pow(value / 100.0, g_curve); }

// Inverse of meterslider_gain, rounded down: gain 1 gives 100 and gain 0.5 gives 86. Zero and
// negative gains give 0 without reaching pow.
int meterslider_value(double gain) {
    return gain > 0 ? int(std::trunc(100 * std::pow(gain, 1 / g_curve))) : 0;
}

// Puts a peak in dB on the slider's scale: -6 dB gives 86 and 0 dB gives 100. Anything above 0 dB
// gets 4 more, so +0.1 dB jumps to 104 and an overload shows clearly. The result is held to
// 0..127; -200 dB ends at 0.
int meterslider_level(double db) {
    const double amplitude = std::pow(10.0, db * 0.05);
    const double v = 100 * std::pow(amplitude, 1 / g_curve) + (db > 0 ? 4 : 0);
    return std::clamp(int(std::trunc(v)), 0, 127);
}

// Milliseconds from tick t to the next beat, with 480 ticks to a quarter note. At t = 500 in 4/4
// and tempo 120 the next beat is at 960, so 460 ticks remain, which is 479 ms. Exactly on a beat
// the answer is a whole beat, not 0.
long toolbartransport_delay(double t, int denominator, double tempo) {
    const double beat = 480.0 * 4 / (denominator > 0 ? denominator : 4);
    // Keeps the division below from meeting a zero or negative tempo.
    if (tempo <= 0) tempo = 120;
    const double remaining = beat * (std::floor(t / beat) + 1) - t;
    const long delay = long(remaining / 480 * 60000 / tempo);
    return delay < 0 ? 0 : delay;
}

// ---- audio power component ----

ToolbarAudioPowerComponent::ToolbarAudioPowerComponent(PatcherToolbarItemComponent *h, void *o, t_jcontrol *d)
    : ToolbarControlComponent(h, o, d) {
    picture = toolbar_loadicon(S("icons/audiopower.svg"));
}

ToolbarAudioPowerComponent::~ToolbarAudioPowerComponent() = default;

// True when the top patcher isolates its audio or its mixer has an exclusive patcher. It only
// chooses between the local and the global audio colour.
bool ToolbarAudioPowerComponent::isIsolated() {
    void *top = host_top(host);
    if (top && object_attr_getlong(top, S("isolateaudio"))) return true;
    void *mixer = mixer_owner(top);
    return mixer && object_attr_getlong(mixer, S("exclusivepatcher"));
}

juce::Colour ToolbarAudioPowerComponent::stateColour() {
    // Fetched at every paint, so a changed theme shows at the next repaint.
    audioColour = theme("audiocolor");
    localAudioColour = theme("local_audiocolor");
    if (!isEnabled()) return getTrackColour();
    // Painting is also what first finds the mixer and attaches to it, so the control follows the
    // audio state without having been clicked.
    void *mixer = power_getowner(static_cast<t_toolbaraudiopower *>(owner));
    if (!mixer || !object_attr_getlong(mixer, S("started"))) {
        juce::Colour on, off;
        getStateColours(on, off);
        return off;
    }
    return isIsolated() ? localAudioColour : audioColour;
}

void ToolbarAudioPowerComponent::paint(juce::Graphics &g) {
    const juce::Colour state = stateColour();
    const juce::Colour back = getBackgroundColour();
    if (!picture) return;
    // Recolouring changes the drawable, so it is done on a copy: the picture must keep its black
    // and white for the next paint to replace.
    std::unique_ptr<juce::Drawable> copy = picture->createCopy();
    copy->replaceColour(juce::Colours::black, state);
    copy->replaceColour(juce::Colours::white, back);
    const float s = host ? host->iconSize : 16.0f;
    const float w = host ? float(host->getWidth()) : float(getWidth());
    const float hh = host ? float(host->getHeight()) : float(getHeight());
    // Centred by the host item's size: a 16 pixel icon in a 34 pixel item starts at 9.
    copy->drawWithin(g, {(w - s) / 2, (hh - s) / 2, s, s}, juce::RectanglePlacement::centred, 1.0f);
}

void ToolbarAudioPowerComponent::mouseDown(const juce::MouseEvent &e) {
    if (ignored_click(e)) return;
    auto *x = static_cast<t_toolbaraudiopower *>(owner);
    void *mixer = power_getowner(x);
    if (!mixer) return;
    const bool running = object_attr_getlong(mixer, S("started")) != 0;
    method fn = nullptr;
    // Switches through the mixer's own command, asking for the opposite of the current state. A
    // mixer without the command is left as it is.
    if (object_getcommand(mixer, S("audiopower"), &fn) == KIV_ERR_NONE && fn) {
        atom arg, result;
        atom_setlong(&arg, running ? 0 : 1);
        atom_setlong(&result, 0);
        method_as<command_method>(fn)(mixer, S("audiopower"), reinterpret_cast<void *>(1L), &arg, &result);
    }
    repaint();
}

// ---- transport component ----

void ToolbarTransportComponent::paint(juce::Graphics &g) {
    auto *x = static_cast<t_toolbartransport *>(owner);
    const float cx = float(getWidth()) * 0.5f, cy = float(getHeight()) * 0.5f;
    // At least one beat, because the step below divides by it.
    const long n = std::max(1L, transport_getnum(x, nullptr));
    const juce::Colour track = getTrackColour(), back = getBackgroundColour();
    juce::Colour on, fg;
    getStateColours(on, fg);
    const juce::PathStrokeType stroke(3.5f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt);
    juce::Path ring;
    ring.addCentredArc(cx, cy, 9.5f, 9.5f, 0, 0, juce::MathConstants<float>::twoPi, true);
    g.setColour(track);
    g.strokePath(ring, stroke);
    const bool running = transport_getstate(x, nullptr) != 0;
    if (running) {
        const long b = transport_getbeat(x, nullptr);
        const float step = juce::MathConstants<float>::twoPi / float(n);
        juce::Path arc;
        // Angles run clockwise from the top. In 4/4 each beat takes a quarter turn, so beat 2
        // fills the arc from 90 to 180 degrees.
        arc.addCentredArc(cx, cy, 9.5f, 9.5f, 0, float(b - 1) * step, float(b) * step, true);
        g.setColour(fg);
        g.strokePath(arc, stroke);
    }
    // Background lines from the centre cut the ring into one segment per beat. They come after the
    // arc so that they cut it too, and reach 24 pixels to pass the ring's outer edge at 11.25.
    g.setColour(back);
    for (long i = 0; i < n; ++i) {
        const float a = juce::MathConstants<float>::twoPi * float(i) / float(n);
        juce::Path line;
        line.startNewSubPath(cx, cy);
        line.lineTo(cx + 24 * std::sin(a), cy - 24 * std::cos(a));
        g.strokePath(line, juce::PathStrokeType(1.5f));
    }
    // The symbol is drawn last, over the point where the lines meet: two bars while running, a
    // triangle while stopped.
    g.setColour(fg);
    if (running) {
        g.fillRect(juce::Rectangle<float>(cx - 4, cy - 4, 2.5f, 8));
        g.fillRect(juce::Rectangle<float>(cx + 1.5f, cy - 4, 2.5f, 8));
    } else {
        juce::Path tri;
        tri.addTriangle(cx - 2.5f, cy - 4, cx + 4.5f, cy, cx - 2.5f, cy + 4);
        g.fillPath(tri);
    }
}

void ToolbarTransportComponent::mouseDown(const juce::MouseEvent &e) {
    if (ignored_click(e)) return;
    auto *x = static_cast<t_toolbartransport *>(owner);
    // Reads the transport itself rather than a remembered state, so the toggle is right even when
    // it was started elsewhere.
    transport_setstate(x, transport_getstate(x, nullptr) ? 0 : 1);
    repaint();
}

// ---- meter and gain slider component ----

struct ToolbarMeterSliderComponent::Ticker {
    ui::Timer timer;
};

ToolbarMeterSliderComponent::ToolbarMeterSliderComponent(PatcherToolbarItemComponent *h, void *o, t_jcontrol *d)
    : ToolbarControlComponent(h, o, d), object(o), ticker_(std::make_unique<Ticker>()) {
    // The callback holds this, so the destructor stops the timer before the members go.
    ticker_->timer.set_callback([this] { timerCallback(); });
    // Comes before the timer starts, because it makes the meter that the timer reads. If no mixer
    // exists yet, the ticks do nothing until a later refresh succeeds.
    refreshFromGain();
    ticker_->timer.start(33);
    repaint();
}

ToolbarMeterSliderComponent::~ToolbarMeterSliderComponent() { ticker_->timer.stop(); }

void ToolbarMeterSliderComponent::refreshFromGain() {
    auto *x = static_cast<t_toolbarmeterslider *>(object);
    meter_setup(x);
    setValue(meterslider_value(meter_getgain(x)));
}

bool ToolbarMeterSliderComponent::isIsolated() {
    void *top = host_top(host);
    if (top && object_attr_getlong(top, S("isolateaudio"))) return true;
    void *mixer = static_cast<t_toolbarmeterslider *>(object)->owner;
    // meter_setup caches the owner without attaching to it, so no message clears the pointer and
    // it is tested here before use.
    return mixer && object_is_valid(mixer) && object_attr_getlong(mixer, S("exclusivepatcher"));
}

void ToolbarMeterSliderComponent::enablementChanged() {
    // Enabling catches up with the gain and starts the timer. Disabling only repaints, in grey.
    if (isEnabled()) {
        refreshFromGain();
        ticker_->timer.start(33);
    }
    repaint();
}

void ToolbarMeterSliderComponent::timerCallback() {
    auto *x = static_cast<t_toolbarmeterslider *>(object);
    if (!x->meter) return;
    long n = 0;
    atom *av = nullptr;
    if (object_attr_getvalueof(x->meter, S("peakvalue"), &n, &av) != KIV_ERR_NONE) return;
    bool changed = false;
    for (int i = 0; i < 2; ++i) {
        // A channel without a value counts as -200 dB, which is level 0, so a single peak moves
        // only the first bar.
        const double db = i < n && av ? atom_getfloat(av + i) : -200.0;
        const int level = meterslider_level(db);
        if (level != levels[i]) {
            levels[i] = level;
            changed = true;
        }
    }
    if (av) sysmem_freeptr(av);
    // The timer fires about 30 times a second; repainting only when a level moved keeps a steady
    // or silent meter from redrawing.
    if (changed) repaint();
}

void ToolbarMeterSliderComponent::press(const juce::MouseEvent &e) {
    if (e.getNumberOfClicks() >= 2 || e.mods.isAltDown()) {
        // Value 100 is gain 1, so a double-click or Alt-click returns to unity.
        setValue(100);
    } else {
        const int h = getHeight();
        // The knob's travel leaves 8 pixels free at both ends. At height 34, y = 8 gives 127, y =
        // 17 gives 63 and y = 26 gives 0. The inner max keeps the clamp's limits in order when the
        // control is lower than 16 pixels.
        const int y = std::clamp(e.y, 8, std::max(8, h - 8));
        setValue(int(std::trunc(double(h - 16 - (y - 8)) / double(h - 16) * 127)));
    }
    meter_setgain(static_cast<t_toolbarmeterslider *>(object), meterslider_gain(value));
}

void ToolbarMeterSliderComponent::mouseDown(const juce::MouseEvent &e) {
    if (e.mods.isRightButtonDown() || !isEnabled()) return;
    press(e);
}

void ToolbarMeterSliderComponent::mouseDrag(const juce::MouseEvent &e) {
    if (e.mods.isRightButtonDown()) return;
    press(e);
}

void ToolbarMeterSliderComponent::mouseUp(const juce::MouseEvent &e) {
    if (e.mods.isRightButtonDown()) return;
    // The release of a double-click still carries the click count of 2, so it sets 100 again
    // instead of jumping to the mouse position.
    press(e);
}

void ToolbarMeterSliderComponent::paint(juce::Graphics &g) {
    const int w = getWidth(), h = getHeight();
    // Rounded down to whole cells of 4 pixels: height 34 gives 32, or 8 cells.
    const int H = h / 4 * 4;
    const int ax = int(std::trunc(w * 0.5 - 9)), bx = int(std::trunc(w * 0.5 + 2));
    g.setColour(getTrackColour());
    g.fillRect(ax, 0, 7, H);
    g.fillRect(bx, 0, 7, H);

    juce::Colour base = theme("audiocolor");
    if (isIsolated()) base = theme("local_audiocolor", base);
    // Moves a channel about 40 % of the way to white: 0 becomes 100 and 255 stays.
    auto lighten = [](juce::uint8 c) { return juce::uint8(std::trunc(255 - (255 - c) * 0.6060606)); };
    juce::Colour light(lighten(base.getRed()), lighten(base.getGreen()), lighten(base.getBlue()), base.getAlpha());
    juce::Colour low = base, mid = base, high = light;
    if (!isEnabled()) {
        // Takes the colour out and darkens what is left to about 71 %, so a disabled meter still
        // shows its levels.
        auto grey = [](juce::Colour c) {
            juce::Colour gc = c.withSaturation(0);
            auto m = [](juce::uint8 v) { return juce::uint8(std::trunc(v * 0.71428573)); };
            return juce::Colour(m(gc.getRed()), m(gc.getGreen()), m(gc.getBlue()), gc.getAlpha());
        };
        low = grey(base), mid = grey(base), high = grey(light);
    }
    const juce::Colour back = getBackgroundColour();
    // The heights of values 100 and 88 on the 0..127 scale, measured from the top. With H = 32
    // they are about 6.8 and 9.8, so the cells at 0 and 4 get the light colour.
    const double mark100 = H - H * 0.78740156, mark88 = H - H * 0.6929134;
    const int xs[2] = {ax, bx};
    for (int bar = 0; bar < 2; ++bar) {
        // Level 86 with H = 32 gives top = 11. A cell is lit only when its upper edge is at or
        // below top, so here the five cells from y = 12 down are lit.
        const int top = H - int(std::trunc(levels[bar] * H / 127.0));
        for (int k = 0; k < H / 4; ++k) {
            const int y = 4 * k;
            int s = 0;
            // Cells below the 100 mark are parted by a background line, and s moves their fill
            // down by one pixel to leave it visible. The cells above run together.
            if (y > mark100) {
                g.setColour(back);
                g.fillRect(xs[bar], y, 7, 1);
                s = 1;
            }
            if (y >= top) {
                g.setColour(y > mark88 ? low : y > mark100 ? mid : high);
                g.fillRect(xs[bar], y + s, 7, 4 - s);
            }
        }
    }
    // The knob shows only once a mixer is known, since there is no gain to set before.
    if (static_cast<t_toolbarmeterslider *>(object)->owner) {
        // The reverse of the mapping in press: 127 lies at 8 and 0 at h - 8. With h = 34, value
        // 100 puts the knob's centre at 11.
        const int Y = int(std::trunc((127 - value) * (h - 16) / 127.0 + 8));
        const int X = int(std::trunc(w / 2.0)) - 5;
        // A faint shadow, two pixels right and down, drawn first so that the knob covers most of
        // it.
        g.setColour(juce::Colours::black.withAlpha(juce::uint8(0x33)));
        g.fillEllipse(float(X + 2), float(Y - 3), 10, 10);
        juce::Colour on, off;
        getStateColours(on, off);
        g.setColour(off);
        g.fillEllipse(float(X), float(Y - 5), 10, 10);
    }
}

// ---- registration ----

void toolbar_audio_init() {
    // Registers the classes once; later calls return here.
    if (g_power) return;
    g_curve = std::log(std::sqrt(10.0)) / std::log(1.27);
    symbol *nobox = S("nobox");
    // Marks arguments that cannot be passed as atoms, here the host, definition and component
    // pointers, so these methods must be called directly with matching types.
    const long C = atomtype_cant;
    S("started"), S("isolateaudio"), S("exclusivepatcher");
    // The size given must be that of the whole record, because control_new casts what object_alloc
    // returns for this class to it.
    g_power = class_new("toolbaraudiopower", as_method(&power_new), as_method(&power_free),
                        long(sizeof(t_toolbaraudiopower)), nullptr, C, 0);
    class_addmethod(g_power, as_method(&power_createcomponent), "createcomponent", C, 0);
    class_addmethod(g_power, as_method(&power_notify), "notify", C, 0);
    class_register(nobox, g_power);

    g_transport = class_new("toolbartransport", as_method(&transport_new), as_method(&transport_free),
                            long(sizeof(t_toolbartransport)), nullptr, C, 0);
    class_addmethod(g_transport, as_method(&transport_createcomponent), "createcomponent", C, 0);
    class_addmethod(g_transport, as_method(&transport_notify), "notify", C, 0);
    class_addmethod(g_transport, as_method(&transport_getstate), "getstate", C, 0);
    class_addmethod(g_transport, as_method(&transport_getnum), "getnum", C, 0);
    class_addmethod(g_transport, as_method(&transport_getbeat), "getbeat", C, 0);
    class_addmethod(g_transport, as_method(&transport_setstate), "setstate", C, 0);
    class_register(nobox, g_transport);

    g_meter = class_new("toolbarmeterslider", as_method(&meter_new), as_method(&meter_free),
                        long(sizeof(t_toolbarmeterslider)), nullptr, C, 0);
    class_addmethod(g_meter, as_method(&meter_createcomponent), "createcomponent", C, 0);
    class_addmethod(g_meter, as_method(&meter_notify), "notify", C, 0);
    class_register(nobox, g_meter);
}

}  // namespace kiv::views
