// The `jdatatreetest` box: a tree of a folder's entries (names beginning with
// "." left out), shown through the tree engine. It builds a fresh item tree for
// every view and hears of each item's release through its attachment.
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstring>
#include <vector>

#include "dataview/datatree.h"
#include "kernel/class_internal.h"
#include "kiv/attribute.h"
#include "kiv/attrstate.h"
#include "kiv/class.h"
#include "kiv/dictionary.h"
#include "kiv/jbox.h"
#include "kiv/jpatcher.h"
#include "kiv/object.h"
#include "kiv/outlet.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/registration.h"
#include "kiv/searchpath.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

namespace kiv {

namespace {

// Reads the current folder with all its subfolders into tree items and posts a line for most tree
// callbacks. treetest_new makes the tree, sets its callbacks and records the starting folder; the
// engine later calls build_root for each new view. Items carry a FolderRecord as their data, and
// the box is attached to them so that treetest_notify can delete the record when an item is freed.
// The root item and x->folder share one record, so the release of the root also has to clear
// x->folder.
symbol *S(const char *s) { return gensym(s); }

// For a folder, `path` is the folder's own id; for a plain file it is the id of the folder that
// holds it. `name` is a symbol and is not freed with the record.
struct FolderRecord {
    char isfolder;
    short path;
    symbol *name;
};

struct t_treetest {
    jbox box;
    jdatatree *tree;
    void *outlet;
    // Null once the root item that used it has been freed, until build_root makes another.
    FolderRecord *folder;
    void *patcher;
};

class_record *g_class = nullptr;

// Falls back to "" so that post and strcmp get a string even for an item without a name.
const char *item_name(jdatatreeitem *item) { return item && item->name ? item->name->name : ""; }

// The visible entries of a folder, in listing order.
std::vector<std::pair<std::string, bool>> entries(short path) {
    std::vector<std::pair<std::string, bool>> out;
    void *it = path_openfolder(path);
    // A folder that cannot be opened gives the same empty list as one without entries.
    if (!it) return out;
    char name[PATH_NAME_MAX];
    uint32_t type = 0;
    while (path_foldernextfile(it, &type, name, 0)) {
        if (name[0] == '.') continue;
        out.emplace_back(name, path_isfolder(path, name, 0) != 0);
    }
    // The listing is complete and closed before the caller goes into subfolders, so a deep tree
    // does not hold a folder open for each level.
    path_closefolder(it);
    return out;
}

// On failure the record still belongs to the caller, as no item exists whose release would delete
// it.
jdatatreeitem *make_item(t_treetest *x, symbol *name, FolderRecord *record) {
    jdatatreeitem *item = jdatatreeitem_new(name, record);
    if (item) object_attach_byptr_register(x, item, S("nobox"));
    return item;
}

void add_entries(t_treetest *x, jdatatreeitem *parent, short path) {
    for (const auto &[name, isfolder] : entries(path)) {
        auto *r = new FolderRecord{0, path, S(name.c_str())};
        short sub = 0;
        // A folder whose own path id cannot be found keeps isfolder at 0 and the parent's id, and
        // so appears as an entry that does not open.
        if (isfolder && path_getpath(path, name.c_str(), &sub) == 0) {
            r->isfolder = 1;
            r->path = sub;
        }
        jdatatreeitem *item = make_item(x, r->name, r);
        if (!item) {
            delete r;
            continue;
        }
        jdatatreeitem_addchild(parent, item);
        // The whole branch is read now, not when the user opens it, so a large folder makes
        // opening the view slow.
        if (r->isfolder) add_entries(x, item, r->path);
    }
}

// The path system's current folder, by its path id and name.
FolderRecord *current_folder() {
    auto *r = new FolderRecord{1, path_getdefault(), nullptr};
    // Starts empty, so the name is the empty symbol if path_getname writes nothing.
    char leaf[PATH_NAME_MAX] = "";
    short parent = 0;
    path_getname(r->path, leaf, &parent);
    r->name = S(leaf);
    return r;
}

jdatatreeitem *build_root(void *owner) {
    auto *x = static_cast<t_treetest *>(owner);
    // The record of a previous root went with its item: make it again.
    if (!x->folder) x->folder = current_folder();
    // The root item gets the box's own record, not a copy. If no item can be made, the record
    // stays in x->folder for the next attempt.
    jdatatreeitem *root = make_item(x, x->folder->name, x->folder);
    if (root) add_entries(x, root, x->folder->path);
    return root;
}

void cb_openclose(void *, jdatatreeitem *item, int8_t open) {
    post("jdatatreetest: openclose callback for %s (%d)", item_name(item), int(open));
}
void cb_click(void *, jdatatreeitem *item, int32_t px, int32_t py) {
    post("jdatatreetest: click callback for %s (%d %d)", item_name(item), int(px), int(py));
}
void cb_dblclick(void *, jdatatreeitem *item, int32_t px, int32_t py) {
    post("jdatatreetest: dblclick callback for %s (%d %d)", item_name(item), int(px), int(py));
}
void cb_select(void *, jdatatreeitem *item, int8_t on) {
    post("jdatatreetest: select callback for %s (%d)", item_name(item), int(on));
}
// Returns null and leaves the out pointer alone, so the engine draws the item's name.
char *cb_text(void *, jdatatreeitem *, char **, int32_t *) { return nullptr; }
void cb_textstyle(void *, jdatatreeitem *item, int32_t *style, int32_t *justification) {
    const char *n = item_name(item);
    // The numbers go straight to juce: style 1 is bold and justification 4 centres horizontally;
    // style 6 is italic plus underlined (2 + 4) and justification 2 aligns right. Other names keep
    // the caller's defaults.
    if (!std::strcmp(n, "root")) {
        *style = 1;
        *justification = 4;
    } else if (!std::strcmp(n, "child3")) {
        *style = 6;
        *justification = 2;
    }
    post("jdatatreetest: gettextstyle callback for %s (%d)", n, int(*style));
}
void cb_textcolor(void *, jdatatreeitem *item, jrgba *c) {
    const char *n = item_name(item);
    // The colour comes in as opaque black, so setting red alone gives pure red, while child2
    // becomes blue at half opacity.
    if (!std::strcmp(n, "child1")) {
        c->red = 1;
    } else if (!std::strcmp(n, "child2")) {
        c->blue = 1;
        c->alpha = 0.5;
    }
    post("jdatatreetest: gettextcolor callback for %s (%d)", n, 0);
}
void cb_subitems(void *, jdatatreeitem *item, int8_t *flag) {
    auto *r = item ? static_cast<FolderRecord *>(item->data) : nullptr;
    // Lists the folder again at each call, so the answer follows the disk and not the items built
    // earlier. A folder that holds only names beginning with "." counts as empty; for a file the
    // flag keeps the caller's value.
    if (r && r->isfolder) *flag = entries(r->path).empty() ? 0 : 1;
    post("jdatatreetest: subitem callback for %s", item_name(item));
}

void *treetest_new(symbol *, long argc, atom *argv) {
    // The box can only be made from a dictionary; without one the function returns before anything
    // is allocated.
    dictionary *d = object_dictionaryarg(argc, argv);
    if (!d) return nullptr;
    auto *x = static_cast<t_treetest *>(object_alloc(g_class));
    if (!x) return nullptr;
    if (jbox_new(&x->box, 0, argc, argv) != KIV_ERR_NONE) {
        freeobject(x);
        return nullptr;
    }
    x->box.object = x;
    x->tree = jdatatree_new();
    // The box passes itself as owner, and build_root casts that pointer back to t_treetest.
    jdatatree_setowner(x->tree, x, &build_root);
    jdatatree_setopenclosecallback(x->tree, &cb_openclose);
    jdatatree_setclickcallback(x->tree, &cb_click);
    jdatatree_setdblclickcallback(x->tree, &cb_dblclick);
    jdatatree_setselectioncallback(x->tree, &cb_select);
    jdatatree_settextcallback(x->tree, &cb_text);
    jdatatree_settextstylecallback(x->tree, &cb_textstyle);
    jdatatree_settextcolorcallback(x->tree, &cb_textcolor);
    jdatatree_setsubitemscallback(x->tree, &cb_subitems);
    x->outlet = outlet_new(x, nullptr);
    x->folder = current_folder();
    // May be null; no listener is added then, and treetest_free skips the removal by the same
    // test.
    x->patcher = gensym("#P")->thing;
    if (x->patcher) jpatcher_addboxlistener(x->patcher, x);
    attr_dictionary_process(x, d);
    // Comes last, when the tree, its callbacks and the attributes are in place.
    jbox_ready(&x->box);
    return x;
}

void treetest_free(t_treetest *x) {
    if (x->patcher) jpatcher_removeboxlistener(x->patcher, x);
    // Has to come before the record is deleted. Freeing the tree deletes a view still shown and
    // its items; the root's "free" message deletes the shared record and clears x->folder. The
    // delete below then acts only on a record no root has taken along, and in the other order the
    // record would be deleted twice.
    if (x->tree) object_free(x->tree);
    x->tree = nullptr;
    delete x->folder;
    x->folder = nullptr;
    jbox_free(&x->box);
}

void *treetest_notify(t_treetest *x, symbol *s, symbol *msg, void *sender, void *data) {
    // The class name tells tree items from other objects the box may hear from; their messages go
    // on to jbox_notify.
    if (msg == S("free") && sender && object_classname(sender) == S("jdatatreeitem")) {
        auto *item = static_cast<jdatatreeitem *>(sender);
        object_detach_byptr(x, item);
        auto *r = static_cast<FolderRecord *>(item->data);
        // Equal only for the root item. Clearing the pointer makes build_root read the current
        // folder again for the next view.
        if (r == x->folder) x->folder = nullptr;
        delete r;
        // The name comes from the item's symbol, not from the record just deleted, so it can still
        // be read.
        object_post(x, "jdatatreetest: free called for %s", item_name(item));
        return nullptr;
    }
    return reinterpret_cast<void *>(intptr_t(jbox_notify(&x->box, s, msg, sender, data)));
}

void *treetest_showroot(t_treetest *x, long flag) {
    jdatatree_showroot(x->tree, flag);
    return nullptr;
}
// Used as the paint method: the box draws nothing itself, since the tree component shows the
// content.
void *treetest_nothing(t_treetest *) { return nullptr; }
void *treetest_newview(t_treetest *x, void *view) {
    jdatatree_newpatcherview(x->tree, view);
    return nullptr;
}
void *treetest_freeview(t_treetest *x, void *view) {
    jdatatree_freepatcherview(x->tree, view);
    return nullptr;
}

}  // namespace

void jdatatree_classslot() {
    jdatatree_classinit();
    // Keeps a repeated call from registering the box twice. If class_new fails, g_class stays null
    // and a later call tries again.
    if (g_class) return;
    class_record *c = class_new("jdatatreetest", as_method(&treetest_new), as_method(&treetest_free),
                                long(sizeof(t_treetest)), nullptr, atomtype_gimme, 0);
    if (!c) return;
    // Asks for instances to be made from a dictionary, which treetest_new insists on.
    c->flags |= CLASS_FLAG_NEWDICTIONARY;
    jbox_initclass(c, 0);
    class_addmethod(c, as_method(&treetest_notify), "notify", atomtype_cant, 0);
    class_addmethod(c, as_method(&treetest_showroot), "showroot", atomtype_long, 0);
    class_addmethod(c, as_method(&treetest_nothing), "paint", atomtype_cant, 0);
    class_addmethod(c, as_method(&treetest_newview), "newpatcherview", atomtype_cant, 0);
    class_addmethod(c, as_method(&treetest_freeview), "freepatcherview", atomtype_cant, 0);
    class_attr_addattr_parse(c, S("patching_rect"), "default", S("float64"), 0, "0. 0. 200. 200.");
    class_register(S("box"), c);
    g_class = c;
}

}  // namespace kiv
