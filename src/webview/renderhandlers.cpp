// The render handlers of off-screen browsers (see renderhandlers.h).
#include "webview/renderhandlers.h"

#include <cmath>
#include <cstring>

#include "kiv/object.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

namespace kiv {

namespace {

// Zero or less means that no scale was set and the displays are asked.
double g_display_scale = 0;

// Nearest whole number, ties to the even one.
int round_even(double v) { return int(std::nearbyint(v)); }

}  // namespace

// A set scale wins as it is, even below 1. Otherwise this is the largest scale of the displays and
// at least 1: displays of 1.0 and 1.5 give 1.5, no display gives 1.0.
double cef_display_scale() {
    if (g_display_scale > 0) return g_display_scale;
    double scale = 1.0;
    for (const auto &d : juce::Desktop::getInstance().getDisplays().displays) scale = std::max(scale, d.scale);
    return scale;
}

// Setting 0 goes back to the displays' own scale.
void cef_set_display_scale(double scale) { g_display_scale = scale; }
// The raw setting, 0 if none was made; cef_display_scale gives the scale in effect.
double cef_display_scale_set() { return g_display_scale; }

// ---- CefJuceImageRenderer ------------------------------------------------------------------------

void CefJuceImageRenderer::addListener(CefJuceImageRendererListener *listener) {
    // Null and repeated listeners are ignored, so a listener is told once per change. The order
    // counts: the first in the list supplies the component for the geometry calls.
    if (!listener || std::find(listeners_.begin(), listeners_.end(), listener) != listeners_.end()) return;
    listeners_.push_back(listener);
}

// Does nothing for an unknown listener. If the first one leaves, the next takes over the geometry
// calls.
void CefJuceImageRenderer::removeListener(CefJuceImageRendererListener *listener) {
    auto it = std::find(listeners_.begin(), listeners_.end(), listener);
    if (it != listeners_.end()) listeners_.erase(it);
}

void CefJuceImageRenderer::GetViewRect(CefRefPtr<CefBrowser>, CefRect &rect) {
    juce::Component *c = listeners_.empty() ? nullptr : listeners_.front()->cefComponent();
    // In view coordinates, hence the origin at 0, 0. Without a component it is one pixel in size,
    // so that the browser is not given an empty view.
    rect = c ? CefRect{0, 0, c->getWidth(), c->getHeight()} : CefRect{0, 0, 1, 1};
}

bool CefJuceImageRenderer::GetRootScreenRect(CefRefPtr<CefBrowser>, CefRect &rect) {
    juce::Component *c = listeners_.empty() ? nullptr : listeners_.front()->cefComponent();
    // The peer is the native window of the top-level component. There is none while the component
    // is not on the desktop, and the call then fails with rect untouched.
    juce::ComponentPeer *peer = c ? c->getTopLevelComponent()->getPeer() : nullptr;
    if (!peer) return false;
    juce::Rectangle<int> b = peer->getBounds();
    rect = CefRect{b.getX(), b.getY(), b.getWidth(), b.getHeight()};
    return true;
}

bool CefJuceImageRenderer::GetScreenPoint(CefRefPtr<CefBrowser>, int view_x, int view_y, int &screen_x, int &screen_y) {
    juce::Component *c = listeners_.empty() ? nullptr : listeners_.front()->cefComponent();
    if (!c) return false;
    // Two steps: from the view to the desktop's logical coordinates, then to physical pixels. For
    // a component at 100, 50 the view point 10, 5 is logical 110, 55, and on a lone display of
    // scale 2 physical 220, 110.
    juce::Point<int> logical = c->localPointToGlobal(juce::Point<int>(view_x, view_y));
    juce::Point<int> physical = juce::Desktop::getInstance().getDisplays().logicalToPhysical(logical);
    screen_x = physical.x;
    screen_y = physical.y;
    return true;
}

bool CefJuceImageRenderer::GetScreenInfo(CefRefPtr<CefBrowser>, CefScreenInfo &info) {
    info.device_scale_factor = float(cef_display_scale());
    info.depth = 24;
    info.depth_per_component = 8;
    info.is_monochrome = false;
    const juce::Displays &displays = juce::Desktop::getInstance().getDisplays();
    const juce::Displays::Display *main = displays.getPrimaryDisplay();
    // If no display is marked as primary the first one serves. With no display at all both
    // rectangles stay as the caller passed them.
    if (!main && !displays.displays.isEmpty()) main = &displays.displays.getReference(0);
    if (main) {
        info.rect = CefRect{0, 0, main->totalArea.getWidth(), main->totalArea.getHeight()};
        info.available_rect = CefRect{0, 0, main->userArea.getWidth(), main->userArea.getHeight()};
    }
    return true;
}

void CefJuceImageRenderer::OnPopupShow(CefRefPtr<CefBrowser>, bool) {
    cpost("CefJuceImageRenderer::OnPopupShow: not handled!\n");
}

void CefJuceImageRenderer::OnPopupSize(CefRefPtr<CefBrowser>, const CefRect &) {
    cpost("CefJuceImageRenderer::OnPopupSize: not handled!\n");
}

void CefJuceImageRenderer::OnPaint(CefRefPtr<CefBrowser>, cef_paint_element_type_t, const CefRenderHandlerRectList &dirty,
                                   const void *buffer, int width, int height) {
    // Nothing to copy, so the image stays as it is and no listener is told.
    if (!buffer || width <= 0 || height <= 0) return;
    CefRenderHandlerRectList areas = dirty;
    // A new image starts with undefined pixels, so the dirty list is replaced by the whole area.
    // Copying only the dirty parts would leave garbage around them.
    if (!image_.isValid() || image_.getWidth() != width || image_.getHeight() != height) {
        image_ = juce::Image(juce::Image::ARGB, width, height, false);
        areas.assign(1, CefRect{0, 0, width, height});
    }
    juce::RectangleList<int> changed;
    {
        // The inner block ends this pixel access before the listeners are called, so they get the
        // image with the writing finished.
        juce::Image::BitmapData pixels(image_, juce::Image::BitmapData::readWrite);
        const auto *src = static_cast<const uint8_t *>(buffer);
        for (const CefRect &r : areas) {
            // Each area clipped to the buffer: a rectangle reaching past it copies only what lies inside.
            int x0 = std::max(0, r.x), y0 = std::max(0, r.y);
            // With x -5 and width 20 the copy runs from 0 to 15. A negative width counts as 0, and
            // an area left empty is skipped.
            int x1 = std::min(width, r.x + std::max(0, r.width)), y1 = std::min(height, r.y + std::max(0, r.height));
            if (x1 <= x0 || y1 <= y0) continue;
            // Four bytes a pixel, rows packed without padding in the source: at width 800, row 2
            // and column 10 start at byte (2 * 800 + 10) * 4 = 6440. The image may have its own
            // row stride, so its rows come from getLinePointer.
            for (int row = y0; row < y1; ++row)
                std::memcpy(pixels.getLinePointer(row) + size_t(x0) * 4, src + (size_t(row) * size_t(width) + size_t(x0)) * 4,
                            size_t(x1 - x0) * 4);
            changed.add(juce::Rectangle<int>(x0, y0, x1 - x0, y1 - y0));
        }
    }
    // Last registered first; a listener may leave during the call.
    for (size_t i = listeners_.size(); i-- > 0;)
        if (i < listeners_.size()) listeners_[i]->cefImageChanged(*this, changed);
}

void CefJuceImageRenderer::OnCursorChange(CefRefPtr<CefBrowser>, CefCursorHandle) {
    // The page's cursors are not told apart yet: the normal cursor.
    juce::MouseCursor cursor(juce::MouseCursor::NormalCursor);
    // Walks backwards so that a listener may remove itself: if the one at 2 of three leaves, the
    // next index is 1, still its neighbour. The inner check covers a list that shrank further.
    for (size_t i = listeners_.size(); i-- > 0;)
        if (i < listeners_.size()) listeners_[i]->cefCursorChanged(*this, cursor);
}

// ---- KivCefRenderHandler -------------------------------------------------------------------------

KivCefRenderHandler::KivCefRenderHandler(void *owner) : owner_(owner) { critical_new(&lock_); }

KivCefRenderHandler::~KivCefRenderHandler() {
    if (lock_) critical_free(lock_);
}

// Takes the lock that send holds during its call, so a call running on another thread ends first
// and later ones find no owner.
void KivCefRenderHandler::clearOwner() {
    critical_enter(lock_);
    owner_ = nullptr;
    critical_exit(lock_);
}

// Looks up the owner's target and method for the selector and calls it under the lock, so the
// owner cannot be cleared halfway. The result says whether there was an owner, not whether it had
// such a method.
template <class... Args>
bool KivCefRenderHandler::send(const char *selector, Args... args) {
    critical_enter(lock_);
    bool sent = false;
    if (owner_) {
        symbol *s = gensym(selector);
        void *target = object_method_direct_getobject(owner_, s);
        method m = object_method_direct_getmethod(owner_, s);
        if (target && m) {
            // The cast drops all type checking: the arguments must match the method's real
            // parameters in number and type after the target and context_. That is why callers
            // convert to fixed types such as intptr_t and double pointers.
            reinterpret_cast<void *(*)(void *, void *, Args...)>(m)(target, context_, args...);
        }
        sent = true;
    }
    critical_exit(lock_);
    return sent;
}

bool KivCefRenderHandler::GetRootScreenRect(CefRefPtr<CefBrowser>, CefRect &rect) {
    double r[4] = {0, 0, 0, 0};
    // The owner's method fills r in place as x, y, width, height. Without an owner rect is left
    // untouched.
    if (!send("getrootscreenrect", r)) return false;
    // Halves go to the even neighbour in the default rounding mode: 2.5 gives 2 and 3.5 gives 4.
    rect = CefRect{round_even(r[0]), round_even(r[1]), round_even(r[2]), round_even(r[3])};
    return true;
}

void KivCefRenderHandler::GetViewRect(CefRefPtr<CefBrowser>, CefRect &rect) {
    double r[4] = {0, 0, 0, 0};
    send("getviewrect", r);
    rect = CefRect{round_even(r[0]), round_even(r[1]), round_even(r[2]), round_even(r[3])};
}

bool KivCefRenderHandler::GetScreenPoint(CefRefPtr<CefBrowser>, int view_x, int view_y, int &screen_x, int &screen_y) {
    // The method reads the first array and writes its answer into the second.
    double view[2] = {double(view_x), double(view_y)}, screen[2] = {0, 0};
    if (!send("getscreenpoint", view, screen)) return false;
    screen_x = round_even(screen[0]);
    screen_y = round_even(screen[1]);
    return true;
}

void KivCefRenderHandler::OnPopupShow(CefRefPtr<CefBrowser>, bool show) { send("onpopupshow", intptr_t(show ? 1 : 0)); }

void KivCefRenderHandler::OnPopupSize(CefRefPtr<CefBrowser>, const CefRect &rect) {
    double r[4] = {double(rect.x), double(rect.y), double(rect.width), double(rect.height)};
    send("onpopupshow", r);
}

void KivCefRenderHandler::OnPaint(CefRefPtr<CefBrowser>, cef_paint_element_type_t type, const CefRenderHandlerRectList &dirty,
                                  const void *buffer, int width, int height) {
    // Without dirty rectangles the owner hears nothing of the paint.
    if (dirty.empty()) return;
    // One flat array with four doubles per rectangle, so rectangle i starts at i * 4. Two
    // rectangles take 8 doubles, 64 bytes.
    auto *rects = static_cast<double *>(sysmem_newptr(uint64_t(dirty.size()) * 4 * sizeof(double)));
    if (!rects) return;
    for (size_t i = 0; i < dirty.size(); ++i) {
        rects[i * 4] = dirty[i].x;
        rects[i * 4 + 1] = dirty[i].y;
        rects[i * 4 + 2] = dirty[i].width;
        rects[i * 4 + 3] = dirty[i].height;
    }
    // The first argument is 1 for a popup and 0 for the view. The array is freed right after the
    // call, so a method that needs the rectangles later has to copy them.
    send("onpaint", intptr_t(type == PET_POPUP ? 1 : 0), intptr_t(dirty.size()), rects, const_cast<void *>(buffer),
         int32_t(width), int32_t(height));
    sysmem_freeptr(rects);
}

void KivCefRenderHandler::OnCursorChange(CefRefPtr<CefBrowser>, CefCursorHandle cursor) {
    send("oncursorchange", reinterpret_cast<void *>(cursor));
}

}  // namespace kiv
