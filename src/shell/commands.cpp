// Commands: the command records and their tables, command ids, shortcut
// parsing, performing a command for a window, the enabling question
// ("updatecommand") and checked states.
#include <functional>
#include <cstddef>
#include <cstring>

#include "kernel/class_internal.h"
#include "kernel/attribute.h"
#include "kernel/trace.h"
#include "shell/cluewindow.h"
#include "shell/shell_internal.h"
#include "data/dictionary.h"

namespace kiv::shell {

// Turns command descriptions into records, finds them by message or by menu id, and carries out or
// updates what they stand for. jcommand_fromdictionary reads a description and jcommand_new enters
// the record in the tables held by the shared state. A chosen menu id goes through jmenu_process
// to jcommand_invoke, which finds the target object, builds the arguments and sends the message.
// The state functions go the other way and change ticks, enabling and texts of the native menu
// items. The classes must be registered before a record is allocated, which jcommand_new sees to
// itself.
ShellState &state() {
    static ShellState s;
    return s;
}

// Made once so that later tests are pointer comparisons. The initialisers are positional and must
// stay in the order of the fields of ShellSymbols.
const ShellSymbols &syms() {
    static const ShellSymbols s{gensym(""),          gensym("-"),           gensym("kiv"),    gensym("window"),
                                gensym("owner"),     gensym("updatecommand"), gensym("getassoc"), gensym("list"),
                                gensym("optionsdirty"), gensym("name"),    gensym("number"), gensym("index")};
    return s;
}

// Null and the empty symbol both count as "not given", so callers need not tell them apart.
bool is_empty(symbol *s) { return !s || !s->name[0]; }
symbol *empty() { return syms().empty; }

// An enumerated command passes on the text of the chosen item, see jcommand_invoke.
bool command_is_enumerated(t_command *command) { return command && !is_empty(command->enummsg); }

// A target is named by a symbol and the object is whatever is bound to it at the moment, possibly
// nothing.
void *command_target_object(symbol *target) { return target ? target->thing : nullptr; }

// Marks the first exact match of the key, case included: "Save As" with 'A' (65) gives "Save &As".
// A key that does not occur leaves the text unchanged.
std::string mnemonic_text(const char *text, long navkey) {
    std::string out = text ? text : "";
    if (navkey > 0 && navkey < 256) {
        size_t at = out.find(char(navkey));
        if (at != std::string::npos) out.insert(at, "&");
    }
    return out;
}

// Writes out what jcommand_parsekey stored. "shift S" has modifier 1 and kind 1 and gives
// "Ctrl+Shift+S"; "shift F5" has kind 2 and gives "Shift+F5".
std::string shortcut_text(const jmenu_key &key) {
    if (key.code == 0 || key.kind == 0) return {};
    // 9 is the code jcommand_parsekey stores for "del".
    if (key.code == 9) return "Del";
    std::string out;
    // A plain character implies Ctrl, while a function key shows it just when bit 4 is set.
    if ((key.modifiers & 4) || key.kind == 1) out += "Ctrl+";
    if (key.modifiers & 1) out += "Shift+";
    if (key.modifiers & 2) out += "Alt+";
    if (key.kind == 2)
        out += "F" + std::to_string(key.fkey);
    else
        out += char(key.code);
    return out;
}

// Joins label, tab and shortcut into the form the native menu takes; item_text takes it apart
// again.
std::string compose_text(const char *text, long navkey, t_command *command) {
    std::string out = mnemonic_text(text, navkey);
    if (command) {
        std::string sc = shortcut_text(command->key);
        if (!sc.empty()) out += "\t" + sc;
    }
    // The native layer keeps 511 bytes of a text; cut here explicitly.
    if (out.size() > SYSMENU_TEXT_MAX - 1) {
        // out[n] is the first byte to be cut. While it is a UTF-8 continuation byte the cut moves
        // back, so no character is split: with a two-byte character at 510 and 511, n goes from
        // 511 to 510 and the whole character is dropped.
        size_t n = SYSMENU_TEXT_MAX - 1;
        while (n > 0 && (static_cast<unsigned char>(out[n]) & 0xC0) == 0x80) n--;
        out.resize(n);
    }
    return out;
}

// Gives the label as the user reads it, taken from the native menu, so texts changed later are
// seen too. "Save &As\tCtrl+S" gives "Save As", and "&&" gives "&". Positions count from 1, and an
// item outside a menu gives an empty text.
std::string item_text(t_jmenuitem *item) {
    if (!item || !item->parent || item->position < 1) return {};
    char buf[SYSMENU_TEXT_MAX] = "";
    sysmenu_gettext(item->parent->native, item->position, buf);
    std::string raw = buf;
    size_t tab = raw.find('\t');
    if (tab != std::string::npos) raw.resize(tab);
    std::string out;
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '&' && i + 1 < raw.size()) {
            ++i;  // drops the mark, keeps the character after it
        }
        out += raw[i];
    }
    return out;
}

void command_forget_item(t_jmenuitem *item) {
    if (!item || !item->id) return;
    ShellState &st = state();
    auto c = st.commands_by_id.find(item->id);
    // Several items can share a fixed id, so an entry is removed just when it still belongs to
    // this item; otherwise another item would lose its lookup.
    if (c != st.commands_by_id.end() && c->second == item->command) st.commands_by_id.erase(c);
    auto i = st.items_by_id.find(item->id);
    if (i != st.items_by_id.end() && i->second == item) st.items_by_id.erase(i);
}

}  // namespace kiv::shell

using namespace kiv;
using namespace kiv::shell;

namespace {

// The record owns its lists and its watchers, but not the menus in the lists, so just the vectors
// are deleted for those.
void command_free(t_command *x) {
    state().live_commands.erase(x);
    delete x->attrtypes;
    x->attrtypes = nullptr;
    delete x->menus;
    delete x->enummenus;
    if (x->watchers) {
        for (t_pathwatcher *w : *x->watchers) object_free(w);
        delete x->watchers;
    }
    x->menus = nullptr;
    x->enummenus = nullptr;
    x->watchers = nullptr;
}

// Whether a command item shows a value of a selection attribute.
bool selection_matches(t_jmenuitem *item, symbol *type, const atom &value) {
    if (type == syms().name) {
        symbol *s = atom_getsym(&value);
        // Compares with the label without mark and shortcut, so an added shortcut does not spoil
        // the match.
        return !is_empty(s) && item_text(item) == s->name;
    }
    if (type == syms().number) {
        std::string text = item_text(item);
        char *end = nullptr;
        long n = std::strtol(text.c_str(), &end, 10);
        // Leading digits are enough: "128 samples" matches 128. The test of end keeps a text
        // without a number from matching 0.
        return end != text.c_str() && n == atom_getlong(&value);
    }
    if (type == syms().index) {
        long index = item->parent ? menu_indexof(item->parent, item) : -1;
        return index >= 0 && index == atom_getlong(&value);
    }
    return false;
}

// The set filter of a selection attribute: unticks the items showing the old
// value, ticks those showing the new one; the value goes through unchanged.
kiv_err selection_filter(void *owner, void *attr, long count, atom *atoms) {
    auto *c = static_cast<t_command *>(owner);
    symbol *name = attr_getname(attr);
    if (!c || !c->attrtypes || !name) return KIV_ERR_NONE;
    auto found = c->attrtypes->find(name);
    // Success without action lets the attribute be set as usual.
    if (found == c->attrtypes->end()) return KIV_ERR_NONE;
    long oldcount = 0;
    atom *old = nullptr;
    // The filter runs before the new value is stored, so this still reads the old one.
    object_attr_getvalueof(c, name, &oldcount, &old);
    for (t_menu *m : *c->menus)
        for (t_jmenuitem *item : *m->items) {
            if (item->kind != 1 || item->command != c) continue;
            // Unticking comes before ticking, so an item that matches both the old and the new
            // value ends up ticked. Just the first atom of each value is compared.
            if (oldcount > 0 && selection_matches(item, found->second, old[0]))
                sysmenu_checkitem(m->native, item->position, 0);
            if (count > 0 && selection_matches(item, found->second, atoms[0]))
                sysmenu_checkitem(m->native, item->position, 1);
        }
    // The getter allocated this copy, so it has to be released here.
    if (old) sysmem_freeptr(old);
    return KIV_ERR_NONE;
}

void add_selection_attributes(t_command *x, long count, atom *attrs) {
    for (long i = 0; i < count; ++i) {
        // An entry that is not a live dictionary is skipped, and so is one without a name or type
        // below; the other entries still take effect.
        if (attrs[i].tag != atomtype_obj || !attrs[i].value.o || object_isnogood(attrs[i].value.o) ||
            object_classname(attrs[i].value.o) != gensym("dictionary"))
            continue;
        auto *d = kiv::atom_dictionary(&attrs[i]);
        symbol *name = nullptr, *type = nullptr;
        if (dictionary_getsym(d, gensym("name"), &name) != KIV_ERR_NONE || is_empty(name)) continue;
        if (dictionary_getsym(d, gensym("type"), &type) != KIV_ERR_NONE || !type) continue;
        atom zero;
        atom_setlong(&zero, 0);
        // Not shown to the user (the getter and setter are opaque to the user).
        void *attr = attribute_new_atoms(name->name, gensym("atom"),
                                         ATTR_FLAG_GET_OPAQUE_USER | ATTR_FLAG_SET_OPAQUE_USER, 1, &zero);
        if (!attr) continue;
        // Once added, the attribute belongs to the command. On failure it is still ours to free.
        if (object_addattr(x, attr) != KIV_ERR_NONE) {
            object_free(attr);
            continue;
        }
        // Another type still gets its attribute, but no filter and so no ticks that follow it.
        if (type == syms().name || type == syms().number || type == syms().index) {
            if (!x->attrtypes) x->attrtypes = new std::unordered_map<symbol *, symbol *>();
            (*x->attrtypes)[name] = type;
            attr_addfilterset_proc(attr, as_method(&selection_filter));
        }
    }
}

symbol *tr(symbol *s) {
    if (!s) return s;
    // Translation goes through a replaceable function; without one the symbol comes back as it is.
    auto fn = trace_seams().symbol_tr;
    return fn ? fn(s) : s;
}

// A JSON string of one comma or semicolon is read as that separator atom; as a
// value read as a symbol it is the symbol of its text (the "," shortcut).
bool getsym_or_separator(dictionary *d, symbol *key, symbol **s) {
    if (dictionary_getsym(d, key, s) == KIV_ERR_NONE && *s) return true;
    atom a;
    if (dictionary_getatom(d, key, &a) != KIV_ERR_NONE) return false;
    if (a.tag == atomtype_comma) *s = gensym(",");
    else if (a.tag == atomtype_semi) *s = gensym(";");
    else return false;
    return true;
}

// Reads a key, falling back to key_windows when the plain key is absent.
symbol *read_sym(dictionary *d, const char *key, symbol *def, bool windows = false) {
    // An entry that is present but cannot be read as a symbol or separator counts as absent, and
    // the search goes on.
    symbol *s = nullptr;
    if (dictionary_hasentry(d, gensym(key)) && getsym_or_separator(d, gensym(key), &s)) return s;
    if (windows) {
        std::string w = std::string(key) + "_windows";
        if (dictionary_hasentry(d, gensym(w.c_str())) && getsym_or_separator(d, gensym(w.c_str()), &s)) return s;
    }
    return def;
}

// Accepts a whole number, a float, whose fraction is cut off, or a decimal string: 3, 3.7 and "3"
// all give 3. The second pass looks under the "_windows" name.
long read_long(dictionary *d, const char *key, long def, bool windows = false) {
    for (int pass = 0; pass < (windows ? 2 : 1); ++pass) {
        std::string k = pass ? std::string(key) + "_windows" : std::string(key);
        symbol *ks = gensym(k.c_str());
        if (!dictionary_hasentry(d, ks)) continue;
        atom a;
        if (dictionary_getatom(d, ks, &a) != KIV_ERR_NONE) continue;
        if (a.tag == atomtype_long) return long(a.value.l);
        if (a.tag == atomtype_float) return long(a.value.f);
        const char *text = nullptr;
        if (dictionary_getstring(d, ks, &text) == KIV_ERR_NONE && text && *text) return std::strtol(text, nullptr, 10);
        // A readable entry of another kind ends the search with the default; the "_windows" key is
        // not tried after it.
        return def;
    }
    return def;
}

}  // namespace

namespace kiv::shell {
symbol *read_symbol(dictionary *d, const char *key, symbol *def, bool windows) { return read_sym(d, key, def, windows); }
long read_integer(dictionary *d, const char *key, long def, bool windows) { return read_long(d, key, def, windows); }
symbol *translate(symbol *s) { return tr(s); }

void classes_init() {
    ShellState &st = state();
    // command_class doubles as the "already done" mark, so repeated calls cost nothing.
    if (st.command_class) return;
    symbol *nobox = gensym("nobox");
    auto make = [&](const char *name, long size, method freefn) {
        class_record *c = class_new(name, nullptr, freefn, size, nullptr, 0);
        return c;
    };
    st.command_class = make("command", long(sizeof(t_command)), as_method(&command_free));
    // Tells the class where a record keeps its own attributes, which add_selection_attributes adds
    // to single commands, not to the class.
    class_obexoffset_set(st.command_class, long(offsetof(t_command, obex)));
    class_register(nobox, st.command_class);
    st.item_class = make("jmenuitem", long(sizeof(t_jmenuitem)), nullptr);
    class_register(nobox, st.item_class);
    st.menu_class = make("menu", long(sizeof(t_menu)), as_method(&menu_free_method));
    menu_class_init(st.menu_class);
    class_register(nobox, st.menu_class);
    st.menubar_class = make("jmenubar", long(sizeof(t_jmenubar)), nullptr);
    class_register(nobox, st.menubar_class);
    toolbar_classes_init();
    enum_classes_init();
}
}  // namespace kiv::shell

extern "C" {

// Reads a description such as "shift F5" by looking for words anywhere in it. That one gives
// modifiers 1, kind 2, fkey 5 and code 16, while "alt S" gives modifiers 2, kind 1 and code 'S'.
// An empty description leaves all fields zero, which means no shortcut.
KIV_API void jcommand_parsekey(symbol *description, jmenu_key *key) {
    if (!key) return;
    *key = jmenu_key{0, 0, 0, 0};
    if (is_empty(description)) return;
    std::string t = description->name;
    if (t.find("alt") != std::string::npos || t.find("opt") != std::string::npos) key->modifiers |= 2;
    if (t.find("shift") != std::string::npos) key->modifiers |= 1;
    size_t f = t.find('F');
    // A capital F with something after it starts a function key. A lone "F" at the end is the
    // letter, and the small f in "shift" does not match.
    if (f != std::string::npos && f + 1 < t.size()) {
        long n = std::strtol(t.c_str() + f + 1, nullptr, 10);
        if (n != 0) {
            key->kind = 2;
            key->fkey = short(n);
            // All function keys share this code and fkey tells them apart. It must not be zero,
            // which shortcut_text takes as no shortcut.
            key->code = 16;
        } else {
            key->modifiers = 0;  // no shortcut
        }
        return;
    }
    key->kind = 1;
    // The key is the last byte of the description unless "del" occurs in it.
    key->code = (t.find("del") != std::string::npos) ? 9 : static_cast<unsigned char>(t.back());
}

KIV_API t_command *jcommand_new(symbol *message, symbol *label, symbol *target, symbol *enumtarget, symbol *enummsg,
                                symbol *invmsg, symbol *invlabel, symbol *shortcut, long flags, long navkey,
                                symbol *icon, symbol *downicon, symbol *caption, symbol *downcaption,
                                symbol *cluename, symbol *color, long attrcount, atom *attrs) {
    ShellState &st = state();
    // Must come before the allocation, which uses the class registered there.
    classes_init();
    auto *x = static_cast<t_command *>(object_alloc(st.command_class));
    if (!x) return nullptr;
    symbol *e = empty();
    x->message = message;
    // Missing texts become the empty symbol so later code can read their names without a null
    // check. icon, downicon and the captions stay null when not given.
    x->label = label ? label : e;
    // Without a target the command goes to the object bound to "kiv".
    x->target = target ? target : syms().kiv;
    x->enumtarget = enumtarget;
    x->enummsg = enummsg ? enummsg : e;
    x->invmsg = invmsg ? invmsg : e;
    x->invlabel = invlabel ? invlabel : e;
    x->icon = icon;
    x->downicon = downicon;
    x->caption = caption;
    x->downcaption = downcaption;
    x->cluename = cluename ? cluename : e;
    x->color = color ? color : e;
    x->flags = flags;
    jcommand_parsekey(shortcut, &x->key);
    x->checked = (flags & JCOMMAND_CHECKED) ? 1 : 0;
    x->navkey = navkey;
    x->lastid = 0;
    x->menus = new std::vector<t_menu *>();
    // Exists for enumerated commands alone, so it has to be tested before use.
    x->enummenus = is_empty(x->enummsg) ? nullptr : new std::vector<t_menu *>();
    x->watchers = nullptr;
    x->attrtypes = nullptr;
    st.live_commands.insert(x);
    // Comes after the lists and attrtypes are set up, because it fills attrtypes and its filter
    // walks the menus.
    if (attrcount > 0 && attrs) add_selection_attributes(x, attrcount, attrs);
    if (message) {
        auto it = st.commands.find(message);
        if (it != st.commands.end()) cpost("jcommand_new: duplicate command for %s\n", message->name);
        // The later definition takes over the lookup by message, while menu items made from the
        // earlier one go on pointing to that record.
        st.commands[message] = x;
    }
    return x;
}

KIV_API t_command *jcommand_lookup(symbol *message) {
    if (!message) return nullptr;
    auto &t = state().commands;
    auto it = t.find(message);
    return it == t.end() ? nullptr : it->second;
}

KIV_API t_command *jcommand_lookupbyid(long id) {
    auto &t = state().commands_by_id;
    auto it = t.find(id);
    return it == t.end() ? nullptr : it->second;
}

KIV_API t_command *jcommand_fromdictionary(dictionary *d) {
    if (!d) return nullptr;
    symbol *e = empty();
    symbol *message = read_sym(d, "message", nullptr);
    // Label, inverse label and captions are translated because the user reads them; messages,
    // targets and keys are names used by the program and stay as written.
    symbol *label = tr(read_sym(d, "label", e, true));
    symbol *target = read_sym(d, "target", syms().kiv);
    symbol *enumtarget = read_sym(d, "enumtarget", nullptr);
    symbol *enummsg = read_sym(d, "enummsg", e);
    symbol *invmsg = read_sym(d, "invmsg", e);
    symbol *invlabel = tr(read_sym(d, "invlabel", e, true));
    symbol *shortcut = read_sym(d, "shortcut", e, true);
    long flags = read_long(d, "flags", 0, true);
    symbol *icon = read_sym(d, "icon", nullptr);
    symbol *downicon = read_sym(d, "downicon", nullptr);
    symbol *caption = tr(read_sym(d, "caption", nullptr));
    symbol *downcaption = tr(read_sym(d, "downcaption", nullptr));
    symbol *cluename = read_sym(d, "cluename", e);
    symbol *navsym = read_sym(d, "navkey", e);
    symbol *color = read_sym(d, "color", e);
    // Just the first byte of the navigation key counts: "Save" gives 'S', 83.
    long navkey = is_empty(navsym) ? 0 : static_cast<unsigned char>(navsym->name[0]);
    long attrcount = 0;
    atom *attrs = nullptr;
    void *arr = nullptr;
    if (dictionary_getatomarray(d, gensym("attributes"), &arr) == KIV_ERR_NONE && arr)
        atomarray_getatoms(static_cast<atomarray *>(arr), &attrcount, &attrs);
    return jcommand_new(message, label, target, enumtarget, enummsg, invmsg, invlabel, shortcut, flags, navkey, icon,
                        downicon, caption, downcaption, cluename, color, attrcount, attrs);
}

// The six editing commands have fixed ids, shared by all their items; any other command draws a
// new number from the counter on each call.
KIV_API long jmenu_newcommandid(t_command *command) {
    if (command && command->message) {
        static const std::pair<symbol *, long> fixed[] = {
            {gensym("cut"), JMENU_ID_CUT},           {gensym("copy"), JMENU_ID_COPY}, {gensym("paste"), JMENU_ID_PASTE},
            {gensym("selectall"), JMENU_ID_SELECTALL}, {gensym("undo"), JMENU_ID_UNDO}, {gensym("redo"), JMENU_ID_REDO}};
        for (const auto &f : fixed)
            if (command->message == f.first) return f.second;
    }
    return ++state().idcounter;
}

KIV_API void jmenu_command_setid(symbol *message, long id) {
    t_command *c = jcommand_lookup(message);
    // The first command to claim an id keeps it. An unknown message is ignored.
    if (!c || state().commands_by_id.count(id)) return;
    state().commands_by_id[id] = c;
    c->lastid = id;
}

// During an invocation this is the window the command was given for, so a method that receives the
// message can ask where it came from.
KIV_API void *jmenu_get_commandtarget(void) { return state().cmdtarget; }

KIV_API long jcommand_invoke(t_command *command, t_jmenuitem *item, long id, void *window) {
    if (!command) return -1;
    ShellState &st = state();
    eventcontext_begin(eventkind_ui, eventvariant_command, 0, window);
    // Ends the event context on each way out, including the early return when no target is found.
    struct ContextEnd {
        ~ContextEnd() { eventcontext_end(); }
    } ending;

    void *target = nullptr;
    if (command->target == syms().window)
        target = window;
    else if (command->target == syms().owner)
        target = window ? object_method(window, syms().getassoc) : nullptr;
    else
        target = command_target_object(command->target);
    if (!target) return -1;

    // A method may invoke another command, so the previous window is put back afterwards instead
    // of null.
    void *saved = st.cmdtarget;
    st.cmdtarget = window;
    // Read before the message is sent, since the choice between message and inverse message
    // depends on the text now showing.
    std::string text = item_text(item);
    symbol *selector = command->message;
    atom args[3];
    long argc = 0;
    bool send = true;
    if (command->flags & JCOMMAND_OPTION) {
        if (!item) {
            send = false;
        } else {
            short checked = 0;
            if (item->parent) sysmenu_getcheck(item->parent->native, item->position, &checked);
            // Sends the state wanted, not the present one: a ticked item sends 0, an unticked one
            // sends 1. The tick itself is not changed here.
            atom_setlong(&args[0], checked ? 0 : 1);
            argc = 1;
            if (!selector) selector = syms().list;
        }
    } else if (!command_is_enumerated(command)) {
        // The visible label decides the direction. With label "Lock" and inverse label "Unlock",
        // an item reading "Unlock" sends the inverse message.
        if (!is_empty(command->invmsg) && !is_empty(command->invlabel) && text == command->invlabel->name)
            selector = command->invmsg;
        atom_setlong(&args[0], id);
        argc = 1;
    } else {
        // With a message, the target gets the item text, the id and the item's data; without one,
        // the text itself becomes the message and just id and data follow.
        int64_t data = item ? item->data : 0;
        if (selector) {
            atom_setsym(&args[0], gensym(text.c_str()));
            atom_setlong(&args[1], id);
            atom_setlong(&args[2], data);
            argc = 3;
        } else {
            selector = gensym(text.c_str());
            atom_setlong(&args[0], id);
            atom_setlong(&args[1], data);
            argc = 2;
        }
    }
    if (send && selector) {
        if (object_isnogood(target)) {
            post_warning("method %s called on invalid object", selector->name);
        } else {
            atom rv;
            object_method_typed(target, selector, argc, args, &rv);
            // A changed option has to be saved, so the application is told unless the command opts
            // out.
            if ((command->flags & JCOMMAND_OPTION) && !(command->flags & JCOMMAND_NODIRTY)) {
                void *app = syms().kiv->thing;
                if (app && !object_isnogood(app)) object_method_typed(app, syms().optionsdirty, 0, nullptr, &rv);
            }
        }
    }
    st.cmdtarget = saved;
    // Zero means that a target was found, not that the message had an effect.
    return 0;
}

KIV_API long jmenu_process(long id, void *window) {
    t_command *c = jcommand_lookupbyid(id);
    if (!c) return -1;
    // May be null when an id has a command but no item; jcommand_invoke allows for that.
    t_jmenuitem *item = jmenuitem_lookup(id);
    return jcommand_invoke(c, item, id, window);
}

// Asks the target about the command without performing it. -1 means there was nobody to ask: no
// command, no usable object, or one without an "updatecommand" method. Otherwise the method's own
// result is returned.
KIV_API long jcommand_updatestate(t_command *command, void *window) {
    if (!command) return -1;
    void *who = (command->target == syms().owner) ? window : command_target_object(command->target);
    if (!who || object_isnogood(who)) return -1;
    if (!object_getmethod(who, syms().updatecommand)) return -1;
    long answer = 0;
    void *r = object_method(who, syms().updatecommand, command->message, &answer);
    return long(reinterpret_cast<intptr_t>(r));
}

KIV_API long jmenu_command_getstate(symbol *message, long *state_out) {
    t_command *c = jcommand_lookup(message);
    if (!c) return -1;
    if (state_out) *state_out = c->checked;
    return 0;
}

// Runs f on every menu item that performs the command. The menus are walked
// rather than the id table: the fixed ids (Undo, Copy, ...) are shared by all
// items of their command, so the table keeps only the last of them; and items
// made from an earlier definition of a command defined again (a second
// interface file) keep that definition, so they are matched by message.
static void each_item_of(const t_command *c, const std::function<void(t_jmenuitem *)> &f) {
    // The separator and items whose parent is another menu are left out, so f can use item->parent
    // without a check.
    for (t_menu *m : state().live_menus) {
        if (!m || !m->items) continue;
        for (t_jmenuitem *item : *m->items)
            if (item != state().separator && item->parent == m && item->command &&
                (item->command == c || (c->message && item->command->message == c->message)))
                f(item);
    }
}

KIV_API long jmenu_command_setstate(symbol *message, long value) {
    t_command *c = jcommand_lookup(message);
    if (!c) return -1;
    // Kept in the record as well as in the menus, so jmenu_command_getstate can answer for a
    // command that has no items.
    c->checked = value;
    each_item_of(c, [&](t_jmenuitem *item) { sysmenu_checkitem(item->parent->native, item->position, value); });
    return 0;
}

KIV_API long jmenu_command_enable(symbol *message, long enable) {
    t_command *c = jcommand_lookup(message);
    if (!c) return -1;
    // Walks the menus recorded for this definition and compares the record itself, so items of an
    // earlier definition with the same message are not touched, unlike in jmenu_command_setstate.
    for (t_menu *m : *c->menus)
        for (t_jmenuitem *item : *m->items)
            if (item->kind == 1 && item->command == c) {
                // The wish is kept in the item as well as in the native menu, and both must change
                // together.
                item->enabled = enable != 0;
                sysmenu_setitem(m->native, item->position, enable);
            }
    return 0;
}

KIV_API void jmenu_command_enableall_fortarget(symbol *target, long enable) {
    // Goes by the id table, so where items share a fixed id just the registered one is reached.
    for (auto &[id, item] : state().items_by_id)
        if (item->command && item->command->target == target) {
            item->enabled = enable != 0;
            if (item->parent) sysmenu_setitem(item->parent->native, item->position, enable);
        }
}

static long set_all_texts(t_command *c, symbol *text) {
    each_item_of(c, [&](t_jmenuitem *item) {
        // The mark and shortcut are not part of the new text, so they are composed again from the
        // command.
        std::string t = compose_text(text ? text->name : "", c->navkey, c);
        sysmenu_processitemtext(item->parent->native, item->position, t.c_str());
        item->textchanged = 1;
    });
    return 0;
}

// The label in the record is not changed, so jmenu_command_invert with 0 brings the original text
// back.
KIV_API long jmenu_command_settext(symbol *message, const char *text) {
    t_command *c = jcommand_lookup(message);
    if (!c) return -1;
    return set_all_texts(c, gensym(text ? text : ""));
}

// More than a change of wording: jcommand_invoke compares the visible text with the inverse label,
// so this also decides which message the next choice sends.
KIV_API long jmenu_command_invert(symbol *message, long inverse) {
    t_command *c = jcommand_lookup(message);
    if (!c) return -1;
    return set_all_texts(c, inverse ? c->invlabel : c->label);
}

// The Clue window shows a command's help text: its entry in the clue table's
// "commands" group under its clue name (its message when it has none).
KIV_API void jcommand_showclue(t_command *c) {
    if (!c) return;
    symbol *key = c->cluename && *c->cluename->name ? c->cluename : c->message;
    // A command without clue name and message has nothing to look up, and the Clue window keeps
    // its texts.
    if (key) jclue_showitem("commands", key->name);
}

}  // extern "C"
