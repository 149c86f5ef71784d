// Popup-menu items drawn by our own components, so that the runtime learns
// which item of an open menu is highlighted (the UI library's stock popup
// window tells nobody), and the request builder that places and scales a
// menu and pre-selects its default item.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

namespace kiv::shell {

// An ordinary menu item (text, icon, tick, shortcut, sub-menu arrow) drawn
// exactly as the menu's look-and-feel draws a stock item: same ideal size,
// same area (the whole item row), same painter. It takes no mouse clicks of
// its own, so the menu handles the item as a stock one; the only difference
// is that its highlight state can be read (isItemHighlighted).
class HighlightItem : public juce::PopupMenu::CustomComponent {
public:
    explicit HighlightItem(const juce::PopupMenu::Options &options);
    void getIdealSize(int &idealWidth, int &idealHeight) override;
    void paint(juce::Graphics &g) override;
    void resized() override;
    void parentSizeChanged() override;

private:
    // Covers the whole row: the menu gives custom items a row narrowed by its
    // border, a stock item is drawn across the full row.
    void fill_row();
    juce::PopupMenu::Options options_;
};

// Gives every ordinary item of the menu and of its sub-menus (copied) a
// HighlightItem; separators, section headers and items that already carry a
// component of their own are left as they are.
void popup_wrap_items(juce::PopupMenu &menu, const juce::PopupMenu::Options &options);

// Watches the item components of a menu tree while it is open and reports
// each item that becomes highlighted (by the mouse or the keyboard), once per
// change: when an item of an open sub-menu and its parent item are both
// highlighted, the sub-menu's item is the one reported. Items whose component
// reads no highlight (stock items not wrapped above) are not seen.
class HighlightWatcher : private juce::Timer {
public:
    using Report = std::function<void(const juce::PopupMenu::Item &item)>;
    HighlightWatcher(const juce::PopupMenu &menu, Report report, int intervalMs = 15);
    ~HighlightWatcher() override;
    // Reads every item's state now (the timer calls this too).
    void poll();
    // The id of the item last reported, 0 before any.
    int last_reported() const { return last_; }

private:
    void timerCallback() override { poll(); }
    struct Watched {
        juce::ReferenceCountedObjectPtr<juce::PopupMenu::CustomComponent> component;
        int depth = 0;
        bool highlighted = false;
    };
    void collect(const juce::PopupMenu &menu, int depth);
    std::vector<Watched> watched_;
    Report report_;
    int last_ = 0;
};

// One popup request of the drawing API's menus, turned into the UI library's
// show options by popup_options.
struct PopupRequest {
    juce::Rectangle<int> target;  // screen rectangle
    int defaultItem = 0;          // > 0: kept visible when the menu opens
    bool preselect = false;       // also highlight the default item at opening
    bool centred = false;         // centred on the target's top instead of below it
    float scale = 1.0f;           // the menu's scale (a view's zoom)
    int menuHeight = 0;           // the menu's unscaled height, for centring
};

// Holds what the options refer to while the menu is open (the component
// that carries the scale). Keep it alive until the menu has closed.
struct PopupOptionsHolder {
    std::unique_ptr<juce::Component> scaler;
};

// The show options of a request. The centred form computes the menu's top
// itself (target top − height ÷ 2, kept inside the display's work area with
// the library's margins) and hands the library a target whose bottom is that
// top and that starts at the area's top, so the library's own rule (below
// the target when there is more room there) puts the menu exactly there.
juce::PopupMenu::Options popup_options(const PopupRequest &request, PopupOptionsHolder &holder);

// The menu's top for the centred form, given the work area (exposed for tests).
int popup_centred_top(const juce::Rectangle<int> &target, int menuHeight, const juce::Rectangle<int> &area);

}  // namespace kiv::shell
