// KivTopLevelWindow: the UI library's window of a jwind, its size
// constrainer and the per-window menu bar.
//
// On this platform the window procedure hook of the runtime becomes the
// window's own listeners: the key listener (accelerators), the menu-bar model
// (menu about to open, menu choices), resized() (fitting the menu bar),
// userTriedToCloseWindow (the system close request) and the 100 ms check of
// the application's foreground state. The stacking order, the maximised,
// minimised and full-screen states and the frame border come from the window
// stand-in (src/os/window), mirrored onto the native window.
#include "shell/toplevelwindow.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>
#include <dlfcn.h>
#include <cstring>

#include "app/kivmessages.h"
#include "os/accel.h"
#include "os/menu.h"
#include "os/testanswer.h"
#include "os/window.h"
#include "shell/idlewake.h"
#include "shell/popupmenu.h"
#include "shell/windowinternal.h"
#include "graphics/uitime.h"
#include "os/utf8string.h"

namespace kiv::shell {
namespace {

using namespace win;

uint8_t g_cascade[6] = {0, 0, 0, 0, 0, 0};
bool g_renaming = false;

juce::Rectangle<int> main_user_area() {
    auto &displays = juce::Desktop::getInstance().getDisplays();
    for (auto &d : displays.displays)
        if (d.isMain) return d.userArea;
    if (!displays.displays.isEmpty()) return displays.displays.getReference(0).userArea;
    return {0, 0, 1920, 1080};
}

void send_kiv_updatemenu(sysmenu *m) {
    if (void *k = kivobj()) call(k, "updatemenu", m);
}

}  // namespace

// ---- PatcherBoundsConstrainer ------------------------------------------------------------------
PatcherBoundsConstrainer::PatcherBoundsConstrainer(void *patcherview) {
    juce::Component *f = nullptr;
    if (patcherview) call(patcherview, "getframecomponent", &f);
    frame = f;
}

PatcherFrameConversions &patcher_frame_conversions() {
    static PatcherFrameConversions conversions;
    return conversions;
}

void PatcherBoundsConstrainer::checkBounds(juce::Rectangle<int> &bounds, const juce::Rectangle<int> &previousBounds,
                                           const juce::Rectangle<int> &limits, bool isStretchingTop,
                                           bool isStretchingLeft, bool isStretchingBottom, bool isStretchingRight) {
    const PatcherFrameConversions &conv = patcher_frame_conversions();
    juce::Component *f = frame.get();
    juce::Rectangle<int> probe;
    if (!f || !conv.contentForWindow || !conv.windowForContent || !conv.contentForWindow(f, probe)) {
        juce::ComponentBoundsConstrainer::checkBounds(bounds, previousBounds, limits, isStretchingTop,
                                                      isStretchingLeft, isStretchingBottom, isStretchingRight);
        return;
    }
    juce::ComponentPeer *peer = f->getPeer();
    if (!peer && f->getParentComponent()) peer = f->getParentComponent()->getPeer();
    if (!peer) return;
    juce::BorderSize<int> border;
    if (auto b = peer->getFrameSizeIfPresent()) border = *b;
    // Window to frame area, frame area to canvas; clamp the sides being dragged; and back.
    juce::Rectangle<int> c = border.subtractedFrom(bounds);
    conv.contentForWindow(f, c);
    auto clampSize = [](int v, int lo, int hi) { return std::max(0, std::clamp(v, lo, std::max(lo, hi))); };
    if (isStretchingTop) c.setTop(c.getBottom() - clampSize(c.getHeight(), getMinimumHeight(), getMaximumHeight()));
    if (isStretchingLeft) c.setLeft(c.getRight() - clampSize(c.getWidth(), getMinimumWidth(), getMaximumWidth()));
    if (isStretchingRight) c.setWidth(clampSize(c.getWidth(), getMinimumWidth(), getMaximumWidth()));
    if (isStretchingBottom) c.setHeight(clampSize(c.getHeight(), getMinimumHeight(), getMaximumHeight()));
    conv.windowForContent(f, c);
    bounds = border.addedTo(c);
}

// ---- KivMenuModel ----------------------------------------------------------------------------------
// A choice from a menu the bar showed on screen. The click on the menu's
// window gave that window the keyboard focus; this window gets it back only
// once the menu has gone, by a focus event that comes after the choice and
// hands the keyboard to the component that had it before the menu. A
// command that gives a component the keyboard (Object > New Comment: the new
// comment's text editor) would lose it to that event, and what the user types
// next would go to the canvas. So the choice waits until the window has the
// keyboard again, which it asks for, and runs at the latest after a second.
class KivMenuModel::PendingChoice : private juce::Timer {
public:
    PendingChoice(KivMenuModel &model, int id) : model_(model), id_(id) {
        if (juce::ComponentPeer *peer = model_.window_->getPeer()) peer->grabFocus();
        startTimer(10);
    }
    ~PendingChoice() override { stopTimer(); }
    int id() const { return id_; }

private:
    void timerCallback() override {
        // The window has the keyboard back once the focus event has handed
        // it to one of its components; a window the window system shows as
        // focused whose components took no keyboard focus is waited for
        // only a moment.
        ++ticks_;
        juce::ComponentPeer *peer = model_.window_->getPeer();
        const bool back = model_.window_->hasKeyboardFocus(true) || (ticks_ >= 8 && peer && peer->isFocused());
        if (!back && ticks_ < 100) return;
        stopTimer();
        KivMenuModel &model = model_;
        const int id = id_;
        model.pending_.reset();  // this object ends here
        model.run_choice(id);
    }
    KivMenuModel &model_;
    int id_;
    int ticks_ = 0;
};

KivMenuModel::KivMenuModel(KivTopLevelWindow *window) : window_(window) {
    bar_ = os::menu_create();
    refill();
}

KivMenuModel::~KivMenuModel() {
    pending_.reset();
    dispose_overflow();
    sysmenu_destroy(bar_);
}

// The overflow menu is the bar's own (the other sub-menus are shared with
// the application bar): it is disposed of before the bar lets go of its items.
void KivMenuModel::dispose_overflow() {
    if (int o = overflow_index()) {
        sysmenu *over = os::menu_item(bar_, o)->submenu;
        os::menu_item(bar_, o)->submenu = nullptr;
        sysmenu_dispose(over);
    }
}

void KivMenuModel::refill() {
    dispose_overflow();
    sysmenu_deleteallitems(bar_);
    sysmenu_copymenuitems(os::menu_appbar(), bar_);
    menuItemsChanged();
}

juce::StringArray KivMenuModel::getMenuBarNames() {
    juce::StringArray names;
    for (const os::MenuItem &item : bar_->items)
        names.add(kiv::utf8_string(os::menu_displaytext(item.text).c_str()));
    return names;
}

sysmenu *KivMenuModel::submenu_at(int index) const {
    os::MenuItem *item = os::menu_item(bar_, index + 1);
    return item ? item->submenu : nullptr;
}

juce::PopupMenu KivMenuModel::getMenuForIndex(int topLevelMenuIndex, const juce::String &) {
    sysmenu *sub = submenu_at(topLevelMenuIndex);
    // The menu is brought up to date before it shows; refreshes asked for
    // meanwhile are left to this build.
    building_++;
    send_kiv_updatemenu(sub);
    juce::PopupMenu menu = popup_from_native(sub);
    building_--;
    // A menu of the bar always shows something: the bar waits for the menu it
    // opened to close, and the UI library shows no window for an empty one.
    popup_fill_if_empty(menu);
    long id = 0;
    std::string text;
    bool by_text = false;
    shown_ = false;
    if (os::testanswer_take_popup(&id, &text, &by_text)) {
        // A queued answer chooses the item: the menu that opened is dismissed
        // and the choice delivered as a click on the item would deliver it.
        if (by_text) id = os::menu_find_id_by_text(sub, text);
        juce::Component::SafePointer<KivTopLevelWindow> ref(window_);
        juce::MessageManager::callAsync([] { juce::PopupMenu::dismissAllActiveMenus(); });
        juce::MessageManager::callAsync([ref, id, topLevelMenuIndex] {
            // The window (and its bar) may have gone meanwhile.
            if (ref != nullptr && id != 0 && ref->menuModel())
                ref->menuModel()->menuItemSelected(int(id), topLevelMenuIndex);
        });
        return menu;
    }
    // The items are drawn by our own components, which tell the highlighted
    // one; the watcher lives until the next menu of the bar opens or the bar
    // closes its menus.
    popup_wrap_items(menu, juce::PopupMenu::Options());
    watcher_ = std::make_unique<HighlightWatcher>(menu, &menubar_item_highlighted);
    shown_ = true;
    return menu;
}

void KivMenuModel::menuBarActivated(bool isActive) {
    if (isActive) return;
    watcher_.reset();
    if (auto show = kivmessage_hooks().clue_show) show("", "");
}

MenuClueSeams &menu_clue_seams() {
    static MenuClueSeams seams;
    return seams;
}

void menubar_item_highlighted(const juce::PopupMenu::Item &item) {
    if (item.subMenu) return;
    void (*show)(const char *, const char *) = kivmessage_hooks().clue_show;
    if (!show) return;
    t_jmenuitem *entry = item.itemID != 0 ? jmenuitem_lookup(item.itemID) : nullptr;
    t_command *command = entry ? entry->command : nullptr;
    std::string headline, text;
    if (command && menu_clue_seams().lookup) {
        symbol *key = (command->cluename && command->cluename->name[0]) ? command->cluename : command->message;
        if (key && menu_clue_seams().lookup("commands", key->name, &headline, &text)) {
            if (headline.empty() && command->label) headline = command->label->name;
            show(headline.c_str(), text.c_str());
            return;
        }
    }
    show("", "");
}

void KivMenuModel::menuItemSelected(int menuItemID, int) {
    if (menuItemID == 0 || !window_ || !window_->jwind) return;
    const bool shown = std::exchange(shown_, false);
    if (shown && window_->isShowing() && !window_->hasKeyboardFocus(true)) {
        if (pending_) {
            // (The earlier choice may close the window and its bar with it.)
            juce::Component::SafePointer<KivTopLevelWindow> alive(window_);
            run_choice(pending_->id());
            if (!alive) return;
        }
        pending_ = std::make_unique<PendingChoice>(*this, menuItemID);
        return;
    }
    run_choice(menuItemID);
}

void KivMenuModel::run_choice(int menuItemID) {
    pending_.reset();
    if (window_ && window_->jwind) jmenu_process_and_refresh(menuItemID, window_->jwind);
}

int KivMenuModel::overflow_index() const {
    for (size_t i = bar_->items.size(); i > 0; --i) {
        const os::MenuItem &item = bar_->items[i - 1];
        if (item.submenu && item.text == ">>") return int(i);
    }
    return 0;
}

int KivMenuModel::overflow_count() const {
    int o = overflow_index();
    return o ? int(os::menu_item(bar_, o)->submenu->items.size()) : 0;
}

int KivMenuModel::needed_width() const {
    int total = 0;
    const juce::Font font(15.0f);
    for (const os::MenuItem &item : bar_->items) {
        juce::String text = kiv::utf8_string(os::menu_displaytext(item.text).c_str());
        total += measure ? measure(text) : font.getStringWidth(text) + 24;
    }
    return total;
}

bool KivMenuModel::move_last_into_overflow() {
    int o = overflow_index();
    int last = o ? o - 1 : int(bar_->items.size());
    if (last < 1) return false;
    os::MenuItem moved = bar_->items[size_t(last - 1)];
    bar_->items.erase(bar_->items.begin() + (last - 1));
    if (!o) {
        os::MenuItem over;
        over.text = ">>";
        over.submenu = os::menu_create();
        bar_->items.push_back(over);
        o = int(bar_->items.size());
    } else {
        o -= 1;  // one item before it went away
    }
    sysmenu *over = bar_->items[size_t(o - 1)].submenu;
    over->items.insert(over->items.begin(), moved);
    return true;
}

bool KivMenuModel::move_first_out_of_overflow() {
    int o = overflow_index();
    if (!o) return false;
    sysmenu *over = bar_->items[size_t(o - 1)].submenu;
    if (over->items.empty()) return false;
    os::MenuItem back = over->items.front();
    over->items.erase(over->items.begin());
    bar_->items.insert(bar_->items.begin() + (o - 1), back);
    if (over->items.empty()) {
        bar_->items.erase(bar_->items.begin() + o);  // ">>" moved one place on
        sysmenu_dispose(over);
    }
    return true;
}

int KivMenuModel::fit(int width) {
    int moved = 0;
    while (needed_width() > width) {
        if (!move_last_into_overflow()) break;
        ++moved;
    }
    if (moved) return moved;
    while (overflow_count() > 0) {
        move_first_out_of_overflow();
        --moved;
        if (needed_width() > width) {
            move_last_into_overflow();
            ++moved;
            break;
        }
    }
    return moved;
}

// ---- the key listener ----------------------------------------------------------------------------
class KivTopLevelWindow::KeyHook : public juce::KeyListener {
public:
    explicit KeyHook(KivTopLevelWindow &w) : window(w) {}
    bool keyPressed(const juce::KeyPress &key, juce::Component *) override {
        long id = command_for_keypress(key);
        if (!id) return false;
        if (t_jmenuitem *item = jmenuitem_lookup(id)) {
            // The menu is brought up to date first: that may change the item's state.
            sysmenu *native = item->parent ? item->parent->native : nullptr;
            if (native) send_kiv_updatemenu(native);
            bool enabled = item->enabled != 0;
            if (native)
                if (os::MenuItem *n = os::menu_item(native, item->position)) enabled = enabled && n->enabled;
            if (!enabled) return true;  // consumed, nothing performed
        }
        jmenu_process_and_refresh(id, window.jwind);
        return true;
    }
    KivTopLevelWindow &window;
};

// ---- FirstFocusTraverser ------------------------------------------------------------------------------

namespace {

// The children the UI library's focus order visits (shown and enabled), in
// its order: explicit focus order, always-on-top first, then top to bottom,
// left to right.
void focus_ordered_children(juce::Component &parent, std::vector<juce::Component *> &out) {
    out.clear();
    for (auto *c : parent.getChildren())
        if (c->isVisible() && c->isEnabled()) out.push_back(c);
    const auto key = [](const juce::Component *c) {
        const int order = c->getExplicitFocusOrder();
        return std::make_tuple(order > 0 ? order : std::numeric_limits<int>::max(), c->isAlwaysOnTop() ? 0 : 1,
                               c->getY(), c->getX());
    };
    std::stable_sort(out.begin(), out.end(),
                     [&](const juce::Component *a, const juce::Component *b) { return key(a) < key(b); });
}

// Depth first in that order, each component before its children, not entering
// focus containers: the first that wants the keyboard focus.
juce::Component *first_focusable(juce::Component &parent) {
    std::vector<juce::Component *> children;
    focus_ordered_children(parent, children);
    for (auto *c : children) {
        if (c->getWantsKeyboardFocus()) return c;
        if (!c->isKeyboardFocusContainer())
            if (auto *found = first_focusable(*c)) return found;
    }
    return nullptr;
}

}  // namespace

juce::Component *FirstFocusTraverser::getDefaultComponent(juce::Component *parent) {
    return parent ? first_focusable(*parent) : nullptr;
}

// ---- KivTopLevelWindow -------------------------------------------------------------------------------

std::unique_ptr<juce::ComponentTraverser> KivTopLevelWindow::createKeyboardFocusTraverser() {
    if (isKeyboardFocusContainer() || !getParentComponent()) return std::make_unique<FirstFocusTraverser>();
    return juce::DocumentWindow::createKeyboardFocusTraverser();
}

KivTopLevelWindow::KivTopLevelWindow(t_jwind *j, void *o, const FirstPlace *place)
    : juce::DocumentWindow("", juce::Colours::white, juce::DocumentWindow::allButtons, false),
      jwind(j),
      owner(o),
      constrainer(o) {
    // Before the window is put on the screen, which reads the refresh rate.
    display_refresh_fallback();
    tooltip_wake_source(*this, true);
    setWantsKeyboardFocus(false);
    setUsingNativeTitleBar(true);
    setDropShadowEnabled(false);
    setResizable(true, false);
    constrainer.setSizeLimits(50, 50, 32768, 32768);
    setConstrainer(&constrainer);
    int k = nextCascadeSlot();
    juce::Rectangle<int> ua = main_user_area();
    const juce::Rectangle<int> cascade(ua.getX() + 25 + 25 * k, ua.getY() + 73 + 25 * k, 800, 600);
    juce::Rectangle<int> first = cascade;
    if (place) {
        if (!place->keepCascade) first.setPosition(place->bounds.getPosition());
        first.setSize(place->bounds.getWidth(), place->bounds.getHeight());
    }
    setBounds(first);
    placeOnDesktop();
    installHook();
    if (!jwind || jwind->wantsmenu) addNativeMenuBar();
    // A window placed elsewhere holds no cascade slot (as one moved away from it).
    if (first.getPosition() == cascade.getPosition()) {
        g_cascade[k]++;
        cascadeslot = k;
    }
    updateTitle();
    updateEditedMark();
    updateBackground();
}

KivTopLevelWindow::~KivTopLevelWindow() {
    tooltip_wake_source(*this, false);
    cancelPendingUpdate();
    setVisible(false);
    if (jwind) jwind_forgetactive(jwind);
    clearContentComponent();
    releaseCascadeSlot();
    removeNativeMenuBar();
    removeHook();
    os::window_remove(this);
    removeFromDesktop();
}

void KivTopLevelWindow::placeOnDesktop() { addToDesktop(getDesktopWindowStyleFlags(), nullptr); }

void KivTopLevelWindow::addToDesktop(int windowStyleFlags, void *nativeWindowToAttachTo) {
    int own = getDesktopWindowStyleFlags();
    // The own bits stay out of the UI library's flags (the library would take the
    // difference for a changed look and rebuild the title bar each time).
    juce::Component::addToDesktop(int(os::window_mask_style(uint32_t(windowStyleFlags))), nativeWindowToAttachTo);
    os::window_add(this, uint32_t(own));
    if (!changingontop_) setOnTop(os::window_topmost(this));
}

void KivTopLevelWindow::parentHierarchyChanged() {
    // Shown on the desktop in the style it already has, with the native title
    // bar: the document window would lay itself out again at the same size and
    // place itself on the desktop with the same style, which changes nothing
    // but asks the window server twice whether the window is minimised. Only
    // its active state is brought up to date.
    if (showing_ && isUsingNativeTitleBar()) {
        int wanted = getDesktopWindowStyleFlags();
        if (isOpaque())
            wanted &= ~juce::ComponentPeer::windowIsSemiTransparent;
        else
            wanted |= juce::ComponentPeer::windowIsSemiTransparent;
        if (juce::ComponentPeer *peer = juce::ComponentPeer::getPeerFor(this); peer && peer->getStyleFlags() == wanted) {
            activeWindowStatusChanged();
            return;
        }
    }
    juce::DocumentWindow::parentHierarchyChanged();
}

void KivTopLevelWindow::setOnTop(bool on) {
    bool was = changingontop_;
    changingontop_ = true;
    setAlwaysOnTop(on);
    changingontop_ = was;
}

int KivTopLevelWindow::nextCascadeSlot() {
    int best = 0;
    for (int i = 1; i < 6; ++i)
        if (g_cascade[i] < g_cascade[best]) best = i;
    return best;
}

int KivTopLevelWindow::cascadeCount(int slot) { return slot >= 0 && slot < 6 ? g_cascade[slot] : 0; }

void KivTopLevelWindow::resetForTests() {
    for (uint8_t &c : g_cascade) c = 0;
}

void KivTopLevelWindow::releaseCascadeSlot() {
    if (cascadeslot >= 0 && cascadeslot < 6 && g_cascade[cascadeslot] > 0) g_cascade[cascadeslot]--;
    cascadeslot = 127;
}

bool KivTopLevelWindow::renaming() { return g_renaming; }

KivTopLevelWindow *KivTopLevelWindow::of(juce::Component *c) {
    for (; c; c = c->getParentComponent())
        if (auto *w = dynamic_cast<KivTopLevelWindow *>(c)) return w;
    return nullptr;
}

void KivTopLevelWindow::show() {
    if (!owner) return;
    juce::Component *content = nullptr;
    call(owner, "getcomponent", &content);
    if (content) setContentNonOwned(content, false);
    setBounds(getBounds());
    const unsigned frontedBefore = frontings_;
    armPlacement();
    showing_ = true;
    setVisible(true);
    showing_ = false;
    os::window_setvisible(this, true);
    // A window shown larger than the work area, or running past it, is
    // fitted into it (its size is known only now that it is on the desktop;
    // under a window manager again once the frame's border is known).
    moveIfOffDisplay();
    // A window that has just become visible is brought to the front with the
    // focus by the UI library already (unless its peer takes no keys): doing it
    // again would only ask the window server the same questions twice.
    if (frontings_ == frontedBefore) toFront(true);
    raiseOnServer();
    os::window_tofront(this);
    setBroughtToFrontOnMouseClick(true);
}

void KivTopLevelWindow::raiseOnServer() {
    juce::ComponentPeer *peer = isOnDesktop() ? getPeer() : nullptr;
    if (!peer || !isVisible()) return;
    // libX11 is loaded at run time, as JUCE loads it; one connection of our
    // own, kept for the run, asks for the restacking.
    struct X11 {
        void *display = nullptr;
        int (*raise)(void *, unsigned long) = nullptr;
        int (*flush)(void *) = nullptr;
    };
    static X11 x = [] {
        X11 r;
        void *lib = dlopen("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);
        if (!lib) return r;
        auto open = reinterpret_cast<void *(*)(const char *)>(dlsym(lib, "XOpenDisplay"));
        r.raise = reinterpret_cast<int (*)(void *, unsigned long)>(dlsym(lib, "XRaiseWindow"));
        r.flush = reinterpret_cast<int (*)(void *)>(dlsym(lib, "XFlush"));
        if (open && r.raise && r.flush) r.display = open(nullptr);
        return r;
    }();
    if (!x.display) return;
    x.raise(x.display, static_cast<unsigned long>(reinterpret_cast<uintptr_t>(peer->getNativeHandle())));
    x.flush(x.display);
}

void KivTopLevelWindow::hide() {
    placing_ = false;
    setVisible(false);
    os::window_setvisible(this, false);
    if (jwind && jwind->active) becomeActive(false);
    if (jwind) jwind_forgetactive(jwind);
    clearContentComponent();
    releaseCascadeSlot();
}

void KivTopLevelWindow::updateTitle() {
    symbol *t = owner ? sym_attr(owner, "title") : nullptr;
    juce::String name = kiv::utf8_string(t ? t->name : "");
    if (editedmark) name << "*";
    setName(name);
}

void KivTopLevelWindow::updateEditedMark() {
    bool dirty = owner && long_attr(owner, "dirty") != 0;
    if (dirty == (editedmark != 0)) return;
    editedmark = dirty ? 1 : 0;
    juce::String name = getName();
    if (dirty) {
        name << "*";
    } else {
        int star = name.lastIndexOfChar('*');
        if (star >= 0) name = name.substring(0, star);
    }
    setName(name);
}

void KivTopLevelWindow::setName(const juce::String &newName) {
    g_renaming = true;
    if (newName != getName()) juce::DocumentWindow::setName(newName);
    g_renaming = false;
}

juce::Colour KivTopLevelWindow::backgroundColourNow(bool *forced) const {
    juce::Colour c = juce::Colours::white;
    void *target = jwind ? jwind->commandtarget : nullptr;
    double rgba[4] = {1, 1, 1, 1};
    if (target && object_is_valid(target) && object_attr_get(target, gensym("bgcolor")) &&
        object_attr_getdouble_array(target, gensym("bgcolor"), 4, rgba) == 4) {
        auto byte = [](double v) { return uint8_t(std::clamp(v, 0.0, 1.0) * 255.0); };
        c = juce::Colour(byte(rgba[0]), byte(rgba[1]), byte(rgba[2]), byte(rgba[3]));
    }
    bool force = (getDesktopWindowStyleFlags() & 0x8) && !isFullScreenState();
    if (force) c = c.withAlpha(uint8_t(255));
    if (forced) *forced = force;
    return c;
}

void KivTopLevelWindow::paint(juce::Graphics &g) {
    bool forced = false;
    juce::Colour c = backgroundColourNow(&forced);
    g.fillAll(c);
    if (!forced && isOpaque() != (c.getAlpha() == 255)) triggerAsyncUpdate();
}

void KivTopLevelWindow::updateBackground() {
    juce::Colour c = backgroundColourNow();
    bool wantOpaque = c.getAlpha() == 255;
    bool wasFull = isFullScreenState();
    bool leave = wasFull && wantOpaque != isOpaque();
    if (leave) setFullScreenState(false);
    setBackgroundColour(c);
    setOpaque(wantOpaque);
    repaint();
    if (leave) setFullScreenState(true);
}

void KivTopLevelWindow::handleAsyncUpdate() { updateBackground(); }

void KivTopLevelWindow::focusGained(FocusChangeType) {}
void KivTopLevelWindow::focusLost(FocusChangeType) {}

void KivTopLevelWindow::resized() {
    juce::DocumentWindow::resized();
    fitMenuBar();
}

void KivTopLevelWindow::moved() {
    juce::DocumentWindow::moved();
    settlePlacement();
    releaseCascadeSlot();
}

namespace {

// The window manager's frame border as the UI library knows it: set only once
// the manager has told it (_NET_FRAME_EXTENTS) and it is not empty.
std::optional<juce::BorderSize<int>> known_frame(juce::ComponentPeer *peer) {
    if (!peer) return std::nullopt;
    auto f = peer->getFrameSizeIfPresent();
    if (!f || (f->getTopAndBottom() == 0 && f->getLeftAndRight() == 0)) return std::nullopt;
    return *f;
}

}  // namespace

// The UI library places a window's frame so that its client area lands where
// asked by taking the frame border off the position, but only once it knows
// that border; a window mapped before then has its frame put where its client
// area should be, and the client area ends up one frame border lower and to
// the right (one title bar lower). armPlacement() notes, as the window is
// mapped without a known border, where its client area is meant to be; the
// program's own moves until the border is known change that place. Once the
// border is known, a window found exactly one border away from that place is
// put back there, once. A window the manager placed elsewhere by its own
// rules, and every later move or resize, are left as they are. A window
// rebuilt while shown (recreateNativeWindow) had a place of its own: it is
// put back to the bounds it had once its new frame's border is known, what
// the manager reports meanwhile while it takes the new window in aside.
void KivTopLevelWindow::armPlacement() {
    // Shown again while it is shown (a patcher sent "vis" twice as it opens):
    // a placement still waiting for the border stays armed, or the manager's
    // frame would leave the window one border lower and partly off the screen.
    if (isVisible()) return;
    placing_ = false;
    juce::ComponentPeer *peer = isOnDesktop() ? getPeer() : nullptr;
    if (!peer || !isUsingNativeTitleBar() || known_frame(peer)) return;
    placing_ = true;
    placedAt_ = getPosition();
}

void KivTopLevelWindow::settlePlacement() {
    if (rebuiltBounds_) {
        // A rebuilt window was mapped before its new frame's border was
        // known: once it is, a window found one border lower and right of
        // where it was before the rebuild (or one pixel more, the nudge the
        // rebuild gives it to lay it out again) goes back there. For a second
        // after the border is known, as the manager may still place the new
        // window so; anywhere else (the program's own moves, the manager's own
        // placement) it is left.
        if (const auto frame = known_frame(getPeer())) {
            placing_ = false;
            const juce::Point<int> at = getPosition();
            const juce::Point<int> off = rebuiltBounds_->getPosition() + juce::Point<int>(frame->getLeft(), frame->getTop());
            if (at == off || at == off + juce::Point<int>(1, 1)) setBounds(*rebuiltBounds_);
            if (rebuiltAt_ == 0) rebuiltAt_ = ui::now_ms();
        }
        return;
    }
    if (!placing_) return;
    const auto frame = known_frame(getPeer());
    if (!frame) {
        placedAt_ = getPosition();
        return;
    }
    placing_ = false;
    if (getPosition() == placedAt_ + juce::Point<int>(frame->getLeft(), frame->getTop())) setTopLeftPosition(placedAt_);
    // With the frame's border known, the window is fitted into the work area
    // again, frame and all.
    moveIfOffDisplay();
}

void KivTopLevelWindow::broughtToFront() {
    ++frontings_;
    juce::DocumentWindow::broughtToFront();
    os::window_tofront(this);
    if (jwind && active_window() != jwind && isVisible()) becomeActive(true);
}

void KivTopLevelWindow::handleCommandMessage(int commandId) {
    if (owner) object_notify(owner, gensym(commandId ? "fullscreen_entered" : "fullscreen_exited"), nullptr);
    if (jwind) {
        object_attr_touch(jwind, gensym("fullscreen"));
        if (void *attr = object_attr_get(jwind, gensym("fullscreen")))
            object_notify(jwind, gensym("attr_modified"), attr);
    }
}

void KivTopLevelWindow::becomeActive(bool on) {
    if (!jwind) return;
    void *k = kivobj();
    if (on) {
        // One window is active at a time: the one that was goes inactive.
        void *previous = active_window();
        if (previous && previous != jwind && is_jwind(previous))
            if (KivTopLevelWindow *w = static_cast<t_jwind *>(previous)->window) w->becomeActive(false);
        jwind->active = 1;
        if (k) object_attr_setobj(k, gensym("activewindow"), jwind);
        call(jwind->commandtarget, "activate", reinterpret_cast<void *>(intptr_t(-1)));
        if (!floating && k) object_attr_setobj(k, gensym("activenonfloatingwindow"), jwind);
    } else {
        jwind->active = 0;
        call(jwind->commandtarget, "activate", nullptr);
    }
    repaint();
}

void KivTopLevelWindow::activeWindowStatusChanged() {
    juce::DocumentWindow::activeWindowStatusChanged();
    // The stacking order decides which window is active (a window becomes
    // active when it comes to the front, and the one before it goes
    // inactive), so the answer is the same with or without a window
    // manager; the UI library's focus only adds activations it noticed.
    if (isActiveWindow() && jwind && active_window() != jwind && isVisible()) becomeActive(true);
    // The program may have come to the front or gone behind another one.
    activation_check_changed();
}

int KivTopLevelWindow::getDesktopWindowStyleFlags() const {
    int f = juce::DocumentWindow::getDesktopWindowStyleFlags();
    if (floating) f |= int(os::WINDOW_FLOATING);
    if (notitle) f |= int(os::WINDOW_NOTITLE);
    if (hud) f |= int(os::WINDOW_HUD);
    return f;
}

juce::BorderSize<int> KivTopLevelWindow::getBorderThickness() { return {}; }

void KivTopLevelWindow::requestClose() {
    if (!hasclose || !jwind) return;
    jwind_close(jwind);
}

void KivTopLevelWindow::closeButtonPressed() { requestClose(); }

void KivTopLevelWindow::userTriedToCloseWindow() { requestClose(); }

juce::BorderSize<int> KivTopLevelWindow::nativeFrame() const {
    os::FrameBorder native;
    if (auto *peer = getPeer()) {
        if (auto f = peer->getFrameSizeIfPresent()) {
            native.left = f->getLeft();
            native.top = f->getTop();
            native.right = f->getRight();
            native.bottom = f->getBottom();
        }
    }
    os::FrameBorder b = os::window_frame(native);
    return {b.top, b.left, b.bottom, b.right};
}

// ---- menu bar and hook ---------------------------------------------------------------------------
void KivTopLevelWindow::addNativeMenuBar() {
    if (nativemenubar) removeNativeMenuBar();
    if (floating || !isOnDesktop()) return;
    menumodel_ = std::make_unique<KivMenuModel>(this);
    setMenuBar(menumodel_.get(), getLookAndFeel().getDefaultMenuBarHeight());
    nativemenubar = 1;
    juce::Rectangle<int> b = getBounds();
    setBounds(b.withWidth(b.getWidth() + 100));
    setBounds(b);
}

void KivTopLevelWindow::removeNativeMenuBar() {
    if (!nativemenubar) return;
    setMenuBar(nullptr);
    menumodel_.reset();
    juce::Rectangle<int> b = getBounds();
    setBounds(b.withWidth(b.getWidth() + 100));
    setBounds(b);
    nativemenubar = 0;
}

void KivTopLevelWindow::installHook() {
    if (subclassed) return;
    keyhook_ = std::make_unique<KeyHook>(*this);
    addKeyListener(keyhook_.get());
    subclassed = 1;
}

void KivTopLevelWindow::removeHook() {
    if (!subclassed) return;
    removeKeyListener(keyhook_.get());
    keyhook_.reset();
    subclassed = 0;
}

void KivTopLevelWindow::fitMenuBar() {
    if (!nativemenubar || !menumodel_) return;
    if (menumodel_->fit(getWidth()) != 0) menumodel_->menuItemsChanged();
}

// ---- states ---------------------------------------------------------------------------------------
void KivTopLevelWindow::setFullScreenState(bool on) {
    if (!isOnDesktop() || on == isFullScreenState()) return;
    os::window_setfullscreen(this, on);
    if (on) {
        normalbounds_ = getBounds();
        setBounds(main_user_area());
    } else if (!normalbounds_.isEmpty()) {
        setBounds(normalbounds_);
    }
    postCommandMessage(on ? 1 : 0);
}

bool KivTopLevelWindow::isFullScreenState() const { return os::window_fullscreen(this); }

void KivTopLevelWindow::setMaximisedState(bool on) {
    if (!isOnDesktop() || on == isMaximisedState()) return;
    if (on) {
        normalbounds_ = getBounds();
        os::window_setmaximised(this, true);
        setBounds(main_user_area());
    } else {
        os::window_setmaximised(this, false);
        if (!normalbounds_.isEmpty()) setBounds(normalbounds_);
    }
}

bool KivTopLevelWindow::isMaximisedState() const { return os::window_maximised(this); }

void KivTopLevelWindow::setMinimisedState(bool on) {
    os::window_setminimised(this, on);
    setMinimised(on);
}

bool KivTopLevelWindow::isMinimisedState() const { return os::window_minimised(this); }

void KivTopLevelWindow::moveIfOffDisplay() {
    if (!getPeer() || isFullScreenState()) return;
    juce::Rectangle<int> all;
    for (auto &disp : juce::Desktop::getInstance().getDisplays().displays)
        all = all.isEmpty() ? disp.userArea : all.getUnion(disp.userArea);
    juce::BorderSize<int> f = nativeFrame();
    juce::Rectangle<int> frame(getX() - f.getLeft(), getY() - f.getTop(), getWidth() + f.getLeftAndRight(),
                               getHeight() + f.getTopAndBottom());
    if (all.isEmpty() || all.contains(frame)) return;
    // A window that runs past the work area (larger than it, or placed so
    // that a part is off it) is fitted into the work area of the display it
    // is mostly on: moved wholly onto it, and made smaller when it is larger.
    juce::Rectangle<int> area;
    int best = -1;
    for (auto &disp : juce::Desktop::getInstance().getDisplays().displays) {
        juce::Rectangle<int> common = disp.userArea.getIntersection(frame);
        int overlap = common.getWidth() * common.getHeight();
        if (overlap > best) {
            best = overlap;
            area = disp.userArea;
        }
    }
    if (best <= 0) area = main_user_area();
    int width = std::min(frame.getWidth(), area.getWidth()), height = std::min(frame.getHeight(), area.getHeight());
    juce::Rectangle<int> placed = frame.withSize(width, height).constrainedWithin(area);
    setBounds(placed.getX() + f.getLeft(), placed.getY() + f.getTop(), width - f.getLeftAndRight(),
              height - f.getTopAndBottom());
}

void KivTopLevelWindow::beginBatch() { inbatch = 1; }

void KivTopLevelWindow::endBatch() {
    inbatch = 0;
    if (recreatepending) {
        recreatepending = 0;
        recreateNativeWindow();
    }
}

void KivTopLevelWindow::recreateNativeWindow() {
    if (!isOnDesktop()) return;
    if (inbatch) {
        recreatepending = 1;
        return;
    }
    juce::Rectangle<int> bounds = getBounds();
    if (owner) call(owner, "recreate_invis");
    bool wasVisible = isVisible();
    setVisible(false);
    removeHook();
    removeNativeMenuBar();
    bool wasFull = isFullScreenState();
    if (wasFull) setFullScreenState(false);
    removeFromDesktop();
    updateBackground();
    if (notitle || wasFull) {
        setUsingNativeTitleBar(false);
        setTitleBarHeight(0);
        setTitleBarButtonsRequired(0, false);
    } else {
        setUsingNativeTitleBar(true);
        int buttons = (hasclose ? closeButton : 0) | (haszoom && isResizable() ? maximiseButton : 0) |
                      (hasminimize ? minimiseButton : 0);
        setTitleBarButtonsRequired(buttons, false);
    }
    placeOnDesktop();
    installHook();
    if (!floating && !notitle && !wasFull && jwind && jwind->wantsmenu) addNativeMenuBar();
    if (wasFull) setFullScreenState(true);
    rebuiltBounds_.reset();
    if (wasVisible && !wasFull && isUsingNativeTitleBar() && !known_frame(getPeer())) {
        rebuiltBounds_ = bounds;
        rebuiltAt_ = 0;
        // The border may become known after the manager's last report of a
        // move: looked at again every 100 ms, for three seconds at most (a
        // manager that never tells its border leaves the window be).
        if (!settleTimer_)
            settleTimer_ = std::make_unique<ui::Timer>([this] {
                settlePlacement();
                if (++settleTicks_ >= 30 || (rebuiltAt_ != 0 && ui::now_ms() - rebuiltAt_ >= 1000)) {
                    rebuiltBounds_.reset();
                    settleTimer_->stop();
                }
            });
        settleTicks_ = 0;
        settleTimer_->start(100);
    }
    setVisible(wasVisible);
    if (isOnDesktop() && wasVisible) {
        placeOnDesktop();
        toFront(true);
    }
    if (owner) call(owner, "recreate_vis");
    setBounds(bounds.getX() + 1, bounds.getY() + 1, bounds.getWidth() + 1, bounds.getHeight() + 1);
    setBounds(bounds);
}

}  // namespace kiv::shell

using namespace kiv::shell;

// A menu command, then the window's menu bar shown again as the command left
// the menus (texts, ticks, enabled items): once, later, on the message loop;
// a second request before that refresh is the same refresh. Not while the bar
// builds a menu to show it.
KIV_API long jmenu_process_and_refresh(long id, void *window) {
    KivTopLevelWindow *top = window_of(window);
    juce::Component::SafePointer<KivTopLevelWindow> alive(top);
    const long result = jmenu_process(id, window);
    if (alive && alive->menuModel() && !alive->menuModel()->isBuildingMenu()) alive->menuModel()->menuItemsChanged();
    return result;
}
