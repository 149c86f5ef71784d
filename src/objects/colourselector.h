// The program's colour chooser: JColourSelector (a colour display, a
// saturation/brightness square with a hue strip, four channel sliders and a
// row of six buttons) and ColourSelectorWithSwatches (the same with a grid of
// 56 swatches), built from the small parts declared here.
//
// The swatches are one table for the whole process: factory colours at start,
// read from "swatches.kivswatches" (else the older "swatches.kivpref") in the
// preferences folder the first time a selector counts its swatches, and
// written back by the quit step "colour swatches" when they changed.
// Main thread only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "shell/lookandfeel.h"

namespace kiv {

class JColourSelector;

// ---- the parts ------------------------------------------------------------------------------

// A channel slider (0..255 in steps of 1) whose text follows the selector's display mode.
class JColourComponentSlider : public juce::Slider {
public:
    JColourComponentSlider(const juce::String &name, JColourSelector *owner);
    ~JColourComponentSlider() override;
    double getValueFromText(const juce::String &text) override;
    juce::String getTextFromValue(double value) override;

private:
    JColourSelector *owner_;
};

class JColourSpaceMarker : public juce::Component {
public:
    ~JColourSpaceMarker() override;
    void paint(juce::Graphics &g) override;
};

// The saturation (across) / brightness (down) square, painted in 2 x 2 cells
// every time, without a cached image.
class JColourSpaceView : public juce::Component {
public:
    JColourSpaceView(JColourSelector *owner, float *hue, float *saturation, float *brightness);
    ~JColourSpaceView() override;
    void mouseDown(const juce::MouseEvent &e) override;
    void mouseDrag(const juce::MouseEvent &e) override;
    void paint(juce::Graphics &g) override;
    void resized() override;

    float lastHue = 0.0f;  // the hue last painted
    static constexpr int edge = 7;

private:
    JColourSelector *owner_;
    float *h_, *s_, *v_;
    JColourSpaceMarker marker_;
};

class JHueSelectorMarker : public juce::Component {
public:
    ~JHueSelectorMarker() override;
    void paint(juce::Graphics &g) override;
};

// The vertical hue strip, hue 0 at the top.
class JHueSelectorComp : public juce::Component {
public:
    JHueSelectorComp(JColourSelector *owner, float *hue, float *saturation, float *brightness);
    ~JHueSelectorComp() override;
    void mouseDown(const juce::MouseEvent &e) override;
    void mouseDrag(const juce::MouseEvent &e) override;
    void paint(juce::Graphics &g) override;
    void resized() override;

    static constexpr int edge = 7;

private:
    JColourSelector *owner_;
    float *h_;
    JHueSelectorMarker marker_;
};

// One swatch of the grid: a click picks it, or stores into it in store mode.
class SwatchComponent : public juce::Component {
public:
    SwatchComponent(JColourSelector *owner, int index);
    ~SwatchComponent() override;
    void mouseEnter(const juce::MouseEvent &) override;
    void mouseExit(const juce::MouseEvent &) override;
    void mouseDown(const juce::MouseEvent &) override;
    void paint(juce::Graphics &g) override;
    int index() const { return index_; }

private:
    JColourSelector *owner_;
    int index_;
    bool hover_ = false;
};

// The current colour; dragging it drags the colour out (a colour item of the
// drag state) when a drag-and-drop container holds the selector.
class ColourDisplayComp : public juce::Component {
public:
    explicit ColourDisplayComp(JColourSelector *owner);
    ~ColourDisplayComp() override;
    void mouseDrag(const juce::MouseEvent &e) override;
    void paint(juce::Graphics &g) override;

private:
    JColourSelector *owner_;
};

class ColourTextButtonLookAndFeel : public shell::KivLookAndFeel {
public:
    juce::Font getTextButtonFont(juce::TextButton &, int buttonHeight) override;
};

// A small button of the selector's row, with its own look and feel.
class ColourTextButton : public juce::TextButton {
public:
    ColourTextButton(const juce::String &name, int id);
    ~ColourTextButton() override;
    int id() const { return id_; }

private:
    int id_;
    std::unique_ptr<ColourTextButtonLookAndFeel> laf_;
};

// ---- the selector ---------------------------------------------------------------------------

class JColourSelector : public juce::Component,
                        public juce::ChangeBroadcaster,
                        public juce::Slider::Listener,
                        public juce::Button::Listener {
public:
    // The options are fixed at all parts shown (31), whatever is asked.
    explicit JColourSelector(int options = 31);
    ~JColourSelector() override;

    virtual int swatchCount();
    virtual juce::Colour swatchColourAt(int index);
    virtual void storeSwatch(int index, juce::Colour colour);

    // A changed colour is shown; quiet: no change broadcast for it.
    void setColour(juce::Colour colour, bool quiet);
    juce::Colour currentColour() const;
    void setHue(float h);
    void setSaturationBrightness(float s, float v);
    void update();
    void setDisplayMode(int mode);
    int displayMode() const { return mode_; }
    bool isStoreMode() const { return storeMode_; }
    void endStoreMode();
    bool alphaShown() const { return (options_ & 1) != 0; }
    void setEmbedded(bool on) { embedded_ = on; }
    bool isEmbedded() const { return embedded_; }
    // The next broadcast is skipped (a value pushed in from outside).
    void skipNextBroadcast() { skip_ = true; }

    float hue() const { return h_; }
    float saturation() const { return s_; }
    float brightness() const { return v_; }

    void paint(juce::Graphics &g) override;
    void resized() override;
    void mouseDown(const juce::MouseEvent &e) override;
    void mouseDrag(const juce::MouseEvent &e) override;
    void sliderValueChanged(juce::Slider *) override;
    void buttonClicked(juce::Button *) override;

    // For tests and the Colors window: the parts.
    JColourComponentSlider *slider(int i) { return sliders_[size_t(i)].get(); }
    ColourTextButton *button(int id) { return buttons_[size_t(id - 1)].get(); }
    JColourSpaceView *colourSpace() { return space_.get(); }
    JHueSelectorComp *hueStrip() { return hueStrip_.get(); }
    ColourDisplayComp *display() { return display_.get(); }
    SwatchComponent *swatch(int i) { return size_t(i) < swatches_.size() ? swatches_[size_t(i)].get() : nullptr; }
    int topSpace() const { return topSpace_; }

    static constexpr int edgeGap = 4;

private:
    void takeColour(juce::Colour c);  // store, recompute HSB
    juce::Colour colour_{0xFFFFFFFF};
    float h_ = 0, s_ = 0, v_ = 1;
    int options_ = 31;
    int mode_ = 2;
    bool storeMode_ = false, embedded_ = false, skip_ = false;
    int topSpace_ = edgeGap;
    std::array<std::unique_ptr<JColourComponentSlider>, 4> sliders_;
    std::array<std::unique_ptr<ColourTextButton>, 6> buttons_;
    std::unique_ptr<JColourSpaceView> space_;
    std::unique_ptr<JHueSelectorComp> hueStrip_;
    std::unique_ptr<ColourDisplayComp> display_;
    std::vector<std::unique_ptr<SwatchComponent>> swatches_;
    juce::ComponentDragger dragger_;
};

class ColourSelectorWithSwatches : public JColourSelector {
public:
    ColourSelectorWithSwatches();
    int swatchCount() override;
    juce::Colour swatchColourAt(int index) override;
    void storeSwatch(int index, juce::Colour colour) override;
};

// ---- the swatch table -----------------------------------------------------------------------

constexpr int swatch_count = 56;

// 0 when the file was read, -1 when it could not be (the table is then as it was).
int swatches_read(const char *filename, short path);
void swatches_write(const char *filename, short path);
// The first read of the run: "swatches.kivswatches", else "swatches.kivpref".
void swatches_readsettings();
// The quit step: writes "swatches.kivswatches" when the table changed.
void swatches_writeifmodified();
// An entry: red, green, blue, alpha (0..1).
std::array<double, 4> swatch_entry(int index);
bool swatches_modified();

// The process-wide display mode a new selector takes (1 "0-255", 2 "0-1", 3 "hex").
int colourselector_default_mode();

// For tests: factory swatches, not loaded, not modified; the default mode back to 2.
void swatches_reset_for_tests();

}  // namespace kiv
