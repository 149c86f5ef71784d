// The modify and inlet menus of a box: built from the interface's menu
// definitions, filled by asking the view to enumerate each command's items
// for the box, shown modally, and the chosen item sent back as a message.
// While the modify menu is open, item highlights reach the view as
// "enumitemtrack". The box may go away while a menu is open (a message sent
// by the choice may free it): it is held through its component's safe pointer
// and nothing is sent for a box that went. Main thread only.
#include "views/canvas/boxmenus.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "boxes/undo.h"
#include "graphics/graphics.h"
#include "graphics/themes.h"
#include "kernel/kernel.h"
#include "kiv/attribute.h"
#include "kiv/dicthelpers.h"
#include "kiv/dictionary.h"
#include "kiv/hashtab.h"
#include "kiv/jmenu.h"
#include "kiv/kiv.h"
#include "kiv/obex.h"
#include "kiv/sysmem.h"
#include "kernel/class_internal.h"
#include "patcher/model.h"
#include "shell/lookandfeel.h"
#include "shell/popupmenu.h"
#include "shell/shell_internal.h"
#include "views/canvas/boxcomponent.h"
#include "views/canvas/patchercomponent.h"
#include "views/patcherview.h"
#include "os/utf8string.h"

namespace kiv::views {

namespace {

constexpr long k_header_flag = 0x200;
constexpr long k_fills_itself_flag = 0x2000;
constexpr long k_first_free_number = 100;
constexpr long k_first_inlet_number = 500;

// What one enumeration handed back.
struct Enumeration {
    long count = 0;
    symbol **items = nullptr;
    jgraphics_surface **icons = nullptr;
    void **drawables = nullptr;
    void *value = nullptr;
    char keep = 0;
};

// One open box menu.
struct Opening {
    juce::Component::SafePointer<BoxComponent> component;
    jbox *box = nullptr;
    void *view = nullptr;
    jpatcher *patcher = nullptr;
    t_menu *definition = nullptr;
    t_jpopupmenu *menu = nullptr;
    hashtab *values = nullptr;
    std::vector<std::pair<long, t_command *>> numbers;  // item number -> command
    t_command *tracked = nullptr;
    long trackedId = 0;

    t_command *commandOf(long n) const {
        for (auto &[number, command] : numbers)
            if (number == n) return command;
        return nullptr;
    }
    bool alive() const { return component != nullptr && box != nullptr; }
};

Opening *g_open = nullptr;

// Numbers given to self-filling and submenu commands, kept per item of the
// definition so that a command keeps its number from one opening to the next.
std::unordered_map<t_jmenuitem *, long> &kept_numbers() {
    static std::unordered_map<t_jmenuitem *, long> numbers;
    return numbers;
}

// Sends a message with pointer arguments to the view when its class has a
// method of that name, else to the view's patcher when that has one, with
// the patcher's active view set to the view during the call (the way the view
// passes on the messages it does not know itself).
void *to_view(void *view, jpatcher *patcher, symbol *s, void *a = nullptr, void *b = nullptr, void *c = nullptr,
              void *d = nullptr, void *e = nullptr, void *f = nullptr, void *g = nullptr, void *h = nullptr) {
    if (!s || s == gensym("")) return nullptr;
    if (view && object_is_valid(view) && zgetfn(view, s)) return object_method(view, s, a, b, c, d, e, f, g, h);
    if (patcher && zgetfn(patcher, s)) {
        void *before = patcher->saveview;
        patcher->saveview = view;
        void *r = object_method(patcher, s, a, b, c, d, e, f, g, h);
        patcher->saveview = before;
        return r;
    }
    return nullptr;
}

// The enumerator's arrays are freed here unless it keeps them; only blocks
// of the kernel allocator are freed (an array of static storage is left).
void free_enumeration(Enumeration &en) {
    if (en.keep) return;
    for (void *p : {static_cast<void *>(en.items), static_cast<void *>(en.icons), static_cast<void *>(en.drawables)})
        if (p && sysmem_ptrsize(p) > 0) sysmem_freeptr(p);
    en.items = nullptr, en.icons = nullptr, en.drawables = nullptr;
}

Enumeration enumerate(Opening &o, t_command *command) {
    Enumeration en;
    to_view(o.view, o.patcher, command->enummsg, command->enummsg, o.box, &en.count, &en.items, &en.icons,
            &en.drawables, &en.value, &en.keep);
    if (en.count < 0 || !en.items) en.count = 0;
    return en;
}

symbol *value_symbol_at(void *value, long j) {
    if (!value || !object_is_valid(value)) return nullptr;
    long ac = 0;
    atom *av = nullptr;
    if (object_classname(value) != gensym("atomarray")) return nullptr;
    if (atomarray_getatoms(static_cast<atomarray *>(value), &ac, &av) != KIV_ERR_NONE || j >= ac) return nullptr;
    return atom_gettype(av + j) == atomtype_sym ? atom_getsym(av + j) : nullptr;
}

jrgba header_colour(t_command *command, bool *found) {
    jrgba c{0, 0, 0, 1};
    std::string name = std::string(command && command->message ? command->message->name : "") + "_header";
    t_jcolor *tc = jcolor_lookup(gensym(name.c_str()));
    *found = tc && tc->on[3] != 0;
    if (*found) c = jrgba{tc->on[0], tc->on[1], tc->on[2], tc->on[3]};
    return c;
}

void add_header(t_jpopupmenu *menu, const char *text, const jrgba *colour) {
    juce::PopupMenu::Item item(kiv::utf8_string(text ? text : ""));
    item.isSectionHeader = true;
    item.isEnabled = false;
    if (colour) item.colour = jrgba_to_juce(*colour);
    kiv::shell::jpopupmenu_juce(menu).addItem(std::move(item));
}

// Adds an enumeration's items to menu: separators, submenus between push and
// pop marks (titled from the value array), and items with ids j | (n |
// 0x4000) << 16, ticked for a leading "!".
void add_enumerated(t_jpopupmenu *menu, Enumeration &en, long n, t_command *command) {
    struct Level {
        t_jpopupmenu *menu;
        std::string title;
    };
    std::vector<Level> stack;
    t_jpopupmenu *current = menu;
    bool coloured = false;
    const jrgba colour = header_colour(command, &coloured);
    for (long j = 0; j < en.count; ++j) {
        symbol *s = en.items[j];
        const char *text = s ? s->name : "";
        if (std::strcmp(text, "-") == 0) {
            jpopupmenu_addseparator(current);
        } else if (std::strcmp(text, "##pushsubmenu##") == 0) {
            symbol *title = value_symbol_at(en.value, j);
            stack.push_back({current, title ? title->name : ""});
            current = jpopupmenu_create();
            jpopupmenu_setstandardstyle(current, 1, 0, 0);
            if (title) add_header(current, title->name, coloured ? &colour : nullptr);
        } else if (std::strcmp(text, "##popsubmenu##") == 0) {
            if (stack.empty()) continue;  // an unmatched pop is ignored
            Level up = stack.back();
            stack.pop_back();
            // Only a submenu with items of its own (beyond its header) is added.
            int own = 0;
            for (juce::PopupMenu::MenuItemIterator it(kiv::shell::jpopupmenu_juce(current)); it.next();)
                if (!it.getItem().isSectionHeader) ++own;
            if (own > 0) jpopupmenu_addsubmenu(up.menu, up.title.c_str(), current, 0);
            jpopupmenu_destroy(current);
            current = up.menu;
        } else {
            const bool ticked = text[0] == '!';
            jgraphics_surface *icon = en.icons ? en.icons[j] : nullptr;
            jpopupmenu_additem(current, boxmenu_enum_id(n, j), ticked ? text + 1 : text, nullptr, ticked ? 1 : 0, 0,
                               icon);
        }
    }
    while (!stack.empty()) {  // pushes left open: their items are dropped
        jpopupmenu_destroy(current);
        current = stack.back().menu;
        stack.pop_back();
    }
}

long item_number(t_jmenuitem *item, long position, long &nextFree) {
    t_command *c = item->command;
    if (c && (c->flags & (k_fills_itself_flag | JCOMMAND_OWNSUBMENU))) {
        auto &kept = kept_numbers();
        auto it = kept.find(item);
        if (it == kept.end()) it = kept.emplace(item, nextFree++).first;
        return it->second;
    }
    return position;
}

void build_modify(Opening &o) {
    t_jpopupmenu *menu = o.menu;
    jpopupmenu_setstandardstyle(menu, 1, 0, 0);
    if (jcolor_lookup(gensym("patcher_circle_fill")))
        kiv::shell::jpopupmenu_lookandfeel(menu).setColour(juce::PopupMenu::headerTextColourId,
                                                           kiv::themes::colour("patcher_circle_fill"));

    // Title: the class name the box (or its object) gives for menus.
    symbol *title = nullptr;
    void *object = jbox_get_object(o.box);
    if (zgetfn(o.box, gensym("getmenuclassname"))) object_method(o.box, gensym("getmenuclassname"), &title);
    else if (object && zgetfn(object, gensym("getmenuclassname")))
        object_method(object, gensym("getmenuclassname"), &title);
    if (!title) title = object ? object_classname(object) : object_classname(o.box);
    add_header(menu, title ? title->name : "", nullptr);

    object_obex_store(o.view, gensym("menu"), o.box);
    long nextFree = k_first_free_number;
    long position = 0;
    for (t_jmenuitem *item : *o.definition->items) {
        ++position;
        if (!item) continue;
        if (item->kind == 3) {
            jpopupmenu_addseparator(menu);
            continue;
        }
        t_command *c = item->command;
        if (!c) {
            post("item without a command index %d\n", int(position - 1));
            continue;
        }
        const long n = item_number(item, position, nextFree);
        o.numbers.emplace_back(n, c);
        if (!c->enummsg || c->enummsg == gensym("")) {
            object_obex_storesym(o.view, gensym("getname"), gensym(""));
            const long enabled = jcommand_updatestate(c, o.view);
            symbol *label = nullptr;
            object_obex_lookupsym(o.view, gensym("getname"), &label);
            const char *text = label && label != gensym("") ? label->name : (c->label ? c->label->name : "");
            if (c->flags & k_header_flag) add_header(menu, text, nullptr);
            else jpopupmenu_additem(menu, boxmenu_command_id(n), text, nullptr, c->checked ? 1 : 0, enabled == 0, nullptr);
        } else if (c->flags & k_fills_itself_flag) {
            to_view(o.view, o.patcher, c->enummsg, o.box, reinterpret_cast<void *>(boxmenu_enum_id(n, 0)), menu);
        } else {
            Enumeration en = enumerate(o, c);
            if (c->flags & JCOMMAND_OWNSUBMENU) {
                t_jpopupmenu *sub = jpopupmenu_create();
                jpopupmenu_setstandardstyle(sub, 1, 0, 0);
                add_enumerated(sub, en, n, c);
                if (kiv::shell::jpopupmenu_juce(sub).getNumItems() > 0)
                    jpopupmenu_addsubmenu(menu, c->label ? c->label->name : "", sub, 0);
                jpopupmenu_destroy(sub);
            } else {
                add_enumerated(menu, en, n, c);
            }
            free_enumeration(en);
            hashtab_store(o.values, c->message, en.value);
        }
    }
}

// The text of the item with exactly this id, searched depth first.
bool find_text(const juce::PopupMenu &menu, long id, std::string &out) {
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next();) {
        const juce::PopupMenu::Item &item = it.getItem();
        if (item.subMenu && find_text(*item.subMenu, id, out)) return true;
        if (!item.isSectionHeader && !item.isSeparator && item.itemID == id) {
            out = item.text.toStdString();
            return true;
        }
    }
    return false;
}

void dispatch(Opening &o, long id, long n) {
    t_command *c = o.commandOf(n);
    if (!c) {
        post("no menu item found %d %d\n", int(n), int(id & 0xFFFF));
        return;
    }
    if (!o.alive()) return;  // the box went while the menu was open
    std::string text;
    find_text(kiv::shell::jpopupmenu_juce(o.menu), id, text);
    void *value = nullptr;
    if (c->message) hashtab_lookup(o.values, c->message, &value);
    atom av[4];
    atom_setlong(av, id & 0xFFFF);
    atom_setsym(av + 1, gensym(text.c_str()));
    atom_setobj(av + 2, o.box);
    atom_setobj(av + 3, value);
    symbol *selector = c->message && c->message != gensym("") ? c->message : gensym("list");
    void *receiver = c->target == gensym("kiv") ? gensym("kiv")->thing : o.view;
    if (!receiver || !object_is_valid(receiver)) {
        object_warn(nullptr, "method %s called on invalid object", selector->name);
        return;
    }
    object_method_typed(receiver, selector, 4, av, nullptr);
}

void end_tracking(Opening &o, void *last) {
    if (!o.tracked) return;
    if (o.alive())
        to_view(o.view, o.patcher, gensym("enumitemtrack"), o.tracked->message, o.box, nullptr, nullptr, nullptr,
                nullptr, last);
    o.tracked = nullptr;
    o.trackedId = 0;
}

void shared_callback(void *, const char *text, int id, bool, bool, bool separator) {
    boxmenu_highlight(separator ? nullptr : text, id, 0, 0, false, nullptr);
}

struct Installed {
    explicit Installed(Opening *o) : previous(g_open) {
        g_open = o;
        kiv::shell::JPopupMenuCallback::shared().set(&shared_callback, nullptr);
    }
    ~Installed() {
        kiv::shell::JPopupMenuCallback::shared().set(nullptr, nullptr);
        g_open = previous;
    }
    Opening *previous;
};

void close_opening(Opening &o) {
    if (o.values) object_free(o.values);
    if (o.menu) jpopupmenu_destroy(o.menu);
    o.values = nullptr, o.menu = nullptr;
}

hashtab *new_values() {
    hashtab *h = hashtab_new(0);
    hashtab_flags(h, ownflag_notowned | ownflag_silent);
    return h;
}

}  // namespace

namespace {
BoxMenuShowFn g_show = nullptr;
}

void boxmenu_set_show(BoxMenuShowFn fn) { g_show = fn; }

void boxmenu_highlight(const char *text, long id, long a, long b, bool dismissed, void *last) {
    Opening *o = g_open;
    if (!o) return;
    if (!dismissed && id != 0 && id != 0x4734A34F && text && *text && (id & 0x40000000)) {
        const long n = (id >> 16) & ~0x4000L;
        if (t_command *c = o->commandOf(n)) {
            if (o->alive())
                to_view(o->view, o->patcher, gensym("enumitemtrack"), c->message, o->box, gensym(text),
                        reinterpret_cast<void *>(id & 0xFFFF), reinterpret_cast<void *>(a),
                        reinterpret_cast<void *>(b), last);
            o->tracked = c;
            o->trackedId = id;
            return;
        }
    }
    end_tracking(*o, last);
}

long box_modifymenu_open(BoxComponent *component, PatcherComponent *canvas) {
    if (!component || !canvas || !component->getBox()) return 0;
    t_menu *definition = jmenu_lookup(gensym("modifymenu"));
    if (!definition || !definition->items) return 0;
    Opening o;
    o.component = component;
    o.box = component->getBox();
    o.view = canvas->getView();
    o.patcher = canvas->getPatcher();
    o.definition = definition;
    if (canvas->getEditingBox()) {
        canvas->endEditing();
        if (!o.alive()) return 0;
    }
    atom a;
    atom_setobj(&a, o.box);
    object_attr_setvalueof(o.view, gensym("selectedboxes"), 1, &a);
    if (!o.alive()) return 0;
    o.menu = jpopupmenu_create();
    o.values = new_values();
    build_modify(o);
    long chosen = 0;
    if (kiv::shell::jpopupmenu_juce(o.menu).getNumItems() > 0 && o.alive()) {
        double bx = 0, by = 0, bw = 0, bh = 0;
        component->getBoxRect(bx, by, bw, bh);
        const juce::Point<int> screen = canvas->canvasToScreen(bx, by + bh / 2);
        {
            Installed installed(&o);
            chosen = g_show ? g_show(o.menu) : kiv::shell::jpopupmenu_showatpoint(o.menu, screen.toDouble());
            end_tracking(o, nullptr);
        }
        if (chosen != 0) dispatch(o, chosen, (chosen >> 16) & ~0x4000L);
    }
    close_opening(o);
    return chosen;
}

namespace {
// The inlet the open inlet menu belongs to.
long g_menu_inlet = 0;
}  // namespace

long box_inletmenu_open(BoxComponent *component, void *view, long inlet) {
    if (!component || !component->getBox() || !view) return 0;
    struct Inlet {
        explicit Inlet(long n) : before(g_menu_inlet) { g_menu_inlet = n; }
        ~Inlet() { g_menu_inlet = before; }
        long before;
    } in(inlet);
    t_menu *definition = jmenu_lookup(gensym("boxinletmenu"));
    if (!definition || !definition->items) return 0;
    Opening o;
    o.component = component;
    o.box = component->getBox();
    o.view = view;
    t_patcherview *pv = as_view(view);
    o.patcher = pv ? static_cast<jpatcher *>(pv->patcher) : nullptr;
    o.definition = definition;
    o.menu = jpopupmenu_create();
    jpopupmenu_setstandardstyle(o.menu, 1, 0, 0);
    o.values = new_values();
    long n = k_first_inlet_number;
    for (t_jmenuitem *item : *definition->items) {
        const long number = n++;
        if (!item || !item->command) continue;
        t_command *c = item->command;
        o.numbers.emplace_back(number, c);
        Enumeration en = enumerate(o, c);
        bool coloured = false;
        const jrgba colour = header_colour(c, &coloured);
        add_header(o.menu, c->label ? c->label->name : "", coloured ? &colour : nullptr);
        add_enumerated(o.menu, en, number, c);
        free_enumeration(en);
        hashtab_store(o.values, c->message, en.value);
    }
    long chosen = 0;
    if (kiv::shell::jpopupmenu_juce(o.menu).getNumItems() > 0) {
        {
            Installed installed(&o);
            chosen = g_show ? g_show(o.menu) : jpopupmenu_popup_abovebox(o.menu, o.box, view, 0, 0);
        }
        if (chosen != 0) dispatch(o, chosen, (chosen >> 16) & 0xBFFF);
    }
    close_opening(o);
    return chosen;
}

// ---- the view's answers for the shipped box menus ----------------------------------------------------

namespace {

// A kernel block of symbols, for an enumeration the menu frees.
symbol **symbol_block(const std::vector<symbol *> &items) {
    auto **out = static_cast<symbol **>(sysmem_newptrclear(long(sizeof(symbol *) * (items.size() + 1))));
    for (size_t i = 0; out && i < items.size(); i++) out[i] = items[i];
    return out;
}

// The object that answers a box's menu items: the box when it has the
// method (the object box passes it on to its object), else its object.
void *menu_target(jbox *box, symbol *msg) {
    if (!box || !object_is_valid(box)) return nullptr;
    if (zgetfn(box, msg)) return box;
    void *o = jbox_get_object(box);
    return o && o != box && object_is_valid(o) && zgetfn(o, msg) ? o : nullptr;
}

// "objectspecific_enumerate": the items the box's object offers for its menu.
void *view_objectspecific_enumerate(void *, symbol *, jbox *box, long *count, symbol ***items, void ***icons,
                                    void ***drawables, void **value, char *keep) {
    if (count) *count = 0;
    if (items) *items = nullptr;
    if (icons) *icons = nullptr;
    if (drawables) *drawables = nullptr;
    if (value) *value = nullptr;
    if (keep) *keep = 0;
    if (void *t = menu_target(box, gensym("objectspecific_enumerate")); t && count && items)
        object_method(t, gensym("objectspecific_enumerate"), count, items);
    return nullptr;
}

// "objectspecific_itemchosen" (position, text, box, value): the object hears
// which of its items was chosen, counted from 0.
void *view_objectspecific_itemchosen(void *, symbol *, long argc, atom *argv) {
    if (argc < 3) return nullptr;
    jbox *box = as_box(atom_getobj(&argv[2]));
    if (void *t = menu_target(box, gensym("objectspecific_itemchosen")))
        object_method(t, gensym("objectspecific_itemchosen"), reinterpret_cast<void *>(intptr_t(atom_getlong(&argv[0]))));
    return nullptr;
}

// Messages the box's object takes at its inlets, as the inlet menu lists
// them (those only code calls, and the preset and numbered-inlet helpers,
// are left out).
std::vector<symbol *> inlet_messages(jbox *box) {
    std::vector<symbol *> out;
    void *o = box ? jbox_get_object(box) : nullptr;
    class_record *c = o && object_is_valid(o) ? registry_class_of(o) : nullptr;
    if (!c || !c->messlist || c->name == gensym("jpatcher")) return out;
    for (const messlist_entry *e = c->messlist + 1; e->selector; ++e) {
        if (e->types[0] == atomtype_cant) continue;
        const char *n = e->selector->name;
        if (!n[0] || std::strcmp(n, "preset") == 0 || std::strcmp(n, "anything") == 0) continue;
        if ((std::strncmp(n, "in", 2) == 0 || std::strncmp(n, "ft", 2) == 0) && n[2] >= '0' && n[2] <= '9') continue;
        if (std::find(out.begin(), out.end(), e->selector) == out.end()) out.push_back(e->selector);
    }
    std::sort(out.begin(), out.end(), [](symbol *a, symbol *b) { return std::strcmp(a->name, b->name) < 0; });
    return out;
}

void *view_boxinlet_enumerate(void *, symbol *, jbox *box, long *count, symbol ***items, void ***icons,
                              void ***drawables, void **value, char *keep) {
    if (icons) *icons = nullptr;
    if (drawables) *drawables = nullptr;
    if (value) *value = nullptr;
    if (keep) *keep = 0;
    const std::vector<symbol *> names = inlet_messages(box);
    if (count) *count = long(names.size());
    if (items) *items = names.empty() ? nullptr : symbol_block(names);
    return nullptr;
}

// "boxinlet_itemchosen" (position, text, box, value): a message box holding
// the chosen message, above the box and joined to the inlet the menu was
// opened on, as one undo step.
void *view_boxinlet_itemchosen(void *view, symbol *, long argc, atom *argv) {
    if (argc < 3) return nullptr;
    symbol *text = atom_getsym(&argv[1]);
    jbox *box = as_box(atom_getobj(&argv[2]));
    jpatcher *p = box ? as_patcher(box->patcher) : nullptr;
    void *c = p ? jpatcher_get_controller(p) : nullptr;
    if (!c || !text || !text->name[0]) return nullptr;
    dictionary *d = dictionary_new();
    if (!d) return nullptr;
    dictionary_appendsym(d, gensym("kivclass"), gensym("message"));
    dictionary_appendstring(d, gensym("text"), text->name);
    atom r[4];
    atom_setfloat(&r[0], box->patching_rect.x);
    atom_setfloat(&r[1], box->patching_rect.y - 40);
    atom_setfloat(&r[2], 50);
    atom_setfloat(&r[3], 22);
    dictionary_appendatoms(d, gensym("patching_rect"), 4, r);
    const char *label = "Insert Object";
    kivelements_getlabel(gensym("transactions"), gensym("insertobject"), &label);
    jpatchercontroller_setpatcherview(c, view);
    jpatchercontroller_begintransaction(c, label);
    void *made = jpatchercontroller_createobject(c, d, 0x8);
    if (made && object_is_valid(made) && object_is_valid(box))
        jpatchercontroller_connectobjects(c, made, 0, box, g_menu_inlet, gensym("connect"));
    jpatchercontroller_endtransaction(c);
    jpatchercontroller_setpatcherview(c, nullptr);
    object_free(d);
    return nullptr;
}

}  // namespace

void box_menu_messages_install(class_record *c) {
    class_addmethod(c, as_method(&view_objectspecific_enumerate), "objectspecific_enumerate", atomtype_cant, 0);
    class_addmethod(c, as_method(&view_objectspecific_itemchosen), "objectspecific_itemchosen", atomtype_gimme, 0);
    class_addmethod(c, as_method(&view_boxinlet_enumerate), "boxinlet_enumerate", atomtype_cant, 0);
    class_addmethod(c, as_method(&view_boxinlet_itemchosen), "boxinlet_itemchosen", atomtype_gimme, 0);
}

bool inspector_zone_contains(double x, double y, double, double h, double px, double py) {
    const double margin = 0.1 * (h + 14);
    return x <= px && px < x + 6 && y + margin <= py && py < y + h - margin;
}

void inspector_button_draw(juce::Graphics &g, bool over, bool pressed) {
    const juce::Colour fill(kiv::themes::argb("patcher_circle_fill"));
    juce::Colour outline(kiv::themes::argb("patcher_circle_outline"));
    if (over || pressed) {
        const float k = 0.58823526f;
        outline = juce::Colour::fromRGBA(juce::uint8(outline.getRed() * k), juce::uint8(outline.getGreen() * k),
                                         juce::uint8(outline.getBlue() * k), outline.getAlpha());
    }
    g.setColour(fill);
    g.fillEllipse(2, 2, 14, 14);
    juce::Path triangle;
    triangle.addTriangle(6.9f, 5.5f, 12.5f, 9.0f, 6.9f, 12.5f);
    g.setColour(outline);
    g.fillPath(triangle);
}

}  // namespace kiv::views
