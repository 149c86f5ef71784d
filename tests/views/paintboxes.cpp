/*
 * Registers six box classes, pbox0 to pbox5, whose input, focus and visibility handlers append
 * what they receive to one shared note list, while painting fills the box with its bgcolor and
 * raises a counter. A test calls pbox_start first, places boxes with pbox_json, sends input
 * through the canvas and then reads the notes. The keyfilter and wantsunlockedinteraction handlers
 * reply with values the test sets through references to function statics. Those values, the notes
 * and the paint count last for the whole process, so a test that needs a known state must set or
 * clear them itself.
 */
#include "paintboxes.h"

#include <cstddef>
#include <mutex>

#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kiv/attribute.h"
#include "kiv/dicthelpers.h"
#include "kiv/jgraphics.h"
#include "kiv/themes.h"

namespace kiv::test {

// The reference is to the one live list, so a test clears it directly; no handler here ever
// removes a note.
std::vector<PboxNote> &pbox_notes() {
    static std::vector<PboxNote> notes;
    return notes;
}
long &pbox_paints() {
    static long n = 0;
    return n;
}
long &pbox_keyfilter_answer() {
    static long v = 1;
    return v;
}
long &pbox_wants_answer() {
    static long v = 0;
    return v;
}
// pbox_keyfilter tests for zero or more, so 0 is a real replacement character and any negative
// value leaves the character alone.
long &pbox_keyfilter_char() {
    static long v = -1;
    return v;
}

namespace {

// The jbox must stay first: the object pointer is cast straight to pbox, and the jbox at its start
// carries the object's own header. The two focus fields are reached by offset from make_class, so
// their type has to stay symbol *.
struct pbox {
    jbox box;
    void *outlet;
    jrgba bg;
    double cornersize;
    symbol *nextfocus;
    symbol *prevfocus;
};

// Indexed by kind; an entry is null until make_class for that kind has run, and pbox_new allocates
// from it.
class_record *g_classes[6] = {};

// Also indexed by kind. Kinds 1, 4 and 5 have equal flags here and differ only in what make_class
// registers for them.
constexpr long k_flags[6] = {JBOX_NODRAWFRAME, JBOX_DRAWFIRSTIN, JBOX_DRAWFIRSTIN | JBOX_LOCKEDHILITE,
                             JBOX_DRAWFIRSTIN | JBOX_MOUSEDRAGDELTA, JBOX_DRAWFIRSTIN, JBOX_DRAWFIRSTIN};

// Being a template gives each class its own constructor, so the kind is known without looking at
// the symbol argument.
template <int K>
void *pbox_new(symbol *, long argc, atom *argv) {
    auto *x = static_cast<pbox *>(object_alloc(g_classes[K]));
    if (!x) return nullptr;
    x->bg = jrgba{0.9, 0.9, 0.9, 1};
    x->cornersize = 0;
    x->nextfocus = x->prevfocus = gensym("");
    // The fields above already hold their defaults here. A failure releases the half-built object
    // and returns null before any outlet is made.
    if (jbox_new(&x->box, k_flags[K], argc, argv) != KIV_ERR_NONE) {
        freeobject(x);
        return nullptr;
    }
    x->box.object = x;
    x->outlet = K == 0 ? nullptr : outlet_append(x, nullptr, nullptr);
    jbox_ready(&x->box);
    return x;
}
void pbox_free(pbox *x) { jbox_free(&x->box); }

void pbox_paint(pbox *x, void *view) {
    // Counted before the graphics context is checked, so a paint call without a context still
    // shows in the count.
    pbox_paints()++;
    auto *g = static_cast<jgraphics *>(patcherview_get_jgraphics(view));
    if (!g) return;
    // Only the size comes from patching_rect; drawing starts at the box's own corner, so moving
    // the box does not change what is filled.
    jgraphics_rectangle(g, 0, 0, x->box.patching_rect.width, x->box.patching_rect.height);
    jgraphics_set_source_jrgba(g, &x->bg);
    jgraphics_fill(g);
}

void note(const char *msg, double px = 0, double py = 0, long mods = 0) { pbox_notes().push_back({msg, px, py, mods}); }

// One body serves each plain mouse message, with the name to record as the template argument. A
// null point is noted as 0, 0.
template <const char *Name>
long pbox_mouse(pbox *, void *, const double *pt, long mods) {
    note(Name, pt ? pt[0] : 0, pt ? pt[1] : 0, mods);
    return 0;
}
// Named arrays are needed because a string literal cannot be a template argument; an array with
// static storage can.
constexpr char k_down[] = "mousedown", k_up[] = "mouseup", k_drag[] = "mousedrag", k_enter[] = "mouseenter",
               k_leave[] = "mouseleave", k_move[] = "mousemove", k_delta[] = "mousedragdelta";

// pbox_touch reads the sender's memory through this layout, so order and widths must match what is
// passed. The pads keep the 8-byte fields aligned: index is at 8, x at 16, mods at 32, pressure at
// 40, and the whole is 80 bytes.
struct touch_record {
    int32_t type, pad;
    int64_t index;
    double x, y;
    int32_t mods, pad2;
    double pressure, orientation, rotation, tiltx, tilty;
};
template <const char *Name>
long pbox_touch(pbox *, void *, const touch_record *r) {
    note(Name, r ? r->x : 0, r ? r->y : 0, r ? r->mods : 0);
    return 0;
}
constexpr char k_mtdown[] = "mt_mousedown", k_mtup[] = "mt_mouseup", k_mtdrag[] = "mt_mousedrag",
               k_mtenter[] = "mt_mouseenter", k_mtleave[] = "mt_mouseleave", k_mtmove[] = "mt_mousemove";

// The note's x and y carry the key and the character instead of a position: key 65 with character
// 97 is noted as x 65, y 97.
long pbox_key(pbox *, void *, long key, long mods, long ch) {
    note("key", double(key), double(ch), mods);
    return 0;
}
long pbox_keyup(pbox *, void *, long key, long mods, long ch) {
    note("keyup", double(key), double(ch), mods);
    return 0;
}
// The note is taken before the character is replaced. With pbox_keyfilter_char at 98 and 97 coming
// in, the note says 97 and the caller gets 98 back through the pointer.
long pbox_keyfilter(pbox *, void *, long *key, long *mods, long *ch) {
    note("keyfilter", key ? double(*key) : 0, ch ? double(*ch) : 0, mods ? *mods : 0);
    if (ch && pbox_keyfilter_char() >= 0) *ch = pbox_keyfilter_char();
    return pbox_keyfilter_answer();
}

void pbox_focusgained(pbox *, void *) { note("focusgained"); }
void pbox_focuslost(pbox *, void *) { note("focuslost"); }
void pbox_screenrect(pbox *, void *) { note("boxscreenrectchanged"); }
void pbox_visibility(pbox *, void *, long showing) { note("boxvisibilitychanged", double(showing)); }

// Message 1 gives "in" and any other value "out", so message 2 with argument 0 writes "out 0".
void pbox_assist(pbox *, void *, long msg, long arg, char *dst) {
    if (dst) snprintf(dst, 64, "%s %ld", msg == 1 ? "in" : "out", arg);
}
// The leftmost inlet is reported hot (0) and any other cold (1).
void pbox_inletinfo(pbox *, void *, long index, char *cold) {
    if (cold) *cold = index == 0 ? 0 : 1;
}

// On entry *ac is the room in the caller's array, on return the number of atoms written. With room
// for fewer than four, *av is replaced by new memory that is not kept here, so releasing it falls
// to the caller.
kiv_err get_bgcolor(void *x, void *, long *ac, atom **av) {
    if (!ac || !av) return KIV_ERR_GENERIC;
    if (*ac < 4 || !*av) *av = static_cast<atom *>(sysmem_newptr(long(sizeof(atom)) * 4));
    *ac = 4;
    const jrgba &c = static_cast<pbox *>(x)->bg;
    atom_setfloat(&(*av)[0], c.red);
    atom_setfloat(&(*av)[1], c.green);
    atom_setfloat(&(*av)[2], c.blue);
    atom_setfloat(&(*av)[3], c.alpha);
    return KIV_ERR_NONE;
}
// Fewer than four atoms is an error and leaves the colour as it was; atoms after the fourth are
// ignored.
kiv_err set_bgcolor(void *x, void *, long ac, atom *av) {
    if (ac < 4 || !av) return KIV_ERR_GENERIC;
    static_cast<pbox *>(x)->bg = jrgba{atom_getfloat(&av[0]), atom_getfloat(&av[1]), atom_getfloat(&av[2]),
                                       atom_getfloat(&av[3])};
    return KIV_ERR_NONE;
}
kiv_err get_cornersize(void *x, void *, long *ac, atom **av) {
    if (!ac || !av) return KIV_ERR_GENERIC;
    if (*ac < 1 || !*av) *av = static_cast<atom *>(sysmem_newptr(long(sizeof(atom))));
    *ac = 1;
    atom_setfloat(&(*av)[0], static_cast<pbox *>(x)->cornersize);
    return KIV_ERR_NONE;
}
// The number is only stored: pbox_paint fills a plain rectangle whatever it is.
kiv_err set_cornersize(void *x, void *, long ac, atom *av) {
    if (ac < 1 || !av) return KIV_ERR_GENERIC;
    static_cast<pbox *>(x)->cornersize = atom_getfloat(&av[0]);
    return KIV_ERR_NONE;
}

// Kind 5: double clicks, the wheel and unlocked interaction.
constexpr char k_dbl[] = "mousedoubleclick";
// Here the note's x and y are the wheel deltas, and the pointer position is dropped.
void *pbox_wheel(pbox *, void *, const double *pt, long mods, double dx, double dy) {
    pbox_notes().push_back({"mousewheel", dx, dy, mods});
    (void)pt;
    return nullptr;
}
// Takes JUCE's own wheel details, and its note has 0 for the modifiers.
void *pbox_wheeldirect(pbox *, void *, const juce::MouseEvent *, const juce::MouseWheelDetails *w) {
    pbox_notes().push_back({"mousewheeldirect", w ? w->deltaX : 0, w ? w->deltaY : 0, 0});
    return nullptr;
}
long pbox_wants(pbox *, void *, const double *pt, long mods) {
    pbox_notes().push_back({"wantsunlockedinteraction", pt ? pt[0] : 0, pt ? pt[1] : 0, mods});
    return pbox_wants_answer();
}

// Builds and registers the class for one kind. K also selects pbox_new<K>, so the name, the flags
// and the constructor cannot drift apart.
template <int K>
void make_class() {
    std::string name = "pbox" + std::to_string(K);
    class_record *c = class_new(name.c_str(), as_method(&pbox_new<K>), as_method(&pbox_free), long(sizeof(pbox)),
                                nullptr, atomtype_gimme, 0);
    c->flags |= CLASS_FLAG_NEWDICTIONARY;
    jbox_initclass(c, K == 4 ? JBOX_INIT_CLASSFLAG40 : 0);
    class_addmethod(c, as_method(&pbox_paint), "paint", atomtype_cant, 0);
    // Kind 4 gets the touch handlers in place of the plain mouse ones, so its notes carry names
    // starting with mt_.
    if (K != 4) {
        class_addmethod(c, as_method(&pbox_mouse<k_down>), "mousedown", atomtype_cant, 0);
        class_addmethod(c, as_method(&pbox_mouse<k_up>), "mouseup", atomtype_cant, 0);
        class_addmethod(c, as_method(&pbox_mouse<k_drag>), "mousedrag", atomtype_cant, 0);
        class_addmethod(c, as_method(&pbox_mouse<k_enter>), "mouseenter", atomtype_cant, 0);
        class_addmethod(c, as_method(&pbox_mouse<k_leave>), "mouseleave", atomtype_cant, 0);
        class_addmethod(c, as_method(&pbox_mouse<k_move>), "mousemove", atomtype_cant, 0);
        class_addmethod(c, as_method(&pbox_mouse<k_delta>), "mousedragdelta", atomtype_cant, 0);
    } else {
        class_addmethod(c, as_method(&pbox_touch<k_mtdown>), "mt_mousedown", atomtype_cant, 0);
        class_addmethod(c, as_method(&pbox_touch<k_mtup>), "mt_mouseup", atomtype_cant, 0);
        class_addmethod(c, as_method(&pbox_touch<k_mtdrag>), "mt_mousedrag", atomtype_cant, 0);
        class_addmethod(c, as_method(&pbox_touch<k_mtenter>), "mt_mouseenter", atomtype_cant, 0);
        class_addmethod(c, as_method(&pbox_touch<k_mtleave>), "mt_mouseleave", atomtype_cant, 0);
        class_addmethod(c, as_method(&pbox_touch<k_mtmove>), "mt_mousemove", atomtype_cant, 0);
    }
    class_addmethod(c, as_method(&pbox_key), "key", atomtype_cant, 0);
    class_addmethod(c, as_method(&pbox_keyup), "keyup", atomtype_cant, 0);
    class_addmethod(c, as_method(&pbox_keyfilter), "keyfilter", atomtype_cant, 0);
    class_addmethod(c, as_method(&pbox_focusgained), "focusgained", atomtype_cant, 0);
    class_addmethod(c, as_method(&pbox_focuslost), "focuslost", atomtype_cant, 0);
    if (K == 1) {
        class_addmethod(c, as_method(&pbox_screenrect), "boxscreenrectchanged", atomtype_cant, 0);
        class_addmethod(c, as_method(&pbox_visibility), "boxvisibilitychanged", atomtype_cant, 0);
    }
    if (K == 5) {
        class_addmethod(c, as_method(&pbox_mouse<k_dbl>), "mousedoubleclick", atomtype_cant, 0);
        class_addmethod(c, as_method(&pbox_wheel), "mousewheel", atomtype_cant, 0);
        class_addmethod(c, as_method(&pbox_wheeldirect), "mousewheeldirect", atomtype_cant, 0);
        class_addmethod(c, as_method(&pbox_wants), "wantsunlockedinteraction", atomtype_cant, 0);
    }
    if (K != 0) {
        class_addmethod(c, as_method(&pbox_assist), "assist", atomtype_cant, 0);
        class_addmethod(c, as_method(&pbox_inletinfo), "inletinfo", atomtype_cant, 0);
    }
    // Colour and corner size go through the accessor pairs above, while the focus names below are
    // read and written directly at their offsets in pbox.
    class_addattr(c, attribute_new("bgcolor", gensym("float64"), 0, as_method(&get_bgcolor), as_method(&set_bgcolor)));
    class_addattr(c,
                  attribute_new("cornersize", gensym("float64"), 0, as_method(&get_cornersize), as_method(&set_cornersize)));
    class_addattr(c, attr_offset_new("nextfocus", gensym("symbol"), 0, nullptr, nullptr, offsetof(pbox, nextfocus)));
    class_addattr(c, attr_offset_new("prevfocus", gensym("symbol"), 0, nullptr, nullptr, offsetof(pbox, prevfocus)));
    class_register(gensym("box"), c);
    g_classes[K] = c;
}

}  // namespace

// views_start runs on each call, but the classes are registered once per process, so any number of
// fixtures may call this.
void pbox_start() {
    views_start();
    static std::once_flag once;
    std::call_once(once, [] {
        make_class<0>();
        make_class<1>();
        make_class<2>();
        make_class<3>();
        make_class<4>();
        make_class<5>();
    });
}

// The extra text is spliced in as it stands, so it must be JSON members without a leading comma,
// and the id is not escaped. pbox_json("a", 1, 10, 20) gives class pbox1 with patching_rect
// [10.000000,20.000000,40.000000,20.000000].
std::string pbox_json(const char *id, int kind, double x, double y, double w, double h, const std::string &extra) {
    std::string s = R"({"box":{"kivclass":"pbox)" + std::to_string(kind) + R"(","id":")" + std::string(id) +
                    R"(","patching_rect":[)" + std::to_string(x) + "," + std::to_string(y) + "," +
                    std::to_string(w) + "," + std::to_string(h) + "]";
    if (!extra.empty()) s += "," + extra;
    return s + "}}";
}

void pbox_define_theme() {
    static const char *entries[] = {
        R"({"id":"patcher_io_unconnected","oncolor":[0.5,0.5,0.5,1.0]})",
        R"({"id":"toolbar_background_active","oncolor":[1.0,1.0,1.0,1.0]})",
        R"({"id":"patcher_hot_inlet","oncolor":[1.0,0.0,0.0,1.0],"offcolor":[0.0,0.0,1.0,1.0]})",
        R"({"id":"patcher_cool_inlet","oncolor":[0.0,0.5,1.0,1.0],"offcolor":[0.0,0.5,1.0,1.0]})",
        R"({"id":"patcher_outlet","oncolor":[1.0,0.5,0.0,1.0],"offcolor":[1.0,0.5,0.0,1.0]})",
        R"({"id":"patcher_box_selection","oncolor":[0.0,0.0,1.0,1.0]})",
        R"({"id":"presentation_frame","oncolor":[1.0,0.0,1.0,1.0]})",
    };
    // An entry that does not parse is skipped silently, leaving that colour as it was.
    for (const char *json : entries) {
        dictionary *d = dictionary_fromjsonstring(json);
        if (!d) continue;
        jcolor_fromdictionary(d);
        object_free(d);
    }
}

}  // namespace kiv::test
