// Cord components: where a cord's component lies (the cord's own bounds), how
// it paints (the cord paints itself through the view's current drawing
// context; the component adds the hover glow), the hit test the canvas finds
// cords by, and the re-routing when the cord's boxes move. Main thread only.
#include <cmath>

#include "graphics/graphics.h"
#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kiv/jpatcher.h"
#include "kiv/kiv.h"
#include "patcher/model.h"
#include "patcher/patcher.h"
#include "views/canvas/boxcomponent.h"
#include "views/canvas/patchercomponent.h"
#include "views/canvas/textfieldcomponent.h"
#include "views/canvas/patchlinecomponent.h"
#include "views/patcherview.h"

namespace kiv::views {

namespace {
long g_cord_paints = 0;

// The messages sent on every paint, placement and hit test of a cord, looked up once.
struct CordSymbols {
    symbol *getbounds, *paint, *hittest;
};
const CordSymbols &cord_symbols() {
    static const CordSymbols s{gensym("getbounds"), gensym("paint"), gensym("hittest")};
    return s;
}
}  // namespace

void PatchlineComponent::getCanvasRect(double &x, double &y, double &width, double &height) const {
    rect r{0, 0, 0, 0};
    if (cord && object_is_valid(cord)) object_method(cord, cord_symbols().getbounds, &r);
    x = r.x, y = r.y, width = r.width, height = r.height;
}

long PatchlineComponent::paintCount() { return g_cord_paints; }

void PatchlineComponent::paintWithTransform(juce::Graphics &g, const juce::AffineTransform &toComponent) {
    if (!cord || !object_is_valid(cord) || !transform) return;
    g_cord_paints++;
    void *view = canvas ? canvas->getView() : nullptr;
    // Paint in canvas-component pixels.
    g.addTransform(juce::AffineTransform::translation(float(transform->originX - getX()),
                                                      float(transform->originY - getY())));
    if (highlighted && cord->pathcache && cord->pathcache->outlinepath) {
        juce::Path outline = cord->pathcache->outlinepath->path;
        outline.applyTransform(toComponent);
        const double s = (std::fabs(toComponent.mat00) + std::fabs(toComponent.mat11)) / 2;
        juce::DropShadow(juce::Colours::black, canvas_round(2 * s), {0, 0}).drawForPath(g, outline);
    }
    double x, y, w, h;
    getCanvasRect(x, y, w, h);
    jgraphics *jg = jgraphics_create_forgraphics(g, toComponent, w, h);
    if (!jg) return;
    void *previous = view ? patcherview_get_jgraphics(view) : nullptr;
    if (view) patcherview_set_jgraphics(view, jg);
    const long selected = isSelected(this) && !(canvas && canvas->moving) ? 1 : 0;
    object_method(cord, cord_symbols().paint, view, selected, long(highlighted));
    if (view && object_is_valid(view)) patcherview_set_jgraphics(view, previous);
    jgraphics_destroy(jg);
}

int PatchlineComponent::hitSquareSize(double zoom) {
    int d = int(std::lround(float(zoom) * 3.5f));
    return d < 1 ? 1 : d;
}

bool PatchlineComponent::hitTestPoint(int x, int y, int *segment) {
    const int d = hitSquareSize(transform ? transform->scale : 1.0);
    juce::Rectangle<int> square(getX() + x - d / 2, getY() + y - d / 2, d, d);
    return hitTestRect(square, segment);
}

bool PatchlineComponent::hitTestRect(juce::Rectangle<int> r, int *segment) {
    const auto bounds = getBounds();
    if (r.isEmpty() || bounds.isEmpty() || !r.intersects(bounds)) return false;
    if (r.contains(bounds)) return true;
    if (!cord || !object_is_valid(cord)) {
        object_post(nullptr, "method %s called on invalid object", "hittest");
        return false;
    }
    // The parent (the cord layer) lies at the canvas component's origin.
    auto a = transform->canvasComponentToCanvas(r.getTopLeft());
    auto b = transform->canvasComponentToCanvas(r.getBottomRight());
    atom av[4];
    atom_setfloat(&av[0], a.x);
    atom_setfloat(&av[1], a.y);
    atom_setfloat(&av[2], b.x - a.x);
    atom_setfloat(&av[3], b.y - a.y);
    atom rv;
    atom_setlong(&rv, -1);
    object_method_typed(cord, cord_symbols().hittest, 4, av, &rv);
    const long hit = long(atom_getlong(&rv));
    if (segment) *segment = int(hit);
    return hit != -1;
}

void PatchlineComponent::setIoletHighlight(bool on) {
    if (!canvas || !cord) return;
    if (BoxComponent *src = cord->box1 ? canvas->findBoxComponent(cord->box1) : nullptr) {
        src->highlightedOutlet = on ? int(cord->outletnum) : -1;
        src->repaint();
    }
    if (BoxComponent *dst = cord->box2 ? canvas->findBoxComponent(cord->box2) : nullptr) {
        dst->highlightedInlet = on ? int(cord->inletnum) : -1;
        dst->repaint();
    }
}

void PatchlineComponent::updatePath() {
    if (cord && object_is_valid(cord)) jpatchline_freepath(cord);
    repaint();
    applyBounds();
    placeDecorations();
    repaint();
}

// ---- box moves re-route their cords ---------------------------------------------------------------

namespace {

void update_cords_of(PatcherComponent *canvas, jbox *box) {
    if (!canvas || !box || !box->patcher || !box->patcher->lines) return;
    if (canvas->deferCordUpdates) return;
    // The box's own cords only: a move must not cost a walk over every cord.
    for (jpatchline *l : canvas->cordsOfBox(box)) {
        if (l->box1 != box && l->box2 != box) continue;
        if (PatchlineComponent *pc = canvas->findPatchlineComponent(l)) pc->updatePath();
    }
}

}  // namespace

const std::vector<jpatchline *> &PatcherComponent::cordsOfBox(void *box) {
    if (!cordIndexValid) {
        cordIndex.clear();
        if (patcher && patcher->lines)
            for (void *x : kiv::list_items(patcher->lines)) {
                auto *l = static_cast<jpatchline *>(x);
                if (l->box1) cordIndex[l->box1].push_back(l);
                if (l->box2 && l->box2 != l->box1) cordIndex[l->box2].push_back(l);
            }
        cordIndexValid = true;
    }
    static const std::vector<jpatchline *> none;
    auto it = cordIndex.find(box);
    return it == cordIndex.end() ? none : it->second;
}

void BoxComponent::placeInsideAndCords() {
    const int m = marginPixels();
    const juce::Rectangle<int> inside(m, m, getWidth() - 2 * m, getHeight() - 2 * m);
    if (auto *c = getContainedComponent()) c->setBounds(inside);
    if (progressBar) progressBar->setBounds(inside);
    // A box growing with the text typed into it: its editor grows with it
    // and shows every line typed so far.
    if (textfieldComponent && textfieldComponent->getParentComponent() == this)
        textfieldComponent->setBounds(textfieldComponent->textArea());
    update_cords_of(canvas, box);
}

void BoxComponent::moved() { placeInsideAndCords(); }

void BoxComponent::resized() {
    void *view = canvas ? canvas->getView() : nullptr;
    // Image caching of the whole component is off above zoom 4.
    if (box && box->useimagebuffer) setImageOnReuse(this, !transform || transform->scale <= 4);
    if (view) {
        invalidateBoxLayer(gensym("#framelayer"));
        invalidateBoxLayer(gensym("#bglayer"));
    }
    placeInsideAndCords();
}

}  // namespace kiv::views
