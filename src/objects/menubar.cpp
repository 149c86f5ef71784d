// "menubar" swaps the application's menu bar for menus of a patcher's own:
// a custom File and Edit menu, the Windows menu, up to sixty user menus and
// a custom Help menu. The menus come from a short script of messages (the
// object's saved state); choosing an item sends its number out of the outlet
// of its menu. Commands of these menus go to the receiver bound to the name
// "menubar" ("mbreceiver"), which notifies the active objects.
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/maintenance.h"
#include "app/preferences.h"
#include "kernel/obex.h"
#include "kiv/binbuf.h"
#include "kiv/jdialog.h"
#include "kiv/jmenu.h"
#include "kiv/obex.h"
#include "kiv/outlet.h"
#include "kiv/post.h"
#include "kiv/qelem.h"
#include "kiv/registration.h"
#include "kiv/sysmem.h"
#include "kiv/typedvalue.h"
#include "kiv/dictionary.h"
#include <cctype>
#include "kiv/systhread.h"
#include "objects/control.h"
#include "objects/controlutil.h"
#include "os/menu.h"
#include "shell/shell_internal.h"

namespace kiv {
namespace {

using namespace control;

symbol *S(const char *t) { return gensym(t); }

// A menu number m in a script message is entry m - 1, so user menus start at message number 5,
// which is entry 4. Entries 0 to 3 are the fixed Help, File, Edit and Windows menus.
constexpr int kMenus = 64;

// Owned by the items list of its entry and deleted in entries_free. The bycommand map only borrows
// pointers to it.
struct MbItem {
    long menu = 0;    // entry number, 0-based
    long number = 0;  // what is sent when chosen
    symbol *text = nullptr;
    // Character code of the shortcut key, 0 for none.
    long shortcut = 0;
    bool enabled = true;
    // A temporary item is left out of the saved script and is built into the menu only while
    // pending is set.
    bool temporary = false;
    // Set on a temporary item that still has to be put into the menu. make_command clears it, so
    // the next rebuild drops the item.
    bool pending = false;
};

// items stays null for Help and Windows and for user entries at or above the object's count, so it
// has to be checked where the index is not limited to the others.
struct MenuEntry {
    std::vector<MbItem *> *items = nullptr;
    symbol *title = nullptr;
    // True from the start for the four fixed menus; a user entry gets it from menutitle, and build
    // skips entries without it.
    bool defined = false;
    void *outlet = nullptr;
    // The commands made for this menu, owned here and released by free_commands.
    std::vector<t_command *> commands;
    // The name by which jmenu_lookup finds the menu: a fixed one for entries 0 to 3, a unique
    // symbol for user menus.
    symbol *menuname = nullptr;
    const char *deftitle = nullptr;
};

// Memory comes from object_alloc, not from new, so the C++ members are held by pointer: mb_new
// creates them and mb_free deletes them.
struct t_menubar {
    object_header header;
    symbol *about;
    // Numbers to send for Open, New and Save As. Zero means none was given, and mb_notify then
    // falls back to the application's own action.
    long openitem, newitem, saveasitem;
    long closeitem;
    MenuEntry *entries;  // kMenus of them
    long count;
    // Menu item id to item, made anew by each build. Its pointers dangle once entries_free has
    // run, which is harmless only because mb_notify reads the map while active and the object is
    // deactivated first.
    std::unordered_map<long, MbItem *> *bycommand;
    // Second creation argument, kept just to be written back by mb_save.
    long arg2;
    t_jmenubar *ownbar;
    long active, scriptdone, reading, savingforeditor;
};

class_record *g_menubar = nullptr;
class_record *g_receiver = nullptr;
void *g_receiver_obj = nullptr;
sysmenu *g_saved = nullptr;  // the application's bar while a menubar shows its own

// ---- items ----

// Item text from atoms: "(" greys, a final "/c" is the shortcut.
MbItem *item_make(long menu, long number, long argc, atom *argv, bool temporary) {
    // The atoms are joined with single spaces before the marks are read, so "Save" and "As/S"
    // become "Save As/S", which gives the text "Save As" and the shortcut 'S'. The caller owns the
    // result.
    std::string text;
    for (long i = 0; i < argc; ++i) {
        char buf[512];
        if (argv[i].tag == atomtype_sym)
            text += argv[i].value.s->name;
        else if (argv[i].tag == atomtype_long)
            text += std::to_string(argv[i].value.l);
        else if (argv[i].tag == atomtype_float) {
            std::snprintf(buf, sizeof buf, "%g", argv[i].value.f);
            text += buf;
        }
        if (i + 1 < argc) text += ' ';
    }
    auto *it = new MbItem;
    it->menu = menu;
    it->number = number;
    it->temporary = temporary;
    // The grey mark is stripped first, so "(Print/P" is a disabled "Print" with the shortcut 'P'.
    if (!text.empty() && text[0] == '(') {
        it->enabled = false;
        text.erase(0, 1);
    }
    // At least three characters are required, so an item that is just "/c" keeps it as its text.
    // The character after the slash must be printable.
    if (text.size() >= 3 && text[text.size() - 2] == '/' && std::isprint(static_cast<unsigned char>(text.back()))) {
        it->shortcut = static_cast<unsigned char>(text.back());
        text.resize(text.size() - 2);
    }
    it->text = gensym(text.c_str());
    return it;
}

// The atoms of an item's text as saved: "(" and "/c" put back.
void item_atoms(MbItem *it, std::vector<atom> &out) {
    // Undoes item_make: a disabled "Print" with the shortcut 'P' becomes "(Print/P" again and is
    // parsed into atoms. These are appended to out, after whatever the caller has put there.
    std::string text = it->text->name;
    if (!it->enabled) text = "(" + text;
    if (it->shortcut) text += "/" + std::string(1, char(it->shortcut));
    long n = 0;
    atom *av = nullptr;
    if (atom_setparse(&n, &av, text.c_str()) == KIV_ERR_NONE && av) {
        out.insert(out.end(), av, av + n);
        sysmem_freeptr(av);
    }
}

// Floats are cut toward zero, so 2.9 gives 2. For other atoms *v stays as it was, and callers rely
// on that to keep their defaults.
bool as_long(const atom &a, long *v) {
    if (a.tag == atomtype_long) *v = long(a.value.l);
    else if (a.tag == atomtype_float) *v = long(a.value.f);
    else return false;
    return true;
}

// ---- building the bar ----

t_menu *entry_menu(t_menubar *x, long k) {
    // User menus are created on first use and found by name on later builds. The fixed menus are
    // only looked up, so the result can be null for them.
    MenuEntry &e = x->entries[k];
    t_menu *m = jmenu_lookup(e.menuname);
    if (!m && k >= 4) {
        m = jmenu_new(e.menuname, e.title ? e.title : S(""), nullptr, nullptr, nullptr, nullptr, nullptr,
                      nullptr, 0, 0, 0, nullptr);
    }
    return m;
}

// Each command is taken out of the menu before it is freed, so the menu never holds a dead one.
// With a null menu the commands are just freed.
void free_commands(t_menu *m, MenuEntry &e) {
    for (t_command *c : e.commands) {
        if (m) jmenu_removecommand(m, c);
        object_free(c);
    }
    e.commands.clear();
}

// Appends one item to the menu and records it in both the entry's command list and the id map.
void make_command(t_menubar *x, t_menu *m, MenuEntry &e, MbItem *it) {
    // A temporary item gets through once per pending mark. On a later rebuild its old command is
    // gone and it returns here without a new one.
    if (it->temporary) {
        if (!it->pending) return;
        it->pending = false;
    }
    char key[2] = {char(it->shortcut), 0};
    t_command *c = jcommand_new(symbol_unique(), it->text, S("menubar"), nullptr, nullptr, nullptr, nullptr,
                                it->shortcut ? S(key) : nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr, 0, nullptr);
    if (!c) return;
    t_jmenuitem *mi = jmenu_appendcommand(m, c);
    if (mi && !it->enabled) jmenu_enableposition(m, jmenuitem_getposition(mi), 0);
    e.commands.push_back(c);
    // mb_notify finds the chosen item by this id, so an item that is not in the map cannot send
    // anything.
    if (mi) (*x->bycommand)[mi->id] = it;
}

// The old commands go first, so activating repeatedly does not double the items.
void build_menu(t_menubar *x, long k, t_menu *m) {
    MenuEntry &e = x->entries[k];
    free_commands(m, e);
    if (!e.items) return;
    for (MbItem *it : *e.items) make_command(x, m, e, it);
}

// Bar order follows the order of the calls. Nothing happens without an own bar, for instance when
// the interface has no "menubar" dictionary.
void append_to_bars(t_menubar *x, t_menu *m) {
    if (!x->ownbar || !m) return;
    x->ownbar->menus->push_back(m);
    sysmenu_insert(jmenu_getnative(m), 0);
}

// Called by activate once the application's bar has been emptied. File and Edit are filled but not
// appended here; user menus are appended first, then Windows, then Help.
void build(t_menubar *x) {
    if (jcommand_lookup(S("customabout"))) jmenu_command_settext(S("customabout"), x->about->name);
    dictionary *iface = interface_getdictionary();
    void *bar = nullptr;
    if (iface && dictionary_getdictionary(iface, S("menubar"), &bar) == KIV_ERR_NONE && bar)
        x->ownbar = jmenubar_fromdictionary(static_cast<dictionary *>(bar), symbol_unique(), S("menus_menubar"));
    // Ids from an earlier build must not lead to items any more, so the map is replaced before any
    // command is made.
    delete x->bycommand;
    x->bycommand = new std::unordered_map<long, MbItem *>();

    // The Close item already sits in this menu and is greyed or enabled in place, as closeitem
    // says; the object's own File items follow.
    if (t_menu *file = jmenu_lookup(S("customfilemenu"))) {
        if (t_command *close = jcommand_lookup(S("close")))
            for (t_jmenuitem *mi : *file->items)
                if (mi->command == close) jmenu_enableposition(file, jmenuitem_getposition(mi), x->closeitem);
        build_menu(x, 1, file);
    }
    if (t_menu *edit = jmenu_lookup(S("customeditmenu"))) build_menu(x, 2, edit);
    for (long k = 4; k < kMenus; ++k) {
        if (!x->entries[k].defined) continue;
        t_menu *m = entry_menu(x, k);
        if (!m) continue;
        build_menu(x, k, m);
        append_to_bars(x, m);
    }
    if (x->ownbar) {
        t_menu *w = jmenu_lookup(S("windowmenu"));
        append_to_bars(x, w);
        // The "kivwindow" command is taken out of the Windows menu unless the "kivinwmenu"
        // preference is set.
        if (w && !preferences_getlong(S("kivinwmenu")))
            if (t_command *c = jcommand_lookup(S("kivwindow"))) jmenu_removecommand(w, c);
        append_to_bars(x, jmenu_lookup(S("customhelpmenu")));
    }
    // Comes last, when every menu has its final commands and shortcuts.
    jmenu_buildaccelerators();
}

void unbuild_ownbar(t_menubar *x) {
    if (!x->ownbar) return;
    // The menus stay (they belong to the interface or to this object).
    delete x->ownbar->menus;
    x->ownbar->menus = nullptr;
    object_free(x->ownbar);
    x->ownbar = nullptr;
}

// Does nothing when already active, so repeated nonzero ints are harmless.
void activate(t_menubar *x) {
    if (x->active) return;
    sysmenu *app = os::menu_appbar();
    // The copy has to be made before the bar is emptied below. An existing copy is kept, because
    // by then the bar may show a menubar's own menus.
    if (!g_saved) {
        g_saved = os::menu_create();
        sysmenu_copymenuitems(app, g_saved);
    }
    // Positions count from 1. Deleting from the last one down leaves the positions still to be
    // visited unchanged.
    for (long i = sysmenu_itemcount(app); i > 0; --i) sysmenu_deleteitem(app, i);
    sysmenu_updatemenubars();
    build(x);
    x->active = 1;
    // Attached only after the build, so the first notification finds a filled id map and the
    // active flag set.
    object_attach_byptr(x, g_receiver_obj);
}

// Reverses activate, detaching first so that no command arrives while the bar is taken apart. The
// commands and user menus remain until the next build or entries_free.
void deactivate(t_menubar *x) {
    if (!x->active) return;
    object_detach_byptr(x, g_receiver_obj);
    x->active = 0;
    unbuild_ownbar(x);
    if (g_saved) {
        sysmenu *app = os::menu_appbar();
        for (long i = sysmenu_itemcount(app); i > 0; --i) sysmenu_deleteitem(app, i);
        sysmenu_copymenuitems(g_saved, app);
        sysmenu_updatemenubars();
        sysmenu_dispose(g_saved);
        // Cleared so that the next activate takes a fresh copy of the bar.
        g_saved = nullptr;
        jmenu_buildaccelerators();
    }
}

void request_update() { sysmenu_updatemenubars(); }

// ---- reset and script ----

void entries_init(t_menubar *x) {
    // Expects blank entries, either new ones or ones reset by entries_free, since the items lists
    // are allocated without deleting old ones.
    static const char *titles[4] = {"Help", "File", "Edit", "Windows"};
    static const char *names[4] = {"customhelpmenu", "customfilemenu", "customeditmenu", "windowmenu"};
    for (long k = 0; k < kMenus; ++k) {
        MenuEntry &e = x->entries[k];
        e.defined = k < 4;
        if (k < 4) {
            e.deftitle = titles[k];
            e.menuname = S(names[k]);
        }
        if (k == 1) e.title = S("customfile");
        if (k == 2) e.title = S("customedit");
        // Only menus that can take items get a list. With a count of 6 these are File, Edit and
        // entries 4 and 5.
        if ((k == 1 || k == 2) || (k >= 4 && k < x->count)) {
            e.items = new std::vector<MbItem *>();
            if (k >= 4 && !e.menuname) e.menuname = symbol_unique();
        }
    }
    x->about = S("About Kiv");
    x->openitem = x->newitem = x->saveasitem = 0;
    x->closeitem = 1;
    x->scriptdone = 0;
    // The script must open again with an about message before other script messages are accepted.
    x->reading = 0;
}

// Leaves blank entries that entries_init can fill again. The object must be inactive, as the user
// menus are destroyed here.
void entries_free(t_menubar *x) {
    for (long k = 0; k < kMenus; ++k) {
        MenuEntry &e = x->entries[k];
        t_menu *m = e.menuname ? jmenu_lookup(e.menuname) : nullptr;
        free_commands(m, e);
        // Only user menus are freed. The fixed ones belong to the interface and just lose this
        // object's commands.
        if (k >= 4 && m) jmenu_free(m);
        if (e.items)
            for (MbItem *it : *e.items) delete it;
        delete e.items;
        void *outlet = e.outlet;  // the outlets stay with the object
        e = MenuEntry();
        e.outlet = outlet;
    }
}

// Guards file, edit, menutitle and item. The about message opens the script and end closes it, so
// these are refused outside that span.
bool reading(t_menubar *x, symbol *s) {
    if (x->reading) return true;
    object_error(x, "%s: not reading a script", s->name);
    return false;
}

void *mb_new(symbol *, long argc, atom *argv) {
    auto *x = static_cast<t_menubar *>(object_alloc(g_menubar));
    if (!x) return nullptr;
    long count = 4, arg2 = 0;
    if (argc > 0) as_long(argv[0], &count);
    if (argc > 1) as_long(argv[1], &arg2);
    // Limited to 4 through 64: an argument of 2 gives 4 and 100 gives 64. A missing or non-numeric
    // argument also gives 4.
    x->count = count < 4 ? 4 : count > kMenus ? kMenus : count;
    x->arg2 = arg2;
    x->entries = new MenuEntry[kMenus];
    x->bycommand = new std::unordered_map<long, MbItem *>();
    entries_init(x);
    // Made from last to first so that outlet a belongs to entry a, the numbering mb_assist uses.
    for (long k = x->count - 1; k >= 0; --k) x->entries[k].outlet = outlet_new(x, nullptr);
    // The script lines start with "#X", so binding that name here sends them to this object until
    // end releases it.
    S("#X")->thing = x;
    return x;
}

// Deactivation comes first: it restores the bar and stops notifications before the menus and items
// go away.
void mb_free(t_menubar *x) {
    deactivate(x);
    entries_free(x);
    delete[] x->entries;
    delete x->bycommand;
    // Another object may have taken the name since, so it is cleared only if it still points here.
    if (S("#X")->thing == x) S("#X")->thing = nullptr;
}

void mb_int_main(t_menubar *x, symbol *, long argc, atom *argv) {
    long v = 0;
    if (argc > 0) as_long(argv[0], &v);
    if (v) activate(x);
    else deactivate(x);
}

// Menus are changed on the main thread only; a call from another thread is deferred to it.
void mb_int(t_menubar *x, long v) {
    atom a;
    atom_setlong(&a, v);
    if (systhread_ismainthread()) mb_int_main(x, nullptr, 1, &a);
    else defer(x, as_method(&mb_int_main), nullptr, 1, &a);
}

void mb_stop(t_menubar *x) { deactivate(x); }

// Sets the About text, which the menu shows from the next build on, and opens the script. Without
// arguments both stay as they were.
void mb_about(t_menubar *x, symbol *s, long argc, atom *argv) {
    if (argc < 1) {
        object_error(x, "%s: bad or missing arguments", s->name);
        return;
    }
    std::string text;
    for (long i = 0; i < argc; ++i) {
        long len = 0;
        char *t = nullptr;
        atom_gettext(1, argv + i, &len, &t, 0);
        if (t) {
            if (i) text += ' ';
            text += t;
            sysmem_freeptr(t);
        }
    }
    x->about = gensym(text.c_str());
    x->reading = 1;
}

void mb_open(t_menubar *x, long n) { x->openitem = n; }
void mb_newitem(t_menubar *x, long n) { x->newitem = n; }
void mb_saveas(t_menubar *x, long n) { x->saveasitem = n; }
void mb_closeitem(t_menubar *x) { x->closeitem = 1; }

// k is 1 or 2, whose lists entries_init always creates. "file 3 Print/P" stores number 3, text
// "Print" and shortcut 'P'; the item shows up at the next build.
void add_fixed(t_menubar *x, symbol *s, long k, long argc, atom *argv) {
    if (!reading(x, s)) return;
    long number = 0;
    if (argc < 1 || !as_long(argv[0], &number)) {
        object_error(x, "%s: bad or missing arguments", s->name);
        return;
    }
    x->entries[k].items->push_back(item_make(k, number, argc - 1, argv + 1, false));
}

void mb_file(t_menubar *x, symbol *s, long argc, atom *argv) { add_fixed(x, s, 1, argc, argv); }
void mb_edit(t_menubar *x, symbol *s, long argc, atom *argv) { add_fixed(x, s, 2, argc, argv); }

void mb_menutitle(t_menubar *x, symbol *s, long argc, atom *argv) {
    if (!reading(x, s)) return;
    long m = 0;
    if (argc < 1 || !as_long(argv[0], &m)) {
        object_error(x, "%s: bad or missing arguments", s->name);
        return;
    }
    if (m < 5) {
        object_error(x, "menutitle: index must be >= 5 (was %ld)", m);
        return;
    }
    if (m > x->count) {
        object_error(x, "menutitle: index must be <= %ld (was %ld)", x->count, m);
        return;
    }
    std::string title;
    for (long i = 1; i < argc; ++i) {
        long len = 0;
        char *t = nullptr;
        atom_gettext(1, argv + i, &len, &t, 0);
        if (t) {
            if (i > 1) title += ' ';
            title += t;
            sysmem_freeptr(t);
        }
    }
    // Message number 5 is entry 4. A repeated menutitle replaces the title and keeps the items
    // already listed.
    MenuEntry &e = x->entries[m - 1];
    e.title = gensym(title.c_str());
    e.defined = true;
}

// Needs a number, an item number and at least one text atom, and the menu must have had its
// menutitle earlier in the script.
void mb_item(t_menubar *x, symbol *s, long argc, atom *argv) {
    if (!reading(x, s)) return;
    long m = 0, n = 0;
    if (argc < 3 || !as_long(argv[0], &m) || !as_long(argv[1], &n)) {
        object_error(x, "%s: bad or missing arguments", s->name);
        return;
    }
    if (m < 5 || m > x->count) {
        object_error(x, "item: %ld illegal as item number", m);
        return;
    }
    MenuEntry &e = x->entries[m - 1];
    if (!e.defined || !e.items) {
        object_error(x, "item: menu %ld not initialized with menutitle message", m);
        return;
    }
    e.items->push_back(item_make(m - 1, n, argc - 2, argv + 2, false));
}

// Unlike item, this works outside a script. An active object shows the new item at once; otherwise
// it waits in the list for the next build.
void do_append(t_menubar *x, symbol *s, long argc, atom *argv, bool temporary) {
    long m = 0, n = 0;
    if (argc < 3 || !as_long(argv[0], &m) || !as_long(argv[1], &n)) {
        object_error(x, "%s: bad or missing arguments", s->name);
        return;
    }
    if (m < 5 || m > x->count) {
        object_error(x, "append: %d illegal as item number", int(m));
        return;
    }
    MenuEntry &e = x->entries[m - 1];
    if (!e.items) {
        object_error(x, "append: menu %d not initialized", int(m));
        return;
    }
    MbItem *it = item_make(m - 1, n, argc - 2, argv + 2, temporary);
    e.items->push_back(it);
    if (x->active) {
        // A menu that menutitle never defined has no native menu: the item
        // waits in its list for a later build.
        if (!e.defined) return;
        if (t_menu *menu = jmenu_lookup(e.menuname)) {
            // Marked temporary and pending, the item passes make_command's check, which also
            // clears the pending mark. The real flag is put back afterwards, so a permanent item
            // is still saved and rebuilt.
            it->pending = true;
            bool keep = it->temporary;
            it->temporary = true;
            make_command(x, menu, e, it);
            it->temporary = keep;
            jmenu_buildaccelerators();
            request_update();
        }
    } else if (temporary) {
        // Lets the next build show the item once. A permanent item needs no mark, as every build
        // includes it.
        it->pending = true;
    }
}

void mb_append(t_menubar *x, symbol *s, long argc, atom *argv) { do_append(x, s, argc, argv, true); }
void mb_appendpermanent(t_menubar *x, symbol *s, long argc, atom *argv) { do_append(x, s, argc, argv, false); }

// File is 1 and Edit is 2, matching their entry indexes, while user menus use m - 1. Other numbers
// give null, and the callers then change nothing.
t_menu *addressed_menu(t_menubar *x, long m) {
    if (m == 1) return jmenu_lookup(S("customfilemenu"));
    if (m == 2) return jmenu_lookup(S("customeditmenu"));
    if (m >= 5 && m <= x->count && x->entries[m - 1].menuname) return jmenu_lookup(x->entries[m - 1].menuname);
    return nullptr;
}

// The check mark is set on the menu alone. No MbItem records it, so it is neither saved nor
// restored when the items are rebuilt.
void mb_checkitem(t_menubar *x, long m, long pos, long state) {
    if (t_menu *menu = addressed_menu(x, m)) jmenu_checkposition(menu, pos, state != 0);
    if (x->active) request_update();
}

// As with checkitem, the stored enabled flag is untouched, and a rebuild returns to the state from
// the script.
void mb_enableitem(t_menubar *x, long m, long pos, long state) {
    if (t_menu *menu = addressed_menu(x, m)) jmenu_enableposition(menu, pos, state != 0);
    if (x->active) request_update();
}

void mb_markitem(t_menubar *x, symbol *, long, atom *) { object_error(x, "markitem no longer supported"); }

// Closes the script and releases "#X", so the next object can be bound to it.
void mb_end(t_menubar *x) {
    x->scriptdone = 1;
    if (S("#X")->thing == x) S("#X")->thing = nullptr;
    x->reading = 0;
}

// ---- saving ----

// One message; binbuf_insert ends it with its semicolon.
void line(binbuf *b, std::vector<atom> &atoms) {
    binbuf_insert(b, nullptr, short(atoms.size()), atoms.data());
}

std::vector<atom> head(const char *sel) {
    std::vector<atom> v(2);
    atom_setsym(&v[0], S("#X"));
    atom_setsym(&v[1], S(sel));
    return v;
}

void push_long(std::vector<atom> &v, long n) {
    atom a;
    atom_setlong(&a, n);
    v.push_back(a);
}

// Splits the text into atoms, so "About Kiv" is saved as two words. Text that fails to parse adds
// nothing.
void push_text(std::vector<atom> &v, symbol *text) {
    long n = 0;
    atom *av = nullptr;
    if (atom_setparse(&n, &av, text->name) == KIV_ERR_NONE && av) {
        v.insert(v.end(), av, av + n);
        sysmem_freeptr(av);
    }
}

// The order matters on reading back: about opens the script, each menutitle precedes its items,
// and end comes last.
void mb_save(t_menubar *x, binbuf *b) {
    if (!b) return;
    // This line creates the object. The editor text leaves it out, since that script is run on an
    // object that already exists.
    if (!x->savingforeditor) {
        std::vector<atom> v(2);
        atom_setsym(&v[0], S("#N"));
        atom_setsym(&v[1], S("menubar"));
        push_long(v, x->count);
        push_long(v, x->arg2);
        line(b, v);
    }
    {
        auto v = head("about");
        push_text(v, x->about);
        line(b, v);
    }
    // Zero numbers are not written; entries_init sets them to zero anyway before a script is read.
    if (x->openitem) { auto v = head("open"); push_long(v, x->openitem); line(b, v); }
    if (x->newitem) { auto v = head("newitem"); push_long(v, x->newitem); line(b, v); }
    if (x->saveasitem) { auto v = head("saveas"); push_long(v, x->saveasitem); line(b, v); }
    if (x->closeitem) { auto v = head("closeitem"); line(b, v); }
    for (long k : {1L, 2L})
        for (MbItem *it : *x->entries[k].items) {
            if (it->temporary) continue;
            auto v = head(k == 1 ? "file" : "edit");
            push_long(v, it->number);
            item_atoms(it, v);
            line(b, v);
        }
    // Stays below count, so every defined entry here has an items list.
    for (long k = 4; k < x->count; ++k) {
        MenuEntry &e = x->entries[k];
        if (!e.defined) continue;
        auto v = head("menutitle");
        push_long(v, k + 1);
        if (e.title) push_text(v, e.title);
        line(b, v);
        for (MbItem *it : *e.items) {
            if (it->temporary) continue;
            auto w = head("item");
            push_long(w, k + 1);
            push_long(w, it->number);
            item_atoms(it, w);
            line(b, w);
        }
    }
    auto v = head("end");
    line(b, v);
}

// Writes the script as text, lets the user edit it, then resets the object and runs the new text
// on it.
void mb_dblclick(t_menubar *x) {
    if (dialog_suppressed()) return;
    binbuf *b = binbuf_new();
    x->savingforeditor = 1;
    mb_save(x, b);
    x->savingforeditor = 0;
    sysmem_handle *h = sysmem_newhandle(0);
    long size = 0;
    std::string text;
    if (h && binbuf_totext(b, h, &size) == 0 && h->data) text.assign(h->data, size_t(size));
    if (h) sysmem_freehandle(h);
    object_free(b);
    void *box = nullptr;
    object_obex_lookup(x, S("#B"), &box);
    char *result = nullptr;
    // A failed or cancelled edit returns here, before anything in the object has changed.
    if (menubar_scripteditor(box, text.c_str(), &result) != 0 || !result) return;
    binbuf *nb = binbuf_new();
    const size_t length = std::strlen(result);
    sysmem_handle *th = sysmem_newhandle(length);
    if (th) {
        std::memcpy(th->data, result, length);
        binbuf_text(nb, th, long(length));
        sysmem_freehandle(th);
    }
    sysmem_freeptr(result);
    // Remembered because the reset needs an inactive object; the bar is shown again at the end if
    // it was shown before.
    bool was = x->active;
    deactivate(x);
    // Has to be bound before binbuf_eval, as every line of the script is addressed to "#X".
    S("#X")->thing = x;
    entries_free(x);
    entries_init(x);
    binbuf_eval(nb, 0, nullptr, nullptr);
    // A script edited to have no end line would leave the name bound to this object.
    if (S("#X")->thing == x) S("#X")->thing = nullptr;
    object_free(nb);
    if (was) activate(x);
}

// ---- notifications from the receiver ----

void send_to(void *target, symbol *sel) {
    if (!target || object_isnogood(target)) {
        post_warning("method %s called on invalid object", sel->name);
        return;
    }
    object_method_typed(target, sel, 0, nullptr, nullptr);
}

void later_deactivate(t_menubar *x) { deactivate(x); }

// Reacts to the shared receiver only, and only while active. data is not a pointer to anything but
// the number itself, stored in the pointer value.
void mb_notify(t_menubar *x, symbol *, symbol *msg, void *sender, void *data) {
    if (sender != g_receiver_obj || !x->active) return;
    long n = long(reinterpret_cast<intptr_t>(data));
    if (msg == S("itemchosen")) {
        auto f = x->bycommand->find(n);
        // Ids that this object's last build did not record are ignored.
        if (f == x->bycommand->end()) return;
        MenuEntry &e = x->entries[f->second->menu];
        if (e.defined && e.outlet) outlet_int(e.outlet, f->second->number);
    } else if (msg == S("customabout")) {
        outlet_int(x->entries[0].outlet, 1);
    } else if (msg == S("customnew")) {
        if (x->newitem) outlet_int(x->entries[1].outlet, x->newitem);
        else send_to(S("kiv")->thing, S("newjpatcher"));
    } else if (msg == S("customopen")) {
        if (x->openitem) outlet_int(x->entries[1].outlet, x->openitem);
        else send_to(S("kiv")->thing, S("jopen"));
    } else if (msg == S("customsaveas") || msg == S("customsave")) {
        bool save = msg == S("customsave");
        if (x->saveasitem) {
            // Save sends one less than Save As: with "saveas 4", Save sends 3 and Save As sends 4.
            outlet_int(x->entries[1].outlet, save ? x->saveasitem - 1 : x->saveasitem);
        } else if (void *w = jmenu_get_commandtarget()) {
            // Without a number, the object associated with the target window does the saving
            // itself.
            send_to(object_method(w, S("getassoc")), S(save ? "windsave" : "windsaveas"));
        }
    } else if (msg == S("backtokiv")) {
        // Put off until later, because deactivating now would detach from the receiver in the
        // middle of its notification and take down the menus in use.
        defer_low(x, as_method(&later_deactivate), nullptr, 0, nullptr);
    } else if (msg == S("windowmenuindex")) {
        outlet_int(x->entries[3].outlet, n);
    }
}

// m is 1 for the inlet; otherwise a is the outlet index, equal to the entry index.
void mb_assist(t_menubar *x, void *, long m, long a, char *s) {
    if (m == 1) {
        std::snprintf(s, 512, "1 Enables Menus, 0 Disables Menus");
        return;
    }
    if (a < 0 || a >= x->count) return;
    MenuEntry &e = x->entries[a];
    const char *title = e.deftitle;
    if (a >= 4 && e.defined && e.title) title = e.title->name;
    // Reached by user menus without a menutitle: outlet index 6 reads "Menu 7 Item Index Chosen".
    if (title) std::snprintf(s, 512, "%s Menu Item Index Chosen", title);
    else std::snprintf(s, 512, "Menu %ld Item Index Chosen", a + 1);
}

// ---- the receiver ----

struct t_mbreceiver {
    object_header header;
};

// Passes commands on to the attached menubar objects. The listed names go through without data;
// the rest need a leading number.
void rc_anything(t_mbreceiver *x, symbol *s, long argc, atom *argv) {
    static symbol *const plain[] = {S("customabout"), S("customnew"), S("customopen"), S("customclose"),
                                    S("customsaveas"), S("customsave"), S("backtokiv")};
    for (symbol *p : plain)
        if (s == p) {
            object_notify(x, s, nullptr);
            return;
        }
    long n = 0;
    if (argc < 1 || !as_long(argv[0], &n)) return;
    // The number travels inside the data pointer, and mb_notify converts it back. Any name other
    // than "windowmenuindex" is reported as "itemchosen".
    object_notify(x, s == S("windowmenuindex") ? s : S("itemchosen"), reinterpret_cast<void *>(intptr_t(n)));
}

// The menu system asks before a menu shows: the items keep the state the
// menubar objects gave them (-1).
void *rc_updatecommand(t_mbreceiver *, symbol *, long *) { return reinterpret_cast<void *>(intptr_t(-1)); }

}  // namespace

void menubar_classinit() {
    // A second call returns here, so there is only one class and one receiver.
    if (g_menubar) return;
    class_record *c = class_new("menubar", as_method(&mb_new), as_method(&mb_free), long(sizeof(t_menubar)), nullptr,
                                atomtype_gimme, 0);
    add(c, &mb_int, "int", atomtype_long);
    add(c, &mb_stop, "stop");
    add(c, &mb_about, "about", atomtype_gimme);
    // "apple" is accepted as another name for about, so it opens a script too.
    add(c, &mb_about, "apple", atomtype_gimme);
    add(c, &mb_open, "open", atomtype_long);
    add(c, &mb_newitem, "newitem", atomtype_long);
    add(c, &mb_saveas, "saveas", atomtype_long);
    add(c, &mb_closeitem, "closeitem");
    add(c, &mb_file, "file", atomtype_gimme);
    add(c, &mb_edit, "edit", atomtype_gimme);
    add(c, &mb_menutitle, "menutitle", atomtype_gimme);
    add(c, &mb_item, "item", atomtype_gimme);
    add(c, &mb_append, "append", atomtype_gimme);
    add(c, &mb_appendpermanent, "appendpermanent", atomtype_gimme);
    add(c, &mb_checkitem, "checkitem", atomtype_long, atomtype_long, atomtype_long);
    add(c, &mb_enableitem, "enableitem", atomtype_long, atomtype_long, atomtype_long);
    add(c, &mb_markitem, "markitem", atomtype_gimme);
    add(c, &mb_end, "end");
    add(c, &mb_save, "save", atomtype_cant);
    add(c, &mb_dblclick, "dblclick", atomtype_cant);
    add(c, &mb_notify, "notify", atomtype_cant);
    add(c, &mb_assist, "assist", atomtype_cant);
    class_register(S("box"), c);
    g_menubar = c;

    class_record *r = class_new("mbreceiver", nullptr, nullptr, long(sizeof(t_mbreceiver)), nullptr, 0);
    add(r, &rc_anything, "anything", atomtype_gimme);
    add(r, &rc_updatecommand, "updatecommand", atomtype_cant);
    class_register(S("nobox"), r);
    g_receiver = r;
    // One receiver serves all menubar objects: activate attaches them to it, and mb_notify
    // compares the sender with it.
    g_receiver_obj = object_alloc(r);
    object_register(S("nobox"), symbol_unique(), g_receiver_obj);
    // Commands made by make_command name "menubar" as their target, and this binding leads them to
    // the receiver.
    S("menubar")->thing = g_receiver_obj;
}

}  // namespace kiv
