// Subpatchers shown on tabs of a patcher window: the tabbed component that
// shows one patcher view per tab of the patcher's tab list, its tab buttons
// (a tab named "?" opens the view's tab menu instead of selecting a tab), the
// menu of tabs that do not fit, and the right-click menu of the tab bar.
// Main thread only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <string>
#include <vector>

#include "kiv/types.h"

namespace kiv::views {

class PatcherTabbedComponent;

// One per tab: the view the tab shows and its canvas.
struct PatcherTabEntry {
    PatcherTabEntry(void *view, void *owner);
    ~PatcherTabEntry();
    void *view;       // the main view
    void *owner;      // the tab record whose `tabpatcher` names the patcher shown
    void *shownView;  // view itself, or a view made for the tab (freed with the entry)
    juce::Component *canvas = nullptr;
    juce::WeakReference<juce::Component> lastFocused;
    bool flag = false;
};

class PatcherTabBarButton : public juce::TabBarButton {
public:
    PatcherTabBarButton(const juce::String &name, juce::TabbedButtonBar &bar, PatcherTabbedComponent *owner);
    ~PatcherTabBarButton() override;
    void clicked(const juce::ModifierKeys &mods) override;

    PatcherTabbedComponent *tabbedComponent;
    std::unique_ptr<juce::Component> extra;
    bool isMenuTab = false;
};

// Hears presses on the tab bar's empty area: a right click offers
// "Show Root Patcher on Tab".
class TabbedButtonBarMouseListener : public juce::MouseListener {
public:
    TabbedButtonBarMouseListener(PatcherTabbedComponent *owner, juce::Component *bar);
    ~TabbedButtonBarMouseListener() override;
    void mouseDown(const juce::MouseEvent &e) override;
    PatcherTabbedComponent *tabbedComponent;
    juce::Component *bar;
};

class PatcherTabbedComponent : public juce::TabbedComponent, public juce::FocusChangeListener {
public:
    explicit PatcherTabbedComponent(void *mainView);
    ~PatcherTabbedComponent() override;

    // Rebuilds the tabs from the patcher's tab list, keeping the selected view selected.
    void refreshTabs();
    void *viewAtTab(int index) const;
    int indexOfView(void *view) const;
    void showTabMenu(juce::Component *button);

    // An item of the menu of tabs that do not fit: id (1000 + tab), text (the
    // tab's name without "&"), ticked; a hidden "?" tab is listed with id 0.
    struct ExtraItem {
        long id;
        std::string text;
        bool ticked;
    };
    std::vector<ExtraItem> extraItems() const;
    void showExtraItemsMenu();

    void currentTabChanged(int index, const juce::String &name) override;
    void globalFocusChanged(juce::Component *focused) override;
    void resized() override;
    juce::TabBarButton *createTabButton(const juce::String &name, int index) override;

    void *holder = nullptr;
    void *mainView;
    std::vector<std::unique_ptr<PatcherTabEntry>> entries;
    std::unique_ptr<TabbedButtonBarMouseListener> tabBarListener;
    bool menuShowing = false;
    long menusShown = 0;  // how many tab menus were popped up

private:
    void hookExtrasButton();
    PatcherTabEntry *entryAt(int index) const;
};

}  // namespace kiv::views
