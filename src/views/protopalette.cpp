// The prototype palette (Object > Prototypes...): a floating holder window
// over the patcher with one box per class that has object prototypes. The
// palette object "protopalette" (namespace nobox) is the holder's client:
// the box under the mouse gets its class name as caption and a badge with
// its number of prototypes; a click on the box places a box of that class in
// the patcher, a click on the badge offers the class's prototypes and places
// the one chosen. One palette at a time; it goes when its window closes.
#include <string>
#include <utility>
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

#include "boxes/prototypes.h"
#include "os/utf8string.h"
#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kiv/atom.h"
#include "kiv/dicthelpers.h"
#include "kiv/dictionary.h"
#include "kiv/jpatcher.h"
#include "kiv/kiv.h"
#include "kiv/newobject.h"
#include "kiv/patcherview.h"
#include "kiv/prototypes.h"
#include "views/canvas/patchercomponent.h"
#include "views/patcherview.h"
#include "views/viewinternal.h"

namespace kiv::views {
namespace {

symbol *S(const char *s) { return gensym(s); }

struct t_protopalette {
    object_header header;
    void *patcher;   // the palette's own patcher
    void *view;      // its view, shown in the holder
    void *holder;    // the jpatcherholder
    t_patcherview *target;  // the view things are placed in
    std::vector<std::pair<symbol *, std::vector<symbol *>>> *classes;
    std::vector<std::pair<void *, symbol *>> *boxes;  // each palette box and its class
};

class_record *g_class = nullptr;
t_protopalette *g_open = nullptr;

constexpr int kColumns = 4;
constexpr double kBoxWidth = 110, kBoxHeight = 22, kGap = 12;

bool usable(void *o) { return o && object_is_valid(o); }

// The class a palette box stands for.
symbol *class_of(t_protopalette *x, void *box) {
    if (!box || !x->boxes) return nullptr;
    for (const auto &[b, cls] : *x->boxes)
        if (b == box) return cls;
    return nullptr;
}

const std::vector<symbol *> *names_of(t_protopalette *x, symbol *cls) {
    if (!x->classes) return nullptr;
    for (const auto &e : *x->classes)
        if (e.first == cls) return &e.second;
    return nullptr;
}

// The box argument of a click-screen message (target, view, box).
void *box_arg(long argc, atom *argv) { return argc >= 3 && argv[2].tag == atomtype_obj ? argv[2].value.o : nullptr; }

bool target_usable(t_protopalette *x) { return usable(x->target) && x->target->canvas && view_patcher(x->target); }

// A box of the class where the patcher puts boxes made from a menu.
void place_class(t_protopalette *x, symbol *cls) {
    if (!target_usable(x) || !cls) return;
    jgraphics_point at = x->target->canvas->newBoxPoint();
    atom a;
    atom_setsym(&a, cls);
    patcherview_insertobj(x->target, 1, &a, &at);
}

// The box the prototype holds, there too, remembering the prototype's name.
void place_prototype(t_protopalette *x, symbol *cls, symbol *name) {
    if (!target_usable(x) || !cls || !name) return;
    dictionary *proto = nullptr;
    if (prototype_readfile(cls, name, &proto) != KIV_ERR_NONE || !proto) return;
    long n = 0;
    atom *boxes = nullptr;
    void *box = nullptr;
    if (dictionary_getatoms(proto, S("boxes"), &n, &boxes) == KIV_ERR_NONE && n > 0 &&
        boxes[0].tag == atomtype_obj && usable(boxes[0].value.o) &&
        dictionary_getdictionary(static_cast<dictionary *>(boxes[0].value.o), S("box"), &box) == KIV_ERR_NONE && box) {
        auto *d = static_cast<dictionary *>(box);
        const jgraphics_point at = x->target->canvas->newBoxPoint();
        atom pos[2];
        atom_setfloat(&pos[0], at.x);
        atom_setfloat(&pos[1], at.y);
        dictionary_deleteentry(d, S("id"));
        dictionary_appendatoms(d, S("patching_position"), 2, pos);
        dictionary_appendsym(d, S("prototypename"), name);
        newobject_fromdictionary(view_patcher(x->target), static_cast<dictionary *>(boxes[0].value.o));
    }
    object_free(proto);
}

void close_palette(t_protopalette *x) {
    if (usable(x->holder)) object_method(x->holder, S("invis"));
}

// ---- the click screen's questions ----

void *m_trackaction(t_protopalette *x, symbol *, long argc, atom *argv, atom *rv) {
    if (symbol *cls = class_of(x, box_arg(argc, argv)); cls && rv) atom_setsym(rv, cls);
    return nullptr;
}
void *m_caption(t_protopalette *x, symbol *s, long argc, atom *argv, atom *rv) {
    return m_trackaction(x, s, argc, argv, rv);
}
void *m_specialcount(t_protopalette *x, symbol *, long argc, atom *argv, atom *rv) {
    const std::vector<symbol *> *names = names_of(x, class_of(x, box_arg(argc, argv)));
    if (rv) atom_setlong(rv, names ? long(names->size()) : 0);
    return nullptr;
}
void *m_clickaction(t_protopalette *x, symbol *, long argc, atom *argv, atom *rv) {
    symbol *cls = class_of(x, box_arg(argc, argv));
    if (!cls) return nullptr;
    place_class(x, cls);
    if (rv) atom_setlong(rv, 1);  // placed: the palette closes
    return nullptr;
}
// The badge: the class's prototypes in a menu; the chosen one is placed.
void *m_specialclick(t_protopalette *x, symbol *, long argc, atom *argv, atom *rv) {
    symbol *cls = class_of(x, box_arg(argc, argv));
    const std::vector<symbol *> *names = names_of(x, cls);
    if (!names || names->empty()) return nullptr;
    juce::PopupMenu menu;
    for (size_t i = 0; i < names->size(); ++i) menu.addItem(int(i) + 1, kiv::utf8_string((*names)[i]->name));
    const std::vector<symbol *> chosen_from = *names;
    juce::Component::SafePointer<juce::Component> canvas(x->target ? x->target->canvas : nullptr);
    menu.showMenuAsync(juce::PopupMenu::Options(), [x, cls, chosen_from, canvas](int id) {
        if (id <= 0 || g_open != x || !canvas) return;
        place_prototype(x, cls, chosen_from[size_t(id - 1)]);
        close_palette(x);
    });
    if (rv) atom_setlong(rv, 1);
    return nullptr;
}
void *m_keyaction(t_protopalette *, symbol *, long, atom *, atom *) { return nullptr; }
void *m_resizeaction(t_protopalette *, symbol *, long, atom *, atom *) { return nullptr; }
// The window has closed: the palette goes once the event is over.
void *m_invisaction(t_protopalette *x, symbol *, long, atom *, atom *) {
    juce::MessageManager::callAsync([x] {
        if (g_open == x) {
            g_open = nullptr;
            object_free(x);
        }
    });
    return nullptr;
}
void m_holderoptions(t_protopalette *, long *options) {
    if (options) *options = 0;
}

void *palette_new() {
    auto *x = static_cast<t_protopalette *>(object_alloc(g_class));
    if (!x) return nullptr;
    x->patcher = x->view = x->holder = nullptr;
    x->target = nullptr;
    x->classes = new std::vector<std::pair<symbol *, std::vector<symbol *>>>(prototypes_byclass());
    x->boxes = new std::vector<std::pair<void *, symbol *>>();
    return x;
}

void palette_free(t_protopalette *x) {
    if (usable(x->holder)) object_free(x->holder);
    if (usable(x->view)) object_free(x->view);
    if (usable(x->patcher)) object_free(x->patcher);
    x->holder = x->view = x->patcher = nullptr;
    delete x->classes;
    x->classes = nullptr;
    delete x->boxes;
    x->boxes = nullptr;
    if (g_open == x) g_open = nullptr;
}

void install() {
    if (g_class) return;
    class_record *c = class_new("protopalette", as_method(&palette_new), as_method(&palette_free),
                                long(sizeof(t_protopalette)), nullptr, 0);
    for (auto [name, fn] : std::initializer_list<std::pair<const char *, method>>{
             {"trackaction", as_method(&m_trackaction)},
             {"caption", as_method(&m_caption)},
             {"specialcount", as_method(&m_specialcount)},
             {"clickaction", as_method(&m_clickaction)},
             {"doubleclickaction", as_method(&m_clickaction)},
             {"specialclick", as_method(&m_specialclick)},
             {"keyaction", as_method(&m_keyaction)},
             {"resizeaction", as_method(&m_resizeaction)},
             {"invisaction", as_method(&m_invisaction)}})
        class_addmethod(c, fn, name, atomtype_gimmeback, 0);
    class_addmethod(c, as_method(&m_holderoptions), "holderoptions", atomtype_cant, 0);
    class_register(S("nobox"), c);
    g_class = c;
}

}  // namespace

bool protopalette_enabled(t_patcherview *v) {
    return v && v->canvas && !v->canvas->isLocked() && view_patcher(v) && !prototypes_byclass().empty();
}

void *protopalette_open(t_patcherview *v) {
    if (!protopalette_enabled(v)) return nullptr;
    install();
    if (g_open) object_free(g_open);
    auto *x = static_cast<t_protopalette *>(object_new_typed(S("nobox"), S("protopalette"), 0, nullptr));
    if (!x) return nullptr;
    g_open = x;
    x->target = v;
    // The palette's patcher: a box per class, its class name as text, in rows.
    x->patcher = object_new_typed(S("nobox"), S("jpatcher"), 0, nullptr);
    if (!usable(x->patcher)) return nullptr;
    const long count = long(x->classes->size());
    for (long i = 0; i < count; ++i) {
        const double bx = kGap + double(i % kColumns) * (kBoxWidth + kGap);
        const double by = kGap + double(i / kColumns) * (kBoxHeight + kGap);
        void *b = newobject_sprintf(x->patcher, "@kivclass newobj @text \"%s\" @patching_rect %g %g %g %g",
                                    (*x->classes)[size_t(i)].first->name, bx, by, kBoxWidth, kBoxHeight);
        if (b) x->boxes->emplace_back(b, (*x->classes)[size_t(i)].first);
    }
    object_attr_setlong(x->patcher, S("locked"), 1);
    const long rows = (count + kColumns - 1) / kColumns;
    const double w = kGap + kColumns * (kBoxWidth + kGap), h = kGap + double(rows) * (kBoxHeight + kGap);
    // Over the patcher's canvas, near its top-left corner.
    const juce::Point<int> corner = v->canvas->getScreenPosition();
    atom args[2];
    atom_setobj(&args[0], x->patcher);
    atom_setsym(&args[1], S(""));
    x->view = object_new_typed(S("nobox"), S("patcherview"), 2, args);
    if (!usable(x->view)) return nullptr;
    double r[4] = {double(corner.x + 40), double(corner.y + 40), w, h};
    object_attr_setdouble_array(x->view, S("rect"), 4, r);
    object_attr_setlong(x->view, S("locked"), 1);
    // The holder's view, the target told `showtarget` when it closes, the client.
    atom three[3];
    atom_setobj(&three[0], x->view);
    atom_setobj(&three[1], v);
    atom_setobj(&three[2], x);
    x->holder = object_new_typed(S("nobox"), S("jpatcherholder"), 3, three);
    if (!usable(x->holder)) return nullptr;
    // The holder read the view's rectangle, which a view not yet shown answers
    // with its canvas's own small area at the origin: the palette's place and
    // size are given to the holder itself.
    rect place{r[0], r[1], r[2], r[3]};
    object_method(x->holder, S("setrect"), &place);
    object_method(x->holder, S("vis"));
    return x;
}

void *protopalette_current() { return g_open; }

juce::Component *protopalette_window() {
    juce::Component *c = nullptr;
    if (g_open && usable(g_open->holder)) object_method(g_open->holder, S("getdefaultfocuscomponent"), &c);
    return c;
}

}  // namespace kiv::views
