// Patcher window tabs. See tabs.h.
#include "views/tabs.h"

#include <algorithm>

#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kiv/jpopupmenu.h"
#include "kiv/kiv.h"
#include "patcher/model.h"
#include "patcher/patchertabs.h"

namespace kiv::views {

namespace {

symbol *S(const char *s) { return gensym(s); }
// The null test comes first, so callers may pass unset pointers such as a missing owner or view
// and simply get false.
bool valid(void *o) { return o && object_is_valid(o); }

// Gives null for a view that is gone, so callers test the result once instead of checking the view
// themselves.
jpatcher *patcher_of_view(void *view) {
    return valid(view) ? kiv::as_patcher(object_attr_getobj(view, S("patcher"))) : nullptr;
}

std::string without_ampersands(std::string s) {
    s.erase(std::remove(s.begin(), s.end(), '&'), s.end());
    return s;
}

juce::Rectangle<int> screen_rect(juce::Component *c) { return c ? c->getScreenBounds() : juce::Rectangle<int>(); }

rect to_rect(juce::Rectangle<int> r) { return rect{double(r.getX()), double(r.getY()), double(r.getWidth()), double(r.getHeight())}; }

}  // namespace

// ---- PatcherTabEntry ---------------------------------------------------------------------------------

PatcherTabEntry::PatcherTabEntry(void *v, void *o) : view(v), owner(o), shownView(v) {
    // An entry whose owner has no tab patcher, or the same patcher as the main view, keeps
    // shownView equal to view. A different patcher gets a view of its own, placed in the main
    // view's window when there is one.
    jpatcher *patcher = patcher_of_view(view);
    void *tabPatcher = valid(owner) ? object_attr_getobj(owner, S("tabpatcher")) : nullptr;
    if (tabPatcher && tabPatcher != patcher) {
        void *holder = nullptr;
        if (valid(view)) object_method(view, S("getholder"), &holder);
        atom a[3];
        atom_setobj(&a[0], tabPatcher);
        if (holder) {
            atom_setsym(&a[1], S("jwind"));
            atom_setobj(&a[2], holder);
        } else {
            // No window to share: the tab's view has none either.
            atom_setsym(&a[1], S(""));
        }
        // The count must match what was filled in: with a holder three atoms are passed, patcher,
        // "jwind" and the window; without one two, since a[2] was not set.
        shownView = object_new_typed(S("nobox"), S("patcherview"), holder ? 3 : 2, a);
        if (shownView && holder) object_method(shownView, S("vis"));
    }
    // The component stored here becomes the tab's content, and entryAt later compares it to find
    // the entry again.
    if (valid(shownView)) object_method(shownView, S("patchercomponent"), &canvas);
}

PatcherTabEntry::~PatcherTabEntry() {
    // Being different from the main view is the mark of ownership: only a view created by the
    // constructor is freed here. The validity test covers a view that was already freed elsewhere.
    if (shownView && shownView != view && valid(shownView)) object_free(shownView);
    shownView = nullptr;
    lastFocused = nullptr;
}

// ---- PatcherTabBarButton --------------------------------------------------------------------------------

PatcherTabBarButton::PatcherTabBarButton(const juce::String &name, juce::TabbedButtonBar &bar,
                                         PatcherTabbedComponent *owner)
    : juce::TabBarButton(name, bar), tabbedComponent(owner) {
    setWantsKeyboardFocus(false);
    // The tab named "?" is a menu rather than a page, so it reacts to the press instead of waiting
    // for the release.
    if (name == "?") {
        isMenuTab = true;
        setTriggeredOnMouseDown(true);
    }
}

PatcherTabBarButton::~PatcherTabBarButton() { extra.reset(); }

// Here owner is the juce::TabbedButtonBar kept by the base class, not the PatcherTabbedComponent
// given to the constructor. The menu tab returns early, so clicking it opens the menu without
// changing the current tab.
void PatcherTabBarButton::clicked(const juce::ModifierKeys &mods) {
    if (isMenuTab) {
        if (tabbedComponent) tabbedComponent->showTabMenu(this);
        return;
    }
    if (mods.isPopupMenu()) {
        owner.popupMenuClickOnTab(getIndex(), getButtonText());
        return;
    }
    owner.setCurrentTabIndex(getIndex());
}

// ---- TabbedButtonBarMouseListener -----------------------------------------------------------------------

TabbedButtonBarMouseListener::TabbedButtonBarMouseListener(PatcherTabbedComponent *o, juce::Component *b)
    : tabbedComponent(o), bar(b) {}

TabbedButtonBarMouseListener::~TabbedButtonBarMouseListener() {
    if (bar) bar->removeMouseListener(this);
}

void TabbedButtonBarMouseListener::mouseDown(const juce::MouseEvent &e) {
    if (!e.mods.isRightButtonDown() || !tabbedComponent) return;
    jpatcher *p = patcher_of_view(tabbedComponent->mainView);
    if (!p) return;
    // The state is read once, before the menu opens. It sets the tick and later decides the new
    // value, so a ticked item writes 0 and an unticked one writes 1.
    long on = p->showrootpatcherontab;
    t_jpopupmenu *menu = jpopupmenu_create();
    jpopupmenu_setstandardstyle(menu, 1, 0, 0);
    jpopupmenu_additem(menu, 1, without_ampersands("Show Root Patcher on Tab").c_str(), nullptr, on, 0, nullptr);
    auto at = e.getScreenPosition();
    long choice = jpopupmenu_popup(menu, jgraphics_point{double(at.x), double(at.y)}, 0);
    jpopupmenu_destroy(menu);
    // The one item has identifier 1; any other result, such as a dismissed menu, leaves the
    // patcher unchanged.
    if (choice != 1) return;
    // An undoable change of the patcher's attribute, through its controller when it has one.
    atom av[3];
    atom_setsym(&av[0], S("showrootpatcherontab"));
    atom_setlong(&av[1], 1);
    atom_setlong(&av[2], on ? 0 : 1);
    if (p->controller)
        typedmess(p->controller, S("setpatcherattr"), 3, av);
    else
        object_attr_setlong(p, S("showrootpatcherontab"), on ? 0 : 1);
}

// ---- PatcherTabbedComponent -------------------------------------------------------------------------------

PatcherTabbedComponent::PatcherTabbedComponent(void *view)
    : juce::TabbedComponent(juce::TabbedButtonBar::TabsAtTop), mainView(view) {
    setOutline(0);
    if (valid(mainView)) object_method(mainView, S("getholder"), &holder);
    tabBarListener = std::make_unique<TabbedButtonBarMouseListener>(this, &getTabbedButtonBar());
    getTabbedButtonBar().setInterceptsMouseClicks(true, true);
    // False limits the listener to clicks on the bar itself; clicks on the tab buttons, which are
    // its children, do not reach it.
    getTabbedButtonBar().addMouseListener(tabBarListener.get(), false);
    juce::Desktop::getInstance().addFocusChangeListener(this);
}

PatcherTabbedComponent::~PatcherTabbedComponent() {
    juce::Desktop::getInstance().removeFocusChangeListener(this);
    // The listener's destructor unregisters from the bar, so it has to go while the bar, owned by
    // the base class, still exists.
    tabBarListener.reset();
    // Tabs are cleared before the entries because their contents come from the views that the
    // entries free.
    clearTabs();
    while (!entries.empty()) entries.pop_back();
}

juce::TabBarButton *PatcherTabbedComponent::createTabButton(const juce::String &name, int) {
    return new PatcherTabBarButton(name, getTabbedButtonBar(), this);
}

// Finds the entry by its canvas, not by position: entries keep their order of creation, while tabs
// follow the patcher's records. A negative index or a tab without content gives null.
PatcherTabEntry *PatcherTabbedComponent::entryAt(int index) const {
    juce::Component *content = index >= 0 ? getTabContentComponent(index) : nullptr;
    if (!content) return nullptr;
    for (auto &e : entries)
        if (e->canvas == content) return e.get();
    return nullptr;
}

void *PatcherTabbedComponent::viewAtTab(int index) const {
    PatcherTabEntry *e = entryAt(index);
    return e ? e->shownView : nullptr;
}

int PatcherTabbedComponent::indexOfView(void *view) const {
    for (int i = 0; i < getNumTabs(); i++)
        if (viewAtTab(i) == view) return i;
    return -1;
}

// Rebuilds the tabs from the patcher's records but reuses entries whose owner is still listed, so
// their views and remembered focus survive. With entries A and B and records B and C, B is kept, C
// is appended and A is dropped at the end.
void PatcherTabbedComponent::refreshTabs() {
    jpatcher *p = patcher_of_view(mainView);
    if (!p) return;
    // Taken before clearTabs, which loses the current index. The view is remembered rather than
    // the index because records may have moved.
    void *selected = viewAtTab(getCurrentTabIndex());
    for (auto &e : entries) e->flag = true;  // stale until found again
    clearTabs();
    long n = patchertabs_count(p);
    for (long i = 0; i < n; i++) {
        void *record = patchertabs_record(p, i);
        symbol *name = valid(record) ? object_attr_getsym(record, S("tabname")) : nullptr;
        PatcherTabEntry *entry = nullptr;
        for (auto &e : entries)
            if (e->owner == record) {
                entry = e.get();
                break;
            }
        if (entry) {
            entry->flag = false;
        } else {
            entries.push_back(std::make_unique<PatcherTabEntry>(mainView, record));
            entry = entries.back().get();
        }
        // The final false tells JUCE not to delete the canvas with the tab, so a later clearTabs
        // leaves it usable for a reused entry.
        addTab(name && name->name[0] ? juce::String(name->name) : juce::String("unnamed"),
               juce::Colour(0xffffffff), entry->canvas, false);
    }
    resized();
    // Runs backwards so that an erase does not shift entries still to be tested. The test happens
    // before the decrement, so three entries give 2, 1, 0 and an empty vector gives no pass.
    for (size_t i = entries.size(); i-- > 0;)
        if (entries[i]->flag) entries.erase(entries.begin() + long(i));
    // If the selected view lost its tab, the search gives -1 and the first tab is chosen.
    int index = selected ? indexOfView(selected) : -1;
    if (getNumTabs() > 0) setCurrentTabIndex(index >= 0 ? index : 0, false);
}

// With no entry for the index, for instance -1 after the tabs are cleared, the main view is
// activated instead.
void PatcherTabbedComponent::currentTabChanged(int index, const juce::String &) {
    PatcherTabEntry *e = entryAt(index);
    void *view = e ? e->shownView : mainView;
    if (valid(view)) {
        object_method(view, S("activate"), reinterpret_cast<void *>(1L));
        object_method(view, S("refreshtoolbars"));
    }
    // The active window is replaced only when one is already set; if there is none, a tab change
    // does not set it.
    if (void *kiv = S("kiv")->thing; valid(kiv) && object_attr_get(kiv, S("activewindow"))) {
        atom a;
        atom_setobj(&a, holder);
        object_attr_setvalueof(kiv, S("activewindow"), 1, &a);
    }
    if (valid(mainView)) object_notify(mainView, S("activeviewchanged"), view);
    if (e && e->lastFocused && e->lastFocused->isShowing()) e->lastFocused->grabKeyboardFocus();
}

// Remembers focus for the current tab, for currentTabChanged to restore. Focus moving to nothing
// or outside the content keeps the earlier component, and isParentOf excludes the content
// component itself.
void PatcherTabbedComponent::globalFocusChanged(juce::Component *focused) {
    juce::Component *content = getCurrentContentComponent();
    if (!focused || !content || !content->isParentOf(focused)) return;
    if (PatcherTabEntry *e = entryAt(getCurrentTabIndex())) e->lastFocused = focused;
}

void PatcherTabbedComponent::resized() {
    juce::TabbedComponent::resized();
    // The bar creates its overflow button during layout, when tabs do not fit, so the hook is set
    // again after each one. Setting it twice just replaces the handler.
    hookExtrasButton();
}

// The bar's button for tabs that do not fit shows our menu instead of the bar's own.
void PatcherTabbedComponent::hookExtrasButton() {
    auto &bar = getTabbedButtonBar();
    for (int i = 0; i < bar.getNumChildComponents(); i++) {
        auto *b = dynamic_cast<juce::Button *>(bar.getChildComponent(i));
        // Tab buttons are juce::Buttons too, so they are excluded by type and keep their own click
        // handling.
        if (b && !dynamic_cast<juce::TabBarButton *>(b)) b->onClick = [this] { showExtraItemsMenu(); };
    }
}

std::vector<PatcherTabbedComponent::ExtraItem> PatcherTabbedComponent::extraItems() const {
    std::vector<ExtraItem> out;
    auto &bar = getTabbedButtonBar();
    for (int i = 0; i < bar.getNumTabs(); i++) {
        juce::TabBarButton *button = bar.getTabButton(i);
        // The bar hides the buttons that do not fit, so the invisible ones are the items to list.
        if (!button || button->isVisible()) continue;
        std::string name = bar.getTabNames()[i].toStdString();
        if (name == "?")
            out.push_back({0, "?", false});
        else
            out.push_back({1000 + i, without_ampersands(name), i == bar.getCurrentTabIndex()});
    }
    return out;
}

// One popup carries two ranges of identifiers: results from 1 to 999 go to the view as tabmenu
// items, and those from 1000 on are tab indexes plus 1000. patcherview_tabmenu numbers at most 200
// items, so the ranges do not meet.
void PatcherTabbedComponent::showExtraItemsMenu() {
    t_jpopupmenu *menu = jpopupmenu_create();
    jpopupmenu_setstandardstyle(menu, 1, 0, 0);
    t_jpopupmenu *sub = nullptr;
    void *toFree = nullptr;
    for (const ExtraItem &item : extraItems()) {
        if (item.id != 0) {
            jpopupmenu_additem(menu, item.id, item.text.c_str(), nullptr, item.ticked, 0, nullptr);
        } else if (!sub) {
            sub = jpopupmenu_create();
            jpopupmenu_setstandardstyle(sub, 1, 0, 24);
            if (valid(mainView)) object_method(mainView, S("tabmenu"), S("?"), sub, &toFree);
            jpopupmenu_addseparator(menu);
            jpopupmenu_addsubmenu(menu, "Documentation", sub, 0);
        }
    }
    juce::Component *extras = nullptr;
    auto &bar = getTabbedButtonBar();
    for (int i = 0; i < bar.getNumChildComponents(); i++) {
        auto *c = bar.getChildComponent(i);
        if (dynamic_cast<juce::Button *>(c) && !dynamic_cast<juce::TabBarButton *>(c)) extras = c;
    }
    long result = jpopupmenu_popup_belowrect(menu, to_rect(screen_rect(extras ? extras : &bar)), 0);
    if (result > 0 && result < 1000) {
        if (valid(mainView)) object_method(mainView, S("tabmenu_result"), S("?"), menu, reinterpret_cast<void *>(result));
    } else if (result >= 1000) {
        // Undoes the offset from extraItems: 1005 selects tab 5.
        setCurrentTabIndex(int(result - 1000));
    }
    jpopupmenu_destroy(menu);
    // Freed after tabmenu_result, because the result table points at elements of this list and the
    // chosen one is sent from there.
    if (toFree && valid(toFree)) object_free(toFree);
}

void PatcherTabbedComponent::showTabMenu(juce::Component *button) {
    // Ignores a second press while the menu is open; refilling would overwrite the shared result
    // table that the open menu's identifiers refer to.
    if (menuShowing) return;
    auto *b = dynamic_cast<juce::Button *>(button);
    juce::String text = b ? b->getButtonText() : juce::String("?");
    t_jpopupmenu *menu = jpopupmenu_create();
    jpopupmenu_setstandardstyle(menu, 1, 0, 24);
    menuShowing = true;
    menusShown++;
    void *toFree = nullptr;
    symbol *name = S(text.toRawUTF8());
    if (valid(mainView)) object_method(mainView, S("tabmenu"), name, menu, &toFree);
    long result = jpopupmenu_popup_belowrect(menu, to_rect(screen_rect(button)), 0);
    // Zero means nothing was chosen. The menu is passed along with the result, so it is destroyed
    // only after this call.
    if (result != 0 && valid(mainView))
        object_method(mainView, S("tabmenu_result"), name, menu, reinterpret_cast<void *>(result));
    jpopupmenu_destroy(menu);
    menuShowing = false;
    if (toFree && valid(toFree)) object_free(toFree);
}

}  // namespace kiv::views
