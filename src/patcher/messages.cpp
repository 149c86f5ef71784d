// The message table of the patcher class: every selector with its argument
// types, registered once when the class is made. Messages whose behaviour
// belongs to the window, view, editing, drag-and-drop and inspector layers
// answer their failure value (nothing, 0 or null) until those layers exist;
// the rows handled by the creation and cord code are registered here with a
// placeholder and take their own handlers when that code installs them.
//
// Every entry carries the method attribute `undocumented` 1, except `noedit`
// and `allowedit`; `editobject` is labelled "Open".
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "kernel/attribute.h"
#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kernel/services.h"
#include "kiv/jpatcher.h"
#include "kiv/kiv.h"
#include "boxes/undo.h"
#include "patcher/patcherdrop.h"
#include "patcher/boxqueries.h"
#include "patcher/loadbang.h"
#include "patcher/patcher.h"
#include "patcher/patcherhelp.h"
#include "patcher/patcherqueries.h"
#include "patcher/patchertabs.h"
#include "patcher/snippethooks.h"
#include "patcher/symbols.h"
#include "projects/resolveconflicts.h"

namespace kiv {
namespace {

// Turns a handler of whatever signature into the generic method pointer the class table stores.
// From then on the compiler no longer checks the arguments, so a handler's parameters and the type
// list given for its row in patcher_messages_install have to be kept in agreement by hand.
template <class F>
method M(F f) {
    return as_method(f);
}

// The answer of every message whose layer is not built: nothing, 0 or null.
void *answer_nothing() { return nullptr; }

// ---- editing and scripting -----------------------------------------------------------------------

void script_method(jpatcher *p, symbol *s, long argc, atom *argv) { jpatcher_script(p, s, argc, argv); }

// The six stacking messages drop the selector and hand their atoms to the mark-scope code, which
// marks the named boxes and then sends each marked box its own message. Front and forward walk the
// box list from its start and the others from its end, so that several boxes moved together keep
// their order among themselves.
void bringtofront_method(jpatcher *p, symbol *, long argc, atom *argv) { jpatcher_bringtofront(p, argc, argv); }
void sendtoback_method(jpatcher *p, symbol *, long argc, atom *argv) { jpatcher_sendtoback(p, argc, argv); }
void bringforward_method(jpatcher *p, symbol *, long argc, atom *argv) { jpatcher_bringforward(p, argc, argv); }
void sendbackward_method(jpatcher *p, symbol *, long argc, atom *argv) { jpatcher_sendbackward(p, argc, argv); }
void includebg_method(jpatcher *p, symbol *, long argc, atom *argv) { jpatcher_includebg(p, argc, argv); }
void excludebg_method(jpatcher *p, symbol *, long argc, atom *argv) { jpatcher_excludebg(p, argc, argv); }

// `moveboxes` / `sizeboxes`: rectangle name (symbol or string), two numbers,
// then the boxes (id or reference). Moving patching rectangles also moves the
// bends of cords that run between two of the listed boxes.
long boxes_geometry(jpatcher *p, long argc, atom *argv, bool move) {
    // Four atoms are the least that can do anything: the rectangle name, two numbers and one box.
    // Anything shorter answers -1 with nothing changed.
    if (!argv || argc < 4) return -1;
    symbol *which = gensym("");
    if (argv[0].tag == atomtype_sym)
        which = argv[0].value.s;
    else if (argv[0].tag == atomtype_obj && argv[0].value.o && object_classname(argv[0].value.o) == gensym("string"))
        which = gensym(string_getptr(static_cast<string *>(argv[0].value.o)));
    // Symbols are interned, so comparing pointers compares the names. A name that is neither
    // rectangle stops here, before a box has been touched.
    if (which != psym().patching_rect && which != psym().presentation_rect) return -1;
    double a = atom_getfloat(&argv[1]), b = atom_getfloat(&argv[2]);
    // The boxes are gathered before the first one moves, because the cord test below asks whether
    // a cord's far end is in the list, and that box may come later in the arguments. An atom that
    // resolves to no box, or to a box of another patcher, is skipped without an error.
    std::vector<jbox *> listed;
    for (long i = 3; i < argc; i++)
        if (jbox *box = box_from_atom(p, argv[i]); box && box->patcher == p) listed.push_back(box);
    // Stays -1 when no atom named a box of this patcher. Otherwise it ends up as the answer for
    // the last box set, so it says nothing about the boxes before that one.
    long result = -1;
    for (jbox *box : listed) {
        // The two numbers are added to the current rectangle, not put in its place. With x 10, y
        // 20, width 100, height 22 and the numbers 5 and -3, `moveboxes` gives x 15, y 17 and
        // keeps the size, while `sizeboxes` gives width 105, height 19 and keeps the position.
        rect r = which == psym().presentation_rect ? box->presentation_rect : box->patching_rect;
        if (move) {
            r.x += a;
            r.y += b;
        } else {
            r.width += a;
            r.height += b;
        }
        result = long(jbox_set_rect_for_sym(box, which, &r));
        // Bends are shifted only for a move of the patching rectangle. Sizing leaves the cord
        // points alone, and so does moving the presentation rectangle.
        if (!move || which != psym().patching_rect) continue;
        for (void *item : list_items(p->lines)) {
            auto *l = static_cast<jpatchline *>(item);
            // A cord is taken up only on the turn of the box at its box1 end. A cord between two
            // listed boxes comes up in the search for both of them, and without this test its
            // bends would be shifted twice. Cords without stored points have nothing to shift.
            if (!l || l->box1 != box || !l->points || l->points->count == 0) continue;
            // With only one end in the list the cord is stretched rather than carried along, so
            // its bends stay where they are.
            if (std::find(listed.begin(), listed.end(), l->box2) == listed.end()) continue;
            atom d[2];
            atom_setfloat(&d[0], a);
            atom_setfloat(&d[1], b);
            object_method_typed(l, gensym("offsetmidpoints"), 2, d, nullptr);
        }
    }
    return result;
}
long moveboxes_method(jpatcher *p, symbol *, long argc, atom *argv) { return boxes_geometry(p, argc, argv, true); }
long sizeboxes_method(jpatcher *p, symbol *, long argc, atom *argv) { return boxes_geometry(p, argc, argv, false); }

long grabfocus_method(jpatcher *p, symbol *, long argc, atom *argv) {
    // Takes the box as an object atom; an id symbol is refused with -1. A box that belongs to
    // another patcher is not notified, yet the answer is still 0.
    if (argc < 1 || !argv || argv[0].tag != atomtype_obj) return -1;
    if (jbox *b = as_box(argv[0].value.o); b && b->patcher == p) jpatcher_boxnotify(p, b, psym().grabfocus);
    return 0;
}

void background_method(jpatcher *p) {
    // Index 0 is the rear end of the box list (bringing to the front moves a box to the end), so
    // this makes the rearmost box a background box. An empty or absent list is left alone.
    if (p->boxes && linklist_getsize(p->boxes) > 0)
        if (jbox *b = as_box(linklist_getindex(p->boxes, 0))) jbox_set_background(b, 1);
}

void noclick_method(jpatcher *p) {
    // Acts on the box recorded in lastnewbox, so the message has to follow the creation it is
    // meant for; with no such box nothing happens.
    if (jbox *b = as_box(p->lastnewbox)) jbox_set_ignoreclick(b, 1);
}

void setbglock_method(jpatcher *p, long v) {
    // Any nonzero number is stored as true. The field changes before the views are notified, so a
    // view that reads it in answer sees the new state.
    p->bglocked = v != 0;
    patcher_views_notify(p, psym().bglocked);
}

void origin_method(jpatcher *, long, long) {}

void offset_method(jpatcher *p, long x, long y) {
    // The offset belongs to the box that holds this patcher, not to a box inside it. A top-level
    // patcher has no such box, and a holder without an offset attribute is left alone, so the
    // message can go to patchers in different kinds of holder.
    jbox *b = as_box(p->box);
    if (!b || !object_attr_get(b, psym().offset)) return;
    atom av[2];
    atom_setlong(&av[0], x);
    atom_setlong(&av[1], y);
    object_attr_setvalueof(b, psym().offset, 2, av);
}

void border_method(jpatcher *p, long v) {
    jbox *b = as_box(p->box);
    symbol *border = gensym("border");
    // The same rule as for `offset`: the value goes to the box around this patcher, and only if
    // that box has a border attribute.
    if (b && object_attr_get(b, border)) object_attr_setlong(b, border, v);
}

// Common end of `brgb` and `brgba`. The colour is set through the locked_bgcolor attribute as four
// atoms rather than written into a field, so the attribute's own setter handles it.
void set_bg(jpatcher *p, const jrgba &c) {
    atom av[4];
    jrgbatoatoms(&c, av);
    object_attr_setvalueof(p, psym().locked_bgcolor, 4, av);
}

void brgb_method(jpatcher *p, symbol *, long argc, atom *argv) {
    // Components that are not given stay 0 and alpha stays 1. The whole numbers are divided by 255
    // without clamping: `brgb 255 51` gives red 1.0, green 0.2, blue 0 and alpha 1.
    jrgba c{0, 0, 0, 1};
    double *parts[3] = {&c.red, &c.green, &c.blue};
    for (long i = 0; i < 3 && i < argc; i++) *parts[i] = double(atom_getlong(&argv[i])) / 255.0;
    set_bg(p, c);
}

void brgba_method(jpatcher *p, symbol *, long argc, atom *argv) {
    // Unlike `brgb`, the numbers are taken as fractions and are not scaled. `brgba 0.5` gives red
    // 0.5, green 0, blue 0 and the default alpha of 1, so leaving the alpha out gives an opaque
    // colour.
    jrgba c{0, 0, 0, 1};
    double *parts[4] = {&c.red, &c.green, &c.blue, &c.alpha};
    for (long i = 0; i < 4 && i < argc; i++) *parts[i] = atom_getfloat(&argv[i]);
    set_bg(p, c);
}

void error_method(jpatcher *p, symbol *, long argc, atom *argv) {
    long len = 0;
    // Starting from a null pointer makes atom_gettext allocate the text, so it belongs to this
    // method. It is freed at the end whenever the pointer was set, also when the call reported an
    // error and nothing was shown.
    char *text = nullptr;
    if (argc > 0 && atom_gettext(argc, argv, &len, &text, 0) == KIV_ERR_NONE && text)
        jpatcher_error_obtrusive(p, p, text, nullptr, nullptr, nullptr);
    if (text) sysmem_freeptr(text);
}

void errorwithlink_method(jpatcher *p, symbol *, long argc, atom *argv) {
    // The last atom is the link and the atoms before it are the message. With four atoms the first
    // three become the text and the fourth the link; with a single atom that atom is the link and
    // the text is empty.
    if (argc < 1) return;
    long len = 0;
    char *text = nullptr, *link = nullptr;
    if (argc > 1) atom_gettext(argc - 1, argv, &len, &text, 0);
    atom_gettext(1, argv + argc - 1, &len, &link, 0);
    jpatcher_error_obtrusive(p, p, text ? text : "", link, nullptr, nullptr);
    // Both strings were allocated by atom_gettext and are freed only after the error call has
    // returned, since it is handed the pointers themselves.
    if (text) sysmem_freeptr(text);
    if (link) sysmem_freeptr(link);
}

void setclassnamespace_method(jpatcher *p, symbol *ns) { p->classnamespace = ns && ns->name[0] ? ns : gensym("box"); }

void backtodefault_method(jpatcher *p, symbol *s) {
    // The attribute definer is an object kept in the patcher's obex under a private key. The entry
    // may be absent, may point to an object that has since been freed, or may not answer this
    // message, and each case is tested before the symbol is passed on.
    void *definer = nullptr;
    if (object_obex_lookup(p, posym().attributedefiner, &definer) == KIV_ERR_NONE && definer &&
        object_is_valid(definer) && zgetfn(definer, gensym("backtodefault")))
        object_method(definer, gensym("backtodefault"), s);
}

void scalefonts_method(jpatcher *p, double factor) {
    // The factor is measured from the unscaled size, not from the current one, so boxes are
    // multiplied by the ratio of new to old. Going from scale 2 to 3 has the ratio 1.5 and takes a
    // font of 24 to 36; a following factor of 0.5 is clamped to 1, the ratio is 1/3 and the font
    // returns to 12.
    double f = std::clamp(factor, 1.0, 10.0);
    // A scale that is zero or negative counts as 1, which also keeps the division below away from
    // zero.
    double old = p->fontscale > 0 ? p->fontscale : 1;
    if (f == old) return;
    double ratio = f / old;
    for (void *item : list_items(p->boxes))
        if (jbox *b = as_box(item)) jbox_set_fontsize(b, b->fontsize * ratio);
    // Stored after the boxes are done, because the next call derives its ratio from this value. If
    // it were not kept, repeated messages would multiply the fonts again and again.
    p->fontscale = f;
}

void setundoredopos_method(jpatcher *, double) {}

long newboxgroup_method(jpatcher *p, symbol *, long argc, atom *argv) { return jpatcher_newboxgroup(p, argc, argv); }
// Sent with (entry, restore flag) to any patcher: recovers or discards the entry.
void *restorefromkivworkspace_method(jpatcher *, dictionary *e, long recover) {
    return jpatcher_restorefromkivworkspace(e, recover);
}
// The patcher's entry has changed: the recovery file is rewritten once this queue pass ends.
void notifykivworkspacechange_method(jpatcher *) { workspace_recovery_request(); }

// ---- file, window and state --------------------------------------------------------------------------

void dirty_method(jpatcher *p) { object_attr_setlong(p, psym().dirty, 1); }
void clean_method(jpatcher *p) { object_attr_setlong(p, psym().dirty, 0); }

// The patcher goes with the box that holds it (a subpatcher or an
// abstraction), so that no box is left without its patcher; a top-level
// patcher goes alone.
void dispose_later(void *x, symbol *, short, atom *) {
    // This runs from the queue, some time after `dispose` was received, so the pointer is put
    // through as_patcher again before it is used.
    jpatcher *p = as_patcher(x);
    if (!p) return;
    jbox *box = as_box(jpatcher_get_box(p));
    jpatcher *parent = box ? as_patcher(box->patcher) : nullptr;
    if (box && parent && object_is_valid(parent))
        jpatcher_deleteobj(parent, box);
    else
        object_free(p);
}
// `getsnippetinfo` (view or null, the description to fill, a box count and the
// boxes; count 0: all), answered by the snippet service.
void *getsnippetinfo_method(jpatcher *p, void *view, dictionary *info, long count, atom *boxes) {
    // The hook is a plain function pointer that stays null until a snippet service sets it.
    // Without a service, or without a dictionary to fill, the message does nothing, and the answer
    // is null either way.
    SnippetHooks &h = snippet_hooks();
    if (h.getsnippetinfo && info) h.getsnippetinfo(p, view, info, count, boxes);
    return nullptr;
}

// Freeing is put off to the low-priority queue because the message may come from a box inside the
// patcher or from one of its views. Freed on the spot, the patcher would vanish under the calls
// that are still running in it.
void dispose_method(jpatcher *p) { defer_low(p, M(&dispose_later), nullptr, 0, nullptr); }

void wclose_method(jpatcher *p) {
    symbol *wclose = gensym("wclose");
    // list_items returns a separate vector, so a view that takes itself off the patcher's list
    // while closing does not disturb the loop. The validity test then skips a view that was freed
    // by an earlier turn.
    for (void *v : list_items(p->views))
        if (v && object_is_valid(v) && zgetfn(v, wclose)) object_method(v, wclose);
}

// Gives the view at index 0, or null when the patcher has no view list, an empty one, or a first
// entry that is no longer a valid object. Callers can therefore test the result and use it
// directly.
void *first_view(jpatcher *p) {
    void *v = p->views && linklist_getsize(p->views) > 0 ? linklist_getindex(p->views, 0) : nullptr;
    return v && object_is_valid(v) ? v : nullptr;
}

// Forwarded to the first view with the patcher and the number.
void fullscreen_method(jpatcher *p, long v) {
    // The number is widened to pointer size because object_method passes its arguments on as
    // pointer-sized values. The receiving view has to read it back as an integer and not follow it
    // as a pointer.
    if (void *view = first_view(p); view && zgetfn(view, gensym("fullscreen")))
        object_method(view, gensym("fullscreen"), p, reinterpret_cast<void *>(intptr_t(v)));
}
void topmost_method(jpatcher *p, long v) {
    if (void *view = first_view(p); view && zgetfn(view, gensym("topmost")))
        object_method(view, gensym("topmost"), p, reinterpret_cast<void *>(intptr_t(v)));
}

// `pastefrompatcher` (other patcher): the other patcher's boxes and cords
// made in this one.
long pastefrompatcher_method(jpatcher *p, void *other) {
    // A patcher cannot be pasted into itself, and something that is not a patcher is refused as
    // well; both give -1 before anything is created.
    if (!as_patcher(other) || other == p) return -1;
    dictionary *d = dictionary_new();
    if (!d) return -1;
    // The contents travel through a temporary dictionary, in the same form as boxes and cords are
    // written out and read back. The dictionary is owned here and freed once the reading is done,
    // so the new boxes must not depend on it afterwards.
    jpatcher_writeboxes(other, d, 0);
    jpatcher_writelines(other, d, 0);
    const long r = jpatcher_readcontents(p, d);
    object_free(d);
    return r;
}

// `notifypreview` (value): every object of the patcher and of its
// subpatchers that answers it hears it.
void notifypreview_tree(jpatcher *p, void *value, long depth) {
    // The test `sub != p` further down catches a patcher that reports itself as its own
    // subpatcher. A longer circle, such as A holding B holding A, would pass that test, and the
    // depth limit is what ends it.
    if (!p || depth > 512) return;
    static symbol *const msg = gensym("notifypreview");
    for (void *item : list_items(p->boxes)) {
        jbox *b = as_box(item);
        void *obj = box_object(b);
        if (!obj) continue;
        // A box whose object is no longer valid is reported and skipped, so that one bad entry
        // does not keep the rest of the patcher from hearing the message.
        if (!object_is_valid(obj)) {
            object_error(nullptr, "zgetfn (%s): corrupt object", msg->name);
            continue;
        }
        // The object itself hears the message before the objects of the subpatchers it holds.
        if (zgetfn(obj, msg)) object_method(obj, msg, value);
        // An object may hold several subpatchers. The index goes in as the position to ask for and
        // is moved on by the object. The walk ends at a null answer, or when the index was not
        // moved, since asking again would return the same subpatcher forever; 4096 is the last
        // stop. The other tree walks in this table use the same loop.
        for (long index = 0; index < 4096;) {
            long before = index;
            jpatcher *sub = as_patcher(object_subpatcher(obj, &index, nullptr));
            if (!sub || index == before) break;
            if (sub != p) notifypreview_tree(sub, value, depth + 1);
        }
    }
}
void notifypreview_method(jpatcher *p, void *value) { notifypreview_tree(p, value, 0); }

void loadbang_method(jpatcher *p) { jpatcher_loadbang(p); }
void closebang_method(jpatcher *p) { jpatcher_closebang(p); }
long getlinecount_method(jpatcher *p) { return p->linecount; }

void dumpboxes_method(jpatcher *p) {
    symbol *dump = gensym("dump");
    for (void *item : list_items(p->boxes))
        if (jbox *b = as_box(item); b && zgetfn(b, dump)) object_method(b, dump);
}

void *getnthview_method(jpatcher *p, long index) {
    // An index that is negative or past the end gives null, as does a view that is no longer
    // valid.
    void *v = p->views && index >= 0 && index < linklist_getsize(p->views) ? linklist_getindex(p->views, index) : nullptr;
    return v && object_is_valid(v) ? v : nullptr;
}

// The no-edit flag, passed down to every subpatcher.
void set_noedit_tree(jpatcher *p, char on, long depth) {
    if (!p || depth > 512) return;
    // The flag is set on this patcher before the walk goes down, and it is written straight to the
    // field, so no view or attribute listener is notified by this walk.
    p->noedit = on;
    for (void *item : list_items(p->boxes)) {
        jbox *b = as_box(item);
        void *obj = box_object(b);
        if (!obj || !object_is_valid(obj)) continue;
        for (long index = 0; index < 4096;) {
            long before = index;
            jpatcher *sub = as_patcher(object_subpatcher(obj, &index, nullptr));
            if (!sub || index == before) break;
            if (sub != p) set_noedit_tree(sub, on, depth + 1);
        }
    }
}

// `lockdown` and `noedit` have the same effect and differ in how they are registered: `lockdown`
// has an empty type list and can be typed in a message, while `noedit` is private to callers in
// code.
void lockdown_method(jpatcher *p) { set_noedit_tree(p, 1, 0); }
void noedit_method(jpatcher *p) { set_noedit_tree(p, 1, 0); }
// The word that lifts the no-edit flag is private to the code that sends it.
void allowedit_method(jpatcher *p, symbol *word) {
    if (word == gensym("quibex")) set_noedit_tree(p, 0, 0);
}

// The hint that an old-format abstraction is being changed, in the message bar
// of the nearest patcher with a view.
void allowmod_warning(jpatcher *p) {
    // The wording comes from a lookup function that other code may or may not have provided. The
    // function pointer is tested before the call, and with no text found no warning is shown.
    std::string text;
    if (!patcher_clue_seam().lookup || !patcher_clue_seam().lookup("jpatcher", "allowmodwarning", &text) ||
        text.empty())
        return;
    // The climb starts at the patcher itself and ends at the first one with a view, so the warning
    // appears once. Running out of parents ends it silently, and the guard ends it if the parent
    // links form a circle.
    for (long guard = 0; p && guard < 100000; guard++, p = as_patcher(jpatcher_get_parentpatcher(p)))
        if (jpatcher_get_firstview(p)) {
            jpatcher_error_obtrusive(p, p, text.c_str(), nullptr, nullptr, nullptr);
            return;
        }
}

// Every subpatcher below that is not a file of its own shares the permission.
void mark_edited_below(jpatcher *p, long depth) {
    if (depth > 512) return;
    // A subpatcher with a path is loaded from a file of its own, so it is neither marked nor
    // entered. Patchers embedded inside such a file stay unmarked too, even though they lie below
    // p.
    for (jpatcher *sub : direct_subpatchers(p))
        if (sub != p && sub->path == 0) {
            sub->editedabstraction = 1;
            mark_edited_below(sub, depth + 1);
        }
}

void allowmod_method(jpatcher *p) {
    jpatcher *q = p;
    // Climbs to the patcher that was read from a file, because the permission belongs to the file
    // as a whole. Sent to a subpatcher two levels inside an abstraction, the message marks the
    // abstraction and then the patchers embedded in it. If no patcher on the way up has a path,
    // nothing is marked.
    for (long guard = 0; q && q->path == 0 && guard < 100000; guard++) q = as_patcher(jpatcher_get_parentpatcher(q));
    if (!q) return;
    q->editedabstraction = 1;
    mark_edited_below(q, 0);
    if (q->oldformat) allowmod_warning(q);
}

void imbed_method(jpatcher *p, void *box) {
    // A patcher that already sits in a box is not moved to another one unless editing of the
    // abstraction has been allowed for it.
    if (p->box && !p->editedabstraction) {
        post("patcher: already in a box");
        return;
    }
    // The box is recorded before anyone is told, so a view or listener that asks for it while
    // handling the news gets the new one. The three notices reach different parties: views that
    // answer `imbed`, the views' notification path, and objects attached to the patcher.
    p->box = as_box(box);
    for (void *v : list_items(p->views))
        if (v && object_is_valid(v) && zgetfn(v, psym().imbed)) object_method(v, psym().imbed, box);
    patcher_views_notify(p, psym().imbed);
    object_notify(p, psym().imbed, box);
    // The lock state of the patcher it now lives in carries over.
    if (jpatcher *outer = p->box ? p->box->patcher : nullptr) {
        // The outer patcher can add a state but not take one away. A patcher that is already
        // noedit stays so inside an editable one, while an editable patcher placed in a noedit one
        // becomes noedit.
        if (!p->noedit) p->noedit = outer->noedit;
        if (!p->abstraction) p->abstraction = outer->abstraction;
        if (!p->editedabstraction) p->editedabstraction = outer->editedabstraction;
    }
    patchertabs_imbed(p);
}

// ---- private state --------------------------------------------------------------------------------------

void *getnextloadbang_method(jpatcher *p, void **out) {
    // The value is given both through the optional pointer and as the return value, so callers may
    // use either. The other private getters here follow the same pattern.
    if (out) *out = p->nextloadbang;
    return p->nextloadbang;
}
void *setnextloadbang_method(jpatcher *p, void *next) {
    // The pointer is just stored: the patcher neither frees it nor takes a reference, so the
    // sender has to replace or clear it before the object goes away.
    p->nextloadbang = next;
    return nullptr;
}
long getcompiledflag_method(jpatcher *p, long *out) {
    if (out) *out = p->compiled;
    return p->compiled;
}
void setcompiledflag_method(jpatcher *p, long v) { p->compiled = v != 0 ? 1 : 0; }

void *getdspchain_method(jpatcher *p, void **out) {
    void *chain = nullptr;
    jpatcher *q = p;
    // The nearest chain wins: each patcher is asked for its own before the search goes outward.
    // From a patcher inside a box the way out is the patcher that holds the box; only a patcher
    // without a box goes through the stop conditions below. Ending without a chain gives null.
    for (long guard = 0; q && guard < 100000; guard++) {
        if (q->dspchain) {
            chain = q->dspchain;
            break;
        }
        if (jbox *b = as_box(q->box)) {
            q = as_patcher(b->patcher);
            continue;
        }
        // For a patcher without a box the search stops while either symbol has an object bound to
        // it, so the patcher is not given the chain of its parent.
        if (gensym("__poly~__")->thing || gensym("__pfft~__")->thing) break;
        // An associated object that says it owns the DSP chain also ends the search here. The
        // attribute is looked for first because the associated object may be of a class that does
        // not have it.
        if (q->assoc && object_is_valid(q->assoc) && object_attr_get(q->assoc, gensym("ownsdspchain")) &&
            object_attr_getlong(q->assoc, gensym("ownsdspchain")))
            break;
        jpatcher *up = as_patcher(jpatcher_get_parentpatcher(q));
        // A patcher that reports itself as its parent is the end of the line; going on would only
        // spin until the guard runs out.
        if (up == q) break;
        q = up;
    }
    if (out) *out = chain;
    return chain;
}

void setdspchain_method(jpatcher *p, void *chain) {
    // Setting the same chain again does nothing; otherwise the chain would be told to drop the
    // patcher and take it back at once.
    if (chain == p->dspchain) return;
    // The old chain is told before the field changes and the new one after it, so each
    // `refpatcher` sent here is matched by a `derefpatcher` when the chain is replaced. Passing
    // null releases the old chain without attaching another. A chain that has been freed meanwhile
    // is not called.
    if (p->dspchain && object_is_valid(p->dspchain)) object_method(p->dspchain, gensym("derefpatcher"), p);
    p->dspchain = chain;
    if (chain && object_is_valid(chain)) object_method(chain, gensym("refpatcher"), p);
}

void signal_getcpuusage_method(jpatcher *p, void *a, void *b, void *c) {
    // Uses the search rather than the patcher's own field, because a subpatcher usually runs in
    // the chain of a patcher further out. The patcher is passed along so that the chain knows
    // whose usage is wanted; the three other arguments go on untouched.
    void *chain = getdspchain_method(p, nullptr);
    if (chain && object_is_valid(chain)) object_method(chain, gensym("getcpuusage_forpatcher"), p, a, b, c);
}

long getfreed_method(jpatcher *p, long *out) {
    if (out) *out = p->beingfreed;
    return p->beingfreed;
}
long getlocked_method(jpatcher *, long *out) {
    if (out) *out = 0;
    return 0;
}
void *getparent_method(jpatcher *, void **out) {
    if (out) *out = nullptr;
    return nullptr;
}
void *getvnewobj_method(jpatcher *p, void **out) {
    // This is the box the patcher itself sits in, so a top-level patcher answers null.
    // `getvnewobjparent` goes one step further and gives the patcher that holds this box.
    void *b = as_box(p->box);
    if (out) *out = b;
    return b;
}
void *getvnewobjparent_method(jpatcher *p, void **out) {
    jbox *b = as_box(p->box);
    void *r = b ? as_patcher(b->patcher) : nullptr;
    if (out) *out = r;
    return r;
}
void *getassoc_method(jpatcher *p, void **out) {
    if (out) *out = p->assoc;
    return p->assoc;
}
void setassoc_method(jpatcher *p, void *o) { p->assoc = o; }
// A patcher asked for its subpatchers gives itself at index 0 and null after that, which ends an
// enumeration after one step.
void *subpatcher_method(jpatcher *p, long index, void *) { return index == 0 ? p : nullptr; }

void set_abstraction(jpatcher *p, char on) {
    // The flag is set before the objects are told, so an object that looks at its patcher while
    // handling the message finds the new state. Objects without a handler for it are passed over.
    p->abstraction = on;
    symbol *msg = gensym(on ? "setclass" : "clearclass");
    for (void *item : list_items(p->boxes)) {
        void *obj = box_object(as_box(item));
        if (obj && object_is_valid(obj) && zgetfn(obj, msg)) object_method(obj, msg);
    }
}
void setclass_method(jpatcher *p) { set_abstraction(p, 1); }
void clearclass_method(jpatcher *p) { set_abstraction(p, 0); }

void addpvar_method(jpatcher *p, void *o) {
    // An object is listed once however often it is added. That way the single removal in
    // `deletepvar` is enough to take it out completely.
    if (p->pvars && o && linklist_objptr2index(p->pvars, o) < 0) linklist_append(p->pvars, o);
}
void deletepvar_method(jpatcher *p, void *o) {
    // linklist_chuckobject takes the entry out without freeing the object, which belongs to
    // someone else.
    if (p->pvars && o) linklist_chuckobject(p->pvars, o);
}

void extension_method(jpatcher *, char *buf, long size) {
    if (!buf || size <= 0) return;
    // ".kivpat" has 7 characters and needs 8 bytes with its ending zero. A buffer of 8 just fits;
    // one of 7 gets an empty string rather than a shortened extension that could be mistaken for a
    // real one.
    if (size < 8) {
        buf[0] = 0;
        return;
    }
    std::snprintf(buf, size_t(size), "%s", ".kivpat");
}

long zero_method() { return 0; }

void setcoll_method(jpatcher *p, void *coll) { jpatcher_setcollective(p, coll); }

// A patcher opened from a collective: held by the patcher, shown, not editable;
// with the flag its window has no close control.
void frontcoll_method(jpatcher *p, void *coll, long flag) {
    jpatcher_setcollective(p, coll);
    if (flag) {
        // The window flags are set while the window is not yet asked to show, so that it comes up
        // without the close control. `window flags noclose` states the change and `window exec`,
        // sent with the first atom reused, puts it into effect.
        atom av[2];
        atom_setsym(&av[0], gensym("flags"));
        atom_setsym(&av[1], gensym("noclose"));
        typedmess(p, gensym("window"), 2, av);
        atom_setsym(&av[0], gensym("exec"));
        typedmess(p, gensym("window"), 1, av);
    }
    object_method(p, gensym("vis"));
    object_attr_setlong(p, gensym("noedit"), 1);
}

// The project the patcher belongs to (its own or the one it was opened from).
void *getproject_method(jpatcher *p) { return p->project && object_is_valid(p->project) ? p->project : nullptr; }

// "showproject": the project window of the patcher's project comes forward.
void showproject_method(jpatcher *p) {
    if (void *project = getproject_method(p)) object_method(project, gensym("vis"));
}

// A device patcher carries its project: it becomes the "project" attribute
// and is freed with the patcher.
void embedproject_method(jpatcher *p, void *project) {
    if (!project || !object_is_valid(project)) return;
    object_attr_setobj(p, gensym("project"), project);
    p->ownsproject = 1;
    // The device's folder is the base of a development path relative to it.
    int64_t vol = 0;
    // An entry that is missing or 0 leaves the project's pluginvol as it was.
    if (object_obex_lookuplong(p, gensym("###pluginvol###"), &vol) == KIV_ERR_NONE && vol)
        object_attr_setlong(project, gensym("pluginvol"), vol);
}

long holdsakvd_method(jpatcher *p) {
    void *v = nullptr;
    return p->project && object_obex_lookup(p, gensym("##akvd##"), &v) != KIV_ERR_NONE ? 1 : 0;
}

// ---- the parameter hub and the host device ----

void *plugdevice_entry(void *p) {
    // Returns the stored pointer without checking that the object is still valid. That is enough
    // for jpatcher_get_hubholder, which compares pointers; code that calls the device has to test
    // it first, as device_of_class does.
    void *v = nullptr;
    if (!p || object_obex_lookup(p, gensym("##plugdevice##"), &v) != KIV_ERR_NONE) return nullptr;
    return v;
}

void *plugdevice_method(jpatcher *p, void **out) {
    // The device is looked up on the hub holder and not on the patcher itself, so a subpatcher
    // deep inside a device finds the same device as the patcher around it.
    void *device = plugdevice_entry(jpatcher_get_hubholder(p));
    if (out) *out = device;
    return device;
}

void *gethubholder_method(jpatcher *p) { return jpatcher_get_hubholder(p); }

// The hub serving the patcher: its hub holder's (made by the parameter
// loader, never here).
void *gethub_method(jpatcher *p, long) { return kiv::services().parameters.param_hub(jpatcher_get_hubholder(p)); }

bool device_of_class(jpatcher *p, std::initializer_list<const char *> classes) {
    // False when there is no device or it has been freed; otherwise true as soon as its class
    // matches one of the names. A new kind of host is added by extending the list at the caller.
    void *device = plugdevice_entry(jpatcher_get_hubholder(p));
    if (!device || !object_is_valid(device)) return false;
    for (const char *name : classes)
        if (object_classname_compare(device, gensym(name))) return true;
    return false;
}

long isinlive_method(jpatcher *p) { return device_of_class(p, {"liveowner", "kfl_device"}) ? 1 : 0; }
long isinkivtilde_method(jpatcher *p) { return device_of_class(p, {"kivtilde_plugdevice"}) ? 1 : 0; }

void preparetofree_method(jpatcher *p) {
    // The definer hangs on the outermost patcher, while the patcher about to go is passed as the
    // argument, so the definer can tell which of the patchers below it is meant.
    jpatcher *top = as_patcher(jpatcher_get_toppatcher(p));
    void *definer = nullptr;
    if (top && object_obex_lookup(top, posym().attributedefiner, &definer) == KIV_ERR_NONE && definer &&
        object_is_valid(definer) && zgetfn(definer, gensym("bogusify")))
        object_method(definer, gensym("bogusify"), p);
}

// The defined latency reads 0 whatever is set.
kiv_err latency_get(void *, void *, long *count, atom **atoms) {
    if (!count || !atoms) return KIV_ERR_GENERIC;
    // Follows the usual attribute getter contract: a caller that brings memory sets both the count
    // and the pointer, and its first atom is filled. Otherwise one atom is allocated here and the
    // caller has to free it.
    if (*count <= 0 || !*atoms) {
        *atoms = static_cast<atom *>(sysmem_newptr(sizeof(atom)));
        if (!*atoms) return KIV_ERR_GENERIC;
    }
    atom_setlong(*atoms, 0);
    *count = 1;
    return KIV_ERR_NONE;
}
// Accepts the value and drops it. Reporting success keeps code that sets the attribute from seeing
// an error.
kiv_err latency_set(void *, void *, long, atom *) { return KIV_ERR_NONE; }

void defineattributes_method(jpatcher *, void *obj) {
    if (!obj || !object_is_valid(obj)) return;
    void *attr = attribute_new("latency", gensym("long"), 0, M(&latency_get), M(&latency_set));
    if (!attr) return;
    // Once added, the attribute belongs to the object. If adding fails it is still owned here and
    // has to be freed; the settings below are skipped, since they find the attribute by its name
    // on the object.
    if (object_addattr(obj, attr) != KIV_ERR_NONE) {
        object_free(attr);
        return;
    }
    // The values are parsed as text, so the inner quotes keep a label with spaces together as one
    // symbol.
    object_attr_addattr_parse(obj, gensym("latency"), "category", gensym("symbol"), 0, "\"Kiv for Vuro\"");
    object_attr_addattr_parse(obj, gensym("latency"), "label", gensym("symbol"), 0, "\"Defined Latency (ms)\"");
    object_attr_addattr_parse(obj, gensym("latency"), "invisible", gensym("long"), 0, "1");
}

void saveattributes_method(jpatcher *, dictionary *d) {
    if (d) {
        // The old entry goes first so that the saved dictionary holds one latency, with the same 0
        // the attribute reads.
        dictionary_deleteentry(d, gensym("latency"));
        dictionary_appendlong(d, gensym("latency"), 0);
    }
}

void savewindow_method(jpatcher *p, void *a, void *b) {
    symbol *s = gensym("savewindow");
    if (void *v = first_view(p); v && zgetfn(v, s)) object_method(v, s, a, b);
}

void progress_to_views(jpatcher *p, symbol *s) {
    // Progress is shown in each of the patcher's views that answers, unlike `fullscreen`,
    // `topmost` and `savewindow`, which address the first view alone.
    for (void *v : list_items(p->views))
        if (v && object_is_valid(v) && zgetfn(v, s)) object_method(v, s);
}
void startprogress_method(jpatcher *p) { progress_to_views(p, gensym("startprogress")); }
void stopprogress_method(jpatcher *p) { progress_to_views(p, gensym("stopprogress")); }

// An item listed on the other side only leaves that list; otherwise it joins
// this one (once: a second copy would outlive a later exclusion).
void toolbar_move(linklist **from, linklist **to, void *item) {
    if (!item) return;
    // The opposite message first cancels the earlier one. If an item is on the include list, the
    // first `excludetoolbaritem` only takes it off, leaving it on neither list; a second one puts
    // it on the exclude list. An item is therefore not added to one list while it is still on the
    // other.
    if (*from && linklist_objptr2index(*from, item) >= 0) {
        linklist_chuckobject(*from, item);
        return;
    }
    // Lists are made on first use. The pointer to the patcher's field is passed in so that the new
    // list is stored in the patcher.
    if (!*to) *to = linklist_new();
    if (*to && linklist_objptr2index(*to, item) < 0) linklist_append(*to, item);
}
void excludetoolbaritem_method(jpatcher *p, void *item) {
    // The opposite list comes first and the message's own list second. Swapping the two would turn
    // excluding into including.
    toolbar_move(&p->includetoolbaritems, &p->excludetoolbaritems, item);
}
void includetoolbaritem_method(jpatcher *p, void *item) {
    toolbar_move(&p->excludetoolbaritems, &p->includetoolbaritems, item);
}

// ---- queries --------------------------------------------------------------------------------------------

void deleteobj_method(jpatcher *p, void *box) { jpatcher_deleteobj(p, box); }
void *getnamedbox_method(jpatcher *p, symbol *name) { return jpatcher_getnamedbox(p, name); }

long getboxnames_method(jpatcher *p, long *count, symbol ***names) {
    // Both results are cleared first, so a caller that ignores the -1 still sees an empty list.
    if (count) *count = 0;
    if (names) *names = nullptr;
    if (!count || !names || !p->varnames) return -1;
    // The key array is allocated by hashtab_getkeys and the caller has to free it; the symbols in
    // it are shared and must not be freed. The names come in the order of the hash table, not in
    // that of the boxes.
    hashtab_getkeys(p->varnames, count, names);
    return 0;
}

long hittest_method(jpatcher *p, void *view, jgraphics_point *pt, long *code, void **box, long *index) {
    return jpatcher_hittest(p, view, pt, code, box, index);
}
long boxspan_method(jpatcher *p, void *view, long count, atom *boxes, rect *r) {
    return jpatcher_getboundingrect(p, view, count, boxes, r);
}
long baglines_method(jpatcher *p, void *box, long *count, atom **out) { return jpatcher_baglines(p, box, count, out); }
long restorelines_method(jpatcher *p, long count, atom *lines) { return jpatcher_restorelines(p, count, lines); }
long findconnected_method(jpatcher *p, long count, atom *boxes, long *outcount, atom **out) {
    return jpatcher_findconnected(p, count, boxes, outcount, out);
}
long getneighbors_method(jpatcher *p, void *box, long flags, long n, symbol **excluded, long *outcount, atom **out) {
    return jpatcher_getneighbors(p, box, flags, n, excluded, outcount, out);
}
void *iterate_method(jpatcher *p, jpatcher_iterfn fn, void *arg, long flags, void **out) {
    return jpatcher_iterate(p, fn, arg, flags, out);
}
long traverse_method(jpatcher *p, jpatcher_travfn fn, void *arg, long *out) { return jpatcher_traverse(p, fn, arg, out); }
long traverseunique_method(jpatcher *p, jpatcher_travfn fn, void *arg, hashtab *visited, long *out) {
    return jpatcher_traverseunique(p, fn, arg, visited, out);
}
void traverseclear_method(jpatcher *p) { jpatcher_traverseclear(p); }

void setrock_tree(jpatcher *p, long enable, bool deep, long depth) {
    if (!p || depth > 512) return;
    symbol *en = gensym("enable");
    for (void *item : list_items(p->boxes)) {
        void *obj = box_object(as_box(item));
        if (!obj || !object_is_valid(obj)) continue;
        // `enable` is sent for 0 as well as for nonzero values, so the same walk switches objects
        // off and on again.
        if (zgetfn(obj, en)) object_method(obj, en, enable);
        // Without the deep flag only the objects directly in this patcher are told; subpatchers
        // are then reached only as the object of a box.
        if (!deep) continue;
        for (long index = 0; index < 4096;) {
            long before = index;
            jpatcher *sub = as_patcher(object_subpatcher(obj, &index, nullptr));
            if (!sub || index == before) break;
            if (sub != p) setrock_tree(sub, enable, deep, depth + 1);
        }
    }
}
void setrock_method(jpatcher *p, long enable, long deep) { setrock_tree(p, enable, deep != 0, 0); }

void snaptogrid_notify_method(jpatcher *p) { patcher_views_notify(p, psym().snaptogrid); }

// ---- inspector hooks ----------------------------------------------------------------------------------------

void inspector_rect_method(jpatcher *, rect *r) {
    if (r) *r = rect{100, 100, 560, 500};
}
void inspector_color_method(jpatcher *, jrgba *c) {
    // Dividing by 255.0 keeps the result a fraction; between whole numbers 243 / 255 would be 0.
    if (c) *c = jrgba{243 / 255.0, 237 / 255.0, 235 / 255.0, 1};
}
symbol *inspector_toolbarid_method(jpatcher *) { return gensym("patcherinspector"); }

// ---- the table ---------------------------------------------------------------------------------------------

void add_method_attr(class_record *c, const char *selector, const char *name, const atom &value) {
    // The attribute is attached to the method object of a selector that is already in the class.
    // If the selector has not been added yet this returns without a word, so the call must come
    // after its class_addmethod.
    void *mo = class_getmethod_object(c, gensym(selector));
    if (!mo) return;
    // A symbol atom gives a symbol attribute and everything else is declared long, so a float
    // value does not belong here.
    symbol *type = value.tag == atomtype_sym ? gensym("symbol") : gensym("long");
    if (void *attr = attribute_new_atoms(name, type, 0, 1, const_cast<atom *>(&value)))
        if (object_addattr(mo, attr) != KIV_ERR_NONE) object_free(attr);
}

}  // namespace

PatcherClueSeam &patcher_clue_seam() {
    // One shared instance, made on first use. It has static storage, so its lookup is empty until
    // other code sets it.
    static PatcherClueSeam seam;
    return seam;
}

// Handlers kept with the showing of patchers (showpatcher.cpp).
method patcher_select_handler();
method patcher_editobject_handler();
method patcher_ownervis_handler();

void patcher_messages_install(class_record *c) {
    if (!c) return;
    attribute_seams().isnewex = &isnewex;
    // Short names for the argument type codes, to keep the rows readable. Each type list has to
    // end in 0, because class_addmethod reads its variable arguments until it meets that. A row
    // marked C cannot be sent as a typed message, and its arguments reach the handler unchecked.
    const long G = atomtype_gimme, B = atomtype_gimmeback, C = atomtype_cant, Ln = atomtype_long, Fl = atomtype_float,
               Sy = atomtype_sym, DL = atomtype_deflong, DS = atomtype_defsym;
    method none = M(&answer_nothing);

    // The two entries that stay documented come first; every entry after the
    // sticky setting (also those the creation and cord code add later) is
    // marked undocumented.
    class_addmethod(c, M(&noedit_method), "noedit", C, 0);
    class_addmethod(c, M(&allowedit_method), "allowedit", C, 0);
    // The value 1 is wrapped in an attribute that is handed over as the sticky setting. When
    // class_sticky takes it, the class keeps it; when it refuses, it is freed here.
    atom one;
    atom_setlong(&one, 1);
    if (void *setting = attribute_new_atoms("undocumented", gensym("long"), 0, 1, &one))
        if (class_sticky(c, gensym("sticky_method"), gensym("undocumented"), setting) != KIV_ERR_NONE)
            object_free(setting);

    // Editing and scripting (typed).
    class_addmethod(c, M(&script_method), "script", G, 0);
    // These two rows use the type whose result goes back to the sender in an atom, unlike the
    // plain argument-list rows around them. A handler that replaces the placeholder has to follow
    // that calling form.
    class_addmethod(c, none, "newobject", B, 0);
    class_addmethod(c, none, "newpatchline", B, 0);
    class_addmethod(c, none, "connect", G, 0);
    class_addmethod(c, none, "fasten", G, 0);
    class_addmethod(c, none, "disconnect", G, 0);
    class_addmethod(c, none, "sendpatchline", G, 0);
    class_addmethod(c, none, "remove", G, 0);
    class_addmethod(c, none, "replace", G, 0);
    class_addmethod(c, M(&moveboxes_method), "moveboxes", G, 0);
    class_addmethod(c, M(&sizeboxes_method), "sizeboxes", G, 0);
    class_addmethod(c, M(&grabfocus_method), "grabfocus", G, 0);
    // "selectbox" belongs to the drop group (patcherdrop.cpp).
    class_addmethod(c, none, "objectname", G, 0);
    class_addmethod(c, M(&bringtofront_method), "bringtofront", G, 0);
    class_addmethod(c, M(&sendtoback_method), "sendtoback", G, 0);
    class_addmethod(c, M(&bringforward_method), "bringforward", G, 0);
    class_addmethod(c, M(&sendbackward_method), "sendbackward", G, 0);
    class_addmethod(c, M(&includebg_method), "includebg", G, 0);
    class_addmethod(c, M(&excludebg_method), "excludebg", G, 0);
    class_addmethod(c, M(&newboxgroup_method), "newboxgroup", G, 0);
    class_addmethod(c, none, "hidden", G, 0);
    class_addmethod(c, none, "view", G, 0);
    class_addmethod(c, none, "window", G, 0);
    class_addmethod(c, M(&brgb_method), "brgb", G, 0);
    class_addmethod(c, M(&brgba_method), "brgba", G, 0);
    class_addmethod(c, none, "lcolor", Ln, 0);
    class_addmethod(c, M(&background_method), "background", 0);
    class_addmethod(c, M(&noclick_method), "noclick", 0);
    class_addmethod(c, M(&setbglock_method), "setbglock", Ln, 0);
    class_addmethod(c, M(&origin_method), "origin", Ln, Ln, 0);
    class_addmethod(c, M(&offset_method), "offset", Ln, Ln, 0);
    class_addmethod(c, M(&border_method), "border", Ln, 0);
    class_addmethod(c, M(&error_method), "error", G, 0);
    class_addmethod(c, M(&errorwithlink_method), "errorwithlink", G, 0);
    class_addmethod(c, none, "dependency", G, 0);
    class_addmethod(c, none, "patcher", G, 0);
    class_addmethod(c, none, "p", G, 0);
    class_addmethod(c, M(&setclassnamespace_method), "setclassnamespace", Sy, 0);
    // The default-symbol type lets `backtodefault` be sent without an argument, whereas
    // `setclassnamespace` above requires its symbol. `pop` below has an optional number in the
    // same way.
    class_addmethod(c, M(&backtodefault_method), "backtodefault", DS, 0);
    class_addmethod(c, none, "pop", DL, 0);
    class_addmethod(c, M(&scalefonts_method), "scalefonts", Fl, 0);
    class_addmethod(c, M(&setundoredopos_method), "setundoredopos", Fl, 0);

    // File, window and state (typed).
    class_addmethod(c, M(&dirty_method), "dirty", 0);
    class_addmethod(c, M(&clean_method), "clean", 0);
    class_addmethod(c, none, "write", 0);
    class_addmethod(c, none, "writeas", 0);
    class_addmethod(c, M(&dispose_method), "dispose", 0);
    class_addmethod(c, M(&wclose_method), "wclose", 0);
    class_addmethod(c, none, "path", 0);
    class_addmethod(c, M(&fullscreen_method), "fullscreen", Ln, 0);
    class_addmethod(c, M(&topmost_method), "topmost", Ln, 0);
    class_addmethod(c, none, "front", 0);
    class_addmethod(c, none, "frontnocheck", 0);
    // The handler comes from its accessor already as a method pointer, so it needs no M(); the
    // same goes for `editobject` and `ownervis`.
    class_addmethod(c, patcher_select_handler(), "select", 0);
    class_addmethod(c, M(&loadbang_method), "loadbang", 0);
    class_addmethod(c, M(&closebang_method), "closebang", 0);
    class_addmethod(c, M(&getlinecount_method), "getlinecount", 0);
    class_addmethod(c, M(&dumpboxes_method), "dumpboxes", 0);
    class_addmethod(c, none, "listfiles", 0);
    class_addmethod(c, M(&patcher_helpname), "helpname", C, 0);
    class_addmethod(c, M(&getnthview_method), "getnthview", C, 0);
    class_addmethod(c, none, "updatedependencies", 0);
    // The plus sign turns the lambda into a plain function pointer, which M needs in order to
    // convert it.
    class_addmethod(c, M(+[](jpatcher *p) { return resolveconflicts_open(p); }), "resolveconflicts", 0);
    class_addmethod(c, M(&lockdown_method), "lockdown", 0);

    // Private: patcher state.
    class_addmethod(c, M(&allowmod_method), "allowmod", C, 0);
    class_addmethod(c, M(&imbed_method), "imbed", C, 0);
    class_addmethod(c, none, "getname", C, 0);
    class_addmethod(c, none, "setname", C, 0);
    class_addmethod(c, none, "settitle", C, 0);
    class_addmethod(c, none, "filename", C, 0);
    class_addmethod(c, M(&getnextloadbang_method), "getnextloadbang", C, 0);
    class_addmethod(c, M(&setnextloadbang_method), "setnextloadbang", C, 0);
    class_addmethod(c, M(&getcompiledflag_method), "getcompiledflag", C, 0);
    class_addmethod(c, M(&setcompiledflag_method), "setcompiledflag", C, 0);
    class_addmethod(c, M(&getdspchain_method), "getdspchain", C, 0);
    class_addmethod(c, M(&setdspchain_method), "setdspchain", C, 0);
    class_addmethod(c, M(&getfreed_method), "getfreed", C, 0);
    class_addmethod(c, M(&getlocked_method), "getlocked", C, 0);
    class_addmethod(c, M(&getparent_method), "getparent", C, 0);
    class_addmethod(c, M(&getvnewobj_method), "getvnewobj", C, 0);
    class_addmethod(c, M(&getvnewobjparent_method), "getvnewobjparent", C, 0);
    class_addmethod(c, M(&getassoc_method), "getassoc", C, 0);
    class_addmethod(c, M(&setassoc_method), "setassoc", C, 0);
    class_addmethod(c, M(&subpatcher_method), "subpatcher", C, 0);
    class_addmethod(c, M(&setclass_method), "setclass", C, 0);
    class_addmethod(c, M(&clearclass_method), "clearclass", C, 0);
    class_addmethod(c, M(&addpvar_method), "addpvar", C, 0);
    class_addmethod(c, M(&deletepvar_method), "deletepvar", C, 0);
    class_addmethod(c, M(&frontcoll_method), "frontcoll", C, 0);
    class_addmethod(c, M(&setcoll_method), "setcoll", C, 0);
    class_addmethod(c, none, "getdontshowsubpatcher", C, 0);
    class_addmethod(c, none, "setdontshowsubpatcher", C, 0);
    class_addmethod(c, M(&extension_method), "extension", C, 0);
    class_addmethod(c, M(&patcher_getmenuclassname), "getmenuclassname", C, 0);
    class_addmethod(c, M(&gethub_method), "gethub", C, 0);
    class_addmethod(c, M(&gethubholder_method), "gethubholder", C, 0);
    class_addmethod(c, M(&plugdevice_method), "getplugdevice", C, 0);
    class_addmethod(c, M(&isinlive_method), "isinlive", C, 0);
    class_addmethod(c, M(&isinkivtilde_method), "isinkivtilde", C, 0);
    class_addmethod(c, M(&holdsakvd_method), "holdsakvd", C, 0);
    class_addmethod(c, M(&signal_getcpuusage_method), "signal_getcpuusage", C, 0);
    class_addmethod(c, M(&getproject_method), "getproject", C, 0);
    class_addmethod(c, M(&showproject_method), "showproject", C, 0);
    class_addmethod(c, M(&embedproject_method), "embedproject", C, 0);
    class_addmethod(c, none, "makemixerpatcherowner", C, 0);
    class_addmethod(c, none, "getoverriddenprototype", C, 0);
    class_addmethod(c, none, "getdependencylist", C, 0);
    class_addmethod(c, none, "releaseresources", C, 0);
    class_addmethod(c, M(&preparetofree_method), "preparetofree", C, 0);
    class_addmethod(c, M(&defineattributes_method), "defineattributes", C, 0);
    class_addmethod(c, M(&saveattributes_method), "saveattributes", C, 0);
    class_addmethod(c, M(&savewindow_method), "savewindow", C, 0);
    class_addmethod(c, M(&startprogress_method), "startprogress", C, 0);
    class_addmethod(c, M(&stopprogress_method), "stopprogress", C, 0);
    class_addmethod(c, M(&excludetoolbaritem_method), "excludetoolbaritem", C, 0);
    class_addmethod(c, M(&includetoolbaritem_method), "includetoolbaritem", C, 0);
    class_addmethod(c, none, "gettabpatcherbyname", C, 0);
    class_addmethod(c, none, "gettabpatcherbyindex", C, 0);
    for (const char *s : {"assist", "inletinfo", "dragfail", "savetohandle", "savelivedevicetohandle", "buildtohandle"})
        class_addmethod(c, M(&zero_method), s, C, 0);

    // Private: editing, boxes and views.
    class_addmethod(c, M(&deleteobj_method), "deleteobj", C, 0);
    class_addmethod(c, M(&getnamedbox_method), "getnamedbox", C, 0);
    class_addmethod(c, M(&getboxnames_method), "getboxnames", C, 0);
    class_addmethod(c, M(&hittest_method), "hittest", C, 0);
    class_addmethod(c, M(&boxspan_method), "boxspan", C, 0);
    class_addmethod(c, M(&baglines_method), "baglines", C, 0);
    class_addmethod(c, M(&restorelines_method), "restorelines", C, 0);
    class_addmethod(c, none, "linefromobjects", C, 0);
    class_addmethod(c, none, "freelinesconnectedto", C, 0);
    class_addmethod(c, M(&findconnected_method), "findconnected", C, 0);
    class_addmethod(c, M(&getneighbors_method), "getneighbors", C, 0);
    class_addmethod(c, none, "find", C, 0);
    class_addmethod(c, M(&iterate_method), "iterate", C, 0);
    class_addmethod(c, M(&traverse_method), "traverse", C, 0);
    class_addmethod(c, M(&traverseunique_method), "traverseunique", C, 0);
    class_addmethod(c, M(&traverseclear_method), "traverseclear", C, 0);
    class_addmethod(c, none, "scale", C, 0);
    class_addmethod(c, M(&setrock_method), "setrock", C, 0);
    class_addmethod(c, M(&notifypreview_method), "notifypreview", C, 0);
    class_addmethod(c, none, "classupdate", C, 0);
    class_addmethod(c, none, "updatepathids", C, 0);
    class_addmethod(c, M(&snaptogrid_notify_method), "snaptogrid_notify", C, 0);
    class_addmethod(c, none, "patchernotify", C, 0);
    class_addmethod(c, none, "notify", C, 0);
    class_addmethod(c, none, "vis", C, 0);
    class_addmethod(c, none, "mousedoubleclick", C, 0);
    class_addmethod(c, none, "dblclick", C, 0);
    class_addmethod(c, patcher_editobject_handler(), "editobject", C, 0);
    class_addmethod(c, patcher_ownervis_handler(), "ownervis", C, 0);
    class_addmethod(c, none, "makeview", C, 0);
    class_addmethod(c, none, "getboxview", C, 0);
    class_addmethod(c, M(&zero_method), "candisplayview", C, 0);
    class_addmethod(c, M(&patcher_contextmenu), "contextmenu", C, 0);
    class_addmethod(c, M(&patcher_forbidclose), "forbidclose", C, 0);
    class_addmethod(c, none, "openoriginal", C, 0);
    class_addmethod(c, none, "openparent", C, 0);
    class_addmethod(c, none, "opentoppatcher", C, 0);
    class_addmethod(c, M(&pastefrompatcher_method), "pastefrompatcher", C, 0);

    // Private: files, workspace and snippets. (`filechanged` is left to the
    // file-watching code, which adds it with its own handler.)
    class_addmethod(c, none, "appendtodictionary", C, 0);
    class_addmethod(c, M(&jpatcher_getkivworkspacedata), "getkivworkspacedata", C, 0);
    class_addmethod(c, M(&restorefromkivworkspace_method), "restorefromkivworkspace", C, 0);
    class_addmethod(c, M(&jpatcher_restorefromkivworkspace_initsubpatcher), "restorefromkivworkspace_initsubpatcher",
                    C, 0);
    class_addmethod(c, M(&notifykivworkspacechange_method), "notifykivworkspacechange", C, 0);
    class_addmethod(c, none, "pupdate", C, 0);
    class_addmethod(c, M(&getsnippetinfo_method), "getsnippetinfo", C, 0);

    // Inspector hooks.
    class_addmethod(c, M(&inspector_rect_method), "inspector_rect", C, 0);
    class_addmethod(c, M(&inspector_color_method), "inspector_color", C, 0);
    class_addmethod(c, M(&patcher_inspector_title), "inspector_title", C, 0);
    class_addmethod(c, none, "inspector_customize", C, 0);
    class_addmethod(c, none, "inspector_fontattr", C, 0);
    class_addmethod(c, M(&inspector_toolbarid_method), "inspector_toolbarid", C, 0);

    // Drag and drop, and the drag templates.
    for (const char *s : {"acceptsdrag", "couldacceptdrag", "dragenter", "dragexit", "dragmove", "dragdrop",
                          "insertdrag", "isindrop", "drag_attr_dollarargs", "drag_attr_noargs", "drag_attr_values",
                          "drag_attr_attrui", "drag_message", "drag_patcher_abstraction", "drag_patcher_subpatcher",
                          "drag_patcher_insert", "drag_snippet", "drag_patcher_bpatcher", "drag_clipping_bpatcher",
                          "drag_patcher_open", "drag_clipping_open", "drag_clipping_patcher",
                          "drag_patcher_dictionary", "drag_object_new", "drag_prototype", "drag_file_message",
                          "drag_image_fpic", "drag_image_embedded", "drag_audiofile_sound", "drag_movie_playlist",
                          "drag_dict_playlist", "drag_audiofile_sfplay", "drag_audiofile_buffer", "drag_patcher_pfft",
                          "drag_patcher_poly", "drag_audioplugin_vst", "drag_movie_imovie", "drag_movie_qtmovie",
                          "drag_javascript_jsui", "drag_javascript_js", "drag_text_text", "drag_folder_folder",
                          "drag_shader_shader", "drag_shader_slab", "drag_pass", "drag_model", "drag_material",
                          "drag_zomdsp", "drag_zomnbl", "drag_webpage_jweb", "drag_folder_umenu", "drag_color_bg",
                          "drag_color_editingbg", "drag_url", "drag_kivforlive_akvd", "drag_kivforlive"})
        if (!patcher_drop_handles(s)) class_addmethod(c, none, s, C, 0);
    // Comes after the loop, which leaves out the selectors that the drop code says it handles.
    // Those get their real handlers from this call and do not first receive a placeholder.
    patcher_drop_install(c);

    atom open;
    atom_setsym(&open, gensym("Open"));
    // Has to follow the row that adds `editobject`, since the label is attached to that row's
    // method object.
    add_method_attr(c, "editobject", "label", open);
}

}  // namespace kiv

// The patcher that carries the parameter hub: the nearest patcher upward
// holding a "##plugdevice##" entry, then up while the parents hold that same
// device; without any, the outermost patcher.
KIV_API void *jpatcher_get_hubholder(void *p) {
    if (!p) return nullptr;
    void *q = p;
    void *device = nullptr;
    for (long guard = 0; guard < 100000; ++guard) {
        // Stops at the first patcher with an entry, p itself included. From here on device is not
        // null, which the comparison in the second loop relies on.
        if ((device = kiv::plugdevice_entry(q))) break;
        void *up = jpatcher_get_parentpatcher(q);
        // No parent, or a patcher that is its own parent, means the top was reached without
        // finding a device, and the outermost patcher is the answer.
        if (!up || up == q) return q;
        q = up;
    }
    for (long guard = 0; guard < 100000; ++guard) {
        void *up = jpatcher_get_parentpatcher(q);
        // Say A holds B, B holds C, and both A and B have an entry for the same device. From C the
        // first loop stops at B, then this one moves on to A, because A's entry is that device. A
        // parent with no entry or with a different device ends the climb, so a device nested in
        // another one keeps its own holder.
        if (!up || up == q || kiv::plugdevice_entry(up) != device) break;
        q = up;
    }
    return q;
}
