// Styled hypertext written in a small mark-up language: bold, italic and
// underlined text, fonts and colours, line breaks, links (<a href>, <link>)
// and elements the user defines at run time. MarkupLayout parses such a text
// with expat and appends the styled runs and links, in order, to a
// HypertextView, which lays them out, paints them and reports link clicks.
// MarkupComponent holds a HypertextView (in a viewport unless told otherwise)
// for a `markup` box or the completion popup's description. UI classes live on
// the main thread.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "kiv/jrgba.h"
#include "kiv/kiv.h"

namespace kiv {

// A piece of hypertext: plain text or a link, with its font and colour.
struct HypertextRun {
    juce::String text;
    juce::Font font;
    juce::Colour colour;
    bool link = false;
    juce::String target, title;
};

class HypertextView : public juce::Component, public juce::TooltipClient {
public:
    struct Listener {
        virtual ~Listener() = default;
        virtual void linkClicked(const juce::String &target) = 0;
    };
    HypertextView();

    void clear();
    // Appends a fragment as one run, joined to what came before (joinText);
    // answers the text actually appended.
    juce::String appendText(const juce::String &text, const juce::Font &font, juce::Colour colour);
    // The same for a link: its range is the characters appended for it (a
    // separating blank put before it is not part of the link).
    juce::String appendLink(const juce::String &text, const juce::String &target, const juce::String &title,
                            const juce::Font &font, juce::Colour colour);
    // How a fragment joins the text so far: leading blanks are dropped after
    // white space and before punctuation; between two words a blank run (in
    // the fragment's font and colour) is appended first.
    juce::String joinText(const juce::String &fragment, const juce::Font &font, juce::Colour colour);
    // The first position of text in the whole text and the end after it; -1, -1 when absent.
    void findText(const juce::String &text, int *start, int *end) const;
    // The character range [start, end) of a run in the whole text.
    juce::Range<int> runRange(int run) const;
    // Listeners of link clicks, called last added first.
    void addListener(Listener *l);
    void removeListener(Listener *l);
    const std::vector<HypertextRun> &runs() const { return runs_; }
    // The text of every run in order.
    juce::String plainText() const;

    // Stores the justification and lays the text out again; an equal value changes nothing.
    void setJustification(juce::Justification j) {
        if (j.getFlags() == justification_.getFlags()) return;
        justification_ = j;
        layout();
    }
    juce::Justification getJustification() const { return justification_; }
    void setMargins(int horizontal, int vertical);
    // Lays the runs out to the width (keeping it); the height becomes the text's.
    void layout();
    int textHeight() const { return textheight_; }
    // The only listener (all others removed): the markup component's way.
    void setListener(Listener *l) {
        listeners_.clear();
        addListener(l);
    }
    // The link at a point of this component, -1 when none (index into runs()).
    int linkAt(juce::Point<int> p) const;

    void paint(juce::Graphics &g) override;
    void mouseDown(const juce::MouseEvent &e) override;
    void mouseUp(const juce::MouseEvent &e) override;
    void mouseMove(const juce::MouseEvent &e) override;
    void resized() override { layout(); }
    juce::String getTooltip() override;

private:
    struct Piece {
        int run;
        juce::String text;
        juce::Rectangle<float> box;
        float baseline;
    };
    std::vector<HypertextRun> runs_;
    std::vector<Piece> pieces_;
    juce::Justification justification_ = juce::Justification::centredLeft;
    int hmargin_ = 2, vmargin_ = 2, textheight_ = 0;
    int hovered_ = -1;
    int pressed_ = -1;
    // The joined fragment; *blank: a separating blank goes before it.
    juce::String join(const juce::String &fragment, bool *blank);
    juce::juce_wchar last_ = 0;
    std::vector<Listener *> listeners_;
};

// A user-defined element (define_element of the markup box).
struct MarkupDefinition {
    std::string name, format;
    bool islink = false, bold = false, underline = false, italic = false;
    jrgba colour{0, 0, 0, 0};
    bool hascolour = false;
};
using MarkupDefinitions = std::unordered_map<std::string, MarkupDefinition>;

class MarkupComponent;

// One parse of a text into a component's hypertext.
class MarkupLayout {
public:
    MarkupLayout();
    ~MarkupLayout();
    MarkupLayout(const MarkupLayout &) = delete;
    MarkupLayout &operator=(const MarkupLayout &) = delete;

    void setComponent(MarkupComponent *c);
    void setJustification(long j);  // 1 centred, 2 right, else left
    void setInitialFont(symbol *name, long size, const jrgba &colour);
    void setLinkStyle(bool bold, bool underline, const jrgba &colour);
    void setBackground(const jrgba &colour);
    void initParsing(const char *text, const MarkupDefinitions *definitions);
    // Parses the prepared text; false on a parse error (what came before it stays).
    bool parse();
    // After a failed parse: the line and the parser's error text.
    long errorLine() const;
    const char *errorText() const;
    // The wrapped text that was parsed.
    const std::string &source() const { return source_; }

    struct State;

private:
    std::unique_ptr<State> state_;
    std::string source_;
};

// The escaped copy of a text: when it holds "&", "<" or ">", each becomes its
// numeric character reference; otherwise the text unchanged.
std::string markup_escapedtext(const char *text);

class MarkupComponent : public juce::Component, public HypertextView::Listener {
public:
    // action: called with a clicked link's target.
    MarkupComponent(bool withviewport, std::function<void(const juce::String &)> action);
    ~MarkupComponent() override;
    HypertextView &hypertext() { return *hypertext_; }
    juce::Viewport *viewport() { return viewport_.get(); }
    void setBorder(int border);
    void setBackground(juce::Colour c) { background_ = c; }
    juce::Colour background() const { return background_; }
    // Lays the hypertext out to the component's width (taller with a viewport when the text is).
    void relayout();

    void paint(juce::Graphics &g) override;
    void resized() override;
    void linkClicked(const juce::String &target) override;

private:
    std::unique_ptr<juce::Viewport> viewport_;
    std::unique_ptr<HypertextView> hypertext_;
    std::function<void(const juce::String &)> action_;
    int border_ = 2;
    juce::Colour background_ = juce::Colours::transparentBlack;
};

// The "layout" class of the nobox namespace (messages for code that drives a
// MarkupLayout by name) and the "markup" box class.
void markup_layout_classinit();
void markup_classinit();
// The class start-up slot "markup".
void markup_install();

}  // namespace kiv
