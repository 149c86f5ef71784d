// The UI library's window behind every window object: KivTopLevelWindow (a
// document window with the runtime's background colour, cascade placement,
// style flags, per-window menu bar and key listener), its size constrainer
// and the menu-bar adapter KivMenuModel.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "kiv/kiv.h"
#include "kiv/sysmenu.h"
#include "shell/popupitems.h"

struct t_jwind;

namespace kiv::ui {
class Timer;
}  // namespace kiv::ui

namespace kiv::shell {

class KivTopLevelWindow;

// The window's size constrainer. It keeps a weak reference to the frame
// component of the patcher view (asked with "getframecomponent"); until that
// frame exists the library's standard check runs.
// The patcher frame's conversions between its window area and its canvas
// area, filled in by the views layer; each answers false for a component that
// is no patcher frame (the standard check then runs).
struct PatcherFrameConversions {
    bool (*contentForWindow)(juce::Component *frame, juce::Rectangle<int> &r) = nullptr;
    bool (*windowForContent)(juce::Component *frame, juce::Rectangle<int> &r) = nullptr;
};
PatcherFrameConversions &patcher_frame_conversions();

class PatcherBoundsConstrainer : public juce::ComponentBoundsConstrainer {
public:
    explicit PatcherBoundsConstrainer(void *patcherview);
    void checkBounds(juce::Rectangle<int> &bounds, const juce::Rectangle<int> &previousBounds,
                     const juce::Rectangle<int> &limits, bool isStretchingTop, bool isStretchingLeft,
                     bool isStretchingBottom, bool isStretchingRight) override;
    // The user's resize of the window runs between these two (the library's
    // resizers and the native size loop call them).
    void resizeStart() override { userSizing = true; }
    void resizeEnd() override { userSizing = false; }

    juce::WeakReference<juce::Component> frame;
    bool userSizing = false;
};

// The per-window menu bar: the window's own copy of the application menu bar
// (a native menu node whose sub-menus are shared), with the overflow menu
// ">>" that takes the last menus when the bar is wider than the window.
// Opening a menu sends the kiv object "updatemenu" first; a choice goes to
// jmenu_process with the window's jwind, once the window has the keyboard
// back from the menu the user clicked (see PendingChoice).
class KivMenuModel : public juce::MenuBarModel {
public:
    // window may be null (the bar is then only measured and fitted).
    explicit KivMenuModel(KivTopLevelWindow *window);
    ~KivMenuModel() override;

    juce::StringArray getMenuBarNames() override;
    juce::PopupMenu getMenuForIndex(int topLevelMenuIndex, const juce::String &menuName) override;
    void menuItemSelected(int menuItemID, int topLevelMenuIndex) override;
    // The bar's menus closing ends the menu loop: the Clue text is cleared.
    void menuBarActivated(bool isActive) override;

    // Copies the application bar again (the overflow menu is dropped).
    void refill();
    // True while the bar builds one of its menus to show it.
    bool isBuildingMenu() const { return building_ > 0; }
    sysmenu *native() const { return bar_; }
    // The sub-menu node of the bar's item at index (0-based), or null.
    sysmenu *submenu_at(int index) const;

    // Fits the bar to a width (pixels of the window's client area): moves
    // the last menus into ">>" while it needs more than one line, or brings
    // them back one at a time while they fit. Answers the menus moved (+ into
    // the overflow, - out of it).
    int fit(int width);
    // The width the bar's items need on one line.
    int needed_width() const;
    // The number of menus now in the overflow menu.
    int overflow_count() const;
    // Measures item texts; replaceable so that the fitting runs without a window.
    std::function<int(const juce::String &)> measure;

private:
    bool move_last_into_overflow();
    bool move_first_out_of_overflow();
    int overflow_index() const;  // the bar position (1-based) of ">>", 0 when none
    void dispose_overflow();

    class PendingChoice;
    // Runs a choice now (a waiting one first).
    void run_choice(int menuItemID);

    KivTopLevelWindow *window_;
    sysmenu *bar_ = nullptr;
    // Tells the Clue text of the highlighted item of the open menu.
    std::unique_ptr<HighlightWatcher> watcher_;
    int building_ = 0;
    // A menu of the bar was shown on screen (not answered by the test queue).
    bool shown_ = false;
    std::unique_ptr<PendingChoice> pending_;
};

// The Clue text of the menu bar: while the user moves through a menu of the
// bar, the highlighted item's command shows its Clue entry (group "commands",
// key the command's clue name, or its message when that is empty) through
// kivmessage_hooks().clue_show: the entry's headline, or the command's label
// when the headline is empty, and its text. An item without a command or
// without an entry clears the Clue text, and so does the end of the menu
// loop; items that open a sub-menu change nothing.
struct MenuClueSeams {
    // The Clue entry of a group and key: false when there is none. Filled by
    // the owner of the Clue text table; until then every lookup finds none.
    bool (*lookup)(const char *group, const char *key, std::string *headline, std::string *text) = nullptr;
};
MenuClueSeams &menu_clue_seams();
// What a highlighted menu-bar item shows (the rules above).
void menubar_item_highlighted(const juce::PopupMenu::Item &item);

// The UI library's keyboard focus order (Tab and Shift-Tab go exactly as
// there), with the first component to focus found by walking the tree in that
// order only up to the first one that takes keys, instead of listing every
// component of the window first: a window of thousands of table cells is
// shown, and given the focus, without visiting them all.
class FirstFocusTraverser : public juce::KeyboardFocusTraverser {
public:
    juce::Component *getDefaultComponent(juce::Component *parent) override;
};

class KivTopLevelWindow : public juce::DocumentWindow, public juce::AsyncUpdater {
public:
    // The window's first place: its size, and its position unless keepCascade
    // (then it takes the next cascade position).
    struct FirstPlace {
        juce::Rectangle<int> bounds;
        bool keepCascade = false;
    };
    // A window given its first place is put on the screen there (placing it
    // and then moving it costs the window system more round trips).
    KivTopLevelWindow(t_jwind *jwind, void *owner, const FirstPlace *place = nullptr);
    ~KivTopLevelWindow() override;

    // ---- fields ----
    t_jwind *jwind;
    void *owner;
    PatcherBoundsConstrainer constrainer;
    int32_t cascadeslot = 127;
    uint8_t editedmark = 0;
    uint8_t floating = 0;
    uint8_t notitle = 0;
    uint8_t haszoom = 1;
    uint8_t hasclose = 1;
    uint8_t hasminimize = 1;
    uint8_t subclassed = 0;   // the key listener and activation hooks are installed
    uint8_t nativemenubar = 0;
    uint8_t recreatepending = 0;
    uint8_t inbatch = 0;
    uint8_t hud = 0;

    // ---- offered to the jwind ----
    void show();  // vis
    // Restacks the window above the others on the X server: without a window
    // manager a JUCE toFront does not restack a top-level window.
    void raiseOnServer();
    void hide();  // invis
    void updateEditedMark();
    void updateTitle();
    void addNativeMenuBar();
    void removeNativeMenuBar();
    void installHook();
    void removeHook();
    void setFullScreenState(bool on);
    bool isFullScreenState() const;
    void setMaximisedState(bool on);
    bool isMaximisedState() const;
    void setMinimisedState(bool on);
    bool isMinimisedState() const;
    void moveIfOffDisplay();
    // Rebuilds the native window for new style flags (only noted in a batch).
    void recreateNativeWindow();
    void beginBatch();
    void endBatch();
    // The background colour from the command target's "bgcolor" (opaque
    // white when none); *forced tells whether the alpha was forced to 255.
    juce::Colour backgroundColourNow(bool *forced = nullptr) const;
    void updateBackground();
    // Fits the menu bar to the window's width (a window with a menu bar only).
    void fitMenuBar();
    KivMenuModel *menuModel() const { return menumodel_.get(); }
    // The native frame border (the stand-in's when a test set one).
    juce::BorderSize<int> nativeFrame() const;
    // Gives back the cascade slot, if held.
    void releaseCascadeSlot();
    // Sends the close operation of the jwind (the close box; nothing when
    // the window has no close button).
    void requestClose();

    // The runtime window of a component (itself or a parent), or null.
    static KivTopLevelWindow *of(juce::Component *c);
    // Which cascade slot the next new window takes; a slot's counter.
    static int nextCascadeSlot();
    static int cascadeCount(int slot);
    static void resetForTests();

    // ---- the UI library's operations ----
    void setName(const juce::String &newName) override;
    void paint(juce::Graphics &g) override;
    void focusGained(FocusChangeType cause) override;
    void focusLost(FocusChangeType cause) override;
    void resized() override;
    void moved() override;
    void broughtToFront() override;
    void handleCommandMessage(int commandId) override;
    void activeWindowStatusChanged() override;
    int getDesktopWindowStyleFlags() const override;
    juce::BorderSize<int> getBorderThickness() override;
    void closeButtonPressed() override;
    void handleAsyncUpdate() override;
    void userTriedToCloseWindow() override;
    void addToDesktop(int windowStyleFlags, void *nativeWindowToAttachTo = nullptr) override;
    void parentHierarchyChanged() override;
    std::unique_ptr<juce::ComponentTraverser> createKeyboardFocusTraverser() override;

    // Keeps the native window above the others or not (changing it may
    // rebuild the native window).
    void setOnTop(bool on);

    // True while a window renames itself (the kiv object's menu update skips
    // its command refresh then).
    static bool renaming();

    // Makes the window the application's active one (the one before goes
    // inactive) or inactive, without restacking.
    void becomeActive(bool on);

private:
    juce::Rectangle<int> normalbounds_;
    bool changingontop_ = false;
    unsigned frontings_ = 0;  // times the window was brought to the front
    bool showing_ = false;    // inside show()
    class KeyHook;
    void placeOnDesktop();
    // The first placement under a window manager whose frame border is not
    // yet known when the window is mapped (see toplevelwindow.cpp): where the
    // client area is meant to be, held until the border is known.
    void armPlacement();
    void settlePlacement();
    bool placing_ = false;
    juce::Point<int> placedAt_;
    // A window rebuilt for new style flags (recreateNativeWindow) while shown:
    // the bounds it had, put back once the new frame's border is known and
    // kept for a second after.
    std::optional<juce::Rectangle<int>> rebuiltBounds_;
    std::unique_ptr<KivMenuModel> menumodel_;
    std::unique_ptr<KeyHook> keyhook_;
    // Looks again while the rebuilt bounds wait: the border may become known
    // after the manager's last report of a move.
    std::unique_ptr<ui::Timer> settleTimer_;
    int settleTicks_ = 0;
    double rebuiltAt_ = 0;  // interface-clock ms the rebuilt bounds were first put back; 0 before
};

}  // namespace kiv::shell
