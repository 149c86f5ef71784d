// Inlet and outlet assistance of a canvas: resting on an inlet or outlet of a
// box in an unlocked view puts a one-line connection hint in the Clue window
// at once and, after a short delay, a bubble beside the pin with the object's
// assistance text for it. The canvas reports pins only while unlocked, so a
// locked view shows nothing. Main thread only.
#include <cstdint>

#include "app/preferences.h"
#include "boxes/assist.h"
#include "graphics/themes.h"
#include "graphics/uitime.h"
#include "kiv/jbox.h"
#include "kiv/object.h"
#include "shell/bubbles.h"
#include "shell/cluewindow.h"
#include "views/canvas/boxcomponent.h"
#include "views/canvas/patchercomponent.h"
#include "os/utf8string.h"

namespace kiv::views {

namespace {

constexpr int k_first_delay_ms = 750;
constexpr int k_again_delay_ms = 200;
// How soon after entering a pin of a box another pin of the same box counts as
// "again": outlets are usually passed over quickly on the way to a drag.
constexpr uint32_t k_outlet_again_ms = 1000;
constexpr uint32_t k_inlet_again_ms = 2000;
// The bubble's window style: a borderless, always-on-top pointer window.
constexpr int k_bubble_style = 1030;

bool ctrl_held() { return juce::ModifierKeys::currentModifiers.isCtrlDown(); }
bool button_down() { return juce::ModifierKeys::currentModifiers.isAnyMouseButtonDown(); }
uint32_t now32() { return uint32_t(int64_t(ui::now_ms())); }

const char *hint(bool outlet, bool drawing) {
    if (drawing && button_down())
        return outlet ? "Release mouse button to connect to highlighted outlet"
                      : "Release mouse button to connect to highlighted inlet";
    if (drawing) return outlet ? "Click and drag to connect to highlighted outlet" : "Click to connect to highlighted inlet";
    return outlet ? "Click and drag to connect from the outlet" : "Drag to connect from this inlet";
}

void clear_clue() { jclue_settext(-1, "", ""); }

// Which side of the pin the bubble prefers while a cord is drawn, so that it
// does not cover the cord: 1 right (the cord comes from well left of the
// box), -1 left (the cord reaches past the box's left edge), 0 either.
int side_preference(PatcherComponent *c, const rect &box) {
    double left = 0, right = 0;
    if (!c->newPatchlineExtent(left, right)) return 0;
    if (left < box.x - 20) return 1;
    if (box.x < right) return -1;
    return 0;
}

}  // namespace

// An invisible child of the canvas that owns the bubble of one pin; deleting
// it fades the bubble out.
class AssistanceComponent : public juce::Component {
public:
    explicit AssistanceComponent(PatcherComponent *c) : canvas(c) {
        setInterceptsMouseClicks(false, false);
        if (canvas) canvas->addChildComponent(this, -1);
    }
    ~AssistanceComponent() override {
        if (auto *b = dynamic_cast<shell::MyBubbleComponent *>(bubble.getComponent())) b->fadeOutAndDelete();
        if (!app_options().assistance) clear_clue();
    }
    PatcherComponent *canvas;
    juce::Component::SafePointer<juce::Component> bubble;
};

AssistancePatcherComponentListener::AssistancePatcherComponentListener() {
    timer.set_callback([this] {
        timer.stop();
        if (pending) show();
    });
}

AssistancePatcherComponentListener::~AssistancePatcherComponentListener() {
    timer.stop();
    current.reset();
}

juce::Component *AssistancePatcherComponentListener::bubble() const {
    return current ? current->bubble.getComponent() : nullptr;
}

void AssistancePatcherComponentListener::dropCurrent() { current.reset(); }

void AssistancePatcherComponentListener::entered(PatcherComponent *c, bool outlet) {
    if (ctrl_held()) return;
    const uint32_t now = now32();
    const uint32_t window = outlet ? k_outlet_again_ms : k_inlet_again_ms;
    const bool again = lastBox && lastBox.getComponent() == c->hoverTarget && now - lastEnter < window;
    pending = c;
    timer.start(again ? k_again_delay_ms : k_first_delay_ms);
    lastBox = c->hoverTarget;
    lastEnter = now;
    jclue_settext(0, "connect", hint(outlet, drawing));
}

void AssistancePatcherComponentListener::outletEntered(PatcherComponent *c) { entered(c, true); }
void AssistancePatcherComponentListener::inletEntered(PatcherComponent *c) { entered(c, false); }

void AssistancePatcherComponentListener::outletLeft(PatcherComponent *) {
    // The pending canvas stays: a delay still running shows the bubble of
    // whatever pin is under the mouse when it ends, or nothing.
    dropCurrent();
    clear_clue();
}

void AssistancePatcherComponentListener::inletLeft(PatcherComponent *) {
    dropCurrent();
    clear_clue();
    pending = nullptr;
}

void AssistancePatcherComponentListener::connectionStarted(PatcherComponent *) {
    drawing = true;
    dropCurrent();
}

void AssistancePatcherComponentListener::connectionEnded(PatcherComponent *) {
    drawing = false;
    dropCurrent();
}

void AssistancePatcherComponentListener::show() {
    PatcherComponent *c = pending;
    if (c->isPresentation()) {
        dropCurrent();
        return;
    }
    const int kind = c->getHoverKind();
    auto *bc = dynamic_cast<BoxComponent *>(c->hoverTarget);
    if ((kind != 2 && kind != 3) || !bc || !bc->getBox() || !c->getCanvasComponent()) {
        dropCurrent();
        return;
    }
    current = std::make_unique<AssistanceComponent>(c);
    const bool outlet = kind == 3;
    const long index = c->hoverIndex;
    jbox *box = bc->getBox();
    auto *cc = c->getCanvasComponent();
    const CanvasTransform &t = *c->getTransform();

    // The box on screen and the centre of the pin, where the bubble points.
    const rect pr = box->patching_rect;
    const auto tl = cc->localPointToGlobal(t.canvasToCanvasComponent(pr.x, pr.y));
    const auto br = cc->localPointToGlobal(t.canvasToCanvasComponent(pr.x + pr.width, pr.y + pr.height));
    rect io{};
    jbox_get_ioletrect(box, index, &io, outlet ? 1 : 0);
    const auto pin = cc->localPointToGlobal(
        t.canvasToCanvasComponent(pr.x + io.x + io.width / 2, pr.y + io.y + io.height / 2));

    char text[k_assist_object_room] = "";
    char cold = 0;
    if (box->object) box_assist(box, outlet ? ASSIST_OUTLET : ASSIST_INLET, index, text, sizeof text, outlet ? nullptr : &cold);
    const char *pinColour = outlet ? "patcher_outlet" : cold ? "patcher_cool_inlet" : "patcher_hot_inlet";

    auto *b = new shell::MyBubbleMessageComponent();
    current->bubble = b;
    b->addToDesktop(k_bubble_style);
    b->setAlwaysOnTop(true);
    b->setFadeTimes(0, 0);
    b->setPinMarker(0.0f, float(3.0 * c->getZoom()), outlet ? 1 : 0, !outlet && cold);
    b->setSidePreference(side_preference(c, pr));
    const uint32_t fill = themes::argb("assistance_background");
    const juce::Colour ink(themes::argb("assistance_text"));
    const float k = 20.0f / 23.0f;
    const juce::Colour outline = juce::Colour::fromFloatRGBA(ink.getFloatRed() * k, ink.getFloatGreen() * k,
                                                             ink.getFloatBlue() * k, 1.0f);
    b->setColours(fill, fill, outline.getARGB());
    b->setTextColour(ink.getARGB());
    b->setCornerSize(4);
    b->setCentredAboveOrBelow(false);
    b->addActivityIndicator(0xFF282828u, themes::argb(pinColour), 1);
    if (!app_options().assistance) {
        // Bubbles are off: the text goes to the Clue window under the class name.
        b->setPaintingEnabled(false);
        symbol *cls = box->object ? object_classname(box->object) : nullptr;
        jclue_settext(0, cls ? cls->name : "", text);
    }
    b->setText(kiv::utf8_string(text));
    b->placeNearPoint(pin.x, pin.y, juce::Rectangle<int>(tl, br));
    b->fadeIn();
    if (auto *a = b->activityIndicator()) a->start();
}

}  // namespace kiv::views
