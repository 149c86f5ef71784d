// The patcher's `script` message: make, name, connect, move, hide, delete,
// replace and message boxes by scripting name. Sub-commands whose arguments
// do not have the required types do nothing; only the connection commands and
// `new` report failures. Boxes made by `newdefault` come from a box dictionary
// built with typed calls, so nothing in a name or a text is parsed again as
// box text. From a thread other than the main one the message is deferred to
// the main thread with copied atoms.
#include <cstring>
#include <string>
#include <vector>

#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kiv/jpatcher.h"
#include "kiv/kiv.h"
#include "patcher/boxqueries.h"
#include "patcher/patcher.h"
#include "patcher/patcherqueries.h"
#include "patcher/symbols.h"

namespace kiv {
namespace {

struct ScriptSymbols {
    symbol *hidden, *new_, *newobject, *newdefault, *class_, *nth, *connect, *connectcolor, *disconnect,
        *sendpatchline, *delete_, *send, *sendbox, *move, *offset, *hide, *show, *ignoreclick, *respondtoclick,
        *bringtofront, *sendtoback, *background, *size, *offsetfrom, *replace, *pastereplace, *duplicate, *hash_P,
        *newest, *varname, *kivclass, *newobj, *text, *patching_position, *patching_rect, *patching_size, *int_,
        *float_, *list, *empty, *script;
};
const ScriptSymbols &scsym() {
    static const ScriptSymbols s = [] {
        ScriptSymbols k{};
        k.hidden = gensym("hidden");
        k.new_ = gensym("new");
        k.newobject = gensym("newobject");
        k.newdefault = gensym("newdefault");
        k.class_ = gensym("class");
        k.nth = gensym("nth");
        k.connect = gensym("connect");
        k.connectcolor = gensym("connectcolor");
        k.disconnect = gensym("disconnect");
        k.sendpatchline = gensym("sendpatchline");
        k.delete_ = gensym("delete");
        k.send = gensym("send");
        k.sendbox = gensym("sendbox");
        k.move = gensym("move");
        k.offset = gensym("offset");
        k.hide = gensym("hide");
        k.show = gensym("show");
        k.ignoreclick = gensym("ignoreclick");
        k.respondtoclick = gensym("respondtoclick");
        k.bringtofront = gensym("bringtofront");
        k.sendtoback = gensym("sendtoback");
        k.background = gensym("background");
        k.size = gensym("size");
        k.offsetfrom = gensym("offsetfrom");
        k.replace = gensym("replace");
        k.pastereplace = gensym("pastereplace");
        k.duplicate = gensym("duplicate");
        k.hash_P = gensym("#P");
        k.newest = gensym("g_kiv_newest_box");
        k.varname = gensym("varname");
        k.kivclass = gensym("kivclass");
        k.newobj = gensym("newobj");
        k.text = gensym("text");
        k.patching_position = gensym("patching_position");
        k.patching_rect = gensym("patching_rect");
        k.patching_size = gensym("patching_size");
        k.int_ = gensym("int");
        k.float_ = gensym("float");
        k.list = gensym("list");
        k.empty = gensym("");
        k.script = gensym("script");
        return k;
    }();
    return s;
}

// Checks only the leading atoms, so extra arguments pass; too few fail. Tags must match exactly:
// {S, L, L} takes "foo 10 20" but not "foo 10. 20.".
bool types_are(long argc, const atom *argv, std::initializer_list<int> types) {
    if (argc < long(types.size())) return false;
    long i = 0;
    for (int t : types)
        if (argv[i++].tag != t) return false;
    return true;
}

constexpr int L = atomtype_long, F = atomtype_float, S = atomtype_sym;

jbox *named(jpatcher *p, const atom &a) { return a.tag == atomtype_sym ? jpatcher_getnamedbox(p, a.value.s) : nullptr; }

// The text of atoms as box text would show them.
std::string atoms_text(long argc, atom *argv) {
    if (argc <= 0 || !argv) return {};
    long len = 0;
    char *t = nullptr;
    std::string out;
    if (atom_gettext(argc, argv, &len, &t, 0) == KIV_ERR_NONE && t) out = t;
    if (t) sysmem_freeptr(t);
    return out;
}

// Gives b the name; another box holding it loses it first.
void give_name(jpatcher *p, void *obj, symbol *name) {
    // A box that already has the name is left as it is here, so its name is not cleared just
    // before being set again.
    if (jbox *other = jpatcher_getnamedbox(p, name); other && other != obj) object_attr_setsym(other, scsym().varname, scsym().empty);
    object_attr_setsym(obj, scsym().varname, name);
}

rect patching_rect(jbox *b) { return b->patching_rect; }

// Goes through the attribute, not the field, so the attribute's setter gets to act on the change.
// The whole rectangle is sent, so a caller that only moves a box must pass its width and height
// on.
void set_patching_rect(jbox *b, const rect &r) {
    atom av[4];
    atom_setfloat(&av[0], r.x);
    atom_setfloat(&av[1], r.y);
    atom_setfloat(&av[2], r.width);
    atom_setfloat(&av[3], r.height);
    object_attr_setvalueof(b, scsym().patching_rect, 4, av);
}

// Sends the atoms to target: a number alone as int or float, several atoms
// starting with a number as list, a symbol as that message.
void send_to(void *target, long argc, atom *argv) {
    if (!target || argc <= 0 || !object_is_valid(target)) return;
    const ScriptSymbols &s = scsym();
    if (argv[0].tag == atomtype_sym) {
        // The symbol is the message name and the rest its arguments: "set 5" sends set with 5,
        // hence one atom fewer.
        typedmess(target, argv[0].value.s, short(argc - 1), argv + 1);
    } else if (argc == 1 && argv[0].tag == atomtype_long) {
        typedmess(target, s.int_, 1, argv);
    } else if (argc == 1 && argv[0].tag == atomtype_float) {
        typedmess(target, s.float_, 1, argv);
    } else {
        typedmess(target, s.list, short(argc), argv);
    }
}

// True when b was made with exactly these arguments. The first atom of the box text is the class
// name, so "metro 500" (two atoms) is compared with one wanted argument, 500. Tag and value bits
// must both agree: the integer 1 does not match 1.0.
bool creation_args_equal(jbox *b, long argc, atom *argv) {
    // The stored creation arguments: the box text after the class name.
    long ac = 0;
    atom *av = nullptr;
    bool same = false;
    // A box with no text to read counts as having no arguments.
    if (object_attr_getvalueof(b, gensym("boxtextatoms"), &ac, &av) != KIV_ERR_NONE || !av) {
        if (av) sysmem_freeptr(av);
        return argc == 0;
    }
    if (ac - 1 == argc) {
        same = true;
        for (long i = 0; i < argc && same; i++)
            same = av[i + 1].tag == argv[i].tag &&
                   std::memcmp(&av[i + 1].value, &argv[i].value, sizeof argv[i].value) == 0;
    }
    sysmem_freeptr(av);
    return same;
}

// Expects source box, outlet, target box and inlet in argv[0] to argv[3], and a colour in argv[4]
// when color is set. It reads them unchecked, so script_run tests count and types first.
void script_connect(jpatcher *p, atom *argv, bool color, bool hiddenmode) {
    jbox *b1 = named(p, argv[0]), *b2 = named(p, argv[2]);
    long out = long(argv[1].value.l), in = long(argv[3].value.l);
    if (out >= 0 && in >= 0 && b1 && b2 && jbox_canconnect(b2, b1, out, in)) {
        atom av[5];
        atom_setobj(&av[0], b1);
        atom_setlong(&av[1], out);
        atom_setobj(&av[2], b2);
        atom_setlong(&av[3], in);
        long n = 4;
        if (color) {
            av[4] = argv[4];
            n = 5;
        } else if (hiddenmode) {
            // Hidden mode puts -1 where the colour would go; an explicit colour takes precedence,
            // so a hidden connectcolor sends its colour.
            atom_setlong(&av[4], -1);
            n = 5;
        }
        void *r = typedmess(p, scsym().connect, short(n), av);
        // The outlet is notified only when the connect message answers 0.
        if (reinterpret_cast<intptr_t>(r) != 0) return;
        void *outlet = jbox_getoutlet(b1, out);
        if (!outlet) {
            error("script connect: NULL outlet returned");
            return;
        }
        outlet_notify(outlet);
        return;
    }
    // Asking for a connection that is already there is not reported as a failure.
    if (b1 && b2 && jpatcher_linefromobjects(p, b1, b2, out, in)) return;
    post("script connect: can't make connection (%s %ld -> %s %ld)", argv[0].value.s->name, out,
         argv[2].value.s->name, in);
}

void script_disconnect(jpatcher *p, long argc, atom *argv) {
    (void)argc;
    jbox *b1 = named(p, argv[0]), *b2 = named(p, argv[2]);
    long out = long(argv[1].value.l), in = long(argv[3].value.l);
    void *line = b1 && b2 ? jpatcher_linefromobjects(p, b1, b2, out, in) : nullptr;
    if (!line) {
        error("script disconnect: connection not found");
        return;
    }
    object_free(line);
    if (void *outlet = jbox_getoutlet(b1, out)) outlet_notify(outlet);
}

// Sends a creation message to the patcher and answers what it made (null when
// it answers nothing). A message that answers through a result atom
// (`newobject`) is called with one.
void *send_creation(jpatcher *p, symbol *sel, long argc, atom *argv) {
    messlist_entry *e = object_mess(p, sel);
    if (e && e->types[0] == atomtype_gimmeback) {
        atom rv;
        atom_setobj(&rv, nullptr);
        object_method_typed(p, sel, argc, argv, &rv);
        return rv.tag == atomtype_obj ? rv.value.o : nullptr;
    }
    return typedmess(p, sel, short(argc), argv);
}

// Runs the creation message in argv[1] with the atoms after it and gives the result the name in
// argv[0]. For the call, the patcher is published through the "#P" symbol and its hidden mode may
// be raised; both are put back before any return, so nested creations find their outer state
// again.
void *script_new(jpatcher *p, long argc, atom *argv, bool hidden) {
    const ScriptSymbols &s = scsym();
    symbol *name = argv[0].value.s;
    int32_t savedmode = p->hiddenmode;
    void *savedP = s.hash_P->thing;
    // Cleared first, so that a box left from an earlier creation is not taken for this one's
    // result below.
    s.newest->thing = nullptr;
    if (hidden) p->hiddenmode = 1;
    s.hash_P->thing = p;
    void *r = send_creation(p, argv[1].value.s, argc - 2, argv + 2);
    s.hash_P->thing = savedP;
    p->hiddenmode = savedmode;
    // A handler that answers nothing may still have left its box in the newest symbol.
    if (!r) r = s.newest->thing;
    if (!r) return nullptr;
    if (!object_is_valid(r)) {
        error("instantiating object via scripting: name=%s", name->name);
        return nullptr;
    }
    give_name(p, r, name);
    return r;
}

// Builds a dictionary for one object box and hands it to newobject. "newdefault m 20 40 metro 500"
// gives the name m, position 20 40 and text "metro 500"; without the numbers no position entry is
// written.
void *script_newdefault(jpatcher *p, long argc, atom *argv, bool hidden) {
    const ScriptSymbols &s = scsym();
    symbol *name = argv[0].value.s;
    long i = 1;
    bool positioned = false;
    double x = 0, y = 0;
    if (i < argc && (argv[i].tag == L || argv[i].tag == F)) {
        x = atom_getfloat(&argv[i++]);
        if (i < argc && (argv[i].tag == L || argv[i].tag == F)) y = atom_getfloat(&argv[i++]);
        positioned = true;
    }
    std::string text = atoms_text(argc - i, argv + i);
    dictionary *d = dictionary_new();
    if (!d) return nullptr;
    // Each value goes in as one typed entry: a name or text holding "@", a
    // quote or a backslash stays what it is.
    dictionary_appendsym(d, s.kivclass, s.newobj);
    dictionary_appendsym(d, s.varname, name);
    dictionary_appendlong(d, s.hidden, hidden ? 1 : 0);
    if (positioned) {
        atom pos[2];
        atom_setfloat(&pos[0], x);
        atom_setfloat(&pos[1], y);
        dictionary_appendatoms(d, s.patching_position, 2, pos);
    }
    if (!text.empty()) dictionary_appendstring(d, s.text, text.c_str());
    atom a, rv;
    atom_setobj(&a, d);
    atom_setobj(&rv, nullptr);
    object_method_typed(p, s.newobject, 1, &a, &rv);
    // The dictionary stays this function's own after the call, so it is freed before the result is
    // returned.
    object_free(d);
    return rv.tag == atomtype_obj ? rv.value.o : nullptr;
}

symbol *box_classname(jbox *b) {
    void *obj = box_object(b);
    return obj && object_is_valid(obj) ? object_classname(obj) : nullptr;
}

// Picks the command by its name and argument types together. A known command with wrong arguments
// matches no branch and falls through the whole chain without effect. From the dispatch on,
// argv[0] is the first argument, not the command.
void script_run(jpatcher *p, long argc, atom *argv) {
    const ScriptSymbols &s = scsym();
    if (argc < 1 || !argv || argv[0].tag != S) return;
    bool hidden = false;
    // Drops the prefix, so "hidden connect a 0 b 0" goes on as "connect a 0 b 0" with the flag
    // set.
    if (argv[0].value.s == s.hidden) {
        if (argc < 2 || argv[1].tag != S) return;
        hidden = true;
        argv++;
        argc--;
    }
    symbol *cmd = argv[0].value.s;
    argv++;
    argc--;
    if (cmd == s.new_ && types_are(argc, argv, {S, S})) {
        script_new(p, argc, argv, hidden);
    } else if (cmd == s.newobject && types_are(argc, argv, {S})) {
        std::string text = atoms_text(argc, argv);
        newobject_fromboxtext(p, text.c_str());
    } else if (cmd == s.newdefault &&
               (types_are(argc, argv, {S, L, L, S}) || types_are(argc, argv, {S, F, F, S}) ||
                types_are(argc, argv, {S, S}))) {
        script_newdefault(p, argc, argv, hidden);
    } else if ((cmd == s.class_ && types_are(argc, argv, {S, S})) || (cmd == s.nth && types_are(argc, argv, {S, S, L}))) {
        // "class foo metro 500" gives the name foo to the first metro whose only argument is 500;
        // "nth foo metro 2" gives it to the second metro in the box list, whatever its arguments.
        symbol *wanted = argv[1].value.s;
        long nth = cmd == s.nth ? long(argv[2].value.l) : 0;
        long seen = 0;
        for (void *item : list_items(p->boxes)) {
            jbox *b = as_box(item);
            if (!b || box_classname(b) != wanted) continue;
            // Counting starts at 1 because seen is raised before the comparison, so nth with 0 or
            // a negative number names nothing.
            if (cmd == s.nth ? ++seen == nth : creation_args_equal(b, argc - 2, argv + 2)) {
                give_name(p, b, argv[0].value.s);
                break;
            }
        }
    } else if (cmd == s.connect && types_are(argc, argv, {S, L, S, L})) {
        script_connect(p, argv, false, hidden);
    } else if (cmd == s.connectcolor && types_are(argc, argv, {S, L, S, L, L})) {
        script_connect(p, argv, true, hidden);
    } else if (cmd == s.disconnect && types_are(argc, argv, {S, L, S, L})) {
        script_disconnect(p, argc, argv);
    } else if (cmd == s.sendpatchline && types_are(argc, argv, {S, L, S, L})) {
        // Works on a copy, so the caller's atoms keep their names while the handler gets boxes.
        // The type check guarantees four atoms, so av[0] and av[2] exist; at most 256 are passed
        // on.
        std::vector<atom> av(argv, argv + (argc < 256 ? argc : 256));
        atom_setobj(&av[0], named(p, argv[0]));
        atom_setobj(&av[2], named(p, argv[2]));
        typedmess(p, s.sendpatchline, short(av.size()), av.data());
    } else if (cmd == s.delete_ && types_are(argc, argv, {S})) {
        if (jbox *b = named(p, argv[0])) {
            // The name is given up and the patcher notified while the box still exists; freeing it
            // first would leave both calls with a dead pointer.
            object_attr_setsym(b, s.varname, s.empty);
            jpatcher_boxnotify(p, b, psym().free);
            object_free(b);
        }
    } else if ((cmd == s.send || cmd == s.sendbox) && types_are(argc, argv, {S})) {
        // send reaches the object inside the box, sendbox the box itself; with nothing after the
        // name, send_to does nothing.
        if (jbox *b = named(p, argv[0])) send_to(cmd == s.send ? box_object(b) : b, argc - 1, argv + 1);
    } else if ((cmd == s.move || cmd == s.offset) && types_are(argc, argv, {S, L, L})) {
        if (jbox *b = named(p, argv[0])) {
            rect r = patching_rect(b);
            double a = atom_getfloat(&argv[1]), c = atom_getfloat(&argv[2]);
            // move sets the corner, offset adds to it: a box at 10 20 offset by 5 -5 lands at 15
            // 15. Width and height stay as read.
            if (cmd == s.move) {
                r.x = a;
                r.y = c;
            } else {
                r.x += a;
                r.y += c;
            }
            set_patching_rect(b, r);
        }
    } else if (cmd == s.size && types_are(argc, argv, {S, L, L})) {
        if (jbox *b = named(p, argv[0])) {
            atom sz[2];
            atom_setfloat(&sz[0], atom_getfloat(&argv[1]));
            atom_setfloat(&sz[1], atom_getfloat(&argv[2]));
            object_attr_setvalueof(b, s.patching_size, 2, sz);
        }
    } else if (cmd == s.offsetfrom && types_are(argc, argv, {S, S, L, L, L})) {
        jbox *b = named(p, argv[0]), *o = named(p, argv[1]);
        if (b && o) {
            rect orr = patching_rect(o), r = patching_rect(b);
            // The anchor is the other box's top left corner, or its bottom right when the flag is
            // nonzero. With that box at 100 50, 40 wide and 20 high, flag 1 and offsets 10 5 put b
            // at 150 75.
            double ax = orr.x, ay = orr.y;
            if (argv[2].value.l != 0) {
                ax += orr.width;
                ay += orr.height;
            }
            set_patching_rect(b, rect{ax + atom_getfloat(&argv[3]), ay + atom_getfloat(&argv[4]), r.width, r.height});
        }
    } else if ((cmd == s.hide || cmd == s.show) && types_are(argc, argv, {S})) {
        if (jbox *b = named(p, argv[0])) jbox_set_hidden(b, cmd == s.hide);
    } else if ((cmd == s.ignoreclick || cmd == s.respondtoclick) && types_are(argc, argv, {S})) {
        if (jbox *b = named(p, argv[0])) jbox_set_ignoreclick(b, cmd == s.ignoreclick);
    } else if (cmd == s.background && types_are(argc, argv, {S, L})) {
        if (jbox *b = named(p, argv[0])) jbox_set_background(b, argv[1].value.l != 0);
    } else if ((cmd == s.bringtofront || cmd == s.sendtoback) && types_are(argc, argv, {S})) {
        if (jbox *b = named(p, argv[0])) object_method(b, cmd);
    } else if (cmd == s.replace && types_are(argc, argv, {S, S})) {
        // Makes the new box through its creation message, writes it to a dictionary, frees it, and
        // then asks the patcher to replace the old box from that dictionary. The box made here is
        // thus only a source for the description.
        jbox *old = named(p, argv[0]);
        if (!old) return;
        // Recording has to start before the creation message: its return value is not used, and
        // the made boxes are read back from this record.
        jpatcher_newboxes_begin(p);
        send_creation(p, argv[1].value.s, argc - 2, argv + 2);
        long n = 0;
        atom *made = nullptr;
        if (jpatcher_newboxes_get(p, &n, &made) == KIV_ERR_NONE && n > 0) {
            void *first = made[0].value.o;
            // The name moves from the old box to the new one before the new one is written, so the
            // dictionary describes a box that already has it.
            object_attr_setsym(old, s.varname, s.empty);
            if (as_box(first)) object_attr_setsym(first, s.varname, argv[0].value.s);
            dictionary *d = dictionary_new();
            if (d && as_box(first)) {
                jpatcher_box_pushtemp(p);
                jpatcher_box_marktemp(p, 1, made);
                jpatcher_writeboxes(p, d, 1);
                jpatcher_box_poptemp(p);
                // Freed only after it is written and before the replacement, so that the two
                // copies do not stand in the patcher together.
                object_free(first);
                atom av[2];
                atom_setobj(&av[0], d);
                atom_setobj(&av[1], old);
                typedmess(p, s.replace, 2, av);
            }
            if (d) object_free(d);
        }
        if (made) sysmem_freeptr(made);
        jpatcher_newboxes_end(p);
    } else if (cmd == s.pastereplace && types_are(argc, argv, {S, S})) {
        // argv[0] names the template and the rest the boxes to replace: "pastereplace t a b" sends
        // replace with the dictionary, a and b. The template is written out, not freed here.
        jbox *tmpl = named(p, argv[0]);
        if (!tmpl) return;
        dictionary *d = dictionary_new();
        if (!d) return;
        atom t;
        atom_setobj(&t, tmpl);
        jpatcher_box_pushtemp(p);
        jpatcher_box_marktemp(p, 1, &t);
        jpatcher_writeboxes(p, d, 1);
        jpatcher_box_poptemp(p);
        std::vector<atom> av(1);
        atom_setobj(&av[0], d);
        for (long i = 1; i < argc; i++) {
            if (argv[i].tag != S) continue;
            atom a;
            atom_setobj(&a, named(p, argv[i]));  // a name that finds nothing: a null atom, skipped
            av.push_back(a);
        }
        typedmess(p, s.replace, short(av.size()), av.data());
        object_free(d);
    } else if (cmd == s.duplicate && types_are(argc, argv, {S})) {
        // Duplicating is an undoable edit of the patcher's controller, which
        // belongs to the editing layer; without a controller it does nothing.
        void *controller = p->controller;
        if (!controller || !object_is_valid(controller)) return;
        std::vector<atom> boxes;
        // Unlike in pastereplace, names that find no box are left out, and with no box at all
        // nothing is sent.
        for (long i = 0; i < argc; i++)
            if (jbox *b = named(p, argv[i])) {
                atom a;
                atom_setobj(&a, b);
                boxes.push_back(a);
            }
        if (!boxes.empty()) typedmess(controller, s.duplicate, short(boxes.size()), boxes.data());
    }
}

// Runs later on the main thread, so the patcher is checked again rather than assumed to be still
// there.
void script_deferred(void *x, symbol *, short argc, atom *argv) {
    if (jpatcher *p = as_patcher(x)) script_run(p, argc, argv);
}

}  // namespace
}  // namespace kiv

using namespace kiv;

extern "C" {

KIV_API void jpatcher_script(void *patcher, symbol *, long argc, atom *argv) {
    jpatcher *p = as_patcher(patcher);
    if (!p) return;
    // script_run walks the box list and makes and frees boxes, so it is kept to the main thread.
    // On another thread the caller must not count on the commands having run when this returns.
    if (!systhread_ismainthread()) {
        // The deferred call copies the atoms.
        defer(p, as_method(&script_deferred), scsym().script, short(argc), argv);
        return;
    }
    script_run(p, argc, argv);
}

}  // extern "C"
