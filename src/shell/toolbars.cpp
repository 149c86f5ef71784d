// Toolbar control definitions, command groups, toolbars with their items and
// toolbar groups, and what clicking a toolbar item does.
#include "kernel/class_internal.h"
#include "shell/shell_internal.h"

using namespace kiv;
using namespace kiv::shell;

namespace {

// The toolbar owns its items and the vector that toolbar_new allocates for them, so both go here.
// What the items point at (command, menu, control) is only borrowed and is not freed with them.
void toolbar_free(t_toolbar *x) {
    if (x->items) {
        for (t_toolbaritem *i : *x->items) object_free(i);
        delete x->items;
        x->items = nullptr;
    }
}

void commandgroup_free(t_jcommandgroup *x) {
    if (x->commands) object_free(x->commands);
    x->commands = nullptr;
}

// An item made from a menu with a default command reports that command's name, not its own. For
// example, an item named "view" whose menu has the default command "zoom" answers "zoom". Returns
// -1 only when there is nowhere to write the result.
long toolbaritem_getname(t_toolbaritem *x, symbol **result) {
    if (!result) return -1;
    *result = (x->menu && x->menu->defaultcommand) ? x->menu->defaultcommand : x->name;
    return 0;
}

// The menu is asked first because an item for a menu with a default command has both menu and
// command set, and it must show the menu's title rather than the command's label. An item that
// resolved to nothing gets the empty symbol.
long toolbaritem_getlabel(t_toolbaritem *x, symbol **result) {
    if (!result) return -1;
    if (x->menu)
        *result = x->menu->title;
    else if (x->command)
        *result = x->command->label;
    else if (x->control && x->control->label)
        *result = x->control->label;
    else
        *result = empty();
    return 0;
}

// Stores a record under its name. An older record of the name is not freed:
// windows made from it may still read it; it is freed with the shell.
template <class T>
void store(std::unordered_map<symbol *, T *> &table, symbol *name, T *record) {
    auto it = table.find(name);
    // Storing the same record again must not retire it: it would then be in the retired list while
    // the table still hands it out.
    if (it != table.end() && it->second != record) state().retired.push_back(it->second);
    table[name] = record;
}

template <class T>
T *lookup(std::unordered_map<symbol *, T *> &table, symbol *name) {
    // The search uses find, not the index operator, so asking for an unknown name gives null and
    // leaves no empty entry in the table.
    if (!name) return nullptr;
    auto it = table.find(name);
    return it == table.end() ? nullptr : it->second;
}

}  // namespace

namespace kiv::shell {

void toolbar_classes_init() {
    ShellState &st = state();
    symbol *nobox = gensym("nobox");
    st.toolbar_class = class_new("toolbar", nullptr, as_method(&toolbar_free), long(sizeof(t_toolbar)), nullptr, 0);
    class_register(nobox, st.toolbar_class);
    st.toolbargroup_class =
        class_new("toolbargroup", nullptr, nullptr, long(sizeof(t_toolbargroup)), nullptr, 0);
    class_register(nobox, st.toolbargroup_class);
    // No free function is given: an item holds only borrowed pointers and symbols, so object_free
    // on it leaves the command, menu and control alone.
    st.toolbaritem_class = class_new("toolbaritem", nullptr, nullptr, long(sizeof(t_toolbaritem)), nullptr, 0);
    class_addmethod(st.toolbaritem_class, as_method(&toolbaritem_getname), "getname", atomtype_cant, 0);
    class_addmethod(st.toolbaritem_class, as_method(&toolbaritem_getlabel), "getlabel", atomtype_cant, 0);
    // The role a dragged item plays for drop targets.
    class_addattr(st.toolbaritem_class, attr_offset_new("dragrole", gensym("symbol"), 0, nullptr, nullptr,
                                                        long(offsetof(t_toolbaritem, dragrole))));
    class_register(nobox, st.toolbaritem_class);
    st.control_class = class_new("jcontrol", nullptr, nullptr, long(sizeof(t_jcontrol)), nullptr, 0);
    class_register(nobox, st.control_class);
    st.commandgroup_class = class_new("jcommandgroup", nullptr, as_method(&commandgroup_free),
                                      long(sizeof(t_jcommandgroup)), nullptr, 0);
    class_register(nobox, st.commandgroup_class);
}

// A command group from an interface file element: id and the names under "commands".
void commandgroup_fromdictionary(dictionary *d) {
    symbol *id = read_symbol(d, "id", nullptr);
    if (is_empty(id)) return;
    auto *g = static_cast<t_jcommandgroup *>(object_alloc(state().commandgroup_class));
    if (!g) return;
    g->name = id;
    long argc = 0;
    atom *argv = nullptr;
    std::vector<atom> names;
    if (dictionary_getatoms(d, gensym("commands"), &argc, &argv) == KIV_ERR_NONE) {
        for (long i = 0; i < argc; ++i) {
            atom a;
            // Every entry gives exactly one atom, so positions in the list are kept. Symbol a, the
            // number 5 and string "b" become a, the empty symbol and b.
            if (argv[i].tag == atomtype_sym)
                atom_setsym(&a, argv[i].value.s);
            else if (argv[i].tag == atomtype_obj && argv[i].value.o &&
                     object_classname(argv[i].value.o) == gensym("string"))
                atom_setsym(&a, gensym(string_getptr(static_cast<string *>(argv[i].value.o))));
            else
                atom_setsym(&a, empty());
            names.push_back(a);
        }
    }
    // Without a "commands" entry the group is still made and stored, with an array built from zero
    // atoms. The group owns this array and commandgroup_free releases it.
    g->commands = atomarray_new(long(names.size()), names.data());
    store(state().commandgroups, id, g);
}

}  // namespace kiv::shell

extern "C" {

KIV_API t_jcontrol *jcontrol_fromdictionary(dictionary *d) {
    if (!d) return nullptr;
    classes_init();
    symbol *id = read_symbol(d, "id", nullptr);
    symbol *classname = read_symbol(d, "classname", nullptr);
    // Checked before the allocation, so a refused definition leaves nothing to free.
    if (is_empty(id) || is_empty(classname)) return nullptr;
    auto *c = static_cast<t_jcontrol *>(object_alloc(state().control_class));
    if (!c) return nullptr;
    symbol *e = empty();
    c->id = id;
    c->classname = classname;
    c->label = read_symbol(d, "label", nullptr);
    c->updatemessage = read_symbol(d, "updatemessage", gensym("update"));
    c->target = read_symbol(d, "target", syms().owner);
    c->enabler = read_symbol(d, "enabler", e);
    c->extra = read_symbol(d, "extra", e);
    c->color = read_symbol(d, "color", nullptr);
    c->length = read_integer(d, "length", 100);
    c->minlength = read_integer(d, "minlength", 100);
    double v = 0;
    // v is shared by the three reads, but its value is taken only when the read succeeds. A
    // missing key therefore gives its own default, not the number read before it; with none given,
    // the range is 0 to 1.
    c->initial = dictionary_getfloat(d, gensym("initial"), &v) == KIV_ERR_NONE ? v : 0.0;
    c->min = dictionary_getfloat(d, gensym("min"), &v) == KIV_ERR_NONE ? v : 0.0;
    c->max = dictionary_getfloat(d, gensym("max"), &v) == KIV_ERR_NONE ? v : 1.0;
    c->flags = read_integer(d, "flags", 0);
    // A control defined again keeps its record, which toolbar items (and the
    // windows made from them) point at: the new definition is copied into it.
    auto &controls = state().controls;
    auto it = controls.find(id);
    if (it != controls.end() && it->second != c) {
        t_jcontrol *kept = it->second;
        // The struct copy below overwrites the whole record, header included. The header belongs
        // to the kept object itself, so it is saved and put back around the copy.
        const object_header header = kept->header;
        *kept = *c;
        kept->header = header;
        object_free(c);
        // The caller gets the earlier record, not the one allocated above, so pointers taken from
        // the first definition stay good and see the new values.
        return kept;
    }
    controls[id] = c;
    return c;
}

KIV_API t_toolbaritem *toolbaritem_new(symbol *name) {
    classes_init();
    auto *x = static_cast<t_toolbaritem *>(object_alloc(state().toolbaritem_class));
    if (!x) return nullptr;
    x->name = name ? name : empty();
    x->command = nullptr;
    x->menu = nullptr;
    x->control = nullptr;
    x->dragrole = gensym("object");
    // The name is resolved here, once, in a fixed order: command, then menu, then control. A name
    // that is both a command and a menu gives a command item with no menu.
    if (t_command *c = jcommand_lookup(x->name)) {
        x->command = c;
    } else if (t_menu *m = jmenu_lookup(x->name)) {
        x->menu = m;
        // Lets a plain click on a menu item run the menu's default command, while a click that
        // asks for the menu opens it; see toolbaritem_click.
        if (m->defaultcommand) x->command = jcommand_lookup(m->defaultcommand);
    } else {
        // May be null. The item is still returned and keeps its name, but a click on it only
        // reports an error.
        x->control = jcontrol_lookup(x->name);
    }
    return x;
}

KIV_API t_toolbar *toolbar_new(symbol *name, long count, atom *names) {
    classes_init();
    auto *t = static_cast<t_toolbar *>(object_alloc(state().toolbar_class));
    if (!t) return nullptr;
    t->name = name ? name : empty();
    t->items = new std::vector<t_toolbaritem *>();
    t->flags = 0;
    for (long i = 0; i < count; ++i) {
        symbol *s = empty();
        if (names[i].tag == atomtype_sym) {
            // A null symbol is skipped, while an atom that is neither symbol nor string makes an
            // item with the empty name. Symbol a, a null symbol and the number 3 give two items,
            // so item indexes need not match atom indexes.
            if (!names[i].value.s) continue;
            s = names[i].value.s;
        } else if (names[i].tag == atomtype_obj && names[i].value.o &&
                   object_classname(names[i].value.o) == gensym("string")) {
            s = gensym(string_getptr(static_cast<string *>(names[i].value.o)));
        }
        if (t_toolbaritem *item = toolbaritem_new(s)) t->items->push_back(item);
    }
    // From here the table holds the toolbar, and an older one of the same name is retired, not
    // freed. Toolbars without a name share the empty symbol as key, so each replaces the one
    // before.
    store(state().toolbars, t->name, t);
    return t;
}

KIV_API t_toolbar *toolbar_fromdictionary(dictionary *d) {
    if (!d) return nullptr;
    std::vector<atom> names;
    // An empty list is refused here, whereas toolbar_new itself accepts a count of 0 and makes a
    // toolbar without items.
    if (!read_namelist(d, "commands", names) || names.empty()) return nullptr;
    t_toolbar *t = toolbar_new(read_symbol(d, "id", empty()), long(names.size()), names.data());
    if (t) t->flags = read_integer(d, "flags", 0);
    return t;
}

KIV_API t_toolbargroup *toolbargroup_fromdictionary(dictionary *d) {
    if (!d) return nullptr;
    classes_init();
    symbol *id = read_symbol(d, "id", nullptr);
    if (is_empty(id)) return nullptr;
    auto *g = static_cast<t_toolbargroup *>(object_alloc(state().toolbargroup_class));
    if (!g) return nullptr;
    g->name = id;
    // Toolbars are kept by name and not looked up here, so the group may be read before the
    // toolbars it names. A side that is not given stays null.
    g->toolbar = read_symbol(d, "toolbar", nullptr);
    g->toptoolbar = read_symbol(d, "toptoolbar", nullptr);
    g->lefttoolbar = read_symbol(d, "lefttoolbar", nullptr);
    g->righttoolbar = read_symbol(d, "righttoolbar", nullptr);
    store(state().toolbargroups, id, g);
    return g;
}

KIV_API t_jcontrol *jcontrol_lookup(symbol *name) { return lookup(state().controls, name); }
KIV_API t_toolbar *toolbar_lookup(symbol *name) { return lookup(state().toolbars, name); }
KIV_API t_toolbargroup *toolbargroup_lookup(symbol *name) { return lookup(state().toolbargroups, name); }

// The array still belongs to the group, so the caller must not free it. Null means that no group
// has the name.
KIV_API atomarray *jcommandgroup_getcommands(symbol *name) {
    t_jcommandgroup *g = lookup(state().commandgroups, name);
    return g ? g->commands : nullptr;
}

KIV_API void toolbaritem_click(t_toolbaritem *item, void *window, void *owner, long showmenu, long x, long y) {
    if (!item) return;
    // With showmenu set the click ends in this branch: a menu flagged JMENU_NOPOPUP is refreshed
    // but not shown, and its default command is not run instead.
    if (item->menu && showmenu) {
        jmenu_refreshenumerations(item->menu, owner);
        if (!(item->menu->flags & JMENU_NOPOPUP)) jmenu_popup(item->menu, window, x, y, nullptr);
        return;
    }
    if (item->command) {
        // lastid ties the click to a menu item of the command; 0 means there is none, and the
        // command is then invoked with a null item.
        long id = item->command->lastid;
        jcommand_invoke(item->command, id ? jmenuitem_lookup(id) : nullptr, id, window);
        return;
    }
    // Reached by control items, by names that resolved to nothing, and by a menu without a usable
    // default command when showmenu is 0.
    error("click, but no command object!");
}

}  // extern "C"
