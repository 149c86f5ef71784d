// The Clue window: a small floating window showing a headline and a body of
// help text for whatever the mouse points at. Other parts set the text with
// jclue_settext; texts of interface elements come from the clue table read
// from "kivclues.json" (jclue_lookup). There is at most one window; texts
// given while it is closed are kept and shown when it opens.
#include "shell/cluewindow.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <utility>

#include "app/kivmessages.h"
#include "app/preferences.h"
#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kiv/dictionary.h"
#include "kiv/jmenu.h"
#include "kiv/jpatcher.h"
#include "kiv/kiv.h"
#include "kiv/legacy.h"
#include "kiv/newobject.h"
#include "kiv/path.h"
#include "kiv/themes.h"
#include "shell/jwind.h"
#include "shell/shell_internal.h"
#include "shell/toplevelwindow.h"
#include "data/dictionary.h"
#include "graphics/screenrect.h"

namespace kiv {

namespace {

// Keeps one set of clue texts, colours and window geometry in a static record that outlives the
// window, together with a two-level table of headline and body pairs keyed by symbols.
// jclue_settext writes into that record and, while a window exists, pushes the texts into two
// comment boxes inside its patcher. jclue_show builds the owner object, the patcher, the boxes and
// the view in that order, then sends the stored texts through the same path. Notifications from
// the patcher and the view drive the layout, the remembered rectangle, the startup flag and the
// teardown. The class must exist before a window is made, so jclue_show and jclue_lookup register
// it when needed.
symbol *S(const char *t) { return gensym(t); }

struct t_jclue {
    object_header header;
    // Owned: clue_free frees it, unless its own "free" notification has already set this to null.
    void *patcher;
    // Both boxes live in the patcher, so clue_free does not free them separately.
    void *body;
    void *headline;
    // clue_free detaches from the view but does not free it.
    void *view;
    char imbedded;
    // Set once the object listens to the view, so that opening the window again does not attach a
    // second time.
    char attached;
    char user;
};

class_record *g_class = nullptr;
// Null while no window exists. jclue_show sets it once the patcher is made and clue_free clears
// it.
t_jclue *g_clue = nullptr;

struct ClueState {
    std::string headline, body;
    // Non-zero selects userbg as the background, zero selects systembg.
    long user = 0;
    // Left, top, width and height. Refreshed when the window is hidden or the preference is set,
    // and used for the next window that is built.
    double rect[4] = {200, 200, 140, 300};
    char startup = 0;
    double text[4] = {0, 0, 0, 1};
    double userbg[4] = {1, 0.8902, 0.6549, 1};
    double systembg[4] = {0.9804, 1, 0.8078, 1};
    // Means that loading was tried, not that it succeeded.
    bool loaded = false;
    // Class name, then element id, then the pair of headline and body. Pointer keys work because
    // gensym gives one symbol for equal texts.
    std::map<symbol *, std::map<symbol *, std::pair<symbol *, symbol *>>> table;
};

// Built on first use and kept until the program ends, so the address of startup handed to the
// preferences stays valid.
ClueState &state() {
    static ClueState s;
    return s;
}

// ---- the clue table -----------------------------------------------------------------------

symbol *string_entry(dictionary *d, const char *key, bool translate) {
    const char *text = nullptr;
    symbol *s = nullptr;
    // Tries the value as a string, then as a symbol, and falls back to the empty symbol, so the
    // result is not null and s->name can be read below.
    if (dictionary_getstring(d, S(key), &text) == KIV_ERR_NONE && text)
        s = S(text);
    else if (dictionary_getsym(d, S(key), &s) != KIV_ERR_NONE || !s)
        s = S("");
    if (translate && *s->name) s = S(str_tr(s->name));
    return s;
}

// Merges the "clues" array into the table: classes from earlier files stay unless this file names
// them again. Items that are not dictionaries are skipped, not treated as errors.
void load_dictionary(dictionary *file) {
    long n = 0;
    atom *items = nullptr;
    if (dictionary_getatoms(file, S("clues"), &n, &items) != KIV_ERR_NONE || !items) return;
    for (long i = 0; i < n; i++) {
        void *o = atom_getobj(&items[i]);
        if (!o || object_classname(o) != S("dictionary")) continue;
        auto *cls = kiv::as_dictionary(o);
        symbol *name = string_entry(cls, "class", false);
        if (!dictionary_hasentry(cls, S("class"))) continue;
        auto &inner = state().table[name];
        inner.clear();  // a class listed twice keeps its later entry
        long m = 0;
        atom *elements = nullptr;
        // The class has already been created and emptied here, so an entry without "elements"
        // leaves it with no clues.
        if (dictionary_getatoms(cls, S("elements"), &m, &elements) != KIV_ERR_NONE || !elements) continue;
        for (long j = 0; j < m; j++) {
            void *e = atom_getobj(&elements[j]);
            if (!e || object_classname(e) != S("dictionary")) continue;
            auto *el = kiv::as_dictionary(e);
            if (!dictionary_hasentry(el, S("id"))) continue;
            // Head and text are translated but the id is not, because callers look it up by its
            // untranslated name. A repeated id keeps its last entry.
            inner[string_entry(el, "id", false)] = {string_entry(el, "head", true), string_entry(el, "text", true)};
        }
    }
}

void load_table() {
    ClueState &s = state();
    if (s.loaded) return;
    // Set before the attempt, so a missing folder or file is not tried again at each lookup.
    // cluetable_clear makes a new attempt possible.
    s.loaded = true;
    short folder = 0;
    if (interfaces_folder_lookup(&folder) != 0 || !folder) return;
    cluetable_load("kivclues.json", folder);
}

// ---- the window -------------------------------------------------------------------------

void set_box_text(void *box, const std::string &text) {
    if (!box || !object_is_valid(box)) return;
    atom a;
    // The whole text travels as one symbol, so spaces do not split it into several atoms. The
    // "set" goes to the object inside the box, not to the box itself.
    atom_setsym(&a, S(text.c_str()));
    object_method_typed(jbox_get_object(box), S("set"), 1, &a, nullptr);
}

// Stacks the two boxes over the width of the view. The headline is asked to be 18 high and the
// body starts 2 below whatever height it really has: 18 puts the body at 20, a headline grown to
// 36 puts it at 38.
void layout(t_jclue *x) {
    if (!x->view || !x->headline || !x->body) return;
    double r[4] = {0, 0, 0, 0};
    object_attr_getdouble_array(x->view, S("rect"), 4, r);
    // A box has one rectangle for each mode, so the one the view is showing must be changed.
    symbol *kind = object_attr_getlong(x->view, S("presentation")) ? S("presentation_rect") : S("patching_rect");
    double head[4] = {0, 0, r[2], 18};
    object_attr_setdouble_array(x->headline, kind, 4, head);
    // Reads the rectangle back because the box may have settled on another height than the one
    // asked for.
    object_attr_getdouble_array(x->headline, kind, 4, head);
    double body[4] = {head[0], head[1] + head[3] + 2, r[2], r[3]};
    object_attr_setdouble_array(x->body, kind, 4, body);
}

void show_texts(t_jclue *x) {
    ClueState &s = state();
    object_attr_setdouble_array(x->patcher, S("locked_bgcolor"), 4, s.user ? s.userbg : s.systembg);
    x->user = char(s.user != 0);
    set_box_text(x->headline, s.headline);
    set_box_text(x->body, s.body);
    // The attribute values come from the shared record and change without a setter, so whoever
    // watches them has to be told here.
    for (const char *name : {"headline", "text"})
        if (void *attr = object_attr_get(x, S(name))) object_notify(x, S("attr_modified"), attr);
    // Comes last because the height of the headline can depend on the text just set.
    layout(x);
}

void *make_box(void *patcher, double x, double y, double w, double h, bool bold) {
    dictionary *d = dictionary_new();
    if (!d) return nullptr;
    atom r[4];
    atom_setfloat(&r[0], x);
    atom_setfloat(&r[1], y);
    atom_setfloat(&r[2], w);
    atom_setfloat(&r[3], h);
    dictionary_appendsym(d, S("kivclass"), S("comment"));
    dictionary_appendatoms(d, S("patching_rect"), 4, r);
    symbol *font = systemfont_getname();
    dictionary_appendsym(d, S("fontname"), font ? font : S("Arial"));
    dictionary_appendfloat(d, S("fontsize"), 12.76);
    if (bold) dictionary_appendlong(d, S("fontface"), 1);
    // White with alpha 0: the box is transparent and the patcher's user or system background shows
    // through.
    atom clear[4];
    for (int i = 0; i < 3; i++) atom_setfloat(&clear[i], 1.0);
    atom_setfloat(&clear[3], 0.0);
    dictionary_appendatoms(d, S("bgcolor"), 4, clear);
    void *box = newobject_fromdictionary(patcher, d);
    object_free(d);
    if (box) object_attr_setdouble_array(jbox_get_object(box), S("textcolor"), 4, state().text);
    return box;
}

// Undoes the links before freeing the patcher. With the fields already null and the object
// detached, the patcher's "free" notification cannot lead back into object_free for the same
// object.
void clue_free(t_jclue *x) {
    // Cleared first, so a text set during the teardown is stored without touching the dying
    // window.
    if (g_clue == x) g_clue = nullptr;
    if (x->view && object_is_valid(x->view)) object_detach_byptr(x, x->view);
    void *patcher = x->patcher;
    x->patcher = nullptr;
    x->view = nullptr;
    if (patcher && object_is_valid(patcher)) {
        object_detach_byptr(x, patcher);
        object_free(patcher);
    }
}

void *clue_notify(t_jclue *x, symbol *, symbol *msg, void *sender, void *data) {
    if (msg == S("free") && sender == x->patcher) {
        // With patcher null, clue_free does not free the patcher a second time.
        x->patcher = nullptr;  // going already
        x->view = nullptr;
        x->headline = x->body = nullptr;
        object_free(x);
        return nullptr;
    }
    if (msg != S("attr_modified") || !x->view || sender != x->view || !data) return nullptr;
    auto *name = static_cast<symbol *>(object_method(data, S("getname")));
    if (name == S("rect")) {
        layout(x);
    } else if (name == S("visible")) {
        if (object_attr_getlong(x->view, S("visible"))) {
            state().startup = 1;
        } else {
            // Keeps the place of the window being hidden, for the preference and for the next
            // window built.
            object_attr_getdouble_array(x->view, S("rect"), 4, state().rect);
            void *k = kivobject_get();
            // Quitting hides the window too. Clearing the flag then would lose the fact that it
            // was open, and it would not come back at the next start.
            if (!(k && object_attr_getlong(k, S("quitting")))) state().startup = 0;
        }
    }
    return nullptr;
}

void *clue_updatelookandfeel(t_jclue *x) {
    symbol *font = systemfont_getname();
    for (void *b : {x->headline, x->body})
        if (b && font) object_attr_setsym(b, S("fontname"), font);
    return nullptr;
}

// Shared tail of the two attribute getters: fills the caller's buffer when it has room for one
// atom, otherwise allocates one and hands it over through av.
kiv_err put_symbol(symbol *value, long *ac, atom **av) {
    if (!ac || !av) return KIV_ERR_GENERIC;
    if (*ac < 1 || !*av) *av = static_cast<atom *>(sysmem_newptr(sizeof(atom)));
    if (!*av) return KIV_ERR_GENERIC;
    *ac = 1;
    atom_setsym(*av, value);
    return KIV_ERR_NONE;
}
kiv_err get_headline(void *x, void *, long *ac, atom **av) {
    return put_symbol(static_cast<t_jclue *>(x)->headline ? S(state().headline.c_str()) : S(""), ac, av);
}
kiv_err get_body(void *x, void *, long *ac, atom **av) {
    return put_symbol(static_cast<t_jclue *>(x)->body ? S(state().body.c_str()) : S(""), ac, av);
}

// ---- preferences ------------------------------------------------------------------------

kiv_err pref_get_rect(void *, void *, long *ac, atom **av) {
    if (!ac || !av) return KIV_ERR_GENERIC;
    double r[4];
    std::copy(state().rect, state().rect + 4, r);
    // An open window may have been moved since the rectangle was stored, so its current place
    // wins.
    if (g_clue && g_clue->view) object_attr_getdouble_array(g_clue->view, S("rect"), 4, r);
    if (*ac < 4 || !*av) *av = static_cast<atom *>(sysmem_newptr(long(sizeof(atom)) * 4));
    if (!*av) return KIV_ERR_GENERIC;
    *ac = 4;
    for (int i = 0; i < 4; i++) atom_setfloat(&(*av)[i], r[i]);
    return KIV_ERR_NONE;
}

// Changes the stored rectangle and leaves an open window where it is.
kiv_err pref_set_rect(void *, void *, long ac, atom *av) {
    if (ac < 4 || !av) return KIV_ERR_GENERIC;
    double *r = state().rect;
    const rect b = screenrect_fromatoms(ac, av, rect{r[0], r[1], r[2], r[3]});
    r[0] = b.x;
    r[1] = b.y;
    // A saved width of 20 becomes 50, so the window cannot open too small to find or grab.
    r[2] = std::max(50.0, b.width);
    r[3] = std::max(50.0, b.height);
    return KIV_ERR_NONE;
}

void quit_task(void *) {
    if (g_clue) object_free(g_clue);
}

void read_colour(const char *name, double *out) {
    double on[4];
    // A colour the theme does not give leaves the built-in default in out.
    if (jcolor_getcolor(S(name), on, nullptr) == 0) std::copy(on, on + 4, out);
}

// The menu bar's and the command table's route to the clue table.
bool menu_lookup(const char *group, const char *key, std::string *headline, std::string *text) {
    const char *h = nullptr, *t = nullptr;
    jclue_lookup(group, key, &h, &t);
    // The pointers start as null and jclue_lookup leaves them so on a miss, which is how a missing
    // entry is told from an empty text.
    if (!h || !t) return false;
    if (headline) *headline = h;
    if (text) *text = t;
    return true;
}

void show_from_hook(const char *headline, const char *text) { jclue_settext(0, headline, text); }

}  // namespace

void cluetable_load(const char *name, short folder) {
    dictionary *d = nullptr;
    // A file that cannot be read leaves the table as it was.
    if (dictionary_read(name, folder, &d) != KIV_ERR_NONE || !d) return;
    load_dictionary(d);
    object_free(d);
}

void cluetable_clear() {
    state().table.clear();
    state().loaded = false;
}

// The colours and the clue table are kept.
void cluewindow_reset() {
    if (g_clue) object_free(g_clue);
    ClueState &s = state();
    s.headline.clear();
    s.body.clear();
    s.user = 0;
    double r[4] = {200, 200, 140, 300};
    std::copy(r, r + 4, s.rect);
    s.startup = 0;
}

char cluewindow_startup() { return state().startup; }
void *cluewindow_patcher() { return g_clue ? g_clue->patcher : nullptr; }
void *cluewindow_view() { return g_clue ? g_clue->view : nullptr; }

// Other parts reach the window through these function pointers, so their calls do nothing here
// until this has run.
void cluewindow_install() {
    kivmessage_hooks().clue_show = &show_from_hook;
    kivmessage_hooks().clue_open = &jclue_show;
    shell::menu_clue_seams().lookup = &menu_lookup;
}

}  // namespace kiv

using namespace kiv;

extern "C" {

KIV_API void jclue_initclass(void) {
    if (g_class) return;
    class_record *c = class_new("jclue", nullptr, as_method(&clue_free), long(sizeof(t_jclue)), nullptr, 0);
    if (!c) return;
    class_addmethod(c, as_method(&clue_notify), "notify", atomtype_cant, 0);
    class_addmethod(c, as_method(&clue_updatelookandfeel), "updatelookandfeel", atomtype_cant, 0);
    // Both attributes have no setter: their texts change through jclue_settext.
    const long ro = ATTR_FLAG_SET_OPAQUE | ATTR_FLAG_SET_OPAQUE_USER;
    class_addattr(c, attribute_new("headline", S("symbol"), ro, as_method(&get_headline), nullptr));
    class_addattr(c, attribute_new("text", S("symbol"), ro, as_method(&get_body), nullptr));
    class_register(S("nobox"), c);
    g_class = c;
    load_table();
    preferences_define("cluewindow_rect", "atom", "Clue Window Location", "rect", "Clue", 0, as_method(&pref_get_rect),
                       as_method(&pref_set_rect), 0);
    // The option is bound to the flag itself, so the preferences read and write it directly.
    preferences_defineoption("cluewindow_startup", "Clue Window at Startup", "Clue", &state().startup, nullptr, 0);
    // Read once, at registration. Boxes and backgrounds made later use these copies.
    read_colour("clue_text", state().text);
    read_colour("clue_user_background", state().userbg);
    read_colour("clue_system_background", state().systembg);
    quittask_install(as_method(&quit_task), nullptr);
}

KIV_API void jclue_lookup(const char *name, const char *item, const char **headline, const char **body) {
    if (!g_class) jclue_initclass();
    // Needed even when the class exists, since cluetable_clear may have emptied the table in the
    // meantime.
    load_table();
    if (!name || !item) return;
    auto &table = state().table;
    // Uses find, not the index operator, so that asking for an unknown name does not add an empty
    // entry.
    auto cls = table.find(S(name));
    if (cls == table.end()) return;
    auto el = cls->second.find(S(item));
    if (el == cls->second.end()) return;
    if (headline) *headline = el->second.first->name;
    if (body) *body = el->second.second->name;
}

KIV_API void jclue_settext(long user, const char *headline, const char *body) {
    ClueState &s = state();
    s.headline = headline ? headline : "";
    s.body = body ? body : "";
    if (user >= 0) s.user = user;
    // Without a window the texts just wait in the record until jclue_show sends them.
    if (g_clue && g_clue->patcher) show_texts(g_clue);
}

KIV_API void jclue_showitem(const char *name, const char *item) {
    const char *h = nullptr, *t = nullptr;
    jclue_lookup(name, item, &h, &t);
    // An unknown item leaves the texts now shown in place.
    if (h && t) jclue_settext(0, h, t);
}

KIV_API void jclue_show(void) {
    if (!g_class) jclue_initclass();
    ClueState &s = state();
    if (!g_clue) {
        auto *x = static_cast<t_jclue *>(object_alloc(g_class));
        if (!x) return;
        dictionary *d = dictionary_new();
        atom r[4], bg[4];
        for (int i = 0; i < 4; i++) {
            atom_setfloat(&r[i], s.rect[i]);
            atom_setfloat(&bg[i], s.systembg[i]);
        }
        dictionary_appendatoms(d, S("defrect"), 4, r);
        dictionary_appendsym(d, S("title"), S(str_tr("Clue")));
        dictionary_appendatoms(d, S("bgcolor"), 4, bg);
        dictionary_appendlong(d, S("presentation"), 0);
        dictionary_appendlong(d, S("noedit"), 1);
        dictionary_appendsym(d, S("toolbarid"), S(""));
        atom a;
        atom_setobj(&a, d);
        x->patcher = object_new_typed(S("nobox"), S("jpatcher"), 1, &a);
        object_free(d);
        if (!x->patcher) {
            // The patcher is null here, so clue_free has nothing more to release.
            object_free(x);
            return;
        }
        g_clue = x;
        // show_texts colours the background through "locked_bgcolor", which applies to a locked
        // patcher.
        object_attr_setlong(x->patcher, S("locked"), 1);
        object_attr_setlong(x->patcher, S("enablehscroll"), 0);
        object_attr_setlong(x->patcher, S("enablevscroll"), 0);
        // Brings the patcher's "free" message to clue_notify, so closing the patcher also frees
        // this object.
        object_attach_byptr(x, x->patcher);
        // A floating window: it stays above the window the user works in,
        // which is brought to the front again below.
        atom flags[2];
        atom_setsym(&flags[0], S("flags"));
        atom_setsym(&flags[1], S("float"));
        object_method_typed(x->patcher, S("window"), 2, flags, nullptr);
        // The flags are set by the first "window" message and put into effect by this "exec".
        atom_setsym(&flags[0], S("exec"));
        object_method_typed(x->patcher, S("window"), 1, flags, nullptr);
        double pr[4] = {0, 0, s.rect[2], s.rect[3]};
        object_attr_getdouble_array(x->patcher, S("rect"), 4, pr);
        // First placement with the same 2 unit gap as layout: for a height of 300 the body starts
        // at 20 and is 282 high. layout replaces these values once there is a view.
        x->headline = make_box(x->patcher, 0, 0, pr[2], 18, true);
        x->body = make_box(x->patcher, 0, 20, pr[2], pr[3] - 18, false);
    }
    t_jclue *x = g_clue;
    // Asked before the view appears, because showing it may change which window is active.
    void *active = nullptr;
    if (void *k = kivobject_get()) active = object_attr_getobj(k, S("activewindow"));
    if (!x->view) {
        atom args[2];
        atom_setobj(&args[0], x->patcher);
        atom_setsym(&args[1], S(""));
        x->view = object_new_typed(S("nobox"), S("patcherview"), 1, args);
        if (x->view) {
            object_attr_setobj(x->view, S("owner"), x);
            object_attr_setlong(x->view, S("listwindow"), 0);
        }
    }
    if (x->view) {
        object_method(x->view, S("vis"));
        // The first attachment follows "vis", so the startup flag is set directly at the end and
        // does not depend on a notification.
        if (!x->attached) {
            object_attach_byptr(x, x->view);
            x->attached = 1;
        }
    }
    if (active && object_is_valid(active) && active != x->view) object_method(active, S("bringtofront"));
    // The window worked in keeps the keyboard; the Clue window stays in
    // front of it (no window manager keeps a floating window on top).
    if (x->view && object_is_valid(x->view) && zgetfn(x->view, S("getwind")))
        if (void *w = object_method(x->view, S("getwind")); kiv::shell::is_jwind(w))
            kiv::shell::jwind_raise(static_cast<t_jwind *>(w));
    // Sends the stored texts back through the normal path, which fills the boxes, picks the
    // background and lays out the window.
    jclue_settext(s.user, s.headline.c_str(), s.body.c_str());
    s.startup = 1;
}

}  // extern "C"
