// SvgButtonComponent: a button drawn from an SVG picture whose colours its
// owning box remaps per state (normal, hovered, pressed, toggled on). The
// owner answers "getremap" (state, out count, out from-colours, out
// to-colours) and the attributes "bordersize" and "draggable"; the button
// tells it "mouseenter", "mouseleave", "mousedown" and "mouseup".
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "kiv/jrgba.h"
#include "kiv/types.h"

struct t_jsvg;

namespace kiv {

// The remap states the owner is asked about.
enum SvgRemapState { kRemapGlobal = 0, kRemapOver = 1, kRemapDown = 2, kRemapOn = 3, kRemapOff = 4 };
constexpr int kMaxRemapPairs = 8;

class SvgButtonComponent : public juce::Component, private juce::Timer, public juce::TooltipClient {
public:
    SvgButtonComponent(void *owner, void *view, symbol *picture);
    ~SvgButtonComponent() override;

    void setPicture(symbol *picture);
    void reloadPicture();
    void setToggleMode(bool on) { toggleMode_ = on; }
    bool toggleMode() const { return toggleMode_; }
    void setToggleState(long s) { toggleState_ = s; }
    long toggleState() const { return toggleState_; }
    void setKeepProportions(bool k) { keepProportions_ = k; }
    void setUseContentArea(bool u) { useContentArea_ = u; }
    // Starts (nonzero) or stops pulsing: the opacity restarts at 1 with the given step.
    void pulse(bool on, float step = 0.05f);
    float opacity() const { return opacity_; }
    void tick() { timerCallback(); }  // one pulse step (tests drive it without waiting)

    // The area the picture is drawn into (after the border and proportions).
    juce::Rectangle<float> targetArea() const;

    void paint(juce::Graphics &g) override;
    void mouseEnter(const juce::MouseEvent &) override;
    void mouseExit(const juce::MouseEvent &) override;
    void mouseDown(const juce::MouseEvent &) override;
    void mouseDrag(const juce::MouseEvent &) override;
    void mouseUp(const juce::MouseEvent &) override;
    juce::String getTooltip() override;
    // A new drag of the owner when its `draggable` is 1; its description, else "".
    juce::String dragDescription();

private:
    void timerCallback() override;
    // The pairs to apply now: the global table, then the state table that applies.
    void collectRemap(std::vector<std::pair<jrgba, jrgba>> &pairs);
    void notify(const char *what);

    void *owner_;
    symbol *pictureName_ = nullptr;
    t_jsvg *picture_ = nullptr;  // owned by the picture cache
    bool toggleMode_ = false;
    long toggleState_ = 0;
    bool keepProportions_ = true;
    float opacity_ = 1.0f;
    bool useContentArea_ = false;
    float pulseStep_ = 0.05f;
    bool dragging_ = false;
};

}  // namespace kiv

namespace kiv {

// Owns two components laid over each other, both filling it.
class DoubleHolderComponent : public juce::Component {
public:
    DoubleHolderComponent(juce::Component *first, juce::Component *second);
    ~DoubleHolderComponent() override;
    void resized() override;

private:
    juce::Component *first_, *second_;
};

// A popup-menu item with a small cross at its right end: a release on the
// cross sends the owner "itemdeleted" (item id, text, extra) and chooses the
// item, a release elsewhere on the highlighted item only chooses it.
class DeleteableItemComponent : public juce::PopupMenu::CustomComponent {
public:
    DeleteableItemComponent(void *owner, void *menu, int itemId, const char *text, void *extra, bool ticked);
    void getIdealSize(int &idealWidth, int &idealHeight) override;
    void paint(juce::Graphics &g) override;
    void mouseMove(const juce::MouseEvent &e) override { hover(e.getPosition()); }
    void mouseEnter(const juce::MouseEvent &e) override { hover(e.getPosition()); }
    void mouseExit(const juce::MouseEvent &) override;
    void mouseUp(const juce::MouseEvent &e) override;
    bool overCross() const { return overCross_; }
    // Whether a point of the item lies on its cross.
    bool onCross(juce::Point<int> p) const;

private:
    int crossTop() const { return int(getHeight() / 2.0 - 3.5); }
    void hover(juce::Point<int> p);

    void *owner_;
    int itemId_;
    const char *text_;
    void *extra_;
    bool ticked_;
    bool overCross_ = false;
};

}  // namespace kiv
