// The toolbars of a patcher window: four per frame (0 bottom, 1 top, 2 left,
// 3 right), each showing the items of one toolbar definition of the interface
// files. Items are icon buttons that follow their commands, run them on click
// and pop their menus; a caption names an item when the mouse rests on it. In
// the editor toolbar mode a toolbar is pinned beside the canvas or, unpinned,
// slides in over the canvas while the mouse rests near its edge. Main thread only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

#include "graphics/uitime.h"

struct t_toolbaritem;
struct t_command;
struct t_jcontrol;
struct symbol;

namespace kiv::views {

class PatcherFrameComponent;
class PatcherToolbarComponent;
class ToolbarCaptionComponent;

// ---- captions ------------------------------------------------------------------------------------------

// Holds at most one caption and deletes it when asked. Toolbar items, the pin
// button and caption boxes hold their captions through it.
class ToolbarCaptionContainer {
public:
    virtual ~ToolbarCaptionContainer();
    // Deletes the held caption (nothing when none).
    virtual void removeCaption();
    // Takes the caption over, deleting any held before.
    void setCaption(ToolbarCaptionComponent *c);
    ToolbarCaptionComponent *getCaption() const { return caption.get(); }

protected:
    std::unique_ptr<ToolbarCaptionComponent> caption;
};

// A small label shown beside a toolbar item in place of a tooltip. Made
// hidden; start(ms) shows it at its first tick as a temporary desktop window
// that takes no clicks or keys; then, every 250 ms, once the mouse has left
// `anchor` the owner removes it (without owner it deletes itself).
class ToolbarCaptionComponent : public juce::Component {
public:
    // anchor and limit in screen coordinates; side: the toolbar position the
    // caption stands beside (0 bottom, 1 top, 2 left, 3 right): it goes on the
    // canvas side of the anchor and is moved inside `limit`.
    ToolbarCaptionComponent(ToolbarCaptionContainer *owner, const juce::String &text, juce::Rectangle<int> anchor,
                            int side, juce::Rectangle<int> limit, juce::Colour textColour,
                            juce::Colour backgroundColour, bool sideLines);
    ~ToolbarCaptionComponent() override;

    // Starts the timer: the caption shows at the first tick.
    void start(int ms);
    // Shows it now (the timer then polls every 250 ms).
    void showNow();
    // A new text: the width follows, the edge facing the item stays.
    void setText(const juce::String &t);
    const juce::String &getText() const { return text; }
    static juce::Font captionFont();

    void paint(juce::Graphics &g) override;

    ToolbarCaptionContainer *owner;
    juce::String text;
    juce::Rectangle<int> anchor;
    int side;
    juce::Colour textColour, backgroundColour;
    bool sideLines;
    kiv::ui::Timer timer;

private:
    void tick();
};

// ---- the item factory ----------------------------------------------------------------------------------

// Makes a toolbar's items from the definitions of its toolbar: ids 1..n for
// the definitions, -1 separator ("-"), -2 fixed spacer (" "), -3 flexible
// spacer ("--"), -100 small spacer (":"), -101 the margin at both ends of a
// vertical toolbar.
class PatcherToolbarItemFactory : public juce::ToolbarItemFactory {
public:
    // name: the view's toolbar id; a toolbar group of that name gives the
    // toolbar of the position, else only the bottom toolbar uses the name itself.
    PatcherToolbarItemFactory(PatcherToolbarComponent *toolbar, symbol *name, int position, bool vertical);
    ~PatcherToolbarItemFactory() override;

    void getAllToolbarItemIds(juce::Array<int> &ids) override;
    void getDefaultItemSet(juce::Array<int> &ids) override;
    juce::ToolbarItemComponent *createItem(int itemId) override;
    // Refreshes enablement, ticks and looks of the toolbar's items from their commands.
    void updateItemStates();

    class Spacer : public juce::ToolbarItemComponent {
    public:
        Spacer() : juce::ToolbarItemComponent(-100, {}, false) {}
        bool getToolbarItemSizes(int thickness, bool vertical, int &preferred, int &minimum, int &maximum) override;
        void paintButtonArea(juce::Graphics &, int, int, bool, bool) override {}
        void contentAreaChanged(const juce::Rectangle<int> &) override {}
    };
    class MarginComponent : public juce::ToolbarItemComponent {
    public:
        explicit MarginComponent(juce::Toolbar *t) : juce::ToolbarItemComponent(-101, "margin", false), toolbar(t) {}
        bool getToolbarItemSizes(int thickness, bool vertical, int &preferred, int &minimum, int &maximum) override;
        void paintButtonArea(juce::Graphics &, int, int, bool, bool) override {}
        void contentAreaChanged(const juce::Rectangle<int> &) override {}
        juce::Toolbar *toolbar;
    };

    PatcherToolbarComponent *toolbar;
    symbol *toolbarName;
    int position;
    bool vertical;
    std::vector<t_toolbaritem *> itemDefs;
};

// ---- items ---------------------------------------------------------------------------------------------

// One button of a patcher toolbar: the tinted icon of its command or menu.
// A click runs the command (or pops the menu); a menu flagged for it (4)
// opens on a 600 ms press instead, and the release then does not click.
class PatcherToolbarItemComponent : public juce::ToolbarItemComponent, public ToolbarCaptionContainer {
public:
    PatcherToolbarItemComponent(PatcherToolbarComponent *toolbar, int id, t_toolbaritem *definition);
    ~PatcherToolbarItemComponent() override;

    juce::String captionText() const;
    bool hasCaptionText() const { return captionText().isNotEmpty(); }
    void setChecked(bool on);
    // Recomputes the text of a showing caption for the view (its caption
    // owner may name it; else captionText).
    void refreshCaption(void *view);
    void showCaption();
    void showItemMenu(void *view);
    juce::Colour stateColour(bool on) const;
    // The item's definition name ("" without definition).
    juce::String definitionName() const;

    bool getToolbarItemSizes(int thickness, bool vertical, int &preferred, int &minimum, int &maximum) override;
    void paintButtonArea(juce::Graphics &g, int w, int h, bool over, bool down) override;
    void contentAreaChanged(const juce::Rectangle<int> &) override {}
    void resized() override;
    void mouseEnter(const juce::MouseEvent &e) override;
    void mouseExit(const juce::MouseEvent &e) override;
    void mouseDown(const juce::MouseEvent &e) override;
    void mouseDrag(const juce::MouseEvent &e) override;
    void mouseUp(const juce::MouseEvent &e) override;
    void clicked() override;
    void visibilityChanged() override;
    // A new drag of the item's definition; its description ("" without a definition).
    juce::String dragDescription();
    void enablementChanged() override;
    juce::String getTooltip() override { return {}; }

    t_toolbaritem *definition;
    PatcherToolbarComponent *toolbar;
    t_command *command = nullptr;
    std::shared_ptr<const juce::Drawable> image, downImage;  // shared with the icon cache: never changed
    // The glow drawn round the icon of a command flagged for it (0x80) while on.
    std::unique_ptr<juce::GlowEffect> glow;
    bool dismissCaptionOnClick = false;
    int kind = 0;
    bool pressPending = false;
    bool longPressFired = false;
    bool menuShowing = false;
    float iconSize = 16.0f;
    kiv::ui::Timer pressTimer;  // the long press
    // A control item: the object made from the control's class and its component.
    t_jcontrol *controlDefinition = nullptr;
    void *controlObject = nullptr;
    std::unique_ptr<juce::Component> controlComponent;

private:
    void longPress();
};

// ---- the pin button ------------------------------------------------------------------------------------

// The small triangle on the canvas side of a toolbar in the editor mode: a
// click pins or unpins the toolbar, an Alt-click all four.
class PatcherToolbarPinComponent : public juce::Component, public ToolbarCaptionContainer {
public:
    explicit PatcherToolbarPinComponent(PatcherToolbarComponent *t) : toolbar(t) {}
    void paint(juce::Graphics &g) override;
    void mouseEnter(const juce::MouseEvent &) override;
    void mouseExit(const juce::MouseEvent &) override;
    void mouseDown(const juce::MouseEvent &e) override;
    PatcherToolbarComponent *toolbar;
};

// ---- the reveal listener -------------------------------------------------------------------------------

// Watches the mouse over the whole frame: resting 150 ms in the zone of an
// unpinned toolbar slides it in; leaving for 400 ms slides it out.
class PatcherToolbarPatcherComponentMouseListener : public juce::MouseListener, public juce::ComponentListener {
public:
    explicit PatcherToolbarPatcherComponentMouseListener(PatcherToolbarComponent *toolbar);
    ~PatcherToolbarPatcherComponentMouseListener() override;
    void mouseMove(const juce::MouseEvent &e) override;
    void mouseEnter(const juce::MouseEvent &e) override;
    void mouseExit(const juce::MouseEvent &e) override;
    void componentMovedOrResized(juce::Component &c, bool wasMoved, bool wasResized) override;
    // Whether a frame point lies where the toolbar reveals itself.
    bool inZone(juce::Point<int> framePoint) const;
    void revealCheck(const juce::MouseEvent &e);
    void insideCheck(const juce::MouseEvent &e);
    void timerCallback();

    PatcherToolbarComponent *toolbar;
    bool pendingShow = false;
    kiv::ui::Timer timer;
    // Where the mouse was at the last event over the frame (screen).
    juce::Point<int> lastMouse;
};

// ---- the toolbar ---------------------------------------------------------------------------------------

class PatcherToolbarComponent : public juce::Toolbar {
public:
    PatcherToolbarComponent(PatcherFrameComponent *frame, int position);
    ~PatcherToolbarComponent() override;

    void rebuildItems();
    void buildItems();
    void hideIfUnpinned();
    void hideIfInactive();
    void setPinned(bool value, bool refit);
    void setAllPinned(bool value);
    void slideTo(int ms);
    juce::Rectangle<int> slideBounds() const;
    void showContextMenu(juce::Point<int> screenPoint, PatcherToolbarItemComponent *item);
    int pinPosition() const;
    bool captionNeedsSideLines() const;
    void placePin();
    // When the window's activity changed since last seen: lets unpinned
    // toolbars of an inactive window go and refreshes the item states.
    void checkActivity();
    bool hasItems() const { return getNumItems() > 0; }
    // The items, in order, that are toolbar item buttons.
    std::vector<PatcherToolbarItemComponent *> itemComponents() const;
    // The toolbar's thickness: 34.
    static constexpr int thickness = 34;

    void paint(juce::Graphics &g) override;
    void resized() override;
    void moved() override;
    void mouseDown(const juce::MouseEvent &) override {}

    PatcherFrameComponent *frame;
    symbol *toolbarName = nullptr;
    int position;
    std::unique_ptr<PatcherToolbarItemFactory> itemFactory;
    int hotZoneMargin = 4;
    bool pinned = true;
    bool shown = true;
    int holdCount = 0;
    std::unique_ptr<PatcherToolbarPatcherComponentMouseListener> patcherMouseWatcher;
    bool windowActive = false;
    std::unique_ptr<PatcherToolbarPinComponent> pinComponent;
    bool mouseInside = false;
    double lastCaptionCloseTime = -1e9;
    kiv::ui::Animation slide;

private:
    struct ContextListener : juce::MouseListener {
        explicit ContextListener(PatcherToolbarComponent *t) : toolbar(t) {}
        void mouseDown(const juce::MouseEvent &e) override;
        PatcherToolbarComponent *toolbar;
    } editorMouseListener{this};
};

// The toolbar a component lies in (itself or an ancestor), or null.
PatcherToolbarComponent *toolbar_of(juce::Component *c);
// Whether a component's window counts as the active one.
bool toolbar_windowisactive(juce::Component *c);
// An icon file by name (the search path, then the interfaces folder); null when missing.
std::unique_ptr<juce::Drawable> toolbar_loadicon(symbol *name);
// The view's pinned default for a toolbar position: 1 pinned, 0 unpinned.
bool toolbar_pinned_default(void *view, int position);
// Whether the command group of that name lists the command.
bool toolbar_command_in_group(const char *group, symbol *command);
// The theme colour of that name (black when missing).
juce::Colour theme_colour(const char *name, bool off = false);

}  // namespace kiv::views
