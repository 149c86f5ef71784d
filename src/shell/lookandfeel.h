// The runtime's look-and-feel for every UI-library widget (KivLookAndFeel),
// its popup-menu form (JPopupMenuLookAndFeel, one per jpopupmenu), the patcher
// canvases' form (PatcherLookAndFeel: scroll bars after the "setscrollbarmode"
// preference), the shared row painters of list views, and the fading of
// scroll bars that the UI library's own scroll bar does not do.
// UI (message) thread only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

#include "graphics/uitime.h"

namespace kiv::shell {

// A component that places its own tooltip window (the look-and-feel asks the
// component under the mouse): answers the window's screen bounds for a tip
// of the given size inside the given screen area.
class TooltipPlacer {
public:
    virtual ~TooltipPlacer() = default;
    virtual juce::Rectangle<int> placeTooltip(int width, int height, juce::Rectangle<int> area) = 0;
};

// A tooltip of width x height centred under `anchor` (screen coordinates),
// its top half its height below the anchor's bottom edge, then kept inside
// `area`: its size cut to the area's and its position moved in.
juce::Rectangle<int> tooltip_centredunder(juce::Rectangle<int> anchor, int width, int height,
                                          juce::Rectangle<int> area);

class KivLookAndFeel : public juce::LookAndFeel_V1 {
public:
    enum ColourIds {
        // The runtime's own menu background, filled by drawPopupMenuBackground.
        menuBackgroundColourId = 0x2740001,
    };

    KivLookAndFeel();
    ~KivLookAndFeel() override = default;

    // Popup-menu settings (changed by subclasses and menu owners).
    double menuItemHeightFactor = 1.5;
    int menuTickColumnWidth = 0;  // 0: the item's height
    int menuStyle = 1;            // 2: square, outlined, no shadow, no ticks

    // Queries the UI library does not make: milliseconds after which a scroll
    // bar fades (0: never), and the tooltip font.
    virtual int getScrollbarFadeTime() { return 0; }
    virtual juce::Font getTooltipFont();
    // The tooltip's place: the component under the mouse decides when it is a
    // TooltipPlacer, else the UI library's rule.
    juce::Rectangle<int> getTooltipBounds(const juce::String &tip, juce::Point<int> screenPos,
                                          juce::Rectangle<int> area) override;

    // Scroll bars.
    void drawScrollbarButton(juce::Graphics &, juce::ScrollBar &, int, int, int, bool, bool, bool) override {}
    void drawScrollbar(juce::Graphics &g, juce::ScrollBar &bar, int x, int y, int width, int height, bool vertical,
                       int thumbStart, int thumbSize, bool mouseOver, bool mouseDown) override;
    juce::ImageEffectFilter *getScrollbarEffect() override { return nullptr; }
    int getDefaultScrollbarWidth() override { return 15; }
    int getScrollbarButtonSize(juce::ScrollBar &) override { return 0; }
    juce::Typeface::Ptr getTypefaceForFont(const juce::Font &font) override;
    void playAlertSound() override {}

    // Buttons, editors, menus, sliders, windows.
    void drawButtonBackground(juce::Graphics &g, juce::Button &button, const juce::Colour &background,
                              bool highlighted, bool down) override;
    void drawButtonText(juce::Graphics &g, juce::TextButton &button, bool mouseOver, bool mouseDown) override;
    juce::CaretComponent *createCaretComponent(juce::Component *keyFocusOwner) override;
    void drawPopupMenuBackground(juce::Graphics &g, int width, int height) override;
    void drawPopupMenuItem(juce::Graphics &g, const juce::Rectangle<int> &area, bool separator, bool active,
                           bool highlighted, bool ticked, bool hasSubMenu, const juce::String &text,
                           const juce::String &shortcut, const juce::Drawable *icon,
                           const juce::Colour *textColour) override;
    juce::Font getPopupMenuFont() override;
    void getIdealPopupMenuItemSize(const juce::String &text, bool separator, int standardHeight, int &idealWidth,
                                   int &idealHeight) override;
    int getMenuWindowFlags() override;
    int getPopupMenuBorderSize() override { return 1; }
    juce::Label *createSliderTextBox(juce::Slider &slider) override;
    void drawResizableWindowBorder(juce::Graphics &g, int w, int h, const juce::BorderSize<int> &border,
                                   juce::ResizableWindow &) override;

    // Tabs.
    int getTabButtonSpaceAroundImage() override { return 0; }
    int getTabButtonOverlap(int) override { return 0; }
    int getTabButtonBestWidth(juce::TabBarButton &button, int depth) override;
    void drawTabButton(juce::TabBarButton &button, juce::Graphics &g, bool mouseOver, bool mouseDown) override;
    void drawTabButtonText(juce::TabBarButton &button, juce::Graphics &g, bool mouseOver, bool mouseDown) override;
    void drawTabAreaBehindFrontButton(juce::TabbedButtonBar &, juce::Graphics &, int, int) override {}
    void createTabButtonShape(juce::TabBarButton &button, juce::Path &path, bool, bool) override;
    void fillTabButtonShape(juce::TabBarButton &button, juce::Graphics &g, const juce::Path &path, bool mouseOver,
                            bool mouseDown) override;

    // Table headers, toolbars.
    void drawTableHeaderBackground(juce::Graphics &g, juce::TableHeaderComponent &header) override;
    void drawTableHeaderColumn(juce::Graphics &g, juce::TableHeaderComponent &header, const juce::String &name,
                               int id, int width, int height, bool mouseOver, bool mouseDown, int flags) override;
    void paintToolbarBackground(juce::Graphics &g, int width, int height, juce::Toolbar &) override;
    juce::Button *createToolbarMissingItemsButton(juce::Toolbar &) override;
    void paintToolbarButtonBackground(juce::Graphics &, int, int, bool, bool, juce::ToolbarItemComponent &) override {}
};

// The caret of text editors: always 1 pixel wide. It blinks while its editor
// has the keyboard focus; without the focus it hides and its timer stops, so
// an editor that is not typed into costs an idle program nothing (the
// editor places its caret again when it gains the focus, which restarts it).
class KivCaretComponent : public juce::CaretComponent {
public:
    explicit KivCaretComponent(juce::Component *owner) : juce::CaretComponent(owner), owner_(owner) {}
    void setCaretPosition(const juce::Rectangle<int> &area) override;

private:
    void timerCallback() override;
    juce::Component *owner_;
};

// The look-and-feel of one jpopupmenu: its font, colours and item metrics.
class JPopupMenuLookAndFeel : public KivLookAndFeel {
public:
    JPopupMenuLookAndFeel();
    juce::Font getPopupMenuFont() override { return font; }
    void getIdealPopupMenuItemSize(const juce::String &text, bool separator, int standardHeight, int &idealWidth,
                                   int &idealHeight) override;
    juce::Font font;
    int minimumWidth = 0;  // 0: none
};

// The item-highlight hook of popup menus: a function and its data; called
// with the highlighted item's text, id and states when a function is set.
class JPopupMenuCallback {
public:
    using Fn = void (*)(void *data, const char *text, int id, bool enabled, bool ticked, bool separator);
    void set(Fn fn, void *data) {
        fn_ = fn;
        data_ = data;
    }
    void itemHighlighted(const juce::PopupMenu::Item &item) const;
    // The one shared instance.
    static JPopupMenuCallback &shared();

private:
    Fn fn_ = nullptr;
    void *data_ = nullptr;
};

// The patcher canvases' look-and-feel: scroll bars 11 wide fading after 700 ms
// while "setscrollbarmode" is 0, else 15 wide and never fading (read at every
// query).
class PatcherLookAndFeel : public KivLookAndFeel, private juce::DeletedAtShutdown {
public:
    int getDefaultScrollbarWidth() override;
    int getScrollbarFadeTime() override;
};
// The shared instance, made on first call and deleted at the UI library's shutdown.
PatcherLookAndFeel &getPatcherLookAndFeel();

// The application's look-and-feel instance (made on first call).
KivLookAndFeel &kiv_lookandfeel();
// Makes the application's instance the desktop's default look-and-feel, with
// the interface's sans typeface through the font mapping (once the desktop exists).
void kiv_lookandfeel_install();
void kiv_lookandfeel_release();

// Shows a scroll bar while it is used and fades it out over its
// look-and-feel's fade time afterwards (nothing when that is 0).
class ScrollbarFader : private juce::ScrollBar::Listener, private juce::MouseListener {
public:
    explicit ScrollbarFader(juce::ScrollBar &bar);
    ~ScrollbarFader() override;
    // Shows the bar at full opacity and starts the fade again.
    void touch();

private:
    void scrollBarMoved(juce::ScrollBar *, double) override { touch(); }
    void mouseEnter(const juce::MouseEvent &) override { touch(); }
    void mouseDrag(const juce::MouseEvent &) override { touch(); }
    juce::ScrollBar &bar_;
    ui::Animation fade_;
};

// Shared painters.
void fillTabBarBackground(juce::Graphics &g, int width, int height);
// The background of a section-header row of a hierarchical list: a fixed
// four-stop vertical gradient (darker when selected), a line along the top
// and, when asked, along the last pixel row. The gradient fills the whole
// clip area; the lines stop at the width.
void drawHierarchicalListRowBackground(juce::Graphics &g, int width, int height, bool selected, bool bottomLine);
void drawHierarchicalListItem(juce::Graphics &g, int width, int height, bool selected, const juce::String &text,
                              bool open, const juce::Font &font, const juce::String &secondaryText, bool last);
void drawHierarchicalListSectionHeader(juce::Graphics &g, int width, int height, const juce::Font &font,
                                       const juce::Drawable *icon1, const juce::Drawable *icon2,
                                       const juce::String &text, const juce::String &secondaryText,
                                       bool dashSeparator);

// A font of the interface: family (mapped to an installed one), style, height.
juce::Font interface_font(const char *family, const char *style, float height);
// The default interface font's family.
juce::String interface_family();

}  // namespace kiv::shell
