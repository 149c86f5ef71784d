// The parameters window ("param_hub_window"): a patcher window of its own
// holding a separator line and the parameters table of one hub, with the
// "parameterwindow" toolbar (snapshots, back to defaults, search). Its
// rectangle and the table's columns are kept in "parameter_window.json" in
// the preferences folder, written whole through a temporary file.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "app/preferences.h"
#include "data/data_internal.h"
#include "kernel/class_internal.h"
#include "kiv/atom.h"
#include "kiv/atomarray.h"
#include "kiv/attribute.h"
#include "kiv/class.h"
#include "kiv/dicthelpers.h"
#include "kiv/dictionary.h"
#include "kiv/jpatcher.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/registration.h"
#include "kiv/symbol.h"
#include "kiv/subclass.h"
#include "kiv/sysmem.h"
#include "kiv/themes.h"
#include "parameters/hub.h"
#include "parameters/paramobject.h"
#include "parameters/paramwindow.h"
#include "graphics/screenrect.h"

namespace kiv::params {

namespace {

symbol *S(const char *s) { return gensym(s); }

constexpr const char *kLayoutFile = "parameter_window.json";
constexpr uint32_t kJSON = 0x4A534F4E;  // 'JSON'

struct t_paramwindow {
    object_header header;
    void *patcher;  // the window's patcher (owned)
    void *view;
    void *table;  // the param_hub_windata box's object
    param_hub *hub;
    void *owner;  // the hub's owner patcher
    void *separator;
    bool ready;  // made: column changes from now on are the user's
    dictionary *last_state;  // the table's columns as it went (it goes before its patcher tells)
    double frame[4];  // the view's last rectangle, 0 wide before known
};

class_record *g_class = nullptr;
bool g_fill_first = false;  // the window being made is shown by its maker, once filled
double g_rect[4] = {50, 100, 1050, 300};
bool g_rect_read = false;

bool valid(void *o) { return o && object_is_valid(o); }

// The layout file read whole, or null (missing, unreadable, not a dictionary).
dictionary *read_layout() {
    short path = 0;
    if (preferences_path("", 0, &path) != 0) return nullptr;
    dictionary *d = nullptr;
    if (dictionary_read(kLayoutFile, path, &d) != KIV_ERR_NONE) return nullptr;
    return d;
}

// `rect` of the file into out: only four finite numbers count.
bool layout_rect(dictionary *d, double out[4]) {
    long n = 0;
    atom *a = nullptr;
    if (!d || dictionary_getatoms(d, S("rect"), &n, &a) != KIV_ERR_NONE || n != 4 || !a) return false;
    double v[4];
    for (int i = 0; i < 4; ++i) {
        if (atom_gettype(&a[i]) != atomtype_float && atom_gettype(&a[i]) != atomtype_long) return false;
        v[i] = atom_getfloat(&a[i]);
        if (!std::isfinite(v[i])) return false;
    }
    if (v[2] <= 0 || v[3] <= 0) return false;
    screenrect_bound(v, rect{0, 0, 0, 0});
    for (int i = 0; i < 4; ++i) out[i] = v[i];
    return true;
}

void write_layout(t_paramwindow *x) {
    if (!valid(x->table) && !x->last_state) return;
    short path = 0;
    if (preferences_path("", 1, &path) != 0) return;
    dictionary *d = dictionary_new();
    if (!d) return;
    atom r[4];
    for (int i = 0; i < 4; ++i) atom_setfloat(&r[i], g_rect[i]);
    dictionary_appendatoms(d, S("rect"), 4, r);
    dictionary *state = valid(x->table) ? param_hub_windata_getstate(x->table) : x->last_state;
    if (state == x->last_state) x->last_state = nullptr;  // the file's dictionary takes it
    if (state) dictionary_appenddictionary(d, S("state"), state);
    sysmem_handle *h = nullptr;
    if (dictionary_writejsonstring(d, &h) == KIV_ERR_NONE && h) {
        long n = long(h->length);
        while (n > 0 && h->data[n - 1] == 0) --n;
        text_write_replacing(kLayoutFile, path, kJSON, h->data, n);
    }
    if (h) sysmem_freehandle(h);
    object_free(d);
}

void send_window(void *p, const char *w) {
    atom a;
    atom_setsym(&a, S(w));
    object_method_typed(p, S("window"), 1, &a, nullptr);
}

void layout(t_paramwindow *x) {
    rect r{};
    if (!valid(x->view) || object_attr_get_rect(x->view, S("rect"), &r) != KIV_ERR_NONE) return;
    const rect all{0, 0, r.width, r.height};
    if (valid(x->table)) {
        void *box = x->table;  // the table is its own box
        if (object_attr_getlong(x->view, S("presentation")))
            jbox_set_presentation_rect(box, &all);
        else
            jbox_set_patching_rect(box, &all);
    }
    if (valid(x->separator)) {
        const rect line{0, 0, r.width, 1};
        jbox_set_patching_rect(x->separator, &line);
    }
    // The view's rectangle (on the screen) is what the next window opens at.
    if (r.width > 0 && r.height > 0) {
        x->frame[0] = r.x;
        x->frame[1] = r.y;
        x->frame[2] = r.width;
        x->frame[3] = r.height;
    }
}

bool own_holder(void *patcher) {
    if (!valid(patcher)) return false;
    if (!zgetfn(patcher, S("gethubholder"))) return true;
    return object_method(patcher, S("gethubholder")) == patcher;
}

// ---- commands ----

// The owner's `snapshot`, `restore` and `restoreenabled` come with its
// snapshot list, which a patcher makes when first asked for it: ask first, so
// that the buttons act on a patcher whose list nothing has made yet.
bool with_snapshots(void *owner) {
    if (!valid(owner)) return false;
    // object_getmethod answers a stand-in that does nothing for a message
    // the object lacks; only a real method means the list is there.
    if (!object_getrealmethod(owner, S("restoreenabled"))) object_method(owner, S("getsnapshotlist"));
    return object_getrealmethod(owner, S("restoreenabled")) != nullptr;
}

long en_snapshot(t_paramwindow *x) { return own_holder(x->owner) ? 1 : 0; }
long en_restore(t_paramwindow *x) {
    return own_holder(x->owner) && with_snapshots(x->owner) && object_method(x->owner, S("restoreenabled")) ? 1 : 0;
}
long en_always(t_paramwindow *) { return 1; }

void *pw_snapshotpatcher(t_paramwindow *x, int64_t /*command id*/) {
    if (with_snapshots(x->owner)) object_method(x->owner, S("snapshot"));
    return nullptr;
}
void *pw_restore(t_paramwindow *x, int64_t /*command id*/) {
    if (with_snapshots(x->owner)) object_method(x->owner, S("restore"));
    return nullptr;
}
void *pw_backtodefault(t_paramwindow *x, int64_t /*command id*/) {
    if (!valid(x->owner)) return nullptr;
    object_method(x->owner, S("backtodefault"));
    // The parameters the window lists go back to their initial values too:
    // the patcher's own message reaches only its attribute definer.
    if (param_hub *h = param_hub_getforpatcher(x->owner, false)) object_method(h, S("backtodefault"));
    return nullptr;
}
void *pw_nothing(t_paramwindow *) { return nullptr; }

void *pw_updatecommand(t_paramwindow *x, symbol *cmd, long *handled) {
    if (handled) *handled = 1;
    long on = 0;
    if (cmd == S("snapshotpatcher") || cmd == S("backtodefault"))
        on = en_snapshot(x);
    else if (cmd == S("restorepatchersnapshot"))
        on = en_restore(x);
    else if (cmd == S("sidebarsearchbarenabler") || cmd == S("autosavesnapshotenabler"))
        on = en_always(x);
    return reinterpret_cast<void *>(on);
}

void *pw_getviewer(t_paramwindow *x, void **out) {
    if (out) *out = x->table;
    return x->table;
}
void *pw_getpatcherview(t_paramwindow *x) { return x->view; }

void *pw_performsearch(t_paramwindow *x, const char *text) {
    if (!valid(x->table) || !x->hub) return nullptr;
    std::vector<param_object *> all = param_hub_list(x->hub);
    if (all.empty()) return nullptr;
    std::vector<param_object *> kept;
    for (param_object *r : all) {
        if (!text || !*text) {
            kept.push_back(r);
            continue;
        }
        const char *l = r->parameter_longname ? r->parameter_longname->name : "";
        const char *s = r->parameter_shortname ? r->parameter_shortname->name : "";
        if (std::strstr(l, text) || std::strstr(s, text)) kept.push_back(r);
    }
    param_hub_windata_clear(x->table);
    param_hub_windata_addrows(x->table, long(kept.size()), kept.data());
    return nullptr;
}

void *pw_getautosave(t_paramwindow *x) {
    if (!own_holder(x->owner)) return nullptr;
    return reinterpret_cast<void *>(object_attr_getlong(x->owner, S("autosavesnapshot")));
}
void *pw_setautosave(t_paramwindow *x, long v) {
    if (own_holder(x->owner)) object_attr_setlong(x->owner, S("autosavesnapshot"), v);
    return nullptr;
}

void set_disabled_from_cansave(t_paramwindow *x) {
    if (!valid(x->table)) return;
    long n = 0;
    atom *a = nullptr;
    long disabled = 1;
    if (valid(x->owner) && object_attr_getvalueof(x->owner, S("cansave"), &n, &a) == KIV_ERR_NONE && n > 0 && a)
        disabled = atom_getlong(a) ? 0 : 1;
    if (a) sysmem_freeptr(a);
    object_attr_setlong(x->table, S("disabled"), disabled);
}

void forget_hub(t_paramwindow *x) {
    if (x->hub) {
        if (valid(x->table)) object_detach_byptr(x->table, x->hub);
        object_detach_byptr(x, x->hub);
    }
    x->hub = nullptr;
}

void *pw_notify(t_paramwindow *x, symbol *, symbol *msg, void *sender, void *data) {
    if (msg == S("free")) {
        object_detach_byptr(x, sender);
        if (sender == x->patcher && x->patcher) {
            if (x->frame[2] > 0)
                for (int i = 0; i < 4; ++i) g_rect[i] = x->frame[i];
            write_layout(x);
            forget_hub(x);
            x->patcher = nullptr;
            x->view = nullptr;
            x->table = nullptr;
            x->separator = nullptr;
            object_free(x);
            return nullptr;
        }
        if (sender == x->view) x->view = nullptr;
        if (sender == x->owner) x->owner = nullptr;
        if (sender == x->table) {
            if (x->last_state) object_free(x->last_state);
            x->last_state = param_hub_windata_getstate(x->table);
            x->table = nullptr;
        }
        if (sender == x->hub) forget_hub(x);
        return nullptr;
    }
    if (msg == S("attr_modified") && data) {
        auto *name = static_cast<symbol *>(object_method(data, S("getname")));
        if (sender == x->view && name == S("rect")) {
            layout(x);
        } else if (sender == x->owner && name == S("autosavesnapshot")) {
            object_notify(x, S("updateautosavesnapshotstate"), nullptr);
        } else if (sender == x->owner && name == S("cansave")) {
            set_disabled_from_cansave(x);
        }
        return nullptr;
    }
    if (msg == S("visibilitychanged") && sender == x->table && x->ready) write_layout(x);
    return nullptr;
}

// Opens the window's view. The table's columns (and, for the hub's window,
// its rows) are in place before: the view is built from them and sized
// before its window shows, instead of being laid out again on screen for
// each column and row (each layout of a shown component asks the window
// server whether the window is minimised).
void show(t_paramwindow *x) {
    if (x->patcher && !x->view) {
        object_method(x->patcher, S("vis"));
        x->view = jpatcher_get_firstview(x->patcher);
        if (x->view) {
            object_attr_setobj(x->view, S("owner"), x);
            object_attach_byptr(x, x->view);
        }
        layout(x);
    }
    x->ready = true;
}

void *pw_new(param_hub *hub) {
    if (!hub) return nullptr;
    auto *x = static_cast<t_paramwindow *>(object_alloc(g_class));
    if (!x) return nullptr;
    x->patcher = x->view = x->table = x->separator = nullptr;
    x->frame[0] = x->frame[1] = x->frame[2] = x->frame[3] = 0;
    x->ready = false;
    x->last_state = nullptr;
    x->hub = hub;
    x->owner = object_method(hub, S("getowner"));
    if (!g_rect_read) {
        if (dictionary *d = read_layout()) {
            layout_rect(d, g_rect);
            object_free(d);
        }
        g_rect_read = true;
    }
    char title[256];
    symbol *name = valid(x->owner) ? jpatcher_get_name(x->owner) : nullptr;
    snprintf_tr(title, sizeof title, "Parameter Objects in %s", name ? name->name : "");
    dictionary *d = dictionary_sprintf("@defrect %.6f %.6f %.6f %.6f @bgcolor %.6f %.6f %.6f %.6f "
                                       "@presentation 0 @noedit 1 @toolbarid \"parameterwindow\"",
                                       g_rect[0], g_rect[1], g_rect[2], g_rect[3], 1.0, 1.0, 1.0, 1.0);
    // The title holds the patcher's name: set as text, never parsed.
    if (d) dictionary_appendsym(d, S("title"), gensym(title));
    if (!d) {
        object_free(x);
        return nullptr;
    }
    atom a;
    atom_setobj(&a, d);
    void *p = object_new_typed(S("nobox"), S("jpatcher"), 1, &a);
    object_free(d);
    if (!p) {
        object_free(x);
        return nullptr;
    }
    x->patcher = p;
    jcolor_linkcolor(p, S("inspector_background"), S("locked_bgcolor"));
    object_attr_setlong(p, S("locked"), 1);
    object_attr_setlong(p, S("enablehscroll"), 0);
    object_attr_setlong(p, S("enablevscroll"), 0);
    send_window(p, "nomenu");
    send_window(p, "exec");
    object_attach_byptr_register(x, p, S("nobox"));
    if (void *line = newobject_sprintf(p, "@kivclass live.line @patching_rect 0. 0. %.2f 1.", g_rect[2])) {
        x->separator = line;
        jcolor_linkcolor(line, S("toolbar_disabled_active"), S("linecolor"));
    }
    char font[256];
    systemfontname(font, sizeof font);
    if (void *b = newobject_sprintf(p,
                                    "@kivclass param_hub_windata @patching_rect %.6f %.6f %.6f %.6f @fontname %s "
                                    "\t\t\t\t\t\t\t\t\t  @fontsize 12. @rowheight 18.",
                                    0.0, 0.0, g_rect[2], g_rect[3], mayquote(font))) {
        x->table = jbox_get_object(b);
        object_attach_byptr_register(x, x->table, S("box"));
        jcolor_linkcolor(x->table, S("inspector_background"), S("frgba"));
        jcolor_linkcolor(x->table, S("refbar_stripe2"), S("brgba"));
    }
    if (valid(x->table)) {
        if (dictionary *layoutfile = read_layout()) {
            dictionary *state = nullptr;
            if (dictionary_getdictionary(layoutfile, S("state"), reinterpret_cast<void **>(&state)) == KIV_ERR_NONE &&
                state && object_classname(state) == S("dictionary"))
                param_hub_windata_setstate(x->table, state);
            object_free(layoutfile);
        }
    }
    if (valid(x->owner)) object_attach_byptr_register(x, x->owner, S("nobox"));
    if (valid(x->table)) object_attach_byptr_register(x->table, hub, S("nobox"));
    object_attach_byptr_register(x, hub, S("nobox"));
    if (!g_fill_first) show(x);
    return x;
}

void pw_free(t_paramwindow *x) {
    if (x->last_state) object_free(x->last_state);
    x->last_state = nullptr;
    if (valid(x->table)) object_detach_byptr(x, x->table);
    if (valid(x->view)) object_detach_byptr(x, x->view);
    if (valid(x->owner)) object_detach_byptr(x, x->owner);
    forget_hub(x);
    if (void *p = x->patcher) {
        x->patcher = nullptr;
        object_detach_byptr(x, p);
        object_free(p);
    }
}

// The hub's window maker: the window with every record of the hub.
void *make_for_hub(param_hub *hub) {
    if (!hub) return nullptr;
    param_hub_window_classinit();
    param_hub_windata_classinit();
    g_fill_first = true;
    auto *x = static_cast<t_paramwindow *>(object_new(S("nobox"), S("param_hub_window"), hub));
    g_fill_first = false;
    if (!x) return nullptr;
    std::vector<param_object *> all = param_hub_list(hub);
    param_hub_window_addrows(x, long(all.size()), all.data());
    show(x);
    return x;
}

}  // namespace

void *param_hub_window_new(param_hub *hub) { return object_new(S("nobox"), S("param_hub_window"), hub); }

void param_hub_window_addrows(void *window, long count, param_object **records) {
    auto *x = static_cast<t_paramwindow *>(window);
    if (!x || !valid(x->table)) return;
    set_disabled_from_cansave(x);
    param_hub_windata_addrows(x->table, count, records);
}

void *param_hub_window_of(param_hub *hub) { return hub && hub->state ? hub->state->window : nullptr; }

void param_hub_window_reset() {
    g_rect[0] = 50;
    g_rect[1] = 100;
    g_rect[2] = 1050;
    g_rect[3] = 300;
    g_rect_read = false;
}

void param_hub_window_classinit() {
    if (g_class) return;
    class_record *c = class_new("param_hub_window", as_method(&pw_new), as_method(&pw_free),
                                long(sizeof(t_paramwindow)), nullptr, atomtype_cant, 0);
    if (!c) return;
    auto cant = [c](method m, const char *name) { class_addmethod(c, m, name, atomtype_cant, 0); };
    cant(as_method(&pw_notify), "notify");
    cant(as_method(&pw_getviewer), "getviewer");
    cant(as_method(&pw_getpatcherview), "getpatcherview");
    cant(as_method(&pw_updatecommand), "updatecommand");
    cant(as_method(&pw_performsearch), "performsearch");
    cant(as_method(&pw_getautosave), "getautosavesnapshotstate");
    cant(as_method(&pw_setautosave), "setautosavesnapshotstate");
    class_addmethod(c, as_method(&pw_snapshotpatcher), "snapshotpatcher", atomtype_deflong, 0);
    class_addmethod(c, as_method(&pw_restore), "restorepatchersnapshot", atomtype_deflong, 0);
    class_addmethod(c, as_method(&pw_backtodefault), "backtodefault", atomtype_deflong, 0);
    class_addmethod(c, as_method(&pw_nothing), "sidebarsearchbarenabler", 0);
    class_addmethod(c, as_method(&pw_nothing), "autosavesnapshotenabler", 0);
    class_register(S("nobox"), c);
    g_class = c;
    hub_window_hooks().parameters_window_new = &make_for_hub;
}

}  // namespace kiv::params
