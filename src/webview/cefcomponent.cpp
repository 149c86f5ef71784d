// The component of a web box in a patcher view (see cefcomponent.h).
#include "webview/cefcomponent.h"

#include <cmath>

#include "kiv/jmenu.h"
#include "shell/toplevelwindow.h"
#include "views/canvas/patchercomponent.h"
#include "webview/renderhandlers.h"

namespace kiv {

namespace {

// Shows a web box's page in a patcher view in one of two ways: drawn by an off-screen child view,
// or in a native container window laid over the component's place in the patcher window. An
// on-screen load needs that window, so loadURL parks the address in pending_ until the movement
// watcher reports a peer and loadPending picks it up. The watcher lives as long as on-screen mode
// lasts and turns moves, peer changes and visibility changes into container calls. Switching modes
// closes the browser and loads current_ again.
constexpr const char *kContainerClass = "CefComponentWindowClass";
int g_watchers = 0;

// The window of a UI-library peer in the native window layer: a command
// posted to it (a menu shortcut pressed in a windowed page) runs as the
// window's menu command.
intptr_t peer_proc(os::oswindow window, unsigned msg, uintptr_t wparam, intptr_t lparam) {
    if (msg != os::OSWM_COMMAND) return os::oswindow_defproc(window, msg, wparam, lparam);
    auto &desktop = juce::Desktop::getInstance();
    // Looks for the desktop component whose native handle is this window. The command id travels
    // in wparam, and the command counts as handled even when no program window matches.
    for (int i = 0; i < desktop.getNumComponents(); ++i) {
        juce::Component *c = desktop.getComponent(i);
        juce::ComponentPeer *peer = c ? c->getPeer() : nullptr;
        if (!peer || os::oswindow(reinterpret_cast<uintptr_t>(peer->getNativeHandle())) != window) continue;
        if (auto *top = dynamic_cast<shell::KivTopLevelWindow *>(c)) jmenu_process(long(wparam), top->jwind);
        return 0;
    }
    return 0;
}

}  // namespace

// ---- the watcher ----

CefComponentMovementWatcher::CefComponentMovementWatcher(CefComponent *owner)
    : juce::ComponentMovementWatcher(owner), owner_(owner) {
    ++g_watchers;
}

CefComponentMovementWatcher::~CefComponentMovementWatcher() { --g_watchers; }

int CefComponentMovementWatcher::count() { return g_watchers; }

void CefComponentMovementWatcher::componentMovedOrResized(juce::Component &moved, bool wasMoved, bool wasResized) {
    // The base class reports a change only when the owner's size or its place inside the top-level
    // component changes, so a change of the top-level component itself has to be handled here.
    if (&moved == owner_->getTopLevelComponent()) owner_->updateContainerBounds();
    juce::ComponentMovementWatcher::componentMovedOrResized(moved, wasMoved, wasResized);
}

void CefComponentMovementWatcher::componentMovedOrResized(bool, bool) { owner_->updateContainerBounds(); }

void CefComponentMovementWatcher::componentPeerChanged() {
    // The new peer may be the window a parked page was waiting for. loadPending checks that
    // itself, so the loss of a peer starts nothing.
    owner_->loadPending();
    owner_->updateContainerBounds();
}

void CefComponentMovementWatcher::componentVisibilityChanged() { owner_->showOrHideByVisibility(); }

// ---- the component ----

namespace {

// A press anywhere in the program's own windows takes the keyboard back from
// a page embedded in the same window: the UI library thinks its window has the
// keyboard while a window inside it has the X input focus, so without this
// the keys typed after a click on a canvas beside a page went to the page.
// (A press in the page itself goes to the page's window, not through here.)
struct PageFocusReclaimer : juce::MouseListener {
    void mouseDown(const juce::MouseEvent &e) override {
        juce::ComponentPeer *peer = e.eventComponent ? e.eventComponent->getPeer() : nullptr;
        if (peer) os::oswindow_reclaim_focus(os::oswindow(reinterpret_cast<uintptr_t>(peer->getNativeHandle())));
    }
};

void reclaim_focus_on_clicks() {
    // The function-local static registers one listener when the first component is made and keeps
    // it for the whole process, so further components add no second one.
    static PageFocusReclaimer *reclaimer = [] {
        auto *r = new PageFocusReclaimer;
        juce::Desktop::getInstance().addGlobalMouseListener(r);
        return r;
    }();
    (void)reclaimer;
}

}  // namespace

CefComponent::CefComponent(CefRefPtr<KivCefClient> client, CefRefPtr<CefJuceImageRenderer> renderer)
    : client_(client), renderer_(renderer) {
    reclaim_focus_on_clicks();
    makeContainer();
}

CefComponent::~CefComponent() {
    if (container_) os::oswindow_destroy(container_);
    // Zeroed at once, so that a late call to updateContainerBounds or hideContainer returns early
    // instead of using the destroyed window.
    container_ = 0;
    watcher_.reset();
    view_.reset();
}

void CefComponent::makeContainer() {
    if (container_) return;
    if (!os::oswindow_registerclass(kContainerClass, &CefComponent::containerProc)) return;
    container_ = os::oswindow_create(kContainerClass, "Cef Container", 0, 0, 0, 0, 0, 0);
    // containerProc finds its component through this pointer. Messages that arrive while the
    // window is still being created come before it is set, hence the null check there.
    if (container_) os::oswindow_setuserdata(container_, this);
}

intptr_t CefComponent::containerProc(os::oswindow window, unsigned msg, uintptr_t wparam, intptr_t lparam) {
    auto *self = static_cast<CefComponent *>(os::oswindow_userdata(window));
    switch (msg) {
    case os::OSWM_ERASEBKGND: return 0;
    case os::OSWM_WINDOWPOSCHANGED:
        // The page's window fills the container.
        if (self) {
            if (os::oswindow page = self->browserWindow()) {
                int w = 0, h = 0;
                os::oswindow_rect(window, nullptr, nullptr, &w, &h);
                os::oswindow_setpos(page, 0, 0, w, h, os::OSWP_NOZORDER | os::OSWP_NOACTIVATE);
            }
        }
        return 0;
    default: return os::oswindow_defproc(window, msg, wparam, lparam);
    }
}

// The box gives one client to the components of all its views, so the page's window may sit in
// another view's container. With a container of its own, this component reports the window only
// when it lies inside that container.
os::oswindow CefComponent::browserWindow() {
    CefRefPtr<CefBrowserHost> host = client_ ? client_->getHost() : nullptr;
    const os::oswindow page = host ? os::oswindow(host->GetWindowHandle()) : 0;
    if (!page) return 0;
    return !container_ || os::oswindow_is_ancestor(container_, page) ? page : 0;
}

void *CefComponent::patcherView() const {
    for (juce::Component *c = getParentComponent(); c; c = c->getParentComponent())
        if (auto *p = dynamic_cast<views::PatcherComponent *>(c)) return p->getView();
    return nullptr;
}

juce::ComponentPeer *CefComponent::platformWindow() const {
    for (const juce::Component *c = this; c; c = c->getParentComponent())
        if (juce::ComponentPeer *peer = c->getPeer()) return peer;
    return nullptr;
}

void CefComponent::loadURL(const juce::String &url) {
    // An empty address only cancels a waiting load; a page already shown stays.
    if (url.isEmpty()) {
        pending_.clear();
        return;
    }
    if (!offscreen_ && !platformWindow()) {
        pending_ = url;  // loaded once the view has its window
        return;
    }
    if (!client_) return;
    if (offscreen_) {
        // Wiped before the new view is made, so that the view does not start with the previous
        // page's picture.
        if (renderer_) renderer_->clear(juce::Colours::white);
        view_ = std::make_unique<CefComponentOffscreen>(client_, renderer_);
        addAndMakeVisible(*view_);
        view_->toFront(false);
    } else {
        showContainer();
    }
    if (view_) view_->setBounds(getLocalBounds());
    current_ = url;
    client_->loadURL(url.toStdString());
    pending_.clear();
}

void CefComponent::setOffscreen(bool offscreen) {
    if (offscreen == offscreen_) return;
    offscreen_ = offscreen;
    if (offscreen_)
        watcher_.reset();
    else
        watcher_ = std::make_unique<CefComponentMovementWatcher>(this);
    // Taken out of the patcher window in both directions of the switch; showContainer puts it back
    // when the new mode is on-screen.
    if (container_) {
        os::oswindow_show(container_, false);
        os::oswindow_setparent(container_, 0);
    }
    if (current_.isEmpty()) return;
    view_.reset();
    if (!client_) return;
    // The page's window is hidden and detached before the browser closes, so it is no longer
    // inside the container that the next page will use.
    if (os::oswindow page = browserWindow()) {
        os::oswindow_show(page, false);
        os::oswindow_setparent(page, 0);
    }
    client_->close();
    // The copy matters: loadURL takes a reference and assigns current_ while it runs.
    loadURL(juce::String(current_));
}

void CefComponent::resized() {
    if (view_) view_->setBounds(getLocalBounds());
}

void CefComponent::showContainer() {
    if (!container_ || offscreen_ || !isVisible()) return;
    juce::ComponentPeer *peer = platformWindow();
    if (!peer) return;
    const auto native = os::oswindow(reinterpret_cast<uintptr_t>(peer->getNativeHandle()));
    // The window was made by the UI library, so the native layer has to adopt it once before it
    // can serve as a parent. From then on peer_proc receives its messages.
    if (!os::oswindow_known(native)) {
        os::oswindow_adopt(native, 0, 0, 0, 0, peer->getBounds().getWidth(), peer->getBounds().getHeight());
        os::oswindow_setproc(native, &peer_proc);
    }
    if (os::oswindow_parent(container_) != native) {
        // The child style is set before the parent, so the container never joins the patcher
        // window as a top-level window.
        os::oswindow_setstyle(container_, os::OSWS_CHILD | os::OSWS_CLIPCHILDREN);
        os::oswindow_setexstyle(container_, 0);
        os::oswindow_setparent(container_, native);
    }
    updateContainerBounds();
    os::oswindow_setpos(container_, 0, 0, 0, 0,
                        os::OSWP_NOMOVE | os::OSWP_NOSIZE | os::OSWP_NOZORDER | os::OSWP_NOACTIVATE |
                            os::OSWP_SHOWWINDOW);
}

void CefComponent::hideContainer() {
    if (!container_) return;
    os::oswindow_show(container_, false);
    os::oswindow_setparent(container_, 0);
}

void CefComponent::showOrHideByVisibility() {
    // isShowing also looks at the parents, so hiding an enclosing component takes the container
    // away too.
    if (isShowing())
        showContainer();
    else
        hideContainer();
}

void CefComponent::updateContainerBounds() {
    if (offscreen_ || !container_) return;
    juce::ComponentPeer *peer = platformWindow();
    if (!peer) return;
    juce::Component *top = getTopLevelComponent();
    juce::Rectangle<float> r = getBoundsInParent().toFloat();
    if (juce::Component *parent = getParentComponent()) r = top->getLocalArea(parent, r);
    double scale = cef_display_scale_set();
    if (scale <= 0) scale = peer->getPlatformScaleFactor();
    r = r * float(scale);
    // Rounds outwards so that the container covers every pixel the component touches. With scale
    // 1.5, a component at 10, 20 of size 101 by 51 has its right edge at 166.5 and its bottom at
    // 106.5; the container goes to 15, 30 with size 152 by 77.
    const int x = int(std::floor(r.getX())), y = int(std::floor(r.getY()));
    const int right = int(std::ceil(r.getRight())), bottom = int(std::ceil(r.getBottom()));
    os::oswindow_setpos(container_, x, y, right - x, bottom - y, os::OSWP_NOZORDER | os::OSWP_NOACTIVATE);
}

void CefComponent::loadPending() {
    if (pending_.isNotEmpty() && platformWindow()) loadURL(juce::String(pending_));
}

}  // namespace kiv
