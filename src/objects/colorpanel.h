// The colour panel: one `colorpanel` object for the process owning the Colors
// window (a locked patcher whose only box, `colorselector`, hosts a
// ColourSelectorWithSwatches). A colour chosen there goes to the client that
// holds the panel (a `colorproxy`, which turns the stream of changes into
// gesture phases for its owner), or, with no client, to the selected boxes
// and cords of the active patcher window as one undo step "colorchange".
//
// Clients: a colour well makes a proxy with `colorproxy_new`; from its
// `picker` message (unless dialogs are suppressed for testing) mode 1 calls
// `colorpanel_enable(proxy, colour, 1)`, mode 0 `colorpanel_setclientcolor`
// (only the client holding the panel updates it), and releasing the proxy
// `colorpanel_enable(proxy, nullptr, 0)` before freeing it. The proxy's
// callback receives (owner, phase, colour):
//   1 the first change of a gesture, 2 a further change, 3 the gesture ended
//   (the mouse button went up; no colour), 4 the panel was taken away (no colour).
// Data-view colour cells make a `colorcomponentproxy` for the popup they open.
// Main thread only.
#pragma once

#include <cstdint>

#include "kiv/jrgba.h"

namespace kiv {

// Class start-up (slot "colorpanel, colorproxy, colorselector"): the three
// classes and the one panel.
void colorpanel_install();
// The panel, or null before the start-up.
void *colorpanel_get();

// With a colour: the client takes the panel (the previous one is told
// "paneldetaching" and let go), the panel takes the colour and, with show,
// the window is shown. With null: the client lets go of the panel.
void colorpanel_enable(void *client, const jrgba *colour, long show);
void colorpanel_show();
// The client that holds the panel has a new colour: the selector shows it.
void colorpanel_setclientcolor(void *client, const jrgba *colour);
// A patcher view's selection changed: with the window shown and no client,
// the selector shows the selection's colour.
void colorpanel_followselection(void *patcherview);
// The mouse-track timer: every 100 ms while armed it checks the left mouse
// button; when it is up the clients hear "colormouseup".
void colorpanel_starttracking();
void colorpanel_stoptracking();
// The Colors window's patcher, or null; whether it was shown; the client.
void *colorpanel_window();
bool colorpanel_shown();
void *colorpanel_client();

// ---- colorproxy ----
using colorproxy_callback = void (*)(void *owner, long phase, const jrgba *colour);
// A proxy in phase 1; freed with object_free.
void *colorproxy_new(colorproxy_callback callback, void *owner);

// ---- colorcomponentproxy ----
// What a data-view colour cell does for the proxy of the popup it opened.
class ColorComponentProxyCell {
public:
    virtual ~ColorComponentProxyCell() = default;
    // "colorchange": a colour (four doubles) or a fill dictionary from the popup.
    virtual void proxyApply(void *data, bool inTransaction) = 0;
    virtual void proxyBeginEdit() = 0;
    virtual void proxyEndEdit() = 0;
    // "popuphiding": finish the edit and free the popup the data view holds.
    virtual void proxyPopupHiding() = 0;
    // A mouse down on the click screen: close the popup.
    virtual void proxyClosePopup() = 0;
    // The popup object was freed: forget it.
    virtual void proxyPopupFreed() = 0;
};

// Registers the class `colorcomponentproxy` (called when the colour cells are set up).
void colorcomponentproxy_install();
void *colorcomponentproxy_new(ColorComponentProxyCell *cell);
// When its popup last hid (ms on the popup clock; 0: never), whether it was freed.
int64_t colorcomponentproxy_hidetime(void *proxy);
bool colorcomponentproxy_popupfreed(void *proxy);

// The wall clock the colour popups read (ms); tests set their own (null: the real one).
int64_t colorpopup_clock_ms();
void colorpopup_set_clock(int64_t (*now_ms)());

// For tests: the timer's left-button check reads the key state; the
// window and client are dropped.
void colorpanel_reset_for_tests();

}  // namespace kiv
