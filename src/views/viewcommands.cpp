// The view's side of menu and toolbar commands: how a command reaches the
// view's owner or the view's own action, the enablers of the edit commands,
// encapsulation, the reference command's text, the parent-patcher menu, and
// the coalesced refresh of toolbar and menu states. Main thread only.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/alerts.h"
#include "boxes/undo.h"
#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kiv/attrstate.h"
#include "kiv/clipboard.h"
#include "kiv/jmenu.h"
#include "kiv/jpatcher.h"
#include "kiv/kiv.h"
#include "kiv/obex.h"
#include "kiv/patcherview.h"
#include "kiv/class.h"
#include "kiv/sysmem.h"
#include "objects/colorpanel.h"
#include "patcher/loading.h"
#include "patcher/patcherqueries.h"
#include "shell/shell_internal.h"
#include "shell/toplevelwindow.h"
#include "views/canvas/boxcomponent.h"
#include "views/canvas/patchercomponent.h"
#include "views/canvas/textfieldcomponent.h"
#include "views/drawercontroller.h"
#include "views/frame.h"
#include "views/toolbar.h"
#include "views/viewinternal.h"

namespace kiv::views {

namespace {

using V = t_patcherview;

symbol *S(const char *s) { return gensym(s); }
void *R(long v) { return reinterpret_cast<void *>(intptr_t(v)); }
bool usable(void *o) { return o && object_is_valid(o); }
bool has_method(void *o, symbol *name) { return usable(o) && zgetfn(o, name); }

// Commands that act on the window's root view (the sidebar tabs) rather than
// on the view that received them: flag 1.
long command_flags(symbol *s) {
    static const std::unordered_map<symbol *, long> table = {{S("showmappings"), 1}, {S("showsidebarsearch"), 1},
                                                              {S("showsnapshots"), 1}, {S("showreference"), 1},
                                                              {S("showlessons"), 1}};
    auto it = table.find(s);
    return it == table.end() ? 0 : it->second;
}

V *command_target(V *x, symbol *s) {
    if (command_flags(s) & 1)
        if (V *r = root_view(x)) return r;
    return x;
}

bool transaction_open(V *x) {
    jpatcher *p = view_patcher(x);
    auto *c = p ? static_cast<jpatchercontroller *>(p->controller) : nullptr;
    return c && object_is_valid(c) && c->open;
}

// The owner's `activeview` while it answers for the view (owners without the
// attribute are left alone).
void set_activeview(void *owner, V *v) {
    if (object_attr_get(owner, S("activeview"))) object_attr_setobj(owner, S("activeview"), v);
}

// A result atom read as a number: a symbol must spell an integer.
long result_number(const atom &a) {
    if (a.tag == atomtype_long) return long(atom_getlong(&a));
    if (a.tag == atomtype_float) return long(atom_getfloat(&a));
    if (a.tag == atomtype_sym && a.value.s) {
        long long n = 0;
        char tail = 0;
        if (std::sscanf(a.value.s->name, "%lld%c", &n, &tail) == 1) return long(n);
        object_error(nullptr, "%s: bad number", a.value.s->name);
    }
    return 0;
}

bool debugger_holds() { return alert_hooks().debugger_holds && alert_hooks().debugger_holds(); }

// ---- focus and the interactive box ------------------------------------------------------------------------

// The keyboard focus lies outside this canvas: on a text editor that is no
// box's text field, or on a component that is not the canvas or inside it.
bool focus_elsewhere(V *x) {
    juce::Component *f = juce::Component::getCurrentlyFocusedComponent();
    if (!f || !x->canvas) return false;
    const bool inside = f == x->canvas || x->canvas->isParentOf(f);
    if (dynamic_cast<juce::TextEditor *>(f) && !f->findParentComponentOfClass<TextfieldComponent>()) return true;
    return !inside && !claims_canvas(*f, x->canvas);
}

BoxComponent *interactive_box(V *x) {
    BoxComponent *b = x->canvas ? x->canvas->focusedBoxComponent() : nullptr;
    if (!b) return nullptr;
    return x->locked || b->continuousFocus() ? b : nullptr;
}

// Asks the interactive box whether it takes the command c; true when the
// question counts as handled (*answer then holds the box's answer). A locked
// view without one answers for every command except those of the shipped
// "readonlypatcher" group (Copy, Select All), which go on to the selection.
bool ask_interactive(V *x, const char *c, long *answer, const char *command = nullptr) {
    *answer = 0;
    BoxComponent *bc = interactive_box(x);
    if (!bc) return x->locked != 0 && !(command && toolbar_command_in_group("readonlypatcher", S(command)));
    jbox *b = bc->getBox();
    void *o = b ? jbox_get_object(b) : nullptr;
    if (!usable(o)) o = b;
    if (has_method(o, S("menuitem_enable")))
        *answer = long(reinterpret_cast<intptr_t>(object_method(o, S("menuitem_enable"), S(c))));
    else
        *answer = has_method(o, S(c)) ? 1 : 0;
    return true;
}

bool editing_text(V *x) { return x->canvas && x->canvas->getEditingBox(); }

bool edited_text_has_selection(V *x) {
    BoxComponent *b = x->canvas ? x->canvas->getEditingBox() : nullptr;
    TextfieldComponent *tf = b ? b->getTextfieldComponent() : nullptr;
    juce::TextEditor *ed = tf ? tf->getEditor() : nullptr;
    return ed && !ed->getHighlightedRegion().isEmpty();
}

long selected_boxes(V *x) { return x->canvas ? x->canvas->getSelectedBoxSet().getNumSelected() : 0; }

// ---- the edit commands' enablers --------------------------------------------------------------------------

long enabler_paste(V *x, symbol *) {
    if (!x->canvas || focus_elsewhere(x)) return 0;
    const long kinds = clipboard_getdatatypes();
    if (editing_text(x)) return (kinds & 5) == 1;
    long answer = 0;
    if (ask_interactive(x, "bpaste", &answer)) return answer;
    return kinds & 6;
}

long enabler_copycut(V *x, symbol *name) {
    const bool cut = name == S("cut");
    if (!x->canvas || focus_elsewhere(x) || (cut && debugger_holds())) return 0;
    if (editing_text(x)) return edited_text_has_selection(x);
    long answer = 0;
    if (ask_interactive(x, cut ? "bcut" : "bcopy", &answer, name->name)) return answer;
    return selected_boxes(x);
}

long enabler_copycompressed(V *x, symbol *) {
    if (!x->canvas || focus_elsewhere(x)) return 0;
    if (editing_text(x)) return edited_text_has_selection(x);
    long answer = 0;
    if (ask_interactive(x, "copycompressed", &answer)) return 0;
    return selected_boxes(x);
}

long enabler_dup(V *x, symbol *) {
    if (editing_text(x)) return 1;
    // A locked patcher duplicates nothing (Copy alone stays on there).
    if (x->locked) return 0;
    return enabler_copycut(x, S("copy"));
}

long enabler_clr(V *x, symbol *) {
    if (!x->canvas || debugger_holds()) return 0;
    if (editing_text(x)) return 1;
    long answer = 0;
    if (ask_interactive(x, "bclear", &answer)) return answer;
    return selected_boxes(x) > 0 || x->canvas->getSelectedPatchlineSet().getNumSelected() > 0;
}

// Their actions: the canvas routes them (to an edited text, a focused box or
// the patcher's controller).
void *command_edit(V *x, symbol *name, void *, void *, void *) {
    if (!x->canvas) return nullptr;
    if (name == S("cut")) x->canvas->cut();
    else if (name == S("copy")) x->canvas->copy(false);
    else if (name == S("copycompressed")) x->canvas->copy(true);
    else if (name == S("paste")) x->canvas->paste(false);
    else if (name == S("contextualpaste")) x->canvas->paste(true);
    else if (name == S("dup")) x->canvas->duplicate();
    else if (name == S("clr")) x->canvas->deleteSelection();
    return nullptr;
}

// ---- encapsulation ----------------------------------------------------------------------------------------

std::vector<atom> selection_atoms(V *x) {
    std::vector<atom> out;
    if (!x->canvas) return out;
    for (SelectableComponent *item : x->canvas->getSelectedBoxSet().items()) {
        atom a;
        atom_setobj(&a, item->getModelObject());
        out.push_back(a);
    }
    return out;
}

void *command_encapsulate(V *x, symbol *name, void *, void *, void *) {
    jpatcher *p = view_patcher(x);
    void *c = p ? p->controller : nullptr;
    std::vector<atom> boxes = selection_atoms(x);
    if (!c || !x->canvas || x->canvas->isLocked() || boxes.empty()) return nullptr;
    x->canvas->endEditing();
    jpatchercontroller_setpatcherview(c, x);
    object_method_typed(c, name, long(boxes.size()), boxes.data(), nullptr);
    jpatchercontroller_setpatcherview(c, nullptr);
    return nullptr;
}

long enabler_encapsulate(V *x, symbol *name) {
    if (!x->canvas || x->canvas->isLocked() || editing_text(x) || debugger_holds()) return 0;
    const long n = selected_boxes(x);
    if (name == S("encapsulate")) return n > 0;
    if (n != 1) return 0;
    auto *b = static_cast<jbox *>(x->canvas->getSelectedBoxSet().items().front()->getModelObject());
    void *o = b ? jbox_get_object(b) : nullptr;
    void *sub = usable(o) && zgetfn(o, S("subpatcher")) ? object_method(o, S("subpatcher"), R(0), nullptr) : nullptr;
    return usable(sub) && object_classname(sub) == S("jpatcher");
}

// ---- cord routing from the Arrange menu ------------------------------------------------------------------

// The cords Route Patch Cords works on: the selected cords, and every cord
// that joins two selected boxes (each once).
std::vector<atom> cords_to_route(V *x) {
    std::vector<atom> out;
    jpatcher *p = view_patcher(x);
    if (!x->canvas || !p) return out;
    std::vector<void *> cords;
    long n = 0;
    atom *av = nullptr;
    if (x->canvas->selectedLines(&n, &av) == 0 && av) {
        for (long i = 0; i < n; i++)
            if (av[i].tag == atomtype_obj) cords.push_back(av[i].value.o);
    }
    if (av) sysmem_freeptr(av);
    std::vector<void *> boxes;
    for (SelectableComponent *item : x->canvas->getSelectedBoxSet().items()) boxes.push_back(item->getModelObject());
    auto selected = [&](void *b) { return std::find(boxes.begin(), boxes.end(), b) != boxes.end(); };
    if (boxes.size() > 1)
        for (void *l = jpatcher_get_firstline(p); l; l = jpatchline_get_nextline(l))
            if (selected(jpatchline_get_box1(l)) && selected(jpatchline_get_box2(l)) &&
                std::find(cords.begin(), cords.end(), l) == cords.end())
                cords.push_back(l);
    for (void *l : cords) {
        atom a;
        atom_setobj(&a, l);
        out.push_back(a);
    }
    return out;
}

// Route Patch Cords: each cord takes a path around the boxes in its way (one undo step).
void *command_routecords(V *x, symbol *, void *, void *, void *) {
    jpatcher *p = view_patcher(x);
    void *c = p ? p->controller : nullptr;
    std::vector<atom> cords = cords_to_route(x);
    if (!c || !x->canvas || x->canvas->isLocked() || cords.empty()) return nullptr;
    jpatchercontroller_setpatcherview(c, x);
    object_method_typed(c, S("route"), long(cords.size()), cords.data(), nullptr);
    jpatchercontroller_setpatcherview(c, nullptr);
    return nullptr;
}
long enabler_routecords(V *x, symbol *) {
    if (!x->canvas || x->canvas->isLocked() || editing_text(x) || debugger_holds()) return 0;
    return cords_to_route(x).empty() ? 0 : 1;
}

// ---- arranging boxes from the Arrange menu ---------------------------------------------------------------

// The rectangle the view shows its boxes by.
symbol *shown_rect(V *x) { return S(patcherview_get_presentation(x) ? "presentation_rect" : "patching_rect"); }

// An arranging command can act on the selected boxes of an unlocked canvas
// whose text is not being edited.
bool can_arrange(V *x) { return x->canvas && !x->canvas->isLocked() && !editing_text(x) && !debugger_holds(); }

// The controller message of each arranging command, its mode (for the align
// and distribute families) and the fewest boxes it moves anything with.
struct Arrangement {
    const char *command, *message, *mode;
    long fewest;
};
const Arrangement *arrangement_of(symbol *s) {
    static const Arrangement table[] = {
        {"lineup", "alignboxes", nullptr, 2},
        {"align_left", "alignboxes_specific", "align_left", 2},
        {"align_center", "alignboxes_specific", "align_center", 2},
        {"align_right", "alignboxes_specific", "align_right", 2},
        {"align_top", "alignboxes_specific", "align_top", 2},
        {"align_middle", "alignboxes_specific", "align_middle", 2},
        {"align_bottom", "alignboxes_specific", "align_bottom", 2},
        {"distribute_horizontally", "distribute", "distribute_horizontally", 3},
        {"distribute_vertically", "distribute", "distribute_vertically", 3},
        {"fixwidth", "fixwidth", nullptr, 1},
        {"bfront", "bringtofront", nullptr, 1},
        {"back", "sendtoback", nullptr, 1},
        {"forward", "bringforward", nullptr, 1},
        {"backward", "sendbackward", nullptr, 1},
        {"includebg", "includebg", nullptr, 1},
        {"excludebg", "excludebg", nullptr, 1},
        {"setdefaults", nullptr, nullptr, 1},
        {"lineupconnections", nullptr, nullptr, 2},
    };
    for (const Arrangement &a : table)
        if (s == S(a.command)) return &a;
    return nullptr;
}

// The selected cords, for Align when no boxes are selected.
std::vector<atom> selected_cords(V *x) {
    std::vector<atom> out;
    long n = 0;
    atom *av = nullptr;
    if (x->canvas && x->canvas->selectedLines(&n, &av) == 0 && av)
        for (long i = 0; i < n; i++)
            if (av[i].tag == atomtype_obj) out.push_back(av[i]);
    if (av) sysmem_freeptr(av);
    return out;
}

// Each arranging command sends its controller message with the selected
// boxes: the controller makes the whole change one undo step, named after
// the command's menu item.
void *command_arrange(V *x, symbol *s, void *, void *, void *) {
    const Arrangement *a = arrangement_of(s);
    jpatcher *p = view_patcher(x);
    void *c = p ? p->controller : nullptr;
    if (!a || !c || !can_arrange(x)) return nullptr;
    std::vector<atom> boxes = selection_atoms(x);
    jpatchercontroller_setpatcherview(c, x);
    if (s == S("lineup") && boxes.size() < 2) {
        // Align with cords selected and no boxes straightens the cords.
        std::vector<atom> cords = selected_cords(x);
        if (!cords.empty()) object_method_typed(c, S("alignlines"), long(cords.size()), cords.data(), nullptr);
    } else if (long(boxes.size()) >= a->fewest) {
        if (s == S("setdefaults")) {
            jpatchercontroller_setdefaults(c, long(boxes.size()), boxes.data());
        } else if (s == S("lineupconnections")) {
            jpatchercontroller_lineupconnections(c, long(boxes.size()), boxes.data());
        } else {
            std::vector<atom> args;
            // The geometry messages take the rectangle first; the stacking ones only boxes.
            const bool geometry = a->mode || !std::strcmp(a->message, "alignboxes") ||
                                  !std::strcmp(a->message, "fixwidth");
            if (geometry) {
                atom r;
                atom_setsym(&r, shown_rect(x));
                args.push_back(r);
            }
            if (a->mode) {
                atom m;
                atom_setsym(&m, S(a->mode));
                args.push_back(m);
            }
            args.insert(args.end(), boxes.begin(), boxes.end());
            object_method_typed(c, S(a->message), long(args.size()), args.data(), nullptr);
        }
    }
    jpatchercontroller_setpatcherview(c, nullptr);
    return nullptr;
}
long enabler_arrange(V *x, symbol *s) {
    const Arrangement *a = arrangement_of(s);
    if (!a || !can_arrange(x)) return 0;
    if (selected_boxes(x) >= a->fewest) return 1;
    return s == S("lineup") && !selected_cords(x).empty() ? 1 : 0;
}

// Colors...: the Colors window, whose colour goes to the selected boxes and
// cords; it can act while a canvas in editing has a selection.
void *command_editcolors(V *x, symbol *, void *, void *, void *) {
    if (can_arrange(x)) colorpanel_show();
    return nullptr;
}
long enabler_editcolors(V *x, symbol *) {
    if (!can_arrange(x) || !colorpanel_get()) return 0;
    return selected_boxes(x) > 0 || x->canvas->getSelectedPatchlineSet().getNumSelected() > 0;
}

// Prototypes...: the palette of the classes that have prototypes.
void *command_showprototypes(V *x, symbol *, void *, void *, void *) { return protopalette_open(x); }
long enabler_showprototypes(V *x, symbol *) { return protopalette_enabled(x) && !debugger_holds() ? 1 : 0; }

// ---- find and image export from the menus ----------------------------------------------------------------

// Find: opens the find bar with the text it holds (a locked view does not search).
void *command_find(V *x, symbol *, void *, void *, void *) {
    char *text = nullptr;
    object_method(x, S("getfindtext"), &text);
    object_method(x, S("executefind"), text ? text : "");
    if (text) sysmem_freeptr(text);
    return nullptr;
}
long enabler_find(V *x, symbol *) { return x->canvas && !x->locked; }

// Export Image: the selection, or the whole patcher, into a PNG file that
// the save dialog names.
void *command_exportimage(V *x, symbol *, void *, void *, void *) {
    rect whole{0, 0, 0, 0};
    patcherview_exportimage(x, nullptr, 0, &whole);
    return nullptr;
}
long enabler_exportimage(V *x, symbol *) {
    jpatcher *p = view_patcher(x);
    return p && jpatcher_get_firstobject(p) ? 1 : 0;
}

// Save and Save As of a patcher window: its window saves the patcher under
// its file name, or asks for one (the owner of the view, when it has these
// commands, takes them first).
void *command_windsave(V *x, symbol *s, void *, void *, void *) {
    void *wind = object_method(x, S("getwind"));
    symbol *msg = s == S("windsaveas") ? S("saveas") : S("save");
    if (wind && object_is_valid(wind) && zgetfn(wind, msg)) object_method(wind, msg);
    return nullptr;
}
long enabler_windsave(V *x, symbol *) { return view_patcher(x) ? 1 : 0; }

// ---- transform_object and the reference command -----------------------------------------------------------

long enabler_transform(V *x, symbol *name) {
    if (!x->canvas || selected_boxes(x) == 0) {
        jmenu_command_invalidate(name, nullptr, nullptr);
        return 0;
    }
    symbol *cls = nullptr;
    for (SelectableComponent *item : x->canvas->getSelectedBoxSet().items()) {
        auto *b = static_cast<jbox *>(item->getModelObject());
        void *o = b ? jbox_get_object(b) : nullptr;
        symbol *c = usable(o) ? object_classname(o) : nullptr;
        if (cls && c != cls) return 0;
        cls = c;
    }
    jmenu_command_invalidate(name, nullptr, x);
    return 1;
}
// The view's table of transforms is empty: nothing to apply.
void *command_transform(V *, symbol *, void *, void *, void *) { return nullptr; }

// The reference command's menu text and whether it is enabled.
void *m_reference_enable(V *x, symbol *command) {
    const char *label = "Reference";
    if (!command) command = S("reference");
    long answer = 0;
    std::string text = label;
    if (selected_boxes(x) == 1) {
        auto *b = static_cast<jbox *>(x->canvas->getSelectedBoxSet().items().front()->getModelObject());
        void *o = b ? jbox_get_object(b) : nullptr;
        symbol *name = usable(o) ? object_classname(o) : nullptr;
        jpatcher *p = view_patcher(x);
        const bool ordinary = !p || !p->classnamespace || p->classnamespace == S("box");
        if (ordinary || command == S("reference")) {
            if (name && name->name[0])
                text = std::string("Open ") + name->name + " " + label;
            else
                text = std::string(label) + " for Selected Object";
            answer = 1;
        }
    }
    jmenu_command_settext(command, text.c_str());
    return R(answer);
}

// ---- menus ------------------------------------------------------------------------------------------------

// A patcher's name for the parent menu: its name, else its title, without
// any enclosing bracket pairs.
std::string parent_text(jpatcher *p) {
    symbol *name = jpatcher_get_name(p);
    if (!name || !name->name[0]) name = jpatcher_get_title(p);
    std::string t = name ? name->name : "";
    while (t.size() >= 2 && t.front() == '[') t = t.substr(1, t.size() - 2);
    if (t == "[") t.clear();
    return t;
}

void *m_listparents(V *x, t_menu *menu, t_command *command) {
    jpatcher *p = view_patcher(x);
    if (!menu || !p) return nullptr;
    std::vector<jpatcher *> chain;
    for (jpatcher *q = as_patcher(jpatcher_get_parentpatcher(p)); q; q = as_patcher(jpatcher_get_parentpatcher(q)))
        chain.insert(chain.begin(), q);
    if (chain.empty()) {
        const long id = jmenu_additem(menu, nullptr, "Parent");
        if (t_jmenuitem *item = jmenuitem_lookup(id)) jmenu_enableposition(menu, item->position, 0);
        return nullptr;
    }
    for (size_t i = 0; i < chain.size(); i++) {
        const long id = jmenu_additem(menu, nullptr, parent_text(chain[i]).c_str());
        t_jmenuitem *item = jmenuitem_lookup(id);
        if (!item) continue;
        item->command = command;
        item->data = int64_t(chain.size() - 1 - i);  // 0 for the direct parent
        jmenu_enableposition(menu, item->position, 1);
    }
    return nullptr;
}

// One enabled command item per help name of the box.
void *m_listboxgeneralhelp(V *, void *, void *box, t_menu *menu, t_command *command) {
    if (!box || !menu) return nullptr;
    long count = 0;
    symbol **names = nullptr;
    nametab_helpnames_collect(box, &count, menu, &names);
    for (long i = 0; i < count && names; i++) {
        const long id = jmenu_additem(menu, nullptr, names[i] ? names[i]->name : "");
        if (t_jmenuitem *item = jmenuitem_lookup(id)) {
            item->command = command;
            jmenu_enableposition(menu, item->position, 1);
        }
    }
    if (names) sysmem_freeptr(names);
    return nullptr;
}

void *m_popupmenu(V *x, t_menu *menu, long px, long py) {
    if (!menu) return nullptr;
    void *window = has_method(x->holder, S("getwind")) ? object_method(x->holder, S("getwind")) : nullptr;
    return R(jmenu_popup(menu, window ? window : x, px, py, nullptr));
}

// ---- sidebar tabs -----------------------------------------------------------------------------------------

void *drawer_controller(V *r) {
    return r && r->drawercontroller && object_is_valid(r->drawercontroller) ? r->drawercontroller : nullptr;
}

// The tab t is the one the open drawer shows.
bool tab_showing(V *r, symbol *t) {
    void *dc = drawer_controller(r);
    return r->frame && r->frame->isDrawerOpen() && dc && object_attr_getsym(dc, S("activeviewname")) == t;
}

// A tab command's state: disabled without a window that can grow; checked
// while the drawer shows the tab.
long tab_state(V *x, symbol *command, symbol *t) {
    V *r = root_view(x);
    if (!r || !r->frame) return 0;
    void *window = has_method(r->holder, S("getwind")) ? object_method(r->holder, S("getwind")) : nullptr;
    if (!usable(window) || !object_attr_getlong(window, S("hasgrow"))) return 0;
    jmenu_command_setstate(command, tab_showing(r, t) ? 1 : 0);
    return 1;
}

// Shows the tab t, or closes the drawer when it shows t already.
void toggle_tab(V *x, symbol *t) {
    V *r = root_view(x);
    void *dc = drawer_controller(r);
    if (!r || !r->frame || !dc) return;
    if (tab_showing(r, t)) {
        r->frame->closeDrawer();
        object_notify(r, S("patcherdraweropen"), nullptr);
    } else if (t == S("Search")) {
        drawercontroller_opensearch(dc);
    } else if (t == S("Mappings")) {
        drawercontroller_openmappings(dc);
    } else if (t == S("Snapshots") || t == S("Reference") || t == S("Lessons")) {
        drawercontroller_tabclicked(dc, t);
    }
}

// The parameter hub of the view's top patcher, or null.
void *parameter_hub(V *x) {
    jpatcher *p = view_patcher(x);
    void *top = p ? jpatcher_get_toppatcher(p) : nullptr;
    void *hub = nullptr;
    if (!usable(top) || object_obex_lookup(top, S("_parameter_hub"), &hub) != KIV_ERR_NONE || !usable(hub))
        return nullptr;
    return hub;
}
// The parameter windows of the top patcher's hub: the hub makes its window on
// the first request and brings it forward after that.
void *command_parameterwindow(V *x, symbol *name, void *, void *, void *) {
    if (void *hub = parameter_hub(x))
        object_method(hub, name == S("showparameterbanks") ? S("showbankswindow") : S("show_window"));
    return nullptr;
}
bool has_parameter_hub(V *x) { return parameter_hub(x) != nullptr; }
// Banks exist only in a hub whose host is a device: the hub then counts at
// least its first bank.
bool has_parameter_banks(V *x) {
    void *hub = parameter_hub(x);
    return hub && zgetfn(hub, S("getbankcount")) &&
           reinterpret_cast<intptr_t>(object_method(hub, S("getbankcount"))) > 0;
}
// A greyed item says what makes it available; an enabled one shows its own label.
long labelled_state(symbol *command, bool enabled, const char *hint) {
    if (enabled)
        jmenu_command_invert(command, 0);
    else
        jmenu_command_settext(command, hint);
    return enabled ? 1 : 0;
}
long enabler_parameterwindow(V *x, symbol *name) {
    if (name == S("showparameterbanks"))
        return labelled_state(name, has_parameter_banks(x), "Parameter Banks (only in a device)");
    return labelled_state(name, has_parameter_hub(x), "Parameters (no parameters in this patcher)");
}

symbol *sidebar_tab(symbol *command) {
    if (command == S("showmappings")) return S("Mappings");
    if (command == S("showsnapshots")) return S("Snapshots");
    if (command == S("showreference")) return S("Reference");
    if (command == S("showlessons")) return S("Lessons");
    return S("Search");
}
void *command_sidebar(V *x, symbol *name, void *, void *, void *) {
    toggle_tab(x, sidebar_tab(name));
    return nullptr;
}
long enabler_sidebar(V *x, symbol *name) {
    if (name == S("showmappings")) {
        if (!has_parameter_hub(x)) return labelled_state(name, false, "Mappings (no parameters in this patcher)");
        jmenu_command_invert(name, 0);
        return tab_state(x, name, S("Mappings"));
    }
    return tab_state(x, name, sidebar_tab(name));
}

// ---- badges and progress over toolbar icons -----------------------------------------------------------------

void paint_badge(juce::Graphics &g, int w, int h, const char *colour) {
    const juce::Rectangle<float> circle(0.6f * float(w), 0.1f * float(h), 0.33f * float(w), 0.33f * float(w));
    g.setColour(theme_colour(colour));
    g.fillEllipse(circle);
    g.setColour(theme_colour("toolbar_background_active"));
    g.drawEllipse(circle, 1.0f);
}

void paint_progress(juce::Graphics &g, int w, int h, long percent) {
    const juce::Rectangle<float> bar(0.1f * float(w), 0.725f * float(h), 0.8f * float(w), 4.0f);
    g.setColour(juce::Colour(0xCC87CEEBu));
    g.fillRoundedRectangle(bar, 2.0f);
    g.setColour(juce::Colour(0xE600FFFFu));
    g.fillRoundedRectangle(bar.withWidth(bar.getWidth() * float(percent) / 100.0f), 2.0f);
}

long owner_percent(V *x, const char *question) {
    if (!has_method(x->owner, S(question))) return -1;
    return long(reinterpret_cast<intptr_t>(object_method(x->owner, S(question))));
}

// The plug-in scan's progress over the browser button: while the scan runs
// the button's caption is the scan's message; the caption it had before is
// put back when the scan ends.
void paint_plugin_scan(juce::Graphics &g, int w, int h) {
    static symbol *remembered = nullptr;
    static bool holding = false;
    void *k = S("kiv")->thing;
    if (!has_method(k, S("vstscan_getprogress"))) return;
    const long p = long(reinterpret_cast<intptr_t>(object_method(k, S("vstscan_getprogress"))));
    t_command *c = jcommand_lookup(S("browser_plugin"));
    if (p <= 98) {
        if (c && has_method(k, S("vstscan_gettooltip"))) {
            const auto *text = static_cast<const char *>(object_method(k, S("vstscan_gettooltip")));
            if (!holding) {
                remembered = c->caption;
                holding = true;
            }
            if (text) c->caption = S(text);
        }
        paint_progress(g, w, h, p);
    } else if (holding) {
        if (c) c->caption = remembered;
        remembered = nullptr;
        holding = false;
    }
}

// (command, draw, a value not read, graphics, width, height): the console's
// badge over the sidebar button while it has unread posts (red once an error
// came), and build progress bars the owner reports.
void *m_paintovericon(V *x, symbol *command, long draw, void *, juce::Graphics *g, long w, long h) {
    if (!draw || !g || !command) return nullptr;
    if (command == S("openkivwindowsidebar")) {
        V *r = root_view(x);
        if (!x->consoleHasNews || !r || !r->frame || tab_showing(r, S("Kiv"))) return nullptr;
        paint_badge(*g, int(w), int(h), x->consoleHasErrors ? "toolbar_badge" : "toolbar_enabled_off");
    } else if (command == S("koltremotebuild") || command == S("koltstatus")) {
        const long p = owner_percent(x, command == S("koltstatus") ? "getstatuspercent" : "getremotetargetpercent");
        if (p >= 0) paint_progress(*g, int(w), int(h), p);
    } else if (command == S("browser_plugin")) {
        paint_plugin_scan(*g, int(w), int(h));
    }
    return nullptr;
}

// ---- running commands -------------------------------------------------------------------------------------

// The New-box commands of the Object menu: "newbox_" and a box class name.
symbol *newbox_class(symbol *s) {
    static const char prefix[] = "newbox_";
    if (!s || std::strncmp(s->name, prefix, sizeof prefix - 1) != 0 || !s->name[sizeof prefix - 1]) return nullptr;
    return S(s->name + sizeof prefix - 1);
}

// Enabled in an unlocked, editable patcher for a box class that exists.
long enabler_newbox(V *x, symbol *cls) {
    jpatcher *p = view_patcher(x);
    if (!x->canvas || x->canvas->isLocked() || !p || jpatcher_get_noedit(p) || debugger_holds()) return 0;
    symbol *ns = p->classnamespace ? p->classnamespace : S("box");
    return cls == S("newobj") || class_findbyname(ns, cls) ? 1 : 0;
}

// Places a new box of the class where the canvas puts boxes made from a menu;
// an object, message or comment box opens for typing.
void command_newbox(V *x, symbol *cls) {
    if (!enabler_newbox(x, cls)) return;
    jgraphics_point at = x->canvas->newBoxPoint();
    atom a;
    atom_setsym(&a, cls);
    patcherview_insertobj(x, 1, &a, &at);
}

// A command sent to the view: its owner answers first (with `activeview` set
// to the view it acts for); when it has no such method or answers 0, the
// view's own action runs. Refused while the patcher's controller is in the
// middle of a transaction.
void *run_command(V *x, symbol *s, long ac, atom *av, atom *rv) {
    if (!s || transaction_open(x)) return nullptr;
    if (symbol *cls = newbox_class(s)) {
        command_newbox(x, cls);
        schedule_command_refresh(x);
        return nullptr;
    }
    V *t = command_target(x, s);
    long number = 0;
    bool called = false;
    if (void *owner = t->owner; has_method(owner, s)) {
        atom result;
        atom_setlong(&result, 1);
        set_activeview(owner, t);
        called = object_method_typed(owner, s, ac, av, &result) == KIV_ERR_NONE;
        set_activeview(owner, nullptr);
        // A method that leaves the result alone answers the initial 1.
        if (called) number = result.tag == atomtype_nothing ? 1 : result_number(result);
    }
    void *answer = nullptr;
    if (!called || number == 0) {
        method fn = nullptr;
        if (object_getcommand(t, s, &fn) == KIV_ERR_NONE && fn)
            answer = object_handlecommand(t, s, R(ac), av, rv);
        else if (jpatcher *p = view_patcher(t); !called && p && zgetfn(p, s)) {
            // A patcher message sent through its view; the patcher's saved view stays.
            void *before = p->saveview;
            object_method_typed(p, s, ac, av, nullptr);
            p->saveview = before;
        }
    }
    schedule_command_refresh(t);
    return answer;
}

// The message form of every view command.
void *m_command_handler(V *x, symbol *s, long ac, atom *av, atom *rv) { return run_command(x, s, ac, av, rv); }

// `command name args...` and any other message.
void *m_command(V *x, symbol *, long ac, atom *av) {
    if (ac < 1 || !av || av[0].tag != atomtype_sym) return nullptr;
    return run_command(x, av[0].value.s, ac - 1, av + 1, nullptr);
}
void *m_anything(V *x, symbol *s, long ac, atom *av) { return run_command(x, s, ac, av, nullptr); }

void *m_updatecommand(V *x, symbol *s) {
    if (symbol *cls = newbox_class(s)) return R(enabler_newbox(x, cls));
    V *t = command_target(x, s);
    if (void *owner = t->owner; has_method(owner, S("updatecommand"))) {
        long handled = 0;
        set_activeview(owner, t);
        void *r = object_method(owner, S("updatecommand"), s, &handled);
        set_activeview(owner, nullptr);
        if (handled) return r;
    }
    return R(object_commandenabled(t, s));
}

void *m_commandupdate(V *x) {
    schedule_command_refresh(x);
    return nullptr;
}

}  // namespace

void claim_canvas(juce::Component &c, const juce::Component *canvas) {
    if (canvas)
        c.getProperties().set("claimscanvas", juce::int64(reinterpret_cast<intptr_t>(canvas)));
    else
        c.getProperties().remove("claimscanvas");
}
bool claims_canvas(const juce::Component &c, const juce::Component *canvas) {
    const juce::var *v = c.getProperties().getVarPointer("claimscanvas");
    return canvas && v && juce::int64(*v) == juce::int64(reinterpret_cast<intptr_t>(canvas));
}

void view_commands_install(class_record *c) {
    auto add = [c](method m, const char *name, long type = atomtype_cant) { class_addmethod(c, m, name, type, 0); };
    add(as_method(&m_command), "command", atomtype_gimme);
    add(as_method(&m_anything), "anything", atomtype_gimme);
    add(as_method(&m_updatecommand), "updatecommand");
    add(as_method(&m_commandupdate), "commandupdate");
    add(as_method(&m_reference_enable), "reference_enable");
    add(as_method(&m_listparents), "listparents");
    add(as_method(&m_popupmenu), "popupmenu");
    add(as_method(&m_paintovericon), "paintovericon");
    add(as_method(&m_listboxgeneralhelp), "listboxgeneralhelp");

    const method handler = as_method(&m_command_handler);
    auto command = [&](const char *name, auto action, auto enabler) {
        class_addcommand(c, as_method(action), as_method(enabler), handler, S(name));
    };
    for (const char *name : {"cut", "copy"}) command(name, &command_edit, &enabler_copycut);
    command("copycompressed", &command_edit, &enabler_copycompressed);
    command("paste", &command_edit, &enabler_paste);
    command("contextualpaste", &command_edit, &enabler_paste);
    command("dup", &command_edit, &enabler_dup);
    command("clr", &command_edit, &enabler_clr);
    command("encapsulate", &command_encapsulate, &enabler_encapsulate);
    command("deencapsulate", &command_encapsulate, &enabler_encapsulate);
    command("transform_object", &command_transform, &enabler_transform);
    command("find", &command_find, &enabler_find);
    for (const char *name : {"showsidebarsearch", "showmappings", "showsnapshots", "showreference", "showlessons"})
        command(name, &command_sidebar, &enabler_sidebar);
    for (const char *name : {"showparameters", "showparameterbanks"})
        command(name, &command_parameterwindow, &enabler_parameterwindow);
    command("exportimage", &command_exportimage, &enabler_exportimage);
    command("routecords", &command_routecords, &enabler_routecords);
    for (const char *name : {"lineup", "align_left", "align_center", "align_right", "align_top", "align_middle",
                             "align_bottom", "distribute_horizontally", "distribute_vertically", "fixwidth", "bfront",
                             "back", "forward", "backward", "includebg", "excludebg", "setdefaults",
                             "lineupconnections"})
        command(name, &command_arrange, &enabler_arrange);
    command("editcolors", &command_editcolors, &enabler_editcolors);
    command("showprototypes", &command_showprototypes, &enabler_showprototypes);
    for (const char *name : {"windsave", "windsaveas"}) command(name, &command_windsave, &enabler_windsave);
}

// The command refresh (task of the view's `commandUpdater`): the frame's
// toolbar item states, then one asynchronous update of the window's menu bar.
void command_refresh_task(t_patcherview *x, void *) {
    x->commandRefreshesRun++;
    t_patcherview *v = x->frame ? x : root_view(x);
    if (!v || !v->frame) return;
    v->frame->updateToolbarItemStates();
    // A menu the bar is building now is brought up to date by the bar itself.
    if (auto *w = dynamic_cast<kiv::shell::KivTopLevelWindow *>(v->frame->getTopLevelComponent()))
        if (kiv::shell::KivMenuModel *m = w->menuModel(); m && !m->isBuildingMenu()) m->menuItemsChanged();
}

}  // namespace kiv::views
