// The view's exported services: the view under a screen point, selection,
// tabs and new boxes at a point.
#include "boxes/undo.h"
#include "kiv/patcherview.h"

#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kiv/dicthelpers.h"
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

KIV_API void *patcherview_findpatcherview(int32_t x, int32_t y) {
    juce::Component *c = juce::Desktop::getInstance().findComponentAt({x, y});
    for (; c; c = c->getParentComponent())
        if (auto *canvas = dynamic_cast<PatcherComponent *>(c)) return canvas->getView();
    return nullptr;
}

KIV_API void patcherview_selectbox(void *view, void *box) {
    t_patcherview *v = as_view(view);
    if (!v || !v->canvas) return;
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
    object_method(root, gensym("vis"));
    PatcherTabbedComponent *tabs = root->frame ? root->frame->getTabbedComponent() : nullptr;
    int index = tabs ? tabs->indexOfView(v) : -1;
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
    if (!box || !kiv::object_is_valid(box) || object_classname(box) != gensym("toolbarsearchbar")) return 0;
    object_method(box, gensym("setsearchtext"), text ? text : "");
    return 1;
}

KIV_API void *patcherview_newobjectat(void *view, double x, double y) {
    t_patcherview *v = as_view(view);
    if (!v || !v->canvas) return nullptr;
    v->canvas->endEditing();
    dictionary *d = dictionary_sprintf("@patching_position %.2f %.2f @kivclass newobj @orderfront 1", x, y);
    if (!d) return nullptr;
    // Through the patcher's controller the new box is one undo entry; without
    // one it is made directly.
    void *box = nullptr;
    if (void *c = jpatcher_get_controller(v->patcher)) {
        jpatchercontroller_setpatcherview(c, v);
        box = jpatchercontroller_createobject(c, d, 0);
    } else {
        box = newobject_fromdictionary(v->patcher, d);
    }
    object_free(d);
    if (BoxComponent *bc = box ? v->canvas->findBoxComponent(box) : nullptr) bc->beginTextEditing("");
    return box;
}

KIV_API void patcherview_centerofvisiblerect(void *view, double *x, double *y) {
    t_patcherview *v = as_view(view);
    if (!v || !x || !y) return;
    rect r{};
    object_method(v, gensym("getvisiblecanvasrect"), &r);
    *x = r.x + r.width / 2;
    *y = r.y + r.height / 2;
}

}  // extern "C"
