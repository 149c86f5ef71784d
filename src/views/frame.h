// The patcher window frame: the component that fills a patcher window around
// the canvas of one view. It lays out the sliding bars under the (empty)
// toolbar slots, the tab bar of subpatchers shown on tabs, and the sidebar
// drawer with its divider, and holds the save-by-name bar; it keeps the canvas where it is on the screen when
// the drawer opens or closes by growing or shrinking the window, or, when the
// window cannot grow, by making room inside it. Main thread only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

#include "graphics/uitime.h"
#include "shell/messagebar.h"
#include "views/findcomponent.h"
#include "views/framefit.h"
#include "views/framepieces.h"
#include "views/savebar.h"
#include "views/toolbar.h"

struct t_patcherview;

namespace kiv::views {

class PatcherTabbedComponent;
class PatcherFrameComponent;

// A transparent click catcher over the canvas area: a press sends
// `clickinscreen` to its target.
class PatcherFrameClickScreenComponent : public juce::Component {
public:
    PatcherFrameClickScreenComponent(PatcherFrameComponent *frame, void *target);
    void mouseDown(const juce::MouseEvent &) override;
    PatcherFrameComponent *frame;
    void *target;
};

class PatcherFrameComponent : public juce::Component,
                              public juce::ComponentListener,
                              public kiv::shell::MessageBarComponentListener,
                              public DividerComponentListener {
public:
    PatcherFrameComponent(t_patcherview *view, juce::Component *canvas);
    ~PatcherFrameComponent() override;

    // Lays everything out; a drawer width other than 0 first sets the drawer's width.
    void relayout(int drawerWidth = 0);
    // The tabbed component while the patcher has tabs, else the canvas.
    juce::Component *getContentComponent() const;
    PatcherTabbedComponent *getTabbedComponent() const;
    // The view shown: the selected tab's view, else the frame's own view.
    void *getCurrentPatcherview() const;
    // The canvas of the current view.
    juce::Component *getCurrentCanvas() const;

    // Makes, keeps or removes the tabbed component after the patcher's tabs changed.
    void updateTabs();
    // Re-reads the patcher's first pending message into the message bar.
    void updateMessageBar();
    // Slides the find bar in (its text selected and focused) or out; with
    // showResults its "Select All" button shows.
    void showFindBar(bool show, bool showResults);
    bool findBarShown() const;
    // The find bar, made the first time it is asked for (most windows never
    // search).
    FindComponent *findBar();

    // Shows the save-by-name bar for an owner (its protocol: savebar.h).
    void showSaveByNameBar(void *owner);
    // The save-by-name bar, made the first time it is asked for (most
    // windows never show it).
    SaveByNameComponent *saveBar();
    // The toolbar item of that name, searching bottom, top, left, right; null
    // when none.
    juce::Component *findToolbarItem(const juce::String &name) const;

    // ---- toolbars ----
    // The content's bounds grown by the room the toolbars and bars take.
    juce::Rectangle<int> contentPlusToolbarsArea() const;
    void rebuildToolbars();
    void updateToolbarItemStates();
    void hideUnpinnedToolbars();
    // Mode 0 hidden, 1 shown, 2 editor toolbars (pinned or sliding in; only
    // for the editor toolbar sets, else 1).
    void setToolbarMode(int mode, bool refit);
    // A toolbar was pinned or unpinned: the window fits around the canvas.
    void toolbarPinChanged(PatcherToolbarComponent *t);
    // The room a toolbar takes in the layout (its width or height; 0 when none).
    int toolbarLayoutSize(int position) const;

    void addClickScreen(void *target, int top, int left, int bottom, int right);
    void removeClickScreen();

    // The content area inside a window area of the frame, and the frame area
    // needed around a content area (both in the same coordinates).
    juce::Rectangle<int> contentBoundsForWindow(juce::Rectangle<int> window) const;
    juce::Rectangle<int> windowBoundsForContent(juce::Rectangle<int> content) const;

    // ---- fitting and the drawer ----
    void openDrawer(juce::Component *content);
    void closeDrawer();
    void fitWindowToContent();
    void finishAnimation();
    bool isDrawerOpen() const { return drawerOpen; }
    // The open drawer's width as laid out (0 while closed or hidden).
    int openDrawerWidth() const;
    // Whether the frame's window is in its full-screen state.
    bool isFullScreen() const;

    // Whether the window is being resized by the user with Ctrl held while the
    // drawer is open: the width change then goes to the drawer.
    bool ctrlResizing() const;

    int layoutBarsHeight() const;
    int barsHeight() const;
    bool focusInBars() const;

    // juce::Component
    void paint(juce::Graphics &g) override;
    juce::Rectangle<int> opaqueCanvasArea();
    void resized() override;
    // juce::ComponentListener
    void componentMovedOrResized(juce::Component &c, bool wasMoved, bool wasResized) override;
    // MessageBarComponentListener
    void messageBarShowSource(kiv::shell::MessageBarComponent *bar) override;
    void messageBarDismissed(kiv::shell::MessageBarComponent *bar) override;
    void messageBarLinkClicked(kiv::shell::MessageBarComponent *bar, juce::Button *button) override;
    // DividerComponentListener
    void dividerMouseDown(const juce::MouseEvent &e) override;
    void dividerDragged(int newWidth, int drawerHeight) override;
    void dividerReleased(juce::Rectangle<int> startBounds) override;

    t_patcherview *view;
    juce::Component::SafePointer<juce::Component> tabs;
    juce::Component::SafePointer<juce::Component> canvas;
    std::unique_ptr<kiv::shell::MessageBarComponent> messageBar;
    std::unique_ptr<PatcherFrameComponentFocusContainer> focusContainer;
    // The toolbars by position (0 bottom, 1 top, 2 left, 3 right).
    std::unique_ptr<PatcherToolbarComponent> toolbars[4];
    int toolbarMode = 1;
    std::unique_ptr<DividerComponent> divider;
    std::unique_ptr<DrawerComponent> drawer;
    bool windowFollows = false;
    bool contentFollows = false;
    juce::Component *expanding = nullptr;
    bool drawerOpen = false;
    bool inKioskMode = false;
    bool centreSideToolbars = false;
    juce::Rectangle<int> contentScreenBounds;
    bool windowCannotGrow = false;
    juce::Point<int> savedScrollPosition, scrollPositionAfterOpen;
    std::unique_ptr<PatcherFrameClickScreenComponent> clickScreen;
    std::unique_ptr<SaveByNameComponent> saveByNameBar;
    int clickScreenExclusions[4] = {0, 0, 0, 0};  // top, left, bottom, right
    std::unique_ptr<PatcherFrameBarContainerComponent> barContainers[3];

    // The running fit's animation (of the window, or of the content).
    kiv::ui::Animation fitAnimation;

private:
    std::unique_ptr<FindComponent> findBarComponent;  // made by findBar()
    bool layingOut = false;
    bool canvasPushed = false;   // the drawer's opening scrolled the canvas
    bool restoreScroll = false;  // closing puts the canvas's view position back
    FrameChrome chrome() const;
    void fitFinished();
    void updateClickScreenBounds();
    bool kioskNow() const;
    juce::Component *topWindow() const;
};

// The frame of a component, when it is one.
PatcherFrameComponent *as_frame(juce::Component *c);

}  // namespace kiv::views
