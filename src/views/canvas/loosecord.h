// A cord being drawn on a canvas: fixed at one iolet of a box, its loose end
// (and the corners of a segmented cord) in canvas coordinates. It paints
// itself on the overlay layer and takes no clicks. A cord drawn again from a
// cord handle also carries the old cord's settings, applied to the cord made
// when it connects. Main thread only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <vector>

#include "kiv/jpatcher.h"
#include "patcher/model.h"
#include "views/canvas/patchercomponent.h"

struct dictionary;

namespace kiv::views {

// A cord being drawn: fixed at one iolet of a box, its loose end (and the
// corners of a segmented cord) in canvas coordinates. It paints itself on the
// overlay layer and takes no clicks.
class LooseCordComponent : public juce::Component {
public:
    LooseCordComponent(PatcherComponent *c, jbox *b, long n, bool outlet)
        : canvas(c), box(b), iolet(n), fromOutlet(outlet) {
        setInterceptsMouseClicks(false, false);
    }
    juce::Point<double> fixedPoint() const {
        rect z{};
        jbox_get_ioletrect(box, iolet, &z, fromOutlet ? 1 : 0);
        const rect &r = canvas->isPresentation() ? box->presentation_rect : box->patching_rect;
        return {r.x + z.x + z.width / 2, r.y + z.y + (fromOutlet ? z.height : 0)};
    }
    std::vector<juce::Point<double>> points() const {
        std::vector<juce::Point<double>> out{fixedPoint()};
        out.insert(out.end(), corners.begin(), corners.end());
        out.push_back(loose);
        return out;
    }
    void place() {
        juce::Rectangle<int> area;
        bool first = true;
        for (auto p : points()) {
            auto q = canvas->getTransform()->canvasToCanvasComponent(p.x, p.y);
            const juce::Rectangle<int> dot(q.x, q.y, 1, 1);
            area = first ? dot : area.getUnion(dot);
            first = false;
        }
        setBounds(area.expanded(4));
        repaint();
    }
    void paint(juce::Graphics &g) override {
        juce::Path path;
        bool first = true;
        for (auto p : points()) {
            auto q = canvas->getTransform()->canvasToCanvasComponent(p.x, p.y) - getPosition();
            if (first) path.startNewSubPath(q.toFloat());
            else path.lineTo(q.toFloat());
            first = false;
        }
        g.setColour(juce::Colour(0xff505050));
        g.strokePath(path, juce::PathStrokeType(float(1.5 * std::max(1.0, canvas->getZoom()))));
    }
    PatcherComponent *canvas;
    jbox *box;
    long iolet;
    bool fromOutlet;
    int rerouteIndex = 0;
    // Settings of the cord this one re-routes: its attribute dictionary (owned),
    // its watchpoint numbers and the paint method of its source.
    dictionary *attrs = nullptr;
    long tapId = 0, tapFlags = 0;
    symbol *paintMethod = nullptr;
    ~LooseCordComponent() override;
    juce::Point<double> loose;
    std::vector<juce::Point<double>> corners;
};

}  // namespace kiv::views
