// The control box the inspector makes for one of a box's messages or
// attributes: a button, number or flonum box for bang, int and float, an
// attrui box for an attribute, else a message box holding the selector and
// its argument markers. It sits 30 units above the box, its outlet 0 goes to
// the box's inlet 0, and the whole is one undo step. The name goes into the
// box dictionary as one atom, never through parsed text.
#include <cstring>
#include <string>

#include "boxes/undo.h"
#include "kiv/atom.h"
#include "kiv/attribute.h"
#include "kiv/attrstate.h"
#include "kiv/dictionary.h"
#include "kiv/jbox.h"
#include "kiv/jpatcher.h"
#include "kiv/object.h"
#include "kiv/sysmem.h"

using namespace kiv;

namespace {

symbol *S(const char *s) { return gensym(s); }

// "$1", or one marker per declared argument (up to five); empty for a
// method that takes none.
std::string argument_markers(void *o, symbol *s) {
    messlist_entry *m = o ? object_mess(o, s) : nullptr;
    if (!m) return "$1";
    long n = 0;
    while (n < 5 && n < KIV_MAX_ARGTYPES && m->types[n]) ++n;
    if (n == 1 && m->types[0] == atomtype_gimme) return "$1";
    std::string out;
    for (long k = 1; k <= n; ++k) out += (k > 1 ? " $" : "$") + std::to_string(k);
    return out;
}

}  // namespace

KIV_API void *jbox_makeattrui(jbox *b, void *view, long, symbol *s) {
    if (!b || !s || !object_is_valid(b)) return nullptr;
    void *p = jbox_get_patcher(b);
    void *c = p ? jpatcher_get_controller(p) : nullptr;
    if (!c) return nullptr;
    view = view && object_is_valid(view) ? view : nullptr;
    rect r{};
    if (view && patcherview_get_presentation(view))
        jbox_get_presentation_rect(b, &r);
    else
        jbox_get_patching_rect(b, &r);
    void *o = jbox_get_object(b);
    if (!o || !object_is_valid(o)) o = b;

    dictionary *box = dictionary_new();
    if (!box) return nullptr;
    atom pos[2];
    atom_setfloat(pos, r.x);
    atom_setfloat(pos + 1, r.y - 30);
    std::string text;  // the text to edit in a message box, or empty
    bool message = false;
    if (s == S("bang") || s == S("int") || s == S("float")) {
        dictionary_appendsym(box, S("kivclass"), s == S("bang") ? S("button") : s == S("int") ? S("number") : S("flonum"));
    } else if (object_attr_get(o, s) || object_attr_get(b, s)) {
        void *holder = object_attr_get(o, s) ? o : static_cast<void *>(b);
        symbol *name = object_attr_attr_getsym(holder, s, S("msgattrname"));
        dictionary_appendsym(box, S("kivclass"), S("attrui"));
        dictionary_appendsym(box, S("attr"), name && *name->name ? name : s);
    } else {
        const std::string markers = argument_markers(o, s);
        std::string t = s == S("anything") ? markers : markers.empty() ? s->name : std::string(s->name) + " " + markers;
        if (!markers.empty()) text = t;
        dictionary_appendsym(box, S("kivclass"), S("message"));
        dictionary_appendsym(box, S("text"), S(t.c_str()));
        message = true;
    }
    dictionary_appendatoms(box, S("patching_position"), 2, pos);

    const char *label = "Insert Object";
    kivelements_getlabel(S("transactions"), S("insertobject"), &label);
    jpatchercontroller_begintransaction(c, label);
    jpatchercontroller_setpatcherview(c, view);
    // A message box is sized to its text (0x8), so a long one stays on one
    // line above its target instead of wrapping over it.
    void *made = jpatchercontroller_createobject(c, box, (text.empty() ? 0x30 : 0x20) | (message ? 0x8 : 0));
    object_free(box);
    if (made && object_is_valid(made)) {
        jpatchercontroller_connectobjects(c, made, 0, b, 0, nullptr);
        if (!text.empty() && view) {
            // Select the argument markers for typing.
            const size_t at = text.find(" $");
            const long caret = long(at == std::string::npos ? text.size() : at + 1);
            object_method(view, S("begineditbox"), made);
            atom at2[2];
            atom_setlong(at2, caret);
            atom_setlong(at2 + 1, long(text.size()) - caret);
            object_method_typed(view, S("seteditboxcaretposition"), 1, at2, nullptr);
            object_method_typed(view, S("seteditboxhighlightedregion"), 2, at2, nullptr);
        }
    }
    jpatchercontroller_setpatcherview(c, nullptr);
    jpatchercontroller_endtransaction(c);
    return made && object_is_valid(made) ? made : nullptr;
}
