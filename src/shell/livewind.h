// The device window "livewind" (namespace "nobox"): a view shown inside a
// window of the outside sequencer host rather than in a window of its own.
// The host sets "windowhandle" (its native window, the parent), "devicerects"
// (device x, y, width, height, then the visible part: clip x, y, width,
// height; host pixels) and "scalefactor", and sends vis, invis and
// unselectdevice. LiveDeviceComponent is the child window that clips the
// view to the visible part and scales it to the host's pixel scale.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "kiv/kiv.h"

namespace kiv::shell {
class LiveDeviceComponent;
}

struct t_livewind {
    object_header header;
    void *obex;
    kiv::shell::LiveDeviceComponent *component;
    void *owner;
    int32_t devicerects[8];
    double scalefactor;
    void *windowhandle;
    int32_t devicerectcount;  // values of devicerects set so far
};

namespace kiv::shell {

class LiveDeviceComponent : public juce::Component {
public:
    LiveDeviceComponent(t_livewind *livewind, void *owner);
    ~LiveDeviceComponent() override;
    void paint(juce::Graphics &g) override;
    void focusOfChildComponentChanged(FocusChangeType cause) override;

    void attach();  // vis
    void detach();  // invis
    void updateBounds();
    // The native scale of the component (its peer's, or its parent's; 1 when none).
    double nativeScale() const;

    t_livewind *livewind;
    void *owner;
    juce::Component *view = nullptr;  // not owned
};

// object_new on "livewind" with the owner; null without one.
t_livewind *livewind_new(void *owner);

}  // namespace kiv::shell
