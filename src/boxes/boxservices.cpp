// What a box offers its patcher, views and cords once it exists: its own
// notifications, repaint requests, its inlets and outlets with their zones on
// its edges, the connection check, hit testing, its rectangles' validation,
// the stacking order, and whether an attribute holds its default.
#include <algorithm>
#include <atomic>
#include <cmath>

#include "boxes/box.h"
#include "boxes/boxseams.h"
#include "boxes/boxview.h"
#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kernel/obex.h"
#include "kernel/outlet.h"
#include "kiv/atom.h"
#include "kiv/attribute.h"
#include "kiv/attrstate.h"
#include "kiv/class.h"
#include "kiv/jpatcher.h"
#include "kiv/linklist.h"
#include "kiv/object.h"
#include "kiv/obex.h"
#include "kiv/outlet.h"
#include "kiv/post.h"
#include "kiv/qelem.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kernel/services.h"
#include "patcher/symbols.h"

namespace kiv {

// ---- notification and repaint -------------------------------------------------------------------

bool box_patcher_visible(const jbox *b) {
    jpatcher *p = box_patcher(b);
    // Boxes inside embedded patcher boxes are shown by the outermost patcher's views.
    for (int depth = 0; p && depth < 256; depth++) {
        // Climbs one holder at a time. The depth limit ends the walk even if the patchers form a
        // loop.
        jbox *holder = as_box(p->box);
        // A holder of another class ends the climb, so the patcher reached there is judged by its
        // own count of visible views.
        if (!holder || object_classname(holder) != bsym().bpatcher) break;
        jpatcher *up = box_patcher(holder);
        if (!up) break;
        p = up;
    }
    if (!p) return false;
    // Views come and go on the main thread; a repaint may be asked for from any thread.
    const int32_t visible = std::atomic_ref<int32_t>(p->visibleviews).load(std::memory_order_relaxed);
    if (visible < 0) {
        object_error(nullptr, "patcher visviews negative");
        return false;
    }
    // Only reported: the count still decides, and the answer stays true.
    if (visible > 0 && (!p->views || linklist_getsize(p->views) == 0))
        object_error(nullptr, "patcher visviews positive, but no views");
    return visible > 0;
}

namespace {

// A box of a shown patcher has its views repaint it (through the patcher's
// box notification, which reaches the views on the main thread); the request
// is then no longer pending. A hidden one keeps the request until a view shows.
// Any thread may ask: the pending state is written and read atomically.
void repaint_request(jbox *b, char state) {
    // Stored before the visibility test, so that a hidden box keeps its request.
    std::atomic_ref<char>(b->redrawstate).store(state, std::memory_order_relaxed);
    if (!box_patcher_visible(b)) return;
    jpatcher *p = box_patcher(b);
    if (!p) return;
    // With a queue element the work is left to it, and redrawstate stays set to say which kind of
    // repaint is wanted.
    if (p->qelem) {
        qelem_set(p->qelem);
        return;
    }
    // Cleared before the message goes out. Cleared afterwards, it would wipe out a new request
    // made by a receiver during the message.
    std::atomic_ref<char>(b->redrawstate).store(JBOX_REDRAW_NONE, std::memory_order_relaxed);
    box_tell(b, state == JBOX_REDRAW_CONTENTS ? psym().redrawcontents : psym().redraw);
}

symbol *attr_name_of(void *attr) {
    // The pointer arrives as untyped notification data, so it is checked to be a live object
    // before it is read as an attribute.
    if (!attr || !object_is_valid(attr)) return nullptr;
    auto *common = static_cast<attribute_common *>(attr);
    return common->name;
}

bool attr_paints(jbox *b, symbol *name) {
    // The paint flag is itself an attribute attached to the named attribute. Without it, a change
    // of the value asks for no repaint.
    void *paint = object_attr_attr_get(b, name, bsym().paint);
    if (!paint) return false;
    atom buf[1];
    long n = 1;
    atom *av = buf;
    // The value is read through av, not buf, because the call is given the pointer's address and
    // could redirect it.
    return object_attr_attr_getvalueof(b, name, bsym().paint, &n, &av) == KIV_ERR_NONE && n > 0 &&
           atom_getlong(&av[0]) != 0;
}

}  // namespace

}  // namespace kiv

using namespace kiv;

extern "C" {

KIV_API void jbox_redraw(jbox *b) {
    if (b) repaint_request(b, JBOX_REDRAW_ALL);
}

KIV_API void jbox_redrawcontents(jbox *b) {
    if (b) repaint_request(b, JBOX_REDRAW_CONTENTS);
}

KIV_API kiv_err jbox_notify(jbox *b, symbol *, symbol *msg, void *sender, void *data) {
    // Only what the box sends about itself is handled; messages from other senders are ignored
    // without an error.
    if (!b || sender != b) return KIV_ERR_NONE;
    const BoxSymbols &s = bsym();
    const PatcherSymbols &ps = psym();
    if (msg == s.attr_modified) {
        symbol *name = attr_name_of(data);
        if (!name) return KIV_ERR_NONE;
        // Some branches below repaint whatever this says (locked_bgcolor, bgmode and border); the
        // others repaint only when it is true.
        bool paint = attr_paints(b, name);
        if (name == s.viewvisibility) {
            // The size swap runs once here, before the views rebuild the box.
            jboxview_applysize(b);
            box_tell(b, s.viewvisibilitychanged);
            if (paint) jbox_redraw(b);
        } else if (name == s.locked_bgcolor || name == s.bgmode) {
            // The view is brought up to date before the repaint is asked for, so the repaint finds
            // the new state.
            box_seams().boxview_update(b, name);
            jbox_redraw(b);
        } else if (name == s.border) {
            box_tell(b, ps.inletoutlet);
            jbox_redraw(b);
        } else if (name == s.enablehscroll || name == s.enablevscroll) {
            box_seams().boxview_update(b, name);
            if (paint) jbox_redraw(b);
        } else if (name == s.textcolor) {
            // The textchanged message goes out only while the text field is being edited.
            if (b->textfield && object_is_valid(b->textfield) && object_attr_getlong(b->textfield, s.isediting))
                box_tell(b, ps.textchanged);
            if (paint) jbox_redraw(b);
        } else if (paint) {
            jbox_redraw(b);
        }
    } else if (msg == ps.free) {
        box_tell(b, ps.free);
    } else if (msg == s.freecontainedview || msg == s.rebuildcontainedview) {
        box_tell(b, msg);
    }
    return KIV_ERR_NONE;
}

}  // extern "C"

// ---- inlets and outlets ------------------------------------------------------------------------

namespace kiv {
namespace {

// The first proxy inlet of the box's object (none without an object, or
// when the head of its list is the store's placeholder).
inlet_record *first_proxy(const jbox *b) {
    void *o = b->object;
    if (!o || !object_is_valid(o) || !has_io_lists(o)) return nullptr;
    return inlet_list_first(o);
}

// Counts the proxies alone. The object's own left inlet has no record in this list and is added by
// jbox_getnuminlets.
long proxy_count(const jbox *b) {
    long n = 0;
    for (inlet_record *in = first_proxy(b); in; in = in->next) n++;
    return n;
}

double patcher_value(jpatcher *p, double jpatcher::*field, double fallback) { return p ? p->*field : fallback; }

// Whether the outlet already has a connection to exactly this destination.
bool outlet_isconnectedto_exactly(void *o, void *dest) {
    if (!o || !is_outlet(o)) return false;
    // The destination is compared by pointer. A cord into the left inlet holds the object itself
    // and one into another inlet holds its proxy, matching what jbox_getinlet returns.
    for (connection_record *c = static_cast<outlet_record *>(o)->connections; c; c = c->next)
        if (c->destination == dest) return true;
    return false;
}

}  // namespace

void box_iolet_sync(jbox *b) {
    // The lists are read from the object whenever they are needed, so what
    // remains of the sync is the hot spots, which are computed from the
    // inlet rectangles when a cord order asks for them.
    (void)b;
}

long box_inlet_hotspot(jbox *b, void *inlet) {
    if (!b || !inlet) return 0;
    // Index 0 belongs to the left inlet when it is drawn, so the proxies then start at 1.
    long index = b->drawfirstin ? 1 : 0;
    for (inlet_record *in = first_proxy(b); in; in = in->next, index++) {
        if (in == inlet) {
            rect r{};
            if (jbox_get_ioletrect(b, index, &r, 0) != KIV_ERR_NONE) return 0;
            // The left edge of the zone, measured from the box's own left edge and truncated to a
            // whole number.
            return long(r.x);
        }
    }
    return 0;
}

double box_iolet_minwidth(jbox *b) {
    jpatcher *p = box_patcher(b);
    if (!p) return 0;
    long k = std::max(jbox_getnuminlets(b), jbox_getnumoutlets(b));
    double w = p->inlettargetwidth, inset = p->inletinset;
    // Room for k zones of full width, the inset on both sides, and gaps of half a zone. With 3
    // inlets, width 7 and inset 6: 21 + 12 + 7 = 40.
    return k * w + 2 * inset + (k - 1) * w / 2;
}

void box_take_newest(jbox *b) {
    jbox_redraw(b);
    b->drawfirstin = 0;
    b->object = g_newest_object;
    if (!b->object) return;
    // An object with an imbed method takes over from here. The steps below are skipped, so
    // drawfirstin stays 0 unless that method sets it.
    if (method fn = zgetfn(b->object, bsym().imbed)) {
        using imbed_fn = void *(*)(void *, jbox *);
        method_as<imbed_fn>(fn)(b->object, b);
        return;
    }
    class_record *c = registry_class_of(b->object);
    // The left inlet is drawn unless the class says noinlet; an object with no class record gets
    // one too.
    b->drawfirstin = !(c && c->noinlet);
    box_iolet_sync(b);
}

void box_update_outletnum(jpatchline *line) {
    if (!line || !object_is_valid(line)) return;
    jpatchline_updateoutletnum(line, 1);
}

bool box_cord_end(jpatchline *line, jbox *b, long n, long isoutlet) {
    if (!line || !b) return false;
    // A cord runs from an outlet of box1 to an inlet of box2, so the side asked about picks which
    // pair is compared.
    if (isoutlet) return line->box1 == b && line->outletnum == n;
    return line->box2 == b && line->inletnum == n;
}

long box_line_side_count(jbox *b, symbol *kind, double x1, double y1, double x2, double y2) {
    rect *r = box_rect_field(b, kind);
    // A vertical line has no slope to compute and answers 0, as does a box without the rectangle.
    if (!r || x1 == x2) return 0;
    long n = 0;
    double slope = (y2 - y1) / (x2 - x1);
    for (double x : {r->x, r->x + r->width})
        for (double y : {r->y, r->y + r->height})
            if (y1 + slope * (x - x1) > y) n++;
    return n;
}

}  // namespace kiv

extern "C" {

KIV_API long jbox_getnuminlets(jbox *b) {
    if (!b) return 0;
    // The left inlet counts only when there is an object, so that the count agrees with
    // jbox_getinlet.
    return proxy_count(b) + (b->drawfirstin && b->object ? 1 : 0);
}

KIV_API long jbox_getnumoutlets(jbox *b) {
    if (!b || !b->object || !object_is_valid(b->object)) return 0;
    return outlet_count(b->object);
}

KIV_API void *jbox_getinlet(jbox *b, long n) {
    if (!b || n < 0 || !b->object) return nullptr;
    if (b->drawfirstin) {
        if (n == 0) return b->object;
        // Shifts the number to a proxy position: with the left inlet drawn, inlet 2 is the second
        // proxy.
        n--;
    }
    for (inlet_record *in = first_proxy(b); in; in = in->next, n--)
        if (n == 0) return in;
    return nullptr;
}

KIV_API void *jbox_getoutlet(jbox *b, long n) {
    if (!b || n < 0 || !b->object || !object_is_valid(b->object)) return nullptr;
    return outlet_nth(b->object, n);
}

// Works out the zone of one inlet or outlet relative to the box's top left corner; the box's
// position plays no part. The rectangle is written only on success.
KIV_API kiv_err jbox_get_ioletrect(jbox *b, long n, rect *r, long isoutlet) {
    if (!b || !r || n < 0) return KIV_ERR_GENERIC;
    long k = isoutlet ? jbox_getnumoutlets(b) : jbox_getnuminlets(b);
    if (n >= k) return KIV_ERR_GENERIC;
    jpatcher *p = box_patcher(b);
    // The fallbacks serve a box with no patcher, and the worked numbers below use them.
    double W = patcher_value(p, &jpatcher::inlettargetwidth, 7);
    double R = patcher_value(p, &jpatcher::inletscaleratio, 0.85);
    double I = patcher_value(p, &jpatcher::inletinset, 6);
    double w = b->patching_rect.width, h = b->patching_rect.height;
    double H, y;
    if (isoutlet) {
        H = p ? p->boxdraw.outlet_height : 8;
        // Centres the zone on the bottom edge, before the offset. A box 22 high with a zone of 8
        // gives y 18, so half of it hangs below the box.
        y = h - H / 2 - (p ? p->boxdraw.outlet_offset : 0);
    } else {
        H = p ? p->boxdraw.inlet_height : 8;
        y = (p ? p->boxdraw.inlet_offset : 0) - H / 2;
    }
    // The centre of the first zone, placed so that a zone of full width starts at the inset: 3.5 +
    // 6 = 9.5, running from 6 to 13.
    double f = W / 2 + I;
    double width, x;
    if (k < 2) {
        double g = w - 3;
        // Tests whether a single zone of full width would end within 3 of the right edge. A box 20
        // wide has g 17 and the zone ends at 13, so it fits.
        if (W / 2 + f > g) {
            if (g - f < 3) {
                // Too narrow even for a reduced zone around that centre. A box 15 wide has g 12
                // and gets x 6, width 6; one 8 wide has g 5 and falls to the proportional case, x
                // 0.8 and width 6.
                if (g - 6 > 1) {
                    x = g - 6;
                    width = 6;
                } else {
                    x = w * 0.1;
                    width = std::min(w * 0.8, 6.0);
                }
                *r = rect{x, y, width, H};
                // Returns here because x is already final; the code below would compute it again
                // from the centre.
                return KIV_ERR_NONE;
            }
            width = 2 * (g - f);
        } else {
            width = W;
        }
    } else {
        // Narrows the zones as they crowd, never above W. A box 40 wide with 5 zones gives 21 *
        // 0.85 / 4.15, about 4.3; one 100 wide with 4 gives about 21.9 and is held to 7.
        width = (w - 2 * f) * R / (double(k) - R);
        if (width > W) width = W;
        if (width < 4) {
            width = 4;
            // At the minimum width the row may not fit between the insets, so f shrinks to spread
            // it nearer the edges. With 10 zones in a width of 40, 40 exceeds 25 and f becomes 2:
            // centres run from 2 to 38 in steps of 4. The corner radius sets a lower bound for f.
            if (k * 4.0 > w - 2 * f + 4) {
                double radius = p ? p->boxdraw.corner_radius : 0;
                f = std::max(0.3 * radius, (w - (k - 1) * 4.0) / 2);
            }
        }
    }
    // Spreads the centres evenly from f to w - f. The test on k keeps a single zone from dividing
    // by zero.
    double centre = (k < 2 || n == 0) ? f : (w - 2 * f) * double(n) / double(k - 1) + f;
    x = centre - width / 2;
    if (x < 0) x = 0;
    // A first zone that was narrowed around its centre would start past the inset, so it is put
    // back there at full width.
    if (n == 0 && x > I) {
        x = I;
        width = W;
    }
    *r = rect{x, y, width, H};
    return KIV_ERR_NONE;
}

KIV_API void jbox_getdrawparams(jbox *b, jboxdrawparams *params) {
    if (!b || !params) return;
    jpatcher *p = box_patcher(b);
    jpatcher_boxdrawparams d = p ? p->boxdraw : jpatcher_boxdrawparams{8, 0, 8, 0, 0, 1};
    params->inlet_height = float(d.inlet_height);
    params->inlet_offset = float(d.inlet_offset);
    params->outlet_height = float(d.outlet_height);
    params->outlet_offset = float(d.outlet_offset);
    params->corner_radius = float(d.corner_radius);
    // A box that draws no frame reports width 0, whatever the patcher's border thickness is.
    params->frame_width = b->drawframe ? float(d.border_thickness) : 0.f;
    params->framecolor = p ? p->boxbordercolor : jrgba{146 / 255., 146 / 255., 146 / 255., 1};
    params->bglayercolor = p ? p->boxfillcolor : jrgba{1, 1, 1, 0};
}

// Here n is an outlet of src and m an inlet of dst, the reverse of the order of the boxes. A
// negative number leaves that end open, and the answer then tells whether any choice for it would
// do.
KIV_API long jbox_canconnect(jbox *dst, jbox *src, long n, long m) {
    if (!dst || !src || dst == src) return 0;
    long nin = jbox_getnuminlets(dst), nout = jbox_getnumoutlets(src);
    if (nin <= 0 || nout <= 0) return 0;
    // Only the upper limits are tested, because negative numbers have a meaning below.
    if (n >= nout || m >= nin) return 0;
    if (n >= 0 && m >= 0) {
        void *o = jbox_getoutlet(src, n);
        void *in = jbox_getinlet(dst, m);
        // A second cord between the same outlet and inlet is refused.
        if (!o || !in || outlet_isconnectedto_exactly(o, in)) return 0;
        if (src->object && dst->object) {
            // The source object has the last word through its connectionaccept method, and is
            // asked only when both ends are given.
            if (method fn = zgetfn(src->object, bsym().connectionaccept)) {
                using accept_fn = long (*)(void *, void *, long, long, void *, void *);
                return method_as<accept_fn>(fn)(src->object, dst->object, n, m, o, in) != 0;
            }
        }
        return 1;
    }
    // At least one end must be named; with both open the answer is 0.
    if (n < 0 && m < 0) return 0;
    // The outlet is fixed: one inlet it does not yet reach is enough for a yes.
    if (n >= 0) {
        void *o = jbox_getoutlet(src, n);
        for (long i = 0; i < nin; i++) {
            void *in = jbox_getinlet(dst, i);
            if (in && !outlet_isconnectedto_exactly(o, in)) return 1;
        }
        return 0;
    }
    // The inlet is fixed, and the outlets of src are tried in turn for one not yet connected to
    // it.
    void *in = jbox_getinlet(dst, m);
    for (long i = 0; i < nout; i++) {
        void *o = jbox_getoutlet(src, i);
        if (o && !outlet_isconnectedto_exactly(o, in)) return 1;
    }
    return 0;
}

}  // extern "C"
