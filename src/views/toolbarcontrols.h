// Toolbar controls: toolbar items made by a kernel object of a control class
// (the "classname" of a control definition) instead of an icon. The item calls
// the class's constructor with (item, definition), asks the object for its
// component with "createcomponent", shows that component over its whole area,
// and at the end deletes the component first, then frees the object.
// Built here: the common component base, the search bar ("toolbarsearchbar")
// and the title ("toolbartitle"). Main thread only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

#include "kiv/kiv.h"
#include "views/clearabletexteditor.h"

struct t_jcontrol;

namespace kiv::views {

class PatcherToolbarItemComponent;

// The leading fields of every control object.
struct t_toolbarcontrol {
    object_header header;
    PatcherToolbarItemComponent *host;
    t_jcontrol *definition;
    juce::Component *component;  // owned by the host item
};

class ToolbarControlComponent : public juce::Component {
public:
    ToolbarControlComponent(PatcherToolbarItemComponent *host, void *owner, t_jcontrol *definition);
    ~ToolbarControlComponent() override;

    // The mouse entering or leaving reaches the host item (its caption).
    void mouseEnter(const juce::MouseEvent &e) override;
    void mouseExit(const juce::MouseEvent &e) override;
    void enablementChanged() override { repaint(); }
    // A level 0..127 (clamped); repaints only when it changes.
    virtual void setValue(int v);
    int getValue() const { return value; }

    bool isWindowActive() const;
    // The tints: enabled in an active window, else both the inactive grey.
    void getStateColours(juce::Colour &on, juce::Colour &off) const;
    juce::Colour getTrackColour() const;
    juce::Colour getBackgroundColour() const;
    // The view shown in the host's window.
    void *currentView() const;

    PatcherToolbarItemComponent *host;
    void *owner;
    t_jcontrol *definition;
    int value = 0;
};

class ToolbarSearchBarComponent : public ToolbarControlComponent,
                                  public juce::TextEditor::Listener,
                                  public ClearableTextEditorListener {
public:
    ToolbarSearchBarComponent(PatcherToolbarItemComponent *host, void *owner, t_jcontrol *definition);
    ~ToolbarSearchBarComponent() override;
    void refreshColours();
    // Live: only when the window's owner searches as the user types.
    void search(bool live);
    void resized() override;
    void enablementChanged() override { refreshColours(); }
    void textEditorTextChanged(juce::TextEditor &) override { search(true); }
    void textEditorReturnKeyPressed(juce::TextEditor &) override { search(false); }
    void textEditorEscapeKeyPressed(juce::TextEditor &) override {}
    void textEditorFocusLost(juce::TextEditor &) override {}

    std::unique_ptr<ClearableTextEditor> field;
};

class ToolbarTitleComponent : public ToolbarControlComponent, private juce::FocusChangeListener {
public:
    ToolbarTitleComponent(PatcherToolbarItemComponent *host, void *owner, t_jcontrol *definition);
    ~ToolbarTitleComponent() override;
    void paint(juce::Graphics &g) override;
    // Whether the view it shows has the keyboard focus (the title's colour).
    bool viewFocused();
    // The title's parts: up to and including its last space (bold), and the rest (light).
    static void split(const juce::String &title, juce::String &first, juce::String &rest);
    static juce::Font boldFont();
    static juce::Font lightFont();

private:
    // The title is drawn in one colour while its view has the focus and in
    // another while it has not: a focus change repaints it whole.
    void globalFocusChanged(juce::Component *) override;
    bool paintedFocused = false;
};

// A drop-down menu drawn as a label with a small arrow: items (text and
// value), the selection, the label drawing and the popup.
class BasicMenu {
public:
    struct Item {
        juce::String text;
        double value = 0;
        bool separator = false;
    };
    BasicMenu(juce::Component *ownerComponent, void *menuObject, void *view);
    virtual ~BasicMenu() = default;
    void clear();
    void addItem(const juce::String &text, double value);
    bool selectByValue(double x);
    void selectIndex(int i);
    double selectedValue() const;
    void setLabelForValue(double x, const juce::String &text);
    // The text drawn now: the selected item's, else the empty label.
    juce::String labelText() const;
    void draw(juce::Graphics &g, juce::Colour colour);
    void popup(const juce::MouseEvent &e);
    // After the user chose an item (selected already set).
    virtual void itemSelected() {}

    std::vector<Item> items;
    float textHeight = 13.0f;
    juce::Component *ownerComponent;
    void *menuObject;
    void *view;
    int selected = -1;
    juce::String emptyLabel;
    int arrowMode = 1;
    int textInset = 8;
    bool ellipsis = true;
};

class ToolbarMenuComponent : public ToolbarControlComponent, public BasicMenu {
public:
    ToolbarMenuComponent(PatcherToolbarItemComponent *host, void *owner, t_jcontrol *definition);
    void mouseDown(const juce::MouseEvent &e) override;
    void paint(juce::Graphics &g) override;
};

// Shows and sets the zoom factor of the window's view.
class ToolbarViewZoomMenuComponent : public ToolbarMenuComponent {
public:
    ToolbarViewZoomMenuComponent(PatcherToolbarItemComponent *host, void *owner, t_jcontrol *definition);
    void setZoom(double x);
    void itemSelected() override;
};

// Picks the export target of a patcher exported to outside targets.
class ToolbarKOLTTargetMenuComponent : public ToolbarMenuComponent {
public:
    using ToolbarMenuComponent::ToolbarMenuComponent;
    void buildItems();
    void paint(juce::Graphics &g) override;
    void itemSelected() override;
};

// Registers the control classes in "nobox" (once).
void toolbar_controls_init();
// True for a control's component, or an item whose definition names a menu.
bool toolbar_iscontrolcomponent(juce::Component *c);

}  // namespace kiv::views
