// The patcher toolbars: the item factory, the toolbar with its pin button and
// context menu, and the listener that slides unpinned toolbars in and out.
// Items and captions are in toolbaritem.cpp.
#include "views/toolbar.h"

#include <algorithm>

#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kiv/jmenu.h"
#include "kiv/kiv.h"
#include "kiv/themes.h"
#include "shell/popupmenu.h"
#include "shell/shell_internal.h"
#include "shell/toplevelwindow.h"
#include "shell/windowinternal.h"
#include "views/frame.h"
#include "views/viewinternal.h"
#include "os/utf8string.h"

namespace kiv::views {

namespace {

symbol *S(const char *s) { return gensym(s); }

// Writes the id only when it returns true. Separator ids are negative, which keeps them apart from
// the ids of real items, which start at 1. A null symbol is not a separator.
bool is_separator_name(symbol *s, int *id) {
    const char *n = s ? s->name : "";
    if (!std::strcmp(n, "-")) return *id = -1, true;
    if (!std::strcmp(n, " ")) return *id = -2, true;
    if (!std::strcmp(n, "--")) return *id = -3, true;
    if (!std::strcmp(n, ":")) return *id = -100, true;
    return false;
}

// Indexed by toolbar position: 0 bottom, 1 top, 2 left, 3 right. The order must match the table of
// bits below.
const char *const pinned_attrs[4] = {"bottomtoolbarpinned", "toptoolbarpinned", "lefttoolbarpinned",
                                     "righttoolbarpinned"};
// The bits do not rise with the position: bottom is 8, top 2, left 1 and right 4.
const long unpinned_bits[4] = {8, 2, 1, 4};

// Asks the item for its label and falls back to its name when the answer is missing or empty; a
// null item yields the empty symbol, so the result can be dereferenced.
symbol *item_label(t_toolbaritem *d) {
    symbol *s = nullptr;
    if (d) object_method(d, S("getlabel"), &s);
    return s && s->name[0] ? s : (d ? d->name : S(""));
}

}  // namespace

// Symbols are interned by gensym, so comparing pointers is enough to compare names. An unknown
// group or a null symbol gives false.
bool toolbar_command_in_group(const char *group, symbol *s) {
    atomarray *a = jcommandgroup_getcommands(S(group));
    if (!a || !s) return false;
    long n = 0;
    atom *av = nullptr;
    atomarray_getatoms(a, &n, &av);
    for (long i = 0; i < n; ++i)
        if (av[i].tag == atomtype_sym && av[i].value.s == s) return true;
    return false;
}

// Fetches the on and off variants of a theme colour together and returns one; both start as opaque
// black in case the lookup writes nothing.
juce::Colour theme_colour(const char *name, bool off) {
    double on[4] = {0, 0, 0, 1}, offc[4] = {0, 0, 0, 1};
    jcolor_getcolor(S(name), on, offc);
    const double *c = off ? offc : on;
    return juce::Colour::fromFloatRGBA(float(c[0]), float(c[1]), float(c[2]), float(c[3]));
}

PatcherToolbarComponent *toolbar_of(juce::Component *c) {
    for (; c; c = c->getParentComponent())
        if (auto *t = dynamic_cast<PatcherToolbarComponent *>(c)) return t;
    return nullptr;
}

// Accepts either sign of activity: JUCE's own state of the window, or the shell naming the window
// behind this component as its active one.
bool toolbar_windowisactive(juce::Component *c) {
    if (!c) return false;
    juce::Component *top = c->getTopLevelComponent();
    if (auto *w = dynamic_cast<juce::TopLevelWindow *>(top); w && w->isActiveWindow()) return true;
    if (auto *k = dynamic_cast<kiv::shell::KivTopLevelWindow *>(top))
        return k->jwind && static_cast<void *>(k->jwind) == kiv::shell::win::active_window();
    return false;
}

// The patcher attribute decides first: 2 is unpinned and any other value but 0 is pinned. At 0 the
// mask from the last save decides: with mask 10 (8 + 2) the bottom and top toolbars start
// unpinned, left and right pinned. Without a patcher or with a position out of range, the answer
// is pinned.
bool toolbar_pinned_default(void *view, int position) {
    auto *v = as_view(view);
    jpatcher *p = v ? view_patcher(v) : nullptr;
    if (!p || position < 0 || position > 3) return true;
    long value = object_attr_getlong(p, S(pinned_attrs[position]));
    if (value == 2) return false;
    if (value != 0) return true;
    long mask = object_attr_getlong(p, S("toolbars_unpinned_last_save"));
    return (mask & unpinned_bits[position]) == 0;
}

// ---- the item factory ----------------------------------------------------------------------------------

PatcherToolbarItemFactory::PatcherToolbarItemFactory(PatcherToolbarComponent *t, symbol *name, int pos, bool v)
    : toolbar(t), toolbarName(name), position(pos), vertical(v) {
    // A group name stands for up to four toolbars, one per position. A plain toolbar name applies
    // at position 0 only, and the other positions get a null name.
    if (t_toolbargroup *g = toolbargroup_lookup(name)) {
        symbol *entries[4] = {g->toolbar, g->toptoolbar, g->lefttoolbar, g->righttoolbar};
        toolbarName = pos >= 0 && pos < 4 ? entries[pos] : nullptr;
    } else if (pos != 0) {
        toolbarName = nullptr;
    }
    if (t_toolbar *def = toolbar_lookup(toolbarName))
        for (t_toolbaritem *i : *def->items) itemDefs.push_back(i);
}

PatcherToolbarItemFactory::~PatcherToolbarItemFactory() { itemDefs.clear(); }

// An item's id is its index in itemDefs plus one, counting separators too, so "a", "-", "b" gives
// 1 and 3, followed by -1. Each separator kind is listed once, after the items.
void PatcherToolbarItemFactory::getAllToolbarItemIds(juce::Array<int> &ids) {
    bool seen[4] = {false, false, false, false};
    const int order[4] = {-1, -2, -3, -100};
    for (size_t i = 0; i < itemDefs.size(); ++i) {
        int sep = 0;
        if (is_separator_name(itemDefs[i]->name, &sep)) {
            for (int k = 0; k < 4; ++k)
                if (order[k] == sep) seen[k] = true;
        } else {
            ids.add(int(i) + 1);
        }
    }
    for (int k = 0; k < 4; ++k)
        if (seen[k]) ids.add(order[k]);
    if (vertical) ids.add(-101);
}

// Keeps the defined order and repeats separators wherever they occur. A vertical "a", "-", "b"
// becomes -101, 1, -1, 3, -101. An empty definition adds no margins either, so the toolbar counts
// as having no items.
void PatcherToolbarItemFactory::getDefaultItemSet(juce::Array<int> &ids) {
    if (itemDefs.empty()) return;
    if (vertical) ids.add(-101);
    for (size_t i = 0; i < itemDefs.size(); ++i) {
        int sep = 0;
        ids.add(is_separator_name(itemDefs[i]->name, &sep) ? sep : int(i) + 1);
    }
    if (vertical) ids.add(-101);
}

juce::ToolbarItemComponent *PatcherToolbarItemFactory::createItem(int itemId) {
    if (itemId == -101) return new MarginComponent(toolbar);
    if (itemId == -100) return new Spacer();
    if (itemId >= 1 && itemId <= int(itemDefs.size()))
        return new PatcherToolbarItemComponent(toolbar, itemId, itemDefs[size_t(itemId - 1)]);
    // The ids -1, -2 and -3 end here on purpose: they are JUCE's own separator, spacer and
    // flexible spacer, which juce::Toolbar creates itself.
    return nullptr;
}

// Brings the enabled state, check mark and caption of each item in line with its command. It runs
// on layout, on a change of window activity and before an inactive toolbar hides.
void PatcherToolbarItemFactory::updateItemStates() {
    if (!toolbar) return;
    void *view = toolbar->frame ? toolbar->frame->getCurrentPatcherview() : nullptr;
    const bool active = toolbar_windowisactive(toolbar);
    // The update check of each command (its target's "updatecommand"; a target
    // without one counts as enabled), with the method looked up once per target.
    static symbol *const owner = S("owner"), *const update = S("updatecommand");
    void *lastTarget = nullptr;
    method lastFn = nullptr;
    // A command aimed at "owner" is checked by the view currently shown, others by the object
    // bound to their target symbol. A missing or invalid target leaves the command enabled.
    auto enabledFor = [&](t_command *cmd) -> bool {
        void *who = cmd->target == owner ? view : (cmd->target ? cmd->target->thing : nullptr);
        if (!who || !object_is_valid(who)) return true;
        if (who != lastTarget) {
            // Neighbouring items often share a target, so the last lookup is kept. A null target
            // has already returned above, so the first command never matches the initial null.
            lastTarget = who;
            lastFn = zgetfn(who, update);
        }
        if (!lastFn) return true;
        long answer = 0;
        // The returned pointer is the verdict, non-null meaning enabled; the value written to
        // answer is not used.
        return reinterpret_cast<void *(*)(void *, symbol *, long *)>(lastFn)(who, cmd->message, &answer) != nullptr;
    };
    for (int i = 0; i < toolbar->getNumItems(); ++i) {
        juce::ToolbarItemComponent *c = toolbar->getItemComponent(i);
        const int id = c ? c->getItemId() : 0;
        // Separators and margins have ids below 1 and carry no command. This test is also what
        // makes the index and the static cast below valid.
        if (id < 1 || id > int(itemDefs.size())) continue;
        t_toolbaritem *d = itemDefs[size_t(id - 1)];
        t_command *cmd = d->command;
        if (!cmd && d->control && d->control->id) cmd = jcommand_lookup(d->control->id);
        // In an inactive window everything is disabled, and no target is asked.
        bool enabled = active && (!cmd || enabledFor(cmd));
        c->setEnabled(enabled);
        // Ids 1..n are always made by this factory as item components.
        auto *item = static_cast<PatcherToolbarItemComponent *>(c);
        item->setChecked(cmd && cmd->checked);
        item->refreshCaption(view);
        if (cmd && (cmd->flags & 0x4000)) item->repaint();
    }
}

// A quarter of the bar's thickness that can shrink to 4 pixels: at thickness 40 it is 10 with a
// minimum of 4, at 12 it is 3 with no room to shrink. On the palette it takes half the thickness.
bool PatcherToolbarItemFactory::Spacer::getToolbarItemSizes(int thickness, bool, int &preferred, int &minimum,
                                                             int &maximum) {
    maximum = juce::roundToInt(thickness * 0.25);
    minimum = std::min(4, maximum);
    preferred = maximum;
    if (getEditingMode() == editableOnPalette) preferred = maximum = thickness / 2;
    return true;
}

// Reserves a square at the end of the bar by taking the bar's own thickness as its length, fixed
// so that layout cannot squeeze it.
bool PatcherToolbarItemFactory::MarginComponent::getToolbarItemSizes(int, bool, int &preferred, int &minimum,
                                                                      int &maximum) {
    const int side = toolbar ? (toolbar->isVertical() ? toolbar->getWidth() : toolbar->getHeight()) : 0;
    preferred = minimum = maximum = side;
    return true;
}

// ---- the toolbar ---------------------------------------------------------------------------------------

PatcherToolbarComponent::PatcherToolbarComponent(PatcherFrameComponent *f, int pos) : frame(f), position(pos) {
    if (position >= 2) {
        setVertical(true);
        setSize(thickness, 0);
    } else {
        setSize(0, thickness);
    }
    setStyle(juce::Toolbar::iconsOnly);
    setInterceptsMouseClicks(true, true);
    setWantsKeyboardFocus(false);
    // Comes before the pin default is applied, because a toolbar without items keeps its initial
    // pin state.
    rebuildItems();
    patcherMouseWatcher = std::make_unique<PatcherToolbarPatcherComponentMouseListener>(this);
    // Passing true includes events on child components, so a right click on an item reaches the
    // context listener as well.
    addMouseListener(&editorMouseListener, true);
    const bool def = toolbar_pinned_default(frame ? frame->view : nullptr, position);
    if (def != pinned && hasItems()) {
        if (frame) frame->finishAnimation();
        // Set directly and not through setPinned, which would also tell the frame to refit. An
        // unpinned toolbar therefore starts out hidden.
        pinned = shown = def;
    }
}

// The slide callback captures this toolbar, so it is cancelled first. The items are then cleared
// while the factory that made them still exists.
PatcherToolbarComponent::~PatcherToolbarComponent() {
    slide.cancel();
    removeMouseListener(&editorMouseListener);
    patcherMouseWatcher.reset();
    clear();
    pinComponent.reset();
    itemFactory.reset();
}

std::vector<PatcherToolbarItemComponent *> PatcherToolbarComponent::itemComponents() const {
    std::vector<PatcherToolbarItemComponent *> out;
    for (int i = 0; i < getNumItems(); ++i)
        if (auto *c = dynamic_cast<PatcherToolbarItemComponent *>(getItemComponent(i))) out.push_back(c);
    return out;
}

// The factory has to be dropped as well as the items, because buildItems returns at once while one
// exists. Pointers to the old item components are dead after this call.
void PatcherToolbarComponent::rebuildItems() {
    clear();
    itemFactory.reset();
    auto *v = as_view(frame ? frame->getCurrentPatcherview() : nullptr);
    toolbarName = v && v->toolbarid ? v->toolbarid : S("");
    buildItems();
}

void PatcherToolbarComponent::buildItems() {
    if (itemFactory) return;
    itemFactory = std::make_unique<PatcherToolbarItemFactory>(this, toolbarName, position, isVertical());
    addDefaultItems(*itemFactory);
    // The pin exists only on a toolbar with items, and is brought to the front so that items do
    // not cover it.
    if (!hasItems()) {
        pinComponent.reset();
    } else {
        if (!pinComponent) pinComponent = std::make_unique<PatcherToolbarPinComponent>(this);
        addAndMakeVisible(*pinComponent);
        pinComponent->toFront(false);
    }
    for (int i = 0; i < getNumItems(); ++i)
        if (auto *c = getItemComponent(i)) c->setWantsKeyboardFocus(false);
}

// Mode 1 keeps the toolbar, mode 2 keeps it while pinned, and any other mode lets even a pinned
// one go. A nonzero holdCount blocks hiding in every mode.
void PatcherToolbarComponent::hideIfUnpinned() {
    if (!shown || !frame || frame->toolbarMode == 1 || (frame->toolbarMode == 2 && pinned) || holdCount != 0) return;
    // Must change before slideTo, which works out its destination from this flag.
    shown = false;
    slideTo(250);
}

void PatcherToolbarComponent::hideIfInactive() {
    // An active window keeps its toolbars; an inactive one lets unpinned ones go.
    if (isVisible() && toolbar_windowisactive(this)) return;
    if (itemFactory) itemFactory->updateItemStates();
    hideIfUnpinned();
}

// Pinning also shows the toolbar, and unpinning marks it hidden. A running frame animation is
// finished first, so that it does not carry on with the old state. Nothing happens without a
// change or without items.
void PatcherToolbarComponent::setPinned(bool value, bool refit) {
    if (value == pinned || !hasItems()) return;
    if (frame) frame->finishAnimation();
    pinned = shown = value;
    if (refit && frame) frame->toolbarPinChanged(this);
}

void PatcherToolbarComponent::setAllPinned(bool value) {
    if (!frame) return;
    for (auto &t : frame->toolbars)
        if (t && t->hasItems() && t->pinned != value) t->setPinned(value, true);
}

// Gives the resting place for the current value of shown. In an area 600 high, a bottom toolbar 26
// high rests at y 574 when shown and at 600, just outside, when hidden.
juce::Rectangle<int> PatcherToolbarComponent::slideBounds() const {
    if (!frame) return getBounds();
    const juce::Rectangle<int> a = frame->contentPlusToolbarsArea();
    const int w = getWidth(), h = getHeight();
    switch (position) {
        case 1: {
            // A hidden top toolbar also moves up by the height of the first bar container. With a
            // toolbar of 26 and a bar of 20, it rests 46 above the area.
            int firstBar = frame->barContainers[0] && frame->barContainers[0]->isShown()
                               ? frame->barContainers[0]->getHeight()
                               : 0;
            return {a.getX(), shown ? a.getY() : a.getY() - h - firstBar, a.getWidth(), h};
        }
        case 0: return {a.getX(), shown ? a.getBottom() - h : a.getBottom(), a.getWidth(), h};
        case 2: return {shown ? a.getX() : a.getX() - w, a.getY(), w, a.getHeight()};
        default: return {shown ? a.getRight() - w : a.getRight(), a.getY(), w, a.getHeight()};
    }
}

// Moves the toolbar to the place slideBounds gives, so shown must already hold the wanted state. A
// time of 0 or less jumps there and cancels a slide under way.
void PatcherToolbarComponent::slideTo(int ms) {
    const juce::Rectangle<int> to = slideBounds();
    if (ms <= 0) {
        slide.cancel();
        setBounds(to);
        return;
    }
    // Starts from the present bounds, not from the opposite resting place, so a slide reversed
    // halfway turns round without a jump.
    const juce::Rectangle<int> from = getBounds();
    slide.start(ms, [this, from, to](double t) {
        // Eases out: fast at first, slowing to a stop.
        const double e = 1.0 - (1.0 - t) * (1.0 - t);
        // Halfway through, e is already 0.75, so a move from 600 to 560 has reached 570.
        auto mix = [e](int a, int b) { return juce::roundToInt(a + (b - a) * e); };
        setBounds(mix(from.getX(), to.getX()), mix(from.getY(), to.getY()), mix(from.getWidth(), to.getWidth()),
                  mix(from.getHeight(), to.getHeight()));
    });
}

// Finds the spot along the bar nearest its middle where the pin falls between items. In a bar 400
// wide the middle is 200; an item from 180 to 240 covers it, and its start is 20 away against 40
// for its end, so the pin goes to 180.
int PatcherToolbarComponent::pinPosition() const {
    const bool v = isVertical();
    const int m = (v ? getHeight() : getWidth()) / 2;
    juce::Point<int> centre = v ? juce::Point<int>(getWidth() / 2, m) : juce::Point<int>(m, getHeight() / 2);
    juce::Component *c = nullptr;
    for (int i = 0; i < getNumItems(); ++i)
        if (auto *item = getItemComponent(i); item && item->isVisible() && item->getBounds().contains(centre))
            c = item;
    if (!c) return m;
    auto *item = dynamic_cast<juce::ToolbarItemComponent *>(c);
    // A flexible spacer is empty, so the pin can stay exactly in the middle; a fixed spacer,
    // tested below, takes it at its own centre.
    if (item && item->getItemId() == -3) return m;
    const int start = v ? c->getY() : c->getX(), end = v ? c->getBottom() : c->getRight();
    if (item && item->getItemId() == -2) return (start + end) / 2;
    return std::abs(start - m) < std::abs(end - m) ? start : end;
}

// Centres the pin on that spot, 14 long and 7 deep, along the edge facing the content. With a spot
// of 180 on a top toolbar it covers x 173 to 187 at the lower edge.
void PatcherToolbarComponent::placePin() {
    if (!pinComponent) return;
    const int c = pinPosition();
    switch (position) {
        case 2: pinComponent->setBounds(getWidth() - 7, c - 7, 7, 14); break;
        case 3: pinComponent->setBounds(0, c - 7, 7, 14); break;
        case 1: pinComponent->setBounds(c - 7, getHeight() - 7, 14, 7); break;
        default: pinComponent->setBounds(c - 7, 0, 14, 7); break;
    }
    pinComponent->toFront(false);
}

// Applies to the top toolbar only, when tabs or one of the first two bar containers adjoin it.
bool PatcherToolbarComponent::captionNeedsSideLines() const {
    if (position != 1 || !frame) return false;
    return frame->getTabbedComponent() || (frame->barContainers[0] && frame->barContainers[0]->isShown()) ||
           (frame->barContainers[1] && frame->barContainers[1]->isShown());
}

// Called from painting and mouse movement, so a change of the active window is noticed without a
// notification of its own. The work is done only when the state differs from the stored one.
void PatcherToolbarComponent::checkActivity() {
    const bool active = toolbar_windowisactive(this);
    if (active == windowActive) return;
    windowActive = active;
    hideIfInactive();
    if (itemFactory) itemFactory->updateItemStates();
}

void PatcherToolbarComponent::paint(juce::Graphics &g) {
    checkActivity();
    const bool active = windowActive;
    g.fillAll(theme_colour(active ? "toolbar_background_active" : "toolbar_background_inactive"));
}

void PatcherToolbarComponent::resized() {
    // Setting the size in the constructor already leads here, before rebuildItems has run, so the
    // factory may not exist yet.
    if (!itemFactory) buildItems();
    if (itemFactory) itemFactory->updateItemStates();
    juce::Toolbar::resized();
    // Has to follow the base layout, because the pin's spot is worked out from the final bounds of
    // the items.
    placePin();
}

void PatcherToolbarComponent::moved() { placePin(); }

// The press may land on a part inside an item, so the parents are searched up to the toolbar. On
// the empty area no item is found, and the menu then offers additions only.
void PatcherToolbarComponent::ContextListener::mouseDown(const juce::MouseEvent &e) {
    if (!e.mods.isPopupMenu()) return;
    PatcherToolbarItemComponent *item = nullptr;
    for (juce::Component *c = e.eventComponent; c && c != toolbar; c = c->getParentComponent())
        if ((item = dynamic_cast<PatcherToolbarItemComponent *>(c))) break;
    toolbar->showContextMenu(e.getScreenPosition(), item);
}

void PatcherToolbarComponent::showContextMenu(juce::Point<int> at, PatcherToolbarItemComponent *item) {
    void *viewObj = frame ? frame->getCurrentPatcherview() : nullptr;
    auto *v = as_view(viewObj);
    if (!v) return;
    // A view held by an owner of any class other than "liveowner" gets no menu.
    if (v->owner && object_is_valid(v->owner) && object_classname(v->owner) != S("liveowner")) return;
    t_toolbaritem *removable = item ? item->definition : nullptr;
    // Commands in the "permanent" group cannot be removed; the menu can still open for them with
    // items to add.
    if (removable && toolbar_command_in_group("permanent", removable->name)) removable = nullptr;
    std::vector<t_toolbaritem *> addable;
    if (itemFactory)
        for (t_toolbaritem *d : itemFactory->itemDefs) {
            int sep = 0;
            if (is_separator_name(d->name, &sep)) continue;
            auto visible = [&](long mode) {
                return object_method(viewObj, S("toolbarcommandvisible"), d->name, reinterpret_cast<void *>(mode)) !=
                       nullptr;
            };
            // Offered are items the view reports as visible in mode 0 but not in mode 1.
            // Separators were skipped above.
            if (visible(0) && !visible(1)) addable.push_back(d);
        }
    if (!removable && addable.empty()) return;
    juce::PopupMenu menu;
    if (removable) {
        juce::String label = kiv::utf8_string(item_label(removable)->name).replace("&", "&&");
        // The id 5000 keeps removal apart from additions, which use their index plus one.
        // Dismissing the menu yields 0, which matches neither and leaves the toolbar unchanged.
        menu.addItem(5000, juce::String("Remove ") + label + " from Toolbar");
        if (!addable.empty()) menu.addSeparator();
    }
    for (size_t i = 0; i < addable.size(); ++i)
        menu.addItem(int(i) + 1, juce::String("Add ") + kiv::utf8_string(item_label(addable[i])->name));
    const juce::Rectangle<int> sb = getScreenBounds();
    juce::Rectangle<int> target;
    // The target lies on the side of the toolbar that faces the content, so the menu does not
    // cover the bar; for a bottom toolbar it must also open upwards.
    switch (position) {
        case 0: target = {at.x, sb.getY(), 1, 1}; break;
        case 1: target = {at.x, sb.getBottom(), 1, 1}; break;
        case 2: target = {sb.getRight(), at.y, 50, 1}; break;
        default: target = {sb.getX() - 1, at.y, 1, 1}; break;
    }
    auto options = juce::PopupMenu::Options().withTargetScreenArea(target);
    if (position == 0) options = options.withPreferredPopupDirection(juce::PopupMenu::Options::PopupDirection::upwards);
    const int chosen = kiv::shell::popup_show(menu, options);
    jpatcher *p = view_patcher(v);
    if (!p) return;
    if (chosen == 5000 && removable) {
        object_method(p, S("excludetoolbaritem"), removable->name);
    } else if (chosen >= 1 && size_t(chosen) <= addable.size()) {
        object_method(p, S("includetoolbaritem"), addable[size_t(chosen - 1)]->name);
    } else {
        return;
    }
    // The patcher now holds the new choice, so the items are made again from it. The item that was
    // clicked is destroyed here and must not be used afterwards.
    rebuildItems();
    if (frame) frame->relayout();
}

// ---- the pin button ------------------------------------------------------------------------------------

void PatcherToolbarPinComponent::paint(juce::Graphics &g) {
    // The pin is drawn only in mode 2 and while the mouse is over the toolbar, a state kept by the
    // reveal listener's insideCheck.
    if (!toolbar->frame || toolbar->frame->toolbarMode != 2 || !toolbar->mouseInside) return;
    const float w = float(getWidth()), h = float(getHeight());
    juce::Path p;
    // The tip of each triangle points to the outer edge of the window: left for a left toolbar, up
    // for a top one.
    switch (toolbar->position) {
        case 2: p.addTriangle(0, h / 2, w, 0, w, h); break;
        case 1: p.addTriangle(w / 2, 0, 0, h, w, h); break;
        case 3: p.addTriangle(w, h / 2, 0, 0, 0, h); break;
        default: p.addTriangle(w / 2, h, 0, 0, w, 0); break;
    }
    juce::Colour c = theme_colour("yellowpin");
    if (!isMouseOver()) {
        juce::Colour b = theme_colour("toolbar_background_active");
        // Moves a channel a fifth of the way to white: 55 becomes 255 - 200 * 0.8 = 95, and 255
        // stays as it is.
        auto light = [](juce::uint8 x) { return juce::uint8(juce::roundToInt(255 - (255 - x) * 0.8)); };
        c = juce::Colour(light(b.getRed()), light(b.getGreen()), light(b.getBlue()), b.getAlpha());
    }
    g.setColour(c);
    g.fillPath(p);
}

// The caption names what a click would do, so a pinned toolbar announces "Unpin toolbar".
void PatcherToolbarPinComponent::mouseEnter(const juce::MouseEvent &) {
    if (!toolbar->frame || toolbar->frame->toolbarMode != 2) return;
    auto *cap = new ToolbarCaptionComponent(this, toolbar->pinned ? "Unpin toolbar" : "Pin toolbar",
                                            getScreenBounds(), toolbar->position, toolbar->frame->getScreenBounds(),
                                            theme_colour("yellowpin"), theme_colour("toolbar_background_active"),
                                            toolbar->captionNeedsSideLines());
    setCaption(cap);
    cap->start(500);
    repaint();
}

// The caption is removed whatever the mode, since the mode may have changed after it was put up.
void PatcherToolbarPinComponent::mouseExit(const juce::MouseEvent &) {
    if (toolbar->frame && toolbar->frame->toolbarMode == 2) repaint();
    removeCaption();
}

void PatcherToolbarPinComponent::mouseDown(const juce::MouseEvent &e) {
    // The click turns the pin state round, which would leave the caption's wording wrong.
    removeCaption();
    if (!toolbar->frame || toolbar->frame->toolbarMode != 2) return;
    // With Alt, every toolbar of the frame takes the new state of this one, not the reverse of its
    // own: clicking a pinned toolbar unpins them all.
    if (e.mods.isAltDown())
        toolbar->setAllPinned(!toolbar->pinned);
    else
        toolbar->setPinned(!toolbar->pinned, true);
    repaint();
}

// ---- the reveal listener -------------------------------------------------------------------------------

PatcherToolbarPatcherComponentMouseListener::PatcherToolbarPatcherComponentMouseListener(PatcherToolbarComponent *t)
    : toolbar(t) {
    timer.set_callback([this] { timerCallback(); });
    if (toolbar->frame) {
        // Listening includes the frame's children, so movement over the canvas is heard too.
        // Events then come from many components, which is why the checks convert from screen
        // positions.
        toolbar->frame->addMouseListener(this, true);
        toolbar->frame->addComponentListener(this);
    }
}

// Undoes the constructor's registrations through the frame pointer, so the frame must outlive the
// toolbar.
PatcherToolbarPatcherComponentMouseListener::~PatcherToolbarPatcherComponentMouseListener() {
    if (toolbar->frame) {
        toolbar->frame->removeMouseListener(this);
        toolbar->frame->removeComponentListener(this);
    }
    timer.stop();
}

// Tells whether a point in frame coordinates should reveal the toolbar or keep it shown. Only an
// unpinned toolbar in mode 2 has such a zone.
bool PatcherToolbarPatcherComponentMouseListener::inZone(juce::Point<int> p) const {
    PatcherFrameComponent *f = toolbar->frame;
    if (!f || f->toolbarMode != 2 || toolbar->pinned) return false;
    const int m = toolbar->hotZoneMargin;
    juce::Rectangle<int> zone = f->getLocalArea(toolbar->getParentComponent(), toolbar->slideBounds());
    if (!toolbar->shown) {
        // The zone is where the toolbar shows when revealed.
        const bool was = toolbar->shown;
        // slideBounds depends on this flag, so it is set just for the calculation and then
        // restored; nothing is moved.
        toolbar->shown = true;
        zone = f->getLocalArea(toolbar->getParentComponent(), toolbar->slideBounds());
        toolbar->shown = was;
    }
    zone = zone.expanded(m);
    if (toolbar->position == 1) {
        // The zone of a top toolbar also takes in bars next to it, so crossing them does not count
        // as leaving: all of them when shown, only the first container when hidden.
        if (toolbar->shown)
            zone.setHeight(zone.getHeight() + f->barsHeight());
        else if (f->barContainers[0] && f->barContainers[0]->countsAsVisible())
            zone.setHeight(zone.getHeight() + f->barContainers[0]->getHeight());
    }
    const juce::Rectangle<int> area =
        f->getLocalArea(toolbar->getParentComponent(), f->contentPlusToolbarsArea()).expanded(m);
    return zone.getIntersection(area).contains(p);
}

// One timer serves both directions, with pendingShow saying which: 150 ms before revealing and 400
// ms before hiding. During a slide nothing new is started.
void PatcherToolbarPatcherComponentMouseListener::revealCheck(const juce::MouseEvent &e) {
    PatcherFrameComponent *f = toolbar->frame;
    if (!f || f->toolbarMode != 2 || toolbar->pinned || toolbar->slide.running()) return;
    const juce::Point<int> p = f->getLocalPoint(nullptr, e.getScreenPosition());
    if (inZone(p)) {
        if (toolbar->shown) {
            // Coming back into the zone cancels a waiting hide.
            if (!pendingShow) timer.stop();
        } else if (!e.mods.isLeftButtonDown() && !timer.running()) {
            // A drag with the left button does not reveal the toolbar. A running timer is not
            // restarted, so the delay counts from the first move into the zone.
            pendingShow = true;
            timer.start(150);
        }
    } else if (toolbar->shown && !timer.running()) {
        juce::Component *focus = juce::Component::getCurrentlyFocusedComponent();
        const bool focusHere = focus && (focus == toolbar || toolbar->isParentOf(focus));
        // Keyboard focus in the toolbar or the frame's bars keeps the toolbar in place after the
        // mouse has left.
        if (!focusHere && !f->focusInBars()) {
            pendingShow = false;
            timer.start(400);
        }
    }
}

// Tests the toolbar's own bounds, not the wider zone, and repaints only on a change, since the pin
// is drawn only with the mouse inside.
void PatcherToolbarPatcherComponentMouseListener::insideCheck(const juce::MouseEvent &e) {
    const juce::Point<int> p = toolbar->getLocalPoint(nullptr, e.getScreenPosition());
    const bool inside = toolbar->getLocalBounds().contains(p);
    if (inside != toolbar->mouseInside) {
        toolbar->mouseInside = inside;
        toolbar->repaint();
    }
}

void PatcherToolbarPatcherComponentMouseListener::mouseMove(const juce::MouseEvent &e) {
    // Kept for timerCallback, which has no mouse event to take a position from.
    lastMouse = e.getScreenPosition();
    toolbar->checkActivity();
    revealCheck(e);
    insideCheck(e);
}

void PatcherToolbarPatcherComponentMouseListener::mouseEnter(const juce::MouseEvent &e) {
    lastMouse = e.getScreenPosition();
    toolbar->checkActivity();
    revealCheck(e);
    insideCheck(e);
}

void PatcherToolbarPatcherComponentMouseListener::mouseExit(const juce::MouseEvent &e) { insideCheck(e); }

// When the frame is resized, a shown unpinned toolbar jumps to its hidden place without animation,
// as its bounds belong to the old size. A held toolbar is left alone.
void PatcherToolbarPatcherComponentMouseListener::componentMovedOrResized(juce::Component &, bool, bool resized) {
    PatcherFrameComponent *f = toolbar->frame;
    if (f && f->toolbarMode == 2 && resized && toolbar->shown && !toolbar->pinned && toolbar->holdCount == 0) {
        toolbar->shown = false;
        toolbar->slideTo(0);
    }
}

void PatcherToolbarPatcherComponentMouseListener::timerCallback() {
    PatcherFrameComponent *f = toolbar->frame;
    // The timer is used for one shot at a time, so it is stopped before anything else.
    timer.stop();
    if (!f) return;
    if (pendingShow) {
        pendingShow = false;
        // Conditions are checked again because the mouse may have left the zone, or the window
        // lost activity, during the delay.
        const juce::Point<int> p = f->getLocalPoint(nullptr, lastMouse);
        if (inZone(p) && !toolbar->shown && toolbar->isVisible() && toolbar_windowisactive(toolbar)) {
            toolbar->shown = true;
            // Raised before it slides in, so that it passes over its sibling components instead of
            // beneath them.
            toolbar->toFront(false);
            toolbar->slideTo(250);
        }
    } else if (toolbar->shown && (f->toolbarMode == 0 || (f->toolbarMode != 1 && !toolbar->pinned)) &&
               toolbar->holdCount == 0) {
        toolbar->shown = false;
        toolbar->slideTo(250);
    }
}

}  // namespace kiv::views
