// The option check box with its label that the audio, image, video and
// objects owners place in the browser window (a one-item `radiogroup` and a
// `comment`), and the owners' reading of it when it tells them "modified".
#include <cmath>
#include <string>

#include "app/preferences.h"
#include "browser/browsermodel.h"
#include "kiv/atom.h"
#include "kiv/attribute.h"
#include "kiv/dicthelpers.h"
#include "kiv/jfont.h"
#include "kiv/jpatcher.h"
#include "kiv/object.h"
#include "kiv/registration.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/themes.h"
#include "kernel/class_internal.h"
#include "patcher/patcherqueries.h"

namespace kiv {

namespace {

// Interned names can be compared by pointer, as the "modified" test below does.
symbol *S(const char *s) { return gensym(s); }
// The boxes belong to a patcher that can delete them at any time, so stored pointers are tested
// with this before each use.
bool valid(void *o) { return o && object_is_valid(o); }

// A text as one quoted word for the box text parser.
std::string quoted(const char *text) {
    // Quotes and backslashes get a backslash in front, so that they do not end the word early: a"b
    // becomes "a\"b". A null text gives an empty quoted word.
    std::string out = "\"";
    for (const char *p = text ? text : ""; *p; ++p) {
        if (*p == '"' || *p == '\\') out += '\\';
        out += *p;
    }
    return out + "\"";
}

}  // namespace

// Can be called repeatedly: boxes are made only when there is no valid check box, and otherwise
// just the value is updated. With a null `r` or an invalid patcher nothing is created.
void categoryowner_optiontoggle(void *owner, OptionToggle &t, void *browser, void *patcher, void *, const rect *r,
                                long value, OptionToggleKind kind) {
    t.browser = browser;
    bool made = false;
    if (!valid(t.checkbox) && valid(patcher) && r) {
        const bool objects = kind == OptionToggleKind::objects;
        // Offsets from the corner of `r`: the label starts at lx, to the right of the check box's
        // left edge at dx, and both share dy and the height h.
        const double dx = objects ? 5 : 3, dy = objects ? 2 : 4, w = 24, h = objects ? 24 : 20, lx = objects ? 23 : 22;
        void *box = newobject_sprintf(patcher,
                                      "@kivclass radiogroup @itemtype 1 @size 1 @patching_rect %.2f %.2f %.2f %.2f "
                                      "@bgcolor 0 0 0 0",
                                      r->x + dx, r->y + dy, w, h);
        t.checkbox = box ? jbox_get_object(box) : nullptr;
        // Without a separate object behind the box, the box itself serves as the check box.
        if (!t.checkbox) t.checkbox = box;
        if (t.checkbox) jcolor_linkcolor(t.checkbox, S("toolbar_enabled_off"), S("activecolor"));
        char font[256] = "";
        systemfontname(font, sizeof font);
        symbol *label = symbol_tr(S(objects ? "Show Math Operators" : "Include Built-in Content"));
        const char *family = font[0] ? font : "Arial";
        // 115 wide, or as wide as the text needs in this font (it would wrap
        // into a second line the box does not show).
        double lw = 115, tw = 0, th = 0;
        if (jfont *f = jfont_create(family, 0, 0, 11)) {
            jfont_text_measure(f, label ? label->name : "", &tw, &th);
            jfont_destroy(f);
        }
        // The 8 is spare room: a measured 120.3 gives 129, while 100 gives 108 and so stays at
        // 115.
        if (tw + 8 > lw) lw = std::ceil(tw + 8);
        t.label = newobject_sprintf(patcher, "@kivclass comment @patching_rect %.2f %.2f %.2f %.2f @fontsize 11 "
                                             "@fontname %s @text %s",
                                    r->x + lx, r->y + dy, lw, h, quoted(family).c_str(),
                                    quoted(label ? label->name : "").c_str());
        if (t.label) jcolor_linkcolor(t.label, S("toolbar_enabled_off"), S("textcolor"));
        made = t.checkbox != nullptr;
    }
    if (valid(t.checkbox)) {
        atom a;
        atom_setlong(&a, value ? 1 : 0);
        object_method_typed(t.checkbox, S("set"), 1, &a, nullptr);
    }
    // Attaching comes after the first `set`, so that the owner is not told "modified" about the
    // starting value. It happens once per check box made.
    if (made) object_attach_byptr_register(owner, t.checkbox, S("box"));
}

// Returns true only when the message came from this check box and a value could be read. In the
// other cases *value is left as it was.
bool categoryowner_optiontoggle_modified(OptionToggle &t, void *sender, symbol *msg, long *value) {
    if (msg != S("modified") || !valid(t.checkbox) || sender != t.checkbox) return false;
    long ac = 0;
    atom *av = nullptr;
    object_method(t.checkbox, S("getvalueof"), &ac, &av);
    if (ac > 0 && av && value) *value = atom_getlong(av) ? 1 : 0;
    // getvalueof hands over an allocated atom array, which the caller has to release, even if it
    // holds no atoms.
    if (av) sysmem_freeptr(av);
    return ac > 0;
}

void categoryowner_optiontoggle_request(OptionToggle &t, const char *message) {
    if (valid(t.browser)) object_method(t.browser, S(message));
}

void categoryowner_optiontoggle_close(void *owner, OptionToggle &t) {
    // The owner detaches first, so that deleting the box below does not send it notifications.
    if (valid(t.checkbox)) object_detach_byptr(owner, t.checkbox);
    // A box still in a patcher is deleted through that patcher, which also takes it out of its box
    // list; one without a valid patcher is freed directly. Both pointers end up null, so a second
    // close does nothing and a later toggle call makes new boxes.
    for (void **b : {&t.checkbox, &t.label}) {
        if (valid(*b)) {
            void *patcher = jbox_get_patcher(*b);
            if (valid(patcher))
                jpatcher_deleteobj(patcher, *b);
            else
                object_free(*b);
        }
        *b = nullptr;
    }
}

}  // namespace kiv
