// The tree engine's kernel objects and components (see datatree.h).
#include "dataview/datatree.h"

#include <mutex>

#include "app/preferences.h"
#include "kernel/class_internal.h"
#include "kiv/class.h"
#include "kiv/post.h"
#include "kiv/registration.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "os/utf8string.h"

namespace kiv {

namespace {

// Ties the kernel objects for a tree and its items to a juce::TreeView and its items.
// jdatatree_newpatcherview makes the view, asks the owner's builder for a root and installs it
// through jdatatree_setroot, which also attaches the tree to the root so that tree_notify hears of
// its release. Paint and mouse events go from the components through the view's own copy of the
// callbacks to the owner. Deleting the view deletes the root component, juce deletes the
// sub-items, and each component's destructor has its item object freed.
class_record *g_tree_class = nullptr;
class_record *g_item_class = nullptr;

symbol *S(const char *s) { return gensym(s); }

// Ends the attachment without freeing the root, which still belongs to the view. With root
// cleared, a second call does nothing.
void tree_detach_root(jdatatree *t) {
    if (t->root) object_detach_byptr(t, t->root);
    t->root = nullptr;
}

void tree_free(jdatatree *t) {
    // Done before the view is deleted, so the root's "free" message does not come back to a tree
    // that is being torn down.
    tree_detach_root(t);
    // A box freed while still shown takes its view (and the items) with it.
    if (DataTreeComponent *v = t->view) {
        // Cleared first, so code that runs during the deletion finds no view instead of a
        // half-destroyed one.
        t->view = nullptr;
        delete v;
    }
    delete t->callbacks;
    t->callbacks = nullptr;
}

void *tree_notify(jdatatree *t, symbol *, symbol *msg, void *sender, void *) {
    // The test for a null sender matters: a tree without a root has t->root null, which a null
    // sender would match.
    if (sender && sender == t->root && msg == S("free")) tree_detach_root(t);
    return nullptr;
}

// Nothing to release: the component is already being destroyed when the item goes, and `data`
// stays the business of whoever supplied it.
void item_free(jdatatreeitem *) {}

void *item_free_cb(jdatatreeitem *x) {
    object_post(x, "freeing jdatatreeitem (callback from Component)");
    x->component = nullptr;
    object_free(x);
    return nullptr;
}

juce::Colour colour_of(const jrgba &c) {
    return juce::Colour::fromFloatRGBA(float(c.red), float(c.green), float(c.blue), float(c.alpha));
}

}  // namespace

// ---- components ----

DataTreeComponent::~DataTreeComponent() {
    // juce does not delete a root item with its TreeView, so that is done here. Taking it out of
    // the view first also cuts the items off from their owner view while they are destroyed.
    juce::TreeViewItem *r = getRootItem();
    setRootItem(nullptr);
    delete r;
}

DataTreeItemComponent::~DataTreeItemComponent() {
    // The pointer is cleared before the message, because the item object is gone when free_cb
    // returns.
    jdatatreeitem *i = item;
    item = nullptr;
    if (i) object_method(i, S("free_cb"));  // the base then deletes the sub-items
}

// Null while the item is not in a tree, so callers test the result before use.
DataTreeComponent *DataTreeItemComponent::view() const { return dynamic_cast<DataTreeComponent *>(getOwnerView()); }

bool DataTreeItemComponent::mightContainSubItems() {
    DataTreeComponent *v = view();
    if (v && v->callbacks.subitems) {
        // Starts at 0, so a callback that writes nothing means "cannot open". The owner's answer
        // replaces the count of real children, which lets an item look openable before it has any.
        int8_t flag = 0;
        v->callbacks.subitems(v->tree->owner, item, &flag);
        return flag != 0;
    }
    return getNumSubItems() > 0;
}

// The four event overrides from here on share one shape: without a view or a callback the event is
// dropped, otherwise the owner gets the item, with flags passed as 1 or 0.
void DataTreeItemComponent::itemOpennessChanged(bool isNowOpen) {
    if (DataTreeComponent *v = view(); v && v->callbacks.openclose)
        v->callbacks.openclose(v->tree->owner, item, int8_t(isNowOpen ? 1 : 0));
}

void DataTreeItemComponent::itemClicked(const juce::MouseEvent &e) {
    if (DataTreeComponent *v = view(); v && v->callbacks.click)
        v->callbacks.click(v->tree->owner, item, int32_t(e.x), int32_t(e.y));
}

void DataTreeItemComponent::itemDoubleClicked(const juce::MouseEvent &e) {
    if (DataTreeComponent *v = view(); v && v->callbacks.dblclick)
        v->callbacks.dblclick(v->tree->owner, item, int32_t(e.x), int32_t(e.y));
}

void DataTreeItemComponent::itemSelectionChanged(bool isNowSelected) {
    if (DataTreeComponent *v = view(); v && v->callbacks.select)
        v->callbacks.select(v->tree->owner, item, int8_t(isNowSelected ? 1 : 0));
}

void DataTreeItemComponent::paintItem(juce::Graphics &g, int width, int) {
    DataTreeComponent *v = view();
    if (!v) return;
    int w = getItemWidth();
    // getItemWidth is not overridden, and juce's default is negative, meaning "fill the row". The
    // width passed in is used then, or else what remains of the viewport: 300 wide with the item
    // at x = 40 leaves 260.
    if (w <= 0) w = width > 0 ? width : std::max(0, v->getViewport()->getViewWidth() - getItemPosition(false).getX());
    // Must agree with getItemHeight in the header, or the row background and the row would differ
    // in size.
    const int h = 20;
    const jdatatree_callbacks &cb = v->callbacks;
    if (cb.paint) return;
    void *owner = v->tree->owner;
    // Defaults for callbacks that are unset or write nothing: opaque black, plain, left-aligned.
    jrgba colour{0, 0, 0, 1};
    int32_t style = 0, justification = juce::Justification::left;
    char *text = nullptr;
    char *given = nullptr;
    int32_t length = 0;
    if (cb.textcolor) cb.textcolor(owner, item, &colour);
    if (cb.textstyle) cb.textstyle(owner, item, &style, &justification);
    if (cb.text) given = cb.text(owner, item, &text, &length);
    // The owner may return the text or put it in `text`; a returned pointer wins. `length` is not
    // read, so the text must end with a zero byte.
    if (!given) given = text;
    symbol *font = systemfont_getname();
    // Keeps juce's style bits for bold (1), italic (2) and underlined (4) and masks off the
    // others.
    g.setFont(juce::Font(font ? font->name : "Lato Regular", 14.0f, style & 7));
    const juce::Rectangle<int> area(0, 0, w, h);
    if (getRowNumberInTree() & 1) {
        g.setColour(juce::Colour(juce::uint8(0xF0), juce::uint8(0xFF), juce::uint8(0xF0), juce::uint8(127)));
        g.fillRect(area);
    }
    // Laid over the stripe of an odd row; both fills are half transparent, so the two mix. The
    // text is drawn after them.
    if (isSelected()) {
        g.setColour(juce::Colour(juce::uint8(0xB0), juce::uint8(0xE0), juce::uint8(0xE6), juce::uint8(127)));
        g.fillRect(area);
    }
    g.setColour(colour_of(colour));
    const char *shown = given ? given : (name ? name->name : "");
    g.drawText(kiv::utf8_string(shown), area, juce::Justification(justification), true);
    // Either way of giving the text hands it over, so it has to be sysmem memory. The item's name,
    // used as fallback, belongs to its symbol and is not freed.
    if (given) sysmem_freeptr(given);
}

// ---- the tree ----

void jdatatree_classinit() {
    // Both classes are made together because either constructor, for a tree or for an item, may be
    // the first to run.
    static std::once_flag once;
    std::call_once(once, [] {
        class_record *c = class_new("jdatatree", nullptr, as_method(&tree_free), long(sizeof(jdatatree)), nullptr, 0);
        class_addmethod(c, as_method(&tree_notify), "notify", atomtype_cant, 0);
        class_register(S("nobox"), c);
        g_tree_class = c;
        class_record *i = class_new("jdatatreeitem", nullptr, as_method(&item_free), long(sizeof(jdatatreeitem)),
                                    nullptr, 0);
        class_addmethod(i, as_method(&item_free_cb), "free_cb", 0);
        class_register(S("nobox"), i);
        g_item_class = i;
    });
}

jdatatree *jdatatree_new() {
    jdatatree_classinit();
    auto *t = static_cast<jdatatree *>(object_alloc(g_tree_class));
    if (!t) return nullptr;
    // This set outlives the views: callbacks set while nothing is shown are kept here and copied
    // into the next view.
    t->callbacks = new jdatatree_callbacks;
    return t;
}

void jdatatree_setowner(jdatatree *t, void *owner, jdatatree_buildroot_fn buildroot) {
    if (!t) return;
    t->owner = owner;
    // Takes effect when the next view is made; a root already shown is not rebuilt.
    t->buildroot = buildroot;
}

void jdatatree_newpatcherview(jdatatree *t, void *patcherview) {
    // A tree has one view at a time; a further request is ignored until jdatatree_freepatcherview
    // has run.
    if (!t || t->view) return;
    t->view = new DataTreeComponent(t);
    t->view->setVisible(true);
    if (patcherview && zgetfn(patcherview, S("setcontainedcomponent")))
        object_method(patcherview, S("setcontainedcomponent"), t->owner, static_cast<juce::Component *>(t->view));
    // Has to follow the creation of the view, since jdatatree_setroot does nothing without one.
    if (t->buildroot) jdatatree_setroot(t, t->buildroot(t->owner));
    // Copied after the root is in place, so events raised by installing it do not reach the owner.
    t->view->callbacks = *t->callbacks;
}

// The box keeps the view; the patcher view only shows it, so it goes here.
void jdatatree_freepatcherview(jdatatree *t, void *patcherview) {
    if (!t) return;
    tree_detach_root(t);
    if (DataTreeComponent *v = t->view) {
        t->view = nullptr;
        // The patcher view must let go of the component before it is deleted, or it would keep a
        // dangling pointer.
        if (patcherview && zgetfn(patcherview, S("forgetcontainedcomponent")))
            object_method(patcherview, S("forgetcontainedcomponent"), t->owner);
        delete v;
    }
}

void jdatatree_setroot(jdatatree *t, jdatatreeitem *item) {
    if (!t || !t->view) return;
    if (t->root && t->root != item) tree_detach_root(t);
    juce::TreeViewItem *old = t->view->getRootItem();
    if (item && item->component) {
        // Setting the same root again must not reach the delete below, which would destroy the
        // component on show.
        if (old != item->component) {
            t->view->setRootItem(item->component);
            delete old;  // the view owns its items
        }
        // Attached only when the root changes, so setting it again does not add a second
        // attachment.
        if (t->root != item) {
            object_attach_byptr_register(t, item, S("nobox"));
            t->root = item;
        }
    } else if (!item) {
        t->view->setRootItem(nullptr);
        delete old;
        t->root = nullptr;
    }
}

void jdatatree_showroot(jdatatree *t, long flag) {
    // The flag is kept by the view alone: without one the call is lost, and a new view starts with
    // juce's default.
    if (t && t->view) t->view->setRootItemVisible(flag != 0);
}

// Writes the tree's set for later views and the shown view's copy, so a change works at once.
#define KIV_TREE_SETTER(fn, field, type)                          \
    void fn(jdatatree *t, type f) {                               \
        if (!t) return;                                           \
        t->callbacks->field = f;                                  \
        if (t->view) t->view->callbacks.field = f;                \
    }
KIV_TREE_SETTER(jdatatree_setopenclosecallback, openclose, jdatatree_openclose_fn)
KIV_TREE_SETTER(jdatatree_setclickcallback, click, jdatatree_click_fn)
KIV_TREE_SETTER(jdatatree_setdblclickcallback, dblclick, jdatatree_click_fn)
KIV_TREE_SETTER(jdatatree_setselectioncallback, select, jdatatree_select_fn)
KIV_TREE_SETTER(jdatatree_settextcallback, text, jdatatree_text_fn)
KIV_TREE_SETTER(jdatatree_settextstylecallback, textstyle, jdatatree_textstyle_fn)
KIV_TREE_SETTER(jdatatree_settextcolorcallback, textcolor, jdatatree_textcolor_fn)
KIV_TREE_SETTER(jdatatree_setpaintcallback, paint, jdatatree_paint_fn)
KIV_TREE_SETTER(jdatatree_setsubitemscallback, subitems, jdatatree_subitems_fn)
#undef KIV_TREE_SETTER

// ---- items ----

jdatatreeitem *jdatatreeitem_new(symbol *name, void *data) {
    jdatatree_classinit();
    auto *x = static_cast<jdatatreeitem *>(object_alloc(g_item_class));
    if (!x) return nullptr;
    x->name = name;
    x->data = data;
    // Item and component point at each other, and from here the component's destructor ends both.
    x->component = new DataTreeItemComponent(x, name, data);
    return x;
}

void jdatatreeitem_addchild(jdatatreeitem *parent, jdatatreeitem *child) {
    // juce's addSubItem makes the parent component the owner of the child, so deleting a parent
    // takes its whole branch of items along.
    if (parent && child && parent->component && child->component)
        parent->component->addSubItem(child->component);
}

}  // namespace kiv
