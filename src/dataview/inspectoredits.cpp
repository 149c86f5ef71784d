// The inspector's edits: the value cell's begin, set and end (one undoable
// step of the patcher's controller while the inspector edits boxes), renaming
// an instance attribute, revert, defaults, frozen values, adding and removing
// instance attributes, pasting an attribute and dropping a row on a patcher.
#include <cstdio>
#include <string>
#include <vector>

#include "boxes/undo.h"
#include "dataview/inspector_internal.h"
#include "kernel/kernel.h"
#include "kiv/atom.h"
#include "kiv/attribute.h"
#include "kiv/attrstate.h"
#include "kiv/defaults.h"
#include "kiv/dicthelpers.h"
#include "kiv/dictionary.h"
#include "kiv/eventcontext.h"
#include "kiv/jpatcher.h"
#include "kiv/object.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "patcher/model.h"
#include "patcher/patcherqueries.h"

namespace kiv {
namespace {

symbol *S(const char *s) { return gensym(s); }
bool valid(void *o) { return o && object_is_valid(o); }

void *first_of(attreditor *r) { return objectlist_getfirst(r->objects); }

bool is_patcher(void *o) { return valid(o) && object_classname(o) == S("jpatcher"); }

// The controller of the patcher that holds the first inspectee (or of the inspectee itself when it is a patcher).
void *controller_for(void *o, bool patcherself) {
    if (!valid(o)) return nullptr;
    // With patcherself an inspected patcher answers with its own controller, while a box answers
    // with that of the patcher around it. Null comes back when no valid patcher is found, so
    // callers test the result.
    void *p = patcherself && is_patcher(o) ? o : jbox_get_patcher(o);
    // When jbox_get_patcher finds nothing, the object may still name a patcher in its "patcher"
    // attribute. This fallback is not tried with patcherself.
    if (!p && !patcherself) p = object_attr_getobj(o, S("patcher"));
    return valid(p) ? jpatcher_get_controller(p) : nullptr;
}

// Copies the value into out and frees the fetched array, so callers have nothing to release. An
// invalid object gives 0 and an empty out, the same as an empty value.
long getvalue(void *o, symbol *name, std::vector<atom> &out) {
    long n = 0;
    atom *av = nullptr;
    out.clear();
    if (valid(o)) object_attr_getvalueof(o, name, &n, &av);
    for (long i = 0; i < n && av; ++i) out.push_back(av[i]);
    if (av) sysmem_freeptr(av);
    return long(out.size());
}

void redraw_value(t_inspector *x, attreditor *r) {
    if (x->dv) jdataview_redrawcell(x->dv, S("value"), r);
}

}  // namespace

// Saves the row's value for revert, then opens a transaction that inspector_endchange closes. That
// call looks the controller up again from the first inspectee, so the inspectees must not change
// between the two.
void inspector_beginchange(t_inspector *x, attreditor *row) {
    x->changing = 1;
    // The value is saved at the first edit that finds one and then kept: if 10 becomes 20 and
    // later 30, the saved value stays 10. A row over several objects saves nothing and so cannot
    // be reverted.
    if (row->revert_count == 0 && row->objects && row->objects->count == 1) {
        std::vector<atom> v;
        if (getvalue(first_of(row), row->name, v) > 0) {
            row->revert_values = static_cast<atom *>(sysmem_newptr(v.size() * sizeof(atom)));
            if (row->revert_values) {
                for (size_t i = 0; i < v.size(); ++i) row->revert_values[i] = v[i];
                // Set only after the allocation succeeded. The count stays 0 otherwise, which
                // keeps inspector_revert and inspector_haschanged from reading a null array.
                row->revert_count = int32_t(v.size());
            }
        }
    }
    void *first = objectlist_getfirst(x->inspectees);
    if (x->boxtarget) {
        if (void *c = controller_for(first, false)) {
            // The label starts as empty text, and a null result is turned back into empty text, so
            // the transaction gets a real string even when no label is found.
            const char *label = "";
            kivelements_getlabel(S("transactions"), S("attrchange"), &label);
            jpatchercontroller_begintransaction(c, label ? label : "");
        }
    } else if (is_patcher(first)) {
        if (void *c = jpatcher_get_controller(first)) jpatchercontroller_begintransaction_key(c, S("patcherattrchange"));
    }
}

// Hands the value to the row's whole object list, not just to its first object. It opens no
// transaction itself; the callers in this file put it between inspector_beginchange and
// inspector_endchange.
void inspector_setvalue(t_inspector *x, attreditor *row, long argc, atom *argv) {
    int32_t kind = 0, options = 0;
    extern void value_component(attreditor *, int32_t *, int32_t *);
    value_component(row, &kind, &options);  // refreshes the row's file style
    if (x->boxtarget) {
        void *first = objectlist_getfirst(x->inspectees);
        void *c = controller_for(first, false);
        void *p = valid(first) ? jbox_get_patcher(first) : nullptr;
        void *top = p ? jpatcher_get_toppatcher(p) : nullptr;
        // The context names the top patcher if there is one, otherwise the box's own patcher. It
        // is closed right after the write, so it covers this one edit and nothing later.
        eventcontext_begin(0, 0, 0, top ? top : p);
        objectlist_setattr_undoable(row->objects, row->name, c, argc, argv);
        eventcontext_end();
    } else {
        objectlist_setattr(row->objects, row->name, argc, argv);
        // This notification belongs to the direct write only; edits of boxes go through the
        // controller above and send none from here.
        if (valid(x) && valid(x->change_listener)) object_notify(x, S("inspectorchange"), row->name);
    }
}

void inspector_endchange(t_inspector *x) {
    // The flag is cleared before the transaction ends, so a second call, even one made while the
    // first is still ending, returns here and does not close another transaction.
    if (!x->changing) return;
    x->changing = 0;
    void *first = objectlist_getfirst(x->inspectees);
    if (x->boxtarget) {
        auto *c = static_cast<jpatchercontroller *>(controller_for(first, false));
        if (!c) return;
        // Must be read before the end call, since it looks at the transaction that is still open.
        // Depth 1 means the end below closes the outermost one. At depth 2, or with both lists
        // empty, no redraw follows.
        const bool steps = c->open && c->depth == 1 &&
                           (linklist_getsize(c->open->dolist) > 0 || linklist_getsize(c->open->undolist) > 0);
        jpatchercontroller_endtransaction(c);
        if (steps && valid(x->controller) && object_attr_getobj(x->controller, S("inspector")) == x)
            objectlist_redraw(x->inspectees);
    } else if (is_patcher(first)) {
        if (void *c = jpatcher_get_controller(first)) jpatchercontroller_endtransaction(c);
    }
}

// A rename is done as an add and a delete: the old value is read, an attribute with the new name
// is added with that value, and the old one is deleted. The value must be read before the
// deletion. The new attribute has type "atom", whatever the old type was.
void inspector_renameattr(t_inspector *x, attreditor *row, long argc, atom *argv) {
    if (argc < 1 || !argv) return;
    symbol *nn = S("");
    if (argv[0].tag == atomtype_sym) {
        nn = argv[0].value.s;
    } else if (argv[0].tag == atomtype_obj && valid(argv[0].value.o) && object_classname(argv[0].value.o) == S("string")) {
        // The cell may deliver a string object instead of a symbol. gensym gives the one symbol
        // for that text, so the pointer comparison below works for both forms.
        nn = S(static_cast<const char *>(object_method(argv[0].value.o, S("getptr"))));
    }
    if (nn == row->name) return;
    symbol *old = row->name;
    atom names[2];
    atom_setsym(&names[0], old);
    atom_setsym(&names[1], nn);
    // Sent while the attribute still exists under its old name; the two atoms are the old name,
    // then the new one.
    objectlist_notify(row->objects, S("attr_renamed"), names);
    std::vector<atom> v;
    getvalue(first_of(row), old, v);
    // The row is attached to the attribute object, so it detaches before that object is deleted
    // and attaches to the new one afterwards. If the add gave nothing, row->attr becomes null and
    // does not keep the old pointer.
    if (row->attr && valid(row->attr)) object_detach_byptr(row, row->attr);
    void *made = objectlist_addattr(x->inspectees, nn, S("atom"), long(v.size()), v.data());
    objectlist_deleteattr(row->objects, old);
    row->attr = made;
    if (made) object_attach_byptr_register(row, made, S("nobox"));
    row->name = nn;
    if (x->dv) jdataview_redrawrow(x->dv, row);
}

}  // namespace kiv

using namespace kiv;

extern "C" {

// Going back is an ordinary edit between begin and end, like one typed into the cell. The saved
// value is not cleared, so a row can be reverted again after later edits.
void inspector_revert(void *insp, void *rowp) {
    auto *x = static_cast<t_inspector *>(insp);
    auto *r = static_cast<attreditor *>(rowp);
    if (!valid(x) || !r || r->revert_count == 0) return;
    std::vector<atom> v(r->revert_values, r->revert_values + r->revert_count);
    inspector_beginchange(x, r);
    inspector_setvalue(x, r, long(v.size()), v.data());
    inspector_endchange(x);
    redraw_value(x, r);
}

void inspector_setdefault(void *insp, void *rowp) {
    auto *x = static_cast<t_inspector *>(insp);
    auto *r = static_cast<attreditor *>(rowp);
    if (!valid(x) || !r) return;
    // Inheriting takes precedence over a stored default: those objects are marked as inherited and
    // no value is written. A row with neither inheritance nor a prototype leaves before a
    // transaction is opened.
    const bool inherit = objectlist_allinheritab(r->objects) && r->objects->count > 0;
    if (!r->has_prototype && !inherit) return;
    void *first = first_of(r);
    inspector_beginchange(x, r);
    if (inherit) {
        objectlist_setinherited(r->objects, r->name, controller_for(first, true), 1);
    } else {
        long n = 0;
        atom *av = nullptr;
        char copied = 0;
        // The default is looked up for the first object alone but written to the whole row. The
        // prototype dictionary of its class is asked only when this lookup fails or gives no
        // atoms.
        if (defaults_getattr(first, r->name, &n, &av, &copied) == KIV_ERR_NONE && n > 0) {
            inspector_setvalue(x, r, n, av);
        } else if (dictionary *proto = dictionary_prototypefromclass(object_class(first))) {
            long pn = 0;
            atom *pv = nullptr;
            if (dictionary_getatoms(proto, r->name, &pn, &pv) == KIV_ERR_NONE && pn > 0) inspector_setvalue(x, r, pn, pv);
        }
        // Only an array flagged as copied is ours to free. The atoms taken from the prototype
        // dictionary stay with the dictionary.
        if (av && copied) sysmem_freeptr(av);
    }
    inspector_endchange(x);
    redraw_value(x, r);
}

void inspector_setnameddefault(void *insp, void *rowp) {
    auto *x = static_cast<t_inspector *>(insp);
    auto *r = static_cast<attreditor *>(rowp);
    if (!valid(x) || !r) return;
    inspector_beginchange(x, r);
    for (long i = 0; i < r->objects->count; ++i) {
        long n = 0;
        atom *av = nullptr;
        char copied = 0;
        void *o = r->objects->objects[i];
        // The first valid object with a non-empty default supplies the value for the whole row,
        // and the loop stops there. Objects without one are passed over.
        if (valid(o) && defaults_getattr(o, r->name, &n, &av, &copied) == KIV_ERR_NONE && n > 0) {
            inspector_setvalue(x, r, n, av);
            // The break skips the free at the end of the loop body, so the array is released here
            // too.
            if (av && copied) sysmem_freeptr(av);
            break;
        }
        if (av && copied) sysmem_freeptr(av);
    }
    inspector_endchange(x);
    redraw_value(x, r);
}

void inspector_setfrozenvalue(void *insp, void *rowp) {
    auto *x = static_cast<t_inspector *>(insp);
    auto *r = static_cast<attreditor *>(rowp);
    if (!valid(x) || !r) return;
    inspector_beginchange(x, r);
    for (long i = 0; i < r->objects->count; ++i) {
        void *o = r->objects->objects[i];
        long fn = 0;
        atom *fv = nullptr;
        // "frozen" and "freezevalue" are attributes of the attribute itself. The first object
        // whose frozen flag is set supplies the value for the whole row; the flag is read out
        // before its array is freed.
        if (!valid(o) || object_attr_attr_getvalueof(o, r->name, S("frozen"), &fn, &fv) != KIV_ERR_NONE) continue;
        const bool frozen = fn > 0 && atom_getlong(fv) != 0;
        if (fv) sysmem_freeptr(fv);
        if (!frozen) continue;
        long n = 0;
        atom *av = nullptr;
        object_attr_attr_getvalueof(o, r->name, S("freezevalue"), &n, &av);
        inspector_setvalue(x, r, n, av);
        if (av) sysmem_freeptr(av);
        break;
    }
    inspector_endchange(x);
    redraw_value(x, r);
}

void inspector_addattr(void *insp) {
    auto *x = static_cast<t_inspector *>(insp);
    if (!valid(x)) return;
    char name[64];
    // The counter only goes up, even when rows are removed later, so it does not hand out a name
    // twice: at 3 it gives untitled_attr_3 and moves on to 4.
    std::snprintf(name, sizeof name, "untitled_attr_%ld", long(x->untitled_count++));
    // Added before the row is made, so that the row finds an existing attribute. It starts without
    // a value.
    objectlist_addattr(x->inspectees, S(name), S("atom"), 0, nullptr);
    if (attreditor *r = attreditor_new(x, x->inspectees, S(name), 0); r && x->dv) jdataview_addrow(x->dv, r);
}

void inspector_removeattr(void *insp, void *rowp) {
    auto *x = static_cast<t_inspector *>(insp);
    auto *r = static_cast<attreditor *>(rowp);
    if (!valid(x) || !r) return;
    void *first = objectlist_getfirst(x->inspectees);
    long n = 0;
    atom *av = nullptr;
    bool instance = false;
    if (valid(first) && object_attr_attr_getvalueof(first, r->name, S("instanceattr"), &n, &av) == KIV_ERR_NONE && n > 0)
        instance = atom_getlong(av) != 0;
    if (av) sysmem_freeptr(av);
    // Only an attribute whose "instanceattr" is nonzero on the first inspectee can be removed. For
    // others the call ends here with nothing changed.
    if (!instance) return;
    objectlist_deleteattr(x->inspectees, r->name);
    // The view holds the row by pointer, so it gives the row up before the inspector drops it.
    if (x->dv) jdataview_deleterow(x->dv, r);
    inspector_droprow(x, r);
}

// Compares the first object's present value with the one saved at the first edit, so a value set
// back by hand counts as unchanged. Without a saved value, or when none can be read now, the
// answer is 0. A different length, such as 3 atoms against 2, settles it before atoms are
// compared.
long inspector_haschanged(void *rowp) {
    auto *r = static_cast<attreditor *>(rowp);
    if (!r || r->revert_count == 0) return 0;
    std::vector<atom> v;
    if (getvalue(first_of(r), r->name, v) == 0) return 0;
    if (long(v.size()) != r->revert_count) return 1;
    for (size_t i = 0; i < v.size(); ++i)
        if (!atom_isequal(&v[i], &r->revert_values[i])) return 1;
    return 0;
}

void objectlist_pasteattr(objectlist *x, symbol *name, dictionary *clip) {
    if (!x || x->count <= 0) return;
    void *c = controller_for(x->objects[0], true);
    std::vector<atom> targets;
    for (long i = 0; i < x->count; ++i) {
        atom a;
        atom_setobj(&a, x->objects[i]);
        targets.push_back(a);
    }
    if (c) {
        jpatchercontroller_begintransaction_key(c, S("pasteattr"));
        // Recorded with 0 before the writes and with 1 after them, inside one transaction, so the
        // controller can see both the old and the new values. Moving either call across the loop
        // would lose one of them.
        jpatchercontroller_recordattr(c, 0, long(targets.size()), targets.data(), name);
    }
    for (long i = 0; i < x->count && clip; ++i) {
        long n = 0;
        atom *av = nullptr;
        void *o = x->objects[i];
        // Objects that lack the attribute are skipped, not given it, so pasting on a mixed
        // selection changes only those that know the name.
        if (!valid(o) || !object_attr_get(o, name) || dictionary_getatoms(clip, name, &n, &av) != KIV_ERR_NONE || n <= 0)
            continue;
        // A patcher's own attribute is recorded by its controller's patcher
        // edit (the box record above does not reach the patcher itself).
        void *own = is_patcher(o) ? jpatcher_get_controller(o) : nullptr;
        if (own && valid(own)) {
            // The message is the name, the count, then the values: a colour of four numbers makes
            // 6 atoms, with the values starting at index 2.
            std::vector<atom> args(size_t(n) + 2);
            atom_setsym(&args[0], name);
            atom_setlong(&args[1], n);
            for (long k = 0; k < n; ++k) args[size_t(k) + 2] = av[k];
            object_method_typed(own, S("setpatcherattr"), long(args.size()), args.data(), nullptr);
        } else {
            object_attr_setvalueof(o, name, n, av);
        }
    }
    if (c) {
        jpatchercontroller_recordattr(c, 1, long(targets.size()), targets.data(), name);
        jpatchercontroller_endtransaction(c);
    }
}

}  // extern "C"

namespace kiv {

// Makes a message box for the row's attribute in the target patcher and, when dropped on a box,
// connects the new box to it. The target tells which it is through "droprole", read as an
// attribute first and as a method otherwise; any other role ends the drop.
void attreditor_dropaction(attreditor *row, void *target, void *view) {
    (void)view;
    if (!valid(target)) return;
    symbol *role = nullptr;
    long n = 0;
    atom *av = nullptr;
    if (object_attr_get(target, S("droprole")) && object_attr_getvalueof(target, S("droprole"), &n, &av) == KIV_ERR_NONE &&
        n > 0) {
        if (av[0].tag == atomtype_sym)
            role = av[0].value.s;
        else if (av[0].tag == atomtype_obj && valid(av[0].value.o) && object_classname(av[0].value.o) == S("string"))
            role = S(static_cast<const char *>(object_method(av[0].value.o, S("getptr"))));
    } else if (zgetfn(target, S("droprole"))) {
        // The method answers through the pointer. If it writes nothing, role stays null and the
        // drop ends below.
        object_method(target, S("droprole"), &role);
    }
    if (av) sysmem_freeptr(av);
    void *patcher = nullptr, *box = nullptr;
    if (role == S("patcher")) {
        patcher = target;
    } else if (role == S("box")) {
        box = target;
        patcher = jbox_get_patcher(target);
    } else {
        return;
    }
    auto *c = static_cast<jpatchercontroller *>(valid(patcher) ? jpatcher_get_controller(patcher) : nullptr);
    if (!c) return;
    // The box is described with typed calls: the row's name stays one text, whatever it holds.
    dictionary *boxd = dictionary_new();
    dictionary_appendsym(boxd, S("kivclass"), S("message"));
    // For a row named bgcolor the text is "bgcolor $1", so a value sent into the message box comes
    // out as a message that sets this attribute.
    std::string text = std::string(row->name->name) + " $1";
    dictionary_appendstring(boxd, S("text"), text.c_str());
    dictionary_appendlong(boxd, S("fixwidth"), 1);
    dictionary *d = dictionary_new();
    // From here boxd belongs to d, so the one object_free at the end releases both.
    dictionary_appenddictionary(d, S("box"), boxd);
    // Set before the objects are made, so that the new box can still be fetched below for the
    // connection, and cleared once that is done.
    c->keepnewboxes = 1;
    atom a;
    atom_setobj(&a, d);
    jpatchercontroller_do_newobjects(c, 0, &a);
    if (box) {
        long count = 0;
        atom *made = nullptr;
        jpatcher_newboxes_get(patcher, &count, &made);
        if (count > 0 && made && valid(atom_getobj(made)))
            jpatchercontroller_connectobjects(c, atom_getobj(made), 0, box, 0, S("connect"));
        if (made) sysmem_freeptr(made);
    }
    c->keepnewboxes = 0;
    jpatcher_newboxes_end(patcher);
    object_free(d);
}

}  // namespace kiv
