// The rows of the project window's tree and the tree view that holds them.
// Rows keep no data beyond a category and an item name: they ask the project
// (their owner object) by message for names, flags, menus and drags, and
// report clicks, selection, drags and drops back the same way.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "kiv/object.h"

namespace kiv {

// What the rows need of the component that shows them.
class ProjectTreeHost {
public:
    virtual ~ProjectTreeHost() = default;
    virtual void *treeOwner() = 0;        // the project
    virtual void *treeBox() = 0;          // the projectview box, or null
    virtual void *treePatcherView() = 0;  // the patcher view shown in, or null
    virtual juce::TreeView *treeView() = 0;
    virtual bool treeViewMode() = 0;  // the compact (flat) view
    // Rebuilds the tree soon (not from inside the caller's row).
    virtual void treeRebuildSoon() = 0;
    // True while the tree drops its rows for a rebuild (no selection reports then).
    virtual bool treeClearing() = 0;
    // A drag starts from the tree: the box's drag role and name (stored
    // without notifying, so that nothing rebuilds the box's view mid-drag).
    virtual void treeDragStarts(symbol *role, symbol *name) {
        (void)role;
        (void)name;
    }
};

// The row height of every project tree (24 by default, rounded to whole pixels).
double projecttree_rowheight();
void projecttree_setrowheight(double h);

// The icon of a file kind; tests may supply their own (null: the file kinds' icons).
using projecttree_iconfn = juce::Image (*)(const char *kind);
void projecttree_seticonsource(projecttree_iconfn fn);

class ProjectItem : public juce::TreeViewItem {
public:
    ProjectItem(ProjectTreeHost *host, void *owner, void *category, symbol *item);
    void *category() const { return category_; }
    symbol *item() const { return item_; }

    bool mightContainSubItems() override { return getNumSubItems() > 0; }
    int getItemHeight() const override;
    juce::String getUniqueName() const override;
    void paintItem(juce::Graphics &g, int width, int height) override;
    void paintOpenCloseButton(juce::Graphics &, const juce::Rectangle<float> &, juce::Colour, bool) override {}
    void itemClicked(const juce::MouseEvent &e) override;
    void itemDoubleClicked(const juce::MouseEvent &e) override;
    void itemSelectionChanged(bool selected) override;
    juce::String getTooltip() override;
    juce::var getDragSourceDescription() override;

private:
    juce::Colour background();
    ProjectTreeHost *host_;
    void *owner_;
    void *category_;
    symbol *item_;
};

class ProjectCategoryHeaderItem : public juce::TreeViewItem {
public:
    ProjectCategoryHeaderItem(ProjectTreeHost *host, void *owner, void *category, bool root);
    void *category() const { return category_; }
    bool isRoot() const { return root_; }
    // The item row of that name below this header, or null.
    ProjectItem *findItem(symbol *name);

    bool mightContainSubItems() override { return true; }
    int getItemHeight() const override { return root_ ? 0 : 24; }
    juce::String getUniqueName() const override;
    void paintItem(juce::Graphics &g, int width, int height) override;
    void paintOpenCloseButton(juce::Graphics &, const juce::Rectangle<float> &, juce::Colour, bool) override {}
    void itemClicked(const juce::MouseEvent &e) override;
    void itemSelectionChanged(bool selected) override;
    juce::var getDragSourceDescription() override;
    bool isInterestedInFileDrag(const juce::StringArray &files) override;
    void filesDropped(const juce::StringArray &files, int insertIndex) override;
    bool isInterestedInDragSource(const juce::DragAndDropTarget::SourceDetails &details) override;
    void itemDropped(const juce::DragAndDropTarget::SourceDetails &details, int insertIndex) override;

private:
    symbol *itemAt(int index);
    ProjectTreeHost *host_;
    void *owner_;
    void *category_;
    bool root_;
};

class ProjectViewTreeView : public juce::TreeView {
public:
    explicit ProjectViewTreeView(ProjectTreeHost *host);
    void mouseDown(const juce::MouseEvent &e) override;

private:
    ProjectTreeHost *host_;
};

// Shared by the rows: the drawing of a project tree's rows.
namespace projecttree {
juce::Colour theme(const char *name, juce::Colour fallback);
// The kind's icon (empty when it has none).
juce::Image icon_for(const char *kind);
}  // namespace projecttree

}  // namespace kiv
