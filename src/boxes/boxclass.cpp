// The box class set-up: jbox_initclass declares on an interface class the
// common box attributes (rectangles, names, fonts, colour, flags) with their
// getters and setters, and the common box methods. The rectangle setter and
// its size constraints, the font and justification updates, the scripting-name
// rule and the presentation switch live here too.
#include <atomic>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <cstring>
#include <string>
#include <vector>

#include "boxes/boxdrop.h"
#include "boxes/box.h"
#include "boxes/boxview.h"
#include "boxes/textfieldclass.h"
#include "kiv/textfield.h"
#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kernel/obex.h"
#include "kernel/outlet.h"
#include "kiv/atom.h"
#include "kiv/atombuf.h"
#include "kiv/attribute.h"
#include "kiv/attrstate.h"
#include "kiv/class.h"
#include "kiv/dictionary.h"
#include "kiv/jfont.h"
#include "kiv/jpatcher.h"
#include "kiv/linklist.h"
#include "kiv/object.h"
#include "kiv/obex.h"
#include "kiv/post.h"
#include "kiv/string.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/systhread.h"
#include "boxes/boxmessages.h"
#include "patcher/boxqueries.h"
#include "patcher/symbols.h"

namespace kiv {

// ---- symbols ------------------------------------------------------------------------------

namespace {
// Zero until box_symbols_init fills it in one go; nothing in this file writes to it afterwards, so
// readers take no lock.
BoxSymbols g_bsym{};
// Becomes true as the last step of the fill. The release store pairs with the acquire load in
// bsym(), so a thread that reads true also sees the symbol pointers written before it.
std::atomic<bool> g_bsym_ready{false};
}  // namespace

// After the first call this costs one atomic load. A thread that finds the flag still false goes
// through box_symbols_init, whose call_once makes it wait until the fill is complete.
const BoxSymbols &bsym() {
    if (!g_bsym_ready.load(std::memory_order_acquire)) box_symbols_init();
    return g_bsym;
}

// Any number of calls from any thread fill the table once. The lambda must not call bsym(): the
// ready flag is still false at that point, so the call would enter the same call_once again and
// hang. A member added to BoxSymbols needs its own gensym line here, or it stays null and compares
// equal to no real symbol.
void box_symbols_init() {
    static std::once_flag once;
    std::call_once(once, [] {
        BoxSymbols &s = g_bsym;
        s.ready = gensym("ready");
        s.save_frozen_text = gensym("save_frozen_text");
        s.bold_italic = gensym("bold_italic");
        s.prevfocus = gensym("prevfocus");
        s.nextfocus = gensym("nextfocus");
        s.saved_attribute_attributes = gensym("saved_attribute_attributes");
        s.object_clone = gensym("object_clone");
        s.valueof = gensym("valueof");
        s.attr_attr_save = gensym("attr_attr_save");
        s.connectionaccept = gensym("connectionaccept");
        s.autofrozen = gensym("autofrozen");
        s.textjustification = gensym("textjustification");
        s.stylealias = gensym("stylealias");
        s.isediting = gensym("isediting");
        s.boxtextmeasurements = gensym("boxtextmeasurements");
        s.noautolockunselected = gensym("noautolockunselected");
        s.operateselected = gensym("operateselected");
        s.mt_mousedown = gensym("mt_mousedown");
        s.legacydefaults = gensym("legacydefaults");
        s.jspainterfile = gensym("jspainterfile");
        s.helpdisplayname = gensym("helpdisplayname");

        s.hash_b = gensym("#B");
        s.hash_p = gensym("#P");
        s.empty = gensym("");
        s.box = gensym("box");
        s.nobox = gensym("nobox");
        s.newobj = gensym("newobj");
        s.message = gensym("message");
        s.comment = gensym("comment");
        s.bpatcher = gensym("bpatcher");
        s.inlet = gensym("inlet");
        s.outlet = gensym("outlet");
        s.jpatcher = gensym("jpatcher");
        s.jbogus = gensym("jbogus");
        s.textfield = gensym("textfield");
        s.text = gensym("text");
        s.kivclass = gensym("kivclass");
        s.replaced_args = gensym("replaced_args");
        s.frozen = gensym("frozen");
        s.freezevalue = gensym("freezevalue");
        s.frozen_text = gensym("frozen_text");
        s.instance_attributes = gensym("instance_attributes");
        s.instanceattr = gensym("instanceattr");
        s.frozen_box_attributes = gensym("frozen_box_attributes");
        s.frozen_pendingattrs = gensym("frozen_pendingattrs");
        s.boxtextinfo = gensym("boxtextinfo");
        s.rect = gensym("rect");
        s.orderbefore = gensym("orderbefore");
        s.orderfront = gensym("orderfront");
        s.fixwidth = gensym("fixwidth");
        s.linecount = gensym("linecount");
        s.presentation_linecount = gensym("presentation_linecount");
        s.boxalpha = gensym("boxalpha");
        s.hinttrack = gensym("hinttrack");
        s.attr_modified = gensym("attr_modified");
        s.getname = gensym("getname");
        s.paint = gensym("paint");
        s.min = gensym("min");
        s.max = gensym("max");
        s.oksize = gensym("oksize");
        s.measuretext = gensym("measuretext");
        s.fontfixwidth = gensym("fontfixwidth");
        s.fontchanged = gensym("fontchanged");
        s.hittest = gensym("hittest");
        s.mousedown = gensym("mousedown");
        s.imbed = gensym("imbed");
        s.viewvisibility = gensym("viewvisibility");
        s.viewvisibilitychanged = gensym("viewvisibilitychanged");
        s.locked_bgcolor = gensym("locked_bgcolor");
        s.bgmode = gensym("bgmode");
        s.border = gensym("border");
        s.enablehscroll = gensym("enablehscroll");
        s.enablevscroll = gensym("enablevscroll");
        s.textcolor = gensym("textcolor");
        s.freecontainedview = gensym("freecontainedview");
        s.rebuildcontainedview = gensym("rebuildcontainedview");
        s.style = gensym("style");
        s.parentstyle = gensym("parentstyle");
        s.save = gensym("save");
        s.defaultname = gensym("defaultname");
        s.default_ = gensym("default");
        s.g_kiv_newest_box = gensym("g_kiv_newest_box");
        s.realclass = gensym("realclass");
        s.jsave = gensym("jsave");
        s.imprint = gensym("imprint");
        s.arguments = gensym("arguments");
        s.bogus = gensym("bogus");
        s.dontsave = gensym("dontsave");
        s.unlockedinteraction = gensym("unlockedinteraction");
        s.autolockunselected = gensym("autolockunselected");
        s.zoomfactor = gensym("zoomfactor");
        s.locked = gensym("locked");
        s.presentation = gensym("presentation");
        s.legacydefault = gensym("legacydefault");
        s.legacyexception = gensym("legacyexception");
        s.annotation = gensym("annotation");
        s.opaque = gensym("opaque");
        s.useimagebuffer = gensym("useimagebuffer");
        s.ignoreclick = gensym("ignoreclick");
        s.background = gensym("background");
        s.hidden = gensym("hidden");
        s.color = gensym("color");
        s.zorder = gensym("zorder");
        s.inletoutlet = gensym("inletoutlet");
        s.candisplayview = gensym("candisplayview");
        s.justification = gensym("justification");
        s.gettextptr = gensym("gettextptr");
        s.fontname = gensym("fontname");
        s.fontsize = gensym("fontsize");
        s.fontface = gensym("fontface");
        s.prototype = gensym("prototype");
        s.attributes = gensym("attributes");
        // Interned from the same text as s.ready, so the two members hold the same pointer.
        s.ready_attr = gensym("ready");
        s.selectedboxes = gensym("selectedboxes");
        s.isselected = gensym("isselected");
        s.redraw = gensym("redraw");
        s.redrawcontents = gensym("redrawcontents");
        s.filename = gensym("filename");
        s.jspainter = gensym("jspainter");
        s.resetbox = gensym("resetbox");
        // Has to stay the last statement: a symbol stored after it could still be null for a
        // thread that has already seen the flag.
        g_bsym_ready.store(true, std::memory_order_release);
    });
}

// ---- the 16 box colours ---------------------------------------------------------------------

const jrgba box_colors[16] = {
    {1, 1, 1, 1},
    {0.8, 156 / 255., 97 / 255., 1},
    {1, 189 / 255., 156 / 255., 1},
    {0.8, 140 / 255., 140 / 255., 1},
    {1, 156 / 255., 156 / 255., 1},
    {1, 227 / 255., 23 / 255., 1},
    {40 / 255., 0.8, 140 / 255., 1},
    {74 / 255., 156 / 255., 97 / 255., 1},
    {97 / 255., 156 / 255., 156 / 255., 1},
    {156 / 255., 179 / 255., 1, 1},
    {194 / 255., 181 / 255., 207 / 255., 1},
    {0.6, 0.6, 1, 1},
    {0.4, 0.4, 0.8, 1},
    {0.6, 0.4, 0.6, 1},
    {1, 92 / 255., 174 / 255., 1},
    {1, 138 / 255., 215 / 255., 1},
};

// ---- the patcher of a box -----------------------------------------------------------------

jpatcher *box_patcher(const jbox *b) { return b ? as_patcher(b->patcher) : nullptr; }

void box_tell(jbox *b, symbol *msg) {
    if (jpatcher *p = box_patcher(b)) jpatcher_boxnotify(p, b, msg);
}

namespace {

// ---- small helpers ----------------------------------------------------------------------------

constexpr long kOpen = 0;
constexpr long kReadOnly = 0x302;
// kReadOnly is this value plus 0x002. The attributes declared with kUserHidden may have a setter,
// as `opaque` and `prototypename` do.
constexpr long kUserHidden = 0x300;
constexpr long kUserRead = 0x202;
// Used for `rect`, `position` and `size`. Each of them sets both rectangles, which may differ, so
// one value read back could not stand for both and they get no getter.
constexpr long kWriteOnly = 0x101;
// Added to the flags by AttrDecl::offset and AttrDecl::array, so the declarations further down do
// not name it themselves.
constexpr long kBoxAttr = 0x10000000;

// The value of an atom as a name: a symbol, or the text of a string object; null otherwise.
symbol *atom_name(const atom *a) {
    // Null is accepted and a number gives null, so a setter can treat a missing name and an
    // unusable one alike; set_varname and set_fontname turn both into the empty symbol.
    if (!a) return nullptr;
    if (a->tag == atomtype_sym) return a->value.s;
    // The validity test comes before the class is asked, because an atom can hold a pointer to an
    // object that has since been freed.
    if (a->tag == atomtype_obj && a->value.o && object_is_valid(a->value.o) &&
        object_classname(a->value.o) == gensym("string"))
        return gensym(string_getptr(static_cast<string *>(a->value.o)));
    return nullptr;
}

bool is_number(const atom *a) { return a && (a->tag == atomtype_long || a->tag == atomtype_float); }

// The last step of the getters that build their own atoms. Callers pass local arrays, or a buffer
// they free right afterwards, so the values have to be copied out and not referred to.
kiv_err answer(long n, const atom *values, long *ac, atom **av) { return atoms_copyout(n, values, ac, av); }

kiv_err answer_rect(const rect &r, long *ac, atom **av) {
    atom a[4];
    atom_setfloat(&a[0], r.x);
    atom_setfloat(&a[1], r.y);
    atom_setfloat(&a[2], r.width);
    atom_setfloat(&a[3], r.height);
    return answer(4, a, ac, av);
}

kiv_err answer_two(double x, double y, long *ac, atom **av) {
    atom a[2];
    atom_setfloat(&a[0], x);
    atom_setfloat(&a[1], y);
    return answer(2, a, ac, av);
}

kiv_err answer_sym(symbol *s, long *ac, atom **av) {
    atom a;
    atom_setsym(&a, s);
    return answer(1, &a, ac, av);
}

kiv_err answer_obj(void *o, long *ac, atom **av) {
    atom a;
    atom_setobj(&a, o);
    return answer(1, &a, ac, av);
}

kiv_err answer_long(int64_t v, long *ac, atom **av) {
    atom a;
    atom_setlong(&a, v);
    return answer(1, &a, ac, av);
}

// The object that the box stands for: the one made inside it when there is one, otherwise the box
// itself. The result is thus not null for a valid box.
void *box_object(jbox *b) { return b->object ? b->object : b; }

}  // namespace

// ---- rectangles ------------------------------------------------------------------------------

rect *box_rect_field(jbox *b, symbol *kind) {
    const PatcherSymbols &ps = psym();
    if (kind == ps.patching_rect) return &b->patching_rect;
    if (kind == ps.presentation_rect) return &b->presentation_rect;
    return nullptr;
}

namespace {

// The size constraints of a proposed rectangle of a kind.
void box_constrain(jbox *b, symbol *kind, rect &r) {
    // Adjusts r in place, and later steps win. The maximum is applied after the minimum, and the
    // text step comes last, so a text box may end up wider or higher than the class maximum.
    const PatcherSymbols &ps = psym();
    const BoxSymbols &s = bsym();
    // Not null, because box_setrect has already turned away any other kind; the tests below read
    // through it at once.
    const rect *stored = box_rect_field(b, kind);
    // The exact comparison works because the partial setters copy the stored width and height.
    // With 50 60 100 22 stored, a new position 10 20 arrives as 10 20 100 22 and leaves here.
    // While the box is not yet ready, or is being validated, an unchanged size is checked all the
    // same.
    if ((b->boxstate & JBOX_STATE_READY) && !(b->boxstate & JBOX_STATE_VALIDATING) && stored->width > 0 &&
        stored->height > 0 && r.width == stored->width && r.height == stored->height)
        return;  // a move keeps its size
    // A box outside the presentation may keep an empty presentation rectangle. Without this,
    // moving one that holds 0 0 0 0 to 10 20 would give it the minimum size, 10 20 10 10, where 10
    // 20 0 0 is meant.
    if (kind == ps.presentation_rect && !b->presentation && r.width == 0 && r.height == 0) return;
    if (method ok = zgetfn(b, s.oksize)) {
        using oksize_fn = long (*)(jbox *, rect *, symbol *);
        // The class may rewrite the rectangle itself. Answering 0 makes its result final; any
        // other answer lets the limits and the text step work on whatever r holds by then.
        if (method_as<oksize_fn>(ok)(b, &r, kind) == 0) return;
    }
    // The limits are attributes of the attribute `patching_size`: `min` (10 10 when absent) and `max`.
    double minv[2] = {10, 10};
    // Null for a box whose class is not found; the minimum then stays 10 by 10 and no maximum
    // applies.
    class_record *c = registry_class_of(b);
    atom buf[2];
    long n = 2;
    atom *av = buf;
    if (c && class_attr_attr_getvalueof(c, ps.patching_size, s.min, &n, &av) == KIV_ERR_NONE && n >= 2) {
        minv[0] = atom_getfloat(&av[0]);
        minv[1] = atom_getfloat(&av[1]);
    }
    // Each side is raised on its own: with a minimum of 10 10, a proposed 4 by 30 becomes 10 by
    // 30.
    if (r.width < minv[0]) r.width = minv[0];
    if (r.height < minv[1]) r.height = minv[1];
    // Both were passed by address to the query for `min`, which may have changed them, so they are
    // set again before `max` is read.
    n = 2;
    av = buf;
    // The maximum has no fallback as the minimum has: unless the class gives `patching_size` a
    // `max` of at least two values, the size has no upper limit.
    if (c && class_attr_get(c, ps.patching_size) && class_attr_attr_get(c, ps.patching_size, s.max) &&
        class_attr_attr_getvalueof(c, ps.patching_size, s.max, &n, &av) == KIV_ERR_NONE && n >= 2) {
        if (r.width > atom_getfloat(&av[0])) r.width = atom_getfloat(&av[0]);
        if (r.height > atom_getfloat(&av[1])) r.height = atom_getfloat(&av[1]);
    }
    // A box whose height follows its text: at least the text's narrowest width,
    // and the height the text needs at that width.
    if (!b->growboth && box_textfield(b) && object_is_valid(b->textfield)) {
        // The test above makes a text field that was still waiting for its first need, since the
        // layout cannot be measured without one. w and h carry the proposed size in and the
        // layout's size out.
        double w = r.width, h = r.height, minw = 0, minh = 0;
        long lines = 0;
        textfield_getlayoutinfo(b->textfield, 1, &w, &h, &lines, &minw, &minh);
        if (minw > r.width) {
            // The first answer was for a width the text does not fit in, so the layout is asked
            // again at the wider one. If 40 is proposed and minw comes back as 55, the width
            // becomes 55 and the height is the one measured at 55.
            w = r.width = minw;
            h = r.height;
            textfield_getlayoutinfo(b->textfield, 1, &w, &h, &lines, &minw, &minh);
        }
        r.height = h > minh ? h : minh;
    }
}

}  // namespace

// r is a copy, so it can be constrained while the stored rectangle still holds the old values for
// comparison. A change then runs in a fixed order: store, refresh the inlets and outlets, tell the
// patcher, and last bring a containing box up to date.
void box_setrect(jbox *b, symbol *kind, rect r) {
    rect *stored = box_rect_field(b, kind);
    if (!stored) return;
    // While JBOX_STATE_DEFERRED is set the rectangle is stored exactly as given.
    if (!(b->boxstate & JBOX_STATE_DEFERRED)) box_constrain(b, kind, r);
    // Compared after the constraints, so a request they undo counts as no change. With 100 by 10
    // stored and a minimum height of 10, asking for 100 by 4 comes back as 100 by 10 and tells
    // nobody.
    if (r.x == stored->x && r.y == stored->y && r.width == stored->width && r.height == stored->height) return;
    *stored = r;
    const PatcherSymbols &ps = psym();
    // Done before the patcher is told, so whoever reacts to the notification finds the inlets and
    // outlets already refreshed. The presentation rectangle does not go through this step.
    if (kind == ps.patching_rect) box_iolet_sync(b);
    box_tell(b, kind);
    if (kind != ps.patching_rect) return;
    // A box inside a subpatcher: the inlet and outlet boxes give the containing
    // box the order of its inlets and outlets, so it is brought up to date.
    jpatcher *p = box_patcher(b);
    // The box that contains this patcher, or null for a patcher that sits in no box; in that case
    // nothing further has to follow the change.
    jbox *holder = p ? as_box(p->box) : nullptr;
    if (!holder) return;
    symbol *cls = object_classname(b);
    // Symbols are interned, so comparing the pointers compares the names.
    if (cls == bsym().inlet || cls == bsym().outlet) {
        box_iolet_sync(holder);
        box_tell(holder, ps.inletoutlet);
    }
    // Reached for a box of any class, not just inlets and outlets, whenever its patching rectangle
    // changed inside a contained patcher.
    jbox_redraw(holder);
}

void box_setrect_partial(jbox *b, symbol *kind, long count, const atom *argv) {
    rect *stored = box_rect_field(b, kind);
    if (!stored) return;
    // Starting from the stored values is what makes the set partial: 30 40 over 0 0 100 22 gives
    // 30 40 100 22. Values after the fourth are ignored, and with a count of 0 argv is not read,
    // so it may be null.
    rect r = *stored;
    if (count >= 1) r.x = atom_getfloat(&argv[0]);
    if (count >= 2) r.y = atom_getfloat(&argv[1]);
    if (count >= 3) r.width = atom_getfloat(&argv[2]);
    if (count >= 4) r.height = atom_getfloat(&argv[3]);
    box_setrect(b, kind, r);
}

// ---- font and justification --------------------------------------------------------------------

void box_justification_update(jbox *b, long j) {
    // Anything outside 0 to 2 becomes 0. The number is kept in the box even when there is no text
    // field to pass it on to.
    b->textjustification = char(j >= 0 && j <= 2 ? j : 0);
    // Reads the field directly and not through box_textfield, so a field still waiting for its
    // first need is not made just for this.
    if (!b->textfield || !object_is_valid(b->textfield)) return;
    const BoxSymbols &s = bsym();
    // The text field uses one bit per choice, in another order than the box's numbers: 0 (left)
    // becomes 1, 1 (center) becomes 4 and 2 (right) becomes 2.
    int64_t bits = j == 1 ? 4 : j == 2 ? 2 : 1;
    if (textfield_preset_justification(b->textfield, long(bits))) return;  // not ready: not being edited either
    int64_t current = object_attr_getlong(b->textfield, s.justification);
    // Clears the three choice bits and keeps the rest of the field's value: with current at 0x11
    // and center asked for, 0x10 is left and the result is 0x14.
    object_attr_setlong(b->textfield, s.justification, (current & ~int64_t(7)) | bits);
    if (object_attr_getlong(b->textfield, s.isediting)) object_method(b->textfield, psym().textchanged);
}

namespace {

// The font update after a set of a font attribute.
void box_font_update(jbox *b, symbol *attrname, symbol *name, double size, long face, long just) {
    // Callers pass the current value for whatever they do not change. The four fields are written
    // before the redraw and before `fontchanged`, so the class's method reads the new font from
    // the box and gets the name of the attribute that was set.
    b->fontface = char(face);
    b->textjustification = char(just);
    b->fontsize = size;
    b->fontname = name;
    jbox_redraw(b);
    // The method is optional; for a class without it the update ends with the redraw.
    if (method fn = zgetfn(b, bsym().fontchanged)) {
        using fontchanged_fn = void *(*)(jbox *, symbol *);
        method_as<fontchanged_fn>(fn)(b, attrname);
    }
}

// ---- getters and setters -------------------------------------------------------------------------

#define BOX_GETTER(name) kiv_err name(jbox *b, void *, long *ac, atom **av)
#define BOX_SETTER(name) kiv_err name(jbox *b, void *attr, long argc, atom *argv)

// Sets both rectangles to the same numbers, whether or not the box is in the presentation.
// Listeners hear `attr_modified` for each rectangle under its own attribute, even when the numbers
// were already stored; set_position and set_size send no such message of their own.
BOX_SETTER(set_rect) {
    const PatcherSymbols &ps = psym();
    (void)attr;
    box_setrect_partial(b, ps.presentation_rect, argc, argv);
    object_notify(b, bsym().attr_modified, object_attr_get(b, ps.presentation_rect));
    box_setrect_partial(b, ps.patching_rect, argc, argv);
    object_notify(b, bsym().attr_modified, object_attr_get(b, ps.patching_rect));
    return KIV_ERR_NONE;
}

// A box outside the presentation answers with its patching rectangle, whatever its presentation
// field holds.
BOX_GETTER(get_presentation_rect) { return answer_rect(b->presentation ? b->presentation_rect : b->patching_rect, ac, av); }
BOX_SETTER(set_presentation_rect) {
    (void)attr;
    box_setrect_partial(b, psym().presentation_rect, argc, argv);
    return KIV_ERR_NONE;
}
BOX_GETTER(get_patching_rect) { return answer_rect(b->patching_rect, ac, av); }
BOX_SETTER(set_patching_rect) {
    (void)attr;
    box_setrect_partial(b, psym().patching_rect, argc, argv);
    return KIV_ERR_NONE;
}

BOX_SETTER(set_position) {
    (void)attr;
    // The cap keeps a third or fourth value from reaching the width and height: 30 40 500 moves
    // the box to 30 40 and leaves its size alone.
    long n = argc < 2 ? argc : 2;
    box_setrect_partial(b, psym().presentation_rect, n, argv);
    box_setrect_partial(b, psym().patching_rect, n, argv);
    return KIV_ERR_NONE;
}
// Reads the stored field itself, without the substitute that get_presentation_rect uses, so a box
// that has just left the presentation answers 0 0.
BOX_GETTER(get_presentation_position) { return answer_two(b->presentation_rect.x, b->presentation_rect.y, ac, av); }
BOX_SETTER(set_presentation_position) {
    (void)attr;
    box_setrect_partial(b, psym().presentation_rect, argc < 2 ? argc : 2, argv);
    return KIV_ERR_NONE;
}
BOX_GETTER(get_patching_position) { return answer_two(b->patching_rect.x, b->patching_rect.y, ac, av); }
BOX_SETTER(set_patching_position) {
    (void)attr;
    box_setrect_partial(b, psym().patching_rect, argc < 2 ? argc : 2, argv);
    return KIV_ERR_NONE;
}

kiv_err set_size_of(jbox *b, symbol *kind, long argc, atom *argv) {
    // A size needs both numbers, while the position setters accept just the first.
    if (argc != 2 || !argv) return KIV_ERR_GENERIC;
    // The result is read without a test, so kind has to be one of the two rectangle symbols, as it
    // is in the callers here.
    rect r = *box_rect_field(b, kind);
    r.width = atom_getfloat(&argv[0]);
    r.height = atom_getfloat(&argv[1]);
    box_setrect(b, kind, r);
    return KIV_ERR_NONE;
}
BOX_SETTER(set_size) {
    (void)attr;
    // Both calls make the same check on the arguments, so a wrong count fails here before either
    // rectangle has changed.
    kiv_err e = set_size_of(b, psym().presentation_rect, argc, argv);
    if (e != KIV_ERR_NONE) return e;
    return set_size_of(b, psym().patching_rect, argc, argv);
}
BOX_GETTER(get_presentation_size) {
    return answer_two(b->presentation_rect.width, b->presentation_rect.height, ac, av);
}
BOX_SETTER(set_presentation_size) {
    (void)attr;
    return set_size_of(b, psym().presentation_rect, argc, argv);
}
BOX_GETTER(get_patching_size) { return answer_two(b->patching_rect.width, b->patching_rect.height, ac, av); }
BOX_SETTER(set_patching_size) {
    (void)attr;
    return set_size_of(b, psym().patching_rect, argc, argv);
}

BOX_GETTER(get_kivclass) { return answer_sym(object_classname(box_object(b)), ac, av); }
BOX_GETTER(get_object) { return answer_obj(box_object(b), ac, av); }
BOX_GETTER(get_patcher) { return answer_obj(b->patcher, ac, av); }
// Read through a getter of its own, so that the pointer has no setter by name.
BOX_GETTER(get_textfield) { return answer_obj(box_textfield(b), ac, av); }

BOX_SETTER(set_hidden) {
    (void)attr;
    if (argc < 1 || !argv) return KIV_ERR_GENERIC;
    b->hidden = atom_getlong(argv) != 0;
    box_tell(b, bsym().hidden);
    return KIV_ERR_NONE;
}

BOX_SETTER(set_fontname) {
    (void)attr;
    // A string object counts as a name too. A number, or no value at all, sets the empty symbol.
    symbol *name = argc >= 1 ? atom_name(argv) : nullptr;
    box_font_update(b, bsym().fontname, name ? name : bsym().empty, b->fontsize, b->fontface, b->textjustification);
    return KIV_ERR_NONE;
}

BOX_SETTER(set_fontface) {
    (void)attr;
    // A missing value is passed over without an error, whereas set_fontsize reports one.
    if (argc < 1 || !argv) return KIV_ERR_NONE;
    long face;
    if (argv->tag == atomtype_long)
        face = long(argv->value.l);
    else if (argv->tag == atomtype_sym) {
        symbol *s = argv->value.s;
        // The numbers follow the order of the `enumvals` list: regular 0, bold 1, italic 2, and 3
        // for both together. An unknown name gives regular.
        face = s == gensym("bold") ? 1 : s == gensym("italic") ? 2 : s == bsym().bold_italic ? 3 : 0;
    } else
        return KIV_ERR_NONE;  // a value of another type (a float too) is ignored
    box_font_update(b, bsym().fontface, b->fontname, b->fontsize, face, b->textjustification);
    return KIV_ERR_NONE;
}

BOX_SETTER(set_fontsize) {
    (void)attr;
    if (argc < 1 || !argv) return KIV_ERR_GENERIC;
    double size = atom_getfloat(argv);
    jpatcher *p = box_patcher(b);
    if (p && p->fileversion == 0) {
        // A patcher of the old format: sizes were given in the old unit,
        // converted with the typeface's height-to-points factor (the inverse
        // of the ratio), as the patcher's own default size is.
        double f = 1;
        // The font is made only to read its ratio and is destroyed again below. If it cannot be
        // made, or the ratio is zero, negative or not finite, f stays 1 and just the fixed factor
        // applies.
        if (jfont *font = jfont_create(b->fontname ? b->fontname->name : nullptr, 0, 0, size)) {
            double ratio = jfont_get_heighttocharheightratio(font);
            if (ratio > 0 && std::isfinite(ratio)) f = 1.0 / ratio;
            jfont_destroy(font);
        }
        // For example, size 12 with a ratio of 0.8 gives f = 1.25 and about 12 * 1.3333 * 1.25 =
        // 20.
        size = size * 1.333333333333 * f;
    }
    // Written as a negated test so that a NaN, which fails every comparison, also ends up as 4.
    if (!(size >= 4)) size = 4;
    box_font_update(b, bsym().fontsize, b->fontname, size, b->fontface, b->textjustification);
    return KIV_ERR_NONE;
}

BOX_GETTER(get_textcolor) {
    if (!b->textfield && (b->boxstate & JBOX_STATE_TEXTFIELD)) {
        // A field not made yet would hold a new field's colour: none was set.
        atom c[4];
        // Answering from a constant means that reading the colour, as a save may do for many
        // boxes, does not force a text field into being. set_textcolor does make the field, so a
        // colour that was set is read from there.
        const jrgba black{0, 0, 0, 1};
        jrgba_to_atoms(&black, c);
        return answer(4, c, ac, av);
    }
    // A box without a text field answers no values and no error.
    if (!b->textfield || !object_is_valid(b->textfield)) {
        *ac = 0;
        return KIV_ERR_NONE;
    }
    return object_attr_getvalueof(b->textfield, bsym().textcolor, ac, av);
}
BOX_SETTER(set_textcolor) {
    (void)attr;
    // Fewer than four values, or a box that can have no text field, is ignored and still reported
    // as success. box_textfield makes a waiting field at this point, because the colour is kept in
    // the field and not in the box.
    if (argc < 4 || !box_textfield(b) || !object_is_valid(b->textfield)) return KIV_ERR_NONE;
    jrgba c;
    if (atoms_to_jrgba(argc, argv, &c) != KIV_ERR_NONE) return KIV_ERR_NONE;
    object_attr_setjrgba(b->textfield, bsym().textcolor, &c);
    return KIV_ERR_NONE;
}

BOX_GETTER(get_boxatoms) {
    if (!b->textbuf) return KIV_ERR_GENERIC;
    long n = b->textbuf->count;
    atom local[16]{};
    // Up to 16 atoms are built on the stack; longer text takes a buffer that is freed at the end,
    // once answer has copied it.
    atom *out = n <= 16 ? local : static_cast<atom *>(sysmem_newptr(long(sizeof(atom)) * (n > 0 ? n : 1)));
    if (!out) return KIV_ERR_OUT_OF_MEMORY;
    char text[64];
    for (long i = 0; i < n; i++) {
        const atom &a = b->textbuf->atoms[i];
        // Separators and dollar arguments have tags of their own, which are rewritten as symbols
        // with the same look; other atoms pass through unchanged.
        switch (a.tag) {
        case atomtype_semi: atom_setsym(&out[i], gensym(";")); break;
        case atomtype_comma: atom_setsym(&out[i], gensym(",")); break;
        case atomtype_dollar:
            // The symbol ends in a space: argument 1 becomes "$1 ". The longest 64-bit number
            // takes 20 characters, so 64 bytes are ample.
            std::snprintf(text, sizeof text, "$%lld ", static_cast<long long>(a.value.l));
            atom_setsym(&out[i], gensym(text));
            break;
        case atomtype_dollsym: atom_setsym(&out[i], gensym((std::string("$") + a.value.s->name).c_str())); break;
        default: out[i] = a;
        }
    }
    kiv_err e = answer(n, out, ac, av);
    if (out != local) sysmem_freeptr(out);
    return e;
}

BOX_SETTER(set_textjustification) {
    (void)attr;
    if (argc < 1 || !is_number(argv)) return KIV_ERR_NONE;
    // Runs first because it also limits the value. The call below then passes the stored result:
    // for an argument of 7 both steps work with 0.
    box_justification_update(b, long(atom_getlong(argv)));
    box_font_update(b, bsym().textjustification, b->fontname, b->fontsize, b->fontface, b->textjustification);
    return KIV_ERR_NONE;
}

BOX_GETTER(get_hint) { return answer_sym(box_hint(b) ? gensym(box_hint(b)) : bsym().empty, ac, av); }
BOX_SETTER(set_hint) {
    (void)attr;
    if (argc < 1 || argv->tag != atomtype_sym || !argv->value.s || !argv->value.s->name) return KIV_ERR_GENERIC;
    jbox_set_hintstring(b, argv->value.s->name);
    return KIV_ERR_NONE;
}

BOX_GETTER(get_color) {
    atom a[4];
    const jrgba c = box_color(b);
    jrgba_to_atoms(&c, a);
    return answer(4, a, ac, av);
}
BOX_SETTER(set_color) {
    (void)attr;
    if (!argv) return KIV_ERR_GENERIC;
    jrgba c = box_color(b);
    if (argc == 1) {
        int64_t i = atom_getlong(argv);
        // An index outside the table selects entry 0 here, so 20 gives white, while the `color`
        // message takes the nearest end of the table.
        c = (i < 0 || i > 15) ? box_colors[0] : box_colors[i];
    } else if (argc == 3 || argc == 4) {
        c.red = atom_getfloat(&argv[0]);
        c.green = atom_getfloat(&argv[1]);
        c.blue = atom_getfloat(&argv[2]);
        // Three values mean an opaque colour; the alpha set earlier is not kept. The numbers are
        // stored as given, without the 0 to 255 reading of the `color` message.
        c.alpha = argc == 4 ? atom_getfloat(&argv[3]) : 1;
    } else
        return KIV_ERR_GENERIC;
    // The default colour needs no record of its own.
    const jrgba white{1, 1, 1, 1};
    const bool is_default = c.red == white.red && c.green == white.green && c.blue == white.blue && c.alpha == white.alpha;
    // Once a record exists, white has to be written as well, or the earlier colour would stay in
    // it. If the record cannot be made, the setter fails before the patcher is told anything.
    if (!is_default || b->extra) {
        jbox_extra *e = box_extra_make(b);
        if (!e) return KIV_ERR_GENERIC;
        e->color = c;
    }
    box_tell(b, bsym().color);
    return KIV_ERR_NONE;
}

// The neighbour of b in its patcher's box list (step -1: before, +1: after).
void *box_neighbour(jbox *b, int step) {
    jpatcher *p = box_patcher(b);
    if (!p || !p->boxes) return nullptr;
    void *out = nullptr;
    if (step > 0)
        linklist_next(p->boxes, b, &out);
    else
        linklist_prev(p->boxes, b, &out);
    return out;
}
BOX_GETTER(get_nextobject) { return answer_obj(box_neighbour(b, 1), ac, av); }
BOX_GETTER(get_prevobject) { return answer_obj(box_neighbour(b, -1), ac, av); }

// The scripting-name rule.
void box_rename(jbox *b, symbol *n) {
    const PatcherSymbols &ps = psym();
    // Names are interned, so this pointer test catches setting the same name again, and no
    // notification goes out.
    if (n == b->varname) return;
    jpatcher *p = box_patcher(b);
    symbol *name = n;
    jbox *holder = p ? jpatcher_getnamedbox(p, n) : nullptr;
    if (holder && holder != b) {
        std::string base = n->name;
        // A variant asked for by name is cut back to its base, so suffixes do not pile up: when
        // `osc[2]` is taken the candidates are `osc[1]`, `osc[2]`, `osc[3]` and so on, not
        // `osc[2][1]`.
        if (!base.empty() && base.back() == ']') {
            size_t open = base.rfind('[');
            if (open != std::string::npos) base.erase(open);
        }
        // Tries the numbers from 1 upwards and takes the first one free. A patcher holds a finite
        // number of boxes, so a free number is reached.
        for (long count = 1;; count++) {
            symbol *candidate = gensym((base + "[" + std::to_string(count) + "]").c_str());
            jbox *taken = jpatcher_getnamedbox(p, candidate);
            // Keeps a renamed box stable: if another box is `osc` and this one is `osc[1]`, asking
            // for `osc` again leaves `osc[1]` in place and sends no notification.
            if (taken == b) return;  // this box already holds the variant
            if (!taken) {
                name = candidate;
                break;
            }
        }
        // Maps the name asked for to the name given. It is written only when the two differ
        // because of a clash, and only while the patcher has such a map.
        if (p->loadidmap) dictionary_appendsym(p->loadidmap, n, name);
    }
    // The patcher is told while b->varname still holds the old name, and told again below once the
    // new one is stored. Swapping these steps would let a listener look up the wrong name. A box
    // that had no name skips the first notification.
    if (b->varname && b->varname->name[0]) box_tell(b, ps.varname_unset);
    b->varname = name;
    box_tell(b, ps.varname_set);
}

BOX_SETTER(set_varname) {
    (void)attr;
    symbol *n = argc >= 1 ? atom_name(argv) : nullptr;
    box_rename(b, n ? n : bsym().empty);
    return KIV_ERR_NONE;
}

BOX_SETTER(set_background) {
    (void)attr;
    if (argc < 1 || !argv) return KIV_ERR_GENERIC;
    // Reduced to 0 or 1 before it is narrowed to char; a direct cast would turn 256 into 0, and
    // the comparison with the stored flag would not hold for values such as 2.
    char v = atom_getlong(argv) != 0;
    if (v == b->background) return KIV_ERR_NONE;
    // Stored before the reordering so that box_sendtoback works with the new flag; the patcher is
    // told once the box has its new place.
    b->background = v;
    box_sendtoback(b);
    box_tell(b, bsym().background);
    return KIV_ERR_NONE;
}

BOX_SETTER(set_ignoreclick) {
    (void)attr;
    if (argc < 1 || !argv) return KIV_ERR_GENERIC;
    char old = b->ignoreclick;
    b->ignoreclick = atom_getlong(argv) != 0;
    box_tell(b, bsym().ignoreclick);
    // The annotation is disabled exactly as long as clicks are ignored. When the flag was off and
    // stays off there is nothing to undo, so the call is left out.
    if (b->ignoreclick || old) object_attr_setdisabled(b, bsym().annotation, b->ignoreclick);
    return KIV_ERR_NONE;
}

BOX_GETTER(get_kivfilename) {
    class_record *c = registry_class_of(box_object(b));
    return answer_sym(c && c->filename ? c->filename : bsym().empty, ac, av);
}

BOX_GETTER(get_description) {
    void *o = box_object(b);
    symbol *name = object_classname(o);
    // A patcher's class name would say little, so its file name is used, or its own name when it
    // has no file. A patcher from the file `synth` reads "patcher - synth", or "bpatcher - synth"
    // when the box is a bpatcher.
    if (name == bsym().jpatcher) {
        std::string d = object_classname(b) == bsym().bpatcher ? "bpatcher - " : "patcher - ";
        symbol *file = object_attr_getsym(o, psym().filename);
        if (!file || !file->name[0]) file = object_attr_getsym(o, psym().name);
        if (file) d += file->name;
        return answer_sym(gensym(d.c_str()), ac, av);
    }
    return answer_sym(name ? name : bsym().empty, ac, av);
}

kiv_err set_flag_telling(jbox *b, char *field, symbol *tell, long argc, atom *argv) {
    // field points at a flag inside b. The patcher is told even when the value stays the same, in
    // contrast to set_background and set_presentation.
    if (argc < 1 || !argv) return KIV_ERR_GENERIC;
    *field = atom_getlong(argv) != 0;
    box_tell(b, tell);
    return KIV_ERR_NONE;
}
BOX_SETTER(set_opaque) {
    (void)attr;
    return set_flag_telling(b, &b->opaque, bsym().opaque, argc, argv);
}
BOX_SETTER(set_useimagebuffer) {
    (void)attr;
    return set_flag_telling(b, &b->useimagebuffer, bsym().useimagebuffer, argc, argv);
}

// The presentation switch.
BOX_SETTER(set_presentation) {
    (void)attr;
    if (argc < 1 || !argv) return KIV_ERR_GENERIC;
    char v = atom_getlong(argv) != 0;
    // Repeating the current value must do nothing. Without this return, a second 1 would run
    // box_setrect again and put the patching rectangle over a presentation rectangle the user has
    // since arranged.
    if (v == b->presentation) {
        b->presentation = v;
        return KIV_ERR_NONE;
    }
    // The flag goes in before the rectangle, since box_constrain reads it to decide whether an
    // empty presentation rectangle may stay empty. Switching off clears the field directly,
    // because box_setrect would add constraints and a rectangle notification; switching on starts
    // from the patching rectangle.
    b->presentation = v;
    if (!v)
        b->presentation_rect = rect{0, 0, 0, 0};
    else
        box_setrect(b, psym().presentation_rect, b->patching_rect);
    box_tell(b, bsym().presentation);
    return KIV_ERR_NONE;
}

// The values of one attribute of the drop target, read through the object
// that holds the attribute; an object box whose box has none asks its object.
std::vector<atom> droprole_values(jbox *b, void *target, symbol *name) {
    std::vector<atom> out;
    void *holder = object_attr_get(target, name) ? target : nullptr;
    if (!holder && target == b && b->object && object_is_valid(b->object) && object_attr_get(b->object, name))
        holder = b->object;
    if (!holder) return out;
    long n = 0;
    // Starting from null leaves the allocation to the attribute call. The array then belongs to
    // this function, which copies the atoms and frees it, also when the call failed but left an
    // array behind.
    atom *vals = nullptr;
    if (object_attr_getvalueof(holder, name, &n, &vals) == KIV_ERR_NONE)
        for (long k = 0; k < n && vals; k++) out.push_back(vals[k]);
    if (vals) sysmem_freeptr(vals);
    return out;
}

// The box's drop roles: in a locked view the target's locked roles; else
// `box` followed by its unlocked roles.
BOX_GETTER(get_droprole) {
    void *target = box_object(b);
    // A live drop view decides with its own lock; otherwise the patcher's lock counts, and a box
    // with neither is treated as unlocked.
    const bool locked = b->dropview && object_is_valid(b->dropview) ? patcherview_get_locked(b->dropview) != 0
                        : b->patcher                                    ? jpatcher_get_locked(b->patcher) != 0
                                                                        : false;
    std::vector<atom> roles;
    if (locked) {
        roles = droprole_values(b, target, gensym("droprole_locked"));
    } else {
        atom a;
        atom_setsym(&a, gensym("box"));
        roles.push_back(a);
        std::vector<atom> more = droprole_values(b, target, gensym("droprole_unlocked"));
        roles.insert(roles.end(), more.begin(), more.end());
    }
    // Can only happen when locked, since the unlocked list begins with `box`. No roles is an
    // answer of zero values and not an error.
    if (roles.empty()) {
        *ac = 0;
        return KIV_ERR_NONE;
    }
    return answer(long(roles.size()), roles.data(), ac, av);
}

BOX_GETTER(get_annotation) {
    return answer_sym(box_annotation(b) ? gensym(box_annotation(b)) : bsym().empty, ac, av);
}
BOX_SETTER(set_annotation) {
    (void)attr;
    if (argc < 1 || !argv || argv->tag != atomtype_sym) return KIV_ERR_GENERIC;
    jbox_set_annotationstring(b, argv->value.s->name);
    box_tell(b, bsym().annotation);
    return KIV_ERR_NONE;
}

BOX_GETTER(get_prototypename) { return answer_sym(box_prototypename(b) ? box_prototypename(b) : bsym().empty, ac, av); }
BOX_SETTER(set_prototypename) {
    (void)attr;
    symbol *name = argc >= 1 && argv ? atom_getsym(argv) : bsym().empty;
    if (!name) name = bsym().empty;
    // The getter already answers the empty symbol for a box without a record, so clearing the name
    // does not create one. A box that has a record gets the empty name written into it.
    if (name == bsym().empty && !b->extra) return KIV_ERR_NONE;
    jbox_extra *e = box_extra_make(b);
    if (!e) return KIV_ERR_GENERIC;
    e->prototypename = name;
    return KIV_ERR_NONE;
}

BOX_GETTER(get_numinlets) { return answer_long(jbox_getnuminlets(b), ac, av); }
BOX_GETTER(get_numoutlets) { return answer_long(jbox_getnumoutlets(b), ac, av); }

BOX_GETTER(get_outlettype) {
    long n = jbox_getnumoutlets(b);
    if (n <= 0) {
        *ac = 0;
        return KIV_ERR_NONE;
    }
    atom *out = static_cast<atom *>(sysmem_newptr(long(sizeof(atom)) * n));
    if (!out) return KIV_ERR_OUT_OF_MEMORY;
    for (long i = 0; i < n; i++) {
        void *o = jbox_getoutlet(b, i);
        symbol *type = is_outlet(o) ? static_cast<outlet_record *>(o)->type : nullptr;
        // An outlet without a type still takes its place as an empty symbol, so the position in
        // the answer stays equal to the outlet number.
        atom_setsym(&out[i], type ? type : bsym().empty);
    }
    kiv_err e = answer(n, out, ac, av);
    sysmem_freeptr(out);
    return e;
}

BOX_GETTER(get_jspainterfile) {
    symbol *name = nullptr;
    if (object_obex_lookupsym(b, bsym().jspainterfile, &name) != KIV_ERR_NONE || !name) name = bsym().empty;
    return answer_sym(name, ac, av);
}
// The script painter comes from a script library outside this program: the
// attribute keeps the name (so the box is saved as it was loaded) and runs nothing.
BOX_SETTER(set_jspainterfile) {
    (void)attr;
    symbol *name = argc >= 1 ? atom_name(argv) : nullptr;
    if (!name || !name->name[0]) {
        // An empty name removes the entry instead of storing it, and get_jspainterfile then finds
        // nothing and answers the empty symbol.
        object_obex_chuck(b, bsym().jspainterfile);
        return KIV_ERR_NONE;
    }
    object_obex_storesym(b, bsym().jspainterfile, name);
    return KIV_ERR_NONE;
}

// ---- declaring the attributes --------------------------------------------------------------------

struct AttrDecl {
    // The class that the helpers below declare on. They name an attribute by its text, so an
    // attribute has to be declared with offset or array before common, shown and the others add to
    // it.
    class_record *c;

    void *add(void *attr) {
        if (!attr) return nullptr;
        class_addattr(c, attr);
        return attr;
    }
    void *offset(const char *name, const char *type, long flags, method get, method set, long off) {
        return add(attr_offset_new(name, gensym(type), flags | kBoxAttr, get, set, off));
    }
    void *array(const char *name, const char *type, long size, long flags, method get, method set, long off) {
        return add(attr_offset_array_new(name, gensym(type), size, flags | kBoxAttr, get, set, 0, off));
    }
    // For values easier to write as text, such as several numbers or a list of names; the text is
    // parsed into atoms of the given type.
    void attr(const char *name, const char *key, const char *type, const char *text) {
        class_attr_addattr_parse(c, gensym(name), key, gensym(type), 0, text);
    }
    void along(const char *name, const char *key, long v) {
        atom a;
        atom_setlong(&a, v);
        class_attr_addattr_atoms(c, gensym(name), key, gensym("long"), 0, 1, &a);
    }
    void asym(const char *name, const char *key, const char *v) {
        atom a;
        atom_setsym(&a, gensym(v));
        class_attr_addattr_atoms(c, gensym(name), key, gensym("symbol"), 0, 1, &a);
    }
    // The attributes every box attribute carries, and the usual inspector ones.
    void common(const char *name) { along(name, "jboxattr", 1); }
    void invisible(const char *name) { along(name, "invisible", 1); }
    // A box attribute the inspector does not show.
    void hidden_offset(const char *name, const char *type, long flags, method get, method set, long off) {
        offset(name, type, flags, get, set, off);
        common(name);
        invisible(name);
    }
    // A null argument leaves that entry out, as `id` does with its category.
    void shown(const char *name, const char *style, const char *label, const char *category) {
        if (style) asym(name, "style", style);
        if (label) asym(name, "label", label);
        if (category) asym(name, "category", category);
    }
};

#define M(f) as_method(&f)
// Where an attribute has no getter or setter, the field at this offset is accessed directly, so
// the declared type has to match the field's type. Attributes at OFF(extra) have both functions,
// because the field there is a pointer to a record and not the value itself.
#define OFF(field) long(offsetof(jbox, field))

// flags decides which optional groups the class gets: fonts and text, justification, and colour.
// The remaining attributes are declared for any box class.
void declare_attributes(class_record *c, long flags) {
    AttrDecl d{c};
    d.array("rect", "float64", 4, kWriteOnly, nullptr, M(set_rect), OFF(patching_rect));
    d.common("rect");
    d.array("presentation_rect", "float64", 4, kOpen, M(get_presentation_rect), M(set_presentation_rect),
            OFF(presentation_rect));
    d.common("presentation_rect");
    d.shown("presentation_rect", "rect", "Presentation Rectangle", "Appearance");
    d.attr("presentation_rect", "default", "float64", "0. 0. 0. 0.");
    d.array("patching_rect", "float64", 4, kOpen, M(get_patching_rect), M(set_patching_rect), OFF(patching_rect));
    d.common("patching_rect");
    d.along("patching_rect", "save", 1);
    d.shown("patching_rect", "rect", "Patching Rectangle", "Appearance");
    d.array("position", "float64", 2, kWriteOnly, nullptr, M(set_position), OFF(patching_rect));
    d.common("position");
    d.array("presentation_position", "float64", 2, kOpen, M(get_presentation_position),
            M(set_presentation_position), OFF(presentation_rect));
    d.common("presentation_position");
    // Position and size are parts of a rectangle attribute; the alias names the attribute that
    // holds the whole.
    d.asym("presentation_position", "alias", "presentation_rect");
    d.array("patching_position", "float64", 2, kOpen, M(get_patching_position), M(set_patching_position),
            OFF(patching_rect));
    d.common("patching_position");
    d.asym("patching_position", "alias", "patching_rect");
    d.array("size", "float64", 2, kWriteOnly, nullptr, M(set_size), OFF(patching_rect));
    d.common("size");
    d.array("presentation_size", "float64", 2, kOpen, M(get_presentation_size), M(set_presentation_size),
            OFF(presentation_rect));
    d.common("presentation_size");
    d.asym("presentation_size", "alias", "presentation_rect");
    d.array("patching_size", "float64", 2, kOpen, M(get_patching_size), M(set_patching_size), OFF(patching_rect));
    d.common("patching_size");
    d.asym("patching_size", "alias", "patching_rect");
    // This is the limit box_constrain looks up for both rectangles. A class may also add a `max`
    // to the same attribute, which is honoured there.
    d.attr("patching_size", "min", "float64", "10. 10.");

    d.hidden_offset("kivclass", "symbol", kReadOnly, M(get_kivclass), nullptr, OFF(object));
    d.hidden_offset("object", "object", kReadOnly, M(get_object), nullptr, OFF(object));
    d.hidden_offset("patcher", "object", kReadOnly, M(get_patcher), nullptr, OFF(patcher));
    d.offset("hidden", "char", kOpen, nullptr, M(set_hidden), OFF(hidden));
    d.common("hidden");
    d.along("hidden", "save", 1);
    d.shown("hidden", "onoff", "Hide on Lock", "Appearance");
    d.attr("hidden", "default", "char", "0");

    if (flags & (JBOX_INIT_TEXTFIELD | JBOX_INIT_FONTATTR)) {
        d.offset("fontname", "symbol", kOpen, nullptr, M(set_fontname), OFF(fontname));
        d.common("fontname");
        d.along("fontname", "save", 1);
        d.along("fontname", "paint", 1);
        d.shown("fontname", "font", "Font Name", "Font");
        d.offset("fontface", "char", kOpen, nullptr, M(set_fontface), OFF(fontface));
        d.common("fontface");
        d.along("fontface", "save", 1);
        d.along("fontface", "paint", 1);
        d.shown("fontface", "enumindex", "Font Style", "Font");
        // The position in the list is the number stored in fontface, so the order must agree with
        // set_fontface. The inner quotes keep "bold italic" together as one entry, number 3.
        d.attr("fontface", "enumvals", "atom", "regular bold italic \"bold italic\"");
        d.offset("fontsize", "float64", kOpen, nullptr, M(set_fontsize), OFF(fontsize));
        d.common("fontsize");
        d.along("fontsize", "save", 1);
        d.along("fontsize", "paint", 1);
        d.shown("fontsize", "enum", "Font Size", "Font");
        d.attr("fontsize", "enumvals", "atom", "8 9 10 11 12 13 14 16 18 20 24 30 36 48 64 72");
        d.array("textcolor", "float64", 4, kOpen, M(get_textcolor), M(set_textcolor), OFF(extra));
        d.common("textcolor");
        d.shown("textcolor", "rgba", "Text Color", "Color");
        d.along("textcolor", "paint", 1);
        d.along("textcolor", "save", 1);
        d.offset("boxatoms", "atom", kUserRead, M(get_boxatoms), nullptr, OFF(textbuf));
        d.common("boxatoms");
        d.invisible("boxatoms");
    }
    if (flags & JBOX_INIT_TEXTJUSTIFICATION) {
        d.offset("textjustification", "char", kOpen, nullptr, M(set_textjustification), OFF(textjustification));
        d.common("textjustification");
        d.along("textjustification", "save", 1);
        d.along("textjustification", "paint", 1);
        d.shown("textjustification", "enumindex", "Text Justification", "Font");
        // The position in the list is the stored number, 0 to 2, which box_justification_update
        // turns into the text field's bits.
        d.attr("textjustification", "enumvals", "atom", "left center right");
    }
    d.offset("hint", "symbol", kOpen, M(get_hint), M(set_hint), OFF(extra));
    d.common("hint");
    d.shown("hint", "text_large_onesymbol", "Hint", "Description");
    if (flags & JBOX_INIT_COLOR) {
        d.array("color", "float64", 4, kOpen, M(get_color), M(set_color), OFF(extra));
        d.common("color");
        d.along("color", "save", 1);
        d.shown("color", "rgba", "Color", "Color");
    }
    d.hidden_offset("nextobject", "object", kReadOnly, M(get_nextobject), nullptr, OFF(patcher));
    d.hidden_offset("prevobject", "object", kReadOnly, M(get_prevobject), nullptr, OFF(patcher));
    d.offset("varname", "symbol", kOpen, nullptr, M(set_varname), OFF(varname));
    d.common("varname");
    d.shown("varname", "filtertext", "Scripting Name", "Name");
    d.asym("varname", "filterval", ".:");
    d.along("varname", "unique", 1);
    d.hidden_offset("id", "symbol", kReadOnly, nullptr, nullptr, OFF(id));
    // Saved although the inspector does not show it and no setter is given: the identifier has to
    // go into the file, but is not for the user to change.
    d.along("id", "save", 1);
    d.shown("id", "text", "Object ID", nullptr);
    d.hidden_offset("canhilite", "char", kReadOnly, nullptr, nullptr, OFF(canhilite));
    d.offset("background", "char", kOpen, nullptr, M(set_background), OFF(background));
    d.common("background");
    d.along("background", "save", 1);
    d.shown("background", "onoff", "Include in Background", "Appearance");
    d.attr("background", "default", "char", "0");
    // For a class that takes no clicks, `ignoreclick` becomes read-only, hidden from the inspector
    // and on by default, and the annotation further down is declared disabled. That matches what
    // set_ignoreclick does to a single box. Only the declared default is 1; the box's own field is
    // not set here.
    bool noclick = flags & JBOX_INIT_NOCLICK;
    d.offset("ignoreclick", "char", noclick ? kReadOnly : kOpen, nullptr, M(set_ignoreclick), OFF(ignoreclick));
    d.common("ignoreclick");
    d.along("ignoreclick", "save", 1);
    d.shown("ignoreclick", "onoff", "Ignore Click", "Behavior");
    d.attr("ignoreclick", "default", "char", noclick ? "1" : "0");
    if (noclick) d.invisible("ignoreclick");
    d.hidden_offset("kivfilename", "symbol", kReadOnly, M(get_kivfilename), nullptr, OFF(object));
    d.hidden_offset("description", "symbol", kReadOnly, M(get_description), nullptr, OFF(object));
    const struct {
        const char *name;
        long off;
    } readonly_flags[] = {{"drawfirstin", OFF(drawfirstin)}, {"growy", OFF(growy)},
                          {"growboth", OFF(growboth)},       {"nogrow", OFF(nogrow)},
                          {"drawinlast", OFF(drawinlast)}};
    for (const auto &f : readonly_flags) d.hidden_offset(f.name, "char", kReadOnly, nullptr, nullptr, f.off);
    d.hidden_offset("textfield", "object", kReadOnly, M(get_textfield), nullptr, OFF(textfield));
    d.hidden_offset("mousedragdelta", "char", kUserHidden, nullptr, nullptr, OFF(mousedragdelta));
    d.hidden_offset("opaque", "char", kUserHidden, nullptr, M(set_opaque), OFF(opaque));
    d.hidden_offset("editactive", "char", kUserHidden, nullptr, nullptr, OFF(editactive));
    d.hidden_offset("paintoverchildren", "char", kUserHidden, nullptr, nullptr, OFF(paintoverchildren));
    d.hidden_offset("useimagebuffer", "char", kUserHidden, nullptr, M(set_useimagebuffer), OFF(useimagebuffer));
    d.hidden_offset("prototypename", "symbol", kUserHidden, M(get_prototypename), M(set_prototypename), OFF(extra));
    d.offset("presentation", "char", kOpen, nullptr, M(set_presentation), OFF(presentation));
    d.common("presentation");
    d.along("presentation", "save", 1);
    d.shown("presentation", "onoff", "Include in Presentation", "Appearance");
    d.attr("presentation", "default", "char", "0");
    d.hidden_offset("droprole", "atom", kReadOnly, M(get_droprole), nullptr, OFF(object));
    d.offset("annotation", "symbol", kOpen, M(get_annotation), M(set_annotation), OFF(extra));
    d.common("annotation");
    d.shown("annotation", "text_large_onesymbol", "Annotation", "Description");
    if (noclick) d.along("annotation", "disabled", 1);
    // Computed by its getter from the box's current inlets, so there is no setter, yet marked for
    // saving. The outlet count and outlet types below follow the same pattern.
    d.offset("numinlets", "long", kReadOnly, M(get_numinlets), nullptr, OFF(object));
    d.common("numinlets");
    d.along("numinlets", "save", 1);
    d.invisible("numinlets");
    d.offset("numoutlets", "long", kReadOnly, M(get_numoutlets), nullptr, OFF(object));
    d.common("numoutlets");
    d.along("numoutlets", "save", 1);
    d.invisible("numoutlets");
    d.offset("outlettype", "symbol", kReadOnly, M(get_outlettype), nullptr, OFF(object));
    d.common("outlettype");
    d.along("outlettype", "save", 1);
    d.invisible("outlettype");
    d.offset("jspainterfile", "symbol", kOpen, M(get_jspainterfile), M(set_jspainterfile), OFF(object));
    d.common("jspainterfile");
    d.along("jspainterfile", "paint", 1);
    d.shown("jspainterfile", "filename", "JS Painter File", "Appearance");
}

// ---- the methods ---------------------------------------------------------------------------------

// The `color` message: an index into the colour table, or red, green, blue
// (values above 1 read as 0..255) and alpha.
void *box_color_message(jbox *b, symbol *, long argc, atom *argv) {
    jrgba c;
    if (argc == 1 && argv) {
        int64_t i = atom_getlong(argv);
        // Clamped to the ends of the table: -3 gives entry 0 and 20 gives entry 15.
        c = box_colors[i < 0 ? 0 : i > 15 ? 15 : i];
    } else if ((argc == 3 || argc == 4) && argv) {
        double v[3];
        for (int k = 0; k < 3; k++) {
            v[k] = atom_getfloat(&argv[k]);
            // Each component is judged on its own, so 255 128 0 becomes 1, about 0.502, 0. A value
            // of exactly 1 counts as full, not as 1 of 255, and alpha is taken as given.
            if (v[k] > 1) v[k] /= 255;
        }
        c = jrgba{v[0], v[1], v[2], argc == 4 ? atom_getfloat(&argv[3]) : 1};
    } else
        return nullptr;
    // Goes through the attribute, so set_color does the storing and tells the patcher.
    object_attr_setjrgba(b, bsym().color, &c);
    return nullptr;
}

void *box_boxdump(jbox *b) {
    symbol *cls = object_classname(box_object(b));
    object_post(b, "jbox: varname=[%s] kivclass=[%s] background=[%d]", b->varname ? b->varname->name : "",
                cls ? cls->name : "", int(b->background));
    return nullptr;
}

void *box_iosetup(jbox *b, void *obj) {
    // Without an object argument the one already in the box is used. A class that cannot be found
    // counts as having a first inlet to draw.
    class_record *c = registry_class_of(obj ? obj : b->object);
    b->drawfirstin = !(c && c->noinlet);
    box_iolet_sync(b);
    return nullptr;
}

void *box_dynlet_begin(jbox *) {
    // The critical region stays held after this returns, so that inlets and outlets can be changed
    // without interference. Each call needs its matching box_dynlet_end, or other threads that
    // want the region will wait for good.
    critical_enter(nullptr);
    return nullptr;
}
void *box_dynlet_update(jbox *b) {
    // The new lists have to be in place before the cords are renumbered, because the renumbering
    // works from them. Notification and redraw come last, when boxes and cords agree again.
    box_iolet_sync(b);
    jpatcher *p = box_patcher(b);
    if (p && p->lines) {
        long n = linklist_getsize(p->lines);
        for (long i = 0; i < n; i++) {
            auto *line = static_cast<jpatchline *>(linklist_getindex(p->lines, i));
            if (!line || !object_is_valid(line)) continue;
            // Two separate tests, because a cord may start and end at the same box and then needs
            // both numbers updated.
            if (line->box1 == b) box_update_outletnum(line);
            if (line->box2 == b) jpatchline_updateinletnum(line, 1);
        }
    }
    box_tell(b, psym().inletoutlet);
    jbox_redraw(b);
    return nullptr;
}
void *box_dynlet_end(jbox *b) {
    // The update runs inside the region, so another thread entering it next does not find cords
    // with outdated numbers.
    box_dynlet_update(b);
    critical_exit(nullptr);
    return nullptr;
}

// Methods return a pointer-sized value, so these wrappers carry the long result in a pointer.
// Callers cast it back: -1 still means that the box is not in its patcher's list.
void *m_sendtoback(jbox *b) { return reinterpret_cast<void *>(box_sendtoback(b)); }
void *m_bringtofront(jbox *b) { return reinterpret_cast<void *>(box_bringtofront(b)); }
void *m_sendbackward(jbox *b) { return reinterpret_cast<void *>(box_sendbackward(b)); }
void *m_bringforward(jbox *b) { return reinterpret_cast<void *>(box_bringforward(b)); }
void *m_orderbefore(jbox *b, jbox *o) { return reinterpret_cast<void *>(box_orderbefore(b, o)); }
void *m_orderafter(jbox *b, jbox *o) { return reinterpret_cast<void *>(box_orderafter(b, o)); }
void *m_orderdecrement(jbox *b) { return reinterpret_cast<void *>(box_orderdecrement(b)); }
void *m_orderincrement(jbox *b) { return reinterpret_cast<void *>(box_orderincrement(b)); }
void *m_canmoveforward(jbox *b) { return reinterpret_cast<void *>(box_canmoveforward(b)); }
void *m_canmovebackward(jbox *b) { return reinterpret_cast<void *>(box_canmovebackward(b)); }
void *m_notify(jbox *b, symbol *s, symbol *msg, void *sender, void *data) {
    return reinterpret_cast<void *>(jbox_notify(b, s, msg, sender, data));
}

void declare_methods(class_record *c, long flags) {
    // Methods added with direct keep their own C signatures, so a caller must pass exactly those
    // arguments, for example an object for `iosetup`. Those added with list receive the message
    // name, a count and the atoms, as box_color_message does.
    auto direct = [c](method fn, const char *name) { class_addmethod(c, fn, name, atomtype_cant, 0); };
    auto list = [c](method fn, const char *name) { class_addmethod(c, fn, name, atomtype_gimme, 0); };
    if (flags & JBOX_INIT_COLORMESSAGE) {
        list(M(box_color_message), "color");
        // Addresses the attribute of the same name, which is why declare_attributes has to run
        // before this function.
        class_attr_addattr_parse(c, gensym("color"), "undocumented", gensym("long"), 0, "1");
    }
    box_declare_message_methods(c);
    direct(M(box_appendtodictionary_method), "appendtodictionary");
    direct(M(m_orderafter), "orderafter");
    direct(M(m_orderbefore), "orderbefore");
    direct(M(m_orderincrement), "orderincrement");
    direct(M(m_orderdecrement), "orderdecrement");
    direct(M(m_bringtofront), "bringtofront");
    direct(M(m_bringforward), "bringforward");
    direct(M(m_sendtoback), "sendtoback");
    direct(M(m_sendbackward), "sendbackward");
    direct(M(m_canmoveforward), "canmoveforward");
    direct(M(m_canmovebackward), "canmovebackward");
    direct(M(box_boxdump), "boxdump");
    direct(M(box_iosetup), "iosetup");
    direct(M(box_dynlet_begin), "dynlet_begin");
    direct(M(box_dynlet_end), "dynlet_end");
    direct(M(box_dynlet_update), "dynlet_update");
    box_drop_install(c);
    direct(M(m_notify), "notify");
    if (flags & JBOX_INIT_BOXVIEW) boxview_addmethods(c);
    // The second argument picks the form of `fixwidth`: fitted to the text for a class with a text
    // field, the prototype's size otherwise.
    if (flags & JBOX_INIT_FIXWIDTH) boxtext_addfixwidth(c, (flags & JBOX_INIT_TEXTFIELD) != 0);
    if (flags & JBOX_INIT_TEXTFIELD) boxtext_addmethods(c);
}

// Makes sure the box-view class exists; installed by the box views.
void (*g_boxview_classinit)() = nullptr;

}  // namespace

// Has to be called before the first jbox_initclass. That call uses up the once-flag even when no
// routine is installed, so one installed later would not run.
void box_set_boxview_classinit(void (*fn)()) { g_boxview_classinit = fn; }

}  // namespace kiv

using namespace kiv;

extern "C" {

// To be called while a class is being set up. Attributes are declared before methods, since the
// method set-up adds to the `color` attribute; a null class is ignored.
KIV_API void jbox_initclass(class_record *c, long flags) {
    if (!c) return;
    box_symbols_init();
    c->flags |= CLASS_FLAG_UI;
    if (flags & JBOX_INIT_CLASSFLAG40) c->flags |= 0x40;
    // Tells the class where in a jbox its object store lives, so the generic object functions can
    // find it.
    class_obexoffset_set(c, long(offsetof(jbox, obex)));
    // Set again for each box class, always to the same function, so repeating it changes nothing.
    obex_implied_slots_hook = box_implied_slots;
    declare_attributes(c, flags);
    declare_methods(c, flags);
    static std::once_flag boxview_once;
    // Runs once for the whole program, at the first box class. The routine runs inside call_once,
    // so it must not lead back into jbox_initclass, which would wait on the same flag.
    std::call_once(boxview_once, [] {
        if (g_boxview_classinit) g_boxview_classinit();
    });
}

}  // extern "C"
