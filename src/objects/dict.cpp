// The "dict" box and the box-less "dictwrap": class registration (messages,
// attributes, hover texts) over the dictionary holders, which do the work.
#include "objects/dict.h"

#include <cstddef>
#include <cstdio>

#include "data/dictholder.h"
#include "kernel/class_internal.h"
#include "kiv/atom.h"
#include "kiv/attribute.h"
#include "kiv/class.h"
#include "kiv/object.h"
#include "kiv/symbol.h"

namespace kiv {
namespace {

// Both class registrations and the read handlers turn text into symbols here. gensym gives one
// symbol per name, so results can be compared by pointer.
symbol *sym(const char *s) { return gensym(s); }

// Builds the single key that the one-symbol messages hand to the holder's list-taking operations.
// A null symbol becomes the empty one, so the atom's symbol pointer is never null by the time the
// holder reads it.
atom key_atom(symbol *s) {
    atom a;
    atom_setsym(&a, s ? s : gensym(""));
    return a;
}

// ---- the constructor and free function shared by both classes ---------------------------------

void *holder_new(symbol *s, long argc, atom *argv) { return dictholder_new(s, argc, argv); }
// Registered by both classes, as holder_new is, so box and box-less instances are made and torn
// down through the same pair of holder calls.
void holder_free(dictholder *x) { dictholder_free(x); }

// ---- "dict" messages -----------------------------------------------------------------------------

void d_bang(dictholder *x) { dictholder_bang(x); }
// The null last argument sits where the dictwrap handlers pass their result atom. Messages to the
// box have no such atom to fill, and the other d_ handlers that share an operation with dictwrap
// pass null in the same way.
void d_clear(dictholder *x) { dictholder_clear(x, nullptr); }
void d_clone(dictholder *x, symbol *s) { dictholder_clone(x, s, nullptr); }
void d_dictionary(dictholder *x, symbol *s) { dictholder_dictionary(x, s); }
// The holder's operation takes a count and an array, so the one symbol is packed into a stack atom
// and passed with count 1. That atom lives only for the length of the call.
void d_getsize(dictholder *x, symbol *s) {
    atom a = key_atom(s);
    dictholder_getsize(x, 1, &a, nullptr);
}
void d_gettype(dictholder *x, symbol *s) {
    atom a = key_atom(s);
    dictholder_gettype(x, 1, &a, nullptr);
}
void d_remove(dictholder *x, symbol *s) {
    atom a = key_atom(s);
    dictholder_remove(x, 1, &a, nullptr);
}
void d_contains(dictholder *x, symbol *s) {
    atom a = key_atom(s);
    dictholder_contains(x, 1, &a, nullptr);
}
void d_get(dictholder *x, symbol *, long argc, atom *argv) { dictholder_get(x, argc, argv, nullptr); }
// Set and replace are one holder operation told apart by its flag: false here, true in d_replace.
// w_set and w_replace make the same split, so a change to the flag's meaning touches four
// handlers.
void d_set(dictholder *x, symbol *, long argc, atom *argv) { dictholder_set(x, argc, argv, false, nullptr); }
void d_replace(dictholder *x, symbol *, long argc, atom *argv) { dictholder_set(x, argc, argv, true, nullptr); }
void d_append(dictholder *x, symbol *, long argc, atom *argv) { dictholder_append(x, argc, argv, nullptr); }
void d_parse(dictholder *x, symbol *, long argc, atom *argv) { dictholder_parse(x, argc, argv, nullptr); }
void d_setparse(dictholder *x, symbol *, long argc, atom *argv) { dictholder_setparse(x, argc, argv, nullptr); }
// The message delivers a 64-bit integer while the holder takes a long, hence the explicit
// narrowing; on platforms with a 32-bit long the upper half is dropped.
void d_getkeys(dictholder *x, int64_t sort) { dictholder_getkeys(x, long(sort), nullptr); }
void d_getnames(dictholder *x, int64_t all) { dictholder_getnames(x, long(all), nullptr); }
// Forwards the selector as well as the atoms, because "read", "readany" and "import" are all bound
// to this handler and the selector is what tells them apart.
void d_read(dictholder *x, symbol *s, long argc, atom *argv) { dictholder_readmsg(x, s, argc, argv); }
// "write" and "export" both arrive here, and the selector is not passed on, so the holder receives
// the same call for either.
void d_write(dictholder *x, symbol *s) { dictholder_writemsg(x, s); }
void d_writeagain(dictholder *x) { dictholder_writeagain(x); }
// Replays the last read by sending the remembered path back through the normal read operation as a
// one-atom "readany" message. Without a remembered path there is nothing to repeat and the message
// does nothing.
void d_readagain(dictholder *x) {
    if (!x->filepath) return;
    atom a = key_atom(x->filepath);
    dictholder_readmsg(x, sym("readany"), 1, &a);
}
void d_filechanged(dictholder *x, char *, short) { dictholder_filechanged(x); }
void d_pull(dictholder *x, symbol *s) { dictholder_pull_from_coll(x, s); }
void d_push(dictholder *x, symbol *s) { dictholder_push_to_coll(x, s); }
void d_appendtodictionary(dictholder *x, dictionary *d) { dictholder_appendtodictionary(x, d); }
void d_edit(dictholder *x) { dictholder_edit(x); }
void d_wclose(dictholder *x) { dictholder_wclose(x); }
// The text and its length that come with the message are dropped; the holder is told only that the
// editor closed.
void d_edclose(dictholder *x, char **, long) { dictholder_edclose(x); }
void d_eddidsave(dictholder *x, char *name, short path) { dictholder_eddidsave(x, name, path); }
void d_okclose(dictholder *x, char *s, short *result) { dictholder_okclose(x, s, result); }
// The editor passes a symbol pointer to fill (and itself); the answer is also returned.
symbol *d_getsyntax(dictholder *x, symbol **out) {
    symbol *s = dictholder_getsyntax(x);
    if (out) *out = s;
    return s;
}
kiv_err d_getvalueof(dictholder *x, long *argc, atom **argv) { return dictholder_getvalueof(x, argc, argv); }
kiv_err d_setvalueof(dictholder *x, long argc, atom *argv) { return dictholder_setvalueof(x, argc, argv); }

// Copies one help string into s, which must have room for 512 characters. Here m selects inlets
// (1) or outlets (2) and a is the zero-based index. Anything out of range yields an empty string,
// and a null s is ignored.
void d_assist(dictholder *, void *, long m, long a, char *s) {
    static const char *const inlets[] = {"dictionary input clones and sends, bang sends",
                                         "dictionary input clones but does not send"};
    static const char *const outlets[] = {"dictionary", "value for an invidual key in response to the 'get' message",
                                          "list of keys in response to 'getkeys' message",
                                          "list of dictionaries in response to 'getnames' message"};
    if (!s) return;
    const char *text = "";
    // The bounds 2 and 4 repeat the lengths of the two arrays by hand, so adding a string means
    // raising the matching bound, or the new entry is never shown.
    if (m == 1 && a >= 0 && a < 2) text = inlets[a];
    if (m == 2 && a >= 0 && a < 4) text = outlets[a];
    std::snprintf(s, 512, "%s", text);
}

// Every inlet but the leftmost is cold.
void d_inletinfo(dictholder *, void *, long a, char *t) {
    if (t) *t = a > 0 ? 1 : 0;
}

// ---- "dictwrap" messages: every one answers through the result atom -------------------------------

// The call's own answer: 0 when the operation ran, its negative failure otherwise
// (counts and flags travel in the result atom).
long outcome(long r) { return r < 0 ? r : 0; }

// A message whose operation takes the message's atoms as they are.
template <long (*operation)(dictholder *, long, atom *, atom *)>
long w_list(dictholder *x, symbol *, long argc, atom *argv, atom *rv) {
    // The operation is a template argument, so each instantiation is a distinct function with an
    // ordinary address to register. A return of 3 from the operation comes out as 0, while -2
    // comes out as -2.
    return outcome(operation(x, argc, argv, rv));
}

long w_clear(dictholder *x, symbol *, long, atom *, atom *rv) { return outcome(dictholder_clear(x, rv)); }
// A name counts only if the first atom is a symbol. With no atoms, or with a number first, the
// holder gets null; further atoms are ignored. w_write, w_pull and w_push choose their name the
// same way.
long w_clone(dictholder *x, symbol *, long argc, atom *argv, atom *rv) {
    symbol *name = argc > 0 && argv[0].tag == atomtype_sym ? argv[0].value.s : nullptr;
    return outcome(dictholder_clone(x, name, rv));
}
long w_set(dictholder *x, symbol *, long argc, atom *argv, atom *rv) {
    return outcome(dictholder_set(x, argc, argv, false, rv));
}
long w_replace(dictholder *x, symbol *, long argc, atom *argv, atom *rv) {
    return outcome(dictholder_set(x, argc, argv, true, rv));
}
// Reads an optional integer argument. A missing atom or one of another type, including a float
// such as 1.0, gives 0 and is not converted.
int64_t first_long(long argc, atom *argv) { return argc > 0 && argv[0].tag == atomtype_long ? argv[0].value.l : 0; }
long w_getkeys(dictholder *x, symbol *, long argc, atom *argv, atom *rv) {
    return outcome(dictholder_getkeys(x, long(first_long(argc, argv)), rv));
}
long w_getnames(dictholder *x, symbol *, long argc, atom *argv, atom *rv) {
    return outcome(dictholder_getnames(x, long(first_long(argc, argv)), rv));
}
long w_stringify(dictholder *x, symbol *, long, atom *, atom *rv) { return outcome(dictholder_stringify(x, rv)); }
// readmsg has no result parameter, so the handler stores the raw return value in rv itself. On a
// failure of -3 the caller sees -3 both in rv and as the return; a positive value shows up in rv
// only, with 0 returned.
long w_read(dictholder *x, symbol *s, long argc, atom *argv, atom *rv) {
    long r = dictholder_readmsg(x, s, argc, argv);
    atom_setlong(rv, r);
    return outcome(r);
}
// Follows w_read's pattern for reporting, but without the selector: "export_json" and
// "export_yaml" reach the holder as identical calls. rv is written unconditionally, so it must not
// be null.
long w_write(dictholder *x, symbol *, long argc, atom *argv, atom *rv) {
    symbol *name = argc > 0 && argv[0].tag == atomtype_sym ? argv[0].value.s : nullptr;
    long r = dictholder_writemsg(x, name);
    atom_setlong(rv, r);
    return outcome(r);
}
long w_writeagain(dictholder *x, symbol *, long, atom *, atom *rv) {
    long r = dictholder_writeagain(x);
    atom_setlong(rv, r);
    return outcome(r);
}
// Pull and push, like write, put the holder's return value in rv and return just its failure part
// through outcome.
long w_pull(dictholder *x, symbol *, long argc, atom *argv, atom *rv) {
    symbol *name = argc > 0 && argv[0].tag == atomtype_sym ? argv[0].value.s : nullptr;
    long r = dictholder_pull_from_coll(x, name);
    atom_setlong(rv, r);
    return outcome(r);
}
long w_push(dictholder *x, symbol *, long argc, atom *argv, atom *rv) {
    symbol *name = argc > 0 && argv[0].tag == atomtype_sym ? argv[0].value.s : nullptr;
    long r = dictholder_push_to_coll(x, name);
    atom_setlong(rv, r);
    return outcome(r);
}

// ---- attributes --------------------------------------------------------------------------------------

void add_attr(class_record *c, const char *name, const char *type, method setter, long offset) {
    // A null from attr_offset_new is skipped without a message, leaving the class without that
    // attribute. The offset must be that of a dictholder field whose size fits the named type.
    if (void *attr = attr_offset_new(name, gensym(type), 0, nullptr, setter, offset)) class_addattr(c, attr);
}

void attr_attr(class_record *c, const char *attr, const char *what, const char *type, const char *text) {
    // Goes through the seams table and not through a direct call. The value is passed as text
    // whatever its type, so a long property is written as "1".
    dictholder_seams().class_attr_addattr(c, attr, what, gensym(type), text);
}

// dictwrap gets these two attributes only; "embed" and the inspector properties are added for the
// box alone in register_dict.
void add_name_and_quiet(class_record *c) {
    add_attr(c, "name", "symbol", as_method(&dictholder_setname), long(offsetof(dictholder, name)));
    add_attr(c, "quiet", "char", nullptr, long(offsetof(dictholder, quiet)));
}

// Creates the class, binds messages, then attributes, and registers it last, so that the name
// becomes findable only when the class is complete. Returns null if the class cannot be made.
class_record *register_dict() {
    class_record *c =
        class_new("dict", as_method(&holder_new), as_method(&holder_free), long(sizeof(dictholder)), nullptr,
                  atomtype_gimme, 0);
    if (!c) return nullptr;
    // offsetof keeps this right when dictholder's fields move; a fixed number would not follow
    // them.
    class_obexoffset_set(c, long(offsetof(dictholder, obex)));
    // The argument types form a variadic list ended by 0, which the lambda appends. A message
    // added without types therefore has just the terminator, and each type list must match the
    // parameters of its handler.
    auto add = [c](auto fn, const char *sel, auto... types) { class_addmethod(c, as_method(fn), sel, types..., 0); };
    add(&d_bang, "bang");
    add(&d_clear, "clear");
    add(&d_clone, "clone", atomtype_sym);
    add(&d_dictionary, "dictionary", atomtype_sym);
    add(&d_getsize, "getsize", atomtype_sym);
    add(&d_gettype, "gettype", atomtype_sym);
    add(&d_get, "get", atomtype_gimme);
    add(&d_set, "set", atomtype_gimme);
    add(&d_replace, "replace", atomtype_gimme);
    add(&d_append, "append", atomtype_gimme);
    add(&d_parse, "parse", atomtype_gimme);
    add(&d_setparse, "setparse", atomtype_gimme);
    add(&d_remove, "remove", atomtype_sym);
    add(&d_contains, "contains", atomtype_sym);
    add(&d_getkeys, "getkeys", atomtype_deflong);
    add(&d_getnames, "getnames", atomtype_deflong);
    add(&d_read, "read", atomtype_gimme);
    add(&d_read, "readany", atomtype_gimme);
    add(&d_read, "import", atomtype_gimme);
    add(&d_write, "write", atomtype_defsym);
    add(&d_write, "export", atomtype_defsym);
    add(&d_writeagain, "writeagain");
    add(&d_readagain, "readagain");
    add(&d_filechanged, "filechanged", atomtype_cant);
    add(&d_pull, "pull_from_coll", atomtype_sym);
    add(&d_push, "push_to_coll", atomtype_sym);
    add(&d_appendtodictionary, "appendtodictionary", atomtype_cant);
    add(&d_edit, "edit");
    add(&d_edit, "dblclick", atomtype_cant);
    add(&d_wclose, "wclose");
    add(&d_edclose, "edclose", atomtype_cant);
    add(&d_eddidsave, "eddidsave", atomtype_cant);
    add(&d_okclose, "okclose", atomtype_cant);
    add(&d_getsyntax, "getsyntax", atomtype_cant);
    add(&d_assist, "assist", atomtype_cant);
    add(&d_inletinfo, "inletinfo", atomtype_cant);
    add(&d_getvalueof, "getvalueof", atomtype_cant);
    add(&d_setvalueof, "setvalueof", atomtype_cant);

    // Changes to "name" run through dictholder_setname, whereas "embed" and "quiet" have no
    // setter. Each attr_attr call refers to its attribute by name and so comes after the add_attr
    // that creates it.
    add_attr(c, "name", "symbol", as_method(&dictholder_setname), long(offsetof(dictholder, name)));
    attr_attr(c, "name", "category", "symbol", "Dictionary");
    attr_attr(c, "name", "label", "symbol", "Name");
    attr_attr(c, "name", "basic", "long", "1");
    add_attr(c, "embed", "char", nullptr, long(offsetof(dictholder, embed)));
    attr_attr(c, "embed", "category", "symbol", "Storage");
    attr_attr(c, "embed", "label", "symbol", "Embed");
    attr_attr(c, "embed", "style", "symbol", "onoff");
    attr_attr(c, "embed", "basic", "long", "1");
    attr_attr(c, "embed", "save", "long", "1");
    add_attr(c, "quiet", "char", nullptr, long(offsetof(dictholder, quiet)));
    attr_attr(c, "quiet", "label", "symbol", "Quiet");
    attr_attr(c, "quiet", "basic", "long", "1");
    attr_attr(c, "quiet", "introduced", "symbol", "7.0.0");
    // These names refer to messages bound above, so the loop has to follow the add calls and its
    // spelling must match theirs.
    for (const char *m : {"gettype", "parse", "readany", "setparse", "wclose"})
        dictholder_seams().class_method_addattr(c, m, "introduced", gensym("symbol"), "7.0.0");

    class_register(gensym("box"), c);
    return c;
}

class_record *register_dictwrap() {
    class_record *c = class_new("dictwrap", as_method(&holder_new), as_method(&holder_free),
                                long(sizeof(dictholder)), nullptr, atomtype_gimme, 0);
    if (!c) return nullptr;
    class_obexoffset_set(c, long(offsetof(dictholder, obex)));
    // Every message here is typed gimmeback, so each handler has the same five parameters, ending
    // in the result atom. A handler written for the box has another signature and cannot be bound
    // here.
    auto add = [c](auto fn, const char *sel) { class_addmethod(c, as_method(fn), sel, atomtype_gimmeback, 0); };
    add(&w_clear, "clear");
    add(&w_list<&dictholder_remove>, "remove");
    add(&w_clone, "clone");
    add(&w_list<&dictholder_get>, "get");
    add(&w_set, "set");
    add(&w_replace, "replace");
    add(&w_list<&dictholder_append>, "append");
    add(&w_list<&dictholder_parse>, "parse");
    add(&w_list<&dictholder_setparse>, "setparse");
    add(&w_getkeys, "getkeys");
    add(&w_list<&dictholder_contains>, "contains");
    add(&w_getnames, "getnames");
    add(&w_list<&dictholder_getsize>, "getsize");
    add(&w_list<&dictholder_gettype>, "gettype");
    add(&w_stringify, "stringify");
    // The three selectors share w_read, which passes the selector along with the atoms.
    add(&w_read, "import_json");
    add(&w_read, "import_yaml");
    add(&w_read, "readany");
    add(&w_write, "export_json");
    add(&w_write, "export_yaml");
    add(&w_writeagain, "writeagain");
    add(&w_pull, "pull_from_coll");
    add(&w_push, "push_to_coll");
    for (const char *m : {"set", "replace", "append", "parse", "setparse"})
        dictholder_seams().class_method_addattr(c, m, "atomex", gensym("long"), "1");
    add_name_and_quiet(c);
    c->flags |= 2u;
    class_register(gensym("nobox"), c);
    return c;
}

}  // namespace

// The work sits in the initialiser of a local static, which C++ runs once even with concurrent
// callers. The holders' class-wide setup comes first because both classes depend on it.
// Registration results are not checked, so a failure of "dict" does not stop "dictwrap".
void dict_initclass() {
    static const bool once = [] {
        dictholder_init();
        register_dict();
        dictholder_getlist();
        register_dictwrap();
        return true;
    }();
    (void)once;
}

}  // namespace kiv
