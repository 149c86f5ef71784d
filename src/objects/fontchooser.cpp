// The Fonts window's content: family, typeface and size lists, the size field
// and the size slider, writing each user change into the global object.

#include "objects/fontchooser.h"

#include <cmath>

#include "app/preferences.h"
#include "graphics/graphics.h"
#include "kiv/attribute.h"
#include "kiv/symbol.h"
#include "objects/fontpanel.h"
#include "os/utf8string.h"

namespace kiv {

namespace {

// Keeps the lists, the size field and the slider in agreement on one family, style and size. Each
// user action ends in setFont with writing on, which updates the other controls and then sets the
// name and size attributes of the global object. A font shown from outside takes the same path
// with writing off. Changes made from code must not look like user choices, so the list models
// mute their callbacks while being filled or selected, and the slider and label are set without
// notification. The colours come from one shared provider.
constexpr int kCaptionHeight = 26;
const char *const kSizes[] = {"9", "10", "11", "12", "13", "14", "18", "24", "36", "48", "64", "72", "96", "144", "288"};

juce::Colour theme(const char *name, juce::Colour fallback) {
    uint32_t argb = 0;
    return jcolor_getargb(gensym(name), &argb) ? juce::Colour(argb) : fallback;
}

// Identity display, for lists that show their items unchanged.
juce::String same(const juce::String &s) { return s; }

}  // namespace

// Gives 12 as "12" and 10.5 as "10.5"; a size of 0 or below gives an empty text. Whole sizes must
// lose their ".0" to be found among the entries of the size list.
juce::String fontpanel_sizetext(float size) {
    if (size <= 0) return {};
    juce::String text = juce::String::formatted("%.1f", double(size));
    if (text.endsWith(".0")) text = text.dropLastCharacters(2);
    return text;
}

// ---- colours ----

FontPanelColorProvider *FontPanelColorProvider::instance = nullptr;

// Made on first use. The destructor clears the pointer, so a call after deletion builds a new
// provider instead of returning a dead one.
FontPanelColorProvider &FontPanelColorProvider::getInstance() {
    if (!instance) instance = new FontPanelColorProvider();
    return *instance;
}

FontPanelColorProvider::FontPanelColorProvider() { loadColours(); }
FontPanelColorProvider::~FontPanelColorProvider() { instance = nullptr; }

// Only refreshes the values held here. Labels and list boxes keep their own copies and need
// applyColours to take over a change.
void FontPanelColorProvider::loadColours() {
    background = theme("toolbar_background_active", juce::Colours::white);
    captionBackground = theme("refbar_stripe2", juce::Colour(0xffededed));
    text = theme("kivwindow_posttext", juce::Colours::black);
    highlight = theme("inspector_selectedrow", juce::Colour(0xffa8c8f0));
}

// ---- the list model ----

StringArrayListBoxModel::StringArrayListBoxModel(juce::ListBox &list, const juce::StringArray &items, juce::Font font,
                                                 Display display)
    : list(list), items(items), display(std::move(display)), font(font) {
    list.setModel(this);
    list.repaint();
    list.updateContent();
}

// Detaches only if the list still uses this model, so a model installed later stays in place. The
// list is held by reference and must outlive this object.
StringArrayListBoxModel::~StringArrayListBoxModel() {
    if (list.getModel() == this) {
        list.setModel(nullptr);
        list.repaint();
        list.updateContent();
    }
}

void StringArrayListBoxModel::setItems(const juce::StringArray &newItems, Display newDisplay) {
    // Fewer rows can change the selection during updateContent; the flag keeps that from reaching
    // the listeners and is restored on return.
    const juce::ScopedValueSetter<bool> hold(updating, true);
    items = newItems;
    display = std::move(newDisplay);
    list.updateContent();
}

// Shows a selection without telling the listeners. A text not in the list, such as a size of 13.5,
// leaves no row selected.
void StringArrayListBoxModel::selectItem(const juce::String &text) {
    const juce::ScopedValueSetter<bool> hold(updating, true);
    list.deselectAllRows();
    const int row = items.indexOf(text);
    if (row >= 0) {
        list.selectRow(row);
        list.scrollToEnsureRowIsOnscreen(row);
    }
}

// Picks the row for typed text. One letter, or the same letter repeated, moves on to the next item
// with that initial, so "aaa" steps through the A names. A longer mixed prefix stays on the
// current row while that still fits: with Arial selected, "ar" does not move. An empty list gives
// -1.
int StringArrayListBoxModel::findNextMatch(const juce::String &typed) const {
    if (items.isEmpty()) return -1;
    const int last = list.getLastRowSelected();
    const int start = last >= 0 && list.isRowSelected(last) ? last : 0;
    juce::String sought = typed;
    bool repeated = typed.length() > 1;
    for (int i = 1; repeated && i < typed.length(); ++i) repeated = typed[i] == typed[0];
    if (repeated || typed.length() == 1) {
        sought = typed.substring(0, 1);
    } else if (items[start].startsWithIgnoreCase(sought)) {
        return start;
    }
    // Goes round the list once, wrapping at the end; without a hit the current row is kept.
    for (int i = (start + 1) % items.size(); i != start; i = (i + 1) % items.size())
        if (items[i].startsWithIgnoreCase(sought)) return i;
    return start;
}

void StringArrayListBoxModel::paintListBoxItem(int row, juce::Graphics &g, int width, int height, bool selected) {
    // The list box may ask for rows beyond the last item in order to paint empty space.
    if (row < 0 || row >= items.size()) return;
    const FontPanelColorProvider &colours = FontPanelColorProvider::getInstance();
    if (selected) g.fillAll(colours.highlight);
    g.setFont(font);
    g.setColour(colours.text);
    // The display function changes only what is drawn; listeners are given the stored item.
    g.drawText(display ? display(items[row]) : items[row], 4, 0, width - 4, height,
               juce::Justification::centredLeft, true);
}

void StringArrayListBoxModel::selectedRowsChanged(int lastRow) {
    if (updating || lastRow < 0 || lastRow >= items.size()) return;
    // Copied, because a listener may replace the items while it is being called.
    const juce::String item = items[lastRow];
    // Runs backwards so that a listener can remove itself during the call without another being
    // missed.
    for (int i = listeners.size(); --i >= 0;) listeners[i]->listItemSelected(this, item);
}

// ---- the list box ----

FontPanelListBox::FontPanelListBox() {
    setOutlineThickness(2);
    applyColours();
}

void FontPanelListBox::applyColours() {
    const FontPanelColorProvider &c = FontPanelColorProvider::getInstance();
    setColour(juce::ListBox::backgroundColourId, c.background);
    // Without focus the outline takes the background colour, so it disappears while its width
    // stays reserved and the rows do not shift.
    setColour(juce::ListBox::outlineColourId, hasKeyboardFocus(true) ? c.highlight : c.background);
}

bool FontPanelListBox::keyPressed(const juce::KeyPress &key) {
    const int64_t now = juce::Time::currentTimeMillis();
    // Keys less than about a second apart build up one prefix; a longer pause starts a new one.
    if (now - lastKeyTime > 1000) prefix.clear();
    lastKeyTime = now;
    const juce::juce_wchar ch = key.getTextCharacter();
    // Control characters and keys without text, such as the arrows, go to the base class for
    // normal navigation.
    if (ch >= ' ' && ch != 0x7f) {
        prefix += juce::String::charToString(ch);
        if (auto *model = dynamic_cast<StringArrayListBoxModel *>(getModel())) {
            const int row = model->findNextMatch(prefix);
            if (row >= 0) {
                // Not muted, unlike selectItem: a row found by typing counts as the user's choice
                // and is written out.
                selectRow(row);
                scrollToEnsureRowIsOnscreen(row);
            }
        }
        return true;
    }
    return juce::ListBox::keyPressed(key);
}

void FontPanelListBox::focusGained(FocusChangeType) {
    setColour(juce::ListBox::outlineColourId, FontPanelColorProvider::getInstance().highlight);
}
void FontPanelListBox::focusLost(FocusChangeType) {
    setColour(juce::ListBox::outlineColourId, FontPanelColorProvider::getInstance().background);
}

// ---- the slider ----

FontPanelSlider::FontPanelSlider() : juce::Slider(juce::Slider::LinearVertical, juce::Slider::NoTextBox) {
    // Sizes outside this range are limited in the slider only; setFont still keeps and writes the
    // exact size.
    setRange(1, 100, 1);
    setWantsKeyboardFocus(true);
    setLookAndFeel(&FontPanelColorProvider::getInstance().getLookAndFeel());
}

void FontPanelSlider::paint(juce::Graphics &g) {
    // The base class paints first, otherwise it could cover the focus frame.
    juce::Slider::paint(g);
    const FontPanelColorProvider &c = FontPanelColorProvider::getInstance();
    g.setColour(hasKeyboardFocus(true) ? c.highlight : c.background);
    g.drawRect(getLocalBounds(), 2);
}

bool FontPanelSlider::keyPressed(const juce::KeyPress &key) {
    const juce::ModifierKeys m = key.getModifiers();
    // Declined keys travel on to the parent component, which keeps shortcuts with these modifiers
    // working.
    if (m.isShiftDown() || m.isCtrlDown() || m.isAltDown()) return false;
    if (key.getKeyCode() == juce::KeyPress::upKey) {
        // The listener is told later from the message loop, not within this call.
        if (getValue() < 244) setValue(getValue() + 1, juce::sendNotificationAsync);
        return true;
    }
    if (key.getKeyCode() == juce::KeyPress::downKey) {
        if (getValue() > 1) setValue(getValue() - 1, juce::sendNotificationAsync);
        return false;
    }
    return false;
}

// ---- the panel ----

FontPanelComponent::FontPanelComponent() {
    allFamilies = juce::Font::findAllTypefaceNames();
    allFamilies.sort(true);
    // Sorted out once here, so switching the filter needs no new scan of the fonts. The list
    // inherits the order of the sorted families.
    for (const juce::String &f : allFamilies)
        if (fontpanel_isfixedwidth(f.toRawUTF8())) fixedFamilies.add(f);
    symbol *ui = systemfont_getname();
    panelFont = juce::Font(ui && ui->name[0] ? kiv::utf8_string(ui->name) : juce::Font::getDefaultSansSerifFontName(),
                           "Regular", 14.0f);

    // The returned pointer owns the label; addAndMakeVisible only refers to it.
    auto caption = [this](const char *text) {
        auto l = std::make_unique<juce::Label>(juce::String(), juce::String(text));
        l->setFont(panelFont.boldened());
        addAndMakeVisible(*l);
        return l;
    };
    familyCaption = caption("Family");
    typefaceCaption = caption("Typeface");
    sizeCaption = caption("Size");
    families = std::make_unique<FontPanelListBox>();
    typefaces = std::make_unique<FontPanelListBox>();
    sizes = std::make_unique<FontPanelListBox>();
    for (auto *l : {families.get(), typefaces.get(), sizes.get()}) addAndMakeVisible(*l);
    // The models hold references to the list boxes, which therefore have to exist already. The
    // typeface list starts empty and is filled when a family is set.
    familyItems = std::make_unique<StringArrayListBoxModel>(*families, allFamilies, panelFont, same);
    typefaceItems = std::make_unique<StringArrayListBoxModel>(*typefaces, juce::StringArray(), panelFont, same);
    juce::StringArray sizeTexts;
    for (const char *s : kSizes) sizeTexts.add(s);
    sizeItems = std::make_unique<StringArrayListBoxModel>(*sizes, sizeTexts, panelFont, same);
    for (auto *m : {familyItems.get(), typefaceItems.get(), sizeItems.get()}) m->addListener(this);

    sizeLabel = std::make_unique<juce::Label>("size", juce::String());
    sizeLabel->setFont(panelFont);
    // Editing starts with a single click, and leaving the field keeps the typed text instead of
    // discarding it.
    sizeLabel->setEditable(true, false, false);
    sizeLabel->setJustificationType(juce::Justification::centred);
    sizeLabel->setLookAndFeel(&FontPanelColorProvider::getInstance().getLookAndFeel());
    sizeLabel->addListener(this);
    addAndMakeVisible(*sizeLabel);
    sizeSlider = std::make_unique<FontPanelSlider>();
    sizeSlider->addListener(this);
    addAndMakeVisible(*sizeSlider);
    applyColours();

    // Minimum, maximum and preferred width for each column; a negative number is a share of the
    // whole, so the families prefer half the width.
    layout.setItemLayout(0, 100, 2000, -0.5);
    layout.setItemLayout(1, 50, 150, 150);
    layout.setItemLayout(2, 40, 100, 100);
    // Comes last because it calls resized at once, which uses all the child components.
    setSize(400, 300);
}

// Listeners and look-and-feel are taken off while the controls still exist. The models go before
// the list boxes, since their destructors still use the lists.
FontPanelComponent::~FontPanelComponent() {
    for (auto *m : {familyItems.get(), typefaceItems.get(), sizeItems.get()}) m->removeListener(this);
    sizeSlider->removeListener(this);
    sizeLabel->removeListener(this);
    sizeSlider->setLookAndFeel(nullptr);
    sizeLabel->setLookAndFeel(nullptr);
    familyItems.reset();
    typefaceItems.reset();
    sizeItems.reset();
}

void FontPanelComponent::applyColours() {
    const FontPanelColorProvider &c = FontPanelColorProvider::getInstance();
    for (auto *l : {familyCaption.get(), typefaceCaption.get(), sizeCaption.get(), sizeLabel.get()}) {
        l->setColour(juce::Label::textColourId, c.text);
        l->setColour(juce::Label::backgroundColourId, c.captionBackground);
    }
    sizeLabel->setColour(juce::Label::textWhenEditingColourId, c.text);
    for (auto *l : {families.get(), typefaces.get(), sizes.get()}) l->applyColours();
}

void FontPanelComponent::paint(juce::Graphics &g) { g.fillAll(FontPanelColorProvider::getInstance().background); }

void FontPanelComponent::resized() {
    juce::Component *columns[] = {families.get(), typefaces.get(), sizes.get()};
    const int w = getWidth(), h = getHeight();
    int x[3], widths[3];
    // Lay out three stand-in bounds across the width, then place the parts.
    layout.layOutComponents(columns, 3, 0, kCaptionHeight, w, h - kCaptionHeight, false, true);
    // The list boxes' own bounds serve as scratch space and are read here before the final ones
    // replace them.
    for (int i = 0; i < 3; ++i) {
        x[i] = columns[i]->getX();
        widths[i] = columns[i]->getWidth();
    }
    // The last column also takes any width the layout left unused at the right.
    widths[2] = std::max(widths[2], w - x[2]);
    families->setBounds(x[0], kCaptionHeight, widths[0], h - kCaptionHeight);
    typefaces->setBounds(x[1], kCaptionHeight, widths[1], h - kCaptionHeight);
    familyCaption->setBounds(x[0] + 4, 0, widths[0], kCaptionHeight);
    typefaceCaption->setBounds(x[1] + 4, 0, widths[1], kCaptionHeight);
    sizeCaption->setBounds(x[2] + 4, 0, widths[2], kCaptionHeight);
    // The size column: the field on top, the list and the slider beside it below.
    const int sx = x[2], sy = kCaptionHeight, sw = widths[2], sh = h - kCaptionHeight;
    // For a column of 100 by 274 this gives a field 26 high, a list of 60 by 248 below it, and a
    // slider of 20 by 228 with a margin of 10 on each side. The limits keep a very small panel
    // from producing negative sizes.
    const int f = std::min(sh, 26), s = std::min(sw, 40);
    sizeLabel->setBounds(sx, sy, sw, f);
    sizes->setBounds(sx, sy + f, sw - s, sh - f);
    const int sliderHeight = sh - f - 20;
    sizeSlider->setBounds(sx + sw - s + 10, sy + f + 10, std::max(0, s - 20), sliderHeight > 0 ? sliderHeight : 0);
}

void FontPanelComponent::setFixedWidthOnly(bool on) {
    if (on == fixedWidthOnly) return;
    fixedWidthOnly = on;
    familyItems->setItems(on ? fixedFamilies : allFamilies, same);
    // New rows lose the old selection. If the family is not in the filtered list nothing is
    // selected, but the current font stays as it is.
    familyItems->selectItem(family);
}

void FontPanelComponent::selectFont(const juce::String &newFamily, const juce::String &newStyle, float newSize,
                                    bool fixedOnly) {
    // The filter is set first, so that the family is then looked up in the list actually shown.
    setFixedWidthOnly(fixedOnly);
    setFont(newFamily, newStyle, newSize, false);
}

void FontPanelComponent::setFont(const juce::String &newFamily, const juce::String &newStyle, float newSize,
                                 bool write) {
    // A new family brings its own styles, so the style is selected again here even if its name is
    // the same as before.
    if (newFamily != family) {
        typefaceItems->setItems(juce::Font::findAllTypefaceStyles(newFamily), same);
        familyItems->selectItem(newFamily);
        typefaceItems->selectItem(newStyle);
        family = newFamily;
    }
    if (newStyle != style) {
        style = newStyle;
        typefaceItems->selectItem(newStyle);
    }
    if (newSize != size) {
        // Set without notification, as sliderValueChanged would otherwise call back into this
        // method.
        sizeSlider->setValue(newSize, juce::dontSendNotification);
        const juce::String text = fontpanel_sizetext(newSize);
        sizeLabel->setText(text, juce::dontSendNotification);
        sizeItems->selectItem(text);
        size = newSize;
    }
    if (!write) return;
    void *kiv = kivobject_get();
    // Without a global object the controls are still up to date; only the writing is left out.
    if (!kiv) return;
    // Writing the name may show the targets' font here again (a target that
    // mirrors another object's font): the size written is the one chosen.
    const float chosen = size;
    if (family.isNotEmpty()) {
        // The style becomes part of the name except for the plain one: "Arial" with "Bold" gives
        // "Arial Bold", with "Regular" just "Arial".
        const juce::String name = style.isEmpty() || style == "Regular" ? family : family + " " + style;
        object_attr_setsym(kiv, gensym("fontpanelfontname"), gensym(name.toRawUTF8()));
    }
    if (chosen > 0) object_attr_setfloat(kiv, gensym("fontpanelfontsize"), double(chosen));
}

void FontPanelComponent::listItemSelected(StringArrayListBoxModel *model, const juce::String &item) {
    // The sender tells which part changed; the other two are passed on as they are.
    if (model == familyItems.get())
        setFont(item, style, size, true);
    else if (model == typefaceItems.get())
        setFont(family, item, size, true);
    else if (model == sizeItems.get())
        setFont(family, style, item.getFloatValue(), true);
}

void FontPanelComponent::sliderValueChanged(juce::Slider *) {
    const float v = float(sizeSlider->getValue());
    // Drops a notification for the size already in use, which spares a needless write.
    if (v != size) setFont(family, style, v, true);
}

void FontPanelComponent::labelTextChanged(juce::Label *) {
    // Only the leading number counts, so "12pt" gives 12. Text without one gives 0, for which
    // setFont writes no size.
    setFont(family, style, sizeLabel->getText().getFloatValue(), true);
}

// The label makes a new editor for each edit, so the colours and the centring have to be applied
// every time one appears.
void FontPanelComponent::editorShown(juce::Label *, juce::TextEditor &editor) {
    const FontPanelColorProvider &c = FontPanelColorProvider::getInstance();
    editor.setColour(juce::TextEditor::highlightColourId, c.highlight);
    editor.setColour(juce::TextEditor::highlightedTextColourId, c.text);
    editor.setColour(juce::CaretComponent::caretColourId, c.text);
    editor.setColour(juce::TextEditor::focusedOutlineColourId, c.highlight);
    editor.setJustification(juce::Justification::centred);
}

}  // namespace kiv
