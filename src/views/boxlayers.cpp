// Box layers: cached images of part of a box's drawing, one per box, view and
// name. A layer is a kernel object of class `boxlayer` (namespace "nobox")
// kept in its box component's table; the exported jbox_*_layer functions
// reach it through the view's `getboxlayer` family of messages. Images are
// made at most at zoom 4 and scaled up when painted above that. Main thread
// only (painting).
#include <mutex>

#include "graphics/graphics.h"
#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kiv/attribute.h"
#include "kiv/hashtab.h"
#include "kiv/jbox.h"
#include "kiv/jgraphics.h"
#include "kiv/jpatcher.h"
#include "kiv/kiv.h"
#include "patcher/model.h"
#include "views/canvas/boxcomponent.h"
#include "views/patcherview.h"

namespace kiv::views {

namespace {

// The largest side of a layer image; a larger layer is not cached (the box
// then paints directly through its own context).
constexpr long k_max_layer_pixels = 8192;

struct boxlayer {
    object_header header;
    symbol *name;
    double width, height;  // canvas units of the last successful start
    double zoom;           // the view's zoom at the last start
    double scale;          // zoom capped at 4
    jgraphics_surface *surface;
    jgraphics *context;
    int32_t invalid;
    int32_t seen;  // drawn straight into the view since it became invalid
};

class_record *g_boxlayer_class = nullptr;

void *boxlayer_new(symbol *name) {
    auto *x = static_cast<boxlayer *>(object_alloc(g_boxlayer_class));
    if (!x) return nullptr;
    x->name = name;
    x->width = x->height = 0;
    x->zoom = x->scale = 1;
    x->surface = nullptr;
    x->context = nullptr;
    x->invalid = 1;
    x->seen = 0;
    return x;
}

void boxlayer_free(boxlayer *x) {
    if (x->context) jgraphics_destroy(x->context);
    if (x->surface) jgraphics_surface_destroy(x->surface);
    x->context = nullptr;
    x->surface = nullptr;
}

void boxlayer_invalidate(boxlayer *x) {
    x->invalid = 1;
    x->seen = 0;
}

void boxlayer_init() {
    static std::once_flag once;
    std::call_once(once, [] {
        g_boxlayer_class = class_new("boxlayer", as_method(&boxlayer_new), as_method(&boxlayer_free),
                                     long(sizeof(boxlayer)), nullptr, atomtype_sym, 0);
        class_addmethod(g_boxlayer_class, as_method(&boxlayer_invalidate), "invalidate", 0);
        class_register(gensym("nobox"), g_boxlayer_class);
    });
}

boxlayer *layer_of(jbox *b, void *view, symbol *name, bool create) {
    if (!b || !view || !name) return nullptr;
    t_patcherview *v = as_view(view);
    if (!v || !v->canvas) return nullptr;
    BoxComponent *bc = v->canvas->findBoxComponent(b);
    return bc ? static_cast<boxlayer *>(bc->boxLayerObject(name, create)) : nullptr;
}

void box_size_in_view(jbox *b, void *view, double *w, double *h) {
    const rect *r = &b->patching_rect;
    if (patcherview_get_presentation(view) && b->presentation) r = &b->presentation_rect;
    *w = r->width, *h = r->height;
}

double device_scale(void *view) {
    double s = 1;
    object_method(view, gensym("getdevicescalefactor"), &s);
    return s > 0 ? s : 1;
}

// The view message for one box in one view, or in every view of its patcher.
long send_to_views(jbox *b, void *view, symbol *msg, symbol *name, bool with_name) {
    auto one = [&](void *v) -> long {
        void *r = with_name ? object_method(v, msg, b, name) : object_method(v, msg, b);
        return long(reinterpret_cast<intptr_t>(r));
    };
    if (view) return one(view);
    if (!b->patcher) return 0;
    long result = 0;
    for (void *v = jpatcher_get_firstview(b->patcher); v && object_is_valid(v);) {
        result = one(v);
        v = patcherview_get_nextview(v);
    }
    return result;
}

}  // namespace

// ---- the component's table ------------------------------------------------------------------------

void *BoxComponent::boxLayerObject(symbol *name, bool create) {
    if (!name) return nullptr;
    void *layer = nullptr;
    if (layerTable) hashtab_lookup(layerTable, name, &layer);
    if (layer || !create) return layer;
    boxlayer_init();
    if (!layerTable) layerTable = hashtab_new(0);
    if (!layerTable) return nullptr;
    layer = object_new(gensym("nobox"), gensym("boxlayer"), name);
    if (!layer) return nullptr;
    hashtab_store(layerTable, name, layer);
    return layer;
}

bool BoxComponent::firstDrawOfBoxLayer(symbol *name) {
    auto *x = static_cast<boxlayer *>(boxLayerObject(name, true));
    if (!x || !x->invalid || x->seen) return false;
    x->seen = 1;
    return true;
}

long BoxComponent::invalidateBoxLayer(symbol *name) {
    void *layer = boxLayerObject(name, false);
    if (!layer) return -1;
    boxlayer_invalidate(static_cast<boxlayer *>(layer));
    repaint();
    return 0;
}

long BoxComponent::invalidateAllBoxLayers() {
    if (layerTable)
        hashtab_funall(
            layerTable,
            [](hashtab_entry *e, void *) { boxlayer_invalidate(static_cast<boxlayer *>(e->value)); }, nullptr);
    repaint();
    return 0;
}

long BoxComponent::removeBoxLayer(symbol *name) {
    if (!layerTable || !name) return -1;
    return long(hashtab_delete(layerTable, name));
}

void BoxComponent::freeBoxLayers() {
    if (layerTable) object_free(layerTable);
    layerTable = nullptr;
}

}  // namespace kiv::views

using namespace kiv::views;

// ---- the exported functions -------------------------------------------------------------------------

KIV_API void *jbox_start_layer(jbox *b, void *view, symbol *name, double width, double height) {
    boxlayer *x = layer_of(b, view, name, true);
    if (!x) return nullptr;
    double device = device_scale(view);
    double bw = 0, bh = 0;
    box_size_in_view(b, view, &bw, &bh);
    if (width == 0) width = bw;
    if (height == 0) height = bh;
    double zoom = patcherview_get_zoomfactor(view);
    if (!(zoom > 0)) zoom = 1;
    double scale = zoom > 4 ? 4 : zoom;
    x->zoom = zoom;
    x->scale = scale;
    long pw = long(width * scale * device), ph = long(height * scale * device);
    if (!x->invalid) {
        if (x->surface && jgraphics_image_surface_get_width(x->surface) == pw &&
            jgraphics_image_surface_get_height(x->surface) == ph)
            return nullptr;
        x->invalid = 1;
    }
    if (x->context) jgraphics_destroy(x->context);
    x->context = nullptr;
    if (x->surface) jgraphics_surface_destroy(x->surface);
    x->surface = nullptr;
    // Too large an image is not cached: the layer stays invalid and draws nothing.
    if (pw > 0 && ph > 0 && pw <= k_max_layer_pixels && ph <= k_max_layer_pixels)
        x->surface = jgraphics_image_surface_create(JGRAPHICS_FORMAT_ARGB32, pw, ph);
    if (!x->surface) return nullptr;
    x->width = width;
    x->height = height;
    x->invalid = 0;
    x->context = jgraphics_create_zoomed(x->surface, device * scale);
    return x->context;
}

KIV_API long jbox_end_layer(jbox *b, void *view, symbol *name) {
    boxlayer *x = layer_of(b, view, name, false);
    if (!x || !x->context) return -1;
    jgraphics_destroy(x->context);
    x->context = nullptr;
    return 0;
}

KIV_API long jbox_paint_layer(jbox *b, void *view, symbol *name, double px, double py) {
    boxlayer *x = layer_of(b, view, name, false);
    if (!x || !x->surface) return -1;
    auto *g = static_cast<jgraphics *>(patcherview_get_jgraphics(view));
    if (!g) return -1;
    double device = device_scale(view);
    if (x->zoom != x->scale || device != 1) {
        rect src{0, 0, x->width * device * x->scale, x->height * device * x->scale};
        rect dst{px, py, x->width, x->height};
        jgraphics_image_surface_draw(g, x->surface, src, dst);
    } else {
        jgraphics_translate(g, px, py);
        jgraphics_image_surface_draw_fast(g, x->surface);
        jgraphics_translate(g, -px, -py);
    }
    return 0;
}

KIV_API long jbox_invalidate_layer(jbox *b, void *view, symbol *name) {
    if (!b) return -1;
    if (!view && !b->patcher) return 0;
    if (name) return send_to_views(b, view, gensym("invalidateboxlayer"), name, true);
    return send_to_views(b, view, gensym("invalidateallboxlayers"), nullptr, false);
}

KIV_API long jbox_remove_layer(jbox *b, void *view, symbol *name) {
    if (!b) return -1;
    if (!view && !b->patcher) return 0;
    return send_to_views(b, view, gensym("removeboxlayer"), name, true);
}
