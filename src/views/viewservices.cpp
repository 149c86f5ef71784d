// The view's exported services: the view under a screen point, selection,
// tabs and new boxes at a point.
#include "boxes/undo.h"
#include "kiv/patcherview.h"

#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kiv/dicthelpers.h"
#include "kiv/dictionary.h"
#include "kiv/jgraphics.h"
#include "kiv/jpatcher.h"
#include "kiv/kiv.h"
#include "kiv/newobject.h"
#include "patcher/patcherqueries.h"
#include "views/canvas/boxcomponent.h"
#include "views/canvas/patchercomponent.h"
#include "views/canvas/patcherviewport.h"
#include "views/canvas/patchlinecomponent.h"
#include "views/frame.h"
#include "views/tabs.h"
#include "views/toolbar.h"
#include "views/viewinternal.h"

using namespace kiv::views;

extern "C" {

// Finds the view under a screen point and lets callers select boxes and lines, bring a tab
// forward, fill the search field, create boxes and ask for the visible centre. The functions that
// are handed a view pass it through as_view first and give up with null, 0, -1 or no action when
// that yields nothing. Both ways of making a box end any running text edit, describe the box in a
// dictionary and leave its creation to create_box.
KIV_API void *patcherview_findpatcherview(int32_t x, int32_t y) {
    juce::Component *c = juce::Desktop::getInstance().findComponentAt({x, y});
    // The component found is the innermost one at the point, which may be a child of the canvas,
    // so the walk climbs the parents until it meets a canvas.
    for (; c; c = c->getParentComponent())
        if (auto *canvas = dynamic_cast<PatcherComponent *>(c)) return canvas->getView();
    return nullptr;
}

KIV_API void patcherview_selectbox(void *view, void *box) {
    t_patcherview *v = as_view(view);
    if (!v || !v->canvas) return;
    // The reference is resolved against this view's patcher. One that resolves to nothing, or to a
    // box without a component here, leaves the selection as it was; a match is added to what is
    // already selected.
    void *b = jpatcher_resolveobjectref(v->patcher, box);
    if (BoxComponent *bc = b ? v->canvas->findBoxComponent(b) : nullptr) v->canvas->getSelectedBoxSet().addToSelection(bc);
}

KIV_API void patcherview_selectline(void *view, void *line) {
    t_patcherview *v = as_view(view);
    if (!v || !v->canvas) return;
    void *l = jpatcher_resolveobjectref(v->patcher, line);
    if (PatchlineComponent *pc = l ? v->canvas->findPatchlineComponent(l) : nullptr)
        v->canvas->getSelectedPatchlineSet().addToSelection(pc);
}

KIV_API long patcherview_isboxselected(void *view, void *box) {
    t_patcherview *v = as_view(view);
    // The pointer is looked up as given, without the resolving step used when selecting, so
    // callers pass the box itself.
    BoxComponent *bc = v && v->canvas ? v->canvas->findBoxComponent(box) : nullptr;
    return bc && v->canvas->getSelectedBoxSet().isSelected(bc) ? 1 : 0;
}

KIV_API void patcherview_clearselection(void *view) {
    if (t_patcherview *v = as_view(view); v && v->canvas) v->canvas->clearSelection();
}

KIV_API long patcherview_selecttab(void *view) {
    t_patcherview *v = as_view(view);
    if (!v || !v->holder) return -1;
    t_patcherview *root = root_view(v);
    // The frame is read only after this message, so a frame that comes about through vis is seen
    // below.
    object_method(root, gensym("vis"));
    PatcherTabbedComponent *tabs = root->frame ? root->frame->getTabbedComponent() : nullptr;
    int index = tabs ? tabs->indexOfView(v) : -1;
    // Covers both a window without tabs and a view that is not among them. The vis message has
    // already gone out by then.
    if (index < 0) return -1;
    tabs->setCurrentTabIndex(index);
    return 0;
}

KIV_API long patcherview_setsearchbartext(void *view, const char *text) {
    t_patcherview *v = as_view(view);
    PatcherFrameComponent *frame = v ? v->frame : nullptr;
    if (!frame) return 0;
    auto *item = dynamic_cast<PatcherToolbarItemComponent *>(frame->findToolbarItem("sidebarsearchbar"));
    void *box = item ? item->controlObject : nullptr;
    // The control object must be valid and of the expected class before it gets the message. A
    // result of 1 means that the message was sent.
    if (!box || !kiv::object_is_valid(box) || object_classname(box) != gensym("toolbarsearchbar")) return 0;
    object_method(box, gensym("setsearchtext"), text ? text : "");
    return 1;
}

namespace {

// Makes the box the dictionary describes, through the patcher's controller so
// that it is one undo entry (directly without one). Frees the dictionary.
void *create_box(t_patcherview *v, dictionary *d) {
    if (!d) return nullptr;
    void *box = nullptr;
    if (void *c = jpatcher_get_controller(v->patcher)) {
        // The controller is told which view is acting before it creates the object.
        jpatchercontroller_setpatcherview(c, v);
        box = jpatchercontroller_createobject(c, d, 0);
    } else {
        box = newobject_fromdictionary(v->patcher, d);
    }
    // Freed on both paths, so a caller must not use its dictionary after this call.
    object_free(d);
    return box;
}

}  // namespace

KIV_API void *patcherview_newobjectat(void *view, double x, double y) {
    t_patcherview *v = as_view(view);
    if (!v || !v->canvas) return nullptr;
    v->canvas->endEditing();
    // The position passes through text with two decimals: x = 10.126 and y = 20 become "10.13
    // 20.00". patcherview_insertobj appends its coordinates as atoms instead and skips this
    // rounding.
    void *box = create_box(v, dictionary_sprintf("@patching_position %.2f %.2f @kivclass newobj @orderfront 1", x, y));
    // Typing starts only if the canvas already has a component for the box; the box is returned
    // either way.
    if (BoxComponent *bc = box ? v->canvas->findBoxComponent(box) : nullptr) {
        if (void *c = jpatcher_get_controller(v->patcher)) jpatchercontroller_markfreshbox(c, box);
        bc->beginTextEditing("");
    }
    return box;
}

KIV_API void *patcherview_insertobj(void *view, long argc, atom *argv, jgraphics_point *at) {
    t_patcherview *v = as_view(view);
    if (!v || !v->canvas || argc < 1 || !argv || argv[0].tag != atomtype_sym || !at) return nullptr;
    v->canvas->endEditing();
    symbol *cls = argv[0].value.s;
    dictionary *d = dictionary_new();
    if (!d) return nullptr;
    atom where[2];
    atom_setfloat(&where[0], at->x);
    atom_setfloat(&where[1], at->y);
    dictionary_appendatoms(d, gensym("patching_position"), 2, where);
    dictionary_appendsym(d, gensym("kivclass"), cls);
    // "@name values..." after the class name set the new box's attributes.
    bool hasText = false;
    // Each pass takes one name and the atoms up to the next symbol starting with "@". For "message
    // @text hi there @size 3", i = 1 and j = 4 give "text" two values, then i = 4 and j = 6 give
    // "size" one.
    for (long i = 1; i < argc;) {
        symbol *name = argv[i].tag == atomtype_sym ? argv[i].value.s : nullptr;
        long j = i + 1;
        while (j < argc && !(argv[j].tag == atomtype_sym && argv[j].value.s->name[0] == '@')) j++;
        // Atoms before the first "@name" are skipped, and so is a lone "@" together with the
        // values after it.
        if (name && name->name[0] == '@' && name->name[1]) {
            dictionary_appendatoms(d, gensym(name->name + 1), j - i - 1, argv + i + 1);
            hasText = hasText || std::string(name->name + 1) == "text";
        }
        i = j;
    }
    dictionary_appendlong(d, gensym("orderfront"), 1);
    void *box = create_box(v, d);
    // An object, message or comment box without text opens for typing, as a
    // new box made by hand.
    const bool typed = cls == gensym("newobj") || cls == gensym("message") || cls == gensym("comment");
    if (BoxComponent *bc = box && typed && !hasText ? v->canvas->findBoxComponent(box) : nullptr) {
        if (void *c = jpatcher_get_controller(v->patcher)) jpatchercontroller_markfreshbox(c, box);
        bc->beginTextEditing("");
    }
    return box;
}

KIV_API void patcherview_centerofvisiblerect(void *view, double *x, double *y) {
    t_patcherview *v = as_view(view);
    if (!v || !x || !y) return;
    // Starts as zeros, so the centre is 0, 0 if the message fills in nothing. A rectangle with x =
    // 100 and width = 400 gives 300.
    rect r{};
    object_method(v, gensym("getvisiblecanvasrect"), &r);
    *x = r.x + r.width / 2;
    *y = r.y + r.height / 2;
}

}  // extern "C"
