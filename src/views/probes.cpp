// Signal and event probes: two canvas listeners that show what travels on
// the cord under the mouse. The signal probe (with "probeenable" on) shows a
// bubble in which the audio engine's visualizers draw the cord's channels, a
// page of at most 16 at a time (Space and the arrow keys page and change the
// visualizer); the event probe (with "eventprobing" on) shows the last message
// that passed a message cord. A bubble never outlives its cord: leaving the
// cord or the cord's component going away fades it out. Main thread only.
#include <algorithm>
#include <cmath>

#include "app/preferences.h"
#include "graphics/graphics.h"
#include "graphics/themes.h"
#include "kernel/kernel.h"
#include "kernel/services.h"
#include "kiv/dictionary.h"
#include "kiv/jpatcher.h"
#include "kiv/kiv.h"
#include "kiv/sysmem.h"
#include "kiv/typedvalue.h"
#include "patcher/cordroute.h"
#include "patcher/model.h"
#include "shell/bubbles.h"
#include "shell/lookandfeel.h"
#include "views/canvas/patchercomponent.h"
#include "views/canvas/patchlinecomponent.h"
#include "views/canvas/probes.h"
#include "os/utf8string.h"

namespace kiv::views {

namespace {

constexpr int k_bubble_style = 1030;
// Serves two purposes: the signal bubble's repaint interval, and how long the mouse must rest on a
// message cord before the event bubble opens.
constexpr int k_tick_ms = 100;
// An upper limit only: a cord with 5 channels gets a bubble 5 rows high and no paging.
constexpr int k_per_page = 16;

// The symbols a hover uses, interned once: passing over cords stays cheap.
struct ProbeSymbols {
    symbol *signal = gensym("signal"), *multichannelsignal = gensym("multichannelsignal"),
           *startprobe = gensym("startprobe"), *getprobevalue = gensym("getprobevalue"),
           *endprobe = gensym("endprobe"), *exitprobe = gensym("exitprobe"),
           *eventprobe_start = gensym("eventprobe_start"), *eventprobe_stop = gensym("eventprobe_stop"),
           *eventprobe_getdata = gensym("eventprobe_getdata"), *box = gensym("box"),
           *nbl_matrix = gensym("nbl_matrix");
};
// The table is built on the first call rather than at program load, so gensym does not run before
// a probe needs it.
const ProbeSymbols &ps() {
    static const ProbeSymbols s;
    return s;
}

int g_visualizer = -1;  // read from the simple preferences on the first bubble
int g_ticks = 0;        // shared by every signal probe

int visualizer_index() {
    // A negative value means not read yet. A missing dictionary or key yields 0, which is cached
    // too, so the lookup is not repeated.
    if (g_visualizer < 0) {
        int64_t v = 0;
        dictionary *d = simpleprefs_dictionary();
        g_visualizer = d && dictionary_getlong(d, gensym("visualizer_index"), &v) == KIV_ERR_NONE ? int(v) : 0;
    }
    return g_visualizer;
}

// The cached value is set first, so the choice holds for later bubbles even when there is no
// preferences dictionary.
void set_visualizer_index(int v) {
    g_visualizer = v;
    if (dictionary *d = simpleprefs_dictionary()) dictionary_appendlong(d, gensym("visualizer_index"), v);
}

// Gives null for a null component, for a component that is not a cord, and for a cord whose object
// is no longer valid. Callers can therefore pass whatever they remembered and test only the
// result.
jpatchline *cord_of(juce::Component *c) {
    auto *pc = dynamic_cast<PatchlineComponent *>(c);
    jpatchline *l = pc ? pc->getPatchline() : nullptr;
    return l && object_is_valid(l) ? l : nullptr;
}

// A cord without a painter type counts as not a signal cord.
bool is_signal(jpatchline *l) {
    symbol *type = patchline_paintertype(l);
    return type && (type == ps().signal || type == ps().multichannelsignal);
}

// Fills four doubles from 0 to 1 in the order red, green, blue, alpha; out must have room for all
// four.
void colour_components(const juce::Colour &c, double *out) {
    out[0] = c.getFloatRed(), out[1] = c.getFloatGreen(), out[2] = c.getFloatBlue(), out[3] = c.getFloatAlpha();
}

// The probe's text in the console, posted by the cord's source object (its box without one).
void post_by_source(jpatchline *l, const juce::String &text) {
    void *box = l->box1 && object_is_valid(l->box1) ? l->box1 : nullptr;
    void *object = box ? jbox_get_object(box) : nullptr;
    // The text goes through "%s" because it can hold percent signs from a message, which must not
    // be read as format codes.
    object_post(object ? object : box, "%s", text.toRawUTF8());
}

// Accepts null. The bubble deletes itself after fading, so a caller must unhook it from everything
// beforehand and must not delete it.
void fade_out(juce::Component *c) {
    if (auto *b = dynamic_cast<shell::MyBubbleComponent *>(c)) b->fadeOutAndDelete();
}

}  // namespace

// ---- the signal bubble -------------------------------------------------------------------------------

SignalBubbleComponent::SignalBubbleComponent(int channels)
    : count(channels), perPage(std::min(channels, k_per_page)),
      font(shell::interface_family(), 10.0f, juce::Font::plain) {
    lineHeight = int(std::ceil(font.getHeight() + 2));
    visualizerCount = int(services().outside.visualizers_count());
}

bool SignalBubbleComponent::paged() const { return count > perPage; }

// The height uses perPage, not shown(), so the bubble keeps its size on a short last page. With 20
// channels it is 16 rows, 2 paging lines and the name line, 19 lines in all; with 5 channels it is
// 6 lines.
void SignalBubbleComponent::getContentSize(int &w, int &h) {
    w = width;
    h = lineHeight * perPage + (paged() ? 2 * lineHeight : 0) + lineHeight;
}

// Has to run again whenever first or the visualizer index changes; keyPressed does so after each
// key it handles.
void SignalBubbleComponent::activate() {
    services().outside.visualizers_activate(nullptr, visualizer_index(), first, count);
}

// The last page may be short: with 20 channels and first at 16, min(16, 4) gives 4 rows.
int SignalBubbleComponent::shown() const { return std::min(perPage, count - first); }

// first counts from zero and the text from one, so 20 channels with first at 16 read "17 - 20 of
// 20".
juce::String SignalBubbleComponent::pageLine() const {
    return juce::String(first + 1) + " - " + juce::String(first + shown()) + " of " + juce::String(count);
}

juce::String SignalBubbleComponent::nameLine() const {
    char name[512] = "";
    services().outside.visualizers_getname(nullptr, visualizer_index(), name, sizeof name);
    juce::String line = kiv::utf8_string(name);
    // The hint names the visualizer that the Down key would select, wrapping in the same way: with
    // 3 of them, index 2 is followed by 0. The test also keeps the remainder from dividing by
    // zero.
    if (visualizerCount > 1) {
        char next[512] = "";
        services().outside.visualizers_getname(nullptr, (visualizer_index() + 1) % visualizerCount, next, sizeof next);
        line += kiv::utf8_string(" (\xe2\x86\x93 ") + kiv::utf8_string(next) + ")";
    }
    return line;
}

void SignalBubbleComponent::paintContent(juce::Graphics &g, int w, int h) {
    g.saveState();
    g.addTransform(juce::AffineTransform::translation(3, 3));
    const int rows = shown();
    double audio[4], text[4];
    colour_components(themes::colour("audiocolor"), audio);
    const juce::Colour ink = themes::colour("kivwindow_posttext");
    colour_components(ink, text);
    // The wrapper draws into the same g and is destroyed before the text is drawn. If it can't be
    // created, the channel rows are left out but the text lines still appear.
    if (jgraphics *jg = jgraphics_create_forgraphics(g, juce::AffineTransform(), w, h)) {
        services().outside.visualizers_paintchannels(jg, first, rows, audio, text, width, h, lineHeight,
                                                     visualizer_index());
        jgraphics_destroy(jg);
    }
    g.setFont(font);
    // Starts below a full page even when fewer rows are drawn, so the text stays in place while
    // paging.
    int y = lineHeight * perPage;
    if (paged()) {
        g.setColour(ink);
        g.drawText(pageLine(), 0, y, w, lineHeight, juce::Justification::centredLeft, false);
        y += lineHeight;
        g.setColour(ink.withAlpha(juce::uint8(204)));
        g.drawText("Press Space for More", 0, y, w, lineHeight, juce::Justification::centredLeft, false);
        y += lineHeight;
    }
    g.setColour(ink.withAlpha(juce::uint8(204)));
    g.drawText(nameLine(), 0, y, w, lineHeight, juce::Justification::centredLeft, false);
    g.restoreState();
}

// Runs as a listener on the component that has the focus. Returning false passes a key on to it;
// Space and the arrows are consumed even when the cord has a single page.
bool SignalBubbleComponent::keyPressed(const juce::KeyPress &key, juce::Component *) {
    const int code = key.getKeyCode();
    if (code == juce::KeyPress::spaceKey || code == juce::KeyPress::rightKey) {
        if (paged()) {
            // With 40 channels first goes 0, 16, 32, and the next step, 48, is past the end and
            // returns to 0.
            first += perPage;
            if (first >= count) first = 0;
            repaint();
        }
    } else if (code == juce::KeyPress::leftKey) {
        if (paged()) {
            first -= perPage;
            // Stepping back from the start shows the last 16 channels as a full page: 40 channels
            // give 24, shown as "25 - 40". The result can't be negative, since paged() means count
            // is greater than perPage.
            if (first < 0) first = count - perPage;
            repaint();
        }
    } else if (code == juce::KeyPress::upKey || code == juce::KeyPress::downKey) {
        int v = visualizer_index() + (code == juce::KeyPress::upKey ? -1 : 1);
        // Wraps at both ends: with 3 visualizers, Down from 2 gives 0 and Up from 0 gives 2.
        if (visualizerCount > 0) {
            if (v < 0) v = visualizerCount - 1;
            if (v >= visualizerCount) v = 0;
        }
        set_visualizer_index(v);
        repaint();
    } else {
        return false;
    }
    activate();
    return true;
}

// ---- the signal probe -------------------------------------------------------------------------------

SignalProbePatcherComponentListener::SignalProbePatcherComponentListener(PatcherComponent *c) : canvas(c) {
    timer.set_callback([this] { tick(); });
}

SignalProbePatcherComponentListener::~SignalProbePatcherComponentListener() {
    // The timer's callback uses this object, so it is stopped before anything else is taken down.
    timer.stop();
    if (auto *b = bubble()) {
        // The listener list holds a plain pointer to the bubble, so the bubble must leave it
        // before it fades and deletes itself.
        if (keyTarget) keyTarget->removeKeyListener(b);
        fade_out(b);
    }
}

SignalBubbleComponent *SignalProbePatcherComponentListener::bubble() const {
    return dynamic_cast<SignalBubbleComponent *>(bubbleRef.getComponent());
}

// Expects leave() to have ended the previous probe, because bubbleRef and keyTarget are
// overwritten here without closing what they referred to.
void SignalProbePatcherComponentListener::patchlineEntered(PatcherComponent *c) {
    auto *pc = dynamic_cast<PatchlineComponent *>(c->hoverTarget);
    jpatchline *l = cord_of(pc);
    if (!l) return;
    // Other cords are asked for a probe value whatever the probeenable option says, and get no
    // bubble. Setting probeStarted lets leave() run its closing steps without one.
    if (!is_signal(l)) {
        probeStarted = true;
        // Preset to -1 so that a cord which fills in nothing reads as having no probe. For signal
        // cords the same message fills in a channel count instead, preset to 0.
        int32_t index = -1;
        object_method(l, ps().startprobe, &index);
        if (index == -1) return;
        int32_t value = 0;
        object_method(l, ps().getprobevalue, reinterpret_cast<void *>(intptr_t(index)), &value, nullptr);
        if (value != 0) probed = pc;
        return;
    }
    if (!app_options().probeenable) return;
    int32_t channels = 0;
    object_method(l, ps().startprobe, &channels);
    if (channels <= 0) return;
    probed = pc;
    auto *b = new SignalBubbleComponent(int(channels));
    bubbleRef = b;
    b->activate();
    b->setFadeTimes(250, 250);
    b->setCornerSize(6);
    b->setCompactInsets();
    b->setMinimumWidth(90);
    b->addToDesktop(k_bubble_style);
    b->setAlwaysOnTop(true);
    const juce::Point<int> at = juce::Desktop::getMousePosition();
    const juce::Point<int> mouse = c->getContent() ? c->getContent()->localPointToGlobal(
                                                         c->getContent()->getLocalPoint(nullptr, at))
                                                   : at;
    // An 8 by 8 square centred on the mouse serves as the target: a mouse at (100, 200) gives the
    // area from (96, 196) to (104, 204).
    b->placeNearPoint(mouse.x, mouse.y, juce::Rectangle<int>(mouse.x - 4, mouse.y - 4, 8, 8));
    b->fadeIn();
    // The bubble gets its keys by listening on the focused component, or on the canvas when
    // nothing has the focus. That component is remembered because the focus may have moved by the
    // time the listener is removed.
    juce::Component *focus = juce::Component::getCurrentlyFocusedComponent();
    if (!focus) focus = c;
    keyTarget = focus;
    focus->addKeyListener(b);
    timer.start(k_tick_ms);
}

void SignalProbePatcherComponentListener::tick() {
    SignalBubbleComponent *b = bubble();
    // The timer keeps running while the option is off, so drawing resumes if it is switched on
    // again before the mouse leaves.
    if (!app_options().probeenable || !b) return;
    // The counter runs 1, 2, 0, so refresh is set on one tick in three, about every 300 ms, while
    // the bubble repaints on each tick.
    g_ticks = (g_ticks + 1) % 3;
    b->refresh = g_ticks == 0;
    b->repaint();
}

void SignalProbePatcherComponentListener::leave() {
    timer.stop();
    // Null once the cord is gone. The messages to it are then skipped, but the bubble and the
    // remembered state are still cleared below.
    jpatchline *l = cord_of(probed.getComponent());
    // With the option switched off, the cord is told of the exit and can ask, through redraw, for
    // its component to be painted again.
    if (!app_options().probeenable && l) {
        char redraw = 0;
        object_method(l, ps().exitprobe, &redraw);
        if (redraw) probed->repaint();
    }
    if (bubble() || probeStarted) {
        if (l) object_method(l, ps().endprobe);
        if (auto *b = bubble()) {
            if (keyTarget) keyTarget->removeKeyListener(b);
            fade_out(b);
        }
        bubbleRef = nullptr;
        keyTarget = nullptr;
        probeStarted = false;
    }
    probed = nullptr;
}

void SignalProbePatcherComponentListener::componentRemoved(PatcherComponent *c) {
    // The callback names only the canvas, so the removed component is recognised by comparing the
    // canvas's hover target with the probed cord. Otherwise the probe goes on.
    if (c && probed && c->hoverTarget == probed.getComponent()) leave();
}

// ---- the event probe --------------------------------------------------------------------------------

EventProbePatcherComponentListener::EventProbePatcherComponentListener(PatcherComponent *c) : canvas(c) {
    // Read once, at construction. Without a patcher the namespace stays null, and patchlineEntered
    // then starts no probe.
    jpatcher *p = c ? c->getPatcher() : nullptr;
    classNamespace = p ? p->classnamespace : nullptr;
    timer.set_callback([this] { show(); });
}

EventProbePatcherComponentListener::~EventProbePatcherComponentListener() {
    timer.stop();
    fade_out(bubbleRef.getComponent());
}

juce::String EventProbePatcherComponentListener::probeText(void *cord) {
    symbol *s = nullptr;
    // Goes in as the capacity of buffer and is read afterwards as the number of atoms to show.
    long count = 10;
    atom buffer[10];
    atom *atoms = buffer;
    const long more = long(reinterpret_cast<intptr_t>(object_method(cord, ps().eventprobe_getdata, &s, &count,
                                                                      &atoms)));
    // The symbol stays null when the cord has no message to report.
    if (!s) return "no data";
    juce::String text;
    // For these three the selector adds nothing, so an int message 5 shows as "5", while a message
    // "set 5" keeps its selector.
    const bool plain = s == gensym("int") || s == gensym("float") || s == gensym("list");
    if (!plain) text = kiv::utf8_string(s->name);
    if (count > 0) {
        long size = 0;
        char *t = nullptr;
        if (atom_gettext(count, atoms, &size, &t, 0x42) == KIV_ERR_NONE && t) {
            if (!plain) text += " ";
            text += kiv::utf8_string(t);
            // The text was allocated by atom_gettext and is freed here once copied into the
            // string.
            sysmem_freeptr(t);
        }
    }
    // The return value is compared with the atoms delivered: 25 against 10 shows ten atoms
    // followed by " ...".
    if (more > count) text += " ...";
    return text;
}

void EventProbePatcherComponentListener::patchlineEntered(PatcherComponent *c) {
    if (!app_options().eventprobing) return;
    auto *pc = dynamic_cast<PatchlineComponent *>(c->hoverTarget);
    jpatchline *l = cord_of(pc);
    // Only message cords in patchers of the box namespace are probed.
    if (!l || classNamespace != ps().box || is_signal(l)) return;
    if (void *src = l->box1; src && object_is_valid(src)) {
        void *o = jbox_get_object(src);
        if (o && object_classname(o) == ps().nbl_matrix) return;
    }
    // Coming back to the cord already remembered shows the bubble at once, without the delay.
    if (probed.getComponent() == pc) {
        show();
        return;
    }
    probed = pc;
    timer.start(k_tick_ms);
}

void EventProbePatcherComponentListener::show() {
    // Makes the timer fire once per hover; it is started again when another cord is entered.
    timer.stop();
    jpatchline *l = cord_of(probed.getComponent());
    if (!l) return;
    const juce::String text = probeText(l);
    // Matched by eventprobe_stop in leave().
    object_method(l, ps().eventprobe_start);
    // The mouse is asked only when a bubble shows: passing over cords costs no window-system call.
    const juce::Point<int> at = juce::Desktop::getMousePosition();
    anchor = juce::Rectangle<int>(at.x - 4, at.y - 4, 8, 8);
    // The earlier bubble must be faded before bubbleRef is replaced, or nothing would be left to
    // close it.
    fade_out(bubbleRef.getComponent());
    auto *b = new shell::MyBubbleMessageComponent();
    bubbleRef = b;
    b->setFadeTimes(250, 250);
    b->setCornerSize(6);
    b->setCompactInsets();
    b->setMinimumWidth(20);
    b->addToDesktop(k_bubble_style);
    b->setAlwaysOnTop(true);
    b->setText(text);
    b->placeNearRect(anchor);
    b->fadeIn();
    if (auto *a = b->activityIndicator()) a->start();
    if (juce::ModifierKeys::currentModifiers.isAltDown()) post_by_source(l, text);
}

void EventProbePatcherComponentListener::patchlineMessageArrived(PatcherComponent *, juce::Component *cord) {
    auto *b = dynamic_cast<shell::MyBubbleMessageComponent *>(bubbleRef.getComponent());
    jpatchline *l = cord_of(probed.getComponent());
    // Messages are ignored until show() has made a bubble, and when they come from a cord other
    // than the probed one.
    if (!b || !l || cord != probed.getComponent()) return;
    // The callback carries no message content, so the text is fetched from the cord again. An
    // empty text leaves the previous one standing.
    const juce::String text = probeText(l);
    if (text.isEmpty()) return;
    b->setText(text);
    b->repaint();
    if (auto *a = b->activityIndicator()) a->start();
    if (juce::ModifierKeys::currentModifiers.isAltDown()) post_by_source(l, text);
}

void EventProbePatcherComponentListener::leave() {
    // Stopped first so that a delay still running can't open a bubble after the mouse has gone. In
    // that case eventprobe_stop is sent although show() never ran.
    timer.stop();
    if (jpatchline *l = cord_of(probed.getComponent())) object_method(l, ps().eventprobe_stop);
    fade_out(bubbleRef.getComponent());
    bubbleRef = nullptr;
    probed = nullptr;
}

void EventProbePatcherComponentListener::componentRemoved(PatcherComponent *c) {
    if (c && probed && c->hoverTarget == probed.getComponent()) leave();
}

}  // namespace kiv::views
