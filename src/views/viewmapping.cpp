// A view's parameter-mapping mode: switching it for a source, the learning
// focus, and the commands that switch learning, enable boxes for mapping and
// delete mappings. The mappings themselves live in the top-level patcher's
// mappings record. Main thread only.
#include "boxes/undo.h"
#include "kernel/kernel.h"
#include "kiv/atom.h"
#include "kiv/attribute.h"
#include "kiv/class.h"
#include "kiv/eventcontext.h"
#include "kiv/jmenu.h"
#include "kiv/jpatcher.h"
#include "kiv/object.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "parameters/hub.h"
#include "parameters/mapping.h"
#include "parameters/mappingstate.h"
#include "patcher/model.h"
#include "views/canvas/boxcomponent.h"
#include "views/canvas/mappingoverlay.h"
#include "views/canvas/patchercomponent.h"
#include "views/canvas/patcherviewport.h"
#include "views/patcherview.h"
#include "views/viewinternal.h"

namespace kiv::views {
namespace {

using V = t_patcherview;

// The cast drops the signature, so the compiler can't check that a handler's parameters fit the
// way it is registered and called.
template <typename F>
method M(F fn) {
    return reinterpret_cast<method>(fn);
}
symbol *S(const char *t) { return gensym(t); }

// The object inside the box, or the box itself when it holds none. Null gives null.
void *held(void *box) {
    void *o = box ? jbox_get_object(box) : nullptr;
    return o ? o : box;
}

// Null when the view or its patcher is missing, and callers also test the result before using it.
params::pmap_record *record_of(V *x) {
    jpatcher *p = x ? view_patcher(x) : nullptr;
    return p ? params::pmap_getrecord(p, false) : nullptr;
}

// The source being learned, or null when learning is off or there is no record. Callers use null
// as "not learning".
symbol *learn_source(V *x) {
    symbol *s = nullptr;
    params::pmap_record *r = record_of(x);
    return r && params::pmap_learning(r, &s) ? s : nullptr;
}

// ---- messages ----

void *m_mappingenabled(V *x, long on, symbol *source, double *rgba) {
    // Cleared before the canvas check, so a view without a canvas ends with the mode off. A source
    // other than "midi" or "key" also leaves it 0. The values 1 and 2 are tested as bits by the
    // learn command and its enabler.
    x->ismappingenabled = 0;
    if (!x->canvas) return nullptr;
    x->canvas->setMappingOverlay(on != 0, source, rgba);
    if (on && source == S("midi")) x->ismappingenabled = 1;
    if (on && source == S("key")) x->ismappingenabled = 2;
    // Both commands are set on each call: going from "midi" to "key" sets "midimap" to 0 and
    // "keymap" to 1.
    jmenu_command_setstate(S("midimap"), on && source == S("midi") ? 1 : 0);
    jmenu_command_setstate(S("keymap"), on && source == S("key") ? 1 : 0);
    schedule_command_refresh(x);
    return nullptr;
}

// Null outside mapping mode, without a canvas, or when the focus is unset or is not a box
// component.
void *m_getlearningfocusbox(V *x) {
    if (!x->ismappingenabled || !x->canvas) return nullptr;
    auto *bc = dynamic_cast<BoxComponent *>(x->canvas->mappingFocusBox.get());
    return bc ? bc->getBox() : nullptr;
}

void repaint_overlay(V *x) {
    if (x->canvas && x->canvas->getViewport())
        if (juce::Component *o = x->canvas->getViewport()->getOverlay()) o->repaint();
}

// A null box, or one that has no component on this canvas, clears the focus.
void *m_setlearningfocusbox(V *x, void *box) {
    if (!x->ismappingenabled || !x->canvas) return nullptr;
    BoxComponent *bc = box ? x->canvas->findBoxComponent(box) : nullptr;
    // The old focus box is repainted before the pointer is replaced, since afterwards nothing here
    // leads back to it.
    if (auto *old = x->canvas->mappingFocusBox.get()) old->repaint();
    if (bc)
        x->canvas->setMappingFocusBox(bc, true);
    else
        x->canvas->mappingFocusBox = nullptr;
    repaint_overlay(x);
    return nullptr;
}

// Works with mapping mode off too, unlike the getter and setter; only the canvas is required.
void *m_repaintlearningfocusbox(V *x) {
    if (!x->canvas) return nullptr;
    if (auto *bc = x->canvas->mappingFocusBox.get()) bc->repaint();
    repaint_overlay(x);
    return nullptr;
}

// ---- enabling boxes ----

bool mappable(V *x, void *box) {
    jpatcher *p = view_patcher(x);
    return p && box && params::parameter_map_isobjectmappable(p, box, 1);
}

// Enabling goes on to start learning from the source and to focus the parameter by its name.
// Disabling leaves the learning state alone and only drops the focus box, and that only in mapping
// mode. A box that can't be mapped is left untouched.
void enable_for_mapping(V *x, symbol *source, void *box, long enable) {
    jpatcher *p = view_patcher(x);
    if (!p || !mappable(x, box)) return;
    void *target = held(box);
    // The value is read from the held object but set through the patcher's controller with a
    // reference to the box. When it already matches, no change is sent, yet the learning and focus
    // steps below still run.
    if (object_attr_getlong(target, S("parameter_enable")) != enable) {
        // The caller's event context is kept and put back after the change, because begin and end
        // replace the current one.
        eventcontext *before = eventcontext_get();
        eventcontext_begin(16, 4096, 0, p);
        if (void *c = jpatcher_get_controller(p)) {
            atom ref, v;
            atom_setobj(&ref, box);
            atom_setlong(&v, enable);
            jpatchercontroller_do_setattr(c, 1, &ref, S("parameter_enable"), -1, 1, &v);
        }
        eventcontext_end();
        eventcontext_set(before);
    }
    if (enable) {
        // Comes after the attribute change, so the parameter is already enabled when learning
        // starts and its name is looked up for the focus.
        params::parameter_map_setlearnsource(p, source, 1);
        if (params::pmap_record *r = record_of(x))
            params::pmap_set_focus_by_name(r, params::object_parameter_getlongname(p, box));
    } else if (x->ismappingenabled && x->canvas) {
        x->canvas->mappingFocusBox = nullptr;
        repaint_overlay(x);
    }
}

// The one selected box, when exactly one is selected.
void *selected_box(V *x) {
    long n = 0;
    atom *a = nullptr;
    void *box = nullptr;
    if (object_attr_getvalueof(x, S("selectedboxes"), &n, &a) == KIV_ERR_NONE && n == 1 && a[0].tag == atomtype_obj)
        box = atom_getobj(&a[0]);
    // The atoms are this function's to free, including when the count is not 1 and no box is taken
    // from them.
    if (a) sysmem_freeptr(a);
    return box;
}

// ---- commands ----

void *command_learn(V *x, symbol *name, void *, void *, void *) {
    // Toggles learning by the command's bit: while the mode is 1, "midimap" asks for 0 (off) and
    // "keymap" asks for 1 (on), as 1 & 2 is 0. The view's own mode is not written here but in
    // m_mappingenabled.
    jpatcher *p = view_patcher(x);
    if (!p) return nullptr;
    const bool midi = name == S("midimap");
    const long bit = midi ? 1 : 2;
    params::parameter_map_setlearnsource(p, S(midi ? "midi" : "key"), (x->ismappingenabled & bit) ? 0 : 1);
    return nullptr;
}
// Returns 1 whatever the mode, so the command stays available for switching on and off; only its
// state mark changes.
long enabler_learn(V *x, symbol *name) {
    const long bit = name == S("midimap") ? 1 : 2;
    jmenu_command_setstate(name, (x->ismappingenabled & bit) ? 1 : 0);
    return 1;
}

// Acts only with exactly one box selected. Whether it can be mapped is checked in
// enable_for_mapping.
void *command_enablefor(V *x, symbol *name, void *, void *, void *) {
    if (void *box = selected_box(x))
        enable_for_mapping(x, S(name == S("enablemidimapping") ? "midi" : "key"), box, 1);
    return nullptr;
}
long enabler_enablefor(V *x, symbol *) {
    void *box = selected_box(x);
    return box && mappable(x, box) ? 1 : 0;
}

// 0 stands for no patcher or no context box as well as for whatever box gives that state.
long ctx_state(V *x) {
    jpatcher *p = view_patcher(x);
    return p && x->mapping_ctx_box ? params::parameter_map_boxstate(p, x->mapping_ctx_box) : 0;
}

// Shared by the command and its enabler, so both refuse under the same conditions: a canvas, a
// source being learned and a mappable context box.
bool ctx_ready(V *x) { return x->canvas && learn_source(x) && x->mapping_ctx_box && mappable(x, x->mapping_ctx_box); }

void *command_enableformapping(V *x, symbol *, void *, void *, void *) {
    if (!ctx_ready(x)) return nullptr;
    // State 3 turns mapping off for the box; any other state turns it on. The enabler offers the
    // command only in states 2 and 3.
    enable_for_mapping(x, learn_source(x), x->mapping_ctx_box, ctx_state(x) == 3 ? 0 : 1);
    return nullptr;
}
long enabler_enableformapping(V *x, symbol *name) {
    if (!ctx_ready(x)) return 0;
    const long state = ctx_state(x);
    jmenu_command_settext(name, state == 3 ? "Disable for Mapping" : "Enable for Mapping");
    return state == 2 || state == 3 ? 1 : 0;
}

// Needs learning to be on, since the source being learned selects which mapping goes. A box
// without a parameter name is ignored.
void *command_deletemapping(V *x, symbol *, void *, void *, void *) {
    jpatcher *p = view_patcher(x);
    symbol *source = learn_source(x);
    if (!p || !x->canvas || !source || !x->mapping_ctx_box) return nullptr;
    if (symbol *name = params::object_parameter_getlongname(p, x->mapping_ctx_box))
        params::parameter_map_removemapping(p, source, name);
    return nullptr;
}
// Stricter than the command: the box must also be mappable and have a mapping for the current
// source, so one that is mapped only to "key" gives 0 while "midi" is learned.
long enabler_deletemapping(V *x, symbol *) {
    jpatcher *p = view_patcher(x);
    symbol *source = learn_source(x);
    if (!p || !x->canvas || !source || !x->mapping_ctx_box || !mappable(x, x->mapping_ctx_box)) return 0;
    symbol *name = params::object_parameter_getlongname(p, x->mapping_ctx_box);
    return name && params::parameter_map_hasmapping(p, source, name) ? 1 : 0;
}

}  // namespace

void view_mapping_install(class_record *c) {
    class_addmethod(c, M(&m_mappingenabled), "mappingenabled", atomtype_cant, 0);
    class_addmethod(c, M(&m_getlearningfocusbox), "getlearningfocusbox", atomtype_cant, 0);
    class_addmethod(c, M(&m_setlearningfocusbox), "setlearningfocusbox", atomtype_cant, 0);
    class_addmethod(c, M(&m_repaintlearningfocusbox), "repaintlearningfocusbox", atomtype_cant, 0);
    // Each pair of names shares its functions, which tell the commands apart by the name they
    // receive. A third name added here would be treated as the "key" case.
    for (const char *name : {"midimap", "keymap"}) class_addcommand(c, M(&command_learn), M(&enabler_learn), nullptr, S(name));
    for (const char *name : {"enablemidimapping", "enablekeymapping"})
        class_addcommand(c, M(&command_enablefor), M(&enabler_enablefor), nullptr, S(name));
    class_addcommand(c, M(&command_enableformapping), M(&enabler_enableformapping), nullptr, S("enableformapping"));
    class_addcommand(c, M(&command_deletemapping), M(&enabler_deletemapping), nullptr, S("deletemapping"));
}

}  // namespace kiv::views
