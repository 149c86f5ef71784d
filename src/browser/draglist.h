// The `draglist` object and its views: a playlist tree whose rows an owner
// paints and handles, and a thumbnail grid of the same items.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <string>
#include <vector>

#include "kiv/types.h"
#include "objects/svgbutton.h"
#include "shell/lookandfeel.h"
#include "os/utf8string.h"

namespace kiv {

class PlaylistComponent;

// One row (index -1: the hidden root, which holds the rows).
class PlaylistItem : public juce::TreeViewItem {
public:
    PlaylistItem(PlaylistComponent &list, int index) : list_(list), index_(index) {}
    bool mightContainSubItems() override { return index_ < 0; }
    int getItemHeight() const override;
    std::unique_ptr<juce::Component> createItemComponent() override;
    void itemSelectionChanged(bool isNowSelected) override;
    juce::String getTooltip() override;
    int index() const { return index_; }
    PlaylistComponent &list() { return list_; }
    int width = 0;  // at the last painting

private:
    PlaylistComponent &list_;
    int index_;
};

class PlaylistRootItem : public PlaylistItem {
public:
    explicit PlaylistRootItem(PlaylistComponent &list) : PlaylistItem(list, -1) {}
};

class PlaylistComponent : public juce::Component, public juce::FileDragAndDropTarget, public juce::DragAndDropTarget {
public:
    PlaylistComponent(void *view, void *box, void *owner);
    ~PlaylistComponent() override;

    void rebuildItems();
    void setRowHeight(double h);
    double rowHeight() const { return rowHeight_; }
    void paint(juce::Graphics &g) override;
    void resized() override;
    bool keyPressed(const juce::KeyPress &) override { return false; }

    bool isInterestedInFileDrag(const juce::StringArray &files) override;
    void filesDropped(const juce::StringArray &files, int x, int y) override;
    bool isInterestedInDragSource(const SourceDetails &details) override;
    void itemDropped(const SourceDetails &details) override;

    juce::TreeView &tree() { return *tree_; }
    void *owner() const { return owner_; }
    void *view() const { return view_; }
    void *box() const { return box_; }
    void forgetOwner() { owner_ = nullptr; }
    // The row under a point of this component, or -1.
    int rowAt(juce::Point<int> p) const;
    int count() const;

private:
    void *view_;
    void *box_;
    void *owner_;
    double rowHeight_ = 30;
    std::unique_ptr<juce::TreeView> tree_;
    std::unique_ptr<PlaylistRootItem> root_;
};

class PhotoGridContentComponent;

// One thumbnail of the list-holder grid.
class PhotoComponent : public juce::Component, public juce::TooltipClient, public kiv::shell::TooltipPlacer {
public:
    PhotoComponent(PhotoGridContentComponent &grid, void *owner, int index, const std::string &name, short path);
    ~PhotoComponent() override;
    void paint(juce::Graphics &g) override;
    void mouseMove(const juce::MouseEvent &e) override;
    void mouseEnter(const juce::MouseEvent &e) override;
    void mouseExit(const juce::MouseEvent &e) override;
    void mouseDown(const juce::MouseEvent &e) override;
    void mouseDrag(const juce::MouseEvent &e) override;
    void mouseUp(const juce::MouseEvent &e) override;
    juce::String getTooltip() override { return kiv::utf8_string(name_.c_str()); }
    // The tooltip sits centred under the thumbnail.
    juce::Rectangle<int> placeTooltip(int width, int height, juce::Rectangle<int> area) override {
        return kiv::shell::tooltip_centredunder(getScreenBounds(), width, height, area);
    }
    int index;

private:
    void sendMouse(const char *selector, const juce::MouseEvent &e);
    PhotoGridContentComponent &grid_;
    void *surface_;  // the picture read when the thumbnail was made, until its first scaling
    void *owner_;
    bool dragging_ = false;
    std::string name_;
    short path_;
    juce::Image picture_;
    int sourceW_ = 0, sourceH_ = 0;
    double drawnWidth_ = 0;
};

class PhotoGridContentComponent : public juce::Component {
public:
    PhotoGridContentComponent(void *holder, void *owner, void *view);
    void paint(juce::Graphics &g) override;
    void resized() override;
    void addThumbnail(const std::string &name, short path);
    void clear();
    void select(int index);
    juce::String dragDescription(int index);
    int count() const { return int(thumbs_.size()); }
    PhotoComponent *thumbnail(int i) { return thumbs_[size_t(i)].get(); }
    void *holder() const { return holder_; }
    void *owner() const { return owner_; }
    void *view() const { return view_; }
    int columns = 2;
    int selected = -1;

private:
    void *holder_, *owner_, *view_;
    std::vector<std::unique_ptr<PhotoComponent>> thumbs_;
};

class PhotoGridComponent : public juce::Viewport {
public:
    PhotoGridComponent(void *holder, void *owner, void *view);
    void resized() override;
    void fill();
    PhotoGridContentComponent &content() { return *content_; }

private:
    PhotoGridContentComponent *content_;  // owned by the viewport
};

// The components of a draglist object's last view.
PlaylistComponent *draglist_list(void *draglist);
PhotoGridComponent *draglist_grid(void *draglist);

}  // namespace kiv
