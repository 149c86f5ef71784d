// The patcher window frame: construction, layout, the message bar, tabs and
// the click screen. Fitting and the drawer are in framefitting.cpp.
#include "views/frame.h"

#include <algorithm>

#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kiv/dictionary.h"
#include "kiv/kiv.h"
#include "kiv/themes.h"
#include "patcher/errorlink.h"
#include "patcher/loading.h"
#include "patcher/patchertabs.h"
#include "shell/toplevelwindow.h"
#include "views/canvas/patchercomponent.h"
#include "views/tabs.h"
#include "views/viewinternal.h"
#include "os/utf8string.h"

namespace kiv::views {

namespace {

symbol *S(const char *s) { return gensym(s); }

// The first pending message of the patcher's message bar, or null.
dictionary *first_pending(jpatcher *p) {
    // The list is read from its head and nothing is removed; no patcher, no bar and an empty bar
    // all give null.
    if (!p || !p->messagebar || linklist_getsize(p->messagebar) < 1) return nullptr;
    return static_cast<dictionary *>(linklist_getindex(p->messagebar, 0));
}

juce::String dict_string(dictionary *d, const char *key) {
    const char *s = nullptr;
    if (d && dictionary_getstring(d, S(key), &s) == KIV_ERR_NONE && s) return kiv::utf8_string(s);
    return {};
}

void *dict_object(dictionary *d, const char *key) {
    void *o = nullptr;
    // A message can still name an object that has been freed, so the pointer is tested before
    // anyone uses it.
    if (d && dictionary_getobject(d, S(key), &o) == KIV_ERR_NONE && o && object_is_valid(o)) return o;
    return nullptr;
}

// The patcher an object lives in: its own `#P` entry, else its box's.
void *patcher_of_object(void *o) {
    void *p = nullptr;
    if (!o) return nullptr;
    if (object_obex_lookup(o, S("#P"), &p) == KIV_ERR_NONE && p && object_is_valid(p)) return p;
    void *box = nullptr;
    if (object_obex_lookup(o, S("#B"), &box) == KIV_ERR_NONE && box && object_is_valid(box))
        if (object_obex_lookup(box, S("#P"), &p) == KIV_ERR_NONE && p && object_is_valid(p)) return p;
    return nullptr;
}

void send_tinge(void *view, void *object) {
    if (!view || !object_is_valid(view)) return;
    atom a;
    atom_setobj(&a, object);
    object_method(view, S("tinge"), reinterpret_cast<void *>(1L), &a, nullptr, reinterpret_cast<void *>(1L),
                  reinterpret_cast<void *>(1L), reinterpret_cast<void *>(0L));
}

// The window conversions the patcher windows' size constrainer uses.
bool frame_content_for_window(juce::Component *c, juce::Rectangle<int> &r) {
    // Rewrites the rectangle in place. For a component that is not a patcher frame it answers
    // false and leaves the rectangle as it was.
    PatcherFrameComponent *f = as_frame(c);
    if (!f) return false;
    r = f->contentBoundsForWindow(r);
    return true;
}

bool frame_window_for_content(juce::Component *c, juce::Rectangle<int> &r) {
    PatcherFrameComponent *f = as_frame(c);
    if (!f) return false;
    r = f->windowBoundsForContent(r);
    return true;
}

}  // namespace

PatcherFrameComponent *as_frame(juce::Component *c) { return dynamic_cast<PatcherFrameComponent *>(c); }

// ---- the click screen ------------------------------------------------------------------------------------

PatcherFrameClickScreenComponent::PatcherFrameClickScreenComponent(PatcherFrameComponent *f, void *t)
    : frame(f), target(t) {}

void PatcherFrameClickScreenComponent::mouseDown(const juce::MouseEvent &) {
    // The screen takes the click itself; the target is told of it but gets no position.
    if (target && object_is_valid(target)) object_method(target, S("clickinscreen"));
}

// ---- construction ----------------------------------------------------------------------------------------

PatcherFrameComponent::PatcherFrameComponent(t_patcherview *v, juce::Component *c) : view(v), canvas(c) {
    // These function pointers are shared by all frames. Each frame stores the same two, so
    // building another frame changes nothing.
    auto &conv = kiv::shell::patcher_frame_conversions();
    conv.contentForWindow = &frame_content_for_window;
    conv.windowForContent = &frame_window_for_content;

    // A function rather than a pointer, since the current view changes with the tabs.
    focusContainer = std::make_unique<PatcherFrameComponentFocusContainer>([this] { return getCurrentPatcherview(); });
    addAndMakeVisible(*focusContainer);
    if (canvas) focusContainer->addAndMakeVisible(canvas.getComponent());

    // Runs before the toolbars exist. That works because refit is false and the frame is not in a
    // window yet, so isFullScreen answers false and no layout starts that would use the null
    // toolbars.
    setToolbarMode(view && view->toolbarvisible ? 2 : 0, false);
    // The index is the toolbar's position throughout: 0 bottom, 1 top, 2 left, 3 right.
    for (int i = 0; i < 4; ++i) {
        toolbars[i] = std::make_unique<PatcherToolbarComponent>(this, i);
        focusContainer->addChildComponent(*toolbars[i]);  // shown only with items
    }

    messageBar = std::make_unique<kiv::shell::MessageBarComponent>();
    messageBar->addListener(this);
    juce::Component *left = toolbars[2].get(), *right = toolbars[3].get();
    // Each container is anchored to the one before it: the first to the top toolbar, the find
    // bar's to the first, the message bar's to the find bar's. They have to be made in this order,
    // as each takes a pointer to the last.
    barContainers[0] = std::make_unique<PatcherFrameBarContainerComponent>(toolbars[1].get(), left, right, nullptr);
    // The find bar's container stays empty until the bar is first asked for.
    barContainers[1] = std::make_unique<PatcherFrameBarContainerComponent>(barContainers[0].get(), left, right,
                                                                            nullptr);
    barContainers[2] = std::make_unique<PatcherFrameBarContainerComponent>(barContainers[1].get(), left, right,
                                                                            messageBar.get());
    for (auto &t : toolbars) t->setVisible(t->hasItems());
    // A hidden bar waits under the one above it: later containers go behind earlier ones.
    for (int i = 2; i >= 0; i--) focusContainer->addAndMakeVisible(*barContainers[i]);
    // The side toolbars run the full height: the bottom one lies over their
    // lower ends so that its first item shows, the top one over everything.
    toolbars[0]->toFront(false);
    toolbars[1]->toFront(false);

    if (canvas) canvas->addComponentListener(this);
    // The frame fills itself with the patcher's background (opaque) when it
    // has a patcher: the window under it need not be painted.
    setOpaque(view_patcher(view) != nullptr);
}

PatcherFrameComponent::~PatcherFrameComponent() {
    // Stopped first, so that no further step runs on a frame that is being taken apart.
    fitAnimation.cancel();
    if (messageBar) messageBar->removeListener(this);
    if (canvas) canvas->removeComponentListener(this);
    if (auto *tc = getTabbedComponent()) {
        // The frame made this component with new and `tabs` does not own it, so it is deleted by
        // hand, after the listener is off.
        tc->removeComponentListener(this);
        delete tc;
    }
    // The containers go from last to first because each was given the one before it as its anchor,
    // and before the toolbars, which they were given too.
    for (int i = 2; i >= 0; i--) barContainers[i].reset();
    saveByNameBar.reset();
    clickScreen.reset();
    if (drawer) drawer->setContent(nullptr);
    drawer.reset();
    divider.reset();
    for (auto &t : toolbars) t.reset();
    // The canvas belongs to the view: it leaves with the focus container's children.
    if (canvas && canvas->getParentComponent()) canvas->getParentComponent()->removeChildComponent(canvas.getComponent());
    focusContainer.reset();
    findBarComponent.reset();
    messageBar.reset();
}

// ---- questions -------------------------------------------------------------------------------------------

PatcherTabbedComponent *PatcherFrameComponent::getTabbedComponent() const {
    return dynamic_cast<PatcherTabbedComponent *>(tabs.getComponent());
}

juce::Component *PatcherFrameComponent::getContentComponent() const {
    // Tabs, when present, stand in for the canvas: whatever this answers is what relayout measures
    // and places.
    if (tabs) return tabs.getComponent();
    return canvas.getComponent();
}

void *PatcherFrameComponent::getCurrentPatcherview() const {
    // A tab whose view is gone falls through to the frame's own view, so that view may be the
    // answer even while tabs are shown.
    if (PatcherTabbedComponent *tc = getTabbedComponent())
        if (void *v = tc->viewAtTab(tc->getCurrentTabIndex()); v && object_is_valid(v)) return v;
    return view;
}

juce::Component *PatcherFrameComponent::getCurrentCanvas() const {
    void *v = getCurrentPatcherview();
    juce::Component *c = nullptr;
    if (v && object_is_valid(v)) object_method(v, S("patchercomponent"), &c);
    return c;
}

juce::Component *PatcherFrameComponent::findToolbarItem(const juce::String &name) const {
    if (name.isEmpty()) return nullptr;
    // Goes through the toolbars by position and answers the first item of that name, so a name
    // used twice gives the one with the lower position number.
    for (const auto &t : toolbars)
        if (t)
            for (juce::Component *c : t->getChildren())
                if (auto *item = dynamic_cast<PatcherToolbarItemComponent *>(c); item && item->definitionName() == name)
                    return item;
    return nullptr;
}

// ---- toolbars --------------------------------------------------------------------------------------------

int PatcherFrameComponent::toolbarLayoutSize(int position) const {
    const PatcherToolbarComponent *t = toolbars[position].get();
    if (!t || !t->isVisible() || inKioskMode) return 0;
    const int full = position >= 2 ? t->getWidth() : t->getHeight();
    // While the window follows the content, an unpinned toolbar also counts in full if it is the
    // one `expanding` names, or if centreSideToolbars is set.
    if (windowFollows && (centreSideToolbars || expanding == t)) return full;
    // Mode 0 takes no room, mode 1 the full size, and mode 2 the full size just for pinned
    // toolbars: an unpinned one 30 high counts 30 in mode 1 and 0 in mode 2.
    switch (toolbarMode) {
        case 0: return 0;
        case 1: return full;
        default: return t->pinned ? full : 0;
    }
}

juce::Rectangle<int> PatcherFrameComponent::contentPlusToolbarsArea() const {
    juce::Component *content = getContentComponent();
    juce::Rectangle<int> c = content ? content->getBounds() : getLocalBounds();
    const int left = toolbarLayoutSize(2), right = toolbarLayoutSize(3);
    const int top = toolbarLayoutSize(1) + layoutBarsHeight(), bottom = toolbarLayoutSize(0);
    // Content at (40, 56) of 400 by 300, with 40 for the left toolbar, 30 for the top one, 26 for
    // bars and 30 for the bottom one, gives (0, 0) with 440 by 386.
    return {c.getX() - left, c.getY() - top, c.getWidth() + left + right, c.getHeight() + top + bottom};
}

void PatcherFrameComponent::rebuildToolbars() {
    for (auto &t : toolbars)
        if (t) {
            // Visibility follows the new items at once, because toolbarLayoutSize counts visible
            // toolbars and the layout after the loop depends on it.
            t->rebuildItems();
            t->setVisible(t->hasItems());
        }
    relayout();
}

void PatcherFrameComponent::updateToolbarItemStates() {
    for (auto &t : toolbars)
        if (t && t->itemFactory) t->itemFactory->updateItemStates();
}

void PatcherFrameComponent::hideUnpinnedToolbars() {
    for (auto &t : toolbars)
        if (t) t->hideIfUnpinned();
}

void PatcherFrameComponent::setToolbarMode(int mode, bool refit) {
    finishAnimation();
    symbol *tid = view ? view->toolbarid : nullptr;
    const bool editor = tid == S("patchereditor") || tid == S("liveeditor9");
    // Mode 2 belongs to the two editor toolbar sets; any other set, or no view at all, gets mode 1
    // instead.
    if (mode == 2 && !editor) mode = 1;
    toolbarMode = mode;
    // A full screen window is not resized to fit, so the content is laid out again inside it.
    if (isFullScreen()) {
        relayout();
    } else if (refit) {
        centreSideToolbars = true;
        fitWindowToContent();
    }
}

void PatcherFrameComponent::toolbarPinChanged(PatcherToolbarComponent *t) {
    // Set before the fit, since toolbarLayoutSize counts this toolbar in full while the window
    // follows.
    expanding = t;
    if (isFullScreen())
        relayout();
    else
        fitWindowToContent();
}

// The save-by-name bar joins the frame when it is shown for an owner.
SaveByNameComponent *PatcherFrameComponent::saveBar() {
    if (!saveByNameBar) saveByNameBar = std::make_unique<SaveByNameComponent>(this);
    return saveByNameBar.get();
}

void PatcherFrameComponent::showSaveByNameBar(void *owner) {
    SaveByNameComponent *bar = saveBar();
    bar->setOwner(owner);
    bar->setActive(true);
}

bool PatcherFrameComponent::ctrlResizing() const {
    if (!drawerOpen || inKioskMode || !drawer || !drawer->isVisible()) return false;
    auto *w = dynamic_cast<juce::ResizableWindow *>(topWindow());
    // A failed cast ends in null and so in false: the drawer takes the change just in windows with
    // this constrainer, and while the user is sizing.
    auto *c = w ? dynamic_cast<kiv::shell::PatcherBoundsConstrainer *>(w->getConstrainer()) : nullptr;
    // The keys held as the window system last reported them.
    return c && c->userSizing && juce::ModifierKeys::currentModifiers.isCtrlDown();
}

int PatcherFrameComponent::layoutBarsHeight() const {
    // Under an unpinned top toolbar only the message bar takes room.
    const bool topSlides = toolbars[1] && toolbarMode != 0 && !toolbars[1]->pinned;
    int h = 0;
    // Starts at the message bar when the top toolbar slides. With a find bar of 26 and a message
    // bar of 24 shown, a pinned top toolbar gives 50, an unpinned one 24.
    for (int i = topSlides ? 2 : 0; i < 3; ++i)
        if (barContainers[i] && barContainers[i]->countsAsVisible()) h += barContainers[i]->getHeight();
    return h;
}

int PatcherFrameComponent::barsHeight() const { return layoutBarsHeight(); }

bool PatcherFrameComponent::focusInBars() const {
    juce::Component *f = juce::Component::getCurrentlyFocusedComponent();
    if (!f) return false;
    for (const auto &b : barContainers)
        if (b && (f == b.get() || b->isParentOf(f))) return true;
    return false;
}

bool PatcherFrameComponent::kioskNow() const {
    juce::Component *k = juce::Desktop::getInstance().getKioskModeComponent();
    return k && (k == this || k->isParentOf(this));
}

juce::Component *PatcherFrameComponent::topWindow() const {
    // A frame that is not in a window yet gives null, which callers must expect; the constructor
    // relies on it.
    juce::Component *top = const_cast<PatcherFrameComponent *>(this)->getTopLevelComponent();
    return top && top->isOnDesktop() ? top : nullptr;
}

bool PatcherFrameComponent::isFullScreen() const {
    juce::Component *top = topWindow();
    // This window class knows its own state; for other kinds the peer is asked, and a frame
    // without a window is not full screen.
    if (auto *w = dynamic_cast<kiv::shell::KivTopLevelWindow *>(top)) return w->isFullScreenState();
    if (auto *peer = top ? top->getPeer() : nullptr) return peer->isFullScreen();
    return false;
}

FrameChrome PatcherFrameComponent::chrome() const {
    // A snapshot of the sizes around the content. Both window conversions below read it, so
    // anything new that takes room beside the content has to be added here as well as in relayout.
    FrameChrome c;
    c.top = layoutBarsHeight() + toolbarLayoutSize(1);
    c.left = toolbarLayoutSize(2);
    c.right = toolbarLayoutSize(3);
    c.bottom = toolbarLayoutSize(0);
    c.drawerOpen = drawerOpen && !inKioskMode;
    c.dividerWidth = divider && divider->isVisible() ? divider->getWidth() : 0;
    c.drawerWidth = drawer && drawer->isVisible() ? drawer->getWidth() : 0;
    return c;
}

juce::Rectangle<int> PatcherFrameComponent::contentBoundsForWindow(juce::Rectangle<int> window) const {
    return views::contentBoundsForWindow(window, chrome());
}

juce::Rectangle<int> PatcherFrameComponent::windowBoundsForContent(juce::Rectangle<int> content) const {
    return views::windowBoundsForContent(content, chrome());
}

int PatcherFrameComponent::openDrawerWidth() const {
    return drawerOpen && !inKioskMode && drawer && drawer->isVisible() ? drawer->getWidth() : 0;
}

// ---- layout --------------------------------------------------------------------------------------------

void PatcherFrameComponent::relayout(int drawerWidth) {
    // Placing the canvas or tabs calls componentMovedOrResized, which would start another layout;
    // the flag stops that, and the guard clears it on every way out.
    if (layingOut) return;
    struct Guard {
        bool &b;
        explicit Guard(bool &f) : b(f) { b = true; }
        ~Guard() { b = false; }
    } guard(layingOut);
    juce::Component *content = getContentComponent();
    const int left = toolbarLayoutSize(2), top = toolbarLayoutSize(1), right = toolbarLayoutSize(3),
              bottom = toolbarLayoutSize(0);
    const int bars = layoutBarsHeight();
    const int dw = divider ? divider->getWidth() : 0;
    int drw = drawer ? drawer->getWidth() : 0;
    if (drawerWidth != 0 && drawer) {
        drawer->setSize(drawerWidth, drawer->getHeight());
        drw = drawerWidth;
    }
    focusContainer->setBounds(getLocalBounds());

    bool kiosk = kioskNow();
    // The drawer and divider are switched on the change alone, so leaving kiosk mode brings back a
    // drawer that was open.
    if (kiosk != inKioskMode) {
        inKioskMode = kiosk;
        bool vis = !kiosk && drawerOpen;
        if (divider) divider->setVisible(vis);
        if (drawer) drawer->setVisible(vis);
    }
    const bool open = drawerOpen && !inKioskMode;

    // While the user resizes the window with Ctrl held, the canvas keeps its
    // width and the drawer takes the change.
    const bool ctrlSizing = open && !windowFollows && ctrlResizing();
    int cw = content ? content->getWidth() : 0, ch = content ? content->getHeight() : 0;
    // While windowFollows is set, the content keeps its own size and the rest is placed around it.
    // Otherwise the frame's size rules and the content gets what is left.
    if (!windowFollows) {
        bool normal = true;
        if ((contentFollows || ctrlSizing) && content) {
            // What the drawer would get if the canvas kept its width: a frame of 1000 with a
            // canvas of 700, a divider of 5 and side toolbars of 30 each leaves 235.
            int rest = std::max(0, getWidth() - cw - dw - right - left);
            // A drawer the user would squeeze under 50 keeps its width; the canvas gives way.
            if (contentFollows || rest >= 50 || rest >= drw) {
                drw = rest;
                normal = false;
            }
        }
        // The usual case: the drawer keeps its width. A frame of 1000 with side toolbars of 30
        // each, a divider of 5 and an open drawer of 300 leaves 1000 - 60 - 305 = 635 for the
        // canvas.
        if (normal) cw = getWidth() - right - left - (open ? dw + drw : 0);
        ch = getHeight() - bars - bottom - top;
    }
    cw = std::max(0, cw);
    ch = std::max(0, ch);
    if (content) content->setBounds(left, top + bars, cw, ch);

    if (divider) divider->setBounds(left + cw + right, 0, dw, getHeight());
    if (drawer) drawer->setBounds(left + cw + right + dw, 0, drw, getHeight());
    // Saved during this gesture alone, as here the user sets the drawer's width by sizing the
    // window.
    if (ctrlSizing && drawer) drawer->saveDrawerWidth();

    // Pinned toolbars hug the content; unpinned ones lie in their shown or
    // hidden place (one sliding keeps moving). The bars hang from the top one.
    const int th = toolbars[1]->getHeight(), bh = toolbars[0]->getHeight();
    // Comes to top - th: 0 when the top toolbar takes its full room, and -30 for one 30 high that
    // takes none, which puts it just above the frame's edge.
    const int y = top + bars - bars - th;
    auto place = [&](PatcherToolbarComponent *t, juce::Rectangle<int> pinnedBounds) {
        // In mode 2 an unpinned toolbar keeps its slide position, and a running slide is not
        // disturbed. In the other cases the slide is cancelled, or it would move the toolbar off
        // the place given here.
        if (toolbarMode == 2 && !t->pinned) {
            if (!t->slide.running()) t->setBounds(t->slideBounds());
            return;
        }
        t->slide.cancel();
        t->setBounds(pinnedBounds);
    };
    place(toolbars[1].get(), {0, y, cw + left + right, th});
    place(toolbars[2].get(), {left - toolbars[2]->getWidth(), y, toolbars[2]->getWidth(), bh + ch + th + bars});
    place(toolbars[3].get(), {left + cw, y, toolbars[3]->getWidth(), bh + ch + th + bars});
    place(toolbars[0].get(), {0, top + bars + ch, cw + left + right, bh});
    updateClickScreenBounds();
}

// The part of the frame the canvas's content covers in opaque colour as it
// paints now (clipped by the components it lies in); empty when none.
juce::Rectangle<int> PatcherFrameComponent::opaqueCanvasArea() {
    auto *pc = dynamic_cast<PatcherComponent *>(canvas.getComponent());
    PatcherContentComponent *content = pc ? pc->getContent() : nullptr;
    // The content has to be inside this frame, or the climb below would not end at `this`.
    if (!content || !isParentOf(content) || !content->fillsOpaque()) return {};
    juce::Rectangle<int> area = content->getLocalBounds();
    for (juce::Component *c = content; c != this; c = c->getParentComponent()) {
        if (!c->isVisible() || c->isTransformed() || c->getAlpha() < 1.0f) return {};
        // Moves the area into the parent's coordinates and cuts it there, so at the end it is in
        // frame coordinates. A hidden, transformed or translucent step on the way gives an empty
        // area, and the frame then paints its whole background.
        area = (area + c->getPosition()).getIntersection(c->getParentComponent()->getLocalBounds());
    }
    return area;
}

void PatcherFrameComponent::paint(juce::Graphics &g) {
    jpatcher *p = view_patcher(view);
    if (p) {
        const jrgba &c = view->locked ? p->locked_bgcolor : p->editing_bgcolor;
        // Alpha is forced to 1 because a frame with a patcher was declared opaque; the patcher
        // colour's own alpha is not used.
        g.setColour(juce::Colour(PatcherComponent::packColour(c.red, c.green, c.blue, 1.0)));
        // Not under a canvas that paints all it shows opaque.
        juce::RectangleList<int> area(getLocalBounds());
        area.subtract(opaqueCanvasArea());
        g.fillRectList(area);
    }
    if (divider && divider->isVisible()) {
        bool active = false;
        if (auto *w = dynamic_cast<juce::TopLevelWindow *>(getTopLevelComponent())) active = w->isActiveWindow();
        // The grey is a starting value, so the divider has a colour even if the lookup leaves rgba
        // alone.
        double rgba[4] = {0.6, 0.6, 0.6, 1.0}, off[4];
        jcolor_getcolor(S(active ? "toolbar_divider_active" : "toolbar_divider_inactive"), rgba, off);
        g.setColour(juce::Colour(PatcherComponent::packColour(rgba[0], rgba[1], rgba[2], rgba[3])));
        g.fillRect(divider->getBounds());
    }
}

void PatcherFrameComponent::resized() {
    windowCannotGrow = false;
    relayout();
    // relayout does this too, but returns early when a layout is already running; the click screen
    // then still gets the new size.
    updateClickScreenBounds();
}

void PatcherFrameComponent::componentMovedOrResized(juce::Component &c, bool, bool wasResized) {
    // Answers size changes of the canvas or tabs made from elsewhere. Moves alone, and changes
    // made by relayout itself, are ignored.
    if (!layingOut && wasResized && (&c == canvas.getComponent() || &c == tabs.getComponent())) relayout();
}

// ---- tabs ------------------------------------------------------------------------------------------------

void PatcherFrameComponent::updateTabs() {
    jpatcher *p = view_patcher(view);
    long n = p ? patchertabs_count(p) : 0;
    PatcherTabbedComponent *tc = getTabbedComponent();
    if (tc && n == 0) {
        tc->removeComponentListener(this);
        focusContainer->removeChildComponent(tc);
        // Cleared before the layout, so that getContentComponent answers the canvas again.
        tabs = nullptr;
        delete tc;
        tc = nullptr;
        if (canvas) {
            focusContainer->addAndMakeVisible(canvas.getComponent());
            canvas->toFront(false);
        }
        resized();
    } else if (!tc && n > 0) {
        tc = new PatcherTabbedComponent(view);
        tc->setTabBarDepth(26);
        tc->addComponentListener(this);
        // The tabs take over the canvas's depth and bounds; without a canvas the index -1 puts
        // them on top.
        int index = canvas ? focusContainer->getIndexOfChildComponent(canvas.getComponent()) : -1;
        juce::Rectangle<int> at = canvas ? canvas->getBounds() : getLocalBounds();
        if (canvas) focusContainer->removeChildComponent(canvas.getComponent());
        focusContainer->addAndMakeVisible(tc, index);
        tc->setBounds(at);
        // Set after the bounds and before resized: until now componentMovedOrResized did not
        // recognise the new component, and from here on the layout places it.
        tabs = tc;
        resized();
    }
    // Also runs when the tabs were there already, and is skipped when they were just removed,
    // since tc is then null.
    if (tc) tc->refreshTabs();
}

// ---- the message bar ------------------------------------------------------------------------------------

void PatcherFrameComponent::updateMessageBar() {
    jpatcher *p = view_patcher(view);
    if (!p || !messageBar) return;
    // With nothing pending d is null and the texts below come out empty; show still runs, and its
    // answer decides whether the bar is hidden.
    dictionary *d = first_pending(p);
    void *object = dict_object(d, "object");
    // The bar names what the message is about: a box by its class, a
    // patcher (a message about the patcher itself) by its window's title.
    juce::String title;
    if (jpatcher *about = object ? kiv::as_patcher(object) : nullptr) {
        symbol *t = jpatcher_get_title(about);
        if (!t || !t->name[0]) t = jpatcher_get_name(about);
        if (t && t->name[0]) title = kiv::utf8_string(t->name);
    } else if (object) {
        title = kiv::utf8_string(object_classname(object)->name);
    }
    symbol *dontshow = nullptr;
    if (d) dictionary_getsym(d, S("dontshowid"), &dontshow);
    bool clear = messageBar->show(title, dict_string(d, "message"), dict_string(d, "linktext"),
                                  dict_string(d, "hyperlink"), dontshow, {});
    messageBar->repaint();
    // Read before setShown, as the comparison below needs the old state.
    const bool barBefore = barContainers[2]->countsAsVisible();
    if (messageBar->getHeight() > 0) barContainers[2]->setShown(!clear, 250);
    // The window grows or shrinks by the bar, as by a pinned toolbar, so that
    // the canvas keeps its size and place: the view's rect (what the patcher
    // and crash recovery keep) does not change under it.
    if (barContainers[2]->countsAsVisible() != barBefore && topWindow() && !isFullScreen()) {
        finishAnimation();
        // The container is what changes now. Naming it replaces a toolbar left here by
        // toolbarPinChanged, which would otherwise be counted in full during the fit.
        expanding = barContainers[2].get();
        fitWindowToContent();
    } else {
        relayout();
    }
}

void PatcherFrameComponent::messageBarShowSource(kiv::shell::MessageBarComponent *) {
    jpatcher *p = view_patcher(view);
    void *object = dict_object(first_pending(p), "object");
    void *owner = patcher_of_object(object);
    if (!object || !owner) return;
    if (owner == view->patcher) {
        send_tinge(view, object);
        return;
    }
    // In another patcher: bring up its view and tinge the object there.
    object_method(owner, S("vis"));
    // The views are read after `vis` has been sent; if the patcher then has none, nothing is
    // tinged.
    if (jpatcher *op = kiv::as_patcher(owner); op && op->views && linklist_getsize(op->views) > 0)
        send_tinge(linklist_getindex(op->views, 0), object);
}

void PatcherFrameComponent::messageBarDismissed(kiv::shell::MessageBarComponent *) {
    if (jpatcher *p = view_patcher(view)) messagebar_dismiss(p);
}

void PatcherFrameComponent::messageBarLinkClicked(kiv::shell::MessageBarComponent *, juce::Button *button) {
    jpatcher *p = view_patcher(view);
    auto *link = dynamic_cast<juce::HyperlinkButton *>(button);
    if (!p || !link) return;
    // Only "kiv:" links of allowed selectors run (the patcher's link handler checks).
    jpatcher_openerrorlink(p, link->getURL().toString(true).toRawUTF8());
}

FindComponent *PatcherFrameComponent::findBar() {
    if (!findBarComponent) {
        // Made once and kept, so the search text survives hiding the bar.
        findBarComponent = std::make_unique<FindComponent>(true);
        if (auto &c = barContainers[1]) {
            c->setContent(findBarComponent.get());
            // It spans the room between the side toolbars as the other bars do
            // (their positioners only move it when a toolbar moves).
            c->rightPositioner->apply();
            c->leftPositioner->apply();
            c->anchorPositioner->apply();
        }
    }
    return findBarComponent.get();
}

void PatcherFrameComponent::showFindBar(bool show, bool showResults) {
    // Noted before anything changes, since showing the bar moves the focus into it.
    juce::Component *f = juce::Component::getCurrentlyFocusedComponent();
    // Hiding a bar never made leaves it unmade.
    FindComponent *bar = show || findBarComponent ? findBar() : nullptr;
    bool focusInside = bar && f && (f == bar || bar->isParentOf(f));
    if (bar) {
        bar->setSelectAllShown(showResults);
        // The bar itself stays visible; hiding is done by its container.
        bar->setVisible(true);
        if (show) bar->focusAndSelectAll(true);
        barContainers[1]->setShown(show, 150);
    }
    // The focus goes back to the canvas of the current tab, or typing would stay with a hidden
    // bar.
    if (focusInside && !show)
        if (juce::Component *c = getCurrentCanvas()) c->grabKeyboardFocus();
    relayout();
}

bool PatcherFrameComponent::findBarShown() const {
    return findBarComponent && barContainers[1] && barContainers[1]->isShown();
}

// ---- the click screen ------------------------------------------------------------------------------------

void PatcherFrameComponent::addClickScreen(void *target, int top, int left, int bottom, int right) {
    // Kept in the order top, left, bottom, right; a value other than 0 leaves that toolbar
    // uncovered.
    clickScreenExclusions[0] = top;
    clickScreenExclusions[1] = left;
    clickScreenExclusions[2] = bottom;
    clickScreenExclusions[3] = right;
    clickScreen = std::make_unique<PatcherFrameClickScreenComponent>(this, target);
    updateClickScreenBounds();
    addAndMakeVisible(*clickScreen);
    clickScreen->setAlwaysOnTop(true);
}

void PatcherFrameComponent::removeClickScreen() { clickScreen.reset(); }

void PatcherFrameComponent::updateClickScreenBounds() {
    if (!clickScreen) return;
    int shown = 0;
    for (const auto &b : barContainers)
        if (b && b->countsAsVisible()) shown += b->getHeight();
    const int tl = toolbars[2]->getWidth(), tt = toolbars[1]->getHeight(), tb = toolbars[0]->getHeight(),
              tr = toolbars[3]->getWidth();
    int x = clickScreenExclusions[1] ? tl : 0;
    int y = (clickScreenExclusions[0] ? tt : 0) + shown;
    int w = getWidth() - (clickScreenExclusions[1] ? tl : 0) - (clickScreenExclusions[3] ? tr : 0);
    // In a frame of 800 by 600 with a top toolbar of 30 excluded and 26 of bars, y is 56 and the
    // height 600 - 30 - 26 = 544.
    int h = getHeight() - (clickScreenExclusions[0] ? tt : 0) - (clickScreenExclusions[2] ? tb : 0) - shown;
    clickScreen->setBounds(x, y, std::max(0, w), std::max(0, h));
}

}  // namespace kiv::views
