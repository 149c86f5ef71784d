// The `photogrid` box: a provider's results as a scrolling grid of square
// thumbnails, one per result, each showing a scaled picture of its file.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <string>
#include <vector>

#include "kiv/jrgba.h"
#include "kiv/types.h"

namespace kiv {

struct t_photogrid;
class PhotoGrid2ContentComponent;

// One cell: the picture of one file, a hover highlight with the result's two
// texts, an optional play button, and the selection frame.
class Photo2Component : public juce::Component, private juce::Timer {
public:
    // `folder` is the file's folder (its full path is folder/name).
    Photo2Component(PhotoGrid2ContentComponent *grid, int index, const std::string &name, short path,
                    const std::string &folder);
    ~Photo2Component() override;

    void paint(juce::Graphics &g) override;
    void mouseEnter(const juce::MouseEvent &e) override;
    void mouseExit(const juce::MouseEvent &e) override;
    void mouseMove(const juce::MouseEvent &e) override;
    void mouseDown(const juce::MouseEvent &e) override;
    void mouseDrag(const juce::MouseEvent &e) override;
    void mouseUp(const juce::MouseEvent &e) override;

    // The thumbnail painted without hover or selection.
    juce::Image snapshot();

    int index = 0;
    bool started = false, playing = false;
    bool failed() const { return failed_; }
    float highlight() const { return alpha_; }
    const std::string &fullPath() const { return full_; }

    // Scales a source picture into a W by H image on `background` (crop to
    // fill when scaling is 0, else fit inside at the top left).
    static juce::Image scale(const juce::Image &source, int W, int H, juce::Colour background, long centering,
                             long scaling);

private:
    void timerCallback() override;
    bool supply(int W, int H, juce::Image &out);
    void drawTexts(juce::Graphics &g, juce::Colour colour);
    void drawSvg(juce::Graphics &g, const char *name, juce::Rectangle<float> area, bool placeholder);
    bool overButton(juce::Point<int> p) const;

    PhotoGrid2ContentComponent *grid_;
    bool dragging_ = false;
    std::string name_;
    short path_;
    std::string full_;
    juce::Image picture_;
    int sourceW_ = 0, sourceH_ = 0;
    bool failed_ = false, svg_ = false, hovering_ = false, showButton_ = false, overButton_ = false;
    float alpha_ = 0, step_ = 0;
};

// The grid inside the viewport: lays the thumbnails out in columns and keeps the selection.
class PhotoGrid2ContentComponent : public juce::Component {
public:
    PhotoGrid2ContentComponent(t_photogrid *box, void *view);
    ~PhotoGrid2ContentComponent() override;

    void paint(juce::Graphics &g) override;
    void resized() override;

    void addThumbnail(const std::string &name, short path, const std::string &folder);
    void clear();
    void click(int index, int clicks, int modifiers, bool flag);
    bool isSelected(int index) const { return selection_.contains(index); }
    std::vector<int> selected() const;
    void setSelected(const std::vector<long> &indices);
    std::pair<std::string, std::string> texts(int index);
    bool contextMenu(int index, void *menu);
    juce::String dragDescription();
    juce::Image dragImage(int dragged, juce::Point<int> &grab);
    void previewControl(int index, const std::string &name, short path, bool play);

    t_photogrid *box() const { return box_; }
    void *view() const { return view_; }
    void forgetBox() { box_ = nullptr; }
    int columns = 2;
    int anchor = -1;
    int previewIndex = -1;
    bool multiselect = true;
    int count() const { return int(thumbs_.size()); }
    Photo2Component *thumbnail(int i) const { return thumbs_[size_t(i)].get(); }

private:
    void toggle(int i);
    void selectOnly(int i);

    t_photogrid *box_;
    void *view_;
    std::vector<std::unique_ptr<Photo2Component>> thumbs_;  // owned: every cell has its own
    juce::SparseSet<int> selection_;
};

class PhotoGrid2Component : public juce::Viewport {
public:
    PhotoGrid2Component(t_photogrid *box, void *view);
    void resized() override;
    PhotoGrid2ContentComponent &content() { return *content_; }

private:
    PhotoGrid2ContentComponent *content_;  // owned by the viewport
};

// The box's newest grid viewport (null before the first view or after the view deleted it).
PhotoGrid2Component *photogrid_component(void *box);

}  // namespace kiv
