// The content of the Fonts window: lists of font families, their typefaces
// and sizes, a size field and a size slider. Every user change is written
// at once into the global object's "fontpanelfontname" and
// "fontpanelfontsize", from which the font panel applies the font to its
// targets. Main thread only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace kiv {

// The panel's four theme colours and the look-and-feel it draws with.
class FontPanelColorProvider : public juce::DeletedAtShutdown {
public:
    static FontPanelColorProvider &getInstance();
    void loadColours();
    juce::LookAndFeel_V4 &getLookAndFeel() { return lookAndFeel; }
    juce::Colour background, captionBackground, text, highlight;
    ~FontPanelColorProvider() override;

private:
    FontPanelColorProvider();
    juce::LookAndFeel_V4 lookAndFeel;
    static FontPanelColorProvider *instance;
};

// A list model over strings, with a display mapping, type-ahead search and
// listeners told of the row the user selects.
class StringArrayListBoxModel : public juce::ListBoxModel {
public:
    using Display = std::function<juce::String(const juce::String &)>;
    struct Listener {
        virtual ~Listener() = default;
        virtual void listItemSelected(StringArrayListBoxModel *model, const juce::String &item) = 0;
    };
    StringArrayListBoxModel(juce::ListBox &list, const juce::StringArray &items, juce::Font font, Display display);
    ~StringArrayListBoxModel() override;

    void setItems(const juce::StringArray &items, Display display);
    // Selects the first item equal to the text (none: no selection) without telling the listeners.
    void selectItem(const juce::String &text);
    // The row a typed prefix leads to from the selected row; -1 without items.
    int findNextMatch(const juce::String &typed) const;
    void addListener(Listener *l) { listeners.addIfNotAlreadyThere(l); }
    void removeListener(Listener *l) { listeners.removeFirstMatchingValue(l); }
    const juce::StringArray &getItems() const { return items; }
    juce::ListBox &getList() { return list; }

    int getNumRows() override { return items.size(); }
    void paintListBoxItem(int row, juce::Graphics &g, int width, int height, bool selected) override;
    void selectedRowsChanged(int lastRow) override;

private:
    juce::ListBox &list;
    juce::StringArray items;
    Display display;
    juce::Array<Listener *> listeners;
    juce::Font font;
    bool updating = false;
};

// A list with type-ahead: printable keys typed within a second of each other
// make a prefix whose next match is selected.
class FontPanelListBox : public juce::ListBox {
public:
    FontPanelListBox();
    bool keyPressed(const juce::KeyPress &key) override;
    void focusGained(FocusChangeType) override;
    void focusLost(FocusChangeType) override;
    void applyColours();

private:
    int64_t lastKeyTime = 0;
    juce::String prefix;
};

// The vertical size slider, outlined in the highlight colour while focused.
class FontPanelSlider : public juce::Slider {
public:
    FontPanelSlider();
    void paint(juce::Graphics &g) override;
    bool keyPressed(const juce::KeyPress &key) override;
};

class FontPanelComponent : public juce::Component,
                           public StringArrayListBoxModel::Listener,
                           public juce::Slider::Listener,
                           public juce::Label::Listener {
public:
    FontPanelComponent();
    ~FontPanelComponent() override;

    // Presets the panel (no preference is written).
    void selectFont(const juce::String &family, const juce::String &style, float size, bool fixedWidthOnly);
    void setFixedWidthOnly(bool on);
    void setFont(const juce::String &family, const juce::String &style, float size, bool write);
    void applyColours();

    void resized() override;
    void paint(juce::Graphics &g) override;
    void listItemSelected(StringArrayListBoxModel *model, const juce::String &item) override;
    void sliderValueChanged(juce::Slider *) override;
    void labelTextChanged(juce::Label *) override;
    void editorShown(juce::Label *, juce::TextEditor &editor) override;

    // For tests and the window: the parts.
    FontPanelListBox &familyList() { return *families; }
    FontPanelListBox &typefaceList() { return *typefaces; }
    FontPanelListBox &sizeList() { return *sizes; }
    juce::Label &sizeField() { return *sizeLabel; }
    FontPanelSlider &slider() { return *sizeSlider; }
    StringArrayListBoxModel &familyModel() { return *familyItems; }
    StringArrayListBoxModel &typefaceModel() { return *typefaceItems; }
    StringArrayListBoxModel &sizeModel() { return *sizeItems; }
    const juce::String &currentFamily() const { return family; }
    const juce::String &currentStyle() const { return style; }
    float currentSize() const { return size; }

private:
    bool fixedWidthOnly = false;
    juce::StringArray allFamilies, fixedFamilies;
    juce::StretchableLayoutManager layout;
    juce::Font panelFont;
    std::unique_ptr<juce::Label> familyCaption, typefaceCaption, sizeCaption, sizeLabel;
    std::unique_ptr<FontPanelListBox> families, typefaces, sizes;
    std::unique_ptr<FontPanelSlider> sizeSlider;
    std::unique_ptr<StringArrayListBoxModel> familyItems, typefaceItems, sizeItems;
    juce::String family, style;
    float size = 0;
};

// The size as the field shows it: empty for none, else one decimal without a trailing ".0".
juce::String fontpanel_sizetext(float size);

}  // namespace kiv
