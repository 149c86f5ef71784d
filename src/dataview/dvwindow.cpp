// The `dvwindow` object: a window holding a `dict.view` box on a dictionary of
// the object's own, sample contents at first or a JSON file it reads. One
// window at a time; its rectangle is remembered for the whole process, so a
// window opened again comes back where the user left it.
//
// "read" while the window is open gives the object a new dictionary, yet the
// window keeps showing the one it was opened with: the box only borrows it, so
// that one is kept (as `shown`) until the window closes, then freed.
#include <cstdio>
#include <cstring>

#include "app/filedialogs.h"
#include "app/preferences.h"
#include "dataview/dictview.h"
#include "kernel/class_internal.h"
#include "kernel/services.h"
#include "kiv/atom.h"
#include "kiv/atomarray.h"
#include "kiv/attribute.h"
#include "kiv/attrstate.h"
#include "kiv/class.h"
#include "kiv/dicthelpers.h"
#include "kiv/dictionary.h"
#include "kiv/jbox.h"
#include "kiv/jpatcher.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/registration.h"
#include "kiv/searchpath.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/typedvalue.h"

namespace kiv {

namespace {

symbol *S(const char *s) { return gensym(s); }

constexpr uint32_t kJSON = 0x4A534F4E;  // 'JSON'

struct t_dvwindow {
    object_header header;
    void *patcher;     // the window's patcher, null while no window is open
    void *view;        // its first view
    void *viewbox;     // the dict.view box in it
    dictionary *dict;  // owned
    dictionary *shown; // owned: what the open window shows when it is no longer dict
};

class_record *g_class = nullptr;
rect g_rect{0, 0, 0, 0};  // the window rectangle shared by every dvwindow

dictionary *sample_dictionary() {
    dictionary *d = dictionary_new();
    dictionary_appendsym(d, S("orphan"), S("annie"));
    dictionary_appendlong(d, S("height"), 45);
    dictionary *food = dictionary_new();
    dictionary_appendsym(food, S("breakfast"), S("eggs"));
    dictionary_appendlong(food, S("calories"), 100);
    dictionary_appendsym(food, S("quality"), S("poor"));
    dictionary *lunch = dictionary_new();
    dictionary_appendsym(lunch, S("special"), S("waffles"));
    dictionary_appendlong(lunch, S("ismainmeal"), 0);
    dictionary *hockey = dictionary_new();
    dictionary_appendlong(hockey, S("slapshot"), 100);
    dictionary *battle = dictionary_new();
    dictionary_appendsym(battle, S("battleship"), S("fever"));
    atom exciting[2];
    atom_setobj(exciting, battle);
    atom_setlong(exciting + 1, 38);
    dictionary_appendatomarray(hockey, S("exciting"), atomarray_new(2, exciting));
    dictionary_appenddictionary(lunch, S("hockey"), hockey);
    atom bingo[4];
    atom_setlong(bingo, 1);
    atom_setsym(bingo + 1, S("foo"));
    atom_setfloat(bingo + 2, 66.5);
    atom_setlong(bingo + 3, -1);
    dictionary_appendatomarray(lunch, S("bingo"), atomarray_new(4, bingo));
    dictionary_appenddictionary(food, S("lunch"), lunch);
    dictionary_appendsym(food, S("dinner"), S("rice"));
    dictionary_appenddictionary(d, S("food"), food);
    dictionary_appendlong(d, S("sports"), 19);
    return d;
}

void *dw_new() {
    auto *x = static_cast<t_dvwindow *>(object_alloc(g_class));
    if (!x) return nullptr;
    x->patcher = x->view = x->viewbox = nullptr;
    x->shown = nullptr;
    x->dict = sample_dictionary();
    return x;
}

void fit(t_dvwindow *x) {
    rect r{};
    if (!x->view || !x->viewbox || object_attr_get_rect(x->view, S("rect"), &r) != KIV_ERR_NONE) return;
    const rect box{0, 0, r.width, r.height};
    jbox_set_patching_rect(x->viewbox, &box);
}

// The window is gone: forget it, and free what it alone still showed.
void forget_window(t_dvwindow *x) {
    x->patcher = x->view = x->viewbox = nullptr;
    if (x->shown) object_free(x->shown);
    x->shown = nullptr;
}

void open_window(t_dvwindow *x) {
    const rect r = g_rect.width == 0 ? rect{200, 200, 600, 400} : g_rect;
    dictionary *d = dictionary_sprintf("@defrect %.6f %.6f %.6f %.6f @title %s @presentation 0 @toolbarid 0 @noedit 1",
                  r.x, r.y, r.width, r.height, mayquote(symbol_tr(S("Dictionary"))->name));
    if (!d) return;
    atom a;
    atom_setobj(&a, d);
    void *p = object_new_typed_ex(S("nobox"), S("jpatcher"), 1, &a, 0);
    object_free(d);
    if (!p) return;
    object_attr_setlong(p, S("locked"), 1);
    object_attr_setlong(p, S("enablehscroll"), 0);
    object_attr_setlong(p, S("enablevscroll"), 0);
    object_attach_byptr_register(x, p, S("nobox"));
    x->patcher = p;
    void *b = newobject_sprintf(p, "@kivclass dictionaryview @patching_rect 0 0 100 100");
    x->viewbox = b;
    if (b) object_method(jbox_get_object(b), S("setdictionary"), x->dict);
    object_method(p, S("vis"));
    x->view = jpatcher_get_firstview(p);
    if (x->view) object_attach_byptr(x, x->view);
    fit(x);
}

void *dw_dblclick(t_dvwindow *x) {
    if (!x->patcher)
        open_window(x);
    else
        object_method(x->patcher, S("front"));
    return nullptr;
}

// Finds a JSON file by name: in the collective being loaded from, in the
// current project, else along the search path. 0 when found.
short locate_json(char *name, short *path) {
    uint32_t type = 0;
    const auto &c = services().collectives;
    if (c.xpcoll_locatefromcontext && c.xpcoll_locatefromcontext(name, path, &type, &kJSON, 1) == 0) return 0;
    if (c.project_fromcontext && c.project_locatefile)
        if (void *project = c.project_fromcontext())
            return c.project_locatefile(project, name, path, &type, &kJSON, 1, 0) == 0 ? 0 : 1;
    return locatefile_search(name, path, &type, &kJSON, 1, 0);
}

void *dw_read(t_dvwindow *x, symbol *s) {
    char name[2048] = "";
    short path = 0;
    uint32_t type = 0;
    if (!s || !*s->name) {
        if (open_dialog(name, &path, &type, &kJSON, 1) != 0) return nullptr;
    } else {
        std::snprintf(name, sizeof name, "%s", s->name);
        path_normalize_nfc(name);
        if (locate_json(name, &path) != 0) return nullptr;
    }
    dictionary *d = nullptr;
    if (dictionary_read(name, path, &d) != KIV_ERR_NONE || !d) return nullptr;
    if (x->patcher && !x->shown)
        x->shown = x->dict;  // the open window's box still shows it
    else
        object_free(x->dict);
    x->dict = d;
    return nullptr;
}

void *dw_notify(t_dvwindow *x, symbol *, symbol *msg, void *sender, void *data) {
    if (msg == S("free") && sender && sender == x->patcher) {
        forget_window(x);
    } else if (msg == S("attr_modified") && sender && sender == x->view && data &&
               static_cast<symbol *>(object_method(data, S("getname"))) == S("rect")) {
        rect r{};
        if (object_attr_get_rect(x->view, S("rect"), &r) == KIV_ERR_NONE) g_rect = r;
        fit(x);
    }
    return nullptr;
}

void dw_free(t_dvwindow *x) {
    if (void *p = x->patcher) {
        object_detach_byptr(x, p);
        if (x->view) object_detach_byptr(x, x->view);
        object_free(p);
    }
    forget_window(x);
    if (x->dict) object_free(x->dict);
    x->dict = nullptr;
}

}  // namespace

void *dvwindow_patcher(void *x) { return x ? static_cast<t_dvwindow *>(x)->patcher : nullptr; }

void dvwindow_classslot() {
    if (g_class) return;
    class_record *c = class_new("dvwindow", as_method(&dw_new), as_method(&dw_free), long(sizeof(t_dvwindow)), nullptr,
                                0);
    if (!c) return;
    class_addmethod(c, as_method(&dw_notify), "notify", atomtype_cant, 0);
    class_addmethod(c, as_method(&dw_dblclick), "dblclick", atomtype_cant, 0);
    class_addmethod(c, as_method(&dw_read), "read", atomtype_defsym, 0);
    class_register(S("box"), c);
    g_class = c;
}

}  // namespace kiv
