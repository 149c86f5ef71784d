// The live cell components of kinds 1 to 5: a check box (1), an editable text
// or number (2), a slider (3), a colour (4) and a menu of choices (5). They read and write their cell only through
// the owning view's per-cell services (viewcells.cpp). Main thread only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

#include "dataview/viewcomponent.h"
#include "graphics/graphics.h"
#include "kiv/jrgba.h"
#include "objects/colorpanel.h"
#include "kiv/jpopupmenu.h"
#include "graphics/uitime.h"
#include "shell/lookandfeel.h"
#include "shell/messagebar.h"

namespace kiv {

// Makes the component of kinds 1 to 5 (null for other kinds); the view's
// default cell maker.
DataTableComponent *dataview_makecell(DataViewComponent &owner, int kind, uint32_t options, void *extra);

// ---- kind 1: a check box for a 0/1 value ----
class CheckBoxCustomComponent : public DataTableComponent, public juce::Button::Listener {
public:
    CheckBoxCustomComponent(DataViewComponent &owner, uint32_t options, void *extra);
    ~CheckBoxCustomComponent() override;
    void resized() override;
    void updateFromClient() override;
    bool activate() override;
    void buttonClicked(juce::Button *) override { clicked = true; }
    void buttonStateChanged(juce::Button *) override;
    shell::CheckBoxToggleButton &getButton() { return *button; }

private:
    std::unique_ptr<shell::CheckBoxToggleButton> button;
    int32_t value = 0;
    bool clicked = false;
};

// ---- kind 3: a horizontal slider ----
class SliderCustomComponent : public DataTableComponent, public juce::Slider::Listener {
public:
    SliderCustomComponent(DataViewComponent &owner, uint32_t options, void *extra);
    ~SliderCustomComponent() override;
    void resized() override;
    void updateFromClient() override;
    void sliderValueChanged(juce::Slider *) override;
    juce::Slider &getSlider() { return *slider; }

private:
    std::unique_ptr<juce::Slider> slider;
};

// ---- kind 2: a text or a number edited in place ----
class LabelCustomComponent;

class BoxyLabelLookAndFeel : public shell::KivLookAndFeel {
public:
    void drawLabel(juce::Graphics &g, juce::Label &label) override;
};

class BoxyLabel : public juce::Label {
public:
    BoxyLabel(const juce::String &name, const juce::String &text, LabelCustomComponent *cell,
              juce::Label::Listener *listener);
    ~BoxyLabel() override;

    void mouseDown(const juce::MouseEvent &e) override;
    void mouseDrag(const juce::MouseEvent &e) override;
    void mouseUp(const juce::MouseEvent &e) override;
    void mouseDoubleClick(const juce::MouseEvent &e) override;
    void paint(juce::Graphics &g) override;
    void inputAttemptWhenModal() override;
    juce::TextEditor *createEditorComponent() override;
    void textWasEdited() override;
    void editorShown(juce::TextEditor *) override;
    void editorAboutToBeHidden(juce::TextEditor *) override;

    // Opens the editor when the cell may be edited (the editability test first).
    void openEditor();
    // The text set and committed, as the side button actions do.
    void setTextAndCommit(const juce::String &text);
    void setDraggable(bool on, bool isFloat) {
        draggable = on;
        floatDrag = isFloat;
    }
    bool isDragging() const { return dragging; }
    // The float change per pixel for a press at x (label coordinates).
    double stepForPosition(int x) const;

    class DisallowedCharactersInputFilter : public juce::TextEditor::InputFilter {
    public:
        explicit DisallowedCharactersInputFilter(const juce::String &chars) : chars(chars) {}
        juce::String filterNewText(juce::TextEditor &, const juce::String &newInput) override;

    private:
        juce::String chars;
    };

private:
    void beginDrag(const juce::MouseEvent &e);
    void continueDrag(const juce::MouseEvent &e);
    void endDrag();
    void held();

    LabelCustomComponent *cell;
    juce::Label::Listener *labelListener;
    bool draggable = false, floatDrag = false, dragging = false, released = false;
    int lastY = 0;
    int64_t integerValue = 0;
    double floatValue = 0, step = 0;
    juce::Point<int> pressScreen;
    juce::MouseCursor savedCursor;
    // One look-and-feel for all the labels that exist (it holds nothing of a
    // label's own): one made for each of a table's cells cost more than the cell.
    juce::SharedResourcePointer<BoxyLabelLookAndFeel> lookAndFeel;
    ui::Timer timer;
};

class BoxyTextButton : public juce::TextButton {
public:
    explicit BoxyTextButton(const juce::String &name);
    ~BoxyTextButton() override;

    class BoxyTextButtonLookAndFeel : public shell::KivLookAndFeel {
    public:
        juce::Font getTextButtonFont(juce::TextButton &, int buttonHeight) override;
    };

private:
    juce::SharedResourcePointer<BoxyTextButtonLookAndFeel> lookAndFeel;  // shared, as the labels' is
};

class LabelCustomComponent : public DataTableComponent, public juce::Label::Listener, public juce::Button::Listener {
public:
    LabelCustomComponent(DataViewComponent &owner, uint32_t options, void *extra);
    ~LabelCustomComponent() override;

    void mouseDown(const juce::MouseEvent &e) override;
    void lookAndFeelChanged() override;
    void paint(juce::Graphics &g) override;
    void resized() override;
    void updateFromClient() override;
    void cellHeld() override;
    bool activate() override;
    void startEditing() override { label->openEditor(); }
    bool isEditing() const override { return label->getCurrentTextEditor() != nullptr; }
    bool hasCustomPaint() const override;
    void labelTextChanged(juce::Label *) override;
    void buttonClicked(juce::Button *) override;

    BoxyLabel &getLabel() { return *label; }
    BoxyTextButton *getButton() { return button.get(); }
    // Opens the value popup (units or values) when the options ask for one.
    void showValuePopup();

private:
    bool isUnitCell() const { return (options & (0x80 | 0x8000)) != 0; }
    int unitOffset() const;
    bool chooseFile(bool folderToo, juce::String &chosen);

    std::unique_ptr<BoxyLabel> label;
    std::unique_ptr<BoxyTextButton> button;
    int buttonWidth = 0;
};

// ---- kind 4: a colour or a gradient fill, edited in the colour picker popup ----
class ColorCustomComponent : public DataTableComponent,
                             public juce::DragAndDropTarget,
                             public ColorComponentProxyCell {
public:
    ColorCustomComponent(DataViewComponent &owner, uint32_t options, void *extra);
    ~ColorCustomComponent() override;

    void mouseDown(const juce::MouseEvent &e) override;
    void mouseDrag(const juce::MouseEvent &e) override;
    void mouseUp(const juce::MouseEvent &e) override;
    void paint(juce::Graphics &g) override;
    void updateFromClient() override;
    bool activate() override;
    void closePopup(bool flag) override;

    bool isInterestedInDragSource(const SourceDetails &details) override;
    void itemDragEnter(const SourceDetails &details) override;
    void itemDragExit(const SourceDetails &details) override;
    void itemDropped(const SourceDetails &details) override;

    bool beginEdit();
    void endEdit();
    void finishEdit();
    void closePopup();
    void showPopup();
    void setColourValue(const jrgba &c);
    // A change reported by the well: inside a transaction only the value is sent.
    void applyColour(const fillspec &f, bool inTransaction);
    // The popup went; the hidden well goes once its notification is over.
    void forgetPopup();
    void releaseWell();

    // What the proxy reports (the well's and the popup's notifications).
    void proxyApply(void *data, bool inTransaction) override;
    void proxyBeginEdit() override;
    void proxyEndEdit() override;
    void proxyPopupHiding() override;
    void proxyClosePopup() override;
    void proxyPopupFreed() override;

    uint32_t colour = 0;
    char editOpen = 0, popupOpen = 0, dragOver = 0, fillMode = 0;
    fillspec fill{};
    void *well = nullptr;
    void *retired = nullptr;  // the well of the popup that closed, until it is freed
    void *popup = nullptr;
    void *proxy = nullptr;
    char dragging = 0;
};

// ---- kind 5: a choice shown as text with stepper arrows; a click pops up
// the menu of choices: fonts (option 0x2), styles (0x40), numbered items (0x1)
// or the items' own atoms (none of these). ----
class MenuCustomComponent : public DataTableComponent {
public:
    MenuCustomComponent(DataViewComponent &owner, uint32_t options, void *extra);

    void mouseDown(const juce::MouseEvent &e) override;
    void paint(juce::Graphics &g) override;
    void updateFromClient() override;
    bool activate() override;

    // Builds the menu of choices, shows it and sends the choice.
    void showMenu();
    // The choice the cell shows as text (empty for none).
    juce::String currentText();

private:
    bool isFontMenu() const { return (options & 0x2) != 0; }
    bool isStyleMenu() const { return !isFontMenu() && (options & 0x40) != 0; }
    bool isIndexMenu() const { return !isFontMenu() && !isStyleMenu() && (options & 0x1) != 0; }
    symbol *currentSymbol();
    // Fills the font menu for the current font; sets the position and header count.
    void buildFontMenu(::t_jpopupmenu *menu, symbol *current, long &position, long &headers);

    int32_t currentIndex = 0;
    std::vector<symbol *> recentFonts, favoriteFonts;
};

// Moves a popup menu's target rectangle (screen coordinates) so that item
// `item` opens over it: each of `headers` section headers above the item
// counts half a font height; the rectangle becomes 1 pixel high.
juce::Rectangle<int> dataview_alignmenurect(juce::Rectangle<int> r, long item, int dx, double fontHeight,
                                            long headers);

// A new popup menu of a data view cell: the standard look, its section
// headers in the theme colour "inspector_menuheader".
t_jpopupmenu *dataview_newmenu();

// The up and down arrows of a stepper cell, at x in a cell of the given height.
void dataview_drawstepperarrows(juce::Graphics &g, juce::Colour colour, int x, int height);

}  // namespace kiv
