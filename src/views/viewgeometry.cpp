// View rectangles: the saved rectangle and zooming to a canvas area.
#include "views/viewgeometry.h"

#include <algorithm>

#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kiv/kiv.h"
#include "views/canvas/canvastransform.h"
#include "views/canvas/patchercomponent.h"
#include "views/canvas/patcherviewport.h"
#include "views/viewinternal.h"

namespace kiv::views {

bool view_save_rect(t_patcherview *x, rect *r) {
    if (!x || !r) return false;
    void *window = x;
    // The window to ask is the one the holder returns from "getwind". Without a valid holder, that
    // method or a valid result, the view itself is asked.
    if (x->holder && object_is_valid(x->holder) && zgetfn(x->holder, gensym("getwind"))) {
        void *w = object_method(x->holder, gensym("getwind"));
        if (w && object_is_valid(w)) window = w;
    }
    jpatcher *p = view_patcher(x);
    // The attribute is looked up before it is read, so an object that has no "fullscreen" counts
    // as not full screen.
    if (p && object_attr_get(window, gensym("fullscreen")) && object_attr_getlong(window, gensym("fullscreen"))) {
        *r = p->defrect;
        return true;
    }
    return get_save_rect(x, r);
}

void view_set_visible_canvas_rect(t_patcherview *x, double cx, double cy, double cw, double ch) {
    PatcherComponent *c = x ? x->canvas : nullptr;
    // Written as !(cw > 0) so that NaN is refused too, not only zero and negative sizes.
    if (!c || !(cw > 0) || !(ch > 0)) return;
    PatcherViewport *vp = c->getViewport();
    double a = vp->getWidth(), b = vp->getHeight();
    const double t = vp->getScrollBarThickness();
    const double z0 = std::min(b / ch, a / cw);
    double span[4];
    c->visibleCanvasRect(span);
    // A horizontal bar costs height and a vertical one width, each when the canvas reaches beyond
    // the area on that axis.
    if (x->enablehscroll && (cx > span[0] || span[0] + span[2] > cx + cw)) b -= t;
    if (x->enablevscroll && (cy > span[1] || span[1] + span[3] > cy + ch)) a -= t;
    double z = std::min(b / ch, a / cw);
    // With an 800 by 600 viewport, 10 pixel bars and an area of 795 by 500, z0 is 1.006 but z
    // falls to 0.994, so 1 is used.
    if (z < 1 && z0 > 1) z = 1;
    c->setZoom(z);
    auto p = c->getContent()->getLocalPoint(c->getCanvasComponent(), c->getTransform()->canvasToCanvasComponent(cx, cy));
    vp->setPositionOrTarget(std::max(0, p.x), std::max(0, p.y));
}

}  // namespace kiv::views
