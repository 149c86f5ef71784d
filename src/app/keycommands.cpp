// Key commands: single keys that, typed in a patcher, send a message to it
// (most often "insertobj" with a class name), defined per context class by
// the interface definitions and by patchers; and the key events of patcher
// views, which reach the event notifier and the key objects' outlets.
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/appcommands.h"
#include "kernel/class_internal.h"
#include "kiv/atom.h"
#include "kiv/atomarray.h"
#include "kiv/binbuf.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/sysmem.h"
#include "kiv/class.h"
#include "kiv/object.h"
#include "kiv/outlet.h"
#include "kiv/symbol.h"

namespace kiv {

namespace {

symbol *S(const char *s) { return gensym(s); }

// Definitions are shared by the whole process and hold one record per context and key. The tables
// own the records: definecommand makes them, and frees an old one when its key is defined again.
// The other two maps are indexes that must be kept in step with that.
struct KeyTables {
    // context -> key -> record (an atomarray: count, 0, message, arguments)
    std::unordered_map<symbol *, std::unordered_map<symbol *, atomarray *>> commands;
    // Keyed by the record's address, so an entry has to go before its record is freed; otherwise a
    // new record at the same address would inherit the old text.
    std::unordered_map<atomarray *, symbol *> instructions;
    // One key per class whatever the context: the latest definition wins.
    std::unordered_map<symbol *, symbol *> insertions;  // class name -> key
};

KeyTables &tables() {
    static KeyTables t;
    return t;
}

// A symbol is taken as it is; a string object gives the symbol of its text;
// anything else the empty symbol.
symbol *as_symbol(const atom &a) {
    if (a.tag == atomtype_sym && a.value.s) return a.value.s;
    if (a.tag == atomtype_obj && a.value.o && object_is_valid(a.value.o) && object_classname(a.value.o) == S("string")) {
        if (void *text = object_method(a.value.o, S("getptr"))) return gensym(static_cast<const char *>(text));
    }
    return S("");
}

// Searches with find, not the index operator, so that asking for an unknown context or key adds no
// empty entry.
atomarray *lookup_record(symbol *context, symbol *key) {
    KeyTables &t = tables();
    auto c = t.commands.find(context);
    if (c == t.commands.end()) return nullptr;
    auto k = c->second.find(key);
    return k == c->second.end() ? nullptr : k->second;
}

// Takes key, context, message and then the message's arguments. The lookups and
// definecommandinstructions take the context first and the key second.
void *definecommand(void *, symbol *, long argc, atom *argv) {
    if (argc < 3 || !argv) return nullptr;
    symbol *key = as_symbol(argv[0]), *context = as_symbol(argv[1]), *message = as_symbol(argv[2]);
    // The two leading numbers replace the key and the context, so the record is as long as the
    // argument list: "n patcher insertobj button" gives 1, 0, insertobj, button.
    std::vector<atom> record(size_t(argc) + 0);
    atom_setlong(&record[0], argc - 3);
    atom_setlong(&record[1], 0);
    atom_setsym(&record[2], message);
    for (long i = 3; i < argc; ++i) record[size_t(i)] = argv[i];
    atomarray *a = atomarray_new(long(record.size()), record.data());
    if (!a) return nullptr;
    KeyTables &t = tables();
    // A reference into the map, created null for a new key, so the same slot serves to test the
    // old record and to store the new one.
    atomarray *&slot = t.commands[context][key];
    if (slot) {
        // A redefined key no longer makes the class it made before.
        long n = 0;
        atom *old = nullptr;
        atomarray_getatoms(slot, &n, &old);
        // The class entry is dropped only while it still names this key. If a class was defined on
        // "a" and later on "b", redefining "a" leaves "b" in place.
        if (n > 3 && old && atom_getsym(&old[2]) == S("insertobj"))
            if (auto it = t.insertions.find(as_symbol(old[3])); it != t.insertions.end() && it->second == key)
                t.insertions.erase(it);
        t.instructions.erase(slot);
        object_free(slot);
    }
    slot = a;
    if (message == S("insertobj") && argc > 3) t.insertions[as_symbol(argv[3])] = key;
    return nullptr;
}

// The atom receives the table's own record, which a later definecommand for the same context and
// key frees. An unknown command gives the empty symbol.
long lookupcommand(void *, symbol *, long argc, atom *argv, atom *rv) {
    atomarray *a = argc >= 2 && argv ? lookup_record(as_symbol(argv[0]), as_symbol(argv[1])) : nullptr;
    if (rv) {
        if (a) atom_setobj(rv, a);
        else atom_setsym(rv, S(""));
    }
    return 0;
}

void *definecommandinstructions(void *, symbol *, long argc, atom *argv) {
    if (argc < 3 || !argv) return nullptr;
    // Instructions attach to an existing record, so the command must be defined first; with no
    // record the text is dropped. Redefining the command discards its instructions too.
    if (atomarray *a = lookup_record(as_symbol(argv[0]), as_symbol(argv[1]))) tables().instructions[a] = as_symbol(argv[2]);
    return nullptr;
}

long lookupcommandinstructions(void *, symbol *, long argc, atom *argv, atom *rv) {
    symbol *text = S("");
    if (argc >= 2 && argv)
        if (atomarray *a = lookup_record(as_symbol(argv[0]), as_symbol(argv[1]))) {
            auto it = tables().instructions.find(a);
            if (it != tables().instructions.end()) text = it->second;
        }
    if (rv) atom_setsym(rv, text);
    return 0;
}

void emit_default(void *outlet, long value) { outlet_int(outlet, value); }

// Notifies the object bound to "##eventnotifier##" with the four numbers.
void notify_key(const char *message, long key, long keycode, long modifiers, long code) {
    void *notifier = S("##eventnotifier##")->thing;
    if (!notifier || !object_is_valid(notifier)) return;
    // The array lives on this stack frame, so a notified object has to read the numbers before it
    // returns. The order is key, key code, modifiers, code.
    int32_t data[4] = {int32_t(key), int32_t(keycode), int32_t(modifiers), int32_t(code)};
    object_notify(notifier, S(message), data);
}

// Answers 0 only when all four outlets of the chosen set are null, and 1 otherwise, even if
// nothing was sent.
long dispatch(bool release, long key, long keycode, long modifiers, long code) {
    KeyOutlets &o = key_outlets(release);
    if (!o.outlet[0] && !o.outlet[1] && !o.outlet[2] && !o.outlet[3]) return 0;
    // With this bit set the key counts as handled but reaches no outlet.
    if (modifiers & 0x200) return 1;
    auto out = [](void *outlet, long value) {
        if (outlet && keyoutlet_emit) keyoutlet_emit(outlet, value);
    };
    // Right to left, as outlets fire.
    out(o.outlet[3], code);
    out(o.outlet[2], keycommand_modifiers(modifiers));
    if (keycode != -1) out(o.outlet[1], keycode);
    // A function key (F1 to F16, key numbers -17 to -32) has no character:
    // the 16 the key dispatch carries for it is not one.
    const bool functionkey = code <= -17 && code >= -32;
    // With code -17 and key 16 the first outlet stays silent, while the outlets for code,
    // modifiers and key code have already fired.
    if (key != 0 && !functionkey) out(o.outlet[0], key);
    return 1;
}

}  // namespace

// Read anew for each value, so a replacement takes effect at once; null silences the outlets.
void (*keyoutlet_emit)(void *outlet, long value) = emit_default;

// Press and release keep separate sets, handed out by reference so that callers can fill in the
// outlets.
KeyOutlets &key_outlets(bool release) {
    static KeyOutlets press, up;
    return release ? up : press;
}

// Maps each known bit on its own and drops the others: 5 (bits 1 and 4) becomes 256 + 4096 = 4352.
// The order is not kept, as 4 maps above 8.
long keycommand_modifiers(long modifiers) {
    long out = 0;
    if (modifiers & 1) out |= 256;
    if (modifiers & 2) out |= 512;
    if (modifiers & 0x100) out |= 1024;
    if (modifiers & 8) out |= 2048;
    if (modifiers & 4) out |= 4096;
    return out;
}

symbol *command_lookupinsertobj(symbol *classname) {
    if (!classname) return nullptr;
    auto it = tables().insertions.find(classname);
    return it == tables().insertions.end() ? nullptr : it->second;
}

// For an unknown command the answer is null and the count 0. Redefining the key frees the record
// behind the atoms, so look them up again rather than keep the pointer.
atom *command_lookup(symbol *context, symbol *key, long *count) {
    atomarray *a = lookup_record(context, key);
    long n = 0;
    atom *atoms = nullptr;
    if (a) atomarray_getatoms(a, &n, &atoms);
    if (count) *count = n;
    return atoms;
}

// Two messages pass in every name space, and "box" accepts any message. Elsewhere only insertobj
// passes, and only if its class is found in that name space; a null name space gets just the first
// two.
bool keycommand_istarget(const atom *record, long count, symbol *name_space) {
    if (!record || count < 3) return false;
    symbol *message = record[2].tag == atomtype_sym ? record[2].value.s : nullptr;
    if (message == S("keycommandmenu") || message == S("zoomkey")) return true;
    if (name_space == S("box")) return true;
    if (message == S("insertobj") && count > 3 && record[3].tag == atomtype_sym && name_space)
        return class_findbyname(name_space, record[3].value.s) != nullptr;
    return false;
}

// The notifier hears of the key before the flag is tested, so bit 0 of flags holds back the
// outlets alone and still answers 1.
long keycommand_keydown(long key, long keycode, long modifiers, long code, long flags) {
    notify_key("key", key, keycode, modifiers, code);
    if (flags & 1) return 1;
    return dispatch(false, key, keycode, modifiers, code);
}

long keycommand_keyup(long key, long keycode, long modifiers, long code) {
    notify_key("keyup", key, keycode, modifiers, code);
    return dispatch(true, key, keycode, modifiers, code);
}

// Null for an unknown name lets the caller tell that the message is not one of this group.
method keycommands_handler(const char *name) {
    static const std::pair<const char *, method> rows[] = {
        {"definecommand", as_method(&definecommand)},
        {"lookupcommand", as_method(&lookupcommand)},
        {"definecommandinstructions", as_method(&definecommandinstructions)},
        {"lookupcommandinstructions", as_method(&lookupcommandinstructions)},
    };
    for (const auto &[n, m] : rows)
        if (std::strcmp(n, name) == 0) return m;
    return nullptr;
}

// Answers how many definecommand messages were passed on, not counting instructions, or -1 when
// the file could not be read.
long keycommands_readfile(const char *name, short folder) {
    sysmem_handle *h = nullptr;
    long size = 0;
    // A failed read may still have left a handle, hence the release in this branch; h starts null
    // because the earlier tests can skip the read.
    if (!name || !folder || !path_exists(folder, name) || readtohandle(name, folder, &h, &size) != 0 || !h) {
        if (h) sysmem_freehandle(h);
        return -1;
    }
    binbuf *b = binbuf_new();
    if (!b) {
        sysmem_freehandle(h);
        return -1;
    }
    binbuf_text(b, h, size);
    sysmem_freehandle(h);
    // Each ";" ends one message: "kiv", then a key-command selector and its
    // atoms. Lines meant for anything else are refused.
    long defined = 0;
    std::vector<atom> line;
    auto deliver = [&] {
        // A line that does not begin with "kiv" and a symbol is skipped silently; only an unknown
        // selector after "kiv" is reported.
        if (line.size() >= 2 && atom_gettype(&line[0]) == atomtype_sym && atom_getsym(&line[0]) == S("kiv") &&
            atom_gettype(&line[1]) == atomtype_sym) {
            symbol *selector = atom_getsym(&line[1]);
            if (selector == S("definecommand") || selector == S("definecommandinstructions")) {
                // Skips "kiv" and the selector: a line of six atoms passes four arguments.
                const long n = long(line.size()) - 2;
                if (selector == S("definecommand")) {
                    definecommand(nullptr, selector, n, line.data() + 2);
                    ++defined;
                } else {
                    definecommandinstructions(nullptr, selector, n, line.data() + 2);
                }
            } else {
                cpost("%s: refused the message %s\n", name, selector->name);
            }
        }
        line.clear();
    };
    long typeoffset = 0, stuffoffset = 0;
    atom a;
    while (binbuf_getatom(b, &typeoffset, &stuffoffset, &a) == 0) {
        // Commas are left out without ending the message, so the atoms on both sides join one
        // line.
        if (a.tag == atomtype_semi)
            deliver();
        else if (a.tag != atomtype_comma)
            line.push_back(a);
    }
    // Handles a last message that has no closing semicolon; an empty line does nothing.
    deliver();
    object_free(b);
    return defined;
}

}  // namespace kiv

// Passes flags 0, so a key arriving here is always offered to the outlets after the notifier.
KIV_API long kiv_unicodekeydown(long key, long keycode, long modifiers, long code) {
    return kiv::keycommand_keydown(key, keycode, modifiers, code, 0);
}

KIV_API long kiv_unicodekeyup(long key, long keycode, long modifiers, long code) {
    return kiv::keycommand_keyup(key, keycode, modifiers, code);
}
