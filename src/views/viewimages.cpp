// Images of a patcher view: an area of the canvas at a zoom, one box at zoom
// 4 (without selection frames), and the "export image" feature that writes a
// PNG of the patcher or of its selected boxes at a chosen resolution. Every
// image puts the view's zoom, selection and scroll position back afterwards.
// The zoom of a resolution is dpi / 96 (72 dpi gives 0.75); the PNG records
// the resolution asked for.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "app/filedialogs.h"
#include "app/preferences.h"
#include "graphics/graphics.h"
#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kiv/jgraphics.h"
#include "kiv/jpatcher.h"
#include "kiv/kiv.h"
#include "kiv/path.h"
#include "patcher/patcherqueries.h"
#include "views/canvas/boxcomponent.h"
#include "views/canvas/patchercomponent.h"
#include "views/canvas/patcherviewport.h"
#include "views/viewinternal.h"
#include "os/utf8string.h"

namespace kiv::views {
namespace {

using V = t_patcherview;

symbol *S(const char *s) { return gensym(s); }

constexpr uint32_t kPNG = 0x504e4720;   // 'PNG '
constexpr uint32_t kExpi = 0x65787069;  // 'expi'

double zoom_of(V *x) { return object_attr_getfloat(x, S("zoomfactor")); }
void set_zoom(V *x, double z) { object_attr_setfloat(x, S("zoomfactor"), z); }

double dpi_zoom(long dpi) { return double(dpi) / 96.0; }

long resolve_dpi(long dpi) {
    if (dpi >= 1) return dpi;
    const int64_t pref = preferences_getlong(S("export_dpi"));
    return pref >= 1 ? long(pref) : 96;
}

jgraphics_surface *wrap(const juce::Image &image) {
    return image.isValid() ? jgraphics_surface_new(image) : nullptr;
}

// The area at the zoom, with the two rendering options; the zoom is put back.
juce::Image area_image(V *x, const rect *r, double zoom, bool selectionOnly, bool withoutFades) {
    if (!x->canvas || zoom <= 0) return {};
    const double before = zoom_of(x);
    set_zoom(x, zoom);
    double area[4] = {0, 0, 0, 0};
    if (r) area[0] = r->x, area[1] = r->y, area[2] = r->width, area[3] = r->height;
    juce::Image image = x->canvas->createSnapshot(r ? area : nullptr, selectionOnly, withoutFades);
    set_zoom(x, before);
    return image;
}

std::vector<atom> selected_boxes(V *x) {
    std::vector<atom> out;
    long ac = 0;
    atom *av = nullptr;
    if (object_attr_getvalueof(x, S("selectedboxes"), &ac, &av) == KIV_ERR_NONE && av)
        for (long i = 0; i < ac; i++)
            if (av[i].tag == atomtype_obj && av[i].value.o) out.push_back(av[i]);
    if (av) sysmem_freeptr(av);
    return out;
}

// The bounding rectangle of boxes in the view's mode; false without boxes.
bool bounds_of(V *x, std::vector<atom> boxes, rect *r) {
    if (boxes.empty()) return false;
    return jpatcher_getboundingrect(view_patcher(x), x, long(boxes.size()), boxes.data(), r) == 0 && r->width > 0 &&
           r->height > 0;
}

void *m_getimage(V *x, rect *r) { return wrap(area_image(x, r, 1.0, false, false)); }

void *m_getzoomedimage(V *x, rect *r, double *zoom) {
    return wrap(area_image(x, r, zoom ? *zoom : 1.0, false, false));
}

void *m_getboximage(V *x, void *box, rect *r) {
    if (!x->canvas || !box) return nullptr;
    const double before = zoom_of(x);
    auto *viewport = x->canvas->getViewport();
    const juce::Point<int> scroll = viewport ? viewport->getViewPosition() : juce::Point<int>();
    set_zoom(x, 4.0);
    juce::Image image;
    if (BoxComponent *bc = x->canvas->findBoxComponent(box); bc && r) {
        const juce::Rectangle<int> area(28, 28, juce::roundToInt(4 * r->width), juce::roundToInt(4 * r->height));
        // The selection frames are not part of the picture; the selection itself stays.
        std::vector<atom> kept;
        const bool mapping = object_attr_getlong(x, S("ismappingenabled")) != 0;
        if (!mapping) {
            kept = selected_boxes(x);
            object_attr_setvalueof(x, S("selectedboxes"), 0, nullptr);
        }
        image = bc->createComponentSnapshot(area, false, 1.0f);
        if (!mapping) object_attr_setvalueof(x, S("selectedboxes"), long(kept.size()), kept.data());
    }
    set_zoom(x, before);
    if (viewport) viewport->setViewPosition(scroll);
    return wrap(image);
}

// A file name from outside: no NUL (the C string ends it) and no ".." part.
bool safe_name(const std::string &name) {
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find_first_of("/\\", start);
        if (end == std::string::npos) end = name.size();
        if (name.compare(start, end - start, "..") == 0) return false;
        start = end + 1;
    }
    return !name.empty();
}

// An existing file is replaced only when it is a PNG.
bool replaceable(const char *leaf, short path) {
    char full[2048];
    if (path_toabsolutesystempath(path, leaf, full) != 0) return true;
    juce::File f(kiv::utf8_string(full));
    if (!f.existsAsFile()) return true;
    juce::MemoryBlock head;
    std::unique_ptr<juce::FileInputStream> in(f.createInputStream());
    if (!in || in->readIntoMemoryBlock(head, 8) < 8) return false;
    static const unsigned char png[8] = {0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a};
    return std::memcmp(head.getData(), png, 8) == 0;
}

}  // namespace

}  // namespace kiv::views

using namespace kiv;
using namespace kiv::views;

KIV_API jgraphics_surface *patcherview_getexportimage(void *view, long dpi, long count, atom *boxes, rect *r,
                                                       long selectionOnly, long withoutFades) {
    auto *x = static_cast<t_patcherview *>(view);
    if (!x || !object_is_valid(x)) return nullptr;
    dpi = resolve_dpi(dpi);
    rect area = r ? *r : rect{0, 0, 0, 0};
    if (area.width <= 0 || area.height <= 0) {
        std::vector<atom> list = count > 0 && boxes ? std::vector<atom>(boxes, boxes + count) : selected_boxes(x);
        bounds_of(x, list, &area);
    }
    return wrap(area_image(x, &area, dpi_zoom(dpi), selectionOnly != 0, withoutFades != 0));
}

KIV_API long patcherview_exportimage(void *view, symbol *filename, long dpi, rect *r) {
    auto *x = static_cast<t_patcherview *>(view);
    if (!x || !object_is_valid(x)) return -1;
    jpatcher *p = view_patcher(x);
    if (!p) return -1;
    dpi = resolve_dpi(dpi);
    if (object_attr_getlong(p, S("count")) == 0) {
        post("export image: nothing to do since patcher is empty");
        return -1;
    }
    rect area = r ? *r : rect{0, 0, 0, 0};
    if (area.width <= 0 || area.height <= 0) bounds_of(x, selected_boxes(x), &area);
    juce::Image image = area_image(x, &area, dpi_zoom(dpi), false, false);
    if (!image.isValid()) return -1;

    char leaf[512] = "";
    short folder = 0;
    if (filename && filename->name[0]) {
        std::string name(filename->name);
        if (name.size() > 511) name.resize(511);
        if (!safe_name(name)) {
            error("export image: %s: not a usable file name", filename->name);
            return -1;
        }
        if (path_frompotentialpathname(name.c_str(), &folder, leaf) != 0 || !leaf[0]) {
            error("export image: %s: no such folder", filename->name);
            return -1;
        }
    } else {
        symbol *n = object_attr_getsym(p, S("name"));
        std::snprintf(leaf, sizeof leaf, "%s.png", n && n->name[0] ? n->name : "Untitled");
        folder = short(p->path);
        uint32_t type = kPNG;
        dialog_setkey(kExpi);
        saveas_promptset("Export Image");
        if (folder) saveasdialog_pathset(folder, 1);
        if (saveasdialog_extended(leaf, &folder, &type, &type, 1) != 0) return -1;  // cancelled
    }
    if (!replaceable(leaf, folder)) {
        error("export image: %s exists and is not a PNG image", leaf);
        return -1;
    }
    jgraphics_surface *s = wrap(image);
    const long err = s ? long(jgraphics_image_surface_writepng(s, leaf, folder, dpi)) : -1;
    if (s) jgraphics_surface_destroy(s);
    return err;
}

namespace kiv::views {
namespace {

// `exportimage` [file name] [dpi] [x y width height], as the kiv object's
// "exportimage" passes it on.
void *m_exportimage(V *x, symbol *, long ac, atom *av) {
    symbol *name = nullptr;
    long i = 0, dpi = 0;
    if (i < ac && av[i].tag == atomtype_sym) name = av[i++].value.s;
    if (i < ac && (av[i].tag == atomtype_long || av[i].tag == atomtype_float)) dpi = long(atom_getlong(&av[i++]));
    rect r{0, 0, 0, 0};
    if (ac - i >= 4)
        r = rect{atom_getfloat(&av[i]), atom_getfloat(&av[i + 1]), atom_getfloat(&av[i + 2]), atom_getfloat(&av[i + 3])};
    patcherview_exportimage(x, name, dpi, &r);
    return nullptr;
}

}  // namespace

void view_images_install(class_record *c) {
    class_addmethod(c, as_method(&m_getimage), "getimage", atomtype_cant, 0);
    class_addmethod(c, as_method(&m_getzoomedimage), "getzoomedimage", atomtype_cant, 0);
    class_addmethod(c, as_method(&m_getboximage), "getboximage", atomtype_cant, 0);
    class_addmethod(c, as_method(&m_exportimage), "exportimage", atomtype_gimme, 0);
}

}  // namespace kiv::views
