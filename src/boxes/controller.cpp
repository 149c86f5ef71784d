// The patcher controller: the object every edit of a patcher's contents goes
// through. It opens, nests, merges, cancels and ends transactions, replays
// them for undo and redo, answers the undo menu's questions and holds the
// crash-recovery log's name.
#include <cstring>
#include <string>

#include "boxes/controlleredits.h"
#include "boxes/undo.h"
#include "kiv/dictionary.h"
#include "kiv/jmenu.h"
#include "kiv/jpatcher.h"
#include "kiv/linklist.h"
#include "kiv/scheduler.h"
#include "kiv/sysmem.h"
#include "patcher/boxqueries.h"
#include "patcher/model.h"
#include "patcher/patcher.h"
#include "patcher/patcherqueries.h"
#include "shell/shell_internal.h"

namespace kiv {

namespace {

// Set at the end of controller_class_init. C() compares against it, so no object passes as a
// controller before that.
class_record *g_class = nullptr;

// Turns an untyped pointer into a controller; null, freed objects and objects of other classes
// give null. The exported functions go through it, directly or by the function they call, and
// validity is checked before the class is read.
jpatchercontroller *C(void *x) {
    return x && object_is_valid(x) && object_class(x) == g_class ? static_cast<jpatchercontroller *>(x) : nullptr;
}

// How long after its end a transaction can still be continued by one of the same name. The test is
// strict: after an end at 1000 a begin at 1199 continues it, one at 1200 does not.
constexpr double kMergeWindowMs = 200;

// Tells the one view set by jpatchercontroller_setpatcherview if it still exists, and otherwise
// the patcher's views in general.
void notify_views(jpatchercontroller *c, symbol *msg) {
    if (!c || !c->patcher) return;
    if (c->view && object_is_valid(c->view)) {
        // The view's "patchernotify" takes its words as a message (the kind
        // first, then the patcher), as the patcher's own notice sends them.
        atom a[2];
        atom_setsym(&a[0], msg);
        atom_setobj(&a[1], c->patcher);
        object_method_typed(c->view, gensym("patchernotify"), 2, a, nullptr);
        return;
    }
    patcher_views_notify(c->patcher, msg);
}

// Releases the arrays that jpatchercontroller_refreshselection took over. Pointers and counts are
// reset together, so calling it twice is harmless.
void free_selection(jpatchercontroller *c) {
    if (c->selboxes) sysmem_freeptr(c->selboxes);
    if (c->sellines) sysmem_freeptr(c->sellines);
    c->selboxes = c->sellines = nullptr;
    c->selboxcount = c->sellinecount = 0;
}

// Frees what the controller owns. The pointers are cleared as it goes, because later steps still
// receive c and must not find freed objects in it. The recovery log goes last.
void controller_free(jpatchercontroller *c) {
    if (c->open) object_free(c->open);
    if (c->savebox) object_free(c->savebox);
    if (c->savetext) object_free(c->savetext);
    c->open = c->savebox = c->savetext = nullptr;
    if (c->undo) object_free(c->undo);
    c->undo = nullptr;
    free_selection(c);
    jpatchercontroller_deletelogfile(c, 0);
}

// The label registered for the key under "transactions", or else the key's own name, or "" for a
// null key; the result is therefore not null.
const char *label_of(symbol *key) {
    const char *label = nullptr;
    kivelements_getlabel(gensym("transactions"), key, &label);
    return label ? label : (key ? key->name : "");
}

// An unknown command, or one without a label, gives an empty string, and a transaction with an
// empty name does not merge with an earlier one.
std::string command_label(symbol *command) {
    t_command *cmd = command ? jcommand_lookup(command) : nullptr;
    return cmd && cmd->label ? cmd->label->name : "";
}

// ---- direct messages ----
void *m_begintransaction(void *c, const char *name) {
    return reinterpret_cast<void *>(intptr_t(jpatchercontroller_begintransaction(c, name)));
}
void *m_endtransaction(void *c) { return reinterpret_cast<void *>(intptr_t(jpatchercontroller_endtransaction(c))); }
void *m_canceltransaction(void *c, long flag) {
    return reinterpret_cast<void *>(intptr_t(jpatchercontroller_canceltransaction(c, flag)));
}
void *m_canundo(void *c) { return reinterpret_cast<void *>(intptr_t(jpatchercontroller_canundo(c))); }
void *m_canredo(void *c) { return reinterpret_cast<void *>(intptr_t(jpatchercontroller_canredo(c))); }
// The const is cast away only to fit the message's return type; the name still belongs to the undo
// entry, so callers must neither change nor free it.
void *m_topundoname(void *c) { return const_cast<char *>(jpatchercontroller_topundoname(c)); }
void *m_topredoname(void *c) { return const_cast<char *>(jpatchercontroller_topredoname(c)); }
// The second argument of undomanager_top picks the stack: false for undo, true for redo. With an
// empty stack the answer is the empty symbol, not null.
void *m_topundocategory(void *x) {
    jpatchercontroller *c = C(x);
    undoable_command *t = c ? undomanager_top(c->undo, false) : nullptr;
    return t ? t->category : gensym("");
}
void *m_topredocategory(void *x) {
    jpatchercontroller *c = C(x);
    undoable_command *t = c ? undomanager_top(c->undo, true) : nullptr;
    return t ? t->category : gensym("");
}
void *m_topserialnumber(void *c) { return reinterpret_cast<void *>(intptr_t(jpatchercontroller_topserialnumber(c))); }
void *m_undo(void *c) { return reinterpret_cast<void *>(intptr_t(jpatchercontroller_undo(c))); }
void *m_redo(void *c) { return reinterpret_cast<void *>(intptr_t(jpatchercontroller_redo(c))); }
void *m_createobject(void *c, dictionary *d, long flags) { return jpatchercontroller_createobject(c, d, flags); }
void *m_connectobjects(void *c, void *src, long o, void *dst, long i, symbol *key) {
    return reinterpret_cast<void *>(intptr_t(jpatchercontroller_connectobjects(c, src, o, dst, i, key)));
}
// Returns the previous value, so that a caller can set the field for a while and then put back
// what it found.
void *m_disableoffset(void *x, long v) {
    jpatchercontroller *c = C(x);
    if (!c) return nullptr;
    long old = c->disableoffset;
    c->disableoffset = int32_t(v);
    return reinterpret_cast<void *>(intptr_t(old));
}

}  // namespace

// Lets edits tell whether they come from the user or from an undo or redo;
// jpatchercontroller_connectobjects, for example, does not record while this is true.
bool controller_replaying(jpatchercontroller *c) { return c && undomanager_isreplaying(c->undo); }
bool controller_restoring(jpatchercontroller *c) { return c && c->undo && c->undo->restoring; }
int64_t controller_patcher_savedserial(jpatchercontroller *c) { return c && c->patcher ? c->patcher->savedserial : 0; }

// The counterpart of C() for patch cords, checking the class by name.
jpatchline *cord_of(void *x) {
    return x && object_is_valid(x) && object_classname(x) == gensym("jpatchline") ? static_cast<jpatchline *>(x)
                                                                                : nullptr;
}

jpatchercontroller *controller_of(void *patcher) {
    jpatcher *p = as_patcher(patcher);
    return p ? C(p->controller) : nullptr;
}

// Adds a step to the open transaction: to its do list if dolist is true, otherwise to its undo
// list. It takes over the objects inside the atoms, and with no transaction open it frees them, so
// callers need not test for one and must not use those objects afterwards.
void controller_record(jpatchercontroller *c, bool dolist, symbol *selector, long argc, const atom *argv) {
    if (!c || !c->open) {
        free_atom_objects(argc, const_cast<atom *>(argv));
        return;
    }
    undoable_command_add(c->open, dolist, invocation_new(c, selector, argc, argv));
}

// Like controller_record, with the same ownership of the atoms, but the mode and the two functions
// are passed along to govern how the new step combines with those already in the list.
void controller_record_merge(jpatchercontroller *c, bool dolist, long mode, symbol *selector, long argc,
                             const atom *argv, invocation_equal_fn equal, invocation_key_fn key) {
    if (!c || !c->open) {
        free_atom_objects(argc, const_cast<atom *>(argv));
        return;
    }
    invocation *inv = invocation_new(c, selector, argc, argv);
    if (!inv) return;
    undoable_command_addinvocation(c->open, dolist ? c->open->dolist : c->open->undolist, mode, inv, equal, key);
}

// Announces an edit. With a null notice just the "dirty" part is sent, which is how undo and redo
// use it.
void controller_changed(jpatchercontroller *c, symbol *notice) {
    if (!c || !c->patcher) return;
    // "dirty" goes to the patcher and each enclosing patcher up to the first
    // one that has its own file.
    jpatcher *p = c->patcher;
    // The count bounds the walk, so it ends even if the chain of enclosing patchers were to loop.
    for (int guard = 0; p && guard < 4096; guard++) {
        patcher_views_notify(p, gensym("dirty"));
        // For a patcher without a file inside one that has a file, both are told and the walk ends
        // at the second. A patcher that sits in no box ends it as well.
        if (p->path != 0 || !p->box) break;
        p = as_patcher(p->box->patcher);
    }
    if (notice) notify_views(c, notice);
}

// Finds the box an argument of an edit message means: a symbol is a box id, an object is either
// the box itself or a reference dictionary as controller_ref makes it. Whatever does not lead to a
// box gives null, so callers must check.
jbox *controller_box(jpatchercontroller *c, const atom &a) {
    if (!c || !c->patcher) return nullptr;
    if (a.tag == atomtype_sym) return jpatcher_getboxbyid(c->patcher, a.value.s);
    if (a.tag != atomtype_obj || !a.value.o || !object_is_valid(a.value.o)) return nullptr;
    if (jbox *b = as_box(a.value.o)) return b;
    static symbol *const dictionary_sym = gensym("dictionary");
    if (object_classname(a.value.o) == dictionary_sym) {
        void *r = jpatcher_resolveobjectref(c->patcher, a.value.o);
        if (jbox *b = as_box(r)) return b;
        // The object inside a box resolves to its box.
        if (r && object_is_valid(r)) {
            // Walks the patcher's boxes in turn, comparing the object each one holds.
            for (void *item : list_items(c->patcher->boxes))
                if (jbox *b = as_box(item); b && b->object == r) return b;
        }
    }
    return nullptr;
}

// Makes the argument for a recorded step from a box or cord. A step can be replayed long after it
// was recorded, when the element may have been removed and made anew at another address, so it
// holds a reference to be resolved at that time instead of a pointer. Without a patcher the atom
// holds null.
atom controller_ref(jpatchercontroller *c, void *element) {
    atom a;
    atom_setobj(&a, c && c->patcher ? jpatcher_makeobjectref(c->patcher, element) : nullptr);
    return a;
}

jpatchercontroller *controller_new(jpatcher *p) {
    // Must come first: it registers the class that the next line allocates from.
    controller_class_init();
    auto *c = static_cast<jpatchercontroller *>(object_alloc(g_class));
    if (!c) return nullptr;
    c->patcher = p;
    c->undo = undomanager_new(c);
    c->open = nullptr;
    c->depth = 0;
    // Far enough in the past that adding the merge window still lies before the present time, so
    // the first transaction is not merged. The same value is used wherever merging has to be
    // prevented.
    c->lastendtime = -1e300;
    c->savebox = c->savetext = nullptr;
    c->selboxcount = c->sellinecount = 0;
    c->selboxes = c->sellines = nullptr;
    c->view = nullptr;
    c->pasteoffset[0] = c->pasteoffset[1] = 0;
    c->disableoffset = 0;
    c->begineditrequest = 0;
    c->freshbox = nullptr;
    c->freshstep = nullptr;
    c->keepnewboxes = 0;
    c->prototypename = nullptr;
    c->extrapoint[0] = c->extrapoint[1] = 0;
    c->logfolder = 0;
    c->logname[0] = 0;
    return c;
}

// Registers the class once. There is no constructor for messages to use, because controller_new
// allocates and fills the instances.
void controller_class_init() {
    if (g_class) return;
    // The undo classes are needed as soon as controller_new makes its undo manager.
    undo_classes_init();
    class_record *c = class_new("jpatchercontroller", nullptr, as_method(&controller_free),
                                long(sizeof(jpatchercontroller)), nullptr, 0);
    const long K = atomtype_cant, G = atomtype_gimme;
    class_addmethod(c, as_method(&m_begintransaction), "begintransaction", K, 0);
    class_addmethod(c, as_method(&m_endtransaction), "endtransaction", K, 0);
    class_addmethod(c, as_method(&m_canceltransaction), "canceltransaction", K, 0);
    class_addmethod(c, as_method(&m_canundo), "canundo", K, 0);
    class_addmethod(c, as_method(&m_canredo), "canredo", K, 0);
    class_addmethod(c, as_method(&m_topundoname), "topundoname", K, 0);
    class_addmethod(c, as_method(&m_topredoname), "topredoname", K, 0);
    class_addmethod(c, as_method(&m_topundocategory), "topundocategory", K, 0);
    class_addmethod(c, as_method(&m_topredocategory), "topredocategory", K, 0);
    class_addmethod(c, as_method(&m_topserialnumber), "topserialnumber", K, 0);
    class_addmethod(c, as_method(&m_undo), "undo", K, 0);
    class_addmethod(c, as_method(&m_redo), "redo", K, 0);
    class_addmethod(c, as_method(&m_createobject), "createobject", K, 0);
    class_addmethod(c, as_method(&m_connectobjects), "connectobjects", K, 0);
    class_addmethod(c, as_method(&m_disableoffset), "disableoffset", atomtype_long, 0);
    // Registered to take a list of atoms, the same form in which controller_record stores a step,
    // so a recorded step can be replayed as a message to the controller.
    for (const EditMessage &m : controller_edit_messages()) class_addmethod(c, as_method(m.fn), m.name, G, 0);
    // Clipboard commands: they record the steps they make, never themselves.
    for (const EditMessage &m : controller_clipboard_messages()) class_addmethod(c, as_method(m.fn), m.name, G, 0);
    class_register(gensym("nobox"), c);
    g_class = c;
}

}  // namespace kiv

using namespace kiv;

// Opens a transaction, or goes one level deeper if one is open; a nested call's name is ignored. A
// successful begin needs one matching end, finish or cancel, since the depth is all that tells
// which one closes the transaction.
KIV_API long jpatchercontroller_begintransaction(void *x, const char *name) {
    jpatchercontroller *c = C(x);
    if (!c) return -1;
    if (c->open) {
        c->depth++;
        return 0;
    }
    const char *n = name ? name : "";
    undoable_command *top = undomanager_top(c->undo, false);
    // Quick repeats of one edit become a single undo entry, provided the top entry has the same,
    // nonempty name and ended less than the window ago.
    if (top && n[0] && top->name && std::strcmp(top->name, n) == 0 &&
        systimer_gettime() < c->lastendtime + kMergeWindowMs) {
        // Takes the entry off the stack without freeing it, since it becomes the open transaction
        // again. New steps join its old ones, and jpatchercontroller_endtransaction pushes it
        // back.
        linklist_chuckindex(c->undo->undostack, 0);
        c->open = top;
    } else {
        c->open = undoable_command_new(n);
        if (!c->open) return -1;
    }
    c->depth = 1;
    notify_views(c, gensym("begintransaction"));
    return 0;
}

// Remembers a box along with the undo entry on top at that moment; a null box clears both. It does
// nothing while a transaction is open or being replayed, as the top entry would not be a finished
// edit then.
KIV_API void jpatchercontroller_markfreshbox(void *x, void *box) {
    jpatchercontroller *c = C(x);
    if (!c || c->open || controller_replaying(c)) return;
    c->freshbox = static_cast<jbox *>(box);
    c->freshstep = box ? undomanager_top(c->undo, false) : nullptr;
}

// Closes one level. The outermost end pushes the transaction on the undo stack, starts the merge
// window and announces the change; an end without a begin gives -1.
KIV_API long jpatchercontroller_endtransaction(void *x) {
    jpatchercontroller *c = C(x);
    if (!c || c->depth <= 0) return -1;
    if (--c->depth > 0) return 0;
    undoable_command *t = c->open;
    // Cleared before the views are told, so that an edit made in response opens a transaction of
    // its own and does not write into the finished one.
    c->open = nullptr;
    if (!t) return 0;
    // A transaction without a do step changed nothing worth undoing: it is dropped, with no undo
    // entry and no "dirty" notice.
    if (linklist_getsize(t->dolist) == 0) {
        object_free(t);
        return 0;
    }
    undoable_command_freetables(t);
    undomanager_push(c->undo, t);
    c->lastendtime = systimer_gettime();
    controller_changed(c, gensym("endtransaction"));
    return 0;
}

// Abandons the open transaction. With runundo its undo steps are run first, which takes the edits
// back; without it the edits stay and just their record is lost.
KIV_API long jpatchercontroller_canceltransaction(void *x, long runundo) {
    jpatchercontroller *c = C(x);
    if (!c || !c->open) return -1;
    // An inner cancel merely goes up a level: at depth 2 it leaves depth 1 with the transaction
    // open, and the outer call decides what becomes of it.
    if (c->depth-- != 1) return 0;
    undoable_command *t = c->open;
    if (runundo) {
        // A count and not a flag, so nested runs balance. The transaction is freed after the loop
        // because its steps are in use until then.
        c->undo->undoing++;
        for (void *step : list_items(t->undolist)) invocation_invoke(static_cast<invocation *>(step));
        c->undo->undoing--;
    }
    object_free(t);
    c->open = nullptr;
    c->depth = 0;
    return 0;
}

// The partner of jpatchercontroller_begintransaction_key_notundoing: during a replay both do
// nothing and return 0, which keeps the depth balanced. With drop nonzero the outermost call
// throws the recorded steps away without running them, so the edits remain but cannot be undone.
KIV_API long jpatchercontroller_finishtransaction(void *x, long drop) {
    jpatchercontroller *c = C(x);
    if (!c) return -1;
    if (controller_replaying(c)) return 0;
    if (!drop) return jpatchercontroller_endtransaction(c);
    if (!c->open) return -1;
    if (c->depth-- == 1) {
        object_free(c->open);
        c->open = nullptr;
        c->depth = 0;
    }
    return 0;
}

KIV_API long jpatchercontroller_begintransaction_key(void *c, symbol *key) {
    return jpatchercontroller_begintransaction(c, label_of(key));
}

// For edits that also run during undo and redo, where a new transaction must not be opened. The
// answer 0 in that case does not mean that one is open.
KIV_API long jpatchercontroller_begintransaction_key_notundoing(void *x, symbol *key) {
    jpatchercontroller *c = C(x);
    if (!c || controller_replaying(c)) return 0;
    return jpatchercontroller_begintransaction_key(c, key);
}

KIV_API long jpatchercontroller_begintransaction_command(void *c, symbol *command) {
    return jpatchercontroller_begintransaction(c, command_label(command).c_str());
}

// Joins the menu title and the command's label: a menu "Edit" and a command "Paste" give "Edit
// Paste". An unknown command leaves the title alone.
KIV_API long jpatchercontroller_begintransaction_menucommand(void *c, symbol *menu, symbol *command) {
    t_menu *m = menu ? jmenu_lookup(menu) : nullptr;
    std::string name = m && m->title ? m->title->name : "";
    std::string cmd = command_label(command);
    if (command && jcommand_lookup(command)) name += " " + cmd;
    return jpatchercontroller_begintransaction(c, name.c_str());
}

// Changes the open transaction's name, and with it what later transactions are compared with for
// merging.
KIV_API long jpatchercontroller_renametransaction(void *x, symbol *key) {
    jpatchercontroller *c = C(x);
    if (!c || !c->open) return -1;
    const char *label = label_of(key);
    size_t n = std::strlen(label);
    // Allocated before the old name is freed, so that a failure leaves the old name in place. The
    // size includes the terminator: 6 bytes for "Paste".
    auto *copy = static_cast<char *>(sysmem_newptr(long(n + 1)));
    if (!copy) return -1;
    std::memcpy(copy, label, n + 1);
    sysmem_freeptr(c->open->name);
    c->open->name = copy;
    return 0;
}

// Takes a copy of the view's selected boxes and cords, which the controller owns until the next
// refresh, a clear or its own end. Without a living view the previous copy is kept.
KIV_API void jpatchercontroller_refreshselection(void *x) {
    jpatchercontroller *c = C(x);
    if (!c || !c->view || !object_is_valid(c->view)) return;
    free_selection(c);
    long n = 0;
    atom *av = nullptr;
    if (object_attr_getvalueof(c->view, gensym("selectedboxes"), &n, &av) == KIV_ERR_NONE && n > 0) {
        c->selboxes = av;
        c->selboxcount = int32_t(n);
    } else if (av) {
        sysmem_freeptr(av);
    }
    n = 0;
    av = nullptr;
    if (object_attr_getvalueof(c->view, gensym("selectedlines"), &n, &av) == KIV_ERR_NONE && n > 0) {
        c->sellines = av;
        c->sellinecount = int32_t(n);
    } else if (av) {
        sysmem_freeptr(av);
    }
}

KIV_API void jpatchercontroller_clearselection(void *x) {
    if (jpatchercontroller *c = C(x)) free_selection(c);
}

// The view is not owned and may go away at a time of its own, which is why its users check that it
// is still valid.
KIV_API void jpatchercontroller_setpatcherview(void *x, void *view) {
    if (jpatchercontroller *c = C(x)) c->view = view;
}

namespace {
// The shared part of undo and redo. The view's selection is emptied first, since the replay may
// remove the very boxes and cords it names.
long replay_message(void *x, bool redo) {
    jpatchercontroller *c = C(x);
    if (!c) return -1;
    if (c->view && object_is_valid(c->view)) {
        object_attr_setvalueof(c->view, gensym("selectedboxes"), 0, nullptr);
        object_attr_setvalueof(c->view, gensym("selectedlines"), 0, nullptr);
    }
    long r = redo ? undomanager_redo(c->undo) : undomanager_undo(c->undo);
    // The top of the undo stack is no longer the edit that just ended: the
    // next edit starts an entry of its own however soon it comes.
    c->lastendtime = -1e300;
    // The patcher is marked dirty only if something was replayed.
    if (r == 0) controller_changed(c, nullptr);
    return r;
}
}  // namespace

KIV_API long jpatchercontroller_undo(void *c) { return replay_message(c, false); }
KIV_API long jpatchercontroller_redo(void *c) { return replay_message(c, true); }

KIV_API long jpatchercontroller_canundo(void *x) {
    jpatchercontroller *c = C(x);
    return c && undomanager_top(c->undo, false) ? 1 : 0;
}
KIV_API long jpatchercontroller_canredo(void *x) {
    jpatchercontroller *c = C(x);
    return c && undomanager_top(c->undo, true) ? 1 : 0;
}
KIV_API const char *jpatchercontroller_topundoname(void *x) {
    jpatchercontroller *c = C(x);
    undoable_command *t = c ? undomanager_top(c->undo, false) : nullptr;
    return t && t->name ? t->name : "";
}
// Null means that no transaction is open or that it has no name, unlike
// jpatchercontroller_topundoname, which answers "" when there is nothing to name.
KIV_API const char *jpatchercontroller_opentransactionname(void *x) {
    jpatchercontroller *c = C(x);
    return c && c->open && c->open->name ? c->open->name : nullptr;
}
// The name of the entry being undone or redone, and null outside a replay. It belongs to the
// entry, so it should not be kept beyond the replay.
KIV_API const char *jpatchercontroller_replayingname(void *x) {
    jpatchercontroller *c = C(x);
    if (!c || !c->undo || !undomanager_isreplaying(c->undo) || !c->undo->replayed) return nullptr;
    return c->undo->replayed->name;
}
KIV_API const char *jpatchercontroller_topredoname(void *x) {
    jpatchercontroller *c = C(x);
    undoable_command *t = c ? undomanager_top(c->undo, true) : nullptr;
    return t && t->name ? t->name : "";
}
// Ends the merge window early, so that the next transaction becomes an undo entry of its own even
// if its name is the same.
void jpatchercontroller_endmerge(void *x) {
    if (jpatchercontroller *c = C(x)) c->lastendtime = -1e300;
}

KIV_API int64_t jpatchercontroller_topserialnumber(void *x) {
    jpatchercontroller *c = C(x);
    return c ? undomanager_topserialnumber(c->undo) : 0;
}

// Makes a box from its dictionary through the same path as the "newobjects" edit and returns it,
// or null if none was made. The caller's dictionary is cloned and stays as it was.
KIV_API void *jpatchercontroller_createobject(void *x, dictionary *box, long flags) {
    jpatchercontroller *c = C(x);
    if (!c || !box) return nullptr;
    dictionary *wrap = dictionary_new();
    if (!wrap) return nullptr;
    dictionary *copy = dictionary_clone(box);
    if (!copy) {
        object_free(wrap);
        return nullptr;
    }
    // The copy now belongs to wrap, so freeing wrap at the end is enough.
    dictionary_appenddictionary(wrap, gensym("box"), copy);
    // Set around the edit so that the list of new boxes is still there to be read afterwards; it
    // is cleared, and the list ended, once the first box has been taken from it.
    c->keepnewboxes = 1;
    atom av[2];
    atom_setlong(&av[0], flags);
    atom_setobj(&av[1], wrap);
    controller_newobjects(c, 2, av);
    void *made = nullptr;
    long n = 0;
    atom *boxes = nullptr;
    if (jpatcher_newboxes_get(c->patcher, &n, &boxes) == KIV_ERR_NONE && n > 0 && boxes) made = atom_getobj(&boxes[0]);
    if (boxes) sysmem_freeptr(boxes);
    c->keepnewboxes = 0;
    jpatcher_newboxes_end(c->patcher);
    object_free(wrap);
    return made;
}

// Connects two boxes and records the step. The answer is 0 in every case, including a cord that
// already exists or could not be made, so callers cannot tell success from it.
KIV_API long jpatchercontroller_connectobjects(void *x, void *src, long outlet, void *dst, long inlet, symbol *key) {
    jpatchercontroller *c = C(x);
    if (!c || !as_box(src) || !as_box(dst)) return 0;
    if (jpatchline *l = find_cord(c->patcher, static_cast<jbox *>(src), outlet, static_cast<jbox *>(dst), inlet)) {
        (void)l;
        return 0;
    }
    connect_boxes(c->patcher, static_cast<jbox *>(src), outlet, static_cast<jbox *>(dst), inlet);
    // In a replay the cord is made but not recorded, because the entry being replayed already
    // contains this step.
    if (controller_replaying(c)) return 0;
    // Looked up again because connect_boxes does not report here whether it made the cord; if none
    // is found there is nothing to record.
    jpatchline *l = find_cord(c->patcher, static_cast<jbox *>(src), outlet, static_cast<jbox *>(dst), inlet);
    if (!l) return 0;
    // Inside a transaction the caller has opened, this just deepens it and the two steps join the
    // caller's entry; otherwise the connection becomes an entry of its own.
    jpatchercontroller_begintransaction_key(c, key && key->name[0] ? key : gensym("insertobject"));
    // The do step carries the cord's full description, enough to make it again, while the undo
    // step needs just a reference to find and remove it.
    atom d = cord_dictionary_atom(c, l);
    controller_record(c, true, gensym("newlines"), 1, &d);
    atom r = controller_ref(c, l);
    controller_record(c, false, gensym("removelines"), 1, &r);
    jpatchercontroller_endtransaction(c);
    return 0;
}
