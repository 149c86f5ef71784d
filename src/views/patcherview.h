// The patcher view object ("patcherview", namespace "nobox"): the kernel
// object that shows one patcher on screen. A patcher owns its views (its view
// list); a view owns its canvas (PatcherComponent) and, in a window of its
// own, the frame around it; the window object that holds the view (normally a
// "jwind") is its `holder`. The rest of the runtime reaches a view by selector
// and attribute name. Main thread only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>

#include "kiv/kiv.h"
#include "kiv/linklist.h"
#include "views/viewsettings.h"
#include "views/frame.h"

struct jpatcher;

namespace kiv::views {
class PatcherComponent;
class PatcherFrameComponent;
}  // namespace kiv::views

// The view record, after the kernel object header.
struct t_patcherview {
    object_header header;
    void *obex;
    void *patcher;        // the patcher shown; never changes
    void *owner;          // asked first by many messages (attribute `owner`)
    void *holder;         // the window object holding the view (`getholder`)
    int32_t ownsHolder;   // 1: the view made `holder` and frees it
    kiv::views::PatcherComponent *canvas;       // owned
    kiv::views::PatcherFrameComponent *frame;   // owned, or null (`patcherframe`)
    void *jgraphics;      // the drawing context the view is painted through
    symbol *title;        // title override, or null
    char visible;
    char locked;
    char autolockunselected;
    char operateselected;
    char unlockedinteraction;
    char presentation;
    char ismappingenabled;   // 0 off, 1 MIDI, 2 key
    char enablehscroll, enablevscroll;
    char skipActiveNotify;
    char listwindow;
    char recreatingWindow;
    char menuBarRoomMade;  // the window has grown by its menu bar's height (first show)
    char grid, gridsnap, snaptoobjects;
    char toolbarvisible;
    char active;
    char freeing;
    char showcpuusage;
    symbol *toolbarid;
    // find state
    void *findmaster;
    void *findQelem;
    char findActive, findActiveLocked;
    long matchCount;
    void **matches;
    long subpatcherMatchCount;
    void **subpatcherMatches;
    long currentMatch;
    int32_t drawerwidth;
    double minimumviewspan[4];
    linklist *mouseListeners;   // PatcherviewMouseListener pointers, or null
    void *drawercontroller;
    void *keydelegate;
    linklist *tempWindows;
    void *explorertarget;
    void *auxObject;            // an owned kernel object, freed on hide and owner change
    void *captionowner;
    char fitinwindow;
    char overridelockedcommandenable;
    void *commandUpdater;       // "sysqelem" refreshing toolbars and menus, or null
    int32_t contextSerial;
    int32_t clickContext[4];
    char consoleHasNews, consoleHasErrors;
    void *mapping_ctx_box;
    // Two more owned kernel-object slots and one owned component slot.
    void *ownedObject1, *ownedObject2;
    juce::Component *ownedComponent;
    // Beside the record: command refreshes asked for (one per main-queue pass).
    long commandRefreshes;
    long commandRefreshesRun;  // command refreshes run (many asked in one pass run once)
};

namespace kiv::views {

// Registers the class (once; a second call does nothing).
void patcherview_initclass();
// The UI objects of the class: the event-context listener, the tooltip window.
void patcherview_ui_init();
void patcherview_ui_desktop();
void patcherview_ui_free();

class_record *patcherview_class();
// The view record of x when x is a live patcher view, else null.
t_patcherview *as_view(void *x);
// The root view: the holder's `assoc` view when there is one, else v.
t_patcherview *root_view(t_patcherview *v);

// The debug statistic "patcherview_instances".
long patcherview_instances();


// ---- UI event contexts --------------------------------------------------------------------------

// Opens and closes a kernel event context around each input event of the UI
// layer. Types: 0 mouse, 1 keyboard, 2 command, 3 paint, 4 window.
class EventContextListener {
public:
    virtual ~EventContextListener() = default;
    virtual void begin(int type, void *object) = 0;
    virtual void end() = 0;
};

// The one listener the view classes install: a UI context of the kind given
// by the type, value 0, with the object the UI layer passes.
class PatcherviewEventContextListener : public EventContextListener {
public:
    void begin(int type, void *object) override;
    void end() override;
};

// The global list of event-context listeners.
void add_event_context_listener(EventContextListener *l);
void remove_event_context_listener(EventContextListener *l);
// What the UI layer calls around an input event (every listener, in order).
void ui_event_begin(int type, void *object);
void ui_event_end();
// The same as a scope.
struct UiEventScope {
    UiEventScope(int type, void *object) { ui_event_begin(type, object); }
    ~UiEventScope() { ui_event_end(); }
    UiEventScope(const UiEventScope &) = delete;
    UiEventScope &operator=(const UiEventScope &) = delete;
};

// ---- mouse listeners of a view ------------------------------------------------------------------

// Sends a client object the canvas's mouse messages, with (view, canvas x,
// canvas y, modifiers); a message the client lacks is skipped.
class PatcherviewMouseListener : public juce::MouseListener {
public:
    PatcherviewMouseListener(t_patcherview *view, void *client);
    void mouseMove(const juce::MouseEvent &e) override;
    void mouseEnter(const juce::MouseEvent &e) override;
    void mouseExit(const juce::MouseEvent &e) override;
    void mouseDown(const juce::MouseEvent &e) override;
    void mouseDrag(const juce::MouseEvent &e) override;
    void mouseUp(const juce::MouseEvent &e) override;
    void mouseDoubleClick(const juce::MouseEvent &e) override;
    void mouseWheelMove(const juce::MouseEvent &e, const juce::MouseWheelDetails &wheel) override;

    t_patcherview *view;
    void *client;

    // The runtime's modifier bits for a mouse event's UI-library modifiers.
    static long convertModifiers(const juce::ModifierKeys &m);

private:
    void send(symbol *msg, const juce::MouseEvent &e);
};

}  // namespace kiv::views
