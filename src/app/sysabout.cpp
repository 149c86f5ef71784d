// The About window: a locked patcher built from box descriptions each time
// it is needed (the version line, a button that copies the support
// information to the clipboard through a hidden message box, the notice and
// the picture), owned by the single `sysabout` object.
#include <cstdio>
#include <cstring>

#include "app/preferences.h"
#include "app/sysabout.h"
#include "kernel/class_internal.h"
#include "kiv/atom.h"
#include "kiv/jbox.h"
#include "kiv/attribute.h"
#include "kiv/dicthelpers.h"
#include "kiv/jdesktop.h"
#include "kiv/jpatcher.h"
#include "kiv/object.h"
#include "kiv/post.h"
#include "kiv/registration.h"
#include "kiv/symbol.h"

namespace kiv {

namespace {

// Builds a locked patcher as the About window and keeps it under one `sysabout` object.
// sysabout_open registers the class and allocates that object when they are missing, has build
// make the patcher when none is open, then shows it and makes the object the owner of its first
// view. The patcher pointer is the state that matters: build sets it and attaches the object to
// the patcher, m_notify clears it when the patcher reports "free", and the next sysabout_open then
// builds a new one.
symbol *S(const char *s) { return gensym(s); }

struct t_sysabout {
    object_header header;
    void *patcher;  // null while no About window is open
};

// Both are made on demand by sysabout_open. The class stays registered, while g_about goes back to
// null when its object is freed, so that a later open allocates a new one.
class_record *g_class = nullptr;
t_sysabout *g_about = nullptr;

constexpr const char *kRelease = "8.1.3 (kiv)";
constexpr const char *kNotice = "Kiv is a visual patching environment. This runtime is provided as is, "
                                "without warranty of any kind.";

// Only a "free" sent by the patcher held in x->patcher counts. Without this the field would keep
// pointing at a freed patcher, and sysabout_open would send "vis" to it instead of building a new
// one.
void *m_notify(t_sysabout *x, symbol *, symbol *msg, void *sender, void *) {
    if (msg == S("free") && sender == x->patcher) x->patcher = nullptr;
    return nullptr;
}

void *m_updatecommand(t_sysabout *, void *, long *handled) {
    if (handled) *handled = 1;
    return nullptr;
}

void sysabout_free(t_sysabout *x) {
    if (x->patcher) {
        // Detaching and clearing the field come before object_free, so that the patcher's own
        // "free" notice does not come back to an object that is being torn down.
        object_detach_byptr(x, x->patcher);
        void *p = x->patcher;
        x->patcher = nullptr;
        object_free(p);
    }
    if (g_about == x) g_about = nullptr;
}

// Sends one `window` message with the words as symbols. The atom array holds four and the loop
// does not count, so a caller must pass one to four words.
void window_message(void *patcher, std::initializer_list<const char *> words) {
    atom a[4];
    long n = 0;
    for (const char *w : words) atom_setsym(&a[n++], S(w));
    if (object_method_typed(patcher, S("window"), n, a, nullptr) != KIV_ERR_NONE)
        std::fprintf(stderr, "about window: window %s failed\n", *words.begin());
}

// A box from its description; the font name is set as a typed value afterwards,
// so that a name with spaces or quotes is never read as further attributes.
void *make_box(void *patcher, const char *description, symbol *font) {
    // The description goes through "%s" and is not used as the format itself, so a percent sign in
    // it would stay plain text.
    void *b = newobject_sprintf(patcher, "%s", description);
    if (b && font) {
        void *o = jbox_get_object(b);
        if (o) object_attr_setsym(o, S("fontname"), font);
    }
    return b;
}

void build(t_sysabout *x) {
    // These values serve when jmonitor_getdisplayrect leaves the rectangle as it is. 246 and 222
    // are half of the 492 by 444 window, which centres it: on a 1920 by 1080 display at 0, 0 its
    // corner lies at 714, 318.
    rect display{0, 0, 1920, 1080};
    jmonitor_getdisplayrect(0, 0, &display);
    dictionary *d = dictionary_sprintf("@defrect %.6f %.6f %.6f %.6f @presentation 0 @noedit 1 @toolbarid \"\"",
                                       display.x + display.width * 0.5 - 246, display.y + display.height * 0.5 - 222,
                                       492.0, 444.0);
    if (!d) return;
    atom a;
    atom_setobj(&a, d);
    void *p = object_new_typed(S("nobox"), S("jpatcher"), 1, &a);
    // Freed before p is tested, so that the failure path releases the dictionary too.
    object_free(d);
    if (!p) return;
    object_attr_setlong(p, S("locked"), 1);
    object_attr_setsym(p, S("title"), symbol_tr(S("About Kiv 8")));
    object_attr_setlong(p, S("noedit"), 1);
    window_message(p, {"flags", "nozoom"});
    window_message(p, {"flags", "nominimize"});
    window_message(p, {"flags", "nogrow"});
    window_message(p, {"nomenu"});
    window_message(p, {"exec"});
    // From here on the window counts as open, even when a box below cannot be made: each box is
    // tested on its own and a missing one is left out.
    x->patcher = p;
    // A patcher registers itself when it is made: attaching is all it needs.
    object_attach_byptr(x, p);

    symbol *font = systemfont_getname();
    char version[256];
    kiv_versionstring(version, sizeof version);
    void *line = make_box(p,
                          "@kivclass comment @patching_rect 17 0 220 12 @fixwidth 1 @textcolor .8 .8 .8 1. "
                          "@fontsize 11 @bgcolor 1. 1. 1. 0.",
                          font);
    // The text is set as an attribute value, so its blanks and parentheses are not parsed as part
    // of a box description.
    if (line) object_attr_setsym(jbox_get_object(line), S("text"), S(version));
    void *button = make_box(p,
                            "@kivclass textbutton @varname about_tb @patching_rect 240. 0. 227. 20. "
                            "@selectioncolor 0.55 0.55 0.55 1 @bgcolor 0 0 0 0 @textcolor 0.8 0.8 0.8 1 "
                            "@color 0.96 0.82 .15 1",
                            font);
    if (button)
        object_attr_setsym(jbox_get_object(button), S("text"), S("Copy support information to clipboard"));
    void *message = newobject_sprintf(p, "@kivclass message @hidden 1 @varname about_mm @patching_rect 301. 239. 180. 32.");
    if (message) object_attr_setsym(jbox_get_object(message), S("text"), S(";kiv copysupportinfotoclipboard"));
    // The script message finds the two boxes by their varnames, so about_tb and about_mm must
    // match the descriptions above. It is sent only when both boxes exist.
    atom script[6];
    atom_setsym(&script[0], S("hidden"));
    atom_setsym(&script[1], S("connect"));
    atom_setsym(&script[2], S("about_tb"));
    atom_setlong(&script[3], 0);
    atom_setsym(&script[4], S("about_mm"));
    atom_setlong(&script[5], 0);
    if (button && message) object_method_typed(p, S("script"), 6, script, nullptr);
    void *notice = make_box(p, "@kivclass comment @patching_rect 24 364 464 60 @fontsize 11 @textcolor .8 .8 .8 1.",
                            font);
    if (notice) object_attr_setsym(jbox_get_object(notice), S("text"), S(kNotice));
    void *picture = newobject_sprintf(p, "@kivclass svgcolor @patching_rect 0. 0. 492. 444. "
                                         "@filename aboutbox.svg @draggable 0 @freesize 1");
    // Made last, the picture goes behind the texts and the button it frames.
    if (picture) object_method(picture, S("sendtoback"));
}

}  // namespace

// Gives "Version 8.1.3 (kiv) (64-bit linux)", cut to fit the buffer. Each strncat may add the room
// left less one for the closing zero: after the first 19 characters in a buffer of 256 that is
// 236. A size of 0 has to leave early, as this subtraction would wrap around.
void kiv_versionstring(char *out, size_t size) {
    if (!out || size == 0) return;
    std::snprintf(out, size, "%s %s", "Version", kRelease);
    std::strncat(out, " (64-bit ", size - std::strlen(out) - 1);
    std::strncat(out, "linux)", size - std::strlen(out) - 1);
}

void *sysabout_open() {
    if (!g_class) {
        g_class = class_new("sysabout", nullptr, as_method(&sysabout_free), long(sizeof(t_sysabout)), nullptr, 0);
        if (!g_class) return nullptr;
        class_addmethod(g_class, as_method(&m_notify), "notify", atomtype_cant, 0);
        class_addmethod(g_class, as_method(&m_updatecommand), "updatecommand", atomtype_cant, 0);
        class_register(S("nobox"), g_class);
    }
    if (!g_about) {
        g_about = static_cast<t_sysabout *>(object_alloc(g_class));
        if (!g_about) return nullptr;
        // The next test reads this field, so it is set here and does not depend on what
        // object_alloc leaves in the memory.
        g_about->patcher = nullptr;
    }
    if (!g_about->patcher) build(g_about);
    // A failed build still answers the object, only without a window; the next call tries to build
    // again.
    if (!g_about->patcher) return g_about;
    object_method(g_about->patcher, S("vis"));
    if (void *view = jpatcher_get_firstview(g_about->patcher))
        object_attr_setobj(view, S("owner"), g_about);
    return g_about;
}

void *sysabout_patcher() { return g_about ? g_about->patcher : nullptr; }

}  // namespace kiv
