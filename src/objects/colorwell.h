// The colour well box (`colorwell`): a clickable colour swatch that opens the
// colour picker popup beneath it, shows a caption naming the colour, drags
// the colour out and links the Colors window to itself (through a
// `colorproxy` client of the colour panel). It holds a full fill
// description, so it shows and edits a plain colour or a gradient fill.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

#include "graphics/graphics.h"
#include "graphics/svg.h"
#include "kiv/jbox.h"
#include "kiv/jrgba.h"

namespace kiv {

struct t_colorwell;


class ColorWellComponent : public juce::Component {
public:
    explicit ColorWellComponent(t_colorwell *owner);
    ~ColorWellComponent() override;

    void mouseEnter(const juce::MouseEvent &e) override;
    void mouseExit(const juce::MouseEvent &e) override;
    void mouseDown(const juce::MouseEvent &e) override;
    void mouseDrag(const juce::MouseEvent &e) override;
    void mouseUp(const juce::MouseEvent &e) override;
    void paint(juce::Graphics &g) override;

    t_colorwell *owner;
    bool pressed = false;
    int pressX = 0;
    juce::Drawable *icon = nullptr;  // borrowed from the picture cache
    juce::uint32 background = 0;
    fillspec fill{};
};

struct t_colorwell {
    jbox box;
    ColorWellComponent *component;
    void *view;
    symbol *colorattrname;
    void *client;  // the Colors-window client
    int32_t popupoffset;
    symbol *preview;
    jrgba bgcolor;
    jrgba pickercolor;
    fillspec fill;
    symbol *dragrole;
    char draggable;
    char isfillattr;
    symbol *captiontext;
    void *caption;
    void *captionview;
    void *popup;
    symbol *stylemapname;
    double popupclosetime;
    double followed[4];
    char enable;
};

// Makes a fill the graphics' source over an area: a gradient between the
// fill's end points (unit coordinates of the area) or its plain colour.
void colorwell_setfill(juce::Graphics &g, const fillspec &f, juce::Rectangle<float> area);

// Registers `colorwell`.
void colorwell_install();

}  // namespace kiv
