// Window fitting and the drawer: the window grows or shrinks around a canvas
// that stays put on the screen when the drawer opens or closes; a window that
// cannot grow (full screen, or no room on the monitor) makes room inside
// instead. The decisions are planFit's (framefit.h); this carries them out.
#include "views/frame.h"

#include <algorithm>

#include "views/canvas/patchercomponent.h"
#include "views/canvas/patcherviewport.h"

namespace kiv::views {

namespace {

juce::Rectangle<int> lerp(juce::Rectangle<int> a, juce::Rectangle<int> b, double t) {
    auto mix = [t](int x, int y) { return juce::roundToInt(x + (y - x) * t); };
    return {mix(a.getX(), b.getX()), mix(a.getY(), b.getY()), mix(a.getWidth(), b.getWidth()),
            mix(a.getHeight(), b.getHeight())};
}

constexpr double kFitMs = 200;

}  // namespace

void PatcherFrameComponent::openDrawer(juce::Component *content) {
    if (!drawer) {
        drawer = std::make_unique<DrawerComponent>(this, view);
        divider = std::make_unique<DividerComponent>(drawer.get());
        divider->listener = this;
        addChildComponent(*divider);
        addChildComponent(*drawer);
    }
    finishAnimation();
    drawer->setContent(content);
    relayout();
    if (drawerOpen) return;
    drawerOpen = true;
    windowCannotGrow = false;
    divider->setVisible(!inKioskMode);
    drawer->setVisible(!inKioskMode);
    expanding = drawer.get();
    drawer->setSize(drawer->savedWidth, getHeight());
    fitWindowToContent();
}

void PatcherFrameComponent::closeDrawer() {
    if (!drawer || !drawerOpen) return;
    finishAnimation();
    // Whether the user scrolled since the drawer pushed the canvas: asked now,
    // before the widening canvas moves the view position by itself.
    auto *pc = dynamic_cast<PatcherComponent *>(canvas.getComponent());
    PatcherViewport *vp = pc ? pc->getViewport() : nullptr;
    restoreScroll = canvasPushed && vp && vp->getViewPosition() == scrollPositionAfterOpen;
    expanding = drawer.get();
    drawerOpen = false;
    fitWindowToContent();
}

void PatcherFrameComponent::fitWindowToContent() {
    juce::Component *content = getContentComponent();
    juce::Component *top = topWindow();
    contentFollows = false;
    if (!content || !top) {
        // Not in a window: only the layout inside changes.
        fitFinished();
        return;
    }
    const juce::Rectangle<int> frameScreen = getScreenBounds();
    const juce::Rectangle<int> outer = top->getScreenBounds();
    // What the window adds around the frame (title or menu bars of its own).
    const juce::BorderSize<int> around(frameScreen.getY() - outer.getY(), frameScreen.getX() - outer.getX(),
                                       outer.getBottom() - frameScreen.getBottom(),
                                       outer.getRight() - frameScreen.getRight());
    juce::Rectangle<int> area = outer;
    if (auto *d = juce::Desktop::getInstance().getDisplays().getDisplayForRect(frameScreen)) area = d->userArea;
    if (auto *peer = top->getPeer()) {
        if (auto border = peer->getFrameSizeIfPresent()) area = border->subtractedFrom(area);
    }
    area = around.subtractedFrom(area);

    FitRequest r;
    r.area = area;
    r.frameScreen = frameScreen;
    r.contentScreen = content->getScreenBounds();
    r.chrome = chrome();
    if (drawer && drawerOpen && !inKioskMode) {
        // The drawer about to open counts with its full width.
        r.chrome.drawerOpen = true;
        r.chrome.dividerWidth = divider->getWidth();
        r.chrome.drawerWidth = drawer->getWidth();
    }
    r.fullScreen = isFullScreen();
    r.drawerExpanding = drawer && expanding == drawer.get() && !inKioskMode;
    r.savedDrawerWidth = drawer ? drawer->savedWidth : 0;
    r.cannotGrowBefore = windowCannotGrow;
    FitPlan plan = planFit(r);

    windowCannotGrow = plan.windowCannotGrow;
    contentScreenBounds = plan.moveWindow ? plan.contentScreen : r.contentScreen;
    if (drawer && drawerOpen) {
        if (windowCannotGrow)
            drawer->setSize(0, drawer->getHeight());  // the content's animation makes its room
        else if (plan.drawerWidth > 0 && plan.drawerWidth != drawer->getWidth())
            drawer->setSize(plan.drawerWidth, drawer->getHeight());
    }

    if (plan.moveWindow) {
        windowFollows = true;
        const juce::Rectangle<int> from = outer, to = around.addedTo(plan.windowTarget);
        juce::Component::SafePointer<juce::Component> window(top);
        fitAnimation.start(
            kFitMs,
            [window, from, to](double t) {
                if (window) window->setBounds(lerp(from, to, t));
            },
            [this] { fitFinished(); });
    } else if (plan.moveContent) {
        contentFollows = true;
        const juce::Rectangle<int> from = content->getBounds();
        const juce::Rectangle<int> to = from.withWidth(std::max(0, from.getWidth() + plan.contentWidthChange));
        juce::Component::SafePointer<juce::Component> moving(content);
        relayout();
        fitAnimation.start(
            kFitMs,
            [this, moving, from, to](double t) {
                if (!moving) return;
                moving->setBounds(lerp(from, to, t));
                relayout();
            },
            [this] { fitFinished(); });
    } else {
        fitFinished();
    }
}

void PatcherFrameComponent::finishAnimation() {
    if (!windowFollows && !contentFollows) return;
    fitAnimation.finish();
}

void PatcherFrameComponent::fitFinished() {
    windowFollows = contentFollows = centreSideToolbars = false;
    expanding = nullptr;
    if (!drawerOpen) {
        if (divider) divider->setVisible(false);
        if (drawer) drawer->setVisible(false);
    }
    relayout();
    repaint();
    // The canvas's view position: back where it was once the drawer that
    // pushed it is closed, unless the user scrolled in between.
    auto *pc = dynamic_cast<PatcherComponent *>(canvas.getComponent());
    PatcherViewport *vp = pc ? pc->getViewport() : nullptr;
    if (!vp) return;
    if (!drawerOpen && canvasPushed) {
        canvasPushed = false;
        if (restoreScroll) vp->setViewPosition(savedScrollPosition);
        restoreScroll = false;
    } else if (drawerOpen && windowCannotGrow) {
        // The narrowed canvas keeps the selection in sight.
        savedScrollPosition = vp->getViewPosition();
        pc->scrollSelectionIntoView(false);
        scrollPositionAfterOpen = vp->getViewPosition();
        canvasPushed = true;
    }
}

// ---- the divider -----------------------------------------------------------------------------------------

void PatcherFrameComponent::dividerMouseDown(const juce::MouseEvent &) {
    if (toolbarMode == 2) hideUnpinnedToolbars();
}

void PatcherFrameComponent::dividerDragged(int newWidth, int) {
    if (!drawer) return;
    // Set directly: relayout's 0 means "keep the width", and a drag may reach 0.
    drawer->setSize(newWidth, drawer->getHeight());
    relayout();
}

void PatcherFrameComponent::dividerReleased(juce::Rectangle<int>) {
    if (!drawer) return;
    if (drawer->getWidth() < 50)
        closeDrawer();
    else
        drawer->saveDrawerWidth();
}

}  // namespace kiv::views
