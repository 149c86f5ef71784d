// What the window-system layers of this folder share: JUCE's display
// connection and Xlib's own entry points. Include after JUCE's GUI module,
// compiled with its X declarations on.
#pragma once

#include <dlfcn.h>

namespace kiv::xlayer {

// JUCE's display connection (opened if need be), or null without a display.
inline ::Display *juce_display() {
    auto *ws = juce::XWindowSystem::getInstance();
    return ws != nullptr ? ws->getDisplay() : nullptr;
}

// An entry point of the Xlib JUCE loaded, or null.
inline void *xlib_symbol(const char *name) {
    void *xlib = dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
    if (xlib == nullptr) xlib = dlopen("libX11.so.6", RTLD_LAZY);
    return xlib != nullptr ? dlsym(xlib, name) : nullptr;
}

// Xlib's converter from the wire form of an event (xEvent, left opaque here),
// and the setter of a type's converter, which answers the one it replaced.
using wire_fn = Bool (*)(::Display *, XEvent *, void *);
using set_wire_fn = wire_fn (*)(::Display *, int, wire_fn);

// The converter setter of the Xlib JUCE loaded, or null.
inline set_wire_fn wire_setter() { return reinterpret_cast<set_wire_fn>(xlib_symbol("XESetWireToEvent")); }

// What an event patch is installed with: JUCE's display and the converter
// setter. False (and nothing to install) when either is missing.
inline bool wire_patch_target(::Display **display, set_wire_fn *set) {
    *display = juce_display();
    if (*display == nullptr) return false;
    *set = wire_setter();
    return *set != nullptr;
}

}  // namespace kiv::xlayer
