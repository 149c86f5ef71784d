// Where a point hits a box in a view, whether a box shows in a view, point
// and rectangle tests, the validation of a box's rectangles, and whether an
// attribute of an object holds its default value.
#include <cmath>

#include "boxes/box.h"
#include "kernel/class_internal.h"
#include "boxes/boxseams.h"
#include "kernel/kernel.h"
#include "kernel/services.h"
#include "kiv/atom.h"
#include "kiv/attribute.h"
#include "kiv/attrstate.h"
#include "kiv/class.h"
#include "kiv/jpatcher.h"
#include "kiv/object.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "patcher/symbols.h"

namespace kiv {
namespace {

// A null view or a view without the attribute reads as 0, so callers see a missing setting as off.
long view_long(void *view, symbol *name) {
    if (!view || !object_attr_get(view, name)) return 0;
    return long(object_attr_getlong(view, name));
}

// Inside a rectangle with rounded corners of radius rad (relative point).
bool inside_rounded(double x, double y, double w, double h, double rad) {
    if (x < 0 || y < 0 || x >= w || y >= h) return false;
    if (rad <= 0) return true;
    // The radius is cut to half the shorter side, so opposite corner circles cannot overlap. With
    // w 100, h 20 and rad 15 it becomes 10; the point (1, 1) is then measured from the centre (10,
    // 10), and 81 + 81 exceeds 100, so it is outside.
    rad = std::min(rad, std::min(w, h) / 2);
    double cx = x < rad ? rad : x > w - rad ? w - rad : x;
    double cy = y < rad ? rad : y > h - rad ? h - rad : y;
    double dx = x - cx, dy = y - cy;
    return dx * dx + dy * dy <= rad * rad;
}

// Numbers compare by value across both number tags, so a long 1 equals a float 1.0. Other atoms
// need the same tag and the same pointer.
bool atoms_equal(const atom &a, const atom &b) {
    bool an = a.tag == atomtype_long || a.tag == atomtype_float;
    bool bn = b.tag == atomtype_long || b.tag == atomtype_float;
    if (an && bn) return atom_getfloat(&a) == atom_getfloat(&b);
    if (a.tag != b.tag) return false;
    if (a.tag == atomtype_sym) return a.value.s == b.value.s;
    return a.value.o == b.value.o;
}

}  // namespace
}  // namespace kiv

using namespace kiv;

namespace kiv {

BoxAttrDefaultFacts box_attr_default_facts(void *obj, symbol *name, void *attr) {
    const BoxSymbols &s = bsym();
    BoxAttrDefaultFacts f;
    f.attr = attr;
    f.styleable = name != s.style && name != s.parentstyle && services().styles.attr_isstyleable(attr);
    f.stylealias = object_attr_attr_getsym(obj, name, s.stylealias);
    f.defaultname = object_attr_attr_get(obj, name, s.defaultname) != nullptr;
    f.has_default = object_attr_attr_get(obj, name, s.default_) != nullptr;
    return f;
}

// The first rule that applies decides: a styleable attribute without a local value, then a style
// alias that is not local, then a defaultname, and last the stored default.
long box_attr_isdefault(void *obj, symbol *name, const BoxAttrDefaultFacts &f) {
    const BoxSymbols &s = bsym();
    if (f.styleable && !box_seams().attr_islocal(obj, name)) return 1;
    if (symbol *alias = f.stylealias) {
        if (alias->name[0] && object_attr_get(obj, alias) && !box_seams().attr_islocal(obj, alias)) return 1;
    }
    if (f.defaultname) return box_seams().defaults_isdefault(obj, name);
    if (!f.has_default) return 0;
    long dn = 0, vn = 0;
    atom *dv = nullptr, *vv = nullptr;
    long result = 0;
    // Both reads must succeed with equal lengths, so a default of 4 atoms against a value of 3
    // answers 0. The loop marks a difference instead of returning, because both blocks are still
    // to be freed.
    if (object_attr_attr_getvalueof(obj, name, s.default_, &dn, &dv) == KIV_ERR_NONE &&
        object_attr_getvalueof(obj, name, &vn, &vv) == KIV_ERR_NONE && dn == vn) {
        result = 1;
        for (long i = 0; i < dn; i++)
            if (!atoms_equal(dv[i], vv[i])) result = 0;
    }
    if (dv) sysmem_freeptr(dv);
    if (vv) sysmem_freeptr(vv);
    return result;
}

}  // namespace kiv

extern "C" {

KIV_API long jbox_hittest(jbox *b, void *view, const jgraphics_point *pt, long modifiers, long *code, long *index) {
    long hit = JBOX_HIT_NOTHING, which = 0;
    // Each return goes through here, so code and index are written even for a null box or point;
    // either may be null.
    auto finish = [&](long c, long i) {
        if (code) *code = c;
        if (index) *index = i;
        return c;
    };
    if (!b || !pt) return finish(hit, which);
    const BoxSymbols &s = bsym();
    const PatcherSymbols &ps = psym();
    bool presentation = view && view_long(view, ps.presentation) != 0;
    bool interactive = view && (view_long(view, s.unlockedinteraction) != 0 || view_long(view, ps.locked) != 0);
    bool autolock = view && view_long(view, s.autolockunselected) != 0;

    bool passthrough = b->ignoreclick != 0;
    // Passthrough makes the body of an autolocked box answer as edit at the end. The class decides
    // if it has noautolockunselected; otherwise a box with neither mouse-down method passes
    // through.
    if (autolock && !passthrough) {
        if (method fn = zgetfn(b, s.noautolockunselected)) {
            using query_fn = long (*)(jbox *);
            passthrough = method_as<query_fn>(fn)(b) != 0;
        } else {
            passthrough = !zgetfn(b, s.mousedown) && !zgetfn(b, s.mt_mousedown);
        }
    }
    bool zones_inside = box_seams().prioritizepatchlines() != 0;
    if (modifiers & 0x8) zones_inside = !zones_inside;

    const rect &r = presentation ? b->presentation_rect : b->patching_rect;
    double x = pt->x - r.x, y = pt->y - r.y;
    double z = view ? object_attr_getfloat(view, ps.zoomfactor) : 1;
    // The negated test turns zero, negative and NaN zooms into 1.
    if (!(z > 0)) z = 1;
    // Half the slack goes on each side of a zone. At zoom 1 it grows by 2 across and 1.5 down; at
    // zoom 2 the slacks are 3 and 2, so by 1.5 and 1.
    double hslack = z > 1.25 ? 4 - (z - 1) : 4;
    double vslack = z > 1.25 ? 3 - (z - 1) : 3;

    jboxdrawparams dp{};
    jbox_getdrawparams(b, &dp);
    double inband = dp.inlet_height + dp.inlet_offset;
    double outband = dp.outlet_height + dp.outlet_offset;
    // With zero bands, inlets are tried only at y <= 0 and outlets only at or below the bottom
    // edge, leaving the body of an unselected box to the later tests.
    if (autolock && !passthrough && !box_seams().view_isboxselected(view, b)) inband = outband = 0;

    if (!interactive && !presentation) {
        auto try_zones = [&](long isoutlet) -> bool {
            long n = isoutlet ? jbox_getnumoutlets(b) : jbox_getnuminlets(b);
            for (long i = 0; i < n; i++) {
                rect zr{};
                if (jbox_get_ioletrect(b, i, &zr, isoutlet) != KIV_ERR_NONE) continue;
                double left = zr.x - hslack / 2, right = zr.x + zr.width + hslack / 2;
                double top = zr.y - vslack / 2, bottom = zr.y + zr.height + vslack / 2;
                if (zones_inside) {
                    if (!isoutlet && top < 0) top = 0;
                    if (isoutlet && bottom > r.height + 1) bottom = r.height + 1;
                }
                if (x >= left && x < right && y >= top && y < bottom) {
                    hit = isoutlet ? JBOX_HIT_OUTLET : JBOX_HIT_INLET;
                    which = i;
                    return true;
                }
            }
            return false;
        };
        // Zones come before the inside test because their slack can reach outside the rectangle.
        // Inlets win where both bands cover the point.
        if (y <= inband && try_zones(0)) return finish(hit, which);
        if (y >= r.height - outband && try_zones(1)) return finish(hit, which);
    }

    bool inside = x >= 0 && y >= 0 && x < r.width && y < r.height;
    if (!inside) {
        if (!interactive && (box_seams().isformattarget(b, view) || autolock)) {
            // The margin keeps a near miss on the box: with autolock, x = -5 still answers edit,
            // while for a format target without autolock it misses.
            double m = autolock ? 6 : 3;
            if (x >= -m && y >= -m && x < r.width + m && y < r.height + m) return finish(JBOX_HIT_EDIT, 0);
        }
        return finish(JBOX_HIT_NOTHING, 0);
    }
    if (interactive) {
        if (method fn = zgetfn(b, s.hittest)) {
            using hittest_fn = long (*)(jbox *, void *, jgraphics_point *);
            // The class gets a relative copy, so the caller's point stays as it was. Its answer is
            // final and skips the rounded corner test.
            jgraphics_point rel{x, y};
            return finish(method_as<hittest_fn>(fn)(b, view, &rel) ? JBOX_HIT_BOX : JBOX_HIT_NOTHING, 0);
        }
    }
    if (autolock && !interactive) {
        long inner = 0;
        long c = box_seams().boxview_hittest(b, view, x, y, &inner);
        // A negative answer means no decision and falls through to the corner test; 0 becomes
        // edit, and a positive code is returned with its own index.
        if (c >= 0) return finish(c == 0 ? long(JBOX_HIT_EDIT) : c, inner);
    }
    if (!inside_rounded(x, y, r.width, r.height, dp.corner_radius)) return finish(JBOX_HIT_NOTHING, 0);
    if (interactive) return finish(JBOX_HIT_BOX, 0);
    return finish(passthrough || !autolock ? JBOX_HIT_EDIT : JBOX_HIT_BOX, 0);
}

// The hidden flag counts only in a locked view, so a hidden box can still be seen and edited when
// unlocked. A box outside the presentation is hidden in a presentation view, locked or not.
KIV_API long jbox_hiddeninview(jbox *b, void *view) {
    if (!b || !view) return 0;
    const PatcherSymbols &ps = psym();
    if (b->hidden && view_long(view, ps.locked)) return -1;
    if (!b->presentation && view_long(view, ps.presentation)) return -1;
    return 0;
}

KIV_API long jbox_containspoint(jbox *b, symbol *kind, const jgraphics_point *pt) {
    if (!b || !pt) return 0;
    const rect *r = box_rect_field(b, kind);
    if (!r) return 0;
    // The right and bottom edges are excluded, so of two boxes meeting at x = 100 only the right
    // one contains that x.
    return pt->x >= r->x && pt->x < r->x + r->width && pt->y >= r->y && pt->y < r->y + r->height;
}

KIV_API long jbox_rectintersects(jbox *b, symbol *kind, const rect *q) {
    if (!b || !q || !(q->width > 0) || !(q->height > 0)) return 0;
    const rect *r = box_rect_field(b, kind);
    if (!r) return 0;
    // Strict comparisons mean that touching is not intersecting: a query from 0 to 10 misses a box
    // starting at 10.
    return q->x < r->x + r->width && r->x < q->x + q->width && q->y < r->y + r->height && r->y < q->y + q->height;
}

// Puts the stored rectangles through box_setrect again, with the validating state set just for
// those calls. jbox_ready calls this before it marks the box ready; a deferred box is left alone.
KIV_API void jbox_validaterects(jbox *b) {
    if (!b || (b->boxstate & JBOX_STATE_DEFERRED)) return;
    const PatcherSymbols &ps = psym();
    b->boxstate |= JBOX_STATE_VALIDATING;
    box_setrect(b, ps.patching_rect, b->patching_rect);
    if (b->presentation) box_setrect(b, ps.presentation_rect, b->presentation_rect);
    b->boxstate &= ~JBOX_STATE_VALIDATING;
}

// An answer of 0 covers an invalid object and an absent attribute as well as a changed value.
KIV_API long jbox_isdefaultattribute(void *obj, symbol *name) {
    if (!obj || !name || !object_is_valid(obj)) return 0;
    void *attr = object_attr_get(obj, name);
    if (!attr) return 0;
    return box_attr_isdefault(obj, name, box_attr_default_facts(obj, name, attr));
}

}  // extern "C"
