// The tree engine: a `jdatatree` shows a tree of `jdatatreeitem`s in a patcher
// view through a DataTreeComponent (a juce::TreeView). It keeps no display data:
// texts, colours, styles and whether an item may open are asked of the owner
// through plain callbacks, and clicks, selection and opening are told the same
// way. Items live as long as their components; deleting a component sends its
// item "free_cb", which frees the item object.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>

#include "kiv/jrgba.h"
#include "kiv/object.h"

namespace kiv {

struct jdatatree;
struct jdatatreeitem;
class DataTreeComponent;
class DataTreeItemComponent;

using jdatatree_openclose_fn = void (*)(void *owner, jdatatreeitem *item, int8_t open);
using jdatatree_click_fn = void (*)(void *owner, jdatatreeitem *item, int32_t x, int32_t y);
using jdatatree_select_fn = void (*)(void *owner, jdatatreeitem *item, int8_t selected);
using jdatatree_text_fn = char *(*)(void *owner, jdatatreeitem *item, char **text, int32_t *length);
using jdatatree_textstyle_fn = void (*)(void *owner, jdatatreeitem *item, int32_t *style, int32_t *justification);
using jdatatree_textcolor_fn = void (*)(void *owner, jdatatreeitem *item, jrgba *colour);
using jdatatree_subitems_fn = void (*)(void *owner, jdatatreeitem *item, int8_t *flag);
using jdatatree_paint_fn = void (*)(void *owner, jdatatreeitem *item);
// The owner's root builder, asked each time a view is made.
using jdatatree_buildroot_fn = jdatatreeitem *(*)(void *owner);

struct jdatatree_callbacks {
    jdatatree_openclose_fn openclose = nullptr;
    jdatatree_click_fn click = nullptr;
    jdatatree_click_fn dblclick = nullptr;
    jdatatree_select_fn select = nullptr;
    jdatatree_paint_fn paint = nullptr;
    jdatatree_text_fn text = nullptr;
    jdatatree_textcolor_fn textcolor = nullptr;
    jdatatree_textstyle_fn textstyle = nullptr;
    jdatatree_subitems_fn subitems = nullptr;
};

struct jdatatree {
    object_header ob;
    void *owner;
    jdatatreeitem *root;
    DataTreeComponent *view;  // owned while shown
    jdatatree_callbacks *callbacks;
    jdatatree_buildroot_fn buildroot;
};

struct jdatatreeitem {
    object_header ob;
    symbol *name;
    void *data;
    DataTreeItemComponent *component;
};

class DataTreeComponent : public juce::TreeView {
public:
    explicit DataTreeComponent(jdatatree *t) : tree(t) {}
    ~DataTreeComponent() override;
    jdatatree *tree;
    jdatatree_callbacks callbacks;
};

class DataTreeItemComponent : public juce::TreeViewItem {
public:
    DataTreeItemComponent(jdatatreeitem *i, symbol *n, void *d) : item(i), name(n), data(d) {}
    ~DataTreeItemComponent() override;
    bool mightContainSubItems() override;
    void itemOpennessChanged(bool isNowOpen) override;
    void paintItem(juce::Graphics &g, int width, int height) override;
    void itemClicked(const juce::MouseEvent &e) override;
    void itemDoubleClicked(const juce::MouseEvent &e) override;
    void itemSelectionChanged(bool isNowSelected) override;
    int getItemHeight() const override { return 20; }

    jdatatreeitem *item;
    int8_t live = 1;
    symbol *name;
    void *data;

private:
    DataTreeComponent *view() const;
};

void jdatatree_classinit();
jdatatree *jdatatree_new();
void jdatatree_setowner(jdatatree *t, void *owner, jdatatree_buildroot_fn buildroot);
void jdatatree_newpatcherview(jdatatree *t, void *patcherview);
void jdatatree_freepatcherview(jdatatree *t, void *patcherview);
void jdatatree_setroot(jdatatree *t, jdatatreeitem *item);
void jdatatree_showroot(jdatatree *t, long flag);
void jdatatree_setopenclosecallback(jdatatree *t, jdatatree_openclose_fn f);
void jdatatree_setclickcallback(jdatatree *t, jdatatree_click_fn f);
void jdatatree_setdblclickcallback(jdatatree *t, jdatatree_click_fn f);
void jdatatree_setselectioncallback(jdatatree *t, jdatatree_select_fn f);
void jdatatree_settextcallback(jdatatree *t, jdatatree_text_fn f);
void jdatatree_settextstylecallback(jdatatree *t, jdatatree_textstyle_fn f);
void jdatatree_settextcolorcallback(jdatatree *t, jdatatree_textcolor_fn f);
void jdatatree_setpaintcallback(jdatatree *t, jdatatree_paint_fn f);
void jdatatree_setsubitemscallback(jdatatree *t, jdatatree_subitems_fn f);

jdatatreeitem *jdatatreeitem_new(symbol *name, void *data);
void jdatatreeitem_addchild(jdatatreeitem *parent, jdatatreeitem *child);

// The class slot of the tree engine and its sample box.
void jdatatree_classslot();

}  // namespace kiv
