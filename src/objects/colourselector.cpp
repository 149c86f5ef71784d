// The colour selector, its parts and the process-wide swatch table.
#include "objects/colourselector.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/filedialogs.h"
#include "app/preferences.h"
#include "kiv/atom.h"
#include "kiv/atomarray.h"
#include "kiv/dictionary.h"
#include "kiv/jdrag.h"
#include "kiv/jpatcher.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/symbol.h"
#include "data/dictionary.h"

namespace kiv {

namespace {

// Edits one colour through sliders, a saturation and brightness square, a hue strip and swatches.
// Each control hands its value to the selector, which stores the colour with its hue, saturation
// and brightness, then calls update() to move the controls and send a change message. The square
// and the strip read those three values through pointers into the selector. The swatches live in a
// table shared by the whole process, read from the preferences when a selector first asks for its
// swatch count and written back only when marked modified.
constexpr uint32_t kJSONType = 0x4A534F4E;  // 'JSON'

// ---- the swatch table ----

struct SwatchTable {
    // Red, green, blue and alpha as fractions from 0 to 1. Values read from a file are stored
    // unclamped and limited when turned into a colour.
    std::array<std::array<double, 4>, swatch_count> entries;
    // Set when a swatch is stored or a file is loaded through the button; without it
    // swatches_writeifmodified does nothing.
    bool modified = false;
    bool loaded = false;
};

// Three components per swatch; make_factory adds an alpha of 1.
const double factory[swatch_count][3] = {
    {0, 0, 0}, {1, 1, 1}, {0.858824, 0.858824, 0.858824}, {0.827451, 0.827451, 0.827451},
    {0.694118, 0.694118, 0.694118}, {0.537255, 0.537255, 0.537255}, {0.360784, 0.360784, 0.360784},
    {0.258824, 0.258824, 0.258824},
    {0.811765, 0.372549, 0.372549}, {0.827451, 0.364706, 0.541176}, {0.592157, 0.278431, 0.486275},
    {0.87451, 0.25098, 0.717647}, {0.929412, 0.360784, 0.866667}, {0.756863, 0.329412, 0.843137},
    {0.145098, 0.07451, 0.376471}, {0.615686, 0.552941, 0.827451},
    {0.403922, 0.109804, 0.701961}, {0.321569, 0.184314, 0.454902}, {0.082353, 0.25098, 0.431373},
    {0.082353, 0.431373, 0.411765}, {0.501961, 0.717647, 0.764706}, {0.047059, 0.913725, 0.913725},
    {0.239216, 0.643137, 0.709804}, {0.678431, 0.819608, 0.819608},
    {0.533333, 0.74902, 0.533333}, {0.545098, 0.85098, 0.592157}, {0.317647, 0.709804, 0.321569},
    {0.478431, 0.709804, 0.317647}, {0.67451, 0.819608, 0.572549}, {0.764706, 0.819608, 0.572549},
    {0.835294, 0.858824, 0.541176}, {0.917647, 0.937255, 0.670588},
    {0.843137, 0.741176, 0.431373}, {0.501961, 0.360784, 0.262745}, {0.415686, 0.239216, 0.109804},
    {0.407843, 0.360784, 0.043137}, {0.470588, 0.113725, 0.545098}, {0.392157, 0.278431, 0.376471},
    {0.584314, 0.403922, 0.533333}, {0.513726, 0.435294, 0.490196},
    {0.419608, 0.435294, 0.521569}, {0.419608, 0.521569, 0.521569}, {0.372549, 0.439216, 0.352941},
    {0.141176, 0.25098, 0.109804}, {0.494118, 0.423529, 0.505882}, {0.929412, 0.584314, 1},
    {0.352941, 0.337255, 0.521569}, {0.945098, 0.913725, 0.407843},
    {1, 0.337255, 0.619608}, {0.211765, 0.066667, 0.12549}, {0.192157, 0.282353, 0.098039},
    {0.211765, 0.133333, 0.066667}, {0.96, 0.44, 0.48}, {0.28, 0.92, 0.64}, {0.827451, 0.737255, 0.835294},
    {0.741176, 0.184314, 0.756863},
};

SwatchTable make_factory() {
    SwatchTable t;
    for (int i = 0; i < swatch_count; ++i) t.entries[size_t(i)] = {factory[i][0], factory[i][1], factory[i][2], 1.0};
    return t;
}

// A local static, so the table is built at first use and does not depend on the order in which
// other globals are set up.
SwatchTable &table() {
    static SwatchTable t = make_factory();
    return t;
}

// The number format last chosen, 1 for 0-255, 2 for 0-1 and 3 for hex. A new selector starts in
// it.
int g_default_mode = 2;

// Rounds to the nearest byte, so 0.5 becomes 127.5 and then 128, and values outside the range end
// at 0 or 255.
uint8_t byte_of(double v) { return uint8_t(std::lround(std::clamp(v, 0.0, 1.0) * 255.0)); }

symbol *S(const char *s) { return gensym(s); }

// A checkerboard of `cell` pixels in c laid over light grey (221) and over white.
void checkerboard(juce::Graphics &g, juce::Rectangle<int> area, juce::Colour c, int cell) {
    // The colour is blended with both backgrounds once, up front. An opaque colour gives two equal
    // results, so the pattern shows only through transparency.
    const juce::Colour a = juce::Colour(0xFFDDDDDD).overlaidWith(c);
    const juce::Colour b = juce::Colours::white.overlaidWith(c);
    g.saveState();
    // Cells are drawn whole and can overhang: an area 16 wide with cells of 6 is painted up to 18.
    // The clip cuts off the rest.
    g.reduceClipRegion(area);
    for (int y = area.getY(), row = 0; y < area.getBottom(); y += cell, ++row)
        for (int x = area.getX(), col = 0; x < area.getRight(); x += cell, ++col) {
            g.setColour(((row + col) & 1) ? b : a);
            g.fillRect(x, y, cell, cell);
        }
    g.restoreState();
}

}  // namespace

// ---- swatch table operations ----

int swatches_read(const char *filename, short path) {
    // Replaces swatches with those of a file. The result is 0 when the file held a non-empty
    // swatch list, even if single entries were passed over, and -1 otherwise, with the table
    // untouched.
    dictionary *d = nullptr;
    if (!filename || dictionary_read(filename, path, &d) != KIV_ERR_NONE || !d) return -1;
    int result = -1;
    void *array = nullptr;
    if (dictionary_getatomarray(d, S("swatches"), &array) == KIV_ERR_NONE && array) {
        long count = 0;
        atom *items = nullptr;
        atomarray_getatoms(static_cast<atomarray *>(array), &count, &items);
        if (count > 0) {
            // Surplus entries are ignored, and a shorter list leaves the remaining swatches as
            // they were.
            for (long i = 0; i < std::min<long>(count, swatch_count); ++i) {
                // A bad entry is skipped but keeps its place, so the entries after it still land
                // on their own index.
                if (atom_gettype(items + i) != atomtype_obj) continue;
                void *o = atom_getobj(items + i);
                if (!o || !object_classname_compare(o, S("dictionary"))) continue;
                long n = 0;
                atom *values = nullptr;
                if (dictionary_getatoms(kiv::as_dictionary(o), S("color"), &n, &values) != KIV_ERR_NONE ||
                    n < 4)
                    continue;
                // All four values are checked before the first is stored, so a swatch is replaced
                // whole or not at all.
                bool numbers = true;
                for (long k = 0; k < 4; ++k)
                    numbers = numbers && (atom_gettype(values + k) == atomtype_long ||
                                          atom_gettype(values + k) == atomtype_float);
                if (!numbers) continue;
                for (long k = 0; k < 4; ++k) table().entries[size_t(i)][size_t(k)] = atom_getfloat(values + k);
            }
            result = 0;
        }
    }
    // The array and its items were borrowed from this dictionary, so it is freed after the last
    // value has been copied.
    object_free(d);
    return result;
}

void swatches_write(const char *filename, short path) {
    if (!filename) return;
    dictionary *d = dictionary_new();
    atomarray *list = atomarray_new(0, nullptr);
    // Every swatch is written, changed or not, because its position in the list is the only record
    // of its index.
    for (const auto &e : table().entries) {
        dictionary *item = dictionary_new();
        atom values[4];
        for (size_t k = 0; k < 4; ++k) atom_setfloat(values + k, e[k]);
        dictionary_appendatoms(item, S("color"), 4, values);
        atom a;
        atom_setobj(&a, item);
        atomarray_appendatom(list, &a);
    }
    dictionary_appendatomarray(d, S("swatches"), list);
    dictionary_write(d, filename, path);
    // The list and its items were placed in this dictionary and are not freed one by one.
    object_free(d);
}

void swatches_readsettings() {
    short folder = 0;
    if (preferences_path(nullptr, 1, &folder) != 0) return;
    // The second file name is tried only when the first gives no swatches. If both fail, the
    // factory colours stay.
    if (swatches_read("swatches.kivswatches", folder) != 0) swatches_read("swatches.kivpref", folder);
}

void swatches_writeifmodified() {
    // Unchanged colours are not written, so no settings file appears until the user has changed
    // something.
    if (!table().modified) return;
    short folder = 0;
    if (preferences_path(nullptr, 1, &folder) != 0) return;
    // Saving uses the first of the two names swatches_readsettings tries, so from then on that
    // file is found first.
    swatches_write("swatches.kivswatches", folder);
}

std::array<double, 4> swatch_entry(int index) {
    // An index outside the table gives opaque black, so callers need no check of their own.
    if (index < 0 || index >= swatch_count) return {0, 0, 0, 1};
    return table().entries[size_t(index)];
}

bool swatches_modified() { return table().modified; }
int colourselector_default_mode() { return g_default_mode; }

void swatches_reset_for_tests() {
    // This clears the loaded flag as well, so the next swatch count reads the settings again.
    table() = make_factory();
    g_default_mode = 2;
}

// ---- JColourComponentSlider ----

JColourComponentSlider::JColourComponentSlider(const juce::String &name, JColourSelector *owner)
    : juce::Slider(name), owner_(owner) {
    setSliderStyle(juce::Slider::LinearHorizontal);
    setTextBoxStyle(juce::Slider::TextBoxLeft, false, 40, 18);
    // The value is a whole number from 0 to 255 in every display mode; the mode changes the text
    // and nothing else.
    setRange(0.0, 255.0, 1.0);
}

JColourComponentSlider::~JColourComponentSlider() = default;

juce::String JColourComponentSlider::getTextFromValue(double value) {
    char text[32] = "";
    // The value 128 reads 128 in mode 1, 0.50 in mode 2 and 80 in mode 3. Without an owner the
    // text is empty.
    switch (owner_ ? owner_->displayMode() : 0) {
        case 1: std::snprintf(text, sizeof text, "%d", int(value)); break;
        case 2: std::snprintf(text, sizeof text, "%.2f", value / 255.0); break;
        case 3: std::snprintf(text, sizeof text, "%X", unsigned(int(value))); break;
        default: break;
    }
    return text;
}

double JColourComponentSlider::getValueFromText(const juce::String &text) {
    const std::string s = text.trim().toStdString();
    double v = 0;
    // Mirrors getTextFromValue, so both must change together. In mode 2 the text is limited before
    // it is scaled: 0.5 gives 127.5, while 3 counts as 1 and gives 255. Text that is no number
    // gives 0.
    switch (owner_ ? owner_->displayMode() : 0) {
        case 1: v = double(std::strtol(s.c_str(), nullptr, 10)); break;
        case 2: v = std::clamp(std::strtod(s.c_str(), nullptr), 0.0, 1.0) * 255.0; break;
        case 3: v = double(std::strtol(s.c_str(), nullptr, 16)); break;
        default: return 0;
    }
    // The text nan parses as a number and passes through clamp unchanged, so it has to be caught
    // separately.
    if (!std::isfinite(v)) return 0;
    return std::clamp(v, 0.0, 255.0);
}

// ---- the colour space ----

JColourSpaceMarker::~JColourSpaceMarker() = default;

void JColourSpaceMarker::paint(juce::Graphics &g) {
    const float w = float(getWidth()), h = float(getHeight());
    // A dark ring with a light one just inside it, so that one of them stands out on both bright
    // and dark colours.
    g.setColour(juce::Colour(0xFF191919));
    g.drawEllipse(1, 1, w - 2, h - 2, 1.0f);
    g.setColour(juce::Colour(0xFFE6E6E6));
    g.drawEllipse(2, 2, w - 4, h - 4, 1.0f);
}

// Keeps pointers to the selector's values instead of copies, so painting and marker placement use
// the current ones. The selector must therefore outlive the view.
JColourSpaceView::JColourSpaceView(JColourSelector *owner, float *hue, float *saturation, float *brightness)
    : owner_(owner), h_(hue), s_(saturation), v_(brightness) {
    // Presses on the marker go through to the view beneath, so a drag can start right on it.
    marker_.setInterceptsMouseClicks(false, false);
    addAndMakeVisible(marker_);
    setMouseCursor(juce::MouseCursor::CrosshairCursor);
}

JColourSpaceView::~JColourSpaceView() = default;

void JColourSpaceView::paint(juce::Graphics &g) {
    const int e = edge, W = getWidth(), H = getHeight();
    const auto clip = g.getClipBounds();
    const float iw = float(W - 2 * e), ih = float(H - 2 * e);
    // Starting on an even pixel keeps the 2 by 2 blocks on the same grid whatever part is
    // repainted: a clip starting at 7 begins at 6.
    const int top = std::max(clip.getY(), e) & ~1, bottom = std::min(H - e, clip.getBottom() | 1);
    const int left = std::max(clip.getX(), e) & ~1, right = std::min(W - e, clip.getRight() | 1);
    for (int y = top; y < bottom; y += 2) {
        // Brightness falls from 1 at the top to 0 at the bottom while saturation rises from left
        // to right. The clamp is for blocks that begin just outside the inner area.
        const float v = std::clamp(1.0f - float(y - e) / ih, 0.0f, 1.0f);
        for (int x = left; x < right; x += 2) {
            const float s = std::clamp(float(x - e) / iw, 0.0f, 1.0f);
            g.setColour(juce::Colour(*h_, s, v, uint8_t(255)));
            g.fillRect(x, y, 2, 2);
        }
    }
}

// A plain press sets the colour as well, with the same arithmetic as a drag.
void JColourSpaceView::mouseDown(const juce::MouseEvent &e) { mouseDrag(e); }

void JColourSpaceView::mouseDrag(const juce::MouseEvent &e) {
    // The inverse of the mapping in paint. If edge were 5 and the width 210, x 105 would give 100
    // / 200 = 0.5. Positions outside the square are limited by the selector, so a drag may leave
    // it.
    const float s = float(e.x - edge) / float(getWidth() - 2 * edge);
    const float v = 1.0f - float(e.y - edge) / float(getHeight() - 2 * edge);
    owner_->setSaturationBrightness(s, v);
}

void JColourSpaceView::resized() {
    const int e = edge;
    // The marker is twice edge in size and placed without adding edge, which puts its centre on
    // the pixel of the current colour.
    marker_.setBounds(int(std::lround(float(getWidth() - 2 * e) * *s_)),
                      int(std::lround((1.0f - *v_) * float(getHeight() - 2 * e))), 2 * e, 2 * e);
}

// ---- the hue strip ----

JHueSelectorMarker::~JHueSelectorMarker() = default;

void JHueSelectorMarker::paint(juce::Graphics &g) {
    const float w = float(getWidth()), h = float(getHeight());
    juce::Path p;
    // Two triangles point inwards from the sides, so the chosen row stays visible between their
    // tips.
    p.addTriangle(1, 1, 0.3f * w, 0.5f * h, 1, h - 1);
    p.addTriangle(w - 1, 1, 0.7f * w, 0.5f * h, w - 1, h - 1);
    g.setColour(juce::Colour(0xBFFFFFFF));
    g.fillPath(p);
    g.setColour(juce::Colour(0xBF000000));
    g.strokePath(p, juce::PathStrokeType(1.2f));
}

// The strip shows and sets the hue only; the other two are the selector's.
JHueSelectorComp::JHueSelectorComp(JColourSelector *owner, float *hue, float *, float *)
    : owner_(owner), h_(hue) {
    marker_.setInterceptsMouseClicks(false, false);
    addAndMakeVisible(marker_);
}

JHueSelectorComp::~JHueSelectorComp() = default;

void JHueSelectorComp::paint(juce::Graphics &g) {
    const int e = edge, W = getWidth(), H = getHeight();
    const auto clip = g.getClipBounds();
    const float ih = float(H - 2 * e);
    // One line per pixel row, limited to the part being repainted. The hue goes from 0 at the top
    // to nearly 1 at the bottom.
    for (int row = std::min(H - e, clip.getBottom()) - 1; row >= std::max(e, clip.getY()); --row) {
        g.setColour(juce::Colour(float(row - e) / ih, 1.0f, 1.0f, uint8_t(255)));
        g.fillRect(e, row, W - 2 * e, 1);
    }
}

void JHueSelectorComp::mouseDown(const juce::MouseEvent &e) { mouseDrag(e); }

void JHueSelectorComp::mouseDrag(const juce::MouseEvent &e) {
    // Uses the same scale as paint. Values beyond the ends are limited in setHue.
    owner_->setHue(float(e.y - edge) / float(getHeight() - 2 * edge));
}

void JHueSelectorComp::resized() {
    // As in the square, leaving out edge from the position centres the marker on the row of the
    // current hue.
    marker_.setBounds(0, int(std::lround(float(getHeight() - 2 * edge) * *h_)), getWidth(), 2 * edge);
}

// ---- swatches ----

SwatchComponent::SwatchComponent(JColourSelector *owner, int index) : owner_(owner), index_(index) {}
SwatchComponent::~SwatchComponent() = default;

void SwatchComponent::mouseEnter(const juce::MouseEvent &) {
    hover_ = true;
    repaint();
}

void SwatchComponent::mouseExit(const juce::MouseEvent &) {
    hover_ = false;
    repaint();
}

void SwatchComponent::mouseDown(const juce::MouseEvent &) {
    if (owner_->isStoreMode()) {
        // Store mode ends with the first swatch pressed, so one click on the store button saves
        // one colour.
        owner_->endStoreMode();
        owner_->storeSwatch(index_, owner_->currentColour());
        repaint();
    } else {
        // Not quiet, so picking a swatch is announced to listeners like other changes.
        owner_->setColour(owner_->swatchColourAt(index_), false);
    }
}

void SwatchComponent::paint(juce::Graphics &g) {
    const juce::Colour c = owner_->swatchColourAt(index_);
    auto area = getLocalBounds();
    // In store mode the swatch under the mouse gets a frame, which marks it as the one a press
    // would overwrite.
    if (owner_->isStoreMode() && hover_) {
        g.setColour(juce::Colours::black);
        g.drawRect(area, 1);
        area = area.reduced(2);
    }
    checkerboard(g, area, c, 6);
    if (hover_) {
        char text[16];
        // Shown counting from 1, while the table counts from 0.
        std::snprintf(text, sizeof text, "%d", index_ + 1);
        g.setColour(c.contrasting(1.0f));
        g.setFont(juce::Font(juce::Font::getDefaultSansSerifFontName(), 10.0f, juce::Font::bold));
        g.drawSingleLineText(text, 3, 9, juce::Justification::left);
    }
}

// ---- the colour display ----

ColourDisplayComp::ColourDisplayComp(JColourSelector *owner) : owner_(owner) {}
ColourDisplayComp::~ColourDisplayComp() = default;

void ColourDisplayComp::paint(juce::Graphics &g) { checkerboard(g, getLocalBounds(), owner_->currentColour(), 10); }

void ColourDisplayComp::mouseDrag(const juce::MouseEvent &e) {
    auto *container = juce::DragAndDropContainer::findParentDragContainerFor(this);
    // Mouse moves arrive repeatedly during a drag, and this stops a second one from starting.
    if (!container || container->isDragAndDropActive()) return;
    const juce::Colour c = owner_->currentColour();
    const juce::String description(jdrag_startcolordrag(c.getRed() / 255.0, c.getGreen() / 255.0,
                                                        c.getBlue() / 255.0, c.getAlpha() / 255.0, S("")));
    // No description means there is nothing to carry, so no drag begins.
    if (description.isEmpty()) return;
    juce::Image image(juce::Image::ARGB, 16, 16, true);
    {
        juce::Graphics ig(image);
        ig.fillAll(c);
        ig.setColour(juce::Colours::black);
        ig.drawRect(0, 0, 16, 16, 1);
    }
    image.multiplyAllAlphas(0.9f);
    // The negated press position puts the image's corner where the display's corner was relative
    // to the mouse, instead of centring the image on it.
    const juce::Point<int> offset = -e.getMouseDownPosition();
    container->startDragging(description, this, juce::ScaledImage(image), false, &offset);
}

// ---- buttons ----

juce::Font ColourTextButtonLookAndFeel::getTextButtonFont(juce::TextButton &, int) {
    symbol *face = systemfont_getname();
    return juce::Font(face ? face->name : "Lato Regular", "Bold", 11.0f);
}

ColourTextButton::ColourTextButton(const juce::String &name, int id)
    : juce::TextButton(name), id_(id), laf_(std::make_unique<ColourTextButtonLookAndFeel>()) {
    // The button does not take ownership of the look; the member holds it.
    setLookAndFeel(laf_.get());
}

// Detached here because the look is destroyed with the members, and a component must not still
// refer to it then.
ColourTextButton::~ColourTextButton() { setLookAndFeel(nullptr); }

// ---- the selector ----

JColourSelector::JColourSelector(int) : options_(31), mode_(g_default_mode) {
    // This order is relied on by index in update() and sliderValueChanged().
    const char *names[4] = {"red", "green", "blue", "alpha"};
    for (size_t i = 0; i < 4; ++i) {
        sliders_[i] = std::make_unique<JColourComponentSlider>(juce::String(symbol_tr(S(names[i]))->name), this);
        // The alpha slider exists even when hidden, so code that loops over four sliders needs no
        // special case.
        if (i < 3 || alphaShown()) addAndMakeVisible(*sliders_[i]);
        else addChildComponent(*sliders_[i]);
        sliders_[i]->addListener(this);
    }
    space_ = std::make_unique<JColourSpaceView>(this, &h_, &s_, &v_);
    hueStrip_ = std::make_unique<JHueSelectorComp>(this, &h_, &s_, &v_);
    addAndMakeVisible(*space_);
    addAndMakeVisible(*hueStrip_);
    const char *texts[6] = {"0-255", "0-1", "hex", "store", "load", "save"};
    for (size_t i = 0; i < 6; ++i) {
        const juce::String text = i < 3 ? juce::String(texts[i]) : juce::String(symbol_tr(S(texts[i]))->name);
        // The ids run from 1 to 6, one more than the index; buttonClicked decides by id.
        buttons_[i] = std::make_unique<ColourTextButton>(text, int(i + 1));
        // The three formats and store stay pressed when clicked; load and save act once.
        buttons_[i]->setClickingTogglesState(i < 4);
        addAndMakeVisible(*buttons_[i]);
        buttons_[i]->addListener(this);
    }
    // Done after the loop because the synchronous notification runs buttonClicked, which switches
    // off the other two format buttons and so needs them to exist. Mode 2 selects index 1, the 0-1
    // button.
    buttons_[size_t(mode_ - 1)]->setToggleState(true, juce::sendNotificationSync);
    display_ = std::make_unique<ColourDisplayComp>(this);
    addAndMakeVisible(*display_);
    update();
}

JColourSelector::~JColourSelector() {
    // Listeners and callbacks are detached before the parts start to be destroyed.
    removeAllChangeListeners();
    for (auto &s : sliders_) s->removeListener(this);
    for (auto &b : buttons_) b->removeListener(this);
}

// The plain selector has no swatches. A count of 0 makes resized() reserve no rows, and the two
// functions below are placeholders for a subclass to replace.
int JColourSelector::swatchCount() { return 0; }
juce::Colour JColourSelector::swatchColourAt(int) { return juce::Colours::black; }
void JColourSelector::storeSwatch(int, juce::Colour) {}

// The one place where hue, saturation and brightness are derived from a colour. A selector without
// alpha stores the colour as opaque.
void JColourSelector::takeColour(juce::Colour c) {
    colour_ = alphaShown() ? c : c.withAlpha(uint8_t(255));
    colour_.getHSB(h_, s_, v_);
}

void JColourSelector::setColour(juce::Colour colour, bool quiet) {
    // Setting the colour it already has does nothing, so two linked controls do not keep notifying
    // each other.
    if (colour == colour_) return;
    takeColour(colour);
    // Set only once update() is certain to run, as that is what clears it. Set before the test
    // above, it could silence a later, unrelated change.
    skip_ = quiet;
    update();
}

juce::Colour JColourSelector::currentColour() const {
    return alphaShown() ? colour_ : colour_.withAlpha(uint8_t(255));
}

void JColourSelector::setHue(float h) {
    h = std::clamp(h, 0.0f, 1.0f);
    if (h == h_) return;
    h_ = h;
    // The colour is built from the hue and not the other way round. On a grey the colour stays the
    // same, yet the new hue is kept and the marker moves.
    colour_ = juce::Colour(h_, s_, v_, colour_.getAlpha());
    update();
}

void JColourSelector::setSaturationBrightness(float s, float v) {
    s = std::clamp(s, 0.0f, 1.0f);
    v = std::clamp(v, 0.0f, 1.0f);
    if (s == s_ && v == v_) return;
    s_ = s;
    v_ = v;
    // Dragging down to brightness 0 gives black, which has no hue. Deriving the values from the
    // colour here would throw the hue back to 0 during the drag.
    colour_ = juce::Colour(h_, s_, v_, colour_.getAlpha());
    update();
}

void JColourSelector::update() {
    const uint8_t bytes[4] = {colour_.getRed(), colour_.getGreen(), colour_.getBlue(), colour_.getAlpha()};
    // Silent, since a notification would enter sliderValueChanged and derive the hue again from
    // rounded bytes.
    for (size_t i = 0; i < 4; ++i) sliders_[i]->setValue(bytes[i], juce::dontSendNotification);
    // The square's picture depends on the hue alone, so it is redrawn only when that changes;
    // other changes just move its marker.
    if (space_->lastHue != h_) {
        space_->lastHue = h_;
        space_->repaint();
    }
    // Called directly to place the markers anew; the sizes have not changed.
    space_->resized();
    hueStrip_->resized();
    repaint(0, edgeGap, getWidth(), topSpace_);
    // The flag silences one update and is then cleared. The change message is delivered later from
    // the message loop, so several quick changes may reach a listener as one.
    if (skip_)
        skip_ = false;
    else
        sendChangeMessage();
}

void JColourSelector::setDisplayMode(int mode) {
    mode_ = std::clamp(mode, 1, 3);
    g_default_mode = mode_;
    // The values stay the same; their text is written anew in the chosen format.
    for (auto &s : sliders_) s->updateText();
}

void JColourSelector::endStoreMode() {
    storeMode_ = false;
    // Index 3 is the store button. It is released silently so that buttonClicked does not run.
    buttons_[3]->setToggleState(false, juce::dontSendNotification);
}

void JColourSelector::sliderValueChanged(juce::Slider *) {
    // All four sliders are read, whichever one moved. They hold whole numbers from 0 to 255, so
    // the casts lose nothing.
    const juce::Colour c(uint8_t(sliders_[0]->getValue()), uint8_t(sliders_[1]->getValue()),
                         uint8_t(sliders_[2]->getValue()), uint8_t(sliders_[3]->getValue()));
    if (c == colour_) return;
    takeColour(c);
    skip_ = false;
    update();
}

void JColourSelector::buttonClicked(juce::Button *b) {
    auto *button = dynamic_cast<ColourTextButton *>(b);
    if (!button) return;
    const int id = button->id();
    if (id >= 1 && id <= 3) {
        // The format buttons act as a group: pressing one releases the other two.
        if (button->getToggleState()) {
            for (int other = 1; other <= 3; ++other)
                if (other != id) buttons_[size_t(other - 1)]->setToggleState(false, juce::dontSendNotification);
            setDisplayMode(id);
        } else {
            // Clicking the active format has just switched it off, so it is switched on again and
            // one format stays selected.
            button->setToggleState(true, juce::dontSendNotification);
        }
    } else if (id == 4) {
        storeMode_ = button->getToggleState();
        // Leaving store mode by its button removes the frame that may still be drawn around a
        // swatch.
        if (!storeMode_) repaint();
    } else if (id == 5) {
        char name[4096] = "";
        short path = 0;
        uint32_t type = 0;
        // A nonzero result means no file was chosen, and the table is left alone.
        if (open_dialog(name, &path, &type, &kJSONType, 1) != 0) return;
        swatches_read(name, path);
        table().modified = true;
        update();
        repaint();
    } else if (id == 6) {
        // The buffer goes in holding the suggested name and comes back with the chosen one.
        char name[4096] = "untitled.kivswatches";
        short path = 0;
        uint32_t type = kJSONType;
        if (saveasdialog_extended(name, &path, &type, &kJSONType, 1) != 0) return;
        swatches_write(name, path);
    }
}

void JColourSelector::resized() {
    const int W = getWidth(), H = getHeight(), g = edgeGap;
    const int n = swatchCount();
    auto nearest = [](double x) { return int(std::lround(x)); };
    // Rows of eight, rounded up, at 22 pixels each: 56 swatches take 7 rows or 154 pixels, and 57
    // would take 8 rows or 176, plus two gaps.
    const int swatchSpace = n == 0 ? 0 : (n + 7) / 8 * 22 + 2 * g;
    const int c = alphaShown() ? 4 : 3;
    // The sliders get 22 pixels each but no more than 30 percent of the height, so a low window
    // still has room for the square.
    const int sliderSpace = std::min(nearest(0.3 * H), 22 * c + g);
    const int buttonSpace = g + 20;
    topSpace_ = std::min(nearest(0.2 * H), 2 * g + 30);
    // Keeps back 15 percent of the width, at most 50 pixels, for the hue strip: 45 at a width of
    // 300.
    const int spaceW = W - g - std::min(50, nearest(0.15 * W)) - 4;
    // The square takes the height that is left over, so a change to another part's space alters
    // its size.
    const int spaceH = H - topSpace_ - g - buttonSpace - sliderSpace - swatchSpace;
    space_->setBounds(g, topSpace_, spaceW, spaceH);
    const int hx = space_->getRight() + 4;
    hueStrip_->setBounds(hx, topSpace_, W - g - hx, spaceH);
    int y = H - g - buttonSpace - sliderSpace - swatchSpace;
    int step = sliderSpace / c;
    // In a very low window the step is held at 4, which leaves each slider 2 pixels and avoids a
    // height of zero or less.
    if (step < 5) step = 4;
    for (int i = 0; i < c; ++i) {
        sliders_[size_t(i)]->setBounds(nearest(0.2 * W), y, nearest(0.72 * W), step - 2);
        y += step;
    }
    const int by = y + g;
    buttons_[0]->setBounds(2 * g, by, 47, 20);
    buttons_[1]->setBounds(2 * g + 50, by, 37, 20);
    buttons_[2]->setBounds(2 * g + 90, by, 37, 20);
    // The store, load and save buttons are measured from the right edge; three steps of 50 make
    // the 150.
    const int sx = W - 2 * g - 150;
    buttons_[3]->setBounds(sx, by, 47, 20);
    buttons_[4]->setBounds(sx + 50, by, 47, 20);
    buttons_[5]->setBounds(sx + 100, by, 47, 20);
    y += g + buttonSpace;
    display_->setBounds(2 * g, 2 * g, W - 4 * g, topSpace_ - 4 * g);
    // The components are made anew only when the count changes, and before the loop below gives
    // them their places.
    if (int(swatches_.size()) != n) {
        swatches_.clear();
        for (int i = 0; i < n; ++i) {
            swatches_.push_back(std::make_unique<SwatchComponent>(this, i));
            addAndMakeVisible(*swatches_.back());
        }
    }
    const int t = (W - 16) / 8;
    // Column is i % 8 and row is i / 8. At a width of 300 a column is 35 wide, so swatch 10 sits
    // in column 2 of row 1 at x 8 + 70 + 2 = 80, and is 31 wide.
    for (int i = 0; i < n; ++i)
        swatches_[size_t(i)]->setBounds(8 + (i % 8) * t + 2, y + g + 2 + 22 * (i / 8), t - 4, 18);
}

void JColourSelector::paint(juce::Graphics &g) {
    g.fillAll(juce::Colour(0xFFE6E6E6));
    g.setColour(juce::Colours::black);
    g.setFont(juce::Font(systemfontsym() ? systemfontsym()->name : "Lato", "Regular", 11.0f));
    for (auto &s : sliders_) {
        // A hidden alpha slider gets no label either.
        if (!s->isVisible()) continue;
        g.drawText(s->getName() + ":", 0, s->getY(), s->getX() - 8, s->getHeight(),
                   juce::Justification::centredRight, true);
    }
    // Embedded in another component, the selector has no frame and, as the two mouse methods show,
    // cannot be dragged about.
    if (!embedded_) g.drawRect(getLocalBounds(), 1);
}

void JColourSelector::mouseDown(const juce::MouseEvent &e) {
    if (!embedded_) dragger_.startDraggingComponent(this, e);
}

void JColourSelector::mouseDrag(const juce::MouseEvent &e) {
    if (!embedded_) dragger_.dragComponent(this, e, nullptr);
}

// ---- with swatches ----

ColourSelectorWithSwatches::ColourSelectorWithSwatches() : JColourSelector(31) {
    // Holds because paint begins by filling the whole area with an opaque colour.
    setOpaque(true);
    setName("Colour");
    // Setting the size runs resized(), which asks for the swatch count; this is where the settings
    // are read and the swatches are created.
    setSize(300, 420);
}

int ColourSelectorWithSwatches::swatchCount() {
    if (!table().loaded) {
        // Set before reading, so a missing settings file is not looked for again at each resize.
        table().loaded = true;
        swatches_readsettings();
    }
    return swatch_count;
}

juce::Colour ColourSelectorWithSwatches::swatchColourAt(int index) {
    const auto e = swatch_entry(index);
    return juce::Colour(byte_of(e[0]), byte_of(e[1]), byte_of(e[2]), byte_of(e[3]));
}

void ColourSelectorWithSwatches::storeSwatch(int index, juce::Colour c) {
    if (index < 0 || index >= swatch_count) return;
    // Bytes are stored as fractions, 51 as 0.2, and byte_of turns them back into the same bytes.
    table().entries[size_t(index)] = {c.getRed() / 255.0, c.getGreen() / 255.0, c.getBlue() / 255.0,
                                      c.getAlpha() / 255.0};
    table().modified = true;
}

}  // namespace kiv
