// A patcher's services around its files and its messages to the user: its
// own dependency list (the `dependencies` entry of its file), the file list
// of `listfiles`, and the message bar of obtrusive errors (dismissing an
// entry, following its link). Also the start-up of everything of loading.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kiv/atomarray.h"
#include "kiv/fileusage.h"
#include "kiv/filetypes.h"
#include "kiv/kiv.h"
#include "kiv/typedvalue.h"
#include "patcher/loading.h"
#include "patcher/model.h"
#include "patcher/patcher.h"
#include "patcher/patcherqueries.h"
#include "data/dictionary.h"

namespace kiv {

// Gives a patcher a vector of name and type pairs, hung on an untyped pointer in the patcher, and
// the message handlers around it. Reading a file's dictionary fills the vector and writing turns
// it back into one. The file list is not stored: a request walks the boxes recursively, then sorts
// and formats what it found. Message bar entries are taken from the front of a linked list, and
// their owner is told before an entry goes. The install function binds the handlers and needs the
// patcher class to exist; the free function undoes what reading and the message bar left behind.
void oldtext_install(class_record *c);
void patcherwatch_install(class_record *c);
void patchertabs_install(class_record *patcher);

namespace {

symbol *S(const char *name) { return gensym(name); }

struct Dependency {
    symbol *name;
    uint32_t type;  // 0: any type
};
using DependencyList = std::vector<Dependency>;

// Null means that no dependency has been stored yet, so callers test the result before using it.
DependencyList *deps(jpatcher *p) { return static_cast<DependencyList *>(p->dependencies); }

// Names are interned symbols, so comparing pointers is enough. The test is not symmetric: a is the
// stored entry and b the new one. With (x, 0) stored, a new (x, TEXT) does not match and is added;
// with (x, TEXT) stored, a new (x, 0) matches and is dropped.
bool matches(const Dependency &a, const Dependency &b) { return a.name == b.name && (b.type == 0 || b.type == a.type); }

// Takes the bytes from the highest down, then trims trailing spaces and zeros: 0x41424320 gives
// "ABC".
std::string type_text(uint32_t type) {
    std::string t;
    for (int s = 24; s >= 0; s -= 8) t.push_back(char((type >> s) & 0xFF));
    while (!t.empty() && (t.back() == ' ' || t.back() == 0)) t.pop_back();
    return t;
}

void updatedependencies_method(jpatcher *p) {
    void *editor = nullptr;
    if (object_obex_lookup(p, S("dependencies_editor"), &editor) == KIV_ERR_NONE && editor &&
        object_is_valid(editor) && zgetfn(editor, S("updatedependencies")))
        object_method(editor, S("updatedependencies"));
}

// The first atom is the verb and later atoms are ignored. "dump" prints the vector in
// p->dependencies, while the other verbs handled here work on the separate dependency list object.
void dependency_method(jpatcher *p, symbol *, long argc, atom *argv) {
    if (argc < 1 || !argv || argv[0].tag != atomtype_sym) return;
    symbol *verb = argv[0].value.s;
    if (verb == S("dump")) {
        post("patcher dependencies:");
        if (DependencyList *l = deps(p))
            for (const Dependency &d : *l) post("  %s (%s)", d.name->name, type_text(d.type).c_str());
    } else if (verb == S("cleardependencylist")) {
        // Frees the list object but leaves the vector alone, so "dump" still prints the same
        // entries afterwards. The pointer is cleared so that nothing reaches the freed object
        // through it.
        if (p->dependencylist) object_free(p->dependencylist);
        p->dependencylist = nullptr;
    } else if (verb == S("dumpall") || verb == S("build")) {
        // The dependency list object (made by the projects layer) posts itself
        // or builds a collective of a fresh list in a file the user names.
        void *list = jpatcher_getdependencylist(p);
        if (list && object_is_valid(list))
            object_method(list, verb == S("dumpall") ? S("dumpall") : S("buildwithdialog"));
    }
    // add, addfolder, remove, removeat and clear are accepted and change nothing.
}

}  // namespace

// Appends to out without clearing it, so a caller can gather several patchers in one vector.
void jpatcher_explicitdependencies(void *patcher, std::vector<std::pair<symbol *, uint32_t>> *out) {
    jpatcher *p = as_patcher(patcher);
    if (!p || !out) return;
    if (DependencyList *l = deps(p))
        for (const Dependency &d : *l) out->emplace_back(d.name, d.type);
}

namespace {

// ---- the file list ----------------------------------------------------------------------------

struct Listed {
    // Key for both dropping duplicates and sorting; it is not printed.
    std::string name;
    // The file name, printed as the padded column.
    std::string entry;
    std::string location;
};

void collect_patcher(jpatcher *sub, std::vector<Listed> *out) {
    // A patcher lacking a file name or a name is not listed, but collect still descends into it,
    // so files nested below it are found.
    if (!sub || !sub->filename || !sub->filename->name[0] || !sub->name || !sub->name->name[0]) return;
    // Duplicates are judged by name alone: the first one met stays, even if a later one has
    // another path.
    for (const Listed &l : *out)
        if (l.name == sub->name->name) return;
    symbol *fp = jpatcher_get_filepath(sub);
    out->push_back(Listed{sub->name->name, sub->filename->name, fp ? fp->name : ""});
}

// Walks depth first, listing a subpatcher before its contents. The depth limit bounds the
// recursion if patchers nest without end.
void collect(jpatcher *p, std::vector<Listed> *out, int depth) {
    if (!p || !p->boxes || depth > 256) return;
    for (void *x : list_items(p->boxes)) {
        jbox *b = as_box(x);
        void *obj = b ? b->object : nullptr;
        if (!obj || !object_is_valid(obj)) continue;
        // The loop header does not step i: object_subpatcher gets its address and is relied on to
        // advance it.
        for (long i = 0;;) {
            void *sub = object_subpatcher(obj, &i, nullptr);
            if (!sub) break;
            jpatcher *sp = as_patcher(sub);
            if (!sp) break;
            collect_patcher(sp, out);
            collect(sp, out, depth + 1);
            if (i > 64) break;
        }
    }
}

void listfiles_method(jpatcher *p) {
    class_record *jed = class_findbyname(S("nobox"), S("jed"));
    if (!jed) return;
    void *w = object_new_typed(S("nobox"), S("jed"), 0, nullptr);
    if (!w) return;
    const char *name = p->name ? p->name->name : "";
    char title[600];
    std::snprintf(title, sizeof title, "File List (%s)", name);
    object_attr_setsym(w, S("title"), gensym(title));
    char head[600];
    std::snprintf(head, sizeof head, "Externals and subpatcher files for %s:\n", name);
    object_method(w, S("inserttext"), head, S("utf-8"));
    std::vector<std::string> lines;
    listfiles_collect(p, &lines);
    for (const std::string &l : lines) object_method(w, S("inserttext"), l.c_str(), S("utf-8"));
    // Comes after the last insert, so that the generated text does not leave the window marked as
    // changed.
    object_attr_setlong(w, S("dirty"), 0);
}

// ---- the message bar ------------------------------------------------------------------------------

// A "kiv:" link may only ask for help and documentation.
bool link_selector_allowed(symbol *s) {
    static const char *const allowed[] = {"showdoc", "help", "openhelp", "openref", "refpage", "showrefpage",
                                          "showclue", "jargon", "showpackage"};
    // Symbols are compared by pointer, so a selector must match a listed word exactly, including
    // its case.
    for (const char *a : allowed)
        if (s == gensym(a)) return true;
    return false;
}

}  // namespace

// A missing entry empties the patcher's list, but a present one is merged into what is already
// there, so reading the same dictionary twice adds no duplicates.
void dependencies_read(jpatcher *p, dictionary *d) {
    if (!p || !d) return;
    void *arr = nullptr;
    if (dictionary_getatomarray(d, S("dependencies"), &arr) != KIV_ERR_NONE || !arr) {
        delete deps(p);
        p->dependencies = nullptr;
        return;
    }
    long n = 0;
    atom *av = nullptr;
    atomarray_getatoms(static_cast<atomarray *>(arr), &n, &av);
    for (long i = 0; i < n; i++) {
        if (av[i].tag != atomtype_obj || !av[i].value.o || object_classname(av[i].value.o) != S("dictionary"))
            continue;
        auto *e = kiv::atom_dictionary(&av[i]);
        symbol *name = nullptr, *type = nullptr;
        dictionary_getsym(e, S("name"), &name);
        dictionary_getsym(e, S("type"), &type);
        if (!name) continue;
        // Without a type the entry gets 0, which stands for any type.
        Dependency dep{name, type ? symbol_tofourcc(type) : 0};
        if (p->project) {
            // A patcher of a project hands its dependencies to the project (no project service here).
            continue;
        }
        // Made on the first entry to be stored, so a patcher whose entries are all skipped keeps a
        // null pointer.
        if (!deps(p)) p->dependencies = new DependencyList();
        DependencyList &l = *deps(p);
        bool have = std::any_of(l.begin(), l.end(), [&](const Dependency &x) { return matches(x, dep); });
        if (!have) l.push_back(dep);
        updatedependencies_method(p);
    }
}

void dependencies_write(jpatcher *p, dictionary *d) {
    // With nothing to store no entry is written at all, and dependencies_read takes its absence as
    // an empty list.
    if (!p || !d || p->project || !deps(p) || deps(p)->empty()) return;
    atomarray *arr = atomarray_new(0, nullptr);
    if (!arr) return;
    for (const Dependency &dep : *deps(p)) {
        dictionary *e = dictionary_new();
        if (!e) continue;
        dictionary_appendsym(e, S("name"), dep.name);
        dictionary_appendsym(e, S("type"), gensym(type_text(dep.type).c_str()));
        atom a;
        atom_setobj(&a, e);
        atomarray_appendatom(arr, &a);
    }
    dictionary_appendatomarray(d, S("dependencies"), arr);
}

long dependencies_count(jpatcher *p) { return p && deps(p) ? long(deps(p)->size()) : 0; }

void listfiles_collect(jpatcher *p, std::vector<std::string> *lines) {
    if (!p || !lines) return;
    std::vector<Listed> found;
    collect(p, &found, 0);
    // The order follows the patcher names, compared byte by byte, so capitals sort before small
    // letters.
    std::sort(found.begin(), found.end(), [](const Listed &a, const Listed &b) { return a.name < b.name; });
    size_t width = 0;
    for (const Listed &l : found) width = std::max(width, l.entry.size());
    for (const Listed &l : found) {
        char line[2048];
        // The column is the longest file name plus 4 (19 - 15). If the longest has 12 characters
        // the field is 16 wide, and a name of 5 is followed by 11 spaces.
        std::snprintf(line, sizeof line, "Abstraction    %-*s%s\n", int(width + 19 - 15), l.entry.c_str(),
                      l.location.c_str());
        lines->push_back(line);
    }
}

void messagebar_dismiss(jpatcher *p) {
    if (!p || !p->messagebar) return;
    if (linklist_getsize(p->messagebar) > 0) {
        auto *d = static_cast<dictionary *>(linklist_getindex(p->messagebar, 0));
        void *owner = nullptr;
        // Stays 0 when the entry has no "param", and the owner is then called with 0.
        int64_t param = 0;
        if (d && dictionary_getobject(d, S("owner"), &owner) == KIV_ERR_NONE && owner && object_is_valid(owner)) {
            dictionary_getlong(d, S("param"), &param);
            object_method(owner, S("errordismissed"), reinterpret_cast<void *>(intptr_t(param)));
        }
        // Must follow the call to the owner, since d is read from this list entry.
        linklist_deleteindex(p->messagebar, 0);
    }
    // Sent even if the list was already empty, but not when the patcher has no message bar.
    jpatcher_patchernotify(p, S("obtrusiveerror"));
}

// Goes through messagebar_dismiss so that the owners still hear of their entries. Clearing the
// pointer makes a second call return at once.
void messagebar_dismissall(jpatcher *p) {
    if (!p || !p->messagebar) return;
    while (linklist_getsize(p->messagebar) > 0) messagebar_dismiss(p);
    object_free(p->messagebar);
    p->messagebar = nullptr;
}

void messagebar_linkclicked(jpatcher *, const char *text) {
    if (!text || std::strncmp(text, "kiv:", 4) != 0) return;
    long ac = 0;
    atom *av = nullptr;
    // Parsing starts after the 4 characters of "kiv:", so "kiv:help foo" gives the selector help
    // and one argument. The atoms are freed on the failing path too, if there are any.
    if (atom_setparse(&ac, &av, text + 4) != KIV_ERR_NONE || ac < 1 || !av) {
        if (av) sysmem_freeptr(av);
        return;
    }
    if (av[0].tag == atomtype_sym) {
        symbol *sel = av[0].value.s;
        void *kiv = S("kiv")->thing;
        // Checked before the receiver, so a selector outside the list is refused whether or not
        // the kiv object exists.
        if (!link_selector_allowed(sel)) {
            post_warning("link \"%s\" refused: only help and documentation links are followed", text);
        } else if (!kiv || !object_is_valid(kiv)) {
            post_warning("method %s called on invalid object", sel->name);
        } else {
            object_method_typed(kiv, sel, ac - 1, av + 1, nullptr);
        }
    }
    // Freed after the call, because the arguments passed to it point into this block.
    sysmem_freeptr(av);
}

// Frees what loading keeps in a patcher: its dependencies and its message bar.
void patcher_loading_free(jpatcher *p) {
    // Call this while p can still take notifications: dismissing its messages calls their owners
    // and notifies the patcher.
    if (!p) return;
    delete deps(p);
    p->dependencies = nullptr;
    messagebar_dismissall(p);
}

void patcher_loading_install() {
    // These three run before the class is looked up, so they take effect even when there is no
    // patcher class and the rest is skipped.
    nametab_install();
    classinfo_provider_get();
    newobj_table_install();
    class_record *pc = patcher_class();
    if (!pc) return;
    // A patcher's inlets are those of its inlet boxes: it has none of its own.
    pc->noinlet = 1;
    oldtext_install(pc);
    patcherwatch_install(pc);
    patchertabs_install(pc);
    {
        // Both message names share one handler, so "dependency dump" and "dependencies dump" do
        // the same.
        class_addmethod(pc, as_method(&dependency_method), "dependency", atomtype_gimme, 0);
        class_addmethod(pc, as_method(&dependency_method), "dependencies", atomtype_gimme, 0);
        class_addmethod(pc, as_method(&listfiles_method), "listfiles", 0);
        class_addmethod(pc, as_method(&updatedependencies_method), "updatedependencies", 0);
    }
}

}  // namespace kiv
